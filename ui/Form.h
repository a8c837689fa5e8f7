// TVELLForm, the base of every window of the program: translation of its
// texts into the interface language (again at once when the language
// changes), its placement stored per form and restored on the next show
// (sizes kept at 96 dpi, so a form keeps its size across resolutions), kept
// inside the work area of its screen, the program's help lookup, a few
// global shortcuts, the mouse's back and forward buttons, the end of the
// desktop session, and the main form's duties at the end of the program.
// TVellAutoHideForm is the base of the pop-up panels that close themselves.
//
// GUI thread only, like every widget.
#pragma once

#include "settings/GlobalOptions.h"
#include "ui/Style.h"

#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QEventLoop;
class QScreen;
class QScrollArea;
class QWheelEvent;

namespace norvane {

class TVELLForm;
namespace detail {
class TFormEventFilter;
}

/// The frame of a form; only bsSingle, bsSizeable and bsSizeToolWin keep a
/// placement, and dialogs (bsDialog) never store one.
enum class TFormBorderStyle : uint8_t {
  bsNone,
  bsSingle,
  bsSizeable,
  bsDialog,
  bsToolWindow,
  bsSizeToolWin
};
/// Where a form first appears; centred forms never restore a placement.
enum class TPosition : uint8_t {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};
/// The screen a form is placed on.
enum class TDefaultMonitor : uint8_t { dmDesktop, dmPrimary, dmMainForm, dmActiveForm };

/// The window placement as stored (44 bytes, little endian, in the
/// registry fallback): show command 1 normal, 2 minimised, 3 maximised;
/// rcNormalPosition is the restored window's rectangle.
struct TWindowPlacement {
  int32_t length = 44;
  int32_t flags = 0;
  int32_t showCmd = 1;
  TPoint ptMinPosition;
  TPoint ptMaxPosition;
  TRect rcNormalPosition;

  std::array<uint8_t, 44> ToBytes() const;
  /// nullopt for fewer than 44 bytes.
  static std::optional<TWindowPlacement> FromBytes(const std::vector<uint8_t>& pBytes);
  bool operator==(const TWindowPlacement&) const = default;
};

/// The persistence name of any widget: a form's GetPersistenceName, else the
/// object name.
std::string GetFormPersistenceName(const QWidget& pForm);

/// The behaviour of a form that is not tied to its own fields. Made by the
/// form on first use.
class IFormAssistant {
public:
  virtual ~IFormAssistant() = default;
  /// The close query: the recorded answer after the session asked to end,
  /// else pInheritedCloseQuery.
  virtual bool CloseQuery(const std::function<bool()>& pInheritedCloseQuery) = 0;
  /// First show: translates the form; without GUI the form stays hidden.
  virtual void DoCreate() = 0;
  virtual void DoShow() = 0;
  virtual void DoClose(const std::function<void()>& pInheritedDoClose) = 0;
  virtual void DoDestroy() = 0;
  /// The session asks to end (pEnding false: it was cancelled).
  virtual void HandleEndSession(bool pQuery, bool pEnding) = 0;
  /// The global shortcuts; true when the key was one of them.
  virtual bool HandleShortCuts(int pKey, Qt::KeyboardModifiers pModifiers,
                               const std::function<void()>& pOpenConfigFile) = 0;
  virtual void ShowModal() = 0;
  virtual void TurnOffExceptionLog() = 0;
};

class TFormAssistant : public IFormAssistant {
public:
  explicit TFormAssistant(TVELLForm& pForm) : fForm(pForm) {}

  bool CloseQuery(const std::function<bool()>& pInheritedCloseQuery) override;
  void DoCreate() override;
  void DoShow() override;
  void DoClose(const std::function<void()>& pInheritedDoClose) override;
  void DoDestroy() override;
  void HandleEndSession(bool pQuery, bool pEnding) override;
  bool HandleShortCuts(int pKey, Qt::KeyboardModifiers pModifiers,
                       const std::function<void()>& pOpenConfigFile) override;
  void ShowModal() override;
  void TurnOffExceptionLog() override;

