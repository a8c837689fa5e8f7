// A small concrete shell list for the tests (the base list leaves the
// columns, the filling and the order to its descendants), over a folder of
// files the fixture writes into a temporary folder.
#pragma once

#include "shellui/BaseShellListView.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane::test {

/// A temporary folder, removed with its content at the end.
class TTempFolder {
public:
  TTempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvane-shellui-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  const std::string& Path() const { return fPath; }
  /// Writes a file of pSize bytes below the folder; its full path.
  std::string File(const std::string& pName, size_t pSize) const {
    const std::filesystem::path path = std::filesystem::path(fPath) / pName;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(pSize, 'x');
    return path.string();
  }

private:
  std::string fPath;
};

/// Lists one folder with the engine; columns Name, Size, Type, Date
/// modified; sorted by the items' own comparison.
class TTestShellList : public TVellBaseShellListView {
public:
  explicit TTestShellList(QWidget* pParent = nullptr) : TVellBaseShellListView(pParent) {
    CustomCompareFunc = [this](TVellCheckableListItem& pA, TVellCheckableListItem& pB) {
      const int result = pA.Compare(pB);
      return ReverseSortOrder() ? -result : result;
    };
  }

  void Open(const std::string& pFolder) {
    Vistrel().SetFolder(pFolder);
    if (Columns().Count() == 0)
      CreateColumns();
    BeginItemsUpdate();
    ClearItems();
    while (Vistrel().Next()) {
      TVellCheckableListItem* item = AddItem();
      item->SetAbsoluteItemIdList(Vistrel().AbsoluteItemIdList());
      item->SetComputedCaption(Vistrel().ObjectName());
    }
    EndItemsUpdate();
  }

  void CreateColumns() override {
    Columns().BeginUpdate();
    for (int n = 0; n < 4; ++n) {
      TColumnInfo info;
      Vistrel().GetColumnInfo(n, info);
      AddColumn(info);
    }
    Columns().EndUpdate();
    SetColumnsCreated(true);
    ++ColumnsCreations;
  }

  void FillItemData(TVellCheckableListItem& pItem, int, bool) override {
    const TItemIdListPtr& item = pItem.AbsoluteItemIdList();
    if (!item)
      return;
    const TItemIdListPtr folder = Vistrel().FolderIdList();
    TVistrel engine;
    engine.SetAbsoluteItemIdList(item);
    pItem.RawSubItems().clear();
    // In sub-item order, so that each text lands at its column's place.
    for (int subItem = 0; subItem < Columns().Count() - 1; ++subItem)
      if (const TVellShellListColumn* column = Columns().GetColumnBySubItemIndex(subItem)) {
        TVariant value;
        const std::string text = engine.GetColumnText(column->ShColumnId(), false, value);
        pItem.SetColumnValue(column->ShColumnId(), text, value);
      }
    pItem.SubItemsFilled = true;
  }

  void InitializeItem(TVellCheckableListItem& pItem) override {
    if (!pItem.SubItemsFilled)
      FillItemData(pItem, -1, false);
    if (Checkboxes() && pItem.CheckState() == TVellSelectionState::ssUnused)
      pItem.SetCheckState(TVellSelectionState::ssUnChecked);
    TVellBaseShellListView::InitializeItem(pItem);
  }

  /// The captions in row order.
  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (int i = 0; i < ItemCount(); ++i)
      captions.push_back(Item(i)->Caption());
    return captions;
  }
  /// The captions of the columns in visual order.
  std::vector<std::string> ColumnCaptions() {
    std::vector<std::string> captions;
    for (int i = 0; i < Columns().Count(); ++i)
      captions.push_back(Columns()[i].Caption());
    return captions;
  }
  int IndexOfCaption(const std::string& pCaption) const {
    for (int i = 0; i < ItemCount(); ++i)
      if (Item(i)->Caption() == pCaption)
        return i;
    return -1;
  }

  int ColumnsCreations = 0;
  using TVellBaseShellListView::keyPressEvent;
};

} // namespace norvane::test
