/*
 * Computes, checks and carries out the renames of a list of items. A preview applies the rules to
 * the last part of each path and passes the new names to CheckNewNames; TBulkRenamePreviewer does
 * this on its own thread, where a generation counter tells a computation that a newer request has
 * come. Execute repeats the check on the set's current paths, refuses on a collision, and
 * otherwise renames item by item, recording a result and the old name that Undo goes back to. Item
 * paths and fKeys must agree, so a changed path is followed by an update of fKeys.
 */
#include "fileops/BulkRename.h"

#include "fileops/RootOperations.h"
#include "foundation/PathUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/Debug.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

namespace norvane {

std::string_view EnumTypeName(TNewNameState) { return "TNewNameState"; }
std::string_view EnumIdentifier(TNewNameState pValue) {
  switch (pValue) {
  case TNewNameState::nsNone: return "nsNone";
  case TNewNameState::nsUnchanged: return "nsUnchanged";
  case TNewNameState::nsChanged: return "nsChanged";
  case TNewNameState::nsInvalid: return "nsInvalid";
  case TNewNameState::nsDuplicate: return "nsDuplicate";
  case TNewNameState::nsExists: return "nsExists";
  }
  return {};
}

namespace {

// Makes "/a/b/" and "/a/b" one key. The size test keeps "/" itself from becoming empty.
std::string WithoutTrailingSlashes(std::string pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.pop_back();
  return pPath;
}

std::string NameOf(const std::string& pPath) {
  const size_t slash = pPath.rfind('/');
  return slash == std::string::npos ? pPath : pPath.substr(slash + 1);
}

// For "/x" the folder is "", so folder + "/" + name gives "/y" and not "//y". A path without "/"
// gives "" too.
std::string FolderOf(const std::string& pPath) {
  const size_t slash = pPath.rfind('/');
  return slash == std::string::npos ? std::string() : pPath.substr(0, slash);
}

} // namespace

std::string TBulkRenameItem::Name() const { return NameOf(Path); }
std::string TBulkRenameItem::Folder() const { return FolderOf(Path); }

// Works in two passes: the first compares the new names with each other without touching the disk,
// the second asks the file system only about names still marked as changed. The smallest of the
// two list sizes and pComputed limits the first pass; entries beyond it stay nsNone.
std::vector<TNewNameState> CheckNewNames(const std::vector<std::string>& pPaths,
                                         const std::vector<std::string>& pNewNames,
                                         size_t pComputed) {
  std::vector<TNewNameState> states(pPaths.size(), TNewNameState::nsNone);
  std::unordered_map<std::string, size_t> targets; // new path -> first item
  targets.reserve(pPaths.size());
  const size_t computed = std::min({pPaths.size(), pNewNames.size(), pComputed});
  for (size_t i = 0; i < computed; ++i) {
    const std::string& newName = pNewNames[i];
    if (!IsValidNewName(newName)) {
      states[i] = TNewNameState::nsInvalid;
      continue;
    }
    const std::string target = FolderOf(pPaths[i]) + "/" + newName;
    states[i] = newName == NameOf(pPaths[i]) ? TNewNameState::nsUnchanged
                                             : TNewNameState::nsChanged;
    // Unchanged names claim their path too. With /d/a and /d/b both given the name "b", the second
    // emplace fails and both become nsDuplicate, although /d/b would keep its name.
    auto [it, inserted] = targets.emplace(target, i);
    if (!inserted) {
      states[i] = TNewNameState::nsDuplicate;
      // The map keeps the first claimant, so a third item with the same target marks itself and
      // that first item again.
      states[it->second] = TNewNameState::nsDuplicate;
    }
  }
  // A target that names an entry other than the item is taken. The item
  // itself may answer for its new name where the file system ignores case.
  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i] != TNewNameState::nsChanged)
      continue;
    const std::string target = FolderOf(pPaths[i]) + "/" + pNewNames[i];
    struct stat targetStat {};
    // lstat does not follow links, so a symbolic link that points nowhere still counts as a taken
    // name.
    if (::lstat(target.c_str(), &targetStat) != 0)
      continue;
    struct stat ownStat {};
    if (::lstat(pPaths[i].c_str(), &ownStat) == 0 && ownStat.st_dev == targetStat.st_dev &&
        ownStat.st_ino == targetStat.st_ino)
      continue;
    // A name is taken even when its holder is an item about to be renamed: with a to b and b to c,
    // a gets nsExists, because b is still on disk at this moment.
    states[i] = TNewNameState::nsExists;
  }
  return states;
}

