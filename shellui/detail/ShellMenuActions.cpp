/*
 * Turns a menu model into Qt actions and renames files without overwriting. AddShellMenuItems
 * calls itself for submenus with the same pVerbs, so one map covers the whole menu tree.
 * RenameWithoutReplacing stands apart and shares no state with it.
 */
#include "shellui/detail/ShellMenuActions.h"

#include "shellui/detail/QtText.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace norvane::shellui_detail {

void AddShellMenuItems(QMenu& pMenu, const std::vector<TShellMenuItem>& pItems,
                       std::unordered_map<QAction*, std::string>& pVerbs,
                       const std::function<bool(std::string_view pVerb)>& pSkip) {
  for (const TShellMenuItem& item : pItems) {
    if (item.IsSeparator) {
      pMenu.addSeparator();
      continue;
    }
    // Asked before the submenu check, so a skipped verb on a submenu drops its whole branch.
    if (!item.Verb.empty() && pSkip && pSkip(item.Verb))
      continue;
    if (!item.SubItems.empty()) {
      QMenu* sub = pMenu.addMenu(ToQ(item.Caption));
      AddShellMenuItems(*sub, item.SubItems, pVerbs, pSkip);
      continue;
    }
    QAction* action = pMenu.addAction(ToQ(item.Caption));
    action->setObjectName(ToQ(item.Verb));
    if (!item.Icon.empty())
      action->setIcon(QIcon::fromTheme(ToQ(item.Icon)));
    if (item.IsDefault)
      pMenu.setDefaultAction(action);
    pVerbs.emplace(action, item.Verb);
  }
  // A skipped entry can leave a separator at the end.
  while (!pMenu.actions().isEmpty() && pMenu.actions().back()->isSeparator())
    pMenu.removeAction(pMenu.actions().back());
}

std::string RenameWithoutReplacing(const std::string& pOldPath, const std::string& pNewPath) {
  if (::renameat2(AT_FDCWD, pOldPath.c_str(), AT_FDCWD, pNewPath.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  // EINVAL and ENOSYS can mean that the flag or the call is not supported; other errors are final.
  if (errno != EINVAL && errno != ENOSYS)
    return (errno == EEXIST ? pNewPath : pOldPath) + ": " + std::strerror(errno);
  struct stat info {};
  // lstat does not follow links, so a dangling link also counts as a taken name.
  if (::lstat(pNewPath.c_str(), &info) == 0)
    return pNewPath + ": " + std::strerror(EEXIST);
  if (::rename(pOldPath.c_str(), pNewPath.c_str()) != 0)
    return pOldPath + ": " + std::strerror(errno);
  return {};
}

} // namespace norvane::shellui_detail
