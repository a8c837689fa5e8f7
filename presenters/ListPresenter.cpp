/*
 * Keeps a tree view's rows, columns and order in step with a list of items that other threads may
 * change. Changes go into an update queue with sequence numbers; an aggregator later has the GUI
 * thread take them out as one batch and apply them through the node mapper, where late changes are
 * dropped by number. Sorting runs from header clicks or requests through a delay, an optional
 * preparation on a worker and then the tree's sort, which reads its keys back from here. A running
 * sort lets events through, so batches, further sorts and disposal that arrive meanwhile are put
 * off until it has ended. Initialize has to run before the view is used, and Dispose unhooks the
 * tree again. The column layout is shared with the settings, and an optional tile view mirrors the
 * tree.
 */
#include "presenters/ListPresenter.h"

#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingPool.h"
#include "foundation/NaturalOrder.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/Exceptions.h"
#include "presenters/ListPresenterFilters.h"
#include "presenters/ListPresenterSelection.h"
#include "presenters/ListSortPreparation.h"
#include "presenters/TreeEvents.h"
#include "presenters/columns/ColumnManager.h"
#include "presenters/columns/ColumnSelection.h"
#include "presenters/detail/NameRankKeys.h"
#include "presenters/detail/GuiAggregator.h"
#include "presenters/views/ThumbnailView.h"
#include "services/Debug.h"
#include "services/Localization.h"
#include "services/Progress.h"
#include "settings/DiskSpaceOptions.h"
#include "ui/Graphics.h"
#include "ui/ProgressDialog.h"

#include <QBoxLayout>
#include <QFont>
#include <QPainter>
#include <QSplitter>
#include <algorithm>
#include <fmt/format.h>

