// The background file search against find(1) on a tree with a symbolic-link
// cycle, links to files, hidden entries and without recursion, and Stop
// while a search runs.
#include "shellui/FileSearch.h"

#include "platform/Process.h"

#include <QCoreApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace norvane {
namespace {

/// Collects what the searches hand over.
class TCollectingTarget : public IFileSearchTarget {
public:
  void AddFoundPaths(const std::vector<std::string>& pPaths, bool) override {
    for (const std::string& path : pPaths)
      Paths.push_back(path);
  }
  void SearchProgress(const std::string&) override {}
  void SortRequested() override { ++Sorts; }
  void SearchesFinished() override { ++Finished; }
  int EntryCount() const override { return static_cast<int>(Paths.size()); }

  std::vector<std::string> Paths;
  int Sorts = 0;
  int Finished = 0;
};

class FileSearchTest : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/norvane-filesearch-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fRoot = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }
  static void Touch(const fs::path& pPath) {
    fs::create_directories(pPath.parent_path());
    std::ofstream(pPath) << pPath.filename().string();
  }
  /// The lines of `find pFolder -type f -name pMask`.
  static std::set<std::string> Find(const fs::path& pFolder, const std::string& pMask) {
    return FindWith({pFolder.string(), "-type", "f", "-name", pMask});
  }
  /// The lines find prints for pArguments.
  static std::set<std::string> FindWith(std::vector<std::string> pArguments) {
    TSpawnRequest request;
    request.Program = FindProgram("find");
    request.Arguments = {request.Program};
    request.Arguments.insert(request.Arguments.end(), pArguments.begin(), pArguments.end());
    const TRunResult result = RunProcess(request, {}, 60000);
    EXPECT_EQ(result.ExitCode, 0u) << result.Error;
    std::set<std::string> lines;
    size_t start = 0;
    while (start < result.Output.size()) {
      size_t end = result.Output.find('\n', start);
      lines.insert(result.Output.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  fs::path fRoot;
};

TEST_F(FileSearchTest, FindsWhatFindFindsAndEndsOnALinkCycle) {
  const fs::path tree = fRoot / "tree";
  Touch(tree / "a.txt");
  Touch(tree / "b.log");
  Touch(tree / "sub" / "c.txt");
  Touch(tree / "sub" / "deeper" / "d.TXT");
  Touch(tree / "sub" / "deeper" / "e.txt");
  Touch(tree / ".hidden" / "f.txt");
  // Links back up the tree: a walk that followed them would never end.
  fs::create_directory_symlink("..", tree / "sub" / "up");
  fs::create_directory_symlink(tree, tree / "sub" / "deeper" / "root");

  TVellSearchOptions options;
  options.SetFilter("*.txt");
  options.SetAutoWildcard(false);
  options.SetIncludeHidden(true);
  options.SetFilesAndFolders(TFilesFolders::ffFilesOnly);

  TCollectingTarget target;
  TVellFileSearcher searcher(target);
  searcher.Search(tree.string(), options);
  ASSERT_TRUE(QTest::qWaitFor([&] { return target.Finished > 0; }, 60000));
  QCoreApplication::processEvents();

  const std::set<std::string> found(target.Paths.begin(), target.Paths.end());
  EXPECT_EQ(found.size(), target.Paths.size()) << "a path was found twice";
  // find matches case-sensitively; the search ignores case as the program does.
  std::set<std::string> expected = Find(tree, "*.txt");
  expected.insert((tree / "sub" / "deeper" / "d.TXT").string());
  EXPECT_EQ(found, expected);
  EXPECT_GE(target.Sorts, 1);
}

TEST_F(FileSearchTest, HiddenEntriesLinksAndDepthAsFindSeesThem) {
  // Links to files (also dangling ones) are entries of their folder and are
  // listed as files, as a folder listing shows them; a link to a folder is
  // neither listed as a file nor entered.
  const fs::path tree = fRoot / "tree";
  Touch(tree / "a.txt");
  Touch(tree / ".dot.txt");
  Touch(tree / "b.log");
  Touch(tree / "sub" / "c.txt");
  Touch(tree / ".hidden" / "d.txt");
  Touch(tree / ".hidden" / "deeper" / "e.txt");
  fs::create_symlink("a.txt", tree / "alias.txt");
  fs::create_symlink("nowhere", tree / "sub" / "dangling.txt");
  fs::create_directory_symlink("sub", tree / "folder.txt");
  fs::create_directory_symlink("..", tree / "sub" / "up");

  const std::vector<std::string> filesAndFileLinks = {
      "(", "-type", "f", "-o", "-type", "l", "!", "-xtype", "d", ")", "-name", "*.txt"};
  struct TCase {
    const char* Name;
    bool IncludeHidden;
    bool Recursive;
    std::vector<std::string> FindArguments; // before the type and name tests
  };
  const TCase cases[] = {
      {"everything", true, true, {}},
      {"no hidden entries", false, true, {"-name", ".*", "-prune", "-o"}},
      {"this folder only", true, false, {"-maxdepth", "1"}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TVellSearchOptions options;
    options.SetFilter("*.txt");
    options.SetAutoWildcard(false);
    options.SetIncludeHidden(test.IncludeHidden);
    options.SetRecursiveSearch(test.Recursive);
    options.SetFilesAndFolders(TFilesFolders::ffFilesOnly);
    TCollectingTarget target;
    TVellFileSearcher searcher(target);
    searcher.Search(tree.string(), options);
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.Finished > 0; }, 60000));
    QCoreApplication::processEvents();

    std::vector<std::string> arguments = {tree.string()};
    arguments.insert(arguments.end(), test.FindArguments.begin(), test.FindArguments.end());
    arguments.insert(arguments.end(), filesAndFileLinks.begin(), filesAndFileLinks.end());
    arguments.push_back("-print");
    const std::set<std::string> found(target.Paths.begin(), target.Paths.end());
    EXPECT_EQ(found.size(), target.Paths.size()) << "a path was found twice";
    EXPECT_EQ(found, FindWith(arguments));
  }
}

TEST_F(FileSearchTest, StopEndsTheWalksAndNothingArrivesAfterIt) {
  const fs::path tree = fRoot / "big";
  for (int folder = 0; folder < 40; ++folder)
    for (int file = 0; file < 50; ++file)
      Touch(tree / std::to_string(folder) / (std::to_string(file) + ".dat"));

  TVellSearchOptions options;
  options.SetFilter("*.dat");
  TCollectingTarget target;
  TVellFileSearcher searcher(target);
  for (int i = 0; i < 3; ++i)
    searcher.Search(tree.string(), options);
  searcher.Stop(); // from the GUI thread, while the walks hand over
  EXPECT_FALSE(searcher.IsActive());
  const size_t afterStop = target.Paths.size();
  const int sorts = target.Sorts;
  EXPECT_GE(sorts, 1); // what was found so far is sorted
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(target.Paths.size(), afterStop);
  EXPECT_EQ(target.Finished, 0) << "a stopped search reported its end";

  // A stopped searcher searches again.
  const int finishedBefore = target.Finished;
  searcher.Search(tree.string(), options);
  ASSERT_TRUE(QTest::qWaitFor([&] { return target.Finished > finishedBefore; }, 60000));
  QCoreApplication::processEvents();
  const std::set<std::string> expected = Find(tree, "*.dat");
  std::set<std::string> found;
  for (size_t i = afterStop; i < target.Paths.size(); ++i)
    found.insert(target.Paths[i]);
  EXPECT_EQ(found, expected);
}

} // namespace
} // namespace norvane
