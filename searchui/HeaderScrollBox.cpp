#include "searchui/HeaderScrollBox.h"

#include <QChildEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStandardItemModel>
#include <algorithm>
#include <unordered_set>

namespace norvane {
namespace {

/// The children of pPanel that its layout places: their size follows the
/// panel, so they count through the layout's minimum, not their geometry.
std::unordered_set<const QWidget*> LayoutChildren(const QWidget& pPanel) {
  std::unordered_set<const QWidget*> placed;
  if (QLayout* layout = pPanel.layout())
    for (int i = 0; i < layout->count(); ++i)
      if (QWidget* widget = layout->itemAt(i)->widget())
        placed.insert(widget);
  return placed;
}

} // namespace

// --- THeaderScrollPanel -----------------------------------------------------

THeaderScrollPanel::THeaderScrollPanel(QWidget* pParent) : QWidget(pParent) {}

int THeaderScrollPanel::ContentRight() const {
  const std::unordered_set<const QWidget*> placed = LayoutChildren(*this);
  int right = 0;
  for (QObject* object : children())
    if (auto* child = qobject_cast<QWidget*>(object);
        child && !child->isWindow() && child->isVisibleTo(this) && !placed.count(child))
      right = std::max(right, child->geometry().right() + 1);
  return right;
}

int THeaderScrollPanel::ContentBottom() const {
  const std::unordered_set<const QWidget*> placed = LayoutChildren(*this);
  int bottom = 0;
  for (QObject* object : children())
    if (auto* child = qobject_cast<QWidget*>(object);
        child && !child->isWindow() && child->isVisibleTo(this) && !placed.count(child))
      bottom = std::max(bottom, child->geometry().bottom() + 1);
  return bottom;
}

void THeaderScrollPanel::SetLogicalWidth(int pWidth) {
  if (pWidth == fLogicalWidth)
    return;
  fLogicalWidth = pWidth;
  updateGeometry();
}

QSize THeaderScrollPanel::minimumSizeHint() const {
  QSize size = layout() ? layout()->totalMinimumSize() : QSize(0, 0);
  size.setWidth(std::max({size.width(), fLogicalWidth, ContentRight()}));
  size.setHeight(std::max(size.height(), ContentBottom()));
  return size;
}

QSize THeaderScrollPanel::sizeHint() const {
  return minimumSizeHint();
}

bool THeaderScrollPanel::event(QEvent* pEvent) {
  if (pEvent->type() == QEvent::ChildAdded || pEvent->type() == QEvent::ChildRemoved) {
    QObject* child = static_cast<QChildEvent*>(pEvent)->child();
    if (child->isWidgetType()) {
      if (pEvent->type() == QEvent::ChildAdded)
        child->installEventFilter(this);
      updateGeometry();
    }
  }
  return QWidget::event(pEvent);
}

bool THeaderScrollPanel::eventFilter(QObject* pWatched, QEvent* pEvent) {
  switch (pEvent->type()) {
  case QEvent::Move:
  case QEvent::Resize:
  case QEvent::Show:
  case QEvent::Hide:
    // The scroll ranges follow a child placed by hand; the update requests
    // of many children in a row are merged into one.
    if (pWatched->parent() == this)
      updateGeometry();
    break;
  default:
    break;
  }
  return QWidget::eventFilter(pWatched, pEvent);
}

// --- THeaderScrollBox -------------------------------------------------------

THeaderScrollBox::THeaderScrollBox(QWidget* pParent) : QScrollArea(pParent) {
  setWidgetResizable(true);
  fHeaderModel = new QStandardItemModel(0, 0, this);
  fHeader = new QHeaderView(Qt::Horizontal, this);
  fHeader->setModel(fHeaderModel);
  fHeader->setSectionsClickable(false);
  fHeader->setDefaultAlignment(Qt::AlignCenter);
  fHeader->setStretchLastSection(false);
  fHeader->installEventFilter(this);
  connect(fHeader, &QHeaderView::sectionResized, this,
          [this](int pSection, int, int) { HeaderSectionResize(pSection); });
  fPanel = new THeaderScrollPanel;
  fPanel->setAutoFillBackground(true);
  fPanel->setBackgroundRole(QPalette::Base);
  setWidget(fPanel);
  // The header lives in the viewport's top margin: vertical scrolling
  // leaves it where it is, horizontal scrolling moves its offset.
  setViewportMargins(0, fHeader->sizeHint().height(), 0, 0);
  // A scroll bar that comes or goes changes the viewport, not the box.
  viewport()->installEventFilter(this);
}

void THeaderScrollBox::AddHeaderSection(const QString& pCaption) {
  const int column = fHeaderModel->columnCount();
  fHeaderModel->insertColumn(column);
  fHeaderModel->setHeaderData(column, Qt::Horizontal, pCaption);
  PlaceHeader();
}

int THeaderScrollBox::SectionsWidth() const {
  return fHeader->length();
}

int THeaderScrollBox::LogicalWidth() const {
  return std::max(viewport()->width(), fPanel->width());
}

void THeaderScrollBox::SetLogicalWidth(int pWidth) {
  fPanel->SetLogicalWidth(pWidth);
}

int THeaderScrollBox::LogicalHeight() const {
  return std::max(viewport()->height(), fPanel->height());
}

void THeaderScrollBox::UpdateLogicalWidth() {
  // The visible width is no part of the minimum: the content would never
  // be narrower than the box once it had been as wide.
  SetLogicalWidth(std::max(SectionsWidth(), fPanel->ContentRight()));
}

void THeaderScrollBox::HeaderSectionResize(int pSection) {
  UpdateLogicalWidth();
  if (OnHeaderSectionResize)
    OnHeaderSectionResize(fHeader, pSection);
}

void THeaderScrollBox::resizeEvent(QResizeEvent* pEvent) {
  QScrollArea::resizeEvent(pEvent);
  if (OnResize)
    OnResize();
  PlaceHeader();
}

void THeaderScrollBox::scrollContentsBy(int pDx, int pDy) {
  QScrollArea::scrollContentsBy(pDx, pDy);
  fHeader->setOffset(horizontalScrollBar()->value());
  if (pDx != 0 && OnHorzScroll)
    OnHorzScroll(this, horizontalScrollBar()->value());
  if (pDy != 0 && OnVertScroll)
    OnVertScroll(this, verticalScrollBar()->value());
}

bool THeaderScrollBox::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == fHeader && pEvent->type() == QEvent::Resize && OnHeaderControlResize)
    OnHeaderControlResize(this);
  if (pWatched == viewport() && pEvent->type() == QEvent::Resize)
    PlaceHeader();
  return QScrollArea::eventFilter(pWatched, pEvent);
}

void THeaderScrollBox::PlaceHeader() {
  if (fIsPlacingHeader)
    return;
  fIsPlacingHeader = true;
  const int height = fHeader->sizeHint().height();
  setViewportMargins(0, height, 0, 0);
  // Back at the top left of the frame, wherever it had been moved.
  const QRect area = viewport()->geometry();
  fHeader->setGeometry(area.left(), area.top() - height, area.width(), height);
  fHeader->setOffset(horizontalScrollBar()->value());
  fHeader->raise();
  UpdateLogicalWidth();
  fIsPlacingHeader = false;
}

} // namespace norvane
