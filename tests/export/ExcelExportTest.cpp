// The workbook writer, checked by readers no one on the project wrote:
// openpyxl reads back cell types, number formats, links, fonts (the list's
// bold text and colours too), outline levels, hidden rows, sheet names and
// the document properties; LibreOffice opens every workbook
// (converted to CSV and ODS in one run); unzip and xmllint check the parts.
#include "export/ExcelExport.h"
#include "export/ExportHelper.h"
#include "export/XlsxWorkbook.h"
#include "foundation/DateUtils.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/Product.h"
#include "model/metadata/SizeFormats.h"
#include "platform/Locale.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/support/TestPaths.h"

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

namespace norvane {
namespace {

using test::RunCommand;
using test::ShellQuote;
using test::TTempFolder;

using TTypedSource = test::TTableSource;

/// A row with its cells, values, path and level.
TTypedSource::TEntry Entry(std::vector<std::string> pCells, std::vector<int64_t> pValues,
                           std::string pPath, int32_t pLevel = 0) {
  return {std::move(pCells), std::move(pPath), -1, std::move(pValues), pLevel};
}

using VT = TViewType;

std::vector<TExportColumn> TypedColumns() {
  return {test::Column(VT::vt_Name, "Name", 20),        test::Column(VT::vt_Size, "Size", 10),
          test::Column(VT::vt_Files, "Files", 6),       test::Column(VT::vt_Percent, "% of Parent", 6),
          test::Column(VT::vt_LastChange, "Last Modified", 19),
          test::Column(VT::vt_SizeChangePercent, "% Growth", 6),
          test::Column(VT::vt_FileType, "Type", 10)};
}

// 2024-03-05 14:07:09 local time as a file time.
int64_t SampleDate() {
  return TVellFileTime::FromDateTime(EncodeDateTime(2024, 3, 5, 14, 7, 9, 0)).Date;
}

TTypedSource::TEntry Item(std::string pName, int64_t pSize, int32_t pLevel = 0,
                          std::string pFolder = "/data") {
  return Entry({pName, "x", "1", "50 %", "2024-03-05", "", "File"},
               {cNoValue, pSize, 3, 500000, SampleDate(), 250000, cNoValue}, pFolder + "/" + pName,
               pLevel);
}

TListExportSettings Settings(std::shared_ptr<IExportRowSource> pList, bool pAppend = false,
                             bool pSummary = false) {
  TListExportSettings settings;
  settings.Lists = {std::move(pList)};
  settings.TitleLine = "Norvane Report, 2024-03-05  14:07";
  settings.Media.AppendtoFiles = pAppend;
  settings.Media.HeaderSettings =
      pSummary ? THeaderSettings{THeaderSetting::ColumnHeaders, THeaderSetting::SummaryInformation}
               : THeaderSettings{THeaderSetting::ColumnHeaders};
  settings.Media.SizeFormat = TSizeFormat::Create(TSizeUnit::suMega, 2, TIncludeUnit::iuSizeValues);
  settings.Media.DateFormat = TDateFormat::dfDateTimeISO;
  settings.Media.ExpandableReport = true;
  return settings;
}

void Export(const std::string& pPath, const TListExportSettings& pSettings,
            std::string pSheet = {}, TXlsxLimits pLimits = {}) {
  TExcelExport exporter(pPath, std::move(pSheet), pLimits);
  exporter.PerformExport(pSettings);
  exporter.Dispose();
}

bool HaveOpenpyxl() {
  int status = 0;
  RunCommand(std::string(test::SystemPython()) + " -c 'import openpyxl' 2>/dev/null", status);
  return status == 0;
}

/// The readers of tests/export/tools, found from any working folder.
std::string ToolsDir() {
  return test::SourceDir() + "/tests/export/tools";
}

/// The JSON that a tool of tests/export/tools prints for pPath, which
/// must be of pShape's type (an array, an object). A tool that fails or prints something else
/// fails the test that asked (an exception with the tool's output), and
/// the other tests go on.
nlohmann::json ToolJson(const char* pTool, const std::string& pPath, const char* pOption,
                        const nlohmann::json& pShape) {
  int status = 0;
  const std::string tool = ToolsDir() + "/" + pTool;
  const std::string out = RunCommand(std::string(test::SystemPython()) + " " + ShellQuote(tool) +
                                         " " + ShellQuote(pPath) + " " + pOption,
                                     status);
  nlohmann::json read = nlohmann::json::parse(out, nullptr, false);
  if (status != 0 || read.type() != pShape.type())
    throw std::runtime_error(tool + " could not read " + pPath + " (status " +
                             std::to_string(status) + "): " + out);
  return read;
}

/// What openpyxl reads: one object per sheet.
nlohmann::json Dump(const std::string& pPath) {
  return ToolJson("dump-workbook.py", pPath, "", nlohmann::json::array());
}

/// The workbook's document properties as openpyxl reads them.
nlohmann::json Properties(const std::string& pPath) {
  return ToolJson("dump-workbook.py", pPath, "--properties", nlohmann::json::object());
}

std::vector<std::string> SheetNames(const nlohmann::json& pBook) {
  std::vector<std::string> names;
  for (const auto& sheet : pBook)
    names.push_back(sheet["name"]);
  return names;
}

/// Where the pictures of a workbook (XLSX or ODS) are, by sheet name.
nlohmann::json PictureAnchors(const std::string& pPath) {
  return ToolJson("picture-anchors.py", pPath, "", nlohmann::json::object());
}

std::string Hex(std::string_view pBytes) {
  std::string out;
  for (const char c : pBytes)
    out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

/// A PNG of pWidth x pHeight pixels in one colour, at pDpi dots per inch
/// (0: none stated).
std::string Png(uint32_t pWidth, uint32_t pHeight, uint32_t pDpi = 0) {
  const auto be32 = [](std::string& pOut, uint32_t pValue) {
    for (int shift = 24; shift >= 0; shift -= 8)
      pOut += static_cast<char>((pValue >> shift) & 0xFF);
  };
  const auto chunk = [&](std::string& pOut, const char* pType, const std::string& pData) {
    be32(pOut, static_cast<uint32_t>(pData.size()));
    const std::string typed = pType + pData;
    pOut += typed;
    be32(pOut, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
  };
  std::string header;
  be32(header, pWidth);
  be32(header, pHeight);
  header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
  std::string raw;
  for (uint32_t y = 0; y < pHeight; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < pWidth; ++x)
      raw += "\x4D\x82\xB8";
  }
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(size);
  std::string png("\x89PNG\r\n\x1A\n", 8);
  chunk(png, "IHDR", header);
  if (pDpi > 0) {
    std::string density;
    const uint32_t perMetre = static_cast<uint32_t>(pDpi / 0.0254 + 0.5);
    be32(density, perMetre);
    be32(density, perMetre);
    density += '\x01';
    chunk(png, "pHYs", density);
  }
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  return png;
}

/// A picture section (a chart) that writes pImage, or nothing when it
/// fails; it keeps the path it was given.
class TPictureSection : public IImageFileExportable {
public:
  TPictureSection(std::string pTitle, std::string pImage, bool pSucceeds = true)
      : fTitle(std::move(pTitle)), fImage(std::move(pImage)), fSucceeds(pSucceeds) {}
  std::string Title() const override { return fTitle; }
  bool WriteImage(const std::string& pPath, int32_t pWidth, int32_t pHeight) override {
    Path = pPath;
    EXPECT_EQ(pWidth, -1);
    EXPECT_EQ(pHeight, -1);
    if (fSucceeds)
      test::WriteFile(pPath, fImage);
    return fSucceeds;
  }
  std::string Path;

private:
  std::string fTitle, fImage;
  bool fSucceeds;
};

/// German date and time formats while it lives.
struct TGermanDates {
  TGermanDates() {
    TFormatSettings german;
    german.DateSeparator = ".";
    german.ShortDateFormat = "dd/MM/yyyy";
    german.LongDateFormat = "dddd, d. MMMM yyyy";
    german.ShortTimeFormat = "hh:nn";
    german.LongTimeFormat = "hh:nn:ss";
    SetFormatSettings(german);
  }
  ~TGermanDates() { ResetFormatSettings(); }
};

class ExcelExportTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveOpenpyxl())
      GTEST_SKIP() << "python3-openpyxl is not installed (scripts/install-deps installs it)";
  }
  TTempFolder fFolder;
};

