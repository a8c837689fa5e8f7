// The $MFT reader and the volume information over the images of tests/data:
// every name of every record in use as ntfs-3g's ntfsls lists it, both kinds
// of overlapped reads alike, torn records skipped and counted (the last one
// in use like any other), an image cut inside its $MFT read up to the cut,
// read failures raised, cancellation; a walk in ranges (one reader's or
// several readers' in turn, as a fill's parsers take them) reading what one
// walk reads; single-record reads (the asked record or nothing),
// the neutral answers of a volume that cannot be queried, the ring sizes, the
// ring buffers' alignment and the memory rule.
#include "ntfs/MftReader.h"

#include "concurrency/ThreadingWorkItems.h"
#include "ntfs/MftVolumeInformation.h"
#include "platform/Exceptions.h"
#include "platform/NtfsVolume.h"
#include "tests/platform/NtfsVolumeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace norvane {
namespace {

using test::NtfsCatMftBitmap;
using test::NtfsInfoRecordData;
using test::ReadFileBytes;
using test::ShellQuote;
using test::WriteFileBytes;

// (record number, name) of every entry that ntfsls lists, system files included.
std::set<std::pair<int64_t, std::string>> NtfsLsEntries(const std::string& pImage) {
  std::set<std::pair<int64_t, std::string>> entries;
  std::istringstream lines(
      test::RunShell("ntfsls -a -s -i -R " + ShellQuote(pImage) + " 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    size_t p = 0;
    while (p < line.size() && line[p] == ' ')
      ++p;
    const size_t digits = p;
    while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p])))
      ++p;
    if (p == digits || p >= line.size() || line[p] != ' ' || digits == 0)
      continue; // folder headers and blank lines
    const std::string name = line.substr(p + 1);
    if (name == "." || name == "..")
      continue;
    entries.emplace(std::stoll(line.substr(digits, p - digits)), name);
  }
  return entries;
}

class TCancelFlag final : public ICancellationIndicator {
public:
  bool IsCancellationRequested() const override { return fCanceled.load(); }
  std::atomic<bool> fCanceled{false};
};

class MftReaderImages : public ::testing::TestWithParam<const char*> {
protected:
  static void SetUpTestSuite() {
    fFolder = new test::TNtfsTempFolder();
    for (const char* name : {"small-1k", "small-4k", "small-c512"})
      test::UnpackTestImage(fFolder->Path(), name);
  }
  static void TearDownTestSuite() {
    delete fFolder;
    fFolder = nullptr;
  }
  void SetUp() override {
    if (!test::HaveProgram("ntfsls") || !test::HaveProgram("ntfscat"))
      GTEST_SKIP() << "ntfs-3g's ntfsls/ntfscat are not installed (package ntfs-3g)";
    fImage = (fFolder->Path() / (std::string(GetParam()) + ".img")).string();
    ASSERT_TRUE(std::filesystem::exists(fImage));
  }
  static test::TNtfsTempFolder* fFolder;
  std::string fImage;
};
test::TNtfsTempFolder* MftReaderImages::fFolder = nullptr;

struct TReadResult {
  std::set<std::pair<int64_t, std::string>> Entries;
  std::vector<int64_t> Records;
  int64_t Torn = 0;
  int64_t Skipped = 0;
  int64_t Unread = 0;
};

TReadResult ReadMftWith(const std::string& pPath, TOverlappedReaderKind pKind) {
  TReadResult result;
  TReadFileMftEnumerator reader(pPath, nullptr, pKind);
  TMftItemData item;
  while (reader.Next()) {
    result.Records.push_back(reader.GetCurrentMftRecordNumber());
    for (int i = 0; i < reader.GetNumberOfHardlinks(); ++i) {
      item.Reset();
      reader.GetItemEntry(i, item);
      EXPECT_EQ(item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber, reader.GetCurrentMftRecordNumber());
      result.Entries.emplace(item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber,
                             item.MftHardlinkData.MftUniqueHardlinkData.Name);
    }
  }
  result.Torn = reader.GetTornRecordCount();
  result.Skipped = reader.GetSkippedRecordCount();
  result.Unread = reader.GetUnreadRecordCount();
  return result;
}

