// NTFS on-disk helpers: every read is checked against the span it reads from.
#include "platform/NtfsLayout.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace norvane {

namespace {

using ntfs_detail::Fits;

bool IsPowerOfTwo(uint64_t pValue) noexcept {
  // A power of two has a single bit set, so clearing the lowest one leaves zero: 512 & 511 is 0,
  // but 1536 & 1535 is 1024. Zero would pass the mask test too and is excluded first.
  return pValue != 0 && (pValue & (pValue - 1)) == 0;
}

constexpr uint32_t kMinNonResidentLength = ntfs_detail::cMinNonResidentLength;
constexpr size_t kRecordHeaderSize = 0x30;

} // namespace

// Fits compares the length with what remains behind pOffset instead of adding the two, so a huge
// offset cannot wrap around and pass. On false pValue keeps its previous value, here and in the
// two wider forms.
bool NtfsReadLE16(std::span<const uint8_t> pBytes, size_t pOffset, uint16_t& pValue) noexcept {
  if (!Fits(pBytes.size(), pOffset, 2))
    return false;
  pValue = NtfsLE16(pBytes.data() + pOffset);
  return true;
}

bool NtfsReadLE32(std::span<const uint8_t> pBytes, size_t pOffset, uint32_t& pValue) noexcept {
  if (!Fits(pBytes.size(), pOffset, 4))
    return false;
  pValue = NtfsLE32(pBytes.data() + pOffset);
  return true;
}

bool NtfsReadLE64(std::span<const uint8_t> pBytes, size_t pOffset, uint64_t& pValue) noexcept {
  if (!Fits(pBytes.size(), pOffset, 8))
    return false;
  pValue = NtfsLE64(pBytes.data() + pOffset);
  return true;
}

// ---- boot sector ---------------------------------------------------------

std::optional<TNtfsBootSector> ParseNtfsBootSector(std::span<const uint8_t> pSector) noexcept {
  // The only length check in this function: the reads below use the unchecked forms and reach up
  // to offset 511.
  if (pSector.size() < 512)
    return std::nullopt;
  const uint8_t* p = pSector.data();
  if (std::memcmp(p + 3, "NTFS    ", 8) != 0 || p[510] != 0x55 || p[511] != 0xAA)
    return std::nullopt;
  TNtfsBootSector boot;
  boot.BytesPerSector = NtfsLE16(p + 0x0B);
  if (boot.BytesPerSector < 256 || boot.BytesPerSector > 4096 || !IsPowerOfTwo(boot.BytesPerSector))
    return std::nullopt;
  // Sectors per cluster: up to 0x80 a count, above it 2^(256 - value).
  const uint8_t spc = p[0x0D];
  uint64_t sectorsPerCluster = 0;
  if (spc == 0)
    return std::nullopt;
  // A plain count need not be a power of two here; the test on the cluster size below refuses it.
  // With 512-byte sectors, 8 gives 4096 bytes, while 3 gives 1536 and fails. In the other form
  // 0xF4 is 2^(256 - 244) = 4096 sectors, or 2 MiB.
  if (spc <= 0x80)
    sectorsPerCluster = spc;
  else if (256 - spc <= 31)
    sectorsPerCluster = uint64_t{1} << (256 - spc);
  else
    return std::nullopt;
  const uint64_t cluster = sectorsPerCluster * boot.BytesPerSector;
  if (!IsPowerOfTwo(cluster) || cluster > (uint64_t{2} << 20))
    return std::nullopt;
  boot.BytesPerCluster = static_cast<uint32_t>(cluster);

  // Clusters per record: positive a count, negative 2^-value bytes.
  auto recordSize = [&](int8_t pValue, uint64_t& pBytes) {
    // Both forms end in a byte count that must pass the same range test. A value of 1 with
    // 4096-byte clusters gives 4096; 0xF6 read as signed is -10 and gives 2^10 = 1024. Zero has no
    // meaning and fails, and the limit of 32 keeps the shift defined for values down to -128.
    if (pValue > 0)
      pBytes = static_cast<uint64_t>(pValue) * cluster;
    else if (pValue < 0 && -pValue < 32)
      pBytes = uint64_t{1} << (-pValue);
    else
      return false;
    return IsPowerOfTwo(pBytes) && pBytes >= 256 && pBytes <= 65536;
  };
  uint64_t frs = 0;
  uint64_t irs = 0;
  if (!recordSize(static_cast<int8_t>(p[0x40]), frs))
    return std::nullopt;
  if (!recordSize(static_cast<int8_t>(p[0x44]), irs))
    irs = 4096; // the index record size does not matter to a record reader
  boot.BytesPerFileRecordSegment = static_cast<uint32_t>(frs);
  boot.BytesPerIndexRecord = static_cast<uint32_t>(irs);

  const uint64_t totalSectors = NtfsLE64(p + 0x28);
  // The upper bound also keeps the cast to a signed count from turning negative.
  if (totalSectors == 0 || totalSectors > (uint64_t{1} << 52))
    return std::nullopt;
  boot.TotalSectors = static_cast<int64_t>(totalSectors);
  // The division drops a partial cluster at the end: 1003 sectors at 8 per cluster give 125
  // clusters. Fewer sectors than one cluster give 0, and then the check of the two start clusters
  // below refuses the sector.
  boot.TotalClusters = static_cast<int64_t>(totalSectors / sectorsPerCluster);
  const uint64_t mft = NtfsLE64(p + 0x30);
  const uint64_t mft2 = NtfsLE64(p + 0x38);
  // Compared as unsigned, so a start cluster with its top bit set counts as huge and is refused
  // instead of becoming a negative LCN.
  if (mft >= static_cast<uint64_t>(boot.TotalClusters) ||
      mft2 >= static_cast<uint64_t>(boot.TotalClusters))
    return std::nullopt;
  boot.MftStartLcn = static_cast<int64_t>(mft);
  boot.Mft2StartLcn = static_cast<int64_t>(mft2);
  boot.VolumeSerialNumber = NtfsLE64(p + 0x48);
  return boot;
}

