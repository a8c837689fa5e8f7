// TVellStatusBar: the main window's status bar, a control of our own on
// QWidget. Its panels (TVellStatusPanel) carry, besides text, a picture, a
// progress value drawn as a bar, an embedded control (the progress bar), a
// click handler that can make the panel look like a link, a hint and a
// cursor of their own, and a width that is fixed, clamped to bounds,
// computed from the text (AutoWidth) or an equal share of what the other
// panels leave (AutoSize). The status presenter fills it through
// IVellStatusBar.
//
// GUI thread only.
#pragma once

#include "presenters/StatusPresenter.h"

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvane {

class TVellStatusBar;
class TVirtualImageList;

enum class TStatusPanelBevel : uint8_t { pbNone, pbLowered, pbRaised };
enum class TStatusPanelStyle : uint8_t { psText, psOwnerDraw };
enum class TStatusPanelAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

/// One panel of the bar. Made and owned by the bar (AddPanel).
class TVellStatusPanel {
public:
  static constexpr int kDefaultWidth = 50;
  static constexpr int kDefaultMaxWidth = 10000;
  /// The colour of a link panel ($00BBGGRR).
  static constexpr uint32_t kLinkColor = 0xB8824D;

  TVellStatusPanel(TVellStatusBar& pBar, int pIndex);

  int Index() const { return fIndex; }
  TVellStatusBar& Bar() const { return fBar; }

  /// No hint, the bar's cursor, no picture, the bar's font, no progress, no
  /// click handler.
  void Reset();
  /// Sets the text; the first panel shows a text after one blank (an empty
  /// text stays empty).
  void ChangeText(std::string_view pText);
  /// pHandler with pFormatAsLink: the panel looks like a link (own font in
  /// the link colour, underlined, hand cursor; the text without surrounding
  /// blanks). Otherwise the bar's font and cursor.
  void SetClickHandler(std::function<void(TVellStatusPanel&)> pHandler, int pImageIndex,
                       bool pFormatAsLink);

  const std::string& Text() const { return fText; }
  void SetText(std::string_view pText);
  TStatusPanelAlignment Alignment() const { return fAlignment; }
  void SetAlignment(TStatusPanelAlignment pValue);
  TStatusPanelBevel Bevel() const { return fBevel; }
  void SetBevel(TStatusPanelBevel pValue);
  /// psText for a plain panel (no progress, the bar's font, no picture),
  /// psOwnerDraw for every other one.
  TStatusPanelStyle Style() const { return fStyle; }

  int ImageIndex() const { return fImageIndex; }
  void SetImageIndex(int pValue);
  const std::string& Hint() const { return fHint; }
  void SetHint(std::string_view pValue);
  /// nullopt: the bar's own cursor.
  std::optional<Qt::CursorShape> Cursor() const { return fCursor; }
  void SetCursor(std::optional<Qt::CursorShape> pValue) { fCursor = pValue; }
  /// The panel's own font, used while ParentFont is off.
  const QFont& Font() const { return fFont; }
  void SetFont(const QFont& pValue);
  bool ParentFont() const { return fParentFont; }
  void SetParentFont(bool pValue);
  /// The colour of the panel's own font ($00BBGGRR; kColorNone: the
  /// palette's text colour).
  uint32_t FontColor() const { return fFontColor; }
  void SetFontColor(uint32_t pValue);
  /// A bar of that percentage is drawn under the text; negative: none.
  double Progress() const { return fProgressInPercent; }
  void SetProgress(double pValue);
  /// Placed inside the panel's rectangle; a control given to this panel is
  /// taken from any other panel that held it. Not owned.
  QWidget* Control() const { return fControl.data(); }
  void SetControl(QWidget* pControl);

  /// In pixels of the bar. Ignored while AutoSize or AutoWidth is on; else
  /// clamped to MinWidth..MaxWidth.
  int Width() const { return fWidth; }
  void SetWidth(int pValue);
  bool AutoSize() const { return fAutoSize; }
  void SetAutoSize(bool pValue);
  bool AutoWidth() const { return fAutoWidth; }
  void SetAutoWidth(bool pValue);
  int MaxWidth() const { return fMaxWidth; }
  void SetMaxWidth(int pValue);
  int MinWidth() const { return fMinWidth; }
  void SetMinWidth(int pValue);
  int Indent() const { return fIndent; }
  void SetIndent(int pValue);

  /// Called with the panel when it is clicked.
  std::function<void(TVellStatusPanel&)> OnClick;

  /// True while the text waits to be drawn.
  bool UpdateNeeded() const { return fUpdateNeeded; }

private:
  friend class TVellStatusBar;
  void DecideStyle();
  void Changed(bool pAllPanels);

  TVellStatusBar& fBar;
  const int fIndex;
  int fImageIndex = -1;
  std::string fHint;
  std::optional<Qt::CursorShape> fCursor;
  QFont fFont;
  int fWidth = kDefaultWidth;
  bool fUpdateNeeded = false;
  bool fParentFont = true;
  uint32_t fFontColor;
  double fProgressInPercent = -1;
  QPointer<QWidget> fControl;
  bool fAutoSize = false;
  bool fAutoWidth = false;
  int fMaxWidth = kDefaultMaxWidth;
  int fMinWidth = 0;
  int fIndent = 0;
  std::string fText;
  TStatusPanelAlignment fAlignment = TStatusPanelAlignment::taLeftJustify;
  TStatusPanelBevel fBevel = TStatusPanelBevel::pbLowered;
  TStatusPanelStyle fStyle = TStatusPanelStyle::psText;
  QRect fRect; // Laid out by the bar.
};

/// The status bar. Height 26 at 96 dpi.
class TVellStatusBar : public QWidget, public IVellStatusBar {
  Q_OBJECT

public:
  /// At most this many panels are laid out; later ones keep an empty
  /// rectangle.
  static constexpr int kMaxLaidOutPanels = 128;

  explicit TVellStatusBar(QWidget* pParent = nullptr);
  ~TVellStatusBar() override;

  TVellStatusPanel& AddStatusPanel();
  TVellStatusPanel& Panel(int pIndex);
  const TVellStatusPanel& Panel(int pIndex) const;
  int Count() const { return static_cast<int>(fPanels.size()); }
  void ClearPanels();

  /// The pictures of the panels (not owned); nullptr: none.
  TVirtualImageList* Images() const { return fImages; }
  void SetImages(TVirtualImageList* pImages);
  /// The hint shown over panels without a hint of their own.
  const std::string& Hint() const { return fHint; }
  void SetHint(std::string_view pValue) { fHint = std::string(pValue); }
  bool AutoHint() const { return fAutoHint; }
  void SetAutoHint(bool pValue) { fAutoHint = pValue; }

  /// Computes the panels' widths and rectangles and places their controls.
  /// After a change of the screen's resolution the fixed widths and the
  /// panels' own fonts are scaled first.
  void Relayout();
  /// The rectangle of a panel (empty when it is not laid out).
  QRect PanelRect(int pIndex) const;
  /// The panel under a point of the bar, or nullptr.
  TVellStatusPanel* PanelAt(const QPoint& pPoint);
  TVellStatusPanel* MousePanel() const { return fMousePanel; }

  /// Replaces the built-in drawing of owner-drawn panels when set.
  std::function<void(TVellStatusBar& pBar, TVellStatusPanel& pPanel, QPainter& pPainter,
                     const QRect& pRect)>
      OnDrawPanel;

  // --- IVellStatusBar ----------------------------------------------------------
  QWidget* StatusBarWidget() override { return this; }
  int AddPanel(int pWidthAt96) override;
  int PanelCount() const override { return Count(); }
  void SetPanelAutoSize(int pIndex, bool pValue) override;
  void SetPanelWidthAt96(int pIndex, int pWidthAt96) override;
  int PanelWidthAt96(int pIndex) const override;
  void ChangePanelText(int pIndex, std::string_view pText) override;
  std::string PanelText(int pIndex) const override;
  void SetPanelClickHandler(int pIndex, std::function<void()> pHandler, int pImageIndex,
                            bool pFormatAsLink) override;
  bool PanelHasClickHandler(int pIndex) const override;
  void SetPanelControl(int pIndex, QWidget* pControl) override;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  /// The bar's height: enough for the tallest font of its panels.
  int BarHeight() const;

protected:
  bool event(QEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void mousePressEvent(QMouseEvent* pEvent) override;
  void mouseReleaseEvent(QMouseEvent* pEvent) override;
  void mouseMoveEvent(QMouseEvent* pEvent) override;
  void leaveEvent(QEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;

private:
  /// A width for the 9-point type at the bar's font size.
  int ScaledToFont(int pWidth) const;
  friend class TVellStatusPanel;
  /// The width an AutoWidth panel asks for.
  int AutoWidthOf(const TVellStatusPanel& pPanel) const;
  void PlaceControl(TVellStatusPanel& pPanel);
  void PanelChanged(TVellStatusPanel& pPanel, bool pAllPanels);
  void DrawPanel(QPainter& pPainter, TVellStatusPanel& pPanel);
  void SetMousePanel(TVellStatusPanel* pPanel);
  QFont PanelFont(const TVellStatusPanel& pPanel) const;
  /// Scales widths and own fonts from the last resolution to the current.
  void FollowResolution();
  /// The panel texts for assistive technology, in panel order.
  void UpdateAccessibleText();

  std::vector<std::unique_ptr<TVellStatusPanel>> fPanels;
  TVirtualImageList* fImages = nullptr;
  bool fAutoHint = true;
  std::string fHint;
  TVellStatusPanel* fMousePanel = nullptr;
  TVellStatusPanel* fPressedPanel = nullptr;
  bool fInRelayout = false;
  int fDpi = 0; // The resolution the widths are at; 0 before the first layout.
};

} // namespace norvane
