// The filter bar's state (files or folders, size limits, three date filters,
// exclude patterns), the saved searches with their list, and the program's
// file-type groups with the order by name that the settings sort them in.
// The program settings (settings/Options.h) hold one filter, the list of
// saved searches and the groups; the search field's presenters build their
// query from them.
#pragma once

#include "concurrency/GenericsEnumerator.h"
#include "concurrency/GenericsSerializable.h"
#include "concurrency/Interfaces.h"
#include "concurrency/ThreadUtils.h"
#include "foundation/DateUtils.h"
#include "platform/Guid.h"
#include "settings/FileTypeGroups.h"
#include "settings/PatternLists.h"
#include "settings/Rtti.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// ---------------------------------------------------------------------------
// Text comparison of titles and group names

/// Compares two UTF-8 texts by code point after upper-casing the letters
/// below U+0100: ASCII a-z and the Latin-1 letters U+00E0..U+00FE except
/// U+00F7 (the division sign). Other characters compare as they are; bytes
/// that are no valid UTF-8 compare as bytes. Negative, zero or positive.
int CompareTextLatin1(std::string_view pLeft, std::string_view pRight);
/// CompareTextLatin1(...) == 0.
bool SameTextLatin1(std::string_view pLeft, std::string_view pRight);

// ---------------------------------------------------------------------------
// Date filters in the settings

/// The field table of TTimespan, so that the date filters are stored as a
/// section with one value per field ("Relative", "DateFrom", "DateTo",
/// "IntervalUnit", "OffsetFromToday", "IntervalLength", "UseExactInterval").
/// "Relative" comes first: setting a field rebuilds the span of its kind, so
/// an absolute span keeps only its dates and a relative one only its amount,
/// unit and flag (what TTimespan::Equals compares).
const TRecordInfo& RttiRecordInfo(const TTimespan*);

// ---------------------------------------------------------------------------
// Exclude patterns

/// The exclude patterns of a filter: the pattern list's operations, a
/// look-up by equal pattern and the active part of the list.
class IExcludePatterns : public virtual IPatterns {
public:
  static constexpr TGuid IID{"{A00D85B3-BA11-4881-8A12-E607BD52F26E}"};

  /// The first pattern of the list equal to pValue (IPattern::Equals, the
  /// active state not considered); false and null when there is none.
  virtual bool TryGetValue(const std::shared_ptr<IPattern>& pValue,
                           std::shared_ptr<IPattern>& pPattern) const = 0;
  /// A new list without defaults holding the active patterns in order. A
  /// read view: it shares the pattern objects with this list, so changing a
  /// pattern through it changes this list. Copy (IPattern::Clone) what is
  /// to be kept elsewhere.
  virtual std::shared_ptr<IExcludePatterns> GetActive() const = 0;
};

/// The exclude-pattern list of the filter bar. Settings form: the pattern
/// list's ("Type" "TNVExcludePatternList", one "Item" per pattern).
/// IPatterns is a virtual base of both the pattern list and
/// IExcludePatterns, so the list is one IPatterns answered by the pattern
/// list. Thread-safe, as the pattern list.
class TNVExcludePatternList : public TExcludePatternList, public IExcludePatterns {
public:
  /// An empty list; pAddDefaultFilters adds the program's two default
  /// exclude patterns: the wildcard "*\$Recycle.Bin*" and the exact
  /// "*\System Volume Information*".
  explicit TNVExcludePatternList(bool pAddDefaultFilters = false);

  /// The text of the program's two default exclude patterns as the pattern
  /// list reads it (";"-separated, the second in double quotes).
  static std::string DefaultFiltersText();

  bool TryGetValue(const std::shared_ptr<IPattern>& pValue,
                   std::shared_ptr<IPattern>& pPattern) const override;
  std::shared_ptr<IExcludePatterns> GetActive() const override;

  std::string ClassName() const override { return "TNVExcludePatternList"; }

  using TExcludePatternList::Add;
  using TExcludePatternList::ToString;
};

// ---------------------------------------------------------------------------
// Filter options

/// The file-group names of a saved search, stored as a list of texts.
using TFileGroupNames = TSerializableList<std::string>;

