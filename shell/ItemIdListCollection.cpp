/*
 * Gathers item id lists from paths, URI lists or other collections, and turns them into text,
 * clipboard data or shell commands. Entries are stored as they were added, and a relative name is
 * joined to fBaseFolder only when AbsoluteItem reads it, so code that needs a real location goes
 * through AbsoluteItem rather than the stored list. Commands on several items may go first to one
 * process-wide handler, which a mutex guards, and fall back to running item by item where that
 * gives a valid result.
 */
#include "shell/ItemIdListCollection.h"

#include "foundation/PathRules.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "shell/PathList.h"
#include "shell/ShellErrors.h"
#include "shell/ShellWin32.h"

#include <fmt/format.h>
#include <mutex>

namespace norvane {

namespace {
// A function-local static is built on first use, so the lock and the handler slot are ready even
// when called during static initialisation elsewhere.
std::mutex& HandlerLock() {
  static std::mutex sLock;
  return sLock;
}
std::shared_ptr<IItemCollectionCommandHandler>& Handler() {
  static std::shared_ptr<IItemCollectionCommandHandler> sHandler; // Guarded by HandlerLock().
  return sHandler;
}
using C = TItemIdListComparison;
} // namespace

void SetItemCollectionCommandHandler(std::shared_ptr<IItemCollectionCommandHandler> pHandler) {
  std::lock_guard lock(HandlerLock());
  Handler() = std::move(pHandler);
}

// Returns a copy of the shared pointer, which keeps the handler alive for the caller after the
// lock is released, even if another thread replaces it meanwhile.
std::shared_ptr<IItemCollectionCommandHandler> GetItemCollectionCommandHandler() {
  std::lock_guard lock(HandlerLock());
  return Handler();
}

std::shared_ptr<TItemIdListCollection>
TItemIdListCollection::FromUriList(std::string_view pData, std::vector<TRejectedUri>* pRejected) {
  auto collection = std::make_shared<TItemIdListCollection>();
  TUriListFiles files = GetFileNamesFromUriList(pData);
  collection->AddStrings(files.FileNames);
  // Rejected lines are either handed to the caller, replacing what the vector held, or logged, so
  // they don't vanish unnoticed.
  if (pRejected != nullptr) {
    *pRejected = std::move(files.Rejected);
  } else {
    for (const TRejectedUri& rejected : files.Rejected)
      DebugLog(fmt::format("TItemIdListCollection.FromUriList: line {} \"{}\" left out: {}",
                           rejected.Line, rejected.Text, rejected.Reason));
  }
  return collection;
}

void TItemIdListCollection::Add(const TItemIdListPtr& pItemIdList) {
  if (pItemIdList)
    fItemIdLists.push_back(pItemIdList);
}

void TItemIdListCollection::Add(std::string_view pPath) {
  std::string path(pPath);
  if (path.size() > 2 && (path.ends_with("/*") || path.ends_with("\\*")))
    path.resize(path.size() - 2);
  // Only a path that can't stand on its own is treated as relative, and only when there is a base
  // folder; everything else is parsed as a full path.
  const bool ownPath = (!path.empty() && path.front() == '/') ||
                       TPathUtils::StartsWithDriveLetter(path) || TVellPathList::IsUNCPath(path) ||
                       TVellPathList::IsUncServer(path);
  if (ownPath || !fBaseFolder) {
    fItemIdLists.push_back(TVellItemIdList::Parse(path));
    return;
  }
  TItemIds ids;
  for (const std::string& name : TVellPathList::SplitPathByDelimiter(path, "/"))
    ids.push_back(TItemId::Entry(name));
  // A path with no names in it still takes a slot, as an invalid item, so the entries keep
  // matching the input paths one to one.
  if (ids.empty()) {
    fItemIdLists.push_back(TVellItemIdList::CreateInvalid(path));
    return;
  }
  try {
    fItemIdLists.push_back(TVellItemIdList::CreateRelative(std::move(ids)));
  } catch (const EVistrelError&) {
    fItemIdLists.push_back(TVellItemIdList::CreateInvalid(path)); // a name that cannot be an id
  }
}

// Copies the stored entries, not the absolute ones, so a relative item is later resolved against
// this collection's base folder and not the source's.
void TItemIdListCollection::Add(IItemIdListCollection& pItemIdListCollection) {
  for (const TItemIdListPtr& item : pItemIdListCollection.Items())
    Add(item);
}

void TItemIdListCollection::AddStrings(const std::vector<std::string>& pPaths) {
  for (const std::string& path : pPaths)
    Add(std::string_view(path));
}

TItemIdListPtr TItemIdListCollection::GetItem(int pIndex) {
  // The sign is checked before the cast, since a negative index would turn into a huge size_t.
  if (pIndex < 0 || pIndex >= Count())
    throw EArgumentOutOfRangeException(fmt::format("List index out of bounds ({})", pIndex));
  return fItemIdLists[static_cast<size_t>(pIndex)];
}

// Joins only a valid, single-level plain entry to the base folder; any other item comes back
// exactly as stored.
TItemIdListPtr TItemIdListCollection::AbsoluteItem(int pIndex) {
  TItemIdListPtr item = GetItem(pIndex);
  if (fBaseFolder && item->Depth() == 1 && !item->IsInvalid() &&
      item->Ids().front().Kind == TItemIdKind::idkEntry)
    return fBaseFolder->Concat(item);
  return item;
}

void TItemIdListCollection::Assign(const std::vector<std::string>& pPaths) {
  Clear();
  AddStrings(pPaths);
}

// Appends to pStrings without clearing it first.
void TItemIdListCollection::CopyTo(std::vector<std::string>& pStrings) {
  for (int i = 0; i < Count(); ++i)
    pStrings.push_back(AbsoluteItem(i)->DisplayPath());
}

std::string TItemIdListCollection::ToString() {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0)
      text += "\r\n";
    text += AbsoluteItem(i)->DisplayPath();
  }
  return text;
}

