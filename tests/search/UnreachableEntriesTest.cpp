// Entries whose parent chain does not reach the root folder, on copies of a
// kept NTFS image with one kind of damage each (a folder loop, a torn folder
// record, a folder whose parent record is free, a folder whose parent is a
// file): the listing and the search (norvane-find without and with --query,
// after the fill and during it) give the same lines, which are the intact image's lines without the
// cut-off subtree and never a "calculating..." path, and the fill counts what it left out among its
// scan errors and figures.
#include "model/metadata/MetaDataColumns.h"
#include "ntfs/IndexListing.h"
#include "ntfs/MftRoot.h"
#include "platform/NtfsLayout.h"
#include "platform/NtfsVolume.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/support/TestPaths.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

using root_test::TTempFolder;

/// One record slot of an image: its number, sequence number and raw bytes
/// (not fixed up), and where they lie in the image file.
struct TSlot {
  int64_t Number = -1;
  uint16_t Sequence = 0;
  int64_t ImageOffset = -1;
  std::vector<uint8_t> Raw;
};

/// Record slots of an image's $MFT: the records in use by the ASCII name of
/// their first non-DOS $FILE_NAME, and the first free slot after the
/// system's records.
struct TSlots {
  std::map<std::string, TSlot> ByName;
  int64_t FirstFree = -1;
};

TSlots ReadSlots(const std::string& pImage) {
  TSlots slots;
  TLastError error;
  auto volume = TNtfsVolume::Open(pImage, error);
  TNtfsVolumeData data;
  if (!volume || volume->GetNtfsVolumeData(data) != ERROR_SUCCESS)
    return slots;
  const std::vector<TNtfsExtent> extents = volume->GetMftExtents();
  const int64_t size = data.BytesPerFileRecordSegment;
  const int64_t cluster = data.BytesPerCluster;
  for (int64_t n = NTFS_FIRST_USER_RECORD; n < data.MftValidDataLength / size; ++n) {
    std::vector<uint8_t> raw;
    if (volume->ReadRawFileRecord(n, raw) != ERROR_SUCCESS)
      continue;
    std::vector<uint8_t> fixed = raw;
    TNtfsRecordHeader header;
    if (ApplyNtfsFixup(fixed) != TNtfsRecordStatus::Valid || !ReadNtfsRecordHeader(fixed, header) ||
        !header.IsInUse()) {
      if (slots.FirstFree < 0)
        slots.FirstFree = n;
      continue;
    }
    if (header.BaseFileRecord != 0)
      continue;
    TNtfsAttributeWalk walk(fixed);
    for (TNtfsAttribute attribute; walk.Next(attribute);) {
      std::span<const uint8_t> value;
      if (attribute.Type != 0x30 || !attribute.ResidentValue(value) || value.size() < 0x42 ||
          value[0x41] == 2)
        continue;
      std::string name;
      for (size_t i = 0; i < value[0x40] && 0x43 + 2 * i < value.size(); ++i)
        name += static_cast<char>(value[0x42 + 2 * i]);
      TSlot slot;
      slot.Number = n;
      slot.Sequence = header.SequenceNumber;
      slot.Raw = raw;
      const int64_t byte = n * size;
      for (const TNtfsExtent& extent : extents)
        if (byte >= extent.Vcn * cluster && byte + size <= (extent.Vcn + extent.Length) * cluster)
          slot.ImageOffset = extent.Lcn * cluster + (byte - extent.Vcn * cluster);
      slots.ByName.emplace(name, std::move(slot));
      break;
    }
  }
  return slots;
}

bool WriteAt(const std::string& pFile, int64_t pOffset, std::span<const uint8_t> pBytes) {
  const int fd = ::open(pFile.c_str(), O_WRONLY);
  if (fd < 0)
    return false;
  const bool done =
      ::pwrite(fd, pBytes.data(), pBytes.size(), pOffset) == static_cast<ssize_t>(pBytes.size());
  ::close(fd);
  return done;
}

