// Where the tests find the repository's files and the programs built beside
// them. The paths are compiled into one small source of their own, so that
// the other test sources do not depend on where the checkout lies and a
// clone in another folder reuses their compiled objects.
#pragma once

#include <string>

namespace norvane::test {

/// The repository's root folder (sources, tools/, scripts/, locale/).
const std::string& SourceDir();

/// The kept test data: tests/data below the repository's root.
const std::string& TestDataDir();

/// The norvane-find driver of this build.
const std::string& FindProgram();

/// The FUSE file system of this build that does not answer
/// (tools/hung-fuse); empty when libfuse3 was missing at the build.
const std::string& HungFuseProgram();

/// The FUSE view of a folder whose "denied..." entries refuse to be read
/// (tools/deny-fuse); empty when libfuse3 was missing at the build.
const std::string& DenyFuseProgram();

} // namespace norvane::test
