// The text rules against independent readers: CSV of hostile names read
// back by Python's csv module and by csvkit, HTML reports parsed by
// html5lib and checked by tidy, and the clipboard's HTML header sliced on
// its byte offsets.
#include "export/ExportFormatting.h"

#include "ExportTestSupport.h"
#include "export/ExportHelper.h"
#include "export/HtmlExport.h"
#include "export/TextExport.h"
#include "platform/Locale.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace norvane {
namespace {

using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TTempFolder;
using test::WriteFile;

// Two independent rules meet here. A cell is quoted when it holds the separator, a quote, a CR or
// LF, or a blank at either end, and inner quotes are doubled. A formula gets an apostrophe in
// front first, so =HYPERLINK("x") becomes '=HYPERLINK("x") and is then quoted as a whole, with the
// apostrophe inside the quotes.
TEST(CsvCellTest, QuotesEveryCellThatNeedsItAndGuardsFormulas) {
  struct TCase {
    std::string_view Text;
    std::string_view Separator;
    std::string_view Expected;
  };
  // Pairs of rows mark the borders of each rule. "a,b" is quoted under a comma but not under a
  // semicolon, and "a|b" stays bare under "||" because a separator of two characters counts only
  // as a whole. A leading sign alone makes no formula: "-5", "-1,5 MB" and "+12.5 %" read as
  // amounts and stay bare, while "-2+3" gets the apostrophe.
  const TCase cases[] = {
      {"plain", ",", "plain"},
      {"a,b", ",", "\"a,b\""},
      {"a,b", ";", "a,b"},
      {"a;b", ";", "\"a;b\""},
      {"tab\there", "\t", "\"tab\there\""},
      {"say \"hi\"", ",", "\"say \"\"hi\"\"\""},
      {"two\nlines", ";", "\"two\nlines\""},
      {"cr\rhere", ";", "\"cr\rhere\""},
      {"1,5 MB", ",", "\"1,5 MB\""},
      {"=HYPERLINK(\"x\")", ",", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"=1+2", ",", "'=1+2"},
      {"+cmd", ",", "'+cmd"},
      {"-2+3", ",", "'-2+3"},
      {"@SUM(A1)", ",", "'@SUM(A1)"},
      {"-5", ",", "-5"},
      {"-1,5 MB", ";", "-1,5 MB"},
      {"+12.5 %", ",", "+12.5 %"},
      {" padded ", ",", "\" padded \""},
      {"", ",", ""},
      {"trailing ", ",", "\"trailing \""},
      {"\"", ",", "\"\"\"\""},
      {"ends in \"", ";", "\"ends in \"\"\""},
      {"a||b", "||", "\"a||b\""},
      {"a|b", "||", "a|b"},
      {"q\"|x", "||", "\"q\"\"|x\""},
  };
  for (const TCase& entry : cases)
    EXPECT_EQ(CsvCell(entry.Text, entry.Separator), entry.Expected) << entry.Text;
}

// The names a Linux file system allows and a CSV reader trips over.
const std::vector<std::string> kHostileNames = {"comma,name.txt",
                                                "semi;colon.txt",
                                                "tab\tname",
                                                "quote\"inside\".txt",
                                                "two\nlines.txt",
                                                "cr\rlf\r\n.txt",
                                                "=cmd|' /C calc'!A0",
                                                "+1+1",
                                                "-2-3",
                                                "@SUM(1)",
                                                " leading blank",
                                                "1,5 MB",
                                                "ümlaut €.txt",
                                                ""};

// Builds one row per hostile name, in the order of kHostileNames, so the tests can match row i of
// the output with name i. The name is also part of the path, so each row carries it in two cells.
// The empty name gives the path "/data/".
std::shared_ptr<test::TTableSource> HostileSource() {
  std::vector<test::TTableSource::TEntry> rows;
  for (const std::string& name : kHostileNames)
    rows.push_back({{name, "/data/" + name, "1,5 MB", "-"}, "/data/" + name});
  return std::make_shared<test::TTableSource>(test::TreeColumns(), std::move(rows));
}

// What a reader must give back for a cell: the text, with the apostrophe
// of a guarded formula.
std::string Expected(const std::string& pCell) {
  // The choice comes from LooksLikeFormula itself and not from a list here, so the read-back tests
  // follow a change of that rule. The literal cases of CsvCellTest are what pin which texts get
  // the apostrophe.
  return LooksLikeFormula(pCell) ? "'" + pCell : pCell;
}

// Splits at LF only and keeps a CR. The line end after the last line adds no empty element:
// "a\nb\n" gives two lines. Rows from json.dumps are fit for this because a line break inside a
// cell is printed as an escape, so one row is one line.
std::vector<std::string> Lines(const std::string& pText) {
  std::vector<std::string> lines;
  std::istringstream in(pText);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The rows of a CSV file as a reader gives them, one JSON array per row.
std::vector<std::string> ReadCsvWithPython(const std::string& pPath,
                                           const std::string& pSeparator) {
  // newline='' hands CR, LF and CRLF inside quoted cells to the csv module unchanged; without it
  // Python would turn them all into LF and the names with a CR would no longer match. utf-8-sig
  // drops a byte order mark, which would otherwise stick to the first column header. The csv
  // module takes a delimiter of one character only.
  const std::string script = "import csv,json,sys\n"
                             "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                             "  for row in csv.reader(f, delimiter=sys.argv[2]):\n"
                             "    print(json.dumps(row))\n";
  int status = 0;
  const std::string out =
      RunCommand(std::string(test::SystemPython()) + " -c " + ShellQuote(script) + " " +
                     ShellQuote(pPath) + " " + ShellQuote(pSeparator),
                 status);
  // A fatal ASSERT is not possible in a function that returns a value, so a failed reader is
  // recorded here and the caller's check of the row count stops the test.
  EXPECT_EQ(status, 0);
  return Lines(out);
}

std::string JsonRow(const std::vector<std::string>& pCells) {
  // json.dumps of the same cells, made by Python so that escapes agree.
  std::string args;
  for (const std::string& cell : pCells)
    args += " " + ShellQuote(cell);
  int status = 0;
  std::string out = RunCommand(std::string(test::SystemPython()) +
                                   " -c 'import json,sys; print(json.dumps(sys.argv[1:]))'" + args,
                               status);
  // print ends the row with a line feed, which Lines() drops from the rows it is compared with.
  if (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

TEST(CsvReadBackTest, PythonsCsvModuleReadsTheRowsThatWereWritten) {
  TTempFolder folder;
  for (const std::string separator : {",", ";", "\t"}) {
    SCOPED_TRACE("separator " + separator);
    TListExportSettings settings;
    settings.Lists = {HostileSource()};
    settings.Media.ListSeparator = separator;
    // Only the column headers are switched on, so the file holds one header row followed by the
    // data rows. The row count and the index i + 1 below depend on this.
    settings.Media.HeaderSettings = THeaderSettings{THeaderSetting::ColumnHeaders};
    const std::string path = folder / "hostile.csv";
    ASSERT_EQ(RunExport(TMediaType::cmCSV, path, settings, false, true).Kind,
              TExportOutcome::TKind::Succeeded);
    const std::vector<std::string> rows = ReadCsvWithPython(path, separator);
    // 14 names and the header make 15 rows. The check is fatal because the loop below indexes rows
    // by the number of names. A line break that escaped its quotes would split a row and show up
    // here.
    ASSERT_EQ(rows.size(), kHostileNames.size() + 1);
    EXPECT_EQ(rows[0], JsonRow({"Name", "Folder Path", "Size", "Type"}));
    for (size_t i = 0; i < kHostileNames.size(); ++i) {
      const std::string& name = kHostileNames[i];
      EXPECT_EQ(rows[i + 1], JsonRow({Expected(name), Expected("/data/" + name), "1,5 MB", "-"}))
          << "row " << i;
    }
  }
}

TEST(CsvReadBackTest, CsvkitReadsTheSameRowsUnderEveryLocale) {
  // The test is skipped and not failed without csvkit; the test with Python's csv module covers
  // the same names without it.
  if (!test::HaveProgram("csvjson"))
    GTEST_SKIP() << "csvkit is not installed (scripts/install-deps installs it)";
  TTempFolder folder;
  for (const char* locale : {"de_DE.UTF-8", "en_US.UTF-8", "C.UTF-8"}) {
    for (const std::string separator : {",", ";"}) {
      SCOPED_TRACE(std::string(locale) + " separator " + separator);
      TListExportSettings settings;
      settings.Lists = {HostileSource()};
      settings.Media.ListSeparator = separator;
      settings.Media.HeaderSettings = THeaderSettings{THeaderSetting::ColumnHeaders};
      const std::string path = folder / "hostile.csv";
      ASSERT_EQ(RunExport(TMediaType::cmCSV, path, settings, false, true).Kind,
                TExportOutcome::TKind::Succeeded);
      // csvjson keeps every cell a text (-I) and prints a JSON array of
      // objects; Python turns it back into rows of cells.
      const std::string script =
          "import json,sys\n"
          "for r in json.load(sys.stdin): print(json.dumps([r['Name'] or '', r['Folder Path'], "
          "r['Size'], r['Type']]))\n";
      int status = 0;
      // LC_ALL stands before csvjson and so applies to that command alone, not to Python behind
      // the pipe or to the export, which has already run. The status is that of the last command
      // in the pipe. If csvjson prints nothing, json.load raises on the empty input and the status
      // is still not 0.
      const std::string out =
          RunCommand(std::string("LC_ALL=") + locale + " csvjson -I -d " + ShellQuote(separator) +
                         " -e utf-8-sig " + ShellQuote(path) + " | " + test::SystemPython() +
                         " -c " + ShellQuote(script),
                     status);
      ASSERT_EQ(status, 0) << out;
      const std::vector<std::string> rows = Lines(out);
      // No header row is counted here, unlike in the Python test: csvjson uses the headers as the
      // keys of its objects. Its null for an empty cell is turned back into an empty text by the
      // script's "or ''".
      ASSERT_EQ(rows.size(), kHostileNames.size());
      for (size_t i = 0; i < kHostileNames.size(); ++i) {
        // csvkit reads the file with universal line ends, so a CR inside a
        // quoted cell comes back as LF; every cell is whole all the same.
        std::string name = kHostileNames[i];
        // CRLF has to be reduced before the lone CRs are replaced, or "\r\n" would become two line
        // feeds. Each pass removes one CR, so the loop ends. "cr\rlf\r\n.txt" first becomes
        // "cr\rlf\n.txt" and then "cr\nlf\n.txt".
        for (size_t at; (at = name.find("\r\n")) != std::string::npos;)
          name.erase(at, 1);
        std::replace(name.begin(), name.end(), '\r', '\n');
        EXPECT_EQ(rows[i], JsonRow({Expected(name), Expected("/data/" + name), "1,5 MB", "-"}))
            << "row " << i;
      }
    }
  }
}

TEST(CsvReadBackTest, TheProcessFormatSettingsStayAsTheyWere) {
  // A locale whose thousands separator is the list separator: the cells
  // are quoted instead, and nothing of the process changes.
  TFormatSettings german = *GetFormatSettings();
  german.ThousandSeparator = ";";
  german.DecimalSeparator = ",";
  // These settings belong to the whole process, so they reach every later test until they are set
  // again at the end of this one.
  SetFormatSettings(german);
  TListExportSettings settings;
  settings.Lists = {HostileSource()};
  settings.Media.ListSeparator = ";";
  TCSVExport exporter("");
  exporter.PerformExport(settings);
  exporter.Dispose();
  EXPECT_EQ(GetFormatSettings()->ThousandSeparator, ";");
  EXPECT_NE(exporter.ReportText().find("\"semi;colon.txt\""), std::string::npos);
  // Goes back to default settings, not to a saved copy of the earlier ones. The checks above are
  // EXPECT and not ASSERT, so a failed one does not leave the German settings behind for other
  // tests.
  SetFormatSettings(TFormatSettings{});
}

// --- HTML ------------------------------------------------------------------------------------

// Runs pBody over d, the document parsed by html5lib in strict mode, which
// raises at the first parse error (pStatus is not 0 then).
std::string RunOverHtml5lib(std::string_view pBody, const std::string& pPath, int& pStatus) {
  // namespaceHTMLElements=False keeps the tag names plain, so a body can ask for 'a' or 'td'
  // without a namespace prefix. A body is top-level Python that may use d and the modules imported
  // here; re and base64 are there for the picture test. Standard error joins the output, so a
  // parse error's text appears in the failure message.
  const std::string script = "import html5lib,sys,re,base64\n"
                             "p=html5lib.HTMLParser(strict=True,namespaceHTMLElements=False)\n"
                             "d=p.parse(open(sys.argv[1],'rb'))\n" +
                             std::string(pBody);
  return RunCommand(std::string(test::SystemPython()) + " -c " + ShellQuote(script) + " " +
                        ShellQuote(pPath) + " 2>&1",
                    pStatus);
}

// The link targets and the texts of the first-column cells.
std::string ParseWithHtml5lib(const std::string& pPath, int& pStatus) {
  // Non-breaking spaces are stripped only from the ends of a name, so padding in the cell does not
  // matter but a change within the name does. The escape is doubled so that Python reads it, not
  // the C++ compiler.
  return RunOverHtml5lib(
      "for a in d.iter('a'): print('LINK', a.get('href'))\n"
      "for td in d.iter('td'):\n"
      "  if td.get('class')=='first-col': print('NAME', ''.join(td.itertext()).strip('\\u00a0'))\n"
      "print('IMG', len(list(d.iter('img'))))\n",
      pPath, pStatus);
}

// Returns quietly when tidy is not installed, so the caller's other checks still count. Warnings
// are let through, since grep picks only the error lines. The "|| true" is needed because grep
// exits with 1 when it finds nothing, which is the good case here.
void ExpectNoTidyErrors(const std::string& pPath) {
  if (!test::HaveProgram("tidy"))
    return;
  int status = 0;
  const std::string errors =
      RunCommand("tidy -q -e " + ShellQuote(pPath) + " 2>&1 | grep -i ' - Error' || true", status);
  EXPECT_EQ(errors, "") << errors;
}

// The cells hold markup that must come back as text, and the paths hold characters with a meaning
// of their own in a URI: the percent sign, "#" and "?". The last argument puts markup into the
// list's own text as well.
std::shared_ptr<test::TTableSource> MarkupSource() {
  return std::make_shared<test::TTableSource>(
      test::TreeColumns(),
      std::vector<test::TTableSource::TEntry>{
          {{"a\"<b>&c.txt", "/data/<i>", "1 KB", "<script>alert(1)</script>"},
           "/data/<i>/a\"<b>&c.txt"},
          {{"100% #1?.txt", "/data", "2 KB", "Text"}, "/data/100% #1?.txt"}},
      "Results of \"<b>\"");
}

TEST(HtmlReportTest, Html5libAndTidyAcceptTheReports) {
  TTempFolder folder;
  struct TCase {
    const char* File;
    bool Dynamic;
    bool Appended;
  };
  for (const TCase entry : {TCase{"dynamic.html", true, false}, TCase{"static.html", false, false},
                            TCase{"appended.html", true, true}}) {
    SCOPED_TRACE(entry.File);
    const std::string path = folder / entry.File;
    // The appended case exports twice to the same path, so the second run meets a finished report.
    // The other cases write to a name that is new in this folder, so AppendtoFiles has nothing to
    // append to there.
    for (int run = 0; run < (entry.Appended ? 2 : 1); ++run) {
      TListExportSettings settings;
      settings.Lists = {MarkupSource(), test::TreeSource()};
      settings.TitleLine = "Report <of> \"names\" & more";
      settings.Media.AppendtoFiles = true;
      std::unique_ptr<TFileExport> exporter;
      if (entry.Dynamic)
        exporter = std::make_unique<TDynamicHTMLExport>(path);
      else
        exporter = std::make_unique<TStaticHTMLExport>(path);
      exporter->PerformExport(settings);
      exporter->Dispose();
    }
    int status = 0;
    const std::string parsed = ParseWithHtml5lib(path, status);
    EXPECT_EQ(status, 0) << parsed;
    // The hostile name comes back as text, its link percent-encoded.
    EXPECT_NE(parsed.find("NAME a\"<b>&c.txt"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("LINK file:///data/%3Ci%3E/a%22%3Cb%3E%26c.txt"), std::string::npos)
        << parsed;
    EXPECT_NE(parsed.find("LINK file:///data/100%25%20%231%3F.txt"), std::string::npos) << parsed;
    // No icon source is set in these settings, so the reports must hold no img element at all.
    EXPECT_NE(parsed.find("IMG 0"), std::string::npos) << parsed;
    EXPECT_EQ(ReadFile(path).find("<script>alert"), std::string::npos);
    ExpectNoTidyErrors(path);
    if (entry.Appended) {
      const std::string html = ReadFile(path);
      EXPECT_NE(html.find("<HR>"), std::string::npos);
      // find gives the first place of the closing tags, so this holds only if they stand once and
      // at the very end. An append that left the first report's close in the middle would fail
      // here.
      EXPECT_EQ(html.find(kReportClose), html.size() - kReportClose.size());
    }
  }
}

// Two PNGs (1 x 1 and 2 x 3 pixels) as a window's image list would give.
const std::string kRedPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
    "\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
    "\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    69);
// The length is passed because the bytes include zeros, at which a string made from the bare
// literal would end. It must be changed together with the bytes.
const std::string kBluePng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00"
    "\x03\x08\x02\x00\x00\x00\x36\x88\x49\xd6\x00\x00\x00\x0f\x49\x44\x41\x54\x78\x9c\x63\x60\x68"
    "\xf8\x0f\x42\x28\x14\x00\x58\x5c\x08\xfb\x13\x55\x6c\x9a\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
    "\x42\x60\x82",
    72);

// Index 0 red, 1 blue, 2 no picture, 3 bytes that are no PNG; counts asks.
class TFakeIcons : public IExportIconSource {
public:
  std::string PngOf(int32_t pImageIndex) override {
    // A first request creates the count at 0 and raises it to 1. An index that was never asked for
    // has no entry, so comparing the whole map also proves that -1 was not requested.
    ++Asked[pImageIndex];
    switch (pImageIndex) {
    case 0:
      return kRedPng;
    case 1:
      return kBluePng;
    case 3:
      return "GIF89a not a png";
    default:
      return {};
    }
  }
  std::map<int32_t, int> Asked;
};

std::string HexOfBytes(std::string_view pBytes) {
  std::string out;
  // The cast matters where char is signed: a byte such as 0x89 would otherwise be formatted as a
  // negative number. Two lower-case digits per byte match what Python's hex() prints.
  for (char c : pBytes)
    out += fmt::format("{:02x}", static_cast<uint8_t>(c));
  return out;
}

TEST(HtmlReportTest, PicturesAreEmbeddedAsDataUrisOfTheirPngs) {
  TTempFolder folder;
  for (const bool dynamic : {true, false}) {
    SCOPED_TRACE(dynamic ? "dynamic" : "static");
    const std::string path = folder / (dynamic ? "icons.html" : "static-icons.html");
    // The number after the path is the picture index. Index 0 comes twice to show that a picture
    // is shared between rows; 2, 3 and -1 are the three ways a row ends up without one.
    auto rows = std::make_shared<test::TTableSource>(
        test::TreeColumns(), std::vector<test::TTableSource::TEntry>{
                                 {{"red.txt", "/d", "1 KB", "Text"}, "/d/red.txt", 0},
                                 {{"blue.txt", "/d", "1 KB", "Text"}, "/d/blue.txt", 1},
                                 {{"red again.txt", "/d", "1 KB", "Text"}, "/d/red again.txt", 0},
                                 {{"none.txt", "/d", "1 KB", "Text"}, "/d/none.txt", 2},
                                 {{"bad.txt", "/d", "1 KB", "Text"}, "/d/bad.txt", 3},
                                 {{"unknown.txt", "/d", "1 KB", "Text"}, "/d/unknown.txt", -1}});
    auto icons = std::make_shared<TFakeIcons>();
    TListExportSettings settings;
    settings.Lists = {rows};
    settings.TitleLine = "Icons";
    settings.Icons = icons;
    std::unique_ptr<TFileExport> exporter;
    if (dynamic)
      exporter = std::make_unique<TDynamicHTMLExport>(path);
    else
      exporter = std::make_unique<TStaticHTMLExport>(path);
    exporter->PerformExport(settings);
    exporter->Dispose();

    // Each picture is asked for once and embedded once.
    EXPECT_EQ(icons->Asked, (std::map<int32_t, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
    const std::string html = ReadFile(path);
    // Equal first and last places mean there is no second copy of the picture, although two rows
    // use it. That the picture is there at all is shown by the decoded output below.
    EXPECT_EQ(html.find("base64," + Base64Encode(kRedPng)),
              html.rfind("base64," + Base64Encode(kRedPng)));
    // Python decodes every picture a cell shows from the style rules: the
    // PNG bytes come back with their sizes, the rows in their order.
    int status = 0;
    // Maps each class name to its base64 text, width and height, then looks up the class of each
    // cell's img. The pattern follows the style rule's exact spacing, so a change in how the rule
    // is written must be made here too. Cells without an img print nothing, which is why the rows
    // for 2, 3 and -1 are missing from the expected text.
    const std::string parsed = RunOverHtml5lib(
        "css=''.join(''.join(s.itertext()) for s in d.iter('style'))\n"
        "rules={m[0]:(m[1],m[2],m[3]) for m in re.findall("
        "r'\\.(embedded\\w+) \\{background: url\\(data:image/png;base64,([A-Za-z0-9+/=]+)\\); "
        "width: (\\d+)px; height: (\\d+)px;\\}',css)}\n"
        "for td in d.iter('td'):\n"
        "  img=td.find('img')\n"
        "  if img is None: continue\n"
        "  r=rules[img.get('class')]\n"
        "  print(''.join(td.itertext()).strip('\\u00a0'),"
        "base64.b64decode(r[0],validate=True).hex(),r[1],r[2])\n",
        path, status);
    EXPECT_EQ(status, 0) << parsed;
    EXPECT_EQ(parsed, "red.txt " + HexOfBytes(kRedPng) + " 1 1\n" + "blue.txt " + HexOfBytes(kBluePng) +
                          " 2 3\n" + "red again.txt " + HexOfBytes(kRedPng) + " 1 1\n");
    ExpectNoTidyErrors(path);
  }
  // Nothing but the documents.
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"icons.html", "static-icons.html"}));
}

TEST(HtmlReportTest, ReportsNeverShareAPictureClass) {
  // An appended report's classes must not restyle the earlier report's
  // pictures, however fast the two exports follow each other.
  std::set<std::string> classes;
  constexpr int kReports = 200;
  for (int run = 0; run < kReports; ++run) {
    TListExportSettings settings;
    settings.Lists = {std::make_shared<test::TTableSource>(
        test::TreeColumns(), std::vector<test::TTableSource::TEntry>{
                                 {{"red.txt", "/d", "1 KB", "Text"}, "/d/red.txt", 0}})};
    settings.Icons = std::make_shared<TFakeIcons>();
    TDynamicHTMLExport exporter("");
    exporter.PerformExport(settings);
    exporter.Dispose();
    const std::string& html = exporter.ReportText();
    const size_t at = html.find("class=\"embedded");
    ASSERT_NE(at, std::string::npos) << html;
    // class=" is seven characters long, so the search for the closing quote starts at the first
    // letter of the class name and does not stop at the opening quote.
    classes.insert(html.substr(at, html.find('"', at + 7) - at));
  }
  // A set drops duplicates, so the size reaches 200 only if no two reports used the same class.
  EXPECT_EQ(classes.size(), static_cast<size_t>(kReports));
}

TEST(ReportHeaderTest, TheHeaderAndDriveLinesAreWrittenEncodedWhenTheyExist) {
  TTempFolder folder;
  struct TCase {
    const char* File;
    std::string Header;
    std::string Drive;
    std::vector<std::string> Expected; // the h1 and h3 texts html5lib reads
  };
  const std::vector<TCase> cases = {
      {"none.html", "", "", {"H1 Report <1>"}},
      {"both.html",
       "docs <b> & \"more\" - /data - ext4",
       "Drive: /data     Size: 1 GB",
       {"H1 Report <1>", "H1 docs <b> & \"more\" - /data - ext4",
        "H3 Drive:\u00a0/data\u00a0\u00a0\u00a0\u00a0\u00a0Size:\u00a01\u00a0GB"}},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.File);
    const std::string path = folder / entry.File;
    TListExportSettings settings;
    settings.Lists = {test::TreeSource()};
    settings.TitleLine = "Report <1>";
    settings.HeaderLine = entry.Header;
    settings.DriveLine = entry.Drive;
    TDynamicHTMLExport exporter(path);
    exporter.PerformExport(settings);
    exporter.Dispose();
    int status = 0;
    // Headings with a b element as a child are left out. The "<b>" in the header line must arrive
    // as text: if it were written raw it would become such a child, the heading would vanish from
    // the output, and the comparison would fail.
    const std::string parsed = RunOverHtml5lib("for e in d.iter():\n"
                                               "  if e.tag in ('h1','h3') and e.find('b') is None: "
                                               "print(e.tag.upper(),''.join(e.itertext()))\n",
                                               path, status);
    EXPECT_EQ(status, 0) << parsed;
    std::string expected;
    for (const std::string& line : entry.Expected)
      expected += line + "\n";
    EXPECT_EQ(parsed, expected);
    ExpectNoTidyErrors(path);
    // The text report has them below its title, the header after two blanks.
    TFormattedTextExport text("");
    text.PerformExport(settings);
    text.Dispose();
    // The text report keeps both lines even when they are empty, unlike the HTML one, which leaves
    // the headings out. The first case therefore expects the title, a line of two blanks and then
    // two empty lines.
    EXPECT_NE(text.ReportText().find("Report <1>\r\n  " + entry.Header + "\r\n" + entry.Drive +
                                     "\r\n\r\n"),
              std::string::npos)
        << text.ReportText();
  }
}

TEST(HtmlFormattingTest, Base64AndPngSizes) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  // One leftover byte gives two padding signs and two leftover bytes give one. The 0xff at the end
  // checks that a byte above 0x7f is not treated as a negative number.
  EXPECT_EQ(Base64Encode("foob\xff"), "Zm9vYv8=");
  uint32_t width = 0;
  uint32_t height = 0;
  EXPECT_TRUE(PngSize(kBluePng, width, height));
  EXPECT_EQ(width, 2U);
  EXPECT_EQ(height, 3U);
  // A PNG keeps its width in bytes 16 to 19 and its height in bytes 20 to 23, so a cut to 20 bytes
  // leaves the signature and the width but no height.
  EXPECT_FALSE(PngSize(kBluePng.substr(0, 20), width, height));
  EXPECT_FALSE(PngSize("GIF89a", width, height));
}

TEST(HtmlReportTest, NoFileIsWrittenBesideTheDocument) {
  TTempFolder folder;
  // A user's file with the name the icons once had stays untouched.
  WriteFile(folder / "report_icon0.png", "user data");
  const std::string path = folder / "report.html";
  TListExportSettings settings;
  settings.Lists = {test::TreeSource()};
  ASSERT_EQ(RunExport(TMediaType::cmHTML, path, settings, false, true).Kind,
            TExportOutcome::TKind::Succeeded);
  // The full list of names is compared, so any additional file the export left in the folder would
  // fail the test.
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"report.html", "report_icon0.png"}));
  EXPECT_EQ(ReadFile(folder / "report_icon0.png"), "user data");
}

