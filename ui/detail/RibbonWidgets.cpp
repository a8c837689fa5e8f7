// The ribbon's widgets: painting, sizes at 96 dpi scaled by the one dpi
// helper, and the binding of each control to its command's action.
#include "ui/detail/RibbonWidgets.h"

#include "foundation/Exceptions.h"
#include "ui/AccessibleRole.h"
#include "ui/Style.h"
#include "ui/detail/RibbonAccessible.h"

#include <QActionEvent>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QShortcut>
#include <QStyleOptionToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace norvane::detail {

namespace {

// Makes the widgets of a ribbon from its markup and keeps them in step with the commands.
// TRibbonPanel::Build makes a TRibbonGroupBox for each group and fills it through MakeControl,
// which ties a control to its command's action and registers a refresher for Refresh. Fit compares
// the groups' widths at each level with the room and sets the levels; a group measures itself by
// the rules it is arranged by, and the two must agree. Later changes of size come back through
// QueueFit. The tab bar passes clicks to the ribbon and keeps only what it paints and announces.
int Px(const QWidget* pWidget, int pAt96) {
  return ScaleToControlDpi(pWidget, pAt96);
}

// A share of 0 gives pA and 1 gives pB: black and white at 0.65 give a grey with 0.65 in each
// channel. Alpha is dropped, so the result is opaque.
QColor Mix(const QColor& pA, const QColor& pB, double pB_share) {
  return QColor::fromRgbF(static_cast<float>(pA.redF() * (1 - pB_share) + pB.redF() * pB_share),
                          static_cast<float>(pA.greenF() * (1 - pB_share) + pB.greenF() * pB_share),
                          static_cast<float>(pA.blueF() * (1 - pB_share) + pB.blueF() * pB_share));
}

// Expects a caption already stripped of its "&". The title reads like "Save (Ctrl+S)"; the
// action's hint follows only if it says more, because an action without a tip of its own returns
// its text.
QString ToolTipOf(const QAction* pAction, const QString& pCaption) {
  QString title = pCaption.toHtmlEscaped();
  if (pAction && !pAction->shortcut().isEmpty())
    title += QStringLiteral(" (") + pAction->shortcut().toString(QKeySequence::NativeText) +
             QStringLiteral(")");
  QString text = QStringLiteral("<b>") + title + QStringLiteral("</b>");
  const QString hint = pAction ? pAction->toolTip() : QString();
  if (!hint.isEmpty() && StripAccessKey(hint) != pCaption)
    text += QStringLiteral("<br>") + hint.toHtmlEscaped();
  return text;
}

// Null for an unknown command as well as for one whose action is not a collection; callers treat
// the two alike.
TRibbonCollectionAction* CollectionOf(TRibbon& pRibbon, int pCommandId) {
  TUICommand* command = pRibbon.Command(pCommandId);
  return command ? qobject_cast<TRibbonCollectionAction*>(command->Action()) : nullptr;
}

// The action's text wins over the command's caption, and that over the translated label of the
// markup. The result still holds its "&"; callers that show it as plain text strip it.
QString LabelOf(TRibbon& pRibbon, const TRibbonControl& pControl) {
  TUICommand* command = pRibbon.Command(pControl.CommandId);
  if (command && command->Action() && !command->Action()->text().isEmpty())
    return command->Action()->text();
  if (command && !command->Caption().isEmpty())
    return command->Caption();
  return QString::fromStdString(Translate(pControl.Label));
}

/// The items of a collection as entries of a menu; a pick selects.
void AddGalleryItems(TRibbon& pRibbon, QMenu& pMenu, int pCommandId) {
  TRibbonCollectionAction* collection = CollectionOf(pRibbon, pCommandId);
  if (!collection) {
    return;
  }
  // Runs before the items are read, so that the handler can still change them.
  if (collection->OnBeforeDisplay)
    collection->OnBeforeDisplay(*collection);
  auto* group = new QActionGroup(&pMenu);
  group->setExclusive(true);
  QPointer<TRibbonCollectionAction> guarded = collection;
  const auto& items = collection->Items();
  // Action items carry hints of their own (a saved search's criteria).
  pMenu.setToolTipsVisible(true);
  QString category;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const TRibbonCollectionItem& item = items[static_cast<size_t>(i)];
    // Headings follow the order of the items: categories A, A, B, A give three, with A twice. An
    // item without a category stays under the heading before it.
    if (!item.Category.isEmpty() && item.Category != category) {
      category = item.Category;
      pMenu.addSection(item.Category);
    }
    if (item.Action) {
      // An entry of the menu's own that mirrors the item's action: the menu
      // deletes its entries when it is filled again, the action stays.
      QAction* entry = pMenu.addAction(item.Action->icon(), item.Action->text());
      entry->setToolTip(item.Action->toolTip());
      entry->setCheckable(item.Action->isCheckable());
      entry->setChecked(item.Action->isChecked());
      entry->setEnabled(item.Action->isEnabled() && collection->isEnabled());
      // The item's action may be gone by the time its entry is picked; the guarded pointer then
      // leaves nothing to trigger.
      QPointer<QAction> action = item.Action;
      QObject::connect(entry, &QAction::triggered, &pMenu, [action, &pRibbon] {
        if (action)
          action->trigger();
        TRibbonAccess::Executed(pRibbon);
      });
      continue;
    }
    if (item.CommandId != 0) {
      TUICommand* command = pRibbon.Command(item.CommandId);
      // A command's own action goes into the menu as it is, so its state needs no copying. A
      // command without one falls through to a plain entry.
      if (command && command->Action()) {
        pMenu.addAction(command->Action());
        continue;
      }
    }
    QAction* entry = pMenu.addAction(item.Image, item.Label);
    entry->setCheckable(true);
    entry->setChecked(i == collection->SelectedItem());
    entry->setEnabled(collection->isEnabled());
    group->addAction(entry);
    // i is the item's place at the time of filling. That holds because both users of this function
    // empty and fill their menu each time it opens.
    QObject::connect(entry, &QAction::triggered, &pMenu, [guarded, i, &pRibbon] {
      if (guarded)
        guarded->SelectByUser(i);
      TRibbonAccess::Executed(pRibbon);
    });
  }
}

} // namespace

// The colours are mixed from the palette, apart from the two contextual ones. Panel has to be set
// before Separator, Caption and the hover, pressed and checked shades, which start from it.
TRibbonColours RibbonColours(const QPalette& pPalette) {
  const QColor window = pPalette.color(QPalette::Window);
  const QColor text = pPalette.color(QPalette::WindowText);
  const QColor highlight = pPalette.color(QPalette::Highlight);
  // Lightness runs from 0 to 255, so a window below the middle counts as a dark theme and gets the
  // stronger mixes.
  const bool dark = window.lightness() < 128;
  TRibbonColours colours;
  colours.TabRow = window;
  colours.Panel = dark ? window.lighter(118) : Mix(window, Qt::white, 0.65);
  colours.Border = Mix(window, text, dark ? 0.22 : 0.18);
  colours.Separator = Mix(colours.Panel, text, dark ? 0.22 : 0.16);
  colours.Caption = Mix(colours.Panel, text, 0.62);
  colours.Hover = Mix(colours.Panel, highlight, dark ? 0.30 : 0.16);
  colours.Pressed = Mix(colours.Panel, highlight, dark ? 0.48 : 0.32);
  colours.Checked = Mix(colours.Panel, highlight, dark ? 0.38 : 0.24);
  colours.CheckedBorder = Mix(colours.Panel, highlight, dark ? 0.70 : 0.55);
  colours.Accent = dark ? highlight.lighter(120) : highlight;
  colours.AccentText = pPalette.color(QPalette::HighlightedText);
  colours.Contextual = dark ? QColor(0xd8, 0xa2, 0x3c) : QColor(0xc2, 0x7c, 0x0e);
  return colours;
}

// Drops an "&" and keeps the character after it, whatever it is: "Save && &Close" becomes "Save &
// Close". A lone "&" at the end stays.
QString StripAccessKey(const QString& pText) {
  QString result;
  result.reserve(pText.size());
  for (qsizetype i = 0; i < pText.size(); ++i) {
    if (pText[i] == QLatin1Char('&') && i + 1 < pText.size()) {
      ++i;
    }
    result += pText[i];
  }
  return result;
}

// ---------------------------------------------------------------------------
// Menus

void FillMenu(TRibbon& pRibbon, QMenu& pMenu, const std::vector<TRibbonControl>& pControls,
              bool pApplyModes) {
  // Adds to what the menu already holds; the drop-down buttons clear theirs before each call.
  // Headers and sub-menus pass pApplyModes on to their items.
  for (const TRibbonControl& control : pControls) {
    // Modes is a bit mask. 0 means every mode; otherwise one shared bit is enough: 6 and a ribbon
    // mode of 2 share bit 2, so the control stays.
    if (pApplyModes && control.Modes != 0 && (control.Modes & pRibbon.ApplicationModes()) == 0)
      continue;
    TUICommand* command = pRibbon.Command(control.CommandId);
    QAction* action = command ? command->Action() : nullptr;
    switch (control.Kind) {
    case TRibbonControlKind::rckMenuHeader:
      pMenu.addSection(StripAccessKey(LabelOf(pRibbon, control)));
      FillMenu(pRibbon, pMenu, control.Items, pApplyModes);
      break;
    case TRibbonControlKind::rckDropDownButton:
    case TRibbonControlKind::rckSplitButton: {
      QMenu* sub = pMenu.addMenu(LabelOf(pRibbon, control));
      sub->setIcon(action && !action->icon().isNull() ? action->icon()
                                                      : RibbonGlyph(control.Image));
      // In a menu a split button only opens its sub-menu, so its own command becomes the first
      // entry there.
      if (control.Kind == TRibbonControlKind::rckSplitButton && action)
        sub->addAction(action);
      FillMenu(pRibbon, *sub, control.Items, pApplyModes);
      break;
    }
    case TRibbonControlKind::rckGallery:
    case TRibbonControlKind::rckDropDownGallery: {
      QMenu* sub = pMenu.addMenu(LabelOf(pRibbon, control));
      sub->setIcon(RibbonGlyph(control.Image));
      // Filled on opening, so that the entries show the items and the selection of that moment.
      // The id is captured by value, as control is a reference into the caller's list.
      QObject::connect(sub, &QMenu::aboutToShow, sub, [&pRibbon, sub, id = control.CommandId] {
        sub->clear();
        AddGalleryItems(pRibbon, *sub, id);
      });
      break;
    }
    default:
      if (action) {
        pMenu.addAction(action);
      } else {
        // A control whose command has no action still keeps its place in the menu, greyed, under
        // its label.
        QAction* placeholder = pMenu.addAction(LabelOf(pRibbon, control));
        placeholder->setEnabled(false);
      }
      break;
    }
  }
  // The property marks the menu as connected. A drop-down is filled again at each opening, and
  // without the mark each filling would add one more call of Executed to a single pick.
  if (!pMenu.property("norvaneRibbonMenu").toBool()) {
    pMenu.setProperty("norvaneRibbonMenu", true);
    QObject::connect(&pMenu, &QMenu::triggered, &pMenu,
                     [&pRibbon](QAction*) { TRibbonAccess::Executed(pRibbon); });
  }
}

