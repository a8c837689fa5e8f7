// The trigram filter of a storage chunk's names: it never rules out a text
// that a name of the chunk holds with ASCII case ignored or under simple case
// folding (the characters beyond ASCII that fold to an ASCII letter), and it
// rules out texts no name holds.
#include "ntfs/detail/NameFilter.h"

#include "foundation/AsciiText.h"
#include "ntfs/IndexTables.h"
#include "ntfs/detail/IndexArena.h"

#include <algorithm>
#include <bit>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace norvane {
namespace {

std::vector<uint64_t> FilterOf(std::initializer_list<std::string_view> pNames) {
  std::vector<uint64_t> words(detail::TNameFilter::WordsFor(64 * 1024));
  detail::TNameFilter::Clear(words.data(), 64 * 1024);
  for (std::string_view name : pNames)
    detail::TNameFilter::AddName(words.data(), name);
  return words;
}

TEST(NameFilter, HoldsEveryTextANameHolds) {
  struct TCase {
    std::string_view Name;
    std::string_view Text;
  };
  const TCase cases[] = {
      {"Quarterly REPORT.pdf", "report"},
      {"Quarterly REPORT.pdf", "y r"},
      {"Quarterly REPORT.pdf", "quarterly report.pdf"},
      {"abc", "abc"},
      {"\xE2\x84\xAA-x.txt", "k-x"},        // Kelvin sign
      {"Ma\xC5\xBFs.txt", "mass"},          // long s
      {"\xC4\xB0MG_1.jpg", "img"},          // capital I with dot
      {"D\xC4\xB1SK", "disk"},              // dotless i
      {"caf\xC3\xA9-notes", "notes"},       // an accent before the text
      {"notes\xC3\xA9xyz", "xyz"},          // and after it
      {"a\xF0\x9F\x98\x80" "bcd", "bcd"},   // four-byte character
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " / " + std::string(c.Text));
    EXPECT_TRUE(detail::TNameFilter::MayHold(FilterOf({c.Name}).data(), c.Text));
  }
}

TEST(NameFilter, RulesOutTextsNoNameHolds) {
  const std::vector<uint64_t> filter = FilterOf({"IMG_20190101_000001.jpg", "setup.exe",
                                                 "caf\xC3\xA9.txt", "ab\xC3\xA9" "cd"});
  for (std::string_view text : {"report", "invoice", "zzz", "IMG_2020", ".png"})
    EXPECT_FALSE(detail::TNameFilter::MayHold(filter.data(), text)) << text;
  EXPECT_TRUE(detail::TNameFilter::MayHold(filter.data(), "IMG_2019"));
  // A character beyond ASCII ends a run: "abcd" is not made of "ab" and "cd".
  EXPECT_FALSE(detail::TNameFilter::MayHold(filter.data(), "bcd"));
  // Texts too short for a trigram, or beyond ASCII, are never ruled out.
  EXPECT_TRUE(detail::TNameFilter::MayHold(filter.data(), "qz"));
  EXPECT_TRUE(detail::TNameFilter::MayHold(filter.data(), "\xC3\xA9qq"));
}

