// The index root over NTFS images: a fill lists exactly the tree the image was
// made from (and what ntfs-3g shows), metafiles stay out, a volume that cannot
// be read fails the fill with its error, a corrupted copy fills without crash
// or hang and reports what it skipped (also when the damage is in its last
// record in use or the image ends inside its $MFT), a parent loop does not hang the paths,
// cancel ends a fill without the filled state; the fill in ranges fills the
// tables exactly as the serial fill does.
#include "ntfs/MftRoot.h"

#include "ntfs/IndexTables.h"
#include "ntfs/MftFileSystemData.h"
#include "ntfs/MftRecords.h"
#include "platform/NtfsVolume.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/platform/NtfsVolumeTestSupport.h"
#include "tests/support/MountTestSupport.h"
#include "tests/support/TestPaths.h"

#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace root_test;

const char* const cImages[] = {"small-1k", "small-4k", "small-c512"};

/// The tree a description makes: tools/make-ntfs-image --print-tree ("d PATH
/// ..." / "f PATH size=N ...").
std::map<std::string, TListed> DescribedTreeOf(const std::string& pDescription) {
  const std::string command = fmt::format("\"{}/tools/make-ntfs-image\" --print-tree \"{}\"",
                                          test::SourceDir(), pDescription);
  std::map<std::string, TListed> tree;
  std::istringstream lines(test::CommandOutput(command));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    if (fields.size() < 2 || fields[1].empty())
      continue;
    TListed entry;
    entry.Folder = fields[0] == "d";
    for (const std::string& field : fields)
      if (field.rfind("size=", 0) == 0)
        entry.Size = std::stoll(field.substr(5));
    tree[fields[1].substr(1)] = entry;
  }
  return tree;
}

/// The tree a kept test image was made from.
std::map<std::string, TListed> DescribedTree(const std::string& pName) {
  return DescribedTreeOf(fmt::format("{}/{}.ntfs.txt", test::TestDataDir(), pName));
}

/// The output of a shell command.
std::string CommandOutput(const std::string& pCommand) {
  std::string output;
  FILE* pipe = ::popen(pCommand.c_str(), "r");
  if (!pipe)
    return output;
  char buffer[65536];
  size_t got;
  while ((got = ::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

/// What find lists on a read-only ntfs-3g mount of the image (empty with
/// pError set when it cannot be mounted here). find walks paths longer than
/// PATH_MAX, which the deep chain of the images needs.
std::map<std::string, TListed> Ntfs3gTree(const std::string& pImage, std::string& pError) {
  std::map<std::string, TListed> tree;
  std::unique_ptr<TNtfs3gMount> mount = TNtfs3gMount::Mount(pImage);
  if (!mount) {
    pError = "ntfs-3g could not mount " + pImage;
    return tree;
  }
  std::istringstream lines(CommandOutput(
      fmt::format("cd \"{}\" && find . -mindepth 1 -printf '%y\\t%s\\t%P\\n'", mount->Point())));
  std::string line;
  while (std::getline(lines, line)) {
    size_t first = line.find('\t');
    size_t second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos)
      continue;
    bool folder = line.substr(0, first) == "d";
    tree[line.substr(second + 1)] =
        TListed{folder, folder ? 0 : std::stoll(line.substr(first + 1, second - first - 1))};
  }
  return tree;
}

class MftRootTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterServices();
    fFolder = std::make_unique<TTempFolder>("norvane-mftroot");
  }

  /// The unpacked copy of a test image.
  std::string Image(const std::string& pName) {
    std::string path = UnpackTestImage(pName, fFolder->Path());
    EXPECT_NE(path, "") << "cannot unpack " << pName;
    return path;
  }

  static std::shared_ptr<THierarchicalMftRoot> FilledRoot(const std::string& pImage) {
    auto root = std::make_shared<THierarchicalMftRoot>("vdisk:" + pImage);
    root->Scan();
    EXPECT_TRUE(root->WaitForScan(120000));
    return root;
  }

  std::unique_ptr<TTempFolder> fFolder;
};

// ---------------------------------------------------------------------------
// Fills of the kept images

TEST_F(MftRootTest, FillOfEachTestImageListsExactlyItsDescribedTree) {
  for (const char* name : cImages) {
    SCOPED_TRACE(name);
    std::string image = Image(name);
    ASSERT_NE(image, "");
    std::map<std::string, TListed> described = DescribedTree(name);
    ASSERT_GT(described.size(), 1000u);
    auto root = FilledRoot(image);
    EXPECT_EQ(root->GetLastFillError(), "");
    EXPECT_TRUE(HasState(*root, mft_state::Filled | mft_state::QueryMetaData));
    EXPECT_TRUE(LacksState(*root, mft_state::Filling | mft_state::NotFilled));
    // Metafiles ($MFT, $Extend and what lies in it) are no entries.
    std::map<std::string, TListed> listed = ListIndex(*root);
    EXPECT_EQ(Differences(described, listed), "");
    TMftFillStatistics statistics = root->GetFillStatistics();
    EXPECT_EQ(statistics.Entries,
              static_cast<int64_t>(described.size()) + 1); // and the root folder
    EXPECT_GT(statistics.RecordsRead, 1000);
    EXPECT_EQ(statistics.TornRecords, 0);
    EXPECT_GT(statistics.IndexMemoryBytes, 0);
    EXPECT_TRUE(root->GetScanErrors().empty());
  }
}

