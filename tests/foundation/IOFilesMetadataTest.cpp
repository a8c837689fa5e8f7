// Link targets and file metadata: raw reparse data built by hand (truncated,
// offsets past the end, odd lengths, overlapping names, exactly-sized buffers
// so that AddressSanitizer sees any read past them), reparse tags, record
// numbers, and real links, bind mounts, hard links, extended attributes,
// sparse files and inode flags checked against stat(1).
#include "foundation/IOFilesMetadata.h"

#include "foundation/IOFiles.h"
#include "foundation/PathUtils.h"
#include "foundation/ShadowCopyProvider.h"
#include "platform/Exceptions.h"
#include "platform/SystemInfo.h"
#include "tests/platform/FileSystemTestSupport.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace norvane {
namespace {

using fstest::RunCommand;
using fstest::ShellQuote;
using fstest::TTempDir;
using fstest::WriteFile;

// ---------------------------------------------------------------------------
// Raw reparse data

std::vector<uint8_t> Utf16Bytes(std::u16string_view pText) {
  // Each UTF-16 unit becomes two bytes, low byte first, as reparse data stores them: u'\\'
  // (0x005C) gives 5C 00. No terminator is added, because the length fields of the data say where
  // a name ends.
  std::vector<uint8_t> bytes;
  for (const char16_t unit : pText) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

// Overwrites two bytes in place and does not grow the vector, so pAt + 1 must already lie inside
// it. Bits of pValue above the low 16 are dropped.
void Put16(std::vector<uint8_t>& pData, size_t pAt, uint32_t pValue) {
  pData[pAt] = static_cast<uint8_t>(pValue);
  pData[pAt + 1] = static_cast<uint8_t>(pValue >> 8);
}

// The low half goes first, so 0x12345678 is stored as 78 56 34 12.
void Put32(std::vector<uint8_t>& pData, size_t pAt, uint32_t pValue) {
  Put16(pData, pAt, pValue & 0xFFFF);
  Put16(pData, pAt + 2, pValue >> 16);
}

// Reparse data with the given name fields over a path buffer; the data
// length field says what really follows the header unless given.
struct TReparseBuilder {
  // Also chooses the header size in Build and whether Flags is written at all.
  uint32_t Tag = IO_REPARSE_TAG_SYMLINK;
  std::vector<uint8_t> PathBuffer;
  // Offsets and lengths count bytes, not characters, and the offsets start at the path buffer
  // rather than at the start of the data.
  uint16_t SubstituteOffset = 0;
  uint16_t SubstituteLength = 0;
  uint16_t PrintOffset = 0;
  uint16_t PrintLength = 0;
  std::optional<uint16_t> DataLength;
  uint32_t Flags = 0;

  std::vector<uint8_t> Build() const {
    // Eight bytes of tag and length plus four 16-bit name fields make 16. A symbolic link has 32
    // bits of flags after them, so its path buffer starts at 20.
    const size_t start = Tag == IO_REPARSE_TAG_SYMLINK ? 20 : 16;
    std::vector<uint8_t> data(start);
    data.insert(data.end(), PathBuffer.begin(), PathBuffer.end());
    Put32(data, 0, Tag);
    // The length field leaves out the eight bytes before the name fields. A junction with a
    // 10-byte path buffer has 26 bytes in all and announces 18. The path buffer must already be
    // appended here, since the value comes from the size of the whole block.
    Put16(data, 4, DataLength ? *DataLength : static_cast<uint32_t>(data.size() - 8));
    Put16(data, 8, SubstituteOffset);
    Put16(data, 10, SubstituteLength);
    Put16(data, 12, PrintOffset);
    Put16(data, 14, PrintLength);
    // For other tags byte 16 is the first byte of the path buffer, and writing flags there would
    // overwrite the first two characters of a name.
    if (Tag == IO_REPARSE_TAG_SYMLINK)
      Put32(data, 16, Flags);
    return data;
  }
};

// Print name first, then the substitute name: a reader that takes the
// substitute name from the start of the buffer gets the wrong one.
TReparseBuilder PrintFirst(uint32_t pTag, std::u16string_view pSubstitute,
                           std::u16string_view pPrint) {
  TReparseBuilder builder;
  builder.Tag = pTag;
  builder.PathBuffer = Utf16Bytes(pPrint);
  const std::vector<uint8_t> substitute = Utf16Bytes(pSubstitute);
  builder.PathBuffer.insert(builder.PathBuffer.end(), substitute.begin(), substitute.end());
  builder.PrintOffset = 0;
  // Two bytes for each UTF-16 unit. For the print name "C:\t" that is 8, which is then also the
  // offset of the substitute name right behind it.
  builder.PrintLength = static_cast<uint16_t>(pPrint.size() * 2);
  builder.SubstituteOffset = builder.PrintLength;
  builder.SubstituteLength = static_cast<uint16_t>(pSubstitute.size() * 2);
  return builder;
}

// Parses from a heap block of exactly the data's size, so a read past the
// end is an AddressSanitizer error rather than a silent one.
bool ParseExact(const std::vector<uint8_t>& pData, TReparseData& pResult) {
  // Empty data still gets a block of one byte, while the size handed to the parser stays 0.
  std::unique_ptr<uint8_t[]> block(new uint8_t[pData.size() + (pData.empty() ? 1 : 0)]);
  // An empty vector may return a null pointer from data(), and memcpy must not be given one even
  // for zero bytes.
  if (!pData.empty())
    std::memcpy(block.get(), pData.data(), pData.size());
  return ParseReparseData(block.get(), pData.size(), pResult);
}

// The counterpart of ParseExact for the function that goes straight to the cleaned target. It has
// no separate failure result: an empty string stands for refused data as well as for tags without
// a target.
std::string TargetExact(const std::vector<uint8_t>& pData) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[pData.size() + (pData.empty() ? 1 : 0)]);
  if (!pData.empty())
    std::memcpy(block.get(), pData.data(), pData.size());
  return ReparseTargetFromData(block.get(), pData.size());
}

