/*
 * Turns a key combination typed by the user into a 16-bit shortcut value, grabs it through the
 * supplied services and stores it in the options. Showing the form releases the current grab and
 * loads the stored value into the edit. From there either Apply registers and stores a new value,
 * or closeEvent registers the old one again. fApplied carries that outcome from Apply to
 * closeEvent, and showEvent resets it for the next showing.
 */
#include "app/HotkeyDialog.h"

#include "app/MainFormHotkey.h"
#include "foundation/Exceptions.h"
#include "settings/Options.h"
#include "ui/Dialogs.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace norvane {

namespace {

// Modifier flags lie above the low byte, so they combine with an 8-bit key code without touching
// it.
constexpr uint16_t cShift = 0x2000;
constexpr uint16_t cCtrl = 0x4000;
constexpr uint16_t cAlt = 0x8000;

/// The virtual key code of a Qt key; 0 for a key that cannot be a hotkey.
uint8_t VirtualKeyOf(int pKey) {
  // Qt numbers these keys by their ASCII codes, so the value is kept as it is: 'U' gives 0x55.
  if ((pKey >= '0' && pKey <= '9') || (pKey >= 'A' && pKey <= 'Z'))
    return static_cast<uint8_t>(pKey);
  // Qt's function keys are consecutive, so the offset from F1 carries over: F5 gives 0x70 + 4 =
  // 0x74.
  if (pKey >= Qt::Key_F1 && pKey <= Qt::Key_F24)
    return static_cast<uint8_t>(0x70 + (pKey - Qt::Key_F1));
  switch (pKey) {
  case Qt::Key_Space:
    return 0x20;
  case Qt::Key_Insert:
    return 0x2D;
  case Qt::Key_Delete:
    return 0x2E;
  case Qt::Key_Home:
    return 0x24;
  case Qt::Key_End:
    return 0x23;
  default:
    return 0;
  }
}

} // namespace

uint16_t KeySequenceToShortCut(const QKeySequence& pSequence) {
  if (pSequence.isEmpty())
    return 0;
  // Only the first combination counts; further ones in the sequence are ignored. The check for an
  // empty sequence must come before this access.
  const QKeyCombination combination = pSequence[0];
  const uint8_t key = VirtualKeyOf(combination.key());
  if (!key)
    return 0;
  // The key fills the low byte and the modifiers are or-ed in above it: Ctrl+Shift+U becomes 0x55
  // | 0x2000 | 0x4000 = 0x6055.
  uint16_t shortCut = key;
  const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
  if (modifiers & Qt::ShiftModifier)
    shortCut |= cShift;
  if (modifiers & Qt::ControlModifier)
    shortCut |= cCtrl;
  if (modifiers & Qt::AltModifier)
    shortCut |= cAlt;
  return shortCut;
}

TChooseHotkeyForm::TChooseHotkeyForm(QWidget* pOwner, TGlobalOptions& pOptions,
                                     THotkeyServices pServices)
    : TVELLForm(pOwner, "ChooseHotkeyForm"), fOptions(pOptions), fServices(std::move(pServices)) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetPosition(TPosition::poMainFormCenter);
  SetCaptionText(Translate("Norvane hotkey"));
  auto* layout = new QVBoxLayout(this);
  // Ctrl+U is only a starting value: showEvent replaces it with the stored shortcut.
  fHotkeyEdit = new QKeySequenceEdit(ShortCutToKeySequence(0x4000 | 'U'), this);
  fHotkeyEdit->setObjectName("HotkeyEdit");
  // The filter lets the form see key presses before the edit handles them.
  fHotkeyEdit->installEventFilter(this);
  layout->addWidget(fHotkeyEdit);
  fErrorLabel = new QLabel(this);
  fErrorLabel->setObjectName("ErrorLabel");
  fErrorLabel->setWordWrap(true);
  fErrorLabel->hide();
  layout->addWidget(fErrorLabel);
  fOKButton = new QPushButton(QString::fromStdString(Translate("Apply")), this);
  fOKButton->setObjectName("OKButton");
  fOKButton->setDefault(true);
  layout->addWidget(fOKButton, 0, Qt::AlignRight);
  connect(fOKButton, &QPushButton::clicked, this, [this] { Apply(); });
}

bool TChooseHotkeyForm::Apply() {
  const QKeySequence sequence = fHotkeyEdit->keySequence();
  const uint16_t shortCut = KeySequenceToShortCut(sequence);
  // Tested before the value, because an empty sequence and an unusable key both convert to 0 but
  // need different answers.
  if (sequence.isEmpty()) {
    // No combination: the hotkey is released, nothing is grabbed.
    if (fServices.Unregister)
      fServices.Unregister();
  } else if (!shortCut) {
    ShowError(QString::fromStdString(
        fmt::format(fmt::runtime(Translate("{} cannot be used as a hotkey: choose a letter, a "
                                           "digit, a function key, Space, Insert, Delete, Home "
                                           "or End with Ctrl, Alt or Shift.")),
                    sequence.toString(QKeySequence::NativeText).toStdString())));
    return false;
  } else if (!fServices.Register || !fServices.Register(shortCut)) {
    // A failed grab has two possible reasons. Without an Available service, grabbing counts as
    // possible and the message blames another program.
    const bool available = !fServices.Available || fServices.Available();
    ShowError(QString::fromStdString(
        available ? fmt::format(fmt::runtime(Translate("{} is used by another program: choose "
                                                       "another combination.")),
                                ShortCutToText(shortCut))
                  : Translate("This desktop lets no program grab a global hotkey (it needs "
                              "an X11 session).")));
    return false;
  }
  // Reached only after a successful grab or a release; the release stores 0, which closeEvent and
  // showEvent read back as no hotkey.
  fOptions.SetActivateShortcut(shortCut);
  // Must be set before close(), which runs closeEvent synchronously; otherwise the stored shortcut
  // would be registered a second time.
  fApplied = true;
  fErrorLabel->hide();
  SetModalResult(mrOk);
  close();
  return true;
}

void TChooseHotkeyForm::ShowError(const QString& pText) {
  fErrorLabel->setText(pText);
  fErrorLabel->show();
}

void TChooseHotkeyForm::showEvent(QShowEvent* pEvent) {
  TVELLForm::showEvent(pEvent);
  fApplied = false;
  fErrorLabel->hide();
  fHotkeyEdit->setKeySequence(ShortCutToKeySequence(fOptions.GetActivateShortcut()));
  // Pressing the current combination in the edit types it instead of
  // toggling the main window.
  if (fServices.Unregister)
    fServices.Unregister();
  fHotkeyEdit->setFocus();
}

void TChooseHotkeyForm::closeEvent(QCloseEvent* pEvent) {
  TVELLForm::closeEvent(pEvent);
  // If the base class rejected the close, the dialog stays open and the hotkey must remain
  // released.
  if (!pEvent->isAccepted() || fApplied)
    return;
  // Closed without Apply: the stored combination is grabbed again.
  if (const uint16_t stored = fOptions.GetActivateShortcut(); stored && fServices.Register)
    fServices.Register(stored);
}

bool TChooseHotkeyForm::eventFilter(QObject* pWatched, QEvent* pEvent) {
  // Enter applies; the edit would take it as the combination.
  if (pWatched == fHotkeyEdit && pEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        key->modifiers() == Qt::NoModifier) {
      Apply();
      // Returning true consumes the key press, so the edit never receives it, even when Apply
      // refused the combination.
      return true;
    }
  }
  return TVELLForm::eventFilter(pWatched, pEvent);
}

} // namespace norvane
