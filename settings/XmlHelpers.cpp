// XML character rules, filters and the streaming writer.
#include "settings/XmlHelpers.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "services/MessageManager.h"
#include "settings/detail/ValueText.h"

#include <charconv>
#include <filesystem>
#include <fmt/format.h>
#include <sstream>

namespace norvane {

// Decodes one code point starting at byte pIndex, which must lie inside pText. On failure pLength
// stays 1 and pCode is left alone, so callers that add pLength to their position step over the bad
// byte and try again at the next one.
bool TXMLUtils::DecodeUtf8(std::string_view pText, size_t pIndex, char32_t& pCode,
                           size_t& pLength) {
  pLength = 1;
  auto byte = [&](size_t pAt) { return static_cast<unsigned char>(pText[pAt]); };
  unsigned char lead = byte(pIndex);
  if (lead < 0x80) {
    pCode = lead;
    return true;
  }
  size_t length;
  char32_t code;
  char32_t minimum;
  // C0 and C1 are refused as lead bytes because two-byte forms starting with them could only
  // encode values below 0x80. The longer forms need the minimum instead, since their lead byte
  // alone does not reveal an overlong encoding.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  if (pIndex + length > pText.size())
    return false;
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = byte(pIndex + i);
    if ((next & 0xC0) != 0x80)
      return false;
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past the Unicode range end here. For example E0 80 AF
  // collects to 0x2F, which is below the three-byte minimum of 0x800, so it is not accepted as a
  // slash.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return false;
  pCode = code;
  pLength = length;
  return true;
}

// Picks the shortest form by the size of the code, then emits six bits per continuation byte,
// highest bits first. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C, giving
// E2 82 AC. The code is not checked, so the caller must pass a valid code point.
void TXMLUtils::AppendUtf8(std::string& pText, char32_t pCode) {
  if (pCode < 0x80) {
    pText += static_cast<char>(pCode);
  } else if (pCode < 0x800) {
    pText += static_cast<char>(0xC0 | (pCode >> 6));
    pText += static_cast<char>(0x80 | (pCode & 0x3F));
  } else if (pCode < 0x10000) {
    pText += static_cast<char>(0xE0 | (pCode >> 12));
    pText += static_cast<char>(0x80 | ((pCode >> 6) & 0x3F));
    pText += static_cast<char>(0x80 | (pCode & 0x3F));
  } else {
    pText += static_cast<char>(0xF0 | (pCode >> 18));
    pText += static_cast<char>(0x80 | ((pCode >> 12) & 0x3F));
    pText += static_cast<char>(0x80 | ((pCode >> 6) & 0x3F));
    pText += static_cast<char>(0x80 | (pCode & 0x3F));
  }
}

bool TXMLUtils::IsXmlChar(char32_t pCode) {
  return pCode == 0x9 || pCode == 0xA || pCode == 0xD || (pCode >= 0x20 && pCode <= 0xD7FF) ||
         (pCode >= 0xE000 && pCode <= 0xFFFD) || (pCode >= 0x10000 && pCode <= 0x10FFFF);
}

// Overlaps IsXmlChar without being its opposite: U+200E, U+200F and U+FDD0 to U+FDEF count as
// invisible here yet are allowed by IsXmlChar, while U+0005, U+FFFE and U+FFFF fail there as well.
bool TXMLUtils::IsInvisibleChar(char32_t pCode) {
  return pCode == 0x5 || pCode == 0x200E || pCode == 0x200F ||
         (pCode >= 0xFDD0 && pCode <= 0xFDEF) || pCode == 0xFFFE || pCode == 0xFFFF;
}

// The result is a byte offset, not a character count. A byte that does not decode as UTF-8 is
// reported the same way as a forbidden character; npos means the whole text passed, which includes
// empty text.
size_t TXMLUtils::FindInvalidXmlChar(std::string_view pText) {
  for (size_t i = 0; i < pText.size();) {
    char32_t code = 0;
    size_t length = 0;
    if (!DecodeUtf8(pText, i, code, length) || !IsXmlChar(code))
      return i;
    i += length;
  }
  return std::string_view::npos;
}

namespace {

/// Appends pText without characters outside the Char production, bytes
/// that are not UTF-8 and character references to forbidden code points.
void AppendFiltered(std::string& pResult, std::string_view pText, bool pReferences) {
  for (size_t i = 0; i < pText.size();) {
    // The length test guarantees that pText[start] below exists. Whatever turns out not to be a
    // complete numeric reference, such as "&#;" or "&#12a;", falls through to the plain character
    // copy with its ampersand kept.
    if (pReferences && pText[i] == '&' && i + 2 < pText.size() && pText[i + 1] == '#') {
      size_t start = i + 2;
      int base = 10;
      if (pText[start] == 'x' || pText[start] == 'X') {
        base = 16;
        ++start;
      }
      size_t end = pText.find(';', start);
      if (end != std::string_view::npos && end > start) {
        uint64_t value = 0;
        auto [stop, error] = std::from_chars(pText.data() + start, pText.data() + end, value, base);
        // Reaching the semicolon means all characters were digits of the base. A number too large
        // for uint64_t also gets this far, because from_chars consumes all its digits and reports
        // the overflow in error; it then counts as forbidden.
        if (stop == pText.data() + end) {
          bool allowed = error == std::errc() && value <= 0x10FFFF &&
                         TXMLUtils::IsXmlChar(static_cast<char32_t>(value));
          // A forbidden reference disappears as a whole, so "a&#1;b" becomes "ab". Allowed ones
          // are copied in their original spelling and not decoded, so "&#60;" cannot turn into
          // markup.
          if (!allowed) {
            i = end + 1;
            continue;
          }
          pResult.append(pText.substr(i, end + 1 - i));
          i = end + 1;
          continue;
        }
      }
    }
    char32_t code = 0;
    size_t length = 0;
    if (TXMLUtils::DecodeUtf8(pText, i, code, length) && TXMLUtils::IsXmlChar(code))
      pResult.append(pText.substr(i, length));
    // The step is the full sequence for a valid but forbidden character and one byte for
    // undecodable input, so the loop moves forward in either case.
    i += length;
  }
}

} // namespace

// Alternates between text outside CDATA sections, which goes through AppendFiltered, and the
// sections themselves. The split matters because "&#1;" is a reference outside a section but five
// literal characters inside one: "&#1;<![CDATA[&#1;]]>" comes out as "<![CDATA[&#1;]]>".
std::string TXMLUtils::FilterInvalidChars(std::string_view pXMLString) {
  static constexpr std::string_view kOpen = "<![CDATA[";
  static constexpr std::string_view kClose = "]]>";
  std::string result;
  result.reserve(pXMLString.size());
  size_t position = 0;
  while (position < pXMLString.size()) {
    size_t open = pXMLString.find(kOpen, position);
    // Without a further section open is npos; substr cuts the oversized length down to the rest of
    // the string.
    AppendFiltered(result, pXMLString.substr(position, open - position), true);
    if (open == std::string_view::npos)
      break;
    size_t contentStart = open + kOpen.size();
    size_t close = pXMLString.find(kClose, contentStart);
    // The section is kept as it is (an unterminated one to the end).
    size_t end = close == std::string_view::npos ? pXMLString.size() : close + kClose.size();
    result.append(pXMLString.substr(open, end - open));
    position = end;
  }
  return result;
}

// Replaces each decodable non-ASCII character by its decimal reference: C3 A9 decodes to 233 and
// becomes "&#233;". ASCII is copied unchanged, markup and ampersands included, so this does not
// escape. Bytes that do not decode are copied one at a time.
std::string TXMLUtils::ConvertToNumericCharacterReference(std::string_view pString) {
  std::string result;
  result.reserve(pString.size());
  for (size_t i = 0; i < pString.size();) {
    char32_t code = 0;
    size_t length = 0;
    if (DecodeUtf8(pString, i, code, length) && code >= 0x80)
      result += fmt::format("&#{};", static_cast<uint32_t>(code));
    else
      result.append(pString.substr(i, length));
    i += length;
  }
  return result;
}

// The filter runs with references switched off because the input is plain text, not markup: "&#1;"
// is kept and written as "&amp;#1;", so a parser gives back the same characters. Quotation marks
// stay as they are; AddAttribute handles them for its own values.
std::string TXMLUtils::EscapeText(std::string_view pText) {
  std::string filtered;
  AppendFiltered(filtered, pText, false);
  std::string result;
  result.reserve(filtered.size());
  for (char c : filtered) {
    switch (c) {
    case '&':
      result += "&amp;";
      break;
    case '<':
      result += "&lt;";
      break;
    case '>':
      result += "&gt;";
      break;
    default:
      result += c;
    }
  }
  return result;
}

// Appends to fData with a leading space, so StartElement can put the data directly after the tag
// name. The name is written unchecked and a repeated name is not detected; the caller must keep
// names valid and unique.
void TXMLAttributes::AddAttribute(std::string_view pName, std::string_view pValue) {
  std::string value = TXMLUtils::EscapeText(pValue);
  fData += ' ';
  fData.append(pName);
  fData += "=\"";
  // Quotes are replaced after EscapeText, not before, as otherwise the ampersand of "&quot;" would
  // itself be escaped.
  for (char c : value) {
    if (c == '"')
      fData += "&quot;";
    else
      fData += c;
  }
  fData += '"';
}

void TXMLAttributes::Clear() {
  fData.clear();
}

// Stores the settings without touching the disk; StartDocument opens the file and has to run
// before anything is written.
TXMLFileStream::TXMLFileStream(std::string pFileName, bool pAppend, std::string pEncoding)
    : fAppend(pAppend), fEncoding(std::move(pEncoding)), fFileName(std::move(pFileName)) {}

// Closes a file that EndDocument did not. The stream state is not looked at here, so a caller that
// must learn of a failed write has to call EndDocument, which raises EInOutError.
TXMLFileStream::~TXMLFileStream() {
  if (fWriter.is_open()) {
    fWriter.flush();
    fWriter.close();
  }
}

void TXMLFileStream::StartDocument() {
  if (fWriter.is_open())
    fWriter.close();
  // An error from creating the folder is not examined, because the open below then fails and
  // raises the exception.
  std::error_code error;
  std::filesystem::path folder = std::filesystem::path(fFileName).parent_path();
  if (!folder.empty())
    std::filesystem::create_directories(folder, error);
  // Must be determined before the open, which creates a missing file. An existing file of zero
  // bytes counts as new, so that appending to it still writes the prolog.
  bool existed =
      std::filesystem::exists(fFileName, error) && std::filesystem::file_size(fFileName, error) > 0;
  fWriter.open(fFileName, std::ios::binary | (fAppend ? std::ios::app : std::ios::trunc));
  if (!fWriter.is_open())
    throw EInOutError(fmt::format("Cannot open the XML file \"{}\" for writing", fFileName));
  fTagOpen = false;
  fLastStartTag.clear();
  // When appending to a file with content the prolog is left out, since an XML declaration may
  // stand only at the very start of a document.
  if ((!fAppend || !existed) && fIncludeProlog) {
    fWriter << fmt::format("<?xml version=\"{}\" encoding=\"{}\" standalone=\"{}\"?>", fVersion,
                           fEncoding, fStandAlone ? "yes" : "no");
    if (fIndent)
      LineBreak();
  }
}

// Finishes a pending start tag, but does not end elements the caller left open. A second call does
// nothing, as the file is closed by then.
void TXMLFileStream::EndDocument() {
  if (!fWriter.is_open())
    return;
  CloseOpenTag();
  // The flush comes before the state is read, so that errors of data still in the buffer are seen.
  // The file is closed before raising, leaving the object ready for another StartDocument.
  fWriter.flush();
  bool good = fWriter.good();
  fWriter.close();
  if (!good)
    throw EInOutError(fmt::format("Cannot write the XML file \"{}\"", fFileName));
}

void TXMLFileStream::LineBreak() {
  fWriter << '\n';
}

// Writes the ">" that StartElement held back. With fIndent a line break follows, which is why
// Characters finishes the tag itself: the break would become part of the element's text.
void TXMLFileStream::CloseOpenTag() {
  if (!fTagOpen)
    return;
  fWriter << '>';
  if (fIndent)
    LineBreak();
  fTagOpen = false;
}

// Leaves the tag without its ">" so that EndElement can still choose the short form. The next
// write through StartElement, Characters or ProcessingInstruction completes it.
void TXMLFileStream::StartElement(std::string_view pTag, const TXMLAttributes& pAttributes) {
  CloseOpenTag();
  fWriter << '<' << pTag << pAttributes.Data();
  fLastStartTag = pTag;
  fTagOpen = true;
}

// No stack of open elements is kept, so the caller must end elements in reverse order with the
// right names. fTagOpen still being set means nothing was written since the start tag, which
// allows "/>" if fEmptyShortForm is on.
void TXMLFileStream::EndElement(std::string_view pTag) {
  if (!fTagOpen)
    fWriter << "</" << pTag << '>';
  else if (fEmptyShortForm && pTag == fLastStartTag)
    fWriter << "/>";
  else
    fWriter << "></" << pTag << '>';
  if (fIndent)
    LineBreak();
  fTagOpen = false;
}

// Even empty text completes the start tag, so AddElement("a", "") yields "<a></a>", while
// AddElement without content can yield "<a/>".
void TXMLFileStream::Characters(std::string_view pText) {
  if (fTagOpen) {
    fWriter << '>';
    fTagOpen = false;
  }
  fWriter << TXMLUtils::EscapeText(pText);
}

void TXMLFileStream::AddElement(std::string_view pTag, const TXMLAttributes& pAttributes) {
  StartElement(pTag, pAttributes);
  EndElement(pTag);
}

void TXMLFileStream::AddElement(std::string_view pTag, std::string_view pContent,
                                const TXMLAttributes& pAttributes) {
  StartElement(pTag, pAttributes);
  try {
    Characters(pContent);
  } catch (...) {
    // The end tag is written before the exception goes on, so the nesting stays balanced for a
    // caller that catches it and continues.
    EndElement(pTag);
    throw;
  }
  EndElement(pTag);
}

// pData goes out unescaped, as references are not recognised inside a processing instruction; it
// must not contain "?>".
void TXMLFileStream::ProcessingInstruction(std::string_view pTarget, std::string_view pData) {
  CloseOpenTag();
  fWriter << "<?" << pTarget << ' ' << pData << "?>";
  if (fIndent)
    LineBreak();
}

// Splits the value into two decimal 32-bit halves: 4294967298 (2^32 + 2) is stored as Low 2 and
// High 1. The value is restored as High * 2^32 + Low.
void TXMLFileStream::WriteFileTimeToXMLFile(std::string_view pNodeName, uint64_t pValue) {
  TXMLAttributes attributes;
  attributes.AddAttribute("Low", fmt::format("{}", static_cast<uint32_t>(pValue & 0xFFFFFFFFu)));
  attributes.AddAttribute("High", fmt::format("{}", static_cast<uint32_t>(pValue >> 32)));
  AddElement(pNodeName, attributes);
}

namespace {

// Whitespace-only text is kept when it is the sole content of its element, so "<a> </a>" still
// reads as one space, while indentation between elements is dropped. The default set leaves
// comments and processing instructions out of the tree.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// Looks at direct child elements and returns the first match in document order; an empty handle
// comes back for no match and for an empty pNode.
pugi::xml_node FindChild(pugi::xml_node pNode, std::string_view pName) {
  for (pugi::xml_node child = pNode.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && SameText(child.name(), pName))
      return child;
  return {};
}

// Shared path of the typed readers. The default applies just to a missing element: one that exists
// but does not convert raises EConvertError and leaves pValue as it was. An empty element counts
// as existing, so its empty text goes to pParse.
template <typename T, typename FParse>
bool ReadConverted(std::string_view pName, pugi::xml_node pNode, T& pValue, T pDefault,
                   std::string_view pKind, FParse&& pParse) {
  std::string text;
  if (!TVELLXMLDomElement::ReadString(pName, pNode, text)) {
    pValue = pDefault;
    return false;
  }
  auto converted = pParse(text);
  if (!converted)
    throw EConvertError(fmt::format("'{}' is not a valid {} value", text, pKind));
  pValue = static_cast<T>(*converted);
  return true;
}

} // namespace

std::string TXMLUtils::GetValueFromAttributeByQName(const TXMLSAXAttributes& pAttributes,
                                                    std::string_view pAttributeName,
                                                    std::string_view pDefaultValue) {
  for (const auto& [name, value] : pAttributes)
    if (name == pAttributeName)
      return value;
  return std::string(pDefaultValue);
}

// Checks the markup with the parser first, then the raw bytes for forbidden characters. An empty
// file fails, as it has no document element.
bool TXMLUtils::IsValidXMLFile(const std::string& pXmlFile) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(pXmlFile, error))
    return false;
  std::ifstream in(pXmlFile, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pugi::xml_document document;
  // load_buffer parses a copy, so data still holds the original bytes for the character scan.
  pugi::xml_parse_result result = document.load_buffer(data.data(), data.size(), kParseOptions);
  if (!result) {
    TCommonMessageManager::WriteDebug(
        fmt::format("The XML file \"{}\" does not parse: {}", pXmlFile, result.description()));
    return false;
  }
  // FindInvalidXmlChar understands UTF-8 alone, so for other encodings a successful parse is
  // enough. A UTF-8 byte order mark passes the scan as U+FEFF.
  return result.encoding != pugi::encoding_utf8 || FindInvalidXmlChar(data) == std::string::npos;
}

