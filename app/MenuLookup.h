// The menu lookup: the first item of a menu, at any depth, that carries a
// tag. A presenter that adds items to a menu it does not own tags them, so
// that it finds its own items again (to translate them anew, or to take
// them out) however the menu's owner rearranged the rest.
//
// GUI thread only.
#pragma once

class QAction;
class QMenu;

namespace norvane {

/// Gives an item its tag (a dynamic property of the action, 0 when unset).
void SetMenuItemTag(QAction* pItem, int pTag);
int MenuItemTag(const QAction* pItem);

/// The first item below pItem (the items of its submenu) whose tag equals
/// pTag, depth first in menu order: an item's own submenu is searched
/// before the items after it. nullptr when none has it, or pItem is null
/// or has no submenu.
QAction* FindMenuItemByTag(const QAction* pItem, int pTag);
/// The same over a pop-up menu's items.
QAction* FindMenuItemByTag(const QMenu* pMenu, int pTag);

} // namespace norvane
