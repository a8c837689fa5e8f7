// Tests of the item model's records: which items a recursion level lets
// through, shared item counts and state bits under several threads, export
// options, media types, and the helpers over arrays of items.
#include "model/ModelRecords.h"

#include "concurrency/Core.h"
#include "model/HierarchicalObject.h"
#include "platform/Exceptions.h"
#include "services/Progress.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace norvane {
namespace {

constexpr TShellColumnId cDepth = MetaDataColumn(TViewType::vt_DirLevel);
constexpr TShellColumnId cSize = MetaDataColumn(TViewType::vt_Size);
constexpr TShellColumnId cAllocated = MetaDataColumn(TViewType::vt_Allocated);

/// A future that is already done.
template <typename T> class TDoneFuture final : public IFuture<T> {
public:
  explicit TDoneFuture(T pValue) : fValue(std::move(pValue)) {}
  T GetValue() override { return fValue; }
  // The timeout is ignored because the value is there from the start. The value is copied out, not
  // moved, so asking again gives the same answer.
  TTaskStatus TryGetValue(uint64_t, T& pValue) override {
    pValue = fValue;
    return TTaskStatus::Completed;
  }
  TTaskStatus GetStatus() override { return TTaskStatus::Completed; }

private:
  T fValue;
};

class TTreeElement;

/// A root that knows its top element (weakly: the elements hold the root).
class TTreeRoot final : public IHierarchicalRoot {
public:
  std::weak_ptr<IHierarchicalElement> Top;

  std::string GetFormattedString(const TShellColumnId&) override { return {}; }
  int64_t GetPlainValue(const TShellColumnId&) override { return cNoPlainValue; }
  std::shared_ptr<IHierarchicalEnumerator>
  CreateEnumeratorForPath(THierarchicalEnumeratorFlags,
                          const std::shared_ptr<IHierarchicalBase>&) override {
    return nullptr;
  }
  void FindElement(std::shared_ptr<IHierarchicalElement>&, const std::string&, bool,
                   THierarchicalObjectTypes,
                   const std::shared_ptr<IHierarchicalElement>&) override {}
  std::string GetPath() override { return "/tree/"; }
  // Gives null until TTree has set Top, and again once the top element is gone, because a weak
  // pointer does not keep it alive.
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return Top.lock(); }
  TRootStates GetRootState() override { return {}; }
  void SetRootState(TRootStates) override {}
  std::string GetRootClassName() override { return "TTreeRoot"; }
  void Initialize() override {}
  std::string ToString() override { return GetPath(); }
  void Dispose() override {}
  bool IncludeRootStates(TRootStates) override { return false; }
  TRootStates ExcludeRootStates(TRootStates) override { return {}; }
};

/// A tree element with a kind, a parent, set column values and children.
class TTreeElement : public THierarchicalElementDummy {
public:
  TTreeElement(const std::string& pPath, std::shared_ptr<IHierarchicalRoot> pRoot)
      : THierarchicalElementDummy(pPath, "", std::move(pRoot)) {}

  THierarchicalObjectType Kind = THierarchicalObjectType::htFolder;
  std::shared_ptr<IHierarchicalElement> Parent;
  std::map<uint32_t, int64_t> Values; // by own column number
  std::vector<std::shared_ptr<IHierarchicalElement>> Children;
  TFolderStates States;

  THierarchicalObjectType GetObjectType() override { return Kind; }
  std::shared_ptr<IHierarchicalElement> GetParent() override { return Parent; }
  TFolderStates GetFolderState() override { return States; }
  // A column that was not set gives cNoPlainValue, not 0. That keeps N, which has no depth, apart
  // from Top, whose depth really is 0.
  int64_t GetPlainValue(const TShellColumnId& pColumn) override {
    auto found = Values.find(pColumn.PropertyId);
    return found == Values.end() ? cNoPlainValue : found->second;
  }
  // Hands out the full list of children whatever the level says, and only notes the level. A test
  // that cares about filtering must therefore check LevelAsked, as the results do not show it.
  std::shared_ptr<IFuture<std::shared_ptr<TElementEnumerable>>>
  GetEnumeratorFiltered(const TRecursionLevel& pLevel) override {
    LevelAsked = pLevel;
    std::shared_ptr<TElementEnumerable> children =
        TDeletionSafeEnumerator<std::shared_ptr<IHierarchicalElement>>::Create(Children);
    return std::make_shared<TDoneFuture<std::shared_ptr<TElementEnumerable>>>(children);
  }
  // Holds the level of the latest call; an earlier one is overwritten.
  TRecursionLevel LevelAsked;
};

