// Digests against the RFC's vectors and against md5sum/sha256sum on the same
// files; streams that return short reads; the records and FNV-1a.
#include "foundation/HashUtils.h"

#include "FileTestSupport.h"
#include "foundation/detail/Md5.h"
#include "platform/ErrorCodes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

using testing::NoiseBytes;
using testing::ShellQuote;
using testing::ToolDigest;
using testing::TTempFolder;
using testing::WriteBytes;

std::string Repeat(std::string_view pText, int pCount) {
  std::string result;
  for (int i = 0; i < pCount; ++i)
    result += pText;
  return result;
}

// Hashes the text in one call and serves as the expected value in the tests below, so those rest
// on the RFC vectors that check this path first.
std::string Md5Text(std::string_view pText) {
  return TMD5::CalculateText(pText).ToString();
}

// RFC 1321, appendix A.5.
TEST(HashUtilsMd5, MatchesTheRfcTestSuite) {
  // The lengths matter as well as the texts: 62 characters leave no room in the first 64-byte
  // block for the padding byte and the 8-byte length, and the 80 digits fill more than one block
  // with data.
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {Repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : cases)
    EXPECT_EQ(Md5Text(text), digest) << '"' << text << '"';
}

TEST(HashUtilsSha256, MatchesPublishedVectors) {
  EXPECT_EQ(TSHA256::CalculateText("abc").ToString(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This text has 56 bytes. With the padding byte and the 8-byte length that makes 65, one more
  // than a block, so the padding needs a second block.
  EXPECT_EQ(
      TSHA256::CalculateText("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq").ToString(),
      "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(HashUtilsMd5, FeedingInPiecesGivesTheDigestOfTheWhole) {
  // Pieces that straddle the 64-byte block and the 56-byte padding limit.
  const std::string data = NoiseBytes(1000, 7);
  // 55 bytes are the most that still fit one block with their padding (55 + 1 + 8 = 64). A piece
  // of 999 leaves a last piece of a single byte.
  for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 999u}) {
    detail::TMd5Context context;
    for (size_t pos = 0; pos < data.size(); pos += piece)
      context.Update(data.data() + pos, std::min(piece, data.size() - pos));
    const std::array<uint8_t, 16> digest = context.Finish();
    EXPECT_EQ(THashUtils::ToString(digest), Md5Text(data)) << "piece " << piece;
  }
}

// Sizes around the block and padding limits, one above 1 MB, one above the
// 4 MiB stream buffer and one above the 32 MiB file window.
class HashUtilsFiles : public ::testing::TestWithParam<size_t> {};

// Each size is hashed through both path forms and the stream form. The expected digests come from
// the command line tools, so an error shared by the three forms would still show.
TEST_P(HashUtilsFiles, FileDigestsMatchMd5sumAndSha256sum) {
  TTempFolder folder;
  const std::string path = folder / "data.bin";
  WriteBytes(path, NoiseBytes(GetParam(), static_cast<unsigned>(GetParam())));
  const std::string md5 = ToolDigest("md5sum", path);
  EXPECT_EQ(TMD5::Calculate(path, true), md5);
  EXPECT_EQ(TSHA256::Calculate(path, false), ToolDigest("sha256sum", path));
  // The stream form with its 4 MiB buffer over the same file.
  TVellFileStream file(path, fmOpenRead);
  // A length of 0 means reading to the end of the stream. The stream form returns a record, hence
  // ToString, while the path forms above return the text itself.
  EXPECT_EQ(TMD5::Calculate(*CreateStreamAdapter(file), 0).ToString(), md5);
}

// The three large sizes are a multiple of 64 plus 17, 3 and 5 bytes, so the last block is a
// partial one behind the buffer or window limit.
INSTANTIATE_TEST_SUITE_P(Sizes, HashUtilsFiles,
                         ::testing::Values(0, 1, 55, 56, 63, 64, 65, 1048576 + 17, 4194304 + 3,
                                           33554432 + 5));

TEST(HashUtilsFile, EmptyFileGivesThePublishedEmptyDigests) {
  TTempFolder folder;
  const std::string path = folder / "empty";
  WriteBytes(path, "");
  EXPECT_EQ(THashUtils::Calculate(path, THashType::ht_md5, false),
            "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(THashUtils::Calculate(path, THashType::ht_sha256, false),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The ready-made empty digest must be the same text that hashing a file without content gives.
  EXPECT_EQ(THashUtils::GetEmptyHashString(THashType::ht_md5), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(HashUtilsFile, MissingFileAndFolderRaiseEOSErrorWithCodeAndPath) {
  TTempFolder folder;
  const std::string missing = folder / "missing.bin";
  try {
    TMD5::Calculate(missing, false);
    // FAIL ends the test here; without it a call that throws nothing would pass unnoticed.
    FAIL() << "no exception";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(error.Message().find(missing), std::string::npos) << error.Message();
  }
  try {
    TMD5::Calculate(folder.Path(), false);
    FAIL() << "no exception";
  } catch (const EOSError& error) {
    // A folder exists, so its code must differ from that of a missing file: access denied, not
    // file not found.
    EXPECT_EQ(error.ErrorCode(), ERROR_ACCESS_DENIED);
  }
}

TEST(HashUtilsFile, UnknownHashTypeIsRefusedBeforeOpening) {
  // The missing file would give EOSError; the type check comes first.
  EXPECT_THROW(THashUtils::Calculate("/nonexistent/x", THashType::ht_unknown, false),
               EInvalidArgumentValue);
  std::array<uint8_t, 16> digest{};
  // The lookups of empty digests report an unknown type with another exception class than
  // Calculate does.
  EXPECT_THROW(THashUtils::GetEmptyHash(THashType::ht_unknown, digest), EUnknownEnumException);
  EXPECT_THROW(THashUtils::GetEmptyHashString(THashType::ht_unknown), EUnknownEnumException);
}

TEST(HashUtilsFile, FileRemovedWhileOpenIsStillHashedWhole) {
  TTempFolder folder;
  const std::string path = folder / "gone.bin";
  const std::string data = NoiseBytes(300000, 3);
  WriteBytes(path, data);
  TLastError error;
  auto file = TPositionalFile::Open(path, true, error);
  ASSERT_TRUE(file) << error.Message();
  // The window is 0x10000 = 65536 bytes, so 300000 bytes take five windows. The mapping takes over
  // the open file through std::move.
  auto mapped = TReadOnlyMemoryMappedFile::Create(std::move(file), 0x10000, nullptr);
  // unlink removes just the name; the content lives on while the file is open. Hashing that went
  // back to the path would fail from here on.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(TMD5::Calculate(*mapped, 0).ToString(), Md5Text(data));
}

TEST(HashUtilsFile, FileTruncatedWhileHashedRaisesInsteadOfCrashing) {
  TTempFolder folder;
  const std::string path = folder / "shrinks.bin";
  WriteBytes(path, NoiseBytes(1 << 20, 4));
  TLastError error;
  auto mapped = TReadOnlyMemoryMappedFile::Create(TPositionalFile::Open(path, false, error),
                                                  0x10000, nullptr);
  // The file shrinks after the mapping was created and before hashing starts. 100000 lies in the
  // second 64 KB window, so the first window is still whole. Touching a mapped page beyond the end
  // of a file raises SIGBUS, which would end the whole test program; an EOSError is expected
  // instead.
  ASSERT_EQ(::truncate(path.c_str(), 100000), 0);
  try {
    TMD5::Calculate(*mapped, 0);
    FAIL() << "a digest of a truncated file was reported as valid";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ERROR_HANDLE_EOF);
  }
}

// ---------------------------------------------------------------------------
// Streams

/// A stream over bytes that returns at most fPiece bytes per read, with
/// S_FALSE for every short read, as pipes and network sources do.
class TShortReadStream : public ISequentialStream {
public:
  // pPiece must be above zero: with 0 each read returns no bytes, which looks like the end of the
  // data.
  TShortReadStream(std::string pData, size_t pPiece) : fData(std::move(pData)), fPiece(pPiece) {}
  int32_t Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) override {
    // The smallest of the request, the piece and the rest wins. fPosition grows by exactly this
    // amount, so the subtraction cannot go below zero. At the end the rest is 0 and the read
    // returns no bytes with S_FALSE.
    pRead = static_cast<uint32_t>(
        std::min({static_cast<size_t>(pSize), fPiece, fData.size() - fPosition}));
    std::memcpy(pBuffer, fData.data() + fPosition, pRead);
    fPosition += pRead;
    ++fReads;
    // S_FALSE appears in the middle of the data too, so a reader has to take a count of 0, not
    // this code, as the end.
    return pRead < pSize ? S_FALSE : S_OK;
  }
  int32_t Write(const void*, uint32_t, uint32_t& pWritten) override {
    pWritten = 0;
    return STG_E_WRITEFAULT;
  }
  // Public so that a test can check how many reads the digest took.
  int fReads = 0;

private:
  std::string fData;
  size_t fPiece;
  size_t fPosition = 0;
};

TEST(HashUtilsStream, ShortReadsDoNotEndTheDigestEarly) {
  const std::string data = NoiseBytes(100000, 9);
  TShortReadStream stream(data, 4096);
  EXPECT_EQ(TMD5::Calculate(stream, 0).ToString(), Md5Text(data));
  // At 4096 bytes per read, 100000 bytes need at least 25 reads: 24 full ones and one of 1696. A
  // digest that stopped at the first S_FALSE would have made far fewer.
  EXPECT_GT(stream.fReads, 20);
  // 777 is no multiple of 64, so pieces end inside hash blocks and the rest has to be carried over
  // to the next read.
  TShortReadStream again(data, 777);
  EXPECT_EQ(TSHA256::Calculate(again, 0), TSHA256::CalculateText(data));
}

/// A sequential stream over a pipe's read end.
class TPipeStream : public ISequentialStream {
public:
  // The stream borrows the pipe: it does not close it, and the pipe must stay open while the
  // stream is read.
  explicit TPipeStream(FILE* pPipe) : fPipe(pPipe) {}
  int32_t Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) override {
    // Reads from the descriptor, past the buffer of the FILE. Mixing in stdio reads on the same
    // pipe would lose bytes to that buffer.
    const ssize_t count = ::read(::fileno(fPipe), pBuffer, pSize);
    if (count < 0) {
      // The return value says just that the read failed; the reason travels as the thread's last
      // error, so it has to be set before returning.
      SetLastErrorFromErrno(errno);
      pRead = 0;
      return STG_E_READFAULT;
    }
    // A count of 0 means that the writing side is closed and everything was read; it leaves as
    // S_FALSE with no bytes.
    pRead = static_cast<uint32_t>(count);
    return pRead < pSize ? S_FALSE : S_OK;
  }
  int32_t Write(const void*, uint32_t, uint32_t&) override { return STG_E_WRITEFAULT; }

private:
  FILE* fPipe;
};

TEST(HashUtilsStream, PipeContentMatchesMd5sumOfTheFile) {
  TTempFolder folder;
  const std::string path = folder / "piped.bin";
  WriteBytes(path, NoiseBytes(2 * 1048576 + 11, 5));
  // A pipe hands out at most its capacity per read: many short reads.
  FILE* pipe = ::popen(("cat " + ShellQuote(path)).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  TPipeStream stream(pipe);
  // The pipe has to be read to its end before it is closed, as the stream works on its descriptor.
  const std::string digest = TMD5::Calculate(stream, 0).ToString();
  ::pclose(pipe);
  EXPECT_EQ(digest, ToolDigest("md5sum", path));
}

TEST(HashUtilsStream, FileStreamThroughTheAdapterMatchesSha256sum) {
  TTempFolder folder;
  const std::string path = folder / "adapted.bin";
  WriteBytes(path, NoiseBytes(200000, 6));
  TVellFileStream file(path, fmOpenRead);
  std::shared_ptr<IStream> stream = CreateStreamAdapter(file);
  std::array<uint8_t, 32> digest{};
  // The last argument is the buffer size. 1000 is no multiple of 64 (15 blocks and 40 bytes), so
  // the 200 fills for 200000 bytes keep ending inside a block.
  THashUtils::Calculate(*stream, THashType::ht_sha256, 0, digest, 1000);
  EXPECT_EQ(THashUtils::ToString(digest), ToolDigest("sha256sum", path));
}

TEST(HashUtilsStream, PositiveReadLengthCoversExactlyThatManyBytes) {
  const std::string data = NoiseBytes(10000, 2);
  TShortReadStream stream(data, 300);
  std::array<uint8_t, 16> digest{};
  // The stream holds 10000 bytes, so the stop at 2500 has to come from the length and not from the
  // end of the data. Neither the piece of 300 nor the buffer of 1024 divides 2500, so the last
  // part must be cut to size.
  THashUtils::Calculate(stream, THashType::ht_md5, 2500, digest, 1024);
  EXPECT_EQ(THashUtils::ToString(digest), Md5Text(data.substr(0, 2500)));
}

TEST(HashUtilsStream, FailedReadRaisesTheThreadsLastError) {
  class TFailingStream : public ISequentialStream {
  public:
    int32_t Read(void*, uint32_t, uint32_t& pRead) override {
      pRead = 0;
      // Set before the failing return, because the exception takes its code from here and not from
      // STG_E_READFAULT.
      SetLastError(ERROR_NETNAME_DELETED);
      return STG_E_READFAULT;
    }
    int32_t Write(const void*, uint32_t, uint32_t&) override { return STG_E_WRITEFAULT; }
  } stream;
  try {
    TMD5::Calculate(stream, 0);
    FAIL() << "no exception";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ERROR_NETNAME_DELETED);
  }
}

TEST(HashUtilsStream, BufferSizeBelowOneIsRefusedInsteadOfHashingNothing) {
  TShortReadStream stream("abc", 10);
  std::array<uint8_t, 16> digest{};
  // With an empty buffer each read would return 0 bytes, which looks like the end, and the digest
  // of no data would pass for that of the stream.
  EXPECT_THROW(THashUtils::Calculate(stream, THashType::ht_md5, 0, digest, 0),
               EInvalidArgumentValue);
  // 20 bytes could hold an MD5 digest but are still refused: here the array must have the size of
  // the hash type, whereas AssignTo accepts a longer one.
  std::array<uint8_t, 20> wrongSize{};
  EXPECT_THROW(THashUtils::Calculate(stream, THashType::ht_md5, 0, wrongSize),
               EInvalidArgumentValue);
}

// ---------------------------------------------------------------------------
// Windows

TEST(HashUtilsWindows, AnyWindowLargerThanTheGranularityGivesTheFileDigest) {
  TTempFolder folder;
  const std::string path = folder / "windows.bin";
  WriteBytes(path, NoiseBytes(1048576 + 333, 8));
  const std::string expected = ToolDigest("md5sum", path);
  // 100000 is no multiple of 64 KB: aligned windows overlap and the overlap
  // must be hashed once.
  for (uint32_t window : {0x10000u, 100000u, 0x2000000u}) {
    // 0x10000 walks through the file in 17 windows, the last with 333 bytes, and 0x2000000 covers
    // it with one. With 100000 the second window has to start at 65536, so the 34464 bytes up to
    // 100000 are mapped again and must be skipped.
    TLastError error;
    auto mapped = TReadOnlyMemoryMappedFile::Create(TPositionalFile::Open(path, true, error),
                                                    window, nullptr);
    EXPECT_EQ(TMD5::Calculate(*mapped, 0).ToString(), expected) << "window " << window;
  }
}

TEST(HashUtilsWindows, WindowThatCannotMoveForwardIsRefusedInsteadOfLooping) {
  TTempFolder folder;
  const std::string path = folder / "small.bin";
  WriteBytes(path, NoiseBytes(200000, 8));
  TLastError error;
  auto mapped =
      TReadOnlyMemoryMappedFile::Create(TPositionalFile::Open(path, true, error), 1000, nullptr);
  // After the first 1000 bytes the next window start is rounded down to a 64 KB boundary, which is
  // 0 again, so the same bytes would come back for ever. Create accepts the size; the refusal
  // comes when hashing starts.
  EXPECT_THROW(TMD5::Calculate(*mapped, 0), EInvalidArgumentValue);
}

TEST(HashUtilsWindows, CancelledReaderRaisesCancelled) {
  TTempFolder folder;
  const std::string path = folder / "cancel.bin";
  WriteBytes(path, NoiseBytes(1000, 8));
  auto token = TCustomCancellationToken::Construct();
  // Cancelled before the mapping is even created, so the outcome does not depend on timing. Create
  // itself must still succeed, as it stands outside the try block.
  token->Cancel();
  TLastError error;
  auto mapped =
      TReadOnlyMemoryMappedFile::Create(TPositionalFile::Open(path, true, error), 0x10000, token);
  try {
    TMD5::Calculate(*mapped, 0);
    FAIL() << "no exception";
  } catch (const EOSError& error) {
    // Cancelling arrives as the same exception class as a failed read; callers tell the two apart
    // by this code.
    EXPECT_EQ(error.ErrorCode(), ERROR_CANCELLED);
  }
}

TEST(HashUtilsFile, ManyThreadsHashAtOnce) {
  TTempFolder folder;
  std::vector<std::string> paths;
  std::vector<std::string> expected;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(folder / ("f" + std::to_string(i)));
    // Each file has its own length and content, so state shared by mistake between threads shows
    // up as a wrong digest. Both lists are complete before the first thread starts and are just
    // read afterwards, so they need no lock.
    const std::string data = NoiseBytes(150000 + i, 20 + i);
    WriteBytes(paths.back(), data);
    expected.push_back(TSHA256::CalculateText(data).ToString());
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // Each round lets the eight threads cover the four files twice, with t and t + 4 on the
        // same file at once. t is captured by value because the loop changes it while threads are
        // starting.
        const size_t i = static_cast<size_t>((t + round) % 4);
        if (TSHA256::Calculate(paths[i], true) != expected[i])
          ++mismatches;
      }
    });
  // All threads must be joined before the counter is read and before the locals they refer to go
  // out of scope.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// ---------------------------------------------------------------------------
