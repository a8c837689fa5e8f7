// The on-disk views of a raw NTFS file record (FILE header, update sequence
// array) and the in-memory records of the volume index: one parsed record with
// all its names (TMultiMftItemData), one index entry per name (TMftItemData),
// one folder (TMftHardlinkData). The parser stays inside the record buffer for
// any bytes it is given; the fill, the tables and the single-record reads use it.
#pragma once

#include "foundation/DateUtils.h"
#include "foundation/ItemModelTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

class IHierarchicalEnumerator; // sources/filesystem/HierarchicalEnumerator.h

// ---------------------------------------------------------------------------
// Constants of the record layout

/// Attribute type codes the parser looks at.
inline constexpr uint32_t cMftTypeStandardInformation = 0x10;
inline constexpr uint32_t cMftTypeAttributeList = 0x20;
inline constexpr uint32_t cMftTypeFileName = 0x30;
inline constexpr uint32_t cMftTypeData = 0x80;
inline constexpr uint32_t cMftTypeReparsePoint = 0xC0;
/// Ends the attribute list of a record.
inline constexpr uint32_t cMftTypeEnd = 0xFFFFFFFFu;

/// FILE_RECORD_HEADER.Flags bits.
inline constexpr uint16_t cMftRecordInUse = 0x0001;
inline constexpr uint16_t cMftRecordIsDirectory = 0x0002;

/// $FILE_NAME namespaces.
inline constexpr uint8_t cMftNamespacePosix = 0;
inline constexpr uint8_t cMftNamespaceWin32 = 1;
inline constexpr uint8_t cMftNamespaceDos = 2;
inline constexpr uint8_t cMftNamespaceWin32AndDos = 3;

/// The directory flag of a $FILE_NAME value.
inline constexpr uint32_t cMftFileNameDirectoryFlag = 0x10000000u;

/// Attribute bits the parser sets beyond those of $STANDARD_INFORMATION.
inline constexpr TAttributes cMftAttributeDirectory = 0x10;
inline constexpr TAttributes cMftAttributeCompressed = 0x800;
/// The program's own "has alternate data streams" flag.
inline constexpr TAttributes cMftAttributeAlternateDataStreams = 0x8000;
/// FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS (cloud placeholder).
inline constexpr TAttributes cMftAttributeRecallOnDataAccess = 0x400000;

/// A 64-bit value that is not computed yet (named-stream sizes, counts).
inline constexpr int64_t cMftNotComputed = static_cast<int64_t>(0x8000000000000000ull);
/// The record number of the root folder (its own parent).
inline constexpr int64_t cMftRootFolderRecord = 5;
/// Update sequence stride: every 512 bytes of a record end in the sequence number.
inline constexpr uint32_t cMftUpdateSequenceStride = 512;

// ---------------------------------------------------------------------------
// On-disk header views

/// The start of every multi-sector protected structure. Copied out of a
/// record buffer (Read); never aliased onto it. Plain value.
struct MULTI_SECTOR_HEADER {
  std::array<char, 4> RecordType{};
  uint16_t UsaOffset = 0;
  /// 16-bit entries of the update sequence array, the sequence number included.
  uint16_t UsaCount = 0;

  /// The ASCII characters F, I, L, E.
  bool IsFileRecord() const noexcept {
    return RecordType[0] == 'F' && RecordType[1] == 'I' && RecordType[2] == 'L' &&
           RecordType[3] == 'E';
  }
  /// The update sequence array inside pRecord (record start + UsaOffset);
  /// an empty span when the array does not lie wholly inside pRecord.
  std::span<uint8_t> GetUpdateSequenceArray(std::span<uint8_t> pRecord) const noexcept;
};