/// An element that also offers the enumerable view exporters walk.
class TEnumerableElement final : public TTreeElement, public TMetaDataFormatterEnumerable {
public:
  using TTreeElement::TTreeElement;
  // The enumerator is empty because the export tests need an element that offers this view, not
  // one with contents to walk.
  std::shared_ptr<IEnumerator<std::shared_ptr<IMetaDataFormatter>>> GetEnumerator() override {
    return TDeletionSafeEnumerator<std::shared_ptr<IMetaDataFormatter>>::Create(
        std::vector<std::shared_ptr<IMetaDataFormatter>>{});
  }
};

/// A view that holds a set of (item, state).
class TFakeView final : public IViewStateProvider {
public:
  // States add up: an item can hold several, and setting one does not clear another. The key is
  // the raw pointer, so the view does not keep the item alive.
  void Set(const std::shared_ptr<IMetaDataFormatter>& pItem, TViewState pState) {
    fStates.insert({pItem.get(), pState});
  }
  // Answers for exactly this item and state. Nothing is inherited from a parent, so F does not
  // count as expanded when C is.
  bool HasViewState(IMetaDataFormatter& pItem, TViewState pState) override {
    return fStates.contains({&pItem, pState});
  }

private:
  std::set<std::pair<IMetaDataFormatter*, TViewState>> fStates;
};

/// /tree/ (depth 0) > folder A (1) > collection C (2) > file F (3); B a
/// sibling of A; N a file without depth; X a folder being removed.
struct TTree {
  std::shared_ptr<TTreeRoot> Root = std::make_shared<TTreeRoot>();
  std::shared_ptr<TTreeElement> Top, A, B, C, F, N, X;

  // Links both ways: the element gets its parent and is appended to the parent's children, so the
  // order of the calls is the order in which children are enumerated. Without a depth the column
  // stays unset.
  std::shared_ptr<TTreeElement> Make(const std::string& pPath, THierarchicalObjectType pKind,
                                     const std::shared_ptr<TTreeElement>& pParent,
                                     std::optional<int64_t> pDepth) {
    auto element = MakeConstructed<TTreeElement>(pPath, Root);
    element->Kind = pKind;
    element->Parent = pParent;
    if (pDepth)
      element->Values[cDepth.PropertyId] = *pDepth;
    if (pParent)
      pParent->Children.push_back(element);
    return element;
  }

  TTree() {
    using T = THierarchicalObjectType;
    Top = Make("/tree/", T::htFolder, nullptr, 0);
    // Has to follow the making of Top, since Make needs the root first to pass it to the element.
    Root->Top = Top;
    A = Make("/tree/a/", T::htFolder, Top, 1);
    B = Make("/tree/b/", T::htFolder, Top, 1);
    C = Make("/tree/a/c", T::htFileCollection, A, 2);
    F = Make("/tree/a/c/f", T::htFile, C, 3);
    // Size and allocated size differ on purpose, so a test can tell which one was read: 450
    // against 500.
    F->Values[cSize.PropertyId] = 450;
    F->Values[cAllocated.PropertyId] = 500;
    N = Make("/tree/n", T::htFile, Top, std::nullopt);
    X = Make("/tree/x/", T::htFolder, Top, 1);
    X->States = {TFolderState::fsRemoving};
  }
  ~TTree() {
    // Children and parents hold each other.
    for (auto& element : {Top, A, B, C, F, N, X}) {
      // The loop runs over a list of copied pointers, so no element dies while links are being
      // cut. An element that a test added through Make is not in the list, but it is let go when
      // its parent's children are cleared.
      element->Children.clear();
      element->Parent.reset();
    }
  }
};

TRecursionLevel DepthLevel(double pValue, THierarchicalObjectTypes pKinds) {
  return TRecursionLevel::Create(cDepth, pValue, false, pKinds);
}

// With pForEnumeration the question is whether to walk into the item; without it, whether to show
// the item itself. The two answers can differ for the same item and level.
bool Includes(const TRecursionLevel& pLevel, const std::shared_ptr<TTreeElement>& pItem,
              bool pForEnumeration = false) {
  return TRecursionLevelHelper::ShouldInclude(pLevel, pItem, pForEnumeration);
}

