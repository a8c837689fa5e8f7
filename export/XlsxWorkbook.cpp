#include "export/XlsxWorkbook.h"

#include "export/ExportFramework.h"

#include "foundation/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

namespace norvane {

// --- Texts ---------------------------------------------------------------------------------

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of the valid UTF-8 sequence at pText[i], 0 when it is invalid.
size_t Utf8Length(std::string_view pText, size_t i, uint32_t& pCode) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(pText[k]); };
  const unsigned char c = b(i);
  size_t n;
  if (c < 0x80) {
    pCode = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    pCode = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    pCode = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    pCode = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > pText.size())
    return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80)
      return 0;
    pCode = (pCode << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if ((n == 3 && pCode < 0x800) || (n == 4 && (pCode < 0x10000 || pCode > 0x10FFFF)) ||
      (pCode >= 0xD800 && pCode <= 0xDFFF))
    return 0;
  return n;
}

constexpr size_t kMaxCellCharacters = 32767;

// Whether what stands at pText[i] is written starting with "_": a "_", or
// a character that becomes an escape. "_x0041" before either would read
// as an escape itself.
bool StartsAnEscape(std::string_view pText, size_t i) {
  const unsigned char c = static_cast<unsigned char>(pText[i]);
  if (c == '_' || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
    return true;
  return pText.substr(i, 2) == "\xEF\xBF" && i + 2 < pText.size() &&
         (pText[i + 2] == '\xBE' || pText[i + 2] == '\xBF');
}

} // namespace

std::string XlsxCellText(std::string_view pText) {
  std::string out;
  out.reserve(pText.size());
  size_t characters = 0;
  for (size_t i = 0; i < pText.size() && characters < kMaxCellCharacters;) {
    uint32_t code = 0;
    const size_t n = Utf8Length(pText, i, code);
    ++characters;
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE ||
        code == 0xFFFF) {
      out += fmt::format("_x{:04X}_", code);
    } else if (code == '_' && i + 6 < pText.size() && pText[i + 1] == 'x' && IsHex(pText[i + 2]) &&
               IsHex(pText[i + 3]) && IsHex(pText[i + 4]) && IsHex(pText[i + 5]) &&
               StartsAnEscape(pText, i + 6)) {
      out += "_x005F_";
    } else {
      out.append(pText.substr(i, n));
    }
    i += n;
  }
  return out;
}

namespace {

// A formula's text: string literals in formulas know no escapes, so a
// character that sheet XML cannot hold becomes "?".
std::string FormulaText(std::string_view pText) {
  std::string out;
  out.reserve(pText.size());
  for (size_t i = 0; i < pText.size();) {
    uint32_t code = 0;
    const size_t n = Utf8Length(pText, i, code);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE ||
        code == 0xFFFF)
      out += '?';
    else
      out.append(pText.substr(i, n));
    i += n;
  }
  return out;
}

} // namespace

std::string XlsxDecodeText(std::string_view pText) {
  std::string out;
  out.reserve(pText.size());
  for (size_t i = 0; i < pText.size();) {
    if (pText[i] == '_' && i + 6 < pText.size() && pText[i + 1] == 'x' && IsHex(pText[i + 2]) &&
        IsHex(pText[i + 3]) && IsHex(pText[i + 4]) && IsHex(pText[i + 5]) && pText[i + 6] == '_') {
      const uint32_t code = static_cast<uint32_t>(std::stoul(std::string(pText.substr(i + 2, 4)), nullptr, 16));
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
      i += 7;
    } else {
      out += pText[i++];
    }
  }
  return out;
}

namespace {

// The first pCount code points of a valid UTF-8 text.
std::string CutCharacters(std::string_view pText, size_t pCount) {
  size_t i = 0;
  for (size_t taken = 0; i < pText.size() && taken < pCount; ++taken) {
    uint32_t code = 0;
    const size_t n = Utf8Length(pText, i, code);
    i += n == 0 ? 1 : n;
  }
  return std::string(pText.substr(0, i));
}

size_t CharacterCount(std::string_view pText) {
  size_t count = 0;
  for (size_t i = 0; i < pText.size(); ++count) {
    uint32_t code = 0;
    const size_t n = Utf8Length(pText, i, code);
    i += n == 0 ? 1 : n;
  }
  return count;
}

constexpr size_t kSheetNameLength = 31;

} // namespace

std::string XlsxValidSheetName(std::string_view pName) {
  // Control characters cannot stand in a sheet name either.
  std::string name;
  for (size_t i = 0; i < pName.size();) {
    uint32_t code = 0;
    const size_t n = Utf8Length(pName, i, code);
    if (n == 0 || code < 0x20 || code == 0xFFFE || code == 0xFFFF) {
      name += '_';
      i += n == 0 ? 1 : n;
      continue;
    }
    if (std::string_view("[]/\\*?:").find(static_cast<char>(code)) != std::string_view::npos &&
        code < 0x80)
      name += '_';
    else
      name.append(pName.substr(i, n));
    i += n;
  }
  name = CutCharacters(name, kSheetNameLength);
  if (!name.empty() && name.front() == '\'')
    name.front() = '_';
  if (!name.empty() && name.back() == '\'')
    name.back() = '_';
  return name;
}

