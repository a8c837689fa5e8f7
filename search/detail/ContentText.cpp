// Character-level helpers of the content search (see ContentText.h).
#include "search/detail/ContentText.h"

#include "foundation/PathRules.h"
#include "ntfs/VirtualDisk.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <utf8proc.h>

namespace norvane::detail {

namespace {

// Converts between bytes, code points and upper case for the content search, guesses a text's
// encoding and opens the files to be searched. DecodeUtf8 and UpperChar are the base: ToCodePoints
// and both upper-case tables are built on them, so folding by table and folding by code point
// agree. DecodeFileBytes runs DetectEncoding on a short sample, then converts the whole buffer to
// UTF-8. The tables are function-local statics, filled on first use and only read afterwards.
constexpr char32_t cReplacement = 0xFFFD;

} // namespace

char32_t DecodeUtf8(std::string_view pText, size_t& pPos) noexcept {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(pText.data()) + pPos;
  const auto left = static_cast<utf8proc_ssize_t>(pText.size() - pPos);
  if (bytes[0] < 0x80) {
    ++pPos;
    return bytes[0];
  }
  utf8proc_int32_t value = -1;
  // The result is zero or negative for malformed or cut input. Stepping a single byte then
  // guarantees progress and loses no valid character behind the bad one: E2 82 41 reads as U+FFFD,
  // U+FFFD, 'A'.
  const utf8proc_ssize_t length = utf8proc_iterate(bytes, left, &value);
  if (length <= 0 || value < 0) {
    ++pPos;
    return cReplacement;
  }
  pPos += static_cast<size_t>(length);
  return static_cast<char32_t>(value);
}

void AppendUtf8(std::string& pOut, char32_t pChar) {
  utf8proc_uint8_t buffer[4];
  // The range check comes before the cast, so a huge value cannot turn negative, and the result
  // fits the four-byte buffer.
  const auto value = static_cast<utf8proc_int32_t>(pChar > 0x10FFFF ? cReplacement : pChar);
  const utf8proc_ssize_t length = utf8proc_encode_char(value, buffer);
  pOut.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

char32_t UpperChar(char32_t pChar) noexcept {
  if (pChar < 0x80)
    return (pChar >= 'a' && pChar <= 'z') ? pChar - 32 : pChar;
  // Such values pass through unchanged; the signed cast below could make them negative.
  if (pChar > 0x10FFFF)
    return pChar;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(pChar)));
}

const char16_t* Utf16UpperTable() noexcept {
  static const auto table = [] {
    auto result = std::make_unique<std::array<char16_t, 65536>>();
    // The counter is wider than 16 bits because a char16_t would wrap to 0 and never reach 65536.
    for (uint32_t unit = 0; unit < 65536; ++unit) {
      char32_t upper = unit;
      if (unit < 0xD800 || unit > 0xDFFF)
        upper = UpperChar(unit);
      (*result)[unit] = static_cast<char16_t>(upper > 0xFFFF ? unit : upper);
    }
    return result;
  }();
  return table->data();
}

const uint8_t* AnsiUpperTable() noexcept {
  static const auto table = [] {
    std::array<uint8_t, 256> result{};
    const TEncoding* ansi = TEncoding::ANSI();
    for (int byte = 0; byte < 256; ++byte) {
      result[byte] = static_cast<uint8_t>(byte);
      if (byte < 0x80) {
        if (byte >= 'a' && byte <= 'z')
          result[byte] = static_cast<uint8_t>(byte - 32);
        continue;
      }
      const std::string text = ansi->GetString(std::string(1, static_cast<char>(byte)));
      size_t pos = 0;
      // DecodeUtf8 reads a byte unconditionally, so empty text must not reach it; the byte keeps
      // its identity mapping.
      if (text.empty())
        continue;
      const char32_t upper = UpperChar(DecodeUtf8(text, pos));
      std::string upperText;
      AppendUtf8(upperText, upper);
      const std::string encoded = ansi->GetBytes(upperText);
      // Only a single byte from the upper half is accepted. In Windows-1252, E9 (é) becomes C9
      // (É), while B5 (µ) has a Greek capital the page lacks and stays B5.
      if (encoded.size() == 1 && encoded[0] != '?' && static_cast<uint8_t>(encoded[0]) >= 0x80)
        result[byte] = static_cast<uint8_t>(encoded[0]);
    }
    return result;
  }();
  return table.data();
}

std::u32string ToCodePoints(std::string_view pText, bool pUpper) {
  std::u32string result;
  // Each code point consumes at least one byte, so the byte count is an upper bound and the loop
  // never reallocates.
  result.reserve(pText.size());
  for (size_t pos = 0; pos < pText.size();) {
    const char32_t value = DecodeUtf8(pText, pos);
    result.push_back(pUpper ? UpperChar(value) : value);
  }
  return result;
}