  /// Opens the settings file in the desktop's editor for it (when a settings
  /// object with a file exists).
  static void OpenGlobalOptionsFile();

private:
  TVELLForm& fForm; // Not owned: the form owns the assistant.
  bool fDoNotQueryClose = false;
  bool fQueryEndSessionResult = true;
};

/// Where the splash screen is hidden (the splash screen registers it;
/// pDelayMs 0: at once). Empty: there is none.
void SetSplashScreenHider(std::function<void(int pDelayMs)> pHider);

/// The help of a help context or keyword: what is opened for it. The local
/// HTML help of the program folder, else of the installed data folder
/// ("../share/norvane/" from it) ("HELP_<LANG>/index.html", then
/// "HELP_EN/index.html", then "HELP/index.html") as a file address with
/// "?contextid=<n>", else the online manual with the same; empty when
/// neither exists. Pure apart from looking at the files.
std::string HelpAddressFor(std::string_view pProgramFolder, std::string_view pLanguage,
                           int pHelpContext);
/// The bundled help at the section pTopic (an anchor; "" for its start), in
/// the current language as HelpAddressFor finds it for this program; empty
/// when there is no help. GUI thread.
std::string HelpTopicAddress(std::string_view pTopic);

/// The base of every form. Its design events are std::function members;
/// sizes go through the dpi helper; texts set in code are the English
/// originals, translated on the first show and again on every change of
/// the interface language.
class TVELLForm : public QWidget, public IControlObject {
  Q_OBJECT

public:
  /// pName is the component name, which the placement is stored under.
  explicit TVELLForm(QWidget* pParent = nullptr, std::string_view pName = {});
  ~TVELLForm() override;

  // --- Design events --------------------------------------------------------
  /// A status text for the main window's status bar.
  std::function<void(TVELLForm& pSender, TUpdateLevel pUpdateLevel, const std::string& pHint)>
      OnStatusUpdate;
  std::function<void(TVELLForm& pSender)> OnWindowMove;
  std::function<void(TVELLForm& pSender, Qt::WindowStates pState)> OnWindowStateChange;
  /// The form's own close query (true: it may close).
  std::function<bool(TVELLForm& pSender)> OnCloseQuery;
  std::function<void(TVELLForm& pSender)> OnShow;

  // --- Properties ------------------------------------------------------------
  TFormBorderStyle BorderStyle() const { return fBorderStyle; }
  void SetBorderStyle(TFormBorderStyle pStyle);
  TPosition Position() const { return fPosition; }
  void SetPosition(TPosition pPosition) { fPosition = pPosition; }
  TDefaultMonitor DefaultMonitor() const { return fDefaultMonitor; }
  void SetDefaultMonitor(TDefaultMonitor pMonitor) { fDefaultMonitor = pMonitor; }
  /// True for every new form: the placement is stored on close and restored
  /// on show. A derived form may switch it off in its constructor.
  bool PreserveFormSettings() const { return fPreserveFormSettings; }
  void SetPreserveFormSettings(bool pValue) { fPreserveFormSettings = pValue; }
  /// Help context number and keyword of the form (widgets carry theirs as
  /// the properties "helpContext" and "helpKeyword").
  void SetHelpContext(int pContext);

  // --- Operations --------------------------------------------------------------
  /// The component name (the class name when it has none).
  virtual std::string GetPersistenceName() const;
  /// On every show: the stored placement (when kept) and the work area.
  virtual void ApplyFormPlacement();
  /// The form's texts in the current interface language.
  virtual void ReTranslate();
  /// Opens the settings file (Ctrl+Alt+C).
  virtual void OpenConfigFile();
  /// Help for the sender (a widget or an action; its own context, else its
  /// parents'): EInvalidOperation "There is no help file set for this
  /// project" without a help file name.
  virtual void ShowHelp(QObject* pSender);
  void DoStatusUpdate(TUpdateLevel pUpdateLevel, std::string_view pHintText);

  /// Shows the form modally and returns its modal result: the value given
  /// to SetModalResult, mrCancel when it was closed otherwise. Blocking
  /// (runs a nested event loop).
  int ShowModal();
  int ModalResult() const { return fModalResult; }
  /// A result other than mrNone closes a modal form.
  void SetModalResult(int pModalResult);
  /// The assistant's close query around OnCloseQuery.
  bool CloseQuery();