std::string XlsxNumberFormat(bool pIsCount, int32_t pDecimals, std::string_view pUnit) {
  std::string unit(Trim(pUnit));
  std::string format = "0";
  if (pDecimals >= 1 && !pIsCount && !SameText(unit, "Bytes"))
    format += "." + std::string(static_cast<size_t>(std::min(pDecimals, 30)), '0');
  format = "#," + format;
  if (unit == "%") {
    format += "%";
  } else if (!unit.empty()) {
    std::string quoted;
    for (char c : unit)
      if (c != '"')
        quoted += c;
    format += " \"" + quoted + "\"";
  }
  return format;
}

std::string XlsxHyperlinkFormula(std::string_view pTarget, std::string_view pCaption) {
  const auto quoted = [](std::string_view pText) {
    std::string out = "\"";
    for (char c : pText) {
      out += c;
      if (c == '"')
        out += '"';
    }
    return out + "\"";
  };
  // Stored formulas always separate arguments by a comma, whatever the
  // locale shows.
  return "HYPERLINK(" + quoted(pTarget) + "," + quoted(pCaption) + ")";
}

// --- Reading -------------------------------------------------------------------------------

namespace {

constexpr zip_uint64_t kMaxPartSize = 512ull << 20;

class TZipReader {
public:
  explicit TZipReader(const std::string& pPath) : fPath(pPath) {
    int error = 0;
    fZip = zip_open(pPath.c_str(), ZIP_RDONLY, &error);
    if (!fZip) {
      zip_error_t info;
      zip_error_init_with_code(&info, error);
      const std::string text = zip_error_strerror(&info);
      zip_error_fini(&info);
      Fail(fmt::format("it is no XLSX workbook, or it is damaged or encrypted ({})", text));
    }
  }
  ~TZipReader() {
    if (fZip)
      zip_discard(fZip);
  }
  [[noreturn]] void Fail(std::string_view pWhy) const {
    throw EXlsxReadError(fmt::format("The workbook \"{}\" cannot be appended to: {}.", fPath, pWhy));
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(fZip, 0);
    for (zip_int64_t i = 0; i < count; ++i)
      if (const char* name = zip_get_name(fZip, static_cast<zip_uint64_t>(i), 0))
        names.emplace_back(name);
    return names;
  }
  bool Has(const std::string& pName) const { return zip_name_locate(fZip, pName.c_str(), 0) >= 0; }
  std::string Read(const std::string& pName) const {
    zip_stat_t stat;
    if (zip_stat(fZip, pName.c_str(), 0, &stat) != 0)
      Fail(fmt::format("the part \"{}\" is missing", pName));
    if (stat.size > kMaxPartSize)
      Fail(fmt::format("the part \"{}\" is too large", pName));
    zip_file_t* file = zip_fopen(fZip, pName.c_str(), 0);
    if (!file)
      Fail(fmt::format("the part \"{}\" cannot be read ({})", pName, zip_strerror(fZip)));
    std::string data(static_cast<size_t>(stat.size), '\0');
    const zip_int64_t got = zip_fread(file, data.data(), data.size());
    zip_fclose(file);
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size)
      Fail(fmt::format("the part \"{}\" is damaged", pName));
    return data;
  }
  pugi::xml_document Xml(const std::string& pName) const {
    const std::string data = Read(pName);
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_buffer(data.data(), data.size());
    if (!result)
      Fail(fmt::format("the part \"{}\" is no valid XML ({})", pName, result.description()));
    return doc;
  }

private:
  std::string fPath;
  zip_t* fZip = nullptr;
};

// The local name of an element ("x:row" -> "row").
std::string_view Local(const pugi::xml_node& pNode) {
  std::string_view name = pNode.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node Child(const pugi::xml_node& pNode, std::string_view pName) {
  for (pugi::xml_node child : pNode.children())
    if (Local(child) == pName)
      return child;
  return {};
}

// An attribute by local name (r:id and the like).
pugi::xml_attribute Attr(const pugi::xml_node& pNode, std::string_view pName) {
  for (pugi::xml_attribute a : pNode.attributes()) {
    std::string_view name = a.name();
    const size_t colon = name.find(':');
    if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == pName)
      return a;
  }
  return {};
}

// "B12" -> row 11, column 1; false for anything else.
bool ParseReference(std::string_view pRef, int32_t& pRow, int32_t& pColumn) {
  size_t i = 0;
  int64_t column = 0;
  while (i < pRef.size() && pRef[i] >= 'A' && pRef[i] <= 'Z' && i < 3)
    column = column * 26 + (pRef[i++] - 'A' + 1);
  int64_t row = 0;
  const size_t digits = i;
  while (i < pRef.size() && pRef[i] >= '0' && pRef[i] <= '9' && i - digits < 8)
    row = row * 10 + (pRef[i++] - '0');
  if (column == 0 || row == 0 || i != pRef.size() || i == digits || column > 16384 ||
      row > LXW_ROW_MAX)
    return false;
  pRow = static_cast<int32_t>(row - 1);
  pColumn = static_cast<int32_t>(column - 1);
  return true;
}

// The texts of a string item: its <t>, or the <t> of its runs.
std::string ItemText(const pugi::xml_node& pItem) {
  std::string text;
  for (pugi::xml_node child : pItem.children()) {
    if (Local(child) == "t")
      text += child.text().get();
    else if (Local(child) == "r")
      text += Child(child, "t").text().get();
  }
  return XlsxDecodeText(text);
}

