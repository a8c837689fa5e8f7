// The properties the Properties command shows, against stat(1).
#include "FileOpsTestSupport.h"

#include "fileops/FileProperties.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace norvane {
namespace {

using namespace fileopstest;

TEST(FileProperties, SizeTimesOwnerAndPermissionsEqualStat) {
  TTempFolder base;
  WriteFile(base / "f it's.txt", std::string(1234, 'x'));
  std::filesystem::create_directories(base / "dir");
  std::filesystem::create_symlink("f it's.txt", base / "link");
  ASSERT_EQ(Shell("chmod 640 " + Sh(base / "f it's.txt") + " && touch -m -d '2024-01-31 14:05:09' " +
                  Sh(base / "f it's.txt")),
            0);
  for (const std::string name : {"f it's.txt", "dir", "link"}) {
    SCOPED_TRACE(name);
    const TFileProperties properties = TFileProperties::Read(base / name);
    std::string output;
    ASSERT_EQ(Shell("stat -c '%s\n%y\n%x\n%z\n%U\n%G\n%A\n%a' " + Sh(base / name), &output), 0);
    const auto lines = Lines(output);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(std::to_string(properties.Size), lines[0]);
    EXPECT_EQ(properties.Modified, lines[1].substr(0, 19));
    EXPECT_EQ(properties.Accessed, lines[2].substr(0, 19));
    EXPECT_EQ(properties.Changed, lines[3].substr(0, 19));
    EXPECT_EQ(properties.Owner, lines[4]);
    EXPECT_EQ(properties.Group, lines[5]);
    EXPECT_EQ(properties.Permissions, lines[6].substr(1));
    EXPECT_EQ(properties.OctalPermissions, lines[7]);
    EXPECT_NE(properties.ToText().find("Location: " + base / name), std::string::npos);
  }
  EXPECT_EQ(TFileProperties::Read(base / "link").Kind, "Link");
  EXPECT_EQ(TFileProperties::Read(base / "dir").Kind, "Folder");
  try {
    TFileProperties::Read(base / "missing");
    ADD_FAILURE() << "no error";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_FILE_NOT_FOUND);
  }
}

} // namespace
} // namespace norvane
