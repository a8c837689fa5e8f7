// The presenter framework and the manager: the id arrays, the merging of a
// burst of notifications into one status update (also while the delayed
// update takes the pending one on the GUI thread), the removal of the shown
// object, disposal, and the manager's updates of visible, hidden and
// self-refreshing presenters from any thread.
#include "presenters/Presenter.h"

#include "presenters/PresenterManager.h"
#include "tests/presenters/PresenterTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using test::MakeItem;
using test::TDrivenGuiThread;
using TItem = std::shared_ptr<IHierarchicalObject>;

// The three ids differ only in their last digit. In the manager tests cB goes to the one presenter
// that is registered as not following the current object.
const TGuid cA{"{11111111-0000-0000-0000-000000000001}"};
const TGuid cB{"{11111111-0000-0000-0000-000000000002}"};
const TGuid cC{"{11111111-0000-0000-0000-000000000003}"};

TEST(PresenterIDsTest, ArraysKeepOrderAndDuplicatesAsTheRulesSay) {
  struct TCase {
    const char* Name;
    TPresenterIDs A, B, Intersect, Except;
  };
  // Both results are built from A. Taking cB out of {cA, cB, cA} leaves cA twice, so this is no
  // set difference. In the second case B lists its ids the other way round, so {cC, cB} can only
  // come from A's order.
  const std::vector<TCase> cases = {
      {"duplicates of a stay", {cA, cB, cA}, {cB}, {cB}, {cA, cA}},
      {"order of a", {cC, cA, cB}, {cB, cC}, {cC, cB}, {cA}},
      {"empty b", {cA}, {}, {}, {cA}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    EXPECT_EQ(IntersectPresenterIDs(test.A, test.B), test.Intersect);
    EXPECT_EQ(ExceptPresenterIDs(test.A, test.B), test.Except);
  }
  // Adding, unlike the two calls above, drops a duplicate: the second cA leaves the array at {cA,
  // cB}.
  TPresenterIDs ids;
  PresenterIDsAdd(ids, cA);
  PresenterIDsAdd(ids, cB);
  PresenterIDsAdd(ids, cA);
  EXPECT_EQ(ids, (TPresenterIDs{cA, cB}));
}

/// Counts the merged status updates and the objects it was given.
class TCountingPresenter : public TPresenter<IHierarchicalObject> {
public:
  using TPresenter::TPresenter;
  // Does not call the base, so a merged update leaves no trace but the count and the level.
  void UpdateStatus(TUpdateLevel pLevel) override {
    ++fStatusUpdates;
    fLastLevel = pLevel;
  }
  // Counts first, then hands on to the base, because the tests also read the current object that
  // the base keeps.
  void Update(const TItem& pObject, TUpdateLevel pLevel) override {
    ++fUpdates;
    fLastObject = pObject;
    TPresenter::Update(pObject, pLevel);
  }
  // Only this counter is atomic. The plain fields below may be read only on the thread that runs
  // the updates, or after joining it.
  std::atomic<int> fStatusUpdates{0};
  int fUpdates = 0;
  TItem fLastObject;
  // Starts at a level other than ualFull, so a test that finds ualFull knows an update set it.
  TUpdateLevel fLastLevel = TUpdateLevel::ualRepaint;
};

class PresenterTest : public ::testing::Test {
protected:
  // The object is set directly and must not count as an update: the removal test expects fUpdates
  // to be 1 in all.
  std::shared_ptr<TCountingPresenter> MakePresenter() {
    auto presenter = std::make_shared<TCountingPresenter>(nullptr, cA);
    presenter->SetCurrentObject(fShown);
    return presenter;
  }
  TDrivenGuiThread fGui;
  TItem fShown = MakeItem("/data/shown", 1, true);
};

TEST_F(PresenterTest, BurstOfNotificationsGivesOneStatusUpdateAfterTheDelay) {
  auto presenter = MakePresenter();
  const TItem other = MakeItem("/data/other", 1);
  presenter->UpdateElement(other, TElementOperation::tvoAdd);
  fGui.Advance(100);
  presenter->UpdateElement(other, TElementOperation::tvoChanged);
  presenter->UpdateElement(other, TElementOperation::tvoAdd);
  // The delay runs from the first notification and later ones do not restart it: 100 + 399 = 499
  // is still too early, and the next step reaches 500.
  fGui.Advance(399);
  EXPECT_EQ(presenter->fStatusUpdates, 0);
  fGui.Advance(1);
  EXPECT_EQ(presenter->fStatusUpdates, 1);
  EXPECT_EQ(presenter->fLastLevel, TUpdateLevel::ualFull);
  EXPECT_EQ(presenter->GetPendingOperation(), TElementOperation::tvoInvalid);
  // A long wait shows that the two later notifications left no second update behind.
  fGui.Advance(5000);
  EXPECT_EQ(presenter->fStatusUpdates, 1);
}

TEST_F(PresenterTest, RemovalOfTheShownObjectClearsTheViewAtOnce) {
  auto presenter = MakePresenter();
  // The clock is not moved in this test, so the clearing has to happen inside this call and not
  // through the delayed status update.
  presenter->UpdateElement(fShown, TElementOperation::tvoRemove);
  EXPECT_EQ(presenter->fUpdates, 1);
  EXPECT_EQ(presenter->GetCurrentObject(), nullptr);
  EXPECT_EQ(presenter->fStatusUpdates, 0);
}

TEST_F(PresenterTest, DisposedPresenterNeverRunsItsPendingUpdate) {
  auto presenter = MakePresenter();
  presenter->UpdateElement(MakeItem("/data/x", 1), TElementOperation::tvoChanged);
  // Time does not advance here, so the update is still waiting for its delay when Dispose comes.
  fGui.Pump();
  presenter->Dispose();
  EXPECT_TRUE(presenter->IsCancellationRequested());
  EXPECT_EQ(presenter->GetCurrentObject(), nullptr); // the view was cleared
  fGui.Advance(10000);
  // A notification after disposal must be dropped as well; the single count at the end covers
  // both.
  presenter->UpdateElement(MakeItem("/data/y", 1), TElementOperation::tvoAdd);
  fGui.Advance(10000);
  EXPECT_EQ(presenter->fStatusUpdates, 0);
}

TEST_F(PresenterTest, ReactionFilterIgnoresOtherElements) {
  auto presenter = MakePresenter();
  presenter->SetUpdateOnElements(TReactOnElementsConfiguration::None);
  presenter->UpdateElement(fShown, TElementOperation::tvoChanged);
  presenter->SetUpdateOnElements(TReactOnElementsConfiguration::CurrentElementOnly);
  presenter->UpdateElement(MakeItem("/data/elsewhere", 1), TElementOperation::tvoChanged);
  fGui.Advance(1000);
  EXPECT_EQ(presenter->fStatusUpdates, 0);
  // The counterpart of the two ignored calls: without it, a presenter that never updates at all
  // would pass.
  presenter->UpdateElement(fShown, TElementOperation::tvoChanged);
  fGui.Advance(1000);
  EXPECT_EQ(presenter->fStatusUpdates, 1);
}

// Notifications from worker threads while the GUI thread keeps taking the
// pending operation: whatever the interleaving, the last notification is
// applied, no operation stays pending without an update on the way.
TEST_F(PresenterTest, NotificationsRacingTheDelayedUpdateNeverStallThePresenter) {
  auto presenter = MakePresenter();
  const TItem other = MakeItem("/data/other", 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t)
    workers.emplace_back([&, t] {
      // The shift by t makes neighbouring threads start with different operations: t = 0 begins
      // with tvoChanged, t = 1 with tvoAdd.
      for (int i = 0; i < 20000 && !stop.load(); ++i)
        presenter->UpdateElement(other, (i + t) % 2 ? TElementOperation::tvoAdd
                                                    : TElementOperation::tvoChanged);
    });
  std::atomic<int> running{3};
  // The joins need a thread of their own, since the test's thread must keep advancing the clock
  // while the workers run. The flag drops from 3 to 0 in one step, after the last join.
  std::thread watcher([&] {
    for (std::thread& worker : workers)
      worker.join();
    running.store(0);
  });
  // Each turn advances by the full delay, so pending operations are taken while new ones still
  // arrive.
  while (running.load() > 0)
    fGui.Advance(500);
  watcher.join();
  // One more quiet round: everything queued is applied now.
  fGui.Advance(500);
  // A second delay, for an update that was only scheduled during the first.
  fGui.Advance(500);
  EXPECT_EQ(presenter->GetPendingOperation(), TElementOperation::tvoInvalid);
  const int before = presenter->fStatusUpdates;
  // How many updates the race gives depends on the interleaving, so only a lower bound holds here.
  EXPECT_GE(before, 1);
  presenter->UpdateElement(other, TElementOperation::tvoChanged);
  fGui.Advance(500);
  // Exactly one more: an operation left pending without an update on the way would swallow this
  // notification, as a burst merges into what is already pending.
  EXPECT_EQ(presenter->fStatusUpdates, before + 1) << "the presenter stalled";
}

/// The message of the EInvalidArgumentValue pCall raises; empty when none.
std::string ErrorOf(const std::function<void()>& pCall) {
  // Exceptions of other types pass through and fail the test.
  try {
    pCall();
  } catch (const EInvalidArgumentValue& error) {
    return error.what();
  }
  return {};
}

// --- The manager ---------------------------------------------------------------------------

class TView : public IPresenterView {
public:
  // Hides one id at most; a test sets fHidden before the manager asks.
  bool IsPresenterVisible(const TPresenterID& pID) override { return pID != fHidden; }
  void NotifyView() override {}
  TPresenterID fHidden;
};

class PresenterManagerTest : public ::testing::Test {
protected:
  // Indexes 0, 1 and 2 of fPresenters stand for cA, cB and cC throughout the tests. The manager
  // comes first because the presenters are constructed with it.
  void SetUp() override {
    fManager = std::make_shared<TPresenterManager<IHierarchicalObject>>(fView);
    fManager->Initialize();
    for (const TGuid& id : {cA, cB, cC})
      fPresenters.push_back(std::make_shared<TCountingPresenter>(fManager, id));
    fManager->RegisterPresenter(cA, fPresenters[0], true);
    fManager->RegisterPresenter(cB, fPresenters[1], false); // does not follow
    fManager->RegisterPresenter(cC, fPresenters[2], true);
  }
  // Also runs after the test that disposes the manager itself, so a second Dispose has to be
  // harmless.
  void TearDown() override { fManager->Dispose(); }

  // Declared first and so destroyed last, after the manager and the presenters.
  TDrivenGuiThread fGui;
  std::shared_ptr<TView> fView = std::make_shared<TView>();
  std::shared_ptr<TPresenterManager<IHierarchicalObject>> fManager;
  std::vector<std::shared_ptr<TCountingPresenter>> fPresenters;
};

TEST_F(PresenterManagerTest, CurrentObjectReachesVisibleFollowersAndEmptiesHiddenOnes) {
  fView->fHidden = cC;
  const TItem object = MakeItem("/data/folder", 1, true);
  // Gives the presenter that does not follow something to lose; otherwise a null object would not
  // tell whether it had been cleared.
  fPresenters[1]->SetCurrentObject(MakeItem("/data/kept", 1));
  fManager->SetCurrentHierarchicalObject(object);
  fManager->SetCurrentHierarchicalObject(object); // the same again: nothing
  EXPECT_EQ(fPresenters[0]->fUpdates, 1);
  EXPECT_EQ(fPresenters[0]->GetCurrentObject(), object);
  EXPECT_EQ(fPresenters[1]->fUpdates, 0);
  EXPECT_NE(fPresenters[1]->GetCurrentObject(), nullptr);
  // The count matters as much as the null below: fLastObject starts out null, so only the count
  // proves that the hidden presenter was emptied and not skipped.
  EXPECT_EQ(fPresenters[2]->fUpdates, 1);
  EXPECT_EQ(fPresenters[2]->fLastObject, nullptr);
}

TEST_F(PresenterManagerTest, ChangeFromAWorkerIsQueuedAndShowsTheLatestObject) {
  const TItem first = MakeItem("/data/1", 1);
  const TItem second = MakeItem("/data/2", 1);
  std::thread worker([&] {
    fManager->SetCurrentHierarchicalObject(first);
    fManager->SetCurrentHierarchicalObject(second);
  });
  // Joined before any pumping, so both changes are made by the time the GUI thread handles the
  // first. The number of updates is left open; only the final object counts.
  worker.join();
  EXPECT_EQ(fPresenters[0]->fUpdates, 0); // nothing ran on the worker
  fGui.Pump();
  EXPECT_EQ(fPresenters[0]->GetCurrentObject(), second);
}

TEST_F(PresenterManagerTest, ConcurrentChangesLeaveOneOfTheObjects) {
  std::vector<TItem> objects;
  for (int i = 0; i < 8; ++i)
    objects.push_back(MakeItem("/data/" + std::to_string(i), 1));
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      // The threads end on different objects: i = 1999 gives index 7 for t = 0, then 0, 1 and 2
      // for the others. Which write comes last is open, so the test accepts any of the eight.
      for (int i = 0; i < 2000; ++i)
        fManager->SetCurrentHierarchicalObject(objects[(i + t) % objects.size()]);
    });
  for (std::thread& worker : workers)
    worker.join();
  fGui.Pump();
  const TItem current = fManager->GetCurrentHierarchicalObject();
  EXPECT_NE(std::find(objects.begin(), objects.end(), current), objects.end());
  // The presenter must agree with the manager once the queue is empty; a queued change that
  // carried an outdated object would show here.
  EXPECT_EQ(fPresenters[0]->GetCurrentObject(), current);
}