/// Gives every $FILE_NAME of pSlot the parent pParent (record number and
/// sequence) and writes the record back.
void Reparent(const std::string& pImage, const TSlot& pSlot, int64_t pParent, uint16_t pSequence) {
  ASSERT_GE(pSlot.ImageOffset, 0);
  std::vector<uint8_t> fixed = pSlot.Raw;
  ASSERT_EQ(ApplyNtfsFixup(fixed), TNtfsRecordStatus::Valid);
  const uint64_t reference = static_cast<uint64_t>(pParent) | (uint64_t{pSequence} << 48);
  std::vector<uint8_t> changed = pSlot.Raw;
  TNtfsAttributeWalk walk(fixed);
  int names = 0;
  for (TNtfsAttribute attribute; walk.Next(attribute);) {
    std::span<const uint8_t> value;
    if (attribute.Type != 0x30 || !attribute.ResidentValue(value))
      continue;
    const size_t offset = static_cast<size_t>(value.data() - fixed.data());
    for (size_t i = 0; i < 8; ++i)
      ASSERT_LT((offset + i) % 512, 510u) << "the parent reference holds a sector's last word";
    for (int i = 0; i < 8; ++i)
      changed[offset + i] = static_cast<uint8_t>(reference >> (8 * i));
    ++names;
  }
  ASSERT_GE(names, 1);
  ASSERT_TRUE(WriteAt(pImage, pSlot.ImageOffset, changed));
}

/// Makes the first sector of pSlot end in a word that is not the update
/// sequence number: the record no longer fixes up (a torn write).
void Tear(const std::string& pImage, const TSlot& pSlot) {
  ASSERT_GE(pSlot.ImageOffset, 0);
  const uint8_t broken[] = {static_cast<uint8_t>(pSlot.Raw[510] ^ 0xFF)};
  ASSERT_TRUE(WriteAt(pImage, pSlot.ImageOffset + 510, broken));
}

struct TDriverRun {
  int ExitCode = -1;
  std::vector<std::string> Lines;
  std::string Err;
};

std::string Quoted(const std::string& pText) {
  std::string quoted = "'";
  for (char character : pText)
    quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
  return quoted + "'";
}

/// norvane-find over the image with pArguments, its own settings folder.
TDriverRun RunDriver(const std::string& pImage, const std::vector<std::string>& pArguments,
                     const std::string& pScratch) {
  std::string command =
      fmt::format("XDG_CONFIG_HOME={0} HOME={0} {1} {2} --relative --stats", Quoted(pScratch),
                  Quoted(test::FindProgram()), Quoted("vdisk:" + pImage));
  for (const std::string& argument : pArguments)
    command += " " + Quoted(argument);
  const std::string errFile = pScratch + "/driver.err";
  command += " 2>" + Quoted(errFile) + " </dev/null";
  TDriverRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return run;
  std::string out;
  char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, got);
  const int status = ::pclose(pipe);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    run.Lines.push_back(line);
  std::sort(run.Lines.begin(), run.Lines.end());
  if (FILE* err = std::fopen(errFile.c_str(), "rb")) {
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, err)) > 0;)
      run.Err.append(buffer, got);
    std::fclose(err);
  }
  return run;
}

/// The number after pLabel in the driver's figures ("unreachable 1,234");
/// -1 when there is none.
int64_t Figure(const std::string& pErr, const std::string& pLabel) {
  std::smatch match;
  if (!std::regex_search(pErr, match, std::regex(pLabel + " ([0-9,]+)")))
    return -1;
  std::string digits = match[1];
  digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
  return std::stoll(digits);
}

struct TDamage {
  const char* Id;
  const char* Name;
  /// The folder whose subtree the damage cuts off.
  const char* Folder;
  /// Damages the image (its record slots as found before).
  std::function<void(const std::string& pImage, const TSlots& pSlots)> Apply;
  /// Entries of the subtree left out as unreachable (a torn folder's own
  /// entry is not: the fill skips the record and counts it as torn).
  int64_t Unreachable;
};

std::vector<TDamage> Damages() {
  return {
      {"Loop", "a folder whose parent is its own sub-folder", "short",
       [](const std::string& pImage, const TSlots& pSlots) {
         const TSlot& child = pSlots.ByName.at("d0000000");
         Reparent(pImage, pSlots.ByName.at("short"), child.Number, child.Sequence);
       },
       -1},
      {"TornFolderRecord", "a torn folder record", "posix",
       [](const std::string& pImage, const TSlots& pSlots) {
         Tear(pImage, pSlots.ByName.at("posix"));
       },
       2},
      {"MissingParent", "a folder whose parent record is free", "data",
       [](const std::string& pImage, const TSlots& pSlots) {
         ASSERT_GT(pSlots.FirstFree, 0);
         Reparent(pImage, pSlots.ByName.at("data"), pSlots.FirstFree, 1);
       },
       6},
      {"ParentIsAFile", "a folder whose parent is a file", "other",
       [](const std::string& pImage, const TSlots& pSlots) {
         const TSlot& file = pSlots.ByName.at("hidden.txt");
         Reparent(pImage, pSlots.ByName.at("other"), file.Number, file.Sequence);
       },
       2},
  };
}

