// Digests and FNV-1a hashes (HashUtils.h).
#include "foundation/HashUtils.h"

#include "foundation/Exceptions.h"
#include "foundation/IOFiles.h"
#include "foundation/StringUtils.h"
#include "foundation/detail/Md5.h"
#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sodium.h>

namespace norvane {

// Computes MD5 and SHA-256 digests of buffers, streams, mapped files and files named by path, and
// FNV-1a hashes of texts and bytes. The MD5 and SHA256 front ends and the record types hand their
// fixed-size byte arrays to THashUtils, which checks the buffer length, feeds the data to one
// TDigest and writes the result when that digest finishes. Digests travel as raw bytes;
// hexadecimal text is made from them on request. A digest whose bytes are all 0xFF is reserved as
// the "invalid" mark, and the text conversion turns it into an empty string.
std::string_view EnumTypeName(THashType) {
  return "THashType";
}

// A value outside the three named ones falls out of the switch and gives an empty view, so error
// messages can be built from any value without a second failure.
std::string_view EnumIdentifier(THashType pValue) {
  switch (pValue) {
  case THashType::ht_unknown:
    return "ht_unknown";
  case THashType::ht_md5:
    return "ht_md5";
  case THashType::ht_sha256:
    return "ht_sha256";
  }
  return {};
}

namespace {

// GetEmptyHash and GetEmptyHashString hand this out without running a digest, so it must equal
// what TDigest yields for MD5 when no byte was fed.
constexpr std::array<uint8_t, 16> cEmptyMD5 = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                               0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
constexpr std::array<uint8_t, 32> cEmptySHA256 = {
    0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
    0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};

// Doubles as the check of the hash type: ht_unknown and any value not listed throw here, which
// CheckBuffer and the TDigest constructor rely on.
size_t DigestLength(THashType pHashType) {
  switch (pHashType) {
  case THashType::ht_md5:
    return 16;
  case THashType::ht_sha256:
    return 32;
  default:
    throw UnknownEnum(pHashType);
  }
}

// Demands the exact length, not a minimum: a 32-byte buffer is refused for MD5, because the bytes
// behind the sixteenth would otherwise stay unset unnoticed.
void CheckBuffer(THashType pHashType, std::span<uint8_t> pHash) {
  const size_t length = DigestLength(pHashType);
  if (pHash.size() != length)
    throw EInvalidArgumentValue("pHash", std::to_string(pHash.size()),
                                "The digest buffer must hold " + std::to_string(length) +
                                    " bytes.");
}

/// One digest in progress.
class TDigest {
public:
  explicit TDigest(THashType pHashType) : fHashType(pHashType) {
    // Called only for its exception; the length is dropped. Without it an unknown type would be
    // taken for SHA-256 by the else branches below, with a state that was never initialised.
    DigestLength(pHashType);
    if (pHashType == THashType::ht_sha256) {
      // sodium_init returns 0 on success, 1 when it already ran and -1 on failure, hence the test
      // for >= 0. The static runs it once per process, also with several threads; a failure is
      // remembered, so later SHA-256 digests throw as well without another try. MD5 does not
      // depend on it.
      static const bool cSodiumReady = sodium_init() >= 0;
      if (!cSodiumReady)
        throw EOSErrorHelper::CreateWithMessage("The SHA-256 provider could not be started.",
                                                ERROR_GEN_FAILURE);
      crypto_hash_sha256_init(&fSha256);
    }
  }

  void Update(const void* pData, size_t pSize) {
    // An empty span may carry a null pointer, so nothing is passed on for it; a digest of no bytes
    // is still valid.
    if (pSize == 0)
      return;
    if (fHashType == THashType::ht_md5)
      fMd5.Update(pData, pSize);
    else
      crypto_hash_sha256_update(&fSha256, static_cast<const unsigned char*>(pData), pSize);
  }

