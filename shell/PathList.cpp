/*
 * Keeps a list of paths, each with an attached object, under rules for spelling, duplicates,
 * existence and order. AddObject normalises a path, looks it up with Find and inserts it, and
 * Delete takes entries out; both call Changed and report to a handler. fSorted decides how Find
 * searches, so the entries must be in ComparePathEntries order whenever it is set.
 * SetDelimitedText reads the text form that DelimitedText writes, and the static functions at the
 * end judge or split paths without a list.
 */
#include "shell/PathList.h"

#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ItemIdList.h"

#include <algorithm>
#include <fmt/format.h>

namespace norvane {

std::string_view EnumTypeName(TDuplicates) {
  return "TDuplicates";
}
std::string_view EnumIdentifier(TDuplicates pValue) {
  switch (pValue) {
  case TDuplicates::dupIgnore:
    return "dupIgnore";
  case TDuplicates::dupAccept:
    return "dupAccept";
  case TDuplicates::dupError:
    return "dupError";
  }
  return {};
}

int ComparePathEntries(std::string_view pPath1, std::string_view pPath2) noexcept {
  // Windows-form paths sort after all others, so that the two case rules
  // never meet inside one comparison and the order stays transitive.
  const bool windows1 = IsWindowsFormPath(pPath1);
  const bool windows2 = IsWindowsFormPath(pPath2);
  if (windows1 != windows2)
    return windows1 ? 1 : -1;
  if (windows1) {
    const int byText = CompareText(pPath1, pPath2);
    return byText < 0 ? -1 : byText > 0 ? 1 : 0;
  }
  const int byBytes = pPath1.compare(pPath2);
  return byBytes < 0 ? -1 : byBytes > 0 ? 1 : 0;
}

namespace {

// Equality for unsorted lists; sorted ones use ComparePathEntries. The two have to agree, or what
// counts as a duplicate would depend on the sorting.
bool EntriesEqual(std::string_view pA, std::string_view pB) {
  return SamePathText(pA, pB);
}

// "C:", "C:\", "\\srv\share", "\\srv\share\": a root of a Windows-form path.
bool IsWindowsRoot(std::string_view pPath) {
  std::string_view trimmed = pPath;
  if (!trimmed.empty() && (trimmed.back() == '\\' || trimmed.back() == '/'))
    trimmed.remove_suffix(1);
  if (trimmed.size() == 2 && TPathUtils::StartsWithDriveLetter(trimmed))
    return true;
  if (trimmed.size() > 2 && trimmed.starts_with("\\\\") &&
      !TPathUtils::IsUnicodeAPICallPath(trimmed)) {
    // For "\\srv\share\" the last separator is already cut, server is 5, text follows it and no
    // further backslash does, so it is a root. "\\srv" has no such backslash, and
    // "\\srv\share\dir" has one too many.
    const size_t server = trimmed.find('\\', 2);
    return server != std::string_view::npos && server > 2 && server + 1 < trimmed.size() &&
           trimmed.find('\\', server + 1) == std::string_view::npos;
  }
  return false;
}

char SeparatorOf(std::string_view pPath) {
  return IsNativePath(pPath) ? '/' : '\\';
}

// Makes a prefix test respect whole folder names: "/data" becomes "/data/", which "/database" does
// not start with. A Windows-form path may keep a trailing "/".
std::string WithTrailingSeparator(std::string_view pPath) {
  std::string result(pPath);
  if (result.empty())
    return result;
  const char separator = SeparatorOf(pPath);
  if (result.back() != separator && !(separator == '\\' && result.back() == '/'))
    result += separator;
  return result;
}

} // namespace

TVellPathList::TVellPathList() = default;

TVellPathList::TVellPathList(std::string_view pInitialValue) {
  SetDelimitedText(pInitialValue);
}

TVellPathList::TVellPathList(const std::vector<std::string>& pCopyFrom) {
  for (const std::string& path : pCopyFrom)
    Add(path);
}

// Copies entries and rules, but not the handlers, the skip count or the built string. The attached
// objects are shared with the source, not duplicated.
TVellPathList::TVellPathList(const TVellPathList& pCopyFrom)
    : TPathListRules(), fEntries(pCopyFrom.fEntries), fSorted(pCopyFrom.fSorted),
      fDuplicates(pCopyFrom.fDuplicates), fCheckIfExists(pCopyFrom.fCheckIfExists),
      fContainsNetworkPath(pCopyFrom.fContainsNetworkPath) {}

TVellPathList::~TVellPathList() = default;

// Gives the one spelling under which a path is stored and searched, so "/data/" and "/data" are
// the same entry. A leading "-" is set aside and put back: "-/data/" becomes "-/data".
std::string TVellPathList::NormalizePath(std::string_view pPath) const {
  std::string_view path = pPath;
  const bool excluded = !path.empty() && path.front() == '-';
  if (excluded)
    path.remove_prefix(1);
  std::string result;
  if (path == "\\\\*" || path == "/") {
    result = path;
  } else if (IsWindowsRoot(path)) {
    // A root keeps its final backslash, unlike other paths: "C:", "C:/" and "C:\" all become
    // "C:\".
    result = path;
    if (result.back() == '/')
      result.back() = '\\';
    else if (result.back() != '\\')
      result += '\\';
  } else {
    result = path;
    // A native path loses only a "/" at its end, because a backslash there belongs to the name.
    // The size test keeps a single character from becoming an empty path.
    if (result.size() > 1 &&
        (result.back() == '/' || (!IsNativePath(result) && result.back() == '\\')))
      result.pop_back();
  }
  return excluded ? "-" + result : result;
}

bool TVellPathList::IsPathAcceptable(std::string_view pPath) const {
  return !fCheckIfExists || PathExists(pPath);
}

// Expects a normalised entry. Without a hit, the index is where the entry belongs: the end of an
// unsorted list, or the first place in a sorted one that keeps the order.
std::pair<int, bool> TVellPathList::Find(std::string_view pEntry) const {
  if (!fSorted) {
    for (size_t i = 0; i < fEntries.size(); ++i)
      if (EntriesEqual(fEntries[i].Path, pEntry))
        return {static_cast<int>(i), true};
    return {static_cast<int>(fEntries.size()), false};
  }
  auto it = std::lower_bound(fEntries.begin(), fEntries.end(), pEntry,
                             [](const TEntry& pEntry, std::string_view pPath) {
                               return ComparePathEntries(pEntry.Path, pPath) < 0;
                             });
  const int index = static_cast<int>(it - fEntries.begin());
  return {index, it != fEntries.end() && ComparePathEntries(it->Path, pEntry) == 0};
}

// Returns the index of the entry, or -1 if the path is not acceptable or is a duplicate under
// dupError. Under dupIgnore the existing entry keeps its object and pObject is dropped.
int TVellPathList::AddObject(std::string_view pPath, std::shared_ptr<void> pObject) {
  std::string entry = NormalizePath(pPath);
  if (!IsPathAcceptable(entry))
    return -1;
  auto [index, found] = Find(entry);
  if (found) {
    if (fDuplicates == TDuplicates::dupIgnore)
      return index;
    if (fDuplicates == TDuplicates::dupError)
      return -1;
  }
  // Under dupAccept, Find may have given the index of an equal entry; an unsorted list appends all
  // the same, while a sorted one inserts before its equals.
  if (!fSorted)
    index = static_cast<int>(fEntries.size());
  fEntries.insert(fEntries.begin() + index, TEntry{entry, std::move(pObject)});
  Changed();
  // Once the flag is set, the test is skipped. The leading "-" is taken off first, so that the
  // path itself is judged.
  if (!fContainsNetworkPath) {
    std::string_view plain = entry;
    if (!plain.empty() && plain.front() == '-')
      plain.remove_prefix(1);
    fContainsNetworkPath = IsNetworkPath(plain);
  }
  DoAdd(entry, index);
  return index;
}

void TVellPathList::AddRange(const TVellPathList& pSource, int pFromIndex, int pToIndex) {
  if (pToIndex < 0)
    pToIndex = pSource.Count() - 1;
  for (int i = std::max(pFromIndex, 0); i <= pToIndex && i < pSource.Count(); ++i)
    AddObject(pSource[i], pSource.Objects(i));
}

void TVellPathList::Delete(int pIndex) {
  if (pIndex < 0 || pIndex >= Count())
    throw EArgumentOutOfRangeException(fmt::format("List index out of bounds ({})", pIndex));
  // Copied, because the handler runs before the entry is erased and may change the list. If a
  // different path or none is at pIndex afterwards, nothing is erased, but Changed still runs.
  const std::string path = fEntries[static_cast<size_t>(pIndex)].Path;
  DoRemove(path, pIndex);
  // The callback may have changed the list.
  if (pIndex < Count() && fEntries[static_cast<size_t>(pIndex)].Path == path)
    fEntries.erase(fEntries.begin() + pIndex);
  Changed();
}

int TVellPathList::Put(int pIndex, std::string_view pPath) {
  if (pIndex < 0 || pIndex >= Count())
    throw EArgumentOutOfRangeException(fmt::format("List index out of bounds ({})", pIndex));
  // Saved before Delete, so the object moves over to the new path. AddObject then applies the
  // list's rules: the index returned may differ from pIndex, and is -1 if the new path is refused.
  std::shared_ptr<void> object = fEntries[static_cast<size_t>(pIndex)].Object;
  Delete(pIndex);
  return AddObject(pPath, std::move(object));
}

bool TVellPathList::Remove(std::string_view pPath) {
  const int index = IndexOfPath(pPath);
  if (index < 0)
    return false;
  Delete(index);
  return true;
}

bool TVellPathList::Remove(const std::vector<std::string>& pPaths) {
  bool all = true;
  // Remove stands before "&& all" so that it runs for every path, even after one was not found.
  for (const std::string& path : pPaths)
    all = Remove(path) && all;
  return all;
}

void TVellPathList::Clear() {
  // Going through Delete gives OnRemove a call for the entries, and starting at the end spares
  // moving the others up.
  while (!fEntries.empty())
    Delete(Count() - 1);
  Changed();
}

int TVellPathList::IndexOfPath(std::string_view pPath) const {
  auto [index, found] = Find(NormalizePath(pPath));
  return found ? index : -1;
}

bool TVellPathList::AllItemsSubpathOf(std::string_view pPath) const {
  const std::string prefix = WithTrailingSeparator(pPath);
  for (const TEntry& entry : fEntries)
    if (!StartsWithPathText(entry.Path, prefix))
      return false;
  return true;
}

const std::string& TVellPathList::operator[](int pIndex) const {
  if (pIndex < 0 || pIndex >= Count())
    throw EArgumentOutOfRangeException(fmt::format("List index out of bounds ({})", pIndex));
  return fEntries[static_cast<size_t>(pIndex)].Path;
}

const std::shared_ptr<void>& TVellPathList::Objects(int pIndex) const {
  if (pIndex < 0 || pIndex >= Count())
    throw EArgumentOutOfRangeException(fmt::format("List index out of bounds ({})", pIndex));
  return fEntries[static_cast<size_t>(pIndex)].Object;
}

std::vector<std::string> TVellPathList::Strings() const {
  std::vector<std::string> result;
  result.reserve(fEntries.size());
  for (const TEntry& entry : fEntries)
    result.push_back(entry.Path);
  return result;
}

std::string TVellPathList::DelimitedText() const {
  std::string text;
  for (size_t i = 0; i < fEntries.size(); ++i) {
    if (i > 0)
      text += ';';
    const std::string& path = fEntries[i].Path;
    // Only entries holding a semicolon or a quote are wrapped in quotes, with inner quotes
    // doubled, so that SetDelimitedText can tell them from delimiters.
    if (path.find_first_of(";\"") == std::string::npos) {
      text += path;
      continue;
    }
    text += '"';
    for (char c : path) {
      if (c == '"')
        text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

// pText must not be a view of the list's own strings, since Clear destroys those before the text
// is read.
void TVellPathList::SetDelimitedText(std::string_view pText) {
  Clear();
  size_t pos = 0;
  while (pos <= pText.size()) {
    std::string path;
    // A quote opens a quoted entry only as its first character. In "a;b";c the closing quote is at
    // 4 and the delimiter at 5, so pos becomes 6, where c is read.
    if (pos < pText.size() && pText[pos] == '"') {
      ++pos;
      while (pos < pText.size()) {
        if (pText[pos] == '"') {
          if (pos + 1 < pText.size() && pText[pos + 1] == '"') {
            path += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        path += pText[pos++];
      }
      const size_t next = pText.find(';', pos);
      pos = next == std::string_view::npos ? pText.size() + 1 : next + 1;
    } else {
      const size_t next = pText.find(';', pos);
      path =
          pText.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
      pos = next == std::string_view::npos ? pText.size() + 1 : next + 1;
    }
    if (!path.empty())
      Add(path);
  }
}

std::string_view TVellPathList::StringPointer() {
  // Built on the first call and reused while fStringPointer is set. The view returned points into
  // the builder and lasts no longer than its buffer.
  if (!fStringPointer) {
    auto builder = std::make_unique<TWideStringBuilder>();
    builder->SetIncludeTrailingZeroCharacter(true);
    builder->Append(Strings());
    fStringPointer = std::move(builder);
  }
  // The used bytes and the builder's own terminator.
  return std::string_view(fStringPointer->StringPointer(),
                          static_cast<size_t>(fStringPointer->Size()) + 1);
}

void TVellPathList::SetSorted(bool pValue) {
  // Sorted before the flag is set, because Find relies on the order once fSorted is true. Equal
  // entries keep their order, and switching off leaves the entries where they are.
  if (pValue && !fSorted)
    std::stable_sort(fEntries.begin(), fEntries.end(), [](const TEntry& pA, const TEntry& pB) {
      return ComparePathEntries(pA.Path, pB.Path) < 0;
    });
  fSorted = pValue;
  Changed();
}

// fSkipEvents acts as a counter: any value above zero silences the handler, here and in DoRemove.
void TVellPathList::DoAdd(const std::string& pPath, int pIndex) {
  if (fSkipEvents <= 0 && OnAdd)
    OnAdd(pPath, pIndex);
}

void TVellPathList::DoRemove(const std::string& pPath, int pIndex) {
  if (fSkipEvents <= 0 && OnRemove)
    OnRemove(pPath, pIndex);
}

// --- Predicates -----------------------------------------------------------------------

bool TVellPathList::IsSubPathOf(std::string_view p_SuperiorPath,
                                std::string_view p_PossibleSubPath) {
  if (p_PossibleSubPath.empty() || p_SuperiorPath.empty())
    return false;
  // The added separator keeps "/database" from counting as below "/data", and SamePath rules out
  // the folder itself when it is given as "/data/".
  return StartsWithPathText(p_PossibleSubPath, WithTrailingSeparator(p_SuperiorPath)) &&
         !SamePath(p_SuperiorPath, p_PossibleSubPath);
}

bool TVellPathList::ShareSameRoot(const std::vector<std::string>& pPaths) {
  if (pPaths.size() < 2)
    return true;
  std::string reference;
  for (const std::string& path : pPaths) {
    const std::string drive = TPath::GetDrive(path, true);
    // Paths without a drive are passed over; the first that has one sets the reference for the
    // rest.
    if (drive.empty())
      continue;
    if (reference.empty())
      reference = drive;
    else if (!SamePathText(reference, drive))
      return false;
  }
  return true;
}

std::string TVellPathList::SplitPath(std::string_view pFullPath, std::string& pFilePath) {
  // The cut comes after the last separator or colon: "C:\dir\a.txt" puts "C:\dir\" in pFilePath
  // and returns "a.txt", and "C:a.txt" gives "C:" and "a.txt".
  const size_t cut = pFullPath.find_last_of("\\/:");
  if (cut == std::string_view::npos) {
    pFilePath.clear();
    return std::string(pFullPath);
  }
  pFilePath = pFullPath.substr(0, cut + 1);
  return std::string(pFullPath.substr(cut + 1));
}

std::vector<std::string> TVellPathList::SplitPathByDelimiter(std::string_view pFullPath,
                                                             std::string_view pDelimiter) {
  std::vector<std::string> pieces;
  // An empty delimiter would be found at pos again and again without moving it on, so the loop
  // below would not end. The text is returned whole instead.
  if (pDelimiter.empty()) {
    if (!pFullPath.empty())
      pieces.emplace_back(pFullPath);
    return pieces;
  }
  size_t pos = 0;
  while (pos <= pFullPath.size()) {
    const size_t next = pFullPath.find(pDelimiter, pos);
    const std::string_view piece =
        pFullPath.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (!piece.empty())
      pieces.emplace_back(piece);
    if (next == std::string_view::npos)
      break;
    pos = next + pDelimiter.size();
  }
  return pieces;
}

bool TVellPathList::StartsWithDriveLetter(std::string_view pPath) noexcept {
  return TPathUtils::StartsWithDriveLetter(pPath);
}

bool TVellPathList::IsFolderClassId(std::string_view pName) noexcept {
  return pName.starts_with("::{");
}

bool TVellPathList::IsUSBDevicePath(std::string_view pName) noexcept {
  return StartsWithText(pName, "\\\\?\\usb#vid");
}

std::string TVellPathList::GetShortcutTarget(std::string_view pFilePath) {
  TItemIdListPtr target = TShellLinkHelper::Resolve(pFilePath);
  return target ? target->Path() : std::string();
}

} // namespace norvane
