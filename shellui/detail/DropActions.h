// Drop-effect bits (1 copy, 2 move, 4 link) as the drop actions of Qt.
#pragma once

#include <Qt>
#include <cstdint>

namespace norvane::detail {

inline Qt::DropActions DropActionsOfMask(uint32_t pMask) {
  Qt::DropActions actions;
  if (pMask & 1)
    actions |= Qt::CopyAction;
  if (pMask & 2)
    actions |= Qt::MoveAction;
  if (pMask & 4)
    actions |= Qt::LinkAction;
  return actions;
}

} // namespace norvane::detail
