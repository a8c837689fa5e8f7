// A fresh NTFS image mounted read-write through ntfs-3g (FUSE), for tests of
// what the program does on such a mount: ntfs-3g refuses some calls that
// kernel file systems take (renameat2 with flags, O_TMPFILE). The image and
// the mount point lie in a folder the test gives (below $TMPDIR, whose
// runner unmounts whatever a crashed test left mounted there).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace norvane::test {

class TWritableNtfsMount {
public:
  /// Makes pFolder/volume.img (pSizeMb MiB) and mounts it on pFolder/mnt;
  /// Mounted() tells whether that worked (mkntfs, ntfs-3g and FUSE there).
  explicit TWritableNtfsMount(const std::string& pFolder, int pSizeMb = 32) {
    fImage = pFolder + "/volume.img";
    fPoint = pFolder + "/mnt";
    std::error_code ignored;
    std::filesystem::create_directories(fPoint, ignored);
    fMounted = Run("truncate -s " + std::to_string(pSizeMb) + "M " + Quote(fImage) +
                   " && mkntfs -F -q -f " + Quote(fImage) + " >/dev/null 2>&1 && ntfs-3g " +
                   Quote(fImage) + " " + Quote(fPoint) + " 2>/dev/null") == 0;
  }
  ~TWritableNtfsMount() { Unmount(); }
  TWritableNtfsMount(const TWritableNtfsMount&) = delete;
  TWritableNtfsMount& operator=(const TWritableNtfsMount&) = delete;

  bool Mounted() const { return fMounted; }
  const std::string& Point() const { return fPoint; }
  const std::string& Image() const { return fImage; }

  /// Unmounts (lazily where something still holds the mount busy).
  void Unmount() {
    if (!fMounted)
      return;
    fMounted = false;
    Run("fusermount -u " + Quote(fPoint) + " 2>/dev/null || umount " + Quote(fPoint) +
        " 2>/dev/null || umount -l " + Quote(fPoint) + " 2>/dev/null");
  }
  /// Mounts the image again; false when ntfs-3g refuses.
  bool Mount() {
    if (!fMounted)
      fMounted = Run("ntfs-3g " + Quote(fImage) + " " + Quote(fPoint) + " 2>/dev/null") == 0;
    return fMounted;
  }

  /// The text for a skip where no such mount can be made.
  static const char* SkipReason() {
    return "no read-write ntfs-3g mount here (mkntfs, ntfs-3g or FUSE missing)";
  }

private:
  static std::string Quote(const std::string& pText) {
    std::string quoted = "'";
    for (char c : pText)
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  static int Run(const std::string& pCommand) {
    const int status = std::system(pCommand.c_str());
    return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
  }

  std::string fImage, fPoint;
  bool fMounted = false;
};

} // namespace norvane::test