std::string Resolve(std::string_view pBase, std::string_view pTarget) {
  if (!pTarget.empty() && pTarget.front() == '/')
    return std::string(pTarget.substr(1));
  std::string path(pBase);
  std::string_view target = pTarget;
  while (target.substr(0, 3) == "../") {
    target.remove_prefix(3);
    const size_t slash = path.find_last_of('/', path.size() >= 2 ? path.size() - 2 : 0);
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }
  return path + std::string(target);
}

struct TRelation {
  std::string Type;
  std::string Target;
  bool External = false;
};

std::map<std::string, TRelation> Relations(const TZipReader& pZip, const std::string& pRelsPath) {
  std::map<std::string, TRelation> relations;
  if (!pZip.Has(pRelsPath))
    return relations;
  const pugi::xml_document doc = pZip.Xml(pRelsPath);
  for (pugi::xml_node rel : Child(doc, "Relationships").children()) {
    if (Local(rel) != "Relationship")
      continue;
    std::string type = rel.attribute("Type").value();
    const size_t slash = type.rfind('/');
    relations[rel.attribute("Id").value()] =
        TRelation{slash == std::string::npos ? type : type.substr(slash + 1),
                  rel.attribute("Target").value(),
                  std::string_view(rel.attribute("TargetMode").value()) == "External"};
  }
  return relations;
}

// The parts a workbook of tables consists of; anything else is content that
// a new workbook could not carry.
bool IsCarriedPart(std::string_view pName) {
  static constexpr std::string_view kExact[] = {
      "[Content_Types].xml", "xl/workbook.xml",     "xl/styles.xml",
      "xl/sharedStrings.xml", "xl/calcChain.xml",   "_rels/.rels",
      "xl/_rels/workbook.xml.rels"};
  static constexpr std::string_view kPrefixes[] = {"docProps/", "xl/theme/", "xl/worksheets/",
                                                   "xl/printerSettings/"};
  for (std::string_view name : kExact)
    if (pName == name)
      return true;
  for (std::string_view prefix : kPrefixes)
    if (pName.substr(0, prefix.size()) == prefix)
      return true;
  return !pName.empty() && pName.back() == '/'; // a folder entry
}

std::string WhatPartHolds(std::string_view pName) {
  if (pName.find("vbaProject") != std::string_view::npos)
    return "macros";
  if (pName.find("/charts/") != std::string_view::npos ||
      pName.find("/chartsheets/") != std::string_view::npos)
    return "charts";
  if (pName.find("/drawings/") != std::string_view::npos ||
      pName.find("/media/") != std::string_view::npos)
    return "pictures or drawings";
  if (pName.find("comments") != std::string_view::npos)
    return "comments";
  if (pName.find("/pivot") != std::string_view::npos)
    return "pivot tables";
  if (pName.find("/tables/") != std::string_view::npos)
    return "tables";
  if (pName.find("externalLink") != std::string_view::npos)
    return "links to other workbooks";
  return fmt::format("the part \"{}\"", pName);
}

// The built-in number formats that are not ids alone in a writer.
bool IsBuiltInFormat(int32_t pId) {
  return pId >= 0 && pId < 164;
}

std::vector<TXlsxStyle> ReadStyles(const TZipReader& pZip) {
  std::vector<TXlsxStyle> styles;
  if (!pZip.Has("xl/styles.xml")) {
    styles.emplace_back();
    return styles;
  }
  const pugi::xml_document doc = pZip.Xml("xl/styles.xml");
  const pugi::xml_node sheet = Child(doc, "styleSheet");
  std::map<int32_t, std::string> numberFormats;
  for (pugi::xml_node f : Child(sheet, "numFmts").children())
    if (Local(f) == "numFmt")
      numberFormats[f.attribute("numFmtId").as_int()] = f.attribute("formatCode").value();
  struct TFont {
    bool Bold = false, Italic = false, Underline = false;
    uint32_t Color = 0;
  };
  std::vector<TFont> fonts;
  for (pugi::xml_node f : Child(sheet, "fonts").children()) {
    if (Local(f) != "font")
      continue;
    TFont font;
    const auto on = [&](std::string_view pName) {
      const pugi::xml_node n = Child(f, pName);
      return n && (!n.attribute("val") || n.attribute("val").as_bool(true) ||
                   (pName == "u" && std::string_view(n.attribute("val").value()) != "none"));
    };
    font.Bold = on("b");
    font.Italic = on("i");
    font.Underline = on("u");
    const std::string_view rgb = Child(f, "color").attribute("rgb").value();
    if (rgb.size() == 8)
      font.Color = static_cast<uint32_t>(std::stoul(std::string(rgb.substr(2)), nullptr, 16));
    fonts.push_back(font);
  }
  std::vector<bool> bottomBorders;
  for (pugi::xml_node b : Child(sheet, "borders").children())
    if (Local(b) == "border")
      bottomBorders.push_back(Child(b, "bottom").attribute("style") &&
                              std::string_view(Child(b, "bottom").attribute("style").value()) != "none");
  for (pugi::xml_node xf : Child(sheet, "cellXfs").children()) {
    if (Local(xf) != "xf")
      continue;
    TXlsxStyle style;
    const int32_t numberFormat = xf.attribute("numFmtId").as_int();
    if (auto it = numberFormats.find(numberFormat); it != numberFormats.end())
      style.NumberFormat = it->second;
    else if (numberFormat > 0 && IsBuiltInFormat(numberFormat))
      style.BuiltInFormat = numberFormat;
    const size_t font = xf.attribute("fontId").as_uint();
    if (font < fonts.size()) {
      style.Bold = fonts[font].Bold;
      style.Italic = fonts[font].Italic;
      style.Underline = fonts[font].Underline;
      style.Color = fonts[font].Color;
    }
    const size_t border = xf.attribute("borderId").as_uint();
    style.BottomBorder = border < bottomBorders.size() && bottomBorders[border];
    const std::string_view horizontal = Child(xf, "alignment").attribute("horizontal").value();
    style.Horizontal = horizontal == "left"     ? TXlsxStyle::THorizontal::Left
                       : horizontal == "center" ? TXlsxStyle::THorizontal::Center
                       : horizontal == "right"  ? TXlsxStyle::THorizontal::Right
                                                : TXlsxStyle::THorizontal::General;
    styles.push_back(style);
  }
  if (styles.empty())
    styles.emplace_back();
  return styles;
}