// ---- FILE records --------------------------------------------------------

bool ReadNtfsRecordHeader(std::span<const uint8_t> pRecord, TNtfsRecordHeader& pHeader) noexcept {
  if (pRecord.size() < kRecordHeaderSize)
    return false;
  const uint8_t* p = pRecord.data();
  pHeader.Magic = NtfsLE32(p + 0x00);
  pHeader.UsaOffset = NtfsLE16(p + 0x04);
  pHeader.UsaCount = NtfsLE16(p + 0x06);
  pHeader.LogSequenceNumber = NtfsLE64(p + 0x08);
  pHeader.SequenceNumber = NtfsLE16(p + 0x10);
  pHeader.LinkCount = NtfsLE16(p + 0x12);
  pHeader.AttributeOffset = NtfsLE16(p + 0x14);
  pHeader.Flags = NtfsLE16(p + 0x16);
  pHeader.BytesInUse = NtfsLE32(p + 0x18);
  pHeader.BytesAllocated = NtfsLE32(p + 0x1C);
  pHeader.BaseFileRecord = NtfsLE64(p + 0x20);
  pHeader.NextAttributeId = NtfsLE16(p + 0x28);
  // With a smaller attribute offset the bytes at 0x2C belong to something other than the header,
  // so the number is reported as 0. A caller cannot tell that 0 from record number 0 without
  // looking at AttributeOffset.
  pHeader.RecordNumber = pHeader.AttributeOffset >= 0x30 ? NtfsLE32(p + 0x2C) : 0;
  return true;
}

bool ProtectNtfsRecord(std::span<uint8_t> pRecord, uint16_t pUsn) noexcept {
  // The header check is what bounds the writes below: it ties usaCount to the record size and ends
  // the array before offset 510, so the array never overlaps a word it is about to save.
  if (CheckNtfsRecordHeader(pRecord) != TNtfsRecordStatus::Valid)
    return false;
  uint8_t* p = pRecord.data();
  const uint16_t usaOffset = NtfsLE16(p + 0x04);
  const uint16_t usaCount = NtfsLE16(p + 0x06);
  uint8_t* usa = p + usaOffset;
  usa[0] = static_cast<uint8_t>(pUsn);
  usa[1] = static_cast<uint8_t>(pUsn >> 8);
  for (size_t i = 1; i < usaCount; ++i) {
    // In a 1024-byte record usaCount is 3 and the loop visits offsets 510 and 1022. Each word has
    // to be saved before it is overwritten. A second call without ApplyNtfsFixup in between would
    // save the old sequence number and lose the real data.
    uint8_t* last = p + i * NTFS_FIXUP_STRIDE - 2;
    usa[2 * i] = last[0];
    usa[2 * i + 1] = last[1];
    last[0] = usa[0];
    last[1] = usa[1];
  }
  return true;
}

