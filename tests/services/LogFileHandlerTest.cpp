/*
 * Checks a log handler that writes its lines to a file, by reading back the bytes it leaves in a
 * temporary folder. Most tests register the handler with the process-wide manager and write
 * through that; others call the handler's own Write, which leaves the manager out. The fixture
 * empties the manager after each test, because registrations outlast a test body. Covered are the
 * byte order mark, the header, overwriting and appending, rotation into numbered backups, paths
 * that cannot be opened, and several threads writing at once.
 */
#include "services/LogFileHandler.h"

#include "platform/Exceptions.h"
#include "platform/SpecialFolders.h"
#include "services/MessageManager.h"
#include "tests/services/LogTestSupport.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace norvane {
namespace {

using logtest::cBom;
using logtest::ReadFile;
using logtest::SplitLines;
using logtest::TTempFolder;
using logtest::WriteFile;

// Used with regex_match, which has to cover the whole line, so a line whose start was lost in a
// rotation fails. The category part stops at the first closing bracket and may be empty.
const std::regex cLinePattern(
    R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2} -- (SLNT|ERRR|WARN|INFO|DTAL|DBUG) \[[^\]]*\] .*)");

class LogFileHandlerTest : public ::testing::Test {
protected:
  void TearDown() override { TMessageManager::Clear(); }

  // The level must be set, since a new handler is silent and would write nothing. Mode and header
  // stay at their defaults, overwrite and on, unless the test changes them before its first write.
  std::shared_ptr<TFileMessageHandler> Handler(const std::string& pPath) {
    auto handler = std::make_shared<TFileMessageHandler>();
    handler->SetFilePath(pPath);
    handler->SetMessageLevel(TMessageLevel::mlDebug);
    TMessageManager::Enregister(handler);
    return handler;
  }

  TTempFolder fFolder;
};

TEST_F(LogFileHandlerTest, NewFileHasMarkHeaderAndLinesInTheLineFormat) {
  // A missing folder is created with the file.
  std::string path = fFolder / "sub/deeper/x.log";
  auto handler = Handler(path);
  TMessageManager::Write("TFoo.Bar: started", TMessageLevel::mlWarning, "Index");
  TCommonMessageManager::WriteError("TFoo.Bar: failed", EOSError("denied", 5), "Index");

  std::string text = ReadFile(path);
  // An assertion rather than an expectation: an empty text would make the substr calls below
  // throw.
  ASSERT_EQ(text.substr(0, 3), cBom);
  ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
  std::vector<std::string> lines = SplitLines(text.substr(3));
  // The error's line is followed by its calling frame and call stack.
  ASSERT_GT(lines.size(), 3u);
  // The header is the format string itself, with its placeholders left unfilled.
  EXPECT_EQ(lines[0], "%DATE%T%TIME% -- %MESSAGELEVEL% [%CATEGORY%] %MESSAGE%");
  EXPECT_TRUE(std::regex_match(lines[1], cLinePattern)) << lines[1];
  // The first 19 characters are the date and time, as in 2024-03-07T09:05:03 (10 + 1 + 8), which
  // change with each run.
  EXPECT_EQ(lines[1].substr(19), " -- WARN [Index] TFoo.Bar: started");
  // The blank at the end belongs to the exception text, which goes on with the calling frame on
  // the next line.
  EXPECT_EQ(lines[2].substr(19), " -- ERRR [Index] TFoo.Bar: failed EOSError: denied ");
  EXPECT_EQ(handler->GetFilePath(), path);
}

