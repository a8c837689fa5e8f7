/*
 * Writes lists as plain text, CSV, aligned columns or bare paths into the exporter's sink.
 * Initialize comes first and marks a new file as UTF-8, BeginList then writes what stands above
 * the rows, and ProcessNode adds one row at a time. The formats share this frame and differ mainly
 * in how AppendRowText joins the cells. Widths in the aligned format are counted in code points,
 * not bytes, through the offsets from CodePointStarts.
 */
#include "export/TextExport.h"

#include "export/ExportFormatting.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"

#include <algorithm>

namespace norvane {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kUnderscoreLine = "________________________________________________";
constexpr std::string_view kLeftToRightMark = "\u200E";
constexpr std::string_view kEllipsis = "\u2026";

// The byte offsets of the code points of a UTF-8 text, and its end.
std::vector<size_t> CodePointStarts(std::string_view pText) {
  // Entry k is the byte length of the first k code points, and there is one entry more than code
  // points: "aé" gives 0, 1, 3. Callers can therefore cut at any count up to the full length
  // without splitting a character.
  std::vector<size_t> starts;
  for (size_t i = 0; i < pText.size(); ++i)
    if ((static_cast<unsigned char>(pText[i]) & 0xC0) != 0x80)
      starts.push_back(i);
  starts.push_back(pText.size());
  return starts;
}

// pLength is the length in code points, since the byte size would give too few blanks for
// non-ASCII text. Every alignment other than left puts all blanks in front.
std::string Pad(std::string_view pText, size_t pLength, size_t pWidth,
                TExportAlignment pAlignment) {
  std::string out;
  const size_t blanks = pWidth > pLength ? pWidth - pLength : 0;
  if (pAlignment != TExportAlignment::taLeftJustify)
    out.append(blanks, ' ');
  out += pText;
  if (pAlignment == TExportAlignment::taLeftJustify)
    out.append(blanks, ' ');
  return out;
}

} // namespace

// --- TBaseTextExport -----------------------------------------------------------------------

void TBaseTextExport::Initialize() {
  // Appending to a file with content must not put a byte-order mark in its middle.
  if (StartedEmpty())
    Write(kByteOrderMark);
}

void TBaseTextExport::WriteReportSeparator() {
  WriteLine();
  WriteLine();
  WriteLine(kUnderscoreLine);
}

void TBaseTextExport::WriteSummaryHeader() {
  // A new file holds at most its byte-order mark.
  if (Sink().Position() > 5)
    WriteReportSeparator();
  WriteLine(Settings().TitleLine);
  // The header and drive lines of a folder export; a result list has none.
  WriteLine("  " + Settings().HeaderLine);
  WriteLine(Settings().DriveLine);
  WriteLine();
}

void TBaseTextExport::BeginList(IExportRowSource& pSource) {
  if (Media().WantsSummary()) {
    const std::string caption = pSource.Caption();
    if (!caption.empty()) {
      WriteLine(caption);
      WriteLine();
    }
  } else if (MediaType() != TMediaType::cmCSV && Sink().Position() > 5) {
    // Sets a further list apart from the content before it. CSV is left out, because a reader
    // would take these lines for rows.
    WriteReportSeparator();
  }
}

void TBaseTextExport::WriteSectionBreak() {
  WriteLine();
  WriteLine();
}

void TBaseTextExport::AppendRowText(std::string& pLine, const TExportRow& pRow,
                                    const std::vector<TExportColumn>& pColumns) {
  const std::string separator = GetSeparator();
  // Stops at the shorter of columns and cells, so missing cells leave no trailing separators here.
  for (size_t i = 0; i < pColumns.size() && i < pRow.Cells.size(); ++i) {
    if (i > 0)
      pLine += separator;
    pLine += pRow.Cells[i];
  }
}

void TBaseTextExport::ProcessNode(const TExportRow& pRow, IExportRowSource& pSource) {
  // The buffer is a member and keeps its memory from row to row, so it must be emptied first.
  fLine.clear();
  AppendRowText(fLine, pRow, pSource.Columns());
  // A row without text leaves no blank line in the output.
  if (fLine.empty())
    return;
  fLine += "\r\n";
  Write(fLine);
}

// --- TTextExport and TCSVExport ------------------------------------------------------------

void TTextExport::BeginList(IExportRowSource& pSource) {
  // The base comes first, so that the caption or separator stands above the column headers.
  TBaseTextExport::BeginList(pSource);
  if (Media().WantsColumnHeaders())
    WriteLine(HeaderRowText(pSource.Columns(), GetSeparator()));
}

void TCSVExport::BeginList(IExportRowSource& pSource) {
  TBaseTextExport::BeginList(pSource);
  if (!Media().WantsColumnHeaders())
    return;
  const std::string separator = GetSeparator();
  std::string line;
  const auto& columns = pSource.Columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0)
      line += separator;
    // Captions take the same path as the cells, so a caption holding the separator is treated like
    // such a cell.
    AppendCsvCell(line, columns[i].Caption, separator);
  }
  WriteLine(line);
}

void TCSVExport::AppendRowText(std::string& pLine, const TExportRow& pRow,
                               const std::vector<TExportColumn>& pColumns) {
  const std::string& separator = Media().ListSeparator;
  // Runs over all columns: a row with 2 cells under 4 columns still gets 3 separators, and the
  // fields stay under their headers.
  for (size_t i = 0; i < pColumns.size(); ++i) {
    if (i > 0)
      pLine += separator;
    if (i < pRow.Cells.size())
      AppendCsvCell(pLine, pRow.Cells[i], separator);
  }
}

// --- TFormattedTextExport ------------------------------------------------------------------

