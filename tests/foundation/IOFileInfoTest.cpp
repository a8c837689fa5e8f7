// Column values of files known only by their path, checked against the
// system's own tools (stat, md5sum, findmnt) on real files; the size format
// and the columns that have no value on this system.
#include "foundation/IOFileInfo.h"

#include "foundation/DateUtils.h"
#include "foundation/IOFiles.h"
#include "foundation/SecurityAccessControl.h"
#include "foundation/Version.h"
#include "platform/SystemInfo.h"
#include "tests/platform/FileSystemTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace norvane {
namespace {

using fstest::RunCommand;
using fstest::ShellQuote;
using fstest::TTempDir;
using fstest::WriteFile;
using namespace ViewType;

// Wraps a bare vt_ number with OwnColumn, so tests of the program's own columns need not build a
// TShellColumnId. Tests of volume and shell columns call GetFileColumnValue directly with a format
// id and a property id.
TVariant Value(const std::string& pPath, uint32_t pViewType) {
  return GetFileColumnValue(pPath, OwnColumn(pViewType));
}

// Checks the kind before reading the value. A null column therefore fails the test even where the
// caller expects "", which keeps "empty text" and "no value" apart. EXPECT is used because ASSERT
// cannot leave a function that returns a value.
std::string Text(const std::string& pPath, uint32_t pViewType) {
  const TVariant value = Value(pPath, pViewType);
  EXPECT_EQ(value.Kind(), TVariant::TKind::vkString) << pPath << " column " << pViewType;
  return value.Kind() == TVariant::TKind::vkString ? value.AsString() : std::string();
}

// Returns INT64_MIN on a wrong kind, so the fallback cannot match an expected 0 and hide the
// missing value.
int64_t Number(const std::string& pPath, uint32_t pViewType) {
  const TVariant value = Value(pPath, pViewType);
  EXPECT_EQ(value.Kind(), TVariant::TKind::vkInteger) << pPath << " column " << pViewType;
  return value.Kind() == TVariant::TKind::vkInteger ? value.AsInt() : INT64_MIN;
}

bool IsNull(const TVariant& pValue) {
  return pValue.Kind() == TVariant::TKind::vkNull;
}

class IOFileInfoTest : public ::testing::Test {
protected:
  TTempDir fDir;
};

TEST_F(IOFileInfoTest, NoPathHasNoValues) {
  // A lone backslash counts as no path, just like the empty string. Even vt_PathLength is null
  // here, not 0.
  for (const std::string path : {"", "\\"})
    for (const uint32_t column : {vt_Name, vt_Size, vt_Files, vt_Owner, vt_PathLength})
      EXPECT_TRUE(IsNull(Value(path, column))) << "'" << path << "' column " << column;
}

TEST_F(IOFileInfoTest, SizesRoundUpToCdSectorsAndCompressionRate) {
  struct TCase {
    size_t Size;
    int64_t CdSize;
  };
  // The expected size is the next multiple of 2048: 1 byte fills one sector, 2048 still fits in
  // one, 2049 needs two and gives 4096. Zero bytes take no sector at all.
  for (const TCase& test :
       std::vector<TCase>{{0, 0}, {1, 2048}, {2048, 2048}, {2049, 4096}, {4096, 4096}}) {
    const std::string path = fDir / ("size" + std::to_string(test.Size));
    WriteFile(path, std::string(test.Size, 'z'));
    EXPECT_EQ(Number(path, vt_CDSize), test.CdSize) << test.Size;
    EXPECT_EQ(Number(path, vt_Size), static_cast<int64_t>(test.Size));
  }
  // Uses the empty file left by the loop above. With a size of 0 there is nothing to divide by,
  // and the rate is expected to be 0.
  EXPECT_EQ(Number(fDir / "size0", vt_CompressionRate), 0);
  // When more is allocated than the 1000 bytes stored, the saved share would come out negative;
  // the column has to show 0 instead.
  WriteFile(fDir / "thousand", std::string(1000, 'x')); // allocates a whole block
  EXPECT_EQ(Number(fDir / "thousand", vt_CompressionRate), 0);
  // 10 MB with only one block written: nearly all of it is a hole.
  const std::string sparse = fDir / "sparse";
  ASSERT_EQ(RunCommand("truncate -s 10M " + ShellQuote(sparse) + " && echo ok"), "ok");
  {
    // Opened without O_TRUNC, so the length stays at 10 MB. The four bytes at offset 0 make the
    // file system back just the start of the file.
    const int fd = ::open(sparse.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "data", 4, 0), 4);
    ::close(fd);
  }
  // With a 4096-byte block, 4096 of 10485760 bytes are in use, so about 99.96 percent is saved.
  // The expected 100 shows that the rate is rounded to the nearest whole number; cutting off the
  // decimals would give 99.
  EXPECT_EQ(Number(sparse, vt_CompressionRate), 100);
  // %b is the number of allocated blocks and %B the size of the unit %b counts in, so their
  // product is the allocated byte count.
  EXPECT_EQ(Number(sparse, vt_Allocated),
            std::stoll(RunCommand("stat -c '%b' " + ShellQuote(sparse))) *
                std::stoll(RunCommand("stat -c '%B' " + ShellQuote(sparse))));
  // A missing file gives null, which callers can tell from the 0 of an empty file.
  EXPECT_TRUE(IsNull(Value(fDir / "missing", vt_CDSize)));
  EXPECT_TRUE(IsNull(Value(fDir / "missing", vt_Size)));
}

