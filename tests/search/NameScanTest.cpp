// The name scan of the index walk: over a file table's storage as a
// snapshot saw it (later additions, changed and removed records, names that
// fold to ASCII from beyond it, records of every length in chunks of every
// size), no entry it rules out passes the name test, and it rules out most
// of those that fail.
#include "search/detail/NameScan.h"

#include "foundation/FileMask.h"
#include "foundation/RegExMatcher.h"
#include "ntfs/IndexTables.h"
#include "search/Expressions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace norvane {
namespace {

TMftItemData MakeFile(int64_t pRecord, int64_t pParent, const std::string& pName,
                      std::mt19937_64& pRandom) {
  TMftItemData item;
  item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber = pRecord;
  item.MftHardlinkData.MftCommonHardlinkData.Attributes = 0x20;
  // Values of every size, so that the bytes between the names hold the
  // needles' and the folding characters' bytes too.
  item.MftHardlinkData.MftCommonHardlinkData.LastChangeDate =
      TVellFileTime(static_cast<int64_t>(pRandom() >> 2));
  item.MftHardlinkData.MftCommonHardlinkData.CreationDate =
      TVellFileTime(static_cast<int64_t>(pRandom() >> (pRandom() % 60)));
  item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = pParent;
  item.MftHardlinkData.MftUniqueHardlinkData.Name = pName;
  item.MftFileSizeData.Size = static_cast<int64_t>(pRandom() >> (pRandom() % 64));
  item.NumberOfHardlinks = 1;
  return item;
}

TEST(NameScan, NoEntryItRulesOutPassesTheNameTest) {
  const std::vector<std::string> pieces = {"report",
                                           "REPORT",
                                           "rep",
                                           "ort",
                                           "img_2019",
                                           "IMG_",
                                           "_1",
                                           ".jpg",
                                           ".txt",
                                           "k",
                                           "K",
                                           "s",
                                           "ss",
                                           "i",
                                           "-",
                                           " ",
                                           "x",
                                           "\xE2\x84\xAA" /* Kelvin sign */,
                                           "\xC5\xBF" /* long s */,
                                           "\xC4\xB0" /* I with dot */,
                                           "\xC4\xB1" /* dotless i */,
                                           "\xC4\xB2" /* not folding */,
                                           "\xE2\x84\xAB" /* Angstrom sign, not folding */,
                                           "\xC3\xA9",
                                           "\xFF"};
  std::mt19937_64 random(20261218);
  auto table = std::make_shared<TFileDictionary>();
  auto nameOf = [&](int pIndex) {
    std::string name;
    for (unsigned k = 0, count = static_cast<unsigned>(random() % 6); k < count; ++k)
      name += pieces[random() % pieces.size()];
    // A few long names make chunks of their own sizes.
    if (random() % 500 == 0)
      name += std::string(random() % 9000, 'y');
    return name + fmt::format("{}", pIndex);
  };
  std::vector<std::pair<int64_t, std::string>> added;
  for (int i = 0; i < 20000; ++i) {
    const int64_t parent = 5 + static_cast<int64_t>(random() % 300);
    const std::string name = random() % 50 == 0 ? std::string() : nameOf(i);
    table->AddItem(MakeFile(0x1000 + i, parent, name, random));
    added.emplace_back(parent, name);
  }
  // Changed and removed entries leave their records behind.
  for (int i = 0; i < 3000; ++i) {
    const auto& [parent, name] = added[random() % added.size()];
    TMftItemData removed;
    table->RemoveItem(parent, name, removed);
  }
  const TEntrySnapshotPtr snapshot = table->CollectLists(nullptr, nullptr);
  // Written after the snapshot: outside what it may read.
  for (int i = 0; i < 2000; ++i)
    table->AddItem(MakeFile(0x9000 + i, 7, nameOf(i), random));

  struct TCase {
    std::string Title;
    std::unique_ptr<TFileMask> Mask;
    std::shared_ptr<const TRegExMatcher> RegEx;
  };
  std::vector<TCase> cases;
  for (const char* mask : {"*report*", "*REPORT*", "*img_2019*_1*.jpg", "rep*", "*.txt", "*ss*",
                           "*k-*", "*.jpg", "*i-*", "x?*k-*"})
    cases.push_back({mask, std::make_unique<TFileMask>(mask), nullptr});
  for (const char* pattern :
       {"report", "^(report|img)", "^(?:k|s)s", "IMG_2019.*\\.jpg$", "^rep", "k-", "^k", "^s"}) {
    std::string error;
    auto regEx = TRegExMatcher::Compile(pattern, true, error);
    ASSERT_TRUE(regEx) << error;
    cases.push_back({pattern, nullptr, std::move(regEx)});
  }
  for (size_t n = 0; n <= cases.size(); ++n) {
    // The last: an OR of two of them, a name passing either.
    const TCase& c = cases[n < cases.size() ? n : 0];
    SCOPED_TRACE(n < cases.size() ? c.Title : "either");
    TNameTest test;
    if (n < cases.size()) {
      test.Mask = c.Mask.get();
      test.RegEx = c.RegEx.get();
    } else {
      test.AnyOf.resize(2);
      test.AnyOf[0].Mask = cases[1].Mask.get();
      test.AnyOf[1].RegEx = cases[cases.size() - 2].RegEx.get();
    }
    const detail::TNameRequirement requirement = detail::TNameRequirement::Of(test);
    ASSERT_FALSE(requirement.Empty());
    auto scan = detail::TNameScan::Create(*snapshot, requirement);
    ASSERT_NE(scan, nullptr);
    const TEntryList all = snapshot->GetAll();
    size_t failing = 0;
    size_t ruledOut = 0;
    size_t decidedCount = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      const TEntryRef ref = all.GetRefs()[i];
      const uint32_t chunk = ref >> detail::TEntryArena::cOffsetBits;
      const uint64_t* candidates = scan->Candidates(chunk);
      ASSERT_NE(candidates, nullptr);
      const bool passes = test.Passes(all.GetName(i));
      failing += !passes;
      // A name the scan decided passes is not tested again by the walk.
      if (const uint64_t* decided = scan->Decided(chunk);
          decided && detail::TNameScan::IsCandidate(decided, ref)) {
        ++decidedCount;
        ASSERT_TRUE(passes) << "\"" << all.GetName(i) << "\"";
        ASSERT_TRUE(detail::TNameScan::IsCandidate(candidates, ref));
      }
      if (detail::TNameScan::IsCandidate(candidates, ref))
        continue;
      ++ruledOut;
      ASSERT_FALSE(passes) << "\"" << all.GetName(i) << "\"";
    }
    // The scan does its work: most names that fail are ruled out unread
    // (here many hold a character that folds to ASCII, and are tested).
    EXPECT_GT(ruledOut, failing / 2);
    // A plain text between stars, alone or as a branch, decides most of
    // the names that hold it.
    const bool decides = n == cases.size() || c.Title == "*report*" || c.Title == "*REPORT*" ||
                         c.Title == "*ss*" || c.Title == "*k-*" || c.Title == "*i-*";
    EXPECT_EQ(scan->Decided(0) != nullptr, decides);
    if (decides)
      EXPECT_GT(decidedCount, (all.size() - failing) / 4);
  }
}