TEST(ReparseDataTest, TargetsComeFromTheSubstituteNameWhereverItLies) {
  struct TCase {
    const char* Name;
    TReparseBuilder Data;
    std::string Target;
  };
  const std::vector<TCase> cases = {
      {"symbolic link, print name first",
       PrintFirst(IO_REPARSE_TAG_SYMLINK, u"\\??\\C:\\Data\\Target", u"C:\\Data\\Print"),
       "C:\\Data\\Target"},
      {"junction, print name first",
       PrintFirst(IO_REPARSE_TAG_MOUNT_POINT, u"\\??\\D:\\Junction", u"D:\\Shown"), "D:\\Junction"},
      {"global prefix removed once, then every \\??\\",
       PrintFirst(IO_REPARSE_TAG_MOUNT_POINT, u"\\??\\global\\\\??\\Global\\E:\\x", u""),
       "Global\\E:\\x"},
      {"volume mount point", PrintFirst(IO_REPARSE_TAG_MOUNT_POINT, u"\\??\\Volume{1234}\\", u""),
       "Volume{1234}\\"},
      {"relative symbolic link", PrintFirst(IO_REPARSE_TAG_SYMLINK, u"..\\up", u"..\\up"),
       "..\\up"},
      {"deduplicated file", PrintFirst(IO_REPARSE_TAG_DEDUP, u"\\??\\C:\\x", u"C:\\x"), ""},
      {"another vendor's tag", PrintFirst(0x0000ABCD, u"\\??\\C:\\x", u"C:\\x"), ""},
      {"empty substitute name", PrintFirst(IO_REPARSE_TAG_SYMLINK, u"", u"C:\\x"), ""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    EXPECT_EQ(TargetExact(test.Data.Build()), test.Target);
  }
}

TEST(ReparseDataTest, SymbolicLinkFieldsAreRead) {
  TReparseBuilder builder = PrintFirst(IO_REPARSE_TAG_SYMLINK, u"target", u"print");
  // A value other than zero, so that a parser which skips the field and leaves a zero behind is
  // noticed.
  builder.Flags = 1;
  TReparseData data;
  ASSERT_TRUE(ParseExact(builder.Build(), data));
  EXPECT_EQ(data.Tag, IO_REPARSE_TAG_SYMLINK);
  EXPECT_EQ(data.Flags, 1u);
  EXPECT_EQ(data.SubstituteName, "target");
  EXPECT_EQ(data.PrintName, "print");
}

TEST(ReparseDataTest, MalformedDataIsRefusedWithoutReadingPastIt) {
  const TReparseBuilder good = PrintFirst(IO_REPARSE_TAG_SYMLINK, u"\\??\\C:\\t", u"C:\\t");
  // Each case starts from a fresh copy of the good builder and changes it before Build runs. The
  // length field is computed anew unless the case sets it, so the changed field is the sole reason
  // for the refusal.
  const auto with = [&](auto pChange) {
    TReparseBuilder builder = good;
    pChange(builder);
    return builder.Build();
  };
  const std::vector<uint8_t> built = good.Build();
  std::vector<uint8_t> slack = built;
  // The length field was written before the block grew, so it still ends the announced data where
  // the 64 extra bytes begin.
  slack.resize(slack.size() + 64, 'x'); // bytes after the announced data
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Data;
  };
  // The good path buffer has 24 bytes: the print name at 0 to 8 and the substitute name at 8 to
  // 24. The numbers in the cases are measured against that. An announced length of 6 cannot even
  // hold the 12 bytes of name fields and flags.
  const std::vector<TCase> cases = {
      {"empty", {}},
      {"shorter than the header", std::vector<uint8_t>(built.begin(), built.begin() + 7)},
      {"announced length beyond the data", with([](TReparseBuilder& b) {
         // The true length is the path buffer plus 12 (four name fields and the flags), so 13
         // announces a single byte too many: 37 instead of 36.
         b.DataLength = static_cast<uint16_t>(b.PathBuffer.size() + 13);
       })},
      {"announced length of 0xFFFF", with([](TReparseBuilder& b) { b.DataLength = 0xFFFF; })},
      {"no room for the symbolic-link fields", with([](TReparseBuilder& b) { b.DataLength = 6; })},
      {"substitute offset past the end", with([](TReparseBuilder& b) {
         // Offset 26 in a buffer of 24 bytes.
         b.SubstituteOffset = static_cast<uint16_t>(b.PathBuffer.size() + 2);
       })},
      {"substitute name reaching past the end", with([](TReparseBuilder& b) {
         // The name starts at 8 and is 16 bytes long, which ends exactly at 24. Two more bytes
         // reach 26.
         b.SubstituteLength = static_cast<uint16_t>(b.SubstituteLength + 2);
       })},
      {"offset plus length wrapping 16 bits", with([](TReparseBuilder& b) {
         // The sum is 0x10002. Kept in 16 bits it would wrap to 2 and pass a check against the
         // buffer size, so the check has to add in a wider type.
         b.SubstituteOffset = 0xFFFE;
         b.SubstituteLength = 4;
       })},
      {"odd substitute length", with([](TReparseBuilder& b) { b.SubstituteLength = 3; })},
      {"odd print length", with([](TReparseBuilder& b) { b.PrintLength = 1; })},
      {"print name past the end", with([](TReparseBuilder& b) {
         // The offset equals the buffer size and the print length is still 8, so the name would
         // end at 32. A bad print name refuses the whole data, although the target does not come
         // from it.
         b.PrintOffset = static_cast<uint16_t>(b.PathBuffer.size());
       })},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TReparseData data;
    // Set beforehand so that the check for 0 proves that a refused parse clears the caller's
    // result instead of leaving old values in it.
    data.Tag = 99;
    EXPECT_FALSE(ParseExact(test.Data, data));
    EXPECT_EQ(data.Tag, 0u);
    EXPECT_TRUE(data.SubstituteName.empty());
    EXPECT_EQ(TargetExact(test.Data), "");
  }
  // Names must lie inside the announced data, not in bytes after it.
  std::vector<uint8_t> intoSlack = slack;
  // Bytes 8 and 10 of the data hold the substitute offset and length. The name is moved to four
  // characters that start right where the announced data ends. They exist in memory, so
  // AddressSanitizer would stay silent, and only the comparison with the announced length can
  // refuse them.
  Put16(intoSlack, 8, static_cast<uint32_t>(good.PathBuffer.size()));
  Put16(intoSlack, 10, 8);
  TReparseData data;
  EXPECT_FALSE(ParseExact(intoSlack, data));
  EXPECT_TRUE(ParseExact(slack, data));
  EXPECT_EQ(data.SubstituteName, "\\??\\C:\\t");
}

