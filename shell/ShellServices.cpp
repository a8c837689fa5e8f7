/*
 * Plugs the shell layer into hooks of the lower layers: a resolver that gives a shortcut's target
 * as a display path, and the source of file-type icons.
 */
#include "shell/ShellServices.h"

#include "foundation/PathUtils.h"
#include "shell/ItemIdList.h"
#include "shell/MimeTypes.h"
#include "shell/SystemImageList.h"

#include <memory>

namespace norvane {
namespace {

class TShellShortcutResolver : public IShortcutResolver {
public:
  std::string GetShortcutTarget(std::string_view pPath) override {
    TItemIdListPtr target = TShellLinkHelper::Resolve(pPath);
    // Empty text tells the caller that no target was found.
    return target ? target->DisplayPath() : std::string();
  }
};

} // namespace

void RegisterShellServices(TVellGlobalContainer& pContainer) {
  (void)pContainer; // nothing of the shell is resolved by interface yet
  SetShortcutResolver(std::make_shared<TShellShortcutResolver>());
  SetFileTypeIcons(std::make_shared<TSystemImageListFileTypeIcons>());
}

} // namespace norvane
