// TVELLDiskSpaceGlobalOptions: the settings layer between the common layer and
// the program's own settings class. It holds the settings of views, columns,
// exports, mail, printing, charts and tree maps, remote log-ins and expected
// item counts, and the operations through which the settings reach outside
// the file (Explorer verbs, start as administrator, portable copy).
//
// Code that does not need the program's class reaches these settings through
// TVELLDiskSpaceGlobalOptions::Instance(). Only the published properties of
// the property table go to the settings file; the others live for one run
// with the values InitializeDefaults gives them.
#pragma once

#include "concurrency/GenericsDictionary.h"
#include "concurrency/GenericsSerializable.h"
#include "foundation/DateUtils.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/SecurityAccessControl.h"
#include "foundation/ShellColumnId.h"
#include "platform/Enums.h"
#include "platform/Guid.h"
#include "platform/Registry.h"
#include "services/GlobalContainer.h"
#include "settings/ContextMenuEntries.h"
#include "settings/ExportTypes.h"
#include "settings/FileOperationTypes.h"
#include "settings/GlobalOptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/ModelCollections.h"
#include "settings/Rtti.h"
#include "settings/detail/SharedValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

class IFileTypeGroups;   // settings/FileTypeGroups.h
class IPatterns;         // settings/PatternLists.h
class IExpression;       // settings/PatternLists.h
class TUserLoginDictionary;           // settings/DiskSpaceDictionaries.h
class TEstimatedItemCountDictionary;  // settings/DiskSpaceDictionaries.h

// ---------------------------------------------------------------------------
// Enumerations and sets of this layer

// TContextMenuEntry and its set TContextMenuEntries (the layer's own two
// Explorer entries) come with the verb operations, settings/ContextMenuEntries.h.

/// What bold text in the lists is based on.
enum class TBoldFactorType : uint8_t { bftPercent, bftAllocated, bftSize };
std::string_view EnumTypeName(TBoldFactorType);
std::string_view EnumIdentifier(TBoldFactorType pValue);

/// The tool tips of the lists and charts (the name is the stored one).
enum class TTooltipStlye : uint8_t { TruncatedLabels, LongText, ContentPreview };
std::string_view EnumTypeName(TTooltipStlye);
std::string_view EnumIdentifier(TTooltipStlye pValue);

/// The light or dark style of the user interface.
enum class TUIStyle : uint8_t { Auto, Light, Dark, DarkDirectoryTree };
std::string_view EnumTypeName(TUIStyle);
std::string_view EnumIdentifier(TUIStyle pValue);

/// Whether the user interface is laid out for touch.
enum class TTouchMode : uint8_t { tmAuto, tmTouch, tmNormal };
std::string_view EnumTypeName(TTouchMode);
std::string_view EnumIdentifier(TTouchMode pValue);

/// The tree map's drawing options. The stored bit mask fixes the ordinals;
/// the tmoReserved members keep the places of bits no option of this
/// program uses.
enum class TTreeMapAdditionalOption : uint8_t {
  tmoReserved0,
  tmoColorizeExtensionGroups,
  tmoShowExtensions,
  tmoColorizeExtensions,
  tmoReserved4,
  tmoColorizeSingleFiles,
  tmoShowLeafCaptions,
  tmoShowNonLeafCaptions,
  tmoHighlightCellBorders,
  tmoReserved9,
  tmoReserved10,
  tmoReserved11,
  tmoShowLegend,
};
std::string_view EnumTypeName(TTreeMapAdditionalOption);
std::string_view EnumIdentifier(TTreeMapAdditionalOption pValue);
using TTreeMapAdditionalOptions = TEnumSet<TTreeMapAdditionalOption>;

// THierarchicalEnumeratorFlag(s): foundation/ItemModelTypes.h.

/// The sign-in kinds a remote (SharePoint) source may try.
enum class TAuthType : uint8_t { atSTSWithoutAssertion, atHTTP, atSTSWithAssertion, atADAL };
std::string_view EnumTypeName(TAuthType);
std::string_view EnumIdentifier(TAuthType pValue);
using TAuthTypes = TEnumSet<TAuthType>;

/// The series the history charts show.
enum class THistoryShowType : uint8_t { st_size, st_alloc, st_average };
std::string_view EnumTypeName(THistoryShowType);
std::string_view EnumIdentifier(THistoryShowType pValue);
using THistoryShowTypes = TEnumSet<THistoryShowType>;

// TViewType (the program's own columns) and TMetaDataArray:
// foundation/ItemModelTypes.h.

/// The own columns this layer names.
inline constexpr TShellColumnId cSizeColumn = MetaDataColumn(TViewType::vt_Size);
inline constexpr TShellColumnId cAllocatedColumn = MetaDataColumn(TViewType::vt_Allocated);
inline constexpr TShellColumnId cPercentColumn = MetaDataColumn(TViewType::vt_Percent);
inline constexpr TShellColumnId cCDSizeColumn = MetaDataColumn(TViewType::vt_CDSize);
inline constexpr TShellColumnId cFilesColumn = MetaDataColumn(TViewType::vt_Files);

// ---------------------------------------------------------------------------
// Process-wide values the settings hand to other subsystems

