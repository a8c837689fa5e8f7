// The search box's filter bar and filter pop-ups: the filters beside the
// search pattern (files and folders, minimum and maximum size, the three
// date filters, the file groups, the exclude filter). Every active filter is
// a clickable label in the bar above the search field with a remove button
// on hover and a remove-all glyph; a click opens the filter's pop-up, whose
// result goes back into the settings and starts a new search. The state
// lives in the settings' filter options, not here; the file-group choice is
// kept here until the ribbon's gallery holds it.
//
// It is the search-box presenter's ISearchFilterParts: the presenter asks it
// for the filter expressions of every search and rebuilds the bar through
// Refresh. GUI thread only.
#pragma once
#include "app/SearchBoxPresenter.h"
#include "foundation/Exceptions.h"
#include "services/Localization.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QToolButton> // RemoveButton converts its QPointer
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFont;
class QLabel;
class QWidget;

namespace norvane {

class TGlobalOptions;
class TNRVFilterOptions;
class TVellFileGroupsFilterDropdown;
class TVellFilesFoldersDropdown;
class TVellFilterPopup;
class TVellIntervalPickerPopup;
class TRibbon;
class TVellQueryComposer;
class TVellRibbonPopupTrigger;
class TVellSizeFilter;

/// The controls of the filter bar; they belong to the main window.
struct TSearchBoxFilterControls {
  /// The bar that holds the labels (required); its first child label is the
  /// caption "Filters: ", made here when it has none.
  QWidget* FilterBar = nullptr;
  /// The panel around the bar (grows with it) and the panel of the fields.
  QWidget* UpperPanel = nullptr;
  QWidget* LowerPanel = nullptr;
  /// The owner of the pop-ups (the main window); null: the bar's window.
  QWidget* PopupOwner = nullptr;
  /// The search field the query composer writes into; may be null.
  TVellCustomStyleDropdown* SearchField = nullptr;
  /// The content field the composer's content moves into; may be null.
  TVellCustomStyleDropdown* ContentField = nullptr;
  /// The ribbon whose date commands the date pickers open below; null: a
  /// picker asked for without a label opens where it is.
  TRibbon* Ribbon = nullptr;
  /// Finds a ribbon command on the screen by its caption (the pop-up
  /// triggers' lookup); may be empty.
  std::function<QRect(const QString& pCaption, bool pShortPath)> FindRibbonCommand;
};

class TSearchBoxFilters : public ISearchFilterParts {
public:
  /// The tags of the filter labels.
  static constexpr int cTagCaption = -1;
  static constexpr int cTagFiles = 1;
  static constexpr int cTagFolders = 2;
  static constexpr int cTagMinSize = 3;
  static constexpr int cTagMaxSize = 4;
  static constexpr int cTagCreated = 5;
  static constexpr int cTagModified = 6;
  static constexpr int cTagAccessed = 7;
  static constexpr int cTagExclude = 8;
  static constexpr int cTagRemoveAll = 99;
  static constexpr int cTagGroupBase = 100;
  static constexpr std::string_view cLabelHint =
      TranslateNoop("Click here to configure the filter.");
  static constexpr std::string_view cRemoveAllHint =
      TranslateNoop("Click here to remove all filters.");
  static constexpr std::string_view cRemoveHint = TranslateNoop("Click here to remove the filter.");

  /// Builds the pop-ups (each once) and the bar. Raises
  /// EArgumentNilException without a filter bar or settings.
  TSearchBoxFilters(TSearchBoxFilterControls pControls, std::shared_ptr<TGlobalOptions> pOptions);
  ~TSearchBoxFilters() override;
  TSearchBoxFilters(const TSearchBoxFilters&) = delete;
  TSearchBoxFilters& operator=(const TSearchBoxFilters&) = delete;

  /// The presenter whose searches the filters start (not kept alive).
  void SetPresenter(std::weak_ptr<TSearchBoxPresenter> pPresenter);
  /// Opens the exclude-filter dialog (the saved-search part's); unset: the
  /// label does nothing.
  std::function<void()> OnShowExcludeFilterDialog;
  /// After the size pop-up wrote the size filters into the settings (the
  /// ribbon's size controls follow them).
  std::function<void()> OnSizeFiltersChanged;

  // --- ISearchFilterParts ---------------------------------------------------------
  /// Rebuilds the bar from the settings.
  void Refresh() override;
  /// File groups, minimum size, maximum size, date accessed, created,
  /// modified: the active ones.
  std::vector<std::shared_ptr<IExpression>> GetFilterExpressions() override;
  bool HasActiveFilter() override;

  // --- The file-group filter -----------------------------------------------------------
  /// The groups of the settings, in their order, each checked or not; the
  /// filter is on while the gallery is checked. A new group list keeps the
  /// checks of equal captions; with none checked the first is.
  int FileGroupCount();
  std::string FileGroupCaption(int pIndex);
  bool IsFileGroupChecked(int pIndex);
  void SetFileGroupChecked(int pIndex, bool pValue);
  bool IsFileGroupFilterOn() const { return fGalleryChecked; }
  void SetFileGroupFilterOn(bool pValue) { fGalleryChecked = pValue; }
  /// The gallery's command: toggles the file-group filter.
  void ToggleFileGroupFilter();

