// The shell link mediator: broadcasts skip the sender and keep registration
// order, a control calling back during a broadcast is not heard, the veto is
// asked once per folder, history moves make every control follow without
// growing the history, and the mediator's own state survives a control that
// raises.
#include "shell/ShellLink.h"

#include "ShellServicesSupport.h"
#include "platform/Exceptions.h"
#include "shell/SelectionList.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvane {
namespace {

// Makes an item from the path text. The tests use it for paths such as "/secret" that they never
// create; where the history needs an existing folder they use Real() instead.
TItemIdListPtr Folder(std::string_view pPath) {
  return TVellItemIdList::CreateSimpleIdList(pPath);
}

/// A linked control that writes what it is told into a shared log.
class TFakeControl : public IVellShellControl {
public:
  TFakeControl(std::string pName, std::vector<std::string>& pLog)
      : fName(std::move(pName)), fLog(pLog) {}
  // The mediator hands out its controls as plain pointers, so a control has to leave before it
  // dies. If the mediator went first, it has already called SetShellLink(nullptr), and there is
  // nothing left to leave.
  ~TFakeControl() override {
    if (fShellLink != nullptr)
      fShellLink->UnregisterShellControl(this);
  }

  // Leaves the old mediator before the pointer changes and joins the new one after it, so a
  // control is never registered with two. The log line comes last and is also written when the
  // mediator itself detaches the control from its destructor.
  void SetShellLink(TVellShellLink* pShellLink) override {
    if (fShellLink != nullptr)
      fShellLink->UnregisterShellControl(this);
    fShellLink = pShellLink;
    if (fShellLink != nullptr)
      fShellLink->RegisterShellControl(this);
    fLog.push_back(fName + (pShellLink ? " attached" : " detached"));
  }
  TVellShellLink* GetShellLink() const override { return fShellLink; }
  // Logs first and misbehaves afterwards, so the log shows that the control was told even when it
  // then calls back, raises or leaves.
  void NotifyPathChanged(const TItemIdListPtr& pPidl) override {
    fLog.push_back(fName + " path " + pPidl->Name());
    // Calls back with a different folder. If the mediator listened, "/echo" would show up as the
    // current folder or in the log.
    if (EchoPath && fShellLink != nullptr)
      fShellLink->PathChanged(this, Folder("/echo"));
    if (RaiseOnPath)
      throw std::runtime_error("control failed");
    if (LeaveOnPath)
      SetShellLink(nullptr);
  }
  void NotifyFileChanged(const TItemIdListPtr&, const TItemIdListPtr& pFilePidl) override {
    fLog.push_back(fName + " file " + pFilePidl->Name());
  }
  void SelectAll() override { fLog.push_back(fName + " select all"); }
  void Refresh(TRefreshLevel pLevel, const TItemIdListPtr&) override {
    fLog.push_back(fName + " refresh " + std::string(EnumIdentifier(pLevel)));
  }
  // The result tells the mediator whether to go on asking: false passes the request to the next
  // control, true ends it.
  bool GoUp() override {
    fLog.push_back(fName + " up");
    return CanGoUp;
  }

  // The four switches are off by default; a test turns on just the one behaviour it needs.
  bool EchoPath = false;
  bool RaiseOnPath = false;
  bool LeaveOnPath = false;
  bool CanGoUp = false;

private:
  const std::string fName;
  // Shared by the controls of a test, so that the order of calls across them can be checked. The
  // vector has to outlive each control that writes to it.
  std::vector<std::string>& fLog;
  TVellShellLink* fShellLink = nullptr;
};

// The one fake that takes a filter. It stores the text and writes no log line, so filter tests
// look at Filter and not at the log.
class TFilteredControl : public TFakeControl, public IVellSupportsFilter {
public:
  using TFakeControl::TFakeControl;
  void SetFilter(const std::string& pFilter) override { Filter = pFilter; }
  std::string Filter;
};

// One mediator with three controls, attached in the order tree, list, edit. The expected logs
// depend on that order. A test makes a call in the name of one control and then checks the shared
// log, in which OnChange writes its own "changed" lines.
class ShellLinkMediator : public testing::Test {
protected:
  void SetUp() override {
    // The history replaces a current entry that no longer exists, so its
    // folders are real.
    for (const char* name : {"a", "b", "c"})
      std::filesystem::create_directories(fScratch / name);
    fTree.SetShellLink(&fLink);
    fList.SetShellLink(&fLink);
    fEdit.SetShellLink(&fLink);
    // Removes the three "attached" lines, so each test starts with an empty log.
    fLog.clear();
    fLink.OnChange = [&](TVellShellLink&, const TItemIdListPtr& pFolder) {
      fLog.push_back("changed " + (pFolder ? pFolder->Name() : std::string("-")));
    };
  }