/// The filter bar: which kinds of item are found, size limits, three date
/// intervals and the exclude patterns. The limits and intervals are
/// persisted, their active flags are not (public only), so every start
/// begins with them off. Initially: files only, no size or date filter, an
/// empty exclude list that is disabled. Not thread-safe: GUI thread (copy
/// with Assign to hand it elsewhere).
class TNRVFilterOptions : public IRttiObject {
public:
  TNRVFilterOptions();
  /// A deep copy (see Assign) would surprise: copy with Assign instead.
  TNRVFilterOptions(const TNRVFilterOptions&) = delete;
  TNRVFilterOptions& operator=(const TNRVFilterOptions&) = delete;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  /// From another TNRVFilterOptions (not the object itself): the kinds, the
  /// enabled flag of the exclude filter, the intervals, the active flags and
  /// the limits. When the source's exclude filter is enabled the exclude
  /// patterns are merged: every own pattern becomes inactive, then for each
  /// active pattern of the source the own equal one becomes active, or a
  /// copy of the source's pattern is appended. When it is disabled the own
  /// patterns stay as they are. Nothing is shared with the source afterwards.
  /// Any other source is ignored.
  virtual void Assign(const IRttiObject& pSource);
  /// Equal kinds, exclude-filter flag, active flags, limits, intervals
  /// (TTimespan::Equals) and exclude lists (same count, every pattern of the
  /// other list in this one, active state included; order does not matter).
  bool EqualsOption(const TNRVFilterOptions& pOptions) const;

  bool GetIncludeFiles() const { return fIncludeFiles; }
  void SetIncludeFiles(bool pValue) { fIncludeFiles = pValue; }
  bool GetIncludeFolders() const { return fIncludeFolders; }
  void SetIncludeFolders(bool pValue) { fIncludeFolders = pValue; }
  bool GetExcludeFilterEnabled() const { return fExcludeFilterEnabled; }
  void SetExcludeFilterEnabled(bool pValue) { fExcludeFilterEnabled = pValue; }
  /// Never null.
  const std::shared_ptr<IExcludePatterns>& GetExcludePatterns() const { return fExcludePatterns; }
  /// Null installs a new empty list.
  void SetExcludePatterns(std::shared_ptr<IExcludePatterns> pValue);

  const TTimespan& GetDateCreatedFilter() const { return fDateCreatedFilter; }
  void SetDateCreatedFilter(const TTimespan& pValue) { fDateCreatedFilter = pValue; }
  const TTimespan& GetDateAccessedFilter() const { return fDateAccessedFilter; }
  void SetDateAccessedFilter(const TTimespan& pValue) { fDateAccessedFilter = pValue; }
  const TTimespan& GetDateModifiedFilter() const { return fDateModifiedFilter; }
  void SetDateModifiedFilter(const TTimespan& pValue) { fDateModifiedFilter = pValue; }
  /// Bytes.
  int64_t GetMaxSizeFilter() const { return fMaxSizeFilter; }
  void SetMaxSizeFilter(int64_t pValue) { fMaxSizeFilter = pValue; }
  int64_t GetMinSizeFilter() const { return fMinSizeFilter; }
  void SetMinSizeFilter(int64_t pValue) { fMinSizeFilter = pValue; }

  bool GetMaxSizeFilterActive() const { return fMaxSizeFilterActive; }
  void SetMaxSizeFilterActive(bool pValue) { fMaxSizeFilterActive = pValue; }
  bool GetMinSizeFilterActive() const { return fMinSizeFilterActive; }
  void SetMinSizeFilterActive(bool pValue) { fMinSizeFilterActive = pValue; }
  bool GetDateAccessedFilterActive() const { return fDateAccessedFilterActive; }
  void SetDateAccessedFilterActive(bool pValue) { fDateAccessedFilterActive = pValue; }
  bool GetDateCreatedFilterActive() const { return fDateCreatedFilterActive; }
  void SetDateCreatedFilterActive(bool pValue) { fDateCreatedFilterActive = pValue; }
  bool GetDateModifiedFilterActive() const { return fDateModifiedFilterActive; }
  void SetDateModifiedFilterActive(bool pValue) { fDateModifiedFilterActive = pValue; }

protected:
  bool fIncludeFiles = true;
  bool fIncludeFolders = false;
  bool fExcludeFilterEnabled = false;
  std::shared_ptr<IExcludePatterns> fExcludePatterns; // never null
  TTimespan fDateCreatedFilter;
  TTimespan fDateAccessedFilter;
  TTimespan fDateModifiedFilter;
  int64_t fMaxSizeFilter = 0;
  int64_t fMinSizeFilter = 0;
  bool fMaxSizeFilterActive = false;
  bool fMinSizeFilterActive = false;
  bool fDateAccessedFilterActive = false;
  bool fDateCreatedFilterActive = false;
  bool fDateModifiedFilterActive = false;
};