TEST_F(MftRootTest, FillEqualsWhatNtfs3gShowsOfTheSameImage) {
  std::string image = Image("small-1k");
  ASSERT_NE(image, "");
  std::string error;
  std::map<std::string, TListed> mounted = Ntfs3gTree(image, error);
  if (mounted.empty())
    GTEST_SKIP() << "no ntfs-3g mount here: " << error;
  auto root = FilledRoot(image);
  EXPECT_EQ(Differences(mounted, ListIndex(*root)), "");
}

TEST_F(MftRootTest, FillKnowsFoldersSubFoldersHardLinksAndPaths) {
  std::string image = Image("small-1k");
  ASSERT_NE(image, "");
  auto log = TLogCapture::Install();
  auto root = FilledRoot(image);
  log->Uninstall();
  const std::string rootPath = "vdisk:" + image + "/";
  EXPECT_EQ(root->GetPath(), rootPath);
  EXPECT_EQ(log->LinesStartingWith("<MFT INDEX start: "),
            std::vector<std::string>{"<MFT INDEX start: " + rootPath + ">"});
  ASSERT_EQ(log->LinesStartingWith("<INDEX: Duration: ").size(), 1u);

  // The root folder is its own sub-folder; the top-level folders are its others.
  std::set<std::string> top;
  for (const TMftHardlinkData& folder : root->GetSubFolders(kRootFolderRecordNumber))
    top.insert(folder.MftUniqueHardlinkData.Name);
  EXPECT_EQ(top, (std::set<std::string>{".", "Program Files", "data", "deep", "many files", "other",
                                        "posix", "short"}));

  std::map<std::string, TListed> listed = ListIndex(*root);
  std::vector<TMftItemData> files = root->GetFolderFiles(listed.at("Program Files").Record);
  auto readme = std::find_if(files.begin(), files.end(), [](const TMftItemData& pItem) {
    return pItem.MftHardlinkData.MftUniqueHardlinkData.Name == "readme.txt";
  });
  ASSERT_NE(readme, files.end());
  auto result = TMftFileSystemData::Create(root, *readme);
  EXPECT_EQ(result->GetFullPath(), rootPath + "Program Files/readme.txt");
  EXPECT_EQ(result->GetFormattedString(MetaDataColumn(TViewType::vt_Hardlinks)), "3");
  EXPECT_EQ(result->GetSize(), 13);

  // A completed fill's counts become the estimate: progress is complete.
  EXPECT_EQ(root->GetEstimatedFileCount(), root->GetFillStatistics().Files);
  EXPECT_EQ(root->GetProgress(), 100);
}

TEST_F(MftRootTest, FillOnTheCallingThreadEndsBeforeScanReturns) {
  std::string image = Image("small-4k");
  ASSERT_NE(image, "");
  auto root = std::make_shared<THierarchicalMftRoot>("vdisk:" + image, TNotifyEvent{}, false);
  root->Scan();
  EXPECT_TRUE(HasState(*root, mft_state::Filled));
  EXPECT_TRUE(LacksState(*root, mft_state::Filling));
  EXPECT_EQ(Differences(DescribedTree("small-4k"), ListIndex(*root)), "");
}

