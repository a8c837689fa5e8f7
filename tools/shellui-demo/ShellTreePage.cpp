// The page of norvane-shellui-demo --shelltree: the breadcrumb bar (with its
// history pane, refresh button and search field) over the shell tree of the
// whole file system, with check boxes, FOLDER located and checked, and
// optionally a drop-down, the chevron's list or the recent locations open.
#include "shellui/ShellBreadCrumbBar.h"
#include "shellui/ShellBreadCrumbBarPanes.h"
#include "shellui/ShellTree.h"
#include "ui/Style.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>

namespace norvane {

int RunShellTreePage(QApplication& pApplication, const std::string& pFolder, bool pMenu,
                     bool pChevron, bool pHistory, bool pNarrow, bool pPlaces) {
  QWidget window;
  window.setWindowTitle(QString::fromStdString("Shell tree - " + pFolder));
  auto* layout = new QVBoxLayout(&window);
  const int margin = ScaleToControlDpi(&window, 8);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(ScaleToControlDpi(&window, 6));
  auto* bar = new TVellShellBreadCrumbBar(&window);
  bar->SetVisiblePanes({TVellShellBreadCrumbBarPane::bpHistory,
                        TVellShellBreadCrumbBarPane::bpRefreshButton,
                        TVellShellBreadCrumbBarPane::bpSearchEdit});
  // Rooted at the desktop's places, as a file manager's address bar.
  bar->SetRootedAt(TVellShellFolder::SF_DESKTOP);
  bar->SetComboButtonHint("Previous locations");
  auto* tree = new TVellShellTree(&window);
  // What the file system keeps compressed shows in its colour.
  tree->SetColorCompressed(true);
  tree->SetColorEncrypted(true);
  auto* status = new QLabel(&window);
  layout->addWidget(bar);
  layout->addWidget(tree, 1);
  layout->addWidget(status);
  auto list = std::make_shared<TVellSelectionList>();
  tree->SetSelectionList(list);
  tree->SetCheckboxes(true);
  // The desktop's places: home, the file system and the other drives.
  tree->SetMultipleRoots(TMultipleRoots::mrAuto);
  list->AddPathToSelection(pFolder);
  tree->UpdateCheckStates();
  // The bar follows the tree, and the tree the bar.
  tree->OnSelectionChanged = [bar, status](const std::string& pPath) {
    bar->SetPath(pPath);
    status->setText(QString::fromStdString(pPath));
  };
  bar->OnPathChanged = [tree](const std::string& pPath) {
    tree->LocateNode(pPath, TLocateMode::lmSelect);
  };
  // A few folders visited, so that the history has entries.
  for (std::filesystem::path path = pFolder; path.has_relative_path(); path = path.parent_path())
    bar->SetPath(path.string());
  bar->SetPath(pFolder);
  tree->LocateNode(pFolder, TLocateMode::lmSelect);
  window.resize(ScaleToControlDpi(&window, pNarrow ? 420 : 760), ScaleToControlDpi(&window, 520));
  window.show();
  QTimer::singleShot(500, bar, [bar, pMenu, pChevron, pHistory, pPlaces] {
    const int segments = static_cast<int>(bar->SegmentPaths().size());
    if (pMenu)
      bar->ShowDropDown(segments > 1 ? segments - 2 : 0);
    if (pChevron)
      bar->ShowDropDown(std::max(bar->OverflowCount() - 1, 0));
    if (pHistory)
      bar->HistoryPane()->ShowHistoryMenu();
    if (pPlaces)
      bar->ShowDropDown(0);
  });
  return pApplication.exec();
}

} // namespace norvane
