// Pieces of the shell controls' commands that the file lists, the shell
// folder list and the shell tree share: the shell layer's context-menu model
// (shell/VistrelCommands.h) as a Qt menu, and a rename that never replaces
// an entry.
#pragma once

#include "shell/VistrelCommands.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QAction;
class QMenu;

namespace norvane::shellui_detail {

/// Fills pMenu with the entries of the menu model (submenus, the default
/// entry in bold, theme icons); pVerbs learns each action's verb. Entries
/// whose verb pSkip answers true for are left out, and so is a separator
/// that would end the menu. Each action's object name is its verb. GUI
/// thread only.
void AddShellMenuItems(QMenu& pMenu, const std::vector<TShellMenuItem>& pItems,
                       std::unordered_map<QAction*, std::string>& pVerbs,
                       const std::function<bool(std::string_view pVerb)>& pSkip);

/// Renames pOldPath to pNewPath, claiming the new name in the same step
/// (RENAME_NOREPLACE), so an entry made there meanwhile is never replaced;
/// file systems without that step get a check just before. "" on success,
/// else the path concerned and the system's text. Blocking.
std::string RenameWithoutReplacing(const std::string& pOldPath, const std::string& pNewPath);

} // namespace norvane::shellui_detail
