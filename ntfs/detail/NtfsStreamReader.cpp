// The layout of an NTFS data attribute and the reading of its bytes
// (NtfsStreamReader.h).
#include "ntfs/detail/NtfsStreamReader.h"

#include "platform/ErrorCodes.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace norvane::detail {

// A stream stored in its attribute has no extents, so the answer for it is false.
bool TNtfsStreamLayout::HasHoles() const noexcept {
  return std::any_of(Extents.begin(), Extents.end(),
                     [](const TNtfsExtent& pExtent) { return pExtent.IsSparse(); });
}

namespace {

// Returns false in every case, so that a check can record its fault and leave the builder in one
// statement.
bool Fail(TNtfsLayoutFault& pFault, uint32_t pCode, std::string pReason) {
  pFault.Code = pCode;
  pFault.Reason = std::move(pReason);
  return false;
}

// Ok, like a value outside the enumeration, ends at the general text after the switch. The switch
// has no default case, so a compiler can warn when a new status is not handled here.
std::string_view RunListFault(TNtfsRunListStatus pStatus) {
  switch (pStatus) {
  case TNtfsRunListStatus::Truncated:
    return "its run list is cut short";
  case TNtfsRunListStatus::BadHeader:
    return "its run list holds a malformed run";
  case TNtfsRunListStatus::OutOfVolume:
    return "its run list names clusters outside the volume";
  case TNtfsRunListStatus::Overflow:
    return "its run list overflows";
  case TNtfsRunListStatus::Ok:
    break;
  }
  return "its run list is corrupt";
}

// One attribute with its cluster range read out once, so that the sort need not parse it again.
// Attribute points into the caller's span, and both ends of the range are inclusive.
struct TPiece {
  const TNtfsAttribute* Attribute = nullptr;
  int64_t LowestVcn = 0;
  int64_t HighestVcn = 0;
};

} // namespace

