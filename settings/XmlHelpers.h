// XML helpers shared by the settings storage and by writers of large XML
// outputs: the XML 1.0 character rules, text filters, and a streaming writer.
#pragma once

#include "platform/Guid.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

class TXMLFileStream;
class IRttiObject;
struct TObjectRef;

/// The attributes of one element as a streaming (SAX-style) parser
/// delivers them: qualified name and value, in document order.
using TXMLSAXAttributes = std::vector<std::pair<std::string, std::string>>;

/// An object that streams itself as XML: read from one element's
/// attributes, written with the streaming writer.
class IXMLSerializable {
public:
  static constexpr TGuid IID{"{F778DA78-2E5E-4C7B-8773-DE27B7F000DF}"};
  virtual ~IXMLSerializable() = default;
  virtual void ReadFromXML(const TXMLSAXAttributes& pAttributes) = 0;
  virtual void WriteToXML(TXMLFileStream& pXMLStream, std::string_view pName) = 0;
};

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

  /// The value of the attribute with that qualified name (exact match);
  /// pDefaultValue when the list is empty or has none.
  static std::string GetValueFromAttributeByQName(const TXMLSAXAttributes& pAttributes,
                                                  std::string_view pAttributeName,
                                                  std::string_view pDefaultValue);
  /// Whether the file exists, parses and (when UTF-8) holds only what
  /// XML 1.0 allows. A failure is written at debug level through the
  /// message manager. Blocking.
  static bool IsValidXMLFile(const std::string& pXmlFile);
  /// The parsed file; nullptr when it does not parse, or with pCheckExist
  /// when it does not exist; a new empty document for a missing file
  /// otherwise. Blocking.
  static std::unique_ptr<pugi::xml_document> ReadXMLDocumentFromFile(const std::string& pFileName,
                                                                     bool pCheckExist);
  /// Saves the document (indented, UTF-8) atomically, its folder created
  /// when missing. False, with a debug message, on failure or for an empty
  /// name. Blocking.
  static bool WriteXMLDocumentToFile(const pugi::xml_document& pXMLDocument,
                                     const std::string& pFileName);
  /// Sets the text of the element reached from the document element along
  /// pTagName, a "."-separated path of child names ('"' quotes a name with
  /// dots), and saves the file. False when the file does not parse, the
  /// element does not exist or the save fails. Blocking.
  static bool ReplaceTagContent(const std::string& pXMLFile, std::string_view pTagName,
                                std::string_view pNewTagContent);
};

/// Helpers over DOM nodes (class operations, no state). An empty node finds
/// nothing and takes no writes. Names compare without regard to ASCII case.
/// A node belongs to one thread at a time.
class TVELLXMLDomElement {
public:
  /// pNode itself for an empty name; else its first child element of that
  /// name, appended when missing and pCreateSubNodeIfNotExists.
  static pugi::xml_node GetSubNode(std::string_view pNodeName, pugi::xml_node pNode,
                                   bool pCreateSubNodeIfNotExists);
  static bool SubNodeExists(std::string_view pNodeName, pugi::xml_node pNode);
  /// The child's text (all text inside it); False when it is missing.
  static bool ReadString(std::string_view pVarName, pugi::xml_node pNode, std::string& pValue);
  /// A missing child gives pDefaultValue and False; text that does not
  /// convert raises EConvertError.
  static bool ReadBool(std::string_view pVarName, pugi::xml_node pNode, bool& pValue,
                       bool pDefaultValue);
  static bool ReadInteger(std::string_view pVarName, pugi::xml_node pNode, int32_t& pValue,
                          int32_t pDefaultValue);
  static bool ReadInt64(std::string_view pVarName, pugi::xml_node pNode, int64_t& pValue,
                        int64_t pDefaultValue);
  static bool ReadFloat(std::string_view pVarName, pugi::xml_node pNode, double& pValue,
                        double pDefaultValue);
  /// Clears pStrings; reads a child "DelimitedText" (";" separated, '"'
  /// quotes) or else the children "Item" and "String" in order. False when
  /// pNode is empty.
  static bool ReadStrings(std::vector<std::string>& pStrings, pugi::xml_node pNode);
  /// Finds or creates the child; replaces its text, or with pUseCDATA
  /// appends a CDATA section holding the value.
  static void WriteString(std::string_view pVarName, pugi::xml_node pNode, std::string_view pValue,
                          bool pUseCDATA = false);
  static void WriteBool(std::string_view pVarName, pugi::xml_node pNode, bool pValue);
  static void WriteInteger(std::string_view pVarName, pugi::xml_node pNode, int32_t pValue);
  static void WriteInt64(std::string_view pVarName, pugi::xml_node pNode, int64_t pValue);
  static void WriteFloat(std::string_view pVarName, pugi::xml_node pNode, double pValue);
  /// Removes the last child element of that name; True when one was removed.
  static bool RemoveLastChild(pugi::xml_node pNode, std::string_view pName);
  /// All text inside the node, nested elements included, in document order.
  static std::string NodeText(pugi::xml_node pNode);

  // --- Objects as XML text (settings/XmlHelpersObjects.cpp) ---------------

  /// Reads pObject (its own form or its published properties) from the root
  /// element of pXMLString through a settings storage without file. False
  /// when the text does not parse or nothing was read; conversion errors go
  /// to the message manager as the storage reports them.
  static bool GetObjectByXMLString(const TObjectRef& pObject, std::string_view pXMLString);
  /// Writes pObject through a settings storage without file (into the
  /// section pObjectName, or into the root without it) and returns the text
  /// of the first element below the root: the object's element
  /// ('<Name Type="TClass">...</Name>') when pObjectName is given. Strings go
  /// into CDATA sections with pUseCDATA and without pLineBreak. Empty for the
  /// empty reference.
  static std::string GetXMLStringByObject(const TObjectRef& pObject,
                                          std::string_view pObjectName = {},
                                          bool pLineBreak = false, bool pUseCDATA = false);
  /// Writes the object straight into DOM nodes: below pXMLNode, or below the
  /// child path pPrefix ("A\B", created as needed), the attribute "Type" and
  /// one child per published stored property of a simple kind (numbers,
  /// Booleans "True"/"False", enumerations and sets as numbers, strings,
  /// 64-bit integers in decimal); an object property as a child element the
  /// object is written into. Records and arrays are not written here.
  static void WriteObject(const IRttiObject& pObject, pugi::xml_node pXMLNode,
                          std::string_view pPrefix = {});
  /// The reverse of WriteObject: the prefix path is followed without
  /// creating (nothing read when it is missing); writable properties are set
  /// from their child elements (missing ones keep their value); objects held
  /// by properties are read in place. A text that does not convert raises
  /// EConvertError; the properties read before it keep their new values.
  static void ReadObject(IRttiObject& pObject, pugi::xml_node pXMLNode,
                         std::string_view pPrefix = {});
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
