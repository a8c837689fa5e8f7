// File data read through the volume (TMftDataStream) against the same files
// read through an ntfs-3g mount of the same image, an independent reader:
// resident files, files in one run and in many (a run list long enough to
// move into extension records behind an attribute list), sparse files,
// compressed files (compressible, incompressible, all zeros, with holes, a
// last unit cut short) and named streams, on 4 KiB and on 512-byte clusters
// (a compression unit of two LZNT1 chunks). Also what opening a stream that
// is not there says.
#include "ntfs/MftDataStream.h"

#include "RegistryTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/NtfsVolume.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace norvane {
namespace {

using namespace registry_test;

// The paths and stream names here must match the rows of StreamCases(): RecordOf and Ntfs3gBytes
// throw for a name the image lacks, which ends the test. Several sizes are odd on purpose. 12345
// bytes is three 4 KiB clusters and 57 bytes, and 70001 is one 64 KiB compression unit and 4465
// bytes, so those files end inside a cluster and inside a unit.
constexpr const char* kDataTree = R"(
volume size=48M
file "Plain/tiny.txt" text="a tiny resident text"
file "Plain/odd size.bin" size=12345 fill=pattern marks=12339:ending
file "Runs/few.bin" size=80K fill=pattern fragments=20 marks=8190:across
file "Runs/many.bin" size=2400K fill=random fragments=600 marks=1000000:quokka
file "Sparse/partly.bin" size=8M sparse data=1M+64K,5M+100001 fill=pattern
file "Sparse/hole.bin" size=3M sparse
dir Packed compressed
file "Packed/compressible.bin" size=300K fill=pattern marks=65533:wombat
file "Packed/incompressible.bin" size=200K fill=random
file "Packed/tail.txt" size=70001 fill=pattern
file "Packed/zeros.bin" size=200K
file "Packed/holes and data.bin" size=2M sparse data=100K+70K,600K+5K,1500K+200K fill=random marks=700000:numbat
file "Packed/small.txt" text="resident in a compressed folder"
file "Streams/host.txt" text="the host's own text"
stream "Streams/host.txt" small text="a small stream"
stream "Streams/host.txt" big size=40K fill=pattern
dir "Streams/folder"
)";

// One parameter of the suite. The tree stays the same for every case; Options alone changes how
// MakeImage formats the volume.
struct TClusterCase {
  const char* Name;
  std::vector<std::string> Options;
};

// gtest prints a parameter through this operator; without it a failure would show the raw bytes of
// the struct.
std::ostream& operator<<(std::ostream& pOut, const TClusterCase& pCase) {
  return pOut << pCase.Name;
}

/// One file or stream of the tree and what its layout must be, so that each
/// row reads the kind of data it names.
struct TStreamCase {
  // Relative to the mount point. It also goes to TMftDataStream::Open as the name for its
  // messages.
  const char* Path;
  const char* Stream; ///< "" for the unnamed data stream
  // Text for the trace only; the check itself is IsKind.
  const char* Kind;
  // Asked of the opened stream, so that a file laid out otherwise than the row says fails instead
  // of passing without testing its kind.
  std::function<bool(const TMftDataStream&)> IsKind;
};

bool Resident(const TMftDataStream& pStream) {
  return pStream.IsResident();
}
bool OneRun(const TMftDataStream& pStream) {
  return !pStream.IsResident() && pStream.RunCount() == 1 && !pStream.IsCompressed();
}
// Four runs are enough: few.bin asks for 20 fragments, and the row still holds if some of them end
// up next to each other.
bool SeveralRuns(const TMftDataStream& pStream) {
  return pStream.RunCount() >= 4 && !pStream.HasHoles() && !pStream.IsCompressed();
}
// The record count is what shows that the run list has left the base record; a high run count
// alone would not prove it.
bool RunsInExtensionRecords(const TMftDataStream& pStream) {
  return pStream.RunCount() >= 100 && pStream.RecordCount() > 1 && !pStream.HasHoles();
}
bool Sparse(const TMftDataStream& pStream) {
  return pStream.HasHoles() && !pStream.IsCompressed();
}
// Says nothing of holes, because a unit that does not shrink is stored raw in all its clusters and
// leaves none.
bool Compressed(const TMftDataStream& pStream) {
  return pStream.IsCompressed();
}
// Holes are expected even where the tree names no sparse range. A unit that compresses fills only
// the first of its 16 clusters and the run list gives the rest as a hole; a unit of zeros is a
// hole throughout.
bool CompressedWithHoles(const TMftDataStream& pStream) {
  return pStream.IsCompressed() && pStream.HasHoles();
}