  // Closes the running state, so an object serves one digest: no Update and no second Finish may
  // follow. The length is checked again because crypto_hash_sha256_final writes 32 bytes without
  // knowing how large the target is.
  void Finish(std::span<uint8_t> pHash) {
    CheckBuffer(fHashType, pHash);
    if (fHashType == THashType::ht_md5) {
      const std::array<uint8_t, 16> digest = fMd5.Finish();
      std::copy(digest.begin(), digest.end(), pHash.begin());
    } else {
      crypto_hash_sha256_final(&fSha256, pHash.data());
    }
  }

private:
  const THashType fHashType;
  // Both states exist in each object; fHashType decides which one is used.
  detail::TMd5Context fMd5;
  crypto_hash_sha256_state fSha256{};
};

// Builds the number from the last byte down to the first, so the result depends neither on the
// byte order of the machine nor on the alignment of pBytes. The bytes 01 02 followed by six zeros
// give 0x0201.
uint64_t ReadLittleEndian64(const uint8_t* pBytes) noexcept {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | pBytes[i];
  return value;
}

// Orders by little-endian words, which is not the order of the bytes or of the hexadecimal text. A
// digest starting 01 00 and one starting 00 01 (the other bytes zero) compare as 1 and 256, so the
// first is the smaller, though its text sorts behind. Anything stored in this order depends on it.
int CompareWords(const uint8_t* pLeft, const uint8_t* pRight, size_t pWords) noexcept {
  for (size_t i = 0; i < pWords; ++i) {
    const uint64_t left = ReadLittleEndian64(pLeft + 8 * i);
    const uint64_t right = ReadLittleEndian64(pRight + 8 * i);
    if (left != right)
      return left < right ? -1 : 1;
  }
  return 0;
}

/// Assign from text: stops at the first pair that is not hexadecimal.
void AssignHex(std::string_view pText, std::span<uint8_t> pBytes) noexcept {
  // Bytes that get no valid pair keep their old value: "12zz" sets the first byte to 0x12 and
  // leaves the others, and a single digit left at the end is ignored. No error is reported, unlike
  // in StrToHash.
  for (size_t i = 0; i < pBytes.size() && 2 * i + 1 < pText.size(); ++i) {
    const int high = HexDigitValue(pText[2 * i]);
    const int low = HexDigitValue(pText[2 * i + 1]);
    if (high < 0 || low < 0)
      return;
    pBytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
}

// A longer source is accepted and its surplus ignored; a shorter one throws before the target is
// touched.
void CopyFrom(std::span<const uint8_t> pSource, std::span<uint8_t> pTarget) {
  if (pSource.size() < pTarget.size())
    throw EInvalidArgumentValue("pHash", std::to_string(pSource.size()),
                                "The digest needs " + std::to_string(pTarget.size()) + " bytes.");
  std::copy_n(pSource.begin(), pTarget.size(), pTarget.begin());
}

// The mirror of CopyFrom: here the target may be longer, and its bytes behind the digest stay as
// they were.
void CopyTo(std::span<const uint8_t> pSource, std::span<uint8_t> pTarget) {
  if (pTarget.size() < pSource.size())
    throw EInvalidArgumentValue("pHash", std::to_string(pTarget.size()),
                                "The array must hold " + std::to_string(pSource.size()) +
                                    " bytes.");
  std::copy(pSource.begin(), pSource.end(), pTarget.begin());
}

} // namespace

// ---------------------------------------------------------------------------
// The records

uint64_t TMD5Hash::HashValueHigh() const noexcept {
  // The high word is the first eight bytes and the low word the last eight; Compare looks at them
  // in this order.
  return ReadLittleEndian64(&HashByteArray[0]);
}
uint64_t TMD5Hash::HashValueLow() const noexcept {
  return ReadLittleEndian64(&HashByteArray[8]);
}

// Makes the reserved mark that IsInvalid recognises and for which ToString returns an empty text.
TMD5Hash TMD5Hash::Invalid() noexcept {
  TMD5Hash hash;
  hash.HashByteArray.fill(0xFF);
  return hash;
}

int TMD5Hash::Compare(const TMD5Hash& pHash) const noexcept {
  return CompareWords(HashByteArray.data(), pHash.HashByteArray.data(), 2);
}

bool TMD5Hash::IsInvalid() const noexcept {
  return THashUtils::InvalidHash(HashByteArray);
}
std::string TMD5Hash::ToString() const {
  return THashUtils::ToString(HashByteArray);
}
void TMD5Hash::AssignTo(std::span<uint8_t> pHash) const {
  CopyTo(HashByteArray, pHash);
}
void TMD5Hash::Assign(std::span<const uint8_t> pHash) {
  CopyFrom(pHash, HashByteArray);
}
void TMD5Hash::Assign(std::string_view pHash) {
  AssignHex(pHash, HashByteArray);
}

// Sorting first makes the result independent of the order in which the digests were collected. It
// reorders the caller's own vector. The digest is taken over the joined hexadecimal texts, not the
// raw bytes, so changing the sort order or the letter case of ToString would change the results.
// An invalid digest adds no text, and an empty vector gives the digest of the empty text.
TMD5Hash TMD5Hash::Combine(std::vector<TMD5Hash>& pHashes) {
  std::sort(pHashes.begin(), pHashes.end(), [](const TMD5Hash& pLeft, const TMD5Hash& pRight) {
    return pLeft.Compare(pRight) < 0;
  });
  std::string joined;
  joined.reserve(pHashes.size() * 32);
  for (const TMD5Hash& hash : pHashes)
    joined += hash.ToString();
  return TMD5::CalculateText(joined);
}

// The four words cover the bytes from 0, 8, 16 and 24 on, in the order High1, Low1, High2, Low2,
// which is also the order Compare uses.
uint64_t TSHA256Hash::HashValueHigh1() const noexcept {
  return ReadLittleEndian64(&HashByteArray[0]);
}
uint64_t TSHA256Hash::HashValueLow1() const noexcept {
  return ReadLittleEndian64(&HashByteArray[8]);
}
uint64_t TSHA256Hash::HashValueHigh2() const noexcept {
  return ReadLittleEndian64(&HashByteArray[16]);
}
uint64_t TSHA256Hash::HashValueLow2() const noexcept {
  return ReadLittleEndian64(&HashByteArray[24]);
}

TSHA256Hash TSHA256Hash::Invalid() noexcept {
  TSHA256Hash hash;
  hash.HashByteArray.fill(0xFF);
  return hash;
}

int TSHA256Hash::Compare(const TSHA256Hash& pHash) const noexcept {
  return CompareWords(HashByteArray.data(), pHash.HashByteArray.data(), 4);
}

bool TSHA256Hash::IsInvalid() const noexcept {
  return THashUtils::InvalidHash(HashByteArray);
}
std::string TSHA256Hash::ToString() const {
  return THashUtils::ToString(HashByteArray);
}
void TSHA256Hash::AssignTo(std::span<uint8_t> pHash) const {
  CopyTo(HashByteArray, pHash);
}
void TSHA256Hash::Assign(std::span<const uint8_t> pHash) {
  CopyFrom(pHash, HashByteArray);
}
void TSHA256Hash::Assign(std::string_view pHash) {
  AssignHex(pHash, HashByteArray);
}

// The instance is created on the first call and shared from then on; the static pointer keeps it
// alive even when callers drop theirs.
std::shared_ptr<const TMD5Comparer> TMD5Comparer::GetInstance() {
  static const std::shared_ptr<const TMD5Comparer> cInstance = std::make_shared<TMD5Comparer>();
  return cInstance;
}

// ---------------------------------------------------------------------------
// Digests

void THashUtils::Calculate(std::span<const uint8_t> pData, THashType pHashType,
                           std::span<uint8_t> pHash) {
  CheckBuffer(pHashType, pHash);
  TDigest digest(pHashType);
  digest.Update(pData.data(), pData.size());
  digest.Finish(pHash);
}

// A pReadLength of 0 or less reads to the end of the stream. A positive one is an upper limit: a
// stream that ends earlier gives the digest of what it had, without an error.
void THashUtils::Calculate(ISequentialStream& pStream, THashType pHashType, int64_t pReadLength,
                           std::span<uint8_t> pHash, int64_t pMaxBufferSize) {
  CheckBuffer(pHashType, pHash);
  // A buffer size of 0 would end at once with the digest of nothing, which
  // looks like a valid digest of the stream.
  if (pMaxBufferSize < 1 || pMaxBufferSize > static_cast<int64_t>(UINT32_MAX))
    throw EInvalidArgumentValue("pMaxBufferSize", std::to_string(pMaxBufferSize),
                                "The buffer size must be between 1 and 4294967295 bytes.");
  TDigest digest(pHashType);
  size_t bufferSize = static_cast<size_t>(pMaxBufferSize);
  if (pReadLength > 0 && pReadLength < pMaxBufferSize)
    bufferSize = static_cast<size_t>(pReadLength);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferSize]);
  int64_t total = 0;
  while (pReadLength <= 0 || total < pReadLength) {
    size_t ask = bufferSize;
    // Keeps the last read from going past the limit: with pReadLength 10 and a buffer of 4 the
    // reads ask for 4, 4 and 2 bytes. The value fits the 32-bit parameter since the buffer size
    // was limited to UINT32_MAX above.
    if (pReadLength > 0)
      ask = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(ask), pReadLength - total));
    uint32_t read = 0;
    // Clears the error of some earlier call, so that what is found after a failed Read can only
    // have been set since.
    SetLastError(ERROR_SUCCESS);
    const int32_t result = pStream.Read(buffer.get(), static_cast<uint32_t>(ask), read);
    if (result < 0) {
      TLastError error = GetLastErrorInfo();
      // A Read that failed without setting an error code would otherwise be thrown as a success
      // code.
      if (!error.Failed())
        error = TLastError::FromCode(ERROR_GEN_FAILURE);
      throw EOSErrorHelper::CreateFromLastError(error);
    }
    // Only a read of no bytes is the end: a stream (a pipe, a network
    // source) may return fewer bytes than asked long before its end.
    if (read == 0)
      break;
    // The count is capped at what was asked for, so a stream reporting too many bytes cannot make
    // the digest read behind the buffer.
    digest.Update(buffer.get(), std::min<size_t>(read, ask));
    total += std::min<size_t>(read, ask);
  }
  digest.Finish(pHash);
}

