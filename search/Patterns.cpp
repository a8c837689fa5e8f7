// The search engine's side of the patterns (see Patterns.h).
#include "search/Patterns.h"

#include "foundation/Exceptions.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Exceptions.h"
#include "search/ContentSearch.h"
#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"
#include "search/detail/TextMatch.h"
#include "shell/ShellTypes.h"

#include <algorithm>

namespace norvane {

namespace {

using K = TPatternTargetKind;

TShellColumnId Own(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

bool IsDelimiter(char pChar) {
  return pChar == '/' || pChar == '\\';
}

/// Where the last component of pPath (without trailing delimiters)
/// starts; a plain loop, as find_last_of with a set calls memchr per
/// character.
size_t LastComponentStart(std::string_view pPath) {
  size_t at = pPath.size();
  while (at > 0 && !IsDelimiter(pPath[at - 1]))
    --at;
  return at;
}

std::string_view WithoutTrailingDelimiters(std::string_view pPath) {
  while (pPath.size() > 1 && IsDelimiter(pPath.back()))
    pPath.remove_suffix(1);
  return pPath;
}

/// The parent folder's name of a path, as a view into it.
std::string_view ParentFolderNameOf(std::string_view pPath) {
  pPath = WithoutTrailingDelimiters(pPath);
  const size_t last = LastComponentStart(pPath);
  if (last == 0)
    return {};
  std::string_view folder = pPath.substr(0, last - 1);
  while (!folder.empty() && IsDelimiter(folder.back()))
    folder.remove_suffix(1);
  return folder.substr(LastComponentStart(folder));
}

bool IsFileSystemProtocol(std::string_view pPrefix) {
  return SameText(pPrefix, "file:") || SameText(pPrefix, "webdav:") || SameText(pPrefix, "vdisk:");
}

bool IsFolderItem(IMetaDataFormatter& pItem) {
  auto* hierarchical = dynamic_cast<IHierarchicalBase*>(&pItem);
  return hierarchical && hierarchical->IsFolder();
}

bool ItemContentMatches(const TCustomPattern& pPattern, IMetaDataFormatter& pItem) {
  if (IsFolderItem(pItem))
    return false;
  const TPreparedPattern& prepared = pPattern.Prepared();
  const bool ignoreCase = prepared.Kind == K::tkFileContentCaseInsensitive;
  // An entry inside an image is read through the image's volume.
  if (const std::unique_ptr<IPositionalReader> content = OpenItemContent(pItem))
    return TFileContentSearch::FileContains(*content, prepared.ContentTerms, ignoreCase, false,
                                            pPattern.GetCancellationToken());
  const std::string prefix = pItem.GetFormattedString(Own(TViewType::vt_ProtocolPrefix));
  if (IsFileSystemProtocol(prefix))
    return TFileContentSearch::FileContains(pItem.GetFormattedString(Own(TViewType::vt_FullPath)),
                                            prepared.ContentTerms, ignoreCase, false,
                                            pPattern.GetCancellationToken());
  if (auto* stream = dynamic_cast<ISequentialStream*>(&pItem))
    return TFileContentSearch::FileContains(*stream, prepared.ContentTerms, ignoreCase, false,
                                            pPattern.GetCancellationToken());
  if (auto* temporary = dynamic_cast<ITemporaryFile*>(&pItem))
    return TFileContentSearch::FileContains(temporary->GetFilePath(), prepared.ContentTerms,
                                            ignoreCase, false, pPattern.GetCancellationToken());
  throw EOSError(Translate("This scan target is not supported by the content search."));
}

} // namespace

bool TPatternServices::MatchesItem(const TCustomPattern& pPattern, IMetaDataFormatter& pItem) {
  const TPreparedPattern& prepared = pPattern.Prepared();
  std::string& scratch = detail::ThreadTextScratch(2);
  switch (prepared.Kind) {
  case K::tkObjectName:
    return pPattern.MatchesString(detail::ItemColumnText(pItem, Own(TViewType::vt_Name), scratch));
  case K::tkFileName:
    return !IsFolderItem(pItem) &&
           pPattern.MatchesString(detail::ItemColumnText(pItem, Own(TViewType::vt_Name), scratch));
  case K::tkFolderName:
    return IsFolderItem(pItem) &&
           pPattern.MatchesString(detail::ItemColumnText(pItem, Own(TViewType::vt_Name), scratch));
  case K::tkOwner: {
    const TShellColumnId column =
        Own(prepared.OwnerIsSid ? TViewType::vt_OwnerSID : TViewType::vt_Owner);
    return pPattern.MatchesString(detail::ItemColumnText(pItem, column, scratch));
  }
  case K::tkParentFolderName:
    return pPattern.MatchesString(
        ParentFolderNameOf(detail::ItemColumnText(pItem, Own(TViewType::vt_FullPath), scratch)));
  case K::tkAnyParentFolderName:
    return pPattern.MatchesAnyParentFolder(
        detail::ItemColumnText(pItem, Own(TViewType::vt_FullPath), scratch));
  case K::tkFileContent:
  case K::tkFileContentCaseInsensitive:
    return ItemContentMatches(pPattern, pItem);
  case K::tkFileType:
    return pPattern.MatchesString(
        detail::ItemColumnText(pItem, Own(TViewType::vt_Extension), scratch));
  case K::tkFullPath:
  case K::tkOther:
    break;
  }
  return pPattern.MatchesString(detail::ItemColumnText(pItem, prepared.Target, scratch));
}

bool TPatternServices::IsFolder(IMetaDataFormatter& pItem) {
  return IsFolderItem(pItem);
}

IMetaDataFormatter& TPatternServices::AsFormatter(IHierarchicalBase& pItem) {
  return pItem;
}

std::string TPatternServices::GetFullPath(IMetaDataFormatter& pItem) {
  return pItem.GetFormattedString(Own(TViewType::vt_FullPath));
}

bool TPatternServices::FileContains(std::string_view pPath, const std::vector<std::string>& pTerms,
                                    bool pCaseSensitive,
                                    const std::shared_ptr<ICancellationToken>& pCancel) {
  return TFileContentSearch::FileContains(pPath, pTerms, !pCaseSensitive, false, pCancel);
}

std::shared_ptr<IExpression> TPatternServices::ToExpression(const TCustomPattern& pPattern) {
  const TPreparedPattern& prepared = pPattern.Prepared();
  const bool include = prepared.PatternType == TPatternType::ptyInclude;
  auto pick = [&](TStringOperator pInclude) {
    return include ? pInclude : NegateStringOperator(pInclude);
  };
  std::shared_ptr<IExpression> result;
  switch (prepared.Kind) {
  case K::tkFileContent:
  case K::tkFileContentCaseInsensitive:
    result =
        std::make_shared<TFileContentExpression>(TStringExpressionParameters::CreateForFileContent(
            prepared.Text, pick(TStringOperator::Contains), prepared.Kind == K::tkFileContent,
            false, false));
    break;
  case K::tkFileType:
    result = std::make_shared<TFileTypeGroupExpression>(prepared.Text,
                                                        pick(TStringOperator::Equals), false);
    break;
  case K::tkParentFolderName:
  case K::tkAnyParentFolderName:
    result = std::make_shared<TParentFolderNameExpression>(
        prepared.Text, pick(TStringOperator::Matches), prepared.Kind == K::tkAnyParentFolderName,
        false);
    break;
  default: {
    const TShellColumnId column =
        prepared.Kind == K::tkFolderName || prepared.Kind == K::tkObjectName
            ? Own(TViewType::vt_Name)
            : prepared.Target;
    TStringOperator positive = TStringOperator::Matches;
    if (pPattern.PatternClass() == TPatternClass::pcRegEx)
      positive = TStringOperator::MatchesRegEx;
    else if (pPattern.PatternClass() == TPatternClass::pcExact)
      positive = TStringOperator::Equals;
    result = std::make_shared<TStringExpression>(TStringExpressionParameters::Create(
        prepared.Text, pick(positive), column, false, false, false));
    break;
  }
  }
  result->SetActive(true);
  return result;
}

std::shared_ptr<IExpression> TPatternServices::PatternsToExpression(
    const std::vector<std::shared_ptr<IPattern>>& pActivePatterns) {
  auto excludes = std::make_shared<TExpressionAnd>();
  std::vector<std::pair<TShellColumnId, std::shared_ptr<IExpression>>> groups;
  bool anyExclude = false;
  for (const auto& pattern : pActivePatterns) {
    std::shared_ptr<IExpression> expression = pattern->ToExpression();
    if (pattern->GetPatternType() == TPatternType::ptyExclude) {
      anyExclude = true;
      excludes->Add(expression);
      continue;
    }
    const TShellColumnId key = TPatternList::GroupKey(pattern->GetTarget());
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& pEntry) { return pEntry.first == key; });
    if (group == groups.end())
      groups.emplace_back(key, expression);
    else
      group->second = group->second->OrWith(expression);
  }
  std::shared_ptr<IExpression> result;
  if (groups.size() == 1 && !anyExclude) {
    result = groups.front().second;
  } else {
    std::sort(groups.begin(), groups.end(), [](const auto& pLeft, const auto& pRight) {
      const std::string left = pLeft.first.FormatId.ToString();
      const std::string right = pRight.first.FormatId.ToString();
      return left != right ? left < right : pLeft.first.PropertyId < pRight.first.PropertyId;
    });
    for (const auto& entry : groups)
      excludes->Add(entry.second);
    result = excludes;
  }
  if (auto multi = std::dynamic_pointer_cast<IMultiExpression>(result))
    multi->Flatten(false);
  return result;
}

std::shared_ptr<IExpression>
TContentExpressionFactory::AndOfGroupsNotEqual(const std::vector<std::string>& pGroupCaptions) {
  auto result = std::make_shared<TExpressionAnd>();
  for (const std::string& caption : pGroupCaptions)
    result->AndWith(
        std::make_shared<TFileTypeGroupExpression>(caption, TStringOperator::NotEquals, false));
  return result;
}

std::shared_ptr<IExpression>
TContentExpressionFactory::OrOfGroupsEqual(const std::vector<std::string>& pGroupCaptions) {
  auto result = std::make_shared<TExpressionOr>();
  for (const std::string& caption : pGroupCaptions)
    result->OrWith(
        std::make_shared<TFileTypeGroupExpression>(caption, TStringOperator::Equals, false));
  return result;
}

void RegisterPatternServices(TVellGlobalContainer& pContainer) {
  static const std::shared_ptr<TPatternServices> services = [] {
    auto made = std::make_shared<TPatternServices>();
    SetPatternServices(made);
    return made;
  }();
  (void)services;
  pContainer.RegisterType<IContentExpressionFactory, TContentExpressionFactory>().AsSingleton();
}

} // namespace norvane
