/*
 * Builds a hierarchical comparer from the global options for each call and returns its filtered
 * text, with the size format read at that moment too.
 */
#include "presenters/RootFollowingPresenter.h"

#include "model/HierarchicalComparer.h"
#include "settings/DiskSpaceOptions.h"

namespace norvane {

std::string FilteredFormattedString(IMetaDataFormatter& pObject, const TShellColumnId& pColumn,
                                    const TShellColumnId& pFilterColumn) {
  const THierarchicalComparer comparer(TComparerSettings::FromGlobalOptions());
  return comparer.GetFilteredFormattedString(
      pObject, pColumn, pFilterColumn, TVELLDiskSpaceGlobalOptions::Instance().GetSizeFormat());
}

} // namespace norvane