void ReadSheet(const TZipReader& pZip, const std::string& pPart,
               const std::vector<std::string>& pStrings, size_t pStyleCount,
               TXlsxSheetContent& pSheet) {
  const pugi::xml_document doc = pZip.Xml(pPart);
  const pugi::xml_node worksheet = Child(doc, "worksheet");
  if (!worksheet)
    pZip.Fail(fmt::format("the sheet \"{}\" is no worksheet", pSheet.Name));
  // What a sheet may hold besides its cells: views, print settings and the
  // like, which a new sheet may leave at their defaults.
  static constexpr std::string_view kCarried[] = {
      "sheetPr",     "dimension", "sheetViews",  "sheetFormatPr", "cols",
      "sheetData",   "hyperlinks", "printOptions", "pageMargins",  "pageSetup",
      "headerFooter", "rowBreaks", "colBreaks",   "ignoredErrors", "phoneticPr"};
  for (pugi::xml_node child : worksheet.children()) {
    if (child.type() != pugi::node_element)
      continue;
    const std::string_view name = Local(child);
    if (std::find(std::begin(kCarried), std::end(kCarried), name) == std::end(kCarried))
      pZip.Fail(fmt::format("the sheet \"{}\" holds {} (\"{}\"), which a new workbook cannot "
                            "carry over",
                            pSheet.Name,
                            name == "mergeCells"              ? "merged cells"
                            : name == "conditionalFormatting" ? "conditional formats"
                            : name == "dataValidations"       ? "data validation"
                            : name == "sheetProtection"       ? "a protection"
                            : name == "drawing" || name == "legacyDrawing" ? "drawings or comments"
                            : name == "tableParts"            ? "tables"
                                                              : "content",
                            name));
  }
  for (pugi::xml_node col : Child(worksheet, "cols").children()) {
    if (Local(col) != "col")
      continue;
    TXlsxSheetContent::TColumn column;
    column.First = std::clamp(col.attribute("min").as_int(1), 1, 16384) - 1;
    column.Last = std::clamp(col.attribute("max").as_int(1), column.First + 1, 16384) - 1;
    if (col.attribute("customWidth").as_bool() || col.attribute("width"))
      column.Width = std::clamp(col.attribute("width").as_double(), 0.0, 255.0);
    column.Hidden = col.attribute("hidden").as_bool();
    pSheet.Columns.push_back(column);
  }
  int32_t nextRow = 0;
  for (pugi::xml_node row : Child(worksheet, "sheetData").children()) {
    if (Local(row) != "row")
      continue;
    const int32_t r = row.attribute("r") ? row.attribute("r").as_int() - 1 : nextRow;
    if (r < nextRow || r >= LXW_ROW_MAX)
      pZip.Fail(fmt::format("the rows of sheet \"{}\" are out of order", pSheet.Name));
    nextRow = r + 1;
    const uint8_t level = static_cast<uint8_t>(std::clamp(row.attribute("outlineLevel").as_int(), 0, 7));
    const bool hidden = row.attribute("hidden").as_bool();
    if (level > 0 || hidden)
      pSheet.Rows.push_back({r, level, hidden});
    pSheet.LastRow = std::max(pSheet.LastRow, (level > 0 || hidden) ? r : pSheet.LastRow);
    int32_t nextColumn = 0;
    for (pugi::xml_node c : row.children()) {
      if (Local(c) != "c")
        continue;
      TXlsxSheetContent::TCell cell;
      cell.Row = r;
      cell.Column = nextColumn;
      if (c.attribute("r") && (!ParseReference(c.attribute("r").value(), cell.Row, cell.Column) ||
                               cell.Row != r))
        pZip.Fail(fmt::format("a cell of sheet \"{}\" has a wrong reference", pSheet.Name));
      if (cell.Column < nextColumn)
        pZip.Fail(fmt::format("the cells of sheet \"{}\" are out of order", pSheet.Name));
      nextColumn = cell.Column + 1;
      const size_t style = c.attribute("s").as_uint();
      cell.Style = style < pStyleCount ? static_cast<int32_t>(style) : 0;
      const std::string_view type = c.attribute("t").value();
      const pugi::xml_node value = Child(c, "v");
      const pugi::xml_node formula = Child(c, "f");
      if (formula) {
        if (formula.attribute("t") && std::string_view(formula.attribute("t").value()) != "normal")
          pZip.Fail(fmt::format("the sheet \"{}\" holds shared or array formulas, which a new "
                                "workbook cannot carry over",
                                pSheet.Name));
        cell.Kind = TXlsxSheetContent::TCell::TKind::Formula;
        cell.Formula = formula.text().get();
        cell.FormulaIsText = type == "str" || type == "s" || type == "e" || type == "inlineStr";
        if (cell.FormulaIsText)
          cell.Text = XlsxDecodeText(value.text().get());
        else
          cell.Number = value.text().as_double();
      } else if (type == "s") {
        const size_t index = value.text().as_uint(UINT32_MAX);
        if (index >= pStrings.size())
          pZip.Fail(fmt::format("a cell of sheet \"{}\" names a missing text", pSheet.Name));
        cell.Text = pStrings[index];
      } else if (type == "inlineStr") {
        cell.Text = ItemText(Child(c, "is"));
      } else if (type == "str" || type == "e" || type == "d") {
        cell.Text = XlsxDecodeText(value.text().get());
      } else if (type == "b") {
        cell.Kind = TXlsxSheetContent::TCell::TKind::Boolean;
        cell.Number = value.text().as_int() != 0 ? 1 : 0;
      } else if (value) {
        cell.Kind = TXlsxSheetContent::TCell::TKind::Number;
        cell.Number = value.text().as_double();
      } else if (cell.Style == 0) {
        continue; // an empty cell without a style
      } else {
        cell.Kind = TXlsxSheetContent::TCell::TKind::Text; // a styled blank
        cell.Number = -1;
      }
      pSheet.LastRow = std::max(pSheet.LastRow, r);
      pSheet.Cells.push_back(std::move(cell));
    }
  }
  const std::map<std::string, TRelation> relations =
      Relations(pZip, Resolve(pPart.substr(0, pPart.rfind('/') + 1), "_rels/") +
                          pPart.substr(pPart.rfind('/') + 1) + ".rels");
  for (const auto& [id, relation] : relations)
    if (relation.Type != "hyperlink" && relation.Type != "printerSettings")
      pZip.Fail(fmt::format("the sheet \"{}\" holds {}, which a new workbook cannot carry over",
                            pSheet.Name, WhatPartHolds("/" + relation.Type + "/")));
  for (pugi::xml_node link : Child(worksheet, "hyperlinks").children()) {
    if (Local(link) != "hyperlink")
      continue;
    TXlsxSheetContent::TLink entry;
    std::string ref = link.attribute("ref").value();
    ref = ref.substr(0, ref.find(':'));
    if (!ParseReference(ref, entry.Row, entry.Column))
      continue;
    if (const pugi::xml_attribute id = Attr(link, "id")) {
      const auto it = relations.find(id.value());
      if (it == relations.end() || !it->second.External)
        continue;
      entry.Target = it->second.Target;
      if (link.attribute("location"))
        entry.Target += std::string("#") + link.attribute("location").value();
    } else if (link.attribute("location")) {
      entry.Target = std::string("internal:") + link.attribute("location").value();
    } else {
      continue;
    }
    pSheet.Links.push_back(std::move(entry));
  }
}

} // namespace

