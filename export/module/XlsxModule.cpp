// The workbook module (libnorvane-xlsx.so): libxlsxwriter, and libzip with
// pugixml for reading existing workbooks, behind IXlsxModule for
// export/XlsxWorkbook.cpp. Loaded on the first workbook read or made; links
// those libraries and nothing of the program.
#include "export/detail/XlsxModule.h"

#include <algorithm>
#include <fmt/format.h>
#include <list>
#include <map>
#include <sstream>
#include <pugixml.hpp>
#include <xlsxwriter.h>
#include <zip.h>

namespace norvane::detail {
namespace {

// Reads XLSX files into plain structs and writes new ones through libxlsxwriter. Reading runs
// through ReadBook over one open TZipReader: part names are checked first, then styles and shared
// strings are loaded, since ReadSheet needs both for its cells. A refusal is thrown as TRefused
// and becomes a text in ReadWorkbook. Writing runs through TBookWriter and its TSheetWriters,
// whose library pointers end at Close; RewriteParts then edits the closed file where the last
// editor or the sheet order differs. ReadImageSize serves both directions. The assertion keeps the
// row limit checked in reading equal to the library's.
static_assert(cXlsxRowCount == LXW_ROW_MAX);

// --- Pictures ------------------------------------------------------------------------------

// What the library reads of a picture: its pixels and resolution.
struct TImageSize {
  uint32_t Width = 0, Height = 0;
  double XDpi = 96, YDpi = 96;
};

// Bytes 01 2C give 1 << 8 | 0x2C = 300. pCount is at most 4 for a uint32_t, and the caller must
// have checked that pAt + pCount lies within pBytes.
uint32_t BigEndian(std::string_view pBytes, size_t pAt, size_t pCount) {
  uint32_t value = 0;
  for (size_t i = 0; i < pCount; ++i)
    value = value << 8 | static_cast<uint8_t>(pBytes[pAt + i]);
  return value;
}

// The same from the last byte back, as BMP stores its numbers: 2C 01 00 00 gives 300.
uint32_t LittleEndian(std::string_view pBytes, size_t pAt, size_t pCount) {
  uint32_t value = 0;
  for (size_t i = pCount; i-- > 0;)
    value = value << 8 | static_cast<uint8_t>(pBytes[pAt + i]);
  return value;
}

// The size of a PNG, JPEG or BMP picture as libxlsxwriter reads it (a
// resolution of 0 stands for 96 dpi); false for anything else.
bool ReadImageSize(std::string_view pImage, TImageSize& pSize) {
  pSize = TImageSize{};
  if (pImage.size() >= 24 && pImage.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) {
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so 12 bytes
    // besides the data: IHDR with 13 bytes of data moves at from 8 to 33.
    for (size_t at = 8; at + 12 <= pImage.size();) {
      const uint32_t length = BigEndian(pImage, at, 4);
      const std::string_view type = pImage.substr(at + 4, 4);
      // Compared by subtraction, which cannot wrap because at + 12 fits. A length running past the
      // end stops the walk and keeps what was found so far.
      if (length > pImage.size() - at - 12)
        break;
      if (type == "IHDR" && length >= 8) {
        pSize.Width = BigEndian(pImage, at + 8, 4);
        pSize.Height = BigEndian(pImage, at + 12, 4);
      } else if (type == "pHYs" && length >= 9 && pImage[at + 16] == 1) {
        // With unit 1 pHYs counts pixels per metre, and an inch is 0.0254 m: 3780 gives 96.012
        // dpi.
        pSize.XDpi = BigEndian(pImage, at + 8, 4) * 0.0254;
        pSize.YDpi = BigEndian(pImage, at + 12, 4) * 0.0254;
      } else if (type == "IEND") {
        break;
      }
      at += 12 + length;
    }
  } else if (pImage.size() >= 4 && static_cast<uint8_t>(pImage[0]) == 0xFF &&
             static_cast<uint8_t>(pImage[1]) == 0xD8) {
    // Walks the segments after the start marker: FF, a marker byte, then a 2-byte length that
    // counts itself but not the marker. A segment of length 16 at 2 puts the next one at 20.
    for (size_t at = 2; at + 4 <= pImage.size();) {
      if (static_cast<uint8_t>(pImage[at]) != 0xFF)
        return false;
      const uint8_t marker = static_cast<uint8_t>(pImage[at + 1]);
      const uint32_t length = BigEndian(pImage, at + 2, 2);
      // Once this holds, reads up to at + 2 + length stay inside the image; a length below 2 could
      // not even hold itself.
      if (length < 2 || length > pImage.size() - at - 2)
        break;
      if (marker == 0xE0 && length >= 14 && pImage.substr(at + 4, 5) == std::string_view("JFIF\0", 5)) {
        const uint8_t units = static_cast<uint8_t>(pImage[at + 11]);
        const double x = BigEndian(pImage, at + 12, 2), y = BigEndian(pImage, at + 14, 2);
        // Unit 1 is dots per inch and 2 dots per centimetre: 38 per cm gives 38 * 2.54 = 96.52
        // dpi. Unit 0 gives only an aspect ratio, so the 96 dpi stay.
        if (units == 1 || units == 2) {
          pSize.XDpi = units == 1 ? x : x * 2.54;
          pSize.YDpi = units == 1 ? y : y * 2.54;
        }
      } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                 marker != 0xCC && length >= 7) {
        // The markers C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic coding). After the length comes one byte of precision, then the height
        // before the width. The walk can end here, as JFIF puts its density ahead of the frame.
        pSize.Height = BigEndian(pImage, at + 5, 2);
        pSize.Width = BigEndian(pImage, at + 7, 2);
        break;
      }
      at += 2 + length;
    }
  } else if (pImage.size() >= 26 && pImage.substr(0, 2) == "BM") {
    // A negative height, for rows stored top down, reads as a huge number (-100 as 4294967196) and
    // fails the limit at the end.
    pSize.Width = LittleEndian(pImage, 18, 4);
    pSize.Height = LittleEndian(pImage, 22, 4);
  } else {
    return false;
  }
  if (pSize.XDpi <= 0)
    pSize.XDpi = 96;
  if (pSize.YDpi <= 0)
    pSize.YDpi = 96;
  // Both sizes must be above 0 because InsertPicture divides by them; this also catches files
  // whose size header was not found. The upper bound is 16,777,216 pixels a side, exclusive.
  return pSize.Width > 0 && pSize.Height > 0 && pSize.Width < (1u << 24) && pSize.Height < (1u << 24);
}

// Drawing parts measure in EMU, 914,400 to the inch; at 96 dpi that is 914,400 / 96 = 9,525 to the
// pixel.
constexpr int64_t kEmuPerPixel = 9525;

// --- Reading -------------------------------------------------------------------------------

// A workbook refused, with the reason; caught before it leaves the module.
struct TRefused {
  // Handed unchanged to the caller as pWhy of ReadWorkbook, so its texts are clauses about the
  // file, without a capital or a full stop.
  std::string Why;
};


// 512 MiB unpacked. Read allocates the whole size the archive states, so the bound is tested
// before the allocation.
constexpr zip_uint64_t kMaxPartSize = 512ull << 20;

// Holds the archive open for one ReadBook call and hands out parts as whole strings or parsed XML.
// Failures to open, read or parse leave through Fail as an exception, so callers need not check
// the results.
class TZipReader {
public:
  explicit TZipReader(const std::string& pPath) {
    int error = 0;
    fZip = zip_open(pPath.c_str(), ZIP_RDONLY, &error);
    if (!fZip) {
      zip_error_t info;
      zip_error_init_with_code(&info, error);
      // Copied into a string because zip_error_fini releases the text. The throw below leaves the
      // constructor, so the destructor does not run; fZip is null then and nothing stays open.
      const std::string text = zip_error_strerror(&info);
      zip_error_fini(&info);
      Fail(fmt::format("it is no XLSX workbook, or it is damaged or encrypted ({})", text));
    }
  }
  ~TZipReader() {
    if (fZip)
      zip_discard(fZip);
  }
  [[noreturn]] void Fail(std::string_view pWhy) const { throw TRefused{std::string(pWhy)}; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(fZip, 0);
    for (zip_int64_t i = 0; i < count; ++i)
      if (const char* name = zip_get_name(fZip, static_cast<zip_uint64_t>(i), 0))
        names.emplace_back(name);
    return names;
  }
  bool Has(const std::string& pName) const { return zip_name_locate(fZip, pName.c_str(), 0) >= 0; }
  // Gives the whole part unpacked. Optional parts must be asked for with Has first, since a
  // missing one is refused here like an oversized or unreadable one.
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
    // A short read counts as damage too: the string was sized from the directory entry and would
    // end in zero bytes.
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size)
      Fail(fmt::format("the part \"{}\" is damaged", pName));
    return data;
  }
  // load_buffer keeps its own copy of the text, so the document does not depend on data after the
  // return.
  pugi::xml_document Xml(const std::string& pName) const {
    const std::string data = Read(pName);
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_buffer(data.data(), data.size());
    if (!result)
      Fail(fmt::format("the part \"{}\" is no valid XML ({})", pName, result.description()));
    return doc;
  }

