// The text preview's reader: which bytes are text, the guessed encoding, the
// cut at the loaded size on a whole code point, and lossy decoding; checked
// against iconv where a real tool can tell.
#include "foundation/TextPreview.h"

#include "platform/PositionalFile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using TResult = TTextPreview::TResult;

// The tests that read files hand this to ReadTextPreview, so a read there never ends early because
// of cancellation.
class TNeverCancelled : public ICancellationIndicator {
public:
  bool IsCancellationRequested() const override { return false; }
};

// One row of the table. A null Decoded skips the text comparison, which the row with the NUL byte
// uses although its bytes count as text. In a row whose Text is false, Encoding is a filler that
// the loop never looks at.
struct TGuessCase {
  const char* Name;
  // Held as std::string because several rows contain NUL bytes. Those rows pass an explicit
  // length, as a plain literal would end at the first NUL.
  std::string Bytes;
  bool Text;
  TPreviewEncoding Encoding;
  const char* Decoded; // UTF-8, or null when not text
};

TEST(TextPreviewTest, ClassifiesAndDecodesTheTableOfSmallTexts) {
  const TGuessCase cases[] = {
      {"empty", "", true, TPreviewEncoding::peUtf8, ""},
      {"ascii with tabs and CR LF", "a\tb\r\nc\n", true, TPreviewEncoding::peUtf8, "a\tb\r\nc\n"},
      {"NUL is allowed", std::string("a\0b", 3), true, TPreviewEncoding::peUtf8, nullptr},
      {"escape byte", "a\x1b[0m", false, TPreviewEncoding::peUtf8, nullptr},
      {"0xFF byte", "ab\xff", false, TPreviewEncoding::peUtf8, nullptr},
      {"UTF-8 a-umlaut", "B\xc3\xa4r", true, TPreviewEncoding::peUtf8, "B\xc3\xa4r"},
      // Latin-1 "é»": not strict UTF-8, so the 8-bit set (Windows-1252).
      {"Latin-1 e-acute and guillemet", "caf\xe9\xbb", true, TPreviewEncoding::peEightBit,
       "caf\xc3\xa9\xc2\xbb"},
      {"Latin-1 e-acute alone", "caf\xe9", true, TPreviewEncoding::peEightBit, "caf\xc3\xa9"},
      {"UTF-8 with mark", "\xef\xbb\xbfhi", true, TPreviewEncoding::peUtf8Bom, "hi"},
      {"UTF-16LE with mark", std::string("\xff\xfeh\0i\0", 6), true, TPreviewEncoding::peUtf16LE,
       "hi"},
      {"UTF-16BE with mark", std::string("\xfe\xff\0h\0i", 6), true, TPreviewEncoding::peUtf16BE,
       "hi"},
      {"UTF-16LE without mark", std::string("h\0e\0l\0l\0o\0", 10), true,
       TPreviewEncoding::peUtf16LE, "hello"},
      {"UTF-16BE without mark", std::string("\0h\0e\0l\0l\0o", 10), true,
       TPreviewEncoding::peUtf16BE, "hello"},
  };
  for (const TGuessCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(LooksLikeText(c.Bytes), c.Text);
    // The second argument is the file's size. Passing the real byte count keeps the size limit out
    // of this test.
    const TTextPreview preview = TextPreviewOfBytes(c.Bytes, static_cast<int64_t>(c.Bytes.size()));
    if (!c.Text) {
      EXPECT_EQ(preview.Result, TResult::trNotText);
      continue;
    }
    EXPECT_EQ(GuessPreviewEncoding(c.Bytes), c.Encoding);
    // A fatal assertion, so a row that yields no text ends the test here and the rows after it do
    // not run.
    ASSERT_EQ(preview.Result, TResult::trText);
    if (c.Decoded)
      EXPECT_EQ(preview.Text, c.Decoded);
  }
}

// Pins both sides of the sample's edge. With a sample of 1000 bytes, the escape byte first lies at
// index 1000, just outside, and is ignored; put at index 999, the last byte inside, it makes the
// same data count as binary.
TEST(TextPreviewTest, OnlyTheFirstThousandBytesDecideWhetherItIsText) {
  std::string bytes(TTextPreviewLimits::cByteTestSample, 'a');
  bytes += '\x1b';
  EXPECT_TRUE(LooksLikeText(bytes));
  bytes[999] = '\x1b';
  EXPECT_FALSE(LooksLikeText(bytes));
}

