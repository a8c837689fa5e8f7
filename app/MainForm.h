// TMainForm, the program's main window: the ribbon on top, the strip of
// search locations with the filter bar below it, the search field with its
// optional content field, the result list with the preview pane at its
// right, and the status bar. It owns no search logic: at creation it makes
// one presenter manager and the five presenters that drive its controls,
// registered under their fixed ids; its commands (app/MainFormActions.h)
// reach them through the manager.
//
// Besides it keeps the window's own duties: closing to the tray, the tray
// icon with its hint and balloon, the global hotkey, the state of the
// window, its focus keys, the light and dark styles, and applying a command
// line, its own at the start and that of every later start handed over to
// it (app/SingleInstance.h).
//
// GUI thread only.
#pragma once

#include "app/MainFormActions.h"
#include "app/MainFormRibbon.h"
#include "app/StartParameters.h"
#include "presenters/Presenter.h"
#include "presenters/PresenterManager.h"
#include "settings/GlobalOptionsCommon.h"
#include "ui/Form.h"

#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QSplitter;
class QSystemTrayIcon;
class QToolButton;

namespace norvane {

class IExecutable;
class IMftSearch;
class ISearchContainer;
class TAutomaticUpdateCheck;
class TGlobalHotkey;
class TGlobalOptions;
class TMainFormFilters;
class TMainFormRibbon;
class TOneInstance;
struct TStartArguments;
class TPreviewPane;
class TRibbon;
class TVellCustomStyleDropdown;
class TVellRoundablePanel;
class TVellSplitter;
class TVellStatusBar;
class TVirtualStringTreeEx;
class TResultListPresenter;
class TSearchBoxDialogs;
class TSearchBoxPresenter;
class TSearchBoxGalleries;
class TSearchBoxSavedSearches;
class TStatusbarPresenter;
class TDriveListPresenter;
class TPreviewPresenter;
class TDesktopColorScheme;

/// The private system command of the exit commands: a real close that does
/// not go to the tray.
inline constexpr int cRealCloseCommand = 111111;
/// The system command of the close box.
inline constexpr int cSysCommandClose = 0xF060;

/// The services the window works with; null members take the process's.
struct TMainFormServices {
  /// The settings (null: TGlobalOptions::GetInstance()).
  std::shared_ptr<TGlobalOptions> Options;
  /// The index search (null: TMftSearch::Instance()).
  std::shared_ptr<IMftSearch> Search;
  /// The search container of the result lists (null: the shared one).
  std::shared_ptr<ISearchContainer> Searches;
  /// What the commands start other programs with.
  TMainFormCommandServices Commands = TMainFormCommandServices::Default();
  /// The ribbon's state file; empty: beside the settings file.
  std::string RibbonSettingsFile;
  /// What the ribbon's modes take the process for; empty members: the
  /// process as it is.
  TRibbonModeInputs RibbonModes;
  /// Whether the process was asked to start minimised by its starter.
  bool StartedMinimized = false;
};

class TMainForm : public TVELLForm, public IMainFormCommandHost {
  Q_OBJECT

public:
  using TManager = IPresenterManager<IHierarchicalObject>;

  /// Builds the window and its presenters (the creation sequence); the
  /// window is not shown yet: HandleCommandLineParameters shows it.
  explicit TMainForm(TMainFormServices pServices = {}, QWidget* pParent = nullptr);
  ~TMainForm() override;
  /// The scheduled automatic update check; nullptr when none runs.
  TAutomaticUpdateCheck* AutomaticUpdateCheck() const { return fAutoUpdateCheck.get(); }

  // --- Controls and presenters (for the commands, the tests, the bench) ------------

