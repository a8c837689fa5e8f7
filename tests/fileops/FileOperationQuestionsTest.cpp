// The questions of a run, answered by a recording stand-in: an item that
// cannot go where it is sent (ignore it, ignore all such, or stop the run),
// an existing undo script (append, replace or stop), a log that cannot be
// made (go on without it or stop), a log that another process holds (the
// run writes beside it and says where), and the progress texts of each file.
#include "fileops/FileOperationQuestions.h"

#include "fileops/FileOperations.h"
#include "tests/fileops/FileOpsTestSupport.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace norvane {
namespace {

using namespace fileopstest;
using TQ = IFileOperationQuestions;

class TRecordingQuestions : public IFileOperationQuestions {
public:
  std::mutex Lock;
  std::vector<std::string> Asked; // guarded by Lock
  std::deque<TIgnoreAnswer> IgnoreAnswers;
  std::deque<TUndoScriptAnswer> UndoAnswers;
  bool Continue = true;

  TIgnoreAnswer IgnoreItem(std::string_view pReason, std::string_view pTarget) override {
    std::lock_guard lock(Lock);
    Asked.push_back("ignore " + std::string(pReason) + " " + std::string(pTarget));
    if (IgnoreAnswers.empty())
      return TIgnoreAnswer::iaIgnore;
    const TIgnoreAnswer answer = IgnoreAnswers.front();
    IgnoreAnswers.pop_front();
    return answer;
  }
  bool ContinueWithoutFile(std::string_view pMessage) override {
    std::lock_guard lock(Lock);
    Asked.push_back("continue " + std::string(pMessage.substr(0, pMessage.find('\r'))));
    return Continue;
  }
  void FileInUse(bool pLogFile, std::string_view pInitialName,
                 std::string_view pCandidate) override {
    std::lock_guard lock(Lock);
    Asked.push_back(std::string(pLogFile ? "in use log " : "in use undo ") +
                    std::string(pInitialName) + " -> " + std::string(pCandidate));
  }
  TUndoScriptAnswer UndoScriptExists(std::string_view pName) override {
    std::lock_guard lock(Lock);
    Asked.push_back("undo exists " + std::string(pName));
    const TUndoScriptAnswer answer =
        UndoAnswers.empty() ? TUndoScriptAnswer::uaAppend : UndoAnswers.front();
    if (!UndoAnswers.empty())
      UndoAnswers.pop_front();
    return answer;
  }
};

class FileOperationQuestionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    fQuestions = std::make_shared<TRecordingQuestions>();
    SetFileOperationQuestions(fQuestions);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      WriteFile(fBase / ("src/" + std::string(name)), std::string("text of ") + name + "\n");
  }
  void TearDown() override { SetFileOperationQuestions(nullptr); }

  THierarchicalObjects Sources() const {
    return {Item(fBase / "src/a.txt"), Item(fBase / "src/b.txt"), Item(fBase / "src/c.txt")};
  }

  TTempFolder fBase;
  std::shared_ptr<TRecordingQuestions> fQuestions;
};

TEST_F(FileOperationQuestionsTest, AnItemCopiedOntoItselfIsAskedAboutUntilYesToAll) {
  fQuestions->IgnoreAnswers = {TQ::TIgnoreAnswer::iaIgnore, TQ::TIgnoreAnswer::iaIgnoreAll};
  auto run = RunAndWait(Sources(), Options(TFileOperationType::CopyOperation, fBase / "src"));
  ASSERT_EQ(fQuestions->Asked.size(), 2u) << "no question after Yes to all";
  EXPECT_EQ(fQuestions->Asked[0],
            "ignore Source and destination file are equal. " + (fBase / "src/a.txt"));
  EXPECT_FALSE(run->Cancelled());
  EXPECT_EQ(run->Failed().size(), 3u);
  EXPECT_EQ(run->Affected().size(), 0u);
}

TEST_F(FileOperationQuestionsTest, CancelAtAnItemStopsTheRunBeforeAnyFileIsWritten) {
  // A folder into itself, then a file to a new place: Cancel at the first
  // ends the run, the second is neither asked about nor copied.
  fQuestions->IgnoreAnswers = {TQ::TIgnoreAnswer::iaCancel};
  WriteFile(fBase / "src/inner/x.txt", "x\n");
  WriteFile(fBase / "other/y.txt", "y\n");
  auto run = RunAndWait({Item(fBase / "src"), Item(fBase / "other/y.txt")},
                        Options(TFileOperationType::CopyOperation, fBase / "src/inner"));
  EXPECT_EQ(fQuestions->Asked.size(), 1u);
  EXPECT_TRUE(run->Cancelled());
  EXPECT_FALSE(Exists(fBase / "src/inner/y.txt"));
}

struct TUndoCase {
  TQ::TUndoScriptAnswer Answer;
  bool OldRunKept;
  bool Copied;
};

