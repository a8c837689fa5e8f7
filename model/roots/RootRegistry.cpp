// The root registry: find-or-create of roots by path, eviction, removal,
// initial fills and the questions asked of the set of roots.
#include "model/roots/RootRegistry.h"

#include "concurrency/ThreadingWorkItems.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/roots/Root.h"
#include "platform/Accounts.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/SpecialFolders.h"
#include "services/GlobalContainer.h"
#include "services/NetUrl.h"
#include "settings/DiskSpaceOptions.h"
#include "shell/ColumnCatalogue.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace norvane {

namespace {

using TRootPtr = std::shared_ptr<IHierarchicalRoot>;

constexpr std::string_view cForceNewRootPrefix = "rurovi";

TShellColumnId Column(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

// Only the length of pPrefix is compared, so a text shorter than the prefix fails at once and an
// empty prefix matches everything.
bool StartsWithIgnoringCase(std::string_view pText, std::string_view pPrefix) {
  if (pText.size() < pPrefix.size())
    return false;
  // The casts keep bytes above 127, as in UTF-8 names, from reaching std::tolower as negative
  // values, for which its behaviour is undefined.
  for (size_t i = 0; i < pPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(pText[i])) !=
        std::tolower(static_cast<unsigned char>(pPrefix[i])))
      return false;
  return true;
}

std::string NotSupportedText(const std::string& pPath) {
  return FormatPlaceholders1("This path type is not supported: {0}",
                             ReplaceInvisibleChars(pPath, "?"));
}

// Copies the roots out first, so that the callers' loops run over a fixed vector. A null
// collection or a null enumerator gives an empty result.
std::vector<TRootPtr> Snapshot(const std::shared_ptr<IEnumerable<TRootPtr>>& pRoots) {
  std::vector<TRootPtr> result;
  if (!pRoots)
    return result;
  std::shared_ptr<IEnumerator<TRootPtr>> enumerator = pRoots->GetEnumerator();
  while (enumerator && enumerator->MoveNext())
    result.push_back(enumerator->GetCurrent());
  return result;
}

// The state is fetched once, so both bits are judged from the same moment. pRoot must not be null.
bool IsSkipped(const TRootPtr& pRoot) {
  TRootStates state = pRoot->GetRootState();
  return state.Contains(TRootState::rsHidden) || state.Contains(TRootState::rsDisposed);
}

// Canceling is optional for a root: one that does not offer ITerminatable is left as it is.
void CancelRoot(const TRootPtr& pRoot) {
  if (auto terminatable = std::dynamic_pointer_cast<ITerminatable>(pRoot))
    terminatable->Terminate();
}

} // namespace

