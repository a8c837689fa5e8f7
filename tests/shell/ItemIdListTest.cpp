// Item id lists: the serialized form (byte for byte, and damaged data),
// parsing, structure, comparison, names, attributes, properties, changes to
// the file system and commands.
#include "shell/ItemIdList.h"

#include "foundation/DateUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "shell/ColumnCatalogue.h"
#include "tests/shell/ShellTestSupport.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

using test::MakeDir;
using test::TShellTempDir;
using test::TTestDesktop;
using test::WriteFile;
using D = TItemIdListDisplayNameFormat;
using C = TItemIdListComparison;

// Pc, Net and Trash are the roots that the tests build lists from. Drives and disk images are put
// below Pc and remote roots below Net, because the list rules tie an id's kind to the id before
// it.
TItemId Pc() {
  return TItemId::VirtualFolder(TShellClassIds::Computer);
}
TItemId Net() {
  return TItemId::VirtualFolder(TShellClassIds::Network);
}
TItemId Trash() {
  return TItemId::VirtualFolder(TShellClassIds::RecycleBin);
}
// The name goes in as raw bytes, so it need not be UTF-8: the round trip below uses one with the
// byte FF.
TItemId E(std::string_view pName) {
  return TItemId::Entry(pName);
}

// --- The serialized form -------------------------------------------------------------

TEST(ItemIdBytes, HaveTheDocumentedLayout) {
  // [This PC][drive "/"][entry "a"]: sizes little-endian, kind, payload, 00 00.
  const std::string bytes = ItemIdsToBytes({Pc(), TItemId::Drive("/"), E("a")});
  // A record's size counts its own two bytes and the kind byte: 0x13 is 2 + 1 + 16 for the class
  // id, and 4 is 2 + 1 + 1 for a name of one byte. The first three fields of the class id are
  // little-endian, so 20D04FE0 starts with E0. The lengths are given because the text holds zero
  // bytes, and "\x31" stands apart from "a" because the escape would otherwise take the "a" as a
  // further hex digit.
  const std::string expected =
      std::string("\x13\x00\x1F", 3) +
      std::string("\xE0\x4F\xD0\x20\xEA\x3A\x69\x10\xA2\xD8\x08\x00\x2B\x30\x30\x9D", 16) +
      std::string("\x04\x00\x2F/", 4) +
      std::string("\x04\x00\x31"
                  "a",
                  4) +
      std::string("\x00\x00", 2);
  EXPECT_EQ(bytes, expected);
  // The desktop is the empty list, so its serialized form is just the closing zero size.
  EXPECT_EQ(ItemIdsToBytes({}), std::string("\x00\x00", 2));
}

TEST(ItemIdBytes, RoundTripByteForByte) {
  // The lists cover the kinds of root and a list that starts with an entry, which is a file of the
  // desktop. The name of 300 bytes makes a record of 303 bytes, 0x012F, so the high byte of the
  // size is needed too.
  const std::vector<TItemIds> lists = {
      {},
      {Pc()},
      {Pc(), TItemId::Drive("/"), E("home"), E("u"), E("r\xFFport.txt")},
      {Pc(), TItemId::Drive("/media/usb stick"), E("x")},
      {Pc(), {TItemIdKind::idkVDiskRoot, "/data/disk.img"}, E("Windows"), E("x.dll")},
      {Net(), {TItemIdKind::idkRemoteRoot, "smb://server"}, E("share"), E("a b")},
      {Trash(), E("old.txt.2"), E("inner")},
      {E("on the desktop")},
      {{TItemIdKind::idkSearch, "System.Generic.String:report"}},
      {Pc(), TItemId::Drive("/"), E(std::string(300, 'n'))},
  };
  for (const TItemIds& ids : lists) {
    const std::string bytes = ItemIdsToBytes(ids);
    EXPECT_EQ(BytesToItemIds(bytes), ids);
    // The item class must give back the very bytes it was loaded from, through both of its
    // accessors, and not just an equal list.
    auto item = TVellItemIdList::LoadFromBytes(bytes);
    EXPECT_EQ(item->SaveToBytes(), bytes);
    EXPECT_EQ(*item->WindowsPointer(), bytes);
    // The depth counts ids without the terminator, so the empty list has depth 0 and is still a
    // proper item.
    EXPECT_EQ(item->Depth(), static_cast<int32_t>(ids.size()));
  }
}

// One damaged input. Name becomes the test's name and Reason is a fragment that the error message
// must contain, so a case cannot pass by failing for a different reason.
struct TDamagedCase {
  const char* Name;
  std::string Bytes;
  const char* Reason;
};

class ItemIdBytesDamaged : public testing::TestWithParam<TDamagedCase> {};

