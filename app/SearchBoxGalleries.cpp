/*
 * Builds three ribbon galleries and keeps their items in step with the result list, the settings
 * and the interface language. A column item is a QAction that carries its column id in two dynamic
 * properties, so check marks and clicks find the column through ColumnOf and need no separate
 * table. Column changes of the list arrive by callback and are gathered into one queued refresh,
 * while a language change rebuilds on the main thread. The list is held weakly, so the methods
 * that need it lock it again and cope with its absence.
 */
#include "app/SearchBoxGalleries.h"

#include "concurrency/Core.h"
#include "foundation/Exceptions.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/Diagnostics.h"
#include "presenters/ListPresenter.h"
#include "services/Localization.h"
#include "settings/Options.h"
#include "ui/Actions.h"
#include "ui/Controls.h"
#include "ui/Ribbon.h"

#include <QAction>
#include <QObject>
#include <algorithm>
#include <optional>
#include <string>

namespace norvane {

namespace {

// The size is passed along because a string_view need not end in a zero byte.
QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

constexpr const char* cColumnFormatProperty = "norvaneColumnFormatId";
constexpr const char* cColumnPropertyProperty = "norvaneColumnPropertyId";

/// Runs a gallery click's work: an error there reaches no caller that
/// could report it.
void Guarded(const char* pWhere, const std::function<void()>& pWork) {
  try {
    pWork();
  } catch (...) {
    HandleApplicationException(std::current_exception(), pWhere);
  }
}

} // namespace

// Creates the galleries, hooks them to the list and the language service, then fills them. fLife
// exists before the body runs, as the item actions and the queued calls both depend on it.
TSearchBoxGalleries::TSearchBoxGalleries(QObject* pOwner, std::shared_ptr<TGlobalOptions> pOptions,
                                         std::weak_ptr<TVellBaseListPresenter> pResultList)
    : fOptions(std::move(pOptions)), fResultList(std::move(pResultList)),
      fLife(std::make_unique<QObject>()) {
  if (!fOptions)
    throw EArgumentNilException("pOptions");
  QObject* owner = pOwner;
  // Without an owner the galleries hang on fOwnActions, so they still have a parent that frees
  // them.
  if (!owner) {
    fOwnActions = std::make_unique<QObject>();
    owner = fOwnActions.get();
  }
  fVisibleColumns = new TVellRibbonCollectionAction(owner);
  fVisibleColumns->setObjectName("VisibleColumnsCollectionAction");
  fSortColumn = new TVellRibbonCollectionAction(owner);
  fSortColumn->setObjectName("SortColumnCollectionAction");
  fLanguage = new TVellRibbonCollectionAction(owner);
  fLanguage->setObjectName("LanguageCollectionAction");
  // The items' check marks are computed when a gallery opens, as an
  // action's update runs before it is shown.
  for (TVellRibbonCollectionAction* gallery :
       {fVisibleColumns.data(), fSortColumn.data(), fLanguage.data()})
    gallery->OnBeforeDisplay = [this](TRibbonCollectionAction&) { UpdateChecks(); };
  SetGalleryTexts();

  ShowMoreColumns = [this] {
    if (std::shared_ptr<TVellBaseListPresenter> list = ResultList())
      list->ShowAdditionalColumnsDialog();
  };
  // This takes the list's single OnColumnsChanged slot; the destructor empties it again, since the
  // lambda holds a bare this.
  if (std::shared_ptr<TVellBaseListPresenter> list = ResultList())
    list->OnColumnsChanged = [this] { UpdateColumnGalleries(); };

  QObject* life = fLife.get();
  // The change may be announced on another thread. The queued call uses fLife as its context
  // object, so Qt drops it if fLife is destroyed before the main thread gets to it.
  fLanguageCookie = TLocalization::SubscribeChange([this, life](std::string_view) {
    if (IsMainThread())
      LanguageChanged();
    else
      QMetaObject::invokeMethod(
          life, [this] { LanguageChanged(); }, Qt::QueuedConnection);
  });

  RefreshColumnGalleries();
  RebuildLanguageGallery();
}

// Callbacks are cut first, then the galleries are deleted, and the item actions go last with
// fLife, after this body. A gallery its owner has already deleted reads as null through its
// QPointer and is skipped.
TSearchBoxGalleries::~TSearchBoxGalleries() {
  TLocalization::UnsubscribeChange(fLanguageCookie);
  if (std::shared_ptr<TVellBaseListPresenter> list = ResultList())
    list->OnColumnsChanged = nullptr;
  // The galleries call back here: they go first, then the items.
  for (TVellRibbonCollectionAction* gallery :
       {fVisibleColumns.data(), fSortColumn.data(), fLanguage.data()})
    if (gallery) {
      gallery->OnBeforeDisplay = nullptr;
      gallery->ClearItems();
      delete gallery;
    }
}

// The order is fixed: columns, sort, language. An entry is null once its gallery has been deleted.
std::vector<TRibbonCollectionAction*> TSearchBoxGalleries::Galleries() const {
  return {fVisibleColumns, fSortColumn, fLanguage};
}

std::shared_ptr<TVellBaseListPresenter> TSearchBoxGalleries::ResultList() const {
  return fResultList.lock();
}

void TSearchBoxGalleries::SetGalleryTexts() {
  if (fVisibleColumns) {
    fVisibleColumns->setText(Q(Translate("Columns")));
    fVisibleColumns->setToolTip(Q(Translate("Show or hide columns of the result list.")));
  }
  if (fSortColumn) {
    fSortColumn->setText(Q(Translate("Sort by")));
    fSortColumn->setToolTip(Q(Translate("Sort the results by a column.")));
  }
  if (fLanguage) {
    fLanguage->setText(Q(Translate("Language")));
    fLanguage->setToolTip(Q(Translate("Choose the language of the program.")));
  }
}

// --- Items ---------------------------------------------------------------------------------

std::vector<QAction*> TSearchBoxGalleries::ItemActions(const TRibbonCollectionAction* pGallery) {
  std::vector<QAction*> actions;
  if (pGallery)
    for (const TRibbonCollectionItem& item : pGallery->Items())
      if (item.Action)
        actions.push_back(item.Action);
  return actions;
}

// Reads back the two properties FillColumnGallery stored. The format id travels as text and is
// parsed again; a missing or unreadable one gives a default column, which callers recognise with
// IsValid.
TShellColumnId TSearchBoxGalleries::ColumnOf(const QAction& pItem) {
  const QVariant format = pItem.property(cColumnFormatProperty);
  if (!format.isValid())
    return {};
  const std::optional<TGuid> id = TGuid::TryParse(format.toString().toStdString());
  if (!id)
    return {};
  TShellColumnId column;
  column.FormatId = *id;
  column.PropertyId = pItem.property(cColumnPropertyProperty).toUInt();
  return column;
}

void TSearchBoxGalleries::ClearItems(TVellRibbonCollectionAction& pGallery) {
  // The actions are collected before the gallery forgets its items, because afterwards nothing
  // here would lead to them.
  std::vector<QAction*> old = ItemActions(&pGallery);
  pGallery.ClearItems();
  // An item may be the one whose click runs now.
  for (QAction* action : old)
    action->deleteLater();
}

std::vector<TShellColumnId> TSearchBoxGalleries::ColumnSet() const {
  std::vector<TShellColumnId> columns;
  std::shared_ptr<TVellBaseListPresenter> list = ResultList();
  if (!list)
    return columns;
  // Keeps the first occurrence and its place. With A, B available and B, C in the header, the
  // result is A, B, C.
  auto add = [&columns](const TShellColumnId& pColumn) {
    if (pColumn.IsValid() && std::find(columns.begin(), columns.end(), pColumn) == columns.end())
      columns.push_back(pColumn);
  };
  for (const TShellColumnId& column : list->GetAvailableColumns())
    add(column);
  for (const TShellColumnId& column : list->GetColumns())
    add(column);
  return columns;
}

void TSearchBoxGalleries::FillColumnGallery(TVellRibbonCollectionAction& pGallery,
                                            bool pWithMoreColumns) {
  ClearItems(pGallery);
  // The menu lists a category's items under one heading: the columns are
  // grouped by category, the categories in the order of their first column.
  std::vector<std::pair<std::string, std::vector<TShellColumnId>>> groups;
  // With columns whose categories run X, Y, X, the groups become X with the first and third
  // column, then Y with the second.
  for (const TShellColumnId& column : ColumnSet()) {
    const std::string category = CategoryCaption(TMetaDataColumnHelper::GetCategory(column));
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&category](const auto& pGroup) { return pGroup.first == category; });
    if (group == groups.end())
      groups.push_back({category, {column}});
    else
      group->second.push_back(column);
  }
  // The gallery's address decides what a click does, so the same code fills both column galleries.
  const bool visibility = &pGallery == fVisibleColumns.data();
  std::vector<TRibbonCollectionItem> items;
  for (const auto& [category, columns] : groups)
    for (const TShellColumnId& column : columns) {
      // "&" before the caption: the first letter is the item's access key;
      // an "&" of the caption itself is shown as such.
      QString caption = Q(TMetaDataColumnHelper::GetDescription(column));
      // The doubling has to come before the access key is put in front, or that "&" would be
      // doubled too: "R&D" ends up as "&R&&D".
      caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
      auto* action = new QAction(QStringLiteral("&") + caption, fLife.get());
      action->setCheckable(true);
      action->setProperty(cColumnFormatProperty, Q(column.FormatId.ToString()));
      action->setProperty(cColumnPropertyProperty, column.PropertyId);
      if (visibility)
        QObject::connect(action, &QAction::triggered, fLife.get(), [this, action] {
          Guarded("TSearchBoxGalleries.VisibilityToggle", [&] { VisibilityToggle(*action); });
        });
      else
        QObject::connect(action, &QAction::triggered, fLife.get(), [this, action] {
          Guarded("TSearchBoxGalleries.SortChoice", [&] { SortChoice(*action); });
        });
      items.push_back({action->text(), {}, 0, {}, action, Q(category)});
    }
  if (pWithMoreColumns) {
    // This item gets no column properties and is not checkable. ColumnOf therefore returns an
    // invalid column for it, and UpdateChecks passes it by.
    auto* more = new QAction(Q(Translate("&More columns...")), fLife.get());
    more->setToolTip(Q(Translate("Choose the columns of the result list.")));
    QObject::connect(more, &QAction::triggered, fLife.get(), [this] {
      Guarded("TSearchBoxGalleries.ShowMoreColumns", [&] { ShowMoreColumnsDialogActionExecute(); });
    });
    items.push_back({more->text(), {}, 0, {}, more, Q(Translate("Additional columns"))});
  }
  pGallery.SetItems(std::move(items));
}