// ---------------------------------------------------------------------------
// Application button and chevron

TRibbonAppButton::TRibbonAppButton(QWidget* pParent) : QToolButton(pParent) {
  setObjectName(QStringLiteral("RibbonApplicationButton"));
  setPopupMode(QToolButton::InstantPopup);
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

// Measured without the "&", as the caption is painted without it.
QSize TRibbonAppButton::sizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(StripAccessKey(text())) + Px(this, 28),
               metrics.height() + Px(this, 12));
}

void TRibbonAppButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const TRibbonColours colours = RibbonColours(palette());
  QColor fill = colours.Accent;
  // The button stays dark while its menu is open, wherever the mouse is; this outranks hover.
  if (isDown() || (menu() && menu()->isVisible()))
    fill = fill.darker(125);
  else if (underMouse())
    fill = fill.lighter(112);
  painter.fillRect(rect(), fill);
  painter.setPen(colours.AccentText);
  painter.drawText(rect(), Qt::AlignCenter, StripAccessKey(text()));
  if (hasFocus()) {
    painter.setPen(QPen(colours.AccentText, 1, Qt::DotLine));
    // drawRect covers one pixel more to the right and below than the rectangle's size, hence 2 on
    // one side and 3 on the other.
    painter.drawRect(rect().adjusted(2, 2, -3, -3));
  }
}

// Takes no focus, so a click leaves it where it was. Whether the ribbon is minimised is asked of
// the ribbon at each click and paint and not kept here.
TRibbonChevron::TRibbonChevron(TRibbon& pRibbon) : QToolButton(&pRibbon), fRibbon(pRibbon) {
  setObjectName(QStringLiteral("RibbonMinimizeButton"));
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(Px(this, 24), Px(this, 24));
  setToolTip(QString::fromStdString(Translate("Minimize the ribbon (Ctrl+F1)")));
  // Painted without a caption: a screen reader names it by its tip.
  setAccessibleName(toolTip());
  connect(this, &QToolButton::clicked, this,
          [this] { fRibbon.SetMinimized(!fRibbon.Minimized()); });
}

void TRibbonChevron::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const TRibbonColours colours = RibbonColours(palette());
  if (underMouse())
    painter.fillRect(rect(), colours.Hover);
  // Scaling 15 and dividing by 10 gives a width of 1.5 at 96 dpi, which whole pixels could not; it
  // does not go below 1.
  painter.setPen(QPen(colours.Caption, std::max(1.0, Px(this, 15) / 10.0)));
  const QPointF c = QRectF(rect()).center();
  const double d = Px(this, 4);
  // The middle point lies dir * d / 2 below the centre and the ends as far above it, so the mark
  // points down when minimised and up otherwise.
  const double dir = fRibbon.Minimized() ? 1 : -1;
  painter.drawPolyline(
      QPolygonF({QPointF(c.x() - d, c.y() - dir * d / 2), QPointF(c.x(), c.y() + dir * d / 2),
                 QPointF(c.x() + d, c.y() - dir * d / 2)}));
}

// ---------------------------------------------------------------------------
// Tab bar

