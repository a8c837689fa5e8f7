// The sort rule of lists and trees: a table of names and sizes in the exact
// order the rules give, the name fallback and its sign, the tree rules, path
// identity per root (native paths keep their case), filtered values, shares
// of the parent and their texts, and sorting from several threads at once.
#include "model/HierarchicalComparer.h"

#include "foundation/StringUtils.h"
#include "model/HierarchicalObject.h"
#include "foundation/NaturalOrder.h"
#include "model/metadata/AssocSizeArray.h"
#include "model/metadata/ColumnInfoProvider.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeFormats.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"
#include "settings/FileTypeGroups.h"
#include "settings/ModelCollections.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

TShellColumnId ComparedColumn(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

// The directory bit of the attribute word. Items carrying it are treated as folders by the sort
// rules; MakeItem leaves it out for files.
constexpr int64_t cFolderAttribute = 0x10;

/// A root that answers only what items and the comparer ask of it; its paths
/// may ignore case (as those of an NTFS index root do) or keep the native rule.
class TPathRoot : public IHierarchicalRoot {
public:
  explicit TPathRoot(bool pIgnoreCase) : fIgnoreCase(pIgnoreCase) {}
  // With the flag set, paths are compared by the shared case-folding comparer; otherwise the
  // default of the interface applies, which is the native rule.
  std::shared_ptr<IStringEqualityComparer> GetPathComparer() override {
    return fIgnoreCase ? TConcurrentIStringComparer::Instance()
                       : IHierarchicalRoot::GetPathComparer();
  }

  // The path delimiter is the one column with a text, because joining and splitting paths needs
  // it.
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    return pColumn == ComparedColumn(TViewType::vt_PathDelimiter) ? "/" : "";
  }
  int64_t GetPlainValue(const TShellColumnId&) override { return cNoValue; }
  std::shared_ptr<IHierarchicalEnumerator>
  CreateEnumeratorForPath(THierarchicalEnumeratorFlags,
                          const std::shared_ptr<IHierarchicalBase>&) override {
    return nullptr;
  }
  // Clears the caller's pointer, so an element from an earlier search is not mistaken for a match.
  void FindElement(std::shared_ptr<IHierarchicalElement>& pElement, const std::string&, bool,
                   THierarchicalObjectTypes,
                   const std::shared_ptr<IHierarchicalElement>&) override {
    pElement = nullptr;
  }
  std::string GetPath() override { return "/"; }
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }
  // The state is constant: SetRootState ignores its argument and ExcludeRootStates returns these
  // same bits, so no test can alter it through a shared root.
  TRootStates GetRootState() override { return TRootStates::FromBits(0x201); }
  void SetRootState(TRootStates) override {}
  std::string GetRootClassName() override { return "TPathRoot"; }
  void Initialize() override {}
  std::string ToString() override { return "/"; }
  void Dispose() override {}
  bool IncludeRootStates(TRootStates) override { return false; }
  TRootStates ExcludeRootStates(TRootStates) override { return TRootStates::FromBits(0x201); }

private:
  bool fIgnoreCase;
};

// Builds a file or folder without touching the disk. Size and allocated size get the same number,
// so a sort by either, or a percentage based on either, gives the same order. Without a root the
// item has no path comparer of its own to offer.
std::shared_ptr<THierarchicalObject> MakeItem(const std::string& pFullPath, bool pFolder,
                                              int64_t pSize,
                                              std::shared_ptr<IHierarchicalRoot> pRoot = nullptr) {
  auto item = THierarchicalObject::Create(std::move(pRoot));
  item->SetFullPath(pFullPath);
  if (pFolder)
    item->SetValue(ComparedColumn(TViewType::vt_Attributes), TVariant::FromInt(cFolderAttribute));
  item->SetSize(pSize);
  item->SetAllocated(pSize);
  return item;
}

TComparerSettings SortBy(TViewType pViewType) {
  TComparerSettings settings;
  settings.SortBy = ComparedColumn(pViewType);
  return settings;
}

// Takes the items by value, so the caller's order stays as it was. std::sort needs a strict weak
// ordering: Compare must be antisymmetric and transitive, or the behaviour is undefined. Paths are
// returned because names alone would not tell /d/file2.txt from /e/file2.txt.
std::vector<std::string> SortedPaths(std::vector<std::shared_ptr<THierarchicalObject>> pItems,
                                     const THierarchicalComparer& pComparer) {
  std::sort(pItems.begin(), pItems.end(),
            [&](const auto& a, const auto& b) { return pComparer.Compare(*a, *b) < 0; });
  std::vector<std::string> paths;
  for (const auto& item : pItems)
    paths.push_back(item->GetFullPath());
  return paths;
}

