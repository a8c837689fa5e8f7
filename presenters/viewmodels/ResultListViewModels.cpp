/*
 * Answers a result view's questions about rows, counts, styles and titles from two shared sources,
 * the result list and the summary's counters. The plain provider counts the list's entries; the
 * search provider asks the summary instead, so it can answer for checked or selected items too. A
 * search title grows in steps: the short title, the summary line around it, then what the search
 * registered under the summary's id adds. The file name helper at the end keeps no state and works
 * on the bytes of whatever title it gets.
 */
#include "presenters/viewmodels/ResultListViewModels.h"

#include "foundation/StringUtils.h"
#include "model/search/Search.h"
#include "services/Localization.h"
#include "settings/DiskSpaceOptions.h"

namespace norvane {

std::shared_ptr<IEnumerable<TResultListViewModelProvider::TItem>>
TResultListViewModelProvider::GetChildren(const TItem& pItem) {
  (void)pItem;
  // The list itself serves as the enumerable, so without a list the caller gets a null pointer,
  // not an empty sequence.
  return fResultList;
}

int64_t TResultListViewModelProvider::GetChildCount(const TItem& pItem,
                                                    const TRecursionLevel& pRecursionLevel,
                                                    bool& pRecursive) {
  (void)pItem;
  (void)pRecursionLevel;
  pRecursive = false;
  return fResultList ? fResultList->GetCount() : 0;
}

std::shared_ptr<IViewModelProvider<IHierarchicalObject>> TResultListViewModelProvider::Clone() {
  // GetTitle is virtual and runs once here: the clone of a search provider keeps the error count
  // and paths of this moment as fixed text.
  return std::make_shared<TResultListViewModelProvider>(fResultList,
                                                        GetTitle(TMarkState::ms_UnSpecified));
}

TSearchViewModelProvider::TSearchViewModelProvider(
    std::shared_ptr<TResultList> pResultList, std::string pTitle,
    std::shared_ptr<ISearchResultSummary> pResultSummary,
    std::shared_ptr<ISearchContainer> pSearches)
    : TResultListViewModelProvider(std::move(pResultList), std::move(pTitle)),
      fResultSummary(std::move(pResultSummary)),
      fSearches(pSearches ? std::move(pSearches) : TSearchContainer::Instance()) {}

int TSearchViewModelProvider::Compare(const TItem& pItem1, const TItem& pItem2,
                                      const std::shared_ptr<IHierarchicalObject>& pRoot) {
  if (!GetSortColumn().IsValid())
    return 0;
  return TResultListViewModelProvider::Compare(pItem1, pItem2, pRoot);
}

int64_t TSearchViewModelProvider::GetChildCount(const TItem& pItem,
                                                const TRecursionLevel& pRecursionLevel,
                                                bool& pRecursive) {
  (void)pItem;
  pRecursive = false;
  // The summary throws for mark states it does not count, so anything but checked and selected
  // falls back to the count of all found items.
  TMarkState state = TMarkState::ms_All;
  if (pRecursionLevel.MarkState == TMarkState::ms_Checked ||
      pRecursionLevel.MarkState == TMarkState::ms_Selected)
    state = pRecursionLevel.MarkState;
  return fResultSummary ? fResultSummary->NumberOfItems(state) : 0;
}

void TSearchViewModelProvider::GetStyleSettings(const TItem& pItem, const TShellColumnId& pColumn,
                                                const std::shared_ptr<IHierarchicalObject>& pRoot,
                                                TCustomStyleSettings& pStyles) {
  // The base rules go first, so that the group test below has the last word on bold.
  TResultListViewModelProvider::GetStyleSettings(pItem, pColumn, pRoot, pStyles);
  if (dynamic_cast<IHierarchicalObjectGroup*>(pItem.get()))
    pStyles.FontStyle.Include(TFontStyle::fsBold);
  else
    pStyles.FontStyle.Exclude(TFontStyle::fsBold);
}

std::string TSearchViewModelProvider::GetTitle(TMarkState pMarkState) {
  std::string title = GetShortTitle();
  if (pMarkState != TMarkState::ms_UnSpecified && fResultSummary)
    title = fResultSummary->FormatSummary(TSummaryFormatOptions::Create(
        pMarkState, TFilesFolders::ffFilesAndFolders, true,
        TVELLDiskSpaceGlobalOptions::Instance().GetSizeFormat(), title));
  // Without a search (none registered under the id any more) there is
  // nothing to say about errors and paths.
  std::shared_ptr<ISearch> search =
      fSearches && fResultSummary ? fSearches->GetSearch(fResultSummary->GetSearchID()) : nullptr;
  if (!search)
    return title;
  std::shared_ptr<TResultList> errors = search->GetErrorList();
  if (const int32_t count = errors ? errors->GetCount() : 0; count > 0)
    title += ", " + FormatPlaceholdersInt1(
                        TLocalization::TranslateText("{0} objects could not be processed"), count);
  TStringList paths;
  for (const std::string& path : search->GetSearchPaths())
    paths.push_back(path);
  title += "\r\n" + TLocalization::TranslateText("Search path(s):") + " " +
           JoinListQuoted(paths, ", ", "\"");
  return title;
}

std::string SanitizeTitleForFileName(std::string_view pTitle) {
  std::string result;
  result.reserve(pTitle.size());
  for (const char c : pTitle) {
    // Where char is signed, the bytes of UTF-8 sequences are negative and would pass for control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      // A run of control characters leaves one blank, and none at the start: "a\r\nb" becomes "a
      // b".
      if (!result.empty() && result.back() != ' ')
        result.push_back(' ');
      continue;
    }
    switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      result.push_back('_');
      break;
    default:
      result.push_back(c);
    }
  }
  // A title of nothing but dots and blanks ends up empty here.
  while (!result.empty() && (result.front() == '.' || result.front() == ' '))
    result.erase(result.begin());
  while (!result.empty() && (result.back() == ' ' || result.back() == '.'))
    result.pop_back();
  if (result.size() > 200) {
    size_t cut = 200;
    // result[cut] is the first byte dropped. With a three-byte character at 199 to 201, byte 200
    // is a continuation byte, so the cut moves to 199 and the whole character goes.
    while (cut > 0 && (static_cast<unsigned char>(result[cut]) & 0xC0) == 0x80)
      --cut; // not inside a UTF-8 sequence
    result.resize(cut);
  }
  return result;
}

} // namespace norvane
