// The workbook writer of result lists (format keys "xlsx" and "xlsm"): an
// optional report header, the caption row (bold, with a bottom border),
// one row per item with typed cells (sizes, counts and ratios as numbers
// with number formats, dates as dates, names and paths as links, the rest
// as text), folder rows grouped by outline level, and continuation sheets
// when a sheet is full.
//
// Each list goes to a new sheet with a unique name, or, when appending
// with a sheet name that the workbook has, below that sheet's rows after
// two empty ones. Appending reads the old workbook (XlsxWorkbook.h): one
// that cannot be read, or holds what cannot be carried over, stops the
// export with an error and stays as it was. A picture section (a chart)
// goes to a sheet as a picture. Excel 97 workbooks (".xls")
// are not written: such a target is refused with an error.
//
// Used on the export's thread only.
#pragma once

#include "export/ExportFramework.h"
#include "export/XlsxWorkbook.h"
#include "foundation/LocalUNCPaths.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class TExcelExport : public TFileExport {
public:
  /// pSheetName: the sheet that an append continues, and the name of new
  /// sheets ("" takes the list's caption or "Results").
  explicit TExcelExport(std::string pFilePath, std::string pSheetName = {},
                        TXlsxLimits pLimits = {});
  ~TExcelExport() override;
  void PerformExport(const TListExportSettings& pSettings) override;
  /// Writes the workbook into the target's place; without a successful
  /// PerformExport, or after a failed one, the target stays as it was.
  void Dispose() override;

  /// How a cell of a column is written.
  enum class TCellKind : uint8_t { Percentage, Cost, Link, Date, Count, Size, ScaledNumber, Text };
  static TCellKind KindOf(const TShellColumnId& pColumn);
  /// The workbook's Title property: the program's name, the sheet's name
  /// for a workbook of one list, and the date and time now.
  static std::string WorkbookTitle(size_t pListCount, std::string_view pSheetName);

protected:
  TMediaType MediaType() const override { return TMediaType::cmExcel; }
  void BeforeReport() override;
  void Initialize() override;
  void BeginList(IExportRowSource& pSource) override;
  void EndList(IExportRowSource& pSource) override;
  void ProcessNode(const TExportRow& pRow, IExportRowSource& pSource) override;
  bool ReadsValues() const override { return true; }
  /// A picture section on a sheet of its own (or below the named sheet's
  /// rows when appending), at column B after the report header. A section
  /// that writes no picture adds nothing.
  void ExportPresenter(IImageFileExportable& pPicture) override;

private:
  /// The sheet of the next section: the named sheet when appending to one
  /// the workbook has, else a new one named after the sheet name given,
  /// pFallbackName or "Results".
  void ChooseSheet(const std::string& pFallbackName);
  void WriteReportHeader(std::string_view pCaption);
  /// The picture file at the cell; EArgumentException for a path that is no
  /// PNG, JPEG or BMP file by its extension.
  void Image2Cell(const std::string& pImagePath, int32_t pColumn, int32_t pRow, double pScale);
  void WriteCaptionRow(const std::vector<TExportColumn>& pColumns);
  void WriteCell(size_t pColumn, const TExportColumn& pInfo, const TExportRow& pRow);
  void Measure(size_t pColumn, std::string_view pText);
  /// pBase with the cell's bold, italic and colour from the list, when the
  /// medium asks for them and the row has them; else pBase.
  const TXlsxStyle* CellLook(const TXlsxStyle* pBase, const TExportRow& pRow, size_t pColumn);
  /// The number format of a column, made by pMake when the column has
  /// none yet or its size unit changed (sizes of the automatic unit).
  template <class TMake>
  const TXlsxStyle* ColumnStyle(size_t pColumn, TSizeUnit pUnit, const TMake& pMake);

  struct TColumnStyle {
    bool Known = false;
    TSizeUnit Unit = TSizeUnit::suDefault;
    TXlsxStyle Style;
  };

  std::string fSheetName;
  // The shares the links name, as they were when the export began.
  TShareSnapshot fShares;
  TXlsxLimits fLimits;
  std::unique_ptr<TXlsxWorkbook> fBook;
  TXlsxSheet* fSheet = nullptr;
  /// The list's first sheet, after which continuation sheets are named.
  std::string fListSheetName;
  int32_t fRow = -1; // the last row written on fSheet
  bool fMaxRowCountExceeded = false;
  size_t fListCount = 0; // the lists of every PerformExport
  bool fSucceeded = false;
  bool fFailed = false;
  std::vector<size_t> fWidths; // widest text per column, in characters
  std::vector<TCellKind> fColumnKinds;
  std::vector<TColumnStyle> fColumnStyles;
  TXlsxStyle fCellLook; // what CellLook answers
};

} // namespace norvane
