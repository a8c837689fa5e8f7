// The user interface's ends of the hooks that the core folders declare for
// it: the error dialog (foundation), the progress dialog factory, the
// exception report boxes (services), the damaged-settings notice, the task
// dialog of the elevation question and the pixels per inch of controls
// (settings), and the font and keyboard sources (foundation). Start-up and
// the tests call RegisterUiServices once the QApplication exists.
#pragma once

#include "settings/ContextMenuEntries.h"

#include <string>

namespace norvane {

class TVellGlobalContainer;

/// Installs the Qt implementations of every hook above. GUI thread, after
/// the QApplication was made.
void RegisterUiServices(TVellGlobalContainer& pContainer);
/// Removes them again (the core's defaults: no dialogs, no sources).
void UnregisterUiServices();

/// The task dialog handler of the settings: the request as a task dialog
/// (its buttons as command links with their notes); the id of the button
/// pressed, the default one when none was. Any thread.
int ShowTaskDialogRequest(const TTaskDialogRequest& pRequest);

/// The notice of a settings file that could not be read: a warning with the
/// file, the place it was kept and the reason. Any thread; never raises.
void ShowDamagedSettingsNotice(const std::string& pFileName, const std::string& pKeptAs,
                               const std::string& pReason);

/// The Windows virtual-key code of TKeyboard::SendKeyStroke as a Qt key
/// (letters, digits, the editing and cursor keys, F1 to F24); 0 for none.
int QtKeyOfVirtualKey(uint16_t pKeyCode);

} // namespace norvane
