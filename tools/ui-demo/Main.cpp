// norvane-ui-demo: shows one form or dialog of the control library on its
// own, for tools/screenshot and for people who check the look.
//
//   norvane-ui-demo
//   [form|task|message|error|donotask|progress|controls|checklist|about|splash|tree|
//    navigation|panels|searchbox|selectionlist|toast|
//    inputs|credentials|certificate|integer|size|query|savedialog]
//                   [--dark] [--lang ID]
#include "foundation/Exceptions.h"
#include "services/Localization.h"
#include "ui/Dialogs.h"
#include "ui/Form.h"
#include "ui/ProgressDialog.h"
#include "ui/QtDispatcher.h"
#include "ui/Style.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>
#include <string>

namespace norvane::demo {
// Each of the four is handed the name from the command line. main takes true to mean that the name
// was known and its windows are up, so it just runs the event loop; false passes the name on.
bool ShowControlsDemo(const std::string& pWhat); // ControlsDemo.cpp
bool ShowTreeDemo(const std::string& pWhat);     // TreeDemo.cpp
bool ShowPanelsDemo(const std::string& pWhat);   // PanelsDemo.cpp
bool ShowInputsDemo(const std::string& pWhat);   // InputsDemo.cpp
} // namespace norvane::demo

namespace {

using namespace norvane;

/// A small search form built like the program's dialogs.
std::unique_ptr<TVELLForm> SearchForm() {
  // The form has no parent, so the returned pointer owns it; the controls below are its children
  // and go with it.
  auto form = std::make_unique<TVELLForm>(nullptr, "DemoSearchForm");
  form->SetPreserveFormSettings(false);
  form->setWindowTitle("Find files");
  const int margin = ScaleToControlDpi(form.get(), 12);
  auto* root = new QVBoxLayout(form.get());
  root->setContentsMargins(margin, margin, margin, margin);
  root->setSpacing(ScaleToControlDpi(form.get(), 10));

  // Made without a parent: addLayout below hands the grid to root.
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(ScaleToControlDpi(form.get(), 8));
  grid->setVerticalSpacing(ScaleToControlDpi(form.get(), 6));
  auto* patternLabel = new QLabel("&Name:", form.get());
  auto* pattern = new QLineEdit(form.get());
  pattern->setPlaceholderText("*.pdf | report*");
  pattern->setText("invoice 2024*.pdf");
  // The buddy makes Alt+N, from the & in the label, put the cursor in the edit field.
  patternLabel->setBuddy(pattern);
  auto* whereLabel = new QLabel("&Search in:", form.get());
  auto* where = new QComboBox(form.get());
  where->addItems({"/home/anna", "/mnt/archive", "vdisk:/data/backup.img"});
  whereLabel->setBuddy(where);
  grid->addWidget(patternLabel, 0, 0);
  grid->addWidget(pattern, 0, 1);
  grid->addWidget(whereLabel, 1, 0);
  grid->addWidget(where, 1, 1);
  grid->setColumnStretch(1, 1);
  root->addLayout(grid);

  auto* options = new QGroupBox("Options", form.get());
  auto* optionRows = new QVBoxLayout(options);
  optionRows->addWidget(new QCheckBox("Include &sub-folders", options));
  optionRows->addWidget(new QCheckBox("Match &case", options));
  auto* accents = new QCheckBox("&Ignore accents", options);
  accents->setChecked(true);
  optionRows->addWidget(accents);
  root->addWidget(options);
  root->addStretch(1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* search = new QPushButton("&Search", form.get());
  search->setDefault(true);
  auto* close = new QPushButton("&Close", form.get());
  // Closing the last window ends application.exec() by Qt's default, so this button also ends the
  // program.
  QObject::connect(close, &QPushButton::clicked, form.get(), &QWidget::close);
  buttons->addWidget(search);
  buttons->addWidget(close);
  root->addLayout(buttons);
  // The size hint counts the whole content, so this must follow the last addLayout; just the width
  // is a set number.
  form->resize(ScaleToControlDpi(form.get(), 440), form->sizeHint().height());
  return form;
}

} // namespace

int main(int argc, char** argv) {
  // QApplication takes Qt's own options, such as -style, out of argc and argv, so it must come
  // before the loop that reads them.
  QApplication application(argc, argv);
  std::string what = "form";
  bool dark = false;
  std::string language;
  // A word that is no option names the demo, and the last one wins: "--dark tree --lang de" gives
  // dark, "tree" and "de". The test of i + 1 keeps argv[++i] within the arguments.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dark") == 0)
      dark = true;
    else if (std::strcmp(argv[i], "--lang") == 0 && i + 1 < argc)
      language = argv[++i];
    else
      what = argv[i];
  }
  // Forms may translate their texts while they are built, as TVellAboutForm does, so the language
  // must be settled before the first one.
  TLocalization::Initialize();
  if (!language.empty())
    TLocalization::SetCurrentLanguage(language);
  // PanelsForm resolves system colours while it builds, so the style has to be in place first.
  ApplyProgramStyle(application, dark ? TProgramStyle::psDark : TProgramStyle::psLight);
  std::shared_ptr<TQtDispatcher> dispatcher = TQtDispatcher::InstallForApplication();
  TProcessState::SetApplicationTitle("Norvane");

