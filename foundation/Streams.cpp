// Byte streams, stream adapters and text encodings (Streams.h). The buffered
// file stream is in StreamsFile.cpp.
#include "foundation/Streams.h"

#include "foundation/detail/Utf8.h"
#include "foundation/detail/Utf8Validator.h"
#include "platform/ErrorCodes.h"

#include <array>
#include <fmt/format.h>

namespace norvane {

// Supplies the shared plumbing of byte streams and texts: exact-size reads and writes, two
// adapters between TStream and the COM-style IStream, conversions between UTF-8 and UTF-16, and
// the text encodings. The adapters translate failures in opposite directions: one turns exceptions
// into result codes plus the thread's last error, the other turns negative result codes into
// EOleError. The encodings take and give UTF-8; the UTF-16 ones go through the same two conversion
// functions that callers use, while ANSI and ASCII decode one code point at a time. The encoding
// objects hold no changing state and are handed out as unowned pointers to function-local
// instances.
std::string_view EnumTypeName(TSeekOrigin) {
  return "TSeekOrigin";
}

// A value outside the three enumerators leaves the switch and gives an empty view.
std::string_view EnumIdentifier(TSeekOrigin pValue) {
  switch (pValue) {
  case TSeekOrigin::soBeginning:
    return "soBeginning";
  case TSeekOrigin::soCurrent:
    return "soCurrent";
  case TSeekOrigin::soEnd:
    return "soEnd";
  }
  return {};
}

// ---------------------------------------------------------------------------
// TStream

void TStream::ReadBuffer(void* pBuffer, size_t pSize) {
  // Read may deliver less than asked before the end, so the loop asks again for the remainder;
  // only a count of 0 means the end. If 10 bytes are wanted and 6 then 0 arrive, EReadError is
  // raised with the first 6 bytes already in the buffer and the position moved on. A size of 0
  // reads nothing and succeeds.
  auto* target = static_cast<char*>(pBuffer);
  size_t total = 0;
  while (total < pSize) {
    const size_t count = Read(target + total, pSize - total);
    if (count == 0)
      throw EReadError("Stream read error");
    total += count;
  }
}

void TStream::WriteBuffer(const void* pBuffer, size_t pSize) {
  // Unlike ReadBuffer this makes a single call: a short count is an error at once, though the
  // bytes counted have already been written.
  if (Write(pBuffer, pSize) != pSize)
    throw EWriteError("Stream write error");
}

// ---------------------------------------------------------------------------
// Adapters

namespace {

// Must be called from inside a catch block, because the bare throw re-raises the exception being
// handled in order to sort it by type. A code of 0 is replaced by ERROR_GEN_FAILURE, so a failure
// never leaves "no error" as the thread's last error.
uint32_t CodeOfCurrentException() {
  try {
    throw;
  } catch (const EOSError& error) {
    return error.ErrorCode() != 0 ? error.ErrorCode() : ERROR_GEN_FAILURE;
  } catch (...) {
    return ERROR_GEN_FAILURE;
  }
}

/// IStream over a TStream that it does not own.
class TStreamAdapter final : public IStream {
public:
  explicit TStreamAdapter(TStream& pStream) : fStream(pStream) {}

  int32_t Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) override {
    // Cleared first, so that the caller sees a count of 0 when the read below raises.
    pRead = 0;
    try {
      pRead = static_cast<uint32_t>(fStream.Read(pBuffer, pSize));
    } catch (const std::exception&) {
      SetLastError(CodeOfCurrentException());
      return STG_E_READFAULT;
    }
    // A short count is reported as S_FALSE, which is still a success. It doesn't prove the end of
    // the stream, since the wrapped Read may return fewer bytes earlier; a count of 0 does.
    return pRead < pSize ? S_FALSE : S_OK;
  }

  int32_t Write(const void* pBuffer, uint32_t pSize, uint32_t& pWritten) override {
    pWritten = 0;
    try {
      pWritten = static_cast<uint32_t>(fStream.Write(pBuffer, pSize));
    } catch (const std::exception&) {
      SetLastError(CodeOfCurrentException());
      return STG_E_WRITEFAULT;
    }
    return pWritten < pSize ? S_FALSE : S_OK;
  }

