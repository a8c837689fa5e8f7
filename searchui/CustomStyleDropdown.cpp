/*
 * A search field with a drop-down list, a combo button and a bookmark star. The edit keeps the
 * keyboard focus while the list is open: an event filter sees its keys first, steers the list with
 * them and passes on what it does not consume. FillList rebuilds the rows from Items, and a pick
 * writes the row's entry into the edit, closes the list and then tells the owner. The pop-up
 * watches the application's mouse presses while shown, so that a press elsewhere closes it.
 */
#include "searchui/CustomStyleDropdown.h"

#include "ui/ButtonEx.h"
#include "ui/Graphics.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QtMath>
#include <algorithm>

namespace norvane {

// ---------------------------------------------------------------------------
// TVellListBoxPopup

namespace {

/// Entries are queries, which read left to right: in a right-to-left list
/// they stand at the right but keep their own direction, so that a quote or
/// "+" at an end stays there.
class TEntryDelegate final : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

protected:
  void initStyleOption(QStyleOptionViewItem* pOption, const QModelIndex& pIndex) const override {
    QStyledItemDelegate::initStyleOption(pOption, pIndex);
    // Left-to-right lists and entries that are themselves right-to-left keep the base's options.
    if (pOption->direction != Qt::RightToLeft || pOption->text.isRightToLeft())
      return;
    pOption->direction = Qt::LeftToRight;
    pOption->displayAlignment = Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter;
  }
};

} // namespace

TVellListBoxPopup::TVellListBoxPopup(QWidget* pOwner) : TVellAutoHideForm(pOwner, "ListBoxPopup") {
  // Neither the pop-up nor its list takes the focus, so typing goes on in the edit while the list
  // is open.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  SetDropShadow(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  fDropdown = new QListWidget(this);
  fDropdown->setObjectName(QStringLiteral("Dropdown"));
  fDropdown->setFocusPolicy(Qt::NoFocus);
  fDropdown->setFrameShape(QFrame::NoFrame);
  fDropdown->setUniformItemSizes(true);
  // Without tracking, moves arrive only while a button is held, and the highlight in eventFilter
  // would not follow the mouse.
  fDropdown->setMouseTracking(true);
  fDropdown->viewport()->installEventFilter(this);
  fDropdown->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fDropdown->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fDropdown->setItemDelegate(new TEntryDelegate(fDropdown));
  // The pop-up is as high as its entries: the list's own minimum (that of a
  // scroll area) made one entry a band over the rows below the field.
  fDropdown->setMinimumSize(1, 1);
  layout->addWidget(fDropdown);
}

void TVellListBoxPopup::showEvent(QShowEvent* pEvent) {
  TVellAutoHideForm::showEvent(pEvent);
  // While open, every press of the application passes here first.
  QCoreApplication::instance()->installEventFilter(this);
}

// Pairs with showEvent, so the application's events pass through this object only while the pop-up
// is shown.
void TVellListBoxPopup::hideEvent(QHideEvent* pEvent) {
  QCoreApplication::instance()->removeEventFilter(this);
  TVellAutoHideForm::hideEvent(pEvent);
}

