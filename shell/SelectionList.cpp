#include "shell/SelectionList.h"

#include "foundation/PathUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "services/Debug.h"
#include "shell/ColumnCatalogue.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

std::string_view EnumTypeName(TVellSelectionState) {
  return "TVellSelectionState";
}
std::string_view EnumIdentifier(TVellSelectionState pValue) {
  switch (pValue) {
  case TVellSelectionState::ssUnused:
    return "ssUnused";
  case TVellSelectionState::ssDisabled:
    return "ssDisabled";
  case TVellSelectionState::ssChecked:
    return "ssChecked";
  case TVellSelectionState::ssUnChecked:
    return "ssUnChecked";
  case TVellSelectionState::ssGrayed:
    return "ssGrayed";
  }
  // Only a number cast to the type that matches no enumerator gets here.
  return {};
}

// --- The calculator ---------------------------------------------------------------------

namespace {
// Lock and pointer are function-local statics: they are made on first use, so code that runs while
// other static objects are initialised can use them too.
std::mutex& CalculatorLock() {
  static std::mutex sLock;
  return sLock;
}
std::shared_ptr<IFolderSizeCalculator>& Calculator() {
  static std::shared_ptr<IFolderSizeCalculator> sCalculator; // Guarded by CalculatorLock().
  return sCalculator;
}
} // namespace

void SetFolderSizeCalculator(std::shared_ptr<IFolderSizeCalculator> pCalculator) {
  std::lock_guard lock(CalculatorLock());
  // The previous calculator is released while the lock is held. If this was its last owner, its
  // destructor runs here and must not call either of these two functions.
  Calculator() = std::move(pCalculator);
}

// Returns an owner of its own, so the calculator stays alive for the caller even when another one
// is installed meanwhile.
std::shared_ptr<IFolderSizeCalculator> GetFolderSizeCalculator() {
  std::lock_guard lock(CalculatorLock());
  return Calculator();
}

// --- Entry helpers ------------------------------------------------------------------------