TEST_F(IOFileInfoTest, NamesPathsAndTypes) {
  const std::string file = fDir / "report.final.txt";
  WriteFile(file, "x");
  fstest::MakeDir(fDir / "folder");
  EXPECT_EQ(Text(file, vt_Name), "report.final.txt");
  EXPECT_EQ(Text(file, vt_DisplayPath), file);
  EXPECT_EQ(Text(file, vt_Extension), ".txt");
  // An ending of 40 letters is not taken as an extension. The result is an empty string, not null,
  // and the file need not exist for it.
  EXPECT_EQ(Text(fDir / ("long." + std::string(40, 'e')), vt_Extension), "");
  EXPECT_EQ(Text(file, vt_DisplayPathWithoutName), fDir.Path());
  EXPECT_EQ(Text(file, vt_PathWithoutName), fDir.Path());
  // Despite its name the column keeps the folder, and it cuts off just the last extension:
  // "report.final.txt" becomes "report.final".
  EXPECT_EQ(Text(file, vt_NameWithoutExtension), fDir / "report.final");
  EXPECT_EQ(Text(file, vt_FileType), "TXT File");
  EXPECT_EQ(Text(fDir / "folder", vt_FileType), "File folder");
  EXPECT_EQ(Text("/", vt_FileType), "Drive");
  EXPECT_EQ(Text(file, vt_PathDelimiter), "/");
  // The length counts characters, not bytes: the name is two letters in four UTF-8 bytes, so with
  // the slash 3 is added to the folder's length, not 5. The folder's own part is counted in bytes,
  // which agrees as long as its path is ASCII.
  EXPECT_EQ(Number(fDir / "\xC3\xA4\xC3\xB6", vt_PathLength),
            static_cast<int64_t>(fDir.Path().size() + 3));
  EXPECT_EQ(Number(file, vt_Files), 1);
  EXPECT_EQ(Text(file, vt_EffectiveFullPath), file);
  // MakeLink takes the target first and the link second.
  fstest::MakeLink(file, fDir / "link");
  EXPECT_EQ(Text(fDir / "link", vt_LinkTarget), file);
  EXPECT_EQ(Text(fDir / "link", vt_EffectiveFullPath), file);
  // A file that is no link has an empty target text, not a null value.
  EXPECT_EQ(Text(file, vt_LinkTarget), "");
}

