// View-model providers: what a view shows of an item, so that the screen and
// the exports agree — the text of a column, the value it sorts by, the
// comparison of two rows, the sort key of a row (the same order as bytes, for
// the tree's keyed sort), the row's style (colour, bold) and the number of
// children. IViewModelProvider<T> is the interface, TBaseViewModelProvider<T>
// the common behaviour, TDefaultHierarchicalViewModelProvider the provider of
// exports without a view, TViewModelComparer<T> a comparer over a provider.
//
// Providers read items and the settings singleton only; they take no lock
// and may run on any thread that paints, sorts or exports.
#pragma once

#include "concurrency/GenericsEnumerator.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/NaturalOrder.h"
#include "foundation/ShellColumnId.h"
#include "model/HierarchicalInterfaces.h"
#include "model/search/ResultBlock.h"
#include "platform/Guid.h"
#include "ui/UITypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace norvane {

/// A colour in the program's stored form ($00BBGGRR, red in the low byte).
constexpr TColor StyleRgb(int pRed, int pGreen, int pBlue) {
  return static_cast<TColor>(pRed | (pGreen << 8) | (pBlue << 16));
}

/// Something with a title (a provider: the title of a list and its export).
class IHasTitle {
public:
  static constexpr TGuid IID{"{5CC6F39B-CFCA-432B-8E70-673ED972904C}"};
  virtual ~IHasTitle() = default;
  /// The title; ms_UnSpecified asks for the plain title.
  virtual std::string GetTitle(TMarkState pMarkState) = 0;
  virtual std::string GetShortTitle() = 0;
};

class IRenamable {
public:
  static constexpr TGuid IID{"{E285756B-AC8C-4A08-8932-3B134C4908D6}"};
  virtual ~IRenamable() = default;
  virtual bool CanRename() = 0;
  virtual void Rename(const std::string& pNewName) = 0;
};

/// The direction of a provider's sort: +1, -1, or 0 while unset.
using TSortFactor = int8_t;