// ---- attributes ----------------------------------------------------------

bool TNtfsAttribute::NameFits() const noexcept {
  return NameLength == 0 || Fits(Bytes.size(), NameOffset, size_t{NameLength} * 2);
}

std::span<const uint8_t> TNtfsAttribute::NameBytes() const noexcept {
  // The result is a view into Bytes, so it lives only as long as the record buffer. An empty span
  // can mean no name or a name that does not fit; NameFits tells the two apart.
  if (NameLength == 0 || !NameFits())
    return {};
  return Bytes.subspan(NameOffset, size_t{NameLength} * 2);
}

bool TNtfsAttribute::NameEquals(const char* pAscii, bool pPrefix) const noexcept {
  const size_t n = std::strlen(pAscii);
  // The length test comes first so that the n units compared below are covered by NameFits, which
  // vouches for NameLength units only. With pPrefix an empty text matches every name that fits.
  if (pPrefix ? NameLength < n : NameLength != n)
    return false;
  if (!NameFits())
    return false;
  const uint8_t* name = Bytes.data() + NameOffset;
  // The comparison is case-sensitive. The cast to unsigned keeps a char above 0x7F from being
  // sign-extended before it is compared with a 16-bit unit.
  for (size_t i = 0; i < n; ++i)
    if (NtfsLE16(name + 2 * i) != static_cast<uint8_t>(pAscii[i]))
      return false;
  return true;
}

namespace {

// Shared by the size and VCN accessors. Resident attributes are refused because they lay out the
// bytes from 0x10 on differently, with the value's length and offset. pValue is left alone on
// false.
bool NonResidentField(const TNtfsAttribute& pAttribute, size_t pOffset, int64_t& pValue) noexcept {
  if (!pAttribute.NonResident || !Fits(pAttribute.Bytes.size(), pOffset, 8))
    return false;
  pValue = static_cast<int64_t>(NtfsLE64(pAttribute.Bytes.data() + pOffset));
  return true;
}

} // namespace

bool TNtfsAttribute::LowestVcn(int64_t& pVcn) const noexcept {
  return NonResidentField(*this, 0x10, pVcn);
}
bool TNtfsAttribute::HighestVcn(int64_t& pVcn) const noexcept {
  return NonResidentField(*this, 0x18, pVcn);
}
bool TNtfsAttribute::AllocatedSize(int64_t& pSize) const noexcept {
  return NonResidentField(*this, 0x28, pSize);
}
bool TNtfsAttribute::DataSize(int64_t& pSize) const noexcept {
  return NonResidentField(*this, 0x30, pSize);
}
bool TNtfsAttribute::InitializedSize(int64_t& pSize) const noexcept {
  return NonResidentField(*this, 0x38, pSize);
}
bool TNtfsAttribute::CompressedSize(int64_t& pSize) const noexcept {
  // The attribute walk accepts a non-resident attribute of 0x40 bytes, which ends right where this
  // field starts. So this accessor can fail on an attribute for which the other sizes succeed.
  return NonResidentField(*this, 0x40, pSize);
}

bool TNtfsAttribute::CompressionUnit(uint8_t& pUnit) const noexcept {
  if (!NonResident || Bytes.size() < 0x23)
    return false;
  pUnit = Bytes[0x22];
  return true;
}

bool TNtfsAttribute::MappingPairs(std::span<const uint8_t>& pPairs) const noexcept {
  // Cleared first, so a caller that ignores the result does not go on with the pairs of an earlier
  // attribute.
  pPairs = {};
  if (!NonResident || Bytes.size() < kMinNonResidentLength)
    return false;
  const uint16_t offset = NtfsLE16(Bytes.data() + 0x20);
  // The pairs may not start inside the fixed header. An offset equal to the size is accepted and
  // gives an empty span, which DecodeNtfsRunList reports as Truncated.
  if (offset < kMinNonResidentLength || offset > Bytes.size())
    return false;
  // The length of the list is not stored, so the span can include padding behind it; the decoder
  // stops at the 0 header byte.
  pPairs = Bytes.subspan(offset);
  return true;
}