/// Values that items, exports, the content search, the access-control text
/// and the style layer read without knowing the settings: the settings copy
/// them here when they change. Thread-safe.
class TSettingsProcessValues {
public:
  /// The date format with which items format their dates.
  static TDateFormat GetItemDateFormat();
  static void SetItemDateFormat(TDateFormat pValue);
  /// The size format exports use.
  static TSizeFormat GetExportSizeFormat();
  static void SetExportSizeFormat(const TSizeFormat& pValue);
  /// The masks of files the content search reads as plain text.
  static std::string GetPlainTextMasks();
  static void SetPlainTextMasks(std::string pValue);
  /// The text form of access-control lists (initially UnixEnhanced).
  static TAclStringFormat GetAclStringFormat();
  static void SetAclStringFormat(TAclStringFormat pValue);
  /// The style layer's two switches.
  static bool GetSystemStyleHooksEnabled();
  static void SetSystemStyleHooksEnabled(bool pValue);
  static bool GetTaskDialogStylesEnabled();
  static void SetTaskDialogStylesEnabled(bool pValue);
};

/// Answers how often the program was used (the settings singleton's
/// UsageCount). Registered in the global container.
class IApplicationUsageCountProvider {
public:
  virtual ~IApplicationUsageCountProvider() = default;
  virtual uint64_t GetUsageCount() = 0;
};

// ---------------------------------------------------------------------------
// The layer

// Accessors of a plain value: Get<Name>/Set<Name> over the field f<Name>.
#define NORVANE_DS_PLAIN(Type, Name)                                                              \
public:                                                                                            \
  Type Get##Name() const { return f##Name; }                                                       \
  void Set##Name(Type pValue) { f##Name = std::move(pValue); }                                     \
                                                                                                   \
protected:                                                                                         \
  Type f##Name{};                                                                                  \
                                                                                                   \
public:

// Accessors whose setter assigns only a changed value and then reports Level.
#define NORVANE_DS_NOTIFY(Type, Name, Level)                                                      \
public:                                                                                            \
  Type Get##Name() const { return f##Name; }                                                       \
  void Set##Name(Type pValue) { SetNotifying(f##Name, std::move(pValue), TUpdateLevel::Level); }   \
                                                                                                   \
protected:                                                                                         \
  Type f##Name{};                                                                                  \
                                                                                                   \
public:

// The same two for a value that worker threads read while the GUI thread may
// change it (the query parser, a search's own thread, a rescan's fill): the
// field is a TSharedValue, so every read is of one whole value.
#define NORVANE_DS_PLAIN_SHARED(Type, Name)                                                        \
public:                                                                                            \
  Type Get##Name() const {                                                                         \
    return f##Name.Load();                                                                         \
  }                                                                                                \
  void Set##Name(Type pValue) {                                                                    \
    f##Name.Store(std::move(pValue));                                                              \
  }                                                                                                \
                                                                                                   \
protected:                                                                                         \
  detail::TSharedValue<Type> f##Name{};                                                            \
                                                                                                   \
public:

#define NORVANE_DS_NOTIFY_SHARED(Type, Name, Level)                                                \
public:                                                                                            \
  Type Get##Name() const {                                                                         \
    return f##Name.Load();                                                                         \
  }                                                                                                \
  void Set##Name(Type pValue) {                                                                    \
    if (f##Name.Change(std::move(pValue)))                                                         \
      Changed(TUpdateLevel::Level);                                                                \
  }                                                                                                \
                                                                                                   \
protected:                                                                                         \
  detail::TSharedValue<Type> f##Name{};                                                            \
                                                                                                   \
public:

/// The disk-space settings layer. Objects are made with
/// TVellGlobalOptions::New<T>(); the collections exist from InitializeDefaults
/// to FinalizeDefaults.
///
/// Threads: GUI thread only, except UserLogins and EstimatedItemCount,
/// concurrent dictionaries that workers (scans, remote sources) read and
/// change at any time, and the values that workers read (declared with the
/// _SHARED accessors, FileTypes and the content groups): those getters are
/// thread-safe; their setters stay on the GUI thread.
class TVELLDiskSpaceGlobalOptions : public TVELLCommonGlobalOptions {
public:
  using TVELLCommonGlobalOptions::TVELLCommonGlobalOptions;
  ~TVELLDiskSpaceGlobalOptions() override;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  /// The settings singleton as this class. Raises EInvalidOperation
  /// "TGlobalOptions.Instance must be assigned when calling this method, but
  /// it is not assigned." when there is none or it is of another class.
  static TVELLDiskSpaceGlobalOptions& Instance();
  /// Makes this object the settings singleton (debug line "Assigning to
  /// global instance, setting fInstance to self").
  void AssignToGlobalInstance();

  // --- overridden operations of the component ------------------------------

