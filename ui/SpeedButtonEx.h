// TVellSpeedButton: the flat tool button of tool rows and pop-ups, with an
// optional rounded look (a rounded frame, a hot shade while the mouse is over
// it, and a drop-down arrow at its right when it has a menu).
//
// GUI thread only.
#pragma once

#include "ui/Panel.h"

#include <QToolButton>

class QAction;

namespace norvane {

class TVellSpeedButton : public QToolButton {
  Q_OBJECT

public:
  explicit TVellSpeedButton(QWidget* pOwner = nullptr);

  /// A new flat button in pParent bound to the action, without caption,
  /// placed at the right end of the row of buttons already there.
  static TVellSpeedButton* CreateForAction(QAction* pAction, QWidget* pParent);

  TPanelStyle Style() const { return fStyle; }
  /// Stores and repaints.
  void SetStyle(TPanelStyle pStyle);
  bool Flat() const { return autoRaise(); }
  void SetFlat(bool pValue) { setAutoRaise(pValue); }
  /// The background the rounded style fills with now: the button colour,
  /// 26 steps lighter (dark colour) or darker (light colour) while hot.
  TColor RoundedBackgroundColor() const;
  bool Hot() const { return fHot; }

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void enterEvent(QEnterEvent* pEvent) override;
  void leaveEvent(QEvent* pEvent) override;

private:
  TPanelStyle fStyle = TPanelStyle::Normal;
  bool fHot = false;
};

} // namespace norvane
