// The ribbon's key tips: which letters each tab and control gets, the badges
// that show them, and the keys typed while they show.
#include "ui/detail/RibbonKeyTips.h"

#include "ui/Ribbon.h"
#include "ui/Style.h"
#include "ui/detail/RibbonWidgets.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <algorithm>
#include <set>

namespace norvane::detail {

namespace {

// Runs a ribbon's key tips. An event filter on the whole application turns keys pressed in the
// ribbon's window into calls: Alt alone or F10 shows the tips of the tabs, a letter or digit goes
// to TypeKey, Escape to Back. ShowTabTips and ShowControlTips gather targets, captions and anchor
// points, take the letters from AssignKeys and pass the lists to Show, which makes a badge for
// each tip. fLevel, fTips and fTyped hold what is shown and change together. Running a tip clears
// or replaces fTips, so nothing may use the old entries afterwards.
int Px(const QWidget* pWidget, int pAt96) {
  return ScaleToControlDpi(pWidget, pAt96);
}

// The order matters: AssignKeys hands out free characters from the front and keeps prefixes back
// from the end, so digits become prefixes before letters do.
const QString& Pool() {
  static const QString pool = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  return pool;
}

/// The character after the first single "&", upper case; none: a null char.
QChar AccessKey(const QString& pCaption) {
  // Stops one short of the end, so a trailing "&" is no access key.
  for (qsizetype i = 0; i + 1 < pCaption.size(); ++i) {
    if (pCaption[i] != QLatin1Char('&'))
      continue;
    // Both characters of a doubled "&" are skipped: "Cut && &Paste" gives P.
    if (pCaption[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return pCaption[i + 1].toUpper();
  }
  return {};
}

/// A badge with a tip's letters, floating over the ribbon's window.
class TKeyTipBadge : public QWidget {
public:
  TKeyTipBadge(const QString& pKeys, bool pEnabled, QWidget* pWindow)
      : QWidget(pWindow), fKeys(pKeys) {
    setObjectName(QStringLiteral("RibbonKeyTip"));
    // A click goes through the badge to the control below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setEnabled(pEnabled);
    const QFontMetrics metrics(font());
    const int width = std::max(metrics.horizontalAdvance(fKeys) + Px(this, 8), metrics.height());
    resize(width, metrics.height() + Px(this, 2));
  }
  const QString& Keys() const { return fKeys; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    painter.setPen(QPen(colours.color(QPalette::Mid), 1));
    painter.setBrush(colours.color(QPalette::ToolTipBase));
    const double radius = Px(this, 2);
    // Half a pixel in, the outline one pixel wide falls on whole pixels and is not cut at the
    // edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.setPen(isEnabled() ? colours.color(QPalette::ToolTipText)
                               : colours.color(QPalette::Disabled, QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, fKeys);
  }

private:
  QString fKeys;
};

/// A tip without letters yet (they are given to all of a level at once).
template <typename TTipRecord>
TTipRecord MakeTip(QWidget* pTarget, std::function<void()> pRun, QString pKeys = {}) {
  TTipRecord tip;
  tip.Keys = std::move(pKeys);
  tip.Target = pTarget;
  tip.Run = std::move(pRun);
  return tip;
}

/// Lays out every widget from the window down to pWidget now, so that the
/// badges find the controls where they will be painted.
void LayOut(QWidget* pWidget) {
  std::vector<QWidget*> chain;
  for (QWidget* widget = pWidget; widget; widget = widget->parentWidget()) {
    chain.push_back(widget);
    if (widget->isWindow())
      break;
  }
  // From the window inwards: a parent's layout sets the size that the layouts inside it then
  // divide.
  std::reverse(chain.begin(), chain.end());
  for (QWidget* widget : chain)
    if (QLayout* layout = widget->layout())
      layout->activate();
}

} // namespace

// Works in passes, each serving only captions still without a key: access keys, initials of words,
// other characters of the caption, free characters of the pool, then pairs. The earlier caption
// wins a character that two want: "&Home" and "&Help" get H and E. The result has one entry per
// caption, in the same order.
std::vector<QString> TRibbonKeyTips::AssignKeys(const std::vector<QString>& pCaptions) {
  const QString& pool = Pool();
  const auto count = static_cast<qsizetype>(pCaptions.size());
  // Characters kept back as the first of two-character tips, from the end
  // of the pool, until there is room for every caption.
  qsizetype prefixes = 0;
  // A prefix costs one single character and gives 36 pairs. 36 captions need no prefix; for 40,
  // one prefix leaves 35 singles and 36 pairs, 71 in all.
  while ((pool.size() - prefixes) + prefixes * pool.size() < count)
    ++prefixes;
  // Prefixes count as used from the start, so that not even an access key can take one. With tips
  // 9 and 9A, typing 9 would match both and TypeKey could not run the first.
  std::set<QChar> used;
  for (qsizetype i = 0; i < prefixes; ++i)
    used.insert(pool[pool.size() - 1 - i]);
  std::vector<QString> keys(pCaptions.size());
  // Refuses a caption that already has its key, a character outside the pool such as an accented
  // letter, and one already given, so the passes can offer characters freely.
  auto take = [&](size_t pIndex, QChar pKey) {
    if (!keys[pIndex].isEmpty() || pKey.isNull() || !pool.contains(pKey) || used.count(pKey))
      return false;
    keys[pIndex] = pKey;
    used.insert(pKey);
    return true;
  };
  for (size_t i = 0; i < pCaptions.size(); ++i)
    take(i, AccessKey(pCaptions[i]));
  for (size_t i = 0; i < pCaptions.size(); ++i) {
    const QString caption = StripAccessKey(pCaptions[i]).toUpper();
    for (qsizetype c = 0; c < caption.size() && keys[i].isEmpty(); ++c)
      if (c == 0 || !caption[c - 1].isLetterOrNumber())
        take(i, caption[c]);
  }
  for (size_t i = 0; i < pCaptions.size(); ++i) {
    const QString caption = StripAccessKey(pCaptions[i]).toUpper();
    for (qsizetype c = 0; c < caption.size() && keys[i].isEmpty(); ++c)
      take(i, caption[c]);
  }
  qsizetype second = 0;
  qsizetype prefix = 0;
  for (size_t i = 0; i < pCaptions.size(); ++i) {
    // Once the pool is used up, this finds nothing and the caption goes on to a pair.
    for (const QChar key : pool)
      if (take(i, key))
        break;
    if (!keys[i].isEmpty())
      continue;
    // The pairs run 9A, 9B and on to 99; the next prefix, 8, then starts with 8A.
    keys[i] = QString(pool[pool.size() - 1 - prefix]) + pool[second];
    if (++second == pool.size()) {
      second = 0;
      ++prefix;
    }
  }
  return keys;
}

// A filter on the application sees the keys whichever widget of the window has the focus.
TRibbonKeyTips::TRibbonKeyTips(TRibbon& pRibbon) : QObject(&pRibbon), fRibbon(pRibbon) {
  qApp->installEventFilter(this);
}

// The badges are children of the window, not of this object, so they have to be removed here.
TRibbonKeyTips::~TRibbonKeyTips() {
  qApp->removeEventFilter(this);
  ClearBadges();
}

// The filter also sees events for other windows and for objects that are not widgets; this sorts
// them out.
bool TRibbonKeyTips::InWindow(QObject* pObject) const {
  auto* widget = qobject_cast<QWidget*>(pObject);
  return widget && widget->window() == fRibbon.window() && fRibbon.isVisible();
}

// Reads the badges' visibility, so the result narrows as the first character of a pair is typed.
std::vector<std::pair<QString, QWidget*>> TRibbonKeyTips::Tips() const {
  std::vector<std::pair<QString, QWidget*>> tips;
  for (const TTip& tip : fTips)
    if (tip.Badge && tip.Badge->isVisible())
      tips.emplace_back(tip.Keys, tip.Target.data());
  return tips;
}

// The application button and the tabs share one call of AssignKeys, so their letters cannot clash.
// Back also comes here from the controls' tips.
void TRibbonKeyTips::ShowTabTips() {
  // Remembered only when the tips first come up. On the way between tabs and controls they are
  // still shown, and the earlier focus stays the one to give back.
  if (!Shown())
    fFocusBefore = QApplication::focusWidget();
  if (fRibbon.fMinimized && fRibbon.fPoppedUp)
    fRibbon.CommandExecuted();
  LayOut(&fRibbon);
  std::vector<TTip> tips;
  std::vector<QPoint> anchors;
  std::vector<QString> captions;
  QPointer<TRibbon> ribbon(&fRibbon);
  if (fRibbon.fAppButton->isVisibleTo(fRibbon.window())) {
    captions.push_back(fRibbon.fAppButton->text());
    QPointer<QToolButton> button = fRibbon.fAppButton;
    // showMenu does not return until the menu closes; queued, it lets the event of the typed key
    // finish first.
    tips.push_back(MakeTip<TTip>(button, [this, button] {
      Hide(true);
      if (button)
        QMetaObject::invokeMethod(button, &QToolButton::showMenu, Qt::QueuedConnection);
    }));
    anchors.push_back(fRibbon.fAppButton->mapTo(
        fRibbon.window(), QPoint(fRibbon.fAppButton->width() / 2, fRibbon.fAppButton->height())));
  }
  for (const TRibbonTabBar::TTab& tab : fRibbon.fTabBar->Tabs()) {
    captions.push_back(tab.Caption);
    const int id = tab.CommandId;
    tips.push_back(MakeTip<TTip>(fRibbon.fTabBar, [this, ribbon, id] {
      if (!ribbon)
        return;
      // The tab already open needs no click, but in a minimised ribbon the click is what brings
      // its panel up.
      if (ribbon->ActiveTab() != id || (ribbon->fMinimized && !ribbon->fPoppedUp))
        ribbon->TabClicked(id);
      // No Hide before this: Show replaces the tabs' tips, and fFocusBefore is kept.
      ShowControlTips();
    }));
    anchors.push_back(
        fRibbon.fTabBar->mapTo(fRibbon.window(), QPoint(tab.Rect.center().x(), tab.Rect.bottom())));
  }
  std::vector<QString> keys = AssignKeys(captions);
  for (size_t i = 0; i < tips.size(); ++i)
    tips[i].Keys = keys[i];
  // The quick-access bar counts from 1.
  int number = 1;
  for (QWidget* child :
       fRibbon.fQuickAccess->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    // A hidden button uses up no number, and those after the ninth get no tip, so each number
    // stays one digit.
    if (!child->isVisibleTo(fRibbon.window()) || number > 9)
      continue;
    QPointer<QToolButton> button = static_cast<QToolButton*>(child);
    std::function<void()> run;
    // A disabled button keeps its number; with run left empty its badge is drawn disabled and
    // TypeKey does nothing for it.
    if (button->isEnabled())
      run = [this, button] {
        Hide(true);
        if (button)
          button->click();
      };
    tips.push_back(MakeTip<TTip>(button, std::move(run), QString::number(number++)));
    anchors.push_back(
        button->mapTo(fRibbon.window(), QPoint(button->width() / 2, button->height())));
  }
  Show(TLevel::lvTabs, std::move(tips), anchors);
}

// Needs a panel with content that is not hidden; otherwise it falls back to the tips of the tabs.
void TRibbonKeyTips::ShowControlTips() {
  if (!Shown())
    fFocusBefore = QApplication::focusWidget();
  QWidget* content = fRibbon.fPanel->Content();
  if (!content || fRibbon.fPanel->isHidden()) {
    ShowTabTips();
    return;
  }
  LayOut(content);
  // The call above ends at the content; the layouts inside it follow here, because the anchors are
  // read from the controls' geometry below.
  for (QWidget* child : content->findChildren<QWidget*>())
    if (child->layout())
      child->layout()->activate();
  std::vector<TTip> tips;
  std::vector<QPoint> anchors;
  std::vector<QString> captions;
  QWidget* window = fRibbon.window();
  for (QWidget* widget : content->findChildren<QWidget*>()) {
    // The controls of a collapsed group sit in its hidden pop-up and drop out here, which leaves
    // the one tip on the group's button.
    if (!widget->isVisibleTo(window) || widget->rect().isEmpty())
      continue;
    const int id = widget->property("norvaneCommandId").toInt();
    TUICommand* command = id != 0 ? fRibbon.Command(id) : nullptr;
    QString caption = command ? command->Caption() : QString();
    QPointer<QWidget> target = widget;
    std::function<void()> run;
    QPoint anchor;
    bool beside = false;
    if (auto* button = dynamic_cast<TRibbonButton*>(widget)) {
      // The action's text may still hold the "&" that AssignKeys looks for; the button's Caption
      // has it stripped.
      if (const QAction* action = button->defaultAction(); action && !action->text().isEmpty())
        caption = action->text();
      if (caption.isEmpty())
        caption = button->Caption();
      QPointer<TRibbonButton> guarded = button;
      if (button->isEnabled())
        run = [this, guarded] {
          Hide(true);
          if (!guarded)
            return;
          // A collapsed group opens its pop-up, its first control focused.
          if (guarded->GroupPopup())
            guarded->OpenGroupPopup(true);
          else if (guarded->menu() && guarded->popupMode() == QToolButton::InstantPopup)
            QMetaObject::invokeMethod(guarded, &QToolButton::showMenu, Qt::QueuedConnection);
          else
            guarded->click();
        };
      // A large button carries its tip on its lower edge, a small one over
      // its picture's lower half.
      const bool large = button->height() >= Px(button, 48);
      anchor = large ? QPoint(button->width() / 2, button->height() - Px(button, 2))
                     : QPoint(Px(button, 4 + 14), button->height() / 2 + Px(button, 3));
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
      if (caption.isEmpty())
        caption = box->text();
      QPointer<QCheckBox> guarded = box;
      if (box->isEnabled())
        run = [this, guarded] {
          Hide(true);
          if (guarded)
            guarded->click();
        };
      // Beside the box, not on it: the tip must not hide whether it is
      // ticked.
      QStyleOptionButton option;
      option.initFrom(box);
      const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
      anchor = QPoint(indicator.right() + 1 + Px(box, 2), indicator.center().y() + Px(box, 3));
      beside = true;
    } else if (qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)) {
      if (widget->isEnabled())
        run = [this, target] {
          // The earlier focus is not given back, as the field takes it next.
          Hide(false);
          if (target)
            target->setFocus(Qt::ShortcutFocusReason);
        };
      anchor = QPoint(Px(widget, 10), widget->height() / 2 + Px(widget, 3));
    } else {
      continue;
    }
    // The three lists grow together: index i has to mean the same control in captions, tips and
    // anchors.
    captions.push_back(caption);
    tips.push_back(MakeTip<TTip>(target, std::move(run)));
    tips.back().Beside = beside;
    anchors.push_back(widget->mapTo(window, anchor));
  }
  std::vector<QString> keys = AssignKeys(captions);
  for (size_t i = 0; i < tips.size(); ++i)
    tips[i].Keys = keys[i];
  Show(TLevel::lvControls, std::move(tips), anchors);
}

// pAnchors runs parallel to pTips and is in the window's coordinates.
void TRibbonKeyTips::Show(TLevel pLevel, std::vector<TTip> pTips,
                          const std::vector<QPoint>& pAnchors) {
  // Has to come before fTips is replaced, or the old badges would stay on the screen with nothing
  // left to remove them.
  ClearBadges();
  fLevel = pLevel;
  fTyped.clear();
  fTips = std::move(pTips);
  QWidget* window = fRibbon.window();
  for (size_t i = 0; i < fTips.size(); ++i) {
    auto* badge = new TKeyTipBadge(fTips[i].Keys, fTips[i].Run != nullptr, window);
    // Centred on its place, or starting there for a tip beside its control.
    QPoint topLeft = pAnchors[i] - QPoint(fTips[i].Beside ? 0 : badge->width() / 2, badge->height() / 2);
    // A badge 20 wide centred on x 5 would start at -5 and is moved to 0. The inner max keeps the
    // range valid in a window narrower than the badge.
    topLeft.setX(std::clamp(topLeft.x(), 0, std::max(0, window->width() - badge->width())));
    topLeft.setY(std::clamp(topLeft.y(), 0, std::max(0, window->height() - badge->height())));
    badge->move(topLeft);
    badge->show();
    badge->raise();
    fTips[i].Badge = badge;
  }
}

// Leaves fLevel alone; Show and Hide set it right after the call.
void TRibbonKeyTips::ClearBadges() {
  for (TTip& tip : fTips)
    if (tip.Badge) {
      tip.Badge->hide();
      tip.Badge->deleteLater();
    }
  fTips.clear();
  fTyped.clear();
}

// Does no harm when no tips are shown: the focus moves only if they were. fFocusBefore is dropped
// either way, so the next showing records a new one.
void TRibbonKeyTips::Hide(bool pRestoreFocus) {
  const bool wasShown = Shown();
  ClearBadges();
  fLevel = TLevel::lvNone;
  if (wasShown && pRestoreFocus && fFocusBefore)
    fFocusBefore->setFocus(Qt::OtherFocusReason);
  fFocusBefore = nullptr;
}

void TRibbonKeyTips::Back() {
  if (fLevel == TLevel::lvControls) {
    ShowTabTips();
    return;
  }
  Hide(true);
}

// Compares what was typed so far plus the new key with the start of each tip. With 9A and 9B, the
// key 9 matches both, is kept in fTyped and hides the other badges; A then completes 9A and runs
// it.
void TRibbonKeyTips::TypeKey(const QString& pKey) {
  const QString typed = fTyped + pKey;
  std::vector<TTip*> matching;
  for (TTip& tip : fTips)
    if (tip.Keys.startsWith(typed))
      matching.push_back(&tip);
  // A key that no tip starts with is ignored.
  if (matching.empty())
    return;
  if (matching.size() == 1 && matching.front()->Keys == typed) {
    // A disabled command's tip stays, as its command does nothing.
    if (!matching.front()->Run)
      return;
    // A copy, because the call clears or replaces fTips, which owns the original; the pointers in
    // matching are invalid after it.
    const std::function<void()> run = matching.front()->Run;
    run();
    return;
  }
  fTyped = typed;
  for (TTip& tip : fTips)
    if (tip.Badge)
      tip.Badge->setVisible(tip.Keys.startsWith(typed));
}

// Returning true swallows the event. fAltAlone is set by the press of Alt, cleared by another key,
// a click or the wheel, and read on release, so Alt+F does not bring up the tips.
bool TRibbonKeyTips::eventFilter(QObject* pWatched, QEvent* pEvent) {
  switch (pEvent->type()) {
  case QEvent::ShortcutOverride: {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    if (key->key() != Qt::Key_Alt)
      fAltAlone = false;
    // Qt sends this event before it tries its shortcuts; once accepted, the key arrives as an
    // ordinary KeyPress, where the tips take it.
    if (Shown() && InWindow(pWatched)) {
      // The key goes to the tips, not to a shortcut of the window.
      pEvent->accept();
      return true;
    }
    return false;
  }
  case QEvent::KeyPress: {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    if (!InWindow(pWatched)) {
      fAltAlone = false;
      return false;
    }
    if (key->key() == Qt::Key_Alt) {
      // Alt together with Ctrl, Shift or Meta does not count as Alt alone, and neither does Alt
      // held until it repeats.
      fAltAlone =
          !key->isAutoRepeat() &&
          !(key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier));
      return Shown();
    }
    fAltAlone = false;
    if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::NoModifier) {
      if (Shown())
        Hide(true);
      else
        ShowTabTips();
      return true;
    }
    if (!Shown())
      return false;
    switch (key->key()) {
    case Qt::Key_Escape:
      Back();
      return true;
    // These keys give no letter; without this case they would reach the Hide below and end the
    // tips.
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
      return true;
    default:
      break;
    }
    const QString text = key->text().toUpper();
    if (text.size() == 1 && Pool().contains(text[0])) {
      TypeKey(text);
      return true;
    }
    // Any other key ends the tips and is not passed on.
    Hide(true);
    return true;
  }
  case QEvent::KeyRelease: {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    if (!InWindow(pWatched))
      return false;
    if (key->key() == Qt::Key_Alt && fAltAlone && !key->isAutoRepeat()) {
      fAltAlone = false;
      if (Shown())
        Hide(true);
      else
        ShowTabTips();
      return true;
    }
    // The releases of keys typed to the tips are kept from the widgets, as their presses were.
    return Shown();
  }
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonDblClick:
  case QEvent::NonClientAreaMouseButtonPress:
  case QEvent::Wheel:
    // The click itself goes on to its target, and as it may move the focus, the earlier one is not
    // given back.
    fAltAlone = false;
    if (Shown())
      Hide(false);
    return false;
  case QEvent::WindowDeactivate:
  case QEvent::Resize:
  case QEvent::Hide:
    // The ribbon itself grows when a minimised one shows a tab: only the
    // window's own changes move the controls away from their tips.
    if (pWatched == fRibbon.window() || (pWatched == &fRibbon && pEvent->type() == QEvent::Hide)) {
      fAltAlone = false;
      if (Shown())
        Hide(false);
    }
    return false;
  default:
    return false;
  }
}

} // namespace norvane::detail