TBulkRenamePreview ComputeBulkRenamePreview(const TRenamingRules& pRuleCopies,
                                            const std::vector<std::string>& pPaths,
                                            const std::function<bool()>& pCancelled) {
  TBulkRenamePreview preview;
  preview.NewNames.resize(pPaths.size());
  try {
    TRuleRun run(pRuleCopies);
    for (size_t i = 0; i < pPaths.size(); ++i) {
      // Asked at items 0, 256, 512 and so on. This return skips the check below, so States is then
      // empty and must not be indexed by item.
      if (pCancelled && i % 256 == 0 && pCancelled())
        return preview;
      preview.NewNames[i] = ApplyRules(pRuleCopies, NameOf(pPaths[i]));
      // Counted only once the name is stored: if the rules throw at index 3, Computed stays 3 and
      // the states from index 3 on are nsNone.
      preview.Computed = i + 1;
    }
  } catch (const std::exception& e) {
    // A rule that fails ends the run; the names so far stay.
    preview.Error = e.what();
    TDebug::LogException(e);
  }
  preview.States = CheckNewNames(pPaths, preview.NewNames, preview.Computed);
  return preview;
}

// --- Previewer ---------------------------------------------------------------------

TBulkRenamePreviewer::TBulkRenamePreviewer(TOnPreview pOnPreview)
    : fOnPreview(std::move(pOnPreview)), fThread([this] { Run(); }) {}

TBulkRenamePreviewer::~TBulkRenamePreviewer() {
  {
    std::lock_guard lock(fLock);
    // Set under the lock because the worker tests it there before it sleeps. Otherwise the
    // notification could fall between its test and its wait, and the join would hang.
    fStop = true;
  }
  fGeneration.fetch_add(1); // the running computation sees itself overtaken
  fWake.notify_all();
  // Also waits for a callback in progress, so fOnPreview must not block on the thread that
  // destroys this object.
  fThread.join();
}

uint64_t TBulkRenamePreviewer::Request(TRenamingRules pRuleCopies,
                                       std::vector<std::string> pPaths) {
  uint64_t generation;
  {
    std::lock_guard lock(fLock);
    // Counted up inside the lock so that the pending request is the one with the highest number.
    // Otherwise two callers could store their requests in the reverse order, and the worker would
    // drop the stored one as overtaken.
    generation = fGeneration.fetch_add(1) + 1;
    fPendingRules = std::move(pRuleCopies);
    fPendingPaths = std::move(pPaths);
    fPendingGeneration = generation;
  }
  fWake.notify_one();
  return generation;
}

void TBulkRenamePreviewer::Run() {
  for (;;) {
    TRenamingRules rules;
    std::vector<std::string> paths;
    uint64_t generation = 0;
    {
      std::unique_lock lock(fLock);
      // The predicate also catches a request or a stop that came before the thread began to wait.
      fWake.wait(lock, [this] { return fStop || fPendingRules.has_value(); });
      if (fStop)
        return;
      rules = std::move(*fPendingRules);
      // An optional that was moved from still holds a value; without the reset the next wait would
      // return at once for a request already served.
      fPendingRules.reset();
      paths = std::move(fPendingPaths);
      fPendingPaths.clear();
      generation = fPendingGeneration;
    }
    auto overtaken = [this, generation] { return fGeneration.load() != generation; };
    TBulkRenamePreview preview = ComputeBulkRenamePreview(rules, paths, overtaken);
    preview.Generation = generation;
    // Asked once more, since CheckNewNames has no cancel test. A request can still arrive right
    // after this, so a receiver can compare Generation with LatestGeneration.
    if (!overtaken() && fOnPreview)
      fOnPreview(std::move(preview));
  }
}

// --- Item set ----------------------------------------------------------------------