  TRibbon* Ribbon() const { return fRibbon; }
  TVellCustomStyleDropdown* SearchComboBox() const { return fSearchComboBox; }
  TVellCustomStyleDropdown* ContentField() const { return fContentField; }
  TVirtualStringTreeEx* SearchResultList() const { return fSearchResultList; }
  TVellStatusBar* StatusBar() const { return fStatusBar; }
  TPreviewPane* Preview() const { return fPreview; }
  QWidget* PreviewPane() const;
  QWidget* UpperPanel() const { return fUpperPanel; }
  QWidget* FilterPanel() const { return fFilterPanel; }
  QWidget* LocationPanel() const { return fLocationPanel; }
  /// The controls the Tab key stops at outside the ribbon, in their order:
  /// the locations (the strip, then its labels), the search field, its
  /// input help, the content field, the result list, the preview (the
  /// pane, then its own controls), then any other that takes the focus.
  /// Tab moves straight to the next, Shift+Tab to the one before, round.
  std::vector<QWidget*> TabStops();
  QSystemTrayIcon* TrayIcon() const { return fTrayIcon; }
  /// The menu of the result list's commands (a right click on the list).
  QMenu* SearchListPopupMenu() const { return fSearchListPopupMenu; }
  TMainFormActions* Actions() const { return fActions; }
  std::shared_ptr<TManager> PresenterManager() const { return fPresenterManager; }
  std::shared_ptr<TSearchBoxPresenter> SearchBoxPresenter() const { return fSearchBox; }
  std::shared_ptr<TResultListPresenter> ResultListPresenter() const { return fResultList; }
  std::shared_ptr<TStatusbarPresenter> StatusbarPresenter() const { return fStatusbar; }
  std::shared_ptr<TDriveListPresenter> DriveListPresenter() const { return fDriveList; }
  TSearchBoxSavedSearches* SavedSearches() const { return fSavedSearches.get(); }
  /// The ribbon's column and language galleries.
  TSearchBoxGalleries* Galleries() const { return fGalleries.get(); }
  /// The search box's filter dialogs (made on first use) and pop-ups.
  TSearchBoxDialogs* SearchBoxDialogs() const { return fSearchBoxDialogs.get(); }
  /// The filter bar and the ribbon's filter commands; null after Dispose.
  TMainFormFilters* Filters() const { return fFilters.get(); }

  // --- Start behaviour and command line ----------------------------------------------

  /// Reads the effective command line, shows the window as it asks and,
  /// unless it holds "/START", applies its folders and patterns.
  void HandleCommandLineParameters();
  /// The same for pCommandLine (a start's, or one handed over).
  void HandleCommandLine(const std::string& pCommandLine);
  void HandleStartBehavior(const std::string& pCommandLine);
  /// Hands folders to the location list and patterns to the search box
  /// when the tokens hold any argument.
  void ProcessCommandLineArguments(const std::vector<std::string>& pTokens);
  /// What ProcessCommandLineArguments does with the arguments once read:
  /// folders to the location list, patterns to the search box (patterns
  /// longer together than the search field takes are not put in it; the
  /// status bar says so).
  void ApplyStartArguments(const TStartArguments& pArguments);
  /// Says in the status bar, the folder's tip and the debug log that a path
  /// of the command line does not exist and is searched for by name.
  void ReportMissingArgument(const std::string& pPath);
  /// A later start's command line: made the current one, then applied like
  /// a fresh start; the window comes to the front.
  void WMCopyData(const std::string& pText);
  /// Receives the hand-overs of the single instance (nothing when the
  /// instance does not listen). The instance outlives the window.
  void AttachSingleInstance(TOneInstance& pInstance);
  /// A hand-over of the single instance, applied as WMCopyData does, but its
  /// arguments are read on a worker (they may name many files to look at, or
  /// be any text a peer sent): the window takes only what they mean, once
  /// read. A later hand-over read first wins over an earlier one.
  void ReceiveHandOver(const std::string& pText);

  // --- Window messages, tray and hotkey ------------------------------------------------