TDetectedEncoding DetectEncoding(std::string_view pSample, bool pFullDetection) {
  TDetectedEncoding result;
  size_t preamble = 0;
  if (const TEncoding* marked = TEncoding::DetectFromPreamble(pSample, preamble)) {
    result.Encoding = marked;
    result.PreambleLength = preamble;
    return result;
  }
  // Without full detection, unmarked text is always reported as the code page; AsciiOnly tells the
  // caller whether that choice matters. An empty sample counts as ASCII.
  if (!pFullDetection) {
    result.Encoding = TEncoding::ANSI();
    result.AsciiOnly = true;
    for (const char byte : pSample)
      result.AsciiOnly = result.AsciiOnly && static_cast<uint8_t>(byte) < 0x80;
    return result;
  }
  // UTF-16 without mark: text of mostly Latin characters has a zero high
  // byte in nearly every unit and almost no zero low byte.
  const size_t pairs = pSample.size() / 2;
  if (pairs >= 2) {
    size_t zeroEven = 0;
    size_t zeroOdd = 0;
    for (size_t i = 0; i + 1 < pSample.size(); i += 2) {
      zeroEven += pSample[i] == 0;
      zeroOdd += pSample[i + 1] == 0;
    }
    // Little-endian units have their high byte at odd offsets. At least 40% of those must be zero
    // and at most 5% of the even ones: of 10 pairs, 4 zero odd bytes suffice, but one zero even
    // byte (20 > 10) rules it out.
    if (zeroOdd * 10 >= pairs * 4 && zeroEven * 20 <= pairs) {
      result.Encoding = TEncoding::Unicode();
      return result;
    }
    if (zeroEven * 10 >= pairs * 4 && zeroOdd * 20 <= pairs) {
      result.Encoding = TEncoding::BigEndianUnicode();
      return result;
    }
  }
  // ASCII is settled before the UTF-8 test, which it would also pass; so UTF-8 is reported only on
  // evidence beyond ASCII.
  bool ascii = true;
  for (const char byte : pSample)
    ascii = ascii && static_cast<uint8_t>(byte) < 0x80;
  if (ascii) {
    result.Encoding = TEncoding::ANSI();
    result.AsciiOnly = true;
    return result;
  }
  // The sample may end inside a character; without the trim, that cut alone would make good UTF-8
  // look malformed.
  const std::string_view complete = pSample.substr(0, CompleteUtf8Length(pSample));
  result.Encoding = IsValidUtf8(complete) ? GetUTF8EncodingNoBOM() : TEncoding::ANSI();
  return result;
}

std::unique_ptr<TPositionalFile> OpenContentFile(std::string_view pPath) {
  // No file system serves the paths inside an image: its files are read
  // through its volume, by the entries of an index over that volume.
  if (pPath.starts_with(cVDiskPrefix)) {
    const std::optional<TVirtualDiskPath> split = SplitVirtualDiskPath(pPath);
    throw EOSError(
        split && split->PartitionNumber != 0
            ? fmt::format("The file \"{}\" lies inside a disk image: its content is read only "
                          "where its NTFS volume {} is searched itself",
                          pPath, split->VolumeRoot)
            : fmt::format("The file \"{}\" lies inside a disk image: its content is read only "
                          "through the index of the image's NTFS volume",
                          pPath),
        ERROR_NOT_SUPPORTED);
  }
  TFileStatus status;
  // The status is checked before opening, since opening a FIFO could block. If it fails, the open
  // is skipped and the same error reaches the throw below.
  TLastError error = GetFileStatus(pPath, true, status);
  if (!error.Failed() && !status.IsRegularFile())
    throw EOSError(
        fmt::format("The file \"{}\" is not a regular file; it has no content to search", pPath),
        ERROR_NOT_SUPPORTED);
  std::unique_ptr<TPositionalFile> file;
  if (!error.Failed())
    file = TPositionalFile::Open(pPath, true, error);
  if (!file)
    throw EOSError(fmt::format("The file \"{}\" could not be opened: {}", pPath, error.Message()),
                   error.Code);
  return file;
}

std::unique_ptr<TPositionalFile> OpenIndexedPlainFile(std::string_view pPath) {
  // Null rather than an exception here: OpenContentFile, the caller's fallback, raises the
  // explanation for image paths.
  if (pPath.starts_with(cVDiskPrefix))
    return nullptr;
  TFileDescriptor opened;
  int64_t size = -1;
  if (OpenPlainFileForReading(pPath, opened, &size).Failed())
    return nullptr;
  // The search starts at once: the size the open saw is where it reads to.
  return std::make_unique<TPositionalFile>(opened.Release(), std::string(pPath), true, size);
}

std::string DecodeFileBytes(std::string_view pBytes) {
  const TDetectedEncoding detected =
      DetectEncoding(pBytes.substr(0, std::min<size_t>(pBytes.size(), 1000)), true);
  std::string_view text = pBytes.substr(detected.PreambleLength);
  if (detected.Encoding == TEncoding::Unicode() ||
      detected.Encoding == TEncoding::BigEndianUnicode()) {
    const bool bigEndian = detected.Encoding == TEncoding::BigEndianUnicode();
    std::u16string units;
    units.reserve(text.size() / 2);
    // An odd last byte forms no unit and is dropped.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
      const auto first = static_cast<uint8_t>(text[i]);
      const auto second = static_cast<uint8_t>(text[i + 1]);
      // The bytes 20 AC give 0x20AC in big-endian order and 0xAC20 in little-endian order.
      units.push_back(
          static_cast<char16_t>(bigEndian ? (first << 8 | second) : (second << 8 | first)));
    }
    // A lead surrogate cut by the size cap would become U+FFFD: drop it.
    if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF)
      units.pop_back();
    return Utf16ToUtf8(units);
  }
  // The whole text is validated again, whatever the sample suggested: the first 1000 bytes may be
  // plain ASCII, reported as the code page, with UTF-8 characters only later.
  const std::string_view complete = text.substr(0, CompleteUtf8Length(text));
  if (IsValidUtf8(complete))
    return std::string(complete);
  // The untrimmed text is used, because in a single-byte code page the end cannot cut a character.
  return TEncoding::ANSI()->GetString(text);
}

} // namespace norvane::detail