private:
  zip_t* fZip = nullptr;
};

// The local name of an element ("x:row" -> "row").
std::string_view Local(const pugi::xml_node& pNode) {
  // Writers choose the namespace prefix freely, so elements are compared without it. The view
  // points into the document and must not outlive it.
  std::string_view name = pNode.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first child of that local name, or a null node. pugixml answers a null node's children,
// attributes and texts with empty ones, so these calls can be nested without checks in between.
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
  // Base 26 with A as 1: "AB" gives 1 * 26 + 2 = 28, so column 27. At most three letters are
  // taken; a fourth is left over and fails the check below.
  while (i < pRef.size() && pRef[i] >= 'A' && pRef[i] <= 'Z' && i < 3)
    column = column * 26 + (pRef[i++] - 'A' + 1);
  int64_t row = 0;
  const size_t digits = i;
  while (i < pRef.size() && pRef[i] >= '0' && pRef[i] <= '9' && i - digits < 8)
    row = row * 10 + (pRef[i++] - '0');
  // The last column is XFD, 16384 counted from 1. "A0", "12", "B", "$B$2" and "A1:B2" all fail
  // here, and the out parameters then keep their values.
  if (column == 0 || row == 0 || i != pRef.size() || i == digits || column > 16384 ||
      row > cXlsxRowCount)
    return false;
  pRow = static_cast<int32_t>(row - 1);
  pColumn = static_cast<int32_t>(column - 1);
  return true;
}

// The texts of a string item: its <t>, or the <t> of its runs.
std::string ItemText(const pugi::xml_node& pItem) {
  std::string text;
  // Other children, such as the phonetic readings in rPh, are passed over, as they are no part of
  // the cell's text.
  for (pugi::xml_node child : pItem.children()) {
    if (Local(child) == "t")
      text += child.text().get();
    else if (Local(child) == "r")
      text += Child(child, "t").text().get();
  }
  return XlsxDecodeText(text);
}

// Turns a relationship's target into a part name. pBase is the folder of the part that owns the
// relationship and must end with a slash. A target with a leading slash counts from the archive's
// root, whose names carry none; ".." above the root stays at the root.
std::string Resolve(std::string_view pBase, std::string_view pTarget) {
  if (!pTarget.empty() && pTarget.front() == '/')
    return std::string(pTarget.substr(1));
  std::string path(pBase);
  std::string_view target = pTarget;
  while (target.substr(0, 3) == "../") {
    target.remove_prefix(3);
    // The search starts before the closing slash: in "xl/drawings/" it starts at 10 and finds the
    // slash at 2, leaving "xl/", so "../media/image1.png" becomes "xl/media/image1.png".
    const size_t slash = path.find_last_of('/', path.size() >= 2 ? path.size() - 2 : 0);
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }
  return path + std::string(target);
}

// Target stays as written: the name of a part needs Resolve against the owner's folder, while an
// external target is a URL and must not be resolved.
struct TRelation {
  std::string Type;
  std::string Target;
  bool External = false;
};

