// File-type groups: named sets of file masks ("Audio", "Images", "Office")
// that the search box, the group conditions and the content search name by
// caption. The settings keep the user's list, which starts as the built-in
// groups of this file; also the sorted mask list of a group and the
// provider through which other subsystems reach the settings' groups.
#pragma once

#include "concurrency/GenericsEnumerator.h"
#include "concurrency/Interfaces.h"
#include "concurrency/ThreadUtils.h"
#include "foundation/FileMask.h"
#include "platform/Guid.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// ---------------------------------------------------------------------------
// Mask lists

/// A sorted list of wildcard masks (sorted ignoring case, each once) with a
/// name. An empty list matches everything or nothing, by
/// EmptyPatternsMatchAll; a list of the single mask "*" matches everything.
/// Masks starting with the unchecked marker "<||" are switched off in
/// editors; a list of only such masks counts as empty for MatchesAll.
/// Building and changing: GUI thread only. Matches and the other const
/// operations may be called from many threads at once while nobody changes
/// the list (searches read file groups this way): the combined mask is
/// compiled once on first use and published by compare-exchange.
class TPatterns {
public:
  explicit TPatterns(std::string pName = {}, bool pEmptyPatternsMatchAll = false);
  /// Name, rules and masks of pOther (the compiled mask is built anew).
  TPatterns(const TPatterns& pOther);
  TPatterns& operator=(const TPatterns& pOther);
  ~TPatterns();

  const std::string& GetName() const { return fName; }
  void SetName(std::string pName) { fName = std::move(pName); }
  bool GetEmptyPatternsMatchAll() const { return fEmptyPatternsMatchAll; }
  void SetEmptyPatternsMatchAll(bool pValue);
  bool GetAutoWildcard() const { return fAutoWildcard; }
  void SetAutoWildcard(bool pValue);

  /// Sorts a mask in unless it is empty or present (case ignored).
  void Add(std::string_view pMask);
  void Clear();
  /// Clears and adds the masks of a text cut at ",", ";" and the two
  /// characters "#9" (tab), or at blanks when none of these occurs. Pieces
  /// are trimmed; empty ones are left out. (No length limit: a long text
  /// keeps all its masks.)
  void AssignFromString(std::string_view pString);
  /// Name, rules and masks of pSource; nothing when pSource equals this
  /// list (Equals).
  void Assign(const TPatterns& pSource);
  /// Name and rule of pSource, and its masks that are not unchecked.
  void AssignWithoutUnchecked(const TPatterns& pSource);
  /// Same count, rule and masks (case ignored).
  bool Equals(const TPatterns& pOther) const;

  int Count() const { return static_cast<int>(fMasks.size()); }
  const std::vector<std::string>& Masks() const { return fMasks; }
  bool ContainsMask(std::string_view pMask) const;
  bool MatchesAll() const { return fMatchesAll; }
  /// Whether a name or path matches one of the masks (whole text, case
  /// ignored; environment variables in masks expanded; a trailing "*.*"
  /// asks for a dot). With AutoWildcard a mask without wildcards also
  /// matches as a folder or file anywhere in a path ("*/mask/*",
  /// "*/mask"; "\" too for Windows-form paths). Thread-safe (see class).
  bool Matches(std::string_view pString) const;
  /// The first mask (sorted order) that pString matches by
  /// MatchesExtensionMask; empty when none does.
  std::string GetMatchingPattern(std::string_view pString) const;
  /// The masks joined by ";".
  std::string GetDelimitedText() const;
  /// The masks that are not unchecked, joined by ";".
  std::string GetDelimitedTextNoUnchecked() const;
  /// The masks joined by blanks; a mask holding a blank, a comma or a
  /// double quote is enclosed in double quotes (inner quotes doubled).
  std::string GetSpaceText() const;
  /// The mask starts with the unchecked marker "<||".
  static bool PatternIsUnchecked(std::string_view pPattern);

private:
  void Changed();
  const TFileMask& CombinedMask() const;
  void ClearCombinedMask();

  std::string fName;
  std::vector<std::string> fMasks;
  bool fEmptyPatternsMatchAll = false;
  bool fAutoWildcard = true;
  bool fMatchesAll = false;
  bool fMatchesNothing = true;
  /// The combined mask, built on first use; owned by this list.
  mutable std::atomic<const TFileMask*> fCombined{nullptr};
};

