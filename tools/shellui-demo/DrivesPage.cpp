// The page of the search locations for norvane-shellui-demo --drives: the
// drive list of the machine (the root drive checked, a folder of the user
// added and checked) above a path list with check boxes, as the location
// presenter places them. With --menu the path list's context menu opens on
// its first entry.
#include "shellui/CustomFileList.h"
#include "shellui/DriveList.h"
#include "ui/Style.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QRect>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <string>

namespace norvane {
namespace {

/// The path list with the name, size and modification columns.
class TDemoPathList : public TVellCustomFileList {
public:
  using TVellCustomFileList::TVellCustomFileList;
  void CreateColumns() override {
    Vistrel().SetFolder(QDir::homePath().toStdString());
    Columns().BeginUpdate();
    for (const TShellColumnId& id :
         {TShellColumns::Name(), TShellColumns::Size(), TShellColumns::WriteTime()}) {
      TColumnInfo info = ReadColumnInfo(id);
      if (id == TShellColumns::Name())
        info.fWidth = 320;
      AddColumn(info);
    }
    Columns().EndUpdate();
    SetColumnsCreated(true);
  }
};

} // namespace

int RunDrivesPage(QApplication& pApplication, bool pMenu) {
  QWidget window;
  window.setWindowTitle("Search locations");
  auto* layout = new QVBoxLayout(&window);
  const int margin = ScaleToControlDpi(&window, 8);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(ScaleToControlDpi(&window, 6));
  layout->addWidget(new QLabel("Drives", &window));
  auto* drives = new TVellDriveList(&window);
  drives->SetCheckboxes(true);
  // The names take the room the figures leave, as the pop-up sizes them.
  drives->SetAutoSizeColumn(0);
  layout->addWidget(drives, 3);
  layout->addWidget(new QLabel("Folders", &window));
  auto* paths = new TDemoPathList(&window);
  paths->SetCheckboxes(true);
  paths->PrefixCheckStates = true;
  paths->CreateColumns();
  layout->addWidget(paths, 2);
  auto* checked = new QLabel(&window);
  layout->addWidget(checked);

  const std::string home = QDir::homePath().toStdString();
  paths->AddStrings({"/usr/share/doc", "-/usr/include", "/etc/hosts", home}, true);
  const auto showChecked = [drives, checked] {
    std::string text = "Search roots:";
    for (const std::string& path : drives->CheckedDrives())
      text += " " + path;
    checked->setText(QString::fromStdString(text));
  };
  drives->OnCheckStateChanged = [showChecked](QObject*, int, const std::string&,
                                              TVellSelectionState) { showChecked(); };
  window.resize(ScaleToControlDpi(&window, 820), ScaleToControlDpi(&window, 520));
  window.show();
  // Once "This PC" is listed: the root drive and one folder checked.
  auto* poll = new QTimer(&window);
  QObject::connect(poll, &QTimer::timeout, &window, [drives, poll, showChecked] {
    if (drives->IsPopulating() || drives->ItemCount() == 0)
      return;
    poll->stop();
    if (TVellFileListItem* root = drives->ReturnItemInList("/"))
      root->SetCheckState(TVellSelectionState::ssChecked);
    drives->Add("/usr/share", true);
    showChecked();
  });
  poll->start(50);
  if (pMenu)
    QTimer::singleShot(600, paths, [paths] {
      paths->SetItemSelected(0, true);
      const QRect row = paths->visualRect(paths->model()->index(0, 0));
      paths->ShowContextMenu(paths->viewport()->mapToGlobal(row.center()));
    });
  return pApplication.exec();
}

} // namespace norvane