TEST_P(ItemIdBytesDamaged, RaiseInvalidDataWithTheReason) {
  const TDamagedCase& c = GetParam();
  // The exception is caught by hand because both its code and its text are checked, which
  // EXPECT_THROW cannot do. FAIL leaves the test at once when the bytes are accepted.
  try {
    BytesToItemIds(c.Bytes);
    FAIL() << c.Name << " was read";
  } catch (const EVistrelError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_INVALID_DATA) << c.Name;
    EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos)
        << c.Name << ": " << e.what();
  }
  // Loading an item from the same bytes must throw as well. It does not yield an invalid item, as
  // parsing an unusable text does.
  EXPECT_THROW(TVellItemIdList::LoadFromBytes(c.Bytes), EVistrelError);
}

// Builds one record without checking the kind or the payload, so that records which break the
// rules can be written. The size goes low byte first: Id(0x31, "a") gives 04 00 31 61. The size
// has 16 bits, so a payload may have at most 65532 bytes. The braces build the string from single
// characters, which keeps a zero high byte.
std::string Id(uint8_t pKind, std::string_view pPayload) {
  const size_t size = pPayload.size() + 3;
  return std::string{static_cast<char>(size & 0xFF), static_cast<char>(size >> 8),
                     static_cast<char>(pKind)} +
         std::string(pPayload);
}
// The length is given because the literal would otherwise end at its first zero byte and leave an
// empty string.
const std::string cEnd("\x00\x00", 2);
// Cuts off the terminator and keeps the 19 bytes of the record (2 + 1 + 16), so that another
// record can follow it.
std::string PcBytes() {
  return ItemIdsToBytes({Pc()}).substr(0, 19);
}

// A case keeps the rest of its list in order where that matters, so that the wanted rule is the
// one that fails: the relative drive stands below This PC and the remote root below the network.
// In "size beyond the data" the size claims 255 bytes, while the data holds 8 in all: 2 for the
// size, 1 for the kind, 3 for "abc" and 2 for the end. A size of 2 is too small because the size
// and the kind alone take 3 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItemIdBytesDamaged,
    testing::Values(
        TDamagedCase{"empty", "", "without its closing zero size"},
        TDamagedCase{"one byte", std::string("\x00", 1), "without its closing zero size"},
        TDamagedCase{"no end", Id(0x31, "a"), "without its closing zero size"},
        TDamagedCase{"size 2", std::string("\x02\x00\x31", 3) + cEnd, "has the size 2"},
        TDamagedCase{"size beyond the data",
                     std::string("\xFF\x00\x31"
                                 "abc",
                                 6) +
                         cEnd,
                     "only 8 bytes follow"},
        TDamagedCase{"bytes after the end", Id(0x31, "a") + cEnd + "x", "follow the closing"},
        TDamagedCase{"unknown kind", Id(0x77, "a") + cEnd, "unknown kind 0x77"},
        TDamagedCase{"slash in a name", Id(0x31, "a/b") + cEnd, "holds \"/\""},
        TDamagedCase{"dot dot", Id(0x31, "..") + cEnd, "\"..\""},
        TDamagedCase{"nul in a name", Id(0x31, std::string("a\0b", 3)) + cEnd, "NUL"},
        TDamagedCase{"relative drive", PcBytes() + Id(0x2F, "home") + cEnd, "not absolute"},
        TDamagedCase{"drive at the top", Id(0x2F, "/") + cEnd, "cannot stand"},
        TDamagedCase{"entry below a search", Id(0x61, "q") + Id(0x31, "a") + cEnd, "cannot stand"},
        TDamagedCase{"remote root with a path",
                     Id(0x1F, ItemIdsToBytes({Net()}).substr(3, 16)) + Id(0x51, "http://h/x") +
                         cEnd,
                     "scheme://authority"},
        TDamagedCase{"short class id", Id(0x1F, "abc") + cEnd, "not 16 bytes"}),
    [](const testing::TestParamInfo<TDamagedCase>& pInfo) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "size 2"
      // becomes "size_2". The names must still differ from each other after the replacement. The
      // cast is needed because isalnum is undefined for negative character values.
      std::string name = pInfo.param.Name;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
          c = '_';
      return name;
    });

TEST(ItemIdBytes, ItemsThatBreakTheRulesCannotBeMade) {
  EXPECT_THROW(ItemIdsToBytes({E("a/b")}), EInvalidArgumentValue);
  // A plain entry cannot stand directly below This PC; a drive or another root has to come
  // between.
  EXPECT_THROW(TVellItemIdList({Pc(), E("x")}), EVistrelError);
  // With its header this record would need 70003 bytes, more than the 65535 that its 16-bit size
  // can tell.
  EXPECT_THROW(TVellItemIdList({TItemId::Entry(std::string(70000, 'x'))}), EVistrelError);
}

// --- Parsing ---------------------------------------------------------------------------

class ItemIdListParse : public testing::Test {
protected:
  TTestDesktop fDesktop;
  TShellTempDir fDir;
};

