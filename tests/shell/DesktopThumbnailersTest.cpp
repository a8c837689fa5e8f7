// The desktop's thumbnailers: their files parsed, their command lines
// expanded into arguments (never a shell line), the user's data folder's
// thumbnailer before the system's, a failing one passed over, and a picture
// that the program's own readers cannot read (a TGA) made by the real
// gdk-pixbuf-thumbnailer through the thumbnail extractor and stored in the
// freedesktop cache, as identify sees it.
#include "shell/DesktopThumbnailers.h"

#include "ShellServicesSupport.h"
#include "shell/Thumbnail.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace norvane {
namespace {

using namespace testing_support;

TEST(DesktopThumbnailers, AThumbnailerFileNamesItsProgramCommandAndTypes) {
  struct TCase {
    const char* Text;
    bool Parses;
  };
  for (const TCase& c : {
           TCase{"[Thumbnailer Entry]\nTryExec=/usr/bin/maker\nExec=/usr/bin/maker -s %s %u "
                 "%o\nMimeType=image/png;image/x-tga;\n",
                 true},
           TCase{"[Thumbnailer Entry]\nMimeType=image/png;\n", false}, // no command
           TCase{"[Thumbnailer Entry]\nExec=maker %i %o\n", false},    // no type
           TCase{"[Desktop Entry]\nExec=maker %i %o\nMimeType=image/png;\n", false},
           TCase{"not a key file", false},
       }) {
    const std::optional<TDesktopThumbnailer> parsed = ParseDesktopThumbnailer(c.Text);
    EXPECT_EQ(parsed.has_value(), c.Parses) << c.Text;
    if (parsed && c.Parses) {
      EXPECT_EQ(parsed->TryExec, "/usr/bin/maker");
      EXPECT_EQ(parsed->Exec, "/usr/bin/maker -s %s %u %o");
      EXPECT_EQ(parsed->MimeTypes, (std::vector<std::string>{"image/png", "image/x-tga"}));
    }
  }
}

TEST(DesktopThumbnailers, TheFieldCodesBecomeArgumentsAndAPathStaysOneArgument) {
  const std::string path = "/data/a \"quoted\" $(name);.ttf";
  const std::string uri = "file:///data/a%20%22quoted%22%20%24%28name%29%3B.ttf";
  struct TCase {
    const char* Exec;
    std::optional<std::vector<std::string>> Arguments;
  };
  for (const TCase& c : {
           TCase{"maker -s %s %u %o", std::vector<std::string>{"maker", "-s", "256", uri, "/o.png"}},
           TCase{"'/opt/my maker' --input=%i --out %o", std::vector<std::string>{"/opt/my maker",
                                                                              "--input=" + path,
                                                                              "--out", "/o.png"}},
           TCase{"maker %i 100%% %o", std::vector<std::string>{"maker", path, "100%", "/o.png"}},
           TCase{"maker %o", std::nullopt},          // names no file to read
           TCase{"maker \"%i %o", std::nullopt},     // an unterminated quote
       }) {
    EXPECT_EQ(DesktopThumbnailerArguments(c.Exec, 256, uri, path, "/o.png"), c.Arguments) << c.Exec;
  }
}

/// A scratch environment: the user's data folder of the test (its
/// thumbnailers first), the system's data folders after it, and a cache of
/// its own; the environment comes back at the end.
class DesktopThumbnailersRun : public testing::Test {
protected:
  void SetUp() override {
    Keep("XDG_DATA_HOME");
    Keep("XDG_DATA_DIRS");
    ::setenv("XDG_DATA_HOME", (fScratch / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
    std::filesystem::create_directories(fScratch / "data/thumbnailers");
    TVellThumbnailExtractor::SetCacheFolder(fScratch / "cache/thumbnails");
  }
  void TearDown() override {
    TVellThumbnailExtractor::SetCacheFolder({});
    for (const auto& [name, value] : fKept)
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
  }
  void Keep(const char* pName) {
    const char* value = std::getenv(pName);
    fKept.emplace_back(pName, value ? std::optional<std::string>(value) : std::nullopt);
  }
  /// A thumbnailer of the user's folder: a script that notes its arguments
  /// and copies pPng to its output (or fails with pFail).
  void WriteUserThumbnailer(const std::string& pName, const std::string& pMimeType,
                            const std::string& pPng, bool pFail) {
    const std::string script = fScratch / ("bin/" + pName);
    std::filesystem::create_directories(fScratch / "bin");
    WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                          (fScratch / (pName + ".args")) + "'\n" +
                          (pFail ? std::string("exit 1\n") : "cp '" + pPng + "' \"$3\"\n"));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    WriteFile(fScratch / ("data/thumbnailers/" + pName + ".thumbnailer"),
              "[Thumbnailer Entry]\nTryExec=" + script + "\nExec=" + script + " %i %s %o\nMimeType=" +
                  pMimeType + ";\n");
  }

  TScratchFolder fScratch;
  std::vector<std::pair<std::string, std::optional<std::string>>> fKept;
};

TEST_F(DesktopThumbnailersRun, TheUsersThumbnailerComesFirstAndAFailingOneIsPassedOver) {
  const std::string png = fScratch / "made.png";
  WriteFile(png, MakeSolidPng(128, 96));
  // Two for fonts in the user's folder: "a-broken" is read first and fails.
  WriteUserThumbnailer("a-broken", "font/ttf", png, true);
  WriteUserThumbnailer("b-font", "font/ttf", png, false);
  const std::vector<TDesktopThumbnailer> thumbnailers = ReadDesktopThumbnailers();
  ASSERT_GE(thumbnailers.size(), 2u);
  EXPECT_EQ(thumbnailers[0].File, fScratch / "data/thumbnailers/a-broken.thumbnailer");
  const std::string font = fScratch / "fonts/My Font; $(rm -rf x).ttf";
  WriteFile(font, "not really a font");
  const std::string made = MakeDesktopThumbnail(font, "font/ttf", 128, nullptr);
  EXPECT_EQ(made, ReadFile(png));
  // The path reached the program as one argument, as it is.
  const std::string arguments = ReadFile(fScratch / "b-font.args");
  ASSERT_EQ(arguments.rfind(font + "\n128\n", 0), 0u) << arguments;
  EXPECT_TRUE(arguments.ends_with(".png\n")) << arguments;
  EXPECT_EQ(std::count(arguments.begin(), arguments.end(), '\n'), 3) << arguments;
  // A type no thumbnailer names, and a relative path: nothing.
  EXPECT_EQ(MakeDesktopThumbnail(font, "font/otf", 128, nullptr), "");
  EXPECT_EQ(MakeDesktopThumbnail("fonts/x.ttf", "font/ttf", 128, nullptr), "");
}

TEST_F(DesktopThumbnailersRun, APictureOwnReadersCannotReadIsMadeByGdkPixbufAndCached) {
  if (!HaveProgram("gdk-pixbuf-thumbnailer") || !HaveProgram("convert") || !HaveProgram("identify"))
    GTEST_SKIP() << "gdk-pixbuf-thumbnailer or imagemagick is missing (scripts/install-deps)";
  // No maker of the program's own is installed here: only the desktop's
  // thumbnailer can read the TGA.
  SetThumbnailMaker(nullptr);
  const std::string picture = fScratch / "pictures/old scan.tga";
  std::filesystem::create_directories(fScratch / "pictures");
  RunTool({"convert", "-size", "400x200", "xc:#336699", picture});
  ASSERT_TRUE(std::filesystem::exists(picture));
  const std::unique_ptr<TThumbnail> thumbnail =
      TVellThumbnailExtractor::GetThumbnailBitmap(picture, 128, 128, false, 0, false);
  ASSERT_NE(thumbnail, nullptr);
  ASSERT_FALSE(thumbnail->Png.empty());
  ASSERT_FALSE(thumbnail->CacheFile.empty());
  // identify's view of the stored thumbnail: a PNG whose longer side is the
  // normal flavour's 128 pixels, keeping the picture's shape.
  EXPECT_EQ(RunTool({"identify", "-format", "%m %w %h", thumbnail->CacheFile}), "PNG 128 64");
  EXPECT_EQ(thumbnail->Width, 128);
  EXPECT_EQ(thumbnail->Height, 64);
}

} // namespace
} // namespace norvane
