// Routines on controls that the forms of the whole program use: running a
// procedure later on the GUI thread (dropped when its owner is gone first),
// a scoped wait cursor usable from any thread (nested ones restore in
// reverse order), a dialog built around one given control, a balloon hint
// on a combo box, and small helpers for focus, child search, scaling,
// alignment, centring, rounded shapes and single-line text.
#pragma once

#include <QDialog>
#include <QFontMetrics>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAbstractButton;
class QAction;
class QComboBox;
class QDialog;
class QLabel;
class QPainter;

namespace norvane {

// ---------------------------------------------------------------------------
// Deferred execution and the wait cursor

/// Runs pProcedure on the GUI thread later. On the GUI thread: after the
/// event being handled now and everything queued before it, in call order;
/// never when pOwner is destroyed before. From any other thread: queued
/// through the dispatcher (no owner involved). Never blocks.
void ExecuteLater(QObject* pOwner, std::function<void()> pProcedure);

/// The cursor over every window of the program (the arrow when none is
/// set). GUI thread.
Qt::CursorShape ScreenCursor();
void SetScreenCursor(Qt::CursorShape pCursor);

/// Shows a cursor until the returned object is released. Any thread: from
/// a worker the hourglass becomes the busy cursor (arrow with hourglass),
/// and setting and restoring are queued to the GUI thread in order. A
/// cursor that was already showing is left untouched on release; so is one
/// that somebody changed meanwhile, so nested wait cursors restore the
/// earlier cursors in reverse order.
class TVellWaitCursor {
public:
  static std::shared_ptr<TVellWaitCursor> Show(Qt::CursorShape pCursor = Qt::WaitCursor);
  ~TVellWaitCursor();
  TVellWaitCursor(const TVellWaitCursor&) = delete;
  TVellWaitCursor& operator=(const TVellWaitCursor&) = delete;

private:
  struct TState;
  explicit TVellWaitCursor(std::shared_ptr<TState> pState);
  std::shared_ptr<TState> fState; // Read and written on the GUI thread only.
};

// ---------------------------------------------------------------------------
// Single-control dialog

/// A modal dialog around one control: an optional message above it, the
/// commit and cancel buttons and buttons for further actions below it. The
/// control is anchored on all sides, so it grows with the dialog; after it
/// was shown, the dialog's minimum size is its size less the control's size
/// plus the control's own minimum size. GUI thread only.
class TSingleControlDialog {
public:
  /// With pDialog that dialog is used (not owned); else a new one is made
  /// and owned (sizeable, centred on the active window, the application
  /// title as caption).
  TSingleControlDialog(QWidget* pControl, QDialog* pDialog = nullptr,
                       std::vector<QAction*> pActions = {});
  ~TSingleControlDialog();
  TSingleControlDialog(const TSingleControlDialog&) = delete;
  TSingleControlDialog& operator=(const TSingleControlDialog&) = delete;

  /// Lays the dialog out and shows it modally; QDialog::Accepted (1) for
  /// the commit button, QDialog::Rejected (0) otherwise.
  int Show();

  QDialog* Dialog() const { return fDialog.data(); }
  QWidget* Control() const { return fControl; }
  void SetControl(QWidget* pControl);
  std::string MessageText;
  std::string CommitButtonCaption;
  std::string CancelButtonCaption;
  bool AutoSizeAdditionalActionsButtons = true;
  std::string Title() const;
  void SetTitle(std::string_view pTitle);

  /// Creates, sets the texts (the title when not empty), shows and frees.
  static int ShowDialog(QWidget* pControl, std::string_view pMessageText, std::string_view pTitle,
                        QDialog* pDialog = nullptr, std::string_view pCommitButtonCaption = "OK",
                        std::string_view pCancelButtonCaption = "Cancel",
                        std::vector<QAction*> pActions = {});
  /// A list box dialog; the selected row is written to pListIndex whatever
  /// the answer.
  static int ShowListBoxDialog(const std::vector<std::string>& pStringsInList, int& pListIndex,
                               std::string_view pMessageText, std::string_view pTitle,
                               QDialog* pDialog = nullptr);