void TSearchBoxGalleries::RefreshColumnGalleries() {
  // Cleared before the work, so a column change reported during the rebuild can queue another
  // refresh.
  fRefreshQueued = false;
  if (fVisibleColumns)
    FillColumnGallery(*fVisibleColumns, true);
  if (fSortColumn)
    FillColumnGallery(*fSortColumn, false);
  // Freshly made actions start unchecked, so the marks have to follow the fill.
  UpdateChecks();
}

void TSearchBoxGalleries::UpdateColumnGalleries() {
  // Several changes in one turn share the refresh that is already waiting.
  if (fRefreshQueued)
    return;
  fRefreshQueued = true;
  ExecuteLater(fLife.get(), [this] { RefreshColumnGalleries(); });
}

void TSearchBoxGalleries::RebuildLanguageGallery() {
  if (!fLanguage)
    return;
  ClearItems(*fLanguage);
  std::vector<TRibbonCollectionItem> items;
  for (const std::string& language : TLocalization::GetAvailableLanguages()) {
    // Checked while its language is the interface's (its own update).
    auto* action = new TLanguageSelectionAction(fLife.get(), language);
    items.push_back({action->text(), {}, 0, {}, action, {}});
  }
  fLanguage->SetItems(std::move(items));
}

// The stored sort column alone is not enough: the header must also be sorting at the moment,
// otherwise no item is marked.
bool TSearchBoxGalleries::IsSorted(const TShellColumnId& pColumn) const {
  std::shared_ptr<TVellBaseListPresenter> list = ResultList();
  TVirtualStringTreeEx* view = list ? list->GetView() : nullptr;
  return view && pColumn == fOptions->GetSortBy() && view->Header().SortColumn() != NoColumn;
}

