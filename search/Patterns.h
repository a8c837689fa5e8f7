// What the patterns and pattern lists of the settings need of the search
// engine: the item form of their target rules (read through the item's
// columns without copying), the content search of files, streams and
// temporary files, and their expression nodes. RegisterPatternServices
// installs it, with the builder of the content filter's group conditions.
#pragma once

#include "services/GlobalContainer.h"
#include "settings/PatternLists.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The search engine's implementation of IPatternServices. Thread-safe;
/// the item form allocates nothing per item once the calling thread's text
/// buffers have grown (content searches excepted).
class TPatternServices final : public IPatternServices {
public:
  /// The rules of the pattern's target on one item: names from vt_Name
  /// (file names only for files, folder names only for folders), the owner
  /// (the SID column when the text is a SID), the parent folder names of
  /// vt_FullPath, the content (a folder never matches; files of the "file:",
  /// "webdav:" and "vdisk:" sources, else the item's stream or temporary
  /// file; else EOSError "This scan target is not supported by the content
  /// search."), the extension for file groups, and any other column by its
  /// text.
  bool MatchesItem(const TCustomPattern& pPattern, IMetaDataFormatter& pItem) override;
  bool IsFolder(IMetaDataFormatter& pItem) override;
  IMetaDataFormatter& AsFormatter(IHierarchicalBase& pItem) override;
  std::string GetFullPath(IMetaDataFormatter& pItem) override;
  bool FileContains(std::string_view pPath, const std::vector<std::string>& pTerms,
                    bool pCaseSensitive,
                    const std::shared_ptr<ICancellationToken>& pCancel) override;
  /// Locations: a location condition (negated for exclude patterns);
  /// content targets: a file-content condition (Contains / NotContains);
  /// file groups: a file-group condition (Equals / NotEquals); parent
  /// folders: a parent-folder condition (Matches / NotMatches); any other
  /// target (folder and object names as vt_Name): a string condition
  /// (wildcards Matches, regular expressions MatchesRegEx, exact texts
  /// Equals, each negated for exclude patterns). The node is active.
  std::shared_ptr<IExpression> ToExpression(const TCustomPattern& pPattern) override;
  std::shared_ptr<IExpression>
  PatternsToExpression(const std::vector<std::shared_ptr<IPattern>>& pActivePatterns) override;
};

/// Builds the content filter's file-group conditions (AND of "not equal",
/// OR of "equal") from file-group conditions.
class TContentExpressionFactory final : public IContentExpressionFactory {
public:
  std::shared_ptr<IExpression>
  AndOfGroupsNotEqual(const std::vector<std::string>& pGroupCaptions) override;
  std::shared_ptr<IExpression>
  OrOfGroupsEqual(const std::vector<std::string>& pGroupCaptions) override;
};

/// Installs TPatternServices for the patterns (SetPatternServices) and
/// registers TContentExpressionFactory as IContentExpressionFactory in
/// pContainer (Build is the caller's). Repeated calls are harmless.
void RegisterPatternServices(TVellGlobalContainer& pContainer);

} // namespace norvane
