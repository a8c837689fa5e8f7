/*
 * Runs an editable grid of patterns: a header whose section widths the row controls follow, rows
 * in a scroll box below it, and an optional bar with add and remove buttons. Patterns enter
 * through Assign and AddPatterns, which the dialog, paste and file import use, and leave through
 * AssignTo, which reads the rows back for the dialog, copy and export. fRows and fRowLayout must
 * hold the same rows in the same order, so code that adds, moves or deletes a row changes both.
 * Rows report changes, clicks and focus through callbacks set in AddPatternGridPanel, and
 * selection changes are followed by UpdateButtons. The target list may be shared between grids,
 * and the row margin and the preview switch are process-wide.
 */
#include "searchui/PatternManagerEx.h"

#include "foundation/IOFiles.h"
#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/Exceptions.h"
#include "searchui/PatternGridRules.h"
#include "searchui/detail/PatternIcons.h"
#include "services/Progress.h"
#include "settings/GlobalOptions.h"
#include "settings/OptionsReaderWriter.h"
#include "settings/Rtti.h"
#include "settings/XmlHelpers.h"
#include "ui/ButtonEx.h"
#include "ui/ComboBox.h"
#include "ui/Component.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/DialogsInput.h"
#include "ui/ImageList.h"
#include "ui/Resources.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace norvane {
namespace {

// Kept in pixels at 96 dpi and scaled by the grid that uses it. It belongs to the process, so one
// grid's setting also counts for rows that another grid adds later.
int gPatternTopAndBottomMargin = 0;
bool gPatternPreviewEnabled = true;

// The length is passed along, so the view need not end in a null character.
QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

/// The named target of a column; EUnknownValueException for any other.
TPatternTarget TargetOfColumn(const TShellColumnId& pColumn) {
  TPatternTarget target{};
  if (TryGetPatternTarget(pColumn, target))
    return target;
  return TMetaDataColumnHelper::ToPatternTarget(pColumn);
}

/// Reads the pattern list of an XML document: its root element (the
/// clipboard form), or the first child holding one (a settings file, as
/// the XML export writes it). False when the document holds none.
bool ReadPatternListXml(TPatternList& pList, IOptionsReaderWriter& pStorage) {
  // Compares only the end of the lower-cased type name, so "TPatternList" matches as well as a
  // name with some other prefix.
  auto isList = [&] { return LowerCase(pStorage.ReadObjectType()).ends_with("patternlist"); };
  if (isList()) {
    pList.ReadProperties(pStorage, {});
    return true;
  }
  // Without a child the reader has not moved, so there is no section to step back out of.
  if (!pStorage.MoveToFirstChild())
    return false;
  bool found = false;
  do {
    if (isList()) {
      pList.ReadProperties(pStorage, {});
      found = true;
      break;
    }
  } while (pStorage.MoveToNextSibling());
  // Runs whether or not a list was found, so the caller gets the reader back in the section where
  // it stood.
  pStorage.MoveToParentSection();
  return found;
}

// Offered by both the import and the export dialog.
const TFileFilters cPatternFileTypes{TFileFilter::ffAllFiles, TFileFilter::ffText,
                                     TFileFilter::ffCsv, TFileFilter::ffXml};

} // namespace

int PatternTopAndBottomMargin() {
  return gPatternTopAndBottomMargin;
}
bool PatternPreviewEnabled() {
  return gPatternPreviewEnabled;
}
void SetPatternPreviewEnabled(bool pValue) {
  gPatternPreviewEnabled = pValue;
}

// --- TPatternTargetList ----------------------------------------------------------

bool TPatternTargetList::Contains(const TShellColumnId& pColumn) const {
  return std::find(fItems.begin(), fItems.end(), pColumn) != fItems.end();
}

void TPatternTargetList::Add(const TShellColumnId& pColumn) {
  // A column already listed is neither added twice nor reported to the handlers.
  if (Contains(pColumn))
    return;
  fItems.push_back(pColumn);
  // A copy: a handler may add or remove handlers.
  const auto handlers = fHandlers;
  for (const auto& [cookie, handler] : handlers)
    handler(pColumn);
}

// Replaces the whole list as given, without dropping duplicates and without calling the change
// handlers; only Add notifies.
void TPatternTargetList::Assign(std::vector<TShellColumnId> pColumns) {
  fItems = std::move(pColumns);
}

int TPatternTargetList::AddChangeHandler(THandler pHandler) {
  // The counter only goes up, so the cookie of a removed handler is not handed out again and a
  // late second removal cannot hit a newer handler.
  const int cookie = fNextCookie++;
  fHandlers.emplace_back(cookie, std::move(pHandler));
  return cookie;
}

void TPatternTargetList::RemoveChangeHandler(int pCookie) {
  std::erase_if(fHandlers, [pCookie](const auto& pEntry) { return pEntry.first == pCookie; });
}

// --- TPatternDialogConfig --------------------------------------------------------

TPatternDialogConfig TPatternDialogConfig::Default() {
  TPatternDialogConfig config;
  config.AvailablePatternTypes = {TPatternType::ptyInclude, TPatternType::ptyExclude};
  config.OptionalColumns = {TOptionalColumn::hcActive, TOptionalColumn::hcAction,
                            TOptionalColumn::hcPatternType};
  config.DefaultPatternType = TPatternType::ptyInclude;
  return config;
}

// Offers include patterns only. ShowPatternDialog adds the Action column just for the pair of
// include and exclude, so here the grid keeps to the pattern, its target and its type.
TPatternDialogConfig TPatternDialogConfig::Simple() {
  TPatternDialogConfig config = Default();
  config.AvailablePatternTargets = {PatternTargetColumn(TPatternTarget::ptaObjectName),
                                    PatternTargetColumn(TPatternTarget::ptaFullPath)};
  config.AvailablePatternTypes = {TPatternType::ptyInclude};
  config.OptionalColumns = {TOptionalColumn::hcPatternType};
  return config;
}

// --- TPatternManagerEx -------------------------------------------------------------

TOptionalColumns TPatternManagerEx::DefaultColumns() {
  return {TOptionalColumn::hcActive, TOptionalColumn::hcAction, TOptionalColumn::hcPatternType};
}

