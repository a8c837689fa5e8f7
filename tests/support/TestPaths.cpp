// The paths of this build, passed by the build system to this file alone.
#include "tests/support/TestPaths.h"

namespace norvane::test {

const std::string& SourceDir() {
  static const std::string path = NORVANE_SOURCE_DIR;
  return path;
}

const std::string& TestDataDir() {
  static const std::string path = NORVANE_SOURCE_DIR "/tests/data";
  return path;
}

const std::string& FindProgram() {
  static const std::string path = NORVANE_FIND_PROGRAM;
  return path;
}

const std::string& HungFuseProgram() {
  static const std::string path = NORVANE_HUNG_FUSE_PROGRAM;
  return path;
}

const std::string& DenyFuseProgram() {
  static const std::string path = NORVANE_DENY_FUSE_PROGRAM;
  return path;
}

} // namespace norvane::test
