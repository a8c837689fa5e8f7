// norvane-fileops-demo: the file-operation dialog over a few made-up items,
// for screenshots (tools/screenshot).
//
//   norvane-fileops-demo [--dark] [--font-size POINTS] [--type move|copy|zip|delete|exec]
//     [--none] [--ask] [--conflict]
//
// --font-size gives the desktop's type that size (as a large-font setting
// does); --type checks that operation; --none shows the dialog without items;
// --ask picks the collision rule "Ask"; --conflict shows the question a run
// with that rule asks for a name taken at the destination instead.
#include "fileops/FileOperationQuestions.h"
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
  bool dark = false, none = false, ask = false, conflict = false;
  double fontSize = 0;
  std::string type = "move";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dark") == 0)
      dark = true;
    else if (std::strcmp(argv[i], "--ask") == 0)
      ask = true;
    else if (std::strcmp(argv[i], "--conflict") == 0)
      conflict = true;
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
  if (conflict) {
    TFileConflict question;
    question.Operation = TVellOperationType::otMove;
    question.Source = "/home/user/Documents/report.odt";
    question.Target = "/home/user/Archive/report.odt";
    question.SourceSize = 48'213;
    question.TargetSize = 31'027;
    question.SourceLastWrite = 133'790'000'000'000'000;
    question.TargetLastWrite = 133'700'000'000'000'000;
    question.KeepBothName = "report - Copy.odt";
    TDialogFileOperationQuestions().ResolveConflict(question);
    return 0;
  }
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
      operation, {TFileOperationFlag::PreserveTimestamps},
      ask ? TFileCollisionBehavior::AskIfExisting : TFileCollisionBehavior::KeepExisting, 1);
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
