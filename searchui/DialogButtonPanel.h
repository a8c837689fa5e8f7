// The bottom button row that the filter option dialogs share: "Help (F1)",
// then any buttons of the dialog's own, then "&OK" (the default button) and
// "&Cancel", with their hints. Help and F1 open the help of the dialog's
// help context.
//
// GUI thread only.
#pragma once

#include <functional>

class QDialog;
class QDialogButtonBox;

namespace norvane {

/// Opens the program's help at a help context (the local help, else the
/// online manual).
void ShowProgramHelp(int pHelpContext);

/// Makes the row as the last widget of pDialog's layout (which must exist).
/// OK accepts and Cancel rejects the dialog. pShowHelp: what Help and F1
/// do; empty: ShowProgramHelp.
QDialogButtonBox* AddDialogButtonPanel(QDialog& pDialog, int pHelpContext,
                                       std::function<void(int pHelpContext)> pShowHelp = {});

} // namespace norvane
