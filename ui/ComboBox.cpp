/*
 * Adds validation, frames of its own and key filtering to Qt's combo box, and turns a check list
 * into a caption and back. In TVellComboBox a text change goes through Validate, which sets the
 * mark that paintEvent draws, while typed keys pass an event filter on the edit part first. In
 * TCheckListCombobox checks and caption mirror each other: UpdateCaption writes the text from the
 * checks, and TextChanged sets the checks from the text. Both share fUpdatable, whose BeginUpdate
 * and EndUpdate bracket keeps one direction from setting off the other.
 */
#include "ui/ComboBox.h"

#include "concurrency/Core.h"
#include "ui/Controls.h"
#include "ui/Style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog> // ui/Controls.h holds a QPointer<QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace norvane {
namespace {

/// The red of an invalid value.
constexpr TColor kInvalidFrameColor = 0x0000FF;

} // namespace

// ---------------------------------------------------------------------------
// TVellComboBox

TVellComboBox::TVellComboBox(QWidget* pParent) : QComboBox(pParent) {
  setMaxVisibleItems(20);
  // Validate runs before OnChange, so a handler that reads IsInvalid gets the answer for the new
  // text.
  connect(this, &QComboBox::currentTextChanged, this, [this] {
    Validate();
    if (OnChange)
      OnChange(*this);
  });
  connect(this, &QComboBox::editTextChanged, this, [this] { Validate(); });
  connect(this, &QComboBox::activated, this, [this] {
    if (OnClick)
      OnClick(*this);
  });
  ApplyDisabledColor();
}

void TVellComboBox::SetDisabledColor(TColor pColor) {
  fDisabledColor = pColor;
  ApplyDisabledColor();
}

void TVellComboBox::ApplyDisabledColor() {
  // setPalette sends change events back into this object; the flag makes a nested call return
  // instead of setting the palette again.
  if (fApplyingPalette)
    return;
  fApplyingPalette = true;
  QPalette colours = palette();
  // Both roles are set because an editable box is filled with Base, while styles may draw a box
  // without an edit like a button.
  colours.setColor(QPalette::Disabled, QPalette::Base, ToQColor(fDisabledColor));
  colours.setColor(QPalette::Disabled, QPalette::Button, ToQColor(fDisabledColor));
  setPalette(colours);
  fApplyingPalette = false;
}

void TVellComboBox::changeEvent(QEvent* pEvent) {
  QComboBox::changeEvent(pEvent);
  // A system colour follows the style.
  if (pEvent->type() == QEvent::ApplicationPaletteChange)
    ApplyDisabledColor();
}

std::string TVellComboBox::TransformString(std::string_view pStringToTransform) const {
  return fFilter
      .Transform(QString::fromUtf8(pStringToTransform.data(),
                                   static_cast<qsizetype>(pStringToTransform.size())))
      .toStdString();
}

void TVellComboBox::SetPanelStyle(TPanelStyle pStyle) {
  fPanelStyle = pStyle;
  setFrame(pStyle != TPanelStyle::Rounded);
  if (pStyle == TPanelStyle::Rounded)
    SetRoundedRegion(this, 4);
  else
    clearMask();
  update();
}

void TVellComboBox::SetIsInvalid(bool pValue) {
  if (pValue == fIsInvalid)
    return;
  fIsInvalid = pValue;
  update();
}

void TVellComboBox::SetAutoValidate(bool pValue) {
  fAutoValidate = pValue;
  // Turning the check on judges the present text at once. Turning it off makes Validate return
  // early, so the mark stays as it was.
  Validate();
}

void TVellComboBox::Validate() {
  // Without an edit part the text can only come from an item, so there is nothing to check. In an
  // editable box an empty text is invalid too, unless some item is empty.
  if (!fAutoValidate || !isEditable())
    return;
  // MatchFixedString compares the whole text without regard to case.
  SetIsInvalid(findText(currentText(), Qt::MatchFixedString) < 0);
}

bool TVellComboBox::Focused() const {
  return hasFocus() || (lineEdit() && lineEdit()->hasFocus()) || (view() && view()->hasFocus());
}

void TVellComboBox::showPopup() {
  fIsDroppedDown = true;
  if (!Focused())
    setFocus(Qt::PopupFocusReason);
  const int minWidth = ScaleToControlDpi(this, fMinWidth);
  // Must come before the base call, which sizes the list. At 96 dpi and the default of 250, a box
  // 180 wide gets a list of at least 250; one 300 wide gets 0, which also clears a minimum left
  // from an earlier opening.
  view()->setMinimumWidth(width() < minWidth ? minWidth : 0);
  QComboBox::showPopup();
}

