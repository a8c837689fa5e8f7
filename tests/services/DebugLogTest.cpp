/*
 * Checks the debug log behind the static TDebug class: when its file appears, which lines open it,
 * and how the log path and the masked command line follow from the arguments. TDebug and
 * TMessageManager keep their state for the whole process, so the fixture finalizes the log around
 * each test and points it to a temporary folder. The tests on the file switch the log on, send
 * lines through TDebug or TMessageManager and read the file back from disk. The tests on paths and
 * masking compare returned text only.
 */
#include "foundation/Exceptions.h"
#include "foundation/Product.h"
#include "foundation/Version.h"
#include "services/CommandLineParser.h"
#include "services/Debug.h"
#include "services/MessageManager.h"
#include "tests/platform/EnvironmentTestSupport.h"
#include "tests/services/LogTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace norvane {
namespace {

using logtest::ReadFile;
using logtest::SplitLines;

class DebugLogTest : public ::testing::Test {
protected:
  // Drops a log left over from earlier code before the path is set. The path has to be in place
  // before the first line, because that line opens the file.
  void SetUp() override {
    TDebug::Finalize();
    TDebug::SetDefaultLogFilePath(fFolder / "logs/debug.txt");
  }
  void TearDown() override {
    TDebug::Finalize();
    TMessageManager::Clear();
    TDebug::ResetIndentation();
  }
  std::string LogPath() const { return fFolder / "logs/debug.txt"; }
  // Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
  // "aaa".
  size_t Count(const std::string& pText, const std::string& pWhat) {
    size_t count = 0;
    for (size_t at = pText.find(pWhat); at != std::string::npos; at = pText.find(pWhat, at + 1))
      ++count;
    return count;
  }

