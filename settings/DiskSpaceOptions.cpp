// The disk-space settings layer: property table, defaults, migrations of older
// settings files, the notifying setters and the providers it registers.
#include "settings/DiskSpaceOptions.h"

#include "foundation/Product.h"
#include "foundation/RegUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "services/ApplicationHelper.h"
#include "services/CommandLineParser.h"
#include "services/Localization.h"
#include "settings/DiskSpaceDictionaries.h"
#include "settings/FileTypeGroups.h"
#include "settings/PatternLists.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <fmt/format.h>
#include <langinfo.h>
#include <mutex>

namespace norvane {

// ---------------------------------------------------------------------------
// Enumeration names

namespace {

// Turns an enumerator into its text by using its ordinal as an index, so the order of each name
// table below must match the order of its enumeration. An ordinal outside the table gives an empty
// view instead of a read past the end: with three names, ordinal 3 gives "".
template <typename E, size_t N>
std::string_view IdentifierOf(E pValue, const std::array<std::string_view, N>& pNames) {
  // A negative value wraps to a very large size_t here, so the single upper-bound test below
  // covers it as well.
  auto ordinal = static_cast<size_t>(pValue);
  return ordinal < N ? pNames[ordinal] : std::string_view{};
}

// Position is meaning in this table and in the ones that follow: a name inserted in the middle
// would shift the text of each value after it.
constexpr std::array<std::string_view, 3> kBoldFactorTypeNames{"bftPercent", "bftAllocated",
                                                               "bftSize"};
constexpr std::array<std::string_view, 3> kTooltipStyleNames{"TruncatedLabels", "LongText",
                                                             "ContentPreview"};
constexpr std::array<std::string_view, 4> kUIStyleNames{"Auto", "Light", "Dark",
                                                        "DarkDirectoryTree"};
constexpr std::array<std::string_view, 3> kTouchModeNames{"tmAuto", "tmTouch", "tmNormal"};
// The reserved entries hold the places of ordinals without a usable name. Dropping them would move
// the later names, for instance tmoShowLegend from index 12 to a lower one, and the wrong texts
// would be returned.
constexpr std::array<std::string_view, 13> kTreeMapOptionNames{"tmoReserved0",
                                                               "tmoColorizeExtensionGroups",
                                                               "tmoShowExtensions",
                                                               "tmoColorizeExtensions",
                                                               "tmoReserved4",
                                                               "tmoColorizeSingleFiles",
                                                               "tmoShowLeafCaptions",
                                                               "tmoShowNonLeafCaptions",
                                                               "tmoHighlightCellBorders",
                                                               "tmoReserved9",
                                                               "tmoReserved10",
                                                               "tmoReserved11",
                                                               "tmoShowLegend"};
constexpr std::array<std::string_view, 4> kAuthTypeNames{"atSTSWithoutAssertion", "atHTTP",
                                                         "atSTSWithAssertion", "atADAL"};
constexpr std::array<std::string_view, 3> kHistoryShowTypeNames{"st_size", "st_alloc",
                                                                "st_average"};

} // namespace

// The parameter has no name because only its type counts: it selects the overload for the
// enumeration, and the value passed is ignored. The other EnumTypeName overloads work the same
// way.
std::string_view EnumTypeName(TBoldFactorType) {
  return "TBoldFactorType";
}
// Gives "" for a value outside the enumeration, as do the other EnumIdentifier overloads, because
// they all go through IdentifierOf.
std::string_view EnumIdentifier(TBoldFactorType pValue) {
  return IdentifierOf(pValue, kBoldFactorTypeNames);
}
std::string_view EnumTypeName(TTooltipStlye) {
  return "TTooltipStlye";
}
std::string_view EnumIdentifier(TTooltipStlye pValue) {
  return IdentifierOf(pValue, kTooltipStyleNames);
}
std::string_view EnumTypeName(TUIStyle) {
  return "TUIStyle";
}
std::string_view EnumIdentifier(TUIStyle pValue) {
  return IdentifierOf(pValue, kUIStyleNames);
}
std::string_view EnumTypeName(TTouchMode) {
  return "TTouchMode";
}
std::string_view EnumIdentifier(TTouchMode pValue) {
  return IdentifierOf(pValue, kTouchModeNames);
}
std::string_view EnumTypeName(TTreeMapAdditionalOption) {
  return "TTreeMapAdditionalOption";
}
std::string_view EnumIdentifier(TTreeMapAdditionalOption pValue) {
  return IdentifierOf(pValue, kTreeMapOptionNames);
}
std::string_view EnumTypeName(TAuthType) {
  return "TAuthType";
}
std::string_view EnumIdentifier(TAuthType pValue) {
  return IdentifierOf(pValue, kAuthTypeNames);
}
std::string_view EnumTypeName(THistoryShowType) {
  return "THistoryShowType";
}
std::string_view EnumIdentifier(THistoryShowType pValue) {
  return IdentifierOf(pValue, kHistoryShowTypeNames);
}

// ---------------------------------------------------------------------------
// Process-wide values

namespace {

// One instance holds the values that belong to the process and not to a single options object. The
// compound values share one mutex; the two flags are atomics, since each is read and written on
// its own and needs no agreement with the others.
struct TProcessValues {
  std::mutex Lock;
  TDateFormat ItemDateFormat = TDateFormat::dfDate;                  // Guarded by Lock.
  TSizeFormat ExportSizeFormat = TSizeFormat::Default();             // Guarded by Lock.
  std::string PlainTextMasks;                                        // Guarded by Lock.
  TAclStringFormat AclStringFormat = TAclStringFormat::UnixEnhanced; // Guarded by Lock.
  std::atomic<bool> SystemStyleHooks{false};
  std::atomic<bool> TaskDialogStyles{false};
};

// The function-local static is built at the first call, and the language makes that initialisation
// thread-safe. Code that runs during the start-up of other static objects can therefore use it
// too.
TProcessValues& ProcessValues() {
  static TProcessValues values;
  return values;
}

} // namespace

// The getters return copies made while the lock is held, so a caller never keeps a reference into
// the guarded data. The lock is not recursive: none of these accessors may call another one while
// holding it.
TDateFormat TSettingsProcessValues::GetItemDateFormat() {
  std::lock_guard lock(ProcessValues().Lock);
  return ProcessValues().ItemDateFormat;
}
void TSettingsProcessValues::SetItemDateFormat(TDateFormat pValue) {
  std::lock_guard lock(ProcessValues().Lock);
  ProcessValues().ItemDateFormat = pValue;
}
TSizeFormat TSettingsProcessValues::GetExportSizeFormat() {
  std::lock_guard lock(ProcessValues().Lock);
  return ProcessValues().ExportSizeFormat;
}
void TSettingsProcessValues::SetExportSizeFormat(const TSizeFormat& pValue) {
  std::lock_guard lock(ProcessValues().Lock);
  ProcessValues().ExportSizeFormat = pValue;
}
// The returned string is constructed before the lock guard is destroyed, so a concurrent
// SetPlainTextMasks cannot change the text halfway through the copy.
std::string TSettingsProcessValues::GetPlainTextMasks() {
  std::lock_guard lock(ProcessValues().Lock);
  return ProcessValues().PlainTextMasks;
}
// Taken by value and moved in, so that a copy the caller needs is made before the lock is taken
// and the time under the lock stays short.
void TSettingsProcessValues::SetPlainTextMasks(std::string pValue) {
  std::lock_guard lock(ProcessValues().Lock);
  ProcessValues().PlainTextMasks = std::move(pValue);
}
TAclStringFormat TSettingsProcessValues::GetAclStringFormat() {
  std::lock_guard lock(ProcessValues().Lock);
  return ProcessValues().AclStringFormat;
}
void TSettingsProcessValues::SetAclStringFormat(TAclStringFormat pValue) {
  std::lock_guard lock(ProcessValues().Lock);
  ProcessValues().AclStringFormat = pValue;
}
// Needs no lock, because the flag is atomic and is not read together with another value.
bool TSettingsProcessValues::GetSystemStyleHooksEnabled() {
  return ProcessValues().SystemStyleHooks.load();
}
void TSettingsProcessValues::SetSystemStyleHooksEnabled(bool pValue) {
  ProcessValues().SystemStyleHooks.store(pValue);
}
bool TSettingsProcessValues::GetTaskDialogStylesEnabled() {
  return ProcessValues().TaskDialogStyles.load();
}
void TSettingsProcessValues::SetTaskDialogStylesEnabled(bool pValue) {
  ProcessValues().TaskDialogStyles.store(pValue);
}

// ---------------------------------------------------------------------------
// Property table

namespace {
/// The key of the old scrambled form of the index-server token (no such
/// form was ever written; the attribute needs one).
constexpr uint32_t cIndexServerAccessTokenKey = 48311;
} // namespace

// Describes the published settings by name. Field binds a member directly, so access through it
// runs no setter code; Property goes through the getter and setter and thus keeps their side
// effects, such as the process-wide date format that SetDateTimeFormat updates. Each Default,
// NotStored or Attribute call refers to the Field, Property or ReadOnly entry just before it, so
// entries have to be moved together with the calls that follow them.
const TClassInfo& TVELLDiskSpaceGlobalOptions::StaticClassInfo() {
  using T = TVELLDiskSpaceGlobalOptions;
  // Built once, at the first call, and shared by all later ones. The base class is passed as a
  // function, not as a finished object. The values given to Default are written separately from
  // the assignments in InitializeDefaults, for example 32 for ExportFontSize, so a change of a
  // default concerns both places.
  static const TClassInfo info =
      TClassBuilder<T>("TVELLDiskSpaceGlobalOptions", &TVELLCommonGlobalOptions::StaticClassInfo())
          .Field("UseRibbonUI", &T::fUseRibbonUI)
          .Default(true)
          .Field("ExportFontSize", &T::fExportFontSize)
          .Default(int32_t{32})
          .Field("PrefetchFiles", &T::fPrefetchFiles)
          .Field("UnloadFiles", &T::fUnloadFiles)
          .Property("ShowDrivesPanel", &T::GetShowDrivesPanel, &T::SetShowDrivesPanel)
          .Default(true)
          .Property("DateTimeFormat", &T::GetDateTimeFormat, &T::SetDateTimeFormat)
          .Default(TDateFormat::dfDate)
          .Property("DateStyle", &T::GetDateStyle, &T::SetDateStyle)
          .Default(std::string())
          .Property("SizeUnit", &T::GetSizeUnit, &T::SetSizeUnit)
          .Default(TSizeUnit::suMega)
          .Property("Decimals", &T::GetDecimals, &T::SetDecimals)
          .Property("AclStringFormat", &T::GetAclStringFormat, &T::SetAclStringFormat)
          .Property("EnableDragDrop", &T::GetEnableDragDrop, &T::SetEnableDragDrop)
          .Default(true)
          .Property("TreemapEnableDragDrop", &T::GetTreemapEnableDragDrop,
                    &T::SetTreemapEnableDragDrop)
          .Default(false)
          .Property("ShowGridLines", &T::GetShowGridLines, &T::SetShowGridLines)
          .Default(false)
          .Field("PDFEmbedFonts", &T::fPDFEmbedFonts)
          .Default(false)
          .Property("ThemedContextMenus", &T::GetThemedContextMenus, &T::SetThemedContextMenus)
          .Default(true)
          .Field("SSHTimeOut", &T::fSSHTimeOut)
          .Default(uint64_t{60000})
          .Field("IncludeColumnHeaderWhenResizing", &T::fIncludeColumnHeaderWhenResizing)
          .Default(false)
          .Property("LineHeight", &T::GetLineHeight, &T::SetLineHeight)
          .Default(int32_t{22})
          .NotStored()
          .Property("IndexServerUseHttps", &T::GetIndexServerUseHttps, &T::SetIndexServerUseHttps)
          .Default(false)
          .Property("IndexServerAccessToken", &T::GetIndexServerAccessToken,
                    &T::SetIndexServerAccessToken)
          .Attribute<TVELLEncryptAttribute>(cIndexServerAccessTokenKey)
          // Retired: read from older files so that their values migrate,
          // removed from the file when it is written.
          .Property("PrintMarginLeft", &T::GetPrintMarginLeft, &T::SetPrintMarginLeft)
          .Attribute<TVELLDeprecatedAttribute>()
          .Property("PrintMarginTop", &T::GetPrintMarginTop, &T::SetPrintMarginTop)
          .Attribute<TVELLDeprecatedAttribute>()
          .Property("PrintMarginRight", &T::GetPrintMarginRight, &T::SetPrintMarginRight)
          .Attribute<TVELLDeprecatedAttribute>()
          .Property("PrintMarginBottom", &T::GetPrintMarginBottom, &T::SetPrintMarginBottom)
          .Attribute<TVELLDeprecatedAttribute>()
          .ReadOnly("CdoTransportSettings",
                    [](const T& pSelf) { return pSelf.GetCdoTransportSettings(); })
          .Attribute<TVELLDeprecatedAttribute>()
          .ReadOnly("CheckAllMatchingPatterns", &T::GetCheckAllMatchingPatterns)
          .Attribute<TVELLDeprecatedAttribute>()
          .Build();
  return info;
}

// ---------------------------------------------------------------------------
// Instance

TVELLDiskSpaceGlobalOptions::~TVELLDiskSpaceGlobalOptions() = default;

// The cast gives null both when no instance is set and when the instance is of another settings
// class, so both cases raise the same exception. Code that must also work without settings does
// the cast itself, as the file-type provider at the end does.
TVELLDiskSpaceGlobalOptions& TVELLDiskSpaceGlobalOptions::Instance() {
  auto* instance = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance());
  if (!instance)
    throw EInvalidOperation("TGlobalOptions.Instance must be assigned when calling this method, "
                            "but it is not assigned.");
  return *instance;
}