// Records and texts

TEST(HashUtilsRecords, InitializedDigestIsInvalidAndHasNoText) {
  // Starts from a real digest, so the checks below show that InitializeHash overwrites it.
  TMD5Hash md5 = TMD5::CalculateText("x");
  THashUtils::InitializeHash(md5.HashByteArray);
  EXPECT_TRUE(md5.IsInvalid());
  EXPECT_EQ(md5.ToString(), "");
  EXPECT_TRUE(TSHA256Hash::Invalid().IsInvalid());
  // The digest of an empty text is a valid value and must not be confused with the invalid marker.
  EXPECT_FALSE(TSHA256::CalculateText("").IsInvalid());
}

TEST(HashUtilsRecords, CompareReadsTheFirstWordLittleEndianAndUnsigned) {
  TMD5Hash left;
  TMD5Hash right;
  // Byte 0 bigger on the left, byte 7 bigger on the right: byte 7 decides.
  left.HashByteArray[0] = 0xFF;
  // Byte 7 is the top byte of the first word: the right side is 0x0100000000000000, the left just
  // 0xFF. A plain byte by byte comparison would give the opposite order.
  right.HashByteArray[7] = 0x01;
  EXPECT_EQ(left.Compare(right), -1);
  EXPECT_EQ(right.Compare(left), 1);
  // Only the second word differs: byte 8, read unsigned.
  TMD5Hash a;
  TMD5Hash b;
  // Byte 15 is the top byte of the second word, so a holds 2^63 there and b holds 1. Read as
  // signed, a would be negative and the order would flip.
  a.HashByteArray[15] = 0x80;
  b.HashByteArray[8] = 0x01;
  EXPECT_EQ(a.Compare(b), 1);
  EXPECT_EQ(a.HashValueLow(), 0x8000000000000000ull);
  EXPECT_LT(a.HashValueLowInt64(), 0);
  EXPECT_EQ(a.Compare(a), 0);
  EXPECT_EQ(TMD5Comparer::GetInstance()->Compare(left, right), -1);
}

