// The plain content search against grep: one corpus in UTF-8, UTF-8 with
// mark, UTF-16 LE/BE and Windows-1252 (converted by iconv), occurrences across
// read windows, whole words at window edges, streams, cancellation, the
// snippet rule and regular expressions with their limits.
#include "search/ContentSearch.h"

#include "ContentTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/PositionalFile.h"
#include "search/detail/ContentText.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using namespace contenttest;

// Every line can be written in Windows-1252, so each encoding holds the same
// text. Lines test separators ("_" is one, "+" and "=" are not), case pairs
// of the code page (ÿ/Ÿ, œ/Œ, š/Š), the euro sign and "ß" (no simple upper
// case), and the ends of a line.
const std::vector<std::string> cCorpus = {
    "The quokka colony counted 42 animals.",
    "A cat sat on the mat.",
    "concatenate the strings",
    "cat",
    "Cat-like reflexes, CAT scan",
    "Grüße aus Köln",
    "naïve café owners",
    "NAÏVE CAFÉ",
    "tabs\there\tcat\t",
    "under_score_cat_",
    "x+cat=y",
    "cat's whiskers (cat)",
    "",
    "Straße und Strasse",
    "€uro prices: 100€",
    "ÉCOLE école",
    "öl ÖL Öl",
    "the end of the line is cat",
    "mixed CaSe QuOkKa",
    "1234567890",
    "a.b.c a..b",
    "ÿes Ÿes",
    "quokkaquokka",
    "œuvre ŒUVRE",
    "šš ŠŠ",
};

// Each pattern goes to the search as literal text, with and without case and as a whole word.
// "a..b" must therefore hit only the two real dots in "a.b.c a..b", and "ss" and "ße" tell
// "Strasse" from "Straße", which case folding must not join.
const std::vector<std::string> cPatterns = {
    "cat", "quokka", "café", "CAFÉ", "öl",  "ÿes", "œuvre", "€",   "a..b", "Strasse",
    "CAT", "x+cat",  "e c",  "ss",   "the", "ŠŠ",  "ße",    "123", "Köln"};

// Mark is kept apart from the converted text because iconv writes no mark when the byte order is
// named, as in UTF-16LE. It is turned into a std::string from a plain C string, so it may hold no
// zero byte.
struct TEncodingCase {
  const char* Name;
  const char* Iconv; // Empty: UTF-8 as written.
  const char* Mark;  // Bytes written before the text.
};

// A new encoding needs just a row here: the names end up in the file names, so they must differ.
// Every corpus line must be expressible in the encoding, or the counts can no longer equal those
// of grep.
const TEncodingCase cEncodings[] = {
    {"utf8", "", ""},
    {"utf8bom", "", "\xEF\xBB\xBF"},
    {"utf16le", "UTF-16LE", "\xFF\xFE"},
    {"utf16be", "UTF-16BE", "\xFE\xFF"},
    {"cp1252", "CP1252", ""},
};

/// One file per corpus line and encoding: a search over the files counts the
/// lines that grep counts in the UTF-8 corpus.
class ContentSearchCorpus : public ::testing::Test {
protected:
  // Runs once before the tests of this fixture, which then share the files. The tests may add
  // files of their own names but must leave these unchanged, or the result would depend on the
  // order of the tests.
  static void SetUpTestSuite() {
    sFolder = new TTempFolder;
    std::string corpus;
    // grep counts lines, so its copy of the corpus gets one line feed per entry, the empty entry
    // included.
    for (const std::string& line : cCorpus)
      corpus += line + "\n";
    WriteFile(*sFolder / "corpus.utf8", corpus);
    for (size_t i = 0; i < cCorpus.size(); ++i) {
      const std::string source = *sFolder / fmt::format("line{}.src", i);
      // No line feed is written here, so each file ends exactly where its line ends. That lets "^"
      // and "$" mean the same in a one-line file as in a line that grep reads.
      WriteFile(source, cCorpus[i]);
      for (const TEncodingCase& encoding : cEncodings) {
        const std::string target = LineFile(i, encoding);
        if (*encoding.Iconv) {
          // iconv writes to a file, so the mark can only be put in front afterwards: the body is
          // read back and the target is written from both parts.
          Iconv(source, encoding.Iconv, target + ".body");
          WriteFile(target, std::string(encoding.Mark) + ReadFile(target + ".body"));
        } else {
          WriteFile(target, std::string(encoding.Mark) + cCorpus[i]);
        }
      }
    }
  }
  static void TearDownTestSuite() {
    delete sFolder;
    sFolder = nullptr;
  }
  // Used both to write and to find the files, so the two sides cannot drift apart. Index 3 in
  // UTF-16 LE gives "line3.utf16le.txt", which holds "cat".
  static std::string LineFile(size_t pIndex, const TEncodingCase& pEncoding) {
    return *sFolder / fmt::format("line{}.{}.txt", pIndex, pEncoding.Name);
  }
  // Adds the bool of each search as 0 or 1, so a file with several hits counts once, just as grep
  // counts a line once. "Cat-like reflexes, CAT scan" adds 1 for "cat" ignoring case, not 2.
  static int CountFiles(const TEncodingCase& pEncoding, const std::string& pPattern,
                        bool pIgnoreCase, bool pWholeWord) {
    int count = 0;
    for (size_t i = 0; i < cCorpus.size(); ++i)
      count += TFileContentSearch::FileContains(LineFile(i, pEncoding), pPattern, pIgnoreCase,
                                                pWholeWord, nullptr);
    return count;
  }
  // Static because the suite's set-up is static and googletest makes a new fixture object for each
  // test; a plain member would not survive from one test to the next.
  static TTempFolder* sFolder;
};

TTempFolder* ContentSearchCorpus::sFolder = nullptr;

