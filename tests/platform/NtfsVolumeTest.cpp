// The NTFS volume queries on the images of tests/data, compared with what
// ntfs-3g's ntfsinfo and ntfscat read from the same images; corrupt copies
// (run lists outside the volume, broken fix-ups, walks that would not end)
// fail with their codes; an $MFT continued through an attribute list; and
// the overlapped readers against plain reads.
#include "platform/NtfsVolume.h"

#include "tests/platform/NtfsVolumeTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <atomic>
#include <functional>
#include <thread>
#include <memory>
#include <unistd.h>

namespace norvane {
namespace {

using test::NtfsCatMft;
using test::NtfsCatMftBitmap;
using test::NtfsInfoNumber;
using test::NtfsInfoRecordData;
using test::ReadFileBytes;
using test::RunShell;
using test::ShellQuote;
using test::WriteFileBytes;

// Runs the volume queries against image files and takes the expected figures from outside
// programs, so that the code is not checked against itself. One fixture opens each intact image
// afresh for every test. Another loads small-1k into memory, lets a test edit the bytes, writes
// them to a copy and queries that; breakage mostly shows in the queries, as opening a damaged copy
// still succeeds. The last fixture needs no image and drives each kind of overlapped reader over a
// generated file. These names serve both to unpack the images and as the test parameters.
const char* const kImages[] = {"small-1k", "small-4k", "small-c512"};

// The images are unpacked once for the whole suite and shared, so the tests here must not write to
// them. Each test gets its own volume object, and nothing cached by one test reaches the next.
class NtfsVolumeImages : public ::testing::TestWithParam<const char*> {
protected:
  static void SetUpTestSuite() {
    fFolder = new test::TNtfsTempFolder();
    for (const char* name : kImages)
      test::UnpackTestImage(fFolder->Path(), name);
  }
  static void TearDownTestSuite() {
    delete fFolder;
    fFolder = nullptr;
  }
  void SetUp() override {
    if (!test::HaveProgram("ntfsinfo") || !test::HaveProgram("ntfscat"))
      GTEST_SKIP() << "ntfs-3g's ntfsinfo/ntfscat are not installed (package ntfs-3g)";
    fImage = (fFolder->Path() / (std::string(GetParam()) + ".img")).string();
    // An image that failed to unpack shows up here, since the suite's set-up does not look at the
    // result.
    ASSERT_TRUE(std::filesystem::exists(fImage)) << "cannot unpack " << GetParam();
    TLastError error;
    fVolume = TNtfsVolume::Open(fImage, error);
    ASSERT_TRUE(fVolume) << error.Message();
  }

