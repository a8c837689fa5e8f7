// Shell errors from codes and results, the column groups and the detection
// of byte-order marks and UTF-8 samples.
#include "shell/ShellErrors.h"

#include "foundation/Streams.h"
#include "platform/ErrorCodes.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace norvane {
namespace {

struct TResultCase {
  uint32_t Result;
  uint32_t ExpectedCode;
};

class ShellResultCheck : public testing::TestWithParam<TResultCase> {};

TEST_P(ShellResultCheck, RaisesWithTheUnwrappedCode) {
  const TResultCase& c = GetParam();
  try {
    CheckShellResult(static_cast<int32_t>(c.Result), "while parsing");
    FAIL() << "no exception for " << std::hex << c.Result;
  } catch (const EVistrelError& error) {
    EXPECT_EQ(error.ErrorCode(), c.ExpectedCode);
    EXPECT_EQ(std::string(error.what()), GetErrorMessage(c.ExpectedCode) + " while parsing");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellResultCheck,
                         testing::Values(TResultCase{0x80070002u, 2},           // file not found
                                         TResultCase{0x80072EE7u, 12007},       // WinINet name
                                         TResultCase{0x80040002u, 2},           // other facility
                                         TResultCase{0x80004005u, 0x80004005u}, // E_FAIL
                                         TResultCase{0x80070001u, 0x80070001u}, // below 2
                                         TResultCase{0x80072F90u, 0x80072F90u}  // above 12175
                                         ));

TEST(ShellResultCheck, SuccessResultsDoNothing) {
  EXPECT_NO_THROW(CheckShellResult(0));
  EXPECT_NO_THROW(CheckShellResult(1)); // S_FALSE
  EXPECT_NO_THROW(CheckShellResult(0x7FFFFFFF));
}

TEST(ShellErrors, MessagesFromCodesAndDebugInformation) {
  EXPECT_EQ(GetErrorMessage(2), GetSystemErrorMessage(2));
  EXPECT_EQ(GetErrorMessage(12007), "The server name could not be resolved.");
  EXPECT_EQ(GetErrorMessage(0xFFFF), "Error Code 0x0000FFFF");

  EVistrelError plain = EVistrelErrorHelper::Create(5);
  EXPECT_EQ(std::string(plain.what()), GetErrorMessage(5));
  EXPECT_EQ(plain.ErrorCode(), 5u);
  EXPECT_STREQ(plain.ClassName(), "EVistrelError");

  EVistrelError withInfo = EVistrelErrorHelper::CreateWithDebugInfo("Cannot bind.", "pidl=3");
  EXPECT_EQ(std::string(withInfo.what()), "Cannot bind. Internal data: pidl=3");
  EXPECT_EQ(withInfo.ErrorCode(), 0u);
  EXPECT_EQ(std::string(EVistrelErrorHelper::CreateWithDebugInfo("Cannot bind.", "").what()),
            "Cannot bind.");

  EVistrelError codeInfo = EVistrelErrorHelper::CreateWithDebugInfo(5, "pidl=3");
  EXPECT_EQ(std::string(codeInfo.what()), GetErrorMessage(5) + "  Internal data: pidl=3");
  EXPECT_EQ(std::string(EVistrelErrorHelper::CreateWithDebugInfo(5, "").what()),
            GetErrorMessage(5));
  // The shell error is an operating-system error for every handler of those.
  const EOSError& asOs = codeInfo;
  EXPECT_EQ(asOs.ErrorCode(), 5u);
}

TEST(ShellColumnGroups, CarryThePublishedKeys) {
  EXPECT_EQ(TShellColumnGroups::Audio().FormatId, TGuid("{2804D469-788F-48AA-8570-71B9C187E138}"));
  EXPECT_EQ(TShellColumnGroups::Video().FormatId, TGuid("{BEBE0920-7671-4C54-A3EB-49FDDFC191EE}"));
  EXPECT_EQ(TShellColumnGroups::GPS().FormatId, TGuid("{F3713ADA-90E3-4E11-AAE5-FDC17685B9BE}"));
  const std::vector<TShellColumnId> all = TShellColumnGroups::All();
  ASSERT_EQ(all.size(), 18u);
  std::set<TGuid> distinct;
  for (const TShellColumnId& group : all) {
    EXPECT_EQ(group.PropertyId, 100u);
    distinct.insert(group.FormatId);
  }
  EXPECT_EQ(distinct.size(), 18u);
}

/// A sequential stream over bytes that hands out at most pChunk bytes per
/// read, or fails after pFailAfter bytes.
class TChunkedStream : public ISequentialStream {
public:
  TChunkedStream(std::string pBytes, size_t pChunk, size_t pFailAfter = SIZE_MAX)
      : fBytes(std::move(pBytes)), fChunk(pChunk), fFailAfter(pFailAfter) {}
  int32_t Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) override {
    if (fPos >= fFailAfter)
      return STG_E_READFAULT;
    const size_t count = std::min({static_cast<size_t>(pSize), fChunk, fBytes.size() - fPos});
    std::memcpy(pBuffer, fBytes.data() + fPos, count);
    fPos += count;
    pRead = static_cast<uint32_t>(count);
    return count < pSize ? S_FALSE : S_OK;
  }
  int32_t Write(const void*, uint32_t, uint32_t& pWritten) override {
    pWritten = 0;
    return STG_E_WRITEFAULT;
  }

private:
  std::string fBytes;
  size_t fChunk;
  size_t fFailAfter;
  size_t fPos = 0;
};

struct TBomCase {
  std::string Bytes;
  bool Extended;
  const char* Encoding;
  int PreambleLength;
};

class ByteOrderMark : public testing::TestWithParam<TBomCase> {};

TEST_P(ByteOrderMark, TellsTheEncoding) {
  const TBomCase& c = GetParam();
  TChunkedStream stream(c.Bytes, 3);
  const TBOM bom(stream, c.Extended);
  EXPECT_EQ(bom.Encoding->ClassName(), std::string_view(c.Encoding));
  EXPECT_EQ(bom.PreambleLength, c.PreambleLength);
  const size_t sample = c.Extended ? 1000 : 4;
  EXPECT_EQ(bom.Bytes.size(), std::min(sample, c.Bytes.size()));
  EXPECT_EQ(std::string(bom.Bytes.begin(), bom.Bytes.end()), c.Bytes.substr(0, sample));
  const TBOM fromBytes = TBOM::FromBytes(c.Bytes, c.Extended);
  EXPECT_EQ(fromBytes.Encoding, bom.Encoding);
  EXPECT_EQ(fromBytes.Bytes, bom.Bytes);
}

/// 1000 bytes whose last one starts a two-byte character (the stream goes
/// on with its second byte).
std::string CutAtTheSampleEnd() {
  std::string bytes = "\xC3\xA4" + std::string(997, 'a') + "\xC3";
  return bytes + "\xA4 more";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteOrderMark,
    testing::Values(
        TBomCase{"\xEF\xBB\xBFtext", false, TEncoding::UTF8()->ClassName().data(), 3},
        TBomCase{"\xFF\xFE", false, TEncoding::Unicode()->ClassName().data(), 2},
        TBomCase{"\xFE\xFF\x00h", false, TEncoding::BigEndianUnicode()->ClassName().data(), 2},
        TBomCase{"abcdef", false, TEncoding::ANSI()->ClassName().data(), 0},
        TBomCase{"", true, TEncoding::ANSI()->ClassName().data(), 0},
        TBomCase{"plain ascii only", true, TEncoding::ANSI()->ClassName().data(), 0},
        // Extended mode: well-formed UTF-8 without a mark.
        TBomCase{"gr\xC3\xBCn", true, TEncoding::UTF8()->ClassName().data(), 0},
        TBomCase{"gr\xC3\xBCn", false, TEncoding::ANSI()->ClassName().data(), 0},
        // "À": the continuation byte 0x80 belongs to UTF-8.
        TBomCase{"\xC3\x80 la carte", true, TEncoding::UTF8()->ClassName().data(), 0},
        // Windows-1252 "äöü" and three no-break spaces: as many high bytes
        // of each kind, yet no UTF-8.
        TBomCase{"\xE4\xF6\xFC\xA0\xA0\xA0", true, TEncoding::ANSI()->ClassName().data(), 0},
        TBomCase{"caf\xE9", true, TEncoding::ANSI()->ClassName().data(), 0},
        // Overlong form and a cut character at the real end: no UTF-8.
        TBomCase{"x\xC0\xAF", true, TEncoding::ANSI()->ClassName().data(), 0},
        TBomCase{"\xC3\xA4\xC3", true, TEncoding::ANSI()->ClassName().data(), 0},
        // The sample's own end may cut a character of a longer stream.
        TBomCase{CutAtTheSampleEnd(), true, TEncoding::UTF8()->ClassName().data(), 0}));

TEST(ByteOrderMark, StreamFailureIsPassedOn) {
  TChunkedStream stream("\xEF\xBB\xBFtext", 2, 2);
  EXPECT_THROW(TBOM(stream, false), EReadError);
}

} // namespace
} // namespace norvane