bool IsComputerFolderPath(std::string_view pPath) {
  return SameAsciiText(pPath, "This PC") ||
         SameAsciiText(pPath, "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
}

// A maximum of 0 or less becomes 1. With 1, EvictForNewRoot meets its condition by emptying the
// list, since 0 >= 1 is false.
TDSMCustomRoots::TDSMCustomRoots(int pMaxCount)
    : fMaxCount(std::max(pMaxCount, 1)),
      fList(std::make_shared<TObservableConcurrentList<TRootPtr>>()) {}

// The roots go straight into the list and not through AddRoot, so neither grouping nor
// AttachServices runs for them. Null entries are dropped.
TDSMCustomRoots::TDSMCustomRoots(const std::vector<TRootPtr>& pRoots) : TDSMCustomRoots(INT_MAX) {
  for (const TRootPtr& root : pRoots)
    if (root)
      fList->Add(root);
}

// A virtual call in a destructor reaches no derived class; the qualified name makes that plain.
// Nothing on this path may call Self(), because shared ownership has already ended here.
TDSMCustomRoots::~TDSMCustomRoots() {
  TDSMCustomRoots::Dispose();
}

std::shared_ptr<IScanRoots> TDSMCustomRoots::Create(int pMaxCount) {
  return std::make_shared<TDSMCustomRoots>(pMaxCount);
}

std::shared_ptr<IScanRoots> TDSMCustomRoots::Self() {
  return SharedSelf<IScanRoots>();
}

// --- IScanRoots ---------------------------------------------------------------

std::shared_ptr<IEnumerator<TRootPtr>> TDSMCustomRoots::GetEnumerator() {
  return fList->GetEnumerator();
}

// The state bits change before the root leaves the list, so a FindRoot that still walks an older
// copy of the list skips it. The list is changed last and outside fVirtualRootLock, because
// observers are called from there.
void TDSMCustomRoots::Remove(const TRootPtr& pRoot) {
  if (!pRoot)
    return;
  // Single bits, atomically: a fill ending or a dispose at the same moment
  // keeps its own bits.
  pRoot->IncludeRootStates({TRootState::rsDisposed});
  pRoot->ExcludeRootStates({TRootState::rsMonitored});
  {
    // Forgetting the virtual root here lets the next VirtualRoot() call make a new one instead of
    // handing out a removed one.
    std::lock_guard lock(fVirtualRootLock);
    if (fVirtualRoot == pRoot)
      fVirtualRoot = nullptr;
  }
  fList->Remove(pRoot);
}

int TDSMCustomRoots::GetCount() {
  return fList->GetCount();
}

// Works on one copy of the list, so a removal on another thread cannot fall between the test for
// empty and the access.
TRootPtr TDSMCustomRoots::GetFirst() {
  std::vector<TRootPtr> roots = fList->ToArray();
  return roots.empty() ? nullptr : roots.front();
}

// Each root is tried in full, first by text and then by its tree, before the next one. An earlier
// root whose tree holds the path therefore wins over a later root with exactly that path.
TRootPtr TDSMCustomRoots::FindRoot(const std::string& pPath) {
  if (pPath.empty())
    return nullptr;
  const std::string path = RemoveTrailingSeparator(pPath);
  for (const TRootPtr& root : fList->ToArray()) {
    if (IsSkipped(root))
      continue;
    // The comparer is asked of each root, since whether two paths are equal depends on the root's
    // own rules.
    std::shared_ptr<IStringEqualityComparer> comparer = root->GetPathComparer();
    if (comparer->Equals(
            RemoveTrailingSeparator(root->GetFormattedString(Column(TViewType::vt_FullPath))),
            path) ||
        comparer->Equals(RemoveTrailingSeparator(root->ToString()), path))
      return root;
    std::shared_ptr<IHierarchicalElement> element;
    root->FindElement(element, pPath, false, {THierarchicalObjectType::htFolder}, nullptr);
    // An ordinary folder inside a scanned tree is no match. With /home scanned, /home/ann gets its
    // own root unless that element is itself marked fsIsRoot.
    if (element && element->GetFolderState().Contains(TFolderState::fsIsRoot))
      return root;
  }
  return nullptr;
}

TRootPtr TDSMCustomRoots::CreateRootIfNotExists(const std::string& pPath, bool pAddToList) {
  if (pPath.empty())
    throw EInvalidArgumentValue("The path given to " + ClassName() +
                                ".CreateRootIfNotExists() must not be empty");

  // This branch asks neither FindRoot nor fPending, so the list may hold a second root for the
  // same path; FindRoot then returns the one listed first.
  if (pPath.starts_with(cForceNewRootPrefix)) {
    std::string key = pPath;
    // Seven characters are the six letters and the colon: "rurovi:/data" becomes "/data".
    if (StartsWithIgnoringCase(key, "rurovi:"))
      key.erase(0, 7);
    // A root that is not listed gets no owner and evicts nothing.
    if (!pAddToList)
      return CreateRoot(key, nullptr);
    EvictForNewRoot();
    TRootPtr root = CreateRoot(key, Self());
    AddRoot(root);
    return root;
  }

  std::string key = pPath;
  if (key == "\\\\")
    key = "\\\\*";
  else if (key.size() == 5 && StartsWithIgnoringCase(key, "s3://"))
    key += '*';

  // The usual case ends here without touching fPendingLock. A listed root is returned even when
  // pAddToList is false.
  if (TRootPtr found = FindRoot(key))
    return found;
  if (!pAddToList)
    return CreateRoot(key, nullptr); // takes no slot, so evicts nothing
  return CreateAndAdd(key, pAddToList);
}

// Makes one root per path across threads. The first thread puts an entry into fPending and
// creates; later ones find the entry and wait for its result. Creation itself runs without
// fPendingLock, so different paths do not hold each other up.
TRootPtr TDSMCustomRoots::CreateAndAdd(const std::string& pKey, bool pAddToList) {
  // The trailing separator is dropped so that "/data/" and "/data" share one entry, as FindRoot
  // also treats them as equal.
  const std::string pendingKey = RemoveTrailingSeparator(pKey);
  std::shared_ptr<TPendingRoot> pending;
  {
    std::unique_lock lock(fPendingLock);
    // After a wait the map has to be searched again, because another waiter may already have
    // entered a new creation for this path. The loop is left with the lock still held, so no entry
    // can slip in before the emplace below.
    for (;;) {
      auto it = fPending.find(pendingKey);
      if (it == fPending.end())
        break;
      // Another thread makes this path's root: take its result.
      std::shared_ptr<TPendingRoot> other = it->second;
      // Waiting releases fPendingLock, which the creator needs to finish. The condition variable
      // serves every path, so a wake-up may concern another one; the predicate sorts that out. The
      // shared pointer keeps the entry alive after it is erased from the map.
      fPendingDone.wait(lock, [&other] { return other->fDone; });
      // Threads that waited get the creator's failure. A caller that arrives later finds no entry
      // and tries anew.
      if (other->fError)
        std::rethrow_exception(other->fError);
      if (other->fRoot && !IsSkipped(other->fRoot))
        return other->fRoot;
      // It went again meanwhile (evicted, failed): make a new one.
    }
    pending = std::make_shared<TPendingRoot>();
    fPending.emplace(pendingKey, pending);
  }

  // Must run on success and on failure, or the waiters would block forever. Result and erasure
  // happen under one lock, so an entry found in the map is still in progress.
  auto finish = [&](TRootPtr pRoot, std::exception_ptr pError) {
    {
      std::lock_guard lock(fPendingLock);
      pending->fDone = true;
      pending->fRoot = std::move(pRoot);
      pending->fError = std::move(pError);
      fPending.erase(pendingKey);
    }
    fPendingDone.notify_all();
  };

  try {
    // Looked up again now that this thread holds the path: a creator that
    // finished before had added its root before it let the path go.
    TRootPtr root = FindRoot(pKey);
    if (!root) {
      EvictForNewRoot();
      // No lock is held while the root is made and added, so constructors and observers may call
      // back into the registry.
      root = CreateRoot(pKey, pAddToList ? Self() : nullptr);
      AddRoot(root);
    }
    finish(root, nullptr);
    return root;
  } catch (...) {
    // The waiters receive the same exception, with its type, that this thread passes on to its own
    // caller.
    finish(nullptr, std::current_exception());
    throw;
  }
}

void TDSMCustomRoots::EvictForNewRoot() {
  // Leaves one slot free: with a maximum of 3 and 3 roots listed, one goes and 2 remain. The
  // virtual root is listed as well and so counts as one.
  while (fList->GetCount() >= fMaxCount) {
    TRootPtr oldest = GetFirst();
    // Another thread may have emptied the list since it was counted.
    if (!oldest)
      break;
    Remove(oldest);
    // A fill of an evicted root would go on for nobody.
    CancelRoot(oldest);
  }
}

// Goes from path to enumerator, from enumerator to protocol prefix, and from prefix to the
// registered root class. Each step that yields nothing ends in ENotSupportedException, the one
// type that Scan catches.
TRootPtr TDSMCustomRoots::CreateRoot(const std::string& pPath,
                                     const std::shared_ptr<IScanRoots>& pOwner) {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<IHierarchicalEnumeratorFactory>())
    throw ENotSupportedException(NotSupportedText(pPath));
  std::shared_ptr<IHierarchicalEnumeratorFactory> factory =
      container.Resolve<IHierarchicalEnumeratorFactory>();
  // Wildcard parts are not split off here: the root is the whole path.
  std::shared_ptr<IHierarchicalEnumerator> enumerator =
      factory->CreateForPath(pPath, SettingsEnumeratorFlags(), false);
  if (!enumerator)
    throw ENotSupportedException(NotSupportedText(pPath));
  std::shared_ptr<IMetaDataFormatter> formatter = factory->AsFormatter(enumerator);
  // An enumerator without a formatter gives an empty prefix.
  std::string prefix =
      formatter ? formatter->GetFormattedString(Column(TViewType::vt_ProtocolPrefix)) : "";

  TRootPtr root;
  try {
    root = container.Resolve<IHierarchicalRoot>(prefix, {pOwner, enumerator, pPath});
  } catch (const EResolveException&) {
    // The container's exception is translated for the callers and kept as the inner one, so the
    // reason is not lost.
    ENotSupportedException error(NotSupportedText(pPath));
    error.SetInnerException(std::current_exception());
    throw error;
  }
  if (!root)
    throw ENotSupportedException(NotSupportedText(pPath));
  return root;
}

