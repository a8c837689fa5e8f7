// The main window's commands: the table of commands (name, caption,
// shortcut) and what running each changes (an option of the settings, a
// call on a fake presenter registered under its id, a call on the window),
// the update handlers, the shortcuts (one command each), the skip-prompt
// rule asked for in the background, and the restart that carries the
// search text as one value.
//
// The settings live in a temporary XDG_CONFIG_HOME; dialogs run in no-GUI
// mode and are read from the event log.
#include "app/MainFormActions.h"

#include "app/DriveListPresenter.h"
#include "app/OptionsDialog.h"
#include "app/ResultListPresenter.h"
#include "app/SearchBoxDialogs.h"
#include "app/SearchBoxPresenter.h"
#include "app/StatusBar.h"
#include "app/StatusbarPresenter.h"
#include "export/print/PdfExport.h"
#include "fileops/BulkRenameDialog.h"
#include "foundation/Exceptions.h"
#include "foundation/LocalUNCPaths.h"
#include "model/HierarchicalObject.h"
#include "model/search/Lists.h"
#include "model/search/Search.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "presenters/ListPresenterInterfaces.h"
#include "presenters/PresenterManager.h"
#include "presenters/SearchListPresenter.h"
#include "presenters/views/ThumbnailView.h"
#include "services/GlobalContainer.h"
#include "services/WindowsEventLog.h"
#include "settings/DiskSpaceDictionaries.h"
#include "settings/FileTypeGroups.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/ModelCollections.h"
#include "settings/Options.h"
#include "settings/PatternLists.h"
#include "shell/ShellTypes.h"
#include "tests/app/RecordingClipboard.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/EnvScope.h"
#include "tests/support/PrivateConfigHome.h"
#include "tests/support/WaitUntil.h"
#include "ui/VirtualTree.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using TCalls = std::vector<std::string>;

// --- fakes -------------------------------------------------------------------------------

/// A presenter that records what it is asked, in one log shared by all.
class TFakePresenter : public IPresenter<IHierarchicalObject> {
public:
  // The log is kept by reference and must outlive the fake. In the fixture fCalls is declared
  // before the presenters, so it is destroyed after them.
  explicit TFakePresenter(TCalls& pCalls, std::string pName)
      : fCalls(pCalls), fName(std::move(pName)) {}
  // The entry holds the object's full path, or "none" for null, as in
  // "Preview.Update(/data/a.txt)". The update level is dropped, so a test can't check it through
  // this log.
  void Update(const std::shared_ptr<IHierarchicalObject>& pObject, TUpdateLevel) override {
    fCurrent = pObject;
    fCalls.push_back(fName + ".Update(" + (pObject ? pObject->GetFullPath() : "none") + ")");
  }
  std::shared_ptr<IPresenterManager<IHierarchicalObject>> GetPresenterManager() override {
    return nullptr;
  }
  void Dispose() override {}
  std::shared_ptr<IHierarchicalObject> fCurrent;

protected:
  // Puts the presenter's name before the call, as in "SearchBox.ResetSearch". Since the fakes
  // share one log, a test can check the order of calls across several presenters, not just within
  // one.
  void Call(const std::string& pWhat) { fCalls.push_back(fName + "." + pWhat); }
  TCalls& fCalls;
  std::string fName;
};

/// The search box of this version: searches, no dialogs.
class TFakeSearchBox : public TFakePresenter, public ISearchBoxPresenter {
public:
  explicit TFakeSearchBox(TCalls& pCalls) : TFakePresenter(pCalls, "SearchBox") {}
  void SearchForPatterns(const std::vector<std::string>&) override { Call("SearchForPatterns"); }
  void StartSearchDelayed(int pDelay) override {
    // The delay is part of the entry because commands differ in it: starting or refreshing a
    // search passes -1, while a changed search option passes 1.
    Call("StartSearchDelayed(" + std::to_string(pDelay) + ")");
  }
  void ApplyHistoryOption() override { Call("ApplyHistoryOption"); }
  void UpdateSearchHint() override { Call("UpdateSearchHint"); }
  void ResetSearch() override { Call("ResetSearch"); }
  void StopSearch() override { Call("StopSearch"); }
};

/// A search box with its dialogs and pop-ups.
class TFakeSearchBoxWithDialogs : public TFakeSearchBox, public ISearchBoxDialogs {
public:
  using TFakeSearchBox::TFakeSearchBox;
  void OpenMoveDialog() override { Call("OpenMoveDialog"); }
  // The sender's object name goes into the log, so a test sees which action or control was handed
  // over. The sender is dereferenced without a check and must not be null.
  void ShowFileGroupsDialog(QObject* pSender) override {
    Call("ShowFileGroupsDialog(" + pSender->objectName().toStdString() + ")");
  }
  void ShowContentFilterDialog() override { Call("ShowContentFilterDialog"); }
  void ShowExcludeFilterDialog() override { Call("ShowExcludeFilterDialog"); }
  // Here the sender is a widget: the command passes the host's button, so the name expected in the
  // log is QueryComposerBtn and not that of the action.
  void ShowQueryComposer(QWidget* pSenderControl) override {
    Call("ShowQueryComposer(" + pSenderControl->objectName().toStdString() + ")");
  }
  void ShowDateAccessedFilter(QObject* pSender) override {
    Call("ShowDateAccessedFilter(" + pSender->objectName().toStdString() + ")");
  }
  void ShowDateCreatedFilter(QObject* pSender) override {
    Call("ShowDateCreatedFilter(" + pSender->objectName().toStdString() + ")");
  }
  void ShowDateModifiedFilter(QObject* pSender) override {
    Call("ShowDateModifiedFilter(" + pSender->objectName().toStdString() + ")");
  }
  void RefreshColumnGalleries() override { Call("RefreshColumnGalleries"); }
};

// Stands in for the list of search locations. Calls are logged without their arguments, and the
// search paths are reported as empty.
class TFakeDriveList : public TFakePresenter, public IDriveListPresenter {
public:
  explicit TFakeDriveList(TCalls& pCalls) : TFakePresenter(pCalls, "DriveList") {}
  void SetCommandLinePaths(std::vector<std::string>) override { Call("SetCommandLinePaths"); }
  void SetPathAvailable(const std::string&, bool) override { Call("SetPathAvailable"); }
  void BrowseAndAddPath() override { Call("BrowseAndAddPath"); }
  void ApplyStyle() override { Call("ApplyStyle"); }
  std::vector<std::string> GetSearchPaths() override { return {}; }
};

// Offers the interfaces of a result list that the commands ask for, so they find what they need on
// one object. It holds no rows: the rows and the selection that enable the commands are set on the
// host's tree view by FillResultList.
class TFakeResultList : public TFakePresenter,
                        public IUICommandInvokable,
                        public ITextToClipboardCopyable,
                        public ISelectable,
                        public ICheckable,
                        public IListPresenter,
                        public ISortableBy<TShellColumnId>,
                        public IHasAdditionalColumns {
public:
  explicit TFakeResultList(TCalls& pCalls) : TFakePresenter(pCalls, "ResultList") {}
  // Answers that the command was handled, so the caller sees a success. The entry holds the
  // action's identifier, as in "ResultList.Invoke(saOpen)".
  bool InvokeCommandOnSelected(const TShellCommand& pCommand) override {
    Call("Invoke(" + std::string(EnumIdentifier(pCommand.Action())) + ")");
    return true;
  }
  int GetSelCount() override { return 0; }
  std::string ShowContextMenu(const TPoint&) override { return {}; }
  // The entry lists the property ids and then the scope: column 1 of the selected rows gives
  // "CopyToClipboard(1,selected)". A "?" after an id marks a column whose format id is not
  // cMetaDataFormatId, so a right number from the wrong property set still fails the comparison.
  void CopyToClipboard(const std::vector<TShellColumnId>& pColumns, bool pSelectedOnly) override {
    std::string text = "CopyToClipboard(";
    for (const TShellColumnId& column : pColumns)
      text += std::to_string(column.PropertyId) + (column.FormatId == cMetaDataFormatId ? "" : "?");
    Call(text + (pSelectedOnly ? ",selected)" : ",all)"));
  }
  // Stays 0 even in tests that select rows. OpenAction is enabled there all the same, so its state
  // comes from the tree view and not from this count.
  int GetSelectedCount() override { return 0; }
  void SelectAll() override { Call("SelectAll"); }
  void SelectNone() override { Call("SelectNone"); }
  void InvertSelection() override { Call("InvertSelection"); }
  // This count can be changed through fChecked. It lets a test enable MoveCheckedAction without
  // selecting a row.
  int GetCheckedCount() override { return fChecked; }
  void
  IterateItems(TMarkState,
               const std::function<void(const std::shared_ptr<IHierarchicalObject>&)>&) override {}
  std::shared_ptr<IHierarchicalObject> GetFocusedItem() override { return fFocused; }
  // Sorting without a direction is logged but not remembered, so GetSortColumn keeps its former
  // answer. The overload with a direction does remember both values.
  void SortBy(const TShellColumnId& pColumn) override {
    Call("SortBy(" + std::to_string(pColumn.PropertyId) + ")");
  }
  void SortBy(const TShellColumnId& pColumn, TSortDirection pDirection) override {
    Call("SortBy(" + std::to_string(pColumn.PropertyId) + "," +
         std::string(EnumIdentifier(pDirection)) + ")");
    // Remembering the sort is what lets a second click on the same direction find the list already
    // sorted and do nothing.
    fSortColumn = pColumn;
    fSortDirection = pDirection;
  }
  // Returns false and leaves both output values untouched until a sort with a direction was made.
  // That is the unsorted state, in which the commands fall back to the first visible column.
  bool GetSortColumn(TShellColumnId& pColumn, TSortDirection& pDirection) override {
    if (!fSortColumn)
      return false;
    pColumn = *fSortColumn;
    pDirection = fSortDirection;
    return true;
  }
  // The fixed id 16 is what the sorting test expects in its entries when the list was not sorted
  // before.
  TShellColumnId GetFirstVisibleColumn() override { return {cMetaDataFormatId, 16}; }
  void ShowAdditionalColumnsDialog() override { Call("ShowAdditionalColumnsDialog"); }

  int fChecked = 0;
  std::shared_ptr<IHierarchicalObject> fFocused;
  // Empty means unsorted, which is how each test starts.
  std::optional<TShellColumnId> fSortColumn;
  TSortDirection fSortDirection = TSortDirection::sdAscending;
};

