// The ribbon for accessibility clients. Its tab bar is a page tab list
// whose page tabs are the tabs shown (the contextual ones too), the active
// one selected, each switched to by its press action, so that a screen
// reader's user hears and switches the tabs as in any tab bar. The bar
// paints its tabs itself (they are no widgets), so the tabs are interfaces
// of their own, made when a client asks and kept by Qt's cache until the bar
// shows other tabs or ends. Below the bar, the shown tab's page (a panel
// named after the tab) holds the groups; the panel widget that holds the
// page is left out of the tree, as it tells nothing of its own. Only
// ui/Ribbon.cpp and ui/detail/RibbonWidgets.cpp use this.
//
// GUI thread only.
#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <map>
#include <vector>

namespace norvane::detail {

class TRibbonTabBar;
class TRibbonTabBarAccessible;

/// Installs the factory that gives the ribbon, its tab bar and its page
/// their interfaces; once per process. The ribbon's constructor calls it.
void InstallRibbonAccessibleFactory();

/// The object name of the page of the shown tab (the panel's content).
inline constexpr const char* cRibbonPageName = "RibbonPage";

/// The ribbon: its widgets as Qt lists them, but the page of the shown tab
/// in place of the panel that holds it.
class TRibbonAccessible : public QAccessibleWidget {
public:
  explicit TRibbonAccessible(QWidget& pRibbon) : QAccessibleWidget(&pRibbon) {}
  int childCount() const override;
  QAccessibleInterface* child(int pIndex) const override;
  int indexOfChild(const QAccessibleInterface* pChild) const override;

private:
  std::vector<QWidget*> Children() const;
};

/// The page of the shown tab: a panel whose parent is the ribbon.
class TRibbonPageAccessible : public QAccessibleWidget {
public:
  explicit TRibbonPageAccessible(QWidget& pPage) : QAccessibleWidget(&pPage, QAccessible::Pane) {}
  QAccessibleInterface* parent() const override;
};

/// One tab of the bar, by its command.
class TRibbonTabAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
  TRibbonTabAccessible(TRibbonTabBarAccessible& pBar, int pCommandId)
      : fBar(pBar), fCommandId(pCommandId) {}
  int CommandId() const { return fCommandId; }

  // QAccessibleInterface
  /// While the bar shows the tab.
  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text pType) const override;
  void setText(QAccessible::Text, const QString&) override {}
  /// In screen coordinates.
  QRect rect() const override;
  QAccessible::Role role() const override { return QAccessible::PageTab; }
  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType pType) override;

  // QAccessibleActionInterface
  QStringList actionNames() const override;
  void doAction(const QString& pActionName) override;
  QStringList keyBindingsForAction(const QString& pActionName) const override;

private:
  TRibbonTabBarAccessible& fBar; // Deletes this tab before it ends.
  int fCommandId;
};

/// The bar's own interface, made by the factory and owned by Qt's cache.
class TRibbonTabBarAccessible : public QAccessibleWidget {
public:
  explicit TRibbonTabBarAccessible(TRibbonTabBar& pBar);
  ~TRibbonTabBarAccessible() override;

  /// nullptr once the bar has ended.
  TRibbonTabBar* Bar() const;
  /// The interface of the tab of pCommandId, made now when it was not;
  /// nullptr when the bar does not show that tab.
  QAccessibleInterface* TabOf(int pCommandId) const;

  // --- What the bar tells ------------------------------------------------------
  /// The bar shows other tabs (a language, a contextual tab): tabs gone
  /// lose their interfaces. Sends events only while a client is active.
  static void TabsChanged(TRibbonTabBar& pBar);
  /// The active tab changed from pOld to pNew (command ids, 0 none), or the
  /// bar got the focus (pOld 0): the tabs' selection, and the focus to the
  /// active tab while the bar has it.
  static void ActiveTabChanged(TRibbonTabBar& pBar, int pOld, int pNew);

  // QAccessibleInterface
  QString text(QAccessible::Text pType) const override;
  int childCount() const override;
  QAccessibleInterface* child(int pIndex) const override;
  int indexOfChild(const QAccessibleInterface* pChild) const override;
  QAccessibleInterface* childAt(int pX, int pY) const override;
  QAccessibleInterface* focusChild() const override;

private:
  /// Mutable: a const query of a client makes them.
  mutable std::map<int, QAccessible::Id> fTabs;
};

} // namespace norvane::detail
