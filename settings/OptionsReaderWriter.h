// TXMLOptionsReaderWriter: the settings storage over one XML document (the
// settings file). Sections are elements, named values are child elements
// holding text, an object's class is the attribute "Type". The settings
// component reads and writes its properties through it; the serializable
// containers write themselves into it.
#pragma once

#include "concurrency/Interfaces.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The XML settings storage. It keeps one current element; at the top
/// level (nothing entered, or the root entered) the document's root element
/// is current, and a
/// new document gets a root element of the name given at construction when
/// something is first written. Element names compare without regard to
/// ASCII letter case. Strings are stored with U+0005, U+200E, U+200F,
/// U+FDD0..U+FDEF, U+FFFE and U+FFFF replaced by "?"; numbers in decimal
/// ("C" locale), Booleans as "True"/"False". Not thread-safe: one thread
/// uses an instance at a time.
class TXMLOptionsReaderWriter : public IOptionsReaderWriter {
public:
  explicit TXMLOptionsReaderWriter(std::string pRootName = "Settings");
  ~TXMLOptionsReaderWriter() override;
  TXMLOptionsReaderWriter(const TXMLOptionsReaderWriter&) = delete;
  TXMLOptionsReaderWriter& operator=(const TXMLOptionsReaderWriter&) = delete;

  /// Replaces the document by the file's; back at the top level. Raises
  /// EInOutError "Cannot read the settings file ..." when the file cannot be
  /// read or is not well-formed (the document is then empty).
  void LoadFromFile(const std::string& pFileName);
  /// The same from text in memory (EInOutError when not well-formed).
  void LoadFromString(std::string_view pXml);
  /// Writes the document, indented, UTF-8. Raises EInOutError "Cannot write
  /// the settings file ..." on failure.
  void SaveToFile(const std::string& pFileName) const;
  std::string SaveToString() const;
  /// Whether text is written as CDATA sections.
  void SetUseCData(bool pValue);

  bool GetClearCollectionsOnReading() const override;
  void SetClearCollectionsOnReading(bool pValue) override;
  bool IsRemote() const override;
  std::string GetLastReadAppVersion() const override;
  TConvertExceptionEvent GetOnConvertException() const override;
  void SetOnConvertException(TConvertExceptionEvent pEvent) override;
  void SetNumberOfBackups(int pCount) override;
  void EnsureWriteSettings() override;

  bool MoveToFirstChild() override;
  bool MoveToNextSibling() override;
  /// At the top level, except with coAlways, the root element's own name
  /// matches the root itself; otherwise children of the current element
  /// match. A backslash path that fails part-way leaves the storage where
  /// it was.
  bool MoveToChildSection(std::string_view pSectionName, TCreationOption pCreationOptions) override;
  /// From a first-level section (or the root) back to the top level.
  void MoveToParentSection() override;
  bool MoveToFirstLevelSection(std::string_view pSectionName,
                               TCreationOption pCreationOptions) override;
  bool SectionExists(std::string_view pSectionName) override;
  void EraseCurrentSection() override;
  void DeleteOption(std::string_view pVarName) override;

  bool ReadBool(std::string_view pVarName, bool& pValue) override;
  bool ReadInteger(std::string_view pVarName, int32_t& pValue) override;
  bool ReadInt64(std::string_view pVarName, int64_t& pValue) override;
  bool ReadFloat(std::string_view pVarName, double& pValue) override;
  bool ReadString(std::string_view pVarName, std::string& pValue) override;
  /// A list of strings is a section of that name with one "Item" per string.
  bool ReadStrings(std::string_view pVarName, std::vector<std::string>& pValue) override;

  void WriteBool(std::string_view pVarName, bool pValue) override;
  void WriteInteger(std::string_view pVarName, int32_t pValue) override;
  void WriteInt64(std::string_view pVarName, int64_t pValue) override;
  /// The shortest text that reads back as the same double.
  void WriteFloat(std::string_view pVarName, double pValue) override;
  void WriteString(std::string_view pVarName, std::string_view pValue) override;
  void WriteStrings(std::string_view pVarName, const std::vector<std::string>& pValue) override;

  void WriteObjectType(std::string_view pType) override;
  std::string ReadObjectType() override;
  std::string ReadCurrentName() override;

  /// The text with the characters the storage does not keep replaced by "?".
  static std::string SanitizeText(std::string_view pValue);

private:
  struct TState;
  std::unique_ptr<TState> fState;
};

} // namespace norvane