TXlsxBookContent ReadXlsxWorkbook(const std::string& pPath) {
  TZipReader zip(pPath);
  for (const std::string& name : zip.Names())
    if (!IsCarriedPart(name) || (name.rfind("xl/worksheets/", 0) == 0 &&
                                 name.find("/_rels/") == std::string::npos &&
                                 name.substr(name.size() >= 4 ? name.size() - 4 : 0) != ".xml"))
      zip.Fail(fmt::format("it holds {}, which a new workbook cannot carry over",
                           WhatPartHolds(name)));
  const pugi::xml_document workbook = zip.Xml("xl/workbook.xml");
  const pugi::xml_node root = Child(workbook, "workbook");
  if (!root)
    zip.Fail("it has no workbook part");
  if (Child(root, "workbookPr").attribute("date1904").as_bool())
    zip.Fail("it counts dates from 1904, which a new workbook cannot carry over");
  // An empty protection element (LibreOffice writes one) protects nothing.
  for (const char* element : {"workbookProtection", "fileSharing"})
    for (pugi::xml_attribute a : Child(root, element).attributes())
      if (!(std::string_view(a.value()) == "false" || std::string_view(a.value()) == "0"))
        zip.Fail("it is protected");
  for (pugi::xml_node name : Child(root, "definedNames").children())
    if (Local(name) == "definedName")
      zip.Fail(fmt::format("it holds the defined name \"{}\", which a new workbook cannot "
                           "carry over",
                           name.attribute("name").value()));
  const std::map<std::string, TRelation> relations = Relations(zip, "xl/_rels/workbook.xml.rels");
  TXlsxBookContent book;
  book.Styles = ReadStyles(zip);
  std::vector<std::string> strings;
  for (const auto& [id, relation] : relations)
    if (relation.Type == "sharedStrings") {
      const pugi::xml_document doc = zip.Xml(Resolve("xl/", relation.Target));
      for (pugi::xml_node item : Child(doc, "sst").children())
        if (Local(item) == "si")
          strings.push_back(ItemText(item));
    }
  for (pugi::xml_node sheet : Child(root, "sheets").children()) {
    if (Local(sheet) != "sheet")
      continue;
    TXlsxSheetContent content;
    content.Name = XlsxValidSheetName(XlsxDecodeText(sheet.attribute("name").value()));
    content.Hidden = std::string_view(sheet.attribute("state").value()) != "" &&
                     std::string_view(sheet.attribute("state").value()) != "visible";
    if (content.Name.empty() ||
        std::any_of(book.Sheets.begin(), book.Sheets.end(),
                    [&](const TXlsxSheetContent& pOther) { return SameText(pOther.Name, content.Name); }))
      zip.Fail(fmt::format("the sheet name \"{}\" is empty or not unique", content.Name));
    const auto it = relations.find(Attr(sheet, "id").value());
    if (it == relations.end() || it->second.Type != "worksheet")
      zip.Fail(fmt::format("the sheet \"{}\" is no worksheet", content.Name));
    ReadSheet(zip, Resolve("xl/", it->second.Target), strings, book.Styles.size(), content);
    book.Sheets.push_back(std::move(content));
  }
  if (book.Sheets.empty())
    zip.Fail("it has no sheets");
  return book;
}