// Hashing starts at the window's current position, not at the start of the file, and moves the
// window along. A pReadLength of 0 or less means up to the end. Cancellation is looked at once per
// window and leaves pHash unwritten.
void THashUtils::Calculate(IReadOnlyMemoryMappedFile& pMMFile, THashType pHashType,
                           int64_t pReadLength, std::span<uint8_t> pHash) {
  CheckBuffer(pHashType, pHash);
  TDigest digest(pHashType);
  int64_t total = 0;
  // Aligned windows may overlap what was already hashed (a window size that
  // is no multiple of the granularity); only bytes past hashedEnd count.
  int64_t hashedEnd = pMMFile.GetWindowPosition();
  while (!pMMFile.GetEOF()) {
    if (pMMFile.IsCancellationRequested())
      throw EOSErrorHelper::CreateFromCode(ERROR_CANCELLED);
    if (pReadLength > 0 && total >= pReadLength)
      break;
    const int64_t position = pMMFile.GetWindowPosition();
    const int64_t windowEnd = position + pMMFile.GetActualWindowSize();
    // Without this check a window that aligns back to where it was would repeat the loop forever.
    if (windowEnd <= hashedEnd)
      throw EInvalidArgumentValue("pMMFile", std::to_string(pMMFile.GetWindowSize()),
                                  "The window does not move forward; its size must exceed the "
                                  "allocation granularity.");
    int64_t length = windowEnd - hashedEnd;
    if (pReadLength > 0)
      length = std::min(length, pReadLength - total);
    // Skips the part of the window already hashed. With a granularity of 65536 and windows of
    // 100000 bytes, the second window asked for at 100000 starts at 65536 and ends at 165536: the
    // offset is 34464 and 65536 new bytes are hashed.
    digest.Update(pMMFile.GetWindowPointer() + (hashedEnd - position), static_cast<size_t>(length));
    total += length;
    hashedEnd += length;
    pMMFile.SetWindowPosition(windowEnd);
  }
  digest.Finish(pHash);
}

