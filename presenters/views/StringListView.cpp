/*
 * Builds a framed virtual tree with a row of tool buttons laid over the frame's caption, and
 * reorders the tree's top-level nodes. The constructor creates the widgets and wires the
 * callbacks. A button or a drop then leads to MoveUp, MoveDown or MoveSelectedTo, which copy the
 * node pointers into a vector, rearrange it and hand it back through SetChildOrder. The tree's
 * selection is the shared state: it decides what moves and, through UpdateButtons, which buttons
 * are enabled. The button row belongs to no layout, so LayoutButtons has to run again after a
 * change of size, font, style or button order.
 */
#include "presenters/views/StringListView.h"

#include "ui/GroupBox.h"
#include "ui/ImageList.h"
#include "ui/Resources.h"
#include "ui/SpeedButtonEx.h"
#include "ui/Style.h"
#include "ui/Translate.h"
#include "ui/VirtualTree.h"

#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace norvane {

namespace {

// Edge of a square button before scaling; LayoutButtons converts it to the control's DPI.
constexpr int cButtonSize = 27;
// The images of the shared collection: add, delete, move up, move down, menu.
constexpr int cImageAdd = 275;
constexpr int cImageDelete = 276;
constexpr int cImageMoveUp = 278;
constexpr int cImageMoveDown = 277;
constexpr int cImageMenu = 231;

// A snapshot of the top-level nodes in display order; deeper nodes are not visited. Callers
// permute the copy freely, as the tree does not change until SetChildOrder.
std::vector<TVirtualNode*> Children(TVirtualStringTree& pTree) {
  std::vector<TVirtualNode*> nodes;
  for (TVirtualNode* node = pTree.GetFirstChild(nullptr); node; node = pTree.GetNextSibling(node))
    nodes.push_back(node);
  return nodes;
}

} // namespace

