// The ribbon control: command tables and layouts by resource name, the
// commands, and the widget with its tab bar, groups and controls.
#include "ui/Ribbon.h"

#include "foundation/Exceptions.h"
#include "services/Debug.h"
#include "services/Localization.h"
#include "ui/AccessibleRole.h"
#include "ui/Style.h"
#include "ui/Translate.h"
#include "ui/detail/RibbonAccessible.h"
#include "ui/detail/RibbonKeyTips.h"
#include "ui/detail/RibbonWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <mutex>

namespace norvane {

namespace {

// Builds a ribbon from two registered parts that share a resource name: a table of commands and a
// layout that places them. Load fetches both, makes a command object for the table's entries, ties
// commands to the window's actions and then builds the tab bar, menu, quick-access bar and panel.
// A change to a command comes back through OnChanged to CommandChanged, which refreshes the
// controls showing it. The controls hold the commands' actions, so teardown removes controls
// before commands. Names are compared in lower case in the registry, whose maps are shared between
// threads under one lock.
std::string Lower(std::string_view pText) {
  std::string result(pText);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// A std::mutex is ready before dynamic initialisation, and the two maps below are made on first
// use, so a list may be registered from a static initialiser in another source file.
std::mutex gRegistryLock;
// Guarded by gRegistryLock.
std::map<std::string, std::shared_ptr<const TRibbonMarkupElementList>>& Tables() {
  static std::map<std::string, std::shared_ptr<const TRibbonMarkupElementList>> tables;
  return tables;
}
// Guarded by gRegistryLock.
std::map<std::string, std::shared_ptr<const TRibbonLayout>>& Layouts() {
  static std::map<std::string, std::shared_ptr<const TRibbonLayout>> layouts;
  return layouts;
}

// Every control of the layout with its kind, for the command types.
void CollectKinds(const std::vector<TRibbonControl>& pControls,
                  std::map<int, TRibbonControlKind>& pKinds, std::map<int, std::string>& pImages) {
  // emplace keeps the first entry for an id. A command met first as a spinner and later as a plain
  // button stays a spinner, so the order in which Load passes the menu, tabs and contextual tabs
  // decides the kind.
  for (const TRibbonControl& control : pControls) {
    pKinds.emplace(control.CommandId, control.Kind);
    // An empty name must not take the slot, or a later control of the same command could not
    // supply the image.
    if (!control.Image.empty())
      pImages.emplace(control.CommandId, control.Image);
    CollectKinds(control.Items, pKinds, pImages);
  }
}

// The name's prefix, compared with case, wins over the control kind: "TabHome" is a tab even if a
// control carries its id. A command that no control of the layout uses becomes a plain action.
TUICommandType TypeOf(std::string_view pName, const std::map<int, TRibbonControlKind>& pKinds,
                      int pCommandId) {
  if (pName.starts_with("Tab") || pName.starts_with("ConTab"))
    return TUICommandType::ctTab;
  if (pName.starts_with("Grp"))
    return TUICommandType::ctGroup;
  const auto it = pKinds.find(pCommandId);
  if (it == pKinds.end())
    return TUICommandType::ctAction;
  // The kinds with a list of items must end up as ctCollection and the spinner as ctDecimal,
  // because Load picks the command's class from this answer.
  switch (it->second) {
  case TRibbonControlKind::rckGallery:
  case TRibbonControlKind::rckDropDownGallery:
  case TRibbonControlKind::rckComboBox:
    return TUICommandType::ctCollection;
  case TRibbonControlKind::rckSpinner:
    return TUICommandType::ctDecimal;
  case TRibbonControlKind::rckToggleButton:
  case TRibbonControlKind::rckCheckBox:
    return TUICommandType::ctBoolean;
  default:
    return TUICommandType::ctAction;
  }
}

} // namespace

// ---------------------------------------------------------------------------
// Command tables and layouts

TRibbonMarkupElementList::TRibbonMarkupElementList(std::string pResourceName)
    : fResourceName(std::move(pResourceName)) {}

void TRibbonMarkupElementList::Add(TRibbonMarkupElement pElement) {
  fElements.push_back(std::move(pElement));
}

// The result points into the list and is valid no longer than the list itself. With duplicate ids
// the first one added is found.
const TRibbonMarkupElement* TRibbonMarkupElementList::FindById(int pCommandId) const {
  for (const TRibbonMarkupElement& element : fElements)
    if (element.CommandId == pCommandId)
      return &element;
  return nullptr;
}

// Compares with case, unlike the registry, which folds the resource name.
const TRibbonMarkupElement* TRibbonMarkupElementList::FindByName(std::string_view pName) const {
  for (const TRibbonMarkupElement& element : fElements)
    if (element.Name == pName)
      return &element;
  return nullptr;
}

// An empty list gives 0, the same number the ribbon uses for "no tab".
int TRibbonMarkupElementList::HighestCommandId() const {
  int highest = 0;
  for (const TRibbonMarkupElement& element : fElements)
    highest = std::max(highest, element.CommandId);
  return highest;
}

void TRibbonMarkupElementList::Register(std::shared_ptr<const TRibbonMarkupElementList> pList) {
  if (!pList)
    return;
  std::lock_guard lock(gRegistryLock);
  // A second list whose name differs only in case replaces the first. std::move is just a cast
  // here, so pList still holds its list while the key is computed.
  Tables()[Lower(pList->ResourceName())] = std::move(pList);
}

// The shared pointer is copied while the lock is held, so a caller keeps its table even if another
// thread registers a replacement right after.
std::shared_ptr<const TRibbonMarkupElementList>
TRibbonMarkupElementList::Find(std::string_view pResourceName) {
  std::lock_guard lock(gRegistryLock);
  const auto it = Tables().find(Lower(pResourceName));
  return it == Tables().end() ? nullptr : it->second;
}

void TRibbonLayout::Register(std::shared_ptr<const TRibbonLayout> pLayout) {
  if (!pLayout)
    return;
  std::lock_guard lock(gRegistryLock);
  // Same rule as for the tables: the last registration of a name wins, and a ribbon that already
  // loaded the old layout goes on using it through its own shared pointer.
  Layouts()[Lower(pLayout->ResourceName)] = std::move(pLayout);
}

std::shared_ptr<const TRibbonLayout> TRibbonLayout::Find(std::string_view pResourceName) {
  std::lock_guard lock(gRegistryLock);
  const auto it = Layouts().find(Lower(pResourceName));
  return it == Layouts().end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Commands

TUICommand::TUICommand(int pCommandId, std::string pName, TUICommandType pType)
    : fCommandId(pCommandId), fName(std::move(pName)), fType(pType) {}

TUICommand::~TUICommand() = default;

// Setting the action it already has is silent; any other value, null included, reports a change so
// that the controls can take over the new action.
void TUICommand::SetAction(QAction* pAction) {
  if (fAction == pAction)
    return;
  fAction = pAction;
  Changed();
}

// With an action attached, its text is the caption and the stored one is ignored. The stored text
// counts again once the action is gone.
QString TUICommand::Caption() const {
  return fAction ? fAction->text() : fCaption;
}

// Writes both places: the action, since Caption reads from there, and fCaption, so that the text
// survives a later SetAction(nullptr).
void TUICommand::SetCaption(const QString& pCaption) {
  if (fAction)
    fAction->setText(pCaption);
  fCaption = pCaption;
  Changed();
}

QString TUICommand::TooltipDescription() const {
  return fAction ? fAction->toolTip() : fTooltipDescription;
}

// Follows SetCaption: the text goes to the action and to the field, and the field takes over when
// the action is detached.
void TUICommand::SetTooltipDescription(const QString& pText) {
  if (fAction)
    fAction->setToolTip(pText);
  fTooltipDescription = pText;
  Changed();
}

// A command without an action has nothing to run and counts as disabled.
bool TUICommand::Enabled() const {
  return fAction && fAction->isEnabled();
}

void TUICommand::Changed() {
  if (OnChanged)
    OnChanged();
}

TUICommandCollection::TUICommandCollection(int pCommandId, std::string pName)
    : TUICommand(pCommandId, std::move(pName), TUICommandType::ctCollection) {}

TUICommandDecimal::TUICommandDecimal(int pCommandId, std::string pName)
    : TUICommand(pCommandId, std::move(pName), TUICommandType::ctDecimal) {}

// Clamps instead of refusing: with a range of 0 to 10, a value of 12 is stored as 10. A change is
// reported even when the stored value stays the same.
void TUICommandDecimal::SetValue(double pValue) {
  fValue = std::clamp(pValue, fMin, fMax);
  Changed();
}

// A negative count is stored as 0.
void TUICommandDecimal::SetDecimalPlaces(int pValue) {
  fDecimalPlaces = std::max(0, pValue);
  Changed();
}

void TUICommandDecimal::SetRepresentativeString(const QString& pValue) {
  fRepresentativeString = pValue;
  Changed();
}

void TUICommandDecimal::SetRange(double pMin, double pMax) {
  // The limits may come in either order, since std::clamp needs the lower one first. SetRange(10,
  // 2) with a current value of 12 gives the range 2 to 10 and pulls the value down to 10.
  fMin = std::min(pMin, pMax);
  fMax = std::max(pMin, pMax);
  fValue = std::clamp(fValue, fMin, fMax);
  Changed();
}

TRibbonCollectionAction::TRibbonCollectionAction(QObject* pOwner) : QAction(pOwner) {}

TRibbonCollectionAction::~TRibbonCollectionAction() = default;

void TRibbonCollectionAction::AddItem(TRibbonCollectionItem pItem) {
  fItems.push_back(std::move(pItem));
  NotifyItemsChanged();
}

// -1 stands for no selection. It is set before the notification, so that listeners do not see an
// index into the emptied list.
void TRibbonCollectionAction::ClearItems() {
  fItems.clear();
  fSelected = -1;
  NotifyItemsChanged();
}

// While the list is on display the new items wait in fPendingItems, so the rows do not change
// under the user. A further call in that time replaces the waiting items, so the last one wins.
void TRibbonCollectionAction::SetItems(std::vector<TRibbonCollectionItem> pItems) {
  if (IsCurrentlyDisplayed()) {
    fPendingItems = std::move(pItems);
    fHasPendingItems = true;
    return;
  }
  fItems = std::move(pItems);
  // The selection is kept by position, not by item. Index 4 is dropped when three items arrive,
  // while index 2 stays and now means the new third item.
  if (fSelected >= static_cast<int>(fItems.size()))
    fSelected = -1;
  NotifyItemsChanged();
}

// An index outside the items clears the selection. Setting the current index again does nothing,
// which stops loops between a control and its action.
void TRibbonCollectionAction::SetSelectedItem(int pIndex) {
  const int index = pIndex >= 0 && pIndex < static_cast<int>(fItems.size()) ? pIndex : -1;
  if (index == fSelected)
    return;
  fSelected = index;
  NotifyItemsChanged();
}

void TRibbonCollectionAction::SetUICommand(TUICommandCollection* pCommand) {
  if (fCommand == pCommand)
    return;
  TUICommandCollection* old = fCommand;
  // The new link is stored before the old command is told, because SetAction reports a change and
  // whoever reacts to it should already find the new command here.
  fCommand = pCommand;
  // The old command may have been given another action in the meantime; that one must not be taken
  // away from it.
  if (old && old->Action() == this)
    old->SetAction(nullptr);
  if (pCommand)
    pCommand->SetAction(this);
}

// This answer steers SetItems and ApplyPendingItems: while it is false new items are taken at
// once, and true would make them wait.
bool TRibbonCollectionAction::IsCurrentlyDisplayed() const {
  return false;
}

// Unlike SetSelectedItem, picking the item that is already selected still runs the action, and an
// index out of range is ignored instead of clearing the selection.
void TRibbonCollectionAction::SelectByUser(int pIndex) {
  if (pIndex < 0 || pIndex >= static_cast<int>(fItems.size()))
    return;
  fSelected = pIndex;
  NotifyItemsChanged();
  // The selection is stored and announced before trigger, so a handler of the triggered signal can
  // read the chosen item.
  if (OnItemSelected)
    OnItemSelected(*this);
  trigger();
  // A gallery that closed after the pick takes the items that waited.
  ApplyPendingItems();
}

void TRibbonCollectionAction::ApplyPendingItems() {
  if (!fHasPendingItems || IsCurrentlyDisplayed())
    return;
  // The flag is cleared before SetItems, which would set it again itself if the items had to wait
  // once more.
  fHasPendingItems = false;
  SetItems(std::move(fPendingItems));
}

void TRibbonCollectionAction::NotifyItemsChanged() {
  // The callback runs before the signal, so what it updates is in place when the connected slots
  // run.
  if (OnItemsChanged)
    OnItemsChanged();
  Q_EMIT itemsChanged();
}

// ---------------------------------------------------------------------------
// The ribbon

TRibbon::TRibbon(QWidget* pParent) : QWidget(pParent) {
  setObjectName(QStringLiteral("Ribbon"));
  detail::InstallRibbonAccessibleFactory();
  // paintEvent fills the whole background itself, from the palette.
  setAttribute(Qt::WA_StyledBackground, false);
  // The fixed vertical policy ties the height to sizeHint, which is why the methods that show or
  // hide the panel call updateGeometry.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  auto* top = new QHBoxLayout();
  top->setContentsMargins(0, 0, ScaleToControlDpi(this, 4), 0);
  top->setSpacing(0);
  fAppButton = new detail::TRibbonAppButton(this);
  fAppMenu = new QMenu(fAppButton);
  fAppButton->setMenu(fAppMenu);
  fTabBar = new detail::TRibbonTabBar(*this);
  fQuickAccess = new QWidget(this);
  fQuickAccess->setObjectName(QStringLiteral("RibbonQuickAccess"));
  SetAccessibleRole(*fQuickAccess, QAccessible::ToolBar);
  fQuickAccess->setAccessibleName(Tr("Quick access"));
  auto* quick = new QHBoxLayout(fQuickAccess);
  quick->setContentsMargins(0, 0, 0, 0);
  quick->setSpacing(ScaleToControlDpi(this, 1));
  auto* minimize = new detail::TRibbonChevron(*this);
  top->addWidget(fAppButton);
  top->addWidget(fTabBar, 1);
  top->addWidget(fQuickAccess);
  top->addWidget(minimize);
  rows->addLayout(top);
  fPanel = new detail::TRibbonPanel(*this);
  rows->addWidget(fPanel);
  // Hidden until Rebuild finds a layout that names an application menu command.
  fAppButton->setVisible(false);

  auto* toggle = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F1), this);
  // Window scope lets the keys work while the focus is outside the ribbon, for example in the
  // document.
  toggle->setContext(Qt::WindowShortcut);
  connect(toggle, &QShortcut::activated, this, [this] { SetMinimized(!fMinimized); });