// ---------------------------------------------------------------------------
// Groups

/// One file-type group: caption, description, icon and masks.
class IFileTypeGroup {
public:
  static constexpr TGuid IID{"{7AAB6954-D810-4035-A49D-A20F8D951621}"};
  virtual ~IFileTypeGroup() = default;
  virtual std::string GetCaption() const = 0;
  virtual void SetCaption(std::string_view pCaption) = 0;
  virtual std::string GetDescription() const = 0;
  virtual void SetDescription(std::string_view pDescription) = 0;
  virtual void ResetSystemIconIndex() = 0;
  /// The masks hold "*".
  virtual bool ContainsAllFilesMask() const = 0;
  /// The icon index of the group; -1 until the shell layer gives icons.
  virtual int32_t GetSystemIconIndex() = 0;
  /// A mask or file name whose icon stands for the group; may be empty.
  virtual std::string GetExtensionForIcon() const = 0;
  /// The group's masks; changes through it change the group.
  virtual TPatterns& GetPatterns() = 0;
};

class TFileTypeGroup final : public IFileTypeGroup {
public:
  /// pPatterns as TPatterns::AssignFromString reads it.
  TFileTypeGroup(std::string_view pCaption, std::string_view pPatterns,
                 std::string_view pDescription, std::string_view pExtensionForIcon);
  std::string GetCaption() const override { return fPatterns.GetName(); }
  void SetCaption(std::string_view pCaption) override { fPatterns.SetName(std::string(pCaption)); }
  std::string GetDescription() const override { return fDescription; }
  void SetDescription(std::string_view pDescription) override {
    fDescription = std::string(pDescription);
  }
  void ResetSystemIconIndex() override { fSystemIconIndex = -1; }
  bool ContainsAllFilesMask() const override { return fPatterns.ContainsMask("*"); }
  int32_t GetSystemIconIndex() override { return fSystemIconIndex; }
  std::string GetExtensionForIcon() const override { return fExtensionForIcon; }
  TPatterns& GetPatterns() override { return fPatterns; }

private:
  std::string fDescription;
  int32_t fSystemIconIndex = -1;
  std::string fExtensionForIcon;
  TPatterns fPatterns;
};

/// The order of groups that Sort takes (true when the first goes first).
using IFileTypeGroupComparer = IComparer<std::shared_ptr<IFileTypeGroup>>;

/// An ordered list of groups. Thread-safe: every operation holds the
/// list's lock (the groups themselves belong to the GUI thread).
class IFileTypeGroups : public IEnumerable<std::shared_ptr<IFileTypeGroup>> {
public:
  static constexpr TGuid IID{"{530151CF-17A6-4BBD-9C32-BCA79C98A5C8}"};
  virtual int32_t Count() const = 0;
  /// The group at the absolute value of the index;
  /// EArgumentOutOfRangeException outside the list.
  virtual std::shared_ptr<IFileTypeGroup> GetItem(int32_t pIndex) const = 0;
  virtual void SetItem(int32_t pIndex, std::shared_ptr<IFileTypeGroup> pGroup) = 0;
  virtual void Add(std::shared_ptr<IFileTypeGroup> pGroup) = 0;
  /// Removes the group (the same object); true when it was there.
  virtual bool Remove(const std::shared_ptr<IFileTypeGroup>& pGroup) = 0;
  virtual void Delete(int32_t pIndex) = 0;
  /// The last group; null for an empty list.
  virtual std::shared_ptr<IFileTypeGroup> Last() const = 0;
  virtual void Clear() = 0;
  /// Sorts with pComparer, or with the list's own comparer when it is
  /// empty (by caption when the list has none).
  virtual void Sort(const IFileTypeGroupComparer& pComparer = {}) = 0;
  /// Inserts the group before the last one, so the catch-all group stays
  /// last (at 0 into an empty list).
  virtual void AddNewGroup(std::shared_ptr<IFileTypeGroup> pNewGroup) = 0;
  /// The first group whose caption equals pGroupCaption (case ignored);
  /// null when none.
  virtual std::shared_ptr<IFileTypeGroup>
  GetGroupByCaption(std::string_view pGroupCaption) const = 0;
  /// The index of the first group whose masks match the extension; 0 when
  /// none does.
  virtual int32_t GetGroupIndexByExtension(std::string_view pExtension) const = 0;
  /// Replaces the groups by deep copies of pFileTypeGroups's (icon indexes
  /// start again at -1). Nothing for the list itself.
  virtual void Assign(const IFileTypeGroups& pFileTypeGroups) = 0;
  /// The groups in order (a snapshot).
  virtual std::vector<std::shared_ptr<IFileTypeGroup>> ToArray() const = 0;
};