TPatternManagerEx::TPatternManagerEx(QWidget* pParent, TOptionalColumns pColumns)
    : QWidget(pParent), fColumns(pColumns), fTargets(std::make_shared<TPatternTargetList>()),
      fDefaultTarget(PatternTargetColumn(TPatternTarget::ptaObjectName)) {
  // A new grid starts the shared margin at zero; a host that wants a margin sets it after
  // construction.
  gPatternTopAndBottomMargin = 0;
  std::vector<TShellColumnId> targets;
  for (TPatternTarget target :
       {TPatternTarget::ptaFullPath, TPatternTarget::ptaOwner, TPatternTarget::ptaParentFolderName,
        TPatternTarget::ptaAnyParentFolderName, TPatternTarget::ptaFileContent,
        TPatternTarget::ptaFileContentCaseInsensitive, TPatternTarget::ptaObjectName})
    targets.push_back(PatternTargetColumn(target));
  // Assign keeps the order written above, whereas SetAvailablePatternTargets sorts by the
  // enumeration.
  fTargets->Assign(std::move(targets));

  auto* layout = new QVBoxLayout(this);
  const int margin = ScaleToControlDpi(this, 8);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(margin);
  fScrollBox = new THeaderScrollBox(this);
  fScrollBox->setFocusPolicy(Qt::StrongFocus);
  fScrollBox->setFrameShape(QFrame::StyledPanel);
  // UpdateSectionWidths addresses the sections by the number of their TGridColumn value, so these
  // captions must stay in the order of that enumeration.
  for (const char* caption :
       {TrNoop("Active"), TrNoop("Action"), TrNoop("Pattern"), TrNoop("Match Against"),
        TrNoop("Type"), TrNoop("Delete"), TrNoop("Add")})
    fScrollBox->AddHeaderSection(Tr(caption));
  fRowLayout = new QVBoxLayout(fScrollBox->Panel());
  fRowLayout->setContentsMargins(0, 0, 0, 0);
  fRowLayout->setSpacing(1);
  // The stretch takes the spare height and keeps the rows at the top. It must stay the last layout
  // item, which is why rows are inserted before it and not appended.
  fRowLayout->addStretch(1);
  layout->addWidget(fScrollBox, 1);
  fScrollBox->OnResize = [this] { UpdateSectionWidths(); };
  fScrollBox->OnHeaderSectionResize = [this](QHeaderView*, int pSection) {
    SectionResized(pSection);
  };
  // Lets eventFilter see wheel events before the scroll box handles them.
  fScrollBox->viewport()->installEventFilter(this);
  // Needs the layout made above, because the button bar is appended to it below the scroll box.
  SetShowBottomButtons(true);
  UpdateSectionWidths();
}

TPatternManagerEx::~TPatternManagerEx() {
  // The rows go first: they leave the shared target list.
  fDestroying = true;
  // With fDestroying set, DeleteRow no longer hands the focus from row to row while they go.
  ClearRows();
}

int TPatternManagerEx::RowHeight() const {
  // 34 pixels at 96 dpi, or what a box of the current font needs; measured
  // once per font, not per row.
  if (fRowHeight == 0) {
    // An unparented box serves only to measure. Zero in fRowHeight means "not measured", and
    // changeEvent sets it back to that when the font changes.
    TVellComboBox probe;
    probe.setFont(font());
    // At 96 dpi a box 26 pixels high gives max(34, 32) = 34, and one of 32 pixels gives max(34,
    // 38) = 38.
    fRowHeight = std::max(ScaleToControlDpi(this, 34),
                          probe.sizeHint().height() + ScaleToControlDpi(this, 6));
  }
  return fRowHeight;
}

int TPatternManagerEx::HeightForRows(int pRowCount) const {
  const int margin = ScaleToControlDpi(this, 8);
  const int rowHeight = RowHeight() + 2 * ScaleToControlDpi(this, gPatternTopAndBottomMargin);
  // The layout spacing is counted once per row, as the last row is also followed by the stretch.
  // With rows of 34 pixels, spacing 1 and no extra margin, five rows take 5 * 35 = 175 pixels
  // besides header, frame and margins.
  int height = 2 * margin + 2 * fScrollBox->frameWidth() +
               fScrollBox->HeaderControl()->sizeHint().height() +
               pRowCount * (rowHeight + fRowLayout->spacing());
  if (fButtonPanel)
    height += margin + fButtonPanel->sizeHint().height();
  return height;
}

void TPatternManagerEx::SetShowBottomButtons(bool pValue) {
  if (pValue == (fButtonPanel != nullptr))
    return;
  if (!pValue) {
    // The buttons are children of the panel and die with it, so their pointers are cleared too;
    // UpdateButtons takes a null fRemoveButton as "no bar".
    delete fButtonPanel;
    fButtonPanel = nullptr;
    fAddButton = fRemoveButton = nullptr;
    return;
  }
  fButtonPanel = new QWidget(this);
  fButtonPanel->setObjectName(objectName() + "_ButtonPanel");
  auto* bar = new QHBoxLayout(fButtonPanel);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(ScaleToControlDpi(this, 8));
  bar->addStretch(1);
  TVellImageCollection* images = &TVellResources::Instance().ImageCollection();
  auto make = [&](const char* pCaption, const char* pHint, int pImage) {
    auto* button = new TButtonEx(fButtonPanel);
    button->SetCaption(pCaption);
    button->setToolTip(Tr(pHint));
    button->SetImages(images);
    button->SetImageIndex(pImage);
    button->setIcon(detail::PatternCommandIcon(pImage));
    button->SetImageMargins(QMargins(4, 0, 4, 0));
    button->SetTextAlign(TAlignment::taLeftJustify);
    button->SetMinWidthConstraint(100);
    button->setMinimumHeight(ScaleToControlDpi(this, 28));
    bar->addWidget(button);
    return button;
  };
  fAddButton =
      make(TrNoop("&Add"), TrNoop("Adds a new pattern to the list."), detail::cImageAddBlue);
  fAddButton->setObjectName(objectName() + "_AddButton");
  fRemoveButton = make(TrNoop("&Remove"), TrNoop("Removes the selected pattern(s) from the list."),
                       detail::cImageBlock);
  fRemoveButton->setObjectName(objectName() + "_DeleteButton");
  fRemoveButton->setEnabled(false);
  // The cast relies on the constructor having installed a QVBoxLayout on the grid.
  static_cast<QVBoxLayout*>(layout())->addWidget(fButtonPanel);
  connect(fAddButton, &QPushButton::clicked, this, [this] { AddNewPattern(); });
  connect(fRemoveButton, &QPushButton::clicked, this, [this] { DeleteSelected(); });
  UpdateButtons();
}