/// One saved search: a title, the search and content patterns, the selected
/// file-type groups and a complete filter whose active flags are persisted
/// too. Not thread-safe: GUI thread.
class TNRVFileMatchOptions : public TNRVFilterOptions {
public:
  TNRVFileMatchOptions();

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  /// The filter's Assign; from another TNRVFileMatchOptions (not itself)
  /// also the title, the patterns and a copy of the file-group names (the
  /// two searches do not share the list).
  void Assign(const IRttiObject& pSource) override;
  using TNRVFilterOptions::EqualsOption;
  /// Equal patterns (case-sensitive), the filter's EqualsOption and the same
  /// file-group names in the same order. The title is not compared.
  bool EqualsOption(const TNRVFileMatchOptions& pOptions) const;
  /// Lines, each ended by CR LF, with translated captions: the title and a
  /// rule of twelve em dashes (pWithTitle), "Search pattern: ...",
  /// "File content: ...", "Files and folders" / "Files only" /
  /// "Folders only", "File groups: a, b", the active date filters
  /// ("Accessed:", "Created:", "Modified:") and size limits ("Minimum size:",
  /// "Maximum size:" in bytes), and when any exclude pattern is active
  /// "Exclude filter:" followed by a line with every pattern of the list.
  std::string ToHint(bool pWithTitle) const;

  const std::string& GetTitle() const { return fTitle; }
  void SetTitle(std::string pValue) { fTitle = std::move(pValue); }
  const std::string& GetSearchPattern() const { return fSearchPattern; }
  void SetSearchPattern(std::string pValue) { fSearchPattern = std::move(pValue); }
  const std::string& GetContentPattern() const { return fContentPattern; }
  void SetContentPattern(std::string pValue) { fContentPattern = std::move(pValue); }
  /// The names of the selected file-type groups; never null. Changing the
  /// list changes this search.
  const std::shared_ptr<TFileGroupNames>& GetFileGroups() const { return fFileGroups; }
  /// Replaces the names by a copy of pValue.
  void SetFileGroups(const std::vector<std::string>& pValue);

private:
  std::string fTitle;
  std::string fSearchPattern;
  std::string fContentPattern;
  std::shared_ptr<TFileGroupNames> fFileGroups; // never null
};

// ---------------------------------------------------------------------------
// Saved searches

/// The saved searches. Titles are found without regard to letter case
/// (SameTextLatin1). Every changing operation saves the settings
/// afterwards. Items are shared: an item removed from the list lives on
/// while someone else holds it.
class INRVFileMatchOptionsList : public IEnumerable<std::shared_ptr<TNRVFileMatchOptions>> {
public:
  static constexpr TGuid IID{"{5B82427C-63CB-4169-9A42-8CED7B0E8CD7}"};

  /// Appends the item (null is ignored), then saves the settings.
  virtual void AddSearch(std::shared_ptr<TNRVFileMatchOptions> pOptions) = 0;
  /// Removes the first item with that title, then saves the settings; when
  /// none has it nothing changes and nothing is saved.
  virtual void RemoveSearch(std::string_view pTitle) = 0;
  /// Replaces the items by the given ones in order (null entries skipped),
  /// then saves the settings. The given items may be the list's own.
  virtual void SetSearches(std::vector<std::shared_ptr<TNRVFileMatchOptions>> pSearches) = 0;
  /// The first item with that title; false and null when none.
  virtual bool TryGetSearch(std::string_view pTitle,
                            std::shared_ptr<TNRVFileMatchOptions>& pOptions) const = 0;
  /// The title of the first item equal to pOptions (EqualsOption); false
  /// and an empty text when none.
  virtual bool TryGetTitleOfEqual(const TNRVFileMatchOptions& pOptions,
                                  std::string& pTitle) const = 0;
  /// Walks a snapshot of the items.
  std::shared_ptr<IEnumerator<std::shared_ptr<TNRVFileMatchOptions>>> GetEnumerator() override = 0;
  virtual int32_t Count() const = 0;
  /// The items in order (a snapshot).
  virtual std::vector<std::shared_ptr<TNRVFileMatchOptions>> ToArray() const = 0;
};

