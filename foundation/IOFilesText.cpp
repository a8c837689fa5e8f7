// Text encodings of files and whole-file text reading and writing.
#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/IOFiles.h"
#include "foundation/StringUtils.h"
#include "foundation/detail/NativePath.h"
#include "foundation/detail/Utf8.h"
#include "platform/Diagnostics.h"

#include <new>
#include <stdexcept>

namespace norvane {
namespace {

// Windows-1252 in the range 0x80..0x9F; 0 marks the five unassigned bytes,
// which Windows passes through as the C1 control of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Table entries of 0 fall through and return the byte itself, so every byte decodes to something:
// 0x80 gives U+20AC, 0x81 gives U+0081, and 0xE9 gives U+00E9.
char32_t Cp1252ToCodePoint(uint8_t pByte) {
  if (pByte >= 0x80 && pByte < 0xA0 && kCp1252High[pByte - 0x80] != 0)
    return kCp1252High[pByte - 0x80];
  return pByte;
}

// The inverse of Cp1252ToCodePoint, or -1 when the code page has no byte for the code point;
// EncodeText turns that into "?". U+20AC matches entry 0 and gives 0x80. U+0081 meets an
// unassigned entry and gives 0x81, while U+0080 gives -1 because entry 0 is taken.
int CodePointToCp1252(char32_t pCodePoint) {
  if (pCodePoint < 0x80 || (pCodePoint >= 0xA0 && pCodePoint <= 0xFF))
    return static_cast<int>(pCodePoint);
  // The zero entries cannot match U+0000 here, because everything below 0x80 has already returned.
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == pCodePoint || (kCp1252High[i] == 0 && pCodePoint == char32_t(0x80 + i)))
      return 0x80 + i;
  return -1;
}

// The bytes are taken by shifting, so the result does not depend on the byte order of the machine:
// U+20AC is written as AC 20 in little endian and 20 AC in big endian.
void AppendUtf16Unit(std::string& pOut, char16_t pUnit, bool pBigEndian) {
  const char low = static_cast<char>(pUnit & 0xFF);
  const char high = static_cast<char>(pUnit >> 8);
  if (pBigEndian) {
    pOut += high;
    pOut += low;
  } else {
    pOut += low;
    pOut += high;
  }
}

// Converts UTF-16 bytes to UTF-8 and never fails: a surrogate without its partner and an odd last
// byte each become U+FFFD. A byte order mark is not skipped here, so the caller removes it first.
std::string DecodeUtf16(std::string_view pBytes, bool pBigEndian) {
  std::string result;
  result.reserve(pBytes.size());
  const auto unitAt = [&](size_t pIndex) -> char16_t {
    const auto first = static_cast<uint8_t>(pBytes[pIndex]);
    const auto second = static_cast<uint8_t>(pBytes[pIndex + 1]);
    return pBigEndian ? char16_t((first << 8) | second) : char16_t((second << 8) | first);
  };
  size_t pos = 0;
  for (; pos + 1 < pBytes.size(); pos += 2) {
    char16_t unit = unitAt(pos);
    // A high surrogate is paired only when a whole second unit follows, hence the check of pos + 3
    // before unitAt(pos + 2) reads two more bytes.
    if (unit >= 0xD800 && unit <= 0xDBFF && pos + 3 < pBytes.size()) {
      char16_t next = unitAt(pos + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra step of 2 below,
        // together with the loop's own, passes over both units.
        detail::AppendUtf8(result, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (next - 0xDC00));
        pos += 2;
        continue;
      }
    }
    // What arrives here is an unpaired surrogate. The unit after it is not consumed, so an
    // ordinary character following a lone high surrogate is kept.
    if (unit >= 0xD800 && unit <= 0xDFFF)
      detail::AppendUtf8(result, 0xFFFD);
    else
      detail::AppendUtf8(result, unit);
  }
  if (pos < pBytes.size()) // half a unit at the end
    detail::AppendUtf8(result, 0xFFFD);
  return result;
}

// Line breaks of a text: "\r\n" or "\n".
bool EndsWithLineBreak(std::string_view pText, size_t& pLength) {
  // "\r\n" must be tested before "\n", otherwise the "\r" would stay behind when the caller cuts
  // off the break. A lone "\r" does not count as a break, and pLength is left as it was when the
  // result is false.
  if (pText.size() >= 2 && pText.substr(pText.size() - 2) == "\r\n") {
    pLength = 2;
    return true;
  }
  if (!pText.empty() && pText.back() == '\n') {
    pLength = 1;
    return true;
  }
  return false;
}

// Returns views into pText, which must stay alive and unchanged while they are used. There is
// always at least one line: an empty text gives one empty line, and a text ending in a break gives
// an empty last line.
std::vector<std::string_view> SplitLines(std::string_view pText) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  for (;;) {
    size_t end = pText.find('\n', pos);
    if (end == std::string_view::npos) {
      lines.push_back(pText.substr(pos));
      return lines;
    }
    // The test end > pos keeps the look at the previous character inside the current line; at the
    // start of the text it would otherwise read before the first character.
    size_t lineEnd = end > pos && pText[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(pText.substr(pos, lineEnd - pos));
    pos = end + 1;
  }
}

[[noreturn]] void RaiseForPath(const TLastError& pError, std::string_view pPath) {
  throw EOSErrorHelper::CreateFromLastError(pError, pPath);
}

} // namespace

