// The shell folder list on its own, for looking at it (tools/screenshot):
//
//   norvane-shelllist-demo [--dark] [--font-size POINTS] [--menu | --background-menu | --rename]
//                          [--thumbnails] [--view extra|large|small|list] [--picture IMAGE]
//                          [FOLDER]
//
// Shows FOLDER (default /usr/share/doc) with one row selected; --font-size
// gives the desktop's type that size, as a large-font setting does. --menu
// opens the selected row's context menu, --background-menu the list's own,
// --rename the row's name editor; --thumbnails the thumbnails view; --view
// an icon view (extra large, large or small icons, or the list);
// --picture shows IMAGE under the rows.
#include "shellui/ShellList.h"
#include "shellui/ShellPixels.h"
#include "ui/QtDispatcher.h"
#include "ui/Style.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace norvane;

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  std::string folder = "/usr/share/doc";
  bool dark = false;
  double fontSize = 0;
  std::string open, picture, view;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dark") == 0)
      dark = true;
    else if (std::strcmp(argv[i], "--menu") == 0 || std::strcmp(argv[i], "--rename") == 0 ||
             std::strcmp(argv[i], "--background-menu") == 0)
      open = argv[i];
    else if (std::strcmp(argv[i], "--thumbnails") == 0)
      open = argv[i];
    else if (std::strcmp(argv[i], "--view") == 0 && i + 1 < argc)
      view = argv[++i];
    else if (std::strcmp(argv[i], "--picture") == 0 && i + 1 < argc)
      picture = argv[++i];
    else if (std::strcmp(argv[i], "--font-size") == 0 && i + 1 < argc)
      fontSize = std::atof(argv[++i]);
    else
      folder = argv[i];
  }
  if (fontSize > 0) {
    QFont desktop = QApplication::font();
    desktop.setPointSizeF(fontSize);
    QApplication::setFont(desktop);
  }
  ApplyProgramStyle(application, dark ? TProgramStyle::psDark : TProgramStyle::psLight);
  std::shared_ptr<TQtDispatcher> dispatcher = TQtDispatcher::InstallForApplication();
  RegisterShellUiPixels();

  QWidget window;
  window.setWindowTitle(QString::fromStdString("Folder - " + folder));
  auto* layout = new QVBoxLayout(&window);
  auto* list = new TVellShellList(&window);
  auto* status = new QLabel(&window);
  list->ShowErrorMessages = true;
  layout->addWidget(list, 1);
  layout->addWidget(status);
  std::string error;
  if (!list->SetPath(folder, &error))
    status->setText(QString::fromStdString(error));
  else
    status->setText(QString("%1 items").arg(list->ItemCount()));
  const std::vector<std::string> paths = list->ItemPaths();
  if (paths.size() > 3)
    list->SetSelectedPaths({paths[3]});
  // In the type's measure, so every column shows at any font size.
  const int unit = list->fontMetrics().averageCharWidth();
  // Never larger than the screen.
  const QSize screen = window.screen()->availableGeometry().size();
  window.resize(std::min(unit * 110, screen.width() - 40), std::min(unit * 60, screen.height() - 40));
  if (open == "--thumbnails")
    list->SetThumbnails(true);
  if (view == "extra" || view == "large") {
    list->SetIconSize(view == "extra" ? TVellIconSize::ExtraLarge : TVellIconSize::Large);
    list->SetViewStyle(TViewStyle::vsIcon);
  } else if (view == "small") {
    list->SetViewStyle(TViewStyle::vsSmallIcon);
  } else if (view == "list") {
    list->SetViewStyle(TViewStyle::vsList);
  }
  if (!picture.empty())
    list->SetBackgroundImage(QImage(QString::fromStdString(picture)));
  window.show();
  if (!open.empty() && open != "--thumbnails")
    QTimer::singleShot(300, list, [list, open] {
      TVirtualNode* node = list->FocusedNode();
      if (open == "--rename") {
        list->EditSelected();
      } else if (node) {
        const QRect row = list->GetDisplayRect(node, TVellShellList::cColumnName);
        const QPoint at = open == "--menu"
                              ? row.center()
                              : QPoint(row.center().x(), list->viewport()->height() - 10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
      }
    });
  return QApplication::exec();
}
