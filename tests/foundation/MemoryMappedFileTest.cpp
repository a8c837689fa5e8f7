// The sliding read-only window on real files: window sizes, alignment, the
// end, refused sizes, handle ownership, and files shrinking under a reader.
#include "foundation/MemoryMappedFile.h"

#include "FileTestSupport.h"
#include "platform/ErrorCodes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

using testing::NoiseBytes;
using testing::TTempFolder;
using testing::WriteBytes;

// Turns an open failure into an exception, so that a test stops there instead of passing a null
// file on to Create. The caller receives sole ownership.
std::unique_ptr<TPositionalFile> OpenFile(const std::string& pPath) {
  TLastError error;
  auto file = TPositionalFile::Open(pPath, true, error);
  if (!file)
    throw EOSError(error.Message(), error.Code);
  return file;
}

TEST(MemoryMappedFile, HundredMegabytesGiveThreeFullWindowsAndTheRest) {
  TTempFolder folder;
  const std::string path = folder / "big.bin";
  {
    // Sparse: the size matters here, not the bytes.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Growing an empty file with ftruncate leaves a hole, so 100 MiB need hardly any disk space.
    ASSERT_EQ(::ftruncate(fd, 104857600), 0);
    ::close(fd);
  }
  auto mapped = TReadOnlyMemoryMappedFile::Create(OpenFile(path), 33554432, nullptr);
  std::vector<uint32_t> windows;
  // Each step advances by the actual window size. The last window is the rest, 104857600 - 3 *
  // 33554432 = 4194304, and the step after it lands exactly on the file size, which ends the loop.
  while (!mapped->GetEOF()) {
    windows.push_back(mapped->GetActualWindowSize());
    mapped->SetWindowPosition(mapped->GetWindowPosition() + mapped->GetActualWindowSize());
  }
  EXPECT_EQ(windows, (std::vector<uint32_t>{33554432, 33554432, 33554432, 4194304}));
  EXPECT_EQ(mapped->GetSize(), 104857600);
}

TEST(MemoryMappedFile, ShortFileIsOneWindowWithItsBytes) {
  TTempFolder folder;
  const std::string path = folder / "short.bin";
  const std::string data = NoiseBytes(1000, 1);
  WriteBytes(path, data);
  auto mapped = TReadOnlyMemoryMappedFile::Create(OpenFile(path), 0x10000, nullptr);
  ASSERT_FALSE(mapped->GetEOF());
  // The requested window of 65536 bytes is cut to the file's length; reading by the requested size
  // would run past the data.
  ASSERT_EQ(mapped->GetActualWindowSize(), 1000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->GetWindowPointer()), 1000), data);
  EXPECT_TRUE(mapped->GetReadOnly());
  // The position equal to the size is already the end, since no byte lies there.
  mapped->SetWindowPosition(1000);
  EXPECT_TRUE(mapped->GetEOF());
}

TEST(MemoryMappedFile, PositionsAlignDownOrAreRefusedWithoutAutoAlignment) {
  TTempFolder folder;
  const std::string path = folder / "align.bin";
  const std::string data = NoiseBytes(200000, 2);
  WriteBytes(path, data);
  auto mapped = TReadOnlyMemoryMappedFile::Create(OpenFile(path), 0x10000, nullptr);
  // One byte past the boundary is moved back to 65536, so a caller has to read the position again
  // to know where its data starts.
  mapped->SetWindowPosition(65537);
  EXPECT_EQ(mapped->GetWindowPosition(), 65536);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->GetWindowPointer()), 16),
            data.substr(65536, 16));

  // The same kind of offset, now 131073, is refused instead of being moved. The message has to
  // name the offset and point to the setting that would allow it.
  mapped->SetAutoAlignOffset(false);
  try {
    mapped->SetWindowPosition(65537 + 65536);
    FAIL() << "no exception";
  } catch (const EInvalidArgumentValue& error) {
    EXPECT_NE(std::string(error.what()).find("fOffset"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("You maybe want to set AutoAlignOffset to true."),
              std::string::npos);
  }
}

TEST(MemoryMappedFile, PreambleOffsetStartsInsideTheFirstWindow) {
  TTempFolder folder;
  const std::string path = folder / "bom.txt";
  WriteBytes(path, "\xEF\xBB\xBFtext");
  // The offset 3 skips the byte order mark but is no valid mapping position. The window therefore
  // starts at 0, and the reader has to add the 3 bytes itself, as the last check does.
  auto mapped = TReadOnlyMemoryMappedFile::Create(std::shared_ptr<TPositionalFile>(OpenFile(path)),
                                                  0x10000, 3, nullptr);
  EXPECT_EQ(mapped->GetWindowPosition(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->GetWindowPointer()) + 3, 4), "text");
}

TEST(MemoryMappedFile, BeyondTheEndIsTheEndWithoutError) {
  TTempFolder folder;
  const std::string path = folder / "end.bin";
  WriteBytes(path, NoiseBytes(5000, 3));
  auto mapped = TReadOnlyMemoryMappedFile::Create(OpenFile(path), 0x10000, nullptr);
  // The position 1073741824 lies far beyond the 5000 bytes and is set back to the file size.
  EXPECT_NO_THROW(mapped->SetWindowPosition(1 << 30));
  EXPECT_TRUE(mapped->GetEOF());
  EXPECT_EQ(mapped->GetWindowPosition(), 5000);
}

