// Patterns and pattern lists: one include or exclude condition on a name,
// path, owner, content or file group (wildcard, exact text or regular
// expression), prepared once and matched from many threads without a lock,
// and the ordered list of such patterns that decides whether a path or an
// item passes, with its one-line text, settings and XML forms. What needs
// the item model or the search engine (item columns, content search,
// expression nodes) comes through IPatternServices, which the search engine
// installs.
#pragma once

#include "concurrency/GenericsEnumerator.h"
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

// ---------------------------------------------------------------------------
// Pattern lists

/// What the text form of a list holds.
struct TPatternsToStringRepresentationOptions {
  bool fActivePatternsOnly = true;
  TPatternTypes fIncludedPatternTypes;                 ///< empty: all
  std::vector<TShellColumnId> fIncludedPatternTargets; ///< empty: all
  bool fAddUncheckedPrefixForInactivePatterns = false;
  std::string fDelimiter = "; ";

  static TPatternsToStringRepresentationOptions
  Create(bool pActivePatternsOnly, TPatternTypes pIncludedPatternTypes,
         std::vector<TShellColumnId> pIncludedPatternTargets, std::string pDelimiter,
         bool pAddUncheckedPrefixForInactivePatterns);
  /// Active patterns of all types and targets, "; ", no unchecked prefix.
  static TPatternsToStringRepresentationOptions Default() { return {}; }
};

/// A list of patterns: an include/exclude filter. Enumeration walks a
/// snapshot. Thread-safe.
class IPatterns : public IEnumerable<std::shared_ptr<IPattern>> {
public:
  static constexpr TGuid IID{"{FBB24680-2B44-4FEA-9DBE-49186A92C803}"};

  /// Whether a path passes: no active exclude pattern matches it, and each
  /// group (the name and path patterns form one, every other target its
  /// own) that has an active include pattern has one that matches.
  /// Thread-safe; no lock.
  virtual bool Matches(std::string_view pPath) = 0;
  /// The same for an item (read through its columns). A matching exclude
  /// pattern on a file-only target (extension, group, content, custom
  /// columns, file names) never rejects a folder. With
  /// pTraversingFullHierarchy a folder passes unless StopTraversing.
  /// ENotImplemented until the search engine installed its services.
  virtual bool Matches(const std::shared_ptr<IHierarchicalBase>& pEnumerator,
                       bool pTraversingFullHierarchy) = 0;
  /// The first active pattern (current order) that matches the item; null
  /// when none does.
  virtual std::shared_ptr<IPattern>
  GetMatchingPattern(const std::shared_ptr<IHierarchicalBase>& pEnumerator) = 0;
  /// The list lets everything through: an active match-all pattern and no
  /// active exclude pattern, or no active pattern and an empty list that
  /// matches all.
  virtual bool MatchesAll() const = 0;
  /// Adds a pattern unless an equal one (active state not considered) is
  /// there; an active pattern equal to a present inactive one activates
  /// that one instead.
  virtual void Add(const std::shared_ptr<IPattern>& pPattern) = 0;
  /// A new wildcard, regular-expression or exact pattern added as above.
  virtual void Add(std::string_view pPattern, const TShellColumnId& pPatternTarget,
                   TPatternType pPatternType, TPatternClass pPatternClass) = 0;
  /// Every non-empty part of a ";"-separated text (blanks do not split) in
  /// the one-line text form, with pPatternType where a part has no "(+)" or
  /// "(-)" prefix; a part in double quotes is an exact pattern.
  virtual void AddStrings(std::string_view pStrings, TPatternType pPatternType) = 0;
  /// Every non-empty line in the one-line text form.
  virtual void AddStrings(const std::vector<std::string>& pStrings, TPatternType pPatternType) = 0;
  /// Replaces the content by copies of the patterns of pSource (only the
  /// active ones with pActiveOnly); from a pattern list it also takes over
  /// the empty-list rule and the sorting; then Sanitize. Nothing for the
  /// list itself.
  virtual void Assign(const std::shared_ptr<IPatterns>& pSource, bool pActiveOnly) = 0;
  /// Appends copies of the patterns of pSource, without the duplicate test.
  virtual void AddRange(const std::shared_ptr<IPatterns>& pSource, bool pActiveOnly) = 0;
  virtual void Clear() = 0;
  /// Both null: true; one null: false; else the same number of patterns
  /// (active ones with pActiveOnly) and each of pPatterns's patterns equal
  /// (active state included) to a different pattern of this list.
  virtual bool Equal(const std::shared_ptr<IPatterns>& pPatterns, bool pActiveOnly) const = 0;
  /// An active pattern with its target in pPatternTargets (any when empty)
  /// and its type in pPatternTypes (any when empty).
  virtual bool Contains(const std::vector<TShellColumnId>& pPatternTargets,
                        TPatternTypes pPatternTypes) const = 0;
  /// May a folder walk skip everything below this item? True for a file;
  /// for a folder, when an active exclude pattern matches it or the list
  /// restricts full paths and none of those can be reached below it.
  virtual bool StopTraversing(const std::shared_ptr<IHierarchicalBase>& pEnumerator) = 0;
  virtual int32_t Count(bool pActiveOnly = false) const = 0;
  /// The one-line text form ("(+)*abc*; (-)/x/i").
  virtual std::string ToString(const TPatternsToStringRepresentationOptions& pOptions) const = 0;
  /// The active patterns as one expression: an AND of the exclude
  /// patterns' nodes and one OR per include group.
  virtual std::shared_ptr<IExpression> ToExpression() const = 0;
  /// The patterns in the current order (a snapshot).
  virtual std::vector<std::shared_ptr<IPattern>> ToArray() const = 0;
};