TEST_F(ExcelExportTest, CellsAreTypedWithFormatsLinksAndFoldedFolders) {
  const std::string path = fFolder / "report.xlsx";
  auto list = std::make_shared<TTypedSource>(
      TypedColumns(),
      std::vector<TTypedSource::TEntry>{Item("docs", 3 << 20), Item("a.txt", 1 << 20, 1, "/data/docs"),
                                        Item("deep.txt", 1 << 19, 2, "/data/docs/sub")},
      "Results");
  Export(path, Settings(list));
  const nlohmann::json book = Dump(path);
  ASSERT_EQ(book.size(), 1u);
  const nlohmann::json& cells = book[0]["cells"];
  EXPECT_EQ(book[0]["name"], "Results");
  // The caption row: bold with a bottom border.
  EXPECT_EQ(cells["A1"]["value"], "Name");
  EXPECT_TRUE(cells["A1"]["bold"]);
  // A link, underlined in the link colour.
  EXPECT_EQ(cells["A2"]["value"], "docs");
  EXPECT_EQ(cells["A2"]["link"], "file:///data/docs");
  EXPECT_EQ(cells["A2"]["underline"], "single");
  EXPECT_EQ(cells["A2"]["color"], "FF4D82B8");
  // A size in fixed MB with two places, a count, a ratio and a date.
  EXPECT_EQ(cells["B2"]["type"], "n");
  EXPECT_DOUBLE_EQ(cells["B2"]["value"].get<double>(), 3.0);
  EXPECT_EQ(cells["B2"]["format"], "#,0.00 \"MB\"");
  EXPECT_EQ(cells["C2"]["value"], 3);
  EXPECT_EQ(cells["C2"]["format"], "General");
  EXPECT_DOUBLE_EQ(cells["D2"]["value"].get<double>(), 0.5);
  EXPECT_EQ(cells["D2"]["format"], "#,0.00%");
  EXPECT_EQ(cells["E2"]["value"], "2024-03-05T14:07:09");
  EXPECT_EQ(cells["E2"]["format"], "yyyy-mm-dd\"T\"hh:mm:ss");
  EXPECT_EQ(cells["G2"]["value"], "File");
  EXPECT_EQ(cells["G2"]["type"], "s");
  // Folder content: level 1 open, level 2 folded away.
  EXPECT_EQ(book[0]["rows"]["3"]["level"], 1);
  EXPECT_FALSE(book[0]["rows"]["3"]["hidden"]);
  EXPECT_EQ(book[0]["rows"]["4"]["level"], 2);
  EXPECT_TRUE(book[0]["rows"]["4"]["hidden"]);
  // No temporary file is left beside the workbook.
  EXPECT_EQ(fFolder.Names(), std::vector<std::string>{"report.xlsx"});
}

TEST_F(ExcelExportTest, AFileOnANetworkMountIsLinkedByItsShare) {
  const std::string table = fFolder / "mountinfo";
  std::ofstream(table) << "60 22 0:51 / /data/docs rw shared:30 - cifs //fileserver/Docs rw\n";
  TLocalUNCPaths::SetShareSource(std::make_shared<TMountTableShareSource>(table));
  const std::string path = fFolder / "report.xlsx";
  auto list = std::make_shared<TTypedSource>(
      TypedColumns(),
      std::vector<TTypedSource::TEntry>{Item("docs", 3 << 20),
                                        Item("a b.txt", 1 << 20, 1, "/data/docs"),
                                        Item("other.txt", 1 << 20)},
      "Results");
  Export(path, Settings(list));
  TLocalUNCPaths::SetShareSource(nullptr);
  const nlohmann::json cells = Dump(path)[0]["cells"];
  EXPECT_EQ(cells["A2"]["link"], "file://fileserver/Docs");
  EXPECT_EQ(cells["A3"]["link"], "file://fileserver/Docs/a%20b.txt");
  EXPECT_EQ(cells["A4"]["link"], "file:///data/other.txt");
}

// A folder bold, a highlighted row in its colour: every kind of cell takes
// the list's look over its own format when the medium asks for it (a link
// in black keeps its blue), and nothing of it otherwise.
TEST_F(ExcelExportTest, CellsTakeTheListsBoldTextAndColoursWhenAsked) {
  for (const bool wanted : {true, false}) {
    const std::string path = fFolder / (wanted ? "styled.xlsx" : "plain.xlsx");
    TTypedSource::TEntry folder = Item("docs", 3 << 20);
    folder.Styles.assign(7, TExportCellStyle{true, false, 0});
    TTypedSource::TEntry red = Item("long.txt", 1 << 20);
    red.Styles.assign(7, TExportCellStyle{false, true, 0xD42E2E});
    TTypedSource::TEntry plain = Item("plain.txt", 1 << 20);
    plain.Styles.assign(7, TExportCellStyle{});
    auto list = std::make_shared<TTypedSource>(
        TypedColumns(), std::vector<TTypedSource::TEntry>{folder, red, plain}, "Results");
    TListExportSettings settings = Settings(list);
    settings.Media.UseBoldTextAndColors = wanted;
    Export(path, settings);
    const nlohmann::json cells = Dump(path)[0]["cells"];
    for (const char* column : {"A", "B", "C", "D", "E", "F", "G"}) {
      const std::string bold = std::string(column) + "2";
      const std::string coloured = std::string(column) + "3";
      const std::string normal = std::string(column) + "4";
      EXPECT_EQ(cells[bold]["bold"], wanted) << bold;
      EXPECT_FALSE(cells[coloured]["bold"]) << coloured;
      EXPECT_EQ(cells[coloured]["italic"], wanted) << coloured;
      if (wanted)
        EXPECT_EQ(cells[coloured]["color"], "FFD42E2E") << coloured;
      EXPECT_FALSE(cells[normal]["bold"]) << normal;
      EXPECT_FALSE(cells[normal]["italic"]) << normal;
    }
    // The link's own colour stays where the list draws black; the number
    // formats stay with the look.
    EXPECT_EQ(cells["A2"]["color"], "FF4D82B8");
    EXPECT_EQ(cells["A4"]["color"], "FF4D82B8");
    EXPECT_EQ(cells["A2"]["link"], "file:///data/docs");
    EXPECT_EQ(cells["B2"]["format"], "#,0.00 \"MB\"");
    EXPECT_EQ(cells["E3"]["format"], "yyyy-mm-dd\"T\"hh:mm:ss");
    EXPECT_EQ(cells["D3"]["format"], "#,0.00%");
    if (!wanted)
      EXPECT_EQ(cells["G3"]["color"], nullptr);
    // The captions keep their own look.
    EXPECT_TRUE(cells["A1"]["bold"]);
    EXPECT_FALSE(cells["A1"]["italic"]);
  }
}