// Gets events in two ways: from the list's viewport, and while open from the whole application. A
// press outside only hides the list here; the event itself goes on to the base's filter.
bool TVellListBoxPopup::eventFilter(QObject* pWatched, QEvent* pEvent) {
  // The application filter also sees events for objects that are not widgets, such as native
  // windows, so the type is checked before the cast.
  if ((pEvent->type() == QEvent::MouseButtonPress ||
       pEvent->type() == QEvent::NonClientAreaMouseButtonPress) &&
      pWatched->isWidgetType() && isVisible()) {
    auto* pressed = static_cast<QWidget*>(pWatched);
    QWidget* owner = parentWidget();
    // Presses in the owner count as inside because the combo button lies there: if the press hid
    // the list, the click that follows would find it closed and open it again.
    const bool inside =
        pressed->window() == this ||
        (owner && (pressed == owner || owner->isAncestorOf(pressed))) ||
        std::any_of(TriggerControls().begin(), TriggerControls().end(),
                    [pressed](const QPointer<QWidget>& pTrigger) {
                      return pTrigger && (pTrigger == pressed || pTrigger->isAncestorOf(pressed));
                    });
    if (!inside)
      hide();
  }
  if (pWatched == fDropdown->viewport() && pEvent->type() == QEvent::MouseMove) {
    // Hot tracking: the entry under the mouse, none below the last one.
    QPoint position = static_cast<QMouseEvent*>(pEvent)->position().toPoint();
    // While open, a move reaches this filter twice, through the application and through the
    // viewport; the second has the same position and is dropped. A repeated position also leaves a
    // row chosen by keyboard alone.
    if (position != fOldPosition) {
      fOldPosition = position;
      QListWidgetItem* item = fDropdown->itemAt(position);
      fDropdown->setCurrentRow(item ? fDropdown->row(item) : -1);
    }
  }
  return TVellAutoHideForm::eventFilter(pWatched, pEvent);
}

// ---------------------------------------------------------------------------
// TVellBookmarkButton

TVellBookmarkButton::TVellBookmarkButton(QWidget* pParent) : QToolButton(pParent) {
  setAutoRaise(true);
  // A click on the star leaves the focus in the edit.
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  setToolTip(Tr("Bookmark this search"));
}

void TVellBookmarkButton::SetIsBookmark(bool pValue) {
  fIsBookmark = pValue;
  update();
}