/// The pattern list. Settings form (IVELLSerializable): the section's
/// "Type" is the class name and it holds one "Item" per pattern in list
/// order, each in the pattern's own form. Reading also takes the older
/// string-list form (section "Type" "TPatterns", "TPathPatterns" or
/// "TStringList") with the lines in the list's default type; a stored
/// pattern that cannot be read (unknown class, empty text) is skipped and
/// reported, and the others are read. XML element form (IXMLSerializable):
/// an element with "EmptyPatternListMatchesAll" holding one "Pattern"
/// element per pattern. Thread-safe: changes hold fLock and publish a new
/// snapshot of the patterns; matching walks the current snapshot without
/// a lock.
class TPatternList : public virtual IPatterns, public IVELLSerializable, public IXMLSerializable {
public:
  /// An empty include list that matches nothing.
  TPatternList();
  TPatternList(bool pEmptyPatternListMatchesAll, TPatternType pDefaultPatternType, bool pAutoSort);
  ~TPatternList() override;
  TPatternList(const TPatternList&) = delete;
  TPatternList& operator=(const TPatternList&) = delete;
  /// Parses the one-line text form (prefixes "<||" inactive, "(+)"/"(-)"
  /// type, "/.../" or "/.../i" regular expression, a quoted text exact,
  /// anything else a wildcard) and adds the pattern. EInvalidArgumentValue
  /// for an empty text or one that is empty after its prefixes (except a
  /// quoted one).
  void Add(std::string_view pPattern, TPatternType pPatternType);
  /// The same with the list's default type.
  void AddString(std::string_view pPattern) { Add(pPattern, fDefaultPatternType); }

  std::shared_ptr<IEnumerator<std::shared_ptr<IPattern>>> GetEnumerator() override;
  bool Matches(std::string_view pPath) override;
  bool Matches(const std::shared_ptr<IHierarchicalBase>& pEnumerator,
               bool pTraversingFullHierarchy) override;
  std::shared_ptr<IPattern>
  GetMatchingPattern(const std::shared_ptr<IHierarchicalBase>& pEnumerator) override;
  bool MatchesAll() const override;
  void Add(const std::shared_ptr<IPattern>& pPattern) override;
  void Add(std::string_view pPattern, const TShellColumnId& pPatternTarget,
           TPatternType pPatternType, TPatternClass pPatternClass) override;
  void AddStrings(std::string_view pStrings, TPatternType pPatternType) override;
  void AddStrings(const std::vector<std::string>& pStrings, TPatternType pPatternType) override;
  void Assign(const std::shared_ptr<IPatterns>& pSource, bool pActiveOnly) override;
  void AddRange(const std::shared_ptr<IPatterns>& pSource, bool pActiveOnly) override;
  void Clear() override;
  bool Equal(const std::shared_ptr<IPatterns>& pPatterns, bool pActiveOnly) const override;
  bool Contains(const std::vector<TShellColumnId>& pPatternTargets,
                TPatternTypes pPatternTypes) const override;
  bool StopTraversing(const std::shared_ptr<IHierarchicalBase>& pEnumerator) override;
  int32_t Count(bool pActiveOnly = false) const override;
  std::string ToString(const TPatternsToStringRepresentationOptions& pOptions) const override;
  /// Active patterns of all types and targets joined by pDelimiter.
  std::string ToString(std::string_view pDelimiter = "; ") const;
  std::shared_ptr<IExpression> ToExpression() const override;
  std::vector<std::shared_ptr<IPattern>> ToArray() const override;

