// The text rules that every export and copy shares: quoting a CSV cell
// (RFC 4180) and keeping spreadsheets from reading it as a formula, HTML
// encoding of texts and attributes, file:// links with percent-encoded
// paths, the clipboard's HTML header with its byte offsets, and the check
// whether an HTML report may be continued by appending.
//
// Pure functions; thread-safe. No Qt: the exporters are core code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

/// Whether a spreadsheet would take the text as a formula: it starts with
/// "=", "@", or with "+" or "-" that are followed by something other than
/// a plain number (such as "-5", "+1,5 MB" or "-12.5 %").
bool LooksLikeFormula(std::string_view pText);

/// One CSV cell: a text that a spreadsheet would read as a formula gets a
/// leading apostrophe (which spreadsheets show as text); a cell holding the
/// separator, a double quote, CR or LF (or with leading or trailing blanks
/// after the guard) is enclosed in double quotes with every quote inside
/// doubled (RFC 4180). An empty separator counts as ",".
std::string CsvCell(std::string_view pText, std::string_view pSeparator);
/// Appends CsvCell to pOut (no allocation per cell on the hot path).
void AppendCsvCell(std::string& pOut, std::string_view pText, std::string_view pSeparator);

/// The text with "&", "<", ">", double and single quotes as character
/// references, so that it is text in an element and a quoted attribute.
std::string HtmlEncode(std::string_view pText);
void AppendHtmlEncoded(std::string& pOut, std::string_view pText);

/// RFC 4648 Base64 of the bytes, with padding and no line breaks.
std::string Base64Encode(std::string_view pBytes);

/// The width and height of a PNG from its header; false when pBytes is not
/// a PNG (no signature or no IHDR chunk first).
bool PngSize(std::string_view pBytes, uint32_t& pWidth, uint32_t& pHeight);

/// "file://" and the path percent-encoded byte by byte (RFC 3986: every
/// byte but unreserved characters and "/" is written as %XX), so that no
/// name can end the attribute or change the link. A UNC path names its
/// server as the host ("\\srv\Data\a b" gives "file://srv/Data/a%20b",
/// RFC 8089). A relative path is written as it is encoded.
std::string FileUri(std::string_view pPath);

/// <a href="file://..." attributes>caption</a>: the URI of FileUri, the
/// caption HTML-encoded; pAttributes is written as given (the exporter's
/// own markup, never an item's text).
std::string FormatAsHyperLink(std::string_view pPath, std::string_view pCaption,
                              std::string_view pAttributes);

/// The clipboard HTML form of other desktops: the header "Version:1.0",
/// StartHTML, EndHTML, StartFragment, EndFragment (ten digits each, byte
/// offsets into the UTF-8 result), then an HTML document whose body holds
/// pFragment between the fragment markers. The offsets slice out exactly
/// the document and exactly pFragment.
std::string BuildClipboardHtml(std::string_view pFragment);

/// Whether an HTML report may be continued: the text ends in exactly
/// "</BODY></HTML>", optionally followed by blanks and line ends. Then
/// pBodyEnd is the offset of that closing tag.
bool EndsWithReportClose(std::string_view pText, size_t& pBodyEnd);

/// The closing of every report document.
inline constexpr std::string_view kReportClose = "</BODY></HTML>";

} // namespace norvane