void THashUtils::Calculate(std::string_view pFilePath, THashType pHashType,
                           bool /*pKeepLastAccessTime*/, std::span<uint8_t> pHash) {
  CheckBuffer(pHashType, pHash);
  // Content readers never change a file's time stamps (where the system
  // lets the process ask so), whatever the caller asked: the file handle
  // opens without updating the access time.
  const std::shared_ptr<IHandle> handle = TFileHandle::Construct(pFilePath);
  handle->CheckValid();
  std::shared_ptr<TReadOnlyMemoryMappedFile> mapped;
  try {
    // The handle stays open for the whole digest: it lives until return.
    auto file =
        std::make_shared<TPositionalFile>(handle->GetHandle(), std::string(pFilePath), false);
    mapped = TReadOnlyMemoryMappedFile::Create(std::move(file), cFileWindowSize, 0, nullptr);
  } catch (const EOSError&) {
    // A file of no bytes cannot be mapped, so a failed mapping may just mean an empty file. Only
    // when the status query succeeds and reports size 0 is the known digest returned; otherwise
    // the original exception goes on.
    TFileStatus status;
    if (!GetFileStatus(pFilePath, true, status).Failed() && status.Size == 0) {
      GetEmptyHash(pHashType, pHash);
      return;
    }
    throw;
  }
  if (mapped->GetEOF()) {
    GetEmptyHash(pHashType, pHash);
    return;
  }
  Calculate(*mapped, pHashType, 0, pHash);
}

