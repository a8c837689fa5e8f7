// The small value types and interfaces that the shell layer and most of the
// program pass around: the names of column ids, shell commands and actions,
// property values, the file filter of searches and the item interfaces.
#pragma once

#include "foundation/DateUtils.h"
#include "foundation/FileMask.h"
#include "foundation/IOFilesTemporary.h" // ITemporaryFile
#include "foundation/ShellColumnId.h"
#include "foundation/SysUtilsVariants.h"
#include "platform/Enums.h"
#include "platform/Guid.h"
#include "settings/SerializableObjects.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norvane {

struct TPoint;

// --- Column ids: names from the property table -------------------------------

/// How a property's values are shown (the desktop's display types); the
/// numbers are those stored and compared elsewhere.
enum class TPropertyDisplayType : uint8_t {
  pdtString = 0,
  pdtNumber = 1,
  pdtBoolean = 2,
  pdtDateTime = 3,
  pdtEnumerated = 4,
  /// The invalid id, or an id without a description.
  pdtNone = 255
};
std::string_view EnumTypeName(TPropertyDisplayType);
std::string_view EnumIdentifier(TPropertyDisplayType pValue);

/// The text forms of column ids. The names come from the property table of
/// the column catalogue (shell/ColumnCatalogue.h: TPropertySystem), the fixed
/// set of properties this desktop can name. All members are thread-safe.
class TShellColumnIdText {
public:
  /// The id whose canonical name is pCanonicalName ("System.Size"); the
  /// name's letter case does not matter. The invalid id for a name that no
  /// property carries. FromString(ToString(id)) == id for every named id.
  static TShellColumnId FromString(std::string_view pCanonicalName);
  /// The canonical name ("System.Image.Compression" style); empty for an id
  /// without a description (the invalid id, custom and own columns).
  static std::string ToString(const TShellColumnId& pColumn);
  /// The display name of the property ("Size"); empty without a description.
  static std::string DisplayName(const TShellColumnId& pColumn);
  /// The display type; pdtNone for the invalid id or without a description.
  static TPropertyDisplayType GetDisplayType(const TShellColumnId& pColumn);
  /// The key's own text "{FMTID} pid" (the braced GUID, a blank, the
  /// property id in decimal), for every id; for logs and unnamed columns.
  static std::string KeyText(const TShellColumnId& pColumn);
  /// Reads the KeyText form back; false (pColumn untouched) for any other text.
  static bool TryParseKeyText(std::string_view pText, TShellColumnId& pColumn);
};

/// A list of column ids.
using TShellColumnIdArray = std::vector<TShellColumnId>;

// --- Shell actions and commands ------------------------------------------------

/// The actions a shell command can name.
enum class TShellAction : uint8_t {
  saDefault,
  saOpen,
  saExplore,
  saCopy,
  saCut,
  saPaste,
  saDelete,
  saRename,
  saProperties,
  saCopyPath,
  saPinToHome,
  saCreateNewFolder,
  saOpenCommandPrompt,
  saDeleteNoUndo,
  saBdeUnlock,
  saOpenWith,
  saGoUp,
  saUnknown
};
std::string_view EnumTypeName(TShellAction);
std::string_view EnumIdentifier(TShellAction pValue);
using TShellActions = TEnumSet<TShellAction>;

/// The verbs, captions and parsing of shell actions. Thread-safe.
class TShellActionHelper {
public:
  /// The verb handed to a context menu ("DEFAULT", "copypath", "NewFolder",
  /// ...). EInvalidOperation "It is not possible to deliver a string verb
  /// for saUnknown." for saUnknown (and for a value outside the enumeration).
  static std::string GetVerb(TShellAction pAction);
  /// The menu caption in the user's language ("&Open / Execute" in English,
  /// through the translation hook of foundation/Exceptions.h); without
  /// accelerators every "&" is
  /// removed. EInvalidOperation "No string for TShellAction <n>" for a value
  /// without a caption (saUnknown and values outside the enumeration).
  static std::string GetCaption(TShellAction pAction, bool pWithAccelerators);
  /// The first action from saDefault to saGoUp whose caption with
  /// accelerators (in the user's language) or whose verb equals pText, letter case ignored
  /// ("DELETE" gives saDelete, never saDeleteNoUndo). EInvalidCast "No TShellAction member could be
  /// found for: <text>" when none does.
  static TShellAction Parse(std::string_view pText);
  /// True when Parse(pText) gives pAction; false for a text that does not parse.
  static bool MatchesVerb(TShellAction pAction, std::string_view pText);
};