TEST_F(IOFileInfoTest, DatesComeInLocalTime) {
  const std::string file = fDir / "dated";
  WriteFile(file, "x");
  // utimensat takes the access time first, then the write time. The two differ, so swapped columns
  // would be noticed.
  const struct timespec times[2] = {{1300000000, 0}, {1200000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const TFileTimes fileTimes = GetFileTimes(file);
  // The column is compared with LastWrite, not with the inode's change time, which utimensat has
  // just set to now.
  const TVariant written = Value(file, vt_LastChange);
  ASSERT_EQ(written.Kind(), TVariant::TKind::vkDate);
  EXPECT_EQ(written.AsDate(), fileTimes.LastWrite->ToLocalDateTime());
  const TVariant accessed = Value(file, vt_LastAccess);
  ASSERT_EQ(accessed.Kind(), TVariant::TKind::vkDate);
  EXPECT_EQ(accessed.AsDate(), fileTimes.LastAccess->ToLocalDateTime());
  EXPECT_TRUE(IsNull(Value(fDir / "missing", vt_LastChange)));
}

TEST_F(IOFileInfoTest, OwnersLinksChecksumsAndIdentifiers) {
  const std::string file = fDir / "file";
  WriteFile(file, "checksum me");
  // A second name for the same inode raises the count to 2, which a fixed answer of 1 would not
  // match.
  ASSERT_EQ(::link(file.c_str(), (fDir / "second").c_str()), 0);
  EXPECT_EQ(Number(file, vt_Hardlinks), 2);
  EXPECT_TRUE(IsNull(Value(fDir / "missing", vt_Hardlinks)));
  EXPECT_EQ(Text(file, vt_MD5), RunCommand("md5sum " + ShellQuote(file) + " | cut -d' ' -f1"));
  EXPECT_EQ(Text(file, vt_SHA256),
            RunCommand("sha256sum " + ShellQuote(file) + " | cut -d' ' -f1"));
  // For a missing file the checksum is an empty string, while the link count and vt_FRN are null.
  EXPECT_EQ(Text(fDir / "missing", vt_MD5), "");
  // vt_FRN holds the inode number as an unsigned 64-bit value, so the Number helper, which insists
  // on vkInteger, cannot read it.
  const TVariant frn = Value(file, vt_FRN);
  ASSERT_EQ(frn.Kind(), TVariant::TKind::vkUInt64);
  EXPECT_EQ(std::to_string(frn.AsUInt()), RunCommand("stat -c '%i' " + ShellQuote(file)));
  EXPECT_TRUE(IsNull(Value(fDir / "missing", vt_FRN)));
  const std::string uid = RunCommand("stat -c '%u' " + ShellQuote(file));
  // The SID is the prefix S-1-22-1- followed by the numeric user id, so uid 1000 gives
  // S-1-22-1-1000.
  EXPECT_EQ(Text(file, vt_OwnerSID), "S-1-22-1-" + uid);
  EXPECT_EQ(Text(file, vt_Owner), RunCommand("stat -c '%U' " + ShellQuote(file)));
  EXPECT_EQ(Number(file, vt_Attributes), static_cast<int64_t>(GetFileAttributesLongPath(file)));
}

TEST_F(IOFileInfoTest, SidNamedFilesAreDescribedByTheirAccount) {
  // The account comes from the file's name, not from its owner: the trailing 0 is uid 0, hence
  // "root", whoever runs the test.
  const std::string file = fDir / "S-1-22-1-0";
  WriteFile(file, "x");
  EXPECT_EQ(Text(file, vt_Description), "Translated SID: root");
  WriteFile(fDir / "plain", "x");
  EXPECT_TRUE(IsNull(Value(fDir / "plain", vt_Description)));
}

TEST_F(IOFileInfoTest, VersionsOnlyOfProgramsAndFilesWithoutExtension) {
  WriteFile(fDir / "notes.txt", "x");
  EXPECT_EQ(Text(fDir / "notes.txt", vt_Version), "");
  // The running test program serves as the sample. The expected text comes from TVersion itself,
  // so this checks that the column passes it on, not what the version is.
  const std::string program = TSystemInfo::ExecutablePath();
  EXPECT_EQ(Text(program, vt_Version), TVersion::GetFileInfo(TFileInfoKey::fiFileVersion, program));
}

TEST_F(IOFileInfoTest, VolumeColumnsDescribeTheFileSystem) {
  // With -f, stat describes the file system: %b is its total number of blocks and %S the block
  // size. The output is two numbers with a blank between them, and their product is the capacity
  // in bytes.
  const std::string total = RunCommand("stat -f -c '%b %S' " + ShellQuote(fDir.Path()));
  const size_t blank = total.find(' ');
  const int64_t capacity = std::stoll(total.substr(0, blank)) * std::stoll(total.substr(blank + 1));
  const TVariant value =
      GetFileColumnValue(fDir.Path(), TShellColumnId{cVolumeSpaceFormatId, cVolumeCapacityId});
  ASSERT_EQ(value.Kind(), TVariant::TKind::vkInteger);
  EXPECT_EQ(value.AsInt(), capacity);
  const TVariant type =
      GetFileColumnValue(fDir.Path(), TShellColumnId{cDriveColumnsFormatId, cDriveFileSystemId});
  ASSERT_EQ(type.Kind(), TVariant::TKind::vkString);
  EXPECT_EQ(type.AsString(),
            RunCommand("findmnt -n -o FSTYPE --target " + ShellQuote(fDir.Path())));
  // Other processes may change the free space between two readings, so just the upper bound is
  // checked.
  const TVariant free =
      GetFileColumnValue(fDir.Path(), TShellColumnId{cVolumeSpaceFormatId, cVolumeFreeSpaceId});
  ASSERT_EQ(free.Kind(), TVariant::TKind::vkInteger);
  EXPECT_LE(free.AsInt(), capacity);
  EXPECT_TRUE(IsNull(GetFileColumnValue(fDir / "missing",
                                        TShellColumnId{cVolumeSpaceFormatId, cVolumeCapacityId})));
}

TEST_F(IOFileInfoTest, ColumnsWithoutValueHere) {
  WriteFile(fDir / "file", "x");
  for (const uint32_t column : {vt_Error, vt_ErrorCode, vt_ImageIndex, 64u})
    EXPECT_TRUE(IsNull(Value(fDir / "file", column))) << column;
  const TShellColumnId shellTitle{TGuid{"{F29F85E0-4FF9-1068-AB91-08002B27B3D9}"}, 2};
  EXPECT_TRUE(IsNull(GetFileColumnValue(fDir / "file", shellTitle)));
  EXPECT_EQ(GetFileColumnText(fDir / "file", shellTitle), "");
  // The path is checked before the property: a missing file gives E_UNEXPECTED, an existing one
  // E_NOINTERFACE for the same column.
  EXPECT_EQ(SetShellPropertyForPath(fDir / "missing", shellTitle, TVariant::FromString("t")),
            E_UNEXPECTED);
  EXPECT_EQ(SetShellPropertyForPath(fDir / "file", shellTitle, TVariant::FromString("t")),
            E_NOINTERFACE);
}

TEST_F(IOFileInfoTest, PermissionColumnsAreTheFileSecurityTexts) {
  WriteFile(fDir / "file", "x");
  const struct {
    uint32_t Column;
    TAclInheritance Inheritance;
  } cases[] = {{vt_Permissions, TAclInheritance::aiAll},
               {vt_InheritPermissions, TAclInheritance::aiInheritedOnly},
               {vt_OwnPermissions, TAclInheritance::aiNonInheritedOnly}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Column);
    // The expected text comes from the same class the column relies on, so the loop checks which
    // inheritance filter each column uses, not the wording.
    const std::string expected = TFileSecurity::GetPermissions(fDir / "file", test.Inheritance);
    EXPECT_EQ(Text(fDir / "file", test.Column), expected);
  }
  // Without this, the comparisons above would also pass if GetPermissions returned an empty text
  // each time.
  EXPECT_FALSE(Text(fDir / "file", vt_Permissions).empty());
}

TEST(FileSizeTextTest, AutomaticUnitWithoutDecimals) {
  struct TCase {
    uint64_t Size;
    const char* Text;
  };
  // Values are rounded after the unit is chosen: 1535 / 1024 is just under 1.5 and gives 1 KB,
  // 1536 is exactly 1.5 and gives 2 KB. 1048575 would round to 1024 KB, so it has to carry on to 1
  // MB. A single byte takes the singular, and the largest 64-bit value must still find a unit.
  const TCase cases[] = {
      {0, "0 Bytes"},       {1, "1 Byte"},         {1023, "1023 Bytes"}, {1024, "1 KB"},
      {1535, "1 KB"},       {1536, "2 KB"},        {1048575, "1 MB"},    {15 * 1048576ULL, "15 MB"},
      {5ULL << 40, "5 TB"}, {UINT64_MAX, "16 EB"},
  };
  for (const TCase& test : cases)
    EXPECT_EQ(FormatDefaultSize(test.Size), test.Text) << test.Size;
}

TEST_F(IOFileInfoTest, SizeColumnTextUsesTheSizeFormat) {
  WriteFile(fDir / "file", std::string(2048, 's'));
  // The raw value is the integer 2048; the text form puts it through the size format, while a
  // string column such as the name comes out unchanged.
  EXPECT_EQ(GetFileColumnText(fDir / "file", OwnColumn(vt_Size)), "2 KB");
  EXPECT_EQ(GetFileColumnText(fDir / "file", OwnColumn(vt_Name)), "file");
}

} // namespace
} // namespace norvane
