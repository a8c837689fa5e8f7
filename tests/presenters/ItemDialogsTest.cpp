// The item dialogs beyond the confirmations (those are in ListSelectionTest):
// the save dialog of an export prepared from the settings and its choices
// stored back, the paths-not-found warning, and the item-list window — shown
// on the GUI thread also when a worker asks, with the items sorted by path.
#include "presenters/views/ItemDialogs.h"

#include "model/roots/Root.h"
#include "ntfs/CustomRoots.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/ExportTypes.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/SettingsScope.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/VirtualTree.h"

#include <QDialog>
#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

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

/// What the item-list window was asked to show (instead of showing it).
struct TShownList {
  int Calls = 0;
  std::vector<std::string> Paths;
  std::vector<TShellColumnId> Columns;
  std::string Message;
  std::string Title = "(none)";
};

class TShownListScope {
public:
  TShownListScope() {
    TDSMDialog::SetItemListShower([this](const THierarchicalObjects& pItems,
                                         const std::vector<TShellColumnId>& pColumns,
                                         const std::string& pMessage, const std::string& pTitle) {
      ++fShown.Calls;
      for (const auto& item : pItems)
        fShown.Paths.push_back(item->GetFullPath());
      fShown.Columns = pColumns;
      fShown.Message = pMessage;
      fShown.Title = pTitle;
    });
  }
  ~TShownListScope() { TDSMDialog::SetItemListShower(nullptr); }
  const TShownList& Shown() const { return fShown; }

private:
  TShownList fShown;
};

/// A root that keeps the errors of its last scan.
class TErrorRoot : public TBaseRoot, public IScanErrorProvider {
public:
  explicit TErrorRoot(THierarchicalObjects pErrors)
      : TBaseRoot(TResolveArgs{std::shared_ptr<IScanRoots>(),
                               std::shared_ptr<IHierarchicalEnumerator>(), std::string("/")}),
        fErrors(std::move(pErrors)) {}
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }
  THierarchicalObjects GetScanErrors() override { return fErrors; }

protected:
  bool Fill() override { return true; }

private:
  THierarchicalObjects fErrors;
};

class TPlainRoot : public TBaseRoot {
public:
  TPlainRoot()
      : TBaseRoot(TResolveArgs{std::shared_ptr<IScanRoots>(),
                               std::shared_ptr<IHierarchicalEnumerator>(), std::string("/")}) {}
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }

protected:
  bool Fill() override { return true; }
};

// A root's scan errors are listed with their paths and errors under the
// scan's heading, without a title; a root that keeps none has nothing to show.
TEST(ItemDialogsTest, TheScanErrorsOfARootAreListedUnderTheScanHeading) {
  test::TSettingsScope settings;
  struct TCase {
    const char* Name;
    std::shared_ptr<IHierarchicalRoot> Root;
    std::vector<std::string> Paths;
  };
  const std::vector<TCase> cases = {
      {"two errors",
       std::make_shared<TErrorRoot>(
           THierarchicalObjects{MakeItem("/d/locked"), MakeItem("/d/gone")}),
       {"/d/locked", "/d/gone"}},
      {"no errors", std::make_shared<TErrorRoot>(THierarchicalObjects{}), {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TDrivenGuiThread gui;
    TShownListScope scope;
    std::shared_ptr<IScanErrorProvider> provider = TDSMDialog::ScanErrorsOf(c.Root);
    ASSERT_NE(provider, nullptr);
    TDSMDialog::ShowErrors(*provider);
    ASSERT_EQ(scope.Shown().Calls, 1);
    EXPECT_EQ(scope.Shown().Paths, c.Paths);
    EXPECT_EQ(scope.Shown().Columns,
              (std::vector<TShellColumnId>{MetaDataColumn(TViewType::vt_DisplayPath),
                                           MetaDataColumn(TViewType::vt_Error)}));
    EXPECT_EQ(scope.Shown().Message, "Errors detected within the last scan.");
    EXPECT_EQ(scope.Shown().Title, "");
  }
  EXPECT_EQ(TDSMDialog::ScanErrorsOf(std::make_shared<TPlainRoot>()), nullptr);
  EXPECT_EQ(TDSMDialog::ScanErrorsOf(nullptr), nullptr);
}

// An index root keeps its fill errors itself: a folder that cannot be read
// is the one row of the window, with its path and the fill's message; a
// worker that asks does not wait for the window.
TEST(ItemDialogsTest, AnIndexRootShowsItsFillErrorsInTheWindow) {
  test::TSettingsScope settings;
  // Registered for this test only: left in the global container, the
  // model's column providers would change what the later suites of this
  // program see.
  struct TServices {
    TServices() {
      TVellGlobalContainer& container = TVellGlobalContainer::Global();
      RegisterModelServices(container);
      RegisterSourcesServices(container);
      container.Build();
    }
    ~TServices() { TVellGlobalContainer::Global().Clear(); }
  } services;
  // Never made, and short whatever the temporary folder is, so that the
  // window can show it whole beside its error.
  const std::filesystem::path missing =
      std::filesystem::path("/") / fmt::format("norvane-scan-errors-{}", getpid()) / "not there";
  auto root = std::make_shared<TVirtualMftRoot>(missing.string());
  root->Scan();
  ASSERT_TRUE(root->WaitForScan(60000));
  ASSERT_NE(root->GetLastFillError(), "");
  std::shared_ptr<IScanErrorProvider> provider =
      TDSMDialog::ScanErrorsOf(std::dynamic_pointer_cast<IHierarchicalRoot>(root));
  ASSERT_NE(provider, nullptr);
  test::TDrivenGuiThread gui;
  std::thread worker([&] { TDSMDialog::ShowErrors(*provider); });
  worker.join();
  std::vector<std::pair<std::string, std::string>> rows;
  bool widthsOk = false;
  std::string message;
  test::WhenModalShows([&](QWidget* pDialog) {
    auto* tree = pDialog->findChild<TVirtualStringTreeEx*>();
    ASSERT_NE(tree, nullptr);
    for (TVirtualNode* node = tree->GetFirst(); node; node = tree->GetNext(node))
      rows.emplace_back(tree->Text(node, 0), tree->Text(node, 1));
    // The path is shown whole and the error column reaches the right edge.
    TVirtualTreeColumns& columns = tree->Header().Columns();
    ASSERT_EQ(columns.Count(), 2);
    if (!rows.empty())
      widthsOk = columns[0].Width() >=
                     tree->fontMetrics().horizontalAdvance(QString::fromStdString(rows[0].first)) &&
                 columns[0].Width() + columns[1].Width() >= tree->viewport()->width() - 1;
    for (QObject* child : pDialog->findChildren<QWidget*>())
      if (child->inherits("QLabel"))
        message += child->property("text").toString().toStdString();
    qobject_cast<QDialog*>(pDialog)->accept();
  });
  gui.Pump(); // the queued window
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, missing.string() + "/");
  EXPECT_EQ(rows[0].second, root->GetLastFillError());
  EXPECT_EQ(message, "Errors detected within the last scan.");
  EXPECT_TRUE(widthsOk);
}

} // namespace
} // namespace norvane
