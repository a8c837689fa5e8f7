/*
 * Provides helpers on top of Qt widgets: deferred calls, a screen cursor held for the life of an
 * object, a modal dialog built around one control, a balloon tip for combo boxes, and routines for
 * focus, geometry and painting. Deferred calls and wait cursors may be started off the main thread
 * and then go through the dispatcher's queue. The dialog is first given its control, message and
 * captions; Show then lays it out, sizes it, fits it on the screen and runs it. The balloon
 * routines share one pointer, so a single combo box holds the tip at a time.
 */
#include "ui/Controls.h"

#include "concurrency/Dispatcher.h"
#include "foundation/Exceptions.h"
#include "ui/Style.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBitmap>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

namespace norvane {
namespace {

QString ToQ(std::string_view pText) {
  // The length is passed along because a string_view need not end in a null character.
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

// The combo box that holds the balloon, or null. The QPointer clears itself when the combo box is
// destroyed, so no dangling pointer remains here.
QPointer<QComboBox> gBalloonComboBox; // GUI thread only.

} // namespace

// ---------------------------------------------------------------------------
// Deferred execution

void ExecuteLater(QObject* pOwner, std::function<void()> pProcedure) {
  if (!TDispatcher::IsMainThread()) {
    // On this path pOwner is not used, so destroying the owner does not cancel the procedure.
    TDispatcher::Queue(std::move(pProcedure));
    return;
  }
  // A call queued to the owner: Qt drops it with the owner's pending events
  // when the owner is destroyed first.
  QObject* context = pOwner ? pOwner : QCoreApplication::instance();
  // The queued connection matters even on the same thread: the procedure runs from the event loop
  // after the caller has returned, not inside this call.
  QMetaObject::invokeMethod(context, std::move(pProcedure), Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Cursor

Qt::CursorShape ScreenCursor() {
  const QCursor* cursor = QGuiApplication::overrideCursor();
  return cursor ? cursor->shape() : Qt::ArrowCursor;
}

// Keeps at most one override of its own on Qt's cursor stack: a further shape replaces the top
// entry instead of adding one. The arrow stands for no override and empties the whole stack,
// including entries pushed elsewhere.
void SetScreenCursor(Qt::CursorShape pCursor) {
  if (pCursor == Qt::ArrowCursor) {
    while (QGuiApplication::overrideCursor())
      QGuiApplication::restoreOverrideCursor();
    return;
  }
  if (QGuiApplication::overrideCursor())
    QGuiApplication::changeOverrideCursor(QCursor(pCursor));
  else
    QGuiApplication::setOverrideCursor(QCursor(pCursor));
}

// Shared by the object and the lambdas that set and restore the cursor, so a queued lambda still
// finds it after the TVellWaitCursor is gone.
struct TVellWaitCursor::TState {
  Qt::CursorShape Requested = Qt::WaitCursor;
  int Saved = -1;
  int Set = -1; // -1 while this cursor has set nothing
};

TVellWaitCursor::TVellWaitCursor(std::shared_ptr<TState> pState) : fState(std::move(pState)) {}

// The cursor lasts as long as the returned pointer is held. In nested use, the outer call turns
// the arrow into the wait cursor and saves the arrow; the inner call finds the wait cursor already
// there and leaves Set at -1, so its destructor changes nothing and the outer one restores the
// arrow.
std::shared_ptr<TVellWaitCursor> TVellWaitCursor::Show(Qt::CursorShape pCursor) {
  auto state = std::make_shared<TState>();
  const bool onGuiThread = TDispatcher::IsMainThread();
  // Work of a thread in the background: the user may go on meanwhile.
  state->Requested = !onGuiThread && pCursor == Qt::WaitCursor ? Qt::BusyCursor : pCursor;
  auto apply = [state] {
    if (ScreenCursor() == state->Requested)
      return;
    state->Set = state->Requested;
    // The old shape has to be read before the next line replaces it.
    state->Saved = ScreenCursor();
    SetScreenCursor(state->Requested);
  };
  if (onGuiThread)
    apply();
  else
    TDispatcher::Queue(apply);
  return std::shared_ptr<TVellWaitCursor>(new TVellWaitCursor(state));
}

TVellWaitCursor::~TVellWaitCursor() {
  auto restore = [state = fState] {
    if (state->Set < 0 || ScreenCursor() != static_cast<Qt::CursorShape>(state->Set))
      return; // set nothing, or somebody changed the cursor since
    // A saved arrow removes the override altogether, so widgets show their own cursors again.
    SetScreenCursor(static_cast<Qt::CursorShape>(state->Saved));
  };
  // Queued after the setting when that was queued too: the queue keeps the
  // order.
  if (TDispatcher::IsMainThread())
    restore();
  else
    TDispatcher::Queue(restore);
}

// ---------------------------------------------------------------------------
// Single-control dialog

TSingleControlDialog::TSingleControlDialog(QWidget* pControl, QDialog* pDialog,
                                           std::vector<QAction*> pActions)
    : CommitButtonCaption("OK"), CancelButtonCaption("Cancel"),
      fAdditionalActions(std::move(pActions)) {
  // A dialog passed in keeps its title, name and size grip and stays the caller's to delete. One
  // created here gets the active window as parent, if that is visible, and is deleted in the
  // destructor.
  if (pDialog) {
    fDialog = pDialog;
  } else {
    QWidget* active = QApplication::activeWindow();
    fDialog = new QDialog(active && active->isVisible() ? active : nullptr);
    fOwnsDialog = true;
    fDialog->setObjectName(QStringLiteral("SingleControlDialog"));
    fDialog->setWindowTitle(ToQ(TProcessState::ApplicationTitle()));
    fDialog->setSizeGripEnabled(true);
  }
  SetControl(pControl);
}

TSingleControlDialog::~TSingleControlDialog() {
  // The control is a child of the dialog by now, so it is deleted along with it. If the dialog has
  // already been destroyed, the pointer is null and the delete does nothing.
  if (fOwnsDialog)
    delete fDialog.data();
}

void TSingleControlDialog::SetControl(QWidget* pControl) {
  fControl = pControl;
  if (!pControl)
    return;
  // The size the control has now is the size Show plans for, since the layout will later resize
  // the control. Callers therefore size it before handing it over.
  fControlSize = pControl->size();
  pControl->setParent(fDialog);
  if (fOwnsDialog && pControl->property("helpContext").isValid())
    fDialog->setProperty("helpContext", pControl->property("helpContext"));
}

std::string TSingleControlDialog::Title() const {
  return fDialog->windowTitle().toStdString();
}

void TSingleControlDialog::SetTitle(std::string_view pTitle) {
  fDialog->setWindowTitle(ToQ(pTitle));
}

int TSingleControlDialog::Show() {
  const QSize average = GetAverageCharSize(fDialog->fontMetrics());
  const int margin = ScaleToControlDpi(fDialog, 9);
  // With an average character of 7 by 16 pixels, the height is the larger of 14 * 16 / 8 = 28 and
  // 16 + 10 = 26, so 28, and the width is 16 * 7 = 112. For small fonts the second term wins: a
  // height of 12 gives 21 against 22.
  const int buttonHeight =
      std::max(14 * average.height() / 8, fDialog->fontMetrics().height() + 10);
  const int buttonWidth = 16 * average.width();

  // A widget accepts a new layout only while it has none, so a previous one must go first.
  // Deleting a layout does not delete the widgets in it.
  delete fDialog->layout();
  auto* root = new QVBoxLayout(fDialog);
  root->setContentsMargins(margin, margin, margin, margin);
  root->setSpacing(0);
  int promptWidth = 0;
  int promptHeight = 0;
  if (!MessageText.empty()) {
    auto* prompt = new QLabel(ToQ(Translate(MessageText)), fDialog);
    prompt->setObjectName(QStringLiteral("PromptLabel"));
    prompt->setWordWrap(true);
    prompt->setTextFormat(Qt::PlainText);
    root->addWidget(prompt);
    root->addSpacing(5);
    // A long prompt wraps instead of widening the dialog without limit: its width is capped at the
    // control's width or 300 scaled pixels, whichever is larger. Unscaled, a 500 pixel prompt over
    // a 200 pixel control gets 300, and its height is then taken for that width.
    promptWidth = std::min(prompt->sizeHint().width(),
                           std::max(fControlSize.width(), ScaleToControlDpi(fDialog, 300)));
    promptHeight = prompt->heightForWidth(promptWidth);
  }
  if (fControl) {
    fControl->resize(fControlSize);
    // The stretch of 1 gives the control the extra height when the user enlarges the dialog.
    root->addWidget(fControl, 1);
  }
  root->addSpacing(margin + margin / 2);

  QHBoxLayout* buttons = nullptr;
  if (!CommitButtonCaption.empty() || !CancelButtonCaption.empty() || !fAdditionalActions.empty()) {
    buttons = new QHBoxLayout();
    buttons->setSpacing(margin);
    for (QAction* action : fAdditionalActions) {
      auto* button = new QPushButton(action->text(), fDialog);
      const QString name = action->objectName().isEmpty()
                               ? QStringLiteral("Button")
                               : action->objectName() + QStringLiteral("Button");
      // The number is the count of buttons already in the row, which keeps names apart: a first
      // action named "Save" gives "SaveButton0", an unnamed second one "Button1".
      button->setObjectName(name + QString::number(buttons->count()));
      button->setEnabled(action->isEnabled());
      button->setFixedHeight(buttonHeight);
      int width = buttonWidth;
      if (AutoSizeAdditionalActionsButtons)
        width = std::max(width, 2 * average.width() +
                                    button->fontMetrics().horizontalAdvance(action->text()));
      button->setMinimumWidth(width);
      QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
      // Keeps the button in step when the action is enabled or disabled while the dialog is open.
      // With the button as context, the connection ends with it, so the action may outlive the
      // dialog.
      QObject::connect(action, &QAction::changed, button,
                       [button, action] { button->setEnabled(action->isEnabled()); });
      buttons->addWidget(button);
    }
    // The stretch keeps the action buttons at the left and pushes the commit and cancel buttons to
    // the right.
    buttons->addStretch(1);
    if (!CommitButtonCaption.empty()) {
      auto* ok = new QPushButton(ToQ(Translate(CommitButtonCaption)), fDialog);
      ok->setObjectName(QStringLiteral("OkButton"));
      ok->setDefault(true);
      ok->setFixedHeight(buttonHeight);
      ok->setMinimumWidth(buttonWidth);
      QObject::connect(ok, &QPushButton::clicked, fDialog, &QDialog::accept);
      buttons->addWidget(ok);
    }
    if (!CancelButtonCaption.empty()) {
      auto* cancel = new QPushButton(ToQ(Translate(CancelButtonCaption)), fDialog);
      cancel->setObjectName(QStringLiteral("CancelButton"));
      cancel->setFixedHeight(buttonHeight);
      cancel->setMinimumWidth(buttonWidth);
      QObject::connect(cancel, &QPushButton::clicked, fDialog, &QDialog::reject);
      buttons->addWidget(cancel);
    }
    root->addLayout(buttons);
  }

  const int controlWidth = fControl ? fControlSize.width() : 0;
  const int controlHeight = fControl ? fControlSize.height() : 0;
  // These sums mirror the layout built above and must change with it. With margin 9, buttons of
  // 112 by 28, no prompt and a control of 300 by 200, the width is max(318, 260, 18) = 318 and the
  // height 9 + 200 + 9 + 4 + 28 + 9 = 259.
  const int width =
      std::max({2 * margin + controlWidth, 4 * margin + 2 * buttonWidth, 2 * margin + promptWidth});
  const int height = margin + (promptHeight > 0 ? promptHeight + 5 : 0) + controlHeight + margin +
                     margin / 2 + (buttons ? buttonHeight : 0) + margin;
  fDialog->resize(width, height);

  // The dialog may shrink until the control reaches its own minimum.
  const int controlMinWidth = fControl ? fControl->minimumWidth() : 0;
  const int controlMinHeight = fControl ? fControl->minimumHeight() : 0;
  // Swaps the control's planned size for its minimum. In the example above, a control minimum of
  // 300 by 80 gives a dialog minimum of 318 by 259 - 200 + 80 = 139.
  fDialog->setMinimumSize(std::max({width - controlWidth + controlMinWidth, 2 * buttonWidth + 36,
                                    2 * margin + promptWidth}),
                          height - controlHeight + controlMinHeight);
  if (fControl)
    fControl->setFocus(Qt::OtherFocusReason);
  // A long list or a large font must not push the buttons off the screen:
  // the dialog fits the screen it opens on (the control gives way and
  // scrolls), centred on its owner; again once its frame is known.
  FitOnScreen(*fDialog);
  QPointer<QDialog> dialog = fDialog;
  // The zero timer fires inside the event loop that exec starts, when the dialog is already on its
  // way to the screen and its frame can be measured.
  QTimer::singleShot(0, fDialog, [dialog] {
    if (dialog)
      FitOnScreen(*dialog);
  });
  const int result = fDialog->exec();
  // The dialog can be destroyed while exec runs its own event loop, for instance together with its
  // parent. The pointer is then null and the call counts as cancelled.
  return fDialog ? result : QDialog::Rejected;
}

void TSingleControlDialog::FitOnScreen(QWidget& pDialog) {
  QWidget* owner = pDialog.parentWidget() ? pDialog.parentWidget()->window() : nullptr;
  QScreen* screen = owner && owner->isVisible() ? owner->screen() : pDialog.screen();
  if (!screen)
    return;
  const QRect available = screen->availableGeometry();
  // The frame (title bar, borders) around the client area, once shown.
  const QRect frame = pDialog.frameGeometry();
  // Before the dialog is shown the frame is unknown and counts as zero, which is why Show runs
  // this twice.
  const QSize extra = pDialog.isVisible() ? frame.size() - pDialog.size() : QSize(0, 0);
  const QSize fits(std::min(pDialog.width(), available.width() - extra.width()),
                   std::min(pDialog.height(), available.height() - extra.height()));
  // The minimum is lowered first, because Qt would not resize the dialog below it. For a 1200
  // pixel high dialog with 39 pixels of frame on 1040 available pixels, both end at 1001 at most.
  pDialog.setMinimumSize(pDialog.minimumSize().boundedTo(fits));
  if (fits != pDialog.size())
    pDialog.resize(fits);
  QRect placed(QPoint(0, 0), pDialog.size() + extra);
  placed.moveCenter(owner && owner->isVisible() ? owner->frameGeometry().center()
                                                : available.center());
  // QRect's right edge is left + width - 1, hence the + 1: on a screen from 0 to 1919, a 334 pixel
  // wide frame may start at 1586 at most. The inner max keeps the upper bound from falling below
  // the lower one, which std::clamp requires; a frame that is too wide then starts at the left
  // edge.
  placed.moveLeft(std::clamp(placed.left(), available.left(),
                             std::max(available.left(), available.right() + 1 - placed.width())));
  placed.moveTop(std::clamp(placed.top(), available.top(),
                            std::max(available.top(), available.bottom() + 1 - placed.height())));
  pDialog.move(placed.topLeft());
}

int TSingleControlDialog::ShowDialog(QWidget* pControl, std::string_view pMessageText,
                                     std::string_view pTitle, QDialog* pDialog,
                                     std::string_view pCommitButtonCaption,
                                     std::string_view pCancelButtonCaption,
                                     std::vector<QAction*> pActions) {
  // The control becomes a child of the dialog. Without pDialog it is destroyed when this function
  // returns, so its contents must be read before then, for example when the dialog is accepted.
  TSingleControlDialog dialog(pControl, pDialog, std::move(pActions));
  dialog.MessageText = pMessageText;
  // An empty title leaves the dialog's present one in place, while an empty caption below makes
  // Show omit that button.
  if (!pTitle.empty())
    dialog.SetTitle(pTitle);
  dialog.CommitButtonCaption = pCommitButtonCaption;
  dialog.CancelButtonCaption = pCancelButtonCaption;
  return dialog.Show();
}

// pListIndex selects the initial row and receives the current row afterwards, or -1 if there is
// none. It is written whichever way the dialog closes, so the caller has to look at the result
// before using it.
int TSingleControlDialog::ShowListBoxDialog(const std::vector<std::string>& pStringsInList,
                                            int& pListIndex, std::string_view pMessageText,
                                            std::string_view pTitle, QDialog* pDialog) {
  auto* list = new QListWidget();
  list->setObjectName(QStringLiteral("ListBox"));
  for (const std::string& line : pStringsInList)
    list->addItem(ToQ(line));
  list->setCurrentRow(pListIndex);
  list->setMinimumSize(300, 80);
  list->resize(300, 200);
  TSingleControlDialog dialog(list, pDialog);
  dialog.MessageText = pMessageText;
  if (!pTitle.empty())
    dialog.SetTitle(pTitle);
  // The local dialog still exists when the row is read, so the list normally does too; the
  // QPointer covers a list destroyed while the dialog ran.
  QPointer<QListWidget> watched = list;
  const int result = dialog.Show();
  if (watched)
    pListIndex = watched->currentRow();
  return result;
}

// ---------------------------------------------------------------------------
// Balloon hint

void ShowComboBoxBalloonHint(QComboBox* pComboBox, std::string_view pTitle, std::string_view pText,
                             int pMaxWidth) {
  if (!pComboBox || !pComboBox->window()->isActiveWindow())
    return;
  // The previous holder is hidden first so that it is also repainted without the balloon.
  if (gBalloonComboBox && gBalloonComboBox != pComboBox)
    HideComboBoxBalloonHint(gBalloonComboBox);
  gBalloonComboBox = pComboBox;
  // Escaping makes markup in the texts appear literally. Title and text go in with one arg call,
  // so a "%3" inside the title is not taken for a placeholder.
  const QString html = QStringLiteral("<div style=\"max-width:%1px\"><b>%2</b><br>%3</div>")
                           .arg(ScaleToControlDpi(pComboBox, pMaxWidth))
                           .arg(ToQ(pTitle).toHtmlEscaped(), ToQ(pText).toHtmlEscaped());
  // The tip points at the middle of the combo box's lower edge.
  const QPoint stem =
      pComboBox->mapToGlobal(QPoint(pComboBox->width() / 2, pComboBox->height() - 2));
  // The focus moves before the tip is shown, because Qt closes an open tip when the focus changes.
  TrySetFocus(pComboBox);
  QToolTip::showText(stem, html, pComboBox);
  pComboBox->update();
}

// Hides the balloon whichever combo box holds it; pComboBox only decides whether a second one is
// repainted as well.
void HideComboBoxBalloonHint(QComboBox* pComboBox) {
  if (!gBalloonComboBox)
    return;
  QToolTip::hideText();
  QComboBox* previous = gBalloonComboBox;
  gBalloonComboBox = nullptr;
  previous->update();
  if (pComboBox && pComboBox != previous)
    pComboBox->update();
}

QComboBox* ComboBoxWithBalloonHint() {
  return gBalloonComboBox;
}

// ---------------------------------------------------------------------------
// Routines

void TrySetFocus(QWidget* pControl) {
  if (!pControl)
    return;
  // A page of a QTabWidget sits in an internal stacked widget, so the tab widget is the page's
  // grandparent. For such a page the focus goes to its first direct child that accepts focus; if
  // there is none, the page itself is tried below.
  if (auto* tabs = qobject_cast<QTabWidget*>(
          pControl->parentWidget() ? pControl->parentWidget()->parentWidget() : nullptr);
      tabs && tabs->indexOf(pControl) >= 0) {
    for (QObject* child : pControl->children())
      if (auto* widget = qobject_cast<QWidget*>(child);
          widget && widget->focusPolicy() != Qt::NoFocus) {
        widget->setFocus(Qt::OtherFocusReason);
        return;
      }
  }
  if (pControl->isVisible() && pControl->isEnabled() && pControl->focusPolicy() != Qt::NoFocus)
    pControl->setFocus(Qt::OtherFocusReason);
}

// At each level the direct children are checked before any subtree is entered, so a direct child
// wins over a deeper widget of the same name. pParent itself is not compared.
QWidget* FindChildControlByName(const QWidget* pParent, std::string_view pName) {
  if (!pParent)
    return nullptr;
  const QString name = ToQ(pName);
  if (auto* direct = pParent->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly))
    return direct;
  for (QObject* child : pParent->children())
    if (auto* widget = qobject_cast<QWidget*>(child))
      if (QWidget* found = FindChildControlByName(widget, pName))
        return found;
  return nullptr;
}

int GetControlVerticalMargins(const QWidget* pParent) {
  // The -1 tells "no visible child", which gives 1, from a visible child without margins, which
  // gives 0.
  int best = -1;
  for (QObject* child : pParent->children())
    if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->isVisible()) {
      const QMargins margins = widget->contentsMargins();
      best = std::max(best, margins.top() + margins.bottom());
    }
  return best < 0 ? 1 : best;
}

void SetAlignEnabledRecursive(QWidget* pControl, bool pEnabled) {
  if (!pControl)
    return;
  if (QLayout* layout = pControl->layout()) {
    // A disabled layout ignores size changes, so many changes can be made without a new
    // arrangement each time. Enabling alone does not make up for them; activate does, for the
    // parent before its children.
    layout->setEnabled(pEnabled);
    if (pEnabled)
      layout->activate();
  }
  for (QObject* child : pControl->children())
    if (auto* widget = qobject_cast<QWidget*>(child))
      SetAlignEnabledRecursive(widget, pEnabled);
}

// Enlarges every ancestor up to and including the window, each by the same amount; a negative
// pPixels shrinks them.
void GrowParentsHeight(QWidget* pControl, int pPixels) {
  for (QWidget* parent = pControl ? pControl->parentWidget() : nullptr; parent;
       parent = parent->parentWidget())
    parent->resize(parent->width(), parent->height() + pPixels);
}

void ExtendScrollBoxRange(QWidget* pControl, int pDx, int pDy) {
  for (QWidget* parent = pControl ? pControl->parentWidget() : nullptr; parent;
       parent = parent->parentWidget()) {
    auto* box = qobject_cast<QScrollArea*>(parent);
    if (!box)
      continue;
    QWidget* scrolled = box->widget();
    // Only the nearest scroll area is adjusted. If it is set to resize its contents, it determines
    // their size itself and nothing is done here.
    if (!box->widgetResizable() && scrolled)
      scrolled->resize(scrolled->width() + pDx, scrolled->height() + pDy);
    return;
  }
}

void CenterVertically(QWidget* pControl) {
  QWidget* parent = pControl ? pControl->parentWidget() : nullptr;
  if (!parent)
    return;
  // Dividing as doubles keeps the half pixel until the rounding: heights of 101 and 50 give 50.5 -
  // 25 = 25.5.
  pControl->move(pControl->x(), RoundHalfEven(parent->height() / 2.0 - pControl->height() / 2.0));
}

void SetRoundedRegion(QWidget* pControl, int pCornerSizeAt96) {
  const int corner = ScaleToControlDpi(pControl, pCornerSizeAt96);
  // The shape covers exactly the control's pixels and takes a pixel when
  // its centre lies inside, so that the four corners are cut alike (a shape
  // one pixel larger, or a polygon region, rounds the lower and right arcs
  // differently and leaves those corners nearly square).
  QPainterPath path;
  // The corner size is a diameter, so an unscaled 10 gives a radius of 5.
  path.addRoundedRect(QRectF(0, 0, pControl->width(), pControl->height()), corner / 2.0,
                      corner / 2.0);
  QBitmap shape(pControl->size());
  shape.fill(Qt::color0);
  {
    // The block ends the painter before the bitmap is handed over as the mask.
    QPainter painter(&shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawPath(path);
  }
  // The mask is made for the present size and does not follow a resize, so this function has to be
  // called again after one.
  pControl->setMask(shape);
  pControl->update();
}

// Checks the rectangle only, not whether the control is visible or covered. A control 100 pixels
// wide at screen x 10 contains 10 to 109; a null control contains nothing.
bool ControlContainsScreenPoint(const QWidget* pControl, QPoint pScreenPoint) {
  return pControl &&
         QRect(pControl->mapToGlobal(QPoint(0, 0)), pControl->size()).contains(pScreenPoint);
}

bool IsMouseOverControl(const QWidget* pControl) {
  return ControlContainsScreenPoint(pControl, QCursor::pos());
}

void SelectNextControl(QWidget* pParent, QWidget* pCurrent, bool pForward, bool pTabStopsOnly) {
  if (!pParent)
    return;
  QWidget* start = pCurrent ? pCurrent : pParent;
  QWidget* next = start;
  // The focus chain is a ring through the whole window, so widgets outside pParent are passed
  // over, and arriving back at the start means that nothing else qualifies and the focus stays
  // put.
  do {
    next = pForward ? next->nextInFocusChain() : next->previousInFocusChain();
    if (next == start)
      return;
    if ((next == pParent || pParent->isAncestorOf(next)) && next->isVisible() &&
        next->isEnabled() &&
        (pTabStopsOnly ? (next->focusPolicy() & Qt::TabFocus) != 0
                       : next->focusPolicy() != Qt::NoFocus)) {
      next->setFocus(pForward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return;
    }
  } while (true);
}

void DrawControlText(QPainter& pPainter, std::string_view pText, const QRect& pRect,
                     Qt::Alignment pAlignment, const QFont* pFont) {
  pPainter.save();
  if (pFont)
    pPainter.setFont(*pFont);
  const QFontMetrics metrics(pPainter.font());
  // Text too wide for the rectangle is cut and ends in an ellipsis. It is measured with the
  // painter's font after pFont has been applied, so the cut fits what is drawn.
  const QString text = metrics.elidedText(ToQ(pText), Qt::ElideRight, pRect.width());
  pPainter.drawText(
      pRect,
      static_cast<int>((pAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextSingleLine),
      text);
  pPainter.restore();
}

QSize GetAverageCharSize(const QFontMetrics& pMetrics) {
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // There are 52 letters, and the division drops the remainder: a total advance of 370 gives 7.
  return QSize(pMetrics.horizontalAdvance(kLetters) / 52, pMetrics.height());
}

void SetCheckedWithoutClick(QAbstractButton* pCheckBox, bool pChecked) {
  if (!pCheckBox)
    return;
  // Blocks all signals of the button until the function returns, so handlers for toggled do not
  // run either.
  const QSignalBlocker blocker(pCheckBox);
  pCheckBox->setChecked(pChecked);
}

} // namespace norvane