TEST_F(ItemIdListParse, TextsOfTheKnownForms) {
  // The folder a/b is left out on purpose. The text "a/./b/../c" has to be shortened as text,
  // since the file system would refuse to go through a missing folder.
  MakeDir(fDir / "a/c");
  struct TCase {
    std::string Text;
    TItemIds Ids;
  };
  // The ids of the scratch folder depend on where it lies, so the expected list is taken from the
  // class instead of being written out.
  const TItemIds c = TVellItemIdList::CreateSimpleIdList(fDir / "a/c")->Ids();
  const std::vector<TCase> cases = {
      {"/", {Pc(), TItemId::Drive("/")}},
      {fDir / "a/c", c},
      {fDir / "a/c/", c},
      {"\"" + (fDir / "a/c") + "\"", c},
      {fDir / "a/./b/../c", c},
      {fDir.Path() + "//a///c", c},
      {"file://" + (fDir / "a/c"), c},
      {"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", {Pc()}},
      {"shell:::{20d04fe0-3aea-1069-a2d8-08002b30309d}", {Pc()}},
      {"computer:///", {Pc()}},
      {"network:///", {Net()}},
      {"\\\\*", {Net()}},
      {"::{00021400-0000-0000-C000-000000000046}", {}},
      {"smb://Server/a%20b/c",
       {Net(), {TItemIdKind::idkRemoteRoot, "smb://Server"}, E("a b"), E("c")}},
      {"SFTP://u@h:22/x/", {Net(), {TItemIdKind::idkRemoteRoot, "sftp://u@h:22"}, E("x")}},
      {"\\\\server\\share\\x",
       {Net(), {TItemIdKind::idkRemoteRoot, "smb://server"}, E("share"), E("x")}},
  };
  for (const TCase& t : cases) {
    TItemIdListPtr item = TVellItemIdList::Parse(t.Text);
    // This has to come before the comparison: an invalid item has depth 0 too, so the desktop's
    // empty list could not be told from a failed parse by its ids.
    ASSERT_FALSE(item->IsInvalid()) << t.Text;
    EXPECT_EQ(item->Ids(), t.Ids) << t.Text;
  }
}

TEST_F(ItemIdListParse, NativePathsResolveWhenFirstUsed) {
  const std::string path = fDir / "later.txt";
  TItemIdListPtr item = TVellItemIdList::Parse(path);
  // Asking for the state or for the path must not start the resolution.
  EXPECT_FALSE(item->IsResolved());
  EXPECT_EQ(item->Path(), path); // answered from the text
  EXPECT_FALSE(item->IsResolved());
  // The file is made after the parsing, and the item still turns out valid. That proves that Parse
  // did not look at the file system; IsInvalid is the call that does.
  WriteFile(path, "x");
  EXPECT_FALSE(item->IsInvalid());
  EXPECT_TRUE(item->IsResolved());
}

TEST_F(ItemIdListParse, TextsThatNameNothingGiveInvalidItemsThatKeepTheText) {
  // The texts fail in different ways: a missing path, a drive letter, a relative name, an unknown
  // display name, a trash address with a host, and an address with a query.
  for (const std::string& text :
       {fDir / "no/such", std::string("C:\\Windows"), std::string("relative/name"),
        std::string("Nowhere\\x"), std::string("trash://host/x"), std::string("http://h/?q=1")}) {
    TItemIdListPtr item = TVellItemIdList::Parse(text);
    EXPECT_TRUE(item->IsInvalid()) << text;
    EXPECT_EQ(item->Depth(), 0) << text;
    // The display path gives back the text that was parsed, so a user can be told what was not
    // found, while the normal name stays empty.
    EXPECT_EQ(item->DisplayPath(), text) << text;
    EXPECT_EQ(item->DisplayName(D::dnfNormal), "") << text;
    // An invalid item has no parent to return, so the call throws. ADD_FAILURE is used here
    // because FAIL would leave the loop and skip the remaining texts.
    try {
      item->GetParent();
      ADD_FAILURE() << text;
    } catch (const EVistrelError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(
          "Could not get the parent ItemIdList for invalid ItemIdList: "))
          << e.what();
    }
  }
  // This compares pointers: the empty text yields the shared null item itself. It is invalid,
  // unlike the desktop, whose list is also empty.
  EXPECT_EQ(TVellItemIdList::Parse(""), TVellItemIdList::NullItemIdList());
  EXPECT_TRUE(TVellItemIdList::Parse("")->IsInvalid());
}

TEST_F(ItemIdListParse, DisplayNamePathsStartAtASpecialFolder) {
  MakeDir(fDesktop.Home() + "/Documents/Reports");
  WriteFile(fDesktop.Home() + "/Documents/Reports/q1.txt", "x");
  // The Documents folder is looked up through this user-dirs setting, so it must be written before
  // the text is parsed.
  fDesktop.WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  // Both separators are mixed, and the letter case differs from the disk. The path that comes back
  // has the spelling of the disk, "Documents/Reports".
  TItemIdListPtr item = TVellItemIdList::Parse("documents\\REPORTS/q1.txt");
  ASSERT_FALSE(item->IsInvalid());
  EXPECT_EQ(item->Path(), fDesktop.Home() + "/Documents/Reports/q1.txt");
  TItemIdListPtr computer = TVellItemIdList::Parse("This PC");
  EXPECT_TRUE(computer->IsSpecialFolder(TVellShellFolder::SF_DRIVES));
  // An absolute path may follow the name of This PC and leads to the same folder as the path
  // alone.
  TItemIdListPtr below = TVellItemIdList::Parse("This PC\\" + (fDir / ""));
  ASSERT_FALSE(below->IsInvalid());
  EXPECT_EQ(below->Path(), fDir.Path());
  // A known first part is not enough: the rest must exist as well.
  EXPECT_TRUE(TVellItemIdList::Parse("Documents\\nothing.txt")->IsInvalid());
}