// Gives the other shown sections the width their texts need and the pattern section what is left.
// It has to run again when the columns, the targets, the font or the size of the grid change.
void TPatternManagerEx::UpdateSectionWidths() {
  QHeaderView* header = fScrollBox->HeaderControl();
  const QFontMetrics metrics(header->font());
  const int sectionPadding = ScaleToControlDpi(this, 18);
  const int comboPadding = ScaleToControlDpi(this, 48);
  // The resizes below come back through SectionResized. The flag makes it ignore them, so the rows
  // are placed once at the end and not once per section.
  fUpdatingSections = true;
  auto show = [&](TGridColumn pColumn, bool pShown, int pWidth) {
    const int index = static_cast<int>(pColumn);
    header->setSectionHidden(index, !pShown);
    if (pShown)
      header->resizeSection(index, pWidth);
  };
  // Fixes all sections first; the pattern section alone is made draggable again further down.
  header->setSectionResizeMode(QHeaderView::Fixed);
  show(TGridColumn::gcActive, fColumns.Contains(TOptionalColumn::hcActive),
       metrics.horizontalAdvance(Tr("Active")) + sectionPadding);
  show(TGridColumn::gcAction, fColumns.Contains(TOptionalColumn::hcAction),
       TPatternGridPanel::GetComboActionTextWidth(header) + comboPadding);
  show(TGridColumn::gcTarget, true,
       TPatternGridPanel::GetComboPatternTargetTextWidth(header, fTargets->Items()) + comboPadding);
  show(TGridColumn::gcType, fColumns.Contains(TOptionalColumn::hcPatternType),
       TPatternGridPanel::GetComboTypeTextWidth(header) + comboPadding);
  const bool buttons = fColumns.Contains(TOptionalColumn::hcButtons);
  show(TGridColumn::gcDelete, buttons, metrics.horizontalAdvance(Tr("Delete")) + sectionPadding);
  show(TGridColumn::gcAdd, buttons, metrics.horizontalAdvance(Tr("Add")) + sectionPadding);
  int others = 0;
  // Hidden sections are left out, so their room falls to the pattern section.
  for (int i = 0; i < header->count(); ++i)
    if (i != static_cast<int>(TGridColumn::gcPattern) && !header->isSectionHidden(i))
      others += header->sectionSize(i);
  const int minimum =
      metrics.horizontalAdvance(Tr("Pattern")) + sectionPadding + ScaleToControlDpi(this, 60);
  const int pattern = static_cast<int>(TGridColumn::gcPattern);
  header->setSectionResizeMode(pattern, QHeaderView::Interactive);
  // The header's own limit is only ever lowered here. If it were above the pattern minimum, the
  // header would overrule the width computed below.
  header->setMinimumSectionSize(std::min(minimum, header->minimumSectionSize()));
  // The room the box offers whether or not its vertical scroll bar shows,
  // so that the bar appearing never asks for a horizontal one.
  const int room = fScrollBox->width() - 2 * fScrollBox->frameWidth() -
                   style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, fScrollBox);
  // Say the box is 560 wide with a frame of 1 and a scroll bar of 17: the room is 541, and with
  // 300 for the other sections the pattern gets 241. If the others took 480, only 61 would be
  // left, so the minimum wins and the row becomes wider than the box.
  header->resizeSection(pattern, std::max(minimum, room - others));
  fUpdatingSections = false;
  fScrollBox->UpdateLogicalWidth();
  for (TPatternGridPanel* row : fRows)
    row->ResizeSubControls();
}

void TPatternManagerEx::SectionResized(int pSection) {
  (void)pSection;
  if (fUpdatingSections)
    return;
  // Every later control moves with the section, so the rows are placed
  // anew (only the built ones have controls).
  for (TPatternGridPanel* row : fRows)
    row->ResizeSubControls();
}

void TPatternManagerEx::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  UpdateSectionWidths();
}

void TPatternManagerEx::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  if (pEvent->type() == QEvent::FontChange) {
    // Forces RowHeight to measure again with the new font; without it the cached height would
    // stay.
    fRowHeight = 0;
    const int height = RowHeight();
    for (TPatternGridPanel* row : fRows)
      row->setFixedHeight(height + 2 * ScaleToControlDpi(this, gPatternTopAndBottomMargin));
    // The section widths come from text widths and so depend on the font as well.
    UpdateSectionWidths();
  }
}

// The columns are handed to a row when it is made, and hcButtons even decides its class, so set
// them before adding patterns, as ShowPatternDialog does.
void TPatternManagerEx::SetOptionalColumns(TOptionalColumns pColumns) {
  if (fColumns == pColumns)
    return;
  const bool buttons = pColumns.Contains(TOptionalColumn::hcButtons);
  fColumns = pColumns;
  const int width = ScaleToControlDpi(this, buttons ? 660 : 560);
  // A grid that a layout places keeps the layout's width.
  if (width != this->width() && (!parentWidget() || !parentWidget()->layout()))
    resize(width, height());
  UpdateSectionWidths();
}

TPatternTarget TPatternManagerEx::DefaultPatternTarget() const {
  return TargetOfColumn(fDefaultTarget);
}

void TPatternManagerEx::SetDefaultPatternTarget(TPatternTarget pTarget) {
  fDefaultTarget = PatternTargetColumn(pTarget);
  // Keeps the default choosable. If the column is new to the list, its change handlers are told,
  // including those of others that share the list.
  fTargets->Add(fDefaultTarget);
}

// Returns the targets in list order. A column that TargetOfColumn cannot convert makes the whole
// call throw.
std::vector<TPatternTarget> TPatternManagerEx::AvailablePatternTargets() const {
  std::vector<TPatternTarget> targets;
  for (const TShellColumnId& column : fTargets->Items())
    targets.push_back(TargetOfColumn(column));
  return targets;
}

void TPatternManagerEx::SetAvailablePatternTargets(const std::vector<TPatternTarget>& pTargets) {
  std::vector<TPatternTarget> sorted = pTargets;
  // std::unique drops only neighbouring equals, so the sort must come first. It also means that
  // the targets appear in enumeration order and not in the order the caller gave.
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<TShellColumnId> columns;
  for (TPatternTarget target : sorted)
    columns.push_back(PatternTargetColumn(target));
  // The default target must remain in the list. When the caller left it out, it goes to the end,
  // after the sorted ones.
  if (std::find(columns.begin(), columns.end(), fDefaultTarget) == columns.end())
    columns.push_back(fDefaultTarget);
  fTargets->Assign(std::move(columns));
  UpdateSectionWidths();
}

void TPatternManagerEx::SetAvailableTargets(std::shared_ptr<TPatternTargetList> pTargets) {
  // A null list is ignored, so fTargets stays usable without checks elsewhere. Rows receive the
  // list when they are made, so a shared one should be set before patterns are added.
  if (!pTargets || pTargets == fTargets)
    return;
  fTargets = std::move(pTargets);
  UpdateSectionWidths();
}

void TPatternManagerEx::SetInsertEmptyPanel(bool pValue) {
  if (fInsertEmptyPanel == pValue)
    return;
  fInsertEmptyPanel = pValue;
  // Switching it on gives an empty grid its first row; switching it off deletes the rows that hold
  // no pattern.
  EnsureEmptyPanel();
}

void TPatternManagerEx::SetShowLines(bool pValue) {
  if (fShowLines == pValue)
    return;
  fShowLines = pValue;
  for (TPatternGridPanel* row : fRows)
    row->SetShowLines(pValue);
}

void TPatternManagerEx::SetHighlightSelectedPatterns(bool pValue) {
  if (fHighlightSelectedPatterns == pValue)
    return;
  fHighlightSelectedPatterns = pValue;
  for (TPatternGridPanel* row : fRows)
    row->SetHighlightSelectedPatterns(pValue);
}