  // --- The bar -----------------------------------------------------------------------
  void UpdateFilterPanel();
  /// The labels of the bar after the caption, in order.
  std::vector<QLabel*> FilterLabels() const;
  QLabel* FilterLabel(int pTag) const;
  /// Turns off the filter of a label tag and starts the search at once.
  void RemoveFilter(int pTag);
  /// What a click on a label opens.
  void FilterLabelClick(QLabel* pLabel);
  /// The remove button, moved to the label under the mouse.
  QToolButton* RemoveButton() const { return fRemoveButton; }

  // --- Pop-ups -----------------------------------------------------------------------
  void ShowDateAccessedFilter(QWidget* pSender);
  void ShowDateCreatedFilter(QWidget* pSender);
  void ShowDateModifiedFilter(QWidget* pSender);
  void ShowQueryComposer(QWidget* pSender);
  /// The size pop-up, loaded from the settings: below a label of the bar,
  /// else below the ribbon's "Size filter" button.
  void ShowSizeFilter(QWidget* pSender);
  TVellSizeFilter* SizeFilter() const { return fSizeFilter; }
  TVellFilesFoldersDropdown* FilesFoldersDropdown() const { return fFilesFolders; }
  TVellFileGroupsFilterDropdown* FileGroupsDropdown() const { return fFileGroups; }
  TVellIntervalPickerPopup* DateAccessedPicker() const { return fDatePickers[0]; }
  TVellIntervalPickerPopup* DateCreatedPicker() const { return fDatePickers[1]; }
  TVellIntervalPickerPopup* DateModifiedPicker() const { return fDatePickers[2]; }
  /// The trigger that opens a date picker below its ribbon command (0
  /// accessed, 1 created, 2 modified).
  TVellRibbonPopupTrigger* DateTrigger(int pWhich) const { return fDateTriggers[pWhich].get(); }
  TVellRibbonPopupTrigger* SizeTrigger() const { return fSizeTrigger.get(); }
  TVellQueryComposer* QueryComposer() const { return fComposer; }

  // --- Ribbon commands ------------------------------------------------------------------
  /// The date filter's check box (0 accessed, 1 created, 2 modified): opens
  /// the picker while it holds no interval, else flips the filter.
  void DateCheckBoxExecute(int pWhich, QWidget* pSender);
  void MinSizeCheckBoxExecute();
  void MaxSizeCheckBoxExecute();
  void MinSizeEditChanged(int64_t pValue);
  void MaxSizeEditChanged(int64_t pValue);

private:
  enum class TDateFilter { Accessed = 0, Created = 1, Modified = 2 };
  TNRVFilterOptions& Filter() const;
  void StartSearchDelayed();
  void DoStartSearch();
  void SyncGroups();
  void ShowDateFilter(TDateFilter pWhich, QWidget* pSender);
  void ShowBelow(QWidget* pPopup, QWidget* pLabel);
  /// Opens pPopup below the ribbon button of pCommandName through pTrigger
  /// (after the ribbon has handled the click); false when the ribbon has no
  /// such command.
  bool ShowBelowRibbonCommand(TVellRibbonPopupTrigger& pTrigger, std::string_view pCommandName);
  /// pRemoveAllGlyph: the label shows the remove-all picture, not a text.
  QLabel* AddFilterLabel(const std::string& pText, std::string_view pHint, int pTag,
                         const QFont& pFont, bool pRemoveAllGlyph = false);
  void SetRemoveAllHot(QLabel& pLabel, bool pHot);
  void UpdateRemoveButton(QLabel* pHovered);
  // Close handlers of the pop-ups.
  void SizeFilterHidden();
  void FilesFoldersHidden();
  void FileGroupsHidden();
  void DatePickerHidden(TDateFilter pWhich);
  void ComposerHidden();

  TSearchBoxFilterControls fControls;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::weak_ptr<TSearchBoxPresenter> fPresenter;
  QPointer<QWidget> fFilterBar;
  QPointer<QLabel> fCaptionLabel;
  QPointer<QToolButton> fRemoveButton;
  QPointer<QLabel> fRemoveButtonLabel;
  std::unique_ptr<QObject> fHoverFilter;
  TVellSizeFilter* fSizeFilter = nullptr;
  TVellFilesFoldersDropdown* fFilesFolders = nullptr;
  TVellFileGroupsFilterDropdown* fFileGroups = nullptr;
  TVellIntervalPickerPopup* fDatePickers[3] = {nullptr, nullptr, nullptr};
  std::unique_ptr<TVellRibbonPopupTrigger> fDateTriggers[3];
  std::unique_ptr<TVellRibbonPopupTrigger> fSizeTrigger;
  TVellQueryComposer* fComposer = nullptr;
  /// The pop-ups, to delete with this while they exist.
  std::vector<QPointer<QWidget>> fPopupGuards;
  struct TGroupCheck {
    std::string Caption;
    bool Checked = false;
  };
  std::vector<TGroupCheck> fGroups;
  bool fGalleryChecked = false;
  /// The bar again in a new interface language.
  std::unique_ptr<TLanguageChangeSubscription> fLanguageChange;
};

} // namespace norvane
