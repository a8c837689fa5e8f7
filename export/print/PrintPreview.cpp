/*
 * Turns a report into recorded pages, shows them in a window and prints what the user keeps. The
 * export hands the presenter two callbacks: Update runs OnPreview, which draws through AddPage,
 * and Print runs OnPrint, which lays the report out afresh on the printer instead of replaying the
 * pictures. Deleted pages are therefore kept as document page numbers, and every shown number is
 * translated before printing. Changes of the pages, the current page or the zoom end in Notify,
 * from which the window refreshes itself. The callbacks must be set before the window is first
 * shown, because that show event starts the first layout.
 */
#include "export/print/PrintPreview.h"

#include "export/print/PageSetup.h"
#include "export/print/PainterCanvas.h"
#include "export/print/PrinterExport.h"
#include "foundation/Exceptions.h"
#include "services/Localization.h"
#include "settings/DiskSpaceOptions.h"
#include "ui/Dialogs.h"
#include "ui/Translate.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPageLayout>
#include <QPaintEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <climits>
#include <fmt/format.h>

namespace norvane {

namespace {

// The largest int32_t, used as the upper page of an unlimited range. It must not go through
// DocumentPageOf, where adding a deleted page would overflow it.
constexpr int32_t kNoUpperLimit = 2147483647;

} // namespace

// Walks the ascending list once and stops at the first deleted page beyond the result. With pages
// 2 and 3 deleted, shown page 2 becomes 3, then 4, and the index ends at 2; shown page 1 stays 1
// with index 0. The list must be ascending and free of duplicates for this to hold.
int32_t DocumentPageOf(int32_t pShownPage, const std::vector<int32_t>& pSkipped, size_t* pIndex) {
  int32_t page = pShownPage;
  size_t index = 0;
  // Every deleted page at or before the page moves it one further.
  for (; index < pSkipped.size() && pSkipped[index] <= page; ++index)
    ++page;
  if (pIndex)
    *pIndex = index;
  return page;
}

// --- TPrintPreviewPresenter -------------------------------------------------------------------

TPrintPreviewPresenter::TPrintPreviewPresenter(int32_t pPageWidth, int32_t pPageHeight)
    : fPageWidth(pPageWidth), fPageHeight(pPageHeight) {}

// May be called at any time, also with no page open, so callers need not know whether a page is
// being recorded.
void TPrintPreviewPresenter::EndPage() {
  if (fPainter.isActive())
    fPainter.end();
}

QPainter& TPrintPreviewPresenter::AddPage() {
  // The open page must be closed before the vector grows: growing may move the pictures while the
  // painter still records into one of them.
  EndPage();
  fPages.emplace_back();
  fPainter.begin(&fPages.back());
  // The first page becomes the current one at once, so the view has something to show while later
  // pages are still being added.
  if (fCurrent == 0)
    fCurrent = 1;
  // Sent before anything is drawn on the new page; listeners can rely on the count, but not on the
  // page's content.
  Notify();
  // The same painter serves all pages, so a reference kept from an earlier call draws on the
  // newest page.
  return fPainter;
}

void TPrintPreviewPresenter::GetDimension(int32_t& pWidth, int32_t& pHeight) const {
  pWidth = fPageWidth;
  pHeight = fPageHeight;
}

void TPrintPreviewPresenter::SetDimension(int32_t pWidth, int32_t pHeight) {
  fPageWidth = pWidth;
  fPageHeight = pHeight;
}

// Starts from nothing: the deletions are forgotten and the view returns to page 1 with the first
// AddPage. The painter is closed first, since clearing the pages would destroy the picture it
// records into.
void TPrintPreviewPresenter::Update() {
  EndPage();
  fSkippedPages.clear();
  fPages.clear();
  fCurrent = 0;
  // The last page is closed also when the layout fails.
  struct TEnd {
    // Calling EndPage a second time on the normal path does no harm, as it checks for an active
    // painter.
    TPrintPreviewPresenter& Presenter;
    ~TEnd() { Presenter.EndPage(); }
  } end{*this};
  if (OnPreview)
    OnPreview(*this);
  // Closes the last page before the notification below, so that listeners find its recording
  // complete.
  EndPage();
  if (fCurrent > PageCount())
    fCurrent = PageCount();
  Notify();
}

void TPrintPreviewPresenter::DeletePage(int32_t pPageIndex) {
  // A negative index stands for the current page. An empty preview has current page 0, which
  // CanNavigate rejects, so nothing is deleted then.
  const int32_t shown = pPageIndex < 0 ? fCurrent : pPageIndex;
  if (!CanNavigate(shown))
    return;
  size_t index = 0;
  // The index found is also the insertion point that keeps the list ascending. With page 2 already
  // deleted, deleting shown page 3 gives document page 4 and index 1, so the list becomes 2, 4.
  const int32_t document = DocumentPageOf(shown, fSkippedPages, &index);
  fSkippedPages.insert(fSkippedPages.begin() + static_cast<std::ptrdiff_t>(index), document);
  EndPage();
  fPages.erase(fPages.begin() + (shown - 1));
  // The number stays the same where possible, so the page after the deleted one moves into view;
  // deleting the last page steps back to the new last one.
  fCurrent = std::min(fCurrent, PageCount());
  if (fCurrent == 0 && PageCount() > 0)
    fCurrent = 1;
  Notify();
}

// The range is stored in shown numbers and translated only on request. With page 2 deleted, a
// chosen range of 1 to 3 is printed as document pages 1 to 4, and the skipped list leaves out page
// 2.
int32_t TPrintPreviewPresenter::GetFromPage() const {
  return DocumentPageOf(std::max(fFromPage, 1), fSkippedPages);
}

int32_t TPrintPreviewPresenter::GetToPage() const {
  if (fToPage >= kNoUpperLimit)
    return kNoUpperLimit;
  return DocumentPageOf(fToPage, fSkippedPages);
}

void TPrintPreviewPresenter::Next() {
  if (HasNext())
    Navigate(fCurrent + 1);
}

void TPrintPreviewPresenter::Previous() {
  if (HasPrevious())
    Navigate(fCurrent - 1);
}

// Notifies also when the page is refused, which puts the current number back into the window's
// page field after a wrong entry.
void TPrintPreviewPresenter::Navigate(int32_t pPage) {
  if (CanNavigate(pPage))
    fCurrent = pPage;
  Notify();
}

void TPrintPreviewPresenter::SetZoom(int32_t pValue) {
  // The whole-page value is negative and must bypass the clamp, which would turn it into the
  // minimum zoom. Other values are limited, so 250 becomes 200.
  fZoom = pValue == kZoomWholePage ? kZoomWholePage : std::clamp(pValue, kMinZoom, kMaxZoom);
  Notify();
}

void TPrintPreviewPresenter::Notify() {
  if (OnPage)
    OnPage(TPageInfo{fCurrent, PageCount()});
}

// Stores the range before calling OnPrint, which reads it through GetFromPage and GetToPage. The
// result tells whether the dialog was accepted, not how the printing went. Exceptions from OnPrint
// are not caught here.
bool TPrintPreviewPresenter::Print(bool pShowPrintDialog) {
  if (pShowPrintDialog) {
    int32_t from = 1;
    int32_t to = PageCount();
    bool accepted = false;
    try {
      // The hook takes precedence over Qt's dialog. With neither a hook nor a user interface, all
      // shown pages are accepted without asking.
      if (OnPrintDialog) {
        accepted = OnPrintDialog(from, to);
      } else if (!TProcessState::NoGui()) {
        // This is the program's shared printer, so the printer and paper chosen in the dialog also
        // apply to the export that OnPrint starts.
        QPrinter& printer = TPrintSupport::Printer();
        QPrintDialog dialog(&printer, QApplication::activeWindow());
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
        dialog.setMinMax(1, std::max(PageCount(), 1));
        // Replaces the range an earlier print may have left in the shared printer. The lower bound
        // of 1 for the last page keeps the range valid for an empty preview.
        printer.setFromTo(1, std::max(PageCount(), 1));
        accepted = dialog.exec() == QDialog::Accepted;
        if (accepted && printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
          from = printer.fromPage();
          to = printer.toPage() > 0 ? printer.toPage() : PageCount();
        }
      } else {
        accepted = true;
      }
    } catch (const std::exception& error) {
      TPrintSupport::ShowPrinterError(error.what());
      accepted = false;
    }
    if (!accepted)
      return false;
    fFromPage = from;
    fToPage = to;
  } else {
    // Without a dialog the range is reset to the whole document, so that the choice of an earlier
    // print does not limit this one. Deleted pages are still skipped.
    fFromPage = 1;
    fToPage = kNoUpperLimit;
  }
  if (OnPrint)
    OnPrint(*this);
  return true;
}

// --- The page view ------------------------------------------------------------------------------

/// The shown page at the presenter's zoom (100 %: its size on paper; the
/// whole page: fitted into the viewport).
class TPreviewPageView : public QWidget {
public:
  TPreviewPageView(TPrintPreviewPresenter& pPresenter, QScrollArea& pScroll)
      : fPresenter(pPresenter), fScroll(pScroll) {
    setObjectName("PrintPreview");
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(192, 192, 192)); // silver
    setPalette(colours);
  }
  /// Device pixels per 0.1 mm at the zoom.
  double Scale() const {
    int32_t width = 0;
    int32_t height = 0;
    fPresenter.GetDimension(width, height);
    if (fPresenter.GetZoom() == TPrintPreviewPresenter::kZoomWholePage) {
      const QSize room = fScroll.viewport()->size() - QSize(2 * kGap, 2 * kGap);
      // The lower bound keeps the scale positive when the viewport is smaller than the gaps around
      // the page.
      return std::max(0.01, std::min(room.width() / double(width), room.height() / double(height)));
    }
    return fPresenter.GetZoom() / 100.0 * logicalDpiX() / 254.0;
  }
  /// The percent that the current scale shows.
  int32_t EffectivePercent() const {
    return static_cast<int32_t>(std::lround(Scale() * 254.0 / logicalDpiX() * 100));
  }
  // The widget sizes itself to the page plus its gaps, and the scroll area scrolls whatever does
  // not fit. Truncating the size keeps a fitted page from outgrowing the viewport.
  void Relayout() {
    int32_t width = 0;
    int32_t height = 0;
    fPresenter.GetDimension(width, height);
    const double scale = Scale();
    resize(static_cast<int>(width * scale) + 2 * kGap, static_cast<int>(height * scale) + 2 * kGap);
    // Needed when the page changes but the size does not, because a resize to the same size
    // repaints nothing.
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    int32_t width = 0;
    int32_t height = 0;
    fPresenter.GetDimension(width, height);
    const double scale = Scale();
    const QRectF page(kGap, kGap, width * scale, height * scale);
    painter.fillRect(page.translated(3, 3), QColor(128, 128, 128));
    painter.fillRect(page, Qt::white);
    // With no page to show, the blank sheet remains; Page would throw for number 0.
    if (fPresenter.CurrentPage() < 1)
      return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Moving before scaling keeps the gap in pixels. The clip comes after both, so its rectangle
    // is in 0.1 mm like the recorded page.
    painter.translate(kGap, kGap);
    painter.scale(scale, scale);
    painter.setClipRect(QRectF(0, 0, width, height));
    painter.drawPicture(0, 0, fPresenter.Page(fPresenter.CurrentPage()));
  }

private:
  static constexpr int kGap = 12;
  TPrintPreviewPresenter& fPresenter;
  QScrollArea& fScroll;
};

