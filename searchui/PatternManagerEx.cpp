#include "searchui/PatternManagerEx.h"

#include "concurrency/Validators.h"
#include "foundation/IOFiles.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "searchui/PatternGridRules.h"
#include "settings/Rtti.h"
#include "settings/XmlHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

namespace norvane {
namespace {

constexpr int cRowHeight = 34;
const char* const cPatternHint = "Use this text field to enter the desired pattern";
const char* const cContentHint =
    "Combine multiple file content filters, using the syntax {word1;word2;word3;...}. The search "
    "will only return files that contain ALL of the search words.";

QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

QString TargetCaption(const TShellColumnId& pColumn) {
  TPatternTarget target{};
  if (TryGetPatternTarget(pColumn, target))
    return Q(PatternTargetCaption(target));
  return QStringLiteral("Column %1").arg(pColumn.PropertyId);
}

bool IsTarget(const TShellColumnId& pColumn, TPatternTarget pTarget) {
  return pColumn == PatternTargetColumn(pTarget);
}

} // namespace

// --- THeaderScrollBox --------------------------------------------------------

THeaderScrollBox::THeaderScrollBox(QWidget* pParent) : QScrollArea(pParent) {
  setWidgetResizable(true);
  fHeaderModel = new QStandardItemModel(0, 0, this);
  fHeader = new QHeaderView(Qt::Horizontal, this);
  fHeader->setModel(fHeaderModel);
  fHeader->setSectionsClickable(false);
  fHeader->setDefaultAlignment(Qt::AlignCenter);
  fHeader->setStretchLastSection(false);
  fPanel = new QWidget;
  fPanel->setAutoFillBackground(true);
  fPanel->setBackgroundRole(QPalette::Base);
  setWidget(fPanel);
  // The header lives in the viewport's top margin: vertical scrolling
  // leaves it where it is, horizontal scrolling moves its offset.
  setViewportMargins(0, fHeader->sizeHint().height(), 0, 0);
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, fHeader, &QHeaderView::setOffset);
}

void THeaderScrollBox::AddHeaderSection(const QString& pCaption) {
  const int column = fHeaderModel->columnCount();
  fHeaderModel->insertColumn(column);
  fHeaderModel->setHeaderData(column, Qt::Horizontal, pCaption);
  PlaceHeader();
}

void THeaderScrollBox::resizeEvent(QResizeEvent* pEvent) {
  QScrollArea::resizeEvent(pEvent);
  if (OnResize)
    OnResize();
  PlaceHeader();
}

void THeaderScrollBox::scrollContentsBy(int pDx, int pDy) {
  QScrollArea::scrollContentsBy(pDx, pDy);
  fHeader->setOffset(horizontalScrollBar()->value());
}

void THeaderScrollBox::PlaceHeader() {
  const QRect area = viewport()->geometry();
  const int height = fHeader->sizeHint().height();
  setViewportMargins(0, height, 0, 0);
  fHeader->setGeometry(area.left(), area.top() - height, area.width(), height);
  // The content is at least as wide as the sections, so both scroll together.
  fPanel->setMinimumWidth(fHeader->length());
}

// --- TPatternGridPanel -------------------------------------------------------

