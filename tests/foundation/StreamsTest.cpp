// The buffered file stream on real files: opening modes, atomic replacement,
// encodings read and written (checked with iconv and cmp), line reading edge
// cases, and files removed or truncated while being read.
#include "foundation/Streams.h"

#include "FileTestSupport.h"
#include "platform/ErrorCodes.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

using fstest::FolderEntries;
using testing::ReadBytes;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TTempFolder;
using testing::WriteBytes;

/// Every line of a file through ReadLine, with the results.
struct TLines {
  std::vector<std::string> Texts;
  // Result i belongs to text i. The negative result that ends the reading goes into neither
  // vector, so both have the same size.
  std::vector<int32_t> Results;
  const TEncoding* Encoding = nullptr;
};

// Calls ReadLine until the result is negative. A result of 0 is an empty line and must not end the
// loop: "a", LF, LF, "b" gives 1, 0, 1 and then the end.
TLines ReadAllLines(const std::string& pPath) {
  TVellFileStream stream(pPath, fmOpenRead);
  TLines lines;
  std::string line;
  for (;;) {
    const int32_t result = stream.ReadLine(line);
    // Read before the check for the end: an empty file ends on the first call, and its encoding
    // would stay null if this line came after the break.
    lines.Encoding = stream.Encoding();
    if (result < 0) {
      EXPECT_EQ(line, "") << "the end must return an empty text";
      break;
    }
    lines.Texts.push_back(line);
    lines.Results.push_back(result);
  }
  return lines;
}

// ---------------------------------------------------------------------------
// Opening

TEST(VellFileStream, AppendWritesAfterTheOldContent) {
  TTempFolder folder;
  const std::string path = folder / "log.txt";
  WriteBytes(path, "old\r\n");
  {
    // The inner block ends the stream's life before the file is read. There is no call of Close
    // here, so the destructor has to write out the buffered text.
    TVellFileStream stream(path, true);
    stream.WriteAnsiStringLine("new");
  }
  EXPECT_EQ(ReadBytes(path), "old\r\nnew\r\n");
}

TEST(VellFileStream, WithoutAppendTheFileIsReplaced) {
  TTempFolder folder;
  const std::string path = folder / "settings.xml";
  WriteBytes(path, "a much longer old content");
  {
    TVellFileStream stream(path, false);
    stream.WriteAnsiString("new");
  }
  EXPECT_EQ(ReadBytes(path), "new");
}

TEST(VellFileStream, MissingFileInMissingFoldersIsCreatedWithThem) {
  TTempFolder folder;
  const std::string path = folder / "one/two/file.txt";
  {
    TVellFileStream stream(path, false);
    stream.WriteAnsiString("x");
  }
  EXPECT_EQ(ReadBytes(path), "x");
}

TEST(VellFileStream, OpenErrorsNameTheFileAndTheSystemMessage) {
  TTempFolder folder;
  const std::string missing = folder / "missing.txt";
  try {
    TVellFileStream stream(missing, fmOpenRead);
    FAIL() << "no exception";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), "Cannot open file \"" + missing + "\". No such file or directory");
    EXPECT_EQ(error.ErrorCode(), ERROR_FILE_NOT_FOUND);
  }
  try {
    TVellFileStream stream(-1);
    FAIL() << "no exception";
  } catch (const EFOpenError& error) {
    // rfind with start 0 can match only at the very beginning, so this is a prefix test. The
    // quotes are empty because a bare handle has no path, and the system message that follows is
    // left open.
    EXPECT_EQ(error.Message().rfind("Cannot open file \"\". ", 0), 0u) << error.Message();
  }
}

TEST(VellFileStream, CreateFileStreamLongPathRaisesEOSErrorWithTheFirstErrorInside) {
  TTempFolder folder;
  WriteBytes(folder / "plain", "x");
  // A folder below a plain file cannot exist.
  try {
    CreateFileStreamLongPath(folder / "plain/sub/file.txt");
    FAIL() << "no exception";
  } catch (const EOSError& error) {
    EXPECT_NE(error.ErrorCode(), 0u);
    EXPECT_NE(error.Message().find("Cannot create file"), std::string::npos);
    // std::rethrow_exception must not get a null pointer, so this check has to leave the test.
    // Rethrowing is then the way to see the type of the inner error.
    ASSERT_TRUE(error.InnerException());
    EXPECT_THROW(std::rethrow_exception(error.InnerException()), EFCreateError);
  }
  auto stream = CreateFileStreamLongPath(folder / "fine.txt");
  stream->WriteAnsiString("ok");
  stream->Close();
  EXPECT_EQ(ReadBytes(folder / "fine.txt"), "ok");
}