// --- TVELLPrintPreview --------------------------------------------------------------------------

TVELLPrintPreview::TVELLPrintPreview(QWidget* pParent, int32_t pPageWidth, int32_t pPageHeight)
    : TVELLForm(pParent, "PrintPreviewForm"),
      fPresenter(std::make_unique<TPrintPreviewPresenter>(pPageWidth, pPageHeight)) {
  setWindowTitle(Tr("Print Preview"));
  setWindowFlag(Qt::Window);
  resize(948, 733);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QHBoxLayout();
  auto* tools = new QToolBar(this);
  tools->setObjectName("ToolBar");
  tools->setIconSize(QSize(24, 24));
  // Pictures only; a command without a picture shows its caption.
  tools->setToolButtonStyle(Qt::ToolButtonIconOnly);
  QStyle* style = this->style();
  auto action = [&](const char* pName, const char* pCaption, const char* pHint, const QIcon& pIcon,
                    const char* pTheme) {
    // The desktop theme's picture is preferred and the given icon is the fallback. The zoom and
    // thumbnail commands pass an empty one, so they depend on the theme for a picture.
    QAction* result = tools->addAction(QIcon::fromTheme(pTheme, pIcon), Tr(pCaption));
    result->setObjectName(pName);
    result->setToolTip(Tr(pHint));
    result->setStatusTip(Tr(pHint));
    return result;
  };
  PrintAction = action("PrintAction", TrNoop("Print document"), TrNoop("Print the document"),
                       style->standardIcon(QStyle::SP_DialogSaveButton), "document-print");
  PageSetupAction =
      action("PageSetupAction", TrNoop("Page Setup"), TrNoop("Opens the page setup"),
             style->standardIcon(QStyle::SP_FileDialogDetailedView), "document-page-setup");
  tools->addSeparator();
  ZoomInAction = action("ZoomInAction", TrNoop("Zoom In"), TrNoop("Zoom in"), QIcon(), "zoom-in");
  ZoomOutAction =
      action("ZoomOutAction", TrNoop("Zoom Out"), TrNoop("Zoom out"), QIcon(), "zoom-out");
  Zoom100Action = action("Zoom100Action", TrNoop("Zoom to 100%"), TrNoop("Zoom page to 100%"),
                         QIcon(), "zoom-fit-best");
  ShowThumbnailsAction =
      action("ShowThumbnailsAction", TrNoop("Show Thumbnails"),
             TrNoop("Display a panel with thumbnails"), QIcon(), "view-list-icons");
  ShowThumbnailsAction->setCheckable(true);
  tools->addSeparator();
  RemovePageAction =
      action("RemovePageAction", TrNoop("Delete this page"), TrNoop("Delete the current page"),
             style->standardIcon(QStyle::SP_TrashIcon), "edit-delete");
  ResetAction = action("ResetAction", TrNoop("Reset Preview"),
                       TrNoop("Reset preview. This restores all pages that have been deleted"),
                       style->standardIcon(QStyle::SP_BrowserReload), "view-refresh");
  PreviousPageAction =
      action("PreviousPageAction", TrNoop("P&revious Page"), TrNoop("Show previous page"),
             style->standardIcon(QStyle::SP_ArrowBack), "go-previous");
  NextPageAction = action("NextPageAction", TrNoop("&Next page"), TrNoop("Show next page"),
                          style->standardIcon(QStyle::SP_ArrowForward), "go-next");
  bar->addWidget(tools, 1);
  CurrentPageEdit = new QLineEdit(this);
  CurrentPageEdit->setObjectName("CurrentPageEdit");
  CurrentPageEdit->setFixedWidth(50);
  TotalPagesLabel = new QLabel(this);
  TotalPagesLabel->setObjectName("TotalPagesLabel");
  bar->addWidget(CurrentPageEdit);
  bar->addWidget(TotalPagesLabel);
  bar->addSpacing(8);
  layout->addLayout(bar);

  auto* splitter = new QSplitter(this);
  ThumbnailPreview = new QListWidget(splitter);
  ThumbnailPreview->setObjectName("ThumbnailPreview");
  ThumbnailPreview->setViewMode(QListView::IconMode);
  ThumbnailPreview->setFlow(QListView::TopToBottom);
  ThumbnailPreview->setMovement(QListView::Static);
  ThumbnailPreview->setWrapping(false);
  ThumbnailPreview->setIconSize(QSize(100, 140));
  ThumbnailPreview->setMinimumWidth(140);
  ThumbnailPreview->setMaximumWidth(220);
  ThumbnailPreview->installEventFilter(this);
  ThumbnailPreview->hide();
  fScroll = new QScrollArea(splitter);
  fScroll->setAlignment(Qt::AlignCenter);
  fScroll->setBackgroundRole(QPalette::Dark);
  // The view keeps references to the presenter and the scroll area, while the scroll area takes
  // ownership of the view.
  fView = new TPreviewPageView(*fPresenter, *fScroll);
  fScroll->setWidget(fView);
  // Resize events are watched on the viewport, not on the window, because scroll bars and the
  // splitter change the visible room too.
  fScroll->viewport()->installEventFilter(this);
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter, 1);
  fStatus = new QStatusBar(this);
  layout->addWidget(fStatus);

  // Connected only after all widgets exist, since ShowPageInfo touches the page field, the
  // thumbnails, the view and the actions.
  fPresenter->OnPage = [this](const TPageInfo& pInfo) { ShowPageInfo(pInfo); };
  connect(NextPageAction, &QAction::triggered, this, [this] { fPresenter->Next(); });
  connect(PreviousPageAction, &QAction::triggered, this, [this] { fPresenter->Previous(); });
  // Steps start from the percentage on screen, so a page fitted at 53 % goes to 58 %. The
  // presenter clamps the result: a page fitted at 20 % goes straight to 30 %.
  connect(ZoomInAction, &QAction::triggered, this,
          [this] { fPresenter->SetZoom(fView->EffectivePercent() + 5); });
  connect(ZoomOutAction, &QAction::triggered, this,
          [this] { fPresenter->SetZoom(fView->EffectivePercent() - 5); });
  connect(Zoom100Action, &QAction::triggered, this,
          [this] { fPresenter->SetZoom(TPrintPreviewPresenter::kZoomWholePage); });
  connect(ShowThumbnailsAction, &QAction::toggled, this, [this](bool pOn) {
    ThumbnailPreview->setVisible(pOn);
    if (pOn)
      FillThumbnails();
  });
  connect(RemovePageAction, &QAction::triggered, this, [this] {
    // The remaining pages are renumbered, so the thumbnails are rebuilt afterwards instead of
    // removing a single item.
    fPresenter->DeletePage(-1);
    FillThumbnails();
  });
  connect(ResetAction, &QAction::triggered, this, [this] { UpdatePages(); });
  connect(PageSetupAction, &QAction::triggered, this, [this] {
    if (OnPageSetup)
      OnPageSetup();
  });
  connect(PrintAction, &QAction::triggered, this, [this] {
    // A cancelled dialog sets no result, so the user returns to the preview with the deletions
    // intact.
    if (fPresenter->Print(true))
      SetModalResult(mrOk);
  });
  connect(CurrentPageEdit, &QLineEdit::returnPressed, this, [this] {
    bool number = false;
    const int page = CurrentPageEdit->text().toInt(&number);
    // Text that is no number leads to page 1. A number outside the view changes nothing, and the
    // notification restores the current number in the field.
    fPresenter->Navigate(number ? page : 1);
    CurrentPageEdit->selectAll();
  });
  connect(ThumbnailPreview, &QListWidget::currentRowChanged, this, [this](int pRow) {
    // Row -1 means that the list has no current item, as after clearing it. The comparison ends
    // the loop in which ShowPageInfo selects a row and that selection would navigate again.
    if (pRow >= 0 && pRow + 1 != fPresenter->CurrentPage())
      fPresenter->Navigate(pRow + 1);
  });
  // Brings the fields and actions into the state of an empty preview before any page exists.
  ShowPageInfo(TPageInfo{});
}