void TPatternManagerEx::SetPatternTopAndBottomMargin(int pMargin) {
  // Negative margins count as zero. The value is stored for the whole process, but only the rows
  // of this grid are adjusted here.
  gPatternTopAndBottomMargin = std::max(0, pMargin);
  const int margin = ScaleToControlDpi(this, gPatternTopAndBottomMargin);
  const int height = RowHeight();
  for (TPatternGridPanel* row : fRows) {
    // The margin is added above and below: a margin of 4 turns a row of 34 pixels into one of 42.
    row->setFixedHeight(height + 2 * margin);
    row->SetTopAndBottomMargin(margin);
  }
}

TPatternGridPanel* TPatternManagerEx::GetPatternGridPanel(int pIndex) const {
  return pIndex >= 0 && pIndex < Count() ? fRows[static_cast<size_t>(pIndex)] : nullptr;
}

TPatternGridPanel* TPatternManagerEx::GetSelectedPanel() const {
  // Searches from the bottom, so of several selected rows the lowest is returned.
  // PreviewSelectedPanel goes the other way and takes the topmost one with a pattern.
  for (auto row = fRows.rbegin(); row != fRows.rend(); ++row)
    if ((*row)->Selected())
      return *row;
  return nullptr;
}

// Makes a row at the end of the grid, empty when pPattern is null. It neither selects nor focuses
// the row and does not call the grid's OnChange itself; AddNewPattern does the selecting, moving
// and focusing.
TPatternGridPanel*
TPatternManagerEx::AddPatternGridPanel(const std::shared_ptr<IPattern>& pPattern) {
  QWidget* panel = fScrollBox->Panel();
  QHeaderView* header = fScrollBox->HeaderControl();
  TPatternGridPanel* row = nullptr;
  if (fColumns.Contains(TOptionalColumn::hcButtons)) {
    auto* buttons =
        new TPatternGridPanelB(panel, header, fTargets, fDefaultTarget, fDefaultType, fColumns);
    // The clicked button sits inside the row, so the row must not be deleted from within its own
    // click handler.
    buttons->SetOnDeleteButtonClickB([this](TPatternGridPanelB* pRow) { DeleteRowLater(pRow); });
    buttons->SetOnAddButtonClickB([this](TPatternGridPanelB*) { AddNewPattern(); });
    row = buttons;
  } else {
    row = new TPatternGridPanel(panel, header, fTargets, fDefaultTarget, fDefaultType, fColumns);
  }
  // Its name tells the rows of the grid apart (in logs, tests and the
  // accessibility tree), as the component names of the other controls do.
  TComponentHelper::SetUniqueName(*row);
  row->HelpContext = HelpContext;
  row->SetAllowCustomTargets(fAllowCustomTargets);
  const int margin = ScaleToControlDpi(this, gPatternTopAndBottomMargin);
  row->setFixedHeight(RowHeight() + 2 * margin);
  row->SetTopAndBottomMargin(margin);
  row->SetShowLines(fShowLines);
  row->SetHighlightSelectedPatterns(fHighlightSelectedPatterns);
  // The callbacks are set before AssignPattern below, so anything the row reports while it is
  // being filled already reaches the grid.
  row->OnChange = [this](TPatternGridPanel*) {
    UpdateButtons();
    if (OnChange)
      OnChange();
  };
  row->OnMouseDown = [this](TPatternGridPanel* pRow, QMouseEvent* pEvent) {
    RowMouseDown(pRow, pEvent->button(), pEvent->modifiers());
  };
  // Entering a row makes it the only selected one, which replaces a selection of several rows.
  row->OnEnter = [this](TPatternGridPanel* pRow) {
    for (TPatternGridPanel* other : fRows)
      other->SetSelected(other == pRow);
    UpdateButtons();
  };
  row->OnTabOut = [this](TPatternGridPanel* pRow) { RowTabOut(pRow); };
  // A row may build its controls long after it was added, so its place in the tab order is settled
  // at that moment.
  row->OnInitialized = [this](TPatternGridPanel* pRow) { PlaceInTabOrder(pRow); };
  if (pPattern)
    row->AssignPattern(pPattern);
  // Must run before push_back: Count() is then still the index of the stretch. With three rows the
  // stretch is item 3, the new row takes 3 and the stretch moves to 4.
  fRowLayout->insertWidget(Count(), row);
  fRows.push_back(row);
  row->show();
  UpdateButtons();
  return row;
}

void TPatternManagerEx::PlaceInTabOrder(TPatternGridPanel* pRow) {
  const auto found = std::find(fRows.begin(), fRows.end(), pRow);
  if (found == fRows.end())
    return;
  // After the nearest built row above (or the body), so that Tab walks the
  // rows in their order whenever they were built.
  QWidget* previous = fScrollBox;
  // A reverse iterator made from found points at the row just above it, so the search runs upwards
  // from there. Rows not built yet have no controls to chain to and are passed over.
  for (auto above = std::make_reverse_iterator(found); above != fRows.rend(); ++above)
    if ((*above)->IsInitialized()) {
      previous = (*above)->ClassBox();
      break;
    }
  // The order of this list is the order in which Tab walks through a row.
  for (QWidget* control :
       {static_cast<QWidget*>(pRow->CheckBox()), static_cast<QWidget*>(pRow->TypeBox()),
        static_cast<QWidget*>(pRow->PatternEdit()), static_cast<QWidget*>(pRow->TargetBox()),
        static_cast<QWidget*>(pRow->ClassBox())}) {
    // setTabOrder moves the control to right behind the previous one. Whatever followed there,
    // such as a built row further down, then follows this row instead.
    QWidget::setTabOrder(previous, control);
    previous = control;
  }
}

// Steps in only when the next row exists but is not built yet. A built one is already part of the
// tab order, and after the last row Tab leaves the grid as usual.
void TPatternManagerEx::RowTabOut(TPatternGridPanel* pRow) {
  const auto found = std::find(fRows.begin(), fRows.end(), pRow);
  if (found == fRows.end() || found + 1 == fRows.end() || (*(found + 1))->IsInitialized())
    return;
  // The next row has not been seen yet: it is built now and takes the
  // focus once the focus change under way has ended.
  QPointer<TPatternGridPanel> next = *(found + 1);
  next->Initialize();
  // The row may be deleted before this call runs; the QPointer is then null and nothing is
  // focused.
  ExecuteLater(next, [next] {
    if (!next)
      return;
    // Takes the first control that accepts Tab, is not hidden and is enabled, so controls that are
    // hidden or switched off are skipped.
    for (QWidget* control :
         {static_cast<QWidget*>(next->CheckBox()), static_cast<QWidget*>(next->TypeBox()),
          static_cast<QWidget*>(next->PatternEdit()), static_cast<QWidget*>(next->TargetBox()),
          static_cast<QWidget*>(next->ClassBox())})
      if ((control->focusPolicy() & Qt::TabFocus) && !control->isHidden() && control->isEnabled()) {
        control->setFocus(Qt::TabFocusReason);
        return;
      }
  });
}

