// Tests of the scan root base: state bits, the fill bracket (also when the
// fill fails), cancellation and dispose from several threads, texts of the
// root node and the walk from a path to its element.
#include "RootTestSupport.h"
#include "foundation/DateUtils.h"
#include "platform/Locale.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

namespace norvane {
namespace {

using namespace roottest;
using namespace std::chrono_literals;

using TItemObserver = TFunctionObserver<std::shared_ptr<IHierarchicalObject>>;

/// Counts the finish notifications an observer hears.
struct TFinishCounter {
  std::atomic<int> Finished{0};
  std::atomic<int> Other{0};
  std::shared_ptr<IObserver<std::shared_ptr<IHierarchicalObject>>> Observer = TItemObserver::Create(
      [this](const std::shared_ptr<IHierarchicalObject>&, TElementOperation pOperation, uint64_t) {
        if (pOperation == TElementOperation::tvoFinished)
          ++Finished;
        else
          ++Other;
      });
};

class RootTest : public ::testing::Test {
protected:
  void SetUp() override { fFactory = RegisterTestSources(); }
  void TearDown() override { UnregisterTestSources(); }
  std::shared_ptr<TTestFactory> fFactory;
};

TEST_F(RootTest, NewRootIsUninitialisedWithQueriesAndTitledByItsPath) {
  auto root = TTestRoot::Make("/data/photos");
  EXPECT_EQ(root->GetRootState().Bits(), 0x201u);
  EXPECT_EQ(root->GetPath(), "/data/photos");
  EXPECT_EQ(root->ToString(), "/data/photos");
  EXPECT_EQ(root->GetTitle(), "/data/photos");
  EXPECT_EQ(root->GetFormattedString(Own(TViewType::vt_Name)), "/data/photos");
  EXPECT_EQ(root->GetFormattedString(Own(TViewType::vt_FullPath)), "/data/photos");
  EXPECT_EQ(root->GetFormattedString(Own(TViewType::vt_PathDelimiter)), "/");
  EXPECT_FALSE(root->IsCanceled());
}

TEST_F(RootTest, TitleOfAUrlRootLeavesOutTheCredentials) {
  auto root = TTestRoot::Make("https://ann:secret@example.org/sites/team");
  EXPECT_EQ(root->GetTitle().find("secret"), std::string::npos);
  EXPECT_NE(root->GetTitle().find("example.org/sites/team"), std::string::npos);
}

TEST_F(RootTest, ConstructorArgumentsOfTheWrongTypeAreRejected) {
  EXPECT_THROW(TTestRoot(TResolveArgs{}), EArgumentException);
  EXPECT_THROW(
      TTestRoot(TResolveArgs{std::string("registry"), std::string("e"), std::string("/x")}),
      EArgumentException);
  EXPECT_THROW(TTestRoot(TResolveArgs{std::shared_ptr<IScanRoots>(),
                                      std::shared_ptr<IHierarchicalEnumerator>(), 42}),
               EArgumentException);
}

TEST_F(RootTest, FillEndSetsTheStateBitsAndTellsObserversOnce) {
  struct TCase {
    bool Found;
    bool QueryMetaDataAfter;
  };
  for (TCase c : {TCase{true, true}, TCase{false, false}}) {
    TFillScript::Set([c](TBaseRoot&) { return c.Found; });
    auto root = TTestRoot::Make("/data");
    TFinishCounter counter;
    root->Subscribe(counter.Observer);
    root->Initialize();
    TRootStates state = root->GetRootState();
    EXPECT_FALSE(state.Contains(TRootState::rsUninitialized));
    EXPECT_FALSE(state.Contains(TRootState::rsScanning));
    EXPECT_TRUE(state.Contains(TRootState::rsScanFinished));
    EXPECT_EQ(state.Contains(TRootState::rsQueryMetaData), c.QueryMetaDataAfter);
    EXPECT_EQ(counter.Finished, 1);
    EXPECT_EQ(counter.Other, 0);
    EXPECT_TRUE(root->GetFillError().empty());
  }
}

TEST_F(RootTest, FailedFillLeavesARetryableRootThatIsNotFinishedAndStillTellsObservers) {
  std::atomic<int> attempt{0};
  TFillScript::Set([&attempt](TBaseRoot&) -> bool {
    if (++attempt == 1)
      throw EOSError("Access denied: /data");
    return true;
  });
  auto root = TTestRoot::Make("/data");
  TFinishCounter counter;
  root->Subscribe(counter.Observer);

  root->Initialize(); // the failure stays with the root, it is not raised
  EXPECT_EQ(counter.Finished, 1);
  EXPECT_NE(root->GetFillError().find("Access denied: /data"), std::string::npos);
  EXPECT_EQ(root->GetFormattedString(Own(TViewType::vt_Error)), root->GetFillError());
  TRootStates state = root->GetRootState();
  EXPECT_FALSE(state.Contains(TRootState::rsScanFinished)); // never "filled with nothing"
  EXPECT_FALSE(state.Contains(TRootState::rsScanning));
  EXPECT_TRUE(state.Contains(TRootState::rsQueryMetaData));

  root->Initialize(); // a later fill retries and succeeds
  EXPECT_EQ(counter.Finished, 2);
  EXPECT_TRUE(root->GetFillError().empty());
  EXPECT_TRUE(root->GetFormattedString(Own(TViewType::vt_Error)).empty());
  EXPECT_TRUE(root->GetRootState().Contains(TRootState::rsScanFinished));
}

TEST_F(RootTest, CanceledFillNeitherFinishesNorNotifies) {
  TFillScript::Set([](TBaseRoot& pRoot) {
    pRoot.Cancel();
    return true;
  });
  auto root = TTestRoot::Make("/data");
  TFinishCounter counter;
  root->Subscribe(counter.Observer);
  root->Initialize();
  EXPECT_EQ(counter.Finished, 0);
  EXPECT_FALSE(root->GetRootState().Contains(TRootState::rsScanFinished));
  EXPECT_TRUE(root->GetRootState().Contains(TRootState::rsCanceled));
  EXPECT_TRUE(root->IsCanceled());
}

/// A gate the fill waits at until the test opens it.
struct TRootGate {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Entered = false;
  bool Open = false;
  void Enter() {
    std::unique_lock lock(Lock);
    Entered = true;
    Changed.notify_all();
    Changed.wait_for(lock, 30s, [this] { return Open; });
  }
  bool WaitEntered() {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, 30s, [this] { return Entered; });
  }
  void Release() {
    std::lock_guard lock(Lock);
    Open = true;
    Changed.notify_all();
  }
};

TEST_F(RootTest, InitializeWhileAFillRunsDoesNotFillAgain) {
  TRootGate gate;
  TFillScript::Set([&gate](TBaseRoot&) {
    gate.Enter();
    return true;
  });
  auto root = TTestRoot::Make("/data");
  std::thread first([&] { root->Initialize(); });
  ASSERT_TRUE(gate.WaitEntered());
  EXPECT_TRUE(root->GetRootState().Contains(TRootState::rsScanning));
  std::vector<std::thread> others;
  for (int i = 0; i < 4; ++i)
    others.emplace_back([&] { root->Initialize(); });
  for (std::thread& t : others)
    t.join(); // they return at once: the fill is running
  gate.Release();
  first.join();
  EXPECT_EQ(root->Fills, 1);
  EXPECT_TRUE(root->GetRootState().Contains(TRootState::rsScanFinished));
}

TEST_F(RootTest, DisposeSetsDisposedClearsMonitoredDropsObserversAndCancels) {
  auto root = TTestRoot::Make("/data");
  root->IncludeRootStates({TRootState::rsMonitored});
  TFinishCounter counter;
  root->Subscribe(counter.Observer);
  std::shared_ptr<IDisposeToken> token = root->GetDisposeToken();
  std::shared_ptr<ICancellationIndicator> indicator = root->GetCancellationIndicator();

  root->Dispose();
  TRootStates state = root->GetRootState();
  EXPECT_TRUE(state.Contains(TRootState::rsDisposed));
  EXPECT_FALSE(state.Contains(TRootState::rsMonitored));
  EXPECT_TRUE(state.Contains(TRootState::rsCanceled));
  EXPECT_TRUE(token->IsDisposed());
  EXPECT_TRUE(indicator->IsCancellationRequested());
  root->NotifyObservers(nullptr, TElementOperation::tvoFinished);
  EXPECT_EQ(counter.Finished + counter.Other, 0);
  // A disposed root keeps its path and title, and no longer fills or tells.
  EXPECT_EQ(root->GetFormattedString(Own(TViewType::vt_FullPath)), "/data");
  EXPECT_EQ(root->GetTitle(), "/data");
  root->Initialize();
  EXPECT_FALSE(root->GetRootState().Contains(TRootState::rsScanFinished));
  EXPECT_EQ(root->GetRootOperations(), nullptr);
}

// The tokens that work holds outlive the root: no check of a gone root can
// touch freed memory, and each answers "canceled" once the root went.
TEST_F(RootTest, WorkHoldingTheTokensSeesCancellationWhileTheRootGoesAway) {
  for (int round = 0; round < 20; ++round) {
    auto root = TTestRoot::Make("/data");
    std::shared_ptr<IDisposeToken> token = root->GetDisposeToken();
    std::shared_ptr<ICancellationIndicator> indicator = root->GetCancellationIndicator();
    std::weak_ptr<TTestRoot> weak = root;
    std::atomic<bool> go{false};
    std::atomic<int> sawCanceled{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
      workers.emplace_back([&] {
        while (!go)
          std::this_thread::yield();
        for (;;) {
          bool canceled = indicator->IsCancellationRequested();
          if (auto alive = weak.lock())
            canceled = alive->IsCanceled() || canceled;
          if (canceled && token->IsDisposed()) {
            ++sawCanceled;
            return;
          }
          std::this_thread::yield();
        }
      });
    go = true;
    root->Dispose();
    root.reset(); // the last owner goes while the workers check
    for (std::thread& t : workers)
      t.join();
    EXPECT_EQ(sawCanceled, 4);
    EXPECT_TRUE(weak.expired());
  }
}

TEST_F(RootTest, ConcurrentStateChangesLoseNoBit) {
  for (int round = 0; round < 50; ++round) {
    auto root = TTestRoot::Make("/data");
    std::atomic<bool> go{false};
    std::thread scanner([&] {
      while (!go)
        std::this_thread::yield();
      root->IncludeRootStates({TRootState::rsScanning});
      root->IncludeRootStates({TRootState::rsScanFinished});
      root->ExcludeRootStates({TRootState::rsScanning});
    });
    std::thread canceler([&] {
      while (!go)
        std::this_thread::yield();
      root->Cancel();
    });
    std::thread disposer([&] {
      while (!go)
        std::this_thread::yield();
      root->IncludeRootStates({TRootState::rsDisposed});
    });
    go = true;
    scanner.join();
    canceler.join();
    disposer.join();
    TRootStates state = root->GetRootState();
    EXPECT_TRUE(state.Contains(TRootState::rsScanFinished));
    EXPECT_FALSE(state.Contains(TRootState::rsScanning));
    EXPECT_TRUE(state.Contains(TRootState::rsCanceled));
    EXPECT_TRUE(state.Contains(TRootState::rsDisposed));
  }
}

TEST_F(RootTest, IncludeAndExcludeAnswerWhatChanged) {
  auto root = TTestRoot::Make("/data");
  EXPECT_TRUE(root->IncludeRootStates({TRootState::rsHidden}));
  EXPECT_FALSE(root->IncludeRootStates({TRootState::rsHidden}));
  TRootStates before = root->ExcludeRootStates({TRootState::rsHidden});
  EXPECT_TRUE(before.Contains(TRootState::rsHidden));
  EXPECT_FALSE(root->GetRootState().Contains(TRootState::rsHidden));
}

TEST_F(RootTest, FindElementWalksBelowTheRootCaseSensitively) {
  auto root = TTestRoot::Make("/data");
  std::shared_ptr<IHierarchicalElement> element;
  // The root's own path, with or without trailing separator.
  for (const char* path : {"/data", "/data/"}) {
    root->FindElement(element, path, false, {THierarchicalObjectType::htFolder}, nullptr);
    EXPECT_EQ(element, root->GetRootElement()) << path;
  }
  // Above the root, beside it, and another case: nothing.
  for (const char* path : {"/", "/other", "/Data", "/Data/a"}) {
    root->FindElement(element, path, true, {THierarchicalObjectType::htFolder}, nullptr);
    EXPECT_EQ(element, nullptr) << path;
  }
  // Below: found only when it exists or is made.
  root->FindElement(element, "/data/a/b", false, {THierarchicalObjectType::htFolder}, nullptr);
  EXPECT_EQ(element, nullptr);
  root->FindElement(element, "/data/a/b", true, {THierarchicalObjectType::htFolder}, nullptr);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->GetFullPath(), "/data/a/b");
  std::shared_ptr<IHierarchicalElement> again;
  root->FindElement(again, "/data/a/b/", false, {THierarchicalObjectType::htFolder}, nullptr);
  EXPECT_EQ(again, element);
  root->FindElement(again, "/data/A/b", false, {THierarchicalObjectType::htFolder}, nullptr);
  EXPECT_EQ(again, nullptr); // "A" and "a" are two folders on a native root
  // Of a kind not asked for: nothing.
  root->FindElement(again, "/data/a/b", false, {THierarchicalObjectType::htFile}, nullptr);
  EXPECT_EQ(again, nullptr);
}

TEST_F(RootTest, FindElementOfAUrlNeedsTheRootsSchemeAndHost) {
  auto root = TTestRoot::Make("https://example.org/sites/team");
  std::shared_ptr<IHierarchicalElement> element;
  root->FindElement(element, "https://ann:secret@example.org/sites/team/My%20Docs", true,
                    {THierarchicalObjectType::htFolder}, nullptr);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->GetFullPath(), "https://example.org/sites/team/My Docs");
  for (const char* other :
       {"https://other.org/sites/team/My%20Docs", "ftp://example.org/sites/team/My%20Docs"}) {
    std::shared_ptr<IHierarchicalElement> none;
    root->FindElement(none, other, true, {THierarchicalObjectType::htFolder}, nullptr);
    EXPECT_EQ(none, nullptr) << other;
  }
  // A native root takes no URL at all.
  auto native = TTestRoot::Make("/data");
  native->FindElement(element, "https://example.org/data", true,
                      {THierarchicalObjectType::htFolder}, nullptr);
  EXPECT_EQ(element, nullptr);
}

