/*
 * Appends each header or row to the plain text, CSV and HTML strings in one pass, so the three
 * forms hold the same lines in the same order.
 */
#include "export/TreeCopyFormat.h"

#include "export/ExportFormatting.h"

namespace norvane {

void TTreeCopyFormat::AddHeader(const std::vector<std::string>& pCaptions) {
  AddLine(0, pCaptions, true);
}

void TTreeCopyFormat::AddRow(uint32_t pLevel, const std::vector<std::string>& pCells) {
  AddLine(pLevel, pCells, false);
}

void TTreeCopyFormat::AddLine(uint32_t pLevel, const std::vector<std::string>& pCells,
                              bool pHeader) {
  fHtml += "<tr>";
  for (size_t i = 0; i < pCells.size(); ++i) {
    if (i > 0) {
      fText += '\t';
      fCsv += kCsvSeparator;
    } else {
      // Two blanks per level: a row at level 2 starts with four. The CSV form gets no indent, so
      // its first cell holds the bare text.
      for (uint32_t level = 0; level < pLevel; ++level)
        fText += "  ";
    }
    fText += pCells[i];
    AppendCsvCell(fCsv, pCells[i], kCsvSeparator);
    fHtml += pHeader ? "<th>" : "<td>";
    if (i == 0)
      for (uint32_t level = 0; level < pLevel; ++level)
        fHtml += "&nbsp;&nbsp;";
    AppendHtmlEncoded(fHtml, pCells[i]);
    fHtml += pHeader ? "</th>" : "</td>";
  }
  fHtml += "</tr>";
  fText += "\r\n";
  fCsv += "\r\n";
}

} // namespace norvane