std::string THashUtils::Calculate(std::string_view pFilePath, THashType pHashType,
                                  bool pKeepLastAccessTime) {
  std::array<uint8_t, 32> digest{};
  // Refuses the type as an invalid argument before DigestLength could throw its own exception for
  // it.
  switch (pHashType) {
  case THashType::ht_md5:
  case THashType::ht_sha256:
    break;
  default:
    throw EInvalidArgumentValue("pHashType", EnumIdentifier(pHashType), "");
  }
  // The array has room for the longest digest; the span narrows it to the length of the type. For
  // MD5 this passes CheckBuffer's exact test and gives 32 digits instead of 64.
  const std::span<uint8_t> hash(digest.data(), DigestLength(pHashType));
  Calculate(pFilePath, pHashType, pKeepLastAccessTime, hash);
  return ToString(hash);
}

// ---------------------------------------------------------------------------
// Buffers and texts

void THashUtils::InitializeHash(std::span<uint8_t> pHash) noexcept {
  std::fill(pHash.begin(), pHash.end(), 0xFF);
}

// An empty span also counts as invalid, because all_of is true when there is nothing to test.
bool THashUtils::InvalidHash(std::span<const uint8_t> pHash) noexcept {
  return std::all_of(pHash.begin(), pHash.end(), [](uint8_t pByte) { return pByte == 0xFF; });
}

std::string THashUtils::ToString(std::span<const uint8_t> pHash) {
  if (InvalidHash(pHash))
    return {};
  static constexpr char cDigits[] = "0123456789abcdef";
  std::string result;
  result.reserve(pHash.size() * 2);
  for (uint8_t byte : pHash) {
    result += cDigits[byte >> 4];
    result += cDigits[byte & 0x0F];
  }
  return result;
}

// Strict where AssignHex is lenient: a missing or invalid pair throws, though the bytes before it
// are already written. Text behind the last needed pair is ignored.
void THashUtils::StrToHash(std::string_view pString, std::span<uint8_t> pHash) {
  for (size_t i = 0; i < pHash.size(); ++i) {
    // substr throws when its start lies behind the end of the text; the min keeps it at the end,
    // so a short text yields an empty pair and the conversion error below.
    const std::string_view pair = pString.substr(std::min(pString.size(), 2 * i), 2);
    const int high = pair.size() == 2 ? HexDigitValue(pair[0]) : -1;
    const int low = pair.size() == 2 ? HexDigitValue(pair[1]) : -1;
    if (high < 0 || low < 0)
      throw EConvertError("'$" + std::string(pair) + "' is not a valid integer value");
    pHash[i] = static_cast<uint8_t>(high * 16 + low);
  }
}

void THashUtils::GetEmptyHash(THashType pHashType, std::span<uint8_t> pHash) {
  switch (pHashType) {
  case THashType::ht_md5:
    CheckBuffer(pHashType, pHash);
    std::copy(cEmptyMD5.begin(), cEmptyMD5.end(), pHash.begin());
    return;
  case THashType::ht_sha256:
    CheckBuffer(pHashType, pHash);
    std::copy(cEmptySHA256.begin(), cEmptySHA256.end(), pHash.begin());
    return;
  default:
    throw UnknownEnum(pHashType);
  }
}

std::string THashUtils::GetEmptyHashString(THashType pHashType) {
  switch (pHashType) {
  case THashType::ht_md5:
    return ToString(cEmptyMD5);
  case THashType::ht_sha256:
    return ToString(cEmptySHA256);
  default:
    throw UnknownEnum(pHashType);
  }
}

// Answers 0 for a type without an identifier; being noexcept, it could not throw as GetEmptyHash
// does without ending the program.
uint32_t THashUtils::HashTypeToAlgorithmID(THashType pHashType) noexcept {
  switch (pHashType) {
  case THashType::ht_md5:
    return 0x8003;
  case THashType::ht_sha256:
    return 0x800C;
  default:
    return 0;
  }
}

std::string_view THashUtils::HashTypeToBCryptAlgorithmID(THashType pHashType) noexcept {
  switch (pHashType) {
  case THashType::ht_md5:
    return "MD5";
  case THashType::ht_sha256:
    return "SHA256";
  default:
    return {};
  }
}

