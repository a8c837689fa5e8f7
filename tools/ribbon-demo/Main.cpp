// norvane-ribbon-demo: the main window's ribbon with every tab, over actions
// that carry the window's captions, for tools/screenshot and for people who
// check the look.
//
//   norvane-ribbon-demo [--dark] [--tab home|filters|view|options|help|results]
//                    [--minimized] [--menu] [--admin] [--start-button] [--debug]
//                    [--saved] [--font-size POINTS] [--width PIXELS]
//
// --font-size gives the desktop's type that size (as a large-font setting
// does); --width makes the window that wide, so that groups short of room
// show how they give it.
// --saved opens the saved-search gallery, whose items are actions under two
// headings as the search box fills it.
#include "app/RibbonMarkup.h"
#include "app/RibbonValueEdits.h"
#include "services/Localization.h"
#include "ui/Ribbon.h"
#include "ui/Style.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

using namespace norvane;

// The captions of the window's actions (the commands of the main window
// give them there).
const std::map<std::string, const char*> kCaptions = {
    {"AboutAction", "&About"},
    {"AlwaysStartAsAdminAction", "&Always start as administrator"},
    {"AutoCheckDrives", "&Auto-Check new drives"},
    {"AutoSortAction", "Al&ways sort"},
    {"AutoStartAction", "&Launch at Windows startup"},
    {"AutoThemeAction", "S&ystem default"},
    {"AzureRegistrationAction", "&Connect with Sharepoint Online"},
    {"BulkRenameAction", "&Bulk rename"},
    {"CheckForUpdateAction", "Check for &updates"},
    {"ContentSearchAction", "&Content Search"},
    {"CopyFolderPathToClipboardAction", "Copy &folder path"},
    {"CopyNameToClipboardAction", "Copy &name"},
    {"CopyPathToClipboardAction", "Copy &path"},
    {"CopySearchResultsAction", "&Copy"},
    {"CopySearchResultsToClipBoard", "Copy &list"},
    {"CustomizeExcludeFilterAction", "Customize &filter"},
    {"CutSearchResultsAction", "C&ut"},
    {"DarkThemeAction", "Da&rk theme"},
    {"DateAccessedIntervalAction", "Date &accessed"},
    {"DateCreatedIntervalAction", "Date &created"},
    {"DateModifiedIntervalAction", "Date &modified"},
    {"DeleteAction", "&Delete"},
    {"DisableSplashScreenAction", "Disable s&plash screen"},
    {"EnableAutoComplete", "S&uggest patterns"},
    {"EnableHistory", "&Save recent searches"},
    {"ExcludeFilterAction", "E&xclude filter"},
    {"ExportAction", "&Export"},
    {"ExportAsCsvAction", "&CSV file"},
    {"ExportAsExcelAction", "&Excel file"},
    {"ExportAsHtmlAction", "&HTML file"},
    {"ExportAsPdfAction", "&PDF file"},
    {"ExportAsTextAction", "&Text file"},
    {"FilePrintSetup", "Print set&up"},
    {"FontSizeExtraLargeAction", "&Extra large"},
    {"FontSizeLargeAction", "&Large"},
    {"FontSizeMediumAction", "&Medium"},
    {"FontSizeSmallAction", "&Small"},
    {"GiveFeedbackAction", "Feature Voting"},
    {"GrpSizeFilters", "File size filters"},
    {"HotkeyAction", "Select &hotkey"},
    {"IncludeFilesAction", "Include &files"},
    {"IncludeFoldersAction", "Inc&lude folders"},
    {"IncludeSubFoldersAction", "Include s&ubfolders"},
    {"InvertSelectionAction", "&Invert selection"},
    {"LightThemeAction", "L&ight theme"},
    {"MatchNormalizedTextAction", "&Ignore umlauts/accents"},
    {"MinimizeOnOpenFile", "Minimize on &double click"},
    {"MoveCheckedAction", "File operation&s"},
    {"NewInstanceAction", "&New Instance"},
    {"OpenAction", "&Open"},
    {"OpenContentFilterAction", "Configure &content search"},
    {"OpenFileGroupsAction", "Configure file &groups"},
    {"OpenInExplorerAction", "Open file loc&ation"},
    {"OpenPropertiesAction", "Propert&ies"},
    {"PortableAction", "&Portable installation"},
    {"PrintSearchResults", "&Print list"},
    {"ProcessFileChangesAction", "&Watch for file system changes"},
    {"QueryComposerBtn", "Input help"},
    {"RefreshIndexAction", "R&escan"},
    {"RefreshResultsAction", "Refre&sh"},
    {"RenameAction", "Rena&me"},
    {"ResetSearchAction", "&Clear"},
    {"RibbonHelpAction", "Ribbon &help"},
    {"RunAsTrayIconAction", "&Minimize to a system tray icon"},
    {"SelectAdditionalColumnsAction", "&More Columns..."},
    {"SelectAllSearchResultsAction", "&Select all"},
    {"SelectNoneAction", "Select &none"},
    {"SelectSearchDirectoryAction", "Add &directory"},
    {"ShowCheckboxAction", "&Check boxes"},
    {"ShowDateAction", "16.12.2026"},
    {"ShowDateWithTimeLongAction", "16.12.2026 15:42:07"},
    {"ShowDateWithTimeShortAction", "16.12.2026 15:42"},
    {"ShowFilePreviewAction", "&Preview pane"},
    {"ShowHelpAction", "Show &help"},
    {"ShowKnowledgeBaseAction", "&Frequently Asked Questions"},
    {"ShowSearchContextMenuEntry", "&Search with Norvane"},
    {"ShowStartButtonAction", "Show start/stop &buttons"},
    {"ShowStartContextMenuEntry", "Start &Norvane"},
    {"SkipUACAction", "Skip User Account Control &Warning"},
    {"SortAscendingAction", "&Ascending"},
    {"SortDescendingAction", "D&escending"},
    {"StartAsAdminAction", "Start as &administrator"},
    {"StartSearchAction", "&Start"},
    {"StdActionExit", "E&xit"},
    {"StopSearchAction", "Sto&p"},
    {"TrayIconShowHideAction", "Show | Hide  Norvane"},
    {"UnitBytesAction", "&Bytes"},
    {"UnitGBAction", "&GB"},
    {"UnitKBAction", "&KB"},
    {"UnitMBAction", "&MB"},
    {"UnitMixedAction", "M&ixed"},
    {"UnitTBAction", "&TB"},
    {"UseExcludeFilterAction", "&Use filter"},
    {"WhatsNewAction", "&What is new?"},
    {"WriteOptionsAction", "Write Options"},
};

