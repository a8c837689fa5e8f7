// Console output on real descriptors: files, a pseudo-terminal and /dev/full
// for a target that cannot be written; texts from worker threads wait for
// the main thread.
#include "services/Console.h"

#include "concurrency/Dispatcher.h"
#include "foundation/Exceptions.h"
#include "platform/Exceptions.h"
#include "services/Localization.h"
#include "tests/services/CatalogueTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

using l10ntest::ReadBytes;

// Returns the bytes unchanged, so the comparisons below also cover the mark and the line ends.
std::string ReadText(const std::string& pPath) {
  std::vector<uint8_t> bytes = ReadBytes(pPath);
  return {bytes.begin(), bytes.end()};
}

/// A descriptor closed at the end.
class TDescriptor {
public:
  // Takes over the descriptor, so users of Get() must not close it. A failed open arrives here as
  // a negative number and throws; the destructor does not run then, and nothing is closed.
  explicit TDescriptor(int pDescriptor) : fDescriptor(pDescriptor) {
    if (pDescriptor < 0)
      throw std::runtime_error("open failed");
  }
  ~TDescriptor() { ::close(fDescriptor); }
  int Get() const { return fDescriptor; }

private:
  int fDescriptor;
};

// O_TRUNC empties an existing file, which lets a test use the same name again in its next round. A
// failure returns -1, which TDescriptor turns into an exception.
int CreateFile(const std::string& pPath) {
  return ::open(pPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

/// A pseudo-terminal in raw mode: the writer sees a terminal on the slave,
/// the test reads what arrived from the master.
class TTerminal {
public:
  TTerminal() : fMaster(::posix_openpt(O_RDWR | O_NOCTTY)), fSlave(OpenSlave(fMaster.Get())) {
    // Without raw mode the terminal would change the output, for example turn "\n" into "\r\n",
    // and the comparisons would see bytes the console did not write. The master is set to
    // non-blocking so that Received() can end.
    termios settings;
    ::tcgetattr(fSlave.Get(), &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fSlave.Get(), TCSANOW, &settings);
    ::fcntl(fMaster.Get(), F_SETFL, O_NONBLOCK);
  }
  int Slave() const { return fSlave.Get(); }
  std::string Received() const {
    std::string text;
    char buffer[256];
    ssize_t got;
    // Once nothing is waiting, the non-blocking read returns -1 and the loop ends. What was read
    // is used up, so a second call returns only newer text.
    while ((got = ::read(fMaster.Get(), buffer, sizeof buffer)) > 0)
      text.append(buffer, size_t(got));
    return text;
  }

private:
  // The slave can be opened only after grantpt and unlockpt. O_NOCTTY keeps it from becoming the
  // controlling terminal of the test process.
  static int OpenSlave(int pMaster) {
    ::grantpt(pMaster);
    ::unlockpt(pMaster);
    return ::open(::ptsname(pMaster), O_RDWR | O_NOCTTY);
  }
  // Must stay declared before fSlave: members are initialized in this order, and the slave is
  // opened through the master.
  TDescriptor fMaster;
  TDescriptor fSlave;
};

// The UTF-8 byte order mark.
const std::string kMark = "\xEF\xBB\xBF";

TEST(ConsoleTest, RedirectedOutputStartsWithTheMarkAndKeepsTheTextsAsTheyAre) {
  fstest::TTempDir folder;
  for (bool mark : {true, false}) {
    TDescriptor out(CreateFile(folder / "out.txt")), err(CreateFile(folder / "err.txt"));
    TConsoleWriter console(out.Get(), err.Get(), mark);
    EXPECT_TRUE(console.IsOutputRedirected());
    console.Write("Größe: ");
    console.Write("1 MB");
    console.WriteError("failed");
    std::string prefix = mark ? kMark : "";
    // Two calls of Write give one mark, in front of the first text. Write adds no line end, while
    // WriteError closes its text with "\r\n".
    EXPECT_EQ(ReadText(folder / "out.txt"), prefix + "Größe: 1 MB") << "no line end of Write";
    // No colour: the error target is a file.
    EXPECT_EQ(ReadText(folder / "err.txt"), prefix + "failed\r\n");
  }
}

TEST(ConsoleTest, ErrorsAreRedOnlyOnATerminalWhileTheOutputIsRedirected) {
  fstest::TTempDir folder;
  {
    TTerminal terminal;
    TDescriptor out(CreateFile(folder / "out.txt"));
    // Output in a file and errors on a terminal is the one combination here that gives colour. The
    // colour is switched back after the line end, so later text on the terminal is not red.
    TConsoleWriter console(out.Get(), terminal.Slave(), true);
    console.WriteError("broken");
    EXPECT_EQ(terminal.Received(), "\x1b[91mbroken\r\n\x1b[0m") << "no mark on a terminal";
  }
  {
    // Only the error target redirected: no colour anywhere.
    TTerminal terminal;
    TDescriptor err(CreateFile(folder / "err.txt"));
    TConsoleWriter console(terminal.Slave(), err.Get(), true);
    // One redirected target is enough: the output goes to a terminal here, but the errors go to a
    // file.
    EXPECT_TRUE(console.IsOutputRedirected());
    console.Write("shown");
    console.WriteError("broken");
    EXPECT_EQ(terminal.Received(), "shown");
    EXPECT_EQ(ReadText(folder / "err.txt"), kMark + "broken\r\n");
  }
  {
    TTerminal output, error;
    TConsoleWriter console(output.Slave(), error.Slave(), true);
    EXPECT_FALSE(console.IsOutputRedirected());
    console.WriteError("plain");
    EXPECT_EQ(error.Received(), "plain\r\n");
  }
}

TEST(ConsoleTest, ErrorLineOfACodeAndAPathInTheUsersLanguage) {
  // The code is not read as a Linux errno, where 5 would be an input/output error; here 5 gives
  // "Permission denied".
  EXPECT_EQ(TConsoleWriter::ErrorLine(5, "/home/ann/secret file"),
            "Permission denied. Path: \"/home/ann/secret file\"  (Error Code 5)");
  TLocalization::RegisterCatalogue("de", l10ntest::GermanCatalogue());
  TLocalization::SetCurrentLanguage("de");
  // The text is kept and compared only after language and catalogue are set back, since both are
  // shared by the whole process. Only the word for the path is translated in it.
  std::string german = TConsoleWriter::ErrorLine(2, "/x");
  TLocalization::SetCurrentLanguage("en");
  TLocalization::UnregisterCatalogue("de");
  EXPECT_EQ(german, "No such file or directory. Pfad: \"/x\"  (Error Code 2)");

  fstest::TTempDir folder;
  TDescriptor out(CreateFile(folder / "out.txt")), err(CreateFile(folder / "err.txt"));
  TConsoleWriter console(out.Get(), err.Get(), false);
  console.WriteError(5, "/p");
  EXPECT_EQ(ReadText(folder / "err.txt"), "Permission denied. Path: \"/p\"  (Error Code 5)\r\n");
}

TEST(ConsoleTest, AFailingTargetIsIgnoredUnlessTheDebugLogIsActive) {
  fstest::TTempDir folder;
  // /dev/full can be opened like a file, but each write to it fails with "No space left on
  // device".
  TDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  {
    l10ntest::TScopedSink sink(false);
    TDescriptor err(CreateFile(folder / "err1.txt"));
    TConsoleWriter console(full.Get(), err.Get(), true);
    EXPECT_NO_THROW(console.Write("lost"));
    // The output's mark could not be written: the error target says why.
    EXPECT_EQ(ReadText(folder / "err1.txt"),
              kMark + "TConsole: writing to the console failed: No space left on device\r\n");
  }
  {
    l10ntest::TScopedSink sink(true);
    TDescriptor err(CreateFile(folder / "err2.txt"));
    // Without the mark, the text itself is the first write that fails. With the sink set to true
    // the failure reaches the caller as an exception, where the block above swallowed it.
    TConsoleWriter console(full.Get(), err.Get(), false);
    EXPECT_THROW(console.Write("lost"), EInOutError);
  }
}

TEST(ConsoleTest, WorkerThreadTextsWaitForTheMainThreadInCallOrder) {
  fstest::TTempDir folder;
  TDescriptor out(CreateFile(folder / "out.txt")), err(CreateFile(folder / "err.txt"));
  // The pump collects work posted by other threads and runs it when ProcessPending is called, here
  // on the main thread.
  auto pump = std::make_shared<TPumpDispatcher>();
  TDispatcher::Install(pump);
  TConsoleWriter console(out.Get(), err.Get(), false);
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i)
      console.Write(std::to_string(i));
    console.WriteError("done");
  });
  // The worker ends although nobody is pumping yet, so Write and WriteError do not wait for the
  // main thread. Joining first also makes sure that all six texts are queued.
  worker.join();
  EXPECT_EQ(ReadText(folder / "out.txt"), "") << "the worker returned before anything was written";
  // Writes the queued texts in the order of the calls, which gives "01234" without gaps or mixing.
  pump->ProcessPending();
  TDispatcher::Install(nullptr);
  pump->Close();
  EXPECT_EQ(ReadText(folder / "out.txt"), "01234");
  EXPECT_EQ(ReadText(folder / "err.txt"), "done\r\n");
}

TEST(ConsoleTest, TheNoMarkSwitchNeedsAnIndicatorAndTheWholeName) {
  struct Case {
    std::vector<const char*> Arguments;
    bool Expected;
  };
  // The first argument is the program name and is not searched, so "/NOUTF8BOM" alone gives false.
  // Letter case and position do not matter, but a missing indicator or one extra letter does.
  const Case cases[] = {
      {{"norvane", "/NOUTF8BOM"}, true}, {{"norvane", "/tmp/a", "-noutf8bom"}, true},
      {{"norvane", "NOUTF8BOM"}, false}, {{"norvane", "/NOUTF8BOMS"}, false},
      {{"/NOUTF8BOM"}, false},           {{"norvane"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TConsole::HasNoByteOrderMarkSwitch(int(c.Arguments.size()), c.Arguments.data()),
              c.Expected)
        << c.Arguments.back();
}

} // namespace
} // namespace norvane