TEST_F(ItemIdListParse, AbsoluteParsingNamesReadBackToTheSameIds) {
  MakeDir(fDir / "x y");
  WriteFile(fDesktop.Data() + "/Trash/files/t.txt", "t");
  MakeDir(fDesktop.Home() + "/Desktop");
  WriteFile(fDesktop.Home() + "/Desktop/note", "n");
  // The remote names need escaping on the way out and decoding on the way back: a space, a percent
  // sign and a letter of two UTF-8 bytes. The trash entry and the scratch folder were made above,
  // so that their names can be found again.
  const std::vector<TItemIds> lists = {
      {},
      {Pc()},
      {Net()},
      {Trash()},
      {Trash(), E("t.txt")},
      {Pc(), TItemId::Drive("/")},
      TVellItemIdList::CreateSimpleIdList(fDir / "x y")->Ids(),
      {Net(), {TItemIdKind::idkRemoteRoot, "smb://h"}, E("a b%"), E("\xC3\xA4")},
  };
  for (const TItemIds& ids : lists) {
    auto item = std::make_shared<TVellItemIdList>(ids);
    const std::string name = item->DisplayName(D::dnfAbsoluteParsing);
    TItemIdListPtr again = TVellItemIdList::Parse(name);
    ASSERT_FALSE(again->IsInvalid()) << name;
    EXPECT_EQ(again->Ids(), ids) << name;
  }
  // A file of the desktop comes back through its path: the same place.
  auto note = std::make_shared<TVellItemIdList>(TItemIds{E("note")});
  TItemIdListPtr again = TVellItemIdList::Parse(note->DisplayName(D::dnfAbsoluteParsing));
  // The parsing name is a plain path, so the way through the desktop is lost. The ids differ from
  // the single id "note", which fails the exact comparison, while the display comparison finds the
  // same path.
  EXPECT_TRUE(again->Equals(note, C::ilcDisplay));
  EXPECT_FALSE(again->Equals(note, C::ilcExact));
}

// --- Structure and comparison -------------------------------------------------------------

TEST(ItemIdListStructure, StartListsParentsAndParts) {
  auto item =
      std::make_shared<TVellItemIdList>(TItemIds{Pc(), TItemId::Drive("/"), E("a"), E("b")});
  // No fragments leave the empty list, which is the desktop. A count above the depth of 4 gives
  // the whole list and is no error.
  EXPECT_TRUE(item->GetStartItemIdList(0)->IsSpecialFolder(TVellShellFolder::SF_DESKTOP));
  EXPECT_TRUE(item->GetStartItemIdList(4)->Equals(item, C::ilcExact));
  EXPECT_TRUE(item->GetStartItemIdList(99)->Equals(item, C::ilcExact));
  // The first two ids are This PC and the drive, so the path is the drive's own.
  EXPECT_EQ(item->GetStartItemIdList(2)->Path(), "/");
  EXPECT_EQ(item->GetParent()->Path(), "/a");
  // The last part is a list of its own with one id. It has a meaning relative to the parent, and
  // joining the two must restore the item.
  EXPECT_EQ(item->GetLastPart()->Ids(), (TItemIds{E("b")}));
  EXPECT_EQ(item->GetParent()->Concat(item->GetLastPart())->Ids(), item->Ids());
  // With nothing to add, the same object comes back, not a copy.
  EXPECT_EQ(item->Concat(), item);
  try {
    item->GetStartItemIdList(-1);
    ADD_FAILURE();
  } catch (const EInvalidArgumentValue& e) {
    EXPECT_STREQ(e.what(), "TVellItemIdList.GetStartItemIdList: The paramter pFragments must be "
                           "greater or equal 0.");
  }
  // The desktop is valid but has nothing above it. Its message differs from that of an invalid
  // item, so the two failures can be told apart.
  auto desktop = std::make_shared<TVellItemIdList>(TItemIds{});
  try {
    desktop->GetParent();
    ADD_FAILURE();
  } catch (const EVistrelError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Could not get the parent ItemIdList for: "));
  }
  // A drive's child cannot follow an entry of the trash.
  EXPECT_THROW(std::make_shared<TVellItemIdList>(TItemIds{Trash()})
                   ->Concat(std::make_shared<TVellItemIdList>(TItemIds{Pc()})),
               EVistrelError);
}