  /// Makes a top-level window fit the available area of its owner's screen
  /// (shrunk to it when larger) and places it centred on its owner, or on
  /// the screen, wholly on that screen. GUI thread only.
  static void FitOnScreen(QWidget& pDialog);

private:
  QPointer<QDialog> fDialog; // Gone with its parent, if that goes first.
  QPointer<QWidget> fControl;
  bool fOwnsDialog = false;
  std::vector<QAction*> fAdditionalActions;
  QSize fControlSize;
};

// ---------------------------------------------------------------------------
// Balloon hint

/// Shows a balloon with a title and a text under the combo box (only while
/// its window is active); a balloon of another combo box closes first.
void ShowComboBoxBalloonHint(QComboBox* pComboBox, std::string_view pTitle, std::string_view pText,
                             int pMaxWidth = 300);
/// Closes the open balloon.
void HideComboBoxBalloonHint(QComboBox* pComboBox);
/// The combo box whose balloon is open (nullptr: none).
QComboBox* ComboBoxWithBalloonHint();

// ---------------------------------------------------------------------------
// Control routines (GUI thread)

/// Focuses the control when it is visible and can take the focus; a tab
/// page focuses its first child.
void TrySetFocus(QWidget* pControl);

/// Every descendant of type T, depth first in child order; the children of
/// a match are not searched.
template <typename T> std::vector<T*> FindChildControlsOfClass(const QWidget* pParent) {
  std::vector<T*> result;
  if (!pParent)
    return result;
  for (QObject* child : pParent->children()) {
    if (auto* match = qobject_cast<T*>(child))
      result.push_back(match);
    else if (auto* widget = qobject_cast<QWidget*>(child)) {
      std::vector<T*> below = FindChildControlsOfClass<T>(widget);
      result.insert(result.end(), below.begin(), below.end());
    }
  }
  return result;
}

/// The first descendant of that object name (direct children first).
QWidget* FindChildControlByName(const QWidget* pParent, std::string_view pName);
/// The largest top-plus-bottom contents margin of the visible children; 1
/// without any.
int GetControlVerticalMargins(const QWidget* pParent);
/// Suspends (false) or resumes (true) the layouts of the control and all
/// descendants.
void SetAlignEnabledRecursive(QWidget* pControl, bool pEnabled);
/// Adds the pixels to the height of every ancestor.
void GrowParentsHeight(QWidget* pControl, int pPixels);
/// Enlarges the scroll ranges of the nearest scroll box around the control
/// by dx and dy (its scrolled widget grows); a box whose widget follows the
/// box's size (widgetResizable) sizes itself and is left alone.
void ExtendScrollBoxRange(QWidget* pControl, int pDx, int pDy);
/// Centres the control vertically in its parent.
void CenterVertically(QWidget* pControl);
/// A rounded shape with the corner size at 96 dpi.
void SetRoundedRegion(QWidget* pControl, int pCornerSizeAt96);
bool ControlContainsScreenPoint(const QWidget* pControl, QPoint pScreenPoint);
bool IsMouseOverControl(const QWidget* pControl);
/// Moves the focus to the next (or previous) control of pParent after
/// pCurrent, only tab stops with pTabStopsOnly.
void SelectNextControl(QWidget* pParent, QWidget* pCurrent, bool pForward, bool pTabStopsOnly);
/// One line of text, cut with an ellipsis at the end, left, right or
/// centred, from the rectangle's top.
void DrawControlText(QPainter& pPainter, std::string_view pText, const QRect& pRect,
                     Qt::Alignment pAlignment, const QFont* pFont = nullptr);
/// The dialog-unit base of a font: the width of the 52 letters A-Z and a-z
/// divided by 52, and the height.
QSize GetAverageCharSize(const QFontMetrics& pMetrics);
/// Sets the check state without the button's click and toggle signals.
void SetCheckedWithoutClick(QAbstractButton* pCheckBox, bool pChecked);

} // namespace norvane