const std::vector<TStreamCase>& StreamCases() {
  static const std::vector<TStreamCase> cases = {
      {"Plain/tiny.txt", "", "resident", Resident},
      {"Plain/odd size.bin", "", "one run", OneRun},
      {"Runs/few.bin", "", "several runs", SeveralRuns},
      {"Runs/many.bin", "", "runs in extension records", RunsInExtensionRecords},
      {"Sparse/partly.bin", "", "sparse", Sparse},
      {"Sparse/hole.bin", "", "sparse", Sparse},
      {"Packed/compressible.bin", "", "compressed", CompressedWithHoles},
      {"Packed/incompressible.bin", "", "compressed", Compressed},
      {"Packed/tail.txt", "", "compressed", CompressedWithHoles},
      {"Packed/zeros.bin", "", "compressed", CompressedWithHoles},
      {"Packed/holes and data.bin", "", "compressed and sparse", CompressedWithHoles},
      {"Packed/small.txt", "", "resident", Resident},
      {"Streams/host.txt", "", "resident", Resident},
      {"Streams/host.txt", "small", "resident named stream", Resident},
      {"Streams/host.txt", "big", "named stream in clusters", OneRun},
  };
  return cases;
}

/// What ntfs-3g reads of a file (pStream empty) or of its named stream (its
/// user.* extended attribute).
std::string Ntfs3gBytes(const std::string& pPath, const std::string& pStream) {
  if (!pStream.empty()) {
    const std::string name = "user." + pStream;
    // A zero size asks only for the length of the attribute, so that the buffer can be made to
    // fit.
    const ssize_t size = ::getxattr(pPath.c_str(), name.c_str(), nullptr, 0);
    if (size < 0)
      throw std::runtime_error("no stream " + name + " on " + pPath + ": " + std::strerror(errno));
    std::string bytes(static_cast<size_t>(size), '\0');
    // Anything but the length just reported counts as a failure, so a short value is never taken
    // for the whole stream.
    if (::getxattr(pPath.c_str(), name.c_str(), bytes.data(), bytes.size()) != size)
      throw std::runtime_error("cannot read " + name + " of " + pPath);
    return bytes;
  }
  const int fd = ::open(pPath.c_str(), O_RDONLY);
  if (fd < 0)
    throw std::runtime_error("cannot open " + pPath + ": " + std::strerror(errno));
  std::string bytes;
  char buffer[65536];
  ssize_t read = 0;
  // A read may give less than the buffer holds, so the loop runs until 0 (the end) or a negative
  // result (an error).
  while ((read = ::read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<size_t>(read));
  ::close(fd);
  // Checked after the close, so that the descriptor is released before the throw.
  if (read < 0)
    throw std::runtime_error("cannot read " + pPath);
  return bytes;
}

/// The record number of a file: ntfs-3g's inode numbers are record numbers.
int64_t RecordOf(const std::string& pPath) {
  struct stat status {};
  if (::stat(pPath.c_str(), &status) != 0)
    throw std::runtime_error("cannot stat " + pPath + ": " + std::strerror(errno));
  return static_cast<int64_t>(status.st_ino);
}

/// Reads [pOffset, pOffset + pSize) through the stream in pieces of pPiece
/// bytes; the bytes it gave, or a failure text.
std::string ReadThrough(const TMftDataStream& pStream, int64_t pOffset, size_t pSize,
                        size_t pPiece) {
  std::string bytes;
  std::vector<char> buffer(pPiece);
  // The offset moves by what was really read, so short reads are continued and leave no gap.
  while (bytes.size() < pSize) {
    TLastError error;
    const int64_t read = pStream.ReadAt(pOffset + static_cast<int64_t>(bytes.size()), buffer.data(),
                                        std::min(pPiece, pSize - bytes.size()), error);
    // Thrown, so that an error ends the test and cannot pass for a short file.
    if (read < 0)
      throw std::runtime_error("read failed: " + error.Message());
    // The end of the stream: the result is then shorter than pSize, which callers use by asking
    // for more than there is.
    if (read == 0)
      break;
    bytes.append(buffer.data(), static_cast<size_t>(read));
  }
  return bytes;
}

/// The first offset where two byte strings differ, for the message.
std::string FirstDifference(const std::string& pExpected, const std::string& pActual) {
  // Must come first: std::mismatch below walks the second string for the full length of the first.
  if (pExpected.size() != pActual.size())
    return fmt::format("sizes {} (ntfs-3g) and {} (volume reader)", pExpected.size(),
                       pActual.size());
  const auto [at, unused] = std::mismatch(pExpected.begin(), pExpected.end(), pActual.begin());
  return at == pExpected.end() ? "none" : fmt::format("first at byte {}", at - pExpected.begin());
}

// Holds no state: each test builds, mounts and opens an image of its own, once per cluster case.
class MftDataStreamTest : public testing::TestWithParam<TClusterCase> {};

TEST_P(MftDataStreamTest, EveryKindOfDataReadsAsNtfs3gReadsIt) {
  const TImage image = MakeImage(kDataTree, GetParam().Options);
  // Asked before Error, which also carries the reason for a skip; in the other order a machine
  // without FUSE would fail here.
  if (image.NoFuse)
    GTEST_SKIP() << "FUSE or ntfs-3g cannot be used here: " << image.Error;
  ASSERT_TRUE(image.Error.empty()) << image.Error;
  std::string mountError;
  const auto mount = TNtfs3gMount::Mount(image.Path, &mountError);
  if (!mount)
    GTEST_SKIP() << mountError;
  TLastError error;
  // Shared, because every stream of the loop below is opened on this one volume while ntfs-3g has
  // the same image mounted.
  std::shared_ptr<TNtfsVolume> volume(TNtfsVolume::Open(image.Path, error));
  ASSERT_TRUE(volume) << error.Message();

  for (const TStreamCase& row : StreamCases()) {
    SCOPED_TRACE(
        fmt::format("{}{}{} ({})", row.Path, *row.Stream ? ":" : "", row.Stream, row.Kind));
    const std::string onMount = mount->Point() + "/" + row.Path;
    const std::string expected = Ntfs3gBytes(onMount, row.Stream);
    const std::unique_ptr<TMftDataStream> stream =
        TMftDataStream::Open(volume, RecordOf(onMount), row.Stream, row.Path);
    // An EXPECT, so that the bytes are still compared when the layout is not the one wanted.
    EXPECT_TRUE(row.IsKind(*stream))
        << "runs " << stream->RunCount() << ", records " << stream->RecordCount() << ", compressed "
        << stream->IsCompressed() << ", holes " << stream->HasHoles();
    // Starts at a value no stream can have, so a size that was never set cannot match.
    int64_t size = -1;
    ASSERT_TRUE(stream->GetSize(size, error));
    EXPECT_EQ(size, static_cast<int64_t>(expected.size()));
    // Whole, in pieces that fall across clusters, chunks and units.
    for (const size_t piece : {size_t{1} << 22, size_t{65521}, size_t{4093}}) {
      // The 100 bytes too many check that reading stops at the end. The pieces of 65521 and 4093
      // bytes drift against the boundaries: the second read of 4093 covers 4093 to 8185 and so
      // crosses 4096.
      const std::string actual = ReadThrough(*stream, 0, expected.size() + 100, piece);
      // Compared as a bool, since EXPECT_EQ would print megabytes of content on a failure.
      EXPECT_TRUE(actual == expected)
          << "piece " << piece << ": " << FirstDifference(expected, actual);
    }
    // Windows that start on and just off the boundaries, read backwards so
    // that a kept compression unit is not simply reused.
    std::vector<int64_t> starts;
    // Seven boundaries apart keeps the list short. For 12345 bytes the 512 step gives 512, 4096,
    // 7680 and 11264. As at is below size, at + 1 is at most size, where substr still gives an
    // empty string.
    for (const int64_t boundary : {int64_t{512}, int64_t{4096}, int64_t{8192}, int64_t{65536}})
      for (int64_t at = boundary; at < size; at += boundary * 7)
        starts.insert(starts.end(), {at - 1, at, at + 1});
    // The tail of the file, and the only window of files of up to 512 bytes: 17 for the 20 bytes
    // of tiny.txt. The max keeps the start from going negative.
    starts.push_back(std::max<int64_t>(0, size - 3));
    std::reverse(starts.begin(), starts.end());
    for (const int64_t start : starts) {
      // Longer than two 4 KiB clusters and than the 8 KiB unit of 512-byte clusters, so a window
      // not cut short by the end always crosses such a boundary.
      const size_t length = 9000;
      const std::string actual = ReadThrough(*stream, start, length, length);
      // substr clips at the end of the string just as ReadThrough stops at the end of the stream.
      const std::string wanted = expected.substr(static_cast<size_t>(start), length);
      ASSERT_TRUE(actual == wanted) << "at " << start << ": " << FirstDifference(wanted, actual);
    }
    char byte = 0;
    // The end is no error: a read there gives 0, while a negative offset gives -1.
    EXPECT_EQ(stream->ReadAt(size, &byte, 1, error), 0) << "nothing past the end";
    EXPECT_EQ(stream->ReadAt(-1, &byte, 1, error), -1);
  }
}

TEST_P(MftDataStreamTest, StreamsThatAreNotThereSayWhy) {
  const TImage image = MakeImage(kDataTree, GetParam().Options);
  if (image.NoFuse)
    GTEST_SKIP() << "FUSE or ntfs-3g cannot be used here: " << image.Error;
  ASSERT_TRUE(image.Error.empty()) << image.Error;
  std::string mountError;
  const auto mount = TNtfs3gMount::Mount(image.Path, &mountError);
  if (!mount)
    GTEST_SKIP() << mountError;
  TLastError error;
  std::shared_ptr<TNtfsVolume> volume(TNtfsVolume::Open(image.Path, error));
  ASSERT_TRUE(volume);
  const int64_t host = RecordOf(mount->Point() + "/Streams/host.txt");
  struct TMissing {
    int64_t Record;
    std::string Stream;
    uint32_t Code;
    // Part of the message the row expects.
    std::string Text;
  };
  // "Small" differs from an existing stream only in case, so the look-up must respect case. The
  // folder is a real record without unnamed data, and the last two numbers belong to no file of
  // the tree.
  const TMissing cases[] = {
      {host, "absent", ERROR_FILE_NOT_FOUND, "it has no data stream named \"absent\""},
      {host, "Small", ERROR_FILE_NOT_FOUND, "named \"Small\""},
      {RecordOf(mount->Point() + "/Streams/folder"), "", ERROR_FILE_NOT_FOUND,
       "it has no unnamed data stream"},
      {5000, "", ERROR_FILE_NOT_FOUND, "record 5000"},
      {-1, "", ERROR_FILE_NOT_FOUND, "has no record"},
  };
  for (const TMissing& c : cases) {
    SCOPED_TRACE(fmt::format("record {} stream \"{}\"", c.Record, c.Stream));
    try {
      // The path serves the message only; the record number picks the file, so every row can pass
      // the same path.
      TMftDataStream::Open(volume, c.Record, c.Stream, "vdisk:/x.img/Streams/host.txt");
      ADD_FAILURE() << "opened";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code);
      // The opening words are the same for every row; the reason that follows them differs.
      EXPECT_NE(std::string(e.what()).find("The file \"vdisk:/x.img/Streams/host.txt\" cannot be "
                                           "read from its volume: "),
                std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Text), std::string::npos) << e.what();
    }
  }
}

// The first case passes no option and so relies on 4 KiB being the default cluster size.
INSTANTIATE_TEST_SUITE_P(Clusters, MftDataStreamTest,
                         testing::Values(TClusterCase{"Clusters4K", {}},
                                         TClusterCase{"Clusters512", {"--cluster-size", "512"}}),
                         [](const testing::TestParamInfo<TClusterCase>& pInfo) {
                           // Becomes the end of the test name, where gtest takes only letters,
                           // digits and underscores; new cases must be named accordingly.
                           return std::string(pInfo.param.Name);
                         });

} // namespace
} // namespace norvane
