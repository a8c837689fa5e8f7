// The main window's commands: every action of its action list, which the
// ribbon (by action name), the pop-up menus and the keyboard invoke, with
// its caption, hint, shortcut, image and update handler. The window does
// none of the work itself: each command changes one option of the settings,
// asks a presenter found through the presenter manager by its id, or calls
// a service. What must stay in the window (showing and hiding it, closing
// it for real, the search field's focus and text, the result list control,
// the tray and hotkey) it offers through IMainFormCommandHost.
//
// GUI thread only.
#pragma once

#include "app/ResultListExport.h"
#include "foundation/ItemModelTypes.h"
#include "model/HierarchicalInterfaces.h"
#include "ui/Actions.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QActionGroup;
class QSplitter;
class QTimer;
class QWidget;

namespace norvane {

class IDriveListPresenter;
class ISearchBoxDialogs;
class ISearchBoxPresenter;
class TGlobalOptions;
class TOptionsForm;
class TVirtualStringTreeEx;
enum class TOptionsPage : uint8_t;
enum class TShellAction : uint8_t;
template <typename T> class IPresenterManager;

/// What the commands need of the main window itself.
class IMainFormCommandHost {
public:
  virtual ~IMainFormCommandHost() = default;
  /// The window: parent of the dialogs the commands open.
  virtual QWidget* CommandWindow() = 0;
  /// The result list control (its rows, selection and font).
  virtual TVirtualStringTreeEx& ResultListView() = 0;
  /// The button "Input help" below which the query composer opens.
  virtual QWidget* QueryComposerButton() = 0;

  /// The search field: whether it has the focus, its text, and copying or
  /// cutting its selected text to the clipboard.
  virtual bool SearchFieldHasFocus() = 0;
  virtual std::string SearchFieldText() = 0;
  virtual void CopySearchFieldSelection(bool pCut) = 0;
  virtual void FocusSearchField() = 0;
  /// The content field: its text and the focus.
  virtual std::string ContentFieldText() = 0;
  virtual void FocusContentField() = 0;
  /// Shows or hides the content field and its splitter as the option
  /// ShowContentField says, with the width of ContentFieldWidth.
  virtual void ShowContentField() = 0;

  /// Closes the window for real (not to the tray) and so ends the program.
  virtual void CloseMainWindow() = 0;
  /// Shows a hidden or minimised window, hides a shown one.
  virtual void ToggleMainWindow() = 0;
  /// Stores the option and shows or hides the tray icon.
  virtual void SetRunAsTrayIcon(bool pValue) = 0;
  /// Passes the ribbon modes again (after the start-button option changed).
  virtual void SetRibbonApplicationModes() = 0;
  /// The size unit of every list, and the option SizeUnit.
  virtual void SetSizeUnit(TSizeUnit pUnit) = 0;
  /// Asks the index of every searched root to refresh (at most once per
  /// 500 ms however often it is asked).
  virtual void RequestIndexRefresh() = 0;
  /// The hotkey dialog, modally; then the tray hint with the new hotkey.
  virtual void ShowHotkeyDialog() = 0;
  /// The global hotkey as text ("Ctrl+Alt+N"); empty for none.
  virtual std::string HotkeyText() = 0;
  /// The window's normal (not maximised) geometry in pixels and the dots
  /// per inch of its screen, for "New Instance".
  virtual void GetNormalPlacement(int& pLeft, int& pTop, int& pWidth, int& pHeight, int& pDpi) = 0;
  /// The prefix of the window's entries in the settings ("MainForm").
  virtual std::string SettingsName() = 0;
  /// The preview pane and the splitter it is a pane of, which "Preview
  /// pane" shows and hides; nullptr: the window has none.
  virtual QWidget* PreviewPaneControl() { return nullptr; }
  virtual QSplitter* PreviewPaneSplitter() { return nullptr; }
};

/// The services the commands start other programs with; tests replace them.
struct TMainFormCommandServices {
  /// Restarts the program elevated with the parameters (saves the settings,
  /// starts, ends this one); false when the new instance did not start.
  std::function<bool(std::string_view pParameters)> RestartElevated;
  /// Starts the program's own executable again, not waiting.
  std::function<void(std::string_view pParameters)> StartSelf;
  /// Whether a printer can be used; empty: not known (the print set-up
  /// stays enabled).
  std::function<bool()> PrinterAvailable;
  /// Whether the shared search container is searching (ssSearching).
  std::function<bool()> IsSearching;
  /// The export command's dialogs and worker; empty members take the
  /// program's own.
  TExportCommandServices Export;
  /// The clipboard of the list copy; empty: the desktop's.
  std::function<std::shared_ptr<IVellClipboard>()> Clipboard;
  /// Installs (pSkip) or removes the rule that lets the user start the
  /// program as root without the password prompt; false with pError set
  /// when that did not happen. Blocking (the prompt); run off the GUI
  /// thread.
  std::function<bool(bool pSkip, std::string& pError)> SetSkipElevationPrompt;