void TDSMCustomRoots::AddRoot(const TRootPtr& pRoot) {
  if (!pRoot)
    return;
  // Comes before the Add, so that the history document already hears of the first root. If
  // attaching throws, the flag stays unset and the next AddRoot tries again.
  std::call_once(fAttachOnce, [this] { AttachServices(); });
  fList->Add(pRoot);
  if (pRoot->GetRootState().Contains(TRootState::rsHidden) || !GetGroupScans())
    return;
  {
    std::lock_guard lock(fVirtualRootLock);
    if (pRoot == fVirtualRoot)
      return; // never grouped into itself, hidden or not
  }
  // VirtualRoot() may call AddRoot for the group it has just made. That nested call ends at the
  // comparison above, because fVirtualRoot is set before it.
  if (std::shared_ptr<IVirtualRoot> group = VirtualRoot())
    group->Add(pRoot);
}

// The cast of a null instance gives null, so missing options count as grouping off.
bool TDSMCustomRoots::GetGroupScans() {
  auto* options = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance());
  return options && options->GetGroupScans();
}

// The group is resolved with no lock held, since its construction receives this registry. Two
// threads may thus each make one; the first to store it wins and the other's copy is dropped.
std::shared_ptr<IVirtualRoot> TDSMCustomRoots::VirtualRoot() {
  {
    std::lock_guard lock(fVirtualRootLock);
    if (fVirtualRoot)
      return std::dynamic_pointer_cast<IVirtualRoot>(fVirtualRoot);
  }
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<IVirtualRoot>())
    return nullptr;
  TRootPtr made;
  try {
    made =
        std::dynamic_pointer_cast<IHierarchicalRoot>(container.Resolve<IVirtualRoot>({}, {Self()}));
  } catch (const EResolveException&) {
    // Registered without a way to make it: roots stay ungrouped.
    HandleApplicationException(std::current_exception(), "TDSMCustomRoots.VirtualRoot");
  }
  if (!made)
    return nullptr;
  bool published = false;
  TRootPtr result;
  {
    std::lock_guard lock(fVirtualRootLock);
    if (!fVirtualRoot) {
      fVirtualRoot = made;
      published = true;
    }
    // Read under the same lock, so the thread that lost gets the published group and not its own.
    result = fVirtualRoot;
  }
  if (published)
    AddRoot(made); // hidden: it is not grouped into itself
  return std::dynamic_pointer_cast<IVirtualRoot>(result);
}