/// The FILE record header (first 0x30 bytes of a record). Read copies it out of
/// a buffer; the checks are pure. The record's own number is never taken from
/// here: it is the record's position in the $MFT.
struct FILE_RECORD_HEADER {
  MULTI_SECTOR_HEADER MultiSectorHeader;
  uint64_t Usn = 0;
  uint16_t SequenceNumber = 0;
  uint16_t LinkCount = 0;
  uint16_t AttributeOffset = 0;
  /// cMftRecordInUse, cMftRecordIsDirectory.
  uint16_t Flags = 0;
  uint32_t BytesInUse = 0;
  uint32_t BytesAllocated = 0;
  /// Low 32 bits of the base record reference; 0 in a base record.
  uint32_t BaseFileRecord = 0;

  /// Size of the on-disk header that Read copies.
  static constexpr size_t cSize = 0x30;

  /// The header of pRecord; false (pHeader untouched) when the buffer is
  /// shorter than the header. Pure.
  static bool Read(std::span<const uint8_t> pRecord, FILE_RECORD_HEADER& pHeader) noexcept;

  bool IsFileRecord() const noexcept { return MultiSectorHeader.IsFileRecord(); }
  /// Flags neither 0 nor 2 (the in-use bit, or any bit other than "directory").
  bool Exists() const noexcept { return Flags != 0 && Flags != cMftRecordIsDirectory; }
  /// IsFileRecord and Exists.
  bool IsExistingFileRecord() const noexcept { return IsFileRecord() && Exists(); }

  /// pRecord is a FILE record in use (a short buffer is not).
  static bool IsExistingFileRecord(std::span<const uint8_t> pRecord) noexcept;
  /// The 32-bit type code at AttributeOffset is 0x10; false when that offset
  /// lies outside pRecord.
  static bool HasStandardAttribute(std::span<const uint8_t> pRecord) noexcept;
  /// Applies the update sequence array in place (ApplyNtfsFixup of
  /// platform/NtfsLayout.h): the last word of every 512-byte block of the
  /// record is checked against the sequence number and replaced by its saved
  /// value. True only when every block carried the sequence number and the
  /// header fits the record; false for a torn record (its words are restored
  /// all the same, its contents not to be trusted) and for a header or array
  /// that does not fit (nothing is changed then). Never writes outside
  /// pRecord.
  static bool FixupMFT(std::span<uint8_t> pRecord) noexcept;
};

// ---------------------------------------------------------------------------
// Extents

/// The extents of a file in file order: (first logical cluster, length in
/// clusters) pairs. Plain value.
struct TDataRuns {
  std::vector<std::pair<int64_t, int64_t>> Runs;

  void Add(int64_t pLCN, int64_t pDataRunLength) { Runs.emplace_back(pLCN, pDataRunLength); }
  /// The sum of the lengths in clusters.
  int64_t GetTotalLength() const noexcept;
  size_t size() const noexcept { return Runs.size(); }
  bool empty() const noexcept { return Runs.empty(); }
  const std::pair<int64_t, int64_t>& operator[](size_t pIndex) const { return Runs[pIndex]; }
  auto begin() const noexcept { return Runs.begin(); }
  auto end() const noexcept { return Runs.end(); }
  bool operator==(const TDataRuns&) const = default;
};

// ---------------------------------------------------------------------------
// Item records

/// The set of attribute type codes met in a record, one member per code in
/// 0x10..0xF7; codes outside that range are never members. Plain value.
class TMftEntryAttributes {
public:
  static constexpr uint32_t cLow = 0x10;
  static constexpr uint32_t cHigh = 0xF7;

  /// Adds pCode when it lies in 0x10..0xF7; ignores it otherwise.
  void Include(uint32_t pCode) noexcept {
    if (pCode >= cLow && pCode <= cHigh)
      fBits[pCode >> 6] |= uint64_t{1} << (pCode & 63);
  }
  bool Contains(uint32_t pCode) const noexcept {
    return pCode >= cLow && pCode <= cHigh && (fBits[pCode >> 6] >> (pCode & 63)) & 1;
  }
  bool Empty() const noexcept { return (fBits[0] | fBits[1] | fBits[2] | fBits[3]) == 0; }
  void Clear() noexcept { fBits = {}; }
  bool operator==(const TMftEntryAttributes&) const = default;

private:
  std::array<uint64_t, 4> fBits{};
};