bool DecodeNtfsAttributeList(std::span<const uint8_t> pValue,
                             std::vector<TNtfsAttributeListEntry>& pEntries) {
  size_t offset = 0;
  while (offset < pValue.size()) {
    const size_t remaining = pValue.size() - offset;
    // The fixed fields end with the attribute id at 0x18, two bytes long, hence 0x1A. This must
    // hold before any field of the entry is read.
    if (remaining < 0x1A)
      return false;
    const uint8_t* p = pValue.data() + offset;
    TNtfsAttributeListEntry entry;
    entry.Type = NtfsLE32(p);
    entry.Length = NtfsLE16(p + 4);
    if (entry.Length == 0)
      return true;
    // The lower bound also guarantees progress: each pass moves forward by at least 0x1A bytes, so
    // the loop ends.
    if (entry.Length < 0x1A || entry.Length > remaining)
      return false;
    entry.NameLength = p[6];
    entry.NameOffset = p[7];
    entry.LowestVcn = static_cast<int64_t>(NtfsLE64(p + 8));
    entry.FileReference = NtfsLE64(p + 0x10);
    entry.AttributeId = NtfsLE16(p + 0x18);
    if (entry.NameLength != 0) {
      // The name is checked against its own entry, not the whole value, so it cannot reach into
      // the next entry.
      if (!Fits(entry.Length, entry.NameOffset, size_t{entry.NameLength} * 2))
        return false;
      // A view into pValue: the buffer must outlive the entries handed out.
      entry.NameBytes = pValue.subspan(offset + entry.NameOffset, size_t{entry.NameLength} * 2);
    }
    pEntries.push_back(entry);
    offset += entry.Length;
  }
  return true;
}

// ---- run lists -----------------------------------------------------------

TNtfsRunListStatus DecodeNtfsRunList(std::span<const uint8_t> pPairs, int64_t pStartVcn,
                                     int64_t pTotalClusters, std::vector<TNtfsExtent>& pExtents) {
  // vcn and lcn are running totals. The VCN of a run is implied by the lengths before it, and its
  // LCN is stored as a difference from the last run that had one, so runs can only be decoded in
  // order from the first.
  int64_t vcn = pStartVcn;
  int64_t lcn = 0;
  size_t i = 0;
  while (true) {
    if (i >= pPairs.size())
      return TNtfsRunListStatus::Truncated;
    const uint8_t header = pPairs[i++];
    if (header == 0)
      return TNtfsRunListStatus::Ok;
    // The low nibble is the width of the length, the high nibble the width of the offset. The
    // bytes 21 18 34 56 00 are one run: a 1-byte length of 0x18 = 24 clusters, a 2-byte offset of
    // 0x5634 = 22068, then the end.
    const unsigned lengthBytes = header & 0x0F;
    const unsigned offsetBytes = header >> 4;
    if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8)
      return TNtfsRunListStatus::BadHeader;
    // Checks both fields at once, so the two byte loops below need no test of their own. i is at
    // most the size here, so the subtraction cannot wrap.
    if (pPairs.size() - i < size_t{lengthBytes} + offsetBytes)
      return TNtfsRunListStatus::Truncated;
    uint64_t length = 0;
    for (unsigned b = 0; b < lengthBytes; ++b)
      length |= uint64_t{pPairs[i + b]} << (8 * b);
    i += lengthBytes;
    // Lengths are signed like the offsets: a top bit set is a negative
    // length, which only a corrupt list has (writers widen the field).
    if (lengthBytes < 8 && (length >> (8 * lengthBytes - 1)) != 0)
      return TNtfsRunListStatus::BadHeader;
    // Catches the 8-byte length with its top bit set, which the test above leaves out, and the
    // empty run, which would add an extent without clusters.
    if (length == 0 || length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return TNtfsRunListStatus::BadHeader;
    const int64_t clusters = static_cast<int64_t>(length);
    TNtfsExtent extent;
    extent.Vcn = vcn;
    extent.Length = clusters;
    // A missing offset field marks a hole; a field that is present but holds 0 is a real run at
    // the previous LCN. A hole leaves lcn alone, so the next offset still counts from the last
    // stored run.
    if (offsetBytes == 0) {
      extent.Lcn = -1; // sparse
    } else {
      uint64_t raw = 0;
      for (unsigned b = 0; b < offsetBytes; ++b)
        raw |= uint64_t{pPairs[i + b]} << (8 * b);
      i += offsetBytes;
      int64_t delta;
      // Extends the sign of a short field: the single byte 0xF0 becomes -16, a run that starts
      // before the previous one. A full 8-byte field already has its sign, and shifting by 64
      // would be undefined.
      if (offsetBytes < 8 && (raw >> (8 * offsetBytes - 1)) != 0)
        delta = static_cast<int64_t>(raw | (~uint64_t{0} << (8 * offsetBytes)));
      else
        delta = static_cast<int64_t>(raw);
      if (__builtin_add_overflow(lcn, delta, &lcn))
        return TNtfsRunListStatus::Overflow;
      int64_t end;
      if (__builtin_add_overflow(lcn, clusters, &end))
        return TNtfsRunListStatus::Overflow;
      // end is exclusive: with 100 clusters, a run of 10 at LCN 90 ends at 100 and is accepted,
      // one of 11 is not.
      if (lcn < 0 || end > pTotalClusters)
        return TNtfsRunListStatus::OutOfVolume;
      extent.Lcn = lcn;
    }
    // Advanced before the push, so a run whose end cannot be expressed is not appended.
    if (__builtin_add_overflow(vcn, clusters, &vcn))
      return TNtfsRunListStatus::Overflow;
    pExtents.push_back(extent);
  }
}

