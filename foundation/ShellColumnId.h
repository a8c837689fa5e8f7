// The identity of a column: a property of the desktop's property system or one
// of the program's own columns (the program's format id with its column
// number). Only what the foundation's column formatting needs of it lives
// here; the shell layer and the item model build on it.
#pragma once

#include "platform/Guid.h"

#include <cstdint>

namespace norvane {

/// A column: format id and property id. Equal when both parts are equal.
struct TShellColumnId {
  TGuid FormatId;
  uint32_t PropertyId = 0;

  /// False for every id whose format id is the null GUID, whatever its
  /// property id: no property set lives under the null GUID.
  constexpr bool IsValid() const noexcept { return !FormatId.IsEmpty(); }
  constexpr bool operator==(const TShellColumnId&) const noexcept = default;
};

struct TRecordInfo;
/// Field table "TShellColumnId" (defined by the settings): one field
/// "Column", the property key with "fmtid" (braced GUID) and "pid", the form
/// in which column ids are stored.
const TRecordInfo& RttiRecordInfo(const TShellColumnId*);

/// The format id of the program's own columns; their property id is the
/// column's number.
inline constexpr TGuid cMetaDataFormatId{"{DE632DE0-4253-4BAB-85C4-CA3BE18AA0F6}"};

/// Tests on column ids and access to their property id. (The names of
/// column ids come from the shell layer's property table: shell/ShellTypes.h.)
struct TShellColumnIdHelper {
  static constexpr uint32_t GetPid(const TShellColumnId& pColumn) noexcept {
    return pColumn.PropertyId;
  }
  static constexpr void SetPid(TShellColumnId& pColumn, uint32_t pPid) noexcept {
    pColumn.PropertyId = pPid;
  }
  /// True for one of the program's own columns.
  static bool IsMetaDataColumn(const TShellColumnId& pColumn) noexcept {
    return pColumn.FormatId == cMetaDataFormatId;
  }
};

} // namespace norvane
