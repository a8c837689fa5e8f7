// Most-recently-used lists of the path utilities: bounded lists of texts
// (search texts, patterns) and of file-system paths (opened and exported
// files), each entry with the moment it was last used, handed out newest
// first and kept in the settings as "Item" sections with "Path" and
// "TimeStamp" values.
//
// Texts are one entry when they differ only in letter case; paths follow the
// path rules (foundation/PathUtils.h: native paths are case-sensitive,
// Windows-form paths from old settings are not, a trailing delimiter does not
// count). A list is used from one thread at a time (the settings change on the
// GUI thread); its enumerator is a snapshot.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/GenericsEnumerator.h"
#include "concurrency/Interfaces.h"
#include "foundation/DateUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Guid.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// A bounded list of recently used texts.
class IRecentlyUsedStrings {
public:
  static constexpr TGuid IID{"{F79301AC-4A34-463B-8DA7-38459CCA2361}"};
  virtual ~IRecentlyUsedStrings() = default;
  /// Stores the maximum (a negative one counts as 0) and removes the oldest
  /// entries until the count is within it.
  virtual void SetMaxEntries(int pValue) = 0;
  virtual int GetMaxEntries() const = 0;
  /// Marks the text as used now: an existing entry gets the new time stamp,
  /// a new one is added and the oldest entries beyond the maximum go.
  virtual void Add(std::string_view pString) = 0;
  /// Removes the entry of the text; nothing happens when there is none.
  virtual void Delete(std::string_view pString) = 0;
  virtual void Clear() = 0;
  /// A snapshot of the texts, newest first.
  virtual std::shared_ptr<IEnumerator<std::string>> GetEnumerator() = 0;
  /// The least / most recently used text; empty for an empty list.
  virtual std::string GetOldest() const = 0;
  virtual std::string GetNewest() const = 0;
  virtual int Count() const = 0;
};

/// Receives the files that a path list takes up as used, for the desktop's
/// list of recent documents. The desktop layer installs one; without one,
/// nothing is reported. Implementations are thread-safe.
class IRecentDocuments {
public:
  virtual ~IRecentDocuments() = default;
  virtual void AddToRecentDocuments(std::string_view pPath) = 0;
};

/// Installs the receiver of recent documents (nullptr: none). Thread-safe.
void SetRecentDocuments(std::shared_ptr<IRecentDocuments> pRecentDocuments);

/// A bounded list of texts with the local date-time of their last use.
/// Entries with the same time stamp (used within one clock tick) rank by the
/// order of their use. Not thread-safe: one thread at a time.
class TRecentlyUsedStrings : public TInterfacedPersistentRefCount,
                             public IEnumerable<std::string>,
                             public IVELLSerializable,
                             public IRecentlyUsedStrings {
public:
  /// An empty list keeping at most pMaxEntries entries.
  explicit TRecentlyUsedStrings(int pMaxEntries);
  /// A list with the other's maximum and a copy of its entries.
  TRecentlyUsedStrings(const TRecentlyUsedStrings& pSource);
  TRecentlyUsedStrings& operator=(const TRecentlyUsedStrings&) = delete;

  /// Empties the list and copies every entry (text and time stamp) of the
  /// source; the maximum is not copied.
  void Assign(const TRecentlyUsedStrings& pSource);
  /// Assign for a TRecentlyUsedStrings source; others raise EConvertError.
  void Assign(const TPersistent& pSource) override;

  /// The one place a new entry is stored: adds or replaces the entry of a
  /// non-empty text with the stamp; an empty text is ignored.
  virtual void AddEntry(std::string_view pString, TDateTime pTimeStamp);
  /// A new list of the same class with the same maximum and entries.
  virtual std::shared_ptr<IRecentlyUsedStrings> Clone() const;

  void SetMaxEntries(int pValue) override;
  int GetMaxEntries() const override { return fMaxEntries; }
  void Add(std::string_view pString) override;
  void Delete(std::string_view pString) override;
  void Clear() override;
  std::shared_ptr<IEnumerator<std::string>> GetEnumerator() override;
  std::string GetOldest() const override;
  std::string GetNewest() const override;
  int Count() const override { return static_cast<int>(fPathList.size()); }

  /// The stamp of the text's entry; false when there is none.
  bool TryGetTimeStamp(std::string_view pString, TDateTime& pTimeStamp) const;

  /// Writes the list into the child section pPrefix (created when missing;
  /// none: the current section), which is erased first and gets the class
  /// name as its type; one "Item" section per entry with "Path" and
  /// "TimeStamp". Errors of the storage pass through.
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override;
  /// Reads a list written so: false (and nothing changed) when the section
  /// pPrefix is missing; otherwise the list is emptied and each child with a
  /// readable "Path" and a "TimeStamp" that is a date-time goes through
  /// AddEntry; items without them are skipped. True when an item was read.
  /// The maximum is applied at the next Add. Storage errors pass through.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override;

protected:
  /// A list whose entries are compared with pComparer.
  TRecentlyUsedStrings(int pMaxEntries, std::shared_ptr<IStringEqualityComparer> pComparer);

  /// Add of the base class: the texts as given.
  void AddText(std::string_view pString);
  /// The current local date-time; the stamp a use gets.
  virtual TDateTime CurrentTime() const;

private:
  struct TEntry {
    std::string Text;
    TDateTime TimeStamp = 0;
    /// Rank among equal stamps: higher was used later.
    uint64_t Use = 0;
  };

  size_t FindEntry(std::string_view pString) const;
  /// Index of the newest / oldest entry; npos for an empty list.
  size_t NewestIndex() const;
  size_t OldestIndex() const;
  void TrimToMaximum();
  /// Now, but never earlier than the newest stamp in the list, so that the
  /// entry just used ranks first also when the local clock went back (end
  /// of summer time).
  TDateTime UseStamp() const;

  int fMaxEntries;
  /// The entries in the order they were stored (the dictionary order of
  /// the storage form).
  std::vector<TEntry> fPathList;
  std::shared_ptr<IStringEqualityComparer> fComparer;
  uint64_t fUseCounter = 0;
};

/// The recently used list for file-system paths: paths are stored in
/// canonical form and compared by the path rules; a freshly used local file
/// is taken up only when it exists (and reported to the recent documents),
/// while entries read from the settings, network paths, patterns and folders
/// are kept without a check. Not thread-safe: one thread at a time.
class TRecentlyUsedPaths : public TRecentlyUsedStrings {
public:
  explicit TRecentlyUsedPaths(int pMaxEntries);
  TRecentlyUsedPaths(const TRecentlyUsedPaths& pSource);

  /// Stores the entry; a stamp less than one minute old for a local path
  /// without "*" or "?" that is no folder is stored only when a file exists
  /// under it. Blocking (file system).
  void AddEntry(std::string_view pPath, TDateTime pTimeStamp) override;
  std::shared_ptr<IRecentlyUsedStrings> Clone() const override;
  /// The canonical form of the path is used; an existing file is reported
  /// to the recent documents. Blocking (file system).
  void Add(std::string_view pPath) override;
  /// Removes the entry of the path's canonical form.
  void Delete(std::string_view pPath) override;
};

} // namespace norvane
