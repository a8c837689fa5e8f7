// The result list's exports and list copy: the export command through the
// program's list presenter (the chosen file written with the list's rows,
// the existing-file question, the report only at the end of the run), the
// forms of the list copy, and the copy read back by xclip from an X server
// of the test's own.
#include "app/ResultListExport.h"

#include "export/ExportFormatting.h"
#include "foundation/Exceptions.h"
#include "model/HierarchicalObject.h"
#include "model/search/Lists.h"
#include "model/search/Search.h"
#include "platform/Process.h"
#include "presenters/PresenterManager.h"
#include "presenters/SearchListPresenter.h"
#include "presenters/viewmodels/ResultListViewModels.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/Options.h"
#include "tests/app/RecordingClipboard.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/AtSpiDesktop.h"
#include "tests/support/PrivateConfigHome.h"
#include "tests/support/ServeUntilInputEnds.h"
#include "ui/Clipboard.h"
#include "ui/QtDispatcher.h"
#include "ui/UITypes.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace norvane {
namespace test {
// Checks copying and exporting a result list by comparing real output with expected bytes. The
// copy cases build a small tree from a fixed table of rows and compare its text, CSV and HTML
// forms; one of them starts this executable again as a child that owns the X clipboard, then asks
// xclip for each form. The export cases fill a real presenter and view, and start exports through
// stub services that only queue the work. RunPending later does that work and delivers its
// outcome, so a test can look at the state before and after the run.
int RunListCopyChild(int argc, char** argv);
} // namespace test

namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged, so tests can compare line ends and a byte order mark. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// --- The list copy -------------------------------------------------------------------------

// The rows of the copy tests: a name holding markup and quotes, one with
// the CSV separator, and a child row.
struct TCopyRow {
  // One string per column in the order Name, Size, Note; OnGetText indexes it by column without a
  // range check.
  std::vector<std::string> Cells;
  // Otherwise an index into kCopyRows, which must be smaller than the row's own, because CopyTree
  // creates the nodes in table order.
  int Parent; // -1: top level
};
// The other cells matter too: "=1+2" looks like a formula, "2,5 MB" holds a comma that is not the
// separator, and "ümlaut" has a character outside ASCII.
const std::vector<TCopyRow> kCopyRows = {
    {{"a\"<b>&c.txt", "1 KB", "=1+2"}, -1},
    {{"semi;colon", "2,5 MB", "text"}, -1},
    {{"child ümlaut", "3 KB", "-"}, 1},
};

/// A list view with three columns over kCopyRows.
std::unique_ptr<TVirtualStringTreeEx> CopyTree() {
  auto tree = std::make_unique<TVirtualStringTreeEx>();
  // Each node stores an int, the index of its row in kCopyRows, from which OnGetText finds the
  // cells.
  tree->SetNodeDataType<int>();
  TVTSelectionOptions selection = tree->SelectionOptions();
  // The selection test needs two rows selected at the same time.
  selection.Include(TVTSelectionOption::toMultiSelect);
  tree->SetSelectionOptions(selection);
  for (const char* caption : {"Name", "Size", "Note"})
    tree->Header().Columns().Add().SetText(caption);
  TVirtualTreeColumn& size = tree->Header().Columns()[1];
  // None of the expected copies shows the alignment: the Size cells are plain cells like the
  // others.
  size.SetAlignment(Qt::AlignRight);
  std::vector<TVirtualNode*> nodes;
  for (size_t i = 0; i < kCopyRows.size(); ++i) {
    // A null parent makes a top-level row. The third row has Parent 1, so it goes below nodes[1],
    // the "semi;colon" row.
    TVirtualNode* parent = kCopyRows[i].Parent < 0 ? nullptr : nodes[kCopyRows[i].Parent];
    TVirtualNode* node = tree->AddChild(parent);
    *tree->GetNodeData<int>(node) = static_cast<int>(i);
    nodes.push_back(node);
  }
  // The lambda captures nothing and reads only the constant table, so the tree can be returned and
  // outlive this function.
  tree->OnGetText = [](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex pColumn,
                       TVSTTextType, std::string& pText) {
    pText = kCopyRows[*pSender.GetNodeData<int>(pNode)].Cells[pColumn];
  };
  return tree;
}

