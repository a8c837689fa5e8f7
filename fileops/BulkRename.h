// The work behind the bulk rename dialog: the item set with the results of
// the last run, the preview computation that turns the names into new names
// on a worker thread, the check that refuses new names that would collide,
// and the run and its undo.
//
// Renames never replace: two items that the rules give one name, or a new
// name that is already taken in the folder, refuse the whole run before
// anything is renamed, and every rename goes through renameat2
// RENAME_NOREPLACE (TFileSystemRootOperations), so a name taken meanwhile
// fails that item alone. The dialog (fileops/BulkRenameDialog.h) drives it;
// no Qt here.
#pragma once

#include "fileops/BulkRenameRules.h"
#include "model/HierarchicalInterfaces.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace norvane {

/// What a computed new name would do.
enum class TNewNameState : uint8_t {
  /// Not computed (yet).
  nsNone,
  /// Equal to the name.
  nsUnchanged,
  nsChanged,
  /// Empty, ".", "..", or holding "/" or NUL.
  nsInvalid,
  /// Another item of the set gets the same path.
  nsDuplicate,
  /// Something else of that name exists in the folder.
  nsExists
};
std::string_view EnumTypeName(TNewNameState);
std::string_view EnumIdentifier(TNewNameState pValue);

/// One item to rename.
struct TBulkRenameItem {
  /// The full native path, without trailing "/": the item's key.
  std::string Path;
  /// The result item it came from; null for an item added by path.
  std::shared_ptr<IHierarchicalObject> Object;
  /// The name before the last run, when the run renamed or submitted it.
  std::optional<std::string> OriginalName;
  /// The result of the last run: 0 success, else an error code; nothing
  /// when the last run did not record one.
  std::optional<uint32_t> RenameError;
  /// The last part of Path.
  std::string Name() const;
  /// The folder part of Path (without trailing "/"; "" for "/x").
  std::string Folder() const;
};

/// The states of the first pComputed entries of pNewNames (one per item; the
/// rest are not computed: nsNone) for the items
/// at pPaths: invalid names, two items given one path, and new paths taken by
/// an entry that is not the item itself (lstat; a case change on a file
/// system that ignores case names the item itself and passes). Blocking:
/// one lstat per changed name.
std::vector<TNewNameState> CheckNewNames(const std::vector<std::string>& pPaths,
                                         const std::vector<std::string>& pNewNames,
                                         size_t pComputed = SIZE_MAX);

/// A finished preview: one new name and state per item, in item order.
struct TBulkRenamePreview {
  /// The request it answers (TBulkRenamePreviewer::Request).
  uint64_t Generation = 0;
  std::vector<std::string> NewNames;
  std::vector<TNewNameState> States;
  /// How many names were computed (the first ones); fewer than the items
  /// after an error or a cancel.
  size_t Computed = 0;
  /// A rule raised: the names after the failing one stay empty.
  std::string Error;
};

/// The preview computation of one name set under copies of the rules: a
/// numbering run over every name in order, then CheckNewNames. pCancelled
/// is asked every few hundred names; a cancelled run returns what it had.
TBulkRenamePreview ComputeBulkRenamePreview(const TRenamingRules& pRuleCopies,
                                            const std::vector<std::string>& pPaths,
                                            const std::function<bool()>& pCancelled = {});

/// The preview's worker: one thread that computes the latest request and
/// drops those that a newer one overtook, so that typing never waits for a
/// computation. The owner (the dialog, on the GUI thread) stops it by
/// destroying it; the destructor asks the running computation to end and
/// joins the thread, which never waits for the GUI thread.
class TBulkRenamePreviewer {
public:
  /// Called on the worker thread with each finished preview that no newer
  /// request has overtaken by the time it ends.
  using TOnPreview = std::function<void(TBulkRenamePreview pPreview)>;
  explicit TBulkRenamePreviewer(TOnPreview pOnPreview);
  ~TBulkRenamePreviewer();
  TBulkRenamePreviewer(const TBulkRenamePreviewer&) = delete;
  TBulkRenamePreviewer& operator=(const TBulkRenamePreviewer&) = delete;

