/*
 * Toggles one widget's visibility and keeps the settings, a splitter handle and an optional close
 * button in step with it. Loaded registers a TPersistedState, through whose setters stored values
 * reach the widget; a later change of the settings is queued and ends in OptionsChanged. The close
 * button and SetChecked toggle through ExecuteTarget, while a stored visibility goes through
 * ApplyVisible. The bounds fields remember a hidden widget's place at 96 dpi, so ExecuteTarget
 * reads them before hiding and applies them after showing.
 */
#include "app/ToggleControlAction.h"

#include "app/TouchImageButton.h"
#include "concurrency/Dispatcher.h"
#include "settings/GlobalOptions.h"
#include "settings/Rtti.h"
#include "shellui/ImageFromChar.h"
#include "shellui/ImageFromImageList.h"
#include "ui/Style.h"

#include <QEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QWidget>
#include <cmath>

namespace norvane {

namespace {

constexpr std::string_view kClassName = "TToggleControlAction";
constexpr int kCloseButtonSize = 12;
constexpr int kCloseButtonGap = 6;

int Unscaled(const QWidget* pControl, int pPixels) {
  return UnscaleFromDpi(pPixels, LogicalDpi(pControl));
}
int Scaled(const QWidget* pControl, int pPixelsAt96) {
  return ScaleToDpi(pPixelsAt96, LogicalDpi(pControl));
}

} // namespace

/// The action's values as the settings see them: the control's visibility
/// and the four bounds, each through the action.
class TToggleControlAction::TPersistedState : public IRttiObject {
public:
  explicit TPersistedState(TToggleControlAction& pAction) : fAction(&pAction) {}

