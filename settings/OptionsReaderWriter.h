// TXMLOptionsReaderWriter: the settings storage over one XML document (the
// settings file). Sections are elements, named values are child elements
// holding text, an object's class is the attribute "Type". The settings
// component reads and writes its properties through it; the serializable
// containers write themselves into it.
#pragma once

#include "concurrency/Interfaces.h"

#include <functional>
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
/// ASCII letter case. Strings are stored losslessly: a text that XML 1.0
/// cannot hold (control characters, U+FFFE/U+FFFF, bytes that are not
/// UTF-8) or that holds the invisible characters U+0005, U+200E, U+200F,
/// U+FDD0..U+FDEF, or a carriage return the parser would fold, is written
/// escaped with the attribute Escaped="True" (a backslash doubled, a
/// character as \x{HEX}, a byte that is not UTF-8 as \b{HH}) and reads back
/// unchanged; other texts are written as they
/// are. Numbers in decimal ("C" locale), Booleans as "True"/"False".
///
/// Bound to a file (SetXMLFileName), the storage loads it, saves it
/// atomically (temporary file, fsync, rename) after keeping at least one
/// numbered backup, and keeps a file it cannot read aside as
/// "<file>.corrupt-<time>" before starting from an empty document.
/// Not thread-safe: one thread uses an instance at a time.
class TXMLOptionsReaderWriter : public IOptionsReaderWriter {
public:
  explicit TXMLOptionsReaderWriter(std::string pRootName = "Settings");
  /// Bound to pXMLFileName (see SetXMLFileName); an empty root name becomes
  /// "TXMLOptionsReaderWriter". Strings are written as CDATA exactly when
  /// the file is not indented.
  TXMLOptionsReaderWriter(const std::string& pXMLFileName, std::string pRootName,
                          bool pRaiseFileWriteError = false, int pNumberOfBackupFiles = 1,
                          bool pXMLIndent = true);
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
  /// Replaces the document by the parse of pXMLString and resets the
  /// reading state (clear-collections flag off, default conversion-error
  /// handler, top level). Text that does not parse leaves an empty document
  /// (GetLastXMLParseError says why); nothing raises.
  void Assign(std::string_view pXMLString);
  /// The XML text of the root's first child element, or of that element's
  /// child pTagName when given (indented with pLineBreak); empty when there
  /// is none.
  std::string GetXMLString(bool pLineBreak = false, std::string_view pTagName = {}) const;
  /// Whether text is written as CDATA sections; True clears XMLIndent.
  void SetUseCData(bool pValue);
  bool GetUseCData() const;
  /// Whether the file is saved indented; True clears UseCData.
  void SetXMLIndent(bool pValue);
  bool GetXMLIndent() const;

  /// Called when a settings file could not be read: the file, where it was
  /// kept (empty when it could not be moved; the storage then refuses to
  /// save over it) and the reason.
  using TDamagedFileEvent = std::function<void(
      const std::string& pFileName, const std::string& pKeptAs, const std::string& pReason)>;
  void SetOnDamagedFile(TDamagedFileEvent pEvent);

  /// Binds the storage to a file. The same name reloads the document only
  /// when the file changed on disk since it was loaded or saved here
  /// (ReloadIfChanged). Otherwise the document is loaded from the file when
  /// it exists (else emptied).
  /// A file that does not parse, is not UTF-8 or holds characters XML 1.0
  /// forbids is renamed to "<name>.corrupt-<UTC time>" (a number appended
  /// when that exists; never overwritten), an error goes to the message
  /// manager, the damaged-file event fires and the document starts empty,
  /// so the defaults apply. Blocking.
  void SetXMLFileName(const std::string& pFileName);
  /// Loads the document again when the file's modification time (or its
  /// existence) differs from the one recorded at the last load or save,
  /// that is when another program wrote it; unsaved changes are dropped
  /// then. True when it reloaded. Blocking.
  bool ReloadIfChanged();
  /// With exclusive usage the file is locked (flock, exclusive, not
  /// waiting) from loading until the storage is reloaded or destroyed; a
  /// save replaces the file and locks the new one. A file another user
  /// holds is not read: an error goes to the message manager, the document
  /// is empty and the storage refuses to save over it. Takes effect at the
  /// next load; switching it off releases the lock.
  void SetExclusiveUsage(bool pValue);
  bool GetExclusiveUsage() const;
  /// Whether this storage holds the exclusive lock of its file now.
  bool HoldsExclusiveLock() const;
  /// Back to the top level (the root element is current).
  void MoveToTopLevel();
  /// An attribute of the current element as text (pName case ignored);
  /// false when missing. Reading "AppVersion" also records it as
  /// GetLastReadAppVersion ("0" when missing).
  bool ReadMetaData(std::string_view pName, std::string& pValue);
  /// Sets an attribute of the current element (created when missing).
  void WriteMetaData(std::string_view pName, std::string_view pValue);
  const std::string& GetXMLFileName() const;
  /// The parser's reason for the last failed load; empty after a good one.
  const std::string& GetLastXMLParseError() const;
  /// Where the last damaged file was kept; empty when none was.
  const std::string& GetDamagedFileKeptAs() const;
  int GetNumberOfBackups() const;
  /// Whether EnsureWriteSettings raises EInOutError on failure instead of
  /// writing a warning through the message manager.
  void SetRaiseFileWriteError(bool pValue);

