// The presenter base of the result views: its subscription follows the root
// of the current object (and ends with no object and on disposal), a gone
// object counts as none, the notices of a scanning root are dropped while
// tvoFinished passes, and the view's title.
#include "presenters/RootFollowingPresenter.h"

#include "platform/Exceptions.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/DebugLogCapture.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using test::ItemOf;
using test::TCountingRoot;
using test::TDrivenGuiThread;
using test::TElementItem;
using TItem = std::shared_ptr<IHierarchicalObject>;

/// Counts the merged status updates.
class TFollowingPresenter : public TVuveZadedOrovoraravPresenter<IHierarchicalObject> {
public:
  TFollowingPresenter()
      : TVuveZadedOrovoraravPresenter<IHierarchicalObject>(nullptr, TKnownPresenters::Results) {}
  // The id picks the view whose caption GetTitle returns, so the title test can build a presenter
  // for several views; the other tests use the Results id.
  explicit TFollowingPresenter(TPresenterID pID)
      : TVuveZadedOrovoraravPresenter<IHierarchicalObject>(nullptr, pID) {}
  void UpdateStatus(TUpdateLevel) override { ++fStatusUpdates; }
  int fStatusUpdates = 0;
};

class RootFollowingPresenterTest : public ::testing::Test {
protected:
  // Stands first because members are built in this order and destroyed in reverse: the pump and
  // the fake clock are in place before the presenter is made and outlast the fixture's hold on it.
  TDrivenGuiThread fGui;
  std::shared_ptr<TCountingRoot> fRoot1 = std::make_shared<TCountingRoot>("/r1");
  std::shared_ptr<TCountingRoot> fRoot2 = std::make_shared<TCountingRoot>("/r2");
  std::shared_ptr<TFollowingPresenter> fPresenter = std::make_shared<TFollowingPresenter>();
};

TEST_F(RootFollowingPresenterTest, TheSubscriptionMovesWithTheRootAndEndsWithNoObjectAndOnDispose) {
  // Capturing starts before the first object is set, so the line for /r1 is in the log too.
  test::TDebugLogCaptureScope log;
  fPresenter->SetCurrentObject(ItemOf(fRoot1, "/r1/a"));
  EXPECT_EQ(fRoot1->Observers(), 1u);
  EXPECT_EQ(fPresenter->GetObservedRoot(), fRoot1);
  fPresenter->SetCurrentObject(ItemOf(fRoot1, "/r1/b")); // the same root: nothing moves
  EXPECT_EQ(fRoot1->Observers(), 1u);
  // Update with a new object moves the subscription just as SetCurrentObject does: /r1 loses its
  // observer and /r2 gains one.
  fPresenter->Update(ItemOf(fRoot2, "/r2/c"), TUpdateLevel::ualFull);
  EXPECT_EQ(fRoot1->Observers(), 0u);
  EXPECT_EQ(fRoot2->Observers(), 1u);
  const std::string registered = fPresenter->ClassName() + " registered as observer for: ";
  // Three objects were set but two lines are expected: /r1/b shares the root of /r1/a and so
  // registers nothing anew.
  EXPECT_EQ(log->LinesStartingWith(registered),
            (std::vector<std::string>{registered + "/r1", registered + "/r2"}));

  // The current object is not null here, yet the subscription to /r2 must still end, because
  // MakeItem creates its item with a null root.
  fPresenter->SetCurrentObject(test::MakeItem("/free/d")); // an item of no root
  EXPECT_EQ(fRoot2->Observers(), 0u);
  EXPECT_EQ(fPresenter->GetObservedRoot(), nullptr);
  fPresenter->SetCurrentObject(ItemOf(fRoot1, "/r1/e"));
  EXPECT_EQ(fRoot1->Observers(), 1u);
  fPresenter->SetCurrentObject(nullptr);
  EXPECT_EQ(fRoot1->Observers(), 0u);

  // Subscribes once more, so that Dispose has a live subscription to end.
  fPresenter->SetCurrentObject(ItemOf(fRoot2, "/r2/f"));
  EXPECT_EQ(fRoot2->Observers(), 1u);
  fPresenter->Dispose();
  EXPECT_EQ(fRoot2->Observers(), 0u);
  fPresenter->SetCurrentObject(ItemOf(fRoot1, "/r1/g"));
  EXPECT_EQ(fRoot1->Observers(), 0u) << "a disposed presenter observes nothing";
}

TEST_F(RootFollowingPresenterTest, ConcurrentChangesLeaveTheSubscriptionOnTheWinnersRoot) {
  std::vector<std::thread> threads;
  // The parity of i + t picks the root, so neighbouring threads pull in opposite directions. At
  // the last step, i = 199, thread 0 sets an item of fRoot1 (199 is odd) and thread 1 one of
  // fRoot2 (200 is even), so either root may win.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        fPresenter->SetCurrentObject(ItemOf((i + t) % 2 ? fRoot1 : fRoot2, "/x"));
    });
  for (std::thread& thread : threads)
    thread.join();
  // The winner differs from run to run, so it is read back after the joins and the observed root
  // is compared with its root.
  const TItem current = fPresenter->GetCurrentObject();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(fPresenter->GetObservedRoot(), current->GetRoot());
  // A sum of one rules out both a subscription left behind on the losing root and none at all.
  EXPECT_EQ(fRoot1->Observers() + fRoot2->Observers(), 1u);
}

