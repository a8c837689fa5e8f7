// The PDF preview module (libnorvane-pdfpreview.so): poppler-qt6 behind
// IPdfPreviewModule, for the preview pane's PDF pages. Loaded by
// app/PreviewPresenter.cpp on the first PDF it shows; links poppler-qt6 and
// Qt, nothing of the program.
#include "app/detail/PdfPreviewModule.h"

#include "ui/Translate.h"

#include <QIODevice>
#include <QVariant>
#include <algorithm>
#include <poppler-qt6.h>

namespace norvane::detail {
namespace {

// Renders the first page of a PDF to fit a given area and then hands over the text page by page.
// Load stops at the first obstacle with a message in Error, and renders before it extracts text,
// so the picture does not depend on the text pass. The caller's abort function is polled by
// poppler during rendering, through ShouldAbort, and by Load itself between pages. The exported
// function returns one shared module object, or null for another version.
bool ShouldAbort(const QVariant& pPayload) {
  const auto* abort = reinterpret_cast<const TPdfShouldAbort*>(pPayload.value<quintptr>());
  return abort && *abort && (*abort)();
}

class TPdfPreviewModule final : public IPdfPreviewModule {
public:
  TPdfPreview Load(QIODevice& pDevice, QSize pArea, const TPdfShouldAbort& pShouldAbort,
                   const TPdfPageTextVisitor& pPageText) override {
    TPdfPreview preview;
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(&pDevice);
    if (!document) {
      preview.Error = QString::fromUtf8(TrNoop("The file is not a PDF document poppler can read."));
      return preview;
    }
    if (document->isLocked()) {
      preview.Error = QString::fromUtf8(TrNoop("The document is protected by a password."));
      return preview;
    }
    preview.PageCount = document->numPages();
    if (preview.PageCount <= 0) {
      preview.Error = QString::fromUtf8(TrNoop("The document has no pages."));
      return preview;
    }
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    std::unique_ptr<Poppler::Page> first = document->page(0);
    if (!first) {
      preview.Error = QString::fromUtf8(TrNoop("The first page cannot be read."));
      return preview;
    }
    // The resolution at which the page fills the area (72 points an inch).
    const QSizeF points = first->pageSizeF();
    if (points.width() <= 0 || points.height() <= 0) {
      preview.Error = QString::fromUtf8(TrNoop("The first page has no size."));
      return preview;
    }
    // The smaller ratio keeps the whole page inside the area: 595 by 842 points in 800 by 600
    // pixels gives about 0.713, hence 51 dpi.
    const double scale = std::min(pArea.width() / points.width(), pArea.height() / points.height());
    // Bounded both ways: a page of a few points must not become a huge image.
    const double dpi = std::clamp(72.0 * scale, 4.0, 300.0);
    // The -1 values ask for the whole page. The abort function travels as an address inside the
    // QVariant, which holds because the call returns before pShouldAbort goes out of scope.
    preview.FirstPage =
        first->renderToImage(dpi, dpi, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr, nullptr,
                             ShouldAbort, QVariant::fromValue(reinterpret_cast<quintptr>(&pShouldAbort)));
    // Tested before isNull, so that a cancelled render is reported as cancelled and any partial
    // image is dropped.
    if (pShouldAbort && pShouldAbort()) {
      preview.Error = QString::fromUtf8(TrNoop("Cancelled."));
      preview.FirstPage = QImage();
      return preview;
    }
    if (preview.FirstPage.isNull()) {
      preview.Error = QString::fromUtf8(TrNoop("The first page cannot be rendered."));
      return preview;
    }
    if (pPageText) {
      // Cancelling here sets no Error: the picture and the text gathered so far are returned.
      for (int i = 0; i < preview.PageCount && !(pShouldAbort && pShouldAbort()); ++i) {
        // The page already loaded is reused; first is null from then on. An unreadable page yields
        // empty text but is still passed on, so the visitor's calls stay in step with the page
        // numbers.
        std::unique_ptr<Poppler::Page> page = i == 0 ? std::move(first) : document->page(i);
        const QString text = page ? page->text(QRectF()) : QString();
        preview.Text += text;
        preview.Text += QLatin1Char('\n');
        // The visitor ends the pass by returning false; the page it has just seen is already in
        // Text.
        if (!pPageText(text))
          break;
      }
    }
    return preview;
  }
};

} // namespace
} // namespace norvane::detail

extern "C" __attribute__((visibility("default"))) norvane::detail::IPdfPreviewModule*
NorvanePdfPreviewModule(int pVersion) {
  static norvane::detail::TPdfPreviewModule sModule;
  return pVersion == norvane::detail::cPdfPreviewModuleVersion ? &sModule : nullptr;
}
