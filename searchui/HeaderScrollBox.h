#pragma once
// A scroll area with a header control over its content: scrolling sideways
// moves the header's sections together with the columns below them, while
// scrolling down moves only the content and the header stays at the top.
// The pattern grid's body is one; any list of column-aligned rows can use
// it. GUI thread only.
#include <QHeaderView>
#include <QScrollArea>
#include <functional>

class QStandardItemModel;

namespace norvane {

/// The carrier of a header scroll box's content: as large as its own layout
/// asks for and large enough for every child placed on it by hand, and for
/// the header's sections, so that the box's scroll ranges follow both.
class THeaderScrollPanel : public QWidget {
  Q_OBJECT
public:
  explicit THeaderScrollPanel(QWidget* pParent = nullptr);
  /// The rightmost edge of a visible child that its layout does not place.
  int ContentRight() const;
  /// The lowest edge of any visible child.
  int ContentBottom() const;
  /// The width the content needs at least (the sections' width, say).
  void SetLogicalWidth(int pWidth);
  int LogicalWidthHint() const { return fLogicalWidth; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

protected:
  bool event(QEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  int fLogicalWidth = 0;
};

class THeaderScrollBox : public QScrollArea {
  Q_OBJECT
public:
  explicit THeaderScrollBox(QWidget* pParent);

  QHeaderView* HeaderControl() const { return fHeader; }
  /// The carrier of the content below the header.
  THeaderScrollPanel* Panel() const { return fPanel; }
  /// Appends a centred, not clickable section with the caption.
  void AddHeaderSection(const QString& pCaption);

  /// The sum of the visible sections' widths.
  int SectionsWidth() const;
  /// The larger of the visible width and the width the content scrolls
  /// over; setting it makes the content at least that wide.
  int LogicalWidth() const;
  void SetLogicalWidth(int pWidth);
  /// The same for the height.
  int LogicalHeight() const;
  /// The logical width becomes the largest of the visible width, the
  /// content's right edge and the sections' width.
  void UpdateLogicalWidth();

  std::function<void(THeaderScrollBox* pSender, int pScrollPos)> OnHorzScroll;
  std::function<void(THeaderScrollBox* pSender, int pScrollPos)> OnVertScroll;
  /// After the header was resized.
  std::function<void(THeaderScrollBox* pSender)> OnHeaderControlResize;
  /// After a section was resized (by the user or by the program).
  std::function<void(QHeaderView* pHeader, int pSection)> OnHeaderSectionResize;
  /// After the box was resized, before the header is placed.
  std::function<void()> OnResize;

protected:
  void resizeEvent(QResizeEvent* pEvent) override;
  void scrollContentsBy(int pDx, int pDy) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
  virtual void HeaderSectionResize(int pSection);

private:
  void PlaceHeader();
  QHeaderView* fHeader = nullptr;
  QStandardItemModel* fHeaderModel = nullptr;
  THeaderScrollPanel* fPanel = nullptr;
  bool fIsPlacingHeader = false;
};

} // namespace norvane