// Unlike FindRoot, this also searches hidden roots and accepts a folder at any depth.
std::shared_ptr<IHierarchicalElement>
TDSMCustomRoots::FindElementInRoots(const std::string& pPath) {
  for (const TRootPtr& root : fList->ToArray()) {
    std::shared_ptr<IHierarchicalElement> element;
    root->FindElement(element, pPath, false, {THierarchicalObjectType::htFolder}, nullptr);
    if (element)
      return element;
  }
  return nullptr;
}

void TDSMCustomRoots::Refresh(bool pFlag) {
  for (const TRootPtr& root : fList->ToArray()) {
    if (root->GetRootState().Contains(TRootState::rsHidden))
      continue;
    if (auto refreshable = std::dynamic_pointer_cast<IRefreshable>(root))
      refreshable->Refresh(pFlag);
  }
}

void TDSMCustomRoots::DisposeRoots() {
  // One copy serves both loops, so exactly the roots that were canceled are removed and disposed.
  std::vector<TRootPtr> roots = fList->ToArray();
  for (const TRootPtr& root : roots)
    CancelRoot(root);
  TRootPtr group;
  {
    std::lock_guard lock(fVirtualRootLock);
    // Reads the field rather than calling VirtualRoot(), which would make a group just to dispose
    // it. The last loop normally meets the group again, since it is listed, and Remove then clears
    // the field.
    group = fVirtualRoot;
  }
  if (group)
    group->Dispose();
  // Disposing ends the roots' observers and tokens, so that items and
  // background work that still hold a root let go of what it holds.
  for (const TRootPtr& root : roots) {
    Remove(root);
    root->Dispose();
  }
}

