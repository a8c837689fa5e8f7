// Patterns: one include or exclude condition on a name, path, owner,
// content or file group (wildcard, exact text or regular expression),
// prepared once and matched from many threads without a lock. What needs the
// item model or the search engine (item columns, content search, expression
// nodes) comes through IPatternServices, which the search engine installs.
// The ordered lists of patterns that filter paths and items are
// settings/PatternLists.h.
#pragma once

#include "concurrency/Interfaces.h"
#include "concurrency/ThreadUtils.h"
#include "concurrency/ThreadingWorkItems.h"
#include "concurrency/Validators.h"
#include "foundation/ExpressionBase.h"
#include "foundation/FileMask.h"
#include "foundation/RegExMatcher.h"
#include "foundation/ShellColumnId.h"
#include "platform/Enums.h"
#include "platform/Guid.h"
#include "settings/XmlHelpers.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class IHierarchicalBase;  // an item of the item model
class IMetaDataFormatter; // an item's columns as text (shell/ShellTypes.h)

// ---------------------------------------------------------------------------
// Vocabulary

enum class TPatternType : uint8_t { ptyInclude, ptyExclude };
std::string_view EnumTypeName(TPatternType);
std::string_view EnumIdentifier(TPatternType pValue);
/// Stored as its bit mask (include 1, exclude 2).
using TPatternTypes = TEnumSet<TPatternType>;

enum class TPatternClass : uint8_t { pcWildcard, pcRegEx, pcExact };
std::string_view EnumTypeName(TPatternClass);
std::string_view EnumIdentifier(TPatternClass pValue);

/// The named targets of patterns; any other column id is a target too (the
/// pattern then tests the item's text of that column).
enum class TPatternTarget : uint8_t {
  ptaFileName,
  ptaFullPath,
  ptaOwner,
  ptaParentFolderName,
  ptaAnyParentFolderName,
  ptaFolderName,
  ptaObjectName,
  ptaFileContent,
  ptaFileContentCaseInsensitive,
  ptaFileType
};
std::string_view EnumTypeName(TPatternTarget);
std::string_view EnumIdentifier(TPatternTarget pValue);

/// The format id of the pattern-target columns.
inline constexpr TGuid cPatternTargetFormatId{"{B0461F53-EAF6-4DA1-B879-BEA641BF670E}"};

/// The column id of a named target; EUnknownEnumException outside the
/// enumeration.
TShellColumnId PatternTargetColumn(TPatternTarget pTarget);
/// The named target of a column id; false for any other column.
bool TryGetPatternTarget(const TShellColumnId& pColumn, TPatternTarget& pTarget);
/// The translated caption of a target ("File Name", "Path", ...).
std::string PatternTargetCaption(TPatternTarget pTarget);
/// Translated texts of the classes and types ("Wildcard", "Regular Expr.",
/// "Exact Match"; "Include", "Exclude"); EUnknownEnumException outside the
/// enumerations.
std::string PatternClassToString(TPatternClass pPatternClass);
std::string PatternTypeToString(TPatternType pPatternType);

// ---------------------------------------------------------------------------
// Patterns

class TCustomPattern;
class IPattern;

