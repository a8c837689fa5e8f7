// TMftRoots: the program's registry of scan roots (the IScanRoots service).
// It decides which kind of root a path gets: an NTFS volume whose device or
// image can be read becomes a change-tracking index root over the volume, any
// other file-system path an index filled by walking it, and every other source
// the root class of its enumerator's protocol prefix.
#pragma once

#include "concurrency/NotifyEvent.h"
#include "model/roots/RootRegistry.h"
#include "model/search/SearchInterfaces.h"
#include "ntfs/NtfsInterfaces.h"
#include "platform/Guid.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The text form of a registry: the paths of its roots. (The registry's own
/// interface; foundation/ExpressionBase.h has the IHasStringRepresentation of
/// the expression texts, so this one carries the registry's name.)
class IHasRootsStringRepresentation {
public:
  static constexpr TGuid IID{"{6F4ED965-DD5D-4642-B204-4FC7E0BCD8DB}"};
  virtual ~IHasRootsStringRepresentation() = default;
  /// The path of every registered root in registry order (a copy).
  virtual std::vector<std::string> GetStringRepresentation() = 0;
};

/// How a path is read as an NTFS volume, as the registry decides it.
enum class TMftVolumeKind : uint8_t {
  /// Not a volume the index reads itself.
  mvkNone,
  /// The mount point of a mounted NTFS volume (ntfs, ntfs3 or ntfs-3g).
  mvkMountPoint,
  /// "vdisk:" followed by an NTFS image file or an unmounted NTFS device.
  mvkVirtualDisk
};

/// The registry of scan roots of the index.
///
/// CreateRoot chooses the root class (see CreateRoot). Look-ups (FindRoot,
/// so also CreateRootIfNotExists) answer a registered root for its own path
/// and for any path below it, so that a folder of a selected volume reuses
/// the volume's index. Every root it makes gets the registry's refresh event
/// as its work-done event. Thread-safe.
class TMftRoots : public TDSMCustomRoots,
                  public IRefreshEvent,
                  public IHasRootsStringRepresentation,
                  public IProgressive {
public:
  static constexpr TGuid IProgressiveIID{"{A0EA559E-4280-4CC7-ABC4-33D392A7D4AD}"};

  /// A registry that keeps at most pMaxCount roots (at least 1).
  explicit TMftRoots(int pMaxCount = INT_MAX);
  ~TMftRoots() override;

  /// The process's registry, made on the first call and kept until the
  /// program ends (FreeInstance). Thread-safe: every caller gets the same one.
  static std::shared_ptr<TMftRoots> Instance();
  /// Disposes the process's registry and its roots and forgets it, so that
  /// the next Instance makes a new one (program end, tests).
  static void FreeInstance();

  /// A new root for pPath, not registered:
  /// 1. an NTFS mount point whose device can be read, or a "vdisk:" NTFS
  ///    image or device (readable or not: its fill reports why it failed):
  ///    a change-tracking index root over the volume (its drive path with
  ///    the trailing delimiter), filled asynchronously; a folder inside an
  ///    NTFS image gets the image's index root too (no other reader exists);
  ///    an NTFS partition of a partitioned image ("vdisk:/x.img/Partition1")
  ///    is such a volume, and so are the folders inside it;
  /// 2. else any file-system path: an index filled by walking the path;
  /// 3. else the generic factory (root class by the enumerator's protocol
  ///    prefix, made with pOwner).
  /// Raises what the root constructors or the factory raise
  /// (ENotSupportedException "This path type is not supported: <path>").
  /// Blocking: asks pPath's file system (volume type, device, whether the
  /// folder exists) and waits as long as it takes to answer, so call it
  /// off the GUI thread (a network or FUSE mount may never answer).
  std::shared_ptr<IHierarchicalRoot> CreateRoot(const std::string& pPath,
                                                const std::shared_ptr<IScanRoots>& pOwner) override;
  /// The first registered root, neither hidden nor disposed, whose path
  /// equals pPath byte for byte after one trailing delimiter is removed from
  /// both; else the first such root whose path lies above pPath (the root
  /// path followed by a delimiter begins pPath). nullptr for "" and none.
  std::shared_ptr<IHierarchicalRoot> FindRoot(const std::string& pPath) override;
  /// Clears the refresh event, then disposes the registry and its roots.
  void Dispose() override;

  // --- IRefreshEvent ----------------------------------------------------

  /// The work-done event of roots made from now on; roots made before keep
  /// what they got. Thread-safe.
  void SetRefreshEvent(TNotifyEvent pEvent) override;
  TNotifyEvent GetRefreshEvent() override;

  // --- IHasRootsStringRepresentation and IProgressive -------------------

  std::vector<std::string> GetStringRepresentation() override;
  /// The smallest progress (0..100) the registered roots report through
  /// IProgressive; roots without it are not counted; 100 without any.
  int GetProgress() override;

  // --- Class operations -------------------------------------------------

  /// What kind of NTFS volume pPath names (no device is opened): a mount
  /// point itself (not a folder below it) of a local, non-bind NTFS mount,
  /// or a "vdisk:" path of a file or block device with an NTFS boot sector,
  /// or of an NTFS partition of one ("vdisk:/x.img/Partition1").
  /// Waits for the answer at most 2000 ms (the test runs on the global work
  /// pool and its late answer is dropped); mvkNone then. Never raises.
  static TMftVolumeKind GetMftVolumeKind(const std::string& pPath);
  /// GetMftVolumeKind is not mvkNone.
  static bool IsMFTRoot(const std::string& pPath);
  /// Whether the volume of pPath is one the index can read now: its device
  /// (or the image itself) opens read-only, has an NTFS boot sector and a
  /// readable first $MFT record. Never raises.
  static bool IsVolumeReadable(const std::string& pPath);
  /// Why the NTFS volume mounted at pPath gets a walked root instead of an
  /// index read from its $MFT: a line for the user that names the volume,
  /// the reason ("Permission denied" when the device may not be read) and
  /// what to do; also for an ntfs-3g (FUSE) mount whose device cannot be
  /// opened, which hides that it is NTFS. "" when pPath is no such mount
  /// point or its device can be read.
  /// Blocking (asks the file system and opens the device, without a
  /// time-out: call it off the GUI thread); never raises.
  static std::string WhyVolumeIsWalked(const std::string& pPath);
  /// True when a root of pRoots is an index root (not IVirtualMftRoot).
  /// False for nullptr and an empty registry.
  static bool IsMFTRootIncluded(const std::shared_ptr<IScanRoots>& pRoots);

private:
  mutable std::mutex fEventLock;
  TNotifyEvent fRefreshEvent; // Guarded by fEventLock.
};

} // namespace norvane
