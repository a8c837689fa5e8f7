// The ribbon's tab bar as a page tab list (see RibbonAccessible.h).
#include "ui/detail/RibbonAccessible.h"

#include "ui/Translate.h"
#include "ui/detail/RibbonWidgets.h"

#include <QKeySequence>
#include <QMenu>
#include <algorithm>

namespace norvane::detail {

namespace {

/// The name of the list of the ribbon's tabs.
constexpr const char* cRibbonTabsName = TrNoop("Ribbon tabs");

// Goes by the object itself and ignores the class name. Returning nullptr passes the object on to
// the next factory, so other widgets keep their usual interface. Qt caches and owns an interface
// returned here.
QAccessibleInterface* MakeRibbonAccessible(const QString&, QObject* pObject) {
  // Asked with the most derived class that has a meta-object (QWidget, as
  // the bar declares none) before Qt's own factory.
  if (auto* bar = dynamic_cast<TRibbonTabBar*>(pObject))
    return new TRibbonTabBarAccessible(*bar);
  if (auto* ribbon = qobject_cast<TRibbon*>(pObject))
    return new TRibbonAccessible(*ribbon);
  // The page is a plain widget, known by its object name. The check of its parent keeps out a
  // widget of the same name that sits elsewhere, whose parent() would then skip the wrong level.
  if (pObject && pObject->isWidgetType() && pObject->objectName() == QLatin1String(cRibbonPageName) &&
      dynamic_cast<TRibbonPanel*>(pObject->parent()))
    return new TRibbonPageAccessible(*static_cast<QWidget*>(pObject));
  return nullptr;
}

/// The bar's interface when a client made it; nullptr otherwise.
TRibbonTabBarAccessible* InterfaceOf(TRibbonTabBar& pBar) {
  // queryAccessibleInterface makes an interface when none is cached, so without this test tab
  // changes would build one while accessibility is off.
  if (!QAccessible::isActive())
    return nullptr;
  return dynamic_cast<TRibbonTabBarAccessible*>(QAccessible::queryAccessibleInterface(&pBar));
}

// The result points into the bar's own list: use it at once and don't keep it across a change of
// tabs.
const TRibbonTabBar::TTab* FindTab(TRibbonTabBar& pBar, int pCommandId) {
  for (const TRibbonTabBar::TTab& tab : pBar.Tabs())
    if (tab.CommandId == pCommandId)
      return &tab;
  return nullptr;
}

} // namespace

void InstallRibbonAccessibleFactory() {
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  // Qt asks the factory installed last first, which puts this one ahead of those already there.
  QAccessible::installFactory(MakeRibbonAccessible);
}

// --- Ribbon and page ------------------------------------------------------------------

std::vector<QWidget*> TRibbonAccessible::Children() const {
  // As Qt lists a widget's children (no windows, no menus), the panel
  // replaced by the page it shows.
  std::vector<QWidget*> children;
  for (QObject* object : widget()->children()) {
    auto* child = qobject_cast<QWidget*>(object);
    if (!child || child->isWindow() || qobject_cast<QMenu*>(child))
      continue;
    // The panel itself is never listed, and a panel without content adds nothing. A ribbon holding
    // a bar, a panel with a page and a menu thus gives two children: the bar and the page.
    if (auto* panel = dynamic_cast<TRibbonPanel*>(child)) {
      if (QWidget* page = panel->Content())
        children.push_back(page);
      continue;
    }
    children.push_back(child);
  }
  return children;
}

// Count, child and index are all taken from Children(), so that they agree with one another;
// nothing is cached between calls.
int TRibbonAccessible::childCount() const {
  return static_cast<int>(Children().size());
}

QAccessibleInterface* TRibbonAccessible::child(int pIndex) const {
  const std::vector<QWidget*> children = Children();
  if (pIndex < 0 || pIndex >= static_cast<int>(children.size()))
    return nullptr;
  return QAccessible::queryAccessibleInterface(children[static_cast<size_t>(pIndex)]);
}

int TRibbonAccessible::indexOfChild(const QAccessibleInterface* pChild) const {
  if (!pChild)
    return -1;
  const std::vector<QWidget*> children = Children();
  // Compared by widget, not by interface. An interface for the skipped panel or a foreign object
  // gives -1.
  const auto found = std::find(children.begin(), children.end(), pChild->object());
  return found == children.end() ? -1 : static_cast<int>(found - children.begin());
}

// The counterpart of TRibbonAccessible::Children(): the page names the panel's parent as its own.
// With the panel as parent, a client walking up would reach an object that the ribbon doesn't
// list.
QAccessibleInterface* TRibbonPageAccessible::parent() const {
  QWidget* panel = widget()->parentWidget();
  return QAccessible::queryAccessibleInterface(panel ? panel->parentWidget() : nullptr);
}

// --- Tab -----------------------------------------------------------------------------

bool TRibbonTabAccessible::isValid() const {
  // A tab keeps just its command and looks the rest up on each call. It therefore follows changes
  // of caption or place, and turns invalid once the bar or that command is gone.
  TRibbonTabBar* bar = fBar.Bar();
  return bar && FindTab(*bar, fCommandId);
}

QWindow* TRibbonTabAccessible::window() const {
  return fBar.window();
}

QAccessibleInterface* TRibbonTabAccessible::parent() const {
  return &fBar;
}

QString TRibbonTabAccessible::text(QAccessible::Text pType) const {
  TRibbonTabBar* bar = fBar.Bar();
  const TRibbonTabBar::TTab* tab = bar ? FindTab(*bar, fCommandId) : nullptr;
  if (!tab)
    return {};
  switch (pType) {
  case QAccessible::Name:
    return StripAccessKey(tab->Caption);
  case QAccessible::Accelerator: {
    // A caption "&Home" gives Alt+H where the platform has mnemonics; without one the sequence is
    // empty, and keyBindingsForAction then lists no key.
    const QKeySequence key = QKeySequence::mnemonic(tab->Caption);
    return key.isEmpty() ? QString() : key.toString(QKeySequence::NativeText);
  }
  default:
    return {};
  }
}

QRect TRibbonTabAccessible::rect() const {
  TRibbonTabBar* bar = fBar.Bar();
  const TRibbonTabBar::TTab* tab = bar ? FindTab(*bar, fCommandId) : nullptr;
  if (!tab)
    return {};
  // Tab rectangles are relative to the bar, while clients expect screen positions: with the bar at
  // (100, 50), a tab at (20, 0) is reported at (120, 50).
  return tab->Rect.translated(bar->mapToGlobal(QPoint(0, 0)));
}

QAccessible::State TRibbonTabAccessible::state() const {
  QAccessible::State state;
  TRibbonTabBar* bar = fBar.Bar();
  if (!bar || !FindTab(*bar, fCommandId)) {
    state.invalid = true;
    return state;
  }
  const bool active = bar->ActiveTab() == fCommandId;
  state.selectable = true;
  state.selected = active;
  state.focusable = true;
  // Keyboard focus belongs to the bar widget, so the active tab stands for it while the bar has
  // it.
  state.focused = active && bar->hasFocus();
  state.invisible = !bar->isVisible();
  return state;
}

void* TRibbonTabAccessible::interface_cast(QAccessible::InterfaceType pType) {
  if (pType == QAccessible::ActionInterface)
    return static_cast<QAccessibleActionInterface*>(this);
  return nullptr;
}

QStringList TRibbonTabAccessible::actionNames() const {
  return {pressAction()};
}

void TRibbonTabAccessible::doAction(const QString& pActionName) {
  TRibbonTabBar* bar = fBar.Bar();
  // A client may still hold the interface of a tab that has gone, so the command is looked up
  // before it is activated.
  if (bar && pActionName == pressAction() && FindTab(*bar, fCommandId))
    bar->Activate(fCommandId);
}

QStringList TRibbonTabAccessible::keyBindingsForAction(const QString& pActionName) const {
  const QString key = text(QAccessible::Accelerator);
  if (pActionName != pressAction() || key.isEmpty())
    return {};
  return {key};
}

// --- Bar -----------------------------------------------------------------------------

TRibbonTabBarAccessible::TRibbonTabBarAccessible(TRibbonTabBar& pBar)
    : QAccessibleWidget(&pBar, QAccessible::PageTabList) {}

TRibbonTabBarAccessible::~TRibbonTabBarAccessible() {
  // Taken out first: a deleted tab must find no map in the middle.
  const auto tabs = std::move(fTabs);
  // A moved-from map has no guaranteed content; clearing makes it surely empty.
  fTabs.clear();
  for (const auto& [command, id] : tabs)
    QAccessible::deleteAccessibleInterface(id);
}

TRibbonTabBar* TRibbonTabBarAccessible::Bar() const {
  return static_cast<TRibbonTabBar*>(widget());
}

// Makes a tab's interface on first request and keeps its id in fTabs, so that later requests for
// the command give the same object. An unknown command gives nullptr and adds no entry.
QAccessibleInterface* TRibbonTabBarAccessible::TabOf(int pCommandId) const {
  TRibbonTabBar* bar = Bar();
  if (!bar || !FindTab(*bar, pCommandId))
    return nullptr;
  if (const auto found = fTabs.find(pCommandId); found != fTabs.end())
    return QAccessible::accessibleInterface(found->second);
  auto* made = new TRibbonTabAccessible(const_cast<TRibbonTabBarAccessible&>(*this), pCommandId);
  fTabs.emplace(pCommandId, QAccessible::registerAccessibleInterface(made));
  return made;
}

// Must run after the bar's list has changed, since that list decides which interfaces go. With
// interfaces made for commands 1 and 3 and the tabs now 1 and 2, just 3 is removed; 2 gets its
// interface when asked for.
void TRibbonTabBarAccessible::TabsChanged(TRibbonTabBar& pBar) {
  TRibbonTabBarAccessible* list = InterfaceOf(pBar);
  if (!list)
    return;
  std::vector<QAccessible::Id> gone;
  for (auto it = list->fTabs.begin(); it != list->fTabs.end();) {
    if (FindTab(pBar, it->first)) {
      ++it;
      continue;
    }
    gone.push_back(it->second);
    it = list->fTabs.erase(it);
  }
  // The entries have left fTabs by now, so a client calling back during an event can't be given a
  // tab about to be deleted. The event comes before the deletion because it refers to the live
  // interface.
  for (const QAccessible::Id id : gone) {
    QAccessibleEvent removed(QAccessible::accessibleInterface(id), QAccessible::ObjectDestroyed);
    QAccessible::updateAccessibility(&removed);
    QAccessible::deleteAccessibleInterface(id);
  }
  // Sent even when no interface was removed, as tabs may have been added or moved.
  QAccessibleEvent reordered(&pBar, QAccessible::ObjectReorder);
  QAccessible::updateAccessibility(&reordered);
}

void TRibbonTabBarAccessible::ActiveTabChanged(TRibbonTabBar& pBar, int pOld, int pNew) {
  TRibbonTabBarAccessible* list = InterfaceOf(pBar);
  if (!list)
    return;
  // As a tab bar tells it: the tab left loses the selection, the one shown
  // gains it.
  if (pOld != pNew)
    if (QAccessibleInterface* old = list->TabOf(pOld)) {
      QAccessibleEvent event(old, QAccessible::SelectionRemove);
      QAccessible::updateAccessibility(&event);
    }
  QAccessibleInterface* shown = list->TabOf(pNew);
  if (!shown)
    return;
  if (pOld != pNew) {
    QAccessibleEvent event(shown, QAccessible::SelectionAdd);
    QAccessible::updateAccessibility(&event);
  }
  // Focus stays on the bar widget when the tab changes, so the move to another tab has to be
  // announced here, in line with focusChild(). This also runs when pOld equals pNew.
  if (pBar.hasFocus()) {
    QAccessibleEvent event(shown, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
  }
}

QString TRibbonTabBarAccessible::text(QAccessible::Text pType) const {
  if (pType == QAccessible::Name) {
    const QString name = QAccessibleWidget::text(pType);
    // A name set on the widget wins over the translated default.
    return name.isEmpty() ? Tr(cRibbonTabsName) : name;
  }
  return QAccessibleWidget::text(pType);
}

int TRibbonTabBarAccessible::childCount() const {
  TRibbonTabBar* bar = Bar();
  // Counts the bar's tabs, not fTabs, which holds just those already asked for.
  return bar ? static_cast<int>(bar->Tabs().size()) : 0;
}

QAccessibleInterface* TRibbonTabBarAccessible::child(int pIndex) const {
  TRibbonTabBar* bar = Bar();
  if (!bar || pIndex < 0 || pIndex >= static_cast<int>(bar->Tabs().size()))
    return nullptr;
  return TabOf(bar->Tabs()[static_cast<size_t>(pIndex)].CommandId);
}

int TRibbonTabBarAccessible::indexOfChild(const QAccessibleInterface* pChild) const {
  const auto* tab = dynamic_cast<const TRibbonTabAccessible*>(pChild);
  TRibbonTabBar* bar = Bar();
  if (!tab || !bar)
    return -1;
  const std::vector<TRibbonTabBar::TTab>& tabs = bar->Tabs();
  const auto found = std::find_if(tabs.begin(), tabs.end(), [tab](const TRibbonTabBar::TTab& pTab) {
    return pTab.CommandId == tab->CommandId();
  });
  return found == tabs.end() ? -1 : static_cast<int>(found - tabs.begin());
}

QAccessibleInterface* TRibbonTabBarAccessible::childAt(int pX, int pY) const {
  TRibbonTabBar* bar = Bar();
  if (!bar)
    return nullptr;
  // The reverse of the tab's rect(): screen position to bar position. Command 0 is taken as no tab
  // at that point.
  const int command = bar->TabAt(bar->mapFromGlobal(QPoint(pX, pY)));
  return command ? TabOf(command) : nullptr;
}

QAccessibleInterface* TRibbonTabBarAccessible::focusChild() const {
  TRibbonTabBar* bar = Bar();
  return bar && bar->hasFocus() ? TabOf(bar->ActiveTab()) : nullptr;
}

} // namespace norvane::detail
