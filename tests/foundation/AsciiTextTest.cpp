// The byte tests of the name matchers: the case-blind find against a plain
// scan on random texts and needles (every start, every length around the
// sixteen-byte steps), and texts that end where a page ends, before one that
// may not be read; the find at each width the processor has (16, 32 and 64
// start positions at a time).
#include "foundation/AsciiText.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utf8proc.h>
#include <vector>

namespace norvane {
namespace {

size_t PlainFind(std::string_view pText, std::string_view pNeedle, size_t pFrom) {
  for (size_t i = pFrom; i + pNeedle.size() <= pText.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < pNeedle.size() && same; ++k) {
      char c = pText[i + k];
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c + 32);
      same = c == pNeedle[k];
    }
    if (same)
      return i;
  }
  return std::string_view::npos;
}

/// FindAsciiFolded kept to one width while it lives (skips the test where
/// the processor lacks it).
class AsciiTextWidth : public ::testing::TestWithParam<TFoldedSearchWidth> {
protected:
  void SetUp() override {
    fBefore = LimitFoldedSearchWidth(GetParam());
    if (GetFoldedSearchWidth() != GetParam())
      GTEST_SKIP() << "the processor has no search " << static_cast<int>(GetParam()) << " wide";
  }
  void TearDown() override { LimitFoldedSearchWidth(fBefore); }

private:
  TFoldedSearchWidth fBefore = TFoldedSearchWidth::fsw16;
};

INSTANTIATE_TEST_SUITE_P(EveryWidth, AsciiTextWidth,
                         ::testing::Values(TFoldedSearchWidth::fsw16, TFoldedSearchWidth::fsw32,
                                           TFoldedSearchWidth::fsw64),
                         [](const auto& pInfo) {
                           return std::to_string(static_cast<int>(pInfo.param));
                         });

TEST_P(AsciiTextWidth, FindAgreesWithAPlainScan) {
  // A small alphabet makes near misses common: the first and last bytes
  // agree where the middle does not.
  const std::string alphabet = "aAbB.-_ \x7f\x80\xC3\xFFzZ\xC4\xE2";
  std::mt19937 random(20261218);
  for (int round = 0; round < 60000; ++round) {
    // Texts mostly of ASCII bytes, so that high bytes are seldom and the
    // one that tells is often the only one.
    const bool mostlyAscii = round % 2 == 0;
    // Some texts as long as a run of stored names, which processors with
    // AVX2 read 32 bytes at a time.
    std::string text(round % 5 == 0 ? random() % 400 : random() % 70, ' ');
    for (char& c : text)
      c = alphabet[random() % (mostlyAscii && random() % 20 != 0 ? 8 : alphabet.size())];
    std::string needle(random() % 6 == 0 ? 0 : 1 + random() % 18, ' ');
    for (char& c : needle)
      c = "ab.-_ z\x7f"[random() % 8];
    const size_t from = random() % (text.size() + 2);
    ASSERT_EQ(FindAsciiFolded(text, needle, from), PlainFind(text, needle, from))
        << "text \"" << text << "\" needle \"" << needle << "\" from " << from;
    // The one pass that also reads the bytes: where the needle is missing,
    // the text's bytes are told as a pass of their own tells them.
    TTextBytes bytes = TTextBytes::tbAscii;
    const size_t found = FindAsciiFoldedClassifying(text, needle, bytes);
    ASSERT_EQ(found, PlainFind(text, needle, 0)) << "text \"" << text << "\" needle \"" << needle;
    if (found == std::string_view::npos)
      ASSERT_EQ(bytes, ClassifyTextBytes(text)) << "text \"" << text << "\" needle \"" << needle;
  }
}

/// The first position at or after pFrom of the needle or of a pair that
/// starts a character folding to ASCII, one position after another.
size_t PlainFindOrFolding(std::string_view pText, std::string_view pNeedle, size_t pFrom) {
  for (size_t i = pFrom; i < pText.size(); ++i) {
    for (const auto& pair : cFoldsToAsciiPairs)
      if (i + 1 < pText.size() && static_cast<unsigned char>(pText[i]) == pair[0] &&
          static_cast<unsigned char>(pText[i + 1]) == pair[1])
        return i;
    if (PlainFind(pText, pNeedle, i) == i)
      return i;
  }
  return std::string_view::npos;
}