// The words --tab accepts, each with the command id that SetActiveTab gets. The ids have to agree
// with those in the ribbon's markup. A word that is not listed here leaves the ribbon on the tab
// it opens with.
const std::map<std::string, int> kTabs = {{"home", ribbon_cmd::TabHome},
                                          {"filters", 206},
                                          {"view", 142},
                                          {"options", 141},
                                          {"help", 139},
                                          {"results", 20}};

// Makes gallery items that have a label but no action behind them. They share one glyph, or have
// an empty icon when pGlyph is null. The labels are read as UTF-8, which "Français" and "Español"
// need.
std::vector<TRibbonCollectionItem> Items(std::initializer_list<const char*> pLabels,
                                         const char* pGlyph = nullptr) {
  std::vector<TRibbonCollectionItem> items;
  for (const char* label : pLabels)
    items.push_back({QString::fromUtf8(label), pGlyph ? RibbonGlyph(pGlyph) : QIcon(), 0, {}});
  return items;
}

} // namespace

// The actions are made first, one for each suitable element of the command table and named after
// it, then given captions, check marks and gallery items. After that the ribbon is created, its
// command handlers and application modes are set, and only then is the markup loaded. Tab,
// minimized state and open menus come last, as they need a loaded ribbon.
int main(int argc, char** argv) {
  // Created before the arguments are read: Qt takes out the options it knows itself and lowers
  // argc, so the loop below sees only what is left.
  QApplication application(argc, argv);
  bool dark = false, minimized = false, menu = false, admin = false, startButton = false,
       debug = false, saved = false;
  std::string tab = "home";
  // 0 keeps the desktop's font size. Text that is not a number also gives 0 through atof.
  double fontSize = 0;
  // 0 stands for the default width; atoi gives 0 for text that is not a number, so that falls back
  // to the default too.
  int width = 0;
  // An option with a value counts only if another argument follows, and ++i steps over the value
  // so that it is not read as an option. A "--tab" at the very end is ignored, as is any unknown
  // argument.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dark") == 0)
      dark = true;
    else if (std::strcmp(argv[i], "--minimized") == 0)
      minimized = true;
    else if (std::strcmp(argv[i], "--menu") == 0)
      menu = true;
    else if (std::strcmp(argv[i], "--admin") == 0)
      admin = true;
    else if (std::strcmp(argv[i], "--start-button") == 0)
      startButton = true;
    else if (std::strcmp(argv[i], "--debug") == 0)
      debug = true;
    else if (std::strcmp(argv[i], "--saved") == 0)
      saved = true;
    else if (std::strcmp(argv[i], "--tab") == 0 && i + 1 < argc)
      tab = argv[++i];
    else if (std::strcmp(argv[i], "--font-size") == 0 && i + 1 < argc)
      fontSize = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc)
      width = std::atoi(argv[++i]);
  }
  TLocalization::Initialize();
  // The desktop's type as a large-font setting gives it, before the
  // program's style takes it over.
  if (fontSize > 0) {
    // A copy of the current font keeps its family and weight, and only the size changes. The test
    // above keeps out 0 and negative sizes, which setPointSizeF does not accept.
    QFont desktop = QApplication::font();
    desktop.setPointSizeF(fontSize);
    QApplication::setFont(desktop);
  }
  ApplyProgramStyle(application, dark ? TProgramStyle::psDark : TProgramStyle::psLight);
  RegisterApplicationRibbon();

  QWidget window;
  window.setWindowTitle("Norvane");
  auto* rows = new QVBoxLayout(&window);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  // The actions: plain ones with the captions, check marks for the options,
  // galleries with a few items.
  for (const TRibbonMarkupElement& element : ApplicationRibbonCommandTable()->Elements()) {
    const std::string& name = element.Name;
    // These elements get no QAction: tabs, groups, headings, plain commands and the size editors.
    // MinSizeSpinEditAction and MinSizeComboBoxAction are left out here and bound in
    // OnCommandCreate below, while MinSizeCheckBoxAction gets an action like any other.
    if (name.starts_with("Tab") || name.starts_with("ConTab") || name.starts_with("Grp") ||
        name.starts_with("Hdr") || name.starts_with("Cmd") ||
        name.find("SpinEdit") != std::string::npos || name.find("ComboBox") != std::string::npos)
      continue;
    // The ending of the name decides the class. The galleries filled below are cast to
    // TRibbonCollectionAction, which a plain QAction would fail.
    QAction* action = name.ends_with("CollectionAction") ? new TVellRibbonCollectionAction(&window)
                                                         : new QAction(&window);
    // The object name is the key by which find() below gets at the action.
    action->setObjectName(QString::fromStdString(name));
    // An action without an entry in kCaptions keeps an empty text here; the check boxes for dates
    // and sizes get theirs further down.
    const auto caption = kCaptions.find(name);
    if (caption != kCaptions.end())
      action->setText(QString::fromUtf8(caption->second));
    // An action has to be checkable before setChecked below can give it a visible mark, so every
    // name in that list must be matched here. The prefixes take in whole families: "Unit" covers
    // UnitBytesAction to UnitTBAction, and a new name with such a prefix becomes checkable too.
    if (name.find("CheckBox") != std::string::npos || name.starts_with("Show") ||
        name.starts_with("Include") || name.starts_with("Enable") || name.starts_with("Unit") ||
        name.starts_with("FontSize") || name.ends_with("ThemeAction") || name.starts_with("Sort") ||
        name == "AutoSortAction" || name == "MatchNormalizedTextAction" ||
        name == "ProcessFileChangesAction" || name == "RunAsTrayIconAction" ||
        name == "MinimizeOnOpenFile" || name == "AutoCheckDrives" ||
        name == "UseExcludeFilterAction" || name == "ExcludeFilterAction" ||
        name == "ContentSearchAction" || name == "AutoStartAction" ||
        name == "DisableSplashScreenAction" || name == "AlwaysStartAsAdminAction")
      action->setCheckable(true);
  }
  // Searches the window's children by object name and gives null when no action has it.
  auto find = [&window](const char* pName) { return window.findChild<QAction*>(pName); };
  // The options that start out switched on. A name without an action is skipped.
  for (const char* on : {"IncludeFilesAction", "IncludeSubFoldersAction", "EnableHistory",
                         "EnableAutoComplete", "UnitMixedAction", "FontSizeMediumAction",
                         "LightThemeAction", "ShowDateWithTimeShortAction", "SortAscendingAction",
                         "ProcessFileChangesAction", "RunAsTrayIconAction", "AutoCheckDrives",
                         "MinSizeCheckBoxAction", "DateModifiedCheckBoxAction", "AutoSortAction"})
    if (QAction* action = find(on))
      action->setChecked(true);
  // From here on the result of find() is used without a null check, so these names have to be in
  // the command table and must not be among those the loop above skips.
  find("DateModifiedCheckBoxAction")->setText("Modified");
  find("DateCreatedCheckBoxAction")->setText("Created");
  find("DateAccessedCheckBoxAction")->setText("Accessed");
  find("MinSizeCheckBoxAction")->setText("Minimum size");
  find("MaxSizeCheckBoxAction")->setText("Maximum size");
  find("StopSearchAction")->setEnabled(false);
  find("RefreshResultsAction")->setShortcut(QKeySequence(Qt::Key_F5));
  find("RefreshResultsAction")->setToolTip("Search again with the same input.");
  // One entry per gallery: action name, items, glyph name and the zero-based index of the selected
  // item. With 0 the language gallery starts on "English"; -1 is the index of no item.
  for (const auto& [name, items, glyph, selected] :
       std::vector<std::tuple<const char*, std::vector<TRibbonCollectionItem>, const char*, int>>{
           {"FileGroupsCollectionAction",
            Items(
                {"Documents", "Pictures", "Music", "Videos", "Archives", "Programs", "Source code"},
                "groups"),
            "groups", 0},
           {"SavedSearchesCollectionAction",
            Items({"Invoices 2026", "Large videos", "Logs of today"}), nullptr, -1},
           {"VisibleColumnsCollectionAction",
            Items({"Name", "Path", "Size", "Last change", "Type", "Attributes"}), nullptr, -1},
           {"SortColumnCollectionAction", Items({"Name", "Path", "Size", "Last change"}), nullptr,
            0},
           {"LanguageCollectionAction", Items({"English", "Deutsch", "Français", "Español"}),
            nullptr, 0}}) {
    // The cast gives null for a missing or plain action and is not checked, so a name added to the
    // table has to be in the command table and end in "CollectionAction".
    auto* collection = qobject_cast<TRibbonCollectionAction*>(find(name));
    // The items go in before the selection, because the index refers to them.
    collection->SetItems(items);
    collection->SetSelectedItem(selected);
    (void)glyph;
  }

  // The saved-search gallery as the search box fills it: one action per
  // saved search, then the two commands.
  std::vector<TRibbonCollectionItem> savedItems;
  // Makes one action and appends a gallery item that carries it. pHint becomes the tool tip, with
  // a line break between its parts, and pCategory is the heading the item stands under. The calls
  // below give three items under "Saved searches" and then two under "Options", in that order.
  auto savedItem = [&](const char* pCaption, const char* pHint, const char* pGlyph,
                       const char* pCategory) {
    // The window owns the action. It gets no object name, so find() does not come across it.
    auto* action = new QAction(RibbonGlyph(pGlyph), pCaption, &window);
    action->setToolTip(pHint);
    // Label and icon are taken from the action, so item and action start out alike.
    savedItems.push_back({action->text(), action->icon(), 0, {}, action, pCategory});
  };
  savedItem("Invoices 2026", "Search pattern: invoice*.pdf\nFiles only\nModified: This year",
            "saved", "Saved searches");
  // The minimum size in the hint is 1024 * 1024 * 1024.
  savedItem("Large videos", "Search pattern: *.mp4\nFiles only\nMinimum size: 1073741824", "saved",
            "Saved searches");
  savedItem("Logs of today", "Search pattern: *.log\nFiles only\nModified: Today", "saved",
            "Saved searches");
  savedItem("&Save current search", "Save the current search settings.", "star", "Options");
  savedItem("&Manage saved searches", "Delete or sort saved searches.", "options", "Options");
  // This gallery already got three plain items in the loop above; this later call gives it the
  // five that carry actions. The vector is moved away here, so savedItem has to be called before
  // this line to have an effect.
  qobject_cast<TRibbonCollectionAction*>(find("SavedSearchesCollectionAction"))
      ->SetItems(std::move(savedItems));
  find("SavedSearchesCollectionAction")->setText("Saved searches");

  // Created once the actions exist as children of the same window, and filled only by Load further
  // down.
  auto* ribbon = new TRibbon(&window);
  rows->addWidget(ribbon);
  auto* search = new QLineEdit(&window);
  search->setPlaceholderText("Search for file names, e.g. *.pdf | report*");
  search->setText("*.pdf");
  auto* searchRow = new QWidget(&window);
  auto* searchLayout = new QVBoxLayout(searchRow);
  // Scaled to the window's resolution. The bottom margin is half of it, so an unscaled 8 gives 4
  // between the search box and the list.
  const int margin = ScaleToControlDpi(&window, 8);
  searchLayout->setContentsMargins(margin, margin, margin, margin / 2);
  searchLayout->addWidget(search);
  rows->addWidget(searchRow);
  auto* list = new QTreeWidget(&window);
  list->setHeaderLabels({"Name", "Path", "Size", "Last change"});
  list->setRootIsDecorated(false);
  // Twelve rows with computed values: the years run from 2014 to 2025 and the sizes from 120 KB to
  // 527 KB in steps of 37. The hour is 8 + i % 9, which stays between 8 and 16; row 9 starts again
  // at 8:05.
  for (int i = 0; i < 12; ++i)
    list->addTopLevelItem(new QTreeWidgetItem(
        {QString("Quarterly report %1.pdf").arg(2014 + i), "/home/anna/Documents/Reports",
         QString("%1 KB").arg(120 + i * 37), QString("16.12.2026 %1:05").arg(8 + i % 9)}));
  list->header()->resizeSection(0, ScaleToControlDpi(&window, 260));
  list->header()->resizeSection(1, ScaleToControlDpi(&window, 320));
  // The only row with a stretch factor, so the list takes the height that ribbon, search box and
  // status bar leave.
  rows->addWidget(list, 1);

  // The size editors as the main window binds them.
  TRibbonSizeValueEdit minSize;
  // Both editors are declared after the window and so are destroyed before it and the ribbon it
  // owns. The handlers below hold references to them, which is why the ribbon is unloaded by hand
  // at the end of main.
  TRibbonSizeValueEdit maxSize;
  // Has to be set before Load, so that commands created while loading reach it. The command id
  // alone decides the static_cast: combo boxes are taken as collections and spin edits as
  // decimals, so a case has to fit the kind of control the markup gives that id.
  ribbon->OnCommandCreate = [&](TUICommand& pCommand) {
    switch (pCommand.CommandId()) {
    case ribbon_cmd::MinSizeComboBoxAction:
      minSize.SetComboBox(static_cast<TUICommandCollection*>(&pCommand));
      // 1024 * 1024, set as soon as the combo box is bound.
      minSize.SetValue(1048576);
      break;
    case ribbon_cmd::MaxSizeComboBoxAction:
      maxSize.SetComboBox(static_cast<TUICommandCollection*>(&pCommand));
      // 2 * 1024 * 1024 * 1024, one more than the largest signed 32-bit number, so the literal has
      // a 64-bit type.
      maxSize.SetValue(2147483648);
      break;
    case ribbon_cmd::MinSizeSpinEditAction:
      minSize.SetSpinEdit(static_cast<TUICommandDecimal*>(&pCommand));
      break;
    case ribbon_cmd::MaxSizeSpinEditAction:
      maxSize.SetSpinEdit(static_cast<TUICommandDecimal*>(&pCommand));
      break;
    default:
      break;
    }
  };
  // The counterpart of OnCommandCreate: each editor lets go of a command when it is destroyed, so
  // that it keeps no pointer to a deleted object. The four ids are distinct, so at most one of the
  // tests applies to a call.
  ribbon->OnCommandDestroy = [&](TUICommand& pCommand) {
    if (pCommand.CommandId() == ribbon_cmd::MinSizeComboBoxAction)
      minSize.SetComboBox(nullptr);
    if (pCommand.CommandId() == ribbon_cmd::MaxSizeComboBoxAction)
      maxSize.SetComboBox(nullptr);
    if (pCommand.CommandId() == ribbon_cmd::MinSizeSpinEditAction)
      minSize.SetSpinEdit(nullptr);
    if (pCommand.CommandId() == ribbon_cmd::MaxSizeSpinEditAction)
      maxSize.SetSpinEdit(nullptr);
  };
  // The bits of 0x9 are always set, and exactly one of 0x4 and 0x2 is added, depending on --admin.
  // Without options the value is 0xB, with --admin 0xD, and with --admin and --start-button 0x80D.
  // The type is unsigned because --debug sets the topmost of the 32 bits.
  uint32_t modes = 0x9 | (admin ? 0x4 : 0x2);
  if (startButton)
    modes |= 0x800;
  if (debug)
    modes |= 0x80000000;
  ribbon->SetApplicationModes(modes);
  // Handlers and modes are in place by now; what follows works on the loaded ribbon.
  ribbon->Load(kApplicationRibbon);
  // Comes before the tab is chosen, so that the tabs of this context are already available when
  // --tab asks for one.
  ribbon->SetContextualTabAvailability(ribbon_cmd::ConTabResultList,
                                       TContextAvailability::caAvailable);
  // An unknown word after --tab is passed over without a message. Without the option the word is
  // "home", which is in the table.
  if (const auto it = kTabs.find(tab); it != kTabs.end())
    ribbon->SetActiveTab(it->second);
  ribbon->SetMinimized(minimized);

  auto* status = new QStatusBar(&window);
  // A fixed text: the number has to be changed together with the count of the loop that fills the
  // list.
  status->showMessage("12 objects found");
  rows->addWidget(status);
  // A width from the command line is used as given, while the default width and the height are
  // scaled to the window's resolution. A negative width counts as none.
  window.resize(width > 0 ? width : ScaleToControlDpi(&window, 1180),
                ScaleToControlDpi(&window, 560));
  window.show();
  // The timer runs only once the event loop has started, 200 milliseconds on, when the window is
  // already shown and the menu has a button to open at.
  if (menu)
    QTimer::singleShot(200, [ribbon] { ribbon->ApplicationMenuButton()->showMenu(); });
  if (saved)
    QTimer::singleShot(200, [ribbon] {
      // The ribbon finds its controls by command id, so the name is first turned into an id
      // through the command table. If the control is not a tool button, the cast gives null and
      // nothing opens. showMenu on a tool button returns only when the menu is closed, so a direct
      // call here would keep main from reaching exec.
      const TRibbonMarkupElement* element =
          ApplicationRibbonCommandTable()->FindByName("SavedSearchesCollectionAction");
      if (auto* button = qobject_cast<QToolButton*>(ribbon->ControlOf(element->CommandId)))
        button->showMenu();
    });
  const int result = application.exec();
  // Done while the two size editors still exist, since the ribbon's handlers refer to them. The
  // ribbon itself is deleted later, with the window.
  ribbon->Unload();
  return result;
}
