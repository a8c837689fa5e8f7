// Digests and hashes: MD5 and SHA-256 of byte blocks, streams, sliding file
// windows and files (lower-case hexadecimal texts, two fixed-size records),
// and the 32-bit and 64-bit FNV-1a hashes of texts and byte blocks.
//
// SHA-256 comes from libsodium, MD5 from foundation/detail/Md5.h. MD5 serves
// the file-content columns and duplicate detection, never security.
#pragma once

#include "foundation/MemoryMappedFile.h"
#include "foundation/Streams.h"
#include "platform/Enums.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The digest algorithms.
enum class THashType : uint8_t { ht_unknown, ht_md5, ht_sha256 };
std::string_view EnumTypeName(THashType);
std::string_view EnumIdentifier(THashType pValue);

/// An exception class for hashing failures. The routines below report
/// failures as EOSError; this class is kept for callers that raise their own.
NORVANE_DECLARE_EXCEPTION(EVellCryptHashException, EOSError);

/// An MD5 digest: 16 bytes in the order the algorithm produces them. All
/// bytes 0xFF means "no digest computed" (invalid). A value type.
struct TMD5Hash {
  std::array<uint8_t, 16> HashByteArray{};

  /// Bytes 0-7 and 8-15 as little-endian words (unsigned and signed).
  uint64_t HashValueHigh() const noexcept;
  uint64_t HashValueLow() const noexcept;
  int64_t HashValueHighInt64() const noexcept { return static_cast<int64_t>(HashValueHigh()); }
  int64_t HashValueLowInt64() const noexcept { return static_cast<int64_t>(HashValueLow()); }

  /// A record marked invalid (all bytes 0xFF).
  static TMD5Hash Invalid() noexcept;

  bool Equals(const TMD5Hash& pHash) const noexcept { return HashByteArray == pHash.HashByteArray; }
  /// -1, 0 or 1 from the first 64-bit word that differs (bytes 0-7 first),
  /// each read as an unsigned little-endian number.
  int Compare(const TMD5Hash& pHash) const noexcept;
  bool IsInvalid() const noexcept;
  /// 32 lower-case hexadecimal digits in byte order; empty when invalid.
  std::string ToString() const;
  /// Copies the 16 bytes into pHash (at least 16 bytes, else
  /// EInvalidArgumentValue).
  void AssignTo(std::span<uint8_t> pHash) const;
  /// Takes the first 16 bytes of pHash (shorter raises EInvalidArgumentValue).
  void Assign(std::span<const uint8_t> pHash);
  /// Hexadecimal text, two characters per byte; stops at the first pair that
  /// is not hexadecimal (or at the text's end), later bytes keep their values.
  void Assign(std::string_view pHash);

  /// One MD5 for a set of digests: sorts pHashes in place (ascending by
  /// Compare), joins their texts (an invalid digest adds nothing) and
  /// returns the MD5 of that text's UTF-8 bytes. The order given does not
  /// change the result.
  static TMD5Hash Combine(std::vector<TMD5Hash>& pHashes);

  friend bool operator==(const TMD5Hash& pLeft, const TMD5Hash& pRight) noexcept {
    return pLeft.Equals(pRight);
  }
};

/// A SHA-256 digest: 32 bytes; all 0xFF means invalid. A value type.
struct TSHA256Hash {
  std::array<uint8_t, 32> HashByteArray{};

  /// Bytes 0-7, 8-15, 16-23, 24-31 as little-endian words.
  uint64_t HashValueHigh1() const noexcept;
  uint64_t HashValueLow1() const noexcept;
  uint64_t HashValueHigh2() const noexcept;
  uint64_t HashValueLow2() const noexcept;

  static TSHA256Hash Invalid() noexcept;

  bool Equals(const TSHA256Hash& pHash) const noexcept {
    return HashByteArray == pHash.HashByteArray;
  }
  int Compare(const TSHA256Hash& pHash) const noexcept;
  bool IsInvalid() const noexcept;
  std::string ToString() const;
  void AssignTo(std::span<uint8_t> pHash) const;
  void Assign(std::span<const uint8_t> pHash);
  void Assign(std::string_view pHash);

  friend bool operator==(const TSHA256Hash& pLeft, const TSHA256Hash& pRight) noexcept {
    return pLeft.Equals(pRight);
  }
};

/// The shared comparer of MD5 digests (TMD5Hash::Compare).
class TMD5Comparer {
public:
  int Compare(const TMD5Hash& pLeft, const TMD5Hash& pRight) const noexcept {
    return pLeft.Compare(pRight);
  }
  /// The one instance. Thread-safe; always the same object.
  static std::shared_ptr<const TMD5Comparer> GetInstance();
};

/// The digest and hash routines. A digest buffer pHash has the digest's
/// length: 16 bytes for MD5, 32 for SHA-256 (another length raises
/// EInvalidArgumentValue). Every digest has its own state: thread-safe.
class THashUtils {
public:
  static constexpr int64_t cDefaultStreamBufferSize = 0x400000; // 4 MiB
  static constexpr uint32_t cFileWindowSize = 0x2000000;        // 32 MiB

  /// Digest of a byte block.
  static void Calculate(std::span<const uint8_t> pData, THashType pHashType,
                        std::span<uint8_t> pHash);