/// How a file operation runs.
enum class TOperationOption : uint8_t {
  soAllowUndo,
  soFilesOnly,
  soNoConfirmation,
  soNoConfirmMkDir,
  soNoErrorUI,
  soRenameCollision,
  soSilent,
  soSimpleProgress,
  soAsync,
  soKeepNewer
};
std::string_view EnumTypeName(TOperationOption);
std::string_view EnumIdentifier(TOperationOption pValue);
using TOperationOptions = TEnumSet<TOperationOption>;

/// The options of a new command: {soAllowUndo, soNoConfirmMkDir, soAsync}
/// (the 16-bit value 0x0109).
inline constexpr TOperationOptions cDefaultOperationOptions{
    TOperationOption::soAllowUndo, TOperationOption::soNoConfirmMkDir, TOperationOption::soAsync};

/// A shell command: an action or a free verb, a destination and the options
/// of the file operation. A value type (not thread-safe while being changed).
struct TShellCommand {
  /// The action; saUnknown for a free verb.
  TShellAction fCommand = TShellAction::saUnknown;
  /// The verb text; for a known action the table's verb when left empty.
  std::string fVerb;
  /// The target folder or path of the command (empty for most).
  std::string Destination;
  TOperationOptions OperationOptions = cDefaultOperationOptions;

  TShellCommand() = default;
  /// Create(pAction, "").
  TShellCommand(TShellAction pAction); // NOLINT: an action stands for its command
  /// The action, its table verb (none for saUnknown) and the default
  /// options; saDeleteNoUndo without soAllowUndo.
  static TShellCommand Create(TShellAction pCommand, std::string_view pDestination);
  /// The verb is pText; the action is Parse(pText), saUnknown when it does
  /// not parse; default options, no destination.
  static TShellCommand FromString(std::string_view pText);

  TShellAction Action() const noexcept { return fCommand; }
  /// The verb: fVerb, or the table's verb when fVerb is empty and the
  /// action is known; empty for saUnknown without a verb.
  std::string ToCommand() const;
  /// A known action's caption; for saUnknown the verb with every "_" made a
  /// blank, with "&" in front when pWithAccelerators.
  std::string ToString(bool pWithAccelerators) const;

  /// Two known actions compare as actions; when either side is saUnknown
  /// the two verbs (ToCommand) are compared, letter case ignored. Symmetric:
  /// a.Equals(b) == b.Equals(a).
  bool Equals(const TShellCommand& pOther) const;
  /// ToCommand compared with pText, letter case ignored.
  bool Equals(std::string_view pText) const;
  bool In(const TShellActions& pActions) const { return pActions.Contains(fCommand); }

  bool operator==(const TShellCommand& pOther) const { return Equals(pOther); }
  bool operator==(std::string_view pText) const { return Equals(pText); }
  bool operator==(TShellAction pAction) const { return fCommand == pAction; }
};

// --- Property values -----------------------------------------------------------

/// The type tag of a property value; the numbers are the desktop's variant
/// type numbers.
enum class TPropertyType : uint16_t {
  ptEmpty = 0,
  ptNull = 1,
  ptInt32 = 3,
  ptDouble = 5,
  /// A local date-time (days since 1899-12-30).
  ptDate = 7,
  ptBoolean = 11,
  ptUInt32 = 19,
  ptInt64 = 20,
  ptUInt64 = 21,
  ptString = 31,
  /// A UTC file time.
  ptFileTime = 64,
  ptStringVector = 0x101F
};
std::string_view EnumTypeName(TPropertyType);
std::string_view EnumIdentifier(TPropertyType pValue);

