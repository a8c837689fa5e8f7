// The text preview's reader: whether a file is text, the guess of its
// encoding (byte-order mark, strict UTF-8, UTF-16 by its zero bytes, else the
// locale's 8-bit character set) and its first bytes decoded into UTF-8 for
// the preview pane. Kept free of Qt so that the fuzz target links it alone.
//
// Decoding never fails the whole preview on a stray byte: bytes that the
// chosen encoding does not hold become U+FFFD. Only a text whose own
// byte-order mark is plainly false (most of it undecodable) is refused.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "platform/PositionalFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

/// The limits of the text preview.
struct TTextPreviewLimits {
  /// A larger file is never shown as text (400 MiB).
  static constexpr int64_t cMaxTextFileSize = 0x19000000;
  /// The most bytes of a text file loaded (5 MiB).
  static constexpr int64_t cMaxLoadedBytes = 0x500000;
  /// The bytes the encoding guess looks at.
  static constexpr size_t cEncodingSample = 10000;
  /// The bytes the is-it-text test looks at.
  static constexpr size_t cByteTestSample = 1000;
};

/// The encoding a text preview decodes with.
enum class TPreviewEncoding : uint8_t {
  peUtf8,     ///< strict UTF-8 without a mark
  peUtf8Bom,  ///< UTF-8 with its mark EF BB BF
  peUtf16LE,  ///< UTF-16 little endian (with the mark FF FE, or by its zero bytes)
  peUtf16BE,  ///< UTF-16 big endian (with the mark FE FF, or by its zero bytes)
  peEightBit, ///< the locale's 8-bit character set (Windows-1252 where the locale has none)
};

/// The length of the byte-order mark at the start of pBytes and the
/// encoding it names; 0 (and peEightBit) without one. Pure.
size_t PreviewByteOrderMark(std::string_view pBytes, TPreviewEncoding& pEncoding) noexcept;

/// Whether a file whose first bytes are pStart (at least the first
/// cByteTestSample bytes, or all of a shorter file) is text: one with a
/// byte-order mark is; otherwise a byte 0xFF, or one below 0x20 other than
/// NUL, TAB, LF and CR, among the first cByteTestSample bytes says it is
/// not (for UTF-16 that its zero bytes reveal, such a unit). An empty file
/// is text. Pure.
bool LooksLikeText(std::string_view pStart) noexcept;

/// Guesses the encoding from the first bytes (the first cEncodingSample of
/// pSample count): the byte-order mark; else UTF-16 when its zero bytes
/// stand in one byte order's high bytes only; else UTF-8 when the sample is
/// strict UTF-8 (a sequence cut by the sample's end counts as whole); else
/// the 8-bit set. Pure.
TPreviewEncoding GuessPreviewEncoding(std::string_view pSample) noexcept;

/// The length of the longest prefix of pBytes that ends at a whole code
/// point of pEncoding: a UTF-8 sequence cut by the end is left out, UTF-16
/// keeps an even length and never ends between the halves of a surrogate
/// pair. Pure.
size_t WholeCodePointLength(std::string_view pBytes, TPreviewEncoding pEncoding) noexcept;

/// The UTF-8 text of pBytes (without a byte-order mark) in pEncoding; every
/// undecodable byte or unit becomes U+FFFD, counted in pInvalid. Pure,
/// except that peEightBit reads the locale's character set.
std::string DecodePreviewText(std::string_view pBytes, TPreviewEncoding pEncoding,
                              size_t& pInvalid);

/// What the text preview found in a file.
struct TTextPreview {
  enum class TResult : uint8_t {
    trText,          ///< Text holds the file's first bytes decoded
    trNotText,       ///< the bytes are not text
    trTooLarge,      ///< above cMaxTextFileSize: never shown as text
    trEncodingError, ///< its byte-order mark promised an encoding that most bytes break
    trReadError,     ///< Error says why
    trCancelled,
  };
  TResult Result = TResult::trNotText;
  /// The text (UTF-8) of the first cMaxLoadedBytes bytes, cut at a whole
  /// code point.
  std::string Text;
  TPreviewEncoding Encoding = TPreviewEncoding::peEightBit;
  /// The file is longer than what Text shows.
  bool Truncated = false;
  /// The file's size in bytes.
  int64_t Size = 0;
  /// The reason of a read error.
  std::string Error;
};

/// The text preview of bytes that are a file's first bytes (pBytes, at most
/// cMaxLoadedBytes of them are used) when the whole file has pFileSize
/// bytes. Pure, as DecodePreviewText.
TTextPreview TextPreviewOfBytes(std::string_view pBytes, int64_t pFileSize);

/// Reads the first bytes of pReader in steps (stopping soon after pCancel
/// is set) and makes their text preview. Blocking; any thread.
TTextPreview ReadTextPreview(const IPositionalReader& pReader, const ICancellationIndicator& pCancel);

} // namespace norvane