  /// Clears the list and adds the lines with the list's own default type
  /// for lines without prefix (exclude lists: exclude).
  virtual void AssignStrings(const std::vector<std::string>& pStrings);
  /// Removes the first pattern equal to pPattern (active state not
  /// considered); true when one was removed.
  bool Remove(const IPattern& pPattern);
  /// The pattern at an index; EArgumentOutOfRangeException outside.
  std::shared_ptr<IPattern> GetItem(int32_t pIndex) const;
  /// The index of the first pattern whose text equals pPattern (case
  /// ignored); -1 when none.
  int32_t IndexOf(std::string_view pPattern) const;
  /// Whether a pattern equal to pPattern is in the list.
  bool ContainsPattern(const IPattern& pPattern, bool pConsiderActive) const;
  /// Activates or deactivates the patterns of the given targets and types.
  void Activate(const std::vector<TShellColumnId>& pPatternTargets, TPatternTypes pPatternTypes,
                bool pActivate);
  bool GetEmptyPatternListMatchesAll() const { return fEmptyPatternListMatchesAll.load(); }
  void SetEmptyPatternListMatchesAll(bool pValue);
  TPatternType GetDefaultPatternType() const { return fDefaultPatternType; }
  /// With sorting on, the patterns are kept in evaluation-cost order
  /// (cheap name tests first).
  bool GetAutoSort() const;
  void SetAutoSort(bool pValue);
  /// The evaluation cost of a pattern: target + class + type cost.
  static int PatternCost(const IPattern& pPattern);
  /// Nested updates: fMatchesAll is recomputed once, at the outermost end.
  void BeginUpdate();
  void EndUpdate();

  virtual std::string ClassName() const { return "TPatternList"; }
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override;
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override;
  void WriteToXML(TXMLFileStream& pXMLStream, std::string_view pName) override;
  /// ENotImplemented: the reader of the enclosing document reads the
  /// patterns (CreateForXML) and adds them.
  void ReadFromXML(const TXMLSAXAttributes& pAttributes) override;

  /// Deactivates every pattern that is not valid (IValidate); a file-group
  /// pattern only when there were groups to look its group up in.
  void Sanitize();
  /// A list of the include and exclude lines (null lists add nothing).
  static std::shared_ptr<TPatternList> CreateFor(const std::vector<std::string>* pIncludeFilter,
                                                 const std::vector<std::string>* pExcludeFilter);
  /// The same with ";"-separated texts; an empty text adds nothing.
  static std::shared_ptr<TPatternList> CreateFor(std::string_view pIncludePattern,
                                                 std::string_view pExcludePattern);
  /// A list read from a pattern file, by its extension (any case): ".txt"
  /// the text cut like a delimited list (commas, blanks and line breaks
  /// separate, double quotes group), ".csv" the same with pListSeparator,
  /// any other a settings file holding the list (or, when the stored list
  /// does not convert, its lines in the older string-list form). Lines
  /// without prefix get pDefaultPatternType. The reading errors of a
  /// missing or unreadable file propagate.
  static std::shared_ptr<TPatternList> CreateFromFile(std::string_view pImportFileFullPath,
                                                      TPatternType pDefaultPatternType,
                                                      char pListSeparator = ';');
  /// The items of a delimited text: pDelimiter, blanks and control
  /// characters separate; a double-quoted item keeps them ("" is a quote).
  static std::vector<std::string> SplitDelimitedText(std::string_view pText, char pDelimiter);
  /// The group key of a pattern's target: the name group (file name) for
  /// the name, folder, object, path and parent-folder targets, else the
  /// target itself.
  static TShellColumnId GroupKey(const TShellColumnId& pTarget);

protected:
  /// Appends under the lock; the caller recomputes.
  void AppendLocked(std::shared_ptr<IPattern> pPattern);
  void SortLocked();
  void RecomputeMatchesAll();

