// Wrapping enumerators: the nested one passes through (also to the wrapped
// object's other interfaces), a mask filter yields exactly the matching items
// of its one level and leaves sub-folders whole.
#include "platform/Exceptions.h"
#include "settings/PatternLists.h"
#include "shell/MimeTypes.h"
#include "sources/filesystem/NestedEnumerators.h"
#include "tests/sources/MemoryEnumerator.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using test::File;
using test::Folder;
using test::ITestMarker;
using test::Names;
using test::TMemoryEnumerator;

// Eight entries: names that differ in letter case, extension and non-ASCII letters, one without a
// dot, and near misses such as x.tx and a.txt.bak. The folder docs.txt matches a text mask by its
// own name.
test::TMemoryEntry Level() {
  return Folder("", {File("notes.TXT"), File("readme"), File("a.txt.bak"), File("b.txt"),
                     Folder("docs.txt", {File("inner.md"), File("inner.txt")}), File("c.md"),
                     File("Ärger.txt"), File("x.tx")});
}

// Builds a new tree for each call, so filters of different tests share no position.
std::shared_ptr<IHierarchicalEnumerator> Filter(const std::string& pMask) {
  return std::make_shared<TFileFilterEnumerator>(
      TMemoryEnumerator::Create("/r", Level()),
      TFileFilterEnumerator::CreatePatternsForMask(pMask));
}

TEST(FileFilterEnumeratorTest, MasksYieldExactlyTheMatchingItemsOfTheLevel) {
  struct TCase {
    std::string Mask;
    std::vector<std::string> Names;
  };
  // Matching ignores case, also outside ASCII: ä* finds Ärger.txt. The mask *. finds only names
  // without an extension, here readme. The empty parts in *.txt;; add nothing; if they matched
  // everything, the list would be longer than that of *.txt. Results keep the order of the level,
  // not that of the masks, so *.md;readme gives readme first.
  const std::vector<TCase> cases = {
      {"*.txt", {"notes.TXT", "b.txt", "docs.txt", "Ärger.txt"}},
      {"?.md", {"c.md"}},
      {"*.md;readme", {"readme", "c.md"}},
      {"*.txt*", {"notes.TXT", "a.txt.bak", "b.txt", "docs.txt", "Ärger.txt"}},
      {"ä*", {"Ärger.txt"}},
      {"*.", {"readme"}},
      {"*.zip", {}},
      {"*.txt;;", {"notes.TXT", "b.txt", "docs.txt", "Ärger.txt"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mask);
    auto filter = Filter(c.Mask);
    EXPECT_EQ(Names(*filter), c.Names);
    // A second pass after Reset yields the same.
    filter->Reset({THierarchicalEnumeratorFlag::heoDefault});
    EXPECT_EQ(Names(*filter), c.Names);
  }
}

TEST(FileFilterEnumeratorTest, ExcludePatternsDropItemsAnIncludeLetThrough) {
  auto patterns = std::make_shared<TPatternList>(false, TPatternType::ptyInclude, false);
  // The (-) prefix turns b* into an exclude pattern. b.txt passes *.txt and is then dropped by b*,
  // while the other three text names stay.
  patterns->AddStrings("*.txt;(-)b*", TPatternType::ptyInclude);
  TFileFilterEnumerator filter(TMemoryEnumerator::Create("/r", Level()), patterns);
  EXPECT_EQ(Names(filter), (std::vector<std::string>{"notes.TXT", "docs.txt", "Ärger.txt"}));
}

TEST(FileFilterEnumeratorTest, NoMatchReadsTheWholeLevelAndEnds) {
  auto memory = TMemoryEnumerator::Create("/r", Level());
  TFileFilterEnumerator filter(memory, TFileFilterEnumerator::CreatePatternsForMask("*.none"));
  EXPECT_FALSE(filter.Next());
  // The single Next of the filter calls the wrapped one nine times: eight children that do not
  // match, and one call that reports the end.
  EXPECT_EQ(memory->NextCalls(), Level().Children.size() + 1);
}

TEST(FileFilterEnumeratorTest, MatchingSubFolderYieldsAllItsChildren) {
  auto filter = Filter("*.txt");
  std::shared_ptr<IHierarchicalEnumerator> child;
  // The child is fetched while the filter stands on the folder, and it stays usable after the loop
  // has moved on, as it shares ownership of the tree.
  while (filter->Next())
    if (filter->GetObjectName() == "docs.txt")
      child = filter->GetChildHierarchicalEnumerator();
  ASSERT_NE(child, nullptr);
  // The child is not a filter itself, so inner.md is listed although it does not fit *.txt.
  EXPECT_EQ(std::dynamic_pointer_cast<TFileFilterEnumerator>(child), nullptr);
  EXPECT_EQ(Names(*child), (std::vector<std::string>{"inner.md", "inner.txt"}));
}

TEST(FileFilterEnumeratorTest, ItemValuesAndFullPathsAreThoseOfTheWrappedItems) {
  auto filter = Filter("b.txt");
  ASSERT_TRUE(filter->Next());
  EXPECT_EQ(filter->GetFullPath(), "/r/b.txt");
  EXPECT_EQ(filter->GetFormattedString(MetaDataColumn(TViewType::vt_Extension)), ".txt");
  EXPECT_FALSE(filter->IsFolder());
  EXPECT_FALSE(filter->Next());

  // Seen as a sequence of strings, the filter yields full paths, not names. The cast shares
  // ownership, so the filter outlives the temporary pointer it was made from.
  auto strings = std::dynamic_pointer_cast<IEnumerable<std::string>>(Filter("*.md"));
  ASSERT_NE(strings, nullptr);
  std::vector<std::string> paths;
  auto it = strings->GetEnumerator();
  while (it->MoveNext())
    paths.push_back(it->GetCurrent());
  EXPECT_EQ(paths, (std::vector<std::string>{"/r/c.md"}));
}

TEST(NestedEnumeratorTest, WrappedInterfacesStayReachableThroughWrappers) {
  // Three layers: a plain wrapper around a filter around the memory enumerator. A dynamic cast
  // sees only the outermost object, whereas SupportsInterface searches inwards and finds both the
  // marker at the core and the filter in the middle.
  auto twice = std::make_shared<TBaseNestedHierarchicalEnumerator>(Filter("*.txt"));
  EXPECT_EQ(std::dynamic_pointer_cast<ITestMarker>(twice), nullptr);
  auto marker = SupportsInterface<ITestMarker>(twice);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->Marker(), "memory");
  EXPECT_EQ(SupportsInterface<TFileFilterEnumerator>(twice) != nullptr, true);
}

