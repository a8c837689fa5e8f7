// norvane-fileops-demo: the file-operation dialog over a few made-up items,
// for screenshots (tools/screenshot).
//
//   norvane-fileops-demo [--dark] [--font-size POINTS] [--type move|copy|zip|delete|exec]
//     [--none]
//
// --font-size gives the desktop's type that size (as a large-font setting
// does); --type checks that operation; --none shows the dialog without items.
#include "fileops/MoveDialog.h"
#include "fileops/MoveOptionsFrame.h"
#include "model/HierarchicalObject.h"
#include "ui/QtDispatcher.h"
#include "ui/Style.h"

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace norvane;

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  bool dark = false, none = false;
  double fontSize = 0;
  std::string type = "move";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dark") == 0)
      dark = true;
    else if (std::strcmp(argv[i], "--none") == 0)
      none = true;
    else if (std::strcmp(argv[i], "--font-size") == 0 && i + 1 < argc)
      fontSize = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--type") == 0 && i + 1 < argc)
      type = argv[++i];
  }
  if (fontSize > 0) {
    QFont desktop = QApplication::font();
    desktop.setPointSizeF(fontSize);
    QApplication::setFont(desktop);
  }
  ApplyProgramStyle(application, dark ? TProgramStyle::psDark : TProgramStyle::psLight);
  std::shared_ptr<TQtDispatcher> dispatcher = TQtDispatcher::InstallForApplication();
  THierarchicalObjects items;
  if (!none)
    for (const char* path : {"/home/user/Documents/report.odt", "/home/user/Pictures/holiday.jpg",
                             "/home/user/Music/track 01.flac"})
      items.push_back(THierarchicalBaseDummy::Create(path, "", nullptr));
  TFileOperationType operation = TFileOperationType::MoveOperation;
  if (type == "copy")
    operation = TFileOperationType::CopyOperation;
  else if (type == "zip")
    operation = TFileOperationType::ZipOperation;
  else if (type == "delete")
    operation = TFileOperationType::DeleteOperation;
  else if (type == "exec")
    operation = TFileOperationType::ExecOperation;
  TFileOperationOptions options = TFileOperationOptions::Create(
      operation == TFileOperationType::ZipOperation ? "/home/user/Archive/old files.zip"
                                                    : "/home/user/Archive",
      operation, {TFileOperationFlag::PreserveTimestamps}, TFileCollisionBehavior::KeepExisting, 1);
  options.CreateLogFile = true;
  options.LogFileName = "/home/user/file-operations.csv";
  TMoveToDialog dialog(items);
  dialog.Apply(options);
  dialog.SetNumberOfFiles(static_cast<int>(items.size()));
  dialog.SetTotalSizeOfFiles(none ? 0 : 48'213'544);
  dialog.SetMarkState(TMarkState::ms_Selected);
  dialog.show();
  return application.exec();
}
