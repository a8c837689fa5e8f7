// The writers against golden files over a small tree, the existing-file
// matrix (append, replace, refuse), cancellation and failure, which leave
// the old file as it was, and two exports at once.
#include "ExportTestSupport.h"
#include "export/ExportFormatting.h"
#include "export/ExportHelper.h"
#include "export/HtmlExport.h"
#include "export/TextExport.h"
#include "services/GlobalContainer.h"
#include "services/Progress.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace norvane {
namespace {

using test::ReadFile;
using test::TTempFolder;
using test::WriteFile;

// Runs the real exporters over small in-memory lists and compares the resulting bytes. Settings
// builds the settings for a run with one fixed title line, so no clock reaches the output.
// ExportToString and ExportOnce pass them to RunExport, check the outcome and hand back the file's
// content, and the tables of cases drive the loops that call them. Other tests work on an exporter
// object directly, with PerformExport, then Dispose, then a look at ReportText or the file. Files
// are written in a TTempFolder belonging to the test, so tests share nothing but the constant
// tables; updating the goldens is the exception, as it writes into the source tree.
constexpr std::string_view kTitle = "Norvane Report, 12/18/2026  04:05";

// Takes the medium's defaults through a snapshot and then sets the append flag on that snapshot.
// The flag alone does not decide what happens to an existing file: the last argument of RunExport,
// when true, replaces the file even with append set.
TListExportSettings Settings(TMediaType pMedium,
                             std::vector<std::shared_ptr<IExportRowSource>> pLists,
                             bool pAppend = false) {
  TListExportSettings settings;
  settings.Lists = std::move(pLists);
  settings.TitleLine = std::string(kTitle);
  TMediaSettings media(pMedium);
  settings.Media = TExportMediaSnapshot::Of(media);
  settings.Media.AppendtoFiles = pAppend;
  return settings;
}

// One export and the golden it must equal. Golden names both the file under the golden folder and
// the report written to the temporary folder, so each case needs a name of its own.
struct TGoldenCase {
  const char* Golden;
  TMediaType Medium;
  bool PathsOnly;
  const char* Separator; // nullptr: the medium's own
  THeaderSettings Headers;
};

// The summary adds text around the table, so a test that looks at the first bytes of a report uses
// kColumnsOnly to have the column captions come first.
const THeaderSettings kBoth{THeaderSetting::ColumnHeaders, THeaderSetting::SummaryInformation};
const THeaderSettings kColumnsOnly{THeaderSetting::ColumnHeaders};

std::string GoldenPath(std::string_view pName) {
  return test::SourceDir() + "/tests/export/golden/" + std::string(pName);
}

// Compares the whole content byte for byte, line ends and byte-order mark included.
void ExpectGolden(std::string_view pName, const std::string& pActual) {
  const std::string path = GoldenPath(pName);
  // Setting the variable to any value, even an empty one, rewrites the golden and returns before
  // the comparison. Such a run passes whatever the writers produce, so the changed goldens must be
  // read before they are kept.
  if (std::getenv("NORVANE_UPDATE_GOLDEN")) {
    WriteFile(path, pActual);
    return;
  }
  EXPECT_EQ(ReadFile(path), pActual) << "golden file " << path;
}

// Replaces an existing file, which lets the concurrent test write to the same path in every round.
std::string ExportToString(const TGoldenCase& pCase, const std::string& pFile) {
  TListExportSettings settings = Settings(pCase.Medium, {test::TreeSource()});
  // The check keeps a null pointer from being assigned to the separator; without an override the
  // one from the snapshot stays.
  if (pCase.Separator)
    settings.Media.ListSeparator = pCase.Separator;
  settings.Media.HeaderSettings = pCase.Headers;
  const TExportOutcome outcome = RunExport(pCase.Medium, pFile, settings, pCase.PathsOnly, true);
  // An ASSERT macro returns without a value and so does not compile in a function that returns a
  // string. After a failed export the function therefore goes on and reads whatever is there.
  EXPECT_EQ(outcome.Kind, TExportOutcome::TKind::Succeeded) << outcome.Message;
  return ReadFile(pFile);
}

// The position of the entries matters: TwoExportsAtOnceEachEqualTheirSingleRun picks the semicolon
// CSV as entry 3 and the HTML report as entry 5. New cases belong at the end, or those indices
// must move too.
const TGoldenCase kGoldenCases[] = {
    {"report.txt", TMediaType::cmText, false, nullptr, kBoth},
    {"columns-only.txt", TMediaType::cmText, false, nullptr, kColumnsOnly},
    {"report-comma.csv", TMediaType::cmCSV, false, ",", kColumnsOnly},
    {"report-semicolon.csv", TMediaType::cmCSV, false, ";", kBoth},
    {"paths.txt", TMediaType::cmText, true, nullptr, kBoth},
    {"report.html", TMediaType::cmHTML, false, nullptr, kBoth},
};

TEST(ExportGoldenTest, EveryFormatAndRowKindMatchesItsGolden) {
  TTempFolder folder;
  for (const TGoldenCase& golden : kGoldenCases) {
    SCOPED_TRACE(golden.Golden);
    ExpectGolden(golden.Golden, ExportToString(golden, folder / golden.Golden));
  }
  // Nothing but the reports stays in the folder: no temporary file, no icon.
  std::vector<std::string> expected;
  for (const TGoldenCase& golden : kGoldenCases)
    expected.emplace_back(golden.Golden);
  // The folder's names are compared as an ordered list. Byte order puts "report-comma.csv" before
  // "report.html", because '-' sorts before '.'.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.Names(), expected);
}

TEST(ExportGoldenTest, StaticHtmlHasZebraRowsPerExporter) {
  // Two exporters each start their own counter: the second row of each
  // document is the first grey one.
  for (int run = 0; run < 2; ++run) {
    TStaticHTMLExport exporter("");
    exporter.PerformExport(Settings(TMediaType::cmHTML, {test::TreeSource()}));
    exporter.Dispose();
    const std::string& html = exporter.ReportText();
    const size_t firstRow = html.find("<tr><td");
    // A missing row would give npos, and npos + 1 wraps to 0, so the searches below would start
    // again from the beginning instead of failing clearly.
    ASSERT_NE(firstRow, std::string::npos);
    const size_t grey = html.find("background-color: #f2f2f2");
    ASSERT_NE(grey, std::string::npos);
    // Together the two checks place the first grey background after the start of the second row
    // and before the start of the third. The tree has six rows, so a third one exists.
    EXPECT_LT(html.find("<tr><td", firstRow + 1), grey) << "run " << run;
    EXPECT_GT(html.find("<tr><td", html.find("<tr><td", firstRow + 1) + 1), grey) << "run " << run;
  }
}

// --- The existing-file matrix --------------------------------------------------------------

struct TMatrixCase {
  // Serves as the file name in the temporary folder; the names differ so that no case meets
  // another case's file.
  const char* File;
  TMediaType Medium;
  bool PathsOnly;
};

// The first and last entries share a medium and differ only in PathsOnly, because a path list is
// appended without the separator that a text report gets.
const TMatrixCase kMatrixCases[] = {
    {"a.txt", TMediaType::cmText, false},
    {"a.csv", TMediaType::cmCSV, false},
    {"a.html", TMediaType::cmHTML, false},
    {"paths.txt", TMediaType::cmText, true},
};

// The two flags go different ways: pAppend into the media settings, pReplace straight to
// RunExport. An existing file is continued only with pAppend true and pReplace false; the other
// combinations start it afresh.
std::string ExportOnce(const TMatrixCase& pCase, const std::string& pPath, bool pAppend,
                       bool pReplace) {
  const TExportOutcome outcome =
      RunExport(pCase.Medium, pPath, Settings(pCase.Medium, {test::TreeSource()}, pAppend),
                pCase.PathsOnly, pReplace);
  EXPECT_EQ(outcome.Kind, TExportOutcome::TKind::Succeeded) << outcome.Message;
  return ReadFile(pPath);
}

TEST(ExistingFileTest, AppendContinuesTheFileAndReplaceStartsAfresh) {
  TTempFolder folder;
  for (const TMatrixCase& entry : kMatrixCases) {
    SCOPED_TRACE(entry.File);
    const std::string path = folder / entry.File;
    const std::string single = ExportOnce(entry, path, true, false); // no file yet
    // The mark is three bytes long, which is why the expectations below use substr(3) for a second
    // report without its mark.
    ASSERT_EQ(single.substr(0, 3), "\xEF\xBB\xBF");
    const std::string appended = ExportOnce(entry, path, true, false);
    // Append is still set here, so this shows that the replace argument wins over the medium's
    // setting.
    const std::string replaced = ExportOnce(entry, path, true, true);
    EXPECT_EQ(replaced, single);
    // The byte-order mark only at the start of the file.
    EXPECT_EQ(appended.find("\xEF\xBB\xBF", 3), std::string::npos);
    if (entry.Medium == TMediaType::cmHTML) {
      // One document: the first closing became "<HR>".
      const std::string_view close = kReportClose;
      // find returns the first match, so equality with the last possible position also proves that
      // the closing occurs just once.
      EXPECT_EQ(appended.find(close), appended.size() - close.size());
      EXPECT_EQ(appended, single.substr(0, single.size() - close.size()) + "<HR>" +
                              single.substr(single.find("<h1")));
    } else if (entry.PathsOnly) {
      // Path lists are joined with nothing in between: a list of n bytes appended to itself gives
      // 2n - 3 bytes, as only the second mark is dropped.
      EXPECT_EQ(appended, single + single.substr(3));
    } else if (entry.Medium == TMediaType::cmText) {
      // A text report is set off by two line ends and a rule of 48 underscores, followed by the
      // second report without its mark.
      EXPECT_EQ(appended, single + "\r\n\r\n" + std::string(48, '_') + "\r\n" + single.substr(3));
    } else {
      // CSV with a summary: its header separates the reports.
      EXPECT_EQ(appended, single + "\r\n\r\n" + std::string(48, '_') + "\r\n" + single.substr(3));
    }
    // Without append in the medium's settings the file is replaced.
    EXPECT_EQ(ExportOnce(entry, path, false, false), single);
  }
}

TEST(ExistingFileTest, HtmlAppendsOnlyToAFileEndingInTheReportClose) {
  TTempFolder folder;
  const TMatrixCase html{"a.html", TMediaType::cmHTML, false};
  struct TOldFile {
    std::string Content;
    bool Appends;
  };
  // A genuine report serves as the base for the old contents, so the accepted and refused cases
  // differ only in what follows its closing.
  const std::string report = ExportOnce(html, folder / "report.html", false, false);
  const TOldFile oldFiles[] = {
      {report, true},
      {report + "\r\n  \n", true},
      {"<html><body><p>someone else's page</p></body></html>\n", false},
      {report + "<script>x()</script>", false},
      {"plain text", false},
  };
  for (const TOldFile& old : oldFiles) {
    // The trace shows the last 40 bytes, where the contents differ. For the ten bytes of "plain
    // text" the unsigned subtraction would wrap and substr would throw, hence the size test.
    SCOPED_TRACE(old.Content.substr(old.Content.size() > 40 ? old.Content.size() - 40 : 0));
    const std::string path = folder / "a.html";
    // Written anew for each case, since an accepted append has changed the file of the case
    // before.
    WriteFile(path, old.Content);
    const TExportOutcome outcome =
        RunExport(TMediaType::cmHTML, path,
                  Settings(TMediaType::cmHTML, {test::TreeSource()}, true), false, false);
    if (old.Appends) {
      EXPECT_EQ(outcome.Kind, TExportOutcome::TKind::Succeeded) << outcome.Message;
      const std::string now = ReadFile(path);
      // The rule stands directly after the old table, so the old closing is gone, along with any
      // white space that followed it.
      EXPECT_NE(now.find("</table></div>\r\n<HR><h1"), std::string::npos);
      EXPECT_EQ(now.find(kReportClose), now.size() - kReportClose.size());
    } else {
      EXPECT_EQ(outcome.Kind, TExportOutcome::TKind::Failed);
      EXPECT_NE(outcome.Message.find("cannot be appended"), std::string::npos) << outcome.Message;
      // A refused append must leave the old content untouched, byte for byte.
      EXPECT_EQ(ReadFile(path), old.Content);
    }
  }
}

TEST(ExistingFileTest, TheFileTypeIsTestedBeforeARememberedAnswer) {
  using S = TFileExistsUserSelection;
  struct TCase {
    TFileFilter Type;
    // nullopt means that no earlier answer was kept, so the question has to be asked.
    std::optional<S> Remembered;
    // In the rows where no question is expected this differs from Expected, so a decision that
    // asked anyway would also return the wrong result.
    S Asked; // what the question answers
    S Expected;
    bool ExpectAsked;
    // Checked only when the question was asked; in the other rows the value has no effect.
    bool ExpectAppendOffered;
  };
  // For a PDF with a remembered Append, the question is asked without offering to append, and its
  // answer, Overwrite, is the result. A remembered Overwrite suits the same PDF and is taken
  // without asking.
  const TCase cases[] = {
      {TFileFilter::ffText, std::nullopt, S::Append, S::Append, true, true},
      {TFileFilter::ffText, S::Append, S::Overwrite, S::Append, false, true},
      {TFileFilter::ffText, S::Overwrite, S::Append, S::Overwrite, false, true},
      // A remembered Append never reaches a file that cannot be appended to.
      {TFileFilter::ffPdf, S::Append, S::Overwrite, S::Overwrite, true, false},
      {TFileFilter::ffXml, S::Append, S::Abort, S::Abort, true, false},
      {TFileFilter::ffPng, std::nullopt, S::Overwrite, S::Overwrite, true, false},
      {TFileFilter::ffPdf, S::Overwrite, S::Abort, S::Overwrite, false, false},
      // Workbooks are asked about like every other file.
      {TFileFilter::ffExcelSave, std::nullopt, S::Abort, S::Abort, true, true},
      {TFileFilter::ffExcelOpen, std::nullopt, S::Overwrite, S::Overwrite, true, true},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(std::string(EnumIdentifier(entry.Type)));
    bool asked = false;
    bool appendOffered = false;
    // The callback stands in for the dialog and records both that it was called and what it was
    // told to offer.
    const S result = DecideExistingFile(entry.Type, entry.Remembered, [&](bool pOffersAppend) {
      asked = true;
      appendOffered = pOffersAppend;
      return entry.Asked;
    });
    EXPECT_EQ(result, entry.Expected);
    EXPECT_EQ(asked, entry.ExpectAsked);
    if (asked)
      EXPECT_EQ(appendOffered, entry.ExpectAppendOffered);
  }
}

// --- Cancellation and failure --------------------------------------------------------------

// A source of many rows that cancels its run's progress after some rows.
class TCancellingSource : public IExportRowSource {
public:
  // pProgress must be the same object as the run's settings.Progress, or the cancellation would
  // not reach the run.
  TCancellingSource(std::shared_ptr<IVellProgressControl> pProgress, int64_t pCancelAfter)
      : fProgress(std::move(pProgress)), fCancelAfter(pCancelAfter), fColumns(test::TreeColumns()) {
  }
  const std::vector<TExportColumn>& Columns() const override { return fColumns; }
  std::string Caption() const override { return {}; }
  int64_t RowCount() const override { return 1'000'000; }
  // Cancels once, when the counter equals the limit, and still delivers that row and later ones.
  // Stopping is left to the run, which has to notice the cancelled progress itself.
  bool Next(TExportRow& pRow) override {
    if (++fRow == fCancelAfter)
      fProgress->Cancel();
    pRow.Cells = {"name" + std::to_string(fRow), "/data", "1 KB", "File"};
    pRow.Path = "/data/name" + std::to_string(fRow);
    return fRow < 1'000'000;
  }

private:
  std::shared_ptr<IVellProgressControl> fProgress;
  int64_t fCancelAfter;
  // Raised before use, so the first row is number 1.
  int64_t fRow = 0;
  std::vector<TExportColumn> fColumns;
};

TEST(ExportRunTest, ACancelledExportLeavesTheOldFileAsItWas) {
  TTempFolder folder;
  for (const TMatrixCase& entry : kMatrixCases) {
    for (bool append : {false, true}) {
      SCOPED_TRACE(std::string(entry.File) + (append ? " append" : " replace"));
      const std::string path = folder / entry.File;
      // Written with replace, so the old content is one complete report to compare with after the
      // cancelled run.
      const std::string old = ExportOnce(entry, path, false, true);
      auto progress = std::make_shared<TDummyProgressControl>();
      // Row 70,000 of a reported million cancels the run well after writing has begun and long
      // before the list ends.
      TListExportSettings settings =
          Settings(entry.Medium, {std::make_shared<TCancellingSource>(progress, 70'000)}, append);
      settings.Progress = progress;
      const TExportOutcome outcome =
          RunExport(entry.Medium, path, settings, entry.PathsOnly, !append);
      EXPECT_EQ(outcome.Kind, TExportOutcome::TKind::Cancelled);
      EXPECT_NE(outcome.Message.find("cancelled"), std::string::npos);
      EXPECT_EQ(ReadFile(path), old);
      // Expects exactly the old report in the folder, which holds only because each pass removes
      // its file at the end.
      EXPECT_EQ(folder.Names().size(), 1u) << "a temporary file was left behind";
      std::filesystem::remove(path);
    }
  }
}

TEST(ExportRunTest, AFailureIsReportedWithTheFileAndNothingIsLeftBehind) {
  TTempFolder folder;
  const TExportOutcome missing =
      RunExport(TMediaType::cmCSV, folder / "no such folder/a.csv",
                Settings(TMediaType::cmCSV, {test::TreeSource()}), false, false);
  EXPECT_EQ(missing.Kind, TExportOutcome::TKind::Failed);
  // Only the beginning of the path is compared: the text must go on with the temporary folder,
  // under which the missing folder lies.
  EXPECT_NE(missing.Message.find("An error occurred while exporting to file: " + folder.Path()),
            std::string::npos)
      << missing.Message;
  // A medium without a writer here fails the same way instead of raising.
  const TExportOutcome pdf =
      RunExport(TMediaType::cmPDF, folder / "a.pdf",
                Settings(TMediaType::cmPDF, {test::TreeSource()}), false, false);
  EXPECT_EQ(pdf.Kind, TExportOutcome::TKind::Failed);
  // Covers both failures: neither the missing folder nor a partial PDF may have been created.
  EXPECT_TRUE(folder.Names().empty());
}

TEST(ExportRunTest, AReplacedFileKeepsItsPermissions) {
  TTempFolder folder;
  const std::string path = folder / "a.csv";
  WriteFile(path, "old");
  // Sets the mode explicitly, so the umask has no say in it. With the common umask of 022 a newly
  // created file would have 0644, which the last check would notice.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(RunExport(TMediaType::cmCSV, path, Settings(TMediaType::cmCSV, {test::TreeSource()}),
                      false, true)
                .Kind,
            TExportOutcome::TKind::Succeeded);
  // The keyword struct is needed because the function stat hides the type of the same name.
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(ExportRunTest, TwoExportsAtOnceEachEqualTheirSingleRun) {
  TTempFolder folder;
  const TGoldenCase csv = kGoldenCases[3];
  const TGoldenCase html = kGoldenCases[5];
  // The reference results come from runs with nothing beside them and go to files of their own,
  // which the rounds do not overwrite.
  const std::string csvSingle = ExportToString(csv, folder / "single.csv");
  const std::string htmlSingle = ExportToString(html, folder / "single.html");
  std::string csvResult, htmlResult;
  for (int round = 0; round < 5; ++round) {
    // Each thread writes one string and one file of its own, and both are joined before the
    // strings are read, so the test itself needs no lock. From the second round on the exports
    // replace existing files.
    std::thread first([&] { csvResult = ExportToString(csv, folder / "both.csv"); });
    std::thread second([&] { htmlResult = ExportToString(html, folder / "both.html"); });
    first.join();
    second.join();
    EXPECT_EQ(csvResult, csvSingle);
    EXPECT_EQ(htmlResult, htmlSingle);
  }
}

// --- Path lists ----------------------------------------------------------------------------

TEST(PathListTest, NamesWithLineBreaksAreRefusedAndReported) {
  TTempFolder folder;
  // One cell per row is enough although there are four columns, since a path list is made from
  // Path.
  auto source = std::make_shared<test::TTableSource>(
      test::TreeColumns(),
      std::vector<test::TTableSource::TEntry>{{{"a"}, "/data/a"},
                                              {{"b"}, "/data/two\nlines"},
                                              {{"c"}, "/data/carriage\rreturn"},
                                              {{"d"}, "/data/d"}});
  const std::string path = folder / "paths.txt";
  const TExportOutcome outcome =
      RunExport(TMediaType::cmText, path, Settings(TMediaType::cmText, {source}), true, true);
  // The refused paths are listed in the order of the rows and with their line breaks intact; the
  // export still writes the others.
  EXPECT_EQ(outcome.RefusedPaths,
            (std::vector<std::string>{"/data/two\nlines", "/data/carriage\rreturn"}));
  EXPECT_NE(outcome.Message.find("2 of the items were left out"), std::string::npos);
  EXPECT_EQ(ReadFile(path), "\xEF\xBB\xBF/data/a\r\n/data/d\r\n");
}

TEST(PathListTest, TheNulSeparatedListKeepsEveryName) {
  TPathListExport exporter("", true);
  auto source = std::make_shared<test::TTableSource>(
      test::TreeColumns(),
      std::vector<test::TTableSource::TEntry>{{{"a"}, "/data/two\nlines"}, {{"b"}, "/data/b"}});
  exporter.PerformExport(Settings(TMediaType::cmText, {source}));
  exporter.Dispose();
  // The length is given because a string built from the literal alone would end at the first NUL.
  // It is 15 bytes and a NUL, then 7 bytes and a NUL, 24 in all; this list has no byte-order mark.
  EXPECT_EQ(exporter.ReportText(), std::string("/data/two\nlines\0/data/b\0", 24));
  EXPECT_TRUE(exporter.RefusedPaths().empty());
}

// --- Formatted text cells ------------------------------------------------------------------

TEST(FormattedTextTest, CellsAreCutAndPaddedToTheirWidth) {
  struct TCase {
    std::string_view Text;
    // Counted in characters, not bytes: the three umlauts take six bytes in UTF-8 but still get
    // one space of padding at width 4.
    int32_t Width;
    TExportAlignment Alignment;
    bool IsPath;
    std::string_view Expected;
  };
  // The ellipsis counts towards the width. At width 10 a left-aligned cell keeps its first nine
  // characters and a right-aligned one its last nine. A path loses its middle instead: at width 9
  // it keeps four characters at each end, here including the extension.
  const TCase cases[] = {
      {"abcdefghijklmnop", 10, TExportAlignment::taLeftJustify, false, "abcdefghi\u2026"},
      {"abcdefghijklmnop", 10, TExportAlignment::taRightJustify, false, "\u2026hijklmnop"},
      {"abc", 6, TExportAlignment::taLeftJustify, false, "abc   "},
      {"abc", 6, TExportAlignment::taRightJustify, false, "   abc"},
      {"äöü", 4, TExportAlignment::taLeftJustify, false, "äöü "},
      {"/data/tree/file.txt", 9, TExportAlignment::taLeftJustify, true, "/dat\u2026.txt"},
      {"anything", 0, TExportAlignment::taLeftJustify, false, ""},
  };
  for (const TCase& entry : cases)
    EXPECT_EQ(TFormattedTextExport::FitCell(entry.Text, entry.Width, entry.Alignment, entry.IsPath),
              entry.Expected)
        << entry.Text << " in " << entry.Width;
}

TEST(FormattedTextTest, LongCaptionsWrapOverSeveralLines) {
  // Captions are cut strictly by width, not at words, and the last line is padded: 13 characters
  // at width 8 give a line of 8 and one of 5 with three spaces.
  EXPECT_EQ(TFormattedTextExport::WrapCaption("Last Modified", 8),
            (std::vector<std::string>{"Last Mod", "ified   "}));
  EXPECT_EQ(TFormattedTextExport::WrapCaption("Size on disk", 5),
            (std::vector<std::string>{"Size ", "on di", "sk   "}));
  EXPECT_EQ(TFormattedTextExport::WrapCaption("Name", 8), (std::vector<std::string>{"Name    "}));
}

// --- Settings --------------------------------------------------------------------------------

TEST(MediaSnapshotTest, ADamagedStoredSeparatorFallsBackToTheMediumsDefault) {
  TMediaSettings csv(TMediaType::cmCSV);
  // Read before the separator is changed, so it is the medium's own default, which both the getter
  // and the snapshot must then return.
  const std::string fallback = csv.GetListSeparator();
  csv.SetListSeparatorEnum(static_cast<TListSeparatorType>(17));
  EXPECT_EQ(csv.GetListSeparator(), fallback);
  EXPECT_EQ(TExportMediaSnapshot::Of(csv).ListSeparator, fallback);
}

TEST(MediaSnapshotTest, ARunKeepsTheSettingsItStartedWith) {
  TMediaSettings csv(TMediaType::cmCSV);
  csv.SetListSeparatorEnum(TListSeparatorType::lsSemicolon);
  TListExportSettings settings;
  settings.Lists = {test::TreeSource()};
  // The snapshot has to be taken before the change to lsPipe below; taken later, it would hold the
  // pipe and the test would prove nothing.
  settings.Media = TExportMediaSnapshot::Of(csv);
  settings.Media.HeaderSettings = kColumnsOnly;
  // A dialog changes the medium while the export runs.
  csv.SetListSeparatorEnum(TListSeparatorType::lsPipe);
  TCSVExport exporter("");
  exporter.PerformExport(settings);
  exporter.Dispose();
  // The 31 bytes are 3 for the mark, 26 for the captions with their semicolons and 2 for the line
  // end. The hex escape ends at 'N' because that is no hex digit; a caption starting with A to F
  // would be read as part of it.
  EXPECT_EQ(exporter.ReportText().substr(0, 31), "\xEF\xBB\xBFName;Folder Path;Size;Type\r\n");
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

TEST(ExportRegistrationTest, TheWritersAreResolvedByTheirFormatKeys) {
  TVellGlobalContainer container;
  // Registration comes before Build, and the writers are resolved only from the built container.
  RegisterExportServices(container);
  container.Build();
  TTempFolder folder;
  for (const char* key : {"txt", "csv", "html", "htm"}) {
    SCOPED_TRACE(key);
    const std::string path = folder / (std::string("report.") + key);
    // The path is a std::string inside the std::any, and any_cast needs the exact type, so passing
    // a plain literal would hand over a different one.
    auto exporter = container.Resolve<IExportMaster>(key, {std::any(path)});
    ASSERT_NE(exporter, nullptr);
    // As a string_view the key is compared by its text; comparing the bare pointers with a literal
    // would compare addresses.
    const std::string_view format = key;
    const TMediaType medium = format == "csv"   ? TMediaType::cmCSV
                              : format == "txt" ? TMediaType::cmText
                                                : TMediaType::cmHTML;
    exporter->PerformExport(Settings(medium, {test::TreeSource()}));
    exporter->Dispose();
    EXPECT_EQ(ReadFile(path).substr(0, 3), "\xEF\xBB\xBF");
  }
  // With the medium's default headers the list's caption and an empty line come before the column
  // captions.
  EXPECT_NE(ReadFile(folder / "report.csv").find("Search results\r\n\r\nName"), std::string::npos);
  EXPECT_NE(ReadFile(folder / "report.txt").find("\u200E"), std::string::npos);
  EXPECT_NE(ReadFile(folder / "report.htm").find("<!DOCTYPE HTML>"), std::string::npos);
}

} // namespace
} // namespace norvane
