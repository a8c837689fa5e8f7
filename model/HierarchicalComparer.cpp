/*
 * Orders items of a file tree by a chosen column, decides whether two items have the same path,
 * and computes column values and texts narrowed to one extension, extension group or owner. The
 * Compare overloads lead to CompareWithFallback, which asks CompareColumn for the column's own
 * order and can settle ties by name and path. With a filter set, CompareColumn takes sizes and
 * file counts from GetFilteredValue, which reads the size arrays of the items and gives cNoValue
 * where there is no number. The comparer works on the settings held since its construction.
 */
#include "model/HierarchicalComparer.h"

#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/NaturalOrder.h"
#include "model/metadata/AssocSizeArray.h"
#include "model/metadata/ColumnInfoProvider.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeFormats.h"
#include "platform/Exceptions.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/FileTypeGroups.h"
#include "settings/ModelCollections.h"

#include <initializer_list>

namespace norvane {

namespace {

using VT = TViewType;

constexpr int Sign(int64_t pValue) noexcept {
  return (pValue > 0) - (pValue < 0);
}

// Compares instead of subtracting, so values at the ends of the 64-bit range cannot overflow.
constexpr int CompareValues(int64_t pA, int64_t pB) noexcept {
  return (pA > pB) - (pA < pB);
}

/// The view type of an own column; false for any other column.
bool OwnViewType(const TShellColumnId& pColumn, VT& pViewType) noexcept {
  // The id is checked before the cast, so callers get a view type only for ids below
  // cViewTypeCount. On false pViewType is left as it was.
  if (!TShellColumnIdHelper::IsMetaDataColumn(pColumn) || pColumn.PropertyId >= cViewTypeCount)
    return false;
  pViewType = static_cast<VT>(pColumn.PropertyId);
  return true;
}

// A column that is not an own column is in no list, whatever its property id.
bool IsOneOf(const TShellColumnId& pColumn, std::initializer_list<VT> pViewTypes) noexcept {
  VT viewType{};
  if (!OwnViewType(pColumn, viewType))
    return false;
  for (const VT candidate : pViewTypes)
    if (candidate == viewType)
      return true;
  return false;
}

// For these formats CompareColumn takes equal raw values as a final tie and does not go on to the
// formatted texts.
bool IsCustomFormat(const TGuid& pFormatId) noexcept {
  return pFormatId == ExtensionGroupFormatId || pFormatId == ExtensionFormatId ||
         pFormatId == UserFormatId || pFormatId == FileAgesFormatId;
}

/// The columns sorted largest first by the lists.
bool IsDescendingSortColumn(const TShellColumnId& pColumn) noexcept {
  // Compare without a column argument negates its result for these columns; the overloads that
  // take a column do not.
  return IsOneOf(pColumn,
                 {VT::vt_Size, VT::vt_Allocated, VT::vt_Percent, VT::vt_Wasted, VT::vt_CDSize,
                  VT::vt_Files, VT::vt_Folders, VT::vt_CompressionRate, VT::vt_AverageFileSize,
                  VT::vt_ADS, VT::vt_SizeChange, VT::vt_SizeChangePercent,
                  VT::vt_SizeChangeLastWeek, VT::vt_SizeChangeLastMonth, VT::vt_Cost});
}

int CompareNatural(std::string_view pA, std::string_view pB) noexcept {
  return CompareTextNatural(pA, pB);
}

int CompareFormatted(IHierarchicalBase& pItem1, IHierarchicalBase& pItem2,
                     const TShellColumnId& pColumn) {
  return CompareNatural(pItem1.GetFormattedString(pColumn), pItem2.GetFormattedString(pColumn));
}

int CompareRaw(IHierarchicalBase& pItem1, IHierarchicalBase& pItem2,
               const TShellColumnId& pColumn) {
  return CompareValues(pItem1.GetPlainValue(pColumn), pItem2.GetPlainValue(pColumn));
}

/// Names, then full paths, in natural order.
int CompareNamesThenPaths(IHierarchicalBase& pItem1, IHierarchicalBase& pItem2) {
  if (const int result = CompareNatural(pItem1.GetObjectName(), pItem2.GetObjectName());
      result != 0)
    return result;
  return CompareNatural(pItem1.GetFullPath(), pItem2.GetFullPath());
}

// Null for an item that is no IHierarchicalObject; SamePathOnRoot then uses the shared path
// comparer.
std::shared_ptr<IHierarchicalRoot> RootOf(IHierarchicalBase& pItem) {
  auto* object = dynamic_cast<IHierarchicalObject*>(&pItem);
  return object != nullptr ? object->GetRoot() : nullptr;
}

// The cast to void yields the address of the complete object. Two interface references to one
// object can differ in address, but their identities are equal.
const void* Identity(IHierarchicalBase& pItem) noexcept {
  return dynamic_cast<const void*>(&pItem);
}

} // namespace

// ---------------------------------------------------------------------------
// Path identity

bool SamePathOnRoot(const std::shared_ptr<IHierarchicalRoot>& pRoot, std::string_view pPath1,
                    std::string_view pPath2) {
  // The root's own comparer decides, since roots may follow different path rules. The shared
  // instance steps in when there is no root or the root has no comparer.
  std::shared_ptr<IStringEqualityComparer> comparer =
      pRoot != nullptr ? pRoot->GetPathComparer() : nullptr;
  if (comparer == nullptr)
    comparer = TConcurrentPathComparer::Instance();
  return comparer->Equals(pPath1, pPath2);
}

// ---------------------------------------------------------------------------
// TComparerSettings

TComparerSettings TComparerSettings::FromGlobalOptions(bool pWithFileTypes) {
  // When the global options are not of the disk-space kind, the settings keep their defaults.
  // Without file types, values filtered by an extension group come out as cNoValue.
  TComparerSettings result;
  auto* options = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVELLCommonGlobalOptions::Instance());
  if (options == nullptr)
    return result;
  result.SortBy = options->GetSortBy();
  result.DefaultViewTypeForPercent = options->GetDefaultViewTypeForPercent();
  result.FilteredViewType = options->GetFilteredViewType();
  result.CustomColumnsMapper = options->GetCustomColumnsMapper();
  if (pWithFileTypes)
    result.FileTypes = options->GetFileTypes();
  return result;
}

