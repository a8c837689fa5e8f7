// The walk over an index in path order: over tables that hold what a damaged
// volume can hold (folders of one name in one folder, a file and a folder of
// one name, names around "/" in byte order, parents missing or in a loop,
// names with "/" or none), it hands out exactly the reachable entries, each
// with the path that its parent chain gives, in the order of sorting those
// paths.
#include "ntfs/IndexListing.h"

#include "ntfs/IndexReachability.h"
#include "tests/ntfs/RootTestSupport.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace norvane {
namespace {

using root_test::TTableRoot;

TMftItemData Entry(int64_t pRecord, int64_t pParent, std::string pName, bool pFolder) {
  return root_test::TableEntry(pRecord, pParent, std::move(pName), pFolder);
}

struct TCase {
  const char* Name;
  std::vector<TMftItemData> Entries;
  /// The paths listed, in the order of std::string's operator<.
  std::vector<std::string> Expected;
  TIndexListingCounts Counts;
};

std::vector<TCase> Cases() {
  constexpr int64_t root = kRootFolderRecordNumber;
  std::vector<TCase> cases;
  cases.push_back(
      {"names around the separator in byte order",
       {Entry(root, root, ".", true), Entry(20, root, "a", true), Entry(21, root, "a b", false),
        Entry(22, root, "a.txt", false), Entry(23, root, "a0", false), Entry(24, 20, "z", false),
        Entry(25, 20, "!", true), Entry(26, 25, "deep", false), Entry(27, root, "A", false),
        Entry(28, root, "\xC3\xA9", false), Entry(29, root, "", false)},
       {"", "A", "a", "a b", "a.txt", "a/!", "a/!/deep", "a/z", "a0", "\xC3\xA9"},
       {10, 2, 8, 0}});
  cases.push_back(
      {"folders of one name in one folder walk as one",
       {Entry(30, root, "Dup", true), Entry(31, root, "Dup", true), Entry(32, 30, "c", false),
        Entry(33, 31, "b", false), Entry(34, 30, "a", false), Entry(35, 31, "a", false),
        Entry(36, root, "Dup", false), Entry(37, root, "Dup.x", false)},
       {"Dup", "Dup", "Dup", "Dup.x", "Dup/a", "Dup/a", "Dup/b", "Dup/c"},
       {8, 2, 6, 0}});
  cases.push_back(
      {"parents missing or in a loop are unreachable",
       {Entry(40, root, "kept", true), Entry(41, 99, "orphan", true), Entry(42, 43, "loop1", true),
        Entry(43, 42, "loop2", true), Entry(44, 44, "self", true),
        Entry(45, 41, "under orphan", false), Entry(46, 42, "under loop", false),
        Entry(47, 40, "file", false), Entry(48, 98, "no folder", false)},
       {"kept", "kept/file"},
       {2, 1, 1, 7}});
  // The tree order cannot take these: the paths are sorted whole instead.
  cases.push_back({"a name with the separator",
                   {Entry(50, root, "x", true), Entry(51, root, "x/b", false),
                    Entry(52, 50, "a", false), Entry(53, 50, "c", false)},
                   {"x", "x/a", "x/b", "x/c"},
                   {4, 1, 3, 0}});
  // Folders of long names out of order, told by words: names that differ
  // in a word's first two bytes, and names alike in their first word that
  // differ past it.
  cases.push_back({"long names out of order",
                   {Entry(66, root, "w", true), Entry(67, 66, "ba long name", false),
                    Entry(68, 66, "ab long name", false), Entry(69, root, "v", true),
                    Entry(79, 69, "long name 2", false), Entry(80, 69, "long name 10", false)},
                   {"v", "v/long name 10", "v/long name 2", "w", "w/ab long name", "w/ba long name"},
                   {6, 2, 4, 0}});
  // Long names are looked at a word at a time: the separator only in the
  // last word (which overlaps the one before) or only in one between.
  cases.push_back({"a long name with the separator in its last word",
                   {Entry(70, root, "long folder", true), Entry(71, root, "long folder/b", false),
                    Entry(72, 70, "a", false), Entry(73, 70, "c", false)},
                   {"long folder", "long folder/a", "long folder/b", "long folder/c"},
                   {4, 1, 3, 0}});
  cases.push_back(
      {"a long name with the separator in a word between",
       {Entry(75, root, "a long folder name", true),
        Entry(76, root, "a long folder name/b and more", false), Entry(77, 75, "a", false),
        Entry(78, 75, "c", false)},
       {"a long folder name", "a long folder name/a", "a long folder name/b and more",
        "a long folder name/c"},
       {4, 1, 3, 0}});
  cases.push_back(
      {"a folder without a name below the root",
       {Entry(60, root, "", true), Entry(61, 60, "m", false), Entry(62, root, "n", false),
        Entry(63, root, "l", false), Entry(64, 60, "", true), Entry(65, 64, "k", false)},
       {"", "", "k", "l", "m", "n"},
       {6, 2, 4, 0}});
  {
    // A folder's sub-folders and files in runs: some already in name order,
    // some reversed, some that interleave with the sub-folders' names.
    TCase many{"many entries a folder, in and out of order", {}, {}, {}};
    many.Entries.push_back(Entry(root, root, ".", true));
    int64_t record = 100;
    for (const int folder : {7, 1, 4}) {
      const int64_t folderRecord = record++;
      const std::string name = "d" + std::to_string(folder);
      many.Entries.push_back(Entry(folderRecord, root, name, true));
      many.Expected.push_back(name);
      for (int f = 0; f < 40; ++f) {
        // In order, reversed, and every other one from the end.
        const int file = folder == 7 ? f : folder == 1 ? 39 - f : (f * 17) % 40;
        const std::string fileName = fmt::format("f{:02}", file);
        many.Entries.push_back(Entry(record++, folderRecord, fileName, false));
        many.Expected.push_back(name + "/" + fileName);
      }
    }
    for (const char* name : {"d5", "d0", "c", "e", "d4.txt", "d7-", "d1 x"}) {
      many.Entries.push_back(Entry(record++, root, name, false));
      many.Expected.push_back(name);
    }
    std::sort(many.Expected.begin(), many.Expected.end());
    const auto entries = static_cast<int64_t>(many.Expected.size());
    many.Counts = {entries, 3, entries - 3, 0};
    cases.push_back(std::move(many));
  }
  return cases;
}

class IndexListingTest : public ::testing::TestWithParam<TCase> {
protected:
  static void SetUpTestSuite() { root_test::RegisterServices(); }
};

TEST_P(IndexListingTest, HandsOutTheReachableEntriesInTheOrderOfTheirPaths) {
  const TCase& test = GetParam();
  auto root = std::make_shared<TTableRoot>();
  root->Scan();
  ASSERT_TRUE(root->GetFiles() && root->GetFolders());
  for (const TMftItemData& entry : test.Entries)
    root->AddItem(entry);

  TIndexPathWalk walk(*root);
  std::vector<std::string> paths;
  std::vector<std::pair<std::string, int64_t>> records;
  for (std::string_view path; walk.Next(path);) {
    paths.emplace_back(path);
    records.emplace_back(path, walk.Entry().MftRecordNumber);
  }
  EXPECT_EQ(paths, test.Expected);
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  const TIndexListingCounts& counts = walk.Counts();
  EXPECT_EQ(counts.Entries, test.Counts.Entries);
  EXPECT_EQ(counts.Folders, test.Counts.Folders);
  EXPECT_EQ(counts.Files, test.Counts.Files);
  EXPECT_EQ(counts.Unreachable, test.Counts.Unreachable);

  // Each path is the one that the entry's own parent chain gives: a name
  // joined to its folder's path with "/", unless that path is empty.
  std::function<std::string(int64_t)> pathOf = [&](int64_t pRecord) -> std::string {
    if (pRecord == kRootFolderRecordNumber)
      return {};
    const auto entry = std::find_if(test.Entries.begin(), test.Entries.end(), [&](const auto& e) {
      return e.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber == pRecord;
    });
    if (entry == test.Entries.end())
      return "(missing)";
    const std::string base = pathOf(entry->MftHardlinkData.MftUniqueHardlinkData.ParentFRN);
    const std::string& name = entry->MftHardlinkData.MftUniqueHardlinkData.Name;
    return base.empty() ? name : base + "/" + name;
  };
  for (const auto& [path, record] : records)
    EXPECT_EQ(path, pathOf(record)) << "record " << record;

  // The visitor form lists the same.
  std::vector<std::string> visited;
  const TIndexListingCounts visitedCounts =
      ListIndexEntries(*root, [&](const std::string& pPath, const TMftEntryView& pEntry) {
        visited.push_back(pPath);
        EXPECT_FALSE(pEntry.Name.data() == nullptr && !pEntry.Name.empty());
      });
  EXPECT_EQ(visited, test.Expected);
  EXPECT_EQ(visitedCounts.Entries, test.Counts.Entries);

  // Counted: each path once, on one thread or several.
  std::vector<std::string> distinct = test.Expected;
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  for (const unsigned threads : {1u, 4u}) {
    TIndexPathWalk counted(*root, threads);
    TListingLines lines;
    lines.CountOnly = true;
    EXPECT_EQ(counted.WriteLines(lines, threads, [](std::string_view) { FAIL(); }),
              distinct.size())
        << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, IndexListingTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& pInfo) {
                           std::string name = pInfo.param.Name;
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                               '_');
                           return name;
                         });

