// The shell helpers that stand on item id lists: parsing below a folder,
// the desktop, volume-GUID texts, network names, display texts of values,
// the shell texts, and the shell's registration in the lower layers.
#include "foundation/PathUtils.h"
#include "services/GlobalContainer.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ItemIdList.h"
#include "shell/MimeTypes.h"
#include "shell/ShellServices.h"
#include "shell/ShellWin32.h"
#include "shell/SystemImageList.h"
#include "tests/shell/ShellTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace norvane {
namespace {

// These tests call the free shell helper functions and compare their results with known texts,
// with paths in a temporary folder or with the lower-level routine that should give the same
// answer. Unusable input is expected to give nullptr or an empty value, not an exception. The last
// test changes process-wide hooks through RegisterShellServices and must take them out again,
// because the behaviour before registration is checked as well.
TEST(ShellHelpers, ParsePathToItemIdList) {
  test::TShellTempDir dir;
  test::WriteFile(dir / "a/b.txt", "x");
  EXPECT_TRUE(ParsePathToItemIdList(nullptr, "")->IsSpecialFolder(TVellShellFolder::SF_DRIVES));
  EXPECT_EQ(ParsePathToItemIdList(nullptr, dir / "a")->Path(), dir / "a");
  EXPECT_EQ(ParsePathToItemIdList(nullptr, dir / "missing"), nullptr);
  // With a parent folder the text is read as names below it, one per part, so "a/b.txt" is
  // followed through two levels.
  TItemIdListPtr folder = TVellItemIdList::Parse(dir.Path());
  EXPECT_EQ(ParsePathToItemIdList(folder, "a/b.txt")->Path(), dir / "a/b.txt");
  EXPECT_EQ(ParsePathToItemIdList(folder, "a/none"), nullptr);
  EXPECT_EQ(ParsePathToItemIdList(folder, "../escape"), nullptr); // ".." is no name
  EXPECT_EQ(ParsePathToItemIdList(nullptr, "D:"), nullptr);       // no drive letters here
}

TEST(ShellHelpers, DesktopVolumeGuidsAndNetworkNames) {
  EXPECT_EQ(GetDesktopShellFolder(), GetDesktopShellFolder());
  EXPECT_EQ(GetDesktopShellFolder()->Depth(), 0);
  // The GUID is taken from between the braces and the rest of the path is ignored. Text without a
  // readable GUID gives an empty one.
  EXPECT_EQ(VolumeGuidFromPath("\\\\?\\Volume{0AC0837C-BBF8-452A-850D-79D08E667CA7}\\x"),
            TGuid("{0AC0837C-BBF8-452A-850D-79D08E667CA7}"));
  EXPECT_TRUE(VolumeGuidFromPath("\\\\?\\volume{nonsense}").IsEmpty());
  EXPECT_TRUE(VolumeGuidFromPath("C:\\x").IsEmpty());
  // Only the server part is kept; share and folder are cut off. A local item or null has no remote
  // name.
  EXPECT_EQ(GetNetworkRemoteName(TVellItemIdList::Parse("smb://server/share/x")), "smb://server");
  EXPECT_EQ(GetNetworkRemoteName(TVellItemIdList::Parse("/")), "");
  EXPECT_EQ(GetNetworkRemoteName(nullptr), "");
  // No volume is named by its GUID here: such a path is no item.
  EXPECT_EQ(ParsePathToItemIdList(nullptr, "\\\\?\\Volume{0AC0837C-BBF8-452A-850D-79D08E667CA7}\\"),
            nullptr);
}

TEST(ShellHelpers, LibrariesSaveIntoTheUserFoldersOfTheirKind) {
  using F = TVellShellFolder;
  // The expected path comes from the user's XDG folders, so the test holds whatever their location
  // is on this machine.
  EXPECT_EQ(GetLibraryDefaultSaveFolderPath(F::SF_LIBRARY_DOCUMENTS),
            TShellSpecialFolders::UserDir(TXdgUserDir::udDocuments));
  EXPECT_EQ(GetLibraryDefaultSaveFolderPath(F::SF_LIBRARY_PUBLIC),
            TShellSpecialFolders::UserDir(TXdgUserDir::udPublicShare));
  EXPECT_EQ(GetLibraryDefaultSaveFolderPath(F::SF_PERSONAL), "") << "no library";
  EXPECT_EQ(GetLibraryDefaultSaveFolderPath(TVellItemIdList::Parse("/")), "");
  EXPECT_EQ(GetLibraryDefaultSaveFolderPath(nullptr), "");
}

TEST(ShellHelpers, DisplayTextsOfValues) {
  // Whole kilobytes, rounded up (the thousands separator is the locale's).
  EXPECT_EQ(
      PropVariantToDisplayText(TShellPropertyValue::FromUInt64(1234567), TShellColumns::Size()),
      FormatFileSize(1234567, true));
  // 1234567 / 1024 is about 1205.6, which rounds up to 1206. Only the unit is checked, since the
  // separator varies.
  EXPECT_TRUE(FormatFileSize(1234567, true).ends_with(" KB"));
  // Ten bytes round up to a whole kilobyte. The same number under the Author column stays "10", so
  // the column decides the format, not the type of the value.
  EXPECT_EQ(PropVariantToDisplayText(TShellPropertyValue::FromUInt64(10), TShellColumns::Size()),
            "1 KB");
  EXPECT_EQ(PropVariantToDisplayText(TShellPropertyValue::FromUInt64(10), TShellColumns::Author()),
            "10");
  EXPECT_EQ(PropVariantToDisplayText(TShellPropertyValue(), TShellColumns::Size()), "");
  EXPECT_EQ(VariantToDisplayText(TVariant::FromString("text"), TShellColumns::Title()), "text");
}

TEST(ShellHelpers, TextsAndResourceParts) {
  EXPECT_EQ(GetShellText(TShellText::stNewFolder), "New Folder");
  EXPECT_EQ(GetShellText(TShellText::stInFolder), "In Folder");
  // Parts are counted from 0, so 3 is the last of four and 4 gives the fallback. A part that
  // exists but is empty is returned as it is, without the fallback.
  EXPECT_EQ(ResourceStringPart("a|b|c|d", 3, "x"), "d");
  EXPECT_EQ(ResourceStringPart("a|b|c|d", 4, "x"), "x");
  EXPECT_EQ(ResourceStringPart("a||c", 1, "x"), "");
  EXPECT_EQ(ResourceStringPart("only", 0, "x"), "only");
}

TEST(ShellHelpers, RegistrationResolvesDesktopLinksForThePathRoutines) {
  test::TShellTempDir dir;
  test::MakeDir(dir / "target");
  test::WriteFile(dir / "go.desktop",
                  "[Desktop Entry]\nType=Link\nURL=file://" + (dir / "target") + "\n");
  // Before registration the path comes back unchanged. This holds only while no earlier test has
  // left a resolver installed.
  EXPECT_EQ(TPath::ResolveShortCut(dir / "go.desktop"), dir / "go.desktop"); // not a symbolic link
  TVellGlobalContainer container;
  // Installs the resolver that reads the link's URL, so the same call now leads to the target
  // folder.
  RegisterShellServices(container);
  EXPECT_EQ(TPath::ResolveShortCut(dir / "go.desktop"), dir / "target");
  // The extension is given without its dot here and with it on the other side; size 16 must select
  // the small image list.
  EXPECT_EQ(GetFileTypeIconIndex("txt", 16), TVellSystemImageList::GetIndexFromExtension(
                                                 ".txt", TVellImageListSize::si_Small, false));
  // Both hooks are global and would outlive the container, so they are cleared for the tests that
  // follow.
  SetShortcutResolver(nullptr);
  SetFileTypeIcons(nullptr);
}

} // namespace
} // namespace norvane
