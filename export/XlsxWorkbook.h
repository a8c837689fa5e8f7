// XLSX workbooks: a streaming writer over libxlsxwriter with the program's
// rules for sheets and cells (valid and unique sheet names, number formats,
// links with the per-sheet limit, cell texts that are always valid sheet
// XML), and a reader of existing workbooks for appending to them.
//
// libxlsxwriter cannot change a workbook, so appending reads the old one
// (ReadXlsxWorkbook) and writes a new one holding its sheets and the new
// lists. The reader carries what a workbook of tables holds: values, cell
// types, formulas with their last values, number formats, bold, italic,
// underline, font colour, bottom border and horizontal alignment, row
// outline levels and hidden rows, column widths, hyperlinks, hidden sheets,
// and pictures (PNG, JPEG, BMP) at their cells and sizes. A workbook holding
// more than that (macros, charts, shapes, comments, tables, pivot tables,
// merged cells, conditional formats, data validation, protection, defined
// names, shared formulas, ...) is refused with an error that names what it
// holds, rather than losing it. The file is only read: nothing of it is
// executed or followed.
//
// The writer keeps its rows in libxlsxwriter's constant-memory mode: every
// sheet's rows go to a temporary file as they are written, so that memory
// stays flat whatever the row count; rows must therefore be written in
// order on each sheet. The workbook goes to a temporary file beside the
// target, which takes the target's place (after fsync) only at Commit; a
// failed or discarded write leaves the target as it was.
//
// libxlsxwriter and libzip are reached through the workbook module
// (export/detail/XlsxModule.h), loaded on the first workbook read or made;
// without it reading and writing raise EOSError naming the module. The
// content types and the cell-text rules are declared there.
//
// Used by one thread at a time.
#pragma once

#include "export/detail/XlsxModule.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

struct TFormatSettings;

/// A workbook that cannot be read, or whose content cannot be carried over.
NORVANE_DECLARE_EXCEPTION(EXlsxReadError, EStreamError);

/// The limits of the format; tests make them small.
struct TXlsxLimits {
  /// Rows per sheet.
  int32_t MaxRowCount = 1048576;
  /// Hyperlinks per sheet; further links become HYPERLINK formulas.
  int32_t MaxLinksPerSheet = 65530;
  /// Distinct number formats per workbook; further cells keep the general
  /// format.
  int32_t MaxNumberFormats = 255;
};

/// Reads the workbook at pPath. EXlsxReadError for a file that is no
/// readable workbook (not a ZIP, damaged, encrypted) or that holds what
/// cannot be carried over; its message says which.
TXlsxBookContent ReadXlsxWorkbook(const std::string& pPath);

/// The number format of a number column: "0", with pDecimals places unless
/// pIsCount or pUnit is the bytes unit, "#," before it, then "%" directly
/// or a blank and the unit in quotes. ("#,0.00 \"MB\"", "#,0", "#,0.0%".)
std::string XlsxNumberFormat(bool pIsCount, int32_t pDecimals, std::string_view pUnit);

/// The number format that shows a date as pFormat (the program's date
/// notation, foundation/DateUtils.h FormatDateTime) shows it with
/// pSettings: its fields as the format's codes, its separators and other
/// text as literals ("dd.MM.yyyy hh:nn" gives dd.mm.yyyy hh:mm, and
/// "yyyy/MM/dd" with the separator "/" gives yyyy"/"mm"/"dd).
std::string XlsxDateFormat(std::string_view pFormat, const TFormatSettings& pSettings);

/// The formula of a link cell past the sheet's link limit:
/// HYPERLINK("target","caption") with every quote doubled.
std::string XlsxHyperlinkFormula(std::string_view pTarget, std::string_view pCaption);

class TXlsxWorkbook;

/// A sheet being written. Rows must be written in order.
class TXlsxSheet {
public:
  const std::string& Name() const { return fName; }
  /// The last row written; -1 before the first.
  int32_t LastRow() const { return fLastRow; }
  /// The last row written or holding a picture's top left corner.
  int32_t LastUsedRow() const { return std::max(fLastRow, fLastPictureRow); }
  int32_t LinkCount() const { return fLinks; }