// ---------------------------------------------------------------------------
// THierarchicalComparer

THierarchicalComparer::THierarchicalComparer(TComparerSettings pSettings)
    : fSettings(std::move(pSettings)) {
  // The share of the parent is computed from this column; vt_Percent itself
  // would make the share and its comparison call themselves without end.
  if (fSettings.DefaultViewTypeForPercent == MetaDataColumn(VT::vt_Percent) ||
      !fSettings.DefaultViewTypeForPercent.IsValid())
    fSettings.DefaultViewTypeForPercent = MetaDataColumn(VT::vt_Allocated);
}

std::shared_ptr<THierarchicalComparer> THierarchicalComparer::FromGlobalOptions() {
  return std::make_shared<THierarchicalComparer>(TComparerSettings::FromGlobalOptions());
}

THierarchicalComparer::TColumnComparer
THierarchicalComparer::Construct(const TShellColumnId& pViewType) const {
  // The column comparer gets its own copy of this object, so it stays usable after this one is
  // gone.
  return TColumnComparer(std::make_shared<const THierarchicalComparer>(*this), pViewType);
}

// The sign is turned after the tie has been settled. Sizes 10 and 20 compare as -1 and become 1,
// so the larger comes first. For equal sizes with the names "a" and "b", CompareWithFallback gives
// 1, which becomes -1, so the names still run upwards.
int THierarchicalComparer::Compare(IHierarchicalObject& pItem1, IHierarchicalObject& pItem2) const {
  const int result = CompareWithFallback(pItem1, pItem2, fSettings.SortBy, true, 0);
  return IsDescendingSortColumn(fSettings.SortBy) ? -result : result;
}