void TVellComboBox::hidePopup() {
  QComboBox::hidePopup();
  fIsDroppedDown = false;
}

void TVellComboBox::paintEvent(QPaintEvent* pEvent) {
  QComboBox::paintEvent(pEvent);
  const bool rounded = fPanelStyle == TPanelStyle::Rounded;
  if (!fIsInvalid && !rounded)
    return;
  QPainter painter(this);
  painter.setBrush(Qt::NoBrush);
  if (fIsInvalid && !rounded) {
    const int pen = std::max(2, ScaleToControlDpi(this, 2));
    painter.setPen(QPen(ToQColor(kInvalidFrameColor), pen));
    // A pen is centred on its path, so the rectangle shrinks by half the pen: with a pen of 2 it
    // moves in by 1 on each side and the whole stroke stays inside the widget.
    painter.drawRect(QRectF(rect()).adjusted(pen / 2.0, pen / 2.0, -pen / 2.0, -pen / 2.0));
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal pen = std::max(1, ScaleToControlDpi(this, 1));
  // An invalid value outranks the focus, so the red stays visible while the user types the
  // correction.
  const TColor colour = fIsInvalid  ? kInvalidFrameColor
                        : Focused() ? clHighlight
                                    : FieldFrameColor();
  painter.setPen(QPen(ToQColor(colour), pen));
  const qreal corner = ScaleToControlDpi(this, 6) / 2.0;
  painter.drawRoundedRect(QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), corner,
                          corner);
}

void TVellComboBox::resizeEvent(QResizeEvent* pEvent) {
  QComboBox::resizeEvent(pEvent);
  // The mask is in widget coordinates and does not grow with the control; without this a widened
  // box would stay cut to its old size.
  if (fPanelStyle == TPanelStyle::Rounded)
    SetRoundedRegion(this, 4);
  if (OnResize)
    OnResize(*this);
}

void TVellComboBox::wheelEvent(QWheelEvent* pEvent) {
  // Ignored, the wheel goes on to the parent: the page scrolls instead of
  // the value changing under the pointer.
  if (!fScrollable && !fIsDroppedDown) {
    pEvent->ignore();
    return;
  }
  QComboBox::wheelEvent(pEvent);
}

bool TVellComboBox::event(QEvent* pEvent) {
  // Qt creates and deletes the edit part as the box becomes editable or not, so each event
  // compares it with the one being watched and moves the filter when they differ.
  if (lineEdit() != fHookedEdit)
    HookLineEdit();
  return QComboBox::event(pEvent);
}

void TVellComboBox::HookLineEdit() {
  // A QPointer, so it is null when the old edit is already destroyed.
  if (fHookedEdit)
    fHookedEdit->removeEventFilter(this);
  fHookedEdit = lineEdit();
  if (fHookedEdit)
    fHookedEdit->installEventFilter(this);
}

bool TVellComboBox::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == fHookedEdit && pEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    // Returning true keeps a key that the filter has dealt with from reaching the edit a second
    // time.
    if (detail::FilterTypedKey(*fHookedEdit, fFilter, *key)) {
      key->accept();
      return true;
    }
  }
  return QComboBox::eventFilter(pWatched, pEvent);
}

// ---------------------------------------------------------------------------
// TVellComboBoxEx

namespace {

/// Items of the extended combo box as high as it says.
class TComboBoxExDelegate : public QStyledItemDelegate {
public:
  // The combo box is also the delegate's parent, so the delegate dies with it and the reference
  // stays valid.
  explicit TComboBoxExDelegate(TVellComboBoxEx& pCombo)
      : QStyledItemDelegate(&pCombo), fCombo(pCombo) {}
  QSize sizeHint(const QStyleOptionViewItem& pOption, const QModelIndex& pIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(pOption, pIndex);
    size.setHeight(std::max(size.height(), fCombo.ItemHeight()));
    return size;
  }

private:
  TVellComboBoxEx& fCombo;
};

} // namespace

TVellComboBoxEx::TVellComboBoxEx(QWidget* pParent) : QComboBox(pParent) {
  setMaxVisibleItems(24);
  setItemDelegate(new TComboBoxExDelegate(*this));
}