// --- Recursion level ----------------------------------------------------------

TEST(RecursionLevelTest, ColumnKindAndSizeTestsDecideInclusion) {
  using T = THierarchicalObjectType;
  const THierarchicalObjectTypes all{T::htFolder, T::htFile, T::htFileCollection};
  TTree tree;
  struct TCase {
    const char* Name;
    TRecursionLevel Level;
    std::shared_ptr<TTreeElement> Item;
    bool ForEnumeration;
    bool Expected;
  };
  // For the size column the value is a lower bound, so F with 450 passes 400 and fails 451. For
  // the depth column it is an upper bound: level 0 lets depth 0 through and stops depth 1.
  TRecursionLevel sizeAtLeast400 = TRecursionLevel::Create(cSize, 400, false, all);
  TRecursionLevel sizeAtLeast451 = TRecursionLevel::Create(cSize, 451, false, all);
  // Every ordered comparison with NaN is false, so no size can reach this limit and the item has
  // to be left out.
  TRecursionLevel sizeNaN =
      TRecursionLevel::Create(cSize, std::numeric_limits<double>::quiet_NaN(), false, all);
  // Depth 5 lies below the deepest item, at 3, so the depth test passes and the size filter alone
  // decides. It looks at the allocated 500: a filter of 501 drops F and one of 500 keeps it.
  // Reading the size of 450 would drop F in both cases.
  TRecursionLevel bigFiles = DepthLevel(5, all);
  bigFiles.FilterSmallerThan = 501;
  TRecursionLevel smallFilter = DepthLevel(5, all);
  smallFilter.FilterSmallerThan = 500;
  // A missing depth passes the unrestricted level but fails a depth limit. A folder that a
  // files-only level does not show must still be walked, or the files below it would not be
  // reached. An item being removed is refused for showing and for walking alike.
  const TCase cases[] = {
      {"unrestricted, deep file", TRecursionLevel::Unrestricted(), tree.F, false, true},
      {"unrestricted, no depth", TRecursionLevel::Unrestricted(), tree.N, false, true},
      {"unrestricted, being removed", TRecursionLevel::Unrestricted(), tree.X, false, false},
      {"being removed, enumerating", TRecursionLevel::Unrestricted(), tree.X, true, false},
      {"depth 0, top", DepthLevel(0, all), tree.Top, false, true},
      {"depth 0, depth 1", DepthLevel(0, all), tree.A, false, false},
      {"depth 0, no depth", DepthLevel(0, all), tree.N, false, false},
      {"depth 3, depth 3", DepthLevel(3, all), tree.F, false, true},
      {"files only, folder shown", TRecursionLevel::AllFiles(), tree.A, false, false},
      {"files only, folder walked", TRecursionLevel::AllFiles(), tree.A, true, true},
      {"full, file shown", TRecursionLevel::Full(), tree.F, false, false},
      {"size column, at least 400", sizeAtLeast400, tree.F, false, true},
      {"size column, at least 451", sizeAtLeast451, tree.F, false, false},
      {"size column, NaN limit", sizeNaN, tree.F, false, false},
      {"size filter 501, allocated 500", bigFiles, tree.F, false, false},
      {"size filter 500, allocated 500", smallFilter, tree.F, false, true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Includes(c.Level, c.Item, c.ForEnumeration), c.Expected) << c.Name;
}

TEST(RecursionLevelTest, ViewRestrictionsAskTheViewAndExpandedAsksTheParentWhenShowing) {
  TTree tree;
  auto view = std::make_shared<TFakeView>();
  view->Set(tree.F, TViewState::vsSelected);
  // Expansion is set on C alone, so the checks below can tell whether the item itself or its
  // parent was asked.
  view->Set(tree.C, TViewState::vsExpanded);
  view->Set(tree.A, TViewState::vsInitialized);

  TRecursionLevel selected = TRecursionLevel::Unrestricted();
  selected.QueryablePresenter = view;
  selected.MarkState = TMarkState::ms_Selected;
  EXPECT_TRUE(Includes(selected, tree.F));
  EXPECT_FALSE(Includes(selected, tree.A));

  // The copy keeps the view, so just the mark differs. F is selected but not checked and therefore
  // fails.
  TRecursionLevel checked = selected;
  checked.MarkState = TMarkState::ms_Checked;
  EXPECT_FALSE(Includes(checked, tree.F));
  // ms_UnChecked restricts nothing.
  checked.MarkState = TMarkState::ms_UnChecked;
  EXPECT_TRUE(Includes(checked, tree.F));

  TRecursionLevel initialized = TRecursionLevel::Unrestricted();
  initialized.QueryablePresenter = view;
  initialized.IncludeInitializedOnly = true;
  EXPECT_TRUE(Includes(initialized, tree.A));
  EXPECT_FALSE(Includes(initialized, tree.F));

  // An item is shown under its parent, so showing F asks C. Walking into F asks F, which the view
  // does not hold as expanded. Top has no parent to ask and passes.
  TRecursionLevel expanded = TRecursionLevel::Unrestricted();
  expanded.QueryablePresenter = view;
  expanded.IncludeExpandedOnly = true;
  EXPECT_TRUE(Includes(expanded, tree.F)) << "F's parent C is expanded";
  EXPECT_FALSE(Includes(expanded, tree.F, true)) << "enumerating asks F itself";
  EXPECT_TRUE(Includes(expanded, tree.C, true));
  EXPECT_FALSE(Includes(expanded, tree.C)) << "C's parent A is not expanded";
  EXPECT_TRUE(Includes(expanded, tree.Top)) << "an item without parent passes";

  // The copy still restricts by mark, but there is no view left to answer, which is an error and
  // not a plain "no".
  TRecursionLevel withoutView = selected;
  withoutView.QueryablePresenter = nullptr;
  EXPECT_THROW(Includes(withoutView, tree.F), EInvalidOperation);
  EXPECT_THROW(TRecursionLevelHelper::ShouldInclude(selected, nullptr, false),
               EArgumentNilException);
}

TEST(RecursionLevelTest, ToStringFormatsTheRoundedValueAsASize) {
  // 99.6 tells rounding from cutting off: rounding gives 100, cutting off would give 99. The
  // second value is 3145728, which the default format shows as 3 with the mega suffix, so the
  // units step by 1024.
  TRecursionLevel level = DepthLevel(99.6, {});
  EXPECT_EQ(TRecursionLevelHelper::ToString(level, TSizeFormat::Bytes()), "100");
  level.Value = 3.0 * 1024 * 1024;
  EXPECT_EQ(TRecursionLevelHelper::ToString(level),
            "3" + TSizeUnitHelper::GetSuffix(TSizeUnit::suMega));
}

// --- Counts and state bits under several threads ------------------------------

TEST(ItemCountsTest, WorkersAddingToTheSameRootsLoseNoCount) {
  constexpr int cThreads = 8;
  constexpr int cAdds = 20000;
  TItemCountsByRoot counts;
  std::atomic<bool> go{false};
  // Sized before the threads start, so each worker writes to its own slot and the vector never
  // moves. The slots are read only after the join.
  std::vector<std::shared_ptr<TAtomicItemCount>> firstCounters(cThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < cThreads; ++t)
    workers.emplace_back([&, t] {
      // Holds the workers back until the last one exists. Otherwise an early worker could create
      // both counters alone, and the race to create them would hardly be tested.
      while (!go.load())
        std::this_thread::yield();
      // Every worker asks for the new roots at once: they must share one
      // counter per root.
      firstCounters[t] = counts.GetOrAdd("/a/");
      std::shared_ptr<TAtomicItemCount> other = counts.GetOrAdd("/A/");
      for (int i = 0; i < cAdds; ++i) {
        // One root is looked up again for every add while the other goes through a pointer kept
        // from the start, so both ways of counting run against each other.
        counts.GetOrAdd("/a/")->IncreaseFilesCount(1);
        other->IncreaseFolderCount(2);
        // Sums up while others are adding. The result is dropped because a total taken midway has
        // no value that could be predicted.
        if (i % 1000 == 0)
          (void)counts.Total();
      }
    });
  go = true;
  for (std::thread& worker : workers)
    worker.join();

  // Compares pointers, not counts: two counters for one root would split its adds, and one part
  // would be lost.
  for (int t = 1; t < cThreads; ++t)
    EXPECT_EQ(firstCounters[t], firstCounters[0]);
  EXPECT_EQ(counts.GetCount(), 2) << "paths differing in case are two roots";
  // 8 workers times 20000 adds of 1 make 160000 files here. The other root gets 2 folders per add,
  // so 320000. Any lost update would leave a smaller number.
  EXPECT_EQ(counts.Get("/a/"), (TItemCount{int64_t{cThreads} * cAdds, 0}));
  EXPECT_EQ(counts.Get("/A/"), (TItemCount{0, int64_t{cThreads} * cAdds * 2}));
  EXPECT_EQ(counts.Total(), (TItemCount{int64_t{cThreads} * cAdds, int64_t{cThreads} * cAdds * 2}));
  // Asking for a root that was never added gives zero counts and does not fail.
  EXPECT_EQ(counts.Get("/never/"), TItemCount{});

  // A worker still holding its counter after Remove keeps a valid one.
  std::shared_ptr<TAtomicItemCount> held = counts.GetOrAdd("/a/");
  counts.Remove("/a/");
  // This add goes to the detached counter. The root is then added afresh with a counter of its
  // own, so it starts at zero and does not see the add.
  held->IncreaseFilesCount(1);
  EXPECT_FALSE(counts.Contains("/a/"));
  EXPECT_EQ(counts.GetOrAdd("/a/")->Snapshot(), TItemCount{});
}

TEST(StateBitsTest, ConcurrentIncludeAndExcludeOfOtherBitsAreNeverLost) {
  constexpr int cThreads = 8;
  constexpr int cRounds = 20000;
  std::atomic<uint32_t> states{0x80000000u}; // a bit nobody touches
  std::vector<std::thread> workers;
  std::atomic<int> wrongAnswers{0};
  for (int t = 0; t < cThreads; ++t)
    workers.emplace_back([&, t] {
      // Workers 0 to 7 own bits 0 to 7, one each. They share the word but not a bit, so each can
      // predict its own answers exactly, and bit 31 stays out of their reach.
      const uint32_t bit = 1u << t;
      for (int i = 0; i < cRounds; ++i) {
        // Including reports whether the set changed, while excluding returns the set as it was
        // before. The round ends with the bit cleared, which is what makes the first answer of the
        // next round certain.
        if (!InterlockedIncludeStates(states, bit))
          ++wrongAnswers; // only this thread sets its bit, so it changed
        if (InterlockedIncludeStates(states, bit))
          ++wrongAnswers; // already set: no change
        if ((InterlockedExcludeStates(states, bit) & bit) == 0)
          ++wrongAnswers; // the set before had the bit
      }
      if (t % 2 == 0)
        InterlockedIncludeStates(states, bit);
    });
  for (std::thread& worker : workers)
    worker.join();
  EXPECT_EQ(wrongAnswers.load(), 0);
  // Workers 0, 2, 4 and 6 leave their bit set: 1 + 4 + 16 + 64 = 85, which is 0x55. The top bit
  // must have survived all rounds of the others.
  EXPECT_EQ(states.load(), 0x80000000u | 0x55u);

  std::atomic<uint32_t> rootStates{0};
  EXPECT_TRUE(InterlockedIncludeStates(rootStates, TRootStates{TRootState::rsScanning}));
  EXPECT_EQ(InterlockedExcludeStates(rootStates, TRootStates{TRootState::rsScanning}),
            TRootStates{TRootState::rsScanning});
  EXPECT_EQ(rootStates.load(), 0u);
}

// --- Export options -----------------------------------------------------------

TEST(ExportOptionsTest, ConstructorsFillTheirFieldsAndTheProgressTitle) {
  TTree tree;
  // The type matters: the settings take a root folder from an item that offers the enumerable
  // view, which a plain TTreeElement does not.
  auto root = MakeConstructed<TEnumerableElement>("/tree/", tree.Root);
  TExportOptions options = TExportOptions::Create(root, "/out/report.txt");
  EXPECT_EQ(options.FilePath, "/out/report.txt");
  EXPECT_EQ(options.MediaType, TMediaType::cmText);
  EXPECT_TRUE(options.Settings.RecursionLevel.Equals(TRecursionLevel::Full()));
  // -1 stands for a size that was not given. The chart options further down fill in width and
  // height but leave the minimum width at -1.
  EXPECT_EQ(options.ImageWidth, -1);
  EXPECT_EQ(options.MinImageHeight, -1);
  EXPECT_TRUE(options.RequiredStates.Empty());
  EXPECT_FALSE(options.Settings.WYSIWYG);
  ASSERT_NE(options.Settings.Progress, nullptr);
  EXPECT_EQ(options.Settings.Progress->GetCaption(), "Folders");
  EXPECT_EQ(options.Settings.HierarchicalObject(), root);
  // An item without the enumerable view gives no root folder.
  EXPECT_EQ(TExportOptions::Create(tree.A, "x").Settings.HierarchicalObject(), nullptr);

  TExportOptions chart = TExportOptions::ChartExportOptions(root, "/out/c.png", 800, 600);
  EXPECT_EQ(chart.ImageWidth, 800);
  EXPECT_EQ(chart.ImageHeight, 600);
  EXPECT_EQ(chart.MinImageWidth, -1);
  EXPECT_EQ(
      TExportOptions::UnattendedExportOptions(root, "/out/r.csv", TMediaType::cmCSV).MediaType,
      TMediaType::cmCSV);

  // A list has no folder behind it, hence the null root folder, the empty set of kinds and the
  // empty caption. The two flags choose the required marks: the first adds selected, the second
  // adds checked.
  TExportOptions list =
      TExportOptions::ListExportOptions("/out/l.html", TMediaType::cmHTML, "Hits", true, false);
  EXPECT_EQ(list.Settings.RootFolder, nullptr);
  EXPECT_TRUE(list.Settings.RecursionLevel.HierarchicalObjectTypes.Empty());
  EXPECT_EQ(list.Title, "Hits");
  EXPECT_EQ(list.MediaType, TMediaType::cmHTML);
  EXPECT_EQ(list.RequiredStates, TEnumSet<TMarkState>{TMarkState::ms_Selected});
  ASSERT_NE(list.Settings.Progress, nullptr);
  EXPECT_EQ(list.Settings.Progress->GetCaption(), "");
  EXPECT_EQ(TExportOptions::ListExportOptions("", TMediaType::cmCSV, "", true, true).RequiredStates,
            (TEnumSet<TMarkState>{TMarkState::ms_Selected, TMarkState::ms_Checked}));

  TExportSettings files =
      TExportSettings::Create(root, TRecursionLevel::Unrestricted(), {}, true, "Sheet 1");
  EXPECT_EQ(files.SheetName, "Sheet 1");
  EXPECT_EQ(files.Progress->GetCaption(), "") << "levels with files have no title";

  TSummaryFormatOptions summary = TSummaryFormatOptions::Create(
      TMarkState::ms_Checked, TFilesFolders::ffFilesOnly, true, TSizeFormat::Bytes(), "Sum");
  EXPECT_EQ(summary.MarkState, TMarkState::ms_Checked);
  EXPECT_EQ(summary.Context, TFilesFolders::ffFilesOnly);
  EXPECT_TRUE(summary.IncludeSize);
  EXPECT_EQ(summary.SizeFormat, TSizeFormat::Bytes());
  EXPECT_EQ(summary.Title, "Sum");
}

TEST(ExportOptionsTest, TheProgressIsModalOnlyOnTheMainThreadWithoutExplicitAsync) {
  // The first expected value below holds only for a call from the main thread, so on another
  // thread the test would prove nothing.
  ASSERT_TRUE(IsMainThread());
  std::vector<TProgressOptions> asked;
  // The factory is shared by the whole process and refers to the local vector. It must be reset
  // before this test returns, or a later export would write into a vector that no longer exists.
  SetProgressDialogFactory([&asked](TProgressOptions pNativeOptions, int, std::string_view,
                                    void*) -> std::shared_ptr<IVellProgressControl> {
    asked.push_back(pNativeOptions);
    return std::make_shared<TDummyProgressControl>();
  });
  const TRecursionLevel level = TRecursionLevel::Full();
  TExportSettings::Create(nullptr, level, {}, false, "");
  TExportSettings::Create(nullptr, level, {}, true, "");
  // Joined at once, so the factory's push_back has finished before the next step and the order of
  // the entries is fixed.
  std::thread([&level] { TExportSettings::Create(nullptr, level, {}, false, ""); }).join();
  SetProgressDialogFactory({});
  // The two flag values differ by 1. Just the first call, on the main thread and not explicitly
  // asynchronous, gets the higher one; either condition alone is enough to lose it.
  EXPECT_EQ(asked,
            (std::vector<TProgressOptions>{ProgressFlagsToNative(2059), ProgressFlagsToNative(2058),
                                           ProgressFlagsToNative(2058)}));
}

// --- Media types and file operations ------------------------------------------

TEST(MediaTypeTest, IdentifiersNamesAndFiltersOfEveryMedium) {
  using M = TMediaType;
  using F = TFileFilter;
  struct TCase {
    M Medium;
    const char* Identifier;
    const char* Name;
    F Filter;
  };
  const TCase cases[] = {
      {M::cmScreen, "SCREEN", "", F::ffUndefined},
      {M::cmExcel, "EXCEL", "Excel", F::ffExcelSave},
      {M::cmText, "TEXT", "Text", F::ffText},
      {M::cmPrinter, "PRINTER", "Printer", F::ffUndefined},
      {M::cmHTML, "HTML", "HTML", F::ffHtml},
      {M::cmCSV, "CSV", "CSV", F::ffCsv},
      {M::cmXML, "XML", "XML", F::ffxmlZippedSave},
      {M::cmMail, "EMAIL", "Email", F::ffUndefined},
      {M::cmPDF, "PDF", "PDF", F::ffPdf},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TMediaTypeHelper::ToIdentifier(c.Medium), c.Identifier);
    EXPECT_EQ(TMediaTypeHelper::DisplayName(c.Medium), c.Name);
    EXPECT_EQ(TMediaTypeHelper::ToFileFilter(c.Medium), c.Filter) << c.Identifier;
    EXPECT_EQ(TMediaTypeHelper::ToFileFilters(c.Medium), TFileFilters{c.Filter});
  }
  // The touch medium has an answer here, the undefined filter, although asking for its identifier
  // or name throws.
  EXPECT_EQ(TMediaTypeHelper::ToFileFilter(M::cmTouchUI), F::ffUndefined);
  try {
    // Written as try and catch because the message is checked too. FAIL is reached only if nothing
    // was thrown.
    TMediaTypeHelper::ToIdentifier(M::cmTouchUI);
    FAIL() << "no identifier for the touch medium";
  } catch (const EUnknownEnumException& e) {
    EXPECT_STREQ(e.what(), "Unexpected flag found for enum type TMediaType: cmTouchUI");
  }
  EXPECT_THROW(TMediaTypeHelper::DisplayName(M::cmTouchUI), EUnknownEnumException);
  EXPECT_THROW(TMediaTypeHelper::ToIdentifier(static_cast<M>(42)), EUnknownEnumException);
}