void TPatternManagerEx::AddNewPattern() {
  // The place is read before the new row takes over the selection. With several rows selected the
  // lowest one counts; -1 leaves the new row at the end.
  int after = -1;
  for (int i = 0; i < Count(); ++i)
    if (fRows[static_cast<size_t>(i)]->Selected())
      after = i;
  TPatternGridPanel* row = AddPatternGridPanel();
  for (TPatternGridPanel* other : fRows)
    other->SetSelected(other == row);
  // Moves the row only if it is not already in place. With five rows and row 1 selected there are
  // now six, 2 < 5 holds and the new row goes from 5 to 2. With row 4 selected, 5 < 5 fails and it
  // stays last.
  if (after >= 0 && after + 1 < Count() - 1) {
    fRows.pop_back();
    // The list and the layout are changed to the same index. If they differed, later inserts and
    // the tab order would no longer match what is on screen.
    fRows.insert(fRows.begin() + after + 1, row);
    fRowLayout->removeWidget(row);
    fRowLayout->insertWidget(after + 1, row);
  }
  // Comes after the move, so a tab order settled from now on uses the row's final place.
  row->FocusPatternEdit();
  fScrollBox->ensureWidgetVisible(row, 0, 0);
  UpdateButtons();
}

// Deletes one row at once and ignores a row that is not in the grid. It calls neither
// UpdateButtons nor OnChange; that is left to the callers, which often delete several rows in a
// loop.
void TPatternManagerEx::DeleteRow(TPatternGridPanel* pRow) {
  const auto found = std::find(fRows.begin(), fRows.end(), pRow);
  if (found == fRows.end())
    return;
  QWidget* focus = QApplication::focusWidget();
  // Must be asked before the delete, since the focused control may be a child of this row.
  const bool hadFocus = !fDestroying && focus && pRow->isAncestorOf(focus);
  // The neighbour is picked first because the erase below invalidates the iterator.
  TPatternGridPanel* neighbour = nullptr;
  if (found + 1 != fRows.end())
    neighbour = *(found + 1);
  else if (found != fRows.begin())
    neighbour = *(found - 1);
  // The row leaves fRows before it is destroyed, so a callback that runs during its destruction
  // does not find it there.
  fRows.erase(found);
  fRowLayout->removeWidget(pRow);
  delete pRow;
  // The focus stays in the grid: on the row below, else the one above.
  if (hadFocus) {
    if (neighbour)
      neighbour->FocusPatternEdit();
    else
      fScrollBox->setFocus(Qt::OtherFocusReason);
  }
}

void TPatternManagerEx::DeleteRowLater(TPatternGridPanel* pRow) {
  // The only row is emptied and not deleted, so a grid whose buttons sit in the rows keeps one
  // with an add button.
  if (Count() < 2) {
    pRow->Reset();
    return;
  }
  // The button that asks for it is in the row: it goes after its click.
  QPointer<TPatternGridPanel> row = pRow;
  // The timer is bound to the grid and dies with it. The QPointer covers the case that the row
  // goes by another way within the 50 milliseconds, for example through DeleteSelected.
  QTimer::singleShot(50, this, [this, row] {
    if (!row)
      return;
    DeleteRow(row);
    UpdateButtons();
    if (OnChange)
      OnChange();
  });
}

void TPatternManagerEx::DeleteSelected() {
  int highest = -1;
  // The rows are collected first, because DeleteRow changes fRows and would upset a loop over it.
  std::vector<TPatternGridPanel*> selected;
  for (int i = 0; i < Count(); ++i)
    if (fRows[static_cast<size_t>(i)]->Selected()) {
      selected.push_back(fRows[static_cast<size_t>(i)]);
      highest = i;
    }
  // Switched off so that the layout does not rearrange the remaining rows after each removal.
  fRowLayout->setEnabled(false);
  for (TPatternGridPanel* row : selected)
    DeleteRow(row);
  fRowLayout->setEnabled(true);
  // Selects what moved up into the place of the lowest deleted row. With rows 1 and 3 of five
  // deleted, highest is 3 and three rows remain, so min(3, 2) = 2 selects the former row 4.
  if (!selected.empty() && Count() > 0)
    fRows[static_cast<size_t>(std::min(highest, Count() - 1))]->SetSelected(true);
  UpdateButtons();
  if (OnChange)
    OnChange();
}

void TPatternManagerEx::ClearRows() {
  fRowLayout->setEnabled(false);
  // Deleting from the back spares moving the later entries. If a row had the focus, it passes
  // upwards from row to row and finally to the scroll box. OnChange is not called.
  while (!fRows.empty())
    DeleteRow(fRows.back());
  fRowLayout->setEnabled(true);
  UpdateButtons();
}

void TPatternManagerEx::DeleteEmptyPanels() {
  std::vector<TPatternGridPanel*> empty;
  for (TPatternGridPanel* row : fRows)
    if (!row->Pattern())
      empty.push_back(row);
  for (TPatternGridPanel* row : empty)
    DeleteRow(row);
  UpdateButtons();
}

void TPatternManagerEx::EnsureEmptyPanel() {
  // Adds a row only when there is none at all; a grid that already has rows gets no extra blank
  // one.
  if (fInsertEmptyPanel) {
    if (fRows.empty())
      AddPatternGridPanel();
    return;
  }
  DeleteEmptyPanels();
}

void TPatternManagerEx::Assign(const std::shared_ptr<IPatterns>& pPatterns) {
  ClearRows();
  // The grid was just emptied, so there is nothing to compare with, and duplicates within the
  // source are kept. A null source simply leaves the grid cleared.
  AddPatterns(pPatterns, false);
  EnsureEmptyPanel();
}

void TPatternManagerEx::AddPatterns(const std::shared_ptr<IPatterns>& pPatterns,
                                    bool pCheckExisting) {
  if (!pPatterns)
    return;
  const std::vector<std::shared_ptr<IPattern>> patterns = pPatterns->ToArray();
  std::shared_ptr<IVellProgressControl> progress;
  // 50 patterns are still added without a progress window; from 51 on it appears.
  if (patterns.size() > 50) {
    // No cancel: stopping half-way would leave the list short of patterns.
    progress = CreateProgressControl(kProgressModal | kProgressAutoTime | kProgressNoMinimize |
                                         kProgressNoCancel,
                                     std::string_view{});
    progress->SetMax(static_cast<int64_t>(patterns.size()));
    progress->Show();
  }
  fRowLayout->setEnabled(false);
  for (const std::shared_ptr<IPattern>& pattern : patterns) {
    TPatternGridPanel* existing = nullptr;
    // fRows grows during the loop, so a pattern is also compared with the ones added earlier in
    // this call. A match is not added again; its row only takes over the active state.
    if (pCheckExisting)
      for (TPatternGridPanel* row : fRows)
        if (row->EqualsPattern(*pattern)) {
          existing = row;
          break;
        }
    if (existing)
      existing->SetActive(pattern->GetActive());
    else
      AddPatternGridPanel(pattern);
    if (progress)
      progress->StepIt();
  }
  fRowLayout->setEnabled(true);
  if (progress)
    progress->Close();
}

