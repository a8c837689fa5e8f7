// The view models: the cost column, bold by size, the tie-break of equal
// values in both directions, the file-change text, the sort keys (their byte
// order is the providers' comparison), arrival order before a sort column is
// set, group rows, and the titles of a search view (with and without a
// search, and made safe as file names).
#include "model/search/Lists.h"
#include "model/search/Search.h"
#include "presenters/SearchListPresenter.h"
#include "presenters/viewmodels/ResultListViewModels.h"
#include "presenters/viewmodels/ViewModelProviders.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/SettingsScope.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace norvane {
namespace {

using test::MakeItem;
using TItem = std::shared_ptr<IHierarchicalObject>;
using VT = TViewType;

TShellColumnId Own(VT pType) {
  return MetaDataColumn(pType);
}

/// A root with nothing but what the style rules ask.
class TPlainRoot : public IHierarchicalRoot {
public:
  // The path delimiter is the one text given; every other column is empty.
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    return pColumn == Own(VT::vt_PathDelimiter) ? "/" : "";
  }
  int64_t GetPlainValue(const TShellColumnId&) override { return cNoValue; }
  std::shared_ptr<IHierarchicalEnumerator>
  CreateEnumeratorForPath(THierarchicalEnumeratorFlags,
                          const std::shared_ptr<IHierarchicalBase>&) override {
    return nullptr;
  }
  // Clearing the out parameter is the answer "not found"; the caller's pointer does not keep an
  // old element.
  void FindElement(std::shared_ptr<IHierarchicalElement>& pElement, const std::string&, bool,
                   THierarchicalObjectTypes,
                   const std::shared_ptr<IHierarchicalElement>&) override {
    pElement = nullptr;
  }
  std::string GetPath() override { return "/"; }
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }
  // The same bits as ExcludeRootStates returns. SetRootState ignores its argument, so the state of
  // this root stays fixed.
  TRootStates GetRootState() override { return TRootStates::FromBits(0x201); }
  void SetRootState(TRootStates) override {}
  std::string GetRootClassName() override { return "TPlainRoot"; }
  void Initialize() override {}
  std::string ToString() override { return "/"; }
  void Dispose() override {}
  bool IncludeRootStates(TRootStates) override { return false; }
  TRootStates ExcludeRootStates(TRootStates) override { return TRootStates::FromBits(0x201); }
};

/// An item whose size changed by 1234 (a comparison with an older scan).
class TChangedItem : public THierarchicalObject {
public:
  using THierarchicalObject::THierarchicalObject;
  // Only the size change is made up; all other columns go to the base, so the item otherwise
  // behaves like an ordinary one.
  int64_t GetPlainValue(const TShellColumnId& pColumn) override {
    return pColumn == Own(VT::vt_SizeChange) ? 1234 : THierarchicalObject::GetPlainValue(pColumn);
  }
};

class ViewModelTest : public ::testing::Test {
protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, which is why Options() may
  // dereference the pointer without a check of its own.
  void SetUp() override { ASSERT_NE(fSettings.Options(), nullptr); }
  TVELLDiskSpaceGlobalOptions& Options() { return *fSettings.Options(); }
  test::TSettingsScope fSettings;
};

TEST_F(ViewModelTest, CostIsTheChosenMeasurePerGibTimesThePrice) {
  Options().SetCostViewType(Own(VT::vt_Size));
  Options().SetDefaultCostPerGB(0.5);
  Options().SetDefaultCostUnit("EUR");
  // The shift is done in 64 bits: 3 GiB are 3,221,225,472 bytes, more than a 32-bit int can hold.
  const TItem item = MakeItem("/d/big", int64_t{3} << 30);
  // 3 GiB at 0.5 each cost 1.5, and the plain value carries the cost in millionths: 1,500,000.
  EXPECT_EQ(ProviderValue(*item, Own(VT::vt_Cost)), 1'500'000);
  const std::string withUnit =
      ProviderText(*item, Own(VT::vt_Cost),
                   TSizeFormat::Create(TSizeUnit::suAuto, 2, TIncludeUnit::iuSizeValues));
  const std::string bare = ProviderText(
      *item, Own(VT::vt_Cost), TSizeFormat::Create(TSizeUnit::suAuto, 2, TIncludeUnit::iuNoUnit));
  // The text is "1", a separator and "50". The separator is left out of the checks because it
  // depends on the locale; the length of 4 makes sure there is just one character for it.
  EXPECT_EQ(bare.size(), 4u);
  EXPECT_EQ(bare.front(), '1');
  EXPECT_EQ(bare.substr(2), "50");
  EXPECT_EQ(withUnit, bare + " EUR");
}

