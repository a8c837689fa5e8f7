/*
 * Builds the filter pop-ups on a shared base that reports each closing through a modal result and
 * a callback. Showing clears the result, Enter or a double-click on a group sets mrOk and closes,
 * and the hide event that follows calls OnHide, whose handler reads the result. The derived
 * classes add the controls, the rules between them and their sizes.
 */
#include "searchui/FilterPopups.h"

#include "ui/ControlsCommon.h"
#include "ui/Dialogs.h"
#include "ui/SpinEdit.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace norvane {

TVellFilterPopup::TVellFilterPopup(QWidget* pOwner, std::string_view pName)
    : TVellAutoHideForm(pOwner, pName) {}

// A pop-up can be shown many times; without the reset an mrOk from the last showing would still
// stand when this one hides without a choice.
void TVellFilterPopup::showEvent(QShowEvent* pEvent) {
  SetModalResult(mrNone);
  TVellAutoHideForm::showEvent(pEvent);
}

void TVellFilterPopup::hideEvent(QHideEvent* pEvent) {
  TVellAutoHideForm::hideEvent(pEvent);
  if (OnHide)
    OnHide(*this);
}

// Enter acts on its release, so the release does not land in the window that gets the focus next.
// The result must be set before close(), because closing hides the pop-up and OnHide runs inside
// that call.
void TVellFilterPopup::keyReleaseEvent(QKeyEvent* pEvent) {
  if (pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) {
    SetModalResult(mrOk);
    close();
    return;
  }
  TVellAutoHideForm::keyReleaseEvent(pEvent);
}

// --- Size --------------------------------------------------------------------------

TVellSizeFilter::TVellSizeFilter(QWidget* pOwner) : TVellFilterPopup(pOwner, "SizeFilter") {
  SetHelpContext(12);
  setMinimumSize(ScaleToControlDpi(this, 278), ScaleToControlDpi(this, 108));
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(ScaleToControlDpi(this, 9), ScaleToControlDpi(this, 6),
                             ScaleToControlDpi(this, 9), ScaleToControlDpi(this, 9));
  layout->setVerticalSpacing(ScaleToControlDpi(this, 6));
  auto* title = new QLabel(Tr("File size"), this);
  title->setObjectName("FileSizeLabel");
  title->setAlignment(Qt::AlignCenter);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() + 3);
  title->setFont(titleFont);
  layout->addWidget(title, 0, 0, 1, 2);
  // Builds one grid line. The box and the edit are passed as references to the member pointers, so
  // each call below also fills two fields; SetCheckBox ties the edit to its box.
  const auto row = [&](int pRow, const char* pCaption, const char* pHint, TVellCheckBox*& pBox,
                       TSizeValueEdit*& pEdit) {
    pBox = new TVellCheckBox(this);
    pBox->SetCaption(pCaption);
    pBox->setToolTip(Tr(pHint));
    QFont font = pBox->font();
    font.setPointSizeF(font.pointSizeF() + 2);
    pBox->setFont(font);
    pBox->setFixedHeight(ScaleToControlDpi(this, 22));
    pBox->setMinimumWidth(ScaleToControlDpi(this, 134));
    pEdit = new TSizeValueEdit(this);
    pEdit->setToolTip(pHint);
    pEdit->SetCheckBox(pBox);
    pEdit->setFixedHeight(ScaleToControlDpi(this, 22));
    layout->addWidget(pBox, pRow, 0);
    layout->addWidget(pEdit, pRow, 1);
  };
  row(1, TrNoop("M&inimum size:"),
      TrNoop("Only consider objects larger than or equal to this value"), fMinimumSizeCheckbox,
      fCustomSearchMinSize);
  row(2, TrNoop("Ma&ximum size:"),
      TrNoop("Only consider objects smaller than or equal to this value"), fMaximumSizeCheckbox,
      fCustomSearchMaxSize);
  // Only the edit column stretches: a wider pop-up widens the edits and leaves the check boxes as
  // they are.
  layout->setColumnStretch(1, 1);
}

// --- Files and folders ------------------------------------------------------------------