  // Tab and group captions are translated when built: a new language builds
  // them again, later, as the change may come from a control of the ribbon.
  fLanguageCookie = TLocalization::SubscribeChange([this](std::string_view) {
    // The ribbon is the context object of the queued call, so Qt drops the call if the ribbon is
    // destroyed before it runs.
    QMetaObject::invokeMethod(
        this, [this] { Rebuild(); }, Qt::QueuedConnection);
  });

  // The default lookup matches the command's name with an action's object name among the window's
  // children. Load asks it once for a command, so the actions must exist and be named before Load;
  // one added later is not picked up.
  ActionLookup = [this](const std::string& pName) -> QAction* {
    QWidget* owner = window();
    return owner ? owner->findChild<QAction*>(QString::fromStdString(pName)) : nullptr;
  };
  fKeyTips = new detail::TRibbonKeyTips(*this);
  // Where Escape gives the keyboard back to.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* pOld, QWidget* pNow) {
    // Remembers a widget only when the focus enters from outside the ribbon and within the same
    // window. Moves between the ribbon's own controls leave the remembered widget alone, or Escape
    // would lead back into the ribbon.
    if (pNow && isAncestorOf(pNow) && pOld && !isAncestorOf(pOld) && pOld->window() == window())
      fFocusBeforeRibbon = pOld;
  });
}