/// What patterns need of the subsystems that come after the settings: the
/// columns and folder flag of an item (item model), the content search and
/// the expression nodes (search engine). The search engine installs one at
/// start-up (SetPatternServices); until then the operations that need it
/// raise ENotImplemented. Implementations are thread-safe.
class IPatternServices {
public:
  virtual ~IPatternServices() = default;
  /// The raw item-form match of pPattern (the rules of its target): reads
  /// the item's columns and calls pPattern's MatchesString,
  /// MatchesAnyParentFolder or content test.
  virtual bool MatchesItem(const TCustomPattern& pPattern, IMetaDataFormatter& pItem) = 0;
  /// The item is a folder (it offers IHierarchicalBase and says so).
  virtual bool IsFolder(IMetaDataFormatter& pItem) = 0;
  /// The item as the pattern lists read it.
  virtual IMetaDataFormatter& AsFormatter(IHierarchicalBase& pItem) = 0;
  /// The item's full path (vt_FullPath text).
  virtual std::string GetFullPath(IMetaDataFormatter& pItem) = 0;
  /// The file at pPath contains every term (case rule as given, whole words
  /// off); stops when pCancel is cancelled.
  virtual bool FileContains(std::string_view pPath, const std::vector<std::string>& pTerms,
                            bool pCaseSensitive,
                            const std::shared_ptr<ICancellationToken>& pCancel) = 0;
  /// The pattern as an expression node.
  virtual std::shared_ptr<IExpression> ToExpression(const TCustomPattern& pPattern) = 0;
  /// The active patterns of a list (in list order) as one expression: an
  /// AND of the exclude patterns' nodes and of one OR per include group
  /// (groups in a fixed order of their keys); a single include group
  /// without excludes is that group's node. Flattened, not sorted.
  virtual std::shared_ptr<IExpression>
  PatternsToExpression(const std::vector<std::shared_ptr<IPattern>>& pActivePatterns) = 0;
};

/// Installs the services (kept for the rest of the process; a later call
/// replaces them for later calls). Thread-safe.
void SetPatternServices(std::shared_ptr<IPatternServices> pServices);
/// The installed services; null before SetPatternServices. Thread-safe, no
/// lock.
IPatternServices* GetPatternServices() noexcept;

/// One condition. Settings form (IVELLSerializable): the section's "Type"
/// is the class name; the values "Pattern", "Active", "PatternType" (0
/// include, 1 exclude) and "Target" (a column id: section "Column" with
/// "fmtid" and "pid"); regular expressions add "CaseSensitive".
/// Thread-safe: setters run on the GUI thread, and each change publishes a
/// new prepared form, so matching on any thread reads one consistent form
/// without a lock.
class IPattern : public IVELLSerializable {
public:
  static constexpr TGuid IID{"{C5444776-3106-4348-A3DE-6E7CD3C10A55}"};

  /// Same class, texts equal ignoring case, same type and target, and with
  /// pConsiderActive the same active state. False for null.
  virtual bool Equals(const IPattern* pPattern, bool pConsiderActive) const = 0;
  /// Whether a path matches by the target's rules (name, path, owner,
  /// parent folders, content, file group); with pConsiderPatternType an
  /// exclude pattern inverts the answer. An empty path is a raw false.
  /// EUnknownEnumException for a target that is no named target.
  virtual bool Matches(std::string_view pPath, bool pConsiderPatternType) const = 0;
  /// Whether an item matches by the target's rules, reading the item's
  /// columns. ENotImplemented until the search engine installed its
  /// services. Thread-safe.
  virtual bool Matches(IMetaDataFormatter& pItem, bool pConsiderPatternType) const = 0;
  /// The pattern lets everything through (inactive; an include "*"; the
  /// regular expression ".*" or ".*?").
  virtual bool MatchesAll() const = 0;
  /// May anything at or below the folder pFullPath match this (full-path)
  /// pattern? True for patterns that are not rooted paths.
  virtual bool FullPathCanBeReached(std::string_view pFullPath) const = 0;
  /// The text form that a pattern list parses back ("*abc*", "\"abc\"",
  /// "/abc/i").
  virtual std::string ToString() const = 0;
  /// "TWildcardPattern", "TRegExPattern", "TExactPattern",
  /// "TFileGroupPattern".
  virtual std::string ClassName() const = 0;
  virtual std::string GetPattern() const = 0;
  virtual TShellColumnId GetTarget() const = 0;
  virtual TPatternType GetPatternType() const = 0;
  virtual TPatternClass PatternClass() const = 0;
  virtual bool GetActive() const = 0;
  /// The pattern as an expression node (always active).
  virtual std::shared_ptr<IExpression> ToExpression() const = 0;
  /// Active state, text, target and type of pSource (regular expressions
  /// also take the case rule of another regular expression).
  virtual void Assign(const IPattern& pSource) = 0;
  /// EInvalidArgumentValue "Empty patterns are not allowed!" for an empty
  /// text (exact patterns accept it).
  virtual void SetPattern(std::string_view pString) = 0;
  virtual void SetTarget(const TShellColumnId& pValue) = 0;
  virtual void SetPatternType(TPatternType pValue) = 0;
  virtual void SetActive(bool pValue) = 0;
  /// A new pattern of the same class with the same values.
  virtual std::shared_ptr<IPattern> Clone() const = 0;
};

