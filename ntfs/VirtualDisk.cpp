// Disk images as "vdisk:" locations: the shared disk objects, the partition
// paths and the enumerator of an image's partitions.
#include "ntfs/VirtualDisk.h"

#include "foundation/Exceptions.h"
#include "foundation/IOFiles.h"
#include "foundation/PathRules.h"
#include "ntfs/MftEnumerators.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/NtfsLayout.h"
#include "platform/NtfsVolume.h"
#include "platform/PositionalFile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace norvane {

namespace {

// Used for building the names and for parsing them, so both directions agree. The comparison is
// with case: "partition1" is an ordinary folder name.
constexpr std::string_view kPartitionPrefix = "Partition";

std::string Lower(std::string_view pText) {
  std::string result(pText);
  // The byte goes through unsigned char because tolower is undefined for negative values, which
  // the bytes of UTF-8 names have where char is signed.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// Returns the extension in lower case with its dot, or an empty string.
std::string Extension(std::string_view pPath) {
  const size_t slash = pPath.rfind('/');
  const size_t dot = pPath.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.vhd/disk" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return {};
  return Lower(pPath.substr(dot));
}

// "Partition<N>" with N a decimal number above 0; 0 otherwise.
uint32_t ParsePartitionName(std::string_view pName) {
  if (!pName.starts_with(kPartitionPrefix))
    return 0;
  const std::string_view digits = pName.substr(kPartitionPrefix.size());
  uint32_t number = 0;
  // A leading zero is refused, so each partition has just one name: "Partition01" is a folder, not
  // partition 1.
  if (digits.empty() || digits.front() == '0')
    return 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The whole rest must be digits that fit 32 bits: "Partition2x" stops early and
  // "Partition4294967296" overflows, and both give 0.
  return ec == std::errc() && end == digits.data() + digits.size() ? number : 0;
}

// Follows symbolic links, and takes block devices as well as regular files, so a whole disk device
// can be an image.
bool IsImageFile(const std::string& pPath) {
  struct stat status {};
  return ::stat(pPath.c_str(), &status) == 0 &&
         (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

bool HasNtfsBootSector(TNtfsVolume& pVolume) {
  TNtfsVolumeData data;
  return pVolume.GetNtfsVolumeData(data) == ERROR_SUCCESS;
}

// The shared disks by image path; an entry dies with its last holder.
std::mutex gDisksLock;
std::map<std::string, std::weak_ptr<TVirtualDisk>> gDisks; // Guarded by gDisksLock.

} // namespace

// The inverse of ParsePartitionName for numbers above 0. The name for 0 would not parse back, as 0
// stands for the whole image.
std::string VirtualDiskPartitionName(uint32_t pNumber) {
  return fmt::format("{}{}", kPartitionPrefix, pNumber);
}

// Splits by asking the file system, since nothing in the text marks where the image ends.
// "vdisk:/data/disk.vhd/Partition2/Users/" gives the image "/data/disk.vhd", partition 2, the
// volume root "vdisk:/data/disk.vhd/Partition2" and the inside path "Users". The result is empty
// when no prefix of the path leads to an image.
std::optional<TVirtualDiskPath> SplitVirtualDiskPath(std::string_view pPath) {
  if (!pPath.starts_with(cVDiskPrefix))
    return std::nullopt;
  const std::string_view rest = pPath.substr(cVDiskPrefix.size());
  if (rest.empty() || rest.front() != '/')
    return std::nullopt;
  // The first prefix (at a "/") that is an existing file or device.
  size_t end = 0;
  std::string image;
  while (end != std::string_view::npos) {
    // Searching from end + 1 skips the leading slash on the first round. At the last component
    // find returns npos, the prefix becomes the whole rest, and the loop ends after this round.
    end = rest.find('/', end + 1);
    std::string prefix(rest.substr(0, end));
    struct stat status {};
    // Once a prefix cannot be read, no longer one can be either, so the search stops here.
    if (::stat(prefix.c_str(), &status) != 0)
      return std::nullopt;
    if (!S_ISDIR(status.st_mode)) {
      image = std::move(prefix);
      break;
    }
  }
  // Every component was a folder, so the path names no image.
  if (image.empty())
    return std::nullopt;
  TVirtualDiskPath result;
  result.ImagePath = image;
  result.VolumeRoot = std::string(cVDiskPrefix) + image;
  std::string_view inside = rest.substr(image.size());
  while (inside.starts_with('/'))
    inside.remove_prefix(1);
  const size_t slash = inside.find('/');
  // Only the first component below the image can name a partition. Any other name leaves the
  // number at 0, and the component stays part of the inside path.
  if (const uint32_t number = ParsePartitionName(inside.substr(0, slash)); number != 0) {
    result.PartitionNumber = number;
    result.VolumeRoot += "/" + VirtualDiskPartitionName(number);
    // The npos case needs its own branch: npos + 1 wraps to 0, and the partition's name would come
    // back as the inside path.
    inside = slash == std::string_view::npos ? std::string_view{} : inside.substr(slash + 1);
    while (inside.starts_with('/'))
      inside.remove_prefix(1);
  }
  while (inside.ends_with('/'))
    inside.remove_suffix(1);
  result.InsideVolume = std::string(inside);
  return result;
}

// Decides by the extension alone and does not open the file, so a path that does not exist gets a
// type too. Other extensions keep the default type, which callers treat as a raw image.
TVirtualStorageType GetVirtualStorageType(std::string_view pPath) {
  const std::string extension = Extension(pPath);
  TVirtualStorageType type;
  if (extension == ".vhd")
    type.DeviceId = VIRTUAL_STORAGE_TYPE_DEVICE_VHD;
  else if (extension == ".vhdx")
    type.DeviceId = VIRTUAL_STORAGE_TYPE_DEVICE_VHDX;
  else if (extension == ".iso")
    type.DeviceId = VIRTUAL_STORAGE_TYPE_DEVICE_ISO;
  return type;
}

// Only the end of the path counts, so a location with its "vdisk:" prefix gives the same answer as
// the plain image path.
uint16_t GetVirtualDeviceType(std::string_view pPath) {
  switch (GetVirtualStorageType(pPath).DeviceId) {
  case VIRTUAL_STORAGE_TYPE_DEVICE_VHD:
  case VIRTUAL_STORAGE_TYPE_DEVICE_VHDX:
    return FILE_DEVICE_DISK;
  case VIRTUAL_STORAGE_TYPE_DEVICE_ISO:
    return FILE_DEVICE_CD_ROM;
  default:
    return FILE_DEVICE_UNKNOWN;
  }
}

// ---------------------------------------------------------------------------
// TVirtualDisk

TVirtualDisk::TVirtualDisk(std::string pPath)
    : fPath(std::move(pPath)), fStorageType(GetVirtualStorageType(fPath)),
      fDeviceType(GetVirtualDeviceType(fPath)) {
  // Refused by type before the file is opened, so the message names the real reason and not a
  // missing partition table.
  if (fStorageType.DeviceId == VIRTUAL_STORAGE_TYPE_DEVICE_ISO)
    throw EOSError(fmt::format("Unable to open virtual disk. {}: an ISO 9660 image holds files, "
                               "not the partitions of a disk.",
                               fPath),
                   ERROR_NOT_SUPPORTED);
  // One result carries both steps, opening the image and reading its layout, so a single check
  // below raises for either. Only the layout's message gets the path put in front here.
  TDiskLayoutResult result = TDiskImage::Open(fPath, fImage);
  if (result.Succeeded()) {
    result = ReadDiskLayout(*fImage, fLayout);
    if (!result.Succeeded())
      result.Message = fmt::format("{}: {}", fPath, result.Message);
  }
  if (!result.Succeeded())
    throw EOSError("Unable to open virtual disk. " + result.Message, result.Code);
}

TVirtualDisk::~TVirtualDisk() = default;

// Searches by the partition's own number, which need not be its position in the list. The pointer
// refers into fLayout and must not outlive the disk.
const TDiskPartition* TVirtualDisk::FindPartition(uint32_t pNumber) const noexcept {
  for (const TDiskPartition& partition : fLayout.Partitions)
    if (partition.Number == pNumber)
      return &partition;
  return nullptr;
}

// Number 0 opens the whole disk as one volume, any other number the byte range of that partition.
// An unknown number returns null with ERROR_FILE_NOT_FOUND in pError.
std::shared_ptr<TNtfsVolume> TVirtualDisk::OpenVolume(uint32_t pNumber, TLastError& pError) {
  TVolumeWindow window{0, fLayout.DiskLength};
  if (pNumber != 0) {
    const TDiskPartition* partition = FindPartition(pNumber);
    if (partition == nullptr) {
      pError = TLastError::FromCode(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    window = {partition->Offset, partition->Length};
  }
  // Raw and fixed images hold the disk as it is: their volumes are read
  // straight from the file, with the asynchronous reads of a device.
  const bool direct = fImage->Format() == TDiskImageFormat::difRaw ||
                      fImage->Format() == TDiskImageFormat::difFixedVhd;
  std::shared_ptr<TNtfsVolume> volume(direct ? TNtfsVolume::Open(fPath, window, pError)
                                             : TNtfsVolume::Open(fImage, fPath, window, pError));
  // The volume holds its disk, so the disk stays shared through Acquire for as long as a volume of
  // it is in use. A disk not made by Acquire has no fSelf to hand over.
  if (volume)
    volume->SetKeepAlive(fSelf.lock());
  return volume;
}

// Returns the process's one live disk for the image path, opening it when there is none. The
// constructor's EOSError passes through before the map is touched, so a failed open leaves no
// entry and the next call tries again.
std::shared_ptr<TVirtualDisk> TVirtualDisk::Acquire(const std::string& pImagePath) {
  {
    std::lock_guard lock(gDisksLock);
    // An entry whose disk has gone fails to lock and falls through to a new open.
    if (auto it = gDisks.find(pImagePath); it != gDisks.end())
      if (std::shared_ptr<TVirtualDisk> disk = it->second.lock())
        return disk;
  }
  // Opened outside the lock: attaching may take seconds. Two racing callers
  // may both open; the first to publish wins and the other copy goes.
  auto disk = std::make_shared<TVirtualDisk>(pImagePath);
  // Set before the disk is published, so another thread that finds it can already open volumes
  // that keep it alive. It is a weak reference, as a strong one would keep the disk from ever
  // being freed.
  disk->fSelf = disk;
  std::lock_guard lock(gDisksLock);
  std::weak_ptr<TVirtualDisk>& slot = gDisks[pImagePath];
  // Another caller may have published since the first look. The lock was declared after this
  // call's own copy, so it is released before that copy is destroyed.
  if (std::shared_ptr<TVirtualDisk> existing = slot.lock())
    return existing;
  slot = disk;
  // Sweeps out the entries of disks that are gone, so the map does not grow with each image once
  // opened. The new entry survives, as disk still holds it.
  for (auto it = gDisks.begin(); it != gDisks.end();)
    it = it->second.expired() ? gDisks.erase(it) : std::next(it);
  return disk;
}

// Reports an EOSError from opening the disk as null with pError set; other exceptions pass through
// to the caller.
std::shared_ptr<TNtfsVolume> OpenVirtualDiskVolume(std::string_view pPath, TLastError& pError) {
  const std::optional<TVirtualDiskPath> split = SplitVirtualDiskPath(pPath);
  if (!split) {
    pError = TLastError::FromCode(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (split->PartitionNumber == 0 &&
      GetVirtualStorageType(split->ImagePath).DeviceId == VIRTUAL_STORAGE_TYPE_DEVICE_UNKNOWN) {
    // A raw image or device read as one volume, as before any table is read:
    // a partitionless NTFS image needs nothing more.
    std::shared_ptr<TNtfsVolume> volume(TNtfsVolume::Open(split->ImagePath, pError));
    return volume;
  }
  try {
    return TVirtualDisk::Acquire(split->ImagePath)->OpenVolume(split->PartitionNumber, pError);
  } catch (const EOSError& e) {
    // An error code of 0 would read as success beside a null volume, so a general failure takes
    // its place.
    pError = TLastError::FromCode(e.ErrorCode() != 0 ? e.ErrorCode() : ERROR_GEN_FAILURE);
    DebugLog(fmt::format("OpenVirtualDiskVolume({}): {}", pPath, e.what()));
    return nullptr;
  }
}

bool IsVirtualDiskNtfsVolume(std::string_view pPath) {
  try {
    const std::optional<TVirtualDiskPath> split = SplitVirtualDiskPath(pPath);
    // Only a volume's root qualifies; a path to something inside the volume is answered with no.
    if (!split || !split->InsideVolume.empty())
      return false;
    TLastError error;
    // Opens the rebuilt root and not pPath, so trailing slashes in the question make no
    // difference.
    std::shared_ptr<TNtfsVolume> volume = OpenVirtualDiskVolume(split->VolumeRoot, error);
    return volume && HasNtfsBootSector(*volume);
  } catch (const std::exception&) {
    HandleApplicationException(std::current_exception(),
                               fmt::format("IsVirtualDiskNtfsVolume({})", pPath));
    return false;
  }
}

namespace {

/// What the first sector of a volume says.
enum class TBootSectorKind : uint8_t {
  bskNtfs,    ///< an NTFS boot sector with a sane geometry
  bskBadNtfs, ///< "NTFS" in its place, but a geometry no volume has
  bskOther,   ///< anything else (also a sector that cannot be read)
};

TBootSectorKind ReadBootSectorKind(const TDiskImage& pDisk, int64_t pOffset) {
  uint8_t sector[512];
  if (pDisk.ReadAt(pOffset, sector, sizeof sector) != ERROR_SUCCESS)
    return TBootSectorKind::bskOther;
  // The full parse comes first, so the signature check below sees only sectors whose geometry was
  // refused.
  if (ParseNtfsBootSector(sector))
    return TBootSectorKind::bskNtfs;
  // The boot sector's eight-byte OEM name starts at offset 3, after the jump instruction; NTFS
  // pads it with four spaces.
  return std::memcmp(sector + 3, "NTFS    ", 8) == 0 ? TBootSectorKind::bskBadNtfs
                                                     : TBootSectorKind::bskOther;
}

// Every kind but GPT is called MBR, so callers must deal with ptkNone before they ask for a name.
std::string_view TableName(TPartitionTableKind pTable) {
  return pTable == TPartitionTableKind::ptkGpt ? "GPT" : "MBR";
}

// Meant for the two kinds without a usable volume; bskNtfs would get the second text.
std::string NoBootSector(TBootSectorKind pKind) {
  return pKind == TBootSectorKind::bskBadNtfs
             ? "its boot sector says NTFS but declares a geometry no NTFS volume has"
             : "there is no NTFS boot sector at its start";
}

} // namespace

// Explains why a location shows no NTFS volume. An empty result means there is nothing to tell: a
// volume was found, or the path or image could not be examined. The image is opened anew here,
// apart from the shared disks of Acquire.
std::string DescribeMissingNtfsVolume(std::string_view pPath) {
  try {
    const std::optional<TVirtualDiskPath> split = SplitVirtualDiskPath(pPath);
    // An ISO image holds files, which its own reader lists.
    if (!split || !IsImageFile(split->ImagePath) ||
        GetVirtualStorageType(split->ImagePath).DeviceId == VIRTUAL_STORAGE_TYPE_DEVICE_ISO)
      return {};
    std::shared_ptr<const TDiskImage> file;
    TDiskLayout layout;
    if (!TDiskImage::Open(split->ImagePath, file).Succeeded() ||
        !ReadDiskLayout(*file, layout).Succeeded())
      return {};
    const auto missing = [&](const std::string& pReason) {
      return fmt::format("No NTFS volume found in {}: {}.", split->VolumeRoot, pReason);
    };
    if (split->PartitionNumber != 0) {
      const auto partition =
          std::find_if(layout.Partitions.begin(), layout.Partitions.end(),
                       [&](const TDiskPartition& p) { return p.Number == split->PartitionNumber; });
      // A missing table and a table without this number get different reasons; TableName has no
      // word for the first.
      if (partition == layout.Partitions.end())
        return missing(layout.Table == TPartitionTableKind::ptkNone
                           ? std::string("the image has no partition table")
                           : fmt::format("its {} partition table has no partition {}",
                                         TableName(layout.Table), split->PartitionNumber));
      const TBootSectorKind kind = ReadBootSectorKind(*file, partition->Offset);
      if (kind == TBootSectorKind::bskNtfs)
        return {};
      return missing(NoBootSector(kind));
    }
    // Checked before reading, because a failed read counts as bskOther and would blame a missing
    // boot sector on a file that is just too short.
    if (layout.DiskLength < 512)
      return missing(fmt::format("the file holds only {} bytes, too few for a boot sector",
                                 layout.DiskLength));
    const TBootSectorKind kind = ReadBootSectorKind(*file, 0);
    if (kind == TBootSectorKind::bskNtfs)
      return {};
    if (layout.Table == TPartitionTableKind::ptkNone)
      return missing(NoBootSector(kind) + " and no partition table");
    // One NTFS partition is enough to stay silent, even though the image's own start holds no
    // volume.
    for (const TDiskPartition& partition : layout.Partitions)
      if (ReadBootSectorKind(*file, partition.Offset) == TBootSectorKind::bskNtfs)
        return {};
    const std::string_view table = TableName(layout.Table);
    // The count only picks the wording. With three partitions in an MBR table the reason ends "and
    // none of the 3 partitions of its MBR partition table holds an NTFS volume".
    const size_t count = layout.Partitions.size();
    if (count == 0)
      return missing(fmt::format("{}, and its {} partition table lists no partitions",
                                 NoBootSector(kind), table));
    if (count == 1)
      return missing(fmt::format("{}, and the one partition of its {} partition table holds no "
                                 "NTFS volume",
                                 NoBootSector(kind), table));
    return missing(fmt::format("{}, and none of the {} partitions of its {} partition table "
                               "holds an NTFS volume",
                               NoBootSector(kind), count, table));
  } catch (const std::exception&) {
    HandleApplicationException(std::current_exception(),
                               fmt::format("DescribeMissingNtfsVolume({})", pPath));
    return {};
  }
}

// ---------------------------------------------------------------------------
// TVirtualDiskEnumerator

std::shared_ptr<IHierarchicalEnumerator>
TVirtualDiskEnumerator::CreateForPath(const std::string& pPath,
                                      const THierarchicalEnumeratorOptions& pOptions) {
  std::string path = pPath;
  // The length check keeps the slash of a bare "vdisk:/", which is its whole path.
  if (path.size() > cVDiskPrefix.size() + 1 && path.back() == '/')
    path.pop_back();
  const std::optional<TVirtualDiskPath> split = SplitVirtualDiskPath(path);
  if (split && IsImageFile(split->ImagePath) &&
      GetVirtualStorageType(split->ImagePath).DeviceId == VIRTUAL_STORAGE_TYPE_DEVICE_ISO) {
    // An ISO image holds no partitions: a folder named like one is a folder.
    std::string inside = split->InsideVolume;
    // Undoes the split's reading of the name: "vdisk:/a.iso/Partition2/docs" lists the folder
    // "Partition2/docs" of the image.
    if (split->PartitionNumber != 0)
      inside = VirtualDiskPartitionName(split->PartitionNumber) + (inside.empty() ? "" : "/" + inside);
    return std::make_shared<TIsoImageEnumerator>(split->ImagePath, std::move(inside), nullptr,
                                                 pOptions);
  }
  // Null means that this class does not list the path. Below the ISO case it takes only the image
  // itself, not a partition or a folder inside one.
  if (!split || split->PartitionNumber != 0 || !split->InsideVolume.empty() ||
      !IsImageFile(split->ImagePath))
    return nullptr;
  if (GetVirtualDeviceType(split->ImagePath) == FILE_DEVICE_UNKNOWN) {
    // A raw image: taken when it is a disk (a table), never when it is one
    // NTFS volume (the index enumerators read that) or anything else.
    TDiskLayout layout;
    const TDiskLayoutResult result = ReadDiskLayout(split->ImagePath, layout);
    if (result.Succeeded() && layout.Table == TPartitionTableKind::ptkNone &&
        layout.Format == TDiskImageFormat::difRaw)
      return nullptr;
    // A corrupt image is still taken, so that the first Next opens it and raises the error with
    // its message. Other failures decline the path.
    if (!result.Succeeded() && result.Code != ERROR_FILE_CORRUPT)
      return nullptr;
  } else {
    // A VHD or VHDX without a table is one volume too.
    TDiskLayout layout;
    const TDiskLayoutResult result = ReadDiskLayout(split->ImagePath, layout);
    // A failed read does not decline here: the extension already says that this is a disk image,
    // and Next raises the reason.
    if (result.Succeeded() && layout.Table == TPartitionTableKind::ptkNone)
      return nullptr;
  }
  // Built from the split's image path, so fPath carries no trailing slash and Next can append the
  // partition's name.
  return std::make_shared<TVirtualDiskEnumerator>("vdisk:" + split->ImagePath, pOptions);
}

TVirtualDiskEnumerator::TVirtualDiskEnumerator(std::string pPath,
                                               THierarchicalEnumeratorOptions pOptions)
    : TBaseHierarchicalEnumeratorUnix(pOptions), fPath(std::move(pPath)) {
  // The enumerators below a location share its disk.
  if (auto root = std::dynamic_pointer_cast<TVirtualDiskEnumerator>(pOptions.RootEnumerator))
    if (root->fPath == fPath)
      fVirtualDisk = root->fVirtualDisk;
}

// Opens the disk on the first call unless the root enumerator lent its own, so an image that
// cannot be opened raises EOSError here and not in the constructor.
bool TVirtualDiskEnumerator::Next() {
  if (!fVirtualDisk)
    fVirtualDisk = TVirtualDisk::Acquire(fPath.substr(cVDiskPrefix.size()));
  const std::vector<TDiskPartition>& partitions = fVirtualDisk->GetLayout().Partitions;
  // The size is cast to signed because fIndex is -1 before the first partition. With two
  // partitions the index goes 0, 1, and the third call finds 2 >= 2 and ends.
  if (fIndex + 1 >= static_cast<int32_t>(partitions.size())) {
    fIndex = static_cast<int32_t>(partitions.size());
    // Number 0 marks that there is no current partition; Current, GetObjectName and GetFullPath
    // then give null or empty results. Further calls return false until Reset.
    fPartitionNumber = 0;
    fVolumeName.clear();
    return false;
  }
  ++fIndex;
  fPartitionNumber = static_cast<int32_t>(partitions[static_cast<size_t>(fIndex)].Number);
  // A full name such as "vdisk:/data/disk.vhd/Partition1/". The closing slash makes it the root
  // folder of the volume.
  fVolumeName =
      fPath + "/" + VirtualDiskPartitionName(static_cast<uint32_t>(fPartitionNumber)) + "/";
  return true;
}

// Goes back before the first partition but keeps the open disk, so a second pass lists the same
// layout without reading the image again.
void TVirtualDiskEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  fIndex = -1;
  fPartitionNumber = 0;
  fVolumeName.clear();
  TBaseHierarchicalEnumeratorUnix::Reset(pFlags);
}

const TDiskPartition* TVirtualDiskEnumerator::Current() const noexcept {
  if (!fVirtualDisk || fPartitionNumber == 0)
    return nullptr;
  return fVirtualDisk->FindPartition(static_cast<uint32_t>(fPartitionNumber));
}

std::shared_ptr<IHierarchicalEnumerator> TVirtualDiskEnumerator::GetChildHierarchicalEnumerator() {
  if (Current() == nullptr)
    return nullptr;
  TLastError error;
  std::shared_ptr<TNtfsVolume> volume =
      fVirtualDisk->OpenVolume(static_cast<uint32_t>(fPartitionNumber), error);
  // A volume that cannot be opened raises, while a readable one without NTFS returns null below,
  // so callers can tell a failure from a partition with nothing to list.
  if (!volume)
    throw EOSErrorHelper::CreateFromLastError(error, fVolumeName);
  if (!HasNtfsBootSector(*volume))
    return nullptr; // no reader for this partition's file system
  // The volume opened above served only for the check; the child enumerator is given the name and
  // not the volume.
  return THierarchicalMftEnumerator::CreateFilled(fVolumeName, GetChildOptions());
}

std::string TVirtualDiskEnumerator::GetObjectName() {
  return fPartitionNumber == 0 ? std::string()
                               : VirtualDiskPartitionName(static_cast<uint32_t>(fPartitionNumber));
}

std::string TVirtualDiskEnumerator::GetFullPath() {
  return fVolumeName;
}

// The three dates are those of the image file, so all its partitions show the same ones. The
// prefix is cut off to get a plain file path, and a time that is not available becomes an empty
// value.
TVellFileTime TVirtualDiskEnumerator::GetLastAccessDate() {
  return TryGetFileTimes(fPath.substr(cVDiskPrefix.size())).LastAccess.value_or(TVellFileTime{});
}

TVellFileTime TVirtualDiskEnumerator::GetLastChangeDate() {
  return TryGetFileTimes(fPath.substr(cVDiskPrefix.size())).LastWrite.value_or(TVellFileTime{});
}

TVellFileTime TVirtualDiskEnumerator::GetCreationDate() {
  return TryGetFileTimes(fPath.substr(cVDiskPrefix.size())).Creation.value_or(TVellFileTime{});
}

// Before the disk is open the extension decides, so the question does not open the image.
uint16_t TVirtualDiskEnumerator::GetDeviceType() {
  return fVirtualDisk ? fVirtualDisk->GetDeviceType() : GetVirtualDeviceType(fPath);
}

// All bits set stands for no number while no disk is open.
uint32_t TVirtualDiskEnumerator::GetDeviceNumber() {
  return fVirtualDisk ? fVirtualDisk->GetDeviceNumber() : 0xFFFFFFFFu;
}

void RegisterVirtualDiskEnumerator() {
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TVirtualDiskEnumerator>("TVirtualDiskEnumerator"), true);
}

} // namespace norvane
