// The column model of a list of results: which columns a view type has and,
// for each output medium (the screen, the touch layout and every export
// target), whether a column is visible, where it stands, how wide it is,
// whether it is fixed, and by which column the medium sorts. It stores itself
// in the settings (one "Item" per column, then "SortOptions") and lays itself
// out on a tree header, reading the user's changes back.
//
// Widths are kept at 96 pixels per inch and scaled to the view's resolution.
// Not thread-safe: one thread (the one owning the views) uses a set at a time.
#pragma once

#include "concurrency/Interfaces.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/ShellColumnId.h"
#include "model/metadata/MetaDataColumns.h"
#include "settings/ExportTypes.h"
#include "settings/ModelCollections.h"
#include "settings/Options.h"
#include "shell/ColumnInfo.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norvane {

class TVTHeader;
class TVirtualStringTree;

/// How one medium sorts: by a column (the invalid id: none) in a direction,
/// or explicitly not at all.
struct TColumnSortOptions {
  TShellColumnId SortColumn;
  TSortDirection SortDirection = TSortDirection::sdAscending;
  bool NoSorting = false;

  /// Sorted by pColumn in its first direction.
  static TColumnSortOptions Create(const TShellColumnId& pColumn);
  /// Descending for the size-like own columns (sizes, counts, changes,
  /// cost), ascending for every other column.
  static TSortDirection DefaultSortDirection(const TShellColumnId& pColumn);
  static TColumnSortOptions Default() { return Create(TShellColumnId{}); }
  static TColumnSortOptions NoSortingOptions();
  bool IsSorted() const { return !NoSorting && SortColumn.IsValid(); }

  void Write(IOptionsReaderWriter& pWriter) const;
  /// All four values or nothing: a record with one value missing stays as
  /// it was (false).
  bool Read(IOptionsReaderWriter& pReader);
  bool operator==(const TColumnSortOptions&) const = default;
};

/// The description of a column nothing is known of: 100 wide, hidden.
inline TColumnInfo EmptyColumnInfo() {
  TColumnInfo info;
  info.fWidth = 100;
  return info;
}

/// The settings of one column on one medium.
class TColumnSettings {
public:
  TColumnSettings() : TColumnSettings(EmptyColumnInfo(), TMediaType::cmScreen) {}
  /// Visible as the description says, its width (doubled on printer and PDF).
  TColumnSettings(const TColumnInfo& pColumnInfo, TMediaType pMedia);

  bool Visible = false;
  int32_t Width = 0; ///< at 96 pixels per inch
  int32_t Order = 0; ///< 0-based display position on the medium
  bool Fixed = false;

  /// The width at pPPI pixels per inch, rounded half to even.
  int32_t GetScaledWidth(int pPPI) const;
  void SetScaledWidth(int32_t pWidth, int pPPI);

  std::shared_ptr<TColumnSettings> Clone() const {
    return std::make_shared<TColumnSettings>(*this);
  }
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pSection) const;
  /// True when one of the four values was found. A missing or unreadable
  /// Width keeps the width the settings had (a 0 would hide the column's
  /// content), a negative Order becomes 0.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pSection);
};
using TColumnSettingsRef = std::shared_ptr<TColumnSettings>;

/// The settings of one column for each medium it knows.
class TColumnInfoCollection {
public:
  TColumnInfoCollection() = default;
  /// Settings from pColumnInfo for every medium of pMedia (all when empty).
  TColumnInfoCollection(const TColumnInfo& pColumnInfo, TMediaTypes pMedia);

  bool TryGetValue(TMediaType pMedia, TColumnSettingsRef& pSettings) const;
  bool ContainsKey(TMediaType pMedia) const { return fDictionary.count(pMedia) != 0; }
  int GetCount() const { return static_cast<int>(fDictionary.size()); }
  std::vector<TMediaType> GetKeys() const;
  /// EInvalidArgumentValue "pMedia" when the medium is absent.
  TColumnSettings& GetItem(TMediaType pMedia) const;
  TColumnSettings& operator[](TMediaType pMedia) const { return GetItem(pMedia); }
  /// Deep copy of pSource's settings.
  void Assign(const TColumnInfoCollection& pSource);
  bool IsVisibleInAnyMedia() const;
  /// Settings from the empty description (width 100, hidden).
  void AddMedia(TMediaType pMedia);
  void SetSettings(TMediaType pMedia, TColumnSettingsRef pSettings);

  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pSection) const;
  /// The children by position onto the media present, in ordinal order.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pSection);

private:
  std::map<TMediaType, TColumnSettingsRef> fDictionary;
};

/// One column: its id, alignment and per-medium settings.
class TColumn {
public:
  /// The column described by the item model's layout for pMetaData; the Name
  /// column is fixed on screen.
  TColumn(const TShellColumnId& pMetaData, TMediaTypes pMediaTypes);
  /// A blank into which a stored column is read: the Name column with the
  /// empty description's settings.
  explicit TColumn(TMediaTypes pMediaTypes);
  TColumn(const TColumn& pSource);
  TColumn& operator=(const TColumn&) = delete;

