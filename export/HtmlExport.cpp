/*
 * Writes result lists as one HTML page, piece by piece: a head with styles and folding script, the
 * headings, the rows of each list, and at the end the picture styles and closing tags. The dynamic
 * form makes every row a table of its own inside a div, the static form uses one table per list.
 * Rows only name picture classes; their rules gather in fIconStyles until Finish, so that a
 * picture used by many rows is embedded once. An append cuts the old closing tags in
 * PrepareAppend, and Initialize then continues the old body instead of writing a new head.
 */
#include "export/HtmlExport.h"

#include "export/ExportFormatting.h"
#include "foundation/StringUtils.h"

#include <atomic>
#include <chrono>
#include <fmt/format.h>

namespace norvane {

namespace {

// Belongs only at the very start of a file, so Initialize leaves it out when the output continues
// an old report.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The program's style sheet.
constexpr std::string_view kStyleSheet =
    "*{padding:0}"
    "body{margin:0px auto;font:11px Arial,Helvetica,sans-serif,Serif}"
    "body,td,th,a{font-weight:normal;color:#000;text-decoration:none}"
    "body.prominent-links a{font-weight:bold !important;color:#00f !important;"
    "text-decoration:underline !important}"
    "h1,h2,h3{font-weight:normal;text-align:center;white-space:pre-line}"
    "h1{font-size:1.5em}h3{font-size:1.3em}"
    "table{border-collapse:collapse;width:100%;font:1em Arial,Calibri,Helvetica,sans-serif,Serif "
    "!important;position:relative;z-index:0;table-layout:fixed}"
    "td,th{vertical-align:top;white-space:nowrap;padding:0 0.5em 0.5em 0.5em;background:#fff;"
    "overflow-x:hidden;position:relative;z-index:1}"
    "table td span{font-family:monospace;font-size:150% !important;white-space:pre;color:#888;"
    "font-weight:normal !important}"
    "table img{vertical-align:bottom}"
    "table:hover tr td{background:#f0f0f0}"
    "#container{margin:1%}"
    "th{background:#fff !important;font-weight:normal;font-size:120% !important;"
    "border-bottom:2px solid #999 !important;padding:0 0.4em}"
    ".leaf{display:none}"
    "span[onclick=\"toggleFolding(this)\"]{font-family:Courier,sans-serif,Serif;"
    "border:1px solid #999;font-size:1em !important;padding:0 0.2em}"
    "span[onclick=\"toggleFolding(this)\"]:hover{cursor:pointer;background:#ccc;color:#000 "
    "!important;border-color:#000 !important}"
    ".first-col{text-align:left !important;position:relative;z-index:0;overflow:hidden}";

// Folding: the toggle sits in a cell of the one row of a table; the next
// element after that table is the block of its child rows.
constexpr std::string_view kFoldingScript =
    "<script>"
    "function getNextSibling(n){n=n.nextSibling;while(n&&n.nodeType!=1){n=n.nextSibling;}"
    "return n;}"
    "function toggleFolding(e){var t=e.parentNode.parentNode.parentNode.parentNode;"
    "var b=getNextSibling(t);if(!b)return;"
    "if(b.style.display!='block'){b.style.display='block';e.innerHTML='-';}"
    "else{b.style.display='none';e.innerHTML='+';}}"
    "</script>"
    "<noscript><style>.leaf{display:block}td,th{white-space:normal}.first-col{width:30%}"
    "</style></noscript>";

// The text begins with a blank so that it can follow a tag name or another attribute directly.
std::string_view AlignAttribute(TExportAlignment pAlignment) {
  switch (pAlignment) {
  case TExportAlignment::taRightJustify:
    return " align=\"right\"";
  case TExportAlignment::taCenter:
    return " align=\"center\"";
  case TExportAlignment::taLeftJustify:
    break;
  }
  return " align=\"left\"";
}

// A transparent 1 x 1 GIF: the cells' pictures are the backgrounds of
// their classes.
constexpr std::string_view kTransparentGif =
    "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// Tells the picture classes of two reports apart, also when one is appended
// to the other within the same millisecond.
std::string ClassSuffix() {
  // Atomic because exporters may be created on different threads at once. The count restarts with
  // each run of the program, so the time is added to it.
  static std::atomic<uint32_t> exporters{0};
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  return fmt::format("{}_{}", ticks, ++exporters);
}

// Keeps runs of blanks that a browser would otherwise collapse, and keeps the text from wrapping
// at them. The rest is encoded byte by byte, so AppendHtmlEncoded gets a multi-byte UTF-8
// character in pieces and has to pass such bytes through unchanged.
void AppendWithBlanksAsNbsp(std::string& pOut, std::string_view pText) {
  for (char c : pText) {
    if (c == ' ')
      pOut += "&nbsp;";
    else
      AppendHtmlEncoded(pOut, std::string_view(&c, 1));
  }
}

bool IsPathColumn(const TShellColumnId& pId) {
  // A PropertyId has a meaning only within its format, so the same number under another FormatId
  // must not pass for a path column.
  if (pId.FormatId != cMetaDataFormatId)
    return false;
  switch (static_cast<TViewType>(pId.PropertyId)) {
  case TViewType::vt_Name:
  case TViewType::vt_DisplayPath:
  case TViewType::vt_DisplayPathWithoutName:
  case TViewType::vt_LocalPathOnRemoteSystem:
    return true;
  default:
    return false;
  }
}

} // namespace

// The suffix is fixed for the exporter's life, so the class names in the rows match the rules that
// Finish writes.
THTMLExport::THTMLExport(std::string pFilePath, bool pIsDynamic)
    : TFileExport(std::move(pFilePath)), fIsDynamic(pIsDynamic), fClassSuffix(ClassSuffix()) {}

// Gives the CSS class that shows a picture, creating its rule on first use. An empty result means
// no picture, and ProcessNode then leaves out the img tag.
std::string THTMLExport::IconClassOf(int32_t pImageIndex) {
  if (pImageIndex < 0 || !Settings().Icons)
    return {};
  // Empty names are kept in the map too, so a picture that could not be read is not asked for
  // again on every row.
  const auto found = fIconClasses.find(pImageIndex);
  if (found != fIconClasses.end())
    return found->second;
  const std::string png = Settings().Icons->PngOf(pImageIndex);
  uint32_t width = 0;
  uint32_t height = 0;
  std::string name;
  if (PngSize(png, width, height)) {
    // The number comes from the size of the map, which also counts failed pictures: if the first
    // one fails, the second becomes embedded2. Names stay unique as long as every index is entered
    // below.
    name = fmt::format("embedded{}_{}", fIconClasses.size() + 1, fClassSuffix);
    fIconStyles += fmt::format(".{} {{background: url(data:image/png;base64,{}); width: {}px; "
                               "height: {}px;}}",
                               name, Base64Encode(png), width, height);
  }
  fIconClasses.emplace(pImageIndex, name);
  return name;
}

int64_t THTMLExport::PrepareAppend(std::string_view pTail, int64_t pOldSize) {
  // An empty file has no closing tags to find and would be refused by the check below, although a
  // report can simply start in it.
  if (pOldSize == 0)
    return 0;
  size_t bodyEnd = 0;
  if (!EndsWithReportClose(pTail, bodyEnd))
    throw ECannotAppend(fmt::format(
        "The file \"{}\" does not end like a report of this program; the result list cannot be "
        "appended to it.",
        FilePath()));
  // bodyEnd is an offset within pTail, not within the file. With an old size of 10000, a tail of
  // 4096 bytes and bodyEnd at 4080, the last 16 bytes go and 9984 are kept.
  return pOldSize - static_cast<int64_t>(pTail.size() - bodyEnd);
}

void THTMLExport::Initialize() {
  // Taken before the early return, since the links of an appended report need it as well.
  fShares = TShareSnapshot::Take();
  // The head of the old file stays in force with its styles, script and body class, so
  // ProminentLinks counts only when a new page is started.
  if (!StartedEmpty()) {
    // The new report continues the body of the old one.
    Write("<HR>");
    return;
  }
  std::string head(kByteOrderMark);
  head += "<!DOCTYPE HTML><HTML><HEAD><TITLE>";
  AppendHtmlEncoded(head, Settings().TitleLine);
  head += "</TITLE><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">";
  head += "<style>";
  head += kStyleSheet;
  head += "</style>";
  head += kFoldingScript;
  head += Media().ProminentLinks ? "</HEAD><BODY class=\"prominent-links\">" : "</HEAD><BODY>";
  Write(head);
}

void THTMLExport::WriteSummaryHeader() {
  std::string text = "<h1 align=\"center\">";
  AppendHtmlEncoded(text, Settings().TitleLine);
  text += "</h1>";
  // A result list has no folder, hence no header and drive lines: no empty
  // headings then.
  if (!Settings().HeaderLine.empty()) {
    text += "<h1 align=\"center\">";
    AppendHtmlEncoded(text, Settings().HeaderLine);
    text += "</h1>";
  }
  if (!Settings().DriveLine.empty()) {
    text += "<h3>";
    AppendWithBlanksAsNbsp(text, Settings().DriveLine);
    text += "</h3>";
  }
  Write(text);
}

void THTMLExport::WriteHeaderRow(const std::vector<TExportColumn>& pColumns) {
  std::string row = "<tr>";
  for (size_t i = 0; i < pColumns.size(); ++i) {
    const TExportColumn& column = pColumns[i];
    int32_t width = column.Width;
    // ProcessNode must add the same amount: in the dynamic form the header and each row are
    // separate tables with a fixed layout, and their columns line up only while the widths agree.
    // A Width of 20 becomes 80 in both.
    if (i == 0 && fIsDynamic)
      width += 60;
    row += i == 0 ? "<th class=\"first-col\"" : "<th";
    row += fmt::format(" width=\"{}\"{}>", width, AlignAttribute(column.Alignment));
    AppendHtmlEncoded(row, column.Caption);
    row += "</th>";
  }
  row += "</tr>\r\n";
  Write(row);
}

void THTMLExport::BeginList(IExportRowSource& pSource) {
  const std::string caption = pSource.Caption();
  if (!caption.empty()) {
    std::string text = "<p>&nbsp;</p><h3><b>";
    AppendHtmlEncoded(text, caption);
    text += "</b></h3>";
    Write(text);
  }
  // The header gets a closed table of its own here because each row brings its own. What is left
  // open, the div or the static table, is closed by EndList, which tests the same flag.
  if (fIsDynamic) {
    Write("<div id=\"container\">");
    if (Media().WantsColumnHeaders()) {
      Write("<table>");
      WriteHeaderRow(pSource.Columns());
      Write("</table>");
    }
  } else {
    Write("<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\">");
    if (Media().WantsColumnHeaders())
      WriteHeaderRow(pSource.Columns());
  }
}

void THTMLExport::EndList(IExportRowSource&) {
  if (fIsDynamic)
    WriteLine("</div>");
  else
    Write("</table>");
}

void THTMLExport::AppendCellText(std::string& pOut, const TExportColumn& pColumn, size_t pIndex,
                                 const std::string& pText, const TExportRow& pRow) {
  std::string encoded;
  // The first column and texts of 32 or more characters keep ordinary blanks and hyphens. A
  // shorter text such as "10 KB" becomes "10&nbsp;KB", and a hyphen becomes the non-breaking one.
  if (pIndex > 0 && CharCount(pText) < 32) {
    // Short values never wrap.
    for (char c : pText) {
      if (c == ' ')
        encoded += "&nbsp;";
      else if (c == '-')
        encoded += "&#8209;";
      else
        AppendHtmlEncoded(encoded, std::string_view(&c, 1));
    }
  } else {
    AppendHtmlEncoded(encoded, pText);
  }
  // Without a path there is nothing to link to, so such a row shows plain text even in a path
  // column.
  if (Media().UseHyperLinks && IsPathColumn(pColumn.Id) && !pRow.Path.empty()) {
    pOut += "<a href=\"";
    // A file on a network mount is linked by its share, which names it on
    // every machine of the network.
    pOut += FileUri(fShares.ToUNC(pRow.Path));
    pOut += "\">";
    pOut += encoded;
    pOut += "</a>";
    return;
  }
  pOut += encoded;
}

void THTMLExport::ProcessNode(const TExportRow& pRow, IExportRowSource& pSource) {
  const auto& columns = pSource.Columns();
  // Read before the counter goes up, so the first row counted stays plain and the second is
  // shaded. The dynamic form has no shading.
  const bool zebra = !fIsDynamic && (fRowCounter % 2) == 1;
  ++fRowCounter;
  // One member string is refilled for each row, so that its buffer can be reused.
  fLine.clear();
  if (fIsDynamic)
    fLine += "<table>";
  fLine += "<tr>";
  for (size_t i = 0; i < columns.size(); ++i) {
    const TExportColumn& column = columns[i];
    int32_t width = column.Width;
    if (i == 0 && fIsDynamic)
      width += 60;
    std::string_view classAttribute = i == 0 ? "class=\"first-col\"" : "";
    if (zebra)
      classAttribute = "style=\"background-color: #f2f2f2\"";
    // Left is what a td does by itself, so it needs no attribute. The first column stays left
    // whatever its Alignment says.
    fLine += fmt::format("<td{} {} width=\"{}\">",
                         column.Alignment == TExportAlignment::taLeftJustify || i == 0
                             ? std::string_view()
                             : AlignAttribute(column.Alignment),
                         classAttribute, width);
    if (i == 0) {
      fLine += "<span></span>&nbsp;";
      if (const std::string icon = IconClassOf(pRow.ImageIndex); !icon.empty())
        fLine += fmt::format("<img src=\"{}\" class=\"{}\" alt=\"\">&nbsp;", kTransparentGif, icon);
    }
    // A row with fewer cells than columns gets empty ones, which keeps the table's shape; surplus
    // cells are not written.
    AppendCellText(fLine, column, i, i < pRow.Cells.size() ? pRow.Cells[i] : std::string(), pRow);
    fLine += "</td>";
  }
  fLine += "</tr>";
  if (fIsDynamic)
    fLine += "</table>";
  Write(fLine);
}

void THTMLExport::WriteSectionBreak() {
  Write("<p>&nbsp;</p>\r\n\r\n");
}

// The picture rules can only be written now, when every row has named its classes. kReportClose
// must stay the last output, because PrepareAppend looks for it at the end of the file when a
// later export appends.
void THTMLExport::Finish() {
  if (!fIconStyles.empty()) {
    Write("<style type=\"text/css\">");
    Write(fIconStyles);
    Write("</style>");
  }
  Write(kReportClose);
}

} // namespace norvane
