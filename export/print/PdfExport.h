// The PDF file of a result list: the page layout of the printout drawn
// with QPdfWriter, so that a PDF file looks exactly like the paper.
//
// Every exporter has its own document and file: exports on several
// workers at once never share one. The document is written to a temporary
// file beside the target and renamed over it when Dispose ends a
// successful export; a failed or cancelled export, or a failed write,
// leaves an existing file as it was.
//
// The paper is A4 on a metric locale and Letter otherwise, unless set;
// the document's title is the report's title line, its author the user's
// full name and its creator the application title. Qt embeds every font
// it uses (as subsets).
//
// Used by one thread at a time (an export's worker).
#pragma once

#include "export/CanvasExport.h"

#include <memory>
#include <optional>
#include <string>

namespace norvane {

class TVellGlobalContainer;
class TPainterCanvas;

struct TPdfOptions {
  /// A4 (true) or Letter (false); nullopt: by the user's locale.
  std::optional<bool> Metric;
  bool Landscape = false;
  /// Empty: the logged-on user's full name.
  std::string Author;
  /// Empty: the application title.
  std::string Creator;
};

class TPDFExport : public TCanvasExport {
public:
  TPDFExport(std::string pFilePath, TCanvasLayoutSettings pLayout, TPdfOptions pOptions = {});
  /// With the settings of the global options: the export font size, the
  /// PDF medium's margins and the landscape flag.
  explicit TPDFExport(std::string pFilePath);
  ~TPDFExport() override;

  void PerformExport(const TListExportSettings& pSettings) override;
  /// Writes the file (see above). Raises EStreamError when it cannot be
  /// written; the temporary file is removed in any case.
  void Dispose() override;

  const std::string& FilePath() const { return fFilePath; }
  /// The paper of a locale, in 0.1 mm, portrait.
  static void PaperSize(bool pMetric, int32_t& pWidth, int32_t& pHeight);

protected:
  TMediaType MediaType() const override { return TMediaType::cmPDF; }
  void Initialize() override;
  void PageSize(int32_t& pWidth, int32_t& pHeight) override;
  IExportCanvas& Target() override;
  void StartPhysicalPage(bool pFirst) override;
  void SetTitle(std::string_view pTitle) override;

private:
  struct TDocument;
  void Discard() noexcept;

  std::string fFilePath;
  TPdfOptions fOptions;
  std::unique_ptr<TPainterCanvas> fCanvas;
  std::unique_ptr<TDocument> fDocument;
  std::string fTitle;
  bool fLayoutFromMedia = false;
  bool fSucceeded = false;
  bool fFailed = false;
};

/// Registers the PDF writer as IExportMaster under "pdf" (made with one
/// argument, the file path as std::string).
void RegisterPrintExportServices(TVellGlobalContainer& pContainer);

} // namespace norvane