// ---------------------------------------------------------------------------
// Atomic replacement

TEST(VellFileStream, ReplacedFileKeepsItsOldContentUntilClose) {
  TTempFolder folder;
  const std::string path = folder / "Settings.xml";
  WriteBytes(path, "<old/>");
  TVellFileStream stream(path, fmCreate);
  // 100000 bytes are a little more than three 32 KB buffers, so part of the text has left the
  // buffer before the next check. The target must not have received it.
  stream.WriteAnsiString(std::string(100000, 'n')); // more than one buffer
  // A crash now would leave the old file: it is untouched so far.
  EXPECT_EQ(ReadBytes(path), "<old/>");
  stream.Close();
  EXPECT_EQ(ReadBytes(path), std::string(100000, 'n'));
  EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"Settings.xml"});
}

TEST(VellFileStream, FileWithTheLongestNameIsReplacedToo) {
  // The temporary name beside it must still fit in NAME_MAX.
  TTempFolder folder;
  // 255 bytes is NAME_MAX on Linux. A temporary name made by adding even one character to this
  // name would fail with ENAMETOOLONG.
  const std::string name(255, 'L');
  const std::string path = folder / name;
  WriteBytes(path, "old");
  {
    TVellFileStream stream(path, false);
    stream.WriteAnsiString("new");
  }
  EXPECT_EQ(ReadBytes(path), "new");
  EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{name});
}

TEST(VellFileStream, ExceptionWhileWritingLeavesTheOldFileAndNoTemporary) {
  TTempFolder folder;
  const std::string path = folder / "list.txt";
  WriteBytes(path, "keep me");
  try {
    // The exception destroys the stream while the stack unwinds. Its destructor must tell this
    // from the normal end of a block, where it puts the new content in place, or "half" would
    // replace the old file.
    TVellFileStream stream(path, false);
    stream.WriteAnsiString("half");
    throw std::runtime_error("failure while writing");
  } catch (const std::runtime_error&) {
    // The failure this test raises on purpose.
  }
  EXPECT_EQ(ReadBytes(path), "keep me");
  EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"list.txt"});
}