TRibbon::~TRibbon() {
  // First: the tips watch the application's events and reach into the
  // ribbon.
  delete fKeyTips;
  fKeyTips = nullptr;
  // The subscription captures this, so it has to end before the members its rebuild would use are
  // taken down.
  TLocalization::UnsubscribeChange(fLanguageCookie);
  // The controls go first: they hold the commands' actions.
  fRefreshers.clear();
  fPanel->Clear();
  fAppMenu->clear();
  DestroyCommands();
}

// Returns false and leaves the current ribbon as it is when either the layout or the table is not
// registered under this name.
bool TRibbon::Load(std::string_view pResourceName) {
  auto layout = TRibbonLayout::Find(pResourceName);
  auto table = TRibbonMarkupElementList::Find(pResourceName);
  if (!layout || !table)
    return false;
  // Both parts are held in locals until here because Unload resets fLayout and fTable. It also
  // frees the old commands, so that their actions can be linked to the new ones.
  Unload();
  fLayout = std::move(layout);
  fTable = std::move(table);
  std::map<int, TRibbonControlKind> kinds;
  fImages.clear();
  // The kinds have to be complete before the first command is made, since TypeOf reads them to
  // choose its class.
  CollectKinds(fLayout->ApplicationMenu, kinds, fImages);
  for (const TRibbonTab& tab : fLayout->Tabs)
    for (const TRibbonGroup& group : tab.Groups)
      CollectKinds(group.Controls, kinds, fImages);
  for (const TRibbonContextualTabSet& set : fLayout->ContextualTabs)
    for (const TRibbonTab& tab : set.Tabs)
      for (const TRibbonGroup& group : tab.Groups)
        CollectKinds(group.Controls, kinds, fImages);
  std::vector<const TRibbonMarkupElement*> elements;
  for (const TRibbonMarkupElement& element : fTable->Elements())
    elements.push_back(&element);
  // Lookups and creation run by ascending id, whatever the order of the table. The pointers stay
  // good because fTable holds the list.
  std::sort(elements.begin(), elements.end(),
            [](const auto* a, const auto* b) { return a->CommandId < b->CommandId; });
  for (const TRibbonMarkupElement* element : elements) {
    std::unique_ptr<TUICommand> command;
    const TUICommandType type = TypeOf(element->Name, kinds, element->CommandId);
    // The class must match the type: the static_cast to TUICommandCollection below relies on
    // ctCollection having made exactly that class.
    if (type == TUICommandType::ctCollection)
      command = std::make_unique<TUICommandCollection>(element->CommandId, element->Name);
    else if (type == TUICommandType::ctDecimal)
      command = std::make_unique<TUICommandDecimal>(element->CommandId, element->Name);
    else
      command = std::make_unique<TUICommand>(element->CommandId, element->Name, type);
    // Tabs and groups are captions without anything to run, so no action is looked up for them.
    if (type != TUICommandType::ctTab && type != TUICommandType::ctGroup && ActionLookup) {
      QAction* action = ActionLookup(element->Name);
      // A collection action is linked through SetUICommand, which sets both directions; SetAction
      // alone would leave the action without its command. If the command is of another type, the
      // action is attached like an ordinary one.
      if (auto* collection = qobject_cast<TRibbonCollectionAction*>(action);
          collection && type == TUICommandType::ctCollection)
        collection->SetUICommand(static_cast<TUICommandCollection*>(command.get()));
      else if (action)
        command->SetAction(action);
    }
    const int id = element->CommandId;
    // Set after the action is attached, so that linking does not refresh controls that are not
    // built yet. The callback keeps the id and not the pointer.
    command->OnChanged = [this, id] { CommandChanged(id); };
    fCommands.emplace(id, std::move(command));
  }
  fActiveTab = fLayout->Tabs.empty() ? 0 : fLayout->Tabs.front().CommandId;
  Rebuild();
  // Runs after Rebuild, so a handler finds all commands and the controls of the first tab. The
  // loop walks fCommands, so a handler must not call Load or Unload, which clear it.
  for (auto& [id, command] : fCommands)
    if (OnCommandCreate)
      OnCommandCreate(*command);
  return true;
}

