// The column managers: which columns a list can offer the user, grouped into
// column types, and how the user's choice is applied to the list's column
// model. The desktop's columns come from the program's property catalogue
// (the properties that files here have: status, volume, type, and the
// media and document properties that format libraries read); the program's
// own columns and the statistic families (file groups, extensions, users,
// file ages) follow. GUI thread only; a manager serves one opening of the
// column chooser.
#pragma once

#include "presenters/columns/ViewTypeColumns.h"

#include <memory>
#include <string>
#include <vector>

namespace norvane {

class IColumnsMapper;
class IFileTypeGroups;

/// A column type: its id is the format id of its columns.
struct TColumnType {
  TGuid ID;
  std::string Caption;
  /// With "{0}" for the column's caption; empty for types without hint.
  std::string Hint;
};
using TColumnTypes = std::vector<TColumnType>;

/// A column as the chooser lists it.
struct TCanonicalColumnInfo {
  TShellColumnId ColumnID;
  /// Shown now on the manager's medium; on return: to be shown.
  bool Visible = false;
  std::string Caption;
  /// Dotted name for grouping and prefix filters ("System.Image.Width").
  std::string CanonicalName;
};
using TColumnInfoArray = std::vector<TCanonicalColumnInfo>;

inline constexpr TGuid ColumnTypeShell{"{1CED41F1-A91A-42D1-8634-9756EEC09101}"};
inline constexpr TGuid ColumnTypeMetaData = cMetaDataFormatId;
inline constexpr TGuid ColumnTypeFileGroups{"{F189D14F-88A2-4325-AD33-FBA873C2795E}"};
inline constexpr TGuid ColumnTypeExtensions{"{80DF0A3B-763F-49EA-A557-9345F47F8BE5}"};
inline constexpr TGuid ColumnTypeUsers{"{7BB09F64-C4ED-4C9E-AADA-060502B15DB0}"};
inline constexpr TGuid ColumnTypeFileAges{"{8605E506-42F7-43B4-9756-B847997BD48C}"};

/// Offers the desktop's columns and the own columns handed in; applies
/// nothing.
class TBaseColumnManager {
public:
  /// pCustomColumns: the own columns to offer (invalid and repeated ids
  /// dropped).
  explicit TBaseColumnManager(const TMetaDataArray& pCustomColumns);
  virtual ~TBaseColumnManager() = default;

  virtual TColumnTypes GetColumnTypes();
  /// The columns of one type (only pColType.ID selects it). EInvalidOperation
  /// "Unknown column type requested: <caption>" for a type not offered here.
  virtual TColumnInfoArray GetColumns(const TColumnType& pColType);
  /// True when the column model changed. The base raises ENotImplemented.
  virtual bool SetColumnVisible(const TCanonicalColumnInfo& pColInfo, bool pVisible);
  /// Every element applied in order; true when any changed.
  bool ApplyChanges(const TColumnInfoArray& pColumns);

  /// Canonical-name prefixes of the content properties the chooser offers
  /// beyond the status columns, and the families it never offers.
  static const std::vector<std::string_view>& IncludedPrefixes();
  static const std::vector<std::string_view>& ExcludedPrefixes();

protected:
  virtual bool IsColumnVisible(const TShellColumnId& pColumnID);
  /// The columns a folder view here has: the catalogue's properties that the
  /// file's status, its volume or its type answer.
  virtual TMetaDataArray GetFolderColumns();
  TColumnInfoArray GetShellColumns();
  TColumnInfoArray GetOwnColumns();

  TMetaDataArray fCustomColumns;
};

/// Knows one view's column model and medium; adds the statistic families and
/// applies the user's choice.
class TColumnManager : public TBaseColumnManager {
public:
  /// pViewTypeColumns may be null (nothing counts as visible, nothing can be
  /// applied). pFileTypes, pMapper: the file-type groups and the name map of
  /// the statistic columns; null takes the settings' own when there are
  /// settings. pSupportedColumnTypes empty: every type.
  TColumnManager(const TMetaDataArray& pZUVColumns, TViewTypeColumns* pViewTypeColumns,
                 TMediaType pMediaType, std::vector<TGuid> pSupportedColumnTypes = {},
                 std::shared_ptr<IFileTypeGroups> pFileTypes = nullptr,
                 std::shared_ptr<IColumnsMapper> pMapper = nullptr);

  TColumnTypes GetColumnTypes() override;
  TColumnInfoArray GetColumns(const TColumnType& pColType) override;
  bool SetColumnVisible(const TCanonicalColumnInfo& pColInfo, bool pVisible) override;

protected:
  bool IsColumnVisible(const TShellColumnId& pColumnID) override;

private:
  bool Supports(const TGuid& pType) const;
  /// The ids the view shows on the medium whose format id is pType (for the
  /// shell type: the plain desktop columns).
  TMetaDataArray GetViewColumnsOfType(const TGuid& pType);
  static bool IsPlainShellColumn(const TShellColumnId& pId);
  /// The id of a key in the name map; -1 (as property id) when unmapped.
  int32_t GetColumnIndex(std::string_view pKey);
  TColumnInfoArray GetFileGroupColumns();
  /// The columns of a family the view shows (no scan root lists keys here).
  TColumnInfoArray GetViewFamilyColumns(const TGuid& pType, std::string_view pPrefix);

  TViewTypeColumns* fViewTypeColumns;
  TMediaType fMediaType;
  std::vector<TGuid> fSupportedColumnTypes;
  std::shared_ptr<IFileTypeGroups> fFileTypes;
  std::shared_ptr<IColumnsMapper> fMapper;
};

} // namespace norvane
