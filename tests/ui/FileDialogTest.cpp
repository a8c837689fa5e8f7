// The file dialogs: the check-box, radio and action extras as a person sees
// and uses them, the file-type rules of the save dialog (the filter check
// against glibc's fnmatch), and the multi-select form of the chosen names.
#include "UiTestSupport.h"
#include "ui/DialogsInput.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <fnmatch.h>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using test::WhenModalShows;

QFileDialog* AsFileDialog(QWidget* pWidget) {
  auto* dialog = qobject_cast<QFileDialog*>(pWidget);
  // A wrong type is recorded with EXPECT_NE, because the ASSERT macros only work in functions that
  // return void. The caller then gets null.
  EXPECT_NE(dialog, nullptr);
  return dialog;
}

TEST(FileDialogTest, OnlyCheckBoxesWithACaptionAreShown) {
  TVELLCheckBoxOpenDialog dialog;
  // Setting the caption at index 3 makes the list four long and leaves the captions before it
  // empty. Asking for the state of an index past the end, such as 7, gives false.
  dialog.SetCheckBoxCaption("Open &read-only", 3);
  EXPECT_EQ(dialog.CheckBoxCount(), 4);
  EXPECT_EQ(dialog.GetCheckBoxCaption(1), "");
  EXPECT_FALSE(dialog.GetCheckBoxCheckState(7));
  bool onlyTheFourth = false;
  // Set up before Execute, which returns only once the dialog is closed. The callback therefore
  // has to close it itself, and keeps its findings in local variables for the checks afterwards.
  WhenModalShows([&](QWidget* pDialog) {
    onlyTheFourth = pDialog->findChild<QCheckBox*>("CheckBox3") != nullptr &&
                    pDialog->findChild<QCheckBox*>("CheckBox0") == nullptr;
    pDialog->findChild<QCheckBox*>("CheckBox3")->setChecked(true);
    AsFileDialog(pDialog)->reject();
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_TRUE(onlyTheFourth);
}

TEST(FileDialogTest, TheTypeAndTheOfferedSetStayConsistent) {
  TVELLCheckBoxOpenDialog dialog;
  dialog.SetFileType(TFileFilter::ffCsv);
  EXPECT_TRUE(dialog.FileFilters().Contains(TFileFilter::ffCsv));
  // The new set lacks the chosen ffCsv, so the type falls back to ffUndefined. In the second round
  // ffPdf is still offered and stays chosen.
  dialog.SetFileFilters({TFileFilter::ffText, TFileFilter::ffPdf});
  EXPECT_EQ(dialog.FileType(), TFileFilter::ffUndefined);
  dialog.SetFileType(TFileFilter::ffPdf);
  dialog.SetFileFilters({TFileFilter::ffPdf});
  EXPECT_EQ(dialog.FileType(), TFileFilter::ffPdf);
}

TEST(FileDialogTest, RadioButtonsCheckBoxesAndActionsWorkInTheShownDialog) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  TVELLCheckBoxSaveDialog dialog;
  dialog.RadioButtons() = {"Visible columns", "All columns", "Paths only"};
  dialog.SetSelectedRadioGroupIndex(2);
  dialog.InitCheckBoxes("O&pen file after saving", false, "Include &header", true);
  QAction action("&Preview...");
  int previews = 0;
  QObject::connect(&action, &QAction::triggered, [&] { ++previews; });
  // Only the pointer is handed over, so the action has to live until Execute has returned.
  dialog.AdditionalActions().push_back(&action);
  dialog.SetFileFilters({TFileFilter::ffCsv, TFileFilter::ffText});
  dialog.DefaultFolder = folder.path().toStdString();
  bool thirdWasSelected = false;
  bool stayedOpen = false;
  WhenModalShows([&](QWidget* pDialog) {
    thirdWasSelected = pDialog->findChild<QRadioButton*>("RadioButton2")->isChecked();
    pDialog->findChild<QPushButton*>("ActionButton0")->click();
    // The click runs the action at once, so visibility can be read right after it: an action must
    // not close the dialog as a button for accepting would.
    stayedOpen = pDialog->isVisible();
    pDialog->findChild<QRadioButton*>("RadioButton0")->click();
    pDialog->findChild<QCheckBox*>("CheckBox0")->setChecked(true);
    pDialog->findChild<QCheckBox*>("CheckBox1")->setChecked(false);
    QFileDialog* files = AsFileDialog(pDialog);
    for (const QString& filter : files->nameFilters())
      if (filter.contains("*.csv"))
        files->selectNameFilter(filter);
    // Named without an extension on purpose: the chosen entry has to add it, so "/result" comes
    // back as "/result.csv".
    files->selectFile(folder.path() + "/result");
    // The cast is needed because accept() is protected in QFileDialog but public in QDialog. The
    // call is virtual, so the file dialog's own version still runs.
    static_cast<QDialog*>(files)->accept(); // QFileDialog hides it
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_TRUE(thirdWasSelected);
  EXPECT_EQ(previews, 1);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(dialog.SelectedRadioGroupIndex(), 0);
  EXPECT_TRUE(dialog.Checked1());
  EXPECT_FALSE(dialog.Checked2());
  EXPECT_EQ(dialog.FileType(), TFileFilter::ffCsv);
  EXPECT_EQ(dialog.FileName, folder.path().toStdString() + "/result.csv");
}

TEST(FileDialogTest, ANameSavedUnderAllFilesKeepsItsExtension) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  TVellSaveDialogProperties properties = TVellSaveDialogProperties::Create(
      "Export", {TFileFilter::ffText, TFileFilter::ffCsv, TFileFilter::ffAllFiles},
      TFileFilter::ffText);
  properties.DefaultFolder = folder.path().toStdString();
  WhenModalShows([&](QWidget* pDialog) {
    QFileDialog* files = AsFileDialog(pDialog);
    files->selectNameFilter(files->nameFilters().last()); // All files
    files->selectFile(folder.path() + "/report.xyz");
    static_cast<QDialog*>(files)->accept(); // QFileDialog hides it
  });
  ASSERT_TRUE(TVELLCheckBoxSaveDialog::ShowCheckBoxDialog(nullptr, properties));
  // The properties are input and output alike: the call writes the chosen name and type back into
  // them.
  EXPECT_EQ(properties.FileName, folder.path().toStdString() + "/report.xyz");
  EXPECT_EQ(properties.FileFilterSelected, TFileFilter::ffText) << "the first entry's type";
}

// Under "*.*" the name stays as it is and its extension picks the type, or the first offered type
// if none fits, as for ".xyz". Under a specific mask the entry sets the type, and the extension is
// added unless the name already has it in any case. So "REPORT.CSV" stays, "report." gets no
// second dot, and "report.csv" under "*.txt" becomes "report.csv.txt".
TEST(SaveDialogRulesTest, TheChosenEntryDecidesTheTypeAndTheExtension) {
  const TFileFilters filters{TFileFilter::ffText, TFileFilter::ffCsv, TFileFilter::ffAllFiles};
  const std::vector<TFileTypeItem> items = TFileTypesHelper::FillItems(filters);
  struct TCase {
    const char* Name;
    const char* Mask;
    const char* ExpectedName;
    TFileFilter ExpectedType;
  } cases[] = {
      {"/t/report.csv", "*.*", "/t/report.csv", TFileFilter::ffCsv},
      {"/t/report.xyz", "*.*", "/t/report.xyz", TFileFilter::ffText},
      {"/t/report", "*.csv", "/t/report.csv", TFileFilter::ffCsv},
      {"/t/REPORT.CSV", "*.csv", "/t/REPORT.CSV", TFileFilter::ffCsv},
      {"/t/report.", "*.txt", "/t/report.txt", TFileFilter::ffText},
      {"/t/report.csv", "*.txt", "/t/report.csv.txt", TFileFilter::ffText},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TVELLCheckBoxSaveDialog::TChoice choice = TVELLCheckBoxSaveDialog::ResolveChoice(
        c.Name, c.Mask, items, filters, TFileFilter::ffUndefined);
    EXPECT_EQ(choice.FileName, c.ExpectedName);
    EXPECT_EQ(choice.FileType, c.ExpectedType);
  }
}

/// The masks of a type as separate patterns.
std::vector<std::string> MasksOf(TFileFilter pType) {
  std::vector<std::string> masks;
  std::string all = TFileTypeHelper::GetMasks(pType);
  size_t start = 0;
  while (start <= all.size()) {
    // The end is limited to the length because find returns npos for the last mask, and npos + 1
    // would wrap to 0 and start over for ever. With "*.htm;*.html" the ends are 5 and 12, and the
    // start of 13 then ends the loop.
    const size_t end = std::min(all.find(';', start), all.size());
    if (end > start)
      masks.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return masks;
}

TEST(SaveDialogRulesTest, TheFilterCheckAgreesWithFnmatchIgnoringCase) {
  const char* names[] = {"report.txt",  "REPORT.TXT", "report.txt.bak", "report",
                         "notes.Html",  "notes.htm",  "data.xml.zip",   "data.zip",
                         ".csv",        "a.csv.",     "x.JPEG",         "x.jpg",
                         "dump.sqlite", "run.sh",     "page.CSS",       "über.txt"};
  int compared = 0;
  // The loop runs over the ordinals below ffUndefined, so a type added before that value is
  // compared without a change here.
  for (uint8_t ordinal = 0; ordinal < static_cast<uint8_t>(TFileFilter::ffUndefined); ++ordinal) {
    const auto type = static_cast<TFileFilter>(ordinal);
    if (type == TFileFilter::ffAllFiles || type == TFileFilter::ffSupported)
      continue; // "*.*" is all names here, not a pattern with a dot
    const std::vector<std::string> masks = MasksOf(type);
    for (const char* name : names) {
      // One matching mask is enough. Without FNM_PERIOD a star also matches a leading dot or
      // nothing at all, so ".csv" fits "*.csv".
      bool expected = false;
      for (const std::string& mask : masks)
        expected = expected || ::fnmatch(mask.c_str(), name, FNM_CASEFOLD) == 0;
      EXPECT_EQ(TVELLCheckBoxSaveDialog::NameMatchesFileType(name, type), expected)
          << name << " against " << TFileTypeHelper::GetMasks(type);
      ++compared;
    }
  }
  // Guards against a loop that passes because it compared nothing. With 16 names for each type,
  // more than 200 comparisons take at least 13 types.
  EXPECT_GT(compared, 200);
}

// A space, a semicolon or a quote in a name puts it in quotes, so that the separating semicolons
// stay clear, and quotes inside are doubled. An empty list gives an empty text.
TEST(FileDialogTest, SeveralChosenFilesBecomeOneQuotedList) {
  EXPECT_EQ(
      TVELLCheckBoxOpenDialog::JoinFileNames({"/t/a.txt", "/t/b c.txt", "/t/d;e", "/t/\"q\""}),
      "/t/a.txt;\"/t/b c.txt\";\"/t/d;e\";\"/t/\"\"q\"\"\"");
  EXPECT_EQ(TVELLCheckBoxOpenDialog::JoinFileNames({}), "");
}

} // namespace
} // namespace norvane