TEST_F(ContentSearchCorpus, CountsAgreeWithGrepFixedStringsInEveryEncoding) {
  const std::string corpus = *sFolder / "corpus.utf8";
  for (const std::string& pattern : cPatterns)
    for (const bool ignoreCase : {false, true}) {
      // grep is asked once per pattern and case, outside the encoding loop, since its answer must
      // hold for every encoding. For "cat" with case it is 8 lines; ignoring case the line with
      // "Cat-like" makes it 9.
      const int expected = GrepCount(ignoreCase ? "-F -i" : "-F", pattern, corpus);
      for (const TEncodingCase& encoding : cEncodings)
        EXPECT_EQ(CountFiles(encoding, pattern, ignoreCase, false), expected)
            << "pattern \"" << pattern << "\" in " << encoding.Name
            << (ignoreCase ? " ignoring case" : "");
    }
}

TEST_F(ContentSearchCorpus, WholeWordCountsAgreeWithGrepSeparatorLookarounds) {
  const std::string corpus = *sFolder / "corpus.utf8";
  for (const std::string& pattern : cPatterns)
    for (const bool ignoreCase : {false, true}) {
      // The whole-word rule reaches grep as a Perl expression around the pattern. The search still
      // gets the bare pattern, so characters such as "+" and "." in "x+cat" or "a..b" have to
      // count as themselves on both sides.
      const int expected = GrepCount(ignoreCase ? "-P -i" : "-P", WholeWordRegEx(pattern), corpus);
      for (const TEncodingCase& encoding : cEncodings)
        EXPECT_EQ(CountFiles(encoding, pattern, ignoreCase, true), expected)
            << "whole word \"" << pattern << "\" in " << encoding.Name
            << (ignoreCase ? " ignoring case" : "");
    }
}

TEST_F(ContentSearchCorpus, RegularExpressionCountsAgreeWithGrepPerl) {
  const std::string corpus = *sFolder / "corpus.utf8";
  // The anchors rely on one line per file: "^cat" fits "cat" and "cat's whiskers (cat)", "cat$"
  // fits "cat" and "the end of the line is cat", so each gives 2 with case. An expression that
  // could span lines would not be comparable with grep.
  const std::vector<std::string> expressions = {"qu.kka",      "\\bcat\\b", "^cat",       "cat$",
                                                "[0-9]{3}",    "caf.",      "(?:öl|ÖL) ", "^$",
                                                "Stra(ss|ß)e", "\\p{Lu}{4}"};
  for (const std::string& expression : expressions)
    for (const bool ignoreCase : {false, true}) {
      const int expected = GrepCount(ignoreCase ? "-P -i" : "-P", expression, corpus);
      for (const TEncodingCase& encoding : cEncodings) {
        int count = 0;
        // One compiled expression serves all 25 files of an encoding, so a match must leave
        // nothing behind in it that changes the next one.
        const TContentRegEx regEx(expression, ignoreCase);
        for (size_t i = 0; i < cCorpus.size(); ++i)
          count += TFileContentSearch::ContentMatchesRegEx(LineFile(i, encoding), regEx, nullptr);
        // "^$" matches nothing here: an empty match is never taken.
        EXPECT_EQ(count, expression == "^$" ? 0 : expected)
            << "expression " << expression << " in " << encoding.Name;
      }
    }
}

TEST_F(ContentSearchCorpus, WholeFileWithoutMarkIsDetectedInEveryEncoding) {
  // UTF-16 without a mark is told by its zero bytes; the code page by bytes
  // that are not UTF-8.
  const std::string corpus = *sFolder / "corpus.utf8";
  // These files hold the whole corpus, so there is enough text to judge the encoding by. The last
  // one is the UTF-8 text itself under a name ending in .txt.
  const std::string files[] = {*sFolder / "corpus16le.txt", *sFolder / "corpus16be.txt",
                               *sFolder / "corpus1252.txt", corpus + ".txt"};
  Iconv(corpus, "UTF-16LE", files[0]);
  Iconv(corpus, "UTF-16BE", files[1]);
  Iconv(corpus, "CP1252", files[2]);
  WriteFile(files[3], ReadFile(corpus));
  for (const std::string& pattern : cPatterns)
    for (const bool ignoreCase : {false, true}) {
      // The corpus is one file here, so only "found or not" can be compared: the count of grep
      // shrinks to a bool.
      const bool expected = GrepCount(ignoreCase ? "-F -i" : "-F", pattern, corpus) > 0;
      for (const std::string& file : files)
        EXPECT_EQ(TFileContentSearch::FileContains(file, pattern, ignoreCase, false, nullptr),
                  expected)
            << pattern << " in " << file;
    }
  // Asks for the detected encoding itself, because a hit alone does not prove which encoding was
  // assumed. files[1] is the big-endian copy.
  TTextFileContentSearch utf16("cat", files[1], false, false, TOpenMode::omMMFile, nullptr);
  EXPECT_EQ(utf16.GetDetectedEncoding(), TEncoding::BigEndianUnicode());
}

/// A stream over bytes that hands out at most a few bytes per read and may
/// fail after some reads.
class TChunkedStream : public ISequentialStream {
public:
  // A negative pFailAfter means that reads never fail. Otherwise it is the number of reads that
  // succeed: with 3 and pieces of 100 bytes, 300 bytes arrive and the fourth read fails.
  TChunkedStream(std::string pData, uint32_t pChunk, int pFailAfter = -1)
      : fData(std::move(pData)), fChunk(pChunk), fFailAfter(pFailAfter) {}
  int32_t Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) override {
    if (fFailAfter >= 0 && fReads++ >= fFailAfter) {
      pRead = 0;
      return STG_E_READFAULT;
    }
    // The smallest of the request, the piece size and the rest of the data. At the end the rest is
    // 0, so the read succeeds with no bytes, and that is the only sign of the end.
    pRead = static_cast<uint32_t>(std::min<size_t>({pSize, fChunk, fData.size() - fPosition}));
    std::memcpy(pBuffer, fData.data() + fPosition, pRead);
    fPosition += pRead;
    // S_FALSE comes with every short read, also in the middle of the data. A reader that took it
    // for the end would lose all but the first piece.
    return pRead < pSize ? S_FALSE : S_OK;
  }
  int32_t Write(const void*, uint32_t, uint32_t& pWritten) override {
    pWritten = 0;
    return STG_E_WRITEFAULT;
  }

