// Where a folder's view state lives between visits: sort column, view mode,
// grouping, icon size, folder flags and the columns with their widths. The
// persistent form keeps the file manager's value names and stream layouts
// ("Sort", "ColInfo", "Mode", "Vid", "LogicalViewMode", "SniffedFolderType",
// ...) in a store of its own on this desktop: one registry key per folder and
// bag name in the user's hive (platform/Registry). Also the layout of
// columns from the property table.
#pragma once

#include "foundation/ShellColumnId.h"
#include "platform/Guid.h"
#include "platform/Registry.h"
#include "shell/ColumnInfo.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// A sort column: the column and its direction (1 ascending, -1 descending,
/// 0 unset). The platform's 24-byte record.
struct TSortColumn {
  TShellColumnId Key;
  int32_t Direction = 0;
  bool operator==(const TSortColumn&) const = default;
};

/// The folder templates of the view state, with the names stored for them.
enum class TVellPropertyBagViewTemplate : uint8_t { Generic, Documents, Pictures, Music, Videos };
std::string_view EnumTypeName(TVellPropertyBagViewTemplate);
std::string_view EnumIdentifier(TVellPropertyBagViewTemplate pValue);
/// "Generic", "Documents", ...; and the folder-type id of the template.
std::string_view ViewTemplateName(TVellPropertyBagViewTemplate pTemplate);
TGuid ViewTemplateFolderType(TVellPropertyBagViewTemplate pTemplate);
/// The template of a stored name (exact comparison); Generic for any other.
TVellPropertyBagViewTemplate ViewTemplateFromName(std::string_view pName);

/// The view modes (0 large icons ... 6 content, 7 automatic) and the values
/// stored for them.
struct TViewModeValues {
  int32_t Mode;
  TGuid Vid;
  int32_t LogicalViewMode;
};
/// The stored values of a view mode (0..7); EArgumentOutOfRangeException
/// for another number.
TViewModeValues ViewModeValues(int pViewMode);
/// The view mode of a stored "Mode": 1->0, 2->1, 3->2, 4->3, 5->4, 6->5,
/// 7->0, 8->6; anything else gives 3 (details), as a missing value does.
int ViewModeFromStoredMode(int64_t pMode);

/// The "Sort" stream: count 1 and one 24-byte sort column. Pure.
std::string EncodeSortStream(const TSortColumn& pSortColumn);
/// The first entry of a "Sort" stream; nullopt for a stream too short for
/// its count or without entries. Pure.
std::optional<TSortColumn> DecodeSortStream(std::string_view pStream);
/// The "ColInfo" stream of the columns: the 24-byte header (0xFDDFDFFD, 16,
/// eight zero bytes, the count, 24) and per column its id and width. Pure.
std::string EncodeColInfoStream(const std::vector<TColumnInfo>& pColumns);
/// The ids and widths of a "ColInfo" stream. Raises EStreamError when the
/// header, or the entries its count announces, are not all there. Pure.
std::vector<std::pair<TShellColumnId, uint32_t>> DecodeColInfoStream(std::string_view pStream);

/// Moves the first entry with shell index 0 (the name column) to the front.
void MoveNameColumnFirst(std::vector<TColumnInfo>& pColumns);

/// The view state of one folder at a time. GUI thread only.
class IVellViewSettings {
public:
  static constexpr TGuid IID{"{DA1446F3-7660-4B1B-A943-FD0D74FC6BB5}"};
  virtual ~IVellViewSettings() = default;
  virtual int32_t GetFolderFlags() = 0;
  virtual TShellColumnId GetGroupByColumn() = 0;
  virtual bool GetGroupByDirection() = 0;
  virtual bool GetGroupView() = 0;
  virtual int32_t GetIconSize() = 0;
  virtual TSortColumn GetSortColumn() = 0;
  virtual int GetViewMode() = 0;
  virtual void SetFolderFlags(int32_t pValue) = 0;
  virtual void SetGroupByColumn(const TShellColumnId& pValue) = 0;
  virtual void SetGroupByDirection(bool pValue) = 0;
  virtual void SetGroupView(bool pValue) = 0;
  virtual void SetIconSize(int32_t pValue) = 0;
  virtual void SetSortColumn(const TSortColumn& pValue) = 0;
  TShellColumnId GetSortColumnId() { return GetSortColumn().Key; }
  void SetSortColumnId(const TShellColumnId& pColumn);
  /// -1 when the direction is -1, else 1.
  int8_t GetSortOrder() { return GetSortColumn().Direction == -1 ? -1 : 1; }
  /// 1 or -1; any other value raises EArgumentException "Unsupported sort order".
  void SetSortOrder(int8_t pOrder);
  virtual void SetViewMode(int pViewMode) = 0;
  /// Opens the state of the folder (an absolute path) under a bag name
  /// (empty: "Shell"); false when it cannot.
  virtual bool Open(std::string_view pFolder, std::string_view pName) = 0;
  virtual std::vector<TColumnInfo> ReadColumnInfo() = 0;
  virtual void WriteColumnInfo(const std::vector<TColumnInfo>& pColumns) = 0;
};

