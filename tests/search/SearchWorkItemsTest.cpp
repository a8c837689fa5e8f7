// The index search work items over real roots: an enumeration-filled root
// over a temporary tree and the index of an NTFS test image. What the
// selected paths and flags let through, that a failing condition costs only
// its own item, that a cancelled search stops and adds nothing more, and that
// a search running while its root fills lists every entry exactly once.
#include "search/SearchWorkItems.h"

#include "concurrency/GenericsList.h"
#include "concurrency/ThreadingPool.h"
#include "model/HierarchicalObject.h"
#include "model/search/Search.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/MftRoot.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"
#include "search/MftItemDataWrapper.h"
#include "search/MftSearch.h"
#include "search/Patterns.h"
#include "search/QueryParser.h"
#include "search/SearchOptions.h"
#include "search/SearchServices.h"
#include "settings/DiskSpaceOptions.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/search/GateExpression.h"
#include "tests/search/SearchTestDouble.h"
#include "tests/support/DeniedFileSystem.h"
#include "tests/support/SettingsScope.h"
#include "tests/support/TestPaths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace root_test;
using TPaths = std::multiset<std::string>;
using search_test::TGateExpression;
using search_test::TTestSearch;

/// Matches every item (a name wildcard "*").
std::shared_ptr<IExpression> Everything() {
  return std::make_shared<TStringExpression>("*", TStringOperator::Matches,
                                             TExpressionColumns::Name(), false);
}

/// A name condition ("contains pText").
std::shared_ptr<IExpression> NameContainsCondition(const std::string& pText) {
  return std::make_shared<TStringExpression>(pText, TStringOperator::Contains,
                                             TExpressionColumns::Name(), false);
}

/// A condition that cannot evaluate some items: names with "bad" raise a
/// program exception, names with "odd" raise something that is no
/// std::exception; every other item matches.
class TFailingExpression : public TBaseExpression {
public:
  std::string_view ClassName() const override { return "TFailingExpression"; }
  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter& pItem) const override {
    const std::string name = pItem.GetFormattedString(TExpressionColumns::Name());
    if (name.find("bad") != std::string::npos)
      throw EInvalidArgumentValue("Unknown TMetaData: Files");
    if (name.find("odd") != std::string::npos)
      throw 42;
    return fReason;
  }
  std::shared_ptr<IExpression> Clone() const override {
    return std::make_shared<TFailingExpression>();
  }
  std::string ToString() const override { return "failing"; }
  std::string ToInvariantString() const override { return "failing"; }
  std::string ToRemoteQuery() const override { return "failing"; }
  std::string ToJSON() const override { return "{}"; }

private:
  std::shared_ptr<IMatchResult> fReason = TMatchResult::Create("failing");
};

/// Fills an index root; the fill's error, empty when it succeeded.
std::string Fill(IMftRoot& pRoot) {
  pRoot.Scan();
  if (!pRoot.WaitForScan(120000))
    return "the fill did not end within 120 s";
  return pRoot.GetLastFillError();
}

TSearchFlags FilesAndFolders() {
  return TSearchFlags{TSearchFlag::Includefiles, TSearchFlag::IncludeFolders};
}

/// An entry as a fill would add it.
TMftItemData MakeEntry(int64_t pRecord, int64_t pParent, const std::string& pName, bool pFolder) {
  TMftItemData item;
  item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = pRecord;
  item.MftHardlinkData.MftCommonHardlinkData.Attributes = pFolder ? 0x10 : 0x20;
  item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = pParent;
  item.MftHardlinkData.MftUniqueHardlinkData.Name = pName;
  item.MftFileSizeData.Size = pFolder ? 0 : 3;
  item.MftFileSizeData.SizeOnDisk = pFolder ? 0 : 4096;
  item.NumberOfHardlinks = 1;
  return item;
}

class SearchWorkItemsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { search_test::RegisterSearchRunServices(); }

  void SetUp() override {
    fBase = fs::temp_directory_path() /
            fmt::format("norvane-workitems-{}-{}", getpid(),
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(fBase);
    fs::create_directories(fBase);
    fSearch = TTestSearch::Create();
  }
  void TearDown() override {
    fSearch->Discard();
    std::error_code ignored;
    fs::remove_all(fBase, ignored);
  }

  static void MakeFile(const fs::path& pPath, const std::string& pText = "abc") {
    fs::create_directories(pPath.parent_path());
    std::ofstream(pPath, std::ios::binary) << pText;
  }

  /// top.txt, Data/a.txt, Data/Sub/b.txt, Data/Sub/Deeper/c.txt, Other/o.txt.
  fs::path MakeTree() {
    fs::path tree = fBase / "tree";
    MakeFile(tree / "top.txt");
    MakeFile(tree / "Data" / "a.txt");
    MakeFile(tree / "Data" / "Sub" / "b.txt");
    MakeFile(tree / "Data" / "Sub" / "Deeper" / "c.txt");
    MakeFile(tree / "Other" / "o.txt");
    return tree;
  }

  /// A filled enumeration root over pTree.
  static std::shared_ptr<TVirtualMftRoot> FilledRoot(const fs::path& pTree) {
    auto root = std::make_shared<TVirtualMftRoot>(pTree.string());
    root->Scan();
    EXPECT_TRUE(root->WaitForScan(60000));
    EXPECT_EQ(root->GetLastFillError(), "");
    return root;
  }

  /// Options over the given paths.
  static std::shared_ptr<TMftSearchOptions> Options(std::shared_ptr<IExpression> pExpression,
                                                    const std::vector<std::string>& pPaths,
                                                    TSearchFlags pFlags) {
    return TMftSearchOptions::ForPaths(std::move(pExpression), pPaths, pFlags);
  }

  /// pRelative as full paths below pTree.
  static TPaths Below(const fs::path& pTree, const std::vector<std::string>& pRelative) {
    TPaths paths;
    for (const std::string& relative : pRelative)
      paths.insert((pTree / relative).string());
    return paths;
  }

  fs::path fBase;
  std::shared_ptr<TTestSearch> fSearch;
};

// ---------------------------------------------------------------------------
// Selected paths and flags

struct TPathCase {
  const char* Name;
  std::vector<std::string> Selected; // relative to the tree; "" is the tree itself
  TSearchFlags Flags;
  std::vector<std::string> Expected; // relative to the tree
};