  // Static because SetUpTestSuite and TearDownTestSuite run without a fixture object; owned by
  // that pair.
  static test::TNtfsTempFolder* fFolder;
  std::string fImage;
  std::unique_ptr<TNtfsVolume> fVolume;
};
test::TNtfsTempFolder* NtfsVolumeImages::fFolder = nullptr;

TEST_P(NtfsVolumeImages, VolumeDataMatchesNtfsInfo) {
  const std::string info = RunShell("ntfsinfo -m " + ShellQuote(fImage) + " 2>/dev/null");
  TNtfsVolumeData data;
  ASSERT_EQ(fVolume->GetNtfsVolumeData(data), ERROR_SUCCESS);
  EXPECT_EQ(data.BytesPerSector, NtfsInfoNumber(info, "Sector Size:"));
  EXPECT_EQ(data.BytesPerCluster, NtfsInfoNumber(info, "Cluster Size:"));
  EXPECT_EQ(data.BytesPerFileRecordSegment, NtfsInfoNumber(info, "MFT Record Size:"));
  EXPECT_EQ(data.TotalClusters, NtfsInfoNumber(info, "Volume Size in Clusters:"));
  EXPECT_EQ(data.MftStartLcn, NtfsInfoNumber(info, "LCN of Data Attribute for FILE_MFT:"));
  EXPECT_EQ(data.Mft2StartLcn, NtfsInfoNumber(info, "LCN of Data Attribute for File_MFTMirr:"));
  // The valid length is the initialized size of the $DATA in record 0, which ntfsinfo reports for
  // the record and not in its volume summary.
  EXPECT_EQ(data.MftValidDataLength, NtfsInfoRecordData(fImage, 0).InitializedSize);
}

TEST_P(NtfsVolumeImages, FreeClustersAndSpaceMatchNtfsInfo) {
  // ntfsinfo counts the free clusters of the same bitmap, independently.
  const std::string info = RunShell("ntfsinfo -m " + ShellQuote(fImage) + " 2>/dev/null");
  const int64_t clusters = NtfsInfoNumber(info, "Volume Size in Clusters:");
  const int64_t freeClusters = NtfsInfoNumber(info, "Free Clusters:");
  // Guards the comparison below: a free count of zero would prove little about the bitmap.
  ASSERT_GT(freeClusters, 0);
  int64_t free = -1;
  ASSERT_EQ(fVolume->GetFreeClusters(free), ERROR_SUCCESS);
  EXPECT_EQ(free, freeClusters);
  uint64_t totalBytes = 0, freeBytes = 0;
  // This form takes the path and not the open volume, and answers in bytes, so the cluster figures
  // are multiplied by the cluster size.
  ASSERT_EQ(GetNtfsVolumeSpace(fImage, totalBytes, freeBytes), ERROR_SUCCESS);
  const int64_t cluster = NtfsInfoNumber(info, "Cluster Size:");
  EXPECT_EQ(totalBytes, static_cast<uint64_t>(clusters * cluster));
  EXPECT_EQ(freeBytes, static_cast<uint64_t>(freeClusters * cluster));
}

TEST_P(NtfsVolumeImages, MftRetrievalPointersMatchNtfsInfoRunList) {
  const test::TNtfsInfoData expected = NtfsInfoRecordData(fImage, 0);
  ASSERT_FALSE(expected.Runs.empty());
  int64_t firstVcn = -1;
  std::vector<TRetrievalPointerExtent> extents;
  ASSERT_EQ(fVolume->GetMftRetrievalPointers(0, 1000, firstVcn, extents), ERROR_SUCCESS);
  EXPECT_EQ(firstVcn, 0);
  ASSERT_EQ(extents.size(), expected.Runs.size());
  for (size_t i = 0; i < extents.size(); ++i) {
    EXPECT_EQ(extents[i].Lcn, expected.Runs[i].Lcn) << i;
    // An extent carries the VCN after its end and no length. Its start is the previous extent's
    // NextVcn, or firstVcn for the first one.
    EXPECT_EQ(extents[i].NextVcn, expected.Runs[i].Vcn + expected.Runs[i].Length) << i;
  }

  // The caller's form: start with room for one extent, double on ERROR_MORE_DATA.
  std::vector<uint8_t> buffer(32);
  size_t returned = 0;
  uint32_t code;
  int rounds = 0;
  // The reply is a 16-byte header and 16 bytes per extent, so 32 bytes hold one extent, 64 hold
  // three and 128 hold seven. These sizes divide evenly, so each round must fill the buffer
  // completely.
  while ((code = fVolume->GetMftRetrievalPointers(0, buffer, returned)) == ERROR_MORE_DATA) {
    EXPECT_EQ(returned, buffer.size() - (buffer.size() - 16) % 16); // filled with what fits
    buffer.resize(buffer.size() * 2);
    // Stops the doubling if the query never settles on success.
    ASSERT_LT(++rounds, 20);
  }
  ASSERT_EQ(code, ERROR_SUCCESS);
  ASSERT_EQ(NtfsLE32(buffer.data()), expected.Runs.size());
  EXPECT_EQ(returned, 16 + 16 * expected.Runs.size());
  // After the header, each extent has its next VCN at 16 + 16 * i and its LCN eight bytes further
  // on.
  for (size_t i = 0; i < expected.Runs.size(); ++i) {
    EXPECT_EQ(static_cast<int64_t>(NtfsLE64(buffer.data() + 16 + 16 * i)),
              expected.Runs[i].Vcn + expected.Runs[i].Length);
    EXPECT_EQ(static_cast<int64_t>(NtfsLE64(buffer.data() + 24 + 16 * i)), expected.Runs[i].Lcn);
  }

  // From a VCN inside the last extent: that extent only.
  ASSERT_EQ(fVolume->GetMftRetrievalPointers(expected.Runs.back().Vcn + expected.Runs.back().Length - 1,
                                             10, firstVcn, extents),
            ERROR_SUCCESS);
  ASSERT_EQ(extents.size(), 1u);
  // The first VCN answered is where the extent begins, not the VCN that was asked for.
  EXPECT_EQ(firstVcn, expected.Runs.back().Vcn);
  // One cluster further lies just past the mapping, which is the end of the file and not a bad
  // parameter.
  EXPECT_EQ(fVolume->GetMftRetrievalPointers(expected.Runs.back().Vcn + expected.Runs.back().Length, 10,
                                             firstVcn, extents),
            ERROR_HANDLE_EOF);
  EXPECT_EQ(fVolume->GetMftRetrievalPointers(-1, 10, firstVcn, extents), ERROR_INVALID_PARAMETER);
  // 31 bytes are one short of the header and a single extent, so not even a partial answer is
  // possible.
  EXPECT_EQ(fVolume->GetMftRetrievalPointers(0, std::span<uint8_t>(buffer.data(), 31), returned),
            ERROR_INSUFFICIENT_BUFFER);
}

TEST_P(NtfsVolumeImages, RawRecordsReadThroughTheRunListMatchNtfscat) {
  const std::vector<uint8_t> mft = NtfsCatMft(fImage);
  TNtfsVolumeData data;
  ASSERT_EQ(fVolume->GetNtfsVolumeData(data), ERROR_SUCCESS);
  const int64_t slots = data.MftValidDataLength / data.BytesPerFileRecordSegment;
  // The loop below advances into mft up to this length.
  ASSERT_GE(static_cast<int64_t>(mft.size()), data.MftValidDataLength);
  std::vector<uint8_t> record;
  for (int64_t n = 0; n < slots; ++n) {
    ASSERT_EQ(fVolume->ReadRawFileRecord(n, record), ERROR_SUCCESS) << n;
    // ntfscat hands out the records fixed up.
    if (CheckNtfsRecordHeader(record) == TNtfsRecordStatus::Valid)
      ApplyNtfsFixup(record);
    ASSERT_TRUE(std::equal(record.begin(), record.end(),
                           mft.begin() + n * data.BytesPerFileRecordSegment))
        << "record " << n;
  }
  // Slots are numbered from 0, so the slot count itself is the first number refused. The file
  // record query differs: past the end it answers the last record in use.
  EXPECT_EQ(fVolume->ReadRawFileRecord(slots, record), ERROR_INVALID_PARAMETER);
}

TEST_P(NtfsVolumeImages, FileRecordAnswersTheHighestRecordInUseAtOrBelow) {
  const std::vector<uint8_t> bitmap = NtfsCatMftBitmap(fImage);
  TNtfsVolumeData data;
  ASSERT_EQ(fVolume->GetNtfsVolumeData(data), ERROR_SUCCESS);
  const uint32_t size = data.BytesPerFileRecordSegment;
  const int64_t slots = data.MftValidDataLength / size;
  // Bit n % 8 of byte n / 8, lowest bit first: record 64 is bit 0 of byte 8. Records beyond the
  // bitmap's bytes count as free.
  auto inUse = [&](int64_t n) {
    return n / 8 < static_cast<int64_t>(bitmap.size()) && (bitmap[n / 8] >> (n % 8)) & 1;
  };
  // The images have free slots below their last record in use (deleted files).
  int64_t freeSlots = 0;
  for (int64_t n = 0; n < slots; ++n)
    freeSlots += inUse(n) ? 0 : 1;
  // Without a free slot the search downwards would not be tested at all.
  EXPECT_GT(freeSlots, 0);

  std::vector<uint8_t> output(size + 16);
  int64_t expected = -1;
  // Walking upwards lets expected simply remember the last record in use seen so far. The three
  // numbers past the slots must be answered with the same record as the last slot.
  for (int64_t n = 0; n < slots + 3; ++n) {
    if (n < slots && inUse(n))
      expected = n;
    size_t returned = 0;
    ASSERT_EQ(fVolume->GetNtfsFileRecord(n, output, returned), ERROR_SUCCESS) << n;
    // The reply is an 8-byte file reference, a 4-byte record length and then the record. The
    // output buffer is 4 bytes larger than that, and returned must not count the surplus.
    ASSERT_EQ(returned, 12 + size);
    const uint64_t reference = NtfsLE64(output.data());
    ASSERT_EQ(NtfsRecordNumberOf(reference), expected) << "asked for " << n;
    EXPECT_EQ(NtfsLE32(output.data() + 8), size);
    TNtfsRecordHeader header;
    ASSERT_TRUE(ReadNtfsRecordHeader(std::span<const uint8_t>(output).subspan(12), header));
    EXPECT_TRUE(header.IsFileRecord());
    // The top 16 bits of the reference must repeat the sequence number in the record's own header.
    EXPECT_EQ(reference >> 48, header.SequenceNumber);
  }
  // Sequence numbers as ntfsinfo reads them, for a few records.
  for (int64_t n : {int64_t{0}, int64_t{5}, int64_t{64}, expected}) {
    size_t returned = 0;
    ASSERT_EQ(fVolume->GetNtfsFileRecord(n, output, returned), ERROR_SUCCESS);
    EXPECT_EQ(static_cast<int64_t>(NtfsLE64(output.data()) >> 48), NtfsInfoRecordData(fImage, n).SequenceNumber)
        << n;
  }

  size_t returned = 0;
  // One byte less than the 12 + size a reply needs.
  std::vector<uint8_t> small(size + 11);
  EXPECT_EQ(fVolume->GetNtfsFileRecord(5, small, returned), ERROR_MORE_DATA);
  EXPECT_EQ(fVolume->GetNtfsFileRecord(-1, output, returned), ERROR_INVALID_PARAMETER);
}

TEST_P(NtfsVolumeImages, QueriesFromManyThreadsGiveTheSameAnswers) {
  TNtfsVolumeData data;
  ASSERT_EQ(fVolume->GetNtfsVolumeData(data), ERROR_SUCCESS);
  const uint32_t size = data.BytesPerFileRecordSegment;
  const int64_t slots = data.MftValidDataLength / size;
  // As large as the threads' output buffers, size + 16, because whole vectors are compared, the
  // unused last four bytes included.
  std::vector<std::vector<uint8_t>> expected(static_cast<size_t>(slots), std::vector<uint8_t>(size + 16));
  for (int64_t n = 0; n < slots; ++n) {
    size_t returned = 0;
    ASSERT_EQ(fVolume->GetNtfsFileRecord(n, expected[static_cast<size_t>(n)], returned), ERROR_SUCCESS);
  }
  // A fresh volume whose structure is first read by whichever thread comes
  // first, and read again by those asking past the slots.
  TLastError error;
  auto shared = TNtfsVolume::Open(fImage, error);
  ASSERT_TRUE(shared);
  // The threads only count; the check comes after they are joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::vector<uint8_t> output(size + 16);
      // Eight starting points with a step of 3 make threads 0, 3 and 6 ask for the same records,
      // and likewise 1, 4 and 7, so equal queries overlap.
      for (int64_t n = t; n < slots + 8; n += 3) {
        size_t returned = 0;
        // A number past the slots must get the answer of the last slot.
        const int64_t asked = std::min(n, slots - 1);
        if (shared->GetNtfsFileRecord(n, output, returned) != ERROR_SUCCESS ||
            output != expected[static_cast<size_t>(asked)])
          ++mismatches;
      }
    });
  // The threads hold references to locals of this test, so they are joined before anything goes
  // out of scope.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsVolumeImages, ::testing::ValuesIn(kImages),
                         [](const auto& pInfo) {
                           std::string name = pInfo.param;
                           // gtest allows no hyphen in a test name: small-1k becomes small_1k.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// ---------------------------------------------------------------------------
// Corrupt and edited copies of small-1k

class NtfsVolumeCorrupt : public ::testing::Test {
public: // the table of breakages below reaches into the fixture
  // Loads the image into memory for each test anew, so a test may leave fBytes in any state.
  void SetUp() override {
    if (!test::HaveProgram("ntfsinfo") || !test::HaveProgram("ntfscat"))
      GTEST_SKIP() << "ntfs-3g's ntfsinfo/ntfscat are not installed (package ntfs-3g)";
    fOriginal = test::UnpackTestImage(fFolder.Path(), "small-1k");
    ASSERT_FALSE(fOriginal.empty());
    fBytes = ReadFileBytes(fOriginal);
    fRuns = NtfsInfoRecordData(fOriginal, 0).Runs;
    // The tests on the run list, above all the one that splits it over two records, need an $MFT
    // in several pieces.
    ASSERT_GT(fRuns.size(), 2u);
    fCopy = (fFolder.Path() / "copy.img").string();
  }
  // 4096 and 1024 are the cluster and record size of small-1k, the same figures ImageOffset uses.
  // Callers assert the result, so that an edit which did not happen cannot pass for a query's
  // result.
  template <typename TEdit> bool Edit(int64_t pRecord, TEdit&& pEdit) {
    return test::EditImageRecord(fBytes, fRuns, 4096, 1024, pRecord, pEdit);
  }
  // Reuses one path, so finish querying a volume before the next call: an earlier volume's file
  // may change under it.
  std::unique_ptr<TNtfsVolume> OpenCopy() {
    WriteFileBytes(fCopy, fBytes);
    TLastError error;
    return TNtfsVolume::Open(fCopy, error);
  }
  // The offset of record pRecord's byte pAt in the image.
  size_t ImageOffset(int64_t pRecord, size_t pAt) const {
    // Maps through the runs of the intact image. Byte 1022 of record 6 is $MFT byte 6 * 1024 +
    // 1022 = 7166, which is VCN 1 and 3070 bytes into that cluster; the run holding VCN 1 then
    // gives the LCN.
    const int64_t position = pRecord * 1024 + static_cast<int64_t>(pAt);
    for (const TNtfsExtent& e : fRuns)
      if (position / 4096 >= e.Vcn && position / 4096 < e.Vcn + e.Length)
        return static_cast<size_t>((e.Lcn + position / 4096 - e.Vcn) * 4096 + position % 4096);
    // Reached only when no run holds the byte. 0 is the start of the boot sector, so pass only
    // records the $MFT has.
    return 0;
  }
  void ExpectEveryQueryFails(TNtfsVolume& pVolume, uint32_t pCode) {
    TNtfsVolumeData data;
    EXPECT_EQ(pVolume.GetNtfsVolumeData(data), pCode);
    int64_t first;
    std::vector<TRetrievalPointerExtent> extents;
    EXPECT_EQ(pVolume.GetMftRetrievalPointers(0, 10, first, extents), pCode);
    // Larger than the 12 + 1024 bytes of a reply, so a buffer that is too small cannot be the
    // reason for the failure.
    std::vector<uint8_t> output(4096);
    size_t returned = 0;
    EXPECT_EQ(pVolume.GetNtfsFileRecord(64, output, returned), pCode);
    EXPECT_EQ(returned, 0u);
  }

  test::TNtfsTempFolder fFolder;
  std::string fOriginal;
  std::string fCopy;
  std::vector<uint8_t> fBytes;
  // Taken from the original and never updated: ImageOffset still finds where a record lies after a
  // test has rewritten the run list in the image.
  std::vector<TNtfsExtent> fRuns;
};

TEST_F(NtfsVolumeCorrupt, ABitmapRecordThatCannotBeUsedGivesNoFreeSpace) {
  // $Bitmap's record torn, or its data run list pointing past the volume:
  // the free space is unknown, never a figure read from elsewhere.
  const std::vector<uint8_t> original = fBytes;
  // Record 6 is $Bitmap, and byte 1022 is the first of the two at the second sector's end. It no
  // longer matches the sequence number, while the first sector stays intact.
  fBytes[ImageOffset(6, 1022)] ^= 0x5A;
  auto torn = OpenCopy();
  ASSERT_TRUE(torn);
  int64_t free = -1;
  EXPECT_EQ(torn->GetFreeClusters(free), ERROR_FILE_CORRUPT);
  // The -1 set before the call has to be overwritten: a failure leaves 0, not a stale number.
  EXPECT_EQ(free, 0);
  fBytes = original;
  ASSERT_TRUE(Edit(6, [](std::vector<uint8_t>& pRecord) {
    const size_t data = test::FindAttributeOffset(pRecord, NTFS_ATTR_DATA);
    ASSERT_NE(data, 0u);
    // A non-resident attribute stores the offset of its run list at 0x20, counted from the
    // attribute's start.
    const size_t pairs = data + NtfsLE16(pRecord.data() + data + 0x20);
    // One cluster at LCN 0x7FFF = 32767. It is written over the old list in place, and the zero
    // byte ends it, so whatever remains of the old one is not read.
    const std::vector<uint8_t> outside = {0x21, 0x01, 0xFF, 0x7F, 0x00};
    std::copy(outside.begin(), outside.end(), pRecord.begin() + static_cast<long>(pairs));
  }));
  auto outside = OpenCopy();
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->GetFreeClusters(free), ERROR_FILE_CORRUPT);
  // Start at 1 so that the zero checked below must have been written by the call.
  uint64_t total = 1, freeBytes = 1;
  EXPECT_EQ(GetNtfsVolumeSpace(fCopy, total, freeBytes), ERROR_FILE_CORRUPT);
  EXPECT_EQ(total, 0u);
}

TEST_F(NtfsVolumeCorrupt, MftRunListPointingOutsideTheVolumeIsCorrupt) {
  ASSERT_TRUE(Edit(0, [](std::vector<uint8_t>& pRecord) {
    const size_t data = test::FindAttributeOffset(pRecord, NTFS_ATTR_DATA);
    ASSERT_NE(data, 0u);
    const size_t pairs = data + NtfsLE16(pRecord.data() + data + 0x20);
    // Second run: a 2-byte LCN delta of 0x7FFF clusters, far past the 2047-cluster volume.
    const std::vector<uint8_t> replacement = {0x21, 0xFF, 0x04, 0x00, 0x21, 0x04, 0xFF, 0x7F, 0x00};
    // The first run, 255 clusters at LCN 4, is valid; the second starts at 4 + 32767. One bad run
    // is enough to refuse the whole mapping, even to queries that the first run could answer.
    std::copy(replacement.begin(), replacement.end(), pRecord.begin() + static_cast<long>(pairs));
  }));
  auto volume = OpenCopy();
  ASSERT_TRUE(volume);
  ExpectEveryQueryFails(*volume, ERROR_FILE_CORRUPT);
}

TEST_F(NtfsVolumeCorrupt, TornOrUnwalkableMftRecordIsCorrupt) {
  // Break receives the fixture because the table is built from lambdas that capture nothing.
  struct TCase {
    const char* Name;
    std::function<void(NtfsVolumeCorrupt&)> Break;
  };
  const std::vector<uint8_t> original = fBytes;
  for (const TCase& c : std::vector<TCase>{
           {"TornSecondSector", [](NtfsVolumeCorrupt& t) { t.fBytes[t.ImageOffset(0, 1022)] ^= 0x5A; }},
           {"UsaCountPastTheRecord",
            [](NtfsVolumeCorrupt& t) { t.fBytes[t.ImageOffset(0, 6)] = 0x40; }},
           {"ZeroAttributeLength",
            [](NtfsVolumeCorrupt& t) {
              ASSERT_TRUE(t.Edit(0, [](std::vector<uint8_t>& pRecord) {
                const size_t data = test::FindAttributeOffset(pRecord, NTFS_ATTR_FILE_NAME);
                // $FILE_NAME has a lower type than $DATA and comes before it in the record, so a
                // walk that stops here never reaches the run list.
                std::memset(pRecord.data() + data + 4, 0, 4);
              }));
            }},
           {"LengthOf0x10000",
            [](NtfsVolumeCorrupt& t) {
              ASSERT_TRUE(t.Edit(0, [](std::vector<uint8_t>& pRecord) {
                const size_t data = test::FindAttributeOffset(pRecord, NTFS_ATTR_FILE_NAME);
                // The low 16 bits are zero, so a length read as 16 bits would look like the case
                // above; read in full, it leads far past the record.
                const uint32_t length = 0x10000;
                std::memcpy(pRecord.data() + data + 4, &length, 4);
              }));
            }},
           {"NoData", [](NtfsVolumeCorrupt& t) {
              ASSERT_TRUE(t.Edit(0, [](std::vector<uint8_t>& pRecord) {
                const size_t data = test::FindAttributeOffset(pRecord, NTFS_ATTR_DATA);
                pRecord[data] = 0x70; // no longer $DATA
              }));
            }}}) {
    // Each case starts from the intact image, so the damage does not add up.
    fBytes = original;
    c.Break(*this);
    auto volume = OpenCopy();
    ASSERT_TRUE(volume) << c.Name;
    SCOPED_TRACE(c.Name);
    ExpectEveryQueryFails(*volume, ERROR_FILE_CORRUPT);
  }
}

TEST_F(NtfsVolumeCorrupt, TornUserRecordIsReportedNotReplacedByALowerOne) {
  auto intact = OpenCopy();
  std::vector<uint8_t> output(1024 + 16);
  size_t returned = 0;
  ASSERT_EQ(intact->GetNtfsFileRecord(64, output, returned), ERROR_SUCCESS);
  // Record 64 must itself be in use; otherwise the query would answer a lower one and the damage
  // below would not be met.
  ASSERT_EQ(NtfsRecordNumberOf(NtfsLE64(output.data())), 64);
  ASSERT_EQ(intact->GetNtfsFileRecord(63, output, returned), ERROR_SUCCESS);
  // The number answered for 63 is noted, not assumed to be 63, as that slot may be free.
  const int64_t below = NtfsRecordNumberOf(NtfsLE64(output.data()));

  fBytes[ImageOffset(64, 510)] ^= 0x01; // the first sector's end no longer carries the USN
  auto volume = OpenCopy();
  // Falling back to the record below would pass off the wrong record as the right one; the caller
  // has to learn of the damage.
  EXPECT_EQ(volume->GetNtfsFileRecord(64, output, returned), ERROR_FILE_CORRUPT);
  EXPECT_EQ(returned, 0u);
  // The damage stays local: a query that does not touch record 64 answers as before.
  ASSERT_EQ(volume->GetNtfsFileRecord(63, output, returned), ERROR_SUCCESS);
  EXPECT_EQ(NtfsRecordNumberOf(NtfsLE64(output.data())), below);
}

// The last record in use comes from the $MFT's bitmap alone: whatever
// happened to that record (or to the end of the image), it is still found,
// and the bitmap counts agree with ntfs-3g's copy of it.
TEST_F(NtfsVolumeCorrupt, LastRecordInUseComesFromTheBitmapWhateverTheRecordHolds) {
  const std::vector<uint8_t> bitmap = NtfsCatMftBitmap(fOriginal);
  ASSERT_FALSE(bitmap.empty());
  const int64_t slots = NtfsInfoRecordData(fOriginal, 0).InitializedSize / 1024;
  // Searches downwards from the last slot in ntfscat's copy of the bitmap, so that the expected
  // number does not come from the code under test.
  int64_t last = slots - 1;
  while (last >= 0 && !((bitmap[static_cast<size_t>(last / 8)] >> (last % 8)) & 1))
    --last;
  // Keeps the fixed ranges used below, such as 17 to 530 and the 40 records before the last,
  // inside the table.
  ASSERT_GT(last, 1000);
  auto inUse = [&](int64_t pFirst, int64_t pEnd) {
    int64_t count = 0;
    // Cut at the slot count, since the ranges below may reach past it and must then count only
    // what exists.
    for (int64_t n = pFirst; n < std::min(pEnd, slots); ++n)
      count += (bitmap[static_cast<size_t>(n / 8)] >> (n % 8)) & 1;
    return count;
  };

  struct TCase {
    const char* Name;
    std::function<void(NtfsVolumeCorrupt&, int64_t)> Break;
  };
  const std::vector<uint8_t> original = fBytes;
  for (const TCase& c : std::vector<TCase>{
           {"Intact", [](NtfsVolumeCorrupt&, int64_t) {}},
           {"Torn", [](NtfsVolumeCorrupt& t, int64_t n) { t.fBytes[t.ImageOffset(n, 510)] ^= 0x5A; }},
           {"Zeroed",
            [](NtfsVolumeCorrupt& t, int64_t n) {
              std::fill_n(t.fBytes.begin() + static_cast<long>(t.ImageOffset(n, 0)), 1024, 0);
            }},
           {"Randomised",
            [](NtfsVolumeCorrupt& t, int64_t n) {
              // A fixed seed, so the same garbage is written in every run and a failure can be
              // repeated.
              uint32_t x = 0x9E3779B9u;
              for (size_t i = 0; i < 1024; ++i) {
                x = x * 1664525u + 1013904223u;
                t.fBytes[t.ImageOffset(n, i)] = static_cast<uint8_t>(x >> 24);
              }
            }},
           {"CutInsideTheRecord", [](NtfsVolumeCorrupt& t, int64_t n) {
              // Everything after the record's first sector goes too. The queries can still succeed
              // only because the bitmap's own cluster lies before the cut.
              t.fBytes.resize(t.ImageOffset(n, 512));
            }}}) {
    SCOPED_TRACE(c.Name);
    fBytes = original;
    c.Break(*this, last);
    auto volume = OpenCopy();
    ASSERT_TRUE(volume);
    // -2 differs from a record number and from the -1 that a failed search leaves.
    int64_t found = -2;
    EXPECT_EQ(volume->FindRecordInUse(slots - 1, found), ERROR_SUCCESS);
    EXPECT_EQ(found, last);
    EXPECT_EQ(volume->FindRecordInUse(int64_t{1} << 40, found), ERROR_SUCCESS) << "past the slots";
    EXPECT_EQ(found, last);
    // Starting one below the last record must give a lower one, so the search does not just answer
    // the overall last.
    EXPECT_EQ(volume->FindRecordInUse(last - 1, found), ERROR_SUCCESS);
    EXPECT_LT(found, last);
    // The record query still answers the damage, never a lower record.
    std::vector<uint8_t> output(1024 + 16);
    size_t returned = 0;
    // Compares two bools: the record query may succeed for the intact image and must fail for
    // every damaged one.
    EXPECT_EQ(volume->GetNtfsFileRecord(last, output, returned) == ERROR_SUCCESS,
              std::string(c.Name) == "Intact");
    // Pairs of first record and end, the end not included. 17 and 530 both fall inside a byte of
    // the bitmap (17 = 2 * 8 + 1, 530 = 66 * 8 + 2), which tests the partial bytes at both ends;
    // the last pair lies wholly past the slots and counts 0.
    for (const auto& [first, end] : std::vector<std::pair<int64_t, int64_t>>{
             {0, slots}, {0, 1}, {17, 530}, {last - 40, last + 1}, {last, int64_t{1} << 40}, {slots + 5, slots + 9}}) {
      int64_t count = -1;
      EXPECT_EQ(volume->CountRecordsInUse(first, end - first, count), ERROR_SUCCESS) << first;
      EXPECT_EQ(count, inUse(first, end)) << first;
    }
  }

  int64_t found = 0, count = 0;
  EXPECT_EQ(OpenCopy()->FindRecordInUse(-1, found), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(found, -1);
  EXPECT_EQ(OpenCopy()->CountRecordsInUse(-1, 5, count), ERROR_INVALID_PARAMETER);
  // A bitmap without a bit set, and one that lies past the end of the image.
  fBytes = original;
  const test::TNtfsInfoData bitmapData = NtfsInfoRecordData(fOriginal, 0, "$BITMAP (0xb0)");
  // The lines below use only the first run, so the bitmap must not have a second one.
  ASSERT_EQ(bitmapData.Runs.size(), 1u);
  const auto bitmapAt = static_cast<long>(bitmapData.Runs[0].Lcn * 4096);
  std::fill_n(fBytes.begin() + bitmapAt, 4096, 0);
  // A readable bitmap with no bit set is its own answer, apart from the corrupt code for a bitmap
  // that cannot be read.
  EXPECT_EQ(OpenCopy()->FindRecordInUse(slots - 1, found), ERROR_NOT_FOUND);
  EXPECT_EQ(found, -1);
  ASSERT_TRUE(Edit(0, [&](std::vector<uint8_t>& pRecord) {
    const size_t at = test::FindAttributeOffset(pRecord, NTFS_ATTR_BITMAP);
    ASSERT_NE(at, 0u);
    const size_t pairs = at + NtfsLE16(pRecord.data() + at + 0x20);
    // One cluster near the volume's end (inside its cluster count), which
    // the copy below cuts off.
    const int64_t lastCluster = static_cast<int64_t>(fBytes.size() / 4096) - 2;
    // Header 0x31 takes one length byte and three LCN bytes, low byte first. As the first run of
    // the list, its delta is the LCN itself.
    const std::vector<uint8_t> run = {0x31, 0x01, static_cast<uint8_t>(lastCluster),
                                      static_cast<uint8_t>(lastCluster >> 8),
                                      static_cast<uint8_t>(lastCluster >> 16), 0x00};
    std::copy(run.begin(), run.end(), pRecord.begin() + static_cast<long>(pairs));
  }));
  // Cuts the last two clusters, the first of which is the one the bitmap's run now names.
  fBytes.resize(fBytes.size() - 2 * 4096);
  auto cut = OpenCopy();
  TNtfsVolumeData data;
  // The $MFT's own mapping is untouched, so this query still works; only the two that read the
  // bitmap fail.
  ASSERT_EQ(cut->GetNtfsVolumeData(data), ERROR_SUCCESS);
  EXPECT_EQ(cut->FindRecordInUse(slots - 1, found), ERROR_FILE_CORRUPT);
  EXPECT_EQ(cut->CountRecordsInUse(0, slots, count), ERROR_FILE_CORRUPT);
  EXPECT_EQ(count, 0);
}

TEST_F(NtfsVolumeCorrupt, MftThatGrewSinceTheFirstQueryIsReadAgain) {
  const std::vector<uint8_t> grown = fBytes;
  // The same volume as it was when its $MFT held 512 records.
  ASSERT_TRUE(Edit(0, [](std::vector<uint8_t>& pRecord) {
    const size_t data = test::FindAttributeOffset(pRecord, NTFS_ATTR_DATA);
    const uint64_t size = 512 * 1024;
    // 0x30 and 0x38 hold the data size and the initialized size. The run list keeps its full
    // length, so only the sizes make the table look smaller.
    std::memcpy(pRecord.data() + data + 0x30, &size, 8);
    std::memcpy(pRecord.data() + data + 0x38, &size, 8);
  }));
  // The boot sector holds the LCN of $MFTMirr at 0x38. Its copy of record 0 gets the same edit, so
  // that the two do not disagree.
  const size_t mirror = static_cast<size_t>(NtfsLE64(fBytes.data() + 0x38)) * 4096;
  for (size_t i = 0; i < 1024; ++i)
    fBytes[mirror + i] = fBytes[ImageOffset(0, i)];
  auto volume = OpenCopy();
  std::vector<uint8_t> output(1024 + 16);
  size_t returned = 0;
  // This query comes before the file grows, so the volume has already learned the smaller table
  // when the change happens.
  ASSERT_EQ(volume->GetNtfsFileRecord(1000, output, returned), ERROR_SUCCESS);
  EXPECT_LT(NtfsRecordNumberOf(NtfsLE64(output.data())), 512);

  // The file changes under the open descriptor, as a mounted volume's device does.
  WriteFileBytes(fCopy, grown);
  // A second object that has never seen the smaller table supplies the expected answer.
  TNtfsVolume intact(::open(fCopy.c_str(), O_RDONLY | O_CLOEXEC), fCopy);
  std::vector<uint8_t> expected(1024 + 16);
  ASSERT_EQ(intact.GetNtfsFileRecord(1000, expected, returned), ERROR_SUCCESS);
  // Makes sure the right answer lies past the old end: the old mapping could not give it.
  ASSERT_GE(NtfsRecordNumberOf(NtfsLE64(expected.data())), 512);
  // Asks the object opened before the growth, without reopening it. Record 1000 was past its
  // slots, and that has to make it read the $MFT's record again.
  ASSERT_EQ(volume->GetNtfsFileRecord(1000, output, returned), ERROR_SUCCESS);
  EXPECT_EQ(output, expected);
  TNtfsVolumeData data;
  ASSERT_EQ(volume->GetNtfsVolumeData(data), ERROR_SUCCESS);
  EXPECT_GT(data.MftValidDataLength, 512 * 1024);
}

TEST_F(NtfsVolumeCorrupt, NotNtfsTruncatedOrUnreadableFilesFailWithTheirCodes) {
  // A full MiB of zeros is large enough to hold a boot sector but has no NTFS signature: not an
  // NTFS volume, as opposed to a corrupt one.
  WriteFileBytes(fCopy, std::vector<uint8_t>(1 << 20, 0));
  TLastError error;
  auto zeros = TNtfsVolume::Open(fCopy, error);
  ASSERT_TRUE(zeros);
  ExpectEveryQueryFails(*zeros, ERROR_INVALID_FUNCTION);

  // The boot sector without the $MFT behind it.
  WriteFileBytes(fCopy, std::vector<uint8_t>(fBytes.begin(), fBytes.begin() + 8192));
  auto truncated = TNtfsVolume::Open(fCopy, error);
  ASSERT_TRUE(truncated);
  ExpectEveryQueryFails(*truncated, ERROR_FILE_CORRUPT);

  // Too short for a 512-byte boot sector, and answered like a file that is not NTFS, not like a
  // read error.
  WriteFileBytes(fCopy, std::vector<uint8_t>(100, 0));
  auto tiny = TNtfsVolume::Open(fCopy, error);
  ExpectEveryQueryFails(*tiny, ERROR_INVALID_FUNCTION);

  EXPECT_FALSE(TNtfsVolume::Open((fFolder.Path() / "missing.img").string(), error));
  EXPECT_EQ(error.Code, ERROR_FILE_NOT_FOUND);

  // A folder opens (as any file does) but reads fail with the read error.
  auto folder = TNtfsVolume::Open(fFolder.Path().string(), error);
  // Opening a folder is allowed to fail; only if it succeeds must the query report an error.
  if (folder) {
    TNtfsVolumeData data;
    EXPECT_NE(folder->GetNtfsVolumeData(data), ERROR_SUCCESS);
  }
}

// The $MFT's $DATA split over record 0 and extension record 15, joined by an
// $ATTRIBUTE_LIST in record 0, as NTFS does once the run list no longer fits.
TEST_F(NtfsVolumeCorrupt, MftDataContinuedInAnExtensionRecordThroughTheAttributeList) {
  std::vector<uint8_t> record0(1024);
  for (size_t i = 0; i < 1024; ++i)
    record0[i] = fBytes[ImageOffset(0, i)];
  // Needed before the attributes are copied: until then the sector ends hold the sequence number
  // and not the record's own bytes.
  ASSERT_EQ(ApplyNtfsFixup(record0), TNtfsRecordStatus::Valid);
  std::vector<TNtfsAttribute> attributes;
  {
    TNtfsAttributeWalk walk(record0);
    for (TNtfsAttribute a; walk.Next(a);)
      attributes.push_back(a);
  }
  const auto find = [&](uint32_t pType) {
    for (const TNtfsAttribute& a : attributes)
      if (a.Type == pType)
        return a;
    // An empty attribute with length 0 stands for not found; the assertions on Length below rely
    // on it.
    return TNtfsAttribute{};
  };
  const TNtfsAttribute si = find(NTFS_ATTR_STANDARD_INFORMATION);
  const TNtfsAttribute fn = find(NTFS_ATTR_FILE_NAME);
  const TNtfsAttribute data = find(NTFS_ATTR_DATA);
  const TNtfsAttribute bitmap = find(NTFS_ATTR_BITMAP);
  ASSERT_GT(data.Length, 0u);
  ASSERT_GT(bitmap.Length, 0u);

  auto put16 = [](std::vector<uint8_t>& b, size_t p, uint16_t v) { std::memcpy(b.data() + p, &v, 2); };
  auto put32 = [](std::vector<uint8_t>& b, size_t p, uint32_t v) { std::memcpy(b.data() + p, &v, 4); };
  auto put64 = [](std::vector<uint8_t>& b, size_t p, uint64_t v) { std::memcpy(b.data() + p, &v, 8); };
  // The first VCN after the first run: the split is made there, and the list entry for the second
  // piece must name it.
  const int64_t split = fRuns[0].Vcn + fRuns[0].Length;

  // A non-resident $DATA piece of the runs from pFirst on.
  auto dataPiece = [&](size_t pFirst, size_t pEnd, uint16_t pId) {
    std::vector<TNtfsExtent> runs(fRuns.begin() + static_cast<long>(pFirst), fRuns.begin() + static_cast<long>(pEnd));
    // Encoded by itself, so the first LCN of each piece is absolute and does not count from the
    // piece before.
    const std::vector<uint8_t> pairs = EncodeNtfsRunList(runs);
    // The 0x40-byte header and the run list rounded up to 8 bytes: a list of 9 bytes takes 16,
    // which makes the attribute 0x50 long.
    std::vector<uint8_t> a(0x40 + ((pairs.size() + 7) & ~size_t{7}), 0);
    put32(a, 0, NTFS_ATTR_DATA);
    put32(a, 4, static_cast<uint32_t>(a.size()));
    a[8] = 1;
    put16(a, 0x0A, 0x40);
    put16(a, 0x0E, pId);
    put64(a, 0x10, static_cast<uint64_t>(runs.front().Vcn));
    // The highest VCN is inclusive, hence the - 1. The next piece starts at this value plus one,
    // so the pieces join without a gap.
    put64(a, 0x18, static_cast<uint64_t>(runs.back().Vcn + runs.back().Length - 1));
    put16(a, 0x20, 0x40);
    if (pFirst == 0) // sizes only in the first piece
      std::memcpy(a.data() + 0x28, data.Bytes.data() + 0x28, 0x18);
    std::copy(pairs.begin(), pairs.end(), a.begin() + 0x40);
    return a;
  };
  std::vector<uint8_t> list(0x20 * 5, 0);
  // Writes one 0x20-byte entry. The name offset is 0x1A, right after the id, and the name length
  // stays 0, as for an unnamed attribute.
  auto entry = [&](size_t pIndex, uint32_t pType, int64_t pVcn, uint64_t pReference, uint16_t pId) {
    const size_t p = pIndex * 0x20;
    put32(list, p, pType);
    put16(list, p + 4, 0x20);
    list[p + 7] = 0x1A;
    put64(list, p + 8, static_cast<uint64_t>(pVcn));
    put64(list, p + 0x10, pReference);
    put16(list, p + 0x18, pId);
  };
  // Sequence number 1 in the top 16 bits, record number 0 below.
  const uint64_t ref0 = uint64_t{1} << 48;
  entry(0, NTFS_ATTR_STANDARD_INFORMATION, 0, ref0, si.AttributeId);
  entry(1, NTFS_ATTR_FILE_NAME, 0, ref0, fn.AttributeId);
  entry(2, NTFS_ATTR_DATA, 0, ref0, data.AttributeId);
  // The reference (sequence 1, record 15), the VCN and the id 0 must all agree with the piece put
  // into record 15 below. Entries are in order of type, and the two for $DATA in order of VCN.
  entry(3, NTFS_ATTR_DATA, split, (uint64_t{1} << 48) | 15, 0);
  entry(4, NTFS_ATTR_BITMAP, 0, ref0, bitmap.AttributeId);
  std::vector<uint8_t> listAttribute(0x18 + list.size(), 0);
  put32(listAttribute, 0, NTFS_ATTR_ATTRIBUTE_LIST);
  put32(listAttribute, 4, static_cast<uint32_t>(listAttribute.size()));
  put32(listAttribute, 0x10, static_cast<uint32_t>(list.size()));
  put16(listAttribute, 0x14, 0x18);
  put16(listAttribute, 0x0E, 7);
  std::copy(list.begin(), list.end(), listAttribute.begin() + 0x18);

  // Record 0: $SI, $ATTRIBUTE_LIST, $FN, the first $DATA piece, $BITMAP.
  std::vector<uint8_t> newRecord0(record0.begin(), record0.begin() + 0x38);
  newRecord0.resize(1024, 0);
  // Shared by reference with append, which moves it on after each attribute; it is set back to
  // 0x38 before record 15 is filled.
  size_t at = 0x38;
  auto append = [&](std::vector<uint8_t>& pRecord, std::span<const uint8_t> pBytes) {
    std::copy(pBytes.begin(), pBytes.end(), pRecord.begin() + static_cast<long>(at));
    at += pBytes.size();
  };
  // Attributes go in ascending order of type, so the list (0x20) comes between
  // $STANDARD_INFORMATION (0x10) and $FILE_NAME (0x30).
  append(newRecord0, si.Bytes);
  append(newRecord0, listAttribute);
  append(newRecord0, fn.Bytes);
  append(newRecord0, dataPiece(0, 1, data.AttributeId));
  append(newRecord0, bitmap.Bytes);
  put32(newRecord0, at, NTFS_ATTR_END);
  put32(newRecord0, 0x18, static_cast<uint32_t>(at + 8));
  ASSERT_LT(at + 8, 1024u);
  // Protect last: it moves the sector ends into the array, and a later write to the record could
  // overwrite the sequence numbers it leaves there.
  ASSERT_TRUE(ProtectNtfsRecord(newRecord0, 2));

  // Record 15: an extension record of record 0 holding the rest of the runs.
  std::vector<uint8_t> record15(1024, 0);
  // The copied header brings the signature, the array's place and the sequence number. The fields
  // that differ for an extension record are then set: the flags, the base record at 0x20 and the
  // record's own number at 0x2C.
  std::copy(record0.begin(), record0.begin() + 0x38, record15.begin());
  put16(record15, 0x16, NTFS_RECORD_IN_USE);
  put64(record15, 0x20, ref0);
  put32(record15, 0x2C, 15);
  at = 0x38;
  append(record15, dataPiece(1, fRuns.size(), 0));
  put32(record15, at, NTFS_ATTR_END);
  put32(record15, 0x18, static_cast<uint32_t>(at + 8));
  ASSERT_TRUE(ProtectNtfsRecord(record15, 2));
  const size_t mirror = static_cast<size_t>(NtfsLE64(fBytes.data() + 0x38)) * 4096; // $MFTMirr
  for (size_t i = 0; i < 1024; ++i) {
    fBytes[ImageOffset(0, i)] = newRecord0[i];
    fBytes[mirror + i] = newRecord0[i];
    fBytes[ImageOffset(15, i)] = record15[i];
  }
  // Read from the original: the split changes where the run list is kept, not the records looked
  // up below.
  const std::vector<uint8_t> mft = NtfsCatMft(fOriginal);

  auto volume = OpenCopy();
  // ntfs-3g reads the edited volume too, and still finds the same tree.
  EXPECT_EQ(RunShell("ntfsls -R -a " + ShellQuote(fCopy) + " 2>&1"),
            RunShell("ntfsls -R -a " + ShellQuote(fOriginal) + " 2>&1"));
  int64_t first;
  std::vector<TRetrievalPointerExtent> extents;
  ASSERT_EQ(volume->GetMftRetrievalPointers(0, 100, first, extents), ERROR_SUCCESS);
  // The caller sees one run list, the same as before the split, and cannot tell that it came from
  // two records.
  ASSERT_EQ(extents.size(), fRuns.size());
  for (size_t i = 0; i < fRuns.size(); ++i) {
    EXPECT_EQ(extents[i].Lcn, fRuns[i].Lcn);
    EXPECT_EQ(extents[i].NextVcn, fRuns[i].Vcn + fRuns[i].Length);
  }
  // A record in the last extent reads as ntfs-3g reads it.
  TNtfsVolumeData volumeData;
  ASSERT_EQ(volume->GetNtfsVolumeData(volumeData), ERROR_SUCCESS);
  // The last record lies beyond the first run, so reading it needs the piece held in record 15.
  const int64_t last = volumeData.MftValidDataLength / 1024 - 1;
  std::vector<uint8_t> record;
  ASSERT_EQ(volume->ReadRawFileRecord(last, record), ERROR_SUCCESS);
  ASSERT_EQ(ApplyNtfsFixup(record), TNtfsRecordStatus::Valid);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), mft.begin() + last * 1024));

  // The extension record no longer naming record 0 as its base: corrupt.
  for (size_t i = 0; i < 1024; ++i)
    fBytes[ImageOffset(15, i)] = 0;
  // Record 0 and its first piece are still valid, yet every query must fail: half a mapping is not
  // to be used.
  auto broken = OpenCopy();
  ExpectEveryQueryFails(*broken, ERROR_FILE_CORRUPT);
}