/// The table of names and sizes: folders and files, numbers in names, equal
/// sizes, names equal but for case, one name in two folders, an item without
/// size.
std::vector<std::shared_ptr<THierarchicalObject>> Table() {
  return {
      MakeItem("/d/file10.txt", false, 300),   MakeItem("/d/file2.txt", false, 300),
      MakeItem("/d/File1.txt", false, 50),     MakeItem("/d/b", true, 10),
      MakeItem("/d/a10", true, 4000),          MakeItem("/d/a9", true, 4000),
      MakeItem("/e/file2.txt", false, 300),    MakeItem("/d/file1.txt", false, 70),
      MakeItem("/d/file02.txt", false, 1000),  MakeItem("/d/zero", false, 0),
      MakeItem("/d/unknown", false, cNoValue),
  };
}

TEST(HierarchicalComparerTest, TableSortedByName) {
  THierarchicalComparer comparer(SortBy(TViewType::vt_Name));
  // Size has no influence here, so the item without a value sorts by its name, between file10.txt
  // and zero.
  EXPECT_EQ(SortedPaths(Table(), comparer),
            (std::vector<std::string>{
                "/d/a9", "/d/a10", "/d/b",                       // folders first, 9 before 10
                "/d/File1.txt", "/d/file1.txt",                  // equal but for case: by bytes
                "/d/file02.txt", "/d/file2.txt", "/e/file2.txt", // 02 = 2, then bytes, then path
                "/d/file10.txt", "/d/unknown", "/d/zero"}));
}

TEST(HierarchicalComparerTest, TableSortedBySizeLargestFirst) {
  THierarchicalComparer comparer(SortBy(TViewType::vt_Size));
  // Folders get no precedence in a size sort: b with 10 bytes stands after File1.txt with 50 and
  // before zero with 0. The sizes run 4000, 4000, 1000, 300, 300, 300, 70, 50, 10, 0, no value.
  EXPECT_EQ(SortedPaths(Table(), comparer),
            (std::vector<std::string>{
                "/d/a9", "/d/a10", // equal sizes: ascending names (digits by value)
                "/d/file02.txt",   // the largest file
                "/d/file2.txt", "/e/file2.txt", "/d/file10.txt", // equal: names, then paths
                "/d/file1.txt", "/d/File1.txt", "/d/b", "/d/zero",
                "/d/unknown"})); // the no-value mark is below every value
}

TEST(HierarchicalComparerTest, SortIsDeterministicWhateverTheInputOrder) {
  THierarchicalComparer comparer(SortBy(TViewType::vt_Size));
  auto items = Table();
  const std::vector<std::string> first = SortedPaths(items, comparer);
  // The fixed seed makes the shuffles repeatable. std::sort is not stable, so any pair the
  // comparer left equal, such as two of the 300-byte files, could change places between rounds;
  // the name and path fallbacks have to separate them.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(items.begin(), items.end(), random);
    EXPECT_EQ(SortedPaths(items, comparer), first);
  }
}

TEST(HierarchicalComparerTest, NameFallbackIsReversedAndTheListSortUndoesIt) {
  THierarchicalComparer comparer(SortBy(TViewType::vt_Size));
  // Both items have 100 bytes, so the names alone decide the results below.
  auto a = MakeItem("/d/a", false, 100);
  auto b = MakeItem("/d/b", false, 100);
  // The column comparison ends equal values in reverse name order ...
  EXPECT_EQ(comparer.Compare(*a, *b, ComparedColumn(TViewType::vt_Size), true), 1);
  // The last argument switches the name fallback on. Without it equal values stay equal, which
  // lets a caller tell a real tie from an order by name.
  EXPECT_EQ(comparer.Compare(*a, *b, ComparedColumn(TViewType::vt_Size), false), 0);
  // ... and the list's sort by size (negated, largest first) in ascending order.
  EXPECT_EQ(comparer.Compare(*a, *b), -1);
  // With the arguments swapped the sign must flip. The column form gives 1 for a against b, and
  // the negation that puts large sizes first turns it into -1.
  EXPECT_EQ(comparer.Compare(*b, *a), 1);
  // Through Construct: the column comparison with the fallback.
  EXPECT_EQ(comparer.Construct(ComparedColumn(TViewType::vt_Size)).Compare(*a, *b), 1);
}