void TVELLDiskSpaceGlobalOptions::AssignToGlobalInstance() {
  DebugLog("Assigning to global instance, setting fInstance to self");
  TVellGlobalOptions::SetInstance(this);
}

// Compares addresses: a second options object with equal content is not the global one.
// SetContextMenuEntries uses this to decide whether a change reaches the registry.
bool TVELLDiskSpaceGlobalOptions::IsGlobalInstance() const {
  return TVellGlobalOptions::Instance() == this;
}

// ---------------------------------------------------------------------------
// Defaults

namespace {

/// The locale's currency text, "/" and the word "year".
std::string DefaultCostUnitText() {
  // The text is copied into a string of its own, because nl_langinfo returns storage that a later
  // locale call may overwrite.
  std::string currency;
  // CRNCYSTR starts with the position mark ("-", "+" or ".").
  if (const char* text = nl_langinfo(CRNCYSTR); text && *text) {
    // Only one leading mark is removed: "-$" becomes "$", and the result in English is "$/year". A
    // text that consists of the mark alone, such as "-", becomes empty and takes the generic sign
    // below.
    currency = text;
    if (!currency.empty() && (currency[0] == '-' || currency[0] == '+' || currency[0] == '.'))
      currency.erase(0, 1);
  }
  if (currency.empty())
    currency = "\u00A4"; // the generic currency sign when the locale names none
  // The word is translated at the time of the call, so the text follows the locale and language
  // that are active when the defaults are set.
  return currency + "/" + TLocalization::TranslateText("year");
}

constexpr int32_t kDefaultFinalExpandThreshold = 52428800; // 50 MiB
/// Folders and file collections (the tree without files).
constexpr uint64_t kTreeWithoutFiles = 5;
/// Folders, files and file collections.
constexpr uint64_t kTreeWithFiles = 7;

} // namespace

