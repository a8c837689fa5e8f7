// TResultListPresenter: the presenter of the main window's result list, the
// tree that lists every match of the running search. The generic work (the
// binding to the search's result list, live updates, sorting, check boxes,
// commands on the selection) is its base's; this class adds what happens
// when a search starts and ends (the sort order while hits arrive, the
// empty-list message, the toast, the marking of locations that could not be
// read (the status bar lists what could not be read, without a box),
// the "clipboard" and "close" start switches), the columns the list offers,
// the first sort direction of a column, and copying column values to the
// clipboard.
//
// The main window creates it with the result tree and the presenter manager
// and registers it under TKnownPresenters::Results. GUI thread unless a
// member says otherwise.
#pragma once

#include "foundation/Exceptions.h"
#include "presenters/SearchListPresenter.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

class ICancellationToken;
class IMftSearch;
class IVellClipboard;
class TGlobalOptions;

/// The id of the location-list presenter (app/DriveListPresenter.h).
inline constexpr TPresenterID DriveListPresenterID{"{58DDA5EC-D5FA-44C4-A943-12A1B1F65FF0}"};

/// A list whose items' column values can be copied as text.
class ITextToClipboardCopyable {
public:
  static constexpr TGuid IID{"{46520B1D-3654-4A54-84CA-17636AD60DCB}"};
  virtual ~ITextToClipboardCopyable() = default;
  /// Puts the values of pColumns of the selected rows (pSelectedOnly) or of
  /// every row on the clipboard: one line per row, CR LF between lines and
  /// none after the last; with two or more columns every value is followed
  /// by the locale's list separator. An empty text replaces the clipboard
  /// too. GUI thread.
  virtual void CopyToClipboard(const std::vector<TShellColumnId>& pColumns, bool pSelectedOnly) = 0;
};

/// The texts the list shows while it is empty, and those of its reports.
struct TResultListTexts {
  static constexpr std::string_view Scanning = TranslateNoop("Scanning");
  static constexpr std::string_view Searching = TranslateNoop("Searching...");
  static constexpr std::string_view NothingFound =
      TranslateNoop("The search is complete. No matching results have been found.");
  static constexpr std::string_view ObjectsFound = TranslateNoop("%d objects have been found");
  static constexpr std::string_view TasksProcessed =
      TranslateNoop("All tasks have been processed.");
  static constexpr std::string_view InaccessiblePathsTitle =
      TranslateNoop("The following paths could not be accessed:");
};

class TResultListPresenter : public TVellBaseSearchListPresenter, public ITextToClipboardCopyable {
public:
  /// What the presenter asks of the main window; every member may be empty
  /// (a test, the no-GUI mode): then the step does nothing.
  struct TWindowHooks {
    /// Minimises the main window (MinimizeOnOpen before a default action).
    std::function<void()> MinimizeMainWindow;
    /// Closes the main window, which ends the program ("close" switch).
    std::function<void()> CloseMainWindow;
    /// Shows the window's menu of the result list's commands at a point of
    /// the screen (a right click, the menu key, Shift+F10).
    std::function<void(int pX, int pY)> ShowPopupMenu;
  };

  /// pSearch: the search whose state and scan errors the list reports
  /// (nullptr: TMftSearch::Instance()); pSearches: the container whose
  /// result list of TKnownPresenters::Results the tree shows (nullptr: the
  /// shared one); pOptions: the settings (nullptr: TGlobalOptions::
  /// GetInstance()). Use Create, which also binds the tree.
  TResultListPresenter(TVirtualStringTreeEx& pView, std::shared_ptr<TManager> pPresenterManager,
                       std::shared_ptr<IMftSearch> pSearch = nullptr,
                       std::shared_ptr<ISearchContainer> pSearches = nullptr,
                       std::shared_ptr<TGlobalOptions> pOptions = nullptr);
  ~TResultListPresenter() override;

  /// A new presenter bound to pView and to the container's result list.
  static std::shared_ptr<TResultListPresenter>
  Create(TVirtualStringTreeEx& pView, std::shared_ptr<TManager> pPresenterManager,
         std::shared_ptr<IMftSearch> pSearch = nullptr,
         std::shared_ptr<ISearchContainer> pSearches = nullptr,
         std::shared_ptr<TGlobalOptions> pOptions = nullptr);

  void Initialize() override;
  void SetWindowHooks(TWindowHooks pHooks) { fHooks = std::move(pHooks); }
  /// The clipboard CopyToClipboard writes to (nullptr: the system's, through
  /// GetClipboardWithRetry). For tests.
  void SetClipboard(std::shared_ptr<IVellClipboard> pClipboard) {
    fClipboard = std::move(pClipboard);
  }

  // --- Columns -------------------------------------------------------------------------

  /// The thirteen columns the column chooser offers: Name, Folder Path,
  /// Size, the three dates, Type, Attributes, File Extension, MD5 Checksum,
  /// Owner, Permissions and the shell's Keywords.
  static std::vector<TShellColumnId> GetDefaultAvailableMetaData();
  /// pColumns followed by Hardlinks, File Version, Allocated, Dir Level,
  /// Path Length and Full User Name.
  static std::vector<TShellColumnId>
  GetAdditionallyAvailableMetaData(std::vector<TShellColumnId> pColumns);
  /// What the column chooser offers: GetDefaultAvailableMetaData with the
  /// additional ones.
  std::vector<TShellColumnId> GetAvailableColumns() override;

