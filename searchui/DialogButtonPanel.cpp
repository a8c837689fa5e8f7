/*
 * Builds the OK, Cancel and Help row of a dialog and wires its buttons and F1 to the dialog. Both
 * ways to the help, the Help button and a key filter installed on the dialog, end in the same
 * function with the same help context; a caller that passes none gets ShowProgramHelp, which opens
 * the address worked out from the program's folder and the current language.
 */
#include "searchui/DialogButtonPanel.h"

#include "foundation/SysUtils.h"
#include "services/Localization.h"
#include "ui/Dialogs.h"
#include "ui/Form.h"
#include "ui/Translate.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLayout>
#include <QPushButton>

namespace norvane {
namespace {

class THelpKeyFilter final : public QObject {
public:
  THelpKeyFilter(QObject* pOwner, std::function<void()> pShowHelp)
      : QObject(pOwner), fShowHelp(std::move(pShowHelp)) {}
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
    // Watches its parent, the dialog, alone: a key press that a focused child accepts stays there,
    // one it ignores is passed up by Qt and arrives here. The modifiers must be empty, so Shift+F1
    // goes on to the dialog.
    if (pWatched == parent() && pEvent->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(pEvent);
      if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
        fShowHelp();
        return true;
      }
    }
    return false;
  }

private:
  std::function<void()> fShowHelp;
};

} // namespace

void ShowProgramHelp(int pHelpContext) {
  TDialog::OpenUrl(HelpAddressFor(TSystem::GetExecutingDir(), TLocalization::GetCurrentLanguage(),
                                  pHelpContext));
}

QDialogButtonBox* AddDialogButtonPanel(QDialog& pDialog, int pHelpContext,
                                       std::function<void(int)> pShowHelp) {
  if (!pShowHelp)
    pShowHelp = ShowProgramHelp;
  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, &pDialog);
  buttons->setObjectName(QStringLiteral("ButtonPanel"));
  QPushButton* help = buttons->button(QDialogButtonBox::Help);
  help->setObjectName(QStringLiteral("HelpBtn"));
  help->setText(Tr("Help (F1)"));
  help->setToolTip(Tr("Display help file."));
  // Only OK is a default button: Enter anywhere else in the dialog means OK.
  help->setAutoDefault(false);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName(QStringLiteral("OkBtn"));
  ok->setText(Tr("&OK"));
  ok->setToolTip(Tr("Apply changes and close dialog."));
  ok->setDefault(true);
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  cancel->setText(Tr("&Cancel"));
  cancel->setToolTip(Tr("Discard changes and close dialog."));
  cancel->setAutoDefault(false);
  pDialog.setProperty("helpContext", pHelpContext);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &pDialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &pDialog, &QDialog::reject);
  // The closure holds its own copy of pShowHelp, since the parameter is gone by the time the
  // button is pressed.
  QObject::connect(buttons, &QDialogButtonBox::helpRequested, &pDialog,
                   [pShowHelp, pHelpContext] { pShowHelp(pHelpContext); });
  // F1 that no control of the dialog took reaches the dialog.
  pDialog.installEventFilter(
      new THelpKeyFilter(&pDialog, [pShowHelp, pHelpContext] { pShowHelp(pHelpContext); }));
  // Without a layout the row is still a child of the dialog, but nothing places it.
  if (QLayout* layout = pDialog.layout())
    layout->addWidget(buttons);
  return buttons;
}

} // namespace norvane