// --- Writing -------------------------------------------------------------------------------

namespace {

[[noreturn]] void ThrowWriteError(std::string_view pWhat, const std::string& pPath, int pErrno) {
  throw EStreamError(fmt::format("{} \"{}\": {}", pWhat, pPath, std::strerror(pErrno)));
}

} // namespace

TXlsxWorkbook::TXlsxWorkbook(std::string pTarget, TXlsxLimits pLimits, std::string pAuthor)
    : fTarget(std::move(pTarget)), fLimits(pLimits), fAuthor(std::move(pAuthor)) {
  // The library then writes into the file taken beside the target.
  ::close(CreateFileBeside(fTarget, fTempPath));
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.use_zip64 = LXW_FALSE;
  fBook = workbook_new_opt(fTempPath.c_str(), &options);
  if (!fBook) {
    ::unlink(fTempPath.c_str());
    throw EStreamError(fmt::format("Cannot write the workbook \"{}\".", fTarget));
  }
  if (!fAuthor.empty()) {
    lxw_doc_properties properties{};
    properties.author = fAuthor.data();
    workbook_set_properties(fBook, &properties);
  }
}

TXlsxWorkbook::~TXlsxWorkbook() {
  Discard();
}

void TXlsxWorkbook::Discard() noexcept {
  if (fBook) {
    // The library frees a workbook only by writing it; what it wrote goes.
    workbook_close(fBook);
    fBook = nullptr;
  }
  if (!fTempPath.empty()) {
    ::unlink(fTempPath.c_str());
    fTempPath.clear();
  }
}

bool TXlsxWorkbook::HasSheet(std::string_view pName) const {
  const std::string name = CutCharacters(pName, kSheetNameLength);
  for (const auto& sheet : fSheets)
    if (SameText(sheet->Name(), name))
      return true;
  for (size_t i = fOldWritten; i < fOld.Sheets.size(); ++i)
    if (SameText(fOld.Sheets[i].Name, name))
      return true;
  return false;
}

std::string TXlsxWorkbook::AlternativeSheetName(std::string_view pName, int32_t pFirst) const {
  std::string name = XlsxValidSheetName(pName);
  if (name.empty())
    name = "Sheet";
  if (!HasSheet(name))
    return name;
  for (int32_t n = std::max(pFirst, 1);; ++n) {
    const std::string suffix = fmt::format(" ({})", n);
    // Cut before the suffix is added, so that it is never cut away.
    std::string candidate = CutCharacters(name, kSheetNameLength - suffix.size());
    if (!candidate.empty() && candidate.back() == '\'')
      candidate.back() = '_';
    candidate += suffix;
    if (!HasSheet(candidate))
      return candidate;
  }
}

TXlsxSheet& TXlsxWorkbook::NewSheet(const std::string& pName) {
  lxw_worksheet* sheet = workbook_add_worksheet(fBook, pName.c_str());
  if (!sheet)
    throw EStreamError(fmt::format("Cannot add the sheet \"{}\" to \"{}\".", pName, fTarget));
  fSheets.push_back(std::unique_ptr<TXlsxSheet>(new TXlsxSheet(*this, sheet, pName)));
  return *fSheets.back();
}

TXlsxSheet& TXlsxWorkbook::AddSheet(std::string_view pName) {
  return NewSheet(AlternativeSheetName(pName, 1));
}

void TXlsxWorkbook::SetOldContent(TXlsxBookContent pContent) {
  fOld = std::move(pContent);
  fOldWritten = 0;
}

TXlsxSheet* TXlsxWorkbook::SheetForAppend(std::string_view pName) {
  const std::string name = CutCharacters(XlsxValidSheetName(pName), kSheetNameLength);
  for (const auto& sheet : fSheets)
    if (SameText(sheet->Name(), name))
      return sheet.get();
  for (size_t i = fOldWritten; i < fOld.Sheets.size(); ++i) {
    if (!SameText(fOld.Sheets[i].Name, name))
      continue;
    while (fOldWritten < i)
      WriteOldSheet(fOldWritten++);
    WriteOldSheet(fOldWritten++);
    return fSheets.back().get();
  }
  return nullptr;
}