/// A tree big enough to be cut into many pieces, with what a damaged volume
/// holds: two folders of one name (their contents merged, some paths twice),
/// a file of a folder's name, an orphan.
std::vector<TMftItemData> ManyFolders() {
  constexpr int64_t root = kRootFolderRecordNumber;
  std::vector<TMftItemData> entries{Entry(root, root, ".", true)};
  int64_t record = 1000;
  for (const int top : {0, 1, 2}) {
    const int64_t topRecord = record++;
    entries.push_back(Entry(topRecord, root, top == 2 ? "alpha" : "big", true));
    for (int folder = 0; folder < 60; folder += top == 2 ? 3 : 1) {
      const int64_t folderRecord = record++;
      entries.push_back(Entry(folderRecord, topRecord, fmt::format("s{:02}", folder), true));
      // The second "big" repeats part of the first one's names.
      const int first = top == 1 ? 250 : 0;
      for (int file = first; file < 300; ++file)
        entries.push_back(Entry(record++, folderRecord, fmt::format("f{:03}", (file * 7) % 300),
                                file % 5 == 0));
    }
  }
  entries.push_back(Entry(record++, root, "big", false));
  entries.push_back(Entry(record++, 77, "orphan", false));
  return entries;
}

TEST(IndexListingLinesTest, WrittenLinesAreTheWalksOnAnyNumberOfThreads) {
  root_test::RegisterServices();
  auto root = std::make_shared<TTableRoot>();
  root->Scan();
  ASSERT_TRUE(root->GetFiles() && root->GetFolders());
  for (const TMftItemData& entry : ManyFolders())
    root->AddItem(entry);
  // Each walk's paths, with their kind.
  std::vector<std::pair<std::string, bool>> walked;
  {
    TIndexPathWalk walk(*root);
    for (std::string_view path; walk.Next(path);)
      walked.emplace_back(path, walk.Entry().IsFolder());
  }
  ASSERT_GT(walked.size(), 20000u);

  struct TSelection {
    const char* Name;
    TListingLines Lines;
  };
  std::vector<TSelection> selections(7);
  selections[0].Name = "every line";
  selections[1].Name = "after a prefix";
  // Long enough that one thread writes more than one block.
  selections[1].Lines.Prefix = "vdisk:/images/a folder with a long name/another one/x.img/";
  selections[2].Name = "files";
  selections[2].Lines.FilesOnly = true;
  selections[3].Name = "folders";
  selections[3].Lines.FoldersOnly = true;
  selections[4].Name = "right in a folder";
  selections[4].Lines.Below = "big/";
  selections[4].Lines.NoSubfolders = true;
  selections[5].Name = "below a merged folder";
  selections[5].Lines.Below = "big/s05/";
  selections[6].Name = "counted";
  selections[6].Lines.CountOnly = true;
  for (const TSelection& selection : selections) {
    const TListingLines& lines = selection.Lines;
    // What the walk's paths give: selected, a path repeated once.
    std::string expected;
    size_t expectedCount = 0;
    std::string last;
    for (const auto& [path, folder] : walked) {
      if (!lines.Below.empty() && !(path.starts_with(lines.Below) && path.size() > lines.Below.size()))
        continue;
      if ((lines.FilesOnly && folder) || (lines.FoldersOnly && !folder))
        continue;
      if (lines.NoSubfolders && path.find('/', lines.Below.size()) != std::string::npos)
        continue;
      if (expectedCount > 0 && path == last)
        continue;
      last = path;
      ++expectedCount;
      if (!lines.CountOnly)
        expected += lines.Prefix + path + "\n";
    }
    ASSERT_GT(expectedCount, 0u) << selection.Name;
    EXPECT_LT(expectedCount, walked.size()) << selection.Name; // repeats are dropped
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
      TIndexPathWalk walk(*root, threads);
      std::string written;
      size_t blocks = 0;
      const size_t count = walk.WriteLines(lines, threads, [&](std::string_view pBlock) {
        EXPECT_FALSE(pBlock.empty());
        EXPECT_EQ(pBlock.back(), '\n');
        written += pBlock;
        ++blocks;
      });
      EXPECT_EQ(count, expectedCount) << selection.Name << ", " << threads << " threads";
      EXPECT_TRUE(written == expected) << selection.Name << ", " << threads << " threads";
      if (threads > 1 && !lines.CountOnly && expectedCount > 10000)
        EXPECT_GT(blocks, 1u) << selection.Name << ": the walk was not cut";
      if (threads == 1 && !lines.Prefix.empty())
        EXPECT_GT(blocks, 1u) << selection.Name << ": written in one block";
    }
  }
  {
    // A reader slower than the walk (each block hashed many times): the
    // threads wait for it rather than run ahead (two threads stay at most
    // eight pieces ahead, fewer than there are), and the lines stay the same.
    TIndexPathWalk walk(*root, 2);
    std::string written;
    size_t hashed = 0;
    size_t slowBlocks = 0;
    walk.WriteLines({}, 2, [&](std::string_view pBlock) {
      ++slowBlocks;
      for (int k = 0; k < 200; ++k)
        hashed += std::hash<std::string_view>()(pBlock.substr(static_cast<size_t>(k) % pBlock.size()));
      written += pBlock;
    });
    EXPECT_NE(hashed, 0u);
    EXPECT_GT(slowBlocks, 8u);
    TIndexPathWalk one(*root);
    std::string expected;
    one.WriteLines({}, 1, [&](std::string_view pBlock) { expected += pBlock; });
    EXPECT_TRUE(written == expected);
    // What the reader raises ends the walk and reaches the caller.
    TIndexPathWalk failing(*root, 8);
    size_t blocks = 0;
    EXPECT_THROW(failing.WriteLines({}, 8,
                                    [&](std::string_view) {
                                      if (++blocks == 3)
                                        throw std::runtime_error("the reader is gone");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(blocks, 3u);
  }
  // Names the tree order cannot take: the same lines, however many threads.
  root->AddItem(Entry(5000, kRootFolderRecordNumber, "big/s05", false));
  TIndexPathWalk one(*root);
  std::string expected;
  std::string previous = "\n";
  for (std::string_view path; one.Next(path);)
    if (path != previous) {
      previous = path;
      expected += previous + "\n";
    }
  TIndexPathWalk many(*root, 4);
  std::string written;
  many.WriteLines({}, 4, [&](std::string_view pBlock) { written += pBlock; });
  EXPECT_TRUE(written == expected);
}

TEST(IndexListingLinesTest, KeysReadOnSeveralThreadsListWhatOneThreadLists) {
  // Enough files that their names are read by several threads in shares,
  // spread over the folders one by one as a volume writes them (each
  // folder's names lie all over the storage), some folders' names out of
  // order and one name twice: every number of threads lists and counts
  // what the walk of one thread hands out.
  root_test::RegisterServices();
  auto root = std::make_shared<TTableRoot>();
  root->Scan();
  ASSERT_TRUE(root->GetFiles() && root->GetFolders());
  constexpr int cFolders = 1500;
  constexpr int cFiles = 80'000;
  int64_t record = 1000;
  std::vector<int64_t> folders;
  for (int f = 0; f < cFolders; ++f) {
    const int64_t parent = f < 30 ? kRootFolderRecordNumber : folders[static_cast<size_t>(f % 30)];
    folders.push_back(record);
    root->AddItem(Entry(record++, parent, fmt::format("d{:04}", (f * 7) % cFolders), true));
  }
  for (int i = 0; i < cFiles; ++i) {
    const int folder = i % cFolders;
    const int place = i / cFolders;
    root->AddItem(Entry(record++, folders[static_cast<size_t>(folder)],
                        fmt::format("n{:03}", folder % 3 == 0 ? 100 - place : place), false));
  }
  root->AddItem(Entry(record++, folders[42], "n050", false));
  std::string expected;
  size_t expectedCount = 0;
  {
    TIndexPathWalk walk(*root);
    std::string last;
    for (std::string_view path; walk.Next(path);) {
      if (expectedCount > 0 && path == last)
        continue;
      last = path;
      ++expectedCount;
      expected += last + "\n";
    }
  }
  ASSERT_EQ(expectedCount, static_cast<size_t>(cFolders + cFiles));
  for (const unsigned threads : {2u, 3u, 5u, 8u}) {
    TIndexPathWalk walk(*root, threads);
    std::string written;
    EXPECT_EQ(walk.WriteLines({}, threads, [&](std::string_view pBlock) { written += pBlock; }),
              expectedCount)
        << threads << " threads";
    EXPECT_TRUE(written == expected) << threads << " threads";
    TIndexPathWalk counted(*root, threads);
    TListingLines lines;
    lines.CountOnly = true;
    EXPECT_EQ(counted.WriteLines(lines, threads, [](std::string_view) { FAIL(); }), expectedCount)
        << threads << " threads";
  }
}

TEST(IndexListingLinesTest, ACountIsTheNumberOfPathsWithOrWithoutANameTwice) {
  // Thousands of folders (looked at on several threads), their files out of
  // name order; then one name twice in the last folder looked at.
  root_test::RegisterServices();
  auto root = std::make_shared<TTableRoot>();
  root->Scan();
  ASSERT_TRUE(root->GetFiles() && root->GetFolders());
  int64_t record = 1000;
  int64_t last = 0;
  for (int top = 0; top < 50; ++top) {
    const int64_t topRecord = record++;
    root->AddItem(Entry(topRecord, kRootFolderRecordNumber, fmt::format("t{}", top), true));
    for (int folder = 0; folder < 50; ++folder) {
      last = record++;
      root->AddItem(Entry(last, topRecord, fmt::format("s{:02}", (folder * 13) % 50), true));
      for (int file = 0; file < 3; ++file)
        root->AddItem(Entry(record++, last, fmt::format("f{}", 2 - file), false));
    }
  }
  auto distinctPaths = [&] {
    TIndexPathWalk walk(*root);
    std::set<std::string> paths;
    for (std::string_view path; walk.Next(path);)
      paths.emplace(path);
    return paths.size();
  };
  TListingLines lines;
  lines.CountOnly = true;
  for (const bool repeated : {false, true}) {
    if (repeated)
      root->AddItem(Entry(record++, last, "f1", false));
    const size_t expected = distinctPaths();
    EXPECT_EQ(expected, 10050u); // the name twice is one path
    for (const unsigned threads : {1u, 3u, 8u}) {
      TIndexPathWalk walk(*root, threads);
      EXPECT_EQ(walk.Counts().Entries, repeated ? 10051 : 10050);
      EXPECT_EQ(walk.WriteLines(lines, threads, [](std::string_view) {}), expected)
          << threads << " threads" << (repeated ? ", a name twice" : "");
    }
  }
}

TEST(IndexListingLinesTest, APathTwiceWhereTheWalkIsCutIsWrittenOnce) {
  // One folder of thousands of files, each name twice (a damaged volume),
  // cut into pieces of a few thousand lines: with one more name before
  // them, a cut falls between the two entries of a name, so the next
  // piece begins with the path the one before ended with.
  root_test::RegisterServices();
  for (const int leading : {0, 1}) {
    SCOPED_TRACE(fmt::format("{} name(s) before the pairs", leading));
    auto root = std::make_shared<TTableRoot>();
    root->Scan();
    ASSERT_TRUE(root->GetFiles() && root->GetFolders());
    const int64_t folder = 1000;
    root->AddItem(Entry(folder, kRootFolderRecordNumber, "big", true));
    int64_t record = folder + 1;
    for (int name = 0; name < leading; ++name)
      root->AddItem(Entry(record++, folder, fmt::format("a{}", name), false));
    for (int copy = 0; copy < 2; ++copy)
      for (int name = 0; name < 6000; ++name)
        root->AddItem(Entry(record++, folder, fmt::format("n{:05}", (name * 7) % 6000), false));
    std::string expected;
    size_t paths = 0;
    {
      TIndexPathWalk walk(*root);
      std::string previous = "\n";
      for (std::string_view path; walk.Next(path);)
        if (path != previous) {
          previous = path;
          expected += previous + "\n";
          ++paths;
        }
    }
    ASSERT_EQ(paths, 6001u + static_cast<size_t>(leading));
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
      TIndexPathWalk walk(*root, threads);
      std::string written;
      EXPECT_EQ(walk.WriteLines({}, threads, [&](std::string_view pBlock) { written += pBlock; }),
                paths)
          << threads << " threads";
      EXPECT_TRUE(written == expected) << threads << " threads";
      TListingLines counted;
      counted.CountOnly = true;
      TIndexPathWalk counting(*root, threads);
      EXPECT_EQ(counting.WriteLines(counted, threads, [](std::string_view) {}), paths)
          << threads << " threads, counted";
    }
  }
}

TEST(IndexListingLinesTest, ANameTwiceIsWrittenOnceAndNamesOneByteApartEach) {
  // Names of one length that differ in a single byte, at its start, in its
  // middle or near its end (where the words a comparison reads meet), among
  // names that come twice (a damaged volume): every name is one line, and
  // only one.
  root_test::RegisterServices();
  auto root = std::make_shared<TTableRoot>();
  root->Scan();
  ASSERT_TRUE(root->GetFiles() && root->GetFolders());
  const int64_t folder = 1000;
  root->AddItem(Entry(folder, kRootFolderRecordNumber, "f", true));
  int64_t record = folder + 1;
  std::set<std::string> names;
  for (const size_t length : {1, 7, 8, 9, 15, 16, 17, 24, 31}) {
    const std::string same(length, 'x');
    for (int copy = 0; copy < 2; ++copy)
      root->AddItem(Entry(record++, folder, same, false));
    names.insert(same);
    for (const size_t at : {size_t{0}, length / 2, length - 1, length - std::min<size_t>(length, 8),
                            length - std::min<size_t>(length, 9)}) {
      std::string other = same;
      other[at] = 'y';
      root->AddItem(Entry(record++, folder, other, false));
      names.insert(other);
    }
  }
  std::string expected = "f\n";
  for (const std::string& name : names)
    expected += "f/" + name + "\n";
  for (const unsigned threads : {1u, 3u}) {
    TIndexPathWalk walk(*root, threads);
    std::string written;
    EXPECT_EQ(walk.WriteLines({}, threads, [&](std::string_view pBlock) { written += pBlock; }),
              names.size() + 1)
        << threads << " threads";
    EXPECT_EQ(written, expected) << threads << " threads";
  }
}

TEST(IndexListingLinesTest, ACountFindsANameTwiceAmongSubFoldersAndFilesInNameOrder) {
  // Folders whose files come in name order, each with sub-folders named
  // between its files' names; then the name repeated in one folder: by a
  // sub-folder named as a file, by two sub-folders of one name, by a file
  // named as a sub-folder, with the files still in order.
  struct TCase {
    const char* Name;
    bool SubFolder; ///< the repeat is a sub-folder (else a file, added last)
    const char* Repeat;
    size_t Paths; ///< distinct paths with the repeat
  };
  const std::vector<TCase> cases = {
      {"no name twice", true, "g9", 40 + 40 * (3 + 2) + 1},
      {"a sub-folder named as a file", true, "f1", 40 + 40 * (3 + 2)},
      {"two sub-folders of one name", true, "f0a", 40 + 40 * (3 + 2)},
      {"a file named as a sub-folder, after the others", false, "f2a", 40 + 40 * (3 + 2)},
  };
  root_test::RegisterServices();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto root = std::make_shared<TTableRoot>();
    root->Scan();
    ASSERT_TRUE(root->GetFiles() && root->GetFolders());
    int64_t record = 1000;
    int64_t last = 0;
    for (int top = 0; top < 40; ++top) {
      last = record++;
      root->AddItem(Entry(last, kRootFolderRecordNumber, fmt::format("t{:02}", top), true));
      for (int file = 0; file < 3; ++file)
        root->AddItem(Entry(record++, last, fmt::format("f{}", file), false));
      for (const char* folder : {"f0a", "f2a"})
        root->AddItem(Entry(record++, last, folder, true));
    }
    root->AddItem(Entry(record++, last, c.Repeat, c.SubFolder));
    std::set<std::string> paths;
    {
      TIndexPathWalk walk(*root);
      for (std::string_view path; walk.Next(path);)
        paths.emplace(path);
    }
    ASSERT_EQ(paths.size(), c.Paths);
    TListingLines lines;
    lines.CountOnly = true;
    for (const unsigned threads : {1u, 3u, 8u}) {
      TIndexPathWalk walk(*root, threads);
      EXPECT_EQ(walk.WriteLines(lines, threads, [](std::string_view) {}), c.Paths)
          << threads << " threads";
    }
  }
}