// ---------------------------------------------------------------------------
// Overlapped readers

class NtfsOverlappedReaders : public ::testing::TestWithParam<TOverlappedReaderKind> {
protected:
  void SetUp() override {
    fPath = (fFolder.Path() / "data.bin").string();
    // 3 MiB are twelve chunks of 256 KiB, and the 123 extra bytes make the last read a short one.
    fData.resize(3 * 1024 * 1024 + 123);
    uint32_t x = 12345;
    for (uint8_t& b : fData) {
      // Pseudo-random bytes from a fixed seed, so a buffer filled from a wrong offset does not
      // match by chance.
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 16);
    }
    WriteFileBytes(fPath, fData);
    fDescriptor = ::open(fPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fDescriptor, 0);
  }
  void TearDown() override {
    if (fDescriptor >= 0)
      ::close(fDescriptor);
  }
  test::TNtfsTempFolder fFolder;
  std::string fPath;
  std::vector<uint8_t> fData;
  // -1 until the file is open, so TearDown closes only what SetUp opened.
  int fDescriptor = -1;
};

TEST_P(NtfsOverlappedReaders, ReadsInFlightCompleteWithTheirBytes) {
  auto reader = CreateOverlappedReader(fDescriptor, GetParam(), 4);
  constexpr uint32_t kChunk = 256 * 1024;
  // Neither vector is resized after this: the reader holds addresses into both while a read is in
  // flight.
  std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(kChunk));
  std::vector<TOverlappedRead> reads(4);
  int64_t offset = 0;
  size_t next = 0;
  // Keep four reads in flight over the whole file, as the $MFT reader does.
  for (size_t i = 0; i < reads.size(); ++i) {
    reads[i].Offset = offset;
    reads[i].Buffer = buffers[i].data();
    reads[i].Length = kChunk;
    ASSERT_EQ(reader->Read(reads[i]), ERROR_IO_PENDING);
    offset += kChunk;
  }
  int64_t checked = 0;
  while (checked < static_cast<int64_t>(fData.size())) {
    // Reads are waited for in the order they were issued, whatever order they finish in.
    TOverlappedRead& read = reads[next];
    const uint32_t status = reader->Wait(read);
    // The read at 12 * 262144 = 3145728 has 123 bytes left. It reports ERROR_HANDLE_EOF and still
    // delivers those bytes, so a caller must look at BytesTransferred as well as the status.
    const int64_t expected = std::min<int64_t>(kChunk, static_cast<int64_t>(fData.size()) - read.Offset);
    ASSERT_EQ(status, expected == kChunk ? ERROR_SUCCESS : ERROR_HANDLE_EOF) << read.Offset;
    ASSERT_EQ(read.BytesTransferred, expected);
    ASSERT_TRUE(std::equal(buffers[next].begin(), buffers[next].begin() + expected, fData.begin() + read.Offset));
    checked += expected;
    // A slot is used again only after its wait has returned. Once the file is fully issued the
    // slots just drain, and the loop ends before it comes round to one with nothing in flight.
    if (offset < static_cast<int64_t>(fData.size())) {
      read.Offset = offset;
      ASSERT_EQ(reader->Read(read), ERROR_IO_PENDING);
      offset += kChunk;
    }
    next = (next + 1) % reads.size();
  }
  EXPECT_EQ(checked, static_cast<int64_t>(fData.size()));
}

