// The sort rule of result lists and trees (items by any column, folders first,
// names in natural order, largest sizes first), the identity of items by full
// path under the path rule of their root, and the size values filtered by
// extension, file group or owner with their display texts.
#pragma once

#include "foundation/ItemModelTypes.h"
#include "foundation/ShellColumnId.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Guid.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace norvane {

class IColumnsMapper;        // settings/ModelCollections.h
class IFileTypeGroups;       // settings/FileTypeGroups.h
class ICustomAssocSizeArray; // the size totals of an item per extension or owner

// ---------------------------------------------------------------------------
// Path identity per root

/// Whether two paths are one path under the rule of a root
/// (IHierarchicalRoot::GetPathComparer: byte for byte for native paths,
/// ignoring case where the root says so, as on an NTFS index root). Without
/// a root the program's path rule applies (foundation/PathUtils.h:
/// native paths byte for byte, Windows-form paths ignoring case). Trailing
/// delimiters do not count. Thread-safe.
bool SamePathOnRoot(const std::shared_ptr<IHierarchicalRoot>& pRoot, std::string_view pPath1,
                    std::string_view pPath2);

// ---------------------------------------------------------------------------
// Interfaces the filtered values ask items for (an item without them has no
// filtered values)

/// The size totals of an item per extension and per owner.
class IAssocSizeArrayProvider {
public:
  static constexpr TGuid IID{"{0A15BAE1-C00F-4E5E-BB68-757D0AB43A94}"};
  virtual ~IAssocSizeArrayProvider() = default;
  /// nullptr when the item has none.
  virtual std::shared_ptr<ICustomAssocSizeArray> GetExtensionArray() = 0;
  /// nullptr when the item has none.
  virtual std::shared_ptr<ICustomAssocSizeArray> GetOwnerArray() = 0;
};

/// Offered by a root that is compared with an older scan.
class IComparisonSource {
public:
  static constexpr TGuid IID{"{995DB03A-F780-4335-B312-2B293D787B08}"};
  virtual ~IComparisonSource() = default;
  /// The element of the older scan that matches pElement; nullptr when none.
  virtual std::shared_ptr<IHierarchicalElement>
  GetMatchingElement(IHierarchicalElement& pElement) = 0;
};

/// The parent of an item, for its share of the parent.
class IParentLink {
public:
  static constexpr TGuid IID{"{4101253A-52A2-4249-8107-C6DE39EAE72F}"};
  virtual ~IParentLink() = default;
  /// nullptr at the top.
  virtual std::shared_ptr<IHierarchicalObject> GetParentObject() = 0;
};

// ---------------------------------------------------------------------------
// The comparer

/// The settings a comparison reads, taken together so that one sort sees one
/// state of them.
struct TComparerSettings {
  /// The sort column of the lists.
  TShellColumnId SortBy = MetaDataColumn(TViewType::vt_Name);
  /// The column whose share of the parent vt_Percent shows.
  TShellColumnId DefaultViewTypeForPercent = MetaDataColumn(TViewType::vt_Allocated);
  /// The filter of the size columns; invalid for none.
  TShellColumnId FilteredViewType{};
  /// Turns a filter's property id into its key (".txt", a group caption, an
  /// owner); may be nullptr when no filter is set.
  std::shared_ptr<IColumnsMapper> CustomColumnsMapper;
  std::shared_ptr<IFileTypeGroups> FileTypes;

  /// The values of the disk-space settings object; the defaults above when
  /// there is none. Read it on the thread that owns the settings (the GUI
  /// thread) and hand the copy to the sorting threads. Without
  /// pWithFileTypes FileTypes stays empty: only a filter by file type group
  /// reads them, and each read of them checks their order (a list's cell
  /// asks for a comparer of its own).
  static TComparerSettings FromGlobalOptions(bool pWithFileTypes = true);
};

/// Orders and matches items by a column.
///
/// Names and texts use the natural order (foundation/NaturalOrder.h): digits by
/// value, letters without case, identical-looking names then by bytes, and
/// items whose names are the same by full path, so that every sort is
/// deterministic. Path identity (Equals) follows the items' roots: byte for
/// byte on native roots, ignoring case only where a root's path comparer
/// does (NTFS index roots).
///
/// The comparer holds its settings and nothing else: thread-safe for
/// concurrent comparisons. Errors of items (their column values) propagate.
class THierarchicalComparer {
public:
  explicit THierarchicalComparer(TComparerSettings pSettings = {});

  /// A comparer over the settings of the disk-space settings object as they
  /// are now (TComparerSettings::FromGlobalOptions); make one per sort on the
  /// settings' thread.
  static std::shared_ptr<THierarchicalComparer> FromGlobalOptions();

  const TComparerSettings& GetSettings() const noexcept { return fSettings; }

  /// A comparer of one column: Compare(a, b) is the column comparison by
  /// pViewType with the name fallback (the sort of the removal of empty
  /// folders). It keeps a copy of this comparer's settings.
  class TColumnComparer {
  public:
    TColumnComparer(std::shared_ptr<const THierarchicalComparer> pComparer,
                    const TShellColumnId& pViewType)
        : fComparer(std::move(pComparer)), fViewType(pViewType) {}
    int Compare(IHierarchicalObject& pItem1, IHierarchicalObject& pItem2) const {
      return fComparer->Compare(pItem1, pItem2, fViewType, true);
    }