TEST(AsciiText, FindOrFoldingAgreesWithAPlainScan) {
  // The pairs' bytes among others, near misses among them (C4 B2, C5 BE,
  // E2 85).
  const std::string alphabet = "aAbB.-_ \xC4\xC5\xE2\xB0\xB1\xBF\x84\xB2\xBE\x85\xAA";
  std::mt19937 random(20261219);
  for (int round = 0; round < 60000; ++round) {
    const bool mostlyAscii = round % 2 == 0;
    std::string text(random() % 90, ' ');
    for (char& c : text)
      c = alphabet[random() % (mostlyAscii && random() % 20 != 0 ? 8 : alphabet.size())];
    std::string needle(1 + random() % 18, ' ');
    for (char& c : needle)
      c = "ab.-_ "[random() % 6];
    const size_t from = random() % (text.size() + 2);
    ASSERT_EQ(FindAsciiFoldedOrFolding(text, needle, from), PlainFindOrFolding(text, needle, from))
        << "text \"" << text << "\" needle \"" << needle << "\" from " << from;
  }
}

TEST(AsciiText, IsAsciiTextLooksAtEveryByteAndNoOther) {
  EXPECT_TRUE(IsAsciiText(""));
  for (size_t size = 1; size < 50; ++size)
    for (size_t high = 0; high < size; ++high) {
      std::string text(size + 16, '\xC3'); // the bytes past the text are not ASCII
      std::memset(text.data(), 'a', size);
      EXPECT_TRUE(IsAsciiText(std::string_view(text.data(), size)));
      text[high] = '\x80';
      EXPECT_FALSE(IsAsciiText(std::string_view(text.data(), size))) << size << " " << high;
    }
}

// The byte road of the masks rests on this: a character beyond ASCII that
// folds to ASCII starts with one of the listed bytes.
TEST(AsciiText, EveryCharacterThatFoldsToAsciiStartsWithAListedByte) {
  int folding = 0;
  for (utf8proc_int32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF)
      continue;
    if (utf8proc_tolower(utf8proc_toupper(cp)) >= 0x80)
      continue;
    ++folding;
    utf8proc_uint8_t encoded[4];
    ASSERT_GT(utf8proc_encode_char(cp, encoded), 0);
    const std::string text(reinterpret_cast<const char*>(encoded),
                           static_cast<size_t>(utf8proc_encode_char(cp, encoded)));
    EXPECT_EQ(ClassifyTextBytes("name" + text), TTextBytes::tbOther) << std::hex << cp;
    EXPECT_TRUE(std::any_of(std::begin(cFoldsToAsciiPairs), std::end(cFoldsToAsciiPairs),
                            [&](const auto& pPair) {
                              return static_cast<unsigned char>(text[0]) == pPair[0] &&
                                     static_cast<unsigned char>(text[1]) == pPair[1];
                            }))
        << std::hex << cp;
  }
  EXPECT_EQ(folding, 4);
}

// The name storage marks its chunks by this test: it must hold for exactly
// the characters that fold to ASCII, wherever they stand.
TEST(AsciiText, HasCharFoldingToAsciiTellsExactlyTheCharactersThatFoldToAscii) {
  for (utf8proc_int32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF)
      continue;
    utf8proc_uint8_t encoded[4];
    const std::string text(reinterpret_cast<const char*>(encoded),
                           static_cast<size_t>(utf8proc_encode_char(cp, encoded)));
    const bool folds = utf8proc_tolower(utf8proc_toupper(cp)) < 0x80;
    ASSERT_EQ(HasCharFoldingToAscii("a long name, more than sixteen bytes " + text + "x"), folds)
        << std::hex << cp;
    ASSERT_EQ(HasCharFoldingToAscii(text), folds) << std::hex << cp;
  }
  EXPECT_FALSE(HasCharFoldingToAscii(""));
  EXPECT_FALSE(HasCharFoldingToAscii("plain ASCII name.txt"));
  EXPECT_FALSE(HasCharFoldingToAscii("\xC4"));     // a lead alone
  EXPECT_FALSE(HasCharFoldingToAscii("\xE2\x84")); // the Kelvin sign cut short
}

TEST(AsciiText, ClassifiesTextsByTheirBytes) {
  EXPECT_EQ(ClassifyTextBytes(""), TTextBytes::tbAscii);
  EXPECT_EQ(ClassifyTextBytes("report 2019.txt"), TTextBytes::tbAscii);
  EXPECT_EQ(ClassifyTextBytes("\xC3\x9C"
                              "bersicht"),
            TTextBytes::tbNoFoldingToAscii);
  EXPECT_EQ(ClassifyTextBytes("\xD0\x94\xD0\xBE\xD0\xBA"), TTextBytes::tbNoFoldingToAscii);
  EXPECT_EQ(ClassifyTextBytes("a long name of more than sixteen bytes \xC4\xB0"),
            TTextBytes::tbOther);
  EXPECT_EQ(ClassifyTextBytes("\xE2\x84\xAA"), TTextBytes::tbOther);
  EXPECT_EQ(ClassifyTextBytes("\xFF"), TTextBytes::tbNoFoldingToAscii);
}