int THierarchicalComparer::Compare(const std::shared_ptr<IHierarchicalObject>& pItem1,
                                   const std::shared_ptr<IHierarchicalObject>& pItem2) const {
  // A null item comes before any other, two nulls are equal, and the direction of the sort column
  // has no influence on this.
  if (pItem1 == nullptr || pItem2 == nullptr)
    return CompareValues(pItem1 != nullptr, pItem2 != nullptr);
  return Compare(*pItem1, *pItem2);
}

// The result is in ascending order for every numeric column, including those that lists show
// largest first; the direction is left to the caller.
int THierarchicalComparer::Compare(IHierarchicalBase& pItem1, IHierarchicalBase& pItem2,
                                   const TShellColumnId& pCompareType,
                                   bool pFallBackToNameIfEqual) const {
  return CompareWithFallback(pItem1, pItem2, pCompareType, pFallBackToNameIfEqual, 0);
}

int THierarchicalComparer::Compare(IHierarchicalElement& pItem1, IHierarchicalElement& pItem2,
                                   const TShellColumnId& pCompareType) const {
  // Item kinds and root rules count only in the name order. Every other column goes straight to
  // the general comparison below.
  if (pCompareType == MetaDataColumn(VT::vt_Name)) {
    const THierarchicalObjectType type1 = pItem1.GetObjectType();
    const THierarchicalObjectType type2 = pItem2.GetObjectType();
    // Only a folder among two kinds decides here: a file against a file
    // collection goes on to the names, so that the rule stays antisymmetric.
    if (type1 != type2 &&
        (type1 == THierarchicalObjectType::htFolder || type2 == THierarchicalObjectType::htFolder))
      return type1 == THierarchicalObjectType::htFolder ? -1 : 1;
    // Local roots before network roots. Asked of either element, so that
    // swapping the two swaps the result.
    if (pItem1.GetFolderState().Contains(TFolderState::fsIsRoot) ||
        pItem2.GetFolderState().Contains(TFolderState::fsIsRoot)) {
      // Two local or two network roots are not decided here and go on to the name comparison.
      const bool unc1 = TPathListRules::IsUNCPath(pItem1.GetFullPath());
      const bool unc2 = TPathListRules::IsUNCPath(pItem2.GetFullPath());
      if (unc1 != unc2)
        return unc1 ? 1 : -1;
    }
  }
  return CompareWithFallback(pItem1, pItem2, pCompareType, true, 0);
}

// On a tie the name order is returned negated, which fits a caller that turns the whole result
// round for a largest-first column. For vt_Percent the nested call has already settled the tie by
// name, so a result other than 0 arrives here and is not negated a second time.
int THierarchicalComparer::CompareWithFallback(IHierarchicalBase& pItem1, IHierarchicalBase& pItem2,
                                               const TShellColumnId& pCompareType,
                                               bool pFallBackToNameIfEqual,
                                               int pPercentDepth) const {
  int result = CompareColumn(pItem1, pItem2, pCompareType, pPercentDepth);
  if (result == 0 && pFallBackToNameIfEqual)
    result = -CompareNamesThenPaths(pItem1, pItem2);
  return result;
}

