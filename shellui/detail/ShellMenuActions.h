// The shell layer's context-menu model (shell/VistrelCommands.h) as a Qt
// menu, for the file lists and the shell folder list alike. GUI thread only.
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
/// that would end the menu.
void AddShellMenuItems(QMenu& pMenu, const std::vector<TShellMenuItem>& pItems,
                       std::unordered_map<QAction*, std::string>& pVerbs,
                       const std::function<bool(std::string_view pVerb)>& pSkip);

} // namespace norvane::shellui_detail