TRibbonTabBar::TRibbonTabBar(TRibbon& pRibbon) : QWidget(&pRibbon), fRibbon(pRibbon) {
  setObjectName(QStringLiteral("RibbonTabBar"));
  InstallRibbonAccessibleFactory();
  // Without tracking, moves would arrive only while a button is held, and the hover could not be
  // followed.
  setMouseTracking(true);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Makes the tabs and their Alt shortcuts anew: plain tabs first, then those of the contextual sets
// in view. Without a layout the bar ends up empty. A screen reader is told only when the new tabs
// and their rectangles are in place.
void TRibbonTabBar::Rebuild() {
  // deleteLater leaves the old shortcuts alive for a while. Disabled, they cannot clash with new
  // ones for the same letter, which Qt would treat as ambiguous.
  for (QObject* shortcut : fShortcuts) {
    if (auto* key = qobject_cast<QShortcut*>(shortcut))
      key->setEnabled(false);
    shortcut->deleteLater();
  }
  fShortcuts.clear();
  fTabs.clear();
  const std::vector<int> visible = fRibbon.VisibleTabs();
  const auto& layout = fRibbon.fLayout;
  auto add = [this](const TRibbonTab& pTab, bool pContextual) {
    TUICommand* command = fRibbon.Command(pTab.CommandId);
    QString caption = command && !command->Caption().isEmpty()
                          ? command->Caption()
                          : QString::fromStdString(Translate(pTab.Label));
    fTabs.push_back({pTab.CommandId, caption, pContextual, {}});
    // Alt and the access key show the tab and put the focus on the bar.
    const qsizetype amp = caption.indexOf(QLatin1Char('&'));
    // "&Home" gives Alt+H; an "&" at the end or a doubled one gives no shortcut.
    if (amp >= 0 && amp + 1 < caption.size() && caption[amp + 1] != QLatin1Char('&')) {
      auto* shortcut = new QShortcut(
          QKeySequence(QStringLiteral("Alt+") + caption[amp + 1].toUpper()), &fRibbon);
      shortcut->setContext(Qt::WindowShortcut);
      // Only the id goes into the closure: pTab is a reference into the layout and must not be
      // kept.
      const int id = pTab.CommandId;
      connect(shortcut, &QShortcut::activated, this, [this, id] {
        fRibbon.TabClicked(id);
        setFocus(Qt::ShortcutFocusReason);
      });
      fShortcuts.push_back(shortcut);
    }
  };
  if (layout) {
    for (const TRibbonTab& tab : layout->Tabs)
      add(tab, false);
    // A contextual set is in view if its first tab is among the visible ones; its other tabs are
    // then added without a test of their own.
    for (const TRibbonContextualTabSet& set : layout->ContextualTabs)
      if (std::find(visible.begin(), visible.end(),
                    set.Tabs.empty() ? 0 : set.Tabs.front().CommandId) != visible.end())
        for (const TRibbonTab& tab : set.Tabs)
          add(tab, true);
  }
  Layout();
  updateGeometry();
  update();
  TRibbonTabBarAccessible::TabsChanged(*this);
  TellActiveTab();
}

int TRibbonTabBar::ActiveTab() const {
  return fRibbon.ActiveTab();
}

// Takes the same way as a click; the ribbon, not the bar, decides what becomes active.
void TRibbonTabBar::Activate(int pCommandId) {
  fRibbon.TabClicked(pCommandId);
  update();
}

// fToldActive is the tab announced last, so a repeated call stays silent. It is set before the
// announcement, which keeps a call made from within that one silent too.
void TRibbonTabBar::TellActiveTab() {
  const int active = fRibbon.ActiveTab();
  if (active == fToldActive)
    return;
  const int old = fToldActive;
  fToldActive = active;
  TRibbonTabBarAccessible::ActiveTabChanged(*this, old, active);
}

void TRibbonTabBar::focusInEvent(QFocusEvent* pEvent) {
  QWidget::focusInEvent(pEvent);
  update();
  // The reader hears which tab is shown, after the event that names the
  // bar (Qt sends that one once this returns).
  if (QAccessible::isActive())
    QMetaObject::invokeMethod(
        this,
        [this] {
          // The focus may have moved on before this queued call runs. Old and new are the same tab
          // on purpose: nothing has changed, the tab is only named.
          if (hasFocus())
            TRibbonTabBarAccessible::ActiveTabChanged(*this, fToldActive, fToldActive);
        },
        Qt::QueuedConnection);
}

void TRibbonTabBar::focusOutEvent(QFocusEvent* pEvent) {
  QWidget::focusOutEvent(pEvent);
  update();
}

// Places the tabs from the left: a start of 6, 12 on either side of a caption and 2 between tabs.
// At 96 dpi a caption 40 wide makes a tab of 64 at x 6, and the next one starts at 72.
void TRibbonTabBar::Layout() {
  const QFontMetrics metrics(font());
  int x = Px(this, 6);
  const int padding = Px(this, 12);
  for (TTab& tab : fTabs) {
    const int width = metrics.horizontalAdvance(StripAccessKey(tab.Caption)) + 2 * padding;
    tab.Rect = QRect(x, 0, width, height());
    x += width + Px(this, 2);
  }
}

QSize TRibbonTabBar::sizeHint() const {
  const QFontMetrics metrics(font());
  int width = Px(this, 6);
  // 26 stands for the two paddings of 12 and the gap of 2 in Layout; the numbers have to change
  // together.
  for (const TTab& tab : fTabs)
    width += metrics.horizontalAdvance(StripAccessKey(tab.Caption)) + Px(this, 26);
  return QSize(width, metrics.height() + Px(this, 14));
}

// Much narrower than a row of tabs, so that the bar does not keep the window from being made
// small.
QSize TRibbonTabBar::minimumSizeHint() const {
  return QSize(Px(this, 40), sizeHint().height());
}

// 0 means no tab, as in the gaps between them. The mouse handlers rely on it, so no tab may have
// the id 0.
int TRibbonTabBar::TabAt(const QPoint& pPoint) const {
  for (const TTab& tab : fTabs)
    if (tab.Rect.contains(pPoint))
      return tab.CommandId;
  return 0;
}

void TRibbonTabBar::paintEvent(QPaintEvent*) {
  // Laid out at each paint, so that the rectangles, which the mouse handlers use as well, follow
  // the bar's height and font.
  Layout();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const TRibbonColours colours = RibbonColours(palette());
  const int active = fRibbon.ActiveTab();
  const bool panelShown = !fRibbon.Minimized();
  for (const TTab& tab : fTabs) {
    const QRect r = tab.Rect;
    if (tab.Contextual) {
      QColor band = colours.Contextual;
      // 40 of 255 is a faint tint over the whole tab, below a solid strip along its top.
      band.setAlpha(40);
      painter.fillRect(r, band);
      painter.fillRect(QRect(r.left(), r.top(), r.width(), Px(this, 3)), colours.Contextual);
    }
    if (tab.CommandId == fHover && tab.CommandId != active) {
      QColor hover = colours.Hover;
      painter.setPen(Qt::NoPen);
      painter.setBrush(hover);
      painter.drawRoundedRect(r.adjusted(0, Px(this, 4), 0, -Px(this, 2)), Px(this, 3),
                              Px(this, 3));
    }
    const bool isActive = tab.CommandId == active;
    QFont font = painter.font();
    painter.setFont(font);
    QColor ink = palette().color(QPalette::WindowText);
    if (isActive)
      ink = tab.Contextual ? colours.Contextual : colours.Accent;
    painter.setPen(ink);
    painter.drawText(r, Qt::AlignCenter, StripAccessKey(tab.Caption));
    // In a minimised ribbon the active tab keeps its coloured caption, but the bar below it shows
    // only while the panel is popped up.
    if (isActive && (panelShown || fRibbon.fPoppedUp)) {
      const int thickness = Px(this, 3);
      const int inset = Px(this, 8);
      painter.setPen(Qt::NoPen);
      painter.setBrush(tab.Contextual ? colours.Contextual : colours.Accent);
      // bottom() is the last row inside the rectangle, hence the + 1: with a height of 30 and a
      // thickness of 3 the bar covers rows 27 to 29.
      painter.drawRoundedRect(
          QRectF(r.left() + inset, r.bottom() - thickness + 1, r.width() - 2 * inset, thickness),
          thickness / 2.0, thickness / 2.0);
    }
    if (isActive && hasFocus()) {
      painter.setPen(QPen(ink, 1, Qt::DotLine));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(r.adjusted(2, 3, -3, -5));
    }
  }
}

void TRibbonTabBar::mousePressEvent(QMouseEvent* pEvent) {
  if (pEvent->button() != Qt::LeftButton)
    return;
  // The press itself switches the tab; the release is not waited for.
  if (const int id = TabAt(pEvent->position().toPoint()))
    fRibbon.TabClicked(id);
  update();
}

// Qt sends this in place of the second press, so TabClicked has already run for the first one.
void TRibbonTabBar::mouseDoubleClickEvent(QMouseEvent* pEvent) {
  if (pEvent->button() != Qt::LeftButton)
    return;
  if (const int id = TabAt(pEvent->position().toPoint()))
    fRibbon.TabDoubleClicked(id);
  update();
}

void TRibbonTabBar::mouseMoveEvent(QMouseEvent* pEvent) {
  const int hover = TabAt(pEvent->position().toPoint());
  // Moves arrive for nearly every pixel; a repaint is needed only when the tab below the mouse
  // changes.
  if (hover != fHover) {
    fHover = hover;
    update();
  }
}

void TRibbonTabBar::leaveEvent(QEvent*) {
  fHover = 0;
  update();
}

void TRibbonTabBar::keyPressEvent(QKeyEvent* pEvent) {
  const std::vector<int> tabs = fRibbon.VisibleTabs();
  const auto it = std::find(tabs.begin(), tabs.end(), fRibbon.ActiveTab());
  // If the active tab is not among the visible ones, the arrows count from the first.
  const qsizetype index = it == tabs.end() ? 0 : it - tabs.begin();
  switch (pEvent->key()) {
  case Qt::Key_Left:
  case Qt::Key_Right: {
    if (tabs.empty())
      return;
    const qsizetype step = pEvent->key() == Qt::Key_Right ? 1 : -1;
    const auto count = static_cast<qsizetype>(tabs.size());
    // Adding count keeps the index from going negative. With 4 tabs, left from 0 gives (0 - 1 + 4)
    // % 4 = 3, and right from 3 gives 0.
    fRibbon.SetActiveTab(tabs[static_cast<size_t>((index + step + count) % count)]);
    update();
    return;
  }
  case Qt::Key_Down:
  case Qt::Key_Return:
  case Qt::Key_Enter:
    // A minimised ribbon has to show its panel first, as the search below takes only visible
    // controls.
    if (fRibbon.fMinimized && !fRibbon.fPoppedUp)
      fRibbon.TabClicked(fRibbon.ActiveTab());
    // The first control of the shown tab that takes the focus.
    for (QWidget* child : fRibbon.fPanel->findChildren<QWidget*>())
      if (child->isVisible() && child->isEnabled() && (child->focusPolicy() & Qt::TabFocus)) {
        child->setFocus(Qt::TabFocusReason);
        break;
      }
    return;
  case Qt::Key_Escape:
    fRibbon.LeaveKeyboard();
    return;
  default:
    QWidget::keyPressEvent(pEvent);
  }
}

// ---------------------------------------------------------------------------
// Buttons

TRibbonButton::TRibbonButton(TRibbon& pRibbon, const TRibbonControl& pControl, QWidget* pParent,
                             bool pImageOnly)
    : QToolButton(pParent), fRibbon(pRibbon), fControl(pControl), fImageOnly(pImageOnly),
      fLook(pControl.Size == TRibbonControlSize::rcsLarge && !pImageOnly
                ? TRibbonButtonLook::rblLarge
                : TRibbonButtonLook::rblSmall) {
  // The key tips read this property to find the command of a control.
  setProperty("norvaneCommandId", pControl.CommandId);
  setFocusPolicy(Qt::TabFocus);
  setAutoRaise(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  const bool large = fLook == TRibbonButtonLook::rblLarge;
  setIconSize(QSize(Px(this, large ? 32 : 16), Px(this, large ? 32 : 16)));
  if (pControl.Kind == TRibbonControlKind::rckDropDownButton ||
      pControl.Kind == TRibbonControlKind::rckSplitButton ||
      pControl.Kind == TRibbonControlKind::rckDropDownGallery) {
    fMenu = new QMenu(this);
    setMenu(fMenu);
    setPopupMode(pControl.Kind == TRibbonControlKind::rckSplitButton ? QToolButton::MenuButtonPopup
                                                                     : QToolButton::InstantPopup);
    // After the menu has gone from the screen, a gallery takes the items
    // that waited while it was open.
    connect(fMenu, &QMenu::aboutToHide, this, [this] {
      // Looked up at the moment of closing, as the command may have another action by then than
      // when the button was made.
      if (TRibbonCollectionAction* collection = CollectionOf(fRibbon, fControl.CommandId))
        QMetaObject::invokeMethod(collection, &TRibbonCollectionAction::ApplyPendingItems,
                                  Qt::QueuedConnection);
    });
    connect(fMenu, &QMenu::aboutToShow, this, [this] {
      // Filled anew at each opening, so that labels, ticks and enabled states are current. The
      // items' modes are not applied here.
      fMenu->clear();
      if (fControl.Kind == TRibbonControlKind::rckDropDownGallery)
        AddGalleryItems(fRibbon, *fMenu, fControl.CommandId);
      else
        FillMenu(fRibbon, *fMenu, fControl.Items, false);
    });
  }
  // Comes for the button's own action and for those picked in its menu. On the button of a
  // collapsed group it opens the pop-up and reports no command. A drop-down button is left out
  // because the connection made in FillMenu already reports the pick.
  connect(this, &QToolButton::triggered, this, [this](QAction*) {
    if (fGroupPopup) {
      OpenGroupPopup(hasFocus());
      return;
    }
    if (fControl.Kind != TRibbonControlKind::rckDropDownGallery &&
        fControl.Kind != TRibbonControlKind::rckDropDownButton)
      TRibbonAccess::Executed(fRibbon);
  });
  Bind();
}

// Ties the button to the action its command has now. It can be called again at any time: the
// panel's refresher does so, and SetGroupPopup too. A command without an action is covered by a
// placeholder that is made once and kept.
void TRibbonButton::Bind() {
  TUICommand* command = fRibbon.Command(fControl.CommandId);
  QAction* action = command ? command->Action() : nullptr;
  // A drop-down gallery's own action is its collection: the button opens
  // the menu and shows the collection's caption.
  if (!action) {
    if (!fPlaceholder) {
      // A drop-down of its own items opens without a command of its own.
      fPlaceholder = new QAction(this);
    }
    // A button is enabled as its default action is. The placeholder is therefore on only where a
    // click does something without a command: it opens a group's pop-up or a drop-down's own
    // items.
    fPlaceholder->setEnabled(
        fGroupPopup ||
        (fControl.Kind == TRibbonControlKind::rckDropDownButton && !fControl.Items.empty()));
    fPlaceholder->setText(LabelOf(fRibbon, fControl));
    action = fPlaceholder;
  }
  if (defaultAction() != action)
    setDefaultAction(action);
  ApplyMenu(); // setDefaultAction takes the action's menu
  if (fControl.Kind == TRibbonControlKind::rckDropDownGallery ||
      fControl.Kind == TRibbonControlKind::rckDropDownButton)
    setPopupMode(QToolButton::InstantPopup);
  if (fControl.Kind == TRibbonControlKind::rckToggleButton)
    setCheckable(true);
  setAccessibleName(Caption());
  updateGeometry();
  update();
}

void TRibbonButton::ApplyMenu() {
  if (!fMenu)
    return;
  // A drop-down with no items of its own leaves the opening to its command's action: with no menu
  // on the button, a click triggers that action.
  const bool commandDropsDown = fControl.Kind == TRibbonControlKind::rckDropDownButton &&
                                fControl.Items.empty() && defaultAction() &&
                                defaultAction() != fPlaceholder;
  // The arrow stays (fMenu is kept): the command drops something down.
  setMenu(commandDropsDown ? nullptr : fMenu);
}

void TRibbonButton::actionEvent(QActionEvent* pEvent) {
  QToolButton::actionEvent(pEvent);
  // The base class takes over the changed action again, its menu included, so the menu has to be
  // put right once more. A new text also means a new name and width.
  if (pEvent->type() == QEvent::ActionChanged && pEvent->action() == defaultAction()) {
    ApplyMenu();
    setAccessibleName(Caption());
    updateGeometry();
  }
}

// The action's icon comes first, then the picture named in the markup, then the one the ribbon has
// for the command.
QIcon TRibbonButton::Image() const {
  const QAction* action = defaultAction();
  if (action && !action->icon().isNull())
    return action->icon();
  return RibbonGlyph(fControl.Image.empty() ? TRibbonAccess::ImageOf(fRibbon, fControl.CommandId)
                                            : fControl.Image);
}

QString TRibbonButton::Caption() const {
  const QAction* action = defaultAction();
  if (action && !action->text().isEmpty())
    return StripAccessKey(action->text()).trimmed();
  return StripAccessKey(LabelOf(fRibbon, fControl)).trimmed();
}

// One line for the small looks, two for the large one. With a short caption the second is empty,
// which gives the arrow of a menu a row of its own when the button is painted.
QStringList TRibbonButton::Lines(TRibbonButtonLook pLook) const {
  const QString caption = Caption();
  const QFontMetrics metrics(font());
  // A limit of 0 means none; otherwise each line is shortened to it separately.
  auto limited = [this, &metrics](const QString& pLine) {
    return fCaptionLimit > 0 ? metrics.elidedText(pLine, Qt::ElideRight, fCaptionLimit) : pLine;
  };
  if (pLook != TRibbonButtonLook::rblLarge || fImageOnly)
    return {limited(caption)};
  // Two lines for a long caption, broken at the blank nearest the middle.
  if (metrics.horizontalAdvance(caption) <= Px(this, 56) || !caption.contains(QLatin1Char(' ')))
    return {limited(caption), QString()};
  // "Save All Open Files" has 19 characters, a middle of 9 and blanks at 4, 8 and 13; 8 is the
  // nearest, so "Save All" stands over "Open Files". Of two equally near, the strict comparison
  // keeps the earlier.
  qsizetype best = -1;
  for (qsizetype i = 0; i < caption.size(); ++i)
    if (caption[i] == QLatin1Char(' ') &&
        (best < 0 || std::abs(i - caption.size() / 2) < std::abs(best - caption.size() / 2)))
      best = i;
  return {limited(caption.left(best)), limited(caption.mid(best + 1))};
}

// The look the markup asks for, whatever SetLook has set since; LookAt goes back to it at level 0
// and in the pop-up.
TRibbonButtonLook TRibbonButton::MarkupLook() const {
  return fControl.Size == TRibbonControlSize::rcsLarge ? TRibbonButtonLook::rblLarge
                                                       : TRibbonButtonLook::rblSmall;
}

// An image-only button keeps its look at each level. Returning early also spares a layout request
// when nothing changes.
void TRibbonButton::SetLook(TRibbonButtonLook pLook) {
  if (fImageOnly || pLook == fLook)
    return;
  fLook = pLook;
  const int side = Px(this, fLook == TRibbonButtonLook::rblLarge ? 32 : 16);
  setIconSize(QSize(side, side));
  updateGeometry();
  update();
}

void TRibbonButton::SetCaptionLimit(int pWidth) {
  if (pWidth == fCaptionLimit)
    return;
  // A negative width ends up as 0, which lifts the limit.
  fCaptionLimit = std::max(pWidth, 0);
  updateGeometry();
  update();
}

// Binds again because having a pop-up decides whether the placeholder is enabled.
void TRibbonButton::SetGroupPopup(QWidget* pPopup) {
  fGroupPopup = pPopup;
  Bind();
}

void TRibbonButton::OpenGroupPopup(bool pKeyboard) {
  if (!fGroupPopup)
    return;
  // Sized before it is placed, as the place depends on its width and height.
  fGroupPopup->adjustSize();
  const QSize size = fGroupPopup->size();
  QPoint place = mapToGlobal(QPoint(0, height()));
  if (const QScreen* shown = screen()) {
    const QRect area = shown->availableGeometry();
    // Moved left until its right edge is on the screen: on an area of 1920 from 0, a pop-up of 300
    // below a button at 1800 goes to 1620. If it is wider than the area, the outer max keeps its
    // left edge in view.
    place.setX(std::max(area.left(), std::min(place.x(), area.right() + 1 - size.width())));
    // With too little room below, it opens above the button, though not higher than the top of the
    // area.
    if (place.y() + size.height() > area.bottom() + 1)
      place.setY(std::max(area.top(), mapToGlobal(QPoint(0, 0)).y() - size.height()));
  }
  fGroupPopup->move(place);
  fGroupPopup->show();
  fGroupPopup->raise();
  // The button is painted as pressed while its pop-up is visible.
  update();
  if (!pKeyboard)
    return;
  // From the keyboard: the first control of the group takes the focus, so
  // that arrows, Tab and Space go on from there.
  for (QWidget* child : fGroupPopup->findChildren<QWidget*>())
    if (child->isVisible() && child->isEnabled() && (child->focusPolicy() & Qt::TabFocus)) {
      child->setFocus(Qt::TabFocusReason);
      break;
    }
}

QSize TRibbonButton::sizeHint() const {
  return SizeHintFor(fLook);
}

// Gives the size for a look without taking it on, so that a group can measure levels it is not at.
// paintEvent places picture, caption and arrow by the same numbers; a change in one needs the
// other.
QSize TRibbonButton::SizeHintFor(TRibbonButtonLook pLook) const {
  const QFontMetrics metrics(font());
  const bool hasMenu = fMenu != nullptr || fGroupPopup != nullptr;
  if (fImageOnly)
    return QSize(Px(this, 24), Px(this, 24));
  if (pLook == TRibbonButtonLook::rblLarge) {
    const QStringList lines = Lines(pLook);
    int width = Px(this, 32);
    // Each line is given room for the arrow, though only the last is painted with one.
    for (const QString& line : lines)
      width = std::max(width, metrics.horizontalAdvance(line) + (hasMenu ? Px(this, 12) : 0));
    // Two caption lines are counted even if the second is empty, so large buttons of one font are
    // equally high. With lines of 15 at 96 dpi that is 42 + 30 + 4 = 76.
    return QSize(width + Px(this, 12), Px(this, 6 + 32 + 4) + 2 * metrics.height() + Px(this, 4));
  }
  const int height = std::max(Px(this, 22), metrics.height() + Px(this, 6));
  if (pLook == TRibbonButtonLook::rblImage)
    return QSize(Px(this, 4 + 16 + 4) + (hasMenu ? Px(this, 12) : 0), height);
  // Uses the full caption, as the caption limit acts only on the large look. A caption 50 wide
  // gives 26 + 50 + 8 = 84 at 96 dpi, and 98 with a menu.
  const int width = Px(this, 4 + 16 + 6) + metrics.horizontalAdvance(Caption()) + Px(this, 8) +
                    (hasMenu ? Px(this, 14) : 0);
  return QSize(width, height);
}

bool TRibbonButton::event(QEvent* pEvent) {
  // Put together when it is shown, so it has the action's current shortcut and hint.
  if (pEvent->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(pEvent);
    QToolTip::showText(help->globalPos(), ToolTipOf(defaultAction(), Caption()), this);
    return true;
  }
  return QToolButton::event(pEvent);
}

// Paints the whole button without the base class, so each state has to be handled here. The order
// is fill, focus frame, picture, then caption and arrow as the look needs them.
void TRibbonButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const TRibbonColours colours = RibbonColours(palette());
  const bool enabled = isEnabled();
  const bool hover = enabled && underMouse();
  // An open menu or group pop-up counts as pressed, so that one can see which button it belongs
  // to.
  const bool pressed =
      isDown() || (fMenu && fMenu->isVisible()) || (fGroupPopup && fGroupPopup->isVisible());
  const bool hasMenu = fMenu != nullptr || fGroupPopup != nullptr;
  const bool checked = isChecked();
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = Px(this, 3);
  QColor fill = Qt::transparent;
  // Pressed outranks checked, and checked outranks hover. A checked button takes the pressed shade
  // below the mouse, so that the hover still shows.
  if (pressed)
    fill = colours.Pressed;
  else if (checked)
    fill = hover ? colours.Pressed : colours.Checked;
  else if (hover)
    fill = colours.Hover;
  painter.setPen(checked ? QPen(colours.CheckedBorder, 1) : QPen(Qt::NoPen));
  painter.setBrush(fill);
  if (fill != Qt::transparent || checked)
    painter.drawRoundedRect(frame, radius, radius);
  if (hasFocus()) {
    painter.setPen(QPen(colours.Accent, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), radius, radius);
  }

  const QIcon::Mode mode = enabled ? QIcon::Normal : QIcon::Disabled;
  const QIcon image = Image();
  const QColor ink = enabled ? palette().color(QPalette::WindowText)
                             : palette().color(QPalette::Disabled, QPalette::WindowText);
  painter.setPen(ink);
  const QFontMetrics metrics(font());
  // Fills a triangle that points down from the given centre, twice as wide as it is high.
  auto arrow = [&](QPointF pCentre) {
    const double d = Px(this, 3);
    QPainterPath path;
    path.moveTo(pCentre.x() - d, pCentre.y() - d / 2);
    path.lineTo(pCentre.x() + d, pCentre.y() - d / 2);
    path.lineTo(pCentre.x(), pCentre.y() + d / 2);
    path.closeSubpath();
    painter.fillPath(path, ink);
  };
  // An image-only button ends here, with neither caption nor arrow, as its fixed size of 24 by 24
  // has no room for them.
  if (fImageOnly) {
    const int side = Px(this, 16);
    image.paint(&painter, QRect((width() - side) / 2, (height() - side) / 2, side, side),
                Qt::AlignCenter, mode);
    return;
  }
  // Only a split button has two parts to tell apart; the line between them is drawn below while
  // the button is hovered or pressed.
  const bool split = popupMode() == QToolButton::MenuButtonPopup && fMenu;
  if (fLook == TRibbonButtonLook::rblLarge) {
    const int side = Px(this, 32);
    image.paint(&painter, QRect((width() - side) / 2, Px(this, 6), side, side), Qt::AlignCenter,
                mode);
    const QStringList lines = Lines(fLook);
    int y = Px(this, 6 + 32 + 4);
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const bool last = i + 1 == lines.size();
      QRect line(0, y, width(), metrics.height());
      // Text and arrow are centred as one. In a width of 60, a text of 30 and 10 for the arrow
      // start at x 10, which puts the arrow's centre at 46. On an empty last line the arrow stands
      // in the middle.
      if (last && hasMenu) {
        const int textWidth = metrics.horizontalAdvance(lines[i]);
        const int arrowRoom = Px(this, 10);
        const int left = (width() - textWidth - (lines[i].isEmpty() ? 0 : arrowRoom)) / 2;
        painter.drawText(QRect(left, y, textWidth, metrics.height()), Qt::AlignLeft, lines[i]);
        arrow(QPointF(lines[i].isEmpty() ? width() / 2.0 : left + textWidth + arrowRoom / 2.0 + 1,
                      y + metrics.height() / 2.0 + 1));
      } else {
        painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop, lines[i]);
      }
      y += metrics.height();
    }
    if (split && (hover || pressed)) {
      painter.setPen(colours.Separator);
      const double yLine = Px(this, 6 + 32 + 2);
      painter.drawLine(QPointF(2, yLine), QPointF(width() - 2, yLine));
    }
    return;
  }
  const int side = Px(this, 16);
  const int top = (height() - side) / 2;
  image.paint(&painter, QRect(Px(this, 4), top, side, side), Qt::AlignCenter, mode);
  // The image look has only the picture; the small one adds its caption, starting at 26, the same
  // left part that SizeHintFor counts.
  if (fLook == TRibbonButtonLook::rblSmall) {
    const int textLeft = Px(this, 4 + 16 + 6);
    painter.drawText(QRect(textLeft, 0, width() - textLeft, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, Caption());
  }
  if (hasMenu) {
    arrow(QPointF(width() - Px(this, 8), height() / 2.0 + 1));
    if (split && (hover || pressed)) {
      painter.setPen(colours.Separator);
      const double x = width() - Px(this, 15);
      painter.drawLine(QPointF(x, 3), QPointF(x, height() - 3));
    }
  }
}