  private:
    std::shared_ptr<const THierarchicalComparer> fComparer;
    TShellColumnId fViewType;
  };
  TColumnComparer Construct(const TShellColumnId& pViewType) const;

  /// The sort of the lists: the column comparison by SortBy with the name
  /// fallback, negated for the size-like columns (vt_Size, vt_Allocated,
  /// vt_Percent, vt_Wasted, vt_CDSize, vt_Files, vt_Folders,
  /// vt_CompressionRate, vt_AverageFileSize, vt_ADS, the growth columns,
  /// vt_Cost) so that the largest comes first and equal values are in
  /// ascending name order. -1, 0 or 1.
  int Compare(IHierarchicalObject& pItem1, IHierarchicalObject& pItem2) const;
  /// As above, with nullptr before every item.
  int Compare(const std::shared_ptr<IHierarchicalObject>& pItem1,
              const std::shared_ptr<IHierarchicalObject>& pItem2) const;

  /// The column comparison. For vt_Name: folders before the rest, then the
  /// natural order of the names, then of the full paths. With
  /// pFallBackToNameIfEqual, a result of 0 becomes the negated natural order
  /// of the names and then of the full paths (a caller that negates the
  /// whole result for a descending column gets ascending names). -1, 0 or 1.
  int Compare(IHierarchicalBase& pItem1, IHierarchicalBase& pItem2,
              const TShellColumnId& pCompareType, bool pFallBackToNameIfEqual) const;
  /// The column comparison with the tree rules for vt_Name: elements of
  /// different kinds with one folder among them, the folder first; for a root
  /// element, a local path before a UNC path; otherwise the column comparison
  /// with the name fallback.
  int Compare(IHierarchicalElement& pItem1, IHierarchicalElement& pItem2,
              const TShellColumnId& pCompareType) const;

  /// True for the same object, for nullptr and nullptr, and for two items
  /// whose full paths are one path under the rule of both their roots
  /// (SamePathOnRoot; so two native paths that differ in case are two
  /// items). False when one is nullptr.
  static bool Equals(const std::shared_ptr<IHierarchicalBase>& pItem1,
                     const std::shared_ptr<IHierarchicalBase>& pItem2);

  /// The value of pViewType, filtered by pFilterViewType (an invalid id: no
  /// filter, the raw value). Files (other than file collections) and the
  /// columns that are no size totals give their raw value; vt_Percent the
  /// share of the parent; the size totals of a folder come from its size
  /// arrays (IAssocSizeArrayProvider) under the filter's key (the custom
  /// columns mapper's text of its property id): the extension array for an
  /// extension or a file group (the sum over the group's extensions), the
  /// owner array for an owner. vt_SizeChange and vt_SizeChangePercent compare
  /// with the matching element of the older scan (IComparisonSource of the
  /// root). cNoValue where arrays, key, group or the older element are
  /// missing or either side has no value. EInvalidArgumentValue "Unknown
  /// filter type. Supported are Extensions, Groups, and Users only!" for a
  /// filter that is no extension, group or owner; errors of the mapper (a
  /// number it never gave out) propagate.
  int64_t GetFilteredValue(IHierarchicalBase& pObject, const TShellColumnId& pViewType,
                           const TShellColumnId& pFilterViewType) const;
  /// The display text of GetFilteredValue: vt_Files with thousands
  /// separators, vt_Percent in percent with the format's decimals, the other
  /// size columns in pSizeFormat ("" for cNoValue); every other column the
  /// item's own text.
  std::string GetFilteredFormattedString(IMetaDataFormatter& pObject,
                                         const TShellColumnId& pViewType,
                                         const TShellColumnId& pFilterViewType,
                                         const TSizeFormat& pSizeFormat) const;
  /// The share (RatioScale units) of the element's DefaultViewTypeForPercent
  /// value in its parent's (IParentLink; above a file collection its
  /// parent), under the settings' filter; against itself 1,000,000 for any
  /// value other than 0, else 0.
  int64_t GetPercentOfParent(IHierarchicalObject& pElement) const;

private:
  int CompareColumn(IHierarchicalBase& pItem1, IHierarchicalBase& pItem2,
                    const TShellColumnId& pCompareType, int pPercentDepth) const;
  int CompareWithFallback(IHierarchicalBase& pItem1, IHierarchicalBase& pItem2,
                          const TShellColumnId& pCompareType, bool pFallBackToNameIfEqual,
                          int pPercentDepth) const;
  int64_t FilteredArrayValue(IHierarchicalBase& pObject, const TShellColumnId& pViewType,
                             const TShellColumnId& pFilterViewType) const;
  int64_t ArrayValue(IAssocSizeArrayProvider& pProvider, const TShellColumnId& pViewType,
                     const TShellColumnId& pFilterViewType) const;

  TComparerSettings fSettings;
};

/// The order of names alone by the vt_Name rule: folders first, then the
/// natural order of the names, then of the full paths. -1, 0 or 1.
int CompareByNameAndPath(IHierarchicalBase& pItem1, IHierarchicalBase& pItem2);

} // namespace norvane