TEST(ListCopyTest, TextCsvAndHtmlHoldEveryRowWholeAndEncoded) {
  auto tree = CopyTree();
  const TTreeCopyFormat copy = TreeCopyOf(*tree, false);
  // Plain text escapes nothing, puts tabs between cells and indents the child row by two spaces.
  EXPECT_EQ(copy.Text(), "Name\tSize\tNote\r\n"
                         "a\"<b>&c.txt\t1 KB\t=1+2\r\n"
                         "semi;colon\t2,5 MB\ttext\r\n"
                         "  child ümlaut\t3 KB\t-\r\n");
  // The first name holds a quote, so the cell is quoted and the inner quote doubled. The comma in
  // "2,5 MB" needs no quoting because the separator is a semicolon. "=1+2" gets an apostrophe in
  // front, while a lone "-" stays as it is, and the child is not indented.
  EXPECT_EQ(copy.Csv(), "Name;Size;Note\r\n"
                        "\"a\"\"<b>&c.txt\";1 KB;'=1+2\r\n"
                        "\"semi;colon\";2,5 MB;text\r\n"
                        "child ümlaut;3 KB;-\r\n");
  // Quotes, angle brackets and ampersands become entities, the indent becomes two non-breaking
  // spaces, and "=1+2" stays without the apostrophe of the CSV.
  EXPECT_EQ(copy.HtmlFragment(),
            "<table><tr><th>Name</th><th>Size</th><th>Note</th></tr>"
            "<tr><td>a&quot;&lt;b&gt;&amp;c.txt</td><td>1 KB</td><td>=1+2</td></tr>"
            "<tr><td>semi;colon</td><td>2,5 MB</td><td>text</td></tr>"
            "<tr><td>&nbsp;&nbsp;child ümlaut</td><td>3 KB</td><td>-</td></tr></table>");
}

TEST(ListCopyTest, OnlyTwoOrMoreSelectedRowsRestrictTheCopy) {
  auto tree = CopyTree();
  tree->SetSelected(tree->GetFirst(), true);
  // With a single row selected, asking for the selection still gives the whole list.
  EXPECT_EQ(TreeCopyOf(*tree, true).Text(), TreeCopyOf(*tree, false).Text());
  TVirtualNode* second = tree->GetNext(tree->GetFirst());
  // GetNext goes down into children, so the node after the second row is its child.
  TVirtualNode* child = tree->GetNext(second);
  tree->SetSelected(child, true);
  // The child is copied without its parent and still keeps its indent of two spaces.
  EXPECT_EQ(TreeCopyOf(*tree, true).Text(), "Name\tSize\tNote\r\n"
                                            "a\"<b>&c.txt\t1 KB\t=1+2\r\n"
                                            "  child ümlaut\t3 KB\t-\r\n");
  // The children of a selected row come with it.
  tree->SetSelected(child, false);
  tree->SetSelected(second, true);
  // Two selected rows now restrict the copy, but the second brings its child along, so 2 + 1 rows
  // are again the whole list.
  EXPECT_EQ(TreeCopyOf(*tree, true).Text(), TreeCopyOf(*tree, false).Text());
}

using test::TRecordingClipboard;

