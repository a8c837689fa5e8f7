// The search box's filter dialogs for screenshots:
//   --groups-dialog    "Edit File Groups" over the program's groups, "Images"
//                      selected (--groups-menu: with the tree's menu open)
//   --content-dialog   "Edit File Extensions For Content Search" over the
//                      program's default list
//   --exclude-dialog   "Exclude Filter" with the default filters and two of
//                      the user's own
#include "searchui/ExcludePatternDialog.h"
#include "searchui/FileContentFilterDialog.h"
#include "searchui/FileGroupEdit.h"
#include "searchui/FileGroupsDialog.h"
#include "searchui/PatternGridRules.h"
#include "settings/OptionsFilters.h"
#include "settings/PatternLists.h"
#include "shellui/ShellPixels.h"

#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>
#include <memory>
#include <string_view>

namespace norvane {

int RunDialogsDemo(std::string_view pWhich) {
  // The icons of file types come from the desktop's icon theme.
  RegisterShellUiPixels();
  if (pWhich == "--groups-dialog" || pWhich == "--groups-menu") {
    auto groups = std::make_shared<TNVFileTypes>();
    TFileGroupsOptionForm dialog(nullptr, [groups] { return groups; }, {});
    dialog.SetSelectedGroupCaption("Images");
    dialog.show();
    if (pWhich == "--groups-menu")
      QTimer::singleShot(300, &dialog, [&dialog] {
        QTreeWidget* tree = dialog.Frame()->Tree();
        const QRect row = tree->visualItemRect(tree->currentItem());
        emit tree->customContextMenuRequested(row.center());
      });
    return QApplication::exec();
  }
  if (pWhich == "--content-dialog") {
    TFileContentFilterForm dialog(
        nullptr, [] { return DefaultFileContentIncludes(); }, [](std::vector<std::string>) {});
    dialog.show();
    return QApplication::exec();
  }
  auto options = std::make_shared<TNRVFilterOptions>();
  options->GetExcludePatterns()->AddStrings("*\\$Recycle.Bin*;*\\System Volume Information*",
                                            TPatternType::ptyExclude);
  options->GetExcludePatterns()->AddStrings("*.tmp;node_modules", TPatternType::ptyExclude);
  TExcludePatternOptionForm dialog(nullptr, *options, {});
  dialog.LoadPatterns();
  dialog.show();
  return QApplication::exec();
}

} // namespace norvane