TEST_P(MftReaderImages, HandsOutEveryNameThatNtfslsLists) {
  const auto expected = NtfsLsEntries(fImage);
  ASSERT_GT(expected.size(), 500u);
  const TReadResult read = ReadMftWith(fImage, TOverlappedReaderKind::orkDefault);
  EXPECT_EQ(read.Torn, 0);
  EXPECT_EQ(read.Skipped, 0);
  // Every entry ntfs-3g lists is read ...
  std::vector<std::pair<int64_t, std::string>> missing;
  std::set_difference(expected.begin(), expected.end(), read.Entries.begin(), read.Entries.end(),
                      std::back_inserter(missing));
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first " << missing.front().first << " "
                               << missing.front().second;
  // ... and what the reader has beyond it are the records ntfsls does not
  // show: the reserved records 12-15 and $Extend's own entries it lists
  // under other names.
  for (const auto& entry : read.Entries) {
    if (!expected.count(entry)) {
      EXPECT_LT(entry.first, 27) << entry.second;
    }
  }

  // Records come in $MFT order, each in use by the $MFT's bitmap.
  const std::vector<uint8_t> bitmap = NtfsCatMftBitmap(fImage);
  EXPECT_TRUE(std::is_sorted(read.Records.begin(), read.Records.end()));
  for (int64_t n : read.Records)
    EXPECT_TRUE((bitmap[n / 8] >> (n % 8)) & 1) << n;
}

TEST_P(MftReaderImages, IoUringAndReadThreadsReadTheSame) {
  const TReadResult uring = ReadMftWith(fImage, TOverlappedReaderKind::orkIoUring);
  const TReadResult threads = ReadMftWith(fImage, TOverlappedReaderKind::orkReadThreads);
  const TReadResult onCaller = ReadMftWith(fImage, TOverlappedReaderKind::orkIoUringOnCaller);
  EXPECT_EQ(uring.Records, threads.Records);
  EXPECT_EQ(uring.Entries, threads.Entries);
  EXPECT_EQ(onCaller.Records, threads.Records);
  EXPECT_EQ(onCaller.Entries, threads.Entries);
}

// Adds what pReader hands out until its walk ends to pResult.
void TakeRecords(TReadFileMftEnumerator& pReader, TReadResult& pResult) {
  TMftItemData item;
  while (pReader.Next()) {
    pResult.Records.push_back(pReader.GetCurrentMftRecordNumber());
    for (int i = 0; i < pReader.GetNumberOfHardlinks(); ++i) {
      item.Reset();
      pReader.GetItemEntry(i, item);
      pResult.Entries.emplace(item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber,
                              item.MftHardlinkData.MftUniqueHardlinkData.Name);
    }
  }
}

TEST_P(MftReaderImages, ReadsTheSameInRangesAsInOneWalk) {
  // The ranges of each reader as shares of the records, in the order it
  // takes them (as a fill's parsers take theirs); none: OpenRecords, then
  // Next alone.
  struct TWalk {
    const char* What;
    size_t Ring; // 0: the reader's own choice
    std::vector<std::vector<std::pair<double, double>>> Readers;
  };
  const TWalk walks[] = {
      {"opened first, then walked", 0, {}},
      {"one range of everything", 2, {{{0.0, 1.0}}}},
      {"three ranges in turn", 2, {{{0.0, 0.3}, {0.3, 0.7}, {0.7, 1.0}}}},
      {"a ring of one", 1, {{{0.0, 0.15}, {0.15, 1.0}}}},
      {"two readers taking ranges in turn", 2,
       {{{0.0, 0.2}, {0.45, 0.5}, {0.8, 1.0}}, {{0.2, 0.45}, {0.5, 0.8}}}},
      {"an empty range between", 2, {{{0.0, 0.5}, {0.5, 0.5}, {0.5, 1.0}}}},
  };
  const TReadResult whole = ReadMftWith(fImage, TOverlappedReaderKind::orkIoUringOnCaller);
  ASSERT_FALSE(whole.Records.empty());
  for (const TWalk& walk : walks) {
    SCOPED_TRACE(walk.What);
    TReadResult read;
    std::vector<std::unique_ptr<TReadFileMftEnumerator>> readers;
    const auto make = [&] {
      auto reader = std::make_unique<TReadFileMftEnumerator>(
          fImage, nullptr, TOverlappedReaderKind::orkIoUringOnCaller);
      if (walk.Ring > 0)
        reader->SetRingSize(walk.Ring);
      if (!readers.empty())
        reader->ShareVolumeInformation(readers.front()->GetVolumeInformation());
      return reader;
    };
    if (walk.Readers.empty()) {
      readers.push_back(make());
      readers.back()->OpenRecords();
      TakeRecords(*readers.back(), read);
    }
    for (const auto& ranges : walk.Readers) {
      readers.push_back(make());
      const std::pair<int64_t, int64_t> records = readers.back()->OpenRecords();
      for (const auto& [from, to] : ranges) {
        const auto at = [&](double pShare) {
          return records.first +
                 static_cast<int64_t>(pShare * static_cast<double>(records.second - records.first));
        };
        readers.back()->SetRange(at(from), at(to));
        TakeRecords(*readers.back(), read);
      }
    }
    std::sort(read.Records.begin(), read.Records.end());
    EXPECT_EQ(read.Records, whole.Records);
    EXPECT_EQ(read.Entries, whole.Entries);
  }
}