/// The window's side of the commands.
class TFakeHost : public IMainFormCommandHost {
public:
  // The view is built with the address of fWindow, so the window must be declared before it.
  // Members are destroyed in reverse order, so the view also goes before the window it belongs to.
  explicit TFakeHost(TCalls& pCalls) : fCalls(pCalls), fView(&fWindow, "SearchResultList") {
    fWindow.setObjectName("MainForm");
    // The name is what the search box fake writes into the log when it is asked to show the query
    // composer.
    fButton.setObjectName("QueryComposerBtn");
  }
  QWidget* CommandWindow() override { return &fWindow; }
  TVirtualStringTreeEx& ResultListView() override { return fView; }
  QWidget* QueryComposerButton() override { return &fButton; }
  bool SearchFieldHasFocus() override { return fSearchFieldFocused; }
  std::string SearchFieldText() override { return fSearchText; }
  // One host call serves both commands. The flag is turned into two different entries so that a
  // test can tell a cut from a copy.
  void CopySearchFieldSelection(bool pCut) override {
    Call(pCut ? "CutSearchField" : "CopySearchField");
  }
  void FocusSearchField() override { Call("FocusSearchField"); }
  std::string ContentFieldText() override { return fContentText; }
  void FocusContentField() override { Call("FocusContentField"); }
  void ShowContentField() override { Call("ShowContentField"); }
  void CloseMainWindow() override { Call("CloseMainWindow"); }
  void ToggleMainWindow() override { Call("ToggleMainWindow"); }
  void SetRunAsTrayIcon(bool pValue) override {
    Call(std::string("SetRunAsTrayIcon(") + (pValue ? "true" : "false") + ")");
  }
  void SetRibbonApplicationModes() override { Call("SetRibbonApplicationModes"); }
  void SetSizeUnit(TSizeUnit pUnit) override {
    Call("SetSizeUnit(" + std::string(EnumIdentifier(pUnit)) + ")");
  }
  void RequestIndexRefresh() override { Call("RequestIndexRefresh"); }
  void ShowHotkeyDialog() override { Call("ShowHotkeyDialog"); }
  // This text becomes part of the caption of HotkeyAction, which the caption test expects to be
  // "Select &hotkey Ctrl+Alt+N ".
  std::string HotkeyText() override { return "Ctrl+Alt+N"; }
  // A fixed placement at 192 dpi, twice the usual 96. The test of a new instance works out its
  // expected rectangle from these numbers, so change the two together.
  void GetNormalPlacement(int& pLeft, int& pTop, int& pWidth, int& pHeight, int& pDpi) override {
    pLeft = 100;
    pTop = 200;
    pWidth = 1200;
    pHeight = 600;
    pDpi = 192;
  }
  // The name is the start of the settings key under which the placement is found:
  // "MainFormWindowPlacement.rcNormalPosition".
  std::string SettingsName() override { return "MainForm"; }

  bool fSearchFieldFocused = false;
  std::string fSearchText;
  std::string fContentText;

private:
  void Call(const std::string& pWhat) { fCalls.push_back("Host." + pWhat); }
  TCalls& fCalls;
  QWidget fWindow;
  QWidget fButton;
  TVirtualStringTreeEx fView;
};

/// Records what would go to the system log (the no-GUI dialogs).
class TEventLogRecorder : public IEventLogWriter {
public:
  // The lock allows an entry to be written from another thread while the test polls Entries. The
  // source and the number are dropped, only the text is kept, and true reports the write as done.
  bool Write(std::string_view, int, std::string_view pText) override {
    std::lock_guard lock(fLock);
    fEntries.emplace_back(pText);
    return true;
  }
  // Returns a copy made under the lock, so a caller can go through the entries while new ones are
  // being added.
  std::vector<std::string> Entries() {
    std::lock_guard lock(fLock);
    return fEntries;
  }

private:
  std::mutex fLock;
  std::vector<std::string> fEntries;
};

/// Records the exceptions the actions hand to the application's handler.
class TExceptionRecorder : public IMessageSink {
public:
  // Ordinary messages are dropped. Tests with this recorder look at exceptions and the debug log,
  // so a command that merely writes a message doesn't count as failed.
  void Write(std::string_view, TMessageLevel, std::string_view) override {}
  // The pointer keeps the exception alive after the handler returns. A test can then rethrow it
  // and check its type and text.
  void HandleException(std::exception_ptr pException, std::string_view) override {
    fExceptions.push_back(pException);
  }
  // Reports the debug log as switched on, so code that asks first still writes its text here.
  bool DebugLogActive() const override { return true; }
  void DebugLog(std::string_view pText, int) override { fDebugLog.emplace_back(pText); }
  std::vector<std::exception_ptr> fExceptions;
  std::vector<std::string> fDebugLog;
};

// --- fixture -----------------------------------------------------------------------------

using test::TRecordingClipboard;

// Runs the real TMainFormActions against a fake window and four fake presenters, which are
// registered in a real presenter manager under the program's own ids. Commands thus go through the
// same lookup as in the program, and what they ask for ends up in fCalls. Tests may replace a
// presenter or build a second TMainFormActions with services of their own.
class MainFormActionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The private folder has to be there before the settings are made, because they are meant to
    // read and write in it and not in the user's own configuration.
    fConfig.emplace("norvane-commands");
    fRoot = fConfig->Root();
    // The context-menu verbs write the file managers' menu files there.
    fDataHome.emplace("XDG_DATA_HOME", (fRoot / "data").c_str());

    // Without user interface a dialog takes its default answer and its text goes to the event log.
    // A test would otherwise stop in a modal loop that nobody ends.
    TVELLCommonGlobalOptions::NoGUIMode();
    TProcessState::SetNoGui(true);
    fEventLog = std::make_shared<TEventLogRecorder>();
    SetEventLogWriter(fEventLog);
    fSink = std::make_shared<TExceptionRecorder>();
    // The sink is process-wide. It catches what a command throws, so most tests finish by checking
    // that fExceptions is empty, and TearDown has to take it out again.
    SetMessageSink(fSink);

    fOptions = TVellGlobalOptions::New<TGlobalOptions>();
    fManager = std::make_shared<TPresenterManager<IHierarchicalObject>>(nullptr);
    fSearchBox = std::make_shared<TFakeSearchBoxWithDialogs>(fCalls);
    fDriveList = std::make_shared<TFakeDriveList>(fCalls);
    fResultList = std::make_shared<TFakeResultList>(fCalls);
    fPreview = std::make_shared<TFakePresenter>(fCalls, "Preview");
    // The fakes are registered before the actions are built, so the first lookup already finds
    // them. Tests that need another presenter under an id unregister the fake first.
    fManager->RegisterPresenter(TKnownPresenters::Results, fResultList, true);
    fManager->RegisterPresenter(SearchBoxPresenterID, fSearchBox, true);
    fManager->RegisterPresenter(DriveListPresenterID, fDriveList, true);
    fManager->RegisterPresenter(PreviewPresenterID, fPreview, true);

    TMainFormCommandServices services;
    // The callback logs the parameters instead of starting a program. It reads fRestartSucceeds
    // when it is called, so a test can switch to a refused elevation long after SetUp.
    services.RestartElevated = [this](std::string_view pParameters) {
      fCalls.push_back("RestartElevated(" + std::string(pParameters) + ")");
      return fRestartSucceeds;
    };
    services.StartSelf = [this](std::string_view pParameters) {
      fCalls.push_back("StartSelf(" + std::string(pParameters) + ")");
    };
    // The flag is read again at each call. A test sets fSearching and then calls UpdateAll to
    // carry it over to the enabled states.
    services.IsSearching = [this] { return fSearching; };
    services.Clipboard = [this] { return fClipboard; };
    // Logs the type chosen beforehand and the bits of the types on offer, then returns no target.
    // The export therefore ends at its save dialog and writes no file; tests that need a file pass
    // a ChooseTarget of their own.
    services.Export.ChooseTarget = [this](QWidget*, TFileFilters pTypes, TFileFilter pSelected,
                                          const std::string&, bool) {
      fCalls.push_back("ChooseTarget(" + std::string(EnumIdentifier(pSelected)) + ", " +
                       std::to_string(pTypes.Bits()) + ")");
      return std::optional<TExportTarget>();
    };
    fHost = std::make_unique<TFakeHost>(fCalls);
    // The actions take the host by reference, so fHost must exist before them and stay until they
    // are gone.
    fActions = std::make_unique<TMainFormActions>(*fHost, fManager, fOptions, services);
  }

  void TearDown() override {
    // The actions refer to the host and go first. The host follows, and the manager is disposed
    // after that.
    fActions.reset();
    fHost.reset();
    // The check covers a SetUp that ended before the manager was made, since TearDown still runs
    // when SetUp fails.
    if (fManager)
      fManager->Dispose();
    fOptions.reset();
    // The sink, the event log writer and the no-GUI flag belong to the process and not to the
    // fixture. Left in place they would carry over into the next test of the same program run.
    SetMessageSink(nullptr);
    SetEventLogWriter(nullptr);
    TProcessState::SetNoGui(false);
    fConfig.reset();
  }

  TVellCustomAction& Action(std::string_view pName) {
    TVellCustomAction* action = fActions->Find(pName);
    EXPECT_NE(action, nullptr) << pName;
    // A wrong name fails the test through the expectation above, and this empty action is returned
    // in its place. The caller can then go on without a null check, and triggering it runs no
    // command.
    static TVellCustomAction none;
    return action ? *action : none;
  }
  /// Triggers the action as the ribbon or a key does; returns the calls it
  /// made.
  TCalls Run(std::string_view pName) {
    // The log is emptied first, so the result holds just what this command did. Setup calls such
    // as UpdateAll can't leak into the comparison. A disabled action returns an empty list,
    // because Qt does not trigger it.
    fCalls.clear();
    Action(pName).trigger();
    return fCalls;
  }
  bool Checked(std::string_view pName) { return Action(pName).isChecked(); }
  bool Enabled(std::string_view pName) { return Action(pName).isEnabled(); }

  /// The program's list presenter over the window's result view, showing
  /// one item, registered as the result list.
  std::shared_ptr<TVellBaseSearchListPresenter> OneResultList(test::TDrivenGuiThread& pGui) {
    // The presenter works on the host's own view, so the commands' update handlers see the same
    // row that the presenter shows. The caller must keep pGui alive, and has to unregister and
    // dispose the presenter before the test ends.
    TVirtualStringTreeEx& view = fHost->ResultListView();
    auto presenter = TVellBaseListPresenter::Create<TVellBaseSearchListPresenter>(
        view, fManager, TKnownPresenters::Results, TSearchContainer::Create());
    std::shared_ptr<TResultList> list = TSearchResultList::Create(nullptr);
    presenter->SetResultList(list);
    list->Add(test::MakeItem("/data/a"));
    // The added item reaches the view through the GUI thread's queue, so the queue is pumped until
    // the row is there. The loop gives up after 100 rounds without a failure; callers that depend
    // on the row check RootNodeCount themselves.
    for (int i = 0; i < 100 && view.RootNodeCount() < 1; ++i)
      pGui.Pump();
    // The id is already taken by the fake result list, which has to leave before the new presenter
    // can have it.
    fManager->UnregisterPresenter(TKnownPresenters::Results);
    fManager->RegisterPresenter(TKnownPresenters::Results, presenter, true);
    return presenter;
  }
  /// Rows in the result list, the first pSelected of them selected.
  void FillResultList(uint32_t pRows, uint32_t pSelected) {
    // Sets rows straight on the view, with no items behind them. That is enough for update
    // handlers, which look at the number of rows and at the selection.
    TVirtualStringTreeEx& view = fHost->ResultListView();
    view.SetRootNodeCount(pRows);
    TVirtualNode* node = view.GetFirst();
    // The walk also stops at the last row, so a pSelected larger than pRows selects every row and
    // does not run past the end.
    for (uint32_t i = 0; i < pSelected && node; ++i, node = view.GetNext(node))
      view.SetSelected(node, true);
    // Enabled states are kept on the actions and don't follow the view by themselves. Without this
    // call a command would still be disabled and Run would do nothing.
    fActions->UpdateAll();
  }

  /// Every published property as the settings file would hold it.
  std::string StoredOptions() {
    // Two of these texts, taken before and after a command, show that no stored option changed,
    // without naming the options one by one.
    const TObjectRef object = TObjectRef::From(fOptions->shared_from_this());
    return TVellGlobalOptions::WriteObjectToXMLString(object);
  }

  std::optional<test::TPrivateConfigHome> fConfig;
  std::optional<test::TEnvScope> fDataHome;
  fs::path fRoot;
  // The fakes and the callbacks hold references to this one log. Keep it declared above them, so
  // that it is destroyed after them.
  TCalls fCalls;
  std::shared_ptr<TEventLogRecorder> fEventLog;
  std::shared_ptr<TExceptionRecorder> fSink;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::shared_ptr<TPresenterManager<IHierarchicalObject>> fManager;
  std::shared_ptr<TFakeSearchBoxWithDialogs> fSearchBox;
  std::shared_ptr<TFakeDriveList> fDriveList;
  std::shared_ptr<TFakeResultList> fResultList;
  std::shared_ptr<TFakePresenter> fPreview;
  std::unique_ptr<TFakeHost> fHost;
  std::unique_ptr<TMainFormActions> fActions;
  // Read by the IsSearching callback; true disables the start command and enables the stop command
  // at the next UpdateAll.
  bool fSearching = false;
  // The answer of RestartElevated. False plays a refused elevation.
  bool fRestartSucceeds = true;
  // The callback hands out this same object each time, so a test can look at the clipboard changes
  // after the command has run.
  std::shared_ptr<TRecordingClipboard> fClipboard = std::make_shared<TRecordingClipboard>();
};