/// The list of saved searches. Settings form: "Type" "TNRVFileMatchOptionsList"
/// and one "Item" per search in order, each holding the search's published
/// properties (with its own "Type"). Thread-safe: the items are guarded by
/// fLock, which is never held while the settings are saved.
class TNRVFileMatchOptionsList : public INRVFileMatchOptionsList, public IVELLSerializable {
public:
  TNRVFileMatchOptionsList() = default;

  void AddSearch(std::shared_ptr<TNRVFileMatchOptions> pOptions) override;
  void RemoveSearch(std::string_view pTitle) override;
  void SetSearches(std::vector<std::shared_ptr<TNRVFileMatchOptions>> pSearches) override;
  bool TryGetSearch(std::string_view pTitle,
                    std::shared_ptr<TNRVFileMatchOptions>& pOptions) const override;
  bool TryGetTitleOfEqual(const TNRVFileMatchOptions& pOptions, std::string& pTitle) const override;
  std::shared_ptr<IEnumerator<std::shared_ptr<TNRVFileMatchOptions>>> GetEnumerator() override;
  int32_t Count() const override;
  std::vector<std::shared_ptr<TNRVFileMatchOptions>> ToArray() const override;

  virtual std::string ClassName() const { return "TNRVFileMatchOptionsList"; }
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override;
  /// With a prefix whose section is missing: false, the list unchanged.
  /// Otherwise the list is replaced by one new search per child section,
  /// filled from the child's published properties (name and "Type" of the
  /// child not checked). True when any child's properties were read.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override;

protected:
  /// Saves the settings: WriteOptionsIfIntended of the settings instance
  /// (TVellGlobalOptions::Instance(); nothing without one). Called without
  /// the lock held.
  virtual void SaveSettings();

private:
  mutable TSlimReaderWriterLock fLock;
  std::vector<std::shared_ptr<TNRVFileMatchOptions>> fItems; // Guarded by fLock.
};

// ---------------------------------------------------------------------------
// File-type groups

/// Orders file-type groups by caption: CompareTextLatin1 of the captions.
/// Passed where the groups take their order (IFileTypeGroupComparer of
/// settings/FileTypeGroups.h, which wants "goes first"): operator().
class TFileTypeGroupComparer {
public:
  /// Negative, zero or positive; a null group goes before any other.
  static int Compare(const std::shared_ptr<IFileTypeGroup>& pLeft,
                     const std::shared_ptr<IFileTypeGroup>& pRight);
  bool operator()(const std::shared_ptr<IFileTypeGroup>& pLeft,
                  const std::shared_ptr<IFileTypeGroup>& pRight) const {
    return Compare(pLeft, pRight) < 0;
  }
  /// This order as the groups' comparer type.
  static IFileTypeGroupComparer AsComparer() { return TFileTypeGroupComparer(); }
};

/// The program's file-type groups: the built-in groups without the
/// catch-all "Miscellaneous Files" (mask "*") that the standard list ends
/// with. Settings form and thread-safety: the group list's ("Type"
/// "TNVFileTypes").
class TNVFileTypes : public TStandardFileTypes {
public:
  explicit TNVFileTypes(IFileTypeGroupComparer pComparer = TFileTypeGroupComparer::AsComparer());
  std::string ClassName() const override { return "TNVFileTypes"; }
};

/// Registers the classes of this file that stored objects are created from
/// by their "Type": TNRVFilterOptions and TNRVFileMatchOptions with
/// TRttiClassRegistry; TNRVFileMatchOptionsList, TNVExcludePatternList and
/// TNVFileTypes with TSerializableClassRegistry. Repeated calls are harmless.
void RegisterFilterOptionClasses();

} // namespace norvane