std::string TFormattedTextExport::FitCell(std::string_view pText, int32_t pWidth,
                                          TExportAlignment pAlignment, bool pIsPath) {
  if (pWidth <= 0)
    return {};
  const size_t width = static_cast<size_t>(pWidth);
  const std::vector<size_t> starts = CodePointStarts(pText);
  const size_t length = starts.size() - 1;
  if (length <= width)
    return Pad(pText, length, width, pAlignment);
  std::string cut;
  if (pIsPath) {
    // The middle of a path goes: its start and its name stay readable.
    const size_t head = (width - 1) / 2;
    // The ellipsis takes one place: width 10 keeps 4 code points in front and 5 at the end. Width
    // 1 leaves only the ellipsis.
    const size_t tail = width - 1 - head;
    cut = std::string(pText.substr(0, starts[head]));
    cut += kEllipsis;
    cut += pText.substr(starts[length - tail]);
  } else if (pAlignment == TExportAlignment::taLeftJustify) {
    cut = std::string(pText.substr(0, starts[width - 1]));
    cut += kEllipsis;
  } else {
    // Text that is not left-aligned keeps its end: "12345678" in width 5 becomes the ellipsis and
    // "5678".
    cut = std::string(kEllipsis);
    cut += pText.substr(starts[length - width + 1]);
  }
  return cut;
}

std::vector<std::string> TFormattedTextExport::WrapCaption(std::string_view pCaption,
                                                           int32_t pWidth) {
  // At least 1, because with a width of 0 nothing would be taken and the loop would not end.
  const size_t width = static_cast<size_t>(std::max<int32_t>(pWidth, 1));
  std::vector<std::string> lines;
  std::string_view rest = pCaption;
  while (true) {
    const std::vector<size_t> starts = CodePointStarts(rest);
    const size_t length = starts.size() - 1;
    // Breaks by count, not at words: "File size" in width 5 gives "File " and "size ". An empty
    // caption still gives one line of blanks.
    const size_t take = std::min(length, width);
    std::string line(rest.substr(0, starts[take]));
    lines.push_back(Pad(line, take, width, TExportAlignment::taLeftJustify));
    rest.remove_prefix(starts[take]);
    while (!rest.empty() && rest.front() == ' ')
      rest.remove_prefix(1);
    if (rest.empty())
      break;
  }
  return lines;
}

void TFormattedTextExport::BeginList(IExportRowSource& pSource) {
  TBaseTextExport::BeginList(pSource);
  if (!Media().WantsColumnHeaders())
    return;
  const auto& columns = pSource.Columns();
  const std::string separator = GetSeparator();
  std::vector<std::vector<std::string>> wrapped;
  size_t lines = 1;
  for (const TExportColumn& column : columns) {
    wrapped.push_back(WrapCaption(column.Caption, column.Width));
    // The tallest caption sets the number of header lines; shorter ones are filled with blanks
    // below, so the columns to their right stay in place.
    lines = std::max(lines, wrapped.back().size());
  }
  for (size_t line = 0; line < lines; ++line) {
    std::string text;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0)
        text += separator;
      if (line < wrapped[i].size())
        text += wrapped[i][line];
      else
        text.append(static_cast<size_t>(std::max<int32_t>(columns[i].Width, 1)), ' ');
    }
    WriteLine(text);
  }
  std::string underline;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0)
      underline += separator;
    underline.append(static_cast<size_t>(std::max<int32_t>(columns[i].Width, 0)), '-');
  }
  WriteLine(underline);
}

void TFormattedTextExport::AppendRowText(std::string& pLine, const TExportRow& pRow,
                                         const std::vector<TExportColumn>& pColumns) {
  const std::string& separator = Media().ListSeparator;
  for (size_t i = 0; i < pColumns.size(); ++i) {
    if (i > 0)
      pLine += separator;
    // Keeps cells with right-to-left text from changing the visible order of the columns. The mark
    // has no width and is not counted by FitCell.
    pLine += kLeftToRightMark;
    const TViewType type = static_cast<TViewType>(pColumns[i].Id.PropertyId);
    // A property number is read as a view type only together with this format id; the same number
    // from another set must not be cut like a path.
    const bool isPath = pColumns[i].Id.FormatId == cMetaDataFormatId &&
                        (type == TViewType::vt_Name || type == TViewType::vt_DisplayPath ||
                         type == TViewType::vt_DisplayPathWithoutName ||
                         type == TViewType::vt_LocalPathOnRemoteSystem);
    // A missing cell becomes blanks of the column's width, so the following cells keep their
    // position.
    pLine += FitCell(i < pRow.Cells.size() ? std::string_view(pRow.Cells[i]) : std::string_view(),
                     pColumns[i].Width, pColumns[i].Alignment, isPath);
  }
}

// --- TPathListExport -----------------------------------------------------------------------

TPathListExport::TPathListExport(std::string pFilePath, bool pNulSeparated)
    : TBaseTextExport(std::move(pFilePath)), fNulSeparated(pNulSeparated) {}

void TPathListExport::Initialize() {
  // In a NUL-separated list the byte-order mark would become part of the first path.
  if (!fNulSeparated)
    TBaseTextExport::Initialize();
}

void TPathListExport::ProcessNode(const TExportRow& pRow, IExportRowSource&) {
  if (pRow.Path.empty())
    return;
  if (fNulSeparated) {
    Write(pRow.Path);
    // The length is given explicitly, since a view made from the literal alone would end before
    // the NUL and be empty.
    Write(std::string_view("\0", 1));
    return;
  }
  // In a list of lines such a path would read as two, so it is left out and remembered in
  // fRefused. The NUL-separated form can hold it and has already returned.
  if (pRow.Path.find_first_of("\r\n") != std::string::npos) {
    fRefused.push_back(pRow.Path);
    return;
  }
  WriteLine(pRow.Path);
}

} // namespace norvane