/// The defaults and the column lists of folders; keeps nothing.
class TVellBaseViewSettings : public IVellViewSettings {
public:
  int32_t GetFolderFlags() override { return 0; }
  TShellColumnId GetGroupByColumn() override { return {}; }
  bool GetGroupByDirection() override { return false; }
  bool GetGroupView() override { return false; }
  int32_t GetIconSize() override { return 0; }
  TSortColumn GetSortColumn() override { return {}; }
  int GetViewMode() override { return 7; }
  void SetFolderFlags(int32_t) override {}
  void SetGroupByColumn(const TShellColumnId&) override {}
  void SetGroupByDirection(bool) override {}
  void SetGroupView(bool) override {}
  void SetIconSize(int32_t) override {}
  void SetSortColumn(const TSortColumn&) override {}
  void SetViewMode(int) override {}
  bool Open(std::string_view pFolder, std::string_view pName) override;
  /// The default columns of a folder of the file system (name, size, type,
  /// date modified) as the folder engine numbers and describes them.
  std::vector<TColumnInfo> ReadColumnInfo() override;
  void WriteColumnInfo(const std::vector<TColumnInfo>&) override {}

  const std::string& Folder() const noexcept { return fFolder; }

protected:
  std::string fFolder;
};

/// Nothing persists; the sort column lives in the object (Name ascending
/// after Open when unset).
class TNoPersistViewSettings : public TVellBaseViewSettings {
public:
  TSortColumn GetSortColumn() override { return fSortColumn; }
  void SetSortColumn(const TSortColumn& pValue) override { fSortColumn = pValue; }
  bool Open(std::string_view pFolder, std::string_view pName) override;

private:
  TSortColumn fSortColumn;
};

/// The persistent view state: one store key per folder and bag name, with
/// the file manager's value names and stream layouts.
class TVellViewSettingsPropertyBag : public TVellBaseViewSettings {
public:
  /// The store's key below the user's hive.
  static constexpr std::string_view cBagsKey = "Software\\VELL Software\\Norvane\\Shell\\Bags";

  /// pPerSpecialFolder: every ordinary folder shares one bag (that of the
  /// temporary folder); pSpecialFolders are those that keep their own.
  explicit TVellViewSettingsPropertyBag(bool pPerSpecialFolder = false,
                                        std::vector<std::string> pSpecialFolders = {});

  /// Reads the folder type of the bag open until now ("FolderType", else
  /// "SniffedFolderType"), writes it as "SniffedFolderType" of the folder's
  /// bag, and opens the bag of the name and the template's folder type.
  /// Sets Name ascending when no sort column is stored. False when the
  /// store cannot be written.
  bool Open(std::string_view pFolder, std::string_view pName) override;
  TVellPropertyBagViewTemplate ViewTemplate() const noexcept { return fViewTemplate; }
  const std::string& Name() const noexcept { return fName; }
  /// The store key of the open bag; empty while none is open.
  const std::string& BagKey() const noexcept { return fBagKey; }

  int32_t GetFolderFlags() override;
  TShellColumnId GetGroupByColumn() override;
  bool GetGroupByDirection() override;
  bool GetGroupView() override;
  int32_t GetIconSize() override;
  TSortColumn GetSortColumn() override;
  int GetViewMode() override;
  /// Each raises EInvalidOperation "Cannot write settings: No property bag
  /// was opened yet" while no bag is open.
  void SetFolderFlags(int32_t pValue) override;
  void SetGroupByColumn(const TShellColumnId& pValue) override;
  void SetGroupByDirection(bool pValue) override;
  void SetGroupView(bool pValue) override;
  void SetIconSize(int32_t pValue) override;
  void SetSortColumn(const TSortColumn& pValue) override;
  void SetViewMode(int pViewMode) override;
  /// The stored columns (widths as stored, the name column first); the
  /// folder's defaults when nothing is stored or the count is 0 (then in
  /// their own order). A stored stream cut short raises EStreamError.
  std::vector<TColumnInfo> ReadColumnInfo() override;
  /// An empty list writes nothing.
  void WriteColumnInfo(const std::vector<TColumnInfo>& pColumns) override;

private:
  std::optional<TRegistryValue> Read(std::string_view pName) const;
  void Write(std::string_view pName, const TRegistryValue& pValue);
  std::string BagKeyOf(const std::string& pFolder, const std::string& pBag) const;

  const bool fPerSpecialFolder;
  const std::vector<std::string> fSpecialFolders;
  TVellPropertyBagViewTemplate fViewTemplate = TVellPropertyBagViewTemplate::Generic;
  std::string fName;
  std::string fBagKey;
};

} // namespace norvane