TEST_F(SearchWorkItemsTest, SelectedPathsAndFlagsDecideWhatIsListed) {
  const TSearchFlags files{TSearchFlag::Includefiles};
  const TSearchFlags folders{TSearchFlag::IncludeFolders};
  const TSearchFlags flat{TSearchFlag::Includefiles, TSearchFlag::IncludeFolders,
                          TSearchFlag::ExcludeSubfolders};
  const std::vector<TPathCase> cases{
      {"the root itself: everything",
       {""},
       FilesAndFolders(),
       {"top.txt", "Data", "Data/a.txt", "Data/Sub", "Data/Sub/b.txt", "Data/Sub/Deeper",
        "Data/Sub/Deeper/c.txt", "Other", "Other/o.txt"}},
      {"a folder below the root: what lies below it",
       {"Data"},
       FilesAndFolders(),
       {"Data/a.txt", "Data/Sub", "Data/Sub/b.txt", "Data/Sub/Deeper", "Data/Sub/Deeper/c.txt"}},
      {"without sub-folders: the direct content of the folder",
       {"Data"},
       flat,
       {"Data/a.txt", "Data/Sub"}},
      {"without sub-folders at the root: the root's direct content",
       {""},
       flat,
       {"top.txt", "Data", "Other"}},
      {"files only",
       {""},
       files,
       {"top.txt", "Data/a.txt", "Data/Sub/b.txt", "Data/Sub/Deeper/c.txt", "Other/o.txt"}},
      {"folders only", {""}, folders, {"Data", "Data/Sub", "Data/Sub/Deeper", "Other"}},
      {"two folders",
       {"Data/Sub", "Other"},
       FilesAndFolders(),
       {"Data/Sub/b.txt", "Data/Sub/Deeper", "Data/Sub/Deeper/c.txt", "Other/o.txt"}},
      {"a folder and one below it: the folder's content once",
       {"Data", "Data/Sub"},
       FilesAndFolders(),
       {"Data/a.txt", "Data/Sub", "Data/Sub/b.txt", "Data/Sub/Deeper", "Data/Sub/Deeper/c.txt"}},
  };
  const fs::path tree = MakeTree();
  auto root = FilledRoot(tree);
  for (const TPathCase& test : cases) {
    SCOPED_TRACE(test.Name);
    std::vector<std::string> selected;
    for (const std::string& relative : test.Selected)
      selected.push_back(relative.empty() ? tree.string() : (tree / relative).string());
    ASSERT_TRUE(
        fSearch->Run(Options(Everything(), selected, test.Flags), {root->GetHierarchicalRoot()}));
    EXPECT_EQ(fSearch->ResultPaths(), Below(tree, test.Expected));
  }
}

/// Folders whose names hold "*", "?", a "%NAME%" variable and letters that
/// differ only in case, each with its own content, and look-alikes that a
/// mask or a case-blind comparison would take with them. Relative paths;
/// folders end with "/".
const std::vector<std::string> kLiteralTree{
    "a*b/",  "a*b/in star.txt",     "a*b/sub/", "a*b/sub/deep.txt", "aXb/",    "aXb/in x.txt",
    "q?x/",  "q?x/in question.txt", "qax/",     "qax/in qax.txt",   "%HOME%/", "%HOME%/in home.txt",
    "Docs/", "Docs/upper.txt",      "docs/",    "docs/lower.txt",   "top.txt"};

/// Makes kLiteralTree below pTree on disk.
void MakeLiteralTree(const fs::path& pTree) {
  for (const std::string& path : kLiteralTree) {
    if (path.ends_with('/')) {
      fs::create_directories(pTree / path);
    } else {
      fs::create_directories((pTree / path).parent_path());
      std::ofstream(pTree / path) << "x";
    }
  }
}

/// The description of kLiteralTree for tools/make-ntfs-image (POSIX names:
/// "Docs" and "docs" live in one folder).
std::string LiteralTreeDescription() {
  std::string text = "volume size=8M\n";
  for (const std::string& path : kLiteralTree) {
    if (path.ends_with('/'))
      text += fmt::format("dir \"{}\" dos=-\n", path.substr(0, path.size() - 1));
    else
      text += fmt::format("file \"{}\" text=\"x\" dos=-\n", path);
  }
  return text;
}

struct TLocationCase {
  const char* Name;
  std::vector<std::string> Selected; // relative to the root
  TSearchFlags Flags;
  std::vector<std::string> Expected; // relative to the root
};

/// Searches every case over the root (locations are pRootPath + a selected
/// relative path) and compares with the expected entries. Every examined
/// entry must be one of the listed ones: the search walks the selected
/// folders only.
void CheckLocations(TTestSearch& pSearch, IMftRoot& pRoot, const std::string& pRootPath,
                    const std::vector<TLocationCase>& pCases) {
  for (const TLocationCase& test : pCases) {
    SCOPED_TRACE(test.Name);
    std::vector<std::string> selected;
    for (const std::string& relative : test.Selected)
      selected.push_back(pRootPath + relative);
    ASSERT_TRUE(pSearch.Run(TMftSearchOptions::ForPaths(Everything(), selected, test.Flags),
                            {pRoot.GetHierarchicalRoot()}));
    TPaths expected;
    for (const std::string& relative : test.Expected)
      expected.insert(pRootPath + relative);
    EXPECT_EQ(pSearch.ResultPaths(), expected);
    EXPECT_EQ(pSearch.GetSearchedItemsCount(), static_cast<int32_t>(expected.size()))
        << "entries examined";
  }
}

TEST_F(SearchWorkItemsTest, LocationsAreLiteralPathsThatSelectExactlyTheirOwnTrees) {
  const TSearchFlags files{TSearchFlag::Includefiles};
  const TSearchFlags folders{TSearchFlag::IncludeFolders};
  const TSearchFlags flat{TSearchFlag::Includefiles, TSearchFlag::IncludeFolders,
                          TSearchFlag::ExcludeSubfolders};
  const std::vector<TLocationCase> cases{
      {"a star is a character, not a mask",
       {"a*b"},
       FilesAndFolders(),
       {"a*b/in star.txt", "a*b/sub", "a*b/sub/deep.txt"}},
      {"a question mark is a character", {"q?x"}, FilesAndFolders(), {"q?x/in question.txt"}},
      {"%HOME% is a name, no variable", {"%HOME%"}, FilesAndFolders(), {"%HOME%/in home.txt"}},
      {"Docs is not docs", {"Docs"}, FilesAndFolders(), {"Docs/upper.txt"}},
      {"docs is not Docs", {"docs/"}, FilesAndFolders(), {"docs/lower.txt"}},
      {"both cases are two locations",
       {"Docs", "docs"},
       FilesAndFolders(),
       {"Docs/upper.txt", "docs/lower.txt"}},
      {"a location in another case than on disk holds nothing", {"DOCS"}, FilesAndFolders(), {}},
      {"without sub-folders", {"a*b"}, flat, {"a*b/in star.txt", "a*b/sub"}},
      {"files only", {"a*b"}, files, {"a*b/in star.txt", "a*b/sub/deep.txt"}},
      {"folders only", {"a*b"}, folders, {"a*b/sub"}},
      {"the root without sub-folders",
       {""},
       flat,
       {"a*b", "aXb", "q?x", "qax", "%HOME%", "Docs", "docs", "top.txt"}},
  };
  {
    SCOPED_TRACE("a tree filled by enumeration");
    const fs::path tree = fBase / "tree";
    MakeLiteralTree(tree);
    auto root = FilledRoot(tree);
    CheckLocations(*fSearch, *root, tree.string() + "/", cases);
  }
  {
    SCOPED_TRACE("an NTFS image");
    const std::string description = (fBase / "literal.txt").string();
    const std::string image = (fBase / "literal.img").string();
    std::ofstream(description) << LiteralTreeDescription();
    const int status = RunShell(fmt::format("\"{}/tools/make-ntfs-image\" -q -f \"{}\" \"{}\"",
                                            test::SourceDir(), description, image));
    if (status == 77)
      GTEST_SKIP() << "make-ntfs-image needs FUSE and ntfs-3g";
    ASSERT_EQ(status, 0);
    auto roots = std::make_shared<TMftRoots>();
    auto root =
        std::dynamic_pointer_cast<IMftRoot>(roots->CreateRootIfNotExists("vdisk:" + image, true));
    ASSERT_TRUE(root);
    ASSERT_EQ(Fill(*root), "");
    CheckLocations(*fSearch, *root, root->GetPath(), cases);
    roots->Dispose();
  }
}

