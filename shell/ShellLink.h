// The shell link mediator, which keeps several shell controls (folder tree,
// folder list, breadcrumb bar, path edit, preview and details panes) in
// step: when one control navigates, selects a file, changes the filter,
// selects all, refreshes or goes up, the mediator passes it on to every other
// registered control. It keeps the shared back/forward history and the
// shared check-box selection, and lets the program veto a navigation. Also
// the base of the shell layer's non-visual components and the interfaces
// through which the mediator talks to the controls.
#pragma once

#include "concurrency/Core.h"
#include "platform/Guid.h"
#include "shell/ItemIdList.h"
#include "shell/ShellHistory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class IItemIdListCollection;
class TVellSelectionList;
class TVellShellLink;

/// The base of the shell layer's non-visual components.
class TVellBaseComponent : public TObject {
public:
  TVellBaseComponent() = default;
  ~TVellBaseComponent() override = default;

  /// True unless switched off (the mediator switches itself off while it
  /// broadcasts, so that controls calling back are not heard).
  virtual bool GetEnabled() const { return fEnabled; }
  virtual void SetEnabled(bool pValue) { fEnabled = pValue; }
  /// The class name followed by " V12.2.0.930".
  std::string Version() const { return ClassName() + " V12.2.0.930"; }

private:
  bool fEnabled = true;
};

/// How much a control reads again on a refresh.
enum class TRefreshLevel : uint8_t { rfFull, rfSmart, rfCheckboxes };
std::string_view EnumTypeName(TRefreshLevel);
std::string_view EnumIdentifier(TRefreshLevel pValue);

/// A shell control that can be linked to a mediator. GUI thread only.
class IVellShellControl {
public:
  static constexpr TGuid IID{"{C211C2D9-827E-4D46-B07B-FEB3F473DD7F}"};
  virtual ~IVellShellControl() = default;
  /// Attaches the control to a mediator, or detaches it (nullptr). A control
  /// registers itself at its new mediator and unregisters at the old one.
  virtual void SetShellLink(TVellShellLink* pShellLink) = 0;
  virtual TVellShellLink* GetShellLink() const = 0;
  /// Another control navigated: show this folder.
  virtual void NotifyPathChanged(const TItemIdListPtr& pPidl) = 0;
  /// Another control selected a file in a folder.
  virtual void NotifyFileChanged(const TItemIdListPtr& pFolderPidl,
                                 const TItemIdListPtr& pFilePidl) = 0;
  virtual void SelectAll() = 0;
  /// Reads again; pItemIdList may restrict the refresh to one item.
  virtual void Refresh(TRefreshLevel pRefreshLevel, const TItemIdListPtr& pItemIdList) = 0;
  /// Navigates to the parent; true when the control did.
  virtual bool GoUp() = 0;
};

/// A linked control that has a selection of several items.
class IVellMultiSelectShellControl : public IVellShellControl {
public:
  virtual std::shared_ptr<IItemIdListCollection> GetSelectedElements() = 0;
};

/// A linked control that shows only the items matching a filter.
class IVellSupportsFilter {
public:
  static constexpr TGuid IID{"{6F439778-0135-41B4-B993-2BB06B9B3F4E}"};
  virtual ~IVellSupportsFilter() = default;
  virtual void SetFilter(const std::string& pFilter) = 0;
};

/// An event of the mediator with an item (the current folder or file).
using TItemIdListEvent =
    std::function<void(TVellShellLink& pSender, const TItemIdListPtr& pItemIdList)>;
/// Asked before a navigation; setting pCancel refuses it. pSender is the
/// control that navigates, or nullptr (a history move).
using TNavigationPendingEvent = std::function<void(
    IVellShellControl* pSender, const TItemIdListPtr& pItemIdList, bool& pCancel)>;

/// The mediator. Controls are held without ownership: a control unregisters
/// (SetShellLink(nullptr)) before it is destroyed, and the mediator detaches
/// every control still registered when it is destroyed itself. A control may
/// register or unregister while a broadcast runs. GUI thread only.
class TVellShellLink : public TVellBaseComponent, public IVellShellHistory {
public:
  /// No controls, enabled, a new selection list and a new history, the ".."
  /// entry shown.
  TVellShellLink();
  /// Every registered control, last first, gets SetShellLink(nullptr).
  ~TVellShellLink() override;
  TVellShellLink(const TVellShellLink&) = delete;
  TVellShellLink& operator=(const TVellShellLink&) = delete;

  /// Appends the control unless it is registered already.
  void RegisterShellControl(IVellShellControl* pShellControl);
  void UnregisterShellControl(IVellShellControl* pShellControl);
  /// The registered controls in registration order.
  const std::vector<IVellShellControl*>& ShellControls() const noexcept { return fControls; }

