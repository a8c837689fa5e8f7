// A result block of named rows for tests of lists and views: its items are
// plain items (full path: the root's path, or "/" without a root, then the
// name; the row's size), counted as they are made.
#pragma once

#include "model/HierarchicalObject.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/search/ResultBlock.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace norvane::test {

// Turns a list of rows into the columns TResultBlock is constructed from: all names run together
// in one string, the end offset of each name, the sizes and the flags. The helpers walk the rows
// in the same order, so one index means the same row in each column. MakeItem later builds an item
// from the block's own accessors, and that item refers back to the block by plain reference, so it
// must not be used after the block is gone.
class TTestBlock final : public TResultBlock {
public:
  struct TRow {
    std::string Name;
    int64_t Size = 1;
    bool Folder = false;
  };
  TTestBlock(std::shared_ptr<IHierarchicalRoot> pRoot, const std::vector<TRow>& pRows)
      : TResultBlock(NamesOf(pRows), EndsOf(pRows), SizesOf(pRows), FlagsOf(pRows)),
        fRoot(std::move(pRoot)) {}
  /// Rows of pNames, each name's length its size.
  static std::shared_ptr<TTestBlock> Make(std::shared_ptr<IHierarchicalRoot> pRoot,
                                          const std::vector<std::string>& pNames) {
    std::vector<TRow> rows;
    for (const std::string& name : pNames)
      rows.push_back({name, static_cast<int64_t>(name.size()), false});
    return std::make_shared<TTestBlock>(std::move(pRoot), rows);
  }
  /// The items made so far.
  int Made() const { return fMade.load(); }

protected:
  std::unique_ptr<IHierarchicalObject> MakeItem(uint32_t pRow) override {
    // Counts calls, not distinct rows: a second item made for the same row adds one again.
    ++fMade;
    auto item = std::make_unique<TRowItem>(*this, pRow, fRoot);
    const std::string folder = fRoot ? fRoot->GetPath() : std::string();
    item->SetFullPath(folder + "/" + std::string(Name(pRow)));
    // A folder's item gets no size here, even if its row has one; the size still reaches the block
    // through SizesOf.
    if (IsFolder(pRow)) {
      item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x10));
    } else {
      item->SetSize(RawSize(pRow));
      item->SetAllocated(RawSize(pRow));
    }
    return item;
  }

private:
  struct TRowItem final : THierarchicalObject, IResultBlockRow {
    TRowItem(TResultBlock& pBlock, uint32_t pRow, std::shared_ptr<IHierarchicalRoot> pRoot)
        : THierarchicalObject(std::move(pRoot)), Block(pBlock), Row(pRow) {}
    TResultBlock& GetResultBlock() const noexcept override { return Block; }
    uint32_t GetResultRow() const noexcept override { return Row; }
    TResultBlock& Block;
    uint32_t Row;
  };
  // Static, like the helpers below, because the base is constructed from their results before this
  // class's own members exist.
  static std::string NamesOf(const std::vector<TRow>& pRows) {
    std::string names;
    for (const TRow& row : pRows)
      names += row.Name;
    return names;
  }
  static std::vector<uint32_t> EndsOf(const std::vector<TRow>& pRows) {
    std::vector<uint32_t> ends;
    // Running total: names "ab" and "cde" give ends 2 and 5, and an empty name repeats the end
    // before it.
    uint32_t end = 0;
    for (const TRow& row : pRows)
      ends.push_back(end += static_cast<uint32_t>(row.Name.size()));
    return ends;
  }
  static std::vector<int64_t> SizesOf(const std::vector<TRow>& pRows) {
    std::vector<int64_t> sizes;
    for (const TRow& row : pRows)
      sizes.push_back(row.Size);
    return sizes;
  }
  static std::vector<uint8_t> FlagsOf(const std::vector<TRow>& pRows) {
    std::vector<uint8_t> flags;
    for (const TRow& row : pRows)
      flags.push_back(row.Folder ? cFolderRow : 0);
    return flags;
  }

  std::shared_ptr<IHierarchicalRoot> fRoot;
  std::atomic<int> fMade{0};
};

} // namespace norvane::test
