// Copies, moves and renames whose destination is the source itself, spelled
// another way: through a link to its folder, "//", "/./", "..", a bind
// mount, a link to the file, and a hard link (another entry of the same
// file, which is treated as mv treats it). Under every collision rule
// nothing is deleted that the user did not ask to delete: each tree after
// the run is compared (diff -r) with a copy of the tree before on which mv
// or cp was given the same task, so the system's own tools are the judge.
#include "FileOpsTestSupport.h"

#include "fileops/FileOperationQuestions.h"
#include "fileops/RootOperations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/mount.h>

namespace norvane {
namespace {

using namespace fileopstest;
namespace fs = std::filesystem;

/// The answers of a user who replaces every file whose name is taken: the
/// worst case for a target that is the source itself.
class TReplacingQuestions : public TNoGuiFileOperationQuestions {
public:
  TFileConflictAnswer ResolveConflict(const TFileConflict&) override {
    TFileConflictAnswer answer;
    answer.Choice = TFileConflictChoice::fcReplace;
    answer.ForAll = true;
    return answer;
  }
};

/// One way of naming the source's own place. Below a case folder C:
/// C/s/a is the file (content "data"), C/s/sub/b a second file; the
/// selected item and the destination folder are given relative to C.
struct TSpelling {
  const char* Name;
  /// Makes what the spelling needs below C (links, a bind mount).
  std::function<bool(const std::string& pCase)> Prepare;
  const char* Selected;
  const char* Destination;
  /// A bind mount cannot be copied for the tools' run: the tree after the
  /// run is then compared with the tree before.
  bool ToolsCanJudge = true;
};

std::vector<TSpelling> Spellings() {
  const auto nothing = [](const std::string&) { return true; };
  return {
      {"link to the folder",
       [](const std::string& pCase) {
         fs::create_directory_symlink("s", pCase + "/ls");
         return true;
       },
       "s/a", "ls"},
      {"double slash", nothing, "s/a", "/s"},
      {"dot", nothing, "s/a", "./s"},
      {"dot dot",
       [](const std::string& pCase) {
         fs::create_directory(pCase + "/other");
         return true;
       },
       "s/a", "other/../s"},
      {"link to the file",
       [](const std::string& pCase) {
         fs::create_directory(pCase + "/t");
         fs::create_symlink("../s/a", pCase + "/t/a");
         return true;
       },
       "t/a", "s"},
      {"hard link",
       [](const std::string& pCase) {
         fs::create_directory(pCase + "/h");
         fs::create_hard_link(pCase + "/s/a", pCase + "/h/a");
         return true;
       },
       "h/a", "s"},
      {"folder through a link to its parent",
       [](const std::string& pCase) {
         fs::create_directory_symlink(".", pCase + "/self");
         return true;
       },
       "s", "self"},
      {"bind mount",
       [](const std::string& pCase) {
         fs::create_directory(pCase + "/bind");
         return ::mount((pCase + "/s").c_str(), (pCase + "/bind").c_str(), nullptr, MS_BIND,
                        nullptr) == 0;
       },
       "s/a", "bind", false},
  };
}

struct TRule {
  const char* Name;
  TFileCollisionBehavior Behavior;
};

std::vector<TRule> Rules() {
  return {{"KeepExisting", TFileCollisionBehavior::KeepExisting},
          {"RenameExisting", TFileCollisionBehavior::RenameExisting},
          {"ReplaceExisting", TFileCollisionBehavior::ReplaceExisting},
          {"ReplaceOlderExisting", TFileCollisionBehavior::ReplaceOlderExisting},
          {"RenameNewIfExisting", TFileCollisionBehavior::RenameNewIfExisting},
          {"AskIfExisting, answered Replace", TFileCollisionBehavior::AskIfExisting}};
}

/// C/s/a and C/s/sub/b.
void MakeCase(const std::string& pCase) {
  WriteFile(pCase + "/s/a", "data");
  WriteFile(pCase + "/s/sub/b", "more");
}

/// The spelled path below C: a destination that starts with "/" joins with
/// a doubled slash.
std::string Below(const std::string& pCase, const std::string& pRelative) {
  return pCase + (pRelative.starts_with('/') ? "/" : "/") + pRelative;
}

class SameFileSpellingsTest : public ::testing::Test {
protected:
  void SetUp() override { SetFileOperationQuestions(std::make_shared<TReplacingQuestions>()); }
  void TearDown() override { SetFileOperationQuestions(nullptr); }