std::string_view EnumTypeName(TTextEncoding) {
  return "TTextEncoding";
}

// A value outside the enumeration gives an empty view here, whereas EncodingPreamble, DecodeText
// and EncodeText throw for one.
std::string_view EnumIdentifier(TTextEncoding pValue) {
  switch (pValue) {
  case TTextEncoding::teUTF8:
    return "teUTF8";
  case TTextEncoding::teUTF8NoBOM:
    return "teUTF8NoBOM";
  case TTextEncoding::teUTF16LE:
    return "teUTF16LE";
  case TTextEncoding::teUTF16BE:
    return "teUTF16BE";
  case TTextEncoding::teANSI:
    return "teANSI";
  }
  return {};
}

std::string_view EncodingPreamble(TTextEncoding pEncoding) {
  switch (pEncoding) {
  case TTextEncoding::teUTF8:
    return "\xEF\xBB\xBF";
  case TTextEncoding::teUTF16LE:
    return "\xFF\xFE";
  case TTextEncoding::teUTF16BE:
    return "\xFE\xFF";
  case TTextEncoding::teUTF8NoBOM:
  case TTextEncoding::teANSI:
    return {};
  }
  throw UnknownEnum(pEncoding);
}

// substr shortens its count to what is there, so an input shorter than a mark, even an empty one,
// compares unequal and gives nullopt with a length of 0.
std::optional<TTextEncoding> DetectByteOrderMark(std::string_view pBytes,
                                                 size_t& pPreambleLength) noexcept {
  pPreambleLength = 0;
  if (pBytes.substr(0, 3) == "\xEF\xBB\xBF") {
    pPreambleLength = 3;
    return TTextEncoding::teUTF8;
  }
  if (pBytes.substr(0, 2) == "\xFF\xFE") {
    pPreambleLength = 2;
    return TTextEncoding::teUTF16LE;
  }
  if (pBytes.substr(0, 2) == "\xFE\xFF") {
    pPreambleLength = 2;
    return TTextEncoding::teUTF16BE;
  }
  return std::nullopt;
}

// Accepts exactly the well-formed sequences, and an empty input. DecodeTextWithDetection relies on
// this strictness to tell UTF-8 from ANSI text. Most limits lie in the lead byte and the range of
// the second byte: E2 82 AC passes, E0 80 80 (overlong) and ED A0 80 (a surrogate) do not.
bool IsStrictUtf8(std::string_view pBytes) noexcept {
  size_t pos = 0;
  while (pos < pBytes.size()) {
    const auto lead = static_cast<uint8_t>(pBytes[pos]);
    if (lead < 0x80) {
      ++pos;
      continue;
    }
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0)
        low = 0xA0; // no overlong forms
      if (lead == 0xED)
        high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0)
        low = 0x90;
      if (lead == 0xF4)
        high = 0x8F; // nothing above U+10FFFF
    } else {
      // Reached by a continuation byte without a lead, by C0 and C1, which could only begin
      // overlong forms, and by F5 and above, which would exceed U+10FFFF.
      return false;
    }
    // Must come before the reads below; it also rejects a sequence cut off at the end of the
    // input.
    if (pBytes.size() - pos < length)
      return false;
    const auto second = static_cast<uint8_t>(pBytes[pos + 1]);
    if (second < low || second > high)
      return false;
    for (size_t i = 2; i < length; ++i)
      if ((static_cast<uint8_t>(pBytes[pos + i]) & 0xC0) != 0x80)
        return false;
    pos += length;
  }
  return true;
}

// Expects the bytes without their preamble. The UTF-8 cases copy the bytes unchecked, so malformed
// input stays malformed in the result.
std::string DecodeText(std::string_view pBytes, TTextEncoding pEncoding) {
  switch (pEncoding) {
  case TTextEncoding::teUTF8:
  case TTextEncoding::teUTF8NoBOM:
    return std::string(pBytes);
  case TTextEncoding::teUTF16LE:
    return DecodeUtf16(pBytes, false);
  case TTextEncoding::teUTF16BE:
    return DecodeUtf16(pBytes, true);
  case TTextEncoding::teANSI: {
    std::string result;
    result.reserve(pBytes.size());
    for (char c : pBytes)
      detail::AppendUtf8(result, Cp1252ToCodePoint(static_cast<uint8_t>(c)));
    return result;
  }
  }
  throw UnknownEnum(pEncoding);
}

