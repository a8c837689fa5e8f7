// norvane-hung-fuse: a FUSE file system that does not answer, for the tests
// of a location on a mount that hangs (a dead network share, a stuck FUSE
// program). Every question about a file (stat, statfs, open, list) waits
// until the test releases the file system by writing a line to the
// program's standard input or closing it; then the mount is an empty
// folder. The program says "ready" on its standard output once the kernel
// has the mount, and "asked" the first time a question waits, and runs
// until it is unmounted (fusermount3 -u MOUNTPOINT).
//
//   norvane-hung-fuse MOUNTPOINT
#define FUSE_USE_VERSION 31
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fuse3/fuse.h>
#include <iostream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex gLock;
std::condition_variable gReleased;
bool gIsReleased = false; // Guarded by gLock.
std::atomic<bool> gAskedSaid{false};

void Say(const char* pLine) {
  std::printf("%s\n", pLine);
  std::fflush(stdout);
}

/// Holds the question until the test releases the file system.
void WaitForRelease() {
  if (!gAskedSaid.exchange(true))
    Say("asked");
  std::unique_lock lock(gLock);
  gReleased.wait(lock, [] { return gIsReleased; });
}

void* Init(fuse_conn_info*, fuse_config* pConfig) {
  // Nothing is cached: every stat asks again.
  pConfig->attr_timeout = 0;
  pConfig->entry_timeout = 0;
  pConfig->negative_timeout = 0;
  Say("ready");
  return nullptr;
}

int GetAttr(const char* pPath, struct stat* pStatus, fuse_file_info*) {
  WaitForRelease();
  std::memset(pStatus, 0, sizeof *pStatus);
  if (std::strcmp(pPath, "/") != 0)
    return -ENOENT;
  pStatus->st_mode = S_IFDIR | 0755;
  pStatus->st_nlink = 2;
  pStatus->st_uid = ::getuid();
  pStatus->st_gid = ::getgid();
  return 0;
}

int StatFs(const char*, struct statvfs* pStatus) {
  WaitForRelease();
  std::memset(pStatus, 0, sizeof *pStatus);
  pStatus->f_bsize = 4096;
  pStatus->f_frsize = 4096;
  pStatus->f_namemax = 255;
  return 0;
}

int OpenDir(const char* pPath, fuse_file_info*) {
  WaitForRelease();
  return std::strcmp(pPath, "/") == 0 ? 0 : -ENOENT;
}

int ReadDir(const char*, void* pBuffer, fuse_fill_dir_t pFill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  WaitForRelease();
  pFill(pBuffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  pFill(pBuffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Access(const char*, int) {
  WaitForRelease();
  return 0;
}

} // namespace

int main(int pArgc, char** pArgv) {
  if (pArgc != 2) {
    std::fprintf(stderr, "usage: %s MOUNTPOINT\n", pArgv[0]);
    return 2;
  }
  // The release: a line on standard input, or its end.
  std::thread([] {
    std::string line;
    std::getline(std::cin, line);
    {
      std::lock_guard lock(gLock);
      gIsReleased = true;
    }
    gReleased.notify_all();
  }).detach();
  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttr;
  operations.statfs = StatFs;
  operations.opendir = OpenDir;
  operations.readdir = ReadDir;
  operations.access = Access;
  // Foreground, several threads (each waiting question holds one), and the
  // mount named so that the test finds it in the mount table.
  char program[] = "norvane-hung-fuse";
  char foreground[] = "-f";
  char options[] = "-o";
  char names[] = "fsname=norvane-hung,subtype=norvane-hung";
  char* arguments[] = {program, foreground, options, names, pArgv[1], nullptr};
  return fuse_main(5, arguments, &operations, nullptr);
}