// Runs the base class first and then overwrites or adds the values of this layer. Scalars are
// mostly assigned straight to the members, so no change notifications are sent from here; where a
// value is mirrored in the process-wide values, the mirror has to be set explicitly. Objects are
// created only when they are missing, which keeps existing ones, and the references others hold to
// them, valid when the method runs again.
void TVELLDiskSpaceGlobalOptions::InitializeDefaults() {
  TVELLCommonGlobalOptions::InitializeDefaults();
  // ReadOptions compares this version with the one found in the file. A new migration step there
  // takes effect only once this number has reached the step's target version.
  SetCurrentVersion(TVersion::Create(4, 0, 0, 0));
  // Stays zero when there is no registry path for the count; IncUsageCount then does not count
  // either.
  fUsageCount = 0;
  if (std::string path = GetUsageCountRegPath(); !path.empty())
    fUsageCount = static_cast<uint32_t>(TRegUtils::GetKeyValue(path, 0, HKEY_CURRENT_USER));

  // Published values.
  fUseRibbonUI = true;
  fExportFontSize = 32;
  fPrefetchFiles = false;
  fUnloadFiles = false;
  fShowDrivesPanel = true;
  fDateTimeFormat = TDateFormat::dfDate;
  // The member was assigned without its setter, so the process-wide copy is brought in line here.
  // Without this, items would keep the format set before a reset.
  TSettingsProcessValues::SetItemDateFormat(fDateTimeFormat);
  fDateStyle.clear();
  // Same reason as for the item date format: fDateStyle was cleared directly, and SetDateStyle
  // would have passed the empty style on.
  TDateUtils::SetShortDateStyle({});
  fEnableDragDrop = true;
  fTreemapEnableDragDrop = true;
  fShowGridLines = false;
  fPDFEmbedFonts = false;
  fThemedContextMenus = true;
  fSSHTimeOut = 60000;
  fIncludeColumnHeaderWhenResizing = false;
  fLineHeight = 22;

  // Objects and collections.
  if (!fFileTypes.Load())
    fFileTypes.Store(std::make_shared<TStandardFileTypes>());
  // An existing object is kept together with its content, here and in the blocks that follow,
  // unless the block says otherwise. To get a fresh object, FinalizeDefaults has to drop the old
  // one first.
  if (!fMedia)
    fMedia = std::make_shared<TMediaOptions>();
  // The HTML format is set only on a newly made message; a message that is already there keeps its
  // own format.
  if (!fMail) {
    auto mail = std::make_shared<TCdoMessage>();
    mail->SetFormat(TMailFormat::mfHtml);
    fMail = mail;
  }
  if (!fCdoTransportSettings)
    fCdoTransportSettings = std::make_shared<TCdoTransportSettings>();
  if (!fMailTransportSettings)
    fMailTransportSettings = std::make_shared<TSmtpTransportSettings>();
  if (!fUserLogins)
    fUserLogins = std::make_shared<TUserLoginDictionary>();
  if (!fEstimatedItemCount)
    fEstimatedItemCount = std::make_shared<TEstimatedItemCountDictionary>();
  // Differs from its neighbours: an existing dictionary stays the same object, but its columns are
  // put back to their defaults.
  if (!fListPresenterColumns)
    fListPresenterColumns =
        std::make_shared<TPresenterColumnsDictionary>(GetPresenterColumnsClearOnRead());
  else
    fListPresenterColumns->ResetAllColumns();
  if (!fShowThumbnailView)
    fShowThumbnailView = std::make_shared<TSerializableGUIDBooleanDictionary>();
  if (!fCustomColumnsMapper)
    fCustomColumnsMapper = std::make_shared<TColumnsMapper>();
  if (!fFileAges)
    fFileAges = std::make_shared<TFileAges>(true);
  if (!fCheckAllMatchingPatterns)
    fCheckAllMatchingPatterns = std::make_shared<TPatternList>();

  // Columns and levels.
  fViewMode = cAllocatedColumn;
  fSortBy = fViewMode;
  fFilteredViewType = TShellColumnId{};
  fDefaultViewTypeForPercent = cAllocatedColumn;
  fCostViewType = cAllocatedColumn;
  // The threshold of 52428800 is measured in the column named by the first argument, so it means
  // 50 MiB of allocated space. SetViewMode later moves the level to another size column without
  // changing the number.
  fFinalExpandLevel =
      TRecursionLevel::Create(fDefaultViewTypeForPercent, kDefaultFinalExpandThreshold, false,
                              THierarchicalObjectTypes::FromBits(kTreeWithoutFiles));

  // Texts and numbers.
  fLastListExportType = TFileFilter::ffExcelSave;
  fLastReportType = TFileFilter::ffExcelSave;
  fExportTitle.clear();
  fHTMLStyleSheet.clear();
  fLastExportPath.clear();
  fDefaultExcelExportFileW.clear();
  fDefaultExcelExportSheetName.clear();
  fLastSelectedPath.clear();
  fIndexServerName.Store({});
  // Goes through the setter, unlike most values here, because the setter also hands the masks to
  // the process-wide values.
  SetTextExtensions("*.asc;*.latex;*.log;*.nfo;*.tex;*.txt;*.1st;*.csv;*.xml;*.csv;*.xml;*.eml");
  // Computed at each call, so a reset under another locale or language gives another text.
  fDefaultCostUnit = DefaultCostUnitText();
  fDefaultCostPerGB.Store(1.0);
  fRefreshInterval = 10000;
  fBoldFactor = 15;
  fBoldFactorType = TBoldFactorType::bftPercent;
  fChartSegmentsPerInterval = 10;
  fChartSegmentZoom = 0;
  fChartOtherSliceValue = 1;
  fTreeMapCellPadding = 3;
  fTreeMapBorderWidth = 1;
  fTreeMap2DMinimumSize = 20;
  fSizeArrayTreemapMinimumSize = 5;
  fNumberOfTopFiles = 100;
  fMaxThrottleWaitTime = 10;
  fOptionsTabIndex = 0;
  fIndexServerPort = 0;
  fS3Endpoint.Store({});
  fS3Region.Store({});
  fAzureEndpoint.Store({});
  fIndexServerUseHttps = false;
  fIndexServerAccessToken.Store({});
  fProductHomeURL.Store({});
  fKnowledgeBaseURL.Store({});
  fChartTypeOnChartPageID = TKnownPresenters::PieChart;
  fHistoryShowTypes = {THistoryShowType::st_size, THistoryShowType::st_alloc};
  // The legend of the tree map is on by default, while fChartShowLegend is set to false further
  // down. The two are separate settings; ReadOptions carries the chart's value over to the tree
  // map for old files.
  fTreeMapAdditionalOptions = {TTreeMapAdditionalOption::tmoColorizeExtensionGroups,
                               TTreeMapAdditionalOption::tmoShowExtensions,
                               TTreeMapAdditionalOption::tmoColorizeExtensions,
                               TTreeMapAdditionalOption::tmoColorizeSingleFiles,
                               TTreeMapAdditionalOption::tmoShowLeafCaptions,
                               TTreeMapAdditionalOption::tmoShowNonLeafCaptions,
                               TTreeMapAdditionalOption::tmoHighlightCellBorders,
                               TTreeMapAdditionalOption::tmoShowLegend};
  fHierarchicalEnumeratorOptions.Store({THierarchicalEnumeratorFlag::heoUseBackupPrivilege});
  fAuthTypesToTest = {TAuthType::atSTSWithoutAssertion, TAuthType::atHTTP,
                      TAuthType::atSTSWithAssertion, TAuthType::atADAL};
  fTooltipStyle = TTooltipStlye::LongText;
  fUIStyle = TUIStyle::Auto;
  fTouchMode = TTouchMode::tmAuto;
  fDefaultScreenMediaType = TMediaType::cmScreen;
  fEmailTransportType = TEmailTransportType::ettMapi;
  fLastUsedFileOperationOptions = TFileOperationOptions{};
  fRenamingRules.clear();
  fVisibleDriveListCustomColumns.clear();
  fChartColorizeColor = 0x1FFFFFFF;
  fLimitElementHighlightColor = 0xD0FFFF;
  fIndicatorBarColor1 = 0xCCF4FF;
  fIndicatorBarColor2 = 0x00CCFF;

  // Booleans.
  fUpdateRightPane = true;
  fChartHorizontalGrid = true;
  fOpenSavedFiles = true;
  fChartShowLabels = true;
  fShowSmallChartLabels = true;
  fFileAgeStatistics = true;
  fGroupExtensionsByFileType = true;
  fUseSizeOnStorageforCompare = true;
  fCloseAfterExport = true;
  fColorForCompressed = true;
  fDetermineIconsOnFileExt = true;
  fShowInidcatorBarsInTree = true;
  fShowPrecedingValuesInNameColumn = true;
  fSaveDuplicatesWithGroups = true;
  fShowIFilterNotRegisteredWarning = true;
  fChartShowFreeSpace = true;
  fChartVerticalGrid = true;
  fChartHistoryShowMarks = true;
  fGroupScans = false;
  fChartShowGradient = false;
  fChartShowCosts = false;
  fChartShowGrid = false;
  fChartShowZeroInHistory = false;
  fChartHistoryEqualizeSeries = false;
  fDefaultValueAutomaticUpdates = false;
  fChartShowLegend = false;
  fShowDetailsPlain = false;
  fChartShowPointsInLineSeries = false;
  fChart3D = false;
  fChartTreemap3D = false;
  fChartHistoryIgnoreExcludePattern = false;
  fExportGroupsExpanded = false;
  fOrientationLandscape = false;
  fShowCheckBoxesInDetails = false;
  fDriveListShowShellObjectNames = false;
  fColorForLongPaths = false;
  fUseSimpleMailBody = false;
  fEmailIfResultsFound = false;
  fFolderDateBasedOnFilesOnly = false;
  fHideEmptyFolders = false;
  fSingleThreadedFileOperations = false;
  fShowDetailsColumnsInTree = false;
  fWrapOverviewPanel = false;
  fAutoCheckResults = false;
  fTraverseContainerFiles = false;
  fMatchNormalizedText = false;
  fShowFirstRunWizard = false;
  fUseIndexServer = false;
  // Starts as false and becomes true only through the command line. Without the switch it stays
  // false, a bare READONLY gives true, and an explicit false after the switch gives false again.
  fReadOnlyMode = false;
  if (TVellCommandLineParser::FindSwitch("READONLY")) {
    // The variable is preset because the lookup reports its result through it: whatever the lookup
    // leaves untouched counts as a plain "on".
    bool value = true; // a bare switch, or one whose value is no Boolean, counts as true
    TVellCommandLineParser::FindBooleanValueAfterSwitch(
        "READONLY", value, TApplicationHelper::GetCommandLineArguments());
    fReadOnlyMode = value;
  }

  // The program is not styled here, so the light compression colours apply;
  // the getters switch to the dark ones while IsDarkMode holds.
  fColorFullCompressed = 0xFF2020;
  fColorPartialCompressed = 0xA00000;
  // Called after the member defaults because it also sets members, among them the colours of the
  // "other" and free-space slices.
  ResetChartColors();

  // The group names are passed already translated, so they are those of the language active while
  // the defaults are set. The same holds for the include groups.
  SetContentExcludeGroups(
      {TLocalization::TranslateText("Audio"), TLocalization::TranslateText("Videos"),
       TLocalization::TranslateText("Images"), TLocalization::TranslateText("Virtualization"),
       TLocalization::TranslateText("System"), TLocalization::TranslateText("Database")});
  SetContentIncludeGroups(
      {TLocalization::TranslateText("Text"), TLocalization::TranslateText("Office")});
  // The export format begins as a copy of the current size format. SetDecimals below passes its
  // result on to the export format as well; SetSizeUnit does not do so itself.
  TSettingsProcessValues::SetExportSizeFormat(GetSizeFormat());

  // Assigned, not applied: the setter of the singleton would write both
  // Explorer verbs at every start and every reset.
  fContextMenuEntries = TContextMenuEntries{};
}