TEST_F(MftRootTest, InitializeFillsAndReturnsWhenTheFillHasEnded) {
  std::string image = Image("small-c512");
  ASSERT_NE(image, "");
  auto root = std::make_shared<THierarchicalMftRoot>("vdisk:" + image);
  std::shared_ptr<IHierarchicalRoot> asRoot = root->GetHierarchicalRoot();
  asRoot->Initialize();
  EXPECT_TRUE(HasState(*root, mft_state::Filled));
  EXPECT_EQ(asRoot->GetFormattedString(MetaDataColumn(TViewType::vt_Error)), "");
  EXPECT_EQ(asRoot->GetFormattedString(MetaDataColumn(TViewType::vt_ProtocolPrefix)), "file:");
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(MftRootTest, VolumeThatCannotBeReadFailsTheFillInsteadOfFillingNothing) {
  const std::string noise = fFolder->Path() + "/noise.img";
  {
    std::ofstream out(noise, std::ios::binary);
    for (uint32_t i = 0; i < 1u << 20; ++i)
      out.put(static_cast<char>((i * 7919u) >> 3));
  }
  for (const std::string& path : {noise, fFolder->Path() + "/missing.img"}) {
    SCOPED_TRACE(path);
    auto root = std::make_shared<THierarchicalMftRoot>("vdisk:" + path);
    auto observer = std::make_shared<TRootNotifications>();
    root->Subscribe(std::static_pointer_cast<IRootObserver>(observer));
    root->Scan();
    ASSERT_TRUE(root->WaitForScan(60000));
    EXPECT_TRUE(LacksState(*root, mft_state::Filled | mft_state::Filling));
    EXPECT_NE(root->GetLastFillError(), "");
    EXPECT_EQ(root->GetHierarchicalRoot()->GetFormattedString(MetaDataColumn(TViewType::vt_Error)),
              root->GetLastFillError());
    ASSERT_EQ(root->GetScanErrors().size(), 1u);
    // A failed fill leaves 0x2 clear: the next one runs (and fails again).
    root->Scan();
    ASSERT_TRUE(root->WaitForScan(60000));
    EXPECT_NE(root->GetLastFillError(), "");
    EXPECT_TRUE(LacksState(*root, mft_state::Filled));
  }
}

/// Geometry of an image from its boot sector.
struct TGeometry {
  int64_t MftOffset = 0;
  uint32_t RecordSize = 0;
};

TGeometry ReadGeometry(const std::string& pImage) {
  std::ifstream in(pImage, std::ios::binary);
  uint8_t boot[512];
  in.read(reinterpret_cast<char*>(boot), sizeof boot);
  uint16_t bytesPerSector = static_cast<uint16_t>(boot[0x0B] | boot[0x0C] << 8);
  uint32_t cluster = bytesPerSector * boot[0x0D];
  int64_t mftLcn = 0;
  std::memcpy(&mftLcn, boot + 0x30, 8);
  int8_t perRecord = static_cast<int8_t>(boot[0x40]);
  TGeometry geometry;
  geometry.MftOffset = mftLcn * cluster;
  geometry.RecordSize =
      perRecord < 0 ? 1u << -perRecord : static_cast<uint32_t>(perRecord) * cluster;
  return geometry;
}

uint16_t U16(const std::vector<uint8_t>& pBytes, size_t pAt) {
  return static_cast<uint16_t>(pBytes[pAt] | pBytes[pAt + 1] << 8);
}
uint32_t U32(const std::vector<uint8_t>& pBytes, size_t pAt) {
  return U16(pBytes, pAt) | static_cast<uint32_t>(U16(pBytes, pAt + 2)) << 16;
}

/// Reads and writes records of an image copy in place (the first $MFT
/// extent, which holds the first records on these images).
class TRecordEditor {
public:
  explicit TRecordEditor(const std::string& pImage)
      : fGeometry(ReadGeometry(pImage)),
        fFile(pImage, std::ios::binary | std::ios::in | std::ios::out) {}
  std::vector<uint8_t> Read(int64_t pNumber) {
    std::vector<uint8_t> record(fGeometry.RecordSize);
    fFile.seekg(fGeometry.MftOffset + pNumber * fGeometry.RecordSize);
    fFile.read(reinterpret_cast<char*>(record.data()), static_cast<std::streamsize>(record.size()));
    return record;
  }
  void Write(int64_t pNumber, const std::vector<uint8_t>& pRecord) {
    fFile.seekp(fGeometry.MftOffset + pNumber * fGeometry.RecordSize);
    fFile.write(reinterpret_cast<const char*>(pRecord.data()),
                static_cast<std::streamsize>(pRecord.size()));
    fFile.flush();
  }
  static bool InUse(const std::vector<uint8_t>& pRecord) {
    return std::memcmp(pRecord.data(), "FILE", 4) == 0 && (pRecord[0x16] & 1) != 0;
  }

private:
  TGeometry fGeometry;
  std::fstream fFile;
};

/// Undoes and redoes the update sequence of a record held in memory.
void Fixup(std::vector<uint8_t>& pRecord, bool pApply) {
  const uint16_t usaOffset = U16(pRecord, 4);
  const uint16_t usaCount = U16(pRecord, 6);
  for (uint16_t i = 1; i < usaCount; ++i) {
    const size_t end = i * 512u - 2;
    if (end + 2 > pRecord.size())
      break;
    uint8_t* saved = &pRecord[usaOffset + 2u * i];
    if (pApply) {
      std::memcpy(&pRecord[end], saved, 2);
    } else {
      std::memcpy(saved, &pRecord[end], 2);
      std::memcpy(&pRecord[end], &pRecord[usaOffset], 2);
    }
  }
}

/// The offset of the $FILE_NAME value in a fixed-up record whose name is
/// pName (ASCII); 0 when it holds none.
size_t FileNameValue(const std::vector<uint8_t>& pRecord, const std::string& pName) {
  size_t at = U16(pRecord, 0x14);
  while (at + 0x18 <= pRecord.size()) {
    const uint32_t type = U32(pRecord, at);
    const uint32_t length = U32(pRecord, at + 4);
    if (type == 0xFFFFFFFF || length < 0x18 || at + length > pRecord.size())
      return 0;
    if (type == 0x30 && pRecord[at + 8] == 0) {
      const size_t value = at + U16(pRecord, at + 0x14);
      const size_t nameLength = pRecord[value + 0x40];
      std::string name;
      for (size_t i = 0; i < nameLength; ++i)
        name += static_cast<char>(pRecord[value + 0x42 + 2 * i]);
      if (name == pName)
        return value;
    }
    at += length;
  }
  return 0;
}

TEST_F(MftRootTest, CorruptedImageFillsAndReportsTheRecordsItSkipped) {
  std::string image = Image("small-1k");
  ASSERT_NE(image, "");
  int broken = 0;
  {
    TRecordEditor editor(image);
    for (int64_t number = 40; number < 400 && broken < 5; number += 7) {
      std::vector<uint8_t> record = editor.Read(number);
      // Only a record that uses its first sector's end can be torn there.
      if (!TRecordEditor::InUse(record) || U32(record, 0x18) <= 512)
        continue;
      record[510] ^= 0x5A; // the first sector no longer ends in the sequence number
      editor.Write(number, record);
      ++broken;
    }
    // A record whose first attribute claims to run past the record.
    std::vector<uint8_t> record = editor.Read(90);
    ASSERT_TRUE(TRecordEditor::InUse(record));
    const size_t first = U16(record, 0x14);
    record[first + 4] = 0xF0;
    record[first + 5] = 0xFF;
    editor.Write(90, record);
  }
  ASSERT_GT(broken, 0);
  auto root = FilledRoot(image);
  EXPECT_EQ(root->GetLastFillError(), "");
  EXPECT_TRUE(HasState(*root, mft_state::Filled));
  TMftFillStatistics statistics = root->GetFillStatistics();
  EXPECT_EQ(statistics.TornRecords, broken);
  EXPECT_GE(statistics.SkippedRecords, 1);
  std::vector<std::shared_ptr<IHierarchicalObject>> errors = root->GetScanErrors();
  // A skipped folder leaves what lies in it without a path: one error more.
  ASSERT_EQ(errors.size(), statistics.Unreachable > 0 ? 2u : 1u);
  EXPECT_NE(errors[0]->GetFormattedString(MetaDataColumn(TViewType::vt_Error))
                .find(" file records of \"" + image + "\" could not be read"),
            std::string::npos)
      << errors[0]->GetFormattedString(MetaDataColumn(TViewType::vt_Error));
  // Everything listed is part of the tree; only the skipped records' names are missing.
  std::map<std::string, TListed> described = DescribedTree("small-1k");
  std::map<std::string, TListed> listed = ListIndex(*root);
  size_t unknown = 0;
  for (const auto& [path, entry] : listed)
    if (described.count(path) == 0 && path.find("calculating...") == std::string::npos)
      ++unknown;
  EXPECT_EQ(unknown, 0u);
  // Each skipped record takes its names (at most three here) with it.
  const int64_t all = static_cast<int64_t>(described.size()) + 1;
  EXPECT_LT(statistics.Entries, all);
  EXPECT_GE(statistics.Entries, all - 3 * (broken + 1));
}

TEST_F(MftRootTest, DamagedOrCutOffLastRecordFillsTheRestOfTheVolume) {
  const std::string image = Image("small-1k");
  ASSERT_NE(image, "");
  std::map<std::string, TListed> intact = ListIndex(*FilledRoot(image));
  int64_t last = 0;
  for (const auto& [path, entry] : intact)
    last = std::max(last, entry.Record);
  // Where the record lies in the image.
  TLastError error;
  std::unique_ptr<TNtfsVolume> volume = TNtfsVolume::Open(image, error);
  ASSERT_TRUE(volume) << error.Message();
  TNtfsVolumeData data;
  ASSERT_EQ(volume->GetNtfsVolumeData(data), ERROR_SUCCESS);
  const auto offsetOf = [&](int64_t pRecord) {
    const int64_t position = pRecord * data.BytesPerFileRecordSegment;
    int64_t offset = -1;
    for (const TNtfsExtent& e : volume->GetMftExtents())
      if (position / data.BytesPerCluster >= e.Vcn && position / data.BytesPerCluster < e.Vcn + e.Length)
        offset = (e.Lcn - e.Vcn) * data.BytesPerCluster + position;
    return offset;
  };
  const int64_t offset = offsetOf(last);
  ASSERT_GT(offset, 0);
  std::vector<char> bytes;
  {
    std::ifstream in(image, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::map<std::string, TListed> expected;
  for (const auto& [path, entry] : intact)
    if (entry.Record != last)
      expected.emplace(path, entry);
  ASSERT_LT(expected.size(), intact.size());

  const auto at = static_cast<size_t>(offset);
  const struct {
    const char* Name;
    std::function<void(std::vector<char>&)> Damage;
    int64_t Torn;
    int64_t Skipped;
  } cases[] = {
      {"Torn", [at](std::vector<char>& b) { b[at + 510] ^= 0x5A; }, 1, 0},
      // In use by the bitmap but without a record header: damage, not a free slot.
      {"Zeroed", [at](std::vector<char>& b) { std::fill_n(b.begin() + static_cast<long>(at), 1024, 0); }, 0, 1},
      {"Randomised",
       [at](std::vector<char>& b) {
         uint32_t x = 2463534242u;
         for (size_t i = 0; i < 1024; ++i) {
           x ^= x << 13, x ^= x >> 17, x ^= x << 5;
           b[at + i] = static_cast<char>(x);
         }
       },
       0, 1},
      {"ImageEndsInsideIt", [at](std::vector<char>& b) { b.resize(at + 512); }, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<char> damaged = bytes;
    c.Damage(damaged);
    const std::string copy = fFolder->Path() + "/" + c.Name + ".img";
    {
      std::ofstream out(copy, std::ios::binary | std::ios::trunc);
      out.write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
    }
    auto root = FilledRoot(copy);
    EXPECT_EQ(root->GetLastFillError(), "");
    EXPECT_TRUE(HasState(*root, mft_state::Filled));
    EXPECT_EQ(Differences(expected, ListIndex(*root)), "");
    const TMftFillStatistics statistics = root->GetFillStatistics();
    EXPECT_EQ(statistics.TornRecords, c.Torn);
    EXPECT_EQ(statistics.SkippedRecords, c.Skipped);
    if (c.Torn + c.Skipped > 0) {
      // The image by its name, in plain words.
      const std::vector<std::shared_ptr<IHierarchicalObject>> errors = root->GetScanErrors();
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0]->GetFormattedString(MetaDataColumn(TViewType::vt_Error)),
                "1 file record of \"" + copy +
                    "\" could not be read (damaged or unreadable): the file or folder it "
                    "describes is missing.");
    }
  }

  // Every record of the user's files zeroed: most of the image is missing,
  // and the message says so.
  std::vector<char> ruined = bytes;
  int64_t zeroed = 0;
  for (int64_t record = 24; record <= last; ++record)
    if (const int64_t at = offsetOf(record); at > 0) {
      std::fill_n(ruined.begin() + static_cast<long>(at), data.BytesPerFileRecordSegment, 0);
      ++zeroed;
    }
  const std::string copy = fFolder->Path() + "/ruined.img";
  {
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out.write(ruined.data(), static_cast<std::streamsize>(ruined.size()));
  }
  auto root = FilledRoot(copy);
  const TMftFillStatistics statistics = root->GetFillStatistics();
  ASSERT_GT(statistics.SkippedRecords, statistics.RecordsRead) << zeroed << " zeroed";
  const std::vector<std::shared_ptr<IHierarchicalObject>> errors = root->GetScanErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0]->GetFormattedString(MetaDataColumn(TViewType::vt_Error)),
            fmt::format("Most of \"{}\" could not be read: {} file records are damaged or "
                        "unreadable, so most of its files and folders are missing. The image or "
                        "disk may be damaged.",
                        copy, FormatWithThousands(statistics.SkippedRecords + statistics.TornRecords)));
}

