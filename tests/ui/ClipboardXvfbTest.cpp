// The clipboard formats as another program sees them: an X server of the
// test's own (Xvfb on a free display), this executable started again as a
// child on the xcb platform that puts the clipboard through our routines,
// and xclip reading every target back (and writing, for our reader). Skips
// with a message where Xvfb or xclip is missing.
#include "TestChild.h"
#include "concurrency/Dispatcher.h"
#include "platform/Process.h"
#include "tests/support/AtSpiDesktop.h"
#include "tests/support/ServeUntilInputEnds.h"
#include "ui/Clipboard.h"
#include "ui/QtDispatcher.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

namespace norvane {
namespace {

constexpr int kHangMs = 120000;
/// One look at the clipboard's targets: far above what an answer takes on a
/// busy machine, far below the bound of the whole wait.
constexpr uint32_t kLookMs = 15000;

// What the child puts and the test expects.
const std::vector<std::string> kPaths{"/home/anna/Report 2024.pdf", "/tmp/Grüße/a&b#c.txt",
                                      std::string("/srv/latin1-\xE9.txt")};
const std::string kUris = "file:///home/anna/Report%202024.pdf\r\n"
                          "file:///tmp/Gr%C3%BC%C3%9Fe/a%26b%23c.txt\r\n"
                          "file:///srv/latin1-%E9.txt\r\n";
const std::string kGnome = "cut\nfile:///home/anna/Report%202024.pdf\n"
                           "file:///tmp/Gr%C3%BC%C3%9Fe/a%26b%23c.txt\nfile:///srv/latin1-%E9.txt";
const std::string kText = "Name\tSize\nGrüße.txt\t12";
const std::string kCsv = "Name;Size\r\nGrüße.txt;12";
const std::string kHtml = "<html><body><table><tr><td>Grüße.txt</td></tr></table></body></html>";

/// An X server of the test's own on a display number it picks itself.
class TVirtualDisplay {
public:
  TVirtualDisplay() {
    if (FindProgram("Xvfb").empty() || FindProgram("xclip").empty()) {
      fMissing = "Xvfb or xclip is missing (scripts/install-deps installs xvfb and xclip)";
      return;
    }
    fServer.emplace();
    fDisplay = fServer->Display();
  }
  const std::string& Missing() const { return fMissing; }
  const std::string& Display() const { return fDisplay; }

  /// xclip on this display; its output, or the failure.
  TRunResult Xclip(std::vector<std::string> pArguments, std::string_view pInput = {}) const {
    TSpawnRequest request;
    request.Arguments = {"xclip", "-display", fDisplay, "-selection", "clipboard"};
    request.Arguments.insert(request.Arguments.end(), pArguments.begin(), pArguments.end());
    return RunProcess(request, pInput, kHangMs);
  }
  std::string ReadTarget(const std::string& pTarget) const {
    TRunResult result = Xclip({"-o", "-t", pTarget});
    EXPECT_EQ(result.ExitCode, 0u) << pTarget << ": " << result.Error;
    return result.Output;
  }
  /// Waits until the clipboard offers the target, or pOwner (the program
  /// that is to offer it, when given) has ended; the failure says what the
  /// last look found.
  ::testing::AssertionResult WaitForTarget(const std::string& pTarget,
                                           const TSpawnedProcess* pOwner = nullptr) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    TRunResult targets;
    int looks = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const bool ownerEnded = pOwner && !pOwner->Handle->IsRunning();
      // A look that gets no answer (a request that met the owner while it
      // was taking the selection) is ended and made again: waiting the whole
      // bound on that one would fail a test the next look passes.
      TSpawnRequest request;
      request.Arguments = {"xclip",     "-display", fDisplay, "-selection",
                           "clipboard", "-o",       "-t",     "TARGETS"};
      targets = RunProcess(request, {}, kLookMs);
      ++looks;
      if (targets.ExitCode == 0 && targets.Output.find(pTarget) != std::string::npos)
        return ::testing::AssertionSuccess();
      if (ownerEnded)
        break;         // the look after its end found nothing either
      ::usleep(20000); // polling another program; the bound above is what counts
    }
    return ::testing::AssertionFailure()
           << pTarget << " not offered after " << looks << " looks"
           << (pOwner && !pOwner->Handle->IsRunning() ? " (its owner ended)" : "")
           << "; the last one "
           << (targets.TimedOut ? "got no answer"
                                : "ended with " + std::to_string(targets.ExitCode))
           << ", offered \"" << targets.Output << "\", said \"" << targets.Error << "\"";
  }

private:
  std::string fMissing;
  std::string fDisplay;
  std::optional<test::TXvfbDisplay> fServer;
};

