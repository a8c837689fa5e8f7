/*
 * Checks text decoding, file reading and writing, handles, attributes, times, deletion, locks and
 * ownership on a real Linux file system. Tests that create files do so below their own TTempDir,
 * so they share no state. Results are compared with raw bytes from ReadFile, with the output of
 * the stat command or with direct system calls, so that a fault in the tested helpers cannot hide
 * behind another of them. Failures are expected as Windows error codes, and CodeOf turns a raising
 * call into such a code, with 0 expected from calls that should succeed. Cases that depend on
 * refused permissions run through RunUnprivileged and return a string that is asserted outside.
 */
#include "foundation/IOFiles.h"

#include "foundation/IODirectory.h"
#include "platform/Exceptions.h"
#include "tests/platform/FileSystemTestSupport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace norvane {
namespace {

using fstest::CodeOf;
using fstest::ReadFile;
using fstest::RunCommand;
using fstest::ShellQuote;
using fstest::TTempDir;
using fstest::WriteFile;

// ---------------------------------------------------------------------------
// Encodings

TEST(IOFilesEncodingTest, StrictUtf8RejectsEveryMalformedForm) {
  // The invalid rows sit at the edges of the format. C0 AF and E0 80 AF both spell U+002F in more
  // bytes than it needs, ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be
  // U+110000, one past the largest valid F4 8F BF BF. E2 announces three bytes, so "ab" E2 82 ends
  // one byte short.
  struct Case {
    const char* Name;
    std::string Bytes;
    bool Valid;
  } cases[] = {
      {"ascii", "plain", true},
      {"two-byte", "caf\xC3\xA9", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"largest", "\xF4\x8F\xBF\xBF", true},
      {"latin1 byte", "caf\xE9", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut at end", "ab\xE2\x82", false},
      {"lone continuation", "\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IsStrictUtf8(c.Bytes), c.Valid);
  }
}

// The surrogate pair row holds the units D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
// which is F0 9F 98 80 in UTF-8. A unit without its partner, or a single byte left at the end,
// becomes U+FFFD (EF BF BD) and decoding goes on instead of failing.
TEST(IOFilesEncodingTest, MarksChooseTheEncodingAndOtherBytesFallBackToWindows1252) {
  struct Case {
    const char* Name;
    // Texts with zero bytes need the std::string constructor with a length, since a plain literal
    // would end at the first zero. Literals are split after some hex escapes because a following
    // a, b, c or f would be read as another hex digit.
    std::string Bytes;
    std::string Text;
    // Only teUTF8 stands for a file with a mark. Valid UTF-8 without one is reported as
    // teUTF8NoBOM, and bytes that fail the strict check as teANSI, where each byte is decoded by
    // itself: ED A0 80 gives three characters.
    TTextEncoding Detected;
  } cases[] = {
      {"utf-8 mark",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "caf\xC3\xA9", TTextEncoding::teUTF8},
      {"utf-16 le",
       std::string("\xFF\xFE"
                   "a\0\xE9\0",
                   6),
       "a\xC3\xA9", TTextEncoding::teUTF16LE},
      {"utf-16 be", std::string("\xFE\xFF\0a\0\xE9", 6), "a\xC3\xA9", TTextEncoding::teUTF16BE},
      {"surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80",
       TTextEncoding::teUTF16LE},
      {"unpaired surrogate",
       std::string("\xFF\xFE\x3D\xD8"
                   "a\0",
                   6),
       "\xEF\xBF\xBD"
       "a",
       TTextEncoding::teUTF16LE},
      {"odd byte",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       "a\xEF\xBF\xBD", TTextEncoding::teUTF16LE},
      {"no mark, utf-8", "caf\xC3\xA9", "caf\xC3\xA9", TTextEncoding::teUTF8NoBOM},
      {"no mark, windows-1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC", TTextEncoding::teANSI},
      {"surrogate bytes are no utf-8", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC",
       TTextEncoding::teANSI},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTextEncoding detected{};
    EXPECT_EQ(DecodeTextWithDetection(c.Bytes, &detected), c.Text);
    EXPECT_EQ(detected, c.Detected);
  }
}

TEST(IOFilesEncodingTest, EncodingsRoundTripAndAnsiMarksWhatItCannotHold) {
  // One character for each UTF-8 length from one to four bytes: a, U+00E9, U+20AC and U+1F600. The
  // last lies outside the Basic Multilingual Plane, so the UTF-16 encodings must split it into a
  // pair.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  for (TTextEncoding encoding :
       {TTextEncoding::teUTF8, TTextEncoding::teUTF16LE, TTextEncoding::teUTF16BE}) {
    SCOPED_TRACE(EnumIdentifier(encoding));
    EXPECT_EQ(DecodeText(EncodeText(text, encoding), encoding), text);
  }
  // Windows-1252 holds U+00E9 as E9 and U+20AC as 80. The four-byte character has no place there
  // and becomes a single question mark, not one for each byte or UTF-16 unit.
  EXPECT_EQ(EncodeText(text, TTextEncoding::teANSI), "a\xE9\x80?");
  // EncodeText adds no byte order mark: the result is just the pair D83D DE00. The length 4 is
  // needed because the last byte is zero.
  EXPECT_EQ(EncodeText("\xF0\x9F\x98\x80", TTextEncoding::teUTF16BE),
            std::string("\xD8\x3D\xDE\x00", 4));
}

// ---------------------------------------------------------------------------
// Reading texts

TEST(IOFilesTextTest, ReadsEncodingsAndDropsTrailingLineBreaks) {
  TTempDir dir;
  // Ten bytes: the mark, then a, CR, LF and b with two bytes each. The line break inside the text
  // must survive decoding unchanged.
  WriteFile(dir / "utf16.txt", std::string("\xFF\xFE"
                                           "a\0\r\0\n\0b\0",
                                           10));
  EXPECT_EQ(ReadTextFileEx(dir / "utf16.txt"), "a\r\nb");
  WriteFile(dir / "ansi.txt", "Gr\xFC\xDF"
                              "e");
  EXPECT_EQ(ReadTextFileEx(dir / "ansi.txt"), "Gr\xC3\xBC\xC3\x9F"
                                              "e");
  // All trailing breaks go, not just the last one, while the break between a and b keeps the style
  // of the file.
  WriteFile(dir / "breaks.txt", "a\r\nb\r\n\r\n");
  EXPECT_EQ(ReadTextFileEx(dir / "breaks.txt"), "a\r\nb");
  WriteFile(dir / "unix.txt", "a\nb\n\n");
  EXPECT_EQ(ReadTextFileEx(dir / "unix.txt"), "a\nb");
  // A path wrapped in double quotes is accepted and names the same file.
  EXPECT_EQ(ReadTextFileEx("\"" + (dir / "unix.txt") + "\""), "a\nb");
  WriteFile(dir / "empty.txt", "");
  EXPECT_EQ(ReadTextFileEx(dir / "empty.txt"), "");
}

TEST(IOFilesTextTest, LinesAreSkippedAndLimited) {
  TTempDir dir;
  WriteFile(dir / "crlf.txt", "one\r\ntwo\r\nthree\r\nfour\r\n");
  WriteFile(dir / "lf.txt", "one\ntwo\nthree\nfour\n");
  // Lines are skipped before the limit counts: Max 2 with Skip 1 passes over "one" and returns
  // "two" and "three". Max 0 returns nothing, and skipping past the end gives an empty text, not
  // an error. The returned lines keep the file's own line break between them, with none after the
  // last.
  struct Case {
    int Max;
    int Skip;
    const char* Crlf;
    const char* Lf;
  } cases[] = {
      {2, 1, "two\r\nthree", "two\nthree"},
      {0, 0, "", ""},
      {-1, 0, "one\r\ntwo\r\nthree\r\nfour", "one\ntwo\nthree\nfour"},
      {-5, 2, "three\r\nfour", "three\nfour"}, // below -1 counts as all
      {10, 10, "", ""},
      {1, 0, "one", "one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Max << " " << c.Skip);
    EXPECT_EQ(ReadTextFileEx(dir / "crlf.txt", false, c.Max, c.Skip), c.Crlf);
    EXPECT_EQ(ReadTextFileEx(dir / "lf.txt", false, c.Max, c.Skip), c.Lf);
  }
}

TEST(IOFilesTextTest, ReadingAMissingOrUnreadableFileRaisesItsCode) {
  TTempDir dir;
  EXPECT_EQ(CodeOf([&] { ReadTextFileEx(dir / "none.txt"); }), ERROR_FILE_NOT_FOUND);
  // The parent folder is missing too, which is told apart from a missing file in an existing
  // folder.
  EXPECT_EQ(CodeOf([&] { ReadTextFileEx(dir / "none/none.txt"); }), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CodeOf([&] { ReadTextFileEx(dir.Path()); }), ERROR_ACCESS_DENIED); // a folder
  try {
    ReadTextFileEx(dir / "none.txt");
  } catch (const EOSError& e) {
    EXPECT_EQ(std::string(e.what()), "No such file or directory: " + (dir / "none.txt"));
  }
}

TEST(IOFilesTextTest, KeepingTheAccessTimeLeavesItUnchanged) {
  TTempDir dir;
  const std::string file = dir / "keep.txt";
  WriteFile(file, "text");
  // The first entry is the access time, the second the modification time. The access time is
  // deliberately the older one: under the usual relatime mount option Linux updates it on a read
  // only when it is not newer than the modification time, or is more than a day old.
  struct timespec times[2] = {{1'000'000'000, 0}, {1'500'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(ReadTextFileEx(file, true), "text");
  EXPECT_EQ(RunCommand("stat -c '%X %Y' " + ShellQuote(file)), "1000000000 1500000000");
}

// ---------------------------------------------------------------------------
// Writing texts

TEST(IOFilesTextTest, WritingUsesUtf8WithoutMarkAndCreatesTheFolderChain) {
  TTempDir dir;
  const std::string file = dir / "a/b/c/new.txt";
  WriteTextFileEx(file, "caf\xC3\xA9", false);
  EXPECT_EQ(ReadFile(file), "caf\xC3\xA9");
  WriteTextFileUTF8(dir / "marked.txt", "x", false);
  EXPECT_EQ(ReadFile(dir / "marked.txt"), "\xEF\xBB\xBFx");
  WriteTextFileUTF8(dir / "marked.txt", "y", true); // no second mark
  EXPECT_EQ(ReadFile(dir / "marked.txt"), "\xEF\xBB\xBFxy");
  WriteTextFileEx(dir / "marked.txt", "", false); // writing empty empties
  EXPECT_EQ(ReadFile(dir / "marked.txt"), "");
}

TEST(IOFilesTextTest, AppendingKeepsTheFilesEncoding) {
  TTempDir dir;
  const std::string file = dir / "utf16.txt";
  // The third argument chooses between overwriting (false) and appending (true). The first write
  // puts FF FE at the start, and the append names no encoding, so it must take UTF-16 from that
  // mark: C3 A9 is stored as E9 00, without a second mark.
  WriteTextFileEx(file, "a", false, TTextEncoding::teUTF16LE);
  WriteTextFileEx(file, "\xC3\xA9", true);
  EXPECT_EQ(ReadFile(file), std::string("\xFF\xFE"
                                        "a\0\xE9\0",
                                        6));
  EXPECT_EQ(ReadTextFileEx(file), "a\xC3\xA9");

  WriteTextFileEx(dir / "plain.txt", "x", false);
  WriteTextFileEx(dir / "plain.txt", "\xC3\xA9", true);
  EXPECT_EQ(ReadFile(dir / "plain.txt"), "x\xC3\xA9"); // UTF-8, not a code page

  // Appending nothing to a missing file must not create it.
  WriteTextFileEx(dir / "nothing.txt", "", true);
  EXPECT_FALSE(fstest::Exists(dir / "nothing.txt"));
  WriteTextFileEx(dir / "fresh.txt", "f", true, TTextEncoding::teUTF16BE); // empty file: mark
  EXPECT_EQ(ReadFile(dir / "fresh.txt"), std::string("\xFE\xFF\0f", 4));
}

TEST(IOFilesTextTest, OverwritingIsAtomicAndKeepsLinksAndNonUtf8Names) {
  TTempDir dir;
  // The byte E9 alone is not valid UTF-8, so the path must travel as raw bytes. Any conversion of
  // the name would lead to a different file.
  const std::string target = dir / "Settings-\xE9.xml";
  WriteFile(target, "<old/>");
  ::chmod(target.c_str(), 0600);
  fstest::MakeLink(target, dir / "link.xml");
  // The write goes through the link. Renaming a new file over the given path would replace the
  // link by a regular file, and a new file would not have mode 0600 by itself, hence the checks
  // with lstat and stat below.
  WriteTextFileEx(dir / "link.xml", "<new/>", false);
  EXPECT_EQ(ReadFile(target), "<new/>");
  struct stat info {};
  ASSERT_EQ(::lstat((dir / "link.xml").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A writer killed in the middle leaves the previous content in place.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The limit holds only in the child. Writing past 1024 bytes raises SIGXFSZ, whose default
    // action kills the process, so the text of 1 << 20 = 1,048,576 bytes can never be completed.
    // Reaching _exit would mean that the write was not interrupted, and WIFSIGNALED would then be
    // false.
    struct rlimit limit = {1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    WriteTextFileEx(target, std::string(1 << 20, 'z'), false);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFile(target), "<new/>");
  EXPECT_EQ(ReadTextFileEx(target), "<new/>");
}

// ---------------------------------------------------------------------------
// Handles and plain wrappers

TEST(IOFilesHandleTest, AMissingFileGivesAnInvalidHandleThatRaisesItsCode) {
  TTempDir dir;
  // Construct does not raise for a missing file. The handle remembers the error, and CheckValid
  // raises it later.
  std::shared_ptr<IHandle> handle = TFileHandle::Construct(dir / "missing");
  EXPECT_FALSE(handle->IsValid());
  EXPECT_EQ(handle->GetHandle(), -1);
  EXPECT_EQ(CodeOf([&] { handle->CheckValid(); }), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(TFileHandle::InvalidHandle()->IsValid());
  EXPECT_EQ(CodeOf([&] { TFileHandle::InvalidHandle()->CheckValid(); }), 0u);
}

TEST(IOFilesHandleTest, AnOpenHandleReadsAFileThatWasRemovedAndClosesOnDispose) {
  TTempDir dir;
  WriteFile(dir / "f", "handle content");
  std::shared_ptr<IHandle> handle = TFileHandle::Construct(dir / "f");
  ASSERT_TRUE(handle->CheckValid());
  // Unlinking removes only the name. The content stays readable as long as a descriptor is open.
  DeleteFileEx(dir / "f");
  std::string data;
  ASSERT_FALSE(ReadToEnd(handle->GetHandle(), data).Failed());
  EXPECT_EQ(data, "handle content");
  // The number is kept before Dispose so that the kernel can be asked about it afterwards. No file
  // may be opened in between, because Linux hands out the lowest free number and could reuse this
  // one.
  const int fd = handle->GetHandle();
  handle->Dispose();
  handle->Dispose(); // twice is fine
  EXPECT_FALSE(handle->IsValid());
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1); // really closed
}

TEST(IOFilesHandleTest, ReadAllBytesReadsToTheRealEnd) {
  std::vector<uint8_t> status = ReadAllBytes("/proc/self/status");
  EXPECT_GT(status.size(), 10u); // the size the system reports is 0
  TTempDir dir;
  EXPECT_EQ(CodeOf([&] { ReadAllBytes(dir / "none"); }), ERROR_FILE_NOT_FOUND);
}

TEST(IOFilesHandleTest, ExtensionsCompareWithoutRegardToCase) {
  // The wanted extension may come with or without its dot. Only the part after the last dot of the
  // file name counts, so neither the folder "a.txt" nor "b.txt.bak" matches "txt".
  EXPECT_TRUE(HasExtension("/a/b.TXT", "txt"));
  EXPECT_TRUE(HasExtension("/a/b.txt", ".Txt"));
  EXPECT_FALSE(HasExtension("/a.txt/b", "txt"));
  EXPECT_FALSE(HasExtension("/a/b.txt.bak", "txt"));
  EXPECT_TRUE(IsImageFileExtension("x.JPEG"));
  EXPECT_FALSE(IsImageFileExtension("x.tiff"));
  EXPECT_TRUE(IsHtmlFileExtension("index.htm"));
  EXPECT_TRUE(MatchesAnyExtension("a.md", {"txt", "md"}));
}

TEST(IOFilesHandleTest, FindFirstErrorTellsMissingFromUnmatched) {
  TTempDir dir;
  fstest::MakeDir(dir / "empty");
  WriteFile(dir / "empty2.txt", "");
  EXPECT_EQ(GetFindFirstError(dir / "empty/*"), 0u); // the folder's own entry
  EXPECT_EQ(GetFindFirstError(dir / "empty/*.txt"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFindFirstError(dir / "*.TXT"), 0u);
  EXPECT_EQ(GetFindFirstError(dir / "none/*"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFindFirstError(dir / "none/x/*"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFindFirstError(dir / "empty2.txt"), 0u);
  EXPECT_EQ(GetOpenForReadError(dir / "missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetOpenForReadError(dir / "empty2.txt"), 0u);
}

// ---------------------------------------------------------------------------
// Attributes and times

TEST(IOFilesAttributesTest, ReadOnlyIsTheWriteBitsAndOtherBitsAreRefused) {
  TTempDir dir;
  const std::string file = dir / "f";
  WriteFile(file, "x");
  ::chmod(file.c_str(), 0664);
  // Setting read-only clears all three write bits: 0664 without 0222 is 0444.
  AddFileAttributes(file, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(RunCommand("stat -c %a " + ShellQuote(file)), "444");
  EXPECT_EQ(GetFileAttributesLongPath(file), FILE_ATTRIBUTE_READONLY);
  // Clearing it gives back only the owner's write bit: 0444 | 0200 is 0644. The group's write bit
  // from the original 0664 does not return.
  ClearReadOnlyAttribute(file);
  EXPECT_EQ(RunCommand("stat -c %a " + ShellQuote(file)), "644");
  EXPECT_EQ(GetFileAttributesLongPath(file), FILE_ATTRIBUTE_NORMAL);

  // Hidden follows from the name and cannot be stored, so setting it is refused. Asking for the
  // directory attribute on a folder that has it already is no error.
  EXPECT_EQ(CodeOf([&] { AddFileAttributes(file, FILE_ATTRIBUTE_HIDDEN); }), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(CodeOf([&] { AddFileAttributes(dir.Path(), FILE_ATTRIBUTE_DIRECTORY); }), 0u);
  EXPECT_EQ(CodeOf([&] { AddFileAttributes(dir / "none", 1); }), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(GetFileAttributesLongPath(dir / "none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The attributes describe the link itself, not its target, and the leading dot of the name makes
  // it hidden.
  fstest::MakeLink(file, dir / ".link");
  EXPECT_EQ(GetFileAttributesLongPath(dir / ".link"),
            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_HIDDEN);
}

TEST(IOFilesTimesTest, TimesAgreeWithStatAndCanBeSet) {
  TTempDir dir;
  const std::string file = dir / "t";
  WriteFile(file, "x");
  TFileTimes times = GetFileTimes(file);
  ASSERT_TRUE(times.LastAccess && times.LastWrite);
  // Date counts steps of 100 nanoseconds from the year 1601. Dividing by 10,000,000 gives seconds,
  // and 11,644,473,600 is the number of seconds from 1601 to 1970.
  const auto seconds = [](const TVellFileTime& pTime) {
    return std::to_string(pTime.Date / 10'000'000 - 11'644'473'600);
  };
  // stat prints 0 when the file system knows no birth time, and Creation must be empty in that
  // case.
  std::string birth = RunCommand("stat -c %W " + ShellQuote(file));
  EXPECT_EQ(times.Creation ? seconds(*times.Creation) : "0", birth);
  EXPECT_EQ(seconds(*times.LastWrite), RunCommand("stat -c %Y " + ShellQuote(file)));
  EXPECT_EQ(times.GetValue(cViewTypeLastChange), times.LastWrite->Date);
  EXPECT_EQ(times.GetValue(cViewTypeLastAccess), times.LastAccess->Date);
  EXPECT_EQ(times.GetValue(3), 0);

  const TVellFileTime moment = TVellFileTime::FromUnixTime(1'234'567'890, 500);
  // The first argument of Create is the access time. An empty optional means that the time is left
  // as it is.
  SetFileTimes(file, TFileTimes::Create(moment, std::nullopt, std::nullopt), false);
  EXPECT_EQ(RunCommand("stat -c %X " + ShellQuote(file)), "1234567890");
  EXPECT_EQ(seconds(*GetFileTimes(file).LastWrite), seconds(*times.LastWrite)); // untouched

  // Linux cannot set a creation time: the others are set, the failure is told.
  EXPECT_EQ(CodeOf([&] { SetFileTimeValue(file, moment, 7, false); }), ERROR_NOT_SUPPORTED);
  // The write time has changed although the call raised. A caller that catches ERROR_NOT_SUPPORTED
  // must not assume that the file is untouched.
  EXPECT_EQ(RunCommand("stat -c %Y " + ShellQuote(file)), "1234567890");
  EXPECT_FALSE(TrySetFileTimes(dir / "none", TFileTimes::Create(moment, moment, std::nullopt)));
  EXPECT_FALSE(TryGetFileTimes(dir / "none").HasValue());
}

TEST(IOFilesTimesTest, TouchCreatesAMissingFileWithItsFolders) {
  TTempDir dir;
  TouchFile(dir / "x/y/touched", false);
  EXPECT_EQ(ReadFile(dir / "x/y/touched"), "");
  TFileTimes times = GetFileTimes(dir / "x/y/touched");
  // One hour in steps of 100 nanoseconds is 36,000,000,000, which does not fit 32 bits, hence the
  // LL.
  EXPECT_LE(TVellFileTime::Now().Date - times.LastWrite->Date, 3600LL * 10'000'000);
}

// ---------------------------------------------------------------------------
// Deleting, locks and owners

TEST(IOFilesDeleteTest, AMissingFileRaisesCodeTwoEvenWithForce) {
  TTempDir dir;
  EXPECT_EQ(DeleteFileGetError(dir / "none", false), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteFileGetError(dir / "none", true), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteFileGetError(dir / "none/x", true), ERROR_PATH_NOT_FOUND);
  fstest::MakeDir(dir / "folder");
  // Force does not turn the deletion of a file into the deletion of a folder, not even an empty
  // one.
  EXPECT_EQ(DeleteFileGetError(dir / "folder", true), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileOnReboot(dir / "folder"));
}

TEST(IOFilesDeleteTest, EmptiedParentsGoOnlyUpToTheOperationRoot) {
  TTempDir dir;
  const std::string root = dir / "root";
  fstest::MakeDir(root);
  fstest::MakeDir(root + "/a");
  fstest::MakeDir(root + "/a/b");
  WriteFile(root + "/a/b/file", "x");
  WriteFile(root + "/a/b/other", "x");

  // Starts at -1 so that the 0 expected below proves that the call wrote the count.
  int removed = -1;
  DeleteFileEx(root + "/a/b/file", false, true, &removed); // no root given: none
  EXPECT_EQ(removed, 0);
  EXPECT_TRUE(fstest::Exists(root + "/a/b"));

  TDeleteOptions options;
  // The trailing slash must not matter when the root is compared with the parents. Removing the
  // last file empties b, and removing b empties a, which makes 2, and the walk stops at root.
  options.OperationRoot = root + "/";
  DeleteFileEx(root + "/a/b/other", false, true, &removed, options);
  EXPECT_EQ(removed, 2);
  EXPECT_FALSE(fstest::Exists(root + "/a"));
  EXPECT_TRUE(fstest::Exists(root)); // the root itself and the user's folders above stay
  EXPECT_TRUE(fstest::Exists(dir.Path()));
}

TEST(IOFilesDeleteTest, ForcedDeleteNeverChangesOwnersUnlessAskedAndThenSaysItCannot) {
  TTempDir dir;
  const std::string folder = dir / "ro";
  // Root ignores permission bits, so the refusals can only be seen from an unprivileged process.
  std::string result = fstest::RunUnprivileged(dir.Path(), [&] {
    fstest::MakeDir(folder);
    WriteFile(folder + "/file", "x");
    ::chmod((folder + "/file").c_str(), 0444);
    ::chmod(folder.c_str(), 0555); // entries of this folder cannot be removed
    // Removing an entry needs write permission on the folder, not on the file. Clearing the file's
    // read-only bit therefore does not help, and both attempts give 5, ERROR_ACCESS_DENIED. The
    // mode is set back to 0444 afterwards so that the third attempt starts from the same state.
    std::string codes = std::to_string(DeleteFileGetError(folder + "/file", false)) + " " +
                        std::to_string(DeleteFileGetError(folder + "/file", true));
    ::chmod((folder + "/file").c_str(), 0444);
    TDeleteOptions options;
    // With this option the result becomes 120, ERROR_CALL_NOT_IMPLEMENTED, in place of the plain
    // refusal.
    options.TakeOwnership = true;
    codes += " " + std::to_string(DeleteFileGetError(folder + "/file", true, options));
    codes += fstest::Exists(folder + "/file") ? " kept" : " gone";
    ::chmod(folder.c_str(), 0755);
    return codes;
  });
  // The forced delete cleared the read-only bit (the file's own) and still
  // failed on the folder; asking for ownership reports that it is unavailable.
  EXPECT_EQ(result, "5 5 120 kept");
}

TEST(IOFilesLockTest, LockStateTable) {
  TTempDir dir;
  WriteFile(dir / "free", "x");
  WriteFile(dir / "locked", "x");
  fstest::MakeDir(dir / "folder");
  // The holder must stay open for the whole table, since the lock ends with its open file
  // description.
  TFileDescriptor holder(::open((dir / "locked").c_str(), O_RDWR | O_CLOEXEC));
  // Zeroing matters: a length of 0 covers the whole file, and F_OFD_SETLK requires l_pid to be 0.
  // Such a lock belongs to the open file description, so it conflicts with other opens in this
  // same process, which an ordinary POSIX lock would not do.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder.Get(), F_OFD_SETLK, &lock), 0);
  // Missing files and folders count as not locked, so a false answer does not prove that a file
  // exists.
  struct Case {
    std::string Path;
    bool Delete;
    bool Locked;
  } cases[] = {
      {dir / "missing", false, false},     {dir / "missing", true, false},
      {dir / "none/missing", true, false}, {dir / "folder", true, false},
      {dir / "free", false, false},        {dir / "free", true, false},
      {dir / "locked", false, true},       {dir / "locked", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path + (c.Delete ? " with delete" : ""));
    EXPECT_EQ(IsFileLocked(c.Path, c.Delete), c.Locked);
  }
}

TEST(IOFilesLockTest, FilesThatCannotBeWrittenOrRemovedAreLocked) {
  TTempDir dir;
  std::string result = fstest::RunUnprivileged(dir.Path(), [&] {
    WriteFile(dir / "readonly", "x");
    ::chmod((dir / "readonly").c_str(), 0444);
    fstest::MakeDir(dir / "sealed");
    WriteFile(dir / "sealed/inside", "x");
    ::chmod((dir / "sealed").c_str(), 0555);
    // The expected "101" reads: a file without write permission is locked, a writable file in a
    // sealed folder is not, but it is once deletion is asked for, because its folder refuses that.
    std::string answer;
    answer += IsFileLocked(dir / "readonly", false) ? "1" : "0";
    answer += IsFileLocked(dir / "sealed/inside", false) ? "1" : "0";
    answer += IsFileLocked(dir / "sealed/inside", true) ? "1" : "0";
    ::chmod((dir / "sealed").c_str(), 0755);
    return answer;
  });
  EXPECT_EQ(result, "101");
}

TEST(IOFilesOwnerTest, OwnerIsTheUidsSidAndUnreadableOwnersStayUnknown) {
  TTempDir dir;
  WriteFile(dir / "mine", "x");
  std::string sid;
  EXPECT_EQ(GetFileOwnerSid(dir / "mine", sid), 0u);
  // The SID is a fixed prefix followed by the numeric user id, so user 1000 becomes S-1-22-1-1000.
  EXPECT_EQ(sid, "S-1-22-1-" + RunCommand("stat -c %u " + ShellQuote(dir / "mine")));
  EXPECT_EQ(GetFileOwnerName(dir / "mine"), RunCommand("stat -c %U " + ShellQuote(dir / "mine")));
  EXPECT_EQ(GetFileOwnerText("\\\\server\\share"), "");
  // sid still holds the owner read above, so the empty string expected next shows that a failure
  // clears it.
  EXPECT_EQ(GetFileOwnerSid(dir / "none", sid), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(sid, "");
  EXPECT_EQ(CodeOf([&] { GetFileOwnerName(dir / "none"); }), ERROR_FILE_NOT_FOUND);

  fstest::MakeDir(dir / "private", 0700);
  WriteFile(dir / "private/secret", "x");
  std::string result = fstest::RunUnprivileged(dir.Path(), [&] {
    std::string owner;
    uint32_t code = GetFileOwnerSid(dir / "private/secret", owner);
    return std::to_string(code) + "|" + owner + "|" +
           GetFileOwnerSidString(dir / "private/secret") + "|" +
           GetFileOwnerText(dir / "private/secret");
  });
  // Only when the test was started by root does the private folder belong to someone else. The
  // expected text is then code 5, an empty owner, an empty SID string and the error message.
  // Otherwise only the shape of the answer is checked.
  if (fstest::RunningAsRoot())
    EXPECT_EQ(result, "5|||Error: Permission denied"); // never an invented owner
  else
    EXPECT_NE(result.find('|'), std::string::npos);
}

TEST(IOFilesOwnerTest, OwnerChangesNeedTheAccountAndTakingOwnershipIsUnavailable) {
  TTempDir dir;
  WriteFile(dir / "f", "x");
  EXPECT_EQ(CodeOf([&] { SetFileOwner(dir / "f", "no-such-account-here"); }), ERROR_NONE_MAPPED);
  // A well-formed SID is not enough: this one names the Windows Administrators group, which maps
  // to no user here.
  EXPECT_EQ(CodeOf([&] { SetFileOwnerSid(dir / "f", "S-1-5-32-544"); }), ERROR_NONE_MAPPED);
  // Setting the owner the file already has succeeds without special rights.
  EXPECT_EQ(CodeOf([&] { SetFileOwner(dir / "f", GetFileOwnerName(dir / "f")); }), 0u);
  EXPECT_EQ(CodeOf([&] { TakeOwnership(dir / "f"); }), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_FALSE(TryTakeOwnership(dir / "f"));
}

} // namespace
} // namespace norvane