private:
  std::string fData;
  size_t fPosition = 0;
  uint32_t fChunk;
  int fFailAfter;
  int fReads = 0;
};

// ---------------------------------------------------------------------------
// Windows

class ContentSearchWindows : public ::testing::Test {
protected:
  TTempFolder fFolder;
};

TEST_F(ContentSearchWindows, EveryPlacementAcrossSmallWindowsAgreesWithGrep) {
  // The word moves over two window edges, with letters or separators as its
  // neighbours: the carried bytes must give the true neighbours, and a hit
  // cut by an edge must be found once the next window arrives. grep reads
  // all placements at once, one per line.
  constexpr uint32_t cWindow = 64;
  // The filler mixes letters with separators and does not contain the word, so the one hit in each
  // text is the one placed on purpose. It has no line feed, since each text must stay one line for
  // grep.
  const std::string filler = "abc de,fgh ij-kl mnopq rst.uv wx yz_";
  std::vector<std::string> texts;
  for (size_t offset = 0; offset < 3 * cWindow; ++offset)
    for (const char before : {'x', ' '})
      for (const char after : {'y', '.'}) {
        std::string text;
        // Whole fillers are added until the offset is reached and the surplus is cut: for offset
        // 50, two fillers of 36 bytes make 72, cut to 50. The last byte then becomes the wanted
        // neighbour, so the word starts exactly at the offset.
        while (text.size() < offset)
          text += filler;
        text.resize(offset);
        // At offset 0 there is no byte before the word, and the start of the text itself is the
        // neighbour.
        if (offset > 0)
          text.back() = before;
        text += "quokka";
        text += after;
        // Two fillers are 72 bytes, more than a window, so the text goes on past the word and the
        // end of the file does not hide a mistake at an edge.
        text += filler + filler;
        texts.push_back(text);
      }
  std::string all;
  for (const std::string& text : texts)
    all += text + "\n";
  const std::string allFile = fFolder / "placements.all";
  WriteFile(allFile, all);
  const std::set<int> plain = GrepLines("-P", "quokka", allFile);
  const std::set<int> whole = GrepLines("-P", WholeWordRegEx("quokka"), allFile);
  // Guards on the expectations: the word is in all 768 texts, and as a whole word in some but not
  // in all. Without them an expression that fits everything or nothing would leave the whole-word
  // half of the test without meaning.
  ASSERT_EQ(plain.size(), texts.size());
  ASSERT_GT(whole.size(), 0u);
  ASSERT_LT(whole.size(), texts.size());
  const std::string file = fFolder / "placement.txt";
  for (size_t i = 0; i < texts.size(); ++i) {
    WriteFile(file, texts[i]);
    for (const bool wholeWord : {false, true}) {
      // grep numbers lines from 1 and the texts are numbered from 0, hence the + 1.
      const bool expected = (wholeWord ? whole : plain).count(static_cast<int>(i) + 1) > 0;
      for (const TOpenMode mode : {TOpenMode::omStream, TOpenMode::omMMFile}) {
        TTextFileContentSearch search("quokka", file, false, wholeWord, mode, nullptr, cWindow);
        ASSERT_EQ(search.Search() != -1, expected)
            << "text \"" << texts[i] << "\" whole word " << wholeWord;
      }
      // Pieces of 5 bytes never fill a window of 64 in one read, so the search has to gather
      // several reads per window. The stream is used up by one search and is made anew for each.
      TChunkedStream stream(texts[i], 5);
      TTextFileContentSearch streamed("quokka", stream, false, wholeWord, nullptr, cWindow);
      ASSERT_EQ(streamed.Search() != -1, expected) << "stream \"" << texts[i] << "\"";
    }
  }
}

TEST_F(ContentSearchWindows, UnitSearchesFindOccurrencesAcrossSmallWindows) {
  // UTF-16 and case-folded UTF-8 windows carry units; the word sits at every
  // offset around the edges.
  constexpr uint32_t cWindow = 48;
  for (size_t offset = 0; offset < 2 * cWindow; ++offset) {
    // "ö" is two bytes in UTF-8 and one unit of two bytes in UTF-16, so the same offset puts the
    // word at different bytes in the two files. In UTF-16 the "K" stands at byte 4 + 2 * offset,
    // which is byte 48 for offset 22.
    const std::string text = std::string(offset, 'z') + " Köln " + std::string(100, 'z');
    const std::string source = fFolder / "unit.src";
    WriteFile(source, text);
    const std::string utf16 = fFolder / "unit16.txt";
    Iconv(source, "UTF-16BE", utf16 + ".body");
    WriteFile(utf16, "\xFE\xFF" + ReadFile(utf16 + ".body"));
    const std::string utf8 = fFolder / "unit8.txt";
    WriteFile(utf8, "\xEF\xBB\xBF" + text);
    for (const std::string& file : {utf16, utf8}) {
      TTextFileContentSearch search("KÖLN", file, true, true, TOpenMode::omMMFile, nullptr,
                                    cWindow);
      EXPECT_NE(search.Search(), -1) << file << " offset " << offset;
      // "ÖLN" does occur when case is ignored, but always after a "K". It may not count as a whole
      // word even when the "K" lies in the window before, so this fails if the neighbour is lost
      // at an edge.
      TTextFileContentSearch partial("ÖLN", file, true, true, TOpenMode::omMMFile, nullptr,
                                     cWindow);
      EXPECT_EQ(partial.Search(), -1) << file << " offset " << offset;
    }
  }
}