// Title: the program, the sheet of a one-list workbook, the date and time;
// of a workbook of several lists the program and the time alone. The
// program is the creator, the user (as the account database names them)
// the last editor.
TEST_F(ExcelExportTest, WorkbookPropertiesNameTheListAndTheUser) {
  int status = 0;
  std::string user = RunCommand(
      "getent passwd \"$(id -un)\" | cut -d: -f5 | cut -d, -f1 | tr -d '\\n'", status);
  if (user.empty())
    user = RunCommand("id -un | tr -d '\\n'", status);
  ASSERT_FALSE(user.empty());
  const std::string product = ProductInfo().ProductName();

  const std::string one = fFolder / "one.xlsx";
  Export(one, Settings(std::make_shared<TTypedSource>(
                  TypedColumns(), std::vector<TTypedSource::TEntry>{Item("a.txt", 1)}, "Results")));
  const nlohmann::json properties = Properties(one);
  const std::string title = properties["title"].get<std::string>();
  EXPECT_EQ(title.rfind(product + " Results, ", 0), 0u) << title;
  EXPECT_NE(title.find("  ", product.size() + 10), std::string::npos) << title;
  EXPECT_EQ(properties["creator"], product);
  EXPECT_EQ(properties["lastModifiedBy"], user);

  const std::string two = fFolder / "two.xlsx";
  TListExportSettings settings = Settings(std::make_shared<TTypedSource>(
      TypedColumns(), std::vector<TTypedSource::TEntry>{Item("a.txt", 1)}, "First"));
  settings.Lists.push_back(std::make_shared<TTypedSource>(
      TypedColumns(), std::vector<TTypedSource::TEntry>{Item("b.txt", 1)}, "Second"));
  Export(two, settings);
  const nlohmann::json both = Properties(two);
  EXPECT_EQ(both["title"].get<std::string>().rfind(product + ", ", 0), 0u) << both.dump();
  EXPECT_EQ(both["lastModifiedBy"], user);
  // The rewritten file is still whole; each list's sheet went to the front,
  // and the workbook opens with the first one, the only one selected.
  const nlohmann::json sheets = Dump(two);
  EXPECT_EQ(SheetNames(sheets), (std::vector<std::string>{"Second", "First"}));
  EXPECT_TRUE(sheets[0]["active"]);
  EXPECT_TRUE(sheets[0]["selected"]);
  EXPECT_FALSE(sheets[1]["selected"]);
  // New files keep the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(std::filesystem::status(two).permissions(),
            static_cast<std::filesystem::perms>(0666 & ~mask));
}

// Outline levels follow the depth up to the format's seven, or six when the
// list's root is a hidden one.
TEST_F(ExcelExportTest, FoldingStopsAtSevenLevelsOrSixBelowAHiddenRoot) {
  for (const bool hidden : {false, true}) {
    const std::string path = fFolder / (hidden ? "hidden.xlsx" : "shown.xlsx");
    std::vector<TTypedSource::TEntry> entries;
    for (int32_t level = 0; level <= 8; ++level)
      entries.push_back(Item(fmt::format("l{}", level), 1, level));
    auto list = std::make_shared<TTypedSource>(TypedColumns(), std::move(entries), "Deep");
    list->HiddenRoot = hidden;
    Export(path, Settings(list));
    const nlohmann::json rows = Dump(path)[0]["rows"];
    const int limit = hidden ? 6 : 7;
    for (int32_t level = 1; level <= 8; ++level) {
      const std::string row = std::to_string(level + 2); // after the captions
      EXPECT_EQ(rows[row]["level"], std::min(level, limit)) << row << " " << rows.dump();
    }
  }
}

TEST_F(ExcelExportTest, NoValueLeavesTheCellEmptyInEveryNumericKind) {
  const std::string path = fFolder / "novalue.xlsx";
  auto list = std::make_shared<TTypedSource>(
      TypedColumns(),
      std::vector<TTypedSource::TEntry>{
          Entry({"none", "", "", "", "", "", ""},
                {cNoValue, cNoValue, cNoValue, cNoValue, cNoValue, cInfiniteGrowth, cNoValue},
                "/data/none")});
  Export(path, Settings(list));
  const nlohmann::json cells = Dump(path)[0]["cells"];
  for (const char* empty : {"B2", "C2", "D2", "E2"})
    EXPECT_FALSE(cells.contains(empty)) << empty << ": " << cells.dump();
  // An infinite growth is a right-aligned text.
  EXPECT_EQ(cells["F2"]["value"], "+\xE2\x88\x9E");
  EXPECT_EQ(cells["F2"]["type"], "s");
  EXPECT_EQ(cells["F2"]["align"], "right");
}

TEST_F(ExcelExportTest, EveryNameStaysValidSheetXml) {
  const std::string path = fFolder / "names.xlsx";
  const std::vector<std::string> names = {"ctl\x01name\x1f.txt", "literal_x0041_.txt",
                                          std::string("bad\xff\xfe utf8.txt"), "a&b<c>.txt",
                                          "tab\there"};
  std::vector<TTypedSource::TEntry> rows;
  for (const std::string& name : names)
    rows.push_back(Entry({name}, {}, "/data/" + name));
  Export(path, Settings(std::make_shared<TTypedSource>(
                   std::vector<TExportColumn>{test::Column(VT::vt_FileType, "Type", 10)}, rows)));
  int status = 0;
  const std::string dir = fFolder / "parts";
  RunCommand("unzip -q -o " + ShellQuote(path) + " -d " + ShellQuote(dir) + " && xmllint --noout " +
                 ShellQuote(dir) + "/xl/worksheets/*.xml " + ShellQuote(dir) + "/xl/styles.xml " +
                 ShellQuote(dir) + "/'[Content_Types].xml' 2>&1",
             status);
  EXPECT_EQ(status, 0);
  // The texts themselves are read back by LibreOffice (below): openpyxl
  // does not decode the format's character escapes.
}

TEST_F(ExcelExportTest, LinksPastTheLimitBecomeFormulasWithQuotesDoubled) {
  const std::string path = fFolder / "links.xlsx";
  std::vector<TTypedSource::TEntry> rows;
  for (const char* name : {"one", "two", "three", "say \"hi\".txt", "five"})
    rows.push_back(Entry({name}, {cNoValue}, std::string("/data/") + name));
  TXlsxLimits limits;
  limits.MaxLinksPerSheet = 3;
  Export(path,
         Settings(std::make_shared<TTypedSource>(
             std::vector<TExportColumn>{test::Column(VT::vt_Name, "Name", 10)}, rows)),
         {}, limits);
  const nlohmann::json cells = Dump(path)[0]["cells"];
  EXPECT_EQ(cells["A4"]["link"], "file:///data/three");
  EXPECT_EQ(cells["A5"]["link"], nullptr);
  EXPECT_EQ(cells["A5"]["value"],
            "=HYPERLINK(\"file:///data/say%20%22hi%22.txt\",\"say \"\"hi\"\".txt\")");
  EXPECT_EQ(cells["A6"]["value"], "=HYPERLINK(\"file:///data/five\",\"five\")");
}