TVELLPrintPreview::~TVELLPrintPreview() = default;

void TVELLPrintPreview::UpdatePages() {
  fPresenter->Update();
  FillThumbnails();
}

void TVELLPrintPreview::showEvent(QShowEvent* pEvent) {
  TVELLForm::showEvent(pEvent);
  if (!fShownOnce) {
    // Set before the layout, so a show event that arrives while it runs does not start a second
    // one. Later show events keep the pages and the deletions.
    fShownOnce = true;
    UpdatePages();
  }
}

bool TVELLPrintPreview::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == ThumbnailPreview && pEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_Delete) {
    // Goes through the action, so the key does nothing while the action is disabled. The key is
    // consumed here and does not reach the list.
    RemovePageAction->trigger();
    return true;
  }
  // The pointers are checked because the filter is already installed on the thumbnail list before
  // the scroll area and the view exist. The event is passed on, as the scroll area still has to
  // handle it.
  if (fScroll && fView && pWatched == fScroll->viewport() && pEvent->type() == QEvent::Resize)
    fView->Relayout();
  return TVELLForm::eventFilter(pWatched, pEvent);
}

void TVELLPrintPreview::ShowPageInfo(const TPageInfo& pInfo) {
  CurrentPageEdit->setText(QString::number(pInfo.Current));
  TotalPagesLabel->setText(QString::fromStdString(fmt::format("/ {}", pInfo.Total)));
  // Selects the row only when it differs. The presenter already holds the new page by then, so the
  // list's own signal does not navigate back.
  if (ThumbnailPreview->isVisible() && pInfo.Current > 0 &&
      ThumbnailPreview->currentRow() != pInfo.Current - 1)
    ThumbnailPreview->setCurrentRow(pInfo.Current - 1);
  fView->Relayout();
  UpdateActions();
}