TEST(HtmlFormattingTest, EncodingAndLinks) {
  EXPECT_EQ(HtmlEncode("a\"<b>&'c"), "a&quot;&lt;b&gt;&amp;&#39;c");
  // Slashes stay as they are and the other special characters are escaped byte by byte in UTF-8,
  // so "ü" gives the two escapes %C3%BC.
  EXPECT_EQ(FileUri("/data/a b/ü\"#?%.txt"), "file:///data/a%20b/%C3%BC%22%23%3F%25.txt");
  // A UNC path's server is the URI's host; its delimiters are the URI's.
  EXPECT_EQ(FileUri("\\\\srv\\Data\\a b\\ü.txt"), "file://srv/Data/a%20b/%C3%BC.txt");
  EXPECT_EQ(FileUri("\\\\srv\\Data\\"), "file://srv/Data/");
  // One backslash is no UNC path: it is a character of a name.
  EXPECT_EQ(FileUri("/data/a\\b"), "file:///data/a%5Cb");
  // Path and text are encoded, each by its own rule, but the third argument goes into the tag as
  // it stands. A caller must pass finished attribute markup there.
  EXPECT_EQ(FormatAsHyperLink("/x/<y>", "<y>", "style=\"color:#f00\""),
            "<a href=\"file:///x/%3Cy%3E\" style=\"color:#f00\">&lt;y&gt;</a>");
}