// Damage inside a record that still lists it (one of its names unreadable, a
// stream size with its top bit set, 2^64-1) costs only what is damaged: the
// record is listed with what could be read and is not counted as skipped.
// Only a record left out of the index is counted and reported.
TEST_F(MftRootTest, OnlyRecordsLeftOutOfTheIndexAreCountedAsSkipped) {
  const std::string image = Image("small-1k");
  ASSERT_NE(image, "");
  const std::map<std::string, TListed> intact = ListIndex(*FilledRoot(image));
  TLastError error;
  std::unique_ptr<TNtfsVolume> volume = TNtfsVolume::Open(image, error);
  ASSERT_TRUE(volume) << error.Message();
  TNtfsVolumeData data;
  ASSERT_EQ(volume->GetNtfsVolumeData(data), ERROR_SUCCESS);
  const std::vector<TNtfsExtent> extents = volume->GetMftExtents();
  volume.reset();
  const std::vector<uint8_t> bytes = test::ReadFileBytes(image);

  // A $FILE_NAME whose name runs past its value: that name is unreadable.
  auto breakName = [](const std::string& pName) {
    return [pName](std::vector<uint8_t>& pRecord) {
      const size_t value = FileNameValue(pRecord, pName);
      ASSERT_NE(value, 0u) << pName;
      pRecord[value + 0x40] = 0xFF;
    };
  };
  const struct {
    const char* Name;
    std::string Path; // the entry whose record is damaged
    std::function<void(std::vector<uint8_t>&)> Damage;
    std::vector<std::string> Lost; // entries no longer listed
    int64_t Size;                  // of Path when it stays listed
    int64_t Skipped;
  } cases[] = {
      {"one of three names unreadable", "Program Files/readme.txt", breakName("link2.txt"),
       {"other/link2.txt"}, 13, 0},
      {"a stream size of 2^64-1", "data/pattern.bin",
       [](std::vector<uint8_t>& pRecord) {
         const size_t at = test::FindAttributeOffset(pRecord, NTFS_ATTR_DATA);
         ASSERT_NE(at, 0u);
         ASSERT_NE(pRecord[at + 8], 0) << "non-resident";
         std::fill_n(pRecord.begin() + static_cast<long>(at + 0x30), 8, 0xFF); // DataSize
       },
       {}, 0, 0},
      {"its only name unreadable", "posix/Only.posix", breakName("Only.posix"),
       {"posix/Only.posix"}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(intact.count(c.Path), 1u);
    std::vector<uint8_t> damaged = bytes;
    ASSERT_TRUE(test::EditImageRecord(damaged, extents, data.BytesPerCluster,
                                      data.BytesPerFileRecordSegment, intact.at(c.Path).Record,
                                      c.Damage));
    const std::string copy = fFolder->Path() + "/damaged.img";
    test::WriteFileBytes(copy, damaged);

    auto root = FilledRoot(copy);
    EXPECT_EQ(root->GetLastFillError(), "");
    std::map<std::string, TListed> expected = intact;
    for (const std::string& lost : c.Lost)
      expected.erase(lost);
    if (expected.count(c.Path) != 0)
      expected[c.Path].Size = c.Size;
    const std::map<std::string, TListed> listed = ListIndex(*root);
    EXPECT_EQ(Differences(expected, listed), "");
    for (const auto& [name, entry] : listed)
      EXPECT_GE(entry.Size, 0) << name;
    EXPECT_EQ(root->GetFillStatistics().SkippedRecords, c.Skipped);
    const std::vector<std::shared_ptr<IHierarchicalObject>> errors = root->GetScanErrors();
    if (c.Skipped == 0) {
      EXPECT_TRUE(errors.empty()) << "nothing was left out: nothing to report";
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0]->GetFormattedString(MetaDataColumn(TViewType::vt_Error))
                    .find(fmt::format("{} file record", c.Skipped)),
                std::string::npos);
    }
  }
}

