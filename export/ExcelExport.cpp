/*
 * Writes lists and pictures as sections of an .xlsx workbook, storing numbers, dates and links as
 * such where the column's kind allows it. Initialize reads a workbook that is to be appended to
 * and creates the new one, BeginList chooses the sheet and writes the captions, ProcessNode adds
 * the rows through WriteCell, and EndList sets the column widths. fSheet and fRow are the shared
 * write position; while rows are added, fRow is the row written last. The workbook is committed
 * only in Dispose, and only if no PerformExport call has failed.
 */
#include "export/ExcelExport.h"

#include "export/ExportFormatting.h"
#include "foundation/DateUtils.h"
#include "foundation/IOFiles.h"
#include "foundation/IOFilesTemporary.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "model/metadata/SizeFormats.h"
#include "foundation/Product.h"
#include "foundation/SecurityUser.h"
#include "platform/Locale.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

namespace norvane {

namespace {

using VT = TViewType;

// The own numeric column written as its scaled value alone.
constexpr uint32_t kScaledNumberColumn = 61;

// Excel's serial of 1970-01-01: earlier dates are no file dates.
constexpr double kFirstDate = 25569;

bool IsOwn(const TShellColumnId& pColumn, std::initializer_list<VT> pTypes) {
  for (VT type : pTypes)
    if (pColumn == MetaDataColumn(type))
      return true;
  return false;
}

// Dates show as the list shows them: in the user's short date and time
// formats (the process locale's), the ISO forms as ISO.
std::string DateFormatOf(TDateFormat pFormat) {
  // Both date-time ISO forms share one pattern, because the cell holds a local time as a plain
  // number without a zone offset. The T is quoted to be taken as literal text.
  switch (pFormat) {
  case TDateFormat::dfDateTimeISO:
  case TDateFormat::dfDateTimeISOTZD:
    return "yyyy-mm-dd\"T\"hh:mm:ss";
  case TDateFormat::dfDateISO:
    return "yyyy-mm-dd";
  default:
    return XlsxDateFormat(TDateUtils::GetDateFormat(pFormat), *GetFormatSettings());
  }
}

// The widths of columns fit their texts: 5 to 800 pixels, about 7 pixels a
// character.
double ColumnWidth(size_t pCharacters) {
  // 10 characters give a width of 12; from 113 characters on, the upper bound of about 114.3
  // applies.
  return std::clamp(static_cast<double>(pCharacters) + 2.0, 5.0 / 7.0, 800.0 / 7.0);
}

// "/data/a.txt" gives "/data", "/a.txt" gives "/" rather than an empty string, and a path without
// a slash comes back unchanged.
std::string ParentFolder(const std::string& pPath) {
  const size_t slash = pPath.rfind('/');
  if (slash == std::string::npos)
    return pPath;
  return slash == 0 ? "/" : pPath.substr(0, slash);
}

TXlsxStyle LinkStyle(bool pColorized) {
  TXlsxStyle style;
  if (pColorized) {
    style.Underline = true;
    style.Color = 0x4D82B8;
  }
  return style;
}

} // namespace

TExcelExport::TExcelExport(std::string pFilePath, std::string pSheetName, TXlsxLimits pLimits)
    : TFileExport(std::move(pFilePath)), fSheetName(std::move(pSheetName)), fLimits(pLimits) {}

TExcelExport::~TExcelExport() = default;

// The kind tells WriteCell how to read a raw value: percentages and costs are divided by
// RatioScale, dates are file times, counts are taken as they are, and sizes are scaled to a unit.
// A column not listed here is written as text.
TExcelExport::TCellKind TExcelExport::KindOf(const TShellColumnId& pColumn) {
  if (IsOwn(pColumn, {VT::vt_Percent, VT::vt_CompressionRate, VT::vt_SizeChangePercent}))
    return TCellKind::Percentage;
  if (IsOwn(pColumn, {VT::vt_Cost}))
    return TCellKind::Cost;
  if (IsOwn(pColumn, {VT::vt_Name, VT::vt_DisplayPath, VT::vt_DisplayPathWithoutName,
                      VT::vt_LocalPathOnRemoteSystem, VT::vt_FullPath, VT::vt_PathWithoutName}))
    return TCellKind::Link;
  if (IsOwn(pColumn, {VT::vt_LastChange, VT::vt_LastAccess, VT::vt_CreationDate,
                      VT::vt_CurrentDate, VT::vt_OfficeLastSaveDate}))
    return TCellKind::Date;
  if (IsOwn(pColumn, {VT::vt_Files, VT::vt_Folders, VT::vt_DirLevel, VT::vt_Hardlinks,
                      VT::vt_PathLength, VT::vt_FilesChange, VT::vt_VersionCount,
                      VT::vt_NameLength}))
    return TCellKind::Count;
  if (IsOwn(pColumn, {VT::vt_Size, VT::vt_Allocated, VT::vt_Wasted, VT::vt_CDSize,
                      VT::vt_AverageFileSize, VT::vt_ADS, VT::vt_SizeChange,
                      VT::vt_SizeChangeLastWeek, VT::vt_SizeChangeLastMonth}))
    return TCellKind::Size;
  if (pColumn == TShellColumnId{cMetaDataFormatId, kScaledNumberColumn})
    return TCellKind::ScaledNumber;
  return TCellKind::Text;
}

void TExcelExport::BeforeReport() {
  // The file is the workbook's own; no text sink is opened.
  const std::string& path = FilePath();
  if (path.empty())
    throw EStreamError("A workbook needs a file to be written to.");
  if (HasExtension(path, ".xls"))
    throw EStreamError(fmt::format(
        "Excel 97 workbooks (.xls) cannot be written; \"{}\" was not changed. Choose the file "
        "type .xlsx.",
        path));
  if (HasExtension(path, ".xlsm"))
    throw EStreamError(fmt::format(
        "Workbooks with macros (.xlsm) cannot be written; \"{}\" was not changed. Choose the file "
        "type .xlsx.",
        path));
}

void TExcelExport::Initialize() {
  fShares = TShareSnapshot::Take();
  const std::string& path = FilePath();
  // A workbook appended to is read in full first: one that cannot be read
  // or carried over stops the export before anything is written.
  TXlsxBookContent old;
  std::error_code error;
  const bool append = Media().AppendtoFiles && !ForcedReplace() &&
                      std::filesystem::exists(path, error);
  if (append)
    old = ReadXlsxWorkbook(path);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  fBook = std::make_unique<TXlsxWorkbook>(path, fLimits, ProductInfo().ProductName());
  // The old content must be in the book before the first list begins, because ChooseSheet asks the
  // book for the sheet to append to.
  if (append)
    fBook->SetOldContent(std::move(old));
}

// Writes at fRow without advancing it, since ProcessNode steps to the next row before it writes.
// Captions count towards the column widths too.
void TExcelExport::WriteCaptionRow(const std::vector<TExportColumn>& pColumns) {
  TXlsxStyle caption;
  caption.Bold = true;
  caption.BottomBorder = true;
  for (size_t c = 0; c < pColumns.size(); ++c) {
    fSheet->WriteText(fRow, static_cast<int32_t>(c), pColumns[c].Caption, &caption);
    Measure(c, pColumns[c].Caption);
  }
}

// Leaves fSheet set and fRow on the first row to write. A sheet is continued only when appending
// under a given name; if the book has none to offer, a new one is added.
void TExcelExport::ChooseSheet(const std::string& pFallbackName) {
  fSheet = nullptr;
  if (Media().AppendtoFiles && !ForcedReplace() && !fSheetName.empty())
    fSheet = fBook->SheetForAppend(fSheetName);
  if (fSheet) {
    // Two empty rows between the old content and the new section.
    fRow = fSheet->LastUsedRow() + 3;
    // With the last used row at 10, the section would start at row 13. If the start is the sheet's
    // last row or beyond, no items would fit below it, so the section moves to a new sheet.
    if (fRow >= fLimits.MaxRowCount - 1) {
      fSheet = &fBook->AddSheet(fBook->AlternativeSheetName(fSheet->Name(), 2), fSheet);
      fRow = 0;
    }
  } else {
    std::string name = fSheetName.empty() ? pFallbackName : fSheetName;
    if (name.empty())
      name = "Results";
    // A new section's sheet goes to the front of the workbook.
    fSheet = &fBook->AddSheet(name);
    fRow = 0;
  }
  // Kept for the whole list, so that continuation sheets are named after its first sheet and not
  // after each other.
  fListSheetName = fSheet->Name();
}

// Leaves fRow where the next content goes. From row 0 with a header line, the three texts take
// rows 0 to 2, row 3 stays empty, the captions go to row 4 and the first item to row 5.
void TExcelExport::WriteReportHeader(std::string_view pCaption) {
  TXlsxStyle bold;
  bold.Bold = true;
  fSheet->WriteText(fRow++, 0, Settings().TitleLine, &bold);
  if (!Settings().HeaderLine.empty()) {
    fSheet->WriteText(fRow++, 0, Settings().HeaderLine, &bold);
    fSheet->WriteText(fRow++, 0, Settings().DriveLine, &bold);
  } else {
    for (const std::string& line : SplitToList(pCaption, "\r\n", true))
      fSheet->WriteText(fRow++, 0, Trim(line), &bold);
  }
  ++fRow; // an empty row before what follows
}

void TExcelExport::BeginList(IExportRowSource& pSource) {
  ChooseSheet(pSource.Caption());
  fWidths.assign(pSource.Columns().size(), 0);
  fColumnKinds.clear();
  for (const TExportColumn& column : pSource.Columns())
    fColumnKinds.push_back(KindOf(column.Id));
  fColumnStyles.assign(pSource.Columns().size(), TColumnStyle{});

  if (Media().WantsSummary())
    WriteReportHeader(pSource.Caption());
  WriteCaptionRow(pSource.Columns());
}

void TExcelExport::ExportPresenter(IImageFileExportable& pPicture) {
  // The section draws itself into a file of the program's temporary
  // folder, removed when the picture is in the workbook.
  const std::shared_ptr<ITemporaryFile> file = TTemporaryFile::Construct(".jpg");
  // The temporary file belongs to the variable above, which must stay in scope until Image2Cell
  // has read the bytes.
  const std::string path = file->GetFilePath();
  // Leaving before ChooseSheet means that a picture that was not written adds no empty sheet.
  if (!pPicture.WriteImage(path, -1, -1))
    return;
  std::string fallback = pPicture.Title();
  if (fallback.empty())
    fallback = TPath::RemoveFileExtension(TPath::ExtractFileName(path));
  ChooseSheet(fallback);
  if (Media().WantsSummary())
    WriteReportHeader({});
  Image2Cell(path, 1, fRow, 1.0);
}

void TExcelExport::Image2Cell(const std::string& pImagePath, int32_t pColumn, int32_t pRow,
                              double pScale) {
  if (!IsImageFileExtension(pImagePath) || HasExtension(pImagePath, ".gif"))
    throw EArgumentException("The path does not belong to an image file.");
  const std::vector<uint8_t> bytes = ReadAllBytes(pImagePath);
  fSheet->InsertImage(pRow, pColumn, std::string(bytes.begin(), bytes.end()), pScale);
}

// Keeps the longest text of each column, capped at 200, which is already past the upper bound of
// ColumnWidth. Columns outside the list are ignored.
void TExcelExport::Measure(size_t pColumn, std::string_view pText) {
  if (pColumn < fWidths.size())
    fWidths[pColumn] = std::max(fWidths[pColumn], std::min<size_t>(pText.size(), 200));
}

void TExcelExport::ProcessNode(const TExportRow& pRow, IExportRowSource& pSource) {
  const std::vector<TExportColumn>& columns = pSource.Columns();
  // Rows count from 0. With a limit of 100, fRow is 99 once the last row is written; the captions
  // then go to row 0 of a new sheet and this item to row 1.
  if (fRow >= fLimits.MaxRowCount - 1) {
    // The sheet is full: the list continues on a sheet right after it,
    // named after the list's first sheet, which starts with the captions.
    fSheet = &fBook->AddSheet(fBook->AlternativeSheetName(fListSheetName, 2), fSheet);
    fRow = 0;
    fMaxRowCountExceeded = true;
    WriteCaptionRow(columns);
  }
  ++fRow;
  // Folders fold: a row's outline level is its depth (at most the
  // format's seven, six below a hidden root); rows below the first level
  // start collapsed.
  const int32_t maxGroupLevel = pSource.RootIsHidden() ? 6 : 7;
  // After an overflow no outline is set, as the new sheet starts without the parent rows to fold
  // under. Level 9 is written as 7, or as 6 below a hidden root.
  if (Media().ExpandableReport && !fMaxRowCountExceeded && pRow.Level > 0)
    fSheet->SetRow(fRow, static_cast<uint8_t>(std::min(pRow.Level, maxGroupLevel)),
                   pRow.Level >= 2);
  for (size_t c = 0; c < columns.size() && c < pRow.Cells.size(); ++c)
    WriteCell(c, columns[c], pRow);
}

// Keeps one style per column and calls pMake only when the unit differs from the last one: sizes
// in MB, MB and KB build two formats. An empty format gives null, which stands for the general
// format. pColumn must lie within the columns that BeginList prepared.
template <class TMake>
const TXlsxStyle* TExcelExport::ColumnStyle(size_t pColumn, TSizeUnit pUnit, const TMake& pMake) {
  TColumnStyle& entry = fColumnStyles[pColumn];
  if (!entry.Known || entry.Unit != pUnit) {
    entry.Style = TXlsxStyle{};
    entry.Style.NumberFormat = pMake();
    entry.Unit = pUnit;
    entry.Known = true;
  }
  return entry.Style.NumberFormat.empty() ? nullptr : &entry.Style;
}

// Works on a copy, so the cached column style stays unchanged. The row's look can add bold and
// italic but not remove them. fCellLook holds one result at a time, so the pointer must be used
// before the next call.
const TXlsxStyle* TExcelExport::CellLook(const TXlsxStyle* pBase, const TExportRow& pRow,
                                        size_t pColumn) {
  if (!Media().UseBoldTextAndColors || pColumn >= pRow.Styles.size())
    return pBase;
  const TExportCellStyle& look = pRow.Styles[pColumn];
  if (!look.Bold && !look.Italic && look.Color == 0)
    return pBase;
  fCellLook = pBase ? *pBase : TXlsxStyle{};
  fCellLook.Bold = fCellLook.Bold || look.Bold;
  fCellLook.Italic = fCellLook.Italic || look.Italic;
  // Black is the sheet's own colour: a link keeps its blue then.
  if (look.Color != 0)
    fCellLook.Color = look.Color;
  return &fCellLook;
}

// A cell ends in one of three ways: its value is written in the form of its kind, cNoValue leaves
// it empty, or, when the row has no value at this index, the switch is left and the text is
// written at the end.
void TExcelExport::WriteCell(size_t pColumn, const TExportColumn& pInfo, const TExportRow& pRow) {
  const int32_t column = static_cast<int32_t>(pColumn);
  const std::string& text = pRow.Cells[pColumn];
  const TCellKind kind = fColumnKinds[pColumn];
  const bool hasValue = pColumn < pRow.Values.size();
  const int64_t value = hasValue ? pRow.Values[pColumn] : cNoValue;
  const TSizeFormat& sizeFormat = Media().SizeFormat;
  const bool showUnits = sizeFormat.IncludeUnit != TIncludeUnit::iuNoUnit;

  switch (kind) {
  case TCellKind::Link:
    if (!pRow.Path.empty()) {
      const bool folderColumn = pInfo.Id == MetaDataColumn(VT::vt_DisplayPathWithoutName) ||
                                pInfo.Id == MetaDataColumn(VT::vt_PathWithoutName);
      if (Media().UseHyperLinks) {
        static const TXlsxStyle style = LinkStyle(true);
        // A file on a network mount is linked by its share.
        const std::string& target = folderColumn ? ParentFolder(pRow.Path) : pRow.Path;
        fSheet->WriteLink(fRow, column, FileUri(fShares.ToUNC(target)), text,
                          CellLook(&style, pRow, pColumn));
      } else {
        fSheet->WriteText(fRow, column, text, CellLook(nullptr, pRow, pColumn));
      }
      Measure(pColumn, text);
      return;
    }
    break;
  case TCellKind::Percentage:
  case TCellKind::Cost:
    if (!hasValue)
      break;
    if (value == cNoValue)
      return;
    // Infinite growth has no number to store, so the cell gets text, aligned right like a number.
    // The test must come before the division, or the marker value itself would be written as a
    // percentage.
    if (kind == TCellKind::Percentage && value == cInfiniteGrowth) {
      static const TXlsxStyle right = [] {
        TXlsxStyle style;
        style.Horizontal = TXlsxStyle::THorizontal::Right;
        return style;
      }();
      fSheet->WriteText(fRow, column, "+\xE2\x88\x9E", CellLook(&right, pRow, pColumn));
      return;
    }
    // Past the workbook's number-format limit the cell keeps the general
    // format.
    fSheet->WriteNumber(fRow, column, static_cast<double>(value) / RatioScale,
                        CellLook(ColumnStyle(pColumn, TSizeUnit::suDefault,
                                             [&] {
                                               return XlsxNumberFormat(
                                                   false, sizeFormat.Decimals,
                                                   !showUnits                      ? ""
                                                   : kind == TCellKind::Percentage ? "%"
                                                                                   : Media().CostUnit);
                                             }),
                                 pRow, pColumn));
    Measure(pColumn, text);
    return;
  case TCellKind::Date: {
    if (!hasValue)
      break;
    if (value == cNoValue || value <= 0)
      return;
    const TDateTime date = TVellFileTime::FromInt64(value).ToLocalDateTime();
    // The limit is tested after the conversion to local time: serial 25569 is still written, while
    // 25568.9 leaves the cell empty.
    if (date < kFirstDate)
      return;
    fSheet->WriteNumber(fRow, column, date,
                        CellLook(ColumnStyle(pColumn, TSizeUnit::suDefault,
                                             [&] { return DateFormatOf(Media().DateFormat); }),
                                 pRow, pColumn));
    Measure(pColumn, text);
    return;
  }
  case TCellKind::Count:
    if (!hasValue)
      break;
    if (value != cNoValue)
      fSheet->WriteNumber(fRow, column, static_cast<double>(value),
                          CellLook(nullptr, pRow, pColumn));
    Measure(pColumn, text);
    return;
  case TCellKind::Size:
  case TCellKind::ScaledNumber: {
    if (!hasValue)
      break;
    if (value == cNoValue)
      return;
    TSizeUnit used = TSizeUnit::suByte;
    const double scaled = TSizeFormatHelper::ScaleSize(sizeFormat, value, used);
    const TXlsxStyle* style = nullptr;
    if (kind == TCellKind::Size)
      style = ColumnStyle(pColumn, used, [&] {
        // With automatic units the suffix is shown even if units are switched off, since cells of
        // one column may differ in unit and a bare 5 would be ambiguous. Bytes are whole numbers
        // and get no decimals.
        const bool withUnit = sizeFormat.SizeUnit == TSizeUnit::suAuto || showUnits;
        return XlsxNumberFormat(false, used == TSizeUnit::suByte ? 0 : sizeFormat.Decimals,
                                withUnit ? TSizeUnitHelper::GetSuffix(used) : std::string());
      });
    fSheet->WriteNumber(fRow, column, scaled, CellLook(style, pRow, pColumn));
    Measure(pColumn, text);
    return;
  }
  case TCellKind::Text:
    break;
  }
  // Reached by text columns and by each case above that left the switch with break.
  fSheet->WriteText(fRow, column, text, CellLook(nullptr, pRow, pColumn));
  Measure(pColumn, text);
}

void TExcelExport::EndList(IExportRowSource& /*pSource*/) {
  for (size_t c = 0; c < fWidths.size(); ++c)
    fSheet->SetColumns(static_cast<int32_t>(c), static_cast<int32_t>(c), ColumnWidth(fWidths[c]));
}

// Can run several times for one workbook: the list counts add up, and a failure stays recorded, so
// Dispose commits nothing even if a later report succeeds.
void TExcelExport::PerformExport(const TListExportSettings& pSettings) {
  fListCount += pSettings.Lists.size() + pSettings.Pictures.size();
  try {
    TFileExport::PerformExport(pSettings);
    fSucceeded = true;
  } catch (...) {
    fFailed = true;
    throw;
  }
}

std::string TExcelExport::WorkbookTitle(size_t pListCount, std::string_view pSheetName) {
  const auto settings = GetFormatSettings();
  const TDateTime now = TDateUtils::Now();
  const std::string when = FormatDateTime(settings->ShortDateFormat, now, *settings) + "  " +
                           FormatDateTime(settings->ShortTimeFormat, now, *settings);
  // A workbook of several lists is named by the program alone.
  if (pListCount > 1 || pSheetName.empty())
    return fmt::format("{}, {}", ProductInfo().ProductName(), when);
  return fmt::format("{} {}, {}", ProductInfo().ProductName(), pSheetName, when);
}

void TExcelExport::Dispose() {
  // Taking the book out of fBook first means that a second call finds nothing to commit.
  std::unique_ptr<TXlsxWorkbook> book = std::move(fBook);
  // The sheet belongs to the book, so its name is copied while the book still exists and before
  // the pointer is cleared.
  const std::string sheetName = fSheet ? fSheet->Name() : std::string();
  fSheet = nullptr;
  if (book && fSucceeded && !fFailed) {
    book->SetProperties(WorkbookTitle(fListCount, sheetName),
                        TUser::GetUserFullName(TUser::GetLoggedOnUser()));
    book->Commit();
  }
  // Otherwise the book's destructor removes what it wrote.
}

} // namespace norvane
