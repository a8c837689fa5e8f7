// What the workbook layer of export/XlsxWorkbook.cpp asks of the workbook
// module (libnorvane-xlsx.so, built from export/module/), the one part of
// the program that links libxlsxwriter and libzip: the program loads it on
// the first XLSX export, so a start that never writes a workbook does not
// load those libraries and what they link. The module links none of the
// program's libraries (it compiles the cell-text rules of
// export/XlsxText.cpp itself), raises nothing but std::bad_alloc, and hands
// failures back as data: libxlsxwriter's error codes, and the reader's reason
// for refusing a workbook.
//
// The content of a workbook that was read, and the cell-text rules that the
// writer and reader share, are declared here too, as both sides use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct lxw_format;

namespace norvane {

/// The cell style the writer and reader know.
struct TXlsxStyle {
  enum class THorizontal : uint8_t { General, Left, Center, Right };
  std::string NumberFormat; ///< "" general
  int32_t BuiltInFormat = -1; ///< a built-in format id (0..163) instead of the text; -1: none
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  uint32_t Color = 0; ///< 0xRRGGBB; 0: automatic
  bool BottomBorder = false;
  THorizontal Horizontal = THorizontal::General;
  auto operator<=>(const TXlsxStyle&) const = default;
};

/// A sheet of a workbook that was read.
struct TXlsxSheetContent {
  struct TCell {
    enum class TKind : uint8_t { Number, Text, Boolean, Formula };
    int32_t Row = 0;
    int32_t Column = 0;
    TKind Kind = TKind::Text;
    double Number = 0;  ///< Number, Boolean, and the last value of a numeric formula
    std::string Text;   ///< Text, and the last value of a text formula
    std::string Formula; ///< without "="
    bool FormulaIsText = false;
    int32_t Style = 0; ///< index into TXlsxBookContent::Styles
  };
  struct TRow {
    int32_t Row = 0;
    uint8_t OutlineLevel = 0;
    bool Hidden = false;
  };
  struct TColumn {
    int32_t First = 0, Last = 0;
    double Width = 0; ///< 0: default
    bool Hidden = false;
  };
  struct TLink {
    int32_t Row = 0, Column = 0;
    std::string Target; ///< an external URL, or "internal:" and a place
  };
  /// A picture anchored at a cell; sizes and offsets in pixels (96 dpi).
  struct TPicture {
    int32_t Row = 0, Column = 0;
    int32_t XOffset = 0, YOffset = 0; ///< into the cell
    double Width = 0, Height = 0;     ///< to the format's own precision
    std::string Image; ///< PNG, JPEG or BMP bytes
    std::string Description;
  };
  std::string Name;
  bool Hidden = false;
  std::vector<TCell> Cells; ///< in row and column order
  std::vector<TPicture> Pictures;
  std::vector<TRow> Rows;   ///< rows with an outline level or hidden, in order
  std::vector<TColumn> Columns;
  std::vector<TLink> Links;
  /// The last row with a cell or row property; -1 for an empty sheet.
  int32_t LastRow = -1;
};

struct TXlsxBookContent {
  std::vector<TXlsxSheetContent> Sheets;
  std::vector<TXlsxStyle> Styles; ///< by cell-format index; [0] is the default
};

/// A text as a cell of sheet XML keeps it: invalid UTF-8 becomes U+FFFD;
/// control characters other than tab, LF and CR, and U+FFFE and U+FFFF,
/// are written as "_xHHHH_", and a "_x" that would read as such an escape
/// gets "_x005F_" before it; cut to the format's 32,767 characters.
std::string XlsxCellText(std::string_view pText);
/// The reverse of the "_xHHHH_" escapes, as a reader of sheet XML does.
std::string XlsxDecodeText(std::string_view pText);

/// A sheet name as the format allows it: "[", "]", "/", "\", "*", "?" and
/// ":" turned into "_" (and an apostrophe at either end), cut to 31
/// characters; empty stays empty.
std::string XlsxValidSheetName(std::string_view pName);


namespace detail {

/// The characters of a sheet name.
inline constexpr size_t cXlsxSheetNameLength = 31;
/// The first pCount code points of a text (an invalid byte counts as one).
std::string XlsxCutCharacters(std::string_view pText, size_t pCount);
/// The code points of a text (an invalid byte counts as one).
size_t XlsxCharacterCount(std::string_view pText);
/// A formula's text: string literals in formulas know no escapes, so a
/// character that sheet XML cannot hold becomes "?".
std::string XlsxFormulaText(std::string_view pText);

/// The module's file and its entry: `IXlsxModule* NorvaneXlsxModule(int
/// pVersion)`, null when pVersion is not cXlsxModuleVersion.
inline constexpr std::string_view cXlsxModuleFile = "libnorvane-xlsx.so";
inline constexpr std::string_view cXlsxModuleEntry = "NorvaneXlsxModule";
/// Changes with every change of this header's types.
inline constexpr int cXlsxModuleVersion = 3;

/// The rows of a sheet and the width of a column that libxlsxwriter knows.
inline constexpr int32_t cXlsxRowCount = 1048576;

/// A sheet of a workbook being written (libxlsxwriter's worksheet). The
/// writes answer libxlsxwriter's error code, 0 for none; pFormat comes
/// from IXlsxBookWriter::AddFormat, or is null for the default.
class IXlsxSheetWriter {
public:
  virtual ~IXlsxSheetWriter() = default;
  virtual int WriteString(int32_t pRow, int32_t pColumn, const char* pText,
                          lxw_format* pFormat) = 0;
  virtual int WriteNumber(int32_t pRow, int32_t pColumn, double pValue, lxw_format* pFormat) = 0;
  virtual int WriteBoolean(int32_t pRow, int32_t pColumn, bool pValue, lxw_format* pFormat) = 0;
  virtual int WriteBlank(int32_t pRow, int32_t pColumn, lxw_format* pFormat) = 0;
  /// pFormula without "=", with its last value.
  virtual int WriteFormulaText(int32_t pRow, int32_t pColumn, const char* pFormula,
                               lxw_format* pFormat, const char* pValue) = 0;
  virtual int WriteFormulaNumber(int32_t pRow, int32_t pColumn, const char* pFormula,
                                 lxw_format* pFormat, double pValue) = 0;
  virtual int WriteUrl(int32_t pRow, int32_t pColumn, const char* pUrl, lxw_format* pFormat,
                       const char* pCaption) = 0;
  /// The row at the default height, with its outline level and hidden flag.
  virtual int SetRow(int32_t pRow, uint8_t pOutlineLevel, bool pHidden) = 0;
  /// pWidth 0: the default width.
  virtual void SetColumns(int32_t pFirst, int32_t pLast, double pWidth, bool pHidden) = 0;
  virtual void Hide() = 0;
  /// A picture (PNG, JPEG or BMP bytes) with its top left corner at the
  /// cell, at its own size times pScale.
  virtual int InsertImage(int32_t pRow, int32_t pColumn, const std::string& pImage,
                          double pScale) = 0;
  /// A picture of a workbook that was read, at its place and size.
  virtual int InsertPicture(const TXlsxSheetContent::TPicture& pPicture) = 0;
};

/// The document properties of a workbook being written; "" for none.
struct TXlsxProperties {
  std::string Title;
  std::string Creator;
  std::string LastModifiedBy;
};

/// A workbook being written in constant-memory mode (libxlsxwriter's
/// workbook). Dropped without Close, it is written all the same: the
/// library frees a workbook only by writing it.
class IXlsxBookWriter {
public:
  virtual ~IXlsxBookWriter() = default;
  /// A new sheet (it lives as long as the workbook); null when the library
  /// refuses the name.
  virtual IXlsxSheetWriter* AddSheet(const std::string& pName) = 0;
  /// A new cell format of that style.
  virtual lxw_format* AddFormat(const TXlsxStyle& pStyle) = 0;
  /// The document properties the workbook is written with (replacing the
  /// author given to NewWorkbook); before Close.
  virtual void SetProperties(const TXlsxProperties& pProperties) = 0;
  /// Writes the workbook out and frees it; libxlsxwriter's error code. Once.
  /// pOrder: the sheets' places from left to right, as indexes in the order
  /// AddSheet made them (empty: that order); the first shown sheet of it is
  /// the one the workbook opens with.
  virtual int Close(const std::vector<size_t>& pOrder) = 0;
};

class IXlsxModule {
public:
  virtual ~IXlsxModule() = default;
  /// A new workbook written to pPath at Close; null when the library cannot
  /// make it. pAuthor "" for none: its creator and last editor.
  virtual std::unique_ptr<IXlsxBookWriter> NewWorkbook(const std::string& pPath,
                                                       const std::string& pAuthor) const = 0;
  /// libxlsxwriter's text for an error code.
  virtual std::string ErrorText(int pError) const = 0;
  /// Reads the workbook at pPath into pContent; false with the reason in
  /// pWhy ("it is protected") when it is no readable workbook or holds what
  /// cannot be carried over. pSameName tells sheet names that are the same
  /// to the program (ignoring case).
  virtual bool ReadWorkbook(const std::string& pPath,
                            bool (*pSameName)(std::string_view, std::string_view),
                            TXlsxBookContent& pContent, std::string& pWhy) const = 0;
};

} // namespace detail
} // namespace norvane
