// TVellPathList: the program's list of paths (exclude lists, selected
// locations, the change notifier's folders): entries in one normal form,
// kept sorted by default, without duplicates, optionally only paths that
// exist, with add and remove callbacks; and the static path predicates
// (sub-path, same root, splitting, shortcut targets) that many subsystems
// call without a list.
//
// Case: native paths are compared with their case (two paths that differ
// only in letter case are two paths); Windows-form paths of stored data
// ("C:\x", "\\srv\share") without regard to case.
#pragma once

#include "foundation/PathRules.h"
#include "shell/WideStringBuilder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// What adding a path that is already in a list does.
enum class TDuplicates : uint8_t {
  /// Nothing is added; the existing entry's index is returned.
  dupIgnore,
  /// The path is added again.
  dupAccept,
  /// Nothing is added; the add reports -1.
  dupError
};
std::string_view EnumTypeName(TDuplicates);
std::string_view EnumIdentifier(TDuplicates pValue);

/// The list. Not thread-safe: callers that share one guard it themselves.
/// The callbacks run on the thread that changes the list, while no lock of
/// the list is held (it has none).
class TVellPathList : public TPathListRules {
public:
  /// Called with an entry and its index after it was added, before it is
  /// removed.
  using TVellPathListOperation = std::function<void(const std::string& pPath, int pIndex)>;

  /// Empty: sorted, duplicates ignored, ";" as delimiter of the text form.
  TVellPathList();
  /// The paths of a ";"-separated text (a path holding ";" in double quotes),
  /// each added.
  explicit TVellPathList(std::string_view pInitialValue);
  /// Every path of the list, each added.
  explicit TVellPathList(const std::vector<std::string>& pCopyFrom);
  /// The entries and settings of another list (not its callbacks).
  TVellPathList(const TVellPathList& pCopyFrom);
  TVellPathList& operator=(const TVellPathList&) = delete;
  virtual ~TVellPathList();

  /// The entry form: a leading "-" (an exclusion marker) is kept in front;
  /// "\\*" stays; a Windows drive or share root ("C:", "C:\",
  /// "\\srv\share") gets exactly one trailing "\"; the native root "/" stays
  /// "/"; every other path loses one trailing separator.
  virtual std::string NormalizePath(std::string_view pPath) const;
  /// True unless CheckIfExists is set and the path does not exist.
  virtual bool IsPathAcceptable(std::string_view pPath) const;

  /// Adds the path in entry form; returns its index, the existing index for
  /// an ignored duplicate, or -1 when it is refused (not acceptable, or a
  /// duplicate under dupError). Sets ContainsNetworkPath for a network path.
  int Add(std::string_view pPath) { return AddObject(pPath, nullptr); }
  virtual int AddObject(std::string_view pPath, std::shared_ptr<void> pObject);
  /// Adds pSource's entries pFromIndex..pToIndex (inclusive; -1: the last)
  /// with their objects.
  void AddRange(const TVellPathList& pSource, int pFromIndex = 0, int pToIndex = -1);
  /// Calls OnRemove, then deletes. EArgumentOutOfRangeException for a bad
  /// index.
  virtual void Delete(int pIndex);
  /// Replaces the entry: the old one is deleted and the new path added in
  /// entry form (keeping the entry's object), so a sorted list stays sorted
  /// and lookups keep working; the new entry's index is returned (-1 when it
  /// is refused: the old entry is gone then, as with a delete).
  virtual int Put(int pIndex, std::string_view pPath);
  /// Removes the entry of the path: true when one was found and deleted.
  bool Remove(std::string_view pPath);
  /// Removes every path; true only when each one was there.
  bool Remove(const std::vector<std::string>& pPaths);
  void Clear();

  /// The index of the path's entry, -1 when it has none.
  int IndexOfPath(std::string_view pPath) const;
  bool ContainsPath(std::string_view pPath) const { return IndexOfPath(pPath) >= 0; }
  /// Every entry lies below pPath (the entry begins with pPath and a
  /// separator); true for an empty list.
  bool AllItemsSubpathOf(std::string_view pPath) const;

