#include "export/ExportFormatting.h"

#include <fmt/format.h>

namespace norvane {

namespace {

bool IsDigit(char pChar) {
  return pChar >= '0' && pChar <= '9';
}

// A sign followed by a number as the exports write them: digits with
// grouping and decimal marks, then optionally a blank and a unit of letters
// or "%". Anything else after a sign may be a formula ("-2+3", "+A1").
bool IsSignedNumber(std::string_view pText) {
  size_t i = 1;
  if (i >= pText.size() || !IsDigit(pText[i]))
    return false;
  while (i < pText.size() && (IsDigit(pText[i]) || pText[i] == ',' || pText[i] == '.' ||
                              pText[i] == '\'' || pText[i] == ' '))
    ++i;
  for (; i < pText.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(pText[i]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
    if (!letter && c != '%')
      return false;
  }
  return true;
}

} // namespace

bool LooksLikeFormula(std::string_view pText) {
  if (pText.empty())
    return false;
  switch (pText.front()) {
  case '=':
  case '@':
    return true;
  case '+':
  case '-':
    // A sign alone is text to a spreadsheet ("-" for a missing value).
    return pText.size() > 1 && !IsSignedNumber(pText);
  default:
    return false;
  }
}

namespace {

/// Whether a CSV cell must be quoted: it holds the separator, a quote or a
/// line break, or starts or ends with a space. One pass over the text for a
/// one-byte separator (the common case), as the writer asks it per cell.
bool NeedsCsvQuotes(std::string_view pText, std::string_view pSeparator) noexcept {
  if (pText.empty())
    return false;
  if (pText.front() == ' ' || pText.back() == ' ')
    return true;
  if (pSeparator.size() != 1) {
    if (pText.find(pSeparator) != std::string_view::npos)
      return true;
    pSeparator = "\"";
  }
  const char separator = pSeparator.front();
  for (const char c : pText)
    if (c == separator || c == '"' || c == '\r' || c == '\n')
      return true;
  return false;
}

} // namespace

void AppendCsvCell(std::string& pOut, std::string_view pText, std::string_view pSeparator) {
  if (pSeparator.empty())
    pSeparator = ",";
  const bool guard = LooksLikeFormula(pText);
  if (!NeedsCsvQuotes(pText, pSeparator)) {
    if (guard)
      pOut += '\'';
    pOut += pText;
    return;
  }
  pOut += '"';
  if (guard)
    pOut += '\'';
  // The text between quotes in pieces, each quote doubled.
  for (size_t quote; (quote = pText.find('"')) != std::string_view::npos;) {
    pOut.append(pText.data(), quote + 1);
    pOut += '"';
    pText.remove_prefix(quote + 1);
  }
  pOut += pText;
  pOut += '"';
}

std::string CsvCell(std::string_view pText, std::string_view pSeparator) {
  std::string out;
  AppendCsvCell(out, pText, pSeparator);
  return out;
}

void AppendHtmlEncoded(std::string& pOut, std::string_view pText) {
  for (char c : pText) {
    switch (c) {
    case '&':
      pOut += "&amp;";
      break;
    case '<':
      pOut += "&lt;";
      break;
    case '>':
      pOut += "&gt;";
      break;
    case '"':
      pOut += "&quot;";
      break;
    case '\'':
      pOut += "&#39;";
      break;
    default:
      pOut += c;
    }
  }
}

std::string HtmlEncode(std::string_view pText) {
  std::string out;
  out.reserve(pText.size());
  AppendHtmlEncoded(out, pText);
  return out;
}

std::string Base64Encode(std::string_view pBytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((pBytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= pBytes.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(pBytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(pBytes[i + 1])) << 8 |
                       static_cast<uint8_t>(pBytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = pBytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(pBytes[i])) << 16;
    if (rest == 2)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(pBytes[i + 1])) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

bool PngSize(std::string_view pBytes, uint32_t& pWidth, uint32_t& pHeight) {
  // Signature, then the IHDR chunk: length, type, width, height (big-endian).
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1A\n";
  if (pBytes.size() < 24 || pBytes.substr(0, 8) != kSignature || pBytes.substr(12, 4) != "IHDR")
    return false;
  auto at = [&](size_t pOffset) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k)
      v = v << 8 | static_cast<uint8_t>(pBytes[pOffset + k]);
    return v;
  };
  pWidth = at(16);
  pHeight = at(20);
  return pWidth > 0 && pHeight > 0;
}

std::string FileUri(std::string_view pPath) {
  std::string out = "file://";
  // A UNC path "\\server\share\x" names its server as the URI's host.
  const bool unc = pPath.size() > 2 && pPath[0] == '\\' && pPath[1] == '\\';
  if (unc)
    pPath.remove_prefix(2);
  for (char ch : pPath) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/';
    if (unreserved)
      out += ch;
    else if (unc && c == '\\')
      out += '/';
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string FormatAsHyperLink(std::string_view pPath, std::string_view pCaption,
                              std::string_view pAttributes) {
  std::string out = "<a href=\"";
  // The URI holds no character that needs encoding in an attribute.
  out += FileUri(pPath);
  out += '"';
  if (!pAttributes.empty()) {
    out += ' ';
    out += pAttributes;
  }
  out += '>';
  AppendHtmlEncoded(out, pCaption);
  out += "</a>";
  return out;
}

std::string BuildClipboardHtml(std::string_view pFragment) {
  constexpr std::string_view header = "Version:1.0\r\n"
                                      "StartHTML:{:010}\r\n"
                                      "EndHTML:{:010}\r\n"
                                      "StartFragment:{:010}\r\n"
                                      "EndFragment:{:010}\r\n";
  constexpr std::string_view before =
      "<!DOCTYPE HTML><HTML><HEAD><meta charset=\"utf-8\"><TITLE></TITLE></HEAD><BODY>"
      "<!--StartFragment-->";
  constexpr std::string_view after = "<!--EndFragment--></BODY></HTML>";
  // Every number has ten digits, so the header's length is known first.
  const size_t headerLength = fmt::format(fmt::runtime(header), 0, 0, 0, 0).size();
  const size_t startHtml = headerLength;
  const size_t startFragment = startHtml + before.size();
  const size_t endFragment = startFragment + pFragment.size();
  const size_t endHtml = endFragment + after.size();
  std::string out =
      fmt::format(fmt::runtime(header), startHtml, endHtml, startFragment, endFragment);
  out += before;
  out += pFragment;
  out += after;
  return out;
}

bool EndsWithReportClose(std::string_view pText, size_t& pBodyEnd) {
  size_t end = pText.size();
  while (end > 0 && (pText[end - 1] == ' ' || pText[end - 1] == '\t' || pText[end - 1] == '\r' ||
                     pText[end - 1] == '\n'))
    --end;
  if (end < kReportClose.size() ||
      pText.substr(end - kReportClose.size(), kReportClose.size()) != kReportClose)
    return false;
  pBodyEnd = end - kReportClose.size();
  return true;
}

} // namespace norvane