TEST_F(SearchWorkItemsTest, SelectedRootAddsNoPathCondition) {
  const std::string rootPath = "/data/tree/";
  auto query = NameContainsCondition("report");
  for (const TSearchFlags flags : {FilesAndFolders(), TSearchFlags{TSearchFlag::Includefiles}}) {
    auto options = Options(query, {"/data/tree"}, flags);
    EXPECT_EQ(TMftBaseSearchWorkItem::GetPathExpression(*options, rootPath)
                  ->GetActiveSubExpressionCount(),
              0);
    // The per-root condition is the query alone.
    EXPECT_TRUE(TMftBaseSearchWorkItem::GetRootExpression(*options, rootPath)
                    ->IsEqualTo(TMultiExpression::Combine<TExpressionAnd>({query})));
  }
  // A folder below the root restricts; the options' own tree stays as it was.
  auto below = Options(query, {"/data/tree/sub"}, FilesAndFolders());
  EXPECT_EQ(TMftBaseSearchWorkItem::GetPathExpression(*below, rootPath)->GetSubExpressionCount(),
            1);
  EXPECT_TRUE(below->GetSearchExpression()->IsEqualTo(query));
  // A selected path of another root adds nothing to this one.
  auto elsewhere = Options(query, {"/elsewhere/x"}, FilesAndFolders());
  EXPECT_EQ(
      TMftBaseSearchWorkItem::GetPathExpression(*elsewhere, rootPath)->GetSubExpressionCount(), 0);
}

TEST_F(SearchWorkItemsTest, FilesOnlyVisitsNoFolderAndFoldersOnlyNoFile) {
  const fs::path tree = MakeTree();
  auto root = FilledRoot(tree);
  const auto fileEntries =
      static_cast<int32_t>(root->GetFiles()->CollectLists(nullptr, nullptr)->GetEntryCount());
  const auto folderEntries =
      static_cast<int32_t>(root->GetFolders()->CollectFolders(nullptr, nullptr)->GetEntryCount());
  ASSERT_EQ(fileEntries, 5);
  ASSERT_EQ(folderEntries, 4);

  // Every examined item is one of the walked table's entries.
  ASSERT_TRUE(fSearch->Run(Options(Everything(), {tree.string()}, {TSearchFlag::Includefiles}),
                           {root->GetHierarchicalRoot()}));
  EXPECT_EQ(fSearch->GetSearchedItemsCount(), fileEntries);
  EXPECT_EQ(fSearch->ResultCount(), 5u);

  ASSERT_TRUE(fSearch->Run(Options(Everything(), {tree.string()}, {TSearchFlag::IncludeFolders}),
                           {root->GetHierarchicalRoot()}));
  EXPECT_EQ(fSearch->GetSearchedItemsCount(), folderEntries);
  EXPECT_EQ(fSearch->ResultCount(), 4u);
}

TEST_F(SearchWorkItemsTest, ContentIsSearchedInTheSettingsTypesUnlessTheQueryNamesOne) {
  test::TSettingsScope settings;
  if (!settings.Options())
    GTEST_SKIP() << "another settings object is the process's instance";
  const fs::path tree = fBase / "tree";
  MakeFile(tree / "notes.txt", "a needle in the notes");
  MakeFile(tree / "data.bin", "a needle in the data");
  MakeFile(tree / "empty.txt", "nothing here");
  auto root = FilledRoot(tree);
  auto content = [] {
    return std::make_shared<TFileContentExpression>(
        TStringExpressionParameters::CreateForFileContent("needle", TStringOperator::Contains,
                                                          false, false, false));
  };
  auto binaries = std::make_shared<TStringExpression>("*.bin", TStringOperator::Matches,
                                                      TExpressionColumns::Name(), false);
  struct TCase {
    const char* Name;
    std::shared_ptr<IExpression> Query;
    std::vector<std::string> Expected;
  } cases[] = {
      {"content alone: the settings' content types (text, office)",
       TMultiExpression::Combine<TExpressionAnd>({content()}),
       {"notes.txt"}},
      {"with a file-type condition: that type, whatever the settings say",
       TMultiExpression::Combine<TExpressionAnd>({binaries, content()}),
       {"data.bin"}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    auto options = Options(test.Query, {tree.string()}, {TSearchFlag::Includefiles});
    ASSERT_TRUE(fSearch->Run(options, {root->GetHierarchicalRoot()}));
    EXPECT_EQ(fSearch->ResultPaths(), Below(tree, test.Expected));
    // A content condition spreads the file lists over the pool.
    EXPECT_TRUE(options->GetFlags().Contains(TSearchFlag::MultiThreading));
  }
  auto names = Options(binaries, {tree.string()}, {TSearchFlag::Includefiles});
  ASSERT_TRUE(fSearch->Run(names, {root->GetHierarchicalRoot()}));
  EXPECT_FALSE(names->GetFlags().Contains(TSearchFlag::MultiThreading));
}

TEST_F(SearchWorkItemsTest, ContainsMetaDataExpressionLooksForConditionsOnTheColumns) {
  auto content =
      std::make_shared<TFileContentExpression>(TStringExpressionParameters::CreateForFileContent(
          "x", TStringOperator::Contains, false, false, false));
  auto name = NameContainsCondition("x");
  const TMetaDataArray& slow = TBaseSearchWorkItem::MultiThreadingColumns();
  struct TCase {
    std::shared_ptr<IExpression> Tree;
    bool Contains;     // some condition is on a slow column
    bool ContainsOnly; // every condition is
  } cases[] = {
      {TMultiExpression::Combine<TExpressionAnd>({name}), false, false},
      {TMultiExpression::Combine<TExpressionAnd>({content}), true, true},
      {TMultiExpression::Combine<TExpressionAnd>(
           {name, TMultiExpression::Combine<TExpressionOr>({content})}),
       true, false},
      {TMultiExpression::Combine<TExpressionAnd>({content, name}), true, false},
      {std::make_shared<TExpressionAnd>(), false, false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Tree->ToInvariantString());
    EXPECT_EQ(TBaseSearchWorkItem::ContainsMetaDataExpression(test.Tree, slow, false),
              test.Contains);
    EXPECT_EQ(TBaseSearchWorkItem::ContainsMetaDataExpression(test.Tree, slow, true),
              test.ContainsOnly);
  }
}

// ---------------------------------------------------------------------------
// Failures and cancellation

TEST_F(SearchWorkItemsTest, ItemsThatCannotBeEvaluatedDoNotEndTheRootsSearch) {
  const fs::path tree = fBase / "tree";
  for (int i = 0; i < 300; ++i) {
    MakeFile(tree / fmt::format("good{:03}.txt", i));
    MakeFile(tree / fmt::format("bad{:03}.txt", i));
    MakeFile(tree / "sub" / fmt::format("odd{:03}.txt", i));
  }
  auto root = FilledRoot(tree);
  ASSERT_TRUE(fSearch->Run(
      Options(std::make_shared<TFailingExpression>(), {tree.string()}, FilesAndFolders()),
      {root->GetHierarchicalRoot()}));
  TPaths expected{(tree / "sub").string()};
  for (int i = 0; i < 300; ++i)
    expected.insert((tree / fmt::format("good{:03}.txt", i)).string());
  EXPECT_EQ(fSearch->ResultPaths(), expected);
  // The root says once that items were left out, whichever failed first.
  const std::vector<std::shared_ptr<IHierarchicalObject>> errors =
      fSearch->GetErrorList()->ToArray();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->GetFullPath(), root->GetPath());
  const std::string text = errors[0]->GetFormattedString(MetaDataColumn(TViewType::vt_Error));
  EXPECT_TRUE(text.starts_with(TBaseSearchWorkItem::cEvaluationErrorText)) << text;
}

