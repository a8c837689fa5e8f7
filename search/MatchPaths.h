// The paths of a search's matches as one text: the driver prints them, and
// a folder's path is made once for all of its matches, not once per match.
#pragma once

#include "model/search/SearchInterfaces.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

/// The paths of matches one after another in one text: no allocation per
/// match.
class TMatchPaths {
public:
  /// pShown gives a full path as it is listed (empty: as it is).
  explicit TMatchPaths(std::function<std::string(const std::string&)> pShown = {})
      : fShown(std::move(pShown)) {}

  /// Adds the path pFolder + pName; pFolder ends with the separator.
  void Add(std::string_view pFolder, std::string_view pName) {
    fSpans.emplace_back(fText.size(), pFolder.size() + pName.size());
    fText += pFolder;
    fText += pName;
  }
  /// Adds a full path, as Shown gives it.
  void AddFull(const std::string& pPath) { Add(Shown(pPath), {}); }
  /// pPath as it is listed.
  std::string Shown(const std::string& pPath) const { return fShown ? fShown(pPath) : pPath; }
  /// The paths in the order added, valid while this lives and nothing is
  /// added.
  std::vector<std::string_view> Views() const {
    std::vector<std::string_view> views;
    views.reserve(fSpans.size());
    for (const auto& [begin, length] : fSpans)
      views.emplace_back(fText.data() + begin, length);
    return views;
  }

private:
  std::function<std::string(const std::string&)> fShown;
  std::string fText;
  std::vector<std::pair<size_t, size_t>> fSpans;
};

/// Counts the rows of pList in pCount and, with pPaths, adds their paths.
/// Rows of an index's result blocks are answered from the rows themselves
/// (name, parent folder): each folder's path is made once, and no item is
/// made. Any other row (an item made, a name that holds the separator, a
/// folder path still being worked out) asks its item.
void CollectMatches(TResultList& pList, TMatchPaths* pPaths, size_t& pCount);

} // namespace norvane