  /// The lower layers' defaults, CurrentVersion 4, then this layer's initial
  /// values and objects. The context-menu entries are assigned, not applied:
  /// starting or resetting never writes the Explorer verbs.
  void InitializeDefaults() override;
  /// Releases the objects InitializeDefaults made.
  void FinalizeDefaults() override;
  /// The lower layers' read, then the migrations of older files: version 2
  /// files with ChartShowLegend gain tmoShowLegend; the PDF medium never
  /// appends; version 3 files take the mail transport from
  /// CdoTransportSettings.
  bool ReadOptions(bool pReadRegisteredObjects) override;
  /// The component's reset, then Columns (kept across the reset: they belong
  /// to their owner) back to their defaults.
  void ResetToFactorySettings() override;
  /// The published properties of any settings object; from another
  /// disk-space layer also the columns, dictionaries, file types, file ages
  /// and the mail transport (copies, not shared objects).
  void Assign(const TVellGlobalOptions& pSource) override;
  void EnableSystemStyleHooks(bool pEnabled) override;
  void EnableTaskDialogStyles(bool pEnabled) override;

  // --- virtual operations of this layer ------------------------------------

  virtual bool GetShowDetailsPlain() const { return fShowDetailsPlain; }
  virtual void SetShowDetailsPlain(bool pValue) { fShowDetailsPlain = pValue; }
  /// The registry path that counts program starts; empty: not counted.
  virtual std::string GetUsageCountRegPath() const { return {}; }
  /// The unit of the size format; reports ualQuick.
  virtual void SetSizeUnit(TSizeUnit pValue);
  virtual void SetShowDrivesPanel(bool pValue) { fShowDrivesPanel = pValue; }
  /// The decimals of the size format; reports ualQuick and copies the size
  /// format to the exports' process-wide one.
  virtual void SetDecimals(int32_t pValue);
  /// Only vt_Allocated, vt_Size, vt_Files and vt_Percent are taken (another
  /// value, or the current one, is ignored); moves DefaultViewTypeForPercent
  /// and the column of FinalExpandLevel with it; reports ualQuick.
  virtual void SetViewMode(const TShellColumnId& pValue);
  virtual void SetChartShowLegend(bool pValue);
  virtual void SetChart3D(bool pValue);
  virtual void SetChartHorizontalGrid(bool pValue);
  virtual void SetUIStyle(TUIStyle pValue);
  virtual void SetTouchMode(TTouchMode pValue);
  virtual void SetSingleThreadedFileOperations(bool pValue);
  virtual void SetChartTreemap3D(bool pValue);
  /// The file-type groups (the built-in ones until the program's class
  /// replaces them). Thread-safe.
  virtual std::shared_ptr<IFileTypeGroups> GetFileTypes();
  virtual void SetGroupExtensionsByFileType(bool pValue);
  virtual void SetMail(std::shared_ptr<IMail> pValue);
  /// Also copies the values into MailTransportSettings.
  virtual void SetCdoTransportSettings(std::shared_ptr<ICdoTransportSettings> pValue);
  virtual void SetMailTransportSettings(std::shared_ptr<ISmtpTransportSettings> pValue);
  virtual void SetRenamingRules(TRenamingConfigurations pValue);
  virtual void SetColorForCompressed(bool pValue);
  virtual TRenamingConfigurations GetRenamingRules() const { return fRenamingRules; }
  /// False in this layer.
  virtual bool GetShowSizeChangesIfCompared() const { return false; }
  virtual bool GetEnableDragDrop() const { return fEnableDragDrop; }
  virtual void SetEnableDragDrop(bool pValue) { fEnableDragDrop = pValue; }
  virtual bool GetSingleThreadedFileOperations() const { return fSingleThreadedFileOperations; }
  /// The remote log-ins (identifier -> password; stored enciphered).
  /// Thread-safe dictionary.
  virtual std::shared_ptr<ISimpleDictionary<std::string, std::string>> GetUserLogins() const;
  virtual TUIStyle GetUIStyle() const { return fUIStyle; }
  virtual TTouchMode GetTouchMode() const { return fTouchMode; }
  virtual std::shared_ptr<IMail> GetMail() const { return fMail; }
  virtual std::shared_ptr<ICdoTransportSettings> GetCdoTransportSettings() const {
    return fCdoTransportSettings;
  }
  virtual std::shared_ptr<ISmtpTransportSettings> GetMailTransportSettings() const {
    return fMailTransportSettings;
  }
  virtual bool GetColorForCompressed() const { return fColorForCompressed; }
  /// Whether the presenter-columns dictionary empties itself before reading
  /// (false in this layer).
  virtual bool GetPresenterColumnsClearOnRead() const { return false; }
  /// True when "NOGUI" is on the command line.
  virtual bool NoGUISwitchPresent() const;
  /// The files a portable copy takes: the running executable and the
  /// program's companion files that exist beside it.
  virtual std::vector<std::string> GetPortableCopyFiles();
  /// The settings files a portable copy takes (the settings file's name).
  virtual std::vector<std::string> GetPortableCopySettingsFiles();
  /// Removes what a portable copy must not keep from pDestination.
  virtual void CleanUpPortableCopy(const std::string& pDestination);
  virtual bool GetThemedContextMenus() const { return fThemedContextMenus; }
  virtual void SetThemedContextMenus(bool pValue) { fThemedContextMenus = pValue; }
  virtual bool GetFolderDateBasedOnFilesOnly() const { return fFolderDateBasedOnFilesOnly; }
  virtual void SetFolderDateBasedOnFilesOnly(bool pValue) { fFolderDateBasedOnFilesOnly = pValue; }
  virtual void SetShowFirstRunWizard(bool pValue) { fShowFirstRunWizard = pValue; }
  /// On the settings singleton the entries are applied to the registry
  /// (ApplyContextMenuEntriesToRegistry); any other object only stores them.
  virtual void SetContextMenuEntries(TContextMenuEntries pValue);
  virtual TContextMenuEntries GetContextMenuEntries() const { return fContextMenuEntries; }
  virtual int32_t GetMaxThrottleWaitTime() const { return fMaxThrottleWaitTime; }
  virtual void SetMaxThrottleWaitTime(int32_t pValue) { fMaxThrottleWaitTime = pValue; }
  /// The UI style resolves to a dark style (Dark, DarkDirectoryTree).
  virtual bool IsDarkMode() const;
  /// Writes or removes the layer's two classic Explorer verbs for the
  /// current user. Registry errors are caught: the entries become {None} and
  /// the error dialog tells the user.
  virtual void ApplyContextMenuEntriesToRegistry(TContextMenuEntries pEntries);
  /// True unless RestrictedMode or ReadOnlyMode is set.
  virtual bool AllowDeleteHistoryPoints() const { return NotRestricted(); }
  virtual bool AllowRelocateHistory() const { return NotRestricted(); }
  virtual bool AllowClearHistory() const { return NotRestricted(); }
  virtual bool AllowRenaming() const { return NotRestricted(); }
  virtual bool PerformDefaultActionsOnFiles() const { return NotRestricted(); }
  virtual bool ShowExplorerContextMenuInCharts() const { return NotRestricted(); }
  /// Whether the Windows 11 form of the Explorer verbs is used (false here).
  virtual bool Windows11ContextMenu() const { return false; }
  virtual bool IHierarchicalElement_IsVisible() const { return true; }
  /// The chart colours back to the program's palette.
  virtual void ResetChartColors();
  /// D1C2AB, or 695D4C in dark mode.
  virtual TColor GetGroupBackgroundColor() const;
  /// Copies the program and its settings file into pDestination as a
  /// portable installation; false at the first file that cannot be copied.
  virtual bool CreatePortableInstance(const std::string& pDestination);
  virtual bool IsSimpleMode() const { return false; }
  virtual bool IsExpertMode() const { return false; }
  /// Sets the password of a remote source in UserLogins. Thread-safe.
  virtual void AddOrSetUserLogin(const std::string& pIdentifier, const std::string& pPassword);

