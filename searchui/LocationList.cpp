/*
 * Keeps an ordered list of paths with check states, plus a list of paths barred from it. Lookups
 * go through IndexOf, a linear scan with SamePath, so spellings that count as one path share one
 * item. OnAddItem is asked before a new item enters; the other events follow the stored change,
 * the specific one before OnChange. CompareLogical stands apart and touches no list.
 */
#include "searchui/LocationList.h"

#include "foundation/PathRules.h"

#include <algorithm>

namespace norvane {

TLocationItem* TLocationList::Find(std::string_view pPath) {
  int index = IndexOf(pPath);
  return index < 0 ? nullptr : fItems[static_cast<size_t>(index)].get();
}

int TLocationList::IndexOf(std::string_view pPath) const {
  for (size_t i = 0; i < fItems.size(); ++i) {
    if (SamePath(fItems[i]->Path, pPath))
      return static_cast<int>(i);
  }
  return -1;
}

TLocationItem* TLocationList::Add(std::string_view pPath, bool pChecked) {
  if (pPath.empty() || IsExcluded(pPath))
    return nullptr;
  TLocationItem* item = Find(pPath);
  // Holds a new item outside the list until OnAddItem agrees: a refusal frees it on return, while
  // an item already listed stays. The raw pointer survives the move below.
  std::unique_ptr<TLocationItem> added;
  if (!item) {
    added = std::make_unique<TLocationItem>();
    added->Path = std::string(pPath);
    item = added.get();
  }
  bool canAdd = true;
  if (OnAddItem)
    OnAddItem(*item, canAdd);
  if (!canAdd)
    return nullptr;
  if (added)
    fItems.push_back(std::move(added));
  // False does not uncheck: Add(path, false) leaves a checked item checked. A state change here
  // raises OnChange, and the call below raises it again.
  if (pChecked)
    SetChecked(item->Path, true);
  Changed();
  return item;
}

void TLocationList::SetChecked(std::string_view pPath, bool pChecked) {
  SetCheckState(pPath,
                pChecked ? TVellSelectionState::ssChecked : TVellSelectionState::ssUnChecked);
}

void TLocationList::SetCheckState(std::string_view pPath, TVellSelectionState pState) {
  int index = IndexOf(pPath);
  if (index < 0)
    return;
  TLocationItem& item = *fItems[static_cast<size_t>(index)];
  const TVellSelectionState state = pState;
  // An unchanged state raises no event, so a handler that writes the same state back does not
  // loop.
  if (item.CheckState == state)
    return;
  item.CheckState = state;
  // A copy: the handler may delete the item.
  std::string path = item.Path;
  if (OnCheckStateChanged)
    OnCheckStateChanged(index, path, state);
  Changed();
}

void TLocationList::Delete(std::string_view pPath) {
  int index = IndexOf(pPath);
  if (index < 0)
    return;
  std::string path = fItems[static_cast<size_t>(index)]->Path;
  fItems.erase(fItems.begin() + index);
  if (OnDeletion)
    OnDeletion(path);
  Changed();
}

void TLocationList::Clear() {
  while (!fItems.empty())
    Delete(std::string(fItems.back()->Path));
}

void TLocationList::ExcludeListAdd(std::string_view pPath) {
  // Excluded before deleted, so an OnDeletion handler that adds the path again is refused.
  if (!IsExcluded(pPath))
    fExcludeList.emplace_back(pPath);
  Delete(pPath);
}

void TLocationList::ExcludeListRemove(std::string_view pPath) {
  std::erase_if(fExcludeList,
                [&](const std::string& pExcluded) { return SamePath(pExcluded, pPath); });
}

bool TLocationList::IsExcluded(std::string_view pPath) const {
  return std::any_of(fExcludeList.begin(), fExcludeList.end(),
                     [&](const std::string& pExcluded) { return SamePath(pExcluded, pPath); });
}

std::vector<std::string> TLocationList::Paths() const {
  std::vector<std::string> paths;
  // Every state but ssChecked gets the dash, so a disabled /data becomes -/data.
  for (const auto& item : fItems)
    paths.push_back(item->Checked() ? item->Path : "-" + item->Path);
  return paths;
}

std::vector<std::string> TLocationList::CheckedPaths() const {
  std::vector<std::string> paths;
  for (const auto& item : fItems) {
    if (item->Checked())
      paths.push_back(item->Path);
  }
  return paths;
}

void TLocationList::Changed() {
  if (OnChange)
    OnChange();
}

namespace {

bool IsDigit(char pChar) {
  return pChar >= '0' && pChar <= '9';
}
char Lower(char pChar) {
  return pChar >= 'A' && pChar <= 'Z' ? static_cast<char>(pChar + 32) : pChar;
}

} // namespace

// Digit runs are compared by length and then as text, without conversion, so long numbers cannot
// overflow. For "Folder 2" and "Folder 10" the runs have 1 and 2 digits, giving -1. "a007" and
// "a7" give 0, so 0 does not mean identical text.
int CompareLogical(std::string_view pLeft, std::string_view pRight) {
  size_t i = 0, j = 0;
  while (i < pLeft.size() && j < pRight.size()) {
    if (IsDigit(pLeft[i]) && IsDigit(pRight[j])) {
      // Digit runs by value: leading zeros skipped, then the longer run is
      // the larger number, else the first differing digit decides.
      size_t a = i, b = j;
      while (a < pLeft.size() && pLeft[a] == '0')
        ++a;
      while (b < pRight.size() && pRight[b] == '0')
        ++b;
      size_t endA = a, endB = b;
      while (endA < pLeft.size() && IsDigit(pLeft[endA]))
        ++endA;
      while (endB < pRight.size() && IsDigit(pRight[endB]))
        ++endB;
      if (endA - a != endB - b)
        return endA - a < endB - b ? -1 : 1;
      if (int c = pLeft.substr(a, endA - a).compare(pRight.substr(b, endB - b)); c != 0)
        return c < 0 ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    char a = Lower(pLeft[i]), b = Lower(pRight[j]);
    if (a != b)
      return static_cast<unsigned char>(a) < static_cast<unsigned char>(b) ? -1 : 1;
    ++i;
    ++j;
  }
  // The side with text left comes last: "Disk 2" after "Disk".
  if (i < pLeft.size())
    return 1;
  if (j < pRight.size())
    return -1;
  return 0;
}

} // namespace norvane
