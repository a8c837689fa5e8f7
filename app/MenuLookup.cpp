/*
 * Stores an integer tag as a dynamic property on menu actions and finds a tagged action again by
 * walking a menu's actions and their submenus.
 */
#include "app/MenuLookup.h"

#include <QAction>
#include <QMenu>

namespace norvane {
namespace {

constexpr const char* cTagProperty = "Tag";
/// Deeper than any menu; ends a menu that holds itself as a submenu.
constexpr int cMaxDepth = 32;

QAction* FindBelow(const QMenu* pMenu, int pTag, int pDepth) {
  if (!pMenu || pDepth > cMaxDepth)
    return nullptr;
  for (QAction* child : pMenu->actions()) {
    // An untagged item reads as 0, so a search for 0 stops at the first untagged item; a tag meant
    // to be found again should differ from 0.
    if (MenuItemTag(child) == pTag)
      return child;
    if (QAction* hit = FindBelow(child->menu(), pTag, pDepth + 1))
      return hit;
  }
  return nullptr;
}

} // namespace

void SetMenuItemTag(QAction* pItem, int pTag) {
  if (pItem)
    pItem->setProperty(cTagProperty, pTag);
}

int MenuItemTag(const QAction* pItem) {
  return pItem ? pItem->property(cTagProperty).toInt() : 0;
}

QAction* FindMenuItemByTag(const QAction* pItem, int pTag) {
  return pItem ? FindBelow(pItem->menu(), pTag, 0) : nullptr;
}

QAction* FindMenuItemByTag(const QMenu* pMenu, int pTag) {
  return FindBelow(pMenu, pTag, 0);
}

} // namespace norvane