TEST(MemoryMappedFile, WindowLargerThanTheFileIsRefused) {
  TTempFolder folder;
  const std::string path = folder / "size.bin";
  WriteBytes(path, NoiseBytes(5000, 3));
  auto mapped = TReadOnlyMemoryMappedFile::Create(OpenFile(path), 0x10000, nullptr);
  try {
    // An explicit resize is strict by a single byte, although Create accepted 65536 for the same
    // file and merely shortened the window.
    mapped->SetWindowSize(5001);
    FAIL() << "no exception";
  } catch (const EInvalidArgumentValue& error) {
    EXPECT_STREQ(error.what(), "The parameter pNewWindowSize was invalid: \"5001\"     (Window "
                               "size larger than file.)");
  }
  // The refused call leaves the object usable, and a smaller window can still be set.
  mapped->SetWindowSize(100);
  EXPECT_EQ(mapped->GetActualWindowSize(), 100u);
}

TEST(MemoryMappedFile, EmptyFileRaisesAnOperatingSystemError) {
  TTempFolder folder;
  const std::string path = folder / "empty.bin";
  WriteBytes(path, "");
  // An empty file offers nothing to map, so Create raises; callers have to handle this case before
  // they rely on GetEOF.
  EXPECT_THROW(TReadOnlyMemoryMappedFile::Create(OpenFile(path), 0x10000, nullptr), EOSError);
}

TEST(MemoryMappedFile, ReleasingTheObjectClosesItsHandle) {
  TTempFolder folder;
  const std::string path = folder / "handle.bin";
  WriteBytes(path, "abc");
  auto file = OpenFile(path);
  // The number is taken before the file is moved into the mapping, because the pointer is empty
  // afterwards.
  const int descriptor = file->Descriptor();
  auto mapped = TReadOnlyMemoryMappedFile::Create(std::move(file), 0x10000, nullptr);
  EXPECT_NE(::fcntl(descriptor, F_GETFD), -1);
  mapped.reset();
  // fcntl with F_GETFD fails on a closed descriptor. The probe is meaningful because nothing opens
  // another file in between that could reuse the number.
  EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
}

TEST(MemoryMappedFile, ObjectMadeFromAFileHandleDisposesItWhenReleased) {
  TTempFolder folder;
  const std::string path = folder / "ihandle.bin";
  WriteBytes(path, "content");
  std::shared_ptr<IHandle> handle = TFileHandle::Construct(path);
  const int descriptor = handle->GetHandle();
  ASSERT_GE(descriptor, 0);
  // The test keeps its own reference to the handle, so the mapping must dispose it explicitly;
  // dropping a reference would not close it.
  auto mapped = TReadOnlyMemoryMappedFile::Create(handle, 0x10000, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->GetWindowPointer()), 7), "content");
  mapped.reset();
  EXPECT_FALSE(handle->IsValid());
  EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
}

TEST(MemoryMappedFile, InvalidFileHandleRaisesItsOpenError) {
  TTempFolder folder;
  try {
    // Construct does not raise for a missing file. The error stays with the invalid handle until
    // Create reports it with its original code.
    TReadOnlyMemoryMappedFile::Create(TFileHandle::Construct(folder / "missing"), 0x10000, nullptr);
    FAIL() << "no exception";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ERROR_FILE_NOT_FOUND);
  }
}

TEST(MemoryMappedFile, TruncatedFileRaisesEOSErrorAndTheProcessLives) {
  TTempFolder folder;
  const std::string path = folder / "truncated.bin";
  const std::string data = NoiseBytes(1 << 20, 4);
  WriteBytes(path, data);
  auto mapped = TReadOnlyMemoryMappedFile::Create(OpenFile(path), 0x10000, nullptr);
  // The window read before the truncation stays readable.
  const std::string first(reinterpret_cast<const char*>(mapped->GetWindowPointer()), 0x10000);
  // Shrinks the file behind the open mapping. Of the window starting at 65536 only 100000 - 65536
  // = 34464 bytes remain.
  ASSERT_EQ(::truncate(path.c_str(), 100000), 0);
  EXPECT_EQ(first, data.substr(0, 0x10000));
  try {
    mapped->SetWindowPosition(0x10000); // only 34,464 of 65,536 bytes are left
    FAIL() << "no exception";
  } catch (const EOSError& error) {
    // The shortage is reported as an exception when the window moves, before a reader touches
    // pages that no longer exist, which would end the process with a signal.
    EXPECT_EQ(error.ErrorCode(), ERROR_HANDLE_EOF);
    EXPECT_NE(error.Message().find("truncated"), std::string::npos) << error.Message();
  }
  // After the failure the object counts as being at its end, so a loop that tests GetEOF stops.
  EXPECT_TRUE(mapped->GetEOF());
  // Entirely past the new end: the same clear error.
  EXPECT_THROW(mapped->SetWindowPosition(0x40000), EOSError);
}

TEST(MemoryMappedFile, NoFileIsRefused) {
  // A null file is a caller's mistake and raises another exception type than the EOSError of a
  // file that cannot be mapped.
  EXPECT_THROW(
      TReadOnlyMemoryMappedFile::Create(std::shared_ptr<TPositionalFile>(), 0x10000, 0, nullptr),
      EUnknownValueException);
}

} // namespace
} // namespace norvane