  int32_t Seek(int64_t pOffset, TSeekOrigin pOrigin, int64_t& pNewPosition) override {
    try {
      pNewPosition = fStream.Seek(pOffset, pOrigin);
    } catch (const std::exception&) {
      SetLastError(CodeOfCurrentException());
      // IStream has no separate code for a failed seek, so the read fault stands for it; the
      // precise cause is in the last error.
      return STG_E_READFAULT;
    }
    return S_OK;
  }

  int32_t GetSize(int64_t& pSize) override {
    try {
      pSize = fStream.Size();
    } catch (const std::exception&) {
      SetLastError(CodeOfCurrentException());
      return STG_E_READFAULT;
    }
    return S_OK;
  }

private:
  TStream& fStream;
};

[[noreturn]] void RaiseStreamResult(int32_t pResult) {
  // The cast to unsigned makes the code print in its usual form: STG_E_READFAULT appears as
  // 8003001E, not as a negative number.
  throw EOleError(fmt::format("OLE error {:08X}", static_cast<uint32_t>(pResult)));
}

/// TStream over a COM-style stream that it shares.
class TOleStream final : public TStream {
public:
  explicit TOleStream(std::shared_ptr<IStream> pStream) : fStream(std::move(pStream)) {
    // Tests the member, not the parameter, which is empty after the move.
    if (!fStream)
      throw EArgumentNilException("pStream");
  }

  size_t Read(void* pBuffer, size_t pSize) override {
    uint32_t read = 0;
    const int32_t result = fStream->Read(pBuffer, ClampSize(pSize), read);
    // Only negative results are failures. S_FALSE passes through as a normal short read, and its
    // count tells the caller how far it got.
    if (result < 0)
      RaiseStreamResult(result);
    return read;
  }

  size_t Write(const void* pBuffer, size_t pSize) override {
    uint32_t written = 0;
    const int32_t result = fStream->Write(pBuffer, ClampSize(pSize), written);
    if (result < 0)
      RaiseStreamResult(result);
    return written;
  }

  int64_t Seek(int64_t pOffset, TSeekOrigin pOrigin) override {
    int64_t position = 0;
    const int32_t result = fStream->Seek(pOffset, pOrigin, position);
    if (result < 0)
      RaiseStreamResult(result);
    return position;
  }

  int64_t Size() override {
    int64_t size = 0;
    const int32_t result = fStream->GetSize(size);
    if (result < 0)
      RaiseStreamResult(result);
    return size;
  }

  void SetSize(int64_t) override {
    // IStream offers no operation to change the size, so there is nothing to forward to.
    throw ENotSupportedException("The stream cannot change its size.");
  }

private:
  static uint32_t ClampSize(size_t pSize) {
    // IStream counts in 32 bits. A larger request is cut to UINT32_MAX rather than wrapped, which
    // would turn exactly 4 GB into a request for 0 bytes and make a read look like the end.
    return pSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(pSize);
  }

  const std::shared_ptr<IStream> fStream;
};

} // namespace

// The adapter keeps a plain reference, so pStream must outlive every copy of the returned pointer.
std::shared_ptr<IStream> CreateStreamAdapter(TStream& pStream) {
  return std::make_shared<TStreamAdapter>(pStream);
}

std::unique_ptr<TStream> CreateOleStreamAdapter(std::shared_ptr<IStream> pStream) {
  return std::make_unique<TOleStream>(std::move(pStream));
}

// ---------------------------------------------------------------------------
// UTF-8 and UTF-16

namespace {

void AppendUtf16(std::u16string& pOut, char32_t pCodePoint) {
  // Tested first, so that a marker for an undecodable byte is replaced and not split into
  // surrogates below.
  if (pCodePoint >= detail::cInvalidByteBase) {
    pOut += u'\uFFFD';
  } else if (pCodePoint >= 0x10000) {
    // Example: U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give D83D and its lower ten
    // bits 0x200 give DE00.
    const char32_t value = pCodePoint - 0x10000;
    pOut += static_cast<char16_t>(0xD800 + (value >> 10));
    pOut += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
  } else {
    // Surrogate code points of WTF-8 go out as the single unit they were.
    pOut += static_cast<char16_t>(pCodePoint);
  }
}

} // namespace