TEST(HtmlFormattingTest, TheClipboardHeaderOffsetsAreUtf8BytePositions) {
  // The characters take two, three and four bytes in UTF-8, so offsets counted in characters would
  // fall short and cut the fragment's end.
  const std::string fragment = "<table><tr><td>ümlaut € 😀</td></tr></table>";
  const std::string cf = BuildClipboardHtml(fragment);
  TTempFolder folder;
  WriteFile(folder / "cf.bin", cf);
  const std::string script =
      "import re,sys\n"
      "b=open(sys.argv[1],'rb').read()\n"
      "v={k:int(n) for k,n in re.findall(rb'(StartHTML|EndHTML|StartFragment|EndFragment):(\\d+)',"
      "b)}\n"
      "sys.stdout.buffer.write(b[v[b'StartFragment']:v[b'EndFragment']]+b'\\n')\n"
      "sys.stdout.buffer.write(b[v[b'StartHTML']:v[b'StartHTML']+15]+b'\\n')\n"
      "sys.stdout.buffer.write(b[v[b'EndHTML']-7:v[b'EndHTML']]+b'|'+str(len(b)-v[b'EndHTML'])."
      "encode()+b'\\n')\n";
  int status = 0;
  const std::string out = RunCommand(std::string(test::SystemPython()) + " -c " +
                                         ShellQuote(script) + " " + ShellQuote(folder / "cf.bin"),
                                     status);
  ASSERT_EQ(status, 0) << out;
  // The fragment must come back byte for byte. 15 is the length of "<!DOCTYPE HTML>" and 7 that of
  // "</HTML>", so both outer offsets are checked by the text next to them. The 0 says that no byte
  // follows EndHTML.
  EXPECT_EQ(out, fragment + "\n<!DOCTYPE HTML>\n</HTML>|0\n");
  EXPECT_EQ(cf.rfind("Version:1", 0), 0u);
}

TEST(HtmlFormattingTest, OnlyTheExactReportCloseMayBeContinued) {
  size_t end = 0;
  EXPECT_TRUE(EndsWithReportClose("x</BODY></HTML>", end));
  // The reported end is where the closing tags begin, here 1 after the single "x", so a continued
  // report can start in their place. White space after the tags is accepted and does not move it.
  // Tags in lower case, content after the tags and an empty text are all refused.
  EXPECT_EQ(end, 1u);
  EXPECT_TRUE(EndsWithReportClose("x</BODY></HTML>\r\n \t", end));
  EXPECT_EQ(end, 1u);
  EXPECT_FALSE(EndsWithReportClose("x</body></html>", end));
  EXPECT_FALSE(EndsWithReportClose("</BODY></HTML><style></style>", end));
  EXPECT_FALSE(EndsWithReportClose("", end));
}

} // namespace
} // namespace norvane
