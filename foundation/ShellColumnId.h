// The identity of a column: a property of the desktop's property system or one
// of the program's own columns (the program's format id with its column
// number). Only what the foundation's column formatting needs of it lives
// here; the shell layer and the item model build on it.
#pragma once

#include "platform/Guid.h"

#include <cstdint>

namespace norvane {

/// A column: format id and property id.
struct TShellColumnId {
  TGuid FormatId;
  uint32_t PropertyId = 0;

  /// Not the empty id.
  bool IsValid() const noexcept { return !(FormatId == TGuid{}) || PropertyId != 0; }
  bool operator==(const TShellColumnId&) const noexcept = default;
};

struct TRecordInfo;
/// Field table "TShellColumnId" (defined by the settings): one field
/// "Column", the property key with "fmtid" (braced GUID) and "pid", the form
/// in which column ids are stored.
const TRecordInfo& RttiRecordInfo(const TShellColumnId*);

/// The format id of the program's own columns; their property id is the
/// column's number.
inline constexpr TGuid cMetaDataFormatId{"{DE632DE0-4253-4BAB-85C4-CA3BE18AA0F6}"};

/// Tests on column ids.
struct TShellColumnIdHelper {
  /// True for one of the program's own columns.
  static bool IsMetaDataColumn(const TShellColumnId& pColumn) noexcept {
    return pColumn.FormatId == cMetaDataFormatId;
  }
};

} // namespace norvane