TEST(VellFileStream, ReplacementKeepsPermissionsAndSymbolicLinks) {
  TTempFolder folder;
  const std::string target = folder / "real.txt";
  const std::string link = folder / "link.txt";
  WriteBytes(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("real.txt", link.c_str()), 0);
  {
    TVellFileStream stream(link, false);
    stream.WriteAnsiString("new");
  }
  // A rename onto the link's own path would put a plain file where the link was and leave real.txt
  // with the old text. The link has to be followed first and its target replaced.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadBytes(target), "new");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(VellFileStream, ReadOnlyFileIsNotReplaced) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root may write any file";
  TTempFolder folder;
  const std::string path = folder / "readonly.txt";
  WriteBytes(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // A rename over the file would succeed, because it needs write permission on the folder and not
  // on the file. The refusal must therefore come from looking at the file's own permissions.
  EXPECT_THROW(TVellFileStream(path, false), EFCreateError);
  EXPECT_EQ(ReadBytes(path), "old");
}

TEST(VellFileStream, FolderIsNotReplaced) {
  TTempFolder folder;
  const std::string path = folder / "sub";
  std::filesystem::create_directory(path);
  EXPECT_THROW(TVellFileStream(path, static_cast<uint16_t>(fmCreate)), EFCreateError);
  // On Linux a folder can be opened for reading and fails only at the first read, so the
  // constructor has to find out itself what it has opened.
  EXPECT_THROW(TVellFileStream(path, fmOpenRead), EFOpenError);
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// ---------------------------------------------------------------------------
// Writing text

TEST(VellFileStream, WideStringsWriteTheMarkOnlyAtTheStartWhenAsked) {
  TTempFolder folder;
  const std::string path = folder / "out.txt";
  {
    TVellFileStream stream(path, false);
    // The result counts the bytes of the text without the mark: one for "h" and two for the
    // umlaut. In the next call the 3 is "x" plus CR LF, so the line break is counted.
    EXPECT_EQ(stream.WriteWideString("h\xC3\xA4", true), 3);
    EXPECT_EQ(stream.WriteWideStringLine("x", true), 3); // not at 0: no second mark
  }
  EXPECT_EQ(ReadBytes(path), "\xEF\xBB\xBFh\xC3\xA4x\r\n");
  {
    TVellFileStream stream(path, false);
    stream.SetEncoding(GetUTF8EncodingNoBOM());
    stream.WriteWideString("plain", true);
  }
  EXPECT_EQ(ReadBytes(path), "plain");
  {
    // An empty first line written without mark gets none.
    TVellFileStream stream(path, false);
    EXPECT_EQ(stream.WriteWideStringLine("", false), 2);
  }
  EXPECT_EQ(ReadBytes(path), "\r\n");
}

TEST(VellFileStream, Utf16FilesAreWhatIconvReads) {
  TTempFolder folder;
  // The letter e is written as \x65 because a hex escape takes in all hex digits that follow:
  // "\x9Fe" would be one number too large for a char. The last character needs a surrogate pair in
  // UTF-16.
  const std::string text = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9F\x98\x80";
  const struct {
    const TEncoding* Encoding;
    const char* Preamble;
    const char* IconvName;
  } cases[] = {{TEncoding::Unicode(), "\xFF\xFE", "UTF-16LE"},
               {TEncoding::BigEndianUnicode(), "\xFE\xFF", "UTF-16BE"}};
  for (const auto& entry : cases) {
    const std::string path = folder / entry.IconvName;
    {
      TVellFileStream stream(path, false);
      stream.SetEncoding(entry.Encoding);
      stream.WriteWideStringLine(text, true);
    }
    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(bytes.substr(0, 2), entry.Preamble);
    // iconv decodes what follows the mark independently of our code.
    const std::string tail = folder / "tail";
    // With the byte order named explicitly, iconv would keep the mark as a character of its own,
    // so the two bytes are cut off first.
    WriteBytes(tail, bytes.substr(2));
    EXPECT_EQ(
        RunCommand("iconv -f " + std::string(entry.IconvName) + " -t UTF-8 " + ShellQuote(tail)),
        text + "\r\n")
        << entry.IconvName;
  }
}

TEST(VellFileStream, AnsiEncodingWritesWindows1252) {
  TTempFolder folder;
  const std::string path = folder / "ansi.txt";
  {
    TVellFileStream stream(path, false);
    stream.SetEncoding(TEncoding::ANSI());
    // The accented e becomes E9 and the euro sign 80. The third character, U+4E2D, has no place in
    // Windows-1252 and becomes a question mark instead of raising an error.
    stream.WriteWideString("caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD");
  }
  EXPECT_EQ(ReadBytes(path), "caf\xE9 \x80 ?");
  EXPECT_EQ(RunCommand("iconv -f WINDOWS-1252 -t UTF-8 " + ShellQuote(path)),
            "caf\xC3\xA9 \xE2\x82\xAC ?");
}

// ---------------------------------------------------------------------------
// Reading text: encodings

struct TEncodingCase {
  const char* Name;
  std::string Bytes;
  std::vector<std::string> Lines;
  const TEncoding* Encoding;
};

TEST(VellFileStreamReadLine, DetectsTheEncodingOfEachKindOfFile) {
  const std::string utf8 = "h\xC3\xA4llo \xE2\x82\xAC";
  // The lines are expected in UTF-8 whatever the file holds. Without a mark, one sequence that is
  // not strict UTF-8 makes the file ANSI, and its bytes are then read one by one: C0 AF gives
  // U+00C0 and U+00AF, and the cut E2 82 gives U+00E2 and U+201A. In the UTF-16 case the units
  // D83D and DE00 join to one four-byte character. Lengths are given where the bytes contain
  // nulls.
  const TEncodingCase cases[] = {
      {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8 + "\r\nzwei", {utf8, "zwei"}, TEncoding::UTF8()},
      {"UTF-8 without mark", utf8 + "\nzwei\n", {utf8, "zwei"}, GetUTF8EncodingNoBOM()},
      {"UTF-16 LE with mark",
       std::string("\xFF\xFE"
                   "a\0\xE4\0\r\0\n\0=\xD8\0\xDE",
                   14),
       {"a\xC3\xA4", "\xF0\x9F\x98\x80"},
       TEncoding::Unicode()},
      {"Windows-1252 (not UTF-8)",
       "caf\xE9\r\n\x80uro",
       {"caf\xC3\xA9", "\xE2\x82\xAC"
                       "uro"},
       TEncoding::ANSI()},
      {"overlong UTF-8 form", "\xC0\xAF", {"\xC3\x80\xC2\xAF"}, TEncoding::ANSI()},
      {"UTF-8 surrogate", "\xED\xA0\x80", {"\xC3\xAD\xC2\xA0\xE2\x82\xAC"}, TEncoding::ANSI()},
      {"cut UTF-8 sequence at the end",
       "ok\xE2\x82",
       {"ok\xC3\xA2\xE2\x80\x9A"},
       TEncoding::ANSI()},
      {"two bytes that are no mark", "ab", {"ab"}, GetUTF8EncodingNoBOM()},
      {"empty file", "", {}, GetUTF8EncodingNoBOM()},
  };
  TTempFolder folder;
  for (const TEncodingCase& entry : cases) {
    const std::string path = folder / "case.txt";
    WriteBytes(path, entry.Bytes);
    const TLines lines = ReadAllLines(path);
    EXPECT_EQ(lines.Texts, entry.Lines) << entry.Name;
    EXPECT_EQ(lines.Encoding, entry.Encoding)
        << entry.Name << ": " << (lines.Encoding ? lines.Encoding->ClassName() : "none");
  }
}

TEST(VellFileStreamReadLine, OneInvalidByteFarDownMakesTheWholeFileAnsi) {
  TTempFolder folder;
  const std::string path = folder / "late.txt";
  // The first line is valid UTF-8 on its own; the bad byte sits beyond the
  // first buffer. Read as UTF-8 the first line would be "Ã©".
  WriteBytes(path, "\xC3\xA9\n" + std::string(40000, 'x') + "\xE9\n");
  // The bad byte is at offset 40003. That the first line already comes back as two characters
  // shows that the encoding is settled over the whole file before ReadLine returns anything.
  const TLines lines = ReadAllLines(path);
  ASSERT_EQ(lines.Texts.size(), 2u);
  EXPECT_EQ(lines.Texts[0], "\xC3\x83\xC2\xA9");
  EXPECT_EQ(lines.Encoding, TEncoding::ANSI());
}

TEST(VellFileStreamReadLine, Utf8SequenceAcrossTheBufferBoundaryStaysUtf8) {
  TTempFolder folder;
  const std::string path = folder / "boundary.txt";
  // The euro sign's three bytes straddle the 32 KB chunk boundary.
  std::string bytes(TVellFileStream::cBufferSize - 1, 'y');
  // E2 is the last byte of the first chunk, and 82 AC open the second. A check that judged each
  // chunk alone would see a cut sequence and call the file ANSI.
  bytes += "\xE2\x82\xAC\n";
  WriteBytes(path, bytes);
  const TLines lines = ReadAllLines(path);
  ASSERT_EQ(lines.Texts.size(), 1u);
  EXPECT_EQ(lines.Texts[0], bytes.substr(0, bytes.size() - 1));
  EXPECT_EQ(lines.Encoding, GetUTF8EncodingNoBOM());
}

TEST(VellFileStreamReadLine, BigEndianUtf16IsRefusedWithItsEncodingName) {
  TTempFolder folder;
  const std::string path = folder / "be.txt";
  WriteBytes(path, std::string("\xFE\xFF\0a", 4));
  TVellFileStream stream(path, fmOpenRead);
  std::string line;
  try {
    stream.ReadLine(line);
    FAIL() << "no exception";
  } catch (const EEncodingError& error) {
    EXPECT_STREQ(error.what(), "Unknown Encoding TBigEndianUnicodeEncoding");
  }
}

TEST(VellFileStreamReadLine, NonUtf8NameInAUtf8ListKeepsItsBytes) {
  // A path list written as UTF-8 with mark may carry a native name that is
  // not valid UTF-8; its bytes must survive so the file still opens.
  TTempFolder folder;
  const std::string path = folder / "_pathList.txt";
  WriteBytes(path, "\xEF\xBB\xBF/data/na\xFFme\r\n/data/ok\r\n");
  const TLines lines = ReadAllLines(path);
  // Here the mark settles the encoding, so the FF does not turn the file into ANSI as it would
  // without a mark. Read as Windows-1252 it would come back as the two bytes C3 BF and name
  // another file.
  EXPECT_EQ(lines.Texts, (std::vector<std::string>{"/data/na\xFFme", "/data/ok"}));
}

// ---------------------------------------------------------------------------
// Reading text: line breaks

TEST(VellFileStreamReadLine, LineBreakEdgeCases) {
  const struct {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Lines;
    // The result is not the length of the text: "a\rb" has three characters and gives 2. Callers
    // may compare it with 0, but must take the length from the text.
    std::vector<int32_t> Results;
  } cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}, {1, 1}},
      {"LF", "a\nb\n", {"a", "b"}, {1, 1}},
      {"last line without break", "a\nbc", {"a", "bc"}, {1, 2}},
      {"empty lines in between", "a\n\n\r\nb", {"a", "", "", "b"}, {1, 0, 0, 1}},
      {"lone CR stays in the line uncounted", "a\rb\n", {"a\rb"}, {2}},
      {"file ends in CR", "ab\r", {"ab\r"}, {2}},
      {"CR CR LF", "a\r\r\n", {"a\r\r"}, {2}},
      {"empty file", "", {}, {}},
      {"only a line break", "\n", {""}, {0}},
  };
  TTempFolder folder;
  for (const auto& entry : cases) {
    const std::string path = folder / "lines.txt";
    WriteBytes(path, entry.Bytes);
    const TLines lines = ReadAllLines(path);
    EXPECT_EQ(lines.Texts, entry.Lines) << entry.Name;
    EXPECT_EQ(lines.Results, entry.Results) << entry.Name;
  }
}

