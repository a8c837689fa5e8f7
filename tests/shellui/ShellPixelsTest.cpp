// The pixels behind the shell layer's image interfaces: theme icons for the
// system image list, thumbnails made with Qt's readers and kept in the
// freedesktop cache (checked with ImageMagick's identify).
#include "shellui/ShellPixels.h"

#include "TestShellList.h"
#include "shell/SystemImageList.h"
#include "shell/Thumbnail.h"

#include <QImage>
#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

namespace norvane::test {
namespace {

std::string RunCommand(const std::string& pCommand) {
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
  bool opaque = false;
  for (uint32_t pixel : icon.Pixels)
    opaque = opaque || (pixel >> 24) == 0xFF;
  EXPECT_TRUE(opaque) << "the icon has visible pixels";
  TIconImage elsewhere;
  std::thread worker([&] { elsewhere = TVellSystemImageList::GetInstance(32).GetIcon(folder); });
  worker.join();
  EXPECT_TRUE(elsewhere.IsEmpty()) << "no pixmaps off the GUI thread";
  TVellSystemImageList::SetIconSource(nullptr);
}

TEST(ShellPixels, ThumbnailsAreMadeWithQtAndStoredInTheCache) {
  TTempFolder folder;
  const std::string picture = folder.Path() + "/photo.png";
  QImage image(400, 300, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  ASSERT_TRUE(image.save(QString::fromStdString(picture)));
  const std::string text = folder.File("notes.txt", 20);
  TVellThumbnailExtractor::SetCacheFolder(folder.Path() + "/cache");
  RegisterShellUiPixels();

  std::unique_ptr<TThumbnail> thumbnail =
      TVellThumbnailExtractor::GetThumbnailBitmap(picture, 128, 128, false, 0, false);
  ASSERT_NE(thumbnail, nullptr);
  EXPECT_EQ(thumbnail->Width, 128);
  EXPECT_EQ(thumbnail->Height, 96);
  ASSERT_FALSE(thumbnail->CacheFile.empty());
  EXPECT_EQ(RunCommand("identify -format '%wx%h %m' '" + thumbnail->CacheFile + "'"), "128x96 PNG");
  EXPECT_NE(RunCommand("identify -verbose '" + thumbnail->CacheFile + "'").find("Thumb::URI"),
            std::string::npos);

  EXPECT_EQ(TVellThumbnailExtractor::GetThumbnailBitmap(text, 128, 128, false, 0, false), nullptr)
      << "a text is no picture";
  const std::string jpeg = GetThumbnailMaker()->EncodeJpeg(thumbnail->Png, 80);
  ASSERT_GT(jpeg.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
  TVellThumbnailExtractor::SetCacheFolder({});
  SetThumbnailMaker(nullptr);
}

} // namespace
} // namespace norvane::test