void TDSMCustomRoots::Dispose() {
  size_t handler = 0;
  std::shared_ptr<IRootObserver> history;
  {
    std::lock_guard lock(fServicesLock);
    // Taking both values out under the lock makes a repeated call harmless: the destructor after
    // an explicit Dispose finds 0 and null and detaches nothing twice.
    handler = std::exchange(fSettingsHandler, 0);
    history = std::move(fHistoryDocument);
  }
  if (handler != 0)
    if (TVellGlobalOptions* options = TVellGlobalOptions::Instance())
      options->RemoveChangeHandler(handler);
  // Unsubscribed before the roots go, so the history document does not hear these removals.
  if (history)
    fList->Unsubscribe(history);
  DisposeRoots();
}

void TDSMCustomRoots::AttachServices() {
  std::shared_ptr<IRootObserver> history;
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (container.IsRegistered<IHistoryDocument>()) {
    try {
      history = container.Resolve<IHistoryDocument>();
    } catch (const EResolveException&) {
      // No history document in this program: nothing hears the roots.
    }
  }
  if (history)
    fList->Subscribe(history);
  size_t handler = 0;
  TVellGlobalOptions* options = TVellGlobalOptions::Instance();
  // A registry that no shared pointer owns has no self to refer to and gets no handler.
  if (options && !weak_from_this().expired()) {
    // Weak: the settings live longer than a registry and must not keep it.
    std::weak_ptr<IScanRoots> weakSelf = Self();
    // The locked pointer keeps the registry alive while Regroup runs; once the registry is gone,
    // the handler does nothing.
    handler = options->AddChangeHandler([weakSelf](TVellGlobalOptions&, TUpdateLevel) {
      if (auto self = std::dynamic_pointer_cast<TDSMCustomRoots>(weakSelf.lock()))
        self->Regroup();
    });
  }
  std::lock_guard lock(fServicesLock);
  fHistoryDocument = std::move(history);
  fSettingsHandler = handler;
}

void TDSMCustomRoots::Regroup() {
  const bool group = GetGroupScans();
  bool haveGroup;
  {
    std::lock_guard lock(fVirtualRootLock);
    haveGroup = fVirtualRoot != nullptr;
  }
  // The handler runs on every settings change, so one that does not concern grouping ends here.
  if (group == haveGroup)
    return;
  // Walks a copy, because the first VirtualRoot() call below adds the group to this same list.
  for (const TRootPtr& root : fList->ToArray()) {
    auto child = std::dynamic_pointer_cast<IHasParent<IHierarchicalObject>>(root);
    if (!child)
      continue;
    std::shared_ptr<IHierarchicalObject> parent = child->GetParent();
    if (group) {
      // A root that already has a parent stays where it is.
      if (IsSkipped(root) || parent)
        continue;
      if (std::shared_ptr<IVirtualRoot> virtualRoot = VirtualRoot())
        virtualRoot->Add(root);
    } else if (auto virtualRoot = std::dynamic_pointer_cast<IVirtualRoot>(parent)) {
      // Reached only when the parent is a virtual root; a root with no parent or another kind of
      // parent is left alone.
      virtualRoot->Remove(root);
    }
  }
}