template <typename T> class IViewModelProvider : public IHasTitle {
public:
  static constexpr TGuid IID{"{F63E1E8C-097F-4EBD-9504-4FF7426D8641}"};
  using TItem = std::shared_ptr<T>;
  /// The children of an item; nullptr when it has none to offer.
  virtual std::shared_ptr<IEnumerable<TItem>> GetChildren(const TItem& pItem) = 0;
  virtual std::string GetText(const TItem& pItem, const TShellColumnId& pColumn,
                              const std::shared_ptr<IHierarchicalObject>& pRoot,
                              const TSizeFormat& pSizeFormat) = 0;
  virtual int64_t GetValue(const TItem& pItem, const TShellColumnId& pColumn,
                           const std::shared_ptr<IHierarchicalObject>& pRoot) = 0;
  /// Negative, 0 or positive; always the ascending order (consumers reverse
  /// it for a descending sort).
  virtual int Compare(const TItem& pItem1, const TItem& pItem2,
                      const std::shared_ptr<IHierarchicalObject>& pRoot) = 0;
  /// Bytes that order rows by the provider's sort column as Compare does
  /// (compared as unsigned bytes, a key before the longer keys it begins),
  /// the tie-break already oriented so that a consumer that reverses the
  /// keys for a descending sort still gets ascending names among equal
  /// values. Empty when no sort column is set (all rows equal). pKey
  /// arrives empty.
  virtual void GetSortKey(const TItem& pItem, const std::shared_ptr<IHierarchicalObject>& pRoot,
                          std::string& pKey) = 0;
  /// The key that orders rows whose GetSortKey keys are equal, as Compare
  /// does; a provider whose sort keys alone are the whole order leaves it
  /// empty. pKey arrives empty.
  virtual void GetSortTieKey(const TItem& pItem, const std::shared_ptr<IHierarchicalObject>& pRoot,
                             std::string& pKey) {
    (void)pItem;
    (void)pRoot;
    (void)pKey;
  }
  /// GetSortKey and GetSortTieKey of a result block's row, whose item need
  /// not be made for them (a sort asks this of every row). Here through the
  /// row's item; providers that read the block's values override both (and
  /// must then keep them equal to GetSortKey of the item).
  virtual void GetRowSortKey(TResultBlock& pBlock, uint32_t pRow,
                             const std::shared_ptr<IHierarchicalObject>& pRoot, std::string& pKey) {
    GetSortKey(RowItem(pBlock, pRow), pRoot, pKey);
  }
  virtual void GetRowSortTieKey(TResultBlock& pBlock, uint32_t pRow,
                                const std::shared_ptr<IHierarchicalObject>& pRoot,
                                std::string& pKey) {
    GetSortTieKey(RowItem(pBlock, pRow), pRoot, pKey);
  }
  virtual int64_t GetChildCount(const TItem& pItem, const TRecursionLevel& pRecursionLevel,
                                bool& pRecursive) = 0;
  virtual void GetStyleSettings(const TItem& pItem, const TShellColumnId& pColumn,
                                const std::shared_ptr<IHierarchicalObject>& pRoot,
                                TCustomStyleSettings& pStyles) = 0;
  virtual void SetSorting(const TShellColumnId& pColumn, TSortFactor pDirection) = 0;
  virtual TShellColumnId GetSortColumn() = 0;
  virtual TSortFactor GetSortDirection() = 0;
  /// A copy for background work (sorting preparation, export); nullptr
  /// when the provider cannot be copied.
  virtual std::shared_ptr<IViewModelProvider<T>> Clone() = 0;

protected:
  static TItem RowItem(TResultBlock& pBlock, uint32_t pRow) {
    if constexpr (std::is_same_v<T, IHierarchicalObject>)
      return pBlock.Item(pRow);
    else
      return std::dynamic_pointer_cast<T>(pBlock.Item(pRow));
  }
};

// --- The rules shared by all providers --------------------------------------------------

/// The column sets of the providers (own columns only).
bool IsSizeColumn(const TShellColumnId& pColumn);
bool IsPercentColumn(const TShellColumnId& pColumn);
bool IsDescendingFirstColumn(const TShellColumnId& pColumn);
bool IsChangeColumn(const TShellColumnId& pColumn);
/// The columns that show a path: cut in the middle when too long, so that
/// rows under one folder do not all show the same start.
bool IsPathColumn(const TShellColumnId& pColumn);

/// The text of a cell (the own Name column shows the item's Title text).
std::string ProviderText(IHierarchicalObject& pItem, const TShellColumnId& pColumn,
                         const TSizeFormat& pSizeFormat);
/// The value a cell sorts by; for vt_Cost the cost in millionths of the
/// currency unit.
int64_t ProviderValue(IHierarchicalObject& pItem, const TShellColumnId& pColumn);
/// The order of two items by pColumn: the model's comparison, ties in
/// ascending natural name order whatever pDirection (the tie is multiplied
/// by it, so a consumer that reverses the result reverses it back).
int ProviderCompare(IHierarchicalObject& pItem1, IHierarchicalObject& pItem2,
                    const TShellColumnId& pColumn, TSortFactor pDirection);
/// Which bytes of the sort key to append: all of them, or the key in two
/// parts (the head, and the tail that orders equal heads), whose
/// concatenation is the whole key. A sort that orders by heads and only then
/// by the tails of equal heads reads far fewer bytes: the tail of the name
/// column is the whole path.
enum class TSortKeyPart { skWhole, skHead, skTail };
/// The sort key of ProviderCompare's order (see IViewModelProvider).
void ProviderSortKey(IHierarchicalObject& pItem, const TShellColumnId& pColumn,
                     TSortFactor pDirection, std::string& pKey,
                     TSortKeyPart pPart = TSortKeyPart::skWhole);
