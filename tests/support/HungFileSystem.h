// A FUSE mount that does not answer, for the tests of locations on a dead
// network share or a stuck FUSE program: tools/hung-fuse mounted on a
// folder of the test's, every stat, statfs and listing of it held until the
// test releases it; then it is an empty folder, and the test unmounts it.
// The mount goes with the object (released, unmounted, the program waited
// for), also when a test fails half-way.
#pragma once

#include "tests/support/FuseTestProgram.h"
#include "tests/support/TestPaths.h"

#include <string>

namespace norvane::test {

class THungFileSystem {
public:
  /// Bound of every wait of its own: only a hang reaches it.
  static constexpr int cWaitMs = TFuseTestProgram::cWaitMs;

  /// Mounts the file system on the folder pMountPoint (which must exist);
  /// "" when it is up, else why it cannot be (no libfuse3 at the build, no
  /// /dev/fuse, the mount failed): the test skips with that text.
  std::string Start(const std::string& pMountPoint) {
    return fProgram.Start(HungFuseProgram(), {pMountPoint}, pMountPoint, "norvane-hung",
                          "tools/hung-fuse");
  }

  const std::string& MountPoint() const { return fProgram.MountPoint(); }

  /// The mount point is in the mount table (read without asking the mount).
  bool IsMounted() const { return fProgram.IsMounted(); }

  /// Waits until a question to the mount is being held; false after
  /// cWaitMs.
  bool WaitUntilAsked() { return fProgram.WaitForLine("asked"); }

  /// Answers every held question and every later one.
  void Release() {
    fProgram.Send("release");
    fProgram.CloseInput();
  }

  /// Releases, unmounts (lazily when a late question still holds the mount
  /// busy) and waits for the program. Idempotent.
  void Stop() { fProgram.Stop(); }

private:
  TFuseTestProgram fProgram;
};

} // namespace norvane::test