TEST_F(ViewModelTest, BoldBySizeOrAllocatedIsStrictlyAboveTheFactor) {
  auto root = std::make_shared<TPlainRoot>();
  const int64_t mib = int64_t{1} << 20;
  struct TCase {
    TBoldFactorType Type;
    int64_t Size;
    bool Bold;
  };
  const std::vector<TCase> cases = {
      {TBoldFactorType::bftSize, 2 * mib, false},
      {TBoldFactorType::bftSize, 2 * mib + 1, true},
      {TBoldFactorType::bftAllocated, 2 * mib, false},
      {TBoldFactorType::bftAllocated, 2 * mib + 1, true},
  };
  // The factor counts in MiB, so the limit is 2,097,152 bytes: exactly that much is not bold, one
  // byte more is.
  Options().SetBoldFactor(2);
  for (const TCase& test : cases) {
    Options().SetBoldFactorType(test.Type);
    // The item needs a root, since an item without one is not bold at any size, as the last check
    // shows with 100 MiB.
    auto item = THierarchicalObject::Create(root);
    item->SetFullPath("/d/x");
    item->SetSize(test.Size);
    item->SetAllocated(test.Size);
    EXPECT_EQ(TDefaultHierarchicalViewModelProvider::ToShowBold(*item), test.Bold) << test.Size;
  }
  // Without a root nothing is bold.
  Options().SetBoldFactorType(TBoldFactorType::bftSize);
  EXPECT_FALSE(TDefaultHierarchicalViewModelProvider::ToShowBold(*MakeItem("/d/y", 100 * mib)));
}

TEST_F(ViewModelTest, FileChangeIsACountOfFilesWhenPercentsAreOfFiles) {
  Options().SetViewMode(Own(VT::vt_Files));
  // A precondition: choosing files as the view mode must also make files the base of percentages,
  // or the texts below would be sizes.
  ASSERT_EQ(Options().GetDefaultViewTypeForPercent(), Own(VT::vt_Files));
  auto item = MakeConstructed<TChangedItem>(nullptr);
  item->SetFullPath("/d/folder");
  const std::string number = FormatWithThousands(1234);
  // With iuAlways the count gets its word; with iuSizeValues below it stays bare, because a count
  // of files is not a size.
  EXPECT_EQ(ProviderText(*item, Own(VT::vt_SizeChange),
                         TSizeFormat::Create(TSizeUnit::suAuto, 0, TIncludeUnit::iuAlways)),
            number + " Files");
  EXPECT_EQ(ProviderText(*item, Own(VT::vt_SizeChange),
                         TSizeFormat::Create(TSizeUnit::suAuto, 0, TIncludeUnit::iuSizeValues)),
            number);
}

// Comparisons promise only the sign of their result, not its value, so both sides are reduced to
// -1, 0 or 1 before they are compared.
int Sign(int pValue) {
  return (pValue > 0) - (pValue < 0);
}

