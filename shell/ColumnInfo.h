// The description of one list column (title, width, alignment) and the
// interface through which a family of run-time columns (one per extension,
// owner, age class, root value) describes its members; the layout the
// desktop's property table gives for any other column.
#pragma once

#include "foundation/ShellColumnId.h"
#include "platform/Guid.h"
#include "shell/ShellTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

/// The alignment of a list column.
enum class TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
std::string_view EnumTypeName(TAlignment);
std::string_view EnumIdentifier(TAlignment pValue);

/// One list column as views and column pickers show it. A value type; a
/// default-made description has an empty title and every other field zero.
struct TColumnInfo {
  int32_t fShellIndex = 0;
  TShellColumnId fShellColumn;
  int32_t fWidth = 0; ///< pixels
  TAlignment fAlignment = TAlignment::taLeftJustify;
  bool fVisibleByDefault = false;
  std::string fTitle;
  uint32_t fFlags = 0;
  TPropertyDisplayType fDisplayType = TPropertyDisplayType::pdtString;

  bool operator==(const TColumnInfo&) const = default;
};

/// Describes the members of one column family. Implementations are found in
/// the global container as "IColumnInfoProvider" + the family's format id
/// (braced, upper-case hex digits).
class IColumnInfoProvider {
public:
  static constexpr TGuid IID{"{06AEA1BD-3B98-4161-A7A0-5A3D94EFCFF3}"};
  virtual ~IColumnInfoProvider() = default;
  /// Resets pInfo and fills it for pColumn. Errors of the sources the
  /// provider reads (settings, mapper) propagate.
  virtual void GetColumnInfo(const TShellColumnId& pColumn, TColumnInfo& pInfo) = 0;
};

/// Column layout from the desktop's property table. Pure; thread-safe.
struct TVellShellColumnProvider {
  /// The table's display name as title (translated), numbers right aligned
  /// and 85 wide, any other type left aligned and 150 wide; the display type
  /// of the table. A column the table does not describe gets an empty title,
  /// left alignment, width 150 and pdtNone.
  static TColumnInfo GetColumnInfoFromPropertySystem(const TShellColumnId& pColumn);
};

} // namespace norvane