TEST_P(NtfsOverlappedReaders, ReadErrorsAndMisuseAreReported) {
  auto reader = CreateOverlappedReader(fDescriptor, GetParam(), 2);
  std::vector<uint8_t> buffer(4096);
  TOverlappedRead past;
  past.Offset = static_cast<int64_t>(fData.size()) + 4096;
  past.Buffer = buffer.data();
  past.Length = 4096;
  // A read wholly past the end is still accepted; that it found nothing comes out on the wait,
  // with 0 bytes.
  ASSERT_EQ(reader->Read(past), ERROR_IO_PENDING);
  EXPECT_EQ(reader->Wait(past), ERROR_HANDLE_EOF);
  EXPECT_EQ(past.BytesTransferred, 0u);

  TOverlappedRead noBuffer;
  noBuffer.Length = 10;
  // Refused at once and never queued, so there is nothing to wait for.
  EXPECT_EQ(reader->Read(noBuffer), ERROR_INVALID_PARAMETER);

  // A descriptor open for writing only cannot be read: the error comes back.
  const int writeOnly = ::open(fPath.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writeOnly, 0);
  {
    // The inner scope destroys this reader before its descriptor is closed.
    auto bad = CreateOverlappedReader(writeOnly, GetParam(), 2);
    TOverlappedRead read;
    read.Buffer = buffer.data();
    read.Length = 4096;
    const uint32_t issued = bad->Read(read);
    // The kinds may notice the bad descriptor when the read is issued or only on completion; both
    // are accepted as long as the code and Errno are right.
    if (issued == ERROR_IO_PENDING)
      EXPECT_EQ(bad->Wait(read), ERROR_INVALID_HANDLE);
    else
      EXPECT_EQ(issued, ERROR_INVALID_HANDLE);
    EXPECT_EQ(read.Errno, EBADF);
  }
  ::close(writeOnly);
}