TEST(HierarchicalComparerTest, ColumnRules) {
  THierarchicalComparer comparer;
  auto older = MakeItem("/d/x", false, 1);
  auto newer = MakeItem("/d/y", false, 1);
  // The two times are 10 to the power of 15 apart, far beyond 32 bits, so the sign must come from
  // comparing 64-bit values and not from a narrowed difference.
  older->SetValue(ComparedColumn(TViewType::vt_LastChange), TVariant::FromInt(132000000000000000));
  newer->SetValue(ComparedColumn(TViewType::vt_LastChange), TVariant::FromInt(133000000000000000));
  // The column form ascends: the smaller time comes first. Largest-first order belongs to the
  // two-argument Compare.
  EXPECT_EQ(comparer.Compare(*older, *newer, ComparedColumn(TViewType::vt_LastChange), false), -1);

  auto empty = MakeItem("/d/e", false, cNoValue);
  auto zero = MakeItem("/d/z", false, 0);
  auto positive = MakeItem("/d/p", false, 5);
  // No value is distinct from zero and ranks below it, which is why such items end up last in a
  // list sorted largest first.
  EXPECT_EQ(comparer.Compare(*empty, *zero, ComparedColumn(TViewType::vt_Size), false), -1);
  EXPECT_EQ(comparer.Compare(*empty, *positive, ComparedColumn(TViewType::vt_Size), false), -1);

  // A folder named b before a file named a, also through the list's sort.
  auto folderB = MakeItem("/d/b", true, 0);
  // By name alone a would precede b. The folder rule outranks the name and, unlike the fallback
  // for equal sizes, is not reversed in the column form.
  auto fileA = MakeItem("/d/a", false, 0);
  EXPECT_EQ(comparer.Compare(*folderB, *fileA, ComparedColumn(TViewType::vt_Name), true), -1);
  EXPECT_EQ(comparer.Compare(*fileA, *folderB, ComparedColumn(TViewType::vt_Name), true), 1);
}

TEST(HierarchicalComparerTest, PercentOrdersByItsColumnAndNeverCallsItself) {
  TComparerSettings settings = SortBy(TViewType::vt_Percent);
  settings.DefaultViewTypeForPercent = ComparedColumn(TViewType::vt_Percent); // would call itself
  THierarchicalComparer comparer(settings);
  // The constructor replaces the percent column with the allocated size. Ordering by percent looks
  // up the column named here, so leaving percent in place would recurse without end.
  EXPECT_EQ(comparer.GetSettings().DefaultViewTypeForPercent, ComparedColumn(TViewType::vt_Allocated));
  auto small = MakeItem("/d/s", false, 10);
  auto large = MakeItem("/d/l", false, 20);
  EXPECT_EQ(comparer.Compare(*small, *large, ComparedColumn(TViewType::vt_Percent), false), -1);
  EXPECT_EQ(comparer.Compare(*small, *large), 1); // largest first
  // An item without a parent is measured against itself, hence the full share.
  EXPECT_EQ(comparer.GetPercentOfParent(*small), RatioScale);
}

// ---------------------------------------------------------------------------
// Path identity

TEST(HierarchicalComparerTest, EqualsFollowsThePathRuleOfTheRoots) {
  auto native = std::make_shared<TPathRoot>(false);
  auto ntfs = std::make_shared<TPathRoot>(true);
  struct TCase {
    std::shared_ptr<IHierarchicalRoot> Root1;
    std::shared_ptr<IHierarchicalRoot> Root2;
    const char* Path1;
    const char* Path2;
    bool Equal;
  };
  // Case is ignored when both roots allow it; a single native root is enough to keep it. Folding
  // reaches beyond ASCII, as the pair C3 A4 and C3 84 shows. Without roots the form of the text
  // decides: a drive-letter path ignores case and a slash path does not. The a01 and a1 pair keeps
  // identity apart from sorting, where 01 and 1 count as the same number.
  const TCase cases[] = {
      {native, native, "/d/a.txt", "/d/A.txt", false}, // two files on a POSIX file system
      {nullptr, nullptr, "/d/a.txt", "/d/A.txt", false},
      {native, native, "/d/a.txt", "/d/a.txt", true},
      {ntfs, ntfs, "/mnt/win/a.txt", "/mnt/win/A.TXT", true},
      {ntfs, ntfs, "/mnt/win/\xC3\xA4.txt", "/mnt/win/\xC3\x84.txt", true},
      {ntfs, native, "/d/a.txt", "/d/A.txt", false}, // both must ignore case
      {native, native, "/d/a01", "/d/a1", false},    // natural order is no identity
      {native, native, "/d/sub/", "/d/sub", true},   // a trailing delimiter does not count
      {nullptr, nullptr, "C:\\Data\\a.txt", "c:\\data\\A.TXT", true}, // Windows-form text
  };
  for (const TCase& c : cases) {
    std::shared_ptr<IHierarchicalBase> item1 = MakeItem(c.Path1, false, 1, c.Root1);
    std::shared_ptr<IHierarchicalBase> item2 = MakeItem(c.Path2, false, 1, c.Root2);
    EXPECT_EQ(THierarchicalComparer::Equals(item1, item2), c.Equal) << c.Path1 << " / " << c.Path2;
    // Equality must be symmetric. This matters most for the mixed pair, where asking only the
    // first root would give a different answer each way round.
    EXPECT_EQ(THierarchicalComparer::Equals(item2, item1), c.Equal) << c.Path2 << " / " << c.Path1;
  }
  std::shared_ptr<IHierarchicalBase> item = MakeItem("/d/a", false, 1);
  EXPECT_TRUE(THierarchicalComparer::Equals(item, item));
  // One null side means different and two null sides mean equal, so callers need no null check of
  // their own.
  EXPECT_FALSE(THierarchicalComparer::Equals(item, nullptr));
  EXPECT_FALSE(THierarchicalComparer::Equals(nullptr, item));
  EXPECT_TRUE(THierarchicalComparer::Equals(nullptr, nullptr));
}

