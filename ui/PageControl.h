// Two containers: TVellPageControl, a tab widget whose change event also
// fires when the page is switched by code (and only when it changes), with
// captions of highlighted pages in bold, tab images from an image collection
// (index 0 shows none) and tab backgrounds as pictures; TVellCardPanel, a
// stack of cards, optionally with rounded corners, kept in step with a row of
// navigation entries that act as its tabs (ui/PanelNavigation.h).
//
// GUI thread only.
#pragma once

#include "ui/Panel.h"
#include "ui/Style.h"

#include <QImage>
#include <QPointer>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <functional>
#include <set>

namespace norvane {

class TVellImageCollection;

enum class TTextDirection : uint8_t { ttHorizontal, ttVertical };

class TVellPageControl : public QTabWidget {
  Q_OBJECT

public:
  explicit TVellPageControl(QWidget* pParent = nullptr);

  /// After the active page changed, by the user or by code; not while the
  /// control is loading.
  std::function<void(TVellPageControl& pSender)> OnChange;

  QWidget* ActivePage() const { return currentWidget(); }
  void SetActivePage(QWidget* pPage);
  int ActivePageIndex() const { return currentIndex(); }
  void SetActivePageIndex(int pIndex);
  /// While loading (a form filling its pages), switches fire no OnChange.
  void SetLoading(bool pValue) { fLoading = pValue; }

  TTextDirection TextOrientation() const { return fTextOrientation; }
  /// Repaints; nothing else.
  void SetTextOrientation(TTextDirection pValue);
  /// The page's caption drawn bold.
  void SetHighlighted(QWidget* pPage, bool pValue);
  bool Highlighted(QWidget* pPage) const;
  /// Tab images: a page's image is its property "imageIndex"; above 0 only.
  void SetImages(const TVellImageCollection* pImages, int pImageSizeAt96 = 16);
  /// The image index a page's tab shows (-1 none).
  int TabImageIndex(int pIndex) const;
  /// A tab background of that size: the control's colour when active, else
  /// that colour 41 darker on each of red, green and blue.
  QImage GetTabAsBitmap(int pWidth, int pHeight, bool pActive) const;

protected:
  void tabInserted(int pIndex) override;

private:
  friend class TVellTabBar;
  void CurrentChanged(int pIndex);
  void UpdateTabIcons();
  TTextDirection fTextOrientation = TTextDirection::ttHorizontal;
  bool fLoading = false;
  int fLastIndex = -1;
  std::set<const QWidget*> fHighlighted;
  const TVellImageCollection* fImages = nullptr; // Not owned.
  int fImageSizeAt96 = 16;
};

/// The stack of cards. The entries of TabPanel (its TNavigationPanel
/// children) stand for the cards: the one whose focus control is the shown
/// card is selected, the others not; the frame is open under it.
class TVellCardPanel : public QStackedWidget {
  Q_OBJECT

public:
  explicit TVellCardPanel(QWidget* pParent = nullptr);

  /// After the shown card changed: the previous card (nullptr at first)
  /// and the new one.
  std::function<void(TVellCardPanel& pSender, QWidget* pPrevious, QWidget* pNext)> OnCardChange;

  TPanelStyle Style() const { return fStyle; }
  void SetStyle(TPanelStyle pStyle);
  /// The panel whose child entries act as tabs (not owned).
  QWidget* TabPanel() const { return fTabPanel; }
  void SetTabPanel(QWidget* pPanel);
  /// Draws the frame (on by default).
  bool HasBorder() const { return fHasBorder; }
  void SetHasBorder(bool pValue);

protected:
  void paintEvent(QPaintEvent* pEvent) override;

private:
  void CardChanged(int pIndex);
  TPanelStyle fStyle = TPanelStyle::Normal;
  QPointer<QWidget> fTabPanel;
  QPointer<QWidget> fCurrent;
  bool fHasBorder = true;
};

} // namespace norvane
