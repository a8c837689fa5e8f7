// Thumbnails through the freedesktop cache: where a thumbnail lies (checked
// with md5sum and gio's own URI), what a stored one says (identify), that a
// thumbnail of another desktop program (gdk-pixbuf-thumbnailer) is used while
// fresh and replaced when stale, failure records, the cached-only and icon
// fallbacks, cancellation, and the PNG chunk reader on broken data.
#include "shell/Thumbnail.h"

#include "ShellServicesSupport.h"
#include "concurrency/ThreadingWorkItems.h"
#include "shell/detail/PngText.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

namespace norvane {
namespace {

using namespace testing_support;

/// Stands in for the Qt image readers: a solid PNG of the requested size
/// for ".png" files, nothing for anything else.
class TFakeMaker : public IThumbnailMaker {
public:
  // The order matters: the call is counted first, then the token may be cancelled, then
  // cancellation is checked. That way a test can cancel in the middle of making and still see that
  // the maker was reached.
  std::string MakeThumbnail(std::string_view pPath, std::string_view, int pSize,
                            const ICancellationIndicator* pCancellation) override {
    ++Calls;
    if (CancelWhileMaking != nullptr)
      CancelWhileMaking->Cancel();
    if (pCancellation != nullptr && pCancellation->IsCancellationRequested())
      return {};
    if (!pPath.ends_with(".png"))
      return {};
    // Half as high as wide whatever the source, so size 128 gives 128 x 64. A true scaling of the
    // 300 x 200 test image would be 85 high, which tells the two apart.
    return MakeSolidPng(static_cast<uint32_t>(pSize), static_cast<uint32_t>(pSize / 2));
  }
  // Puts the quality into the text, so a test can read which value arrived here.
  std::string EncodeJpeg(std::string_view pPng, int pQuality) override {
    return "JPEG" + std::to_string(pQuality) + ":" + std::to_string(pPng.size());
  }
  // Tests compare this count to tell a thumbnail from the cache from one newly made.
  std::atomic<int> Calls{0};
  // Null in most tests; when set, MakeThumbnail cancels it from inside.
  std::shared_ptr<ICancellationToken> CancelWhileMaking;
};

class Thumbnails : public testing::Test {
protected:
  // The cache folder and the maker are set through static or free functions, not on an object, so
  // they hold for later tests too until TearDown resets them.
  void SetUp() override {
    fCache = fScratch / "cache/thumbnails";
    TVellThumbnailExtractor::SetCacheFolder(fCache);
    fMaker = std::make_shared<TFakeMaker>();
    SetThumbnailMaker(fMaker);
    // The blank and the "#" need escaping in a URI, so wrong escaping changes the hash and with it
    // the cache path.
    fImage = fScratch / "pictures/holiday photo #1.png";
    WriteFile(fImage, MakeSolidPng(300, 200));
  }
  void TearDown() override {
    SetThumbnailMaker(nullptr);
    // The provider set by a test captures that test's local variables by reference, so it must not
    // stay installed after the test.
    TVellThumbnailExtractor::SetThumbnailProvider(nullptr);
    TVellThumbnailExtractor::SetCacheFolder({});
  }

  /// The path where the freedesktop rule puts a thumbnail, computed with the
  /// desktop's own tools: gio's URI of the file and md5sum of that URI.
  std::string ExpectedCachePath(const std::string& pFile, std::string_view pFlavor) {
    std::string uri;
    for (const std::string& line : SplitLines(RunTool({"gio", "info", pFile})))
      if (line.starts_with("uri: "))
        uri = line.substr(5);
    EXPECT_FALSE(uri.empty());
    const std::string md5 = RunTool({"python3", "-c",
                                     "import hashlib,sys; print(hashlib.md5(sys.argv[1].encode())"
                                     ".hexdigest())",
                                     uri});
    // The hash is 32 hex digits; the cut drops the line end that print adds.
    return fCache + "/" + std::string(pFlavor) + "/" + md5.substr(0, 32) + ".png";
  }