TEST_P(MftReaderImages, VolumeInformationMatchesNtfsInfo) {
  TMftVolumeInformationCache::RemoveMftVolumeInformation(fImage);
  auto volume = TMftVolumeInformationCache::GetMftVolumeInformation(fImage);
  const test::TNtfsInfoData data = NtfsInfoRecordData(fImage, 0);
  EXPECT_EQ(volume->GetMftValidDataLength(), data.InitializedSize);
  const TDataRuns runs = volume->GetMftDataRuns();
  ASSERT_EQ(runs.size(), data.Runs.size());
  int64_t clusters = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].first, data.Runs[i].Lcn);
    EXPECT_EQ(runs[i].second, data.Runs[i].Length);
    clusters += data.Runs[i].Length;
  }
  EXPECT_EQ(runs.GetTotalLength(), clusters);
  // The highest slot in use, below the free slots at the end.
  const std::vector<uint8_t> bitmap = NtfsCatMftBitmap(fImage);
  int64_t last = volume->GetLastMftRecordNumber() - 1;
  while (last >= 0 && !((bitmap[last / 8] >> (last % 8)) & 1))
    --last;
  EXPECT_EQ(volume->GetLastMftRecordNumberInUse(), last);
  // Cache: the same object for the same path, with or without a trailing "/".
  EXPECT_EQ(TMftVolumeInformationCache::GetMftVolumeInformation(fImage), volume);
  EXPECT_EQ(TMftVolumeInformationCache::GetMftVolumeInformation("vdisk:" + fImage) == volume, false);
}

TEST_P(MftReaderImages, SingleRecordReadGivesTheAskedRecordOrNothing) {
  auto volume = TMftVolumeInformationCache::GetMftVolumeInformation("vdisk:" + fImage);
  const std::vector<uint8_t> bitmap = NtfsCatMftBitmap(fImage);
  const auto listed = NtfsLsEntries(fImage);
  int checkedNames = 0;
  int checkedFree = 0;
  for (int64_t n = 16; n < volume->GetLastMftRecordNumber(); ++n) {
    TMftItemData item;
    item.Reset();
    item.MftHardlinkData.MftUniqueHardlinkData.Name = "untouched";
    volume->ReadMftItemData(item, n);
    const std::string& name = item.MftHardlinkData.MftUniqueHardlinkData.Name;
    if (!((bitmap[n / 8] >> (n % 8)) & 1)) {
      // A free record: the volume answers a lower one, which must not stand in.
      EXPECT_EQ(name, "untouched") << n;
      ++checkedFree;
      continue;
    }
    ASSERT_NE(name, "untouched") << n;
    EXPECT_EQ(item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber, n);
    EXPECT_FALSE(item.MftHardlinkData.MftUniqueHardlinkData.DOSName) << n << " " << name;
    // The first non-DOS name: one that ntfsls lists for the record.
    EXPECT_TRUE(listed.count({n, name})) << n << " " << name;
    ++checkedNames;
  }
  EXPECT_GT(checkedNames, 500);
  EXPECT_GT(checkedFree, 0);
}