  // --- The presenter's operations ------------------------------------------------------

  void Update(const TItem& pObject, TUpdateLevel pUpdateLevel) override;
  /// SortDirection for the stored SortBy column while the header sorts by
  /// it; else descending for sizes, counts, growth and dates, ascending for the
  /// rest.
  TSortDirection GetSortDirection(const TShellColumnId& pColumnId) override;
  /// A date column that is not the sort column yet sorts descending on its
  /// first click; others as the base. Stores SortBy and SortDirection.
  void HeaderClick(const TVTHeaderHitInfo& pHitInfo) override;
  /// Minimises first for a default action with MinimizeOnOpen; a paste does
  /// nothing and answers true; the rest as the base.
  bool InvokeCommandOnSelected(const TShellCommand& pCommand) override;
  void CopyToClipboard(const std::vector<TShellColumnId>& pColumns, bool pSelectedOnly) override;
  /// The window's menu of the list's commands (ShowPopupMenu); answers "".
  std::string ShowContextMenu(const TPoint& pPoint) override;
  /// Starts the in-place edit of the node's name (its extension left out
  /// of the selection) where renaming is allowed; false otherwise. GUI
  /// thread only.
  bool EditName(TVirtualNode* pNode);
  /// An in-place edit ended with pNewName: the node's item is renamed by the
  /// commands' runner (its root's operations); a refusal is told there.
  void RenameInPlace(TVirtualNode* pNode, const std::string& pNewName);
  /// Makes the row of pPath (a native full path, without trailing "/") the
  /// selected and focused one: at once when the list has it, else when it
  /// is added (the one path last asked for). GUI thread only.
  void SelectWhenListed(std::string pPath);

  /// Drops the sort column unless AutoSort, so hits stay in the order of
  /// their arrival; the empty-list message follows. Any thread.
  void SearchStarted(TObject* pSearch, TSearchState pState) override;
  /// The end of a search (ssFinished or ssDiscarded): re-sort, then report
  /// (finished) or empty the list (discarded). Any thread: the work runs on
  /// the GUI thread, queued without waiting.
  void SearchFinished() override;

  /// Cancelled and replaced at the end of every search.
  std::shared_ptr<ICancellationToken> GetCancellationToken() const { return fCancellationToken; }
  void SetCancellationToken(std::shared_ptr<ICancellationToken> pToken) {
    fCancellationToken = std::move(pToken);
  }
  /// The empty-list message for the search's current state, with what the
  /// parser said of the search box's pattern (ISearchBoxPresenter::
  /// GetQueryDiagnostic): in place of the message when the pattern could
  /// not be searched, below "nothing found" when it was.
  std::string SearchStateMessage() const;
  /// Shows SearchStateMessage while the list is empty.
  void ShowSearchStateMessage();
  /// Widens the short columns (sizes, counts, dates) that the list's font
  /// has outgrown to their caption and a long value; wider ones stay. After
  /// a change of the list's font size. GUI thread only.
  void FitShortColumns();
  /// How narrow a column gets before the list scrolls (TVTHeader::
  /// SetNarrowestWidths): the name keeps room for a usual name, the folder
  /// path gives way down to a few letters, the others keep their widths.
  int NarrowestColumnWidth(TColumnIndex pColumn) const;

  void Dispose() override;
  /// The header and the empty list's text in the new language.
  void LanguageChanged() override;

protected:
  void InitializeView(TVirtualStringTreeEx& pView) override;
  /// The base's check box; then the row SelectWhenListed waits for.
  void InitializeNewNode(TVirtualNode* pNode) override;
  void InitializeNewNodes(TVirtualNode* const* pNodes, size_t pCount) override;
  int DefaultColumnWidth(const TShellColumnId& pColumnId, const std::string& pCaption,
                         int pWidth) const override;

private:
  void ProcessClipboardSwitch();
  void ReportInaccessiblePaths();
  void ClearPreview();
  void ClearResults();
  std::string NotificationTitle() const;
  void StoreSortColumn();
  /// The file-type icon of a row's name: the folder icon, or the icon of
  /// its extension's MIME type (the index of the system image list), kept
  /// per extension so that painting a row allocates nothing. GUI thread.
  int FileTypeIconOf(TVirtualNode* pNode);

  std::shared_ptr<IMftSearch> fSearch;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::shared_ptr<ICancellationToken> fCancellationToken;
  std::shared_ptr<IVellClipboard> fClipboard;
  TWindowHooks fHooks;
  bool fClipboardSwitchDone = false;
  /// The pictures of the name column, drawn from the icon theme.
  std::unique_ptr<TVirtualTreeImages> fFileTypeIcons;
  /// Icon index per extension in lower case; the scratch texts of the
  /// lookups. GUI thread only.
  std::map<std::string, int, std::less<>> fExtensionIcons;
  std::string fNameScratch;
  std::string fExtensionScratch;
  /// The path whose row is selected once listed; empty: none. GUI thread.
  std::string fSelectWhenListed;
  /// Whether pNode is the row of pPath.
  bool IsRowOf(TVirtualNode* pNode, const std::string& pPath);
  /// Selects and focuses pNode when it is the row SelectWhenListed waits
  /// for.
  void SelectIfAwaited(TVirtualNode* pNode);
};

} // namespace norvane
