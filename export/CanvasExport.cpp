/*
 * Lays out reports as numbered pages: a summary header, then for each list its caption, column
 * headers and rows, with a footer on each page. Initialize works out the printable area,
 * BeginDocument opens the first page, and ProcessNode moves fYPos down row by row until NewPage is
 * due. Drawing goes through fCanvas, which UpdateCanvas points at the target or at a canvas that
 * only measures; both must see the same layout steps, or page numbers would differ. Within a list,
 * a cancel and the end of the page range both take effect at a page break.
 */
#include "export/CanvasExport.h"

#include "foundation/Version.h"
#include "services/Progress.h"

#include <algorithm>
#include <fmt/format.h>

namespace norvane {

namespace {

// The lines are views into pText, so its storage must outlive them. Empty text gives one empty
// line, and a final line break adds an empty last line.
std::vector<std::string_view> SplitLines(std::string_view pText) {
  std::vector<std::string_view> lines;
  while (true) {
    const size_t end = pText.find('\n');
    std::string_view line = pText.substr(0, end);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    // Leaving here also keeps the loop finite: npos + 1 wraps to 0, so nothing more would be
    // removed from the text.
    if (end == std::string_view::npos)
      return lines;
    pText.remove_prefix(end + 1);
  }
}

} // namespace

// Rounds down first, then up if the remainder is over half, or exactly half with an odd quotient.
// 5/2 gives 2 and stays 2; 7/2 gives 3 and becomes 4. pDenominator must be positive.
int32_t TCanvasExport::RoundScaled(int64_t pValue, int64_t pNumerator, int64_t pDenominator) {
  const int64_t product = pValue * pNumerator;
  int64_t quotient = product / pDenominator;
  int64_t remainder = product % pDenominator;
  // C++ division truncates towards zero. -5/2 starts as -2 remainder -1 and becomes -3 remainder
  // 1; the tie on an odd quotient then gives -2.
  if (remainder < 0) {
    remainder += pDenominator;
    quotient -= 1;
  }
  const int64_t twice = 2 * remainder;
  if (twice > pDenominator || (twice == pDenominator && quotient % 2 != 0))
    quotient += 1;
  return static_cast<int32_t>(quotient);
}

// Subtracts in 64 bits so that huge margins cannot overflow. At font size 32 the least height is
// 128 + 80 + 20 = 228, which the message rounds up to 23 mm.
bool MarginsFitPage(int32_t pTotalWidth, int32_t pTotalHeight, const TRect& pMargins,
                    int32_t pFontSize, std::string* pWhy) {
  const int64_t width = int64_t(pTotalWidth) - pMargins.Left - pMargins.Right;
  const int64_t height = int64_t(pTotalHeight) - pMargins.Top - pMargins.Bottom;
  // The column headers, one row and the distance the page break keeps from
  // the bottom margin: less than that would break the page after every row.
  const int64_t minHeight = 4 * int64_t(pFontSize) + 2 * 40 + 20;
  const int64_t minWidth = 200;
  const bool negative =
      pMargins.Left < 0 || pMargins.Top < 0 || pMargins.Right < 0 || pMargins.Bottom < 0;
  if (!negative && width >= minWidth && height >= minHeight)
    return true;
  if (pWhy)
    *pWhy = fmt::format(
        "The margins leave {} × {} mm of the {} × {} mm page to print on; at least {} × {} mm are "
        "needed.",
        width / 10, height / 10, pTotalWidth / 10, pTotalHeight / 10, minWidth / 10,
        (minHeight + 9) / 10);
  return false;
}

/// The canvas of pages that are not printed: it measures with the target
/// (so that the layout is the same) and draws nothing.
class TCanvasExport::TSkipCanvas : public IExportCanvas {
public:
  explicit TSkipCanvas(IExportCanvas& pTarget) : fTarget(pTarget) {}
  // Font and pen changes go to the target too, so both canvases share one current font and text is
  // measured in the font just set.
  void SetFont(const TCanvasFont& pFont) override { fTarget.SetFont(pFont); }
  TCanvasFont Font() const override { return fTarget.Font(); }
  int32_t TextWidth(std::string_view pText) override { return fTarget.TextWidth(pText); }
  int32_t TextHeight(std::string_view pText) override { return fTarget.TextHeight(pText); }
  void DrawText(int32_t, int32_t, int32_t, std::string_view, TExportAlignment) override {}
  void SetPenWidth(int32_t pWidth) override { fTarget.SetPenWidth(pWidth); }
  void DrawLine(int32_t, int32_t, int32_t, int32_t) override {}
  void DrawImage(int32_t, std::string_view, int32_t, int32_t, int32_t) override {}
  void DrawArrow(int32_t, int32_t, int32_t, bool) override {}

private:
  IExportCanvas& fTarget;
};

TCanvasExport::TCanvasExport(TCanvasLayoutSettings pLayout) : fLayout(std::move(pLayout)) {
  // A row advances by F() - 2 plus 5/32 of F(). At size 2 that would be 0 and the page would never
  // fill; at 4 it is 2 + 1 = 3.
  if (fLayout.FontSize < 4)
    fLayout.FontSize = 4;
  if (fLayout.VersionText.empty())
    fLayout.VersionText = std::string(TVersion::ProgramVersionText());
}

TCanvasExport::~TCanvasExport() = default;

void TCanvasExport::UseLayoutOf(const TExportMediaSnapshot& pMedia) {
  fLayout.Margins = pMedia.PrintMargins;
  fLayout.FontSize = std::max(pMedia.FontSize, 4);
}

void TCanvasExport::SetPageRange(int32_t pFrom, int32_t pTo) {
  fFromPage = pFrom;
  fToPage = pTo;
}

void TCanvasExport::SetSkippedPages(std::vector<int32_t> pPages) {
  std::sort(pPages.begin(), pPages.end());
  pPages.erase(std::unique(pPages.begin(), pPages.end()), pPages.end());
  fSkippedPages = std::move(pPages);
}

// Without a pixel width, each unit of Width counts as 7 pixels: 10 units are 70 pixels, and 70 *
// 254 / 96 rounds to 185, or 18.5 mm.
int32_t TCanvasExport::ScaledWidth(const TExportColumn& pColumn) const {
  const int32_t pixels = pColumn.PixelWidth > 0 ? pColumn.PixelWidth : pColumn.Width * 7;
  // One screen inch prints as one inch.
  return RoundScaled(pixels, 254, 96);
}

// Levels not seen before start at the current fYPos. The returned reference is good only until a
// later call makes the vector grow.
int32_t& TCanvasExport::PreviousItemY(int32_t pLevel) {
  const size_t index = static_cast<size_t>(std::max(pLevel, 0));
  if (index >= fPreviousItemY.size())
    fPreviousItemY.resize(index + 1, fYPos);
  return fPreviousItemY[index];
}

bool TCanvasExport::CancelRequested() const {
  return fRangeEnded || TBaseExport::IsCanceled();
}

bool TCanvasExport::IsCanceled() const {
  // A cancel takes effect at the next page break: the last page printed is
  // always complete.
  return CancelRequested() && !fWaitForNewPageToCancel;
}

void TCanvasExport::PerformExport(const TListExportSettings& pSettings) {
  // Reset for each report, while fDocumentBegun stays set, so a further report continues the same
  // document.
  fReportBegun = false;
  fList = nullptr;
  try {
    TBaseExport::PerformExport(pSettings);
  } catch (const EAbort&) {
    // The end of the page range stops the layout; that is no cancel.
    if (!fRangeEnded || TBaseExport::IsCanceled())
      throw;
  }
}

void TCanvasExport::Initialize() {
  PageSize(fTotalPageWidth, fTotalPageHeight);
  const TRect& margins = fLayout.Margins;
  std::string why;
  if (!MarginsFitPage(fTotalPageWidth, fTotalPageHeight, margins, F(), &why))
    throw EInvalidArgumentValue(why);
  fLeftOffset = margins.Left;
  fPageWidth = fTotalPageWidth - margins.Left - margins.Right;
  fPageHeight = fTotalPageHeight - margins.Top - margins.Bottom;
  // Until UpdateCanvas chooses for the first page, fCanvas draws nothing, so nothing reaches the
  // target without an open page.
  fSkip = std::make_unique<TSkipCanvas>(Target());
  fCanvas = fSkip.get();
}

// With the range 2 to 3 and page 3 skipped, page 1 is only measured, page 2 is the first physical
// page, page 3 is only measured, and page 4 sets fRangeEnded, which ends the layout at the next
// page break.
void TCanvasExport::UpdateCanvas() {
  const int32_t page = fPageNumber;
  bool print = true;
  if (page > fToPage) {
    fRangeEnded = true;
    print = false;
  } else if (page < fFromPage) {
    print = false;
  } else {
    print = !std::binary_search(fSkippedPages.begin(), fSkippedPages.end(), page);
  }
  if (print) {
    StartPhysicalPage(!fFirstPagePrinted);
    fFirstPagePrinted = true;
    ++fPrintedPages;
    fCanvas = &Target();
  } else {
    fCanvas = fSkip.get();
  }
}

void TCanvasExport::BeginDocument() {
  if (fReportBegun)
    return;
  fReportBegun = true;
  if (fDocumentBegun) {
    // A further report in the same document begins on a new page.
    NewPage();
    return;
  }
  fDocumentBegun = true;
  fFooterText = Settings().DriveLine;
  fYPos = fLayout.Margins.Top;
  fLeftOffset = fLayout.Margins.Left;
  fPageNumber = 1;
  UpdateCanvas();
  DrawFooter();
}

void TCanvasExport::WriteSummaryHeader() {
  BeginDocument();
  const TListExportSettings& settings = Settings();
  SetTitle(settings.TitleLine);
  // THeaderLine holds only views, so this string must be a named local that lives through the
  // DrawExportHeader call.
  const std::string version = "V " + fLayout.VersionText;
  fYPos = DrawExportHeader(fYPos, {{settings.TitleLine, RoundScaled(F(), 58, 32), 0, true},
                                   {version, RoundScaled(F(), 24, 32), 2, true},
                                   {settings.HeaderLine, RoundScaled(F(), 36, 32), 36, true},
                                   {settings.DriveLine, RoundScaled(F(), 36, 32), 24, false}});
}

// An empty line is left out together with its gap, and the first line drawn gets no gap. At font
// size 32 from y 100, single lines run from 100 to 158, 160 to 184, 220 to 256 and 280 to 316, and
// the result is 380.
int32_t TCanvasExport::DrawExportHeader(int32_t pTop, const std::vector<THeaderLine>& pLines) {
  TCanvasFont font = fCanvas->Font();
  font.Bold = true;
  const int32_t width = fTotalPageWidth - fLayout.Margins.Left - fLayout.Margins.Right;
  int32_t y = pTop;
  bool drawn = false;
  for (const THeaderLine& line : pLines) {
    if (line.Text.empty())
      continue;
    if (drawn)
      y += line.Gap;
    drawn = true;
    font.Height = line.Height;
    fCanvas->SetFont(font);
    for (std::string_view text : SplitLines(line.Text)) {
      fCanvas->DrawText(fLayout.Margins.Left, y, width, text,
                        line.Centred ? TExportAlignment::taCenter
                                     : TExportAlignment::taLeftJustify);
      y += line.Height;
    }
  }
  return y + 64;
}

TCanvasFont TCanvasExport::RowFont() const {
  return TCanvasFont{"Arial Narrow", F(), false, 0x000000};
}

void TCanvasExport::SetRowFont() {
  fCanvas->SetFont(RowFont());
  fCanvas->SetPenWidth(2);
}

void TCanvasExport::BeginList(IExportRowSource& pSource) {
  BeginDocument();
  fList = &pSource;
  fYPos += 100;
  const std::string caption = pSource.Caption();
  if (!caption.empty()) {
    if (F() + RoundScaled(F(), 5, 32) + fYPos + 8 > PageBottom())
      NewPage();
    fYPos = DrawExportHeader(fYPos, {{caption, RoundScaled(F(), 58, 32), 0, true}});
  }
  DrawColumnHeaders(pSource);
  fYPos += 20;
  SetRowFont();
  fLastLevel = 0;
  PreviousItemY(0) = fYPos + (F() - 2) / 2;
  PreviousItemY(1) = fYPos + (F() - 2) / 2;
  fWaitForNewPageToCancel = true;
}

// Leaves the bold header font set, so both callers set the row font afterwards. It begins a new
// page itself when the headers no longer fit: at font size 32 they need 32 + 5 + 8 = 45.
void TCanvasExport::DrawColumnHeaders(const IExportRowSource& pSource) {
  if (!Media().WantsColumnHeaders())
    return;
  TCanvasFont font = fCanvas->Font();
  font.Height = F();
  font.Bold = true;
  font.Color = 0x000000;
  fCanvas->SetFont(font);
  if (PageBottom() < F() + RoundScaled(F(), 5, 32) + fYPos + 8) {
    NewPage();
    fCanvas->SetFont(font);
  }
  const int32_t indent = Indent();
  const TExportSort sort = pSource.Sort();
  const std::vector<TExportColumn>& columns = pSource.Columns();
  int32_t x = fLeftOffset;
  for (size_t i = 0; i < columns.size(); ++i) {
    const TExportColumn& column = columns[i];
    const int32_t scaled = ScaledWidth(column);
    const int32_t width = scaled - indent;
    int32_t arrow = 0;
    if (sort.Column == static_cast<int32_t>(i)) {
      // The sort column's arrow sits after its caption, inside the column.
      arrow = RoundScaled(F(), 35, 100);
      const int32_t caption = fCanvas->TextWidth(column.Caption);
      // At font size 32 the arrow is 11 high. In a left-aligned column of width 240 with a caption
      // 100 wide it sits at x + min(229, 100) + 5 = x + 105.
      int32_t arrowX = x + (width - arrow) + 5;
      if (column.Alignment == TExportAlignment::taLeftJustify)
        arrowX = x + std::min(width - arrow, caption) + 5;
      else if (column.Alignment == TExportAlignment::taCenter)
        arrowX = x + std::min(width - arrow, (width - arrow + caption) / 2) + 5;
      fCanvas->DrawArrow(arrowX, fYPos + RoundScaled(F(), 65, 100) - arrow, arrow,
                         sort.Descending);
    }
    if (width - arrow - 5 >= 0)
      fCanvas->DrawText(x, fYPos, width - arrow - 5, column.Caption, column.Alignment);
    x += scaled;
  }
  fYPos += F() + 8;
  fCanvas->DrawLine(fLeftOffset - 20, fYPos, x + 20, fYPos);
  fYPos += RoundScaled(F(), 5, 32);
}

// Draws the row at fYPos, moves down, and breaks the page afterwards if the limit is passed. Rows
// must come in tree order, as the connectors build on the rows before.
void TCanvasExport::ProcessNode(const TExportRow& pRow, IExportRowSource& pSource) {
  const int32_t level = std::max(pRow.Level, 0);
  const int32_t indent = Indent();
  const int32_t half = (F() - 2) / 2;
  // The first child of a row: its connector reaches up to the parent.
  for (int32_t child = fLastLevel + 1; child <= level; ++child)
    PreviousItemY(child - 1) = fYPos;
  fLastLevel = level;
  // A short line leads to the row and a vertical one up to the level's last connector point. At
  // font size 32, a first child at 235 gets y 250 and a line up to 235. After a deeper row at 270,
  // its next sibling at 305 gets y 320 and a line up to 250, past the deeper row.
  if (level > 0) {
    const int32_t k = level - 1;
    const int32_t x = indent * k + fLeftOffset + half;
    const int32_t y = fYPos + half;
    fCanvas->DrawLine(x, y, x + indent / 2, y);
    fCanvas->DrawLine(x, y, x, PreviousItemY(k));
    PreviousItemY(k) = y;
  }
  // Nothing in this block moves fYPos or the connector points, so unprinted pages can skip it, and
  // the loading of pictures, without changing the layout.
  if (fCanvas != fSkip.get()) {
    int32_t x = fLeftOffset;
    const std::vector<TExportColumn>& columns = pSource.Columns();
    const bool styled = Media().UseBoldTextAndColors && !pRow.Styles.empty();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (styled) {
        // Each cell as the list draws it, over the row font.
        TCanvasFont font = RowFont();
        if (i < pRow.Styles.size()) {
          font.Bold = pRow.Styles[i].Bold;
          font.Italic = pRow.Styles[i].Italic;
          font.Color = pRow.Styles[i].Color;
        }
        if (!(font == fCanvas->Font()))
          fCanvas->SetFont(font);
      }
      const int32_t scaled = ScaledWidth(columns[i]);
      int32_t offset = 0;
      // The first column is shifted by depth, picture and half a row: with icons, level 2 at font
      // size 32 gives 50 + 30 + 15 = 95. The picture's space is kept even when its PNG is empty,
      // so texts stay aligned.
      if (i == 0) {
        offset = level * indent;
        if (pRow.ImageIndex >= 0 && Settings().Icons) {
          const std::string png = Settings().Icons->PngOf(pRow.ImageIndex);
          if (!png.empty())
            fCanvas->DrawImage(pRow.ImageIndex, png, x + offset, fYPos, F() - 2);
          offset += F() - 2;
        }
        offset += half;
      }
      const std::string_view text =
          i < pRow.Cells.size() ? std::string_view(pRow.Cells[i]) : std::string_view();
      const int32_t width = scaled - offset - indent;
      if (width >= 0 && !text.empty())
        fCanvas->DrawText(x + offset, fYPos, width, text, columns[i].Alignment);
      x += scaled;
    }
    // The page break below measures TextHeight in the current font. A style left over from the
    // last cell could move the break on printed pages only.
    if (styled && !(fCanvas->Font() == RowFont()))
      fCanvas->SetFont(RowFont());
  }
  fYPos += F() - 2;
  fYPos += RoundScaled(F(), 5, 32);