void TXlsxWorkbook::WriteOldSheet(size_t pIndex) {
  TXlsxSheetContent& content = fOld.Sheets[pIndex];
  TXlsxSheet& sheet = NewSheet(content.Name);
  if (content.Hidden)
    sheet.Hide();
  for (const auto& column : content.Columns)
    sheet.SetColumns(column.First, column.Last, column.Width, column.Hidden);
  std::map<std::pair<int32_t, int32_t>, const std::string*> links;
  for (const auto& link : content.Links)
    links[{link.Row, link.Column}] = &link.Target;
  size_t nextRow = 0;
  const auto rowsUpTo = [&](int32_t pRow) {
    while (nextRow < content.Rows.size() && content.Rows[nextRow].Row <= pRow) {
      const auto& row = content.Rows[nextRow++];
      sheet.SetRow(row.Row, row.OutlineLevel, row.Hidden);
    }
  };
  for (const auto& cell : content.Cells) {
    rowsUpTo(cell.Row);
    const TXlsxStyle* style =
        cell.Style > 0 && static_cast<size_t>(cell.Style) < fOld.Styles.size() ? &fOld.Styles[cell.Style] : nullptr;
    using TKind = TXlsxSheetContent::TCell::TKind;
    if (const auto link = links.find({cell.Row, cell.Column});
        link != links.end() && cell.Kind == TKind::Text) {
      // The old link as it was, counted against the sheet's limit.
      lxw_error error = worksheet_write_url_opt(sheet.fSheet, cell.Row, static_cast<lxw_col_t>(cell.Column),
                                                link->second->c_str(), Format(style),
                                                XlsxCellText(cell.Text).c_str(), nullptr);
      if (error == LXW_NO_ERROR) {
        ++sheet.fLinks;
        sheet.fLastRow = std::max(sheet.fLastRow, cell.Row);
        continue;
      }
    }
    switch (cell.Kind) {
    case TKind::Number:
      sheet.WriteNumber(cell.Row, cell.Column, cell.Number, style);
      break;
    case TKind::Boolean:
      sheet.WriteBoolean(cell.Row, cell.Column, cell.Number != 0, style);
      break;
    case TKind::Formula:
      sheet.WriteFormula(cell.Row, cell.Column, cell.Formula, cell.Number, cell.Text,
                         cell.FormulaIsText, style);
      break;
    case TKind::Text:
      if (cell.Number < 0 && cell.Text.empty())
        sheet.Check(worksheet_write_blank(sheet.fSheet, cell.Row, static_cast<lxw_col_t>(cell.Column), Format(style)), cell.Row);
      else
        sheet.WriteText(cell.Row, cell.Column, cell.Text, style);
      break;
    }
  }
  rowsUpTo(LXW_ROW_MAX);
  sheet.fLastRow = std::max(sheet.fLastRow, content.LastRow);
  // Its memory is no longer needed.
  TXlsxSheetContent emptied;
  emptied.Name = content.Name;
  content = std::move(emptied);
}

lxw_format* TXlsxWorkbook::Format(const TXlsxStyle* pStyle) {
  if (!pStyle || *pStyle == TXlsxStyle{})
    return nullptr;
  TXlsxStyle style = *pStyle;
  if (!style.NumberFormat.empty() && !fNumberFormats.count(style.NumberFormat)) {
    if (static_cast<int32_t>(fNumberFormats.size()) >= fLimits.MaxNumberFormats)
      style.NumberFormat.clear();
    else
      fNumberFormats.emplace(style.NumberFormat, static_cast<int32_t>(fNumberFormats.size()));
  }
  if (style == TXlsxStyle{})
    return nullptr;
  if (auto it = fFormats.find(style); it != fFormats.end())
    return it->second;
  lxw_format* format = workbook_add_format(fBook);
  if (!style.NumberFormat.empty())
    format_set_num_format(format, style.NumberFormat.c_str());
  else if (style.BuiltInFormat > 0)
    format_set_num_format_index(format, static_cast<uint8_t>(style.BuiltInFormat));
  if (style.Bold)
    format_set_bold(format);
  if (style.Italic)
    format_set_italic(format);
  if (style.Underline)
    format_set_underline(format, LXW_UNDERLINE_SINGLE);
  if (style.Color != 0)
    format_set_font_color(format, style.Color);
  if (style.BottomBorder)
    format_set_bottom(format, LXW_BORDER_THIN);
  switch (style.Horizontal) {
  case TXlsxStyle::THorizontal::Left:
    format_set_align(format, LXW_ALIGN_LEFT);
    break;
  case TXlsxStyle::THorizontal::Center:
    format_set_align(format, LXW_ALIGN_CENTER);
    break;
  case TXlsxStyle::THorizontal::Right:
    format_set_align(format, LXW_ALIGN_RIGHT);
    break;
  case TXlsxStyle::THorizontal::General:
    break;
  }
  fFormats.emplace(style, format);
  return format;
}

