// The main window's ribbon: the command table in the order the window's
// actions were numbered, and the layout of tabs, groups and controls over
// those commands.
#include "app/RibbonMarkup.h"

#include "app/MainFormRibbon.h"
#include "ui/Translate.h"

#include <mutex>
#include <utility>

namespace norvane {

namespace {

// Turns one table of command names and numeric ids into the two data structures the ribbon is
// described by: a flat list of command elements, and a tree of tabs, groups and controls that
// refer to commands by id. The layout is written with names; the small builder functions resolve
// each one through Id while BuildLayout assembles the tree. The list and the layout are each built
// on first use, kept in a function-local static and handed out as shared pointers to const.
// RegisterApplicationRibbon passes both to their classes' registries, once per process. No command
// handler is attached here; a control carries just its id.
struct TNamedId {
  const char* Name;
  int Id;
};

// Names and ids of the commands; only these ids exist in the ribbon.
constexpr TNamedId kCommands[] = {
    {"AboutAction", 2},
    {"AlwaysStartAsAdminAction", 55},
    {"ApplicationAction", 127},
    {"AutoCheckDrives", 4},
    {"AutoSortAction", 5},
    {"AutoStartAction", 6},
    {"AutoThemeAction", 200},
    {"BulkRenameAction", 218},
    {"CheckForUpdateAction", 7},
    {"CmdDateTimeFormat", 19},
    {"CmdExcludeFilter", 17},
    {"CmdExport", 192},
    {"CmdFontSize", 122},
    {"CmdRefresh", 16},
    {"ConTabDummy", 14},
    {"ConTabDummy2", 133},
    {"ConTabDummy3", 135},
    {"ConTabDummy4", 138},
    {"ConTabDummy5", 145},
    {"ConTabResultList", 195},
    {"ContentSearchAction", 196},
    {"CopyNameToClipboardAction", 167},
    {"CopyPathToClipboardAction", 24},
    {"CopySearchResultsAction", 25},
    {"CopySearchResultsToClipBoard", 26},
    {"CustomizeExcludeFilterAction", 32},
    {"CutSearchResultsAction", 27},
    {"DarkThemeAction", 198},
    {"DateAccessedCheckBoxAction", 28},
    {"DateAccessedIntervalAction", 29},
    {"DateCreatedCheckBoxAction", 214},
    {"DateCreatedIntervalAction", 213},
    {"DateModifiedCheckBoxAction", 215},
    {"DateModifiedIntervalAction", 23},
    {"DeleteAction", 172},
    {"DisableSplashScreenAction", 204},
    {"DummySplitButton", 155},
    {"EnableAutoComplete", 30},
    {"EnableHistory", 31},
    {"ExcludeFilterAction", 194},
    {"ExportAction", 89},
    {"ExportAsCsvAction", 177},
    {"ExportAsExcelAction", 178},
    {"ExportAsHtmlAction", 179},
    {"ExportAsPdfAction", 180},
    {"ExportAsTextAction", 176},
    {"FileGroupsCollectionAction", 36},
    {"FilePrintSetup", 35},
    {"FontSizeExtraLargeAction", 121},
    {"FontSizeLargeAction", 120},
    {"FontSizeMediumAction", 119},
    {"FontSizeSmallAction", 118},
    {"GiveFeedbackAction", 217},
    {"GrpClipboard", 41},
    {"GrpDateFilters", 212},
    {"GrpDebug", 170},
    {"GrpDummy", 34},
    {"GrpExport", 216},
    {"GrpFileGroups", 40},
    {"GrpFilter", 50},
    {"GrpHelp", 52},
    {"GrpOpen", 165},
    {"GrpOptions", 128},
    {"GrpOrganize", 114},
    {"GrpOtherFilters", 51},
    {"GrpResultList", 43},
    {"GrpSearch", 59},
    {"GrpSearchField", 60},
    {"GrpSelect", 160},
    {"GrpShowOrHide", 68},
    {"GrpSizeFilters", 211},
    {"GrpSort", 42},
    {"GrpStartStop", 203},
    {"GrpTools", 163},
    {"GrpUnit", 66},
    {"GrpVersion", 67},
    {"HdrAppearance", 197},
    {"HdrClipboard", 144},
    {"HdrExplorer", 129},
    {"HdrFile", 168},
    {"HdrHistory", 130},
    {"HdrMinimize", 54},
    {"HdrMisc", 21},
    {"HdrPrint", 169},
    {"HdrShortcut", 156},
    {"HdrStart", 63},
    {"HotkeyAction", 157},
    {"IncludeFilesAction", 73},
    {"IncludeFoldersAction", 74},
    {"IncludeSubFoldersAction", 115},
    {"InvertSelectionAction", 76},
    {"LanguageCollectionAction", 153},
    {"LightThemeAction", 199},
    {"MatchNormalizedTextAction", 124},
    {"MaxSizeCheckBoxAction", 208},
    {"MaxSizeComboBoxAction", 22},
    {"MaxSizeSpinEditAction", 210},
    {"MinimizeOnOpenFile", 78},
    {"MinSizeCheckBoxAction", 207},
    {"MinSizeComboBoxAction", 18},
    {"MinSizeSpinEditAction", 209},
    {"MoveCheckedAction", 45},
    {"NewInstanceAction", 219},
    {"OpenAction", 166},
    {"OpenContentFilterAction", 220},
    {"OpenFileGroupsAction", 33},
    {"OpenInExplorerAction", 80},
    {"OpenPropertiesAction", 56},
    {"OptionsAction", 126},
    {"PortableAction", 189},
    {"PrintSearchResults", 82},
    {"ProcessFileChangesAction", 83},
    {"RefreshIndexAction", 84},
    {"RefreshResultsAction", 85},
    {"RenameAction", 171},
    {"ResetSearchAction", 132},
    {"RibbonHelpAction", 162},
    {"RunAsTrayIconAction", 88},
    {"SavedSearchesCollectionAction", 158},
    {"SelectAllSearchResultsAction", 90},
    {"SelectNoneAction", 161},
    {"SelectSearchDirectoryAction", 159},
    {"ShowCheckboxAction", 173},
    {"ShowDateAction", 96},
    {"ShowDateWithTimeLongAction", 97},
    {"ShowDateWithTimeShortAction", 98},
    {"ShowFilePreviewAction", 99},
    {"ShowHelpAction", 152},
    {"ShowKnowledgeBaseAction", 190},
    {"ShowSearchContextMenuEntry", 100},
    {"ShowStartButtonAction", 202},
    {"ShowStartContextMenuEntry", 101},
    {"SizeFilterPopupAction", 205},
    {"SkipUACAction", 102},
    {"SortAscendingAction", 103},
    {"SortColumnCollectionAction", 174},
    {"SortDescendingAction", 136},
    {"StartAsAdminAction", 164},
    {"StartSearchAction", 201},
    {"StdActionExit", 137},
    {"StopSearchAction", 112},
    {"TabFilters", 206},
    {"TabHelp", 139},
    {"TabHome", 140},
    {"TabOperations", 20},
    {"TabOptions", 141},
    {"TabView", 142},
    {"TrayIconShowHideAction", 143},
    {"UnitBytesAction", 146},
    {"UnitGBAction", 147},
    {"UnitKBAction", 148},
    {"UnitMBAction", 149},
    {"UnitMixedAction", 150},
    {"UnitTBAction", 151},
    {"UseExcludeFilterAction", 131},
    {"VisibleColumnsCollectionAction", 154},
    {"WhatsNewAction", 191},
    {"WriteOptionsAction", 193},
    {"HdrSearch", 221},
    {"GrpApplication", 222},
    {"AzureRegistrationAction", 224},
    // The program's own commands beyond the table above.
    {"ExportAsPathListAction", 230},
    {"EmailSearchResultsAction", 231},
    {"PrintPreviewAction", 232},
};

// The label title resource of the one element that has one.
constexpr int kAzureRegistrationLabel = 60012;

// Looks a name up by a linear scan over kCommands, comparing the text exactly, so case matters:
// "TabHome" gives 140, "tabhome" gives 0. No row uses 0 as its id, so 0 can't be mistaken for a
// real command. The scan runs for every control, group and tab, but only while BuildLayout runs,
// which happens once.
int Id(std::string_view pName) {
  for (const TNamedId& command : kCommands)
    if (pName == command.Name)
      return command.Id;
  // A layout naming an unknown command is a programming error caught by the
  // layout test; it shows as an empty place.
  return 0;
}

using K = TRibbonControlKind;
using S = TRibbonControlSize;

// The builder that the shorter helpers below end in; they fix the kind, and mostly the size, and
// pass the rest on. pItems holds the nested controls: a menu's entries, or the combo box inside a
// spinner. It stands before pLabel, so a control with a label but no items has to pass an empty {}
// in between. Modes and NewColumn are not set here and keep the struct's defaults until InModes or
// Column changes them.
TRibbonControl Ctl(K pKind, std::string_view pName, S pSize, std::string pImage,
                   std::vector<TRibbonControl> pItems = {}, std::string pLabel = {}) {
  TRibbonControl control;
  control.Kind = pKind;
  // The name itself is not stored in the control. A control whose name has no row in kCommands is
  // still built and added, with id 0, so a new command needs its row before the layout can use it.
  control.CommandId = Id(pName);
  control.Size = pSize;
  control.Image = std::move(pImage);
  control.Items = std::move(pItems);
  control.Label = std::move(pLabel);
  return control;
}
// Leaves the label empty, as Small and Toggle do. A button that needs its own caption or nested
// items is written with Ctl instead.
TRibbonControl Large(std::string_view pName, std::string pImage) {
  return Ctl(K::rckButton, pName, S::rcsLarge, std::move(pImage));
}
TRibbonControl Small(std::string_view pName, std::string pImage) {
  return Ctl(K::rckButton, pName, S::rcsSmall, std::move(pImage));
}
// The size defaults to small, the form menus and stacked rows use; the few large toggles, such as
// ContentSearchAction, pass rcsLarge. A toggle carries no state and no link to its neighbours
// here, so alternatives like the size units are plain separate toggles as far as the layout goes.
TRibbonControl Toggle(std::string_view pName, std::string pImage, S pSize = S::rcsSmall) {
  return Ctl(K::rckToggleButton, pName, pSize, std::move(pImage));
}
// Check boxes get no picture. The label is optional: the size and date filters pass a short one
// such as "Minimum size", while the other check boxes leave it empty.
TRibbonControl Check(std::string_view pName, std::string pLabel = {}) {
  return Ctl(K::rckCheckBox, pName, S::rcsSmall, {}, {}, std::move(pLabel));
}
// A titled section inside a menu. Its name needs a row in kCommands like a button's does, and the
// same header id may serve in several menus: HdrMisc is used both in the application menu and
// under OptionsAction.
TRibbonControl Header(std::string_view pName, std::string pLabel,
                      std::vector<TRibbonControl> pItems) {
  return Ctl(K::rckMenuHeader, pName, S::rcsSmall, {}, std::move(pItems), std::move(pLabel));
}
// Marks the control as the first of a new column within its group. The flag is set on this control
// alone, and the ones after it are left unmarked. In GrpFilter, for example, three check boxes
// come first, then MatchNormalizedTextAction carries the flag and the exclude filter button
// follows it. Moving a marked control therefore moves the column break with it.
TRibbonControl Column(TRibbonControl pControl) {
  pControl.NewColumn = true;
  return pControl;
}
// Replaces the control's modes rather than adding to them, so with nested calls the outermost one
// wins. It takes a copy and returns it, which lets it wrap any of the builders above inside a
// brace list.
TRibbonControl InModes(TRibbonControl pControl, uint32_t pModes) {
  pControl.Modes = pModes;
  return pControl;
}
// Modes apply to the group as a whole and default to Always. Two groups differ: GrpStartStop is
// bound to StartButton and GrpDebug to DebugLog. The modes of the controls inside are separate
// values and are not touched here.
TRibbonGroup Group(std::string_view pName, std::string pLabel,
                   std::vector<TRibbonControl> pControls, uint32_t pModes = ribbon_mode::Always) {
  TRibbonGroup group;
  group.CommandId = Id(pName);
  group.Label = std::move(pLabel);
  group.Controls = std::move(pControls);
  group.Modes = pModes;
  return group;
}
TRibbonTab Tab(std::string_view pName, std::string pLabel, std::vector<TRibbonGroup> pGroups) {
  TRibbonTab tab;
  tab.CommandId = Id(pName);
  tab.Label = std::move(pLabel);
  tab.Groups = std::move(pGroups);
  return tab;
}

// The export formats offered under ExportAction, which appears as a split button both in the
// application menu and in the result list's GrpExport. Each call builds a fresh vector, so the two
// menus own separate copies, and an entry added here shows up in both.
std::vector<TRibbonControl> ExportItems() {
  return {Small("ExportAsTextAction", "file"),      Small("ExportAsCsvAction", "file"),
          Small("ExportAsHtmlAction", "file"),      Small("ExportAsPdfAction", "file"),
          Small("ExportAsExcelAction", "file"),     Small("ExportAsPathListAction", "path"),
          Small("EmailSearchResultsAction", "mail")};
}

// Assembles the whole tree in one pass, and the order of the entries is the order stored in the
// layout. The nested brace lists copy their controls at each level, which is acceptable because
// ApplicationRibbonLayout calls this once. The result is still mutable here and becomes const when
// that function stores it.
std::shared_ptr<TRibbonLayout> BuildLayout() {
  auto layout = std::make_shared<TRibbonLayout>();
  // The same constant names the list in ApplicationRibbonCommandTable; the two have to agree,
  // since it is what ties this layout to its commands.
  layout->ResourceName = kApplicationRibbon;
  layout->ApplicationMenuCommandId = Id("ApplicationAction");
  // StartAsAdminAction and SkipUACAction are given opposite modes, NotAdministrator and
  // Administrator, so they are meant for different states of the program. The exit entry stands
  // outside the headers, directly at the menu's top level.
  layout->ApplicationMenu = {
      Header("HdrFile", "Save and print",
             {Ctl(K::rckSplitButton, "ExportAction", S::rcsLarge, "export", ExportItems()),
              Small("EmailSearchResultsAction", "mail"), Small("PrintSearchResults", "print"),
              Small("PrintPreviewAction", "print-preview"), Small("FilePrintSetup", "print")}),
      Header("HdrStart", "Start",
             {Small("NewInstanceAction", "window-new"),
              InModes(Small("StartAsAdminAction", "admin"), ribbon_mode::NotAdministrator),
              InModes(Toggle("SkipUACAction", "admin"), ribbon_mode::Administrator)}),
      Header("HdrMisc", "More", {Small("PortableAction", "portable")}),
      Small("StdActionExit", "exit"),
  };
  // Plain ids instead of controls: there is no picture, size or label to set for these, and the
  // values stored are 85, 159 and 89.
  layout->QuickAccessCommands = {Id("RefreshResultsAction"), Id("SelectSearchDirectoryAction"),
                                 Id("ExportAction")};

  // A command may appear several times, and each place then carries the same id.
  // RefreshResultsAction is both the face of its split button and the first entry of that button's
  // menu, and RefreshIndexAction is in the menu and beside it. Code that looks for a control by id
  // must therefore expect more than one match.
  layout->Tabs.push_back(Tab(
      "TabHome", "&Home",
      {Group("GrpStartStop", "Start search",
             {Large("StartSearchAction", "start"), Large("StopSearchAction", "stop")},
             ribbon_mode::StartButton),
       Group("GrpSearch", "Search",
             {Ctl(K::rckSplitButton, "RefreshResultsAction", S::rcsLarge, "refresh",
                  {Small("RefreshResultsAction", "refresh"), Small("RefreshIndexAction", "rescan"),
                   Toggle("ProcessFileChangesAction", "watch")}),
              Small("ResetSearchAction", "clear"), Small("RefreshIndexAction", "rescan"),
              Small("SelectSearchDirectoryAction", "folder-add")}),
       Group("GrpSearchField", "Search field",
             {Toggle("ContentSearchAction", "content", S::rcsLarge),
              Ctl(K::rckDropDownGallery, "SavedSearchesCollectionAction", S::rcsLarge, "saved", {},
                  TrNoop("Saved searches")),
              Check("EnableHistory"), Check("EnableAutoComplete")}),
       Group("GrpFilter", "Filter",
             {
                 Check("IncludeFilesAction"),
                 Check("IncludeFoldersAction"),
                 Check("IncludeSubFoldersAction"),
                 Column(Check("MatchNormalizedTextAction")),
                 Ctl(K::rckSplitButton, "ExcludeFilterAction", S::rcsSmall, "exclude",
                     {Toggle("UseExcludeFilterAction", "filter"),
                      Small("CustomizeExcludeFilterAction", "options")},
                     TrNoop("Exclude filter")),
             }),
       Group("GrpFileGroups", "File groups",
             {Ctl(K::rckGallery, "FileGroupsCollectionAction", S::rcsSmall, "groups"),
              Large("OpenFileGroupsAction", "groups")})}));

  // Each size limit is a check box followed by a spinner whose single nested item is the combo box
  // beside it; Column puts the maximum in a second column. In the date group the check boxes and
  // the interval buttons are two runs in the same order: modified, created, accessed. Change the
  // order of one run and the other has to follow, or a box no longer matches its button.
  layout->Tabs.push_back(
      Tab("TabFilters", "F&ilters",
          {Group("GrpSizeFilters", "File size filters",
                 {Ctl(K::rckDropDownButton, "SizeFilterPopupAction", S::rcsLarge, "size", {},
                      TrNoop("Size filter")),
                  Check("MinSizeCheckBoxAction", TrNoop("Minimum size")),
                  Ctl(K::rckSpinner, "MinSizeSpinEditAction", S::rcsSmall, {},
                      {Ctl(K::rckComboBox, "MinSizeComboBoxAction", S::rcsSmall, {})}),
                  Column(Check("MaxSizeCheckBoxAction", TrNoop("Maximum size"))),
                  Ctl(K::rckSpinner, "MaxSizeSpinEditAction", S::rcsSmall, {},
                      {Ctl(K::rckComboBox, "MaxSizeComboBoxAction", S::rcsSmall, {})})}),
           Group("GrpDateFilters", "Date filters",
                 {Check("DateModifiedCheckBoxAction", TrNoop("Modified")),
                  Check("DateCreatedCheckBoxAction", TrNoop("Created")),
                  Check("DateAccessedCheckBoxAction", TrNoop("Accessed")),
                  Column(Small("DateModifiedIntervalAction", "calendar")),
                  Small("DateCreatedIntervalAction", "calendar"),
                  Small("DateAccessedIntervalAction", "calendar")}),
           Group("GrpOtherFilters", "Other filters",
                 {Large("OpenContentFilterAction", "content"),
                  Large("CustomizeExcludeFilterAction", "filter-off"),
                  Toggle("UseExcludeFilterAction", "filter")})}));

  // Here the drop-downs come in two forms. Those with a fixed choice, CmdFontSize and
  // CmdDateTimeFormat, list their toggles in place. The galleries for columns and sorting have an
  // empty item list, so their entries must be supplied at run time by whoever handles the command.
  layout->Tabs.push_back(Tab(
      "TabView", "&View",
      {Group("GrpShowOrHide", "Show or hide",
             {Toggle("ShowFilePreviewAction", "preview", S::rcsLarge),
              Toggle("ShowCheckboxAction", "checkboxes"),
              Toggle("ShowStartButtonAction", "start")}),
       Group(
           "GrpResultList", "Result list",
           {Ctl(K::rckDropDownGallery, "VisibleColumnsCollectionAction", S::rcsLarge, "columns", {},
                TrNoop("Columns")),
            Ctl(K::rckDropDownButton, "CmdFontSize", S::rcsLarge, "font",
                {Toggle("FontSizeSmallAction", "font"), Toggle("FontSizeMediumAction", "font"),
                 Toggle("FontSizeLargeAction", "font"), Toggle("FontSizeExtraLargeAction", "font")},
                TrNoop("Font size")),
            Ctl(K::rckDropDownButton, "CmdDateTimeFormat", S::rcsLarge, "clock",
                {Toggle("ShowDateAction", "calendar"),
                 Toggle("ShowDateWithTimeShortAction", "clock"),
                 Toggle("ShowDateWithTimeLongAction", "clock")},
                TrNoop("Date format"))}),
       Group("GrpSort", "Sort",
             {Ctl(K::rckDropDownGallery, "SortColumnCollectionAction", S::rcsLarge, "columns", {},
                  TrNoop("Sort by")),
              Toggle("SortAscendingAction", "sort-asc"),
              Toggle("SortDescendingAction", "sort-desc"), Toggle("AutoSortAction", "sort-asc")}),
       Group("GrpUnit", "Size unit",
             {Toggle("UnitBytesAction", "unit"), Toggle("UnitKBAction", "unit"),
              Toggle("UnitMBAction", "unit"), Toggle("UnitGBAction", "unit"),
              Toggle("UnitTBAction", "unit"), Toggle("UnitMixedAction", "unit")})}));

  // Several settings are offered twice with different kinds of control but one id:
  // RunAsTrayIconAction (88) is a toggle in the options menu and a check box in GrpTools.
  // HdrAppearance likewise serves as a header in that menu and as a drop-down button of its own,
  // each with its own copy of the three theme toggles. A theme added to one list has to be added
  // to the other as well.
  layout->Tabs.push_back(Tab(
      "TabOptions", "O&ptions",
      {Group("GrpOptions", "Options",
             {Ctl(K::rckDropDownButton, "OptionsAction", S::rcsLarge, "options",
                  {Header("HdrAppearance", "Appearance",
                          {Toggle("AutoThemeAction", "theme"), Toggle("LightThemeAction", "theme"),
                           Toggle("DarkThemeAction", "theme")}),
                   Header("HdrMinimize", "Minimize",
                          {Toggle("RunAsTrayIconAction", "tray"),
                           Toggle("MinimizeOnOpenFile", "minimize")}),
                   Header("HdrSearch", "Search",
                          {Toggle("AutoCheckDrives", "drives"),
                           Toggle("ProcessFileChangesAction", "watch"),
                           Toggle("DisableSplashScreenAction", "splash")}),
                   Header("HdrHistory", "Search history",
                          {Toggle("EnableHistory", "history"),
                           Toggle("EnableAutoComplete", "history")}),
                   Header("HdrExplorer", "File manager",
                          {Toggle("ShowSearchContextMenuEntry", "menu"),
                           Toggle("ShowStartContextMenuEntry", "menu")}),
                   Header(
                       "HdrShortcut", "Start",
                       {Small("HotkeyAction", "keyboard"), Toggle("AutoStartAction", "autostart")}),
                   Header("HdrClipboard", "Clipboard",
                          {Small("CopySearchResultsToClipBoard", "copy")}),
                   // The button only drops its menu down: the dialog with
                   // every setting is reached from here.
                   Header("HdrMisc", "More", {Small("OptionsAction", "options")})},
                  TrNoop("Options")),
              Ctl(K::rckDropDownGallery, "LanguageCollectionAction", S::rcsLarge, "language", {},
                  TrNoop("Language")),
              Ctl(K::rckDropDownButton, "HdrAppearance", S::rcsLarge, "theme",
                  {Toggle("AutoThemeAction", "theme"), Toggle("LightThemeAction", "theme"),
                   Toggle("DarkThemeAction", "theme")},
                  TrNoop("Theme"))}),
       Group("GrpTools", "Tools",
             {Check("RunAsTrayIconAction"), Check("MinimizeOnOpenFile"), Check("AutoCheckDrives"),
              Column(Check("ProcessFileChangesAction")), Check("DisableSplashScreenAction"),
              Check("AlwaysStartAsAdminAction"), Column(Small("HotkeyAction", "keyboard")),
              Toggle("AutoStartAction", "autostart"), Small("PortableAction", "portable")}),
       Group("GrpApplication", "Application",
             {Large("NewInstanceAction", "window-new"),
              // The sign-in to SharePoint Online needs the application's
              // registration with Azure: its id and redirect address.
              Large("AzureRegistrationAction", "cloud")}),
       Group("GrpDebug", "Debug", {Large("WriteOptionsAction", "debug")}, ribbon_mode::DebugLog)}));

  layout->Tabs.push_back(
      Tab("TabHelp", "H&elp",
          {Group("GrpHelp", "Help",
                 {Large("ShowHelpAction", "help"), Small("RibbonHelpAction", "help"),
                  Small("ShowKnowledgeBaseAction", "info"), Small("WhatsNewAction", "star")}),
           Group("GrpVersion", "Version",
                 {Large("CheckForUpdateAction", "update"), Large("AboutAction", "info")})}));

  // The result list's commands go into a contextual tab set, stored apart from the ordinary tabs
  // and identified by its own command, ConTabResultList. The set holds one tab, TabOperations,
  // which has an id of its own, so the set and the tab can be addressed separately.
  TRibbonContextualTabSet results;
  results.CommandId = Id("ConTabResultList");
  results.Label = "Result list";
  results.Tabs.push_back(Tab(
      "TabOperations", "&Result list",
      {Group("GrpOpen", "Open",
             {Large("OpenAction", "open"), Small("OpenInExplorerAction", "explore"),
              Small("OpenPropertiesAction", "properties")}),
       Group("GrpClipboard", "Clipboard",
             {Large("CopySearchResultsAction", "copy"), Small("CutSearchResultsAction", "cut"),
              Small("CopyPathToClipboardAction", "path"),
              Small("CopyNameToClipboardAction", "file"),
              Column(Small("CopySearchResultsToClipBoard", "copy"))}),
       Group("GrpOrganize", "Organize",
             {Large("RenameAction", "rename"), Large("BulkRenameAction", "rename"),
              Small("DeleteAction", "delete"), Small("MoveCheckedAction", "files")}),
       Group("GrpSelect", "Select",
             {Small("SelectAllSearchResultsAction", "select-all"),
              Small("SelectNoneAction", "select-none"),
              Small("InvertSelectionAction", "select-invert")}),
       Group("GrpExport", "Export",
             {Ctl(K::rckSplitButton, "ExportAction", S::rcsLarge, "export", ExportItems()),
              Large("PrintSearchResults", "print"), Small("PrintPreviewAction", "print-preview"),
              Small("EmailSearchResultsAction", "mail")})}));
  // Moving empties the local set, so everything belonging to it has to be added before this line.
  layout->ContextualTabs.push_back(std::move(results));
  return layout;
}

} // namespace

// Lists every row of kCommands, including ones the layout doesn't place, such as ConTabDummy. The
// elements keep the order of the rows; Id doesn't depend on that order, but anyone walking this
// list sees it.
std::shared_ptr<const TRibbonMarkupElementList> ApplicationRibbonCommandTable() {
  // The initialisation of a local static is thread-safe in C++, so concurrent first calls still
  // build one table. The lambda fills a mutable list that turns const on return; later calls just
  // copy the shared pointer.
  static const std::shared_ptr<const TRibbonMarkupElementList> table = [] {
    auto list = std::make_shared<TRibbonMarkupElementList>(kApplicationRibbon);
    for (const TNamedId& command : kCommands) {
      TRibbonMarkupElement element;
      element.Name = command.Name;
      element.CommandId = command.Id;
      // Must come before the move into the list below, after which the element's name can no
      // longer be relied on.
      if (element.Name == "AzureRegistrationAction")
        element.LabelTitleResourceId = kAzureRegistrationLabel;
      list->Add(std::move(element));
    }
    return list;
  }();
  return table;
}

// Every caller shares one immutable layout. Modes are stored in it as data and not evaluated, so a
// change of mode at run time needs no new layout; whoever displays it has to compare the modes
// with the current state.
std::shared_ptr<const TRibbonLayout> ApplicationRibbonLayout() {
  static const std::shared_ptr<const TRibbonLayout> layout = BuildLayout();
  return layout;
}

// May be called repeatedly and from several threads: the first call does the work and concurrent
// ones wait until it is done.
void RegisterApplicationRibbon() {
  static std::once_flag once;
  // If a registration throws, the exception reaches the caller and the flag stays unset, so the
  // next call runs both steps again, including one that had already succeeded.
  std::call_once(once, [] {
    TRibbonMarkupElementList::Register(ApplicationRibbonCommandTable());
    TRibbonLayout::Register(ApplicationRibbonLayout());
  });
}

} // namespace norvane