// The keys give the tree the providers' order without a comparison per
// pair: for every pair and both directions, key order = comparison.
TEST_F(ViewModelTest, SortKeysOrderAsTheComparison) {
  // The names differ in digits (2, 02, 10), case, a non-ASCII letter, an invalid UTF-8 byte and
  // one being the start of another. Sizes repeat on purpose, so that sorting by size has to go on
  // to the tie-break.
  const std::vector<std::pair<std::string, int64_t>> entries = {
      {"/d/file10.txt", 5}, {"/d/file2.txt", 5}, {"/d/File2.txt", 5}, {"/d/file02.txt", 7},
      {"/d/a", 7},          {"/d/A", 1},         {"/d/ä", 1},         {"/d/Z9", 0},
      {"/e/file2.txt", 5},  {"/d/x0", 3},        {"/d/x00", 3},       {"/d/b\xff", 3},
      {"/d/b", 3},          {"/d/ba", 3},        {"/d/b1", 3}};
  std::vector<TItem> items;
  for (const auto& [path, size] : entries)
    items.push_back(MakeItem(path, size));
  items.push_back(MakeItem("/d/sub", 3, true));
  for (const TShellColumnId& column : {Own(VT::vt_Name), Own(VT::vt_Size), Own(VT::vt_Extension)})
    for (const TSortFactor direction : {TSortFactor{1}, TSortFactor{-1}})
      for (const TItem& a : items)
        for (const TItem& b : items) {
          // Fresh strings for each pair, so nothing of an earlier key can remain in them. With 16
          // items, 3 columns and 2 directions this makes 1536 comparisons, each item against
          // itself included, where both sides must give 0.
          std::string keyA, keyB;
          ProviderSortKey(*a, column, direction, keyA);
          ProviderSortKey(*b, column, direction, keyB);
          // std::string compares bytes as unsigned, so 0xff comes after all ASCII characters. The
          // result is not turned round for direction -1: the key itself must already sort the
          // other way.
          const int byKey = Sign(keyA.compare(keyB));
          EXPECT_EQ(byKey, Sign(ProviderCompare(*a, *b, column, direction)))
              << a->GetFullPath() << " " << b->GetFullPath() << " column " << column.PropertyId
              << " direction " << int(direction);
        }
}

// The key in two parts gives the same order: the heads where they differ,
// the tails among equal heads. Equal names in folders whose paths share
// their beginnings ("x" and "x-", "x" and "x/y", "x1" and "x10") are what
// the tails order.
TEST_F(ViewModelTest, SortKeyHeadsThenTailsOrderAsTheComparison) {
  // All items get the size 3, so the size column is a tie throughout and the order has to come
  // from the names and paths.
  std::vector<TItem> items;
  for (const char* folder : {"/d", "/d/x", "/d/x-", "/d/x/y", "/d/x1", "/d/x10", "/d/X", "/e"})
    for (const char* name : {"a", "z", "z.txt", "2", "10"})
      items.push_back(MakeItem(std::string(folder) + "/" + name, 3));
  items.push_back(MakeItem("/d/x", 3, true));
  items.push_back(MakeItem("/e/x", 3, true));
  for (const TShellColumnId& column : {Own(VT::vt_Name), Own(VT::vt_Size)})
    for (const TSortFactor direction : {TSortFactor{1}, TSortFactor{-1}})
      for (const TItem& a : items)
        for (const TItem& b : items) {
          std::string headA, headB, tailA, tailB, wholeA;
          ProviderSortKey(*a, column, direction, headA, TSortKeyPart::skHead);
          ProviderSortKey(*b, column, direction, headB, TSortKeyPart::skHead);
          ProviderSortKey(*a, column, direction, tailA, TSortKeyPart::skTail);
          ProviderSortKey(*b, column, direction, tailB, TSortKeyPart::skTail);
          ProviderSortKey(*a, column, direction, wholeA);
          // The two parts must join to the whole key without a gap or overlap. Checking the first
          // item of the pair is enough, since each item takes that place in turn.
          ASSERT_EQ(wholeA, headA + tailA) << a->GetFullPath();
          // The tails count only among equal heads; where the heads differ, the tails must not be
          // needed to decide.
          const int byKeys =
              headA != headB ? Sign(headA.compare(headB)) : Sign(tailA.compare(tailB));
          EXPECT_EQ(byKeys, Sign(ProviderCompare(*a, *b, column, direction)))
              << a->GetFullPath() << " " << b->GetFullPath() << " column " << column.PropertyId
              << " direction " << int(direction);
        }
}