  /// A system command: the close box (cSysCommandClose) hides to the tray
  /// while RunAsTrayIcon is on (unless "/NOTRAY" or no-GUI mode);
  /// cRealCloseCommand closes.
  void HandleSysCommand(int pCommand);
  /// The hotkey: brings a window in the background back; toggles one in
  /// front.
  void HotkeyPressed();
  void RestoreMainWindow();
  void HideToTray(bool pShowBalloon);
  void ToggleMainWindow() override;
  void SetRunAsTrayIcon(bool pValue) override;
  void ShowTrayBalloon();
  void UpdateTrayIcon();
  /// Keeps the window out of the taskbar while the tray icon shows, and
  /// in it otherwise.
  void UpdateTaskbarEntry();
  /// Shows the window and asks the window manager to activate it.
  void ForceForeground();
  /// "(Ctrl+Shift+U)", or "(None)" without a hotkey.
  std::string GetHotkeyAsText() const;
  void SetTrayIconHint(const std::string& pCurrentHotkey);
  QString TrayHint() const { return fTrayHint; }
  QString BalloonText() const { return fBalloonText; }
  /// How often a balloon was asked to show in this run (a shown one only).
  int BalloonsShown() const { return fBalloonsShown; }
  /// Whether the global hotkey could be registered; whether it can be at
  /// all here (X11).
  bool HotkeyRegistered() const;
  static bool HotkeyAvailable();
  /// Grabs the option's hotkey again (after the hotkey dialog).
  void RegisterHotkey();

  // --- Style ---------------------------------------------------------------------------

  /// Applies the option UIStyle when its effective style changed.
  void ApplyUIStyle();

  /// The form's texts in the current language, and those made in code that
  /// are no widget property (the content field's hint, the tray's hint).
  void ReTranslate() override;
  bool IsDarkStyle() const { return fDark; }
  /// The desktop's colour scheme that the Auto style follows.
  TDesktopColorScheme* DesktopColorScheme() const { return fColorScheme; }

  /// The window closed for real (the program ends).
  std::function<void()> OnClosed;

  /// The shutdown: the index refresh, the presenters, the roots registry.
  /// Runs once (also from the destructor).
  void Dispose();

  // --- IMainFormCommandHost --------------------------------------------------------

  QWidget* CommandWindow() override { return this; }
  TVirtualStringTreeEx& ResultListView() override { return *fSearchResultList; }
  QWidget* QueryComposerButton() override;
  bool SearchFieldHasFocus() override;
  std::string SearchFieldText() override;
  void CopySearchFieldSelection(bool pCut) override;
  void FocusSearchField() override;
  std::string ContentFieldText() override;
  void FocusContentField() override;
  void ShowContentField() override;
  void CloseMainWindow() override;
  void SetRibbonApplicationModes() override;
  void SetSizeUnit(TSizeUnit pUnit) override;
  void RequestIndexRefresh() override;
  void ShowHotkeyDialog() override;
  std::string HotkeyText() override;
  void GetNormalPlacement(int& pLeft, int& pTop, int& pWidth, int& pHeight, int& pDpi) override;
  std::string SettingsName() override { return "MainForm"; }
  QWidget* PreviewPaneControl() override;
  QSplitter* PreviewPaneSplitter() override;