// ---------------------------------------------------------------------------
// Tree rules

/// A tree element of a chosen kind and state.
class TTestElement : public THierarchicalElementDummy {
public:
  // Sets the folder attribute along with the folder type, so rules that read the attribute and
  // rules that read the type agree on what the element is.
  TTestElement(const std::string& pFullPath, THierarchicalObjectType pType, bool pIsRoot)
      : THierarchicalElementDummy(pFullPath, "", nullptr), fType(pType), fIsRoot(pIsRoot) {
    if (pType == THierarchicalObjectType::htFolder)
      SetValue(ComparedColumn(TViewType::vt_Attributes), TVariant::FromInt(cFolderAttribute));
  }
  THierarchicalObjectType GetObjectType() override { return fType; }
  // The root flag is the sole state offered; it lets a case make an element a tree root without
  // building a tree.
  TFolderStates GetFolderState() override {
    return fIsRoot ? TFolderStates{TFolderState::fsIsRoot} : TFolderStates{};
  }

private:
  THierarchicalObjectType fType;
  bool fIsRoot;
};

std::shared_ptr<TTestElement> Element(const std::string& pPath, THierarchicalObjectType pType,
                                      bool pIsRoot = false) {
  return MakeConstructed<TTestElement>(pPath, pType, pIsRoot);
}

TEST(HierarchicalComparerTest, TreeRulesAreAntisymmetric) {
  THierarchicalComparer comparer;
  const TShellColumnId name = ComparedColumn(TViewType::vt_Name);
  using HT = THierarchicalObjectType;
  // Expected is the result for A against B. The loop also asks for B against A and wants the
  // opposite sign, since a one-sided rule would break sorting.
  struct TCase {
    std::shared_ptr<TTestElement> A;
    std::shared_ptr<TTestElement> B;
    int Expected;
  };
  // The first pair shows a folder named z before a file collection named a, so kind outranks name.
  // In the two server cases one flagged root is enough for the local-first rule. The last pair
  // orders x9 before x10 by number, where plain text order would do the reverse.
  const TCase cases[] = {
      {Element("/d/z", HT::htFolder), Element("/d/a", HT::htFileCollection), -1},
      {Element("/d/a", HT::htFile), Element("/d/z", HT::htFolder), 1},
      // Neither is a folder: the names decide, whichever comes first.
      {Element("/d/a", HT::htFile), Element("/d/b", HT::htFileCollection), -1},
      {Element("/d/b", HT::htFile), Element("/d/a", HT::htFileCollection), 1},
      // Roots: the local one before the network one, asked either way round.
      {Element("\\\\server\\share", HT::htFolder, true), Element("/mnt/z", HT::htFolder, true), 1},
      {Element("\\\\server\\share", HT::htFolder, false), Element("/mnt/z", HT::htFolder, true), 1},
      {Element("/d/x10", HT::htFolder), Element("/d/x9", HT::htFolder), 1},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(comparer.Compare(*c.A, *c.B, name), c.Expected)
        << c.A->GetFullPath() << " / " << c.B->GetFullPath();
    EXPECT_EQ(comparer.Compare(*c.B, *c.A, name), -c.Expected)
        << c.B->GetFullPath() << " / " << c.A->GetFullPath();
  }
}

// ---------------------------------------------------------------------------
// Filtered values

/// A folder that offers size arrays (none unless set).
class TFolderWithArrays : public THierarchicalObject, public IAssocSizeArrayProvider {
public:
  // The own size of 1000 matches none of the totals in FillArrays, so a filtered result that fell
  // back to it would be noticed.
  TFolderWithArrays() : THierarchicalObject(nullptr) {
    SetValue(ComparedColumn(TViewType::vt_Attributes), TVariant::FromInt(cFolderAttribute));
    SetSize(1000);
  }
  std::shared_ptr<ICustomAssocSizeArray> Extensions;
  std::shared_ptr<ICustomAssocSizeArray> Owners;
  std::shared_ptr<ICustomAssocSizeArray> GetExtensionArray() override { return Extensions; }
  std::shared_ptr<ICustomAssocSizeArray> GetOwnerArray() override { return Owners; }
};

