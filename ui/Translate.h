// The one way the desktop folders mark their texts for the catalogues
// (scripts/update-catalogues extracts these keywords): Tr for a text shown
// now, TrNoop for a text translated later where it is shown (table entries,
// and captions of a form's own widgets, which the form translates from the
// English original on every show and language change).
#pragma once

#include "foundation/Exceptions.h"

#include <QString>
#include <string_view>

namespace norvane {

/// The English text pText in the current interface language.
inline QString Tr(std::string_view pText) {
  return QString::fromStdString(Translate(pText));
}

/// pText itself, marked for the catalogues.
constexpr const char* TrNoop(const char* pText) noexcept {
  return pText;
}

} // namespace norvane
