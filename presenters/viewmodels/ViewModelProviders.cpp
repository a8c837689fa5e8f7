#include "presenters/viewmodels/ViewModelProviders.h"

#include "foundation/NaturalOrder.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalComparer.h"
#include "model/metadata/ColumnInfoProvider.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeFormats.h"
#include "settings/DiskSpaceOptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace norvane {

namespace {

using VT = TViewType;

bool OwnType(const TShellColumnId& pColumn, VT& pType) {
  if (pColumn.FormatId != cMetaDataFormatId || pColumn.PropertyId >= cViewTypeCount)
    return false;
  pType = static_cast<VT>(pColumn.PropertyId);
  return true;
}

bool InSet(const TShellColumnId& pColumn, std::initializer_list<VT> pSet) {
  VT type{};
  if (!OwnType(pColumn, type))
    return false;
  for (VT member : pSet)
    if (member == type)
      return true;
  return false;
}

/// The columns the model compares by their plain numbers (file times are
/// signed tick counts, so their order is that of the numbers too).
bool IsRawValueColumn(const TShellColumnId& pColumn) {
  return InSet(pColumn, {VT::vt_Size,
                         VT::vt_Allocated,
                         VT::vt_CDSize,
                         VT::vt_Files,
                         VT::vt_LastChange,
                         VT::vt_LastAccess,
                         VT::vt_CreationDate,
                         VT::vt_CompressionRate,
                         VT::vt_DirLevel,
                         VT::vt_PathLength,
                         VT::vt_DirLevelAbsolute,
                         VT::vt_Wasted,
                         VT::vt_Folders,
                         VT::vt_AverageFileSize,
                         VT::vt_CurrentDate,
                         VT::vt_Hardlinks,
                         VT::vt_ADS,
                         VT::vt_OfficeLastSaveDate,
                         VT::vt_SizeChange,
                         VT::vt_SizeChangeLastWeek,
                         VT::vt_SizeChangeLastMonth,
                         VT::vt_FilesChange,
                         VT::vt_Cost,
                         VT::vt_VersionCount,
                         VT::vt_ImageIndex,
                         VT::vt_NameLength});
}

TVELLDiskSpaceGlobalOptions& Options() {
  return TVELLDiskSpaceGlobalOptions::Instance();
}

/// pColumn == MetaDataColumn(pType), as two words: a sort asks it of every
/// row, and the comparison of the GUID's bytes is a library call.
bool IsOwnColumn(const TShellColumnId& pColumn, VT pType) {
  static_assert(sizeof(TGuid) == 16);
  if (pColumn.PropertyId != static_cast<uint32_t>(pType))
    return false;
  uint64_t id[2];
  uint64_t own[2];
  std::memcpy(id, &pColumn.FormatId, sizeof id);
  std::memcpy(own, &cMetaDataFormatId, sizeof own);
  return id[0] == own[0] && id[1] == own[1];
}

/// An int64 as eight bytes that order as the numbers.
void AppendOrderedInt64(int64_t pValue, std::string& pKey) {
  const uint64_t bits = static_cast<uint64_t>(pValue) ^ (uint64_t{1} << 63);
  for (int shift = 56; shift >= 0; shift -= 8)
    pKey.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

} // namespace

bool IsSizeColumn(const TShellColumnId& pColumn) {
  return InSet(pColumn, {VT::vt_Size, VT::vt_Allocated, VT::vt_Wasted, VT::vt_CDSize,
                         VT::vt_AverageFileSize, VT::vt_ADS, VT::vt_SizeChange,
                         VT::vt_SizeChangeLastWeek, VT::vt_SizeChangeLastMonth});
}

bool IsPathColumn(const TShellColumnId& pColumn) {
  return InSet(pColumn, {VT::vt_DisplayPath, VT::vt_DisplayPathWithoutName,
                         VT::vt_EffectiveFullPath, VT::vt_PathWithoutName});
}

bool IsPercentColumn(const TShellColumnId& pColumn) {
  return InSet(pColumn, {VT::vt_Percent, VT::vt_CompressionRate, VT::vt_SizeChangePercent});
}

bool IsDescendingFirstColumn(const TShellColumnId& pColumn) {
  return InSet(pColumn,
               {VT::vt_Size, VT::vt_Allocated, VT::vt_Percent, VT::vt_Wasted, VT::vt_CDSize,
                VT::vt_Files, VT::vt_Folders, VT::vt_CompressionRate, VT::vt_AverageFileSize,
                VT::vt_ADS, VT::vt_SizeChange, VT::vt_SizeChangePercent, VT::vt_SizeChangeLastWeek,
                VT::vt_SizeChangeLastMonth, VT::vt_Cost});
}

bool IsChangeColumn(const TShellColumnId& pColumn) {
  return InSet(pColumn, {VT::vt_SizeChange, VT::vt_SizeChangePercent, VT::vt_SizeChangeLastWeek,
                         VT::vt_SizeChangeLastMonth, VT::vt_FilesChange});
}

namespace {

/// The comparer of one cell's value or text under pFilter, the size
/// columns' filter: the file types are read only for a filter by their
/// groups, the one rule that uses them (reading them sorted them per cell).
THierarchicalComparer CellComparer(const TShellColumnId& pFilter) {
  return THierarchicalComparer(
      TComparerSettings::FromGlobalOptions(pFilter.FormatId == ExtensionGroupFormatId));
}

} // namespace

int64_t ProviderValue(IHierarchicalObject& pItem, const TShellColumnId& pColumn) {
  TVELLDiskSpaceGlobalOptions& options = Options();
  if (pColumn == MetaDataColumn(VT::vt_Cost)) {
    const int64_t measure = pItem.GetPlainValue(options.GetCostViewType());
    if (measure == cNoPlainValue)
      return cNoPlainValue;
    // Millionths of the currency unit; nearbyint rounds halves to even.
    const double cost = static_cast<double>(measure) / static_cast<double>(int64_t{1} << 30) *
                        options.GetDefaultCostPerGB() * 1'000'000.0;
    return static_cast<int64_t>(std::nearbyint(cost));
  }
  const TShellColumnId filter = options.GetFilteredViewType();
  return CellComparer(filter).GetFilteredValue(pItem, pColumn, filter);
}

std::string ProviderText(IHierarchicalObject& pItem, const TShellColumnId& pColumn,
                         const TSizeFormat& pSizeFormat) {
  TVELLDiskSpaceGlobalOptions& options = Options();
  if (pColumn == MetaDataColumn(VT::vt_Cost)) {
    const int64_t value = ProviderValue(pItem, pColumn);
    if (value == cNoPlainValue)
      return {};
    return FormatScaledSize(static_cast<double>(value) / 1'000'000.0, pSizeFormat.Decimals,
                            pSizeFormat.IncludeUnit != TIncludeUnit::iuNoUnit,
                            options.GetDefaultCostUnit());
  }
  const TShellColumnId effective =
      pColumn == MetaDataColumn(VT::vt_Name) ? MetaDataColumn(VT::vt_Title) : pColumn;
  const TShellColumnId percentBase = options.GetDefaultViewTypeForPercent();
  const bool sizeLike =
      IsSizeColumn(pColumn) ||
      (!IsPercentColumn(effective) &&
       TBaseColumInfoProvider::ShouldIncludeRelativeViewType(pColumn) && IsSizeColumn(percentBase));
  if (sizeLike && pColumn == MetaDataColumn(VT::vt_SizeChange) &&
      percentBase == MetaDataColumn(VT::vt_Files)) {
    // The change is a number of files.
    const int64_t value = ProviderValue(pItem, pColumn);
    if (value == cNoValue)
      return {};
    std::string text = FormatWithThousands(value);
    if (pSizeFormat.IncludeUnit == TIncludeUnit::iuAlways)
      text = ConcatWithSeparator(text, TMetaDataHelper::GetCaption(VT::vt_Files), " ");
    return text;
  }
  if (sizeLike)
    return TSizeFormatHelper::FormatSize(pSizeFormat, ProviderValue(pItem, pColumn));
  const TShellColumnId filter = options.GetFilteredViewType();
  return CellComparer(filter).GetFilteredFormattedString(pItem, effective, filter, pSizeFormat);
}

int ProviderCompare(IHierarchicalObject& pItem1, IHierarchicalObject& pItem2,
                    const TShellColumnId& pColumn, TSortFactor pDirection) {
  const THierarchicalComparer comparer(TComparerSettings::FromGlobalOptions());
  if (const int result = comparer.Compare(pItem1, pItem2, pColumn, false); result != 0)
    return result;
  const TShellColumnId name = MetaDataColumn(VT::vt_Name);
  return CompareTextNatural(pItem1.GetFormattedString(name), pItem2.GetFormattedString(name)) *
         pDirection;
}

namespace {

/// What the sort key rule reads of an item.
class TItemKeySource {
public:
  explicit TItemKeySource(IHierarchicalObject& pItem) : fItem(pItem) {}
  std::string_view Name() { return fItem.GetObjectNameView(fScratch); }
  bool IsFolder() { return fItem.IsFolder(); }
  int64_t Value(const TShellColumnId& pColumn) { return fItem.GetPlainValue(pColumn); }
  std::string Text(const TShellColumnId& pColumn) { return fItem.GetFormattedString(pColumn); }
  std::string FullPath() { return fItem.GetFullPath(); }

private:
  IHierarchicalObject& fItem;
  std::string fScratch;
};

/// What the sort key rule reads of a block's row: the name, folder mark and
/// size from the block (the values its item answers), anything else from
/// the item, made on first need.
class TBlockRowKeySource {
public:
  TBlockRowKeySource(TResultBlock& pBlock, uint32_t pRow) : fBlock(pBlock), fRow(pRow) {}
  std::string_view Name() { return fBlock.Name(fRow); }
  bool IsFolder() { return fBlock.IsFolder(fRow); }
  int64_t Value(const TShellColumnId& pColumn) {
    return IsOwnColumn(pColumn, VT::vt_Size) ? fBlock.Size(fRow) : Item().GetPlainValue(pColumn);
  }
  std::string Text(const TShellColumnId& pColumn) {
    if (IsOwnColumn(pColumn, VT::vt_Name))
      return std::string(fBlock.Name(fRow));
    return Item().GetFormattedString(pColumn);
  }
  std::string FullPath() { return Item().GetFullPath(); }

private:
  IHierarchicalObject& Item() {
    if (!fItem)
      fItem = fBlock.Item(fRow);
    return *fItem;
  }
  TResultBlock& fBlock;
  const uint32_t fRow;
  std::shared_ptr<IHierarchicalObject> fItem;
};

/// The sort key rule (see ProviderSortKey), over what a source reads.
template <typename TSource>
void SortKeyOf(TSource& pSource, const TShellColumnId& pColumn, TSortFactor pDirection,
               std::string& pKey, TSortKeyPart pPart) {
  const bool head = pPart != TSortKeyPart::skTail;
  const bool tail = pPart != TSortKeyPart::skHead;
  if (IsOwnColumn(pColumn, VT::vt_Name)) {
    // Folders first, then names, then full paths (never a tie). Names that
    // fold alike are few, so the head is the folded name and the tail its
    // own bytes and the path: the head of every row is half as long (a
    // million of them are written and read by each sort).
    // Read in place: a sort asks this of every row.
    const std::string_view name = pSource.Name();
    if (head) {
      pKey.push_back(pSource.IsFolder() ? '\0' : '\1');
      AppendNaturalKeyTokens(name, pKey);
    }
    if (tail) {
      AppendNaturalKeyTie(name, pKey);
      AppendNaturalKey(pSource.FullPath(), pKey);
    }
    return;
  }
  // The tie-break of names is short; the whole key is the head.
  if (!head)
    return;
  if (IsRawValueColumn(pColumn))
    AppendOrderedInt64(pSource.Value(pColumn), pKey);
  else
    AppendNaturalKey(pSource.Text(pColumn), pKey);
  // The tie-break of equal values: the natural order of the names, reversed
  // for a descending sort (the keys are prefix-free, so complementing each
  // byte reverses their order), so that the consumer's reversal gives
  // ascending names again.
  const size_t start = pKey.size();
  AppendNaturalKey(pSource.Text(MetaDataColumn(VT::vt_Name)), pKey);
  if (pDirection < 0)
    for (size_t i = start; i < pKey.size(); ++i)
      pKey[i] = static_cast<char>(0xFF - static_cast<unsigned char>(pKey[i]));
}

} // namespace

void ProviderSortKey(IHierarchicalObject& pItem, const TShellColumnId& pColumn,
                     TSortFactor pDirection, std::string& pKey, TSortKeyPart pPart) {
  TItemKeySource source(pItem);
  SortKeyOf(source, pColumn, pDirection, pKey, pPart);
}

void ProviderSortKey(TResultBlock& pBlock, uint32_t pRow, const TShellColumnId& pColumn,
                     TSortFactor pDirection, std::string& pKey, TSortKeyPart pPart) {
  if (IHierarchicalObject* made = pBlock.MadeItem(pRow)) {
    // What was set on the item since counts.
    ProviderSortKey(*made, pColumn, pDirection, pKey, pPart);
    return;
  }
  TBlockRowKeySource source(pBlock, pRow);
  SortKeyOf(source, pColumn, pDirection, pKey, pPart);
}

// --- The default provider ---------------------------------------------------------------

TShellColumnId TDefaultHierarchicalViewModelProvider::GetSortColumn() {
  return Options().GetSortBy();
}

TSortFactor TDefaultHierarchicalViewModelProvider::GetSortDirection() {
  return IsDescendingFirstColumn(GetSortColumn()) ? -1 : 1;
}

std::shared_ptr<IViewModelProvider<IHierarchicalElement>>
TDefaultHierarchicalViewModelProvider::Clone() {
  return std::make_shared<TDefaultHierarchicalViewModelProvider>(
      GetTitle(TMarkState::ms_UnSpecified));
}

std::optional<TColor> TDefaultHierarchicalViewModelProvider::GetSizeIncreaseColor(int64_t pSize) {
  if (pSize > 0)
    return Options().IsDarkMode() ? StyleRgb(255, 135, 125) : StyleRgb(187, 82, 0);
  if (pSize < 0)
    return StyleRgb(0, 153, 0);
  return std::nullopt;
}

bool TDefaultHierarchicalViewModelProvider::ToShowBold(IHierarchicalObject& pFolderData) {
  std::shared_ptr<IHierarchicalRoot> root = pFolderData.GetRoot();
  if (!root)
    return false;
  TVELLDiskSpaceGlobalOptions& options = Options();
  TShellColumnId measure = options.GetViewMode();
  if (options.GetViewType() == VT::vt_Percent)
    measure = options.GetDefaultViewTypeForPercent();
  else if (options.GetViewType() == VT::vt_Name)
    measure = MetaDataColumn(VT::vt_Allocated);
  const int64_t factor = options.GetBoldFactor();
  constexpr double cMiB = 1024.0 * 1024.0;
  switch (options.GetBoldFactorType()) {
  case TBoldFactorType::bftPercent: {
    std::shared_ptr<IHierarchicalElement> rootElement = root->GetRootElement();
    if (!rootElement)
      return false;
    const double total = static_cast<double>(rootElement->GetPlainValue(measure));
    return static_cast<double>(pFolderData.GetPlainValue(measure)) >
           total * static_cast<double>(factor) / 100.0;
  }
  case TBoldFactorType::bftAllocated:
    return static_cast<double>(pFolderData.GetPlainValue(MetaDataColumn(VT::vt_Allocated))) >
           static_cast<double>(factor) * cMiB;
  case TBoldFactorType::bftSize:
    return static_cast<double>(pFolderData.GetPlainValue(MetaDataColumn(VT::vt_Size))) >
           static_cast<double>(factor) * cMiB;
  }
  return false;
}

void TDefaultHierarchicalViewModelProvider::CalculateStyleSettings(IHierarchicalObject& pElement,
                                                                   const TShellColumnId& pColumn,
                                                                   TCustomStyleSettings& pStyles) {
  auto* element = dynamic_cast<IHierarchicalElement*>(&pElement);
  const TFolderStates states = element ? element->GetFolderState() : TFolderStates{};
  if (states.Contains(TFolderState::fsRemoving))
    return;
  TVELLDiskSpaceGlobalOptions& options = Options();
  if (options.GetColorForLongPaths() && states.Contains(TFolderState::fsContainsLongPaths)) {
    pStyles.FontColor = StyleRgb(212, 46, 46);
  } else if (options.GetColorForCompressed()) {
    static constexpr TShellColumnId cCompressionState{
        TGuid{"{F074E564-364D-42FA-B848-3BA8DCB31D0E}"}, 203};
    const int64_t compression = pElement.GetPlainValue(cCompressionState);
    if (compression != cNoPlainValue && (compression & 2) != 0)
      pStyles.FontColor = (compression & 1) != 0 ? options.GetColorPartialCompressed()
                                                 : options.GetColorFullCompressed();
  }
  if (ToShowBold(pElement))
    pStyles.FontStyle.Include(TFontStyle::fsBold);
  else
    pStyles.FontStyle.Exclude(TFontStyle::fsBold);
  if (IsChangeColumn(pColumn)) {
    std::shared_ptr<IHierarchicalRoot> root = pElement.GetRoot();
    if (root) {
      const TRootStates rootStates = root->GetRootState();
      if (rootStates.Contains(TRootState::rsGrowthKnown) &&
          !rootStates.Contains(TRootState::rsUpdating)) {
        const TShellColumnId valueColumn = pColumn == MetaDataColumn(VT::vt_SizeChangePercent)
                                               ? MetaDataColumn(VT::vt_SizeChange)
                                               : pColumn;
        if (const std::optional<TColor> color =
                GetSizeIncreaseColor(pElement.GetPlainValue(valueColumn)))
          pStyles.FontColor = *color;
      }
    }
  }
}

} // namespace norvane