TEST(ItemIdListStructure, DisplayComparisonGoesByPathsExactByIds) {
  TShellTempDir dir;
  MakeDir(dir / "u");
  // This item treats the scratch folder itself as the drive, so its ids differ from those of the
  // parsed path although both name the same folder.
  auto viaDrive =
      std::make_shared<TVellItemIdList>(TItemIds{Pc(), TItemId::Drive(dir.Path()), E("u")});
  TItemIdListPtr viaRoot = TVellItemIdList::Parse(dir / "u/");
  EXPECT_TRUE(viaDrive->Equals(viaRoot, C::ilcDisplay));
  // A comparison of 0 must go with equality, and a value other than 0 with inequality, under the
  // same kind of comparison.
  EXPECT_EQ(viaDrive->CompareTo(viaRoot, C::ilcDisplay), 0);
  EXPECT_FALSE(viaDrive->Equals(viaRoot, C::ilcExact));
  EXPECT_NE(viaDrive->CompareTo(viaRoot, C::ilcExact), 0);
  // Native paths differ by letter case.
  MakeDir(dir / "U");
  EXPECT_FALSE(viaRoot->Equals(TVellItemIdList::Parse(dir / "U"), C::ilcDisplay));
  EXPECT_FALSE(viaRoot->Equals(nullptr, C::ilcDisplay));
  // An item sorts before null, so null comes last.
  EXPECT_EQ(viaRoot->CompareTo(nullptr, C::ilcDisplay), -1);
  // Ordering is a strict order: antisymmetric.
  TItemIdListPtr a = TVellItemIdList::Parse(dir / "U");
  // The negation asks for more than opposite signs: both directions must return the same
  // magnitude, such as -1 and 1.
  EXPECT_EQ(a->CompareTo(viaRoot, C::ilcExact), -viaRoot->CompareTo(a, C::ilcExact));
}

TEST(ItemIdListStructure, IsParentOf) {
  TShellTempDir dir;
  MakeDir(dir / "a/b");
  TItemIdListPtr a = TVellItemIdList::Parse(dir / "a");
  TItemIdListPtr b = TVellItemIdList::Parse(dir / "a/b");
  // The second argument says whether an item counts as its own parent. It changes the answer for a
  // against a and leaves a against null false.
  EXPECT_TRUE(a->IsParentOf(b, false, C::ilcExact));
  EXPECT_FALSE(b->IsParentOf(a, false, C::ilcExact));
  EXPECT_FALSE(a->IsParentOf(a, false, C::ilcExact));
  EXPECT_TRUE(a->IsParentOf(a, true, C::ilcExact));
  EXPECT_FALSE(a->IsParentOf(nullptr, true, C::ilcDisplay));
  // "a" is no parent of "ab", and a drive's form is found by its path.
  MakeDir(dir / "ab");
  // The path of "a" is the beginning of the path of "ab" as text, so the comparison has to respect
  // the separator.
  EXPECT_FALSE(a->IsParentOf(TVellItemIdList::Parse(dir / "ab"), false, C::ilcDisplay));
  auto viaDrive = std::make_shared<TVellItemIdList>(TItemIds{Pc(), TItemId::Drive(dir / "a")});
  // By ids, the list with "a" as its drive is no beginning of b's list; by paths it is the folder
  // that holds b.
  EXPECT_FALSE(viaDrive->IsParentOf(b, false, C::ilcExact));
  EXPECT_TRUE(viaDrive->IsParentOf(b, false, C::ilcDisplay));
  EXPECT_TRUE(TVellItemIdList::IsParentOf(TVellShellFolder::SF_DRIVES, b, false));
  EXPECT_FALSE(TVellItemIdList::IsParentOf(TVellShellFolder::SF_NETWORK, b, false));
}

// --- Names and kinds ---------------------------------------------------------------------