/// Totals of a folder: .txt 150 bytes in two files, .doc 40, .jpg 500;
/// alice 70, bob 120.
void FillArrays(TFolderWithArrays& pFolder, int64_t pScale = 1) {
  // The scale multiplies the sizes but not the number of files: with 2, alice has 140 bytes and
  // .txt has 300, still in two files.
  auto extensions = std::make_shared<TExtensionSizeArray>();
  extensions->AddItem(".txt", MakeItem("/d/a.txt", false, 100 * pScale));
  // The key differs from the one above in case alone. The extension array must fold both into one
  // entry, giving 100 + 50 = 150 bytes and a count of 2.
  extensions->AddItem(".TXT", MakeItem("/d/b.TXT", false, 50 * pScale));
  extensions->AddItem(".doc", MakeItem("/d/c.doc", false, 40 * pScale));
  extensions->AddItem(".jpg", MakeItem("/d/d.jpg", false, 500 * pScale));
  auto owners = std::make_shared<TCustomAssocSizeArray>();
  owners->AddItem("alice", MakeItem("/d/a.txt", false, 70 * pScale));
  owners->AddItem("bob", MakeItem("/d/b.txt", false, 120 * pScale));
  pFolder.Extensions = extensions;
  pFolder.Owners = owners;
}

/// Settings with the filter keys ".txt", "alice", "Documents" and "Gone"
/// known to the mapper and a "Documents" group of *.txt and *.doc.
struct TFilterSettings {
  // Mapper and groups are created by their initializers before the constructor body runs, which
  // fills both.
  std::shared_ptr<TColumnsMapper> Mapper = std::make_shared<TColumnsMapper>();
  std::shared_ptr<TFileTypeGroups> Groups = std::make_shared<TFileTypeGroups>();
  TShellColumnId Extension;
  TShellColumnId Owner;
  TShellColumnId Group;
  TShellColumnId MissingGroup;

  TFilterSettings() {
    Groups->AddGroup("Documents", "*.txt;*.doc", "", "");
    Groups->AddGroup("Pictures", "*.jpg", "", "");
    Extension = {ExtensionFormatId, static_cast<uint32_t>(Mapper->GetIndex(".txt"))};
    Owner = {UserFormatId, static_cast<uint32_t>(Mapper->GetIndex("alice"))};
    // The index is taken for "documents" while the group was added as "Documents"; the filter must
    // still find the group, so the lookup ignores case.
    Group = {ExtensionGroupFormatId, static_cast<uint32_t>(Mapper->GetIndex("documents"))};
    // This name has an index but no group. That is a different case from an index the mapper does
    // not know: the first gives no value, the second raises.
    MissingGroup = {ExtensionGroupFormatId, static_cast<uint32_t>(Mapper->GetIndex("Gone"))};
  }
  // Hands out shared pointers, so comparers built from different results of this method use the
  // same mapper and groups. Without an argument the filter is empty and values pass unfiltered in
  // sorts.
  TComparerSettings Settings(TShellColumnId pFilter = {}) const {
    TComparerSettings settings;
    settings.SortBy = ComparedColumn(TViewType::vt_Size);
    settings.DefaultViewTypeForPercent = ComparedColumn(TViewType::vt_Size);
    settings.FilteredViewType = pFilter;
    settings.CustomColumnsMapper = Mapper;
    settings.FileTypes = Groups;
    return settings;
  }
};