// Releases this object's references; an object that someone else still shares lives on until that
// owner lets go. Afterwards the members are null until InitializeDefaults runs again, so code that
// can be reached in between must test them, as MediaItem and AddOrSetUserLogin do. fColumns is not
// created again by InitializeDefaults, which is why ResetToFactorySettings saves it.
void TVELLDiskSpaceGlobalOptions::FinalizeDefaults() {
  TVELLCommonGlobalOptions::FinalizeDefaults();
  fColumns.reset();
  fListPresenterColumns.reset();
  fShowThumbnailView.reset();
  fMedia.reset();
  fFileTypes.Store(nullptr);
  fCdoTransportSettings.reset();
  fMailTransportSettings.reset();
  fMail.reset();
  fFileAges.reset();
  fUserLogins.reset();
  fCustomColumnsMapper.reset();
}

bool TVELLDiskSpaceGlobalOptions::ReadOptions(bool pReadRegisteredObjects) {
  const bool result = TVELLCommonGlobalOptions::ReadOptions(pReadRegisteredObjects);
  const TVersion& stored = GetLastReadVersion();
  const TVersion& current = GetCurrentVersion();
  // An invalid stored version means no file was read: nothing to migrate.
  if (stored.IsValid()) {
    // Files up to version 2 carry only the chart's legend flag for this purpose. The step adds the
    // tree-map option when that flag is set, but never removes the option when it is not.
    if (stored <= TVersion::Create(2, 0, 0, 0) && current >= TVersion::Create(3, 0, 0, 0) &&
        fChartShowLegend)
      fTreeMapAdditionalOptions.Include(TTreeMapAdditionalOption::tmoShowLegend);
    // Needs the retired CdoTransportSettings to have been read, which is why that property is
    // still in the table. The cast picks the SMTP interface of the old object, so that Assign
    // copies what both kinds of settings share.
    if (stored <= TVersion::Create(3, 0, 0, 0) && current >= TVersion::Create(4, 0, 0, 0) &&
        fMailTransportSettings && fCdoTransportSettings)
      fMailTransportSettings->Assign(
          static_cast<const ISmtpTransportSettings&>(*fCdoTransportSettings));
  }
  // Done after every read, whatever the file says and also when no file was read, so PDF output
  // starts without appending each time the options are loaded.
  if (auto pdf = MediaItem(TMediaType::cmPDF))
    pdf->SetAppendtoFiles(false);
  return result;
}

// Combines the reset of the base with the columns, which are shared with another owner and would
// otherwise lose their link to this object.
void TVELLDiskSpaceGlobalOptions::ResetToFactorySettings() {
  // The columns belong to their owner: the reset's FinalizeDefaults drops the
  // reference, so keep it and reset the owner's columns afterwards.
  std::shared_ptr<IViewTypeColumns> columns = fColumns;
  // The local reference also keeps the columns object alive while the base finalises and
  // initialises this one.
  TVELLCommonGlobalOptions::ResetToFactorySettings();
  // The saved reference is put back only if the reset did not supply other columns, so a newly
  // assigned object is not overwritten.
  if (!fColumns)
    fColumns = std::move(columns);
  if (fColumns)
    fColumns->ResetToFactorySettings();
}