// --- the table of commands ----------------------------------------------------------------

TEST_F(MainFormActionsTest, CommandsHaveTheirCaptionsAndShortcuts) {
  // One row names a command with its caption and its main shortcut. An empty shortcut states that
  // the command has none, so a key added later without changing the table makes the test fail.
  struct TCase {
    const char* Name;
    const char* Caption;
    const char* Shortcut;
  };
  // The "&" stands before the access key of a menu entry and is part of the compared text. Moving
  // it to another letter is therefore a change that this test reports.
  const TCase cases[] = {
      {"StartSearchAction", "&Start", ""},
      {"StopSearchAction", "Sto&p", "Ctrl+Return"},
      {"RefreshResultsAction", "Refre&sh", "F5"},
      {"RefreshIndexAction", "R&escan", "Ctrl+F5"},
      {"ResetSearchAction", "&Clear", ""},
      {"IncludeFilesAction", "Include &files", ""},
      {"ExcludeFilterAction", "E&xclude filter", ""},
      {"ContentSearchAction", "&Content Search", ""},
      {"SelectSearchDirectoryAction", "Add &directory", ""},
      {"OpenAction", "&Open", ""},
      {"OpenInExplorerAction", "Open file loc&ation", "Ctrl+O"},
      {"OpenPropertiesAction", "Propert&ies", "Alt+Return"},
      {"DeleteAction", "&Delete", "Ctrl+D"},
      {"RenameAction", "Rena&me", "F2"},
      {"CopyPathToClipboardAction", "Copy &path", "Ctrl+Shift+P"},
      {"CopyNameToClipboardAction", "Copy &name", ""},
      {"CopyFolderPathToClipboardAction", "Copy &folder path", "Ctrl+F"},
      {"CopySearchResultsToClipBoard", "Copy &list", "Ctrl+Shift+C"},
      {"MoveCheckedAction", "File operation&s", ""},
      {"SelectAdditionalColumnsAction", "&More Columns...", ""},
      {"ExportAction", "&Export", "Ctrl+S"},
      {"PrintSearchResults", "&Print list", "Ctrl+P"},
      {"NewInstanceAction", "&New Instance", "Ctrl+N"},
      {"UnitBytesAction", "&Bytes", "Ctrl+B"},
      {"UnitKBAction", "&KB", "Ctrl+K"},
      {"UnitMBAction", "&MB", "Ctrl+M"},
      {"UnitGBAction", "&GB", "Ctrl+G"},
      {"UnitTBAction", "&TB", "Ctrl+T"},
      {"UnitMixedAction", "M&ixed", "Ctrl+I"},
      {"FontSizeExtraLargeAction", "&Extra large", ""},
      {"TrayIconShowHideAction", "Show or Hide Norvane", ""},
      {"StdActionExit", "E&xit", ""},
      {"StartAsAdminAction", "Start as &administrator", ""},
      {"AutoStartAction", "&Launch at login", ""},
      {"ShowSearchContextMenuEntry", "&Search with Norvane", ""},
      {"AzureRegistrationAction", "&Connect with Sharepoint Online", ""},
      {"ShowHelpAction", "Show &help", "F1"},
  };
  for (const TCase& c : cases) {
    TVellCustomAction& action = Action(c.Name);
    EXPECT_EQ(action.text().toStdString(), c.Caption) << c.Name;
    // The portable form spells keys the same way on each platform and in each language, so
    // "Ctrl+Shift+P" compares equal wherever the test runs.
    EXPECT_EQ(action.shortcut().toString(QKeySequence::PortableText).toStdString(), c.Shortcut)
        << c.Name;
  }
  // This caption is put together at run time from a fixed part and the host's HotkeyText, which is
  // why it is not in the table. The trailing space belongs to it.
  EXPECT_EQ(Action("HotkeyAction").text().toStdString(), "Select &hotkey Ctrl+Alt+N ");
}

TEST_F(MainFormActionsTest, EveryCommandOfTheRibbonTableIsThere) {
  // The action names of the ribbon's command table that this list owns;
  // the galleries and size editors belong to the ribbon and the search box.
  const char* names[] = {"AboutAction",
                         "AlwaysStartAsAdminAction",
                         "AutoCheckDrives",
                         "AutoSortAction",
                         "AutoStartAction",
                         "AutoThemeAction",
                         "BulkRenameAction",
                         "CheckForUpdateAction",
                         "ContentSearchAction",
                         "CopyNameToClipboardAction",
                         "CopyPathToClipboardAction",
                         "CopySearchResultsAction",
                         "CopySearchResultsToClipBoard",
                         "CustomizeExcludeFilterAction",
                         "CutSearchResultsAction",
                         "DarkThemeAction",
                         "DateAccessedCheckBoxAction",
                         "DateAccessedIntervalAction",
                         "DateCreatedCheckBoxAction",
                         "DateCreatedIntervalAction",
                         "DateModifiedCheckBoxAction",
                         "DateModifiedIntervalAction",
                         "DeleteAction",
                         "DisableSplashScreenAction",
                         "EnableAutoComplete",
                         "EnableHistory",
                         "ExcludeFilterAction",
                         "ExportAction",
                         "ExportAsCsvAction",
                         "ExportAsExcelAction",
                         "ExportAsHtmlAction",
                         "ExportAsPdfAction",
                         "ExportAsTextAction",
                         "FilePrintSetup",
                         "FontSizeExtraLargeAction",
                         "FontSizeLargeAction",
                         "FontSizeMediumAction",
                         "FontSizeSmallAction",
                         "HotkeyAction",
                         "IncludeFilesAction",
                         "IncludeFoldersAction",
                         "IncludeSubFoldersAction",
                         "InvertSelectionAction",
                         "LightThemeAction",
                         "MatchNormalizedTextAction",
                         "MaxSizeCheckBoxAction",
                         "MinimizeOnOpenFile",
                         "MinSizeCheckBoxAction",
                         "MoveCheckedAction",
                         "NewInstanceAction",
                         "OpenAction",
                         "OpenContentFilterAction",
                         "OpenFileGroupsAction",
                         "OpenInExplorerAction",
                         "OpenPropertiesAction",
                         "OptionsAction",
                         "PortableAction",
                         "PrintSearchResults",
                         "ProcessFileChangesAction",
                         "RefreshIndexAction",
                         "RefreshResultsAction",
                         "RenameAction",
                         "ResetSearchAction",
                         "RibbonHelpAction",
                         "RunAsTrayIconAction",
                         "SelectAllSearchResultsAction",
                         "SelectNoneAction",
                         "SelectSearchDirectoryAction",
                         "ShowCheckboxAction",
                         "ShowDateAction",
                         "ShowDateWithTimeLongAction",
                         "ShowDateWithTimeShortAction",
                         "ShowHelpAction",
                         "ShowKnowledgeBaseAction",
                         "ShowSearchContextMenuEntry",
                         "ShowStartButtonAction",
                         "ShowStartContextMenuEntry",
                         "SkipUACAction",
                         "SortAscendingAction",
                         "SortDescendingAction",
                         "StartAsAdminAction",
                         "StartSearchAction",
                         "StdActionExit",
                         "StopSearchAction",
                         "TrayIconShowHideAction",
                         "UnitBytesAction",
                         "UnitGBAction",
                         "UnitKBAction",
                         "UnitMBAction",
                         "UnitMixedAction",
                         "UnitTBAction",
                         "UseExcludeFilterAction",
                         "WhatsNewAction",
                         "WriteOptionsAction",
                         "AzureRegistrationAction",
                         "SelectAdditionalColumnsAction"};
  // The loop uses Find directly and not Action, so a missing name is reported once and the check
  // goes on with the next.
  for (const char* name : names)
    EXPECT_NE(fActions->Find(name), nullptr) << name;
  // There is no feedback platform: no command that nothing could offer.
  EXPECT_EQ(fActions->Find("GiveFeedbackAction"), nullptr);
  std::set<std::string> unique;
  for (TVellCustomAction* action : fActions->Actions()) {
    // Find looks a command up by its object name, so a second action with the same name could not
    // be told from the first. The insert reports false for such a duplicate.
    EXPECT_TRUE(unique.insert(action->objectName().toStdString()).second)
        << action->objectName().toStdString();
    // An image name the program's collection does not know is a typo.
    if (action->property("ImageIndex").isValid()) {
      EXPECT_GE(action->property("ImageIndex").toInt(), 0) << action->objectName().toStdString();
    }
  }
}