TEST(ItemIdListNames, OfEachKind) {
  TTestDesktop desktop;
  TShellTempDir dir;
  MakeDir(dir / "folder");
  // The byte FF is not valid UTF-8. The display name shows the replacement character for it (EF BF
  // BD), while the parsing name and the path keep the byte, since the file could not be found
  // without it.
  WriteFile(dir / "bad\xFFname.txt", "x");
  WriteFile(desktop.Data() + "/Trash/files/report.txt.2", "x");
  // The trash stores the file under a unique name and its origin in the info file. The display
  // name is the last part of Path with its escapes decoded, "my report.txt", and the stored name
  // "report.txt.2" remains the parsing name.
  WriteFile(desktop.Data() + "/Trash/info/report.txt.2.trashinfo",
            "[Trash Info]\nPath=/home/u/my%20report.txt\nDeletionDate=2024-01-01T10:00:00\n");
  struct TCase {
    TItemIdListPtr Item;
    std::string Normal;
    std::string RelativeParsing;
    std::string Path;
    std::string Name;
  };
  // Path is empty for items without a place in the file system. Name then falls back to the
  // parsing name, which is a class id for This PC and the trash.
  const std::vector<TCase> cases = {
      {std::make_shared<TVellItemIdList>(TItemIds{}), "Desktop",
       "::{00021400-0000-0000-C000-000000000046}", desktop.Home() + "/Desktop", "Desktop"},
      {TVellItemIdList::Parse("computer:///"), "This PC",
       "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", "", "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"},
      {TVellItemIdList::Parse("trash:///"), "Trash", "::{645FF040-5081-101B-9F08-00AA002F954E}", "",
       "::{645FF040-5081-101B-9F08-00AA002F954E}"},
      {TVellItemIdList::Parse("trash:///report.txt.2"), "my report.txt", "report.txt.2",
       desktop.Data() + "/Trash/files/report.txt.2", "report.txt.2"},
      {TVellItemIdList::Parse("/"), "/", "/", "/", "/"},
      {TVellItemIdList::Parse(dir / "folder"), "folder", "folder", dir / "folder", "folder"},
      {TVellItemIdList::Parse(dir / "bad\xFFname.txt"), "bad\xEF\xBF\xBDname.txt",
       "bad\xFFname.txt", dir / "bad\xFFname.txt", "bad\xFFname.txt"},
      {TVellItemIdList::Parse("smb://srv/share"), "share", "share", "", "share"},
  };
  for (const TCase& c : cases) {
    ASSERT_FALSE(c.Item->IsInvalid()) << c.Normal;
    EXPECT_EQ(c.Item->DisplayName(D::dnfNormal), c.Normal);
    EXPECT_EQ(c.Item->DisplayName(D::dnfInFolder), c.Normal);
    EXPECT_EQ(c.Item->DisplayName(D::dnfRelativeParsing), c.RelativeParsing) << c.Normal;
    EXPECT_EQ(c.Item->Path(), c.Path) << c.Normal;
    EXPECT_EQ(c.Item->Name(), c.Name) << c.Normal;
  }
  TItemIdListPtr remote = TVellItemIdList::Parse("smb://srv/share");
  // A remote item has no native path, yet the path format for display still gives its address.
  EXPECT_EQ(remote->DisplayName(D::dnfPath), "smb://srv/share");
  EXPECT_EQ(remote->DisplayPath(), "smb://srv/share");
  EXPECT_TRUE(remote->IsSlow());
  EXPECT_FALSE(TVellItemIdList::Parse(dir / "folder")->IsSlow());
  EXPECT_EQ(TVellItemIdList::Parse("computer:///")->DisplayName(D::dnfPath), "This PC");
  // The class id with its colons and braces takes 40 characters, then come a backslash and the
  // slash that names the drive. The replacement starts at 42 to keep that slash. For a scratch
  // folder /tmp/x the text ends in \/\tmp\x\folder.
  std::string explorer = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\/" + dir.Path() + "/folder";
  std::replace(explorer.begin() + 42, explorer.end(), '/', '\\');
  EXPECT_EQ(TVellItemIdList::Parse(dir / "folder")->DisplayName(D::dnfForExplorer), explorer);
}

TEST(ItemIdListNames, DebugInformation) {
  TShellTempDir dir;
  auto item = std::make_shared<TVellItemIdList>(dir.Path());
  // This must be asked first: IsInvalid below resolves the item, and the text would then no longer
  // say that it is unresolved.
  EXPECT_EQ(item->GetInfo(TItemIdListInfoLevel::Normal),
            "FPath: " + dir.Path() + ", fSpecialFolder: SF_INVALID, Not Resolved yet");
  EXPECT_FALSE(item->IsInvalid());
  EXPECT_NE(item->GetInfo(TItemIdListInfoLevel::Verbose).find(", Valid, Depth: "),
            std::string::npos);
  EXPECT_NE(
      TVellItemIdList::CreateInvalid("x")->GetInfo(TItemIdListInfoLevel::Verbose).find("Invalid"),
      std::string::npos);
}

TEST(ItemIdListAttributes, OfFilesFoldersAndLinks) {
  TShellTempDir dir;
  MakeDir(dir / "folder/sub");
  MakeDir(dir / "leaf");
  WriteFile(dir / "file.txt", "abc");
  WriteFile(dir / ".hidden", "h");
  ::symlink((dir / "folder").c_str(), (dir / "link").c_str());
  ::symlink((dir / "missing").c_str(), (dir / "broken").c_str());
  // Set lists the bits that must all be present and Clear those that must all be absent. Bits in
  // neither are left unchecked, so a row states just what matters for its item.
  struct TCase {
    const char* Name;
    uint32_t Set;
    uint32_t Clear;
  };
  // "folder" and "leaf" differ in having a subfolder. A link takes the folder or stream bit from
  // its target, and a broken link counts as a stream.
  const TCase cases[] = {
      {"folder", SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER | SFGAO_CANRENAME,
       SFGAO_STREAM | SFGAO_LINK | SFGAO_HIDDEN},
      {"leaf", SFGAO_FOLDER, SFGAO_HASSUBFOLDER},
      {"file.txt", SFGAO_STREAM | SFGAO_FILESYSTEM | SFGAO_CANDELETE, SFGAO_FOLDER},
      {".hidden", SFGAO_HIDDEN, SFGAO_FOLDER},
      {"link", SFGAO_LINK | SFGAO_FOLDER, SFGAO_STREAM},
      {"broken", SFGAO_LINK | SFGAO_STREAM, SFGAO_FOLDER},
  };
  for (const TCase& c : cases) {
    TItemIdListPtr item = TVellItemIdList::Parse(dir / c.Name);
    const uint32_t all = item->GetAttributes(0xFFFFFFFF);
    EXPECT_EQ(all & c.Set, c.Set) << c.Name;
    EXPECT_EQ(all & c.Clear, 0u) << c.Name;
  }
  EXPECT_EQ(TVellItemIdList::Parse(dir / "link")->LinkTarget()->Path(), dir / "folder");
  EXPECT_TRUE(TVellItemIdList::Parse(dir / "folder")->HasAttributes(SFGAO_BROWSABLE));
  EXPECT_EQ(TVellItemIdList::CreateInvalid("x")->GetAttributes(0xFFFFFFFF), 0u);
}