TEST(ListCopyTest, TheClipboardGetsEveryFormInOneChange) {
  auto tree = CopyTree();
  TRecordingClipboard clipboard;
  CopyTreeToClipboard(*tree, false, &clipboard);
  const TTreeCopyFormat copy = TreeCopyOf(*tree, false);
  const std::string document = BuildClipboardHtml(copy.HtmlFragment());
  // The comparison starts at the doctype, since the built document may carry text before it. If
  // the doctype were missing, substr would throw on npos and fail the test.
  const std::string html = document.substr(document.find("<!DOCTYPE"));
  ASSERT_EQ(clipboard.fChanges.size(), 1u);
  // Comparing whole vectors also fixes the order of the forms and rules out a further one.
  EXPECT_EQ(clipboard.fChanges[0],
            (std::vector<TClipboardItem>{
                {"text/plain", copy.Text()}, {"text/csv", copy.Csv()}, {"text/html", html}}));
}

// --- The copy read back by xclip -----------------------------------------------------------

using test::kDesktopHangMs;

TEST(ListCopyTest, XclipReadsTheCopysTextAndHtmlBack) {
  if (FindProgram("Xvfb").empty() || FindProgram("xclip").empty())
    GTEST_SKIP() << "Xvfb or xclip is missing (scripts/install-deps installs xvfb and xclip)";
  // Declared before the child and so destroyed after it: the display has to be there as long as
  // the child uses it.
  const test::TXvfbDisplay xvfb;
  const std::string display = xvfb.Display();
  ASSERT_FALSE(display.empty()) << "Xvfb did not report its display";

  TSpawnRequest childRequest;
  // This is the running test binary itself, so the child has the same kCopyRows as the parent.
  childRequest.Program = "/proc/self/exe";
  // The first entry is the child's argv[0]. Qt's own options -platform and -display make it use
  // the private X server whatever the environment says.
  childRequest.Arguments = {
      "test_app", "--norvane-test-child=list-copy", "-platform", "xcb", "-display", display};
  childRequest.StandardInput = TStdioMode::Pipe;
  childRequest.StandardOutput = TStdioMode::Pipe;
  TSpawnedProcess child = SpawnProcess(childRequest);
  // Wait for the child's line before reading: xclip must not ask until the child has put the copy
  // on the clipboard.
  ASSERT_EQ(test::ReadLine(child.Output.Get()), "ready");

  // Runs xclip once per form: -o prints the selection and -t names the form wanted. A bad exit
  // code is recorded as a failure, yet the output is still returned for comparison.
  auto read = [&](const std::string& pTarget) {
    TSpawnRequest request;
    request.Arguments = {"xclip",     "-display", display, "-selection",
                         "clipboard", "-o",       "-t",    pTarget};
    TRunResult result = RunProcess(request, {}, kDesktopHangMs);
    EXPECT_EQ(result.ExitCode, 0u) << pTarget << ": " << result.Error;
    return result.Output;
  };
  auto tree = CopyTree();
  const TTreeCopyFormat copy = TreeCopyOf(*tree, false);
  const std::string document = BuildClipboardHtml(copy.HtmlFragment());
  EXPECT_EQ(read("text/plain"), copy.Text());
  EXPECT_EQ(read("text/html"), document.substr(document.find("<!DOCTYPE")));
  EXPECT_EQ(read("text/csv"), copy.Csv());

  // The end of its input is the child's signal to stop serving and return.
  child.Input.Close();
  EXPECT_EQ(child.Handle->Wait(kDesktopHangMs), TProcessWaitStatus::Ended);
  // The child returns 2 if it got no clipboard or caught an exception. A missing exit code is
  // compared as "still active".
  EXPECT_EQ(child.Handle->ExitCode().value_or(PROCESS_STILL_ACTIVE), 0u);
}

// --- The export command --------------------------------------------------------------------

class ResultListExportTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The private configuration home is set up first and released last, so it spans the whole life
    // of the options.
    fConfig.emplace("norvane-export-command");
    TVELLCommonGlobalOptions::NoGUIMode();
    // This flag belongs to the process, not the fixture, so TearDown has to set it back.
    TProcessState::SetNoGui(true);
    fOptions = TVellGlobalOptions::New<TGlobalOptions>();
    fManager = std::make_shared<TPresenterManager<IHierarchicalObject>>(nullptr);
    fView = std::make_unique<TVirtualStringTreeEx>();
    fPresenter = TVellBaseListPresenter::Create<TVellBaseSearchListPresenter>(
        *fView, fManager, TKnownPresenters::Results, TSearchContainer::Create());
    fList = TSearchResultList::Create(nullptr);
    fPresenter->SetResultList(fList);
    for (const char* path : {"/data/b.txt", "/data/a\"<b>&c.txt", "/data/semi;colon"})
      fList->Add(test::MakeItem(path, 2048));
    // The rows reach the view while the GUI thread is pumped. The limit of 1000 rounds turns a
    // list that never fills into a failed assertion, not a hang.
    for (int i = 0; i < 1000 && fView->RootNodeCount() < 3; ++i)
      fGui.Pump();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on three
    // rows.
    ASSERT_EQ(fView->RootNodeCount(), 3u);
    fFolder = fs::path(fConfig->Root()) / "exports";
    fs::create_directories(fFolder);
  }
  void TearDown() override {
    // The presenter holds on to the view it was created with, so it is disposed of and released
    // before the view.
    fPresenter->Dispose();
    fPresenter.reset();
    fView.reset();
    fManager->Dispose();
    fOptions.reset();
    TProcessState::SetNoGui(false);
    fConfig.reset();
  }

  /// Services that choose pFile and run the export when RunPending is called.
  TExportCommandServices Services(const std::string& pFile, TFileFilter pType) {
    TExportCommandServices services;
    // The file and type are captured by value because the services are used after this call's
    // parameters are gone.
    services.ChooseTarget = [pFile, pType](QWidget*, TFileFilters, TFileFilter, const std::string&,
                                           bool) {
      return std::optional<TExportTarget>(TExportTarget{pFile, pType, false, false});
    };
    // Reads fAnswer when the question is asked, so a test can change it between two exports.
    services.AskExistingFile = [this](const std::string&, bool pOffersAppend) {
      fAsked.push_back(pOffersAppend);
      return fAnswer;
    };
    // Only queues the pair, so a test can check that nothing has been written or reported before
    // RunPending.
    services.Run = [this](std::function<TExportOutcome()> pWork,
                          std::function<void(TExportOutcome)> pDone) {
      fPending.emplace_back(std::move(pWork), std::move(pDone));
    };
    services.Report = [this](const TExportOutcome& pOutcome) { fReports.push_back(pOutcome); };
    return services;
  }
  // Runs each work on the calling thread and hands its outcome straight to the matching
  // completion, in queue order. Neither may start another export: adding to fPending inside the
  // loop would invalidate the iteration.
  void RunPending() {
    for (auto& [work, done] : fPending)
      done(work());
    fPending.clear();
  }
  // Walks the view, not fList, because the exports are expected in the order the list shows.
  std::vector<std::string> ListPaths() {
    std::vector<std::string> paths;
    for (TVirtualNode* node = fView->GetFirst(); node; node = fView->GetNext(node))
      paths.push_back(fPresenter->ItemOfNode(node)->GetFullPath());
    return paths;
  }

  std::optional<test::TPrivateConfigHome> fConfig;
  test::TDrivenGuiThread fGui;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::shared_ptr<TPresenterManager<IHierarchicalObject>> fManager;
  std::unique_ptr<TVirtualStringTreeEx> fView;
  std::shared_ptr<TVellBaseSearchListPresenter> fPresenter;
  std::shared_ptr<TResultList> fList;
  fs::path fFolder;
  // Abort by default, so a test that does not expect the question ends up without an export if it
  // is asked.
  TFileExistsUserSelection fAnswer = TFileExistsUserSelection::Abort;
  // One entry per question, telling whether appending was offered.
  std::vector<bool> fAsked;
  std::vector<std::pair<std::function<TExportOutcome()>, std::function<void(TExportOutcome)>>>
      fPending;
  std::vector<TExportOutcome> fReports;
};