TEST(NameScan, TextAtEveryPlaceOfAChunkIsFound) {
  // A chunk's bytes are searched in parts: the text is found wherever it
  // lies, across the places where one part ends and the next begins too.
  // A name of each length puts the text (or a character that folds to
  // ASCII, which makes the chunk one of those) a byte further on.
  std::mt19937_64 random(7);
  for (const std::string& tail : {std::string("Report"), std::string("\xE2\x84\xAA"
                                                                     "-z")}) {
    SCOPED_TRACE(tail);
    detail::TNameRequirement requirement;
    requirement.Text = tail == "Report" ? "report" : "k-z";
    requirement.Decides = true;
    for (size_t length = 1; length < 4300; length += length < 2000 ? 97 : 1) {
      SCOPED_TRACE(length);
      detail::TEntryArena arena;
      const TEntryRef hit =
          arena.Append(MakeFile(0x1000, 5, std::string(length, 'y') + tail, random));
      const TEntryRef miss = arena.Append(MakeFile(0x1001, 5, "reporyyyy", random));
      // The first record of its chunk (a long one may begin a chunk of
      // its own size).
      const uint32_t chunk = hit >> detail::TEntryArena::cOffsetBits;
      const detail::TChunkRecords records = arena.GetChunkRecords(chunk, arena.GetExtent());
      ASSERT_EQ(records.Start(0), hit & (detail::TEntryArena::cMaxChunkSize - 1));
      const size_t words = detail::TNameScan::CandidateWords(records.Used);
      std::vector<uint64_t> candidates(words);
      std::vector<uint64_t> decided(words);
      detail::TNameScan::ScanChunk(records, requirement, candidates.data(), decided.data());
      ASSERT_TRUE(detail::TNameScan::IsCandidate(candidates.data(), hit));
      if (miss >> detail::TEntryArena::cOffsetBits == chunk)
        EXPECT_FALSE(detail::TNameScan::IsCandidate(candidates.data(), miss));
      // Only the text itself decides; the folding character is tested.
      EXPECT_EQ(detail::TNameScan::IsCandidate(decided.data(), hit), tail == "Report");
    }
  }
}