/// The records of every entry of a snapshot.
std::multiset<int64_t> RecordSetOf(const TEntrySnapshotPtr& pSnapshot) {
  std::multiset<int64_t> records;
  const TEntryList all = pSnapshot->GetAll();
  for (size_t i = 0; i < all.size(); ++i)
    records.insert(all.GetEntry(i).MftRecordNumber);
  return records;
}

/// An index root whose fill writes the given entries into its new tables.
class TFilledTableRoot : public TTableRoot {
public:
  explicit TFilledTableRoot(std::vector<TMftItemData> pEntries) : fEntries(std::move(pEntries)) {}

protected:
  void PrepareTables(std::shared_ptr<IFolderDictionary>& pFolders,
                     std::shared_ptr<IFileDictionary>& pFiles,
                     std::shared_ptr<ISubFolderDictionary>& pSubFolders) override {
    TTableRoot::PrepareTables(pFolders, pFiles, pSubFolders);
    for (const TMftItemData& entry : fEntries)
      if (entry.Isfolder())
        pFolders->AddFolder(entry);
      else
        pFiles->AddItem(entry);
  }

private:
  const std::vector<TMftItemData> fEntries;
};

/// The search's view of a root's tables (its answer applied to snapshots of
/// both) is the listing's, entry for entry, and both leave out pUnreachable.
void ExpectSearchAgreesWithListing(TMftRoot& pIndex, int64_t pUnreachable) {
  const std::shared_ptr<const TIndexReachability> answer = pIndex.GetReachability();
  ASSERT_TRUE(answer);
  TIndexPathWalk walk(pIndex);
  std::multiset<int64_t> listed;
  for (std::string_view path; walk.Next(path);)
    listed.insert(walk.Entry().MftRecordNumber);
  EXPECT_EQ(walk.Counts().Unreachable, pUnreachable);
  EXPECT_EQ(answer->UnreachableEntries(), pUnreachable);
  const auto token = TCancellationToken::Construct();
  std::multiset<int64_t> searched =
      RecordSetOf(answer->Reachable(pIndex.GetFiles()->CollectLists(nullptr, token)));
  searched.merge(
      RecordSetOf(answer->Reachable(pIndex.GetFolders()->CollectFolders(nullptr, token))));
  EXPECT_EQ(searched, listed);
}