TEST_F(ResultListExportTest, TheReportComesWhenTheExportHasEndedWithItsResult) {
  const std::string file = (fFolder / "list.csv").string();
  UIExportSearch(*fPresenter, nullptr, TFileFilters{TFileFilter::ffCsv}, TFileFilter::ffCsv, false,
                 Services(file, TFileFilter::ffCsv));
  // Queued, not run: nothing is reported yet, and nothing written.
  EXPECT_TRUE(fReports.empty());
  EXPECT_FALSE(fs::exists(file));
  RunPending();
  ASSERT_EQ(fReports.size(), 1u);
  EXPECT_EQ(fReports[0].Kind, TExportOutcome::TKind::Succeeded) << fReports[0].Message;
  EXPECT_EQ(fReports[0].Message, "Finished exporting search results to file \"" + file + "\".");
  const std::string csv = ReadFile(file);
  // One line per row of the list, in its order, its name cell quoted where
  // the medium's separator or a quote needs it.
  const std::string separator = TVELLDiskSpaceGlobalOptions::Instance()
                                    .GetMedia()
                                    ->GetItem(TMediaType::cmCSV)
                                    ->GetListSeparator();
  // The search starts at the header, and every later find starts at the previous match, so rows in
  // the wrong order are not found.
  size_t at = csv.find("Name" + separator);
  ASSERT_NE(at, std::string::npos) << csv;
  for (const std::string& path : ListPaths()) {
    // The line break ties the name to the start of a line and the separator ends its cell. With
    // ";" as separator, "semi;colon" is looked for in quotes, followed by ";".
    const std::string line =
        "\r\n" + CsvCell(fs::path(path).filename().string(), separator) + separator;
    const size_t found = csv.find(line, at);
    EXPECT_NE(found, std::string::npos) << csv << "\nrow " << path;
    // One past the match keeps the next search from finding the same row again; after a miss the
    // position stays, so the remaining rows are still checked.
    at = found == std::string::npos ? at : found + 1;
  }
  EXPECT_EQ(TVELLDiskSpaceGlobalOptions::Instance().GetLastReportType(), TFileFilter::ffCsv);
}

