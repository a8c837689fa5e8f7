// A view of a test's folder in which the folders and files whose names begin
// with "denied" cannot be read, and the reads of files whose names begin
// with "held" wait until the test releases them: tools/deny-fuse mounted on
// a folder of the test's. It refuses the denied ones to root as well, where
// permission bits stop nothing. The mount goes with the object (unmounted,
// the program waited for), also when a test fails half-way; when the test
// program itself dies, the FUSE program sees its input end and unmounts.
#pragma once

#include "tests/support/FuseTestProgram.h"
#include "tests/support/TestPaths.h"

#include <string>

namespace norvane::test {

class TDeniedFileSystem {
public:
  /// Bound of every wait of its own: only a hang reaches it.
  static constexpr int cWaitMs = TFuseTestProgram::cWaitMs;

  /// Shows pSource on the folder pMountPoint (both must exist); "" when it
  /// is up, else why it cannot be (no libfuse3 at the build, no /dev/fuse,
  /// the mount failed): the test skips with that text.
  std::string Start(const std::string& pSource, const std::string& pMountPoint) {
    return fProgram.Start(DenyFuseProgram(), {pSource, pMountPoint}, pMountPoint, "norvane-deny",
                          "tools/deny-fuse");
  }

  const std::string& MountPoint() const { return fProgram.MountPoint(); }

  /// The mount point is in the mount table.
  bool IsMounted() const { return fProgram.IsMounted(); }

  /// Whether a read of a "held" file is being held, without waiting (so
  /// that the caller can drive its event loop meanwhile).
  bool WasAsked() { return fProgram.HasSaid("asked"); }

  /// Answers the held reads and every later one.
  void Release() { fProgram.Send("release"); }

  /// Unmounts and waits for the program. Idempotent.
  void Stop() { fProgram.Stop(); }

private:
  TFuseTestProgram fProgram;
};

} // namespace norvane::test