  std::string GetPersistenceName() const override { return "MainForm"; }
  /// After each paint of the result list: the contextual tab "Result list"
  /// is offered while the list holds an item or a search runs, else hidden
  /// (the change is made right after the paint).
  void SearchResultListAfterPaint();
  /// Whether the window's search container is searching.
  bool IsSearching() const;
  /// Whether the presenter's pane is shown (the preview's only while its
  /// pane is).
  bool IsPresenterVisible(const TPresenterID& pPresenterID) const;

protected:
  void closeEvent(QCloseEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;
  void showEvent(QShowEvent* pEvent) override;
  void StopAutomaticUpdateCheck();
  void resizeEvent(QResizeEvent* pEvent) override;
  bool FilterControlEvent(QWidget& pControl, QEvent& pEvent) override;
  /// Tab goes round the working area in reading order (the locations, the
  /// search field and its help, the result list, the preview) and leaves
  /// the ribbon out: it has a round of its own (Alt, key tips, F10).
  bool focusNextPrevChild(bool pNext) override;

private:
  void CreateControls();
  void CreateTrayIcon();
  void CreatePresenters();
  void CreateSearchListPopupMenu();
  /// "More Columns..." on top of the list header's menu of columns.
  void CreateHeaderPopupMenu();
  /// The "Open with" entries for the selected rows, made each time the
  /// list's menu opens.
  void FillOpenWithMenu();
  void ShowSearchListPopupMenu(const QPoint& pScreenPoint);
  /// The saved searches with the ribbon's galleries, joined to the search
  /// box (after it).
  void CreateSavedSearches();
  void CreateSearchBoxDialogs();
  void LoadPanes();
  void StorePanes();
  void WindowStateChanged();
  /// F3, Escape and Enter; true when taken.
  bool HandleFormKey(int pKey, Qt::KeyboardModifiers pModifiers);
  /// Whether pControl (or the field whose list is open) has a use of its
  /// own for the form's key pKey, so that it has the key first.
  bool ControlKeepsKey(QWidget& pControl, int pKey) const;
  bool HasCommandLineSwitch(std::string_view pSwitch) const;
  void StartSearchCommand();

  TMainFormServices fServices;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::shared_ptr<IMftSearch> fSearch;

  // Controls (children of the window).
  TRibbon* fRibbon = nullptr;
  QWidget* fMainPanel = nullptr;
  QWidget* fUpperPanel = nullptr;
  QWidget* fLocationPanel = nullptr;
  QWidget* fFilterPanel = nullptr;
  QLabel* fFilterLabel = nullptr;
  QWidget* fLowerPanel = nullptr;
  QSplitter* fContentFieldSplitter = nullptr;
  QWidget* fInputFieldPanel = nullptr;
  TVellCustomStyleDropdown* fSearchComboBox = nullptr;
  QToolButton* fQueryComposerBtn = nullptr;
  TVellCustomStyleDropdown* fContentField = nullptr;
  TVellSplitter* fRightSplitter = nullptr;
  TVellRoundablePanel* fSearchResultListPanel = nullptr;
  TVirtualStringTreeEx* fSearchResultList = nullptr;
  TVellRoundablePanel* fPreviewPane = nullptr;
  TPreviewPane* fPreview = nullptr;
  TVellStatusBar* fStatusBar = nullptr;
  QSystemTrayIcon* fTrayIcon = nullptr;
  QMenu* fTrayIconPopupMenu = nullptr;
  QMenu* fSearchListPopupMenu = nullptr;
  QMenu* fOpenWithMenu = nullptr;
  TDesktopColorScheme* fColorScheme = nullptr; // child of the window

  TMainFormActions* fActions = nullptr; // Child of the window.
  std::unique_ptr<TMainFormRibbon> fMainFormRibbon;
  std::unique_ptr<TMainFormFilters> fFilters;
  std::unique_ptr<TGlobalHotkey> fHotkey;
  // The automatic update check, scheduled when the window is made and
  // stopped through its token when it closes; it asks fShown whether the
  // window is up.
  std::unique_ptr<TAutomaticUpdateCheck> fAutoUpdateCheck;
  std::shared_ptr<std::atomic<bool>> fShown = std::make_shared<std::atomic<bool>>(false);

  Qt::WindowStates fLastWindowState = Qt::WindowNoState;
  bool fDark = false;
  bool fStyleApplied = false;
  std::shared_ptr<IExecutable> fMftRefresh;
  std::shared_ptr<TManager> fPresenterManager;
  std::shared_ptr<IPresenterView> fPresenterView;
  std::shared_ptr<TResultListPresenter> fResultList;
  std::shared_ptr<TSearchBoxPresenter> fSearchBox;
  std::shared_ptr<TStatusbarPresenter> fStatusbar;
  std::shared_ptr<TDriveListPresenter> fDriveList;
  std::shared_ptr<TPreviewPresenter> fPreviewPresenter;
  /// The saved searches and the ribbon's galleries of the search box.
  std::unique_ptr<TSearchBoxSavedSearches> fSavedSearches;
  std::unique_ptr<TSearchBoxGalleries> fGalleries;
  std::shared_ptr<TSearchBoxDialogs> fSearchBoxDialogs;
  size_t fOptionsChangeCookie = 0;
  bool fOptionsSubscribed = false;

  QString fTrayHint;
  QString fBalloonText;
  int fBalloonsShown = 0;
  /// Set by the exit commands: the next close is a real one.
  bool fRealClose = false;
  bool fDisposed = false;
  bool fPanesLoaded = false;
  /// A change of the contextual tab is waiting for the event loop.
  bool fContextualTabPosted = false;
  /// The hand-overs received so far; only the last one read applies.
  uint64_t fHandOvers = 0;
};

} // namespace norvane