  TAlignment Alignment = TAlignment::taLeftJustify;
  TShellColumnId MetaData;
  bool SanitizeWhenHidden = false;

  TColumnInfoCollection& Media() { return *fMedia; }
  const TColumnInfoCollection& Media() const { return *fMedia; }
  void SetMedia(std::shared_ptr<TColumnInfoCollection> pMedia) { fMedia = std::move(pMedia); }
  void AddMedia(TMediaType pMedia) { fMedia->AddMedia(pMedia); }
  void Assign(const TColumn& pSource);
  std::shared_ptr<TColumn> Clone() const { return std::make_shared<TColumn>(*this); }
  /// The long caption; relative columns name their reference column.
  std::string GetCaption() const;

  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pSection) const;
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pSection);

  /// The own column's XML tag ("Name", "CurrentData" ...); EInvalidArgumentValue
  /// "pMetaData" for any other column.
  static std::string MetaDataToXMLTagName(const TShellColumnId& pMetaData);
  /// The own column of a tag read back (case ignored); false and the Name
  /// column otherwise.
  static bool GetViewTypeByXMLTagName(std::string_view pTagName, TViewType& pViewType);

private:
  void WriteMetaData(IOptionsReaderWriter& pWriter) const;
  /// False when "MetaData\Column" or one of its values is missing. A
  /// malformed fmtid counts as missing and leaves the format id unchanged.
  bool ReadMetaData(IOptionsReaderWriter& pReader);

  std::shared_ptr<TColumnInfoCollection> fMedia;
};
using TColumnRef = std::shared_ptr<TColumn>;

/// The columns of one view type. It is the settings' column model of a
/// view (IViewTypeColumns), so the per-presenter column dictionary stores it.
class TViewTypeColumns : public IViewTypeColumns {
public:
  /// Empty, for all ten media.
  TViewTypeColumns() : TViewTypeColumns(TMediaTypes{}) {}
  explicit TViewTypeColumns(TMediaTypes pMediaTypes);
  /// Copy of pColumns' columns (default sort options).
  explicit TViewTypeColumns(const TViewTypeColumns& pColumns);
  TViewTypeColumns& operator=(const TViewTypeColumns&) = delete;
  ~TViewTypeColumns() override = default;

  virtual const char* ClassName() const { return "TViewTypeColumns"; }

  // --- columns ----------------------------------------------------------------------------
  int GetCount() const { return static_cast<int>(fColumnIndexAll.size()); }
  /// The ids in index order (header column i shows entry i).
  TMetaDataArray GetColumnIds() const { return fColumnIndexAll; }
  TColumnRef TryGetColumn(const TShellColumnId& pMetaData) const;
  /// EInvalidArgumentValue "pViewType" when absent.
  TColumn& GetColumn(const TShellColumnId& pMetaData) const;
  /// Every column in index order (a snapshot: a column removed meanwhile is
  /// nullptr).
  std::vector<TColumnRef> GetColumns() const;
  TMediaTypes GetMediaTypes() const { return fMediaTypes; }

  /// Appended at the last position on every medium, visible outside
  /// pHiddenIn; dropped by Sanitize once hidden everywhere.
  void AddColumn(const TShellColumnId& pMetaData, TMediaTypes pHiddenIn);
  void AddMediaType(TMediaType pMedia);
  void RemoveColumns(const TMetaDataArray& pIds);
  void Assign(const TViewTypeColumns& pColumns);
  void Merge(const TViewTypeColumns& pColumns);
  virtual void Initialize(bool pForce) { (void)pForce; }

  // --- visible order ----------------------------------------------------------------------
  int GetVisibleCount(TMediaType pMedia);
  TColumnSettings& GetVisibleColumnSettings(TMediaType pMedia, int pIndex);
  std::vector<TColumnRef> GetVisibleColumns(TMediaType pMedia);
  void InvalidateColumnOrder() { fColumnOrderVisible.clear(); }
  void ShowSizeChangeColumns(TMediaTypes pMediaTypes);
  /// Drops hidden sanitisable columns and those their family's validator
  /// rejects, then NormalizeColumnOrder.
  void Sanitize();
  /// Distinct orders 0..n-1 on every medium where they collide or overflow.
  void NormalizeColumnOrder();
  void RenumberColumns(const TMetaDataArray& pIds, int32_t pStart);

  // --- sorting ----------------------------------------------------------------------------
  TColumnSortOptions GetSortOptions(TMediaType pMedia) const {
    return fSortOptions[static_cast<size_t>(pMedia)];
  }
  void SetSortOptions(TMediaType pMedia, const TColumnSortOptions& pOptions) {
    fSortOptions[static_cast<size_t>(pMedia)] = pOptions;
  }