TEST_F(ContentSearchWindows, EveryPlacementAroundTheEndOfTheFirstReadIsFound) {
  // The first read of a file takes its first 64 KiB, and the search goes
  // on from what it holds: the word lies across and beside that edge, in
  // windows of the real size and in small ones, in bytes (either case) and
  // in UTF-16 LE after a mark; a word cut short is found nowhere.
  constexpr size_t cFirstRead = 64 * 1024;
  // The word starts at offset + 1. At the first offset it fills bytes 65528 to 65533, wholly
  // before the edge at 65536; at 65530 only its last letter lies behind the edge; at the last
  // offset it starts at 65539, wholly behind it.
  for (size_t offset = cFirstRead - 9; offset <= cFirstRead + 2; ++offset) {
    std::string text(offset, 'x');
    // Breaks the run of letters into lines of 80 bytes with their line feed, so that grep does not
    // meet one huge line.
    for (size_t i = 79; i < text.size(); i += 80)
      text[i] = '\n';
    text += " Quokka ";
    text += std::string(300, 'y');
    const std::string utf8 = fFolder / "edge.txt";
    WriteFile(utf8, text);
    ASSERT_EQ(GrepCount("-F", "Quokka", utf8), 1);
    for (const uint32_t window : {cContentSearchWindowSize, 4096u, 64u}) {
      SCOPED_TRACE(fmt::format("offset {} window {}", offset, window));
      // The position is checked and not just the hit: it must count from the start of the file,
      // whatever the window size, so a window's own offset that was added twice or not at all
      // shows up here.
      TTextFileContentSearch exact("Quokka", utf8, false, true, TOpenMode::omMMFile, nullptr,
                                   window);
      EXPECT_EQ(exact.Search(), static_cast<int64_t>(offset + 1));
      TTextFileContentSearch folded("QUOKKA", utf8, true, false, TOpenMode::omStream, nullptr,
                                    window);
      EXPECT_EQ(folded.Search(), static_cast<int64_t>(offset + 1));
      // The text has a space between "Quokka" and the "y" letters. This pattern would be found
      // only if the byte between them were dropped where two pieces are joined.
      TTextFileContentSearch cut("Quokkay", utf8, false, false, TOpenMode::omMMFile, nullptr,
                                 window);
      EXPECT_EQ(cut.Search(), -1);
    }
    const std::string utf16 = fFolder / "edge16.txt";
    // Two bytes per character and the mark move the word to byte 2 + 2 * (offset + 1), which is
    // 131072 for offset 65534.
    Iconv(utf8, "UTF-16LE", utf16 + ".body");
    WriteFile(utf16, "\xFF\xFE" + ReadFile(utf16 + ".body"));
    EXPECT_TRUE(TFileContentSearch::FileContains(utf16, "quokka", true, true, nullptr)) << offset;
    EXPECT_FALSE(TFileContentSearch::FileContains(utf16, "quokkay", true, false, nullptr))
        << offset;
  }
}

TEST_F(ContentSearchWindows, HitAcrossTheThirtyTwoMebibyteWindowIsFound) {
  // The real window: the word begins 3 bytes before its end, in UTF-8
  // (searched as bytes) and in UTF-16 LE.
  std::string text(cContentSearchWindowSize - 3, 'x');
  for (size_t i = 79; i < text.size(); i += 80)
    text[i] = '\n';
  text += " quokka ";
  text += std::string(1000, 'y');
  const std::string utf8 = fFolder / "large.txt";
  WriteFile(utf8, text);
  ASSERT_EQ(GrepCount("-F", "quokka", utf8), 1);
  EXPECT_TRUE(TFileContentSearch::FileContains(utf8, "quokka", false, true, nullptr));
  EXPECT_TRUE(TFileContentSearch::FileContains(utf8, "QUOKKA", true, true, nullptr));
  EXPECT_FALSE(TFileContentSearch::FileContains(utf8, "quokkay", false, false, nullptr));

  const std::string utf16 = fFolder / "large16.txt";
  Iconv(utf8, "UTF-16LE", utf16 + ".body");
  WriteFile(utf16, "\xFF\xFE" + ReadFile(utf16 + ".body"));
  // The body is as large as the finished file, about twice the window, so it is removed before the
  // search.
  std::filesystem::remove(utf16 + ".body");
  // With W as the window size, "q" fills bytes 2W - 2 and 2W - 1 of this file and "u" starts at
  // 2W, so the word is cut again, now between two whole units.
  EXPECT_TRUE(TFileContentSearch::FileContains(utf16, "Quokka", true, true, nullptr));
}

// ---------------------------------------------------------------------------
// Streams, edge cases and cancellation

TEST(ContentSearchStream, FindsTextOfAStreamReadInSmallPieces) {
  const std::string text = std::string(3000, '-') + "Grüße";
  TChunkedStream utf8(text, 7);
  // Simple case folding leaves "ß" as it is: "SS" must not find it, while the next search finds
  // the same word spelled with "ß". Each search needs a new stream, since the first one has read
  // this one.
  EXPECT_TRUE(TFileContentSearch::FileContains(utf8, "GRÜSSE", true, false, nullptr) == false);
  TChunkedStream again(text, 7);
  EXPECT_TRUE(TFileContentSearch::FileContains(again, "GRÜßE", true, false, nullptr));
  // The length is given because the text holds zero bytes, and the literal is split after the mark
  // so that the "c" is not read as another hex digit. With one byte per read, every UTF-16 unit
  // arrives in two halves.
  TChunkedStream utf16(std::string("\xFF\xFE"
                                   "c\0a\0t\0",
                                   8),
                       1);
  EXPECT_TRUE(TFileContentSearch::FileContains(utf16, "CAT", true, true, nullptr));
  TChunkedStream empty("", 5);
  EXPECT_FALSE(TFileContentSearch::FileContains(empty, "cat", false, false, nullptr));
}

