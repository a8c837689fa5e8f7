// Copies out of ISO 9660 images by the file-operation engine: each file is
// read straight out of the image as it is written, byte for byte as bsdtar
// extracts it, and a cancel in the middle of one large file stops the
// reading of the image too and leaves no part of the file behind. What the
// process read is counted by the kernel (rchar), outside the reader.
#include "FileOpsTestSupport.h"
#include "fileops/FileOperations.h"
#include "platform/IsoImage.h"
#include "services/Progress.h"
#include "tests/support/ProcessReads.h"

#include <atomic>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using namespace fileopstest;
using test::BytesReadByThisProcess;

constexpr int64_t kLargeFileBytes = 32 << 20;

/// An image of a disc with a large file, a second name of it, an empty
/// file and a small one, and bsdtar's extraction of it.
class IsoImageRun : public testing::Test {
protected:
  void SetUp() override {
    if (Shell("command -v xorriso >/dev/null && command -v bsdtar >/dev/null") != 0)
      GTEST_SKIP() << "xorriso or bsdtar is missing";
    const std::string disc = fBase / "disc";
    std::filesystem::create_directories(disc + "/docs");
    {
      // Bytes that differ from piece to piece, so a piece out of place shows.
      std::ofstream large(disc + "/docs/large.bin", std::ios::binary);
      std::string block(1 << 16, '\0');
      for (int64_t at = 0; at < kLargeFileBytes; at += static_cast<int64_t>(block.size())) {
        for (size_t i = 0; i < block.size(); ++i)
          block[i] = static_cast<char>(((at + static_cast<int64_t>(i)) * 2654435761u) >> 13);
        large.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    std::filesystem::create_hard_link(disc + "/docs/large.bin", disc + "/docs/same.bin");
    std::ofstream(disc + "/docs/empty.txt");
    std::ofstream(disc + "/docs/small.txt") << "a few words\n";
    fImage = fBase / "disc.iso";
    ASSERT_EQ(Shell("xorriso -as mkisofs -quiet -R -J -o " + Sh(fImage) + " " + Sh(disc) +
                    " >/dev/null 2>&1"),
              0);
    std::filesystem::remove_all(disc);
    std::filesystem::create_directories(fBase / "extracted");
    ASSERT_EQ(Shell("bsdtar -xf " + Sh(fImage) + " -C " + Sh(fBase / "extracted")), 0);
    ASSERT_EQ(Shell("cp " + Sh(fImage) + " " + Sh(fBase / "before.iso")), 0);
  }

  void TearDown() override { TIsoImageFileReader::SetPieceHook(nullptr); }

  std::string InImage(const std::string& pInside) const {
    return "vdisk:" + fImage + "/" + pInside;
  }

  /// The files below pFolder, "./"-relative, sorted.
  std::string FilesBelow(const std::string& pFolder) const {
    std::string listing;
    Shell("cd " + Sh(pFolder) + " && find . -type f | LC_ALL=C sort", &listing);
    return listing;
  }

  TTempFolder fBase;
  std::string fImage;
};

TEST_F(IsoImageRun, FilesAreCopiedStraightOutOfTheImageAsBsdtarExtractsThem) {
  std::atomic<int64_t> fromImage{0};
  TIsoImageFileReader::SetPieceHook(
      [&](const std::string&, size_t pBytes) { fromImage += pBytes; });
  const int64_t before = BytesReadByThisProcess();
  auto run = RunAndWait({Item(InImage("docs/large.bin")), Item(InImage("docs/same.bin")),
                         Item(InImage("docs/empty.txt")), Item(InImage("docs/small.txt"))},
                        Options(TFileOperationType::CopyOperation, fBase / "out"));
  const int64_t read = BytesReadByThisProcess() - before;
  EXPECT_FALSE(run->Cancelled());
  EXPECT_TRUE(run->Failed().empty());
  EXPECT_EQ(FilesBelow(fBase / "out"), "./empty.txt\n./large.bin\n./same.bin\n./small.txt\n");
  for (const char* name : {"large.bin", "same.bin", "empty.txt", "small.txt"})
    EXPECT_EQ(
        Shell("cmp " + Sh(fBase / "extracted/docs/" + name) + " " + Sh(fBase / "out/" + name)), 0)
        << name;
  EXPECT_EQ(fromImage, 2 * kLargeFileBytes + 12);
  // Each large file's bytes are read once, out of the image: no copy of
  // them is made and read again on the way.
  EXPECT_LT(read, 2 * kLargeFileBytes + (4 << 20)) << "bytes read";
  EXPECT_EQ(Shell("cmp " + Sh(fImage) + " " + Sh(fBase / "before.iso")), 0)
      << "the image is unchanged";
}

// The cancel comes while the first piece of the large file is read: the
// piece is the last one read out of the image, and nothing of the file is
// left at the destination.
TEST_F(IsoImageRun, ACancelDuringOneLargeFileStopsItsReadingAndLeavesNoPartOfIt) {
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "the folder holding it" : "the file alone");
    auto progress = std::make_shared<TDummyProgressControl>();
    std::atomic<int64_t> fromImage{0};
    TIsoImageFileReader::SetPieceHook([&](const std::string& pInside, size_t pBytes) {
      fromImage += pBytes;
      if (pInside.ends_with(".bin")) // its first name or its second
        progress->Cancel();
    });
    const std::string out = fBase / (folder ? "out-folder" : "out-file");
    std::shared_ptr<THierarchicalBaseDummy> item =
        THierarchicalBaseDummy::Create(InImage(folder ? "docs" : "docs/large.bin"), "", nullptr);
    if (folder)
      item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x10)); // a folder
    const int64_t before = BytesReadByThisProcess();
    auto run = RunAndWait({item}, Options(TFileOperationType::CopyOperation, out), progress);
    const int64_t read = BytesReadByThisProcess() - before;
    TIsoImageFileReader::SetPieceHook(nullptr);
    EXPECT_TRUE(run->Cancelled());
    EXPECT_LE(fromImage, (1 << 20) + 12) << "one piece of the large file at most";
    EXPECT_LT(read, kLargeFileBytes / 4) << "bytes read";
    const std::string left = FilesBelow(out);
    EXPECT_EQ(left.find(".bin"), std::string::npos) << left;
    EXPECT_EQ(left.find(".norvane-"), std::string::npos) << left;
    // What was complete before the cancel is whole.
    if (left.find("small.txt") != std::string::npos)
      EXPECT_EQ(Shell("cmp " + Sh(fBase / "extracted/docs/small.txt") + " " +
                      Sh(out + "/docs/small.txt")),
                0);
  }
  EXPECT_EQ(Shell("cmp " + Sh(fImage) + " " + Sh(fBase / "before.iso")), 0)
      << "the image is unchanged";
}

} // namespace
} // namespace norvane