// The icon size counts only when at least one item has an icon. With a text height of 16, 1.44 ×
// 16 = 23.04 gives 23; icons 32 high raise the result to 32.
int TVellComboBoxEx::ItemHeight() const {
  int images = 0;
  for (int i = 0; i < count(); ++i)
    if (!itemIcon(i).isNull()) {
      images = iconSize().height();
      break;
    }
  return std::max({fontMetrics().height(), images, RoundHalfEven(fontMetrics().height() * 1.44)});
}

// ---------------------------------------------------------------------------
// Check list

TAutoHideCheckList::TAutoHideCheckList(QWidget* pOwner)
    : TVellAutoHideForm(pOwner, "AutoHideCheckList") {
  auto* layout = new QVBoxLayout(this);
  const int border = std::max(1, ScaleToControlDpi(this, 1));
  layout->setContentsMargins(border, border, border, border);
  fCheckListBox = new TVellCheckGroup(this);
  fCheckListBox->setObjectName(QStringLiteral("CheckListBox"));
  fCheckListBox->setFrameShape(QFrame::NoFrame);
  fCheckListBox->SetItemHeight(24);
  fCheckListBox->SetToggleOnItemClick(true);
  fCheckListBox->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  layout->addWidget(fCheckListBox);
}

TCheckListCombobox::TCheckListCombobox(QWidget* pParent)
    : TVellPopupPanel<TAutoHideCheckList>(pParent), fUpdatable(std::make_shared<TUpdatable>()) {
  // PopupShowing works out the width of the list itself.
  ApplyWidthToPopup = false;
  SetReadOnly(false);
  auto* popup = new TAutoHideCheckList(this);
  SetPopup(popup);
  popup->resize(std::max(width(), 1), ScaleToControlDpi(this, 110));
  popup->CheckListBox()->OnChange = [this](TVellCheckGroup&, int) {
    // Only the user's own clicks rebuild the caption here; SetChecked and TextChanged change
    // checks inside an update and finish the work themselves.
    if (!fUpdatable->IsUpdating())
      UpdateCaption();
  };
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* pNow) {
    // The pop-up is asked separately from the box, so that moving between the field and the check
    // list counts as staying inside and calls neither OnExit nor OnEnter.
    const bool inside =
        pNow && (pNow == this || isAncestorOf(pNow) || (Popup() && Popup()->isAncestorOf(pNow)));
    if (inside == fFocusInside)
      return;
    fFocusInside = inside;
    if (inside && OnEnter)
      OnEnter(*this);
    else if (!inside && OnExit)
      OnExit(*this);
  });
}

TCheckListCombobox::~TCheckListCombobox() = default;

TVellCheckGroup* TCheckListCombobox::CheckList() const {
  return Popup()->CheckListBox();
}

void TCheckListCombobox::SetItems(const std::vector<std::string>& pItems) {
  CheckList()->SetItems(pItems);
  UpdateCaption();
}

std::vector<std::string> TCheckListCombobox::Items() const {
  return CheckList()->Items();
}

bool TCheckListCombobox::GetChecked(int pIndex) const {
  return CheckList()->Checked(pIndex);
}

void TCheckListCombobox::SetChecked(int pIndex, bool pValue) {
  fUpdatable->BeginUpdate();
  CheckList()->SetChecked(pIndex, pValue);
  fUpdatable->EndUpdate();
  // Has to follow EndUpdate, since UpdateCaption does nothing during an update.
  UpdateCaption();
}

int TCheckListCombobox::Columns() const {
  return CheckList()->Columns();
}

void TCheckListCombobox::SetColumns(int pColumns) {
  CheckList()->SetColumns(pColumns);
}

// Walks upwards from the entry itself, so a heading is its own heading; entries above the first
// heading give -1.
int TCheckListCombobox::HeadingOf(int pIndex) const {
  for (int i = pIndex; i >= 0; --i)
    if (CheckList()->IsHeading(i))
      return i;
  return -1;
}