bool TBulkRenameSet::Add(std::string pPath, std::shared_ptr<IHierarchicalObject> pObject) {
  std::string path = WithoutTrailingSlashes(std::move(pPath));
  if (path.empty() || !fKeys.insert(path).second)
    return false;
  TBulkRenameItem item;
  item.Path = std::move(path);
  item.Object = std::move(pObject);
  fItems.push_back(std::move(item));
  return true;
}

void TBulkRenameSet::Clear() {
  fItems.clear();
  fKeys.clear();
}

void TBulkRenameSet::Remove(size_t pIndex) {
  if (pIndex >= fItems.size())
    throw EInvalidOperation("Item was not successfully removed from list. Follow up operations "
                            "might cause old items to be renamed unintenionally.");
  // The key goes first, as it is read from the item that the next line destroys.
  fKeys.erase(fItems[pIndex].Path);
  fItems.erase(fItems.begin() + static_cast<ptrdiff_t>(pIndex));
}

void TBulkRenameSet::SetOrder(const std::vector<size_t>& pOrder) {
  if (pOrder.size() != fItems.size())
    throw EInvalidArgumentValue("pOrder", std::to_string(pOrder.size()),
                                "The order must name every item once.");
  // Checked whole before anything moves, so a bad order changes nothing.
  std::vector<bool> seen(fItems.size());
  // The right size, no index out of range and none repeated together prove that each item is named
  // once. For three items, {0, 0, 1} is refused at the second 0.
  for (size_t index : pOrder) {
    if (index >= fItems.size() || seen[index])
      throw EInvalidArgumentValue("pOrder", std::to_string(index),
                                  "The order must name every item once.");
    seen[index] = true;
  }
  std::vector<TBulkRenameItem> ordered;
  ordered.reserve(fItems.size());
  // The order {2, 0, 1} puts the old third item first. The paths stay the same, so fKeys needs no
  // update.
  for (size_t index : pOrder)
    ordered.push_back(std::move(fItems[index]));
  fItems = std::move(ordered);
}

std::vector<std::string> TBulkRenameSet::Paths() const {
  std::vector<std::string> paths;
  paths.reserve(fItems.size());
  for (const TBulkRenameItem& item : fItems)
    paths.push_back(item.Path);
  return paths;
}

bool TBulkRenameSet::HasResults() const {
  return std::any_of(fItems.begin(), fItems.end(),
                     [](const TBulkRenameItem& pItem) { return pItem.RenameError.has_value(); });
}

namespace {

/// The operations of the root of a result item that renames by its root's
/// own operations (a remote storage); null for a local item.
std::shared_ptr<IRootCommandOperations> OwnOperationsOf(const TBulkRenameItem& pItem) {
  return pItem.Object ? TMetaRootOperations::CommandOperationsOf(pItem.Object->GetRoot()) : nullptr;
}

} // namespace

// Changes the item's path but not fKeys, which a static method cannot reach; the callers compare
// the path before and after and update the keys. The path is assigned last, so a rename that
// throws leaves the old one in place.
void TBulkRenameSet::RenameItem(TBulkRenameItem& pItem, const std::string& pNewName) {
  if (const auto operations = OwnOperationsOf(pItem)) {
    // Its root renames it (checked name, a taken name refused there).
    const TShellCommand rename = TShellCommand::Create(TShellAction::saRename, pNewName);
    if (!operations->CanInvokeOperation(rename, pItem.Object))
      throw EOSError("The item cannot be renamed here: \"" + pItem.Path + "\"",
                     ERROR_NOT_SUPPORTED);
    operations->InvokeOperation({pItem.Object}, rename);
    pItem.Path = TPath::ReplaceLastPart(pItem.Path, pNewName);
    return;
  }
  std::string newPath;
  // A result item whose path is still this one learns its new name at once.
  if (pItem.Object && pItem.Object->GetFullPath() == pItem.Path)
    newPath = TFileSystemRootOperations::RenameObject(pItem.Object, pNewName);
  else
    newPath = TFileSystemRootOperations::RenamePath(pItem.Path, pNewName);
  pItem.Path = std::move(newPath);
}