TVellStringListView::TVellStringListView(QWidget* pParent) : QWidget(pParent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(ScaleToControlDpi(this, 9), ScaleToControlDpi(this, 9), 0,
                             ScaleToControlDpi(this, 9));
  fGroupBox = new TVellGroupBox(Tr("Insert Caption"), this);
  fGroupBox->SetAutoSize(false);
  layout->addWidget(fGroupBox);
  auto* boxLayout = new QVBoxLayout(fGroupBox);
  // The top margin is just a starting value; LayoutButtons replaces it once the height of the
  // button row is known.
  boxLayout->setContentsMargins(ScaleToControlDpi(this, 9), ScaleToControlDpi(this, 2), 0, 0);
  fContentPanel = new TVellRoundablePanel(fGroupBox);
  boxLayout->addWidget(fContentPanel);
  auto* contentLayout = new QVBoxLayout(fContentPanel);
  const int padding = ScaleToControlDpi(this, 2);
  contentLayout->setContentsMargins(padding, padding, padding, padding);
  fListView = new TVirtualStringTreeEx(fContentPanel, "ListView");
  fListView->setFrameShape(QFrame::NoFrame);
  contentLayout->addWidget(fListView);

  TVTSelectionOptions selection = fListView->SelectionOptions();
  selection.Include(TVTSelectionOption::toFullRowSelect);
  selection.Include(TVTSelectionOption::toMultiSelect);
  fListView->SetSelectionOptions(selection);
  TVTMiscOptions misc = fListView->MiscOptions();
  misc.Include(TVTMiscOption::toCheckSupport);
  misc.Include(TVTMiscOption::toAcceptOLEDrop);
  fListView->SetMiscOptions(misc);
  TVTPaintOptions paint = fListView->PaintOptions();
  paint.Exclude(TVTPaintOption::toShowRoot);
  paint.Include(TVTPaintOption::toShowDropmark);
  paint.Include(TVTPaintOption::toHotTrack);
  paint.Include(TVTPaintOption::toHideFocusRect);
  fListView->SetPaintOptions(paint);
  // Without tracking, Qt sends mouse moves only while a button is held, and the cursor would not
  // follow plain hovering.
  fListView->viewport()->setMouseTracking(true);
  fListView->viewport()->installEventFilter(this);

  fListView->OnDragAllowed = [](TVirtualStringTree&, TVirtualNode*, TColumnIndex, bool& pAllowed) {
    pAllowed = true;
  };
  fListView->OnDragOver = [this](TVirtualStringTree&, QObject* pSource, Qt::KeyboardModifiers,
                                 Qt::MouseButtons, TDragState, QPoint, TDropMode,
                                 Qt::DropActions& pEffect, bool& pAccept) {
    // Entries move within this list only.
    pAccept = pSource == fListView;
    if (pAccept)
      pEffect = Qt::MoveAction;
  };
  fListView->OnDragDrop = [this](TVirtualStringTree& pSender, QObject* pSource, const QMimeData*,
                                 Qt::KeyboardModifiers, Qt::MouseButtons, QPoint,
                                 Qt::DropActions& pEffect, TDropMode pMode) {
    // A drop on empty space has no target node and changes nothing. With a target, dmAbove inserts
    // before it and every other accepted mode inserts after it.
    TVirtualNode* target = pSender.DropTargetNode();
    if (pSource != fListView || !target || pMode == TDropMode::dmNowhere)
      return;
    MoveSelectedTo(target, pMode == TDropMode::dmAbove);
    pEffect = Qt::MoveAction;
  };
  // The flag is read when a node is initialised, and SetShowCheckboxes merely stores it, so set it
  // before the nodes that need check boxes are initialised.
  fListView->OnInitNode = [this](TVirtualStringTree& pSender, TVirtualNode*, TVirtualNode* pNode,
                                 TVirtualNodeInitStates&) {
    if (fShowCheckboxes)
      pSender.SetCheckType(pNode, TCheckType::ctCheckBox);
  };
  fListView->OnChange = [this](TVirtualStringTree&, TVirtualNode*) { UpdateButtons(); };

  fButtonPanel = new QWidget(this);
  fButtonPanel->setObjectName(QStringLiteral("ButtonPanel"));
  // The row sits on the group box's caption line: its own background keeps
  // the line from running through the buttons.
  fButtonPanel->setBackgroundRole(QPalette::Window);
  fButtonPanel->setAutoFillBackground(true);
  auto makeButton = [this](const char* pName, const char* pHint) {
    auto* button = new TVellSpeedButton(fButtonPanel);
    button->setObjectName(QString::fromLatin1(pName));
    button->setToolTip(Tr(pHint));
    button->SetFlat(true);
    return button;
  };
  fButtonAdd = makeButton("ButtonAdd", TrNoop("Add"));
  fButtonDelete = makeButton("ButtonDelete", TrNoop("Delete"));
  fMoveUpButton = makeButton("MoveUpButton", TrNoop("Move up"));
  fMoveDownButton = makeButton("MoveDownButton", TrNoop("Move down"));
  fMenuButton = makeButton("MenuButton", TrNoop("Menu"));
  fButtonDelete->setEnabled(false);
  fMoveUpButton->setEnabled(false);
  fMoveDownButton->setEnabled(false);
  // The callback is looked up at each click, so the owner may assign it after construction;
  // calling an empty std::function would throw.
  connect(fButtonAdd, &QToolButton::clicked, this, [this] {
    if (OnButtonAddClicked)
      OnButtonAddClicked();
  });
  connect(fButtonDelete, &QToolButton::clicked, this, [this] {
    if (OnButtonDeleteClicked)
      OnButtonDeleteClicked();
  });
  connect(fMoveUpButton, &QToolButton::clicked, this, [this] { MoveUp(); });
  connect(fMoveDownButton, &QToolButton::clicked, this, [this] { MoveDown(); });
  connect(fMenuButton, &QToolButton::clicked, this, [this] {
    // popup() returns at once, so OnButtonMenuClicked runs while the menu is still open, and also
    // when no menu is set.
    if (fPopupMenu)
      fPopupMenu->popup(fMenuButton->mapToGlobal(fMenuButton->rect().bottomLeft()));
    if (OnButtonMenuClicked)
      OnButtonMenuClicked();
  });
  // These calls use all five buttons, the content panel and the group box's layout, so they come
  // after everything has been created.
  SetButtonImages();
  SetStyle(fStyle);
  LayoutButtons();
}