// Takes things down in the order of use: refreshers, controls and menu entries first, then the
// commands behind them. The application modes and the contextual tab availability are kept and
// apply to the next layout loaded. The closing Rebuild leaves an empty ribbon.
void TRibbon::Unload() {
  fRefreshers.clear();
  fPanel->Clear();
  fAppMenu->clear();
  DestroyCommands();
  fLayout.reset();
  fTable.reset();
  fActiveTab = 0;
  Rebuild();
}

void TRibbon::DestroyCommands() {
  for (auto& [id, command] : fCommands) {
    // Cut first, because unlinking a collection action below changes the command and would
    // otherwise call back into a ribbon that is being cleared.
    command->OnChanged = nullptr;
    if (OnCommandDestroy)
      OnCommandDestroy(*command);
    // The action belongs to someone else and may outlive the command, so its pointer back must be
    // cleared. It is left alone when it has already been linked to a different command.
    if (auto* collection = qobject_cast<TRibbonCollectionAction*>(command->Action());
        collection && collection->UICommand() == command.get())
      collection->SetUICommand(nullptr);
  }
  fCommands.clear();
}

TUICommand* TRibbon::Command(int pCommandId) const {
  const auto it = fCommands.find(pCommandId);
  return it == fCommands.end() ? nullptr : it->second.get();
}