TEST(IndexReachabilityTest, ADamagedIndexIsDecidedAgainAsItsTablesChange) {
  root_test::RegisterServices();
  constexpr int64_t root = kRootFolderRecordNumber;
  auto index = std::make_shared<TFilledTableRoot>(std::vector<TMftItemData>{
      Entry(40, root, "kept", true), Entry(41, 99, "orphan", true), Entry(42, 43, "loop1", true),
      Entry(43, 42, "loop2", true), Entry(44, 44, "self", true),
      Entry(45, 41, "under orphan", false), Entry(46, 42, "under loop", false),
      Entry(47, 40, "file", false), Entry(48, 98, "no folder", false)});
  index->Scan();
  ASSERT_TRUE(index->WaitForScan(60000));
  EXPECT_EQ(index->GetFillStatistics().Unreachable, 7);
  ExpectSearchAgreesWithListing(*index, 7);
  // Kept while nothing that decides it changes: a file in a known folder.
  const std::shared_ptr<const TIndexReachability> kept = index->GetReachability();
  index->AddItem(Entry(49, 40, "another file", false));
  EXPECT_EQ(index->GetReachability(), kept);
  ExpectSearchAgreesWithListing(*index, 7);
  // The missing parent arrives: what lies below it has a path now.
  index->AddItem(Entry(99, root, "found", true));
  EXPECT_NE(index->GetReachability(), kept);
  ExpectSearchAgreesWithListing(*index, 5);
  // A file list for a folder the table does not hold is decided again too.
  index->AddItem(Entry(50, 97, "elsewhere", false));
  ExpectSearchAgreesWithListing(*index, 6);
}