TPatternGridPanel::TPatternGridPanel(QWidget* pParent,
                                     std::shared_ptr<std::vector<TShellColumnId>> pTargets,
                                     TShellColumnId pDefaultTarget, TPatternType pDefaultType,
                                     TOptionalColumns pColumns)
    : QWidget(pParent), fTargets(std::move(pTargets)), fDefaultTarget(pDefaultTarget),
      fDefaultType(pDefaultType) {
  setFixedHeight(cRowHeight);
  setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  fCheckBox = new QCheckBox(this);
  fCheckBox->setChecked(true);
  fCheckBox->setToolTip("Check to activate this pattern");
  if (!pColumns.Contains(TOptionalColumn::hcActive))
    fCheckBox->setFocusPolicy(Qt::NoFocus);
  fTypeBox = new QComboBox(this);
  fTypeBox->setToolTip("Allows you to choose if matches should be included or excluded");
  fTypeBox->addItem(Q(PatternTypeToString(TPatternType::ptyInclude)));
  fTypeBox->addItem(Q(PatternTypeToString(TPatternType::ptyExclude)));
  fTypeBox->setCurrentIndex(static_cast<int>(fDefaultType));
  fPatternEdit = new QComboBox(this);
  fPatternEdit->setEditable(true);
  fPatternEdit->setCompleter(nullptr);
  fPatternEdit->setInsertPolicy(QComboBox::NoInsert);
  fPatternEdit->setToolTip(cPatternHint);
  fTargetBox = new QComboBox(this);
  fTargetBox->setToolTip("Choose the attribute that the pattern is matched against.");
  for (const TShellColumnId& column : *fTargets)
    fTargetBox->addItem(TargetCaption(column));
  fClassBox = new QComboBox(this);
  fClassBox->setToolTip("Choose the type of pattern here");
  for (TPatternClass cls :
       {TPatternClass::pcWildcard, TPatternClass::pcRegEx, TPatternClass::pcExact})
    fClassBox->addItem(Q(PatternClassToString(cls)));
  SelectTarget(fDefaultTarget);
  for (QWidget* control : {static_cast<QWidget*>(fCheckBox), static_cast<QWidget*>(fTypeBox),
                           static_cast<QWidget*>(fPatternEdit), static_cast<QWidget*>(fTargetBox),
                           static_cast<QWidget*>(fClassBox)}) {
    layout->addWidget(control);
    control->installEventFilter(this);
  }
  fPatternEdit->lineEdit()->installEventFilter(this);
  layout->addStretch(1);

  connect(fCheckBox, &QCheckBox::toggled, this, [this] {
    if (!fLoading && OnChange)
      OnChange(this);
  });
  connect(fTypeBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!fLoading && OnChange)
      OnChange(this);
  });
  connect(fPatternEdit, &QComboBox::editTextChanged, this, &TPatternGridPanel::PatternEditChange);
  connect(fClassBox, &QComboBox::currentIndexChanged, this, [this] { DoChange(); });
  connect(fTargetBox, &QComboBox::currentIndexChanged, this, [this] {
    if (fLoading)
      return;
    UpdatePatternClassState();
    DoChange();
  });
}

TShellColumnId TPatternGridPanel::SelectedTarget() const {
  const int index = fTargetBox->currentIndex();
  if (index < 0 || index >= static_cast<int>(fTargets->size()))
    return {};
  return (*fTargets)[static_cast<size_t>(index)];
}

TPatternClass TPatternGridPanel::SelectedClass() const {
  return static_cast<TPatternClass>(std::max(0, fClassBox->currentIndex()));
}

void TPatternGridPanel::SelectTarget(const TShellColumnId& pTarget) {
  auto found = std::find(fTargets->begin(), fTargets->end(), pTarget);
  fTargetBox->setCurrentIndex(
      found == fTargets->end() ? -1 : static_cast<int>(found - fTargets->begin()));
}

std::shared_ptr<IPattern> TPatternGridPanel::Pattern() const {
  const std::string text = fPatternEdit->currentText().toStdString();
  const TShellColumnId target = SelectedTarget();
  if (text.empty() || !target.IsValid() || fTypeBox->currentIndex() < 0)
    return nullptr;
  const auto type = static_cast<TPatternType>(fTypeBox->currentIndex());
  std::shared_ptr<IPattern> pattern;
  try {
    switch (SelectedClass()) {
    case TPatternClass::pcWildcard:
      if (IsTarget(target, TPatternTarget::ptaFileType))
        pattern = std::make_shared<TFileGroupPattern>(text, type);
      else
        pattern = std::make_shared<TWildcardPattern>(text, target, type);
      break;
    case TPatternClass::pcRegEx:
      pattern = std::make_shared<TRegExPattern>(text, target, type);
      break;
    case TPatternClass::pcExact:
      pattern = std::make_shared<TExactPattern>(text, target, type);
      break;
    }
  } catch (const EInvalidArgumentValue&) {
    return nullptr;
  }
  pattern->SetActive(fCheckBox->isChecked());
  return pattern;
}

