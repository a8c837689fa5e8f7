// The ribbon pop-up trigger: opens a pop-up form directly below a command
// of the ribbon (the date filters' pickers open so from their ribbon
// buttons). The command is found on the screen as the ribbon's control of
// it, else by its caption through a lookup the owner supplies (the window's
// accessibility tree), else the pointer stands for it; the pop-up
// is kept inside the work area of the anchor's screen, and while it is open
// an invisible control over the ribbon button counts as one of its trigger
// controls, so that a click on the button does not close and reopen it.
//
// GUI thread only.
#pragma once

#include "shell/ColumnInfo.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace norvane {

class TRibbon;
class TUICommand;
class TVellAutoHideForm;

class TVellRibbonPopupTrigger {
public:
  /// The height of the anchor below the mouse pointer while the ribbon is
  /// minimised (96 dpi).
  static constexpr int cCursorAnchorHeight = 32;

  /// Attaches to pTarget's show and hide (it keeps the target's own OnShow
  /// and calls it). pRibbon: the ribbon of the commands; may be null (the
  /// pointer is the anchor then). Neither is owned.
  explicit TVellRibbonPopupTrigger(TVellAutoHideForm& pTarget, TRibbon* pRibbon = nullptr);
  ~TVellRibbonPopupTrigger();
  TVellRibbonPopupTrigger(const TVellRibbonPopupTrigger&) = delete;
  TVellRibbonPopupTrigger& operator=(const TVellRibbonPopupTrigger&) = delete;

  /// The screen rectangle of the ribbon element with that caption, asked
  /// when the ribbon shows no control of the command: with pShortPath false
  /// searched along the full path of the window's tree, with true along the
  /// shorter one (asked when the first gave nothing).
  std::function<QRect(const QString& pCaption, bool pShortPath)> OnFindCommand;

  /// The command under which the pop-up opens (kept by its id: the ribbon
  /// makes its commands anew when it reloads); null when none is set or the
  /// ribbon no longer has it.
  TUICommand* RibbonCommand() const;
  /// Sets it, makes a new invisible control over it (it goes with the
  /// pop-up) and places the pop-up.
  void SetRibbonCommand(TUICommand* pCommand);
  TAlignment Alignment() const { return fAlignment; }
  void SetAlignment(TAlignment pValue);

  /// Places and shows the pop-up on a later turn of the event loop, after
  /// the ribbon has finished handling its command.
  void ShowPopup();
  bool PopupShowing() const;
  /// Places the pop-up below the command (or the pointer) and lays the
  /// invisible control over the command.
  void UpdatePopupPosition();
  /// The rectangle the command takes on the screen now (the pointer's
  /// 1 x 32 rectangle while the ribbon is minimised or shows no such
  /// command).
  QRect AnchorRect() const;
  /// The invisible control over the ribbon button; null before a command
  /// was set.
  QWidget* DummyTrigger() const { return fDummyTrigger; }

  /// Where a pop-up of pPopup's size goes below pAnchor: its left edge at
  /// the anchor's (left), its left edge at the anchor's right edge (right),
  /// or centred; its top at the anchor's bottom. Then kept in pWorkArea:
  /// moved left to end at its right edge, right to start at its left edge,
  /// above the anchor when it would reach below the bottom, down to its top.
  static QRect PlacePopup(const QRect& pAnchor, const QSize& pPopup, TAlignment pAlignment,
                          const QRect& pWorkArea);

private:
  void PopupShow();
  void PopupClose();

  QPointer<TVellAutoHideForm> fTarget;
  QPointer<TRibbon> fRibbon;
  int fRibbonCommandId = 0;
  TAlignment fAlignment = TAlignment::taCenter;
  QPointer<QWidget> fDummyTrigger;
  std::function<void()> fOriginalOnShow;
  std::unique_ptr<QObject> fHideWatcher;
};

} // namespace norvane