/// The same key of a result block's row, read from the block where its
/// values suffice (the name, folder and size columns) and from the row's
/// item otherwise (made then); from the item alone once it was made, as
/// values set on it count.
void ProviderSortKey(TResultBlock& pBlock, uint32_t pRow, const TShellColumnId& pColumn,
                     TSortFactor pDirection, std::string& pKey,
                     TSortKeyPart pPart = TSortKeyPart::skWhole);
// AppendNaturalKey and its parts: foundation/NaturalOrder.h.

// --- The base provider ------------------------------------------------------------------

template <typename T>
class TBaseViewModelProvider : public IViewModelProvider<T>,
                               public IRenamable,
                               public std::enable_shared_from_this<TBaseViewModelProvider<T>> {
public:
  using TItem = std::shared_ptr<T>;
  explicit TBaseViewModelProvider(std::string pTitle) : fTitle(std::move(pTitle)) {}

  std::shared_ptr<IEnumerable<TItem>> GetChildren(const TItem& pItem) override {
    return std::dynamic_pointer_cast<IEnumerable<TItem>>(pItem);
  }
  std::string GetText(const TItem& pItem, const TShellColumnId& pColumn,
                      const std::shared_ptr<IHierarchicalObject>& pRoot,
                      const TSizeFormat& pSizeFormat) override {
    (void)pRoot;
    return pItem ? ProviderText(*pItem, pColumn, pSizeFormat) : std::string();
  }
  int64_t GetValue(const TItem& pItem, const TShellColumnId& pColumn,
                   const std::shared_ptr<IHierarchicalObject>& pRoot) override {
    (void)pRoot;
    return pItem ? ProviderValue(*pItem, pColumn) : cNoPlainValue;
  }
  int Compare(const TItem& pItem1, const TItem& pItem2,
              const std::shared_ptr<IHierarchicalObject>& pRoot) override {
    (void)pRoot;
    if (!pItem1 || !pItem2)
      return pItem1 ? 1 : (pItem2 ? -1 : 0);
    return ProviderCompare(*pItem1, *pItem2, GetSortColumn(), GetSortDirection());
  }
  void GetSortKey(const TItem& pItem, const std::shared_ptr<IHierarchicalObject>& pRoot,
                  std::string& pKey) override {
    (void)pRoot;
    if (pItem && GetSortColumn().IsValid())
      ProviderSortKey(*pItem, GetSortColumn(), GetSortDirection(), pKey, TSortKeyPart::skHead);
  }
  void GetSortTieKey(const TItem& pItem, const std::shared_ptr<IHierarchicalObject>& pRoot,
                     std::string& pKey) override {
    (void)pRoot;
    if (pItem && GetSortColumn().IsValid())
      ProviderSortKey(*pItem, GetSortColumn(), GetSortDirection(), pKey, TSortKeyPart::skTail);
  }
  void GetRowSortKey(TResultBlock& pBlock, uint32_t pRow,
                     const std::shared_ptr<IHierarchicalObject>& pRoot,
                     std::string& pKey) override {
    (void)pRoot;
    if (GetSortColumn().IsValid())
      ProviderSortKey(pBlock, pRow, GetSortColumn(), GetSortDirection(), pKey,
                      TSortKeyPart::skHead);
  }
  void GetRowSortTieKey(TResultBlock& pBlock, uint32_t pRow,
                        const std::shared_ptr<IHierarchicalObject>& pRoot,
                        std::string& pKey) override {
    (void)pRoot;
    if (GetSortColumn().IsValid())
      ProviderSortKey(pBlock, pRow, GetSortColumn(), GetSortDirection(), pKey,
                      TSortKeyPart::skTail);
  }
  int64_t GetChildCount(const TItem& pItem, const TRecursionLevel& pRecursionLevel,
                        bool& pRecursive) override {
    if (!pItem)
      return 1;
    pRecursive = true;
    int64_t count = pItem->GetPlainValue(MetaDataColumn(TViewType::vt_Folders));
    if (pRecursionLevel.HierarchicalObjectTypes.Contains(THierarchicalObjectType::htFile))
      count += pItem->GetPlainValue(MetaDataColumn(TViewType::vt_Files));
    return count;
  }
  void GetStyleSettings(const TItem& pItem, const TShellColumnId& pColumn,
                        const std::shared_ptr<IHierarchicalObject>& pRoot,
                        TCustomStyleSettings& pStyles) override;
  void SetSorting(const TShellColumnId& pColumn, TSortFactor pDirection) override {
    fSortColumn = pColumn;
    fSortDirection = pDirection;
  }
  TShellColumnId GetSortColumn() override { return fSortColumn; }
  TSortFactor GetSortDirection() override { return fSortDirection; }

  std::string GetTitle(TMarkState pMarkState) override {
    (void)pMarkState;
    return fTitle;
  }
  std::string GetShortTitle() override { return {}; }
  bool CanRename() override { return true; }
  void Rename(const std::string& pNewName) override { fTitle = pNewName; }

protected:
  std::string fTitle;
  TShellColumnId fSortColumn = MetaDataColumn(TViewType::vt_Name);
  TSortFactor fSortDirection = 0;
};