TEST(NameFilter, ANameAddedWithTheOneBeforeSetsWhatItSetsAlone) {
  // Names that begin alike, begin one another, differ at their first or
  // last byte, or hold characters beyond ASCII in or after the beginning
  // they share.
  const std::vector<std::string_view> names = {
      "IMG_20190101_000001.jpg", "IMG_20190101_000002.jpg", "IMG_2019",
      "IMG_20190101_000002.jpg.bak", "xMG_2019", "xMG_2018",
      "caf\xC3\xA9-a.txt", "caf\xC3\xA9-b.txt", "cafe-b.txt",
      "\xE2\x84\xAA" "elvin.txt", "\xE2\x84\xAA" "elvin.doc", "Kelvin.doc", "Kelvin.docx",
      "ab", "abc", "abd", "a", "", "zzzzzzzzzzzzzzzzzzzz1", "zzzzzzzzzzzzzzzzzzzz2",
      // Names that end alike, end one another, or share both ends.
      "report-1.txt", "summary-1.txt", "x.txt", "long-x.txt", "x.txt", "X.TXT",
      "caf\xC3\xA9.txt", "bafe.txt", "\xE2\x84\xAA.txt", "K.txt", "abcabc", "abc", "zabc",
      "File number 0000001.txt", "File number 0000002.txt", "File number 0000012.txt",
      "File number 0000012.txt", "aaaa", "aaaaa", "baaaa", "aaaab", "a-very-long-name-of-a-file.dat",
      "a-very-long-name-of-b-file.dat",
      // A character that folds to ASCII in the shared beginning, right
      // before the first byte that differs, or split by it.
      "\xC4\xB0stanbul-1.txt", "\xC4\xB0stanbul-2.txt", "ab\xC4\xB0x", "ab\xC4\xB0y",
      "ab\xC4\xB1y", "ab\xC5\xBFy", "abc\xC3\xA9", "abc\xC3\xA9" "de"};
  std::vector<uint64_t> alone(detail::TNameFilter::WordsFor(64 * 1024));
  std::vector<uint64_t> chained(alone.size());
  detail::TNameFilter::Clear(alone.data(), 64 * 1024);
  detail::TNameFilter::Clear(chained.data(), 64 * 1024);
  std::string_view previous;
  for (std::string_view name : names) {
    detail::TNameFilter::AddName(alone.data(), name);
    detail::TNameFilter::AddName(chained.data(), name, previous);
    EXPECT_EQ(chained, alone) << name;
    previous = name;
  }
  for (std::string_view text : {"2018", "000002.jpg.", "elvin.doc", "-b.t", "zz1", "abd"})
    EXPECT_TRUE(detail::TNameFilter::MayHold(chained.data(), text)) << text;
}

TEST(NameFilter, AnAsciiNameSetsWhatItSetsAsAnyName) {
  // The writer's word that a name is all ASCII takes the same trigrams as
  // the check of its own: names that begin, end or share their beginning
  // with the name before, of lengths around the words the check reads,
  // in either case.
  struct TCase {
    std::string_view Previous;
    std::string_view Name;
  };
  const TCase cases[] = {
      {"", "abc"},
      {"", "ABCDEFGH"},
      {"", "File number 0371069.txt"},
      {"File number 0371069.txt", "File number 0371070.txt"},
      {"File number 0371069.txt", "File number 0371069.txt.bak"},
      {"File number 0371069.txt.bak", "File number 0371069.txt"},
      {"IMG_2019", "img_2019_0001.JPG"},
      {"abcdefgh", "abcdefgi"},
      {"zz", "zzz"},
      {"x", "Quarterly REPORT.pdf"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Previous) + " / " + std::string(c.Name));
    std::vector<uint64_t> any = FilterOf({c.Previous});
    std::vector<uint64_t> ascii = any;
    detail::TNameFilter::AddName(any.data(), c.Name, c.Previous);
    detail::TNameFilter::AddAsciiName(ascii.data(), c.Name, c.Previous);
    EXPECT_EQ(ascii, any);
    EXPECT_EQ(ascii, FilterOf({c.Previous, c.Name}));
  }
}

/// The filter's bits for pName made one trigram at a time: the name is
/// folded into runs (ASCII lower-cased, the characters that fold to an
/// ASCII letter taken as it, any other byte beyond ASCII ending a run) and
/// each run of three is added as a name of its own.
std::vector<uint64_t> TrigramByTrigram(std::string_view pName, size_t pChunkSize) {
  std::vector<uint64_t> words(detail::TNameFilter::WordsFor(pChunkSize));
  detail::TNameFilter::Clear(words.data(), pChunkSize);
  std::string run;
  for (size_t i = 0; i < pName.size();) {
    const std::string_view rest = pName.substr(i);
    char folded = 0;
    size_t taken = 1;
    if (static_cast<unsigned char>(rest[0]) < 0x80)
      folded = static_cast<char>(kAsciiLower[static_cast<unsigned char>(rest[0])]);
    else if (rest.starts_with("\xC4\xB0") || rest.starts_with("\xC4\xB1"))
      folded = 'i', taken = 2;
    else if (rest.starts_with("\xC5\xBF"))
      folded = 's', taken = 2;
    else if (rest.starts_with("\xE2\x84\xAA"))
      folded = 'k', taken = 3;
    i += taken;
    if (folded == 0) {
      run.clear();
      continue;
    }
    run += folded;
    if (run.size() >= 3) {
      // The one bit a trigram sets is the one a search for it tests.
      const std::string_view trigram = std::string_view(run).substr(run.size() - 3);
      std::vector<uint64_t> single(words.size());
      detail::TNameFilter::Clear(single.data(), pChunkSize);
      detail::TNameFilter::AddName(single.data(), trigram);
      size_t bits = 0;
      for (size_t k = 1; k < single.size(); ++k) {
        bits += static_cast<size_t>(std::popcount(single[k]));
        words[k] |= single[k];
      }
      EXPECT_EQ(bits, 1u) << trigram;
      EXPECT_TRUE(detail::TNameFilter::MayHold(single.data(), trigram)) << trigram;
    }
  }
  return words;
}