  /// The caption, or with an empty text the product title with its edition
  /// (and " - V<version> (outdated)" when a newer version is known).
  void SetCaptionText(std::string_view pCaption);
  bool Maximize();
  bool Minimize();
  bool Restore();
  TWindowPlacement GetWindowPlacement() const;
  bool SetWindowPlacement(const TWindowPlacement& pPlacement);
  /// Stores the placement (width and height at 96 dpi) in the settings, or
  /// without settings in the registry. False for a border style that keeps
  /// none, when the settings may not be saved in this run, or when the
  /// registry write fails.
  bool StoreWindowPlacement();
  /// Restores it (width and height scaled to the form's dpi). False when
  /// none is stored or the form does not qualify.
  bool RestoreWindowPlacement();
  /// Moves and shrinks the form into the work area of the screen (its own
  /// for nullptr).
  void FitIntoWorkArea(QScreen* pScreen = nullptr);
  /// No taskbar button for this form.
  void HideFormTaskbarButton();

  /// The desktop session: asked whether it may end (pQuery), then ended or
  /// cancelled. The main form takes the session manager's requests.
  void QueryEndSession();
  void EndSession(bool pEnding);

  /// The application's main form (the first form shown when none is set).
  static TVELLForm* MainForm();
  static void SetMainForm(TVELLForm* pForm);

  IFormAssistant& Assistant();
  const QWidget* Control() const override { return this; }

  void setVisible(bool pVisible) override;

protected:
  void closeEvent(QCloseEvent* pEvent) override;
  void hideEvent(QHideEvent* pEvent) override;
  void moveEvent(QMoveEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;
  void mousePressEvent(QMouseEvent* pEvent) override;
  bool event(QEvent* pEvent) override;
  /// An event of one of the form's controls, before the control has it
  /// (the program's one application event filter hands it over); true when
  /// the form took it. The mouse wheel over a panel inside a scroll box (a
  /// wheel that no control under the pointer took) moves the box by 20
  /// pixels per turn; a list, a tree or another control that scrolls itself
  /// keeps its own wheel, also while another control has the focus. Hints
  /// of the form's controls stay 30 s (unless a control set its own time).
  virtual bool FilterControlEvent(QWidget& pControl, QEvent& pEvent);

  /// Back and forward of the mouse as Alt+Left and Alt+Right: the form's
  /// action or shortcut with that key runs, else the key goes to the focus.
  void SendNavigationKey(int pKey);

private:
  friend class TFormAssistant;
  friend class detail::TFormEventFilter;
  void TranslateTexts();
  void ScrollBoxWheel(QScrollArea& pBox, QWheelEvent& pEvent);

  std::unique_ptr<IFormAssistant> fFormAssistant;
  bool fPreserveFormSettings = true;
  TFormBorderStyle fBorderStyle = TFormBorderStyle::bsSizeable;
  TPosition fPosition = TPosition::poDesigned;
  TDefaultMonitor fDefaultMonitor = TDefaultMonitor::dmActiveForm;
  bool fCreated = false;       // the first show ran DoCreate
  bool fFitWhenFramed = false; // shown, the window manager's frame not yet seen
  int fModalResult = 0;
  QEventLoop* fModalLoop = nullptr; // While ShowModal runs.
  size_t fLanguageCookie = 0;
  std::shared_ptr<char> fAlive; // Queued language changes check it.
};

/// A border-less pop-up that stays on top and closes itself when it loses
/// the activation, when the application is deactivated, or on Escape (modal
/// result mrCancel); clicks on its trigger controls and focus on its
/// focussable controls keep it open.
class TVellAutoHideForm : public TVELLForm {
  Q_OBJECT

public:
  explicit TVellAutoHideForm(QWidget* pOwner = nullptr, std::string_view pName = {});

  /// The controls that open the pop-up: a click on them must not close it.
  std::vector<QPointer<QWidget>>& TriggerControls() { return fTrigger; }
  /// Controls outside the pop-up that may hold the focus while it stays.
  std::vector<QPointer<QWidget>>& FocussableControls() { return fFocussableControls; }
  bool DropShadow() const { return fDropShadow; }
  void SetDropShadow(bool pValue) { fDropShadow = pValue; }
  /// The owner when it is a form of the program.
  TVELLForm* ContainingForm() const;

  /// Pop-ups keep no placement.
  void ApplyFormPlacement() override {}
  virtual void ApplicationDeactivated();
  /// True when the focus is in the pop-up or on one of FocussableControls.
  virtual bool OwnsFocus() const;
  /// Closes unless the pointer is over a trigger control or OwnsFocus.
  void AutoHideCheck();

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;

private:
  std::vector<QPointer<QWidget>> fTrigger;
  std::vector<QPointer<QWidget>> fFocussableControls;
  bool fDropShadow = true;
};

} // namespace norvane