// ---------------------------------------------------------------------------
// Gallery

TRibbonGallery::TRibbonGallery(TRibbon& pRibbon, const TRibbonControl& pControl, QWidget* pParent)
    : QWidget(pParent), fRibbon(pRibbon), fControl(pControl) {
  setProperty("norvaneCommandId", pControl.CommandId);
  setObjectName(QStringLiteral("RibbonGallery"));
  // The grid has to be there before Bind runs, which casts layout() to it without a test.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(Px(this, 1));
  Bind();
}

// Empties the grid and fills it from the collection. Runs from the constructor, from the panel's
// refresher and after itemsChanged. The old connection goes first, since the command may have
// another collection by now and the same one must not be connected twice.
void TRibbonGallery::Bind() {
  disconnect(fConnection);
  QGridLayout* grid = static_cast<QGridLayout*>(layout());
  // Later: the cell may be the one whose click changed the items.
  while (QLayoutItem* item = grid->takeAt(0)) {
    if (QWidget* cell = item->widget()) {
      cell->hide();
      // An invalid variant removes the property, so that a cell waiting for its deletion no longer
      // passes for an item.
      cell->setProperty("norvaneGalleryItem", QVariant());
      cell->deleteLater();
    }
    // takeAt hands over the layout's item; deleting it does not delete the widget it held.
    delete item;
  }
  TRibbonCollectionAction* collection = CollectionOf(fRibbon, fControl.CommandId);
  // Without a collection the gallery stays empty until the refresher binds it again.
  if (!collection)
    return;
  setAccessibleName(StripAccessKey(LabelOf(fRibbon, fControl)));
  fConnection = connect(
      collection, &TRibbonCollectionAction::itemsChanged, this, [this] { Bind(); },
      Qt::QueuedConnection);
  const auto& items = collection->Items();
  const int rows = 3;
  const int shownMax = 6; // two columns in the ribbon; the rest in the menu
  const int count = std::min(static_cast<int>(items.size()), shownMax);
  QPointer<TRibbonCollectionAction> guarded = collection;
  for (int i = 0; i < count; ++i) {
    const TRibbonCollectionItem& item = items[static_cast<size_t>(i)];
    // A cell is an ordinary ribbon button made from a small control put together here; the
    // gallery's own picture is used for an item without an icon.
    TRibbonControl cell;
    cell.Size = TRibbonControlSize::rcsSmall;
    cell.Image = fControl.Image;
    cell.CommandId = item.CommandId;
    auto* button = new TRibbonButton(fRibbon, cell, this);
    if (item.Action) {
      button->setDefaultAction(item.Action);
      // The button is the connection's context: the item's action does not belong to the cell, and
      // the connection has to end with the cell.
      connect(item.Action, &QAction::triggered, button,
              [this] { TRibbonAccess::Executed(fRibbon); });
    } else if (item.CommandId == 0 || !fRibbon.Command(item.CommandId) ||
               !fRibbon.Command(item.CommandId)->Action()) {
      // An item with neither an action nor a command that has one gets an action owned by its
      // cell; triggering it selects the item by its index.
      auto* entry = new QAction(item.Image, item.Label, button);
      entry->setCheckable(true);
      entry->setChecked(i == collection->SelectedItem());
      entry->setEnabled(collection->isEnabled());
      button->setDefaultAction(entry);
      connect(entry, &QAction::triggered, this, [guarded, i, this] {
        if (guarded)
          guarded->SelectByUser(i);
        TRibbonAccess::Executed(fRibbon);
      });
    }
    button->setProperty("norvaneGalleryItem", i);
    // Fills downwards, three to a column: item 4 goes to row 1 of column 1.
    grid->addWidget(button, i % rows, i / rows);
  }
  // The extra button opens the whole collection as a menu. An empty gallery has it as well, so
  // that a collection filled by OnBeforeDisplay can still be opened.
  if (static_cast<int>(items.size()) > shownMax || items.empty()) {
    TRibbonControl more;
    more.Kind = TRibbonControlKind::rckDropDownGallery;
    more.Size = TRibbonControlSize::rcsSmall;
    more.CommandId = fControl.CommandId;
    more.Image = "menu";
    auto* button = new TRibbonButton(fRibbon, more, this);
    // Bottom row of the column after the cells: with 6 cells (6 + 2) / 3 is 2, the third column,
    // and with none it is column 0.
    grid->addWidget(button, rows - 1, (count + rows - 1) / rows);
  }
  // The gallery may be wider or narrower now, so the groups have to be fitted again.
  TRibbonAccess::Resized(fRibbon);
}

