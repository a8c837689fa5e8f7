// The text colour of an entry the file system keeps compressed or
// encrypted, as file managers colour them, in the light and the dark style.
#pragma once

#include "ui/Style.h"

#include <QColor>

namespace norvane::detail {

/// Encrypted wins over compressed; an invalid colour when neither applies.
/// GUI thread.
inline QColor FileStateTextColor(bool pCompressed, bool pEncrypted) {
  const bool dark = IsDarkStyleActive();
  if (pEncrypted)
    return dark ? QColor(110, 200, 110) : QColor(0, 128, 0);
  if (pCompressed)
    return dark ? QColor(120, 160, 255) : QColor(0, 0, 255);
  return {};
}

} // namespace norvane::detail