TVellStringListView::~TVellStringListView() = default;

QString TVellStringListView::Caption() const {
  return fGroupBox->title();
}

void TVellStringListView::SetCaption(const QString& pCaption) {
  fGroupBox->setTitle(pCaption);
}

void TVellStringListView::SetStyle(TPanelStyle pStyle) {
  fStyle = pStyle;
  fContentPanel->SetPanelStyle(pStyle);
}

// With a single entry in the list, first and last are the same node, so selecting it enables
// Delete but neither move button.
void TVellStringListView::UpdateButtons() {
  const bool selected = fListView->SelectedCount() > 0;
  fButtonDelete->setEnabled(selected);
  TVirtualNode* first = fListView->GetFirstChild(nullptr);
  TVirtualNode* last = fListView->GetLastChild(nullptr);
  fMoveUpButton->setEnabled(selected && first && !fListView->Selected(first));
  fMoveDownButton->setEnabled(selected && last && !fListView->Selected(last));
}

// Walking downwards lets a selected block move as one: with B and C selected, A B C D becomes B A
// C D, then B C A D. A selected entry directly below another selected one is not swapped, so a
// block already at the top keeps its order.
void TVellStringListView::MoveUp() {
  std::vector<TVirtualNode*> order = Children(*fListView);
  for (size_t i = 1; i < order.size(); ++i)
    if (fListView->Selected(order[i]) && !fListView->Selected(order[i - 1]))
      std::swap(order[i], order[i - 1]);
  fListView->SetChildOrder(nullptr, std::move(order));
  // The move can change which entry is first or last while the selection stays the same, so the
  // states are computed again before the owner is told. The callback runs even when nothing could
  // move.
  UpdateButtons();
  if (OnButtonUpClicked)
    OnButtonUpClicked();
}

void TVellStringListView::MoveDown() {
  std::vector<TVirtualNode*> order = Children(*fListView);
  // Runs from the end so that a block moves one step: with B and C selected, A B C D becomes A B D
  // C, then A D B C. The index stops at 1, and an empty list fails the first test.
  for (size_t i = order.size(); i-- > 1;)
    if (fListView->Selected(order[i - 1]) && !fListView->Selected(order[i]))
      std::swap(order[i], order[i - 1]);
  fListView->SetChildOrder(nullptr, std::move(order));
  UpdateButtons();
  if (OnButtonDownClicked)
    OnButtonDownClicked();
}

// The target stays in rest as the anchor even when it is selected itself. With A and C selected in
// A B C D and C as target, only A moves: B A C D before it, B C A D after it. The up and down
// callbacks are not called here.
void TVellStringListView::MoveSelectedTo(TVirtualNode* pTarget, bool pBefore) {
  std::vector<TVirtualNode*> order = Children(*fListView);
  std::vector<TVirtualNode*> moved;
  std::vector<TVirtualNode*> rest;
  for (TVirtualNode* node : order)
    (fListView->Selected(node) && node != pTarget ? moved : rest).push_back(node);
  if (moved.empty())
    return;
  auto at = std::find(rest.begin(), rest.end(), pTarget);
  // A target that is not a top-level node gives no place to insert, and the order stays as it was.
  if (at == rest.end())
    return;
  if (!pBefore)
    ++at;
  rest.insert(at, moved.begin(), moved.end());
  fListView->SetChildOrder(nullptr, std::move(rest));
  UpdateButtons();
}