// Vcn is not written, so the extents must follow each other without gaps, holes included as sparse
// extents. Lengths must be positive: a zero would be encoded, but DecodeNtfsRunList refuses it.
std::vector<uint8_t> EncodeNtfsRunList(std::span<const TNtfsExtent> pExtents) {
  std::vector<uint8_t> out;
  int64_t previousLcn = 0;
  auto bytesFor = [](int64_t pValue, bool pSigned) {
    // Starts at one byte even for 0, so a run with a delta of 0 still gets an offset field and is
    // not read back as sparse. Eight bytes is the fallback without a range test, as the shifts
    // would not fit in 64 bits.
    unsigned n = 1;
    while (n < 8) {
      const int64_t lo = pSigned ? -(int64_t{1} << (8 * n - 1)) : 0;
      const int64_t hi = pSigned ? (int64_t{1} << (8 * n - 1)) - 1 : (int64_t{1} << (8 * n)) - 1;
      if (pValue >= lo && pValue <= hi)
        break;
      ++n;
    }
    return n;
  };
  for (const TNtfsExtent& e : pExtents) {
    // Sized as a signed value because the decoder takes a set top bit as a negative length: 200
    // clusters need two bytes, C8 00, although 200 fits in one unsigned byte.
    const unsigned lengthBytes = bytesFor(e.Length, true);
    unsigned offsetBytes = 0;
    int64_t delta = 0;
    if (!e.IsSparse()) {
      // The mirror of the decoder's running LCN: runs at 100 and then 90 store 100 and -10 (0xF6),
      // and a sparse extent between them changes nothing.
      delta = e.Lcn - previousLcn;
      offsetBytes = bytesFor(delta, true);
      previousLcn = e.Lcn;
    }
    out.push_back(static_cast<uint8_t>(lengthBytes | (offsetBytes << 4)));
    for (unsigned b = 0; b < lengthBytes; ++b)
      out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(e.Length) >> (8 * b)));
    for (unsigned b = 0; b < offsetBytes; ++b)
      out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(delta) >> (8 * b)));
  }
  out.push_back(0);
  return out;
}

// ---- LZNT1 compression ---------------------------------------------------