void TDSMCustomRoots::UpdateRecycleFolders() {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<IDriveRoots>())
    return;
  std::shared_ptr<IDriveRoots> drives = container.Resolve<IDriveRoots>();
  if (!drives)
    return;
  // The freedesktop trash folders that stand for a drive's recycle folder.
  const std::string uid = std::to_string(CurrentUserId());
  std::vector<std::string> folders;
  for (const std::string& drive : drives->GetDriveRoots(true)) {
    // The separator is added only where it is lacking. For user 1000, "/mnt/usb" gives
    // "/mnt/usb/.Trash-1000" and "/mnt/usb/.Trash/1000", while "/" gives "/.Trash-1000".
    std::string base = drive;
    if (base.empty() || base.back() != '/')
      base += '/';
    folders.push_back(base + ".Trash-" + uid);
    folders.push_back(base + ".Trash/" + uid);
  }
  // Without the test an empty data folder would turn into "/Trash" at the top of the file system.
  if (std::string data = TSpecialFolders::DataHome(); !data.empty())
    folders.push_back(data + "/Trash");
  // A folder that no root holds is passed over, so nothing is scanned just to refresh it.
  for (const std::string& folder : folders)
    if (std::shared_ptr<IHierarchicalElement> element = FindElementInRoots(folder))
      if (auto refreshable = std::dynamic_pointer_cast<IRefreshable>(element))
        refreshable->Refresh(true);
}

// --- IObservable ----------------------------------------------------------------

void TDSMCustomRoots::Subscribe(const std::shared_ptr<IRootObserver>& pObserver) {
  fList->Subscribe(pObserver);
}

void TDSMCustomRoots::Unsubscribe(const std::shared_ptr<IRootObserver>& pObserver) {
  fList->Unsubscribe(pObserver);
}

uint64_t TDSMCustomRoots::ReserveSequence() {
  return fList->ReserveSequence();
}

void TDSMCustomRoots::NotifyObservers(const TRootPtr& pRoot, TElementOperation pOperation) {
  fList->NotifyObservers(pRoot, pOperation);
}

void TDSMCustomRoots::NotifyObservers(const TRootPtr& pRoot, TElementOperation pOperation,
                                      uint64_t pSequence) {
  fList->NotifyObservers(pRoot, pOperation, pSequence);
}

// --- Class operations -------------------------------------------------------------

namespace {

/// The initial fill and what follows a failure: the root leaves the registry
/// (so the next search of the path makes a new one) and is disposed.
void FillOrDrop(const TRootPtr& pRoot, const std::weak_ptr<IScanRoots>& pRoots) {
  pRoot->Initialize();
  // A failed fill shows as text in the error column; an exception from Initialize is not handled
  // here.
  if (pRoot->GetFormattedString(Column(TViewType::vt_Error)).empty())
    return;
  // The registry may be gone by the time a queued fill ends. The root is disposed in either case.
  if (std::shared_ptr<IScanRoots> roots = pRoots.lock())
    roots->Remove(pRoot);
  pRoot->Dispose();
}

} // namespace

