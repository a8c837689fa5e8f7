// Panels: a panel that may be drawn with rounded corners, and the drop-down
// panel, a field with a caption and a drop-down button at its right edge
// that opens a pop-up form below it (above it near the bottom of the
// screen), also by Alt+Down or a click on the field. The check-list combo
// box and the filter fields are built on it; what they do with the caption
// and the pop-up is theirs (the hooks and events), the panel only shows and
// opens.
//
// GUI thread only.
#pragma once

#include "ui/ButtonEx.h"
#include "ui/Style.h"

#include <QFrame>
#include <QPointer>
#include <QRect>
#include <functional>
#include <string>
#include <string_view>

class QLineEdit;

namespace norvane {

class TVellAutoHideForm;

enum class TPanelStyle : uint8_t { Normal, Rounded };

/// A panel with a one-pixel frame: rounded corners (corner 6 at 96 dpi, the
/// panel cut to them) in the Rounded style, the default; square in Normal.
class TVellRoundablePanel : public QFrame {
  Q_OBJECT

public:
  explicit TVellRoundablePanel(QWidget* pParent = nullptr);
  TPanelStyle PanelStyle() const { return fPanelStyle; }
  void SetPanelStyle(TPanelStyle pStyle);
  /// Draw the frame in the highlight colour while the panel is in its
  /// focused state. Default false.
  bool DrawFocusedState() const { return fDrawFocusedState; }
  void SetDrawFocusedState(bool pValue);
  /// In the focused state while the focus is inside the panel or the state
  /// was set (a drop-down sets it while its pop-up is open).
  bool FocusedState() const;
  /// Sets the state; repaints only when it changes.
  void SetFocusedState(bool pValue);
  /// The frame's colour: the highlight in the focused state when
  /// DrawFocusedState is on, else the field frame colour.
  TColor FrameColor() const;

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;

private:
  TPanelStyle fPanelStyle = TPanelStyle::Rounded;
  bool fDrawFocusedState = false;
  bool fFocused = false;
};

/// Where the pop-up of a drop-down goes, in global coordinates: pPanel is
/// the panel's rectangle and pScreen the usable area of the screen it lies
/// on. The pop-up opens below the panel with their left edges aligned; it
/// opens above (its bottom on the panel's top) when the panel's bottom lies
/// in the lower half of the screen and the pop-up would pass the screen's
/// bottom. A panel in the upper half opens below even when the pop-up is
/// taller than the room left. The pop-up stays on the screen: never above
/// its top, never past its left or right edge. Pure.
QPoint DropDownPosition(const QRect& pPanel, QSize pPopupSize, const QRect& pScreen);

/// The drop-down panel without its pop-up's type.
class TVellPopupPanelBase : public TVellRoundablePanel {
  Q_OBJECT

public:
  explicit TVellPopupPanelBase(QWidget* pParent = nullptr);
  ~TVellPopupPanelBase() override;

  /// After the pop-up was shown / hidden (Sender is the panel).
  std::function<void(TVellPopupPanelBase& Sender)> OnPopupShow;
  std::function<void(TVellPopupPanelBase& Sender)> OnPopupHide;

  /// The form that drops down; its showing and hiding reach PopupShowing,
  /// PopupHidden and the events, and a click on the panel or its button
  /// does not close it. Not owned.
  void SetPopup(TVellAutoHideForm* pPopup);
  TVellAutoHideForm* PopupForm() const { return fPopup; }
  /// Opens the pop-up, or closes it when it is open; nothing without one.
  void DropDown();
  bool IsDroppedDown() const;
  /// Whether the pop-up takes the panel's width each time it opens.
  /// Default true.
  bool ApplyWidthToPopup = true;

  /// The caption. A different text shows the caption area, is stored and
  /// reaches TextChanged.
  std::string GetText() const;
  void SetText(std::string_view pText);
  /// Whether the caption cannot be edited. Default true: a read-only panel
  /// without text shows only its frame and button until a text is set.
  bool ReadOnly() const { return fReadOnly; }
  /// False also shows the caption area.
  void SetReadOnly(bool pValue);
  /// The panel is as high as its font needs (font height and 8 pixels at
  /// 96 dpi) and no higher.
  void SetAutoHeight(bool pValue);
  bool AutoHeight() const { return fAutoHeight; }

  QLineEdit* CaptionEdit() const { return fCaptionEdit; }
  TThemeButton* DropDownButton() const { return fButton; }

  /// Where a pop-up of pPopupSize goes (DropDownPosition on the screen the
  /// panel lies on). Global coordinates.
  QPoint PopupPosition(QSize pPopupSize) const;

protected:
  /// The caption text changed (typed or set).
  virtual void TextChanged() {}
  /// The caption should show what the panel holds.
  virtual void UpdateCaption() {}
  /// A key went down in the caption edit; the panel's own handling
  /// (Alt+Down) by default.
  virtual void CaptionKeyDown(QKeyEvent* pEvent);
  /// The pop-up is about to open (its size may still change) / closed.
  virtual void PopupShowing() {}
  virtual void PopupHidden() {}

  void keyPressEvent(QKeyEvent* pEvent) override;
  /// A press on the panel's own surface (outside the caption and the
  /// button) drops down.
  void mousePressEvent(QMouseEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void LayoutChildren();
  /// Shows the caption's edit, which takes the panel's focus from then on.
  void ShowCaption();
  void PopupWasShown();
  void PopupWasHidden();
  QWidget* fCaptionArea = nullptr;
  QLineEdit* fCaptionEdit = nullptr;
  TThemeButton* fButton = nullptr;
  QPointer<TVellAutoHideForm> fPopup;
  std::string fText;
  bool fReadOnly = true;
  bool fAutoHeight = false;
};

/// The drop-down panel with a pop-up of type T (a TVellAutoHideForm).
template <typename T> class TVellPopupPanel : public TVellPopupPanelBase {
public:
  explicit TVellPopupPanel(QWidget* pParent = nullptr) : TVellPopupPanelBase(pParent) {}
  T* Popup() const { return static_cast<T*>(PopupForm()); }
};

} // namespace norvane