// Searches all commands and compares with case; an unknown name gives null.
TUICommand* TRibbon::CommandByName(std::string_view pName) const {
  for (const auto& [id, command] : fCommands)
    if (command->Name() == pName)
      return command.get();
  return nullptr;
}

// The modes are a bit mask that IsGroupShown tests. A change rebuilds the whole ribbon and not
// just the tabs, since it may show or hide groups of the active tab.
void TRibbon::SetApplicationModes(uint32_t pModes) {
  if (pModes == fModes)
    return;
  fModes = pModes;
  Rebuild();
}

void TRibbon::SetContextualTabAvailability(int pCommandId, TContextAvailability pValue) {
  // Setting the same value again does nothing, so a second caActive does not pull the user back to
  // a contextual tab they have left.
  if (ContextualTabAvailability(pCommandId) == pValue)
    return;
  // Stored before the tab is chosen, because IsTabVisible below reads the availability from this
  // map.
  fContexts[pCommandId] = pValue;
  const int shownTab = fActiveTab;
  // caActive brings the first tab of the set to the front. Another value that is not
  // caNotAvailable just adds the tabs to the bar.
  if (pValue == TContextAvailability::caActive && fLayout)
    for (const TRibbonContextualTabSet& set : fLayout->ContextualTabs)
      if (set.CommandId == pCommandId && !set.Tabs.empty())
        fActiveTab = set.Tabs.front().CommandId;
  // Taking away the set that holds the active tab falls back to the first normal tab, or to 0 when
  // the layout has none.
  if (!IsTabVisible(fActiveTab))
    fActiveTab = fLayout && !fLayout->Tabs.empty() ? fLayout->Tabs.front().CommandId : 0;
  // Only the tabs change. The shown tab's controls stay: the window shows
  // its contextual tab whenever results come or go, while the user may be
  // typing in a field, clicking a gallery or holding a menu of this tab.
  if (fKeyTips && fKeyTips->Shown())
    fKeyTips->Hide(false); // they would miss the new tab or letter a gone one
  fTabBar->Rebuild();
  // With tab 10 shown and another set going away, fActiveTab is still 10 and the panel stays
  // untouched; it is rebuilt when the active tab really changed.
  if (fActiveTab != shownTab)
    RebuildPanel();
  updateGeometry();
  update();
}

// A set that was never given a value counts as not available, so contextual tabs start hidden.
TContextAvailability TRibbon::ContextualTabAvailability(int pCommandId) const {
  const auto it = fContexts.find(pCommandId);
  return it == fContexts.end() ? TContextAvailability::caNotAvailable : it->second;
}

int TRibbon::ActiveTab() const {
  return fActiveTab;
}

// Fails for an unknown tab and for a contextual one that is not available. Choosing the active tab
// again succeeds without building its controls anew.
bool TRibbon::SetActiveTab(int pCommandId) {
  if (!IsTabVisible(pCommandId))
    return false;
  if (fActiveTab != pCommandId) {
    fActiveTab = pCommandId;
    RebuildPanel();
    fTabBar->update();
    fTabBar->TellActiveTab();
  }
  return true;
}

// Normal tabs come first in layout order, then the tabs of the available contextual sets. A normal
// tab is listed even if the modes hide all its groups.
std::vector<int> TRibbon::VisibleTabs() const {
  std::vector<int> tabs;
  if (!fLayout)
    return tabs;
  for (const TRibbonTab& tab : fLayout->Tabs)
    tabs.push_back(tab.CommandId);
  for (const TRibbonContextualTabSet& set : fLayout->ContextualTabs)
    if (ContextualTabAvailability(set.CommandId) != TContextAvailability::caNotAvailable)
      for (const TRibbonTab& tab : set.Tabs)
        tabs.push_back(tab.CommandId);
  return tabs;
}

bool TRibbon::IsTabVisible(int pCommandId) const {
  const std::vector<int> tabs = VisibleTabs();
  // 0 means "no tab" and is refused even if a layout carried it as an id.
  return pCommandId != 0 && std::find(tabs.begin(), tabs.end(), pCommandId) != tabs.end();
}

// Finds hidden contextual tabs too; whether a tab may be shown is for IsTabVisible to say. The
// pointer leads into fLayout and must not be kept across Load or Unload.
const TRibbonTab* TRibbon::FindTab(int pCommandId) const {
  if (!fLayout)
    return nullptr;
  for (const TRibbonTab& tab : fLayout->Tabs)
    if (tab.CommandId == pCommandId)
      return &tab;
  for (const TRibbonContextualTabSet& set : fLayout->ContextualTabs)
    for (const TRibbonTab& tab : set.Tabs)
      if (tab.CommandId == pCommandId)
        return &tab;
  return nullptr;
}

bool TRibbon::IsGroupShown(const TRibbonGroup& pGroup) const {
  // One common bit is enough: a group with modes 6 (binary 110) shows for application modes 2,
  // since 6 & 2 is 2, but not for 1, where the result is 0. A group with modes 0 is not shown in
  // any mode.
  return (pGroup.Modes & fModes) != 0;
}