TEST_F(MainFormActionsTest, NoTwoCommandsShareAShortcut) {
  std::map<std::string, std::string> owners;
  // Goes through every shortcut of an action and not just the main one, since a secondary key can
  // clash as well.
  for (TVellCustomAction* action : fActions->Actions())
    for (const QKeySequence& key : action->shortcuts()) {
      const std::string text = key.toString(QKeySequence::PortableText).toStdString();
      // For a key that is already taken emplace adds nothing and returns the present entry. The
      // failure message can therefore name both commands, the first owner from the map and the
      // second from the action at hand.
      auto [at, added] = owners.emplace(text, action->objectName().toStdString());
      EXPECT_TRUE(added) << text << " belongs to " << at->second << " and "
                         << action->objectName().toStdString();
    }
  // These two checks show that the map was really filled. If the actions had no shortcuts at all,
  // the loop above would pass without comparing anything.
  EXPECT_EQ(owners["Ctrl+G"], "UnitGBAction");
  EXPECT_EQ(owners["F1"], "ShowHelpAction");
}

// --- what running a command changes ------------------------------------------------------------

TEST_F(MainFormActionsTest, OptionCommandsInvertTheirOptionAndShowIt) {
  struct TCase {
    const char* Name;
    // Reads the option from the settings and not from the action. The test compares both, so a
    // check mark that changes without its option is noticed, and so is the reverse.
    std::function<bool(TGlobalOptions&)> Get;
    TCalls After; // calls besides the option's change
  };
  // Each row pairs a command with its option and with the calls that must follow the change.
  // Options that change what a search finds start one with delay 1, while plain display options
  // call nobody.
  const TCase cases[] = {
      {"ShowCheckboxAction", [](TGlobalOptions& o) { return o.GetShowCheckBoxes(); }, {}},
      {"ShowStartButtonAction",
       [](TGlobalOptions& o) { return o.GetShowStartButton(); },
       {"Host.SetRibbonApplicationModes"}},
      {"EnableHistory",
       [](TGlobalOptions& o) { return o.GetHistoryEnabled(); },
       {"SearchBox.ApplyHistoryOption"}},
      {"MinimizeOnOpenFile", [](TGlobalOptions& o) { return o.GetMinimizeOnOpen(); }, {}},
      {"AutoCheckDrives", [](TGlobalOptions& o) { return o.GetAutoCheckDrives(); }, {}},
      {"DisableSplashScreenAction",
       [](TGlobalOptions& o) { return o.GetDisableSplashScreen(); },
       {}},
      {"AlwaysStartAsAdminAction",
       [](TGlobalOptions& o) { return o.GetAlwaysStartAsAdministrator(); },
       {}},
      {"AutoSortAction", [](TGlobalOptions& o) { return o.GetAutoSort(); }, {}},
      {"IncludeSubFoldersAction",
       [](TGlobalOptions& o) { return o.GetIncludeSubFolders(); },
       {"SearchBox.StartSearchDelayed(1)"}},
      {"MatchNormalizedTextAction",
       [](TGlobalOptions& o) { return o.GetMatchNormalizedText(); },
       {"SearchBox.StartSearchDelayed(1)"}},
      {"ProcessFileChangesAction",
       [](TGlobalOptions& o) { return o.GetDefaultValueAutomaticUpdates(); },
       {"Host.RequestIndexRefresh"}},
      {"UseExcludeFilterAction",
       [](TGlobalOptions& o) { return o.GetFilterOptions()->GetExcludeFilterEnabled(); },
       {"SearchBox.StartSearchDelayed(1)"}},
  };
  for (const TCase& c : cases) {
    // Start from on, so that the exclude filter's dialog does not join in.
    for (int round = 0; round < 2; ++round) {
      // The value is read anew in both rounds, so the test doesn't depend on the defaults. The
      // first round inverts the option and the second brings it back, which covers both directions
      // and leaves the settings as they were.
      const bool before = c.Get(*fOptions);
      const TCalls calls = Run(c.Name);
      EXPECT_EQ(c.Get(*fOptions), !before) << c.Name;
      EXPECT_EQ(Checked(c.Name), !before) << c.Name;
      // Switching the exclude filter on may add the call for its dialog, so its calls are compared
      // just when it was on before. The other commands make the same calls in both directions.
      if (before || std::string(c.Name) != "UseExcludeFilterAction") {
        EXPECT_EQ(calls, c.After) << c.Name;
      }
    }
  }
}

TEST_F(MainFormActionsTest, ContextMenuEntriesFollowTheRegistry) {
  for (const char* name : {"ShowSearchContextMenuEntry", "ShowStartContextMenuEntry"}) {
    // Picks the entry that belongs to the command, because the state is asked for by entry and not
    // by action name.
    const TNVContextMenuEntry entry = std::string(name) == "ShowSearchContextMenuEntry"
                                          ? TNVContextMenuEntry::nvcm_search
                                          : TNVContextMenuEntry::nvcm_start;
    // The state is read from where the entry is registered, and the test works from whatever it
    // finds there. The second run further down removes what the first one wrote, or the other way
    // round.
    const bool before = fOptions->HasContextMenuEntry(entry);
    Run(name);
    EXPECT_EQ(fOptions->HasContextMenuEntry(entry), !before) << name;
    EXPECT_EQ(Checked(name), !before) << name;
    Run(name);
    EXPECT_EQ(fOptions->HasContextMenuEntry(entry), before) << name;
  }
}

