// Pieces of the shell tree's commands that other shell controls can use as
// they stand: a Qt menu filled from the shell layer's menu model
// (shell/VistrelCommands.h) and a rename that never replaces an entry.
#pragma once

#include "shell/VistrelCommands.h"

#include <string>
#include <unordered_map>
#include <vector>

class QAction;
class QMenu;

namespace norvane::detail {

/// Fills pMenu with the entries of the shell layer's menu model (submenus,
/// the default entry in bold, theme icons); pVerbs learns each action's
/// verb. "properties" has nobody here to carry it out and is left out.
void AddShellMenuEntries(QMenu& pMenu, const std::vector<TShellMenuItem>& pItems,
                         std::unordered_map<QAction*, std::string>& pVerbs);

/// Renames pOldPath to pNewPath, claiming the new name in the same step
/// (RENAME_NOREPLACE), so an entry made there meanwhile is never replaced;
/// file systems without that step get a check just before. "" on success,
/// else the path concerned and the system's text. Blocking.
std::string RenameWithoutReplacing(const std::string& pOldPath, const std::string& pNewPath);

} // namespace norvane::detail
