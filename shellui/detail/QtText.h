// Conversions between the program's UTF-8 texts and Qt's strings at the edge
// of the shell controls. GUI thread or any; pure.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace norvane::shellui_detail {

inline QString ToQ(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

inline std::string FromQ(const QString& pText) {
  const QByteArray bytes = pText.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace norvane::shellui_detail