TEST_F(ViewModelTest, SearchProviderKeepsArrivalOrderUntilASortColumnIsSet) {
  auto list = TSearchResultList::Create(nullptr);
  auto summary = std::make_shared<TSearchResultSummary>(TGuid{});
  auto searches = TSearchContainer::Create();
  TSearchViewModelProvider provider(list, "Search", summary, searches);
  provider.SetSorting(TShellColumnId{}, 0);
  const TItem a = MakeItem("/d/a", 1);
  const TItem b = MakeItem("/d/b", 2);
  // 0 for two different items means "no order", which leaves them as they arrived. The empty key
  // below says the same to a sort by keys.
  EXPECT_EQ(provider.Compare(a, b, nullptr), 0);
  std::string key;
  provider.GetSortKey(a, nullptr, key);
  EXPECT_TRUE(key.empty());
  provider.SetSorting(Own(VT::vt_Name), 1);
  EXPECT_LT(provider.Compare(a, b, nullptr), 0);
  TCustomStyleSettings style;
  // Bold is switched on beforehand, so the check shows that the provider takes it away and not
  // merely that it does not add it.
  style.FontStyle.Include(TFontStyle::fsBold);
  provider.GetStyleSettings(a, Own(VT::vt_Name), nullptr, style);
  // An ordinary file, never bold in a search view.
  EXPECT_FALSE(style.FontStyle.Contains(TFontStyle::fsBold));
  searches->Dispose();
}

TEST_F(ViewModelTest, SearchTitleWithoutASearchHasNoErrorNoteAndNoPaths) {
  auto list = TSearchResultList::Create(nullptr);
  auto summary =
      std::make_shared<TSearchResultSummary>(TGuid{"{33333333-0000-0000-0000-000000000001}"});
  summary->AdjustNumberOfItems(TMarkState::ms_All, 3);
  auto searches = TSearchContainer::Create();
  TSearchViewModelProvider provider(list, "Search", summary, searches);
  EXPECT_EQ(provider.GetTitle(TMarkState::ms_UnSpecified), "Search");
  const std::string found = provider.GetTitle(TMarkState::ms_All);
  EXPECT_TRUE(found.starts_with("Search: 3 objects found (")) << found;
  // The line break is what leads in the search paths of a title, so its absence shows that none
  // were added.
  EXPECT_EQ(found.find("\r\n"), std::string::npos);
  // A mark state without a title of its own is refused with an exception, not answered with an
  // empty text.
  EXPECT_THROW(provider.GetTitle(TMarkState::ms_UnChecked), ENotImplemented);
  auto clone = provider.Clone();
  EXPECT_EQ(clone->GetTitle(TMarkState::ms_UnSpecified), "Search");
  searches->Dispose();
}

TEST(SanitizeTitleTest, TitlesBecomeSafeFileNames) {
  // Colons, quotes and slashes each become an underscore, a line break becomes one space, and
  // leading dots are dropped: "../../etc/passwd" loses its first two dots and ".." becomes empty.
  struct TCase {
    std::string Title;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"Search: 3 objects found\r\nSearch path(s): \"/data\", \"/x\"",
       "Search_ 3 objects found Search path(s)_ __data_, __x_"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"..", ""},
      {"plain", "plain"},
  };
  for (const TCase& test : cases)
    EXPECT_EQ(SanitizeTitleForFileName(test.Title), test.Expected) << test.Title;
  const std::string longTitle(150, 'a');
  // 150 + 60 + 2 = 212 bytes, as the last letter takes two in UTF-8. That is over the 200 bytes
  // the result must keep to.
  const std::string umlauts = longTitle + std::string(60, 'x') + "\xc3\xa4";
  EXPECT_LE(SanitizeTitleForFileName(umlauts).size(), 200u);
}

} // namespace
} // namespace norvane
