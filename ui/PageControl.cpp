/*
 * Turns Qt's currentChanged signals into change callbacks that fire once per real switch, and
 * paints what the stock widgets do not: bold tab captions and a card frame with a gap under the
 * selected entry. Both containers remember what was last shown and compare it with what arrives.
 * The set of highlighted pages is read by the tab bar for measuring and again for painting, so the
 * two must agree.
 */
#include "ui/PageControl.h"

#include "ui/Form.h" // ui/Panel.h holds a QPointer<TVellAutoHideForm>
#include "ui/Graphics.h"
#include "ui/ImageList.h"
#include "ui/PanelNavigation.h"

#include <QPainter>
#include <QPixmap>
#include <QStyleOptionTab>
#include <QStylePainter>

namespace norvane {

/// Draws each tab as the style does, with the caption of a highlighted page
/// in bold.
class TVellTabBar : public QTabBar {
public:
  TVellTabBar(TVellPageControl& pPages, QWidget* pParent) : QTabBar(pParent), fPages(pPages) {}

protected:
  QSize tabSizeHint(int pIndex) const override {
    QSize size = QTabBar::tabSizeHint(pIndex);
    if (fPages.Highlighted(fPages.widget(pIndex))) {
      // Room for the bold caption.
      QFont bold = font();
      bold.setBold(true);
      // Only the difference between bold and regular is added: a caption 40 wide in regular and 44
      // in bold gives 4. Side tabs run their caption vertically, so there it lengthens the height.
      const int extra = QFontMetrics(bold).horizontalAdvance(tabText(pIndex)) -
                        fontMetrics().horizontalAdvance(tabText(pIndex));
      if (shape() == QTabBar::RoundedWest || shape() == QTabBar::RoundedEast)
        size.rheight() += extra;
      else
        size.rwidth() += extra;
    }
    return size;
  }

  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    for (int i = 0; i < count(); ++i) {
      QStyleOptionTab option;
      initStyleOption(&option, i);
      const bool bold = fPages.Highlighted(fPages.widget(i));
      QFont font = this->font();
      font.setBold(bold);
      // The option carries no font, so the painter's must be set before the tab is drawn.
      painter.setFont(font);
      painter.drawControl(QStyle::CE_TabBarTab, option);
    }
  }

private:
  TVellPageControl& fPages;
};

// ---------------------------------------------------------------------------
// TVellPageControl

TVellPageControl::TVellPageControl(QWidget* pParent) : QTabWidget(pParent) {
  // Qt requires the bar to be replaced before any page is added.
  setTabBar(new TVellTabBar(*this, this));
  connect(this, &QTabWidget::currentChanged, this, [this](int pIndex) { CurrentChanged(pIndex); });
}

void TVellPageControl::SetActivePage(QWidget* pPage) {
  if (pPage && indexOf(pPage) >= 0)
    setCurrentWidget(pPage);
}

void TVellPageControl::SetActivePageIndex(int pIndex) {
  if (pIndex != currentIndex() && pIndex >= 0 && pIndex < count())
    setCurrentIndex(pIndex);
}

void TVellPageControl::tabInserted(int pIndex) {
  QTabWidget::tabInserted(pIndex);
  if (fImages)
    UpdateTabIcons();
}

void TVellPageControl::CurrentChanged(int pIndex) {
  if (pIndex == fLastIndex)
    return;
  // Stored before the callback, so a handler that switches pages again is compared with the new
  // index. It is stored while loading too, so no late event follows for that page.
  fLastIndex = pIndex;
  if (!fLoading && OnChange)
    OnChange(*this);
}

void TVellPageControl::SetTextOrientation(TTextDirection pValue) {
  fTextOrientation = pValue;
  update();
}

// Setting the icon size to its present value makes the bar lay out its tabs again and ask for
// their sizes; a repaint alone would keep the old widths.
void TVellPageControl::SetHighlighted(QWidget* pPage, bool pValue) {
  if (pValue)
    fHighlighted.insert(pPage);
  else
    fHighlighted.erase(pPage);
  // The tab's width follows its font.
  tabBar()->setIconSize(tabBar()->iconSize());
  tabBar()->update();
}

bool TVellPageControl::Highlighted(QWidget* pPage) const {
  return fHighlighted.count(pPage) > 0;
}

void TVellPageControl::SetImages(const TVellImageCollection* pImages, int pImageSizeAt96) {
  fImages = pImages;
  fImageSizeAt96 = pImageSizeAt96;
  UpdateTabIcons();
}