/// A seekable stream over bytes.
class TSeekableStream : public IStream {
public:
  explicit TSeekableStream(std::string pData) : fData(std::move(pData)) {}
  int32_t Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) override {
    // At most 3 bytes per read, so this stream too comes in short pieces.
    pRead = static_cast<uint32_t>(std::min<size_t>({pSize, 3, fData.size() - fPosition}));
    std::memcpy(pBuffer, fData.data() + fPosition, pRead);
    fPosition += pRead;
    return pRead < pSize ? S_FALSE : S_OK;
  }
  int32_t Write(const void*, uint32_t, uint32_t& pWritten) override {
    pWritten = 0;
    return STG_E_WRITEFAULT;
  }
  int32_t Seek(int64_t pOffset, TSeekOrigin pOrigin, int64_t& pNewPosition) override {
    const int64_t base = pOrigin == TSeekOrigin::soBeginning ? 0
                         : pOrigin == TSeekOrigin::soCurrent ? static_cast<int64_t>(fPosition)
                                                             : static_cast<int64_t>(fData.size());
    // A target outside the data is moved to the nearest end instead of being refused. The position
    // thus never passes the size, and the subtraction in Read cannot wrap around.
    fPosition = static_cast<size_t>(std::clamp<int64_t>(base + pOffset, 0, fData.size()));
    pNewPosition = static_cast<int64_t>(fPosition);
    return S_OK;
  }
  // The size of all the data, whatever the position: a search that starts at 6 has 6 bytes less to
  // read than this says.
  int32_t GetSize(int64_t& pSize) override {
    pSize = static_cast<int64_t>(fData.size());
    return S_OK;
  }

private:
  std::string fData;
  size_t fPosition = 0;
};

TEST(ContentSearchStream, EveryTermIsSearchedFromTheStreamsStart) {
  // The second term stands before the first one's place: a search that went
  // on from where the first stopped would miss it.
  const std::string text =
      "header " + std::string(2000, '.') + " beta then alpha " + std::string(2000, '.');
  const std::vector<std::string> terms = {"alpha", "beta"};
  TSeekableStream seekable("prefix" + text);
  int64_t position = 0;
  // The stream is handed over behind "prefix", so "start" means the position at the call and not
  // byte 0.
  seekable.Seek(6, TSeekOrigin::soBeginning, position);
  EXPECT_TRUE(TFileContentSearch::FileContains(seekable, terms, false, true, nullptr));
  // This stream cannot go back, so "beta" has to be found in text that was already read while
  // looking for "alpha".
  TChunkedStream sequential(text, 11);
  EXPECT_TRUE(TFileContentSearch::FileContains(sequential, terms, false, true, nullptr));
  TChunkedStream missing(text, 11);
  // All terms must occur: "alpha" is there and "gamma" is not, so the answer is no.
  EXPECT_FALSE(TFileContentSearch::FileContains(missing, std::vector<std::string>{"alpha", "gamma"},
                                                false, false, nullptr));
  TSeekableStream prefixOnly("prefix" + text);
  // "prefix" fills bytes 0 to 5, before the position given. Finding it would mean that the search
  // had gone back to the start of the data; "alpha" is present, so it cannot be the cause of the
  // no.
  prefixOnly.Seek(7, TSeekOrigin::soBeginning, position);
  EXPECT_FALSE(TFileContentSearch::FileContains(
      prefixOnly, std::vector<std::string>{"alpha", "prefix"}, false, false, nullptr));
}

TEST(ContentSearchStream, AFailingStreamRaisesInsteadOfReportingNoMatch) {
  // 300 bytes without a hit arrive before the error. Answering "not found" would be wrong, since
  // the rest was never seen.
  TChunkedStream failing(std::string(5000, 'a'), 100, 3);
  EXPECT_THROW(TFileContentSearch::FileContains(failing, "cat", false, false, nullptr),
               EStreamError);
}