bool IsValidUtf8(std::string_view pBytes) noexcept {
  detail::TUtf8Validator validator;
  validator.Feed(pBytes);
  return validator.Finish();
}

std::u16string Utf8ToUtf16(std::string_view pText) {
  std::u16string result;
  result.reserve(pText.size());
  // DecodeNext moves pos past what it decoded, which is why the loop has no step of its own.
  for (size_t pos = 0; pos < pText.size();)
    AppendUtf16(result, detail::DecodeNext(pText, pos));
  return result;
}

std::string Utf16ToUtf8(std::u16string_view pText) {
  std::string result;
  result.reserve(pText.size());
  for (size_t i = 0; i < pText.size(); ++i) {
    const char16_t unit = pText[i];
    // The bound is checked before the next unit is read, so a high surrogate at the very end
    // counts as unpaired. For D83D DE00 the value is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < pText.size() && pText[i + 1] >= 0xDC00 &&
        pText[i + 1] <= 0xDFFF) {
      const char32_t value =
          0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (pText[i + 1] - 0xDC00);
      detail::AppendUtf8(result, value);
      // Skips the low surrogate, which is already part of the value.
      ++i;
    } else {
      // An unpaired surrogate is kept by the WTF-8 rule, so the text round-trips.
      detail::AppendUtf8(result, unit);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Encodings

namespace {

class TUTF8Encoding : public TEncoding {
public:
  std::string_view ClassName() const noexcept override { return "TUTF8Encoding"; }
  std::string_view GetPreamble() const noexcept override { return "\xEF\xBB\xBF"; }
  // The program's texts are UTF-8 already; bytes that are not valid UTF-8
  // (a file name from disk) pass through unchanged, so such a name still opens.
  std::string GetBytes(std::string_view pText) const override { return std::string(pText); }
  std::string GetString(std::string_view pBytes) const override { return std::string(pBytes); }
};

// Inherits both conversions and differs only in its name and the empty mark.
class TUTF8EncodingNoBOM final : public TUTF8Encoding {
public:
  std::string_view ClassName() const noexcept override { return "TUTF8EncodingNoBOM"; }
  std::string_view GetPreamble() const noexcept override { return {}; }
};

class TUnicodeEncoding : public TEncoding {
public:
  explicit TUnicodeEncoding(bool pBigEndian = false) : fBigEndian(pBigEndian) {}
  std::string_view ClassName() const noexcept override { return "TUnicodeEncoding"; }
  std::string_view GetPreamble() const noexcept override { return "\xFF\xFE"; }

  std::string GetBytes(std::string_view pText) const override {
    const std::u16string units = Utf8ToUtf16(pText);
    std::string result;
    result.reserve(units.size() * 2);
    for (char16_t unit : units) {
      const char low = static_cast<char>(unit & 0xFF);
      const char high = static_cast<char>(unit >> 8);
      // U+20AC goes out as AC 20 in little-endian and as 20 AC in big-endian order.
      result += fBigEndian ? high : low;
      result += fBigEndian ? low : high;
    }
    return result;
  }

  std::string GetString(std::string_view pBytes) const override {
    std::u16string units;
    units.reserve(pBytes.size() / 2);
    // Takes whole pairs only; an odd last byte is dropped.
    for (size_t i = 0; i + 1 < pBytes.size(); i += 2) {
      const auto first = static_cast<unsigned char>(pBytes[i]);
      const auto second = static_cast<unsigned char>(pBytes[i + 1]);
      units += static_cast<char16_t>(fBigEndian ? (first << 8) | second : (second << 8) | first);
    }
    return Utf16ToUtf8(units);
  }

private:
  const bool fBigEndian;
};

class TBigEndianUnicodeEncoding final : public TUnicodeEncoding {
public:
  TBigEndianUnicodeEncoding() : TUnicodeEncoding(true) {}
  std::string_view ClassName() const noexcept override { return "TBigEndianUnicodeEncoding"; }
  std::string_view GetPreamble() const noexcept override { return "\xFE\xFF"; }
};

// Windows-1252 at 0x80..0x9F; the five unassigned bytes map to the C1
// controls of the same value, as the system's conversion does.
constexpr std::array<char16_t, 32> cWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

class TAnsiEncoding final : public TEncoding {
public:
  std::string_view ClassName() const noexcept override { return "TMBCSEncoding"; }
  std::string_view GetPreamble() const noexcept override { return {}; }

  std::string GetBytes(std::string_view pText) const override {
    std::string result;
    result.reserve(pText.size());
    for (size_t pos = 0; pos < pText.size();) {
      const char32_t codePoint = detail::DecodeNext(pText, pos);
      result += ToByte(codePoint);
    }
    return result;
  }

  std::string GetString(std::string_view pBytes) const override {
    std::string result;
    result.reserve(pBytes.size());
    // Read as unsigned char, since a signed byte from 0x80 up would be negative and miss the range
    // test and table index.
    for (unsigned char byte : pBytes) {
      if (byte >= 0x80 && byte <= 0x9F)
        detail::AppendUtf8(result, cWindows1252High[byte - 0x80]);
      else
        detail::AppendUtf8(result, byte);
    }
    return result;
  }

private:
  static char ToByte(char32_t pCodePoint) {
    // Outside 0x80..0x9F the byte equals the code point. The rest is searched in the table, where
    // the index gives the byte: U+2122 is at index 25 and becomes 0x99. What isn't found there,
    // U+0080 included, becomes "?".
    if (pCodePoint < 0x80 || (pCodePoint >= 0xA0 && pCodePoint <= 0xFF))
      return static_cast<char>(pCodePoint);
    for (size_t i = 0; i < cWindows1252High.size(); ++i)
      if (cWindows1252High[i] == pCodePoint)
        return static_cast<char>(0x80 + i);
    return '?';
  }
};

class TASCIIEncoding final : public TEncoding {
public:
  std::string_view ClassName() const noexcept override { return "TASCIIEncoding"; }
  std::string_view GetPreamble() const noexcept override { return {}; }
  std::string GetBytes(std::string_view pText) const override {
    std::string result;
    for (size_t pos = 0; pos < pText.size();) {
      const char32_t codePoint = detail::DecodeNext(pText, pos);
      // One "?" stands for a whole code point, whereas GetString replaces byte by byte: a two-byte
      // UTF-8 character gives one "?" here and two there.
      result += codePoint < 0x80 ? static_cast<char>(codePoint) : '?';
    }
    return result;
  }
  std::string GetString(std::string_view pBytes) const override {
    std::string result(pBytes);
    for (char& c : result)
      if (static_cast<unsigned char>(c) >= 0x80)
        c = '?';
    return result;
  }
};

} // namespace

// Function-local statics: created once on first use, thread-safe, alive
// until program end.
const TEncoding* TEncoding::UTF8() {
  static const TUTF8Encoding cInstance;
  return &cInstance;
}
const TEncoding* TEncoding::Unicode() {
  static const TUnicodeEncoding cInstance;
  return &cInstance;
}
const TEncoding* TEncoding::BigEndianUnicode() {
  static const TBigEndianUnicodeEncoding cInstance;
  return &cInstance;
}
const TEncoding* TEncoding::ANSI() {
  static const TAnsiEncoding cInstance;
  return &cInstance;
}
const TEncoding* TEncoding::ASCII() {
  static const TASCIIEncoding cInstance;
  return &cInstance;
}
const TEncoding* GetUTF8EncodingNoBOM() {
  static const TUTF8EncodingNoBOM cInstance;
  return &cInstance;
}

const TEncoding* TEncoding::DetectFromPreamble(std::string_view pBytes, size_t& pPreambleLength) {
  // Only encodings with a mark may be listed: an empty preamble would match any input.
  for (const TEncoding* encoding : {UTF8(), Unicode(), BigEndianUnicode()}) {
    const std::string_view preamble = encoding->GetPreamble();
    // substr stops at the end of the input, so a text shorter than the mark simply compares
    // unequal.
    if (pBytes.substr(0, preamble.size()) == preamble) {
      pPreambleLength = preamble.size();
      return encoding;
    }
  }
  pPreambleLength = 0;
  return nullptr;
}

} // namespace norvane