TEST_F(MainFormActionsTest, CommandsAskThePresenterRegisteredUnderTheirId) {
  // Three rows with one selected enable the commands that need a selection. Without them those
  // commands would be disabled and log nothing.
  FillResultList(3, 1);
  struct TCase {
    const char* Name;
    TCalls Calls;
  };
  // A row lists the complete log of one command in order, so an extra call fails as well as a
  // missing one. The date commands and the file groups pass the action itself as the sender. The
  // three copy commands differ just in the column: 1 for the path, 0 for the name and 16 for the
  // folder path. Choosing more columns must first show the dialog and then refresh the galleries,
  // which depend on its result.
  const TCase cases[] = {
      {"StartSearchAction", {"SearchBox.StartSearchDelayed(-1)"}},
      {"RefreshResultsAction", {"SearchBox.StartSearchDelayed(-1)"}},
      {"StopSearchAction", {}}, // disabled while nothing is searched
      {"ResetSearchAction", {"SearchBox.ResetSearch"}},
      {"CustomizeExcludeFilterAction", {"SearchBox.ShowExcludeFilterDialog"}},
      {"OpenFileGroupsAction", {"SearchBox.ShowFileGroupsDialog(OpenFileGroupsAction)"}},
      {"OpenContentFilterAction", {"SearchBox.ShowContentFilterDialog"}},
      {"DateAccessedIntervalAction",
       {"SearchBox.ShowDateAccessedFilter(DateAccessedIntervalAction)"}},
      {"DateCreatedIntervalAction", {"SearchBox.ShowDateCreatedFilter(DateCreatedIntervalAction)"}},
      {"DateModifiedIntervalAction",
       {"SearchBox.ShowDateModifiedFilter(DateModifiedIntervalAction)"}},
      {"QueryComposerAction", {"SearchBox.ShowQueryComposer(QueryComposerBtn)"}},
      {"MoveCheckedAction", {"SearchBox.OpenMoveDialog"}},
      {"SelectSearchDirectoryAction", {"DriveList.BrowseAndAddPath"}},
      {"OpenAction", {"ResultList.Invoke(saOpen)"}},
      {"OpenInExplorerAction", {"ResultList.Invoke(saExplore)"}},
      {"OpenPropertiesAction", {"ResultList.Invoke(saProperties)"}},
      {"CopySearchResultsAction", {"ResultList.Invoke(saCopy)"}},
      {"CutSearchResultsAction", {"ResultList.Invoke(saCut)"}},
      {"DeleteAction", {"ResultList.Invoke(saDelete)"}},
      {"CopyPathToClipboardAction", {"ResultList.CopyToClipboard(1,selected)"}},
      {"CopyNameToClipboardAction", {"ResultList.CopyToClipboard(0,selected)"}},
      {"CopyFolderPathToClipboardAction", {"ResultList.CopyToClipboard(16,selected)"}},
      {"SelectAllSearchResultsAction", {"ResultList.SelectAll"}},
      {"SelectNoneAction", {"ResultList.SelectNone"}},
      {"InvertSelectionAction", {"ResultList.InvertSelection"}},
      {"SelectAdditionalColumnsAction",
       {"ResultList.ShowAdditionalColumnsDialog", "SearchBox.RefreshColumnGalleries"}},
      {"StdActionExit", {"Host.CloseMainWindow"}},
      {"TrayIconShowHideAction", {"Host.ToggleMainWindow"}},
      {"RefreshIndexAction", {"Host.RequestIndexRefresh"}},
      {"HotkeyAction", {"Host.ShowHotkeyDialog"}},
      {"UnitGBAction", {"Host.SetSizeUnit(suGiga)"}},
      {"UnitMixedAction", {"Host.SetSizeUnit(suAuto)"}},
      {"RunAsTrayIconAction", {"Host.SetRunAsTrayIcon(true)"}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Run(c.Name), c.Calls) << c.Name;
  // An exception inside a command goes to the sink and does not fail the test by itself, so it has
  // to be ruled out here.
  EXPECT_TRUE(fSink->fExceptions.empty());
}

TEST_F(MainFormActionsTest, CopyAndCutTakeTheSearchFieldsTextWhileItHasTheFocus) {
  // A row is selected too, so the list could take the command. The focus alone decides that the
  // search field gets it, and no call reaches the result list.
  FillResultList(3, 1);
  fHost->fSearchFieldFocused = true;
  EXPECT_EQ(Run("CopySearchResultsAction"), TCalls{"Host.CopySearchField"});
  EXPECT_EQ(Run("CutSearchResultsAction"), TCalls{"Host.CutSearchField"});
}

TEST_F(MainFormActionsTest, FilesAndFoldersAreNeverBothLeftOut) {
  TNRVFilterOptions& filter = *fOptions->GetFilterOptions();
  // The file-group gallery of the ribbon, a child of the window.
  auto* groups = new QAction(fHost->CommandWindow());
  // The object name is what ties this action to the commands: the test hands it to nobody and just
  // makes it a child of the command window. The window owns it and deletes it.
  groups->setObjectName("FileGroupsCollectionAction");
  groups->setCheckable(true);
  groups->setChecked(true);
  filter.SetIncludeFiles(true);
  filter.SetIncludeFolders(false);
  // The options were changed directly and not through a command, so the check marks have to be
  // brought up to date first.
  fActions->UpdateAll();
  ASSERT_TRUE(Checked("IncludeFilesAction"));
  ASSERT_FALSE(Checked("IncludeFoldersAction"));

  // Files are switched off while folders are off already, so the command switches folders on. Two
  // options change but the log shows one search, so the exchange must be finished before the
  // search starts.
  EXPECT_EQ(Run("IncludeFilesAction"), TCalls{"SearchBox.StartSearchDelayed(1)"});
  EXPECT_FALSE(filter.GetIncludeFiles());
  EXPECT_TRUE(filter.GetIncludeFolders());
  EXPECT_FALSE(Checked("IncludeFilesAction"));
  // The gallery of file groups makes sense only for files, so its check mark goes off together
  // with theirs.
  EXPECT_FALSE(groups->isChecked());
  EXPECT_TRUE(Checked("IncludeFoldersAction"));

  // The same rule from the other side: folders go off and files come back on. The command needs no
  // UpdateAll after it, since Run already leaves both check marks right.
  Run("IncludeFoldersAction");
  EXPECT_FALSE(filter.GetIncludeFolders());
  EXPECT_TRUE(filter.GetIncludeFiles());
  EXPECT_TRUE(Checked("IncludeFilesAction"));
  EXPECT_FALSE(Checked("IncludeFoldersAction"));
}

TEST_F(MainFormActionsTest, ExcludeFilterWithoutActivePatternOpensItsDialogBeforeTheSearch) {
  TNRVFilterOptions& filter = *fOptions->GetFilterOptions();
  filter.SetExcludeFilterEnabled(false);
  filter.GetExcludePatterns()->Clear();
  // The filter goes on with no pattern to apply, so the dialog must come first; the search after
  // it can then use what was entered there. The order in the list is part of the check.
  EXPECT_EQ(Run("ExcludeFilterAction"),
            (TCalls{"SearchBox.ShowExcludeFilterDialog", "SearchBox.StartSearchDelayed(1)"}));
  EXPECT_TRUE(filter.GetExcludeFilterEnabled());
  EXPECT_TRUE(Checked("ExcludeFilterAction"));
  // Both commands show the same option, so running one has to update the other's check mark as
  // well.
  EXPECT_TRUE(Checked("UseExcludeFilterAction"));
  // The image follows the state: index 101 while the filter is on and 54 after the next run has
  // switched it off.
  EXPECT_EQ(Action("ExcludeFilterAction").property("ImageIndex").toInt(), 101);

  // Switching off asks for no pattern. The list of patterns is still empty here, and yet the
  // dialog stays closed.
  EXPECT_EQ(Run("ExcludeFilterAction"), TCalls{"SearchBox.StartSearchDelayed(1)"});
  EXPECT_EQ(Action("ExcludeFilterAction").property("ImageIndex").toInt(), 54);

  filter.GetExcludePatterns()->AddStrings("*.tmp", TPatternType::ptyExclude);
  // The filter goes on again, this time with an active pattern, so the search starts at once
  // without the dialog.
  EXPECT_EQ(Run("ExcludeFilterAction"), TCalls{"SearchBox.StartSearchDelayed(1)"});
}

TEST_F(MainFormActionsTest, SortingUsesTheChosenDirection) {
  // An unsorted list: the first visible column becomes the sort column.
  fOptions->SetSortDirection(TSortDirection::sdDescending);
  // The fake has no sort column yet, so the command asks for the first visible one, gets 16 and
  // sorts by it. The option was set to descending beforehand, which proves that the command's own
  // direction is used and not the stored one.
  EXPECT_EQ(Run("SortAscendingAction"), TCalls{"ResultList.SortBy(16,sdAscending)"});
  // Column and direction are stored in the settings as well as passed to the list, so both places
  // have to agree after the command.
  EXPECT_EQ(fOptions->GetSortBy().PropertyId, 16u);
  EXPECT_EQ(fOptions->GetSortDirection(), TSortDirection::sdAscending);
  EXPECT_TRUE(Checked("SortAscendingAction"));
  EXPECT_FALSE(Checked("SortDescendingAction"));

  // Already ascending: nothing to sort.
  EXPECT_EQ(Run("SortAscendingAction"), TCalls{});

  // Descending sorts descending, also on a column that sorts ascending first.
  EXPECT_EQ(Run("SortDescendingAction"), TCalls{"ResultList.SortBy(16,sdDescending)"});
  // The stored direction changes along with the list, and the check marks of the two commands
  // change places.
  EXPECT_EQ(fOptions->GetSortDirection(), TSortDirection::sdDescending);
  EXPECT_TRUE(Checked("SortDescendingAction"));
  EXPECT_FALSE(Checked("SortAscendingAction"));
}

TEST_F(MainFormActionsTest, FontSizeSetsTheListsFontAndRowHeight) {
  // One command changes three things together: the font of the view, the height of its rows and
  // the stored option. Extra large stands for 14 points with rows of 32, and small for rows of 20.
  // Changing the font without the height would cut the text or leave gaps.
  Run("FontSizeExtraLargeAction");
  EXPECT_EQ(fHost->ResultListView().font().pointSize(), 14);
  EXPECT_EQ(fHost->ResultListView().DefaultNodeHeight(), 32);
  EXPECT_EQ(fOptions->GetFontSize(), 14);
  EXPECT_TRUE(Checked("FontSizeExtraLargeAction"));
  EXPECT_FALSE(Checked("FontSizeSmallAction"));
  Run("FontSizeSmallAction");
  EXPECT_EQ(fHost->ResultListView().DefaultNodeHeight(), 20);
  EXPECT_TRUE(Checked("FontSizeSmallAction"));
  EXPECT_FALSE(Checked("FontSizeExtraLargeAction"));
}

TEST_F(MainFormActionsTest, RadioGroupsFollowTheirOption) {
  // The commands of a group share one option, and each is checked when the option has its value.
  // Choosing one therefore clears the others without any of them being told.
  Run("ShowDateWithTimeLongAction");
  EXPECT_EQ(fOptions->GetDateTimeFormat(), TDateFormat::dfDateTimeLong);
  EXPECT_TRUE(Checked("ShowDateWithTimeLongAction"));
  EXPECT_FALSE(Checked("ShowDateAction"));
  // The caption of this command is made at run time, so the test asks just that there is one and
  // leaves the text open.
  EXPECT_FALSE(Action("ShowDateAction").text().isEmpty());

  Run("DarkThemeAction");
  EXPECT_EQ(fOptions->GetUIStyle(), TUIStyle::Dark);
  EXPECT_TRUE(Checked("DarkThemeAction"));
  Run("AutoThemeAction");
  EXPECT_EQ(fOptions->GetUIStyle(), TUIStyle::Auto);
  EXPECT_FALSE(Checked("DarkThemeAction"));
  EXPECT_TRUE(Checked("AutoThemeAction"));

  fOptions->SetSizeUnit(TSizeUnit::suKilo);
  // A command brings the check marks up to date itself, as the steps above show. A change made
  // directly on the settings shows after the next update.
  fActions->UpdateAll();
  EXPECT_TRUE(Checked("UnitKBAction"));
  EXPECT_FALSE(Checked("UnitGBAction"));
}

// --- update handlers ------------------------------------------------------------------------

TEST_F(MainFormActionsTest, UpdateHandlersFollowTheState) {
  // SetUp calls no UpdateAll, so these two states are already right after the actions are built.
  EXPECT_TRUE(Enabled("StartSearchAction"));
  EXPECT_FALSE(Enabled("StopSearchAction"));
  fSearching = true;
  // The new value of fSearching is not noticed until the handlers run. Start and stop exclude each
  // other, so both must change.
  fActions->UpdateAll();
  EXPECT_FALSE(Enabled("StartSearchAction"));
  EXPECT_TRUE(Enabled("StopSearchAction"));

  // Selection commands need a selected row; exports need a row.
  EXPECT_FALSE(Enabled("OpenAction"));
  EXPECT_FALSE(Enabled("CopyPathToClipboardAction"));
  EXPECT_FALSE(Enabled("MoveCheckedAction"));
  EXPECT_FALSE(Enabled("ExportAction"));
  // Two rows without a selection separate the two rules: exporting works on the whole list and is
  // enabled, while opening needs a selected row and stays disabled.
  FillResultList(2, 0);
  EXPECT_FALSE(Enabled("OpenAction"));
  EXPECT_TRUE(Enabled("ExportAction"));
  // A checked item is enough for the file operations even though no row is selected.
  fResultList->fChecked = 1;
  fActions->UpdateAll();
  EXPECT_TRUE(Enabled("MoveCheckedAction"));
  FillResultList(2, 1);
  EXPECT_TRUE(Enabled("OpenAction"));
  EXPECT_TRUE(Enabled("DeleteAction"));

  // Suggestions need the history.
  fOptions->SetHistoryEnabled(false);
  fActions->UpdateAll();
  // Switching the history off takes the suggestions with it, but it disables the command and does
  // not hide it.
  EXPECT_FALSE(Enabled("EnableAutoComplete"));
  fOptions->SetHistoryEnabled(true);
  fActions->UpdateAll();
  EXPECT_TRUE(Enabled("EnableAutoComplete"));

  // The date filters' check boxes show whether the filter is on.
  fOptions->GetFilterOptions()->SetDateCreatedFilterActive(true);
  // Each date filter has its own switch. The check on the access date shows that turning on the
  // creation date leaves its neighbour alone.
  fActions->UpdateAll();
  EXPECT_TRUE(Checked("DateCreatedCheckBoxAction"));
  EXPECT_FALSE(Checked("DateAccessedCheckBoxAction"));
  fOptions->SetShowContentField(true);
  fActions->UpdateAll();
  EXPECT_TRUE(Checked("ContentSearchAction"));
}

TEST_F(MainFormActionsTest, ContentSearchShowsTheFieldAndSearchesOnlyWithContentText) {
  fOptions->SetShowContentField(false);
  fActions->UpdateAll();
  fHost->fSearchText = "report";
  fHost->fContentText.clear();
  // The field is shown and gets the focus, but no search follows, although the search field holds
  // text: without content text the result would be the same as before. The command inverts the
  // option, which is off at the start.
  EXPECT_EQ(Run("ContentSearchAction"),
            (TCalls{"Host.ShowContentField", "Host.FocusContentField"}));
  EXPECT_TRUE(fOptions->GetShowContentField());

  fHost->fContentText = "invoice";
  // The second run hides the field. The host call is the same ShowContentField as before and
  // carries no argument, so the window has to read the option to know the direction. The focus
  // goes back to the search field, and as content text is present, the result changes and a search
  // follows.
  EXPECT_EQ(Run("ContentSearchAction"), (TCalls{"Host.ShowContentField", "Host.FocusSearchField",
                                                "SearchBox.StartSearchDelayed(1)"}));
  EXPECT_FALSE(fOptions->GetShowContentField());
  EXPECT_FALSE(Checked("ContentSearchAction"));
}

TEST_F(MainFormActionsTest, PreviewPaneGetsTheFocusedResultOrNothing) {
  auto item = THierarchicalObject::Create(nullptr);
  item->SetFullPath("/data/a.txt");
  // This test calls the handler directly and not through Run, so it has to empty the log itself
  // before each call.
  fCalls.clear();
  fActions->AfterShowFilePreviewToggle(true);
  // With no focused row both presenters get null, which clears what they showed last.
  EXPECT_EQ(fCalls, (TCalls{"Preview.Update(none)", "SearchBox.Update(none)"}));
  fResultList->fFocused = item;
  fCalls.clear();
  fActions->AfterShowFilePreviewToggle(true);
  EXPECT_EQ(fCalls, (TCalls{"Preview.Update(/data/a.txt)", "SearchBox.Update(/data/a.txt)"}));
  fCalls.clear();
  fActions->AfterShowFilePreviewToggle(false);
  // An item still has the focus here, and yet both get null: switching the pane off empties it
  // whatever the list holds.
  EXPECT_EQ(fCalls, (TCalls{"Preview.Update(none)", "SearchBox.Update(none)"}));
}

// --- failures -------------------------------------------------------------------------------

TEST_F(MainFormActionsTest, SearchBoxCommandsRaiseWithoutTheirPresenter) {
  // Takes the search box away and puts a presenter without any list interface under the id of the
  // results. The two lookups fail in different ways, and the test tells them apart.
  fManager->UnregisterPresenter(SearchBoxPresenterID);
  fManager->UnregisterPresenter(TKnownPresenters::Results);
  fManager->RegisterPresenter(TKnownPresenters::Results, fPreview, true); // offers nothing
  FillResultList(2, 1);
  // The exception doesn't leave trigger(). The command hands it to the sink, so the window keeps
  // running and the list of calls is simply empty.
  EXPECT_EQ(Run("ResetSearchAction"), TCalls{});
  // The count is asserted because the next line takes the first element.
  ASSERT_EQ(fSink->fExceptions.size(), 1u);
  EXPECT_THROW(std::rethrow_exception(fSink->fExceptions[0]), EInvalidArgumentValue);

  // The result-list commands leave a presenter alone that lacks their
  // interface.
  EXPECT_EQ(Run("CopyPathToClipboardAction"), TCalls{});
  EXPECT_EQ(Run("SelectAllSearchResultsAction"), TCalls{});
  EXPECT_EQ(Run("SortAscendingAction"), TCalls{});
  // Still one exception, the one from the search box. The list commands did nothing and raised
  // nothing.
  EXPECT_EQ(fSink->fExceptions.size(), 1u);
}

TEST_F(MainFormActionsTest, AFailingUpdateIsLoggedNotShown) {
  // Updates run every few hundred milliseconds: a dialog would come back.
  TMainFormAction action;
  action.setObjectName("BrokenAction");
  // Stands for an update handler that fails while it reads the state of the system.
  action.OnUpdate = [](TMainFormAction&) { throw EInvalidOperation("no registry"); };
  action.Update();
  // The exception is caught inside Update and goes to the debug log with the name of the action
  // and its message. It must not reach HandleException, which is where a dialog would come from.
  EXPECT_TRUE(fSink->fExceptions.empty());
  ASSERT_FALSE(fSink->fDebugLog.empty());
  EXPECT_NE(fSink->fDebugLog.back().find("BrokenAction"), std::string::npos);
  EXPECT_NE(fSink->fDebugLog.back().find("no registry"), std::string::npos);
}

// The last command that once only said it was not available yet: "Skip
// User Account Control Warning" asks for the rule in the background, the
// opposite of what the rule's state is, and tells why a change failed.
TEST_F(MainFormActionsTest, SkipUacAsksForTheRuleInTheBackgroundAndTellsAFailure) {
  // The answer of the background task comes back through the queue of the GUI thread, which moves
  // only when the test pumps it.
  test::TDrivenGuiThread gui;
  TMainFormCommandServices services;
  std::vector<bool> asked;
  std::string refusal;
  // The callback stands in for changing the rule. It gets the wanted state and returns false with
  // a reason in pError when the change failed. The refusal is read at the time of the call, so one
  // callback serves both halves of the test.
  services.SetSkipElevationPrompt = [&](bool pSkip, std::string& pError) {
    asked.push_back(pSkip);
    pError = refusal;
    return refusal.empty();
  };
  // Replaces the fixture's actions by ones with this service. The other services stay empty,
  // because the command under test doesn't use them.
  fActions = std::make_unique<TMainFormActions>(*fHost, fManager, fOptions, services);
  ASSERT_FALSE(fOptions->SkipUAC()) << "no rule in the system's folder for this test";
  const std::string stored = StoredOptions();
  Run("SkipUACAction");
  ASSERT_TRUE(test::WaitUntil([&] {
    // Pumping inside the condition lets the result arrive while the test waits. The wait also asks
    // for the command to be enabled again, since it is not available while a change is running.
    gui.Pump();
    return asked.size() == 1 && Enabled("SkipUACAction");
  }));
  // No rule exists at the start, so the command asks to skip the prompt. Had it asked for the
  // present state, the value would be false.
  EXPECT_EQ(asked, std::vector<bool>{true});
  EXPECT_FALSE(Checked("SkipUACAction")) << "the check follows the rule, not the click";
  // The rule is kept by the system and not in the settings, so the stored options stay as they
  // were.
  EXPECT_EQ(StoredOptions(), stored);

  refusal = "The rule was not changed: the password prompt was dismissed";
  // The count is taken before the command runs, so the wait below ends at a new entry and not at
  // an old one.
  const size_t before = fEventLog->Entries().size();
  Run("SkipUACAction");
  ASSERT_TRUE(test::WaitUntil([&] {
    gui.Pump();
    return fEventLog->Entries().size() > before;
  }));
  // The reason returned by the callback has to reach the user as it is, so it is looked for inside
  // the message.
  EXPECT_NE(fEventLog->Entries().back().find(refusal), std::string::npos)
      << fEventLog->Entries().back();
  for (const std::string& entry : fEventLog->Entries())
    EXPECT_EQ(entry.find("not available"), std::string::npos) << entry;
  EXPECT_TRUE(fSink->fExceptions.empty());
}

TEST_F(MainFormActionsTest, TheOptionsCommandOpensTheDialogAndTheWindowFollowsAtOnce) {
  // Without user interface the dialog takes its default, Cancel.
  const std::string stored = StoredOptions();
  // The dialog is opened and cancelled by itself. Neither the window nor a presenter is called,
  // and the stored options stay the same.
  EXPECT_EQ(Run("OptionsAction"), TCalls{});
  EXPECT_EQ(StoredOptions(), stored);

  // The dialog must really open now, so the no-GUI mode is switched off for the time of the
  // command and back on right after it.
  TProcessState::SetNoGui(false);
  // The dialog can be had before it is shown. That allows the timers to be tied to it now, since
  // nothing after Run is reached until the dialog has closed.
  TOptionsForm& dialog = fActions->OptionsForm();
  bool shown = false;
  // Runs inside the dialog's modal loop once it is shown.
  std::function<void(int)> step = [&](int pTries) {
    // Each try is one round of the event loop. While the dialog is not visible the step posts
    // itself again with one try less, so it runs as soon as the modal loop has shown the window.
    QTimer::singleShot(0, &dialog, [&, pTries] {
      if (!dialog.isVisible() && pTries > 0)
        return step(pTries - 1);
      // When the tries run out the steps still run and the result is kept here, so the test fails
      // at the check of shown below.
      shown = dialog.isVisible();
      EXPECT_EQ(dialog.CurrentPage(), TOptionsPage::opGeneral);
      dialog.CheckBox("ShowStartButton")->toggle();
      dialog.SizeUnitCombo()->setCurrentIndex(1); // KB
      dialog.FontSizeCombo()->setCurrentIndex(3); // 14 points
      // The click ends the modal loop. Without it Run would not return.
      dialog.OKButton()->click();
    });
  };
  // The first step has to be posted before Run, which blocks until the dialog closes.
  step(100000);
  // The value is taken before the dialog inverts it, so the test doesn't depend on the default.
  const bool startButton = fOptions->GetShowStartButton();
  const TCalls calls = Run("OptionsAction");
  TProcessState::SetNoGui(true);
  EXPECT_TRUE(shown);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(fOptions->GetShowStartButton(), !startButton);
  // Entry 1 of the unit list is kilobytes and entry 3 of the font list is 14 points. A new entry
  // put before them would shift both positions.
  EXPECT_EQ(fOptions->GetSizeUnit(), TSizeUnit::suKilo);
  EXPECT_EQ(fOptions->GetFontSize(), 14);
  // The window took each change at once, as the ribbon's commands do.
  for (const char* call : {"Host.SetRibbonApplicationModes", "Host.SetSizeUnit(suKilo)"})
    EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
  // The choice in the dialog has the same effect as the font command: the view's font changes
  // together with the option and the check mark.
  EXPECT_EQ(fHost->ResultListView().font().pointSize(), 14);
  EXPECT_EQ(Checked("ShowStartButtonAction"), !startButton);
  EXPECT_TRUE(Checked("UnitKBAction"));
  EXPECT_TRUE(Checked("FontSizeExtraLargeAction"));
  EXPECT_TRUE(fSink->fExceptions.empty());
}

TEST_F(MainFormActionsTest, BulkRenameOpensTheRenameWindowAndIsHiddenInReadOnlyMode) {
  // One selected row enables the command, which would otherwise not run.
  FillResultList(2, 1);
  Run("BulkRenameAction");
  TRenamerDialog* dialog = TRenamerDialog::Instance();
  ASSERT_NE(dialog, nullptr);
  // The window is still open after Run has returned, so it is not modal, and the test has to close
  // it itself.
  EXPECT_TRUE(dialog->isVisible());
  dialog->close();
  EXPECT_TRUE(Action("BulkRenameAction").isVisible());
  fOptions->SetReadOnlyMode(true);
  fActions->UpdateAll();
  // In read-only mode the command disappears and is not just greyed out, which is why isVisible is
  // checked and not isEnabled.
  EXPECT_FALSE(Action("BulkRenameAction").isVisible());
  fOptions->SetReadOnlyMode(false);
}

TEST_F(MainFormActionsTest, TheListCopyPutsTextCsvAndHtmlInOneChange) {
  // No row is selected: copying the list needs rows and no selection.
  FillResultList(2, 0);
  EXPECT_TRUE(Enabled("CopySearchResultsToClipBoard"));
  Run("CopySearchResultsToClipBoard");
  // One change must carry the three formats together. Each new change replaces the content of the
  // clipboard, so three separate ones would leave just the last format.
  ASSERT_EQ(fClipboard->fChanges.size(), 1u);
  std::vector<std::string> types;
  for (const TClipboardItem& item : fClipboard->fChanges[0])
    types.push_back(item.MimeType);
  // The order is checked as well, from the plainest format to the richest.
  EXPECT_EQ(types, (std::vector<std::string>{"text/plain", "text/csv", "text/html"}));
}

TEST_F(MainFormActionsTest, ExportCommandsOpenTheSaveDialogWithTheirType) {
  test::TDrivenGuiThread gui;
  auto presenter = OneResultList(gui);
  // Stops the test when the row did not arrive, because the export commands would then be disabled
  // and log nothing.
  ASSERT_EQ(fHost->ResultListView().RootNodeCount(), 1u);
  // OneResultList adds the row but doesn't refresh the commands, so they still have to learn that
  // there is something to export.
  fActions->UpdateAll();
  // The types the save dialog must offer. Their bits are part of each expected entry, so the
  // choice offered has to be the same whichever command opened the dialog.
  const TFileFilters types{TFileFilter::ffAllFiles, TFileFilter::ffText, TFileFilter::ffHtml,
                           TFileFilter::ffCsv, TFileFilter::ffExcelSave, TFileFilter::ffPdf};
  const std::string offered = ", " + std::to_string(types.Bits()) + ")";
  // The fixture's dialog returns no target, so no export happens and none of these types is
  // remembered as the last one. The check of the plain export command further down depends on
  // that.
  EXPECT_EQ(Run("ExportAsCsvAction"), TCalls{"ChooseTarget(ffCsv" + offered});
  EXPECT_EQ(Run("ExportAsPdfAction"), TCalls{"ChooseTarget(ffPdf" + offered});
  EXPECT_EQ(Run("ExportAsHtmlAction"), TCalls{"ChooseTarget(ffHtml" + offered});
  EXPECT_EQ(Run("ExportAsTextAction"), TCalls{"ChooseTarget(ffText" + offered});
  EXPECT_EQ(Run("ExportAsExcelAction"), TCalls{"ChooseTarget(ffExcelSave" + offered});
  // The type chosen last, which is none yet: the settings' default, the
  // workbook.
  EXPECT_EQ(Run("ExportAction"), TCalls{"ChooseTarget(ffExcelSave" + offered});
  // The presenter is taken out and disposed while the view and the driven GUI thread it works with
  // are still alive.
  fManager->UnregisterPresenter(TKnownPresenters::Results);
  presenter->Dispose();
}

TEST_F(MainFormActionsTest, ThePdfExportWritesAPdfFile) {
  test::TDrivenGuiThread gui;
  auto presenter = OneResultList(gui);
  // The PDF export takes its parts from the global container. They have to be registered and the
  // container built again before the command runs.
  RegisterPrintExportServices(TVellGlobalContainer::Global());
  TVellGlobalContainer::Global().Build();
  const std::string file = (fRoot / "list.pdf").string();
  std::optional<TExportOutcome> outcome;
  TMainFormCommandServices services;
  services.IsSearching = [] { return false; };
  // Plays the user who picks the file in the save dialog, with the PDF type.
  services.Export.ChooseTarget = [&file](QWidget*, TFileFilters, TFileFilter, const std::string&,
                                         bool) {
    return std::optional<TExportTarget>(TExportTarget{file, TFileFilter::ffPdf, false, false});
  };
  // Does the work on the spot and hands the outcome straight on. The file is complete when
  // trigger() returns, so the test needs no waiting.
  services.Export.Run = [](std::function<TExportOutcome()> pWork,
                           std::function<void(TExportOutcome)> pDone) { pDone(pWork()); };
  services.Export.Report = [&outcome](const TExportOutcome& pOutcome) { outcome = pOutcome; };
  TMainFormActions actions(*fHost, fManager, fOptions, services);
  // These actions were built by the test itself, and they have to see the row before the export is
  // enabled.
  actions.UpdateAll();
  ASSERT_TRUE(actions.Find("ExportAsPdfAction")->isEnabled());
  actions.Find("ExportAsPdfAction")->trigger();
  // Without a report the outcome is empty, and the next line must not read it.
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->Kind, TExportOutcome::TKind::Succeeded) << outcome->Message;
  std::ifstream in(file, std::ios::binary);
  // A PDF file starts with "%PDF-" and a version. The first five bytes show that the writer for
  // this format was used and that it wrote something.
  std::string head(5, '\0');
  in.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
  fManager->UnregisterPresenter(TKnownPresenters::Results);
  presenter->Dispose();
}