TEST_P(NtfsOverlappedReaders, DestroyedWithReadsInFlightWaitsForThem) {
  // Declared outside the reader's scope, because the reads may still write into them until its
  // destructor has finished.
  std::vector<std::vector<uint8_t>> buffers(8, std::vector<uint8_t>(256 * 1024));
  std::vector<TOverlappedRead> reads(8);
  {
    auto reader = CreateOverlappedReader(fDescriptor, GetParam(), 8);
    for (size_t i = 0; i < reads.size(); ++i) {
      // Eight reads of 256 KiB cover the first 2 MiB of a file of over 3 MiB, so each must come
      // back full.
      reads[i].Offset = static_cast<int64_t>(i) * 256 * 1024;
      reads[i].Buffer = buffers[i].data();
      reads[i].Length = 256 * 1024;
      ASSERT_EQ(reader->Read(reads[i]), ERROR_IO_PENDING);
    }
  }
  // No Wait was called: completion here comes from the reader's destructor alone. If it returned
  // early, the kernel or a thread could still be writing into these buffers.
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_TRUE(reads[i].IsCompleted());
    EXPECT_EQ(reads[i].BytesTransferred, 256u * 1024u);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NtfsOverlappedReaders,
                         ::testing::Values(TOverlappedReaderKind::orkIoUring,
                                           TOverlappedReaderKind::orkReadThreads,
                                           TOverlappedReaderKind::orkIoUringOnCaller),
                         [](const auto& pInfo) {
                           // The names must differ from each other. A new kind would fall to the
                           // default and clash with ReadThreads, which gtest refuses, so give it a
                           // case of its own.
                           switch (pInfo.param) {
                           case TOverlappedReaderKind::orkIoUring:
                             return "IoUring";
                           case TOverlappedReaderKind::orkIoUringOnCaller:
                             return "IoUringOnCaller";
                           default:
                             return "ReadThreads";
                           }
                         });

} // namespace
} // namespace norvane
