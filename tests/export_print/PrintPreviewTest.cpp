// The print preview: its pages laid out as the printout's, deleting pages
// (shown page numbers turned into document page numbers), printing the
// pages kept, reset, navigation and zoom limits, and the window's
// commands.
#include "export/print/PrintPreview.h"

#include "export/print/PrinterExport.h"
#include "tests/export_print/PrintTestSupport.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QTest>
#include <gtest/gtest.h>

namespace norvane::test {
namespace {

// Drives the print preview through its callbacks and checks which document pages remain. Update
// calls OnPreview, which renders the generated list into pages; DeletePage records document page
// numbers; Print asks OnPrintDialog when told to, and then OnPrint hands the skipped pages and the
// range to a TPrinterExport. The callbacks must therefore be set before Update or Print is called.
// The window test takes the same path through the window's actions, and the demo shows that window
// on screen.
TEST(PrintPreviewTest, ShownPagesTurnIntoDocumentPages) {
  struct TCase {
    std::vector<int32_t> Skipped;
    int32_t Shown;
    int32_t Document;
  };
  for (const TCase& c : {TCase{{}, 2, 2}, TCase{{2}, 2, 3}, TCase{{2, 3}, 2, 4},
                         TCase{{2, 3}, 1, 1}, TCase{{1}, 1, 2}, TCase{{2, 4}, 3, 5}})
    EXPECT_EQ(DocumentPageOf(c.Shown, c.Skipped), c.Document) << c.Shown;
}

// Puts test code behind the presenter's three callbacks: the dialog is answered from fDialogTo and
// fDialogAccepts, and printing writes a PDF whose footers tell which pages came out.
class PrintPreviewFixture : public ::testing::Test {
protected:
  void SetUp() override {
    fPresenter.OnPreview = [this](TPrintPreviewPresenter& pPresenter) {
      TPrintPreviewExport::Render(pPresenter, {}, GeneratedList(kFivePages));
      ++fRenders;
    };
    fPresenter.OnPrintDialog = [this](int32_t& pFrom, int32_t& pTo) {
      // With fDialogTo at 0 the end of the range stays as the presenter proposed it.
      if (fDialogTo > 0)
        pTo = fDialogTo;
      pFrom = 1;
      return fDialogAccepts;
    };
    fPresenter.OnPrint = [this](TPrintPreviewPresenter& pPresenter) {
      // Each printout gets a file of its own (print1.pdf, print2.pdf), and fPrinted names the
      // latest.
      fPrinted = fFolder / ("print" + std::to_string(++fPrints) + ".pdf");
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(fPrinted));
      printer.setPageSize(QPageSize(QPageSize::A4));
      TPrinterExport exporter(TPrintProperties{}, pPresenter.GetSkippedPages(),
                              pPresenter.GetFromPage(), pPresenter.GetToPage(), {}, &printer);
      // The whole list is exported again; the exporter leaves out pages by the numbers it was
      // given above.
      exporter.PerformExport(GeneratedList(kFivePages));
      exporter.Dispose();
    };
  }
  TPrintFolder fFolder;
  // A4 in tenths of a millimetre, the same paper as the printer's in OnPrint.
  TPrintPreviewPresenter fPresenter{2100, 2970};
  int fRenders = 0;
  int fPrints = 0;
  std::string fPrinted;
  bool fDialogAccepts = true;
  int32_t fDialogTo = 0;
};

TEST_F(PrintPreviewFixture, DeletingShownPagesTwoAndTwoSkipsTwoAndThree) {
  NORVANE_REQUIRE_PDF_TOOLS();
  fPresenter.Update();
  ASSERT_EQ(fPresenter.PageCount(), 5);
  fPresenter.Navigate(2);
  // -1 means the current page, here 2. Document page 3 then shows as page 2, so the next call
  // deletes that one.
  fPresenter.DeletePage(-1);
  fPresenter.DeletePage(2);
  EXPECT_EQ(fPresenter.GetSkippedPages(), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(fPresenter.PageCount(), 3);
  // Printed without a dialog: the pages kept, with their own numbers.
  ASSERT_TRUE(fPresenter.Print(false));
  EXPECT_EQ(Footers(fPrinted), (std::vector<std::string>{"Page 1", "Page 4", "Page 5"}));

  // Reset brings every page back, and the next printout has them all.
  fPresenter.Update();
  EXPECT_EQ(fPresenter.PageCount(), 5);
  EXPECT_TRUE(fPresenter.GetSkippedPages().empty());
  ASSERT_TRUE(fPresenter.Print(false));
  EXPECT_EQ(Footers(fPrinted).size(), 5u);
}

TEST_F(PrintPreviewFixture, ARangeOfTheViewCountsTheDeletedPages) {
  NORVANE_REQUIRE_PDF_TOOLS();
  fPresenter.Update();
  fPresenter.DeletePage(2);
  fDialogTo = 3; // shown pages 1 to 3: document pages 1, 3, 4
  ASSERT_TRUE(fPresenter.Print(true));
  // The range is kept in document pages: without page 2, the third shown page is document page 4.
  EXPECT_EQ(fPresenter.GetToPage(), 4);
  EXPECT_EQ(Footers(fPrinted), (std::vector<std::string>{"Page 1", "Page 3", "Page 4"}));
  fDialogAccepts = false;
  // Cancelling must stop Print before OnPrint runs, so the count of printouts stays the same.
  const int prints = fPrints;
  EXPECT_FALSE(fPresenter.Print(true));
  EXPECT_EQ(fPrints, prints);
}

TEST_F(PrintPreviewFixture, NavigationAndZoomStayInTheirBounds) {
  fPresenter.Update();
  std::vector<TPageInfo> told;
  fPresenter.OnPage = [&](const TPageInfo& pInfo) { told.push_back(pInfo); };
  fPresenter.Navigate(3);
  // 0 and 6 lie outside the five pages: the current page stays 3, yet OnPage is still told, which
  // makes three calls in all.
  fPresenter.Navigate(0);
  fPresenter.Navigate(6);
  ASSERT_EQ(told.size(), 3u);
  for (const TPageInfo& info : told) {
    EXPECT_EQ(info.Current, 3);
    EXPECT_EQ(info.Total, 5);
  }
  // Percentages are held between 30 and 200; -1 is not raised to 30 but selects the whole page.
  fPresenter.SetZoom(10);
  EXPECT_EQ(fPresenter.GetZoom(), 30);
  fPresenter.SetZoom(500);
  EXPECT_EQ(fPresenter.GetZoom(), 200);
  fPresenter.SetZoom(-1);
  EXPECT_EQ(fPresenter.GetZoom(), TPrintPreviewPresenter::kZoomWholePage);
}

TEST(PrintPreviewWindowTest, CommandsShowPagesAndDeleteThem) {
  TVELLPrintPreview window(nullptr, 2100, 2970);
  TPrintPreviewPresenter& presenter = window.Presenter();
  presenter.OnPreview = [](TPrintPreviewPresenter& pPresenter) {
    TPrintPreviewExport::Render(pPresenter, {}, GeneratedList(kFivePages));
  };
  window.UpdatePages();
  EXPECT_EQ(window.TotalPagesLabel->text(), "/ 5");
  EXPECT_EQ(window.CurrentPageEdit->text(), "1");
  EXPECT_FALSE(window.PreviousPageAction->isEnabled());
  window.NextPageAction->trigger();
  EXPECT_EQ(window.CurrentPageEdit->text(), "2");
  // Each trigger removes the current page: first document page 2, then page 3, which has moved
  // into its place.
  window.RemovePageAction->trigger();
  window.RemovePageAction->trigger();
  EXPECT_EQ(presenter.GetSkippedPages(), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(window.TotalPagesLabel->text(), "/ 3");
  // Text that is no number goes to page 1.
  window.CurrentPageEdit->setText("x");
  QTest::keyClick(window.CurrentPageEdit, Qt::Key_Return);
  EXPECT_EQ(presenter.CurrentPage(), 1);
  window.ResetAction->trigger();
  EXPECT_EQ(window.TotalPagesLabel->text(), "/ 5");
  // The print dialog cancelled: the window stays open.
  presenter.OnPrintDialog = [](int32_t&, int32_t&) { return false; };
  window.PrintAction->trigger();
  EXPECT_EQ(window.ModalResult(), 0);
}

} // namespace

/// The preview of a five-page list at a zoom (percent, or -1 for the whole
/// page), shown until it is closed: for tools/screenshot.
int RunPreviewDemo(int pZoom) {
  // The window is a local object and lives until exec returns; the caller must have created the
  // application object already.
  TVELLPrintPreview window(nullptr, 2100, 2970);
  window.Presenter().OnPreview = [](TPrintPreviewPresenter& pPresenter) {
    TPrintPreviewExport::Render(pPresenter, {}, GeneratedList(kFivePages, "Norvane Report"));
  };
  window.ShowThumbnailsAction->setChecked(true);
  window.show();
  window.Presenter().SetZoom(pZoom);
  return qApp->exec();
}

} // namespace norvane::test
