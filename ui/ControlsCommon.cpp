/*
 * Implements a set of Qt widgets with program-specific behaviour: size-coupled controls, check
 * boxes and radio buttons that fit their caption, splitters with drawn handles, an icon label, a
 * rounded edit, a see-through mouse area and a checkable list with headings. Qt signals and events
 * come in through overrides and lambdas, which update the widget's state and then call a
 * std::function member such as OnClick or OnChange if one is set. A radio button and its group
 * point at each other, so joining, leaving and destruction on either side must update both.
 * Setters that affect the look store the value and then repaint, resize or restyle. Sizes are
 * written for 96 dpi and scaled to the control's screen.
 */
#include "ui/ControlsCommon.h"

#include "ui/Controls.h"
#include "ui/Graphics.h"
#include "ui/detail/Translation.h"

#include <QDialog> // ui/Controls.h holds a QPointer<QDialog>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QSplitterHandle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <mutex>

// The program's pictures are a resource of the ui library; a static library
// keeps its resource only when something names it.
static void InitUiResources() {
  // Q_INIT_RESOURCE declares an external function, so it has to stand outside any namespace; that
  // is why this helper is placed before norvane opens.
  Q_INIT_RESOURCE(ui);
}

namespace norvane {
namespace {

using detail::ShownCaption;

/// The width a caption needs: its text and 28 pixels (at 96 dpi) for the
/// indicator, at least what the style asks for.
int CaptionWidth(const QAbstractButton& pButton, int pStyleWidth) {
  // The 28 pixels are scaled, the text width is already in the control's own pixels. At 96 dpi a
  // text of 60 gives 88; a style width of 80 then loses, one of 95 wins.
  const int width = pButton.fontMetrics().horizontalAdvance(ShownCaption(pButton.text())) +
                    ScaleToControlDpi(&pButton, 28);
  return std::max(width, pStyleWidth);
}

} // namespace

// ---------------------------------------------------------------------------
// Control binder

void TControlBinderItemCollection::Add(QWidget* pControl) {
  fControls.emplace_back(pControl);
  // Sizes every listed control again, not just the new one; without a source this does nothing,
  // and SetSource catches up later.
  ApplySizeValues();
}

void TControlBinderItemCollection::Clear() {
  // Only the list is emptied; the controls keep the size that was last fixed on them.
  fControls.clear();
}

void TControlBinderItemCollection::Assign(const TControlBinderItemCollection& pOther) {
  // Only the controls are copied. The collection stays tied to its own binder, so the sizes
  // applied next come from this binder's source and mode.
  fControls = pOther.fControls;
  ApplySizeValues();
}

void TControlBinderItemCollection::ApplySizeValues() {
  const QWidget* source = fBinder.Source();
  if (!source)
    return;
  // The entries are QPointers: a control destroyed elsewhere turns null and is skipped, but its
  // entry stays in the list.
  for (const QPointer<QWidget>& control : fControls) {
    if (!control)
      continue;
    // A fixed size sets minimum and maximum together, so layouts cannot stretch the control away
    // from the source's size. The other dimension is not touched.
    if (fBinder.Mode() == TControlBinderMode::ApplyHeight)
      control->setFixedHeight(source->height());
    else
      control->setFixedWidth(source->width());
  }
}

TControlBinder::TControlBinder(QObject* pOwner) : QObject(pOwner), fDestinationControls(*this) {}

TControlBinder::~TControlBinder() {
  if (fSource)
    fSource->removeEventFilter(this);
}

void TControlBinder::SetSource(QWidget* pSource) {
  // The filter must come off the old source before the pointer is replaced, as nothing else
  // remembers which widget carries it. Passing nullptr just detaches the binder.
  if (fSource)
    fSource->removeEventFilter(this);
  fSource = pSource;
  if (fSource) {
    fSource->installEventFilter(this);
    fDestinationControls.ApplySizeValues();
  }
}

void TControlBinder::SetMode(TControlBinderMode pMode) {
  fMode = pMode;
  fDestinationControls.ApplySizeValues();
}

void TControlBinder::SetDestinationControls(const TControlBinderItemCollection& pControls) {
  fDestinationControls.Assign(pControls);
}

bool TControlBinder::eventFilter(QObject* pWatched, QEvent* pEvent) {
  // Qt updates a widget's geometry before it sends the resize event, so the source already reports
  // its new size here.
  if (pWatched == fSource && pEvent->type() == QEvent::Resize)
    fDestinationControls.ApplySizeValues();
  // The source still has to handle its own event, so the binder only looks on and leaves the
  // result to the base class.
  return QObject::eventFilter(pWatched, pEvent);
}

// ---------------------------------------------------------------------------
// Check box

TVellCheckBox::TVellCheckBox(QWidget* pParent) : QCheckBox(pParent) {
  // Hooked to toggled, not clicked, so OnClick also follows a setChecked from code.
  // SetCheckedWithoutClick is the way to avoid that.
  connect(this, &QCheckBox::toggled, this, [this] {
    if (!fClicksDisabled && OnClick)
      OnClick(*this);
  });
}

void TVellCheckBox::SetCaption(std::string_view pCaption) {
  // An equal caption is skipped only while a text is showing; with an empty text it is set again.
  if (Caption() == pCaption && !text().isEmpty())
    return;
  detail::SetTranslatedText(*this, "text", pCaption);
  AdjustButtonSize();
}

std::string TVellCheckBox::Caption() const {
  return detail::TranslationSource(*this, "text");
}

void TVellCheckBox::SetAutoSize(bool pValue) {
  fAutoSize = pValue;
  AdjustButtonSize();
}

void TVellCheckBox::SetCheckedWithoutClick(bool pChecked) {
  // The destructor clears the flag on every way out, also when a slot connected to toggled throws.
  // Otherwise the box would stay mute for good.
  struct TRestore {
    bool& Flag;
    ~TRestore() { Flag = false; }
  } restore{fClicksDisabled};
  fClicksDisabled = true;
  // The toggled signal is still emitted for other listeners; only OnClick is held back by the
  // flag.
  setChecked(pChecked);
}

void TVellCheckBox::AdjustButtonSize() {
  if (!fAutoSize || text().isEmpty())
    return;
  // updateGeometry tells a surrounding layout that the size hint changed; the resize serves a box
  // that is placed by hand. Only the width follows the caption, the height stays as it is.
  updateGeometry();
  resize(sizeHint().width(), height());
}

QSize TVellCheckBox::sizeHint() const {
  const QSize inherited = QCheckBox::sizeHint();
  if (!fAutoSize || text().isEmpty())
    return inherited;
  return QSize(CaptionWidth(*this, inherited.width()), inherited.height());
}

void TVellCheckBox::changeEvent(QEvent* pEvent) {
  QCheckBox::changeEvent(pEvent);
  // The caption's width depends on the font, so the fitted width is out of date after a change.
  if (pEvent->type() == QEvent::FontChange)
    AdjustButtonSize();
}

// ---------------------------------------------------------------------------
// Radio buttons

TVellRadioButton::TVellRadioButton(QWidget* pParent) : QRadioButton(pParent) {
  connect(this, &QRadioButton::toggled, this, [this](bool pChecked) {
    // Only the button that becomes checked acts. The unchecking that the group does in turn ends
    // here, so it neither calls the group again nor fires OnClick.
    if (!pChecked)
      return;
    // The group unchecks the others before OnClick runs, so the handler finds this button as the
    // only checked one.
    if (fRadioGroup)
      fRadioGroup->Checked(this);
    if (OnClick)
      OnClick(*this);
  });
}

TVellRadioButton::~TVellRadioButton() {
  // The entry is erased directly instead of through Remove, which would also change settings on a
  // button that is being destroyed. Entries that are already null go at the same time.
  if (fRadioGroup)
    std::erase_if(fRadioGroup->fRadioButtons,
                  [this](const QPointer<TVellRadioButton>& p) { return p == this || !p; });
}

void TVellRadioButton::SetRadioGroup(TRadioButtonGroup* pGroup) {
  if (pGroup == fRadioGroup)
    return;
  // fRadioGroup is not assigned here: Remove and Add set it together with the group's list, which
  // keeps the two sides in agreement. With nullptr the button ends up in no group.
  if (fRadioGroup)
    fRadioGroup->Remove(this);
  if (pGroup)
    pGroup->Add(this);
}

void TVellRadioButton::SetCaption(std::string_view pCaption) {
  if (Caption() == pCaption && !text().isEmpty())
    return;
  detail::SetTranslatedText(*this, "text", pCaption);
  AdjustButtonSize();
}

std::string TVellRadioButton::Caption() const {
  return detail::TranslationSource(*this, "text");
}

void TVellRadioButton::SetAutoSize(bool pValue) {
  fAutoSize = pValue;
  AdjustButtonSize();
}

void TVellRadioButton::AdjustButtonSize() {
  if (!fAutoSize || text().isEmpty())
    return;
  // Same division as for the check box: the hint for layouts, the resize for buttons placed by
  // hand.
  updateGeometry();
  resize(sizeHint().width(), height());
}

QSize TVellRadioButton::sizeHint() const {
  const QSize inherited = QRadioButton::sizeHint();
  if (!fAutoSize || text().isEmpty())
    return inherited;
  return QSize(CaptionWidth(*this, inherited.width()), inherited.height());
}

void TVellRadioButton::changeEvent(QEvent* pEvent) {
  QRadioButton::changeEvent(pEvent);
  if (pEvent->type() == QEvent::FontChange)
    AdjustButtonSize();
}

void TVellRadioButton::nextCheckState() {
  // Outside Qt's own exclusive groups a click would uncheck a checked
  // button; in a group of ours it stays checked, as radio buttons do.
  if (fRadioGroup && isChecked())
    return;
  QRadioButton::nextCheckState();
}

void TVellRadioButton::keyPressEvent(QKeyEvent* pEvent) {
  const int key = pEvent->key();
  const bool arrow =
      key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down;
  // Arrow keys can arrive with the keypad modifier set, so that one is ignored; with Ctrl, Shift
  // or Alt the key goes to Qt. Without a group Qt's own arrow handling applies.
  if (!fRadioGroup || !arrow || (pEvent->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
    QRadioButton::keyPressEvent(pEvent);
    return;
  }
  const bool forward = key == Qt::Key_Right || key == Qt::Key_Down;
  // Only the focus is moved here, no button is checked by this call. Right and Down go forward,
  // Left and Up back, and the tab reasons make Qt treat it as keyboard navigation.
  if (TVellRadioButton* next = fRadioGroup->Neighbour(this, forward))
    next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  pEvent->accept();
}

TRadioButtonGroup::TRadioButtonGroup(QObject* pOwner) : QObject(pOwner) {}

TRadioButtonGroup::~TRadioButtonGroup() {
  for (const QPointer<TVellRadioButton>& button : fRadioButtons)
    if (button) {
      // The buttons outlive the group, so their back pointer must go, or their next toggle would
      // call a destroyed group. Auto-exclusion by parent widget takes over again.
      button->fRadioGroup = nullptr;
      button->setAutoExclusive(true);
    }
}

void TRadioButtonGroup::Add(TVellRadioButton* pRadioButton) {
  if (!pRadioButton || pRadioButton->fRadioGroup == this)
    return;
  // Leaving the old group has to come first: Remove checks that fRadioGroup is still that group,
  // and it switches auto-exclusion on, which must be off again at the end of this step.
  if (pRadioButton->fRadioGroup)
    pRadioButton->fRadioGroup->Remove(pRadioButton);
  pRadioButton->fRadioGroup = this;
  // The group decides who excludes whom, not the parent widget.
  pRadioButton->setAutoExclusive(false);
  fRadioButtons.emplace_back(pRadioButton);
  // Null entries must be gone before the sort, because the comparison dereferences both pointers.
  std::erase_if(fRadioButtons, [](const QPointer<TVellRadioButton>& p) { return !p; });
  // Keeps the list in reading order, which Neighbour walks: top to bottom, then left to right.
  // Buttons at (10,40), (200,10) and (10,10) become (10,10), (200,10), (10,40). The order reflects
  // the positions at the time of this call; moving a button later does not sort again.
  std::stable_sort(fRadioButtons.begin(), fRadioButtons.end(),
                   [](const QPointer<TVellRadioButton>& a, const QPointer<TVellRadioButton>& b) {
                     const QPoint pa = a->mapToGlobal(QPoint(0, 0));
                     const QPoint pb = b->mapToGlobal(QPoint(0, 0));
                     return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
                   });
}

void TRadioButtonGroup::Remove(TVellRadioButton* pRadioButton) {
  if (!pRadioButton || pRadioButton->fRadioGroup != this)
    return;
  std::erase_if(fRadioButtons, [pRadioButton](const QPointer<TVellRadioButton>& p) {
    return p == pRadioButton || !p;
  });
  // From here on a toggle no longer reaches this group, and Qt's exclusion among siblings of the
  // same parent is restored.
  pRadioButton->fRadioGroup = nullptr;
  pRadioButton->setAutoExclusive(true);
}

TVellRadioButton* TRadioButtonGroup::GetItem(int pIndex) const {
  // at() throws std::out_of_range for a bad index; a negative one becomes a huge size_t and throws
  // too.
  return fRadioButtons.at(static_cast<size_t>(pIndex));
}

TVellRadioButton* TRadioButtonGroup::Neighbour(TVellRadioButton* pFrom, bool pForward) const {
  const auto count = static_cast<int>(fRadioButtons.size());
  int at = -1;
  for (int i = 0; i < count; ++i)
    if (fRadioButtons[static_cast<size_t>(i)] == pFrom)
      at = i;
  // A button that is not in the list has no neighbour.
  if (at < 0)
    return nullptr;
  // Tries up to count steps, so the last one lands on pFrom itself when no other button qualifies.
  for (int step = 1; step <= count; ++step) {
    // The extra count keeps the index from going negative, as % keeps the sign in C++. With 3
    // buttons, going back from 0: -1 % 3 is -1, plus 3 is 2, the last button.
    const int index = ((at + (pForward ? step : -step)) % count + count) % count;
    TVellRadioButton* button = fRadioButtons[static_cast<size_t>(index)];
    // isVisibleTo the window asks whether the button would show along with its window, so the walk
    // also works before the window is shown.
    if (button && button->isVisibleTo(button->window()) && !button->isHidden())
      return button;
  }
  return pFrom;
}

void TRadioButtonGroup::Checked(TVellRadioButton* pButton) {
  // Works on a copy, because setChecked runs connected slots that may add or remove buttons.
  // Unchecking works only since Add turned auto-exclusion off; Qt refuses to uncheck the checked
  // button of an exclusive set.
  for (const QPointer<TVellRadioButton>& other : std::vector(fRadioButtons))
    if (other && other != pButton && other->isChecked())
      other->setChecked(false);
}

// ---------------------------------------------------------------------------
// Splitter

/// A handle that draws the splitter's style.
class TVellSplitterHandle : public QSplitterHandle {
public:
  TVellSplitterHandle(Qt::Orientation pOrientation, TVellSplitter* pSplitter)
      : QSplitterHandle(pOrientation, pSplitter) {}

protected:
  void paintEvent(QPaintEvent*) override {
    // The cast holds because the constructor accepts nothing but a TVellSplitter.
    auto* owner = static_cast<TVellSplitter*>(splitter());
    QPainter painter(this);
    const QColor color = ToQColor(owner->Color());
    const TSplitterAlign align = owner->Align();
    const bool sideBySide = orientation() == Qt::Horizontal; // the handle is a vertical bar
    const int w = width();
    const int h = height();
    painter.setPen(color);
    switch (owner->Style()) {
    case TSplitterStyle::SingleLine:
      if (sideBySide)
        painter.drawLine(w / 2, 0, w / 2, h - 1);
      else
        painter.drawLine(0, h / 2, w - 1, h / 2);
      break;
    case TSplitterStyle::Filled:
      painter.fillRect(rect(), color);
      break;
    case TSplitterStyle::Empty:
      break;
    case TSplitterStyle::Gradient: {
      const TColor base = owner->Color();
      const TColor end = TColorHelper::IncreaseRgbValues(ResolveSystemColor(base), 38, 38, 38);
      const TColor from = owner->GradientColor() == kColorNone ? clBtnFace : owner->GradientColor();
      const TGradientDirection direction =
          sideBySide ? TGradientDirection::gdHorizontal : TGradientDirection::gdVertical;
      // The gradient ends in the lighter shade at the right or bottom edge for left and top
      // alignment, and a line in the plain color closes that edge. Other alignments get the mirror
      // image, with the line at the left or top.
      if (align == TSplitterAlign::alLeft || align == TSplitterAlign::alTop) {
        GradientFillRect(painter, direction, rect(), from, end);
        if (sideBySide)
          painter.drawLine(w - 1, 0, w - 1, h - 1);
        else
          painter.drawLine(0, h - 1, w - 1, h - 1);
      } else {
        GradientFillRect(painter, direction, rect(), end, from);
        if (sideBySide)
          painter.drawLine(0, 0, 0, h - 1);
        else
          painter.drawLine(0, 0, w - 1, 0);
      }
      break;
    }
    }
    if (owner->ShowGrip())
      DrawGrip(painter, sideBySide);
  }

  void mouseReleaseEvent(QMouseEvent* pEvent) override {
    // The base class goes first: without opaque resizing it moves the splitter only on release, so
    // OnStopSizing then sees the final sizes. A plain click without dragging calls it as well.
    QSplitterHandle::mouseReleaseEvent(pEvent);
    auto* owner = static_cast<TVellSplitter*>(splitter());
    if (pEvent->button() == Qt::LeftButton && owner->OnStopSizing)
      owner->OnStopSizing(*owner);
  }

private:
  /// Ten etched dots along the handle around its centre.
  void DrawGrip(QPainter& pPainter, bool pSideBySide) {
    const int a = ScaleToControlDpi(this, 4);
    const int d = std::max(1, ScaleToControlDpi(this, 1));
    QPoint point = rect().center();
    // Starts four steps before the centre, so the ten dots run from -4 to +5 steps. At 96 dpi,
    // with a step of 4, that is -16 to +20 pixels.
    if (pSideBySide)
      point.ry() -= 4 * a;
    else
      point.rx() -= 4 * a;
    const QColor shadow = ToQColor(SystemColor(21));
    const QColor light = ToQColor(SystemColor(20));
    for (int i = 0; i < 10; ++i) {
      const QRect dot(point.x() - d, point.y() - d, 2 * d, 2 * d);
      // The light square is painted second and shifted by d, so it covers a quarter of the dark
      // one and leaves its upper left edge visible.
      pPainter.fillRect(dot, shadow);
      pPainter.fillRect(dot.translated(d, d), light);
      if (pSideBySide)
        point.ry() += a;
      else
        point.rx() += a;
    }
  }
};

TVellSplitter::TVellSplitter(Qt::Orientation pOrientation, QWidget* pParent)
    : QSplitter(pOrientation, pParent) {
  setHandleWidth(ScaleToControlDpi(this, 5));
}

QSplitterHandle* TVellSplitter::createHandle() {
  // QSplitter calls this when it needs a handle for a new widget and owns the result.
  return new TVellSplitterHandle(orientation(), this);
}

void TVellSplitter::SetStyle(TSplitterStyle pStyle) {
  fStyle = pStyle;
  for (int i = 0; i < count(); ++i)
    handle(i)->update();
}

void TVellSplitter::SetShowGrip(bool pValue) {
  fShowGrip = pValue;
  for (int i = 0; i < count(); ++i)
    handle(i)->update();
}

void TVellSplitter::SetGradientColor(TColor pColor) {
  fGradientColor = pColor;
  for (int i = 0; i < count(); ++i)
    handle(i)->update();
}

TColor TVellSplitter::Color() const {
  // Color, like GradientColor, uses kColorNone for "not set". The fallback is worked out on each
  // call, so a handle takes up a style switch at its next painting.
  if (fColor != kColorNone)
    return fColor;
  if (IsDarkStyleActive())
    return TColorHelper::GetReducedColor(ResolveSystemColor(clBtnFace), 0.24);
  return clActiveBorder;
}

void TVellSplitter::SetColor(TColor pColor) {
  fColor = pColor;
  for (int i = 0; i < count(); ++i)
    handle(i)->update();
}

TSplitterAlign TVellSplitter::Align() const {
  // A negative fAlign means that no alignment was set, and the orientation decides.
  if (fAlign >= 0)
    return static_cast<TSplitterAlign>(fAlign);
  return orientation() == Qt::Horizontal ? TSplitterAlign::alLeft : TSplitterAlign::alTop;
}

void TVellSplitter::SetAlign(TSplitterAlign pAlign) {
  fAlign = static_cast<int>(pAlign);
  for (int i = 0; i < count(); ++i)
    handle(i)->update();
}

// ---------------------------------------------------------------------------
// Product icon

QIcon ProgramResourceIcon(std::string_view pName) {
  static std::once_flag initialized;
  // The resource has to be registered before the first lookup; call_once does it a single time
  // even when several threads ask for icons.
  std::call_once(initialized, [] { InitUiResources(); });
  const QString base = QStringLiteral(":/norvane/") + detail::ToQ(pName);
  // The scalable picture is preferred: for a name "x", ":/norvane/x.svg" is tried before
  // ":/norvane/x.png". With neither, the caller gets a null icon.
  for (const char* extension : {".svg", ".png"})
    if (QFile::exists(base + QLatin1String(extension)))
      return QIcon(base + QLatin1String(extension));
  return QIcon();
}

TProductIcon::TProductIcon(QWidget* pParent) : QLabel(pParent) {
  setAlignment(Qt::AlignCenter);
  setAttribute(Qt::WA_TranslucentBackground);
  LoadIcon();
}

void TProductIcon::SetResourceName(std::string_view pName) {
  fResourceName = std::string(pName);
  LoadIcon();
}

void TProductIcon::LoadIcon() {
  const QIcon icon = ProgramResourceIcon(fResourceName);
  // An unknown name or a control without area shows nothing, rather than keeping the previous
  // picture. The resize event loads again once there is a size.
  if (icon.isNull() || width() <= 0 || height() <= 0) {
    clear();
    return;
  }
  // Drawn at the control's size in device pixels, so it stays sharp.
  setPixmap(icon.pixmap(size(), devicePixelRatioF()));
}

void TProductIcon::resizeEvent(QResizeEvent* pEvent) {
  QLabel::resizeEvent(pEvent);
  LoadIcon();
}

void TProductIcon::showEvent(QShowEvent* pEvent) {
  QLabel::showEvent(pEvent);
  LoadIcon();
}

void TProductIcon::changeEvent(QEvent* pEvent) {
  QLabel::changeEvent(pEvent);
  // On another screen the device pixel ratio may differ, and the pixmap was rendered for the old
  // one.
  if (pEvent->type() == QEvent::ScreenChangeInternal)
    LoadIcon();
}

// ---------------------------------------------------------------------------
// Round edit

TColor FieldFrameColor() {
  return TColorHelper::GetReducedColor(ResolveSystemColor(clBtnFace), 0.2);
}

TVellRoundEdit::TVellRoundEdit(QWidget* pParent) : QLineEdit(pParent) {
  // Qt's own frame is off because paintEvent draws one; the text margins set below keep the text
  // clear of it.
  setFrame(false);
  // Hover makes Qt repaint when the mouse enters or leaves, without which the hover color in
  // FrameColor would not appear in time.
  setAttribute(Qt::WA_Hover);
  const int margin = ScaleToControlDpi(this, 4);
  setTextMargins(margin, 0, margin, 0);
}

TColor TVellRoundEdit::FrameColor() const {
  // The focus outranks the mouse, so a focused field keeps its highlight color while hovered.
  if (hasFocus())
    return clHighlight;
  if (underMouse())
    return clWindowText;
  return FieldFrameColor();
}

void TVellRoundEdit::paintEvent(QPaintEvent* pEvent) {
  QLineEdit::paintEvent(pEvent);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal pen = std::max(1, ScaleToControlDpi(this, 1));
  painter.setPen(QPen(ToQColor(FrameColor()), pen));
  painter.setBrush(Qt::NoBrush);
  const qreal corner = ScaleToControlDpi(this, 6) / 2.0;
  // A pen is centred on its path, so the rectangle is drawn in by half the pen to keep the stroke
  // inside. With a pen of 1, a 100 x 24 field gives 99 x 23 starting at (0.5, 0.5).
  painter.drawRoundedRect(QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), corner,
                          corner);
}

void TVellRoundEdit::resizeEvent(QResizeEvent* pEvent) {
  QLineEdit::resizeEvent(pEvent);
  // The shape is computed for one size, so it must be set again after every resize.
  SetRoundedRegion(this, 4);
}

// ---------------------------------------------------------------------------
// Transparent control, calendar

TTransparentControl::TTransparentControl(QWidget* pParent) : QWidget(pParent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
  setAcceptDrops(true);
}

void TTransparentControl::mousePressEvent(QMouseEvent* pEvent) {
  // Pressing another button while the left one is held also resets this, so the later left release
  // is no click.
  fPressed = pEvent->button() == Qt::LeftButton;
  if (OnMouseDown)
    OnMouseDown(*this, pEvent->button(), pEvent->modifiers(), pEvent->position().toPoint());
}

void TTransparentControl::mouseReleaseEvent(QMouseEvent* pEvent) {
  if (OnMouseUp)
    OnMouseUp(*this, pEvent->button(), pEvent->modifiers(), pEvent->position().toPoint());
  // A click needs a left press here and a left release inside the control. It is worked out after
  // OnMouseUp, so that handler always runs before OnClick.
  const bool click = fPressed && pEvent->button() == Qt::LeftButton &&
                     rect().contains(pEvent->position().toPoint());
  // Cleared before OnClick, so a handler that opens a dialog does not leave a press pending.
  fPressed = false;
  if (click && OnClick)
    OnClick(*this);
}

void TTransparentControl::dragEnterEvent(QDragEnterEvent* pEvent) {
  // Refused unless the handler sets accept, so without OnDragOver nothing can be dropped here.
  bool accept = false;
  if (OnDragOver)
    OnDragOver(*this, *pEvent->mimeData(), pEvent->position().toPoint(), accept);
  pEvent->setAccepted(accept);
}

void TTransparentControl::dragMoveEvent(QDragMoveEvent* pEvent) {
  bool accept = false;
  if (OnDragOver)
    OnDragOver(*this, *pEvent->mimeData(), pEvent->position().toPoint(), accept);
  pEvent->setAccepted(accept);
}

TVellCalendarView::TVellCalendarView(QWidget* pParent) : QCalendarWidget(pParent) {
  // Qt passes the parent's font down unless a font is set here, which is
  // what the forms want of their calendars.
  setGridVisible(false);
}

// ---------------------------------------------------------------------------
// Check group

namespace {

// The text role holds the entry as given, with the heading prefix, while the display text lacks
// it. UserRole + 2 is taken as well: it holds the check state last reported.
constexpr int kTextRole = Qt::UserRole;
constexpr int kHeadingRole = Qt::UserRole + 1;

/// Every item as high as the list says, whatever its font.
class TFixedHeightDelegate : public QStyledItemDelegate {
public:
  TFixedHeightDelegate(TVellCheckGroup& pList) : QStyledItemDelegate(&pList), fList(pList) {}
  QSize sizeHint(const QStyleOptionViewItem& pOption, const QModelIndex& pIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(pOption, pIndex);
    // ItemHeight is in 96-dpi pixels and replaces whatever height the font would ask for; headings
    // with their larger font get the same.
    size.setHeight(ScaleToControlDpi(&fList, fList.ItemHeight()));
    return size;
  }
  /// A heading is a caption, never the current or the hovered entry.
  void paint(QPainter* pPainter, const QStyleOptionViewItem& pOption,
             const QModelIndex& pIndex) const override {
    QStyleOptionViewItem option = pOption;
    if (pIndex.data(kHeadingRole).toBool())
      option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    QStyledItemDelegate::paint(pPainter, option, pIndex);
  }

private:
  TVellCheckGroup& fList;
};

} // namespace

TVellCheckGroup::TVellCheckGroup(QWidget* pParent) : QListWidget(pParent) {
  setItemDelegate(new TFixedHeightDelegate(*this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  // itemChanged fires for any data of an item, such as font or color, so the current check is
  // compared with the stored one to find real changes.
  connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* pItem) {
    const int index = row(pItem);
    const bool checked = pItem->checkState() == Qt::Checked;
    if (pItem->data(Qt::UserRole + 2).toBool() == checked)
      return; // not a change of the check
    // Stored before OnChange is called. This setData raises itemChanged again, and that nested
    // call stops at the comparison above because both values now agree.
    pItem->setData(Qt::UserRole + 2, checked);
    if (OnChange)
      OnChange(*this, index);
  });
}

void TVellCheckGroup::SetItems(const std::vector<std::string>& pItems) {
  // Refilling the list is not a user's change, so OnChange stays silent. The blocker inside
  // AddItem puts back the blocked state it found, so nesting them is fine.
  const QSignalBlocker blocker(this);
  clear();
  for (const std::string& text : pItems)
    AddItem(text);
}

std::vector<std::string> TVellCheckGroup::Items() const {
  std::vector<std::string> items;
  for (int i = 0; i < count(); ++i)
    items.push_back(ItemText(i));
  return items;
}

void TVellCheckGroup::AddItem(std::string_view pText) {
  auto* item = new QListWidgetItem();
  const bool heading = pText.starts_with(GroupPrefix);
  item->setData(kTextRole, detail::ToQ(pText));
  item->setData(kHeadingRole, heading);
  item->setText(detail::ToQ(heading ? pText.substr(GroupPrefix.size()) : pText));
  const QSignalBlocker blocker(this);
  // Only entries get a check state, since Qt draws a check box for any item that has one. Headings
  // are left without it and cannot be checked.
  if (!heading) {
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setData(Qt::UserRole + 2, false);
  } else {
    item->setFlags(Qt::ItemIsEnabled);
  }
  StyleItem(*item);
  addItem(item);
}

std::string TVellCheckGroup::ItemText(int pIndex) const {
  // Returns the text with its heading prefix, so the result of Items can be passed to SetItems and
  // gives the same headings. The index must be valid.
  return item(pIndex)->data(kTextRole).toString().toStdString();
}

bool TVellCheckGroup::IsHeading(int pIndex) const {
  return item(pIndex)->data(kHeadingRole).toBool();
}

bool TVellCheckGroup::Checked(int pIndex) const {
  return item(pIndex)->checkState() == Qt::Checked;
}

void TVellCheckGroup::SetChecked(int pIndex, bool pChecked) {
  QListWidgetItem* target = item(pIndex);
  // The null test has to come first, as IsHeading dereferences the item. Bad indexes and headings
  // are ignored.
  if (!target || IsHeading(pIndex))
    return;
  // Signals are not blocked, so a real change made from code reaches OnChange too.
  target->setCheckState(pChecked ? Qt::Checked : Qt::Unchecked);
}

void TVellCheckGroup::SetItemHeight(int pPixelsAt96) {
  fItemHeightAt96 = pPixelsAt96;
  RestyleItems();
}

void TVellCheckGroup::SetColumns(int pColumns) {
  fColumns = std::max(1, pColumns);
  UpdateGrid();
}

void TVellCheckGroup::SetGroupColor(TColor pColor) {
  fGroupColor = pColor;
  RestyleItems();
}

TColor TVellCheckGroup::GroupColor() const {
  if (fGroupColor != kColorNone)
    return fGroupColor;
  // 0xD3D3D3 on the white list of the light style; a matching shade on
  // the dark one, where light grey would glare.
  return TColorHelper::GetReducedColor(ResolveSystemColor(clWindow), 0.173);
}

void TVellCheckGroup::StyleItem(QListWidgetItem& pItem) const {
  if (!pItem.data(kHeadingRole).toBool())
    return;
  // Starts from the list's font, not the item's, so restyling repeatedly does not make the heading
  // grow by a point each time.
  QFont font = this->font();
  font.setPointSizeF(font.pointSizeF() + 1);
  font.setBold(false);
  pItem.setFont(font);
  pItem.setBackground(ToQColor(GroupColor()));
  pItem.setForeground(ToQColor(clWindowText));
}

void TVellCheckGroup::RestyleItems() {
  // Setting fonts and colors raises itemChanged for the headings; none of it concerns listeners.
  const QSignalBlocker blocker(this);
  for (int i = 0; i < count(); ++i)
    StyleItem(*item(i));
  doItemsLayout(); // the new height
  UpdateGrid();
}

void TVellCheckGroup::UpdateGrid() {
  if (fColumns <= 1) {
    setWrapping(false);
    // An invalid size switches the grid off, so the delegate's height applies again.
    setGridSize(QSize());
    return;
  }
  // Entries fill a column downwards and then continue in the next one. The cell width is a whole
  // division: a viewport of 302 with 3 columns gives 100, and never less than 1.
  setFlow(QListView::TopToBottom);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setGridSize(
      QSize(std::max(1, viewport()->width() / fColumns), ScaleToControlDpi(this, fItemHeightAt96)));
}

void TVellCheckGroup::mouseReleaseEvent(QMouseEvent* pEvent) {
  QListWidgetItem* target = itemAt(pEvent->position().toPoint());
  // Remembered before the list handles the release. A click on the box changes the state there, so
  // it differs afterwards and is left alone; a click beside it leaves the state equal, and the
  // toggle follows. Without the comparison a click on the box would undo itself.
  const Qt::CheckState before = target ? target->checkState() : Qt::Unchecked;
  QListWidget::mouseReleaseEvent(pEvent);
  // A click beside the check box toggles it too; one on the box itself was
  // handled by the list already.
  if (fToggleOnItemClick && pEvent->button() == Qt::LeftButton && target &&
      (target->flags() & Qt::ItemIsUserCheckable) && target->checkState() == before)
    target->setCheckState(before == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void TVellCheckGroup::resizeEvent(QResizeEvent* pEvent) {
  QListWidget::resizeEvent(pEvent);
  // The cell width is a share of the viewport, so it changes with the list's size; a single column
  // has no grid to adjust.
  if (fColumns > 1)
    UpdateGrid();
}

void TVellCheckGroup::changeEvent(QEvent* pEvent) {
  QListWidget::changeEvent(pEvent);
  // Headings carry their own copies of font and colors, which do not follow the list, so they are
  // derived anew.
  if (pEvent->type() == QEvent::FontChange || pEvent->type() == QEvent::PaletteChange)
    RestyleItems();
}

} // namespace norvane