class UnreachableEntriesTest : public ::testing::TestWithParam<TDamage> {
protected:
  static void SetUpTestSuite() { root_test::RegisterServices(); }
};

TEST_P(UnreachableEntriesTest, ListingAndSearchLeaveOutTheSameEntriesAndTheFillCountsThem) {
  const TDamage& damage = GetParam();
  TTempFolder folder("norvane-unreachable");
  ASSERT_FALSE(folder.Path().empty());
  const std::string intactImage = root_test::UnpackTestImage("small-1k", folder.Path());
  ASSERT_NE(intactImage, "");
  const std::string image = folder.Path() + "/damaged.img";
  ASSERT_EQ(root_test::RunShell(fmt::format("cp {} {}", Quoted(intactImage), Quoted(image))), 0);
  const TSlots slots = ReadSlots(image);
  ASSERT_NO_FATAL_FAILURE(damage.Apply(image, slots));

  // What the damage cuts off: the folder and everything below it.
  const TDriverRun intact = RunDriver(intactImage, {}, folder.Path());
  ASSERT_EQ(intact.ExitCode, 0) << intact.Err;
  const std::string cut = damage.Folder;
  std::vector<std::string> expected;
  int64_t below = 0;
  for (const std::string& line : intact.Lines) {
    if (line == cut) {
      continue;
    } else if (line.starts_with(cut + "/")) {
      ++below;
      continue;
    }
    expected.push_back(line);
  }
  ASSERT_GT(below, 0) << "the folder holds entries";
  const int64_t unreachable = damage.Unreachable >= 0 ? damage.Unreachable : below + 1;

  // Like find, the driver lists what it can, names what it could not reach
  // on its standard error and ends with 1.
  const std::string told = "entries have no path and are left out";
  const TDriverRun listed = RunDriver(image, {}, folder.Path());
  EXPECT_EQ(listed.ExitCode, 1) << listed.Err;
  EXPECT_NE(listed.Err.find(told), std::string::npos) << listed.Err;
  EXPECT_EQ(listed.Lines, expected);
  const TDriverRun found = RunDriver(image, {"--query", "*"}, folder.Path());
  EXPECT_EQ(found.ExitCode, 1) << found.Err;
  EXPECT_NE(found.Err.find(told), std::string::npos) << found.Err;
  EXPECT_EQ(found.Lines, listed.Lines) << "the search finds what the listing lists";
  // Started while the fill runs, the search lists what the fill adds before
  // their parents are known; it ends with the same lines.
  const TDriverRun during = RunDriver(image, {"--during-fill", "--query", "*"}, folder.Path());
  EXPECT_EQ(during.ExitCode, 1) << during.Err;
  EXPECT_EQ(during.Lines, listed.Lines) << "a search during the fill ends as the listing";
  EXPECT_EQ(std::count_if(found.Lines.begin(), found.Lines.end(),
                          [](const std::string& pLine) {
                            return pLine.find("calculating...") != std::string::npos;
                          }),
            0)
      << "a found entry without a path";
  // The fill's figures and the listing's own count agree.
  EXPECT_EQ(Figure(listed.Err, "\\(unreachable"), unreachable) << listed.Err;
  EXPECT_EQ(Figure(listed.Err, ", unreachable"), unreachable) << listed.Err;
  EXPECT_EQ(Figure(found.Err, "\\(unreachable"), unreachable) << found.Err;

  // The fill itself: its figures and one scan error with the count.
  auto root = std::make_shared<THierarchicalMftRoot>("vdisk:" + image);
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(120000));
  EXPECT_EQ(root->GetLastFillError(), "");
  EXPECT_EQ(root->GetFillStatistics().Unreachable, unreachable);
  int counted = 0;
  for (const auto& error : root->GetScanErrors())
    if (error->GetFormattedString(MetaDataColumn(TViewType::vt_Error))
            .starts_with(fmt::format("{} entries have no path", unreachable)))
      ++counted;
  EXPECT_EQ(counted, 1);
  TIndexPathWalk walk(*root);
  EXPECT_EQ(walk.Counts().Unreachable, unreachable);
  // No path runs through the damage, a file or a free record.
  if (slots.ByName.contains(damage.Folder))
    EXPECT_EQ(root->GetFullPathOfRecord(slots.ByName.at(damage.Folder).Number, "x"),
              "calculating...");
}

INSTANTIATE_TEST_SUITE_P(Damages, UnreachableEntriesTest, ::testing::ValuesIn(Damages()),
                         [](const auto& pInfo) { return std::string(pInfo.param.Id); });

} // namespace
} // namespace norvane