// Keyed by Id, since elements name other parts by it. A part without a .rels file has no
// relationships, which is normal, so that gives an empty map and a caller that needs an id fails
// at its own lookup.
std::map<std::string, TRelation> Relations(const TZipReader& pZip, const std::string& pRelsPath) {
  std::map<std::string, TRelation> relations;
  if (!pZip.Has(pRelsPath))
    return relations;
  const pugi::xml_document doc = pZip.Xml(pRelsPath);
  for (pugi::xml_node rel : Child(doc, "Relationships").children()) {
    if (Local(rel) != "Relationship")
      continue;
    std::string type = rel.attribute("Type").value();
    // Only the last segment of the type URI is kept, such as "image" or "hyperlink", because the
    // standard has two namespaces in front of the same types.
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
  // Accepted does not mean copied: calcChain, docProps, the theme and the printer settings are let
  // pass and then not read.
  static constexpr std::string_view kExact[] = {
      "[Content_Types].xml", "xl/workbook.xml",     "xl/styles.xml",
      "xl/sharedStrings.xml", "xl/calcChain.xml",   "_rels/.rels",
      "xl/_rels/workbook.xml.rels"};
  static constexpr std::string_view kPrefixes[] = {"docProps/", "xl/theme/", "xl/worksheets/",
                                                   "xl/printerSettings/", "xl/media/"};
  for (std::string_view name : kExact)
    if (pName == name)
      return true;
  for (std::string_view prefix : kPrefixes)
    if (pName.substr(0, prefix.size()) == prefix)
      return true;
  // Drawings of pictures (what a drawing holds is checked with its sheet);
  // the older drawings of comments and controls are not carried.
  if (pName.substr(0, 12) == "xl/drawings/" && pName.find("vml") == std::string_view::npos)
    return true;
  return !pName.empty() && pName.back() == '/'; // a folder entry
}

// Only words an error, by the first pattern that matches. It takes a part's name or, from
// ReadSheet, a relationship type put between slashes, so that "/pivot" also finds "/pivotTable/".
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
  // Ids from 164 on belong to the file's own formats and mean nothing without their numFmt entry.
  return pId >= 0 && pId < 164;
}

// Resolves fonts, borders and number formats into one style for each xf element. A cell names its
// style by position in cellXfs, so the list must keep that order without gaps; the xf elements
// name fonts and borders by position in the same way.
std::vector<TXlsxStyle> ReadStyles(const TZipReader& pZip) {
  std::vector<TXlsxStyle> styles;
  // The styles part is optional. One default style keeps index 0 valid, which cells without a
  // style use.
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
    // A flag element without val is on, and val="0" turns bold or italic off. For u the value is a
    // kind of line: as_bool reads "single" as false, so the last test accepts everything but
    // "none".
    const auto on = [&](std::string_view pName) {
      const pugi::xml_node n = Child(f, pName);
      return n && (!n.attribute("val") || n.attribute("val").as_bool(true) ||
                   (pName == "u" && std::string_view(n.attribute("val").value()) != "none"));
    };
    font.Bold = on("b");
    font.Italic = on("i");
    font.Underline = on("u");
    const std::string_view rgb = Child(f, "color").attribute("rgb").value();
    // The eight digits are alpha and RGB: "FFC00000" loses its first two and gives 0xC00000. Theme
    // and indexed colours have no rgb attribute and stay 0, automatic.
    if (rgb.size() == 8)
      font.Color = static_cast<uint32_t>(std::stoul(std::string(rgb.substr(2)), nullptr, 16));
    fonts.push_back(font);
  }
  std::vector<bool> bottomBorders;
  // Any line style but "none" counts, and AddFormat draws it as a thin line.
  for (pugi::xml_node b : Child(sheet, "borders").children())
    if (Local(b) == "border")
      bottomBorders.push_back(Child(b, "bottom").attribute("style") &&
                              std::string_view(Child(b, "bottom").attribute("style").value()) != "none");
  for (pugi::xml_node xf : Child(sheet, "cellXfs").children()) {
    if (Local(xf) != "xf")
      continue;
    TXlsxStyle style;
    const int32_t numberFormat = xf.attribute("numFmtId").as_int();
    // A format text in the file wins over the built-in meaning of its id. Id 14 without a text is
    // kept as BuiltInFormat 14; id 0 is the general format and needs neither.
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
  // Index 0 must exist, as ReadSheet falls back to it.
  if (styles.empty())
    styles.emplace_back();
  return styles;
}

// A number of a drawing part as a bounded integer.
int64_t DrawingNumber(const pugi::xml_node& pNode, int64_t pMax) {
  // Missing text reads as 0 and a negative number is raised to 0, so the positions taken from it
  // stay on the sheet.
  return std::clamp<int64_t>(pNode.text().as_llong(), 0, pMax);
}

