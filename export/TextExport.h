// The writers of plain text files: a column-aligned report for reading
// (TFormattedTextExport, format key "txt"), a delimited text (TTextExport)
// and its CSV form (TCSVExport, format key "csv"), and a bare list of
// paths (TPathListExport) for handing result lists to other tools.
//
// Files are UTF-8 with CR LF line ends; a new file starts with the byte-
// order mark. Reports appended to a file are separated by two empty lines
// and a line of 48 underscores (not in CSV files without a summary, nor in
// path lists). Used on the export's thread only.
#pragma once

#include "export/ExportFramework.h"

#include <cstdint>
#include <string>
#include <vector>

namespace norvane {

/// The summary header and the line per row of every text writer.
class TBaseTextExport : public TFileExport {
public:
  using TFileExport::TFileExport;

protected:
  TMediaType MediaType() const override { return TMediaType::cmText; }
  virtual std::string GetSeparator() const { return "\t"; }
  /// The row as one line (without its line end); empty writes nothing.
  virtual void AppendRowText(std::string& pLine, const TExportRow& pRow,
                             const std::vector<TExportColumn>& pColumns);
  void Initialize() override;
  void WriteSummaryHeader() override;
  void BeginList(IExportRowSource& pSource) override;
  void ProcessNode(const TExportRow& pRow, IExportRowSource& pSource) override;
  /// The cells only (a path list reads the paths).
  bool ReadsPaths() const override { return false; }
  void WriteSectionBreak() override;
  /// Two empty lines and the line of 48 underscores.
  void WriteReportSeparator();

private:
  std::string fLine; // reused for every row
};

/// Cells joined by a tab, with a header row of the captions.
class TTextExport : public TBaseTextExport {
public:
  using TBaseTextExport::TBaseTextExport;

protected:
  void BeginList(IExportRowSource& pSource) override;
};

/// CSV: cells joined by the medium's list separator; every cell that holds
/// the separator, a quote, CR or LF is quoted as RFC 4180 says, and a cell
/// that a spreadsheet would read as a formula is guarded (CsvCell).
class TCSVExport : public TTextExport {
public:
  using TTextExport::TTextExport;

protected:
  TMediaType MediaType() const override { return TMediaType::cmCSV; }
  std::string GetSeparator() const override { return Media().ListSeparator; }
  void BeginList(IExportRowSource& pSource) override;
  void AppendRowText(std::string& pLine, const TExportRow& pRow,
                     const std::vector<TExportColumn>& pColumns) override;
};

/// A report with cells cut or padded to their column's width, each cell
/// preceded by U+200E (left-to-right mark), captions wrapped over several
/// lines and underlined with hyphens.
class TFormattedTextExport : public TBaseTextExport {
public:
  using TBaseTextExport::TBaseTextExport;

  /// A cell of width pWidth: cut with "…" at its end (left-aligned) or
  /// start (right-aligned and centred), or, for a path, in its middle;
  /// then padded with blanks. Counts code points.
  static std::string FitCell(std::string_view pText, int32_t pWidth, TExportAlignment pAlignment,
                             bool pIsPath);
  /// The header lines of a caption wrapped to pWidth characters (blanks at
  /// the start of every further chunk removed), padded on the right.
  static std::vector<std::string> WrapCaption(std::string_view pCaption, int32_t pWidth);

protected:
  std::string GetSeparator() const override { return Media().ListSeparator; }
  void BeginList(IExportRowSource& pSource) override;
  void AppendRowText(std::string& pLine, const TExportRow& pRow,
                     const std::vector<TExportColumn>& pColumns) override;
};

/// One path per line and nothing else. A Linux name may hold a line
/// break, which would make one path two in such a list: those items are
/// left out and named by RefusedPaths, which the export command reports as
/// an error. With pNulSeparated, every path ends in a NUL byte instead
/// (for xargs -0 and the like; no byte-order mark), and nothing is refused.
class TPathListExport : public TBaseTextExport {
public:
  explicit TPathListExport(std::string pFilePath, bool pNulSeparated = false);

  /// The paths that held CR or LF and were left out.
  const std::vector<std::string>& RefusedPaths() const { return fRefused; }

protected:
  std::string GetSeparator() const override { return "   "; }
  void Initialize() override;
  void WriteSummaryHeader() override {}
  void BeginList(IExportRowSource&) override {}
  void WriteSectionBreak() override {}
  void ProcessNode(const TExportRow& pRow, IExportRowSource& pSource) override;
  bool ReadsPaths() const override { return true; }

private:
  bool fNulSeparated;
  std::vector<std::string> fRefused;
};

} // namespace norvane
