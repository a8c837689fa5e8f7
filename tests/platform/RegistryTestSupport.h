// A registry whose hives live in a private temporary folder, for the tests of
// the registry store and of the registry utilities built on it.
#pragma once

#include "platform/ErrorCodes.h"
#include "platform/Registry.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace norvane::regtest {

/// Points the registry at "user" and "machine" below a new temporary folder
/// (fRoot) for one test, and back at the default folders afterwards, with
/// the folder removed.
class TTemporaryRegistryTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvane-registry-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    TRegistry::SetStoreFolders((fRoot / "user").string(), (fRoot / "machine").string());
  }
  void TearDown() override {
    TRegistry::SetStoreFolders({}, {});
    std::error_code ignored;
    std::filesystem::remove_all(fRoot, ignored);
  }

  /// Creates the key (in the view pView adds to the access) and writes the
  /// value; fails the test on an error.
  static void Put(HKEY pRoot, const std::string& pKey, const std::string& pName,
                  const TRegistryValue& pValue, uint32_t pView = 0) {
    TRegKey key;
    ASSERT_EQ(TRegistry::CreateKey(pRoot, pKey, KEY_ALL_ACCESS | pView, key), ERROR_SUCCESS);
    ASSERT_EQ(TRegistry::SetValue(key, pName, pValue), ERROR_SUCCESS);
  }

  /// What was written so far to the user's hive becomes the machine hive
  /// (as an installer leaves it); the user's hive starts empty again.
  void MoveUserHiveToMachine() {
    std::filesystem::create_directories(fRoot / "machine");
    std::filesystem::rename(TRegistry::UserHiveFile(), TRegistry::MachineHiveFile());
  }

  std::filesystem::path fRoot;
};

} // namespace norvane::regtest