// The pictures of a sheet's drawing part. Anything else a drawing may hold
// (shapes, charts, groups, pictures with links or not stored in the file,
// kinds of picture the writer cannot insert) is refused.
void ReadPictures(const TZipReader& pZip, const std::string& pPart, TXlsxSheetContent& pSheet) {
  const pugi::xml_document doc = pZip.Xml(pPart);
  const std::string folder = pPart.substr(0, pPart.rfind('/') + 1);
  // The relationships of "xl/drawings/drawing1.xml" are in "xl/drawings/_rels/drawing1.xml.rels",
  // and their targets count from folder.
  const std::map<std::string, TRelation> relations =
      Relations(pZip, folder + "_rels/" + pPart.substr(pPart.rfind('/') + 1) + ".rels");
  // Does not return, as Fail throws. The code after each call relies on it, for instance where
  // image->second is used.
  const auto refuse = [&](std::string_view pWhat) {
    pZip.Fail(fmt::format("the sheet \"{}\" holds {}, which a new workbook cannot carry over",
                          pSheet.Name, pWhat));
  };
  for (pugi::xml_node anchor : Child(doc, "wsDr").children()) {
    if (anchor.type() != pugi::node_element)
      continue;
    const std::string_view kind = Local(anchor);
    // An absolute anchor has no row and column that could be given to the writer, so only anchors
    // tied to a cell pass.
    if (kind != "twoCellAnchor" && kind != "oneCellAnchor")
      refuse("drawings that are no pictures in a cell");
    pugi::xml_node picture;
    // An anchor must hold exactly one pic beside its own parts: a second one finds picture already
    // set and is refused, and an anchor with none is refused after the loop.
    for (pugi::xml_node child : anchor.children()) {
      const std::string_view name = Local(child);
      if (child.type() != pugi::node_element || name == "from" || name == "to" ||
          name == "ext" || name == "clientData")
        continue;
      if (name != "pic" || picture)
        refuse("shapes, charts or groups of drawings");
      picture = child;
    }
    if (!picture)
      refuse("shapes, charts or groups of drawings");
    const pugi::xml_node properties = Child(Child(picture, "nvPicPr"), "cNvPr");
    if (Child(properties, "hlinkClick") || Child(properties, "hlinkHover"))
      refuse("pictures with links");
    const pugi::xml_node blip = Child(Child(picture, "blipFill"), "blip");
    if (Attr(blip, "link"))
      refuse("pictures kept outside the file");
    // embed is an id among the drawing's relationships, not a file name; only an internal one of
    // type image has bytes in the archive.
    const auto image = relations.find(Attr(blip, "embed").value());
    if (image == relations.end() || image->second.Type != "image" || image->second.External)
      refuse("a picture whose file is missing");
    TXlsxSheetContent::TPicture entry;
    entry.Image = pZip.Read(Resolve(folder, image->second.Target));
    // Measured while reading, so that a kind of picture InsertPicture cannot scale is refused
    // before anything is written. The size itself is not needed here.
    TImageSize size;
    if (!ReadImageSize(entry.Image, size))
      refuse("pictures other than PNG, JPEG or BMP");
    // Columns and rows in an anchor count from 0, unlike the references of cells.
    const pugi::xml_node from = Child(anchor, "from");
    entry.Column = static_cast<int32_t>(DrawingNumber(Child(from, "col"), 16383));
    entry.Row = static_cast<int32_t>(DrawingNumber(Child(from, "row"), cXlsxRowCount - 1));
    // 2^40 EMU divided by 9,525 are about 115 million pixels, so the offsets fit an int32_t.
    constexpr int64_t cMaxEmu = int64_t{1} << 40;
    entry.XOffset = static_cast<int32_t>(DrawingNumber(Child(from, "colOff"), cMaxEmu) / kEmuPerPixel);
    entry.YOffset = static_cast<int32_t>(DrawingNumber(Child(from, "rowOff"), cMaxEmu) / kEmuPerPixel);
    // The size: a one-cell anchor's own, else the picture's frame.
    pugi::xml_node extent = kind == "oneCellAnchor" ? Child(anchor, "ext")
                                                    : Child(Child(Child(picture, "spPr"), "xfrm"), "ext");
    const int64_t cx = std::clamp<int64_t>(extent.attribute("cx").as_llong(), 0, cMaxEmu);
    const int64_t cy = std::clamp<int64_t>(extent.attribute("cy").as_llong(), 0, cMaxEmu);
    // Kept as a fraction because InsertPicture makes a scale of it: 1,000,000 EMU are 104.987
    // pixels, and rounding would change the picture's size.
    entry.Width = static_cast<double>(cx) / kEmuPerPixel;
    entry.Height = static_cast<double>(cy) / kEmuPerPixel;
    if (cx <= 0 || cy <= 0)
      refuse("a picture without a size");
    entry.Description = XlsxDecodeText(properties.attribute("descr").value());
    pSheet.Pictures.push_back(std::move(entry));
  }
}