TEST_F(MftRootTest, ParentLoopOnTheVolumeFillsAndItsPathsEnd) {
  std::string image = Image("small-1k");
  ASSERT_NE(image, "");
  // Find the first two levels of the deep chain and make the first a child of
  // the second.
  int64_t first = -1, second = -1;
  {
    TRecordEditor editor(image);
    std::vector<uint8_t> firstRecord;
    size_t firstValue = 0;
    for (int64_t number = 16; number < 2000 && (first < 0 || second < 0); ++number) {
      std::vector<uint8_t> record = editor.Read(number);
      if (!TRecordEditor::InUse(record))
        continue;
      Fixup(record, true);
      if (size_t value = FileNameValue(record, "Nested folder with a long name 001")) {
        first = number;
        firstRecord = record;
        firstValue = value;
      } else if (FileNameValue(record, "Nested folder with a long name 002")) {
        second = number;
      }
    }
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    int64_t reference = 0;
    std::memcpy(&reference, &firstRecord[firstValue], 8);
    reference = (reference & ~int64_t{0xFFFFFFFFFFFF}) | second;
    std::memcpy(&firstRecord[firstValue], &reference, 8);
    Fixup(firstRecord, false);
    editor.Write(first, firstRecord);
  }
  auto root = FilledRoot(image);
  EXPECT_EQ(root->GetLastFillError(), "");
  EXPECT_TRUE(HasState(*root, mft_state::Filled));
  EXPECT_EQ(root->GetFullPathOfRecord(second, "x"), "calculating...");
  // The rest of the tree still has its paths.
  std::map<std::string, TListed> listed = ListIndex(*root);
  EXPECT_EQ(listed.count("Program Files/readme.txt"), 1u);
}