// ---------------------------------------------------------------------------
// FNV-1a

uint64_t THashUtils::FNV1a(std::string_view pString) {
  uint64_t value = 0xCBF29CE484222325ull;
  // Hashes UTF-16 units, not the bytes of the text. For ASCII both overloads agree, but "ä" is one
  // step with 0xE4 here and two steps, 0xC3 and 0xA4, when its UTF-8 bytes go to the other one.
  // Empty text returns the start value.
  for (char16_t unit : Utf8ToUtf16(pString)) {
    // The order, first xor and then multiply, is what makes this FNV-1a; the product wraps modulo
    // 2^64 as intended.
    value ^= unit;
    value *= 0x100000001B3ull;
  }
  return value;
}

uint64_t THashUtils::FNV1a(const uint8_t* pData, uint32_t pDataLen) noexcept {
  uint64_t value = 0xCBF29CE484222325ull;
  for (uint32_t i = 0; i < pDataLen; ++i) {
    value ^= pData[i];
    value *= 0x100000001B3ull;
  }
  return value;
}

// Takes the same UTF-16 units as the 64-bit form but runs its own 32-bit calculation; the result
// is not a shortened 64-bit hash.
uint32_t THashUtils::FNV1a32(std::string_view pString) {
  uint32_t value = 0x811C9DC5u;
  for (char16_t unit : Utf8ToUtf16(pString)) {
    value ^= unit;
    value *= 0x01000193u;
  }
  return value;
}

// ---------------------------------------------------------------------------
// Typed front ends

TMD5Hash TMD5::Calculate(ISequentialStream& pStream, int64_t pReadLength) {
  TMD5Hash hash;
  THashUtils::Calculate(pStream, THashType::ht_md5, pReadLength, hash.HashByteArray);
  return hash;
}

TMD5Hash TMD5::Calculate(IReadOnlyMemoryMappedFile& pMMFile, int64_t pReadLength) {
  TMD5Hash hash;
  THashUtils::Calculate(pMMFile, THashType::ht_md5, pReadLength, hash.HashByteArray);
  return hash;
}

// pMD5Hash is written only once the digest is complete, so it keeps its former value when an
// exception is thrown.
void TMD5::Calculate(std::string_view pFilePath, bool pKeepLastAccessTime, TMD5Hash& pMD5Hash) {
  THashUtils::Calculate(pFilePath, THashType::ht_md5, pKeepLastAccessTime, pMD5Hash.HashByteArray);
}

std::string TMD5::Calculate(std::string_view pFilePath, bool pKeepLastAccessTime) {
  return THashUtils::Calculate(pFilePath, THashType::ht_md5, pKeepLastAccessTime);
}

// Hashes the bytes of the text as they are, without the UTF-16 conversion the FNV-1a text forms
// do.
TMD5Hash TMD5::CalculateText(std::string_view pText) {
  TMD5Hash hash;
  THashUtils::Calculate(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pText.data()), pText.size()),
      THashType::ht_md5, hash.HashByteArray);
  return hash;
}

TSHA256Hash TSHA256::Calculate(ISequentialStream& pStream, int64_t pReadLength) {
  TSHA256Hash hash;
  THashUtils::Calculate(pStream, THashType::ht_sha256, pReadLength, hash.HashByteArray);
  return hash;
}

TSHA256Hash TSHA256::Calculate(IReadOnlyMemoryMappedFile& pMMFile, int64_t pReadLength) {
  TSHA256Hash hash;
  THashUtils::Calculate(pMMFile, THashType::ht_sha256, pReadLength, hash.HashByteArray);
  return hash;
}

void TSHA256::Calculate(std::string_view pFilePath, bool pKeepLastAccessTime,
                        TSHA256Hash& pSHA256Hash) {
  THashUtils::Calculate(pFilePath, THashType::ht_sha256, pKeepLastAccessTime,
                        pSHA256Hash.HashByteArray);
}

std::string TSHA256::Calculate(std::string_view pFilePath, bool pKeepLastAccessTime) {
  return THashUtils::Calculate(pFilePath, THashType::ht_sha256, pKeepLastAccessTime);
}

TSHA256Hash TSHA256::CalculateText(std::string_view pText) {
  TSHA256Hash hash;
  THashUtils::Calculate(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pText.data()), pText.size()),
      THashType::ht_sha256, hash.HashByteArray);
  return hash;
}

} // namespace norvane