TEST(TextPreviewTest, StrayBytesBecomeReplacementCharactersInsteadOfFailingThePreview) {
  // Mostly UTF-8 with one broken sequence after the encoding sample: the
  // guess said UTF-8, the stray byte shows as U+FFFD.
  std::string bytes(TTextPreviewLimits::cEncodingSample, 'x');
  // The lone C3 announces a two-byte character, but a space follows instead of a continuation
  // byte. The decoder must replace C3 alone and keep the space, so the tail reads "ä", a space,
  // U+FFFD and " end".
  bytes += "\xc3\xa4 \xc3 end";
  const TTextPreview preview = TextPreviewOfBytes(bytes, static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(preview.Result, TResult::trText);
  EXPECT_EQ(preview.Encoding, TPreviewEncoding::peUtf8);
  EXPECT_TRUE(preview.Text.ends_with("\xc3\xa4 \xef\xbf\xbd end")) << preview.Text.substr(10000);
}

// The mark promises UTF-8, yet not one of the seven bytes after it can occur in valid UTF-8. One
// stray byte is tolerated, as the test above shows; content that is wrong throughout is reported
// as an error instead of a row of replacement characters.
TEST(TextPreviewTest, AMarkThatTheBytesPlainlyContradictIsAnEncodingError) {
  const std::string bytes = "\xef\xbb\xbf\xc0\xc1\xf8\xf9\xfa\xfb\xfc";
  EXPECT_EQ(TextPreviewOfBytes(bytes, static_cast<int64_t>(bytes.size())).Result,
            TResult::trEncodingError);
}

TEST(TextPreviewTest, AFileAboveFourHundredMebibytesIsNeverText) {
  // The size passed in decides, not the three bytes of harmless text. The limit is inclusive: one
  // byte above it is refused, while a file of exactly that size is still read.
  EXPECT_EQ(TextPreviewOfBytes("abc", TTextPreviewLimits::cMaxTextFileSize + 1).Result,
            TResult::trTooLarge);
  EXPECT_EQ(TextPreviewOfBytes("abc", TTextPreviewLimits::cMaxTextFileSize).Result,
            TResult::trText);
}

// Length is the longest prefix that ends on a character boundary. For "a", E2, 82 it is 1, because
// E2 needs two continuation bytes and has one, so the cut moves back to just after the "a". Three
// bytes of UTF-16 give 2, and a high surrogate left at the end is dropped with its two bytes. In
// an 8-bit set each byte is a character, so nothing is taken off.
TEST(TextPreviewTest, WholeCodePointLengthNeverSplitsACharacter) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    TPreviewEncoding Encoding;
    size_t Length;
  } cases[] = {
      {"utf8 whole", "a\xe2\x82\xac", TPreviewEncoding::peUtf8, 4},
      {"utf8 cut after lead", "a\xe2", TPreviewEncoding::peUtf8, 1},
      {"utf8 cut inside", "a\xe2\x82", TPreviewEncoding::peUtf8, 1},
      {"utf8 four bytes cut", "a\xf0\x9f\x98", TPreviewEncoding::peUtf8, 1},
      {"utf8 four bytes whole", "a\xf0\x9f\x98\x80", TPreviewEncoding::peUtf8, 5},
      {"utf16 odd", std::string("a\0b", 3), TPreviewEncoding::peUtf16LE, 2},
      {"utf16le high surrogate last", std::string("a\0\x3d\xd8", 4), TPreviewEncoding::peUtf16LE,
       2},
      {"utf16le pair whole", std::string("\x3d\xd8\x00\xde", 4), TPreviewEncoding::peUtf16LE, 4},
      {"utf16be high surrogate last", std::string("\0a\xd8\x3d", 4), TPreviewEncoding::peUtf16BE,
       2},
      {"eight bit", "ab\xe9", TPreviewEncoding::peEightBit, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(WholeCodePointLength(c.Bytes, c.Encoding), c.Length);
  }
}

/// Runs a shell command; its exit status.
int RunShell(const std::string& pCommand) {
  // This is the raw result of std::system, so callers compare it with 0 and read nothing else from
  // it. For a pipeline the shell reports the status of the last command, here iconv.
  return std::system(pCommand.c_str());
}

class TextPreviewFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    fDir = fs::temp_directory_path() / ("norvane-textpreview-" + std::to_string(getpid()));
    fs::create_directories(fDir);
  }
  void TearDown() override { fs::remove_all(fDir); }

  // Opens and reads a file as a preview. ASSERT macros work only in functions returning void, so a
  // failed open is recorded with EXPECT and the null file is then caught by hand; the caller gets
  // a default preview.
  TTextPreview Read(const fs::path& pPath) {
    TLastError error;
    auto file = TPositionalFile::Open(pPath.string(), true, error);
    EXPECT_TRUE(file) << error.Message();
    if (!file)
      return {};
    return ReadTextPreview(*file, fNever);
  }
  // Reads raw bytes through stream buffer iterators, which skip no whitespace. A file that cannot
  // be opened gives an empty string.
  static std::string ReadAll(const fs::path& pPath) {
    std::ifstream in(pPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path fDir;
  TNeverCancelled fNever;
};

TEST_F(TextPreviewFileTest, ACutInsideAUtf8SequenceAtFiveMebibytesShowsTheWholeCharactersBefore) {
  // "€" is three bytes; byte 0x500000 falls inside one of them.
  const fs::path path = fDir / "big.txt";
  {
    // The inner block closes the stream, so the data is flushed before the file is read back.
    std::ofstream out(path, std::ios::binary);
    // One byte followed by 2,097,152 characters of three bytes makes 6,291,457 bytes, more than
    // the 5,242,880 that are loaded, so the preview has to be truncated.
    out << 'a';
    for (int i = 0; i < 2 * 1024 * 1024; ++i)
      out << "\xe2\x82\xac";
  }
  const TTextPreview preview = Read(path);
  ASSERT_EQ(preview.Result, TResult::trText);
  EXPECT_EQ(preview.Encoding, TPreviewEncoding::peUtf8);
  EXPECT_TRUE(preview.Truncated);
  // The first 5 MiB less the cut character, which iconv takes as valid.
  const size_t whole = 1 + 3 * ((TTextPreviewLimits::cMaxLoadedBytes - 1) / 3);
  // With 5,242,880 loaded bytes, 5,242,879 / 3 rounds down to 1,747,626 characters, so whole is
  // 5,242,879 and one byte of the next character is cut off. Were whole equal to the limit, no
  // character would be split and the test would prove nothing.
  ASSERT_LT(whole, static_cast<size_t>(TTextPreviewLimits::cMaxLoadedBytes));
  const fs::path expected = fDir / "expected.txt";
  // iconv fails on an incomplete character at the end of its input, so status 0 also confirms that
  // the computed length ends on a boundary.
  ASSERT_EQ(RunShell("head -c " + std::to_string(whole) + " '" + path.string() +
                "' | iconv -f UTF-8 -t UTF-8 > '" + expected.string() + "'"),
            0);
  EXPECT_EQ(preview.Text, ReadAll(expected));
}

TEST_F(TextPreviewFileTest, AUtf16SurrogatePairAcrossTheCutIsLeftOutWhole) {
  // A mark, then "ab", then surrogate pairs: byte 0x500000 falls between
  // the halves of one pair.
  const fs::path path = fDir / "wide.txt";
  {
    std::ofstream out(path, std::ios::binary);
    out.write("\xff\xfe", 2);
    // The lengths are explicit because the data contains NUL bytes. Mark and letters take 6 bytes;
    // the 5,242,874 left up to the limit are 2 more than a multiple of 4, which puts the cut in
    // the middle of a pair.
    out.write("a\0b\0", 4);
    for (int i = 0; i < 2 * 1024 * 1024; ++i)
      out.write("\x3d\xd8\x00\xde", 4); // U+1F600
  }
  const TTextPreview preview = Read(path);
  ASSERT_EQ(preview.Result, TResult::trText);
  EXPECT_EQ(preview.Encoding, TPreviewEncoding::peUtf16LE);
  const fs::path expected = fDir / "expected.txt";
  // Two bytes less than the limit leaves out the orphaned high surrogate. Given UTF-16 as the
  // source, iconv uses up the mark, so the preview must not show it either.
  ASSERT_EQ(RunShell("head -c " + std::to_string(TTextPreviewLimits::cMaxLoadedBytes - 2) + " '" +
                path.string() + "' | iconv -f UTF-16 -t UTF-8 > '" + expected.string() + "'"),
            0);
  EXPECT_EQ(preview.Text, ReadAll(expected));
  EXPECT_EQ(preview.Text.find("\xef\xbf\xbd"), std::string::npos);
}

// For plain UTF-16 iconv writes a byte order mark, but for the LE and BE names it does not. The
// loop therefore covers both detection by the mark and the guess from the bytes.
TEST_F(TextPreviewFileTest, AFileOfIconvsUtf16IsReadBackAsItsText) {
  const fs::path utf8 = fDir / "source.txt";
  // The temporary stream is destroyed at the end of this statement, so the file is complete before
  // iconv opens it.
  std::ofstream(utf8, std::ios::binary) << "Grüße, Ærø — 你好\n";
  for (const char* encoding : {"UTF-16", "UTF-16LE", "UTF-16BE"}) {
    SCOPED_TRACE(encoding);
    const fs::path wide = fDir / (std::string(encoding) + ".txt");
    ASSERT_EQ(RunShell(std::string("iconv -f UTF-8 -t ") + encoding + " '" + utf8.string() + "' > '" +
                  wide.string() + "'"),
              0);
    const TTextPreview preview = Read(wide);
    ASSERT_EQ(preview.Result, TResult::trText);
    EXPECT_EQ(preview.Text, ReadAll(utf8));
  }
}

} // namespace
} // namespace norvane