/// The list of groups. Settings form (IVELLSerializable): the section's
/// "Type" is the class name; one "Item" per group with the texts
/// "Caption", "Description" and "ExtensionForIcon" and the child section
/// "Patterns" holding the masks as a string list.
class TFileTypeGroups : public IFileTypeGroups, public IVELLSerializable {
public:
  explicit TFileTypeGroups(IFileTypeGroupComparer pComparer = {});

  /// Creates a group and appends it.
  void AddGroup(std::string_view pCaption, std::string_view pPatterns,
                std::string_view pDescription, std::string_view pExtensionForIcon);

  std::shared_ptr<IEnumerator<std::shared_ptr<IFileTypeGroup>>> GetEnumerator() override;
  int32_t Count() const override;
  std::shared_ptr<IFileTypeGroup> GetItem(int32_t pIndex) const override;
  void SetItem(int32_t pIndex, std::shared_ptr<IFileTypeGroup> pGroup) override;
  void Add(std::shared_ptr<IFileTypeGroup> pGroup) override;
  bool Remove(const std::shared_ptr<IFileTypeGroup>& pGroup) override;
  void Delete(int32_t pIndex) override;
  std::shared_ptr<IFileTypeGroup> Last() const override;
  void Clear() override;
  void Sort(const IFileTypeGroupComparer& pComparer = {}) override;
  void AddNewGroup(std::shared_ptr<IFileTypeGroup> pNewGroup) override;
  std::shared_ptr<IFileTypeGroup> GetGroupByCaption(std::string_view pGroupCaption) const override;
  int32_t GetGroupIndexByExtension(std::string_view pExtension) const override;
  void Assign(const IFileTypeGroups& pFileTypeGroups) override;
  std::vector<std::shared_ptr<IFileTypeGroup>> ToArray() const override;

  virtual std::string ClassName() const { return "TFileTypeGroups"; }
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override;
  /// False, nothing changed, when the section is missing; else the groups
  /// are replaced by the stored ones and the result is true when any group
  /// had masks.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override;

protected:
  mutable TSlimReaderWriterLock fLock;
  std::vector<std::shared_ptr<IFileTypeGroup>> fGroups; // Guarded by fLock.
  IFileTypeGroupComparer fComparer;                     // set once
};

/// The built-in groups in their fixed order, with translated captions and
/// descriptions; the catch-all "Miscellaneous Files" (mask "*") last.
class TStandardFileTypes : public TFileTypeGroups {
public:
  explicit TStandardFileTypes(IFileTypeGroupComparer pComparer = {});
  std::string ClassName() const override { return "TStandardFileTypes"; }
};

/// Gives the current groups of the settings to other subsystems; the
/// settings register an implementation in the global container.
class IFileTypeGroupsProvider {
public:
  static constexpr TGuid IID{"{C6E1E90C-18AD-4E9A-848F-0EC02587DD83}"};
  virtual ~IFileTypeGroupsProvider() = default;
  virtual std::shared_ptr<IFileTypeGroups> GetFileTypes() = 0;
};

/// Registers TFileTypeGroups and TStandardFileTypes in
/// TSerializableClassRegistry. Repeated calls are harmless.
void RegisterFileTypeGroupClasses();

/// A group's caption as the user reads it now: a built-in group keeps the
/// caption it was made with (in the language of that time; searches and
/// saved searches name it so), but is shown in the current language; any
/// other caption as it is. GUI thread (the current language).
std::string ShownFileGroupCaption(std::string_view pCaption);

} // namespace norvane
