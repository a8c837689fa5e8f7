#include "foundation/TextPreview.h"

#include "foundation/IOFiles.h"
#include "foundation/detail/Utf8.h"

#include <algorithm>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <optional>
#include <cerrno>

namespace norvane {

namespace {

constexpr char32_t cReplacement = 0xFFFD;

bool IsSurrogate(char32_t pChar) {
  return pChar >= 0xD800 && pChar <= 0xDFFF;
}

/// The locale's 8-bit character set, or empty where the locale has none of
/// its own (UTF-8 or plain ASCII): Windows-1252 stands in then, as the
/// program's other readers of old texts do.
const std::string& LocaleEightBitCodeset() {
  static const std::string codeset = [] {
    const char* name = nl_langinfo(CODESET);
    if (name == nullptr || std::strcmp(name, "UTF-8") == 0 ||
        std::strcmp(name, "ANSI_X3.4-1968") == 0 || std::strcmp(name, "ASCII") == 0)
      return std::string();
    return std::string(name);
  }();
  return codeset;
}

std::string DecodeUtf8Lossy(std::string_view pBytes, size_t& pInvalid) {
  std::string out;
  out.reserve(pBytes.size());
  size_t pos = 0;
  while (pos < pBytes.size()) {
    char32_t c = detail::DecodeNext(pBytes, pos);
    if (c >= detail::cInvalidByteBase || IsSurrogate(c)) {
      c = cReplacement;
      ++pInvalid;
    }
    detail::AppendUtf8(out, c);
  }
  return out;
}

std::string DecodeUtf16Lossy(std::string_view pBytes, bool pBigEndian, size_t& pInvalid) {
  std::string out;
  out.reserve(pBytes.size());
  const auto unitAt = [&](size_t pIndex) -> char32_t {
    const auto first = static_cast<uint8_t>(pBytes[pIndex]);
    const auto second = static_cast<uint8_t>(pBytes[pIndex + 1]);
    return pBigEndian ? (first << 8) | second : (second << 8) | first;
  };
  const size_t units = pBytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    const char32_t unit = unitAt(2 * i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const char32_t low = unitAt(2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        detail::AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (IsSurrogate(unit)) {
      detail::AppendUtf8(out, cReplacement);
      ++pInvalid;
      continue;
    }
    detail::AppendUtf8(out, unit);
  }
  if (pBytes.size() % 2 != 0) {
    detail::AppendUtf8(out, cReplacement);
    ++pInvalid;
  }
  return out;
}

/// Through iconv, byte by byte where a byte has no character in the set.
std::string DecodeEightBit(std::string_view pBytes, const std::string& pCodeset,
                           size_t& pInvalid) {
  iconv_t cd = iconv_open("UTF-8", pCodeset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    return DecodeText(pBytes, TTextEncoding::teANSI);
  std::string out(pBytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(pBytes.data());
  size_t inLeft = pBytes.size();
  char* dest = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &dest, &outLeft) != static_cast<size_t>(-1))
      break;
    if (errno == E2BIG)
      break; // cannot happen: four output bytes per input byte suffice
    // A byte without a character in the set (or cut at the end): U+FFFD.
    ++in;
    --inLeft;
    ++pInvalid;
    if (outLeft < 3)
      break;
    std::memcpy(dest, "\xEF\xBF\xBD", 3);
    dest += 3;
    outLeft -= 3;
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

/// UTF-16 without a mark: text of the first 256 code points has a zero
/// high byte in every unit, and its low bytes are hardly ever zero.
std::optional<TPreviewEncoding> Utf16ByZeroBytes(std::string_view pSample) noexcept {
  size_t zeroEven = 0;
  size_t zeroOdd = 0;
  const size_t pairs = pSample.size() / 2;
  if (pairs < 2)
    return std::nullopt;
  for (size_t i = 0; i < 2 * pairs; ++i)
    if (pSample[i] == '\0')
      ++(i % 2 == 0 ? zeroEven : zeroOdd);
  if (zeroOdd * 4 >= pairs && zeroEven * 50 <= zeroOdd)
    return TPreviewEncoding::peUtf16LE;
  if (zeroEven * 4 >= pairs && zeroOdd * 50 <= zeroEven)
    return TPreviewEncoding::peUtf16BE;
  return std::nullopt;
}

/// A code unit that no text holds: a control other than NUL, TAB, LF, CR.
bool IsBinaryUnit(uint32_t pUnit) noexcept {
  return pUnit < 0x20 && pUnit != 0x00 && pUnit != 0x09 && pUnit != 0x0A && pUnit != 0x0D;
}

} // namespace

size_t PreviewByteOrderMark(std::string_view pBytes, TPreviewEncoding& pEncoding) noexcept {
  size_t length = 0;
  const std::optional<TTextEncoding> mark = DetectByteOrderMark(pBytes, length);
  pEncoding = TPreviewEncoding::peEightBit;
  if (!mark)
    return 0;
  switch (*mark) {
  case TTextEncoding::teUTF16LE:
    pEncoding = TPreviewEncoding::peUtf16LE;
    break;
  case TTextEncoding::teUTF16BE:
    pEncoding = TPreviewEncoding::peUtf16BE;
    break;
  default:
    pEncoding = TPreviewEncoding::peUtf8Bom;
    break;
  }
  return length;
}

bool LooksLikeText(std::string_view pStart) noexcept {
  TPreviewEncoding encoding;
  if (PreviewByteOrderMark(pStart, encoding) > 0)
    return true;
  const std::string_view sample = pStart.substr(0, TTextPreviewLimits::cByteTestSample);
  // UTF-16 without a mark holds control bytes as the halves of its units:
  // its units are tested instead of its bytes.
  if (const std::optional<TPreviewEncoding> wide = Utf16ByZeroBytes(sample)) {
    const bool littleEndian = *wide == TPreviewEncoding::peUtf16LE;
    for (size_t i = 0; i + 1 < sample.size(); i += 2) {
      const auto first = static_cast<uint8_t>(sample[i]);
      const auto second = static_cast<uint8_t>(sample[i + 1]);
      if (IsBinaryUnit(littleEndian ? (second << 8) | first : (first << 8) | second))
        return false;
    }
    return true;
  }
  for (unsigned char byte : sample)
    if (byte == 0xFF || IsBinaryUnit(byte))
      return false;
  return true;
}

TPreviewEncoding GuessPreviewEncoding(std::string_view pSample) noexcept {
  const bool cut = pSample.size() > TTextPreviewLimits::cEncodingSample;
  const std::string_view sample = pSample.substr(0, TTextPreviewLimits::cEncodingSample);
  TPreviewEncoding encoding;
  if (PreviewByteOrderMark(sample, encoding) > 0)
    return encoding;
  if (const std::optional<TPreviewEncoding> wide = Utf16ByZeroBytes(sample))
    return *wide;
  // Strict UTF-8 over the sample; a sequence that the sample's cut (not
  // the text's own end) splits is not held against it.
  const std::string_view whole =
      cut ? sample.substr(0, WholeCodePointLength(sample, TPreviewEncoding::peUtf8)) : sample;
  if (IsStrictUtf8(whole))
    return TPreviewEncoding::peUtf8;
  return TPreviewEncoding::peEightBit;
}

size_t WholeCodePointLength(std::string_view pBytes, TPreviewEncoding pEncoding) noexcept {
  switch (pEncoding) {
  case TPreviewEncoding::peUtf8:
  case TPreviewEncoding::peUtf8Bom:
    return CompleteUtf8Length(pBytes);
  case TPreviewEncoding::peUtf16LE:
  case TPreviewEncoding::peUtf16BE: {
    size_t length = pBytes.size() & ~size_t{1};
    if (length >= 2) {
      const size_t last = length - 2;
      const auto high = static_cast<uint8_t>(
          pBytes[pEncoding == TPreviewEncoding::peUtf16LE ? last + 1 : last]);
      // A high surrogate as the last unit: its low half lies beyond the cut.
      if (high >= 0xD8 && high <= 0xDB)
        length -= 2;
    }
    return length;
  }
  case TPreviewEncoding::peEightBit:
    return pBytes.size();
  }
  return pBytes.size();
}

std::string DecodePreviewText(std::string_view pBytes, TPreviewEncoding pEncoding,
                              size_t& pInvalid) {
  switch (pEncoding) {
  case TPreviewEncoding::peUtf8:
  case TPreviewEncoding::peUtf8Bom:
    return DecodeUtf8Lossy(pBytes, pInvalid);
  case TPreviewEncoding::peUtf16LE:
    return DecodeUtf16Lossy(pBytes, false, pInvalid);
  case TPreviewEncoding::peUtf16BE:
    return DecodeUtf16Lossy(pBytes, true, pInvalid);
  case TPreviewEncoding::peEightBit:
    if (const std::string& codeset = LocaleEightBitCodeset(); !codeset.empty())
      return DecodeEightBit(pBytes, codeset, pInvalid);
    return DecodeText(pBytes, TTextEncoding::teANSI);
  }
  return {};
}

TTextPreview TextPreviewOfBytes(std::string_view pBytes, int64_t pFileSize) {
  TTextPreview preview;
  preview.Size = pFileSize;
  if (pFileSize > TTextPreviewLimits::cMaxTextFileSize) {
    preview.Result = TTextPreview::TResult::trTooLarge;
    return preview;
  }
  pBytes = pBytes.substr(0, static_cast<size_t>(TTextPreviewLimits::cMaxLoadedBytes));
  if (!LooksLikeText(pBytes)) {
    preview.Result = TTextPreview::TResult::trNotText;
    return preview;
  }
  TPreviewEncoding marked;
  const size_t mark = PreviewByteOrderMark(pBytes, marked);
  preview.Encoding = GuessPreviewEncoding(pBytes);
  preview.Truncated = pFileSize > static_cast<int64_t>(pBytes.size());
  std::string_view body = pBytes.substr(mark);
  // Only the end of a cut file may split a character; a whole file's last
  // bytes are decoded (and a broken end shows as U+FFFD).
  if (preview.Truncated)
    body = body.substr(0, WholeCodePointLength(body, preview.Encoding));
  size_t invalid = 0;
  preview.Text = DecodePreviewText(body, preview.Encoding, invalid);
  // A mark that most of the text contradicts: not the text it claims to be.
  const size_t units = preview.Encoding == TPreviewEncoding::peUtf16LE ||
                               preview.Encoding == TPreviewEncoding::peUtf16BE
                           ? (body.size() + 1) / 2
                           : body.size();
  if (mark > 0 && invalid > 0 && invalid * 4 > units) {
    preview.Result = TTextPreview::TResult::trEncodingError;
    preview.Text.clear();
    return preview;
  }
  preview.Result = TTextPreview::TResult::trText;
  return preview;
}

TTextPreview ReadTextPreview(const IPositionalReader& pReader,
                             const ICancellationIndicator& pCancel) {
  TTextPreview preview;
  int64_t size = 0;
  TLastError error;
  if (!pReader.GetSize(size, error)) {
    preview.Result = TTextPreview::TResult::trReadError;
    preview.Error = error.Message();
    return preview;
  }
  preview.Size = size;
  if (size > TTextPreviewLimits::cMaxTextFileSize) {
    preview.Result = TTextPreview::TResult::trTooLarge;
    return preview;
  }
  // The byte test first: a binary file is not read further than that.
  constexpr int64_t cStep = 256 * 1024;
  const int64_t wanted = std::min(size, TTextPreviewLimits::cMaxLoadedBytes);
  std::string bytes;
  bytes.resize(static_cast<size_t>(wanted));
  int64_t done = 0;
  while (done < wanted) {
    if (pCancel.IsCancellationRequested()) {
      preview.Result = TTextPreview::TResult::trCancelled;
      return preview;
    }
    const int64_t read = pReader.ReadAt(done, bytes.data() + done,
                                        static_cast<size_t>(std::min(cStep, wanted - done)), error);
    if (read < 0) {
      preview.Result = TTextPreview::TResult::trReadError;
      preview.Error = error.Message();
      return preview;
    }
    if (read == 0)
      break; // the file became shorter meanwhile
    done += read;
    if (done >= static_cast<int64_t>(TTextPreviewLimits::cByteTestSample) ||
        done == wanted) {
      if (!LooksLikeText(std::string_view(bytes).substr(0, static_cast<size_t>(done)))) {
        preview.Result = TTextPreview::TResult::trNotText;
        return preview;
      }
    }
  }
  bytes.resize(static_cast<size_t>(done));
  // A file that shrank is as long as what was read.
  return TextPreviewOfBytes(bytes, done < wanted ? done : size);
}

} // namespace norvane
