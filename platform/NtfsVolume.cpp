// Raw NTFS volume queries and overlapped reads (io_uring and pread threads).
#include "platform/NtfsVolume.h"

#include "platform/DiskImage.h"

#include "platform/Diagnostics.h"
#include "platform/FileSystem.h"
#include "platform/Threads.h"

#include <fmt/format.h>
#include <liburing.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace norvane {

// ---------------------------------------------------------------------------
// The structure of the $MFT

struct TNtfsVolume::TStructure {
  // Read before the rest of the structure, because each conversion between clusters, records and
  // bytes below uses this geometry.
  TNtfsBootSector Boot;
  /// The $MFT's unnamed $DATA, contiguous from VCN 0, no holes.
  std::vector<TNtfsExtent> MftExtents;
  // The three sizes come from the $DATA piece that starts at VCN 0. ReadStructure accepts them
  // only when one record <= MftValidDataLength <= MftDataSize <= MftAllocatedSize <= the bytes the
  // extents map.
  int64_t MftAllocatedSize = 0;
  int64_t MftDataSize = 0;
  int64_t MftValidDataLength = 0;
  /// The $MFT's $BITMAP: resident bytes or extents on the volume.
  bool BitmapResident = false;
  // Filled when BitmapResident is true; otherwise BitmapExtents says where the bits lie.
  // ReadBitmapBytes hides the difference from its callers.
  std::vector<uint8_t> BitmapValue;
  std::vector<TNtfsExtent> BitmapExtents;
  // In bytes, for both forms of the bitmap; times 8 it bounds the record numbers that FindInBitmap
  // and CountRecordsInUse look up.
  int64_t BitmapDataSize = 0;

  // Whole record slots below the valid data length, not the allocated size, since slots beyond it
  // were not yet initialized. With 262144 valid bytes and 1024-byte records there are 256 slots,
  // numbered 0 to 255.
  int64_t RecordSlots() const noexcept { return MftValidDataLength / Boot.BytesPerFileRecordSegment; }
};

namespace {

// An upper bound, not a requirement: ReadStructure goes on with whatever arrived as long as it is
// at least 512 bytes.
constexpr size_t kBootReadSize = 4096;
// An attribute list longer than this is not one NTFS writes (its limit is
// 256 KiB); a longer one is read as corrupt rather than allocated.
constexpr int64_t kMaxAttributeListSize = 256 * 1024;

// Maps a byte range of a non-resident stream to the volume through its
// extents; calls pRead(volumeOffset, bufferOffset, size) per piece. False
// when part of the range is not covered or lies in a hole.
template <typename TRead>
uint32_t MapRange(const std::vector<TNtfsExtent>& pExtents, int64_t pClusterSize, int64_t pOffset,
                  size_t pSize, TRead&& pRead) {
  // An empty extent list or a first extent above the wanted VCN gives ERROR_FILE_CORRUPT, even for
  // a range of zero bytes.
  if (pOffset < 0)
    return ERROR_INVALID_PARAMETER;
  size_t done = 0;
  // Extents are sorted by Vcn and contiguous: find the first one by binary search.
  int64_t vcn = pOffset / pClusterSize;
  // upper_bound gives the first extent that starts after vcn, so the one before it is the
  // candidate. With extents at VCN 0 and 10, VCN 12 yields the end, and stepping back gives the
  // extent at 10.
  auto it = std::upper_bound(pExtents.begin(), pExtents.end(), vcn,
                             [](int64_t v, const TNtfsExtent& e) { return v < e.Vcn; });
  if (it == pExtents.begin())
    return ERROR_FILE_CORRUPT;
  --it;
  // Each round hands over the part of the range inside one extent. With 4096-byte clusters, VCN
  // 0-1 at LCN 100 and VCN 2-5 at LCN 50, a read of 4096 bytes at 6144 becomes 2048 bytes at
  // volume offset 415744 and 2048 bytes at 204800.
  while (done < pSize) {
    if (it == pExtents.end())
      return ERROR_FILE_CORRUPT;
    const int64_t position = pOffset + static_cast<int64_t>(done);
    const int64_t extentStart = it->Vcn * pClusterSize;
    const int64_t extentEnd = (it->Vcn + it->Length) * pClusterSize;
    // The candidate may end before the wanted position. The loop then walks on through the later
    // extents and, if none covers it, reaches the end and reports corruption.
    if (position < extentStart || position >= extentEnd) {
      ++it;
      continue;
    }
    // A hole has no clusters to read, and the structures read through here are not expected to
    // have any, so it is an error and not a run of zeros.
    if (it->IsSparse())
      return ERROR_FILE_CORRUPT;
    const size_t piece =
        static_cast<size_t>(std::min<int64_t>(extentEnd - position, static_cast<int64_t>(pSize - done)));
    // The callback's first error ends the walk; pieces already read stay in the caller's buffer,
    // so its content counts only on ERROR_SUCCESS.
    const uint32_t code = pRead(it->Lcn * pClusterSize + (position - extentStart), done, piece);
    if (code != ERROR_SUCCESS)
      return code;
    done += piece;
    ++it;
  }
  return ERROR_SUCCESS;
}

// One non-resident piece of an attribute, as found in some record.
struct TPiece {
  // Both bounds are inclusive: a piece of 100 clusters from VCN 0 has HighestVcn 99, and one
  // without clusters has HighestVcn one below LowestVcn.
  int64_t LowestVcn = 0;
  int64_t HighestVcn = 0;
  // A copy of the encoded runs, because the record buffer they come from is overwritten when
  // ReadStructure loads the next extension record.
  std::vector<uint8_t> Pairs;
  // True just for a piece that starts at VCN 0, where NTFS keeps the sizes of the whole attribute.
  // Callers check it on the first piece after AssemblePieces has sorted them.
  bool HasSizes = false;
  int64_t AllocatedSize = 0;
  int64_t DataSize = 0;
  int64_t InitializedSize = 0;
};

// Decodes pieces (sorted by LowestVcn) into one contiguous extent list.
uint32_t AssemblePieces(std::vector<TPiece>& pPieces, int64_t pTotalClusters,
                        std::vector<TNtfsExtent>& pExtents) {
  // Sorts the caller's vector in place, which is why callers can take front() as the VCN 0 piece
  // afterwards. Extents are appended to pExtents, so it must come in empty.
  std::sort(pPieces.begin(), pPieces.end(),
            [](const TPiece& a, const TPiece& b) { return a.LowestVcn < b.LowestVcn; });
  // The VCN the next piece has to start at; starting from 0 means a list whose first piece is
  // missing is refused too.
  int64_t nextVcn = 0;
  for (const TPiece& piece : pPieces) {
    if (piece.LowestVcn != nextVcn)
      return ERROR_FILE_CORRUPT; // a gap or an overlap between pieces
    const size_t before = pExtents.size();
    // The piece's own LowestVcn is passed as the starting VCN, since the runs of a continuation
    // piece are encoded without it.
    if (DecodeNtfsRunList(piece.Pairs, piece.LowestVcn, pTotalClusters, pExtents) !=
        TNtfsRunListStatus::Ok)
      return ERROR_FILE_CORRUPT;
    for (size_t i = before; i < pExtents.size(); ++i)
      nextVcn = pExtents[i].Vcn + pExtents[i].Length;
    // The decoded runs must end exactly where the piece says it does. A piece declaring VCN 0 to
    // 99 has to leave nextVcn at 100; the second test lets an attribute without clusters through,
    // with HighestVcn -1 and no runs.
    if (nextVcn != piece.HighestVcn + 1 && !(pExtents.size() == before && piece.HighestVcn == -1))
      return ERROR_FILE_CORRUPT;
  }
  return ERROR_SUCCESS;
}

// Copies what AssemblePieces needs out of a non-resident attribute. False means a field could not
// be read or the bounds make no sense, which the callers report as ERROR_FILE_CORRUPT.
bool CollectPiece(const TNtfsAttribute& pAttribute, TPiece& pPiece) {
  std::span<const uint8_t> pairs;
  if (!pAttribute.LowestVcn(pPiece.LowestVcn) || !pAttribute.HighestVcn(pPiece.HighestVcn) ||
      !pAttribute.MappingPairs(pairs))
    return false;
  pPiece.Pairs.assign(pairs.begin(), pairs.end());
  // Continuation pieces carry no sizes, so they are demanded of the first piece alone; one without
  // them could not be checked against its extents.
  if (pPiece.LowestVcn == 0) {
    pPiece.HasSizes = pAttribute.AllocatedSize(pPiece.AllocatedSize) &&
                      pAttribute.DataSize(pPiece.DataSize) &&
                      pAttribute.InitializedSize(pPiece.InitializedSize);
    if (!pPiece.HasSizes)
      return false;
  }
  // HighestVcn may be one below LowestVcn, which is how an empty piece is written; anything lower
  // is damage.
  return pPiece.LowestVcn >= 0 && pPiece.HighestVcn >= pPiece.LowestVcn - 1;
}

// memcpy because p points into a caller's byte buffer, which need not be aligned for the integer.
void WriteLE32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// How much of a read of pSize bytes at pOffset (from the window's start)
// lies inside pWindow; a volume in a partition never reads its neighbour.
size_t WindowedSize(const TVolumeWindow& pWindow, int64_t pOffset, size_t pSize) noexcept {
  // A negative Length means the window has no end of its own. Otherwise the size is cut: a window
  // of 1000 bytes leaves 100 of a 200-byte read at offset 900, and nothing at offset 1000.
  if (pWindow.Length < 0)
    return pSize;
  if (pOffset >= pWindow.Length)
    return 0;
  return static_cast<size_t>(std::min<uint64_t>(pSize, static_cast<uint64_t>(pWindow.Length - pOffset)));
}
void WriteLE64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

} // namespace

