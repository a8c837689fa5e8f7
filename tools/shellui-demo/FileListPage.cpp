// The page of norvane-shellui-demo --filelist: a file list that fills itself
// from a background search of a folder (README files below /usr/share/doc),
// with the folder being scanned and the totals under it.
#include "shellui/FileList.h"
#include "ui/Style.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <fmt/format.h>
#include <string>

namespace norvane {

int RunFileListPage(QApplication& pApplication, const std::string& pFolder) {
  QWidget window;
  window.setWindowTitle(QString::fromStdString("Find files - " + pFolder));
  auto* layout = new QVBoxLayout(&window);
  const int margin = ScaleToControlDpi(&window, 8);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(ScaleToControlDpi(&window, 6));
  auto* list = new TVellFileList(&window);
  list->CreateColumns();
  list->Sort(TShellColumns::Name(), 1);
  layout->addWidget(list, 1);
  auto* status = new QLabel("Searching...", &window);
  layout->addWidget(status);

  list->SearchOptions().SetFilter("README*");
  list->SearchOptions().SetAutoWildcard(false);
  list->SearchOptions().SetFilesAndFolders(TFilesFolders::ffFilesOnly);
  list->SearchOptions().SetRecursiveSearch(true);
  list->OnSearchProgress = [status](QObject*, const std::string& pPath) {
    status->setText(QString::fromStdString("Searching " + pPath));
  };
  list->OnEndSearch = [list, status](QObject*) {
    status->setText(QString::fromStdString(
        fmt::format("{} files, {} bytes", list->ItemCount(), list->TotalFileSize())));
  };
  window.resize(ScaleToControlDpi(&window, 960), ScaleToControlDpi(&window, 520));
  window.show();
  list->Search(pFolder);
  return pApplication.exec();
}

} // namespace norvane