/// A root whose source answers the raw root columns, with a fixed clock.
class TColumnsRoot : public TTestRoot {
public:
  using TTestRoot::TTestRoot;
  static std::shared_ptr<TColumnsRoot> Make() {
    return std::make_shared<TColumnsRoot>(TResolveArgs{std::shared_ptr<IScanRoots>(),
                                                       std::shared_ptr<IHierarchicalEnumerator>(),
                                                       std::string("/data")});
  }
  std::atomic<int64_t> Percent{0}, Capacity{0}, Excluded{0};
  TVellFileTime Now;
  void ScannedAt(TVellFileTime pTime) { SetScanTimeStamp(pTime); }
  int64_t GetPlainValue(const TShellColumnId& pColumn) override {
    if (pColumn == RootPercentColumn)
      return Percent;
    if (pColumn == VolumeCapacityColumn)
      return Capacity;
    if (pColumn == RootExcludedColumn)
      return Excluded;
    return TTestRoot::GetPlainValue(pColumn);
  }

protected:
  TVellFileTime CurrentTime() const override { return Now; }
};

/// Explicit format settings for the duration of a test.
struct TFixedFormats {
  explicit TFixedFormats(std::string pThousands = ",") {
    TFormatSettings settings; // short date MM/dd/yyyy, short time hh:nn
    settings.ThousandSeparator = std::move(pThousands);
    SetFormatSettings(settings);
  }
  ~TFixedFormats() { ResetFormatSettings(); }
};