TEST(VellFileStreamReadLine, ReadingPastTheEndKeepsReturningMinusOne) {
  TTempFolder folder;
  const std::string path = folder / "one.txt";
  WriteBytes(path, "only");
  TVellFileStream stream(path, fmOpenRead);
  std::string line;
  EXPECT_EQ(stream.ReadLine(line), 4);
  for (int i = 0; i < 3; ++i) {
    // The old value shows that ReadLine clears its argument at the end too and does not merely
    // leave it alone.
    line = "stale";
    EXPECT_EQ(stream.ReadLine(line), -1);
    EXPECT_EQ(line, "");
  }
}

TEST(VellFileStreamReadLine, LinesLongerThanTheBufferAndBreaksAcrossIt) {
  TTempFolder folder;
  const std::string path = folder / "long.txt";
  const std::string longLine(3 * TVellFileStream::cBufferSize + 5, 'L');
  // The CR of the second line is the buffer's last byte, its LF the next
  // buffer's first.
  const std::string second(
      TVellFileStream::cBufferSize - 1 - (longLine.size() + 1) % TVellFileStream::cBufferSize, 's');
  WriteBytes(path, longLine + "\n" + second + "\r\nend");
  // Guards the arithmetic of the test itself. With 32768 bytes per buffer the first line and its
  // LF take 98310 bytes, and 32761 times "s" follow, so the CR is at offset 131071 and the LF at
  // 131072, which is the start of the fifth buffer.
  ASSERT_EQ((longLine.size() + 1 + second.size()) % TVellFileStream::cBufferSize,
            TVellFileStream::cBufferSize - 1);
  const TLines lines = ReadAllLines(path);
  ASSERT_EQ(lines.Texts.size(), 3u);
  EXPECT_EQ(lines.Texts[0], longLine);
  EXPECT_EQ(lines.Texts[1], second);
  EXPECT_EQ(lines.Texts[2], "end");
  // grep sees the same number of lines.
  EXPECT_EQ(RunCommand("grep -c '' " + ShellQuote(path)), "3\n");
}