/// The named targets as one small enumeration for the matching rules
/// (tkOther: any other column, tested by its text).
enum class TPatternTargetKind : uint8_t {
  tkFileName,
  tkFullPath,
  tkOwner,
  tkParentFolderName,
  tkAnyParentFolderName,
  tkFolderName,
  tkObjectName,
  tkFileContent,
  tkFileContentCaseInsensitive,
  tkFileType,
  tkOther
};

/// The form of a pattern that matching reads: computed from text, target
/// and type whenever one of them changes, then never changed. Subclasses
/// extend it.
struct TPreparedPattern {
  virtual ~TPreparedPattern() = default;
  std::string Text;
  TShellColumnId Target;
  TPatternType PatternType = TPatternType::ptyInclude;
  TPatternTargetKind Kind = TPatternTargetKind::tkObjectName;
  /// The target is a path-like column (a trailing delimiter is forgiven).
  bool PathLike = false;
  /// The text the matcher works on (GetConvertedPattern).
  std::string Converted;
  /// Content targets: the terms that must all occur.
  std::vector<std::string> ContentTerms;
  /// Owner target: the text is a security identifier (match the SID
  /// column).
  bool OwnerIsSid = false;
  /// The pattern list's group of the target (TPatternList::GroupKey).
  TShellColumnId GroupKey;
};

/// What the pattern classes share: the four values, the prepared form that
/// matching reads, the target rules, and the settings and XML forms.
class TCustomPattern : public IPattern, public IXMLSerializable {
public:
  ~TCustomPattern() override;
  bool Equals(const IPattern* pPattern, bool pConsiderActive) const override;
  bool Matches(std::string_view pPath, bool pConsiderPatternType) const override;
  bool Matches(IMetaDataFormatter& pItem, bool pConsiderPatternType) const override;
  bool MatchesAll() const override;
  bool FullPathCanBeReached(std::string_view pFullPath) const override;
  std::string ToString() const override { return GetPattern(); }
  std::string GetPattern() const override;
  TShellColumnId GetTarget() const override;
  TPatternType GetPatternType() const override;
  bool GetActive() const override { return fActive.load(std::memory_order_relaxed); }
  std::shared_ptr<IExpression> ToExpression() const override;
  void Assign(const IPattern& pSource) override;
  void SetPattern(std::string_view pString) override;
  void SetTarget(const TShellColumnId& pValue) override;
  void SetPatternType(TPatternType pValue) override;
  void SetActive(bool pValue) override { fActive.store(pValue); }

  /// Stores target and type, then the text (as SetPattern).
  void Init(std::string_view pPattern, const TShellColumnId& pTarget, TPatternType pPatternType);
  /// The target a text suggests: the full path when it holds a path
  /// delimiter ("\" or "/"), else the name of the file or folder.
  static TShellColumnId GuessTarget(std::string_view pPattern);