/// Sizes of one file. Plain value.
struct TMftFileSizeData {
  /// Bytes of the unnamed data stream.
  int64_t Size = 0;
  /// Bytes allocated to the unnamed data stream.
  int64_t SizeOnDisk = 0;
  /// Bytes allocated to named streams; cMftNotComputed when not computed yet.
  int64_t ADSSizeOnDisk = 0;

  /// All three 0.
  void Reset() noexcept { *this = {}; }
  bool operator==(const TMftFileSizeData&) const = default;
};

/// What all names of one file share. Plain value.
struct TMftCommonHardlinkData {
  TVellFileTime CreationDate;
  TVellFileTime LastChangeDate;
  TVellFileTime LastAccessDate;
  /// −1 when unset.
  int64_t MftRecordNumber = -1;
  /// Windows file-attribute bits; cUnknownAttributes when none were read.
  TAttributes Attributes = cUnknownAttributes;

  /// Dates 0, Attributes 0x80000000, MftRecordNumber −1.
  void Reset() noexcept { *this = {}; }
  bool operator==(const TMftCommonHardlinkData&) const = default;
};

/// What one name (hard link) of a file has of its own. Plain value; owns its
/// name.
struct TMftUniqueHardlinkData {
  /// Record number of the parent folder; −1 when unset.
  int64_t ParentFRN = -1;
  /// This name is a DOS 8.3 name.
  bool DOSName = false;
  /// UTF-8 (WTF-8 for unpaired surrogates), decoded from the UTF-16 name;
  /// a name read from a volume's record is escaped as foreign names are
  /// (EscapeForeignName of foundation/PathRules.h).
  std::string Name;

  /// ParentFRN −1, Name empty (DOSName false).
  void Reset() noexcept {
    ParentFRN = -1;
    DOSName = false;
    Name.clear();
  }
  bool operator==(const TMftUniqueHardlinkData&) const = default;
};
using TMftUniqueHardlinkDataArray = std::vector<TMftUniqueHardlinkData>;

/// One folder of the index: the common part and one name. Plain value.
struct TMftHardlinkData {
  TMftCommonHardlinkData MftCommonHardlinkData;
  TMftUniqueHardlinkData MftUniqueHardlinkData;

  void Reset() noexcept {
    MftUniqueHardlinkData.Reset();
    MftCommonHardlinkData.Reset();
  }
  bool operator==(const TMftHardlinkData&) const = default;
};

/// One name of the index: a file with three hard links is three such records
/// that differ only in ParentFRN, DOSName and Name. Plain value.
struct TMftItemData {
  TMftFileSizeData MftFileSizeData;
  /// −1 when not counted yet.
  int32_t NumberOfHardlinks = 0;
  TMftHardlinkData MftHardlinkData;

  /// Hard-link part reset, sizes 0, NumberOfHardlinks 0.
  void Reset() noexcept {
    MftHardlinkData.Reset();
    MftFileSizeData.Reset();
    NumberOfHardlinks = 0;
  }
  /// Copies every field.
  void Assign(const TMftItemData& pOther) { *this = pOther; }
  /// Attributes hold the directory bit (0x10).
  bool Isfolder() const noexcept {
    return (MftHardlinkData.MftCommonHardlinkData.Attributes & cMftAttributeDirectory) != 0;
  }
  /// Fills the item from the current entry of a directory enumerator (valid
  /// after its Next answered true): creation date from its "Creation Date"
  /// column value, last change/access dates, attributes, name, size and
  /// allocated size from the entry; the record numbers given; DOSName false,
  /// ADSSizeOnDisk not computed, NumberOfHardlinks −1 (not counted). What the
  /// enumerator raises reaches the caller (the item may then be half filled).
  void AssignFromObject(IHierarchicalEnumerator& pEnumerator, int64_t pRecordNumber,
                        int64_t pParentRecordNumber);

  bool operator==(const TMftItemData&) const = default;
};
/// Valid only during the call that hands it out (table observers).
using PMftItemData = const TMftItemData*;