void TCheckListCombobox::UpdateCaption() {
  if (fUpdatable->IsUpdating())
    return;
  const TVellCheckGroup& list = *CheckList();
  std::string caption;
  std::string heading;
  for (int i = 0; i < list.ItemCount(); ++i) {
    const std::string text = list.ItemText(i);
    if (list.IsHeading(i)) {
      heading = text.substr(TVellCheckGroup::GroupPrefix.size());
      continue;
    }
    if (!list.Checked(i))
      continue;
    // The heading is held back until its first checked entry and then cleared, so headings without
    // checks do not appear. With PDF and Word checked under Documents and PNG under Pictures, the
    // caption grows from "Documents: PDF" to "Documents: PDF, Word" and then "Documents: PDF,
    // Word, Pictures: PNG".
    if (!heading.empty()) {
      if (!caption.empty())
        caption += ", ";
      caption += heading + ": ";
      heading.clear();
    }
    // Right after a heading the caption ends with ": ", and a comma there would give "Documents: ,
    // PDF".
    if (!caption.empty() && !caption.ends_with(": "))
      caption += ", ";
    caption += text;
  }
  // Keeps TextChanged from reading the new caption back and resetting the checks it was built
  // from.
  fUpdatable->BeginUpdate();
  SetText(caption);
  fUpdatable->EndUpdate();
  if (OnChange)
    OnChange(*this);
}

void TCheckListCombobox::TextChanged() {
  if (fUpdatable->IsUpdating())
    return;
  TVellCheckGroup& list = *CheckList();
  // The checks are all cleared below, so this copy is what later tells whether anything really
  // changed.
  const std::vector<bool> before = [&list] {
    std::vector<bool> checks;
    for (int i = 0; i < list.ItemCount(); ++i)
      checks.push_back(list.Checked(i));
    return checks;
  }();
  fUpdatable->BeginUpdate();
  for (int i = 0; i < list.ItemCount(); ++i)
    list.SetChecked(i, false);
  const QString prefix =
      QString::fromUtf8(TVellCheckGroup::GroupPrefix.data(),
                        static_cast<qsizetype>(TVellCheckGroup::GroupPrefix.size()));
  auto matches = [&](int pIndex, const QString& pPiece) {
    const QString text = QString::fromStdString(list.ItemText(pIndex));
    // Headings carry the prefix in the list but not in the caption, so a piece may match with or
    // without it.
    return QString::compare(text, pPiece, Qt::CaseInsensitive) == 0 ||
           QString::compare(text, prefix + pPiece, Qt::CaseInsensitive) == 0;
  };
  int currentHeading = -1;
  const QString caption = QString::fromStdString(GetText());
  // Commas and colons separate alike: "Documents: PDF, Word" gives "Documents", "PDF" and "Word".
  // Whether a piece is a heading is decided by the list item it matches, and pieces that match
  // nothing are skipped.
  for (const QString& raw : caption.split(QRegularExpression(QStringLiteral("[,:]")))) {
    const QString piece = raw.trimmed();
    if (piece.isEmpty())
      continue;
    int found = -1;
    for (int i = 0; i < list.ItemCount() && found < 0; ++i)
      if (matches(i, piece))
        found = i;
    if (found < 0)
      continue;
    if (list.IsHeading(found)) {
      currentHeading = found;
      continue;
    }
    // An entry that several headings hold counts under the heading named
    // before it.
    if (currentHeading >= 0 && HeadingOf(found) != currentHeading) {
      // The first search takes the topmost match in the whole list. If "Other" stands under
      // Documents at 3 and under Pictures at 7, "Pictures: Other" first finds 3, then looks only
      // between Pictures and the next heading and finds 7. Without a match there the piece is
      // dropped.
      found = -1;
      for (int i = currentHeading + 1; i < list.ItemCount() && !list.IsHeading(i); ++i)
        if (matches(i, piece))
          found = i;
      if (found < 0)
        continue;
    }
    list.SetChecked(found, true);
  }
  fUpdatable->EndUpdate();
  bool changed = false;
  for (int i = 0; i < list.ItemCount(); ++i)
    changed = changed || list.Checked(i) != before[static_cast<size_t>(i)];
  // The text is left as it was entered, and OnChange is called only if some check differs from
  // before.
  if (changed && OnChange)
    OnChange(*this);
}

void TCheckListCombobox::PopupShowing() {
  const TVellCheckGroup& list = *CheckList();
  int widest = 0;
  for (int i = 0; i < list.ItemCount(); ++i)
    widest = std::max(widest, list.fontMetrics().horizontalAdvance(list.item(i)->text()));
  // Room for the check box and the margins beside the longest entry.
  const int width = std::max(this->width(), widest + ScaleToControlDpi(this, 60));
  Popup()->resize(width, Popup()->height());
}

} // namespace norvane
