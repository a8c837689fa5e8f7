// Panels: a panel that may be drawn with rounded corners, and the drop-down
// panel, a field with a caption and a drop-down button at its right edge
// that opens a pop-up form below it (above it near the bottom of the
// screen), also by Alt+Down. The check-list combo box and the filter fields
// are built on it; what they do with the caption and the pop-up is theirs
// (the hooks), the panel only shows and opens.
//
// GUI thread only.
#pragma once

#include "ui/ButtonEx.h"
#include "ui/Style.h"

#include <QFrame>
#include <QPointer>
#include <functional>
#include <string>
#include <string_view>

class QLineEdit;

namespace norvane {

class TVellAutoHideForm;

enum class TPanelStyle : uint8_t { Normal, Rounded };

/// A panel that draws a frame with rounded corners (corner 6 at 96 dpi) and
/// is cut to them in the Rounded style.
class TVellRoundablePanel : public QFrame {
  Q_OBJECT

public:
  explicit TVellRoundablePanel(QWidget* pParent = nullptr);
  TPanelStyle PanelStyle() const { return fPanelStyle; }
  void SetPanelStyle(TPanelStyle pStyle);
  /// The frame's colour: the highlight while the focus is inside, else the
  /// field frame colour.
  TColor FrameColor() const;

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;

private:
  TPanelStyle fPanelStyle = TPanelStyle::Normal;
};

/// The drop-down panel without its pop-up's type.
class TVellPopupPanelBase : public TVellRoundablePanel {
  Q_OBJECT

public:
  explicit TVellPopupPanelBase(QWidget* pParent = nullptr);
  ~TVellPopupPanelBase() override;

  /// The form that drops down; its showing and hiding reach PopupShown and
  /// PopupHidden, and a click on the panel or its button does not close it.
  void SetPopup(TVellAutoHideForm* pPopup);
  TVellAutoHideForm* PopupForm() const { return fPopup; }
  /// Opens the pop-up, or closes it when it is open.
  void TogglePopup();
  bool IsDroppedDown() const;
  /// Whether the pop-up takes the panel's width when it opens.
  bool CopyWidthToPopup = true;

  /// The caption. A different text shows the caption area, is stored and
  /// reaches TextChanged.
  std::string GetText() const;
  void SetText(std::string_view pText);
  bool ReadOnly() const { return fReadOnly; }
  /// The caption cannot be edited.
  void SetReadOnly(bool pValue);
  /// The panel is as high as its font needs (font height and 8 pixels at
  /// 96 dpi) and no higher.
  void SetAutoHeight(bool pValue);
  bool AutoHeight() const { return fAutoHeight; }

  QLineEdit* CaptionEdit() const { return fCaptionEdit; }
  TThemeButton* DropDownButton() const { return fButton; }

  /// Where the pop-up goes for a pop-up of pPopupSize: below the panel,
  /// or above it when the panel sits in the lower half of its screen and
  /// the pop-up would pass the screen's bottom. Global coordinates.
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
  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void LayoutChildren();
  QWidget* fCaptionArea = nullptr;
  QLineEdit* fCaptionEdit = nullptr;
  TThemeButton* fButton = nullptr;
  QPointer<TVellAutoHideForm> fPopup;
  std::string fText;
  bool fReadOnly = false;
  bool fAutoHeight = false;
};

/// The drop-down panel with a pop-up of type T (a TVellAutoHideForm).
template <typename T> class TVellPopupPanel : public TVellPopupPanelBase {
public:
  explicit TVellPopupPanel(QWidget* pParent = nullptr) : TVellPopupPanelBase(pParent) {}
  T* Popup() const { return static_cast<T*>(PopupForm()); }
};

} // namespace norvane