/// The value of one property as the property system hands it out. A value
/// type that owns its payload (copying copies it; nothing to release).
/// Conversions never raise for unconvertible data: they give null, empty, 0
/// or an empty text.
class TShellPropertyValue {
public:
  /// Empty (tag 0).
  TShellPropertyValue() = default;
  static TShellPropertyValue CreateNull();
  static TShellPropertyValue CreateEmpty();
  static TShellPropertyValue FromBool(bool pValue);
  static TShellPropertyValue FromInt32(int32_t pValue);
  static TShellPropertyValue FromUInt32(uint32_t pValue);
  static TShellPropertyValue FromInt64(int64_t pValue);
  static TShellPropertyValue FromUInt64(uint64_t pValue);
  static TShellPropertyValue FromDouble(double pValue);
  /// A local date-time.
  static TShellPropertyValue FromDate(TDateTime pLocal);
  /// A UTC moment.
  static TShellPropertyValue FromFileTime(TVellFileTime pUtc);
  static TShellPropertyValue FromString(std::string_view pValue);
  static TShellPropertyValue FromStrings(std::vector<std::string> pValues);
  /// From a variant: empty, null, Boolean, integers, floating point,
  /// date-time (ptDate), text, and an array of texts (ptStringVector); any
  /// other array gives null.
  static TShellPropertyValue FromVariant(const TVariant& pValue);

  TPropertyType VarType() const noexcept { return fType; }
  bool IsNull() const noexcept { return fType == TPropertyType::ptNull; }
  bool IsEmpty() const noexcept { return fType == TPropertyType::ptEmpty; }

  /// As a variant: numbers and texts as they are, a file time as the
  /// date-time of its UTC moment (no zone conversion), a text vector as an
  /// array of texts.
  TVariant ToVariant() const;
  /// The value as a local date-time: a file time converted from UTC to
  /// local time, a date as it is, a number taken as days since 1899-12-30, a
  /// text read as a date; 0 for anything that cannot be a date-time.
  TDateTime ToDateTime() const;
  /// The same as ToDateTime.
  TDateTime ToLocalDateTime() const { return ToDateTime(); }
  /// The value in UTC: a date (local) converted to UTC, a file time its UTC
  /// moment, anything else as ToDateTime gives it.
  TDateTime ToFileDateTime() const;
  /// The value as text: integers in decimal, Booleans "True"/"False", dates
  /// and file times as the user's local date-time, texts as they are,
  /// vectors joined with "; "; empty for empty and null.
  std::string ToString() const;
  /// Negative, 0 or positive. Empty sorts before null, null before every
  /// value; numbers (Booleans, integers, floating point) compare by value,
  /// dates and file times by their UTC moment, texts and text vectors
  /// without regard to case; values of different kinds compare as texts.
  int CompareTo(const TShellPropertyValue& pOther) const;
  bool operator==(const TShellPropertyValue& pOther) const { return CompareTo(pOther) == 0; }

private:
  using TData = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string,
                             std::vector<std::string>>;
  TShellPropertyValue(TPropertyType pType, TData pData) : fType(pType), fData(std::move(pData)) {}

  TPropertyType fType = TPropertyType::ptEmpty;
  TData fData;
};

// --- Enumerations of the item id lists and file operations ---------------------

enum class TFilesFolders : uint8_t { ffFilesOnly, ffFoldersOnly, ffFilesAndFolders };
std::string_view EnumTypeName(TFilesFolders);
std::string_view EnumIdentifier(TFilesFolders pValue);

enum class TItemIdListComparison : uint8_t { ilcDisplay, ilcExact };
std::string_view EnumTypeName(TItemIdListComparison);
std::string_view EnumIdentifier(TItemIdListComparison pValue);

enum class TItemIdListDisplayNameFormat : uint8_t {
  dnfNormal,
  dnfInFolder,
  dnfPath,
  dnfPhysicalPath,
  dnfRelativeForAddressBar,
  dnfRelativeParsing,
  dnfAbsoluteParsing,
  dnfForExplorer,
  dnfPreferPhysical
};
std::string_view EnumTypeName(TItemIdListDisplayNameFormat);
std::string_view EnumIdentifier(TItemIdListDisplayNameFormat pValue);

enum class TItemIdListInfoLevel : uint8_t { Normal, Verbose };
std::string_view EnumTypeName(TItemIdListInfoLevel);
std::string_view EnumIdentifier(TItemIdListInfoLevel pValue);

enum class TVellShellOperation : uint8_t {
  sopCopy,
  sopMove,
  sopDrag,
  sopDrop,
  sopCut,
  sopPaste,
  sopDelete,
  sopRemove,
  sopAdd,
  sopRename
};
std::string_view EnumTypeName(TVellShellOperation);
std::string_view EnumIdentifier(TVellShellOperation pValue);
using TVellShellOperations = TEnumSet<TVellShellOperation>;

// --- Interfaces ------------------------------------------------------------------

