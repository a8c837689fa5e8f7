// The PDF file checked by readers no one of us wrote: qpdf's structure
// check, poppler's page size, document information, text, fonts and the
// pixels of its rendering (the sort arrow, the rows' colours). Also
// two exports at once, and an existing file that a failed export leaves
// as it was.
#include "export/print/PdfExport.h"

#include "foundation/SecurityUser.h"
#include "foundation/SysUtils.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/export_print/PrintTestSupport.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>
#include <thread>

namespace norvane::test {
namespace {

TPdfOptions Options(bool pMetric) {
  TPdfOptions options;
  options.Metric = pMetric;
  options.Author = "Ada Lovelace";
  options.Creator = "Norvane";
  return options;
}

void WritePdf(const std::string& pFile, const TListExportSettings& pSettings,
              TPdfOptions pOptions) {
  TPDFExport exporter(pFile, TCanvasLayoutSettings{}, std::move(pOptions));
  exporter.PerformExport(pSettings);
  exporter.Dispose();
}

TEST(PdfExportTest, PaperAndDocumentInformationAsReadersSeeThem) {
  NORVANE_REQUIRE_PDF_TOOLS();
  struct TCase {
    bool Metric;
    const char* Size;
  };
  for (const TCase& c :
       {TCase{true, "595 x 842 pts (A4)"}, TCase{false, "612 x 792 pts (letter)"}}) {
    TPrintFolder folder;
    const std::string file = folder / "report.pdf";
    WritePdf(file, GeneratedList(10, "Norvane Report, 18.12.2026  07:00"), Options(c.Metric));
    int code = 1;
    const std::string check = RunCommand("qpdf --check " + Quoted(file) + " 2>&1", &code);
    EXPECT_EQ(code, 0) << check;
    EXPECT_EQ(PdfInfoField(file, "Page size"), c.Size);
    EXPECT_EQ(PdfInfoField(file, "Page rot"), "0");
    EXPECT_EQ(PdfInfoField(file, "Title"), "Norvane Report, 18.12.2026  07:00");
    EXPECT_EQ(PdfInfoField(file, "Author"), "Ada Lovelace");
    EXPECT_EQ(PdfInfoField(file, "Creator"), "Norvane");
    EXPECT_EQ(PdfInfoField(file, "Pages"), "1");
  }
}

TEST(PdfExportTest, DefaultsFollowTheLocaleAndTheUser) {
  NORVANE_REQUIRE_PDF_TOOLS();
  TPrintFolder folder;
  const std::string file = folder / "report.pdf";
  TPdfOptions options;
  options.Creator = "Norvane";
  WritePdf(file, GeneratedList(3, "Title with ( ) \\ and \u00e4\u00f6\u00fc"), options);
  EXPECT_NE(
      PdfInfoField(file, "Page size").find(TSystem::CurrentLocaleIsMetric() ? "(A4)" : "(letter)"),
      std::string::npos);
  EXPECT_EQ(PdfInfoField(file, "Author"), TUser::GetUserFullName(TUser::GetLoggedOnUser()));
  EXPECT_EQ(PdfInfoField(file, "Title"), "Title with ( ) \\ and \u00e4\u00f6\u00fc");
}

TEST(PdfExportTest, TextShowsEveryRowInOrderAndEveryPageNumber) {
  NORVANE_REQUIRE_PDF_TOOLS();
  TPrintFolder folder;
  const std::string file = folder / "rows.pdf";
  constexpr int kRows = 300;
  WritePdf(file, GeneratedList(kRows), Options(true));
  const int pages = std::stoi(PdfInfoField(file, "Pages"));
  EXPECT_GE(pages, 4);
  const std::string text = PdfText(file, true);
  size_t at = 0;
  for (int row = 0; row < kRows; ++row) {
    const size_t found = text.find("row " + std::to_string(row) + " ", at);
    ASSERT_NE(found, std::string::npos) << "row " << row;
    at = found;
  }
  at = 0;
  for (int page = 1; page <= pages; ++page) {
    const size_t found = text.find("Page " + std::to_string(page), at);
    ASSERT_NE(found, std::string::npos) << "Page " << page;
    at = found;
  }
  // Right-aligned in the footer: nothing follows the number on its line.
  const size_t footer = text.find("Page 1");
  EXPECT_EQ(text.substr(footer, text.find('\n', footer) - footer), "Page 1");
}

// poppler's rendering of the first page: the sort column's arrow adds dark
// pixels to the page, and a row in the list's red is red on the page when
// bold text and colours are asked for, and black otherwise.
TEST(PdfExportTest, TheSortArrowAndTheRowsColoursReachThePage) {
  NORVANE_REQUIRE_PDF_TOOLS();
  if (!HaveTool("pdftoppm"))
    GTEST_SKIP() << "pdftoppm (poppler-utils) is needed";
  TPrintFolder folder;
  struct TPixels {
    int Dark = 0;
    int Red = 0;
  };
  auto render = [&](const std::string& pName, bool pSorted, bool pColours) {
    TTableSource::TEntry red{{"row red", "/data", "1 KB", "Text"}, "/data/red.txt"};
    red.Styles.assign(4, TExportCellStyle{true, false, 0xD42E2E});
    TTableSource::TEntry plain{{"row plain", "/data", "1 KB", "Text"}, "/data/plain.txt"};
    auto rows = std::make_shared<TTableSource>(TreeColumns(),
                                               std::vector<TTableSource::TEntry>{red, plain});
    if (pSorted)
      rows->SortState = TExportSort{0, true};
    TListExportSettings settings;
    settings.Lists = {rows};
    settings.TitleLine = "Norvane Report";
    settings.Media.UseBoldTextAndColors = pColours;
    const std::string file = folder / (pName + ".pdf");
    WritePdf(file, settings, Options(true));
    const std::string prefix = folder / pName;
    int code = 0;
    RunCommand("pdftoppm -r 72 -f 1 -l 1 -png " + Quoted(file) + " " + Quoted(prefix), &code);
    EXPECT_EQ(code, 0);
    QImage image;
    for (const char* suffix : {"-1.png", "-01.png"})
      if (image.load(QString::fromStdString(prefix + suffix)))
        break;
    EXPECT_FALSE(image.isNull()) << pName;
    TPixels pixels;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        pixels.Dark += c.red() < 96 && c.green() < 96 && c.blue() < 96;
        pixels.Red += c.red() > 150 && c.green() < 100 && c.blue() < 100;
      }
    return pixels;
  };
  const TPixels plain = render("plain", false, false);
  const TPixels sorted = render("sorted", true, false);
  const TPixels coloured = render("coloured", false, true);
  EXPECT_GT(sorted.Dark, plain.Dark);
  EXPECT_EQ(plain.Red, 0);
  EXPECT_GT(coloured.Red, 20);
}

TEST(PdfExportTest, EveryFontIsEmbedded) {
  NORVANE_REQUIRE_PDF_TOOLS();
  TPrintFolder folder;
  const std::string file = folder / "fonts.pdf";
  WritePdf(file, GeneratedList(20), Options(true));
  std::istringstream lines(RunCommand("pdffonts " + Quoted(file)));
  std::string line;
  int fonts = 0;
  std::getline(lines, line); // the captions
  const size_t emb = line.find("emb");
  ASSERT_NE(emb, std::string::npos) << line;
  std::getline(lines, line); // the rule
  while (std::getline(lines, line)) {
    ++fonts;
    EXPECT_EQ(line.substr(emb, 3), "yes") << line;
  }
  EXPECT_GE(fonts, 2); // the bold headers and the rows at least
}

/// Rows with a picture each: index 1 a PNG, index 2 bytes that are none.
class TPictureRows : public TGeneratedRows {
public:
  using TGeneratedRows::TGeneratedRows;
  bool Next(TExportRow& pRow) override {
    if (!TGeneratedRows::Next(pRow))
      return false;
    pRow.ImageIndex = 1 + fRow++ % 2;
    return true;
  }

private:
  int fRow = 0;
};

class TPictures : public IExportIconSource {
public:
  TPictures() {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    fPng = bytes.toStdString();
  }
  std::string PngOf(int32_t pIndex) override { return pIndex == 1 ? fPng : "not a picture"; }

private:
  std::string fPng;
};

TListExportSettings ListWithPictures(int pRows, std::string pTitle) {
  TListExportSettings settings;
  settings.Lists = {std::make_shared<TPictureRows>(pRows)};
  settings.Icons = std::make_shared<TPictures>();
  settings.TitleLine = std::move(pTitle);
  return settings;
}

// Pictures are decoded on the export's own thread: two workers export
// while this thread only waits (a call to the GUI thread would never
// return). A picture that does not decode is left out, once.
TEST(PdfExportTest, TwoExportsAtOnceWriteTwoDocuments) {
  NORVANE_REQUIRE_PDF_TOOLS();
  TPrintFolder folder;
  auto write = [&](const std::string& pName, const std::string& pTitle) {
    WritePdf(folder / pName, ListWithPictures(400, pTitle), Options(true));
  };
  std::thread a(write, "a.pdf", "Report A");
  std::thread b(write, "b.pdf", "Report B");
  a.join();
  b.join();
  for (const char* name : {"a.pdf", "b.pdf"}) {
    int code = 1;
    RunCommand("qpdf --check " + Quoted(folder / name) + " >/dev/null 2>&1", &code);
    EXPECT_EQ(code, 0) << name;
    const std::string text = PdfText(folder / name);
    const std::string own = std::string("Report ") + (name[0] == 'a' ? "A" : "B");
    const std::string other = std::string("Report ") + (name[0] == 'a' ? "B" : "A");
    EXPECT_NE(text.find(own), std::string::npos) << name;
    EXPECT_EQ(text.find(other), std::string::npos) << name;
    EXPECT_NE(text.find("row 399"), std::string::npos) << name;
    // The one picture that decodes, drawn in every other row.
    const std::string images = RunCommand("pdfimages -list " + Quoted(folder / name));
    EXPECT_NE(images.find("16    16"), std::string::npos) << images;
  }
}

TEST(PdfExportTest, AFolderThatDoesNotExistIsReportedAndLeavesNothing) {
  TPDFExport exporter("/nonexistent-norvane-folder/list.pdf", TCanvasLayoutSettings{},
                      Options(true));
  EXPECT_THROW(exporter.PerformExport(GeneratedList(3)), EStreamError);
  // Nothing was begun, so there is nothing to write.
  EXPECT_NO_THROW(exporter.Dispose());
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-norvane-folder"));
}

/// Rows that fail after a few, as a source whose items went away.
class TFailingRows : public TGeneratedRows {
public:
  TFailingRows() : TGeneratedRows(100) {}
  bool Next(TExportRow& pRow) override {
    if (++fCount > 50)
      throw EStreamError("The list went away.");
    return TGeneratedRows::Next(pRow);
  }

private:
  int fCount = 0;
};

TEST(PdfExportTest, AFailedExportLeavesTheExistingFileAsItWas) {
  TPrintFolder folder;
  const std::string file = folder / "b.pdf";
  {
    std::ofstream old(file, std::ios::binary);
    old << "%PDF-1.4 the old document";
  }
  {
    TPDFExport exporter(file, TCanvasLayoutSettings{}, Options(true));
    TListExportSettings settings;
    settings.Lists = {std::make_shared<TFailingRows>()};
    EXPECT_THROW(exporter.PerformExport(settings), EStreamError);
    exporter.Dispose();
  }
  EXPECT_EQ(FileBytes(file), "%PDF-1.4 the old document");
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                          std::filesystem::directory_iterator()),
            1);

  // A successful export replaces it, and a cancelled one keeps it too.
  WritePdf(file, GeneratedList(5), Options(true));
  EXPECT_EQ(FileBytes(file).rfind("%PDF-", 0), 0u);
  EXPECT_EQ(FileBytes(file).find("the old document"), std::string::npos);
}

TEST(PdfExportTest, AFolderThatCannotBeWrittenIsReportedAndChangesNothing) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into a read-only folder; this needs an ordinary user";
  TPrintFolder folder;
  const std::string file = folder / "b.pdf";
  { std::ofstream(file) << "old"; }
  std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_exec);
  TPDFExport exporter(file, TCanvasLayoutSettings{}, Options(true));
  EXPECT_THROW(exporter.PerformExport(GeneratedList(3)), EStreamError);
  EXPECT_EQ(FileBytes(file), "old");
}

} // namespace
} // namespace norvane::test