// Cells waiting for their deletion are hidden and so do not count.
bool TRibbonGallery::ShowsCaption(const QString& pCaption) const {
  for (const TRibbonButton* button : findChildren<TRibbonButton*>())
    if (button->isVisible() && !button->rect().isEmpty() && button->Caption() == pCaption)
      return true;
  return false;
}

// ---------------------------------------------------------------------------
// Groups and panel

namespace {

/// The picture of a collapsed group: that of its first control that has one.
std::string GroupImage(const TRibbon& pRibbon, const std::vector<TRibbonControl>& pControls) {
  // For each control in turn its own picture is tried, then that of its command, then those of its
  // items, before the next control is looked at.
  for (const TRibbonControl& control : pControls) {
    if (!control.Image.empty())
      return control.Image;
    if (std::string image = TRibbonAccess::ImageOf(pRibbon, control.CommandId); !image.empty())
      return image;
    if (std::string image = GroupImage(pRibbon, control.Items); !image.empty())
      return image;
  }
  return {};
}

/// The pop-up of a collapsed group: the group's controls as they are with
/// room, its caption below them.
class TRibbonGroupPopup : public QWidget {
public:
  TRibbonGroupPopup(const QString& pCaption, QWidget* pOwner)
      : QWidget(pOwner, Qt::Popup), fCaption(pCaption) {
    setObjectName(QStringLiteral("RibbonGroupPopup"));
    setAccessibleName(StripAccessKey(pCaption));
    auto* rows = new QVBoxLayout(this);
    const int side = Px(this, 5);
    rows->setContentsMargins(side, Px(this, 4), side, Px(this, 2));
    rows->setSpacing(Px(this, 2));
    // Keeps the caption's line free at the bottom; SetLevel inserts the group's content above it
    // at index 0.
    fCaptionRoom = new QSpacerItem(0, CaptionRoom(), QSizePolicy::Fixed, QSizePolicy::Fixed);
    rows->addSpacerItem(fCaptionRoom);
  }
  /// The button the pop-up belongs to (a press on it closes the pop-up
  /// without opening it again).
  void SetButton(QWidget* pButton) { fButton = pButton; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const TRibbonColours colours = RibbonColours(palette());
    painter.fillRect(rect(), colours.Panel);
    painter.setPen(colours.Border);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const QFontMetrics metrics(font());
    painter.setPen(colours.Caption);
    painter.drawText(QRect(0, height() - metrics.height() - Px(this, 3), width(), metrics.height()),
                     Qt::AlignCenter, StripAccessKey(fCaption));
  }
  void mousePressEvent(QMouseEvent* pEvent) override {
    const bool onButton = fButton && QRect(fButton->mapToGlobal(QPoint(0, 0)), fButton->size())
                                         .contains(pEvent->globalPosition().toPoint());
    // After a press outside has closed a pop-up, Qt passes that press on to the widget below. On
    // the group's button this would open the pop-up again at once, so it is suppressed there, and
    // only there: the attribute is set anew for each press.
    setAttribute(Qt::WA_NoMouseReplay, onButton);
    QWidget::mousePressEvent(pEvent);
  }
  void changeEvent(QEvent* pEvent) override {
    QWidget::changeEvent(pEvent);
    if (pEvent->type() == QEvent::FontChange) {
      // A spacer does not follow the font by itself, and its new size counts only once the layout
      // is invalidated.
      fCaptionRoom->changeSize(0, CaptionRoom(), QSizePolicy::Fixed, QSizePolicy::Fixed);
      layout()->invalidate();
    }
  }
  void hideEvent(QHideEvent* pEvent) override {
    QWidget::hideEvent(pEvent);
    // The button was painted as pressed while the pop-up was open.
    if (fButton)
      fButton->update();
  }

private:
  int CaptionRoom() const { return QFontMetrics(font()).height() + Px(this, 2); }
  QString fCaption;
  QPointer<QWidget> fButton;
  QSpacerItem* fCaptionRoom = nullptr; // owned by the layout
};

} // namespace