TEST(ItemIdListProperties, ComeFromTheFileSystem) {
  TShellTempDir dir;
  WriteFile(dir / "file.txt", "hello");
  TItemIdListPtr item = TVellItemIdList::Parse(dir / "file.txt");
  // The item itself provides the formatter interface. The cast gives null if it does not, so the
  // assertion must stand before the first use.
  auto formatter = std::dynamic_pointer_cast<IMetaDataFormatter>(item);
  ASSERT_TRUE(formatter);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "file.txt").c_str(), &st), 0);
  EXPECT_EQ(formatter->GetPlainValue(TShellColumns::Size()), 5);
  EXPECT_EQ(item->GetPropertyValue(TShellColumns::Name()).ToString(), "file.txt");
  EXPECT_EQ(item->GetPropertyValue(TShellColumns::FileExtension()).ToString(), ".txt");
  EXPECT_EQ(item->GetPropertyValue(TShellColumns::ElementType()).ToString(), "text/plain");
  EXPECT_EQ(item->GetPropertyValue(TShellColumns::ParentFolder()).ToString(), dir.Path());
  // The file has no author, so that column is left out of the text and leaves no separator behind.
  EXPECT_EQ(item->GetShellInformation({TShellColumns::Author(), TShellColumns::Name()}, true),
            "file.txt");
  EXPECT_EQ(formatter->GetPlainValue(TShellColumns::Author()), cNoPlainValue);
  TItemIdListPtr folder = TVellItemIdList::Parse(dir.Path());
  EXPECT_TRUE(folder->GetPropertyValue(TShellColumns::Size()).IsEmpty());
  // Writing the modification date, read back by stat.
  const TDateTime local = EncodeDateTime(2021, 6, 15, 12, 30, 0, 0);
  item->SetPropertyValue(TShellColumns::WriteTime(), TShellPropertyValue::FromDate(local));
  ASSERT_EQ(::stat((dir / "file.txt").c_str(), &st), 0);
  EXPECT_EQ(TVellFileTime(FileTimeFromUnix(st.st_mtim.tv_sec, 0)).ToLocalDateTime(), local);
  try {
    item->SetPropertyValue(TShellColumns::Author(), TShellPropertyValue::FromString("me"));
    ADD_FAILURE();
  } catch (const EVistrelError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_NOT_SUPPORTED);
  }
}

// --- Changes to the file system ------------------------------------------------------------

TEST(ItemIdListChanges, NewFoldersGetTheNextFreeName) {
  TShellTempDir dir;
  TItemIdListPtr folder = TVellItemIdList::Parse(dir.Path());
  // The calls build on each other: the first leaves "New Folder" behind, so the second gets (1).
  // Passing that name explicitly runs into the same numbering and gets (2).
  EXPECT_EQ(folder->CreateNewFolder("")->Path(), dir / "New Folder");
  EXPECT_EQ(folder->CreateNewFolder("")->Path(), dir / "New Folder (1)");
  EXPECT_EQ(folder->CreateNewFolder("New Folder")->Path(), dir / "New Folder (2)");
  EXPECT_EQ(folder->CreateNewFolder("Plain")->Name(), "Plain");
  // A name with a slash must be refused before anything is created, which is why the folder "a" is
  // looked for afterwards.
  EXPECT_THROW(folder->CreateNewFolder("a/b"), EVistrelError);
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  try {
    TVellItemIdList::Parse("computer:///")->CreateNewFolder("x");
    ADD_FAILURE();
  } catch (const EVistrelError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_NOT_SUPPORTED);
  }
}