  int Count() const noexcept { return static_cast<int>(fEntries.size()); }
  bool IsEmpty() const noexcept { return fEntries.empty(); }
  /// The entry at the index (EArgumentOutOfRangeException for a bad one).
  const std::string& operator[](int pIndex) const;
  const std::shared_ptr<void>& Objects(int pIndex) const;
  /// The entries in order.
  std::vector<std::string> Strings() const;
  /// The entries joined by ";" (an entry with ";" or a double quote quoted).
  std::string DelimitedText() const;
  /// Clear, then every path of the text added.
  void SetDelimitedText(std::string_view pText);
  /// Every entry followed by a zero byte, then two further zero bytes (the
  /// double-zero-terminated list form, and its terminator); made on first
  /// read and kept until the list changes.
  std::string_view StringPointer();

  bool Sorted() const noexcept { return fSorted; }
  /// Sorting an unsorted list sorts it now.
  void SetSorted(bool pValue);
  TDuplicates Duplicates() const noexcept { return fDuplicates; }
  void SetDuplicates(TDuplicates pValue) noexcept { fDuplicates = pValue; }
  bool CheckIfExists() const noexcept { return fCheckIfExists; }
  void SetCheckIfExists(bool pValue) noexcept { fCheckIfExists = pValue; }
  /// Set once a network path was added; never cleared.
  bool ContainsNetworkPath() const noexcept { return fContainsNetworkPath; }

  TVellPathListOperation OnAdd;
  TVellPathListOperation OnRemove;
  /// While inside at least one bracket, OnAdd and OnRemove are not called.
  void BeginSkipEvents() noexcept { ++fSkipEvents; }
  void EndSkipEvents() noexcept { --fSkipEvents; }

  // --- Predicates without a list -----------------------------------------------------

  /// False for an empty candidate; else the candidate begins with the
  /// superior path and a separator and is not the same path.
  static bool IsSubPathOf(std::string_view p_SuperiorPath, std::string_view p_PossibleSubPath);
  /// True for fewer than two paths; else every path that has a drive part
  /// (TPath::GetDrive: a mount point of a native path) has the first one's.
  static bool ShareSameRoot(const std::vector<std::string>& pPaths);
  /// Cuts after the last "\", "/" or ":": pFilePath gets the part up to and
  /// with it, the result is the rest (the whole text, pFilePath empty, when
  /// there is none).
  static std::string SplitPath(std::string_view pFullPath, std::string& pFilePath);
  /// The non-empty pieces between occurrences of pDelimiter.
  static std::vector<std::string> SplitPathByDelimiter(std::string_view pFullPath,
                                                       std::string_view pDelimiter);
  static bool StartsWithDriveLetter(std::string_view pPath) noexcept;
  /// Begins with "::{".
  static bool IsFolderClassId(std::string_view pName) noexcept;
  /// Begins with "\\?\usb#vid", letter case ignored.
  static bool IsUSBDevicePath(std::string_view pName) noexcept;
  /// The path of the target of the link at filepath (a symbolic link or a
  /// .desktop link, TShellLinkHelper); empty when it cannot be resolved.
  static std::string GetShortcutTarget(std::string_view pFilePath);
  /// Windows-on-Windows redirection of program folders; there is none on
  /// Linux, so the path stays as it is.
  static void AdaptPathOnWow64Systems(std::string& pFullPath) { (void)pFullPath; }

protected:
  /// OnAdd, while no skip bracket is open.
  virtual void DoAdd(const std::string& pPath, int pIndex);
  /// OnRemove, while no skip bracket is open.
  virtual void DoRemove(const std::string& pPath, int pIndex);

private:
  struct TEntry {
    std::string Path;
    std::shared_ptr<void> Object;
  };
  /// Where a sorted list holds or would hold the entry: the index and
  /// whether it is there.
  std::pair<int, bool> Find(std::string_view pEntry) const;
  void Changed() { fStringPointer.reset(); }

  std::vector<TEntry> fEntries;
  bool fSorted = true;
  TDuplicates fDuplicates = TDuplicates::dupIgnore;
  bool fCheckIfExists = false;
  bool fContainsNetworkPath = false;
  int fSkipEvents = 0;
  /// The zero-separated form, made on first read; reset on every change.
  std::unique_ptr<TWideStringBuilder> fStringPointer;
};

/// Orders paths as the list does: native and other texts by their bytes,
/// Windows-form paths (both sides) without regard to case. Negative, 0 or
/// positive.
int ComparePathEntries(std::string_view pPath1, std::string_view pPath2) noexcept;

} // namespace norvane