TEST_F(ExcelExportTest, SheetNamesAreValidAndUniqueWithinThirtyOneCharacters) {
  const std::string path = fFolder / "sheets.xlsx";
  const std::string longName = "A name of exactly thirty chars"; // 30
  for (int i = 0; i < 3; ++i) {
    TListExportSettings settings = Settings(std::make_shared<TTypedSource>(
        TypedColumns(), std::vector<TTypedSource::TEntry>{Item("a", 1)}, longName));
    settings.Media.AppendtoFiles = true;
    Export(path, settings);
  }
  Export(path, Settings(std::make_shared<TTypedSource>(
                            TypedColumns(), std::vector<TTypedSource::TEntry>{Item("a", 1)},
                            "What? [a/b] *:\\"),
                        true));
  const std::vector<std::string> names = SheetNames(Dump(path));
  // New sheets come first; the suffix is never cut away.
  EXPECT_EQ(names, (std::vector<std::string>{"What_ _a_b_ ___", "A name of exactly thirty ch (2)",
                                             "A name of exactly thirty ch (1)", longName}));
}

TEST_F(ExcelExportTest, AFullSheetContinuesRightAfterItWithTheCaptions) {
  const std::string path = fFolder / "cap.xlsx";
  // An old workbook of two sheets; the list appends to the second.
  auto first = [](std::string pCaption) {
    return std::make_shared<TTypedSource>(TypedColumns(),
                                          std::vector<TTypedSource::TEntry>{Item("old", 1)},
                                          std::move(pCaption));
  };
  TListExportSettings two = Settings(first("First"));
  two.Lists.push_back(first("Second"));
  Export(path, two);
  ASSERT_EQ(SheetNames(Dump(path)), (std::vector<std::string>{"Second", "First"}));
  std::vector<TTypedSource::TEntry> rows;
  for (int i = 0; i < 25; ++i)
    rows.push_back(Item("item" + std::to_string(i), i));
  TXlsxLimits limits;
  limits.MaxRowCount = 10;
  Export(path,
         Settings(std::make_shared<TTypedSource>(TypedColumns(), rows, "Long"), true, true),
         "First", limits);
  const nlohmann::json book = Dump(path);
  // "First" held 2 rows; the list starts at row 5 with the report header,
  // the sheet is full at row 9; two further sheets follow right after it.
  EXPECT_EQ(SheetNames(book),
            (std::vector<std::string>{"Second", "First", "First (2)", "First (3)", "First (4)"}));
  for (size_t s = 2; s < book.size(); ++s) {
    EXPECT_EQ(book[s]["cells"]["A1"]["value"], "Name") << s;
    EXPECT_TRUE(book[s]["rows"].empty()) << "no groups once a sheet was full";
  }
  EXPECT_EQ(book[1]["cells"]["A2"]["value"], "old");
  EXPECT_EQ(book[1]["cells"]["A5"]["value"], "Norvane Report, 2024-03-05  14:07");
  // Every item is there once, in order.
  std::vector<std::string> items;
  for (size_t s = 1; s < book.size(); ++s)
    for (int r = 1; r <= 10; ++r) {
      const std::string ref = "A" + std::to_string(r);
      if (book[s]["cells"].contains(ref) &&
          book[s]["cells"][ref]["value"].get<std::string>().rfind("item", 0) == 0)
        items.push_back(book[s]["cells"][ref]["value"]);
    }
  ASSERT_EQ(items.size(), 25u);
  EXPECT_EQ(items.front(), "item0");
  EXPECT_EQ(items.back(), "item24");
}

TEST_F(ExcelExportTest, AppendingToANamedSheetKeepsItsRowsWithTwoEmptyRowsBetween) {
  const std::string path = fFolder / "append.xlsx";
  auto list = [](std::string pName) {
    return std::make_shared<TTypedSource>(
        TypedColumns(), std::vector<TTypedSource::TEntry>{Item(pName, 1 << 20), Item("x", 0, 1)},
        "Data");
  };
  Export(path, Settings(list("first")), "Data");
  Export(path, Settings(list("second"), true), "Data");
  Export(path, Settings(list("third"), true), "Data");
  const nlohmann::json book = Dump(path);
  ASSERT_EQ(SheetNames(book), std::vector<std::string>{"Data"});
  const nlohmann::json& cells = book[0]["cells"];
  // Rows 1-3, two empty, 6-8, two empty, 11-13.
  EXPECT_EQ(cells["A2"]["value"], "first");
  EXPECT_FALSE(cells.contains("A4"));
  EXPECT_FALSE(cells.contains("A5"));
  EXPECT_EQ(cells["A6"]["value"], "Name");
  EXPECT_EQ(cells["A7"]["value"], "second");
  EXPECT_EQ(cells["A12"]["value"], "third");
  // What was there keeps its types, formats, links, fonts and groups.
  EXPECT_EQ(cells["B2"]["format"], "#,0.00 \"MB\"");
  EXPECT_DOUBLE_EQ(cells["B2"]["value"].get<double>(), 1.0);
  EXPECT_EQ(cells["A2"]["link"], "file:///data/first");
  EXPECT_EQ(cells["A2"]["color"], "FF4D82B8");
  EXPECT_TRUE(cells["A1"]["bold"]);
  EXPECT_EQ(cells["E2"]["value"], "2024-03-05T14:07:09");
  EXPECT_EQ(book[0]["rows"]["3"]["level"], 1);
  EXPECT_EQ(book[0]["rows"]["8"]["level"], 1);
  EXPECT_EQ(fFolder.Names(), std::vector<std::string>{"append.xlsx"});
}