/// This executable as a child in a role, on the display.
class TChild {
public:
  TChild(const TVirtualDisplay& pDisplay, std::string_view pRole) {
    TSpawnRequest request;
    request.Program = "/proc/self/exe";
    request.Arguments = {"test_ui",   std::string(test::kTestChildSwitch) + std::string(pRole),
                         "-platform", "xcb",
                         "-display",  pDisplay.Display()};
    request.StandardInput = TStdioMode::Pipe;
    request.StandardOutput = TStdioMode::Pipe;
    fProcess = SpawnProcess(request);
  }
  ~TChild() {
    if (fProcess.Handle && fProcess.Handle->IsRunning())
      fProcess.Handle->Terminate(5000);
  }
  std::optional<std::string> ReadLine() { return test::ReadLine(fProcess.Output.Get(), kHangMs); }
  /// Closes the child's input (it ends then) and returns its exit code.
  uint32_t Finish() {
    fProcess.Input.Close();
    if (fProcess.Handle->Wait(kHangMs) != TProcessWaitStatus::Ended)
      return PROCESS_STILL_ACTIVE;
    return fProcess.Handle->ExitCode().value_or(PROCESS_STILL_ACTIVE);
  }

private:
  TSpawnedProcess fProcess;
};

class ClipboardUnderXvfbTest : public testing::Test {
protected:
  void SetUp() override {
    if (!fDisplay.Missing().empty())
      GTEST_SKIP() << fDisplay.Missing();
    ASSERT_FALSE(fDisplay.Display().empty()) << "Xvfb did not report its display";
  }
  TVirtualDisplay fDisplay;
};

TEST_F(ClipboardUnderXvfbTest, CutFilesAreReadBackByXclipInEveryTarget) {
  TChild child(fDisplay, "put-cut-files");
  ASSERT_EQ(child.ReadLine(), "ready");
  const std::string targets = fDisplay.ReadTarget("TARGETS");
  for (const char* target : {"text/uri-list", "x-special/gnome-copied-files", "UTF8_STRING"})
    EXPECT_NE(targets.find(target), std::string::npos) << target << " missing in " << targets;
  EXPECT_EQ(fDisplay.ReadTarget("text/uri-list"), kUris);
  EXPECT_EQ(fDisplay.ReadTarget("x-special/gnome-copied-files"), kGnome);
  EXPECT_EQ(fDisplay.ReadTarget("application/x-kde-cutselection"), "1");
  const std::string text = fDisplay.ReadTarget("UTF8_STRING");
  EXPECT_EQ(text.rfind("/home/anna/Report 2024.pdf\n/tmp/Grüße/a&b#c.txt\n", 0), 0u) << text;
  EXPECT_EQ(child.Finish(), 0u);
}