  /// The raw test of one text by this pattern's rule (wildcard, exact or
  /// regular expression), case ignored unless the class says otherwise.
  /// Thread-safe; no lock; no allocation for names (regular expressions:
  /// after a thread's first search).
  bool MatchesString(std::string_view pString) const;
  /// The raw any-parent-folder test: one of the names of pPath's parent
  /// folders (names holding ":" skipped) matches.
  bool MatchesAnyParentFolder(std::string_view pPath) const;
  /// The file contains every content term (file content targets).
  bool ContentMatches(std::string_view pPath) const;
  /// The text that the matcher works on (the prepared text).
  std::string GetConvertedPattern() const;
  /// The current prepared form. Valid as long as the pattern lives.
  /// Thread-safe; no lock.
  const TPreparedPattern& Prepared() const noexcept {
    return *fPrepared.load(std::memory_order_acquire);
  }
  /// The token handed to content searches; cancel it to stop them.
  const std::shared_ptr<ICancellationToken>& GetCancellationToken() const {
    return fCancellationToken;
  }

  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override;
  /// False (nothing changed) when the section or "Pattern" is missing, or
  /// the text is not allowed (reported to the conversion-exception event).
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override;
  /// One empty element pName with the attributes "Class", "Text", "Active"
  /// ("-1"/"0"), "Target_fmtid", "Target_pid" and "PatternType", escaped
  /// by the writer.
  void WriteToXML(TXMLFileStream& pXMLStream, std::string_view pName) override;
  /// Reads the element form; a target without "Target_fmtid"/"Target_pid"
  /// comes from the older "PatternTarget" ordinal. EInvalidArgumentValue for
  /// an empty text (the pattern is left unchanged).
  void ReadFromXML(const TXMLSAXAttributes& pAttributes) override;
  /// The pattern of the element's "Class" read from the element.
  /// EUnknownValueException for a class that is no pattern class.
  static std::shared_ptr<IPattern> CreateForXML(const TXMLSAXAttributes& pAttributes);

protected:
  /// Text empty, target the name of files and folders, include, active.
  TCustomPattern();
  /// Whether an empty text is allowed.
  virtual bool AcceptsEmptyText() const { return false; }
  /// Extra values of the settings form.
  virtual void WriteExtraProperties(IOptionsReaderWriter& pWriter) { (void)pWriter; }
  virtual void ReadExtraProperties(IOptionsReaderWriter& pReader) { (void)pReader; }
  /// The prepared form of the given values. pFromSetPattern: the text was
  /// just set (wildcards adjust a trailing "*.*" then). Pure.
  virtual std::unique_ptr<TPreparedPattern> Prepare(const std::string& pText,
                                                    const TShellColumnId& pTarget,
                                                    TPatternType pType,
                                                    bool pFromSetPattern) const = 0;
  /// The class's raw test of one text against the prepared form.
  virtual bool MatchesPrepared(const TPreparedPattern& pPrepared,
                               std::string_view pString) const = 0;
  /// Exact patterns test parent folders their own way.
  virtual bool MatchesAnyParentFolderPrepared(const TPreparedPattern& pPrepared,
                                              std::string_view pPath) const;
  /// Fills the shared members (kind, path-like, content terms, owner SID).
  static void PrepareCommon(TPreparedPattern& pPrepared, const std::string& pText,
                            const TShellColumnId& pTarget, TPatternType pType);
  /// Prepares the current values anew and publishes the result; with
  /// pOnlyWhenChanged only when the converted text differs from the
  /// published one (validation that finds nothing new adds no form).
  void UpdateMembers(bool pFromSetPattern = false, bool pOnlyWhenChanged = false);

  mutable TSlimReaderWriterLock fLock;
  std::string fPattern;                                 // Guarded by fLock.
  TShellColumnId fPatternTarget;                        // Guarded by fLock.
  TPatternType fPatternType = TPatternType::ptyInclude; // Guarded by fLock.
  std::atomic<bool> fActive{true};
  std::shared_ptr<ICancellationToken> fCancellationToken;

private:
  /// The published prepared form; earlier forms are kept in fRetired until
  /// the pattern dies, so a search still reading one never sees it freed.
  std::atomic<const TPreparedPattern*> fPrepared{nullptr};
  std::vector<std::unique_ptr<const TPreparedPattern>> fRetired; // Guarded by fRetireLock.
  std::mutex fRetireLock;
};