TEST(HashUtilsRecords, CombineIgnoresTheOrderAndHashesTheJoinedTexts) {
  std::vector<TMD5Hash> first = {TMD5::CalculateText("a"), TMD5::CalculateText("b"),
                                 TMD5::CalculateText("c")};
  std::vector<TMD5Hash> second = {first[2], first[0], first[1]};
  const TMD5Hash combined = TMD5Hash::Combine(first);
  // Combine sorts the vector it is given. That is why second, filled as c, a, b, is in Compare
  // order in the check below and can be joined as it stands.
  EXPECT_EQ(combined, TMD5Hash::Combine(second));
  EXPECT_TRUE(
      std::is_sorted(second.begin(), second.end(),
                     [](const TMD5Hash& l, const TMD5Hash& r) { return l.Compare(r) < 0; }));
  std::string joined;
  for (const TMD5Hash& hash : second)
    joined += hash.ToString();
  // The combined digest is taken over the 96 hex characters of the three texts, not over their 48
  // raw bytes.
  EXPECT_EQ(combined.ToString(), Md5Text(joined));
}

TEST(HashUtilsRecords, AssignFromTextStopsAtTheFirstBadPair) {
  TMD5Hash hash = TMD5Hash::Invalid();
  // "00" and "ff" are stored, "zz" ends the parsing, and the valid "12" behind it is not reached.
  // Starting from the invalid value makes the untouched bytes visible.
  hash.Assign(std::string_view("00ffzz12"));
  EXPECT_EQ(hash.HashByteArray[0], 0x00);
  EXPECT_EQ(hash.HashByteArray[1], 0xFF);
  EXPECT_EQ(hash.HashByteArray[2], 0xFF); // unchanged
  EXPECT_EQ(hash.HashByteArray[3], 0xFF); // unchanged
  TSHA256Hash sha;
  sha.Assign(std::string_view(TSHA256::CalculateText("abc").ToString()));
  EXPECT_EQ(sha, TSHA256::CalculateText("abc"));
}

