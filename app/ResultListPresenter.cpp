#include "app/ResultListPresenter.h"

#include "app/DriveListPresenter.h"
#include "app/SearchBoxPresenter.h"
#include "concurrency/ThreadUtils.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/Product.h"
#include "foundation/StringUtils.h"
#include "platform/Locale.h"
#include "presenters/ListPresenterSelection.h"
#include "presenters/TreeEvents.h"
#include "search/MftSearch.h"
#include "search/SearchWorkItems.h"
#include "services/CommandLineParser.h"
#include "services/Debug.h"
#include "settings/Options.h"
#include "shell/ColumnCatalogue.h"
#include "shell/SystemImageList.h"
#include "ui/Clipboard.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/Notification.h"
#include "ui/Style.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <unordered_map>

namespace norvane {

namespace {

TShellColumnId Own(TViewType pType) {
  return MetaDataColumn(pType);
}

bool IsOwnColumnIn(const TShellColumnId& pColumn, std::initializer_list<TViewType> pTypes) {
  return std::any_of(pTypes.begin(), pTypes.end(),
                     [&](TViewType pType) { return pColumn == Own(pType); });
}

/// Sizes, counts, growth and dates: the largest or newest first.
bool IsDescendingByDefault(const TShellColumnId& pColumn) {
  using enum TViewType;
  return IsOwnColumnIn(pColumn, {vt_Size,
                                 vt_Allocated,
                                 vt_Percent,
                                 vt_Wasted,
                                 vt_CDSize,
                                 vt_Files,
                                 vt_Folders,
                                 vt_LastChange,
                                 vt_LastAccess,
                                 vt_CreationDate,
                                 vt_CompressionRate,
                                 vt_AverageFileSize,
                                 vt_CurrentDate,
                                 vt_ADS,
                                 vt_OfficeLastSaveDate,
                                 vt_SizeChange,
                                 vt_SizeChangePercent,
                                 vt_SizeChangeLastWeek,
                                 vt_SizeChangeLastMonth,
                                 vt_Cost});
}

bool IsDateColumn(const TShellColumnId& pColumn) {
  using enum TViewType;
  return IsOwnColumnIn(pColumn, {vt_LastChange, vt_LastAccess, vt_CreationDate, vt_CurrentDate,
                                 vt_OfficeLastSaveDate});
}

/// The list separator of the user's locale: ";" where the comma is the
/// decimal separator, else ",".
std::string LocaleListSeparator() {
  return GetFormatSettings()->DecimalSeparator == "," ? ";" : ",";
}

} // namespace

TResultListPresenter::TResultListPresenter(TVirtualStringTreeEx& pView,
                                           std::shared_ptr<TManager> pPresenterManager,
                                           std::shared_ptr<IMftSearch> pSearch,
                                           std::shared_ptr<ISearchContainer> pSearches,
                                           std::shared_ptr<TGlobalOptions> pOptions)
    : TVellBaseSearchListPresenter(pView, std::move(pPresenterManager), TKnownPresenters::Results,
                                   std::move(pSearches)),
      fSearch(pSearch ? std::move(pSearch) : TMftSearch::Instance()),
      fOptions(pOptions ? std::move(pOptions) : TGlobalOptions::GetInstance()) {}

TResultListPresenter::~TResultListPresenter() = default;

std::shared_ptr<TResultListPresenter> TResultListPresenter::Create(
    TVirtualStringTreeEx& pView, std::shared_ptr<TManager> pPresenterManager,
    std::shared_ptr<IMftSearch> pSearch, std::shared_ptr<ISearchContainer> pSearches,
    std::shared_ptr<TGlobalOptions> pOptions) {
  return TVellBaseListPresenter::Create<TResultListPresenter>(
      pView, std::move(pPresenterManager), std::move(pSearch), std::move(pSearches),
      std::move(pOptions));
}

void TResultListPresenter::Initialize() {
  TVellBaseSearchListPresenter::Initialize();
  // F2 in the list and the menu's Rename edit the name in place.
  Selection().OnEditNode = [this](TVirtualNode* pNode, TColumnIndex) { EditName(pNode); };
  if (TVTCommonEvents* events = GetListEvents())
    events->OnEditNode = [this](TVirtualNode* pNode) { EditName(pNode); };
  // The stored size is the list's size in points, as the menu's choice
  // sets it (scaled again at each start, its 14 came back as 15.75), with
  // the rows as high as the choice makes them.
  const int points = std::max(fOptions->GetFontSize(), 4);
  QFont font = QApplication::font();
  font.setPointSize(points);
  fView->setFont(font);
  fView->SetDefaultNodeHeight(points * 2 + 4);
  // The columns were made with the font before; a stored large size needs
  // the sizes and dates as wide as the menu's choice makes them.
  FitShortColumns();
  if (fOptions->GetAutoSort()) {
    fView->Header().SetSortDirection(fOptions->GetSortDirection());
    fView->Header().SetSortColumn(IndexOfColumn(fOptions->GetSortBy()));
  } else {
    fView->Header().SetSortColumn(NoColumn);
  }
  fCancellationToken = std::make_shared<TCancellationToken>();
  if (fSearch)
    SetResultList(fSearch->GetMainResultList());
}

int TResultListPresenter::DefaultColumnWidth(const TShellColumnId& pColumnId,
                                             const std::string& pCaption, int pWidth) const {
  // Only the defaults: a width the user left is kept as it is (taken off
  // after the stored layout, the folder's lost a third at every start).
  // The folder path gives the name room: the name takes what the other
  // columns leave, and beside the preview at the window's first size it
  // showed hardly twenty characters while the paths left a third of theirs
  // empty.
  if (pColumnId == Own(TViewType::vt_DisplayPathWithoutName))
    return pWidth * 2 / 3;
  if (!fView || !IsDescendingByDefault(pColumnId))
    return pWidth;
  // Under large type a short column (sizes, counts, dates) is as wide as
  // its caption with the sort mark and as a long value of its kind ("Last
  // Modified" and "12/17/26 09:25" were cut at 17 points).
  using enum TViewType;
  const bool date = IsOwnColumnIn(pColumnId, {vt_LastChange, vt_LastAccess, vt_CreationDate,
                                              vt_CurrentDate, vt_OfficeLastSaveDate});
  const QFontMetrics metrics(fView->font());
  const int margin = ScaleToControlDpi(fView, 12);
  const QString sample = date ? QStringLiteral("00/00/0000 00:00") : QStringLiteral("1023 Bytes");
  return std::max({pWidth, metrics.horizontalAdvance(QString::fromStdString(pCaption)) + 3 * margin,
                   metrics.horizontalAdvance(sample) + 2 * margin});
}

namespace {

/// The system image list's indexes as pictures of the theme: the icon of an
/// index is looked up by its names once and kept (one per MIME type's list
/// of names); Qt keeps its pixmaps.
class TThemeFileTypeImages final : public TVirtualTreeImages {
public:
  explicit TThemeFileTypeImages(QSize pSize) : fSize(pSize) {}
  QSize ImageSize() const override { return fSize; }
  int Count() const override { return std::numeric_limits<int>::max(); }
  void Draw(QPainter& pPainter, const QRect& pTarget, int pIndex, bool pGhosted) const override {
    const QIcon& icon = IconOf(pIndex);
    if (!icon.isNull())
      icon.paint(&pPainter, pTarget, Qt::AlignCenter, pGhosted ? QIcon::Disabled : QIcon::Normal);
  }
  /// The first look-up reads the icon theme's index, and each icon's first
  /// paint reads its file: done for a folder's and a plain file's icon
  /// before the first list, which nearly always shows one of them.
  void PrepareFirstPaint(qreal pDevicePixelRatio) const override {
    if (fPrepared == pDevicePixelRatio)
      return;
    fPrepared = pDevicePixelRatio;
    QPixmap scratch(fSize * pDevicePixelRatio);
    scratch.setDevicePixelRatio(pDevicePixelRatio);
    scratch.fill(Qt::transparent);
    QPainter painter(&scratch);
    for (const int index : {TVellSystemImageList::GetFolderIconNumber(false),
                            TVellSystemImageList::GetUnknownFileIconNumber()})
      if (index >= 0)
        Draw(painter, QRect(QPoint(0, 0), fSize), index, false);
  }

private:
  const QIcon& IconOf(int pIndex) const {
    auto found = fIcons.find(pIndex);
    if (found == fIcons.end()) {
      QIcon icon;
      for (const std::string& name : TVellSystemImageList::GetIconNames(pIndex)) {
        icon = QIcon::fromTheme(QString::fromStdString(name));
        if (!icon.isNull())
          break;
      }
      found = fIcons.emplace(pIndex, icon).first;
    }
    return found->second;
  }

