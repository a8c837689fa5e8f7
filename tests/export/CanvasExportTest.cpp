// The page layout of printouts and PDF files on a recording canvas: row
// heights, headers, column widths, page breaks, tree connectors (also far
// deeper than any fixed table), the sort column's arrow, the rows' bold
// text and colours, page ranges, skipped pages, a cancel that
// ends at a page's end, and margins that leave no room to print.
#include "tests/export/CanvasRecorder.h"
#include "tests/export/ExportTestSupport.h"

#include <gtest/gtest.h>

namespace norvane::test {
namespace {

TListExportSettings SettingsFor(std::shared_ptr<IExportRowSource> pRows) {
  TListExportSettings settings;
  settings.Lists = {std::move(pRows)};
  settings.TitleLine = "Norvane Report, 18.12.2026  07:00";
  return settings;
}

std::vector<const TDrawnText*> RowTexts(const TRecordedPage& pPage) {
  std::vector<const TDrawnText*> rows;
  for (const TDrawnText& text : pPage.Texts)
    if (text.Text.rfind("row ", 0) == 0)
      rows.push_back(&text);
  return rows;
}

// A page of 2970 with margins of 100: rows start after the header block
// (title 58, gap 2, version 24, plus 64), the list's 100 and the column
// headers (F + 8, the rule, 5, then 20), and advance 30 + 5.
TEST(CanvasExportTest, DefaultLayoutPinsHeaderColumnAndRowPositions) {
  TRecordingExport exporter;
  exporter.PerformExport(SettingsFor(std::make_shared<TGeneratedRows>(3)));
  ASSERT_EQ(exporter.Canvas.Pages.size(), 1u);
  const TRecordedPage& page = exporter.Canvas.Pages[0];
  EXPECT_EQ(exporter.Title, "Norvane Report, 18.12.2026  07:00");

  const TDrawnText* title = page.Find("Norvane Report, 18.12.2026  07:00");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->Y, 100);
  EXPECT_EQ(title->Font.Height, 58);
  EXPECT_TRUE(title->Font.Bold);
  EXPECT_EQ(title->Alignment, TExportAlignment::taCenter);
  const TDrawnText* version = page.Find("V 1.2.3");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->Y, 160);
  EXPECT_EQ(version->Font.Height, 24);

  const TDrawnText* name = page.Find("Name");
  const TDrawnText* size = page.Find("Size");
  ASSERT_TRUE(name && size);
  EXPECT_EQ(name->Y, 348);
  EXPECT_EQ(name->X, 100);
  // 96 pixels print as one inch: 254, less the indent and 5.
  EXPECT_EQ(name->Width, 254 - 25 - 5);
  EXPECT_EQ(size->X, 100 + 254);
  EXPECT_EQ(size->Alignment, TExportAlignment::taRightJustify);
  bool rule = false;
  for (const TDrawnLine& line : page.Lines)
    rule |= line.Y1 == 388 && line.Y2 == 388 && line.X1 == 80 && line.X2 == 100 + 2 * 254 + 20;
  EXPECT_TRUE(rule);

  const auto rows = RowTexts(page);
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i]->Y, 413 + 35 * i) << i;
    EXPECT_EQ(rows[i]->X, 100 + 15);
    EXPECT_EQ(rows[i]->Width, 254 - 15 - 25);
    EXPECT_EQ(rows[i]->Font.Name, "Arial Narrow");
    EXPECT_EQ(rows[i]->Font.Height, 32);
  }
  const TDrawnText* footer = page.Find("Page 1");
  ASSERT_TRUE(footer);
  EXPECT_EQ(footer->Y, 2970 - 100);
  EXPECT_EQ(footer->Alignment, TExportAlignment::taRightJustify);
  EXPECT_EQ(footer->X + footer->Width, 2100 - 100);
}

TEST(CanvasExportTest, RowsBreakOntoNewPagesWithHeadersAndNeverSplit) {
  TRecordingExport exporter;
  exporter.PerformExport(SettingsFor(std::make_shared<TGeneratedRows>(69 + 76 + 1)));
  ASSERT_EQ(exporter.Canvas.Pages.size(), 3u);
  const int limit = 2970 - 100 - 32 - 40; // the page height + top − "Gg" − 40
  int next = 0;
  for (size_t p = 0; p < 3; ++p) {
    const TRecordedPage& page = exporter.Canvas.Pages[p];
    EXPECT_EQ(page.PageText(), "Page " + std::to_string(p + 1));
    EXPECT_TRUE(page.Find("Name")) << "column headers on page " << p + 1;
    const auto rows = RowTexts(page);
    ASSERT_FALSE(rows.empty());
    for (const TDrawnText* row : rows) {
      EXPECT_EQ(row->Text, "row " + std::to_string(next++));
      // Only the row that crossed the limit ends below it.
      EXPECT_LE(row->Y, limit);
    }
    if (p > 0)
      EXPECT_EQ(rows.front()->Y, 100 + 40 + 5 + 20);
  }
  EXPECT_EQ(RowTexts(exporter.Canvas.Pages[0]).size(), 69u);
  EXPECT_EQ(RowTexts(exporter.Canvas.Pages[1]).size(), 76u);
  EXPECT_EQ(next, 69 + 76 + 1);
}