std::vector<int> TRibbon::VisibleGroups() const {
  std::vector<int> groups;
  if (const TRibbonTab* tab = FindTab(fActiveTab))
    for (const TRibbonGroup& group : tab->Groups)
      if (IsGroupShown(group))
        groups.push_back(group.CommandId);
  return groups;
}

// Visibility is asked relative to the ribbon, so the answer does not depend on the window being on
// screen yet. A hidden panel makes it false whatever control was found.
bool TRibbon::IsCommandVisible(int pCommandId) const {
  QWidget* control = ControlOf(pCommandId);
  return control && !fPanel->isHidden() && control->isVisibleTo(this);
}

// A command can have several controls. The application button is tried first, then the shown tab,
// then the quick-access bar, and the first match is returned.
QWidget* TRibbon::ControlOf(int pCommandId) const {
  if (fLayout && pCommandId == fLayout->ApplicationMenuCommandId && fAppButton->isVisibleTo(this))
    return fAppButton;
  if (QWidget* control = fPanel->ControlOf(pCommandId))
    return control;
  // Matches the id stored on the button. RebuildQuickAccess clears it on buttons waiting for
  // deletion, which are still children and would otherwise be found here.
  for (QWidget* button : fQuickAccess->findChildren<QWidget*>())
    if (button->property("norvaneCommandId").toInt() == pCommandId)
      return button;
  return nullptr;
}

void TRibbon::SetMinimized(bool pValue) {
  // Cleared even when the value does not change, so that setting "minimized" again closes a panel
  // popped up from the tab bar, without writing the file or calling OnMinimizedChanged.
  fPoppedUp = false;
  if (fMinimized == pValue) {
    fPanel->setVisible(!fMinimized);
    return;
  }
  fMinimized = pValue;
  fPanel->setVisible(!fMinimized);
  updateGeometry();
  fTabBar->update();
  WriteState();
  if (OnMinimizedChanged)
    OnMinimizedChanged(fMinimized);
}

// A new path is read at once and may change the minimized state. Set it before relying on that
// state, as nothing is reported to OnMinimizedChanged.
void TRibbon::SetSettingsFilePath(std::string pPath) {
  if (pPath == fSettingsFile)
    return;
  fSettingsFile = std::move(pPath);
  ReadState();
}

void TRibbon::ReadState() {
  QFile file(QString::fromStdString(fSettingsFile));
  if (fSettingsFile.empty() || !file.open(QIODevice::ReadOnly))
    return;
  QXmlStreamReader reader(&file);
  // Collected in a local, so that a file which breaks off halfway changes nothing.
  bool minimized = fMinimized;
  while (reader.readNextStartElement()) {
    // Going on without skipping steps into the root element, whose children the next round reads.
    // Other unknown elements are skipped whole, with all they contain.
    if (reader.name() == QLatin1String("RibbonOptions"))
      continue;
    // Just "1" means minimized, with blanks around it allowed; any other text, such as "true",
    // reads as not minimized.
    if (reader.name() == QLatin1String("Minimized"))
      minimized = reader.readElementText().trimmed() == QLatin1String("1");
    else
      reader.skipCurrentElement();
  }
  // A damaged file keeps the defaults; the next change writes it anew.
  if (reader.hasError())
    return;
  fMinimized = minimized;
  fPanel->setVisible(!fMinimized);
  updateGeometry();
}

void TRibbon::WriteState() const {
  if (fSettingsFile.empty())
    return;
  // QSaveFile writes to a temporary file and replaces the real one in commit, so a failed write
  // leaves the earlier settings intact. Failures are logged and do not stop the ribbon.
  QSaveFile file(QString::fromStdString(fSettingsFile));
  if (!file.open(QIODevice::WriteOnly)) {
    TDebug::Log("Ribbon: cannot write " + fSettingsFile);
    return;
  }
  QXmlStreamWriter writer(&file);
  writer.setAutoFormatting(true);
  writer.writeStartDocument();
  writer.writeStartElement(QStringLiteral("RibbonOptions"));
  writer.writeTextElement(QStringLiteral("Minimized"), fMinimized ? "1" : "0");
  writer.writeEndElement();
  writer.writeEndDocument();
  if (!file.commit())
    TDebug::Log("Ribbon: cannot write " + fSettingsFile);
}

bool TRibbon::IsCaptionDisplayed(const QString& pCaption) const {
  // The caption as the menu lookup tries it: access keys removed, then a
  // translated "(&X)" suffix removed, then as given.
  QString first = pCaption;
  first.replace(QRegularExpression(QStringLiteral("&([a-zA-Z&])")), QStringLiteral("\\1"));
  QString second = pCaption;
  second.remove(QRegularExpression(QStringLiteral("\\(&[a-zA-Z]\\)")));
  // For "Open (&O)" the tries are "Open (O)", then "Open", then the caption as given. For "Cut &&
  // Paste" the first try is "Cut & Paste", as a doubled ampersand stands for a real one.
  const QStringList tries = {first.trimmed(), second.trimmed(), pCaption};
  // Menu texts get the same access-key treatment as the first try, so that "&Open" in a menu
  // equals the target "Open".
  auto shown = [](const QString& pText) {
    QString text = pText;
    text.replace(QRegularExpression(QStringLiteral("&([a-zA-Z&])")), QStringLiteral("\\1"));
    return text.trimmed();
  };
  for (const QString& target : tries) {
    if (target.isEmpty())
      continue;
    // An open menu is a top-level window of its own, so this looks through the open menus of the
    // whole application and not just the ribbon's.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* menu = qobject_cast<QMenu*>(top);
      if (!menu || !menu->isVisible())
        continue;
      for (QAction* action : menu->actions())
        if (action->isVisible() && shown(action->text()) == target &&
            !menu->actionGeometry(action).isEmpty())
          return true;
    }
    if (fPanel->isVisible() && fPanel->ShowsCaption(target))
      return true;
  }
  return false;
}