INSTANTIATE_TEST_SUITE_P(Images, MftReaderImages, ::testing::Values("small-1k", "small-4k", "small-c512"),
                         [](const auto& pInfo) {
                           std::string name = pInfo.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// ---------------------------------------------------------------------------
// Broken volumes

class MftReaderBroken : public ::testing::Test {
public: // the tables of damage below reach into the fixture
  void SetUp() override {
    if (!test::HaveProgram("ntfsinfo") || !test::HaveProgram("ntfsls"))
      GTEST_SKIP() << "ntfs-3g's ntfsinfo/ntfsls are not installed (package ntfs-3g)";
    fOriginal = test::UnpackTestImage(fFolder.Path(), "small-1k");
    ASSERT_FALSE(fOriginal.empty());
    fBytes = ReadFileBytes(fOriginal);
    fRuns = NtfsInfoRecordData(fOriginal, 0).Runs;
    fCopy = (fFolder.Path() / "copy.img").string();
  }
  size_t ImageOffset(int64_t pRecord, size_t pAt) const {
    const int64_t position = pRecord * 1024 + static_cast<int64_t>(pAt);
    for (const TNtfsExtent& e : fRuns)
      if (position / 4096 >= e.Vcn && position / 4096 < e.Vcn + e.Length)
        return static_cast<size_t>((e.Lcn + position / 4096 - e.Vcn) * 4096 + position % 4096);
    return 0;
  }
  // The highest record in use by the $MFT's bitmap as ntfs-3g reads it.
  static int64_t LastInUse(const std::vector<uint8_t>& pBitmap) {
    for (int64_t n = static_cast<int64_t>(pBitmap.size()) * 8 - 1; n >= 0; --n)
      if ((pBitmap[static_cast<size_t>(n / 8)] >> (n % 8)) & 1)
        return n;
    return -1;
  }
  static bool InUse(const std::vector<uint8_t>& pBitmap, int64_t pRecord) {
    return static_cast<size_t>(pRecord / 8) < pBitmap.size() &&
           ((pBitmap[static_cast<size_t>(pRecord / 8)] >> (pRecord % 8)) & 1) != 0;
  }
  test::TNtfsTempFolder fFolder;
  std::string fOriginal;
  std::string fCopy;
  std::vector<uint8_t> fBytes;
  std::vector<TNtfsExtent> fRuns;
};

TEST_F(MftReaderBroken, TornRecordsAreSkippedAndCountedTheRestIsRead) {
  const TReadResult intact = ReadMftWith(fOriginal, TOverlappedReaderKind::orkDefault);
  // Two records whose second sector was not written (its end word differs
  // from the update sequence number), and one whose attribute list runs out.
  fBytes[ImageOffset(64, 1022)] ^= 0x33;
  fBytes[ImageOffset(72, 1023)] ^= 0x01;
  WriteFileBytes(fCopy, fBytes);
  const TReadResult torn = ReadMftWith(fCopy, TOverlappedReaderKind::orkDefault);
  EXPECT_EQ(torn.Torn, 2);
  std::vector<int64_t> expected;
  for (int64_t n : intact.Records)
    if (n != 64 && n != 72)
      expected.push_back(n);
  EXPECT_EQ(torn.Records, expected);
}

// Zeroed, torn or randomised: the highest record in use is skipped (and
// counted) as the same damage to any other record is, and everything else is
// read.
TEST_F(MftReaderBroken, DamageToTheLastRecordInUseIsTreatedLikeDamageElsewhere) {
  const TReadResult intact = ReadMftWith(fOriginal, TOverlappedReaderKind::orkDefault);
  const int64_t last = LastInUse(NtfsCatMftBitmap(fOriginal));
  ASSERT_EQ(intact.Records.back(), last);
  const int64_t other = 64;
  ASSERT_TRUE(std::count(intact.Records.begin(), intact.Records.end(), other));
  struct TCase {
    const char* Name;
    std::function<void(MftReaderBroken&, int64_t)> Damage;
  };
  const std::vector<uint8_t> original = fBytes;
  for (const TCase& c : std::vector<TCase>{
           {"Zeroed",
            [](MftReaderBroken& t, int64_t n) {
              for (size_t i = 0; i < 1024; ++i)
                t.fBytes[t.ImageOffset(n, i)] = 0;
            }},
           {"Torn", [](MftReaderBroken& t, int64_t n) { t.fBytes[t.ImageOffset(n, 1022)] ^= 0x33; }},
           {"Randomised", [](MftReaderBroken& t, int64_t n) {
              uint32_t x = 12345;
              for (size_t i = 0; i < 1024; ++i) {
                x = x * 1103515245u + 12345u;
                t.fBytes[t.ImageOffset(n, i)] = static_cast<uint8_t>(x >> 16);
              }
            }}}) {
    SCOPED_TRACE(c.Name);
    std::vector<TReadResult> results;
    for (const int64_t damaged : {other, last}) {
      fBytes = original;
      c.Damage(*this, damaged);
      WriteFileBytes(fCopy, fBytes);
      TMftVolumeInformation volume(fCopy);
      EXPECT_EQ(volume.GetLastMftRecordNumberInUse(), last) << damaged;
      TReadResult read = ReadMftWith(fCopy, TOverlappedReaderKind::orkDefault);
      std::vector<int64_t> expected;
      std::copy_if(intact.Records.begin(), intact.Records.end(), std::back_inserter(expected),
                   [&](int64_t n) { return n != damaged; });
      EXPECT_EQ(read.Records, expected) << damaged;
      results.push_back(std::move(read));
    }
    EXPECT_EQ(results[0].Torn, results[1].Torn);
    EXPECT_EQ(results[0].Skipped, results[1].Skipped);
    EXPECT_EQ(results[1].Torn, std::string(c.Name) == "Torn" ? 1 : 0);
    // A slot the bitmap marks in use without a record header is damage too.
    EXPECT_EQ(results[1].Skipped, std::string(c.Name) == "Torn" ? 0 : 1);
  }
}

// An image cut inside its $MFT: every record that lies wholly before the cut
// is read as ntfs-3g reads it from the whole image, the records in use behind
// it are counted, and nothing is raised.
TEST_F(MftReaderBroken, VolumeCutInsideItsMftReadsWhatIsThereAndCountsTheRest) {
  const TReadResult intact = ReadMftWith(fOriginal, TOverlappedReaderKind::orkDefault);
  const std::vector<uint8_t> bitmap = NtfsCatMftBitmap(fOriginal);
  const auto listed = NtfsLsEntries(fOriginal);
  const int64_t last = LastInUse(bitmap);
  ASSERT_EQ(intact.Records.back(), last);
  // The $MFT's extents lie in rising order here: a cut loses a tail of records.
  for (size_t i = 1; i < fRuns.size(); ++i)
    ASSERT_GT(fRuns[i].Lcn, fRuns[i - 1].Lcn);
  const struct {
    const char* Name;
    size_t Cut;
  } cases[] = {{"AtTheLastRecord", ImageOffset(last, 0)},
               {"InsideTheLastRecord", ImageOffset(last, 512)},
               {"InsideTheFirstExtent", ImageOffset(500, 0)},
               {"InsideARecordOfTheFirstExtent", ImageOffset(500, 700)}};
  for (const auto& c : cases) {
    for (const TOverlappedReaderKind kind : {TOverlappedReaderKind::orkIoUring, TOverlappedReaderKind::orkReadThreads,
                                             TOverlappedReaderKind::orkIoUringOnCaller}) {
      SCOPED_TRACE(std::string(c.Name) + (kind == TOverlappedReaderKind::orkIoUring           ? " io_uring"
                                          : kind == TOverlappedReaderKind::orkIoUringOnCaller ? " io_uring on caller"
                                                                                              : " threads"));
      WriteFileBytes(fCopy, std::vector<uint8_t>(fBytes.begin(), fBytes.begin() + static_cast<long>(c.Cut)));
      const auto whole = [&](int64_t n) { return ImageOffset(n, 1023) < c.Cut; };
      TMftVolumeInformation volume(fCopy);
      EXPECT_EQ(volume.GetLastMftRecordNumberInUse(), last);
      TReadResult read;
      ASSERT_NO_THROW(read = ReadMftWith(fCopy, kind));
      std::vector<int64_t> expected;
      std::copy_if(intact.Records.begin(), intact.Records.end(), std::back_inserter(expected), whole);
      EXPECT_EQ(read.Records, expected);
      int64_t lost = 0;
      for (int64_t n = 0; n <= last; ++n)
        lost += !whole(n) && InUse(bitmap, n) ? 1 : 0;
      EXPECT_GT(lost, 0);
      EXPECT_EQ(read.Unread, lost);
      EXPECT_EQ(read.Torn, 0) << "a record cut through is lost, not torn";
      EXPECT_EQ(read.Skipped, 0);
      // What ntfsls lists of the records before the cut is all read.
      for (const auto& entry : listed)
        if (whole(entry.first)) {
          EXPECT_TRUE(read.Entries.count(entry)) << entry.first << " " << entry.second;
        }
      for (const auto& entry : read.Entries)
        EXPECT_TRUE(whole(entry.first)) << entry.first;
    }
  }
}

// Without a usable $MFT bitmap (no bit set) every slot is walked: the free
// ones tell themselves apart by their headers.
TEST_F(MftReaderBroken, MftBitmapWithoutABitSetReadsEverySlot) {
  const TReadResult intact = ReadMftWith(fOriginal, TOverlappedReaderKind::orkDefault);
  const test::TNtfsInfoData bitmap = NtfsInfoRecordData(fOriginal, 0, "$BITMAP (0xb0)");
  ASSERT_EQ(bitmap.Runs.size(), 1u);
  std::fill_n(fBytes.begin() + static_cast<long>(bitmap.Runs[0].Lcn * 4096), 4096, 0);
  WriteFileBytes(fCopy, fBytes);
  TMftVolumeInformation volume(fCopy);
  EXPECT_EQ(volume.GetLastMftRecordNumberInUse(), volume.GetLastMftRecordNumber() - 1);
  const TReadResult read = ReadMftWith(fCopy, TOverlappedReaderKind::orkDefault);
  EXPECT_EQ(read.Records, intact.Records);
  EXPECT_EQ(read.Entries, intact.Entries);
}

TEST_F(MftReaderBroken, FreeSlotsAtTheEndAreNeitherLastInUseNorRead) {
  const TReadResult intact = ReadMftWith(fOriginal, TOverlappedReaderKind::orkDefault);
  ASSERT_GT(intact.Records.size(), 10u);
  // Free the last three records in use in the $MFT's bitmap.
  const test::TNtfsInfoData bitmap = NtfsInfoRecordData(fOriginal, 0, "$BITMAP (0xb0)");
  ASSERT_FALSE(bitmap.Runs.empty());
  const size_t bitmapOffset = static_cast<size_t>(bitmap.Runs[0].Lcn) * 4096;
  const std::vector<int64_t> freed(intact.Records.end() - 3, intact.Records.end());
  for (int64_t n : freed)
    fBytes[bitmapOffset + static_cast<size_t>(n / 8)] &= static_cast<uint8_t>(~(1u << (n % 8)));
  WriteFileBytes(fCopy, fBytes);
  const int64_t expectedLast = *(intact.Records.end() - 4);
  TMftVolumeInformation volume(fCopy);
  EXPECT_EQ(volume.GetLastMftRecordNumberInUse(), expectedLast);
  const TReadResult read = ReadMftWith(fCopy, TOverlappedReaderKind::orkDefault);
  EXPECT_EQ(read.Records, std::vector<int64_t>(intact.Records.begin(), intact.Records.end() - 3));
}

TEST_F(MftReaderBroken, UnreadableVolumesRaiseInsteadOfEndingEmpty) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
  };
  // Cut inside the $MFT's first record: no record can be read (a cut
  // further on reads the records before it, see above).
  std::vector<uint8_t> truncated(fBytes.begin(), fBytes.begin() + static_cast<long>(ImageOffset(0, 512)));
  for (const TCase& c : {TCase{"NotNtfs", std::vector<uint8_t>(1 << 20, 0)}, TCase{"Truncated", truncated}}) {
    WriteFileBytes(fCopy, c.Bytes);
    TReadFileMftEnumerator reader(fCopy, nullptr);
    EXPECT_THROW(
        {
          while (reader.Next()) {
          }
        },
        EOSError)
        << c.Name;
  }
  TReadFileMftEnumerator missing((fFolder.Path() / "missing.img").string(), nullptr);
  EXPECT_THROW(missing.Next(), EOSError);
}