namespace {

// The field holds the size minus 1, so its 12 bits cover 1 to 4096 bytes.
constexpr uint16_t kLznt1SizeMask = 0x0FFF;
constexpr uint16_t kLznt1Compressed = 0x8000;
/// The signature bits (3) writers put in 12-14; readers do not insist.
constexpr uint16_t kLznt1Signature = 0x3000;

/// The bits of a copy token that hold the length, at pPosition bytes into
/// the chunk's output (> 0): 12 up to 16 bytes, one fewer each time the
/// position doubles, 4 from 2048 on.
unsigned Lznt1LengthBits(size_t pPosition) noexcept {
  // Positions 1 to 16 keep 12 bits, 17 to 32 give 11, and 33 to 64 give 10. Callers must rule out
  // position 0, where pPosition - 1 would wrap. Encoder and decoder both use this function, since
  // a token read with another split yields a different copy.
  unsigned bits = 12;
  for (size_t i = pPosition - 1; i >= 0x10; i >>= 1)
    --bits;
  return bits;
}

/// Decodes one compressed chunk's data into pOut (its 4096-byte block, or
/// less at the end of the output); pWritten receives the bytes produced.
TNtfsLznt1Status DecodeLznt1Chunk(std::span<const uint8_t> pData, std::span<uint8_t> pOut,
                                  size_t& pWritten) noexcept {
  size_t in = 0;
  size_t out = 0;
  while (in < pData.size()) {
    const uint8_t flags = pData[in++];
    // Flag bits are taken from the lowest up. The last group may hold fewer than eight items, so
    // the end of the data also ends it without a fault.
    for (int item = 0; item < 8 && in < pData.size(); ++item) {
      if ((flags >> item & 1) == 0) {
        if (out >= pOut.size()) {
          pWritten = out;
          return TNtfsLznt1Status::BadToken;
        }
        pOut[out++] = pData[in++];
        continue;
      }
      if (pData.size() - in < 2) {
        pWritten = out;
        return TNtfsLznt1Status::Truncated;
      }
      const uint16_t token = NtfsLE16(pData.data() + in);
      in += 2;
      // Must come before the call to Lznt1LengthBits, which needs a position above 0.
      if (out == 0) {
        pWritten = out;
        return TNtfsLznt1Status::BadToken; // nothing to copy from yet
      }
      const unsigned lengthBits = Lznt1LengthBits(out);
      // Both fields are stored reduced by their minimum, 1 and 3. After three bytes of output the
      // length has 12 bits, so token 0x2006 means distance 2 + 1 = 3 and length 6 + 3 = 9: the
      // three bytes repeated three more times.
      const size_t distance = (size_t{token} >> lengthBits) + 1;
      const size_t length = (size_t{token} & ((1u << lengthBits) - 1)) + 3;
      // Tested before copying, so a bad token writes nothing. pOut covers just this chunk's block,
      // which keeps a copy from reaching into earlier chunks.
      if (distance > out || length > pOut.size() - out) {
        pWritten = out;
        return TNtfsLznt1Status::BadToken;
      }
      // Byte by byte: a copy may overlap the bytes it writes (a run).
      for (size_t i = 0; i < length; ++i, ++out)
        pOut[out] = pOut[out - distance];
    }
  }
  pWritten = out;
  return TNtfsLznt1Status::Ok;
}

} // namespace

TNtfsLznt1Status DecompressNtfsLznt1(std::span<const uint8_t> pInput, std::span<uint8_t> pOutput,
                                     size_t& pWritten) noexcept {
  size_t in = 0;
  size_t out = 0;
  TNtfsLznt1Status status = TNtfsLznt1Status::Ok;
  pWritten = 0;
  // A single leftover byte cannot hold a header and ends the input without a fault.
  while (out < pOutput.size() && pInput.size() - in >= 2) {
    const uint16_t header = NtfsLE16(pInput.data() + in);
    if (header == 0)
      break;
    const size_t size = static_cast<size_t>(header & kLznt1SizeMask) + 1;
    // The loop condition guarantees the two header bytes, so the subtraction cannot wrap.
    if (pInput.size() - in - 2 < size) {
      status = TNtfsLznt1Status::Truncated;
      break;
    }
    const std::span<const uint8_t> data = pInput.subspan(in + 2, size);
    in += 2 + size;
    // Output always advances by whole blocks, however little a chunk produces; only the last block
    // can be shorter, when pOutput is not a multiple of 4096.
    const size_t blockEnd = std::min(out + NTFS_LZNT1_CHUNK_SIZE, pOutput.size());
    const std::span<uint8_t> block = pOutput.subspan(out, blockEnd - out);
    size_t produced = 0;
    if ((header & kLznt1Compressed) == 0) {
      // Stored: the data itself, which must fit its block.
      if (size > block.size()) {
        status = TNtfsLznt1Status::BadChunk;
        break;
      }
      std::memcpy(block.data(), data.data(), size);
      produced = size;
    } else {
      status = DecodeLznt1Chunk(data, block, produced);
    }
    // Set before the status is tested, so the bytes decoded ahead of a bad token are kept. It
    // marks the end of the last produced byte, counted from the start of pOutput, so zeros filled
    // in after an earlier short chunk are included.
    pWritten = out + produced;
    if (status != TNtfsLznt1Status::Ok)
      break;
    // A chunk that ends early leaves zeros up to the next block.
    std::memset(block.data() + produced, 0, block.size() - produced);
    out = blockEnd;
  }
  // Every exit from the loop arrives here, which clears whatever the caller's buffer held behind
  // the decoded bytes, after a fault as well.
  std::memset(pOutput.data() + pWritten, 0, pOutput.size() - pWritten);
  return status;
}