// Makes both forms of a group at once: the row of controls, and the large button with a pop-up
// that takes its place when collapsed. SetLevel later moves fContent between them, so the controls
// are the same widgets in either form.
TRibbonGroupBox::TRibbonGroupBox(TRibbon& pRibbon, const TRibbonGroup& pGroup,
                                 const QString& pCaption, QWidget* pParent)
    : QWidget(pParent), fCommandId(pGroup.CommandId), fCaption(pCaption) {
  setObjectName(QStringLiteral("RibbonGroup"));
  SetAccessibleRole(*this, QAccessible::Grouping);
  setAccessibleName(StripAccessKey(pCaption));
  auto* rows = new QVBoxLayout(this);
  const int side = Px(this, 5);
  // One pixel more on the right than on the left, as the separator is painted along that edge.
  rows->setContentsMargins(side, Px(this, 3), side + Px(this, 1), Px(this, 2));
  rows->setSpacing(Px(this, 2));
  // The controls' own row (it moves into the pop-up of the collapsed
  // group): a tool bar of the group's name to a screen reader.
  fContent = new QWidget(this);
  SetAccessibleRole(*fContent, QAccessible::ToolBar);
  fContent->setAccessibleName(StripAccessKey(pCaption));
  rows->addWidget(fContent, 1);
  // A control put together from the group's own command, label and picture, so that the collapsed
  // group is painted and measured like any large button.
  TRibbonControl collapsed;
  collapsed.CommandId = pGroup.CommandId;
  collapsed.Size = TRibbonControlSize::rcsLarge;
  collapsed.Image = GroupImage(pRibbon, pGroup.Controls);
  collapsed.Label = pGroup.Label;
  fButton = new TRibbonButton(pRibbon, collapsed, this);
  fButton->setObjectName(QStringLiteral("RibbonGroupButton"));
  fButton->hide();
  rows->addWidget(fButton, 0, Qt::AlignTop | Qt::AlignLeft);
  fCaptionRoom =
      new QSpacerItem(0, QFontMetrics(font()).height(), QSizePolicy::Fixed, QSizePolicy::Fixed);
  rows->addSpacerItem(fCaptionRoom);
  // As a child it is deleted with the group; as a window of its own it takes no part in the
  // group's layout.
  auto* popup = new TRibbonGroupPopup(pCaption, this);
  popup->SetButton(fButton);
  fPopup = popup;
  fButton->SetGroupPopup(fPopup);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

// Only records the control; Arrange gives it its place. The order of the calls is the order on the
// screen.
void TRibbonGroupBox::AddControl(QWidget* pWidget, const TRibbonControl& pControl) {
  // These kinds have no look to change. Button stays null for them, and ItemWidth asks the widget
  // itself.
  const bool sized = pControl.Kind != TRibbonControlKind::rckCheckBox &&
                     pControl.Kind != TRibbonControlKind::rckSpinner &&
                     pControl.Kind != TRibbonControlKind::rckComboBox &&
                     pControl.Kind != TRibbonControlKind::rckGallery;
  TItem item;
  item.Widget = pWidget;
  item.Button = sized ? dynamic_cast<TRibbonButton*>(pWidget) : nullptr;
  item.Large = sized && pControl.Size == TRibbonControlSize::rcsLarge;
  item.Gallery = pControl.Kind == TRibbonControlKind::rckGallery;
  item.NewColumn = pControl.NewColumn;
  fItems.push_back(item);
}

// Splits the controls into columns of indices into fItems. A gallery has a column to itself, and
// so has a large control at level 0; the others stack up to three high. A large and four small
// controls give {0}, {1, 2, 3}, {4} at level 0 and {0, 1, 2}, {3, 4} at level 1. WidthAt and
// Arrange both start from this, so what is measured is what is placed.
std::vector<std::vector<size_t>> TRibbonGroupBox::Columns(int pLevel) const {
  std::vector<std::vector<size_t>> columns;
  bool stack = false; // the last column takes small controls
  for (size_t i = 0; i < fItems.size(); ++i) {
    const TItem& item = fItems[i];
    if (item.Gallery || (item.Large && pLevel == 0)) {
      columns.push_back({i});
      stack = false;
      continue;
    }
    // stack has to be tested first: it is false while there are no columns yet, when back() would
    // be invalid.
    if (!stack || columns.back().size() == 3 || item.NewColumn) {
      columns.emplace_back();
      stack = true;
    }
    columns.back().push_back(i);
  }
  return columns;
}

TRibbonButtonLook TRibbonGroupBox::LookAt(const TItem& pItem, int pLevel) const {
  const TRibbonButtonLook markup =
      pItem.Button ? pItem.Button->MarkupLook() : TRibbonButtonLook::rblSmall;
  // Comes before the test for level 2, which would match as well and give bare images in the
  // pop-up.
  if (pLevel >= cCollapsed)
    return markup; // in the pop-up, as with room
  if (pLevel >= 2)
    return TRibbonButtonLook::rblImage;
  if (pLevel == 1)
    return TRibbonButtonLook::rblSmall;
  return markup;
}

// A button is asked for its width at pLevel, which need not be the level it is at; another widget
// has the same width at each level.
int TRibbonGroupBox::ItemWidth(const TItem& pItem, int pLevel) const {
  if (pItem.Button)
    return pItem.Button->SizeHintFor(LookAt(pItem, pLevel)).width();
  // As the layout asks a widget.
  const QWidget& widget = *pItem.Widget;
  // The explicit minimum is applied last and wins over the hints and the maximum.
  return widget.sizeHint()
      .expandedTo(widget.minimumSizeHint())
      .boundedTo(widget.maximumSize())
      .expandedTo(widget.minimumSize())
      .width();
}

int TRibbonGroupBox::CaptionWidth() const {
  return QFontMetrics(font()).horizontalAdvance(StripAccessKey(fCaption)) + Px(this, 2);
}

// Works out the width at a level without changing anything, so that Fit can compare levels.
// Columns of 60, 24 and 24 with two gaps of 2 make 112; a wider caption would win; margins of 5
// and 6 bring it to 123 at 96 dpi. Gaps and columns have to match those in Arrange.
int TRibbonGroupBox::WidthAt(int pLevel) const {
  const QMargins margins = layout()->contentsMargins();
  const int chrome = margins.left() + margins.right();
  if (pLevel >= cCollapsed)
    return fButton->SizeHintFor(TRibbonButtonLook::rblLarge).width() + chrome;
  const std::vector<std::vector<size_t>> columns = Columns(pLevel);
  int width = 0;
  for (const std::vector<size_t>& column : columns) {
    int widest = 0;
    for (const size_t index : column)
      widest = std::max(widest, ItemWidth(fItems[index], pLevel));
    width += widest;
  }
  if (columns.size() > 1)
    width += Px(this, 2) * static_cast<int>(columns.size() - 1);
  return std::max(width, CaptionWidth()) + chrome;
}

QSize TRibbonGroupBox::sizeHint() const {
  // The width the panel fits the groups with (the layout may still hold the
  // hint of the level before).
  return QSize(WidthAt(fLevel), QWidget::sizeHint().height());
}

void TRibbonGroupBox::Arrange(int pLevel) {
  for (const TItem& item : fItems)
    if (item.Button)
      item.Button->SetLook(LookAt(item, pLevel));
  // The widgets stay; only their places are made again.
  delete fContent->layout();
  // A widget takes only one layout, so the old one has to be gone before this is made.
  auto* columns = new QHBoxLayout(fContent);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(Px(this, 2));
  for (const std::vector<size_t>& column : Columns(pLevel)) {
    const TItem& first = fItems[column.front()];
    // The same test as in Columns: such a control is alone in its column and needs no stack.
    if (first.Gallery || (first.Large && pLevel == 0)) {
      columns->addWidget(first.Widget, 0, Qt::AlignTop);
      continue;
    }
    auto* stack = new QVBoxLayout();
    stack->setSpacing(Px(this, 1));
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setAlignment(Qt::AlignTop);
    columns->addLayout(stack);
    for (const size_t index : column)
      stack->addWidget(fItems[index].Widget, 0, Qt::AlignLeft);
  }
  fContent->updateGeometry();
}

// Levels go from 0, the looks of the markup, through smaller looks to cCollapsed; other values are
// brought into that range. A level already set returns at once, so Fit can call this for each
// group at little cost.
void TRibbonGroupBox::SetLevel(int pLevel) {
  pLevel = std::clamp(pLevel, 0, cCollapsed);
  if (pLevel == fLevel)
    return;
  const bool wasCollapsed = fLevel == cCollapsed;
  fLevel = pLevel;
  auto* rows = static_cast<QVBoxLayout*>(layout());
  auto* popupRows = static_cast<QVBoxLayout*>(fPopup->layout());
  if (pLevel == cCollapsed) {
    // The pop-up has room for the controls as at level 0, whatever smaller look they had before
    // the collapse.
    Arrange(0);
    rows->removeWidget(fContent);
    // setParent hides the widget, which is why show follows once it is in its new layout.
    fContent->setParent(fPopup);
    popupRows->insertWidget(0, fContent, 1);
    fContent->show();
    fButton->show();
  } else {
    if (wasCollapsed) {
      // Closed before its content is taken out; an open pop-up would otherwise stay on the screen
      // empty.
      fPopup->hide();
      popupRows->removeWidget(fContent);
      fContent->setParent(this);
      rows->insertWidget(0, fContent, 1);
      fContent->show();
      fButton->hide();
    }
    Arrange(pLevel);
  }
  updateGeometry();
  update();
}

void TRibbonGroupBox::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  if (pEvent->type() == QEvent::FontChange) {
    fCaptionRoom->changeSize(0, QFontMetrics(font()).height(), QSizePolicy::Fixed,
                             QSizePolicy::Fixed);
    layout()->invalidate();
  }
}

void TRibbonGroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const TRibbonColours colours = RibbonColours(palette());
  const QFontMetrics metrics(font());
  // A collapsed group's button carries its caption.
  if (fLevel != cCollapsed) {
    painter.setPen(colours.Caption);
    const QRect caption(0, height() - metrics.height() - Px(this, 3), width() - Px(this, 1),
                        metrics.height());
    painter.drawText(caption, Qt::AlignCenter, StripAccessKey(fCaption));
  }
  painter.setPen(colours.Separator);
  const int x = width() - 1;
  painter.drawLine(x, Px(this, 6), x, height() - Px(this, 6));
}