TVellFilesFoldersDropdown::TVellFilesFoldersDropdown(QWidget* pOwner)
    : TVellFilterPopup(pOwner, "FilesFoldersDropdown") {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(ScaleToControlDpi(this, 8), ScaleToControlDpi(this, 6),
                             ScaleToControlDpi(this, 8), ScaleToControlDpi(this, 6));
  layout->setSizeConstraint(QLayout::SetFixedSize);
  fIncludeFilesCheckbox = new TVellCheckBox(this);
  fIncludeFilesCheckbox->SetCaption("Include Files");
  fIncludeFoldersCheckbox = new TVellCheckBox(this);
  fIncludeFoldersCheckbox->SetCaption("Include Folders");
  layout->addWidget(fIncludeFilesCheckbox);
  layout->addWidget(fIncludeFoldersCheckbox);
  setMinimumWidth(ScaleToControlDpi(this, 185));
  // One of the two always stays checked.
  fIncludeFilesCheckbox->OnClick = [this](TVellCheckBox& pSender) {
    // With only Files checked, clearing it turns Folders on, so the pair swaps; with both checked,
    // setChecked changes nothing. The two handlers cannot call each other endlessly, since each
    // acts only when its own box is unchecked.
    if (!pSender.isChecked())
      fIncludeFoldersCheckbox->setChecked(true);
  };
  fIncludeFoldersCheckbox->OnClick = [this](TVellCheckBox& pSender) {
    if (!pSender.isChecked())
      fIncludeFilesCheckbox->setChecked(true);
  };
}

// --- File groups ------------------------------------------------------------------------

TVellFileGroupsFilterDropdown::TVellFileGroupsFilterDropdown(QWidget* pOwner)
    : TVellFilterPopup(pOwner, "FileGroupsFilterDropdown") {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  fFileGroups = new QListWidget(this);
  fFileGroups->setObjectName("FileGroups");
  // In this mode a plain click toggles one row and keeps the others selected, without a modifier
  // key.
  fFileGroups->setSelectionMode(QAbstractItemView::MultiSelection);
  // Holds because the style sheet below gives the rows one height; sizeHint relies on it too when
  // it measures row 0 for all.
  fFileGroups->setUniformItemSizes(true);
  fFileGroups->setFrameShape(QFrame::NoFrame);
  // Room between the frame and the captions, and between the lines: at
  // least 15 pixels a line (96 dpi), more for a larger font.
  const int itemHeight =
      std::max(ScaleToControlDpi(this, 15), fontMetrics().height() + ScaleToControlDpi(this, 6));
  // A font 16 pixels high at 96 dpi gives max(15, 16 + 6) = 22 pixels a line.
  fFileGroups->setStyleSheet(QStringLiteral("QListWidget::item { padding-left: %1px; height: %2px; }")
                                 .arg(ScaleToControlDpi(this, 6))
                                 .arg(itemHeight));
  layout->addWidget(fFileGroups);
  resize(ScaleToControlDpi(this, 214), ScaleToControlDpi(this, 265));
  connect(fFileGroups, &QListWidget::itemDoubleClicked, this, [this] {
    SetModalResult(mrOk);
    close();
  });
}

// With 30 groups of 22 pixels a row, 24 rows count: 528 pixels, and 530 with the two margins of 1.
// Five groups need only 112, so the minimum of 265 applies at 96 dpi. An empty list has no row 0
// to measure and counts as height 0.
QSize TVellFileGroupsFilterDropdown::sizeHint() const {
  const int rows = std::min(fFileGroups->count(), 24);
  const int rowHeight = fFileGroups->count() > 0 ? fFileGroups->sizeHintForRow(0) : 0;
  const QMargins margins = layout()->contentsMargins();
  int width = fFileGroups->sizeHintForColumn(0) + ScaleToControlDpi(this, 12);
  // The list scrolls from the 25th group on; the bar takes its width from the rows, so it is added
  // to keep the widest caption whole.
  if (fFileGroups->count() > rows)
    width += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return QSize(std::max(ScaleToControlDpi(this, 214), width + margins.left() + margins.right()),
               std::max(ScaleToControlDpi(this, 265),
                        rows * rowHeight + 2 * fFileGroups->frameWidth() + margins.top() +
                            margins.bottom()));
}

} // namespace norvane