void TPatternGridPanel::AssignPattern(const std::shared_ptr<IPattern>& pPattern) {
  if (!pPattern)
    return;
  fLoading = true;
  fPatternEdit->setEditText(Q(pPattern->GetPattern()));
  fPatternEdit->lineEdit()->setCursorPosition(0);
  fCheckBox->setChecked(pPattern->GetActive());
  const TShellColumnId target = pPattern->GetTarget();
  if (std::find(fTargets->begin(), fTargets->end(), target) == fTargets->end()) {
    // Kept in the shared list so that the pattern survives AssignTo.
    fTargets->push_back(target);
    fTargetBox->addItem(TargetCaption(target));
  }
  SelectTarget(target);
  fTypeBox->setCurrentIndex(static_cast<int>(pPattern->GetPatternType()));
  fClassBox->setCurrentIndex(static_cast<int>(pPattern->PatternClass()));
  fLoading = false;
  UpdatePatternClassState();
}

bool TPatternGridPanel::EqualsPattern(const IPattern& pPattern) const {
  return SelectedClass() == pPattern.PatternClass() &&
         fTypeBox->currentIndex() == static_cast<int>(pPattern.GetPatternType()) &&
         SelectedTarget() == pPattern.GetTarget() &&
         SameText(fPatternEdit->currentText().toStdString(), pPattern.GetPattern());
}

bool TPatternGridPanel::Active() const {
  return fCheckBox->isChecked();
}
void TPatternGridPanel::SetActive(bool pValue) {
  fCheckBox->setChecked(pValue);
}

void TPatternGridPanel::SetSelected(bool pValue) {
  if (fSelected == pValue)
    return;
  fSelected = pValue;
  update();
}

void TPatternGridPanel::Reset() {
  fLoading = true;
  fPatternEdit->setEditText({});
  fTypeBox->setCurrentIndex(static_cast<int>(fDefaultType));
  SelectTarget(fDefaultTarget);
  fClassBox->setCurrentIndex(0);
  fClassBox->setEnabled(true);
  fLoading = false;
}

void TPatternGridPanel::ResizeSubControls(const QHeaderView& pHeader) {
  QWidget* controls[] = {fCheckBox, fTypeBox, fPatternEdit, fTargetBox, fClassBox};
  for (int i = 0; i < 5; ++i) {
    const int width = pHeader.isSectionHidden(i) ? 0 : pHeader.sectionSize(i);
    if (width < 1) {
      controls[i]->hide();
      continue;
    }
    if (i == 0) {
      // The check box stands centred in its column.
      fCheckBox->setFixedWidth(width);
      fCheckBox->setStyleSheet(
          QStringLiteral("QCheckBox { padding-left: %1px; }").arg(std::max(0, (width - 16) / 2)));
    } else {
      controls[i]->setFixedWidth(std::max(1, width - 10));
      controls[i]->setContentsMargins(0, 0, 0, 0);
    }
  }
  auto* layout = static_cast<QHBoxLayout*>(this->layout());
  for (int i = 1; i < 5; ++i)
    layout->setAlignment(controls[i], Qt::AlignVCenter);
  layout->setSpacing(10);
  layout->setContentsMargins(0, 0, 5, 0);
}

