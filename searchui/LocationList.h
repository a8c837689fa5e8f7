// The location list behind the search-location strip: the drives and paths
// a search may cover, each checked or not, with the list of paths never
// shown. The strip (searchui/DriveListPanel.h) is a second view of it and
// follows its events; the pop-up shows it in full. The shell controls' drive
// list offers the same operations and events and can stand behind the strip
// through this interface once it arrives on the program's main line.
//
// GUI thread only.
#pragma once

#include "shell/SelectionList.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// One location of the list.
struct TLocationItem {
  std::string Path;
  TVellSelectionState CheckState = TVellSelectionState::ssUnChecked;
  bool Selected = false;
  bool Checked() const { return CheckState == TVellSelectionState::ssChecked; }
};

/// The list: items in insertion order, paths compared as paths (letter case
/// counts, trailing separators do not).
class TLocationList {
public:
  /// Adds the item of pPath, or finds the existing one, and checks it when
  /// pChecked; nothing (nullptr) for an empty or excluded path or when an
  /// OnAddItem handler refuses it. The pointer lives until the item goes.
  TLocationItem* Add(std::string_view pPath, bool pChecked);
  /// The item of the same path; nullptr for none.
  TLocationItem* Find(std::string_view pPath);
  int IndexOf(std::string_view pPath) const;
  /// Sets an item's check state; raises OnCheckStateChanged when it changes.
  void SetChecked(std::string_view pPath, bool pChecked);
  /// The same with any state (ssDisabled: a location that cannot be used
  /// now, which is not searched).
  void SetCheckState(std::string_view pPath, TVellSelectionState pState);
  /// Deletes the item of pPath (OnDeletion after it went).
  void Delete(std::string_view pPath);
  void Clear();
  /// Adds pPath to the paths never shown, which deletes its item.
  void ExcludeListAdd(std::string_view pPath);
  void ExcludeListRemove(std::string_view pPath);
  bool IsExcluded(std::string_view pPath) const;
  const std::vector<std::string>& ExcludeList() const { return fExcludeList; }
  /// "-" before each unchecked path: the form in which locations are stored.
  std::vector<std::string> Paths() const;
  /// The checked paths in list order.
  std::vector<std::string> CheckedPaths() const;

  const std::vector<std::unique_ptr<TLocationItem>>& Items() const { return fItems; }

  /// The owner has finished the list's first fill (errors about refused
  /// locations are told from then on).
  bool Initialized = false;

  /// While an item is added or found again, before its check state is set.
  std::function<void(TLocationItem& pItem, bool& pCanAdd)> OnAddItem;
  /// After an item's check state changed.
  std::function<void(int pItemIndex, const std::string& pPath, TVellSelectionState pState)>
      OnCheckStateChanged;
  /// After an item was deleted.
  std::function<void(const std::string& pPath)> OnDeletion;
  /// After items were added, deleted or changed (views repaint).
  std::function<void()> OnChange;

private:
  void Changed();
  std::vector<std::unique_ptr<TLocationItem>> fItems;
  std::vector<std::string> fExcludeList;
};

/// Compares as the desktop's file managers order names: runs of digits by
/// their value, letters without regard to case ("Folder 2" < "Folder 10").
/// Negative, 0 or positive.
int CompareLogical(std::string_view pLeft, std::string_view pRight);

} // namespace norvane