  /// Runs one case: the engine on a fresh case folder, the tool on a copy of
  /// it; the two trees must be equal afterwards.
  void RunCase(const TSpelling& pSpelling, bool pMove, const TRule& pRule) {
    SCOPED_TRACE(std::string(pSpelling.Name) + (pMove ? ", move, " : ", copy, ") + pRule.Name);
    TTempFolder base;
    const std::string run = base / "run";
    MakeCase(run);
    if (!pSpelling.Prepare(run)) {
      std::cerr << "[   NOTE   ] " << pSpelling.Name << " cannot be made here\n";
      return;
    }
    struct TUnbind {
      std::string Point;
      ~TUnbind() {
        if (!Point.empty())
          ::umount2(Point.c_str(), MNT_DETACH);
      }
    } unbind{pSpelling.ToolsCanJudge ? std::string() : run + "/bind"};
    const std::string tool = base / "tool";
    if (!pSpelling.ToolsCanJudge)
      fs::create_directory(tool);
    ASSERT_EQ(Shell("cp -a " + Sh(pSpelling.ToolsCanJudge ? run : run + "/s") + " " +
                    Sh(pSpelling.ToolsCanJudge ? tool : tool + "/s")),
              0);
    if (!pSpelling.ToolsCanJudge)
      fs::create_directory(tool + "/bind");

    const std::string selected = run + "/" + pSpelling.Selected;
    const std::string destination = Below(run, pSpelling.Destination);
    auto result = RunAndWait({Item(selected)}, Options(pMove ? TFileOperationType::MoveOperation
                                                             : TFileOperationType::CopyOperation,
                                                       destination, pRule.Behavior));

    // What the tools make of it: mv and cp refuse to put a file onto itself;
    // "rename new" writes the item under the free name beside it.
    const std::string toolSelected = tool + "/" + pSpelling.Selected;
    const std::string toolFolder = tool + "/s";
    std::string command;
    if (pRule.Behavior == TFileCollisionBehavior::RenameNewIfExisting) {
      const std::string name = fs::path(pSpelling.Selected).filename().string() + " - Copy";
      const std::string into =
          std::string(pSpelling.Selected) == "s" ? tool + "/" + name : toolFolder + "/" + name;
      command = (pMove ? "mv -n -- " : "cp -a -- ") + Sh(toolSelected) + " " + Sh(into);
    } else {
      const std::string into = std::string(pSpelling.Selected) == "s" ? tool : toolFolder;
      command = (pMove ? "mv -f -- " : "cp -f -a -- ") + Sh(toolSelected) + " " + Sh(into + "/");
    }
    std::string toolOutput;
    Shell(command, &toolOutput);
    std::string output;
    EXPECT_EQ(Shell("diff -r --no-dereference " + Sh(tool) + " " + Sh(run) +
                        " -x bind -x ls -x self -x other",
                    &output),
              0)
        << "engine and tool differ: " << output << "tool said: " << toolOutput;
    if (pRule.Behavior != TFileCollisionBehavior::RenameNewIfExisting) {
      EXPECT_EQ(ReadFile(run + "/s/sub/b"), "more");
      EXPECT_EQ(ReadFile(run + "/s/a"), "data");
      EXPECT_EQ(result->Failed().size(), 1u) << "the refusal is reported";
      EXPECT_TRUE(result->Affected().empty());
    }
  }
};

TEST_F(SameFileSpellingsTest, CopiesAndMovesOntoThemselvesDeleteNothingUnderEveryRule) {
  for (const TSpelling& spelling : Spellings())
    for (const bool move : {false, true})
      for (const TRule& rule : Rules())
        RunCase(spelling, move, rule);
}

TEST_F(SameFileSpellingsTest, RenamesOntoAnotherNameOfTheSameFileAreRefused) {
  TTempFolder base;
  MakeCase(base.Path());
  fs::create_directory_symlink("s", base / "ls");
  ASSERT_EQ(::link((base / "s/a").c_str(), (base / "s/hard").c_str()), 0);
  ASSERT_EQ(Shell("cp -a " + Sh(base / "s") + " " + Sh(base / "before")), 0);
  struct TCase {
    const char* Path;
    const char* NewName;
    bool Refused;
  };
  // The same name, by another path, changes nothing; the name of a hard
  // link of the file is taken.
  for (const TCase& test : {TCase{"ls/a", "a", false}, TCase{"s//a", "a", false},
                            TCase{"s/a", "hard", true}, TCase{"ls/a", "hard", true},
                            TCase{"s/hard", "a", true}}) {
    SCOPED_TRACE(std::string(test.Path) + " -> " + test.NewName);
    bool refused = false;
    try {
      TFileSystemRootOperations::RenamePath(base / test.Path, test.NewName);
    } catch (const EOSError& e) {
      refused = e.ErrorCode() == ERROR_ALREADY_EXISTS;
    }
    EXPECT_EQ(refused, test.Refused);
    std::string output;
    EXPECT_EQ(Shell("diff -r " + Sh(base / "before") + " " + Sh(base / "s"), &output), 0)
        << output;
  }
}

} // namespace
} // namespace norvane