  /// Digest of a stream read in chunks of pMaxBufferSize bytes until a read
  /// returns no byte (a short read is not the end). pReadLength 0 covers the
  /// whole stream; a positive one covers exactly that many bytes (or fewer
  /// when the stream ends first). A failed read raises EOSError with the
  /// thread's last error. pMaxBufferSize below 1 or above 4 GiB - 1 raises
  /// EInvalidArgumentValue. Blocking.
  static void Calculate(ISequentialStream& pStream, THashType pHashType, int64_t pReadLength,
                        std::span<uint8_t> pHash,
                        int64_t pMaxBufferSize = cDefaultStreamBufferSize);

  /// Digest of a file window by window from its current position until its
  /// end (pReadLength 0) or pReadLength bytes. Cancellation raises EOSError
  /// ERROR_CANCELLED; a file truncated meanwhile raises EOSError. Blocking.
  static void Calculate(IReadOnlyMemoryMappedFile& pMMFile, THashType pHashType,
                        int64_t pReadLength, std::span<uint8_t> pHash);

  /// Digest of a file by path, read through a 32 MiB window; an empty file
  /// gives the digest of empty input. The file is always opened without
  /// updating its access time where the system allows it, so
  /// pKeepLastAccessTime changes nothing.
  /// The open failure raises EOSError (code and path). Blocking.
  static void Calculate(std::string_view pFilePath, THashType pHashType, bool pKeepLastAccessTime,
                        std::span<uint8_t> pHash);
  /// The same as text; a type other than ht_md5 and ht_sha256 raises
  /// EInvalidArgumentValue ("pHashType") before anything is opened.
  static std::string Calculate(std::string_view pFilePath, THashType pHashType,
                               bool pKeepLastAccessTime);

  /// Sets every byte to 0xFF (the invalid digest).
  static void InitializeHash(std::span<uint8_t> pHash) noexcept;
  /// True when every byte is 0xFF.
  static bool InvalidHash(std::span<const uint8_t> pHash) noexcept;
  /// Two lower-case hexadecimal digits per byte; empty for an invalid digest.
  static std::string ToString(std::span<const uint8_t> pHash);
  /// Parses two hexadecimal characters per byte from the start of the text
  /// into pHash; a missing or non-hexadecimal pair raises EConvertError.
  static void StrToHash(std::string_view pString, std::span<uint8_t> pHash);

  /// The digest of empty input; other types raise EUnknownEnumException.
  static void GetEmptyHash(THashType pHashType, std::span<uint8_t> pHash);
  static std::string GetEmptyHashString(THashType pHashType);

  /// CALG_MD5 (0x8003), CALG_SHA_256 (0x800C); 0 for ht_unknown.
  static uint32_t HashTypeToAlgorithmID(THashType pHashType) noexcept;
  /// "MD5", "SHA256"; empty for ht_unknown.
  static std::string_view HashTypeToBCryptAlgorithmID(THashType pHashType) noexcept;

  /// The hash type of a digest column. The column enumeration belongs to the
  /// item model, built later; any enumeration with the values vt_MD5 and
  /// vt_SHA256 (and the naming functions of platform/Enums.h) is accepted.
  /// Other values raise EUnknownEnumException.
  template <typename TViewType> static THashType ViewTypeToHashType(TViewType pViewType) {
    if (pViewType == TViewType::vt_MD5)
      return THashType::ht_md5;
    if (pViewType == TViewType::vt_SHA256)
      return THashType::ht_sha256;
    throw UnknownEnum(pViewType);
  }

  /// 64-bit FNV-1a of the text's UTF-16 code units (each unit xored whole).
  static uint64_t FNV1a(std::string_view pString);
  /// 64-bit FNV-1a of a byte block.
  static uint64_t FNV1a(const uint8_t* pData, uint32_t pDataLen) noexcept;
  /// 32-bit FNV-1a of the text's UTF-16 code units.
  static uint32_t FNV1a32(std::string_view pString);
};

/// MD5 with the type fixed.
class TMD5 {
public:
  static TMD5Hash Calculate(ISequentialStream& pStream, int64_t pReadLength);
  static TMD5Hash Calculate(IReadOnlyMemoryMappedFile& pMMFile, int64_t pReadLength);
  static void Calculate(std::string_view pFilePath, bool pKeepLastAccessTime, TMD5Hash& pMD5Hash);
  static std::string Calculate(std::string_view pFilePath, bool pKeepLastAccessTime);
  /// MD5 of a text's UTF-8 bytes.
  static TMD5Hash CalculateText(std::string_view pText);
};

/// SHA-256 with the type fixed.
class TSHA256 {
public:
  static TSHA256Hash Calculate(ISequentialStream& pStream, int64_t pReadLength);
  static TSHA256Hash Calculate(IReadOnlyMemoryMappedFile& pMMFile, int64_t pReadLength);
  static void Calculate(std::string_view pFilePath, bool pKeepLastAccessTime,
                        TSHA256Hash& pSHA256Hash);
  static std::string Calculate(std::string_view pFilePath, bool pKeepLastAccessTime);
  /// SHA-256 of a text's UTF-8 bytes.
  static TSHA256Hash CalculateText(std::string_view pText);
};

} // namespace norvane