// ---------------------------------------------------------------------------
// TNtfsVolume

std::unique_ptr<TNtfsVolume> TNtfsVolume::Open(std::string_view pPath, TLastError& pError) {
  // open needs a terminated string, which a string_view does not promise. The copy is then also
  // kept as the name in log messages.
  const std::string path(pPath);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is taken at once, before any other call can change it.
    pError = TLastError::FromErrno(errno);
    return nullptr;
  }
  // Success clears pError, so a caller that reuses the object does not see an older failure. The
  // volume's content is not looked at here; a path that is no NTFS volume shows up at the first
  // query, through LoadStructure.
  pError = {};
  return std::make_unique<TNtfsVolume>(fd, path, true);
}

std::unique_ptr<TNtfsVolume> TNtfsVolume::Open(std::string_view pPath, const TVolumeWindow& pWindow,
                                               TLastError& pError) {
  // Length -1 stands for a window that runs to the end of the device, so it is the one negative
  // value let through.
  if (pWindow.Offset < 0 || pWindow.Length < -1) {
    pError = TLastError::FromCode(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path(pPath);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    pError = TLastError::FromErrno(errno);
    return nullptr;
  }
  pError = {};
  return std::make_unique<TNtfsVolume>(fd, path, true, pWindow);
}

std::unique_ptr<TNtfsVolume> TNtfsVolume::Open(std::shared_ptr<const TDiskImage> pDisk,
                                               std::string pPath, const TVolumeWindow& pWindow,
                                               TLastError& pError) {
  // The volume shares ownership of the image, so the caller may drop its own pointer after this
  // call. A null image is refused here because ReadAt would otherwise fall back to a descriptor of
  // -1.
  if (!pDisk || pWindow.Offset < 0 || pWindow.Length < -1) {
    pError = TLastError::FromCode(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  pError = {};
  return std::make_unique<TNtfsVolume>(std::move(pDisk), std::move(pPath), pWindow);
}

// With pOwnsDescriptor false the caller keeps the descriptor and has to leave it open for as long
// as the volume, and any reader made from it, is used.
TNtfsVolume::TNtfsVolume(int pDescriptor, std::string pPath, bool pOwnsDescriptor,
                         TVolumeWindow pWindow) noexcept
    : fDescriptor(pDescriptor), fPath(std::move(pPath)), fOwnsDescriptor(pOwnsDescriptor),
      fWindow(pWindow) {}

// The descriptor stays -1 for an image, so code that reads must test fDisk before it touches
// fDescriptor, as ReadAt, ReadStructure and VolumeLength do.
TNtfsVolume::TNtfsVolume(std::shared_ptr<const TDiskImage> pDisk, std::string pPath,
                         TVolumeWindow pWindow) noexcept
    : fDescriptor(-1), fDisk(std::move(pDisk)), fPath(std::move(pPath)), fOwnsDescriptor(false),
      fWindow(pWindow) {}

TNtfsVolume::~TNtfsVolume() {
  if (fOwnsDescriptor && fDescriptor >= 0)
    ::close(fDescriptor);
}

// All or nothing: a read that would cross the end of the window or of the file gives
// ERROR_HANDLE_EOF, not a short count. pOffset counts from the window's start.
uint32_t TNtfsVolume::ReadAt(int64_t pOffset, void* pBuffer, size_t pSize) const noexcept {
  if (pOffset < 0)
    return ERROR_INVALID_PARAMETER;
  // Tested before any I/O, so a read that is partly outside the window transfers nothing.
  if (WindowedSize(fWindow, pOffset, pSize) < pSize)
    return ERROR_HANDLE_EOF;
  if (fDisk)
    return fDisk->ReadAt(fWindow.Offset + pOffset, pBuffer, pSize);
  size_t done = 0;
  if (const TLastError error = norvane::ReadAt(
          fDescriptor, static_cast<uint64_t>(fWindow.Offset + pOffset), pBuffer, pSize, done);
      error.Failed())
    return error.Code;
  return done < pSize ? ERROR_HANDLE_EOF : ERROR_SUCCESS;
}

// pOffset is a byte position in the $MFT, so record n lies at n times the record size. Of
// pStructure just Boot and MftExtents are used, which lets ReadStructure call this with a
// half-built structure.
uint32_t TNtfsVolume::ReadMftBytes(const TStructure& pStructure, int64_t pOffset, uint8_t* pBuffer,
                                   size_t pSize) const {
  return MapRange(pStructure.MftExtents, pStructure.Boot.BytesPerCluster, pOffset, pSize,
                  [&](int64_t pVolumeOffset, size_t pAt, size_t pCount) {
                    return ReadAt(pVolumeOffset, pBuffer + pAt, pCount);
                  });
}

uint32_t TNtfsVolume::ReadBitmapBytes(const TStructure& pStructure, int64_t pOffset, uint8_t* pBuffer,
                                      size_t pSize) const {
  if (pStructure.BitmapResident) {
    // pOffset is tested for a negative value first, as the cast to unsigned would turn it into a
    // huge number.
    if (pOffset < 0 || static_cast<uint64_t>(pOffset) + pSize > pStructure.BitmapValue.size())
      return ERROR_INVALID_PARAMETER;
    std::memcpy(pBuffer, pStructure.BitmapValue.data() + pOffset, pSize);
    return ERROR_SUCCESS;
  }
  return MapRange(pStructure.BitmapExtents, pStructure.Boot.BytesPerCluster, pOffset, pSize,
                  [&](int64_t pVolumeOffset, size_t pAt, size_t pCount) {
                    return ReadAt(pVolumeOffset, pBuffer + pAt, pCount);
                  });
}

// Hands out the cached structure, reading it on the first call or when pReload asks for it. The
// caller's shared_ptr keeps its snapshot alive and unchanged even if another thread replaces
// fStructure meanwhile.
uint32_t TNtfsVolume::LoadStructure(std::shared_ptr<const TStructure>& pStructure, bool pReload) {
  {
    std::lock_guard lock(fLoadLock);
    // The result of the first load is kept, failure included. pReload has an effect only after a
    // successful load; a volume that failed once returns the same error without being read again.
    if (fLoaded && !(pReload && fLoadError == ERROR_SUCCESS)) {
      pStructure = fStructure;
      return fLoadError;
    }
  }
  // Read outside the lock: other queries go on with the structure they have.
  auto structure = std::make_shared<TStructure>();
  std::string fault;
  // Two threads may get here together and both read the volume. That costs time but does no harm,
  // since each fills its own structure and stores it under the lock.
  const uint32_t code = ReadStructure(*structure, fault);
  if (fault.empty() && code == ERROR_FILE_CORRUPT)
    fault = "its $MFT's own record does not hold together";
  std::lock_guard lock(fLoadLock);
  if (code == ERROR_SUCCESS) {
    fStructure = std::move(structure);
    fLoadError = ERROR_SUCCESS;
    fLoadFault.clear();
  } else if (!fLoaded || !fStructure) {
    fLoadError = code;
    fLoadFault = std::move(fault);
    DebugLog(fmt::format("TNtfsVolume({}): the volume's structure cannot be read: {}{}{}", fPath,
                         GetSystemErrorMessage(code), fLoadFault.empty() ? "" : ": ", fLoadFault));
  } else {
    DebugLog(fmt::format("TNtfsVolume({}): the volume's structure cannot be read again ({}); the one read "
                         "before stays",
                         fPath, GetSystemErrorMessage(code)));
  }
  fLoaded = true;
  // Taken from the member and not from the local structure, so that after a failed reload the
  // caller still gets the earlier one. It is null when the first load failed.
  pStructure = fStructure;
  return fLoadError;
}

// Reads in a fixed order: boot sector, record 0 of the $MFT, then the extension records its
// attribute list names. Each step needs the geometry or extents found by the one before. Where
// pFault stays empty on ERROR_FILE_CORRUPT, LoadStructure supplies a general text.
uint32_t TNtfsVolume::ReadStructure(TStructure& pStructure, std::string& pFault) const {
  TStructure* structure = &pStructure;
    std::vector<uint8_t> boot(kBootReadSize);
    // A volume smaller than the read still has its 512-byte boot sector.
    ssize_t n;
    // Not done through ReadAt, which refuses a short read; here a short result is fine as long as
    // it holds a boot sector.
    if (fDisk) {
      size_t done = 0;
      if (const uint32_t code =
              fDisk->Read(fWindow.Offset, boot.data(), WindowedSize(fWindow, 0, boot.size()), done);
          code != ERROR_SUCCESS)
        return code;
      n = static_cast<ssize_t>(done);
    } else {
      do
        n = ::pread(fDescriptor, boot.data(), WindowedSize(fWindow, 0, boot.size()), fWindow.Offset);
      while (n < 0 && errno == EINTR);
      if (n < 0)
        return ErrorFromErrno(errno);
    }
    // ERROR_INVALID_FUNCTION marks something that is not an NTFS volume, as opposed to
    // ERROR_FILE_CORRUPT for one that is but is damaged.
    if (n < 512) {
      pFault = fmt::format("it holds only {} bytes, too few for a boot sector", n);
      return ERROR_INVALID_FUNCTION;
    }
    auto parsed = ParseNtfsBootSector(std::span<const uint8_t>(boot.data(), static_cast<size_t>(n)));
    if (!parsed) {
      // The eight bytes at offset 3 are the boot sector's OEM name. They are looked at just to
      // choose the message: a matching name with a failed parse means the geometry is wrong.
      pFault = std::memcmp(boot.data() + 3, "NTFS    ", 8) == 0
                   ? "its boot sector says NTFS but declares a geometry no NTFS volume has"
                   : "there is no NTFS boot sector at its start";
      return ERROR_INVALID_FUNCTION;
    }
    TStructure& s = *structure;
    s.Boot = *parsed;
    const uint32_t recordSize = s.Boot.BytesPerFileRecordSegment;
    const int64_t cluster = s.Boot.BytesPerCluster;
    // The fixups restore the last two bytes of each stride, so a record has to be a whole number
    // of strides before ApplyNtfsFixup can work on it.
    if (recordSize % NTFS_FIXUP_STRIDE != 0)
      return ERROR_FILE_CORRUPT;

    // Record 0 lies at the $MFT's first cluster (and the clusters after it).
    std::vector<uint8_t> record0(recordSize);
    // MftStartLcn is the one place where the $MFT can be found without its own extents, which are
    // stored in the record read here.
    const int64_t mftStart = s.Boot.MftStartLcn * cluster;
    if (uint32_t c = ReadAt(mftStart, record0.data(), recordSize); c != ERROR_SUCCESS) {
      // A real I/O error is passed on as it is. Running past the end instead means the boot sector
      // and the volume's length disagree, so it becomes corruption with a text giving both
      // numbers.
      if (c != ERROR_HANDLE_EOF)
        return c;
      const int64_t length = VolumeLength();
      pFault = fmt::format("its $MFT starts at byte {}, past the end of the volume{}", mftStart,
                           length >= 0 ? fmt::format(" ({} bytes)", length) : std::string());
      return ERROR_FILE_CORRUPT;
    }
    // The fixups must be undone before any field is parsed, because on disk the last two bytes of
    // each stride hold the update sequence number in place of the data.
    if (ApplyNtfsFixup(record0) != TNtfsRecordStatus::Valid) {
      pFault = "the first record of its $MFT is damaged";
      return ERROR_FILE_CORRUPT;
    }
    TNtfsRecordHeader header0;
    ReadNtfsRecordHeader(record0, header0);
    // Record 0 must be a base record. A non-zero BaseFileRecord would make it an extension of some
    // other file.
    if (!header0.IsInUse() || header0.BaseFileRecord != 0) {
      pFault = "the first record of its $MFT is damaged";
      return ERROR_FILE_CORRUPT;
    }

    std::vector<TPiece> dataPieces;
    std::vector<TPiece> bitmapPieces;
    bool bitmapFound = false;
    std::vector<uint8_t> attributeList;
    bool hasAttributeList = false;
    TNtfsAttribute attribute;
    TNtfsAttributeListEntry none;

    // Takes one attribute into dataPieces, bitmapPieces or the resident bitmap and ignores the
    // rest. It serves both record 0 and the extension records, so pieces can arrive in any order
    // and are sorted later by AssemblePieces.
    auto collect = [&](const TNtfsAttribute& a) -> uint32_t {
      // Only the unnamed streams describe the $MFT itself; a named $DATA must not be mixed into
      // its extents.
      if (a.NameLength != 0)
        return ERROR_SUCCESS;
      if (a.Type == NTFS_ATTR_DATA) {
        if (!a.NonResident)
          return ERROR_FILE_CORRUPT; // the $MFT is never resident
        TPiece piece;
        if (!CollectPiece(a, piece))
          return ERROR_FILE_CORRUPT;
        dataPieces.push_back(std::move(piece));
      } else if (a.Type == NTFS_ATTR_BITMAP) {
        bitmapFound = true;
        if (!a.NonResident) {
          std::span<const uint8_t> value;
          if (!a.ResidentValue(value))
            return ERROR_FILE_CORRUPT;
          s.BitmapResident = true;
          s.BitmapValue.assign(value.begin(), value.end());
          s.BitmapDataSize = static_cast<int64_t>(value.size());
        } else {
          TPiece piece;
          if (!CollectPiece(a, piece))
            return ERROR_FILE_CORRUPT;
          bitmapPieces.push_back(std::move(piece));
        }
      }
      return ERROR_SUCCESS;
    };

    {
      TNtfsAttributeWalk walk(record0);
      while (walk.Next(attribute)) {
        // The list is set aside, not followed at once: the extension records it names can be
        // located only after the $DATA piece in this same record has been collected.
        if (attribute.Type == NTFS_ATTR_ATTRIBUTE_LIST && attribute.NameLength == 0) {
          hasAttributeList = true;
          if (!attribute.NonResident) {
            std::span<const uint8_t> value;
            if (!attribute.ResidentValue(value))
              return ERROR_FILE_CORRUPT;
            attributeList.assign(value.begin(), value.end());
          } else {
            TPiece piece;
            // The list has to fit in one piece starting at VCN 0, because there is no further list
            // that could name a continuation. The size is checked before it is used to allocate.
            if (!CollectPiece(attribute, piece) || piece.LowestVcn != 0 || piece.DataSize < 0 ||
                piece.DataSize > kMaxAttributeListSize)
              return ERROR_FILE_CORRUPT;
            std::vector<TPiece> pieces{piece};
            std::vector<TNtfsExtent> extents;
            if (AssemblePieces(pieces, s.Boot.TotalClusters, extents) != ERROR_SUCCESS)
              return ERROR_FILE_CORRUPT;
            attributeList.resize(static_cast<size_t>(piece.DataSize));
            if (uint32_t c = MapRange(extents, cluster, 0, attributeList.size(),
                                      [&](int64_t pAt, size_t pTo, size_t pCount) {
                                        return ReadAt(pAt, attributeList.data() + pTo, pCount);
                                      });
                c != ERROR_SUCCESS)
              return c == ERROR_HANDLE_EOF ? ERROR_FILE_CORRUPT : c;
          }
          continue;
        }
        if (uint32_t c = collect(attribute); c != ERROR_SUCCESS)
          return c;
      }
      if (walk.Malformed())
        return ERROR_FILE_CORRUPT;
    }
    (void)none;

    // The pieces in extension records: their records are found through the
    // extents known so far (NTFS keeps them in the first extent).
    if (hasAttributeList) {
      std::vector<TNtfsAttributeListEntry> entries;
      if (!DecodeNtfsAttributeList(attributeList, entries))
        return ERROR_FILE_CORRUPT;
      // Lower VCNs first, so that each $DATA piece extends the known extents before a later entry
      // needs them to find its record.
      std::sort(entries.begin(), entries.end(),
                [](const TNtfsAttributeListEntry& a, const TNtfsAttributeListEntry& b) {
                  return a.LowestVcn < b.LowestVcn;
                });
      std::vector<uint8_t> record(recordSize);
      for (const TNtfsAttributeListEntry& entry : entries) {
        const int64_t number = NtfsRecordNumberOf(entry.FileReference);
        // Attributes in record 0 were collected by the walk above; taking them again would make
        // AssemblePieces report an overlap.
        if (number == 0 || entry.NameLength != 0 ||
            (entry.Type != NTFS_ATTR_DATA && entry.Type != NTFS_ATTR_BITMAP))
          continue;
        // Rebuilt for each entry because the previous one may have added a $DATA piece. Record 40
        // of 1024 bytes starts at byte 40960, VCN 10 with 4096-byte clusters, and can be read only
        // once the pieces found so far cover that VCN.
        std::vector<TNtfsExtent> known;
        std::vector<TPiece> copy = dataPieces;
        if (AssemblePieces(copy, s.Boot.TotalClusters, known) != ERROR_SUCCESS)
          return ERROR_FILE_CORRUPT;
        TStructure partial;
        partial.Boot = s.Boot;
        partial.MftExtents = std::move(known);
        if (ReadMftBytes(partial, number * recordSize, record.data(), recordSize) != ERROR_SUCCESS)
          return ERROR_FILE_CORRUPT;
        if (ApplyNtfsFixup(record) != TNtfsRecordStatus::Valid)
          return ERROR_FILE_CORRUPT;
        TNtfsRecordHeader header;
        ReadNtfsRecordHeader(record, header);
        // The extension record must be in use and name record 0 as its base; otherwise the
        // attribute list points at a record that belongs to another file.
        if (!header.IsInUse() || header.BaseRecordNumber() != 0)
          return ERROR_FILE_CORRUPT;
        bool found = false;
        TNtfsAttributeWalk walk(record);
        while (walk.Next(attribute)) {
          // Matched by AttributeId as well as type, since one extension record can hold several
          // pieces of the same type and each has its own list entry.
          if (attribute.Type != entry.Type || attribute.NameLength != 0 ||
              attribute.AttributeId != entry.AttributeId)
            continue;
          int64_t lowest = 0;
          // The list and the record both state where the piece starts. If they differ, one of them
          // is stale and the extents built from it could not be relied on.
          if (attribute.NonResident && (!attribute.LowestVcn(lowest) || lowest != entry.LowestVcn))
            return ERROR_FILE_CORRUPT;
          if (uint32_t c = collect(attribute); c != ERROR_SUCCESS)
            return c;
          found = true;
          break;
        }
        // A list entry without its attribute means missing extents, so the load fails here and
        // does not go on with a shorter $MFT.
        if (!found || walk.Malformed())
          return ERROR_FILE_CORRUPT;
      }
    }

    if (dataPieces.empty() || !bitmapFound)
      return ERROR_FILE_CORRUPT;
    if (AssemblePieces(dataPieces, s.Boot.TotalClusters, s.MftExtents) != ERROR_SUCCESS)
      return ERROR_FILE_CORRUPT;
    // AssemblePieces has sorted dataPieces and required the first to start at VCN 0, so front() is
    // the piece that carries the sizes.
    const TPiece& first = dataPieces.front();
    if (!first.HasSizes)
      return ERROR_FILE_CORRUPT;
    s.MftAllocatedSize = first.AllocatedSize;
    s.MftDataSize = first.DataSize;
    s.MftValidDataLength = first.InitializedSize;
    // The bytes covered by the extents: where the last one ends, as they are contiguous from VCN
    // 0. An extent at VCN 96 with 32 clusters of 4096 bytes gives 524288.
    const int64_t mapped = s.MftExtents.empty()
                               ? 0
                               : (s.MftExtents.back().Vcn + s.MftExtents.back().Length) * cluster;
    // This chain is what lets RecordSlots bound a record number and ReadMftBytes then find each
    // slot below it inside the extents.
    if (s.MftValidDataLength < recordSize || s.MftValidDataLength > s.MftDataSize ||
        s.MftDataSize > s.MftAllocatedSize || s.MftAllocatedSize > mapped)
      return ERROR_FILE_CORRUPT;
    for (const TNtfsExtent& e : s.MftExtents)
      if (e.IsSparse())
        return ERROR_FILE_CORRUPT;
    // A resident bitmap skips this block; collect has already set its value and size.
    if (!bitmapPieces.empty()) {
      if (AssemblePieces(bitmapPieces, s.Boot.TotalClusters, s.BitmapExtents) != ERROR_SUCCESS ||
          !bitmapPieces.front().HasSizes)
        return ERROR_FILE_CORRUPT;
      s.BitmapDataSize = bitmapPieces.front().DataSize;
      const int64_t bitmapMapped =
          s.BitmapExtents.empty()
              ? 0
              : (s.BitmapExtents.back().Vcn + s.BitmapExtents.back().Length) * cluster;
      // FindInBitmap and CountRecordsInUse trust BitmapDataSize as their limit, so it must not
      // exceed what the extents map.
      if (s.BitmapDataSize < 0 || s.BitmapDataSize > bitmapMapped)
        return ERROR_FILE_CORRUPT;
    }
    return ERROR_SUCCESS;
}

// pData is assigned in one go at the end, so it is left untouched when the structure cannot be
// loaded.
uint32_t TNtfsVolume::GetNtfsVolumeData(TNtfsVolumeData& pData) {
  std::shared_ptr<const TStructure> s;
  if (const uint32_t code = LoadStructure(s); code != ERROR_SUCCESS)
    return code;
  TNtfsVolumeData data;
  data.VolumeSerialNumber = static_cast<int64_t>(s->Boot.VolumeSerialNumber);
  data.NumberSectors = s->Boot.TotalSectors;
  data.TotalClusters = s->Boot.TotalClusters;
  data.BytesPerSector = s->Boot.BytesPerSector;
  data.BytesPerCluster = s->Boot.BytesPerCluster;
  data.BytesPerFileRecordSegment = s->Boot.BytesPerFileRecordSegment;
  // Integer division, so it is 0 whenever a record is smaller than a cluster: 1024 / 4096 gives 0.
  // Code that needs the record's size should take BytesPerFileRecordSegment.
  data.ClustersPerFileRecordSegment = s->Boot.BytesPerFileRecordSegment / s->Boot.BytesPerCluster;
  data.MftValidDataLength = s->MftValidDataLength;
  data.MftStartLcn = s->Boot.MftStartLcn;
  data.Mft2StartLcn = s->Boot.Mft2StartLcn;
  pData = data;
  return ERROR_SUCCESS;
}

// Counts the set bits of $Bitmap, one per cluster in use, and subtracts them from the total. The
// bits are read from the volume on each call, not cached; pFreeClusters stays 0 on failure.
uint32_t TNtfsVolume::GetFreeClusters(int64_t& pFreeClusters) {
  pFreeClusters = 0;
  std::shared_ptr<const TStructure> s;
  if (const uint32_t code = LoadStructure(s); code != ERROR_SUCCESS)
    return code;
  constexpr int64_t kBitmapRecord = 6;
  std::vector<uint8_t> record;
  // Record 6 exists on an intact volume, so being told that its number is out of range or past the
  // end means damage, not a wrong argument by the caller.
  if (uint32_t c = ReadRawFileRecord(kBitmapRecord, record); c != ERROR_SUCCESS)
    return c == ERROR_HANDLE_EOF || c == ERROR_INVALID_PARAMETER ? ERROR_FILE_CORRUPT : c;
  // ReadRawFileRecord returns the bytes as stored, so the fixups are undone here before the walk.
  if (ApplyNtfsFixup(record) != TNtfsRecordStatus::Valid)
    return ERROR_FILE_CORRUPT;
  TNtfsRecordHeader header;
  if (!ReadNtfsRecordHeader(record, header) || !header.IsInUse())
    return ERROR_FILE_CORRUPT;

  // The bitmap's data: resident on a tiny volume, else runs on the volume.
  // NTFS keeps $Bitmap's runs in its own record; a $Bitmap spread over
  // extension records is not read.
  std::vector<uint8_t> resident;
  bool isResident = false;
  std::vector<TPiece> pieces;
  TNtfsAttribute attribute;
  TNtfsAttributeWalk walk(record);
  while (walk.Next(attribute)) {
    if (attribute.Type != NTFS_ATTR_DATA || attribute.NameLength != 0)
      continue;
    if (!attribute.NonResident) {
      std::span<const uint8_t> value;
      if (!attribute.ResidentValue(value))
        return ERROR_FILE_CORRUPT;
      resident.assign(value.begin(), value.end());
      isResident = true;
    } else {
      TPiece piece;
      if (!CollectPiece(attribute, piece))
        return ERROR_FILE_CORRUPT;
      pieces.push_back(std::move(piece));
    }
  }
  if (walk.Malformed() || (!isResident && pieces.empty()))
    return ERROR_FILE_CORRUPT;

  const int64_t clusters = s->Boot.TotalClusters;
  // One bit per cluster, rounded up to whole bytes: 1003 clusters need 126 bytes.
  const int64_t bytesNeeded = (clusters + 7) / 8;
  int64_t used = 0;
  // Counts the set bits of pBytes, which start at bitmap byte pFirstByte.
  const auto count = [&](const uint8_t* pBytes, size_t pSize, int64_t pFirstByte) {
    for (size_t i = 0; i < pSize; ++i) {
      uint8_t bits = pBytes[i];
      const int64_t byte = pFirstByte + static_cast<int64_t>(i);
      // The bits past the last cluster in the final byte stand for no cluster and must not be
      // counted. With 1003 clusters, 1003 % 8 is 3, so the mask 0x07 keeps three bits of byte 125.
      if (byte == bytesNeeded - 1 && clusters % 8 != 0)
        bits &= static_cast<uint8_t>((1u << (clusters % 8)) - 1);
      used += std::popcount(bits);
    }
  };
  if (isResident) {
    // The bitmap may be longer than needed, which is harmless as only bytesNeeded bytes are
    // counted; a shorter one leaves clusters without a bit.
    if (static_cast<int64_t>(resident.size()) < bytesNeeded)
      return ERROR_FILE_CORRUPT;
    count(resident.data(), static_cast<size_t>(bytesNeeded), 0);
  } else {
    std::vector<TNtfsExtent> extents;
    // InitializedSize and not DataSize is compared, because bytes beyond it have no meaning on
    // disk and would be counted as if they had.
    if (AssemblePieces(pieces, clusters, extents) != ERROR_SUCCESS || !pieces.front().HasSizes ||
        pieces.front().InitializedSize < bytesNeeded)
      return ERROR_FILE_CORRUPT;
    // One mebibyte at a time keeps memory bounded on large volumes; each chunk covers 8388608
    // clusters. The chunk's start is passed to count so that it can recognise the last byte.
    constexpr int64_t kChunk = 1 << 20;
    std::vector<uint8_t> chunk;
    for (int64_t at = 0; at < bytesNeeded; at += kChunk) {
      chunk.resize(static_cast<size_t>(std::min(kChunk, bytesNeeded - at)));
      const uint32_t c = MapRange(extents, s->Boot.BytesPerCluster, at, chunk.size(),
                                  [&](int64_t pAt, size_t pTo, size_t pCount) {
                                    return ReadAt(pAt, chunk.data() + pTo, pCount);
                                  });
      if (c != ERROR_SUCCESS)
        return c == ERROR_HANDLE_EOF ? ERROR_FILE_CORRUPT : c;
      count(chunk.data(), chunk.size(), at);
    }
  }
  pFreeClusters = clusters - used;
  return ERROR_SUCCESS;
}

// Opens the volume for this one query and closes it on return. Both outputs are written together
// at the end, so they are either both set or both 0.
uint32_t GetNtfsVolumeSpace(std::string_view pPath, uint64_t& pTotalBytes, uint64_t& pFreeBytes) {
  pTotalBytes = pFreeBytes = 0;
  TLastError error;
  const std::unique_ptr<TNtfsVolume> volume = TNtfsVolume::Open(pPath, error);
  if (!volume)
    return error.Code;
  TNtfsVolumeData data;
  if (const uint32_t code = volume->GetNtfsVolumeData(data); code != ERROR_SUCCESS)
    return code;
  int64_t free = 0;
  if (const uint32_t code = volume->GetFreeClusters(free); code != ERROR_SUCCESS)
    return code;
  // Widened to 64 bits before the multiplication, as clusters times cluster size exceeds 32 bits
  // on ordinary volumes.
  pTotalBytes = static_cast<uint64_t>(data.TotalClusters) * data.BytesPerCluster;
  pFreeBytes = static_cast<uint64_t>(free) * data.BytesPerCluster;
  return ERROR_SUCCESS;
}

std::string TNtfsVolume::GetStructureFault() {
  std::shared_ptr<const TStructure> s;
  // The result is not needed: the call just makes sure that a load has been tried, so an empty
  // text means that it succeeded or gave no detail.
  LoadStructure(s);
  std::lock_guard lock(fLoadLock);
  return fLoadFault;
}

// Counts from the window's start. -1 means unknown, as for a block device without a window length,
// because st_size is taken for regular files alone.
int64_t TNtfsVolume::VolumeLength() const noexcept {
  struct stat status {};
  int64_t length = -1;
  if (fDisk)
    length = std::max<int64_t>(0, fDisk->Length() - fWindow.Offset);
  else if (::fstat(fDescriptor, &status) == 0 && S_ISREG(status.st_mode))
    length = std::max<int64_t>(0, static_cast<int64_t>(status.st_size) - fWindow.Offset);
  // The shorter of the two wins. A file of 10000 bytes with a window at 4000 leaves 6000; a window
  // length of 5000 cuts that to 5000, while 8000 leaves it at 6000.
  if (fWindow.Length >= 0 && (length < 0 || fWindow.Length < length))
    length = fWindow.Length;
  return length;
}

// Returns a copy, so it stays valid after a reload. An empty list means that the structure could
// not be loaded.
std::vector<TNtfsExtent> TNtfsVolume::GetMftExtents() {
  std::shared_ptr<const TStructure> s;
  if (LoadStructure(s) != ERROR_SUCCESS)
    return {};
  return s->MftExtents;
}

uint32_t TNtfsVolume::GetMftRetrievalPointers(int64_t pStartingVcn, size_t pMaxExtents,
                                              int64_t& pFirstVcn,
                                              std::vector<TRetrievalPointerExtent>& pExtents) {
  pExtents.clear();
  pFirstVcn = 0;
  if (pStartingVcn < 0)
    return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const TStructure> s;
  if (const uint32_t code = LoadStructure(s); code != ERROR_SUCCESS)
    return code;
  // The extent that holds the starting VCN and those after it.
  auto it = std::upper_bound(s->MftExtents.begin(), s->MftExtents.end(), pStartingVcn,
                             [](int64_t v, const TNtfsExtent& e) { return v < e.Vcn; });
  if (it == s->MftExtents.begin())
    return ERROR_HANDLE_EOF;
  --it;
  if (pStartingVcn >= it->Vcn + it->Length)
    return ERROR_HANDLE_EOF;
  // The start of the extent, not the VCN asked for. With extents at VCN 0 (100 clusters) and 100
  // (50 clusters), asking for 120 gives pFirstVcn 100 and one entry with NextVcn 150.
  pFirstVcn = it->Vcn;
  for (; it != s->MftExtents.end(); ++it) {
    // ERROR_MORE_DATA comes with pMaxExtents usable entries. The caller goes on by passing the
    // last NextVcn as the new starting VCN.
    if (pExtents.size() == pMaxExtents)
      return ERROR_MORE_DATA;
    // Each entry holds where its extent ends, not its length; the length follows from the previous
    // entry's NextVcn, or from pFirstVcn for the first.
    pExtents.push_back({it->Vcn + it->Length, it->Lcn});
  }
  return ERROR_SUCCESS;
}

uint32_t TNtfsVolume::GetMftRetrievalPointers(int64_t pStartingVcn, std::span<uint8_t> pOutput,
                                              size_t& pBytesReturned) {
  pBytesReturned = 0;
  // Room for the header and at least one extent is required, so that a caller looping on
  // ERROR_MORE_DATA advances with each call.
  if (pOutput.size() < cRetrievalPointersHeaderSize + cRetrievalPointersExtentSize)
    return ERROR_INSUFFICIENT_BUFFER;
  const size_t capacity = (pOutput.size() - cRetrievalPointersHeaderSize) / cRetrievalPointersExtentSize;
  int64_t firstVcn = 0;
  std::vector<TRetrievalPointerExtent> extents;
  const uint32_t code = GetMftRetrievalPointers(pStartingVcn, capacity, firstVcn, extents);
  // ERROR_MORE_DATA is a partial success here: the extents that fit are written out and the code
  // is returned along with them.
  if (code != ERROR_SUCCESS && code != ERROR_MORE_DATA)
    return code;
  uint8_t* p = pOutput.data();
  // Header layout: extent count in the first four bytes, four bytes of zero padding, then the
  // first VCN at offset 8. The 16-byte entries of NextVcn and Lcn follow.
  WriteLE32(p, static_cast<uint32_t>(extents.size()));
  WriteLE32(p + 4, 0);
  WriteLE64(p + 8, static_cast<uint64_t>(firstVcn));
  for (size_t i = 0; i < extents.size(); ++i) {
    uint8_t* e = p + cRetrievalPointersHeaderSize + i * cRetrievalPointersExtentSize;
    WriteLE64(e, static_cast<uint64_t>(extents[i].NextVcn));
    WriteLE64(e + 8, static_cast<uint64_t>(extents[i].Lcn));
  }
  pBytesReturned = cRetrievalPointersHeaderSize + extents.size() * cRetrievalPointersExtentSize;
  return code;
}

// Gives the record as stored, with the fixups still in place; callers run ApplyNtfsFixup before
// parsing. Unlike GetNtfsFileRecord it takes the exact slot, in use or not, and does not reload
// for a number past the known slots.
uint32_t TNtfsVolume::ReadRawFileRecord(int64_t pRecordNumber, std::vector<uint8_t>& pRecord) {
  std::shared_ptr<const TStructure> s;
  if (const uint32_t code = LoadStructure(s); code != ERROR_SUCCESS)
    return code;
  if (pRecordNumber < 0 || pRecordNumber >= s->RecordSlots())
    return ERROR_INVALID_PARAMETER;
  const uint32_t size = s->Boot.BytesPerFileRecordSegment;
  pRecord.resize(size);
  return ReadMftBytes(*s, pRecordNumber * size, pRecord.data(), size);
}

uint32_t TNtfsVolume::FindInBitmap(const TStructure& pStructure, int64_t pRecordNumber,
                                   int64_t& pFound) const {
  pFound = -1;
  // The highest bit set at or below the slot, read backwards a block at a time.
  int64_t number = std::min(pRecordNumber, pStructure.RecordSlots() - 1);
  number = std::min(number, pStructure.BitmapDataSize * 8 - 1);
  constexpr int64_t kBlock = 4096;
  std::vector<uint8_t> block;
  while (number >= 0) {
    const int64_t byte = number / 8;
    // The block ends at the byte holding the current bit and reaches back up to 4096 bytes, less
    // near the start of the bitmap.
    const int64_t blockStart = std::max<int64_t>(0, byte - kBlock + 1);
    block.resize(static_cast<size_t>(byte - blockStart + 1));
    if (uint32_t c = ReadBitmapBytes(pStructure, blockStart, block.data(), block.size());
        c != ERROR_SUCCESS)
      return c == ERROR_HANDLE_EOF ? ERROR_FILE_CORRUPT : c;
    for (int64_t b = byte; b >= blockStart; --b) {
      uint8_t bits = block[static_cast<size_t>(b - blockStart)];
      // Only in the first byte of a block can there be bits above the wanted number. For number
      // 10, byte 1, the mask 0xFF >> 5 is 0x07 and keeps records 8, 9 and 10.
      if (b == byte)
        bits &= static_cast<uint8_t>(0xFFu >> (7 - number % 8));
      if (bits != 0) {
        // The highest set bit is the nearest record below. Bits 0x05 in byte 1 have five leading
        // zeros, so the result is 8 + 7 - 5 = 10.
        pFound = b * 8 + (7 - std::countl_zero(bits));
        return ERROR_SUCCESS;
      }
    }
    // Moves to the last bit before this block, where the mask above becomes 0xFF; after the block
    // at byte 0 it is -1 and ends the loop.
    number = blockStart * 8 - 1;
  }
  return ERROR_NOT_FOUND;
}

// Finds the nearest record in use at or below pRecordNumber; pFound can thus be smaller than asked
// for and is -1 on failure.
uint32_t TNtfsVolume::FindRecordInUse(int64_t pRecordNumber, int64_t& pFound) {
  pFound = -1;
  if (pRecordNumber < 0)
    return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const TStructure> s;
  if (const uint32_t code = LoadStructure(s); code != ERROR_SUCCESS)
    return code;
  // The $MFT may have grown since it was read. If the reload finds nothing new or fails, the
  // search runs on the structure there is and starts from its last slot.
  if (pRecordNumber >= s->RecordSlots())
    if (const uint32_t code = LoadStructure(s, true); code != ERROR_SUCCESS)
      return code;
  return FindInBitmap(*s, pRecordNumber, pFound);
}

uint32_t TNtfsVolume::CountRecordsInUse(int64_t pFirst, int64_t pCount, int64_t& pInUse) {
  pInUse = 0;
  if (pFirst < 0 || pCount < 0)
    return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const TStructure> s;
  if (const uint32_t code = LoadStructure(s); code != ERROR_SUCCESS)
    return code;
  // Slots past the $MFT's size or its bitmap's bits are not in use.
  const int64_t limit = std::min(s->RecordSlots(), s->BitmapDataSize * 8);
  // Written with limit - pFirst so that a huge pCount cannot overflow the sum. A first number past
  // the limit gives an empty range and a count of 0.
  const int64_t end = pFirst >= limit ? pFirst : pFirst + std::min(pCount, limit - pFirst);
  constexpr int64_t kBlock = 4096;
  std::vector<uint8_t> block;
  int64_t inUse = 0;
  for (int64_t number = pFirst; number < end;) {
    const int64_t byte = number / 8;
    // The block stops at the byte of the last wanted record, or after 4096 bytes if that comes
    // first.
    const int64_t lastByte = std::min((end - 1) / 8, byte + kBlock - 1);
    block.resize(static_cast<size_t>(lastByte - byte + 1));
    if (uint32_t c = ReadBitmapBytes(*s, byte, block.data(), block.size()); c != ERROR_SUCCESS)
      return c == ERROR_HANDLE_EOF ? ERROR_FILE_CORRUPT : c;
    const int64_t stop = std::min(end, (lastByte + 1) * 8);
    // Bit by bit, because the range may start and end within a byte: for numbers 5 to 9, bits 5-7
    // of byte 0 and bits 0-1 of byte 1 are added.
    for (; number < stop; ++number)
      inUse += (block[static_cast<size_t>(number / 8 - byte)] >> (number % 8)) & 1;
  }
  pInUse = inUse;
  return ERROR_SUCCESS;
}

// Returns the record asked for or, if it is free, the nearest one in use below it, with its fixups
// undone. Callers learn which one they got from the reference in the output header.
uint32_t TNtfsVolume::GetNtfsFileRecord(int64_t pRecordNumber, std::span<uint8_t> pOutput,
                                        size_t& pBytesReturned) {
  pBytesReturned = 0;
  if (pRecordNumber < 0)
    return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const TStructure> s;
  if (const uint32_t code = LoadStructure(s); code != ERROR_SUCCESS)
    return code;
  const uint32_t size = s->Boot.BytesPerFileRecordSegment;
  // Checked before anything is read; no partial record is handed out.
  if (pOutput.size() < cFileRecordOutputHeaderSize + size)
    return ERROR_MORE_DATA;

  // A record past the slots known: the $MFT may have grown since.
  if (pRecordNumber >= s->RecordSlots())
    if (const uint32_t code = LoadStructure(s, true); code != ERROR_SUCCESS)
      return code;
  int64_t found = -1;
  if (const uint32_t code = FindInBitmap(*s, pRecordNumber, found); code != ERROR_SUCCESS)
    return code;

  // The record is read straight into the caller's buffer and fixed up in place. After a failure
  // that part of the buffer may hold raw bytes, while pBytesReturned is still 0.
  uint8_t* record = pOutput.data() + cFileRecordOutputHeaderSize;
  if (uint32_t c = ReadMftBytes(*s, found * size, record, size); c != ERROR_SUCCESS)
    return c == ERROR_HANDLE_EOF ? ERROR_FILE_CORRUPT : c;
  const TNtfsRecordStatus status = ApplyNtfsFixup(std::span<uint8_t>(record, size));
  if (status != TNtfsRecordStatus::Valid) {
    DebugLog(fmt::format("TNtfsVolume({}): record {} is {}", fPath, found,
                         status == TNtfsRecordStatus::Torn ? "torn (update sequence mismatch)"
                                                           : "not a valid file record"));
    return ERROR_FILE_CORRUPT;
  }
  TNtfsRecordHeader header;
  ReadNtfsRecordHeader(std::span<const uint8_t>(record, size), header);
  // A file reference: the record number in the low 48 bits, the sequence number in the top 16.
  // Record 35 with sequence number 2 becomes 0x0002000000000023.
  WriteLE64(pOutput.data(), static_cast<uint64_t>(found) | (uint64_t{header.SequenceNumber} << 48));
  WriteLE32(pOutput.data() + 8, size);
  pBytesReturned = cFileRecordOutputHeaderSize + size;
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Overlapped readers

namespace {

// Completes pRead after pDone bytes: success, or the end of the file.
void Complete(TOverlappedRead& pRead, uint32_t pDone, uint32_t pCode, int pErrno) {
  // The plain fields are written before the release store of Status, so a thread that sees the
  // completion through an acquire load also sees them. Nothing may touch pRead after the store, as
  // its owner may reuse it.
  pRead.BytesTransferred = pDone;
  pRead.Errno = pErrno;
  pRead.Status.store(pCode, std::memory_order_release);
}

/// A few threads that pread. Requests are served in order; each thread
/// loops over short reads until the request is whole or the file ends.
class TThreadOverlappedReader final : public IOverlappedReader {
public:
  /// Reads pDescriptor, or pDisk when one is given.
  TThreadOverlappedReader(int pDescriptor, unsigned pThreads, TVolumeWindow pWindow,
                          std::shared_ptr<const TDiskImage> pDisk = nullptr)
      : fDescriptor(pDescriptor), fDisk(std::move(pDisk)), fWindow(pWindow) {
    // The queue depth serves as the thread count, held between 1 and 8. The threads start in the
    // constructor's body, after the members they use have been initialized.
    const unsigned count = std::clamp(pThreads, 1u, 8u);
    for (unsigned i = 0; i < count; ++i)
      fThreads.emplace_back([this] { Run(); });
  }
  ~TThreadOverlappedReader() override {
    {
      std::lock_guard lock(fLock);
      fStop = true; // queued requests are still served before the threads end
    }
    fWake.notify_all();
    // Joined before the members are destroyed, as the threads still use the lock and the queue.
    // Buffers of queued reads must stay alive until then.
    for (std::thread& thread : fThreads)
      thread.join();
  }

  uint32_t Read(TOverlappedRead& pRead) override {
    // A request that is still pending is refused: queueing it twice would let two reads write to
    // the same buffer and status.
    if (pRead.Buffer == nullptr || pRead.Status.load(std::memory_order_acquire) == ERROR_IO_PENDING)
      return ERROR_INVALID_PARAMETER;
    pRead.BytesTransferred = 0;
    pRead.Errno = 0;
    // Set before the request is queued, since a thread may complete it right after the push and a
    // later store would wipe out the result.
    pRead.Status.store(ERROR_IO_PENDING, std::memory_order_release);
    {
      std::lock_guard lock(fLock);
      fQueue.push_back(&pRead);
      ++fInFlight;
    }
    fWake.notify_one();
    return ERROR_IO_PENDING;
  }

  uint32_t Wait(TOverlappedRead& pRead) override {
    // A quick way out without the lock. The test is repeated under the lock below, because the
    // read may complete in between.
    if (pRead.IsCompleted())
      return pRead.Status.load(std::memory_order_acquire);
    std::unique_lock lock(fLock);
    fDone.wait(lock, [&] { return pRead.IsCompleted(); });
    return pRead.Status.load(std::memory_order_acquire);
  }

  void WaitAll() override {
    // fInFlight counts queued reads and those being served, so an empty queue alone would not mean
    // that all are done.
    std::unique_lock lock(fLock);
    fDone.wait(lock, [&] { return fInFlight == 0; });
  }

  std::string_view KindName() const noexcept override { return "pread threads"; }

private:
  void Run() {
    while (true) {
      TOverlappedRead* read = nullptr;
      {
        std::unique_lock lock(fLock);
        fWake.wait(lock, [&] { return fStop || !fQueue.empty(); });
        // The queue is tested before anything else after waking, so fStop takes effect only once
        // it is empty.
        if (fQueue.empty())
          return; // stopping and nothing left
        read = fQueue.front();
        fQueue.pop_front();
      }
      uint32_t done = 0;
      uint32_t code = ERROR_SUCCESS;
      int error = 0;
      // The part of the request that lies inside the window; a negative offset gives 0 and is
      // reported as an invalid parameter below.
      const uint32_t limit =
          read->Offset < 0 ? 0 : static_cast<uint32_t>(WindowedSize(fWindow, read->Offset, read->Length));
      if (read->Offset < 0)
        code = ERROR_INVALID_PARAMETER;
      // Goes on until the whole length has arrived. A zero-length request skips the loop and
      // succeeds; one that reaches limit first ends with ERROR_HANDLE_EOF and the bytes read so
      // far.
      while (code == ERROR_SUCCESS && done < read->Length) {
        if (done == limit) {
          code = ERROR_HANDLE_EOF; // the window ends here
          break;
        }
        const int64_t at = fWindow.Offset + read->Offset + static_cast<int64_t>(done);
        ssize_t n;
        if (fDisk) {
          size_t got = 0;
          code = fDisk->Read(at, read->Buffer + done, limit - done, got);
          if (code != ERROR_SUCCESS)
            break;
          n = static_cast<ssize_t>(got);
        } else {
          n = ::pread(fDescriptor, read->Buffer + done, limit - done, at);
        }
        if (n < 0) {
          if (errno == EINTR)
            continue;
          error = errno;
          code = ErrorFromErrno(error);
          break;
        }
        // Nothing more to read before the length was reached: the file or image ends here. The
        // bytes already read are still reported in BytesTransferred.
        if (n == 0) {
          code = ERROR_HANDLE_EOF;
          break;
        }
        done += static_cast<uint32_t>(n);
      }
      {
        // Completing under the lock lets Wait test and sleep without a lost wake-up.
        std::lock_guard lock(fLock);
        Complete(*read, done, code, error);
        --fInFlight;
      }
      // notify_all, because several threads may wait on the one condition for different reads, and
      // WaitAll for the count.
      fDone.notify_all();
    }
  }

  const int fDescriptor;
  const std::shared_ptr<const TDiskImage> fDisk;
  const TVolumeWindow fWindow;
  std::mutex fLock;
  std::condition_variable fWake;
  std::condition_variable fDone;
  std::deque<TOverlappedRead*> fQueue; // Guarded by fLock.
  size_t fInFlight = 0;                // Guarded by fLock.
  bool fStop = false;                  // Guarded by fLock.
  std::vector<std::thread> fThreads;
};

#ifndef IORING_SETUP_NO_SQARRAY
#define IORING_SETUP_NO_SQARRAY (1U << 16)
#endif

/// Sets up pRing of pEntries entries, without the submission queue's index
/// array where the kernel allows it (6.6 on): while any ring with one
/// exists, the kernel keeps a code path of the whole system switched on,
/// and switching it on stops every CPU — tens of milliseconds on a busy
/// machine, at the start of each fill. liburing maps such a ring as any
/// other (only its own set-up fills the array); an older kernel refuses
/// the flag and gets the usual ring. 0 or −errno, as io_uring_queue_init.
int SetUpRing(unsigned pEntries, io_uring& pRing) {
  io_uring_params params{};
  params.flags = IORING_SETUP_NO_SQARRAY;
  // Called directly, since the ring has to be made with this flag but mapped by liburing
  // afterwards. On any failure the usual set-up below is tried.
  const int descriptor = static_cast<int>(::syscall(__NR_io_uring_setup, pEntries, &params));
  if (descriptor >= 0) {
    const int mapped = io_uring_queue_mmap(descriptor, &params, &pRing);
    if (mapped == 0) {
      // What io_uring_queue_init keeps beside the mapping.
      pRing.features = params.features;
      return 0;
    }
    ::close(descriptor);
  }
  return io_uring_queue_init(pEntries, &pRing, 0);
}

/// io_uring: submissions and completions on the calling thread. A short
/// read is resubmitted for the rest.
class TUringOverlappedReader final : public IOverlappedReader {
public:
  TUringOverlappedReader(int pDescriptor, unsigned pDepth, TVolumeWindow pWindow, bool pCopyOnCaller)
      : fDescriptor(pDescriptor), fWindow(pWindow),
        fHandCopiesToWorkers(!pCopyOnCaller && ProcessorCount() >= 4) {
    fDepth = std::clamp(pDepth, 1u, 256u);
    // Twice the depth leaves spare submission entries. A failure is kept in fSetupResult, and
    // CreateOverlappedReader asks Ready() before it uses the object.
    fSetupResult = SetUpRing(fDepth * 2, fRing);
  }
  ~TUringOverlappedReader() override {
    // The ring exists only after a successful set-up. Reads in flight are waited for first,
    // because the kernel still writes to their buffers.
    if (fSetupResult == 0) {
      WaitAll();
      io_uring_queue_exit(&fRing);
    }
  }
  bool Ready() const noexcept { return fSetupResult == 0; }
  int SetupResult() const noexcept { return fSetupResult; }

  uint32_t Read(TOverlappedRead& pRead) override {
    if (pRead.Buffer == nullptr || pRead.Status.load(std::memory_order_acquire) == ERROR_IO_PENDING)
      return ERROR_INVALID_PARAMETER;
    pRead.BytesTransferred = 0;
    pRead.Errno = 0;
    if (pRead.Offset < 0) {
      Complete(pRead, 0, ERROR_INVALID_PARAMETER, 0);
      return ERROR_INVALID_PARAMETER;
    }
    // Nothing to submit, so the request is completed at once. ERROR_IO_PENDING is still returned,
    // so the caller goes through Wait as for any other read and finds the result there.
    if (pRead.Length == 0 || Limit(pRead) == 0) {
      Complete(pRead, 0, pRead.Length == 0 ? ERROR_SUCCESS : ERROR_HANDLE_EOF, 0);
      return ERROR_IO_PENDING;
    }
    pRead.Status.store(ERROR_IO_PENDING, std::memory_order_release);
    const uint32_t code = Submit(pRead);
    if (code != ERROR_SUCCESS) {
      Complete(pRead, 0, code, 0);
      return code;
    }
    // Counted after the submission succeeded. A resubmission from ReapOne belongs to the same read
    // and leaves the count alone.
    ++fInFlight;
    return ERROR_IO_PENDING;
  }

  uint32_t Wait(TOverlappedRead& pRead) override {
    // Reaps whatever completes next, which may be other reads; their status is stored too, so a
    // later Wait on them returns at once.
    while (!pRead.IsCompleted())
      if (!ReapOne())
        break;
    return pRead.Status.load(std::memory_order_acquire);
  }

  void WaitAll() override {
    while (fInFlight > 0)
      if (!ReapOne())
        break;
  }

  std::string_view KindName() const noexcept override { return "io_uring"; }

private:
  // The bytes of pRead that lie inside the window.
  uint32_t Limit(const TOverlappedRead& pRead) const noexcept {
    // With a window of 10000 bytes, a read of 4096 at offset 8192 has a limit of 1808.
    return static_cast<uint32_t>(WindowedSize(fWindow, pRead.Offset, pRead.Length));
  }

  // Submits what is still missing of pRead. Progress is taken from BytesTransferred, so the first
  // submission and each continuation after a short read share this code.
  uint32_t Submit(TOverlappedRead& pRead) {
    io_uring_sqe* sqe = io_uring_get_sqe(&fRing);
    // The submission queue is full: handing its entries to the kernel frees room. If there is
    // still none, the caller gets ERROR_BUSY.
    if (sqe == nullptr) {
      io_uring_submit(&fRing);
      sqe = io_uring_get_sqe(&fRing);
      if (sqe == nullptr)
        return ERROR_BUSY;
    }
    const uint32_t done = pRead.BytesTransferred;
    io_uring_prep_read(sqe, fDescriptor, pRead.Buffer + done, Limit(pRead) - done,
                       static_cast<uint64_t>(fWindow.Offset + pRead.Offset) + done);
    io_uring_sqe_set_data(sqe, &pRead);
    // A read the page cache can serve is copied inside the submit call, on
    // the thread that parses. With processors to spare the kernel's workers
    // copy it while the records before it are parsed; with few (or with a
    // parser on each), a worker only takes turns with the parser and moves
    // the bytes to another cache. A read the cache cannot serve goes to the
    // workers either way.
    if (fHandCopiesToWorkers)
      io_uring_sqe_set_flags(sqe, IOSQE_ASYNC);
    int result;
    do
      result = io_uring_submit(&fRing);
    while (result == -EINTR);
    if (result < 0)
      return ErrorFromErrno(-result);
    return ERROR_SUCCESS;
  }

  // Takes one completion; false when the ring itself fails (all reads in
  // flight are then completed with that error, so no waiter hangs).
  bool ReapOne() {
    io_uring_cqe* cqe = nullptr;
    int result;
    do
      result = io_uring_wait_cqe(&fRing, &cqe);
    while (result == -EINTR || result == -EAGAIN);
    if (result < 0) {
      DebugLog(fmt::format("io_uring wait failed: {}", ErrnoText(-result)));
      fInFlight = 0;
      return false;
    }
    auto* read = static_cast<TOverlappedRead*>(io_uring_cqe_get_data(cqe));
    const int res = cqe->res;
    // Both values are copied out of the entry first, since the kernel may reuse it once it has
    // been marked as seen.
    io_uring_cqe_seen(&fRing, cqe);
    if (read == nullptr)
      return true;
    if (res < 0) {
      // Interrupted or told to try again: the read is submitted anew from where it stood. If that
      // fails, it is completed with the error below.
      if (res == -EINTR || res == -EAGAIN) {
        if (Submit(*read) == ERROR_SUCCESS)
          return true;
      }
      --fInFlight;
      Complete(*read, read->BytesTransferred, ErrorFromErrno(-res), -res);
      return true;
    }
    // The file ended before the wanted bytes; what earlier parts brought in stays counted in
    // BytesTransferred.
    if (res == 0) {
      --fInFlight;
      Complete(*read, read->BytesTransferred, ERROR_HANDLE_EOF, 0);
      return true;
    }
    read->BytesTransferred += static_cast<uint32_t>(res);
    // Tested before resubmitting, as the next submission would otherwise ask for zero bytes. For
    // the read of 4096 bytes with a limit of 1808, this ends it after 1808.
    if (read->BytesTransferred < read->Length && read->BytesTransferred >= Limit(*read)) {
      --fInFlight;
      Complete(*read, read->BytesTransferred, ERROR_HANDLE_EOF, 0); // the window ends here
      return true;
    }
    // A short read inside the window. It stays in flight and true is returned without completing
    // it, so Wait comes back for another completion.
    if (read->BytesTransferred < read->Length) {
      const uint32_t code = Submit(*read);
      if (code == ERROR_SUCCESS)
        return true;
      --fInFlight;
      Complete(*read, read->BytesTransferred, code, 0);
      return true;
    }
    --fInFlight;
    Complete(*read, read->BytesTransferred, ERROR_SUCCESS, 0);
    return true;
  }

  const int fDescriptor;
  const TVolumeWindow fWindow;
  unsigned fDepth = 0;
  const bool fHandCopiesToWorkers;
  io_uring fRing{};
  // Negative until SetUpRing has run; 0 means the ring is usable, otherwise it holds the negated
  // errno for the log.
  int fSetupResult = -1;
  size_t fInFlight = 0; // Only the owning thread touches the ring and this count.
};

} // namespace

std::unique_ptr<IOverlappedReader> CreateOverlappedReader(const TNtfsVolume& pVolume,
                                                          TOverlappedReaderKind pKind,
                                                          unsigned pQueueDepth) {
  // An image's blocks lie scattered through its file: each read is mapped
  // piece by piece, which the read threads do.
  if (pVolume.Disk())
    return std::make_unique<TThreadOverlappedReader>(-1, pQueueDepth, pVolume.Window(),
                                                     pVolume.Disk());
  // The reader gets the bare descriptor and does not own it, so the volume has to outlive the
  // reader.
  return CreateOverlappedReader(pVolume.Descriptor(), pKind, pQueueDepth, pVolume.Window());
}

std::unique_ptr<IOverlappedReader> CreateOverlappedReader(int pDescriptor, TOverlappedReaderKind pKind,
                                                          unsigned pQueueDepth, TVolumeWindow pWindow) {
  if (pKind != TOverlappedReaderKind::orkReadThreads) {
    auto uring = std::make_unique<TUringOverlappedReader>(
        pDescriptor, pQueueDepth, pWindow, pKind == TOverlappedReaderKind::orkIoUringOnCaller);
    // A ring that cannot be set up is no error to the caller: the pread threads below serve the
    // same interface.
    if (uring->Ready())
      return uring;
    // Static, so the message appears once per process however many readers are created.
    static std::once_flag logged;
    const int error = uring->SetupResult();
    std::call_once(logged, [&] {
      DebugLog(fmt::format("io_uring cannot be set up ({}); reads use pread threads", ErrnoText(-error)));
    });
  }
  return std::make_unique<TThreadOverlappedReader>(pDescriptor, pQueueDepth, pWindow);
}

} // namespace norvane