// ---------------------------------------------------------------------------
// Cancel

/// An index root whose file table holds the fill at its first entry.
class TGatedMftRoot : public THierarchicalMftRoot {
public:
  using THierarchicalMftRoot::THierarchicalMftRoot;
  std::shared_ptr<TGateObserver> fGate = std::make_shared<TGateObserver>();
  bool fGated = true;

protected:
  void PrepareTables(std::shared_ptr<IFolderDictionary>& pFolders,
                     std::shared_ptr<IFileDictionary>& pFiles,
                     std::shared_ptr<ISubFolderDictionary>& pSubFolders) override {
    THierarchicalMftRoot::PrepareTables(pFolders, pFiles, pSubFolders);
    if (fGated)
      pFiles->GetItemDataObservable()->Subscribe(fGate);
  }
};

TEST_F(MftRootTest, CancelDuringAFillEndsItWithoutFilledStateAndRefreshFillsAgain) {
  std::string image = Image("small-1k");
  ASSERT_NE(image, "");
  auto root = std::make_shared<TGatedMftRoot>("vdisk:" + image);
  auto observer = std::make_shared<TRootNotifications>();
  root->Subscribe(std::static_pointer_cast<IRootObserver>(observer));
  auto log = TLogCapture::Install();
  root->Scan();
  ASSERT_TRUE(root->fGate->WaitReached());
  root->Cancel();
  root->fGate->Open();
  ASSERT_TRUE(root->WaitForScan(60000));
  EXPECT_TRUE(LacksState(*root, mft_state::Filled | mft_state::Filling));
  EXPECT_EQ(observer->Finished(), 0);
  EXPECT_EQ(log->LinesStartingWith("<INDEX CANCELED: Duration: ").size(), 1u);
  EXPECT_EQ(log->LinesStartingWith("<INDEX: ").size(), 0u);

  root->fGated = false;
  root->Refresh(false);
  ASSERT_TRUE(root->WaitForScan(60000));
  log->Uninstall();
  EXPECT_TRUE(HasState(*root, mft_state::Filled));
  EXPECT_EQ(observer->WaitFinished(1), 1);
  EXPECT_EQ(Differences(DescribedTree("small-1k"), ListIndex(*root)), "");
}

// ---------------------------------------------------------------------------
// Result items

TEST(MftFileSystemDataTest, AllocatedSizeIsSharedOutOverTheNamesOfAFile) {
  // An index root that has not filled: the item's own values suffice.
  auto root = std::make_shared<THierarchicalMftRoot>("/nonexistent-norvane-volume");
  struct TCase {
    int32_t Links;
    int64_t Allocated;
    TAttributes Attributes;
    int64_t Streams;
    int64_t Expected;
  };
  const TCase cases[] = {
      {2, 8192, 0x20, 0, 4096},                       // two names share the space
      {1, 8192, 0x20, 0, 8192},                       // one name keeps it
      {3, 9000, 0x20, 0, 3000},                       //
      {1, 4096, 0x8020, 4096, 8192},                  // named streams count when flagged
      {2, 4096, 0x8020, 4096, 4096},                  // ... and are shared out too
      {1, 4096, 0x20, 4096, 4096},                    // ... but not without the flag
      {1, cMftNotComputed, 0x20, 0, cMftNotComputed}, // nothing computed yet
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(fmt::format("links {} allocated {} attributes {:x}", test.Links, test.Allocated,
                             test.Attributes));
    TMftItemData item;
    item.NumberOfHardlinks = test.Links;
    item.MftFileSizeData.SizeOnDisk = test.Allocated;
    item.MftFileSizeData.Size = 100;
    item.MftFileSizeData.ADSSizeOnDisk = test.Streams;
    item.MftHardlinkData.MftCommonHardlinkData.Attributes = test.Attributes;
    item.MftHardlinkData.MftUniqueHardlinkData.Name = "f.bin";
    auto result = TMftFileSystemData::Create(root, item);
    EXPECT_EQ(result->GetAllocated(), test.Expected);
    EXPECT_EQ(result->GetFormattedString(MetaDataColumn(TViewType::vt_Hardlinks)),
              std::to_string(test.Links));
    EXPECT_EQ(result->GetPlainValue(MetaDataColumn(TViewType::vt_ADS)), test.Streams);
  }
}

TEST(MftFileSystemDataTest, FolderHasNoSizeValues) {
  auto root = std::make_shared<THierarchicalMftRoot>("/nonexistent-norvane-volume");
  TMftItemData item;
  item.NumberOfHardlinks = 1;
  item.MftHardlinkData.MftCommonHardlinkData.Attributes = cMftAttributeDirectory;
  item.MftHardlinkData.MftUniqueHardlinkData.Name = "folder";
  item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = kRootFolderRecordNumber;
  auto result = TMftFileSystemData::Create(root, item);
  EXPECT_EQ(result->GetPlainValue(MetaDataColumn(TViewType::vt_Size)), cMftNotComputed);
  EXPECT_EQ(result->GetPlainValue(MetaDataColumn(TViewType::vt_Allocated)), cMftNotComputed);
  EXPECT_EQ(result->GetFormattedString(MetaDataColumn(TViewType::vt_Size)), "");
  EXPECT_EQ(result->GetFormattedString(MetaDataColumn(TViewType::vt_Allocated)), "");
  EXPECT_EQ(result->GetFullPath(), "/nonexistent-norvane-volume/folder");
}

