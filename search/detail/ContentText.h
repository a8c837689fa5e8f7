// Character-level helpers that the content search and the document readers
// share: UTF-8 decoding that never fails, the one upper-casing rule of the
// content search (Unicode simple mapping through utf8proc), the detection of
// a text's encoding from its first bytes, and the decoding of a file's bytes
// into UTF-8 text.
#pragma once

#include "foundation/IOFiles.h"
#include "foundation/Streams.h"
#include "platform/PositionalFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace norvane::detail {

/// Reads the code point at pPos (< size) and moves past it. A byte that
/// starts no valid sequence (or a sequence cut by the end) reads as U+FFFD
/// and moves one byte.
char32_t DecodeUtf8(std::string_view pText, size_t& pPos) noexcept;
/// Appends a code point as UTF-8 (a value above U+10FFFF as U+FFFD).
void AppendUtf8(std::string& pOut, char32_t pChar);
/// The length of the UTF-8 prefix of pBytes that ends at a character
/// boundary (foundation's rule).
using ::norvane::CompleteUtf8Length;

/// The content search's upper case of one code point (simple mapping).
char32_t UpperChar(char32_t pChar) noexcept;
/// The upper case of every UTF-16 unit (surrogates and units whose upper
/// case lies outside the BMP map to themselves). Built once; thread-safe.
const char16_t* Utf16UpperTable() noexcept;
/// The upper case of every byte of the code page (Windows-1252); bytes whose
/// upper case the code page cannot hold map to themselves. Built once.
const uint8_t* AnsiUpperTable() noexcept;

/// The code points of a UTF-8 text, upper-cased when pUpper.
std::u32string ToCodePoints(std::string_view pText, bool pUpper);

/// What the first bytes of a text tell about its encoding.
struct TDetectedEncoding {
  /// UTF8() (with mark), GetUTF8EncodingNoBOM(), Unicode(), BigEndianUnicode()
  /// or ANSI(). Never null.
  const TEncoding* Encoding = nullptr;
  /// Bytes of the byte-order mark (0 without one).
  size_t PreambleLength = 0;
  /// True when the sample holds no byte above 127 (no mark): such a text
  /// may be UTF-8 as well as the code page.
  bool AsciiOnly = false;
};

/// Detects the encoding of a text from its first bytes: a byte-order mark;
/// else, with pFullDetection, UTF-16 by its zero bytes (most units of one
/// byte order with a zero high byte, almost none of the other) and UTF-8
/// when the sample is well-formed UTF-8 with a character beyond ASCII;
/// otherwise the code page.
TDetectedEncoding DetectEncoding(std::string_view pSample, bool pFullDetection);

/// Opens a file for the content search without changing its access time.
/// Only regular files are opened (links followed): opening a FIFO would wait
/// for a writer for ever, and a device may never end. Raises EOSError with
/// the system's code, or ERROR_NOT_SUPPORTED for another kind of file and
/// for a path inside a "vdisk:" image (saying how its content is read).
std::unique_ptr<TPositionalFile> OpenContentFile(std::string_view pPath);

/// Opens pPath for a content search when the index says it is a plain file
/// (no link, device or system file): one path look-up instead of the status
/// and the open of OpenContentFile. Null whenever that does not hold now (a
/// link at its end, another kind of file, any error): the caller then takes
/// OpenContentFile's road, which says why.
std::unique_ptr<TPositionalFile> OpenIndexedPlainFile(std::string_view pPath);

/// The UTF-8 text of a file's first bytes (pBytes, possibly cut short by a
/// size cap): the encoding detected as above, the mark dropped; UTF-8 that
/// is not well-formed is read in the code page. A character cut by the end
/// is dropped.
std::string DecodeFileBytes(std::string_view pBytes);

} // namespace norvane::detail