// Checks the pieces from the cheapest property to the run lists and fills pLayout on the way. A
// failure can therefore leave pLayout partly filled: it is usable only after true. pFault is
// written only when the result is false. The pieces may come in any order.
bool BuildNtfsStreamLayout(std::span<const TNtfsAttribute> pPieces, uint32_t pClusterSize,
                           int64_t pTotalClusters, TNtfsStreamLayout& pLayout,
                           TNtfsLayoutFault& pFault) {
  pLayout = {};
  pLayout.ClusterSize = pClusterSize;
  if (pPieces.empty())
    return Fail(pFault, ERROR_FILE_CORRUPT, "it has no data attribute");
  if (pClusterSize == 0)
    return Fail(pFault, ERROR_FILE_CORRUPT, "the volume has no cluster size");
  if (std::any_of(pPieces.begin(), pPieces.end(), [](const TNtfsAttribute& p) {
        return (p.Flags & NTFS_ATTRIBUTE_ENCRYPTED) != 0;
      }))
    return Fail(pFault, ERROR_ACCESS_DENIED, "it is encrypted");

  // A resident value is the whole stream, so it can stand only alone. One resident piece among
  // several is refused, whichever position it has.
  if (std::any_of(pPieces.begin(), pPieces.end(),
                  [](const TNtfsAttribute& p) { return !p.NonResident; })) {
    if (pPieces.size() > 1)
      return Fail(pFault, ERROR_FILE_CORRUPT, "its resident data attribute has further pieces");
    std::span<const uint8_t> value;
    if (!pPieces.front().ResidentValue(value))
      return Fail(pFault, ERROR_FILE_CORRUPT, "its resident value lies outside its attribute");
    pLayout.Resident = true;
    pLayout.Value.assign(value.begin(), value.end());
    pLayout.DataSize = pLayout.InitializedSize = pLayout.AllocatedSize =
        static_cast<int64_t>(value.size());
    return true;
  }

  std::vector<TPiece> pieces;
  for (const TNtfsAttribute& attribute : pPieces) {
    TPiece piece{&attribute};
    if (!attribute.LowestVcn(piece.LowestVcn) || !attribute.HighestVcn(piece.HighestVcn))
      return Fail(pFault, ERROR_FILE_CORRUPT, "its data attribute is cut short");
    pieces.push_back(piece);
  }
  // The order matters twice below: the front piece must start at cluster 0, and the sizes and
  // compression settings are taken from that piece alone.
  std::sort(pieces.begin(), pieces.end(),
            [](const TPiece& a, const TPiece& b) { return a.LowestVcn < b.LowestVcn; });
  const TNtfsAttribute& first = *pieces.front().Attribute;
  if (pieces.front().LowestVcn != 0)
    return Fail(pFault, ERROR_FILE_CORRUPT, "the first piece of its data attribute is missing");
  if (!first.AllocatedSize(pLayout.AllocatedSize) || !first.DataSize(pLayout.DataSize) ||
      !first.InitializedSize(pLayout.InitializedSize))
    return Fail(pFault, ERROR_FILE_CORRUPT, "its data attribute is cut short");

  // Method 0 is plain storage and 1 is LZNT1, the only packed form LoadUnit can expand.
  const uint16_t method = first.Flags & NTFS_ATTRIBUTE_COMPRESSION_MASK;
  if (method > 1)
    return Fail(
        pFault, ERROR_NOT_SUPPORTED,
        fmt::format("it is compressed with a method this program does not read ({})", method));
  if (method == 1) {
    uint8_t unit = 0;
    // The unit is an exponent of two, counted in clusters: 4 with clusters of 4,096 bytes gives 16
    // clusters, or 65,536 bytes. The bound of 16 must be tested before the shift, which a larger
    // exponent from the disk could make undefined. Zero is refused here because
    // CompressionUnitClusters decides in Read whether the stream is compressed.
    if (!first.CompressionUnit(unit) || unit == 0 || unit > 16 ||
        (int64_t{1} << unit) * pClusterSize > cMaxNtfsCompressionUnitBytes)
      return Fail(pFault, ERROR_FILE_CORRUPT,
                  "it is compressed but declares no usable compression unit");
    pLayout.CompressionUnitClusters = uint32_t{1} << unit;
  }

  // The pieces follow each other without gap or overlap.
  int64_t nextVcn = 0;
  for (const TPiece& piece : pieces) {
    if (piece.LowestVcn != nextVcn)
      return Fail(pFault, ERROR_FILE_CORRUPT, "the pieces of its data attribute do not join");
    std::span<const uint8_t> pairs;
    if (!piece.Attribute->MappingPairs(pairs))
      return Fail(pFault, ERROR_FILE_CORRUPT, "its run list lies outside its attribute");
    // The decoder adds to the extents of the earlier pieces, so the count before the call tells
    // whether this piece added anything. If it did not, the back of the list belongs to an earlier
    // piece, or the list is empty.
    const size_t before = pLayout.Extents.size();
    if (const TNtfsRunListStatus status =
            DecodeNtfsRunList(pairs, piece.LowestVcn, pTotalClusters, pLayout.Extents);
        status != TNtfsRunListStatus::Ok)
      return Fail(pFault, ERROR_FILE_CORRUPT, std::string(RunListFault(status)));
    if (pLayout.Extents.size() > before)
      nextVcn = pLayout.Extents.back().Vcn + pLayout.Extents.back().Length;
    // The highest cluster is inclusive: a piece that starts at 100 and maps 50 clusters moves
    // nextVcn to 150 and must declare 149. A stream without clusters passes with 0 as its lowest
    // and -1 as its highest.
    if (piece.HighestVcn != nextVcn - 1)
      return Fail(pFault, ERROR_FILE_CORRUPT,
                  "a piece of its data attribute ends elsewhere than it says");
  }

  // The product is the byte offset at which the last extent ends. Proving here that it fits 64
  // bits lets the readers multiply cluster numbers of the stream by the cluster size without
  // checks of their own.
  int64_t mapped = 0;
  if (pLayout.DataSize < 0 || pLayout.InitializedSize < 0 || pLayout.AllocatedSize < 0 ||
      __builtin_mul_overflow(nextVcn, int64_t{pClusterSize}, &mapped))
    return Fail(pFault, ERROR_FILE_CORRUPT, "its sizes are not valid");
  if (pLayout.DataSize > mapped)
    return Fail(pFault, ERROR_FILE_CORRUPT,
                fmt::format("its size ({} bytes) exceeds the clusters its run list maps",
                            pLayout.DataSize));
  // A valid data length beyond the size would only read more zeros.
  pLayout.InitializedSize = std::min(pLayout.InitializedSize, pLayout.DataSize);
  return true;
}

// ---------------------------------------------------------------------------
// TNtfsStreamReader

TNtfsStreamReader::TNtfsStreamReader(TNtfsStreamLayout pLayout, TNtfsVolumeRead pRead)
    : fLayout(std::move(pLayout)), fRead(std::move(pRead)) {}

