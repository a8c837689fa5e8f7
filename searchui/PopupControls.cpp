#include "searchui/PopupControls.h"

#include "ui/Controls.h"
#include "ui/ControlsCommon.h"
#include "ui/Form.h"
#include "ui/Ribbon.h"
#include "ui/Style.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

namespace norvane {
namespace {

/// The invisible control over the ribbon button: it paints nothing, and the
/// first press on it takes it away, so that the next click reaches the
/// button again.
class TTransparentTrigger final : public QWidget {
public:
  explicit TTransparentTrigger(QWidget* pParent) : QWidget(pParent) {
    setObjectName("RibbonPopupDummyTrigger");
    setAttribute(Qt::WA_NoSystemBackground);
  }

protected:
  void mousePressEvent(QMouseEvent* pEvent) override {
    pEvent->accept();
    hide();
  }
};

/// Tells the trigger when its pop-up hides.
class THideWatcher final : public QObject {
public:
  explicit THideWatcher(std::function<void()> pOnHide) : fOnHide(std::move(pOnHide)) {}
  bool eventFilter(QObject*, QEvent* pEvent) override {
    if (pEvent->type() == QEvent::Hide && fOnHide)
      fOnHide();
    return false;
  }

private:
  std::function<void()> fOnHide;
};

QRect WorkAreaAt(const QRect& pAnchor) {
  QScreen* screen = QGuiApplication::screenAt(pAnchor.center());
  if (!screen)
    screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

} // namespace

TVellRibbonPopupTrigger::TVellRibbonPopupTrigger(TVellAutoHideForm& pTarget, TRibbon* pRibbon)
    : fTarget(&pTarget), fRibbon(pRibbon) {
  fOriginalOnShow = [&pTarget, previous = pTarget.OnShow] {
    if (previous)
      previous(pTarget);
  };
  pTarget.OnShow = [this](TVELLForm&) { PopupShow(); };
  fHideWatcher = std::make_unique<THideWatcher>([this] { PopupClose(); });
  pTarget.installEventFilter(fHideWatcher.get());
}

TVellRibbonPopupTrigger::~TVellRibbonPopupTrigger() {
  if (fTarget) {
    fTarget->removeEventFilter(fHideWatcher.get());
    // The target's own show handler again.
    auto original = fOriginalOnShow;
    fTarget->OnShow = [original](TVELLForm&) { original(); };
  }
  if (fDummyTrigger)
    delete fDummyTrigger.data();
}

void TVellRibbonPopupTrigger::PopupShow() {
  if (fOriginalOnShow)
    fOriginalOnShow();
}

void TVellRibbonPopupTrigger::PopupClose() {
  if (!fDummyTrigger)
    return;
  // Later: the click that closed the pop-up may still be on its way to the
  // control.
  QPointer<QWidget> dummy = fDummyTrigger;
  ExecuteLater(dummy, [dummy] {
    if (dummy)
      dummy->hide();
  });
}

TUICommand* TVellRibbonPopupTrigger::RibbonCommand() const {
  return fRibbon && fRibbonCommandId != 0 ? fRibbon->Command(fRibbonCommandId) : nullptr;
}

void TVellRibbonPopupTrigger::SetRibbonCommand(TUICommand* pCommand) {
  fRibbonCommandId = pCommand ? pCommand->CommandId() : 0;
  if (!fTarget)
    return;
  QWidget* form = fTarget->ContainingForm();
  if (!form && fRibbon)
    form = fRibbon->window();
  if (!form)
    return;
  // One control at a time: the one of the last command.
  if (fDummyTrigger)
    delete fDummyTrigger.data();
  fDummyTrigger = new TTransparentTrigger(form);
  // It goes with the pop-up.
  QObject::connect(fTarget.data(), &QObject::destroyed, fDummyTrigger.data(),
                   &QObject::deleteLater);
  fDummyTrigger->show();
  fTarget->TriggerControls().emplace_back(fDummyTrigger.data());
  UpdatePopupPosition();
}

void TVellRibbonPopupTrigger::SetAlignment(TAlignment pValue) {
  if (fAlignment == pValue)
    return;
  fAlignment = pValue;
  if (fRibbonCommandId != 0)
    UpdatePopupPosition();
}

void TVellRibbonPopupTrigger::ShowPopup() {
  if (!fTarget)
    return;
  QPointer<TVellAutoHideForm> target = fTarget;
  ExecuteLater(fTarget, [this, target] {
    if (!target)
      return;
    UpdatePopupPosition();
    target->show();
    target->raise();
    target->activateWindow();
  });
}

bool TVellRibbonPopupTrigger::PopupShowing() const {
  return fTarget && fTarget->isVisible();
}

QRect TVellRibbonPopupTrigger::AnchorRect() const {
  const auto cursorAnchor = [this] {
    const QWidget* scale = fRibbon ? static_cast<QWidget*>(fRibbon) : fTarget.data();
    return QRect(QCursor::pos(), QSize(1, ScaleToControlDpi(scale, cCursorAnchorHeight)));
  };
  const TUICommand* command = RibbonCommand();
  if (!command || fRibbon->Minimized())
    return cursorAnchor();
  // The ribbon knows where its own control of the command is; that is
  // exact also where two commands share a caption (a date filter's check box
  // and its interval button). The lookup by caption covers what the ribbon
  // shows elsewhere (its pop-up panel, a menu).
  QRect anchor;
  if (QWidget* control = fRibbon->ControlOf(command->CommandId()); control && control->isVisible())
    anchor = QRect(control->mapToGlobal(QPoint(0, 0)), control->size());
  if (anchor.isEmpty() && OnFindCommand) {
    anchor = OnFindCommand(command->Caption(), false);
    if (anchor.isEmpty())
      anchor = OnFindCommand(command->Caption(), true);
  }
  return anchor.isEmpty() ? cursorAnchor() : anchor;
}

QRect TVellRibbonPopupTrigger::PlacePopup(const QRect& pAnchor, const QSize& pPopup,
                                          TAlignment pAlignment, const QRect& pWorkArea) {
  int left = pAnchor.left();
  if (pAlignment == TAlignment::taRightJustify)
    left = pAnchor.left() + pAnchor.width();
  else if (pAlignment == TAlignment::taCenter)
    left = pAnchor.left() - (pPopup.width() - pAnchor.width()) / 2;
  int top = pAnchor.top() + pAnchor.height();
  if (pWorkArea.isValid()) {
    const int workRight = pWorkArea.left() + pWorkArea.width();
    const int workBottom = pWorkArea.top() + pWorkArea.height();
    if (left + pPopup.width() > workRight)
      left = workRight - pPopup.width();
    if (left < pWorkArea.left())
      left = pWorkArea.left();
    if (top + pPopup.height() > workBottom)
      top = pAnchor.top() - pPopup.height();
    if (top < pWorkArea.top())
      top = pWorkArea.top();
  }
  return {QPoint(left, top), pPopup};
}

void TVellRibbonPopupTrigger::UpdatePopupPosition() {
  if (!fTarget)
    return;
  const QRect anchor = AnchorRect();
  fTarget->adjustSize();
  const QRect placed = PlacePopup(anchor, fTarget->size(), fAlignment, WorkAreaAt(anchor));
  fTarget->move(placed.topLeft());
  if (fDummyTrigger && fDummyTrigger->parentWidget()) {
    QWidget* form = fDummyTrigger->parentWidget();
    fDummyTrigger->setGeometry(QRect(form->mapFromGlobal(anchor.topLeft()), anchor.size()));
    fDummyTrigger->show();
    fDummyTrigger->raise();
  }
}

} // namespace norvane
