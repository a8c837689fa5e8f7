// The pixels behind the shell layer's image interfaces: theme icons for the
// system image list, thumbnails made with Qt's readers and kept in the
// freedesktop cache (checked with ImageMagick's identify).
#include "shellui/ShellPixels.h"

#include "TestShellList.h"
#include "shell/SystemImageList.h"
#include "shell/Thumbnail.h"

#include <QImage>
#include <QTest>
#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

namespace norvane::test {
namespace {

// Runs the command through the shell and returns what it wrote to standard output. The exit status
// is dropped and a pipe that can't be opened gives an empty string, so callers can judge only by
// the text. Lines longer than the buffer arrive in pieces and are joined again here.
std::string RunPixelsCommand(const std::string& pCommand) {
  std::string output;
  if (FILE* pipe = ::popen(pCommand.c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe))
      output += buffer.data();
    ::pclose(pipe);
  }
  return output;
}

TEST(ShellPixels, TheSystemImageListDrawsThemeIconsOnTheGuiThread) {
  RegisterShellUiPixels();
  const int folder = TVellSystemImageList::GetFolderIconNumber(false);
  const TIconImage icon =
      TVellSystemImageList::GetInstance(TVellImageListSize::si_Small).GetIcon(folder);
  ASSERT_FALSE(icon.IsEmpty()) << "the folder icon of the theme";
  EXPECT_EQ(icon.Width, TVellSystemImageList::GetInstance(TVellImageListSize::si_Small).Width());
  // The top byte of each pixel is its alpha: 0xFF336699 >> 24 gives 0xFF. One fully opaque pixel
  // is enough to pass.
  bool opaque = false;
  for (uint32_t pixel : icon.Pixels)
    opaque = opaque || (pixel >> 24) == 0xFF;
  EXPECT_TRUE(opaque) << "the icon has visible pixels";
  TIconImage elsewhere;
  std::thread worker([&] { elsewhere = TVellSystemImageList::GetInstance(32).GetIcon(folder); });
  // Joined before the check, as the worker writes to a local of this test by reference.
  worker.join();
  EXPECT_TRUE(elsewhere.IsEmpty()) << "no pixmaps off the GUI thread";
  // The source is set through a static call and so isn't bound to this test's scope; it is cleared
  // for the tests that follow.
  TVellSystemImageList::SetIconSource(nullptr);
}

TEST(ShellPixels, ThumbnailsAreMadeWithQtAndStoredInTheCache) {
  TTempFolder folder;
  const std::string picture = folder.Path() + "/photo.png";
  QImage image(400, 300, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  ASSERT_TRUE(image.save(QString::fromStdString(picture)));
  const std::string text = folder.File("notes.txt", 20);
  // Keeps the cache inside the temporary folder, so the thumbnail is made afresh from this
  // picture.
  TVellThumbnailExtractor::SetCacheFolder(folder.Path() + "/cache");
  RegisterShellUiPixels();

  std::unique_ptr<TThumbnail> thumbnail =
      TVellThumbnailExtractor::GetThumbnailBitmap(picture, 128, 128, false, 0, false);
  ASSERT_NE(thumbnail, nullptr);
  // The longer side sets the scale: 128 / 400 = 0.32, and 300 * 0.32 = 96.
  EXPECT_EQ(thumbnail->Width, 128);
  EXPECT_EQ(thumbnail->Height, 96);
  ASSERT_FALSE(thumbnail->CacheFile.empty());
  // The format has no newline, so the output can be compared whole.
  EXPECT_EQ(RunPixelsCommand("identify -format '%wx%h %m' '" + thumbnail->CacheFile + "'"), "128x96 PNG");
  EXPECT_NE(RunPixelsCommand("identify -verbose '" + thumbnail->CacheFile + "'").find("Thumb::URI"),
            std::string::npos);

  EXPECT_EQ(TVellThumbnailExtractor::GetThumbnailBitmap(text, 128, 128, false, 0, false), nullptr)
      << "a text is no picture";
  const std::string jpeg = GetThumbnailMaker()->EncodeJpeg(thumbnail->Png, 80);
  ASSERT_GT(jpeg.size(), 2u);
  // FF D8 opens every JPEG stream. The cast matters where char is signed: 0xFF would otherwise
  // compare as -1.
  EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
  TVellThumbnailExtractor::SetCacheFolder({});
  SetThumbnailMaker(nullptr);
}

TEST(ShellPixels, AListGetsItsThumbnailFittedIntoTheSlot) {
  TTempFolder folder;
  QImage image(300, 150, QImage::Format_RGB32);
  image.fill(Qt::blue);
  ASSERT_TRUE(image.save(QString::fromStdString(folder.Path() + "/wide.png")));
  TVellThumbnailExtractor::SetCacheFolder(folder.Path() + "/cache");
  RegisterShellUiPixels();
  TTestShellList list;
  list.Open(folder.Path());
  const int row = list.IndexOfCaption("wide.png");
  ASSERT_GE(row, 0);
  // The slot has to exist, and the item has to point at it, before the request; its null image is
  // what the wait below watches.
  list.ThumbnailImages().resize(1);
  list.Item(row)->ImageIndex = 0;
  list.RequestThumbnail(*list.Item(row), 0);
  // Made on the thumbnail pool, delivered through the event loop.
  ASSERT_TRUE(QTest::qWaitFor([&list] { return !list.ThumbnailImages()[0].isNull(); }, 60000));
  const QImage& slot = list.ThumbnailImages()[0];
  // 300 x 150 scales by 0.32 to 96 x 48. Set at the bottom of the square slot it covers rows 48 to
  // 95, so row 95 is blue and row 10 is not.
  EXPECT_EQ(slot.size(), QSize(96, 96));
  EXPECT_EQ(slot.pixelColor(48, 95), QColor(Qt::blue)) << "the picture at the bottom";
  EXPECT_NE(slot.pixelColor(48, 10), QColor(Qt::blue)) << "96 x 48 leaves the top free";
  TVellThumbnailExtractor::SetCacheFolder({});
  SetThumbnailMaker(nullptr);
  TVellSystemImageList::SetIconSource(nullptr);
}

} // namespace
} // namespace norvane::test