  // --- start as administrator and Explorer verbs ---------------------------

  /// True when this instance should end because an elevated one was started
  /// (or the user chose to close).
  bool CheckStartAsAdmin();
  /// Starts the program again elevated, with the command line without paths
  /// and the given scanned paths (each quoted).
  void RestartAsAdmin(const std::vector<std::string>& pScannedPaths);
  /// Writes (pActive) or removes one verb in the classic or Windows 11 form.
  /// Registry errors propagate.
  void RegisterExplorerMenuItem(bool pActive, const TContextMenuData& pEntry, uint8_t pFlags,
                                const TContextMenuKeyProvider& pKeyProvider, HKEY pRootKey);
  /// Writes or removes a classic verb below each key of pKeys. Registry
  /// errors propagate, except for the "Icon" value (logged).
  void SetExplorerContextMenuEntries(bool pActive, const std::vector<std::string>& pKeys,
                                     std::string_view pCommandline, std::string_view pCaption,
                                     uint8_t pFlags, std::string_view pSubKey, HKEY pRootKey);
  /// Whether the verb is registered.
  bool MenuItemRegistered(const TContextMenuData& pEntry, std::string_view pLegacyRegkey,
                          HKEY pRootKey);

  // --- other operations ----------------------------------------------------

  /// The content search's included file groups as one OR condition; null
  /// when no search engine registered its expression factory.
  std::shared_ptr<IExpression> GetContentIncludeExpression() const;
  /// The excluded file groups as one AND of not-equal conditions; null as
  /// above.
  std::shared_ptr<IExpression> GetContentExcludeExpression() const;
  /// Counts a start when GetUsageCountRegPath is not empty (never in this
  /// program).
  void IncUsageCount();

  // --- published properties (declared order) --------------------------------

  NORVANE_DS_PLAIN(bool, UseRibbonUI)
  NORVANE_DS_PLAIN(int32_t, ExportFontSize)
  NORVANE_DS_PLAIN(bool, PrefetchFiles)
  NORVANE_DS_PLAIN(bool, UnloadFiles)
  bool GetShowDrivesPanel() const { return fShowDrivesPanel; }
  /// Reports ualRepaint; items format their dates with it.
  TDateFormat GetDateTimeFormat() const { return fDateTimeFormat; }
  void SetDateTimeFormat(TDateFormat pValue);
  /// The form dates are written in ("yyyy-MM-dd", "dd.MM.yyyy" ...), in
  /// place of the regional one of the user's LC_TIME; empty (the default):
  /// the regional one. Reports ualRepaint.
  const std::string& GetDateStyle() const { return fDateStyle; }
  void SetDateStyle(std::string pValue);
  TSizeUnit GetSizeUnit() const;
  int32_t GetDecimals() const;
  /// The process-wide text form of access-control lists.
  TAclStringFormat GetAclStringFormat() const;
  void SetAclStringFormat(TAclStringFormat pValue);
  NORVANE_DS_NOTIFY(bool, TreemapEnableDragDrop, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, ShowGridLines, ualQuick)
  NORVANE_DS_PLAIN(bool, PDFEmbedFonts)
  NORVANE_DS_PLAIN(uint64_t, SSHTimeOut)
  NORVANE_DS_PLAIN(bool, IncludeColumnHeaderWhenResizing)
  /// Never stored in the settings file.
  NORVANE_DS_NOTIFY(int32_t, LineHeight, ualConfigChanged)