TEST(MediaTypeTest, SaveDialogFiltersMapBackAndSetsGiveTheirUnionAndDefault) {
  using M = TMediaType;
  using F = TFileFilter;
  // Several filters lead to the same medium, so this is no exact inverse of ToFileFilter: ffRtf
  // gives cmText, but cmText gives ffText.
  const std::pair<F, M> reverse[] = {
      {F::ffText, M::cmText},       {F::ffRtf, M::cmText},          {F::ffHtml, M::cmHTML},
      {F::ffCsv, M::cmCSV},         {F::ffxmlZippedSave, M::cmXML}, {F::ffXmlZippedOpen, M::cmXML},
      {F::ffXml, M::cmXML},         {F::ffXslt, M::cmExcel},        {F::ffExcelOpen, M::cmExcel},
      {F::ffExcelSave, M::cmExcel}, {F::ffPdf, M::cmPDF},
  };
  for (const auto& [filter, medium] : reverse)
    EXPECT_EQ(TMediaTypeHelper::FromFileFilter(filter), medium) << EnumIdentifier(filter);
  EXPECT_THROW(TMediaTypeHelper::FromFileFilter(F::ffZip), EUnknownEnumException);
  // Screen, printer and mail all have the undefined filter, so it cannot be traced back to one
  // medium.
  EXPECT_THROW(TMediaTypeHelper::FromFileFilter(F::ffUndefined), EUnknownEnumException);

  // Starts with a filter that neither call should give, so the checks show that the argument was
  // really written.
  F defaultFilter = F::ffZip;
  EXPECT_EQ(TMediaTypesHelper::ToFileFilters({M::cmText, M::cmPDF}, defaultFilter),
            (TFileFilters{F::ffAllFiles, F::ffText, F::ffPdf}));
  EXPECT_EQ(defaultFilter, F::ffPdf);
  // An empty set gives no filters at all, not even ffAllFiles, and resets the default instead of
  // leaving the PDF filter from the call before.
  EXPECT_EQ(TMediaTypesHelper::ToFileFilters({}, defaultFilter), TFileFilters{});
  EXPECT_EQ(defaultFilter, F::ffUndefined);
  EXPECT_EQ(TMediaTypesHelper::DefaultFileFilter({M::cmPDF, M::cmCSV, M::cmExcel}), F::ffPdf);
}

