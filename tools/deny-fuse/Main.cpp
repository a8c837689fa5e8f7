// norvane-deny-fuse: a read-only FUSE view of a folder in which every folder
// and file whose name begins with "denied" refuses to be listed or opened
// (EACCES), as folders and files of other users do. For the tests of
// searches that meet unreadable entries: permission bits stop nothing when
// the tests run as root, a file system's own answer stops everyone.
//
// A file whose name begins with "held" opens, but its first read waits
// until the test releases the file system with a line on the program's
// standard input: a search that reads it stays running for as long as the
// test needs ("asked" on standard output the first time a read waits).
//
// Everything else is the source folder as it is: names, sizes, times,
// contents, and symbolic links as links (a dangling one stays dangling).
// The program says "ready" on its standard output once the kernel has the
// mount. It unmounts itself when its standard input ends (the test ended,
// or crashed), so that no mount is left behind; fusermount3 -u MOUNTPOINT
// ends it as well.
//
//   norvane-deny-fuse SOURCE MOUNTPOINT
#define FUSE_USE_VERSION 31
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <iostream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

std::string gSource;
std::string gMountPoint;
std::mutex gLock;
std::condition_variable gReleased;
bool gIsReleased = false; // Guarded by gLock.
std::atomic<bool> gAskedSaid{false};

std::string SourceOf(const char* pPath) {
  return gSource + pPath;
}

/// Whether the last name of pPath begins with pPrefix.
bool NameBegins(const char* pPath, const char* pPrefix) {
  const char* name = std::strrchr(pPath, '/');
  name = name ? name + 1 : pPath;
  return std::strncmp(name, pPrefix, std::strlen(pPrefix)) == 0;
}

bool IsDenied(const char* pPath) {
  return NameBegins(pPath, "denied");
}

void Say(const char* pLine) {
  std::printf("%s\n", pLine);
  std::fflush(stdout);
}

/// Holds a read of a "held" file until the test releases the file system.
void WaitForRelease() {
  if (!gAskedSaid.exchange(true))
    Say("asked");
  std::unique_lock lock(gLock);
  gReleased.wait(lock, [] { return gIsReleased; });
}

void ReleaseAll() {
  {
    std::lock_guard lock(gLock);
    gIsReleased = true;
  }
  gReleased.notify_all();
}

void* Init(fuse_conn_info*, fuse_config* pConfig) {
  // Nothing is cached: a test that changes the source sees it at once.
  pConfig->attr_timeout = 0;
  pConfig->entry_timeout = 0;
  pConfig->negative_timeout = 0;
  pConfig->use_ino = 0;
  Say("ready");
  return nullptr;
}

int GetAttr(const char* pPath, struct stat* pStatus, fuse_file_info*) {
  return ::lstat(SourceOf(pPath).c_str(), pStatus) == 0 ? 0 : -errno;
}

int ReadLink(const char* pPath, char* pBuffer, size_t pSize) {
  if (pSize == 0)
    return -EINVAL;
  const ssize_t length = ::readlink(SourceOf(pPath).c_str(), pBuffer, pSize - 1);
  if (length < 0)
    return -errno;
  pBuffer[length] = '\0';
  return 0;
}

int Access(const char* pPath, int pMode) {
  if (IsDenied(pPath) && (pMode & (R_OK | X_OK)) != 0)
    return -EACCES;
  return ::access(SourceOf(pPath).c_str(), pMode & ~W_OK) == 0 ? 0 : -errno;
}

int StatFs(const char*, struct statvfs* pStatus) {
  return ::statvfs(gSource.c_str(), pStatus) == 0 ? 0 : -errno;
}

int OpenDir(const char* pPath, fuse_file_info* pInfo) {
  if (IsDenied(pPath))
    return -EACCES;
  DIR* folder = ::opendir(SourceOf(pPath).c_str());
  if (!folder)
    return -errno;
  pInfo->fh = reinterpret_cast<uint64_t>(folder);
  return 0;
}

int ReadDir(const char*, void* pBuffer, fuse_fill_dir_t pFill, off_t, fuse_file_info* pInfo,
            fuse_readdir_flags) {
  DIR* folder = reinterpret_cast<DIR*>(pInfo->fh);
  ::rewinddir(folder);
  while (dirent* entry = ::readdir(folder))
    if (pFill(pBuffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
      break;
  return 0;
}

int ReleaseDir(const char*, fuse_file_info* pInfo) {
  ::closedir(reinterpret_cast<DIR*>(pInfo->fh));
  return 0;
}

int Open(const char* pPath, fuse_file_info* pInfo) {
  if ((pInfo->flags & O_ACCMODE) != O_RDONLY)
    return -EROFS;
  if (IsDenied(pPath))
    return -EACCES;
  const int file = ::open(SourceOf(pPath).c_str(), O_RDONLY);
  if (file < 0)
    return -errno;
  pInfo->fh = static_cast<uint64_t>(file);
  return 0;
}

int Read(const char* pPath, char* pBuffer, size_t pSize, off_t pOffset, fuse_file_info* pInfo) {
  if (NameBegins(pPath, "held"))
    WaitForRelease();
  const ssize_t read = ::pread(static_cast<int>(pInfo->fh), pBuffer, pSize, pOffset);
  return read < 0 ? -errno : static_cast<int>(read);
}

int Release(const char*, fuse_file_info* pInfo) {
  ::close(static_cast<int>(pInfo->fh));
  return 0;
}

} // namespace

int main(int pArgc, char** pArgv) {
  if (pArgc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE MOUNTPOINT\n", pArgv[0]);
    return 2;
  }
  char* source = ::realpath(pArgv[1], nullptr);
  if (!source) {
    std::fprintf(stderr, "%s: %s: %s\n", pArgv[0], pArgv[1], std::strerror(errno));
    return 2;
  }
  gSource = source;
  std::free(source);
  // Absolute: the unmount runs from wherever the FUSE loop left the
  // working directory.
  char* mountPoint = ::realpath(pArgv[2], nullptr);
  if (!mountPoint) {
    std::fprintf(stderr, "%s: %s: %s\n", pArgv[0], pArgv[2], std::strerror(errno));
    return 2;
  }
  gMountPoint = mountPoint;
  std::free(mountPoint);
  // A line releases the held reads; the end of standard input releases
  // them and unmounts: the main loop then ends.
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line))
      ReleaseAll();
    ReleaseAll();
    const std::string command = "fusermount3 -u -z -q '" + gMountPoint + "'";
    [[maybe_unused]] const int status = std::system(command.c_str());
  }).detach();
  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttr;
  operations.readlink = ReadLink;
  operations.access = Access;
  operations.statfs = StatFs;
  operations.opendir = OpenDir;
  operations.readdir = ReadDir;
  operations.releasedir = ReleaseDir;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  // Foreground, several threads (a held read holds one), read-only, and
  // named so that the test finds it in the mount
  // table.
  char program[] = "norvane-deny-fuse";
  char foreground[] = "-f";
  char options[] = "-o";
  char names[] = "ro,fsname=norvane-deny,subtype=norvane-deny";
  char* arguments[] = {program, foreground, options, names, pArgv[2], nullptr};
  const int status = fuse_main(5, arguments, &operations, nullptr);
  // The detached thread may still be unmounting: the process ends without
  // destroying the globals it uses.
  std::fflush(nullptr);
  std::_Exit(status);
}