TEST_F(MftReaderBroken, CancellationEndsTheWalk) {
  auto flag = std::make_shared<TCancelFlag>();
  TReadFileMftEnumerator reader(fOriginal, flag);
  ASSERT_TRUE(reader.Next());
  // A run of free records follows the deleted files; the check between
  // records ends the walk without reading to the end.
  flag->fCanceled = true;
  int more = 0;
  while (reader.Next())
    ++more;
  const TReadResult all = ReadMftWith(fOriginal, TOverlappedReaderKind::orkDefault);
  EXPECT_LT(more + 1, static_cast<int>(all.Records.size()));
}

TEST_F(MftReaderBroken, VolumeThatCannotBeQueriedGivesTheNeutralAnswers) {
  WriteFileBytes(fCopy, std::vector<uint8_t>(1 << 20, 0));
  TMftVolumeInformation volume(fCopy);
  EXPECT_EQ(volume.GetBytesPerFileRecordSegment(), 1024u);
  EXPECT_EQ(volume.GetBytesPerCluster(), 4096u);
  EXPECT_EQ(volume.GetBytesPerSector(), 512u);
  EXPECT_EQ(volume.GetMftValidDataLength(), 0);
  EXPECT_EQ(volume.GetLastMftRecordNumber(), 0);
  EXPECT_EQ(volume.GetLastMftRecordNumberInUse(), -1);
  EXPECT_THROW(volume.GetMftDataRuns(), EOSError);
  TMftItemData item;
  item.Reset();
  volume.ReadMftItemData(item, 5);
  EXPECT_TRUE(item.MftHardlinkData.MftUniqueHardlinkData.Name.empty());
  EXPECT_THROW(TMftVolumeInformation(""), EInvalidArgumentValue);
}