// Gives the plain order of one column, with 0 for a tie that the caller may settle. pPercentDepth
// is 0 on entry from the Compare overloads and 1 inside the comparison of a share.
int THierarchicalComparer::CompareColumn(IHierarchicalBase& pItem1, IHierarchicalBase& pItem2,
                                         const TShellColumnId& pCompareType,
                                         int pPercentDepth) const {
  VT viewType{};
  if (!OwnViewType(pCompareType, viewType)) {
    // For columns of other providers the number decides first. If the numbers are equal, which is
    // also the case when neither item has a number of its own, the displayed texts decide.
    if (const int result = CompareRaw(pItem1, pItem2, pCompareType);
        result != 0 || IsCustomFormat(pCompareType.FormatId))
      return result;
    return CompareFormatted(pItem1, pItem2, pCompareType);
  }
  switch (viewType) {
  case VT::vt_Name:
    // Folders come before everything else, and only items of the same sort get as far as their
    // names.
    if (const bool folder1 = pItem1.IsFolder(); folder1 != pItem2.IsFolder())
      return folder1 ? -1 : 1;
    return CompareNamesThenPaths(pItem1, pItem2);
  case VT::vt_Size:
  case VT::vt_Allocated:
  case VT::vt_CDSize:
  case VT::vt_Files:
    // Both sides must go through the same filter, or a filtered number would be compared with a
    // full one. Single files keep their plain value in GetFilteredValue.
    if (fSettings.FilteredViewType.IsValid())
      return CompareValues(GetFilteredValue(pItem1, pCompareType, fSettings.FilteredViewType),
                           GetFilteredValue(pItem2, pCompareType, fSettings.FilteredViewType));
    return CompareRaw(pItem1, pItem2, pCompareType);
  case VT::vt_Percent:
    // The share orders like the column it is a share of (the name fallback
    // always on). The constructor keeps that column from being vt_Percent;
    // the depth guards against a change of that rule.
    if (pPercentDepth > 0)
      return CompareRaw(pItem1, pItem2, pCompareType);
    // The order follows the amounts and not the shares when the parents differ: 10 out of 20 is a
    // share of 50 % and 100 out of 1000 one of 10 %, yet the first item compares as smaller.
    return CompareWithFallback(pItem1, pItem2, fSettings.DefaultViewTypeForPercent, true,
                               pPercentDepth + 1);
  case VT::vt_Owner:
    // Owners are compared with CompareText and not in the natural order used for the other texts;
    // only the sign of the result is passed on.
    return Sign(CompareText(pItem1.GetFormattedString(pCompareType),
                            pItem2.GetFormattedString(pCompareType)));
  case VT::vt_SizeChangePercent:
    // Equal percentages are settled by the absolute change: of two items that both grew by 100 %,
    // one by 10 and one by 500, the first is the smaller.
    if (const int result = CompareRaw(pItem1, pItem2, pCompareType); result != 0)
      return result;
    return CompareRaw(pItem1, pItem2, MetaDataColumn(VT::vt_SizeChange));
  // File times are signed 64-bit tick counts: their order is that of the numbers.
  case VT::vt_LastChange:
  case VT::vt_LastAccess:
  case VT::vt_CreationDate:
  case VT::vt_CompressionRate:
  case VT::vt_DirLevel:
  case VT::vt_PathLength:
  case VT::vt_DirLevelAbsolute:
  case VT::vt_Wasted:
  case VT::vt_Folders:
  case VT::vt_AverageFileSize:
  case VT::vt_CurrentDate:
  case VT::vt_Hardlinks:
  case VT::vt_ADS:
  case VT::vt_OfficeLastSaveDate:
  case VT::vt_SizeChange:
  case VT::vt_SizeChangeLastWeek:
  case VT::vt_SizeChangeLastMonth:
  case VT::vt_FilesChange:
  case VT::vt_Cost:
  case VT::vt_VersionCount:
  case VT::vt_ImageIndex:
  case VT::vt_NameLength:
    // The raw numbers decide, so rounding and units in the displayed text have no effect on the
    // order.
    return CompareRaw(pItem1, pItem2, pCompareType);
  default:
    // View types without a case of their own are ordered by their displayed text, in natural
    // order.
    return CompareFormatted(pItem1, pItem2, pCompareType);
  }
}