void TRibbon::TabClicked(int pCommandId) {
  // Comes first, so that a panel popping up already holds the controls of the clicked tab.
  SetActiveTab(pCommandId);
  if (fMinimized) {
    // On a minimized ribbon a click opens the panel and a further click closes it. The test for a
    // hidden panel covers a flag that still says popped up: the click then opens the panel instead
    // of doing nothing visible.
    fPoppedUp = !fPoppedUp || fPanel->isHidden();
    fPanel->setVisible(fPoppedUp);
    updateGeometry();
  }
}

void TRibbon::TabDoubleClicked(int pCommandId) {
  SetActiveTab(pCommandId);
  // SetMinimized also clears fPoppedUp, so after a double click the panel follows the minimized
  // state alone.
  SetMinimized(!fMinimized);
}

// Closes what was opened for this one command. A panel that is permanently shown stays, since
// fMinimized is false then. Escape uses the same path.
void TRibbon::CommandExecuted() {
  fPanel->ClosePopups();
  if (fMinimized && fPoppedUp) {
    fPoppedUp = false;
    fPanel->setVisible(false);
    updateGeometry();
  }
}

void TRibbon::CommandChanged(int pCommandId) {
  // The callbacks are copied out first because one of them may lead to a rebuild, which clears
  // fRefreshers and would break the iteration.
  const auto range = fRefreshers.equal_range(pCommandId);
  std::vector<std::function<void()>> refreshers;
  for (auto it = range.first; it != range.second; ++it)
    refreshers.push_back(it->second);
  for (const auto& refresh : refreshers)
    refresh();
  fPanel->Refresh(pCommandId);
}

// Makes everything anew from fLayout and fCommands, so both must be in place. It also serves the
// unloaded state: without a layout the button is hidden, the active tab becomes 0 and the menu and
// bars end up empty.
void TRibbon::Rebuild() {
  // The tips would point at controls that are gone.
  if (fKeyTips && fKeyTips->Shown())
    fKeyTips->Hide(false);
  fAppButton->setVisible(fLayout != nullptr && fLayout->ApplicationMenuCommandId != 0);
  if (fLayout) {
    // The command's own caption wins; a missing command or an empty caption falls back to the
    // translated "&File".
    if (const TUICommand* app = Command(fLayout->ApplicationMenuCommandId);
        app && !app->Caption().isEmpty())
      fAppButton->setText(app->Caption());
    else
      fAppButton->setText(QString::fromStdString(Translate("&File")));
  }
  // The active tab is settled before the tab bar and the panel are built, as both show it.
  if (!IsTabVisible(fActiveTab))
    fActiveTab = fLayout && !fLayout->Tabs.empty() ? fLayout->Tabs.front().CommandId : 0;
  fTabBar->Rebuild();
  // Cleared before the new controls are made: the old callbacks belong to controls about to go,
  // and clearing later would also drop those of the new ones.
  fRefreshers.clear();
  RebuildApplicationMenu();
  RebuildQuickAccess();
  RebuildPanel();
  fPanel->setVisible(!fMinimized || fPoppedUp);
  updateGeometry();
  update();
}

void TRibbon::RebuildPanel() {
  // FindTab gives null without a layout or an active tab, so Build has to accept null as an empty
  // panel.
  fPanel->Build(FindTab(fActiveTab));
}

bool TRibbon::KeyTipsShown() const {
  return fKeyTips && fKeyTips->Shown();
}

void TRibbon::ShowKeyTips() {
  // Tips are placed at the ribbon's controls, so a hidden ribbon shows none.
  if (fKeyTips && isVisible())
    fKeyTips->ShowTabTips();
}

void TRibbon::HideKeyTips() {
  if (fKeyTips)
    fKeyTips->Hide(true);
}

std::vector<std::pair<QString, QWidget*>> TRibbon::KeyTips() const {
  return fKeyTips ? fKeyTips->Tips() : std::vector<std::pair<QString, QWidget*>>();
}

void TRibbon::RebuildApplicationMenu() {
  // Emptied even without a layout, so that entries of an unloaded ribbon do not stay behind.
  fAppMenu->clear();
  if (fLayout)
    detail::FillMenu(*this, *fAppMenu, fLayout->ApplicationMenu, true);
}

void TRibbon::RebuildQuickAccess() {
  // Later: the button may be the one whose click changed the ribbon.
  for (QWidget* child :
       fQuickAccess->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Hidden at once, as deletion waits for the event loop and a hidden widget takes no room in
    // the layout. The old buttons therefore leave no gap beside the new ones.
    child->hide();
    // Without its id the retired button can no longer be returned by ControlOf.
    child->setProperty("norvaneCommandId", QVariant());
    child->deleteLater();
  }
  if (!fLayout)
    return;
  for (const int id : fLayout->QuickAccessCommands) {
    TUICommand* command = Command(id);
    // An id in the layout's list without an entry in the command table is passed over.
    if (!command)
      continue;
    TRibbonControl control;
    control.CommandId = id;
    control.Size = TRibbonControlSize::rcsSmall;
    auto* button = new detail::TRibbonButton(*this, control, fQuickAccess, true);
    fQuickAccess->layout()->addWidget(button);
  }
}

