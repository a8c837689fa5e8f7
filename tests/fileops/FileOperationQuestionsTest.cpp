// The questions of a run, answered by a recording stand-in: an item that
// cannot go where it is sent (ignore it, ignore all such, or stop the run),
// an existing undo script (append, replace or stop), a log that cannot be
// made (go on without it or stop), a log that another process holds (the
// run writes beside it and says where), a name taken at the destination under
// the collision rule "Ask" (replace, skip, keep both, each for all, or stop),
// and the progress texts of each file.
#include "fileops/FileOperationQuestions.h"

#include "fileops/FileOperations.h"
#include "tests/fileops/FileOpsTestSupport.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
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
  /// The answer per target file name; a name not listed is skipped.
  std::map<std::string, TFileConflictAnswer> ConflictAnswers; // guarded by Lock
  std::vector<TFileConflict> Conflicts;                       // guarded by Lock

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
  TFileConflictAnswer ResolveConflict(const TFileConflict& pConflict) override {
    std::lock_guard lock(Lock);
    Conflicts.push_back(pConflict);
    const std::string name = pConflict.Target.substr(pConflict.Target.rfind('/') + 1);
    const auto found = ConflictAnswers.find(name);
    TFileConflictAnswer skip;
    skip.Choice = TFileConflictChoice::fcSkip;
    return found == ConflictAnswers.end() ? skip : found->second;
  }
};

TFileConflictAnswer Answer(TFileConflictChoice pChoice, bool pForAll = false) {
  TFileConflictAnswer answer;
  answer.Choice = pChoice;
  answer.ForAll = pForAll;
  return answer;
}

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

namespace norvane {
namespace {

/// The contents of the files below pFolder by relative path.
std::map<std::string, std::string> Tree(const std::string& pFolder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(pFolder))
    if (entry.is_regular_file())
      tree[std::filesystem::relative(entry.path(), pFolder).string()] = ReadFile(entry.path());
  return tree;
}

class FileConflictQuestionTest : public FileOperationQuestionsTest {
protected:
  /// dst holds a.txt, b.txt and c.txt already, with other text.
  void SetUp() override {
    FileOperationQuestionsTest::SetUp();
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      WriteFile(fBase / ("dst/" + std::string(name)), std::string("old ") + name + "\n");
  }
  std::string New(const char* pName) const { return std::string("text of ") + pName + "\n"; }
  std::string Old(const char* pName) const { return std::string("old ") + pName + "\n"; }
};

TEST_F(FileConflictQuestionTest, EachConflictIsAskedAndItsAnswerCarriedOutOnDisk) {
  // Copy and move alike: a replaced, b skipped, c kept beside as "c - Copy".
  for (const auto type : {TFileOperationType::CopyOperation, TFileOperationType::MoveOperation}) {
    SCOPED_TRACE(static_cast<int>(type));
    SetUp();
    fQuestions->Conflicts.clear();
    fQuestions->ConflictAnswers = {{"a.txt", Answer(TFileConflictChoice::fcReplace)},
                                   {"b.txt", Answer(TFileConflictChoice::fcSkip)},
                                   {"c.txt", Answer(TFileConflictChoice::fcKeepBoth)}};
    auto run = RunAndWait(Sources(),
                          Options(type, fBase / "dst", TFileCollisionBehavior::AskIfExisting));
    ASSERT_EQ(fQuestions->Conflicts.size(), 3u);
    for (const TFileConflict& conflict : fQuestions->Conflicts) {
      const std::string name = conflict.Target.substr(conflict.Target.rfind('/') + 1);
      EXPECT_EQ(conflict.Source, fBase / ("src/" + name));
      EXPECT_EQ(conflict.Target, fBase / ("dst/" + name));
      EXPECT_EQ(conflict.Operation, type == TFileOperationType::MoveOperation
                                        ? TVellOperationType::otMove
                                        : TVellOperationType::otCopy);
      EXPECT_EQ(conflict.SourceSize, New(name.c_str()).size());
      EXPECT_EQ(conflict.TargetSize, Old(name.c_str()).size());
      EXPECT_NE(conflict.TargetLastWrite, 0);
      EXPECT_EQ(conflict.KeepBothName, name.substr(0, 1) + " - Copy.txt");
    }
    const std::map<std::string, std::string> expected{{"a.txt", New("a.txt")},
                                                      {"b.txt", Old("b.txt")},
                                                      {"c.txt", Old("c.txt")},
                                                      {"c - Copy.txt", New("c.txt")}};
    EXPECT_EQ(Tree(fBase / "dst"), expected);
    EXPECT_FALSE(run->Cancelled());
    const bool move = type == TFileOperationType::MoveOperation;
    // A skipped file stays where it was, also for a move.
    EXPECT_EQ(Exists(fBase / "src/a.txt"), !move);
    EXPECT_TRUE(Exists(fBase / "src/b.txt"));
    EXPECT_EQ(Exists(fBase / "src/c.txt"), !move);
    std::filesystem::remove_all(fBase / "dst");
    std::filesystem::remove_all(fBase / "src");
  }
}

struct TForAllCase {
  TFileConflictChoice Choice;
  std::map<std::string, std::string> Expected; // dst afterwards
};

TEST_F(FileConflictQuestionTest, AnAnswerForAllIsGivenOnceAndKeptForEveryLaterConflict) {
  const TForAllCase cases[] = {
      {TFileConflictChoice::fcReplace,
       {{"a.txt", "text of a.txt\n"}, {"b.txt", "text of b.txt\n"}, {"c.txt", "text of c.txt\n"}}},
      {TFileConflictChoice::fcSkip,
       {{"a.txt", "old a.txt\n"}, {"b.txt", "old b.txt\n"}, {"c.txt", "old c.txt\n"}}},
      {TFileConflictChoice::fcKeepBoth,
       {{"a.txt", "old a.txt\n"},
        {"b.txt", "old b.txt\n"},
        {"c.txt", "old c.txt\n"},
        {"a - Copy.txt", "text of a.txt\n"},
        {"b - Copy.txt", "text of b.txt\n"},
        {"c - Copy.txt", "text of c.txt\n"}}},
  };
  for (const TForAllCase& row : cases) {
    SCOPED_TRACE(static_cast<int>(row.Choice));
    SetUp();
    fQuestions->Conflicts.clear();
    fQuestions->ConflictAnswers.clear();
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      fQuestions->ConflictAnswers[name] = Answer(row.Choice, true);
    auto run = RunAndWait(Sources(), Options(TFileOperationType::CopyOperation, fBase / "dst",
                                             TFileCollisionBehavior::AskIfExisting));
    EXPECT_EQ(fQuestions->Conflicts.size(), 1u) << "asked again after \"for all\"";
    EXPECT_EQ(Tree(fBase / "dst"), row.Expected);
    EXPECT_FALSE(run->Cancelled());
    std::filesystem::remove_all(fBase / "dst");
  }
}

TEST_F(FileConflictQuestionTest, CancelAtAConflictStopsTheRunAndWritesNothingMore) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    fQuestions->ConflictAnswers[name] = Answer(TFileConflictChoice::fcCancel);
  WriteFile(fBase / "src/d.txt", "text of d.txt\n");
  auto sources = Sources();
  // The new file is queued first, so it is done last (or not at all).
  sources.insert(sources.begin(), Item(fBase / "src/d.txt"));
  auto run = RunAndWait(sources, Options(TFileOperationType::MoveOperation, fBase / "dst",
                                         TFileCollisionBehavior::AskIfExisting));
  EXPECT_EQ(fQuestions->Conflicts.size(), 1u);
  EXPECT_TRUE(run->Cancelled());
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    EXPECT_EQ(ReadFile(fBase / ("dst/" + std::string(name))), Old(name));
    EXPECT_TRUE(Exists(fBase / ("src/" + std::string(name))));
  }
}