/// Something a shell command can be invoked on.
class ICommandInvokable {
public:
  static constexpr TGuid IID{"{F5E12043-9E60-4F69-81CF-857CAA11A976}"};
  virtual ~ICommandInvokable() = default;
  virtual void InvokeCommand(const TShellCommand& pCommand) = 0;
};

/// A control whose selection commands are invoked on (the shell lists and
/// trees). GUI thread only.
class IUICommandInvokable {
public:
  static constexpr TGuid IID{"{DA8D76D1-6AA7-4C35-881A-6B6A0CC43225}"};
  virtual ~IUICommandInvokable() = default;
  virtual bool InvokeCommandOnSelected(const TShellCommand& pCommand) = 0;
  /// The number of selected items (a tree reports 0 or 1).
  virtual int GetSelCount() = 0;
  /// Shows the context menu at the point; the meaning of the text returned
  /// is the implementing control's.
  virtual std::string ShowContextMenu(const TPoint& pPoint) = 0;
};

/// The smallest 64-bit value: "no value" of IMetaDataFormatter::GetPlainValue.
inline constexpr int64_t cNoPlainValue = INT64_MIN;

/// The values of an item's columns as text and as numbers.
class IMetaDataFormatter {
public:
  static constexpr TGuid IID{"{28A34D5C-C06F-4545-AEF8-4645BE570B9A}"};
  virtual ~IMetaDataFormatter() = default;
  /// The value of one column as display text.
  virtual std::string GetFormattedString(const TShellColumnId& pViewType) = 0;
  /// The value as a number; cNoPlainValue when there is none.
  virtual int64_t GetPlainValue(const TShellColumnId& pViewType) = 0;
};

/// The values of an item's columns as variants.
class IVariantMetaDataProvider {
public:
  static constexpr TGuid IID{"{B50A43C2-F0C0-437D-9B37-ADCD7EFCB7FB}"};
  virtual ~IVariantMetaDataProvider() = default;
  virtual TVariant GetMetaData(const TShellColumnId& pMetaData) = 0;
};

/// An object that describes itself for logs.
class IHasDebugInfo {
public:
  static constexpr TGuid IID{"{68F5A3CD-B8FE-4400-B312-DC2334AF731E}"};
  virtual ~IHasDebugInfo() = default;
  virtual std::string GetInfo(TItemIdListInfoLevel pLevel) = 0;
};

// --- Date conversions ----------------------------------------------------------

/// A local date-time as a UTC file time (time-zone rules of that date); 0
/// for values outside the file-time range (before 1601).
TVellFileTime LocalDateTimeToFileTime(TDateTime pLocal);
/// The same moment as a UTC date-time; the input unchanged when it cannot
/// be converted.
TDateTime LocalDateTimeToUtc(TDateTime pLocal);
/// A UTC date-time as local date-time; the input unchanged when the
/// conversion fails.
TDateTime UtcToLocalDateTime(TDateTime pUtc);

// --- File filter of searches ---------------------------------------------------

/// One directory entry as the file filter sees it.
struct TFindData {
  std::string Name;
  /// Windows-style attribute bits (0x10 folder, 0x2 hidden ...).
  uint32_t Attributes = 0;
  uint64_t Size = 0;
  TVellFileTime CreationTime;
  TVellFileTime LastAccessTime;
  TVellFileTime LastWriteTime;
};

/// Which entries a search accepts by kind, mask, size, hidden state and
/// dates. Persisted through its property table (declaration order below).
/// Not thread-safe: one thread sets it up; Matches may then be called from
/// several threads as long as nobody changes it.
class TVellSearchOptions : public TVELLSerializableObject {
public:
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  TVellSearchOptions();
  /// Copies every property of pSource through the setters.
  void Assign(const TVellSearchOptions& pSource);
  /// The defaults: recursive, no hidden entries, sizes from 0 without upper
  /// limit, filter "*", files and folders, automatic wildcards, names only,
  /// no dates.
  virtual void Reset();
  /// True when the entry passes kind, masks, size, hidden state and dates.
  /// "." and ".." never match. pFolderPath is joined to the name (without a
  /// separator being added) for the full-path try of a mask.
  virtual bool Matches(const TFindData& pEntry, std::string_view pFolderPath) const;
  /// The limits as an advanced-query text ("System.Size:>=10 & ... " then
  /// the filter).
  std::string ToAQS() const;