TEST(ItemIdListChanges, RenameNeverReplacesAnExistingName) {
  TShellTempDir dir;
  WriteFile(dir / "a.txt", "a");
  WriteFile(dir / "b.txt", "b");
  TItemIdListPtr item = TVellItemIdList::Parse(dir / "a.txt");
  try {
    // The rename function of POSIX would silently replace b.txt, so the target has to be
    // protected. The content is read afterwards to show that it was not touched.
    item->Rename("b.txt", true);
    ADD_FAILURE();
  } catch (const EVistrelError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_ALREADY_EXISTS);
  }
  std::ifstream b(dir / "b.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(b), {}), "b");
  // A new name is a name and not a path, so it cannot move the file to another folder.
  EXPECT_THROW(item->Rename("../c.txt", true), EVistrelError);
  item->Rename("c.txt", true);
  EXPECT_TRUE(std::filesystem::exists(dir / "c.txt"));
  // The same object follows the rename. Other code holding this pointer sees the new path.
  EXPECT_EQ(item->Path(), dir / "c.txt");
  try {
    TVellItemIdList::Parse("/")->Rename("x", false);
    ADD_FAILURE();
  } catch (const EVistrelError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Element cannot be renamed"));
  }
}

TEST(ItemIdListCommands, BuiltInCommandsAndTheirErrors) {
  TShellTempDir dir;
  // The link lies two levels down, so the deletion meets it while walking the tree and not as the
  // item it was asked to delete.
  MakeDir(dir / "tree/sub");
  MakeDir(dir / "outside");
  WriteFile(dir / "outside/keep.txt", "k");
  ::symlink((dir / "outside").c_str(), (dir / "tree/sub/link").c_str());
  try {
    // A command on a missing path reports the missing file by its code, not as a general failure
    // of an invalid item.
    TVellItemIdList::Parse(dir / "missing")->InvokeCommand(TShellAction::saOpen);
    ADD_FAILURE();
  } catch (const EVistrelError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_FILE_NOT_FOUND);
  }
  TItemIdListPtr tree = TVellItemIdList::Parse(dir / "tree");
  try {
    tree->InvokeCommand(TShellAction::saRename);
    ADD_FAILURE();
  } catch (const ENotSupportedException& e) {
    EXPECT_STREQ(e.what(), "saRename not supported. Use Rename instead.");
  }
  EXPECT_THROW(tree->InvokeCommand(TShellAction::saBdeUnlock), EVistrelError);
  try {
    TVellItemIdList::Parse("computer:///")->InvokeCommand(TShellAction::saOpenCommandPrompt);
    ADD_FAILURE();
  } catch (const EVistrelError& e) {
    EXPECT_STREQ(e.what(), "Only for file system objects a command promnpt can be opened.");
  }
  tree->InvokeCommand(TShellCommand::Create(TShellAction::saCreateNewFolder, "made"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "tree/made"));
  // Deleting for good removes the link, never what it leads to.
  tree->InvokeCommand(TShellAction::saDeleteNoUndo);
  EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
  EXPECT_TRUE(std::filesystem::exists(dir / "outside/keep.txt"));
}

TEST(ItemIdListCommands, OtherVerbsGoToTheInstalledHandler) {
  // Notes a command before it decides. Returning true means that the command was carried out;
  // false makes the item raise "not supported".
  struct THandler : IItemCommandHandler {
    std::vector<std::string> Seen;
    bool InvokeCommand(const TItemIdListPtr& pItem, const TShellCommand& pCommand) override {
      Seen.push_back(pCommand.ToCommand() + " " + pItem->Path());
      return pCommand.Action() == TShellAction::saCopyPath;
    }
  };
  TShellTempDir dir;
  auto handler = std::make_shared<THandler>();
  // The handler is installed for the whole program and not for one item, so it has to be taken out
  // again before the test ends.
  SetItemCommandHandler(handler);
  TItemIdListPtr item = TVellItemIdList::Parse(dir.Path());
  item->InvokeCommand(TShellAction::saCopyPath);
  try {
    item->InvokeCommand(TShellCommand::FromString("print"));
    ADD_FAILURE();
  } catch (const EVistrelError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_NOT_SUPPORTED);
  }
  SetItemCommandHandler(nullptr);
  // The refused command is in the list too: the handler was asked and the error came from its
  // answer, not from a check made earlier.
  EXPECT_EQ(handler->Seen,
            (std::vector<std::string>{"copypath " + dir.Path(), "print " + dir.Path()}));
}

// --- Threads ------------------------------------------------------------------------------

TEST(ItemIdListThreads, AThreadAskingDuringResolutionSeesTheResult) {
  TShellTempDir dir;
  WriteFile(dir / "f", "x");
  // A race may not show in a single run, so it is tried 20 times. A round needs a new item,
  // because one that is already resolved has nothing left to race for.
  for (int round = 0; round < 20; ++round) {
    auto item = std::make_shared<TVellItemIdList>(dir / "f");
    std::atomic<int> invalid{0};
    // Holds the threads back until all six have been started, so that they reach the unresolved
    // item at nearly the same moment.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
      threads.emplace_back([&] {
        while (!go.load())
          std::this_thread::yield();
        // IsInvalid starts the resolution or meets one in progress. A thread that saw a
        // half-finished state would find the item invalid or its depth still 0.
        if (item->IsInvalid() || item->Depth() == 0)
          ++invalid;
      });
    go = true;
    // The threads use the round's variables by reference, so they must end before the count is
    // read and before those variables go away.
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_EQ(invalid.load(), 0);
  }
}

} // namespace
} // namespace norvane