TEST(HashUtilsRecords, StrToHashParsesPairsAndRefusesBadOnes) {
  std::array<uint8_t, 16> digest{};
  THashUtils::StrToHash("900150983CD24FB0D6963F7D28E17F72", digest);
  EXPECT_EQ(THashUtils::ToString(digest), "900150983cd24fb0d6963f7d28e17f72");
  // Unlike Assign, StrToHash raises on a bad pair ("x0"), and it also refuses a text with fewer
  // pairs than the array has bytes. Upper case digits are accepted.
  EXPECT_THROW(THashUtils::StrToHash("9001x0983cd24fb0d6963f7d28e17f72", digest), EConvertError);
  EXPECT_THROW(THashUtils::StrToHash("900150", digest), EConvertError);
}

TEST(HashUtilsRecords, ByteArraysAreCopiedAndShortOnesRefused) {
  const TMD5Hash source = TMD5::CalculateText("abc");
  std::array<uint8_t, 20> wide{};
  // A longer array is fine in both directions: the first 16 of the 20 bytes carry the digest.
  source.AssignTo(wide);
  TMD5Hash copy;
  copy.Assign(std::span<const uint8_t>(wide));
  EXPECT_EQ(copy, source);
  std::array<uint8_t, 8> shortArray{};
  EXPECT_THROW(copy.Assign(std::span<const uint8_t>(shortArray)), EInvalidArgumentValue);
  EXPECT_THROW(source.AssignTo(shortArray), EInvalidArgumentValue);
}