TEST(NameFilter, ANameSetsTheBitsOfItsTrigramsOneByOne) {
  // Lengths around the words the name is read in, case, bytes beyond ASCII
  // first, last or at a word's edge, characters that fold to ASCII, broken
  // sequences; each name follows one it shares a beginning with, or not.
  const std::vector<std::string_view> names = {
      "", "a", "Ab", "abc", "ABC", "aBcD", "abcdefg", "ABCDEFGH", "abcdefghi",
      "abcdefghiJ", "abcdefghijklmno", "abcdefghijklmnoP", "abcdefghijklmnopQ",
      "abcdefghijklmnopQR", "abcdefghijklmnopQS", "abcdefgX", "abcdefgXY",
      "File number 0000001.txt", "File number 0000002.txt", "FILE NUMBER 0000002.TXT",
      "\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9" "abc", "abc\xC3\xA9", "ab\xC3\xA9" "cd",
      "abcdefg\xC3\xA9", "abcdefgh\xC3\xA9", "abcdefgh\xC3\xA9xyz", "abcdefg\xFF" "xyz",
      "\x80", "\x80" "ab", "ab\x80", "\xFF\xFE\xFD", "abcdefghijklmno\xFF",
      "\xC4\xB0", "\xC4\xB0st", "\xC4\xB0stanbul", "D\xC4\xB1SK", "ma\xC5\xBF\xC5\xBF",
      "\xE2\x84\xAA" "elvin", "x\xE2\x84\xAA", "x\xE2\x84", "x\xE2", "ab\xC4", "ab\xC5",
      "ab\xC4\xB2", "\xE2\x84\xAB" "abc", "aaaa", "aaaaaaaaaaaaaaaaaaaaaaaa", "a.b-c_d e~f\x7F",
      "\x01\x02\x03", "ZZZZZZZZ", "zzzzzzzz"};
  // A full chunk's filter and a small one (their hashes are shifted apart).
  for (const size_t chunkSize : {size_t{64 * 1024}, size_t{2000}, size_t{256 * 1024}}) {
    std::string_view previous;
    for (std::string_view name : names) {
      SCOPED_TRACE(testing::Message() << chunkSize << " / " << testing::PrintToString(name));
      const std::vector<uint64_t> expected = TrigramByTrigram(name, chunkSize);
      std::vector<uint64_t> alone(expected.size());
      detail::TNameFilter::Clear(alone.data(), chunkSize);
      detail::TNameFilter::AddName(alone.data(), name);
      EXPECT_EQ(alone, expected);
      // After the name before it, the bits are the two names' together.
      std::vector<uint64_t> chained(expected.size());
      std::vector<uint64_t> both = TrigramByTrigram(previous, chunkSize);
      detail::TNameFilter::Clear(chained.data(), chunkSize);
      detail::TNameFilter::AddName(chained.data(), previous);
      detail::TNameFilter::AddName(chained.data(), name, previous);
      for (size_t k = 1; k < both.size(); ++k)
        both[k] |= expected[k];
      EXPECT_EQ(chained, both);
      previous = name;
    }
  }
}

