// The print preview: the pages of a report as the printer will print
// them, to page through, zoom, see as thumbnails, delete single pages
// from and restore, and print. The presenter holds the pages (each a
// recorded QPicture in 0.1 mm) and the pages deleted (document page
// numbers); the window forwards its commands to it. The preview export
// lays the report out into the presenter, and prints it with the pages
// the user kept.
//
// GUI thread only.
#pragma once

#include "export/CanvasExport.h"
#include "ui/Form.h"

#include <QPainter>
#include <QPicture>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QStatusBar;
class QToolBar;

namespace norvane {

/// The shown page (1-based) and the number of pages in the preview.
struct TPageInfo {
  int32_t Current = 0;
  int32_t Total = 0;
};

/// The document page number of the pShownPage-th page still in the view,
/// given the document pages deleted so far (ascending); pIndex gets where
/// it belongs in that list.
int32_t DocumentPageOf(int32_t pShownPage, const std::vector<int32_t>& pSkipped,
                       size_t* pIndex = nullptr);

class TPrintPreviewPresenter {
public:
  static constexpr int32_t kMinZoom = 30;
  static constexpr int32_t kMaxZoom = 200;
  /// The whole page in the view.
  static constexpr int32_t kZoomWholePage = -1;

  /// pPageWidth, pPageHeight: the paper in 0.1 mm.
  TPrintPreviewPresenter(int32_t pPageWidth, int32_t pPageHeight);

  /// Called with the presenter to draw every page (through AddPage).
  std::function<void(TPrintPreviewPresenter&)> OnPreview;
  /// Called with the presenter to print (GetSkippedPages, GetFromPage,
  /// GetToPage tell what).
  std::function<void(TPrintPreviewPresenter&)> OnPrint;
  /// Told after every new page and every change of the view.
  std::function<void(const TPageInfo&)> OnPage;
  /// The print dialog of Print(true): gets the first and last page of the
  /// view and may narrow them; false when cancelled. Empty: Qt's dialog on
  /// the program's printer.
  std::function<bool(int32_t& pFrom, int32_t& pTo)> OnPrintDialog;

  /// A new page; the painter draws on it in 0.1 mm until the next page.
  QPainter& AddPage();
  /// The painter of the current page (after AddPage).
  QPainter& Painter() { return fPainter; }
  void GetDimension(int32_t& pWidth, int32_t& pHeight) const;
  void SetDimension(int32_t pWidth, int32_t pHeight);
  /// Draws all pages again: every deleted page comes back.
  void Update();
  /// Deletes the shown page (-1) or the given one (1-based, of the view).
  void DeletePage(int32_t pPageIndex = -1);
  std::vector<int32_t> GetSkippedPages() const { return fSkippedPages; }
  /// The range of the last print dialog as document page numbers; a range
  /// without an upper limit stays without one (2147483647).
  int32_t GetFromPage() const;
  int32_t GetToPage() const;

  int32_t PageCount() const { return static_cast<int32_t>(fPages.size()); }
  int32_t CurrentPage() const { return fCurrent; }
  const QPicture& Page(int32_t pPage) const { return fPages.at(static_cast<size_t>(pPage - 1)); }

  bool HasNext() const { return fCurrent < PageCount(); }
  bool HasPrevious() const { return fCurrent > 1; }
  bool CanNavigate(int32_t pPage) const { return pPage >= 1 && pPage <= PageCount(); }
  void Next();
  void Previous();
  /// Shows the page, or only repeats the page notification when it is
  /// none of the view.
  void Navigate(int32_t pPage);

  int32_t GetZoom() const { return fZoom; }
  void SetZoom(int32_t pValue);

  /// Asks for the range (with the dialog) and prints; false when the
  /// dialog was cancelled or failed (its error was shown).
  bool Print(bool pShowPrintDialog);

private:
  void EndPage();
  void Notify();
  std::vector<QPicture> fPages;
  QPainter fPainter;
  int32_t fCurrent = 0;
  int32_t fZoom = kZoomWholePage;
  int32_t fPageWidth;
  int32_t fPageHeight;
  int32_t fFromPage = 1;
  int32_t fToPage = 2147483647;
  std::vector<int32_t> fSkippedPages; // ascending document page numbers
};

class TPreviewPageView;

/// The print-preview window.
class TVELLPrintPreview : public TVELLForm {
  Q_OBJECT

public:
  TVELLPrintPreview(QWidget* pParent, int32_t pPageWidth, int32_t pPageHeight);
  ~TVELLPrintPreview() override;

  TPrintPreviewPresenter& Presenter() { return *fPresenter; }
  /// Draws the pages again.
  void UpdatePages();
  /// Called by the page set-up command; empty: the command is disabled.
  std::function<void()> OnPageSetup;

  QAction* PrintAction = nullptr;
  QAction* PageSetupAction = nullptr;
  QAction* ZoomInAction = nullptr;
  QAction* ZoomOutAction = nullptr;
  QAction* Zoom100Action = nullptr;
  QAction* ShowThumbnailsAction = nullptr;
  QAction* RemovePageAction = nullptr;
  QAction* ResetAction = nullptr;
  QAction* PreviousPageAction = nullptr;
  QAction* NextPageAction = nullptr;
  QLineEdit* CurrentPageEdit = nullptr;
  QLabel* TotalPagesLabel = nullptr;
  QListWidget* ThumbnailPreview = nullptr;

protected:
  void showEvent(QShowEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void ShowPageInfo(const TPageInfo& pInfo);
  void UpdateActions();
  void FillThumbnails();
  std::unique_ptr<TPrintPreviewPresenter> fPresenter;
  TPreviewPageView* fView = nullptr;
  QScrollArea* fScroll = nullptr;
  QStatusBar* fStatus = nullptr;
  bool fShownOnce = false;
};

/// The preview of a report: shows the window modally, lays the report out
/// into it, and prints from it with the pages kept. pSettingsNow gives
/// fresh settings (with rows not read yet) for every layout.
class TPrintPreviewExport {
public:
  TPrintPreviewExport(QWidget* pParent, TCanvasLayoutSettings pLayout);
  ~TPrintPreviewExport();
  /// Blocking: returns when the window closes.
  void Show(std::function<TListExportSettings()> pSettingsNow);
  /// The window, made by the first Show (tests drive it).
  TVELLPrintPreview* Window() const { return fWindow.get(); }
  /// Before Show: the window is made but not shown (tests).
  void Prepare(std::function<TListExportSettings()> pSettingsNow);
  /// What the window's page set-up command does: with pOpenPrintSettings
  /// it runs that (the print settings of the options dialog, modally) and
  /// lays the report out again, with the layout pLayoutNow gives, only when
  /// the settings changed meanwhile; without it the page set-up dialog of
  /// the printer's margins. Before Prepare or Show.
  void SetOpenPrintSettings(std::function<void()> pOpenPrintSettings,
                            std::function<TCanvasLayoutSettings()> pLayoutNow);

  /// Lays the report out into pPresenter's pages.
  static void Render(TPrintPreviewPresenter& pPresenter, const TCanvasLayoutSettings& pLayout,
                     const TListExportSettings& pSettings);

private:
  void ShowPrintSettings();

  QWidget* fParent;
  TCanvasLayoutSettings fLayout;
  std::function<TListExportSettings()> fSettingsNow;
  std::function<void()> fOpenPrintSettings;
  std::function<TCanvasLayoutSettings()> fLayoutNow;
  std::unique_ptr<TVELLPrintPreview> fWindow;
};

} // namespace norvane
