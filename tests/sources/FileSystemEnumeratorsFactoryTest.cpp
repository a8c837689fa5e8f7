// The local enumerators as the factory sees them: the NT-API enumerator asked
// first unless heoLegacy leaves folders to the file-system enumerator, the
// drive enumerator for the Computer folder, and masks that filter one level.
#include "platform/Exceptions.h"
#include "sources/filesystem/FileSystemEnumerator.h"
#include "sources/filesystem/FileSystemEnumeratorDrives.h"
#include "sources/filesystem/NTApiEnumerator.h"
#include "tests/platform/FileSystemTestSupport.h"
#include "tests/support/MountTestSupport.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

using fstest::TTempDir;
using TFlag = THierarchicalEnumeratorFlag;

class LocalEnumeratorsFactoryTest : public testing::Test {
protected:
  void SetUp() override {
    fSaved = THierarchicalEnumeratorFactory::ExchangeRegisteredClasses({});
    RegisterFileSystemEnumerators();
  }
  void TearDown() override {
    THierarchicalEnumeratorFactory::ExchangeRegisteredClasses(std::move(fSaved));
  }
  std::vector<THierarchicalEnumeratorClass> fSaved;
};

TEST_F(LocalEnumeratorsFactoryTest, RegistersNTApiFirstAndFileSystemAndDrivesAfter) {
  EXPECT_EQ(
      THierarchicalEnumeratorFactory::GetRegisteredClassNames(),
      (std::vector<std::string>{"TNTApiEnumerator", "TFileSystemEnumerator", "TDriveEnumerator"}));
}

TEST_F(LocalEnumeratorsFactoryTest, LegacyFlagGivesTheFileSystemEnumerator) {
  TTempDir dir;
  auto fast = THierarchicalEnumeratorFactory::CreateForPath(dir.Path(), {}, true);
  EXPECT_TRUE(std::dynamic_pointer_cast<TNTApiEnumerator>(fast));
  auto legacy = THierarchicalEnumeratorFactory::CreateForPath(
      dir.Path(), THierarchicalEnumeratorOptions::Create({TFlag::heoLegacy}, nullptr), true);
  EXPECT_TRUE(std::dynamic_pointer_cast<TFileSystemEnumerator>(legacy));
}

TEST_F(LocalEnumeratorsFactoryTest, AMaskListsOnlyMatchingEntriesOfItsFolder) {
  TTempDir dir;
  fstest::WriteFile(dir / "a.txt", "");
  fstest::WriteFile(dir / "b.log", "");
  fstest::MakeDir(dir / "c.txt");
  fstest::WriteFile(dir / "c.txt/inner.log", "");
  auto enumerator = THierarchicalEnumeratorFactory::CreateForPath(dir / "*.txt", {}, true);
  std::set<std::string> names;
  std::shared_ptr<IHierarchicalEnumerator> child;
  while (enumerator->Next()) {
    names.insert(enumerator->GetObjectName());
    if (enumerator->IsFolder())
      child = enumerator->GetChildHierarchicalEnumerator();
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "c.txt"}));
  // The matching folder's children are read whole.
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->Next());
  EXPECT_EQ(child->GetObjectName(), "inner.log");
}

TEST_F(LocalEnumeratorsFactoryTest, AFolderNamedLikeAMaskIsThatFolder) {
  TTempDir dir;
  fstest::MakeDir(dir / "a*b");
  fstest::WriteFile(dir / "a*b/inside.txt", "");
  fstest::MakeDir(dir / "aXb");
  fstest::WriteFile(dir / "aXb/beside.txt", "");
  for (const char* folder : {"a*b", "a?b"}) {
    SCOPED_TRACE(folder);
    auto enumerator = THierarchicalEnumeratorFactory::CreateForPath(dir / folder, {}, true);
    std::set<std::string> names;
    while (enumerator->Next())
      names.insert(enumerator->GetObjectName());
    // The existing folder "a*b" lists its own content; "a?b" names nothing
    // and stays a mask over the folder (it takes both folders).
    const std::set<std::string> expected = std::string(folder) == "a*b"
                                               ? std::set<std::string>{"inside.txt"}
                                               : std::set<std::string>{"a*b", "aXb"};
    EXPECT_EQ(names, expected);
  }
}

TEST_F(LocalEnumeratorsFactoryTest, TheComputerFolderListsTheMountPointsOfRealFileSystems) {
  auto drives = THierarchicalEnumeratorFactory::CreateForPath("This PC", {}, true);
  ASSERT_TRUE(std::dynamic_pointer_cast<TDriveEnumerator>(drives));
  std::set<std::string> listed;
  while (drives->Next()) {
    EXPECT_TRUE(drives->IsFolder());
    EXPECT_TRUE(IsMountPoint(drives->GetObjectName())) << drives->GetObjectName();
    listed.insert(drives->GetFullPath());
  }
  EXPECT_TRUE(listed.count("/"));
  EXPECT_FALSE(listed.count("/proc/")); // a pseudo file system is no drive
  // The drives findmnt shows (read again while another program's mount
  // makes the two readings differ).
  std::set<std::string> expected;
  for (int attempt = 0; attempt < 20; ++attempt) {
    expected.clear();
    for (const std::string& drive : test::FindmntDrives())
      expected.insert(drive == "/" ? drive : drive + "/");
    if (expected == listed)
      break;
    listed.clear();
    drives->Reset({THierarchicalEnumeratorFlag::heoDefault});
    while (drives->Next())
      listed.insert(drives->GetFullPath());
  }
  EXPECT_EQ(listed, expected);
  // With an allowed set, only drives of those types.
  TDriveEnumerator ramDisks({TDriveType::dtRamDisk});
  while (ramDisks.Next())
    EXPECT_EQ(GetCachedDriveType(ramDisks.GetObjectName()), TDriveType::dtRamDisk);
}

} // namespace
} // namespace norvane