/// One parsed record with all its names and the attribute types met; also the
/// result of merging a base record with its extension records. The array's
/// length is a capacity: only its first NumberOfHardlinks entries are valid
/// (Reset keeps the storage so that a fill reuses it). Plain value; one thread
/// at a time.
struct TMultiMftItemData {
  TMftCommonHardlinkData MftCommonHardlinkData;
  TMftFileSizeData MftFileSizeData;
  /// The number of names collected.
  int32_t NumberOfHardlinks = 0;
  TMftEntryAttributes MftEntryAttributes;
  TMftUniqueHardlinkDataArray MftUniqueHardlinkData;
  /// The record's bytes did not hold what they declare (an attribute list
  /// that runs out of the bytes in use, a value or name outside its
  /// attribute): what could be read is kept, the rest skipped. The fill
  /// counts such records in its report.
  bool MalformedRecord = false;

  /// Common part reset, sizes 0, no names, the attribute set empty, not
  /// malformed. Inline: the reader resets it for every record.
  void Reset() noexcept {
    MftCommonHardlinkData.Reset();
    MftFileSizeData.Reset();
    NumberOfHardlinks = 0;
    MftEntryAttributes.Clear();
    MalformedRecord = false;
    // The entries stay as storage; only the first NumberOfHardlinks count.
  }

  /// Parses one FILE record into this item (which the caller resets first;
  /// the walk only adds). pRecord must already be fixed up and is read only
  /// within its own bytes and its BytesInUse, whatever they hold: an
  /// attribute whose length is below 0x18 or reaches past the bytes in use
  /// ends the walk there; one whose name or value lies outside it is
  /// skipped. Either sets MalformedRecord. Sizes of a non-resident stream
  /// count only from its piece that starts at VCN 0.
  /// With pSkipDosNames DOS names are dropped; without, a DOS name stays only
  /// as the record's last name. True when at least one attribute of type
  /// 0x10, 0x20, 0x30, 0x80 or 0xC0 was met. Never raises for bad bytes.
  bool ProcessFileRecord(std::span<const uint8_t> pRecord, int64_t pRecordNumber,
                         bool pSkipDosNames);

  /// Merges the part of pOther that belongs to attribute type pTypeCode
  /// (joining a base record and its extension records): 0x10 the dates, 0x30
  /// pOther's valid names appended (NumberOfHardlinks is left to the caller)
  /// and its record number, 0x80 the sizes; for every code the attributes
  /// OR-ed (bit 0x80000000 dropped) and the code added to the set.
  void AssignMftAttributeData(const TMultiMftItemData& pOther, uint32_t pTypeCode);

  /// The entry of name pIndex: the common part, that name, the sizes and
  /// NumberOfHardlinks. An index outside 0..NumberOfHardlinks−1 leaves pItem
  /// untouched.
  void GetItemEntry(int pIndex, TMftItemData& pItem) const;

  /// GetItemEntry that moves the name into pItem instead of copying it:
  /// this record's name pIndex is left holding pItem's former name (the
  /// fill takes each name once, and the two strings' storage goes round).
  void TakeItemEntry(int pIndex, TMftItemData& pItem);

  /// The first valid entry whose DOSName is false, stopping at the first
  /// empty name; 0 when there is none.
  int GetFirstNonDOSNamePosition() const noexcept;

  /// The valid names (the first NumberOfHardlinks entries).
  std::span<const TMftUniqueHardlinkData> Names() const noexcept {
    return {MftUniqueHardlinkData.data(),
            static_cast<size_t>(NumberOfHardlinks < 0 ? 0 : NumberOfHardlinks)};
  }
};

/// Decodes little-endian UTF-16 code units (pBytes holds 2 × n bytes, no
/// alignment needed) into pOut as UTF-8, an unpaired surrogate as its WTF-8
/// three-byte form; pOut's storage is reused. Pure.
void DecodeUtf16LeName(const uint8_t* pBytes, size_t pCodeUnits, std::string& pOut);

} // namespace norvane
