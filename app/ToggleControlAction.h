// TToggleControlAction: an action that shows and hides one control of a
// window (the main window's preview pane), keeps the control's splitter in
// step, can put a small close button into the control's upper right corner,
// and keeps the control's visibility and its size and position (at 96 dpi)
// with the settings, so that they survive a restart. The action is checked
// while the control is visible.
//
// Settings identifiers: "TToggleControlAction.<action name>" with
// ".Visible", ".Left", ".Top", ".Width" and ".Height".
//
// GUI thread only; a change of the settings on another thread reaches the
// action queued.
#pragma once

#include "ui/Actions.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

class QSplitter;
class QWidget;

namespace norvane {

class IVellImageList;
class TVellImageList;
class TTouchImageButton;
class TVellGlobalOptions;

class TToggleControlAction : public TVellCustomAction {
  Q_OBJECT

public:
  /// pOptions: the settings the values are kept with (nullptr: the
  /// program's, when there are any).
  explicit TToggleControlAction(QObject* pOwner = nullptr, TVellGlobalOptions* pOptions = nullptr);
  ~TToggleControlAction() override;

  /// The action's name in the settings identifiers (its object name).
  void SetName(std::string_view pName);
  std::string Name() const;

  /// Ends the construction: registers the values with the settings (the
  /// stored ones are applied now). Before it, setting the control does not
  /// register.
  void Loaded();

  QWidget* Control() const { return fControl.data(); }
  /// On a change: registers the values again (after Loaded) and fires
  /// OnAfterToggle.
  void SetControl(QWidget* pControl);
  /// The splitter whose pane the control is; nullptr: the control's parent
  /// when that is a splitter.
  QSplitter* Splitter() const;
  void SetSplitter(QSplitter* pSplitter);

  bool ShowCloseButton() const { return fShowCloseButton; }
  void SetShowCloseButton(bool pValue);
  /// The close button's list (not owned); nullptr: a list of the action's
  /// own with a drawn cross.
  IVellImageList* ImageList() const;
  void SetImageList(IVellImageList* pValue);
  int CloseButtonImageIndex() const { return fCloseButtonImageIndex; }
  void SetCloseButtonImageIndex(int pValue);
  TTouchImageButton* CloseButton() const;

  /// The control's last bounds while it was visible, at 96 dpi (while it is
  /// visible they are read from it first).
  int ControlLeft();
  int ControlTop();
  int ControlWidth();
  int ControlHeight();
  /// Stored, and applied to the control at its dpi: width and height always,
  /// the position only where no splitter places the control.
  void SetControlLeft(int pValue);
  void SetControlTop(int pValue);
  void SetControlWidth(int pValue);
  void SetControlHeight(int pValue);

  /// Toggling: a visible control is hidden, a hidden one shown with its
  /// stored bounds.
  void ExecuteTarget(QObject* pTarget) override;
  /// Checked follows the control's visibility.
  void UpdateTarget(QObject* pTarget) override;
  /// A value other than the control's visibility toggles.
  void SetChecked(bool pValue);
  void SetHint(std::string_view pHint);

  /// After every toggle and after a new control was set.
  std::function<void(TToggleControlAction& pSender)> OnAfterToggle;

protected:
  /// Keeps the close button in the control's corner when it is resized.
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  class TPersistedState;
  void RegisterProperties();
  void UnregisterProperties();
  void OptionsChanged();
  void UpdateSplitter();
  void UpdateCloseButton();
  void KeepCloseButtonRight();
  void CreateCloseButtonImage(bool pRebuild);
  void StoreBounds();
  void ApplyBounds();
  /// Width or height at the control's dpi; inside a splitter through the
  /// splitter's sizes.
  void ApplyExtent(Qt::Orientation pOrientation);
  /// Shows or hides the control as a stored value asks (no toggle event).
  void ApplyVisible(bool pValue);
  std::string Identifier(std::string_view pSuffix) const;
  TVellGlobalOptions* Options() const;

  QPointer<QWidget> fControl;
  QPointer<QSplitter> fSplitter;
  bool fShowCloseButton = false;
  bool fCloseButtonUpdatingBounds = false;
  QPointer<TTouchImageButton> fCloseButton;
  IVellImageList* fImageList = nullptr;
  std::unique_ptr<TVellImageList> fOwnImageList;
  int fCloseButtonImageIndex = -1;
  int fControlLeft = 0;
  int fControlTop = 0;
  int fControlWidth = 0;
  int fControlHeight = 0;
  bool fLoaded = false;
  bool fRegistered = false;
  TVellGlobalOptions* fOptions;
  TVellGlobalOptions* fRegisteredWith = nullptr;
  std::shared_ptr<TPersistedState> fState;
  size_t fOptionsCookie = 0;
  std::shared_ptr<char> fAlive; // Queued settings changes check it.
};

} // namespace norvane
