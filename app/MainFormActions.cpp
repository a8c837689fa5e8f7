/*
 * Makes the main window's commands as named actions and carries them out. A specification per
 * command is turned into an action whose handlers reach the presenters through the presenter
 * manager, or the window through its host interface. After a command made here has run, and again
 * at each tick of a timer, the update handlers bring check marks, enabled states and some captions
 * in line with the options and the result list. The options must exist before anything is built,
 * since many handlers keep references into them. Handlers look presenters up at the moment of use,
 * so those may be made later than the commands.
 */
#include "app/MainFormActions.h"

#include "app/DriveListPresenter.h"
#include "app/ElevatedStart.h"
#include "app/OptionsDialog.h"
#include "app/ResultListExport.h"
#include "app/ResultListPresenter.h"
#include "app/ResultListPrint.h"
#include "app/SearchBoxDialogs.h"
#include "app/SearchBoxPresenter.h"
#include "app/StatusbarPresenter.h"
#include "app/ToggleControlAction.h"
#include "app/UpdateCheckCommand.h"
#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingWorkItems.h"
#include "export/MailExport.h"
#include "fileops/BulkRenameDialog.h"
#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFilesCopy.h"
#include "foundation/Product.h"
#include "foundation/ShellColumnId.h"
#include "foundation/SysUtils.h"
#include "foundation/SystemProcess.h"
#include "model/search/Search.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"
#include "presenters/Actions.h"
#include "presenters/ListPresenter.h"
#include "presenters/ListPresenterInterfaces.h"
#include "presenters/ListPresenterSelection.h"
#include "presenters/PresenterManager.h"
#include "searchui/AzureRegistration.h"
#include "services/ApplicationHelper.h"
#include "services/Localization.h"
#include "settings/ContextMenuEntries.h"
#include "settings/Options.h"
#include "settings/PatternLists.h"
#include "shell/ShellTypes.h"
#include "ui/About.h"
#include "ui/Dialogs.h"
#include "ui/Form.h"
#include "ui/ImageList.h"
#include "ui/Resources.h"
#include "ui/Style.h"
#include "ui/Translate.h"
#include "ui/VirtualStringTree.h"
#include "ui/VirtualTree.h"
#include "ui/detail/Translation.h"

#include <QActionGroup>
#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <system_error>

