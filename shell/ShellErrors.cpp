/*
 * Turns numeric result codes into EVistrelError exceptions, builds the column group keys and finds
 * the text encoding of a stream's first bytes. CheckShellResult reduces a negative result to a
 * code and passes it to EVistrelErrorHelper::Create, which takes its text from GetErrorMessage.
 * The group keys share one property id and differ only in their format id. Both TBOM constructors
 * and FromBytes fill Bytes first and then run Detect, which sets Encoding and PreambleLength from
 * nothing but those bytes.
 */
#include "shell/ShellErrors.h"

#include "foundation/IOFiles.h"
#include "foundation/Streams.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"

#include <algorithm>

namespace norvane {

// ---------------------------------------------------------------------------
// Errors

std::string GetErrorMessage(uint32_t pCode) {
  // Trimming here lets Create put exactly one blank between the system text and the caller's
  // message.
  return std::string(Trim(GetSystemErrorMessage(pCode)));
}

EVistrelError EVistrelErrorHelper::Create(uint32_t pErrorCode, std::string_view pMessage) {
  std::string text = GetErrorMessage(pErrorCode);
  if (!pMessage.empty()) {
    text += ' ';
    text += pMessage;
  }
  return EVistrelError(std::move(text), pErrorCode);
}

EVistrelError EVistrelErrorHelper::CreateWithDebugInfo(std::string_view pMessage,
                                                       std::string_view pDebugInfo) {
  std::string text(pMessage);
  if (!pDebugInfo.empty()) {
    text += " Internal data: ";
    text += pDebugInfo;
  }
  return EVistrelError(std::move(text), 0);
}

EVistrelError EVistrelErrorHelper::CreateWithDebugInfo(uint32_t pErrorCode,
                                                       std::string_view pDebugInfo) {
  // Without this branch an empty debug text would still leave the label at the end of the message.
  if (pDebugInfo.empty())
    return Create(pErrorCode);
  return Create(pErrorCode, " Internal data: " + std::string(pDebugInfo));
}

void CheckShellResult(int32_t pResult, std::string_view pMessage) {
  if (pResult >= 0)
    return;
  // The unsigned value keeps the bit pattern for the mask and for the error code. For example
  // 0x80070005 has the low bits 5, which lie in the range, so the exception carries 5; 0x80004005
  // has 0x4005 = 16389, which is above 12175, so it carries the whole value.
  const uint32_t result = static_cast<uint32_t>(pResult);
  const uint32_t code = result & 0xFFFFu;
  // A Win32 or WinINet code travels in the low 16 bits of many facilities.
  if (code >= 2 && code <= 12175)
    throw EVistrelErrorHelper::Create(code, pMessage);
  // Low parts of 0 and 1 end up here too, so the exception never carries a bare 0 or 1 for a
  // failed call.
  throw EVistrelErrorHelper::Create(result, pMessage);
}

// ---------------------------------------------------------------------------
// Column groups

namespace {
constexpr uint32_t cGroupPropertyId = 100;
constexpr TShellColumnId Group(TGuid pFormatId) noexcept {
  return {pFormatId, cGroupPropertyId};
}
} // namespace

TShellColumnId TShellColumnGroups::Audio() noexcept {
  return Group(TGuid("{2804D469-788F-48AA-8570-71B9C187E138}"));
}
TShellColumnId TShellColumnGroups::Calendar() noexcept {
  return Group(TGuid("{9973D2B5-BFD8-438A-BA94-5349B293181A}"));
}
TShellColumnId TShellColumnGroups::Camera() noexcept {
  return Group(TGuid("{DE00DE32-547E-4981-AD4B-542F2E9007D8}"));
}
TShellColumnId TShellColumnGroups::Contact() noexcept {
  return Group(TGuid("{DF975FD3-250A-4004-858F-34E29A3E37AA}"));
}
TShellColumnId TShellColumnGroups::Content() noexcept {
  return Group(TGuid("{D0DAB0BA-368A-4050-A882-6C010FD19A4F}"));
}
TShellColumnId TShellColumnGroups::Description() noexcept {
  return Group(TGuid("{8969B275-9475-4E00-A887-FF93B8B41E44}"));
}
TShellColumnId TShellColumnGroups::Filesystem() noexcept {
  return Group(TGuid("{E3A7D2C1-80FC-4B40-8F34-30EA111BDC2E}"));
}
TShellColumnId TShellColumnGroups::General() noexcept {
  return Group(TGuid("{CC301630-B192-4C22-B372-9F4C6D338E07}"));
}
TShellColumnId TShellColumnGroups::GPS() noexcept {
  return Group(TGuid("{F3713ADA-90E3-4E11-AAE5-FDC17685B9BE}"));
}
TShellColumnId TShellColumnGroups::Image() noexcept {
  return Group(TGuid("{E3690A87-0FA8-4A2A-9A9F-FCE8827055AC}"));
}
TShellColumnId TShellColumnGroups::Media() noexcept {
  return Group(TGuid("{61872CF7-6B5E-4B4B-AC2D-59DA84459248}"));
}
TShellColumnId TShellColumnGroups::MediaAdvanced() noexcept {
  return Group(TGuid("{8859A284-DE7E-4642-99BA-D431D044B1EC}"));
}
TShellColumnId TShellColumnGroups::Messages() noexcept {
  return Group(TGuid("{7FD7259D-16B4-4135-9F97-7C96ECD2FA9E}"));
}
TShellColumnId TShellColumnGroups::Music() noexcept {
  return Group(TGuid("{68DD6094-7216-40F1-A029-43FE7127043F}"));
}
TShellColumnId TShellColumnGroups::Origin() noexcept {
  return Group(TGuid("{2598D2FB-5569-4367-95DF-5CD3A177E1A5}"));
}
TShellColumnId TShellColumnGroups::PhotoAdvanced() noexcept {
  return Group(TGuid("{0CB2BF5A-9EE7-4A86-8222-F01E07FDADAF}"));
}
TShellColumnId TShellColumnGroups::RecordedTV() noexcept {
  return Group(TGuid("{E7B33238-6584-4170-A5C0-AC25EFD9DA56}"));
}
TShellColumnId TShellColumnGroups::Video() noexcept {
  return Group(TGuid("{BEBE0920-7671-4C54-A3EB-49FDDFC191EE}"));
}

// The list is built anew for each call, so a caller may reorder or filter its copy. It is kept by
// hand: a group added to the struct appears here only when it is entered here as well.
std::vector<TShellColumnId> TShellColumnGroups::All() {
  return {Audio(),      Calendar(), Camera(), Contact(),       Content(),    Description(),
          Filesystem(), General(),  GPS(),    Image(),         Media(),      MediaAdvanced(),
          Messages(),   Music(),    Origin(), PhotoAdvanced(), RecordedTV(), Video()};
}

// ---------------------------------------------------------------------------
// Byte-order mark

namespace {

// Four bytes are enough for the three-byte UTF-8 mark and the two-byte UTF-16 marks.
constexpr size_t cShortSample = 4;
// Detect also compares the sample's length with this value to tell whether the stream may go on
// after it.
constexpr size_t cExtendedSample = 1000;

/// The length of pBytes without a UTF-8 sequence that the end cuts short
/// (a lead byte followed by fewer continuation bytes than it announces).
size_t WithoutCutSequence(std::string_view pBytes) noexcept {
  const size_t size = pBytes.size();
  // A UTF-8 sequence has at most four bytes, so one that is cut short has at most three left and
  // the search need not go back further.
  for (size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(pBytes[size - back]);
    if ((byte & 0xC0u) == 0x80u)
      continue;
    // A tail of E2 82 reaches the lead byte at back = 2; it needs 3 bytes, so both are dropped.
    // With E2 82 AC the lead is found at back = 3, which is all it needs, and the size stays.
    const size_t needed = byte >= 0xF0u ? 4 : byte >= 0xE0u ? 3 : byte >= 0xC0u ? 2 : 1;
    return needed > back ? size - back : size;
  }
  // Reached for empty input and when the bytes looked at are all continuation bytes, as after a
  // complete four-byte character, whose lead lies one step further back. Nothing is cut then.
  return size;
}

} // namespace

// The stream is left behind the sample, not where it was; a caller that wants to read the text
// from its start has to seek back itself.
TBOM::TBOM(ISequentialStream& pStream, bool pExtended) {
  Bytes.assign(pExtended ? cExtendedSample : cShortSample, 0);
  size_t filled = 0;
  // A stream may deliver fewer bytes than asked for, so a short read is not taken as the end; only
  // a read of 0 bytes is.
  while (filled < Bytes.size()) {
    uint32_t read = 0;
    const int32_t result =
        pStream.Read(Bytes.data() + filled, static_cast<uint32_t>(Bytes.size() - filled), read);
    if (result < 0)
      throw EReadError("Stream read error");
    if (read == 0)
      break;
    // The cap keeps filled within the buffer whatever count the stream reports, so the remaining
    // size computed above cannot wrap around.
    filled += std::min<size_t>(read, Bytes.size() - filled);
  }
  // The unread tail still holds zeros. Left in place, they would be examined as content, and a
  // short stream would look like a full sample.
  Bytes.resize(filled);
  Detect(pExtended);
}

TBOM::TBOM(TStream& pStream, bool pExtended) {
  Bytes.assign(pExtended ? cExtendedSample : cShortSample, 0);
  size_t filled = 0;
  while (filled < Bytes.size()) {
    const size_t read = pStream.Read(Bytes.data() + filled, Bytes.size() - filled);
    if (read == 0)
      break;
    filled += std::min(read, Bytes.size() - filled);
  }
  Bytes.resize(filled);
  Detect(pExtended);
}

TBOM TBOM::FromBytes(std::string_view pBytes, bool pExtended) {
  TBOM bom;
  // Taking a substring from position 0 is valid for empty input as well, and a count beyond the
  // end is cut to what is there.
  pBytes = pBytes.substr(0, pExtended ? cExtendedSample : cShortSample);
  bom.Bytes.assign(pBytes.begin(), pBytes.end());
  bom.Detect(pExtended);
  return bom;
}

void TBOM::Detect(bool pExtended) {
  const std::string_view bytes(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  size_t preamble = 0;
  const TEncoding* found = TEncoding::DetectFromPreamble(bytes, preamble);
  Encoding = found ? found : TEncoding::ANSI();
  PreambleLength = found ? static_cast<int>(preamble) : 0;
  // A mark settles the encoding, and an empty sample stays ANSI.
  if (!pExtended || found || bytes.empty())
    return;
  // Without a mark the sample is UTF-8 when it is well-formed UTF-8 that
  // holds at least one multi-byte character. Only a full sample may end in
  // the middle of a character: the stream goes on after it.
  const std::string_view checked =
      Bytes.size() == cExtendedSample ? bytes.substr(0, WithoutCutSequence(bytes)) : bytes;
  // Plain ASCII is well-formed UTF-8 too, so without this test "abc" would be reported as UTF-8
  // instead of ANSI.
  const bool multiByte = std::any_of(checked.begin(), checked.end(), [](char pByte) {
    return static_cast<unsigned char>(pByte) >= 0x80u;
  });
  // The bytes C3 A9 pass and give UTF-8; a lone E9 in a short sample is not well-formed and stays
  // ANSI. PreambleLength remains 0 in both cases, as there is no mark to skip.
  if (multiByte && IsStrictUtf8(checked))
    Encoding = TEncoding::UTF8();
}

} // namespace norvane