void TSearchBoxGalleries::UpdateChecks() {
  const std::vector<TShellColumnId> set = ColumnSet();
  std::shared_ptr<TVellBaseListPresenter> list = ResultList();
  for (TVellRibbonCollectionAction* gallery : {fVisibleColumns.data(), fSortColumn.data()}) {
    if (!gallery)
      continue;
    std::vector<TShellColumnId> listed;
    for (QAction* item : ItemActions(gallery))
      if (TShellColumnId column = ColumnOf(*item); column.IsValid())
        listed.push_back(column);
    // Equal sizes plus every listed column found in the set means the same columns, as the gallery
    // was filled without duplicates. Listed A, B, C against A, B, D has equal sizes but fails on
    // C. A mere change of order does not cause a rebuild.
    const bool same = listed.size() == set.size() &&
                      std::all_of(listed.begin(), listed.end(), [&set](const TShellColumnId& p) {
                        return std::find(set.begin(), set.end(), p) != set.end();
                      });
    if (!same) {
      // A column came or went: the gallery lists the set again (the new
      // items get their marks below).
      FillColumnGallery(*gallery, gallery == fVisibleColumns.data());
    }
    // The items are fetched again here because the fill above may have replaced them.
    for (QAction* item : ItemActions(gallery)) {
      const TShellColumnId column = ColumnOf(*item);
      if (!column.IsValid())
        continue;
      // setChecked emits toggled but not triggered, so setting marks does not run the click
      // handlers. Without a list no column counts as visible.
      item->setChecked(gallery == fVisibleColumns.data() ? list && list->IsColumnVisible(column)
                                                         : IsSorted(column));
    }
  }
  if (fLanguage)
    for (QAction* item : ItemActions(fLanguage))
      if (auto* language = qobject_cast<TLanguageSelectionAction*>(item))
        language->Update();
}

