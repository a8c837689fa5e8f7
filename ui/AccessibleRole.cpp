// Roles of plain containers for accessibility clients (see AccessibleRole.h).
#include "ui/AccessibleRole.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace norvane {

namespace {

constexpr const char* cRoleProperty = "norvaneAccessibleRole";

// Returning null leaves the object to Qt's other factories, so a widget without the property keeps
// its usual interface.
QAccessibleInterface* MakeRoleAccessible(const QString&, QObject* pObject) {
  if (!pObject || !pObject->isWidgetType())
    return nullptr;
  const QVariant role = pObject->property(cRoleProperty);
  if (!role.isValid())
    return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(pObject),
                               static_cast<QAccessible::Role>(role.toInt()));
}

} // namespace

void SetAccessibleRole(QWidget& pWidget, QAccessible::Role pRole) {
  // The static's initialiser runs once, so the factory is installed a single time however many
  // widgets get a role.
  static const bool installed = [] {
    QAccessible::installFactory(MakeRoleAccessible);
    return true;
  }();
  (void)installed;
  // The factory reads this property when it is asked for the widget's interface.
  pWidget.setProperty(cRoleProperty, static_cast<int>(pRole));
}

} // namespace norvane