void TPatternGridPanel::PatternEditChange(const QString& pText) {
  if (fLoading)
    return;
  const std::string text = pText.toStdString();
  if (SelectedClass() != TPatternClass::pcRegEx && LooksLikeRegEx(text))
    fClassBox->setCurrentIndex(static_cast<int>(TPatternClass::pcRegEx));
  if (SelectedClass() == TPatternClass::pcWildcard) {
    if (auto guess = GuessRowTarget(SelectedTarget(), text, *fTargets)) {
      fLoading = true;
      SelectTarget(*guess);
      fLoading = false;
      UpdatePatternClassState();
    }
  }
  fEscapeHintShown = SelectedClass() == TPatternClass::pcRegEx && HasUnescapedBackslash(text);
  if (fEscapeHintShown && fPatternEdit->isVisible())
    QToolTip::showText(fPatternEdit->mapToGlobal(QPoint(0, fPatternEdit->height())),
                       Q(cEscapeHintTitle) + "\n" + Q(cEscapeHintText).replace("\r\n", "\n"),
                       fPatternEdit);
  else
    QToolTip::hideText();
  DoChange();
}

void TPatternGridPanel::UpdatePatternClassState() {
  const TShellColumnId target = SelectedTarget();
  const bool content = IsTarget(target, TPatternTarget::ptaFileContent) ||
                       IsTarget(target, TPatternTarget::ptaFileContentCaseInsensitive);
  const bool group = IsTarget(target, TPatternTarget::ptaFileType);
  fPatternEdit->setToolTip(content ? cContentHint : cPatternHint);
  if (content)
    fClassBox->setCurrentIndex(static_cast<int>(TPatternClass::pcExact));
  else if (group)
    fClassBox->setCurrentIndex(static_cast<int>(TPatternClass::pcWildcard));
  fClassBox->setEnabled(!content && !group);
}

void TPatternGridPanel::ValidatePattern() {
  std::shared_ptr<IPattern> pattern = Pattern();
  auto validate = std::dynamic_pointer_cast<IValidate>(pattern);
  if (validate && !validate->IsValid()) {
    fInvalid = true;
    fPatternEdit->setToolTip(Q(validate->ErrorMessage()));
    fPatternEdit->setStyleSheet(QStringLiteral("QComboBox { border: 1px solid #d13438; }"));
  }
}

void TPatternGridPanel::DoChange() {
  if (fLoading)
    return;
  if (fInvalid) {
    fInvalid = false;
    fPatternEdit->setStyleSheet({});
  }
  if (OnChange)
    OnChange(this);
}

bool TPatternGridPanel::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pEvent->type() == QEvent::FocusIn && OnEnter)
    OnEnter(this);
  if (pEvent->type() == QEvent::FocusOut && pWatched == fPatternEdit->lineEdit())
    ValidatePattern();
  return QWidget::eventFilter(pWatched, pEvent);
}

void TPatternGridPanel::mousePressEvent(QMouseEvent* pEvent) {
  if (OnMouseDown)
    OnMouseDown(this, pEvent);
  QWidget::mousePressEvent(pEvent);
}