TEST_F(MftRootTest, FileWithNamesInExtensionRecordsIsListedOncePerName) {
  // Sixty long hard links do not fit one record: the names spill into
  // extension records behind an attribute list.
  const std::string description = fFolder->Path() + "/links.txt";
  {
    std::ofstream out(description);
    out << "volume size=8M label=Links\nfile \"a/target.txt\" text=\"x\"\n";
    for (int i = 1; i <= 60; ++i)
      out << fmt::format(
          "link \"a/link with a rather long name number {:03}.txt\" \"a/target.txt\"\n", i);
    out << "file \"b/plain.txt\" text=\"plain\"\n";
  }
  const std::string image = fFolder->Path() + "/links.img";
  int status = RunShell(fmt::format("\"{}/tools/make-ntfs-image\" -q -f \"{}\" \"{}\"",
                                    test::SourceDir(), description, image));
  if (status == 77)
    GTEST_SKIP() << "make-ntfs-image needs FUSE and ntfs-3g";
  ASSERT_EQ(status, 0);
  ASSERT_NE(CommandOutput(fmt::format("ntfsinfo -F /a/target.txt \"{}\" 2>/dev/null", image))
                .find("$ATTRIBUTE_LIST"),
            std::string::npos)
      << "the image does not hold the attribute list this test is about";

  auto root = FilledRoot(image);
  std::map<std::string, TListed> described = DescribedTreeOf(description);
  ASSERT_EQ(described.size(), 64u); // a, b, 61 names, plain.txt
  EXPECT_EQ(Differences(described, ListIndex(*root)), "");
  EXPECT_EQ(root->GetFolderFiles(ListIndex(*root).at("a").Record).size(), 61u);
}

// ---------------------------------------------------------------------------
// The fill in ranges against the serial fill: for every parser count and
// range size the tables hold the same entries in the same lists in the same
// order (and the same folders in the same order), with the same counts.

/// Every field of an entry, on one line.
std::string Line(const TMftEntryView& pEntry) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{:x}|{}|{}|{}|{}|{}", pEntry.Name,
                     pEntry.MftRecordNumber, pEntry.ParentFRN, pEntry.CreationDate.ToInt64(),
                     pEntry.LastChangeDate.ToInt64(), pEntry.LastAccessDate.ToInt64(),
                     pEntry.DOSName, pEntry.Attributes, pEntry.Size, pEntry.SizeOnDisk,
                     pEntry.ADSSizeOnDisk, pEntry.NumberOfHardlinks, pEntry.IsFolder());
}

/// The tables of a filled root as text: the file lists in the table's order,
/// then the folders in the table's order, then the fill's counts.
std::string Dump(TMftRoot& pRoot) {
  std::ostringstream out;
  const TEntrySnapshotPtr files = pRoot.GetFiles()->CollectLists(nullptr, nullptr);
  for (size_t i = 0; i < files->GetListCount(); ++i) {
    const TEntryList list = files->GetList(i);
    out << "list " << list.GetKey() << "\n";
    for (size_t k = 0; k < list.size(); ++k)
      out << Line(list.GetEntry(k)) << "\n";
  }
  const TEntrySnapshotPtr folders = pRoot.GetFolders()->CollectFolders(nullptr, nullptr);
  const TEntryList all = folders->GetAll();
  out << "folders\n";
  for (size_t k = 0; k < all.size(); ++k)
    out << Line(all.GetEntry(k)) << "\n";
  const TMftFillStatistics statistics = pRoot.GetFillStatistics();
  out << fmt::format("read {} torn {} skipped {} entries {} files {} folders {} unreachable {}\n",
                     statistics.RecordsRead, statistics.TornRecords, statistics.SkippedRecords,
                     statistics.Entries, statistics.Files, statistics.Folders,
                     statistics.Unreachable);
  out << "error " << pRoot.GetLastFillError() << "\n";
  return out.str();
}

/// The serial fill's form first, then ranges of every size on 1, 3 and 8
/// parsers; the counts as the processors say after it.
class MftParallelFillTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterServices();
    fFolder = std::make_unique<TTempFolder>("norvane-parallelfill");
  }
  void TearDown() override { TMftRootWorkItem::SetParserCount(-1); }

  std::string Image(const std::string& pName) {
    std::string path = UnpackTestImage(pName, fFolder->Path());
    EXPECT_NE(path, "") << "cannot unpack " << pName;
    return path;
  }

  static std::string Filled(const std::string& pImage, int pParsers, int64_t pRangeRecords) {
    TMftRootWorkItem::SetParserCount(pParsers, pRangeRecords);
    auto root = std::make_shared<THierarchicalMftRoot>("vdisk:" + pImage);
    root->Scan();
    EXPECT_TRUE(root->WaitForScan(120000));
    std::string dump = Dump(*root);
    root->Dispose();
    return dump;
  }

  /// Fills pImage serially and in ranges; every dump equals the serial one.
  static void ExpectFillsAlike(const std::string& pImage) {
    const std::string serial = Filled(pImage, 0, 0);
    ASSERT_GT(serial.size(), 1000u);
    for (const int parsers : {1, 3, 8})
      for (const int64_t range : {int64_t{0}, int64_t{1}, int64_t{37}, int64_t{64}, int64_t{300}}) {
        SCOPED_TRACE(fmt::format("{} parsers, ranges of {} records", parsers, range));
        const std::string parallel = Filled(pImage, parsers, range);
        if (parallel != serial) {
          // The first line that differs.
          std::istringstream a(serial), b(parallel);
          std::string left, right;
          int line = 0;
          while (std::getline(a, left) && std::getline(b, right) && left == right)
            ++line;
          ADD_FAILURE() << "line " << line << ": serial \"" << left << "\", in ranges \"" << right
                        << "\"";
        }
      }
  }

  std::unique_ptr<TTempFolder> fFolder;
};

