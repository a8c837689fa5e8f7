// The input controls' demo forms for norvane-ui-demo: the number, measure,
// size and regular-expression edits in group boxes under a dialog header
// (mode "inputs"), the prompts ("credentials", "certificate", "integer",
// "size", "query") and the save dialog with its extras ("savedialog").
#include "ui/ComboBox.h"
#include "ui/DialogHeader.h"
#include "ui/DialogsInput.h"
#include "ui/Form.h"
#include "ui/GroupBox.h"
#include "ui/SpinEdit.h"
#include "ui/Style.h"
#include "ui/Validators.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <string>

namespace norvane::demo {
namespace {

// The buddy makes the "&" in the text an access key for that control. It is required here, so the
// control is always created before its caption.
QLabel* Caption(const char* pText, QWidget* pParent, QWidget* pBuddy) {
  auto* label = new QLabel(QString::fromUtf8(pText), pParent);
  label->setBuddy(pBuddy);
  return label;
}

enum class TDemoUnit : uint8_t { duPages, duLines };

// Builds the form without showing it; that is left to the caller.
TVELLForm* InputsForm() {
  auto* form = new TVELLForm(nullptr, "DemoInputsForm");
  form->SetPreserveFormSettings(false);
  form->setWindowTitle(QStringLiteral("Rename files"));
  auto s = [form](int pPixels) { return ScaleToControlDpi(form, pPixels); };
  auto* root = new QVBoxLayout(form);
  // No margin at the top and the sides, so that the header reaches the edges of the form. The
  // group boxes get their side margins from the inner layout "body" instead.
  root->setContentsMargins(0, 0, 0, s(12));
  root->setSpacing(s(10));

  auto* header = new TDialogHeaderFrame(form);
  header->SetTitle("Rename files");
  header->SetDescription("Give the chosen files new names by patterns, numbers and dates.");
  root->addWidget(header);

  auto* body = new QVBoxLayout();
  body->setContentsMargins(s(12), 0, s(12), 0);
  body->setSpacing(s(10));
  root->addLayout(body);

  auto* numbers = new TVellGroupBox(QStringLiteral("Numbers"), form);
  numbers->SetShowInfoButtonMode(TShowButtonMode::Always);
  auto* grid = new QGridLayout(numbers);
  grid->setHorizontalSpacing(s(8));
  grid->setVerticalSpacing(s(6));
  auto* startCheck = new QCheckBox(QStringLiteral("&Start at"), numbers);
  startCheck->setChecked(true);
  auto* start = new TVellSpinEditEx(numbers);
  start->SetMaxValue(999999);
  start->SetIntValue(1);
  // Ties the number to its check box. This one is checked and the step's box below isn't, so the
  // form shows a spin edit in both conditions.
  start->SetCheckBox(startCheck);
  grid->addWidget(startCheck, 0, 0);
  grid->addWidget(start, 0, 1);
  auto* stepCheck = new QCheckBox(QStringLiteral("S&tep"), numbers);
  auto* step = new TVellSpinEditEx(numbers);
  step->SetIntValue(10);
  step->SetCheckBox(stepCheck);
  grid->addWidget(stepCheck, 1, 0);
  grid->addWidget(step, 1, 1);
  auto* margin = new TVellMeasureEdit(numbers);
  margin->SetInternalValue(254);
  grid->addWidget(Caption("&Margin (mm or in):", numbers, margin), 2, 0);
  grid->addWidget(margin, 2, 1);
  auto* size = new TSizeValueEdit(numbers);
  // One byte more than 1 MiB (1,048,576 + 1), so it is not a whole number of any larger unit.
  size->SetValue(1048577);
  grid->addWidget(Caption("Larger &than:", numbers, size), 3, 0);
  grid->addWidget(size, 3, 1);
  auto* bigSize = new TSizeValueEdit(numbers);
  // Exactly 3 GiB (3 * 1024^3), a whole number in a large unit and above 2,147,483,647, the limit
  // of a signed 32-bit integer.
  bigSize->SetValue(3221225472);
  bigSize->SetStyle(TPanelStyle::Rounded);
  grid->addWidget(Caption("Smaller t&han:", numbers, bigSize), 4, 0);
  grid->addWidget(bigSize, 4, 1);
  grid->setColumnStretch(1, 1);
  body->addWidget(numbers);

  auto* patterns = new TVellGroupBox(QStringLiteral("Patterns"), form);
  auto* patternGrid = new QGridLayout(patterns);
  patternGrid->setHorizontalSpacing(s(8));
  patternGrid->setVerticalSpacing(s(6));
  auto* search = new TRegExEdit(patterns);
  // The opening bracket is never closed, so this isn't a valid expression and the automatic
  // validation switched on next has an error to find.
  search->SetText("(IMG_[0-9]+");
  search->SetAutoValidateRegEx(true);
  patternGrid->addWidget(Caption("Searc&h for:", patterns, search), 0, 0);
  patternGrid->addWidget(search, 0, 1);
  auto* replace = new TRegExEdit(patterns);
  // "$1" refers to the first bracketed group of the search pattern.
  replace->SetText("Holiday_$1");
  patternGrid->addWidget(Caption("&Replace by:", patterns, replace), 1, 0);
  patternGrid->addWidget(replace, 1, 1);
  auto* unit = new TTypedComboBox<TDemoUnit>(patterns);
  unit->AddTypedItem(TDemoUnit::duPages, [](TDemoUnit) { return std::string("Pages"); });
  unit->AddTypedItem(TDemoUnit::duLines, [](TDemoUnit) { return std::string("Lines"); });
  // Selects the second entry added, "Lines".
  unit->setCurrentIndex(1);
  patternGrid->addWidget(Caption("&Count:", patterns, unit), 2, 0);
  patternGrid->addWidget(unit, 2, 1);
  patternGrid->setColumnStretch(1, 1);
  body->addWidget(patterns);
  body->addStretch(1);
  form->resize(s(560), form->sizeHint().height());
  return form;
}

/// Runs a prompt once the event loop runs, then ends the program.
void RunPrompt(std::function<void()> pPrompt) {
  // The prompt can't run right here: quit() has no effect before exec() has started, and the
  // program would stay open after the prompt. The timer with zero delay waits for the event loop.
  // The function is moved into the lambda because RunPrompt() returns long before it is called.
  QTimer::singleShot(0, qApp, [prompt = std::move(pPrompt)] {
    prompt();
    QApplication::quit();
  });
}

} // namespace

// Returns true as soon as the name is known; for the prompts this is before anything is visible,
// so the caller still has to run the event loop. A name without a match opens nothing and gives
// false.
bool ShowInputsDemo(const std::string& pWhat) {
  if (pWhat == "inputs") {
    InputsForm()->show();
    return true;
  }
  if (pWhat == "credentials") {
    RunPrompt([] {
      // The settings are locals of the lambda, so they live exactly as long as the prompt runs.
      // What the user enters is dropped with them.
      TInputQuerySettings settings =
          TInputQuerySettings::Create("Sign in", "The share //archive/photos asks for a login.");
      settings.User = "anna";
      TInputQuery::Credentials(settings);
    });
    return true;
  }
  if (pWhat == "certificate") {
    RunPrompt([] {
      // Only a title; the second argument, the text in the credentials prompt above, is left
      // empty.
      TInputQuerySettings settings = TInputQuerySettings::Create("Cloud storage", {});
      TInputQuery::Certificate(settings);
    });
    return true;
  }
  if (pWhat == "integer") {
    RunPrompt([] {
      // More than 32 bits can hold (4,294,967,295 at most), so it shows the prompt with a really
      // large number.
      int64_t value = 5000000000;
      TInputQuery::QueryInteger("Result limit", "Show at most this many entries:", value, 0, 0, 1);
    });
    return true;
  }
  if (pWhat == "size") {
    RunPrompt([] {
      // Exactly 2 MiB (2 * 1024 * 1024).
      int64_t value = 2097152;
      TInputQuery::QuerySizeValue("Size filter", "Files larger than:", value);
    });
    return true;
  }
  if (pWhat == "query") {
    RunPrompt([] {
      std::string value = "Holiday photos";
      TInputQuery::QueryString("Rename entry", "New name of the navigation entry:", value);
    });
    return true;
  }
  if (pWhat == "savedialog") {
    RunPrompt([] {
      // The properties have to be complete before the dialog is constructed from them; the radio
      // buttons and the extra action are added to the dialog itself, before Execute().
      TVellSaveDialogProperties properties = TVellSaveDialogProperties::Create(
          "Export results", {TFileFilter::ffCsv, TFileFilter::ffText, TFileFilter::ffAllFiles},
          TFileFilter::ffCsv);
      properties.CheckBoxCaption1 = "O&pen file after saving";
      properties.CheckBoxCaption2 = "Include column &headers";
      // Only the second check box starts checked; the first keeps its default.
      properties.CheckState2 = true;
      properties.DefaultFolder = "/tmp";
      TVELLCheckBoxSaveDialog dialog(nullptr, properties);
      dialog.RadioButtons() = {"Visible columns", "All columns"};
      // The dialog gets only a pointer to this local action, which has to stay alive until
      // Execute() returns.
      QAction preview(QStringLiteral("P&review..."));
      dialog.AdditionalActions().push_back(&preview);
      dialog.Execute();
    });
    return true;
  }
  return false;
}

} // namespace norvane::demo