TEST(ReparseDataTest, EveryTruncationIsRefusedOrReadInBounds) {
  const std::vector<uint8_t> full =
      PrintFirst(IO_REPARSE_TAG_MOUNT_POINT, u"\\??\\C:\\Some\\Folder", u"C:\\Some\\Folder")
          .Build();
  // The full block has 80 bytes and announces 72 after the first eight. A shorter copy keeps that
  // number and so contradicts its own size, or it is too short to hold the number at all.
  for (size_t size = 0; size < full.size(); ++size) {
    SCOPED_TRACE(size);
    TReparseData data;
    EXPECT_FALSE(ParseExact(std::vector<uint8_t>(full.begin(), full.begin() + size), data));
  }
  TReparseData data;
  EXPECT_TRUE(ParseExact(full, data));
}

TEST(ReparseDataTest, OverlappingNamesAreReadAsTheyLie) {
  TReparseBuilder builder;
  builder.Tag = IO_REPARSE_TAG_MOUNT_POINT;
  builder.PathBuffer = Utf16Bytes(u"\\??\\C:\\dir");
  builder.SubstituteOffset = 0;
  // The substitute name covers all 20 bytes, and the print name is the last 12 of them. Both must
  // come back whole, so the parser may not demand that names lie apart or in some order.
  builder.SubstituteLength = static_cast<uint16_t>(builder.PathBuffer.size());
  builder.PrintOffset = 8; // "C:\dir", inside the substitute name
  builder.PrintLength = static_cast<uint16_t>(builder.PathBuffer.size() - 8);
  TReparseData data;
  ASSERT_TRUE(ParseExact(builder.Build(), data));
  EXPECT_EQ(data.SubstituteName, "\\??\\C:\\dir");
  EXPECT_EQ(data.PrintName, "C:\\dir");
}