TEST(HashUtilsRecords, AlgorithmIdentifiers) {
  EXPECT_EQ(THashUtils::HashTypeToAlgorithmID(THashType::ht_md5), 0x8003u);
  EXPECT_EQ(THashUtils::HashTypeToAlgorithmID(THashType::ht_sha256), 0x800Cu);
  // An unknown type has no identifier and gives 0 or an empty text; it raises nothing here, unlike
  // the empty digest lookups.
  EXPECT_EQ(THashUtils::HashTypeToAlgorithmID(THashType::ht_unknown), 0u);
  EXPECT_EQ(THashUtils::HashTypeToBCryptAlgorithmID(THashType::ht_sha256), "SHA256");
  EXPECT_EQ(THashUtils::HashTypeToBCryptAlgorithmID(THashType::ht_unknown), "");
}

// ViewTypeToHashType accepts this enum declared in the test, so it is generic and picks the hash
// type by the value it is given.
enum class TTestViewType { vt_Name, vt_MD5, vt_SHA256, vt_Size };
// Supplies the type name for the error text below, which therefore reads TViewType and not
// TTestViewType.
std::string_view EnumTypeName(TTestViewType) {
  return "TViewType";
}
std::string_view EnumIdentifier(TTestViewType pValue) {
  return pValue == TTestViewType::vt_Size ? "vt_Size" : "";
}