TEST_F(MainFormActionsTest, TheExportsProgressAndEndAreToldInTheStatusBar) {
  test::TDrivenGuiThread gui;
  auto presenter = OneResultList(gui);
  ASSERT_EQ(fHost->ResultListView().RootNodeCount(), 1u);

  // The bar is declared before its presenter, which refers to it and is disposed before the bar
  // goes away.
  TVellStatusBar bar;
  auto status = std::make_shared<TStatusbarPresenter>(bar, fManager, nullptr, nullptr, nullptr,
                                                      nullptr, TSearchContainer::Create());
  status->Initialize();
  // The export finds the status bar through the manager under this id. It is not handed to the
  // actions directly.
  fManager->RegisterPresenter(StatusbarPresenterID, status, true);

  // The save dialog gives the file; the run waits until the test lets it.
  std::string file;
  // Keeps the work and the callback for its end instead of running them. That stops the export
  // halfway, so the test can read the bar while it is under way.
  std::vector<std::pair<std::function<TExportOutcome()>, std::function<void(TExportOutcome)>>>
      pending;
  TMainFormCommandServices services;
  services.IsSearching = [] { return false; };
  services.Export.ChooseTarget = [&file](QWidget*, TFileFilters, TFileFilter, const std::string&,
                                         bool) {
    return std::optional<TExportTarget>(TExportTarget{file, TFileFilter::ffCsv, false, false});
  };
  services.Export.Run = [&pending](std::function<TExportOutcome()> pWork,
                                   std::function<void(TExportOutcome)> pDone) {
    pending.emplace_back(std::move(pWork), std::move(pDone));
  };
  services.Export.Report = [](const TExportOutcome&) {};
  TMainFormActions actions(*fHost, fManager, fOptions, services);
  // Plays one export: start it, look at the text during the run, then let it finish. The ASSERT
  // inside leaves just this lambda, so the test itself would go on after a failure.
  auto run = [&] {
    actions.Find("ExportAsCsvAction")->trigger();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(bar.Panel(3).Text(), "Exporting search results. This may take a while if the "
                                   "columns for owner or permissions are active.");
    // The inner call does the work and its outcome goes to the callback, in the order a real
    // runner keeps.
    pending[0].second(pending[0].first());
    // The next run expects exactly one waiting entry, so this one has to go.
    pending.clear();
  };

  // The file variable is captured by reference, so a new value here is what the save dialog
  // returns in the next run.
  file = (fRoot / "list.csv").string();
  run();
  EXPECT_EQ(bar.Panel(3).Text(), "Finished exporting search results to file \"" + file + "\".");
  // The bar keeps it over a refresh of its panels.
  status->Update(nullptr, TUpdateLevel::ualFull);
  EXPECT_EQ(bar.Panel(3).Text(), "Finished exporting search results to file \"" + file + "\".");

  // A failure is told there too, never as a success.
  file = (fRoot / "missing" / "list.csv").string();
  run();
  // The folder "missing" is not there, so the file can't be created. The message has to name the
  // file, and the next check rules out the text of a success.
  EXPECT_NE(bar.Panel(3).Text().find(file), std::string::npos) << bar.Panel(3).Text();
  EXPECT_EQ(bar.Panel(3).Text().find("Finished"), std::string::npos) << bar.Panel(3).Text();

  // Each presenter leaves the manager before it is disposed, so no command can still find a
  // disposed one.
  fManager->UnregisterPresenter(StatusbarPresenterID);
  status->Dispose();
  fManager->UnregisterPresenter(TKnownPresenters::Results);
  presenter->Dispose();
}

