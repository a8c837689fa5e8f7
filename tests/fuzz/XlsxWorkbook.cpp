// Feeds arbitrary files to the workbook reader that appending uses: it must
// either read them or refuse them with EXlsxReadError, never crash, hang or
// raise anything else. A workbook it reads is written again through the
// writer and read back: the sheets, their cells and their pictures must be
// the same. The
// first byte 'T' instead feeds the rest to the cell-text rule, whose escapes
// must read back as the text.
#include "export/XlsxWorkbook.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace norvane;

namespace {

std::string TempPath(const char* pName) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/norvane-fuzz-" + std::to_string(::getpid()) + "-" +
         pName;
}

// The cells that hold something (styled blanks may lose a style the
// writer drops past its format limit).
std::vector<TXlsxSheetContent::TCell> Filled(const TXlsxSheetContent& pSheet) {
  std::vector<TXlsxSheetContent::TCell> cells;
  for (const auto& cell : pSheet.Cells)
    if (cell.Kind != TXlsxSheetContent::TCell::TKind::Text || !cell.Text.empty())
      cells.push_back(cell);
  return cells;
}

bool SameCells(const TXlsxSheetContent& pA, const TXlsxSheetContent& pB) {
  const auto a = Filled(pA);
  const auto b = Filled(pB);
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Row != b[i].Row || a[i].Column != b[i].Column || a[i].Kind != b[i].Kind)
      return false;
    // Texts as the format holds them (valid UTF-8, at most 32,767 characters).
    if (a[i].Kind == TXlsxSheetContent::TCell::TKind::Text &&
        XlsxDecodeText(XlsxCellText(a[i].Text)) != b[i].Text)
      return false;
  }
  return true;
}

// The pictures at their cells with their bytes.
bool SamePictures(const TXlsxSheetContent& pA, const TXlsxSheetContent& pB) {
  if (pA.Pictures.size() != pB.Pictures.size())
    return false;
  for (size_t i = 0; i < pA.Pictures.size(); ++i)
    if (pA.Pictures[i].Row != pB.Pictures[i].Row ||
        pA.Pictures[i].Column != pB.Pictures[i].Column ||
        pA.Pictures[i].Image != pB.Pictures[i].Image)
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const std::string input(reinterpret_cast<const char*>(pData), pSize);
  if (!input.empty() && input.front() == 'T') {
    const std::string text = input.substr(1);
    // Valid UTF-8 without the escapes' own form reads back unchanged.
    const std::string escaped = XlsxCellText(text);
    if (XlsxCellText(XlsxDecodeText(escaped)) != escaped)
      std::abort();
    return 0;
  }
  const std::string path = TempPath("in.xlsx");
  const std::string copy = TempPath("out.xlsx");
  { std::ofstream(path, std::ios::binary) << input; }
  try {
    TXlsxBookContent book = ReadXlsxWorkbook(path);
    const TXlsxBookContent kept = book;
    {
      TXlsxWorkbook writer(copy, {}, "fuzz");
      writer.SetOldContent(std::move(book));
      writer.Commit();
    }
    const TXlsxBookContent again = ReadXlsxWorkbook(copy);
    if (again.Sheets.size() != kept.Sheets.size())
      std::abort();
    for (size_t i = 0; i < kept.Sheets.size(); ++i)
      if (again.Sheets[i].Name != kept.Sheets[i].Name || !SameCells(kept.Sheets[i], again.Sheets[i]) ||
          !SamePictures(kept.Sheets[i], again.Sheets[i]))
        std::abort();
  } catch (const EXlsxReadError&) {
  }
  ::unlink(path.c_str());
  ::unlink(copy.c_str());
  return 0;
}
