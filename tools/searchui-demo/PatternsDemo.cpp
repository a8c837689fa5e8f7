// The pattern grid editor of the demo (--patterns): the exclude filter's
// grid with a few rows, one of them selected and one a regular expression.
#include "searchui/PatternManagerEx.h"
#include "settings/PatternLists.h"
#include "ui/Style.h"

#include <QApplication>
#include <QGroupBox>
#include <QVBoxLayout>

namespace norvane {

int RunPatternsDemo() {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Exclude Filter"));
  window.resize(ScaleToDpi(780, LogicalDpi(nullptr)), ScaleToDpi(340, LogicalDpi(nullptr)));
  auto* layout = new QVBoxLayout(&window);
  auto* group = new QGroupBox(QStringLiteral("Files and Folders to Exclude "), &window);
  auto* inner = new QVBoxLayout(group);
  auto* grid = new TPatternManagerEx(group);
  grid->SetDefaultPatternType(TPatternType::ptyExclude);
  inner->addWidget(grid);
  layout->addWidget(group);
  auto list = std::make_shared<TExcludePatternList>();
  list->AddStrings("*\\$Recycle.Bin*; *\\System Volume Information; /~\\$.*\\.docx$/i; *.tmp; "
                   "(+)*.txt",
                   TPatternType::ptyExclude);
  list->GetItem(3)->SetActive(false);
  grid->Assign(list);
  grid->RowMouseDown(grid->GetPatternGridPanel(2), Qt::LeftButton, Qt::NoModifier);
  window.show();
  return QApplication::exec();
}

} // namespace norvane

#include "searchui/FileGroupEdit.h"
#include "settings/FileTypeGroups.h"

#include <QListWidget>
#include <QTreeWidget>

namespace norvane {

int RunFileGroupsDemo() {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Edit File Groups"));
  window.resize(ScaleToDpi(544, LogicalDpi(nullptr)), ScaleToDpi(486, LogicalDpi(nullptr)));
  auto* layout = new QVBoxLayout(&window);
  auto* frame = new TFileGroupsEditFrame(&window);
  layout->addWidget(frame);
  TStandardFileTypes standard;
  frame->Assign(standard);
  frame->Tree()->setCurrentItem(frame->Tree()->topLevelItem(1));
  window.show();
  return QApplication::exec();
}

} // namespace norvane