void TPatternManagerEx::AssignTo(const std::shared_ptr<IPatterns>& pPatterns,
                                 TIncludeType pInclude) const {
  if (!pPatterns)
    return;
  // Checked before anything is cleared, so a bad value throws with the caller's list still intact.
  if (pInclude != TIncludeType::itAll && pInclude != TIncludeType::itActive &&
      pInclude != TIncludeType::itSelected)
    throw UnknownEnumValue("TIncludeType", std::to_string(static_cast<int>(pInclude)));
  // One recomputation of the list's summary at the end, not one per row.
  auto* list = dynamic_cast<TPatternList*>(pPatterns.get());
  if (list)
    list->BeginUpdate();
  // Ends the update on each way out, including an exception thrown while a row is read.
  struct TEndUpdate {
    TPatternList* List;
    ~TEndUpdate() {
      if (List)
        List->EndUpdate();
    }
  } end{list};
  pPatterns->Clear();
  for (TPatternGridPanel* row : fRows) {
    std::shared_ptr<IPattern> pattern = row->Pattern();
    if (!pattern)
      continue;
    // Without the Active column the user cannot see or change the state, so the pattern is handed
    // out as active. This comes before the filter below, so itActive then lets the rows with a
    // pattern through.
    if (!fColumns.Contains(TOptionalColumn::hcActive))
      pattern->SetActive(true);
    if (pInclude == TIncludeType::itActive && !pattern->GetActive())
      continue;
    if (pInclude == TIncludeType::itSelected && !row->Selected())
      continue;
    pPatterns->Add(pattern);
  }
}

void TPatternManagerEx::UpdateButtons() {
  if (!fRemoveButton)
    return;
  fRemoveButton->setEnabled(
      std::any_of(fRows.begin(), fRows.end(), [](auto* pRow) { return pRow->Selected(); }));
}

void TPatternManagerEx::SelectAll() {
  for (TPatternGridPanel* row : fRows)
    row->SetSelected(true);
  UpdateButtons();
}

void TPatternManagerEx::ClearSelection() {
  for (TPatternGridPanel* row : fRows)
    row->SetSelected(false);
  UpdateButtons();
}

void TPatternManagerEx::InvertSelection() {
  for (TPatternGridPanel* row : fRows)
    row->SetSelected(!row->Selected());
  UpdateButtons();
}

void TPatternManagerEx::ActivateAll(bool pActive) {
  for (TPatternGridPanel* row : fRows)
    row->SetActive(pActive);
}

void TPatternManagerEx::ActivateSelected() {
  for (TPatternGridPanel* row : fRows)
    if (row->Selected())
      row->SetActive(true);
}

void TPatternManagerEx::PreviewSelectedPanel() {
  // Previews just the first selected row that has a pattern; selected empty rows are passed over.
  for (TPatternGridPanel* row : fRows)
    if (row->Selected() && row->Pattern()) {
      // The help context may have been changed since the row was made, so it is passed on again.
      row->HelpContext = HelpContext;
      row->ShowPreview();
      return;
    }
}

void TPatternManagerEx::RowMouseDown(TPatternGridPanel* pRow, Qt::MouseButton pButton,
                                     Qt::KeyboardModifiers pModifiers) {
  // A row that is not in the list gives an index equal to Count() and is dropped by the check
  // below.
  const int clicked = static_cast<int>(std::find(fRows.begin(), fRows.end(), pRow) - fRows.begin());
  if (clicked >= Count())
    return;
  if ((pModifiers & Qt::ControlModifier) && pButton == Qt::LeftButton) {
    pRow->SetSelected(!pRow->Selected());
  } else if (!(pModifiers & Qt::ShiftModifier) || pButton != Qt::LeftButton) {
    // Other buttons leave the selection alone, so a right click inside a selection of several rows
    // opens a menu that still acts on all of them.
    if (pButton == Qt::LeftButton)
      for (TPatternGridPanel* row : fRows)
        row->SetSelected(row == pRow);
  } else {
    // The new selection is computed from a snapshot of the present one and the clicked index, then
    // applied row by row, so that rows already changed cannot influence the range.
    std::vector<bool> selected;
    for (TPatternGridPanel* row : fRows)
      selected.push_back(row->Selected());
    const std::vector<bool> range = ShiftRangeSelection(selected, clicked);
    for (size_t i = 0; i < fRows.size(); ++i)
      fRows[i]->SetSelected(range[i]);
  }
  UpdateButtons();
  // Takes the focus away from the text fields. Keys that the scroll box does not use then pass up
  // to keyPressEvent, where they select, add or delete rows.
  fScrollBox->setFocus(Qt::MouseFocusReason);
}

void TPatternManagerEx::ApplyOptimalWidth() {
  // The pattern section at its minimum holds little more than its caption,
  // which cut off most patterns of a dialog sized this way: it counts at
  // least the width of a typical path pattern.
  constexpr int cOptimalPatternWidth = 240;
  int width = 0;
  QHeaderView* header = fScrollBox->HeaderControl();
  // Hidden sections add nothing. At 96 dpi a pattern section of 150 pixels counts as 240, while
  // one of 300 counts in full.
  for (int i = 0; i < header->count(); ++i)
    if (!header->isSectionHidden(i))
      width += i == static_cast<int>(TGridColumn::gcPattern)
                   ? std::max(header->sectionSize(i), ScaleToControlDpi(this, cOptimalPatternWidth))
                   : header->sectionSize(i);
  resize(width + ScaleToControlDpi(this, 40), height());
}

void TPatternManagerEx::ApplyOptimalHeight(int pRowCount) {
  // At 96 dpi five rows ask for 40 * 5 + 80 = 280 pixels, or 240 without the button bar. The
  // result is scaled and then raised to HeightForRows if that is more.
  int height = 40 * pRowCount + 80;
  if (!fButtonPanel)
    height -= 40;
  // Never shorter than the rows at the current font need.
  resize(width(), std::max(ScaleToControlDpi(this, height), HeightForRows(pRowCount)));
}

void TPatternManagerEx::ResetScrollPosition() {
  fScrollBox->horizontalScrollBar()->setValue(0);
  fScrollBox->verticalScrollBar()->setValue(0);
}