  // Retired values: read from old files, removed from the file on writing.
  /// In tenths of a millimetre; stored in millimetres in the printer
  /// medium's margins.
  int32_t GetPrintMarginLeft() const;
  void SetPrintMarginLeft(int32_t pValue);
  int32_t GetPrintMarginTop() const;
  void SetPrintMarginTop(int32_t pValue);
  int32_t GetPrintMarginRight() const;
  void SetPrintMarginRight(int32_t pValue);
  int32_t GetPrintMarginBottom() const;
  void SetPrintMarginBottom(int32_t pValue);
  std::shared_ptr<IPatterns> GetCheckAllMatchingPatterns() const { return fCheckAllMatchingPatterns; }

  // --- public properties: objects and collections ---------------------------

  void SetFileTypes(std::shared_ptr<IFileTypeGroups> pValue) {
    fFileTypes.Store(std::move(pValue));
  }
  std::shared_ptr<IMediaOptions> GetMedia() const { return fMedia; }
  /// Expected file and folder counts per root path. Thread-safe dictionary.
  std::shared_ptr<ISimpleDictionary<std::string, TItemCount>> GetEstimatedItemCount() const;
  std::shared_ptr<TPresenterColumnsDictionary> GetListPresenterColumns() const {
    return fListPresenterColumns;
  }
  std::shared_ptr<TSerializableGUIDBooleanDictionary> GetShowThumbnailView() const {
    return fShowThumbnailView;
  }
  std::shared_ptr<TColumnsMapper> GetCustomColumnsMapper() const { return fCustomColumnsMapper; }
  std::shared_ptr<IFileAges> GetFileAges() const { return fFileAges; }
  /// Set by its owner; ResetToFactorySettings resets it.
  NORVANE_DS_PLAIN(std::shared_ptr<IViewTypeColumns>, Columns)

  // --- public properties: texts and numbers ---------------------------------