void TVELLPrintPreview::UpdateActions() {
  NextPageAction->setEnabled(fPresenter->HasNext());
  PreviousPageAction->setEnabled(fPresenter->HasPrevious());
  // The limits are checked against the percentage on screen, because the whole-page value itself
  // says nothing about the size.
  const int32_t percent = fView->EffectivePercent();
  ZoomInAction->setEnabled(percent < TPrintPreviewPresenter::kMaxZoom);
  ZoomOutAction->setEnabled(percent > TPrintPreviewPresenter::kMinZoom);
  RemovePageAction->setEnabled(fPresenter->PageCount() > 0);
  PrintAction->setEnabled(fPresenter->PageCount() > 0);
  // OnPageSetup is set after the window is constructed, so the command becomes available with the
  // next page notification, at the latest with the first layout.
  PageSetupAction->setEnabled(static_cast<bool>(OnPageSetup));
  fStatus->showMessage(QString::fromStdString(
      fmt::format("{} %", fPresenter->GetZoom() == TPrintPreviewPresenter::kZoomWholePage
                              ? percent
                              : fPresenter->GetZoom())));
}

void TVELLPrintPreview::FillThumbnails() {
  // Drawing every page is not worth it for a hidden list; switching the thumbnails on makes the
  // list visible first and then calls this again.
  if (!ThumbnailPreview->isVisible())
    return;
  ThumbnailPreview->clear();
  int32_t width = 0;
  int32_t height = 0;
  fPresenter->GetDimension(width, height);
  const QSize size = ThumbnailPreview->iconSize();
  // The smaller ratio keeps the page's proportions inside the icon. For a sheet of 2100 by 2970
  // units in 100 by 140 pixels the height decides, with about 0.0471, and the pixmap is 98 pixels
  // wide.
  const double scale = std::min(size.width() / double(width), size.height() / double(height));
  for (int32_t page = 1; page <= fPresenter->PageCount(); ++page) {
    QPixmap pixmap(static_cast<int>(width * scale), static_cast<int>(height * scale));
    pixmap.fill(Qt::white);
    {
      // The inner scope ends the painter before the pixmap is handed to the icon.
      QPainter painter(&pixmap);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.scale(scale, scale);
      painter.drawPicture(0, 0, fPresenter->Page(page));
    }
    ThumbnailPreview->addItem(new QListWidgetItem(QIcon(pixmap), QString::number(page)));
  }
  // Clearing the list lost the selection. The row set here matches the current page, so no
  // navigation follows.
  if (fPresenter->CurrentPage() > 0)
    ThumbnailPreview->setCurrentRow(fPresenter->CurrentPage() - 1);
}