// Writes no preamble; WriteTextFileEx puts it in front where one belongs.
std::string EncodeText(std::string_view pText, TTextEncoding pEncoding) {
  switch (pEncoding) {
  case TTextEncoding::teUTF8:
  case TTextEncoding::teUTF8NoBOM:
    return std::string(pText);
  case TTextEncoding::teUTF16LE:
  case TTextEncoding::teUTF16BE: {
    const bool bigEndian = pEncoding == TTextEncoding::teUTF16BE;
    std::string result;
    result.reserve(pText.size() * 2);
    for (size_t pos = 0; pos < pText.size();) {
      char32_t cp = detail::DecodeNext(pText, pos);
      if (cp >= detail::cInvalidByteBase)
        cp = 0xFFFD; // a byte that is no UTF-8 has no UTF-16 form
      if (cp >= 0x10000) {
        // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
        // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
        cp -= 0x10000;
        AppendUtf16Unit(result, char16_t(0xD800 + (cp >> 10)), bigEndian);
        AppendUtf16Unit(result, char16_t(0xDC00 + (cp & 0x3FF)), bigEndian);
      } else {
        AppendUtf16Unit(result, char16_t(cp), bigEndian);
      }
    }
    return result;
  }
  case TTextEncoding::teANSI: {
    std::string result;
    result.reserve(pText.size());
    for (size_t pos = 0; pos < pText.size();) {
      int byte = CodePointToCp1252(detail::DecodeNext(pText, pos));
      result += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return result;
  }
  }
  throw UnknownEnum(pEncoding);
}

// A byte order mark decides first, then strict UTF-8 validity, and ANSI is the fallback since
// every byte has a meaning there. The bytes 63 61 66 E9 have no mark and end inside a sequence, so
// they are read as ANSI "café". UTF-16 is recognised by its mark alone.
std::string DecodeTextWithDetection(std::string_view pBytes, TTextEncoding* pDetected) {
  size_t preamble = 0;
  TTextEncoding encoding = TTextEncoding::teUTF8NoBOM;
  if (std::optional<TTextEncoding> marked = DetectByteOrderMark(pBytes, preamble))
    encoding = *marked;
  else if (!IsStrictUtf8(pBytes))
    encoding = TTextEncoding::teANSI;
  if (pDetected)
    *pDetected = encoding;
  return DecodeText(pBytes.substr(preamble), encoding);
}

std::string ReadTextFileEx(std::string_view pPath, bool pKeepAccessTime, int pMaxLineCount,
                           int pLinesToSkip) {
  const std::string path = UnquoteString(pPath, U'"');
  TFileStatus before;
  // The status is taken before the file is opened, because reading may change the access time. If
  // it cannot be had, the file is read anyway and nothing is restored.
  const bool haveAccessTime = pKeepAccessTime && !GetFileStatus(path, true, before).Failed();

  TFileDescriptor fd;
  if (TLastError error = OpenForReading(path, fd); error.Failed())
    RaiseForPath(error, path);
  std::string bytes;
  try {
    if (TLastError error = ReadToEnd(fd.Get(), bytes); error.Failed())
      RaiseForPath(error, path);
  } catch (const std::bad_alloc&) {
    throw EStreamError("File size is too large. " + path);
  } catch (const std::length_error&) {
    throw EStreamError("File size is too large. " + path);
  }
  fd.Close();

  std::string text = DecodeTextWithDetection(bytes);
  bytes.clear();
  size_t breakLength = 0;
  // Removes all trailing breaks, not just one, and does so before lines are counted, so empty
  // lines at the end are never part of the result.
  while (EndsWithLineBreak(text, breakLength))
    text.resize(text.size() - breakLength);

  // -1 means no limit, and 0 gives an empty text. From "h\r\na\r\nb\r\n", skipping 1 with a limit
  // of 1 gives "a", without a break at its end.
  if (pMaxLineCount != -1 || pLinesToSkip > 0) {
    std::vector<std::string_view> lines = SplitLines(text);
    // Clamped to the number of lines, so skipping more than the text has leaves an empty text
    // instead of erasing past the end.
    const size_t skip = pLinesToSkip > 0 ? std::min(lines.size(), size_t(pLinesToSkip)) : 0;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(skip));
    if (pMaxLineCount >= 0 && lines.size() > size_t(pMaxLineCount))
      lines.resize(size_t(pMaxLineCount));
    // Join with the break the text itself uses, so a Linux text gains no CR.
    size_t firstBreak = text.find('\n');
    const std::string_view separator =
        firstBreak != std::string::npos && firstBreak > 0 && text[firstBreak - 1] == '\r' ? "\r\n"
                                                                                          : "\n";
    // The lines are views into text, so the result is built in a separate string and moved over
    // text only after the last view has been read.
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0)
        joined += separator;
      joined += lines[i];
    }
    text = std::move(joined);
  }

  if (haveAccessTime) {
    // O_NOATIME is refused for files of other users; put the time back then.
    TFileStatus after;
    // Failing to restore the time is only logged, since the text has already been read and is
    // still returned.
    if (!GetFileStatus(path, true, after).Failed() && after.LastAccess != before.LastAccess) {
      if (TLastError error = SetFileTimesOfPath(path, before.LastAccess, std::nullopt);
          error.Failed())
        WriteMessage("Access time of \"" + path + "\" could not be restored: " + error.Message(),
                     TMessageLevel::mlDebug);
    }
  }
  return text;
}