bool THierarchicalComparer::Equals(const std::shared_ptr<IHierarchicalBase>& pItem1,
                                   const std::shared_ptr<IHierarchicalBase>& pItem2) {
  // This also makes two null pointers equal; a single null is unequal to any item.
  if (pItem1 == pItem2)
    return true;
  if (pItem1 == nullptr || pItem2 == nullptr)
    return false;
  // Both roots must agree, so that the answer does not depend on the order of
  // the two items when they come from roots with different rules.
  const std::string path1 = pItem1->GetFullPath();
  const std::string path2 = pItem2->GetFullPath();
  const std::shared_ptr<IHierarchicalRoot> root1 = RootOf(*pItem1);
  const std::shared_ptr<IHierarchicalRoot> root2 = RootOf(*pItem2);
  // If one root ignored case and the other did not, "/a" and "/A" would pass one check and fail
  // the other, so they are unequal in either order. With a common root one check is enough.
  if (!SamePathOnRoot(root1, path1, path2))
    return false;
  return root2 == root1 || SamePathOnRoot(root2, path1, path2);
}

// Falls back to the plain value in each case where a filter has nothing to split: no filter, a
// single item, or a column that the size arrays are not asked for. Only what remains is looked up
// in the arrays.
int64_t THierarchicalComparer::GetFilteredValue(IHierarchicalBase& pObject,
                                                const TShellColumnId& pViewType,
                                                const TShellColumnId& pFilterViewType) const {
  if (!pFilterViewType.IsValid())
    return pObject.GetPlainValue(pViewType);
  if (!pObject.IsFolder()) {
    auto* element = dynamic_cast<IHierarchicalElement*>(&pObject);
    if (element == nullptr)
      return pObject.GetPlainValue(pViewType);
    // A file collection is no folder but stands for several files, so it is filtered like a
    // folder.
    const THierarchicalObjectType type = element->GetObjectType();
    if (type != THierarchicalObjectType::htFolder &&
        type != THierarchicalObjectType::htFileCollection)
      return pObject.GetPlainValue(pViewType);
  }
  if (!IsOneOf(pViewType,
               {VT::vt_Size, VT::vt_Allocated, VT::vt_Percent, VT::vt_Wasted, VT::vt_CDSize,
                VT::vt_Files, VT::vt_Folders, VT::vt_SizeChange, VT::vt_SizeChangePercent}))
    return pObject.GetPlainValue(pViewType);
  // A share is not stored in the arrays but computed from two filtered values. GetPercentOfParent
  // calls back into this method with the column from the settings, which is never vt_Percent, so
  // the recursion ends. It uses the filter of the settings, whichever filter was passed here.
  if (pViewType == MetaDataColumn(VT::vt_Percent)) {
    auto* object = dynamic_cast<IHierarchicalObject*>(&pObject);
    return object != nullptr ? GetPercentOfParent(*object) : pObject.GetPlainValue(pViewType);
  }
  return FilteredArrayValue(pObject, pViewType, pFilterViewType);
}

// Gives cNoValue whenever a link of the chain is absent: the size arrays, the element, a root that
// can compare, or the matching older element.
int64_t THierarchicalComparer::FilteredArrayValue(IHierarchicalBase& pObject,
                                                  const TShellColumnId& pViewType,
                                                  const TShellColumnId& pFilterViewType) const {
  auto* provider = dynamic_cast<IAssocSizeArrayProvider*>(&pObject);
  if (provider == nullptr)
    return cNoValue;
  if (pViewType != MetaDataColumn(VT::vt_SizeChange) &&
      pViewType != MetaDataColumn(VT::vt_SizeChangePercent))
    return ArrayValue(*provider, pViewType, pFilterViewType);

  // A change against the older scan the root is compared with.
  auto* element = dynamic_cast<IHierarchicalElement*>(&pObject);
  if (element == nullptr)
    return cNoValue;
  const auto source = std::dynamic_pointer_cast<IComparisonSource>(element->GetRoot());
  if (source == nullptr)
    return cNoValue;
  const std::shared_ptr<IHierarchicalElement> matching = source->GetMatchingElement(*element);
  // The shared pointer "matching" has to stay in scope, as it keeps the older element alive while
  // oldProvider is used. The cast of a null pointer gives null, so an element without a
  // counterpart ends in the check below.
  auto* oldProvider = dynamic_cast<IAssocSizeArrayProvider*>(matching.get());
  if (oldProvider == nullptr)
    return cNoValue;
  // The change is measured in the column chosen for percentages, not in pViewType, which only says
  // whether the amount or the growth is wanted.
  const int64_t current =
      ArrayValue(*provider, fSettings.DefaultViewTypeForPercent, pFilterViewType);
  const int64_t old =
      ArrayValue(*oldProvider, fSettings.DefaultViewTypeForPercent, pFilterViewType);
  // A side without value has no change (and the no-value mark would overflow
  // the subtraction).
  if (current == cNoValue || old == cNoValue)
    return cNoValue;
  // With 150 now and 100 before, the change is 50. The growth is computed from 150 and 50, from
  // which the old value follows again as 150 - 50.
  const int64_t change = current - old;
  if (pViewType == MetaDataColumn(VT::vt_SizeChange))
    return change;
  return CalcGrowthPercent(current, change);
}

