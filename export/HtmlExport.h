// The HTML report of a result list. TDynamicHTMLExport (format keys "html"
// and "htm") writes a stand-alone document in which every row is its own
// table, so that folder contents can be folded by a small script;
// TStaticHTMLExport writes one plain table with zebra rows (the base of
// mail bodies).
//
// Every text that comes from an item, a column or a setting is HTML-
// encoded, and file links carry percent-encoded file:// URIs, so that a
// name such as a"<b>&c.txt stays text; a file on a CIFS or NFS mount is
// linked by its share (file://server/share/...), as other machines reach
// it. A report is appended to an existing file only when that file ends in
// the closing "</BODY></HTML>" of a report (blanks and line ends may
// follow): the closing becomes "<HR>" and the new report continues the
// body. Any other file is refused with ECannotAppend, which the export
// command answers by asking to replace it.
//
// No file is written beside the document. The pictures of the first
// column come from the settings' icon source as PNGs in memory: each one
// is embedded once, as a style class whose background is the PNG's data:
// URI, in a style block before the closing "</BODY></HTML>"; the cells
// show a transparent 1 x 1 GIF with that class. The zebra row counter and
// the pictures belong to each exporter. Used on the export's thread only.
#pragma once

#include "export/ExportFramework.h"
#include "foundation/LocalUNCPaths.h"

#include <cstdint>
#include <map>
#include <string>

namespace norvane {

class THTMLExport : public TFileExport {
public:
  THTMLExport(std::string pFilePath, bool pIsDynamic);

protected:
  TMediaType MediaType() const override { return TMediaType::cmHTML; }
  int64_t PrepareAppend(std::string_view pTail, int64_t pOldSize) override;
  void Initialize() override;
  void WriteSummaryHeader() override;
  void BeginList(IExportRowSource& pSource) override;
  void EndList(IExportRowSource& pSource) override;
  void ProcessNode(const TExportRow& pRow, IExportRowSource& pSource) override;
  void WriteSectionBreak() override;
  void Finish() override;

private:
  void WriteHeaderRow(const std::vector<TExportColumn>& pColumns);
  void AppendCellText(std::string& pOut, const TExportColumn& pColumn, size_t pIndex,
                      const std::string& pText, const TExportRow& pRow);
  /// The style class of a row's picture, embedded on first use; "" when
  /// the row has none (or its picture is not a PNG).
  std::string IconClassOf(int32_t pImageIndex);

  bool fIsDynamic;
  int64_t fRowCounter = 0;                     // zebra rows of the static variant
  std::string fLine;                           // reused for every row
  std::map<int32_t, std::string> fIconClasses; // image index -> class ("" none)
  std::string fIconStyles;                     // one rule per embedded picture
  std::string fClassSuffix;                    // tells documents' classes apart
  // The shares the links name, as they were when the export began.
  TShareSnapshot fShares;
};

class TDynamicHTMLExport : public THTMLExport {
public:
  explicit TDynamicHTMLExport(std::string pFilePath) : THTMLExport(std::move(pFilePath), true) {}
};

class TStaticHTMLExport : public THTMLExport {
public:
  explicit TStaticHTMLExport(std::string pFilePath) : THTMLExport(std::move(pFilePath), false) {}
};

} // namespace norvane