void ReadSheet(const TZipReader& pZip, const std::string& pPart,
               const std::vector<std::string>& pStrings, size_t pStyleCount,
               TXlsxSheetContent& pSheet) {
  // The caller has already set pSheet.Name, which the errors here quote. The elements are checked
  // first, then come columns and rows, and last the relationships with the drawing and the links
  // that need them.
  const pugi::xml_document doc = pZip.Xml(pPart);
  const pugi::xml_node worksheet = Child(doc, "worksheet");
  if (!worksheet)
    pZip.Fail(fmt::format("the sheet \"{}\" is no worksheet", pSheet.Name));
  // What a sheet may hold besides its cells: views, print settings and the
  // like, which a new sheet may leave at their defaults.
  static constexpr std::string_view kCarried[] = {
      "sheetPr",     "dimension", "sheetViews",  "sheetFormatPr", "cols",
      "sheetData",   "hyperlinks", "printOptions", "pageMargins",  "pageSetup",
      "headerFooter", "rowBreaks", "colBreaks",   "ignoredErrors", "phoneticPr", "drawing"};
  for (pugi::xml_node child : worksheet.children()) {
    if (child.type() != pugi::node_element)
      continue;
    const std::string_view name = Local(child);
    // The list names what is allowed, so an element unknown here is refused too, with its name in
    // the message.
    if (std::find(std::begin(kCarried), std::end(kCarried), name) == std::end(kCarried))
      pZip.Fail(fmt::format("the sheet \"{}\" holds {} (\"{}\"), which a new workbook cannot "
                            "carry over",
                            pSheet.Name,
                            name == "mergeCells"              ? "merged cells"
                            : name == "conditionalFormatting" ? "conditional formats"
                            : name == "dataValidations"       ? "data validation"
                            : name == "sheetProtection"       ? "a protection"
                            : name == "legacyDrawing" ? "drawings or comments"
                            : name == "tableParts"            ? "tables"
                                                              : "content",
                            name));
  }
  for (pugi::xml_node col : Child(worksheet, "cols").children()) {
    if (Local(col) != "col")
      continue;
    TXlsxSheetContent::TColumn column;
    // min and max count from 1 and include both ends: 2 and 4 give columns 1 to 3. max is raised
    // to min where it is lower, so a range holds at least one column.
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
    // A row without a number follows the one before. A stated number may skip rows but not repeat
    // or go back, since the new sheet is written in constant-memory mode, row after row; r="0"
    // gives -1 and fails the same test.
    if (r < nextRow || r >= cXlsxRowCount)
      pZip.Fail(fmt::format("the rows of sheet \"{}\" are out of order", pSheet.Name));
    nextRow = r + 1;
    const uint8_t level = static_cast<uint8_t>(std::clamp(row.attribute("outlineLevel").as_int(), 0, 7));
    const bool hidden = row.attribute("hidden").as_bool();
    if (level > 0 || hidden)
      pSheet.Rows.push_back({r, level, hidden});
    // A row without an outline level or hidden flag does not count by itself; its cells raise
    // LastRow further down.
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
      // Set before an empty cell is skipped, so that the cell still takes up its column for a
      // following one without a reference.
      nextColumn = cell.Column + 1;
      const size_t style = c.attribute("s").as_uint();
      // An index past the styles falls back to the default, so Style always points into the book's
      // list, which ReadStyles never leaves empty.
      cell.Style = style < pStyleCount ? static_cast<int32_t>(style) : 0;
      const std::string_view type = c.attribute("t").value();
      const pugi::xml_node value = Child(c, "v");
      const pugi::xml_node formula = Child(c, "f");
      // Tested before the types, because a formula cell also has a type, that of its last value.
      if (formula) {
        // A shared or array formula is stored once for several cells, while TCell holds the
        // formula of one cell alone.
        if (formula.attribute("t") && std::string_view(formula.attribute("t").value()) != "normal")
          pZip.Fail(fmt::format("the sheet \"{}\" holds shared or array formulas, which a new "
                                "workbook cannot carry over",
                                pSheet.Name));
        cell.Kind = TXlsxSheetContent::TCell::TKind::Formula;
        cell.Formula = formula.text().get();
        // An error value such as #DIV/0! counts as text. A boolean result goes to Number, where
        // "1" reads as 1.
        cell.FormulaIsText = type == "str" || type == "s" || type == "e" || type == "inlineStr";
        if (cell.FormulaIsText)
          cell.Text = XlsxDecodeText(value.text().get());
        else
          cell.Number = value.text().as_double();
      } else if (type == "s") {
        // A missing v element gives UINT32_MAX, which is past the end of the list, so the cell is
        // refused instead of taking text 0.
        const size_t index = value.text().as_uint(UINT32_MAX);
        if (index >= pStrings.size())
          pZip.Fail(fmt::format("a cell of sheet \"{}\" names a missing text", pSheet.Name));
        cell.Text = pStrings[index];
      } else if (type == "inlineStr") {
        cell.Text = ItemText(Child(c, "is"));
      } else if (type == "str" || type == "e" || type == "d") {
        // Error values and ISO dates are kept as the text that stands in the file.
        cell.Text = XlsxDecodeText(value.text().get());
      } else if (type == "b") {
        cell.Kind = TXlsxSheetContent::TCell::TKind::Boolean;
        cell.Number = value.text().as_int() != 0 ? 1 : 0;
      } else if (value) {
        // Dates mostly arrive here as well: they are day numbers that only the number format of
        // their style shows as dates.
        cell.Kind = TXlsxSheetContent::TCell::TKind::Number;
        cell.Number = value.text().as_double();
      } else if (cell.Style == 0) {
        continue; // an empty cell without a style
      } else {
        cell.Kind = TXlsxSheetContent::TCell::TKind::Text; // a styled blank
        // A styled blank has the kind and the empty text of an empty string, so -1 sets it apart;
        // other text cells keep 0 here.
        cell.Number = -1;
      }
      pSheet.LastRow = std::max(pSheet.LastRow, r);
      pSheet.Cells.push_back(std::move(cell));
    }
  }
  const std::map<std::string, TRelation> relations =
      Relations(pZip, Resolve(pPart.substr(0, pPart.rfind('/') + 1), "_rels/") +
                          pPart.substr(pPart.rfind('/') + 1) + ".rels");
  // Comments, tables and pivot tables hang on a sheet by relationships, so their types are checked
  // as well as the elements. Printer settings pass and are dropped.
  for (const auto& [id, relation] : relations)
    if (relation.Type != "hyperlink" && relation.Type != "printerSettings" &&
        relation.Type != "drawing")
      pZip.Fail(fmt::format("the sheet \"{}\" holds {}, which a new workbook cannot carry over",
                            pSheet.Name, WhatPartHolds("/" + relation.Type + "/")));
  if (const pugi::xml_node drawing = Child(worksheet, "drawing")) {
    const auto it = relations.find(Attr(drawing, "id").value());
    if (it == relations.end() || it->second.Type != "drawing" || it->second.External)
      pZip.Fail(fmt::format("the drawing of sheet \"{}\" is missing", pSheet.Name));
    ReadPictures(pZip, Resolve(pPart.substr(0, pPart.rfind('/') + 1), it->second.Target), pSheet);
  }
  for (pugi::xml_node link : Child(worksheet, "hyperlinks").children()) {
    if (Local(link) != "hyperlink")
      continue;
    TXlsxSheetContent::TLink entry;
    std::string ref = link.attribute("ref").value();
    // A link over a range is kept at its first cell: "B2:C4" becomes "B2".
    ref = ref.substr(0, ref.find(':'));
    if (!ParseReference(ref, entry.Row, entry.Column))
      continue;
    // With an id the target is the URL from the relationships, and location is a place within it,
    // joined by "#". An id that leads to no external target drops the link, while the cell itself
    // was already read.
    if (const pugi::xml_attribute id = Attr(link, "id")) {
      const auto it = relations.find(id.value());
      if (it == relations.end() || !it->second.External)
        continue;
      entry.Target = it->second.Target;
      if (link.attribute("location"))
        entry.Target += std::string("#") + link.attribute("location").value();
    } else if (link.attribute("location")) {
      // "internal:" is the prefix by which libxlsxwriter knows a place in the same workbook, as in
      // "internal:Sheet2!A1".
      entry.Target = std::string("internal:") + link.attribute("location").value();
    } else {
      continue;
    }
    pSheet.Links.push_back(std::move(entry));
  }
}