bool TItemIdListCollection::HaveSameParent() {
  if (Count() < 2)
    return true;
  // Single-level entries are compared by depth alone, without building absolute lists: one deeper
  // item is enough to answer false.
  if (fBaseFolder && fItemIdLists.front()->Depth() == 1) {
    for (const TItemIdListPtr& item : fItemIdLists)
      if (item->Depth() > 1)
        return false;
    return true;
  }
  TItemIdListPtr first = AbsoluteItem(0);
  if (first->IsInvalid() || first->Depth() == 0)
    return false;
  TItemIdListPtr parent = first->GetParent();
  for (int i = 1; i < Count(); ++i) {
    TItemIdListPtr item = AbsoluteItem(i);
    if (item->IsInvalid() || item->Depth() == 0 ||
        !parent->Equals(item->GetParent(), C::ilcDisplay))
      return false;
  }
  return true;
}

TItemIdListPtr TItemIdListCollection::GetLongestCommonAncestor(bool* pAllFileSystem) {
  // Set before the early returns, so the caller reads false whenever the result is null.
  if (pAllFileSystem)
    *pAllFileSystem = false;
  if (fItemIdLists.empty())
    return nullptr;
  TItemIdListPtr first = AbsoluteItem(0);
  if (first->IsInvalid())
    return nullptr;
  // Starts from the first item's parent, because the result has to be a folder holding the items;
  // a root item, having no parent, stands for itself.
  TItemIdListPtr ancestor = first->Depth() > 0 ? first->GetParent() : first;
  bool fileSystem = first->HasAttributes(SFGAO_FILESYSTEM);
  for (int i = 0; i < Count(); ++i) {
    TItemIdListPtr item = AbsoluteItem(i);
    if (item->IsInvalid())
      continue;
    if (ancestor->IsParentOf(item, false, C::ilcExact))
      continue;
    fileSystem = fileSystem && item->HasAttributes(SFGAO_FILESYSTEM);
    TItemIdListPtr other = item->Depth() > 0 ? item->GetParent() : item;
    // Each round shortens at least one side, so the loop ends at a match or at the root. With
    // ancestor a/b/c and other a/d, ancestor becomes a/b, then both become a.
    while (!ancestor->Equals(other, C::ilcDisplay) && ancestor->Depth() >= 1) {
      if (other->Depth() >= ancestor->Depth() && other->Depth() > 0)
        other = other->GetParent();
      if (other->Depth() < ancestor->Depth())
        ancestor = ancestor->GetParent();
    }
  }
  if (pAllFileSystem)
    *pAllFileSystem = fileSystem;
  return ancestor;
}