// The rows carry each cell's look as the list paints it (a group of
// duplicates bold) and the header's sort column and direction.
TEST_F(ResultListExportTest, RowsCarryTheListsLookAndItsSort) {
  // A list of a plain file and a group of duplicates.
  struct TGroup : THierarchicalObject, IHierarchicalObjectGroup {
    TGroup() : THierarchicalObject(nullptr) {}
  };
  auto group = std::make_shared<TGroup>();
  group->SetFullPath("/data/twins.bin");
  group->SetSize(4096);
  const std::string twins = group->GetFullPath();
  fList = TSearchResultList::Create(nullptr);
  fList->Add(test::MakeItem("/data/plain.txt", 2048));
  fList->Add(group);
  fPresenter->SetResultList(fList);
  // The view may still show the three rows from SetUp, so the loop waits for exactly two, not for
  // at least two.
  for (int i = 0; i < 1000 && fView->RootNodeCount() != 2; ++i)
    fGui.Pump();
  ASSERT_EQ(fView->RootNodeCount(), 2u);
  const std::vector<TColumnIndex> visible = fView->Header().Columns().GetVisibleColumns();
  ASSERT_GE(visible.size(), 2u);
  // Sorting by the second visible column tells a sort really taken from the header apart from a
  // default of the first.
  fView->Header().SetSortColumn(visible[1]);
  fView->Header().SetSortDirection(TSortDirection::sdDescending);

  TListViewExportSource rows(*fPresenter, *fView, std::string(), false);
  const TExportSort sort = rows.Sort();
  ASSERT_GE(sort.Column, 0);
  // The sort column counts within the exported columns, not the view's, so the two are compared by
  // column id.
  EXPECT_EQ(rows.Columns()[static_cast<size_t>(sort.Column)].Id,
            fPresenter->GetColumnId(visible[1]));
  EXPECT_TRUE(sort.Descending);

  // What the list paints over black on white, cell by cell.
  std::map<std::string, std::vector<TExportCellStyle>> painted;
  for (TVirtualNode* node = fView->GetFirst(); node; node = fView->GetNext(node)) {
    std::vector<TExportCellStyle>& looks = painted[fPresenter->ItemOfNode(node)->GetFullPath()];
    for (TColumnIndex index : visible) {
      // Columns without a valid id are left out here, so that the looks line up with the exported
      // columns.
      if (!fPresenter->GetColumnId(index).IsValid())
        continue;
      TCustomStyleSettings style = TCustomStyleSettings::Create();
      fPresenter->GetCellStyle(node, index, style);
      const auto bgr = static_cast<uint32_t>(style.FontColor);
      // The list's colour has red in the lowest byte, the export's in the highest, so the outer
      // bytes swap: 0x332211 becomes 0x112233.
      looks.push_back({style.FontStyle.Contains(TFontStyle::fsBold),
                       style.FontStyle.Contains(TFontStyle::fsItalic),
                       ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF)});
    }
  }
  TExportRow row;
  size_t count = 0;
  bool bold = false;
  while (rows.Next(row)) {
    ++count;
    ASSERT_EQ(row.Styles.size(), rows.Columns().size());
    // An unknown path would add an empty entry to the map, which then differs from the row's
    // styles and fails.
    EXPECT_EQ(row.Styles, painted[row.Path]) << row.Path;
    for (const TExportCellStyle& look : row.Styles)
      EXPECT_EQ(look.Bold, row.Path == twins) << row.Path;
    // Records that the group's row was met at all; without it the bold check could pass without
    // having seen a bold row.
    bold |= row.Path == twins;
  }
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(bold);
}

TEST_F(ResultListExportTest, APathListHoldsTheListsPathsInItsOrder) {
  const std::string file = (fFolder / "paths.txt").string();
  UIExportSearch(*fPresenter, nullptr, TFileFilters{TFileFilter::ffText}, TFileFilter::ffText, true,
                 Services(file, TFileFilter::ffText));
  RunPending();
  // A path list starts with the UTF-8 byte order mark, has no header line, and ends every path
  // with CR LF, the last one included.
  std::string expected = "\xEF\xBB\xBF";
  for (const std::string& path : ListPaths())
    expected += path + "\r\n";
  EXPECT_EQ(ReadFile(file), expected);
}

TEST_F(ResultListExportTest, AnExistingFileIsAskedAboutAndAbortLeavesIt) {
  const std::string file = (fFolder / "old.html").string();
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // export looks for the file.
  std::ofstream(file) << "<p>mine</p>";
  fAnswer = TFileExistsUserSelection::Abort;
  UIExportSearch(*fPresenter, nullptr, TFileFilters{TFileFilter::ffHtml}, TFileFilter::ffHtml,
                 false, Services(file, TFileFilter::ffHtml));
  EXPECT_EQ(fAsked, std::vector<bool>{true});
  // After Abort the export never gets as far as Run, so there is no work and no report.
  EXPECT_TRUE(fPending.empty());
  EXPECT_EQ(ReadFile(file), "<p>mine</p>");

  // Append onto a page that is no report: refused and reported, the page
  // stays; Replace then writes the report.
  fAnswer = TFileExistsUserSelection::Append;
  UIExportSearch(*fPresenter, nullptr, TFileFilters{TFileFilter::ffHtml}, TFileFilter::ffHtml,
                 false, Services(file, TFileFilter::ffHtml));
  RunPending();
  ASSERT_EQ(fReports.size(), 1u);
  EXPECT_EQ(fReports[0].Kind, TExportOutcome::TKind::Failed);
  EXPECT_EQ(ReadFile(file), "<p>mine</p>");
  fAnswer = TFileExistsUserSelection::Overwrite;
  UIExportSearch(*fPresenter, nullptr, TFileFilters{TFileFilter::ffHtml}, TFileFilter::ffHtml,
                 false, Services(file, TFileFilter::ffHtml));
  RunPending();
  // fReports keeps growing over the test, so the second run's outcome is at index 1.
  ASSERT_EQ(fReports.size(), 2u);
  EXPECT_EQ(fReports[1].Kind, TExportOutcome::TKind::Succeeded) << fReports[1].Message;
  EXPECT_NE(ReadFile(file).find("a&quot;&lt;b&gt;&amp;c.txt"), std::string::npos);
}