TEST(IndexReachabilityTest, ASoundIndexKeepsItsAnswerUntilTheNextFill) {
  root_test::RegisterServices();
  constexpr int64_t root = kRootFolderRecordNumber;
  auto index = std::make_shared<TFilledTableRoot>(std::vector<TMftItemData>{
      Entry(40, root, "a", true), Entry(41, 40, "b", true), Entry(42, 41, "c", false)});
  index->Scan();
  ASSERT_TRUE(index->WaitForScan(60000));
  EXPECT_EQ(index->GetFillStatistics().Unreachable, 0);
  ExpectSearchAgreesWithListing(*index, 0);
  // Live changes keep a sound volume's chains whole: no search pays a pass.
  const std::shared_ptr<const TIndexReachability> kept = index->GetReachability();
  ASSERT_TRUE(kept->AllReachable());
  index->AddItem(Entry(43, 41, "d", true));
  index->AddItem(Entry(44, 43, "e", false));
  EXPECT_EQ(index->GetReachability(), kept);
  // Entries that the kept answer does not cover - a file of a folder the
  // table does not hold, a folder whose parent is missing with a file below
  // it, two folders in a loop - are left out by the listing's own decision.
  auto listed = [&] {
    TIndexPathWalk walk(*index);
    std::vector<std::string> paths;
    for (std::string_view path; walk.Next(path);)
      paths.emplace_back(path);
    return std::make_pair(paths, walk.Counts().Unreachable);
  };
  index->AddItem(Entry(45, 98, "no folder", false));
  index->AddItem(Entry(46, 77, "lost", true));
  index->AddItem(Entry(47, 46, "under lost", false));
  index->AddItem(Entry(48, 49, "loop1", true));
  index->AddItem(Entry(49, 48, "loop2", true));
  EXPECT_EQ(index->GetReachability(), kept);
  EXPECT_EQ(listed(), std::make_pair(std::vector<std::string>{"a", "a/b", "a/b/c", "a/b/d",
                                                              "a/b/d/e"},
                                     int64_t{5}));
  // A new fill decides anew.
  index->Scan();
  ASSERT_TRUE(index->WaitForScan(60000));
  EXPECT_NE(index->GetReachability(), kept);
}

} // namespace
} // namespace norvane