TEST(ReparseDataTest, UnpairedSurrogatesSurviveAsWtf8) {
  // 0xD800 is the first half of a surrogate pair and is followed by a plain letter. Such names can
  // exist on Windows, and strict UTF-8 has no form for them.
  const std::u16string name = {u'a', static_cast<char16_t>(0xD800), u'b'};
  TReparseData data;
  ASSERT_TRUE(ParseExact(PrintFirst(IO_REPARSE_TAG_SYMLINK, name, u"").Build(), data));
  // The lone unit is encoded like any other three-byte character: ED A0 80. The literal is split
  // before the b because b is a hexadecimal digit and would otherwise become part of the last
  // escape.
  EXPECT_EQ(data.SubstituteName, "a\xED\xA0\x80"
                                 "b");
}

TEST(ReparseTagTest, CloudAndMicrosoftTags) {
  struct TCase {
    uint32_t Tag;
    bool Cloud;
    bool Microsoft;
  };
  // A cloud tag may differ from 0x9000001A in bits 12 to 15 alone, so 0x9000701A matches and
  // 0x9000001B does not. The Microsoft flag is the top bit: 0x0000001A has the same low byte as
  // the cloud tag but lacks it.
  const std::vector<TCase> cases = {
      {0x9000001Au, true, true},  // the cloud tag
      {0x9000F01Au, true, true},  // with all four variant bits
      {0x9000701Au, true, true},  // one of its variants
      {0x9000001Bu, false, true}, // bit 0 also set
      {IO_REPARSE_TAG_SYMLINK, false, true},
      {IO_REPARSE_TAG_MOUNT_POINT, false, true},
      {0x0000001Au, false, false},
      {0, false, false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Tag);
    EXPECT_EQ(IsCloudReparseTag(test.Tag), test.Cloud);
    EXPECT_EQ(IsMicrosoftReparseTag(test.Tag), test.Microsoft);
  }
}