void TVellStringListView::LayoutButtons() {
  const int size = ScaleToControlDpi(this, cButtonSize);
  int visible = 0;
  using TButtons = std::array<TVellSpeedButton*, 5>;
  const TButtons order =
      fDeleteButtonLast
          ? TButtons{fButtonAdd, fMoveUpButton, fMoveDownButton, fMenuButton, fButtonDelete}
          : TButtons{fButtonAdd, fButtonDelete, fMoveUpButton, fMoveDownButton, fMenuButton};
  for (TVellSpeedButton* button : order) {
    // isHidden() is true just for buttons hidden explicitly; isVisible() would also be false for
    // all of them while the window is not yet shown.
    if (button->isHidden())
      continue;
    button->setGeometry(ScaleToControlDpi(this, 1) + visible * size, ScaleToControlDpi(this, 1),
                        size, size);
    ++visible;
  }
  // Unscaled, five buttons give 27 * 5 + 2 = 137 by 29 pixels, with one pixel of edge around them;
  // with one button hidden the width is 110.
  const int width = size * visible + ScaleToControlDpi(this, 2);
  const int height = size + ScaleToControlDpi(this, 2);
  fButtonPanel->setGeometry(this->width() - width - ScaleToControlDpi(this, 3),
                            ScaleToControlDpi(this, 6), width, height);
  // The row overlaps its sibling, the group box, and has to be above it in the stacking order to
  // be seen and clicked.
  fButtonPanel->raise();
  // The row stands on the caption line and covers it; the list starts
  // below the row, so the row covers none of the list's frame (the caption
  // font decides how far down the box's content begins).
  if (QLayout* box = fGroupBox->layout(); box && layout()) {
    // QRect::bottom() is one less than top plus height, hence the + 1; taking off the outer top
    // margin gives a position inside the group box. Unscaled: 34 + 1 - 9 = 26. If the box's
    // contents began at 20, the margin would be 26 - 20 + 1 = 7.
    const int rowBottom = fButtonPanel->geometry().bottom() + 1 - layout()->contentsMargins().top();
    const int top = std::max(ScaleToControlDpi(this, 2),
                             rowBottom - fGroupBox->contentsRect().top() + ScaleToControlDpi(this, 1));
    QMargins margins = box->contentsMargins();
    // An unchanged margin is not set again, which spares the box's layout needless work on every
    // resize.
    if (margins.top() != top) {
      margins.setTop(top);
      box->setContentsMargins(margins);
    }
  }
}

void TVellStringListView::SetButtonImages() {
  TVellResources& resources = TVellResources::Instance();
  const bool dark = IsDarkStyleActive();
  const std::pair<TVellSpeedButton*, int> images[] = {{fButtonAdd, cImageAdd},
                                                      {fButtonDelete, cImageDelete},
                                                      {fMoveUpButton, cImageMoveUp},
                                                      {fMoveDownButton, cImageMoveDown},
                                                      {fMenuButton, cImageMenu}};
  // The indexes name the light images; in a dark style each is mapped to its counterpart, so this
  // has to run again when the style or palette changes.
  for (const auto& [button, index] : images)
    button->setIcon(
        resources.ImageCollection().Icon(dark ? resources.GetDarkModeIndex(index) : index));
}

// Watches the viewport because that is the widget receiving the tree's mouse events. The events
// are observed, not consumed, so selecting and dragging still work.
bool TVellStringListView::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == fListView->viewport()) {
    if (pEvent->type() == QEvent::MouseMove)
      UpdateCursor(static_cast<QMouseEvent*>(pEvent)->position().toPoint());
    else if (pEvent->type() == QEvent::Leave)
      fListView->viewport()->unsetCursor();
  }
  return QWidget::eventFilter(pWatched, pEvent);
}

void TVellStringListView::UpdateCursor(QPoint pViewportPoint) {
  if (fListView->GetNodeAt(pViewportPoint))
    fListView->viewport()->setCursor(Qt::PointingHandCursor);
  else
    fListView->viewport()->unsetCursor();
}

// The button row is positioned by hand from the widget's width, so it must be placed again to stay
// at the right edge.
void TVellStringListView::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  LayoutButtons();
}

void TVellStringListView::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  if (pEvent->type() == QEvent::StyleChange || pEvent->type() == QEvent::PaletteChange)
    SetButtonImages();
  if (pEvent->type() == QEvent::StyleChange || pEvent->type() == QEvent::FontChange)
    LayoutButtons(); // the caption's height may have changed
}

} // namespace norvane