  /// The program's own: the watched restart through pkexec, StartSelf, the
  /// program's printer, the shared search container's state, the
  /// skip-prompt rule through pkexec.
  static TMainFormCommandServices Default();
};

/// The switch after which a restart passes the search field's text, as one
/// quoted value: the text is a pattern, never switches of its own.
inline constexpr std::string_view cSearchTextSwitch = "SEARCHTEXT";
/// The parameters of a restart that carries pSearchText: empty for an empty
/// (or blank) text, else "-SEARCHTEXT" and the text quoted as one argument
/// (QuoteCommandLineArgument), so that the started program's command line
/// splits back into exactly the switch and that text.
std::string SearchTextParameters(std::string_view pSearchText);

/// The action class of the window's commands: its execute and update
/// handlers are std::function members, set where each command is made.
class TMainFormAction : public TVellCustomAction {
  Q_OBJECT

public:
  explicit TMainFormAction(QObject* pOwner = nullptr);
  /// Sets enabled, checked and changing captions (the action's update).
  std::function<void(TMainFormAction& pSender)> OnUpdate;
  void UpdateTarget(QObject* pTarget) override;
  /// A number the command's handlers go by (its radio group, the sort
  /// direction, the theme ...).
  int Tag = 0;
  /// Runs the update of every action of the owner after each execution, so
  /// what the ribbon shows follows at once.
  std::function<void()> OnAfterExecute;
  void Execute() override;
};

/// The window's action list. Owns every action (as its children), named as
/// the ribbon's command table names them (objectName). The window adds the
/// actions to itself, so that their shortcuts work, and hands the preview
/// pane's toggle action's after-toggle event to AfterShowFilePreviewToggle.
/// The updates run after every command and, while the event loop runs,
/// every cIdleUpdateMs (selection and search state change without a
/// command).
class TMainFormActions : public QObject {
  Q_OBJECT

public:
  using TManager = IPresenterManager<IHierarchicalObject>;

  TMainFormActions(IMainFormCommandHost& pHost, std::shared_ptr<TManager> pPresenterManager,
                   std::shared_ptr<TGlobalOptions> pOptions,
                   TMainFormCommandServices pServices = TMainFormCommandServices::Default(),
                   QObject* pOwner = nullptr);
  ~TMainFormActions() override;

  /// Every action, in creation order.
  const std::vector<TVellCustomAction*>& Actions() const { return fActions; }
  /// The action of that name; nullptr when there is none.
  TVellCustomAction* Find(std::string_view pName) const;
  /// Runs every action's update (enabled, checked, changing captions).
  void UpdateAll();
  static constexpr int cIdleUpdateMs = 250;

  /// The preview pane was shown (pShown) or hidden by its toggle action:
  /// the focused result becomes the current object of the preview and the
  /// search-box presenters, or none.
  void AfterShowFilePreviewToggle(bool pShown);

  /// The font sizes of the four font-size commands, in points.
  static constexpr int cFontSizes[4] = {8, 10, 12, 14};
  /// Sets the result list's font (points) and node height (size * 2 + 4
  /// at 96 dpi) and the option FontSize.
  void SetResultListFontSize(int pPoints);

  /// The content field was resized: the option ContentFieldWidth.
  void ContentFieldResized(int pWidth);
  /// The content field's splitter accepts a width of at least pMargin and
  /// at most the window's client width less pMargin (pixels; the margin is
  /// 450 at 96 dpi, scaled by the caller).
  static bool CanResizeContentField(int pNewWidth, int pClientWidth, int pMargin);
  /// The content field's width after the window's client width changed: at
  /// most the client width less pMargin.
  static int FitContentFieldWidth(int pWidth, int pClientWidth, int pMargin);
  /// The margin of both at 96 dpi.
  static constexpr int cContentFieldMargin = 450;
  /// A click on the exclude filter's text in the filter bar.
  void ExcludeFilterTextClick();
  /// Switches the result list between rows and thumbnail tiles (no command
  /// of the window is bound to it). ToggleThumbnailViewUpdate: whether the
  /// tiles show, the state the command's check mark takes.
  void ToggleThumbnailViewExecute();
  bool ToggleThumbnailViewUpdate();