// --- TPrintPreviewExport ------------------------------------------------------------------------

namespace {

/// The layout onto the preview's pages.
class TPreviewPrinter : public TCanvasExport {
public:
  TPreviewPrinter(TPrintPreviewPresenter& pPresenter, TCanvasLayoutSettings pLayout)
      : TCanvasExport(std::move(pLayout)), fPresenter(pPresenter) {}
  // The painter belongs to the presenter, so the canvas lets go of it before it is destroyed.
  ~TPreviewPrinter() override { fCanvas.SetPainter(nullptr, 0); }

protected:
  void PageSize(int32_t& pWidth, int32_t& pHeight) override {
    fPresenter.GetDimension(pWidth, pHeight);
  }
  IExportCanvas& Target() override { return fCanvas; }
  // The flag for the first page is not needed: every page, the first included, needs a picture of
  // its own, whereas a printer has its first page open already. The resolution of 254 units per
  // inch makes one unit 0.1 mm.
  void StartPhysicalPage(bool) override {
    // A page of the preview is recorded in 0.1 mm.
    fCanvas.SetPainter(&fPresenter.AddPage(), 254);
  }

private:
  TPrintPreviewPresenter& fPresenter;
  TPainterCanvas fCanvas;
};

// Rounds to whole units of 0.1 mm, so 215.9 mm becomes 2159. TPrinterExport measures its sheet the
// same way, which lets the preview break pages as the print does.
void PaperOfPrinter(int32_t& pWidth, int32_t& pHeight) {
  const QSizeF paper =
      TPrintSupport::Printer().pageLayout().fullRect(QPageLayout::Millimeter).size();
  pWidth = static_cast<int32_t>(std::lround(paper.width() * 10));
  pHeight = static_cast<int32_t>(std::lround(paper.height() * 10));
}

} // namespace