TEST(HierarchicalComparerTest, FilteredValuesFromSizeArrays) {
  const TFilterSettings filters;
  THierarchicalComparer comparer(filters.Settings());
  auto folder = MakeConstructed<TFolderWithArrays>();
  FillArrays(*folder);
  const TShellColumnId size = ComparedColumn(TViewType::vt_Size);
  EXPECT_EQ(comparer.GetFilteredValue(*folder, size, filters.Extension),
            150); // case of keys folded
  // For the files column the same entry supplies its count instead of its bytes.
  EXPECT_EQ(comparer.GetFilteredValue(*folder, ComparedColumn(TViewType::vt_Files), filters.Extension), 2);
  EXPECT_EQ(comparer.GetFilteredValue(*folder, size, filters.Owner), 70);
  // A group adds up the entries its patterns cover: 150 + 40 = 190. The 500 bytes of .jpg belong
  // to "Pictures" and stay out.
  EXPECT_EQ(comparer.GetFilteredValue(*folder, size, filters.Group), 190); // .txt + .doc
  EXPECT_EQ(comparer.GetFilteredValue(*folder, size, filters.MissingGroup), cNoValue);
  const TShellColumnId unknownKey{ExtensionFormatId, 999};
  // The mapper has no name for 999, so there is no key to look up, and the error of the mapper
  // reaches the caller.
  EXPECT_THROW(comparer.GetFilteredValue(*folder, size, unknownKey), EArgumentOutOfRangeException);

  // The list sort by size under the owner filter: the folder with more of
  // alice's bytes first, whatever the folders' own sizes.
  THierarchicalComparer byOwner(filters.Settings(filters.Owner));
  auto more = MakeConstructed<TFolderWithArrays>();
  FillArrays(*more, 2);
  // With 1 byte against 1000, the folders' own sizes would give the opposite order. Under the
  // filter 140 bytes of alice stand against 70, so this folder leads.
  more->SetSize(1);
  EXPECT_EQ(byOwner.Compare(*more, *folder), -1);
  EXPECT_EQ(byOwner.Compare(*folder, *more), 1);
}

/// An element with size arrays on a root compared with an older scan.
class TArrayElement : public THierarchicalElementDummy, public IAssocSizeArrayProvider {
public:
  TArrayElement(const std::string& pPath, std::shared_ptr<IHierarchicalRoot> pRoot)
      : THierarchicalElementDummy(pPath, "", std::move(pRoot)) {
    SetValue(ComparedColumn(TViewType::vt_Attributes), TVariant::FromInt(cFolderAttribute));
  }
  std::shared_ptr<ICustomAssocSizeArray> Extensions;
  std::shared_ptr<ICustomAssocSizeArray> GetExtensionArray() override { return Extensions; }
  std::shared_ptr<ICustomAssocSizeArray> GetOwnerArray() override { return nullptr; }
};

// Returns the stored older element whatever element is asked for. It starts as null, which stands
// for a folder the older scan did not have.
class TComparedRoot : public TPathRoot, public IComparisonSource {
public:
  TComparedRoot() : TPathRoot(false) {}
  std::shared_ptr<IHierarchicalElement> Older;
  std::shared_ptr<IHierarchicalElement> GetMatchingElement(IHierarchicalElement&) override {
    return Older;
  }
};

// For 0 the array is returned without a .txt entry. That is not the same as a null array: here the
// scan has totals and they contain no text files.
std::shared_ptr<ICustomAssocSizeArray> TextArray(int64_t pTextBytes) {
  auto array = std::make_shared<TExtensionSizeArray>();
  if (pTextBytes != 0)
    array->AddItem(".txt", MakeItem("/d/a.txt", false, pTextBytes));
  return array;
}

TEST(HierarchicalComparerTest, FilteredGrowthAgainstTheOlderScan) {
  const TFilterSettings filters;
  THierarchicalComparer comparer(filters.Settings());
  auto root = std::make_shared<TComparedRoot>();
  auto now = MakeConstructed<TArrayElement>("/d", root);
  now->Extensions = TextArray(150);
  const TShellColumnId change = ComparedColumn(TViewType::vt_SizeChange);
  const TShellColumnId percent = ComparedColumn(TViewType::vt_SizeChangePercent);

  // The steps build the older side up one at a time: no element, an element without arrays, then
  // totals. The first two give no value, as there is nothing to subtract from.
  EXPECT_EQ(comparer.GetFilteredValue(*now, change, filters.Extension), cNoValue); // no older one
  auto older = MakeConstructed<TArrayElement>("/d", nullptr);
  root->Older = older;
  EXPECT_EQ(comparer.GetFilteredValue(*now, change, filters.Extension), cNoValue); // no arrays
  older->Extensions = TextArray(100);
  // The change is the difference of the two filtered totals: 150 now less 100 before gives 50.
  EXPECT_EQ(comparer.GetFilteredValue(*now, change, filters.Extension), 50);
  // The growth is worked out from the current total and the change, not from the current and the
  // older total.
  EXPECT_EQ(comparer.GetFilteredValue(*now, percent, filters.Extension),
            CalcGrowthPercent(150, 50));
  older->Extensions = TextArray(0); // nothing before: infinite growth
  EXPECT_EQ(comparer.GetFilteredValue(*now, percent, filters.Extension), cInfiniteGrowth);
  // A side without value has no change rather than an overflowed one.
  EXPECT_EQ(comparer.GetFilteredValue(*now, change, filters.MissingGroup), cNoValue);
  root->Older = nullptr; // the root held the older element; break the cycle-free chain
}