// --- Clicks --------------------------------------------------------------------------------

void TSearchBoxGalleries::VisibilityToggle(QAction& pItem) {
  std::shared_ptr<TVellBaseListPresenter> list = ResultList();
  const TShellColumnId column = ColumnOf(pItem);
  if (list && column.IsValid())
    list->SetColumnVisible(column, !list->IsColumnVisible(column));
  // The item shows the list's state (the last visible column stayed).
  UpdateChecks();
}

void TSearchBoxGalleries::SortChoice(QAction& pItem) {
  std::shared_ptr<TVellBaseListPresenter> list = ResultList();
  const TShellColumnId column = ColumnOf(pItem);
  TVirtualStringTreeEx* view = list ? list->GetView() : nullptr;
  if (view && column.IsValid()) {
    // A hidden column is shown first, since the test below needs it to have an index in the
    // header.
    if (!list->IsColumnVisible(column))
      list->SetColumnVisible(column, true);
    // If the column still has no place in the header, neither the settings nor the sorting are
    // touched.
    if (list->IndexOfColumn(column) != NoColumn) {
      // The column's first direction, or the one the list sorts it in now
      // (asked before the column becomes the stored one).
      const TSortDirection direction = list->GetSortDirection(column);
      fOptions->SetSortBy(column);
      list->SortBy(column, direction);
      // The next search sorts its list as this one is sorted now.
      fOptions->SetSortDirection(direction);
    }
  }
  UpdateChecks();
}

void TSearchBoxGalleries::ShowMoreColumnsDialogActionExecute() {
  if (ShowMoreColumns)
    ShowMoreColumns();
  // Queued whether or not a chooser was set, and without asking what the user picked in it.
  UpdateColumnGalleries();
}

// Captions and category headings are translated when items are made, so new texts need new items.
// The language item whose click led here may be among those replaced; ClearItems only schedules
// its deletion.
void TSearchBoxGalleries::LanguageChanged() {
  SetGalleryTexts();
  RefreshColumnGalleries();
  RebuildLanguageGallery();
}

} // namespace norvane
