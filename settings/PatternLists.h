// Pattern lists: the ordered list of patterns (settings/PatternMatching.h)
// that decides whether a path or an item passes, whether a folder walk can
// stop and which pattern let an item through, with its one-line text,
// settings and XML forms.
#pragma once

#include "concurrency/GenericsEnumerator.h"
#include "settings/PatternMatching.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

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