  // The || stops at the first function that returns true, so at most one of them opens its demo: a
  // "tree" taken by ShowTreeDemo does not get to the two after it.
  if (demo::ShowControlsDemo(what) || demo::ShowTreeDemo(what) || demo::ShowPanelsDemo(what) ||
      demo::ShowInputsDemo(what))
    return application.exec();
  std::unique_ptr<TVELLForm> form;
  if (what == "form") {
    form = SearchForm();
    form->show();
    return application.exec();
  }
  std::shared_ptr<TWinProgressDialog> progress;
  if (what == "progress") {
    // A copy that runs until the window is photographed.
    progress = TWinProgressDialog::Create(nullptr, kProgressShowAtOnce, 0, "Files");
    progress->SetCaption("Copying files");
    progress->SetMax(1840);
    progress->Show();
    // 1196 of 1840 is 65 percent; the maximum is set before, so the step is measured against it.
    progress->StepIt(1196, "Copying /home/anna/Documents/Projects/2024/Quarterly report final.pdf",
                     "", false);
    progress->SetTextFooter("About 2 minutes left");
    return application.exec();
  }
  // Runs once exec() has started: a quit() called before that would be lost. The lambda copies the
  // name, and quit() follows as soon as the dialog call returns.
  QTimer::singleShot(0, [what] {
    if (what == "task") {
      TTaskDialogProperties properties = TTaskDialogProperties::Question(
          "Replace the file \"report.pdf\"?",
          "The folder already holds a file of that name, 2.4 MB, changed yesterday at 16:05.");
      properties.CheckBoxMessage = "Do this for the &next 12 conflicts";
      properties.DefaultButton = mrYes;
      TDialog::ShowTaskDialog(properties);
    } else if (what == "message") {
      TDialog::Show("Delete 3 files?",
                    "They are moved to the trash and can be restored from there.",
                    TVellDialogType::dtConfirmation,
                    {TVellDialogButton::dbYes, TVellDialogButton::dbNo}, TVellDialogResult::drYes);
    } else if (what == "error") {
      TDialog::ShowError("The index could not be read",
                         "Cannot open the volume \"/dev/sdb1\": Permission denied.\r\nStart the "
                         "program with administrator rights to index this drive.",
                         TVellDialogType::dtError,
                         {TVellDialogButton::dbRetry, TVellDialogButton::dbCancel},
                         TVellDialogResult::drRetry, {});
    } else {
      // Reached by every name not matched above, not by "donotask" alone.
      TDialog::ShowDoNotAskAgainDialog("The search is still running. Stop it and close?",
                                       "Close Norvane", TVellDialogIcon::diQuestion,
                                       {TVellDialogButton::dbYes, TVellDialogButton::dbNo},
                                       TVellDialogResult::drNo, "DemoCloseWhileSearching");
    }
    QApplication::quit();
  });
  const int result = application.exec();
  // The dispatcher is taken out while the shared pointer above still holds the object.
  TDispatcher::Install(nullptr);
  return result;
}