  /// Whether the program lets pSender navigate to pItemIdList: true without
  /// OnNavigating; the same folder as the last one asked about (by display
  /// comparison) gets the stored answer without asking again.
  bool CanNavigate(IVellShellControl* pSender, const TItemIdListPtr& pItemIdList);
  /// A control (or nobody) navigated to pPidl. Ignored while switched off
  /// or when OnNavigating refuses. A folder other than the current one (by
  /// exact comparison) becomes current, goes into the history (not during a
  /// history move) and reaches every other control; OnChange fires in any
  /// case.
  void PathChanged(IVellShellControl* pSender, const TItemIdListPtr& pPidl);
  /// A control selected pFilePidl in pFolderPidl. Ignored while switched
  /// off; a file other than the current one (by display comparison) becomes
  /// current, reaches every other control and fires OnSelectionChanged.
  void FileChanged(IVellShellControl* pSender, const TItemIdListPtr& pFolderPidl,
                   const TItemIdListPtr& pFilePidl);
  /// Every other control that supports a filter gets it (also while
  /// switched off).
  void FilterChanged(IVellShellControl* pSender, const std::string& pFilter);
  /// While enabled: every control but pSender (every control for the
  /// overload without one) selects all.
  void SelectAll(IVellShellControl* pSender);
  void SelectAll();
  /// While enabled: every control but pSender refreshes.
  void Refresh(IVellShellControl* pSender, TRefreshLevel pRefreshLevel,
               const TItemIdListPtr& pItemIdList);
  void Refresh(TRefreshLevel pRefreshLevel);
  /// While enabled: the other controls are asked in order until one goes
  /// up; when none did, pSender itself.
  void GoUp(IVellShellControl* pSender);
  void GoUp();

  // IVellShellHistory, over the mediator's history.
  TItemIdListPtr CurrentItemIDList() override;
  int Count() override;
  int Position() override;
  /// A negative position is ignored.
  void SetPosition(int pPosition) override;
  /// Nothing while a history move runs (the move's own navigation).
  void Add(const TItemIdListPtr& pItemIdList) override;
  /// Only the current folder stays in the history (none when it is empty).
  void Clear() override;
  /// False back from the first entry; else the history's answer.
  bool IsMovePossible(int pDelta) override;
  /// Nothing unless a move back (forward) by one is possible; else the
  /// history moves and every control follows to its current entry. A move
  /// while switched off, or to a folder the veto refuses, leaves the
  /// history as it was.
  void MoveBack(int pSteps) override;
  void MoveForward(int pSteps) override;

  /// The current folder (the history's current entry).
  TItemIdListPtr CurrentFolderItemIdList() { return fHistory->CurrentItemIDList(); }
  /// The last selected file (absolute); nullptr for none.
  const TItemIdListPtr& CurrentFileItemIdList() const noexcept { return fCurrentFileItemIdList; }

  /// The shared check-box selection, owned by the mediator.
  TVellSelectionList& SelectionList() { return *fSelectionList; }
  /// The same, for work that holds it weakly (TCheckBoxWorkItem).
  std::weak_ptr<TVellSelectionList> SharedSelectionList() const { return fSelectionList; }
  /// Replaces the selection (the previous one is destroyed); nullptr is
  /// ignored.
  void SetSelectionList(std::unique_ptr<TVellSelectionList> pSelectionList);
  bool ShowParentFolderItem() const noexcept { return fShowParentFolderItem; }
  void SetShowParentFolderItem(bool pValue) { fShowParentFolderItem = pValue; }

  /// Fired after a navigation, with the current folder.
  TItemIdListEvent OnChange;
  /// Fired after the selected file changed, with the current file.
  TItemIdListEvent OnSelectionChanged;
  /// The veto of a navigation.
  TNavigationPendingEvent OnNavigating;

private:
  /// Calls pVisit for every registered control but pSender, in
  /// registration order; a pVisit that returns bool stops the walk with
  /// false.
  template <typename TVisit> void ForEachOther(IVellShellControl* pSender, TVisit pVisit);
  /// Moves the history by pDelta steps (negative: back) and follows.
  void Move(int pDelta, int pSteps);

  std::vector<IVellShellControl*> fControls; // Not owned.
  // Shared only so that background work can hold it weakly; the mediator
  // is its one owner.
  std::shared_ptr<TVellSelectionList> fSelectionList;
  bool fShowParentFolderItem = true;
  TItemIdListPtr fCurrentFileItemIdList;
  TItemIdListPtr fCurrentFolderItemIdList;
  TItemIdListPtr fLastCheckedFolder;
  bool fLastAccessCheckResult = false;
  std::shared_ptr<IVellShellHistory> fHistory;
  bool fIsMoving = false;
};

} // namespace norvane