TEST_F(RootTest, PercentTextsRoundAsTheRootColumnsSay) {
  auto root = TColumnsRoot::Make();
  struct TCase {
    int64_t Raw;
    const char* Text;
  };
  for (TCase c : {TCase{255000, "25%"}, TCase{9999, "0%"}, TCase{1000000, "100%"}}) {
    root->Percent = c.Raw;
    EXPECT_EQ(root->GetFormattedString(RootPercentColumn), c.Text) << c.Raw;
  }
  // vt_Percent: allocated of capacity, halves to the even neighbour.
  root->RootElement()->Allocated = 125;
  EXPECT_TRUE(root->GetFormattedString(Own(TViewType::vt_Percent)).empty()); // capacity 0
  root->Capacity = 1000;
  EXPECT_EQ(root->GetFormattedString(Own(TViewType::vt_Percent)), "12 %");
  root->RootElement()->Allocated = 135;
  EXPECT_EQ(root->GetFormattedString(Own(TViewType::vt_Percent)), "14 %");
}

TEST_F(RootTest, ExcludedCountIsGroupedAndEmptyForNone) {
  TFixedFormats formats(".");
  auto root = TColumnsRoot::Make();
  EXPECT_TRUE(root->GetFormattedString(RootExcludedColumn).empty());
  root->Excluded = 1234567;
  EXPECT_EQ(root->GetFormattedString(RootExcludedColumn), "1.234.567 Excluded");
  root->Excluded = 12;
  EXPECT_EQ(root->GetFormattedString(RootExcludedColumn), "12 Excluded");
}