TEST_F(ResultListExportTest, AFailedExportIsReportedAsAFailure) {
  // The folder is never created, so the file cannot be opened for writing.
  const std::string file = (fFolder / "missing folder" / "list.txt").string();
  UIExportSearch(*fPresenter, nullptr, TFileFilters{TFileFilter::ffText}, TFileFilter::ffText,
                 false, Services(file, TFileFilter::ffText));
  RunPending();
  ASSERT_EQ(fReports.size(), 1u);
  EXPECT_EQ(fReports[0].Kind, TExportOutcome::TKind::Failed);
  EXPECT_NE(fReports[0].Message.find("An error occurred while exporting to file: " + file),
            std::string::npos);
}

TEST_F(ResultListExportTest, AMailThatCannotBeSentIsReportedAsAFailureNeverAsSent) {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  // The services have to be registered before the container is built.
  RegisterExportServices(container);
  container.Build();
  // Without a user interface the mail goes over SMTP, whose server is not
  // set here.
  UIEmailSearch(*fPresenter, "someone@example.org", Services({}, TFileFilter::ffUndefined));
  EXPECT_TRUE(fReports.empty());
  RunPending();
  ASSERT_EQ(fReports.size(), 1u);
  EXPECT_EQ(fReports[0].Kind, TExportOutcome::TKind::Failed);
  // The message must name SMTP, which shows that the mail failed on that route and not earlier.
  EXPECT_NE(fReports[0].Message.find("SMTP"), std::string::npos) << fReports[0].Message;
}