/// A wildcard mask ("*" any run, "?" one character, ";" several masks).
/// A text without wildcards is found anywhere (names) or below a rooted
/// path (full path); "*." asks for names without a dot; a quoted text is
/// matched whole.
class TWildcardPattern : public TCustomPattern {
public:
  TWildcardPattern();
  TWildcardPattern(std::string_view pPattern, const TShellColumnId& pTarget,
                   TPatternType pPatternType);
  /// The target from GuessTarget.
  TWildcardPattern(std::string_view pPattern, TPatternType pPatternType);
  TPatternClass PatternClass() const override { return TPatternClass::pcWildcard; }
  std::string ClassName() const override { return "TWildcardPattern"; }
  bool MatchesAll() const override;
  /// The text when it holds "*"; a rooted path with "*" appended for the
  /// full-path target; else the text between two "*".
  std::string ToString() const override;
  std::shared_ptr<IPattern> Clone() const override;

  /// The prepared form of wildcard patterns.
  struct TPrepared : TPreparedPattern {
    enum class TMode : uint8_t { mMask, mNoExtension };
    TMode Mode = TMode::mMask;
    /// The matcher: the mask, or the starts-with/ends-with/contains test.
    TFileMask Matcher;
    /// mNoExtension: the mask without its final ".".
    TFileMask NoExtensionMask;
  };

protected:
  std::unique_ptr<TPreparedPattern> Prepare(const std::string& pText, const TShellColumnId& pTarget,
                                            TPatternType pType,
                                            bool pFromSetPattern) const override;
  bool MatchesPrepared(const TPreparedPattern& pPrepared, std::string_view pString) const override;
  /// Fills the wildcard members of pPrepared from its text and target.
  static void PrepareWildcard(TPrepared& pPrepared, bool pFromSetPattern);
};

/// A wildcard pattern on a file group: its text is the group's caption, and
/// it matches the extensions of the group's masks (the groups come from the
/// IFileTypeGroupsProvider of the global container). A group that does not
/// exist: not valid, and the text itself is the mask.
class TFileGroupPattern : public TWildcardPattern, public IValidate {
public:
  /// Target the file group.
  TFileGroupPattern();
  TFileGroupPattern(std::string_view pGroupCaption, TPatternType pPatternType);
  std::string ClassName() const override { return "TFileGroupPattern"; }
  std::shared_ptr<IPattern> Clone() const override;
  /// Looks the group up again (and takes its current masks); false with
  /// "No file group found matching ..." when there is no such group.
  bool IsValid() override;
  /// The message of the last failed validation; empty after a passed one.
  std::string ErrorMessage() override;
  /// The last validation had groups to look in (a provider with a list).
  bool GroupsKnown() const;

protected:
  std::unique_ptr<TPreparedPattern> Prepare(const std::string& pText, const TShellColumnId& pTarget,
                                            TPatternType pType,
                                            bool pFromSetPattern) const override;

private:
  mutable std::string fLastValidationErrorMessage; // Guarded by fLock.
  mutable bool fGroupsKnown = false;               // Guarded by fLock.
};

/// An exact text, letter case ignored (Unicode simple folding).
class TExactPattern : public TCustomPattern {
public:
  TExactPattern();
  TExactPattern(std::string_view pPattern, const TShellColumnId& pTarget,
                TPatternType pPatternType);
  TExactPattern(std::string_view pPattern, TPatternType pPatternType);
  TPatternClass PatternClass() const override { return TPatternClass::pcExact; }
  std::string ClassName() const override { return "TExactPattern"; }
  /// The text in double quotes.
  std::string ToString() const override;
  std::shared_ptr<IPattern> Clone() const override;

  struct TPrepared : TPreparedPattern {
    TFileMask Matcher; // the whole text, no wildcards
  };

protected:
  bool AcceptsEmptyText() const override { return true; }
  std::unique_ptr<TPreparedPattern> Prepare(const std::string& pText, const TShellColumnId& pTarget,
                                            TPatternType pType,
                                            bool pFromSetPattern) const override;
  bool MatchesPrepared(const TPreparedPattern& pPrepared, std::string_view pString) const override;
  bool MatchesAnyParentFolderPrepared(const TPreparedPattern& pPrepared,
                                      std::string_view pPath) const override;
};