  TShellColumnId GetViewMode() const { return fViewMode; }
  NORVANE_DS_NOTIFY(TShellColumnId, SortBy, ualQuick)
  NORVANE_DS_NOTIFY(TShellColumnId, FilteredViewType, ualConfigChanged)
  /// The column percentages are based on (moved by SetViewMode).
  TShellColumnId GetDefaultViewTypeForPercent() const { return fDefaultViewTypeForPercent; }
  NORVANE_DS_PLAIN_SHARED(TShellColumnId, CostViewType)
  /// The column number of ViewMode; the setter goes through SetViewMode.
  /// The own column of the view mode by its low byte (as own columns are
  /// read everywhere).
  TViewType GetViewType() const { return static_cast<TViewType>(fViewMode.PropertyId & 0xFFu); }
  void SetViewType(TViewType pValue);
  /// Reports ualConfigChanged when the level changed.
  TRecursionLevel GetFinalExpandLevel() const { return fFinalExpandLevel; }
  void SetFinalExpandLevel(const TRecursionLevel& pValue);
  /// The threshold of FinalExpandLevel, rounded. The setter also puts the
  /// level on the size column when percentages are based on it, else on the
  /// allocated column, and reports ualConfigChanged.
  int64_t GetFinalExpandSize() const;
  void SetFinalExpandSize(int64_t pValue);
  NORVANE_DS_PLAIN(TFileFilter, LastListExportType)
  NORVANE_DS_PLAIN(TFileFilter, LastReportType)
  NORVANE_DS_PLAIN(std::string, ExportTitle)
  NORVANE_DS_PLAIN(std::string, HTMLStyleSheet)
  NORVANE_DS_PLAIN(std::string, LastExportPath)
  NORVANE_DS_PLAIN(std::string, DefaultExcelExportFileW)
  NORVANE_DS_PLAIN(std::string, DefaultExcelExportSheetName)
  NORVANE_DS_PLAIN(std::string, LastSelectedPath)
  NORVANE_DS_PLAIN_SHARED(std::string, IndexServerName)
  /// Also the content search's plain-text masks.
  std::string GetTextExtensions() const { return fTextExtensions; }
  void SetTextExtensions(std::string pValue);
  NORVANE_DS_PLAIN(std::string, DefaultCostUnit)
  NORVANE_DS_PLAIN_SHARED(double, DefaultCostPerGB)
  NORVANE_DS_NOTIFY(int32_t, RefreshInterval, ualConfigChanged)
  NORVANE_DS_PLAIN(int32_t, BoldFactor)
  NORVANE_DS_PLAIN(TBoldFactorType, BoldFactorType)
  NORVANE_DS_PLAIN(int32_t, ChartSegmentsPerInterval)
  NORVANE_DS_PLAIN(int32_t, ChartSegmentZoom)
  NORVANE_DS_NOTIFY(int32_t, ChartOtherSliceValue, ualConfigChanged)
  NORVANE_DS_NOTIFY(int32_t, TreeMapCellPadding, ualConfigChanged)
  NORVANE_DS_NOTIFY(int32_t, TreeMapBorderWidth, ualConfigChanged)
  NORVANE_DS_PLAIN(int32_t, TreeMap2DMinimumSize)
  NORVANE_DS_PLAIN(int32_t, SizeArrayTreemapMinimumSize)
  NORVANE_DS_PLAIN(int32_t, NumberOfTopFiles)
  NORVANE_DS_PLAIN(int8_t, OptionsTabIndex)
  NORVANE_DS_PLAIN_SHARED(uint32_t, IndexServerPort)
  /// Amazon S3: the endpoint of the requests (empty: Amazon's own) and the
  /// region that signs them (empty: us-east-1).
  NORVANE_DS_PLAIN_SHARED(std::string, S3Endpoint)
  NORVANE_DS_PLAIN_SHARED(std::string, S3Region)
  /// Azure Blob Storage: the blob endpoint of an account, "{account}" in
  /// place of its name ("https://{account}.blob.core.chinacloudapi.cn"); an
  /// address without it is path-style ("http://127.0.0.1:10000" for the
  /// emulator). Empty: the public cloud's.
  NORVANE_DS_PLAIN_SHARED(std::string, AzureEndpoint)
  /// The index server is asked over https instead of http (off by default:
  /// the server speaks plain http unless it is set up with a certificate).
  NORVANE_DS_PLAIN_SHARED(bool, IndexServerUseHttps)
  /// The access token sent to the index server ("Authorization: Bearer");
  /// empty: none is sent. A secret: stored encrypted, never logged.
  NORVANE_DS_PLAIN_SHARED(std::string, IndexServerAccessToken)
  /// The maker's web site (the about box's link, the product page below
  /// it, the update service) and its support pages (the about box's
  /// "Support"); empty by default: then nothing links or goes there.
  NORVANE_DS_PLAIN_SHARED(std::string, ProductHomeURL)
  NORVANE_DS_PLAIN_SHARED(std::string, KnowledgeBaseURL)
  uint64_t GetUsageCount() const { return fUsageCount; }
  /// The chart page's chart; the details list is replaced by the pie chart.
  TGuid GetChartTypeOnChartPageID() const { return fChartTypeOnChartPageID; }
  void SetChartTypeOnChartPageID(const TGuid& pValue);
  NORVANE_DS_NOTIFY(THistoryShowTypes, HistoryShowTypes, ualConfigChanged)
  NORVANE_DS_NOTIFY(TTreeMapAdditionalOptions, TreeMapAdditionalOptions, ualConfigChanged)
  NORVANE_DS_PLAIN_SHARED(THierarchicalEnumeratorFlags, HierarchicalEnumeratorOptions)
  /// heoFollowLinks of HierarchicalEnumeratorOptions.
  bool GetFollowReparsePoints() const;
  void SetFollowReparsePoints(bool pValue);
  /// heoTrackSharepointFileVersions of HierarchicalEnumeratorOptions.
  bool GetTrackSharePointFileVersions() const;
  void SetTrackSharePointFileVersions(bool pValue);
  NORVANE_DS_PLAIN(TAuthTypes, AuthTypesToTest)
  NORVANE_DS_NOTIFY(TTooltipStlye, TooltipStyle, ualConfigChanged)
  NORVANE_DS_PLAIN(TMediaType, DefaultScreenMediaType)
  NORVANE_DS_PLAIN(TEmailTransportType, EmailTransportType)
  /// The include-unit of the size format (no notification).
  TIncludeUnit GetIncludeUnit() const;
  void SetIncludeUnit(TIncludeUnit pValue);
  NORVANE_DS_PLAIN(TFileOperationOptions, LastUsedFileOperationOptions)
  NORVANE_DS_PLAIN(TMetaDataArray, VisibleDriveListCustomColumns)

  /// The sign-in application id (a GUID text) for SharePoint and Microsoft
  /// Graph: the per-user registry value below DefaultRegPath, else the
  /// machine-wide one. Never taken from the command line. A stored value that
  /// is no GUID is ignored with a warning (empty result). Registry errors
  /// propagate.
  std::string GetAADApplicationID() const;
  /// Writes machine-wide when that key is writable (removing the per-user
  /// value), else per-user. Raises EInvalidArgumentValue for a value that is
  /// not empty and no GUID text.
  void SetAADApplicationID(const std::string& pValue);
  /// The sign-in redirect address: as AADApplicationID, but the value must
  /// be an https:// address.
  std::string GetAADRedirectURI() const;
  void SetAADRedirectURI(const std::string& pValue);
  /// The cloud's login host of the SharePoint sign-in through its token
  /// service, with scheme and no path: stored as AADApplicationID; unset or
  /// not accepted (no https:// host address) gives cDefaultSharePointLoginHost.
  std::string GetSharePointLoginHost() const;
  /// Raises EInvalidArgumentValue for a value that is not empty and no
  /// https:// host address; empty removes the value (the default again).
  void SetSharePointLoginHost(const std::string& pValue);
  static bool IsValidSharePointLoginHost(std::string_view pValue);
  static constexpr std::string_view cDefaultSharePointLoginHost = "https://login.microsoftonline.com";
  /// The allowlists of the two sign-in values. Pure.
  static bool IsValidAADApplicationID(std::string_view pValue);
  static bool IsValidAADRedirectURI(std::string_view pValue);

