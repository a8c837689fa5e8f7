// The page layout of printed result lists, shared by the printer, the print
// preview and the PDF file: a summary header, a title per list, column
// headers, one row per item with its picture and tree connector lines, and
// a footer with the page number on every page.
//
// It draws onto a canvas of our own (IExportCanvas) in units of 0.1 mm with
// y growing downwards from the page's top edge, so that the layout knows
// nothing of printers, files or Qt; the Qt folders supply the canvas over a
// QPainter, the tests one that records what is drawn.
//
// Page ranges and skipped pages are laid out like every other page, onto a
// canvas that measures as the real one but draws nothing, so that page
// numbers and breaks are the same whichever pages are printed. A physical
// page is started only for a page that is printed.
//
// Used on the export's thread only (the GUI thread for the printer and the
// preview, a worker for PDF files).
#pragma once

#include "export/ExportFramework.h"
#include "settings/GlobalOptions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// A font of the layout: its family, its cell height in 0.1 mm, bold,
/// italic, and its colour as 0xRRGGBB.
struct TCanvasFont {
  std::string Name = "Arial";
  int32_t Height = 32;
  bool Bold = false;
  uint32_t Color = 0x000000;
  bool Italic = false;
  friend bool operator==(const TCanvasFont&, const TCanvasFont&) = default;
};

/// What the layout draws on. Coordinates in 0.1 mm from the page's top
/// left corner, y downwards.
class IExportCanvas {
public:
  virtual ~IExportCanvas() = default;
  virtual void SetFont(const TCanvasFont& pFont) = 0;
  virtual TCanvasFont Font() const = 0;
  /// Extent of the text in the current font.
  virtual int32_t TextWidth(std::string_view pText) = 0;
  virtual int32_t TextHeight(std::string_view pText) = 0;
  /// One line of text with its top at pY in the span pX .. pX + pWidth,
  /// aligned in it, ending in an ellipsis when it is wider; not clipped.
  virtual void DrawText(int32_t pX, int32_t pY, int32_t pWidth, std::string_view pText,
                        TExportAlignment pAlignment) = 0;
  virtual void SetPenWidth(int32_t pWidth) = 0;
  virtual void DrawLine(int32_t pX1, int32_t pY1, int32_t pX2, int32_t pY2) = 0;
  /// The picture of pImageIndex (its PNG bytes) stretched into the square.
  virtual void DrawImage(int32_t pImageIndex, std::string_view pPng, int32_t pX, int32_t pY,
                         int32_t pSize) = 0;
  /// A filled triangle in the font's colour, pSize high and twice as wide,
  /// with its box's top left corner at (pX, pY), its tip down or up.
  virtual void DrawArrow(int32_t pX, int32_t pY, int32_t pSize, bool pDown) = 0;
};

/// The page and the settings of the layout, in 0.1 mm.
struct TCanvasLayoutSettings {
  /// The export font size F (ExportFontSize, 3.2 mm by default).
  int32_t FontSize = 32;
  /// The medium's PrintMargins.
  TRect Margins{100, 100, 100, 100};
  /// The text after "V " in the header: the running program's version.
  std::string VersionText;
};

/// Whether margins leave room to print on a page of the total size: at
/// least the width of a short column and the height of the column headers,
/// one row and the footer's distance. pWhy gets the reason when not.
bool MarginsFitPage(int32_t pTotalWidth, int32_t pTotalHeight, const TRect& pMargins,
                    int32_t pFontSize, std::string* pWhy = nullptr);

/// The layout over a canvas; a subclass supplies the page size, the target
/// canvas and the start of physical pages.
class TCanvasExport : public TBaseExport {
public:
  explicit TCanvasExport(TCanvasLayoutSettings pLayout);
  ~TCanvasExport() override;
  void PerformExport(const TListExportSettings& pSettings) override;
  void Dispose() override {}

  /// The range of document pages to print, 1-based (from 0: from the
  /// first); pages after pTo are laid out up to the end of the first one
  /// and the export stops there.
  void SetPageRange(int32_t pFrom, int32_t pTo);
  /// Document page numbers not printed (any order).
  void SetSkippedPages(std::vector<int32_t> pPages);
  int32_t FromPage() const { return fFromPage; }
  int32_t ToPage() const { return fToPage; }
  /// The pages laid out so far, printed or not.
  int32_t PageCount() const { return fPageNumber; }
  /// The pages that reached the target.
  int32_t PrintedPageCount() const { return fPrintedPages; }