// A workbook that cannot be read or carried over stops the export and is
// left byte for byte as it was, with nothing left beside it.
TEST_F(ExcelExportTest, AnUnreadableWorkbookIsNeverReplaced) {
  const std::string good = fFolder / "good.xlsx";
  Export(good, Settings(std::make_shared<TTypedSource>(
                   TypedColumns(), std::vector<TTypedSource::TEntry>{Item("a", 1)}, "Data")));
  const std::string goodBytes = test::ReadFile(good);
  // A part that would be lost: macros; and a sheet with merged cells.
  const auto withPart = [&](const std::string& pName, const std::string& pPart,
                            const std::string& pData) {
    const std::string path = fFolder / pName;
    test::WriteFile(path, goodBytes);
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), 0, &error);
    zip_source_t* source = zip_source_buffer(zip, strdup(pData.c_str()), pData.size(), 1);
    zip_file_add(zip, pPart.c_str(), source, ZIP_FL_OVERWRITE);
    zip_close(zip);
    return path;
  };
  std::string sheet = test::ReadFile(good);
  const struct {
    std::string Path;
    std::string Expected;
  } cases[] = {
      {fFolder / "truncated.xlsx", "damaged"},
      {fFolder / "text.xlsx", "no XLSX workbook"},
      {fFolder / "encrypted.xlsx", "no XLSX workbook"},
      {withPart("macros.xlsx", "xl/vbaProject.bin", "macro"), "macros"},
      {withPart("chart.xlsx", "xl/charts/chart1.xml", "<c/>"), "charts"},
      {withPart("merged.xlsx", "xl/worksheets/sheet1.xml",
                "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                "<sheetData/><mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells>"
                "</worksheet>"),
       "merged cells"},
      {withPart("badxml.xlsx", "xl/workbook.xml", "<workbook><sheets>"), "no valid XML"},
  };
  test::WriteFile(cases[0].Path, goodBytes.substr(0, goodBytes.size() / 2));
  test::WriteFile(cases[1].Path, "Name,Size\nreport,1\n");
  // An encrypted workbook is an OLE compound file, not a ZIP.
  test::WriteFile(cases[2].Path, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) +
                                     std::string(1024, '\0'));
  for (const auto& c : cases) {
    const std::string before = test::ReadFile(c.Path);
    const std::vector<std::string> namesBefore = fFolder.Names();
    try {
      Export(c.Path,
             Settings(std::make_shared<TTypedSource>(
                          TypedColumns(), std::vector<TTypedSource::TEntry>{Item("new", 1)}, "Data"),
                      true),
             "Data");
      ADD_FAILURE() << c.Path << " was appended to";
    } catch (const EXlsxReadError& error) {
      EXPECT_NE(std::string(error.what()).find(c.Expected), std::string::npos)
          << c.Path << ": " << error.what();
    }
    EXPECT_EQ(test::ReadFile(c.Path), before) << c.Path;
    EXPECT_EQ(fFolder.Names(), namesBefore) << c.Path;
  }
}

// A list that fails while it is read: the export stops, and the workbook it
// was appended to is left as it was, with nothing beside it.
class TFailingSource : public TTypedSource {
public:
  using TTypedSource::TTypedSource;
  bool Next(TExportRow& pRow) override {
    if (++fRead > 3)
      throw EStreamError("The list went away.");
    return TTypedSource::Next(pRow);
  }

private:
  int fRead = 0;
};

TEST_F(ExcelExportTest, AFailedAppendLeavesTheWorkbookAsItWas) {
  const std::string path = fFolder / "kept.xlsx";
  Export(path, Settings(std::make_shared<TTypedSource>(
                   TypedColumns(), std::vector<TTypedSource::TEntry>{Item("old", 1)}, "Data")));
  const std::string before = test::ReadFile(path);
  std::vector<TTypedSource::TEntry> rows(10, Item("new", 1));
  {
    TExcelExport exporter(path, "Data");
    EXPECT_THROW(exporter.PerformExport(Settings(
                     std::make_shared<TFailingSource>(TypedColumns(), rows, "Data"), true)),
                 EStreamError);
    exporter.Dispose();
  }
  EXPECT_EQ(test::ReadFile(path), before);
  EXPECT_EQ(fFolder.Names(), std::vector<std::string>{"kept.xlsx"});
}

// The export command's run: a workbook for cmExcel, and a refused append
// reported as a failure that names the file and the reason.
TEST_F(ExcelExportTest, TheExportRunWritesWorkbooksAndReportsARefusedAppend) {
  const std::string path = fFolder / "run.xlsx";
  TListExportSettings settings = Settings(std::make_shared<TTypedSource>(
      TypedColumns(), std::vector<TTypedSource::TEntry>{Item("a", 1)}, "Run"));
  TExportOutcome outcome = RunExport(TMediaType::cmExcel, path, settings, false, false);
  ASSERT_EQ(outcome.Kind, TExportOutcome::TKind::Succeeded) << outcome.Message;
  EXPECT_EQ(SheetNames(Dump(path)), std::vector<std::string>{"Run"});

  test::WriteFile(path, "not a workbook");
  settings = Settings(std::make_shared<TTypedSource>(
                          TypedColumns(), std::vector<TTypedSource::TEntry>{Item("a", 1)}, "Run"),
                      true);
  outcome = RunExport(TMediaType::cmExcel, path, settings, false, false);
  EXPECT_EQ(outcome.Kind, TExportOutcome::TKind::Failed);
  EXPECT_NE(outcome.Message.find("run.xlsx\" cannot be appended to"), std::string::npos)
      << outcome.Message;
  EXPECT_EQ(test::ReadFile(path), "not a workbook");
  // Replacing it was the user's other choice.
  outcome = RunExport(TMediaType::cmExcel, path, settings, false, true);
  EXPECT_EQ(outcome.Kind, TExportOutcome::TKind::Succeeded) << outcome.Message;
  EXPECT_EQ(SheetNames(Dump(path)), std::vector<std::string>{"Run"});
}

TEST_F(ExcelExportTest, ExcelNinetySevenAndMacroWorkbooksAreRefused) {
  for (const char* name : {"old.xls", "OLD.XLS", "macros.xlsm"}) {
    const std::string path = fFolder / name;
    EXPECT_THROW(Export(path, Settings(std::make_shared<TTypedSource>(
                                  TypedColumns(), std::vector<TTypedSource::TEntry>{Item("a", 1)}))),
                 EStreamError)
        << name;
    EXPECT_TRUE(fFolder.Names().empty()) << name;
  }
}

TEST_F(ExcelExportTest, NumberFormatsPastTheLimitKeepTheGeneralFormat) {
  const std::string path = fFolder / "formats.xlsx";
  TXlsxLimits limits;
  limits.MaxNumberFormats = 1; // the size format; the ratio's is the second
  Export(path,
         Settings(std::make_shared<TTypedSource>(TypedColumns(),
                                                 std::vector<TTypedSource::TEntry>{Item("a", 1 << 20)})),
         {}, limits);
  const nlohmann::json cells = Dump(path)[0]["cells"];
  EXPECT_EQ(cells["B2"]["format"], "#,0.00 \"MB\"");
  EXPECT_EQ(cells["D2"]["format"], "General");
  EXPECT_DOUBLE_EQ(cells["D2"]["value"].get<double>(), 0.5);
}

// A picture section goes to a sheet of its own at the front, at column B
// below the report header, at its own size; its temporary file is gone.
TEST_F(ExcelExportTest, PicturesGoToTheirSheetAtColumnBBelowTheReportHeader) {
  const std::string path = fFolder / "chart.xlsx";
  const std::string image = Png(40, 30);
  TListExportSettings settings = Settings(
      std::make_shared<TTypedSource>(TypedColumns(),
                                     std::vector<TTypedSource::TEntry>{Item("a.txt", 1)}, "Files"),
      false, true);
  auto chart = std::make_shared<TPictureSection>("Chart", image);
  auto untitled = std::make_shared<TPictureSection>("", image);
  auto failing = std::make_shared<TPictureSection>("Failing", image, false);
  settings.Pictures = {chart, untitled, failing};
  Export(path, settings);
  const nlohmann::json book = Dump(path);
  // Each section's sheet went to the front; the one that wrote no picture
  // added nothing; an untitled one is named after its picture's file.
  const std::string fileName = std::filesystem::path(untitled->Path).stem();
  EXPECT_EQ(SheetNames(book), (std::vector<std::string>{fileName, "Chart", "Files"}));
  EXPECT_EQ(fileName.rfind("vell_", 0), 0u) << fileName;
  EXPECT_EQ(book[1]["cells"]["A1"]["value"], "Norvane Report, 2024-03-05  14:07");
  const nlohmann::json anchors = PictureAnchors(path);
  const nlohmann::json expected = nlohmann::json::parse(fmt::format(
      R"([{{"col": 1, "row": 2, "width": 40, "height": 30, "emu": [381000, 285750],
             "bytes": "{}"}}])",
      Hex(image)));
  EXPECT_EQ(anchors["Chart"]["pictures"], expected) << anchors.dump();
  EXPECT_EQ(anchors[fileName]["pictures"], expected) << anchors.dump();
  EXPECT_EQ(anchors["Files"]["pictures"], nlohmann::json::array());
  for (const auto& section : {chart, untitled, failing})
    EXPECT_FALSE(std::filesystem::exists(section->Path)) << section->Path;
  EXPECT_EQ(fFolder.Names(), std::vector<std::string>{"chart.xlsx"});
}