  static const TClassInfo& StaticClassInfo() {
    using T = TPersistedState;
    static const TClassInfo info = TClassBuilder<T>("TToggleControlAction.State", nullptr)
                                       .Property("Visible", &T::GetVisible, &T::SetVisible)
                                       .Property("ControlLeft", &T::GetLeft, &T::SetLeft)
                                       .Property("ControlTop", &T::GetTop, &T::SetTop)
                                       .Property("ControlWidth", &T::GetWidth, &T::SetWidth)
                                       .Property("ControlHeight", &T::GetHeight, &T::SetHeight)
                                       .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  std::string GetObjectName() const override { return fAction ? fAction->Name() : std::string(); }

  /// The action is gone: the settings read and write nothing through it.
  void Detach() { fAction = nullptr; }

private:
  bool GetVisible() const {
    // isHidden rather than isVisible: a child of a window that is not shown yet is invisible
    // without being hidden, and must not be saved as hidden.
    return fAction && fAction->Control() && !fAction->Control()->isHidden();
  }
  void SetVisible(bool pValue) {
    if (fAction)
      fAction->ApplyVisible(pValue);
  }
  int32_t GetLeft() const { return fAction ? fAction->ControlLeft() : 0; }
  void SetLeft(int32_t pValue) {
    if (fAction)
      fAction->SetControlLeft(pValue);
  }
  int32_t GetTop() const { return fAction ? fAction->ControlTop() : 0; }
  void SetTop(int32_t pValue) {
    if (fAction)
      fAction->SetControlTop(pValue);
  }
  int32_t GetWidth() const { return fAction ? fAction->ControlWidth() : 0; }
  void SetWidth(int32_t pValue) {
    if (fAction)
      fAction->SetControlWidth(pValue);
  }
  int32_t GetHeight() const { return fAction ? fAction->ControlHeight() : 0; }
  void SetHeight(int32_t pValue) {
    if (fAction)
      fAction->SetControlHeight(pValue);
  }

  // Not owned. The state is handed to the settings as a shared pointer and may outlive the action,
  // so the accessors test this for null.
  TToggleControlAction* fAction;
};

TToggleControlAction::TToggleControlAction(QObject* pOwner, TVellGlobalOptions* pOptions)
    : TVellCustomAction(pOwner), fOptions(pOptions), fAlive(std::make_shared<char>(0)) {
  // QAction ignores setChecked on an action that is not checkable, and UpdateTarget and SetChecked
  // rely on it.
  setCheckable(true);
}

TToggleControlAction::~TToggleControlAction() {
  // Expires the weak pointers in queued settings changes first, so that their calls do nothing.
  fAlive.reset();
  UnregisterProperties();
  // The button is a child of the control. If the control was destroyed earlier it took the button
  // along, and the QPointer is null.
  if (fCloseButton)
    delete fCloseButton.data();
}

TTouchImageButton* TToggleControlAction::CloseButton() const {
  return fCloseButton.data();
}

void TToggleControlAction::SetName(std::string_view pName) {
  setObjectName(QString::fromUtf8(pName.data(), static_cast<qsizetype>(pName.size())));
}

std::string TToggleControlAction::Name() const {
  return objectName().toStdString();
}

std::string TToggleControlAction::Identifier(std::string_view pSuffix) const {
  return std::string(kClassName) + "." + Name() + std::string(pSuffix);
}

TVellGlobalOptions* TToggleControlAction::Options() const {
  return fOptions ? fOptions : TVellGlobalOptions::Instance();
}

void TToggleControlAction::Loaded() {
  fLoaded = true;
  RegisterProperties();
}

void TToggleControlAction::SetControl(QWidget* pControl) {
  if (pControl == fControl)
    return;
  if (fControl)
    fControl->removeEventFilter(this);
  fControl = pControl;
  if (pControl)
    pControl->installEventFilter(this);
  if (!fLoaded)
    return;
  RegisterProperties();
  if (pControl && OnAfterToggle)
    OnAfterToggle(*this);
}

QSplitter* TToggleControlAction::Splitter() const {
  if (fSplitter)
    return fSplitter.data();
  return fControl ? qobject_cast<QSplitter*>(fControl->parentWidget()) : nullptr;
}

void TToggleControlAction::SetSplitter(QSplitter* pSplitter) {
  fSplitter = pSplitter;
  UpdateSplitter();
}

void TToggleControlAction::SetShowCloseButton(bool pValue) {
  if (pValue == fShowCloseButton)
    return;
  fShowCloseButton = pValue;
  UpdateCloseButton();
}

IVellImageList* TToggleControlAction::ImageList() const {
  return fImageList ? fImageList : fOwnImageList.get();
}

void TToggleControlAction::SetImageList(IVellImageList* pValue) {
  if (pValue == fImageList)
    return;
  fOwnImageList.reset();
  fImageList = pValue;
  if (fCloseButton) {
    fCloseButton->SetImageList(ImageList());
    fCloseButton->SetTransparent(true);
  }
}

void TToggleControlAction::SetCloseButtonImageIndex(int pValue) {
  if (pValue == fCloseButtonImageIndex)
    return;
  fCloseButtonImageIndex = pValue;
  if (fCloseButton)
    fCloseButton->SetImageIndex(pValue);
}

// --- bounds -----------------------------------------------------------------------------------

int TToggleControlAction::ControlLeft() {
  // Reading also refreshes the field, so a settings read of a shown control renews what
  // ApplyBounds will use later. The other three getters work alike.
  if (fControl && !fControl->isHidden())
    fControlLeft = Unscaled(fControl, fControl->x());
  return fControlLeft;
}

int TToggleControlAction::ControlTop() {
  if (fControl && !fControl->isHidden())
    fControlTop = Unscaled(fControl, fControl->y());
  return fControlTop;
}

int TToggleControlAction::ControlWidth() {
  if (fControl && !fControl->isHidden())
    fControlWidth = Unscaled(fControl, fControl->width());
  return fControlWidth;
}

int TToggleControlAction::ControlHeight() {
  if (fControl && !fControl->isHidden())
    fControlHeight = Unscaled(fControl, fControl->height());
  return fControlHeight;
}

void TToggleControlAction::SetControlLeft(int pValue) {
  fControlLeft = pValue;
  // A splitter places its panes itself.
  if (fControl && !Splitter())
    fControl->move(Scaled(fControl, pValue), fControl->y());
}

void TToggleControlAction::SetControlTop(int pValue) {
  fControlTop = pValue;
  if (fControl && !Splitter())
    fControl->move(fControl->x(), Scaled(fControl, pValue));
}

void TToggleControlAction::SetControlWidth(int pValue) {
  // The field comes first, because ApplyExtent reads the size from it.
  fControlWidth = pValue;
  ApplyExtent(Qt::Horizontal);
}

void TToggleControlAction::SetControlHeight(int pValue) {
  fControlHeight = pValue;
  ApplyExtent(Qt::Vertical);
}

void TToggleControlAction::ApplyExtent(Qt::Orientation pOrientation) {
  if (!fControl)
    return;
  const int extent =
      Scaled(fControl, pOrientation == Qt::Horizontal ? fControlWidth : fControlHeight);
  // The fields start at 0, so a size that was never stored leaves the control as it is.
  if (extent < 1)
    return;
  QSplitter* splitter = Splitter();
  const int index = splitter ? splitter->indexOf(fControl) : -1;
  // The index stays -1 without a splitter, so testing it also guards the pointer. A splitter of
  // the other orientation does not govern this extent, and the plain resize below is used.
  if (index >= 0 && splitter->orientation() == pOrientation && !fControl->isHidden()) {
    // In a splitter the pane's extent is the splitter's size of it; the
    // neighbour gives or takes the difference.
    QList<int> sizes = splitter->sizes();
    if (sizes.size() > 1) {
      const int neighbour = index > 0 ? index - 1 : index + 1;
      // The sum of the pair is kept, so the other panes do not move. With sizes 200 and 600, a
      // wanted 300 gives 300 and 500; a wanted 900 is cut to 800 and leaves the neighbour 0.
      const int total = sizes[index] + sizes[neighbour];
      sizes[index] = std::min(extent, total);
      sizes[neighbour] = total - sizes[index];
      splitter->setSizes(sizes);
    }
    return;
  }
  // A hidden pane keeps the size for its next showing.
  if (pOrientation == Qt::Horizontal)
    fControl->resize(extent, fControl->height());
  else
    fControl->resize(fControl->width(), extent);
}

// Reads the control without asking whether it is hidden; both callers make sure that it is not.
void TToggleControlAction::StoreBounds() {
  if (!fControl)
    return;
  fControlLeft = Unscaled(fControl, fControl->x());
  fControlTop = Unscaled(fControl, fControl->y());
  fControlWidth = Unscaled(fControl, fControl->width());
  fControlHeight = Unscaled(fControl, fControl->height());
}

void TToggleControlAction::ApplyBounds() {
  // Passes the fields and not the getters: the control is already shown here, and a getter would
  // overwrite the stored value with the present geometry.
  SetControlLeft(fControlLeft);
  SetControlTop(fControlTop);
  SetControlWidth(fControlWidth);
  SetControlHeight(fControlHeight);
}

// --- toggling ---------------------------------------------------------------------------------

void TToggleControlAction::ExecuteTarget(QObject* pTarget) {
  (void)pTarget;
  if (!fControl)
    return;
  if (!fControl->isHidden()) {
    // Must come before hide(): from then on the getters return these fields instead of reading the
    // control.
    StoreBounds();
    fControl->hide();
  } else {
    fControl->show();
    // The handle first: it takes its room before the pane's extent is set.
    UpdateSplitter();
    ApplyBounds();
    // Lays the contents out for the new size at once instead of waiting for the posted layout
    // request.
    if (fControl->layout())
      fControl->layout()->activate();
  }
  // Needed for both directions; when hiding, this is the call that takes the handle away.
  UpdateSplitter();
  if (fCloseButton)
    fCloseButton->SetButtonVisible(!fControl->isHidden());
  Update();
  if (OnAfterToggle)
    OnAfterToggle(*this);
}

void TToggleControlAction::ApplyVisible(bool pValue) {
  if (!fControl || pValue == !fControl->isHidden())
    return;
  if (pValue) {
    fControl->show();
    UpdateSplitter();
    ApplyBounds();
  } else {
    fControl->hide();
  }
  UpdateSplitter();
  Update();
}

void TToggleControlAction::UpdateTarget(QObject* pTarget) {
  TVellCustomAction::UpdateTarget(pTarget);
  // QAction's own setter moves the check mark without toggling the control. Without a control the
  // mark is off.
  QAction::setChecked(fControl && !fControl->isHidden());
}

void TToggleControlAction::SetChecked(bool pValue) {
  QAction::setChecked(pValue);
  // Compared with the control and not with the former check mark, so a call can toggle even when
  // the mark already had this value.
  if (fControl && pValue != !fControl->isHidden())
    ExecuteTarget(nullptr);
}

void TToggleControlAction::SetHint(std::string_view pHint) {
  TVellCustomAction::SetHint(pHint);
  if (fCloseButton)
    fCloseButton->SetHint(toolTip().toStdString());
}

// --- settings ---------------------------------------------------------------------------------

void TToggleControlAction::RegisterProperties() {
  TVellGlobalOptions* options = Options();
  if (!options)
    return;
  // Registering again replaces the earlier registration; otherwise the old change handler would
  // stay beside the new one.
  UnregisterProperties();
  fState = std::make_shared<TPersistedState>(*this);
  // Visibility goes first, since a stored value may show or hide the control. The bounds are then
  // read if it is showing, so that the settings find its real ones until stored values replace
  // them.
  options->RegisterProperty(fState, "Visible", Identifier(".Visible"));
  if (fControl && !fControl->isHidden())
    StoreBounds();
  // A stored value is applied here, through the setters.
  options->RegisterProperty(fState, "ControlLeft", Identifier(".Left"));
  options->RegisterProperty(fState, "ControlTop", Identifier(".Top"));
  options->RegisterProperty(fState, "ControlWidth", Identifier(".Width"));
  options->RegisterProperty(fState, "ControlHeight", Identifier(".Height"));
  // The handler captures this, and its queued call may run after the action is destroyed; the
  // expired pointer then stops it.
  std::weak_ptr<char> alive = fAlive;
  fOptionsCookie = options->AddChangeHandler([this, alive](TVellGlobalOptions&, TUpdateLevel) {
    auto changed = [this, alive] {
      if (!alive.expired())
        OptionsChanged();
    };
    // Queued also on the GUI thread: the settings are in the middle of
    // their change when they call.
    TDispatcher::Queue(changed);
  });
  fRegistered = true;
  // Remembered because Options() may return another object, or null, by the time of unregistering.
  fRegisteredWith = options;
  UpdateSplitter();
  UpdateCloseButton();
  Update();
}

void TToggleControlAction::UnregisterProperties() {
  if (!fRegistered)
    return;
  fRegistered = false;
  // This pointer may be stale, so the program's settings are compared with the present instance
  // before use; if they differ, the state is merely detached. Settings given to the constructor
  // are not tested and must still exist here.
  TVellGlobalOptions* options = fRegisteredWith;
  fRegisteredWith = nullptr;
  // The settings object may be gone before the window at the program's end.
  if (!options || (!fOptions && options != TVellGlobalOptions::Instance())) {
    if (fState)
      fState->Detach();
    return;
  }
  options->RemoveChangeHandler(fOptionsCookie);
  // The same suffixes as in RegisterProperties; a property added there needs its entry here.
  for (std::string_view suffix : {".Visible", ".Left", ".Top", ".Width", ".Height"})
    options->UnregisterProperty(fState, Identifier(suffix), false);
  fState->Detach();
}

void TToggleControlAction::OptionsChanged() {
  UpdateSplitter();
  UpdateCloseButton();
}

void TToggleControlAction::UpdateSplitter() {
  QSplitter* splitter = Splitter();
  if (!splitter || !fControl)
    return;
  const int index = splitter->indexOf(fControl);
  if (index < 0)
    return;
  // The handle before the pane (after it for the first pane) goes with it.
  const int handle = index > 0 ? index : 1;
  // A lone pane asks for handle 1 while the count is 1, so nothing is done. With two panes, either
  // one uses handle 1.
  if (handle < splitter->count())
    if (QSplitterHandle* bar = splitter->handle(handle))
      bar->setVisible(!fControl->isHidden());
}

// --- the close button -------------------------------------------------------------------------

void TToggleControlAction::UpdateCloseButton() {
  // The button is built anew instead of updated, so that it takes the control, dpi and image list
  // as they are now.
  if (fCloseButton)
    delete fCloseButton.data();
  fCloseButton = nullptr;
  if (!fShowCloseButton || !fControl)
    return;
  auto* button = new TTouchImageButton(fControl);
  fCloseButton = button;
  if (fImageList)
    button->SetTransparent(true);
  else
    CreateCloseButtonImage(false);
  button->SetShowCaption(false);
  const int size = Scaled(fControl, kCloseButtonSize);
  const int gap = Scaled(fControl, kCloseButtonGap);
  button->setGeometry(fControl->width() - size - gap, gap, size, size);
  button->SetImageList(ImageList());
  button->SetHotBackgroundImageIndex(-1);
  button->SetHotImageIndex(0);
  // A size below 1 makes the button's layout use its whole height or width.
  button->SetImageHeight(-1);
  button->SetImageWidth(-1);
  button->SetImagePosition(TImageAlignment::iaCenter);
  button->SetImageIndex(fCloseButtonImageIndex);
  button->SetButtonVisible(!fControl->isHidden());
  button->SetHint(toolTip().toStdString());
  button->OnClick = [this](TTouchImageButton&) { ExecuteTarget(nullptr); };
  button->show();
  button->raise();
  // Set after setGeometry and show, so that placing the button does not call back during its
  // setup; the call at the end does the first alignment.
  button->OnSetBounds = [this](TTouchImageButton&) { KeepCloseButtonRight(); };
  // Redrawing replaces the action's own list object, so the button must be given the new list and
  // index. With a list set from outside nothing is redrawn.
  button->OnStyleChange = [this](TTouchImageButton&) {
    CreateCloseButtonImage(true);
    if (fCloseButton) {
      fCloseButton->SetImageList(ImageList());
      fCloseButton->SetImageIndex(fCloseButtonImageIndex);
    }
  };
  KeepCloseButtonRight();
}

void TToggleControlAction::KeepCloseButtonRight() {
  // The flag stops a recursion: move() below causes a move event, whose OnSetBounds calls this
  // method again.
  if (fCloseButtonUpdatingBounds || !fCloseButton || !fControl)
    return;
  TTouchImageButton& button = *fCloseButton;
  // The button's y serves as its right margin too. In a control 300 wide, a button of 12 at y 6
  // goes to 300 - 12 - 6 = 282, or to 268 beside a scroll bar of 14.
  int left = fControl->width() - button.width() - button.y();
  // A vertical scroll bar at the right edge keeps the button left of it.
  const QPoint probe(fControl->width() - 1, button.y());
  // childAt gives the innermost widget at that pixel, so the parents are searched up to the
  // control for a scroll bar.
  for (QWidget* child = fControl->childAt(probe); child && child != fControl;
       child = child->parentWidget())
    if (auto* bar = qobject_cast<QScrollBar*>(child); bar && bar->orientation() == Qt::Vertical) {
      left -= bar->width();
      break;
    }
  if (left == button.x())
    return;
  fCloseButtonUpdatingBounds = true;
  button.move(left, button.y());
  fCloseButtonUpdatingBounds = false;
}

void TToggleControlAction::CreateCloseButtonImage(bool pRebuild) {
  if (fImageList || (fOwnImageList && !pRebuild))
    return;
  // A new object, not a second picture in the old list: a button that uses the old list must be
  // given this one.
  fOwnImageList = std::make_unique<TVellImageList>(16, 16);
  TVellImageFromChar glyph(fControl);
  glyph.SetSize(fOwnImageList->Width(), fOwnImageList->Height());
  if (fControl)
    glyph.Font() = fControl->font();
  // 0.8 * 16 is 12.8, rounded to 13 pixels.
  glyph.Font().setPixelSize(static_cast<int>(std::lround(0.8 * fOwnImageList->Height())));
  glyph.Clear();
  // A multiplication sign: the cross of a close button in the program's
  // font.
  glyph.Paint(U'\u00D7', TVellImageFromCharState::bsNormal);
  // Replaces an index set from outside, as this one counts in the drawn list.
  fCloseButtonImageIndex = fOwnImageList->Add(glyph.Image());
}

bool TToggleControlAction::eventFilter(QObject* pWatched, QEvent* pEvent) {
  // The control already has its new width when the event arrives. The event is then passed on to
  // the base class.
  if (pWatched == fControl && pEvent->type() == QEvent::Resize)
    KeepCloseButtonRight();
  return TVellCustomAction::eventFilter(pWatched, pEvent);
}

} // namespace norvane