TEST(NameScan, RecordsWhoseNumbersSpellTheTextAreNoCandidates) {
  // Names that hold the text at every place, across the parts a chunk is
  // searched in, between records whose change dates are stored in bytes
  // that spell it: those are no candidates, and none is decided to pass
  // (their names lack it).
  constexpr int64_t cBase = 133000000000000000;
  // Stored as the zigzag code of its distance from the chunk's base date.
  constexpr int64_t cSpelling = 0x74726f706572 / 2; // "report", little-endian
  static_assert(cSpelling % 10000000 != 0, "stored in ticks");
  auto make = [](int64_t pRecord, const std::string& pName, int64_t pChange) {
    TMftItemData item;
    auto& common = item.MftHardlinkData.MftCommonHardlinkData;
    common.MftRecordNumber = pRecord;
    common.Attributes = 0x20;
    common.LastChangeDate = common.CreationDate = common.LastAccessDate = TVellFileTime(pChange);
    item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = 5;
    item.MftHardlinkData.MftUniqueHardlinkData.Name = pName;
    item.NumberOfHardlinks = 1;
    return item;
  };
  detail::TEntryArena arena;
  std::vector<TEntryRef> hits;
  std::vector<TEntryRef> misses;
  misses.push_back(arena.Append(make(100, "first", cBase)));
  for (int64_t i = 0; i < 3000; ++i) {
    hits.push_back(arena.Append(
        make(1000 + i, std::string(static_cast<size_t>(i % 41), 'y') + "Report", cBase)));
    misses.push_back(arena.Append(make(9000 + i, "decoy-name", cBase + cSpelling)));
  }
  detail::TNameRequirement requirement;
  requirement.Text = "report";
  requirement.Decides = true;
  const detail::TArenaExtent extent = arena.GetExtent();
  std::vector<std::vector<uint64_t>> candidates(extent.Chunks);
  std::vector<std::vector<uint64_t>> decided(extent.Chunks);
  size_t spelling = 0;
  for (uint32_t chunk = 0; chunk < extent.Chunks; ++chunk) {
    const detail::TChunkRecords records = arena.GetChunkRecords(chunk, extent);
    const size_t words = detail::TNameScan::CandidateWords(records.Used);
    candidates[chunk].resize(words);
    decided[chunk].resize(words);
    detail::TNameScan::ScanChunk(records, requirement, candidates[chunk].data(),
                                 decided[chunk].data());
    // The decoys' numbers do spell it (the names hold "Report"), where the
    // chunk's first record set the date they are stored against.
    const std::string_view bytes(reinterpret_cast<const char*>(records.Base), records.Used);
    const TEntryRef first = chunk << detail::TEntryArena::cOffsetBits | records.Start(0);
    if (arena.NameAt(first).ends_with("Report") || arena.NameAt(first) == "first") {
      ASSERT_NE(bytes.find("report"), std::string_view::npos) << chunk;
      ++spelling;
    }
  }
  ASSERT_GT(spelling, 1u);
  auto bitsOf = [&](std::vector<std::vector<uint64_t>>& pBits, TEntryRef pRef) {
    return pBits[pRef >> detail::TEntryArena::cOffsetBits].data();
  };
  ASSERT_GT(extent.Chunks, 2u);
  // A hit is decided to pass but where it shares its slot of the bits
  // with a neighbour (the decoys lie before and after each).
  auto slot = [](TEntryRef pRef) { return pRef >> detail::TNameScan::cSlotBits; };
  size_t decidedHits = 0;
  for (size_t i = 0; i < hits.size(); ++i) {
    const TEntryRef hit = hits[i];
    ASSERT_TRUE(detail::TNameScan::IsCandidate(bitsOf(candidates, hit), hit)) << hit;
    if (slot(hit) != slot(misses[i]) && slot(hit) != slot(misses[i + 1])) {
      ASSERT_TRUE(detail::TNameScan::IsCandidate(bitsOf(decided, hit), hit)) << hit;
      ++decidedHits;
    }
  }
  EXPECT_GT(decidedHits, hits.size() / 2);
  // A decoy is no candidate but where it shares its slot with a hit, and
  // never decided to pass.
  size_t ruledOut = 0;
  for (size_t j = 0; j < misses.size(); ++j) {
    const TEntryRef miss = misses[j];
    ASSERT_FALSE(detail::TNameScan::IsCandidate(bitsOf(decided, miss), miss)) << miss;
    if ((j == 0 || slot(miss) != slot(hits[j - 1])) &&
        (j == hits.size() || slot(miss) != slot(hits[j]))) {
      ASSERT_FALSE(detail::TNameScan::IsCandidate(bitsOf(candidates, miss), miss)) << miss;
      ++ruledOut;
    }
  }
  EXPECT_GT(ruledOut, misses.size() / 2);
}