// A missing file gives null with pCheckExist and an empty document without it. A file that exists
// but does not parse gives null in both cases, so callers have to test the result either way.
std::unique_ptr<pugi::xml_document> TXMLUtils::ReadXMLDocumentFromFile(const std::string& pFileName,
                                                                       bool pCheckExist) {
  std::error_code error;
  auto document = std::make_unique<pugi::xml_document>();
  if (!std::filesystem::exists(pFileName, error))
    return pCheckExist ? nullptr : std::move(document);
  if (!document->load_file(pFileName.c_str(), kParseOptions))
    return nullptr;
  return document;
}

bool TXMLUtils::WriteXMLDocumentToFile(const pugi::xml_document& pXMLDocument,
                                       const std::string& pFileName) {
  // Refusing an empty document keeps an existing file from being replaced by one without content.
  if (pFileName.empty() || !pXMLDocument.first_child())
    return false;
  std::error_code error;
  std::filesystem::path folder = std::filesystem::path(pFileName).parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) {
      TCommonMessageManager::WriteDebug(
          fmt::format("EOSError when trying to force directory \"{}\" to save XML document to. "
                      "Error: {}",
                      folder.string(), error.message()));
      return false;
    }
  }
  // The whole text is built in memory first, so the target file is not touched while the document
  // is being serialised.
  std::ostringstream stream;
  pXMLDocument.save(stream, "  ", pugi::format_default, pugi::encoding_utf8);
  TLastError result = ReplaceFileAtomically(pFileName, stream.str());
  if (result.Failed()) {
    TCommonMessageManager::WriteDebug(fmt::format(
        "Error when saving XML document \"{}\". Error: {}", pFileName, result.Message()));
    return false;
  }
  return true;
}