// Leaves the last page open for the presenter to close, as Update does. Exceptions of the layout
// reach the caller.
void TPrintPreviewExport::Render(TPrintPreviewPresenter& pPresenter,
                                 const TCanvasLayoutSettings& pLayout,
                                 const TListExportSettings& pSettings) {
  TPreviewPrinter printer(pPresenter, pLayout);
  printer.PerformExport(pSettings);
}

TPrintPreviewExport::TPrintPreviewExport(QWidget* pParent, TCanvasLayoutSettings pLayout)
    : fParent(pParent), fLayout(std::move(pLayout)) {}

TPrintPreviewExport::~TPrintPreviewExport() = default;

// Makes the window on the first call and reuses it afterwards, while the callbacks are set anew
// each time. They capture this object, which owns the window and must stay in place while it is
// open.
void TPrintPreviewExport::Prepare(std::function<TListExportSettings()> pSettingsNow) {
  fSettingsNow = std::move(pSettingsNow);
  if (!fWindow) {
    int32_t width = 0;
    int32_t height = 0;
    PaperOfPrinter(width, height);
    fWindow = std::make_unique<TVELLPrintPreview>(fParent, width, height);
  }
  TPrintPreviewPresenter& presenter = fWindow->Presenter();
  presenter.OnPreview = [this](TPrintPreviewPresenter& pPresenter) {
    // The printer's paper as it is now (the page set-up may change it).
    int32_t width = 0;
    int32_t height = 0;
    PaperOfPrinter(width, height);
    pPresenter.SetDimension(width, height);
    try {
      // Pages recorded before an exception stay in the preview. EAbort has its own handler ahead
      // of the general one, so that a cancelled layout shows no message.
      Render(pPresenter, fLayout, fSettingsNow());
    } catch (const EAbort&) {
      // Nothing to report: a cancelled layout.
    } catch (const std::exception& error) {
      TDialog::ShowError(error, "", false);
    }
  };
  presenter.OnPrint = [this](TPrintPreviewPresenter& pPresenter) {
    try {
      // Empty properties request no print dialog, since the presenter has already asked. The
      // numbers passed are those of the document, because this export lays out all of its pages
      // again.
      TPrinterExport exporter(TPrintProperties{}, pPresenter.GetSkippedPages(),
                              pPresenter.GetFromPage(), pPresenter.GetToPage(), fLayout);
      exporter.PerformExport(fSettingsNow());
      // Ends the print job and reports when it could not be sent. After an exception the
      // exporter's destructor ends the painter instead, without that message.
      exporter.Dispose();
    } catch (const EAbort&) {
      // The printer's error was shown.
    } catch (const std::exception& error) {
      TDialog::ShowError(error, "", false);
    }
  };
  // The choice is made here once, so a function given to SetOpenPrintSettings later has no effect
  // on the command until the next Prepare.
  if (fOpenPrintSettings) {
    fWindow->OnPageSetup = [this] { ShowPrintSettings(); };
    return;
  }
  fWindow->OnPageSetup = [this] {
    auto media = TVELLDiskSpaceGlobalOptions::Instance().GetMedia();
    if (!media)
      return;
    TMediaSettings& printer = *media->GetItem(TMediaType::cmPrinter);
    if (ShowPageSetupDialog(printer, fWindow.get())) {
      // The layout is a copy of its own, so the new margins must be carried over before the pages
      // are drawn. Both the preview and the print use them from then on. Drawing again also
      // restores deleted pages.
      fLayout.Margins = printer.GetPrintMargins();
      fWindow->UpdatePages();
    }
  };
}