// Copies content and not references: after the call both objects still own separate collections. A
// source of another settings class contributes only what the base Assign copies. Each block needs
// the object on both sides; where one is missing, the target keeps what it has.
void TVELLDiskSpaceGlobalOptions::Assign(const TVellGlobalOptions& pSource) {
  if (&pSource == this)
    return;
  // The base part is copied before the type test, so it is transferred even when the source turns
  // out not to be of this class.
  TVELLCommonGlobalOptions::Assign(pSource);
  const auto* source = dynamic_cast<const TVELLDiskSpaceGlobalOptions*>(&pSource);
  if (!source)
    return;
  // Brackets the many changes below into one update. Each BeginUpdate needs exactly one EndUpdate,
  // on the failing path as well.
  BeginUpdate();
  try {
    if (fColumns && source->fColumns)
      fColumns->Assign(*source->fColumns);
    if (fListPresenterColumns && source->fListPresenterColumns) {
      // Copies, so that a later change of one object does not show in the other.
      fListPresenterColumns->clear();
      for (const auto& [presenter, columns] : *source->fListPresenterColumns) {
        // The copy is created for the presenter it belongs to and then filled. When the source
        // holds a null entry, the freshly created columns are inserted as they are, so the target
        // never receives a null from here.
        std::shared_ptr<IViewTypeColumns> copy = CreateViewTypeColumns(presenter);
        if (columns)
          copy->Assign(*columns);
        fListPresenterColumns->insert_or_assign(presenter, std::move(copy));
      }
    }
    if (fShowThumbnailView && source->fShowThumbnailView) {
      fShowThumbnailView->clear();
      for (const auto& [presenter, shown] : *source->fShowThumbnailView)
        fShowThumbnailView->insert_or_assign(presenter, shown);
    }
    // Both pointers are loaded once into locals, so the test and the use refer to the same objects
    // even if another list is stored in the meantime.
    std::shared_ptr<IFileTypeGroups> fileTypes = fFileTypes.Load();
    std::shared_ptr<IFileTypeGroups> sourceFileTypes = source->fFileTypes.Load();
    if (fileTypes && sourceFileTypes)
      fileTypes->Assign(*sourceFileTypes);
    if (fFileAges && source->fFileAges) {
      // An empty list of ages is not copied; the target then keeps its own intervals instead of
      // ending up without any.
      std::vector<int64_t> ages = source->fFileAges->ToVector();
      if (!ages.empty())
        fFileAges->Assign(ages);
    }
    if (fCustomColumnsMapper && source->fCustomColumnsMapper) {
      fCustomColumnsMapper->clear();
      for (const auto& [index, name] : *source->fCustomColumnsMapper)
        fCustomColumnsMapper->insert_or_assign(index, name);
    }
    if (fEstimatedItemCount && source->fEstimatedItemCount) {
      // The pairs are collected first and handed over in a single Assign, so the target's
      // concurrent dictionary is replaced in one call and not entry by entry.
      std::vector<TPair<std::string, TItemCount>> pairs;
      auto enumerator = source->fEstimatedItemCount->GetEnumerator();
      while (enumerator->MoveNext())
        pairs.push_back(enumerator->GetCurrent());
      fEstimatedItemCount->Assign(pairs);
    }
    if (fMailTransportSettings && source->fMailTransportSettings)
      fMailTransportSettings->Assign(*source->fMailTransportSettings);
  } catch (...) {
    // Without this call an exception would leave the update open. The exception itself goes on to
    // the caller, and what was copied before it stays copied.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TVELLDiskSpaceGlobalOptions::EnableSystemStyleHooks(bool pEnabled) {
  TSettingsProcessValues::SetSystemStyleHooksEnabled(pEnabled);
}

void TVELLDiskSpaceGlobalOptions::EnableTaskDialogStyles(bool pEnabled) {
  TSettingsProcessValues::SetTaskDialogStylesEnabled(pEnabled);
}

// ---------------------------------------------------------------------------
// Accessors

void TVELLDiskSpaceGlobalOptions::SetDateTimeFormat(TDateFormat pValue) {
  // The process-wide value is set before the notification, so that a repaint triggered by it
  // already uses the new format. It is also set when the member does not change, which brings a
  // differing process-wide value back in line.
  TSettingsProcessValues::SetItemDateFormat(pValue);
  SetNotifying(fDateTimeFormat, pValue, TUpdateLevel::ualRepaint);
}

void TVELLDiskSpaceGlobalOptions::SetDateStyle(std::string pValue) {
  // Has to come first: the next line moves the text out of pValue, and the style would otherwise
  // be set from a moved-from string.
  TDateUtils::SetShortDateStyle(pValue);
  SetNotifying(fDateStyle, std::move(pValue), TUpdateLevel::ualRepaint);
}

// The unit has no member of its own; it is one part of the size format, just like the decimals and
// the include-unit choice. The setters therefore read the whole format, change one part and write
// it back, which leaves the other parts as they were.
TSizeUnit TVELLDiskSpaceGlobalOptions::GetSizeUnit() const {
  return GetSizeFormat().SizeUnit;
}

void TVELLDiskSpaceGlobalOptions::SetSizeUnit(TSizeUnit pValue) {
  TSizeFormat format = GetSizeFormat();
  // An unchanged unit ends here, so neither a write nor a notification takes place.
  if (format.SizeUnit == pValue)
    return;
  format.SizeUnit = pValue;
  SetSizeFormat(format);
  Changed(TUpdateLevel::ualQuick);
}

int32_t TVELLDiskSpaceGlobalOptions::GetDecimals() const {
  return GetSizeFormat().Decimals;
}

void TVELLDiskSpaceGlobalOptions::SetDecimals(int32_t pValue) {
  TSizeFormat format = GetSizeFormat();
  if (format.Decimals == pValue)
    return;
  format.Decimals = pValue;
  SetSizeFormat(format);
  // Exports use a separate process-wide copy of the format, so the new number of decimals has to
  // be passed on for it to show there. The whole format is copied, including the current unit.
  TSettingsProcessValues::SetExportSizeFormat(format);
  Changed(TUpdateLevel::ualQuick);
}

TIncludeUnit TVELLDiskSpaceGlobalOptions::GetIncludeUnit() const {
  return GetSizeFormat().IncludeUnit;
}

void TVELLDiskSpaceGlobalOptions::SetIncludeUnit(TIncludeUnit pValue) {
  TSizeFormat format = GetSizeFormat();
  format.IncludeUnit = pValue;
  SetSizeFormat(format);
}

// Reads the process-wide value and no member, so all options objects report the same format, and
// setting it through one of them changes it for the others.
TAclStringFormat TVELLDiskSpaceGlobalOptions::GetAclStringFormat() const {
  return TSettingsProcessValues::GetAclStringFormat();
}

void TVELLDiskSpaceGlobalOptions::SetAclStringFormat(TAclStringFormat pValue) {
  TSettingsProcessValues::SetAclStringFormat(pValue);
}

// This and the similar setters below leave both the assignment and the report to SetNotifying; the
// level passed with it tells listeners how far the change reaches.
void TVELLDiskSpaceGlobalOptions::SetChartShowLegend(bool pValue) {
  SetNotifying(fChartShowLegend, pValue, TUpdateLevel::ualConfigChanged);
}
void TVELLDiskSpaceGlobalOptions::SetChart3D(bool pValue) {
  SetNotifying(fChart3D, pValue, TUpdateLevel::ualConfigChanged);
}
void TVELLDiskSpaceGlobalOptions::SetChartHorizontalGrid(bool pValue) {
  SetNotifying(fChartHorizontalGrid, pValue, TUpdateLevel::ualConfigChanged);
}
void TVELLDiskSpaceGlobalOptions::SetUIStyle(TUIStyle pValue) {
  SetNotifying(fUIStyle, pValue, TUpdateLevel::ualConfigChanged);
}
void TVELLDiskSpaceGlobalOptions::SetTouchMode(TTouchMode pValue) {
  SetNotifying(fTouchMode, pValue, TUpdateLevel::ualConfigChanged);
}
void TVELLDiskSpaceGlobalOptions::SetSingleThreadedFileOperations(bool pValue) {
  fSingleThreadedFileOperations = pValue;
}
void TVELLDiskSpaceGlobalOptions::SetChartTreemap3D(bool pValue) {
  SetNotifying(fChartTreemap3D, pValue, TUpdateLevel::ualConfigChanged);
}
void TVELLDiskSpaceGlobalOptions::SetGroupExtensionsByFileType(bool pValue) {
  SetNotifying(fGroupExtensionsByFileType, pValue, TUpdateLevel::ualConfigChanged);
}

// The caller gets shared ownership, so the list it received stays alive even if the settings store
// another one or none. The result can be null after FinalizeDefaults.
std::shared_ptr<IFileTypeGroups> TVELLDiskSpaceGlobalOptions::GetFileTypes() {
  return fFileTypes.Load();
}

void TVELLDiskSpaceGlobalOptions::SetMail(std::shared_ptr<IMail> pValue) {
  fMail = std::move(pValue);
}

void TVELLDiskSpaceGlobalOptions::SetCdoTransportSettings(
    std::shared_ptr<ICdoTransportSettings> pValue) {
  // The old object is stored, and its SMTP part is then copied into the current mail settings, so
  // a value that arrives through the retired property takes effect there too. A null value only
  // clears the old object and leaves the mail settings alone.
  fCdoTransportSettings = std::move(pValue);
  if (fCdoTransportSettings && fMailTransportSettings)
    fMailTransportSettings->Assign(
        static_cast<const ISmtpTransportSettings&>(*fCdoTransportSettings));
}

// Replaces the object itself, without copying and without writing back to the older transport
// settings. Passing null is possible; the places that copy into this object test for it.
void TVELLDiskSpaceGlobalOptions::SetMailTransportSettings(
    std::shared_ptr<ISmtpTransportSettings> pValue) {
  fMailTransportSettings = std::move(pValue);
}

void TVELLDiskSpaceGlobalOptions::SetRenamingRules(TRenamingConfigurations pValue) {
  fRenamingRules = std::move(pValue);
}

void TVELLDiskSpaceGlobalOptions::SetColorForCompressed(bool pValue) {
  fColorForCompressed = pValue;
}

// Hands out the live dictionary and not a copy, so changes made through the result are changes of
// the settings. Null after FinalizeDefaults.
std::shared_ptr<ISimpleDictionary<std::string, std::string>>
TVELLDiskSpaceGlobalOptions::GetUserLogins() const {
  return fUserLogins;
}

std::shared_ptr<ISimpleDictionary<std::string, TItemCount>>
TVELLDiskSpaceGlobalOptions::GetEstimatedItemCount() const {
  return fEstimatedItemCount;
}

// Adds a password or replaces the one stored under the same identifier. The dictionary must exist,
// so InitializeDefaults has to run before the first call and again after a FinalizeDefaults.
void TVELLDiskSpaceGlobalOptions::AddOrSetUserLogin(const std::string& pIdentifier,
                                                    const std::string& pPassword) {
  if (!fUserLogins)
    throw EInvalidOperation("TVELLDiskSpaceGlobalOptions.AddOrSetUserLogin: the settings have "
                            "no log-in dictionary (FinalizeDefaults ran)");
  fUserLogins->AddOrSetValue(pIdentifier, pPassword);
}

bool TVELLDiskSpaceGlobalOptions::NoGUISwitchPresent() const {
  return TVellCommandLineParser::FindSwitch("NOGUI");
}

// Only the singleton touches the registry; any other object, such as a working copy, just
// remembers the choice. For the singleton the member is updated inside
// ApplyContextMenuEntriesToRegistry.
void TVELLDiskSpaceGlobalOptions::SetContextMenuEntries(TContextMenuEntries pValue) {
  if (IsGlobalInstance())
    ApplyContextMenuEntriesToRegistry(pValue);
  else
    fContextMenuEntries = pValue;
}

// Only the two explicitly dark styles count. Auto is answered with false, like Light, whatever the
// desktop currently shows.
bool TVELLDiskSpaceGlobalOptions::IsDarkMode() const {
  const TUIStyle style = GetUIStyle();
  return style == TUIStyle::Dark || style == TUIStyle::DarkDirectoryTree;
}

// Restores the chart colours in place. Existing lists are emptied and filled again instead of
// being exchanged, so code that holds a reference to them sees the new colours.
void TVELLDiskSpaceGlobalOptions::ResetChartColors() {
  SetUniChartColor(0xF0B990);
  fChartOtherSliceColor = 0xC0C0C0;
  fChartFreeSpaceColor = 0xC000C0;
  // The list is used without a test, so it has to exist before this method is called.
  GetCustomSliceColors()->clear();
  std::shared_ptr<TChartColorList> colors = GetChartColor();
  if (!colors) {
    colors = std::make_shared<TChartColorList>();
    SetChartColor(colors);
  }
  // Emptying first keeps repeated resets from adding up: the list has 13 colours after every call,
  // not 26 after the second.
  colors->clear();
  for (TColor color : {0x9D7C22, 0xB2C317, 0x77CBFF, 0xEFF9FE, 0x736DFE, 0xBEEBC6, 0xB8DBA9,
                       0xB8A57C, 0x9A3638, 0x870802, 0x4282F0, 0x3100E0, 0x6F1F3B})
    colors->push_back(color);
}

TColor TVELLDiskSpaceGlobalOptions::GetGroupBackgroundColor() const {
  return IsDarkMode() ? 0x695D4C : 0xD1C2AB;
}

// The stored colour is left alone in dark mode and only replaced in the answer, so it comes back
// as soon as the style is light again. A colour the user chose therefore has no effect while a
// dark style is active. The getter for partial compression works the same way.
TColor TVELLDiskSpaceGlobalOptions::GetColorFullCompressed() const {
  return IsDarkMode() ? 0xFFDD99 : fColorFullCompressed;
}

TColor TVELLDiskSpaceGlobalOptions::GetColorPartialCompressed() const {
  return IsDarkMode() ? 0xFFBB99 : fColorPartialCompressed;
}

// Accepts the four columns that can serve as a view mode and silently ignores any other, as well
// as the one already active. Besides the mode it keeps two dependent values consistent: the column
// that percentages are based on and the column in which the expand threshold is measured.
void TVELLDiskSpaceGlobalOptions::SetViewMode(const TShellColumnId& pValue) {
  const bool accepted = pValue == cAllocatedColumn || pValue == cSizeColumn ||
                        pValue == cFilesColumn || pValue == cPercentColumn;
  if (!accepted || pValue == fViewMode)
    return;
  fViewMode = pValue;
  if (pValue == cAllocatedColumn || pValue == cSizeColumn || pValue == cFilesColumn ||
      pValue == cCDSizeColumn) {
    // A mode with absolute values becomes the base for percentages. Percent itself cannot be such
    // a base, which is why it takes the other branch.
    fDefaultViewTypeForPercent = pValue;
    // The threshold moves along only between the two size columns. With 50 MiB on allocated space,
    // a change to Size makes it 50 MiB of size, whereas a change to Files leaves it on allocated
    // space, because 52428800 would make no sense as a number of files.
    const bool levelOnSizes =
        fFinalExpandLevel.MetaData == cSizeColumn || fFinalExpandLevel.MetaData == cAllocatedColumn;
    const bool valueIsSize = pValue == cSizeColumn || pValue == cAllocatedColumn;
    if (levelOnSizes && valueIsSize)
      fFinalExpandLevel.MetaData = fDefaultViewTypeForPercent;
  } else if (fDefaultViewTypeForPercent != cAllocatedColumn &&
             fDefaultViewTypeForPercent != cSizeColumn) {
    // Percentages are shown of sizes. After Files, the base is still the file count, so the change
    // to Percent moves it to Size; if it is already Allocated or Size, it stays.
    fDefaultViewTypeForPercent = cSizeColumn;
  }
  Changed(TUpdateLevel::ualQuick);
}

// Goes through SetViewMode, so a type whose column is not accepted there changes nothing.
void TVELLDiskSpaceGlobalOptions::SetViewType(TViewType pValue) {
  SetViewMode(MetaDataColumn(pValue));
}

void TVELLDiskSpaceGlobalOptions::SetFinalExpandLevel(const TRecursionLevel& pValue) {
  // Stops an equal level from causing a configuration change; SetFilesInTree relies on this when
  // it writes back a level that may not differ.
  if (fFinalExpandLevel.Equals(pValue))
    return;
  fFinalExpandLevel = pValue;
  Changed(TUpdateLevel::ualConfigChanged);
}

int64_t TVELLDiskSpaceGlobalOptions::GetFinalExpandSize() const {
  // The level keeps its value as a double, so it is rounded and not cut off: 1023.7 gives 1024.
  return std::llround(fFinalExpandLevel.Value);
}

// Sets the threshold and ties it to a size column at the same time. The column is Size only when
// percentages are based on Size; for any other base, such as Files, it is allocated space. The
// notification is sent even when the value is the same.
void TVELLDiskSpaceGlobalOptions::SetFinalExpandSize(int64_t pValue) {
  fFinalExpandLevel.Value = static_cast<double>(pValue);
  fFinalExpandLevel.MetaData =
      fDefaultViewTypeForPercent == cSizeColumn ? cSizeColumn : cAllocatedColumn;
  Changed(TUpdateLevel::ualConfigChanged);
}

void TVELLDiskSpaceGlobalOptions::SetTextExtensions(std::string pValue) {
  // The copy for the process-wide value is taken first, because the next line empties pValue by
  // moving it.
  TSettingsProcessValues::SetPlainTextMasks(pValue);
  fTextExtensions = std::move(pValue);
}

// The details list is no chart, so it is replaced by the pie chart; other identifiers are stored
// unchecked.
void TVELLDiskSpaceGlobalOptions::SetChartTypeOnChartPageID(const TGuid& pValue) {
  fChartTypeOnChartPageID =
      pValue == TKnownPresenters::DetailsList ? TKnownPresenters::PieChart : pValue;
}

bool TVELLDiskSpaceGlobalOptions::GetFollowReparsePoints() const {
  return GetHierarchicalEnumeratorOptions().Contains(THierarchicalEnumeratorFlag::heoFollowLinks);
}

// Changes one flag in a copy of the set and writes the copy back, so the other flags, such as the
// backup privilege set by default, keep their state.
void TVELLDiskSpaceGlobalOptions::SetFollowReparsePoints(bool pValue) {
  THierarchicalEnumeratorFlags flags = GetHierarchicalEnumeratorOptions();
  if (pValue)
    flags.Include(THierarchicalEnumeratorFlag::heoFollowLinks);
  else
    flags.Exclude(THierarchicalEnumeratorFlag::heoFollowLinks);
  SetHierarchicalEnumeratorOptions(flags);
}

bool TVELLDiskSpaceGlobalOptions::GetTrackSharePointFileVersions() const {
  return GetHierarchicalEnumeratorOptions().Contains(
      THierarchicalEnumeratorFlag::heoTrackSharepointFileVersions);
}

// Same pattern as SetFollowReparsePoints: only the one flag differs between the set that was read
// and the set that is written.
void TVELLDiskSpaceGlobalOptions::SetTrackSharePointFileVersions(bool pValue) {
  THierarchicalEnumeratorFlags flags = GetHierarchicalEnumeratorOptions();
  if (pValue)
    flags.Include(THierarchicalEnumeratorFlag::heoTrackSharepointFileVersions);
  else
    flags.Exclude(THierarchicalEnumeratorFlag::heoTrackSharepointFileVersions);
  SetHierarchicalEnumeratorOptions(flags);
}

// ---------------------------------------------------------------------------
// Media

std::shared_ptr<TMediaSettings> TVELLDiskSpaceGlobalOptions::MediaItem(TMediaType pMedium) const {
  // Gives null when the media options have been released, so callers must test the result before
  // they use it.
  return fMedia ? fMedia->GetItem(pMedium) : nullptr;
}

// The text medium answers for all of them, since the setter writes the same value to each medium
// it covers. False when there is no text medium.
bool TVELLDiskSpaceGlobalOptions::GetAppendtoFiles() const {
  auto text = MediaItem(TMediaType::cmText);
  return text && text->GetAppendtoFiles();
}

void TVELLDiskSpaceGlobalOptions::SetAppendtoFiles(bool pValue) {
  // The screen and the printer are left out. The value given to PDF lasts only until the next
  // ReadOptions, which turns appending off for that medium.
  for (TMediaType medium : {TMediaType::cmText, TMediaType::cmCSV, TMediaType::cmHTML,
                            TMediaType::cmPDF, TMediaType::cmExcel})
    if (auto settings = MediaItem(medium))
      settings->SetAppendtoFiles(pValue);
}

bool TVELLDiskSpaceGlobalOptions::GetFilesInTree() const {
  auto screen = MediaItem(TMediaType::cmScreen);
  return screen && screen->IncludedObjectTypes().Contains(THierarchicalObjectType::htFile);
}

// Keeps two places in step: what the screen medium shows and how far the tree is expanded. If only
// one of them changed, the tree could be expanded by files it does not show, or the other way
// round.
void TVELLDiskSpaceGlobalOptions::SetFilesInTree(bool pValue) {
  // The two constants differ in one bit: 5 is binary 101 and 7 is 111. The middle bit stands for
  // files, so folders and file collections are included either way.
  const THierarchicalObjectTypes types =
      THierarchicalObjectTypes::FromBits(pValue ? kTreeWithFiles : kTreeWithoutFiles);
  if (auto screen = MediaItem(TMediaType::cmScreen))
    screen->SetIncludedObjectTypes(types);
  // Works on a copy and passes it to SetFinalExpandLevel, which compares it with the current level
  // and notifies only if it differs.
  TRecursionLevel level = fFinalExpandLevel;
  level.HierarchicalObjectTypes = types;
  SetFinalExpandLevel(level);
}

// Gives margins of zero when there is no printer medium, so the four getters below need no test of
// their own.
TRect TVELLDiskSpaceGlobalOptions::PrinterMargins() const {
  auto printer = MediaItem(TMediaType::cmPrinter);
  return printer ? printer->GetPrintMargins() : TRect{};
}

void TVELLDiskSpaceGlobalOptions::SetPrinterMargins(const TRect& pValue) {
  // Without a printer medium the margins are dropped without an error.
  if (auto printer = MediaItem(TMediaType::cmPrinter))
    printer->SetPrintMargins(pValue);
}

// The retired margin properties use a unit ten times finer than the printer settings: a stored
// margin of 12 is reported as 120. The other three sides convert alike.
int32_t TVELLDiskSpaceGlobalOptions::GetPrintMarginLeft() const {
  return PrinterMargins().Left * 10;
}
// The printer settings hold the four margins as one rectangle, so the setter reads it, changes one
// side and writes it back. The integer division cuts off the remainder: 125 is stored as 12, and
// the getter then gives 120.
void TVELLDiskSpaceGlobalOptions::SetPrintMarginLeft(int32_t pValue) {
  TRect margins = PrinterMargins();
  margins.Left = pValue / 10;
  SetPrinterMargins(margins);
}
int32_t TVELLDiskSpaceGlobalOptions::GetPrintMarginTop() const {
  return PrinterMargins().Top * 10;
}
void TVELLDiskSpaceGlobalOptions::SetPrintMarginTop(int32_t pValue) {
  TRect margins = PrinterMargins();
  margins.Top = pValue / 10;
  SetPrinterMargins(margins);
}
int32_t TVELLDiskSpaceGlobalOptions::GetPrintMarginRight() const {
  return PrinterMargins().Right * 10;
}
void TVELLDiskSpaceGlobalOptions::SetPrintMarginRight(int32_t pValue) {
  TRect margins = PrinterMargins();
  margins.Right = pValue / 10;
  SetPrinterMargins(margins);
}
int32_t TVELLDiskSpaceGlobalOptions::GetPrintMarginBottom() const {
  return PrinterMargins().Bottom * 10;
}
void TVELLDiskSpaceGlobalOptions::SetPrintMarginBottom(int32_t pValue) {
  TRect margins = PrinterMargins();
  margins.Bottom = pValue / 10;
  SetPrinterMargins(margins);
}

// ---------------------------------------------------------------------------
// Sign-in values

namespace {

constexpr std::string_view kAADApplicationID = "AADApplicationID";
constexpr std::string_view kAADRedirectURI = "AADRedirectURI";
constexpr std::string_view kSharePointLoginHost = "SharePointLoginHost";

} // namespace

// Accepts a GUID with or without braces. A text of 36 characters can only be the bare form, so the
// braces that the parser expects are added; any other length is parsed as it stands.
bool TVELLDiskSpaceGlobalOptions::IsValidAADApplicationID(std::string_view pValue) {
  if (pValue.size() == 36)
    return TGuid::TryParse("{" + std::string(pValue) + "}").has_value();
  return TGuid::TryParse(pValue).has_value();
}

bool TVELLDiskSpaceGlobalOptions::IsValidAADRedirectURI(std::string_view pValue) {
  // The redirect forms of a native application's sign-in (RFC 8252): an
  // https address, an http address of this computer's loopback interface,
  // or a scheme of the program's own ("Norvane://auth", which the
  // registration dialog suggests). Refused: blanks, control characters,
  // backslashes, a user part that hides the real host, plain http to
  // another computer, and the schemes that run or read something
  // themselves (javascript:, data:, file: ...).
  for (char c : pValue)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\')
      return false;
  // The first colon ends the scheme; a later one, as before a port, belongs to the rest. The test
  // for position zero also guarantees that scheme[0] exists below.
  const size_t colon = pValue.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return false;
  // Lower-cased once, so that all comparisons below ignore case: "HTTPS" and "JavaScript" are
  // recognised as well.
  const std::string scheme = LowerCase(pValue.substr(0, colon));
  // A scheme starts with a letter. The cast to unsigned char is needed because the character
  // functions are undefined for negative values, which bytes above 0x7F have where char is signed.
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])))
    return false;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  const std::string_view rest = pValue.substr(colon + 1);
  // The host part ("//host:port") up to the path, query or fragment.
  std::string_view authority;
  const bool hasAuthority = rest.starts_with("//");
  if (hasAuthority) {
    const std::string_view afterSlashes = rest.substr(2);
    // If no delimiter follows, find_first_of returns npos and substr takes everything up to the
    // end. "//host:443/cb?x=1" gives "host:443". The test for "@" looks at this part only, so the
    // character is still allowed in the path or query.
    authority = afterSlashes.substr(0, afterSlashes.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos)
      return false;
  }
  if (scheme == "https")
    return hasAuthority;
  if (scheme == "http") {
    if (!hasAuthority)
      return false;
    std::string host = LowerCase(authority);
    if (host.starts_with('[')) {
      const size_t close = host.find(']');
      if (close == std::string::npos)
        return false;
      host = host.substr(0, close + 1);
    } else if (const size_t port = host.find(':'); port != std::string::npos) {
      host = host.substr(0, port);
    }
    // Whole names are compared, so a host that merely begins with one of them, such as
    // "localhost.example.com", does not match.
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  }
  static constexpr std::string_view cOtherMeanings[] = {
      "javascript", "vbscript", "data",   "file", "about", "blob", "filesystem",  "ftp",
      "ws",         "wss",      "mailto", "tel",  "sms",   "urn",  "view-source", "jar"};
  for (std::string_view other : cOtherMeanings)
    if (scheme == other)
      return false;
  // A scheme of the program's own: "name://host..." or "name:/path".
  return hasAuthority || (rest.size() > 1 && rest.front() == '/');
}