TEST(HashUtilsRecords, ViewTypesMapToHashTypes) {
  EXPECT_EQ(THashUtils::ViewTypeToHashType(TTestViewType::vt_MD5), THashType::ht_md5);
  EXPECT_EQ(THashUtils::ViewTypeToHashType(TTestViewType::vt_SHA256), THashType::ht_sha256);
  try {
    THashUtils::ViewTypeToHashType(TTestViewType::vt_Size);
    FAIL() << "no exception";
  } catch (const EUnknownEnumException& error) {
    EXPECT_STREQ(error.what(), "Unexpected flag found for enum type TViewType: vt_Size");
  }
}

// ---------------------------------------------------------------------------
// FNV-1a

TEST(HashUtilsFnv, EmptyInputGivesTheOffsetBasis) {
  EXPECT_EQ(THashUtils::FNV1a32(""), 0x811C9DC5u);
  EXPECT_EQ(THashUtils::FNV1a(""), 0xCBF29CE484222325ull);
  // A null pointer is allowed when the length is 0, and the start value comes back unchanged.
  EXPECT_EQ(THashUtils::FNV1a(nullptr, 0), 0xCBF29CE484222325ull);
}

TEST(HashUtilsFnv, TextsAreHashedByWholeUtf16Units) {
  // One unit 0x0041: its high byte is not hashed separately.
  EXPECT_EQ(THashUtils::FNV1a32("A"), (0x811C9DC5u ^ 0x41u) * 0x01000193u);
  // Published 64-bit FNV-1a of "a".
  EXPECT_EQ(THashUtils::FNV1a("a"), 0xAF63DC4C8601EC8Cull);
  // "é" is one unit 0x00E9, not its two UTF-8 bytes.
  const uint8_t e9 = 0xE9;
  EXPECT_EQ(THashUtils::FNV1a("\xC3\xA9"), THashUtils::FNV1a(&e9, 1));
  // A character beyond the BMP is its two surrogate units.
  uint32_t expected = 0x811C9DC5u;
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D, and its lower ten,
  // 0x200, give 0xDE00.
  for (uint32_t unit : {0xD83Du, 0xDE00u})
    expected = (expected ^ unit) * 0x01000193u;
  EXPECT_EQ(THashUtils::FNV1a32("\xF0\x9F\x98\x80"), expected);
}

} // namespace
} // namespace norvane