  bool GetClearCollectionsOnReading() const override;
  void SetClearCollectionsOnReading(bool pValue) override;
  bool IsRemote() const override;
  std::string GetLastReadAppVersion() const override;
  /// Until a handler is set, conversion errors are written as errors
  /// through the message manager ("Error while reading settings from
  /// configuration file ..."); an empty handler silences them.
  TConvertExceptionEvent GetOnConvertException() const override;
  void SetOnConvertException(TConvertExceptionEvent pEvent) override;
  void SetNumberOfBackups(int pCount) override;
  /// Without a file: makes sure the root element exists. With a file: keeps
  /// max(1, NumberOfBackups) numbered backups ("bak") of the existing file
  /// and replaces it atomically with the document; a failure raises
  /// EInOutError or is written as a warning (SetRaiseFileWriteError), and
  /// the old file stays whole. Refuses to write over a damaged file that
  /// could not be moved aside. Blocking.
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
  /// Removes the last child of that name (the one written last).
  void DeleteOption(std::string_view pVarName) override;

  bool ReadBool(std::string_view pVarName, bool& pValue) override;
  bool ReadInteger(std::string_view pVarName, int32_t& pValue) override;
  bool ReadInt64(std::string_view pVarName, int64_t& pValue) override;
  bool ReadFloat(std::string_view pVarName, double& pValue) override;
  /// With pReadFromMetaData, from the attribute pVarName of the current
  /// element. Every read of "AppVersion" also records the value ("0" when
  /// missing) as GetLastReadAppVersion.
  bool ReadFloat(std::string_view pVarName, double& pValue, bool pReadFromMetaData);
  bool ReadString(std::string_view pVarName, std::string& pValue) override;
  /// A list of strings is a section of that name with one "Item" per string;
  /// reading also takes "String" children (other children are skipped) or,
  /// when present, a child "DelimitedText" split at ";" ('"' quotes).
  bool ReadStrings(std::string_view pVarName, std::vector<std::string>& pValue) override;

  void WriteBool(std::string_view pVarName, bool pValue) override;
  void WriteInteger(std::string_view pVarName, int32_t pValue) override;
  void WriteInt64(std::string_view pVarName, int64_t pValue) override;
  /// The shortest text that reads back as the same double.
  void WriteFloat(std::string_view pVarName, double pValue) override;
  /// With pWriteToMetaData, to the attribute pVarName of the current element.
  void WriteFloat(std::string_view pVarName, double pValue, bool pWriteToMetaData);
  void WriteString(std::string_view pVarName, std::string_view pValue) override;
  void WriteStrings(std::string_view pVarName, const std::vector<std::string>& pValue) override;

  void WriteObjectType(std::string_view pType) override;
  /// The attribute "Type" of the current element, "noClassname" when it is
  /// missing or empty.
  std::string ReadObjectType() override;
  std::string ReadCurrentName() override;

  /// The text with the invisible characters U+0005, U+200E, U+200F,
  /// U+FDD0..U+FDEF, U+FFFE, U+FFFF replaced by "?" (for display).
  static std::string SanitizeText(std::string_view pValue);
  /// Whether a text has to be stored escaped (see the class comment).
  static bool NeedsEscaping(std::string_view pValue);
  static std::string EscapeText(std::string_view pValue);
  /// The reverse of EscapeText; malformed escapes stay as they are.
  static std::string UnescapeText(std::string_view pValue);

private:
  void Load();

  struct TState;
  std::unique_ptr<TState> fState;
};

} // namespace norvane