  // --- settings ---------------------------------------------------------------------------
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pSection) const;
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pSection) override {
    std::as_const(*this).WriteProperties(pWriter, pSection);
  }
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pSection) override;
  /// A list set gets its default columns again; any other set is emptied.
  void ResetToFactorySettings() override;
  /// Another column set: its columns; any other model: read from its
  /// settings form.
  void Assign(const IViewTypeColumns& pSource) override;
  /// Column sets written by a program two or more major versions older are
  /// not read. pLastReadAppVersion is the storage's version text ("9.15").
  static bool IsTooOldToRead(std::string_view pLastReadAppVersion, int pProgramMajor);

  // --- views ------------------------------------------------------------------------------
  /// The id at pIndex of the index order; the Name column for a negative one.
  TShellColumnId GetColumnIdAt(int pIndex) const;
  /// -1 when absent; pVisibleOnly searches the default screen medium's
  /// visible order.
  int IndexOfColumn(const TShellColumnId& pMetaData, bool pVisibleOnly);
  /// Export settings from the screen's (visibility, order, width × factor).
  void PrepareMedia(TMediaType pMedia, bool pMailAsText = true);
  /// Header column i shows column i of the index order. pPPI: the tree's
  /// pixels per inch (0: its own).
  void ApplyToHeader(TVTHeader& pHeader, bool pApplyWidths, int pPPI = 0);
  /// ApplyToHeader with widths, then the tree's header-click handling for the
  /// sort column.
  void ApplyToTree(TVirtualStringTree& pTree, int pPPI = 0);
  /// Widths, positions, visibility (and on the screen the sort column) from
  /// the header. ERangeError when the header has fewer columns than the set.
  void ExtractColumnSettings(TVTHeader& pHeader, TMediaType pMedia, int pPPI = 0);
  void ExtractColumnSettings(TVTHeader& pHeader) {
    ExtractColumnSettings(pHeader, DefaultScreenMedia());
  }

  /// The global options' default screen medium, cmScreen without options.
  static TMediaType DefaultScreenMedia();
  /// The pixels per inch of a tree (its logical resolution).
  static int ControlPPI(const TVirtualStringTree& pTree);

protected:
  void AddColumnAt(const TShellColumnId& pMetaData, int& pIndex, TMediaTypes pHiddenIn,
                   TMediaTypes pMediaTypes, bool pSanitizeWhenHidden);
  void ApplyDefaultWidth(TColumn& pColumn, TMediaType pMedia) const;
  void ClearColumns();
  /// The media of the set (all ten when its set is empty).
  std::vector<TMediaType> Media() const;
  /// The settings of the medium to show on screen: the default screen
  /// medium when the column has it, else cmScreen.
  TMediaType ScreenMediaOf(const TColumn& pColumn) const;
  void BuildVisibleOrder(TMediaType pMedia);

  std::unordered_map<TShellColumnId, TColumnRef, TShellColumnIdHash> fMap;
  TMetaDataArray fColumnIndexAll;
  TMediaTypes fMediaTypes;
  TMediaType fCurrentColumnOrderMediaType = TMediaType::cmScreen;
  TMetaDataArray fColumnOrderVisible;
  std::array<TColumnSortOptions, cMediaTypeCount> fSortOptions;
};

/// The column set of a list presenter: the screen only, built from column
/// ids of which some are visible by default.
class TViewTypeListColumns : public TViewTypeColumns {
public:
  /// More than three ids: the default visible ones shown; else all.
  explicit TViewTypeListColumns(const TMetaDataArray& pColumns);
  TViewTypeListColumns(const TMetaDataArray& pColumns, const TMetaDataArray& pVisibleColumns);
  const char* ClassName() const override { return "TViewTypeListColumns"; }
  /// Builds the columns from the ids; pForce rebuilds existing ones with
  /// their default visibility, order and width.
  void Initialize(bool pForce) override;
  /// Every column back to its default visibility, order and width; the
  /// column ids stay.
  void ResetToFactorySettings() override;

  static TMetaDataArray GetDefaultVisibleColumns();
  /// Without Allocated except for the biggest-files lists, without the
  /// match reason except for the temporary search. pPresenterKeyName: the
  /// presenter's key name ("BiggestSearch" ...).
  static TMetaDataArray GetDefaultVisibleColumns(std::string_view pPresenterKeyName);
  static TMetaDataArray GetDefaultVisibleColumns(const TPresenterID& pPresenterID);

private:
  TMetaDataArray fVisibleColumns;
};

/// Makes the column set of a presenter for the settings (no columns, the
/// presenter's default visible ones), so stored column sets are read into
/// the real model.
class TViewTypeColumnsFactory final : public IViewTypeColumnsFactory {
public:
  std::shared_ptr<IViewTypeColumns> CreateColumns(const TPresenterID& pPresenter) override;
  /// Registers the factory in the global container (repeating is harmless).
  static void Register();
};

} // namespace norvane