// Looks below the current user first and below the local machine second, and returns the first
// value that pValid accepts. An empty value counts as missing. A refused value does not end the
// search, so a broken entry of the user cannot hide a valid one of the machine. The result is
// empty when neither place has an acceptable value.
std::string TVELLDiskSpaceGlobalOptions::ReadSignInValue(std::string_view pName,
                                                         bool (*pValid)(std::string_view)) const {
  const std::string path = DefaultRegPath();
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    std::string value = TRegUtils::GetKeyString(path, pName, "", root);
    if (value.empty())
      continue;
    if (pValid(value))
      return value;
    // The message names the setting and the registry root but not the refused text.
    WriteMessage(fmt::format("TVELLDiskSpaceGlobalOptions.ReadSignInValue: the stored {} "
                             "below {} is not accepted and is ignored",
                             pName, EnumIdentifier(root)),
                 TMessageLevel::mlWarning);
  }
  return {};
}

// Stores the value for the whole machine if this process may write there, else for the current
// user only. The caller has already checked the value; an empty one acts as "not set" when it is
// read.
void TVELLDiskSpaceGlobalOptions::WriteSignInValue(std::string_view pName,
                                                   const std::string& pValue) {
  const std::string path = DefaultRegPath();
  if (TRegUtils::HasAccess(path, KEY_WRITE, HKEY_LOCAL_MACHINE)) {
    TRegUtils::SetKeyString(path, pName, pValue, HKEY_LOCAL_MACHINE);
    // Reading prefers the user's value, so an old one left there would hide the machine value just
    // written. DeleteValue takes the key path and the value name joined in one string, unlike
    // SetKeyString.
    TRegUtils::DeleteValue(path + "\\" + std::string(pName), HKEY_CURRENT_USER);
  } else {
    TRegUtils::SetKeyString(path, pName, pValue, HKEY_CURRENT_USER);
  }
}