TEST_F(ClipboardUnderXvfbTest, ExportFormatsAreReadBackByXclip) {
  TChild child(fDisplay, "put-formats");
  ASSERT_EQ(child.ReadLine(), "ready");
  EXPECT_EQ(fDisplay.ReadTarget("UTF8_STRING"), kText);
  EXPECT_EQ(fDisplay.ReadTarget("text/plain;charset=utf-8"), kText);
  EXPECT_EQ(fDisplay.ReadTarget("text/plain"), kText);
  EXPECT_EQ(fDisplay.ReadTarget("text/csv"), kCsv);
  EXPECT_EQ(fDisplay.ReadTarget("text/html"), kHtml);
  EXPECT_EQ(child.Finish(), 0u);
}

TEST_F(ClipboardUnderXvfbTest, FilesThatXclipOffersAreReadByOurRoutines) {
  const std::string list = "file:///srv/a%20b.txt\r\nhttp://example.org/\r\nfile:///srv/c.txt\r\n";
  TSpawnedProcess xclip;
  ::testing::AssertionResult offered = ::testing::AssertionFailure();
  // An xclip that ends without offering the list is started again (once on
  // a busy machine the list was not offered for a whole minute): what is
  // tested is our reading of it, not xclip.
  for (int attempt = 0; attempt < 3 && !offered; ++attempt) {
    TSpawnRequest writer;
    writer.Arguments = {"xclip",         "-display",  fDisplay.Display(),
                        "-selection",    "clipboard", "-t",
                        "text/uri-list", "-i",        "-quiet"};
    writer.StandardInput = TStdioMode::Pipe;
    writer.StandardOutput = TStdioMode::Null;
    writer.StandardError = TStdioMode::Null;
    xclip = SpawnProcess(writer);
    ASSERT_EQ(::write(xclip.Input.Get(), list.data(), list.size()),
              static_cast<ssize_t>(list.size()));
    xclip.Input.Close();
    offered = fDisplay.WaitForTarget("text/uri-list", &xclip);
    if (!offered && xclip.Handle->IsRunning())
      break; // it runs and offers nothing to the end of the bound
    if (!offered)
      offered << "; xclip ended with " << xclip.Handle->ExitCode().value_or(PROCESS_STILL_ACTIVE);
  }
  ASSERT_TRUE(offered);

  TChild child(fDisplay, "read-files");
  std::vector<std::string> read;
  for (std::optional<std::string> line; (line = child.ReadLine()) && *line != "end";)
    read.push_back(*line);
  EXPECT_EQ(read, (std::vector<std::string>{"/srv/a b.txt", "/srv/c.txt", "effect deNone"}));
  EXPECT_EQ(child.Finish(), 0u);
  xclip.Handle->Terminate(5000);
}

// --- The child's roles ------------------------------------------------------------

} // namespace

int test::RunTestChild(std::string_view pRole, int argc, char** argv) {
  QApplication application(argc, argv);
  std::shared_ptr<TQtDispatcher> dispatcher = TQtDispatcher::InstallForApplication();
  int result = 2;
  try {
    std::shared_ptr<IVellClipboard> clipboard = GetClipboardWithRetry(false);
    if (!clipboard) {
      std::cerr << "no clipboard" << std::endl;
    } else if (pRole == "put-cut-files") {
      PutFileNamesOnClipboard(*clipboard, kPaths);
      SetClipboardPreferredDropEffect(*clipboard, TVellDropEffect::deMove);
      result = test::ServeUntilInputEnds(application);
    } else if (pRole == "put-formats") {
      CopyToClipboardWithRetry(clipboard.get(), {},
                               {{"CF_Text", kText}, {"CSV", kCsv}, {"HTML Format", kHtml}});
      result = test::ServeUntilInputEnds(application);
    } else if (pRole == "read-files") {
      for (const std::string& path : GetFileNamesFromClipboard(*clipboard))
        std::cout << path << "\n";
      std::cout << "effect " << EnumIdentifier(GetClipboardPreferredDropEffect(*clipboard))
                << "\nend" << std::endl;
      result = 0;
    } else {
      std::cerr << "unknown role " << pRole << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  }
  TDispatcher::Install(nullptr);
  return result;
}

} // namespace norvane