// The format id of the filter column selects the array, and its property id is turned into the key
// by the mapper. Any other format id raises EInvalidArgumentValue, even for an item that has no
// arrays.
int64_t THierarchicalComparer::ArrayValue(IAssocSizeArrayProvider& pProvider,
                                          const TShellColumnId& pViewType,
                                          const TShellColumnId& pFilterViewType) const {
  std::shared_ptr<ICustomAssocSizeArray> array;
  // Groups have no array of their own: their values are put together from the extension array, so
  // both kinds of filter fetch the same one.
  const bool group = pFilterViewType.FormatId == ExtensionGroupFormatId;
  if (group || pFilterViewType.FormatId == ExtensionFormatId)
    array = pProvider.GetExtensionArray();
  else if (pFilterViewType.FormatId == UserFormatId)
    array = pProvider.GetOwnerArray();
  else
    throw EInvalidArgumentValue("pFilterViewType",
                                TMetaDataColumnHelper::GetDescription(pFilterViewType),
                                "Unknown filter type. Supported are Extensions, Groups, and "
                                "Users only!");
  if (array == nullptr || fSettings.CustomColumnsMapper == nullptr)
    return cNoValue;
  const std::string key =
      fSettings.CustomColumnsMapper->GetName(static_cast<int32_t>(pFilterViewType.PropertyId));
  // Extensions and owners are direct keys of their array, while a group caption must first be
  // resolved to its group.
  if (!group)
    return array->GetValue(key, pViewType, nullptr);
  if (fSettings.FileTypes == nullptr)
    return cNoValue;
  // Group captions are text keys: found ignoring case. A key that names no
  // group (renamed or deleted since the column was made) has no value.
  for (int32_t i = 0; i < fSettings.FileTypes->Count(); ++i) {
    const std::shared_ptr<IFileTypeGroup> candidate = fSettings.FileTypes->GetItem(i);
    // The first group with a matching caption decides; a later one with the same caption is not
    // reached.
    if (candidate != nullptr && SameText(candidate->GetCaption(), key))
      return TExtensionSizeArray::CalculateSizeDataForGroup(array, *candidate, *fSettings.FileTypes,
                                                            pViewType);
  }
  return cNoValue;
}

