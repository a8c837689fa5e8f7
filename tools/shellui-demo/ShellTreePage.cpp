// The page of norvane-shellui-demo --shelltree: the breadcrumb bar over the
// shell tree of the whole file system, with check boxes, FOLDER located and
// checked, and (with --menu) a segment's drop-down open.
#include "shellui/ShellBreadCrumbBar.h"
#include "shellui/ShellTree.h"
#include "ui/Style.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <string>

namespace norvane {

int RunShellTreePage(QApplication& pApplication, const std::string& pFolder, bool pMenu) {
  QWidget window;
  window.setWindowTitle(QString::fromStdString("Shell tree - " + pFolder));
  auto* layout = new QVBoxLayout(&window);
  const int margin = ScaleToControlDpi(&window, 8);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(ScaleToControlDpi(&window, 6));
  auto* bar = new TVellShellBreadCrumbBar(&window);
  auto* tree = new TVellShellTree(&window);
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
  tree->LocateNode(pFolder, TLocateMode::lmSelect);
  window.resize(ScaleToControlDpi(&window, 640), ScaleToControlDpi(&window, 520));
  window.show();
  if (pMenu)
    QTimer::singleShot(500, bar, [bar] {
      const int segments = static_cast<int>(bar->SegmentPaths().size());
      bar->ShowDropDown(segments > 1 ? segments - 2 : 0);
    });
  return pApplication.exec();
}

} // namespace norvane