namespace {

/// The depth of selection-list operations running on this thread.
thread_local int tInsideOperation = 0;

// Marks the thread as being inside a change of a list. A depth instead of a flag lets scopes nest,
// and the destructor lowers it after an exception too.
struct TOperationScope {
  TOperationScope() { ++tInsideOperation; }
  ~TOperationScope() { --tInsideOperation; }
  TOperationScope(const TOperationScope&) = delete;
  TOperationScope& operator=(const TOperationScope&) = delete;
};

// Keeps at least one character: "/a//" gives "/a", while the root "/" stays "/".
std::string StripSeparator(std::string_view pPath) {
  std::string result(pPath);
  while (result.size() > 1 && result.back() == '/')
    result.pop_back();
  return result;
}

// Adds "/" only where the folder does not end in one, so "/" and "x" give "/x". With an empty name
// it makes a prefix such as "/a/", which keeps "/ab" from passing as something below "/a".
std::string Join(std::string_view pFolder, std::string_view pName) {
  std::string result(pFolder);
  if (result.empty() || result.back() != '/')
    result += '/';
  result += pName;
  return result;
}

bool IsFolderEntry(std::string_view pEntry) {
  return pEntry.size() >= 2 && pEntry.ends_with("/*");
}

std::string FolderEntry(std::string_view pFolder) {
  return Join(StripSeparator(pFolder), "*");
}

std::string EntryPath(std::string_view pEntry) {
  if (!IsFolderEntry(pEntry))
    return std::string(pEntry);
  std::string path(pEntry.substr(0, pEntry.size() - 2));
  return path.empty() ? "/" : path;
}

// "/a/b" gives "/a", "/a" gives "/", and "/" gives itself, so a loop that climbs must stop when
// the parent equals the path it came from. A name without a separator has no parent and gives an
// empty text.
std::string ParentFolder(std::string_view pPath) {
  const std::string path = StripSeparator(pPath);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ParentEntry(std::string_view pEntry) {
  return FolderEntry(ParentFolder(EntryPath(pEntry)));
}

struct TChildEntry {
  std::string Path;
  bool Folder = false;
};

// The children of a folder (a link to a folder counts as a folder); nullopt
// when it cannot be read.
std::optional<std::vector<TChildEntry>> Children(std::string_view pFolder) {
  const std::string folder = StripSeparator(pFolder);
  TFileDescriptor fd;
  if (OpenDirectory(folder, fd).Failed())
    return std::nullopt;
  std::vector<TChildEntry> children;
  TDirectoryReader reader(fd.Get());
  TDirectoryEntry entry;
  TLastError error;
  while (reader.Next(entry, error)) {
    TChildEntry child{Join(folder, entry.Name), entry.Type == DT_DIR};
    // Some file systems report no type, and for a link the type says nothing about the target.
    // Flags of 0 make fstatat follow the link; for a broken link it fails, and the child counts as
    // no folder.
    if (entry.Type == DT_UNKNOWN || entry.Type == DT_LNK) {
      struct stat st {};
      child.Folder = ::fstatat(fd.Get(), entry.Name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    children.push_back(std::move(child));
  }
  // Next gives false both at the end and on a failure; only error tells them apart. A half-read
  // folder must not pass for a whole one, or it could be ticked as complete although some children
  // were not seen.
  if (error.Failed())
    return std::nullopt;
  return children;
}

// Follows a link to the size of its target. When stat fails the size is 0, and AddFileSize still
// changes the file count.
int64_t FileSizeOf(const std::string& pPath) {
  struct stat st {};
  return ::stat(pPath.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// INI keys: the characters that would end or disturb a key are escaped.
std::string EscapeKey(std::string_view pEntry) {
  std::string key;
  for (size_t i = 0; i < pEntry.size(); ++i) {
    const char c = pEntry[i];
    // These three matter only at the start of a line, where a reader takes them for a comment or a
    // section header. "=" would end the key at any place, and "%" is escaped so that decoding is
    // exact: "/a=b" becomes "/a%3Db".
    const bool leading = i == 0 && (c == ';' || c == '#' || c == '[');
    if (c == '%' || c == '=' || c == '\n' || c == '\r' || leading) {
      static constexpr char cHex[] = "0123456789ABCDEF";
      key += '%';
      key += cHex[static_cast<unsigned char>(c) >> 4];
      key += cHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      key += c;
    }
  }
  return key;
}

// Reverses EscapeKey: "%3D" gives 3 * 16 + 13 = 61, the code of "=". A "%" without two hex digits
// after it is kept as it stands.
std::string UnescapeKey(std::string_view pKey) {
  std::string entry;
  auto hex = [](char pChar) {
    return pChar >= '0' && pChar <= '9'   ? pChar - '0'
           : pChar >= 'A' && pChar <= 'F' ? pChar - 'A' + 10
           : pChar >= 'a' && pChar <= 'f' ? pChar - 'a' + 10
                                          : -1;
  };
  for (size_t i = 0; i < pKey.size(); ++i) {
    if (pKey[i] == '%' && i + 2 < pKey.size() && hex(pKey[i + 1]) >= 0 && hex(pKey[i + 2]) >= 0) {
      entry += static_cast<char>(hex(pKey[i + 1]) * 16 + hex(pKey[i + 2]));
      i += 2;
    } else {
      entry += pKey[i];
    }
  }
  return entry;
}

} // namespace

// --- The base ------------------------------------------------------------------------------

TVellBaseSelectionList::TVellBaseSelectionList() : fTotals(std::make_shared<TTotals>()) {}

// A calculation result that arrives after this finds Alive false and returns before it touches the
// list. The totals block itself lives on as long as a callback holds it.
TVellBaseSelectionList::~TVellBaseSelectionList() {
  std::lock_guard lock(fTotals->Lock);
  fTotals->Alive = false;
}

// Returns a copy, so callers can loop over the entries without holding the lock.
std::vector<std::string> TVellBaseSelectionList::Paths() const {
  std::shared_lock lock(fLockObj);
  return fList;
}

int TVellBaseSelectionList::Count() const {
  std::shared_lock lock(fLockObj);
  return static_cast<int>(fList.size());
}

std::string TVellBaseSelectionList::ToString() const {
  std::string text;
  for (const std::string& entry : Paths()) {
    text += entry;
    text += '\n';
  }
  return text;
}

// The raw total can be negative for a while, because a folder's subtraction may arrive before its
// addition, or be larger when the folder has grown in between. Readers then see 0.
int64_t TVellBaseSelectionList::Size() const {
  std::lock_guard lock(fTotals->Lock);
  return std::max<int64_t>(fTotals->Size, 0);
}
int32_t TVellBaseSelectionList::FileCount() const {
  std::lock_guard lock(fTotals->Lock);
  return std::max(fTotals->FileCount, 0);
}
int32_t TVellBaseSelectionList::FolderCount() const {
  std::lock_guard lock(fTotals->Lock);
  return std::max(fTotals->FolderCount, 0);
}

void TVellBaseSelectionList::QueueEvent(std::function<void()> pEvent) {
  std::lock_guard lock(fEventsLock);
  fEvents.push_back(std::move(pEvent));
}

// Takes the queue out under its lock and runs it without, so a handler may change the list. Events
// queued meanwhile wait for the next flush. Must not be called with fLockObj held, because
// handlers use methods that take it.
void TVellBaseSelectionList::FlushEvents() {
  std::vector<std::function<void()>> events;
  {
    std::lock_guard lock(fEventsLock);
    events.swap(fEvents);
  }
  for (const std::function<void()>& event : events)
    event();
}

// --- The iteration over selected files -----------------------------------------------------------

struct TVellSelectionList::TFindState {
  /// The next entry examined in the file phase, then in the folder phase.
  size_t FileEntry = 0;
  size_t FolderEntry = 0;
  // One folder being walked, with its children and the next one to look at. The stack holds the
  // way from a folder entry down to the current folder.
  struct TLevel {
    std::string Path;
    std::vector<TChildEntry> Children;
    size_t Next = 0;
  };
  std::vector<TLevel> Stack;
  void Reset() {
    FileEntry = 0;
    FolderEntry = 0;
    Stack.clear();
  }
};

// --- The list
// -------------------------------------------------------------------------------------

TVellSelectionList::TVellSelectionList()
    : fCancellationToken(TCustomCancellationToken::Construct()),
      fFind(std::make_unique<TFindState>()) {}

TVellSelectionList::~TVellSelectionList() {
  // Outstanding size calculations must not report into a list that is gone.
  std::lock_guard lock(fTokenLock);
  fCancellationToken->Cancel();
}

// Writes the entries straight into the new list instead of adding them: nothing is checked on disk
// again, no event is queued and no calculation starts, so the totals of the copy stay at zero.
std::unique_ptr<TVellSelectionList>
TVellSelectionList::CreateCopy(TVellSelectionList& pSelectionList) {
  auto copy = std::make_unique<TVellSelectionList>();
  copy->fList = pSelectionList.Paths();
  copy->FollowReparsePoint = pSelectionList.FollowReparsePoint;
  copy->HandleShellLinks = pSelectionList.HandleShellLinks;
  copy->CalculateSelectedFiles = pSelectionList.CalculateSelectedFiles;
  copy->Parent = pSelectionList.Parent;
  return copy;
}

// Paths() has released the source's lock before SetPaths takes this list's, so the two are not
// held together and a list can be assigned to itself.
void TVellSelectionList::Assign(TVellSelectionList& pSelectionList) {
  SetPaths(pSelectionList.Paths());
}

// Only a link to a folder is treated; a link to a file, a broken link or a plain path comes back
// unchanged. With HandleShellLinks off, pDisabled is set, which StateLocked reports as ssDisabled
// and RemoveLocked answers by doing nothing.
std::string TVellSelectionList::ReplaceShortcut(std::string_view pPath, bool& pDisabled) const {
  pDisabled = false;
  // lstat on a path that ends in "/" follows the link, so the separator has to go before the test.
  const std::string path = StripSeparator(pPath);
  struct stat own {};
  struct stat target {};
  if (::lstat(path.c_str(), &own) != 0 || !S_ISLNK(own.st_mode) ||
      ::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
    return std::string(pPath);
  // A link to a folder stands for its target.
  if (!HandleShellLinks) {
    pDisabled = true;
    return std::string(pPath);
  }
  const std::string resolved = TVellPathList::GetShortcutTarget(path);
  return resolved.empty() ? std::string(pPath) : resolved;
}

bool TVellSelectionList::NormalizeSelectionPath(std::string& pPath) const {
  if (pPath.empty() || pPath == "." || pPath == "..")
    return false;
  if (pPath.back() == '*')
    pPath.pop_back();
  const std::string path = StripSeparator(pPath);
  if (IsFolder(path) && !IsFile(path)) {
    pPath = FolderEntry(path);
    return true;
  }
  pPath = path;
  return IsFile(path);
}

bool TVellSelectionList::InList(std::string_view pEntry) const {
  return std::find(fList.begin(), fList.end(), pEntry) != fList.end();
}

bool TVellSelectionList::IsCoveredBySelection(const std::string& pEntry) const {
  std::string entry = pEntry;
  for (;;) {
    if (InList(entry))
      return true;
    std::string parent = ParentEntry(entry);
    if (parent == entry)
      return false;
    entry = std::move(parent);
  }
}

TVellSelectionState TVellSelectionList::GetEntryState(const std::string& pEntry,
                                                      bool& pIsSubItemOf) const {
  if (IsCoveredBySelection(pEntry)) {
    pIsSubItemOf = !InList(pEntry);
    return TVellSelectionState::ssChecked;
  }
  pIsSubItemOf = false;
  const std::string prefix = Join(EntryPath(pEntry), "");
  for (const std::string& entry : fList)
    if (entry.size() > prefix.size() && entry.starts_with(prefix))
      return TVellSelectionState::ssGrayed;
  return TVellSelectionState::ssUnChecked;
}

TVellSelectionState TVellSelectionList::StateLocked(std::string_view pPath, bool& pIsSubItemOf) {
  pIsSubItemOf = false;
  if (pPath.empty())
    return TVellSelectionState::ssDisabled;
  bool disabled = false;
  std::string path = ReplaceShortcut(pPath, disabled);
  if (disabled)
    return TVellSelectionState::ssDisabled;
  if (!NormalizeSelectionPath(path))
    return TVellSelectionState::ssDisabled;
  return GetEntryState(path, pIsSubItemOf);
}

TVellSelectionState TVellSelectionList::GetSelectionState(std::string_view pPath,
                                                          bool& pIsSubItemOf) {
  pIsSubItemOf = false;
  if (pPath.empty())
    return TVellSelectionState::ssDisabled;
  // The drive is probed before the lock is taken, so waiting for it does not hold up other threads
  // that change the list.
  if (IsDriveRootPath(pPath) && !IsDriveAccessible(pPath, true))
    return TVellSelectionState::ssDisabled;
  std::shared_lock lock(fLockObj);
  return StateLocked(pPath, pIsSubItemOf);
}

TVellSelectionState TVellSelectionList::IsPathSelected(std::string_view pPath) {
  bool isSub = false;
  return GetSelectionState(pPath, isSub);
}

TVellSelectionState TVellSelectionList::IsPIDLSelected(const TItemIdListPtr& pPidl,
                                                       bool& pIsSubItemOf) {
  pIsSubItemOf = false;
  if (!pPidl || pPidl->IsInvalid())
    return TVellSelectionState::ssDisabled;
  // The network and drives folders are not looked up as entries. They only show whether anything
  // of their kind is selected, so they are grayed or disabled but not checked.
  if (pPidl->IsSpecialFolder(TVellShellFolder::SF_NETWORK))
    return IsUNCPathSelected() ? TVellSelectionState::ssGrayed : TVellSelectionState::ssDisabled;
  if (pPidl->IsSpecialFolder(TVellShellFolder::SF_DRIVES))
    return IsLocalPathSelected() ? TVellSelectionState::ssGrayed : TVellSelectionState::ssDisabled;
  return GetSelectionState(pPidl->Path(), pIsSubItemOf);
}

// Counts the folder and adds the result to the totals, or subtracts it. A removal counts anew, so
// the two cancel out only if the content stayed the same. The callback shares ownership of totals
// and token and can test both even after the list is gone.
void TVellSelectionList::PerformSizeCalculation(const std::string& pRootPath, bool pSubtract) {
  if (!CalculateSelectedFiles)
    return;
  std::shared_ptr<IFolderSizeCalculator> calculator = GetFolderSizeCalculator();
  if (!calculator)
    return;
  std::shared_ptr<ICancellationToken> token;
  {
    std::lock_guard lock(fTokenLock);
    token = fCancellationToken;
  }
  const int factor = pSubtract ? -1 : 1;
  std::shared_ptr<TTotals> totals = fTotals;
  TVellSelectionList* self = this;
  calculator->Start(pRootPath, token, FollowReparsePoint,
                    [totals, token, factor, self](const TFolderSizeResult& pResult) {
                      {
                        std::lock_guard lock(totals->Lock);
                        // Tested under the totals lock. ResetSizeCalculation cancels the token
                        // before it zeroes the totals under the same lock, so a late result is
                        // either wiped by the zeroing or dropped here.
                        if (!totals->Alive || token->IsCancellationRequested())
                          return;
                        totals->Size += factor * pResult.Size;
                        totals->FileCount += factor * pResult.FileCount;
                        totals->FolderCount += factor * pResult.FolderCount;
                      }
                      // Queued and not run at once: Count() takes fLockObj, which this thread
                      // already holds when the calculator answers from within Start during an add
                      // or a removal.
                      self->QueueEvent([self] {
                        if (self->Count() == 0) {
                          std::lock_guard lock(self->fTotals->Lock);
                          self->fTotals->Size = 0;
                          self->fTotals->FileCount = 0;
                          self->fTotals->FolderCount = 0;
                        }
                        if (self->OnCompletedCalculateFiles)
                          self->OnCompletedCalculateFiles(*self);
                      });
                      // A result that arrives inside an operation of the list
                      // is reported when the operation has let go of its lock.
                      if (tInsideOperation == 0)
                        self->FlushEvents();
                    });
}

void TVellSelectionList::AddFileSize(const std::string& pPath, int pFactor) {
  if (!CalculateSelectedFiles)
    return;
  {
    std::lock_guard lock(fTotals->Lock);
    fTotals->Size += pFactor * FileSizeOf(pPath);
    fTotals->FileCount += pFactor;
  }
  QueueEvent([this] {
    if (OnCompletedCalculateFiles)
      OnCompletedCalculateFiles(*this);
  });
}

void TVellSelectionList::ResetSizeCalculation() {
  {
    std::lock_guard lock(fTokenLock);
    fCancellationToken->Cancel(); // queued and running calculations end without effect
    // Calculations started from now on need a token of their own, as the cancelled one would drop
    // their results too.
    fCancellationToken = TCustomCancellationToken::Construct();
  }
  {
    std::lock_guard lock(fTotals->Lock);
    fTotals->Size = 0;
    fTotals->FileCount = 0;
    fTotals->FolderCount = 0;
  }
  QueueEvent([this] {
    if (OnCompletedCalculateFiles)
      OnCompletedCalculateFiles(*this);
  });
}

// A change makes the positions kept for FindNext meaningless, so the walk starts over. fIsUpdating
// is read when the event runs, not when it is queued: inside an update bracket OnChange still
// fires, but the owner is not refreshed. An empty path passes nullptr to the owner instead of one
// item.
void TVellSelectionList::DoChange(const std::string& pPath) {
  fFind->Reset();
  QueueEvent([this, path = pPath] {
    if (OnChange)
      OnChange(*this);
    std::shared_ptr<ISelectionListOwner> owner = Parent.lock();
    if (owner && fIsUpdating.load() == 0)
      owner->RefreshCheckboxes(path.empty() ? nullptr : TVellItemIdList::Parse(EntryPath(path)));
  });
}

// The caller holds fLockObj exclusively. pRecalculate is false where the caller settles the totals
// itself: Clear has reset them, and RemoveLocked subtracts the unticked part alone.
void TVellSelectionList::RemoveEntryAt(size_t pIndex, bool pRecalculate) {
  if (pIndex >= fList.size())
    return;
  // A copy, because DoChange needs the text after erase has removed the element.
  const std::string entry = fList[pIndex];
  if (pRecalculate) {
    if (IsFolderEntry(entry))
      PerformSizeCalculation(EntryPath(entry), true);
    else
      AddFileSize(entry, -1);
  }
  fList.erase(fList.begin() + static_cast<ptrdiff_t>(pIndex));
  DoChange(entry);
}

void TVellSelectionList::RemoveEntriesBelow(std::string_view pPath) {
  std::string path(pPath);
  if (!path.empty() && path.back() == '*')
    path.pop_back();
  // Runs from the back: an erase shifts only the entries behind the index, and those have been
  // looked at already.
  for (size_t i = fList.size(); i-- > 0;)
    if (TVellPathList::IsSubPathOf(path, fList[i]))
      RemoveEntryAt(i, true);
}

// A folder counts as complete without an entry of its own when all its children are complete, down
// the tree. An empty or unreadable folder is complete only if it or a matching entry is listed.
bool TVellSelectionList::IsCompletelySelected(std::string_view pPath) const {
  const std::string path = StripSeparator(pPath);
  if (InList(path) || InList(FolderEntry(path)))
    return true;
  if (!IsFolder(path))
    return false;
  std::optional<std::vector<TChildEntry>> children = Children(path);
  if (!children || children->empty())
    return false;
  for (const TChildEntry& child : *children) {
    if (child.Folder ? !IsCompletelySelected(child.Path) : !InList(child.Path))
      return false;
  }
  return true;
}

// Climbs while all siblings are complete and returns the highest path reached; pPath itself is
// taken as ticked. Example: "/a/b" holds x and y, both ticked, and "/a" holds b and an unticked c.
// From x, y passes, so the call repeats with "/a" and "/a/b"; there c fails and "/a/b" is the
// result. At the root both arguments are equal, which ends the recursion. An unreadable folder
// gives an empty text.
std::string TVellSelectionList::CompleteFolderSelection(std::string_view pFolder,
                                                        std::string_view pPath) const {
  const std::string folder = StripSeparator(pFolder);
  const std::string path = StripSeparator(pPath);
  std::optional<std::vector<TChildEntry>> children = Children(folder);
  if (!children)
    return {};
  for (const TChildEntry& child : *children)
    if (child.Path != path && !IsCompletelySelected(child.Path))
      return path;
  if (folder != path)
    return CompleteFolderSelection(ParentFolder(folder), folder);
  return Join(path, "");
}

std::string TVellSelectionList::CompletePathSelected(std::string_view pPath) {
  std::shared_lock lock(fLockObj);
  const std::string path = EntryPath(pPath);
  return CompleteFolderSelection(ParentFolder(path), path);
}

TItemIdListPtr TVellSelectionList::CompletePIDLSelected(const TItemIdListPtr& pPidl) {
  if (!pPidl || pPidl->IsInvalid())
    return nullptr;
  const std::string complete = CompletePathSelected(pPidl->Path());
  return complete.empty() ? nullptr : TVellItemIdList::Parse(complete);
}

void TVellSelectionList::AddLocked(std::string pPath) {
  if (pPath.empty())
    return;
  bool disabled = false;
  pPath = ReplaceShortcut(pPath, disabled);
  std::string entry = pPath;
  if (!NormalizeSelectionPath(entry)) {
    QueueEvent([this, path = pPath] {
      if (OnInvalidPath)
        OnInvalidPath(*this, path);
    });
    // OnInvalidPath is queued either way. With RemoveInvalidPaths off, the path is stored although
    // it is not there at the moment.
    if (RemoveInvalidPaths)
      return;
  }
  bool isSub = false;
  const TVellSelectionState state = GetEntryState(entry, isSub);
  if (state == TVellSelectionState::ssChecked)
    return;
  // The folder entry is going to cover these. Each removal subtracts its own size, so counting the
  // whole folder afterwards does not count them twice.
  if (state == TVellSelectionState::ssGrayed)
    RemoveEntriesBelow(EntryPath(entry));
  if (IsFolderEntry(entry))
    PerformSizeCalculation(EntryPath(entry), false);
  else
    AddFileSize(entry, 1);
  fList.push_back(entry);
  DoChange(entry);
  // Completion: tick the highest folder whose whole content is now ticked;
  // it ends because a ticked folder is already checked.
  const std::string path = EntryPath(entry);
  const std::string complete = CompleteFolderSelection(ParentFolder(path), path);
  if (!complete.empty() && !SamePath(complete, path))
    AddLocked(complete);
}

void TVellSelectionList::AddPathToSelection(std::string_view pPath) {
  if (pPath.empty())
    return;
  {
    // Declared before the lock and therefore destroyed after it, so the depth falls only once the
    // lock is free.
    TOperationScope operation;
    std::unique_lock lock(fLockObj);
    AddLocked(std::string(pPath));
  }
  FlushEvents();
}

std::string TVellSelectionList::ExpandCoveringSelection(std::string_view pFolder,
                                                        std::string_view pExcluded) {
  std::string folder = StripSeparator(pFolder);
  std::string excluded = StripSeparator(pExcluded);
  std::string highest = folder;
  while (folder != excluded) {
    if (std::optional<std::vector<TChildEntry>> children = Children(folder)) {
      for (const TChildEntry& child : *children) {
        if (child.Path == excluded)
          continue;
        const std::string entry = child.Folder ? FolderEntry(child.Path) : child.Path;
        fList.push_back(entry);
        DoChange(entry);
      }
    }
    highest = folder;
    const std::string parent = ParentFolder(folder);
    bool isSub = false;
    if (parent.empty() || parent == folder ||
        GetEntryState(FolderEntry(parent), isSub) != TVellSelectionState::ssChecked)
      break;
    // The parent is covered too: everything there but this folder.
    if (InList(FolderEntry(folder)))
      break; // this folder's own entry is the covering one
    excluded = folder;
    folder = parent;
  }
  return highest;
}

void TVellSelectionList::RemoveLocked(std::string pPath, bool& pEmptied) {
  pEmptied = false;
  bool disabled = false;
  pPath = ReplaceShortcut(pPath, disabled);
  if (disabled)
    return;
  std::string entry = pPath;
  if (!NormalizeSelectionPath(entry))
    return;
  bool isSub = false;
  const TVellSelectionState state = GetEntryState(entry, isSub);
  if (state == TVellSelectionState::ssUnChecked)
    return;
  if (state == TVellSelectionState::ssChecked) {
    const std::string path = EntryPath(entry);
    if (isSub) {
      // The entry that covers the path goes; everything else it covered
      // stays ticked by entries of its own.
      const std::string highest = ExpandCoveringSelection(ParentFolder(path), path);
      std::string covering = FolderEntry(highest);
      // The covering entry may lie further up than the expansion reached.
      while (!InList(covering)) {
        // Ends at the root, whose parent entry is itself, if no covering entry is found.
        const std::string up = ParentEntry(covering);
        if (up == covering)
          break;
        covering = up;
      }
      {
        std::lock_guard lock(fTotals->Lock);
        fTotals->FolderCount -= 1;
      }
      if (IsFolderEntry(entry))
        PerformSizeCalculation(path, true);
      else
        AddFileSize(path, -1);
      // The covering entry goes after the expansion, which climbs by asking whether the parents
      // are still covered. It is removed without a recount, because the new entries stand for the
      // content that stays.
      auto it = std::find(fList.begin(), fList.end(), covering);
      if (it != fList.end())
        RemoveEntryAt(static_cast<size_t>(it - fList.begin()), false);
    } else {
      auto it = std::find(fList.begin(), fList.end(), entry);
      if (it != fList.end())
        RemoveEntryAt(static_cast<size_t>(it - fList.begin()), true);
    }
  } else if (state == TVellSelectionState::ssGrayed) {
    RemoveEntriesBelow(EntryPath(entry));
  }
  pEmptied = fList.empty();
}

void TVellSelectionList::RemovePathFromSelection(std::string_view pPath) {
  bool emptied = false;
  {
    TOperationScope operation;
    std::unique_lock lock(fLockObj);
    RemoveLocked(std::string(pPath), emptied);
  }
  // With no entry left the totals are set to exactly zero, and a subtraction that is still running
  // is cancelled with the rest.
  if (emptied)
    ResetSizeCalculation();
  FlushEvents();
}

void TVellSelectionList::AddPIDLToSelection(const TItemIdListPtr& pPidl) {
  if (!pPidl || pPidl->IsInvalid())
    return;
  // Holds back the owner's refresh during the flush inside the add; EndUpdate then asks for one
  // refresh of the whole view.
  BeginUpdate();
  AddPathToSelection(pPidl->Path());
  EndUpdate();
}

void TVellSelectionList::RemovePIDLFromSelection(const TItemIdListPtr& pPidl) {
  if (!pPidl || pPidl->IsInvalid())
    return;
  BeginUpdate();
  RemovePathFromSelection(pPidl->Path());
  EndUpdate();
}

// Each path goes through AddLocked and is dropped when already covered, so the list can end up
// shorter than pPaths. The reset comes first because the old entries are cleared without being
// subtracted.
void TVellSelectionList::SetPaths(const std::vector<std::string>& pPaths) {
  ResetSizeCalculation();
  {
    TOperationScope operation;
    std::unique_lock lock(fLockObj);
    fList.clear();
    for (const std::string& path : pPaths)
      AddLocked(path);
    DoChange({});
  }
  FlushEvents();
}

void TVellSelectionList::Clear() {
  ResetSizeCalculation();
  {
    std::unique_lock lock(fLockObj);
    // Going through RemoveEntryAt queues a change for each lost entry, so the owner can refresh
    // each item; fList.clear() would queue none.
    while (!fList.empty())
      RemoveEntryAt(fList.size() - 1, false);
  }
  {
    std::lock_guard lock(fTotals->Lock);
    fTotals->Size = 0;
    fTotals->FileCount = 0;
    fTotals->FolderCount = 0;
  }
  FlushEvents();
}

void TVellSelectionList::PathWasRenamed(std::string_view pOldPath, std::string_view pNewPath) {
  const std::string oldPath = StripSeparator(pOldPath);
  const std::string newPath = StripSeparator(pNewPath);
  const std::string oldPrefix = Join(oldPath, "");
  for (std::string& entry : fList) {
    if (SamePath(entry, oldPath))
      entry = newPath;
    else if (entry.starts_with(oldPrefix))
      entry = Join(newPath, "") + entry.substr(oldPrefix.size());
  }
}

void TVellSelectionList::BeginUpdate() {
  ++fIsUpdating;
}

// Brackets nest, so each BeginUpdate needs its EndUpdate. Only the outermost one queues a change,
// with an empty path that stands for the whole view.
void TVellSelectionList::EndUpdate() {
  if (--fIsUpdating == 0) {
    DoChange({});
    FlushEvents();
  }
}

// For a native path the drive is its mount point, so two folders on different mounts count as
// different drives. An empty list gives false.
bool TVellSelectionList::DifferentDrives() {
  const std::vector<std::string> entries = Paths();
  if (entries.empty())
    return false;
  const std::string first = TPath::GetDrive(EntryPath(entries.front()), true);
  for (const std::string& entry : entries)
    if (!SamePathText(TPath::GetDrive(EntryPath(entry), true), first))
      return true;
  return false;
}

bool TVellSelectionList::IsLocalPathSelected() {
  for (const std::string& entry : Paths())
    if (!entry.empty() && entry.front() == '/' && !IsNetworkPath(EntryPath(entry)))
      return true;
  return false;
}

// Takes both forms: a Windows-form share by its leading backslashes, and a native path for which
// IsNetworkPath holds.
bool TVellSelectionList::IsUNCPathSelected() {
  for (const std::string& entry : Paths())
    if (entry.starts_with("\\\\") ||
        (!entry.empty() && entry.front() == '/' && IsNetworkPath(EntryPath(entry))))
      return true;
  return false;
}

// --- INI files ----------------------------------------------------------------------------------

void TVellSelectionList::SaveToIniFile(const std::string& pFileName, std::string_view pSection) {
  std::string existing;
  {
    TFileDescriptor fd;
    if (!OpenForReading(pFileName, fd).Failed())
      ReadToEnd(fd.Get(), existing);
  }
  // Everything but the section stays as it was.
  std::string text;
  // Copies the old text line by line but leaves out what runs from a header of this section to the
  // next header, however often it occurs; the section is then written anew at the end. A last line
  // without a line break gets one.
  bool inSection = false;
  size_t pos = 0;
  while (pos < existing.size()) {
    size_t end = existing.find('\n', pos);
    if (end == std::string::npos)
      end = existing.size();
    std::string_view line(existing.data() + pos, end - pos);
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == ' '))
      trimmed.remove_suffix(1);
    if (trimmed.starts_with('[') && trimmed.ends_with(']'))
      inSection = SameText(trimmed.substr(1, trimmed.size() - 2), pSection);
    if (!inSection) {
      text += line;
      text += '\n';
    }
    pos = end + 1;
  }
  text += "[" + std::string(pSection) + "]\n";
  for (const std::string& entry : Paths())
    text += EscapeKey(entry) + "=\n";
  const TLastError error = ReplaceFileAtomically(pFileName, text);
  if (error.Failed())
    throw EOSError(error.Message() + " " + pFileName, error.Code);
}

void TVellSelectionList::LoadFromIniFile(const std::string& pFileName, std::string_view pSection) {
  // Cleared before the file is opened, so a missing or unreadable file leaves an empty list and
  // not the old one.
  Clear();
  std::string text;
  TFileDescriptor fd;
  if (OpenForReading(pFileName, fd).Failed() || ReadToEnd(fd.Get(), text).Failed())
    return;
  std::vector<std::string> paths;
  bool inSection = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.starts_with('[') && line.ends_with(']')) {
      inSection = SameText(line.substr(1, line.size() - 2), pSection);
      continue;
    }
    if (!inSection || line.empty() || line.front() == ';' || line.front() == '#')
      continue;
    // EscapeKey has replaced every "=" within a path, so the first one ends the key. Without any,
    // find gives npos and the whole line is the key.
    const size_t equals = line.find('=');
    paths.push_back(UnescapeKey(line.substr(0, equals)));
  }
  SetPaths(paths);
}

// --- Iteration
// ---------------------------------------------------------------------------------------

std::string TVellSelectionList::FindNext() {
  TFindState& find = *fFind;
  const std::vector<std::string> entries = Paths();
  while (find.FileEntry < entries.size()) {
    const std::string& entry = entries[find.FileEntry++];
    if (!IsFolderEntry(entry))
      return entry;
  }
  for (;;) {
    while (!find.Stack.empty()) {
      TFindState::TLevel& level = find.Stack.back();
      if (level.Next >= level.Children.size()) {
        find.Stack.pop_back();
        continue;
      }
      // Copied, and Next moved on, before the push_back below: that can move the stack's elements,
      // after which level must not be used.
      const TChildEntry child = level.Children[level.Next++];
      struct stat st {};
      // A link to a folder is neither entered nor returned, so a link that points back up the tree
      // cannot make the walk endless.
      const bool link = ::lstat(child.Path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      if (child.Folder && !link) {
        // All files of a folder first, then each sub-folder's tree.
        std::optional<std::vector<TChildEntry>> children = Children(child.Path);
        if (children) {
          std::stable_partition(children->begin(), children->end(),
                                [](const TChildEntry& pChild) { return !pChild.Folder; });
          find.Stack.push_back({child.Path, std::move(*children), 0});
        }
        continue;
      }
      if (!child.Folder)
        return child.Path;
    }
    // The next folder entry.
    while (find.FolderEntry < entries.size() && !IsFolderEntry(entries[find.FolderEntry]))
      ++find.FolderEntry;
    if (find.FolderEntry >= entries.size())
      return {};
    const std::string folder = EntryPath(entries[find.FolderEntry++]);
    std::optional<std::vector<TChildEntry>> children = Children(folder);
    if (!children)
      continue; // a folder that cannot be opened is skipped
    std::stable_partition(children->begin(), children->end(),
                          [](const TChildEntry& pChild) { return !pChild.Folder; });
    find.Stack.push_back({folder, std::move(*children), 0});
  }
}

void TVellSelectionList::ResetFindNext() {
  fFind->Reset();
}

TVellPathList TVellSelectionList::GetListOfAllFiles() {
  // Puts a walk in progress aside and restores it at the end, so a caller in the middle of
  // FindNext goes on where it was.
  TFindState saved = *fFind;
  fFind->Reset();
  TVellPathList files;
  // Unsorted and with duplicates accepted, the result keeps the order of the walk, and a file
  // reached through two entries is listed twice.
  files.SetSorted(false);
  files.SetDuplicates(TDuplicates::dupAccept);
  for (std::string file = FindNext(); !file.empty(); file = FindNext())
    files.Add(file);
  *fFind = std::move(saved);
  return files;
}

// --- Probes
// --------------------------------------------------------------------------------------------

bool TVellSelectionList::FindFirstFile(std::string_view pPath, TFindData& pFindData) {
  const std::string path = StripSeparator(pPath);
  if (path.empty() || path.front() != '/')
    return false; // a relative name is never found, as with the long-path form
  TFileStatus status;
  if (GetFileStatus(path, false, status).Failed())
    return false;
  const size_t slash = path.rfind('/');
  // For the root nothing follows the last "/", so its name is set to "/" itself.
  pFindData.Name = path == "/" ? "/" : path.substr(slash + 1);
  pFindData.Attributes = status.Attributes;
  pFindData.Size = status.Size;
  pFindData.CreationTime = TVellFileTime(status.Creation.value_or(0));
  pFindData.LastAccessTime = TVellFileTime(status.LastAccess);
  pFindData.LastWriteTime = TVellFileTime(status.LastWrite);
  return true;
}

std::string TVellSelectionList::GetUnicodeAPICallPath(std::string_view pPath) {
  return StripSeparator(pPath);
}

// Whatever exists and is no folder counts as a file, a device or socket too. stat follows links,
// so a link to a folder is not a file.
bool TVellSelectionList::IsFile(std::string_view pPath) {
  const std::string path = StripSeparator(pPath);
  struct stat st {};
  if (path.empty())
    return false;
  if (::stat(path.c_str(), &st) == 0)
    return !S_ISDIR(st.st_mode);
  return ::lstat(path.c_str(), &st) == 0; // a broken link is a file of its own
}

bool TVellSelectionList::IsFolder(std::string_view pPath) {
  if (pPath.empty())
    return false;
  const std::string path = StripSeparator(pPath);
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes missing parents first: for "/a/b/c" with only "/a" present, the call for c runs one for b,
// and each level then makes its own folder. A name without a separator has no parent and is only
// tested, not created.
bool TVellSelectionList::ForceDirectories(std::string_view pFullPath) {
  if (pFullPath.empty())
    throw EInvalidOperation("VellForceDirectories() cannot be called with an empty path.");
  const std::string path = StripSeparator(pFullPath);
  if (path.size() < 2 || IsFolder(path))
    return IsFolder(path);
  const std::string parent = ParentFolder(path);
  if (parent.empty() || parent == path)
    return IsFolder(path);
  if (!IsFolder(parent) && !ForceDirectories(parent))
    return false;
  // EEXIST with a folder in place means that another thread or process made it after the test
  // above, which counts as success.
  return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsFolder(path));
}

bool TVellSelectionList::CreateFile(std::string_view pFullPath) {
  const std::string path = StripSeparator(pFullPath);
  // O_TRUNC empties a file that is already there. O_NOFOLLOW makes the open fail when the last
  // part of the path is a link, so the target of a link is not emptied.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

// The result ends in a separator: "/a/b" gives "/a/", and the root gives "/". A name without a
// separator gives an empty text.
std::string TVellSelectionList::GetParentPathFromPath(std::string_view pPath) {
  const std::string parent = ParentFolder(pPath);
  return parent.empty() ? std::string() : Join(parent, "");
}

} // namespace norvane
