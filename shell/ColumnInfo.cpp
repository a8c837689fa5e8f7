// Column layout from the desktop's property table.
#include "shell/ColumnInfo.h"

#include "foundation/Exceptions.h"

namespace norvane {

std::string_view EnumTypeName(TAlignment) {
  return "TAlignment";
}
std::string_view EnumIdentifier(TAlignment pValue) {
  switch (pValue) {
  case TAlignment::taLeftJustify:
    return "taLeftJustify";
  case TAlignment::taRightJustify:
    return "taRightJustify";
  case TAlignment::taCenter:
    return "taCenter";
  }
  // Reached only by a value outside the enumerators, which gives an empty name.
  return {};
}

TColumnInfo
TVellShellColumnProvider::GetColumnInfoFromPropertySystem(const TShellColumnId& pColumn) {
  // fShellIndex, fVisibleByDefault and fFlags are not set here and keep their zero defaults.
  TColumnInfo info;
  info.fShellColumn = pColumn;
  info.fDisplayType = TShellColumnIdText::GetDisplayType(pColumn);
  const std::string name = TShellColumnIdText::DisplayName(pColumn);
  // An empty name never reaches Translate; the title then stays empty.
  info.fTitle = name.empty() ? std::string() : Translate(name);
  // pdtNumber alone picks the narrow, right-aligned layout; pdtNone falls to the wide one.
  if (info.fDisplayType == TPropertyDisplayType::pdtNumber) {
    info.fAlignment = TAlignment::taRightJustify;
    info.fWidth = 85;
  } else {
    info.fAlignment = TAlignment::taLeftJustify;
    info.fWidth = 150;
  }
  return info;
}

} // namespace norvane