TEST(RecordNumberTest, KeepsTheLow48Bits) {
  struct TCase {
    int64_t Index;
    int64_t Record;
  };
  // The upper 16 bits are cut off, so 0x0005000000000005 gives 5. The value -1 is an exception and
  // passes through unchanged, while its neighbour -2 is masked like a normal index.
  const std::vector<TCase> cases = {
      {-1, -1},
      {0x0005000000000005LL, 5},
      {0x0001000001000000LL, 0x1000000},        // record 16,777,216 with a sequence number
      {0x0002123456789ABCLL, 0x123456789ABCLL}, // a record number needing 45 bits
      {static_cast<int64_t>(0xFFFFFFFFFFFFFFFEULL), 0xFFFFFFFFFFFELL},
      {0, 0},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Index);
    EXPECT_EQ(FileIndexToRecordNumber(test.Index), test.Record);
  }
}

// ---------------------------------------------------------------------------
// Real files

class FileMetadataTest : public ::testing::Test {
protected:
  TTempDir fDir;

  // Asks the stat program, so the expected values do not come from the code under test. Both
  // arguments are quoted for the shell, and the callers compare the output as text without a line
  // end.
  std::string Stat(const std::string& pFormat, const std::string& pPath) {
    return RunCommand("stat -c " + ShellQuote(pFormat) + " " + ShellQuote(pPath));
  }
};

TEST_F(FileMetadataTest, LinksResolveToWhereTheyLead) {
  fstest::MakeDir(fDir / "folder");
  WriteFile(fDir / "folder/file", "x");
  WriteFile(fDir / "plain", "x");
  fstest::MakeLink(fDir / "folder", fDir / "absolute");
  // The link stores a path relative to its own folder and with a detour. The expected target is
  // absolute and has the ".." worked out.
  fstest::MakeLink("folder/../folder/file", fDir / "relative");
  fstest::MakeLink(fDir / "gone", fDir / "dangling");
  struct TCase {
    std::string Path;
    bool Parents;
    uint32_t Tag;
    std::string Target;
  };
  // A trailing slash normally makes the system follow a link, yet "absolute/" must still describe
  // the link itself. A dangling link reports where it points although nothing is there. For
  // "absolute/file" the last part is a plain file, so a target appears just when parents are
  // looked at too. The case "plain" with parents expects no link in the path of the temporary
  // folder either.
  const std::vector<TCase> cases = {
      {fDir / "absolute", false, IO_REPARSE_TAG_SYMLINK, fDir / "folder"},
      {fDir / "absolute/", false, IO_REPARSE_TAG_SYMLINK, fDir / "folder"},
      {fDir / "relative", false, IO_REPARSE_TAG_SYMLINK, fDir / "folder/file"},
      {fDir / "dangling", false, IO_REPARSE_TAG_SYMLINK, fDir / "gone"},
      {fDir / "plain", false, 0, ""},
      {fDir / "missing", false, 0, ""},
      {fDir / "absolute/file", false, 0, ""},
      {fDir / "absolute/file", true, 0, fDir / "folder/file"},
      {fDir / "plain", true, 0, ""},
      {"/", true, 0, ""},
      {"", true, 0, ""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Path);
    EXPECT_EQ(GetReparseTag(test.Path), test.Tag);
    EXPECT_EQ(ResolvePathTarget(test.Path, false, test.Parents), test.Target);
  }
}