std::string ReadTextFileToString(std::string_view pPath, bool pKeepAccessTime, int pMaxLineCount,
                                 int pLinesToSkip) {
  return ReadTextFileEx(pPath, pKeepAccessTime, pMaxLineCount, pLinesToSkip);
}

void WriteTextFileEx(std::string_view pPath, std::string_view pText, bool pAppend,
                     std::optional<TTextEncoding> pEncoding) {
  // Appending nothing creates neither the file nor its folder. Without pAppend an empty text does
  // go on, and replaces the file with the bare preamble.
  if (pAppend && pText.empty())
    return;
  const std::string path(pPath);
  const std::string folder = detail::ParentFolder(path);
  if (!folder.empty() && !DirectoryExistsLongPath(folder))
    ForceDirectoriesLongPath(folder);

  // Appending to a file that does not exist falls through to the code for a new file below.
  if (pAppend && FileExistsLongPath(path)) {
    TFileDescriptor fd;
    if (TLastError error = OpenForAppending(path, fd); error.Failed())
      RaiseForPath(error, path);
    TFileStatus status;
    if (TLastError error = GetFileStatusOfDescriptor(fd.Get(), path, status); error.Failed())
      RaiseForPath(error, path);
    // An encoding given by the caller wins. Otherwise the file's mark decides, so text added to a
    // UTF-16 file is written as UTF-16; without a mark it is UTF-8.
    TTextEncoding encoding = TTextEncoding::teUTF8NoBOM;
    if (pEncoding) {
      encoding = *pEncoding;
    } else if (status.Size > 0) {
      std::string head;
      if (TLastError error = ReadAt(fd.Get(), 0, 4, head); error.Failed())
        RaiseForPath(error, path);
      size_t preamble = 0;
      if (std::optional<TTextEncoding> marked = DetectByteOrderMark(head, preamble))
        encoding = *marked;
    }
    std::string data;
    // The mark belongs at the very start of a file, so it is written only when the existing file
    // is empty.
    if (status.Size == 0)
      data = EncodingPreamble(encoding);
    data += EncodeText(pText, encoding);
    if (TLastError error = WriteAll(fd.Get(), data); error.Failed())
      RaiseForPath(error, path);
    return;
  }

  const TTextEncoding encoding = pEncoding.value_or(TTextEncoding::teUTF8NoBOM);
  // The whole content is built before the file is touched, so an unknown encoding throws while the
  // old file is still intact.
  std::string data(EncodingPreamble(encoding));
  data += EncodeText(pText, encoding);
  if (TLastError error = ReplaceFileAtomically(path, data); error.Failed())
    RaiseForPath(error, path);
}

// Naming teUTF8 puts a byte order mark at the start of a new or empty file, which the default
// encoding of WriteTextFileEx does not.
void WriteTextFileUTF8(std::string_view pPath, std::string_view pText, bool pAppend) {
  WriteTextFileEx(pPath, pText, pAppend, TTextEncoding::teUTF8);
}

// Gives the length of the part of pBytes that does not end inside a UTF-8 sequence. For 61 E2 82
// it steps back over 82 to E2, which needs 3 bytes but has 2, and returns 1; with AC added the
// sequence is complete and it returns 4. The bytes are not validated otherwise.
size_t CompleteUtf8Length(std::string_view pBytes) noexcept {
  // Back over at most three continuation bytes to the last lead byte.
  const size_t size = pBytes.size();
  size_t back = 0;
  while (back < 4 && back < size && (static_cast<uint8_t>(pBytes[size - 1 - back]) & 0xC0) == 0x80)
    ++back;
  // No lead byte was found in reach, or the input is empty. Further bytes could not complete such
  // a run, so nothing is held back.
  if (back == size || back >= 4)
    return size;
  const auto lead = static_cast<uint8_t>(pBytes[size - 1 - back]);
  const size_t length = lead >= 0xF0 && lead <= 0xF7   ? 4
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xC0 && lead <= 0xDF ? 2
                                                       : 1;
  return length > back + 1 ? size - 1 - back : size;
}

} // namespace norvane
