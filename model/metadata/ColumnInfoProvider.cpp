// The describers of the run-time column families and their registration.
#include "model/metadata/ColumnInfoProvider.h"

#include "foundation/Exceptions.h"
#include "foundation/ItemModelTypes.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/FileTypeGroups.h"
#include "settings/ModelCollections.h"

namespace norvane {

namespace {

// Property id of the volume column within the root family; GetColumnInfo of the root provider
// gives it its own title and layout.
constexpr uint32_t cRootVolumePid = 53;

// Every description starts from the defaults, right aligned and 85 wide.
void ResetInfo(const TShellColumnId& pColumn, TColumnInfo& pInfo) {
  // Assigning a fresh TColumnInfo drops whatever the caller's object held, so one object reused
  // for several columns carries nothing over from the previous one.
  pInfo = TColumnInfo();
  pInfo.fShellColumn = pColumn;
  pInfo.fAlignment = TAlignment::taRightJustify;
  pInfo.fWidth = 85;
}

} // namespace

// --- TBaseColumInfoProvider --------------------------------------------------------

std::string TBaseColumInfoProvider::MapperName(const TShellColumnId& pColumn) const {
  // The fallback stays in a local and is never stored in fMapper, so a provider built without a
  // mapper asks the settings again on each call.
  std::shared_ptr<IColumnsMapper> mapper = fMapper;
  if (!mapper)
    mapper = TVELLDiskSpaceGlobalOptions::Instance().GetCustomColumnsMapper();
  if (!mapper)
    throw EInvalidOperation("The settings hold no custom-columns mapper.");
  return mapper->GetName(static_cast<int32_t>(pColumn.PropertyId));
}

void TBaseColumInfoProvider::GetColumnInfo(const TShellColumnId& pColumn, TColumnInfo& pInfo) {
  // The defaults are written before the name is looked up, so when MapperName raises, pInfo has
  // already lost its former content.
  ResetInfo(pColumn, pInfo);
  pInfo.fTitle = MapperName(pColumn);
}

bool TBaseColumInfoProvider::ShouldIncludeRelativeViewType(const TShellColumnId& pColumn) {
  using enum TViewType;
  // These columns are compared as a whole, format id and property id. The families below are
  // compared by format id alone, because their property ids are mapper numbers or ages that vary
  // at run time.
  for (TViewType viewType : {vt_SizeChange, vt_SizeChangePercent, vt_SizeChangeLastWeek,
                             vt_SizeChangeLastMonth, vt_Percent})
    if (pColumn == MetaDataColumn(viewType))
      return true;
  return pColumn.FormatId == ExtensionGroupFormatId || pColumn.FormatId == ExtensionFormatId ||
         pColumn.FormatId == FileAgesFormatId || pColumn.FormatId == UserFormatId;
}

// --- TExtensionGroupColumInfoProvider --------------------------------------------------

TExtensionGroupColumInfoProvider::TExtensionGroupColumInfoProvider(
    std::shared_ptr<IColumnsMapper> pMapper, std::shared_ptr<IFileTypeGroups> pGroups)
    : TBaseColumInfoProvider(std::move(pMapper)), fGroups(std::move(pGroups)) {}

std::string TExtensionGroupColumInfoProvider::ErrorMessage() {
  throw ENotImplemented();
}

bool TExtensionGroupColumInfoProvider::IsValid() {
  std::shared_ptr<IFileTypeGroups> groups = fGroups;
  if (!groups)
    groups = TVELLDiskSpaceGlobalOptions::Instance().GetFileTypes();
  // Without any groups the result is false and the mapper is not asked, so an unknown property id
  // raises only when groups exist.
  return groups && groups->GetGroupByCaption(MapperName(fValidatorElement)) != nullptr;
}

void TExtensionGroupColumInfoProvider::SetValue(std::string pValue) {
  // Parsing goes into a local, so a text that fails to parse leaves the previously set column in
  // place.
  TShellColumnId column;
  if (!TShellColumnIdText::TryParseKeyText(pValue, column))
    throw EInvalidArgumentValue("pValue", pValue, "not the key text of a column");
  fValidatorElement = column;
}

std::string TExtensionGroupColumInfoProvider::GetValue() const {
  return TShellColumnIdText::KeyText(fValidatorElement);
}

// --- TExtensionColumInfoProvider -----------------------------------------------------

void TExtensionColumInfoProvider::GetColumnInfo(const TShellColumnId& pColumn, TColumnInfo& pInfo) {
  // The base call must come first: it replaces the whole of pInfo, title included, and would wipe
  // out a prefix set earlier.
  TBaseColumInfoProvider::GetColumnInfo(pColumn, pInfo);
  pInfo.fTitle.insert(0, "*");
}

// --- TFileAgesColumInfoProvider -----------------------------------------------------

void TFileAgesColumInfoProvider::GetColumnInfo(const TShellColumnId& pColumn, TColumnInfo& pInfo) {
  std::shared_ptr<IFileAges> fileAges = fFileAges;
  if (!fileAges)
    fileAges = TVELLDiskSpaceGlobalOptions::Instance().GetFileAges();
  if (!fileAges)
    throw EInvalidOperation("The settings hold no file-age classes.");
  GetColumnInfoForFileAges(pColumn, *fileAges, pInfo);
}

void TFileAgesColumInfoProvider::GetColumnInfoForFileAges(const TShellColumnId& pColumn,
                                                          const IFileAges& pFileAges,
                                                          TColumnInfo& pInfo) {
  ResetInfo(pColumn, pInfo);
  // The age in days is turned into a class index and that into a label, so two property ids whose
  // ages fall into the same class get the same title.
  pInfo.fTitle = pFileAges.GetLabel(pFileAges.GetIndexOfMatchingInterval(pColumn.PropertyId));
}

// --- TRootColumnInfoProvider -----------------------------------------------------------

void TRootColumnInfoProvider::GetColumnInfo(const TShellColumnId& pColumn, TColumnInfo& pInfo) {
  ResetInfo(pColumn, pInfo);
  switch (pColumn.PropertyId) {
  case 2:
  case 3:
    // The ids 2 and 3 are passed on unchanged under the volume format id. The answer replaces all
    // of pInfo, including the defaults set above.
    pInfo = TVellShellColumnProvider::GetColumnInfoFromPropertySystem(
        TShellColumnId{VolumeFormatId, pColumn.PropertyId});
    // The lookup ran with the volume column's id, so the requested root column is put back for
    // callers that identify the column by this field.
    pInfo.fShellColumn = pColumn;
    break;
  case cRootVolumePid:
    pInfo.fWidth = 150;
    pInfo.fTitle = Translate("Volume");
    pInfo.fAlignment = TAlignment::taLeftJustify;
    break;
  default:
    break;
  }
}

// --- Registration ---------------------------------------------------------------------

void RegisterColumnInfoProviders(TVellGlobalContainer& pContainer) {
  // Each name is the text of a format id, so a resolver has to build it with the same ToString to
  // find the provider of a column's family.
  pContainer.RegisterType<IColumnInfoProvider, TExtensionGroupColumInfoProvider>(
      ExtensionGroupFormatId.ToString());
  pContainer.RegisterType<IColumnInfoProvider, TExtensionColumInfoProvider>(
      ExtensionFormatId.ToString());
  pContainer.RegisterType<IColumnInfoProvider, TUserColumInfoProvider>(UserFormatId.ToString());
  pContainer.RegisterType<IColumnInfoProvider, TFileAgesColumInfoProvider>(
      FileAgesFormatId.ToString());
  pContainer.RegisterType<IColumnInfoProvider, TRootColumnInfoProvider>(
      RootColumnFormatId.ToString());
}

} // namespace norvane
