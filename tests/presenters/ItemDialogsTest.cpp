// The item dialogs beyond the confirmations (those are in ListSelectionTest):
// the save dialog of an export prepared from the settings and its choices
// stored back, the paths-not-found warning, and the item-list window — shown
// on the GUI thread also when a worker asks, with the items sorted by path.
#include "presenters/views/ItemDialogs.h"

#include "settings/DiskSpaceOptions.h"
#include "settings/ExportTypes.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/SettingsScope.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/VirtualTree.h"

#include <QDialog>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace norvane {
namespace {

using test::MakeItem;

TEST(ItemDialogsTest, SaveDialogOfAnExportFollowsTheMediaAndTheSettings) {
  test::TSettingsScope settings;
  TVELLDiskSpaceGlobalOptions& options = *settings.Options();
  options.SetOpenSavedFiles(true);
  options.SetDefaultExcelExportFileW("/home/u/report.xlsx");
  TVellSaveDialogProperties properties;
  TDSMDialog::AssignGlobalSettings(properties, {TMediaType::cmExcel, TMediaType::cmCSV});
  EXPECT_EQ(properties.CheckBoxCaption1, "");
  EXPECT_EQ(properties.CheckBoxCaption2, "O&pen file after saving");
  EXPECT_TRUE(properties.CheckState2);
  EXPECT_TRUE(properties.FileFilters.Contains(TFileFilter::ffAllFiles));
  EXPECT_TRUE(properties.FileFilters.Contains(TFileFilter::ffCsv));
  EXPECT_NE(properties.FileName, "/home/u/report.xlsx");

  TDSMDialog::AssignGlobalSettings(properties, {TMediaType::cmExcel});
  EXPECT_EQ(properties.CheckBoxCaption1, "Generate &expandable/collapsible Excel export");
  EXPECT_EQ(properties.CheckBoxCaption2, "O&pen file after saving");
  EXPECT_EQ(properties.FileName, "/home/u/report.xlsx");
  EXPECT_NE(properties.Title.find(" - Excel Export"), std::string::npos) << properties.Title;

  TDSMDialog::AssignGlobalSettings(properties, {TMediaType::cmPrinter});
  EXPECT_EQ(properties.CheckBoxCaption2, "") << "a printout has no file to open";

  // The user's choices go back: the last filter is offered first next time.
  TDSMDialog::AssignGlobalSettings(properties, {TMediaType::cmHTML, TMediaType::cmCSV});
  properties.CheckState2 = false;
  properties.FileFilterSelected = TFileFilter::ffHtml;
  TDSMDialog::ExtractGlobalSettings(properties, {TMediaType::cmHTML, TMediaType::cmCSV});
  EXPECT_FALSE(options.GetOpenSavedFiles());
  EXPECT_EQ(options.GetLastReportType(), TFileFilter::ffHtml);
  TDSMDialog::AssignGlobalSettings(properties, {TMediaType::cmHTML, TMediaType::cmCSV});
  EXPECT_EQ(properties.FileFilterSelected, TFileFilter::ffHtml);
}

TEST(ItemDialogsTest, NoPathsNoWarning) {
  EXPECT_EQ(TDSMDialog::ShowPathsNotFoundError({}), TVellDialogResult::drNone);
}

// A worker's list of errors is shown on the GUI thread, the worker does not
// wait for it; the window lists the items by path and closes with "&Close".
TEST(ItemDialogsTest, TheItemListWindowComesOnTheGuiThreadSortedByPath) {
  test::TSettingsScope settings;
  test::TDrivenGuiThread gui;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    TDSMDialog::ShowErrors({MakeItem("/d/z"), MakeItem("/d/b"), MakeItem("/d/m")},
                           "Errors detected within the last scan.");
    returned = true;
  });
  worker.join();
  EXPECT_TRUE(returned.load());
  std::vector<std::string> rows;
  std::string message;
  test::WhenModalShows([&](QWidget* pDialog) {
    auto* tree = pDialog->findChild<TVirtualStringTreeEx*>();
    ASSERT_NE(tree, nullptr);
    for (TVirtualNode* node = tree->GetFirst(); node; node = tree->GetNext(node))
      rows.push_back(tree->Text(node, 0));
    for (QObject* child : pDialog->findChildren<QWidget*>())
      if (auto* label = qobject_cast<QWidget*>(child); label && label->inherits("QLabel"))
        message += label->property("text").toString().toStdString();
    qobject_cast<QDialog*>(pDialog)->accept();
  });
  gui.Pump(); // the queued window
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << rows[0] << rows[1] << rows[2];
  EXPECT_NE(message.find("Errors detected within the last scan."), std::string::npos) << message;
}

} // namespace
} // namespace norvane