void TPatternGridPanel::paintEvent(QPaintEvent* pEvent) {
  QWidget::paintEvent(pEvent);
  QPainter painter(this);
  if (fSelected) {
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlpha(60);
    painter.fillRect(rect(), fill);
    painter.setPen(palette().color(QPalette::Highlight));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

// --- TPatternManagerEx -------------------------------------------------------

TOptionalColumns TPatternManagerEx::DefaultColumns() {
  return {TOptionalColumn::hcActive, TOptionalColumn::hcAction, TOptionalColumn::hcPatternType};
}

TPatternManagerEx::TPatternManagerEx(QWidget* pParent, TOptionalColumns pColumns)
    : QWidget(pParent), fColumns(pColumns),
      fTargets(std::make_shared<std::vector<TShellColumnId>>()),
      fDefaultTarget(PatternTargetColumn(TPatternTarget::ptaObjectName)) {
  for (TPatternTarget target :
       {TPatternTarget::ptaFullPath, TPatternTarget::ptaOwner, TPatternTarget::ptaParentFolderName,
        TPatternTarget::ptaAnyParentFolderName, TPatternTarget::ptaFileContent,
        TPatternTarget::ptaFileContentCaseInsensitive, TPatternTarget::ptaObjectName})
    fTargets->push_back(PatternTargetColumn(target));
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  fScrollBox = new THeaderScrollBox(this);
  for (const char* caption :
       {"Active", "Action", "Pattern", "Match Against", "Type", "Delete", "Add"})
    fScrollBox->AddHeaderSection(caption);
  fRowLayout = new QVBoxLayout(fScrollBox->Panel());
  fRowLayout->setContentsMargins(0, 0, 0, 0);
  fRowLayout->setSpacing(1);
  fRowLayout->addStretch(1);
  layout->addWidget(fScrollBox, 1);
  fScrollBox->OnResize = [this] { UpdateSectionWidths(); };
  SetShowBottomButtons(true);
  UpdateSectionWidths();
}

void TPatternManagerEx::SetShowBottomButtons(bool pValue) {
  if (pValue == (fButtonPanel != nullptr))
    return;
  if (!pValue) {
    delete fButtonPanel;
    fButtonPanel = nullptr;
    fAddButton = fRemoveButton = nullptr;
    return;
  }
  fButtonPanel = new QWidget(this);
  auto* bar = new QHBoxLayout(fButtonPanel);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->addStretch(1);
  fAddButton = new QPushButton("&Add", fButtonPanel);
  fAddButton->setToolTip("Adds a new pattern to the list.");
  fAddButton->setMinimumWidth(100);
  fRemoveButton = new QPushButton("&Remove", fButtonPanel);
  fRemoveButton->setToolTip("Removes the selected pattern(s) from the list.");
  fRemoveButton->setMinimumWidth(100);
  fRemoveButton->setEnabled(false);
  bar->addWidget(fAddButton);
  bar->addWidget(fRemoveButton);
  static_cast<QVBoxLayout*>(layout())->addWidget(fButtonPanel);
  connect(fAddButton, &QPushButton::clicked, this, [this] { AddNewPattern(); });
  connect(fRemoveButton, &QPushButton::clicked, this, [this] { DeleteSelected(); });
  UpdateButtons();
}

void TPatternManagerEx::UpdateSectionWidths() {
  QHeaderView* header = fScrollBox->HeaderControl();
  const QFontMetrics metrics(header->font());
  auto widest = [&](std::initializer_list<QString> pTexts) {
    int width = 0;
    for (const QString& text : pTexts)
      width = std::max(width, metrics.horizontalAdvance(text));
    return width;
  };
  auto show = [&](TGridColumn pColumn, bool pShown, int pWidth) {
    const int index = static_cast<int>(pColumn);
    header->setSectionHidden(index, !pShown);
    if (pShown)
      header->resizeSection(index, pWidth);
  };
  header->setSectionResizeMode(QHeaderView::Fixed);
  show(TGridColumn::gcActive, fColumns.Contains(TOptionalColumn::hcActive),
       metrics.horizontalAdvance("Active") + 18);
  show(TGridColumn::gcAction, fColumns.Contains(TOptionalColumn::hcAction),
       widest({Q(PatternTypeToString(TPatternType::ptyInclude)),
               Q(PatternTypeToString(TPatternType::ptyExclude))}) +
           48);
  int targets = 0;
  for (const TShellColumnId& column : *fTargets)
    targets = std::max(targets, metrics.horizontalAdvance(TargetCaption(column)));
  show(TGridColumn::gcTarget, true, targets + 40);
  show(TGridColumn::gcType, fColumns.Contains(TOptionalColumn::hcPatternType),
       widest({Q(PatternClassToString(TPatternClass::pcWildcard)),
               Q(PatternClassToString(TPatternClass::pcRegEx)),
               Q(PatternClassToString(TPatternClass::pcExact))}) +
           48);
  const bool buttons = fColumns.Contains(TOptionalColumn::hcButtons);
  show(TGridColumn::gcDelete, buttons, metrics.horizontalAdvance("Delete") + 18);
  show(TGridColumn::gcAdd, buttons, metrics.horizontalAdvance("Add") + 18);
  int others = 0;
  for (int i = 0; i < header->count(); ++i)
    if (i != static_cast<int>(TGridColumn::gcPattern) && !header->isSectionHidden(i))
      others += header->sectionSize(i);
  const int minimum = metrics.horizontalAdvance("Pattern") + 18 + 60;
  header->setSectionResizeMode(static_cast<int>(TGridColumn::gcPattern), QHeaderView::Interactive);
  header->resizeSection(
      static_cast<int>(TGridColumn::gcPattern),
      std::max(minimum, fScrollBox->width() - 2 * fScrollBox->frameWidth() - others));
  for (TPatternGridPanel* row : fRows)
    row->ResizeSubControls(*header);
}

void TPatternManagerEx::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  UpdateSectionWidths();
}

void TPatternManagerEx::SetDefaultPatternTarget(TPatternTarget pTarget) {
  fDefaultTarget = PatternTargetColumn(pTarget);
  if (std::find(fTargets->begin(), fTargets->end(), fDefaultTarget) == fTargets->end())
    fTargets->push_back(fDefaultTarget);
}

void TPatternManagerEx::SetAvailablePatternTargets(const std::vector<TPatternTarget>& pTargets) {
  std::vector<TPatternTarget> sorted = pTargets;
  std::sort(sorted.begin(), sorted.end());
  fTargets->clear();
  for (TPatternTarget target : sorted)
    fTargets->push_back(PatternTargetColumn(target));
  if (std::find(fTargets->begin(), fTargets->end(), fDefaultTarget) == fTargets->end())
    fTargets->push_back(fDefaultTarget);
  UpdateSectionWidths();
}

void TPatternManagerEx::SetInsertEmptyPanel(bool pValue) {
  if (fInsertEmptyPanel == pValue)
    return;
  fInsertEmptyPanel = pValue;
  EnsureEmptyPanel();
}

TPatternGridPanel* TPatternManagerEx::GetPatternGridPanel(int pIndex) const {
  return pIndex >= 0 && pIndex < Count() ? fRows[static_cast<size_t>(pIndex)] : nullptr;
}

TPatternGridPanel*
TPatternManagerEx::AddPatternGridPanel(const std::shared_ptr<IPattern>& pPattern) {
  auto* row =
      new TPatternGridPanel(fScrollBox->Panel(), fTargets, fDefaultTarget, fDefaultType, fColumns);
  row->OnChange = [this](TPatternGridPanel*) {
    UpdateButtons();
    if (OnChange)
      OnChange();
  };
  row->OnMouseDown = [this](TPatternGridPanel* pRow, QMouseEvent* pEvent) {
    RowMouseDown(pRow, pEvent->button(), pEvent->modifiers());
  };
  row->OnEnter = [this](TPatternGridPanel* pRow) {
    for (TPatternGridPanel* other : fRows)
      other->SetSelected(other == pRow);
    UpdateButtons();
  };
  if (pPattern)
    row->AssignPattern(pPattern);
  fRowLayout->insertWidget(Count(), row);
  fRows.push_back(row);
  row->ResizeSubControls(*fScrollBox->HeaderControl());
  row->show();
  UpdateButtons();
  return row;
}

void TPatternManagerEx::AddNewPattern() {
  int after = -1;
  for (int i = 0; i < Count(); ++i)
    if (fRows[static_cast<size_t>(i)]->Selected())
      after = i;
  TPatternGridPanel* row = AddPatternGridPanel();
  for (TPatternGridPanel* other : fRows)
    other->SetSelected(other == row);
  if (after >= 0 && after + 1 < Count() - 1) {
    fRows.pop_back();
    fRows.insert(fRows.begin() + after + 1, row);
    fRowLayout->removeWidget(row);
    fRowLayout->insertWidget(after + 1, row);
  }
  row->PatternEdit()->setFocus();
  UpdateButtons();
}

void TPatternManagerEx::DeleteRow(TPatternGridPanel* pRow) {
  fRows.erase(std::find(fRows.begin(), fRows.end(), pRow));
  fRowLayout->removeWidget(pRow);
  delete pRow;
}

void TPatternManagerEx::DeleteSelected() {
  int highest = -1;
  std::vector<TPatternGridPanel*> selected;
  for (int i = 0; i < Count(); ++i)
    if (fRows[static_cast<size_t>(i)]->Selected()) {
      selected.push_back(fRows[static_cast<size_t>(i)]);
      highest = i;
    }
  for (TPatternGridPanel* row : selected)
    DeleteRow(row);
  if (!selected.empty() && Count() > 0)
    fRows[static_cast<size_t>(std::min(highest, Count() - 1))]->SetSelected(true);
  UpdateButtons();
  if (OnChange)
    OnChange();
}

void TPatternManagerEx::ClearRows() {
  while (!fRows.empty())
    DeleteRow(fRows.back());
  UpdateButtons();
}

void TPatternManagerEx::EnsureEmptyPanel() {
  if (fInsertEmptyPanel) {
    if (fRows.empty())
      AddPatternGridPanel();
    return;
  }
  std::vector<TPatternGridPanel*> empty;
  for (TPatternGridPanel* row : fRows)
    if (!row->Pattern())
      empty.push_back(row);
  for (TPatternGridPanel* row : empty)
    DeleteRow(row);
}

void TPatternManagerEx::Assign(const std::shared_ptr<IPatterns>& pPatterns) {
  ClearRows();
  AddPatterns(pPatterns, false);
  EnsureEmptyPanel();
}

void TPatternManagerEx::AddPatterns(const std::shared_ptr<IPatterns>& pPatterns,
                                    bool pCheckExisting) {
  if (!pPatterns)
    return;
  for (const std::shared_ptr<IPattern>& pattern : pPatterns->ToArray()) {
    TPatternGridPanel* existing = nullptr;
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
  }
}

void TPatternManagerEx::AssignTo(const std::shared_ptr<IPatterns>& pPatterns,
                                 TIncludeType pInclude) const {
  if (!pPatterns)
    return;
  pPatterns->Clear();
  for (TPatternGridPanel* row : fRows) {
    std::shared_ptr<IPattern> pattern = row->Pattern();
    if (!pattern)
      continue;
    if (!fColumns.Contains(TOptionalColumn::hcActive))
      pattern->SetActive(true);
    switch (pInclude) {
    case TIncludeType::itAll:
      break;
    case TIncludeType::itActive:
      if (!pattern->GetActive())
        continue;
      break;
    case TIncludeType::itSelected:
      if (!row->Selected())
        continue;
      break;
    default:
      throw UnknownEnumValue("TIncludeType", std::to_string(static_cast<int>(pInclude)));
    }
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

void TPatternManagerEx::RowMouseDown(TPatternGridPanel* pRow, Qt::MouseButton pButton,
                                     Qt::KeyboardModifiers pModifiers) {
  const int clicked = static_cast<int>(std::find(fRows.begin(), fRows.end(), pRow) - fRows.begin());
  if ((pModifiers & Qt::ControlModifier) && pButton == Qt::LeftButton) {
    pRow->SetSelected(!pRow->Selected());
  } else if (!(pModifiers & Qt::ShiftModifier) || pButton != Qt::LeftButton) {
    if (pButton == Qt::LeftButton)
      for (TPatternGridPanel* row : fRows)
        row->SetSelected(row == pRow);
  } else {
    std::vector<bool> selected;
    for (TPatternGridPanel* row : fRows)
      selected.push_back(row->Selected());
    const std::vector<bool> range = ShiftRangeSelection(selected, clicked);
    for (size_t i = 0; i < fRows.size(); ++i)
      fRows[i]->SetSelected(range[i]);
  }
  UpdateButtons();
  fScrollBox->setFocus();
}

void TPatternManagerEx::keyPressEvent(QKeyEvent* pEvent) {
  const auto modifiers = pEvent->modifiers() & ~Qt::KeypadModifier;
  if (pEvent->key() == Qt::Key_A && modifiers == Qt::ControlModifier) {
    SelectAll();
  } else if (pEvent->key() == Qt::Key_Plus && modifiers == Qt::NoModifier) {
    AddPatternGridPanel();
  } else if ((pEvent->key() == Qt::Key_Delete || pEvent->key() == Qt::Key_Minus) &&
             modifiers == Qt::NoModifier) {
    DeleteSelected();
  } else {
    QWidget::keyPressEvent(pEvent);
    return;
  }
  pEvent->accept();
}

std::shared_ptr<TPatternList> TPatternManagerEx::SelectedOrAll() const {
  auto list = std::make_shared<TPatternList>();
  AssignTo(list, TIncludeType::itSelected);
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
  options.fDelimiter = "\r\n";
  return SelectedOrAll()->ToString(options);
}

bool TPatternManagerEx::PasteText(std::string_view pText) {
  std::string_view text = Trim(pText);
  if (text.starts_with("\xEF\xBB\xBF"))
    text = Trim(text.substr(3));
  auto list = std::make_shared<TPatternList>();
  if (IsPatternXmlText(text)) {
    if (!TVELLXMLDomElement::GetObjectByXMLString(TObjectRef::From(list), text)) {
      const std::string message = "The text is no readable pattern list; nothing was added.";
      if (OnMessage)
        OnMessage(message);
      else
        QMessageBox::warning(this, QString(), Q(message));
      return false;
    }
  } else {
    std::vector<std::string> lines;
    size_t start = 0;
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
  AddPatterns(list, true);
  return true;
}

bool TPatternManagerEx::ExportToFile(const std::string& pFileName, std::string& pError) const {
  auto list = std::make_shared<TPatternList>();
  AssignTo(list, TIncludeType::itAll);
  try {
    const TPatternFileForm form = PatternFileFormFor(pFileName);
    if (form == TPatternFileForm::pffXml) {
      WriteTextFileUTF8(
          pFileName,
          TVELLXMLDomElement::GetXMLStringByObject(TObjectRef::From(list), "TPatternList", true),
          false);
    } else {
      TPatternsToStringRepresentationOptions options;
      options.fDelimiter = form == TPatternFileForm::pffText ? "," : ";";
      WriteTextFileUTF8(pFileName, list->ToString(options), false);
    }
  } catch (const std::exception& error) {
    pError = error.what();
    return false;
  }
  return true;
}

void TPatternManagerEx::contextMenuEvent(QContextMenuEvent* pEvent) {
  const bool anySelected =
      std::any_of(fRows.begin(), fRows.end(), [](auto* pRow) { return pRow->Selected(); });
  QMenu menu(this);
  menu.addAction("&Add", this, [this] { AddNewPattern(); })
      ->setToolTip("Adds a new pattern to the list.");
  menu.addAction("&Remove", this, [this] { DeleteSelected(); })->setEnabled(anySelected);
  menu.addSeparator();
  menu.addAction("Activate &All", this, [this] { ActivateAll(true); });
  menu.addAction("Activate &Selected", this, [this] {
    for (TPatternGridPanel* row : fRows)
      if (row->Selected())
        row->SetActive(true);
  });
  menu.addAction("&Deactivate All", this, [this] { ActivateAll(false); });
  menu.addSeparator();
  menu.addAction("&Paste from Clipboard", this,
                 [this] { PasteText(QApplication::clipboard()->text().toStdString()); });
  menu.addAction("Copy to Clipboard as &XML", this,
                 [this] { QApplication::clipboard()->setText(Q(SelectedOrAllAsXml())); });
  menu.addAction("&Copy to Clipboard as Text", this,
                 [this] { QApplication::clipboard()->setText(Q(SelectedOrAllAsText())); });
  menu.addSeparator();
  menu.addAction("C&lear", this, [this] { ClearRows(); });
  menu.exec(pEvent->globalPos());
}

} // namespace norvane
