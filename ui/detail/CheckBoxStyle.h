// How the virtual tree and its header draw a check box of a given state.
#pragma once

#include "ui/VirtualTreeTypes.h"

#include <QStyle>

namespace norvane::detail {

/// Whether the check box of a state is drawn ticked, crossed or empty.
inline QStyle::StateFlag CheckStyleState(TCheckState pState) {
  switch (CheckKindOf(pState)) {
  case TCheckKind::ckChecked:
    return QStyle::State_On;
  case TCheckKind::ckMixed:
    return QStyle::State_NoChange;
  case TCheckKind::ckUnchecked:
    return QStyle::State_Off;
  }
  return QStyle::State_Off;
}

} // namespace norvane::detail