TEST(NameScan, ChunksWhoseNamesLackTheTextAreSkippedAndChangesAreFound) {
  // Most chunks hold no name with the text: their filters rule them out
  // unread. Entries added or removed later (into the chunk being filled,
  // and into chunks completed since) are found by the next snapshot's scan
  // exactly; so are names that hold the text only by case folding.
  std::mt19937_64 random(11);
  auto table = std::make_shared<TFileDictionary>();
  int64_t record = 0x1000;
  auto add = [&](const std::string& pName) {
    const int64_t parent = 5 + record % 40;
    table->AddItem(MakeFile(record++, parent, pName, random));
  };
  add("Annual REPORT.pdf");
  add("\xE2\x84\xAA-Report.txt"); // Kelvin sign: holds "k-report" by folding
  for (int i = 0; i < 8000; ++i)
    add(fmt::format("photo {}.jpg", i));
  const TFileMask reportMask("*report*");
  const TFileMask foldedMask("*k-report*");
  auto check = [&](const TFileMask& pMask, size_t pExpected, bool pMostSkipped) {
    TNameTest test;
    test.Mask = &pMask;
    const TEntrySnapshotPtr snapshot = table->CollectLists(nullptr, nullptr);
    auto scan = detail::TNameScan::Create(*snapshot, detail::TNameRequirement::Of(test));
    ASSERT_NE(scan, nullptr);
    const TEntryList all = snapshot->GetAll();
    size_t passing = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      const TEntryRef ref = all.GetRefs()[i];
      const uint64_t* candidates = scan->Candidates(ref >> detail::TEntryArena::cOffsetBits);
      ASSERT_NE(candidates, nullptr);
      if (test.Passes(all.GetName(i))) {
        ++passing;
        ASSERT_TRUE(detail::TNameScan::IsCandidate(candidates, ref)) << all.GetName(i);
      }
    }
    EXPECT_EQ(passing, pExpected);
    // The chunks with no candidate at all (the filter's, or a scan that
    // found none).
    const uint32_t chunks = snapshot->GetExtent().Chunks;
    uint32_t empty = 0;
    for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
      const uint64_t* bits = scan->Candidates(chunk);
      ASSERT_NE(bits, nullptr);
      const detail::TChunkRecords records =
          snapshot->GetStorage()->GetChunkRecords(chunk, snapshot->GetExtent());
      bool none = true;
      for (size_t w = 0; w < detail::TNameScan::CandidateWords(records.Used); ++w)
        none = none && bits[w] == 0;
      empty += none;
    }
    if (pMostSkipped) {
      EXPECT_GE(empty + 3, chunks);
      // Ruled out by their filters, not read.
      EXPECT_GT(snapshot->GetStorage()->GetNameFilterBytes(), 0u);
    }
  };
  check(reportMask, 2, true);
  check(foldedMask, 1, true);
  // A text no name holds: the walk is spared whole, until a name holds it
  // (in the chunk being filled, then in chunks completed since).
  const TFileMask absentMask("*quokka*");
  auto nothingPasses = [&] {
    TNameTest test;
    test.Mask = &absentMask;
    const TEntrySnapshotPtr snapshot = table->CollectLists(nullptr, nullptr);
    return detail::TNameScan::Create(*snapshot, detail::TNameRequirement::Of(test))
        ->NothingPasses();
  };
  EXPECT_TRUE(nothingPasses());
  check(absentMask, 0, true);
  add("Quokka.txt");
  EXPECT_FALSE(nothingPasses());
  check(absentMask, 1, true);
  for (int i = 0; i < 3000; ++i)
    add(fmt::format("photo c{}.jpg", i));
  EXPECT_FALSE(nothingPasses());
  check(absentMask, 1, true);
  // Later entries with the text, some in chunks completed since.
  for (int i = 0; i < 4000; ++i)
    add(i % 500 == 0 ? fmt::format("report {}", i) : fmt::format("photo b{}.jpg", i));
  check(reportMask, 10, false);
  TMftItemData removed;
  ASSERT_TRUE(table->RemoveItem(5 + 0x1000 % 40, "Annual REPORT.pdf", removed));
  check(reportMask, 9, false);
}

TEST(NameScan, ASnapshotOfAFewListsIsTestedNameByName) {
  std::mt19937_64 random(1);
  auto table = std::make_shared<TFileDictionary>();
  for (int i = 0; i < 1000; ++i)
    table->AddItem(MakeFile(0x1000 + i, 5 + i % 100, fmt::format("report {}", i), random));
  const TFileMask mask("*report*");
  TNameTest test;
  test.Mask = &mask;
  const int64_t folders[] = {5, 6};
  EXPECT_EQ(detail::TNameScan::Create(*table->CollectFolderLists(folders, nullptr),
                                      detail::TNameRequirement::Of(test)),
            nullptr);
  EXPECT_NE(detail::TNameScan::Create(*table->CollectLists(nullptr, nullptr),
                                      detail::TNameRequirement::Of(test)),
            nullptr);
  // Nothing to look for: a text of one byte is in most chunks' every line.
  const TFileMask single("*r*");
  test.Mask = &single;
  EXPECT_TRUE(detail::TNameRequirement::Of(test).Empty());
}

} // namespace
} // namespace norvane
