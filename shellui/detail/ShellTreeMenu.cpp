/*
 * Builds a Qt menu from the menu model and renames entries without overwriting.
 * AddShellMenuEntries fills submenus by calling itself with the same pVerbs, so actions at all
 * depths land in one map. The rename uses no state of the menu.
 */
#include "shellui/detail/ShellTreeMenu.h"

#include "foundation/StringUtils.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace norvane::detail {

void AddShellMenuEntries(QMenu& pMenu, const std::vector<TShellMenuItem>& pItems,
                         std::unordered_map<QAction*, std::string>& pVerbs) {
  for (const TShellMenuItem& item : pItems) {
    if (item.IsSeparator) {
      pMenu.addSeparator();
      continue;
    }
    // Stands before the submenu check, so a "properties" entry is dropped together with any
    // SubItems it has.
    if (SameText(item.Verb, "properties"))
      continue;
    const QString caption = QString::fromStdString(item.Caption);
    if (!item.SubItems.empty()) {
      AddShellMenuEntries(*pMenu.addMenu(caption), item.SubItems, pVerbs);
      continue;
    }
    QAction* action = pMenu.addAction(caption);
    action->setObjectName(QString::fromStdString(item.Verb));
    if (!item.Icon.empty())
      action->setIcon(QIcon::fromTheme(QString::fromStdString(item.Icon)));
    if (item.IsDefault)
      pMenu.setDefaultAction(action);
    // A submenu gets no entry of its own in the map, just the actions inside it.
    pVerbs.emplace(action, item.Verb);
  }
  // A skipped entry can leave a separator at the end.
  while (!pMenu.actions().isEmpty() && pMenu.actions().back()->isSeparator())
    pMenu.removeAction(pMenu.actions().back());
}

std::string RenameWithoutReplacing(const std::string& pOldPath, const std::string& pNewPath) {
  if (::renameat2(AT_FDCWD, pOldPath.c_str(), AT_FDCWD, pNewPath.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  // Moving a folder into itself also gives EINVAL; the plain rename below then reports it.
  if (errno != EINVAL && errno != ENOSYS)
    return (errno == EEXIST ? pNewPath : pOldPath) + ": " + std::strerror(errno);
  struct stat info {};
  if (::lstat(pNewPath.c_str(), &info) == 0)
    return pNewPath + ": " + std::strerror(EEXIST);
  if (::rename(pOldPath.c_str(), pNewPath.c_str()) != 0)
    return pOldPath + ": " + std::strerror(errno);
  return {};
}

} // namespace norvane::detail