TEST_F(LogFileHandlerTest, ModeAndHeaderDecideWhatHappensToAnExistingFile) {
  // The old text ends with a line end, so an appended message starts a line of its own.
  const std::string old = std::string(cBom) + "old line\r\n";
  const std::string header = "%DATE%T%TIME% -- %MESSAGELEVEL% [%CATEGORY%] %MESSAGE%";
  struct Case {
    bool Exists;
    TFileMessageHandlerModes Mode;
    bool PrintHeader;
    std::vector<std::string> Lines; // after the mark
  } cases[] = {
      {false, TFileMessageHandlerModes::fmhmAppend, true, {header, "new"}},
      {false, TFileMessageHandlerModes::fmhmOverwrite, false, {"new"}},
      {true, TFileMessageHandlerModes::fmhmAppend, true, {"old line", "new"}},
      {true, TFileMessageHandlerModes::fmhmAppend, false, {"old line", "new"}},
      {true, TFileMessageHandlerModes::fmhmOverwrite, true, {header, "new"}},
      {true, TFileMessageHandlerModes::fmhmOverwrite, false, {"new"}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(number);
    std::string path = fFolder / ("case" + std::to_string(number++) + ".log");
    if (c.Exists)
      WriteFile(path, old);
    auto handler = std::make_shared<TFileMessageHandler>();
    // The path is set while the mode is still the default overwrite, yet the append cases expect
    // "old line" to survive. Setting a path must therefore leave the file alone until the first
    // write.
    handler->SetFilePath(path);
    handler->SetAppend(c.Mode);
    handler->SetPrintHeader(c.PrintHeader);
    handler->SetMessageLevel(TMessageLevel::mlDebug);
    handler->Write("new", {}, TMessageLevel::mlError, {});
    std::string text = ReadFile(path);
    ASSERT_EQ(text.substr(0, 3), cBom);
    std::vector<std::string> lines = SplitLines(text.substr(3));
    ASSERT_EQ(lines.size(), c.Lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // The new line starts with the current time, so just its end is compared; the missing
      // category shows as empty brackets.
      if (c.Lines[i] == "new")
        EXPECT_TRUE(lines[i].ends_with(" -- ERRR [] new")) << lines[i];
      else
        EXPECT_EQ(lines[i], c.Lines[i]);
    }
  }
}

TEST_F(LogFileHandlerTest, SamePathInAnotherSpellingDoesNotReopen) {
  std::filesystem::create_directories(fFolder / "sub");
  std::string path = fFolder / "x.log";
  auto handler = Handler(path);
  // With the message alone as format and no header, the whole file content can be compared
  // exactly.
  handler->SetMessageFormat("%MESSAGE%");
  handler->SetPrintHeader(false);
  TMessageManager::Write("one", TMessageLevel::mlError);
  // In overwrite mode a reopening would replace the file.
  handler->SetFilePath(fFolder / "sub/.././x.log");
  TMessageManager::Write("two", TMessageLevel::mlError);
  EXPECT_EQ(ReadFile(path), std::string(cBom) + "one\r\ntwo\r\n");

  // Going to another file and back does reopen the first one. In overwrite mode that drops "one"
  // and "two", so "three" stands alone.
  handler->SetFilePath(fFolder / "other.log");
  handler->SetFilePath(path);
  TMessageManager::Write("three", TMessageLevel::mlError);
  EXPECT_EQ(ReadFile(path), std::string(cBom) + "three\r\n");
  EXPECT_THROW(handler->SetFilePath(""), EArgumentException);
}

TEST_F(LogFileHandlerTest, RotatesAtItsLimitIntoNumberedBackups) {
  std::string path = fFolder / "VELLSoftware.log";
  auto handler = Handler(path);
  handler->SetAppend(TFileMessageHandlerModes::fmhmAppend);
  handler->SetPrintHeader(false);
  handler->SetMessageFormat("%MESSAGE%");
  handler->SetMaxBakFileCount(3);
  // The limit is tested before a line is added, not after: four lines make 83 bytes, so the fifth
  // still goes in and gives 103, and the sixth starts a new file.
  handler->SetMaxFileSizeInBytes(100);
  // Lines of 20 bytes: a file is full after 5 lines (3 bytes of mark, 5 x 20).
  for (int i = 0; i < 21; ++i)
    TMessageManager::Write(fmt::format("line {:02d} of twenty!", i), TMessageLevel::mlError);

  std::vector<std::string> files = {fFolder / "VELLSoftware.bak2.log",
                                    fFolder / "VELLSoftware.bak1.log",
                                    fFolder / "VELLSoftware.bak0.log", path};
  EXPECT_FALSE(std::filesystem::exists(fFolder / "VELLSoftware.bak3.log"));
  std::vector<std::string> lines;
  for (const std::string& file : files) {
    std::string text = ReadFile(file);
    ASSERT_EQ(text.substr(0, 3), cBom) << file;
    EXPECT_LE(text.size(), 103u) << file;
    for (const std::string& line : SplitLines(text.substr(3)))
      lines.push_back(line);
  }
  // The oldest file (lines 0 to 4) was dropped; the rest hold the newer
  // lines in order, the log file only the line after the last rotation.
  std::vector<std::string> expected;
  for (int i = 5; i < 21; ++i)
    expected.push_back(fmt::format("line {:02d} of twenty!", i));
  EXPECT_EQ(lines, expected);
}

TEST_F(LogFileHandlerTest, FullFileFoundAtOpeningIsRotatedOrRemoved) {
  // Already over the limit of 100 set below and without a mark, so a backup equal to this text
  // shows that the file was moved unchanged.
  std::string big(150, 'x');
  // With 0 backups the full file is dropped; with 2 it becomes bak0. Either way the log starts
  // anew with its mark.
  for (int backups : {0, 2}) {
    SCOPED_TRACE(backups);
    std::string path = fFolder / fmt::format("full{}.log", backups);
    WriteFile(path, big);
    auto handler = std::make_shared<TFileMessageHandler>();
    handler->SetFilePath(path);
    handler->SetAppend(TFileMessageHandlerModes::fmhmAppend);
    handler->SetMessageFormat("%MESSAGE%");
    handler->SetMaxFileSizeInBytes(100);
    handler->SetMaxBakFileCount(backups);
    handler->SetMessageLevel(TMessageLevel::mlDebug);
    handler->Write("fresh", {}, TMessageLevel::mlError, {});
    // An existing file in append mode gets no header, also after a rotation.
    EXPECT_EQ(ReadFile(path), std::string(cBom) + "fresh\r\n");
    std::string backup = fFolder / fmt::format("full{}.bak0.log", backups);
    EXPECT_EQ(ReadFile(backup), backups == 0 ? "" : big);
  }
}

TEST_F(LogFileHandlerTest, SettersKeepTheirBounds) {
  TFileMessageHandler handler;
  EXPECT_EQ(handler.GetAppend(), TFileMessageHandlerModes::fmhmOverwrite);
  EXPECT_TRUE(handler.GetPrintHeader());
  EXPECT_EQ(handler.GetMaxFileSize(), 50);
  EXPECT_EQ(handler.GetMaxBakFileCount(), 0);
  EXPECT_EQ(handler.GetMessageLevel(), TMessageLevel::mlSilent);
  std::string documents = TSpecialFolders::UserDir(TXdgUserDir::udDocuments);
  // Without a documents folder on the machine there is no fixed default path to compare with.
  if (!documents.empty()) {
    EXPECT_EQ(handler.GetFilePath(), documents + "/VELLSoftware.log");
  }
  handler.SetMaxFileSize(0);
  EXPECT_EQ(handler.GetMaxFileSize(), 1);
  // Sizes are set in units of 1048576 bytes. Out-of-range numbers are moved to the nearest bound,
  // 1 or 2047, while an unknown mode raises.
  EXPECT_EQ(handler.GetMaxFileSizeInBytes(), 1048576u);
  handler.SetMaxFileSize(5000);
  EXPECT_EQ(handler.GetMaxFileSize(), 2047);
  handler.SetMaxBakFileCount(-3);
  EXPECT_EQ(handler.GetMaxBakFileCount(), 0);
  EXPECT_THROW(handler.SetAppend(static_cast<TFileMessageHandlerModes>(7)), EUnknownEnumException);
}

TEST_F(LogFileHandlerTest, UnwritablePathLosesEachLineAndReportsIt) {
  // A folder that cannot be created: its parent is a file.
  WriteFile(fFolder / "plain", "x");
  std::string path = fFolder / "plain/sub/x.log";
  auto handler = Handler(path);
  handler->SetPrintHeader(false);
  testing::internal::CaptureStderr();
  TMessageManager::Write("first", TMessageLevel::mlError);
  TMessageManager::Write("second", TMessageLevel::mlError);
  std::string errors = testing::internal::GetCapturedStderr();
  std::vector<std::string> reports;
  // Counts the reports by the path they name; searching on from at + 1 steps past the hit just
  // found. Two lost lines must give two reports, so a failed opening is tried again for the next
  // line.
  for (size_t at = errors.find(path); at != std::string::npos; at = errors.find(path, at + 1))
    reports.push_back(errors.substr(at));
  EXPECT_EQ(reports.size(), 2u) << errors;
  EXPECT_NE(errors.find("(Error Code 3)"), std::string::npos) << errors;

  // The handler stays usable: the next line on a good path is written.
  handler->SetFilePath(fFolder / "good.log");
  TMessageManager::Write("third", TMessageLevel::mlError);
  EXPECT_NE(ReadFile(fFolder / "good.log").find("] third\r\n"), std::string::npos);
}

TEST_F(LogFileHandlerTest, ConcurrentWritersLoseNoLineAcrossRotations) {
  std::string path = fFolder / "busy.log";
  auto handler = Handler(path);
  handler->SetAppend(TFileMessageHandlerModes::fmhmAppend);
  handler->SetPrintHeader(false);
  // Enough that no backup is dropped: a line has at most 43 bytes with its end, so 1000 lines need
  // about 43000 bytes, or some twenty files of 2048.
  handler->SetMaxBakFileCount(200);
  handler->SetMaxFileSizeInBytes(2048);
  constexpr int cThreads = 4;
  constexpr int cLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < cThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < cLines; ++i)
        TMessageManager::Write(fmt::format("T{} {}", t, i), TMessageLevel::mlInformation, "Load");
    });
  // Settings change while the others write.
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      handler->SetMaxFileSizeInBytes(2048 + i % 2);
      (void)handler->GetFilePath();
      // Sets the format already in use, so each line still fits the pattern whichever moment the
      // change falls into.
      handler->SetMessageFormat(std::string(cDefaultMessageFormat));
    }
  });
  for (auto& thread : threads)
    thread.join();

  // Oldest backup first, the log file last.
  std::vector<std::string> files;
  for (int number = 199; number >= 0; --number) {
    std::string backup = fFolder / fmt::format("busy.bak{}.log", number);
    if (std::filesystem::exists(backup))
      files.push_back(backup);
  }
  files.push_back(path);
  EXPECT_GT(files.size(), 5u);
  // Holds the number expected next from each writer. The writers may interleave freely, but each
  // one's own lines must keep their order across the files.
  std::vector<int> next(cThreads, 0);
  int total = 0;
  for (const std::string& file : files) {
    std::string text = ReadFile(file);
    if (text.empty())
      continue;
    ASSERT_EQ(text.substr(0, 3), cBom) << file;
    for (const std::string& line : SplitLines(text.substr(3))) {
      ASSERT_TRUE(std::regex_match(line, cLinePattern)) << line;
      // For "] T2 17" the thread number starts 3 characters on; stoi stops at the blank and gives
      // 2, and the text after that blank gives 17.
      size_t at = line.find("] T");
      ASSERT_NE(at, std::string::npos) << line;
      int thread = std::stoi(line.substr(at + 3));
      int number = std::stoi(line.substr(line.find(' ', at + 3) + 1));
      EXPECT_EQ(number, next[thread]) << line; // in order, none missing
      next[thread] = number + 1;
      ++total;
    }
  }
  // Lines lost at the end of a writer's run leave no gap in its numbers, so only the total of 4 x
  // 250 = 1000 reveals them.
  EXPECT_EQ(total, cThreads * cLines);
}

} // namespace
} // namespace norvane
