// The forms in which a list view's content goes to the clipboard: plain
// text (cells joined by a tab, the first one indented by level), CSV (cells
// joined by ";", quoted as RFC 4180 says, formulas guarded, UTF-8 for
// text/csv) and an HTML table (every text encoded) for text/html. The view
// hands over its cell texts row by row; the builder keeps only the three
// texts.
//
// Used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class TTreeCopyFormat {
public:
  /// The separator of the CSV form.
  static constexpr std::string_view kCsvSeparator = ";";

  /// The header line of the column captions.
  void AddHeader(const std::vector<std::string>& pCaptions);
  /// One row at pLevel (0 for top-level rows).
  void AddRow(uint32_t pLevel, const std::vector<std::string>& pCells);

  /// Rows end in CR LF.
  const std::string& Text() const { return fText; }
  const std::string& Csv() const { return fCsv; }
  /// The HTML fragment: one table.
  std::string HtmlFragment() const { return fHtml + "</table>"; }

private:
  void AddLine(uint32_t pLevel, const std::vector<std::string>& pCells, bool pHeader);

  std::string fText;
  std::string fCsv;
  std::string fHtml = "<table>";
};

} // namespace norvane