  int64_t GetMaxFileSize() const { return fMaxFileSize; }
  void SetMaxFileSize(int64_t pValue) { fMaxFileSize = pValue; }
  int64_t GetMinFileSize() const { return fMinFileSize; }
  void SetMinFileSize(int64_t pValue) { fMinFileSize = pValue; }
  bool GetRecursiveSearch() const { return fRecursiveSearch; }
  void SetRecursiveSearch(bool pValue) { fRecursiveSearch = pValue; }
  TDateTime GetAccessDateMax() const { return fAccessDateMax; }
  void SetAccessDateMax(TDateTime pValue);
  TDateTime GetAccessDateMin() const { return fAccessDateMin; }
  void SetAccessDateMin(TDateTime pValue);
  TDateTime GetCreationDateMax() const { return fCreationDateMax; }
  void SetCreationDateMax(TDateTime pValue);
  TDateTime GetCreationDateMin() const { return fCreationDateMin; }
  void SetCreationDateMin(TDateTime pValue);
  TDateTime GetLastWriteDateMax() const { return fLastWriteDateMax; }
  void SetLastWriteDateMax(TDateTime pValue);
  TDateTime GetLastWriteDateMin() const { return fLastWriteDateMin; }
  void SetLastWriteDateMin(TDateTime pValue);
  TFilesFolders GetFilesAndFolders() const { return fFilesAndFolders; }
  void SetFilesAndFolders(TFilesFolders pValue) { fFilesAndFolders = pValue; }
  /// ";"-separated wildcard masks; an empty text stores "*".
  const std::string& GetFilter() const { return fFilter; }
  void SetFilter(const std::string& pValue);
  bool GetIncludeHidden() const { return fIncludeHidden; }
  void SetIncludeHidden(bool pValue) { fIncludeHidden = pValue; }
  /// Masks without "*" and "?" get "*" on both sides; setting it splits
  /// the filter again.
  bool GetAutoWildcard() const { return fAutoWildcard; }
  void SetAutoWildcard(bool pValue);
  bool GetUseFullPathWhenComparing() const { return fUseFullPathWhenComparing; }
  void SetUseFullPathWhenComparing(bool pValue) { fUseFullPathWhenComparing = pValue; }

  /// The UTC file-time forms of the date bounds, kept with each setter.
  TVellFileTime AccessDateMax_FileTime() const { return fAccessDateMaxFileTime; }
  TVellFileTime AccessDateMin_FileTime() const { return fAccessDateMinFileTime; }
  TVellFileTime CreationDateMax_FileTime() const { return fCreationDateMaxFileTime; }
  TVellFileTime CreationDateMin_FileTime() const { return fCreationDateMinFileTime; }
  TVellFileTime LastWriteDateMax_FileTime() const { return fLastWriteDateMaxFileTime; }
  TVellFileTime LastWriteDateMin_FileTime() const { return fLastWriteDateMinFileTime; }

  /// The masks of the filter: trimmed, empty pieces dropped, sorted without
  /// regard to case, duplicates (letter case ignored) kept once.
  const std::vector<std::string>& FilterList() const { return fFilterList; }

private:
  void SplitFilter();

  int64_t fMaxFileSize = -1;
  int64_t fMinFileSize = 0;
  bool fRecursiveSearch = true;
  TDateTime fAccessDateMax = 0;
  TDateTime fAccessDateMin = 0;
  TDateTime fCreationDateMax = 0;
  TDateTime fCreationDateMin = 0;
  TDateTime fLastWriteDateMax = 0;
  TDateTime fLastWriteDateMin = 0;
  TVellFileTime fAccessDateMaxFileTime;
  TVellFileTime fAccessDateMinFileTime;
  TVellFileTime fCreationDateMaxFileTime;
  TVellFileTime fCreationDateMinFileTime;
  TVellFileTime fLastWriteDateMaxFileTime;
  TVellFileTime fLastWriteDateMinFileTime;
  TFilesFolders fFilesAndFolders = TFilesFolders::ffFilesAndFolders;
  std::string fFilter = "*";
  bool fIncludeHidden = false;
  bool fAutoWildcard = true;
  bool fUseFullPathWhenComparing = false;
  std::vector<std::string> fFilterList;
  /// fFilterList compiled, in the same order.
  std::vector<TFileMask> fMasks;
};

} // namespace norvane