TEST(ContentSearchEdges, EmptyFileEmptyPatternAndMissingFile) {
  TTempFolder folder;
  WriteFile(folder / "empty.txt", "");
  WriteFile(folder / "text.txt", "some text");
  EXPECT_EQ(TTextFileContentSearch::Search("a", folder / "empty.txt", TOpenMode::omMMFile, false,
                                           false, nullptr),
            -1);
  // An empty pattern is found at once, at position 0, and an empty list of terms below is likewise
  // fulfilled: no term is missing.
  EXPECT_EQ(TTextFileContentSearch::Search("", folder / "text.txt", TOpenMode::omMMFile, false,
                                           false, nullptr),
            0);
  EXPECT_FALSE(TFileContentSearch::FileContains(folder / "empty.txt", "a", false, false, nullptr));
  EXPECT_TRUE(TFileContentSearch::FileContains(folder / "text.txt", std::vector<std::string>{},
                                               false, false, nullptr));
  EXPECT_TRUE(TFileContentSearch::FileContains(
      folder / "text.txt", std::vector<std::string>{"some", "text"}, false, false, nullptr));
  EXPECT_FALSE(TFileContentSearch::FileContains(
      folder / "text.txt", std::vector<std::string>{"some", "other"}, false, false, nullptr));
  EXPECT_THROW(TFileContentSearch::FileContains(folder / "missing.txt", "a", false, false, nullptr),
               EOSError);
  // A path inside an image: no file system serves it, and the error says
  // where its content is read.
  WriteFile(folder / "disk.img", "not read");
  const std::string image = "vdisk:" + std::string(folder / "disk.img");
  for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
           {image + "/Partition2/Docs/a.txt", "where its NTFS volume " + image + "/Partition2 is"},
           {image + "/Docs/a.txt", "through the index of the image's NTFS volume"}}) {
    // Written as try and catch because the error code and two parts of the message are checked; a
    // call that returns is reported as a failure.
    try {
      TFileContentSearch::FileContains(path, "a", false, false, nullptr);
      ADD_FAILURE() << path;
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), ERROR_NOT_SUPPORTED) << path;
      EXPECT_NE(std::string(e.what()).find("lies inside a disk image"), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
  // A FIFO has no content: opening it would wait for a writer for ever.
  const std::string fifo = folder / "pipe.txt";
  int code = 0;
  contenttest::Run("mkfifo " + ShellQuote(fifo), code);
  // Ends the test if the pipe could not be made, since the next check would then pass merely
  // because the file is missing.
  ASSERT_EQ(code, 0);
  EXPECT_THROW(TFileContentSearch::FileContains(fifo, "a", false, false, nullptr), EOSError);
  // The same path is tried twice: here it does not exist yet, and after mkfifo it is a pipe. Both
  // must raise, also for a name that ends like a document.
  EXPECT_THROW(TFileContentSearch::FileContains(folder / "pipe.docx", "a", false, false, nullptr),
               EOSError);
  contenttest::Run("mkfifo " + ShellQuote(folder / "pipe.docx"), code);
  EXPECT_THROW(TFileContentSearch::FileContains(folder / "pipe.docx", "a", false, false, nullptr),
               EOSError);
  // Unlike the search, the snippet call answers with an empty text instead of raising.
  EXPECT_EQ(TFileContentSearch::GetMatchingTextSnippet(fifo, "a", false, false, nullptr), "");
}

/// A reader that passes on to a file and remembers the furthest byte asked.
class TAskedEndReader final : public IPositionalReader {
public:
  // Keeps a reference only, so the file must outlive the reader.
  explicit TAskedEndReader(const IPositionalReader& pFile) : fFile(pFile) {}
  bool GetSize(int64_t& pSize, TLastError& pError) const noexcept override {
    return fFile.GetSize(pSize, pError);
  }
  int64_t ReadAt(int64_t pOffset, void* pBuffer, size_t pSize,
                 TLastError& pError) const noexcept override {
    ++Reads;
    // Counts what was asked for and not what came back: a request past the end would return fewer
    // bytes and go unnoticed otherwise. The counters are mutable because ReadAt is const.
    AskedEnd = std::max(AskedEnd, pOffset + static_cast<int64_t>(pSize));
    return fFile.ReadAt(pOffset, pBuffer, pSize, pError);
  }
  const std::string& Path() const noexcept override { return fFile.Path(); }
  int64_t SizeAtOpen() const noexcept override { return fFile.SizeAtOpen(); }
  mutable int64_t AskedEnd = 0;
  mutable int Reads = 0;

private:
  const IPositionalReader& fFile;
};

// A file the index calls plain is opened with its size seen: it is read to
// that size and no further (a read asked beyond the end comes back short
// and is repeated only to meet the end), and its last bytes are found.
TEST(ContentSearchEdges, AFileWhoseSizeTheOpenSawIsReadToThatSizeOnly) {
  TTempFolder folder;
  // The sizes stand around 64 KiB, where one read stops being enough, with an empty file, a file
  // that is nothing but "cat", and one that needs several such pieces.
  for (const int64_t size : {0, 3, 100, 65535, 65536, 65537, 300000}) {
    SCOPED_TRACE(size);
    const std::string path = folder / fmt::format("f{}.txt", size);
    WriteFile(path,
              size < 3 ? std::string() : std::string(static_cast<size_t>(size - 3), 'x') + "cat");
    const std::unique_ptr<TPositionalFile> file = detail::OpenIndexedPlainFile(path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->SizeAtOpen(), size < 3 ? 0 : size);
    // "cat" is the very end of the file and "dog" is absent, so both searches must go through the
    // whole file. Each gets its own reader, so that the counters start at 0.
    for (const char* pattern : {"cat", "dog"}) {
      TAskedEndReader reader(*file);
      const int64_t found = TTextFileContentSearch::Search(pattern, reader, false, false, nullptr);
      EXPECT_EQ(found >= 0, size >= 3 && std::string_view(pattern) == "cat") << pattern;
      EXPECT_LE(reader.AskedEnd, std::max<int64_t>(size, 0)) << pattern;
      // Below 64 KiB one read can hold the file, and its size is known, so no second read may
      // follow just to meet the end.
      if (size < 65536)
        EXPECT_LE(reader.Reads, 1) << pattern;
    }
  }
}