/// The provider of exports without a view: sorts by the SortBy setting.
class TDefaultHierarchicalViewModelProvider : public TBaseViewModelProvider<IHierarchicalElement> {
public:
  explicit TDefaultHierarchicalViewModelProvider(std::string pTitle)
      : TBaseViewModelProvider<IHierarchicalElement>(std::move(pTitle)) {}
  void SetSorting(const TShellColumnId&, TSortFactor) override {}
  TShellColumnId GetSortColumn() override;
  TSortFactor GetSortDirection() override;
  std::shared_ptr<IViewModelProvider<IHierarchicalElement>> Clone() override;

  /// The style rules of elements: colours of long paths and compression,
  /// bold by size, the colours of a comparison's change columns.
  static void CalculateStyleSettings(IHierarchicalObject& pElement, const TShellColumnId& pColumn,
                                     TCustomStyleSettings& pStyles);
  /// Growth red(ish), shrink green; none (the text keeps its colour) for
  /// no change.
  static std::optional<TColor> GetSizeIncreaseColor(int64_t pSize);
  /// Whether an item is large enough (BoldFactor, BoldFactorType) to show
  /// bold.
  static bool ToShowBold(IHierarchicalObject& pFolderData);
};

template <typename T>
void TBaseViewModelProvider<T>::GetStyleSettings(const TItem& pItem, const TShellColumnId& pColumn,
                                                 const std::shared_ptr<IHierarchicalObject>& pRoot,
                                                 TCustomStyleSettings& pStyles) {
  (void)pRoot;
  if (auto* element = dynamic_cast<IHierarchicalElement*>(pItem.get()))
    TDefaultHierarchicalViewModelProvider::CalculateStyleSettings(*element, pColumn, pStyles);
}

/// A comparer that sorts as a provider does, in its direction.
template <typename T> class TViewModelComparer {
public:
  TViewModelComparer(std::shared_ptr<IViewModelProvider<T>> pViewModelProvider,
                     std::shared_ptr<IHierarchicalObject> pRootElement)
      : fViewModelProvider(std::move(pViewModelProvider)), fRootElement(std::move(pRootElement)) {}
  int Compare(const std::shared_ptr<T>& pLeft, const std::shared_ptr<T>& pRight) const {
    return fViewModelProvider->Compare(pLeft, pRight, fRootElement) *
           fViewModelProvider->GetSortDirection();
  }

private:
  std::shared_ptr<IViewModelProvider<T>> fViewModelProvider;
  std::shared_ptr<IHierarchicalObject> fRootElement;
};

} // namespace norvane