TRibbonPanel::TRibbonPanel(TRibbon& pRibbon) : QWidget(&pRibbon), fRibbon(pRibbon) {
  setObjectName(QStringLiteral("RibbonPanel"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Px(this, 4), Px(this, 2), Px(this, 4), Px(this, 1));
  row->setSpacing(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TRibbonPanel::Clear() {
  ClosePopups();
  // These lists hold plain pointers to the old widgets and closures for them. They are emptied
  // now, because the widgets themselves go only later. ClosePopups needs fGroups and so comes
  // first.
  fGroups.clear();
  fFittedWidths.clear();
  fControls.clear();
  fRefreshers.clear();
  // Later: a control of the old content may be running the change that
  // rebuilds the panel (a mode switched by one of its buttons).
  if (fContent) {
    fContent->hide();
    // The old page stays a child until the event loop deletes it; without its name, a search for
    // the page finds only the new one.
    fContent->setObjectName(QStringLiteral("RibbonPanelGone"));
    fContent->deleteLater();
    fContent = nullptr;
  }
}

// The height depends on the font and not on the tab's controls, so changing tabs does not move
// what lies below the ribbon. With lines of 15 at 96 dpi it is 76 for a large button, 15 for the
// caption and 12 more, 103 in all.
QSize TRibbonPanel::sizeHint() const {
  const QFontMetrics metrics(font());
  const int large = Px(this, 6 + 32 + 4) + 2 * metrics.height() + Px(this, 4);
  return QSize(Px(this, 400), large + metrics.height() + Px(this, 2 + 3 + 2 + 2 + 1 + 2));
}

void TRibbonPanel::Register(int pCommandId, QWidget* pWidget, std::function<void()> pRefresh) {
  fControls.emplace(pCommandId, pWidget);
  if (pRefresh)
    fRefreshers.emplace(pCommandId, std::move(pRefresh));
}

void TRibbonPanel::Refresh(int pCommandId) {
  const auto range = fRefreshers.equal_range(pCommandId);
  // Copied before they run: a refresher that led to a rebuild would otherwise empty the list
  // during the loop.
  std::vector<std::function<void()>> refreshers;
  for (auto it = range.first; it != range.second; ++it)
    refreshers.push_back(it->second);
  for (const auto& refresh : refreshers)
    refresh();
  // A caption may have changed its width.
  if (!refreshers.empty())
    QueueFit();
}

// Lets a widget that knows only the ribbon, such as a gallery, ask for a new fit.
void TRibbonAccess::Resized(TRibbon& pRibbon) {
  pRibbon.fPanel->QueueFit();
}

// Several requests in a row share one Fit. As it is queued, it measures the widgets after their
// changes are done.
void TRibbonPanel::QueueFit() {
  if (fFitQueued)
    return;
  fFitQueued = true;
  QMetaObject::invokeMethod(
      this, [this] { Fit(); }, Qt::QueuedConnection);
}

void TRibbonPanel::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  // At once and not queued, so that the groups keep up while the window is being sized.
  Fit();
}

void TRibbonPanel::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  // Other type: other widths (the controls have the new font once the
  // change has gone round).
  if (pEvent->type() == QEvent::FontChange)
    QueueFit();
}

// Watches the content of each group. The comparison with fFittedWidths is what ends the cycle: Fit
// causes layout requests itself, but they find the widths it stored and queue nothing. The event
// is passed on in either case.
bool TRibbonPanel::eventFilter(QObject* pWatched, QEvent* pEvent) {
  // A control that grows or shrinks after the fit (its caption or items
  // come later, a gallery fills, a picture loads) would otherwise be
  // squeezed by the layout, with the group's controls cut, until the next
  // resize.
  if (pEvent->type() == QEvent::LayoutRequest && !fFitQueued && !fGroups.empty() &&
      MeasureWidths() != fFittedWidths)
    QueueFit();
  return QWidget::eventFilter(pWatched, pEvent);
}

// One flat list, group after group with the widths at each level, so that a single comparison
// shows whether a group has changed at some level, even one it is not at.
std::vector<int> TRibbonPanel::MeasureWidths() const {
  std::vector<int> widths;
  widths.reserve(fGroups.size() * (TRibbonGroupBox::cCollapsed + 1));
  for (const TRibbonGroupBox* group : fGroups)
    for (int level = 0; level <= TRibbonGroupBox::cCollapsed; ++level)
      widths.push_back(group->WidthAt(level));
  return widths;
}

void TRibbonPanel::ClosePopups() {
  for (TRibbonGroupBox* group : fGroups)
    if (group->Popup()->isVisible())
      group->Popup()->hide();
}

// Chooses the levels in chosen first and applies them once at the end, so no group is arranged
// twice in one fit. The steps depend on their order: measure, shrink until the groups fit, give
// spare room back, set the levels, shorten captions if that is still too wide, place the widgets,
// store the widths.
void TRibbonPanel::Fit() {
  // Reset before the early returns; left set, it would stop each later QueueFit.
  fFitQueued = false;
  if (!fContent || fGroups.empty())
    return;
  const QMargins margins = layout()->contentsMargins();
  const int room = width() - margins.left() - margins.right();
  // Without a usable width there is nothing to choose; resizeEvent calls again when the panel gets
  // one.
  if (room <= 0)
    return;
  const size_t count = fGroups.size();
  constexpr int levels = TRibbonGroupBox::cCollapsed + 1;
  std::vector<std::array<int, levels>> widths(count);
  for (size_t i = 0; i < count; ++i) {
    // A limit left from an earlier fit would make the collapsed width look too small, so it is
    // lifted before measuring.
    fGroups[i]->CollapsedButton()->SetCaptionLimit(0);
    for (int level = 0; level < levels; ++level)
      widths[i][static_cast<size_t>(level)] = fGroups[i]->WidthAt(level);
  }
  std::vector<int> chosen(count, 0);
  auto total = [&] {
    int sum = 0;
    for (size_t i = 0; i < count; ++i)
      sum += widths[i][static_cast<size_t>(chosen[i])];
    return sum;
  };
  // Each step in turn until the groups fit: large buttons small, then small
  // buttons as images, from the right-most group on; then whole groups
  // collapse, the smallest first, so that the largest (the most commands)
  // stay open longest; of groups alike in width the right-most goes first.
  std::vector<size_t> rightToLeft(count);
  // Numbered from the back: three groups give 2, 1, 0.
  std::iota(rightToLeft.rbegin(), rightToLeft.rend(), size_t{0});
  std::vector<size_t> smallestFirst = rightToLeft;
  // It has to be a stable sort: among equal widths it keeps the order of rightToLeft.
  std::stable_sort(smallestFirst.begin(), smallestFirst.end(), [&widths](size_t pA, size_t pB) {
    return widths[pA][0] < widths[pB][0];
  });
  // The steps taken, as (group, its level before), in order.
  std::vector<std::pair<size_t, int>> steps;
  for (int level = 1; level < levels && total() > room; ++level)
    for (const size_t i : level == TRibbonGroupBox::cCollapsed ? smallestFirst : rightToLeft) {
      if (total() <= room)
        break;
      // A step that gains no width is left out, as where the group's caption is wider than its
      // controls. The group then keeps its looks, and steps records the level it really had.
      if (widths[i][static_cast<size_t>(level)] < widths[i][static_cast<size_t>(chosen[i])]) {
        steps.emplace_back(i, chosen[i]);
        chosen[i] = level;
      }
    }
  // A collapse may free much more room than was missing (a large group's
  // checkboxes under large type): the groups then take back what still
  // fits, from the left, each as much as it can.
  const bool collapsed = std::any_of(chosen.begin(), chosen.end(), [](int pLevel) {
    return pLevel == TRibbonGroupBox::cCollapsed;
  });
  for (size_t i = 0; collapsed && i < count; ++i) {
    // The other groups as chosen so far. With room for 300, others of 180 and own widths of 150
    // and 120 at levels 0 and 1, 330 is too much and 300 fits, so the group goes to level 1.
    const int others = total() - widths[i][static_cast<size_t>(chosen[i])];
    for (int level = 0; level < chosen[i]; ++level)
      if (others + widths[i][static_cast<size_t>(level)] <= room) {
        chosen[i] = level;
        break;
      }
  }
  // Without a collapse the last step may still free far more than was
  // missing (groups unlike in width, as in a language of long captions):
  // the other steps of the same kind are taken back, the latest first,
  // where each still fits, so that no group shows its buttons as bare
  // images with room to spare. Steps of an earlier kind stay: a group
  // never has large buttons while another has lost its captions.
  const int lastLevel = steps.empty() ? 0 : chosen[steps.back().first];
  // With room for 300, let group A be 200 wide at level 0 and 130 at level 1, and B to its right
  // 160 and 140. B shrinks to a total of 340, then A to 270. Taking back A would give 340, so it
  // stays; taking back B gives 290, so B has its large buttons again.
  for (auto step = steps.rbegin(); !collapsed && step != steps.rend(); ++step) {
    const auto [i, before] = *step;
    if (chosen[i] != lastLevel)
      continue;
    const int grown = total() - widths[i][static_cast<size_t>(chosen[i])] +
                      widths[i][static_cast<size_t>(before)];
    if (grown <= room)
      chosen[i] = before;
  }
  for (size_t i = 0; i < count; ++i)
    fGroups[i]->SetLevel(chosen[i]);
  // Only where even the collapsed groups do not fit, their captions share
  // the room and end in "…".
  if (total() > room && std::all_of(chosen.begin(), chosen.end(), [](int pLevel) {
        return pLevel == TRibbonGroupBox::cCollapsed;
      })) {
    // What is left of each group's width without its button, that is the margins, which captions
    // cannot give up.
    int chrome = 0;
    for (size_t i = 0; i < count; ++i)
      chrome += widths[i][static_cast<size_t>(TRibbonGroupBox::cCollapsed)] -
                fGroups[i]->CollapsedButton()->SizeHintFor(TRibbonButtonLook::rblLarge).width();
    const int share = (room - chrome) / static_cast<int>(count);
    // 24 is what SizeHintFor adds to a caption, 12 for the arrow and 12 for padding. Room for 300
    // and four groups with margins of 11 leave a share of 64 and so 40 for a caption. It does not
    // go below 16, even if the groups then need more than the room.
    const int limit = std::max(share - Px(this, 24), Px(this, 16));
    for (TRibbonGroupBox* group : fGroups)
      group->CollapsedButton()->SetCaptionLimit(limit);
  }
  // The groups take their new places now, not one posted layout request
  // per level of widgets later: a window being sized would show them cut
  // for a moment.
  for (TRibbonGroupBox* group : fGroups)
    group->layout()->activate();
  fContent->layout()->activate();
  // The columns come last, when the widgets that hold them have the sizes to be divided.
  for (TRibbonGroupBox* group : fGroups)
    if (QLayout* columns = group->Content()->layout())
      columns->activate();
  // As placed (the captions' limits included): a later change of these
  // fits again.
  fFittedWidths = MeasureWidths();
}

// Null if the shown tab has no control for the command. The pointer must not be kept past the next
// Clear.
QWidget* TRibbonPanel::ControlOf(int pCommandId) const {
  const auto it = fControls.find(pCommandId);
  return it == fControls.end() ? nullptr : it->second;
}

// Goes by what is visible, so a button in the closed pop-up of a collapsed group does not count.
bool TRibbonPanel::ShowsCaption(const QString& pCaption) const {
  if (!fContent)
    return false;
  for (const TRibbonButton* button : fContent->findChildren<TRibbonButton*>())
    if (button->isVisible() && !button->rect().isEmpty() && button->Caption() == pCaption)
      return true;
  return false;
}

// Check box, spinner and combo box follow one pattern: make the widget, fill it through a refresh
// closure, connect the user's input and the command's changes, and register the refresher. The
// closures look the command up by its id each time, so they find the action it has at that moment.
QWidget* TRibbonPanel::MakeControl(const TRibbonControl& pControl, QWidget* pParent) {
  TRibbon& ribbon = fRibbon;
  const int id = pControl.CommandId;
  switch (pControl.Kind) {
  case TRibbonControlKind::rckCheckBox: {
    auto* box = new QCheckBox(pParent);
    box->setProperty("norvaneCommandId", id);
    box->setFocusPolicy(Qt::TabFocus);
    QPointer<QCheckBox> guarded = box;
    // pControl is copied into the closure, as the reference need not stay valid as long as the box
    // lives.
    auto refresh = [guarded, &ribbon, pControl] {
      if (!guarded)
        return;
      TUICommand* command = ribbon.Command(pControl.CommandId);
      QAction* action = command ? command->Action() : nullptr;
      const QSignalBlocker blocker(guarded);
      guarded->setText(StripAccessKey(LabelOf(ribbon, pControl)));
      guarded->setEnabled(action && action->isEnabled());
      guarded->setChecked(action && action->isChecked());
      guarded->setToolTip(ToolTipOf(action, StripAccessKey(LabelOf(ribbon, pControl))));
    };
    refresh();
    // The box has already changed its tick when this runs. Once the action is triggered, refresh
    // sets the box to the action's state, so a change the command did not accept does not stay on
    // the screen.
    QObject::connect(box, &QCheckBox::clicked, box, [&ribbon, id, refresh](bool) {
      TUICommand* command = ribbon.Command(id);
      if (command && command->Action())
        command->Action()->trigger();
      refresh();
      TRibbonAccess::Executed(ribbon);
    });
    // The box is the context, so the connection ends with it while the action lives on.
    if (TUICommand* command = ribbon.Command(id); command && command->Action())
      QObject::connect(command->Action(), &QAction::changed, box, refresh);
    Register(id, box, refresh);
    return box;
  }
  case TRibbonControlKind::rckSpinner: {
    auto* row = new QWidget(pParent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Px(row, 4));
    auto* spin = new QDoubleSpinBox(row);
    spin->setProperty("norvaneCommandId", id);
    // Otherwise typing 250 would run the command for 2, 25 and 250; this way the value comes when
    // the entry is finished.
    spin->setKeyboardTracking(false);
    spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    layout->addWidget(spin);
    QPointer<QDoubleSpinBox> guarded = spin;
    auto refresh = [guarded, &ribbon, id] {
      if (!guarded)
        return;
      auto* command = dynamic_cast<TUICommandDecimal*>(ribbon.Command(id));
      // Setting range and value below would emit valueChanged, and the command would run as if the
      // user had typed.
      const QSignalBlocker blocker(guarded);
      if (!command) {
        guarded->setEnabled(false);
        return;
      }
      // Decimals and range have to be set before the value, because the field rounds and limits a
      // value by the settings it has at that moment: 2.5 set first could be rounded by an old
      // setting of no decimals.
      guarded->setDecimals(command->DecimalPlaces());
      guarded->setRange(command->MinValue(), command->MaxValue());
      guarded->setValue(command->Value());
      QAction* action = command->Action();
      guarded->setEnabled(action && action->isEnabled());
      guarded->setToolTip(ToolTipOf(action, StripAccessKey(command->Caption())));
      const QFontMetrics metrics(guarded->font());
      // The width is fixed by a text of the command and not by the current value, so a new value
      // does not set off another fit.
      guarded->setFixedWidth(metrics.horizontalAdvance(command->RepresentativeString()) +
                             ScaleToControlDpi(guarded, 34));
    };
    refresh();
    QObject::connect(spin, &QDoubleSpinBox::valueChanged, spin, [&ribbon, id](double pValue) {
      auto* command = dynamic_cast<TUICommandDecimal*>(ribbon.Command(id));
      if (!command)
        return;
      // OnChanged is set aside for SetValue alone. It is back before OnValueChanged and the action
      // run, so a change that these make to the value is still reported.
      const auto handler = command->OnChanged;
      command->OnChanged = nullptr; // the field already shows the value
      command->SetValue(pValue);
      command->OnChanged = handler;
      if (command->OnValueChanged)
        command->OnValueChanged(*command);
      if (command->Action())
        command->Action()->trigger();
    });
    if (TUICommand* command = ribbon.Command(id); command && command->Action())
      QObject::connect(command->Action(), &QAction::changed, spin, refresh);
    Register(id, spin, refresh);
    // Controls nested in a spinner share its row and register under their own ids. The row is
    // returned for placing, while ControlOf finds the field itself.
    for (const TRibbonControl& item : pControl.Items)
      layout->addWidget(MakeControl(item, row));
    return row;
  }
  case TRibbonControlKind::rckComboBox: {
    auto* combo = new QComboBox(pParent);
    combo->setProperty("norvaneCommandId", id);
    combo->setFocusPolicy(Qt::TabFocus);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QPointer<QComboBox> guarded = combo;
    auto refresh = [guarded, &ribbon, id] {
      if (!guarded)
        return;
      TRibbonCollectionAction* collection = CollectionOf(ribbon, id);
      const QSignalBlocker blocker(guarded);
      guarded->clear();
      if (!collection) {
        guarded->setEnabled(false);
        return;
      }
      for (const TRibbonCollectionItem& item : collection->Items())
        guarded->addItem(item.Image, item.Label);
      // The box was filled in the order of Items, so the collection's index fits it directly.
      guarded->setCurrentIndex(collection->SelectedItem());
      guarded->setEnabled(collection->isEnabled());
      guarded->setToolTip(ToolTipOf(collection, StripAccessKey(collection->text())));
    };
    refresh();
    // activated comes from the user's pick and not from setCurrentIndex, so refresh does not lead
    // back here.
    QObject::connect(combo, &QComboBox::activated, combo, [&ribbon, id](int pIndex) {
      if (TRibbonCollectionAction* collection = CollectionOf(ribbon, id))
        collection->SelectByUser(pIndex);
    });
    // The collection's own changes (items, selection, enabled).
    auto bindCollection = [guarded, &ribbon, id, refresh] {
      TRibbonCollectionAction* collection = CollectionOf(ribbon, id);
      if (!collection || !guarded)
        return;
      // Once per collection: the combo box remembers the one it follows.
      const QVariant bound = guarded->property("norvaneCollection");
      if (bound.isValid() && bound.value<QObject*>() == collection)
        return;
      // Qt cannot recognise a closure it is already connected to; without this note each Refresh
      // would add another pair of connections.
      guarded->setProperty("norvaneCollection", QVariant::fromValue<QObject*>(collection));
      QObject::connect(collection, &TRibbonCollectionAction::itemsChanged, guarded, refresh);
      QObject::connect(collection, &QAction::changed, guarded, refresh);
    };
    bindCollection();
    Register(id, combo, [refresh, bindCollection] {
      // The command may have got its collection only after the box was made, so the box is bound
      // first and then filled.
      bindCollection();
      refresh();
    });
    return combo;
  }
  case TRibbonControlKind::rckGallery: {
    auto* gallery = new TRibbonGallery(ribbon, pControl, pParent);
    QPointer<TRibbonGallery> guarded = gallery;
    Register(id, gallery, [guarded] {
      if (guarded)
        guarded->Bind();
    });
    return gallery;
  }
  default: {
    // The remaining kinds are buttons; TRibbonButton tells them apart by their Kind.
    auto* button = new TRibbonButton(ribbon, pControl, pParent);
    QPointer<TRibbonButton> guarded = button;
    Register(id, button, [guarded] {
      if (guarded)
        guarded->Bind();
    });
    return button;
  }
  }
}

// Replaces the page by that of pTab; null gives an empty one. In each group the controls are made
// and recorded with AddControl before SetLevel, and Fit comes last, when the groups are complete.
void TRibbonPanel::Build(const TRibbonTab* pTab) {
  Clear();
  // The tab's page: a panel named after the tab to a screen reader, in the
  // ribbon's place of this panel (ui/detail/RibbonAccessible.h).
  fContent = new QWidget(this);
  fContent->setObjectName(QLatin1String(cRibbonPageName));
  if (pTab) {
    TUICommand* tab = fRibbon.Command(pTab->CommandId);
    fContent->setAccessibleName(
        StripAccessKey(tab && !tab->Caption().isEmpty() ? tab->Caption()
                                                        : QString::fromStdString(Translate(pTab->Label))));
  }
  layout()->addWidget(fContent);
  auto* row = new QHBoxLayout(fContent);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  if (pTab) {
    for (const TRibbonGroup& group : pTab->Groups) {
      // A group is made only if it shares a mode bit with the ribbon. Unlike for a control in
      // FillMenu, a mask of 0 leaves it out.
      if ((group.Modes & fRibbon.ApplicationModes()) == 0)
        continue;
      TUICommand* command = fRibbon.Command(group.CommandId);
      const QString caption = command && !command->Caption().isEmpty()
                                  ? command->Caption()
                                  : QString::fromStdString(Translate(group.Label));
      auto* box = new TRibbonGroupBox(fRibbon, group, caption, fContent);
      // The group is entered under its own command, so ControlOf finds whole groups as well as
      // single controls.
      fControls.emplace(group.CommandId, box);
      QString checkCaption; // of the check box made last
      for (const TRibbonControl& control : group.Controls) {
        QWidget* made = MakeControl(control, box->Content());
        // A value without a caption of its own (the size filters' numbers)
        // is named by the check box above it, which switches it on.
        if (control.Kind == TRibbonControlKind::rckSpinner && !checkCaption.isEmpty()) {
          // MakeControl returned the row, so the name goes both to it and to the field inside,
          // which takes the focus.
          made->setAccessibleName(checkCaption);
          for (QAbstractSpinBox* spin : made->findChildren<QAbstractSpinBox*>())
            spin->setAccessibleName(checkCaption);
        }
        // The caption holds for the spinners after this box until the next check box, and not
        // beyond the group.
        if (auto* check = qobject_cast<QCheckBox*>(made))
          checkCaption = check->text();
        box->AddControl(made, control);
      }
      box->SetLevel(0);
      // The controls' layout hears every change of their size hints.
      box->Content()->installEventFilter(this);
      fGroups.push_back(box);
      row->addWidget(box);
    }
  }
  // Takes the spare room at the right, so the groups stand together at the left, each with its own
  // width.
  row->addStretch(1);
  fContent->show();
  // While the panel has no width yet, this returns without effect and resizeEvent does the first
  // fit.
  Fit();
}

} // namespace norvane::detail