TEST(CanvasExportTest, WithoutColumnHeadersNeitherCaptionsNorRuleAreDrawn) {
  TRecordingExport exporter;
  TListExportSettings settings = SettingsFor(std::make_shared<TGeneratedRows>(80));
  settings.Media.HeaderSettings = THeaderSettings{THeaderSetting::SummaryInformation};
  exporter.PerformExport(settings);
  ASSERT_EQ(exporter.Canvas.Pages.size(), 2u);
  for (const TRecordedPage& page : exporter.Canvas.Pages) {
    EXPECT_FALSE(page.Find("Name"));
    EXPECT_TRUE(page.Lines.empty());
  }
}

// A chain of folders 300 deep and back: every row's connector starts at
// its indent and reaches up to its parent's row; nothing is written past
// a table (AddressSanitizer watches the run).
TEST(CanvasExportTest, DeepTreeDrawsConnectorsAtEveryLevel) {
  std::vector<int32_t> levels;
  for (int level = 0; level < 300; ++level)
    levels.push_back(level);
  for (int level = 299; level >= 0; level -= 50)
    levels.push_back(level);
  TRecordingExport exporter;
  exporter.PerformExport(
      SettingsFor(std::make_shared<TGeneratedRows>(static_cast<int>(levels.size()), levels)));
  // Each row below the top level has its stroke to the right, at its
  // level's indent, in the order of the rows (a row too deep for its
  // column shows no text, as any cell whose width is used up).
  std::vector<int32_t> strokeLevels;
  for (const TRecordedPage& page : exporter.Canvas.Pages)
    for (const TDrawnLine& line : page.Lines)
      if (line.Y1 == line.Y2 && line.X2 - line.X1 == 12)
        strokeLevels.push_back((line.X1 - 100 - 15) / 25 + 1);
  std::vector<int32_t> expected;
  for (int32_t level : levels)
    if (level > 0)
      expected.push_back(level);
  EXPECT_EQ(strokeLevels, expected);
  const auto firstRows = RowTexts(exporter.Canvas.Pages.at(0));
  ASSERT_GE(firstRows.size(), 3u);
  EXPECT_EQ(firstRows[2]->X, 100 + 2 * 25 + 15);
}

TEST(CanvasExportTest, FirstChildConnectorReachesUpToItsParent) {
  TRecordingExport exporter;
  exporter.PerformExport(
      SettingsFor(std::make_shared<TGeneratedRows>(3, std::vector<int32_t>{0, 1, 1})));
  const TRecordedPage& page = exporter.Canvas.Pages.at(0);
  // Rows at 413, 448, 483; the children's connectors at x = 115.
  std::vector<TDrawnLine> verticals;
  for (const TDrawnLine& line : page.Lines)
    if (line.X1 == 115 && line.X2 == 115)
      verticals.push_back(line);
  ASSERT_EQ(verticals.size(), 2u);
  EXPECT_EQ(verticals[0].Y1, 448 + 15);
  EXPECT_EQ(verticals[0].Y2, 448); // the bottom of the parent's row
  EXPECT_EQ(verticals[1].Y1, 483 + 15);
  EXPECT_EQ(verticals[1].Y2, 448 + 15); // the sibling's connector point
}

std::vector<std::string> PrintedFooters(const TRecordingExport& pExporter) {
  std::vector<std::string> footers;
  for (const TRecordedPage& page : pExporter.Canvas.Pages)
    footers.push_back(page.PageText());
  return footers;
}