TEST_F(RootTest, ScanCaptionNamesOlderScansByTimeOrDate) {
  TFixedFormats formats;
  auto local = [](int pDay, int pHour) {
    return TVellFileTime::FromDateTime(EncodeDateTime(2026, 3, pDay, pHour, 0));
  };
  auto root = TColumnsRoot::Make();
  root->Now = local(10, 12);
  EXPECT_TRUE(root->GetFormattedString(RootScanTimeColumn).empty()); // no scan yet
  struct TCase {
    TVellFileTime Scan;
    const char* Caption;
  };
  for (TCase c :
       {TCase{local(10, 10), ""}, TCase{local(10, 9), ""}, TCase{local(10, 7), " (Scan of 07:00)"},
        TCase{local(9, 23), " (Scan of 03/09/2026)"}}) {
    root->ScannedAt(c.Scan);
    EXPECT_EQ(root->GetFormattedString(RootScanTimeColumn), c.Caption) << c.Caption;
  }
  // A single item carries the date even today.
  root->ScannedAt(local(10, 11));
  root->IncludeRootStates({TRootState::rsSingleItem});
  EXPECT_EQ(root->GetFormattedString(RootScanTimeColumn), " (Scan of 03/10/2026)");
}

TEST_F(RootTest, ChildEnumeratorOfTheRootIsMadeForTheRootPath) {
  auto root = TTestRoot::Make("/data");
  EXPECT_NE(root->CreateEnumeratorForPath({}, nullptr), nullptr);
  EXPECT_NE(root->CreateEnumeratorForPath({}, root->GetRootElement()), nullptr);
  auto unsupported = TTestRoot::Make("nowhere:thing");
  EXPECT_EQ(unsupported->CreateEnumeratorForPath({}, nullptr), nullptr); // not supported: nil
  std::vector<std::string> asked = fFactory->Asked();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], "/data");
  EXPECT_EQ(asked[1], "/data");
  EXPECT_EQ(asked[2], "nowhere:thing");
}

} // namespace
} // namespace norvane