TEST_P(AsciiTextWidth, TextsAtThePageEndAreReadWithinTheirBytes) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped =
      ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* bytes = static_cast<char*>(mapped);
  // The second page may not be read: a load past the text faults.
  ASSERT_EQ(::mprotect(bytes + page, page, PROT_NONE), 0);
  for (size_t size = 0; size <= 40; ++size) {
    char* text = bytes + page - size;
    for (size_t i = 0; i < size; ++i)
      text[i] = static_cast<char>('A' + i % 26);
    const std::string_view view(text, size);
    EXPECT_TRUE(IsAsciiText(view));
    EXPECT_EQ(ClassifyTextBytes(view), TTextBytes::tbAscii);
    if (size >= 3) {
      const std::string tail(1, static_cast<char>('a' + (size - 1) % 26));
      EXPECT_EQ(FindAsciiFolded(view, tail), PlainFind(view, tail, 0));
      EXPECT_EQ(FindAsciiFolded(view, "abc"), 0u);
    }
    EXPECT_EQ(FindAsciiFolded(view, "zz"), std::string_view::npos);
  }
  // Long texts, which the wide searches read many bytes at a time, up to
  // the page's end: the needle last, and missing.
  for (size_t size = 120; size <= 400; size += 7) {
    char* text = bytes + page - size;
    std::memset(text, 'x', size);
    std::memcpy(text + size - 6, "Report", 6);
    const std::string_view view(text, size);
    for (size_t from : {size_t{0}, size_t{1}, size > 130 ? size - 130 : size_t{2}})
      EXPECT_EQ(FindAsciiFolded(view, "report", from), size - 6) << size << " from " << from;
    EXPECT_EQ(FindAsciiFolded(view, "reports"), std::string_view::npos) << size;
    EXPECT_EQ(FindAsciiFolded(view, "xq"), std::string_view::npos) << size;
  }
  ::munmap(mapped, 2 * page);
}

// Each width finds what the others find: texts like a storage chunk's
// names, the needle on either side of the wide steps' edges, in either
// case, longer than a step, and near misses of each probed byte.
TEST(AsciiText, EveryWidthFindsTheSamePositions) {
  std::string names;
  for (int i = 0; names.size() < 3000; ++i)
    names += "\x0c" + std::string(i % 3 == 0 ? "IMG_2019" : "notes-") + std::to_string(i * 7919) +
             (i % 5 == 0 ? ".REPORT" : ".txt") + "\x81\x02";
  std::vector<std::string> texts = {names, std::string(300, 'r'), std::string(200, 'x') + "report"};
  for (size_t at : {0, 1, 31, 32, 33, 62, 63, 64, 65, 127, 128, 129, 190, 250}) {
    std::string text(260, '.');
    text.replace(at, 6, at % 2 == 0 ? "RePoRt" : "report");
    texts.push_back(text);
    // Near misses: all but one of the bytes the wide steps probe.
    for (const char* miss : {"xeport", "rxport", "rexort", "repxrt", "reporx"}) {
      std::string missed(260, '.');
      missed.replace(at, 6, miss);
      texts.push_back(missed);
    }
  }
  std::string longNeedle(70, 'a');
  longNeedle[35] = 'b';
  {
    std::string text(400, 'a');
    text.replace(100, 70, longNeedle);
    texts.push_back(text);
  }
  const std::vector<std::string> needles = {"report", "r",    "re",       "rep",
                                            "repo",   ".txt", "img_2019", "\x81",
                                            "7919.",  "zzz",  longNeedle, "notes-1"};
  const TFoldedSearchWidth before = GetFoldedSearchWidth();
  int widths = 0;
  for (const TFoldedSearchWidth width :
       {TFoldedSearchWidth::fsw16, TFoldedSearchWidth::fsw32, TFoldedSearchWidth::fsw64}) {
    LimitFoldedSearchWidth(width);
    if (GetFoldedSearchWidth() != width)
      continue; // the processor has it not
    ++widths;
    for (const std::string& text : texts)
      for (const std::string& needle : needles)
        for (size_t from : {size_t{0}, size_t{5}, size_t{64}, size_t{131}})
          ASSERT_EQ(FindAsciiFolded(text, needle, from), PlainFind(text, needle, from))
              << "width " << static_cast<int>(width) << " needle \"" << needle << "\" from " << from
              << " text \"" << text << "\"";
  }
  LimitFoldedSearchWidth(before);
  EXPECT_GE(widths, 1);
}

} // namespace
} // namespace norvane