// Appended to a named sheet, a picture goes two empty rows below its rows;
// a section whose file is no picture fails the export and changes nothing.
TEST_F(ExcelExportTest, APictureAppendedToANamedSheetGoesBelowItsRows) {
  const std::string path = fFolder / "data.xlsx";
  Export(path,
         Settings(std::make_shared<TTypedSource>(
             TypedColumns(), std::vector<TTypedSource::TEntry>{Item("a", 1), Item("b", 2)}, "Data")),
         "Data");
  const std::string before = test::ReadFile(path);
  TListExportSettings broken = Settings(nullptr, true);
  broken.Lists.clear();
  broken.Pictures = {std::make_shared<TPictureSection>("Chart", "no picture")};
  EXPECT_THROW(Export(path, broken, "Data"), EStreamError);
  EXPECT_EQ(test::ReadFile(path), before);

  TListExportSettings settings = broken;
  settings.Pictures = {std::make_shared<TPictureSection>("Chart", Png(8, 8))};
  Export(path, settings, "Data");
  const nlohmann::json book = Dump(path);
  ASSERT_EQ(SheetNames(book), std::vector<std::string>{"Data"});
  EXPECT_EQ(book[0]["cells"]["A3"]["value"], "b");
  const nlohmann::json anchors = PictureAnchors(path);
  const nlohmann::json& pictures = anchors["Data"]["pictures"];
  ASSERT_EQ(pictures.size(), 1u) << anchors.dump();
  EXPECT_EQ(pictures[0]["col"], 1);
  EXPECT_EQ(pictures[0]["row"], 5);
  // The columns A to AO widen to 1.25 times the list's first column, in
  // one range: the format refuses overlapping ones.
  const nlohmann::json& cols = anchors["Data"]["cols"];
  ASSERT_EQ(cols.size(), 1u) << anchors.dump();
  EXPECT_EQ(cols[0][0], 1);
  EXPECT_EQ(cols[0][1], 41);
  EXPECT_GT(cols[0][2].get<double>(), 5.0 * 1.25);
  EXPECT_EQ(fFolder.Names(), std::vector<std::string>{"data.xlsx"});
}

// A workbook's pictures stay where they were, at their sizes, when a list
// is appended (a list appended to their sheet goes below the last one); a
// drawing that is more than pictures is refused and left as it was.
TEST_F(ExcelExportTest, AppendingKeepsTheWorkbooksPictures) {
  const std::string path = fFolder / "pictures.xlsx";
  // 40 x 30 pixels at 144 dpi show as 26.7 x 20.
  const std::string image = Png(40, 30, 144);
  TListExportSettings pictures = Settings(nullptr);
  pictures.Lists.clear();
  pictures.Pictures = {std::make_shared<TPictureSection>("Chart", image)};
  Export(path, pictures);
  const nlohmann::json before = PictureAnchors(path)["Chart"]["pictures"];
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]["width"], 26);
  EXPECT_EQ(before[0]["height"], 20);

  const auto list = [] {
    return std::make_shared<TTypedSource>(TypedColumns(),
                                          std::vector<TTypedSource::TEntry>{Item("a", 1)}, "Files");
  };
  Export(path, Settings(list(), true));
  Export(path, Settings(list(), true), "Chart");
  const nlohmann::json anchors = PictureAnchors(path);
  EXPECT_EQ(anchors["Chart"]["pictures"], before) << anchors.dump();
  const nlohmann::json book = Dump(path);
  EXPECT_EQ(SheetNames(book), (std::vector<std::string>{"Files", "Chart"}));
  // Below the picture's row (0) after two empty rows.
  EXPECT_EQ(book[1]["cells"]["A4"]["value"], "Name");

  // A shape beside the picture: refused, the file as it was.
  const std::string bytes = test::ReadFile(path);
  const std::string shaped = fFolder / "shaped.xlsx";
  test::WriteFile(shaped, bytes);
  int error = 0;
  zip_t* zip = zip_open(shaped.c_str(), 0, &error);
  ASSERT_NE(zip, nullptr);
  const zip_int64_t index = zip_name_locate(zip, "xl/drawings/drawing1.xml", 0);
  ASSERT_GE(index, 0);
  zip_stat_t stat;
  zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &stat);
  std::string drawing(stat.size, '\0');
  zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
  zip_fread(file, drawing.data(), drawing.size());
  zip_fclose(file);
  const std::string shape =
      "<xdr:twoCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>0"
      "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>1</xdr:col><xdr:colOff>0"
      "</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to><xdr:sp/>"
      "<xdr:clientData/></xdr:twoCellAnchor>";
  drawing.insert(drawing.rfind("</xdr:wsDr>"), shape);
  zip_source_t* source = zip_source_buffer(zip, strdup(drawing.c_str()), drawing.size(), 1);
  zip_file_replace(zip, static_cast<zip_uint64_t>(index), source, 0);
  ASSERT_EQ(zip_close(zip), 0);
  const std::string shapedBytes = test::ReadFile(shaped);
  try {
    Export(shaped, Settings(list(), true));
    ADD_FAILURE() << "a drawing with a shape was appended to";
  } catch (const EXlsxReadError& e) {
    EXPECT_NE(std::string(e.what()).find("shapes"), std::string::npos) << e.what();
  }
  EXPECT_EQ(test::ReadFile(shaped), shapedBytes);
}

// Appending a list without a sheet name puts its sheet in front; an empty
// first sheet of the old workbook gives its place up to it.
TEST_F(ExcelExportTest, AnEmptyFirstSheetGivesItsPlaceUpToANewList) {
  const std::string path = fFolder / "empty.xlsx";
  {
    TXlsxWorkbook book(path, {}, "test");
    book.AddSheet("Sheet1");
    TXlsxSheet& kept = book.AddSheet("Kept", &book.AddSheet("Placeholder"));
    kept.WriteText(0, 0, "old");
    book.Commit();
  }
  // Made in that order, each new sheet went to the front but the one
  // placed after another.
  ASSERT_EQ(SheetNames(Dump(path)), (std::vector<std::string>{"Placeholder", "Kept", "Sheet1"}));
  const auto list = [](std::string pCaption) {
    return std::make_shared<TTypedSource>(
        TypedColumns(), std::vector<TTypedSource::TEntry>{Item("a", 1)}, std::move(pCaption));
  };
  // "Placeholder" is empty and first: the new list takes its place.
  Export(path, Settings(list("New"), true));
  EXPECT_EQ(SheetNames(Dump(path)), (std::vector<std::string>{"New", "Kept", "Sheet1"}));
  // A sheet with cells stays.
  Export(path, Settings(list("Newer"), true));
  const nlohmann::json book = Dump(path);
  EXPECT_EQ(SheetNames(book), (std::vector<std::string>{"Newer", "New", "Kept", "Sheet1"}));
  EXPECT_EQ(book[2]["cells"]["A1"]["value"], "old");
}