TEST_F(ResultListExportTest, TheHtmlReportShowsTheListsPicturesEmbedded) {
  // The list shows a red square before every name, a blue one before b.txt.
  QPixmap red(16, 16);
  red.fill(Qt::red);
  QPixmap blue(16, 16);
  blue.fill(Qt::blue);
  // Index 0 is the red picture and index 1 the blue one, matching the indexes the handler below
  // gives out.
  TIconTreeImages images({QIcon(red), QIcon(blue)}, QSize(16, 16));
  fView->SetImages(&images);
  int asked = 0;
  fView->OnGetImageIndex = [this, &asked](TVirtualStringTree&, TVirtualNode* pNode,
                                          TVTImageKind pKind, TColumnIndex pColumn, bool&,
                                          int& pIndex) {
    // Counts requests of every kind and column, so the zero expected after the CSV export covers
    // them all.
    ++asked;
    if (pKind == TVTImageKind::ikNormal && pColumn == 0)
      pIndex = fPresenter->ItemOfNode(pNode)->GetFullPath() == "/data/b.txt" ? 1 : 0;
  };
  // A CSV has no pictures: none is asked for.
  const std::string csv = (fFolder / "list.csv").string();
  UIExportSearch(*fPresenter, nullptr, TFileFilters{TFileFilter::ffCsv}, TFileFilter::ffCsv, false,
                 Services(csv, TFileFilter::ffCsv));
  RunPending();
  EXPECT_EQ(asked, 0);

  const std::string file = (fFolder / "list.html").string();
  UIExportSearch(*fPresenter, nullptr, TFileFilters{TFileFilter::ffHtml}, TFileFilter::ffHtml,
                 false, Services(file, TFileFilter::ffHtml));
  RunPending();
  ASSERT_EQ(fReports.size(), 2u);
  EXPECT_EQ(fReports[1].Kind, TExportOutcome::TKind::Succeeded) << fReports[1].Message;
  // html5lib finds each row's picture class; its style rule holds the PNG.
  const std::string script =
      "import html5lib,sys,re\n"
      "p=html5lib.HTMLParser(strict=True,namespaceHTMLElements=False)\n"
      "d=p.parse(open(sys.argv[1],'rb'))\n"
      "css=''.join(''.join(s.itertext()) for s in d.iter('style'))\n"
      "rules=dict(re.findall(r'\\.(embedded\\w+) \\{background: url\\(data:image/png;base64,"
      "([A-Za-z0-9+/=]+)\\);',css))\n"
      "for td in d.iter('td'):\n"
      "  img=td.find('img')\n"
      "  if img is not None: "
      "print(''.join(td.itertext()).strip('\\u00a0'),rules[img.get('class')])\n";
  // The script goes to the shell inside single quotes, where a quote cannot be escaped. Each one
  // therefore closes the string, adds an escaped quote and opens it again: ' becomes '\''.
  std::string quoted = "'";
  for (char c : script)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  // Python's error output is merged in, so a failed check below prints the reason.
  FILE* pipe = ::popen(("/usr/bin/python3 -c " + quoted + " '" + file + "' 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string parsed;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    parsed.append(buffer, n);
  // The strict parser raises on malformed HTML, which gives Python a non-zero exit status, so this
  // also checks that the report is well formed.
  EXPECT_EQ(::pclose(pipe), 0) << parsed;
  std::map<std::string, QColor> colours;
  std::istringstream lines(parsed);
  // Each line is a name and its base64 PNG, split at white space; this works because none of the
  // three names contains a space.
  for (std::string name, data; lines >> name >> data;) {
    const QImage image =
        QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(data)), "PNG");
    ASSERT_FALSE(image.isNull()) << name;
    EXPECT_EQ(image.size(), QSize(16, 16)) << name;
    colours[name] = image.pixelColor(8, 8);
  }
  // Comparing the whole map demands a picture for each of the three names and for no other cell.
  EXPECT_EQ(colours, (std::map<std::string, QColor>{{"b.txt", QColor(Qt::blue)},
                                                    {"a\"<b>&c.txt", QColor(Qt::red)},
                                                    {"semi;colon", QColor(Qt::red)}}))
      << parsed;
  // The handler and the view refer to locals of this test, while the view lives until TearDown, so
  // both links are cut here.
  fView->OnGetImageIndex = nullptr;
  fView->SetImages(nullptr);
}

} // namespace

// The child of the xclip test: puts the copy on the X clipboard and serves
// it until the parent closes our input.
int test::RunListCopyChild(int argc, char** argv) {
  QApplication application(argc, argv);
  std::shared_ptr<TQtDispatcher> dispatcher = TQtDispatcher::InstallForApplication();
  // Stays 2 if there is no clipboard or an exception is caught, which the parent sees as a
  // failure.
  int result = 2;
  try {
    auto tree = CopyTree();
    std::shared_ptr<IVellClipboard> clipboard = GetClipboardWithRetry(false);
    if (clipboard) {
      CopyTreeToClipboard(*tree, false, clipboard.get());
      // Under X11 the owner of the clipboard delivers the data on request, so the process must
      // keep running while xclip reads.
      result = test::ServeUntilInputEnds(application);
    }
  } catch (const std::exception& e) {
    // Errors go to the error stream because the parent reads standard output for the ready line.
    std::cerr << e.what() << std::endl;
  }
  // Reached on success and after a caught exception alike, so the dispatcher is uninstalled before
  // the application object is destroyed.
  TDispatcher::Install(nullptr);
  return result;
}

} // namespace norvane