// --- starting the program again ---------------------------------------------------------------

TEST_F(MainFormActionsTest, StartAsAdminPassesTheSearchTextAsOneValue) {
  // Texts that would break a parameter put together carelessly: two look like switches of their
  // own, one has a space, one has quotes and one ends with a backslash, which could swallow a
  // closing quote.
  const std::string texts[] = {"/UNINSTALL_ALL", "two words", "say \"hi\" *.txt",
                               "ends with backslash\\", "-NOGUI"};
  for (const std::string& text : texts) {
    fHost->fSearchText = text;
    const TCalls calls = Run("StartAsAdminAction");
    ASSERT_EQ(calls.size(), 1u) << text;
    const std::string prefix = "RestartElevated(";
    ASSERT_EQ(calls[0].rfind(prefix, 0), 0u);
    // Cuts the parameters out of the log entry: 16 characters of the prefix go at the front and
    // the closing bracket at the end.
    const std::string parameters =
        calls[0].substr(prefix.size(), calls[0].size() - prefix.size() - 1);
    // The parameters are split again by the program's own function. Exactly two parts must come
    // out, the switch and the unchanged text, so "/UNINSTALL_ALL" arrives as a value and not as a
    // command.
    EXPECT_EQ(SplitCommandLine(parameters), (std::vector<std::string>{"-SEARCHTEXT", text}))
        << parameters;
  }
  fHost->fSearchText = "  ";
  // A text of blanks counts as none, and the switch is then left out as well.
  EXPECT_EQ(Run("StartAsAdminAction"), TCalls{"RestartElevated()"});

  // A refused elevation is said, not swallowed.
  fRestartSucceeds = false;
  const size_t before = fEventLog->Entries().size();
  Run("StartAsAdminAction");
  // Exactly one message is told for the refusal.
  EXPECT_EQ(fEventLog->Entries().size(), before + 1);
}