  // An item for one of the scratch folders, for tests that step through the history.
  TItemIdListPtr Real(std::string_view pName) { return Folder(fScratch / pName); }

  // The order of these members matters, as they are destroyed from last to first: the controls go
  // while the mediator they unregister from is alive, and the log outlives them all.
  testing_support::TScratchFolder fScratch;
  std::vector<std::string> fLog;
  TVellShellLink fLink;
  TFakeControl fTree{"tree", fLog};
  TFilteredControl fList{"list", fLog};
  TFakeControl fEdit{"edit", fLog};
};

TEST_F(ShellLinkMediator, PathChangeReachesTheOthersInOrderAndFiresOnChangeEachTime) {
  fLink.RegisterShellControl(&fTree);
  EXPECT_EQ(fLink.ShellControls().size(), 3u) << "registered twice, kept once";

  // The list is the sender and is left out; the tree and the edit are told in order of
  // registration, and OnChange comes after them.
  fLink.PathChanged(&fList, Folder("/a"));
  EXPECT_EQ(fLog, (std::vector<std::string>{"tree path a", "edit path a", "changed a"}));
  EXPECT_EQ(fLink.CurrentFolderItemIdList()->Path(), "/a");
  EXPECT_EQ(fLink.Count(), 1);

  fLog.clear();
  // The sender is another control this time, but the folder is the current one, so no control is
  // told and the history stays at one entry.
  fLink.PathChanged(&fTree, Folder("/a"));
  EXPECT_EQ(fLog, (std::vector<std::string>{"changed a"})) << "the same folder: only OnChange";
  EXPECT_EQ(fLink.Count(), 1);
}

TEST_F(ShellLinkMediator, ACallBackDuringABroadcastIsIgnored) {
  // The edit answers with "/echo" while "/a" is still being sent out. The folder stays "/a", and
  // no control logs a path named echo.
  fEdit.EchoPath = true;
  fLink.PathChanged(&fTree, Folder("/a"));
  EXPECT_EQ(fLink.CurrentFolderItemIdList()->Path(), "/a");
  EXPECT_EQ(fLog, (std::vector<std::string>{"list path a", "edit path a", "changed a"}));
  // The mediator must be listening again once the broadcast is over.
  EXPECT_TRUE(fLink.GetEnabled());
}

TEST_F(ShellLinkMediator, AControlThatRaisesLeavesTheMediatorEnabled) {
  fList.RaiseOnPath = true;
  // The exception reaches the caller of PathChanged; the mediator does not swallow it.
  EXPECT_THROW(fLink.PathChanged(&fTree, Folder("/a")), std::runtime_error);
  EXPECT_TRUE(fLink.GetEnabled());
  fLog.clear();
  fList.RaiseOnPath = false;
  // A different folder from the one that failed, so it has to be sent out whether or not "/a" was
  // kept as the current one.
  fLink.PathChanged(&fTree, Folder("/b"));
  EXPECT_EQ(fLog.back(), "changed b");
}

TEST_F(ShellLinkMediator, AControlMayLeaveWhileItIsTold) {
  // The list unregisters itself from inside the broadcast. The edit, registered after it, must
  // still be told, so the loop may not lose its place when the set of controls shrinks.
  fList.LeaveOnPath = true;
  fLink.PathChanged(&fTree, Folder("/a"));
  EXPECT_EQ(fLog,
            (std::vector<std::string>{"list path a", "list detached", "edit path a", "changed a"}));
  EXPECT_EQ(fLink.ShellControls(), (std::vector<IVellShellControl*>{&fTree, &fEdit}));
}

TEST_F(ShellLinkMediator, TheVetoStopsANavigationAndIsAskedOncePerFolder) {
  int asked = 0;
  // The handler refuses by setting pCancel, and counts its calls to show when it is asked.
  fLink.OnNavigating = [&](IVellShellControl* pSender, const TItemIdListPtr& pTarget,
                           bool& pCancel) {
    ++asked;
    EXPECT_EQ(pSender, &fTree);
    pCancel = pTarget->Path() == "/secret";
  };
  fLink.PathChanged(&fTree, Folder("/secret"));
  // The same refused folder again: it stays refused without a second question, so the counter
  // remains at 1.
  fLink.PathChanged(&fTree, Folder("/secret"));
  EXPECT_TRUE(fLog.empty()) << "refused: no control told, no OnChange";
  EXPECT_EQ(asked, 1);
  // Nothing was accepted so far, so there is still no current folder.
  EXPECT_EQ(fLink.CurrentFolderItemIdList(), nullptr);

  // Another folder is a new question, and this one is let through.
  fLink.PathChanged(&fTree, Folder("/open"));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(fLog.back(), "changed open");
}

TEST_F(ShellLinkMediator, HistoryMovesMakeEveryControlFollowWithoutGrowingTheHistory) {
  for (const char* path : {"a", "b", "c"})
    fLink.PathChanged(&fTree, Real(path));
  ASSERT_EQ(fLink.Count(), 3);
  EXPECT_FALSE(fLink.IsMovePossible(1));
  fLog.clear();

  // From index 2 back by 2 to index 0, with one broadcast for the target and none for b on the
  // way.
  fLink.MoveBack(2);
  EXPECT_EQ(fLog,
            (std::vector<std::string>{"tree path a", "list path a", "edit path a", "changed a"}))
      << "a move has no sender: every control follows";
  EXPECT_EQ(fLink.Count(), 3);
  EXPECT_EQ(fLink.Position(), 0);

  fLog.clear();
  fLink.MoveBack(1);
  EXPECT_TRUE(fLog.empty()) << "nothing before the first entry";
  EXPECT_FALSE(fLink.IsMovePossible(-1));

  fLink.MoveForward(1);
  EXPECT_EQ(fLink.CurrentFolderItemIdList()->Name(), "b");
  EXPECT_EQ(fLink.Count(), 3);

  // Ignored, not clamped: clamping would have moved to 0, but the position stays at b.
  fLink.SetPosition(-5);
  EXPECT_EQ(fLink.Position(), 1) << "a negative position is ignored";
}

TEST_F(ShellLinkMediator, AHistoryMoveOfHundredsOfStepsGoesThatFar) {
  // 302 folders: a jump of 300 back from the last reaches the second one.
  for (int i = 0; i < 302; ++i) {
    // Each folder is really created. With a missing one, the next PathChanged would replace the
    // entry instead of adding one, and the count would not reach 302.
    const std::string name = "step" + std::to_string(i);
    std::filesystem::create_directories(fScratch / name);
    fLink.PathChanged(&fTree, Real(name));
  }
  ASSERT_EQ(fLink.Count(), 302);
  ASSERT_EQ(fLink.Position(), 301);

  fLink.MoveBack(300);
  EXPECT_EQ(fLink.Position(), 1);
  EXPECT_EQ(fLink.CurrentFolderItemIdList()->Name(), "step1");

  // 1 + 300 is exactly the last index, 301.
  fLink.MoveForward(300);
  EXPECT_EQ(fLink.Position(), 301);
  EXPECT_EQ(fLink.CurrentFolderItemIdList()->Name(), "step301");
  EXPECT_EQ(fLink.Count(), 302) << "moves do not grow the history";
}

TEST_F(ShellLinkMediator, ARefusedHistoryMoveLeavesTheHistoryAtTheShownFolder) {
  for (const char* path : {"a", "b", "c"})
    fLink.PathChanged(&fTree, Real(path));
  // Refuses b only, the folder between the current one and the first.
  fLink.OnNavigating = [&](IVellShellControl*, const TItemIdListPtr& pTarget, bool& pCancel) {
    pCancel = pTarget->Name() == "b";
  };
  fLog.clear();
  fLink.MoveBack(1);
  EXPECT_TRUE(fLog.empty());
  EXPECT_EQ(fLink.Position(), 2) << "still at c, which every control shows";
  // Goes from index 2 straight to 0. The veto concerns the target a, so the refused b in between
  // does not stop the move.
  fLink.MoveBack(2);
  EXPECT_EQ(fLink.CurrentFolderItemIdList()->Name(), "a");
  EXPECT_EQ(fLog.back(), "changed a");

  // The position must not move alone: with the mediator switched off, history and controls would
  // otherwise show different folders.
  fLink.SetEnabled(false);
  fLink.MoveForward(1);
  EXPECT_EQ(fLink.Position(), 0) << "switched off: no control would follow";
}

TEST_F(ShellLinkMediator, ClearKeepsOnlyTheCurrentFolder) {
  // Clearing an empty history is allowed and leaves it empty.
  fLink.Clear();
  EXPECT_EQ(fLink.Count(), 0);
  for (const char* path : {"a", "b", "c"})
    fLink.PathChanged(&fTree, Real(path));
  fLink.MoveBack(1);
  // The current entry is b at index 1. The entries on both sides go, and b becomes index 0 of a
  // history of one. A plain TPidlHistory ends up empty here instead.
  fLink.Clear();
  EXPECT_EQ(fLink.Count(), 1);
  EXPECT_EQ(fLink.Position(), 0);
  EXPECT_EQ(fLink.CurrentFolderItemIdList()->Name(), "b");
}

TEST_F(ShellLinkMediator, FileChangesAreComparedByDisplayAndReachTheOthers) {
  std::vector<std::string> selected;
  fLink.OnSelectionChanged = [&](TVellShellLink&, const TItemIdListPtr& pFile) {
    selected.push_back(pFile ? pFile->Path() : "-");
  };
  const TItemIdListPtr folder = Folder("/data");
  // Holds just the entry name and no folder. The mediator joins it to the folder, which is why the
  // selection reports "/data/x.txt".
  const TItemIdListPtr file = TVellItemIdList::CreateRelative({TItemId::Entry("x.txt")});
  fLink.FileChanged(&fList, folder, file);
  // "/data/" counts as the same folder as "/data", so the second call tells nobody, although
  // another control sends it.
  fLink.FileChanged(&fTree, Folder("/data/"), file);
  EXPECT_EQ(fLog, (std::vector<std::string>{"tree file x.txt", "edit file x.txt"}));
  EXPECT_EQ(selected, (std::vector<std::string>{"/data/x.txt"}));
  EXPECT_EQ(fLink.CurrentFileItemIdList()->Path(), "/data/x.txt");

  fLog.clear();
  // Without a folder the relative file cannot be placed, so the current file becomes null and the
  // handler is told so.
  fLink.FileChanged(&fList, nullptr, file);
  EXPECT_EQ(selected.back(), "-") << "no folder: no file";
  EXPECT_EQ(fLink.CurrentFileItemIdList(), nullptr);
}

TEST_F(ShellLinkMediator, FilterSelectAllRefreshAndGoUp) {
  fLink.FilterChanged(&fTree, "*.txt");
  EXPECT_EQ(fList.Filter, "*.txt");
  // Emptied so that the next check can tell whether the list, now the sender, was told.
  fList.Filter.clear();
  fLink.FilterChanged(&fList, "*.pdf");
  EXPECT_EQ(fList.Filter, "") << "the sender is not told";

  fLink.SelectAll(&fList);
  // Refresh names no sender, so all three controls are told, while SelectAll above left out the
  // list.
  fLink.Refresh(TRefreshLevel::rfSmart);
  EXPECT_EQ(fLog,
            (std::vector<std::string>{"tree select all", "edit select all", "tree refresh rfSmart",
                                      "list refresh rfSmart", "edit refresh rfSmart"}));

  fLog.clear();
  // The list answers false and the edit true, so the search ends there and the tree, which sent
  // the request, is not asked.
  fEdit.CanGoUp = true;
  fLink.GoUp(&fTree);
  EXPECT_EQ(fLog, (std::vector<std::string>{"list up", "edit up"})) << "until one went up";
  fLog.clear();
  fEdit.CanGoUp = false;
  fLink.GoUp(&fTree);
  EXPECT_EQ(fLog, (std::vector<std::string>{"list up", "edit up", "tree up"}))
      << "none did: the sender itself";

  fLog.clear();
  // Switching off silences selection, going up and path changes; the filter is the exception
  // checked below.
  fLink.SetEnabled(false);
  fLink.SelectAll();
  fLink.GoUp();
  fLink.PathChanged(nullptr, Folder("/x"));
  EXPECT_TRUE(fLog.empty());
  fLink.FilterChanged(nullptr, "*.md");
  EXPECT_EQ(fList.Filter, "*.md") << "the filter goes out even while switched off";
  EXPECT_FALSE(fLink.GetEnabled());
}

TEST(ShellLinkLifetime, DestroyingTheMediatorDetachesLastFirstAndOwnsTheSelection) {
  std::vector<std::string> log;
  // Declared outside the block, so both controls are still alive when the mediator is destroyed.
  TFakeControl a{"a", log}, b{"b", log};
  {
    TVellShellLink link;
    EXPECT_EQ(link.Version(), "TVellShellLink V12.2.0.930");
    EXPECT_TRUE(link.ShowParentFolderItem());
    a.SetShellLink(&link);
    b.SetShellLink(&link);
    auto selection = std::make_unique<TVellSelectionList>();
    // Remembers the address before ownership moves to the mediator, to check that it uses this
    // very object and not a copy.
    TVellSelectionList* raw = selection.get();
    link.SetSelectionList(std::move(selection));
    EXPECT_EQ(&link.SelectionList(), raw);
    // Cleared right before the block ends, so that only the lines from the mediator's destructor
    // are left.
    log.clear();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"b detached", "a detached"}));
  // The pointers must be null by now, since the destructors of the controls would otherwise call
  // into a destroyed mediator.
  EXPECT_EQ(a.GetShellLink(), nullptr);
  EXPECT_EQ(b.GetShellLink(), nullptr);
  EXPECT_EQ(EnumIdentifier(TRefreshLevel::rfCheckboxes), "rfCheckboxes");
  // A value without an enumerator raises an error instead of giving an empty or made-up name.
  EXPECT_THROW(EnumIdentifier(static_cast<TRefreshLevel>(9)), EUnknownEnumException);
}

} // namespace
} // namespace norvane
