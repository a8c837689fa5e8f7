// The search box's saved searches and the ribbon galleries that go with
// them: a saved search is the whole search as the user set it up (pattern,
// content, the filter values with their active flags, the checked file
// groups) under a title, kept in the settings' list. This part saves the
// current search (asking for a title; an equal saved search is renamed, a
// title in use may be replaced), applies a saved one, keeps the bookmark
// star of the search field lit while the current search is saved, fills the
// saved-search gallery ("Save current search", "Manage saved searches") and
// the file-group gallery (a click picks one group, Ctrl+click adds or takes
// away one), and removes the results that a file operation moved or deleted.
//
// It joins the search-box presenter and its filter bar; the presenter calls
// Refresh on every composition. GUI thread only.
#pragma once

#include "app/RibbonValueEdits.h"
#include "app/SearchBoxFilters.h"
#include "app/SearchBoxPresenter.h"
#include "model/search/Lists.h"
#include "searchui/SavedSearchesDialog.h"

#include <QPointer>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QWidget;

namespace norvane {

class TGlobalOptions;
class TNRVFileMatchOptions;
struct TFileOperationOptions;
struct TPasswordQuerySettings;
struct TTaskDialogProperties;

/// The controls the saved searches work with; they belong to the main
/// window.
struct TSavedSearchControls {
  /// The search field with the bookmark button (required).
  TVellCustomStyleDropdown* SearchField = nullptr;
  /// The content field; null when the window has none.
  TVellCustomStyleDropdown* ContentField = nullptr;
  /// The filter bar: the name query opens at the middle of its top edge
  /// when it was not asked for by the bookmark button; may be null.
  QWidget* FilterBar = nullptr;
  /// Owner of the gallery actions and parent of the dialogs (the window).
  QWidget* Owner = nullptr;
};

class TSearchBoxSavedSearches {
public:
  /// The gallery items' images in the program's pictures.
  static constexpr std::string_view cSavedSearchImage = "saved";
  static constexpr std::string_view cSaveCurrentImage = "star";
  static constexpr std::string_view cManageImage = "options";
  /// The tag of a file-group item is cFileGroupTagBase + the group's index;
  /// the configure item has tag 0.
  static constexpr int cFileGroupTagBase = 100;
  /// The command buttons of the "Search exists" question.
  static constexpr int cReplace = 100;
  static constexpr int cChangeName = 101;
  static constexpr int cAbort = 102;

  /// Makes both galleries (named "SavedSearchesCollectionAction" and
  /// "FileGroupsCollectionAction", owned by the owner) and fills them on the
  /// next turn. pFilters: the filter bar whose file groups the gallery
  /// checks; null: no file-group gallery items. Raises
  /// EArgumentNilException without search field or settings.
  TSearchBoxSavedSearches(TSavedSearchControls pControls, std::shared_ptr<TGlobalOptions> pOptions,
                          std::shared_ptr<TSearchBoxFilters> pFilters);
  ~TSearchBoxSavedSearches();
  TSearchBoxSavedSearches(const TSearchBoxSavedSearches&) = delete;
  TSearchBoxSavedSearches& operator=(const TSearchBoxSavedSearches&) = delete;

  /// The presenter whose searches are saved and started (not kept alive).
  void SetPresenter(std::weak_ptr<TSearchBoxPresenter> pPresenter);

  // --- Hooks (the window sets them; tests replace the dialogs) -------------------
  /// Shows or hides the content field as the option ShowContentField says.
  std::function<void()> OnShowContentField;
  /// After a saved search put its size limits into the settings: the
  /// ribbon's size editors follow.
  std::function<void()> OnSizeFiltersChanged;
  /// The title query; default: TInputQuery::Password. False: cancelled.
  std::function<bool(TPasswordQuerySettings& pSettings)> QueryTitle;
  /// The "Search exists" question; default: TDialog::ShowTaskDialog. The
  /// chosen button (cReplace, cChangeName, cAbort) or another close.
  std::function<int(TTaskDialogProperties& pProperties)> AskSearchExists;
  /// The keys held during a gallery click; default: the application's.
  std::function<Qt::KeyboardModifiers()> KeyboardModifiers;
  /// Shows the saved-searches dialog modally; default: its exec().
  std::function<void(TSavedSearchesForm& pDialog)> ShowModal;
  /// The file-group gallery's last item, "Configure file groups": opens the
  /// file-group dialog; unset: nothing.
  std::function<void()> OnConfigureFileGroups;