  // Keeps empty lines in the middle and a last line without an ending, but a final line end adds
  // no empty line: "a\n\nb\n" gives "a", "" and "b".
  static std::vector<std::string> SplitLines(const std::string& pText) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < pText.size()) {
      size_t end = pText.find('\n', start);
      if (end == std::string::npos)
        end = pText.size();
      lines.push_back(pText.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  /// identify's view of the PNG's Thumb:: properties, one "key: value" each.
  std::map<std::string, std::string> IdentifyThumbProperties(const std::string& pFile) {
    std::map<std::string, std::string> properties;
    for (std::string line : SplitLines(RunTool({"identify", "-verbose", pFile}))) {
      // identify indents its properties, so the blanks go before the prefix is compared. A line of
      // blanks only becomes empty.
      line.erase(0, line.find_first_not_of(' '));
      if (!line.starts_with("Thumb::"))
        continue;
      const size_t colon = line.find(": ");
      properties[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return properties;
  }

  // Whole seconds only, the same unit as the Thumb::MTime text it is compared with.
  static int64_t MTimeOf(const std::string& pPath) {
    struct stat st {};
    EXPECT_EQ(::stat(pPath.c_str(), &st), 0);
    return st.st_mtime;
  }

  // Sets the access time as well, because utime takes both. Tests use it to age a thumbnail
  // without waiting for the clock.
  static void SetMTime(const std::string& pPath, int64_t pSeconds) {
    const struct utimbuf times { pSeconds, pSeconds };
    ASSERT_EQ(::utime(pPath.c_str(), &times), 0);
  }

  TScratchFolder fScratch;
  std::string fCache;
  std::string fImage;
  std::shared_ptr<TFakeMaker> fMaker;
};

TEST_F(Thumbnails, MadeThumbnailLiesWhereTheDesktopLooksAndCarriesUriAndMTime) {
  // The expected values come from outside tools, not from the code under test, so without them the
  // test is skipped rather than passed.
  if (!HaveProgram("identify") || !HaveProgram("gio"))
    GTEST_SKIP() << "identify (imagemagick) or gio (libglib2.0-bin) is missing";
  const auto thumbnail =
      TVellThumbnailExtractor::GetThumbnailBitmap(fImage, 128, 128, false, 0, false);
  ASSERT_NE(thumbnail, nullptr);
  // The scratch cache starts empty, so the maker has to run exactly once.
  EXPECT_EQ(fMaker->Calls, 1);
  EXPECT_EQ(thumbnail->Width, 128);
  EXPECT_EQ(thumbnail->Height, 64);

  const std::string expected = ExpectedCachePath(fImage, "normal");
  EXPECT_EQ(thumbnail->CacheFile, expected);
  ASSERT_TRUE(std::filesystem::exists(expected));
  // The caller gets the same bytes that were stored, text entries included, not the bare picture
  // from the maker.
  EXPECT_EQ(ReadFile(expected), thumbnail->Png);
  struct stat st {};
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  // Only the owner may read the file, since a thumbnail can show the content of a private picture.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto properties = IdentifyThumbProperties(expected);
  EXPECT_EQ(properties.at("Thumb::URI"), TThumbnailCache::UriOfPath(fImage));
  EXPECT_EQ(properties.at("Thumb::MTime"), std::to_string(MTimeOf(fImage)));
  EXPECT_EQ(properties.at("Thumb::Size"), std::to_string(std::filesystem::file_size(fImage)));
}

TEST_F(Thumbnails, UriFollowsTheDesktopsEscaping) {
  if (!HaveProgram("gio"))
    GTEST_SKIP() << "gio (libglib2.0-bin) is missing";
  // Covers reserved characters that need escaping, those that may stay, UTF-8 and a byte that is
  // not valid UTF-8. One difference from gio would give another hash, and desktop programs would
  // no longer find each other's thumbnails.
  for (const std::string name : {"plain.png", "a b;c#d?e%f.png", "!$&'()*+,-.:=@_~.png",
                                 "caf\xc3\xa9 [1] {x}.png", "bad \xff byte.png"}) {
    const std::string file = fScratch / name;
    // gio info reads the file itself, so it has to exist.
    WriteFile(file, "x");
    std::string uri;
    for (const std::string& line : SplitLines(RunTool({"gio", "info", file})))
      if (line.starts_with("uri: "))
        uri = line.substr(5);
    EXPECT_EQ(TThumbnailCache::UriOfPath(file), uri) << name;
  }
}

TEST_F(Thumbnails, ThumbnailOfAnotherProgramIsUsedWhileFreshAndReplacedWhenStale) {
  if (!HaveProgram("gdk-pixbuf-thumbnailer") || !HaveProgram("convert") ||
      !HaveProgram("identify") || !HaveProgram("gio"))
    GTEST_SKIP() << "gdk-pixbuf-thumbnailer, imagemagick or gio is missing";
  const std::string made = fScratch / "made.png";
  // Goes to a file outside the cache first; convert below writes the tagged copy to its place in
  // the cache.
  RunTool({"gdk-pixbuf-thumbnailer", "-s", "128", fImage, made});
  const std::string target = ExpectedCachePath(fImage, "normal");
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  const std::string uri = TThumbnailCache::UriOfPath(fImage);
  // gdk-pixbuf-thumbnailer writes pixels only; the desktop's thumbnail
  // factory adds the two keys, here ImageMagick does (which reads "%" as
  // the start of an escape of its own).
  std::string escapedUri;
  // Doubles each percent sign: "%20" is passed as "%%20", which convert stores as "%20" again.
  for (const char c : uri)
    escapedUri += c == '%' ? std::string("%%") : std::string(1, c);
  RunTool({"/usr/bin/convert", made, "-set", "Thumb::URI", escapedUri, "-set", "Thumb::MTime",
           std::to_string(MTimeOf(fImage)), target});
  // Kept to show later that a fresh entry is returned byte for byte and a stale one is not.
  const std::string placed = ReadFile(target);

  const auto fresh = TVellThumbnailExtractor::GetThumbnailBitmap(fImage, 128, 128, false, 0, false);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fMaker->Calls, 0);
  EXPECT_EQ(fresh->Png, placed);
  EXPECT_EQ(fresh->Width, 128);
  // 200 * 128 / 300 = 85.3, so 85. The fake maker would have given 64.
  EXPECT_EQ(fresh->Height, 85);

  // The file changed after the thumbnail was made: its MTime is older.
  SetMTime(fImage, MTimeOf(fImage) + 100);
  const auto renewed =
      TVellThumbnailExtractor::GetThumbnailBitmap(fImage, 128, 128, false, 0, false);
  ASSERT_NE(renewed, nullptr);
  EXPECT_EQ(fMaker->Calls, 1);
  EXPECT_NE(renewed->Png, placed);
  // The renewed entry has to carry the new time, or it would be stale again at the next request.
  EXPECT_EQ(IdentifyThumbProperties(target).at("Thumb::MTime"), std::to_string(MTimeOf(fImage)));
}

TEST_F(Thumbnails, StaleOrForeignCacheEntriesAreNotUsed) {
  const TThumbnailCache cache(fCache);
  // Checks first that a good entry is found, so that the misses below come from the changes made
  // to it.
  ASSERT_FALSE(cache.Store(fImage, TThumbnailFlavor::tfNormal, MakeSolidPng(10, 10)).Failed());
  ASSERT_TRUE(cache.Lookup(fImage, TThumbnailFlavor::tfNormal).has_value());
  const std::string file = cache.PathOf(fImage, TThumbnailFlavor::tfNormal);
  const std::string good = ReadFile(file);
  struct TCase {
    const char* What;
    std::string Png;
  };
  const std::string uri = TThumbnailCache::UriOfPath(fImage);
  const std::string mtime = std::to_string(MTimeOf(fImage));
  // The first three rows replace a single key of the good entry. A wrong Thumb::Size is enough to
  // refuse it, although the last check shows that the key may be absent. Taking five bytes off the
  // end damages the closing chunk.
  const TCase cases[] = {
      {"older MTime",
       detail::InsertPngTexts(good, {{"Thumb::MTime", std::to_string(MTimeOf(fImage) - 1)}})},
      {"another file's URI", detail::InsertPngTexts(good, {{"Thumb::URI", uri + "x"}})},
      {"another size", detail::InsertPngTexts(good, {{"Thumb::Size", "1"}})},
      {"no MTime", detail::InsertPngTexts(MakeSolidPng(10, 10), {{"Thumb::URI", uri}})},
      {"cut short", good.substr(0, good.size() - 5)},
      {"not a PNG", "GIF89a"},
  };
  for (const TCase& c : cases) {
    // Each case overwrites the same cache file, so only the content differs, never the path.
    WriteFile(file, c.Png);
    EXPECT_FALSE(cache.Lookup(fImage, TThumbnailFlavor::tfNormal).has_value()) << c.What;
  }
  WriteFile(file, detail::InsertPngTexts(MakeSolidPng(10, 10),
                                         {{"Thumb::URI", uri}, {"Thumb::MTime", mtime}}));
  EXPECT_TRUE(cache.Lookup(fImage, TThumbnailFlavor::tfNormal).has_value())
      << "URI and MTime alone are enough";
}

TEST_F(Thumbnails, FileThatCannotBeThumbnailedIsRecordedAndRetriedOnlyWhenChanged) {
  const std::string text = fScratch / "notes.txt";
  WriteFile(text, "hello");
  EXPECT_EQ(TVellThumbnailExtractor::GetThumbnailBitmap(text, 128, 128, false, 0, false), nullptr);
  EXPECT_EQ(TVellThumbnailExtractor::GetThumbnailBitmap(text, 128, 128, false, 0, false), nullptr);
  // Two requests but one try: the first leaves a failure record, and the second stops at it.
  EXPECT_EQ(fMaker->Calls, 1);
  EXPECT_TRUE(TThumbnailCache(fCache).HasFailed(text));
  // The record holds for the old modification time only, so a changed file is tried again.
  SetMTime(text, MTimeOf(text) + 10);
  EXPECT_EQ(TVellThumbnailExtractor::GetThumbnailBitmap(text, 128, 128, false, 0, false), nullptr);
  EXPECT_EQ(fMaker->Calls, 2);
}

TEST_F(Thumbnails, FallbacksProviderThenIcon) {
  const std::string text = fScratch / "notes.txt";
  WriteFile(text, "hello");
  // With icons acceptable, a file without thumbnail gets its type's icon.
  const auto icon =
      TVellThumbnailExtractor::GetThumbnailBitmap(text, 64, 48, true, 0xFF00FF, false);
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(icon->IsIcon());
  EXPECT_FALSE(icon->IconName.empty());
  EXPECT_EQ(icon->BackgroundColor, 0xFF00FFu);
  // The icon is square and takes the shorter side of the 64 x 48 box.
  EXPECT_EQ(icon->Width, 48);

  // A provider's thumbnail comes before the icon.
  std::string askedPath;
  TVellThumbnailExtractor::SetThumbnailProvider(
      [&](std::string_view pPath, int pWidth, int pHeight) {
        // Notes the path, to show that the provider was asked about the original file.
        askedPath = pPath;
        auto result = std::make_unique<TThumbnail>();
        result->Png = MakeSolidPng(pWidth, pHeight);
        result->Width = pWidth;
        result->Height = pHeight;
        return result;
      });
  const auto provided = TVellThumbnailExtractor::GetThumbnailBitmap(text, 64, 48, true, 0, false);
  ASSERT_NE(provided, nullptr);
  EXPECT_FALSE(provided->IsIcon());
  EXPECT_EQ(askedPath, text);
  // The provider made its picture in the full size of the box, so 64 here, where the icon was 48
  // wide.
  EXPECT_EQ(provided->Width, 64);
}

TEST_F(Thumbnails, CachedOnlyNeverMakesAndDropsTooSmallEntries) {
  // Sets width and height alike and passes no cancellation; only the box size differs between the
  // calls.
  auto cachedOnly = [&](int pSize) {
    TThumbnailOptions options;
    options.Width = options.Height = pSize;
    options.CachedOnly = true;
    return TVellThumbnailExtractor::GetThumbnailBitmap(fImage, options, nullptr);
  };
  // Nothing cached: the icon (cached-only asks for one), nothing made.
  auto first = cachedOnly(256);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsIcon());
  EXPECT_EQ(fMaker->Calls, 0);

  // A 100 x 100 entry in the large folder is too small for a 256 box.
  const TThumbnailCache cache(fCache);
  ASSERT_FALSE(cache.Store(fImage, TThumbnailFlavor::tfLarge, MakeSolidPng(100, 100)).Failed());
  EXPECT_TRUE(cachedOnly(256)->IsIcon());
  // For a 100 box it is good (a larger flavour serves a smaller box).
  auto small = cachedOnly(100);
  ASSERT_NE(small, nullptr);
  EXPECT_FALSE(small->IsIcon());
  EXPECT_EQ(small->Width, 100);
  EXPECT_EQ(fMaker->Calls, 0);
}

TEST_F(Thumbnails, EmptyBoxMeans200AndLargeFlavour) {
  const auto thumbnail = TVellThumbnailExtractor::GetThumbnailBitmap(fImage, 0, 0, false, 0, false);
  ASSERT_NE(thumbnail, nullptr);
  EXPECT_EQ(thumbnail->CacheFile,
            TThumbnailCache(fCache).PathOf(fImage, TThumbnailFlavor::tfLarge));
  // The empty box counts as 200, which is over 128 and so falls to the large flavour. The picture
  // is made in that flavour's size, 256, not in 200.
  EXPECT_EQ(thumbnail->Width, 256);
}

TEST_F(Thumbnails, CancellationGivesNothingAndStoresNothing) {
  auto token = TCustomCancellationToken::Construct();
  TThumbnailOptions options;
  options.Width = options.Height = 128;
  // With icons allowed, a null result shows that cancellation also stops the fallback.
  options.IconInstead = true;
  token->Cancel();
  EXPECT_EQ(TVellThumbnailExtractor::GetThumbnailBitmap(fImage, options, token.get()), nullptr);
  EXPECT_EQ(fMaker->Calls, 0);

  auto during = TCustomCancellationToken::Construct();
  // The second token is cancelled only once the maker is running, so the request passes the early
  // check and has to notice the cancellation afterwards.
  fMaker->CancelWhileMaking = during;
  EXPECT_EQ(TVellThumbnailExtractor::GetThumbnailBitmap(fImage, options, during.get()), nullptr);
  EXPECT_EQ(fMaker->Calls, 1);
  EXPECT_FALSE(
      std::filesystem::exists(TThumbnailCache(fCache).PathOf(fImage, TThumbnailFlavor::tfNormal)));
  // A failure record would keep later requests from trying this unchanged image again.
  EXPECT_FALSE(TThumbnailCache(fCache).HasFailed(fImage)) << "a cancelled try is no failure";
}

TEST_F(Thumbnails, SaveToJpegGoesThroughTheMakerAndRefusesNoThumbnail) {
  const std::string target = fScratch / "out.jpg";
  // Quality 150 is beyond the range and has to reach the maker as 100, which the fake's text shows
  // below.
  TVellThumbnailExtractor::SaveThumbnailToJPEG(fImage, target, 128, 128, 150);
  EXPECT_TRUE(ReadFile(target).starts_with("JPEG100:"));
  const std::string text = fScratch / "notes.txt";
  WriteFile(text, "hello");
  const std::string none = fScratch / "none.jpg";
  EXPECT_THROW(TVellThumbnailExtractor::SaveThumbnailToJPEG(text, none, 128, 128, 80),
               EConvertError);
  // The error has to come before the target is opened, so that no empty file is left behind.
  EXPECT_FALSE(std::filesystem::exists(none));
}

TEST(ThumbnailSizes, FitAndFlavour) {
  struct TCase {
    int W, H, BoxW, BoxH, FitW, FitH;
  };
  // 201 x 201 is one pixel over the box and stays as it is, while 203 x 100 is scaled: 100 * 200 /
  // 203 = 98.5, rounded to 99. A smaller picture is not enlarged. In the last row the height is
  // the limit: 100 * 256 / 400 = 64.
  for (const TCase& c : {TCase{400, 300, 200, 200, 200, 150}, TCase{201, 201, 200, 200, 201, 201},
                         TCase{203, 100, 200, 200, 200, 99}, TCase{50, 50, 200, 200, 50, 50},
                         TCase{100, 400, 256, 256, 64, 256}}) {
    int w = 0, h = 0;
    FitThumbnailSize(c.W, c.H, c.BoxW, c.BoxH, w, h);
    EXPECT_EQ(w, c.FitW) << c.W << "x" << c.H;
    EXPECT_EQ(h, c.FitH) << c.W << "x" << c.H;
  }
  // The longer side decides: 128 is still normal, 129 is large. Boxes beyond the biggest flavour
  // get that one.
  EXPECT_EQ(ThumbnailFlavorForBox(128, 100), TThumbnailFlavor::tfNormal);
  EXPECT_EQ(ThumbnailFlavorForBox(129, 10), TThumbnailFlavor::tfLarge);
  EXPECT_EQ(ThumbnailFlavorForBox(600, 600), TThumbnailFlavor::tfXXLarge);
  EXPECT_EQ(ThumbnailFlavorForBox(5000, 1), TThumbnailFlavor::tfXXLarge);
}

TEST(PngText, ReaderRejectsBrokenChunkListsWithoutReadingPastThem) {
  const std::string good =
      detail::InsertPngTexts(testing_support::MakeSolidPng(3, 2), {{"Thumb::URI", "file:///a"}});
  detail::TPngInfo info;
  ASSERT_TRUE(detail::ReadPngInfo(good, info));
  EXPECT_EQ(info.Width, 3u);
  EXPECT_EQ(info.Height, 2u);
  EXPECT_EQ(info.Texts.at("Thumb::URI"), "file:///a");

  std::string hugeLength = good;
  // The signature takes 8 bytes and IHDR 25 (length 4, type 4, data 13, checksum 4), so byte 33 is
  // the top byte of the next chunk's length.
  hugeLength[8 + 25] = '\x7f'; // the first chunk after IHDR claims ~2 GB
  std::string badCrc = good;
  badCrc[8 + 8 + 2] ^= 1; // a byte inside IHDR
  // The chunk itself is valid, so only the missing IHDR can be the cause of the rejection.
  const std::string noIhdr = std::string("\x89PNG\r\n\x1a\n", 8) + detail::MakePngChunk("IEND", {});
  // Seven bytes are less than the signature, and one byte off the end cuts the last checksum.
  for (const std::string& broken :
       {good.substr(0, 7), good.substr(0, good.size() - 1), hugeLength, badCrc, noIhdr}) {
    detail::TPngInfo partial;
    EXPECT_FALSE(detail::ReadPngInfo(broken, partial));
    // InsertPngTexts reports failure by an empty string, which cannot be a PNG.
    EXPECT_TRUE(detail::InsertPngTexts(broken, {{"a", "b"}}).empty());
  }
  // A NUL ends the key inside a PNG text chunk, so a key must not contain one. The explicit length
  // keeps it in the string here.
  EXPECT_TRUE(detail::InsertPngTexts(good, {{std::string("a\0b", 3), "x"}}).empty());
  // PNG allows keys of at most 79 bytes; this one has 80.
  EXPECT_TRUE(detail::InsertPngTexts(good, {{std::string(80, 'k'), "x"}}).empty());

  // A key given again replaces the old chunk.
  const std::string replaced = detail::InsertPngTexts(good, {{"Thumb::URI", "file:///b"}});
  // Resets info first, so that texts from the earlier read cannot pass for new ones.
  ASSERT_TRUE(detail::ReadPngInfo(replaced, info = {}));
  EXPECT_EQ(info.Texts.at("Thumb::URI"), "file:///b");
  // One entry means that nothing else was added besides the replaced key.
  EXPECT_EQ(info.Texts.size(), 1u);
}

} // namespace
} // namespace norvane