std::string TVELLDiskSpaceGlobalOptions::GetAADApplicationID() const {
  return ReadSignInValue(kAADApplicationID, &IsValidAADApplicationID);
}

void TVELLDiskSpaceGlobalOptions::SetAADApplicationID(const std::string& pValue) {
  // An empty text passes, so that the setting can be cleared. Anything else must be valid, and the
  // exception is raised before the registry is touched. The two setters below follow the same
  // rule.
  if (!pValue.empty() && !IsValidAADApplicationID(pValue))
    throw EInvalidArgumentValue("AADApplicationID must be a GUID: " + pValue);
  WriteSignInValue(kAADApplicationID, pValue);
}

std::string TVELLDiskSpaceGlobalOptions::GetAADRedirectURI() const {
  return ReadSignInValue(kAADRedirectURI, &IsValidAADRedirectURI);
}

void TVELLDiskSpaceGlobalOptions::SetAADRedirectURI(const std::string& pValue) {
  if (!pValue.empty() && !IsValidAADRedirectURI(pValue))
    throw EInvalidArgumentValue(
        "AADRedirectURI must be an https:// address, a loopback http:// address or an "
        "address of the program's own scheme: " +
        pValue);
  WriteSignInValue(kAADRedirectURI, pValue);
}

bool TVELLDiskSpaceGlobalOptions::IsValidSharePointLoginHost(std::string_view pValue) {
  // The host receives user names and passwords: TLS, and nothing beside the
  // host and port that could hide another host or change the paths.
  constexpr std::string_view cScheme = "https://";
  if (pValue.size() <= cScheme.size() || LowerCase(pValue.substr(0, cScheme.size())) != cScheme)
    return false;
  for (char c : pValue.substr(cScheme.size()))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':')
      return false;
  return true;
}