TEST(FileOperationTypeTest, NamesOfEveryOperation) {
  using O = TFileOperationType;
  // Both delete operations share one name, so a name cannot be turned back into its operation.
  const std::pair<O, const char*> names[] = {
      {O::MoveOperation, "Move"},
      {O::CopyOperation, "Copy"},
      {O::DeleteOperation, "Delete"},
      {O::DeleteNoUndoOperation, "Delete"},
      {O::ZipOperation, "Zip"},
      {O::ExecOperation, "Execute"},
      {O::CompressOperation, "Compress"},
      {O::DeCompressOperation, "Decompress"},
      {O::NoOperation, ""},
      {O::PasteOperation, "Paste"},
  };
  for (const auto& [operation, name] : names)
    EXPECT_EQ(TFileOperationTypeHelper::ToString(operation), name);
}

// --- Arrays of items ----------------------------------------------------------

TEST(ItemArraysTest, AncestorsWithinLevelsCountOnlyStepsToNonCollections) {
  TTree tree;
  // A second tree with the same paths and depths but its own root, so items that look alike must
  // still be told apart.
  TTree other;
  constexpr int32_t cAll = 2147483647;
  struct TCase {
    const char* Name;
    std::shared_ptr<IHierarchicalObject> Ancestor, Item;
    int32_t Levels;
    bool Expected;
  };
  // Going up from F, the step to C is free because C is a collection, the step to A costs 1 and
  // the step to Top makes 2. So Top needs 2 levels from F, and also from C. A null on either side
  // gives false, not an exception.
  const TCase cases[] = {
      {"parent over a free collection", tree.A, tree.F, 1, true},
      {"no level left", tree.A, tree.F, 0, false},
      {"the step to a collection is free", tree.C, tree.F, 0, true},
      {"collection, more levels", tree.C, tree.F, 1, true},
      {"two folders above a collection", tree.Top, tree.C, 1, false},
      {"top, unlimited", tree.Top, tree.F, cAll, true},
      {"top, too few levels", tree.Top, tree.F, 1, false},
      {"top, enough levels", tree.Top, tree.F, 2, true},
      {"siblings", tree.A, tree.B, cAll, false},
      {"descendant is no ancestor", tree.F, tree.A, cAll, false},
      {"other root", other.A, tree.F, cAll, false},
      {"other root's top", other.Top, tree.F, cAll, false},
      {"no item", tree.A, nullptr, cAll, false},
      {"no ancestor", nullptr, tree.F, cAll, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IsAncestorWithinLevels(c.Ancestor, c.Item, c.Levels), c.Expected) << c.Name;
}

TEST(ItemArraysTest, FileCollectionsAreReplacedByTheirFilesAtTheEnd) {
  TTree tree;
  // A second file in C shows that a collection gives way to several items and that they keep the
  // order in which they were added.
  auto g = tree.Make("/tree/a/c/g", THierarchicalObjectType::htFile, tree.C, 3);
  THierarchicalObjects items{tree.A, tree.C, tree.N};
  THierarchicalObjectsHelper::ExpandFileCollections(items);
  // C is gone, N has moved up into its place, and the files of C follow at the end: four items
  // from three.
  EXPECT_EQ(items, (THierarchicalObjects{tree.A, tree.N, tree.F, g}));
  EXPECT_EQ(THierarchicalObjectsHelper::Count(items), 4);
  EXPECT_TRUE(tree.C->LevelAsked.Equals(TRecursionLevel::AllFiles()));

  THierarchicalObjects collected{tree.B};
  CollectHierarchicalObjects(
      collected, TDeletionSafeEnumerator<std::shared_ptr<IHierarchicalObject>>::Create(items));
  // A null source adds nothing and leaves what was collected so far in place.
  CollectHierarchicalObjects(collected, nullptr);
  AppendHierarchicalObjects(collected, {tree.X});
  EXPECT_EQ(collected, (THierarchicalObjects{tree.B, tree.A, tree.N, tree.F, g, tree.X}));
}

} // namespace
} // namespace norvane