TEST_F(FileMetadataTest, BindMountIsAMountPointLeadingToTheBoundFolder) {
  fstest::MakeDir(fDir / "real");
  WriteFile(fDir / "real/file", "x");
  fstest::MakeDir(fDir / "bound");
  const std::string bound = fDir / "bound";
  // The mount is attempted only as root, because the condition stops at its first true part.
  if (!fstest::RunningAsRoot() ||
      ::mount((fDir / "real").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here (needs root)";
  // All answers are collected while the mount exists and are checked after it is detached. An
  // assertion that ends the test early therefore cannot leave the folder mounted.
  const uint32_t tag = GetReparseTag(bound);
  const std::string target = ResolvePathTarget(bound, false, false);
  const std::string inside = ResolvePathTarget(bound + "/file", false, true);
  ::umount2(bound.c_str(), MNT_DETACH);
  char real[PATH_MAX];
  // The expected target is the canonical path, so the test also holds where the temporary folder
  // is reached through a link.
  ASSERT_NE(::realpath((fDir / "real").c_str(), real), nullptr);
  EXPECT_EQ(tag, IO_REPARSE_TAG_MOUNT_POINT);
  EXPECT_EQ(target, real);
  EXPECT_EQ(inside, std::string(real) + "/file");
}

// Says yes for any target and remembers the question.
class TAnsweringShadowCopies : public IShadowCopyQuestion {
public:
  // Question and path are stored as "drive|path", which lets a test compare both in one string.
  // The lock is needed because several threads may resolve links through the same provider.
  bool ContainsShadowCopy(std::string_view pDrive, std::string_view pPath) const override {
    std::lock_guard lock(fMutex);
    fAsked.push_back(std::string(pDrive) + "|" + std::string(pPath));
    return true;
  }
  // Mutable, since the interface's method is const but has to lock and record.
  mutable std::mutex fMutex;
  mutable std::vector<std::string> fAsked; // Guarded by fMutex.
};

TEST_F(FileMetadataTest, LinkInAShadowCopyStaysInItWhenTheProviderSaysSo) {
  // The "@GMT-" folder name is what marks the link as lying in a shadow copy. An ordinary folder
  // with that name is enough here.
  const std::string folder = fDir / "@GMT-2024.01.01-00.00.00";
  fstest::MakeDir(folder);
  const std::string link = folder + "/link";
  fstest::MakeLink("/dev/shm/elsewhere", link);
  EXPECT_EQ(ResolvePathTarget(link, false, false), "/dev/shm/elsewhere"); // default: no copies
  auto provider = std::make_shared<TAnsweringShadowCopies>();
  SetShadowCopyProvider(provider);
  const std::string target = ResolvePathTarget(link, false, false);
  // The provider is global, so it is removed before the first ASSERT. A failure there would
  // otherwise leave it installed for later tests.
  SetShadowCopyProvider(nullptr);
  const std::string drive = TPath::GetDrive(link);
  const std::string targetDrive = TPath::GetDrive("/dev/shm/elsewhere");
  ASSERT_EQ(provider->fAsked.size(), 1u);
  EXPECT_EQ(provider->fAsked[0], drive + "|/dev/shm/elsewhere");
  // The target's own drive is cut off and the link's drive is put in its place, so the path stays
  // within the copy the link was read from.
  EXPECT_EQ(target, drive + std::string("/dev/shm/elsewhere").substr(targetDrive.size()));
}

TEST_F(FileMetadataTest, ProviderChangesWhileLinksResolveOnOtherThreads) {
  const std::string folder = fDir / "@GMT-2024.01.01-00.00.00";
  fstest::MakeDir(folder);
  const std::string link = folder + "/link";
  fstest::MakeLink("/dev/shm/elsewhere", link);
  // The answers without and with the provider are taken up front, on one thread. While the
  // provider keeps changing, a resolve may give either of them but no mixture.
  const std::string plain = ResolvePathTarget(link, false, false);
  auto provider = std::make_shared<TAnsweringShadowCopies>();
  SetShadowCopyProvider(provider);
  const std::string inCopy = ResolvePathTarget(link, false, false);
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const std::string target = ResolvePathTarget(link, false, false);
        if (target != plain && target != inCopy)
          ++unexpected;
        // The executable's time is asked for in the same loop, so that this call too runs on
        // several threads at once and must still give a value.
        if (!GetExecutableFileTime())
          ++unexpected;
      }
    });
  // Even rounds install the provider and odd ones remove it, while the workers are in the middle
  // of their calls. A resolve that has already taken the provider must be able to finish with it.
  for (int i = 0; i < 200; ++i)
    SetShadowCopyProvider(i % 2 ? nullptr : provider);
  // The workers use the locals by reference, so they have to end before the function returns and
  // before the counter is judged.
  for (std::thread& thread : threads)
    thread.join();
  SetShadowCopyProvider(nullptr);
  EXPECT_EQ(unexpected.load(), 0);
}

