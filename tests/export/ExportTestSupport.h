// What the export tests share: a row source over a fixed table, a small
// tree of result rows, a private folder, file reading, and running the
// independent readers (Python's csv module, csvkit, html5lib, tidy).
#pragma once

#include "export/ExportFramework.h"
#include "foundation/ItemModelTypes.h"
#include "tests/support/TempFiles.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace norvane::test {

/// Rows from a table: each row's cells, its path, picture, values and level.
class TTableSource : public IExportRowSource {
public:
  struct TEntry {
    TEntry(std::vector<std::string> pCells, std::string pPath, int32_t pImageIndex = -1,
           std::vector<int64_t> pValues = {}, int32_t pLevel = 0)
        : Cells(std::move(pCells)), Path(std::move(pPath)), ImageIndex(pImageIndex),
          Values(std::move(pValues)), Level(pLevel) {}
    std::vector<std::string> Cells;
    std::string Path;
    int32_t ImageIndex = -1;
    std::vector<int64_t> Values;
    int32_t Level = 0;
    std::vector<TExportCellStyle> Styles;
  };
  TTableSource(std::vector<TExportColumn> pColumns, std::vector<TEntry> pRows,
               std::string pCaption = {})
      : fColumns(std::move(pColumns)), fRows(std::move(pRows)), fCaption(std::move(pCaption)) {}
  const std::vector<TExportColumn>& Columns() const override { return fColumns; }
  std::string Caption() const override { return fCaption; }
  TExportSort Sort() const override { return SortState; }
  bool RootIsHidden() const override { return HiddenRoot; }
  int64_t RowCount() const override { return static_cast<int64_t>(fRows.size()); }
  bool Next(TExportRow& pRow) override {
    if (fNext >= fRows.size())
      return false;
    pRow.Cells = fRows[fNext].Cells;
    pRow.Path = fRows[fNext].Path;
    pRow.ImageIndex = fRows[fNext].ImageIndex;
    pRow.Values = fRows[fNext].Values;
    pRow.Level = fRows[fNext].Level;
    pRow.Styles = fRows[fNext].Styles;
    pRow.IsLast = ++fNext == fRows.size();
    return true;
  }

  /// The sort the list reports, and whether its root is hidden.
  TExportSort SortState;
  bool HiddenRoot = false;

private:
  std::vector<TExportColumn> fColumns;
  std::vector<TEntry> fRows;
  std::string fCaption;
  size_t fNext = 0;
};

inline TExportColumn Column(TViewType pType, std::string pCaption, int32_t pWidth,
                            TExportAlignment pAlignment = TExportAlignment::taLeftJustify) {
  return TExportColumn{MetaDataColumn(pType), std::move(pCaption), pAlignment, pWidth};
}

/// The columns of the tree: Name, Folder Path, Size (right-aligned), Type.
inline std::vector<TExportColumn> TreeColumns() {
  return {Column(TViewType::vt_Name, "Name", 16),
          Column(TViewType::vt_DisplayPathWithoutName, "Folder Path", 20),
          Column(TViewType::vt_Size, "Size", 8, TExportAlignment::taRightJustify),
          Column(TViewType::vt_FileType, "Type", 12)};
}

/// A small tree as a result list shows it: its folders and its files, in
/// the list's order, with a name that holds markup and quotes.
inline std::shared_ptr<TTableSource> TreeSource() {
  return std::make_shared<TTableSource>(
      TreeColumns(),
      std::vector<TTableSource::TEntry>{
          {{"docs", "/data/tree", "4 KB", "Folder"}, "/data/tree/docs"},
          {{"notes.txt", "/data/tree/docs", "1 KB", "Text Document"}, "/data/tree/docs/notes.txt"},
          {{"a\"<b>&c.txt", "/data/tree/docs", "0 KB", "Text Document"},
           "/data/tree/docs/a\"<b>&c.txt"},
          {{"photos 2024", "/data/tree", "2,048 KB", "Folder"}, "/data/tree/photos 2024"},
          {{"a very long picture name.jpeg", "/data/tree/photos 2024", "2,047 KB", "JPEG image"},
           "/data/tree/photos 2024/a very long picture name.jpeg"},
          {{"readme", "/data/tree", "12 KB", "File"}, "/data/tree/readme"}},
      "Search results");
}

inline std::string RunCommand(const std::string& pCommand, int& pStatus) {
  std::string output;
  FILE* pipe = popen(pCommand.c_str(), "r");
  if (!pipe) {
    pStatus = -1;
    return output;
  }
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, got);
  const int status = pclose(pipe);
  pStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

inline bool HaveProgram(const std::string& pName) {
  int status = 0;
  RunCommand("command -v " + pName + " >/dev/null 2>&1", status);
  return status == 0;
}

/// Debian's Python, which has the distribution's html5lib.
inline const char* SystemPython() {
  return "/usr/bin/python3";
}

/// A shell-quoted argument.
inline std::string ShellQuote(std::string_view pText) {
  std::string out = "'";
  for (char c : pText) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

} // namespace norvane::test