namespace norvane {
namespace {

using detail::ToQ;

/// The program's own columns the copy commands copy.
constexpr uint32_t cNameColumn = 0;
constexpr uint32_t cPathColumn = 1;
constexpr uint32_t cFolderPathColumn = 16;

// Pairs a property number with the program's own format id, because a bare number does not name a
// column: the folder path, for instance, becomes the pair of cMetaDataFormatId and 16.
TShellColumnId OwnColumn(uint32_t pPropertyId) {
  return TShellColumnId{cMetaDataFormatId, pPropertyId};
}

// Removes the access-key marker from a caption so that it can stand in a message. An ampersand
// goes when another character than an ampersand follows it: "&Copy" gives "Copy", and "A && B"
// gives "A & B", as the first of the pair stays and the second, followed by a blank, is dropped.
// An ampersand at the very end stays, since it marks nothing.
std::string WithoutAccessKey(std::string_view pCaption) {
  std::string result;
  for (size_t i = 0; i < pCaption.size(); ++i) {
    if (pCaption[i] == '&' && i + 1 < pCaption.size() && pCaption[i + 1] != '&')
      continue;
    result += pCaption[i];
  }
  return result;
}

/// The file of the autostart entry in the autostart folder.
constexpr std::string_view cAutoStartFileName = "Norvane.desktop";

/// Opens a chapter (an anchor) of the help page that ships beside the
/// program, in the desktop's browser.
void OpenHelpChapter(std::string_view pChapter) {
  // An empty address means there is no page to show for the chapter, and then no browser is
  // started.
  if (const std::string address = HelpTopicAddress(pChapter); !address.empty())
    TDialog::OpenUrl(address);
}

} // namespace

// Builds the command-line piece that carries the search text into another start of the program.
// The result is either empty or one switch followed by one quoted value, so it can be handed on as
// it is.
std::string SearchTextParameters(std::string_view pSearchText) {
  // An empty text and one of blanks and tabs alone both end here, since no other character is
  // found. The new start then gets no search text at all instead of a blank one.
  if (pSearchText.find_first_not_of(" \t") == std::string_view::npos)
    return {};
  // Quoting keeps a text with blanks together as one argument when the line is split again, which
  // the default RestartElevated does with SplitCommandLine.
  return "-" + std::string(cSearchTextSwitch) + " " + QuoteCommandLineArgument(pSearchText);
}

// Fills the services with the real process, printer and search functions. Callers in this file
// test a service before using it, so a caller that builds its own set may leave members empty;
// Clipboard and Export are not set here and keep what the struct gives them.
TMainFormCommandServices TMainFormCommandServices::Default() {
  TMainFormCommandServices services;
  // The parameters arrive as one text and are split into arguments here, which is why
  // SearchTextParameters has to quote its value. The second argument is the callback that tells
  // the user of a failed elevation.
  services.RestartElevated = [](std::string_view pParameters) {
    return norvane::RestartElevated(SplitCommandLine(pParameters),
                                    [] { TDialog::ShowUACElevationError(); });
  };
  // One function serves both directions: true creates the rule, false deletes it under the task
  // name made from "SkipUAC". Both get the address of the caller's error text, and the result says
  // whether the change was made. ToggleSkipElevationPrompt runs this on a worker, so nothing in it
  // may touch the window.
  services.SetSkipElevationPrompt = [](bool pSkip, std::string& pError) {
    return pSkip ? TSkipUACTask::Create(&pError)
                 : TSkipUACTask::Delete(TSkipUACTask::CreateUserTaskName("SkipUAC"), true, &pError);
  };
  services.StartSelf = [](std::string_view pParameters) { norvane::StartSelf(pParameters); };
  services.PrinterAvailable = [] { return TPrinterHelper::IsPrinterAvailable(false); };
  // Fetches the shared container anew at each call instead of keeping it, so the answer follows
  // the container in use at that moment. Without a container nothing is searching.
  services.IsSearching = [] {
    std::shared_ptr<ISearchContainer> container = TSearchContainer::Instance();
    return container && container->GetContainerState() == TSearchState::ssSearching;
  };
  return services;
}

// ---------------------------------------------------------------------------
// TMainFormAction

TMainFormAction::TMainFormAction(QObject* pOwner) : TVellCustomAction(pOwner) {}

// Lets the command's own handler refresh the action. A command without one keeps the state it was
// given, which is how the select commands stay enabled and the size check boxes are left to the
// search box.
void TMainFormAction::UpdateTarget(QObject*) {
  if (!OnUpdate)
    return;
  try {
    OnUpdate(*this);
  } catch (...) {
    // An update runs often and unasked: its failure goes to the debug log,
    // never into a dialog that the next update would show again.
    DebugLog("TMainFormAction.Update " + objectName().toStdString() + ": " +
             DescribeException(std::current_exception()));
  }
}

void TMainFormAction::Execute() {
  // A command may end the window, and this action with it.
  QPointer<TMainFormAction> alive(this);
  TVellCustomAction::Execute();
  // Add sets this hook to UpdateAll, so the other commands show the effect of this one at once
  // instead of at the next timer tick. The guard is read before the member, because after a
  // destroyed action even looking at OnAfterExecute would touch freed memory.
  if (alive && OnAfterExecute)
    OnAfterExecute();
}

// ---------------------------------------------------------------------------
// TMainFormActions

struct TMainFormActions::TSpec {
  // Every member has its default here, so that a command names only what
  // it has.
  std::string_view Name{};
  // Commands name these members in designated initialisers, which C++ accepts only in the order of
  // declaration. Moving a member therefore breaks the commands that name it. An empty caption
  // leaves the action's text alone, as the date formats and the hotkey command need, whose update
  // handlers write the text.
  std::string_view Caption{};
  std::string_view Hint{};
  std::string_view Shortcut{}; // QKeySequence's portable text; empty: none
  std::string_view Image{};    // name in the program's image collection
  // Members of a group need not set this: Add makes an action checkable as soon as it has a group.
  bool Checkable = false;
  QActionGroup* Group = nullptr;
  // Tells apart the actions that share one handler. Depending on the command it is an index into a
  // table, as for font sizes and date formats, or the number of an enumerator, as for size units,
  // themes and the sort direction.
  int Tag = 0;
  // May stay empty: the action then has no OnExecute, as with the date check boxes, whose clicks
  // are handled by the search-box presenter.
  std::function<void(TMainFormAction&)> Execute{};
  // Runs at each UpdateAll, so it should stay cheap and must not open a dialog or start work.
  std::function<void(TMainFormAction&)> Update{};
};

// Takes the host by reference, so the window has to outlive its commands. The presenter manager
// and the options are shared and stay alive as long as this object holds them.
TMainFormActions::TMainFormActions(IMainFormCommandHost& pHost,
                                   std::shared_ptr<TManager> pPresenterManager,
                                   std::shared_ptr<TGlobalOptions> pOptions,
                                   TMainFormCommandServices pServices, QObject* pOwner)
    : QObject(pOwner), fHost(pHost), fPresenterManager(std::move(pPresenterManager)),
      fOptions(std::move(pOptions)), fServices(std::move(pServices)) {
  // Checked before the first Create call, because CreateSearchActions dereferences the options at
  // once and the handlers capture references to them.
  if (!fOptions)
    throw EArgumentNilException("pOptions");
  // The groups have to exist before CreateViewActions, which puts the unit, date, font and theme
  // actions into them. A QActionGroup is exclusive by default, so checking one member unchecks the
  // one before.
  fUnitGroup = new QActionGroup(this);
  fDateGroup = new QActionGroup(this);
  fFontGroup = new QActionGroup(this);
  fThemeGroup = new QActionGroup(this);
  CreateSearchActions();
  CreateResultListActions();
  CreateExportActions();
  CreateViewActions();
  CreateSystemActions();
  CreateHelpActions();
  // A first round sets the states from the stored options, so the commands do not show their
  // initial unchecked, enabled look until the timer first fires. Presenters may still be absent
  // here; the handlers that ask for the result list cope with a null answer.
  UpdateAll();
  // Changes that do not come from a command, such as a new selection or the end of a search, reach
  // the actions through this timer. It is a child of this object, and its connection names this
  // object as context, so no tick arrives after the destruction.
  fIdleUpdate = new QTimer(this);
  fIdleUpdate->setInterval(cIdleUpdateMs);
  connect(fIdleUpdate, &QTimer::timeout, this, [this] { UpdateAll(); });
  fIdleUpdate->start();
}

TMainFormActions::~TMainFormActions() = default;

// Compares the names exactly, case included, and returns the first match in order of creation. An
// unknown name gives nullptr, which callers have to test: the preview command, for one, is missing
// when the host has no preview pane.
TVellCustomAction* TMainFormActions::Find(std::string_view pName) const {
  const QString name = ToQ(pName);
  for (TVellCustomAction* action : fActions)
    if (action->objectName() == name)
      return action;
  return nullptr;
}

// Covers the commands made by Add and those with a class of their own. The loop runs directly over
// fActions, so no update handler may add an action, as that could invalidate the iteration.
void TMainFormActions::UpdateAll() {
  for (TVellCustomAction* action : fActions)
    action->Update();
}

// Turns a specification into a live action. The new action is a child of this object, which
// deletes it; the returned pointer is for callers that want to adjust it, as the auto-complete
// command does with its update handler.
TMainFormAction* TMainFormActions::Add(const TSpec& pSpec) {
  auto* action = new TMainFormAction(this);
  action->setObjectName(ToQ(pSpec.Name));
  if (!pSpec.Caption.empty())
    action->SetCaption(pSpec.Caption);
  if (!pSpec.Hint.empty())
    action->SetHint(pSpec.Hint);
  // The portable form is the same in each language of the program, so "Ctrl+Return" in a
  // specification is read alike everywhere.
  if (!pSpec.Shortcut.empty())
    action->setShortcut(QKeySequence(ToQ(pSpec.Shortcut), QKeySequence::PortableText));
  if (!pSpec.Image.empty()) {
    const TVellImageCollection& images = TVellResources::Instance().ImageCollection();
    const int index = images.IndexOf(pSpec.Image);
    // The index is stored even when the name was not found. It stays with the action as a record
    // of the image shown, which the exclude filter's update compares against; a negative index
    // leaves the action without an icon.
    action->setProperty("ImageIndex", index);
    if (index >= 0)
      action->setIcon(images.Icon(index));
  }
  // A group can keep just one member checked if its members can be checked at all, so membership
  // is enough to make an action checkable.
  action->setCheckable(pSpec.Checkable || pSpec.Group);
  if (pSpec.Group)
    pSpec.Group->addAction(action);
  action->Tag = pSpec.Tag;
  if (pSpec.Execute) {
    // The specification is a temporary at the call and is gone once Add returns, so the handler is
    // copied into the closure. The raw action pointer in it is sound because the action itself
    // holds the closure.
    auto execute = pSpec.Execute;
    action->OnExecute = [execute, action](TVellCustomAction&) { execute(*action); };
  }
  // An empty handler is assigned as well; UpdateTarget tests for that before it calls.
  action->OnUpdate = pSpec.Update;
  action->OnAfterExecute = [this] { UpdateAll(); };
  fActions.push_back(action);
  return action;
}

// Registers an action that has its own class, so that Find and UpdateAll reach it. It sets only
// the name: caption, icon and shortcut are the caller's matter, and no OnAfterExecute is attached,
// so such a command has to call UpdateAll itself if others depend on it. The action must already
// have an owner, since the list does not delete it.
void TMainFormActions::AddOwnBehaviourAction(TVellCustomAction* pAction, std::string_view pName) {
  pAction->setObjectName(ToQ(pName));
  fActions.push_back(pAction);
}

// --- presenters -------------------------------------------------------------------------

std::shared_ptr<ISearchBoxPresenter> TMainFormActions::SearchBox() {
  // The search-box commands cannot do without it: a missing presenter or
  // interface raises, and the action's exception handling reports it.
  std::shared_ptr<IPresenter<IHierarchicalObject>> presenter =
      fPresenterManager->GetPresenter(SearchBoxPresenterID);
  auto searchBox = std::dynamic_pointer_cast<ISearchBoxPresenter>(presenter);
  if (!searchBox)
    throw EInvalidCast("The search-box presenter does not offer ISearchBoxPresenter");
  return searchBox;
}

// Looks for the dialogs first on the presenter itself, then in the window's search box. It may
// return nullptr, and the callers differ in what they do then: WithDialogs raises, while the
// exclude filter and the column command just leave the dialog step out.
std::shared_ptr<ISearchBoxDialogs> TMainFormActions::SearchBoxDialogs() {
  std::shared_ptr<IPresenter<IHierarchicalObject>> presenter =
      fPresenterManager->GetPresenter(SearchBoxPresenterID);
  // A presenter may offer the interface itself, or hold the window's.
  if (auto dialogs = std::dynamic_pointer_cast<ISearchBoxDialogs>(presenter))
    return dialogs;
  if (auto searchBox = std::dynamic_pointer_cast<TSearchBoxPresenter>(presenter))
    return searchBox->Dialogs();
  return nullptr;
}

// Runs one call on the search box's dialogs for the commands that make no sense without them. The
// shared pointer is held here until the call returns, so the dialogs object stays alive while one
// of its windows is open.
void TMainFormActions::WithDialogs(TVellCustomAction& pAction,
                                   const std::function<void(ISearchBoxDialogs&)>& pCall) {
  std::shared_ptr<ISearchBoxDialogs> dialogs = SearchBoxDialogs();
  // The window's search box always has them; a presenter without them is a
  // wiring fault, reported by the action's exception handling.
  if (!dialogs)
    throw EInvalidOperation("\"" + WithoutAccessKey(pAction.text().toStdString()) +
                            "\": the search box has no dialogs");
  pCall(*dialogs);
}

// Raises instead of returning null, as SearchBox does, so callers may use the result directly. The
// exception is meant to end in the action's own handling, so call it from within a command.
std::shared_ptr<IDriveListPresenter> TMainFormActions::DriveList() {
  std::shared_ptr<IPresenter<IHierarchicalObject>> presenter =
      fPresenterManager->GetPresenter(DriveListPresenterID);
  auto driveList = std::dynamic_pointer_cast<IDriveListPresenter>(presenter);
  if (!driveList)
    throw EInvalidCast("The location-list presenter does not offer IDriveListPresenter");
  return driveList;
}

namespace {

/// The selection, check, walk and sort interfaces over a list presenter of
/// presenters/ that does not offer them itself: they act on its tree.
class TListPresenterCommands : public ISelectable,
                               public ICheckable,
                               public IListPresenter,
                               public ISortableBy<TShellColumnId> {
public:
  // Shares the presenter but holds the view by plain reference. ResultList makes such an object
  // for a single request, and callers drop it when the command is done; keeping one for longer
  // would need the view to outlive it.
  TListPresenterCommands(std::shared_ptr<TVellBaseListPresenter> pPresenter,
                         TVirtualStringTreeEx& pView)
      : fPresenter(std::move(pPresenter)), fView(pView) {}

  int GetSelectedCount() override { return static_cast<int>(fView.SelectedCount()); }
  void SelectAll() override { fView.SelectAll(); }
  void SelectNone() override { fView.ClearSelection(); }
  void InvertSelection() override { fView.InvertSelection(); }

  // Asked at every idle update of the commands: a walk over a million
  // rows would make and initialise each of them.
  int GetCheckedCount() override { return static_cast<int>(fView.CheckedCount()); }

  // Walks all nodes in list order and tests each against the wanted state, so its cost grows with
  // the list even when few rows are selected. The next node is asked for after the callback has
  // run, so the callback must not remove the node it was given. Rows without an item are passed
  // over.
  void IterateItems(
      TMarkState pMarkState,
      const std::function<void(const std::shared_ptr<IHierarchicalObject>&)>& pProc) override {
    for (TVirtualNode* node = fView.GetFirst(); node; node = fView.GetNext(node)) {
      const bool wanted = pMarkState == TMarkState::ms_All ||
                          (pMarkState == TMarkState::ms_Selected && fView.Selected(node)) ||
                          (pMarkState == TMarkState::ms_Checked &&
                           fView.CheckState(node) == TCheckState::csCheckedNormal);
      if (wanted)
        if (std::shared_ptr<IHierarchicalObject> item = fPresenter->ItemOfNode(node))
          pProc(item);
    }
  }
  // Null when no row has the focus, and also when the focused row yields no item; callers have to
  // expect both.
  std::shared_ptr<IHierarchicalObject> GetFocusedItem() override {
    TVirtualNode* node = fView.FocusedNode();
    return node ? fPresenter->ItemOfNode(node) : nullptr;
  }

  // The one-argument form leaves the direction to the presenter. A command that wants a given
  // direction has to use the other form, as SortOrder does.
  void SortBy(const TShellColumnId& pColumn) override { fPresenter->SortBy(pColumn); }
  void SortBy(const TShellColumnId& pColumn, TSortDirection pDirection) override {
    fPresenter->SortBy(pColumn, pDirection);
  }
  // Without a sort column it returns false and leaves both arguments as they were. With one it
  // fills them, yet still returns false when the column has no valid id, so the values may be used
  // only after a true result.
  bool GetSortColumn(TShellColumnId& pColumn, TSortDirection& pDirection) override {
    const TColumnIndex index = fView.Header().SortColumn();
    if (index == NoColumn)
      return false;
    pColumn = fPresenter->GetColumnId(index);
    pDirection = fView.Header().SortDirection();
    return pColumn.IsValid();
  }
  // The id can be invalid, for instance when it belongs to no known column, so the caller checks
  // IsValid before sorting by it.
  TShellColumnId GetFirstVisibleColumn() override {
    return fPresenter->GetColumnId(fView.Header().Columns().GetFirstVisibleColumn());
  }

private:
  std::shared_ptr<TVellBaseListPresenter> fPresenter;
  TVirtualStringTreeEx& fView;
};

} // namespace

template <typename I> std::shared_ptr<I> TMainFormActions::ResultList() {
  std::shared_ptr<IPresenter<IHierarchicalObject>> presenter;
  if (!fPresenterManager ||
      !fPresenterManager->TryGetPresenter(TKnownPresenters::Results, presenter))
    return nullptr;
  if (auto offered = std::dynamic_pointer_cast<I>(presenter))
    return offered;
  auto list = std::dynamic_pointer_cast<TVellBaseListPresenter>(presenter);
  if (!list || !list->GetView())
    return nullptr;
  return std::dynamic_pointer_cast<I>(
      std::make_shared<TListPresenterCommands>(list, *list->GetView()));
}

// Inverts what the list reports now, not a stored option. A list without thumbnails is left as it
// is.
void TMainFormActions::ToggleThumbnailViewExecute() {
  if (auto thumbnails = ResultList<IThumbnailView>())
    thumbnails->SetThumbnailView(!thumbnails->GetThumbnailView());
}

// False both for a list that shows rows and for one that offers no thumbnail view.
bool TMainFormActions::ToggleThumbnailViewUpdate() {
  auto thumbnails = ResultList<IThumbnailView>();
  return thumbnails && thumbnails->GetThumbnailView();
}

// For commands that changed an option the search depends on. The option has to be stored before
// this call. StartSearch, behind Start and Refresh, passes a different delay value, so the two are
// not interchangeable.
void TMainFormActions::RestartSearch() {
  SearchBox()->StartSearchDelayed(1);
}

void TMainFormActions::StartSearch() {
  SearchBox()->StartSearchDelayed(-1);
}

// Hands a standard file command to the list, which applies it to the selected rows. Without a list
// that can run commands nothing happens and nothing is reported.
void TMainFormActions::InvokeShellCommand(TShellAction pAction) {
  if (auto invokable = ResultList<IUICommandInvokable>())
    invokable->InvokeCommandOnSelected(TShellCommand(pAction));
}

// Copies a single column of the result list; the braces make a list of one column id. Called with
// cPathColumn, cNameColumn or cFolderPathColumn.
void TMainFormActions::CopyColumnToClipboard(uint32_t pColumn) {
  if (auto copyable = ResultList<ITextToClipboardCopyable>())
    copyable->CopyToClipboard({OwnColumn(pColumn)}, true);
}

// Asks the tree for its count and not the presenter for items: the update handlers of many
// commands call this at each round.
bool TMainFormActions::ResultListHasSelection() {
  return fHost.ResultListView().SelectedCount() > 0;
}

bool TMainFormActions::ResultListHasItems() {
  return fHost.ResultListView().RootNodeCount() > 0;
}

// --- search commands ---------------------------------------------------------------------

void TMainFormActions::CreateSearchActions() {
  // The handlers below keep this reference for as long as the actions live. The options object
  // must therefore go on using the same filter object and not replace it.
  TNRVFilterOptions& filter = *fOptions->GetFilterOptions();
  TGlobalOptions& options = *fOptions;

  Add({.Name = "StartSearchAction",
       .Caption = TrNoop("&Start"),
       .Hint = TrNoop("Start the search."),
       .Image = "Play",
       .Execute = [this](TMainFormAction&) { StartSearch(); },
       .Update = [this](TMainFormAction& a) { a.setEnabled(!IsSearching()); }});
  // Enabled exactly while a search runs, the opposite of the start command. Qt ignores the
  // shortcut of a disabled action, so Ctrl+Return does nothing here when there is no search to
  // stop.
  Add({.Name = "StopSearchAction",
       .Caption = TrNoop("Sto&p"),
       .Hint = TrNoop("Stop the running search."),
       .Shortcut = "Ctrl+Return",
       .Image = "Stop",
       .Execute = [this](TMainFormAction&) { SearchBox()->StopSearch(); },
       .Update = [this](TMainFormAction& a) { a.setEnabled(IsSearching()); }});
  Add({.Name = "RefreshResultsAction",
       .Caption = TrNoop("Refre&sh"),
       .Hint = TrNoop("Search again with the same criteria."),
       .Shortcut = "F5",
       .Image = "Refresh",
       .Execute = [this](TMainFormAction&) { StartSearch(); }});
  Add({.Name = "ResetSearchAction",
       .Caption = TrNoop("&Clear"),
       .Hint = TrNoop("Clear the search field and the results."),
       .Image = "Reset",
       .Execute = [this](TMainFormAction&) { SearchBox()->ResetSearch(); }});
  // Unlike Refresh, which runs the search again, this asks the window to have the index read
  // again.
  Add({.Name = "RefreshIndexAction",
       .Caption = TrNoop("R&escan"),
       .Hint = TrNoop("Read the index of the searched locations again."),
       .Shortcut = "Ctrl+F5",
       .Image = "DatabaseRefresh",
       .Execute = [this](TMainFormAction&) { fHost.RequestIndexRefresh(); }});
  Add({.Name = "ProcessFileChangesAction",
       .Caption = TrNoop("&Watch for file system changes"),
       .Hint = TrNoop("Keep the index up to date while files change."),
       .Image = "RefreshAll",
       .Checkable = true,
       .Execute =
           [this, &options](TMainFormAction&) {
             // The new value comes from the stored option, not from the action's check mark, which
             // the click has already turned. The update after the command then sets the mark from
             // the option.
             const bool watch = !options.GetDefaultValueAutomaticUpdates();
             options.SetDefaultValueAutomaticUpdates(watch);
             DebugLog(watch ? "Watch for file system changes: Activated!"
                            : "Watch for file system changes: De-Activated!");
             // The refresh is asked for in both directions, after the option has been stored, so
             // switching the watch off takes the same way as switching it on.
             fHost.RequestIndexRefresh();
           },
       .Update =
           [&options](TMainFormAction& a) {
             a.setChecked(options.GetDefaultValueAutomaticUpdates());
           }});

  // Files and folders can never both be left out: leaving one out takes
  // the other in.
  auto searchOptionsUpdate = [&filter](TMainFormAction& a) {
    // One handler serves both commands and tells them apart by object name, so a renamed files
    // action would show the state of the folders here.
    a.setChecked(a.objectName() == "IncludeFilesAction" ? filter.GetIncludeFiles()
                                                        : filter.GetIncludeFolders());
  };
  Add({.Name = "IncludeFilesAction",
       .Caption = TrNoop("Include &files"),
       .Hint = TrNoop("Show files among the results."),
       .Image = "search_files",
       .Checkable = true,
       .Execute =
           [this, &filter](TMainFormAction& a) {
             // The click has already turned the check mark, so isChecked is the wanted value. With
             // files on and folders off, a click on files stores files off and then folders on, so
             // the search that follows still has something to show.
             filter.SetIncludeFiles(a.isChecked());
             if (!a.isChecked()) {
               filter.SetIncludeFolders(true);
               // The file-groups action is not made here and is looked up in the window by name;
               // it may be absent. It loses its mark when files are left out. setChecked does not
               // emit triggered, so this does not run that action's command.
               if (QWidget* window = fHost.CommandWindow())
                 if (auto* groups = window->findChild<QAction*>("FileGroupsCollectionAction"))
                   groups->setChecked(false);
             }
             RestartSearch();
           },
       .Update = searchOptionsUpdate});
  Add({.Name = "IncludeFoldersAction",
       .Caption = TrNoop("Inc&lude folders"),
       .Hint = TrNoop("Show folders among the results."),
       .Image = "Folder\\search_folders",
       .Checkable = true,
       .Execute =
           [this, &filter](TMainFormAction& a) {
             // The mirror of the files command: with folders on and files off, switching folders
             // off switches files on. Both options are settled before the search restarts.
             filter.SetIncludeFolders(a.isChecked());
             if (!a.isChecked())
               filter.SetIncludeFiles(true);
             RestartSearch();
           },
       .Update = searchOptionsUpdate});
  Add({.Name = "IncludeSubFoldersAction",
       .Caption = TrNoop("Include s&ubfolders"),
       .Hint = TrNoop("Search the subfolders of the search locations too."),
       .Image = "Folder\\Expand",
       .Checkable = true,
       .Execute =
           [this, &options](TMainFormAction&) {
             options.SetIncludeSubFolders(!options.GetIncludeSubFolders());
             RestartSearch();
           },
       .Update = [&options](TMainFormAction& a) { a.setChecked(options.GetIncludeSubFolders()); }});
  Add({.Name = "MatchNormalizedTextAction",
       .Caption = TrNoop("&Ignore umlauts/accents"),
       .Hint = TrNoop("Find names regardless of accents and umlauts."),
       .Image = "FileExtension",
       .Checkable = true,
       .Execute =
           [this, &options](TMainFormAction&) {
             options.SetMatchNormalizedText(!options.GetMatchNormalizedText());
             RestartSearch();
           },
       .Update =
           [&options](TMainFormAction& a) { a.setChecked(options.GetMatchNormalizedText()); }});

  // Shared by the two commands that switch the exclude filter, so they act alike, and both take
  // their mark from the same option.
  auto excludeFilterExecute = [this, &filter](TMainFormAction&) {
    filter.SetExcludeFilterEnabled(!filter.GetExcludeFilterEnabled());
    const std::shared_ptr<IExcludePatterns>& patterns = filter.GetExcludePatterns();
    // Reads the option after the switch, so the dialog comes up when the filter was just turned
    // on, not when it was turned off. A missing pattern list and one that counts zero are treated
    // the same: the filter would have nothing to leave out, so the user is shown where to enter
    // patterns. The search restarts in either case.
    if (filter.GetExcludeFilterEnabled() && (!patterns || patterns->Count(true) == 0))
      if (auto dialogs = SearchBoxDialogs())
        dialogs->ShowExcludeFilterDialog();
    RestartSearch();
  };
  const TVellImageCollection& images = TVellResources::Instance().ImageCollection();
  Add({.Name = "ExcludeFilterAction",
       .Caption = TrNoop("E&xclude filter"),
       .Hint = TrNoop("Leave out what the exclude filter matches."),
       .Image = "FilterCheck",
       .Checkable = true,
       .Execute = excludeFilterExecute,
       .Update = [&filter, &images](TMainFormAction& a) {
         const bool on = filter.GetExcludeFilterEnabled();
         a.setChecked(on);
         // Picks the icon by fixed position in the image collection, 101 for on and 54 for off.
         // Inserting or reordering images there would change what this button shows.
         const int image = on ? 101 : 54;
         // The handler runs again and again, so the icon is replaced only when the state calls for
         // another one; the property remembers which is set. Without this test each round would
         // set the icon anew and make the widgets that show it refresh.
         if (a.property("ImageIndex").toInt() != image) {
           a.setProperty("ImageIndex", image);
           a.setIcon(images.Icon(image));
         }
       }});
  Add({.Name = "UseExcludeFilterAction",
       .Caption = TrNoop("&Use filter"),
       .Hint = TrNoop("Leave out what the exclude filter matches."),
       .Checkable = true,
       .Execute = excludeFilterExecute,
       .Update = [&filter](TMainFormAction& a) {
         a.setChecked(filter.GetExcludeFilterEnabled());
       }});
  Add({.Name = "CustomizeExcludeFilterAction",
       .Caption = TrNoop("Customize &filter"),
       .Hint = TrNoop("Edit the patterns of the exclude filter."),
       .Image = "FilterEdit",
       .Execute = [this](TMainFormAction& a) {
         WithDialogs(a, [](ISearchBoxDialogs& d) { d.ShowExcludeFilterDialog(); });
       }});
  Add({.Name = "OpenFileGroupsAction",
       .Caption = TrNoop("Configure file &groups"),
       .Hint = TrNoop("Edit the file groups you can search for."),
       .Image = "Group",
       .Execute = [this](TMainFormAction& a) {
         // The action is passed along as the sender. The pointer is valid during the call because
         // the command is running on that very action.
         WithDialogs(a, [&a](ISearchBoxDialogs& d) { d.ShowFileGroupsDialog(&a); });
       }});
  Add({.Name = "OpenContentFilterAction",
       .Caption = TrNoop("Configure &content search"),
       .Hint = TrNoop("Choose which files a content search reads."),
       .Image = "Search_Content",
       .Execute = [this](TMainFormAction& a) {
         WithDialogs(a, [](ISearchBoxDialogs& d) { d.ShowContentFilterDialog(); });
       }});
  Add({.Name = "DateAccessedIntervalAction",
       .Caption = TrNoop("Date &accessed"),
       .Hint = TrNoop("Only items accessed in a period."),
       .Image = "DateAccessed",
       .Execute = [this](TMainFormAction& a) {
         WithDialogs(a, [&a](ISearchBoxDialogs& d) { d.ShowDateAccessedFilter(&a); });
       }});
  Add({.Name = "DateCreatedIntervalAction",
       .Caption = TrNoop("Date &created"),
       .Hint = TrNoop("Only items created in a period."),
       .Image = "DateCreated",
       .Execute = [this](TMainFormAction& a) {
         WithDialogs(a, [&a](ISearchBoxDialogs& d) { d.ShowDateCreatedFilter(&a); });
       }});
  Add({.Name = "DateModifiedIntervalAction",
       .Caption = TrNoop("Date &modified"),
       .Hint = TrNoop("Only items modified in a period."),
       .Image = "DateModified",
       .Execute = [this](TMainFormAction& a) {
         WithDialogs(a, [&a](ISearchBoxDialogs& d) { d.ShowDateModifiedFilter(&a); });
       }});
  // The check boxes of the date filters: the search-box presenter handles
  // their clicks; here they only show whether the filter is on.
  Add({.Name = "DateAccessedCheckBoxAction",
       .Caption = TrNoop("Date &accessed"),
       .Checkable = true,
       .Update = [&filter](TMainFormAction& a) {
         a.setChecked(filter.GetDateAccessedFilterActive());
       }});
  Add({.Name = "DateCreatedCheckBoxAction",
       .Caption = TrNoop("Date &created"),
       .Checkable = true,
       .Update = [&filter](TMainFormAction& a) {
         a.setChecked(filter.GetDateCreatedFilterActive());
       }});
  Add({.Name = "DateModifiedCheckBoxAction",
       .Caption = TrNoop("Date &modified"),
       .Checkable = true,
       .Update = [&filter](TMainFormAction& a) {
         a.setChecked(filter.GetDateModifiedFilterActive());
       }});
  // The size filters' check boxes and the size pop-up, driven by the
  // search-box presenter.
  Add({.Name = "SizeFilterPopupAction",
       .Caption = TrNoop("Size filter"),
       .Hint = TrNoop("Set the smallest and the largest size of the results.")});
  // These two have neither handler: UpdateAll leaves their marks alone, and a click does nothing
  // on this side.
  Add({.Name = "MinSizeCheckBoxAction", .Caption = TrNoop("M&inimum size:"), .Checkable = true});
  Add({.Name = "MaxSizeCheckBoxAction", .Caption = TrNoop("Ma&ximum size:"), .Checkable = true});

  Add({.Name = "ContentSearchAction",
       .Caption = TrNoop("&Content Search"),
       .Hint = TrNoop("Show the field for a text the files must contain."),
       .Image = "Search_Content",
       .Checkable = true,
       .Execute = [this](TMainFormAction& a) { ContentSearch(a); },
       .Update = [&options](TMainFormAction& a) { a.setChecked(options.GetShowContentField()); }});
  // The location list raises when it is missing, so there is no null test here.
  Add({.Name = "SelectSearchDirectoryAction",
       .Caption = TrNoop("Add &directory"),
       .Hint = TrNoop("Add a folder to the search locations."),
       .Image = "AddFolder",
       .Execute = [this](TMainFormAction&) { DriveList()->BrowseAndAddPath(); }});
  Add({.Name = "QueryComposerAction",
       .Caption = TrNoop("Input help"),
       .Hint = TrNoop("Opens a dialog for assisted definition of the search criteria."),
       .Image = "QueryComposer",
       .Execute = [this](TMainFormAction& a) {
         WithDialogs(
             a, [this](ISearchBoxDialogs& d) { d.ShowQueryComposer(fHost.QueryComposerButton()); });
       }});
}

// Shows or hides the content field and decides where the focus goes and whether to search again.
// The order matters: store the option, let the window follow it, run the check, then move the
// focus and restart.
void TMainFormActions::ContentSearch(TMainFormAction& pAction) {
  // The action's check mark was inverted by the trigger already.
  const bool shown = pAction.isChecked();
  // Stored before the window is told, as ShowContentField takes no argument and so cannot be given
  // the new state.
  fOptions->SetShowContentField(shown);
  fHost.ShowContentField();
  bool prevented = false;
  // The check is made when the field is being shown, not when it goes away. An abort does not hide
  // the field again: it just keeps the search at the end from starting.
  if (shown)
    prevented = TBaseSearch::CheckIfIFilterMissing(nullptr, false) == TBaseSearch::kResultAbort;
  // With a name pattern already typed, the text to look for is the next thing to enter, so the
  // content field gets the focus. With an empty search field, or when the field was hidden, the
  // search field gets it.
  if (shown && !fHost.SearchFieldText().empty())
    fHost.FocusContentField();
  else
    fHost.FocusSearchField();
  // A search runs again only if the content field holds a text. That applies to hiding too,
  // because the text that shaped the present results is then no longer on show.
  if (!prevented && !fHost.ContentFieldText().empty())
    RestartSearch();
}

// --- result-list commands ----------------------------------------------------------------

void TMainFormActions::CreateResultListActions() {
  auto ifSelected = [this](TMainFormAction& a) { a.setEnabled(ResultListHasSelection()); };
  // Makes an execute handler for a standard file command. The inner closure holds the action by
  // value, as the parameter is gone when the handler runs.
  auto shell = [this](TShellAction pAction) {
    return [this, pAction](TMainFormAction&) { InvokeShellCommand(pAction); };
  };
  Add({.Name = "OpenAction",
       .Caption = TrNoop("&Open"),
       .Hint = TrNoop("Open the selected items."),
       .Image = "run",
       .Execute = shell(TShellAction::saOpen),
       .Update = ifSelected});
  Add({.Name = "OpenInExplorerAction",
       .Caption = TrNoop("Open file loc&ation"),
       .Hint = TrNoop("Show the folder of the selected item."),
       .Shortcut = "Ctrl+O",
       .Image = "Explorer",
       .Execute = shell(TShellAction::saExplore),
       .Update = ifSelected});
  Add({.Name = "OpenPropertiesAction",
       .Caption = TrNoop("Propert&ies"),
       .Hint = TrNoop("Show the properties of the selected items."),
       .Shortcut = "Alt+Return",
       .Image = "Properties",
       .Execute = shell(TShellAction::saProperties),
       .Update = ifSelected});
  Add({.Name = "CopySearchResultsAction",
       .Caption = TrNoop("&Copy"),
       .Hint = TrNoop("Copy the selected items to the clipboard."),
       .Image = "CopyToClipboard",
       .Execute =
           [this](TMainFormAction&) {
             // While the search field has the focus, the command means the text selected there,
             // not the rows of the list; false asks for a copy, and the cut command below passes
             // true.
             if (fHost.SearchFieldHasFocus())
               fHost.CopySearchFieldSelection(false);
             else
               InvokeShellCommand(TShellAction::saCopy);
           },
       .Update = ifSelected});
  Add({.Name = "CutSearchResultsAction",
       .Caption = TrNoop("C&ut"),
       .Hint = TrNoop("Cut the selected items to the clipboard."),
       .Image = "Cut",
       .Execute =
           [this](TMainFormAction&) {
             if (fHost.SearchFieldHasFocus())
               fHost.CopySearchFieldSelection(true);
             else
               InvokeShellCommand(TShellAction::saCut);
           },
       .Update = ifSelected});
  Add({.Name = "DeleteAction",
       .Caption = TrNoop("&Delete"),
       .Hint = TrNoop("Delete the selected items."),
       .Shortcut = "Ctrl+D",
       .Image = "Delete",
       .Execute = shell(TShellAction::saDelete),
       .Update = ifSelected});
  // Ctrl+G stays with the gigabyte unit (beside Ctrl+B, K, M, T); copying
  // the path takes Ctrl+Shift+P, so that each shortcut runs one command.
  Add({.Name = "CopyPathToClipboardAction",
       .Caption = TrNoop("Copy &path"),
       .Hint = TrNoop("Copy the full paths of the selected items."),
       .Shortcut = "Ctrl+Shift+P",
       .Image = "Copy path",
       .Execute = [this](TMainFormAction&) { CopyColumnToClipboard(cPathColumn); },
       .Update = ifSelected});
  Add({.Name = "CopyNameToClipboardAction",
       .Caption = TrNoop("Copy &name"),
       .Hint = TrNoop("Copy the names of the selected items."),
       .Image = "CopyName",
       .Execute = [this](TMainFormAction&) { CopyColumnToClipboard(cNameColumn); },
       .Update = ifSelected});
  Add({.Name = "CopyFolderPathToClipboardAction",
       .Caption = TrNoop("Copy &folder path"),
       .Hint = TrNoop("Copy the folders of the selected items."),
       .Shortcut = "Ctrl+F",
       .Image = "Folder",
       .Execute = [this](TMainFormAction&) { CopyColumnToClipboard(cFolderPathColumn); },
       .Update = ifSelected});
  Add({.Name = "RenameAction",
       .Caption = TrNoop("Rena&me"),
       .Hint = TrNoop("Rename the selected items."),
       .Shortcut = "F2",
       .Image = "Rename",
       .Execute = [this](TMainFormAction&) { Rename(); },
       .Update = ifSelected});
  Add({.Name = "PasteAction",
       .Caption = TrNoop("&Paste"),
       .Hint = TrNoop("Paste the copied or cut files into the selected folder."),
       .Image = "Clipboard",
       .Execute = [this](TMainFormAction&) { PasteIntoSelectedFolder(); },
       .Update =
           [this](TMainFormAction& a) {
             // Read-only mode is asked first, which spares the item lookup while it is on.
             // PasteIntoSelectedFolder tests the mode once more, since this state is only as fresh
             // as the last update.
             a.setEnabled(!fOptions->GetReadOnlyMode() && OneFolderSelected());
           }});
  Add({.Name = "NewFolderAction",
       .Caption = TrNoop("New &folder"),
       .Hint = TrNoop("Make a new folder in the selected folder, or beside the selected file."),
       .Shortcut = "Ctrl+Shift+N",
       .Image = "Folder",
       .Execute = shell(TShellAction::saCreateNewFolder),
       .Update = [this](TMainFormAction& a) {
         // Exactly one row has to be selected, so that there is a single place for the new folder.
         // With none or with several the command is off.
         a.setEnabled(fHost.ResultListView().SelectedCount() == 1);
       }});
  // The file system's own compression of the selected files and folders
  // (what chattr +c switches), through the file-operation engine.
  auto verb = [this](const char* pVerb) {
    // Makes a handler for a command named by a verb instead of a TShellAction. The closure keeps
    // the bare pointer, so the verb must be a string literal or live as long as the action.
    return [this, pVerb](TMainFormAction&) {
      TShellCommand command;
      command.fVerb = pVerb;
      if (auto invokable = ResultList<IUICommandInvokable>())
        invokable->InvokeCommandOnSelected(command);
    };
  };
  Add({.Name = "CompressAction",
       .Caption = TrNoop("Co&mpress"),
       .Hint = TrNoop("Switch on the file system's compression of the selected items."),
       .Image = "Properties",
       .Execute = verb("compress"),
       .Update = ifSelected});
  Add({.Name = "DecompressAction",
       .Caption = TrNoop("Decompre&ss"),
       .Hint = TrNoop("Switch off the file system's compression of the selected items."),
       .Image = "Properties",
       .Execute = verb("decompress"),
       .Update = ifSelected});
  // Makes a handler from a member function of ISelectable. The call goes through the interface, so
  // it works with a presenter that offers it as well as with the wrapper that acts on the tree.
  auto select = [this](void (ISelectable::*pOperation)()) {
    return [this, pOperation](TMainFormAction&) {
      if (auto selectable = ResultList<ISelectable>())
        (selectable.get()->*pOperation)();
    };
  };
  Add({.Name = "SelectAllSearchResultsAction",
       .Caption = TrNoop("&Select all"),
       .Hint = TrNoop("Select every result."),
       .Image = "SelectAll",
       .Execute = select(&ISelectable::SelectAll)});
  Add({.Name = "SelectNoneAction",
       .Caption = TrNoop("Select &none"),
       .Hint = TrNoop("Select no result."),
       .Image = "SelectNone",
       .Execute = select(&ISelectable::SelectNone)});
  Add({.Name = "InvertSelectionAction",
       .Caption = TrNoop("&Invert selection"),
       .Hint = TrNoop("Select what is not selected and the other way round."),
       .Image = "InvertSelection",
       .Execute = select(&ISelectable::InvertSelection)});
  Add({.Name = "MoveCheckedAction",
       .Caption = TrNoop("File operation&s"),
       .Hint = TrNoop("Copy, move or delete the checked or selected items."),
       .Image = "Replace",
       .Execute =
           [this](TMainFormAction& a) {
             WithDialogs(a, [](ISearchBoxDialogs& d) { d.OpenMoveDialog(); });
           },
       .Update =
           [this](TMainFormAction& a) {
             // Either kind of marking is enough: with no row selected, one checked row still
             // enables the command. A list that knows no check boxes counts as having none
             // checked.
             auto checkable = ResultList<ICheckable>();
             a.setEnabled(ResultListHasSelection() ||
                          (checkable && checkable->GetCheckedCount() > 0));
           }});
  // Shows the list's actual direction, not the stored one, so a click on a column header is
  // followed too. The tags 0 and 1 have to equal the numbers of the ascending and descending
  // enumerators. While the list has no sort column, neither command is marked.
  auto sortUpdate = [this](TMainFormAction& a) {
    TShellColumnId column;
    TSortDirection direction = TSortDirection::sdAscending;
    auto sortable = ResultList<ISortableBy<TShellColumnId>>();
    a.setChecked(sortable && sortable->GetSortColumn(column, direction) &&
                 static_cast<int>(direction) == a.Tag);
  };
  Add({.Name = "SortAscendingAction",
       .Caption = TrNoop("&Ascending"),
       .Hint = TrNoop("Sort the results in ascending order."),
       .Image = "SortByName",
       .Checkable = true,
       .Tag = 0,
       .Execute = [this](TMainFormAction& a) { SortOrder(a); },
       .Update = sortUpdate});
  Add({.Name = "SortDescendingAction",
       .Caption = TrNoop("D&escending"),
       .Hint = TrNoop("Sort the results in descending order."),
       .Image = "SortByNameRev",
       .Checkable = true,
       .Tag = 1,
       .Execute = [this](TMainFormAction& a) { SortOrder(a); },
       .Update = sortUpdate});
  Add({.Name = "AutoSortAction",
       .Caption = TrNoop("Al&ways sort"),
       .Hint = TrNoop("Keep the results sorted."),
       .Image = "SortOption",
       .Checkable = true,
       .Execute = [this](TMainFormAction&) { fOptions->SetAutoSort(!fOptions->GetAutoSort()); },
       .Update = [this](TMainFormAction& a) { a.setChecked(fOptions->GetAutoSort()); }});
  Add({.Name = "SelectAdditionalColumnsAction",
       .Caption = TrNoop("&More Columns..."),
       .Hint = TrNoop("Choose the columns of the result list."),
       .Image = "ConfigureColumn",
       .Execute = [this](TMainFormAction&) {
         // The galleries are refreshed after the dialog call, so that they take in the columns
         // chosen there. The refresh runs whether or not the list offered a dialog.
         if (auto columns = ResultList<IHasAdditionalColumns>())
           columns->ShowAdditionalColumnsDialog();
         if (auto dialogs = SearchBoxDialogs())
           dialogs->RefreshColumnGalleries();
       }});
  Add({.Name = "BulkRenameAction",
       .Caption = TrNoop("&Bulk rename"),
       .Hint = TrNoop("Rename many items by rules."),
       .Image = "Rename_Search",
       .Execute =
           [this](TMainFormAction&) {
             // Works on the checked rows if there are any, otherwise on the selected ones. In
             // read-only mode the command is hidden altogether instead of being greyed.
             TRenamerDialog::ShowRenameDialog(fHost.CommandWindow(), CheckedOrSelectedResults());
           },
       .Update = [this](TMainFormAction& a) { a.setVisible(!fOptions->GetReadOnlyMode()); }});
}

// Collects the items a command for many files works on. Checks go before the selection and the two
// are not mixed: with three rows checked and five others selected, the result is the three. It is
// empty when the list is missing or nothing is marked.
THierarchicalObjects TMainFormActions::CheckedOrSelectedResults() {
  THierarchicalObjects items;
  auto list = ResultList<IListPresenter>();
  if (!list)
    return items;
  auto checkable = ResultList<ICheckable>();
  const TMarkState state = checkable && checkable->GetCheckedCount() > 0 ? TMarkState::ms_Checked
                                                                         : TMarkState::ms_Selected;
  list->IterateItems(state, [&items](const std::shared_ptr<IHierarchicalObject>& pItem) {
    if (pItem)
      items.push_back(pItem);
  });
  return items;
}

// Renames in place for one row and through the dialog for several. The dialog path uses the
// selection alone, unlike the bulk command, which prefers checked rows.
void TMainFormActions::Rename() {
  TVirtualStringTreeEx& view = fHost.ResultListView();
  // With fewer than two rows selected the name is edited in the list itself, starting at the first
  // selected node. This branch does not ask the rename setting, which is tested below for the
  // dialog.
  if (view.SelectedCount() < 2) {
    if (auto results = ResultList<TResultListPresenter>())
      results->EditName(view.GetFirstSelected());
    return;
  }
  // Renaming several is renaming too: the same setting decides.
  if (!TVELLDiskSpaceGlobalOptions::Instance().AllowRenaming())
    return;
  THierarchicalObjects items;
  // Steps from one selected node to the next, so rows outside the selection are left out. A row
  // without an item is skipped and does not reach the dialog.
  for (TVirtualNode* node = view.GetFirstSelected(); node; node = view.GetNextSelected(node))
    if (auto results = ResultList<TResultListPresenter>())
      if (auto item = results->ItemOfNode(node))
        items.push_back(item);
  TRenamerDialog::ShowRenameDialog(fHost.CommandWindow(), items);
}

// True for exactly one selected row that is a folder. The count is tested before the item is
// fetched, as this runs at each update of the paste command.
bool TMainFormActions::OneFolderSelected() {
  TVirtualStringTreeEx& view = fHost.ResultListView();
  if (view.SelectedCount() != 1)
    return false;
  auto results = ResultList<TResultListPresenter>();
  const auto item = results ? results->ItemOfNode(view.GetFirstSelected()) : nullptr;
  return item && item->IsFolder();
}

void TMainFormActions::PasteIntoSelectedFolder() {
  // The root's paste, as its menu runs it: the list's own paste key does
  // nothing, it has no folder of its own to paste into.
  TVirtualStringTreeEx& view = fHost.ResultListView();
  // Repeated here although the action is disabled in this mode: the setting may have changed since
  // the last update round.
  if (fOptions->GetReadOnlyMode())
    return;
  if (auto results = ResultList<TResultListPresenter>())
    if (auto item = results->ItemOfNode(view.GetFirstSelected()))
      results->RunCommand({item}, TShellCommand::Create(TShellAction::saPaste, ""));
}

// Sorts in the direction of the command and remembers it. On an unsorted list, Descending takes
// the first visible column, stores it as the sort column, stores the direction and sorts by both.
// A click on the direction already in force sorts nothing; the update afterwards restores the
// check mark that the click had turned off.
void TMainFormActions::SortOrder(TMainFormAction& pAction) {
  auto sortable = ResultList<ISortableBy<TShellColumnId>>();
  if (!sortable)
    return;
  TShellColumnId column;
  TSortDirection listDirection = TSortDirection::sdAscending;
  const bool hadSortColumn = sortable->GetSortColumn(column, listDirection);
  if (!hadSortColumn) {
    // An unsorted list needs some column to apply the direction to. If even the first visible one
    // has no valid id, the command ends before it changes an option.
    column = sortable->GetFirstVisibleColumn();
    if (!column.IsValid())
      return;
    fOptions->SetSortBy(column);
  }
  const TSortDirection wanted =
      pAction.Tag == 0 ? TSortDirection::sdAscending : TSortDirection::sdDescending;
  // Stored before the comparison, so the option is right even when the list already has this
  // direction and is not sorted again.
  fOptions->SetSortDirection(wanted);
  // The list is sorted in the chosen direction; sorting by the column alone
  // would take the column's own first direction instead.
  if (!hadSortColumn || listDirection != wanted)
    sortable->SortBy(fOptions->GetSortBy(), wanted);
}

// Brings the presenters up to date after the preview pane was toggled. Shown, they get the focused
// item; hidden, they get null, so that nothing stays on display for a pane that is gone.
void TMainFormActions::AfterShowFilePreviewToggle(bool pShown) {
  std::shared_ptr<IHierarchicalObject> item;
  if (pShown)
    if (auto list = ResultList<IListPresenter>())
      item = list->GetFocusedItem();
  if (!fPresenterManager)
    return;
  // A pane or presenter not made (yet) has nothing to show.
  std::shared_ptr<IPresenter<IHierarchicalObject>> presenter;
  // TryGetPresenter serves as a test for presence, and the update itself goes by id. A presenter
  // that is absent is passed over, and the other still gets its update.
  for (const TPresenterID& id : {PreviewPresenterID, SearchBoxPresenterID})
    if (fPresenterManager->TryGetPresenter(id, presenter))
      fPresenterManager->UpdatePresenter(id, item, TUpdateLevel::ualFull);
}

// --- export and print ---------------------------------------------------------------------

void TMainFormActions::CreateExportActions() {
  auto hasResults = [this](TMainFormAction& a) { a.setEnabled(ResultListHasItems()); };
  // Makes the handler for one file type, with the type captured by value. The plain export command
  // uses it with ffUndefined, which names no particular type.
  auto exportAs = [this](TFileFilter pType) {
    return [this, pType](TMainFormAction&) { ExportResults(pType); };
  };
  Add({.Name = "ExportAction",
       .Caption = TrNoop("&Export"),
       .Hint = TrNoop("Save the results to a file."),
       .Shortcut = "Ctrl+S",
       .Image = "save",
       .Execute = exportAs(TFileFilter::ffUndefined),
       .Update = hasResults});
  Add({.Name = "ExportAsTextAction",
       .Caption = TrNoop("&Text file"),
       .Hint = TrNoop("Save the results as a text file."),
       .Image = "filetypeText",
       .Execute = exportAs(TFileFilter::ffText),
       .Update = hasResults});
  Add({.Name = "ExportAsCsvAction",
       .Caption = TrNoop("&CSV file"),
       .Hint = TrNoop("Save the results as a CSV file."),
       .Image = "CSV",
       .Execute = exportAs(TFileFilter::ffCsv),
       .Update = hasResults});
  Add({.Name = "ExportAsHtmlAction",
       .Caption = TrNoop("&HTML file"),
       .Hint = TrNoop("Save the results as an HTML file."),
       .Image = "filetypeHTML",
       .Execute = exportAs(TFileFilter::ffHtml),
       .Update = hasResults});
  Add({.Name = "ExportAsPdfAction",
       .Caption = TrNoop("&PDF file"),
       .Hint = TrNoop("Save the results as a PDF file."),
       .Image = "filetypePDF",
       .Execute = exportAs(TFileFilter::ffPdf),
       .Update = hasResults});
  Add({.Name = "ExportAsExcelAction",
       .Caption = TrNoop("&Excel file"),
       .Hint = TrNoop("Save the results as an Excel workbook."),
       .Image = "Excel",
       .Execute = exportAs(TFileFilter::ffExcelSave),
       .Update = hasResults});
  Add({.Name = "ExportAsPathListAction",
       .Caption = TrNoop("Pa&th list"),
       .Hint = TrNoop("Save the paths of the results, one a line, for other programs."),
       .Image = "Copy path",
       .Execute = [this](TMainFormAction&) { ExportResults(TFileFilter::ffText, true); },
       .Update = hasResults});
  Add({.Name = "EmailSearchResultsAction",
       .Caption = TrNoop("E-&mail"),
       .Hint = TrNoop("Send the result list by e-mail."),
       .Image = "Mail",
       .Execute = [this](TMainFormAction&) { EmailResults(); },
       .Update = hasResults});
  Add({.Name = "CopySearchResultsToClipBoard",
       .Caption = TrNoop("Copy &list"),
       .Hint = TrNoop("Copy the result list as text to the clipboard."),
       .Shortcut = "Ctrl+Shift+C",
       .Image = "CopyList",
       .Execute =
           [this](TMainFormAction&) {
             // The service may be unset or hand back nothing; the copy then gets a null pointer in
             // place of a clipboard. The local shared pointer keeps a given clipboard alive until
             // the copy is done.
             const std::shared_ptr<IVellClipboard> clipboard =
                 fServices.Clipboard ? fServices.Clipboard() : nullptr;
             CopyTreeToClipboard(fHost.ResultListView(), false, clipboard.get());
           },
       .Update = hasResults});
  Add({.Name = "PrintSearchResults",
       .Caption = TrNoop("&Print list"),
       .Hint = TrNoop("Print the result list."),
       .Shortcut = "Ctrl+P",
       .Image = "Print",
       .Execute = [this](TMainFormAction&) { PrintResults(false); }});
  Add({.Name = "PrintPreviewAction",
       .Caption = TrNoop("Print pre&view"),
       .Hint = TrNoop("Show the pages of the result list as they will be printed."),
       .Image = "PrintWithPreview",
       .Execute = [this](TMainFormAction&) { PrintResults(true); },
       .Update = hasResults});
  Add({.Name = "FilePrintSetup",
       .Caption = TrNoop("Print set&up"),
       .Hint = TrNoop("Choose the printer and its settings."),
       .Image = "PrintSettings",
       .Execute =
           [this](TMainFormAction&) { TPrintSupport::ExecutePrintSetup(fHost.CommandWindow()); },
       .Update =
           [this](TMainFormAction& a) {
             // Without a service to ask, a printer is taken to be available and the command stays
             // enabled.
             a.setEnabled(!fServices.PrinterAvailable || fServices.PrinterAvailable());
           }});
}

// Completes a copy of the export services, so the stored set stays as it was given. Members
// already set are kept, which lets the creator of the window supply its own.
TExportCommandServices TMainFormActions::ExportServices() {
  TExportCommandServices services = fServices.Export;
  if (!services.IsSearching)
    services.IsSearching = [this] { return IsSearching(); };
  // The export's progress and end are told in the status bar.
  if (!services.SetHint)
    services.SetHint = [manager = fPresenterManager](const std::string& pHint) {
      // The closure holds the shared presenter manager and not this object, so an export that is
      // still reporting does not depend on the commands for its messages. When no status bar
      // presenter is there, the message is dropped.
      std::shared_ptr<IPresenter<IHierarchicalObject>> presenter;
      if (manager && manager->TryGetPresenter(StatusbarPresenterID, presenter))
        if (auto status = std::dynamic_pointer_cast<TStatusbarPresenter>(presenter))
          status->SetHint(pHint);
    };
  return services;
}

// Offers the list for saving with the given type chosen. With pPathsOnly the types narrow to plain
// text beside the entry for all files, since a path list has no other form. Without a list
// presenter nothing opens.
void TMainFormActions::ExportResults(TFileFilter pSelectedType, bool pPathsOnly) {
  auto list = ResultList<TVellBaseListPresenter>();
  if (!list)
    return;
  // The types this version writes; a path list is plain text.
  const TFileFilters types =
      pPathsOnly
          ? TFileFilters{TFileFilter::ffAllFiles, TFileFilter::ffText}
          : TFileFilters{TFileFilter::ffAllFiles, TFileFilter::ffText,      TFileFilter::ffHtml,
                         TFileFilter::ffCsv,      TFileFilter::ffExcelSave, TFileFilter::ffPdf};
  UIExportSearch(*list, fHost.CommandWindow(), types, pSelectedType, pPathsOnly, ExportServices());
}

void TMainFormActions::EmailResults() {
  auto list = ResultList<TVellBaseListPresenter>();
  if (!list)
    return;
  // Settings that cannot send are told before the report is written, with
  // the way to the page that mends them.
  const std::string problem = MailSettingsProblem(TEmailExportOptions::Current());
  if (!problem.empty()) {
    // The callback opens the mail page of the options from within that dialog. The mail is not
    // sent afterwards: the user starts the command again once the settings are right.
    ShowInvalidEmailSettingsDialog(problem, [this] { ShowOptions(TOptionsPage::opMail); });
    return;
  }
  UIEmailSearch(*list, {}, ExportServices());
}

void TMainFormActions::PrintResults(bool pPreview) {
  auto list = ResultList<TVellBaseListPresenter>();
  if (!list)
    return;
  // The list has the focus while it prints; the control that had it gets
  // it back.
  QPointer<QWidget> focused = QApplication::focusWidget();
  fHost.ResultListView().setFocus();
  // The preview's page set-up is the print page of the options dialog, so
  // the orientation chosen there is the one printouts and PDF files take.
  PrintResultList(*list, fHost.CommandWindow(),
                  pPreview ? TPrintProperties{TPrintProperty::ppShowPreview}
                           : TPrintProperties{TPrintProperty::ppShowPrintDialog},
                  [this] { ShowOptions(TOptionsPage::opPrint); });
  // The guarded pointer is null if nothing had the focus before or if that control was destroyed
  // while the dialogs were open; the focus is then not moved back.
  if (focused)
    focused->setFocus();
}

// --- view and options -----------------------------------------------------------------------

void TMainFormActions::SetResultListFontSize(int pPoints) {
  // Changes font, row height and column widths together, then stores the size. The height is twice
  // the point size plus 4, so 9 points give rows of 22 and 12 points give 28. The size must be
  // above zero, as QFont demands.
  TVirtualStringTreeEx& view = fHost.ResultListView();
  QFont font = view.font();
  font.setPointSize(pPoints);
  view.setFont(font);
  // The new height is set between BeginUpdate and EndUpdate, so that the tree can take the change
  // as one step.
  view.BeginUpdate();
  view.SetDefaultNodeHeight(pPoints * 2 + 4);
  view.EndUpdate();
  // The sizes and dates grow with the type; "Extra large" cut them.
  if (auto results = ResultList<TResultListPresenter>())
    results->FitShortColumns();
  // Also reached from OptionsApplied with the value just read from the option; storing it again
  // leaves it the same.
  fOptions->SetFontSize(pPoints);
}

void TMainFormActions::CreateViewActions() {
  TGlobalOptions& options = *fOptions;
  static constexpr std::string_view fontCaptions[4] = {TrNoop("&Small"), TrNoop("&Medium"),
                                                       TrNoop("&Large"), TrNoop("&Extra large")};
  static constexpr std::string_view fontNames[4] = {"FontSizeSmallAction", "FontSizeMediumAction",
                                                    "FontSizeLargeAction",
                                                    "FontSizeExtraLargeAction"};
  // The tag is the index into three tables at once: captions, names and cFontSizes. They have to
  // keep the same order and at least four entries each.
  for (int tag = 0; tag < 4; ++tag)
    Add({.Name = fontNames[tag],
         .Caption = fontCaptions[tag],
         .Hint = TrNoop("The font size of the result list."),
         .Image = "Font",
         .Group = fFontGroup,
         .Tag = tag,
         .Execute = [this](TMainFormAction& a) { SetResultListFontSize(cFontSizes[a.Tag]); },
         .Update =
             [this](TMainFormAction& a) {
               // Compares with the list's real font and not with the option. If the font has a
               // size outside the table, none of the four is marked.
               a.setChecked(fHost.ResultListView().font().pointSize() == cFontSizes[a.Tag]);
             }});

  struct TUnit {
    std::string_view Name, Caption, Shortcut, Image;
    TSizeUnit Unit;
  };
  static constexpr TUnit units[] = {
      {"UnitBytesAction", TrNoop("&Bytes"), "Ctrl+B", "Bytes", TSizeUnit::suByte},
      {"UnitKBAction", TrNoop("&KB"), "Ctrl+K", "KB", TSizeUnit::suKilo},
      {"UnitMBAction", TrNoop("&MB"), "Ctrl+M", "MB", TSizeUnit::suMega},
      {"UnitGBAction", TrNoop("&GB"), "Ctrl+G", "GB", TSizeUnit::suGiga},
      {"UnitTBAction", TrNoop("&TB"), "Ctrl+T", "TB", TSizeUnit::suTera},
      {"UnitMixedAction", TrNoop("M&ixed"), "Ctrl+I", "Digits", TSizeUnit::suAuto}};
  // The unit travels in the tag as a number and is cast back in both handlers, so no handler
  // depends on the order of the table.
  for (const TUnit& unit : units)
    Add({.Name = unit.Name,
         .Caption = unit.Caption,
         .Hint = TrNoop("The unit in which sizes are shown."),
         .Shortcut = unit.Shortcut,
         .Image = unit.Image,
         .Group = fUnitGroup,
         .Tag = static_cast<int>(unit.Unit),
         .Execute =
             [this](TMainFormAction& a) { fHost.SetSizeUnit(static_cast<TSizeUnit>(a.Tag)); },
         .Update =
             [&options](TMainFormAction& a) {
               a.setChecked(options.GetSizeUnit() == static_cast<TSizeUnit>(a.Tag));
             }});

  static constexpr std::string_view dateNames[3] = {"ShowDateAction", "ShowDateWithTimeShortAction",
                                                    "ShowDateWithTimeLongAction"};
  // Runs parallel to dateNames. The table is static because the handlers read it by tag long after
  // this function has returned.
  static constexpr TDateFormat dateFormats[3] = {TDateFormat::dfDate, TDateFormat::dfDateTimeShort,
                                                 TDateFormat::dfDateTimeLong};
  for (int tag = 0; tag < 3; ++tag)
    Add({.Name = dateNames[tag],
         .Hint = TrNoop("The format in which dates are shown."),
         .Image = "Date_Time",
         .Group = fDateGroup,
         .Tag = tag,
         .Execute =
             [&options](TMainFormAction& a) {
               a.setChecked(true);
               options.SetDateTimeFormat(dateFormats[a.Tag]);
             },
         .Update =
             [&options](TMainFormAction& a) {
               // The caption shows the format: the time now written in it.
               a.setProperty("norvaneNoTranslation", true);
               // Writing the text at each update keeps the sample current and lets it follow a
               // changed format.
               a.setText(ToQ(TDateUtils::DateTimeToString(
                   TDateUtils::GetDateFormat(dateFormats[a.Tag]), TDateUtils::Now())));
               a.setChecked(options.GetDateTimeFormat() == dateFormats[a.Tag]);
             }});

  // Makes a check command for a yes/no option: pGet reads it, pSet stores it, and pAfter, if
  // given, lets the window or the search box act on the change. The action is returned so that a
  // caller can replace a handler.
  auto toggle = [this](std::string_view pName, std::string_view pCaption, std::string_view pHint,
                       std::string_view pImage, bool (TGlobalOptions::*pGet)() const,
                       std::function<void(bool)> pSet, std::function<void()> pAfter = {}) {
    TGlobalOptions* options = fOptions.get();
    return Add(
        {.Name = pName,
         .Caption = pCaption,
         .Hint = pHint,
         .Image = pImage,
         .Checkable = true,
         .Execute =
             [options, pGet, pSet, pAfter](TMainFormAction&) {
               // Negates the option as it is now and ignores the check mark. pAfter comes after
               // the store, since it reads the option to see what to do.
               pSet(!(options->*pGet)());
               if (pAfter)
                 pAfter();
             },
         .Update = [options, pGet](TMainFormAction& a) { a.setChecked((options->*pGet)()); }});
  };
  TGlobalOptions* o = fOptions.get();
  toggle("ShowCheckboxAction", TrNoop("&Check boxes"),
         TrNoop("Show a check box in front of every result."), "checkbox_check",
         &TGlobalOptions::GetShowCheckBoxes, [o](bool v) { o->SetShowCheckBoxes(v); });
  toggle(
      "ShowStartButtonAction", TrNoop("Show start/stop &buttons"),
      TrNoop("Search only when you press Start, not while you type."), "Service\\Start",
      &TGlobalOptions::GetShowStartButton, [o](bool v) { o->SetShowStartButton(v); },
      [this] { fHost.SetRibbonApplicationModes(); });
  TMainFormAction* autoComplete = toggle(
      "EnableAutoComplete", TrNoop("S&uggest patterns"),
      TrNoop("Suggest earlier searches while you type."), "recent_searches",
      &TGlobalOptions::GetAutoCompleteEnabled, [o](bool v) { o->SetAutoCompleteEnabled(v); },
      [this] { SearchBox()->ApplyHistoryOption(); });
  // Replaces the handler made by toggle, because this command depends on a second option:
  // suggestions come from the saved searches, so it is greyed while these are off. Its check mark
  // still shows the stored choice, which counts again when the history is switched back on.
  autoComplete->OnUpdate = [o](TMainFormAction& a) {
    a.setChecked(o->GetAutoCompleteEnabled());
    a.setEnabled(o->GetHistoryEnabled());
  };
  toggle(
      "EnableHistory", TrNoop("&Save recent searches"), TrNoop("Keep the searches you made."),
      "History", &TGlobalOptions::GetHistoryEnabled, [o](bool v) { o->SetHistoryEnabled(v); },
      [this] { SearchBox()->ApplyHistoryOption(); });
  toggle("MinimizeOnOpenFile", TrNoop("Minimize on &double click"),
         TrNoop("Minimize the window when you open a result."), "Arrow_left",
         &TGlobalOptions::GetMinimizeOnOpen, [o](bool v) { o->SetMinimizeOnOpen(v); });
  toggle("AutoCheckDrives", TrNoop("&Auto-Check new drives"),
         TrNoop("Search new drives as soon as they appear."), "Harddisk",
         &TGlobalOptions::GetAutoCheckDrives, [o](bool v) { o->SetAutoCheckDrives(v); });
  toggle("DisableSplashScreenAction", TrNoop("Disable s&plash screen"),
         TrNoop("Start without the splash screen."), "window_gear",
         &TGlobalOptions::GetDisableSplashScreen, [o](bool v) { o->SetDisableSplashScreen(v); });
  toggle("AlwaysStartAsAdminAction", TrNoop("&Always start as administrator"),
         TrNoop("Start the program with administrator rights every time."), "Lock",
         &TGlobalOptions::GetAlwaysStartAsAdministrator,
         [o](bool v) { o->SetAlwaysStartAsAdministrator(v); });

  struct TTheme {
    std::string_view Name, Caption;
    TUIStyle Style;
  };
  static constexpr TTheme themes[] = {
      {"DarkThemeAction", TrNoop("Da&rk theme"), TUIStyle::Dark},
      {"LightThemeAction", TrNoop("L&ight theme"), TUIStyle::Light},
      {"AutoThemeAction", TrNoop("S&ystem default"), TUIStyle::Auto}};
  // The handler just stores the chosen style and makes no call to the host; putting it on the
  // window is the work of the window's ApplyUIStyle.
  for (const TTheme& theme : themes)
    Add({.Name = theme.Name,
         .Caption = theme.Caption,
         .Hint = TrNoop("The colours of the window."),
         .Image = "Color",
         .Group = fThemeGroup,
         .Tag = static_cast<int>(theme.Style),
         .Execute = [o](TMainFormAction& a) { o->SetUIStyle(static_cast<TUIStyle>(a.Tag)); },
         .Update =
             [o](TMainFormAction& a) {
               a.setChecked(o->GetUIStyle() == static_cast<TUIStyle>(a.Tag));
             }});

  // The preview pane at the list's right, shown and hidden with its
  // splitter; its visibility and width stay with the settings.
  if (QWidget* pane = fHost.PreviewPaneControl()) {
    // This action has a class of its own, so what Add would do is done by hand here. If the host
    // returns no pane, the command does not exist at all and Find returns nullptr for it.
    auto* preview = new TToggleControlAction(this, fOptions.get());
    preview->SetCaption(TrNoop("&Preview pane"));
    preview->SetHint(TrNoop("Show the file preview on the right side."));
    preview->SetName("ShowFilePreviewAction");
    preview->SetSplitter(fHost.PreviewPaneSplitter());
    preview->SetControl(pane);
    preview->OnAfterToggle = [this](TToggleControlAction& pSender) {
      // isHidden is true only for a pane hidden explicitly. isVisible would also be false while
      // the whole window is hidden, for instance in the tray, and would wrongly report the pane as
      // off.
      AfterShowFilePreviewToggle(pSender.Control() && !pSender.Control()->isHidden());
      // Needed because AddOwnBehaviourAction attaches no hook that runs after the command.
      UpdateAll();
    };
    // Called last, when splitter, control and handler are in place, so that the action finds them
    // all when it loads its state.
    preview->Loaded();
    AddOwnBehaviourAction(preview, "ShowFilePreviewAction");
  }
  Add({.Name = "RunAsTrayIconAction",
       .Caption = TrNoop("&Minimize to a system tray icon"),
       .Hint = TrNoop("Keep the program in the system tray when its window closes."),
       .Image = "Norvane\\TaskIcon",
       .Checkable = true,
       .Execute = [this, o](TMainFormAction&) { fHost.SetRunAsTrayIcon(!o->GetRunAsTrayIcon()); },
       .Update = [o](TMainFormAction& a) { a.setChecked(o->GetRunAsTrayIcon()); }});
  Add({.Name = "TrayIconShowHideAction",
       .Caption = TrNoop("Show or Hide Norvane"),
       .Hint = TrNoop("Show or hide the window."),
       .Execute = [this](TMainFormAction&) { fHost.ToggleMainWindow(); }});
  Add({.Name = "HotkeyAction",
       .Hint = TrNoop("Choose the key that brings the window to the front."),
       .Image = "Hotkey",
       .Execute = [this](TMainFormAction&) { fHost.ShowHotkeyDialog(); },
       .Update =
           [this](TMainFormAction& a) {
             a.setProperty("norvaneNoTranslation", true);
             // Put together at each update, so that a new hotkey or another language shows by
             // itself. With the hotkey text "(Ctrl+Shift+U)" the caption reads "Select &hotkey
             // (Ctrl+Shift+U) ", the last blank included.
             a.setText(ToQ(Translate("Select &hotkey") + " " + fHost.HotkeyText() + " "));
           }});
  Add({.Name = "WriteOptionsAction",
       .Caption = TrNoop("Write Options"),
       .Hint = TrNoop("Save the settings now."),
       .Image = "SaveOptions",
       .Execute = [o](TMainFormAction&) { o->WriteOptionsIfIntended(); }});
}

// Makes the options dialog at its first use and keeps it, so later calls get the same object with
// its handler attached. The command window has to exist by then, as it becomes the parent.
TOptionsForm& TMainFormActions::OptionsForm() {
  if (!fOptionsForm) {
    fOptionsForm = std::make_unique<TOptionsForm>(fHost.CommandWindow(), *fOptions);
    fOptionsForm->OnApplied = [this](TOptionsForm& pForm) { OptionsApplied(pForm); };
  }
  return *fOptionsForm;
}

// Opens the dialog at the given page and returns what its Execute reports. Besides the options
// command, the mail check and the print preview come here to let the user set up their page.
bool TMainFormActions::ShowOptions(TOptionsPage pPage) {
  // Without user interface the dialog's default is Cancel: nothing changes.
  if (TProcessState::NoGui())
    return false;
  return OptionsForm().Execute(pPage);
}

// Carries changed settings over to the window after the dialog has applied them. The options
// already hold the new values, so each branch reads them from there. Only settings reported as
// changed are acted on, which spares needless work such as an index refresh.
void TMainFormActions::OptionsApplied(TOptionsForm& pForm) {
  // What the window shows of a changed setting, as its command does it.
  if (pForm.Changed("RunAsTrayIcon") || pForm.Changed("ShowTrayIconOnMinimizeOnly"))
    fHost.SetRunAsTrayIcon(fOptions->GetRunAsTrayIcon());
  if (pForm.Changed("ShowStartButton"))
    fHost.SetRibbonApplicationModes();
  if (pForm.Changed("SizeUnit"))
    fHost.SetSizeUnit(fOptions->GetSizeUnit());
  if (pForm.Changed("FontSize"))
    SetResultListFontSize(fOptions->GetFontSize());
  // Three settings share a single call, so the search box takes them over once even when all three
  // were changed.
  if (pForm.Changed("HistoryEnabled") || pForm.Changed("AutoCompleteEnabled") ||
      pForm.Changed("SearchHistoryPatternsCount"))
    if (auto searchBox = std::dynamic_pointer_cast<ISearchBoxPresenter>(
            fPresenterManager->GetPresenter(SearchBoxPresenterID)))
      searchBox->ApplyHistoryOption();
  if (pForm.Changed("DefaultValueAutomaticUpdates"))
    fHost.RequestIndexRefresh();
  // These settings alter how the rows look, not which rows there are, so a repaint is requested
  // and no new search.
  if (pForm.Changed("ShowCheckBoxes") || pForm.Changed("DateTimeFormat") ||
      pForm.Changed("UIStyle"))
    fHost.ResultListView().viewport()->update();
  UpdateAll();
}

void TMainFormActions::ContentFieldResized(int pWidth) {
  fOptions->SetContentFieldWidth(pWidth);
}

// Says whether a splitter position leaves at least the margin on both sides. With a client width
// of 400 and a margin of 100, widths from 100 to 300 pass. When the client is narrower than two
// margins no width passes, and the field keeps its size.
bool TMainFormActions::CanResizeContentField(int pNewWidth, int pClientWidth, int pMargin) {
  return pNewWidth >= pMargin && pNewWidth <= pClientWidth - pMargin;
}

// Cuts a stored width down to what the present window allows: 350 in a client width of 400 with a
// margin of 100 becomes 300, while 200 stays 200. The lower bound is not applied here, as
// CanResizeContentField does that for moves by the user.
int TMainFormActions::FitContentFieldWidth(int pWidth, int pClientWidth, int pMargin) {
  return pClientWidth - pMargin < pWidth ? pClientWidth - pMargin : pWidth;
}

// Goes through the action instead of calling the dialog directly, so the click behaves like the
// command itself, including its error handling and the update afterwards. Qt ignores trigger on a
// disabled action.
void TMainFormActions::ExcludeFilterTextClick() {
  if (TVellCustomAction* action = Find("CustomizeExcludeFilterAction"))
    action->trigger();
}

// --- system commands -------------------------------------------------------------------------

void TMainFormActions::NewInstance() {
  // The new window opens beside this one, 50 pixels further right and down.
  int left = 0, top = 0, width = 0, height = 0, dpi = 96;
  // Fetches the placement of the window in its normal state, so a maximised window does not hand
  // its full-screen size to the new one. The width and height come with the dpi they were measured
  // at and are unscaled below.
  fHost.GetNormalPlacement(left, top, width, height, dpi);
  TRect rect;
  rect.Left = left + 50;
  rect.Top = top + 50;
  rect.Right = rect.Left + UnscaleFromDpi(width, dpi) + 50;
  rect.Bottom = rect.Top + UnscaleFromDpi(height, dpi) + 50;
  // The new process finds its position in the settings, so the rectangle has to be stored and the
  // options written before StartSelf is called. It goes under the same key as this window's own
  // placement.
  fOptions->WriteRect(fHost.SettingsName() + "WindowPlacement.rcNormalPosition", rect);
  fOptions->WriteOptionsIfIntended();
  // A later start normally hands its command line to the running window; this switch asks for a
  // separate instance.
  if (fServices.StartSelf)
    fServices.StartSelf("/MULTI_INSTANCE");
}

// Starts the program again with administrator rights and takes the typed search along. With a
// blank search field the parameters are empty. A false result means the start failed, and the user
// is told.
void TMainFormActions::StartAsAdmin() {
  // The search text travels as one value of its own switch: a typed
  // "/UNINSTALL_ALL" stays a pattern, and blanks do not split it.
  if (fServices.RestartElevated &&
      !fServices.RestartElevated(SearchTextParameters(fHost.SearchFieldText())))
    TDialog::ShowUACElevationError();
}

void TMainFormActions::ToggleSkipElevationPrompt() {
  // The change runs in the background, so a second click could arrive before it is done; the flag
  // keeps two changes from overlapping.
  if (fSkipPromptBusy || !fServices.SetSkipElevationPrompt)
    return;
  // Decided here, on the GUI thread, so the worker gets a fixed goal and does not read the options
  // while they may be changing.
  const bool skip = !fOptions->SkipUAC();
  fSkipPromptBusy = true;
  // pkexec asks for the password meanwhile: the window goes on.
  QPointer<TMainFormActions> alive(this);
  // A copy of the function goes to the worker, which therefore uses nothing of this object. The
  // window may be closed while the password is being asked for.
  auto change = fServices.SetSkipElevationPrompt;
  TAsyncProcedure::CreateAndQueue([alive, change, skip] {
    std::string error;
    const bool done = change(skip, error);
    // Result and error text go back through the dispatcher, and the guarded pointer is tested
    // there, on the thread where the object can be destroyed. Testing it on the worker would prove
    // nothing about the next moment.
    TDispatcher::Queue([alive, done, error] {
      if (!alive)
        return;
      alive->fSkipPromptBusy = false;
      // The mark is read again from the option, so after a failed change the command shows the old
      // state once more.
      alive->UpdateAll();
      if (!done)
        TDialog::Show(Translate("Warning"), error, TVellDialogType::dtWarning,
                      {TVellDialogButton::dbOk}, TVellDialogResult::drOk);
    });
  });
}

// Joins folder and file name as they are, so the option's folder has to end with a separator.
// ToggleAutoStart creates its shortcut as "Norvane" in the same folder; it has to end up under
// this path, or the command would not recognise its own entry.
std::string TMainFormActions::AutoStartEntryPath() {
  return fOptions->GetAutoStartFolder() + std::string(cAutoStartFileName);
}

// The file itself is the state: no option is kept, so an entry removed by other means is noticed
// at the next update. A file-system error counts as no entry. The catch covers what building the
// path may throw, and logs it, because this runs at each update round.
bool TMainFormActions::HasAutoStartEntry() {
  try {
    std::error_code error;
    return std::filesystem::exists(AutoStartEntryPath(), error);
  } catch (const std::exception& error) {
    DebugLog(std::string("AutoStartAction: ") + error.what());
    return false;
  }
}

void TMainFormActions::ToggleAutoStart() {
  const std::string path = AutoStartEntryPath();
  if (HasAutoStartEntry()) {
    std::error_code error;
    // remove also returns false when the file had already gone, with no error set. That is the
    // wanted result, so only a real error is logged.
    if (!std::filesystem::remove(path, error) && error)
      DebugLog("AutoStartAction: " + path + ": " + error.message());
    return;
  }
  // The same entry as the start-up's /INSTALL_AUTOSTART writes.
  CreateShellShortcut(fOptions->GetAutoStartFolder() + "Norvane", TSystemInfo::ExecutablePath(),
                      "/TRAY", 1, Translate("Start Norvane in the system tray when you log in."));
}

void TMainFormActions::CreateSystemActions() {
  Add({.Name = "StdActionExit",
       .Caption = TrNoop("E&xit"),
       .Hint = TrNoop("End the program."),
       .Image = "Block",
       .Execute = [this](TMainFormAction&) { fHost.CloseMainWindow(); }});
  Add({.Name = "NewInstanceAction",
       .Caption = TrNoop("&New Instance"),
       .Hint = TrNoop("Open a second window of the program."),
       .Shortcut = "Ctrl+N",
       .Image = "Application",
       .Execute = [this](TMainFormAction&) { NewInstance(); }});
  Add({.Name = "StartAsAdminAction",
       .Caption = TrNoop("Start as &administrator"),
       .Hint = TrNoop("Start the program again with administrator rights."),
       .Image = "Lock",
       .Execute = [this](TMainFormAction&) { StartAsAdmin(); }});
  // Offered in an administrator instance only (the ribbon's modes): the
  // rule that lets the user start the program so without the password.
  Add({.Name = "SkipUACAction",
       .Caption = TrNoop("Skip User Account Control &Warning"),
       .Hint = TrNoop("Start with administrator rights without asking each time."),
       .Image = "Certificate",
       .Checkable = true,
       .Execute = [this](TMainFormAction&) { ToggleSkipElevationPrompt(); },
       .Update =
           [this](TMainFormAction& a) {
             // Both states are set at each round: the mark from the stored option, and enabled
             // unless a change is under way.
             a.setChecked(fOptions->SkipUAC());
             a.setEnabled(!fSkipPromptBusy);
           }});
  Add({.Name = "AutoStartAction",
       .Caption = TrNoop("&Launch at login"),
       .Hint = TrNoop("Start the program in the system tray when you log in."),
       .Image = "Schedule",
       .Checkable = true,
       .Execute = [this](TMainFormAction&) { ToggleAutoStart(); },
       .Update = [this](TMainFormAction& a) { a.setChecked(HasAutoStartEntry()); }});
  // Makes a check command for one context-menu entry. The same entry value is used for reading and
  // for switching, so the two commands below do not affect each other's state.
  auto contextMenuEntry = [this](std::string_view pName, std::string_view pCaption,
                                 std::string_view pHint, TNVContextMenuEntry pEntry) {
    Add({.Name = pName,
         .Caption = pCaption,
         .Hint = pHint,
         .Image = "Explorer",
         .Checkable = true,
         .Execute =
             [this, pEntry](TMainFormAction&) {
               fOptions->SetContextMenuEntry(!fOptions->HasContextMenuEntry(pEntry), pEntry);
             },
         .Update =
             [this, pEntry](TMainFormAction& a) {
               a.setChecked(fOptions->HasContextMenuEntry(pEntry));
             }});
  };
  contextMenuEntry("ShowSearchContextMenuEntry", TrNoop("&Search with Norvane"),
                   TrNoop("Offer a search with Norvane in the context menu of folders."),
                   TNVContextMenuEntry::nvcm_search);
  contextMenuEntry("ShowStartContextMenuEntry", TrNoop("Start &Norvane"),
                   TrNoop("Offer to start Norvane in the context menu of folders."),
                   TNVContextMenuEntry::nvcm_start);
  Add({.Name = "AzureRegistrationAction",
       .Caption = TrNoop("&Connect with Sharepoint Online"),
       .Hint = TrNoop("Sign in to search SharePoint Online."),
       .Image = "SharePoint_256px",
       .Execute = [this](TMainFormAction&) {
         // Lives on the stack: exec returns when the dialog is closed, and it is destroyed right
         // after. The options are lent to it as a plain pointer for that time.
         TAzureFrame dialog(fHost.CommandWindow(), fOptions.get());
         dialog.exec();
       }});
}

// --- help and the actions with behaviour of their own ---------------------------------------

void TMainFormActions::CreateHelpActions() {
  auto* help = new TShowHelpAction(this);
  // Only this one of the two help actions gets the key. Qt treats a shortcut shared by two active
  // actions as ambiguous and would trigger neither.
  help->setShortcut(QKeySequence(Qt::Key_F1));
  AddOwnBehaviourAction(help, "ShowHelpAction");
  // The ribbon's help button runs the same help; F1 belongs to the action
  // above, so that the key has one command.
  AddOwnBehaviourAction(new TShowHelpAction(this), "RibbonHelpAction");
  // The questions and the changes are chapters of the help that ships with
  // the program: the maker's web pages are not part of it.
  Add({.Name = "ShowKnowledgeBaseAction",
       .Caption = TrNoop("&Frequently Asked Questions"),
       .Hint = TrNoop("Show Frequently Asked Questions (FAQ)."),
       .Image = "Help\\FAQ",
       .Execute = [](TMainFormAction&) { OpenHelpChapter("faq"); }});
  Add({.Name = "WhatsNewAction",
       .Caption = TrNoop("&What is new?"),
       .Hint = TrNoop("Show changes that were introduced in the most recent updates."),
       .Execute = [](TMainFormAction&) { OpenHelpChapter("changes"); }});
  // No feedback platform exists for this program: there is no such command.
  AddOwnBehaviourAction(new TAboutAction(this), "AboutAction");
  Add({.Name = "CheckForUpdateAction",
       .Caption = TrNoop("Check for &updates"),
       .Hint = TrNoop("Look for a newer version of the program."),
       .Image = "Help\\Check For Update",
       .Execute = [](TMainFormAction&) {
         // Ctrl held: the update dialog even for a version that is not newer.
         StartManualUpdateCheck(QGuiApplication::keyboardModifiers() & Qt::ControlModifier);
       }});
  auto* portable = new TVellPortableAction(this);
  const TVellImageCollection& images = TVellResources::Instance().ImageCollection();
  // Sets index and icon the way Add does, since this action is made outside it. If the collection
  // has no such image, the action simply has none.
  if (const int index = images.IndexOf("Portable"); index >= 0) {
    portable->setProperty("ImageIndex", index);
    portable->setIcon(images.Icon(index));
  }
  AddOwnBehaviourAction(portable, "PortableAction");
  Add({.Name = "OptionsAction",
       .Caption = TrNoop("&Options"),
       .Hint = TrNoop("Change the settings of the program."),
       .Image = "Options",
       .Execute = [this](TMainFormAction&) { ShowOptions(TOptionsPage::opGeneral); }});
}

// False when no service was given, so the start command is then enabled and the stop command is
// not. The export services fall back on this when they have no test of their own.
bool TMainFormActions::IsSearching() {
  return fServices.IsSearching && fServices.IsSearching();
}

} // namespace norvane
