// The shell layer's error model (EVistrelError built from codes, the result
// check of shell calls, error texts), the property groups that the column
// selection groups columns by, and the byte-order-mark detection (TBOM) of the
// content search and the file preview.
#pragma once

#include "foundation/ShellColumnId.h"
#include "platform/Exceptions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class ISequentialStream;
class TStream;
class TEncoding;

// ---------------------------------------------------------------------------
// Errors

/// The text of a Win32, WinINet or errno-mapped code (platform/ErrorCodes.h
/// GetSystemErrorMessage), trimmed; "Error Code 0x" and eight upper-case hex
/// digits for a code without text. Never fails. Thread-safe.
std::string GetErrorMessage(uint32_t pCode);

/// Builders of the shell layer's exception (declared in platform/Exceptions.h).
struct EVistrelErrorHelper {
  /// Message: the system text of the code, then one blank and pMessage when
  /// pMessage is not empty. ErrorCode is the code (an HRESULT as unsigned).
  static EVistrelError Create(uint32_t pErrorCode, std::string_view pMessage = {});
  /// Message: pMessage, then " Internal data: " and pDebugInfo when the
  /// object's debug information is not empty. ErrorCode stays 0.
  static EVistrelError CreateWithDebugInfo(std::string_view pMessage, std::string_view pDebugInfo);
  /// With debug information: as Create(code, " Internal data: " + info), so
  /// the system text and " Internal data: " are parted by two blanks;
  /// without it the system text alone.
  static EVistrelError CreateWithDebugInfo(uint32_t pErrorCode, std::string_view pDebugInfo);
};

/// The result check of a shell call: nothing for a result that is not
/// negative (S_OK, S_FALSE). Otherwise raises EVistrelError with the low 16
/// bits as code when they lie in 2..12175 (a Win32 or WinINet code wrapped in
/// an HRESULT, whatever its facility), else with the whole HRESULT; the
/// message passed on as Create does.
void CheckShellResult(int32_t pResult, std::string_view pMessage = {});

// ---------------------------------------------------------------------------
// Column groups

/// The property groups of the desktop's property system (property id 100 and
/// the published format ids), by which the column selection groups columns.
struct TShellColumnGroups {
  static TShellColumnId Audio() noexcept;
  static TShellColumnId Calendar() noexcept;
  static TShellColumnId Camera() noexcept;
  static TShellColumnId Contact() noexcept;
  static TShellColumnId Content() noexcept;
  static TShellColumnId Description() noexcept;
  static TShellColumnId Filesystem() noexcept;
  static TShellColumnId General() noexcept;
  static TShellColumnId GPS() noexcept;
  static TShellColumnId Image() noexcept;
  static TShellColumnId Media() noexcept;
  static TShellColumnId MediaAdvanced() noexcept;
  static TShellColumnId Messages() noexcept;
  static TShellColumnId Music() noexcept;
  static TShellColumnId Origin() noexcept;
  static TShellColumnId PhotoAdvanced() noexcept;
  static TShellColumnId RecordedTV() noexcept;
  static TShellColumnId Video() noexcept;
  /// Every group above, in this order.
  static std::vector<TShellColumnId> All();
};

// ---------------------------------------------------------------------------
// Byte-order mark

/// The first bytes of a stream and the text encoding they show: a
/// byte-order mark (UTF-8, UTF-16 LE, UTF-16 BE), else ANSI; in extended
/// mode a sample without mark that is well-formed UTF-8 with at least one
/// multi-byte character counts as UTF-8 (a character cut by the sample's
/// end is allowed). A value type.
struct TBOM {
  /// The bytes read: up to 4, or up to 1000 in extended mode.
  std::vector<uint8_t> Bytes;
  /// The detected encoding (a shared object of TEncoding, never null).
  const TEncoding* Encoding = nullptr;
  /// The length of the mark found; 0 without one.
  int PreambleLength = 0;

  /// Reads the sample from the stream's current position. The stream's
  /// failures are passed on (a negative result raises EStreamError).
  TBOM(ISequentialStream& pStream, bool pExtended);
  /// The same over the program's byte stream (which stays the caller's).
  TBOM(TStream& pStream, bool pExtended);
  /// The detection over bytes already read (cut to the sample size).
  static TBOM FromBytes(std::string_view pBytes, bool pExtended);

private:
  TBOM() = default;
  void Detect(bool pExtended);
};

} // namespace norvane