// Dates are date cells shown in the user's date and time formats; the
// ISO forms stay ISO.
TEST_F(ExcelExportTest, DatesShowInTheUsersDateAndTimeFormats) {
  const TGermanDates german;
  const std::vector<std::pair<TDateFormat, std::string>> cases{
      {TDateFormat::dfDate, "dd.mm.yyyy"},
      {TDateFormat::dfDateTimeShort, "dd.mm.yyyy hh:mm"},
      {TDateFormat::dfDateTimeLong, "dd.mm.yyyy hh:mm:ss"},
      {TDateFormat::dfDateISO, "yyyy-mm-dd"},
      {TDateFormat::dfDateTimeISO, "yyyy-mm-dd\"T\"hh:mm:ss"}};
  for (const auto& [format, expected] : cases) {
    const std::string path = fFolder / "dates.xlsx";
    TListExportSettings settings = Settings(std::make_shared<TTypedSource>(
        TypedColumns(), std::vector<TTypedSource::TEntry>{Item("a", 1)}));
    settings.Media.DateFormat = format;
    Export(path, settings);
    const nlohmann::json cell = Dump(path)[0]["cells"]["E2"];
    EXPECT_EQ(cell["type"], "d") << cell.dump();
    EXPECT_EQ(cell["value"], "2024-03-05T14:07:09");
    EXPECT_EQ(cell["format"], expected);
  }
}

TEST(XlsxTextTest, DateFormatsFollowTheProgramsNotation) {
  TFormatSettings settings;
  settings.DateSeparator = "/";
  settings.TimeSeparator = ":";
  settings.ShortDateFormat = "yyyy/MM/dd";
  settings.LongTimeFormat = "h:nn:ss ampm";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"dd.MM.yyyy hh:nn", "dd.mm.yyyy hh:mm"},
      {"yyyy/MM/dd", "yyyy\"/\"mm\"/\"dd"},
      {"d. MMMM yy", "d. mmmm yy"},
      {"hh:mm:ss.zzz", "hh:mm:ss.000"},
      {"h:nn am/pm", "h:mm AM/PM"},
      {"yyyy'\xE5\xB9\xB4'M'\xE6\x9C\x88'", "yyyy\"\xE5\xB9\xB4\"m\"\xE6\x9C\x88\""},
      {"c", "yyyy\"/\"mm\"/\"dd h:mm:ss AM/PM"},
      {"ddd, dd\\MM", "ddd, dd\"\\\"mm"}};
  for (const auto& [format, expected] : cases)
    EXPECT_EQ(XlsxDateFormat(format, settings), expected) << format;
}