// The path starts below the document element, which is not named in it. Quotes protect dots and
// are themselves removed: a."b.c" gives the parts a and b.c, so the element b.c inside a is
// changed. A path that leads nowhere returns false and leaves the file unwritten.
bool TXMLUtils::ReplaceTagContent(const std::string& pXMLFile, std::string_view pTagName,
                                  std::string_view pNewTagContent) {
  pugi::xml_document document;
  if (!document.load_file(pXMLFile.c_str(), kParseOptions))
    return false;
  pugi::xml_node node = document.document_element();
  // The path splits at dots outside double quotes.
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (char c : pTagName) {
    if (c == '"')
      quoted = !quoted;
    else if (c == '.' && !quoted)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  for (const std::string& part : parts) {
    if (!node)
      break;
    node = FindChild(node, part);
  }
  if (!node)
    return false;
  // Sets the element's first text child or adds one; child elements stay in place.
  node.text().set(std::string(pNewTagContent).c_str());
  return WriteXMLDocumentToFile(document, pXMLFile);
}

// An empty name stands for pNode itself, which lets the readers and writers built on this work on
// a node's own text. A created element is appended after the existing children.
pugi::xml_node TVELLXMLDomElement::GetSubNode(std::string_view pNodeName, pugi::xml_node pNode,
                                              bool pCreateSubNodeIfNotExists) {
  if (!pNode || pNodeName.empty())
    return pNode;
  pugi::xml_node child = FindChild(pNode, pNodeName);
  if (!child && pCreateSubNodeIfNotExists)
    child = pNode.append_child(std::string(pNodeName).c_str());
  return child;
}

// Asks FindChild directly, so an empty name does not stand for pNode as it does in GetSubNode.
bool TVELLXMLDomElement::SubNodeExists(std::string_view pNodeName, pugi::xml_node pNode) {
  return pNode && FindChild(pNode, pNodeName);
}

// Joins text and CDATA of the node and, recursively, of its child elements in document order:
// "<a>x<b>y</b>z</a>" gives "xyz".
std::string TVELLXMLDomElement::NodeText(pugi::xml_node pNode) {
  std::string text;
  for (pugi::xml_node child = pNode.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
    else if (child.type() == pugi::node_element)
      text += NodeText(child);
  }
  return text;
}

// pValue is cleared even when false is returned. The result tells a missing element from an empty
// one, which ReadConverted relies on for its default.
bool TVELLXMLDomElement::ReadString(std::string_view pVarName, pugi::xml_node pNode,
                                    std::string& pValue) {
  pValue.clear();
  pugi::xml_node child = GetSubNode(pVarName, pNode, false);
  if (!child)
    return false;
  pValue = NodeText(child);
  return true;
}

bool TVELLXMLDomElement::ReadBool(std::string_view pVarName, pugi::xml_node pNode, bool& pValue,
                                  bool pDefaultValue) {
  return ReadConverted(pVarName, pNode, pValue, pDefaultValue, "boolean",
                       [](const std::string& pText) { return detail::ParseBool(pText); });
}

bool TVELLXMLDomElement::ReadInteger(std::string_view pVarName, pugi::xml_node pNode,
                                     int32_t& pValue, int32_t pDefaultValue) {
  return ReadConverted(pVarName, pNode, pValue, pDefaultValue, "integer",
                       [](const std::string& pText) {
                         // The limits are passed along because ReadConverted casts the parsed
                         // number to the target type without a range check of its own.
                         return detail::ParseInteger(pText, std::numeric_limits<int32_t>::min(),
                                                     std::numeric_limits<int32_t>::max());
                       });
}

bool TVELLXMLDomElement::ReadInt64(std::string_view pVarName, pugi::xml_node pNode, int64_t& pValue,
                                   int64_t pDefaultValue) {
  return ReadConverted(pVarName, pNode, pValue, pDefaultValue, "integer",
                       [](const std::string& pText) {
                         return detail::ParseInteger(pText, std::numeric_limits<int64_t>::min(),
                                                     std::numeric_limits<int64_t>::max());
                       });
}

bool TVELLXMLDomElement::ReadFloat(std::string_view pVarName, pugi::xml_node pNode, double& pValue,
                                   double pDefaultValue) {
  return ReadConverted(pVarName, pNode, pValue, pDefaultValue, "floating point",
                       [](const std::string& pText) { return detail::ParseFloat(pText); });
}

// A DelimitedText child takes precedence, and Item or String elements beside it are then ignored.
// True means the node exists, even if the list stays empty.
bool TVELLXMLDomElement::ReadStrings(std::vector<std::string>& pStrings, pugi::xml_node pNode) {
  pStrings.clear();
  if (!pNode)
    return false;
  if (pugi::xml_node delimited = FindChild(pNode, "DelimitedText")) {
    pStrings = detail::SplitDelimitedText(NodeText(delimited));
    return true;
  }
  for (pugi::xml_node child = pNode.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element &&
        (SameText(child.name(), "Item") || SameText(child.name(), "String")))
      pStrings.push_back(NodeText(child));
  return true;
}

void TVELLXMLDomElement::WriteString(std::string_view pVarName, pugi::xml_node pNode,
                                     std::string_view pValue, bool pUseCDATA) {
  pugi::xml_node child = GetSubNode(pVarName, pNode, true);
  if (!child)
    return;
  // A plain write removes all former children, elements included, so that NodeText afterwards
  // returns just the new value. An empty value leaves the element in place without text, and
  // ReadString still finds it.
  if (!pUseCDATA)
    child.remove_children();
  if (pValue.empty() && !pUseCDATA)
    return;
  pugi::xml_node text = child.append_child(pUseCDATA ? pugi::node_cdata : pugi::node_pcdata);
  // The size is passed because a string_view need not end with a zero byte.
  text.set_value(pValue.data(), pValue.size());
}

void TVELLXMLDomElement::WriteBool(std::string_view pVarName, pugi::xml_node pNode, bool pValue) {
  WriteString(pVarName, pNode, pValue ? "True" : "False");
}

void TVELLXMLDomElement::WriteInteger(std::string_view pVarName, pugi::xml_node pNode,
                                      int32_t pValue) {
  WriteString(pVarName, pNode, fmt::format("{}", pValue));
}

void TVELLXMLDomElement::WriteInt64(std::string_view pVarName, pugi::xml_node pNode,
                                    int64_t pValue) {
  WriteString(pVarName, pNode, fmt::format("{}", pValue));
}

void TVELLXMLDomElement::WriteFloat(std::string_view pVarName, pugi::xml_node pNode,
                                    double pValue) {
  // The plain format gives the shortest text that reads back as the same double, with a dot as
  // decimal separator whatever the locale: 0.1 is stored as "0.1".
  WriteString(pVarName, pNode, fmt::format("{}", pValue));
}

// Searches from the end and removes at most one element. Among several of the same name the first
// one, which FindChild returns, is therefore the last to go.
bool TVELLXMLDomElement::RemoveLastChild(pugi::xml_node pNode, std::string_view pName) {
  for (pugi::xml_node child = pNode.last_child(); child; child = child.previous_sibling())
    if (child.type() == pugi::node_element && SameText(child.name(), pName))
      return pNode.remove_child(child);
  return false;
}

} // namespace norvane