TEST(VellFileStreamReadLine, Utf16LinesBreakOnUnitsNotBytes) {
  TTempFolder folder;
  const std::string path = folder / "u16.txt";
  // U+0A0D holds the bytes 0D 0A, which must not end the line.
  WriteBytes(path, std::string("\xFF\xFE\x0D\x0A\r\0\n\0x\0", 10));
  // The units after the mark are 0A0D, 000D, 000A and 0078. The first one is an ordinary
  // character, E0 A8 8D in UTF-8, and only the second and third form the line break.
  const TLines lines = ReadAllLines(path);
  EXPECT_EQ(lines.Texts, (std::vector<std::string>{"\xE0\xA8\x8D", "x"}));
}

// ---------------------------------------------------------------------------
// Files changing under the reader

TEST(VellFileStreamReadLine, FileRemovedWhileReadIsReadToTheEnd) {
  TTempFolder folder;
  const std::string path = folder / "removed.txt";
  std::string content;
  for (int i = 0; i < 5000; ++i)
    content += "line " + std::to_string(i) + "\n";
  WriteBytes(path, content);
  TVellFileStream stream(path, fmOpenRead);
  std::string line;
  ASSERT_EQ(stream.ReadLine(line), 6);
  // unlink takes away the name, while the open descriptor keeps the data. The content is 48890
  // bytes, more than one buffer, so the stream cannot finish from its first buffer alone.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  int count = 1;
  while (stream.ReadLine(line) >= 0)
    ++count;
  EXPECT_EQ(count, 5000);
  EXPECT_EQ(line, "");
}