TEST(XlsxTextTest, CellTextsAndFormats) {
  EXPECT_EQ(XlsxCellText("a\x01z"), "a_x0001_z");
  EXPECT_EQ(XlsxCellText("_x0041_"), "_x005F_x0041_");
  // "_x0041" before a character that becomes an escape is escaped too.
  EXPECT_EQ(XlsxCellText(std::string("_x0041\x01", 7)), "_x005F_x0041_x0001_");
  EXPECT_EQ(XlsxDecodeText(XlsxCellText(std::string("_x0041\0", 7))), std::string("_x0041\0", 7));
  EXPECT_EQ(XlsxCellText("_x0041\xEF\xBF\xBF"), "_x005F_x0041_xFFFF_");
  EXPECT_EQ(XlsxDecodeText(XlsxCellText("_x0041_ \x02")), "_x0041_ \x02");
  EXPECT_EQ(XlsxCellText("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(XlsxNumberFormat(true, 2, ""), "#,0");
  EXPECT_EQ(XlsxNumberFormat(false, 2, " MB"), "#,0.00 \"MB\"");
  EXPECT_EQ(XlsxNumberFormat(false, 2, " Bytes"), "#,0 \"Bytes\"");
  EXPECT_EQ(XlsxNumberFormat(false, 1, "%"), "#,0.0%");
  EXPECT_EQ(XlsxHyperlinkFormula("/a\"b", "c,\"d"), "HYPERLINK(\"/a\"\"b\",\"c,\"\"d\")");
  EXPECT_EQ(XlsxValidSheetName("'x[1]:y'"), "_x_1__y_");
  EXPECT_EQ(XlsxValidSheetName(std::string(40, 'n')), std::string(31, 'n'));
}

// Without the workbook module (libnorvane-xlsx.so) an export fails with the
// module named, writes nothing and leaves an existing file as it was. The
// module is looked for beside the program, so the case runs in a copy of
// this test program alone in a folder (NORVANE_TEST_XLSX_ALONE set).
TEST(ExcelExportModuleTest, AMissingModuleIsNamedAndChangesNothing) {
  TTempFolder folder;
  if (std::getenv("NORVANE_TEST_XLSX_ALONE")) {
    const std::string fresh = folder / "new.xlsx";
    const std::string kept = folder / "kept.xlsx";
    test::WriteFile(kept, "the old file");
    const auto source = [] {
      return std::make_shared<TTypedSource>(TypedColumns(),
                                            std::vector<TTypedSource::TEntry>{Item("a", 1)});
    };
    for (const bool append : {false, true})
      for (const std::string& path : {fresh, kept}) {
        const TExportOutcome outcome =
            RunExport(TMediaType::cmExcel, path, Settings(source(), append), false, false);
        EXPECT_EQ(outcome.Kind, TExportOutcome::TKind::Failed) << path;
        EXPECT_NE(outcome.Message.find("\"libnorvane-xlsx.so\" could not be loaded"),
                  std::string::npos)
            << outcome.Message;
      }
    EXPECT_EQ(test::ReadFile(kept), "the old file");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"kept.xlsx"});
    return;
  }
  const std::string alone = folder / "test_export";
  std::filesystem::copy_file("/proc/self/exe", alone);
  int status = -1;
  const std::string output =
      RunCommand("NORVANE_TEST_XLSX_ALONE=1 " + ShellQuote(alone) +
                     " --gtest_filter=ExcelExportModuleTest.AMissingModuleIsNamedAndChangesNothing 2>&1",
                 status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// LibreOffice opens the golden workbooks without an error and reads their
// cells as shown; all are converted in one soffice start (and one to ODS).
TEST_F(ExcelExportTest, LibreOfficeReadsTheWorkbooks) {
  if (!test::HaveProgram("soffice"))
    GTEST_SKIP() << "LibreOffice is not installed (libreoffice-calc-nogui)";
  // Typed cells.
  Export(fFolder / "typed.xlsx",
         Settings(std::make_shared<TTypedSource>(
             TypedColumns(), std::vector<TTypedSource::TEntry>{Item("a", 3 << 20)}, "T")));
  // Names that sheet XML cannot hold as they are, as text, link and formula.
  std::vector<TTypedSource::TEntry> rows;
  for (const char* name : {"ctl\x01name.txt", "literal_x0041_.txt", "bad\xff.txt",
                           "say \"hi\".txt", "ctl\x02link.txt"})
    rows.push_back(Entry({name, name}, {cNoValue, cNoValue}, std::string("/data/") + name));
  TXlsxLimits limits;
  limits.MaxLinksPerSheet = 3;
  Export(fFolder / "names.xlsx",
         Settings(std::make_shared<TTypedSource>(
             std::vector<TExportColumn>{test::Column(VT::vt_FileType, "Text", 10),
                                        test::Column(VT::vt_Name, "Link", 10)},
             rows, "N")),
         {}, limits);
  // An append to a named sheet, and continuation sheets.
  const auto small = [](std::string pName, int pCount) {
    std::vector<TTypedSource::TEntry> entries;
    for (int i = 0; i < pCount; ++i)
      entries.push_back(Entry({pName + std::to_string(i)}, {cNoValue}, "/d/" + pName));
    return std::make_shared<TTypedSource>(
        std::vector<TExportColumn>{test::Column(VT::vt_FileType, "Type", 10)}, entries, "S");
  };
  Export(fFolder / "append.xlsx", Settings(small("old", 2)), "S");
  TXlsxLimits rowLimit;
  rowLimit.MaxRowCount = 8;
  Export(fFolder / "append.xlsx", Settings(small("new", 5), true), "S", rowLimit);

  // Two lists: the second one's sheet goes in front of the first.
  TListExportSettings two = Settings(small("first", 1));
  two.Lists.push_back(small("second", 1));
  Export(fFolder / "two.xlsx", two, "");
  // A picture section, and dates in German formats.
  TListExportSettings picture = Settings(nullptr);
  picture.Lists.clear();
  picture.Pictures = {std::make_shared<TPictureSection>("Chart", Png(40, 30))};
  Export(fFolder / "picture.xlsx", picture);
  std::string germanDates;
  {
    const TGermanDates german;
    TListExportSettings dates = Settings(std::make_shared<TTypedSource>(
        std::vector<TExportColumn>{test::Column(VT::vt_LastChange, "Last Modified", 19)},
        std::vector<TTypedSource::TEntry>{Entry({"x"}, {SampleDate()}, "/d/x")}, "D"));
    dates.Media.DateFormat = TDateFormat::dfDateTimeLong;
    Export(fFolder / "dates.xlsx", dates);
    germanDates = DateTimeValueToString(EncodeDateTime(2024, 3, 5, 14, 7, 9, 0),
                                        TDateFormat::dfDateTimeLong);
  }
  EXPECT_EQ(germanDates, "05.03.2024 14:07:09");

  const std::string out = fFolder / "out";
  const std::string profile = fFolder / "profile";
  const std::string soffice =
      "soffice -env:UserInstallation=file://" + profile + " --headless --norestore";
  int status = 0;
  const std::string log = RunCommand(
      "cd " + ShellQuote(fFolder.Path()) + " && " + soffice +
          " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,"
          "false,-1' --outdir out typed.xlsx names.xlsx append.xlsx dates.xlsx two.xlsx 2>&1 && " +
          soffice +
          " --convert-to ods --outdir out typed.xlsx names.xlsx append.xlsx picture.xlsx two.xlsx 2>&1",
      status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  EXPECT_EQ(test::ReadFile(out + "/typed-T.csv"),
            "Name,Size,Files,% of Parent,Last Modified,% Growth,Type\n"
            "a,3.00 MB,3,50.00%,2024-03-05T14:07:09,25.00%,File\n");
  // The third link's caption and the formulas' values (recalculated).
  EXPECT_EQ(test::ReadFile(out + "/names-N.csv"),
            "Text,Link\n"
            "ctl\x01name.txt,ctl\x01name.txt\n"
            "literal_x0041_.txt,literal_x0041_.txt\n"
            "bad\xEF\xBF\xBD.txt,bad\xEF\xBF\xBD.txt\n"
            "\"say \"\"hi\"\".txt\",\"say \"\"hi\"\".txt\"\n"
            "ctl\x02link.txt,ctl?link.txt\n");
  EXPECT_EQ(test::ReadFile(out + "/append-S.csv"), "Type\nold0\nold1\n\n\nType\nnew0\nnew1\n");
  EXPECT_EQ(test::ReadFile(out + "/append-S (2).csv"), "Type\nnew2\nnew3\nnew4\n");
  EXPECT_EQ(test::ReadFile(out + "/dates-D.csv"), "Last Modified\n" + germanDates + "\n");
  EXPECT_EQ(test::ReadFile(out + "/two-S.csv"), "Type\nfirst0\n");
  EXPECT_EQ(test::ReadFile(out + "/two-S (1).csv"), "Type\nsecond0\n");
  for (const char* ods : {"typed.ods", "names.ods", "append.ods"})
    EXPECT_GT(test::ReadFile(out + "/" + ods).size(), 0u) << ods;
  // LibreOffice puts the picture where the workbook anchors it: cell B1.
  EXPECT_EQ(PictureAnchors(out + "/picture.ods"),
            nlohmann::json::parse(R"({"sheets": ["Chart"], "Chart": [{"col": 1, "row": 0}]})"));
  EXPECT_EQ(PictureAnchors(out + "/two.ods")["sheets"],
            nlohmann::json::array({"S (1)", "S"}));

  // A workbook that LibreOffice saved is appended to, and keeps its rows.
  RunCommand("cd " + ShellQuote(out) + " && " + soffice +
                 " --convert-to xlsx --outdir saved typed.ods picture.ods 2>&1",
             status);
  ASSERT_EQ(status, 0);
  // Its picture too.
  const std::string savedPicture = out + "/saved/picture.xlsx";
  const nlohmann::json pictureBefore = PictureAnchors(savedPicture)["Chart"]["pictures"];
  ASSERT_EQ(pictureBefore.size(), 1u) << pictureBefore.dump();
  EXPECT_EQ(pictureBefore[0]["col"], 1);
  EXPECT_EQ(pictureBefore[0]["row"], 0);
  Export(savedPicture,
         Settings(std::make_shared<TTypedSource>(
                      TypedColumns(), std::vector<TTypedSource::TEntry>{Item("c", 1)}, "New"),
                  true));
  EXPECT_EQ(PictureAnchors(savedPicture)["Chart"]["pictures"], pictureBefore);
  const std::string saved = out + "/saved/typed.xlsx";
  Export(saved,
         Settings(std::make_shared<TTypedSource>(
                      TypedColumns(), std::vector<TTypedSource::TEntry>{Item("b", 1 << 20)}, "T"),
                  true),
         "T");
  const nlohmann::json book = Dump(saved);
  ASSERT_EQ(SheetNames(book), std::vector<std::string>{"T"});
  const nlohmann::json& cells = book[0]["cells"];
  EXPECT_EQ(cells["A2"]["value"], "a");
  EXPECT_DOUBLE_EQ(cells["B2"]["value"].get<double>(), 3.0);
  // LibreOffice writes the format in its own equivalent form.
  EXPECT_EQ(cells["B2"]["format"], "#,##0.00\" MB\"");
  EXPECT_EQ(cells["A5"]["value"], "Name");
  EXPECT_EQ(cells["A6"]["value"], "b");
}

} // namespace
} // namespace norvane