  /// Queues a computation on pRuleCopies (the worker's own objects, made
  /// with CopyRules by the caller) over pPaths; a running or queued older
  /// one is dropped. The request's generation. Thread-safe.
  uint64_t Request(TRenamingRules pRuleCopies, std::vector<std::string> pPaths);
  /// The generation of the latest request. Thread-safe.
  uint64_t LatestGeneration() const { return fGeneration.load(); }

private:
  void Run();

  TOnPreview fOnPreview;
  std::atomic<uint64_t> fGeneration{0};
  std::mutex fLock;
  std::condition_variable fWake;
  // Guarded by fLock.
  bool fStop = false;
  std::optional<TRenamingRules> fPendingRules;
  std::vector<std::string> fPendingPaths;
  uint64_t fPendingGeneration = 0;
  std::thread fThread; // Last: starts after the fields it reads.
};

/// The outcome of TBulkRenameSet::Execute.
struct TBulkRenameRunResult {
  /// Nothing was renamed: pConflicts name the items whose new names collide.
  bool Refused = false;
  std::vector<std::string> Conflicts;
  int Renamed = 0;
  int Failed = 0;
  /// Items submitted (including those whose name stays).
  int Processed = 0;
};

/// The items of a bulk rename in their order, each keyed by its path, and
/// the results of the last run. GUI thread only (the preview gets copies of
/// the paths).
class TBulkRenameSet {
public:
  /// Adds the item at pPath (trailing "/" removed) unless the set has it;
  /// false for an empty or known path.
  bool Add(std::string pPath, std::shared_ptr<IHierarchicalObject> pObject = nullptr);
  void Clear();
  /// Removes the item at pIndex and its results.
  void Remove(size_t pIndex);
  /// The items in the order pOrder gives (indexes into the current order,
  /// each once).
  void SetOrder(const std::vector<size_t>& pOrder);

  const std::vector<TBulkRenameItem>& Items() const { return fItems; }
  std::vector<std::string> Paths() const;
  size_t Size() const { return fItems.size(); }

  /// Whether any item has a recorded result.
  bool HasResults() const;

  /// Renames every item to its entry in pNewNames (one per item; only the
  /// first pComputed are computed: the others are skipped and counted as
  /// neither). First the new
  /// names are checked as a whole (CheckNewNames): a duplicate or a taken
  /// name refuses the run and renames nothing. An invalid name is recorded
  /// as failed (ERROR_INVALID_NAME), an item that is no native path as not
  /// offered (ERROR_CALL_NOT_IMPLEMENTED); an operating-system error records
  /// its code and the run goes on; any other error of an item is recorded
  /// (ERROR_GEN_FAILURE) and logged. Each renamed item is keyed by its new
  /// path afterwards. pCancelled is asked before each item; pProgress gets
  /// each item's old name. Blocking.
  TBulkRenameRunResult Execute(const std::vector<std::string>& pNewNames,
                               size_t pComputed = SIZE_MAX,
                               const std::function<bool()>& pCancelled = {},
                               const std::function<void(const std::string&)>& pProgress = {});

  /// Whether Undo has something to do.
  bool CanUndo() const;
  /// Renames each item whose name differs from its recorded original name
  /// back (never replacing), then forgets the last run's results. False
  /// when any item could not be named back (it keeps its current name).
  /// Blocking.
  bool Undo(const std::function<bool()>& pCancelled = {},
            const std::function<void(const std::string&)>& pProgress = {});

private:
  /// Renames the item to pNewName (never replacing) and keys it by its new
  /// path. Raises the rename's errors.
  static void RenameItem(TBulkRenameItem& pItem, const std::string& pNewName);

  std::vector<TBulkRenameItem> fItems;
  /// The paths of fItems.
  std::unordered_set<std::string> fKeys;
};

} // namespace norvane