TEST_F(SearchWorkItemsTest, FilesAContentConditionCannotReadAreScanErrorsEachWithItsPath) {
  // Files the system refuses to read (to root as well): each one the user
  // should know was not searched, up to the limit, as a file.
  const fs::path source = fBase / "source";
  MakeFile(source / "one.txt", "a needle");
  MakeFile(source / "sub" / "two.txt", "a needle");
  MakeFile(source / "sub" / "none.txt", "nothing");
  constexpr int kDenied = TBaseSearchWorkItem::cMaxUnreadableItemsListed + 3;
  for (int i = 0; i < kDenied; ++i)
    MakeFile(source / (i % 2 ? "sub" : "") / fmt::format("denied{:04}.txt", i), "a needle");
  const fs::path tree = fBase / "mount";
  fs::create_directories(tree);
  test::TDeniedFileSystem denied;
  if (const std::string why = denied.Start(source.string(), tree.string()); !why.empty())
    GTEST_SKIP() << why;
  auto root = FilledRoot(tree);
  auto content = std::make_shared<TFileContentExpression>(
      TStringExpressionParameters::CreateForFileContent("needle", TStringOperator::Contains, false,
                                                        false, false));
  ASSERT_TRUE(fSearch->Run(Options(TMultiExpression::Combine<TExpressionAnd>({content}),
                                   {tree.string()}, {TSearchFlag::Includefiles}),
                           {root->GetHierarchicalRoot()}));
  EXPECT_EQ(fSearch->ResultPaths(), Below(tree, {"one.txt", "sub/two.txt"}));
  const std::vector<std::shared_ptr<IHierarchicalObject>> errors =
      fSearch->GetErrorList()->ToArray();
  ASSERT_EQ(errors.size(), size_t{TBaseSearchWorkItem::cMaxUnreadableItemsListed});
  std::set<std::string> paths;
  for (const std::shared_ptr<IHierarchicalObject>& error : errors) {
    const std::string path = error->GetFullPath();
    paths.insert(path);
    EXPECT_NE(path.find("/denied"), std::string::npos) << path;
    EXPECT_FALSE(error->IsFolder()) << path;
    EXPECT_NE(error->GetAttributes(), 0u) << path;
    EXPECT_EQ(error->GetFormattedString(MetaDataColumn(TViewType::vt_Error)),
              "The file \"" + path + "\" could not be opened: Permission denied");
  }
  EXPECT_EQ(paths.size(), errors.size()) << "a file listed twice";
}