  /// Shows the options dialog at pPage modally (not in no-GUI mode, where
  /// nothing changes); true when OK closed it. Blocking.
  bool ShowOptions(TOptionsPage pPage);
  /// The options dialog, made on first use and kept.
  TOptionsForm& OptionsForm();

private:
  /// After OK or Apply of the options dialog: the window follows the
  /// settings that changed.
  void OptionsApplied(TOptionsForm& pForm);
  /// ISearchBoxPresenter of the search-box presenter; raises the presenter
  /// manager's error for a missing presenter, EInvalidCast for a presenter
  /// without the interface.
  std::shared_ptr<ISearchBoxPresenter> SearchBox();
  /// ISearchBoxDialogs of the search-box presenter; nullptr while it has
  /// none; raises the presenter manager's error for a missing presenter.
  std::shared_ptr<ISearchBoxDialogs> SearchBoxDialogs();
  /// Calls pCall with the search box's dialogs; raises EInvalidOperation
  /// when the search box has none.
  void WithDialogs(TVellCustomAction& pAction,
                   const std::function<void(ISearchBoxDialogs&)>& pCall);
  /// IDriveListPresenter of the location-list presenter; raises likewise.
  std::shared_ptr<IDriveListPresenter> DriveList();
  /// Interface I of the result-list presenter (a list presenter of
  /// presenters/ through the commands' adapter); nullptr when it is not
  /// registered or does not offer I.
  template <typename I> std::shared_ptr<I> ResultList();
  /// A new search after 1 ms, which starts only while typing searches.
  void RestartSearch();
  /// A new search at once, also while the start button is shown.
  void StartSearch();
  void InvokeShellCommand(TShellAction pAction);
  /// "Rename": the name of the one selected result edited in place; two or
  /// more go to the bulk rename.
  void Rename();
  /// The results "Bulk rename" and "File operations" take: the checked
  /// ones when any is checked, else the selected ones.
  std::vector<std::shared_ptr<IHierarchicalObject>> CheckedOrSelectedResults();
  /// "Paste": the clipboard's files into the one selected folder.
  void PasteIntoSelectedFolder();
  /// Whether exactly one result is selected and it is a folder.
  bool OneFolderSelected();
  void CopyColumnToClipboard(uint32_t pColumn);
  /// The export commands' dialogs and worker, reporting in the status bar.
  TExportCommandServices ExportServices();
  /// The export command with the type to preselect (ffUndefined: the type
  /// chosen last); pPathsOnly writes a path list.
  void ExportResults(TFileFilter pSelectedType, bool pPathsOnly = false);
  /// The e-mail of the result list, after a check of the mail settings.
  void EmailResults();
  /// "Print list": the result list on the printer, with the print dialog;
  /// with pPreview in the print preview.
  void PrintResults(bool pPreview);
  bool ResultListHasSelection();
  bool ResultListHasItems();
  bool IsSearching();
  void ContentSearch(TMainFormAction& pAction);
  void SortOrder(TMainFormAction& pAction);
  void NewInstance();
  void StartAsAdmin();
  void ToggleSkipElevationPrompt();
  std::string AutoStartEntryPath();
  bool HasAutoStartEntry();
  void ToggleAutoStart();

  struct TSpec;
  TMainFormAction* Add(const TSpec& pSpec);
  void CreateSearchActions();
  void CreateResultListActions();
  void CreateExportActions();
  void CreateViewActions();
  void CreateSystemActions();
  void CreateHelpActions();
  void AddOwnBehaviourAction(TVellCustomAction* pAction, std::string_view pName);

  IMainFormCommandHost& fHost;
  std::shared_ptr<TManager> fPresenterManager;
  std::shared_ptr<TGlobalOptions> fOptions;
  TMainFormCommandServices fServices;
  std::vector<TVellCustomAction*> fActions;  // Children of this object.
  bool fSkipPromptBusy = false;              // the rule's helper runs
  std::unique_ptr<TOptionsForm> fOptionsForm;
  QActionGroup* fUnitGroup = nullptr;
  QActionGroup* fDateGroup = nullptr;
  QActionGroup* fFontGroup = nullptr;
  QActionGroup* fThemeGroup = nullptr;
  QTimer* fIdleUpdate = nullptr; // Child of this object.
};

} // namespace norvane