TBulkRenameRunResult TBulkRenameSet::Execute(const std::vector<std::string>& pNewNames,
                                             size_t pComputed,
                                             const std::function<bool()>& pCancelled,
                                             const std::function<void(const std::string&)>& pProgress) {
  TBulkRenameRunResult result;
  const std::vector<std::string> paths = Paths();
  // Checked afresh and not taken from the preview, as the folders may have changed since it was
  // computed.
  const std::vector<TNewNameState> states = CheckNewNames(paths, pNewNames, pComputed);
  for (size_t i = 0; i < states.size(); ++i)
    if (states[i] == TNewNameState::nsDuplicate || states[i] == TNewNameState::nsExists)
      result.Conflicts.push_back(fItems[i].Name() + " -> " + pNewNames[i]);
  if (!result.Conflicts.empty()) {
    result.Refused = true;
    return result;
  }
  // Reached only without conflicts, so a refused run leaves the earlier results as they were.
  for (TBulkRenameItem& item : fItems)
    item.RenameError.reset();
  for (size_t i = 0; i < fItems.size(); ++i) {
    if (pCancelled && pCancelled())
      break;
    TBulkRenameItem& item = fItems[i];
    const std::string oldName = item.Name();
    const std::string newName = i < pNewNames.size() ? pNewNames[i] : std::string();
    if (pProgress)
      pProgress(oldName);
    // A name not computed yet is no name to rename to.
    if (states[i] == TNewNameState::nsNone)
      continue;
    ++result.Processed;
    const std::string oldPath = item.Path;
    try {
      if (item.Path.empty() || (item.Path.front() != '/' && !OwnOperationsOf(item))) {
        item.RenameError = ERROR_CALL_NOT_IMPLEMENTED;
        ++result.Failed;
        continue;
      }
      if (!IsValidNewName(newName)) {
        item.RenameError = ERROR_INVALID_NAME;
        ++result.Failed;
        continue;
      }
      // An item that keeps its name skips the rename but still gets result 0 and an original name:
      // it counts in Processed, not in Renamed.
      if (newName != oldName) {
        RenameItem(item, newName);
        ++result.Renamed;
      }
      item.OriginalName = oldName;
      item.RenameError = 0;
    } catch (const EOSError& e) {
      // A code of 0 would read as success, so an error without a code is recorded as a general
      // failure.
      item.RenameError = e.ErrorCode() != 0 ? e.ErrorCode() : ERROR_GEN_FAILURE;
      ++result.Failed;
    } catch (const EInvalidArgumentValue& e) {
      // A name the root operations refuse (one holding "\", say).
      TDebug::LogException(e);
      item.RenameError = ERROR_INVALID_NAME;
      ++result.Failed;
    } catch (const std::exception& e) {
      // Any other failure is this item's alone; the run goes on.
      TDebug::LogException(e);
      item.RenameError = ERROR_GEN_FAILURE;
      ++result.Failed;
    }
    // Stands after the handlers so that the key follows the path however the attempt ended.
    if (item.Path != oldPath) {
      fKeys.erase(oldPath);
      fKeys.insert(item.Path);
    }
  }
  return result;
}

bool TBulkRenameSet::CanUndo() const {
  return HasResults() && std::any_of(fItems.begin(), fItems.end(), [](const TBulkRenameItem& pItem) {
           return pItem.OriginalName.has_value();
         });
}

// Goes through the items in list order without a check of the whole set; a name taken in the
// meantime makes that item's rename throw, and the others still get their turn.
bool TBulkRenameSet::Undo(const std::function<bool()>& pCancelled,
                          const std::function<void(const std::string&)>& pProgress) {
  bool ok = true;
  for (TBulkRenameItem& item : fItems) {
    if (!item.OriginalName)
      continue;
    if (pCancelled && pCancelled())
      break;
    const std::string name = item.Name();
    if (pProgress)
      pProgress(name);
    // Items that the run submitted without a new name end here.
    if (name == *item.OriginalName)
      continue;
    const std::string oldPath = item.Path;
    try {
      RenameItem(item, *item.OriginalName);
    } catch (const std::exception& e) {
      TDebug::LogException(e);
      ok = false;
    }
    if (item.Path != oldPath) {
      fKeys.erase(oldPath);
      fKeys.insert(item.Path);
    }
  }
  for (TBulkRenameItem& item : fItems) {
    item.OriginalName.reset();
    item.RenameError.reset();
  }
  return ok;
}

} // namespace norvane