TEST_F(FileOperationQuestionsTest, AnExistingUndoScriptIsAppendedToReplacedOrStopsTheRun) {
  const TUndoCase cases[] = {{TQ::TUndoScriptAnswer::uaAppend, true, true},
                             {TQ::TUndoScriptAnswer::uaReplace, false, true},
                             {TQ::TUndoScriptAnswer::uaCancel, true, false}};
  for (const TUndoCase& row : cases) {
    const std::string script = fBase / "undo.sh";
    const std::string target = fBase / ("dst" + std::to_string(static_cast<int>(row.Answer)));
    WriteFile(script, "# the older run\n");
    fQuestions->Asked.clear();
    fQuestions->UndoAnswers = {row.Answer};
    TFileOperationOptions options = Options(TFileOperationType::CopyOperation, target);
    options.CreateUndoScript = true;
    options.UndoScriptName = script;
    auto run = RunAndWait(Sources(), options);
    ASSERT_EQ(fQuestions->Asked.size(), 1u);
    EXPECT_EQ(fQuestions->Asked[0], "undo exists " + script);
    const std::string text = ReadFile(script);
    EXPECT_EQ(text.find("# the older run") != std::string::npos, row.OldRunKept) << text;
    EXPECT_EQ(Exists(target + "/a.txt"), row.Copied);
    EXPECT_EQ(run->Cancelled(), !row.Copied);
    if (row.Copied)
      EXPECT_NE(text.find("a.txt"), std::string::npos) << "the new run is in the script";
  }
}

TEST_F(FileOperationQuestionsTest, ALogThatCannotBeMadeLetsTheUserGoOnWithoutItOrStop) {
  WriteFile(fBase / "plain", "a file, no folder\n");
  for (const bool goOn : {false, true}) {
    fQuestions->Asked.clear();
    fQuestions->Continue = goOn;
    const std::string target = fBase / (goOn ? "on" : "off");
    TFileOperationOptions options = Options(TFileOperationType::CopyOperation, target);
    options.CreateLogFile = true;
    options.LogFileName = fBase / "plain/log.txt";
    auto run = RunAndWait(Sources(), options);
    ASSERT_EQ(fQuestions->Asked.size(), 1u);
    EXPECT_EQ(fQuestions->Asked[0],
              "continue Error while creating log file \"" + (fBase / "plain/log.txt") + "\":");
    EXPECT_EQ(Exists(target + "/a.txt"), goOn);
    EXPECT_EQ(run->Cancelled(), !goOn);
  }
}

TEST_F(FileOperationQuestionsTest, ALogHeldByAnotherProcessIsWrittenBesideItAndSaidSo) {
  const std::string log = fBase / "ops.txt";
  WriteFile(log, "");
  // Another process holds a write lock on the log until its input ends.
  const std::string marker = log + ".locked";
  FILE* holder = ::popen(("python3 -c \"import fcntl,sys; f=open(" + Sh(log) +
                          ",'a'); fcntl.lockf(f, fcntl.LOCK_EX); open(" + Sh(marker) +
                          ",'w').close(); sys.stdin.read()\"")
                             .c_str(),
                         "w");
  ASSERT_NE(holder, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Exists(marker)) << "the lock holder did not start";
  TFileOperationOptions options = Options(TFileOperationType::CopyOperation, fBase / "dst");
  options.CreateLogFile = true;
  options.LogFileName = log;
  auto run = RunAndWait(Sources(), options);
  ::pclose(holder);
  ASSERT_EQ(fQuestions->Asked.size(), 1u);
  const std::string& notice = fQuestions->Asked[0];
  const std::string expected = "in use log " + log + " -> " + fBase.Path() + "/ops(";
  EXPECT_TRUE(notice.starts_with(expected)) << notice;
  EXPECT_EQ(run->LogFileName(), notice.substr(notice.find(" -> ") + 4));
  EXPECT_NE(ReadFile(run->LogFileName()).find("Starting file operation."), std::string::npos);
  EXPECT_EQ(ReadFile(log), "");
}

/// A progress display that keeps its text lines (the last of each, and all
/// in the order they came).
class TTextProgress : public TDummyProgressControl, public IVellProgressTexts {
public:
  void SetLine(int pLine, std::string_view pText) override {
    std::lock_guard lock(fLock);
    Lines[pLine] = pText;
    History.emplace_back(pText);
  }
  std::vector<std::string> Shown() {
    std::lock_guard lock(fLock);
    return History;
  }
  void SetFooter(std::string_view) override {}
  std::map<int, std::string> Snapshot() {
    std::lock_guard lock(fLock);
    return Lines;
  }

private:
  std::mutex fLock;
  std::map<int, std::string> Lines; // guarded by fLock
  std::vector<std::string> History; // guarded by fLock
};

TEST_F(FileOperationQuestionsTest, TheProgressShowsEachFileAndItsWay) {
  auto progress = std::make_shared<TTextProgress>();
  RunAndWait({Item(fBase / "src/a.txt")}, Options(TFileOperationType::CopyOperation, fBase / "dst"),
             progress);
  const std::map<int, std::string> lines = progress->Snapshot();
  EXPECT_EQ(lines.at(1), "a.txt");
  EXPECT_EQ(lines.at(2), "From \"src\" to \"dst\"");
  EXPECT_TRUE(fQuestions->Asked.empty());
}

TEST_F(FileOperationQuestionsTest, TheProgressDialogOfARunSaysWhatItPrepares) {
  auto progress = std::make_shared<TTextProgress>();
  SetProgressDialogFactory([progress](TProgressOptions, int, std::string_view, void*) {
    return std::static_pointer_cast<IVellProgressControl>(progress);
  });
  RunAndWait({Item(fBase / "src/a.txt")},
             Options(TFileOperationType::CopyOperation, fBase / "dst"));
  SetProgressDialogFactory(nullptr);
  const std::vector<std::string> shown = progress->Shown();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0], "Preparing to copy");
  EXPECT_EQ(shown[1], "Collecting Items");
  EXPECT_EQ(progress->GetCaption(), "Copy");
}

} // namespace
} // namespace norvane