  NORVANE_DS_PLAIN(TColor, ChartOtherSliceColor)
  NORVANE_DS_PLAIN(TColor, ChartFreeSpaceColor)
  NORVANE_DS_PLAIN(TColor, ChartColorizeColor)
  TColor GetLimitElementHighlightColor() const { return fLimitElementHighlightColor; }
  NORVANE_DS_PLAIN(TColor, IndicatorBarColor1)
  NORVANE_DS_PLAIN(TColor, IndicatorBarColor2)
  /// FFDD99 whenever IsDarkMode holds.
  TColor GetColorFullCompressed() const;
  /// FFBB99 whenever IsDarkMode holds.
  TColor GetColorPartialCompressed() const;

  // --- public properties: Booleans ------------------------------------------

  NORVANE_DS_NOTIFY(bool, UpdateRightPane, ualConfigChanged)
  bool GetChartHorizontalGrid() const { return fChartHorizontalGrid; }
  NORVANE_DS_PLAIN(bool, OpenSavedFiles)
  NORVANE_DS_NOTIFY(bool, ChartShowLabels, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, ShowSmallChartLabels, ualConfigChanged)
  NORVANE_DS_PLAIN(bool, FileAgeStatistics)
  bool GetGroupExtensionsByFileType() const { return fGroupExtensionsByFileType; }
  NORVANE_DS_PLAIN(bool, UseSizeOnStorageforCompare)
  NORVANE_DS_PLAIN(bool, CloseAfterExport)
  NORVANE_DS_PLAIN(bool, DetermineIconsOnFileExt)
  NORVANE_DS_PLAIN(bool, ShowInidcatorBarsInTree)
  NORVANE_DS_NOTIFY(bool, ShowPrecedingValuesInNameColumn, ualConfigChanged)
  NORVANE_DS_PLAIN(bool, SaveDuplicatesWithGroups)
  NORVANE_DS_PLAIN(bool, ShowIFilterNotRegisteredWarning)
  NORVANE_DS_NOTIFY(bool, ChartShowFreeSpace, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, ChartVerticalGrid, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, ChartHistoryShowMarks, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, GroupScans, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, ChartShowGradient, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, ChartShowCosts, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, ChartShowGrid, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, ChartShowZeroInHistory, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, ChartHistoryEqualizeSeries, ualConfigChanged)
  NORVANE_DS_PLAIN_SHARED(bool, DefaultValueAutomaticUpdates)
  bool GetChartShowLegend() const { return fChartShowLegend; }
  NORVANE_DS_NOTIFY(bool, ChartShowPointsInLineSeries, ualConfigChanged)
  bool GetChart3D() const { return fChart3D; }
  bool GetChartTreemap3D() const { return fChartTreemap3D; }
  NORVANE_DS_NOTIFY(bool, ChartHistoryIgnoreExcludePattern, ualConfigChanged)
  NORVANE_DS_PLAIN(bool, ExportGroupsExpanded)
  NORVANE_DS_PLAIN(bool, OrientationLandscape)
  NORVANE_DS_NOTIFY(bool, ShowCheckBoxesInDetails, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, DriveListShowShellObjectNames, ualConfigChanged)
  NORVANE_DS_PLAIN(bool, ColorForLongPaths)
  NORVANE_DS_PLAIN(bool, UseSimpleMailBody)
  NORVANE_DS_PLAIN(bool, EmailIfResultsFound)
  NORVANE_DS_NOTIFY(bool, HideEmptyFolders, ualConfigChanged)
  NORVANE_DS_PLAIN(bool, ShowDetailsColumnsInTree)
  NORVANE_DS_PLAIN(bool, WrapOverviewPanel)
  NORVANE_DS_PLAIN(bool, AutoCheckResults)
  NORVANE_DS_PLAIN(bool, TraverseContainerFiles)
  NORVANE_DS_NOTIFY_SHARED(bool, MatchNormalizedText, ualFull)
  bool GetShowFirstRunWizard() const { return fShowFirstRunWizard; }
  NORVANE_DS_PLAIN_SHARED(bool, UseIndexServer)
  /// True at start when "READONLY" is on the command line with no value or
  /// a value that is not false.
  NORVANE_DS_NOTIFY(bool, ReadOnlyMode, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, RestrictedMode, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, HideSmallFolders, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, HistoryShowTotalDiskSpace, ualConfigChanged)
  NORVANE_DS_NOTIFY(bool, ChartSegmentGradient, ualRepaint)
  NORVANE_DS_PLAIN(bool, ExpandFilesItems)
  NORVANE_DS_PLAIN(bool, ChartShowLongTooltips)
  NORVANE_DS_PLAIN(bool, Windows11LegacyContextMenu)
  /// The text medium's append flag; the setter sets it for the text, CSV,
  /// HTML, PDF and Excel media.
  bool GetAppendtoFiles() const;
  void SetAppendtoFiles(bool pValue);
  /// Whether the tree shows files (the screen medium's object types); the
  /// setter also moves the object types of FinalExpandLevel.
  bool GetFilesInTree() const;
  void SetFilesInTree(bool pValue);