namespace norvane {

// --- HTML of exports ------------------------------------------------------------------------

std::string HtmlEscape(std::string_view pText) {
  std::string result;
  result.reserve(pText.size());
  // Working byte by byte is fine for UTF-8: the bytes of a multi-byte character are all 0x80 or
  // above, so none of them can equal one of the five escaped characters. For example a<b becomes
  // a, the entity for the less-than sign, b.
  for (const char c : pText) {
    switch (c) {
    case '&':
      result += "&amp;";
      break;
    case '<':
      result += "&lt;";
      break;
    case '>':
      result += "&gt;";
      break;
    case '"':
      result += "&quot;";
      break;
    case '\'':
      result += "&#39;";
      break;
    default:
      result.push_back(c);
    }
  }
  return result;
}

// Percent-encodes the bytes outside the unreserved set of URLs. The slash is kept as it is, so the
// path keeps its structure; a non-ASCII character gives one escape per UTF-8 byte.
std::string FileUrlOfPath(std::string_view pPath) {
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string result = "file://";
  for (const char c : pPath) {
    // A plain char may be signed: a byte such as 0xC3 would be negative and give a wrong index
    // into the hex digits below.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~' || byte == '/';
    if (unreserved) {
      result.push_back(c);
    } else {
      result.push_back('%');
      // High half first, then the low one: a space is 0x20, so the digits are 2 and 0 and the
      // result is %20.
      result.push_back(cHex[byte >> 4]);
      result.push_back(cHex[byte & 0xF]);
    }
  }
  return result;
}

std::string FormatAsHyperLink(std::string_view pTarget, std::string_view pCaption) {
  // A target that starts with a slash is taken for a local path and encoded as a file URL; other
  // targets are used as they stand. Both the target and the caption are HTML-escaped afterwards,
  // since the one stands inside a quoted attribute and the other in element text.
  const std::string target =
      pTarget.starts_with("/") ? FileUrlOfPath(pTarget) : std::string(pTarget);
  return "<a href=\"" + HtmlEscape(target) + "\">" + HtmlEscape(pCaption) + "</a>";
}

// --- Construction -----------------------------------------------------------------------------

namespace {

using VT = TViewType;

// The property id is cast to a view type only after the format and the range were checked. A
// column of another format gets an empty caption.
std::string ColumnCaption(const TShellColumnId& pColumn) {
  if (pColumn.FormatId == cMetaDataFormatId && pColumn.PropertyId < cViewTypeCount)
    return TMetaDataHelper::GetCaption(static_cast<VT>(pColumn.PropertyId));
  return {};
}

/// Thrown out of the sort's key callbacks when the user cancelled the sort:
/// the tree reads every key before it moves a row, so the rows keep their
/// order.
struct TSortCanceled {};

/// The keys of a sort between two steps of its progress (a step runs the
/// events now and then): a step costs nothing measurable at this distance,
/// and it comes far more often than the dialog's half second.
constexpr uint32_t cSortProgressStep = 4096;

TSortFactor FactorOf(TSortDirection pDirection) {
  return pDirection == TSortDirection::sdAscending ? 1 : -1;
}

} // namespace

// An empty column list means the default columns. The update queue exists from here on, so changes
// can be queued before Initialize has run; the mapper, the aggregators and the timer come only
// there.
TVellBaseListPresenter::TVellBaseListPresenter(TVirtualStringTreeEx& pView,
                                               std::shared_ptr<TManager> pPresenterManager,
                                               std::shared_ptr<TProvider> pViewModelProvider,
                                               TPresenterID pPresenterID,
                                               std::vector<TShellColumnId> pColumns)
    : TVuveZadedOrovoraravPresenter<IHierarchicalObject>(std::move(pPresenterManager),
                                                         pPresenterID),
      fView(&pView), fViewModelProvider(std::move(pViewModelProvider)),
      fColumns(pColumns.empty() ? GetDefaultVisibleMetaData() : std::move(pColumns)),
      fUpdateQueue(std::make_shared<TUpdateQueue<TListChange>>()) {}

TVellBaseListPresenter::~TVellBaseListPresenter() {
  // Dispose unhooks the tree; a presenter that was never disposed must not
  // leave handlers that point at it.
  TVellBaseListPresenter::Dispose();
}

// Must run on the main thread and after a shared_ptr owns the object: weak_from_this is empty
// before that, and the callbacks made here would never find their presenter. The filters are made
// before SetColumns because binding the columns asks them for their panel.
void TVellBaseListPresenter::Initialize() {
  assert(TDispatcher::IsMainThread());
  fModelViewMapper = std::make_shared<TFolderDataTreeNodeMapper>(*fView);
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  auto self = [weak]() -> TVellBaseListPresenter* {
    std::shared_ptr<TInterfacedObject> object = weak.lock();
    return dynamic_cast<TVellBaseListPresenter*>(object.get());
  };
  fUpdateAggregator = std::make_shared<detail::TGuiAggregator>(
      [self] {
        if (TVellBaseListPresenter* presenter = self())
          presenter->ProcessUpdateQueue();
      },
      cBatchIntervalMs);
  fFullRefreshAggregator = std::make_shared<detail::TGuiAggregator>(
      [self] {
        if (TVellBaseListPresenter* presenter = self())
          presenter->Update(presenter->GetCurrentObject(), TUpdateLevel::ualFull);
      },
      500);
  // This callback holds a bare pointer to the presenter, unlike the two aggregators above, so
  // Dispose has to stop and reset the timer.
  fResortTimer = UiClock().CreateTimer([this] { ResortDue(); });
  // The notice of a new language may come on another thread. The handler holds a weak reference
  // and locks it only when it runs on the main thread, so a presenter that went away or was
  // disposed while the call was queued is left alone.
  fLanguageCookie = TLocalization::SubscribeChange([weak](std::string_view) {
    auto changed = [weak] {
      std::shared_ptr<TInterfacedObject> object = weak.lock();
      auto* presenter = dynamic_cast<TVellBaseListPresenter*>(object.get());
      if (presenter && presenter->fView && !presenter->IsCancellationRequested())
        presenter->LanguageChanged();
    };
    if (TDispatcher::IsMainThread())
      changed();
    else
      TDispatcher::Queue(changed);
  });
  InitializeView(*fView);
  // Only a derived presenter that also implements the command interface gets the common tree
  // events; for the others fListEvents stays null, which Dispose tests.
  if (auto* commands = dynamic_cast<IUICommandInvokable*>(this)) {
    std::shared_ptr<IDragManager> dragManager =
        fPresenterManager ? fPresenterManager->GetDragManager() : nullptr;
    fListEvents = std::make_shared<TVTCommonEvents>(*fView, commands, std::move(dragManager));
  }
  fSelection = std::make_shared<TListPresenterSelection>(*this, *fView);
  fSelection->OnSelectionChanged = [this] { UpdatePreview(); };
  fFilters = std::make_shared<TListPresenterFilters>(*this, *fView);
  // Builds the header for the first time, with the layout stored in the settings merged over the
  // given columns.
  SetColumns(fColumns);
  // The tiles come back when the user left the list showing them.
  try {
    if (std::shared_ptr<TSerializableGUIDBooleanDictionary> shown =
            TVELLDiskSpaceGlobalOptions::Instance().GetShowThumbnailView())
      if (auto found = shown->find(GetPresenterID()); found != shown->end() && found->second)
        SetThumbnailView(true);
  } catch (const EInvalidOperation&) {
    // No settings (tests, tools): rows.
  }
}

// The earlier request is dropped first, so moving quickly through the list restarts the delay and
// only the row it stops on reaches the preview. Without a preview presenter nothing is scheduled.
void TVellBaseListPresenter::UpdatePreview() {
  if (fPreviewTimer)
    fPreviewTimer->Stop();
  fPreviewItem.reset();
  fPreviewPresenter.reset();
  if (!fPresenterManager || !fView || IsCancellationRequested())
    return;
  const std::vector<std::shared_ptr<IPresenter<IHierarchicalObject>>> found =
      fPresenterManager->FindPresenters({}, true, TPresenterIDs{PreviewPresenterID});
  if (found.empty())
    return;
  // The focused row wins, but only while it is selected; otherwise the first selected row is
  // shown. Without a selection the item stays null, and the preview is updated with null after the
  // same delay.
  TVirtualNode* node = fView->FocusedNode();
  if (!node || !fView->Selected(node))
    node = fView->GetFirstSelected();
  fPreviewPresenter = found.front();
  fPreviewItem = node ? ItemOfNode(node) : nullptr;
  if (!fPreviewTimer)
    fPreviewTimer = UiClock().CreateTimer([this] {
      std::shared_ptr<IPresenter<IHierarchicalObject>> presenter = fPreviewPresenter.lock();
      // Moved out of the field so that the presenter does not keep the item alive after the
      // preview got it. The preview presenter itself is held weakly and may have gone during the
      // delay.
      TItem item = std::move(fPreviewItem);
      fPreviewItem.reset();
      if (!presenter || IsCancellationRequested())
        return;
      // The item may have been removed while the timer ran; the preview is then cleared by a null
      // object instead of showing a stale one.
      presenter->Update(IsGoneObject(item) ? nullptr : item, TUpdateLevel::ualFull);
    });
  fPreviewTimer->Start(cPreviewDelayMs);
}

// The header's column i shows fColumns[i]; the loop stops at the shorter of the two lists, so it
// never indexes past the header.
void TVellBaseListPresenter::LanguageChanged() {
  TVirtualTreeColumns& columns = fView->Header().Columns();
  for (size_t i = 0; i < fColumns.size() && static_cast<int>(i) < columns.Count(); ++i)
    columns[static_cast<TColumnIndex>(i)].SetText(ColumnCaption(fColumns[i]));
  // The column filters name their columns too.
  if (fFilters && fFilters->FilterPanel())
    fFilters->RebuildFilterPanel();
}

void TVellBaseListPresenter::SetFilterPanel(IColumnFilterPanel* pPanel) {
  if (fFilters)
    fFilters->SetFilterPanel(pPanel);
}

void TVellBaseListPresenter::InitializeView(TVirtualStringTreeEx& pView) {
  // The type of the rows' data is set only while the tree has no nodes, as nodes that exist
  // already were made for the type set before.
  if (pView.IsEmpty())
    pView.SetNodeDataType<TNodeRow>();
  pView.OnGetText = [this](TVirtualStringTree&, TVirtualNode* pNode, TColumnIndex pColumn,
                           TVSTTextType, std::string& pText) {
    pText = GetNodeText(pNode, pColumn, TVELLDiskSpaceGlobalOptions::Instance().GetSizeFormat());
  };
  pView.OnCompareNodes = [this](TVirtualStringTree&, TVirtualNode* pNode1, TVirtualNode* pNode2,
                                TColumnIndex pColumn,
                                int& pResult) { pResult = CompareNodes(pNode1, pNode2, pColumn); };
  // The sort reads one key per row through these two handlers, which is also where its progress
  // and its cancelling hook in (TakeSortKey).
  pView.OnGetSortKey = [this](TVirtualStringTree&, TVirtualNode* pNode, TColumnIndex pColumn,
                              std::string& pKey) { GetSortKey(pNode, pColumn, pKey); };
  pView.OnGetSortTieKey = [this](TVirtualStringTree&, TVirtualNode* pNode, TColumnIndex pColumn,
                                 std::string& pKey) { GetSortTieKey(pNode, pColumn, pKey); };
  pView.OnHeaderClick = [this](TVTHeader&, const TVTHeaderHitInfo& pHitInfo) {
    HeaderClick(pHitInfo);
  };
  pView.OnPaintText = [this](TVirtualStringTree&, QPainter& pCanvas, TVirtualNode* pNode,
                             TColumnIndex pColumn, TVSTTextType) {
    // The provider changes what the painter holds (an export starts from
    // black on white instead).
    TCustomStyleSettings style = TCustomStyleSettings::Create(&pCanvas);
    // The untouched copy tells afterwards what changed: the painter's font and pen are set only if
    // the provider or the locked state altered them.
    const TCustomStyleSettings painted = style;
    GetCellStyle(pNode, pColumn, style);
    // A locked row (its box disabled) is drawn faded: lighter on a dark
    // text colour, darker on a light one.
    if (pNode && pNode->CheckState == TCheckState::csUncheckedDisabled) {
      const int32_t shift = TColorHelper::IsDark(style.FontColor) ? 178 : -178;
      style.FontColor = TColorHelper::IncreaseRgbValues(style.FontColor, shift, shift, shift);
    }
    if (style.FontStyle != painted.FontStyle) {
      QFont font = pCanvas.font();
      ApplyFontStyles(font, style.FontStyle);
      pCanvas.setFont(font);
    }
    if (style.FontColor != painted.FontColor)
      pCanvas.setPen(ToQColor(style.FontColor));
  };
  // The option sets are read, changed and written back, so the options not named here keep the
  // state the view had.
  TVTSelectionOptions selection = pView.SelectionOptions();
  selection.Include(TVTSelectionOption::toFullRowSelect);
  selection.Include(TVTSelectionOption::toMultiSelect);
  selection.Exclude(TVTSelectionOption::toSimpleDrawSelection);
  selection.Exclude(TVTSelectionOption::toAlwaysSelectNode);
  pView.SetSelectionOptions(selection);
  TVTPaintOptions paint = pView.PaintOptions();
  paint.Exclude(TVTPaintOption::toShowRoot);
  paint.Include(TVTPaintOption::toUseExplorerTheme);
  pView.SetPaintOptions(paint);
  TVTAutoOptions autoOptions = pView.AutoOptions();
  autoOptions.Include(TVTAutoOption::toAutoScroll);
  autoOptions.Exclude(TVTAutoOption::toAutoChangeScale);
  // Sorting is the presenter's: a sort the tree started by itself would
  // bypass the delay that folds header clicks together.
  autoOptions.Exclude(TVTAutoOption::toAutoSort);
  pView.SetAutoOptions(autoOptions);
  TVTHeaderOptions header = pView.Header().Options();
  header.Include(TVTHeaderOption::hoVisible);
  header.Include(TVTHeaderOption::hoShowSortGlyphs);
  header.Exclude(TVTHeaderOption::hoHeaderClickAutoSort);
  pView.Header().SetOptions(header);
}

// --- Columns ----------------------------------------------------------------------------------

std::vector<TShellColumnId> TVellBaseListPresenter::GetDefaultVisibleMetaData() {
  return {MetaDataColumn(VT::vt_Name), MetaDataColumn(VT::vt_DisplayPathWithoutName),
          MetaDataColumn(VT::vt_Size), MetaDataColumn(VT::vt_LastChange)};
}

namespace {

/// The column layouts of the settings by presenter; null without settings.
std::shared_ptr<TPresenterColumnsDictionary> PresenterColumnLayouts() {
  try {
    return TVELLDiskSpaceGlobalOptions::Instance().GetListPresenterColumns();
  } catch (const EInvalidOperation&) {
    return nullptr; // no settings (tests, tools): nothing is kept
  }
}

/// Sets a flag while it lives.
class TFlagScope {
public:
  // Restores the old value instead of clearing the flag, so scopes can nest: RebuildHeader inside
  // BindColumns ends with the flag still set, and the rest of BindColumns stays covered.
  explicit TFlagScope(bool& pFlag) : fFlag(pFlag), fOld(pFlag) { pFlag = true; }
  ~TFlagScope() { fFlag = fOld; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

private:
  bool& fFlag;
  bool fOld;
};

} // namespace

void TVellBaseListPresenter::SetColumns(std::vector<TShellColumnId> pColumns) {
  BindColumns(std::move(pColumns), true);
}

// Brings the header in line with fColumns, index by index. While the flag is set
// TakeColumnSettingsBack returns at once, so a change event of the half-built header cannot
// overwrite the stored layout.
void TVellBaseListPresenter::RebuildHeader() {
  TFlagScope applying(fApplyingColumns);
  fView->Header().Columns().Clear();
  for (const TShellColumnId& id : fColumns)
    AddHeaderColumn(id);
}

// Returns null if there are no settings, no entry for this presenter or an empty one; BindColumns
// then keeps the presenter's defaults.
std::shared_ptr<TViewTypeColumns> TVellBaseListPresenter::StoredColumnModel() const {
  std::shared_ptr<TPresenterColumnsDictionary> layouts = PresenterColumnLayouts();
  if (!layouts)
    return nullptr;
  const auto found = layouts->find(GetPresenterID());
  if (found == layouts->end() || !found->second)
    return nullptr;
  // The stored object itself is returned when it already has the right type; otherwise a new model
  // is filled from it.
  if (auto columns = std::dynamic_pointer_cast<TViewTypeColumns>(found->second))
    return columns;
  // Read before the column model's factory was registered: its stored form.
  auto columns = std::make_shared<TViewTypeListColumns>(TMetaDataArray{}, TMetaDataArray{});
  columns->Assign(*found->second);
  return columns;
}

// Makes pColumns the list's columns and rebuilds the header and the column model from them.
// Without a view only the list of ids is kept. pMergeStored says whether the layout in the
// settings is laid over them, as at the start, or replaced, as after the column dialog.
void TVellBaseListPresenter::BindColumns(std::vector<TShellColumnId> pColumns, bool pMergeStored) {
  fColumns = std::move(pColumns);
  if (!fView)
    return;
  {
    TFlagScope applying(fApplyingColumns);
    RebuildHeader();
    // The presenter's own layout is the model's default...
    auto model = std::make_shared<TViewTypeListColumns>(fColumns, fColumns);
    model->ExtractColumnSettings(fView->Header(), TMediaType::cmScreen);
    // ...and the one the user left last time wins over it.
    std::shared_ptr<TViewTypeColumns> stored = pMergeStored ? StoredColumnModel() : nullptr;
    if (stored && stored->GetCount() > 0) {
      // Kept for the way back: fColumns is overwritten below, before the later steps that can
      // still throw.
      const std::vector<TShellColumnId> defaults = fColumns;
      try {
        model->Merge(*stored);
        model->Sanitize();
        // The merged order goes into fColumns and the header is rebuilt from it before the model
        // is applied, because header indexes and fColumns indexes must agree from here on.
        fColumns = model->GetColumnIds();
        RebuildHeader();
        // Read before the model is applied, so that a list without a name column can get this main
        // column back.
        const TColumnIndex mainColumn = fView->Header().MainColumn();
        model->ApplyToHeader(fView->Header(), true);
        if (IndexOfColumn(MetaDataColumn(VT::vt_Name)) == NoColumn)
          fView->Header().SetMainColumn(mainColumn); // a list without names keeps its own
        // Without a visible column there is no header to bring one back with.
        if (fView->Header().Columns().GetVisibleColumns().empty())
          throw EInvalidOperation("the stored layout shows no column");
        // The captions and alignments stay the presenter's.
        TVirtualTreeColumns& columns = fView->Header().Columns();
        for (size_t i = 0; i < fColumns.size(); ++i) {
          columns[static_cast<TColumnIndex>(i)].SetText(ColumnCaption(fColumns[i]));
          columns[static_cast<TColumnIndex>(i)].SetAlignment(
              IsSizeColumn(fColumns[i]) ? Qt::AlignRight : Qt::AlignLeft);
          columns[static_cast<TColumnIndex>(i)].SetElideMode(
              IsPathColumn(fColumns[i]) ? Qt::ElideMiddle : Qt::ElideRight);
        }
      } catch (const std::exception& e) {
        // A damaged layout is dropped; the list starts with its defaults.
        TDebug::Log(fmt::format("List columns: the stored layout is not used: {}", e.what()));
        // The failure may have come after ids and header were changed, so the ids, the header and
        // the model are all built again from the defaults.
        fColumns = defaults;
        RebuildHeader();
        model = std::make_shared<TViewTypeListColumns>(fColumns, fColumns);
        model->ExtractColumnSettings(fView->Header(), TMediaType::cmScreen);
      }
    }
    // The settings get the same shared model that the presenter keeps. Later changes that
    // TakeColumnSettingsBack writes into it are therefore in the settings without another insert.
    fColumnModel = std::move(model);
    if (std::shared_ptr<TPresenterColumnsDictionary> layouts = PresenterColumnLayouts())
      layouts->insert_or_assign(GetPresenterID(), fColumnModel);
  }
  // Outside the flag's scope: the filter panel and the listeners see the finished header and may
  // change columns themselves.
  if (fFilters && fFilters->FilterPanel())
    fFilters->RebuildFilterPanel();
  ColumnsChanged();
}

// Copies widths, order and visibility from the header into the column model, and so into the
// settings that share it. Does nothing while the header is being rebuilt, as its state is then not
// the user's.
void TVellBaseListPresenter::TakeColumnSettingsBack() {
  if (!fView || !fColumnModel || fApplyingColumns)
    return;
  // A column the header got since (SetColumnVisible) joins the model at its
  // end, as it did the header's.
  for (const TShellColumnId& id : fColumns)
    if (!fColumnModel->TryGetColumn(id))
      fColumnModel->AddColumn(id, TMediaTypes{});
  if (fColumnModel->GetColumnIds() != fColumns ||
      fView->Header().Columns().Count() != static_cast<int>(fColumns.size())) {
    // Out of step (should not happen): a model of the header as it is.
    auto model = std::make_shared<TViewTypeListColumns>(fColumns, fColumns);
    // Assigned into the existing object rather than replacing the pointer, since the settings hold
    // that same object.
    fColumnModel->Assign(*model);
  }
  fColumnModel->ExtractColumnSettings(fView->Header(), TMediaType::cmScreen);
}

// Appends one header column; the caller must append the same id to fColumns, so that the indexes
// stay equal. The widths are integer multiples of the new column's width: from 50 a name column
// gets 50 * 26 / 10 = 130, a folder column 180 and a date column 75.
void TVellBaseListPresenter::AddHeaderColumn(const TShellColumnId& pColumnId) {
  TVirtualTreeColumn& column = fView->Header().Columns().Add();
  column.SetText(ColumnCaption(pColumnId));
  if (IsSizeColumn(pColumnId))
    column.SetAlignment(Qt::AlignRight);
  if (IsPathColumn(pColumnId))
    column.SetElideMode(Qt::ElideMiddle);
  // Names and folders are the long texts: multiples of the new column's
  // width, which is already scaled to the screen.
  // (The kept widths: in a narrow header a column may be giving way.)
  if (pColumnId == MetaDataColumn(VT::vt_Name))
    column.SetWidth(column.KeptWidth() * 26 / 10);
  else if (pColumnId == MetaDataColumn(VT::vt_DisplayPathWithoutName))
    column.SetWidth(column.KeptWidth() * 36 / 10);
  else if (pColumnId == MetaDataColumn(VT::vt_LastChange))
    column.SetWidth(column.KeptWidth() * 15 / 10);
  // The width set so far is only a proposal: DefaultColumnWidth gets it together with the id and
  // the caption, and its answer is final.
  column.SetWidth(DefaultColumnWidth(pColumnId, ColumnCaption(pColumnId), column.KeptWidth()));
}

int TVellBaseListPresenter::DefaultColumnWidth(const TShellColumnId&, const std::string&,
                                               int pWidth) const {
  return pWidth;
}

// Returns whether something changed. Showing a column the header does not have appends it; hiding
// such a column, asking for the present state or hiding the last visible column changes nothing
// and gives false.
bool TVellBaseListPresenter::SetColumnVisible(const TShellColumnId& pColumnId, bool pVisible) {
  if (!fView || !pColumnId.IsValid())
    return false;
  TVirtualTreeColumns& columns = fView->Header().Columns();
  const TColumnIndex index = IndexOfColumn(pColumnId);
  if (index == NoColumn) {
    if (!pVisible)
      return false;
    // The id goes in first and the header column follows at its end, so both lists grow by one at
    // the same index. Only then does the column model take the new column over.
    fColumns.push_back(pColumnId);
    {
      TFlagScope applying(fApplyingColumns);
      AddHeaderColumn(pColumnId);
    }
    TakeColumnSettingsBack();
    if (fFilters && fFilters->FilterPanel())
      fFilters->RebuildFilterPanel();
    fView->Invalidate();
    ColumnsChanged();
    return true;
  }
  TVirtualTreeColumn& column = columns[index];
  if (column.Visible() == pVisible)
    return false;
  // A list without visible columns has no header to bring them back with.
  if (!pVisible && columns.GetVisibleColumns().size() <= 1)
    return false;
  TVTColumnOptions options = column.Options();
  if (pVisible)
    options.Include(TVTColumnOption::coVisible);
  else
    options.Exclude(TVTColumnOption::coVisible);
  // The tree tells the change (OnColumnVisibilityChanged), and so
  // OnColumnsChanged.
  column.SetOptions(options);
  fView->Invalidate();
  return true;
}

bool TVellBaseListPresenter::IsColumnVisible(const TShellColumnId& pColumnId) const {
  const TColumnIndex index = IndexOfColumn(pColumnId);
  return fView && index != NoColumn && fView->Header().Columns()[index].Visible();
}

void TVellBaseListPresenter::ColumnsChanged() {
  if (OnColumnsChanged)
    OnColumnsChanged();
}

// The defaults come first, then those of the present columns, hidden ones included, that are not
// among them; no id appears twice if the defaults hold none twice.
std::vector<TShellColumnId> TVellBaseListPresenter::GetAvailableColumns() {
  std::vector<TShellColumnId> columns = GetDefaultVisibleMetaData();
  for (const TShellColumnId& id : fColumns)
    if (std::find(columns.begin(), columns.end(), id) == columns.end())
      columns.push_back(id);
  return columns;
}

std::vector<TGuid> TVellBaseListPresenter::GetSupportedColumnTypes() {
  return {ColumnTypeMetaData, ColumnTypeShell};
}

void TVellBaseListPresenter::ShowAdditionalColumnsDialog() {
  if (!fView)
    return;
  // The dialog works on a model of its own, so leaving it with Cancel touches neither the header
  // nor the stored layout.
  TVTHeader& header = fView->Header();
  std::vector<TShellColumnId> shown;
  for (TColumnIndex index : header.Columns().GetVisibleColumns())
    if (TShellColumnId id = GetColumnId(index); id.IsValid())
      shown.push_back(id);
  // A shown column that the available list lacks is added to it; otherwise the dialog could not
  // offer it and the choice would silently drop it.
  std::vector<TShellColumnId> available = GetAvailableColumns();
  for (const TShellColumnId& id : shown)
    if (std::find(available.begin(), available.end(), id) == available.end())
      available.push_back(id);
  TViewTypeListColumns model(available, shown);
  TColumnManager manager(available, &model, TMediaType::cmScreen, GetSupportedColumnTypes());
  if (!TColumnSelectionDialog::Execute(manager, fView->window()))
    return;

  std::vector<TShellColumnId> chosen;
  for (const TColumnRef& column : model.GetColumns())
    if (column->Media()[TMediaType::cmScreen].Visible)
      chosen.push_back(column->MetaData);
  if (chosen.empty())
    return; // a list without columns has no header to bring them back with
  // The columns kept stay where they were, the new ones follow.
  std::vector<TShellColumnId> columns;
  // Two passes keep the order: with A, B, C shown and C, A, D chosen, the first takes A and C in
  // header order and the second appends D, which gives A, C, D.
  for (TColumnIndex index : header.Columns().GetVisibleColumns())
    if (TShellColumnId id = GetColumnId(index);
        std::find(chosen.begin(), chosen.end(), id) != chosen.end())
      columns.push_back(id);
  for (const TShellColumnId& id : chosen)
    if (std::find(columns.begin(), columns.end(), id) == columns.end())
      columns.push_back(id);
  // Taken before BindColumns, which clears the header. The widths are kept by id because an index
  // may stand for another column afterwards; hidden columns are included, so one that is shown
  // again gets its old width.
  std::vector<std::pair<TShellColumnId, int>> widths;
  for (TColumnIndex index = 0; index < header.Columns().Count(); ++index)
    widths.emplace_back(GetColumnId(index), header.Columns()[index].KeptWidth());
  // The sort column is remembered by its id for the same reason as the widths.
  const TShellColumnId sortColumn = GetColumnId(header.SortColumn());
  const TSortDirection sortDirection = header.SortDirection();

  // The choice replaces the stored layout (a merge would bring hidden
  // columns back).
  BindColumns(std::move(columns), false);
  for (const auto& [id, width] : widths)
    if (const TColumnIndex index = IndexOfColumn(id); index != NoColumn)
      header.Columns()[index].SetWidth(width);
  // If the sort column was deselected its index is now NoColumn and the header shows no sort. The
  // rows keep their order, as nothing here sorts them.
  header.SetSortColumn(IndexOfColumn(sortColumn));
  header.SetSortDirection(sortDirection);
  // The widths and the sort were set after BindColumns had stored the model, so they are taken
  // over once more.
  TakeColumnSettingsBack();
  if (fPresenterManager)
    fPresenterManager->UpdatePresenters(GetCurrentObject(), TUpdateLevel::ualQuick);
  fView->Invalidate();
}

// An index below zero or past the end gives a default id; callers recognise it with IsValid
// instead of testing the index.
TShellColumnId TVellBaseListPresenter::GetColumnId(TColumnIndex pColumn) const {
  if (pColumn < 0 || static_cast<size_t>(pColumn) >= fColumns.size())
    return {};
  return fColumns[static_cast<size_t>(pColumn)];
}

// Header column i and fColumns[i] belong together, so the position found here can be used directly
// on the header. An id not in the list gives NoColumn.
TColumnIndex TVellBaseListPresenter::IndexOfColumn(const TShellColumnId& pColumnId) const {
  for (size_t i = 0; i < fColumns.size(); ++i)
    if (fColumns[i] == pColumnId)
      return static_cast<TColumnIndex>(i);
  return NoColumn;
}

// --- Thumbnails -------------------------------------------------------------------------------

namespace {

/// Shows pNew where pOld stands (in its splitter or box layout, else over
/// it) and hides pOld.
void ShowInPlaceOf(QWidget& pOld, QWidget& pNew) {
  QWidget* parent = pOld.parentWidget();
  if (auto* splitter = qobject_cast<QSplitter*>(parent);
      splitter && splitter->indexOf(&pOld) >= 0) {
    // Inserted right behind the old widget, which stays in the splitter or layout. Hidden there,
    // it takes no room and keeps its place, so showing it again later is enough to bring it back.
    splitter->insertWidget(splitter->indexOf(&pOld) + 1, &pNew);
  } else if (auto* box = parent ? qobject_cast<QBoxLayout*>(parent->layout()) : nullptr;
             box && box->indexOf(&pOld) >= 0) {
    const int index = box->indexOf(&pOld);
    // The new widget takes over the stretch of the old one, so the neighbours in the layout keep
    // their share of the room.
    box->insertWidget(index + 1, &pNew, box->stretch(index));
  } else {
    // Without a splitter or box layout the geometry is copied this one time; nothing here follows
    // a later resize.
    pNew.setGeometry(pOld.geometry());
  }
  pOld.hide();
  pNew.show();
}

} // namespace

// Switches between rows and tiles and stores the choice under the presenter's id, from which
// Initialize restores it. Asking for the state that is already shown does nothing, so no second
// tile view is made.
void TVellBaseListPresenter::SetThumbnailView(bool pValue) {
  if (!fView || pValue == HasThumbnailView())
    return;
  if (pValue) {
    auto* view = new TVirtualThumbnailView(fView->parentWidget(), *fView);
    fThumbnailView = view;
    fThumbnailObject = view;
    // The tree stays the source: the tiles tell it what the user did.
    view->OnThumbnailChecked = [this](TVirtualNode* pNode, bool pChecked) {
      if (fView)
        fView->SetCheckState(pNode, pChecked ? TCheckState::csCheckedNormal
                                             : TCheckState::csUncheckedNormal);
    };
    view->OnThumbnailSelected = [this](TVirtualNode* pNode, bool pSelected) {
      if (fView)
        fView->SetSelected(pNode, pSelected);
    };
    // Only the right button opens a menu, and only for a presenter that takes commands. The point
    // is relative to the tiles' viewport and is turned into a screen position, which the menu
    // needs.
    view->OnMouseUp = [this](Qt::MouseButton pButton, Qt::KeyboardModifiers, QPoint pPoint) {
      if (pButton != Qt::RightButton || !ThumbnailView())
        return;
      if (auto* commands = dynamic_cast<IUICommandInvokable*>(this)) {
        const QPoint global = ThumbnailView()->View().viewport()->mapToGlobal(pPoint);
        commands->ShowContextMenu(TPoint{global.x(), global.y()});
      }
    };
    view->OnThumbnailDoubleClicked = [this] {
      if (auto* commands = dynamic_cast<IUICommandInvokable*>(this))
        commands->InvokeCommandOnSelected(TShellCommand(TShellAction::saDefault));
    };
    // Selecting or checking many tiles changes the tree row by row; the update bracket is passed
    // on to the tree so that it can treat them as one change.
    view->OnBeginUpdate = [this] {
      if (fView)
        fView->BeginUpdate();
    };
    view->OnEndUpdate = [this] {
      if (fView)
        fView->EndUpdate();
    };
    ShowInPlaceOf(*fView, view->View());
    SynchronizeThumbnailView();
  } else {
    // The model first: it watches the tiles' events.
    QWidget* tiles = &fThumbnailView->View();
    delete fThumbnailView;
    delete tiles;
    fThumbnailView = nullptr;
    fView->show();
  }
  try {
    if (std::shared_ptr<TSerializableGUIDBooleanDictionary> shown =
            TVELLDiskSpaceGlobalOptions::Instance().GetShowThumbnailView())
      shown->insert_or_assign(GetPresenterID(), pValue);
  } catch (const EInvalidOperation&) {
    // No settings (tests, tools): the choice is not kept.
  }
}

void TVellBaseListPresenter::SynchronizeThumbnailView() {
  TVirtualThumbnailView* view = ThumbnailView();
  if (!view)
    return;
  // The tiles show the tree's top level, for which the root is null. If they stand at another node
  // they are sent back to the top, else they are just updated.
  if (view->RootNode() == nullptr)
    view->Update();
  else
    view->SetRootNode(nullptr);
}

// --- Display ----------------------------------------------------------------------------------

TVellBaseListPresenter::TItem TVellBaseListPresenter::ItemOfNode(TVirtualNode* pNode) const {
  // Gives null before Initialize and after Dispose, so late callers must expect it as they do for
  // a node without an item.
  return fView && fModelViewMapper ? fModelViewMapper->ItemOf(pNode) : nullptr;
}

int64_t TVellBaseListPresenter::SummedSizeOfNode(TVirtualNode* pNode) const {
  if (!fView || !fModelViewMapper)
    return 0;
  TResultBlock* block = nullptr;
  uint32_t row = 0;
  int64_t size = 0;
  // A block row whose item was not made yet gives its size straight from the block; making an item
  // for a mere sum over many rows would cost far more memory.
  if (fModelViewMapper->BlockRowOf(pNode, block, row) && !block->MadeItem(row))
    size = block->Size(row);
  else if (TItem item = fModelViewMapper->ItemOf(pNode))
    size = item->GetPlainValue(MetaDataColumn(VT::vt_Size));
  // Zero and negative sizes count as 0, so a row without a known size cannot lower a sum.
  return size >= 1 ? size : 0;
}

// Throws for a null node and for a node without an item, but gives an empty text for an index that
// has no column. The provider formats the value if there is one; without it the name column shows
// the title instead.
std::string TVellBaseListPresenter::GetNodeText(TVirtualNode* pNode, TColumnIndex pColumn,
                                                const TSizeFormat& pSizeFormat) {
  if (!pNode)
    throw EArgumentNilException("Node");
  const TItem item = ItemOfNode(pNode);
  if (!item)
    throw EArgumentNilException("Node.GetData");
  const TShellColumnId column = GetColumnId(pColumn);
  if (!column.IsValid())
    return {};
  if (fViewModelProvider)
    return fViewModelProvider->GetText(item, column, GetCurrentObject(), pSizeFormat);
  return item->GetFormattedString(
      column == MetaDataColumn(VT::vt_Name) ? MetaDataColumn(VT::vt_Title) : column);
}

std::string TVellBaseListPresenter::GetExportCellText(TVirtualNode* pNode, TColumnIndex pColumn,
                                                      TExportType pExportType) {
  // Exports use their own size format from the settings, not the one the list shows. Formats other
  // than HTML get this text unchanged.
  const std::string text =
      GetNodeText(pNode, pColumn, TSettingsProcessValues::GetExportSizeFormat());
  if (pExportType != TExportType::etHTML)
    return text;
  const TShellColumnId column = GetColumnId(pColumn);
  const bool linked =
      column == MetaDataColumn(VT::vt_Name) || column == MetaDataColumn(VT::vt_DisplayPath) ||
      column == MetaDataColumn(VT::vt_DisplayPathWithoutName) ||
      column == MetaDataColumn(VT::vt_LocalPathOnRemoteSystem) ||
      column == MetaDataColumn(VT::vt_FullPath) || column == MetaDataColumn(VT::vt_PathWithoutName);
  if (!linked)
    return HtmlEscape(text);
  TItem item = ItemOfNode(pNode);
  // The name alone would be no usable target, so it links to the item's full path and stays the
  // caption. The other linked columns hold a path as their text, which serves as both; a name
  // without an item falls to that case too.
  if (column == MetaDataColumn(VT::vt_Name) && item)
    return FormatAsHyperLink(item->GetFullPath(), text);
  return FormatAsHyperLink(text, text);
}

int TVellBaseListPresenter::CompareNodes(TVirtualNode* pNode1, TVirtualNode* pNode2,
                                         TColumnIndex pColumn) {
  if (pColumn < 0)
    return 0;
  const TItem item1 = ItemOfNode(pNode1);
  const TItem item2 = ItemOfNode(pNode2);
  // The provider compares by the sorting last set on it, not by pColumn, so SetSorting has to come
  // first, as SortNow does. pColumn decides only in the fallback, which compares the cells' texts
  // in natural order.
  if (fViewModelProvider && item1 && item2)
    return fViewModelProvider->Compare(item1, item2, GetCurrentObject());
  return CompareTextNatural(fView->Text(pNode1, pColumn), fView->Text(pNode2, pColumn));
}

// Appends the row's sort key from the first source that applies: name ranks, the block's row, the
// item by the provider, the cell's text. It may throw TSortCanceled before it adds anything. A row
// without an item keeps an empty key.
void TVellBaseListPresenter::GetSortKey(TVirtualNode* pNode, TColumnIndex pColumn,
                                        std::string& pKey) {
  TakeSortKey();
  if (pColumn < 0 || !fModelViewMapper)
    return;
  // During a sort the provider fixed at its start is used: events run between two keys may replace
  // the list's provider, and keys of two providers could not be compared with one another.
  const std::shared_ptr<TProvider>& provider =
      fSortingProvider ? fSortingProvider : fViewModelProvider;
  // A block's row gives its key without an item made for it.
  TResultBlock* block = nullptr;
  uint32_t row = 0;
  // This branch must return for every row while ranks are in use: a rank key and a provider's key
  // in the same sort would not be comparable.
  if (fNameRankKeys) {
    if (fModelViewMapper->BlockRowOf(pNode, block, row))
      fNameRankKeys->AppendRowKey(*block, row, pKey);
    else if (const TItem item = ItemOfNode(pNode))
      fNameRankKeys->AppendItemKey(*item, pKey);
    return;
  }
  if (provider && fModelViewMapper->BlockRowOf(pNode, block, row)) {
    provider->GetRowSortKey(*block, row, nullptr, pKey);
    return;
  }
  const TItem item = ItemOfNode(pNode);
  if (!item)
    return;
  if (provider)
    provider->GetSortKey(item, nullptr, pKey);
  else
    AppendNaturalKey(fView->Text(pNode, pColumn), pKey);
}

// The second key, which orders rows whose first keys are equal. It must come from the same source
// as the first one, hence the same order of branches; without a provider there is no tie key and
// the text key alone decides.
void TVellBaseListPresenter::GetSortTieKey(TVirtualNode* pNode, TColumnIndex pColumn,
                                           std::string& pKey) {
  TakeSortKey();
  const std::shared_ptr<TProvider>& provider =
      fSortingProvider ? fSortingProvider : fViewModelProvider;
  if (pColumn < 0 || !provider || !fModelViewMapper)
    return;
  TResultBlock* block = nullptr;
  uint32_t row = 0;
  if (fNameRankKeys) {
    // Equal rank keys: the same name, or names between the same two ranked
    // ones; the whole key of the name and path orders both.
    if (fModelViewMapper->BlockRowOf(pNode, block, row))
      ProviderSortKey(*block, row, fSortingColumn, fSortingFactor, pKey, TSortKeyPart::skWhole);
    else if (const TItem item = ItemOfNode(pNode))
      ProviderSortKey(*item, fSortingColumn, fSortingFactor, pKey, TSortKeyPart::skWhole);
    return;
  }
  if (fModelViewMapper->BlockRowOf(pNode, block, row)) {
    provider->GetRowSortTieKey(*block, row, nullptr, pKey);
    return;
  }
  if (const TItem item = ItemOfNode(pNode))
    provider->GetSortTieKey(item, nullptr, pKey);
}

void TVellBaseListPresenter::GetCellStyle(TVirtualNode* pNode, TColumnIndex pColumn,
                                          TCustomStyleSettings& pStyle) {
  if (!fViewModelProvider)
    return;
  // Without a provider or an item pStyle is left as the caller filled it, which the paint handler
  // then sees as no change.
  if (const TItem item = ItemOfNode(pNode))
    fViewModelProvider->GetStyleSettings(item, GetColumnId(pColumn), GetCurrentObject(), pStyle);
}

// Returns whether the current folder has content to show, and sets the message for the list. The
// two are not opposites: a folder with rows and a pending update gives true together with a
// message.
bool TVellBaseListPresenter::UpdateEmptyListMessage() {
  fEmptyListMessage.clear();
  TItem current = GetCurrentObject();
  if (!current) {
    fEmptyListMessage = TLocalization::TranslateText("No folder is selected");
    return false;
  }
  // An object that is no such element has no folder states; the tests below then see an empty set.
  auto element = std::dynamic_pointer_cast<IHierarchicalElement>(current);
  const TFolderStates states = element ? element->GetFolderState() : TFolderStates{};
  std::shared_ptr<IHierarchicalRoot> root = current->GetRoot();
  if (!current->IsFolder() || states.Contains(TFolderState::fsRemoving) || !root ||
      root->GetRootState().Contains(TRootState::rsDisposed)) {
    fEmptyListMessage = TLocalization::TranslateText("No folder is selected");
    return false;
  }
  // Tested before the counts, because the numbers of a tree under scan are still growing and a
  // zero would wrongly read as an empty folder.
  if (root->GetRootState().Contains(TRootState::rsScanning)) {
    fEmptyListMessage =
        TLocalization::TranslateText("This folder is currently being scanned. Please wait.");
    return false;
  }
  const int64_t files = current->GetPlainValue(MetaDataColumn(VT::vt_Files));
  const int64_t folders = current->GetPlainValue(MetaDataColumn(VT::vt_Folders));
  if (files <= 0 && folders <= 0) {
    if (states.Contains(TFolderState::fsScanning)) {
      fEmptyListMessage =
          TLocalization::TranslateText("This folder is currently being scanned. Please wait.");
      return false;
    }
    // An error recorded for the folder explains the missing content better than the plain notice,
    // so it takes its place.
    const std::string error = current->GetFormattedString(MetaDataColumn(VT::vt_Error));
    fEmptyListMessage =
        error.empty() ? TLocalization::TranslateText("This folder is empty") : error;
    return false;
  }
  if (states.Contains(TFolderState::fsUpdatePending))
    fEmptyListMessage = TLocalization::TranslateText(
        "This folder is currently being updated. Results may be incomplete. Please wait.");
  return true;
}

std::shared_ptr<TVellBaseListPresenter::TProvider> TVellBaseListPresenter::GetViewModelProvider() {
  if (!fViewModelProvider)
    return nullptr;
  // A copy, so that the sorting set on it below belongs to the caller and later sorts of the list
  // do not change it. Where no copy can be made the list's own provider is handed out.
  std::shared_ptr<TProvider> provider = fViewModelProvider->Clone();
  if (!provider)
    provider = fViewModelProvider;
  if (fView) {
    const TColumnIndex sortColumn = fView->Header().SortColumn();
    provider->SetSorting(GetColumnId(sortColumn), FactorOf(fView->Header().SortDirection()));
  }
  return provider;
}

// --- Live updates ---------------------------------------------------------------------------

std::shared_ptr<IUpdateQueue<TListChange>> TVellBaseListPresenter::Queue() const {
  // The lock covers only the pointer, which ResetUpdateQueue may swap at any moment. The returned
  // shared pointer keeps the queue alive for the caller even if it has been swapped out since.
  std::lock_guard lock(fQueueLock);
  return fUpdateQueue;
}

void TVellBaseListPresenter::DoUpdateElement(const TItem& pItem, TElementOperation pOperation,
                                             uint64_t pSequence) {
  if (QueueUpdate(pItem, pOperation, pSequence))
    RequestBatch();
}

// Returns whether a change now waits in the queue, so that the caller knows if it has to request a
// batch. May be called from another thread.
bool TVellBaseListPresenter::QueueUpdate(const TItem& pItem, TElementOperation pOperation,
                                         uint64_t pSequence) {
  if (IsCancellationRequested())
    return false;
  // The end of an operation is no change to a row: it skips the queue and goes to the main thread
  // as a call of its own, hence the false.
  if (pOperation == TElementOperation::tvoFinished) {
    RunInMainThread([this, pItem] { ItemFinished(pItem); });
    return false;
  }
  std::shared_ptr<IUpdateQueue<TListChange>> queue = Queue();
  // The number 0 stands for a caller that does not number its changes; the queue's overload
  // without a number is used then.
  if (pSequence != 0)
    queue->Add(pOperation, TListChange{pItem, nullptr, 0, 0}, pSequence);
  else
    queue->Add(pOperation, TListChange{pItem, nullptr, 0, 0});
  return true;
}

bool TVellBaseListPresenter::QueueUpdates(const TItem* pItems, size_t pCount,
                                          TElementOperation pOperation, uint64_t pFirstSequence) {
  if (pOperation == TElementOperation::tvoFinished || pFirstSequence == 0) {
    bool queued = false;
    // QueueUpdate stands before the old result in the expression, so it runs for each accepted
    // item; the other way round the first success would skip the rest.
    for (size_t i = 0; i < pCount; ++i)
      if (ShouldReactOnElement(pItems[i]))
        queued = QueueUpdate(pItems[i], pOperation, pFirstSequence == 0 ? 0 : pFirstSequence + i) ||
                 queued;
    return queued;
  }
  if (IsCancellationRequested())
    return false;
  std::vector<TUpdate<TListChange>> updates;
  updates.reserve(pCount);
  // Item i keeps the number pFirstSequence + i even if others are passed over: three items from 10
  // on have 10, 11 and 12, and leaving out the second queues 10 and 12.
  for (size_t i = 0; i < pCount; ++i)
    if (ShouldReactOnElement(pItems[i]))
      updates.push_back({pOperation, TListChange{pItems[i], nullptr, 0, 0}, pFirstSequence + i});
  if (updates.empty())
    return false;
  Queue()->AddUpdates(std::move(updates));
  return true;
}

bool TVellBaseListPresenter::QueueBlockRows(const std::shared_ptr<TResultBlock>& pBlock,
                                            uint32_t pBegin, uint32_t pCount,
                                            TElementOperation pOperation, uint64_t pFirstSequence) {
  if (!pBlock || pCount == 0 || IsCancellationRequested())
    return false;
  if ((pOperation != TElementOperation::tvoAdd && pOperation != TElementOperation::tvoRemove) ||
      pFirstSequence == 0 || GetUpdateOnElements() != TReactOnElementsConfiguration::All) {
    // Decided per item (a presenter of one element or branch, a run without
    // numbers): the rows' items are made for it.
    std::vector<TItem> items;
    items.reserve(pCount);
    for (uint32_t row = pBegin; row < pBegin + pCount; ++row)
      items.push_back(pBlock->Item(row));
    return QueueUpdates(items.data(), items.size(), pOperation, pFirstSequence);
  }
  // One queue entry stands for the whole range. Row pBegin + i implicitly has the number
  // pFirstSequence + i, which ApplyBlockChange works out again.
  Queue()->Add(pOperation, TListChange{nullptr, pBlock, pBegin, pCount}, pFirstSequence);
  return true;
}

void TVellBaseListPresenter::RequestBatch() {
  if (fUpdateAggregator)
    fUpdateAggregator->Execute();
}

// Takes everything queued so far and applies it as one update of the tree. A call on another
// thread is passed on to the main thread first, since the state of the sort and the tree belong to
// that one.
void TVellBaseListPresenter::ProcessUpdateQueue() {
  if (!fView || IsCancellationRequested())
    return;
  if (!TDispatcher::IsMainThread()) {
    RunInMainThread([this] { ProcessUpdateQueue(); });
    return;
  }
  // Not inside a running sort (its progress runs events): after it.
  if (DeferUntilSorted(TAfterSort::asBatch, [this] { ProcessUpdateQueue(); }))
    return;
  // Extracted only after the check for a running sort, so that changes put off stay in the queue
  // and join those that arrive meanwhile.
  TUpdateBatch<TListChange> batch = Queue()->ExtractUpdates();
  if (batch.IsEmpty())
    return;
  ++fBatchCount;
  // Ends the tree's update in a destructor, so the tree does not stay locked if applying the batch
  // throws. The tiles are synchronized inside the bracket as well, before the tree is released.
  struct TBracket {
    TVirtualStringTree& Tree;
    explicit TBracket(TVirtualStringTree& pTree) : Tree(pTree) { Tree.BeginUpdate(); }
    ~TBracket() { Tree.EndUpdate(); }
  } bracket(*fView);
  ApplyBatch(batch);
  SynchronizeThumbnailView();
}

// The highest number under which this row was removed in the current or the previous batch; 0 if
// neither removed it.
uint64_t TVellBaseListPresenter::RemovedSequence(const TRowKey& pKey) const {
  uint64_t sequence = 0;
  if (auto found = fRemoved.find(pKey); found != fRemoved.end())
    sequence = found->second;
  if (auto found = fRemovedBefore.find(pKey); found != fRemovedBefore.end())
    sequence = std::max(sequence, found->second);
  return sequence;
}

void TVellBaseListPresenter::ApplyBatch(TUpdateBatch<TListChange>& pBatch) {
  // Removals are remembered for two batches: those of the last one move to fRemovedBefore and
  // older ones are dropped. An add that was overtaken by its removal is thus still recognised one
  // batch later, while the maps stay bounded.
  fRemovedBefore = std::move(fRemoved);
  fRemoved.clear();
  size_t adds = 0;
  size_t blockRows = 0;
  for (const TUpdate<TListChange>& entry : pBatch.Entries())
    if (entry.Operation == TElementOperation::tvoAdd) {
      adds += entry.Item.Item ? 1 : 0;
      blockRows += entry.Item.Block ? entry.Item.Count : 0;
    }
  if (adds > 0)
    fModelViewMapper->ReserveItems(adds);
  // A block's rows become top-level rows: the list of a million of them is
  // made room for once, not copied at every doubling.
  if (blockRows > 0)
    fView->ReserveChildren(nullptr, static_cast<uint32_t>(std::min<size_t>(blockRows, UINT32_MAX)));
  const std::vector<TUpdate<TListChange>>& entries = pBatch.Entries();
  // The items and the map's table are far larger than the caches: each row
  // loads its item two steps ahead and its table slot one step ahead.
  constexpr size_t cAhead = 8;
  for (size_t index = 0; index < entries.size(); ++index) {
    // A block entry has no item, so the address can be null here; a prefetch is only a hint and
    // does not fault on it.
    if (index + 2 * cAhead < entries.size())
      __builtin_prefetch(entries[index + 2 * cAhead].Item.Item.get());
    if (index + cAhead < entries.size() && entries[index + cAhead].Item.Item)
      fModelViewMapper->Prefetch(entries[index + cAhead].Item.Item.get());
    if (entries[index].Item.Block)
      ApplyBlockChange(entries[index]);
    else if (entries[index].Item.Item)
      ApplyItemChange(entries[index]);
  }
}

void TVellBaseListPresenter::ApplyItemChange(const TUpdate<TListChange>& pEntry) {
  const std::shared_ptr<IMetaDataFormatter>& item = pEntry.Item.Item;
  TVirtualNode* node = nullptr;
  // The row's data holds the number of the last change applied to it. If it holds 12, a change
  // numbered 10 is dropped, while 12 and 13 go on.
  fModelViewMapper->TryGetValue(item.get(), node);
  TNodeRow* data = node ? fView->GetNodeData<TNodeRow>(node) : nullptr;
  // A change older than the last one applied to the item came late.
  if (data && data->Sequence > pEntry.Sequence)
    return;
  switch (pEntry.Operation) {
  case TElementOperation::tvoAdd:
    // Guards against an add that comes after a later removal: if the item was removed under 8, an
    // add numbered 7 is dropped and one numbered 9 is shown. The empty test spares the lookups in
    // the usual case of no removals.
    if (!data && (!fRemoved.empty() || !fRemovedBefore.empty()) &&
        RemovedSequence(TRowKey::Of(item.get())) > pEntry.Sequence)
      return;
    ItemAdded(item);
    // Looked up again, because ItemAdded may have made the row just now. It may also have made
    // none, and then there is nothing to number.
    if (fModelViewMapper->TryGetValue(item.get(), node))
      if (TNodeRow* added = fView->GetNodeData<TNodeRow>(node))
        added->Sequence = pEntry.Sequence;
    break;
  case TElementOperation::tvoRemove: {
    // Recorded even if the item has no row, since its add may still be on the way. The maximum
    // keeps an older removal from lowering a number already noted.
    const TRowKey key = TRowKey::Of(item.get());
    fRemoved[key] = std::max(pEntry.Sequence, RemovedSequence(key));
    ItemRemoved(item);
    break;
  }
  case TElementOperation::tvoChanged:
    // A change of an item that is not shown is ignored. With active filters the row is tested
    // again, because the new values may no longer pass, or pass now.
    if (data) {
      data->Sequence = pEntry.Sequence;
      ItemChanged(item);
      if (fFilters && fFilters->Active())
        fFilters->ApplyTo(node);
    }
    break;
  default:
    break;
  }
}

// Applies one entry that stands for a run of rows, with the same rules by number as for single
// items: row Begin + i counts as change Sequence + i.
void TVellBaseListPresenter::ApplyBlockChange(const TUpdate<TListChange>& pEntry) {
  const TListChange& change = pEntry.Item;
  TResultBlock& block = *change.Block;
  const bool removals = !fRemoved.empty() || !fRemovedBefore.empty();
  if (pEntry.Operation == TElementOperation::tvoRemove) {
    for (uint32_t i = 0; i < change.Count; ++i) {
      const uint32_t row = change.Begin + i;
      const uint64_t sequence = pEntry.Sequence + i;
      TVirtualNode* node = fModelViewMapper->NodeOfRow(block, row);
      const TNodeRow* data = node ? fView->GetNodeData<TNodeRow>(node) : nullptr;
      if (data && data->Sequence > sequence)
        continue;
      // Noted for rows without a node too, so that an add arriving late does not bring them back.
      // The item is asked of the block only for a row that is shown.
      const TRowKey key = TRowKey::Of(block, row);
      fRemoved[key] = std::max(sequence, RemovedSequence(key));
      if (node)
        ItemRemoved(block.Item(row));
    }
    return;
  }
  if (pEntry.Operation != TElementOperation::tvoAdd)
    return;
  // The rows that come now: none shown already (a rebuild may have listed
  // them), none removed by a later change that was applied first.
  // Not zeroed first: a million rows' worth is written once, below.
  const auto rows = std::make_unique_for_overwrite<uint32_t[]>(change.Count);
  const auto sequences = std::make_unique_for_overwrite<uint64_t[]>(change.Count);
  size_t count = 0;
  // Asked once for the whole block: if none of its rows is shown, the lookup per row can be left
  // out.
  const bool shown = fModelViewMapper->ShowsRowsOf(block);
  if (!shown && !removals) {
    // Every row comes (a search's new block): no test per row.
    for (uint32_t i = 0; i < change.Count; ++i) {
      rows[i] = change.Begin + i;
      sequences[i] = pEntry.Sequence + i;
    }
    count = change.Count;
  } else {
    // Keeps the rows that pass and closes the gaps: from Begin 20 and Count 4 with row 21 already
    // shown, the rows are 20, 22 and 23 with the numbers S, S + 2 and S + 3. count never exceeds
    // change.Count, so the arrays are large enough.
    for (uint32_t i = 0; i < change.Count; ++i) {
      const uint32_t row = change.Begin + i;
      const uint64_t sequence = pEntry.Sequence + i;
      if (shown && fModelViewMapper->NodeOfRow(block, row))
        continue;
      if (removals && RemovedSequence(TRowKey::Of(block, row)) > sequence)
        continue;
      rows[count] = row;
      sequences[count++] = sequence;
    }
  }
  if (count > 0)
    BlockRowsAdded(change.Block, rows.get(), sequences.get(), count);
}

// Adds the rows one at a time through ItemAdded, which makes an item for each of them. Each row
// that came into being gets its change number, on which the test for late changes relies.
void TVellBaseListPresenter::BlockRowsAdded(const std::shared_ptr<TResultBlock>& pBlock,
                                            const uint32_t* pRows, const uint64_t* pSequences,
                                            size_t pCount) {
  for (size_t i = 0; i < pCount; ++i) {
    const std::shared_ptr<IHierarchicalObject> item = pBlock->Item(pRows[i]);
    ItemAdded(item);
    TVirtualNode* node = nullptr;
    if (fModelViewMapper->TryGetValue(item.get(), node))
      if (TNodeRow* added = fView->GetNodeData<TNodeRow>(node))
        added->Sequence = pSequences[i];
  }
}

// Adds no row here, so the callers look the node up afterwards and cope with finding none.
void TVellBaseListPresenter::ItemAdded(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  (void)pItem;
}

void TVellBaseListPresenter::ItemRemoved(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  TVirtualNode* node = nullptr;
  if (!fView || !fModelViewMapper->TryGetValue(pItem.get(), node))
    return;
  // The neighbour is found before the node is deleted, as its links are gone afterwards: the next
  // row, or the previous one at the end of the list. A row that was not selected leaves the
  // selection alone, and the last remaining row has no successor.
  TVirtualNode* next = nullptr;
  if (fView->Selected(node)) {
    next = fView->GetNextSibling(node);
    if (!next)
      next = fView->GetPreviousSibling(node);
  }
  fView->DeleteNode(node);
  if (next) {
    fView->SetSelected(next, true);
    // The focus moves only if the deletion left none, so a focus on another row stays where it is.
    if (!fView->FocusedNode())
      fView->SetFocusedNode(next);
  }
}

void TVellBaseListPresenter::ItemChanged(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  TVirtualNode* node = nullptr;
  if (fView && fModelViewMapper->TryGetValue(pItem.get(), node))
    fView->InvalidateNode(node);
}

void TVellBaseListPresenter::ItemFinished(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  // Only the end of work on the object shown here matters; it calls for a full update, as single
  // changes may not cover everything the operation did.
  if (pItem && ItemIdentity(pItem.get()) == ItemIdentity(GetCurrentObject().get()))
    Update(GetCurrentObject(), TUpdateLevel::ualFull);
}

void TVellBaseListPresenter::ClearUpdateQueue() {
  Queue()->Clear();
  // Each list numbers its changes on its own: what was removed from the
  // list shown before says nothing about the items of a rebuilt one.
  fRemoved.clear();
  fRemovedBefore.clear();
}

// Swaps in a fresh queue instead of clearing the old one. A thread that fetched the old queue just
// before may still add to it, but those changes no longer reach this list.
void TVellBaseListPresenter::ResetUpdateQueue() {
  auto fresh = std::make_shared<TUpdateQueue<TListChange>>();
  std::shared_ptr<IUpdateQueue<TListChange>> old;
  {
    std::lock_guard lock(fQueueLock);
    // The old queue moves to a variable outside the lock's scope, so freeing a long queue does not
    // make the threads wait that call Queue.
    old = std::exchange(fUpdateQueue, fresh);
  }
}

void TVellBaseListPresenter::RequestFullRefresh() {
  if (fFullRefreshAggregator)
    fFullRefreshAggregator->Execute();
}

void TVellBaseListPresenter::Update(const TItem& pObject, TUpdateLevel pUpdateLevel) {
  TPresenter<IHierarchicalObject>::Update(pObject, pUpdateLevel);
  // For ualRepaint this method adds nothing to the base class's part; for the other levels the
  // message for an empty list is renewed even if there is nothing to draw.
  if (pUpdateLevel == TUpdateLevel::ualRepaint || !fView)
    return;
  UpdateEmptyListMessage();
  if (IsViewEmpty())
    return;
  fView->Invalidate();
}

bool TVellBaseListPresenter::IsViewEmpty() {
  return GetCurrentObject() == nullptr;
}

// --- Sorting --------------------------------------------------------------------------------

TSortDirection TVellBaseListPresenter::GetSortDirection(const TShellColumnId& pColumnId) {
  return IsDescendingFirstColumn(pColumnId) ? TSortDirection::sdDescending
                                            : TSortDirection::sdAscending;
}

// A click on the column already sorted by turns the direction round; another column starts with
// its own preferred one. The header shows the new state at once, while the rows follow when the
// sort runs.
void TVellBaseListPresenter::HeaderClick(const TVTHeaderHitInfo& pHitInfo) {
  if (!fView || pHitInfo.Button != Qt::LeftButton ||
      pHitInfo.HitPosition.Contains(TVTHeaderHitPosition::hhiOnCheckbox) || pHitInfo.Column < 0)
    return;
  TVTHeader& header = fView->Header();
  TSortDirection direction = GetSortDirection(GetColumnId(pHitInfo.Column));
  if (header.SortColumn() == pHitInfo.Column)
    direction = header.SortDirection() == TSortDirection::sdAscending ? TSortDirection::sdDescending
                                                                      : TSortDirection::sdAscending;
  header.SetSortColumn(pHitInfo.Column);
  header.SetSortDirection(direction);
  TakeColumnSettingsBack();
  if (fNoSortDelay)
    SortNow();
  else
    ReSort();
}

// Sorts without the delay of header clicks. A column not in the list is ignored, and the sort can
// still be put off by one that is running or by a preparation of the column.
void TVellBaseListPresenter::SortBy(const TShellColumnId& pColumnId) {
  const TColumnIndex index = IndexOfColumn(pColumnId);
  if (!fView || index == NoColumn)
    return;
  fView->Header().SetSortColumn(index);
  fView->Header().SetSortDirection(GetSortDirection(pColumnId));
  TakeColumnSettingsBack();
  SortNow();
}

void TVellBaseListPresenter::SortBy(const TShellColumnId& pColumnId, TSortDirection pDirection) {
  const TColumnIndex index = IndexOfColumn(pColumnId);
  if (!fView || index == NoColumn)
    return;
  fView->Header().SetSortColumn(index);
  fView->Header().SetSortDirection(pDirection);
  TakeColumnSettingsBack();
  SortNow();
}

// In milliseconds, growing with the number of top-level rows, because a longer list costs more per
// sort: 50,000 rows wait 500, one more row 1000, and above 200,000 it is 2000.
int TVellBaseListPresenter::ResortDelay() const {
  const uint32_t count = fView ? fView->RootNodeCount() : 0;
  if (count <= 50'000)
    return 500;
  if (count <= 200'000)
    return 1000;
  return 2000;
}

void TVellBaseListPresenter::ReSort() {
  if (!TDispatcher::IsMainThread()) {
    RunInMainThread([this] { ReSort(); });
    return;
  }
  if (IsCancellationRequested())
    return;
  // An edit in progress overrides the missing delay: the request then goes through the timer,
  // which ResortDue renews until the edit has ended.
  if (fNoSortDelay && !fEditing) {
    // Without the delay the sort a re-sort stands for runs now (the end of a
    // search, a finished preparation), in place of one still scheduled.
    if (fResortTimer)
      fResortTimer->Stop();
    fResortScheduled = false;
    fWaitForResort = false;
    SortNow();
    return;
  }
  // Further requests join the sort already scheduled and do not push it back, so a steady stream
  // of changes cannot postpone it for ever. It reads the header when it runs and so serves them
  // all.
  if (fResortScheduled || !fResortTimer)
    return;
  fResortScheduled = true;
  fWaitForResort = true;
  fResortTimer->Start(ResortDelay());
}

void TVellBaseListPresenter::ResortDue() {
  if (IsCancellationRequested())
    return;
  if (fEditing) {
    // Not while a row is edited; the sort is due again later. (Leaving the
    // schedule set without a timer would block every later sort.)
    fResortTimer->Start(ResortDelay());
    return;
  }
  // Cleared before the sort: a header click while it runs schedules the
  // next one (set, the schedule would swallow that click's sort).
  fResortScheduled = false;
  fWaitForResort = false;
  SortNow();
}

// Drops the scheduled sort and a preparation under way, but does not stop a sort that is running;
// that ends by way of its key callbacks.
void TVellBaseListPresenter::CancelPendingSorts() {
  if (fResortTimer)
    fResortTimer->Stop();
  fResortScheduled = false;
  fWaitForResort = false;
  if (fSortPreparationWorkItem) {
    fSortPreparationWorkItem->Terminate();
    fSortPreparationWorkItem.reset();
  }
}

// Sorts by what the header says at this moment. The steps are: put it off if a sort runs, set the
// provider's sorting, prepare or open the progress, fix the sort's state, sort, clean up, then do
// the work that waited.
void TVellBaseListPresenter::SortNow() {
  if (!fView || IsCancellationRequested())
    return;
  // A sort asked for while one runs (from the events its progress runs)
  // sorts by the header as it is once that one has ended.
  if (DeferUntilSorted(TAfterSort::asSort, [this] { SortNow(); }))
    return;
  const TColumnIndex column = fView->Header().SortColumn();
  const TSortDirection direction = fView->Header().SortDirection();
  if (fViewModelProvider)
    fViewModelProvider->SetSorting(GetColumnId(column), FactorOf(direction));
  // False means that the column's values are being prepared on a worker or that the preparation
  // could not start; the rows keep their order for now.
  if (column == NoColumn || !StartSortOperation(GetColumnId(column)))
    return;
  // The events run inside the sort may let go of the last other reference.
  [[maybe_unused]] const std::shared_ptr<TInterfacedObject> self = weak_from_this().lock();
  // The provider, column and direction are fixed for the whole sort. The key callbacks read these
  // fields and not the header, which a click may change while the progress runs events.
  fSortingProvider = fViewModelProvider;
  fSortingColumn = GetColumnId(column);
  fSortingFactor = FactorOf(direction);
  fSortKeysTaken = 0;
  // By name over an index's rows: the ranks of its names decide.
  if (fSortingProvider && fModelViewMapper && fSortingColumn == MetaDataColumn(VT::vt_Name)) {
    if (!fKeptRanks)
      fKeptRanks = std::make_unique<detail::TKeptRanks>();
    // May give null, in which case the keys come from the provider. The kept ranks let a later
    // sort by name reuse what this one worked out.
    fNameRankKeys = detail::TNameRankKeys::ForSort(*fModelViewMapper, fKeptRanks.get());
  }
  bool canceled = false;
  try {
    // The flag covers just the tree's sort. On an exception the scope ends before a catch block is
    // entered, so the clean-up and SortEnded already find it cleared.
    TFlagScope running(fSortRunning);
    fView->SortTree(column, direction, true);
  } catch (const TSortCanceled&) {
    canceled = true;
  } catch (...) {
    fNameRankKeys.reset();
    fSortingProvider.reset();
    EndSortOperation();
    // What waited for the sort still comes, in the next GUI cycle.
    std::weak_ptr<TInterfacedObject> weak = weak_from_this();
    // Queued rather than called, because the exception has to leave this method first; the weak
    // reference covers a presenter that is gone by then.
    TDispatcher::Queue([weak] {
      std::shared_ptr<TInterfacedObject> owner = weak.lock();
      if (auto* presenter = dynamic_cast<TVellBaseListPresenter*>(owner.get()))
        presenter->SortEnded();
    });
    throw;
  }
  // Noted before the keys are released, for the count below. Ranks are kept after a cancelled sort
  // as well, but only a completed one counts.
  const bool ranked = fNameRankKeys != nullptr;
  if (fNameRankKeys)
    fNameRankKeys->Keep(*fKeptRanks);
  fNameRankKeys.reset();
  fSortingProvider.reset();
  EndSortOperation();
  if (!canceled) {
    ++fSortCount;
    fRankSortCount += ranked ? 1 : 0;
  }
  SortEnded();
}

// The common end of completed, cancelled and failed sorts. If another sort has started before a
// queued call arrives, that sort's own end takes care of the waiting work.
void TVellBaseListPresenter::SortEnded() {
  if (fSortRunning)
    return;
  // A disposal asked for during the sort is carried out now; the tiles and the waiting work are
  // then of no more use.
  if (fDisposeAfterSort) {
    TVellBaseListPresenter::Dispose();
    return;
  }
  SynchronizeThumbnailView();
  RunWorkAfterSort();
}

// True means that pWork waits for the end of the running sort, so the caller must return without
// doing it; false means that no sort runs and nothing was stored.
bool TVellBaseListPresenter::DeferUntilSorted(TAfterSort pKind, std::function<void()> pWork) {
  if (!fSortRunning)
    return false;
  if (pKind != TAfterSort::asCall) {
    // One bit per kind lets a batch or a sort wait once at most. The one that waits reads the
    // queue or the header when it runs, so it covers later requests too; plain calls each do
    // something different and all are kept.
    const auto bit = static_cast<uint8_t>(1u << static_cast<unsigned>(pKind));
    if (fAfterSortKinds & bit)
      return true;
    fAfterSortKinds |= bit;
  }
  fAfterSort.push_back({pKind, std::move(pWork)});
  return true;
}

void TVellBaseListPresenter::RunWorkAfterSort() {
  // A sort run from here ends here too: this loop goes on with the rest
  // (nesting each sort's end in the one before would have no bound).
  if (fRunningAfterSort)
    return;
  TFlagScope running(fRunningAfterSort);
  while (!fSortRunning && !fAfterSort.empty() && !IsCancellationRequested()) {
    // Taken out of the list, and its bit cleared, before it runs: the work may start a sort during
    // which the same kind has to be able to wait again. Taking from the front keeps the order of
    // arrival.
    TAfterSortWork next = std::move(fAfterSort.front());
    fAfterSort.erase(fAfterSort.begin());
    if (next.Kind != TAfterSort::asCall)
      fAfterSortKinds &= static_cast<uint8_t>(~(1u << static_cast<unsigned>(next.Kind)));
    next.Work();
  }
}

void TVellBaseListPresenter::RunInMainThread(std::function<void()> pProcedure) {
  // The test for a running sort is made when the call arrives on the main thread, not when it is
  // sent, since a sort may begin or end in between.
  TVuveZadedOrovoraravPresenter<IHierarchicalObject>::RunInMainThread(
      [this, procedure = std::move(pProcedure)]() mutable {
        if (fSortRunning)
          DeferUntilSorted(TAfterSort::asCall, std::move(procedure));
        else
          procedure();
      });
}

// Decides whether the sort may start now. True comes for an ordinary column, with the progress
// dialog open, and for one whose preparation is done; false means that the sort has to wait.
bool TVellBaseListPresenter::StartSortOperation(const TShellColumnId& pColumnId) {
  if (fSortPreparationWorkItem) {
    if (fSortPreparationWorkItem->SortType() != pColumnId ||
        fSortPreparationWorkItem->IsCancellationRequested()) {
      // Prepared for another column, or the user stopped it: a sort by
      // this column decides afresh.
      fSortPreparationWorkItem->Terminate();
      fSortPreparationWorkItem.reset();
    } else if (fSortPreparationWorkItem->IsPrepared()) {
      // The result serves one sort: the next one by this column prepares again, as the rows may
      // have changed. No dialog is opened on this path, so TakeSortKey runs no events and there is
      // no Cancel.
      fSortPreparationWorkItem.reset();
      return true;
    } else {
      // The same column is still being prepared: a second preparation would only repeat the work.
      return false;
    }
  }
  if (TListSortPreparationWorkItem::IsExpensiveColumn(pColumnId)) {
    StartSortPreparation(pColumnId);
    return false;
  }
  fSortProgress = CreateProgressControl(
      kProgressModal | kProgressMarquee | kProgressNoAutoLines,
      TProgressDialogStrings::Create(TLocalization::TranslateText("List is being sorted..."), {},
                                     {}, {}, {}));
  fSortProgress->Show();
  return true;
}

void TVellBaseListPresenter::EndSortOperation() {
  // The field is emptied before the dialog closes, so anything that Close sets off finds no
  // progress any more, and a second call does nothing.
  if (std::shared_ptr<IVellProgressControl> progress = std::move(fSortProgress))
    progress->Close();
}

void TVellBaseListPresenter::CheckSortCanceled() const {
  if (fSortProgress && fSortProgress->IsCancellationRequested())
    throw TSortCanceled{};
}

// Called at the start of each key and tie key. Without a progress control it does nothing; with
// one, every 4096th key makes a step, so 10,000 keys give steps at 4096 and 8192. The Cancel state
// is tested at every key.
void TVellBaseListPresenter::TakeSortKey() {
  if (fSortProgress && ++fSortKeysTaken % cSortProgressStep == 0) {
    // A step on the GUI thread runs events now and then, so that the dialog
    // paints and its Cancel can be clicked during a long sort.
    fSortProgress->StepIt(cSortProgressStep);
    if (IsCancellationRequested() || !fView)
      throw TSortCanceled{}; // disposed meanwhile: the rest waits for the unwinding
    // The events may have set the provider to the header's new sort.
    if (fSortingProvider)
      fSortingProvider->SetSorting(fSortingColumn, fSortingFactor);
  }
  CheckSortCanceled();
}

void TVellBaseListPresenter::StartSortPreparation(const TShellColumnId& pColumnId) {
  std::vector<TItem> items;
  items.reserve(fModelViewMapper ? fModelViewMapper->Count() : 0);
  // Collects the items of all rows on the GUI thread, as the tree must not be walked from the
  // worker. The work item then holds references of its own, so rows removed meanwhile do not
  // matter to it.
  for (TVirtualNode* node = fView->GetFirst(); node; node = fView->GetNext(node))
    if (TItem item = ItemOfNode(node))
      items.push_back(std::move(item));
  auto self = std::dynamic_pointer_cast<TVellBaseListPresenter>(shared_from_this());
  fSortPreparationWorkItem =
      TListSortPreparationWorkItem::Create(std::move(items), pColumnId, self);
  bool queued = false;
  try {
    // The pool can refuse by returning false or by throwing; queued stays false in both cases and
    // leads to the same clean-up.
    queued =
        TWorkerPool::GlobalInstance()->AddWorkItem(fSortPreparationWorkItem, TPriority::Normal);
  } catch (const std::exception&) {
    // The pool is going (the program ends).
  }
  if (!queued) {
    // A preparation that never runs would hold back every later sort.
    fSortPreparationWorkItem->Terminate();
    fSortPreparationWorkItem.reset();
  }
}

// --- Disposal -------------------------------------------------------------------------------

void TVellBaseListPresenter::Dispose() {
  // Read before the base class's Dispose, after which it would no longer tell a first call from a
  // repeated one.
  const bool first = !IsCancellationRequested();
  TVuveZadedOrovoraravPresenter<IHierarchicalObject>::Dispose();
  // A repeated call goes on only while the tree is still hooked, which is the case for the call
  // SortEnded makes after a disposal was put off. With fView null the work is done, so disposing
  // twice does no harm.
  if (!first && !fView)
    return;
  // Inside a running sort the tree and its handlers stay until the sort
  // has unwound (its key callback stops it now).
  if (fSortRunning) {
    fDisposeAfterSort = true;
    return;
  }
  fDisposeAfterSort = false;
  if (fLanguageCookie != 0)
    TLocalization::UnsubscribeChange(fLanguageCookie);
  fLanguageCookie = 0;
  // Work that waited for a sort is dropped: it would act on a tree this presenter is letting go.
  fAfterSort.clear();
  fAfterSortKinds = 0;
  // The layout as the user left it goes into the settings.
  TakeColumnSettingsBack();
  if (TVirtualThumbnailView* view = ThumbnailView()) {
    // The widget is fetched through the view, so this must come before the view is deleted; the
    // view goes first, as in SetThumbnailView.
    QWidget* tiles = &view->View();
    delete view;
    delete tiles;
  }
  fThumbnailView = nullptr;
  // The timers' callbacks hold a bare pointer to the presenter, so they are stopped and released
  // here.
  CancelPendingSorts();
  fResortTimer.reset();
  fPreviewTimer.reset();
  fPreviewItem.reset();
  if (fUpdateAggregator)
    fUpdateAggregator->Dispose();
  if (fFullRefreshAggregator)
    fFullRefreshAggregator->Dispose();
  // Comes after the aggregators were disposed, so that no further batch is asked for on a queue
  // that has just been emptied.
  ClearUpdateQueue();
  if (fSelection)
    fSelection->Dispose();
  if (fFilters)
    fFilters->Dispose();
  if (fListEvents)
    fListEvents->Dispose();
  if (fModelViewMapper)
    fModelViewMapper->Dispose();
  if (fView) {
    // These handlers capture the bare presenter and the tree may live on without it, so each one
    // set in InitializeView is taken off. The null fView at the end marks the presenter as
    // unhooked for the tests in the other methods.
    fView->OnGetText = nullptr;
    fView->OnCompareNodes = nullptr;
    fView->OnGetSortKey = nullptr;
    fView->OnGetSortTieKey = nullptr;
    fView->OnHeaderClick = nullptr;
    fView->OnPaintText = nullptr;
    fView = nullptr;
  }
}

} // namespace norvane