  QSize fSize;
  mutable std::unordered_map<int, QIcon> fIcons;
  mutable qreal fPrepared = 0; // The pixel ratio prepared for.
};

} // namespace

int TResultListPresenter::FileTypeIconOf(TVirtualNode* pNode) {
  const TItem item = ItemOfNode(pNode);
  if (!item)
    return -1;
  if (item->IsFolder())
    return TVellSystemImageList::GetFolderIconNumber(false);
  const std::string_view name = item->GetObjectNameView(fNameScratch);
  const size_t dot = name.rfind('.');
  fExtensionScratch.clear();
  if (dot != std::string_view::npos && dot > 0)
    for (const char c : name.substr(dot + 1))
      fExtensionScratch += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (auto known = fExtensionIcons.find(fExtensionScratch); known != fExtensionIcons.end())
    return known->second;
  const int index = TVellSystemImageList::GetIndexFromExtension(
      fExtensionScratch, TVellImageListSize::si_Small, false);
  fExtensionIcons.emplace(fExtensionScratch, index);
  return index;
}

int TResultListPresenter::NarrowestColumnWidth(TColumnIndex pColumn) const {
  const TShellColumnId id = GetColumnId(pColumn);
  const bool name = id == Own(TViewType::vt_Name);
  if (!fView || (!name && id != Own(TViewType::vt_DisplayPathWithoutName)))
    return 0;
  const int average = QFontMetrics(fView->font()).averageCharWidth();
  const int margin = ScaleToControlDpi(fView, 12);
  // A name of eighteen average characters beside its icon; a folder's
  // first few letters.
  if (name)
    return 18 * average + ScaleToControlDpi(fView, 16) + 2 * margin;
  return 8 * average + margin;
}

void TResultListPresenter::FitShortColumns() {
  if (!fView)
    return;
  TVirtualTreeColumns& columns = fView->Header().Columns();
  for (TColumnIndex i = 0; i < columns.Count(); ++i) {
    const TShellColumnId id = GetColumnId(i);
    if (!id.IsValid() || !IsDescendingByDefault(id))
      continue;
    TVirtualTreeColumn& column = columns[i];
    const int width = DefaultColumnWidth(id, column.Text(), column.Width());
    if (width > column.Width())
      column.SetWidth(width);
  }
  // The name's floor follows the font.
  fView->Header().FitAutoSizeColumn();
}

void TResultListPresenter::InitializeView(TVirtualStringTreeEx& pView) {
  TVellBaseSearchListPresenter::InitializeView(pView);
  if (!fOptions->GetShowCheckBoxes()) {
    pView.SetShowMasterCheckbox(false);
    TVTMiscOptions misc = pView.MiscOptions();
    misc.Exclude(TVTMiscOption::toCheckSupport);
    pView.SetMiscOptions(misc);
  }
  // The name column (the first) takes the width that the others leave: the columns fill
  // the list without an empty band and without a horizontal bar at the
  // window's usual sizes; the others keep the user's widths.
  TVTHeaderOptions header = pView.Header().Options();
  header.Include(TVTHeaderOption::hoAutoResize);
  pView.Header().SetOptions(header);
  pView.Header().SetAutoSizeIndex(0);
  // In a narrow list or under large type the folder gives way to the name,
  // which keeps room for a usual name; then the list scrolls.
  pView.Header().SetNarrowestWidths(
      [this](TColumnIndex pColumn) { return NarrowestColumnWidth(pColumn); });
  pView.SetEmptyListMessage({});
  // A file-type icon before each name.
  fFileTypeIcons = std::make_unique<TThemeFileTypeImages>(
      QSize(ScaleToControlDpi(&pView, 16), ScaleToControlDpi(&pView, 16)));
  pView.SetImages(fFileTypeIcons.get());
  pView.OnGetImageIndex = [this](TVirtualStringTree&, TVirtualNode* pNode, TVTImageKind pKind,
                                 TColumnIndex pColumn, bool&, int& pIndex) {
    if ((pKind == TVTImageKind::ikNormal || pKind == TVTImageKind::ikSelected) &&
        GetColumnId(pColumn) == Own(TViewType::vt_Name))
      pIndex = FileTypeIconOf(pNode);
  };
  pView.OnGetHint = [this](TVirtualStringTree&, TVirtualNode* pNode, TColumnIndex,
                           std::string& pHint) {
    if (TItem item = ItemOfNode(pNode))
      pHint = item->GetFormattedString(Own(TViewType::vt_DisplayPath));
  };
  // A name edited in place is a rename of its item, by the item's root.
  pView.OnNewText = [this](TVirtualStringTree&, TVirtualNode* pNode, TColumnIndex,
                           const std::string& pNewText) { RenameInPlace(pNode, pNewText); };
}

bool TResultListPresenter::EditName(TVirtualNode* pNode) {
  if (!fView || !pNode)
    return false;
  TVTCommonEvents* events = GetListEvents();
  if (events && !events->Editing(pNode))
    return false;
  const TItem item = ItemOfNode(pNode);
  if (!item)
    return false;
  const TColumnIndex column = IndexOfColumn(Own(TViewType::vt_Name));
  if (column == NoColumn)
    return false;
  // The name without its extension is chosen, as file managers do.
  return fView->EditNode(pNode, column, NameWithoutExtensionLength(fView->Text(pNode, column)));
}

void TResultListPresenter::RenameInPlace(TVirtualNode* pNode, const std::string& pNewName) {
  const TItem item = ItemOfNode(pNode);
  if (!item || !HasCommandRunner())
    return;
  // An emptied name is no name; the runner would ask for one instead.
  if (pNewName.empty()) {
    TDialog::Show(Translate("The name is not a valid file name."), TVellDialogType::dtInformation,
                  TVellDialogButtons{TVellDialogButton::dbOk}, TVellDialogResult::drOk);
    return;
  }
  RunCommand({item}, TShellCommand::Create(TShellAction::saRename, pNewName));
}

// --- Columns ----------------------------------------------------------------------------

std::vector<TShellColumnId> TResultListPresenter::GetDefaultAvailableMetaData() {
  using enum TViewType;
  return {Own(vt_Name),
          Own(vt_DisplayPathWithoutName),
          Own(vt_Size),
          Own(vt_LastChange),
          Own(vt_LastAccess),
          Own(vt_CreationDate),
          Own(vt_FileType),
          Own(vt_Attributes),
          Own(vt_Extension),
          Own(vt_MD5),
          Own(vt_Owner),
          Own(vt_Permissions),
          TShellColumns::Keywords()};
}

std::vector<TShellColumnId>
TResultListPresenter::GetAdditionallyAvailableMetaData(std::vector<TShellColumnId> pColumns) {
  using enum TViewType;
  for (TViewType type : {vt_Hardlinks, vt_Version, vt_Allocated, vt_DirLevelAbsolute, vt_PathLength,
                         vt_UserFullName})
    pColumns.push_back(Own(type));
  return pColumns;
}

std::vector<TShellColumnId> TResultListPresenter::GetAvailableColumns() {
  return GetAdditionallyAvailableMetaData(GetDefaultAvailableMetaData());
}

// --- The presenter's operations -----------------------------------------------------------

void TResultListPresenter::Update(const TItem& pObject, TUpdateLevel pUpdateLevel) {
  TVellBaseSearchListPresenter::Update(pObject, pUpdateLevel);
  if (!fView)
    return;
  TVTMiscOptions misc = fView->MiscOptions();
  if (fOptions->GetShowCheckBoxes()) {
    misc.Include(TVTMiscOption::toCheckSupport);
  } else if (misc.Contains(TVTMiscOption::toCheckSupport) ||
             (GetResultSummary() &&
              GetResultSummary()->NumberOfItems(TMarkState::ms_Checked) > 0)) {
    // Only when there is something to clear: every options change (a
    // stored sort column too) comes here, and the walk initialises every
    // row of the list.
    for (TVirtualNode* node = fView->GetFirst(); node; node = fView->GetNext(node))
      fView->SetCheckState(node, TCheckState::csUncheckedNormal);
    misc.Exclude(TVTMiscOption::toCheckSupport);
  }
  fView->SetMiscOptions(misc);
  ShowSearchStateMessage();
  fView->SetShowMasterCheckbox(fOptions->GetShowCheckBoxes());
}

std::string TResultListPresenter::SearchStateMessage() const {
  if (!fSearch)
    return {};
  std::shared_ptr<ISearchBoxPresenter> searchBox;
  std::shared_ptr<IPresenter<IHierarchicalObject>> presenter;
  if (fPresenterManager && fPresenterManager->TryGetPresenter(SearchBoxPresenterID, presenter))
    searchBox = std::dynamic_pointer_cast<ISearchBoxPresenter>(presenter);
  const std::string diagnostic = searchBox ? searchBox->GetQueryDiagnostic() : std::string();
  switch (fSearch->AsSearch()->GetSearchState()) {
  case TSearchState::ssInitializing:
    return Translate(TResultListTexts::Scanning);
  case TSearchState::ssSearching:
    return Translate(TResultListTexts::Searching);
  case TSearchState::ssFinished:
    if (diagnostic.empty())
      return Translate(TResultListTexts::NothingFound);
    return Translate(TResultListTexts::NothingFound) + "\n\n" + diagnostic;
  case TSearchState::ssDiscarded:
    // A pattern that could not be searched discards the search.
    if (searchBox && searchBox->IsQueryRefused())
      return diagnostic;
    break;
  }
  return {};
}

void TResultListPresenter::ShowSearchStateMessage() {
  if (fView)
    fView->SetEmptyListMessage(SearchStateMessage());
}

void TResultListPresenter::LanguageChanged() {
  TVellBaseListPresenter::LanguageChanged();
  ShowSearchStateMessage();
}

TSortDirection TResultListPresenter::GetSortDirection(const TShellColumnId& pColumnId) {
  // The stored direction belongs to the stored column only: asked for
  // another one (a header click after a sort by date) it would turn that
  // column's first direction around.
  if (fView && pColumnId == fOptions->GetSortBy() && fView->Header().SortColumn() != NoColumn &&
      fView->Header().SortColumn() == IndexOfColumn(fOptions->GetSortBy()))
    return fOptions->GetSortDirection();
  return IsDescendingByDefault(pColumnId) ? TSortDirection::sdDescending
                                          : TSortDirection::sdAscending;
}

void TResultListPresenter::HeaderClick(const TVTHeaderHitInfo& pHitInfo) {
  if (!fView)
    return;
  const TShellColumnId column = GetColumnId(pHitInfo.Column);
  if (pHitInfo.Column != NoColumn && pHitInfo.Column != fView->Header().SortColumn() &&
      IsDateColumn(column)) {
    // A date column shows the newest items first on its first click.
    fView->Header().SetSortDirection(TSortDirection::sdDescending);
    fView->Header().SetSortColumn(pHitInfo.Column);
    if (!fView->AutoOptions().Contains(TVTAutoOption::toAutoSort))
      ReSort();
  } else {
    TVellBaseSearchListPresenter::HeaderClick(pHitInfo);
  }
  StoreSortColumn();
}

void TResultListPresenter::StoreSortColumn() {
  const TColumnIndex sortColumn = fView->Header().SortColumn();
  if (sortColumn != NoColumn)
    fOptions->SetSortBy(GetColumnId(sortColumn));
  fOptions->SetSortDirection(fView->Header().SortDirection());
}

bool TResultListPresenter::InvokeCommandOnSelected(const TShellCommand& pCommand) {
  if (fOptions->GetMinimizeOnOpen() && pCommand.Action() == TShellAction::saDefault &&
      fHooks.MinimizeMainWindow)
    fHooks.MinimizeMainWindow();
  // Pasting goes into the one selected folder (the base refuses anything
  // else); the list itself is no folder to paste into, so a paste with no
  // row selected does nothing.
  if (pCommand.Action() == TShellAction::saPaste && GetSelCount() == 0)
    return true;
  return TVellBaseSearchListPresenter::InvokeCommandOnSelected(pCommand);
}

std::string TResultListPresenter::ShowContextMenu(const TPoint& pPoint) {
  if (fHooks.ShowPopupMenu)
    fHooks.ShowPopupMenu(pPoint.X, pPoint.Y);
  return {};
}

bool TResultListPresenter::IsRowOf(TVirtualNode* pNode, const std::string& pPath) {
  const TItem item = ItemOfNode(pNode);
  if (!item)
    return false;
  std::string path = item->GetFullPath();
  if (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path == pPath;
}

void TResultListPresenter::SelectWhenListed(std::string pPath) {
  fSelectWhenListed.clear();
  if (!fView)
    return;
  for (TVirtualNode* node = fView->GetFirst(); node; node = fView->GetNext(node))
    if (IsRowOf(node, pPath)) {
      fView->ClearSelection();
      fView->SetSelected(node, true);
      fView->SetFocusedNode(node);
      return;
    }
  fSelectWhenListed = std::move(pPath);
}

void TResultListPresenter::InitializeNewNode(TVirtualNode* pNode) {
  TVellBaseSearchListPresenter::InitializeNewNode(pNode);
  SelectIfAwaited(pNode);
}

void TResultListPresenter::InitializeNewNodes(TVirtualNode* const* pNodes, size_t pCount) {
  TVellBaseSearchListPresenter::InitializeNewNodes(pNodes, pCount);
  for (size_t i = 0; i < pCount && !fSelectWhenListed.empty(); ++i)
    SelectIfAwaited(pNodes[i]);
}

void TResultListPresenter::SelectIfAwaited(TVirtualNode* pNode) {
  if (fSelectWhenListed.empty() || !IsRowOf(pNode, fSelectWhenListed))
    return;
  fSelectWhenListed.clear();
  fView->ClearSelection();
  fView->SetSelected(pNode, true);
  fView->SetFocusedNode(pNode);
}

void TResultListPresenter::CopyToClipboard(const std::vector<TShellColumnId>& pColumns,
                                           bool pSelectedOnly) {
  std::string text;
  if (fView) {
    const std::string separator = pColumns.size() >= 2 ? LocaleListSeparator() : std::string();
    TVirtualNode* node = pSelectedOnly ? fView->GetFirstSelected() : fView->GetFirst();
    while (node) {
      if (TItem item = ItemOfNode(node)) {
        for (const TShellColumnId& column : pColumns) {
          text += item->GetFormattedString(column);
          text += separator;
        }
      }
      node = pSelectedOnly ? fView->GetNextSelected(node) : fView->GetNext(node);
      if (node)
        text += "\r\n";
    }
  }
  std::shared_ptr<IVellClipboard> clipboard = fClipboard ? fClipboard : GetClipboardWithRetry();
  CopyToClipboardWithRetry(clipboard.get(), text);
  if (text.empty() && clipboard) {
    // CopyToClipboardWithRetry skips an empty text; the clipboard is
    // replaced all the same, so that no older copy is pasted by mistake.
    clipboard->SetContent({});
  }
}

// --- Searches ---------------------------------------------------------------------------------

void TResultListPresenter::SearchStarted(TObject* pSearch, TSearchState pState) {
  TVellBaseSearchListPresenter::SearchStarted(pSearch, pState);
  RunInMainThread([this] {
    if (!fView)
      return;
    // While hits arrive they stay in the order of their arrival.
    if (!fOptions->GetAutoSort())
      fView->Header().SetSortColumn(NoColumn);
    ShowSearchStateMessage();
  });
}

void TResultListPresenter::SearchFinished() {
  if (!GetResultList() || IsApplicationTerminated() || IsCancellationRequested())
    return;
  if (!TDispatcher::IsMainThread()) {
    RunInMainThread([this] { SearchFinished(); });
    return;
  }
  // A search discarded while the list sorts (a new one typed meanwhile)
  // clears the rows only once the sort has ended.
  if (DeferUntilSorted(TAfterSort::asCall, [this] { SearchFinished(); }))
    return;
  {
    std::shared_ptr<TVellWaitCursor> cursor;
    if (!TVELLCommonGlobalOptions::NoGUIMode() && fView && fView->Header().SortColumn() != NoColumn)
      cursor = TVellWaitCursor::Show();
    // The base applies the hits still queued and sorts once.
    TVellBaseSearchListPresenter::SearchFinished();
  }
  if (fCancellationToken)
    fCancellationToken->Cancel();
  switch (fSearch ? fSearch->AsSearch()->GetSearchState() : TSearchState::ssDiscarded) {
  case TSearchState::ssDiscarded:
    ShowSearchStateMessage();
    ClearUpdateQueue();
    ClearPreview();
    ClearResults();
    if (fSearch)
      if (std::shared_ptr<TResultList> errors = fSearch->AsSearch()->GetErrorList())
        errors->Clear();
    break;
  case TSearchState::ssFinished: {
    const int32_t found = GetResultSummary()->NumberOfItems(TMarkState::ms_All);
    if (!TVELLCommonGlobalOptions::NoGUIMode())
      TVELLNotification::Notify(
          NotificationTitle(),
          FormatPlaceholdersInt1(Translate("{0} objects have been found"), found), false, true);
    ProcessClipboardSwitch();
    ShowSearchStateMessage();
    ReportInaccessiblePaths();
    break;
  }
  default:
    break;
  }
  fCancellationToken = std::make_shared<TCancellationToken>();
}

std::string TResultListPresenter::NotificationTitle() const {
  return ProductInfo().ProductName() + " ";
}

void TResultListPresenter::ProcessClipboardSwitch() {
  // The switches ask for the hits of the start's search, not of every later
  // one.
  if (fClipboardSwitchDone)
    return;
  fClipboardSwitchDone = true;
  const std::string commandLine = fOptions->GetCommandLine({}, false);
  if (!TVellCommandLineParser::FindSwitch("clipboard", commandLine))
    return;
  CopyToClipboard(GetColumns(), false);
  TVELLNotification::Notify(NotificationTitle(), Translate(TResultListTexts::TasksProcessed), false,
                            false);
  if (TVellCommandLineParser::FindSwitch("close", commandLine) && fHooks.CloseMainWindow)
    fHooks.CloseMainWindow();
}

void TResultListPresenter::ReportInaccessiblePaths() {
  if (!fSearch)
    return;
  std::shared_ptr<TResultList> errors = fSearch->AsSearch()->GetErrorList();
  if (!errors)
    return;
  const std::vector<TItem> items = errors->ToArray();
  if (items.empty())
    return;
  std::shared_ptr<IDriveListPresenter> locations;
  if (fPresenterManager) {
    std::shared_ptr<IPresenter<IHierarchicalObject>> presenter;
    if (fPresenterManager->TryGetPresenter(DriveListPresenterID, presenter))
      locations = std::dynamic_pointer_cast<IDriveListPresenter>(presenter);
  }
  std::string message;
  for (const TItem& item : items) {
    if (!message.empty())
      message += ", ";
    const std::string error = item->GetFormattedString(Own(TViewType::vt_Error));
    message += error;
    // Entries of a location that could not be searched (a file whose
    // content cannot be read) leave the location itself reachable: marked
    // unavailable, it would drop out of every later search.
    if (locations && !error.starts_with(TBaseSearchWorkItem::cEvaluationErrorText))
      locations->SetPathAvailable(item->GetFormattedString(Own(TViewType::vt_FullPath)), false);
  }
  // No box: the search goes on being typed. The status bar's link says
  // what could not be read and opens the list; the next run collects its
  // own.
  TDebug::Log(std::string(TResultListTexts::InaccessiblePathsTitle) + " " + message);
}

void TResultListPresenter::ClearPreview() {
  if (!fPresenterManager)
    return;
  for (const auto& presenter :
       fPresenterManager->FindPresenters({}, true, TPresenterIDs{PreviewPresenterID}))
    presenter->Update(nullptr, TUpdateLevel::ualFull);
}

void TResultListPresenter::ClearResults() {
  Mapper().Reset();
  if (fView) {
    fView->Clear();
    fView->Invalidate();
  }
  // The tiles must not keep the nodes just freed.
  SynchronizeThumbnailView();
  SetUpdateOnElements(TReactOnElementsConfiguration::None);
  if (std::shared_ptr<TResultList> list = GetResultList())
    list->Clear();
  SetUpdateOnElements(TReactOnElementsConfiguration::All);
  // A fresh summary (and provider) for the next search.
  ResultListReplaced();
}

void TResultListPresenter::Dispose() {
  fHooks = {};
  // The pictures die with the presenter, the view may stay.
  if (fView) {
    fView->OnGetImageIndex = nullptr;
    fView->SetImages(nullptr);
    fView->Header().SetNarrowestWidths(nullptr);
  }
  TVellBaseSearchListPresenter::Dispose();
}

} // namespace norvane
