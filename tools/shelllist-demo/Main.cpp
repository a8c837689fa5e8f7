// The shell folder list on its own, for looking at it (tools/screenshot):
//
//   norvane-shelllist-demo [--dark] [--font-size POINTS] [FOLDER]
//
// Shows FOLDER (default /usr/share/doc) with one row selected; --font-size
// gives the desktop's type that size, as a large-font setting does.
#include "shellui/ShellList.h"
#include "ui/QtDispatcher.h"
#include "ui/Style.h"

#include <QApplication>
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
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dark") == 0)
      dark = true;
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
  window.resize(unit * 110, unit * 60);
  window.show();
  return QApplication::exec();
}