TEST_F(FileMetadataTest, HardLinkCountsAndFileIdentifiers) {
  const std::string file = fDir / "file";
  WriteFile(file, "x");
  ASSERT_EQ(::link(file.c_str(), (fDir / "second").c_str()), 0);
  fstest::MakeLink(file, fDir / "link");
  // The second argument is the value returned on failure, so two different ones, -1 and -7, show
  // that it is handed through and not fixed.
  EXPECT_EQ(GetHardLinkCount(file, -1), 2);
  EXPECT_EQ(GetHardLinkCount(fDir / "link", -1), 1); // the link itself
  EXPECT_EQ(GetHardLinkCount(fDir / "missing", -7), -7);
  EXPECT_EQ(std::to_string(GetFileIndex(file)), Stat("%i", file));
  EXPECT_EQ(GetFileIndex(fDir / "second"), GetFileIndex(file));
  EXPECT_NE(GetFileIndex(fDir / "link"), GetFileIndex(file));
  EXPECT_EQ(GetFileDevice(file), GetFileDevice(fDir / "second"));
  // The same 48-bit rule as FileIndexToRecordNumber, here applied to a real inode number.
  EXPECT_EQ(GetFileRecordNumber(file),
            static_cast<int64_t>(GetFileIndex(file) & 0xFFFFFFFFFFFFULL));
  // Compared with the constant and not with stat(1), since the inode number of "/" differs between
  // file systems.
  EXPECT_EQ(GetFileIndex("/"), cRootFileIndex);
  // There is no fallback argument here, so a missing file has to raise an error.
  EXPECT_THROW(GetFileIndex(fDir / "missing"), EOSError);
}

TEST_F(FileMetadataTest, NamedStreamsAreUserAttributes) {
  const std::string file = fDir / "file";
  WriteFile(file, "data");
  // Some file systems refuse user attributes. That says nothing about the code, so the test is
  // skipped.
  if (::setxattr(file.c_str(), "user.small", "12345", 5, 0) != 0)
    GTEST_SKIP() << "no user extended attributes on " << fDir.Path();
  ASSERT_EQ(::setxattr(file.c_str(), "user.large", "0123456789", 10, 0), 0);
  // Other namespaces are no streams of the file.
  if (fstest::RunningAsRoot())
    ::setxattr(file.c_str(), "trusted.other", "zzzzzzzzzzzzzzzzzzzz", 20, 0);
  // The value sizes 5 and 10 are added, without the names. Counting the 20-byte attribute of the
  // other namespace would give 35.
  EXPECT_EQ(GetAlternateStreamsSize(file), 15u);
  // A start value other than zero shows that the size is added to what the caller already has: 100
  // + 15.
  uint64_t sum = 100;
  EXPECT_TRUE(HasAlternateStreams(file, sum));
  EXPECT_EQ(sum, 115u);
  TFileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  uint64_t sizes = 0;
  uint64_t allocations = 0;
  // The 6 is a threshold for the allocation sum. The 5-byte value stays below it and adds nothing,
  // the 10-byte value counts in full, and the size sum still includes both.
  EXPECT_TRUE(QueryFileStreams(fd.Get(), 6, sizes, allocations));
  EXPECT_EQ(sizes, 15u);
  EXPECT_EQ(allocations, 10u);
  uint64_t streamSum = 0;
  bool hasStreams = false;
  EXPECT_EQ(GetHardLinkCountAndStreams(file, streamSum, hasStreams), 1);
  EXPECT_TRUE(hasStreams);
  EXPECT_EQ(streamSum, 15u);

  WriteFile(fDir / "bare", "x");
  EXPECT_EQ(GetAlternateStreamsSize(fDir / "bare"), 0u);
  EXPECT_EQ(GetAlternateStreamsSize(fDir / "missing"), 0u);
  // hasStreams is still true from the earlier call, so this also shows that it is reset for a
  // missing file, whose link count is reported as 1.
  EXPECT_EQ(GetHardLinkCountAndStreams(fDir / "missing", streamSum, hasStreams), 1);
  EXPECT_FALSE(hasStreams);
}

