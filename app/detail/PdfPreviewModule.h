// What the preview pane asks of the PDF preview module
// (libnorvane-pdfpreview.so, built from app/module/), the one part of the
// program that links poppler-qt6: the pane loads it when it first shows a
// PDF file, so a start that never previews one does not load poppler and
// what it links. The module raises nothing but std::bad_alloc and hands
// failures back as data.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <string_view>

class QIODevice;

namespace norvane::detail {

/// The module's file and its entry: `IPdfPreviewModule*
/// NorvanePdfPreviewModule(int pVersion)`, null when pVersion is not
/// cPdfPreviewModuleVersion.
inline constexpr std::string_view cPdfPreviewModuleFile = "libnorvane-pdfpreview.so";
inline constexpr std::string_view cPdfPreviewModuleEntry = "NorvanePdfPreviewModule";
/// Changes with every change of this header's types.
inline constexpr int cPdfPreviewModuleVersion = 1;

/// The first page of a PDF document and what the preview needs besides.
struct TPdfPreview {
  /// Empty on success; else why the document cannot be shown.
  QString Error;
  int PageCount = 0;
  /// The first page, rendered to fit the area asked for.
  QImage FirstPage;
  /// The text of the pages read for the search's hits (in page order, up to
  /// the page where the visitor stopped).
  QString Text;
};

/// Whether to go on with the next page's text (false: stop); it gets the
/// text of one page.
using TPdfPageTextVisitor = std::function<bool(const QString& pPageText)>;
/// Whether the work is to stop now (the load was cancelled).
using TPdfShouldAbort = std::function<bool()>;

class IPdfPreviewModule {
public:
  virtual ~IPdfPreviewModule() = default;
  /// Opens the document that pDevice (open for reading, random access)
  /// serves, renders its first page no larger than pArea and, when
  /// pPageText is set, hands it the text of page after page until it asks
  /// to stop. pShouldAbort is asked while rendering and between pages; an
  /// aborted load answers with an error. Local only: links, forms and
  /// scripts of the document are not followed or run. Blocking; any thread,
  /// one call at a time.
  virtual TPdfPreview Load(QIODevice& pDevice, QSize pArea, const TPdfShouldAbort& pShouldAbort,
                           const TPdfPageTextVisitor& pPageText) = 0;
};

} // namespace norvane::detail