  // Lives longer than TearDown, so the log is finalized before the folder goes.
  logtest::TTempFolder fFolder;
};

TEST_F(DebugLogTest, InactiveLogCreatesNoFile) {
  TDebug::SetActive(false);
  TDebug::Log("nothing");
  TMessageManager::Write("nobody listens", TMessageLevel::mlError);
  // While the log is inactive, neither a line nor a message from elsewhere creates a handler, and
  // so no file appears.
  EXPECT_EQ(TDebug::Handler(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(DebugLogTest, FirstLineOpensTheFileWithTheOpeningLines) {
  TDebug::SetActive(true);
  // The 2 indents the text by two blanks, which is why lines[4] has three blanks after "[]"
  // instead of one.
  TDebug::Log("TIndex.Load: begin", 2);
  TMessageManager::Write("TSearch.Run: other message", TMessageLevel::mlWarning, "Search");

  std::string text = ReadFile(LogPath());
  ASSERT_EQ(text.substr(0, 3), logtest::cBom);
  std::vector<std::string> lines = SplitLines(text.substr(3));
  // Four opening lines, the line from Log and the message from TMessageManager make six. ASSERT
  // ends the test here, because the checks below index into the list.
  ASSERT_EQ(lines.size(), 6u) << text;
  // No header line: the first line is the first message.
  EXPECT_EQ(lines[0].substr(19), " -- DBUG [] Vell.Debug.TDebug.Create: ACTIVE via CmdLineSwitch");
  EXPECT_TRUE(lines[1].ends_with("Application title: " + TProcessState::ApplicationTitle()));
  EXPECT_NE(lines[2].find("] Application version: "), std::string::npos);
  EXPECT_NE(lines[3].find("] Command line: "), std::string::npos);
  EXPECT_EQ(lines[4].substr(19), " -- DBUG []   TIndex.Load: begin");
  // Every message of the program reaches the file while the log is active.
  EXPECT_EQ(lines[5].substr(19), " -- WARN [Search] TSearch.Run: other message");
  auto handler = TDebug::Handler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->GetAppend(), TFileMessageHandlerModes::fmhmAppend);
  EXPECT_EQ(handler->GetMaxBakFileCount(), TDebug::cBackupCount);
  EXPECT_EQ(handler->GetMaxFileSize(), 50);
}

TEST_F(DebugLogTest, SwitchingOffStopsLinesAndOnResumesTheSameFile) {
  TDebug::SetActive(true);
  TDebug::Log("one");
  TDebug::SetActive(false);
  TDebug::Log("dropped");
  TMessageManager::Write("dropped too", TMessageLevel::mlError);
  // Switching on again goes on in the same file and does not repeat the opening lines, so "ACTIVE
  // via CmdLineSwitch" is counted once below.
  TDebug::SetActive(true);
  TDebug::Log("two");
  std::string text = ReadFile(LogPath());
  // The one search covers both lost lines, "dropped" from Log and "dropped too" from the message
  // manager.
  EXPECT_EQ(Count(text, "dropped"), 0u);
  EXPECT_EQ(Count(text, "] one\r\n"), 1u);
  EXPECT_EQ(Count(text, "] two\r\n"), 1u);
  EXPECT_EQ(Count(text, "ACTIVE via CmdLineSwitch"), 1u);
}

TEST_F(DebugLogTest, ConcurrentFirstLinesCreateOneHandlerAndOneOpening) {
  TDebug::SetActive(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Four threads with 50 lines each give the 200 worker lines counted below. They all race for
      // the first line, which creates the handler, and EnsureInitialized must not create another
      // one.
      for (int i = 0; i < 50; ++i) {
        TDebug::Log("worker " + std::to_string(t));
        TDebug::EnsureInitialized();
      }
    });
  for (auto& thread : threads)
    thread.join();
  std::string text = ReadFile(LogPath());
  EXPECT_EQ(Count(text, "ACTIVE via CmdLineSwitch"), 1u);
  EXPECT_EQ(Count(text, "] Command line: "), 1u);
  EXPECT_EQ(Count(text, "] worker "), 200u);
  // One registration: a second handler would double every line.
  TMessageManager::Write("once", TMessageLevel::mlError);
  EXPECT_EQ(Count(ReadFile(LogPath()), "] once\r\n"), 1u);
}

TEST_F(DebugLogTest, LogFileFollowsTheSwitchesPathArgument) {
  // "/NOGUI" is a switch, not a path, once the program knows the name.
  TVellCommandLineParser::DeclareKnownSwitches({"NOGUI"});
  const std::string def = "/home/u/Desktop/Norvane Debug Logs/Norvane-V1.0-DebugLog.txt";
  // An empty argument list, or a switch with no path behind it, gives the default. "/var/tmp/logs"
  // is taken as a folder and gets the file name of the default. DEBUGLOG wins even without a path
  // of its own: "/DEBUGMODE /a/x.txt /DEBUGLOG" gives the default, not /a/x.txt. "/DEBUGLOGGER" is
  // another name and has no effect.
  struct Case {
    std::vector<std::string> Arguments;
    std::string Path;
  } cases[] = {
      {{}, def},
      {{"/DEBUGLOG"}, def},
      {{"/DEBUGLOG", "/NOGUI"}, def},
      {{"/DEBUGLOG", "-tray"}, def},
      {{"/DEBUGLOG", "/tmp/my log.txt"}, "/tmp/my log.txt"},
      {{"/debuglog", "/tmp/LOG.TXT"}, "/tmp/LOG.TXT"},
      {{"-DebugMode", "/var/tmp/logs"}, "/var/tmp/logs/Norvane-V1.0-DebugLog.txt"},
      {{"/DEBUGLOG=/tmp/z.txt"}, "/tmp/z.txt"},
      // DEBUGLOG wins over DEBUGMODE.
      {{"/DEBUGMODE", "/a/x.txt", "/DEBUGLOG", "/b/y.txt"}, "/b/y.txt"},
      {{"/DEBUGMODE", "/a/x.txt", "/DEBUGLOG"}, def},
      {{"/DEBUGLOGGER", "/a/x.txt"}, def},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(TDebug::LogFilePathFor(c.Arguments, def), c.Path);
  }
}

TEST_F(DebugLogTest, LoggedCommandLineMasksCredentials) {
  // A password switch at the end has nothing to hide and stays as it is, and "/tmp/PASSWORD" is a
  // path, so the "x" behind it remains. An argument with a blank is put in quotes again, but a
  // hidden one is always five stars, whatever its length or blanks.
  struct Case {
    std::vector<std::string> Arguments;
    std::string Logged;
  } cases[] = {
      {{"/USERNAME", "bob", "/PASSWORD", "s3cret"}, "/USERNAME bob /PASSWORD *****"},
      {{"/username", "bob", "-encryptedpassword", "QUJD=="},
       "/username bob -encryptedpassword *****"},
      {{"/Password=hunter2", "/tray"}, "/Password=***** /tray"},
      {{"/PASSWORD:hunter2"}, "/PASSWORD:*****"},
      // Whatever follows is the secret, also when it looks like a path or switch.
      {{"/PASSWORD", "/tmp/x", "/NOGUI"}, "/PASSWORD ***** /NOGUI"},
      {{"/PASSWORD", "my secret"}, "/PASSWORD *****"},
      {{"/USERNAME", "bob:pw"}, "/USERNAME bob:*****"},
      {{"/USERNAME=DOMAIN\\bob:pw"}, "/USERNAME=DOMAIN\\bob:*****"},
      {{"/PASSWORD"}, "/PASSWORD"},
      {{"/tmp/PASSWORD", "x"}, "/tmp/PASSWORD x"},
      {{"/DEBUGLOG", "/tmp/a b.txt"}, "/DEBUGLOG \"/tmp/a b.txt\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Logged);
    EXPECT_EQ(TDebug::MaskedCommandLine(c.Arguments), c.Logged);
  }
}

TEST_F(DebugLogTest, DefaultFileIsOnTheDesktopNamedAfterTheProduct) {
  envtest::TScopedEnvironment environment;
  environment.Set("HOME", fFolder.Path());
  // An account can move its desktop folder through a file in the configuration folder. Pointing
  // that to the temporary folder as well makes the result depend on HOME alone.
  environment.Set("XDG_CONFIG_HOME", fFolder / "config");
  // An empty path takes back the one set in SetUp; otherwise DefaultLogFilePath would not work out
  // its own.
  TDebug::SetDefaultLogFilePath({});
  // Title and version come from the program itself, so the expected path stays right when either
  // of them changes.
  std::string title = ProductInfo().ProductName({TAdditionalProductInfo::piEdition});
  std::string version = TVersion::GetFileInfo(TFileInfoKey::fiFileVersion);
  EXPECT_EQ(TDebug::DefaultLogFilePath(), fFolder.Path() + "/Desktop/" + title + " Debug Logs/" +
                                              title + "-V" + version + "-DebugLog.txt");
}

} // namespace
} // namespace norvane
