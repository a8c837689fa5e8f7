// The one registration function of the shell folder, called by start-up and
// by the tests that need the shell's hooks in the lower layers.
#pragma once

namespace norvane {

class TVellGlobalContainer;

/// Installs what the shell layer offers the layers below it: the resolver
/// of shortcuts for the path routines (symbolic links and .desktop links of
/// type Link, foundation/PathUtils.h), and the system image list as the
/// source of the item model's file-type icon indexes, so that items and
/// shell lists share one numbering. Start-up calls it before the
/// container's Build; repeating it is harmless.
void RegisterShellServices(TVellGlobalContainer& pContainer);

} // namespace norvane