TEST(ContentSearchEdges, EncodingChoiceFollowsFileAndPattern) {
  TTempFolder folder;
  const std::string utf8 = folder / "utf8.txt";
  WriteFile(utf8, "Grüße und viel mehr Text");
  // A pattern of ASCII letters has the same bytes in UTF-8 and in the code page, so it can be
  // searched as single bytes although the file holds "ü" and "ß".
  TTextFileContentSearch ascii("mehr", utf8, false, false, TOpenMode::omMMFile, nullptr);
  EXPECT_EQ(ascii.GetSearchEncoding(), TEncoding::ANSI());
  EXPECT_TRUE(ascii.UsesWindows());
  // Here the bytes differ: "ü" is C3 BC in UTF-8 and FC in the code page, so the encoding of the
  // file decides what to look for.
  TTextFileContentSearch wide("Grüße", utf8, false, false, TOpenMode::omMMFile, nullptr);
  EXPECT_EQ(wide.GetSearchEncoding(), GetUTF8EncodingNoBOM());
  EXPECT_FALSE(wide.UsesWindows());
  EXPECT_NE(wide.Search(), -1);
  // A big-endian file searched with case for a lower-case word.
  const std::string utf16 = folder / "be.txt";
  WriteFile(utf16, std::string("\xFE\xFF\0c\0a\0t", 8));
  TTextFileContentSearch be("cat", utf16, false, false, TOpenMode::omMMFile, nullptr);
  EXPECT_EQ(be.GetSearchEncoding(), TEncoding::BigEndianUnicode());
  EXPECT_NE(be.Search(), -1);
  // A neighbour above 255 in UTF-16 is no separator.
  const std::string cjk = folder / "cjk.txt";
  // The last unit is 57 6F in little-endian order, U+6F57. The search below with E6 BD 97, its
  // UTF-8 form, must find the same character as part of the word.
  WriteFile(cjk, std::string("\xFF\xFE"
                             "c\0a\0t\0\x57\x6F",
                             10));
  EXPECT_FALSE(TFileContentSearch::FileContains(cjk, "cat", false, true, nullptr));
  EXPECT_TRUE(TFileContentSearch::FileContains(cjk, "cat\xE6\xBD\x97", false, true, nullptr));
  // Zero bytes at every other place make a guess of UTF-16: bytes of a
  // binary file are still found.
  std::string binary;
  for (int i = 0; i < 400; ++i)
    binary += std::string("x\0", 2);
  // After 800 bytes that look like UTF-16 the word follows in single bytes, so it exists only as
  // raw bytes, while "xxx" exists only as UTF-16 units. Both being found shows that the guess does
  // not shut out the other reading.
  binary += "quokka";
  WriteFile(folder / "binary.dat", binary);
  TTextFileContentSearch guess("quokka", folder / "binary.dat", false, false, TOpenMode::omMMFile,
                               nullptr);
  EXPECT_EQ(guess.GetDetectedEncoding(), TEncoding::Unicode());
  EXPECT_NE(guess.Search(), -1);
  EXPECT_TRUE(
      TFileContentSearch::FileContains(folder / "binary.dat", "xxx", false, false, nullptr));
}

TEST(ContentSearchEdges, UTF8TextBeyondAnAsciiStartAndUnencodablePatterns) {
  // The first 1000 bytes are ASCII: the file may be UTF-8 or the code page,
  // and both forms are searched. A character that the code page cannot hold
  // never matches the "?" it would become.
  TTempFolder folder;
  const std::string late = folder / "late.txt";
  WriteFile(late, std::string(5000, 'a') + " naïve 漢字");
  EXPECT_TRUE(TFileContentSearch::FileContains(late, "naïve", false, false, nullptr));
  EXPECT_TRUE(TFileContentSearch::FileContains(late, "漢字", false, false, nullptr));
  const std::string ansi = folder / "ansi.txt";
  // E9 is "é" in the code page and no valid UTF-8 in this place. The two question marks are the
  // bait: "漢字" forced into the code page would turn into just these.
  WriteFile(ansi, std::string(5000, 'a') + " caf\xE9 ??");
  EXPECT_TRUE(TFileContentSearch::FileContains(ansi, "CAFÉ", true, false, nullptr));
  EXPECT_FALSE(TFileContentSearch::FileContains(ansi, "漢字", false, false, nullptr));
}

/// Reports cancellation from its n-th question on.
class TCountingCancellation : public ICancellationIndicator {
public:
  explicit TCountingCancellation(int pAllowed) : fAllowed(pAllowed) {}
  // The count goes up with each question: with 1 allowed, the first answer is no and every later
  // one yes; with 0 the first is already yes. It is atomic so that questions from several threads
  // are counted correctly.
  bool IsCancellationRequested() const override { return fAsked++ >= fAllowed; }

private:
  int fAllowed;
  mutable std::atomic<int> fAsked{0};
};

TEST(ContentSearchEdges, CancellationBetweenWindowsEndsTheSearch) {
  TTempFolder folder;
  const std::string file = folder / "late.txt";
  // The word starts at byte 1001, in the fourth window of 256 bytes, so a search that is stopped
  // after its first question cannot have reached it.
  WriteFile(file, std::string(1000, 'a') + " quokka");
  // Shows that the word is found when nothing cancels, so the -1 below can only come from the
  // cancellation. A cancelled search reports it as "not found" and does not raise.
  TTextFileContentSearch whole("quokka", file, false, false, TOpenMode::omMMFile, nullptr, 256);
  EXPECT_NE(whole.Search(), -1);
  TTextFileContentSearch cancelled("quokka", file, false, false, TOpenMode::omMMFile,
                                   std::make_shared<TCountingCancellation>(1), 256);
  EXPECT_EQ(cancelled.Search(), -1);
}

// ---------------------------------------------------------------------------
// Snippets

