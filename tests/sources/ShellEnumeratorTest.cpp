// The shell enumerator: which paths it takes, what it hands to the factory,
// and the items of the virtual folders (the desktop, the trash).
#include "sources/ShellEnumerator.h"

#include "model/metadata/MetaDataColumns.h"
#include "platform/Exceptions.h"
#include "shell/SystemImageList.h"
#include "sources/filesystem/FileSystemEnumerator.h"
#include "sources/filesystem/FileSystemEnumeratorDrives.h"
#include "sources/filesystem/NTApiEnumerator.h"
#include "tests/shell/ShellTestSupport.h"

#include <gtest/gtest.h>
#include <map>

namespace norvane {
namespace {

// Checks which enumerator ends up serving a path, both through the factory and by asking the shell
// enumerator directly, on a test desktop with its own home and data folders. The fixture exchanges
// the factory's list of registered classes for a new one holding the file system and shell
// classes, and puts the old list back at the end. Create shows what a caller of the factory gets,
// while TShellEnumerator::CreateForPath shows whether the shell enumerator takes the path itself.
// A dynamic cast on the result then tells which class does the work.
class ShellEnumerator : public testing::Test {
protected:
  void SetUp() override {
    // Exchanging with an empty list clears the registrations and returns the old ones in one call,
    // so the tests see just the classes registered here.
    fSaved = THierarchicalEnumeratorFactory::ExchangeRegisteredClasses({});
    RegisterFileSystemEnumerators();
    // Registered after the file system classes, yet expected at the front of the list: the first
    // test pins that order.
    RegisterShellEnumerator();
  }
  void TearDown() override {
    THierarchicalEnumeratorFactory::ExchangeRegisteredClasses(std::move(fSaved));
  }
  // The result may be of another class: a path the shell enumerator turns down with nullptr goes
  // on to the other registered ones.
  std::shared_ptr<IHierarchicalEnumerator> Create(const std::string& pPath) {
    return THierarchicalEnumeratorFactory::CreateForPath(pPath, {}, true);
  }
  std::vector<THierarchicalEnumeratorClass> fSaved;
  test::TTestDesktop fDesktop;
};

TEST_F(ShellEnumerator, IsAskedFirstAndLeavesRootedPathsToTheFileSystem) {
  EXPECT_EQ(THierarchicalEnumeratorFactory::GetRegisteredClassNames().front(), "TShellEnumerator");
  EXPECT_EQ(TShellEnumerator::CreateForPath("/tmp", {}), nullptr);
  EXPECT_EQ(TShellEnumerator::CreateForPath("C:\\Windows", {}), nullptr);
  EXPECT_EQ(TShellEnumerator::CreateForPath("smb://server/share", {}), nullptr); // another scheme
  EXPECT_EQ(TShellEnumerator::CreateForPath("no such place", {}), nullptr);
  // "This PC" stays the drive enumerator's.
  EXPECT_EQ(TShellEnumerator::CreateForPath("This PC", {}), nullptr);
  EXPECT_TRUE(std::dynamic_pointer_cast<TDriveEnumerator>(Create("This PC")));
}

TEST_F(ShellEnumerator, AKnownFolderWithAPathEndsWithTheFileSystemEnumerators) {
  test::MakeDir(fDesktop.Home() + "/Docs");
  test::WriteFile(fDesktop.Home() + "/Docs/r.txt", "r");
  // $HOME goes into the file unexpanded, so finding r.txt below also depends on the variable being
  // resolved.
  fDesktop.WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  for (const std::string& path :
       std::vector<std::string>{"Docs", "shell:Docs", "shell:" + fDesktop.Home() + "/Docs"}) {
    std::shared_ptr<IHierarchicalEnumerator> enumerator = Create(path);
    ASSERT_TRUE(enumerator) << path;
    // A cast that succeeds would mean the shell enumerator kept a folder that has a real path.
    EXPECT_FALSE(std::dynamic_pointer_cast<TShellEnumerator>(enumerator)) << path;
    ASSERT_TRUE(enumerator->Next()) << path;
    EXPECT_EQ(enumerator->GetObjectName(), "r.txt");
  }
}

TEST_F(ShellEnumerator, TheNetworkGoesToTheNetworkEnumerators) {
  // None is registered on this desktop: the factory says so for "\\*".
  try {
    Create("shell:::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}");
    ADD_FAILURE();
  } catch (const ENotSupportedException& e) {
    EXPECT_EQ(std::string(e.what()), "This path type is not supported: \\\\*");
  }
}

TEST_F(ShellEnumerator, TheTrashListsItsItemsAndHandsFoldersToTheFileSystem) {
  const std::string trash = fDesktop.Data() + "/Trash";
  test::WriteFile(trash + "/files/old.txt", "12345");
  // The pair shares the stored name old.txt; the item is shown under the last part of Path,
  // report.txt, while its full path stays that of the stored file.
  test::WriteFile(trash + "/info/old.txt.trashinfo", "[Trash Info]\nPath=/home/u/report.txt\n");
  // No trashinfo goes with this folder, so it is expected under its stored name, "dir".
  test::WriteFile(trash + "/files/dir/inner.txt", "i");
  std::shared_ptr<IHierarchicalEnumerator> enumerator = Create("Trash");
  auto shell = std::dynamic_pointer_cast<TShellEnumerator>(enumerator);
  ASSERT_TRUE(shell);
  std::map<std::string, bool> items;
  while (enumerator->Next()) {
    items[enumerator->GetObjectName()] = enumerator->IsFolder();
    if (enumerator->GetObjectName() == "report.txt") {
      EXPECT_EQ(enumerator->GetSize(), 5);
      EXPECT_EQ(enumerator->GetFullPath(), trash + "/files/old.txt");
      EXPECT_EQ(enumerator->GetAttributes() & 0x10, 0u);
      EXPECT_NE(enumerator->GetLastChangeDate().Date, 0);
      EXPECT_EQ(
          shell->GetItemIdList()->DisplayName(TItemIdListDisplayNameFormat::dnfAbsoluteParsing),
          "trash:///old.txt");
      // Starts at -1 so that the icon lookup depends on GetImage having set it.
      int index = -1;
      EXPECT_TRUE(shell->GetImage(TImageKind::ikNormal, 16, index));
      EXPECT_EQ(TVellSystemImageList::GetIconNames(index).front(), "text-plain");
      EXPECT_FALSE(shell->GetImage(TImageKind::ikState, 16, index));
    }
    if (enumerator->GetObjectName() == "dir") {
      EXPECT_EQ(enumerator->GetSize(), 0);
      EXPECT_EQ(enumerator->GetAttributes() & 0x10, 0x10u);
      std::shared_ptr<IHierarchicalEnumerator> child = enumerator->GetChildHierarchicalEnumerator();
      ASSERT_TRUE(child);
      EXPECT_FALSE(std::dynamic_pointer_cast<TShellEnumerator>(child));
      ASSERT_TRUE(child->Next());
      EXPECT_EQ(child->GetObjectName(), "inner.txt");
    }
  }
  // Also proves that both branches in the loop ran, since a missing item would skip its checks
  // silently. The map leaves the order of listing open.
  EXPECT_EQ(items, (std::map<std::string, bool>{{"report.txt", false}, {"dir", true}}));
  EXPECT_EQ(enumerator->GetAdditionalMetaData(),
            (TMetaDataArray{MetaDataColumn(TViewType::vt_FullPath), ItemIdListColumn}));
  // Reset starts again.
  enumerator->Reset({});
  // The loop ran until Next gave false, so true here means Reset went back to the start.
  EXPECT_TRUE(enumerator->Next());
}

TEST_F(ShellEnumerator, TheDesktopListsItsPlacesAndItsFiles) {
  test::WriteFile(fDesktop.Home() + "/Desktop/note.txt", "n");
  std::shared_ptr<IHierarchicalEnumerator> enumerator =
      Create("shell:::{00021400-0000-0000-C000-000000000046}");
  ASSERT_TRUE(std::dynamic_pointer_cast<TShellEnumerator>(enumerator));
  std::vector<std::string> names;
  std::shared_ptr<IHierarchicalEnumerator> computer;
  while (enumerator->Next()) {
    names.push_back(enumerator->GetObjectName());
    if (names.back() == "This PC")
      computer = enumerator->GetChildHierarchicalEnumerator();
  }
  // A vector, so the order counts: the virtual places come before the files.
  EXPECT_EQ(names, (std::vector<std::string>{"This PC", "Network", "Trash", "note.txt"}));
  // A child without a path is read by a shell enumerator of its own, without prompts.
  auto shellChild = std::dynamic_pointer_cast<TShellEnumerator>(computer);
  // Also fails if "This PC" was not listed, as the cast of a null pointer is null. Asked for by
  // name, the same place goes to TDriveEnumerator instead.
  ASSERT_TRUE(shellChild);
  EXPECT_FALSE(shellChild->PromptForPasswords());
  // Set before the first Next, so the drives listed are this single root and not those of the
  // machine.
  SetComputerDrivesQuery([] { return std::vector<std::string>{"/"}; });
  ASSERT_TRUE(computer->Next());
  EXPECT_EQ(computer->GetFullPath(), "/");
  EXPECT_FALSE(computer->Next());
  // TearDown does not touch the query, so the test takes its own one out again.
  SetComputerDrivesQuery(nullptr);
}

} // namespace
} // namespace norvane