// ---------------------------------------------------------------------------
// Pure rules

TEST(MftReaderRules, RingSizeFollowsTheMftSizeAndProcessors) {
  struct TCase {
    int64_t Bytes;
    unsigned Processors;
    size_t Expected;
  };
  for (const TCase& c : {TCase{200 * 1024, 8, 1}, TCase{600 * 1024, 8, 3}, TCase{int64_t{2} << 30, 8, 4},
                         TCase{int64_t{2} << 30, 1, 2}, TCase{int64_t{2} << 30, 3, 3}, TCase{0, 8, 1}})
    EXPECT_EQ(TReadFileMftEnumerator::RingSize(c.Bytes, c.Processors), c.Expected)
        << c.Bytes << " bytes, " << c.Processors << " processors";
}

TEST(MftReaderRules, RingBuffersStartOnAPageBoundary) {
  // The page cache is copied into them: a buffer off a cache-line boundary
  // made that copy the slowest step of a fill.
  TOverlappedBufferList ring(4);
  for (size_t i = 0; i < ring.Count(); ++i) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ring[i].GetBuffer()) % 4096, 0u) << "buffer " << i;
    EXPECT_EQ(ring[i].GetBufferSize(), cMftReadBufferSize);
  }
  TOverlappedBufferListItem odd(4096 * 3 + 1024);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(odd.GetBuffer()) % 4096, 0u);
}