  /// The patterns as matching walks them.
  struct TSnapshot {
    std::vector<std::shared_ptr<IPattern>> Patterns;
    /// The same patterns as TCustomPattern (null for other classes), so
    /// that the walk reads their prepared forms directly.
    std::vector<const TCustomPattern*> Custom;
  };
  /// Publishes fList as the new snapshot (fLock held exclusively).
  void PublishLocked();
  /// One walk over the current snapshot: counted while it lasts, so that
  /// a change frees older snapshots only when no walk can read them.
  class TWalk {
  public:
    explicit TWalk(const TPatternList& pList);
    ~TWalk();
    TWalk(const TWalk&) = delete;
    TWalk& operator=(const TWalk&) = delete;
    const TSnapshot& Snapshot() const noexcept;

  private:
    const TPatternList& fList;
  };
  /// The raw match of one pattern of the snapshot.
  static bool RawMatches(const TSnapshot& pSnapshot, size_t pIndex, std::string_view pPath);
  static bool RawMatches(const TSnapshot& pSnapshot, size_t pIndex, IMetaDataFormatter& pItem);

  mutable TSlimReaderWriterLock fLock;
  std::vector<std::shared_ptr<IPattern>> fList; // Guarded by fLock.
  bool fAutoSort = false;                       // Guarded by fLock.
  /// The published snapshot; older ones wait in fRetired until no walk is
  /// counted in fWalkers.
  std::atomic<const TSnapshot*> fSnapshot{nullptr};
  std::vector<std::unique_ptr<const TSnapshot>> fRetired; // Guarded by fLock.
  mutable std::atomic<int> fWalkers{0};
  /// Held while fMatchesAll is recomputed, so that a recomputation from an
  /// older snapshot never stores its result after a newer one.
  std::mutex fRecomputeLock;
  std::atomic<bool> fMatchesAll{false};
  std::atomic<bool> fEmptyPatternListMatchesAll{false};
  std::atomic<int> fUpdateCount{0};
  TPatternType fDefaultPatternType = TPatternType::ptyInclude; // set once
};

/// The exclude-pattern list: lines without prefix are exclude patterns.
class TExcludePatternList : public TPatternList {
public:
  TExcludePatternList() : TPatternList(false, TPatternType::ptyExclude, false) {}
  TExcludePatternList(bool pEmptyPatternListMatchesAll, bool pAutoSort)
      : TPatternList(pEmptyPatternListMatchesAll, TPatternType::ptyExclude, pAutoSort) {}
  std::string ClassName() const override { return "TExcludePatternList"; }
};

// ---------------------------------------------------------------------------
// Content-search expressions

/// Builds the file-group conditions of the content search. The search
/// engine registers its implementation in the global container.
class IContentExpressionFactory {
public:
  virtual ~IContentExpressionFactory() = default;
  /// An AND of one "file group not equal to" condition per group.
  virtual std::shared_ptr<IExpression>
  AndOfGroupsNotEqual(const std::vector<std::string>& pGroupCaptions) = 0;
  /// An OR of one "file group equal to" condition per group (wildcard lists
  /// allowed as group texts).
  virtual std::shared_ptr<IExpression>
  OrOfGroupsEqual(const std::vector<std::string>& pGroupCaptions) = 0;
};

/// The registered factory; null when none is registered (the search engine
/// is not there). Thread-safe.
std::shared_ptr<IContentExpressionFactory> GetContentExpressionFactory();

/// Registers the pattern and pattern-list classes in
/// TSerializableClassRegistry. Repeated calls are harmless.
void RegisterPatternListClasses();

} // namespace norvane