TEST_F(FileConflictQuestionTest, WithoutAUserAConflictIsSkipped) {
  // The run's own answers and the dialogs' in no-GUI mode: nothing is
  // overwritten and no dialog is waited for.
  SetFileOperationQuestions(nullptr);
  auto run = RunAndWait(Sources(), Options(TFileOperationType::MoveOperation, fBase / "dst",
                                           TFileCollisionBehavior::AskIfExisting));
  const std::map<std::string, std::string> expected{
      {"a.txt", Old("a.txt")}, {"b.txt", Old("b.txt")}, {"c.txt", Old("c.txt")}};
  EXPECT_EQ(Tree(fBase / "dst"), expected);
  EXPECT_EQ(Tree(fBase / "src").size(), 3u);
  EXPECT_EQ(run->Affected().size(), 0u);
  TFileConflict conflict;
  conflict.Target = fBase / "dst/a.txt";
  EXPECT_EQ(TNoGuiFileOperationQuestions().ResolveConflict(conflict).Choice,
            TFileConflictChoice::fcSkip);
}

TEST_F(FileConflictQuestionTest, AZipEntryOfTheSameNameIsAskedAboutPerEntryAndForAll) {
  const std::string archive = fBase / "out.zip";
  ASSERT_EQ(Shell("cd " + Sh(fBase / "dst") + " && zip -q " + Sh(archive) + " a.txt b.txt c.txt"),
            0);
  fQuestions->ConflictAnswers = {{"a.txt", Answer(TFileConflictChoice::fcReplace)},
                                 {"b.txt", Answer(TFileConflictChoice::fcSkip)},
                                 {"c.txt", Answer(TFileConflictChoice::fcKeepBoth)}};
  TFileOperationOptions options = Options(TFileOperationType::ZipOperation, archive,
                                          TFileCollisionBehavior::AskIfExisting);
  options.Flags.Include(TFileOperationFlag::KeepAfterZip);
  RunAndWait(Sources(), options);
  ASSERT_EQ(fQuestions->Conflicts.size(), 3u);
  EXPECT_EQ(fQuestions->Conflicts[0].Target.rfind(archive + "/", 0), 0u);
  ASSERT_EQ(Shell("unzip -q -d " + Sh(fBase / "unpacked") + " " + Sh(archive)), 0);
  const std::map<std::string, std::string> expected{{"a.txt", New("a.txt")},
                                                    {"b.txt", Old("b.txt")},
                                                    {"c.txt", Old("c.txt")},
                                                    {"c - Copy.txt", New("c.txt")}};
  EXPECT_EQ(Tree(fBase / "unpacked"), expected);

  // Skip for all: one question, the archive as it was.
  fQuestions->Conflicts.clear();
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    fQuestions->ConflictAnswers[name] = Answer(TFileConflictChoice::fcSkip, true);
  RunAndWait(Sources(), options);
  EXPECT_EQ(fQuestions->Conflicts.size(), 1u);
  std::filesystem::remove_all(fBase / "unpacked");
  ASSERT_EQ(Shell("unzip -q -d " + Sh(fBase / "unpacked") + " " + Sh(archive)), 0);
  EXPECT_EQ(Tree(fBase / "unpacked"), expected);
}

} // namespace
} // namespace norvane