TEST_F(SearchWorkItemsTest, NamesARegularExpressionGivesUpOnAreCountedOnceEach) {
  // "a"*30 + "cc": after [^a] takes the first "c", "$" fails and (a+)+ tries
  // every split of the a's, far past the engine's limit. Spread over enough
  // files that several threads search the root.
  const fs::path tree = fBase / "tree";
  constexpr int kHostile = 37;
  for (int i = 0; i < kHostile; ++i)
    MakeFile(tree / (i % 2 ? "sub" : "") / fmt::format("{}cc{:02}", std::string(30, 'a'), i));
  for (int i = 0; i < 2000; ++i)
    MakeFile(tree / fmt::format("aab{:04}.txt", i));
  MakeFile(tree / "aab");
  auto root = FilledRoot(tree);
  const auto regex = [](const std::string& pValue) {
    return std::make_shared<TStringExpression>(TStringExpressionParameters::Create(
        pValue, TStringOperator::MatchesRegEx, TExpressionColumns::Name(), false, false, false));
  };
  const std::string hostile = "^(a+)+[^a]$";
  struct TCase {
    const char* Title;
    std::shared_ptr<IExpression> Expression;
    int64_t Unchecked;
    size_t Listed;
  };
  const TCase cases[] = {
      // Only "aab" matches; the hostile names neither match nor are known
      // not to.
      {"hostile", regex(hostile), kHostile, 1},
      // Two conditions that both give up on a name: still one name.
      {"twice", TMultiExpression::Combine<TExpressionOr>({regex(hostile), regex(hostile + "|^x")}),
       kHostile, 1},
      // The same names, decided by an alternative that comes first.
      {"reordered", regex("^a{30}cc|" + hostile), 0, 1 + kHostile},
      {"plain", regex("^aab$"), 0, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    ASSERT_TRUE(fSearch->Run(Options(c.Expression, {tree.string()}, FilesAndFolders()),
                             {root->GetHierarchicalRoot()}));
    EXPECT_EQ(fSearch->GetUncheckedNamesCount(), c.Unchecked);
    EXPECT_EQ(fSearch->ResultCount(), c.Listed);
  }
}

// The walk tests a condition on the name alone first and evaluates the whole
// condition only for names that pass: what it lists must be what the whole
// condition matches, entry by entry, on names of every kind (ASCII, mixed
// case, sharp s, the Turkish i, combining marks, letters that fold to ASCII,
// bytes that are no UTF-8), with and without accents ignored.
TEST_F(SearchWorkItemsTest, NameConditionsListWhatTheWholeConditionMatches) {
  const fs::path tree = fBase / "tree";
  fs::create_directories(tree);
  auto root = FilledRoot(tree);
  const std::vector<std::string> pieces = {"report",
                                           "REPORT",
                                           "Rep",
                                           "img_2019",
                                           "_1",
                                           ".jpg",
                                           ".txt",
                                           "i",
                                           "I",
                                           "k",
                                           "s",
                                           "ss",
                                           "-",
                                           " ",
                                           "x",
                                           "\xE2\x84\xAA" /* Kelvin sign */,
                                           "\xC5\xBF" /* long s */,
                                           "\xC4\xB0" /* I with dot */,
                                           "\xC4\xB1" /* dotless i */,
                                           "\xC3\x9F" /* sharp s */,
                                           "e\xCC\x81" /* e, combining acute */,
                                           "\xC3\xA9" /* e acute */,
                                           "\xC3\x9C" /* U umlaut */,
                                           "\xD0\x94\xD0\xBE\xD0\xBA" /* Cyrillic */,
                                           "\xFF" /* no UTF-8 */};
  std::mt19937 random(20261218);
  std::vector<int64_t> folders{kRootFolderRecordNumber};
  for (int i = 0; i < 3000; ++i) {
    std::string name;
    for (unsigned k = 0, count = 1 + random() % 5; k < count; ++k)
      name += pieces[random() % pieces.size()];
    name += fmt::format("{}", i); // names stay apart within a folder
    const bool folder = i % 10 == 0;
    const int64_t record = 0x1000 + i;
    TMftItemData entry = MakeEntry(record, folders[random() % folders.size()], name, folder);
    if (!folder) {
      // Sizes and attributes of all kinds: a match's row keeps them.
      entry.MftFileSizeData.Size = static_cast<int64_t>(random() % (1u << (random() % 31)));
      entry.MftFileSizeData.SizeOnDisk = (entry.MftFileSizeData.Size + 4095) / 4096 * 4096;
      entry.MftHardlinkData.MftCommonHardlinkData.Attributes = random() % 7 == 0 ? 0x21 : 0x20;
    }
    root->AddItem(entry);
    if (folder)
      folders.push_back(record);
  }
  const auto parsed = [](const std::string& pQuery) {
    std::shared_ptr<IExpression> tree = TDSMExpressionParser(TGrammarSettings{}).Parse(pQuery);
    EXPECT_TRUE(tree) << pQuery;
    return tree;
  };
  const auto onName = [](const std::string& pValue, TStringOperator pOperator, bool pWholeWord) {
    return std::make_shared<TStringExpression>(TStringExpressionParameters::Create(
        pValue, pOperator, TExpressionColumns::Name(), false, pWholeWord, false));
  };
  std::vector<std::pair<std::string, std::shared_ptr<IExpression>>> cases;
  for (const char* query :
       {"report", "rep*", "*.txt", "IMG_2019*_1*.jpg", "!report", "\"report\"", "ss", "i", "k",
        "\xC3\xA9", "e", "\xC3\xBC", "?e*", "name:~^rep", "name:!~x[0-9]$", "name:~(?i)SS|k",
        "report *.txt", "report | x", "*",
        // read from the stored names chunk by chunk first
        "*REPORT*", "IMG_2019*", "*_1*.jpg", "!*img_2019*", "name:~report.*txt", "name:~^(rep|img)",
        "name:!~^(report|x)", "name:~^k", "name:~ss[0-9]",
        // every branch of an OR with a name test of its own
        "report OR name:~^img", "!report OR x", "(report *.txt) OR k", "ss OR !x"})
    cases.emplace_back(query, parsed(query));
  cases.emplace_back("whole word", onName("*rep*", TStringOperator::Matches, true));
  // Names of files only, of folders only.
  const auto onColumn = [](const TShellColumnId& pColumn, const std::string& pValue,
                           TStringOperator pOperator) {
    return std::make_shared<TStringExpression>(
        TStringExpressionParameters::Create(pValue, pOperator, pColumn, false, false, false));
  };
  cases.emplace_back("file name",
                     onColumn(TExpressionColumns::FileName(), "*rep*", TStringOperator::Matches));
  cases.emplace_back("folder name",
                     onColumn(TExpressionColumns::FolderName(), "*rep*", TStringOperator::Matches));
  cases.emplace_back("not a file name", onColumn(TExpressionColumns::FileName(), "*rep*",
                                                 TStringOperator::NotMatches));
  cases.emplace_back(
      "file or folder name",
      TMultiExpression::Combine<TExpressionOr>(
          {onColumn(TExpressionColumns::FileName(), "*.txt", TStringOperator::Matches),
           onColumn(TExpressionColumns::FolderName(), "k*", TStringOperator::Matches)}));
  cases.emplace_back("not, whole word", onName("*rep*", TStringOperator::NotMatches, true));
  cases.emplace_back(
      "negated node",
      std::make_shared<TStringExpression>(TStringExpressionParameters::Create(
          "*s*", TStringOperator::Matches, TExpressionColumns::Name(), true, false, false)));
  auto files = root->GetFiles()->CollectLists(nullptr, nullptr);
  auto folderTable = root->GetFolders()->CollectFolders(nullptr, nullptr);
  for (const bool ignoreAccents : {false, true}) {
    TSearchFlags flags = FilesAndFolders();
    if (ignoreAccents)
      flags.Include(TSearchFlag::MatchNormalizedText);
    for (const auto& [title, expression] : cases) {
      SCOPED_TRACE(fmt::format("{}{}", title, ignoreAccents ? ", accents ignored" : ""));
      const auto options = Options(expression, {tree.string()}, flags);
      ASSERT_TRUE(fSearch->Run(options, {root->GetHierarchicalRoot()}));
      // The whole condition on every entry, as the walk evaluated it before
      // it had a name test.
      const std::shared_ptr<IMultiExpression> whole =
          TMftBaseSearchWorkItem::GetRootExpression(*options, root->GetPath());
      const auto* node = dynamic_cast<const TBaseExpression*>(whole.get());
      ASSERT_NE(node, nullptr);
      TMftItemDataWrapper evaluated(root, ignoreAccents);
      TMftItemDataWrapper named(root, false);
      std::multiset<std::string> expected;
      std::multiset<std::string> expectedRows;
      const auto row = [](const std::string& pPath, int64_t pSize, TAttributes pAttributes) {
        return fmt::format("{} {} {:x}", pPath, pSize, pAttributes);
      };
      const auto collect = [&](const TEntryList& pList, bool pFolders) {
        for (size_t i = 0; i < pList.size(); ++i) {
          evaluated.Assign(pList, i, pFolders);
          if (evaluated.GetEntryView().MftRecordNumber == kRootFolderRecordNumber ||
              node->MatchValue(evaluated) != TMatchResultValue::Match)
            continue;
          named.Assign(pList, i, pFolders);
          expected.insert(named.GetFullPathRef());
          expectedRows.insert(
              row(named.GetFullPathRef(), named.GetEntryView().Size, named.GetAttributes()));
        }
      };
      for (size_t l = 0; l < files->GetListCount(); ++l)
        collect(files->GetList(l), false);
      collect(folderTable->GetAll(), true);
      EXPECT_EQ(fSearch->ResultPaths(), expected);
      std::multiset<std::string> rows;
      for (const auto& item : fSearch->ResultItems())
        rows.insert(row(item->GetFullPath(), item->GetSize(), item->GetAttributes()));
      EXPECT_EQ(rows, expectedRows);
    }
  }
}

// The walk reads names first for these too: an OR whose every branch has a
// name test, and names of files only or folders only (whose test only rules
// out; the condition tells files from folders).
TEST(SearchWorkItemsNameTest, OrBranchesAndNamesOfOneKindHaveANameTest) {
  const auto testOf = [](const std::shared_ptr<IExpression>& pTree, TNameTest& pTest) {
    const auto* node = dynamic_cast<const TBaseExpression*>(pTree.get());
    return node && node->GetNameTest(pTest);
  };
  const auto parsed = [](const std::string& pQuery) {
    return TDSMExpressionParser(TGrammarSettings{}).Parse(pQuery);
  };
  // The test points into its node: each tree is kept while its test is read.
  TNameTest test;
  std::shared_ptr<IExpression> tree = parsed("report OR name:~^img");
  ASSERT_TRUE(testOf(tree, test));
  EXPECT_EQ(test.AnyOf.size(), 2u);
  EXPECT_TRUE(test.Decides);
  EXPECT_TRUE(test.Passes("img_1.jpg"));
  EXPECT_TRUE(test.Passes("my report"));
  EXPECT_FALSE(test.Passes("photo"));
  tree = parsed("(report *.txt) OR k");
  ASSERT_TRUE(testOf(tree, test));
  EXPECT_FALSE(test.Decides); // the first branch has a second condition
  EXPECT_FALSE(testOf(parsed("report OR size:>1000"), test));
  const auto onColumn = [](const TShellColumnId& pColumn, TStringOperator pOperator) {
    return std::make_shared<TStringExpression>(
        TStringExpressionParameters::Create("*rep*", pOperator, pColumn, false, false, false));
  };
  tree = onColumn(TExpressionColumns::FileName(), TStringOperator::Matches);
  ASSERT_TRUE(testOf(tree, test));
  EXPECT_FALSE(test.Decides);
  EXPECT_FALSE(test.Passes("photo"));
  ASSERT_TRUE(testOf(onColumn(TExpressionColumns::FolderName(), TStringOperator::Matches), test));
  EXPECT_FALSE(testOf(onColumn(TExpressionColumns::FileName(), TStringOperator::NotMatches), test));
}

TEST_F(SearchWorkItemsTest, WhatTheRootsFillCouldNotReadBecomesTheSearchsScanErrorsOnce) {
  const fs::path tree = MakeTree();
  auto root = FilledRoot(tree);
  // As the walk records a sub-folder it could not open.
  const std::string locked = (tree / "Data" / "locked").string();
  root->AddError(THierarchicalBaseDummy::CreateErrorItem(locked, 5, "Permission denied"));
  const auto options = [&] {
    return Options(TWildcardPattern("*.txt", TPatternType::ptyInclude).ToExpression(),
                   {tree.string()}, FilesAndFolders());
  };
  ASSERT_TRUE(fSearch->Run(options(), {root->GetHierarchicalRoot()}));
  EXPECT_EQ(fSearch->ResultCount(), 5u);
  ASSERT_EQ(fSearch->Errors().size(), 1u);
  // Every run says it again (its list starts empty here), with what the
  // root has learnt since.
  root->AddError(THierarchicalBaseDummy::CreateErrorItem(locked + "2", 5, "Permission denied"));
  ASSERT_TRUE(fSearch->Run(options(), {root->GetHierarchicalRoot()}));
  std::multiset<std::string> paths;
  for (const auto& error : fSearch->Errors()) {
    paths.insert(error->GetFullPath());
    EXPECT_EQ(error->GetFormattedString(MetaDataColumn(TViewType::vt_Error)), "Permission denied");
  }
  EXPECT_EQ(paths, (std::multiset<std::string>{locked, locked + "2"}));
}

TEST_F(SearchWorkItemsTest, CancelledSearchStopsAndAddsNoMore) {
  const fs::path tree = fBase / "tree";
  for (int i = 0; i < 20000; ++i)
    MakeFile(tree / fmt::format("d{:02}", i % 50) / fmt::format("f{:05}.txt", i), "");
  auto root = FilledRoot(tree);
  auto gate = TGateExpression::Create();
  fSearch->Prepare(Options(gate, {tree.string()}, FilesAndFolders()));
  fSearch->Queue({root->GetHierarchicalRoot()});
  ASSERT_TRUE(gate->WaitReached());
  fSearch->GetCancellationToken()->Cancel();
  gate->Open();
  ASSERT_TRUE(fSearch->WaitDone());
  // The batch of the held evaluation and everything after the cancel are
  // dropped; nothing arrives later: no item of the run is queued or running
  // any more, and ending the run as the next start does adds nothing.
  const size_t listed = fSearch->ResultCount();
  EXPECT_LT(listed, 20000u);
  EXPECT_EQ(fSearch->GetThreadPool()->WorkItemsCount(), 0);
  fSearch->Discard();
  EXPECT_EQ(fSearch->ResultCount(), listed);
}

TEST_F(SearchWorkItemsTest, CancelledFileListItemAddsNothing) {
  const fs::path tree = MakeTree();
  auto root = FilledRoot(tree);
  std::vector<TMftItemData> entries;
  for (int i = 0; i < 10; ++i)
    entries.push_back(
        MakeEntry(0x90000000LL + i, kRootFolderRecordNumber, fmt::format("x{}.txt", i), false));
  auto expression = TMultiExpression::Combine<TExpressionAnd>({Everything()});

  // Cancelled before it runs.
  fSearch->Prepare(Options(Everything(), {tree.string()}, FilesAndFolders()));
  fSearch->GetCancellationToken()->Cancel();
  auto before = std::make_shared<TMftFileListSearchWorkItem>(fSearch, root, entries, expression);
  before->DoWork();
  EXPECT_EQ(fSearch->ResultCount(), 0u);

  // Cancelled while it evaluates: the held batch is dropped.
  auto gate = TGateExpression::Create();
  fSearch->Prepare(Options(gate, {tree.string()}, FilesAndFolders()));
  auto during = std::make_shared<TMftFileListSearchWorkItem>(
      fSearch, root, entries, TMultiExpression::Combine<TExpressionAnd>({gate}));
  std::thread worker([&] { during->DoWork(); });
  ASSERT_TRUE(gate->WaitReached());
  fSearch->GetCancellationToken()->Cancel();
  gate->Open();
  worker.join();
  EXPECT_EQ(fSearch->ResultCount(), 0u);

  // Not cancelled: all ten.
  fSearch->Prepare(Options(Everything(), {tree.string()}, FilesAndFolders()));
  auto plain = std::make_shared<TMftFileListSearchWorkItem>(fSearch, root, entries, expression);
  plain->DoWork();
  EXPECT_EQ(fSearch->ResultCount(), 10u);
}

TEST_F(SearchWorkItemsTest, MissingRootWithNothingExaminedBecomesAScanError) {
  const fs::path tree = MakeTree();
  auto root = FilledRoot(tree);
  fs::remove_all(tree);
  // Nothing matches and nothing is examined: the search's folder is gone.
  auto empty = std::make_shared<TVirtualMftRoot>(tree.string());
  ASSERT_TRUE(fSearch->Run(Options(Everything(), {tree.string()}, FilesAndFolders()),
                           {empty->GetHierarchicalRoot()}));
  std::vector<std::shared_ptr<IHierarchicalObject>> errors = fSearch->GetErrorList()->ToArray();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->GetFullPath(), empty->GetPath());
}