TEST(NameFilter, ArenaFiltersEachChunkAsItCompletes) {
  detail::TEntryArena arena;
  TMftItemData item;
  item.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x20;
  item.NumberOfHardlinks = 1;
  // Enough names for several chunks; the last one is still being filled.
  for (int i = 0; i < 4000; ++i) {
    item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = 100 + i;
    item.MftHardlinkData.MftUniqueHardlinkData.Name =
        i == 10 ? "Annual Report.pdf" : "photo " + std::to_string(i) + ".jpg";
    arena.Append(item);
  }
  const detail::TArenaExtent extent = arena.GetExtent();
  ASSERT_GT(extent.Chunks, 2u);
  EXPECT_EQ(arena.NameFilter(extent.WritingChunk, extent), nullptr);
  // Made as each chunk completed, not by the first search.
  EXPECT_GT(arena.GetNameFilterBytes(), 0u);
  const uint64_t* first = arena.NameFilter(0, extent);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(detail::TNameFilter::MayHold(first, "report"));
  EXPECT_EQ(arena.NameFilter(0, extent), first); // made once
  const uint64_t* second = arena.NameFilter(1, extent);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(detail::TNameFilter::MayHold(second, "report"));
  EXPECT_TRUE(detail::TNameFilter::MayHold(second, "photo"));
  EXPECT_GT(arena.GetNameFilterBytes(), 0u);
}

TEST(NameFilter, AChunkWritersFiltersAreWhatItsChunksNamesMake) {
  // A fill's writers make each chunk's filter as its names are written: it
  // must be the filter the chunk's names make when read back, bit for bit,
  // for full chunks, chunks cut short by a seal and small ones made to fit.
  auto arena = std::make_shared<detail::TEntryArena>(detail::TEntryArena::TParent::FromList);
  detail::TEntryChunkWriter writer(arena);
  // The chunks also tell whether a name holds a character that folds to
  // ASCII: the last ones hold none, only other characters beyond ASCII.
  const std::vector<std::string> folding = {
      "File number 0000001.txt", "File number 0000002.txt", "ab", "", "File number",
      "\xC3\xA9t\xC3\xA9 report.doc", "x\xC5\xBFyz", "\xE2\x84\xAA" "elvin.dat",
      "File number 0000002.txt.bak", "IMG_2019.JPG", "\xC4\xB0"};
  const std::vector<std::string> other = {"File number 0000003.txt", "\xC3\xA9t\xC3\xA9",
                                          "\xE2\x84\xAB.txt", "\xC4\xB2", "zz"};
  std::vector<TEntryRef> refs;
  for (int i = 0; i < 12000; ++i) {
    if (i == 3000)
      writer.Seal(); // a chunk cut short
    if (i == 6000)
      writer.ExpectBytes(2000); // small chunks made to fit
    if (i == 9000)
      writer.Seal();
    const std::vector<std::string>& names = i < 9000 ? folding : other;
    std::string name = names[static_cast<size_t>(i) % names.size()];
    if (i % 7 == 0)
      name += std::to_string(i);
    detail::TEntryFields fields;
    fields.Name = name;
    fields.Attributes = 0x20;
    fields.MftRecordNumber = 100 + i;
    fields.ParentFRN = 5;
    refs.push_back(writer.Append(fields));
  }
  writer.Seal();
  for (const TEntryRef ref : refs)
    writer.GlobalRef(ref);
  const detail::TArenaExtent extent = arena->GetExtent();
  ASSERT_GT(extent.Chunks, 5u);
  bool seenFolding = false;
  bool seenOther = false;
  for (uint32_t chunk = 0; chunk < extent.Chunks; ++chunk) {
    SCOPED_TRACE(chunk);
    const uint64_t* made = arena->NameFilter(chunk, extent);
    ASSERT_NE(made, nullptr);
    const std::unique_ptr<uint64_t[]> readBack(
        detail::TEntryArena::MakeNameFilter(arena->GetChunkRecords(chunk, extent).Base));
    ASSERT_NE(readBack, nullptr);
    const size_t words = 1 + (size_t{1} << readBack[0]) / 64;
    EXPECT_TRUE(std::equal(made, made + words, readBack.get()));
    const detail::TChunkRecords records = arena->GetChunkRecords(chunk, extent);
    bool folds = false;
    for (uint32_t k = 0; k < records.Count; ++k)
      folds = folds || HasCharFoldingToAscii(arena->NameAt(
                           chunk << detail::TEntryArena::cOffsetBits | records.Start(k)));
    EXPECT_EQ(records.Folding, folds);
    seenFolding = seenFolding || folds;
    seenOther = seenOther || !folds;
  }
  EXPECT_TRUE(seenFolding);
  EXPECT_TRUE(seenOther);
}

} // namespace
} // namespace norvane