TEST(CanvasExportTest, PageRangesAndSkippedPagesReachTheTargetOnly) {
  struct TCase {
    const char* Name;
    int32_t From, To;
    std::vector<int32_t> Skipped;
    std::vector<std::string> Printed;
    int32_t LaidOut;
  };
  const std::vector<TCase> cases = {
      {"all", 0, 2147483647, {}, {"Page 1", "Page 2", "Page 3", "Page 4", "Page 5"}, 5},
      {"3 to 4", 3, 4, {}, {"Page 3", "Page 4"}, 5},
      {"first only", 0, 1, {}, {"Page 1"}, 2},
      {"skip 2 and 3", 1, 2147483647, {3, 2}, {"Page 1", "Page 4", "Page 5"}, 5},
      {"1 to 4 without 2", 1, 4, {2}, {"Page 1", "Page 3", "Page 4"}, 5},
  };
  for (const TCase& c : cases) {
    TRecordingExport exporter;
    exporter.SetPageRange(c.From, c.To);
    exporter.SetSkippedPages(c.Skipped);
    exporter.PerformExport(SettingsFor(std::make_shared<TGeneratedRows>(kFivePages)));
    EXPECT_EQ(PrintedFooters(exporter), c.Printed) << c.Name;
    EXPECT_EQ(exporter.PageCount(), c.LaidOut) << c.Name;
    EXPECT_EQ(exporter.PrintedPageCount(), static_cast<int32_t>(c.Printed.size())) << c.Name;
    // Every printed page has its rows: no blank page reaches the target.
    for (const TRecordedPage& page : exporter.Canvas.Pages)
      EXPECT_FALSE(RowTexts(page).empty()) << c.Name;
  }
}

TEST(CanvasExportTest, CancelInTheMiddleOfAPageFinishesThatPage) {
  auto progress = std::make_shared<TDummyProgressControl>();
  auto rows = std::make_shared<TGeneratedRows>(kFivePages);
  rows->CancelAt(69 + 30, progress); // in the middle of page 2
  TListExportSettings settings = SettingsFor(rows);
  settings.Progress = progress;
  TRecordingExport exporter;
  EXPECT_THROW(exporter.PerformExport(settings), EAbort);
  ASSERT_EQ(exporter.Canvas.Pages.size(), 2u);
  const auto last = RowTexts(exporter.Canvas.Pages[1]);
  ASSERT_EQ(last.size(), 76u);
  EXPECT_EQ(last.back()->Text, "row " + std::to_string(69 + 75));
}

TEST(CanvasExportTest, MarginsThatLeaveNoRoomAreRefused) {
  struct TCase {
    TRect Margins;
    bool Fits;
  };
  const std::vector<TCase> cases = {
      {{100, 100, 100, 100}, true},         {{0, 0, 0, 0}, true},
      {{900, 1300, 900, 1300}, true}, // 3 × 3.7 cm: room for the headers and a row
      {{900, 1400, 900, 1400}, false},      {{1000, 1300, 1000, 1300}, false},
      {{3000, 100, 100, 100}, false}, // wider than the paper
      {{100, 100, 100, 2147483647}, false}, {{-5, 100, 100, 100}, false},
  };
  for (const TCase& c : cases) {
    std::string why;
    EXPECT_EQ(MarginsFitPage(2100, 2970, c.Margins, 32, &why), c.Fits) << c.Margins.Left;
    EXPECT_EQ(why.empty(), c.Fits);
  }
  TCanvasLayoutSettings layout;
  layout.Margins = {100, 1500, 100, 1500};
  TRecordingExport exporter(layout);
  EXPECT_THROW(exporter.PerformExport(SettingsFor(std::make_shared<TGeneratedRows>(3))),
               EInvalidArgumentValue);
  EXPECT_TRUE(exporter.Canvas.Pages.empty());

  // Large margins that still leave room: three rows stay on one page.
  layout.Margins = {900, 1300, 900, 1300};
  TRecordingExport narrow(layout);
  TListExportSettings settings = SettingsFor(std::make_shared<TGeneratedRows>(3));
  settings.Media.HeaderSettings = THeaderSettings{THeaderSetting::ColumnHeaders};
  narrow.PerformExport(settings);
  EXPECT_EQ(narrow.Canvas.Pages.size(), 1u);
}

TEST(CanvasExportTest, RoundingTakesHalvesToTheEvenNeighbour) {
  EXPECT_EQ(TCanvasExport::RoundScaled(32, 25, 32), 25);
  EXPECT_EQ(TCanvasExport::RoundScaled(5, 1, 2), 2);   // 2.5
  EXPECT_EQ(TCanvasExport::RoundScaled(7, 1, 2), 4);   // 3.5
  EXPECT_EQ(TCanvasExport::RoundScaled(20, 5, 32), 3); // 3.125
  EXPECT_EQ(TCanvasExport::RoundScaled(100, 254, 96), 265);
}

