// A canvas that records what the page layout draws, page by page, with
// fixed text metrics (every character as wide as half the font height, a
// line as high as the font), and the layout over it: the recording canvas
// of the layout tests.
#pragma once

#include "export/CanvasExport.h"
#include "services/Progress.h"

#include <memory>
#include <string>
#include <vector>

namespace norvane::test {

struct TDrawnText {
  int32_t X, Y, Width;
  std::string Text;
  TExportAlignment Alignment;
  TCanvasFont Font;
};
struct TDrawnLine {
  int32_t X1, Y1, X2, Y2;
};
struct TDrawnArrow {
  int32_t X, Y, Size;
  bool Down;
};
struct TRecordedPage {
  std::vector<TDrawnText> Texts;
  std::vector<TDrawnArrow> Arrows;
  std::vector<TDrawnLine> Lines;
  std::vector<int32_t> Images; // image indexes
  /// The footer's "Page n" text.
  std::string PageText() const {
    for (const TDrawnText& text : Texts)
      if (text.Text.rfind("Page ", 0) == 0)
        return text.Text;
    return {};
  }
  const TDrawnText* Find(std::string_view pText) const {
    for (const TDrawnText& text : Texts)
      if (text.Text == pText)
        return &text;
    return nullptr;
  }
};

class TRecordingCanvas : public IExportCanvas {
public:
  void SetFont(const TCanvasFont& pFont) override { fFont = pFont; }
  TCanvasFont Font() const override { return fFont; }
  int32_t TextWidth(std::string_view pText) override {
    return static_cast<int32_t>(pText.size()) * fFont.Height / 2;
  }
  int32_t TextHeight(std::string_view) override { return fFont.Height; }
  void DrawText(int32_t pX, int32_t pY, int32_t pWidth, std::string_view pText,
                TExportAlignment pAlignment) override {
    Current().Texts.push_back({pX, pY, pWidth, std::string(pText), pAlignment, fFont});
  }
  void SetPenWidth(int32_t) override {}
  void DrawLine(int32_t pX1, int32_t pY1, int32_t pX2, int32_t pY2) override {
    Current().Lines.push_back({pX1, pY1, pX2, pY2});
  }
  void DrawImage(int32_t pIndex, std::string_view, int32_t, int32_t, int32_t) override {
    Current().Images.push_back(pIndex);
  }
  void DrawArrow(int32_t pX, int32_t pY, int32_t pSize, bool pDown) override {
    Current().Arrows.push_back({pX, pY, pSize, pDown});
  }
  void NewPage() { Pages.emplace_back(); }
  std::vector<TRecordedPage> Pages;

private:
  TRecordedPage& Current() {
    // Drawing before a physical page is open is a fault of the layout.
    if (Pages.empty())
      throw std::logic_error("drawn without an open page");
    return Pages.back();
  }
  TCanvasFont fFont;
};

/// The layout over a recording canvas of an A4 page (2100 × 2970).
class TRecordingExport : public TCanvasExport {
public:
  explicit TRecordingExport(TCanvasLayoutSettings pLayout = {}, int32_t pWidth = 2100,
                            int32_t pHeight = 2970)
      : TCanvasExport(WithVersion(std::move(pLayout))), fWidth(pWidth), fHeight(pHeight) {}
  TRecordingCanvas Canvas;
  std::string Title;

protected:
  void PageSize(int32_t& pWidth, int32_t& pHeight) override {
    pWidth = fWidth;
    pHeight = fHeight;
  }
  IExportCanvas& Target() override { return Canvas; }
  void StartPhysicalPage(bool) override { Canvas.NewPage(); }
  void SetTitle(std::string_view pTitle) override { Title = pTitle; }

private:
  static TCanvasLayoutSettings WithVersion(TCanvasLayoutSettings pLayout) {
    if (pLayout.VersionText.empty())
      pLayout.VersionText = "1.2.3";
    return pLayout;
  }
  int32_t fWidth, fHeight;
};

/// The rows of five A4 pages with the default layout: 69 on the first
/// (below the summary header), 76 on each further page.
inline constexpr int kFivePages = 69 + 3 * 76 + 10;

/// Rows "row 0", "row 1", … with the given levels (all 0 when empty), two
/// columns of 96 pixels; it asks its progress control to cancel when the
/// row pCancelAt is handed out.
class TGeneratedRows : public IExportRowSource {
public:
  TGeneratedRows(int pCount, std::vector<int32_t> pLevels = {}, std::string pCaption = {})
      : fCount(pCount), fLevels(std::move(pLevels)), fCaption(std::move(pCaption)) {
    fColumns = {TExportColumn{MetaDataColumn(TViewType::vt_Name), "Name",
                              TExportAlignment::taLeftJustify, 14, 96},
                TExportColumn{MetaDataColumn(TViewType::vt_Size), "Size",
                              TExportAlignment::taRightJustify, 14, 96}};
  }
  const std::vector<TExportColumn>& Columns() const override { return fColumns; }
  std::string Caption() const override { return fCaption; }
  int64_t RowCount() const override { return fCount; }
  bool Next(TExportRow& pRow) override {
    if (fNext >= fCount)
      return false;
    if (fCancel && fNext == fCancelAt)
      fCancel->Cancel();
    pRow.Cells = {"row " + std::to_string(fNext), std::to_string(fNext) + " KB"};
    pRow.Level = fLevels.empty() ? 0 : fLevels[static_cast<size_t>(fNext)];
    pRow.ImageIndex = -1;
    pRow.IsLast = ++fNext == fCount;
    return true;
  }
  void CancelAt(int pRow, std::shared_ptr<IVellProgressControl> pProgress) {
    fCancelAt = pRow;
    fCancel = std::move(pProgress);
  }

private:
  int fCount;
  int fNext = 0;
  std::vector<int32_t> fLevels;
  std::string fCaption;
  std::vector<TExportColumn> fColumns;
  int fCancelAt = -1;
  std::shared_ptr<IVellProgressControl> fCancel;
};

} // namespace norvane::test