// The share is taken of the parent, or of the element itself when it has no parent.
int64_t THierarchicalComparer::GetPercentOfParent(IHierarchicalObject& pElement) const {
  IHierarchicalObject* reference = &pElement;
  std::shared_ptr<IHierarchicalObject> parent; // keeps the reference alive
  if (auto* link = dynamic_cast<IParentLink*>(&pElement); link != nullptr)
    parent = link->GetParentObject();
  if (parent != nullptr) {
    reference = parent.get();
    // A file collection is passed over in favour of the folder above it: a file of 10 in a
    // collection of 40 within a folder of 200 is measured as 10 of 200. A collection without a
    // parent leaves the element as its own reference.
    if (parent->GetObjectType() == THierarchicalObjectType::htFileCollection) {
      std::shared_ptr<IHierarchicalObject> grandParent;
      if (auto* link = dynamic_cast<IParentLink*>(parent.get()); link != nullptr)
        grandParent = link->GetParentObject();
      // This may release the collection that reference still points to, so reference must be set
      // anew before it is used.
      parent = grandParent;
      reference = parent != nullptr ? parent.get() : &pElement;
    }
  }
  const TShellColumnId& column = fSettings.DefaultViewTypeForPercent;
  const int64_t value = GetFilteredValue(pElement, column, fSettings.FilteredViewType);
  // An element measured against itself has the full share, RatioScale, or 0 when its value is 0;
  // no division is needed. The identities are compared because the two references may have come
  // through different interfaces.
  if (Identity(*reference) == Identity(pElement))
    return value != 0 ? RatioScale : 0;
  // Numerator and denominator use the same column and the same filter, so the result is a share
  // within the filtered amount.
  return CalcPercentage(value, GetFilteredValue(*reference, column, fSettings.FilteredViewType));
}

std::string THierarchicalComparer::GetFilteredFormattedString(
    IMetaDataFormatter& pObject, const TShellColumnId& pViewType,
    const TShellColumnId& pFilterViewType, const TSizeFormat& pSizeFormat) const {
  // Only these columns are turned into text here from a number; for all others the object's own
  // text is returned and the filter has no effect.
  const bool sizeColumn =
      IsOneOf(pViewType,
              {VT::vt_Size, VT::vt_Allocated, VT::vt_Percent, VT::vt_Wasted, VT::vt_CDSize,
               VT::vt_Files, VT::vt_AverageFileSize, VT::vt_ADS, VT::vt_SizeChange,
               VT::vt_SizeChangeLastWeek, VT::vt_SizeChangeLastMonth}) ||
      pViewType == VolumeFreeSpaceColumn || pViewType == VolumeCapacityColumn;
  if (!sizeColumn)
    return pObject.GetFormattedString(pViewType);
  // When changes are counted in files, a size format would put a size unit on a number of files,
  // so the object formats the text itself.
  if (IsOneOf(pViewType, {VT::vt_SizeChange, VT::vt_SizeChangePercent, VT::vt_SizeChangeLastWeek,
                          VT::vt_SizeChangeLastMonth, VT::vt_FilesChange}) &&
      fSettings.DefaultViewTypeForPercent == MetaDataColumn(VT::vt_Files))
    return pObject.GetFormattedString(pViewType);
  auto* object = dynamic_cast<IHierarchicalObject*>(&pObject);
  // A formatter that is no IHierarchicalObject cannot be filtered and supplies its plain value.
  const int64_t value = object != nullptr ? GetFilteredValue(*object, pViewType, pFilterViewType)
                                          : pObject.GetPlainValue(pViewType);
  if (value == cNoValue) // no value: an empty text, whatever the column
    return {};
  // A number of files has no size unit, so pSizeFormat is not used for it.
  if (pViewType == MetaDataColumn(VT::vt_Files))
    return FormatThousands(static_cast<double>(value), {});
  // Of the size format only the number of decimals applies to a share.
  if (pViewType == MetaDataColumn(VT::vt_Percent))
    return FormatGrowthPercent(value, pSizeFormat.Decimals);
  return TSizeFormatHelper::FormatSize(pSizeFormat, value);
}

// Gives the same order as the vt_Name column in CompareColumn, for callers that have no comparer
// and no settings at hand.
int CompareByNameAndPath(IHierarchicalBase& pItem1, IHierarchicalBase& pItem2) {
  if (const bool folder1 = pItem1.IsFolder(); folder1 != pItem2.IsFolder())
    return folder1 ? -1 : 1;
  return CompareNamesThenPaths(pItem1, pItem2);
}

} // namespace norvane
