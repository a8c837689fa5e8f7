// Feeds arbitrary texts to the cell rules of the exports: a CSV cell must
// read back (by an RFC 4180 reader written here from the RFC) as exactly
// the text, with the apostrophe of a guarded formula, and never split a row;
// an HTML-encoded text and a file URI must hold no character that could end
// an element or an attribute. Any difference is a finding.
#include "export/ExportFormatting.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace norvane;

namespace {

// One field of a CSV line from its start; false when it is not well formed
// or does not reach the end of the text.
bool ReadField(std::string_view pCell, std::string_view pSeparator, std::string& pField) {
  pField.clear();
  if (pCell.empty() || pCell.front() != '"') {
    // An unquoted field holds neither a quote, CR, LF nor the separator.
    if (pCell.find_first_of("\"\r\n") != std::string_view::npos ||
        pCell.find(pSeparator) != std::string_view::npos)
      return false;
    pField = pCell;
    return true;
  }
  size_t i = 1;
  while (i < pCell.size()) {
    if (pCell[i] == '"') {
      if (i + 1 < pCell.size() && pCell[i + 1] == '"') {
        pField += '"';
        i += 2;
        continue;
      }
      return i + 1 == pCell.size();
    }
    pField += pCell[i++];
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  if (pSize < 1)
    return 0;
  static constexpr std::string_view separators[] = {",", ";", "\t", "|", " "};
  const std::string_view separator = separators[pData[0] % 5];
  const std::string_view text(reinterpret_cast<const char*>(pData + 1), pSize - 1);

  std::string field;
  const std::string cell = CsvCell(text, separator);
  if (!ReadField(cell, separator, field))
    std::abort();
  const std::string expected = LooksLikeFormula(text) ? "'" + std::string(text) : std::string(text);
  if (field != expected)
    std::abort();

  const std::string html = HtmlEncode(text);
  if (html.find_first_of("<>\"'") != std::string::npos)
    std::abort();
  const std::string uri = FileUri(text);
  if (uri.find_first_of("<>\"'&# \r\n") != std::string::npos)
    std::abort();
  return 0;
}