TEST(VellFileStreamReadLine, FileTruncatedWhileReadEndsCleanly) {
  TTempFolder folder;
  const std::string path = folder / "truncated.txt";
  std::string content;
  for (int i = 0; i < 20000; ++i)
    content += "entry " + std::to_string(i) + "\n";
  WriteBytes(path, content);
  TVellFileStream stream(path, fmOpenRead);
  std::string line;
  ASSERT_EQ(stream.ReadLine(line), 7);
  // Unlike unlink, this shortens the very file the stream holds open, so the unread data is gone.
  // The next read from it delivers nothing, which must count as the end and not as an error.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  int count = 0;
  while (stream.ReadLine(line) >= 0)
    ++count;
  // What was buffered before the truncation is read, then the end comes.
  EXPECT_LT(count, 20000);
  EXPECT_EQ(stream.ReadLine(line), -1);
}

// ---------------------------------------------------------------------------
// Bytes

TEST(VellFileStream, WholeStringReadsFromTheStartOrFromThePosition) {
  TTempFolder folder;
  const std::string path = folder / "whole.bin";
  WriteBytes(path, std::string("ab\0cd\xFF"
                               "e",
                               7));
  TVellFileStream stream(path, fmOpenRead);
  stream.SetPosition(3);
  std::string bytes;
  // With false the position 3 set above is ignored and the text is read from the start, all 7
  // bytes including the null.
  EXPECT_EQ(stream.ReadAnsiString(bytes, false), 7);
  EXPECT_EQ(bytes, std::string("ab\0cd\xFF"
                               "e",
                               7));
  stream.SetPosition(2);
  std::u16string units;
  // From position 2 the bytes are 00 63 64 FF 65. They are paired low byte first into 6300 and
  // FF64 without any decoding, and 65 is left over.
  EXPECT_EQ(stream.ReadWideString(units), 2); // odd last byte not read
  EXPECT_EQ(units, (std::u16string{u'\x6300', u'\xFF64'}));
}

TEST(VellFileStream, BufferedReadsWritesAndSeeksAgreeWithTheFile) {
  TTempFolder folder;
  const std::string path = folder / "rw.bin";
  const std::string data = testing::NoiseBytes(200000, 11);
  {
    TVellFileStream stream(path, static_cast<uint16_t>(fmCreate));
    for (size_t pos = 0; pos < data.size(); pos += 1234)
      stream.WriteBuffer(data.data() + pos, std::min<size_t>(1234, data.size() - pos));
    EXPECT_EQ(stream.Size(), 200000);
    stream.SetPosition(100);
    char chunk[50];
    stream.ReadBuffer(chunk, sizeof chunk);
    EXPECT_EQ(std::string(chunk, 50), data.substr(100, 50));
    // The read before took the bytes 100 to 149. If it filled a buffer beyond them, the write must
    // still land at 150 and not where the read-ahead ended.
    stream.WriteAnsiString("XYZ"); // at 150
    stream.Seek(-3, TSeekOrigin::soEnd);
    stream.WriteAnsiString("END");
    stream.SetSize(199999 + 1);
  }
  std::string expected = data;
  expected.replace(150, 3, "XYZ");
  expected.replace(199997, 3, "END");
  const std::string expectedPath = folder / "expected.bin";
  WriteBytes(expectedPath, expected);
  // cmp -s prints nothing and reports a difference by its exit status, so this check relies on
  // RunCommand throwing when the status is not zero.
  EXPECT_NO_THROW(RunCommand("cmp -s " + ShellQuote(path) + " " + ShellQuote(expectedPath)));
}

