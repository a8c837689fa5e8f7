// Patterns and pattern lists as the settings hold them: one include or
// exclude condition on a name, path, owner, content or file group (wildcard,
// exact text or regular expression), and the list of such patterns with its
// one-line text form and its settings form. The search engine adds the
// matching of items and the expression form later; the operations that need
// it are declared here and raise ENotImplemented until then.
#pragma once

#include "concurrency/GenericsEnumerator.h"
#include "concurrency/Interfaces.h"
#include "concurrency/ThreadUtils.h"
#include "foundation/ExpressionBase.h"
#include "foundation/ShellColumnId.h"
#include "platform/Enums.h"
#include "platform/Guid.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class IHierarchicalBase; // an item of the item model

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

/// One condition. Settings form (IVELLSerializable): the section's "Type"
/// is the class name; the values "Pattern", "Active", "PatternType" (0
/// include, 1 exclude) and "Target" (a column id: section "Column" with
/// "fmtid" and "pid"); regular expressions add "CaseSensitive".
/// Thread-safe: readers and setters may meet on any threads.
class IPattern : public IVELLSerializable {
public:
  static constexpr TGuid IID{"{C5444776-3106-4348-A3DE-6E7CD3C10A55}"};

  /// Same class, texts equal ignoring case, same type and target, and with
  /// pConsiderActive the same active state. False for null.
  virtual bool Equals(const IPattern* pPattern, bool pConsiderActive) const = 0;
  /// Whether a path matches. Raises ENotImplemented: matching comes with
  /// the search engine.
  virtual bool Matches(std::string_view pPath, bool pConsiderPatternType) const = 0;
  /// The pattern lets everything through (inactive; an include "*"; the
  /// regular expression ".*" or ".*?").
  virtual bool MatchesAll() const = 0;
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

/// What the pattern classes share: the four values under a lock and their
/// settings form.
class TCustomPattern : public IPattern {
public:
  bool Equals(const IPattern* pPattern, bool pConsiderActive) const override;
  bool Matches(std::string_view pPath, bool pConsiderPatternType) const override;
  bool MatchesAll() const override;
  std::string ToString() const override { return GetPattern(); }
  std::string GetPattern() const override;
  TShellColumnId GetTarget() const override;
  TPatternType GetPatternType() const override;
  bool GetActive() const override { return fActive.load(); }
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

  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override;
  /// False (nothing changed) when the section or "Pattern" is missing, or
  /// the text is not allowed (reported to the conversion-exception event).
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override;

protected:
  /// Text empty, target the name of files and folders, include, active.
  TCustomPattern();
  /// Whether an empty text is allowed.
  virtual bool AcceptsEmptyText() const { return false; }
  /// Extra values of the settings form.
  virtual void WriteExtraProperties(IOptionsReaderWriter& pWriter) { (void)pWriter; }
  virtual void ReadExtraProperties(IOptionsReaderWriter& pReader) { (void)pReader; }

  mutable TSlimReaderWriterLock fLock;
  std::string fPattern;                                 // Guarded by fLock.
  TShellColumnId fPatternTarget;                        // Guarded by fLock.
  TPatternType fPatternType = TPatternType::ptyInclude; // Guarded by fLock.
  std::atomic<bool> fActive{true};
};

/// A wildcard mask ("*" any run, "?" one character).
class TWildcardPattern : public TCustomPattern {
public:
  TWildcardPattern() = default;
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
};

/// A wildcard pattern on a file group: its text is the group's caption.
class TFileGroupPattern : public TWildcardPattern {
public:
  /// Target the file group.
  TFileGroupPattern();
  TFileGroupPattern(std::string_view pGroupCaption, TPatternType pPatternType);
  std::string ClassName() const override { return "TFileGroupPattern"; }
  std::shared_ptr<IPattern> Clone() const override;
};

/// An exact text, letter case ignored.
class TExactPattern : public TCustomPattern {
public:
  TExactPattern() = default;
  TExactPattern(std::string_view pPattern, const TShellColumnId& pTarget,
                TPatternType pPatternType);
  TExactPattern(std::string_view pPattern, TPatternType pPatternType);
  TPatternClass PatternClass() const override { return TPatternClass::pcExact; }
  std::string ClassName() const override { return "TExactPattern"; }
  /// The text in double quotes.
  std::string ToString() const override;
  std::shared_ptr<IPattern> Clone() const override;

protected:
  bool AcceptsEmptyText() const override { return true; }
};

/// A regular expression (PCRE), case-insensitive unless CaseSensitive.
class TRegExPattern : public TCustomPattern {
public:
  TRegExPattern() = default;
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
  void SetCaseSensitive(bool pValue) { fCaseSensitive.store(pValue); }
  /// The full path when the text holds an escaped backslash ("\\"), else
  /// the name of the file or folder.
  static TShellColumnId GuessTarget(std::string_view pPattern);

protected:
  void WriteExtraProperties(IOptionsReaderWriter& pWriter) override;
  void ReadExtraProperties(IOptionsReaderWriter& pReader) override;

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

  /// Raise ENotImplemented: matching comes with the search engine.
  virtual bool Matches(std::string_view pPath) = 0;
  virtual bool Matches(const std::shared_ptr<IHierarchicalBase>& pEnumerator,
                       bool pTraversingFullHierarchy) = 0;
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
  /// the empty-list rule and the sorting. Nothing for the list itself.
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
  /// Raises ENotImplemented: matching comes with the search engine.
  virtual bool StopTraversing(const std::shared_ptr<IHierarchicalBase>& pEnumerator) = 0;
  virtual int32_t Count(bool pActiveOnly = false) const = 0;
  /// The one-line text form ("(+)*abc*; (-)/x/i").
  virtual std::string ToString(const TPatternsToStringRepresentationOptions& pOptions) const = 0;
  /// Raises ENotImplemented: the expression tree comes with the search
  /// engine.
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
/// reported, and the others are read. Thread-safe: the patterns are
/// guarded by fLock.
class TPatternList : public virtual IPatterns, public IVELLSerializable {
public:
  /// An empty include list that matches nothing.
  TPatternList();
  TPatternList(bool pEmptyPatternListMatchesAll, TPatternType pDefaultPatternType, bool pAutoSort);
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

protected:
  /// Appends under the lock; the caller recomputes.
  void AppendLocked(std::shared_ptr<IPattern> pPattern);
  void SortLocked();
  void RecomputeMatchesAll();

  mutable TSlimReaderWriterLock fLock;
  std::vector<std::shared_ptr<IPattern>> fList; // Guarded by fLock.
  bool fAutoSort = false;                       // Guarded by fLock.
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