TEST_F(MftParallelFillTest, EachKeptImageFillsAsTheSerialFillDoes) {
  for (const char* name : {"small-1k", "small-4k", "small-c512"}) {
    SCOPED_TRACE(name);
    const std::string image = Image(name);
    ASSERT_NE(image, "");
    ExpectFillsAlike(image);
  }
}

TEST_F(MftParallelFillTest, ADamagedImageFillsAndCountsAsTheSerialFillDoes) {
  const std::string image = Image("small-1k");
  ASSERT_NE(image, "");
  {
    TRecordEditor editor(image);
    int broken = 0;
    for (int64_t number = 40; number < 400 && broken < 5; number += 7) {
      std::vector<uint8_t> record = editor.Read(number);
      if (!TRecordEditor::InUse(record) || U32(record, 0x18) <= 512)
        continue;
      record[510] ^= 0x5A; // torn
      editor.Write(number, record);
      ++broken;
    }
    std::vector<uint8_t> record = editor.Read(90);
    ASSERT_TRUE(TRecordEditor::InUse(record));
    const size_t first = U16(record, 0x14);
    record[first + 4] = 0xF0; // an attribute that runs past the record
    record[first + 5] = 0xFF;
    editor.Write(90, record);
    // A folder record overwritten without a header: what lies in it has no
    // path, in every range alike.
    std::vector<uint8_t> zero(record.size(), 0);
    for (int64_t number = 200; number < 700; ++number)
      if (TRecordEditor::InUse(editor.Read(number)) &&
          (U16(editor.Read(number), 0x16) & 0x2) != 0) {
        editor.Write(number, zero);
        break;
      }
  }
  ExpectFillsAlike(image);
}

TEST_F(MftParallelFillTest, NamesInExtensionRecordsAcrossRangesFillAsTheSerialFillDoes) {
  // Hard links of three files spill into extension records; with short
  // ranges a base record and its extension records lie in different ones.
  const std::string description = fFolder->Path() + "/links.txt";
  {
    std::ofstream out(description);
    out << "volume size=16M label=Links\n";
    for (int f = 0; f < 3; ++f) {
      out << fmt::format("file \"t{}/target.txt\" text=\"x{}\"\n", f, f);
      for (int i = 1; i <= 50; ++i)
        out << fmt::format("link \"l{}/link with a rather long name number {:03}.txt\" "
                           "\"t{}/target.txt\"\n",
                           i % 4, i + 100 * f, f);
    }
    out << "bulk \"many\" files=400 dirs=7 names=long\n";
  }
  const std::string image = fFolder->Path() + "/links.img";
  const int status = RunShell(fmt::format("\"{}/tools/make-ntfs-image\" -q -f \"{}\" \"{}\"",
                                          test::SourceDir(), description, image));
  if (status == 77)
    GTEST_SKIP() << "make-ntfs-image needs FUSE and ntfs-3g";
  ASSERT_EQ(status, 0);
  ExpectFillsAlike(image);
}

/// Keeps every entry the file table tells of.
class TAddedEntries : public IMftItemDataObserver {
public:
  void UpdateElement(const TMftItemData& pItem, TElementOperation pOperation) override {
    UpdateElementInSequence(pItem, pOperation, 0);
  }
  void UpdateElementInSequence(const TMftItemData& pItem, TElementOperation pOperation,
                               uint64_t pSequence) override {
    std::lock_guard lock(fLock);
    if (pOperation == TElementOperation::tvoAdd)
      fAdded.emplace(pSequence, pItem.MftHardlinkData.MftUniqueHardlinkData.Name);
  }
  std::map<uint64_t, std::string> Added() {
    std::lock_guard lock(fLock);
    return fAdded;
  }

private:
  std::mutex fLock;
  std::map<uint64_t, std::string> fAdded;
};

TEST_F(MftParallelFillTest, AnObserverOfTheFileTableHearsOfEveryEntryOnceWithItsOwnNumber) {
  const std::string image = Image("small-1k");
  ASSERT_NE(image, "");
  TMftRootWorkItem::SetParserCount(3, 50);
  auto root = std::make_shared<THierarchicalMftRoot>("vdisk:" + image);
  auto observer = std::make_shared<TAddedEntries>();
  // The tables are made when the fill starts: the observer subscribes as
  // soon as they are there, and counts what was added before it.
  root->Scan();
  std::shared_ptr<IFileDictionary> files;
  while (!(files = root->GetFiles()))
    std::this_thread::yield();
  const TEntrySnapshotPtr before = files->CollectLists(observer, nullptr);
  ASSERT_TRUE(root->WaitForScan(120000));
  std::multiset<std::string> seen;
  for (size_t i = 0; i < before->GetListCount(); ++i)
    for (size_t k = 0; k < before->GetList(i).size(); ++k)
      seen.insert(std::string(before->GetList(i).GetName(k)));
  for (const auto& [sequence, name] : observer->Added())
    if (sequence > before->GetSequence())
      seen.insert(name);
  std::multiset<std::string> all;
  const TEntrySnapshotPtr after = files->CollectLists(nullptr, nullptr);
  for (size_t i = 0; i < after->GetListCount(); ++i)
    for (size_t k = 0; k < after->GetList(i).size(); ++k)
      all.insert(std::string(after->GetList(i).GetName(k)));
  EXPECT_EQ(seen, all);
  EXPECT_EQ(observer->Added().size() + before->GetEntryCount(), all.size());
  root->Dispose();
}

} // namespace
} // namespace norvane
