#include "shellui/detail/ShellMenuActions.h"

#include "shellui/detail/QtText.h"

#include <QIcon>
#include <QMenu>

namespace norvane::shellui_detail {

void AddShellMenuItems(QMenu& pMenu, const std::vector<TShellMenuItem>& pItems,
                       std::unordered_map<QAction*, std::string>& pVerbs,
                       const std::function<bool(std::string_view pVerb)>& pSkip) {
  for (const TShellMenuItem& item : pItems) {
    if (item.IsSeparator) {
      pMenu.addSeparator();
      continue;
    }
    if (!item.Verb.empty() && pSkip && pSkip(item.Verb))
      continue;
    if (!item.SubItems.empty()) {
      QMenu* sub = pMenu.addMenu(ToQ(item.Caption));
      AddShellMenuItems(*sub, item.SubItems, pVerbs, pSkip);
      continue;
    }
    QAction* action = pMenu.addAction(ToQ(item.Caption));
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

} // namespace norvane::shellui_detail