void TPrintPreviewExport::SetOpenPrintSettings(std::function<void()> pOpenPrintSettings,
                                               std::function<TCanvasLayoutSettings()> pLayoutNow) {
  fOpenPrintSettings = std::move(pOpenPrintSettings);
  fLayoutNow = std::move(pLayoutNow);
}

void TPrintPreviewExport::ShowPrintSettings() {
  TVellGlobalOptions* options = TVellGlobalOptions::Instance();
  // Without global options there is no change to listen for, so the dialog is opened and the pages
  // stay as they are.
  if (!options) {
    fOpenPrintSettings();
    return;
  }
  // Only a change of the settings while the dialog is open lays the
  // report out again; the handler goes also when the dialog fails.
  auto changed = std::make_shared<bool>(false);
  const size_t cookie =
      options->AddChangeHandler([changed](TVellGlobalOptions&, TUpdateLevel) { *changed = true; });
  try {
    fOpenPrintSettings();
  } catch (...) {
    options->RemoveChangeHandler(cookie);
    throw;
  }
  options->RemoveChangeHandler(cookie);
  // Leaving early keeps the user's deleted pages, which a new layout would bring back.
  if (!*changed)
    return;
  // Without a layout function the old layout stays in use, and the new pages differ only by the
  // fresh settings that OnPreview fetches.
  if (fLayoutNow)
    fLayout = fLayoutNow();
  fWindow->UpdatePages();
}

void TPrintPreviewExport::Show(std::function<TListExportSettings()> pSettingsNow) {
  // The callbacks must be in place first, because showing the window starts the layout.
  Prepare(std::move(pSettingsNow));
  fWindow->ShowModal();
}

} // namespace norvane