  /// round(pValue × pNumerator / pDenominator) with halves to the even
  /// neighbour (as the layout's every "round").
  static int32_t RoundScaled(int64_t pValue, int64_t pNumerator, int64_t pDenominator);

protected:
  /// The total page size in 0.1 mm; asked once, before the first page.
  virtual void PageSize(int32_t& pWidth, int32_t& pHeight) = 0;
  /// The canvas of the printed pages. It also measures the text of pages
  /// that are not printed, so it must measure without an open page.
  virtual IExportCanvas& Target() = 0;
  /// Opens a physical page on the target: pFirst for the first printed
  /// page (the target may have one open already).
  virtual void StartPhysicalPage(bool pFirst) = 0;
  /// The report's title line, for the document's properties.
  virtual void SetTitle(std::string_view /*pTitle*/) {}
  TMediaType MediaType() const override { return TMediaType::cmPrinter; }

  TExportSink& Sink() override { return fNoSink; }
  void Initialize() override;
  void WriteSummaryHeader() override;
  void BeginList(IExportRowSource& pSource) override;
  void ProcessNode(const TExportRow& pRow, IExportRowSource& pSource) override;
  bool IsCanceled() const override;

  const TCanvasLayoutSettings& Layout() const { return fLayout; }
  /// Before the first page: the layout of the medium's snapshot (margins,
  /// font size) instead of the one given at construction.
  void UseLayoutOf(const TExportMediaSnapshot& pMedia);

private:
  class TSkipCanvas;
  int32_t F() const { return fLayout.FontSize; }
  /// The indent step I.
  int32_t Indent() const { return RoundScaled(F(), 25, 32); }
  int32_t ScaledWidth(const TExportColumn& pColumn) const;
  /// The bottom margin line, in the coordinates of fYPos (which start at
  /// the page's top edge, not at the top margin).
  int32_t PageBottom() const { return fPageHeight + fLayout.Margins.Top; }
  void BeginDocument();
  /// Chooses the canvas for the page now begun: the target or, for a page
  /// that is not printed, the canvas that draws nothing.
  void UpdateCanvas();
  void NewPage();
  void DrawFooter();
  void DrawColumnHeaders(const IExportRowSource& pSource);
  /// The header block: the lines with their heights and gaps; the result
  /// is the position after the last line plus 64.
  struct THeaderLine {
    std::string_view Text;
    int32_t Height;
    int32_t Gap;
    bool Centred;
  };
  int32_t DrawExportHeader(int32_t pTop, const std::vector<THeaderLine>& pLines);
  void SetRowFont();
  TCanvasFont RowFont() const;
  /// The connector point of level pLevel, the table grown as needed.
  int32_t& PreviousItemY(int32_t pLevel);
  bool CancelRequested() const;

  TCanvasLayoutSettings fLayout;
  TStringSink fNoSink;
  std::unique_ptr<TSkipCanvas> fSkip;
  IExportCanvas* fCanvas = nullptr;
  int32_t fTotalPageWidth = 0;
  int32_t fTotalPageHeight = 0;
  int32_t fLeftOffset = 0;
  int32_t fPageWidth = 0;
  int32_t fPageHeight = 0;
  int32_t fYPos = 0;
  int32_t fPageNumber = 0;
  int32_t fPrintedPages = 0;
  int32_t fFromPage = 0;
  int32_t fToPage = 2147483647;
  std::vector<int32_t> fSkippedPages;
  bool fFirstPagePrinted = false;
  bool fDocumentBegun = false;
  bool fReportBegun = false;
  bool fRangeEnded = false;
  bool fWaitForNewPageToCancel = false;
  std::string fFooterText;
  /// Per tree level the y of the connector point of the last row drawn at
  /// it; as long as the deepest level seen.
  std::vector<int32_t> fPreviousItemY;
  int32_t fLastLevel = 0;
  const IExportRowSource* fList = nullptr;
};

} // namespace norvane