// Reads up to the end of the stream: at or past it the call succeeds with pRead at 0. With a size
// of 10,000 and 6,000 valid bytes, a request for 8,000 at 5,000 gives 5,000 bytes, 1,000 from the
// clusters and 4,000 zeros. After an error pRead stays 0, though pBuffer may be partly written.
uint32_t TNtfsStreamReader::Read(int64_t pOffset, uint8_t* pBuffer, size_t pSize, size_t& pRead) {
  pRead = 0;
  if (pOffset < 0)
    return ERROR_INVALID_PARAMETER;
  if (pOffset >= fLayout.DataSize || pSize == 0)
    return ERROR_SUCCESS;
  // The request is capped at INT64_MAX before the cast, as a larger size_t would turn negative and
  // win the minimum.
  const size_t size = static_cast<size_t>(std::min<int64_t>(
      static_cast<int64_t>(std::min<size_t>(pSize, INT64_MAX)), fLayout.DataSize - pOffset));
  if (fLayout.Resident) {
    std::memcpy(pBuffer, fLayout.Value.data() + pOffset, size);
    pRead = size;
    return ERROR_SUCCESS;
  }
  // Below the valid data length the clusters, above it zeros.
  const size_t valid = pOffset >= fLayout.InitializedSize
                           ? 0
                           : static_cast<size_t>(std::min<int64_t>(
                                 static_cast<int64_t>(size), fLayout.InitializedSize - pOffset));
  if (valid > 0) {
    const uint32_t code = fLayout.CompressionUnitClusters != 0
                              ? ReadCompressed(pOffset, pBuffer, valid)
                              : ReadMapped(pOffset, pBuffer, valid);
    if (code != ERROR_SUCCESS)
      return code;
  }
  std::memset(pBuffer + valid, 0, size - valid);
  pRead = size;
  return ERROR_SUCCESS;
}

uint32_t TNtfsStreamReader::ReadMapped(int64_t pOffset, uint8_t* pBuffer, size_t pSize) {
  const int64_t cluster = fLayout.ClusterSize;
  const std::vector<TNtfsExtent>& extents = fLayout.Extents;
  // Finds the first extent that starts after the wanted cluster; the one before it is the
  // candidate. For extents at 0, 16 and 24, cluster 17 finds 24 and steps back to 16.
  auto it = std::upper_bound(extents.begin(), extents.end(), pOffset / cluster,
                             [](int64_t pVcn, const TNtfsExtent& e) { return pVcn < e.Vcn; });
  if (it == extents.begin())
    return ERROR_FILE_CORRUPT;
  --it;
  size_t done = 0;
  while (done < pSize) {
    if (it == extents.end())
      return ERROR_FILE_CORRUPT; // past the clusters the run list maps
    const int64_t position = pOffset + static_cast<int64_t>(done);
    const int64_t start = it->Vcn * cluster;
    const int64_t end = (it->Vcn + it->Length) * cluster;
    // An offset beyond the last extent also comes through here, reaches the end of the list and
    // fails there.
    if (position >= end) {
      ++it;
      continue;
    }
    const size_t piece =
        static_cast<size_t>(std::min<int64_t>(end - position, static_cast<int64_t>(pSize - done)));
    // For an extent at cluster 16 of the stream, 8 long and at volume cluster 1,000, offset 70,000
    // with clusters of 4,096 bytes lies 4,464 bytes in, so the read starts at volume byte
    // 4,100,464.
    if (it->IsSparse()) {
      std::memset(pBuffer + done, 0, piece);
    } else if (const uint32_t code =
                   fRead(it->Lcn * cluster + (position - start), pBuffer + done, piece);
               code != ERROR_SUCCESS) {
      // The end of the volume inside a mapped extent means a bad run list; passed on as it is, it
      // would look like the end of the stream.
      return code == ERROR_HANDLE_EOF ? ERROR_FILE_CORRUPT : code;
    }
    done += piece;
    ++it;
  }
  return ERROR_SUCCESS;
}

namespace {

/// How NTFS stores one compression unit.
enum class TUnitKind : uint8_t {
  ukZeros,  ///< no clusters at all: a hole
  ukStored, ///< no hole: the clusters hold the bytes as they are
  ukPacked, ///< clusters followed by a hole: LZNT1 data in the clusters
};

} // namespace