  // --- Galleries -----------------------------------------------------------------
  TVellRibbonCollectionAction* SavedSearchesGallery() const { return fSavedSearchesGallery; }
  TVellRibbonCollectionAction* FileGroupsGallery() const { return fFileGroupsGallery; }
  /// Rebuilds the saved-search gallery on the GUI thread's next turn.
  void UpdateSavedSearches();
  /// Rebuilds it now: one item per saved search, then "Save current search"
  /// and "Manage saved searches".
  void RebuildSavedSearchGallery();
  /// Rebuilds the file-group gallery on the next turn.
  void UpdateFileGroupsBox();
  /// Rebuilds it now: one checkable item per file group of the settings,
  /// then "Configure file groups".
  void RebuildFileGroupGallery();
  /// The items' actions of a gallery, in gallery order.
  std::vector<QAction*> GalleryActions(const TVellRibbonCollectionAction* pGallery) const;
  /// A file-group item was clicked: without Ctrl it becomes the only
  /// checked group (and is taken away when it was the only one already),
  /// with Ctrl it is added or taken away; the filter is on while a group is
  /// checked. Starts the search.
  void FileGroupItemExecute(QAction& pItem);
  /// The gallery's own button: the file-group filter on or off; turned on
  /// with no group checked, the last chosen (else the first) is checked.
  void FileGroupGalleryExecute();
  /// The items' check marks and the gallery's follow the filter bar; while
  /// files are not included the filter is off.
  void FileGroupGalleryUpdate();

  // --- Saved searches ------------------------------------------------------------
  /// The current search as a saved search without a title.
  std::shared_ptr<TNRVFileMatchOptions> CreateFileMatchOptions();
  /// The bookmark button shows whether a saved search equals the current
  /// one.
  void UpdateBookmarkButton();
  /// At the start of every composition: the file-group gallery follows the
  /// filter, then the bookmark button.
  void Refresh();
  /// Asks for a title and stores pOptions under it; true when stored (the
  /// list then holds pOptions). A saved search equal to the current search
  /// is renamed; a title in use (in any letter case) may be replaced, asked
  /// again or the saving given up.
  bool AddFavorite(const std::shared_ptr<TNRVFileMatchOptions>& pOptions, bool pFromBookmarkButton);
  /// The bookmark button's click and "Save current search": AddFavorite of
  /// the current search, then UpdateBookmarkButton.
  void SaveCurrentSearch(bool pFromBookmarkButton);
  /// The saved search of that title (any letter case) becomes the current
  /// search: fields, filters, file groups; then the search starts at once.
  /// An unknown title only starts the search.
  void ApplySavedSearch(const std::string& pTitle);
  /// "Manage saved searches": the dialog (made on first use), then the
  /// bookmark state.
  void ManageSavedSearches();
  TSavedSearchesForm* SavedSearchesDialog() const { return fSavedSearchesDialog; }

  // --- File operations ------------------------------------------------------------
  /// A file operation ended (any thread: moves itself to the GUI thread).
  /// After a delete, or a move or archiving that does not keep the
  /// sources, the affected items that did not fail leave the result list;
  /// nothing else does (also not when the selection changed meanwhile).
  void FileOperationFinished(const TFileOperationOptions& pOptions,
                             std::vector<std::shared_ptr<IHierarchicalObject>> pAffected,
                             std::vector<std::shared_ptr<IHierarchicalObject>> pFailed,
                             bool pCancelled);
  /// Where FileOperationFinished removes the items; null: nowhere.
  std::function<void(const THierarchicalObjectPredicate& pPredicate)> RemoveResults;

private:
  std::shared_ptr<TSearchBoxPresenter> Presenter() const;
  TNRVFilterOptions& Filter() const;
  void StartSearchDelayed(int pDelayMs);
  std::string TitleOfEqualSearch();
  QAction* NewItem(const std::string& pCaption, std::string_view pHint, std::string_view pImage);
  void ClearItems(TVellRibbonCollectionAction& pGallery);
  void SetBookmark(bool pValue);
  void SetGalleryTexts();
  /// The galleries in the new language, at once.
  void LanguageChanged();

  TSavedSearchControls fControls;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::shared_ptr<TSearchBoxFilters> fFilters;
  std::weak_ptr<TSearchBoxPresenter> fPresenter;
  QPointer<TVellCustomStyleDropdown> fSearchField;
  QPointer<TVellCustomStyleDropdown> fContentField;
  /// Owned by the owner control, or by this when there is none.
  QPointer<TVellRibbonCollectionAction> fSavedSearchesGallery;
  QPointer<TVellRibbonCollectionAction> fFileGroupsGallery;
  std::unique_ptr<QObject> fOwnActions;
  /// Guards the deferred rebuilds: they run only while this lives.
  std::unique_ptr<QObject> fLife;
  QPointer<TSavedSearchesForm> fSavedSearchesDialog;
  /// The file group last chosen through its item (index), -1 for none.
  int fLastFileGroup = -1;
  size_t fLanguageCookie = 0;
};

} // namespace norvane