// Completes each read at once with the code and length its offset is given.
class TScriptedReader final : public IOverlappedReader {
public:
  struct TAnswer {
    uint32_t Code;
    uint32_t Bytes;
    int Errno;
  };
  std::map<int64_t, TAnswer> Answers; // by volume offset
  uint32_t Read(TOverlappedRead& pRead) override {
    pRead.Status.store(ERROR_IO_PENDING);
    return ERROR_IO_PENDING;
  }
  uint32_t Wait(TOverlappedRead& pRead) override {
    const TAnswer answer = Answers.at(pRead.Offset);
    pRead.BytesTransferred = answer.Bytes;
    pRead.Errno = answer.Errno;
    pRead.Status.store(answer.Code);
    return answer.Code;
  }
  void WaitAll() override {}
  std::string_view KindName() const noexcept override { return "scripted"; }
};

TEST(MftReaderRules, DeviceErrorsLeaveARangeToReadAgainOtherErrorsRaise) {
  struct TCase {
    const char* Name;
    uint32_t Code;
    uint32_t Bytes;
    int Errno;
    bool Raises;
    TOverlappedBufferListItem::TByteRange Unread; // of the second piece
  };
  constexpr uint32_t cPiece = 8192;
  const TCase cases[] = {
      {"Complete", ERROR_SUCCESS, cPiece, 0, false, {0, 0, -1}},
      {"EndOfVolume", ERROR_HANDLE_EOF, 1024, 0, false, {cPiece + 1024, 2 * cPiece, -1}},
      {"BadSector", ERROR_IO_DEVICE, 0, EIO, false, {cPiece, 2 * cPiece, 1 << 20}},
      {"AccessDenied", ERROR_ACCESS_DENIED, 0, EACCES, true, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedReader reader;
    reader.Answers[0] = {ERROR_SUCCESS, cPiece, 0};
    reader.Answers[1 << 20] = {c.Code, c.Bytes, c.Errno};
    TOverlappedBufferListItem item(2 * cPiece);
    item.Read(reader, 0, 0, cPiece);
    item.Read(reader, 1 << 20, cPiece, cPiece);
    std::vector<TOverlappedBufferListItem::TByteRange> unread;
    if (c.Raises) {
      EXPECT_THROW(item.WaitAndCheck(reader, unread), EOSError);
      continue;
    }
    ASSERT_NO_THROW(item.WaitAndCheck(reader, unread));
    if (c.Code == ERROR_SUCCESS) {
      EXPECT_TRUE(unread.empty());
      continue;
    }
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0].Begin, c.Unread.Begin);
    EXPECT_EQ(unread[0].End, c.Unread.End);
    EXPECT_EQ(unread[0].FailedVolumeOffset, c.Unread.FailedVolumeOffset);
  }
}