void TXlsxWorkbook::Commit() {
  while (fOldWritten < fOld.Sheets.size())
    WriteOldSheet(fOldWritten++);
  if (fSheets.empty())
    NewSheet("Sheet1");
  lxw_workbook* book = fBook;
  fBook = nullptr;
  const lxw_error error = workbook_close(book);
  if (error != LXW_NO_ERROR)
    throw EStreamError(
        fmt::format("Cannot write the workbook \"{}\": {}", fTarget, lxw_strerror(error)));
  const int fd = ::open(fTempPath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    ThrowWriteError("Cannot write", fTarget, errno);
  // A replaced file keeps its permissions.
  struct stat old {};
  if (::stat(fTarget.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(fd, old.st_mode & 07777) != 0) {
    const int saved = errno;
    ::close(fd);
    ThrowWriteError("Cannot write", fTarget, saved);
  }
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    ThrowWriteError("Cannot write", fTarget, saved);
  }
  if (::close(fd) != 0)
    ThrowWriteError("Cannot write", fTarget, errno);
  if (::rename(fTempPath.c_str(), fTarget.c_str()) != 0)
    ThrowWriteError("Cannot replace", fTarget, errno);
  fTempPath.clear();
  // The rename itself is made durable with the folder.
  const int folder = ::open(FolderOfPath(fTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

// --- Sheets --------------------------------------------------------------------------------

void TXlsxSheet::Check(int pError, int32_t pRow) {
  if (pError != LXW_NO_ERROR)
    throw EStreamError(fmt::format("Cannot write row {} of sheet \"{}\": {}", pRow + 1, fName,
                                   lxw_strerror(static_cast<lxw_error>(pError))));
  fLastRow = std::max(fLastRow, pRow);
}

void TXlsxSheet::WriteText(int32_t pRow, int32_t pColumn, std::string_view pText,
                           const TXlsxStyle* pStyle) {
  const std::string text = XlsxCellText(pText);
  Check(worksheet_write_string(fSheet, static_cast<lxw_row_t>(pRow), static_cast<lxw_col_t>(pColumn),
                               text.c_str(), fBook.Format(pStyle)),
        pRow);
}

void TXlsxSheet::WriteNumber(int32_t pRow, int32_t pColumn, double pValue,
                             const TXlsxStyle* pStyle) {
  Check(worksheet_write_number(fSheet, static_cast<lxw_row_t>(pRow), static_cast<lxw_col_t>(pColumn),
                               pValue, fBook.Format(pStyle)),
        pRow);
}

void TXlsxSheet::WriteBoolean(int32_t pRow, int32_t pColumn, bool pValue,
                              const TXlsxStyle* pStyle) {
  Check(worksheet_write_boolean(fSheet, static_cast<lxw_row_t>(pRow), static_cast<lxw_col_t>(pColumn),
                                pValue ? 1 : 0, fBook.Format(pStyle)),
        pRow);
}

void TXlsxSheet::WriteFormula(int32_t pRow, int32_t pColumn, std::string_view pFormula,
                              double pNumber, std::string_view pText, bool pIsText,
                              const TXlsxStyle* pStyle) {
  const std::string formula = FormulaText(pFormula);
  const auto row = static_cast<lxw_row_t>(pRow);
  const auto column = static_cast<lxw_col_t>(pColumn);
  if (pIsText)
    Check(worksheet_write_formula_str(fSheet, row, column, formula.c_str(), fBook.Format(pStyle),
                                      XlsxCellText(pText).c_str()),
          pRow);
  else
    Check(worksheet_write_formula_num(fSheet, row, column, formula.c_str(), fBook.Format(pStyle),
                                      pNumber),
          pRow);
}

void TXlsxSheet::WriteLink(int32_t pRow, int32_t pColumn, std::string_view pTarget,
                           std::string_view pCaption, const TXlsxStyle* pStyle) {
  if (fLinks >= fBook.Limits().MaxLinksPerSheet) {
    // Past the limit a formula links, for targets a formula can hold.
    if (CharacterCount(pTarget) < 256) {
      WriteFormula(pRow, pColumn, XlsxHyperlinkFormula(pTarget, pCaption), 0, pCaption, true,
                   pStyle);
      return;
    }
    WriteText(pRow, pColumn, pCaption, pStyle);
    return;
  }
  const std::string caption = XlsxCellText(pCaption);
  const lxw_error error =
      worksheet_write_url_opt(fSheet, static_cast<lxw_row_t>(pRow), static_cast<lxw_col_t>(pColumn),
                              std::string(pTarget).c_str(), fBook.Format(pStyle), caption.c_str(),
                              nullptr);
  if (error != LXW_NO_ERROR) {
    // A target the format cannot hold (too long): the caption alone.
    WriteText(pRow, pColumn, pCaption, pStyle);
    return;
  }
  ++fLinks;
  fLastRow = std::max(fLastRow, pRow);
}

void TXlsxSheet::SetRow(int32_t pRow, uint8_t pOutlineLevel, bool pHidden) {
  lxw_row_col_options options{};
  options.hidden = pHidden ? LXW_TRUE : LXW_FALSE;
  options.level = std::min<uint8_t>(pOutlineLevel, 7);
  Check(worksheet_set_row_opt(fSheet, static_cast<lxw_row_t>(pRow), LXW_DEF_ROW_HEIGHT, nullptr,
                              &options),
        pRow);
}

void TXlsxSheet::SetColumns(int32_t pFirst, int32_t pLast, double pWidth, bool pHidden) {
  lxw_row_col_options options{};
  options.hidden = pHidden ? LXW_TRUE : LXW_FALSE;
  worksheet_set_column_opt(fSheet, static_cast<lxw_col_t>(pFirst), static_cast<lxw_col_t>(pLast),
                           pWidth > 0 ? pWidth : LXW_DEF_COL_WIDTH, nullptr, &options);
}

void TXlsxSheet::Hide() {
  worksheet_hide(fSheet);
}

bool TXlsxSheet::CanFormat(const TXlsxStyle& pStyle) const {
  return pStyle.NumberFormat.empty() || fBook.fNumberFormats.count(pStyle.NumberFormat) > 0 ||
         static_cast<int32_t>(fBook.fNumberFormats.size()) < fBook.Limits().MaxNumberFormats;
}

} // namespace norvane