TEST(HierarchicalComparerTest, FilteredValues) {
  THierarchicalComparer comparer;
  const TShellColumnId size = ComparedColumn(TViewType::vt_Size);
  const TShellColumnId extensionFilter{ExtensionFormatId, 1};
  const TShellColumnId ownerFilter{UserFormatId, 2};
  // A file has no totals to pick from. It passes with its own size, and its extension is not
  // checked against the filter.
  auto file = MakeItem("/d/a.txt", false, 123);
  auto folder = MakeItem("/d/sub", true, 456);
  auto withArrays = MakeConstructed<TFolderWithArrays>();

  EXPECT_EQ(comparer.GetFilteredValue(*folder, size, TShellColumnId{}), 456); // no filter
  EXPECT_EQ(comparer.GetFilteredValue(*file, size, extensionFilter), 123);    // a file
  // Answering with the unfiltered 456 would overstate the share of the extension, so a folder
  // without totals reports that it has none.
  EXPECT_EQ(comparer.GetFilteredValue(*folder, size, extensionFilter), cNoValue);
  // Here the folder offers the size array interface but both arrays are null; that counts the same
  // as not offering it.
  EXPECT_EQ(comparer.GetFilteredValue(*withArrays, size, extensionFilter), cNoValue);
  EXPECT_EQ(comparer.GetFilteredValue(*withArrays, size, ownerFilter), cNoValue);
  // A column that is no size total passes unfiltered.
  EXPECT_EQ(comparer.GetFilteredValue(*folder, ComparedColumn(TViewType::vt_CompressionRate), extensionFilter),
            folder->GetPlainValue(ComparedColumn(TViewType::vt_CompressionRate)));

  // File ages are a column family without size arrays. The kind of filter is checked once a folder
  // offers arrays, even if they are null.
  const TShellColumnId agesFilter{FileAgesFormatId, 30};
  try {
    comparer.GetFilteredValue(*withArrays, size, agesFilter);
    FAIL() << "an unknown filter kind was accepted";
  } catch (const EInvalidArgumentValue& e) {
    // Searches within the message instead of comparing it whole, because the exception text also
    // names the argument, which is checked next.
    EXPECT_NE(std::string(e.what()).find(
                  "Unknown filter type. Supported are Extensions, Groups, and Users only!"),
              std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("pFilterViewType"), std::string::npos) << e.what();
  }
  // Without size arrays there is nothing to filter, so no error either.
  EXPECT_EQ(comparer.GetFilteredValue(*folder, size, agesFilter), cNoValue);
}

TEST(HierarchicalComparerTest, SizeSortUnderAFilterPutsFoldersWithoutArraysLast) {
  TComparerSettings settings = SortBy(TViewType::vt_Size);
  settings.FilteredViewType = {ExtensionFormatId, 1};
  THierarchicalComparer comparer(settings);
  auto file = MakeItem("/d/a.txt", false, 10);
  // Its own 100000 bytes would put the folder first. The file keeps its 10 bytes under the filter,
  // and any real value beats none.
  auto folder = MakeItem("/d/sub", true, 100000);
  EXPECT_EQ(comparer.Compare(*file, *folder), -1); // the folder's filtered size is unknown
}

/// An item that knows its parent.
class TChild : public THierarchicalObject, public IParentLink {
public:
  // The child holds its parent strongly while the parent knows nothing of the child, so no
  // reference cycle arises. The folder attribute is set for file collections too; the type
  // argument is what tells the two apart.
  TChild(int64_t pAllocated, std::shared_ptr<IHierarchicalObject> pParent,
         THierarchicalObjectType pType = THierarchicalObjectType::htFolder)
      : THierarchicalObject(nullptr), fParent(std::move(pParent)), fType(pType) {
    SetValue(ComparedColumn(TViewType::vt_Attributes), TVariant::FromInt(cFolderAttribute));
    // Only the allocated size is set, as the default settings take their percentages from that
    // column.
    SetAllocated(pAllocated);
  }
  std::shared_ptr<IHierarchicalObject> GetParentObject() override { return fParent; }
  THierarchicalObjectType GetObjectType() override { return fType; }

private:
  std::shared_ptr<IHierarchicalObject> fParent;
  THierarchicalObjectType fType;
};

