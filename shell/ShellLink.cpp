/*
 * Passes navigation, selection, filter, refresh and similar requests from one shell control on to
 * the other registered ones, and keeps one history for them. A navigation runs through
 * PathChanged: the veto in CanNavigate, the comparison with the current folder, the history, the
 * other controls, then OnChange. Broadcasts of a folder, file or filter switch the mediator off,
 * so that the controls' replies do not start another round. Back and forward moves shift the
 * history first and then take the same route with fIsMoving set, which keeps the visited entry
 * from being added again.
 */
#include "shell/ShellLink.h"

#include "platform/Exceptions.h"
#include "shell/SelectionList.h"

#include <algorithm>
#include <fmt/format.h>
#include <type_traits>

namespace norvane {
namespace {

/// Switches a component off for a broadcast and puts its previous state
/// back, also when a control raises.
class TDisabledScope {
public:
  explicit TDisabledScope(TVellBaseComponent& pComponent)
      : fComponent(pComponent), fWasEnabled(pComponent.GetEnabled()) {
    fComponent.SetEnabled(false);
  }
  ~TDisabledScope() { fComponent.SetEnabled(fWasEnabled); }
  TDisabledScope(const TDisabledScope&) = delete;
  TDisabledScope& operator=(const TDisabledScope&) = delete;

private:
  TVellBaseComponent& fComponent;
  const bool fWasEnabled;
};

/// Differ: one is missing and the other is not, or they are not equal.
bool Differ(const TItemIdListPtr& pA, const TItemIdListPtr& pB, TItemIdListComparison pHow) {
  // Two missing lists count as equal: they pass this test, and the null check below answers false
  // before anything is dereferenced.
  if ((pA == nullptr) != (pB == nullptr))
    return true;
  return pA != nullptr && !pA->Equals(pB, pHow);
}

} // namespace

std::string_view EnumTypeName(TRefreshLevel) {
  return "TRefreshLevel";
}

std::string_view EnumIdentifier(TRefreshLevel pValue) {
  switch (pValue) {
  case TRefreshLevel::rfFull:
    return "rfFull";
  case TRefreshLevel::rfSmart:
    return "rfSmart";
  case TRefreshLevel::rfCheckboxes:
    return "rfCheckboxes";
  }
  // Reached only by a number cast to the enumeration that matches no member, as each case above
  // returns.
  throw EUnknownEnumException(fmt::format("Unknown TRefreshLevel value {}", int(pValue)));
}

TVellShellLink::TVellShellLink()
    : fSelectionList(std::make_unique<TVellSelectionList>()),
      fHistory(std::make_shared<TPidlHistory>()) {}

TVellShellLink::~TVellShellLink() {
  // A control that unregisters itself from SetShellLink finds the list
  // empty already.
  const std::vector<IVellShellControl*> controls = std::move(fControls);
  // A moved-from vector is only promised to be valid, not empty, so it is cleared explicitly.
  fControls.clear();
  for (auto it = controls.rbegin(); it != controls.rend(); ++it)
    (*it)->SetShellLink(nullptr);
}

void TVellShellLink::RegisterShellControl(IVellShellControl* pShellControl) {
  // Null is kept out here, which lets ForEachOther take a null sender to mean that no control is
  // skipped.
  if (pShellControl != nullptr &&
      std::find(fControls.begin(), fControls.end(), pShellControl) == fControls.end())
    fControls.push_back(pShellControl);
}

void TVellShellLink::UnregisterShellControl(IVellShellControl* pShellControl) {
  std::erase(fControls, pShellControl);
}

bool TVellShellLink::CanNavigate(IVellShellControl* pSender, const TItemIdListPtr& pItemIdList) {
  if (!OnNavigating)
    return true;
  // A history move passes here twice, once in Move and once in PathChanged; the stored answer
  // keeps the program from being asked a second time. A stored null folder never matches, so the
  // call after it asks again.
  if (fLastCheckedFolder != nullptr &&
      fLastCheckedFolder->Equals(pItemIdList, TItemIdListComparison::ilcDisplay))
    return fLastAccessCheckResult;
  bool cancel = false;
  OnNavigating(pSender, pItemIdList, cancel);
  fLastCheckedFolder = pItemIdList;
  fLastAccessCheckResult = !cancel;
  return fLastAccessCheckResult;
}

void TVellShellLink::PathChanged(IVellShellControl* pSender, const TItemIdListPtr& pPidl) {
  if (!GetEnabled() || !CanNavigate(pSender, pPidl))
    return;
  {
    // The scope ends before OnChange is called, so a handler finds the mediator switched on again
    // and can start a navigation of its own.
    TDisabledScope disabled(*this);
    if (Differ(fCurrentFolderItemIdList, pPidl, TItemIdListComparison::ilcExact)) {
      fCurrentFolderItemIdList = pPidl;
      if (!fIsMoving)
        fHistory->Add(pPidl);
      ForEachOther(pSender,
                   [&](IVellShellControl& pControl) { pControl.NotifyPathChanged(pPidl); });
    }
  }
  if (OnChange)
    OnChange(*this, fCurrentFolderItemIdList);
}

void TVellShellLink::FileChanged(IVellShellControl* pSender, const TItemIdListPtr& pFolderPidl,
                                 const TItemIdListPtr& pFilePidl) {
  if (!GetEnabled())
    return;
  // The file is kept as an absolute list. When either part is missing it becomes null, which
  // stands for no selection.
  const TItemIdListPtr file =
      pFolderPidl != nullptr && pFilePidl != nullptr ? pFolderPidl->Concat(pFilePidl) : nullptr;
  // Unlike in PathChanged, the scope lasts to the end of the method, so a handler of
  // OnSelectionChanged that calls back meets a mediator that is switched off.
  TDisabledScope disabled(*this);
  if (!Differ(fCurrentFileItemIdList, file, TItemIdListComparison::ilcDisplay))
    return;
  fCurrentFileItemIdList = file;
  ForEachOther(pSender, [&](IVellShellControl& pControl) {
    pControl.NotifyFileChanged(pFolderPidl, pFilePidl);
  });
  if (OnSelectionChanged)
    OnSelectionChanged(*this, fCurrentFileItemIdList);
}

void TVellShellLink::FilterChanged(IVellShellControl* pSender, const std::string& pFilter) {
  TDisabledScope disabled(*this);
  ForEachOther(pSender, [&](IVellShellControl& pControl) {
    if (auto* filtered = dynamic_cast<IVellSupportsFilter*>(&pControl))
      filtered->SetFilter(pFilter);
  });
}

void TVellShellLink::SelectAll(IVellShellControl* pSender) {
  if (!GetEnabled())
    return;
  ForEachOther(pSender, [](IVellShellControl& pControl) { pControl.SelectAll(); });
}

void TVellShellLink::SelectAll() {
  SelectAll(nullptr);
}

void TVellShellLink::Refresh(IVellShellControl* pSender, TRefreshLevel pRefreshLevel,
                             const TItemIdListPtr& pItemIdList) {
  if (!GetEnabled())
    return;
  ForEachOther(pSender,
               [&](IVellShellControl& pControl) { pControl.Refresh(pRefreshLevel, pItemIdList); });
}

void TVellShellLink::Refresh(TRefreshLevel pRefreshLevel) {
  Refresh(nullptr, pRefreshLevel, nullptr);
}

void TVellShellLink::GoUp(IVellShellControl* pSender) {
  if (!GetEnabled())
    return;
  // Stays enabled: the control that goes up reports its new folder through
  // PathChanged, and the others must follow.
  bool done = false;
  // Returning !done ends the walk at the first control that went up, so one request is carried out
  // by one control.
  ForEachOther(pSender, [&](IVellShellControl& pControl) {
    done = pControl.GoUp();
    return !done;
  });
  if (done)
    return;
  if (pSender != nullptr)
    pSender->GoUp();
}

void TVellShellLink::GoUp() {
  GoUp(nullptr);
}

TItemIdListPtr TVellShellLink::CurrentItemIDList() {
  return fHistory->CurrentItemIDList();
}

int TVellShellLink::Count() {
  return fHistory->Count();
}

int TVellShellLink::Position() {
  return fHistory->Position();
}

void TVellShellLink::SetPosition(int pPosition) {
  if (pPosition >= 0)
    fHistory->SetPosition(pPosition);
}

void TVellShellLink::Add(const TItemIdListPtr& pItemIdList) {
  if (!fIsMoving)
    fHistory->Add(pItemIdList);
}

void TVellShellLink::Clear() {
  const TItemIdListPtr current = fHistory->CurrentItemIDList();
  fHistory->Clear();
  // Goes to the history itself rather than through Add, which would drop the entry while a history
  // move runs.
  if (current != nullptr)
    fHistory->Add(current);
}

bool TVellShellLink::IsMovePossible(int pDelta) {
  if (pDelta < 0 && fHistory->Position() < 1)
    return false;
  return fHistory->IsMovePossible(pDelta);
}

void TVellShellLink::MoveBack(int pSteps) {
  Move(-1, pSteps);
}

void TVellShellLink::MoveForward(int pSteps) {
  Move(1, pSteps);
}

template <typename TVisit>
void TVellShellLink::ForEachOther(IVellShellControl* pSender, TVisit pVisit) {
  // Over a copy: a control may register or unregister while it is told.
  // One that has left since is not told (it may be gone).
  const std::vector<IVellShellControl*> controls = fControls;
  for (IVellShellControl* control : controls) {
    if (control == pSender ||
        std::find(fControls.begin(), fControls.end(), control) == fControls.end())
      continue;
    // Decided at compile time from the visitor's return type: one that returns nothing reaches
    // every control, one that returns bool, as in GoUp, can end the walk.
    if constexpr (std::is_same_v<decltype(pVisit(*control)), bool>) {
      if (!pVisit(*control))
        return;
    } else {
      pVisit(*control);
    }
  }
}

void TVellShellLink::Move(int pDelta, int pSteps) {
  // A move that no control would follow (switched off, or refused by the
  // veto) leaves the history where it is, so that it keeps naming the
  // folder the controls show.
  if (!IsMovePossible(pDelta) || !GetEnabled())
    return;
  // Resets the flag on every way out, including the refusal below and an exception raised by a
  // control or handler.
  struct TMoving {
    bool& Flag;
    explicit TMoving(bool& pFlag) : Flag(pFlag) { Flag = true; }
    ~TMoving() { Flag = false; }
  } moving(fIsMoving);
  const int position = fHistory->Position();
  if (pDelta < 0)
    fHistory->MoveBack(pSteps);
  else
    fHistory->MoveForward(pSteps);
  const TItemIdListPtr entry = fHistory->CurrentItemIDList();
  // Asked here because PathChanged would simply return on a refusal and leave the history on an
  // entry that no control shows.
  if (!CanNavigate(nullptr, entry)) {
    fHistory->SetPosition(position);
    return;
  }
  PathChanged(nullptr, entry);
}

void TVellShellLink::SetSelectionList(std::unique_ptr<TVellSelectionList> pSelectionList) {
  // Weak references from SharedSelectionList stay tied to the old list; they do not move over to
  // the new one.
  if (pSelectionList != nullptr)
    fSelectionList = std::move(pSelectionList);
}

} // namespace norvane