// Never returns an empty text from a missing or refused entry: the built-in host takes its place.
// Clearing the setting therefore means going back to that default.
std::string TVELLDiskSpaceGlobalOptions::GetSharePointLoginHost() const {
  std::string value = ReadSignInValue(kSharePointLoginHost, &IsValidSharePointLoginHost);
  return value.empty() ? std::string(cDefaultSharePointLoginHost) : value;
}

void TVELLDiskSpaceGlobalOptions::SetSharePointLoginHost(const std::string& pValue) {
  if (!pValue.empty() && !IsValidSharePointLoginHost(pValue))
    throw EInvalidArgumentValue("SharePointLoginHost must be an https:// host address: " + pValue);
  WriteSignInValue(kSharePointLoginHost, pValue);
}

// ---------------------------------------------------------------------------
// Content search, usage count

std::shared_ptr<IExpression> TVELLDiskSpaceGlobalOptions::GetContentIncludeExpression() const {
  // Without a factory there is no expression, and the caller gets null. The groups are joined with
  // "or", since a file belongs to the search as soon as it is in one of them.
  auto factory = GetContentExpressionFactory();
  return factory ? factory->OrOfGroupsEqual(GetContentIncludeGroups()) : nullptr;
}

// Here the comparisons are joined with "and", because a file must differ from every excluded
// group. Joined with "or" they would hold for nearly all files: one in "Audio" is not in "Videos"
// and would pass.
std::shared_ptr<IExpression> TVELLDiskSpaceGlobalOptions::GetContentExcludeExpression() const {
  auto factory = GetContentExpressionFactory();
  return factory ? factory->AndOfGroupsNotEqual(GetContentExcludeGroups()) : nullptr;
}

void TVELLDiskSpaceGlobalOptions::IncUsageCount() {
  const std::string path = GetUsageCountRegPath();
  if (path.empty())
    return;
  // Counts on from the stored number and not from fUsageCount, so increments that other processes
  // made since the start are kept. A missing value reads as 0 and becomes 1.
  const int32_t count = TRegUtils::GetKeyValue(path, 0, HKEY_CURRENT_USER) + 1;
  TRegUtils::SetKeyValue(path, count, HKEY_CURRENT_USER);
  fUsageCount = static_cast<uint32_t>(count);
}

// ---------------------------------------------------------------------------
// Explorer verbs, elevation, portable copy (settings/ContextMenuEntries.h)

namespace {

std::string ExePath() {
  return TContextMenuEnvironment::Current(false).ExePath;
}

} // namespace

void TVELLDiskSpaceGlobalOptions::ApplyContextMenuEntriesToRegistry(TContextMenuEntries pEntries) {
  // The previous entries are passed along with the wanted ones, and the member takes what the call
  // returns, not simply what was asked for.
  fContextMenuEntries =
      ApplyContextMenuEntries(TContextMenuEnvironment::Current(Windows11ContextMenu()), pEntries,
                              fContextMenuEntries, TVellCommandLineParser::FindSwitch("INSTALL"));
}

bool TVELLDiskSpaceGlobalOptions::CheckStartAsAdmin() {
  // A local copy is passed to the check and written back afterwards, so a change the check makes
  // to the choice reaches the settings.
  bool always = GetAlwaysStartAsAdministrator();
  // The qualification is required: inside the class the plain name finds this member, which hides
  // the free function of the same name. The forwarding methods below use it for the same reason.
  const bool result = norvane::CheckStartAsAdmin(
      always, TContextMenuEnvironment::Current(Windows11ContextMenu()).ProductTitle);
  SetAlwaysStartAsAdministrator(always);
  return result;
}

void TVELLDiskSpaceGlobalOptions::RestartAsAdmin(const std::vector<std::string>& pScannedPaths) {
  norvane::RestartAsAdmin(pScannedPaths);
}

// Forwards to the free function with an environment determined at the time of the call, so a
// change of the context-menu setting is taken into account without keeping state here. The two
// methods that follow do likewise.
void TVELLDiskSpaceGlobalOptions::RegisterExplorerMenuItem(
    bool pActive, const TContextMenuData& pEntry, uint8_t pFlags,
    const TContextMenuKeyProvider& pKeyProvider, HKEY pRootKey) {
  norvane::RegisterExplorerMenuItem(TContextMenuEnvironment::Current(Windows11ContextMenu()),
                                    pActive, pEntry, pFlags, pKeyProvider, pRootKey);
}

void TVELLDiskSpaceGlobalOptions::SetExplorerContextMenuEntries(
    bool pActive, const std::vector<std::string>& pKeys, std::string_view pCommandline,
    std::string_view pCaption, uint8_t pFlags, std::string_view pSubKey, HKEY pRootKey) {
  norvane::SetExplorerContextMenuEntries(TContextMenuEnvironment::Current(Windows11ContextMenu()),
                                         pActive, pKeys, pCommandline, pCaption, pFlags, pSubKey,
                                         pRootKey);
}

bool TVELLDiskSpaceGlobalOptions::MenuItemRegistered(const TContextMenuData& pEntry,
                                                     std::string_view pLegacyRegkey,
                                                     HKEY pRootKey) {
  return norvane::MenuItemRegistered(TContextMenuEnvironment::Current(Windows11ContextMenu()),
                                     pEntry, pLegacyRegkey, pRootKey);
}

std::vector<std::string> TVELLDiskSpaceGlobalOptions::GetPortableCopyFiles() {
  return DefaultPortableCopyFiles(ExePath());
}

std::vector<std::string> TVELLDiskSpaceGlobalOptions::GetPortableCopySettingsFiles() {
  return DefaultPortableSettingsFiles(GetXMLFileName());
}

void TVELLDiskSpaceGlobalOptions::CleanUpPortableCopy(const std::string& pDestination) {
  norvane::CleanUpPortableCopy(pDestination, ExePath());
}

bool TVELLDiskSpaceGlobalOptions::CreatePortableInstance(const std::string& pDestination) {
  // Only the folder of the settings file is needed, including its final slash:
  // "/home/me/norvane/options.xml" gives "/home/me/norvane/". A name without a slash gives an
  // empty folder.
  std::string folder = GetXMLFileName();
  const size_t slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? std::string{} : folder.substr(0, slash + 1);
  // The callback captures this object, so it must not be called after the object is gone. It goes
  // through the member, which adds the path of the executable to the target.
  return norvane::CreatePortableInstance(
      pDestination, GetPortableCopyFiles(), GetPortableCopySettingsFiles(), folder,
      [this](std::string_view pTarget) { CleanUpPortableCopy(std::string(pTarget)); });
}

// ---------------------------------------------------------------------------
// Providers in the global container

namespace {

/// The file-type groups of the settings singleton; without one (tools and
/// tests that parse queries without settings) the built-in groups, a fresh
/// list each time, so no caller changes the list another one reads.
class TDSMFileTypeGroupsProvider final : public IFileTypeGroupsProvider {
public:
  std::shared_ptr<IFileTypeGroups> GetFileTypes() override {
    // The settings are looked up at each call, so a singleton set or exchanged later is found. The
    // cast also covers a missing instance, and a singleton whose list was released by
    // FinalizeDefaults leads to the built-in groups as well.
    if (auto* options = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance()))
      if (std::shared_ptr<IFileTypeGroups> groups = options->GetFileTypes())
        return groups;
    return std::make_shared<TStandardFileTypes>();
  }
};

/// The usage count of the settings singleton.
class TDSMUsageCountProvider final : public IApplicationUsageCountProvider {
public:
  uint64_t GetUsageCount() override {
    // Unlike the file-type provider this one has no fallback: Instance raises EInvalidOperation
    // when the settings are not assigned.
    return TVELLDiskSpaceGlobalOptions::Instance().GetUsageCount();
  }
};

} // namespace

// Connects services that know only the interfaces with these settings. Each provider exists once
// per container and holds no settings itself, so the registration does not depend on the singleton
// being assigned already.
void RegisterDiskSpaceOptionsServices(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IFileTypeGroupsProvider, TDSMFileTypeGroupsProvider>().AsSingleton();
  pContainer.RegisterType<IApplicationUsageCountProvider, TDSMUsageCountProvider>().AsSingleton();
  // The maker's addresses are the settings' (the same in every language).
  TProductInfo::SetWebAddressSource([] {
    // Runs whenever the addresses are asked for, so it gives the current settings. Without them
    // the addresses stay as default-constructed.
    TProductWebAddresses addresses;
    if (auto* options = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance())) {
      addresses.HomeDE = addresses.HomeEN = options->GetProductHomeURL();
      addresses.KnowledgeBaseDE = addresses.KnowledgeBaseEN = options->GetKnowledgeBaseURL();
    }
    return addresses;
  });
}

} // namespace norvane