TEST_F(RootFollowingPresenterTest, AGoneObjectIsTakenAsNone) {
  auto removing = MakeConstructed<TElementItem>(fRoot1);
  removing->SetFullPath("/r1/removing");
  // The state is set before the presenter sees the element; the empty second argument clears no
  // other state.
  removing->ChangeFolderStatesInterlocked(TFolderStates{TFolderState::fsRemoving}, {});
  auto disposedRoot = std::make_shared<TCountingRoot>("/r3");
  const TItem ofDisposedRoot = ItemOf(disposedRoot, "/r3/a");
  // The item is made while its root is live, and disposedRoot keeps the root in memory afterwards,
  // so it is the disposal that makes the item count as gone.
  disposedRoot->Dispose();
  auto live = MakeConstructed<TElementItem>(fRoot2);
  live->SetFullPath("/r2/live");

  struct TCase {
    const char* Name;
    TItem Object;
    bool Taken;
  };
  for (const TCase& test : {TCase{"an element being removed", removing, false},
                            TCase{"an item of a disposed root", ofDisposedRoot, false},
                            TCase{"a live element", live, true}}) {
    SCOPED_TRACE(test.Name);
    // Starts from a live object on fRoot1, so a refused object has something to replace. The count
    // on fRoot1 must fall to zero in the live case as well, since that element belongs to fRoot2.
    fPresenter->SetCurrentObject(ItemOf(fRoot1, "/r1/before"));
    fPresenter->Update(test.Object, TUpdateLevel::ualFull);
    EXPECT_EQ(fPresenter->GetCurrentObject(), test.Taken ? test.Object : nullptr);
    EXPECT_EQ(fRoot1->Observers(), 0u);
    EXPECT_EQ(fRoot2->Observers(), test.Taken ? 1u : 0u);
  }
}

TEST_F(RootFollowingPresenterTest, NoticesOfAScanningRootAreDroppedButFinishedPasses) {
  struct TCase {
    bool Scanning;
    TElementOperation Operation;
    int StatusUpdates;
  };
  for (const TCase& test :
       {TCase{false, TElementOperation::tvoChanged, 1}, TCase{false, TElementOperation::tvoAdd, 1},
        TCase{true, TElementOperation::tvoChanged, 0}, TCase{true, TElementOperation::tvoAdd, 0},
        TCase{true, TElementOperation::tvoFinished, 1}}) {
    SCOPED_TRACE(testing::Message() << "scanning " << test.Scanning << ", operation "
                                    << static_cast<int>(test.Operation));
    // A new root and presenter per case keep the scanning state and the update count from carrying
    // over.
    auto root = std::make_shared<TCountingRoot>("/scan");
    if (test.Scanning)
      root->IncludeRootStates(TRootStates{TRootState::rsScanning});
    auto presenter = std::make_shared<TFollowingPresenter>();
    presenter->SetCurrentObject(ItemOf(root, "/scan/shown"));
    // The root tells from its own thread.
    std::thread([&] { root->NotifyObservers(ItemOf(root, "/scan/other"), test.Operation); }).join();
    // Runs what is queued, moves the fake clock on 500 ms and runs what that queued, so a count of
    // 0 means the notice was dropped and is not still waiting.
    fGui.Advance(500);
    EXPECT_EQ(presenter->fStatusUpdates, test.StatusUpdates);
    presenter->Dispose();
  }
}

TEST_F(RootFollowingPresenterTest, WithoutACurrentObjectOnlyFinishedPasses) {
  // Called directly, because without a current object the presenter is subscribed to no root that
  // could pass the notice on.
  fPresenter->UpdateElement(ItemOf(fRoot1, "/r1/a"), TElementOperation::tvoChanged);
  EXPECT_EQ(fPresenter->GetPendingOperation(), TElementOperation::tvoInvalid);
  fPresenter->UpdateElement(ItemOf(fRoot1, "/r1/a"), TElementOperation::tvoFinished);
  // Read before the queue is pumped or the clock moved, so the operation accepted is still
  // pending.
  EXPECT_EQ(fPresenter->GetPendingOperation(), TElementOperation::tvoFinished);
}

TEST_F(RootFollowingPresenterTest, TheTitleIsTheCaptionOfThePresentersView) {
  struct TCase {
    TPresenterID ID;
    const char* Title;
  };
  for (const TCase& test : {TCase{TKnownPresenters::Results, "Results"},
                            TCase{TKnownPresenters::PieChart, "Folders Pie Chart"},
                            TCase{TKnownPresenters::BiggestSearch, "Biggest Files"}}) {
    auto presenter = std::make_shared<TFollowingPresenter>(test.ID);
    EXPECT_EQ(presenter->GetTitle(TMarkState::ms_All), test.Title);
    EXPECT_EQ(presenter->GetShortTitle(), "");
  }
  // An id that belongs to no known view has no caption: GetTitle throws instead of returning an
  // empty title.
  auto unnamed =
      std::make_shared<TFollowingPresenter>(TPresenterID{"{11111111-0000-0000-0000-0000000000AA}"});
  EXPECT_THROW(unnamed->GetTitle(TMarkState::ms_UnSpecified), ENotImplemented);
}

} // namespace
} // namespace norvane
