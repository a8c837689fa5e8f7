// Positional reads on real files: open errors, reads that span several
// kernel reads, the end of the file, and a file that shrinks meanwhile.
#include "platform/PositionalFile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace norvane {
namespace {

// Gives each test a folder of its own, made before the body runs and removed with its contents
// afterwards, so files made through Write never meet those of another test.
class PositionalFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvane-positional-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern itself, so fFolder can take the name only after this
    // call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fFolder = pattern;
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(fFolder, error);
  }
  std::string Write(const std::string& pName, const std::string& pBytes) {
    const std::string path = fFolder + "/" + pName;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the caller opens it.
    std::ofstream(path, std::ios::binary) << pBytes;
    return path;
  }
  std::string fFolder;
};

TEST_F(PositionalFileTest, OpenReportsMissingFilesAndFolders) {
  TLastError error;
  EXPECT_EQ(TPositionalFile::Open(fFolder + "/missing", false, error), nullptr);
  EXPECT_EQ(error.Code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(TPositionalFile::Open(fFolder, true, error), nullptr);
  EXPECT_EQ(error.Code, ERROR_ACCESS_DENIED);
  EXPECT_EQ(error.Errno, EISDIR);
}

TEST_F(PositionalFileTest, ReadAtReadsToTheEndAndReportsHowMuch) {
  std::string data(70000, '\0');
  // The values repeat only every 256 bytes, so a read from a slightly wrong offset shows up; byte
  // 1000 is 7000 mod 256 = 88, while byte 0 is 0.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7);
  const std::string path = Write("data.bin", data);
  TLastError error;
  auto file = TPositionalFile::Open(path, true, error);
  ASSERT_TRUE(file) << error.Message();
  std::string buffer(100000, '\0');
  // Asks for 100000 bytes where 70000 - 1000 = 69000 remain.
  EXPECT_EQ(file->ReadAt(1000, buffer.data(), buffer.size(), error), 69000);
  EXPECT_EQ(buffer.substr(0, 69000), data.substr(1000));
  EXPECT_EQ(file->ReadAt(70000, buffer.data(), 10, error), 0);
  int64_t size = 0;
  ASSERT_TRUE(file->GetSize(size, error));
  EXPECT_EQ(size, 70000);
  // Shrunk under the reader: the read comes back short, nothing faults.
  ASSERT_EQ(::truncate(path.c_str(), 500), 0);
  EXPECT_EQ(file->ReadAt(0, buffer.data(), 1000, error), 500);
  // The size must follow the truncation too, not stay at the 70000 reported earlier.
  ASSERT_TRUE(file->GetSize(size, error));
  EXPECT_EQ(size, 500);
}

} // namespace
} // namespace norvane
