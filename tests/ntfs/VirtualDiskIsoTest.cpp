// ISO 9660 images under "vdisk:": images that xorriso writes with Rock
// Ridge and Joliet names, with Joliet names only and with plain ISO 9660
// names are walked as a folder tree whose paths are those `bsdtar -tf`
// lists, with the sizes of the tree they were made from; a folder inside an
// image is a location of its own; what is no image, or a cut one, says why
// and lists nothing.
#include "ntfs/VirtualDisk.h"

#include "RegistryTestSupport.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/Roots.h"
#include "platform/Exceptions.h"
#include "platform/IsoImage.h"
#include "platform/PositionalFile.h"
#include "tests/support/ProcessReads.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <utility>

namespace norvane {
namespace {

using namespace registry_test;
namespace fs = std::filesystem;

/// The tree the images are made of: names beyond ASCII and beyond 64
/// characters, deep folders, a symbolic link, a second name of a file.
void MakeIsoSourceTree(const std::string& pRoot) {
  fs::create_directories(pRoot + "/Docs/Sub");
  fs::create_directories(pRoot + "/Données été");
  fs::create_directories(pRoot + "/very/deep/path/of/many/levels/here");
  fs::create_directories(pRoot + "/empty folder");
  std::ofstream(pRoot + "/Docs/a.txt") << "the report";
  std::ofstream(pRoot + "/Docs/Sub/deep.bin") << std::string(70000, 'z');
  std::ofstream(pRoot + "/Données été/naïve file with a rather long name that goes past what "
                        "Joliet keeps.txt")
      << "x";
  std::ofstream(pRoot + "/very/deep/path/of/many/levels/here/leaf");
  fs::create_symlink("../Docs/a.txt", pRoot + "/very/link");
  fs::create_hard_link(pRoot + "/Docs/a.txt", pRoot + "/Docs/second name.txt");
}

/// bsdtar's listing of pImage: the paths, without "." and trailing "/".
std::set<std::string> BsdtarListing(const std::string& pImage) {
  const TRun run = RunProgram({"bsdtar", "-tf", pImage}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  std::set<std::string> paths;
  for (std::string line : SplitLines(run.Out)) {
    while (line.ends_with('/'))
      line.pop_back();
    if (!line.empty() && line != ".")
      paths.insert(line);
  }
  return paths;
}

struct TIsoCase {
  const char* Name;
  std::vector<std::string> Options; // xorriso -as mkisofs's
  bool SourceNames;                 // the names are those of the source tree
  const char* Deep;                 // the image's name of the folder very/deep
};

class VirtualDiskIsoTest : public testing::TestWithParam<TIsoCase> {
protected:
  static void SetUpTestSuite() { RegisterRegistryServices(); }
  void SetUp() override {
    if (RunProgram({"sh", "-c", "command -v xorriso && command -v bsdtar"}).ExitCode != 0)
      GTEST_SKIP() << "xorriso or bsdtar (libarchive-tools) is not installed";
    fSource = fFolder.Path() + "/source";
    MakeIsoSourceTree(fSource);
    fImage = fFolder.Path() + "/disc.iso";
    std::vector<std::string> command{"xorriso", "-as", "mkisofs", "-quiet"};
    command.insert(command.end(), GetParam().Options.begin(), GetParam().Options.end());
    command.insert(command.end(), {"-V", "DISC", "-o", fImage, fSource});
    const TRun run = RunProgram(command);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
  }
  TTempFolder fFolder{"norvane-iso"};
  std::string fSource;
  std::string fImage;
};

TEST_P(VirtualDiskIsoTest, ImageIsWalkedAsTheTreeBsdtarLists) {
  const std::set<std::string> expected = BsdtarListing(fImage);
  ASSERT_GT(expected.size(), 10u);
  const std::string location = "vdisk:" + fImage;
  EXPECT_EQ(TMftRoots::GetMftVolumeKind(location), TMftVolumeKind::mvkNone)
      << "an ISO image holds no NTFS volume";
  auto roots = std::make_shared<TMftRoots>();
  auto root = roots->CreateRootIfNotExists(location, true);
  auto mft = std::dynamic_pointer_cast<IMftRoot>(root);
  ASSERT_TRUE(mft) << root->GetRootClassName();
  ASSERT_TRUE(std::dynamic_pointer_cast<IVirtualMftRoot>(root)) << "an ISO image is walked";
  ASSERT_EQ(FillAndWait(*mft), "");
  const TView view = IndexView(*mft);
  std::set<std::string> listed;
  for (const auto& [path, entry] : view)
    listed.insert(path);
  EXPECT_EQ(listed, expected);
  if (GetParam().SourceNames) {
    // Folders, files and their sizes as the tree they were made from has
    // them; the symbolic link is an entry of its own.
    for (const auto& [path, entry] : view) {
      const fs::path source = fs::path(fSource) / path;
      if (fs::is_symlink(source)) {
        EXPECT_FALSE(entry.Folder) << path;
        continue;
      }
      EXPECT_EQ(entry.Folder, fs::is_directory(source)) << path;
      if (!entry.Folder)
        EXPECT_EQ(entry.Size, static_cast<int64_t>(fs::file_size(source))) << path;
      EXPECT_EQ(entry.Attributes & 0x1, entry.Folder ? 0u : 0x1u) << "files of a disc are read-only";
      EXPECT_NE(entry.LastWriteTime, 0) << path;
    }
  }
  roots->Dispose();
}

TEST_P(VirtualDiskIsoTest, FolderInsideAnImageIsALocationOfItsOwn) {
  // Named as the image names it (plain ISO 9660 names are upper case).
  const std::string inside = GetParam().Deep;
  std::set<std::string> expected;
  for (const std::string& path : BsdtarListing(fImage))
    if (path.starts_with(inside + "/"))
      expected.insert(path.substr(inside.size() + 1));
  ASSERT_FALSE(expected.empty());
  auto enumerator = THierarchicalEnumeratorFactory::CreateForPath(
      "vdisk:" + fImage + "/" + inside, THierarchicalEnumeratorOptions::Empty(), false);
  ASSERT_TRUE(std::dynamic_pointer_cast<TIsoImageEnumerator>(enumerator));
  std::set<std::string> listed;
  std::function<void(IHierarchicalEnumerator&, const std::string&)> walk =
      [&](IHierarchicalEnumerator& pLevel, const std::string& pPrefix) {
        while (pLevel.Next()) {
          const std::string path = pPrefix + pLevel.GetObjectName();
          listed.insert(path);
          EXPECT_EQ(pLevel.GetFullPath(), "vdisk:" + fImage + "/" + inside + "/" + path +
                                              (pLevel.IsFolder() ? "/" : ""));
          if (auto child = pLevel.GetChildHierarchicalEnumerator())
            walk(*child, path + "/");
        }
      };
  walk(*enumerator, "");
  EXPECT_EQ(listed, expected);
  // Reset lists the folder again from its first entry.
  enumerator->Reset({});
  ASSERT_TRUE(enumerator->Next());

  auto missing = THierarchicalEnumeratorFactory::CreateForPath(
      "vdisk:" + fImage + "/no such folder", THierarchicalEnumeratorOptions::Empty(), false);
  ASSERT_TRUE(missing);
  try {
    missing->Next();
    FAIL() << "a folder the image does not have was listed";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_PATH_NOT_FOUND) << e.what();
  }
}

// Every file of the image reads as bsdtar extracts it (a second name of a
// file too); a folder and a link have no content of their own, and a path
// the image does not hold says so.
TEST_P(VirtualDiskIsoTest, FilesReadAsBsdtarExtractsThem) {
  const std::string extracted = fFolder.Path() + "/extracted";
  fs::create_directories(extracted);
  const TRun run = RunProgram({"bsdtar", "-xf", fImage, "-C", extracted}, {"LC_ALL=C.UTF-8"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  size_t files = 0;
  for (const std::string& path : BsdtarListing(fImage)) {
    SCOPED_TRACE(path);
    const fs::path local = fs::path(extracted) / path;
    std::unique_ptr<IPositionalReader> reader = OpenIsoImageContent("vdisk:" + fImage + "/" + path);
    if (fs::is_directory(fs::symlink_status(local)) || fs::is_symlink(local)) {
      EXPECT_EQ(reader, nullptr);
      continue;
    }
    ASSERT_NE(reader, nullptr);
    ++files;
    std::ifstream in(local, std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(in), {}};
    std::string actual(expected.size() + 10, '\0');
    TLastError error;
    const int64_t read = reader->ReadAt(0, actual.data(), actual.size(), error);
    ASSERT_GE(read, 0) << error.Message();
    actual.resize(static_cast<size_t>(read));
    EXPECT_TRUE(actual == expected) << "differs from bsdtar's";
  }
  EXPECT_GE(files, 5u);
  EXPECT_EQ(OpenIsoImageContent("/not/an/image.txt"), nullptr);
  try {
    OpenIsoImageContent("vdisk:" + fImage + "/no such file.txt");
    FAIL() << "a file the image does not hold was read";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_FILE_NOT_FOUND) << e.what();
    EXPECT_NE(std::string(e.what()).find("no such file.txt"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, VirtualDiskIsoTest,
    testing::Values(TIsoCase{"RockRidgeAndJoliet", {"-R", "-J"}, true, "very/deep"},
                    TIsoCase{"JolietOnly", {"--norock", "-J"}, false, "very/deep"},
                    TIsoCase{"PlainIso9660", {"--norock"}, false, "VERY/DEEP"}),
    [](const testing::TestParamInfo<TIsoCase>& pInfo) { return pInfo.param.Name; });

class VirtualDiskIsoDamageTest : public testing::Test {
protected:
  static void SetUpTestSuite() { RegisterRegistryServices(); }
  TTempFolder fFolder{"norvane-iso"};
};

// What is no image, or only part of one, says so where it is read, and the
// location lists nothing; a name that a shell would read is only a name.
TEST_F(VirtualDiskIsoDamageTest, WhatIsNoImageOrACutOneSaysWhy) {
  if (RunProgram({"sh", "-c", "command -v xorriso"}).ExitCode != 0)
    GTEST_SKIP() << "xorriso is not installed";
  const std::string source = fFolder.Path() + "/source";
  fs::create_directories(source + "/folder");
  std::ofstream(source + "/folder/big.bin") << std::string(600000, 'b');
  std::ofstream(source + "/last.txt") << "last";
  const std::string whole = fFolder.Path() + "/whole.iso";
  ASSERT_EQ(RunProgram({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", whole, source})
                .ExitCode,
            0);
  struct TCase {
    const char* Name;
    std::function<std::string()> Make;
    uint32_t Code;
    const char* Message;
  };
  const std::vector<TCase> cases = {
      {"zeros",
       [&] {
         const std::string image = fFolder.Path() + "/-zeros $(touch pwned).iso";
         std::ofstream(image) << std::string(64 * 1024, '\0');
         return image;
       },
       ERROR_FILE_CORRUPT, "holds no readable ISO 9660 image"},
      {"cut inside a file",
       [&] {
         const std::string image = fFolder.Path() + "/cut.iso";
         fs::copy_file(whole, image);
         fs::resize_file(image, fs::file_size(whole) / 2);
         return image;
       },
       ERROR_FILE_CORRUPT, "holds no readable ISO 9660 image"},
      {"cut before its directories",
       [&] {
         const std::string image = fFolder.Path() + "/short.iso";
         fs::copy_file(whole, image);
         fs::resize_file(image, 20000);
         return image;
       },
       ERROR_FILE_CORRUPT, "holds no readable ISO 9660 image"},
      {"unreadable",
       [&] {
         const std::string image = fFolder.Path() + "/locked.iso";
         fs::copy_file(whole, image);
         fs::permissions(image, fs::perms::none);
         return image;
       },
       ERROR_ACCESS_DENIED, "locked.iso"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string image = c.Make();
    if (c.Code == ERROR_ACCESS_DENIED && ::geteuid() == 0)
      continue; // root reads every file
    try {
      ReadIsoImageEntries(image);
      FAIL() << "listed";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
    auto enumerator = TVirtualDiskEnumerator::CreateForPath("vdisk:" + image, {});
    ASSERT_TRUE(enumerator);
    try {
      enumerator->Next();
      FAIL() << "listed";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << e.what();
      EXPECT_NE(std::string(e.what()).find("Unable to open virtual disk."), std::string::npos)
          << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(fFolder.Path() + "/pwned"));
}

// A file's reader reads the image no further than the furthest byte it was
// asked for, and what it read before it keeps: the size and the start of
// a large file (all a preview's type check needs) cost nothing or just that
// start. What the process read is counted by the kernel, outside the reader.
// A file cut off in the image after the reader was made, or an image gone,
// fails its reads.
TEST_F(VirtualDiskIsoDamageTest, AFileIsReadOutOfTheImageOnlyAsFarAsItsReaderAsks) {
  if (RunProgram({"sh", "-c", "command -v xorriso"}).ExitCode != 0)
    GTEST_SKIP() << "xorriso is not installed";
  constexpr int64_t cSize = 24 << 20;
  std::string content(static_cast<size_t>(cSize), '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 2654435761u) >> 11);
  const std::string source = fFolder.Path() + "/source";
  fs::create_directories(source);
  std::ofstream(source + "/large.bin", std::ios::binary) << content;
  const std::string image = fFolder.Path() + "/large.iso";
  ASSERT_EQ(
      RunProgram({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", image, source}).ExitCode,
      0);
  std::atomic<int64_t> fromImage{0};
  TIsoImageFileReader::SetPieceHook(
      [&](const std::string&, size_t pBytes) { fromImage += pBytes; });
  const std::unique_ptr<IPositionalReader> reader =
      OpenIsoImageContent("vdisk:" + image + "/large.bin");
  ASSERT_NE(reader, nullptr);
  int64_t processRead = test::BytesReadByThisProcess();
  const auto readSince = [&] {
    const int64_t now = test::BytesReadByThisProcess();
    return now - std::exchange(processRead, now);
  };
  TLastError error;
  int64_t size = 0;
  ASSERT_TRUE(reader->GetSize(size, error));
  EXPECT_EQ(size, cSize);
  EXPECT_EQ(fromImage, 0) << "the size comes from the image's listing";
  EXPECT_LT(readSince(), 1 << 20);

  struct TRead {
    int64_t Offset;
    size_t Size;
    int64_t ImageReadAtMost; // all that was read out of the image by then
  };
  const TRead reads[] = {
      {0, 64 * 1024, 1 << 20},                  // a preview's start
      {4096, 100, 1 << 20},                     // inside what was read
      {cSize / 2, 1000, cSize / 2 + (1 << 20)}, // further on
      {10, 50000, cSize / 2 + (1 << 20)},       // back again: kept
      {cSize - 10, 100, cSize},                 // the end
      {cSize, 100, cSize},                      // past the end
  };
  for (const TRead& read : reads) {
    SCOPED_TRACE(read.Offset);
    std::string bytes(read.Size, '\0');
    const int64_t got = reader->ReadAt(read.Offset, bytes.data(), bytes.size(), error);
    ASSERT_GE(got, 0) << error.Message();
    bytes.resize(static_cast<size_t>(got));
    EXPECT_TRUE(bytes ==
                content.substr(std::min<size_t>(static_cast<size_t>(read.Offset), content.size()),
                               read.Size));
    EXPECT_LE(fromImage, read.ImageReadAtMost);
    EXPECT_LE(readSince(), read.ImageReadAtMost + (2 << 20)) << "bytes the process read";
  }
  EXPECT_EQ(fromImage, cSize);

  // Cut inside the file after its reader was made: the bytes that are gone
  // fail to read, they do not read as an early end.
  const std::unique_ptr<IPositionalReader> cut =
      OpenIsoImageContent("vdisk:" + image + "/large.bin");
  ASSERT_NE(cut, nullptr);
  fs::resize_file(image, fs::file_size(image) - cSize / 2);
  std::string bytes(1 << 20, '\0');
  int64_t at = 0;
  int64_t got = 0;
  while ((got = cut->ReadAt(at, bytes.data(), bytes.size(), error)) > 0)
    at += got;
  EXPECT_EQ(got, -1) << "read up to " << at;
  EXPECT_TRUE(error.Failed());
  EXPECT_LT(at, cSize);

  // An image gone before the first read: each read says so, and keeps
  // nothing open.
  const std::unique_ptr<IPositionalReader> gone =
      OpenIsoImageContent("vdisk:" + image + "/large.bin");
  ASSERT_NE(gone, nullptr);
  fs::remove(image);
  const auto openFiles = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  std::ptrdiff_t afterFirst = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(gone->ReadAt(0, bytes.data(), bytes.size(), error), -1);
    EXPECT_EQ(error.Code, ERROR_FILE_NOT_FOUND) << error.Message();
    if (i == 0)
      afterFirst = openFiles(); // with the file that keeps what is read
  }
  EXPECT_LE(openFiles(), afterFirst) << "a file opened by each read";
  TIsoImageFileReader::SetPieceHook(nullptr);
}

} // namespace
} // namespace norvane