TEST_F(MainFormActionsTest, NewInstanceOpensBesideThisWindow) {
  // The new program gets the switch for a further instance, and its position is handed over
  // through the settings and not on the command line.
  EXPECT_EQ(Run("NewInstanceAction"), TCalls{"StartSelf(/MULTI_INSTANCE)"});
  // 1200 x 600 at 192 dpi are 600 x 300 at 96 dpi; 50 pixels further on.
  const TRect rect = fOptions->ReadRect("MainFormWindowPlacement.rcNormalPosition", {});
  // Worked out from the fake host: left 100 and top 200 move by 50 to 150 and 250. The width 1200
  // becomes 600 at 96 dpi and 50 is added to it, so the right edge is at 800. The height 600
  // becomes 300 plus 50, which puts the bottom at 600.
  EXPECT_EQ(rect, (TRect{150, 250, 150 + 650, 250 + 350}));
}

TEST_F(MainFormActionsTest, AutoStartWritesAndRemovesTheDesktopEntry) {
  const fs::path entry = fRoot / "config" / "autostart" / "Norvane.desktop";
  // The private configuration folder starts without the entry, so the first run must create it.
  ASSERT_FALSE(Checked("AutoStartAction"));
  Run("AutoStartAction");
  ASSERT_TRUE(fs::exists(entry));
  std::ifstream file(entry);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("[Desktop Entry]\n"), std::string::npos);
  // The quote before the switch closes the path of the program, which must be quoted because it
  // may contain spaces. The line break shows that nothing follows the switch.
  EXPECT_NE(text.str().find("\" /TRAY\n"), std::string::npos) << text.str();
  // The check mark follows the file, so it goes off again when the second run removes the entry.
  EXPECT_TRUE(Checked("AutoStartAction"));
  Run("AutoStartAction");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(Checked("AutoStartAction"));
}

// A search box without dialogs is a fault of the window's wiring: each
// dialog command reports it through the application's error handling
// (naming itself) and does nothing else.
TEST_F(MainFormActionsTest, DialogCommandsReportItWhileTheSearchBoxHasNoDialogs) {
  // Swaps in a search box that searches but lacks the interface for dialogs, under the same id.
  // This is a different fault from a missing presenter and raises a different exception.
  fManager->UnregisterPresenter(SearchBoxPresenterID);
  auto plain = std::make_shared<TFakeSearchBox>(fCalls);
  fManager->RegisterPresenter(SearchBoxPresenterID, plain, true);
  FillResultList(2, 1);
  for (const char* name :
       {"CustomizeExcludeFilterAction", "OpenFileGroupsAction", "OpenContentFilterAction",
        "DateAccessedIntervalAction", "DateCreatedIntervalAction", "DateModifiedIntervalAction",
        "QueryComposerAction", "MoveCheckedAction"}) {
    // Counting from the present size lets the loop check that each command adds exactly one
    // exception.
    const size_t before = fSink->fExceptions.size();
    EXPECT_EQ(Run(name), TCalls{}) << name;
    ASSERT_EQ(fSink->fExceptions.size(), before + 1) << name;
    try {
      std::rethrow_exception(fSink->fExceptions.back());
    } catch (const EInvalidOperation& error) {
      // The message quotes the caption as the user reads it, without the access key mark, so the
      // "&" is taken out before the comparison. An exception of another type is not caught here
      // and fails the test.
      std::string caption = Action(name).text().toStdString();
      std::erase(caption, '&');
      EXPECT_NE(std::string(error.what()).find("\"" + caption + "\""), std::string::npos)
          << error.what();
    }
  }
  // Empties the record, so the last check of the test speaks just for the two commands that do
  // their main work without the dialogs.
  fSink->fExceptions.clear();
  // Switching the exclude filter on still searches; the dialog waits.
  TNRVFilterOptions& filter = *fOptions->GetFilterOptions();
  // The same start as in the test where the dialog opens. The one difference is the search box, so
  // the dialog's call is missing and the search stays.
  filter.SetExcludeFilterEnabled(false);
  filter.GetExcludePatterns()->Clear();
  EXPECT_EQ(Run("ExcludeFilterAction"), TCalls{"SearchBox.StartSearchDelayed(1)"});
  // The column dialog belongs to the result list and still opens. Refreshing the galleries needs
  // the search box's dialogs and is left out without an error.
  EXPECT_EQ(Run("SelectAdditionalColumnsAction"), TCalls{"ResultList.ShowAdditionalColumnsDialog"});
  EXPECT_TRUE(fSink->fExceptions.empty());
}

TEST_F(MainFormActionsTest, ResultListCommandsReachAListPresenterOfTheProgram) {
  // The program's own list presenter over the window's result list.
  test::TDrivenGuiThread gui;
  std::shared_ptr<TSearchContainer> searches = TSearchContainer::Create();
  TVirtualStringTreeEx& view = fHost->ResultListView();
  // A presenter of the program takes the place of the fake, so the commands are checked by what
  // the view shows and not by a log of calls.
  auto presenter = TVellBaseListPresenter::Create<TVellBaseSearchListPresenter>(
      view, fManager, TKnownPresenters::Results, searches);
  std::shared_ptr<TResultList> list = TSearchResultList::Create(nullptr);
  presenter->SetResultList(list);
  for (const char* path : {"/data/b", "/data/c", "/data/a"})
    list->Add(test::MakeItem(path));
  // The items arrive through the GUI thread's queue. The order b, c, a is unsorted on purpose, so
  // that both sort directions change something.
  for (int i = 0; i < 100 && view.RootNodeCount() < 3; ++i)
    gui.Pump();
  ASSERT_EQ(view.RootNodeCount(), 3u);
  // The fake still holds the id and has to leave first.
  fManager->UnregisterPresenter(TKnownPresenters::Results);
  fManager->RegisterPresenter(TKnownPresenters::Results, presenter, true);
  // Reads the paths from the top row to the bottom one, so the result is the order a user sees and
  // not the order in the list behind it.
  auto rows = [&] {
    std::vector<std::string> paths;
    for (TVirtualNode* node = view.GetFirst(); node; node = view.GetNext(node))
      paths.push_back(presenter->ItemOfNode(node)->GetFullPath());
    return paths;
  };

  Run("SelectAllSearchResultsAction");
  EXPECT_EQ(view.SelectedCount(), 3u);
  Run("SelectNoneAction");
  EXPECT_EQ(view.SelectedCount(), 0u);
  view.SetSelected(view.GetFirst(), true);
  Run("InvertSelectionAction");
  // One of three rows was selected, so inverting leaves the other two.
  EXPECT_EQ(view.SelectedCount(), 2u);

  // Unsorted: the first visible column (the name) in the chosen direction.
  view.Header().SetSortColumn(NoColumn);
  Run("SortAscendingAction");
  EXPECT_EQ(rows(), (std::vector<std::string>{"/data/a", "/data/b", "/data/c"}));
  // The option holds the id of the column and not its position, so it is compared with the id of
  // the column at position 0.
  EXPECT_EQ(fOptions->GetSortBy(), presenter->GetColumnId(0));
  EXPECT_TRUE(Checked("SortAscendingAction"));
  Run("SortDescendingAction");
  EXPECT_EQ(rows(), (std::vector<std::string>{"/data/c", "/data/b", "/data/a"}));
  EXPECT_TRUE(Checked("SortDescendingAction"));
  EXPECT_FALSE(Checked("SortAscendingAction"));

  // The preview gets the focused row's item.
  view.SetFocusedNode(view.GetFirst());
  // The log may hold calls from the steps before, and the check below takes its first entry.
  fCalls.clear();
  fActions->AfterShowFilePreviewToggle(true);
  // The list is sorted descending at this point, so its first row is /data/c. The first entry
  // belongs to the preview; the search box is told after it.
  EXPECT_EQ(fCalls.front(), "Preview.Update(/data/c)");

  // The thumbnail switch turns the list into tiles and back.
  EXPECT_FALSE(fActions->ToggleThumbnailViewUpdate());
  // One call switches to tiles and the next one back. The matching update function reports which
  // of the two is showing.
  fActions->ToggleThumbnailViewExecute();
  EXPECT_TRUE(fActions->ToggleThumbnailViewUpdate());
  ASSERT_NE(presenter->ThumbnailView(), nullptr);
  // The tiles show the same three items as the rows, and the tree is hidden in the meantime, not
  // emptied.
  EXPECT_EQ(presenter->ThumbnailView()->rowCount(), 3);
  EXPECT_TRUE(view.isHidden());
  fActions->ToggleThumbnailViewExecute();
  EXPECT_FALSE(fActions->ToggleThumbnailViewUpdate());
  EXPECT_FALSE(view.isHidden());

  // Take-down runs from the outside in: out of the manager, then the presenter, then the search
  // container it was built with.
  fManager->UnregisterPresenter(TKnownPresenters::Results);
  presenter->Dispose();
  searches->Dispose();
}

TEST(MainFormContentField, SplitterKeepsRoomOnBothSides) {
  struct TCase {
    int NewWidth, ClientWidth;
    bool Accepted;
  };
  // With a minimum of 450, both the field and what remains beside it need that width. In 1000 a
  // field of 450 leaves 550 and is accepted, while 551 leaves 449 and is refused. In 1400 the
  // limits are 450 and 950, both included. In 900 a field of 500 leaves 400, which is too little.
  const TCase cases[] = {{450, 1000, true}, {551, 1000, false}, {449, 1400, false},
                         {450, 1400, true}, {950, 1400, true},  {951, 1400, false},
                         {500, 900, false}};
  for (const TCase& c : cases)
    EXPECT_EQ(TMainFormActions::CanResizeContentField(c.NewWidth, c.ClientWidth, 450), c.Accepted)
        << c.NewWidth << " in " << c.ClientWidth;
  // The width is cut to what leaves the minimum beside the field: 1000 less 450 is 550, so 700
  // becomes 550. A width of 500 fits and stays, and 550 lies on the limit and stays too.
  EXPECT_EQ(TMainFormActions::FitContentFieldWidth(700, 1000, 450), 550);
  EXPECT_EQ(TMainFormActions::FitContentFieldWidth(500, 1000, 450), 500);
  EXPECT_EQ(TMainFormActions::FitContentFieldWidth(550, 1000, 450), 550);
}

} // namespace
} // namespace norvane