  /// The content search's file groups: excluded ones and included ones
  /// (copies; a search reads them on its own thread).
  std::vector<std::string> GetContentExcludeGroups() const { return fContentExcludeGroups.Load(); }
  void SetContentExcludeGroups(std::vector<std::string> pValue) {
    fContentExcludeGroups.Store(std::move(pValue));
  }
  std::vector<std::string> GetContentIncludeGroups() const { return fContentIncludeGroups.Load(); }
  void SetContentIncludeGroups(std::vector<std::string> pValue) {
    fContentIncludeGroups.Store(std::move(pValue));
  }

protected:
  /// Assigns a changed value and reports pLevel; an equal value does nothing.
  template <typename V> void SetNotifying(V& pField, V pValue, TUpdateLevel pLevel) {
    if (pField == pValue)
      return;
    pField = std::move(pValue);
    Changed(pLevel);
  }
  bool NotRestricted() const { return !fRestrictedMode && !fReadOnlyMode; }
  /// The singleton is this object.
  bool IsGlobalInstance() const;

  // Values behind the virtual and hand-written accessors.
  bool fShowDetailsPlain = false;
  bool fShowDrivesPanel = true;
  TDateFormat fDateTimeFormat = TDateFormat::dfDate;
  std::string fDateStyle;
  bool fEnableDragDrop = true;
  bool fThemedContextMenus = true;
  bool fSingleThreadedFileOperations = false;
  TUIStyle fUIStyle = TUIStyle::Auto;
  TTouchMode fTouchMode = TTouchMode::tmAuto;
  bool fColorForCompressed = true;
  bool fFolderDateBasedOnFilesOnly = false;
  bool fShowFirstRunWizard = false;
  TContextMenuEntries fContextMenuEntries;
  int32_t fMaxThrottleWaitTime = 10;
  bool fChartShowLegend = false;
  bool fChart3D = false;
  bool fChartHorizontalGrid = true;
  bool fChartTreemap3D = false;
  bool fGroupExtensionsByFileType = true;
  TRenamingConfigurations fRenamingRules;

  /// Read by the query parser and the searches on their threads.
  detail::TSharedValue<std::shared_ptr<IFileTypeGroups>> fFileTypes;
  std::shared_ptr<IMediaOptions> fMedia;
  std::shared_ptr<IMail> fMail;
  std::shared_ptr<ICdoTransportSettings> fCdoTransportSettings;
  std::shared_ptr<ISmtpTransportSettings> fMailTransportSettings;
  std::shared_ptr<TUserLoginDictionary> fUserLogins;
  std::shared_ptr<TEstimatedItemCountDictionary> fEstimatedItemCount;
  std::shared_ptr<TPresenterColumnsDictionary> fListPresenterColumns;
  std::shared_ptr<TSerializableGUIDBooleanDictionary> fShowThumbnailView;
  std::shared_ptr<TColumnsMapper> fCustomColumnsMapper;
  std::shared_ptr<IFileAges> fFileAges;
  std::shared_ptr<IPatterns> fCheckAllMatchingPatterns;

  TShellColumnId fViewMode = cAllocatedColumn;
  TShellColumnId fDefaultViewTypeForPercent = cAllocatedColumn;
  TRecursionLevel fFinalExpandLevel;
  std::string fTextExtensions;
  uint64_t fUsageCount = 0;
  TGuid fChartTypeOnChartPageID;
  TColor fLimitElementHighlightColor = 0xD0FFFF;
  TColor fColorFullCompressed = 0xFF2020;
  TColor fColorPartialCompressed = 0xA00000;
  detail::TSharedValue<std::vector<std::string>> fContentExcludeGroups;
  detail::TSharedValue<std::vector<std::string>> fContentIncludeGroups;

private:
  /// Reads one sign-in value (per-user, then machine-wide) through pValid.
  std::string ReadSignInValue(std::string_view pName, bool (*pValid)(std::string_view)) const;
  void WriteSignInValue(std::string_view pName, const std::string& pValue);
  std::shared_ptr<TMediaSettings> MediaItem(TMediaType pMedium) const;
  TRect PrinterMargins() const;
  void SetPrinterMargins(const TRect& pValue);
};

#undef NORVANE_DS_PLAIN
#undef NORVANE_DS_NOTIFY
#undef NORVANE_DS_PLAIN_SHARED
#undef NORVANE_DS_NOTIFY_SHARED

/// Registers the file-type groups provider (the singleton's FileTypes; the
/// built-in groups while there is no settings singleton) and the usage-count
/// provider (its UsageCount; raises EInvalidOperation without a singleton)
/// in the container. Both are thread-safe. Called at
/// start-up and by tests; repeating it is harmless (the container replaces
/// the registration at its next Build).
void RegisterDiskSpaceOptionsServices(TVellGlobalContainer& pContainer);

} // namespace norvane