TEST(ContentSearchSnippet, ShortTextsComeWholeAndLongTextsAreCut) {
  // 40 + 8 + 52 makes 100 characters, which come back whole and without dots.
  const std::string shortText = std::string(40, 'a') + " needle " + std::string(52, 'b');
  EXPECT_EQ(TFileContentSearch::GetTextSnippet(shortText, "needle", false, false), shortText);
  EXPECT_EQ(TFileContentSearch::GetTextSnippet(shortText, "absent", false, false), "");

  // The word has 499 characters before it and 200 behind it. 75 and 76 of them are kept, and the
  // dots on each side say that something was cut there.
  const std::string late = std::string(499, 'a') + "needle" + std::string(200, 'b');
  EXPECT_EQ(TFileContentSearch::GetTextSnippet(late, "NEEDLE", true, false),
            "..." + std::string(75, 'a') + "needle" + std::string(76, 'b') + "...");

  // The tab comes out as two spaces. Only 9 characters stand before the word, so nothing is cut in
  // front and no dots are put there.
  std::string early = "12345678\t"
                      "needle" +
                      std::string(300, 'c');
  EXPECT_EQ(TFileContentSearch::GetTextSnippet(early, "needle", false, false),
            "12345678  needle" + std::string(76, 'c') + "...");

  // Characters, not bytes, are counted.
  const std::string wide = std::string(100, 'x') + "ä" + std::string(80, 'y') + "needle" + "ü";
  const std::string snippet = TFileContentSearch::GetTextSnippet(wide, "needle", false, false);
  EXPECT_EQ(snippet, "..." + std::string(75, 'y') + "needleü");
}

TEST(ContentSearchSnippet, WholeWordSnippetSkipsOccurrencesInsideWords) {
  const std::string text = "concatenate " + std::string(200, 'z');
  EXPECT_EQ(TFileContentSearch::GetTextSnippet(text, "cat", false, true), "");
  // The first "cat" is inside "concatenate", so the snippet has to be built around the second. Its
  // 75 characters in front are 74 "z" and the space, and the text ends with the word, so no dots
  // follow.
  const std::string later = "concatenate " + std::string(200, 'z') + " cat";
  EXPECT_EQ(TFileContentSearch::GetTextSnippet(later, "cat", false, true),
            "..." + std::string(74, 'z') + " cat");
}

TEST(ContentSearchSnippet, FileSnippetReadsTheFileText) {
  TTempFolder folder;
  const std::string file = folder / "story.txt";
  // The mark and nine characters of two bytes make the length of 20, which must be given because
  // of the zero bytes. The snippet comes back as UTF-8 without the mark.
  WriteFile(file, std::string("\xFF\xFE"
                              "h\0i\0 \0q\0u\0o\0k\0k\0a\0",
                              20));
  EXPECT_EQ(TFileContentSearch::GetMatchingTextSnippet(file, "quokka", false, true, nullptr),
            "hi quokka");
  EXPECT_EQ(TFileContentSearch::GetMatchingTextSnippet(folder / "missing.txt", "x", false, false,
                                                       nullptr),
            "");
}

// ---------------------------------------------------------------------------
// Regular expressions

TEST(ContentSearchRegEx, HostileExpressionStopsWithAnErrorInsteadOfHanging) {
  // The nested repeats can split 40 letters "a" in 2 to the power of 39 ways, and the "b" makes
  // each of them fail, so a backtracking matcher needs a limit. The same object must still work
  // after the error.
  const TContentRegEx regEx("(a+)+$", false);
  const std::string text = std::string(40, 'a') + "b";
  EXPECT_THROW(regEx.Matches(text), EInvalidOperation);
  EXPECT_TRUE(regEx.Matches("aaa"));
}

TEST(ContentSearchRegEx, MatchesAcrossSlicesOfStartPositionsAndStopsWhenCancelled) {
  // Matches start in a later slice, reach across a slice's end, and look
  // behind into the slice before; a cancelled search stops between slices.
  const std::string text = std::string(3 * TContentRegEx::cStartSlice - 2, 'x') + "é quokka " +
                           std::string(2 * TContentRegEx::cStartSlice, 'y') + "z";
  EXPECT_TRUE(TContentRegEx("(?<=é )quokka y+z", false).Matches(text));
  EXPECT_TRUE(TContentRegEx("^x+é", false).Matches(text));
  // "^" may hold only at the start of the text. A slice that was matched as a text of its own
  // would start with "y" further on and match wrongly.
  EXPECT_FALSE(TContentRegEx("^y", false).Matches(text));
  EXPECT_FALSE(TContentRegEx("x{2}yy", false).Matches(text));
  // Already cancelled at the first question: the answer is false although the word is there, with
  // no error raised. The indicator below allows 100 questions, enough for the few slices of this
  // text.
  const TCountingCancellation cancelled(0);
  EXPECT_FALSE(TContentRegEx("quokka", false).Matches(text, &cancelled));
  const TCountingCancellation late(100);
  EXPECT_TRUE(TContentRegEx("quokka", false).Matches(text, &late));
}

TEST(ContentSearchRegEx, InvalidExpressionAndInvalidUtf8) {
  EXPECT_THROW(TContentRegEx("(unclosed", false), EArgumentException);
  // FF and FE never occur in valid UTF-8. They must neither raise nor stop the search, and the dot
  // must still take "Ö", two bytes, as one character.
  const TContentRegEx regEx("k.ln", true);
  EXPECT_TRUE(regEx.Matches("\xFF\xFE broken bytes then KÖLN"));
}

TEST(ContentSearchRegEx, OneExpressionMatchesFromManyThreads) {
  // One const object is shared by all the threads without a lock, so matching must keep its
  // working state out of it.
  const TContentRegEx regEx("qu[aeiou]kka\\s+\\d+", true);
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  std::atomic<int> misses{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (regEx.Matches(fmt::format("x QUOKKA {}", t * 1000 + i)))
          ++hits;
        // Here the digits follow the word directly, and "\s+" asks for at least one space, so each
        // of these must fail. A state shared between threads could show up as a hit.
        if (!regEx.Matches(fmt::format("x quokka{}", i)))
          ++misses;
      }
    });
  // The totals are read only after all threads have ended: 8 threads with 200 rounds give 1600 of
  // each kind.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(hits.load(), 1600);
  EXPECT_EQ(misses.load(), 1600);
}

} // namespace
} // namespace norvane
