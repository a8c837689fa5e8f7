// The targets of the file-operation engine: where each item lands below a
// destination at each kept folder level.
#include "fileops/FileOperations.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(FileOperationCombinePath, EachLevelKeepsItsPartOfTheSource) {
  struct TCase {
    const char* Source;
    const char* Destination;
    int Level;
    const char* Delimiter;
    const char* Target;
  };
  const TCase cases[] = {
      // A drive path: its letter is the first part.
      {"C:\\Data\\Projects\\a.txt", "D:\\Backup", -1, "\\", "D:\\Backup\\a.txt"},
      {"C:\\Data\\Projects\\a.txt", "D:\\Backup", 0, "\\", "D:\\Backup\\C\\Data\\Projects\\a.txt"},
      {"C:\\Data\\Projects\\a.txt", "D:\\Backup", 1, "\\", "D:\\Backup\\Data\\Projects\\a.txt"},
      {"C:\\Data\\Projects\\a.txt", "D:\\Backup", 2, "\\", "D:\\Backup\\Projects\\a.txt"},
      {"C:\\Data\\Projects\\a.txt", "D:\\Backup", 9, "\\", "D:\\Backup\\a.txt"},
      {"C:/Data/a.txt", "D:\\Backup\\", 1, "\\", "D:\\Backup\\Data\\a.txt"},
      {"\\\\?\\C:\\Data\\a.txt", "D:\\Backup", 1, "\\", "D:\\Backup\\Data\\a.txt"},
      // A share: server and share are the first part, once; the same names
      // deeper down are folders of their own.
      {"\\\\srv\\data\\x\\srv\\data\\y.txt", "D:\\Backup", 0, "\\",
       "D:\\Backup\\srv\\data\\x\\srv\\data\\y.txt"},
      {"\\\\srv\\data\\x\\srv\\data\\y.txt", "D:\\Backup", 1, "\\",
       "D:\\Backup\\x\\srv\\data\\y.txt"},
      {"\\\\SRV\\Data\\srv\\data\\y.txt", "D:\\Backup", 1, "\\", "D:\\Backup\\srv\\data\\y.txt"},
      {"\\\\srv\\data\\x\\y.txt", "D:\\Backup", 2, "\\", "D:\\Backup\\y.txt"},
      {"\\\\?\\UNC\\srv\\share\\a\\b.txt", "D:\\Backup", 1, "\\", "D:\\Backup\\a\\b.txt"},
      // A native path has no drive part; "\" is a character of its names.
      {"/home/me/a\\b.txt", "/backup", -1, "/", "/backup/a\\b.txt"},
      {"/home/me/a\\b.txt", "/backup", 0, "/", "/backup/home/me/a\\b.txt"},
      {"/home/me/a\\b.txt", "/backup/", 1, "/", "/backup/home/me/a\\b.txt"},
      {"/home/me/a\\b.txt", "/backup", 2, "/", "/backup/me/a\\b.txt"},
      {"vdisk:/images/d.img/dir/a.txt", "/backup", -1, "/", "/backup/a.txt"},
      // A URL: its host is the first part, its path decoded for a local target.
      {"https://host.example.com/docs/My%20File.txt", "/backup", 0, "/",
       "/backup/host.example.com/docs/My File.txt"},
      {"https://host.example.com/docs/My%20File.txt", "/backup", 1, "/",
       "/backup/docs/My File.txt"},
      {"https://host.example.com/docs/My%20File.txt", "/backup", -1, "/", "/backup/My File.txt"},
      {"https://host.example.com/docs/My%20File.txt", "https://dav.example.com/in", 1, "/",
       "https://dav.example.com/in/docs/My%20File.txt"},
      // A local source to a URL: encoded, no doubled delimiter.
      {"C:\\Data\\My File.txt", "https://dav.example.com/in", 1, "/",
       "https://dav.example.com/in/Data/My%20File.txt"},
      {"C:\\Data\\My File.txt", "https://dav.example.com/in", -1, "/",
       "https://dav.example.com/in/My%20File.txt"},
      // An archive or no destination: the path inside.
      {"C:\\Data\\a.txt", "D:\\out.ZIP", 1, "\\", "Data\\a.txt"},
      {"C:\\Data\\a.txt", "", 0, "\\", "C\\Data\\a.txt"},
      {"/home/me/a.txt", "/tmp/out.zip", 2, "/", "me/a.txt"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Source << " level " << c.Level << " to " << c.Destination);
    EXPECT_EQ(TFileOperation::CombinePath(c.Source, c.Destination, c.Level, c.Delimiter), c.Target);
  }
}

TEST(FileOperationCombinePath, AURLThatDoesNotParseIsAnErrorNamingItWithoutItsPassword) {
  try {
    TFileOperation::CombinePath("https://me:pa@ss@host.example.com/docs/a.txt", "/backup", 1, "/");
    FAIL() << "no error";
  } catch (const EConvertError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("host.example.com/docs/a.txt"), std::string::npos) << message;
    EXPECT_EQ(message.find("pa@ss"), std::string::npos) << message;
  }
}

} // namespace
} // namespace norvane