// ---------------------------------------------------------------------------
// Following a fill

/// What differs between two listings ("" when equal): counts of missing,
/// extra and twice-listed paths with a few examples.
std::string Compare(const TPaths& pExpected, const TPaths& pActual) {
  std::vector<std::string> missing, extra, twice;
  for (auto it = pExpected.begin(); it != pExpected.end(); it = pExpected.upper_bound(*it))
    if (pActual.count(*it) == 0)
      missing.push_back(*it);
  for (auto it = pActual.begin(); it != pActual.end(); it = pActual.upper_bound(*it)) {
    if (pExpected.count(*it) == 0)
      extra.push_back(*it);
    else if (pActual.count(*it) > pExpected.count(*it))
      twice.push_back(*it);
  }
  std::string text;
  auto describe = [&](const char* pWhat, const std::vector<std::string>& pPaths) {
    if (!pPaths.empty())
      text += fmt::format("{} {} (e.g. {}); ", pPaths.size(), pWhat, pPaths.front());
  };
  describe("missing", missing);
  describe("not in the index", extra);
  describe("listed more than once", twice);
  return text;
}

/// Adds pCount entries (every tenth a folder) below the root folder from
/// another thread while a search runs over a root marked as filling; the
/// search must list what the index then holds, each entry once.
void SearchWhileFilling(TTestSearch& pSearch, IMftRoot& pRoot, const std::string& pRootPath,
                        int pCount, int64_t pFirstRecord, int pRound) {
  const std::string rootPath = pRoot.GetPath();
  pRoot.GetHierarchicalRoot()->IncludeRootStates(TRootStates{TRootState::rsScanning});
  std::atomic<int> added{0};
  std::thread adder([&] {
    for (int i = 0; i < pCount; ++i) {
      pRoot.AddItem(MakeEntry(pFirstRecord + i, kRootFolderRecordNumber,
                              fmt::format("added {}-{:05}{}", pRound, i, i % 10 == 0 ? "" : ".txt"),
                              i % 10 == 0));
      added.store(i + 1);
      // Spread over a few of the volume variant's 500 ms periods.
      if (i % 500 == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  while (added.load() < pCount / 10)
    std::this_thread::yield();
  pSearch.Prepare(TMftSearchOptions::ForPaths(Everything(), {pRootPath}, FilesAndFolders()));
  pSearch.Queue({pRoot.GetHierarchicalRoot()});
  adder.join();
  pRoot.GetHierarchicalRoot()->ExcludeRootStates(TRootStates{TRootState::rsScanning});
  ASSERT_TRUE(pSearch.WaitDone());

  TPaths expected;
  for (const auto& [relative, entry] : ListIndex(pRoot))
    expected.insert(rootPath + relative);
  ASSERT_GE(expected.size(), static_cast<size_t>(pCount));
  EXPECT_EQ(Compare(expected, pSearch.ResultPaths()), "");
}

/// Hands a work item that follows pRoot's fill the notifications the race
/// of a fill produces: additions that its snapshot already holds (a number
/// at or below the snapshot's), once before the snapshot is taken and once
/// after, and additions newer than the snapshot. Each entry must be listed
/// once, the newer ones too; one added and removed again after the snapshot
/// is not listed.
void ReplayNotifications(TTestSearch& pSearch, IMftRoot& pRoot, const std::string& pRootPath) {
  const TEntrySnapshotPtr before = pRoot.GetFiles()->CollectLists(nullptr, nullptr);
  ASSERT_GE(before->GetEntryCount(), 2u);
  const TMftItemData held1 = before->GetAll().GetItem(0);
  const TMftItemData held2 = before->GetAll().GetItem(1);
  const uint64_t sequence = before->GetSequence();
  const std::string rootPath = pRoot.GetPath();
  const TMftItemData early = MakeEntry(0x7F000001LL, kRootFolderRecordNumber, "early.txt", false);
  const TMftItemData late = MakeEntry(0x7F000002LL, kRootFolderRecordNumber, "late.txt", false);

  pRoot.GetHierarchicalRoot()->IncludeRootStates(TRootStates{TRootState::rsScanning});
  auto gate = TGateExpression::Create();
  pSearch.Prepare(TMftSearchOptions::ForPaths(gate, {pRootPath}, FilesAndFolders()));
  auto item = std::dynamic_pointer_cast<IMftItemDataObserver>(
      TBaseSearchWorkItem::CreateForSearch(pSearch.Self(), pRoot.GetHierarchicalRoot()));
  ASSERT_TRUE(item);
  // While the snapshot is still to be taken.
  item->UpdateElementInSequence(held1, TElementOperation::tvoAdd, sequence);
  item->UpdateElementInSequence(early, TElementOperation::tvoAdd, sequence + 1);
  pSearch.GetThreadPool()->AddWorkItem(std::dynamic_pointer_cast<IWorkItem>(item),
                                       TPriority::Normal);
  // The item has its snapshot and evaluates it (held at its first entry).
  ASSERT_TRUE(gate->WaitReached());
  item->UpdateElementInSequence(held2, TElementOperation::tvoAdd, sequence);
  item->UpdateElementInSequence(late, TElementOperation::tvoAdd, sequence + 2);
  item->UpdateElementInSequence(late, TElementOperation::tvoRemove, sequence + 3);
  gate->Open();
  pRoot.GetHierarchicalRoot()->ExcludeRootStates(TRootStates{TRootState::rsScanning});
  ASSERT_TRUE(pSearch.WaitDone());

  TPaths expected{rootPath + "early.txt"};
  for (const auto& [relative, entry] : ListIndex(pRoot))
    expected.insert(rootPath + relative);
  EXPECT_EQ(Compare(expected, pSearch.ResultPaths()), "");
}

/// As SearchWhileFilling, but the search selects the folder pFolder (a
/// folder of the root, relative) and the additions go to it and to the root
/// folder in turn: what the fill adds must respect the location too.
void SearchFolderWhileFilling(TTestSearch& pSearch, IMftRoot& pRoot, const std::string& pFolder,
                              int pCount, int64_t pFirstRecord) {
  const std::string rootPath = pRoot.GetPath();
  int64_t folder = -1;
  ASSERT_TRUE(pRoot.GetFolders()->TryGetSubFolder(kRootFolderRecordNumber, pFolder, folder));
  pRoot.GetHierarchicalRoot()->IncludeRootStates(TRootStates{TRootState::rsScanning});
  std::atomic<int> added{0};
  std::thread adder([&] {
    for (int i = 0; i < pCount; ++i) {
      pRoot.AddItem(MakeEntry(pFirstRecord + i, i % 2 == 0 ? folder : kRootFolderRecordNumber,
                              fmt::format("added {:05}{}", i, i % 10 == 0 ? "" : ".txt"),
                              i % 10 == 0));
      added.store(i + 1);
      if (i % 500 == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  while (added.load() < pCount / 10)
    std::this_thread::yield();
  pSearch.Prepare(
      TMftSearchOptions::ForPaths(Everything(), {rootPath + pFolder}, FilesAndFolders()));
  pSearch.Queue({pRoot.GetHierarchicalRoot()});
  adder.join();
  pRoot.GetHierarchicalRoot()->ExcludeRootStates(TRootStates{TRootState::rsScanning});
  ASSERT_TRUE(pSearch.WaitDone());

  TPaths expected;
  for (const auto& [relative, entry] : ListIndex(pRoot))
    if (relative.starts_with(pFolder + "/"))
      expected.insert(rootPath + relative);
  ASSERT_GE(expected.size(), static_cast<size_t>(pCount / 2));
  EXPECT_EQ(Compare(expected, pSearch.ResultPaths()), "");
  // Once the fill has ended, the walk of the folder finds the same.
  ASSERT_TRUE(pSearch.Run(
      TMftSearchOptions::ForPaths(Everything(), {rootPath + pFolder}, FilesAndFolders()),
      {pRoot.GetHierarchicalRoot()}));
  EXPECT_EQ(Compare(expected, pSearch.ResultPaths()), "");
  EXPECT_EQ(pSearch.GetSearchedItemsCount(), static_cast<int32_t>(expected.size()));
}

TEST_F(SearchWorkItemsTest, AdditionsDuringAFillRespectTheSelectedFolder) {
  {
    SCOPED_TRACE("enumerated root");
    const fs::path tree = MakeTree();
    auto root = FilledRoot(tree);
    SearchFolderWhileFilling(*fSearch, *root, "Data", 4000, 0xA0000000LL);
  }
  {
    SCOPED_TRACE("volume");
    const std::string image = UnpackTestImage("small-4k", fBase.string());
    ASSERT_FALSE(image.empty());
    auto roots = std::make_shared<TMftRoots>();
    auto root =
        std::dynamic_pointer_cast<IMftRoot>(roots->CreateRootIfNotExists("vdisk:" + image, true));
    ASSERT_TRUE(root);
    ASSERT_EQ(Fill(*root), "");
    std::string folder;
    for (const auto& [relative, entry] : ListIndex(*root))
      if (entry.Folder && relative.find('/') == std::string::npos)
        folder = relative;
    ASSERT_FALSE(folder.empty());
    SearchFolderWhileFilling(*fSearch, *root, folder, 4000, 1000000);
    roots->Dispose();
  }
}

TEST_F(SearchWorkItemsTest, AdditionsTheSnapshotHoldsAreDroppedNewerOnesEvaluated) {
  {
    SCOPED_TRACE("enumerated root");
    const fs::path tree = MakeTree();
    auto root = FilledRoot(tree);
    ReplayNotifications(*fSearch, *root, tree.string());
  }
  {
    SCOPED_TRACE("volume");
    const std::string image = UnpackTestImage("small-4k", fBase.string());
    ASSERT_FALSE(image.empty());
    auto roots = std::make_shared<TMftRoots>();
    auto root =
        std::dynamic_pointer_cast<IMftRoot>(roots->CreateRootIfNotExists("vdisk:" + image, true));
    ASSERT_TRUE(root);
    ASSERT_EQ(Fill(*root), "");
    ReplayNotifications(*fSearch, *root, root->GetPath());
    roots->Dispose();
  }
}

TEST_F(SearchWorkItemsTest, SearchDuringAFillOfAnEnumeratedRootListsEveryEntryOnce) {
  const fs::path tree = MakeTree();
  auto root = FilledRoot(tree);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SearchWhileFilling(*fSearch, *root, tree.string(), 6000, 0xA0000000LL + round * 100000, round);
  }
}

TEST_F(SearchWorkItemsTest, SearchDuringAFillOfAVolumeListsEveryEntryOnce) {
  const std::string image = UnpackTestImage("small-4k", fBase.string());
  ASSERT_FALSE(image.empty());
  auto roots = std::make_shared<TMftRoots>();
  auto root =
      std::dynamic_pointer_cast<IMftRoot>(roots->CreateRootIfNotExists("vdisk:" + image, true));
  ASSERT_TRUE(root);
  ASSERT_FALSE(std::dynamic_pointer_cast<IVirtualMftRoot>(root));
  ASSERT_EQ(Fill(*root), "");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SearchWhileFilling(*fSearch, *root, root->GetPath(), 6000, 1000000 + round * 100000, round);
  }
  roots->Dispose();
}

TEST_F(SearchWorkItemsTest, SearchStartedDuringARealFillFindsEveryEntryOnce) {
  const fs::path tree = fBase / "tree";
  for (int i = 0; i < 3000; ++i)
    MakeFile(tree / fmt::format("folder {:02}", i % 30) / fmt::format("file {:04}.txt", i));
  auto registry = TMftRoots::Instance();
  auto root = std::make_shared<TGatedRoot>(tree.string());
  registry->AddRoot(root);
  auto search = TMftSearch::Create();
  auto container = TMftSearchContainer::Create(search);

  root->Scan();
  ASSERT_TRUE(root->fGate->WaitReached());
  ASSERT_TRUE(HasState(*root, mft_state::Filling));
  search->Start(Options(Everything(), {tree.string()}, FilesAndFolders()));
  EXPECT_EQ(search->GetSearchState(), TSearchState::ssSearching);
  root->fGate->Open();
  ASSERT_TRUE(root->WaitForScan(60000));
  ASSERT_TRUE(search->WaitUntilSettled(60000));
  EXPECT_EQ(search->GetSearchState(), TSearchState::ssFinished);

  TPaths expected;
  for (const auto& [relative, entry] : ListIndex(*root))
    expected.insert((tree / relative).string());
  EXPECT_EQ(expected.size(), 3030u);
  TPaths actual;
  for (const auto& item : search->GetMainResultList()->ToArray())
    actual.insert(item->GetFullPath());
  EXPECT_EQ(Compare(expected, actual), "");

  search->Discard();
  EXPECT_TRUE(search->WaitUntilSettled(60000));
  container->Dispose();
  TMftRoots::FreeInstance();
}

// ---------------------------------------------------------------------------
// The volume root

TEST_F(SearchWorkItemsTest, VolumeSearchListsTheIndexWithoutTheVolumeItselfOrMetafiles) {
  const std::string image = UnpackTestImage("small-4k", fBase.string());
  ASSERT_FALSE(image.empty());
  auto roots = std::make_shared<TMftRoots>();
  auto root =
      std::dynamic_pointer_cast<IMftRoot>(roots->CreateRootIfNotExists("vdisk:" + image, true));
  ASSERT_TRUE(root);
  ASSERT_EQ(Fill(*root), "");
  const std::string rootPath = root->GetPath();

  // The fill keeps no metafile: below record 16 the index holds only the
  // root folder (5), which is its own parent.
  const std::map<std::string, TListed> listing = ListIndex(*root);
  for (const auto& [relative, entry] : listing) {
    EXPECT_GE(entry.Record, 16) << relative;
    EXPECT_NE(relative.rfind('$', 0), 0u) << relative;
  }

  ASSERT_TRUE(fSearch->Run(Options(Everything(), {rootPath}, FilesAndFolders()),
                           {root->GetHierarchicalRoot()}));
  TPaths expected;
  for (const auto& [relative, entry] : listing)
    expected.insert(rootPath + relative);
  const TPaths actual = fSearch->ResultPaths();
  EXPECT_EQ(Compare(expected, actual), "");
  EXPECT_EQ(actual.count(rootPath), 0u);
  EXPECT_EQ(actual.count(rootPath + "."), 0u);
  EXPECT_TRUE(fSearch->GetErrorList()->ToArray().empty());
  roots->Dispose();
}

} // namespace
} // namespace norvane