void TPatternManagerEx::keyPressEvent(QKeyEvent* pEvent) {
  // Keys of the numeric pad carry an extra modifier; without dropping it, Plus and Minus typed
  // there would match none of the cases below. Plus is also taken with Shift, which many keyboard
  // layouts need for it.
  const auto modifiers = pEvent->modifiers() & ~Qt::KeypadModifier;
  const int key = pEvent->key();
  if (key == Qt::Key_A && modifiers == Qt::ControlModifier) {
    SelectAll();
  } else if (key == Qt::Key_Plus &&
             (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
    // At the end, neither selected nor focused.
    AddPatternGridPanel();
  } else if ((key == Qt::Key_Delete || key == Qt::Key_Minus) && modifiers == Qt::NoModifier) {
    // DeleteSelected updates the buttons itself, so the common ending below is not needed.
    DeleteSelected();
    return;
  } else {
    // The base class ignores the key, which lets it travel on to the parent, for example Escape to
    // a dialog around the grid.
    QWidget::keyPressEvent(pEvent);
    return;
  }
  UpdateButtons();
  pEvent->accept();
}

bool TPatternManagerEx::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == fScrollBox->viewport() && pEvent->type() == QEvent::Wheel) {
    // One notch (120) scrolls 10 pixels.
    auto* wheel = static_cast<QWheelEvent*>(pEvent);
    QScrollBar* bar = fScrollBox->verticalScrollBar();
    // Turning the wheel away from the user gives +120, which lowers the value by 10 and scrolls
    // up. The scroll bar keeps the value within its range.
    bar->setValue(bar->value() - wheel->angleDelta().y() / 12);
    wheel->accept();
    // Reports the event as handled, so the scroll box does not scroll a second time in its own
    // steps.
    return true;
  }
  return QWidget::eventFilter(pWatched, pEvent);
}

std::shared_ptr<TPatternList> TPatternManagerEx::SelectedOrAll() const {
  auto list = std::make_shared<TPatternList>();
  AssignTo(list, TIncludeType::itSelected);
  // Falls back to all patterns when nothing is selected, and also when only empty rows are,
  // because AssignTo skips those.
  if (list->Count() == 0)
    AssignTo(list, TIncludeType::itAll);
  return list;
}

std::string TPatternManagerEx::SelectedOrAllAsXml() const {
  return TVELLXMLDomElement::GetXMLStringByObject(TObjectRef::From(SelectedOrAll()), "TPatternList",
                                                  true);
}

std::string TPatternManagerEx::SelectedOrAllAsText() const {
  TPatternsToStringRepresentationOptions options;
  // One pattern a line, the form that PasteText splits again at the line feeds.
  options.fDelimiter = "\r\n";
  return SelectedOrAll()->ToString(options);
}

void TPatternManagerEx::ShowMessage(const std::string& pMessage) {
  if (OnMessage)
    OnMessage(pMessage);
  else
    TDialog::ShowError(pMessage, TVellDialogType::dtError, {TVellDialogButton::dbClose},
                       TVellDialogResult::drClose);
}

// Reads XML or plain lines into a temporary list and merges that into the grid. Text that looks
// like XML but holds no readable list is reported and changes nothing, while empty text adds
// nothing.
bool TPatternManagerEx::PasteText(std::string_view pText) {
  std::string_view text = Trim(pText);
  // A UTF-8 byte order mark would otherwise stick to the first pattern or hide the start of an XML
  // text. The text is trimmed again since white space may follow the mark.
  if (text.starts_with("\xEF\xBB\xBF"))
    text = Trim(text.substr(3));
  auto list = std::make_shared<TPatternList>();
  if (IsPatternXmlText(text)) {
    TXMLOptionsReaderWriter storage;
    storage.Assign(text);
    if (!storage.GetLastXMLParseError().empty() || !ReadPatternListXml(*list, storage)) {
      ShowMessage(Translate("The text is no readable pattern list; nothing was added."));
      return false;
    }
  } else {
    std::vector<std::string> lines;
    size_t start = 0;
    // The last line needs no line feed: end becomes the text's size and start goes one past it,
    // which ends the loop. "a\r\n\r\nb" has 6 characters; start runs 0, 3, 5, 7 and the lines are
    // "a" and "b", the blank one being skipped.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos)
        end = text.size();
      std::string_view line = Trim(text.substr(start, end - start));
      if (!line.empty())
        lines.emplace_back(line);
      start = end + 1;
    }
    list->AddStrings(lines, TPatternType::ptyInclude);
  }
  // Compares with the rows present, so pasting the same patterns twice does not double them.
  AddPatterns(list, true);
  return true;
}

void TPatternManagerEx::PasteFromClipboard() {
  PasteText(QApplication::clipboard()->text().toStdString());
}

void TPatternManagerEx::CopyToClipboardAsXML() const {
  QApplication::clipboard()->setText(Q(SelectedOrAllAsXml()));
}

void TPatternManagerEx::CopyToClipboardAsText() const {
  QApplication::clipboard()->setText(Q(SelectedOrAllAsText()));
}

bool TPatternManagerEx::ExportToFile(const std::string& pFileName, std::string& pError) const {
  auto list = std::make_shared<TPatternList>();
  // Inactive patterns are exported too; only rows without a pattern are left out.
  AssignTo(list, TIncludeType::itAll);
  try {
    const TPatternFileForm form = PatternFileFormFor(pFileName);
    if (form == TPatternFileForm::pffXml) {
      TVellGlobalOptions::WriteObjectToXML(TObjectRef::From(list), pFileName);
    } else {
      TPatternsToStringRepresentationOptions options;
      // A text file gets commas between the patterns, the remaining form the list separator of the
      // system.
      options.fDelimiter = form == TPatternFileForm::pffText ? "," : SystemListSeparator();
      WriteTextFileUTF8(pFileName, list->ToString(options), false);
    }
  } catch (const std::exception& error) {
    pError = error.what();
    return false;
  }
  return true;
}

bool TPatternManagerEx::ImportFromFile(const std::string& pFileName, std::string& pError) {
  // The file is read into a list of its own and reaches the grid only through Assign at the end,
  // so a failed import leaves the rows as they were.
  std::shared_ptr<TPatternList> list;
  try {
    if (PatternFileFormFor(pFileName) == TPatternFileForm::pffXml) {
      // The export's settings file holds the list below its root; older
      // files are the list itself or its lines.
      TXMLOptionsReaderWriter storage;
      storage.LoadFromFile(pFileName);
      list = std::make_shared<TPatternList>();
      // A document without a list in the expected places is not given up: the file is read again
      // by CreateFromFile.
      if (!ReadPatternListXml(*list, storage))
        list = TPatternList::CreateFromFile(pFileName, TPatternType::ptyInclude);
    } else {
      // Only the first character of the list separator is used, so that string must not be empty.
      list = TPatternList::CreateFromFile(pFileName, TPatternType::ptyInclude,
                                          SystemListSeparator().front());
    }
  } catch (const std::exception& error) {
    pError = error.what();
    return false;
  }
  // Fails without setting pError, which is why ImportPatterns shows a message only when there is a
  // text.
  if (!list)
    return false;
  Assign(list);
  return true;
}

void TPatternManagerEx::ImportPatterns() {
  const std::string file = TInputQuery::PromptForFileNames(cPatternFileTypes, TFileFilter::ffXml,
                                                           Translate("Import"), 0, false, {});
  if (file.empty())
    return;
  std::string error;
  if (!ImportFromFile(file, error) && !error.empty())
    ShowMessage(error);
}

void TPatternManagerEx::ExportPatterns() {
  const std::string file = TInputQuery::PromptForFileNames(
      cPatternFileTypes, TFileFilter::ffXml, Translate("Export"), fdoOverWritePrompt, true, {});
  if (file.empty())
    return;
  std::string error;
  if (!ExportToFile(file, error))
    ShowMessage(error);
}