// Invalid items, and those with neither a path starting with "/" nor a network location, are left
// out. Every line ends in CRLF, the last included, and ToGnomeCopiedFiles depends on that.
std::string TItemIdListCollection::ToUriList() {
  std::string data;
  for (int i = 0; i < Count(); ++i) {
    TItemIdListPtr item = AbsoluteItem(i);
    if (item->IsInvalid())
      continue;
    const std::string path = item->Path();
    std::string uri;
    if (!path.empty() && path.front() == '/')
      uri = PathToFileUri(path);
    else if (path.empty() && TVellItemIdList::IsNetworkPidl(item) && item->Depth() >= 2)
      uri = item->DisplayName(TItemIdListDisplayNameFormat::dnfAbsoluteParsing);
    if (!uri.empty())
      data += uri + "\r\n";
  }
  return data;
}

std::string TItemIdListCollection::ToGnomeCopiedFiles(bool pCut) {
  std::string data = pCut ? "cut" : "copy";
  std::string uris = ToUriList();
  size_t pos = 0;
  while (pos < uris.size()) {
    // The search always succeeds because each URI is terminated. Two URIs give "copy", newline,
    // first, newline, second, with no newline at the end.
    const size_t end = uris.find("\r\n", pos);
    data += "\n" + uris.substr(pos, end - pos);
    pos = end + 2;
  }
  return data;
}

void TItemIdListCollection::InvokeCommand(std::string_view pVerb) {
  InvokeCommand(TShellCommand::FromString(pVerb));
}

void TItemIdListCollection::InvokeCommandOnEach(const TShellCommand& pCommand) {
  const TShellAction action = pCommand.Action();
  // For siblings these actions run once, on the first item, instead of once per item. The count
  // test must precede front(), which needs a non-empty list.
  if ((action == TShellAction::saExplore || action == TShellAction::saOpenCommandPrompt) &&
      Count() > 1 && fItemIdLists.front()->Depth() > 2 && HaveSameParent()) {
    TItemIdListPtr first = AbsoluteItem(0);
    if (!first->IsAbsolute())
      throw ENotImplemented("TItemIdListCollection.InvokeCommandOnEach(" + pCommand.ToString(true) +
                            ")");
    first->InvokeCommand(pCommand);
    return;
  }
  for (int i = 0; i < Count(); ++i)
    AbsoluteItem(i)->InvokeCommand(pCommand);
}

void TItemIdListCollection::InvokeCommand(const TShellCommand& pCommand) {
  if (fItemIdLists.empty())
    return;
  const TShellAction action = pCommand.Action();
  // A single item skips the handler, except for properties, which is offered to it even then.
  if (Count() == 1 && action != TShellAction::saProperties) {
    InvokeCommandOnEach(pCommand);
    return;
  }
  if (action == TShellAction::saDefault || action == TShellAction::saExplore ||
      action == TShellAction::saPinToHome || action == TShellAction::saOpenCommandPrompt) {
    InvokeCommandOnEach(pCommand);
    return;
  }
  // Permanent deletion is never offered to the handler. Items go one at a time, so an exception
  // partway leaves the earlier ones already processed.
  if (action == TShellAction::saDeleteNoUndo) {
    for (int i = 0; i < Count(); ++i)
      AbsoluteItem(i)->InvokeCommand(pCommand);
    return;
  }
  // The lock is no longer held during this call, so the handler may itself fetch or replace the
  // registered handler. Returning false passes the command on to the code below.
  if (std::shared_ptr<IItemCollectionCommandHandler> handler = GetItemCollectionCommandHandler())
    if (handler->InvokeCommand(*this, pCommand))
      return;
  // These commands make sense only for the selection as a whole, so without a handler that accepts
  // them they fail instead of running per item. A copy with a destination is not among them and
  // can be done item by item.
  const bool needsTheWholeSet = action == TShellAction::saCopyPath ||
                                action == TShellAction::saProperties ||
                                (action == TShellAction::saCopy && pCommand.Destination.empty()) ||
                                pCommand.Equals("Windows.ModernShare");
  if (needsTheWholeSet)
    throw EVistrelErrorHelper::Create(ERROR_NOT_SUPPORTED, pCommand.ToCommand());
  InvokeCommandOnEach(pCommand);
}

} // namespace norvane