TEST(MftReaderRules, MemoryCheckUsesThePerRecordCostWithoutAFixedCap) {
  // 2,000,000 records in 4 GiB free: enough (a fixed 1.8 GiB cap refused it).
  EXPECT_TRUE(TBaseMftEnumerator::HasSufficientMemory(2'000'000, uint64_t{4} << 30));
  // 40 million records fit in 16 GiB, not in 1 GiB; the rule is the per-record cost.
  EXPECT_TRUE(TBaseMftEnumerator::HasSufficientMemory(40'000'000, uint64_t{16} << 30));
  EXPECT_FALSE(TBaseMftEnumerator::HasSufficientMemory(40'000'000, uint64_t{1} << 30));
  EXPECT_TRUE(TBaseMftEnumerator::HasSufficientMemory(1000, 1000 * cMftIndexBytesPerRecord));
  EXPECT_FALSE(TBaseMftEnumerator::HasSufficientMemory(1001, 1000 * cMftIndexBytesPerRecord));
  EXPECT_FALSE(TBaseMftEnumerator::HasSufficientMemory(INT64_MAX, UINT64_MAX - 1));
  EXPECT_TRUE(TBaseMftEnumerator::HasSufficientMemory(-1, 0));
}

TEST(MftReaderRules, OnlyBackupReadsOfVolumeRootsAreAllowed) {
  THierarchicalEnumeratorFlags backup;
  backup.Include(THierarchicalEnumeratorFlag::heoUseBackupPrivilege);
  THierarchicalEnumeratorFlags legacy = backup;
  legacy.Include(THierarchicalEnumeratorFlag::heoLegacy);
  EXPECT_FALSE(TBaseMftEnumerator::IsAllowed("/", THierarchicalEnumeratorFlags()));
  EXPECT_FALSE(TBaseMftEnumerator::IsAllowed("/", legacy));
  // A folder that is no mount point, and a mount point that is not NTFS.
  EXPECT_FALSE(TBaseMftEnumerator::IsAllowed("/usr/share", backup));
  EXPECT_FALSE(TBaseMftEnumerator::IsAllowed("/proc", backup));
}

} // namespace
} // namespace norvane