/// A selected search location: a literal path, not a mask. It matches what
/// lies below it (DepthBelowLocation), not the location itself; "*", "?" and
/// "%NAME%" are characters of its names, and native paths compare byte for
/// byte, so "Docs" and "docs" are two locations and "a*b" is one folder.
/// Two location patterns are equal when they name the same path (trailing
/// delimiters aside). The target is the full path.
class TLocationPattern : public TCustomPattern {
public:
  TLocationPattern();
  explicit TLocationPattern(std::string_view pLocation,
                            TPatternType pPatternType = TPatternType::ptyInclude);
  TPatternClass PatternClass() const override { return TPatternClass::pcExact; }
  std::string ClassName() const override { return "TLocationPattern"; }
  /// Same class, type and target, and the same path by path identity.
  bool Equals(const IPattern* pPattern, bool pConsiderActive) const override;
  /// The folder lies at or below the location, or above it.
  bool FullPathCanBeReached(std::string_view pFullPath) const override;
  std::shared_ptr<IPattern> Clone() const override;

protected:
  std::unique_ptr<TPreparedPattern> Prepare(const std::string& pText, const TShellColumnId& pTarget,
                                            TPatternType pType,
                                            bool pFromSetPattern) const override;
  bool MatchesPrepared(const TPreparedPattern& pPrepared, std::string_view pString) const override;
};

/// A regular expression (PCRE2), case-insensitive unless CaseSensitive,
/// found anywhere in the text. Compiled when the pattern is prepared;
/// searched without a lock (match data per thread) and within match and
/// depth limits: an expression that hits them answers "no match" and is
/// counted in RegExFailuresOnThisThread (the search reports such names).
class TRegExPattern : public TCustomPattern, public IValidate {
public:
  TRegExPattern();
  TRegExPattern(std::string_view pPattern, const TShellColumnId& pTarget,
                TPatternType pPatternType);
  /// The target from this class's GuessTarget.
  TRegExPattern(std::string_view pPattern, TPatternType pPatternType, bool pIgnoreCase = true);
  TPatternClass PatternClass() const override { return TPatternClass::pcRegEx; }
  std::string ClassName() const override { return "TRegExPattern"; }
  bool MatchesAll() const override;
  /// "/text/", followed by "i" when not case-sensitive.
  std::string ToString() const override;
  void Assign(const IPattern& pSource) override;
  std::shared_ptr<IPattern> Clone() const override;
  bool GetCaseSensitive() const { return fCaseSensitive.load(); }
  void SetCaseSensitive(bool pValue);
  /// The full path when the text holds an escaped backslash ("\\"), else
  /// the name of the file or folder.
  static TShellColumnId GuessTarget(std::string_view pPattern);
  /// The expression compiles and runs (on "test"); else the engine's
  /// message is the error message.
  bool IsValid() override;
  std::string ErrorMessage() override;

  struct TPrepared : TPreparedPattern {
    std::shared_ptr<const TRegExMatcher> Matcher; // null when not valid
    std::string ErrorMessage;
  };

protected:
  void WriteExtraProperties(IOptionsReaderWriter& pWriter) override;
  void ReadExtraProperties(IOptionsReaderWriter& pReader) override;
  std::unique_ptr<TPreparedPattern> Prepare(const std::string& pText, const TShellColumnId& pTarget,
                                            TPatternType pType,
                                            bool pFromSetPattern) const override;
  bool MatchesPrepared(const TPreparedPattern& pPrepared, std::string_view pString) const override;

private:
  std::atomic<bool> fCaseSensitive{false};
};

/// A new pattern of a stored class name (ASCII case ignored); null for a
/// name that is no pattern class.
std::shared_ptr<IPattern> CreatePatternByClassName(std::string_view pClassName);

} // namespace norvane