TRootPtr TDSMCustomRoots::Scan(const std::string& pPath, const std::shared_ptr<IScanRoots>& pRoots,
                               bool pRunInitializationAsync) {
  // Addresses can carry a user name and password, which must not reach the log.
  DebugLog("TDSMCustomRoots.Scan(): " + TURL::StripCredentials(pPath));
  if (pPath.empty())
    throw EInvalidArgumentValue("The given path must not be empty");
  if (!pRoots)
    throw EArgumentNilException("pRoots");
  // The drives get a root each, so there is no single root to return and nullptr does not mean
  // failure here.
  if (IsComputerFolderPath(pPath)) {
    ScanAllDrives(pRoots, pRunInitializationAsync);
    return nullptr;
  }

  TRootPtr root;
  try {
    root = pRoots->CreateRootIfNotExists(ExpandPathVariables(pPath), true);
  } catch (const ENotSupportedException&) {
    HandleApplicationException(std::current_exception(), "TDSMCustomRoots.Scan");
    return nullptr;
  }
  if (!root)
    return nullptr;

  std::weak_ptr<IScanRoots> roots = pRoots; // the queued fill does not keep the registry
  if (pRunInitializationAsync) {
    // The work item holds the root itself, which therefore outlives its removal from the list
    // until the fill has ended.
    TDelayedProcedure::CreateAndQueue([root, roots] { FillOrDrop(root, roots); },
                                      std::dynamic_pointer_cast<ICancellationIndicator>(root));
    return root;
  }
  FillOrDrop(root, roots);
  // Covers a failed fill, which Remove marked as disposed, and also a root that another thread
  // evicted or removed during the fill.
  return root->GetRootState().Contains(TRootState::rsDisposed) ? nullptr : root;
}

void TDSMCustomRoots::ScanAllDrives(const std::shared_ptr<IScanRoots>& pRoots,
                                    bool pRunInitializationAsync) {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<IDriveRoots>()) {
    DebugLog("TDSMCustomRoots.ScanAllDrives(): no drive list is registered");
    return;
  }
  std::shared_ptr<IDriveRoots> drives = container.Resolve<IDriveRoots>();
  if (!drives)
    return;
  // False asks for network drives too. An entry that names the Computer folder is passed over,
  // since Scan would come back here without end. Scan reports an unsupported drive itself, so the
  // remaining ones still get their turn.
  for (const std::string& drive : drives->GetDriveRoots(false))
    if (!drive.empty() && !IsComputerFolderPath(drive))
      Scan(drive, pRoots, pRunInitializationAsync);
}

std::vector<TRootPtr> TDSMCustomRoots::GetRootsWithPath(const std::shared_ptr<IScanRoots>& pRoots,
                                                        const std::string& pPath) {
  std::vector<TRootPtr> result;
  if (!pRoots)
    return result;
  std::string path = pPath;
  // Climbs one folder at a time. An empty parent, or one equal to the path itself, marks the top
  // and ends the walk.
  while (!path.empty()) {
    // The same root can answer for more than one level, so it is entered only once, at its
    // deepest.
    if (TRootPtr root = pRoots->FindRoot(path))
      if (std::find(result.begin(), result.end(), root) == result.end())
        result.push_back(root);
    std::string parent = TPath::GetParentFolder(path);
    if (parent == path)
      break;
    path = std::move(parent);
  }
  return result;
}

int TDSMCustomRoots::ActiveScans(const std::shared_ptr<IScanRoots>& pRoots) {
  int count = 0;
  for (const TRootPtr& root : Snapshot(pRoots)) {
    TRootStates state = root->GetRootState();
    if (state.Contains(TRootState::rsDisposed))
      continue;
    // A root with several of these bits set counts once. Hidden roots count as well.
    if (state.Contains(TRootState::rsUninitialized) || state.Contains(TRootState::rsScanning) ||
        state.Contains(TRootState::rsUpdating))
      ++count;
  }
  return count;
}

std::string TDSMCustomRoots::GetScannedPaths(const std::shared_ptr<IEnumerable<TRootPtr>>& pRoots,
                                             const std::string& pSeparator) {
  std::string result;
  for (const TRootPtr& root : Snapshot(pRoots)) {
    if (root->GetRootState().Contains(TRootState::rsHidden))
      continue;
    // The separator also follows the last path: with ";" the roots /a and /b give "/a";"/b"; and
    // not a joined list.
    result += QuoteString(root->GetPath(), U'"');
    result += pSeparator;
  }
  return result;
}

} // namespace norvane
