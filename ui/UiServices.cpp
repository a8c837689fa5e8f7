/*
 * Connects the lower layers, which know only interfaces and callbacks, to Qt dialogs, fonts and
 * keyboard. RegisterUiServices installs an adapter in each hook and UnregisterUiServices empties
 * the same hooks. Calls may then arrive from other threads, so the report box, the modifier query
 * and the dpi query are passed to the GUI thread, while key strokes are queued there. The font
 * source instead answers from a copy taken at registration, which therefore needs a running
 * QApplication.
 */
#include "ui/UiServices.h"

#include "concurrency/Dispatcher.h"
#include "foundation/Exceptions.h"
#include "foundation/SysUtils.h"
#include "platform/Diagnostics.h"
#include "services/ApplicationHelper.h"
#include "services/ExceptionReport.h"
#include "services/GlobalContainer.h"
#include "services/Progress.h"
#include "settings/GlobalOptions.h"
#include "settings/SerializableObjects.h"
#include "ui/Dialogs.h"
#include "ui/ProgressDialog.h"
#include "ui/Style.h"

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <set>

namespace norvane {
namespace {

QString ToQ(std::string_view pText) {
  // The length is passed along because a string_view need not end in a zero byte.
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

std::string Field(const TReportFields& pFields, std::string_view pName) {
  // The first field of that name wins; a missing one gives an empty text, so a caption is blank
  // rather than an error.
  for (const auto& [name, value] : pFields)
    if (name == pName)
      return value;
  return {};
}

/// Runs pCall on the GUI thread and returns its result.
template <typename F> auto OnGuiThread(F pCall) -> decltype(pCall()) {
  // Called directly on the GUI thread, with no detour through the dispatcher.
  if (TDispatcher::IsMainThread())
    return pCall();
  // The result type must be default-constructible and assignable. Both pCall and result are
  // captured by reference, so this relies on Synchronize returning only after the call has run.
  decltype(pCall()) result{};
  TDispatcher::Synchronize([&] { result = pCall(); });
  return result;
}

// --- The error dialog of foundation/ ----------------------------------------------

class TQtErrorDialog : public IErrorDialog {
public:
  int ShowError(const Exception& pException, std::string_view pAdditionalMessage,
                bool pAppendMessage) override {
    return static_cast<int>(TDialog::ShowError(pException, pAdditionalMessage, pAppendMessage));
  }
};

// --- The report box of the exception reports --------------------------------------

/// The report of an exception that nobody handled: what happened, the
/// report itself behind "show bug report", and whether to go on or close.
void ShowReportBox(const TExceptionReportResult& pReport) {
  // Builds the box by hand from the report texts, runs it modally and returns once it is closed.
  // Needs the GUI thread; the ShowReport callback in RegisterUiServices sees to that.
  const TReportFields texts = TExceptionLogUtils::ReportTexts();
  // The parent may destroy the box while exec runs its event loop; the QPointer then becomes null
  // instead of dangling. Without an active window the box has no parent.
  QPointer<QDialog> box = new QDialog(QApplication::activeWindow());
  box->setObjectName(QStringLiteral("ExceptionReportDialog"));
  box->setWindowTitle(ToQ(Field(texts, "TitleBar")));
  const int margin = ScaleToControlDpi(box, 12);
  auto* root = new QVBoxLayout(box);
  root->setContentsMargins(margin, margin, margin, margin);
  auto* message = new QLabel(ToQ(Field(texts, "ExceptMsg")).replace("\r\n", "\n"), box);
  // An exception message may contain characters such as "<", which automatic format detection
  // could take for markup.
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  root->addWidget(message);
  auto* details = new QPlainTextEdit(ToQ(pReport.ReportText), box);
  details->setObjectName(QStringLiteral("ReportText"));
  details->setReadOnly(true);
  // Hidden until the show button is pressed; the button then disables itself, as the report is not
  // hidden again.
  details->setVisible(false);
  details->setMinimumSize(ScaleToControlDpi(box, 520), ScaleToControlDpi(box, 260));
  root->addWidget(details, 1);
  auto* buttons = new QHBoxLayout();
  auto* show = new QPushButton(ToQ(Field(texts, "ShowBtnCaption")), box);
  show->setObjectName(QStringLiteral("ShowButton"));
  QObject::connect(show, &QPushButton::clicked, box, [details, show] {
    details->setVisible(true);
    show->setEnabled(false);
  });
  buttons->addWidget(show);
  buttons->addStretch(1);
  auto* go = new QPushButton(ToQ(Field(texts, "ContinueBtnCaption")), box);
  go->setObjectName(QStringLiteral("ContinueButton"));
  // Enter continues the program, so closing it takes a deliberate choice.
  go->setDefault(true);
  QObject::connect(go, &QPushButton::clicked, box, &QDialog::accept);
  auto* close = new QPushButton(ToQ(Field(texts, "CloseBtnCaption")), box);
  close->setObjectName(QStringLiteral("CloseButton"));
  QObject::connect(close, &QPushButton::clicked, box, [box] {
    // The dialog is ended before termination is asked for. Escape or the window's own close button
    // also rejects, but does not pass through here, so the program then goes on.
    box->reject();
    TApplicationHelper::TerminateSecure();
  });
  buttons->addWidget(go);
  buttons->addWidget(close);
  root->addLayout(buttons);
  // Lives until the function returns and so spans the whole of exec.
  TModalScope modal;
  box->exec();
  // Does nothing when the parent has already deleted the box, since data() is then null.
  delete box.data();
}

TOutOfMemoryChoice AskOutOfMemory(std::string_view pTitle, std::string_view pText) {
  switch (TDialog::Show(
      pTitle, pText, TVellDialogType::dtError,
      {TVellDialogButton::dbAbort, TVellDialogButton::dbRetry, TVellDialogButton::dbIgnore},
      TVellDialogResult::drAbort)) {
  case TVellDialogResult::drRetry:
    return TOutOfMemoryChoice::omRetry;
  case TVellDialogResult::drIgnore:
    return TOutOfMemoryChoice::omIgnore;
  // Abort, and any result other than retry or ignore, ends up here.
  default:
    return TOutOfMemoryChoice::omAbort;
  }
}

// --- Font and keyboard -----------------------------------------------------------------

/// The desktop's fonts, read once on the GUI thread at registration, so that
/// any thread may ask.
class TQtFontSource : public IFontSource {
public:
  TQtFontSource() : fDefault(QApplication::font().family().toStdString()) {
    // Names are kept in lower case and IsFontInstalled lowers its argument the same way, so
    // "DejaVu Sans" and "dejavu sans" match. Fonts installed after registration are not seen.
    for (const QString& family : QFontDatabase::families())
      fFamilies.insert(family.toLower().toStdString());
  }
  std::string DefaultFontName() override { return fDefault; }
  bool IsFontInstalled(std::string_view pFontName) override {
    return fFamilies.count(ToQ(pFontName).toLower().toStdString()) > 0;
  }

private:
  const std::string fDefault;
  std::set<std::string> fFamilies;
};

class TQtKeyboard : public IKeyboardState {
public:
  bool IsModifierDown(TShiftFlag pModifier) override {
    // Asks the platform for the keys held at this moment, whereas keyboardModifiers() would give
    // the state as of the last event handled.
    const Qt::KeyboardModifiers modifiers =
        OnGuiThread([] { return QGuiApplication::queryKeyboardModifiers(); });
    switch (pModifier) {
    case TShiftFlag::ssShift:
      return modifiers.testFlag(Qt::ShiftModifier);
    case TShiftFlag::ssAlt:
      return modifiers.testFlag(Qt::AltModifier);
    case TShiftFlag::ssCtrl:
      return modifiers.testFlag(Qt::ControlModifier);
    default:
      return false;
    }
  }
  // Translates the key code and shift state into a Qt press and release and returns before they
  // are delivered. The key's text is worked out here, because text fields insert an event's text
  // and not its key.
  void SendKeyStroke(uint16_t pKeyCode, TShiftState pShift, bool /*pSpecialKey*/) override {
    const int key = QtKeyOfVirtualKey(pKeyCode);
    // A code without a Qt counterpart is dropped silently.
    if (key == 0)
      return;
    Qt::KeyboardModifiers modifiers;
    if (pShift.Contains(TShiftFlag::ssShift))
      modifiers |= Qt::ShiftModifier;
    if (pShift.Contains(TShiftFlag::ssCtrl))
      modifiers |= Qt::ControlModifier;
    if (pShift.Contains(TShiftFlag::ssAlt))
      modifiers |= Qt::AltModifier;
    // Qt's letter keys are the upper case codes: B is 66, and 66 - 65 + 97 gives 98, "b", unless
    // Shift is held. Letters with Ctrl or Alt carry no text, nor do digits with any modifier; a
    // space carries its text in every case.
    QString text;
    if (key >= Qt::Key_A && key <= Qt::Key_Z &&
        !(modifiers & (Qt::ControlModifier | Qt::AltModifier)))
      text = QChar(modifiers.testFlag(Qt::ShiftModifier) ? key : key - Qt::Key_A + 'a');
    else if (key >= Qt::Key_0 && key <= Qt::Key_9 && modifiers == Qt::NoModifier)
      text = QChar(key);
    else if (key == Qt::Key_Space)
      text = QStringLiteral(" ");
    // The values are captured by copy because the caller has returned by the time this runs. The
    // target is also looked up then, so the stroke goes to whichever widget has the focus at
    // delivery.
    TDispatcher::Queue([key, modifiers, text] {
      QWidget* target = QApplication::focusWidget();
      if (!target)
        target = QApplication::activeWindow();
      // With neither a focus widget nor an active window the stroke is lost.
      if (!target)
        return;
      // sendEvent delivers at once and takes no ownership, so both events can live on the stack.
      QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
      QCoreApplication::sendEvent(target, &press);
      QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
      QCoreApplication::sendEvent(target, &release);
    });
  }
};

} // namespace

int QtKeyOfVirtualKey(uint16_t pKeyCode) {
  if ((pKeyCode >= 'A' && pKeyCode <= 'Z') || (pKeyCode >= '0' && pKeyCode <= '9'))
    return pKeyCode; // Qt's letters and digits are their ASCII codes
  // Qt numbers its function keys in sequence as well: 0x74 is 4 past 0x70 and gives F1 + 4, which
  // is F5. The upper end, 0x87, gives F24.
  if (pKeyCode >= 0x70 && pKeyCode <= 0x87)
    return Qt::Key_F1 + (pKeyCode - 0x70);
  switch (pKeyCode) {
  case 0x08:
    return Qt::Key_Backspace;
  case 0x09:
    return Qt::Key_Tab;
  case 0x0D:
    return Qt::Key_Return;
  case 0x1B:
    return Qt::Key_Escape;
  case 0x20:
    return Qt::Key_Space;
  case 0x21:
    return Qt::Key_PageUp;
  case 0x22:
    return Qt::Key_PageDown;
  case 0x23:
    return Qt::Key_End;
  case 0x24:
    return Qt::Key_Home;
  case 0x25:
    return Qt::Key_Left;
  case 0x26:
    return Qt::Key_Up;
  case 0x27:
    return Qt::Key_Right;
  case 0x28:
    return Qt::Key_Down;
  case 0x2D:
    return Qt::Key_Insert;
  case 0x2E:
    return Qt::Key_Delete;
  case 0x5D:
    return Qt::Key_Menu;
  // Zero means no counterpart; SendKeyStroke tests for it.
  default:
    return 0;
  }
}

// Turns a request from below the user interface into a task dialog and returns the id of one of
// its buttons, or its default.
int ShowTaskDialogRequest(const TTaskDialogRequest& pRequest) {
  TTaskDialogProperties properties =
      TTaskDialogProperties::Minimal(pRequest.MainText, pRequest.Content);
  // An empty title leaves the caption that Minimal set.
  if (!pRequest.Title.empty())
    properties.DialogCaption = pRequest.Title;
  properties.IconType =
      pRequest.WarningIcon ? TVellDialogIcon::diWarning : TVellDialogIcon::diBlank;
  // Each button keeps the caller's own id, which is what the answer is compared with below.
  for (const TTaskDialogButton& button : pRequest.Buttons)
    properties.CustomButtons().Add(button.Text, button.Note, button.Id);
  properties.DefaultButton = pRequest.DefaultButton;
  const int answer = TDialog::ShowTaskDialog(properties);
  // Closing the window picks no button: the default one stands.
  const bool known = std::any_of(pRequest.Buttons.begin(), pRequest.Buttons.end(),
                                 [answer](const TTaskDialogButton& b) { return b.Id == answer; });
  // With buttons 100 and 101 and default 101, an answer of 100 is returned as it is, while an
  // answer of 2 matches neither and becomes 101.
  return known ? answer : pRequest.DefaultButton;
}

void ShowDamagedSettingsNotice(const std::string& pFileName, const std::string& pKeptAs,
                               const std::string& pReason) {
  try {
    // An empty pKeptAs means that no copy was set aside, which selects the other wording and
    // leaves out the "Kept as:" line below.
    const std::string text =
        pKeptAs.empty()
            ? Translate("The settings file could not be read; the default settings are used "
                        "and the file is left as it is.")
            : Translate("The settings file could not be read; the default settings are used. "
                        "The damaged file was kept aside.");
    std::string details = text + "\r\n\r\n" + pFileName + "\r\n" + pReason;
    if (!pKeptAs.empty())
      details += "\r\n" + Translate("Kept as:") + " " + pKeptAs;
    TTaskDialogProperties properties =
        TTaskDialogProperties::Minimal(Translate("The settings could not be read"), details);
    properties.IconType = TVellDialogIcon::diWarning;
    properties.CommonButtons = {TVellDialogButton::dbOk};
    TDialog::ShowTaskDialog(properties);
  } catch (...) {
    // A notice must not stop the settings from loading; the message
    // manager has the warning already.
    HandleApplicationException(std::current_exception(), "ShowDamagedSettingsNotice");
  }
}

// Must run on the GUI thread with the QApplication in place, because the font source reads its
// fonts in its constructor.
void RegisterUiServices(TVellGlobalContainer& /*pContainer*/) {
  SetErrorDialog(std::make_shared<TQtErrorDialog>());
  SetProgressDialogFactory(&CreateProgressDialog);
  // Filled completely before it is handed over, so the three callbacks take effect together.
  TExceptionReportUi ui;
  ui.ShowError = [](std::string_view pTitle, std::string_view pText) {
    TDialog::ShowError(pTitle, pText, TVellDialogType::dtError, {TVellDialogButton::dbClose},
                       TVellDialogResult::drClose, {});
  };
  ui.AskOutOfMemory = &AskOutOfMemory;
  ui.ShowReport = [](const TExceptionReportResult& pReport) {
    // The box consists of widgets and so must be built on the GUI thread. pReport is captured by
    // reference, which holds only while the calling thread waits.
    if (TDispatcher::IsMainThread())
      ShowReportBox(pReport);
    else
      TDispatcher::Synchronize([&] { ShowReportBox(pReport); });
  };
  TExceptionLogUtils::SetUi(std::move(ui));
  TVellGlobalOptions::SetOnDamagedSettingsFile(&ShowDamagedSettingsNotice);
  SetTaskDialogHandler(&ShowTaskDialogRequest);
  TSystem::SetFontSource(std::make_shared<TQtFontSource>());
  TKeyboard::SetKeyboardState(std::make_shared<TQtKeyboard>());
  SetControlPixelsPerInchSource([](const IRttiObject& pObject) -> std::optional<int> {
    // A cast across to an unrelated interface: objects that are no control, or whose control is
    // null, give no value and leave the resolution to the caller.
    const auto* control = dynamic_cast<const IControlObject*>(&pObject);
    if (!control || !control->Control())
      return std::nullopt;
    // LogicalDpi may run on the GUI thread only. It is asked anew on each call, so moving a window
    // to another screen is taken into account; the control has to outlive the call.
    return OnGuiThread([control] { return LogicalDpi(control->Control()); });
  });
}

// Empties every hook that RegisterUiServices fills; a hook added there needs its counterpart here,
// or it would keep pointing at Qt objects after the user interface is gone.
void UnregisterUiServices() {
  SetErrorDialog(nullptr);
  SetProgressDialogFactory(nullptr);
  TExceptionLogUtils::SetUi({});
  TVellGlobalOptions::SetOnDamagedSettingsFile(nullptr);
  SetTaskDialogHandler(nullptr);
  TSystem::SetFontSource(nullptr);
  TKeyboard::SetKeyboardState(nullptr);
  SetControlPixelsPerInchSource(nullptr);
}

} // namespace norvane