TEST_F(FileMetadataTest, SizesAndAllocation) {
  const std::string file = fDir / "file";
  WriteFile(file, std::string(5000, 'x'));
  const std::string sparse = fDir / "sparse";
  // truncate sets the length without writing data. The "ok" is printed just when it succeeded,
  // which turns its exit status into text.
  ASSERT_EQ(RunCommand("truncate -s 10M " + ShellQuote(sparse) + " && echo ok"), "ok");
  fstest::MakeDir(fDir / "folder");
  // Number of blocks times the size of the unit stat(1) counts in, for example 16 * 512 = 8192 for
  // these 5000 bytes on 4096-byte blocks.
  const int64_t blocks = std::stoll(Stat("%b", file)) * std::stoll(Stat("%B", file));
  EXPECT_EQ(GetAllocatedSizeOfPath(file, false), blocks);
  EXPECT_EQ(GetAllocatedSizeOfPath(fDir / "folder", false), 0);
  EXPECT_EQ(GetAllocatedSizeOfPath(sparse, false), 0);
  EXPECT_EQ(GetAllocatedSizeOfPath(fDir / "missing", false), cNoSize);
  // The path does not exist and the answer is still 1, so for an offline file the attribute
  // decides and not the disk.
  EXPECT_EQ(GetAllocatedSize(fDir / "missing", FILE_ATTRIBUTE_OFFLINE), 1);
  EXPECT_EQ(GetSizeNT(file, false), 5000);
  EXPECT_EQ(GetSizeNT(sparse, false), 10 * 1024 * 1024);
  EXPECT_EQ(GetSizeNT(fDir / "folder", false), 0);
  EXPECT_EQ(GetSizeNT(fDir / "missing", false), cNoSize);
  // The second argument chooses between cNoSize and an exception for a file that cannot be read.
  EXPECT_THROW(GetSizeNT(fDir / "missing", true), EOSError);
  WriteFile(fDir / "empty", "");
  EXPECT_TRUE(IsFileEmpty(sparse, false)); // nothing allocated
  EXPECT_TRUE(IsFileEmpty(fDir / "empty", false));
  // The second argument is the answer for a missing file. It has no effect here because the file
  // exists.
  EXPECT_FALSE(IsFileEmpty(file, true));
  EXPECT_TRUE(IsFileEmpty(fDir / "missing", true));
  EXPECT_FALSE(IsFileEmpty(fDir / "missing", false));
}

TEST_F(FileMetadataTest, CompressionFlagChangesOrFailsAndKeepsReadOnly) {
  const std::string file = fDir / "file";
  WriteFile(file, std::string(10000, 'a'));
  EXPECT_EQ(GetCompressionKind(file), cCompressionNone);
  EXPECT_THROW(GetCompressionKind(fDir / "missing"), EOSError);
  ::chmod(file.c_str(), 0444);
  // Passed in and out: a successful change adds or removes the compressed bit and leaves the
  // read-only bit alone.
  uint32_t attributes = FILE_ATTRIBUTE_READONLY;
  // Whether the flag can be set depends on the file system, so both outcomes are accepted. With
  // false the file is compressed, with true the compression is taken away again.
  try {
    SetFileCompression(file, false, attributes);
    EXPECT_EQ(GetCompressionKind(file), cCompressionNtfs);
    EXPECT_EQ(attributes, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_COMPRESSED);
    SetFileCompression(file, true, attributes);
    EXPECT_EQ(GetCompressionKind(file), cCompressionNone);
    EXPECT_EQ(attributes, FILE_ATTRIBUTE_READONLY);
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ERROR_NOT_SUPPORTED) << error.what();
    // A failed call must leave the attributes as they were. This also fails if compressing worked
    // and only the way back did not, because the compressed bit would then still be set.
    EXPECT_EQ(attributes, FILE_ATTRIBUTE_READONLY);
  }
  // Holds after either outcome, so any change of mode made on the way has to be undone on failure
  // too.
  EXPECT_EQ(Stat("%a", file), "444");
  uint32_t none = 0;
  EXPECT_THROW(SetFileCompression(fDir / "missing", false, none), EOSError);
}

TEST_F(FileMetadataTest, ExecutableTimeIsTheProgramsLastWrite) {
  const std::optional<TVellFileTime> time = GetExecutableFileTime();
  // Asserted before use, since reading an empty optional is undefined.
  ASSERT_TRUE(time.has_value());
  const TFileTimes times = GetFileTimes(TSystemInfo::ExecutablePath());
  ASSERT_TRUE(times.LastWrite.has_value());
  EXPECT_EQ(time->ToInt64(), times.LastWrite->ToInt64());
}

TEST(DfsTargetTest, NoDfsHere) {
  // Cleared first, so that the error found afterwards must come from the call.
  SetLastError(0);
  EXPECT_EQ(GetDfsTarget("/any"), "");
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

} // namespace
} // namespace norvane