// The arrow of the sort column: S = round(F × 35 / 100) high, after the
// caption of a left-aligned column, at the right end of a right-aligned
// one, after the centred caption of a centred one; the caption gives the
// arrow S + 5 of its width. It points down for a descending sort.
TEST(CanvasExportTest, SortColumnGetsAnArrowByItsAlignmentAndDirection) {
  struct TCase {
    int32_t Column;
    bool Descending;
    const char* Caption;
    int32_t ArrowFromCaption; // the arrow's x less the caption's x
  };
  // Columns of 112, 140, 56 and 84 pixels print 296, 370, 148 and 222
  // wide, less the indent of 25; captions are 16 a character.
  const TCase cases[] = {
      {0, false, "Name", std::min(271 - 11, 4 * 16) + 5},
      {2, true, "Size", (123 - 11) + 5},
      {3, true, "Type", std::min(197 - 11, (197 - 11 + 4 * 16) / 2) + 5},
  };
  for (const TCase& c : cases) {
    std::vector<TExportColumn> columns = TreeColumns();
    columns[3].Alignment = TExportAlignment::taCenter;
    auto rows = std::make_shared<TTableSource>(
        columns, std::vector<TTableSource::TEntry>{{{"row a", "", "1", "x"}, "/a"}});
    rows->SortState = TExportSort{c.Column, c.Descending};
    TRecordingExport exporter;
    exporter.PerformExport(SettingsFor(rows));
    const TRecordedPage& page = exporter.Canvas.Pages.at(0);
    ASSERT_EQ(page.Arrows.size(), 1u) << c.Caption;
    const TDrawnText* caption = page.Find(c.Caption);
    ASSERT_TRUE(caption);
    const TDrawnArrow& arrow = page.Arrows[0];
    EXPECT_EQ(arrow.Size, 11) << c.Caption;
    EXPECT_EQ(arrow.Down, c.Descending) << c.Caption;
    EXPECT_EQ(arrow.X - caption->X, c.ArrowFromCaption) << c.Caption;
    // Its foot at round(F × 65 / 100) below the caption's top.
    EXPECT_EQ(arrow.Y + arrow.Size, caption->Y + 21) << c.Caption;
    const int32_t full = columns[c.Column].Width * 7 * 254 / 96;
    EXPECT_NEAR(caption->Width, full - 25 - 11 - 5, 1) << c.Caption;
  }

  // No sort, no arrow; the captions keep their width.
  auto unsorted = std::make_shared<TTableSource>(
      TreeColumns(), std::vector<TTableSource::TEntry>{{{"row a", "", "1", "x"}, "/a"}});
  TRecordingExport exporter;
  exporter.PerformExport(SettingsFor(unsorted));
  EXPECT_TRUE(exporter.Canvas.Pages.at(0).Arrows.empty());
  EXPECT_EQ(exporter.Canvas.Pages[0].Find("Name")->Width, 296 - 25 - 5);
}

// A folder drawn bold and a highlighted row in its colour when the medium
// asks for bold text and colours; plain black rows otherwise, and the row
// after a styled one starts from the plain row font again.
TEST(CanvasExportTest, RowsTakeTheListsBoldTextAndColoursWhenAsked) {
  for (const bool wanted : {true, false}) {
    TTableSource::TEntry folder{{"row folder", "/data", "4 KB", "Folder"}, "/data/folder"};
    folder.Styles.assign(4, TExportCellStyle{true, false, 0});
    TTableSource::TEntry red{{"row red", "/data", "1 KB", "Text"}, "/data/red.txt"};
    red.Styles.assign(4, TExportCellStyle{false, true, 0xD42E2E});
    TTableSource::TEntry plain{{"row plain", "/data", "1 KB", "Text"}, "/data/plain.txt"};
    plain.Styles.assign(4, TExportCellStyle{});
    auto rows = std::make_shared<TTableSource>(
        TreeColumns(), std::vector<TTableSource::TEntry>{folder, red, plain});
    TListExportSettings settings = SettingsFor(rows);
    settings.Media.UseBoldTextAndColors = wanted;
    TRecordingExport exporter;
    exporter.PerformExport(settings);
    const TRecordedPage& page = exporter.Canvas.Pages.at(0);
    const TDrawnText* bold = page.Find("row folder");
    const TDrawnText* coloured = page.Find("row red");
    const TDrawnText* size = page.Find("1 KB");
    const TDrawnText* normal = page.Find("row plain");
    ASSERT_TRUE(bold && coloured && size && normal);
    EXPECT_EQ(bold->Font.Bold, wanted);
    EXPECT_EQ(bold->Font.Color, 0u);
    EXPECT_EQ(coloured->Font.Color, wanted ? 0xD42E2Eu : 0u);
    EXPECT_EQ(coloured->Font.Italic, wanted);
    EXPECT_FALSE(coloured->Font.Bold);
    EXPECT_EQ(size->Font.Color, wanted ? 0xD42E2Eu : 0u); // every cell of the row
    EXPECT_FALSE(normal->Font.Bold);
    EXPECT_FALSE(normal->Font.Italic);
    EXPECT_EQ(normal->Font.Color, 0u);
    EXPECT_EQ(normal->Font.Name, "Arial Narrow");
  }
}

} // namespace
} // namespace norvane::test
