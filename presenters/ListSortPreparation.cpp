/*
 * Warms the values of one sort column for a list and then triggers the sort again. Create ties the
 * work item to a new progress control, and DoWork takes over the item list, reads one text per
 * entry and steps the progress. Only a run that reaches the end sets fPrepared and calls ReSort;
 * the presenter is held weakly, so it may vanish meanwhile.
 */
#include "presenters/ListSortPreparation.h"

#include "concurrency/ThreadUtils.h"
#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataCache.h"
#include "model/metadata/MetaDataColumns.h"
#include "presenters/ListPresenter.h"
#include "services/Localization.h"
#include "shell/ShellTypes.h"

#include <exception>

namespace norvane {

std::shared_ptr<TListSortPreparationWorkItem> TListSortPreparationWorkItem::Create(
    std::vector<TItem> pItems, const TShellColumnId& pSortType,
    const std::shared_ptr<TVellBaseListPresenter>& pPresenterToResort) {
  return std::make_shared<TListSortPreparationWorkItem>(
      std::move(pItems), pSortType, pPresenterToResort, CreateProgressControl());
}

// Bases are initialised before members, so the base copies pProgress before fProgress takes it by
// move.
TListSortPreparationWorkItem::TListSortPreparationWorkItem(
    std::vector<TItem> pItems, const TShellColumnId& pSortType,
    const std::shared_ptr<TVellBaseListPresenter>& pPresenterToResort,
    std::shared_ptr<IVellProgressControl> pProgress)
    : TBasicWorkItem(pProgress), fItems(std::move(pItems)), fSortType(pSortType),
      fPresenterToResort(pPresenterToResort), fProgress(std::move(pProgress)) {}

bool TListSortPreparationWorkItem::IsExpensiveColumn(const TShellColumnId& pColumn) {
  if (!pColumn.IsValid())
    return false;
  // The cache is asked only about metadata columns; the others count as expensive at once.
  return !TShellColumnIdHelper::IsMetaDataColumn(pColumn) ||
         TMetaDataCache::IsAsyncMetaDataColumn(pColumn.PropertyId);
}

void TListSortPreparationWorkItem::DoWork() {
  // Moved to a local, so the item references go when DoWork returns.
  const std::vector<TItem> items = std::move(fItems);
  fProgress->SetMax(static_cast<int64_t>(items.size()));
  fProgress->SetCaption(
      FormatPlaceholders1(TLocalization::TranslateText("Calculating data to sort by {0}"),
                          TMetaDataColumnHelper::GetDescription(fSortType)));
  fProgress->Show();
  for (const TItem& item : items) {
    if (CheckCanceled() || IsApplicationTerminated()) {
      fProgress->Close();
      return;
    }
    if (item) {
      try {
        // Off the GUI thread the cache computes the value now and keeps
        // it; the text itself is not needed.
        (void)item->GetFormattedString(fSortType);
      } catch (const std::exception&) {
        // The row sorts by whatever the sort then reads; the others are
        // still worth preparing.
      }
    }
    // Null and failed items count too, so 500 entries end at step 500.
    fProgress->StepIt();
  }
  // Set before ReSort, so whatever that call reaches already finds IsPrepared true.
  fPrepared.store(true, std::memory_order_release);
  if (std::shared_ptr<TVellBaseListPresenter> presenter = fPresenterToResort.lock())
    presenter->ReSort();
  fProgress->Close();
}

} // namespace norvane
