// XML helpers shared by the settings storage and by writers of large XML
// outputs: the XML 1.0 character rules, text filters, and a streaming writer.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace norvane {

/// Text utilities for XML (class operations, no state). Thread-safe.
class TXMLUtils {
public:
  /// Decodes one UTF-8 character of pText at pIndex (strict: no overlong
  /// forms, no surrogates, nothing above U+10FFFF). False for a byte that
  /// does not start a valid sequence; pLength is then 1.
  static bool DecodeUtf8(std::string_view pText, size_t pIndex, char32_t& pCode, size_t& pLength);
  static void AppendUtf8(std::string& pText, char32_t pCode);
  /// The XML 1.0 Char production: tab, line feed, carriage return,
  /// U+0020..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF.
  static bool IsXmlChar(char32_t pCode);
  /// U+0005, the direction marks U+200E/U+200F and the non-characters
  /// U+FDD0..U+FDEF, U+FFFE, U+FFFF.
  static bool IsInvisibleChar(char32_t pCode);
  /// The offset of the first byte that is not UTF-8 or starts a character
  /// outside the Char production; npos when there is none.
  static size_t FindInvalidXmlChar(std::string_view pText);
  /// pXMLString without what XML 1.0 forbids, outside CDATA sections (their
  /// contents stay as they are): characters outside the Char production,
  /// bytes that are not UTF-8, and character references (hexadecimal or
  /// decimal, any number of leading zeros) to code points outside it.
  static std::string FilterInvalidChars(std::string_view pXMLString);
  /// Every character from U+0080 up as "&#<decimal>;"; bytes that are not
  /// UTF-8 stay as they are.
  static std::string ConvertToNumericCharacterReference(std::string_view pString);
  /// pText with "&", "<", ">" escaped and characters outside the Char
  /// production (and bytes that are not UTF-8) removed.
  static std::string EscapeText(std::string_view pText);
};

/// The formatted attribute text of one start tag for TXMLFileStream.
class TXMLAttributes {
public:
  /// Appends ` name="value"`, the value escaped ("&", "<", ">", and '"' as
  /// "&quot;") and filtered by the Char production.
  void AddAttribute(std::string_view pName, std::string_view pValue);
  void Clear();
  const std::string& Data() const { return fData; }

private:
  std::string fData;
};

/// A streaming XML writer over a UTF-8 file, for outputs too large for a
/// DOM. Character content and attribute values are escaped and filtered by
/// the XML 1.0 Char production, so the file always parses. One thread uses
/// an instance at a time. Blocking.
class TXMLFileStream {
public:
  TXMLFileStream(std::string pFileName, bool pAppend, std::string pEncoding = "UTF-8");
  /// Flushes and closes.
  ~TXMLFileStream();
  TXMLFileStream(const TXMLFileStream&) = delete;
  TXMLFileStream& operator=(const TXMLFileStream&) = delete;

  /// Opens the file (its folder created when missing; appending when asked)
  /// and writes the prolog when the file is new or not appended and
  /// IncludeProlog is set. Raises EInOutError when the file cannot be opened.
  void StartDocument();
  /// Flushes and closes; EInOutError when a write failed.
  void EndDocument();
  void StartElement(std::string_view pTag, const TXMLAttributes& pAttributes = {});
  /// "/>" for the element just started when EmptyShortForm is set, else an
  /// end tag.
  void EndElement(std::string_view pTag);
  void Characters(std::string_view pText);
  void AddElement(std::string_view pTag, const TXMLAttributes& pAttributes = {});
  void AddElement(std::string_view pTag, std::string_view pContent,
                  const TXMLAttributes& pAttributes = {});
  void ProcessingInstruction(std::string_view pTarget, std::string_view pData);
  /// An empty element with the attributes "Low" and "High": the 32-bit
  /// halves of pValue in decimal.
  void WriteFileTimeToXMLFile(std::string_view pNodeName, uint64_t pValue);

  bool GetEmptyShortForm() const { return fEmptyShortForm; }
  void SetEmptyShortForm(bool pValue) { fEmptyShortForm = pValue; }
  bool GetIncludeProlog() const { return fIncludeProlog; }
  void SetIncludeProlog(bool pValue) { fIncludeProlog = pValue; }
  bool GetIndent() const { return fIndent; }
  void SetIndent(bool pValue) { fIndent = pValue; }
  bool GetStandAlone() const { return fStandAlone; }
  void SetStandAlone(bool pValue) { fStandAlone = pValue; }
  const std::string& GetVersion() const { return fVersion; }
  void SetVersion(std::string pValue) { fVersion = std::move(pValue); }
  const std::string& GetEncoding() const { return fEncoding; }
  const std::string& GetFileName() const { return fFileName; }
  void SetFileName(std::string pValue) { fFileName = std::move(pValue); }

private:
  void CloseOpenTag();
  void LineBreak();

  std::ofstream fWriter;
  bool fAppend;
  std::string fLastStartTag;
  bool fTagOpen = false;
  bool fEmptyShortForm = false;
  bool fIncludeProlog = true;
  bool fIndent = false;
  bool fStandAlone = false;
  std::string fVersion = "1.0";
  std::string fEncoding;
  std::string fFileName;
};

} // namespace norvane