// With 5 images, 1 to 4 are shown; 0, 5, negative numbers and a missing property give -1. The
// property is read only when the icons are rebuilt, so set it before adding the page.
int TVellPageControl::TabImageIndex(int pIndex) const {
  QWidget* page = widget(pIndex);
  if (!fImages || !page)
    return -1;
  const QVariant index = page->property("imageIndex");
  const int value = index.isValid() ? index.toInt() : -1;
  return value > 0 && value < fImages->Count() ? value : -1;
}

void TVellPageControl::UpdateTabIcons() {
  const int size = ScaleToControlDpi(this, fImageSizeAt96);
  setIconSize(QSize(size, size));
  for (int i = 0; i < count(); ++i) {
    const int image = TabImageIndex(i);
    setTabIcon(i, image < 0 ? QIcon() : QIcon(QPixmap::fromImage(fImages->GetImage(image, size))));
  }
}

QImage TVellPageControl::GetTabAsBitmap(int pWidth, int pHeight, bool pActive) const {
  // At least 1 by 1, because a QImage without area is null and could not be filled.
  QImage image(std::max(1, pWidth), std::max(1, pHeight), QImage::Format_ARGB32);
  const TColor color = FromQColor(palette().color(QPalette::Window));
  image.fill(ToQColor(pActive ? color : TColorHelper::IncreaseRgbValues(color, -41, -41, -41)));
  return image;
}

// ---------------------------------------------------------------------------
// TVellCardPanel

TVellCardPanel::TVellCardPanel(QWidget* pParent) : QStackedWidget(pParent) {
  setFrameStyle(QFrame::NoFrame);
  const int inset = ScaleToControlDpi(this, 1);
  // Keeps the cards off the outermost pixels, where paintEvent draws the frame.
  setContentsMargins(inset, inset, inset, inset);
  connect(this, &QStackedWidget::currentChanged, this, [this](int pIndex) { CardChanged(pIndex); });
}

void TVellCardPanel::SetStyle(TPanelStyle pStyle) {
  fStyle = pStyle;
  update();
}

void TVellCardPanel::SetTabPanel(QWidget* pPanel) {
  fTabPanel = pPanel;
  // Selects the matching entry at once; the card itself is unchanged, so OnCardChange stays
  // silent.
  CardChanged(currentIndex());
}

void TVellCardPanel::SetHasBorder(bool pValue) {
  fHasBorder = pValue;
  update();
}

// The entries are updated before OnCardChange, so its handler sees the new selection. An empty
// stack deselects them all.
void TVellCardPanel::CardChanged(int pIndex) {
  QWidget* previous = fCurrent;
  QWidget* next = widget(pIndex);
  fCurrent = next;
  if (fTabPanel)
    for (TNavigationPanel* entry :
         fTabPanel->findChildren<TNavigationPanel*>(Qt::FindDirectChildrenOnly))
      entry->SetSelected(next && entry->FocusControl() == next);
  update();
  if (previous != next && OnCardChange)
    OnCardChange(*this, previous, next);
}

void TVellCardPanel::paintEvent(QPaintEvent*) {
  if (!fHasBorder)
    return;
  QPainter painter(this);
  const QColor panel = palette().color(QPalette::Window);
  painter.setBrush(panel);
  painter.setPen(ToQColor(clActiveBorder));
  // Half a pixel in, a one-pixel pen fills whole pixels: at width 100 the frame runs from 0.5 to
  // 99.5.
  const QRectF frame(0.5, 0.5, width() - 1.0, height() - 1.0);
  if (fStyle == TPanelStyle::Rounded) {
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal corner = ScaleToControlDpi(this, 6) / 2.0;
    painter.drawRoundedRect(frame, corner, corner);
  } else {
    painter.drawRect(frame);
  }
  if (!fTabPanel)
    return;
  for (TNavigationPanel* entry :
       fTabPanel->findChildren<TNavigationPanel*>(Qt::FindDirectChildrenOnly)) {
    if (!entry->Selected())
      continue;
    // The frame is open under the selected entry.
    const int left = mapFromGlobal(entry->mapToGlobal(QPoint(0, 0))).x();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(panel);
    // Paints over the frame's top line in the panel colour; an entry at 10 that is 80 wide clears
    // pixels 10 to 89.
    painter.drawLine(left, 0, left + entry->width() - 1, 0);
    break;
  }
}

} // namespace norvane