QMenu* TPatternManagerEx::CreatePopupMenu() {
  // Each call replaces the menu, so a pointer from an earlier call is no longer valid. The enabled
  // states are those of the moment of this call and do not follow later selection changes.
  delete fPopupMenu;
  fPopupMenu = new QMenu(this);
  bool removeEnabled = false;
  bool previewEnabled = false;
  for (TPatternGridPanel* row : fRows)
    if (row->Selected()) {
      removeEnabled = true;
      // One selected row is enough for Remove, but Preview needs a selected row that holds a
      // pattern.
      previewEnabled = previewEnabled || row->Pattern() != nullptr;
    }
  fPopupMenu->setToolTipsVisible(true);
  // Adds one command to the menu; a negative pImage means no icon.
  auto add = [this](const char* pCaption, const char* pHint, int pImage,
                    std::function<void()> pAction) {
    QAction* action = fPopupMenu->addAction(Tr(pCaption));
    action->setToolTip(Tr(pHint));
    action->setStatusTip(Tr(pHint));
    if (pImage >= 0)
      action->setIcon(detail::PatternCommandIcon(pImage));
    connect(action, &QAction::triggered, this, std::move(pAction));
    return action;
  };
  add(TrNoop("&Add"), TrNoop("Adds a new pattern to the list."), detail::cImageAddBlue,
      [this] { AddNewPattern(); });
  add(TrNoop("&Remove"), TrNoop("Removes the selected pattern(s) from the list."),
      detail::cImageBlock, [this] { DeleteSelected(); })
      ->setEnabled(removeEnabled);
  QAction* preview = add(TrNoop("&Preview..."), TrNoop("Opens a preview form to show your matches"),
                         detail::cImagePreview, [this] { PreviewSelectedPanel(); });
  preview->setEnabled(previewEnabled);
  fPopupMenu->setDefaultAction(preview);
  fPopupMenu->addSeparator();
  add(TrNoop("Activate &All"), TrNoop("Activates all patterns"), -1, [this] { ActivateAll(true); });
  add(TrNoop("Activate &Selected"), TrNoop("Activates all patterns that are selected"), -1,
      [this] { ActivateSelected(); });
  add(TrNoop("&Deactivate All"), TrNoop("Deactivates all patterns"), -1,
      [this] { ActivateAll(false); });
  fPopupMenu->addSeparator();
  add(TrNoop("&Import Patterns..."), TrNoop("Imports patterns from a file"), detail::cImageTemplate,
      [this] { ImportPatterns(); });
  add(TrNoop("&Export Patterns..."), TrNoop("Exports patterns to a file"), detail::cImageExport,
      [this] { ExportPatterns(); });
  fPopupMenu->addSeparator();
  add(TrNoop("&Paste from Clipboard"), TrNoop("Imports patterns from the clipboard"),
      detail::cImageSelect, [this] { PasteFromClipboard(); });
  add(TrNoop("Copy to Clipboard as &XML"),
      TrNoop("Exports selected patterns to the clipboard as XML"), detail::cImageXml,
      [this] { CopyToClipboardAsXML(); });
  add(TrNoop("&Copy to Clipboard as Text"),
      TrNoop("Exports selected patterns to the clipboard as text"), detail::cImageText,
      [this] { CopyToClipboardAsText(); });
  fPopupMenu->addSeparator();
  add(TrNoop("C&lear"), TrNoop("Deletes all patterns"), detail::cImageDelete,
      [this] { ClearRows(); });
  return fPopupMenu;
}

void TPatternManagerEx::contextMenuEvent(QContextMenuEvent* pEvent) {
  if (!fEnablePopupMenu) {
    // An ignored event goes on to the parent widget, which can then show a menu of its own.
    pEvent->ignore();
    return;
  }
  // popup returns at once, so the menu has to outlive this call; it is kept in fPopupMenu until
  // the next one is made.
  CreatePopupMenu()->popup(pEvent->globalPos());
  pEvent->accept();
}

// Lets the user edit pPatterns in a modal dialog. Returns 1 after accepting, with the list
// rewritten, and 2 otherwise, with the list left as it was.
int TPatternManagerEx::ShowPatternDialog(const std::shared_ptr<IPatterns>& pPatterns,
                                         const TPatternDialogConfig& pConfig) {
  auto* grid = new TPatternManagerEx(nullptr);
  grid->SetInsertEmptyPanel(true);
  grid->HelpContext = pConfig.HelpContext;
  if (!pConfig.AvailablePatternTargets.empty()) {
    const auto& targets = pConfig.AvailablePatternTargets;
    // The default must move before the targets are set, as SetAvailablePatternTargets would append
    // a default missing from them. If only the full path is configured, the default changes from
    // the object name to it and the name is not offered.
    if (std::find(targets.begin(), targets.end(), grid->fDefaultTarget) == targets.end())
      grid->SetDefaultPatternTarget(TargetOfColumn(targets.front()));
    std::vector<TPatternTarget> named;
    for (const TShellColumnId& column : targets)
      named.push_back(TargetOfColumn(column));
    grid->SetAvailablePatternTargets(named);
  }
  TOptionalColumns columns = pConfig.OptionalColumns;
  // When both types can be used, the user needs the Action column to choose between them, so it is
  // shown even if the configuration left it out.
  if (pConfig.AvailablePatternTypes ==
      TPatternTypes{TPatternType::ptyInclude, TPatternType::ptyExclude})
    columns.Include(TOptionalColumn::hcAction);
  grid->SetOptionalColumns(columns);
  grid->SetDefaultPatternType(pConfig.DefaultPatternType);
  grid->resize(ScaleToControlDpi(grid, 400), grid->height());
  grid->setMinimumHeight(ScaleToControlDpi(grid, 150));
  grid->setProperty("helpKeyword", "Filter");
  grid->ApplyOptimalWidth();
  grid->ApplyOptimalHeight(5);
  TSingleControlDialog dialog(grid);
  dialog.MessageText.clear();
  dialog.SetTitle(pConfig.MessageText.empty() ? Translate("Please configure the patterns here:")
                                              : pConfig.MessageText);
  // Done after columns, targets and default type are set, because the rows receive these when they
  // are made.
  grid->Assign(pPatterns);
  // SetInsertEmptyPanel above ensures a first row even for an empty list. Its focus is put off
  // until the event loop runs, as the dialog is shown only below.
  if (TPatternGridPanel* first = grid->GetPatternGridPanel(0))
    ExecuteLater(first, [first] { first->FocusPatternEdit(); });
  if (dialog.Show() != QDialog::Accepted)
    return 2;
  // Clears the caller's list and refills it in row order. Rows left empty are dropped, so the
  // blank row offered at the start does not become a pattern.
  grid->AssignTo(pPatterns, TIncludeType::itAll);
  return 1;
}

} // namespace norvane