TEST(NestedEnumeratorTest, ChildrenOfANestedEnumeratorAreWrappedAgain) {
  TBaseNestedHierarchicalEnumerator nested(TMemoryEnumerator::Create("/r", Level()));
  std::shared_ptr<IHierarchicalEnumerator> child;
  std::vector<std::string> names;
  while (nested.Next()) {
    names.push_back(nested.GetObjectName());
    // The level has one folder, so child ends up as the enumerator of docs.txt; for files the
    // wrapper has to pass the null through and not wrap it.
    if (nested.IsFolder())
      child = nested.GetChildHierarchicalEnumerator();
    else
      EXPECT_EQ(nested.GetChildHierarchicalEnumerator(), nullptr);
  }
  EXPECT_EQ(names.size(), Level().Children.size());
  // The wrapper type must carry over to the child, otherwise whatever a derived wrapper adds would
  // be lost below the first level.
  ASSERT_NE(std::dynamic_pointer_cast<TBaseNestedHierarchicalEnumerator>(child), nullptr);
  EXPECT_EQ(Names(*child), (std::vector<std::string>{"inner.md", "inner.txt"}));
}

TEST(NestedEnumeratorTest, NullArgumentsAreRejected) {
  // Both constructors check at once, so a missing source or pattern list shows where it is passed
  // and not at the first Next.
  EXPECT_THROW(TBaseNestedHierarchicalEnumerator(nullptr), EArgumentNilException);
  EXPECT_THROW(TFileFilterEnumerator(TMemoryEnumerator::Create("/r", Level()), nullptr),
               EArgumentNilException);
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

/// Icons by name: the folder icon is 1, any other icon 2, times 100 per
/// pixel of size (so that the size is seen to pass through).
class TFakeIcons : public IFileTypeIcons {
public:
  int GetIconIndex(std::string_view pIconName, std::string_view, int pSize) override {
    return pSize * 100 + (pIconName == "folder" ? 1 : 2);
  }
};

/// One folder and one text file, with icons.
class TVisualEnumerator : public TBaseVisualHierarchicalEnumerator {
public:
  TVisualEnumerator() : TBaseVisualHierarchicalEnumerator(THierarchicalEnumeratorOptions{}) {}
  std::string GetEnumeratedPath() override { return "/v"; }
  // The index starts at -1, so the first two calls reach items 0 and 1 and the third gives 2,
  // which ends the walk.
  bool Next() override { return ++fIndex < 2; }
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override {
    return nullptr;
  }
  std::string GetObjectName() override { return fIndex == 0 ? "folder" : "notes.txt"; }
  TAttributes GetAttributes() override { return fIndex == 0 ? 0x10 : 0x20; }

private:
  int fIndex = -1;
};

TEST(VisualEnumeratorTest, IconsComeFromTheInstalledProviderAndPassThroughWrappers) {
  // The icon provider is global. The destructor removes it however the test ends, also when an
  // ASSERT returns early.
  struct TRestore {
    ~TRestore() { SetFileTypeIcons(nullptr); }
  } restore;
  auto visual = std::make_shared<TVisualEnumerator>();
  TBaseNestedHierarchicalEnumerator nested(visual);
  int index = 0;
  ASSERT_TRUE(nested.Next());
  // The call succeeds without a provider, since the enumerator does support this kind of image;
  // only the index says that there is no icon.
  EXPECT_TRUE(nested.GetImage(TImageKind::ikNormal, 16, index));
  EXPECT_EQ(index, -1) << "no icons installed";

  SetFileTypeIcons(std::make_shared<TFakeIcons>());
  EXPECT_TRUE(nested.GetImage(TImageKind::ikSelected, 16, index));
  // Item 0 is the folder, so the fake answers 16 * 100 + 1 = 1601.
  EXPECT_EQ(index, 1601);
  EXPECT_FALSE(nested.GetImage(TImageKind::ikOverlay, 16, index));
  // A refused image kind also clears the index, which still held 1601 from the call before.
  EXPECT_EQ(index, -1);
  ASSERT_TRUE(nested.Next());
  // Asked on the wrapped object directly: the Next of the wrapper has moved it to notes.txt, so
  // the answer is 32 * 100 + 2 = 3202.
  EXPECT_TRUE(visual->GetImage(TImageKind::ikNormal, 32, index));
  EXPECT_EQ(index, 3202) << "the text file's type icon";

  // A wrapped enumerator without icons gives none.
  TBaseNestedHierarchicalEnumerator plain(TMemoryEnumerator::Create("/r", Level()));
  ASSERT_TRUE(plain.Next());
  EXPECT_FALSE(plain.GetImage(TImageKind::ikNormal, 16, index));
  // The index must fall back from 3202 to -1, so a caller that ignores the result does not draw an
  // old icon.
  EXPECT_EQ(index, -1);
}

} // namespace
} // namespace norvane
