// The role a plain container shows to accessibility clients: a widget that
// only groups or frames others (a panel of fields, a bar of buttons) is
// otherwise a "filler" or a "frame" to a screen reader, which tells its
// user nothing. Controls with states of their own (check boxes, tables)
// keep the interfaces Qt or the control gives them; this is for the rest.
//
// GUI thread only.
#pragma once

#include <QAccessible>

class QWidget;

namespace norvane {

/// Gives pWidget the role pRole for accessibility clients, with its
/// accessible name and description as its texts. Takes effect for a widget
/// whose interface was not made yet: call it where the widget is made.
void SetAccessibleRole(QWidget& pWidget, QAccessible::Role pRole);

} // namespace norvane