TEST(HierarchicalComparerTest, PercentOfParent) {
  THierarchicalComparer comparer; // shares of the allocated size
  auto top = MakeConstructed<TChild>(1000, nullptr);
  auto child = MakeConstructed<TChild>(250, top);
  auto collection = MakeConstructed<TChild>(500, top, THierarchicalObjectType::htFileCollection);
  auto inCollection = MakeConstructed<TChild>(100, collection);
  auto lonely = MakeConstructed<TChild>(0, nullptr);
  // 250 of 1000 is a quarter, written as 250000 parts of a million.
  EXPECT_EQ(comparer.GetPercentOfParent(*child), 250000);
  // A file collection is skipped as a base: 100 is measured against the 1000 of top and gives
  // 100000. Against the 500 of the collection it would be 200000.
  EXPECT_EQ(comparer.GetPercentOfParent(*inCollection), 100000); // against the collection's parent
  EXPECT_EQ(comparer.GetPercentOfParent(*top), RatioScale);      // against itself
  // This item is its own base and that base is 0, so the share is defined as 0 and no division by
  // zero takes place.
  EXPECT_EQ(comparer.GetPercentOfParent(*lonely), 0);
}

TEST(HierarchicalComparerTest, FilteredTexts) {
  TFormatSettings format;
  format.ThousandSeparator = ",";
  format.DecimalSeparator = ".";
  // The separators are process-wide settings. They are fixed here so that the expected texts do
  // not depend on the locale of the machine.
  SetFormatSettings(format);
  THierarchicalComparer comparer;
  auto folder = MakeItem("/d/sub", true, 1536);
  folder->SetFiles(1234567);
  const TShellColumnId none{};
  EXPECT_EQ(comparer.GetFilteredFormattedString(*folder, ComparedColumn(TViewType::vt_Files), none,
                                                TSizeFormat::Default()),
            "1,234,567");
  // The byte format writes the bare number: no unit and, unlike the file count above, no thousands
  // separator.
  EXPECT_EQ(comparer.GetFilteredFormattedString(*folder, ComparedColumn(TViewType::vt_Size), none,
                                                TSizeFormat::Bytes()),
            "1536");
  // Under a filter the folder has no value: an empty text, not a number.
  const TShellColumnId filter{ExtensionFormatId, 1};
  EXPECT_EQ(comparer.GetFilteredFormattedString(*folder, ComparedColumn(TViewType::vt_Size), filter,
                                                TSizeFormat::Bytes()),
            "");
  // The file count is filtered like the sizes, so it is blank as well and does not fall back to
  // 1,234,567.
  EXPECT_EQ(comparer.GetFilteredFormattedString(*folder, ComparedColumn(TViewType::vt_Files), filter,
                                                TSizeFormat::Default()),
            "");
  // A column that is no size passes to the item's own text.
  EXPECT_EQ(comparer.GetFilteredFormattedString(*folder, ComparedColumn(TViewType::vt_Name), filter,
                                                TSizeFormat::Default()),
            folder->GetFormattedString(ComparedColumn(TViewType::vt_Name)));
  // Puts the process-wide separators back, since later tests in the same run would otherwise
  // inherit them. The checks above use EXPECT, which lets the test go on to this line after a
  // failed one.
  ResetFormatSettings();
}

// ---------------------------------------------------------------------------
// Threads

TEST(HierarchicalComparerTest, OneComparerSortsOnSeveralThreadsAtOnce) {
  // One const comparer serves all threads without a lock, so Compare must not change
  // unsynchronised state, such as a cache, inside it.
  const THierarchicalComparer comparer(SortBy(TViewType::vt_Size));
  std::vector<std::shared_ptr<THierarchicalObject>> items;
  // Gives many ties: 200 items share 13 sizes, from 0 to 12, so the name fallback is in constant
  // use. Item 7, for example, gets 55433 % 13 = 1. Every fifth item is a folder, and the items are
  // spread over 37 directories.
  for (int i = 0; i < 200; ++i)
    items.push_back(MakeItem("/d/item" + std::to_string(i % 37) + "/f" + std::to_string(i),
                             i % 5 == 0, (i * 7919) % 13));
  // Computed on one thread before the others start, as the reference they are measured against.
  const std::vector<std::string> expected = SortedPaths(items, comparer);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The locals are captured by reference and must outlive the threads, which the joins below
    // ensure. The counter t is copied, because the loop changes it while threads are starting.
    threads.emplace_back([&, t] {
      // Copies the pointers, not the items. Each thread shuffles its own vector, but all of them
      // read the same items at once, so reading values and names has to work concurrently too.
      auto mine = items;
      // The thread number is the seed, so the shuffles differ between threads and repeat from run
      // to run.
      std::mt19937 random(static_cast<unsigned>(t));
      for (int round = 0; round < 5; ++round) {
        std::shuffle(mine.begin(), mine.end(), random);
        // Mismatches are counted in an atomic and checked once on the main thread.
        if (SortedPaths(mine, comparer) != expected)
          ++mismatches;
      }
    });
  }
  // All threads must be joined before the count is read; destroying a std::thread that is still
  // joinable would end the process.
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace norvane