// Serves the request unit by unit, judging each unit's storage afresh. With units of 65,536 bytes,
// offset 70,000 is in unit 1 at 4,464, and at most 61,072 bytes come from that unit.
uint32_t TNtfsStreamReader::ReadCompressed(int64_t pOffset, uint8_t* pBuffer, size_t pSize) {
  const int64_t unitClusters = fLayout.CompressionUnitClusters;
  const int64_t unitBytes = unitClusters * fLayout.ClusterSize;
  const std::vector<TNtfsExtent>& extents = fLayout.Extents;
  size_t done = 0;
  while (done < pSize) {
    const int64_t position = pOffset + static_cast<int64_t>(done);
    const int64_t unit = position / unitBytes;
    const int64_t within = position % unitBytes;
    const size_t piece = static_cast<size_t>(
        std::min<int64_t>(unitBytes - within, static_cast<int64_t>(pSize - done)));
    // The unit's clusters that the run list maps, and the real ones among
    // them: a hole in a unit marks it as compressed.
    const int64_t first = unit * unitClusters;
    const int64_t last = first + unitClusters;
    int64_t real = 0;
    int64_t mapped = 0;
    auto it = std::upper_bound(extents.begin(), extents.end(), first,
                               [](int64_t pVcn, const TNtfsExtent& e) { return pVcn < e.Vcn; });
    if (it != extents.begin())
      --it;
    // An extent may reach over several units, so each is cut to this one. The extent stepped back
    // to may end before the unit starts, which leaves an empty range to skip.
    for (; it != extents.end() && it->Vcn < last; ++it) {
      const int64_t from = std::max(first, it->Vcn);
      const int64_t to = std::min(last, it->Vcn + it->Length);
      if (from >= to)
        continue;
      mapped += to - from;
      if (!it->IsSparse())
        real += to - from;
    }
    if (mapped == 0)
      return ERROR_FILE_CORRUPT;
    // Real clusters are compared with the mapped ones, not with the unit's full length: a last
    // unit with 3 clusters mapped, all real, is stored. Five real clusters and a hole of 11 make a
    // packed one.
    const TUnitKind kind = real == 0        ? TUnitKind::ukZeros
                           : real == mapped ? TUnitKind::ukStored
                                            : TUnitKind::ukPacked;
    switch (kind) {
    case TUnitKind::ukZeros:
      std::memset(pBuffer + done, 0, piece);
      break;
    case TUnitKind::ukStored:
      if (const uint32_t code = ReadMapped(position, pBuffer + done, piece); code != ERROR_SUCCESS)
        return code;
      break;
    case TUnitKind::ukPacked:
      if (const uint32_t code = LoadUnit(unit); code != ERROR_SUCCESS)
        return code;
      std::memcpy(pBuffer + done, fUnit.data() + within, piece);
      break;
    }
    done += piece;
  }
  return ERROR_SUCCESS;
}

// Leaves the whole expanded unit in fUnit and keeps it, so successive small reads within one unit
// expand it once. The buffers and the index belong to the reader, so calls on one reader must not
// overlap in time.
uint32_t TNtfsStreamReader::LoadUnit(int64_t pUnit) {
  if (pUnit == fUnitIndex)
    return ERROR_SUCCESS;
  // Forgets the old unit before the buffers change. A failure below then leaves no index that
  // claims their contents.
  fUnitIndex = -1;
  const int64_t cluster = fLayout.ClusterSize;
  const int64_t unitClusters = fLayout.CompressionUnitClusters;
  const int64_t first = pUnit * unitClusters;
  const int64_t last = first + unitClusters;
  // The unit's real clusters in file order are its compressed bytes.
  fPacked.clear();
  const std::vector<TNtfsExtent>& extents = fLayout.Extents;
  auto it = std::upper_bound(extents.begin(), extents.end(), first,
                             [](int64_t pVcn, const TNtfsExtent& e) { return pVcn < e.Vcn; });
  if (it != extents.begin())
    --it;
  for (; it != extents.end() && it->Vcn < last; ++it) {
    const int64_t from = std::max(first, it->Vcn);
    const int64_t to = std::min(last, it->Vcn + it->Length);
    if (from >= to || it->IsSparse())
      continue;
    const size_t at = fPacked.size();
    fPacked.resize(at + static_cast<size_t>((to - from) * cluster));
    // The extent may begin before the unit: one from cluster 0, 40 long and at volume cluster 500,
    // gives unit 2 of 16 clusters its 8 clusters from 532 on.
    if (const uint32_t code =
            fRead((it->Lcn + (from - it->Vcn)) * cluster, fPacked.data() + at, fPacked.size() - at);
        code != ERROR_SUCCESS)
      return code == ERROR_HANDLE_EOF ? ERROR_FILE_CORRUPT : code;
  }
  fUnit.resize(static_cast<size_t>(unitClusters * cluster));
  size_t written = 0;
  if (DecompressNtfsLznt1(fPacked, fUnit, written) != TNtfsLznt1Status::Ok)
    return ERROR_FILE_CORRUPT;
  fUnitIndex = pUnit;
  return ERROR_SUCCESS;
}

} // namespace norvane::detail
