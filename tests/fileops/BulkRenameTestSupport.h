// What the bulk rename's tests share: a folder of their own with files made
// in it, read back by find and sha256sum, and a command's output.
#pragma once

#include "tests/fileops/FileOpsTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane::fileopstest {

/// The output of a shell command (stdout and stderr) without its trailing
/// line breaks; "<failed>" added when it exits with another code than 0.
inline std::string Output(const std::string& pCommand) {
  std::string output;
  if (Shell(pCommand, &output) != 0)
    output += "<failed>";
  while (!output.empty() && output.back() == '\n')
    output.pop_back();
  return output;
}

/// A test over files in a folder of its own.
class TBulkRenameFolderTest : public testing::Test {
protected:
  /// The file pName with pContent; its full path.
  std::string Make(const std::string& pName, const std::string& pContent = "x") {
    WriteFile(fDir / pName, pContent);
    return fDir / pName;
  }
  /// The folder as find lists it: each entry's name and inode, sorted.
  std::string Listing() {
    return Output("cd " + Sh(fDir.Path()) + " && find . -mindepth 1 -printf '%P %i\\n' | sort");
  }
  /// The digest of every file's content, sorted.
  std::string Digests() { return Output("cd " + Sh(fDir.Path()) + " && sha256sum * | sort"); }

  TTempFolder fDir;
};

} // namespace norvane::fileopstest