void TVellBookmarkButton::paintEvent(QPaintEvent*) {
  // A five-pointed star: outlined in grey (black or white when hot), filled
  // in the text colour when the search is a bookmark.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = TColorHelper::IsDark(ResolveSystemColor(clWindow));
  const double radius = std::min(width(), height()) * 0.32;
  // The upper tip lies one radius above the centre, the lower tips only about 0.81 radius below it
  // (sin 54°), so the star is moved down a little to look centred.
  const QPointF centre(width() / 2.0, height() / 2.0 + radius * 0.08);
  QPainterPath star;
  for (int i = 0; i < 10; ++i) {
    // Ten corners in steps of 36 degrees: even ones are tips, odd ones the notches at 0.45 of the
    // radius. The first is at -90 degrees, which is straight up because y grows downwards; the
    // next tip, i = 2, is at -18.
    double r = i % 2 == 0 ? radius : radius * 0.45;
    double angle = -M_PI / 2 + i * M_PI / 5;
    QPointF point(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
    if (i == 0)
      star.moveTo(point);
    else
      star.lineTo(point);
  }
  star.closeSubpath();
  QColor strong = ToQColor(dark ? 0xFFFFFF : 0x000000);
  QColor line = fIsBookmark || underMouse() ? strong : ToQColor(clGrayText);
  painter.setPen(QPen(line, std::max(1, ScaleToControlDpi(this, 1))));
  painter.setBrush(fIsBookmark ? QBrush(strong) : Qt::NoBrush);
  painter.drawPath(star);
}

// ---------------------------------------------------------------------------
// TVellCustomStyleDropdown

TVellCustomStyleDropdown::TVellCustomStyleDropdown(QWidget* pParent)
    : TVellPopupPanel<TVellListBoxPopup>(pParent) {
  fEdit = new TVellCustomStyleSearchEdit(this);
  fEdit->setObjectName(QStringLiteral("SearchEdit"));
  fEdit->setFrame(false);
  fEdit->SetAutoSelect(false);
  fEdit->installEventFilter(this);
  fBookmarkButton = new TVellBookmarkButton(this);
  // Must exist before the handlers below can run, since EditTextChange and ListClick go through
  // its list.
  fListPopup = new TVellListBoxPopup(this);
  fListPopup->FocussableControls().emplace_back(fEdit);
  fListPopup->TriggerControls().emplace_back(fEdit);
  SetPopup(fListPopup);
  // Giving this widget the focus puts it into the edit.
  setFocusProxy(fEdit);

  DropDownButton()->OnClick = [this](TThemeButton&) { ComboButtonClick(); };
  connect(fListPopup->Dropdown(), &QListWidget::itemClicked, this,
          [this] { ListClick(fListPopup->Dropdown()); });
  connect(fBookmarkButton, &QToolButton::clicked, this, [this] {
    if (OnBookmarkButtonClick)
      OnBookmarkButtonClick(fBookmarkButton);
  });
  fEdit->OnTextChange = [this](QObject*) { EditTextChange(); };
  // The text is cleared before the owner is called, so the owner finds an empty field.
  fEdit->OnReset = [this](QObject*) {
    fEdit->ClearText();
    if (OnMagnifierButtonClick)
      OnMagnifierButtonClick(fEdit);
  };
  // Acts only on an empty field; with text in it this handler does nothing.
  connect(fEdit->Button(), &QAction::triggered, this, [this] {
    if (fEdit->text().isEmpty() && OnMagnifierButtonClick)
      OnMagnifierButtonClick(fEdit);
  });
  UpdateLayout();
}

TVellCustomStyleDropdown::~TVellCustomStyleDropdown() {
  // The edit is a child and is deleted by a base destructor, after this class's members are gone.
  // Without the filter its last events no longer come here.
  fEdit->removeEventFilter(this);
}

// Returns the index in Items, which need not be the row in the list: FillList may filter and cut.
// The new entry appears when the list is next filled.
int TVellCustomStyleDropdown::Add(std::string pText) {
  Items.push_back(std::move(pText));
  return static_cast<int>(Items.size()) - 1;
}

QListWidget* TVellCustomStyleDropdown::List() const {
  return fListPopup->Dropdown();
}

// The row in the list as filled at present, -1 for none; not an index into Items.
int TVellCustomStyleDropdown::ItemIndex() const {
  return List()->currentRow();
}

std::vector<std::string> TVellCustomStyleDropdown::ListEntries() const {
  std::vector<std::string> entries;
  for (int i = 0; i < List()->count(); ++i)
    entries.push_back(EntryOf(*List()->item(i)).toStdString());
  return entries;
}

bool TVellCustomStyleDropdown::IsListOpen() const {
  return fListPopup->isVisible();
}

void TVellCustomStyleDropdown::SetText(const std::string& pText) {
  fEdit->setText(QString::fromStdString(pText));
}

void TVellCustomStyleDropdown::SetTextHint(const std::string& pHint) {
  fEdit->SetTextHint(QString::fromStdString(pHint));
}

void TVellCustomStyleDropdown::SetShowComboButton(bool pValue) {
  fShowComboButton = pValue;
  UpdateLayout();
}

void TVellCustomStyleDropdown::SetShowBookmarkButton(bool pValue) {
  fShowBookmarkButton = pValue;
  UpdateLayout();
}

void TVellCustomStyleDropdown::SelectAll() {
  fEdit->selectAll();
}

void TVellCustomStyleDropdown::SetEditFocus() {
  if (fEdit->isVisible() && fEdit->isEnabled())
    fEdit->setFocus(Qt::OtherFocusReason);
}

// Shares out the width from the right: combo button, bookmark star, edit. At 96 dpi with a size of
// 300 x 24 and a combo button of 17, border is 1, inner 22 and right 39, so the edit gets 300 - 2
// - 39 - 1 = 258 from x = 2. The star follows at 260 with 22, which leaves 18 for the combo button
// and the border. The lower bounds of 0 keep a very small widget from giving negative sizes.
void TVellCustomStyleDropdown::UpdateLayout() {
  const int border = std::max(1, ScaleToControlDpi(this, 1));
  const int inner = std::max(0, height() - 2 * border);
  TThemeButton* combo = DropDownButton();
  combo->setVisible(fShowComboButton);
  fBookmarkButton->setVisible(fShowBookmarkButton);
  const int comboWidth = fShowComboButton ? combo->width() : 0;
  const int bookmarkWidth = fShowBookmarkButton ? inner : 0;
  int right = comboWidth + bookmarkWidth;
  if (right == 0)
    right = ScaleToControlDpi(this, 1);
  const int left = ScaleToControlDpi(this, 2);
  const int top = ScaleToControlDpi(this, 1);
  const int editWidth = std::max(0, width() - left - right - border);
  // Placed left to right and mirrored right to left, as the base mirrors
  // the combo button.
  fEdit->setGeometry(QStyle::visualRect(
      layoutDirection(), rect(), QRect(left, top, editWidth, std::max(0, height() - 2 * top))));
  fBookmarkButton->setGeometry(QStyle::visualRect(
      layoutDirection(), rect(), QRect(left + editWidth, border, bookmarkWidth, inner)));
}

void TVellCustomStyleDropdown::resizeEvent(QResizeEvent* pEvent) {
  TVellPopupPanel<TVellListBoxPopup>::resizeEvent(pEvent);
  UpdateLayout();
}

void TVellCustomStyleDropdown::changeEvent(QEvent* pEvent) {
  TVellPopupPanel<TVellListBoxPopup>::changeEvent(pEvent);
  // A change of direction brings no resize, so the mirrored places have to be computed here.
  if (pEvent->type() == QEvent::LayoutDirectionChange)
    UpdateLayout();
}

void TVellCustomStyleDropdown::mousePressEvent(QMouseEvent* pEvent) {
  // The free surface gives the edit the focus; only the button opens the list.
  SetEditFocus();
  pEvent->accept();
}

// Refills the list in the order of Items. pPrefixUpper must already be upper case, as only the
// entry is converted: "S" finds "Size" and "sort", "s" finds neither. With DropDownCount 1 only
// "Size" would be listed.
void TVellCustomStyleDropdown::FillList(const QString& pPrefixUpper, bool pFilter) {
  QListWidget* list = List();
  list->clear();
  for (const std::string& item : Items) {
    QString text = QString::fromStdString(item);
    if (pFilter && !text.toUpper().startsWith(pPrefixUpper))
      continue;
    // The entry itself is what a pick puts into the field; the owner may
    // show it otherwise.
    auto* shown = new QListWidgetItem(text, list);
    shown->setData(Qt::UserRole, text);
    if (OnShowEntry)
      OnShowEntry(item, *shown);
    // At least one entry, also for a count of 0 or less.
    if (list->count() >= DropDownCount)
      break;
  }
}

QString TVellCustomStyleDropdown::EntryOf(const QListWidgetItem& pItem) {
  const QVariant entry = pItem.data(Qt::UserRole);
  // Falls back to the visible text for an item that carries no entry of its own.
  return entry.isValid() ? entry.toString() : pItem.text();
}

void TVellCustomStyleDropdown::ComboButtonClick() {
  // Clearing first also drops the current row, so arrow keys start from "none". The owner's
  // callback runs before the refill and can therefore still change Items.
  List()->clear();
  if (OnComboButtonClick)
    OnComboButtonClick(this);
  FillList({}, false);
  // With no entries there is nothing to open. Otherwise the call toggles: an open list is closed.
  if (List()->count() > 0) {
    if (IsListOpen())
      HideDropDownList();
    else
      ShowDropDownList();
  }
}

void TVellCustomStyleDropdown::ShowDropDownList() {
  if (!parentWidget() && !isWindow())
    return;
  QListWidget* list = List();
  // Rows of 15 px at 96 dpi, or the font's height with room above and below
  // where that is more: entries touching each other read as one block.
  const int itemHeight =
      std::max(ScaleToControlDpi(this, 15), fontMetrics().height() + ScaleToControlDpi(this, 6));
  for (int i = 0; i < list->count(); ++i)
    list->item(i)->setSizeHint(QSize(0, itemHeight));
  // The 2 are the layout's margins of one pixel above and below. With a font height of 16 a row is
  // max(15, 16 + 6) = 22, so five rows make 112.
  const int height = itemHeight * list->count() + 2;
  const int comboWidth = fShowComboButton ? DropDownButton()->width() : 0;
  const int width = this->width() - comboWidth;
  // Below the edit, leaving out the combo button's side.
  const QPoint below(isRightToLeft() ? comboWidth : 0, this->height());
  // An open list is only resized: while the user types, it grows and shrinks in place.
  if (!IsListOpen()) {
    fListPopup->resize(width, height);
    fListPopup->move(mapToGlobal(below));
    fListPopup->show();
    SetEditFocus();
  } else {
    fListPopup->resize(width, height);
  }
}

void TVellCustomStyleDropdown::HideDropDownList() {
  if (IsListOpen())
    fListPopup->hide();
  SetEditFocus();
  if (fEdit->AutoSelect())
    fEdit->selectAll();
}

// Closes an open list; if the typed text equals an entry apart from case, the entry's spelling
// goes into the field, so "size" becomes "Size". Callers that want the text left as typed clear
// the list first.
void TVellCustomStyleDropdown::AcceptTypedText() {
  if (!IsListOpen())
    return;
  const QString typed = fEdit->text().toUpper();
  for (int i = 0; i < List()->count(); ++i) {
    QString entry = EntryOf(*List()->item(i));
    if (entry.toUpper() == typed) {
      fEdit->setText(entry);
      break;
    }
  }
  HideDropDownList();
}

bool TVellCustomStyleDropdown::EditKeyDown(QKeyEvent* pEvent) {
  // Other modifiers are masked out, above all the keypad one, so Enter on the number pad counts as
  // plain Enter.
  const Qt::KeyboardModifiers mods =
      pEvent->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  // consumed: the edit does not see the key; key 0: the field used it up.
  bool consumed = false;
  int key = pEvent->key();
  switch (pEvent->key()) {
  case Qt::Key_Delete:
    // The emptied list has nothing to match, so AcceptTypedText only closes it. The key is not
    // consumed and still deletes in the edit.
    List()->clear();
    AcceptTypedText();
    break;
  case Qt::Key_Down:
  case Qt::Key_Up: {
    // A closed list is opened unfiltered with no current row, so the first Down lands on row 0 and
    // the first Up on the last row.
    if (!IsListOpen())
      ComboButtonClick();
    // The selection cycles through "none": -1, 0 ... last, -1.
    int count = List()->count();
    int index = List()->currentRow() + (pEvent->key() == Qt::Key_Down ? 1 : -1);
    // With three rows, Down from 2 gives 3 and wraps to -1, Up from -1 gives -2 and wraps to 2.
    // With no rows both end at -1.
    if (index < -1)
      index = count - 1;
    else if (index >= count)
      index = -1;
    List()->setCurrentRow(index);
    consumed = true;
    break;
  }
  case Qt::Key_Return:
  case Qt::Key_Enter:
    if (mods == Qt::NoModifier) {
      // Takes the highlighted row, or keeps the typed text if there is none. Enter with Shift,
      // Ctrl or Alt goes on to EditKeyPress instead.
      ListClick(fEdit);
      consumed = true;
    }
    break;
  case Qt::Key_Left:
  case Qt::Key_Right:
    // With the whole text selected, both arrows drop the selection and put the cursor at its
    // start; left to itself, the edit would move to the end on Right.
    if (mods == Qt::NoModifier && !IsListOpen() && !fEdit->text().isEmpty() &&
        fEdit->selectedText() == fEdit->text()) {
      int start = fEdit->selectionStart();
      fEdit->deselect();
      fEdit->setCursorPosition(start);
      consumed = true;
      key = 0;
    }
    break;
  default:
    break;
  }
  // Called for consumed keys too, and after their action: for Enter the owner has already had
  // OnClick. An arrow used up above arrives as 0.
  if (OnKeyDown)
    OnKeyDown(fEdit, key, pEvent->modifiers());
  return consumed || key == 0;
}

// Runs before the edit handles the key, and only if EditKeyDown did not consume it. Returns true
// only for an Escape that closed the list; with the list closed, Escape is passed on.
bool TVellCustomStyleDropdown::EditKeyPress(QKeyEvent* pEvent) {
  if (fEdit->isReadOnly())
    return false;
  const bool enter = pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter;
  if (pEvent->key() == Qt::Key_Escape) {
    if (!IsListOpen())
      return false;
    List()->clear();
    AcceptTypedText();
    return true;
  }
  const bool backspace = pEvent->key() == Qt::Key_Backspace;
  // Keys that produce no text leave the list as it is.
  if (!enter && !backspace && pEvent->text().isEmpty())
    return false;
  if (AutoSuggest) {
    // The text as it will be after this key.
    QString text = fEdit->text();
    // Works out the edit's next text, since the edit has not changed yet. Typing "d" after "abc"
    // filters by "ABCD"; Backspace with "bc" selected in it filters by "A".
    int selStart = fEdit->hasSelectedText() ? fEdit->selectionStart() : fEdit->cursorPosition();
    int selLength = static_cast<int>(fEdit->selectedText().size());
    if (backspace) {
      if (selLength > 0)
        text.remove(selStart, selLength);
      else if (selStart > 0)
        text.remove(selStart - 1, 1);
    } else {
      // Enter puts a carriage return into the prefix, which ordinary entries do not contain, so
      // the list comes out empty and is closed below.
      text.replace(selStart, selLength, enter ? QStringLiteral("\r") : pEvent->text());
    }
    FillList(text.toUpper(), true);
  }
  if (enter && !AutoSuggest)
    AcceptTypedText();
  else if (List()->count() > 0 && AutoSuggest)
    ShowDropDownList();
  else
    AcceptTypedText();
  return false;
}

// Highlights the first row that equals the text apart from case, or none, before the owner hears
// of the change.
void TVellCustomStyleDropdown::EditTextChange() {
  int found = -1;
  for (int i = 0; i < List()->count() && found < 0; ++i)
    if (EntryOf(*List()->item(i)).compare(fEdit->text(), Qt::CaseInsensitive) == 0)
      found = i;
  List()->setCurrentRow(found);
  if (OnTextChange)
    OnTextChange(this);
}

// pSender tells the owner where the choice came from: the list for a mouse click, the edit for
// Enter. OnClick comes last, when the text is final and the list is closed.
void TVellCustomStyleDropdown::ListClick(QObject* pSender) {
  if (QListWidgetItem* item = List()->currentItem(); item && List()->currentRow() >= 0) {
    fEdit->setText(EntryOf(*item));
    fEdit->end(false);
  }
  HideDropDownList();
  if (OnClick)
    OnClick(pSender);
}

bool TVellCustomStyleDropdown::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == fEdit && pEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    // The order matters: EditKeyDown moves through or closes the list first, and EditKeyPress
    // refills it only for keys that are left. Returning true keeps the key from the edit.
    if (EditKeyDown(key))
      return true;
    if (EditKeyPress(key))
      return true;
  }
  if (pWatched == fEdit && pEvent->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    // A held key sends repeated releases; only the real one is reported.
    if (!key->isAutoRepeat() && OnKeyUp)
      OnKeyUp(fEdit, key->key(), key->modifiers());
  }
  if (pWatched == fEdit && pEvent->type() == QEvent::FocusOut) {
    // Switching to another window or opening a menu takes the focus away only for a while, so
    // neither counts as leaving the field.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(pEvent)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && OnExit)
      OnExit(fEdit);
  }
  return TVellPopupPanel<TVellListBoxPopup>::eventFilter(pWatched, pEvent);
}

} // namespace norvane