TEST(VellFileStream, StreamAdaptersPassReadsSeeksAndSizesBothWays) {
  TTempFolder folder;
  const std::string path = folder / "adapted.bin";
  WriteBytes(path, "0123456789");
  TVellFileStream file(path, fmOpenRead);
  // The file is wrapped twice, once into the interface and once back into a TStream. The file is
  // declared first and so outlives the adapters that use it.
  std::unique_ptr<TStream> stream = CreateOleStreamAdapter(CreateStreamAdapter(file));
  EXPECT_EQ(stream->Size(), 10);
  EXPECT_EQ(stream->Seek(-4, TSeekOrigin::soEnd), 6);
  char bytes[8] = {};
  EXPECT_EQ(stream->Read(bytes, sizeof bytes), 4u); // short read at the end
  EXPECT_EQ(std::string(bytes, 4), "6789");
  EXPECT_EQ(stream->Read(bytes, sizeof bytes), 0u);
  // Writing to a read-only file fails through both adapters as an error.
  EXPECT_THROW(stream->Write("x", 1), EOleError);
}

TEST(VellFileStream, ClosedStreamRefusesUse) {
  TTempFolder folder;
  TVellFileStream stream(folder / "closed.txt", false);
  stream.Close();
  stream.Close();
  EXPECT_THROW(stream.WriteAnsiString("x"), EStreamError);
}

TEST(VellFileStream, SharedEncodingIsOneObjectForAllThreads) {
  std::vector<const TEncoding*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = GetUTF8EncodingNoBOM(); });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(std::set<const TEncoding*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0]->ClassName(), "TUTF8EncodingNoBOM");
  EXPECT_EQ(seen[0]->GetPreamble(), "");
}

TEST(Utf8Utf16, UnpairedSurrogatesRoundTripAndPairsCombine) {
  const std::u16string units = {u'a', static_cast<char16_t>(0xD800), u'b'};
  const std::string wtf8 = Utf16ToUtf8(units);
  EXPECT_EQ(wtf8, "a\xED\xA0\x80"
                  "b");
  EXPECT_EQ(Utf8ToUtf16(wtf8), units);
  const std::u16string pair = {static_cast<char16_t>(0xD83D), static_cast<char16_t>(0xDE00)};
  EXPECT_EQ(Utf16ToUtf8(pair), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), pair);
  // A byte that starts no sequence cannot be told in UTF-16: U+FFFD.
  EXPECT_EQ(Utf8ToUtf16("\xFF"), std::u16string(1, static_cast<char16_t>(0xFFFD)));
  // The strict check refuses what WTF-8 keeps.
  EXPECT_FALSE(IsValidUtf8(wtf8));
  EXPECT_TRUE(IsValidUtf8("\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(IsValidUtf8("\xE0\x80\xAF")); // overlong
}

TEST(VellFileStreamReadLine, AboveTheUnicodeRangeIsNotUtf8) {
  TTempFolder folder;
  const std::string path = folder / "range.txt";
  WriteBytes(path, "\xF4\x8F\xBF\xBF");
  EXPECT_EQ(ReadAllLines(path).Encoding, GetUTF8EncodingNoBOM()); // U+10FFFF itself
  // F4 90 80 80 would be U+110000, one above the highest code point, so the file falls back to
  // ANSI.
  WriteBytes(path, "\xF4\x90\x80\x80");
  EXPECT_EQ(ReadAllLines(path).Encoding, TEncoding::ANSI());
}

} // namespace
} // namespace norvane
