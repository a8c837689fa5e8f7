// The pattern editors of the demo: --patterns the exclude filter's grid with
// a few rows, one of them selected and one a regular expression;
// --patterns=buttons the grid with its per-row buttons and lines;
// --patterns=preview the pattern preview over the home folder (-list: its
// list of paths);
// --patterns=list the pattern list editor; --patterns=dialog the grid's
// own dialog.
#include "searchui/PatternManager.h"
#include "searchui/PatternManagerEx.h"
#include "searchui/PatternPreview.h"
#include "presenters/views/ListViewEx.h"
#include "settings/PatternLists.h"
#include "shellui/FileList.h"
#include "shellui/ShellPixels.h"
#include "ui/Style.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <string_view>

namespace norvane {
namespace {

// Builds five exclude patterns from one string separated by semicolons. Once the C++ escapes are
// resolved, the third is the regular expression ~\$.*\.docx$ with the i flag, which matches a name
// like "~$Report.DOCX".
std::shared_ptr<TExcludePatternList> SampleList() {
  auto list = std::make_shared<TExcludePatternList>();
  list->AddStrings("*\\$Recycle.Bin*; *\\System Volume Information; /~\\$.*\\.docx$/i; *.tmp; "
                   "(+)*.txt",
                   TPatternType::ptyExclude);
  // Counted from zero, item 3 is "*.tmp"; it stays in the list but is switched off, so the grid
  // has an inactive row to show.
  list->GetItem(3)->SetActive(false);
  return list;
}

// Shows the sample list in the grid. With pButtons the window is 80 units wider, and the optional
// columns and lines are set before Assign brings in the patterns.
int RunGridDemo(bool pButtons) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Exclude Filter"));
  window.resize(ScaleToDpi(pButtons ? 860 : 780, LogicalDpi(nullptr)),
                ScaleToDpi(340, LogicalDpi(nullptr)));
  auto* layout = new QVBoxLayout(&window);
  auto* group = new QGroupBox(QStringLiteral("Files and Folders to Exclude "), &window);
  auto* inner = new QVBoxLayout(group);
  auto* grid = new TPatternManagerEx(group);
  grid->SetDefaultPatternType(TPatternType::ptyExclude);
  if (pButtons) {
    grid->SetOptionalColumns({TOptionalColumn::hcActive, TOptionalColumn::hcAction,
                              TOptionalColumn::hcPatternType, TOptionalColumn::hcButtons});
    grid->SetShowLines(true);
  }
  inner->addWidget(grid);
  layout->addWidget(group);
  grid->Assign(SampleList());
  // Selects the regular expression's row by handing the grid a plain left click. It has to follow
  // Assign, which supplies the rows.
  grid->RowMouseDown(grid->GetPatternGridPanel(2), Qt::LeftButton, Qt::NoModifier);
  window.show();
  return QApplication::exec();
}

int RunPreviewDemo(bool pPathList) {
  TPatternPreviewForm form;
  // As a wildcard, ".*" means names that begin with a dot: ".profile" matches and "notes.txt" does
  // not. Read as a regular expression it would match every name.
  form.AddPattern(std::make_shared<TWildcardPattern>(
      ".*", PatternTargetColumn(TPatternTarget::ptaFileName), TPatternType::ptyInclude));
  const std::string home = QDir::homePath().toStdString();
  form.show();
  form.SelectFolder(home);
  // Lists the home folder itself without descending into subfolders. QDir::Hidden is needed for
  // the dot names that the pattern looks for. entryList returns bare names, so the folder is put
  // in front of each.
  for (const QString& entry :
       QDir(QDir::homePath())
           .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
    form.FileList()->Add(home + "/" + entry.toStdString(), false);
  if (pPathList)
    form.PageControl()->setCurrentIndex(1);
  return QApplication::exec();
}

int RunListDemo() {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Content search file types"));
  window.resize(ScaleToDpi(420, LogicalDpi(nullptr)), ScaleToDpi(260, LogicalDpi(nullptr)));
  auto* layout = new QVBoxLayout(&window);
  auto* editor = new TVellPatternManager(&window);
  editor->Assign({"*.txt", "*.md", "<||*.log", "*.csv", "*.xml"}, true);
  // Picks the second row. Before Assign there would be no such item and topLevelItem would return
  // null.
  editor->ListBox()->setCurrentItem(editor->ListBox()->topLevelItem(1));
  layout->addWidget(editor);
  window.show();
  return QApplication::exec();
}

// Runs no event loop of its own and relies on ShowPatternDialog to return once the dialog is
// closed. Its result 1 becomes exit code 0, and any other result becomes 1.
int RunDialogDemo() {
  auto list = std::make_shared<TPatternList>();
  list->AddStrings("*.txt; /^report\\d+/i", TPatternType::ptyInclude);
  TPatternDialogConfig config = TPatternDialogConfig::Default();
  config.MessageText = "Choose the patterns of the saved search:";
  return TPatternManagerEx::ShowPatternDialog(list, config) == 1 ? 0 : 1;
}

} // namespace

int RunPatternsDemo(std::string_view pArgument) {
  // The icons of files and folders, as the program has them.
  RegisterShellUiPixels();
  // The prefix admits both preview forms, and the exact comparison then decides whether the list
  // of paths is in front.
  if (pArgument.starts_with("--patterns=preview"))
    return RunPreviewDemo(pArgument == "--patterns=preview-list");
  if (pArgument == "--patterns=list")
    return RunListDemo();
  if (pArgument == "--patterns=dialog")
    return RunDialogDemo();
  // Also the fallback: plain "--patterns" and an unknown ending both show the grid without
  // buttons.
  return RunGridDemo(pArgument == "--patterns=buttons");
}

} // namespace norvane

#include "searchui/FileGroupEdit.h"
#include "settings/FileTypeGroups.h"

#include <QListWidget>
#include <QTreeWidget>

namespace norvane {

// Shows the file-group editor over the standard groups. standard stays on the stack until the
// event loop ends, so it is there for as long as the frame is in use.
int RunFileGroupsDemo() {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Edit File Groups"));
  window.resize(ScaleToDpi(544, LogicalDpi(nullptr)), ScaleToDpi(486, LogicalDpi(nullptr)));
  auto* layout = new QVBoxLayout(&window);
  auto* frame = new TFileGroupsEditFrame(&window);
  layout->addWidget(frame);
  TStandardFileTypes standard;
  frame->Assign(standard);
  // Selects the second group, which exists once Assign has filled the tree.
  frame->Tree()->setCurrentItem(frame->Tree()->topLevelItem(1));
  window.show();
  return QApplication::exec();
}

} // namespace norvane