TEST_F(PresenterManagerTest, LookupsAndErrors) {
  const std::string message = ErrorOf([this] {
    fManager->UpdatePresenter(TGuid{"{99999999-0000-0000-0000-000000000000}"}, nullptr,
                              TUpdateLevel::ualFull);
  });
  EXPECT_NE(message.find("There is no presenter registered for this ID"), std::string::npos)
      << message;
  EXPECT_THROW(fManager->RegisterPresenter(cA, fPresenters[0], true), EInvalidOperation);
  const TGuid unknown{"{99999999-0000-0000-0000-000000000001}"};
  // An unknown id is skipped without an error, and the result follows the order asked for, not
  // that of registration.
  std::vector<std::shared_ptr<IPresenter<IHierarchicalObject>>> found =
      fManager->GetPresenters({cC, unknown, cA});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], fPresenters[2]);
  EXPECT_EQ(found[1], fPresenters[0]);
  fView->fHidden = cB;
  // An empty id array means no restriction. With cB hidden, asking for visible presenters gives 2
  // and asking for all gives 3, so presenters that do not follow are found too.
  const TPresenterIDs all;
  EXPECT_EQ(fManager->FindPresenters(nullptr, true, all).size(), 2u);
  EXPECT_EQ(fManager->FindPresenters(nullptr, false, all).size(), 3u);
  // Disposing the manager also disposes its presenters and forgets their ids.
  fManager->Dispose();
  for (const auto& presenter : fPresenters)
    EXPECT_TRUE(presenter->IsCancellationRequested());
  EXPECT_TRUE(fManager->GetPresenterIDs().empty());
}

} // namespace
} // namespace norvane