  void WriteText(int32_t pRow, int32_t pColumn, std::string_view pText,
                 const TXlsxStyle* pStyle = nullptr);
  void WriteNumber(int32_t pRow, int32_t pColumn, double pValue,
                   const TXlsxStyle* pStyle = nullptr);
  void WriteBoolean(int32_t pRow, int32_t pColumn, bool pValue, const TXlsxStyle* pStyle);
  /// pFormula without "=", with its last value.
  void WriteFormula(int32_t pRow, int32_t pColumn, std::string_view pFormula, double pNumber,
                    std::string_view pText, bool pIsText, const TXlsxStyle* pStyle);
  /// The caption as a link to pTarget (a URL). Past the link limit the cell
  /// gets a HYPERLINK formula (targets below 256 characters) or the plain
  /// caption; a target the format cannot hold leaves the plain caption.
  void WriteLink(int32_t pRow, int32_t pColumn, std::string_view pTarget,
                 std::string_view pCaption, const TXlsxStyle* pStyle);
  /// Outline level (0..7) and hidden flag of a row.
  void SetRow(int32_t pRow, uint8_t pOutlineLevel, bool pHidden);
  /// Width of columns in characters; pHidden hides them.
  void SetColumns(int32_t pFirst, int32_t pLast, double pWidth, bool pHidden = false);
  void Hide();
  /// The picture in pImage (PNG, JPEG or BMP bytes) with its top left corner
  /// at the cell, at its own size times pScale; columns 0 to 40 widen to
  /// 1.25 times the first column's width around it. Raises EStreamError for
  /// bytes that are no such picture.
  void InsertImage(int32_t pRow, int32_t pColumn, const std::string& pImage, double pScale);
  /// Whether a number format can still be given (the workbook's limit).
  bool CanFormat(const TXlsxStyle& pStyle) const;

private:
  friend class TXlsxWorkbook;
  TXlsxSheet(TXlsxWorkbook& pBook, detail::IXlsxSheetWriter* pSheet, std::string pName)
      : fBook(pBook), fSheet(pSheet), fName(std::move(pName)) {}
  void Check(int pError, int32_t pRow);

  TXlsxWorkbook& fBook;
  detail::IXlsxSheetWriter* fSheet; // owned by the workbook writer
  std::string fName;
  int32_t fLastRow = -1;
  int32_t fLastPictureRow = -1;
  int32_t fLinks = 0;
  bool fPicturesWidened = false;
  struct TColumns {
    int32_t Last;
    double Width;
    bool Hidden;
  };
  /// The columns' widths by first column, apart from each other (the
  /// format refuses overlapping ranges): a later setting replaces the part
  /// of earlier ones it covers. Handed to the library at Commit.
  std::map<int32_t, TColumns> fColumns;
  void WriteColumns();
};

/// A new workbook written to a temporary file beside pTarget.
class TXlsxWorkbook {
public:
  /// Raises EStreamError when the temporary file cannot be made.
  TXlsxWorkbook(std::string pTarget, TXlsxLimits pLimits, std::string pAuthor);
  /// Without Commit the temporary file is removed; the target stays.
  ~TXlsxWorkbook();
  TXlsxWorkbook(const TXlsxWorkbook&) = delete;
  TXlsxWorkbook& operator=(const TXlsxWorkbook&) = delete;

  const TXlsxLimits& Limits() const { return fLimits; }
  /// Whether a sheet of that name (first 31 characters, ignoring case) is
  /// written or still to come from the old workbook.
  bool HasSheet(std::string_view pName) const;
  /// pName (valid, XlsxValidSheetName) when free, else the name cut so
  /// that " (n)" fits into 31 characters, with the first n from pFirst on
  /// whose name is free.
  std::string AlternativeSheetName(std::string_view pName, int32_t pFirst) const;
  /// A new sheet named pName made unique (AlternativeSheetName from 1): a
  /// list's sheet goes to the front of the workbook (pAfter null; an empty
  /// first sheet of the old workbook gives its place up to it), a sheet
  /// continuing another right after pAfter.
  TXlsxSheet& AddSheet(std::string_view pName, const TXlsxSheet* pAfter = nullptr);

  /// The sheets of an existing workbook, written into this one: each goes
  /// in when a later sheet is added after it was reached (TakeOldSheet) or
  /// at Commit, so that new sheets come before them.
  void SetOldContent(TXlsxBookContent pContent);
  /// The sheet of that name to append to: one written already, or the old
  /// sheet with its content written (old sheets before it go in first);
  /// nullptr when there is none.
  TXlsxSheet* SheetForAppend(std::string_view pName);

  /// The format object of a style (shared); nullptr for the default style
  /// and, for a number format past the limit, the style without it.
  lxw_format* Format(const TXlsxStyle* pStyle);

  /// The workbook's title and last editor ("" keeps the author given at
  /// creation); before Commit.
  void SetProperties(std::string pTitle, std::string pLastModifiedBy);

  /// Writes the old sheets still to come, closes the workbook and puts it
  /// in the target's place (fsync of file and folder). Raises EStreamError.
  void Commit();

private:
  friend class TXlsxSheet;
  TXlsxSheet& NewSheet(const std::string& pName);
  void WriteOldSheet(size_t pIndex);
  void Discard() noexcept;

  std::string fTarget;
  std::string fTempPath;
  TXlsxLimits fLimits;
  std::string fAuthor;
  std::unique_ptr<detail::IXlsxBookWriter> fBook;
  std::vector<std::unique_ptr<TXlsxSheet>> fSheets; // in the order they were made
  std::vector<const TXlsxSheet*> fPlaces; // from left to right
  std::map<TXlsxStyle, lxw_format*> fFormats;
  std::map<std::string, int32_t> fNumberFormats; // distinct texts
  TXlsxBookContent fOld;
  size_t fOldWritten = 0; // old sheets before this index are in (or gave their place up)
};

} // namespace norvane