TXlsxBookContent ReadBook(const std::string& pPath,
                          bool (*pSameName)(std::string_view, std::string_view)) {
  // Refuses as early as it can: by part names, then by the workbook's properties, before styles,
  // texts and sheets are read. The archive is closed when zip goes out of scope, on a refusal too.
  TZipReader zip(pPath);
  // IsCarriedPart accepts everything below xl/worksheets/, so this narrows it to .xml parts and
  // the _rels folder.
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
  // The same day number means a date 1,462 days later there, so cells copied by value would show
  // wrong dates.
  if (Child(root, "workbookPr").attribute("date1904").as_bool())
    zip.Fail("it counts dates from 1904, which a new workbook cannot carry over");
  // An empty protection element (LibreOffice writes one) protects nothing.
  for (const char* element : {"workbookProtection", "fileSharing"})
    for (pugi::xml_attribute a : Child(root, element).attributes())
      if (!(std::string_view(a.value()) == "false" || std::string_view(a.value()) == "0"))
        zip.Fail("it is protected");
  // Print areas and filter ranges are stored as defined names too, so they also lead to a refusal.
  for (pugi::xml_node name : Child(root, "definedNames").children())
    if (Local(name) == "definedName")
      zip.Fail(fmt::format("it holds the defined name \"{}\", which a new workbook cannot "
                           "carry over",
                           name.attribute("name").value()));
  const std::map<std::string, TRelation> relations = Relations(zip, "xl/_rels/workbook.xml.rels");
  TXlsxBookContent book;
  book.Styles = ReadStyles(zip);
  std::vector<std::string> strings;
  // Each si element gives one entry, an empty one too, because cells name their text by position.
  // Without this part the list stays empty, and a cell of type "s" is then refused.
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
    // Made valid before the comparison below, so that two names which only become the same by the
    // cut to 31 characters are refused as well.
    content.Name = XlsxValidSheetName(XlsxDecodeText(sheet.attribute("name").value()));
    // "hidden" and "veryHidden" both become plain hidden.
    content.Hidden = std::string_view(sheet.attribute("state").value()) != "" &&
                     std::string_view(sheet.attribute("state").value()) != "visible";
    if (content.Name.empty() ||
        std::any_of(book.Sheets.begin(), book.Sheets.end(),
                    [&](const TXlsxSheetContent& pOther) { return pSameName(pOther.Name, content.Name); }))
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

class TSheetWriter final : public IXlsxSheetWriter {
public:
  // Borrows the worksheet, which the lxw_workbook owns and frees in workbook_close; the methods
  // must not be called after that.
  explicit TSheetWriter(lxw_worksheet* pSheet) : fSheet(pSheet) {}

  int WriteString(int32_t pRow, int32_t pColumn, const char* pText, lxw_format* pFormat) override {
    return worksheet_write_string(fSheet, Row(pRow), Column(pColumn), pText, pFormat);
  }
  int WriteNumber(int32_t pRow, int32_t pColumn, double pValue, lxw_format* pFormat) override {
    return worksheet_write_number(fSheet, Row(pRow), Column(pColumn), pValue, pFormat);
  }
  int WriteBoolean(int32_t pRow, int32_t pColumn, bool pValue, lxw_format* pFormat) override {
    return worksheet_write_boolean(fSheet, Row(pRow), Column(pColumn), pValue ? 1 : 0, pFormat);
  }
  int WriteBlank(int32_t pRow, int32_t pColumn, lxw_format* pFormat) override {
    return worksheet_write_blank(fSheet, Row(pRow), Column(pColumn), pFormat);
  }
  int WriteFormulaText(int32_t pRow, int32_t pColumn, const char* pFormula, lxw_format* pFormat,
                       const char* pValue) override {
    return worksheet_write_formula_str(fSheet, Row(pRow), Column(pColumn), pFormula, pFormat,
                                       pValue);
  }
  int WriteFormulaNumber(int32_t pRow, int32_t pColumn, const char* pFormula, lxw_format* pFormat,
                         double pValue) override {
    return worksheet_write_formula_num(fSheet, Row(pRow), Column(pColumn), pFormula, pFormat,
                                       pValue);
  }
  int WriteUrl(int32_t pRow, int32_t pColumn, const char* pUrl, lxw_format* pFormat,
               const char* pCaption) override {
    return worksheet_write_url_opt(fSheet, Row(pRow), Column(pColumn), pUrl, pFormat, pCaption,
                                   nullptr);
  }
  int SetRow(int32_t pRow, uint8_t pOutlineLevel, bool pHidden) override {
    lxw_row_col_options options{};
    options.hidden = pHidden ? LXW_TRUE : LXW_FALSE;
    // The format knows outline levels up to 7, so a higher one is lowered to it.
    options.level = std::min<uint8_t>(pOutlineLevel, 7);
    return worksheet_set_row_opt(fSheet, Row(pRow), LXW_DEF_ROW_HEIGHT, nullptr, &options);
  }
  void SetColumns(int32_t pFirst, int32_t pLast, double pWidth, bool pHidden) override {
    lxw_row_col_options options{};
    options.hidden = pHidden ? LXW_TRUE : LXW_FALSE;
    worksheet_set_column_opt(fSheet, Column(pFirst), Column(pLast),
                             pWidth > 0 ? pWidth : LXW_DEF_COL_WIDTH, nullptr, &options);
  }
  void Hide() override { worksheet_hide(fSheet); }
  int InsertImage(int32_t pRow, int32_t pColumn, const std::string& pImage,
                  double pScale) override {
    lxw_image_options options{};
    options.x_scale = pScale;
    options.y_scale = pScale;
    // The library reads the bytes when the workbook is written.
    fImages.push_back(pImage);
    // The library gets the copy's address and not pImage's, since the caller may drop its bytes
    // before the workbook is written.
    const std::string& image = fImages.back();
    return worksheet_insert_image_buffer_opt(fSheet, Row(pRow), Column(pColumn),
                                             reinterpret_cast<const unsigned char*>(image.data()),
                                             image.size(), &options);
  }
  int InsertPicture(const TXlsxSheetContent::TPicture& pPicture) override {
    TImageSize size;
    if (!ReadImageSize(pPicture.Image, size))
      return LXW_ERROR_IMAGE_DIMENSIONS;
    // The library sizes a picture by its pixels at its resolution.
    lxw_image_options options{};
    options.x_offset = pPicture.XOffset;
    options.y_offset = pPicture.YOffset;
    // The wanted size divided by the natural one in 96 dpi pixels: a picture 200 pixels wide at
    // 192 dpi is 200 * 96 / 192 = 100 wide, so a Width of 50 gives 0.5. ReadImageSize answers true
    // only with sizes and resolutions above 0, so no divisor is 0.
    options.x_scale = pPicture.Width / (size.Width * 96.0 / size.XDpi);
    options.y_scale = pPicture.Height / (size.Height * 96.0 / size.YDpi);
    if (!pPicture.Description.empty()) {
      // Encoded again after the decoding in ReadPictures, and kept in fTexts because options holds
      // only a pointer.
      fTexts.push_back(XlsxCellText(pPicture.Description));
      options.description = fTexts.back().data();
    }
    fImages.push_back(pPicture.Image);
    const std::string& image = fImages.back();
    return worksheet_insert_image_buffer_opt(fSheet, Row(pPicture.Row), Column(pPicture.Column),
                                             reinterpret_cast<const unsigned char*>(image.data()),
                                             image.size(), &options);
  }
  // Lets Close see the hidden flag and activate a sheet; the pointer is dead after workbook_close.
  lxw_worksheet* Sheet() const { return fSheet; }

private:
  // A negative row becomes a number far past the library's limit (-1 gives 4294967295), which it
  // answers with an error code.
  static lxw_row_t Row(int32_t pRow) { return static_cast<lxw_row_t>(pRow); }
  // lxw_col_t has 16 bits, so callers must keep to columns 0 to 16383: 65536 would wrap to 0.
  static lxw_col_t Column(int32_t pColumn) { return static_cast<lxw_col_t>(pColumn); }

  lxw_worksheet* fSheet;
  // A growing vector would move its strings, and a short string keeps its bytes inside the object,
  // so pointers into it would break.
  std::list<std::string> fImages; // stable addresses
  std::list<std::string> fTexts;
};

// A text as XML character data.
std::string XmlText(std::string_view pText) {
  // Fit for element content only, as quotes stay unescaped. XlsxCellText runs first and deals with
  // the characters XML cannot hold.
  std::string out;
  for (const char c : XlsxCellText(pText)) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// A part of a written workbook, read whole; false when it is missing.
bool ReadPart(zip_t* pZip, const char* pName, zip_uint64_t& pIndex, std::string& pData) {
  const zip_int64_t index = zip_name_locate(pZip, pName, 0);
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The buffer is made from the size, so it must be known; libzip marks in valid which fields it
  // filled.
  if (index < 0 || zip_stat_index(pZip, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
      (stat.valid & ZIP_STAT_SIZE) == 0)
    return false;
  zip_file_t* file = zip_fopen_index(pZip, static_cast<zip_uint64_t>(index), 0);
  if (!file)
    return false;
  pData.assign(static_cast<size_t>(stat.size), '\0');
  const zip_int64_t read = zip_fread(file, pData.data(), pData.size());
  zip_fclose(file);
  pIndex = static_cast<zip_uint64_t>(index);
  return read == static_cast<zip_int64_t>(pData.size());
}

// The core properties with pName as the last editor.
bool SetLastModifiedBy(std::string& pXml, const std::string& pName) {
  // Replaces the element where there is one, else adds it before the closing tag of the core
  // properties. With neither the answer is false and pXml is unchanged.
  const std::string open = "<cp:lastModifiedBy>", close = "</cp:lastModifiedBy>";
  const std::string element = open + XmlText(pName) + close;
  const size_t start = pXml.find(open);
  const size_t end = start == std::string::npos ? start : pXml.find(close, start);
  if (end != std::string::npos) {
    // Covers the opening tag through the closing one: with start 10, end 40 and a closing tag of
    // 20 characters, 50 are replaced.
    pXml.replace(start, end + close.size() - start, element);
    return true;
  }
  const size_t last = pXml.rfind("</cp:coreProperties>");
  if (last == std::string::npos)
    return false;
  pXml.insert(last, element);
  return true;
}

// The workbook part with its sheets in pOrder (indexes in the order the
// library wrote them) and the first of them, pActive, as the open tab.
bool OrderSheets(std::string& pXml, const std::vector<size_t>& pOrder, size_t pActive) {
  pugi::xml_document document;
  // pugixml drops the XML declaration by default; parsed along, it is written back by save as it
  // was.
  if (!document.load_buffer(pXml.data(), pXml.size(), pugi::parse_default | pugi::parse_declaration))
    return false;
  pugi::xml_node sheets = document.child("workbook").child("sheets");
  std::vector<pugi::xml_node> written;
  // Collected before the moving, which would disturb a walk over the same children. written[i] is
  // the sheet that AddSheet made as number i.
  for (pugi::xml_node sheet : sheets.children("sheet"))
    written.push_back(sheet);
  if (written.size() != pOrder.size())
    return false;
  // Moving each to the end in the new order leaves them in that order.
  for (const size_t index : pOrder) {
    if (index >= written.size() || !sheets.append_move(written[index]))
      return false;
  }
  if (pugi::xml_node view = document.child("workbook").child("bookViews").child("workbookView")) {
    // The library wrote the tab by its place before the move, so it is set anew; without activeTab
    // the first sheet opens.
    view.remove_attribute("activeTab");
    if (pActive > 0)
      view.append_attribute("activeTab") = static_cast<unsigned long long>(pActive);
  }
  std::ostringstream out;
  document.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  pXml = out.str();
  return true;
}

// libxlsxwriter writes its author as creator and as last editor, and its
// sheets in the order they were made: the written file gets its last editor
// and its sheets' order afterwards.
int RewriteParts(const std::string& pPath, const std::string* pLastModifiedBy,
                 const std::vector<size_t>* pOrder, size_t pActive) {
  // A null pLastModifiedBy or pOrder leaves that part alone. Failures are told in libxlsxwriter's
  // codes, so that ErrorText has words for them.
  int error = 0;
  zip_t* zip = zip_open(pPath.c_str(), 0, &error);
  if (!zip)
    return LXW_ERROR_ZIP_FILE_OPERATION;
  // The sources copy nothing: the texts live until zip_close has written them.
  std::string core, book;
  // Reads a part, lets pChange edit it in pData and queues the result as the entry's new content.
  // Nothing reaches the file before zip_close.
  const auto replace = [&](const char* pName, std::string& pData, const auto& pChange) {
    zip_uint64_t index = 0;
    if (!ReadPart(zip, pName, index, pData) || !pChange(pData))
      return LXW_ERROR_ZIP_BAD_ZIP_FILE;
    zip_source_t* source = zip_source_buffer(zip, pData.data(), pData.size(), 0);
    if (!source)
      return LXW_ERROR_ZIP_FILE_ADD;
    if (zip_file_replace(zip, index, source, 0) != 0) {
      // The archive takes over the source only when the replacing succeeds; after a failure it
      // must be freed here.
      zip_source_free(source);
      return LXW_ERROR_ZIP_FILE_ADD;
    }
    return LXW_NO_ERROR;
  };
  int result = LXW_NO_ERROR;
  if (pLastModifiedBy)
    result = replace("docProps/core.xml", core,
                     [&](std::string& pXml) { return SetLastModifiedBy(pXml, *pLastModifiedBy); });
  if (result == LXW_NO_ERROR && pOrder)
    result = replace("xl/workbook.xml", book,
                     [&](std::string& pXml) { return OrderSheets(pXml, *pOrder, pActive); });
  if (result != LXW_NO_ERROR) {
    // Drops the queued changes, so the file stays as the library wrote it.
    zip_discard(zip);
    return result;
  }
  if (zip_close(zip) != 0) {
    // A failed zip_close leaves the handle open, so it still has to be discarded.
    zip_discard(zip);
    return LXW_ERROR_ZIP_CLOSE;
  }
  return LXW_NO_ERROR;
}

class TBookWriter final : public IXlsxBookWriter {
public:
  // Takes over pBook, which Close or the destructor frees. fBook is set before SetProperties runs,
  // as that does nothing without it.
  TBookWriter(lxw_workbook* pBook, std::string pPath, const std::string& pAuthor)
      : fBook(pBook), fPath(std::move(pPath)) {
    SetProperties(TXlsxProperties{{}, pAuthor, pAuthor});
  }
  // workbook_close runs here before the members go, so the pictures in fSheets and the texts in
  // fProperties still live while the library writes.
  ~TBookWriter() override {
    if (fBook)
      workbook_close(fBook);
  }
  TBookWriter(const TBookWriter&) = delete;
  TBookWriter& operator=(const TBookWriter&) = delete;

  // A refused name adds nothing, which keeps fSheets in step with the library's list; Close relies
  // on that when it takes pOrder as indexes. The returned pointer stays valid while fSheets grows,
  // because each writer is held by a unique_ptr.
  IXlsxSheetWriter* AddSheet(const std::string& pName) override {
    lxw_worksheet* sheet = workbook_add_worksheet(fBook, pName.c_str());
    if (!sheet)
      return nullptr;
    fSheets.push_back(std::make_unique<TSheetWriter>(sheet));
    return fSheets.back().get();
  }

  // Makes a new format on each call, so sharing equal styles is up to the caller. A format text
  // wins over a built-in id, and the ids up to 163 fit the uint8_t.
  lxw_format* AddFormat(const TXlsxStyle& pStyle) override {
    lxw_format* format = workbook_add_format(fBook);
    if (!pStyle.NumberFormat.empty())
      format_set_num_format(format, pStyle.NumberFormat.c_str());
    else if (pStyle.BuiltInFormat > 0)
      format_set_num_format_index(format, static_cast<uint8_t>(pStyle.BuiltInFormat));
    if (pStyle.Bold)
      format_set_bold(format);
    if (pStyle.Italic)
      format_set_italic(format);
    if (pStyle.Underline)
      format_set_underline(format, LXW_UNDERLINE_SINGLE);
    // 0 stands for automatic and is left to the library's default.
    if (pStyle.Color != 0)
      format_set_font_color(format, pStyle.Color);
    if (pStyle.BottomBorder)
      format_set_bottom(format, LXW_BORDER_THIN);
    switch (pStyle.Horizontal) {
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
    return format;
  }

  // Replaces all properties at once, so a caller that changes only the title must pass the creator
  // again. The last editor is not given to the library; Close compares it with the creator and has
  // it written afterwards.
  void SetProperties(const TXlsxProperties& pProperties) override {
    if (!fBook)
      return;
    // Copied first, so that the pointers below go into the member and not into the caller's
    // argument.
    fProperties = pProperties;
    lxw_doc_properties properties{};
    if (!fProperties.Title.empty())
      properties.title = fProperties.Title.data();
    if (!fProperties.Creator.empty())
      properties.author = fProperties.Creator.data();
    workbook_set_properties(fBook, &properties);
  }

  int Close(const std::vector<size_t>& pOrder) override {
    lxw_workbook* book = fBook;
    // Cleared at once because workbook_close frees the workbook even when it fails: a second Close
    // then answers no error, and the destructor does not write again.
    fBook = nullptr;
    if (!book)
      return LXW_NO_ERROR;
    std::vector<size_t> order = pOrder;
    bool reordered = false;
    // An order counts only when it names each sheet once: {1, 0, 2} sorts to 0, 1, 2 and is kept,
    // {0, 0, 2} does not and is cleared. An empty list or one of another length leaves the sheets
    // in the order they were made.
    if (order.size() == fSheets.size()) {
      std::vector<size_t> sorted = order;
      std::sort(sorted.begin(), sorted.end());
      for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] != i)
          order.clear();
      for (size_t i = 0; i < order.size(); ++i)
        reordered = reordered || order[i] != i;
    }
    // The workbook opens with the first sheet it shows.
    size_t active = 0;
    if (reordered) {
      // Has to run before workbook_close, which frees the worksheets. With an old sheet made
      // first, a new one second and the order {1, 0}, the new one is activated and active is its
      // place, 0.
      for (size_t place = 0; place < order.size(); ++place)
        if (!fSheets[order[place]]->Sheet()->hidden) {
          worksheet_activate(fSheets[order[place]]->Sheet());
          active = place;
          break;
        }
    }
    const int error = workbook_close(book);
    const bool editor = fProperties.LastModifiedBy != fProperties.Creator;
    // The second pass over the file is skipped when the library's own result already fits, and
    // after an error there is no finished file to change.
    if (error != LXW_NO_ERROR || (!editor && !reordered))
      return error;
    return RewriteParts(fPath, editor ? &fProperties.LastModifiedBy : nullptr,
                        reordered ? &order : nullptr, active);
  }

private:
  lxw_workbook* fBook;
  std::string fPath;
  // The library's properties point into it until the workbook is written.
  TXlsxProperties fProperties;
  std::vector<std::unique_ptr<TSheetWriter>> fSheets;
};

class TXlsxModule final : public IXlsxModule {
public:
  std::unique_ptr<IXlsxBookWriter> NewWorkbook(const std::string& pPath,
                                               const std::string& pAuthor) const override {
    lxw_workbook_options options{};
    // A row goes to a temporary file once a later one begins, so each sheet must be filled in row
    // order. Texts then stand in the cells themselves instead of a shared table, which ReadSheet
    // reads as "inlineStr".
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_FALSE;
    lxw_workbook* book = workbook_new_opt(pPath.c_str(), &options);
    if (!book)
      return nullptr;
    return std::make_unique<TBookWriter>(book, pPath, pAuthor);
  }

  std::string ErrorText(int pError) const override {
    return lxw_strerror(static_cast<lxw_error>(pError));
  }

  bool ReadWorkbook(const std::string& pPath,
                    bool (*pSameName)(std::string_view, std::string_view),
                    TXlsxBookContent& pContent, std::string& pWhy) const override {
    try {
      // Assigned only after the whole book was read, so a refusal leaves pContent as it was and
      // sets pWhy alone.
      pContent = ReadBook(pPath, pSameName);
      return true;
    } catch (const TRefused& e) {
      pWhy = e.Why;
      return false;
    }
  }
};

} // namespace
} // namespace norvane::detail

// C linkage keeps the name plain, so that a lookup by cXlsxModuleEntry can find it; a change of
// either must be made in both.
extern "C" __attribute__((visibility("default"))) norvane::detail::IXlsxModule*
NorvaneXlsxModule(int pVersion) {
  // One object for as long as the library is loaded; the caller gets a borrowed pointer and must
  // not delete it.
  static norvane::detail::TXlsxModule sModule;
  // Classes with virtual methods and std types cross this border, so both sides must be built from
  // the same header; with another version the caller gets null before it can use a wrong layout.
  return pVersion == norvane::detail::cXlsxModuleVersion ? &sModule : nullptr;
}