  if (fYPos > fPageHeight + fLayout.Margins.Top - fCanvas->TextHeight("Gg") - 40) {
    if (fCanvas != fSkip.get())
      for (int32_t k = level - 2; k >= 0; --k) {
        const int32_t x = indent * k + fLeftOffset + half;
        fCanvas->DrawLine(x, fYPos, x, PreviousItemY(k));
        PreviousItemY(k) = fYPos;
      }
    // Clearing the flag lets IsCanceled answer true, and returning before NewPage avoids opening a
    // page that would hold no rows.
    if (CancelRequested()) {
      fWaitForNewPageToCancel = false;
      return;
    }
    NewPage();
    DrawColumnHeaders(pSource);
    fYPos += 20;
    SetRowFont();
    // The old points belong to the page before; connectors on this page start at its first row.
    std::fill(fPreviousItemY.begin(), fPreviousItemY.end(), fYPos);
  }
}

void TCanvasExport::NewPage() {
  ++fPageNumber;
  if (IVellProgressControl* progress = Settings().Progress.get())
    progress->SetCaption(fmt::format("Printing Page {}", fPageNumber));
  UpdateCanvas();
  fYPos = fLayout.Margins.Top;
  TCanvasFont font = fCanvas->Font();
  font.Height = F();
  font.Bold = true;
  fCanvas->SetFont(font);
  DrawFooter();
}

void TCanvasExport::DrawFooter() {
  const TCanvasFont saved = fCanvas->Font();
  fCanvas->SetFont(TCanvasFont{"Arial", F(), false, 0x000000});
  const int32_t top = fTotalPageHeight - fLayout.Margins.Bottom;
  const int32_t width = fTotalPageWidth - fLayout.Margins.Left - fLayout.Margins.Right;
  const std::string page = fmt::format("Page {}", fPageNumber);
  fCanvas->DrawText(fLayout.Margins.Left, top, width, page, TExportAlignment::taRightJustify);
  if (!fFooterText.empty()) {
    // The page number keeps its place: at width 1900, a number 120 wide and font size 32 leave
    // 1748 for the footer text, which is dropped if nothing is left.
    const int32_t left = width - fCanvas->TextWidth(page) - F();
    if (left > 0)
      fCanvas->DrawText(fLayout.Margins.Left, top, left, fFooterText,
                        TExportAlignment::taLeftJustify);
  }
  fCanvas->SetFont(saved);
}

} // namespace norvane