namespace {

/// Appends the compressed form of one chunk of at most 4096 bytes: items
/// in groups of eight behind their flag byte, each a literal or the longest
/// earlier match (at least 3 bytes) the token's widths can express.
void EncodeLznt1Chunk(std::span<const uint8_t> pChunk, std::vector<uint8_t>& pOut) {
  size_t position = 0;
  while (position < pChunk.size()) {
    // Kept as an index, not a pointer, because the pushes that follow may reallocate the vector.
    // The flag byte is filled in once its group is complete.
    const size_t flagsAt = pOut.size();
    pOut.push_back(0);
    uint8_t flags = 0;
    for (int item = 0; item < 8 && position < pChunk.size(); ++item) {
      size_t bestLength = 0;
      size_t bestDistance = 0;
      if (position > 0) {
        const unsigned lengthBits = Lznt1LengthBits(position);
        // The longest length the token can hold, 4095 + 3 with 12 bits, cut to what is left of the
        // chunk so that the comparison stays inside it.
        const size_t maxLength =
            std::min((size_t{1} << lengthBits) - 1 + 3, pChunk.size() - position);
        const size_t maxDistance = std::min(position, size_t{1} << (16 - lengthBits));
        for (size_t distance = 1; distance <= maxDistance; ++distance) {
          size_t length = 0;
          // The match may run past position into the bytes being encoded. In a run of equal bytes
          // distance 1 matches to the end, and the decoder's bytewise copy reproduces it.
          while (length < maxLength &&
                 pChunk[position + length] == pChunk[position - distance + length])
            ++length;
          // Only a strictly longer match replaces the best one, so among equals the nearest wins.
          if (length > bestLength) {
            bestLength = length;
            bestDistance = distance;
            if (length == maxLength)
              break;
          }
        }
      }
      if (bestLength >= 3) {
        // Must use the position where the item starts, as the decoder does. At position 3,
        // distance 3 and length 9 become (2 << 12) | 6 = 0x2006.
        const unsigned lengthBits = Lznt1LengthBits(position);
        const auto token =
            static_cast<uint16_t>(((bestDistance - 1) << lengthBits) | (bestLength - 3));
        pOut.push_back(static_cast<uint8_t>(token));
        pOut.push_back(static_cast<uint8_t>(token >> 8));
        flags = static_cast<uint8_t>(flags | (1u << item));
        position += bestLength;
      } else {
        pOut.push_back(pChunk[position++]);
      }
    }
    pOut[flagsAt] = flags;
  }
}

} // namespace

std::vector<uint8_t> CompressNtfsLznt1(std::span<const uint8_t> pData, size_t pCapacity) {
  std::vector<uint8_t> out;
  for (size_t start = 0; start < pData.size(); start += NTFS_LZNT1_CHUNK_SIZE) {
    const std::span<const uint8_t> chunk =
        pData.subspan(start, std::min(NTFS_LZNT1_CHUNK_SIZE, pData.size() - start));
    const size_t headerAt = out.size();
    out.resize(out.size() + 2);
    EncodeLznt1Chunk(chunk, out);
    size_t size = out.size() - headerAt - 2;
    uint16_t header = kLznt1Signature | kLznt1Compressed;
    // This also protects the size field: 4096 literals with their flag bytes take 4608 bytes, more
    // than 12 bits can express, while a stored chunk never exceeds 4096.
    if (size >= chunk.size()) {
      // No gain: stored as it is.
      out.resize(headerAt + 2);
      out.insert(out.end(), chunk.begin(), chunk.end());
      size = chunk.size();
      header = kLznt1Signature;
    }
    // The signature bits keep the header from being zero, which would end the data: a stored chunk
    // of one byte gets 0x3000.
    header = static_cast<uint16_t>(header | (size - 1));
    out[headerAt] = static_cast<uint8_t>(header);
    out[headerAt + 1] = static_cast<uint8_t>(header >> 8);
    if (out.size() > pCapacity)
      return {};
  }
  // The terminator is left out when it does not fit; the decoder then stops at the end of its
  // input.
  if (out.size() + 2 <= pCapacity) {
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

} // namespace norvane