void TRibbon::keyPressEvent(QKeyEvent* pEvent) {
  // A popped-up panel is closed first and the focus then goes back. Otherwise Escape just leaves
  // the ribbon, and when the focus is elsewhere the key goes on to the base class.
  if (pEvent->key() == Qt::Key_Escape && fMinimized && fPoppedUp) {
    CommandExecuted();
    LeaveKeyboard();
    return;
  }
  QWidget* focus = QApplication::focusWidget();
  if (pEvent->key() == Qt::Key_Escape && focus && isAncestorOf(focus)) {
    LeaveKeyboard();
    return;
  }
  QWidget::keyPressEvent(pEvent);
}

void TRibbon::LeaveKeyboard() {
  QWidget* focus = QApplication::focusWidget();
  // The remembered widget may have been hidden or disabled since the focus entered the ribbon; the
  // window then takes the keyboard instead.
  if (fFocusBeforeRibbon && fFocusBeforeRibbon->isVisible() && fFocusBeforeRibbon->isEnabled())
    fFocusBeforeRibbon->setFocus(Qt::OtherFocusReason);
  else if (QWidget* owner = window())
    owner->setFocus(Qt::OtherFocusReason);
  // Last resort: if neither call moved the focus, it is dropped, so that the keyboard does not
  // stay in the ribbon.
  if (focus && isAncestorOf(focus) && QApplication::focusWidget() == focus)
    focus->clearFocus();
}

bool TRibbon::focusNextPrevChild(bool pNext) {
  // The ribbon's controls in their order: the application button, the
  // tabs, the shown tab's controls, the quick-access bar.
  std::vector<QWidget*> chain;
  // Keeps widgets that Tab can reach now. One with a focus proxy is left out, because focusing it
  // would land on the proxy.
  auto add = [this, &chain](QWidget* pWidget) {
    if (pWidget && pWidget->isVisibleTo(window()) && pWidget->isEnabled() &&
        (pWidget->focusPolicy() & Qt::TabFocus) && !pWidget->focusProxy())
      chain.push_back(pWidget);
  };
  add(fAppButton);
  add(fTabBar);
  if (fPanel->isVisible() && fPanel->Content())
    for (QWidget* child : fPanel->Content()->findChildren<QWidget*>())
      add(child);
  for (QWidget* child : fQuickAccess->findChildren<QWidget*>())
    add(child);
  QWidget* focus = QApplication::focusWidget();
  // The focus may sit in an inner part of a control, such as the edit field of a combo box, so an
  // ancestor in the chain counts as the current stop.
  const auto it = std::find_if(chain.begin(), chain.end(), [focus](QWidget* pWidget) {
    return pWidget == focus || pWidget->isAncestorOf(focus);
  });
  // With the focus outside the chain there is no position to step from, so Qt's own order is used.
  if (it == chain.end())
    return QWidget::focusNextPrevChild(pNext);
  const auto count = static_cast<qsizetype>(chain.size());
  const qsizetype index = it - chain.begin();
  // Wraps at both ends: with 5 stops, forward from 4 gives (4 + 1 + 5) % 5 = 0 and back from 0
  // gives (0 - 1 + 5) % 5 = 4. Adding count keeps the left side from going negative, where % would
  // give a negative index.
  QWidget* next = chain[static_cast<size_t>((index + (pNext ? 1 : -1) + count) % count)];
  next->setFocus(pNext ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

// The colours are derived from the palette at paint time, so a switch of style or palette needs
// nothing but a repaint.
bool TRibbon::event(QEvent* pEvent) {
  if (pEvent->type() == QEvent::PaletteChange || pEvent->type() == QEvent::StyleChange)
    update();
  return QWidget::event(pEvent);
}

void TRibbon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const detail::TRibbonColours colours = detail::RibbonColours(palette());
  // The tab row's colour covers everything first and the panel is painted over it. The border runs
  // under the panel, or along the ribbon's own lower edge when the panel is hidden.
  painter.fillRect(rect(), colours.TabRow);
  if (fPanel->isVisible()) {
    painter.fillRect(fPanel->geometry(), colours.Panel);
    painter.setPen(colours.Border);
    painter.drawLine(fPanel->geometry().bottomLeft(), fPanel->geometry().bottomRight());
  } else {
    painter.setPen(colours.Border);
    painter.drawLine(rect().bottomLeft(), rect().bottomRight());
  }
}

QSize TRibbon::sizeHint() const {
  // The width is a fixed wish, scaled to the dpi, so that the number of controls on a tab does not
  // drive the window's width. The height comes from the layout and shrinks when the panel is
  // hidden.
  return QSize(ScaleToControlDpi(this, 800), QWidget::sizeHint().height());
}

QSize TRibbon::minimumSizeHint() const {
  // A small fixed minimum lets the window become narrower than the controls of the tab would ask
  // for.
  return QSize(ScaleToControlDpi(this, 200), QWidget::minimumSizeHint().height());
}

} // namespace norvane
