// TVellFileList: the placeable path list. It shows a file list's columns
// (name, In Folder, size, type, date modified), captions as file names or
// full paths, totals of sizes and counts, and fills itself from background
// file searches (TVellFileSearcher); after a search it keeps adding new
// matching files that the change notifier announces below the searched
// folder. GUI thread only.
#pragma once

#include "shellui/CustomFileList.h"
#include "shellui/FileSearch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

enum class TFileListCaption : uint8_t { Auto, FileName, Path };

using TOnSearchProgress = std::function<void(QObject* pSender, const std::string& pPath)>;
using TOnEndSearch = std::function<void(QObject* pSender)>;

class TVellFileList : public TVellCustomFileList, private IFileSearchTarget {
  Q_OBJECT

public:
  explicit TVellFileList(QWidget* pParent = nullptr);
  ~TVellFileList() override;

  // --- Searching ---------------------------------------------------------------------------

  /// The list's own options; setting copies pValue into them.
  TVellSearchOptions& SearchOptions() { return *fSearchOptions; }
  void SetSearchOptions(const TVellSearchOptions& pValue);
  /// Starts a background search of pPath with a copy of the options; the
  /// entries found are added (the list is not emptied). Afterwards new files
  /// announced below pPath are added when they match.
  void Search(const std::string& pPath);
  /// Ends every search; the entries found so far stay, sorted. Blocking
  /// until the walks have ended (they never wait for this thread).
  void Stop();
  bool IsSearching() const { return fSearcher->IsSearching(); }

  TOnSearchProgress OnSearchProgress;
  /// Every queued search has ended (also after re-scans).
  TOnEndSearch OnEndSearch;

  // --- Captions and totals -----------------------------------------------------------------

  TFileListCaption CaptionFormat() const { return fCaptionFormat; }
  /// A change of what the captions show runs FullRefresh.
  void SetCaptionFormat(TFileListCaption pValue);
  /// Full paths with Path, or with Auto and fewer than 2 columns.
  bool ShowsFullPaths();
  int64_t TotalFileSize();
  int32_t TotalFileCount();
  int64_t SelectedFileSize();
  int32_t SelectedFileCount();

  bool AllowDropToBackground = true;

  // --- Overrides -----------------------------------------------------------------------------

  /// Name, In Folder, size, type and date modified (only the name without
  /// Details).
  void CreateColumns() override;
  void FullRefresh() override;
  void HandlePathNotification(TNotificationEvent pEvent, const std::string& pPath1,
                              const std::string& pPath2) override;
  std::string GetItemDisplayName(TVellCheckableListItem& pItem,
                                 TVistrel* pEngine = nullptr) override;
  /// Loads an entry's data (its column texts unless its existence check is
  /// pending); with Thumbnails its icon is drawn into a new thumbnail slot
  /// at once and the real thumbnail is asked from the thumbnail pool.
  void InitializeItem(TVellCheckableListItem& pItem) override;
  /// The engine goes to the documents folder first (the XDG documents
  /// folder), whose columns a file list offers.
  int SetColumnVisibility(const TShellColumnId& pId, bool pVisible) override;
  /// The base menu with the In Folder entry kept at its position and sticky
  /// (it stays while its column is hidden); created when the folder does
  /// not offer one.
  void CreateHeaderMenu() override;
  /// Adds as the base does; in the icon styles an insertion before the last
  /// entry shows the entries in index order again, at once or, inside an
  /// update, at EndUpdate.
  using TVellCustomFileList::Add;
  TVellFileListItem* Add(const TItemIdListPtr& pItemIdList, bool pChecked, int pPos = -1) override;
  void BeginUpdate() override;
  void EndUpdate() override;
  /// Shows the entries in the order of their indexes (a sort whose
  /// comparison is the difference of two entries' indexes).
  void SortByIndex();
  /// Sets the effects and takes CopyMode back to deDefault.
  void SetAllowedDragEffects(TVellDropEffects pValue) override;
  /// A renamed entry is loaded again: caption, icon and size.
  void RenameItem(TVellCheckableListItem& pItem, const std::string& pNewName) override;
  /// A linked control selected pFile in pFolder: with at most one entry
  /// selected, the entry of that path becomes the only selected one and is
  /// scrolled into view.
  void FileChanged(const TItemIdListPtr& pFolder, const TItemIdListPtr& pFile) override;

  /// More entries than this and the list no longer follows new files.
  static constexpr int cMaxFollowedEntries = 5000;
  /// Add-if-new and re-checks run at most once per this many ms each.
  static constexpr int64_t cCheckIntervalMs = 1000;
  /// The last searched folder is re-scanned at most once per this many ms.
  static constexpr int64_t cRescanIntervalMs = 5000;

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;
  void dragEnterEvent(QDragEnterEvent* pEvent) override;
  void dragMoveEvent(QDragMoveEvent* pEvent) override;
  int fInFolderColumnIndex = -1;

private:
  // IFileSearchTarget (GUI thread).
  void AddFoundPaths(const std::vector<std::string>& pPaths, bool pOnlyNewFiles) override;
  void SearchProgress(const std::string& pPath) override;
  void SortRequested() override;
  void SearchesFinished() override;
  int EntryCount() const override { return ItemCount(); }

  TVellFileListItem* AddIfNew(const std::string& pPath);
  void Rescan(const std::string& pPath);
  void RecheckBelow(const std::string& pPath);
  void RefreshCaptions();

  std::unique_ptr<TVellSearchOptions> fSearchOptions;
  std::unique_ptr<TVellFileSearcher> fSearcher;
  TFileListCaption fCaptionFormat = TFileListCaption::Auto;
  /// Until the first search the list does not follow new files.
  bool fIgnoreNewFiles = true;
  std::string fLastSearchPath;
  int64_t fLastSearchTime = 0;
  std::optional<int64_t> fLastAddIfNotExistsSearch;
  std::optional<int64_t> fLastDeleteIfNotExistsSearch;
  /// A positional insert in an icon style happened inside an update.
  bool fSortByIndexLater = false;
};

} // namespace norvane
