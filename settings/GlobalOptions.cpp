// The settings component: life cycle, storage selection, versions, change
// notification, save policy, factory reset, import/export and the install
// points through which the services below reach the settings.
#include "settings/GlobalOptions.h"

#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/Product.h"
#include "foundation/RegUtils.h"
#include "foundation/Streams.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtils.h"
#include "foundation/SystemProcess.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/ApplicationHelper.h"
#include "services/UpdateCheck.h"
#include "services/UpdateDownloader.h"
#include "services/CommandLineParser.h"
#include "services/Localization.h"
#include "services/MessageManager.h"
#include "services/StandardSwitches.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/FileTypeGroups.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/ModelCollections.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "settings/OptionsReaderWriter.h"
#include "settings/PatternLists.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <optional>

namespace norvane {

namespace {

// Objects registered without an identifier share this section; each lies in it under its own
// object name, because WriteObject and ReadObject pass that name on as the element to use.
constexpr std::string_view kRegisteredObjectsSection = "RegisteredObjects";

// The pointer does not own the options. The first object constructed claims it by
// compare-exchange, a later one leaves it alone, and the destructor clears it only while it still
// points to the dying object. Code that asks Instance() must therefore cope with null.
std::atomic<TVellGlobalOptions*> gInstance{nullptr};

// One notice for the whole process, shared by the options objects. Event is copied out under Lock
// and called after the lock is released, so a handler may itself install another handler without a
// deadlock.
struct TDamagedNotice {
  std::mutex Lock;
  TSettingsDamagedEvent Event; // Guarded by Lock.
};
TDamagedNotice& DamagedNotice() {
  static TDamagedNotice notice;
  return notice;
}

/// The section a registered object is stored in.
std::string RegisteredSection(const std::string& pIdentifier) {
  return pIdentifier.empty() ? std::string(kRegisteredObjectsSection) : pIdentifier;
}

/// How many levels a section path ("A\B") enters.
size_t SectionDepth(std::string_view pSection) {
  size_t depth = 0;
  size_t start = 0;
  // The loop condition includes the end of the text, so a trailing "\" costs one more pass with an
  // empty piece, which is not counted. "A\B" gives 2, and so does "\A\\B\", because only pieces
  // with at least one character add to the depth.
  while (start <= pSection.size()) {
    size_t end = pSection.find('\\', start);
    if (end == std::string_view::npos)
      end = pSection.size();
    if (end > start)
      ++depth;
    start = end + 1;
  }
  return depth;
}

// pDepth must equal the number of levels entered. The storage is kept and used again by later
// calls, so one step too few or too many would make the next read or write work in the wrong
// section.
void LeaveSections(IOptionsReaderWriter& pStorage, size_t pDepth) {
  for (size_t i = 0; i < pDepth; ++i)
    pStorage.MoveToParentSection();
}

/// Back to the storage's top level (the root element).
void MoveToTop(IOptionsReaderWriter& pStorage) {
  if (auto* xml = dynamic_cast<TXMLOptionsReaderWriter*>(&pStorage))
    xml->MoveToTopLevel();
  else
    pStorage.MoveToFirstLevelSection({}, TCreationOption::coNever);
}

/// A version attribute: dotted text as written now ("4.0.0.0"), or the
/// number form of older files ("2.1": major 2, minor 1; "9.15": 9.1.5).
std::optional<TVersion> VersionFromText(std::string_view pText) {
  std::string text(Trim(pText));
  if (text.empty())
    return std::nullopt;
  if (std::count(text.begin(), text.end(), '.') >= 2)
    return TVersion::Parse(text);
  // A decimal comma is accepted too, so "2,1" reads as "2.1". "1,2,3" becomes "1.2.3", of which
  // stod takes only the first three characters; the check of the used length then rejects the text
  // instead of accepting it as 1.2.
  std::string normalized = text;
  std::replace(normalized.begin(), normalized.end(), ',', '.');
  try {
    size_t used = 0;
    double number = std::stod(normalized, &used);
    if (used != normalized.size())
      return std::nullopt;
    return TVersion::FromNumber(number);
  } catch (const std::exception&) {
    // stod throws for text that does not start with a number and for values out of range; both
    // count as no version, and ReadVersions falls back accordingly.
    return std::nullopt;
  }
}

/// Four dotted parts, so the text never reads as the old number form.
std::string VersionText(const TVersion& pVersion) {
  return fmt::format("{}.{}.{}.{}", pVersion.fMajor, pVersion.fMinor, pVersion.fRevision,
                     pVersion.fBugfix);
}

/// Reads a root attribute (XML) or a value (registry) as text.
bool ReadRootValue(IOptionsReaderWriter& pReader, std::string_view pName, std::string& pValue) {
  if (auto* xml = dynamic_cast<TXMLOptionsReaderWriter*>(&pReader))
    return xml->ReadMetaData(pName, pValue);
  if (pReader.ReadString(pName, pValue))
    return true;
  // A registry value may be held as a number instead of text. Formatting it with "{}" gives the
  // shortest text that reads back the same, so 2.1 becomes "2.1" and VersionFromText takes it in
  // the number form.
  double number = 0;
  if (pReader.ReadFloat(pName, number)) {
    pValue = fmt::format("{}", number);
    return true;
  }
  return false;
}

/// Runs EndUpdate when a batch is left, also by an exception.
class TUpdateScope {
public:
  explicit TUpdateScope(TVellGlobalOptions& pOptions) : fOptions(pOptions) {
    fOptions.BeginUpdate();
  }
  // EndUpdate may run change handlers, and these may throw. A destructor is noexcept unless told
  // otherwise, so without noexcept(false) such an exception would end the process instead of
  // reaching the caller of the batch.
  ~TUpdateScope() noexcept(false) { fOptions.EndUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

private:
  TVellGlobalOptions& fOptions;
};

void ShowErrorDialog(const Exception& pError) {
  if (std::shared_ptr<IErrorDialog> dialog = GetErrorDialog())
    dialog->ShowError(pError, {}, false);
  else
    TCommonMessageManager::WriteError(pError.what());
}

/// The settings as the command line's "/<property> <value>" overrides see them.
class TCommandLineTarget : public ICommandLinePropertyTarget {
public:
  std::vector<std::string> WritablePropertyNames() const override {
    std::vector<std::string> names;
    if (TVellGlobalOptions* options = TVellGlobalOptions::Instance())
      for (const TPropertyInfo* property : options->GetClassInfo().Properties())
        if (property->Published && property->IsWritable())
          names.push_back(property->Name);
    return names;
  }
  // Turns the exceptions of SetPropertyValue into results: a text that does not fit the property
  // gives psrInvalidValue, and other property errors give psrUnknownProperty, as does a call while
  // no settings exist.
  TPropertySetResult SetPropertyValue(std::string_view pName, std::string_view pValue) override {
    TVellGlobalOptions* options = TVellGlobalOptions::Instance();
    if (!options)
      return TPropertySetResult::psrUnknownProperty;
    try {
      options->SetPropertyValue(pName, pValue);
      return TPropertySetResult::psrOk;
    } catch (const EPropertyConvertError&) {
      return TPropertySetResult::psrInvalidValue;
    } catch (const EPropertyError&) {
      return TPropertySetResult::psrUnknownProperty;
    }
  }
  bool TrySetPropertyValue(std::string_view pName, std::string_view pValue,
                           bool pShowErrors) override {
    TVellGlobalOptions* options = TVellGlobalOptions::Instance();
    return options && options->TrySetPropertyValue(pName, pValue, pShowErrors);
  }
};

/// The install points of the services that ask the settings. Each asks the
/// current Instance() when it is called, so they are installed once.
void InstallSettingsHooks() {
  static std::once_flag once;
  // AfterConstruction and SetInstance both come here, possibly more than once or from several
  // threads. call_once lets one caller install the sources, and the others wait until that is
  // done.
  std::call_once(once, [] {
    TSimpleRegistryOptionsReader::SetApplicationTitleProvider(
        [] { return TProcessState::ApplicationTitle(); });
    // A language on the command line goes before the stored one. Without either an options object
    // or the switch the source gives nullopt, which leaves the choice to the localization.
    TLocalization::SetLanguageSource([]() -> std::optional<std::string> {
      std::string fromCommandLine = TVellCommandLineParser::FindPathAfterSwitch("Language");
      if (!fromCommandLine.empty())
        return fromCommandLine;
      if (TVellGlobalOptions* options = TVellGlobalOptions::Instance())
        return options->GetStoredLanguage();
      return std::nullopt;
    });
    SetCommandLinePropertyTarget(std::make_shared<TCommandLineTarget>());
    TSystem::SetSettingsFileSource([]() -> std::optional<std::string> {
      if (TVellGlobalOptions* options = TVellGlobalOptions::Instance())
        return options->GetXMLFileName();
      return std::nullopt;
    });
    TProductInfo::SetOutdatedSource([] {
      TVellGlobalOptions* options = TVellGlobalOptions::Instance();
      return options && options->SoftwareIsOutDated();
    });
  });
}

} // namespace

// --- enumerations and the configuration ---------------------------------------

std::string_view EnumTypeName(TSaveBeforeDestroy) {
  return "TSaveBeforeDestroy";
}
std::string_view EnumIdentifier(TSaveBeforeDestroy pValue) {
  switch (pValue) {
  case TSaveBeforeDestroy::sbdNever:
    return "sbdNever";
  case TSaveBeforeDestroy::sbdIntelligent:
    return "sbdIntelligent";
  }
  return {};
}
std::string_view EnumTypeName(TUpdateLevel) {
  return "TUpdateLevel";
}
std::string_view EnumIdentifier(TUpdateLevel pValue) {
  switch (pValue) {
  case TUpdateLevel::ualRepaint:
    return "ualRepaint";
  case TUpdateLevel::ualQuick:
    return "ualQuick";
  case TUpdateLevel::ualFull:
    return "ualFull";
  case TUpdateLevel::ualConfigChanged:
    return "ualConfigChanged";
  }
  return {};
}

TGlobalOptionsConfig TGlobalOptionsConfig::Create(std::string pFileName,
                                                  TSaveBeforeDestroy pSaveOptionsBeforeDestroy,
                                                  uint32_t pNumberOfBackupFiles,
                                                  bool pReadOptionsAfterCreation) {
  TGlobalOptionsConfig config;
  config.XMLFileName = std::move(pFileName);
  config.NumberOfBackupFiles = pNumberOfBackupFiles;
  config.SaveOptionsBeforeDestroy = pSaveOptionsBeforeDestroy;
  config.ReadOptionsAfterCreation = pReadOptionsAfterCreation;
  return config;
}

// The bare file name is resolved in the constructor, to a file beside the executable or in the
// application data folder. Nothing is read on creation, and destruction saves by the rules of
// CheckIfOptionsShouldBySaved.
TGlobalOptionsConfig TGlobalOptionsConfig::Default() {
  return Create("GlobalOptions.config", TSaveBeforeDestroy::sbdIntelligent, 0, false);
}

// --- construction and destruction -----------------------------------------------

TVellGlobalOptions::TVellGlobalOptions() : TVellGlobalOptions(TGlobalOptionsConfig::Default()) {}

// Takes over only what the configuration says. Defaults and reading wait for AfterConstruction,
// because a virtual call made in a constructor would not reach the overrides of a derived class.
TVellGlobalOptions::TVellGlobalOptions(const TGlobalOptionsConfig& pConfig) {
  fXMLFileName = ResolveXMLFileName(pConfig.XMLFileName);
  // The limit is applied while the count is still unsigned. Without it 4294967295 would turn into
  // -1 in the signed field; with it the value becomes 2147483647.
  fNumberOfBackupFiles =
      static_cast<int32_t>(std::min<uint32_t>(pConfig.NumberOfBackupFiles, INT32_MAX));
  fReadAfterCreate = pConfig.ReadOptionsAfterCreation;
  fSaveOptionsBeforeDestroy = pConfig.SaveOptionsBeforeDestroy;
  TVellGlobalOptions* none = nullptr;
  if (gInstance.compare_exchange_strong(none, this))
    DebugLog("Creating TVellGlobalOptions, setting fInstance to self because it was not assigned "
             "before");
}

TVellGlobalOptions::~TVellGlobalOptions() {
  DebugLog("Entering TVellGlobalOptions destructor");
  {
    std::lock_guard lock(fHandlerLock);
    fChangeHandlers.clear();
  }
  // compare_exchange_strong writes the found value into its first argument when the comparison
  // fails, so it gets a local copy of this. Nothing is cleared when another object is the
  // instance.
  TVellGlobalOptions* self = this;
  if (gInstance.compare_exchange_strong(self, nullptr))
    DebugLog("Destroying TVellGlobalOptions, setting fInstance to nil");
  if (!fInstallerFullPath.empty()) {
    // A setup downloaded to be installed at the end: it runs only once its
    // signature, kept beside it, verified again with the settings' key.
    try {
      std::string error;
      // BeforeDestruction drops fCheckForUpdateOptions after copying its key to
      // fInstallerSigningKey, so at this point the copy is normally the one used. The live options
      // serve when that step has not released them.
      const std::string key = fCheckForUpdateOptions ? fCheckForUpdateOptions->GetSetupSigningKey()
                                                     : fInstallerSigningKey;
      if (!StartUpdateSetup(fInstallerFullPath, fInstallerFullPath + ".sig", key,
                            fInstallerParameters, false, error))
        TCommonMessageManager::WriteError(fmt::format(
            "TVellGlobalOptions: the installer \"{}\" did not start: {}", fInstallerFullPath, error));
    } catch (const std::exception& e) {
      TCommonMessageManager::WriteError("TVellGlobalOptions: the installer did not start.", e);
    }
  }
}

// Completes the object in a fixed order: plain fields, command-line parameters, install points,
// defaults, then the stored values over the defaults. A new field with a default belongs before
// the read, or it would overwrite what was just loaded.
void TVellGlobalOptions::AfterConstruction() {
  fRegRootKey = HKEY_CURRENT_USER;
  fRegPath = DefaultRegPath();
  fName = "GlobalOptions";
  fXMLIndent = true;
  // The configured number of backups stays (at least one is always kept by
  // the storage), so a bad save never leaves the user without a copy.
  fClearCollectionsOnReading = false;
  DropReaderWriter();
  fLastReadVersion = TVersion::Invalid();
  fLastReadAppVersion = TVersion::Invalid();
  fCurrentVersion = TVersion::Create(2, 0, 0, 0);
  fOnConvertException = nullptr;
  fExclusiveUsage = false;
  fRaiseFileWriteError = false;

  std::shared_ptr<TVellCommandLineParser> parser = TVellCommandLineParser::GetInstance();
  parser->RegisterParametersToIgnore({"SaveSettings", "ForgetSettings"}, false);
  parser->RegisterParametersToIgnore({"Language"}, true);
  if (Instance() == this)
    InstallSettingsHooks();

  if (fInitializeAfterCreate)
    InitializeDefaults();
  if (fReadAfterCreate)
    ReadOptions(false);
  // Set only after defaults and reading have succeeded. BeforeDestruction saves nothing while it
  // is false, so an object that failed halfway does not overwrite the stored settings. The
  // initialize moment is fired last, when the values are in place.
  fInitialized = true;
  parser->FireMoment(TTimeMoment::tmInitialize);
}

void TVellGlobalOptions::BeforeDestruction() {
  // With sbdIntelligent the whole settings are written if the save policy agrees. Otherwise only a
  // document that is open and has unsaved direct writes is saved; WriteObjectToXML relies on this
  // second way, as its temporary options use sbdNever.
  if (fInitialized) {
    if (fSaveOptionsBeforeDestroy == TSaveBeforeDestroy::sbdIntelligent)
      WriteOptionsIfIntended();
    else if (fXMLDirty && fReaderWriter)
      SaveDocument();
  }
  // The key must be copied before FinalizeDefaults releases the options that hold it, since the
  // destructor may still need it to start a downloaded setup.
  if (fCheckForUpdateOptions)
    fInstallerSigningKey = fCheckForUpdateOptions->GetSetupSigningKey();
  FinalizeDefaults();
}

// Errors while saving are reported here and go no further, so destruction can carry on. An
// exception that left this noexcept method would end the process.
void TVellGlobalOptions::RunBeforeDestruction() noexcept {
  try {
    BeforeDestruction();
  } catch (...) {
    HandleApplicationException(std::current_exception(), "TVellGlobalOptions.BeforeDestruction");
  }
}

// --- the property table ---------------------------------------------------------

const TClassInfo& TVellGlobalOptions::StaticClassInfo() {
  // Built once, on the first call. The command-line target and IsValid walk this table through
  // GetClassInfo, so a property that is not entered here is neither offered on the command line
  // nor checked by IsValid.
  static const TClassInfo info =
      TClassBuilder<TVellGlobalOptions>("TVellGlobalOptions", nullptr)
          .Property("Language", &TVellGlobalOptions::GetLanguage, &TVellGlobalOptions::SetLanguage)
          .Build();
  return info;
}
const TClassInfo& TVellGlobalOptions::GetClassInfo() const {
  return StaticClassInfo();
}
std::string TVellGlobalOptions::GetObjectName() const {
  return fName;
}
const std::string& TVellGlobalOptions::GetName() const {
  return fName;
}
void TVellGlobalOptions::SetName(std::string pName) {
  // The name goes into the storage when it is created and is the section ReadOptions looks for. A
  // storage opened under the old name is therefore dropped, and the next access opens one with the
  // new name.
  if (pName != fName) {
    fName = std::move(pName);
    DropReaderWriter();
  }
}

// --- instance --------------------------------------------------------------------

TVellGlobalOptions* TVellGlobalOptions::Instance() {
  return gInstance.load();
}
// Unlike the constructor this replaces whatever instance is set, and null detaches it. Ownership
// does not change hands: the caller has to keep the object alive while it is the instance.
void TVellGlobalOptions::SetInstance(TVellGlobalOptions* pOptions) {
  gInstance.store(pOptions);
  if (pOptions)
    InstallSettingsHooks();
}
std::string TVellGlobalOptions::DefaultRegPath() {
  return TSimpleRegistryOptionsReader::DefaultRegPath();
}

// --- storage ---------------------------------------------------------------------

std::string TVellGlobalOptions::ResolveXMLFileName(std::string_view pValue) {
  // An empty name stays empty, which means no settings file, so GetReader falls back to the
  // registry. A name with a "/" is taken as a path and left as it is.
  if (pValue.empty() || pValue.find('/') != std::string_view::npos)
    return std::string(pValue);
  std::string executable = TVersion::ExecutingFile();
  if (!executable.empty()) {
    std::error_code error;
    // A file beside the executable wins, but only if it already exists; otherwise the name is
    // placed in the application data folder, whether or not a file is there. The error_code form
    // makes an unreadable folder count as no file instead of throwing.
    std::filesystem::path beside = std::filesystem::path(executable).parent_path() / pValue;
    if (std::filesystem::is_regular_file(beside, error))
      return beside.string();
  }
  std::string folder = TLocalUNCPaths::GetAppDataPath();
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  return folder + std::string(pValue);
}

void TVellGlobalOptions::SetXMLFileName(std::string_view pValue) {
  std::string resolved = ResolveXMLFileName(pValue);
  // Compared after resolving, so giving the bare name of the file already in use keeps the open
  // storage and what was written into it.
  if (resolved == fXMLFileName)
    return;
  fXMLFileName = std::move(resolved);
  DropReaderWriter();
}

// The next GetReader or GetWriter builds a storage from the current fields. This is how a changed
// file name, indentation or usage mode takes effect, and how a file is opened afresh.
void TVellGlobalOptions::DropReaderWriter() {
  fReaderWriter.reset();
}

std::shared_ptr<IOptionsReaderWriter> TVellGlobalOptions::CreateReaderWriter() {
  std::error_code error;
  // With no settings file, derived classes are told through VersionChanged with an invalid
  // version, before the storage exists. An override must not ask for the reader or writer here, as
  // that would lead back into this method.
  if (fXMLFileName.empty() || !std::filesystem::exists(fXMLFileName, error))
    VersionChanged(TVersion::Invalid());
  auto storage = std::make_shared<TXMLOptionsReaderWriter>(fName);
  storage->SetRaiseFileWriteError(fRaiseFileWriteError);
  storage->SetNumberOfBackups(std::max(1, fNumberOfBackupFiles));
  storage->SetXMLIndent(fXMLIndent);
  if (!fXMLIndent)
    storage->SetUseCData(true);
  storage->SetExclusiveUsage(fExclusiveUsage);
  // The handler captures nothing of this object, so it stays valid even if the storage outlives
  // the options. It is set before the file name, so it is in place by the time the storage learns
  // which file to use.
  storage->SetOnDamagedFile([](const std::string& pFileName, const std::string& pKeptAs,
                               const std::string& pReason) {
    TCommonMessageManager::WriteWarning(
        pKeptAs.empty()
            ? fmt::format("The settings could not be read from \"{}\" ({}); the default settings "
                          "are used and that file is left as it is.",
                          pFileName, pReason)
            : fmt::format("The settings could not be read from \"{}\" ({}); the default settings "
                          "are used. The damaged file was kept as \"{}\".",
                          pFileName, pReason, pKeptAs));
    TSettingsDamagedEvent event;
    {
      std::lock_guard lock(DamagedNotice().Lock);
      event = DamagedNotice().Event;
    }
    if (event)
      event(pFileName, pKeptAs, pReason);
  });
  storage->SetXMLFileName(fXMLFileName);
  if (fOnConvertException)
    storage->SetOnConvertException(fOnConvertException);
  storage->SetClearCollectionsOnReading(fClearCollectionsOnReading);
  return storage;
}

std::shared_ptr<IOptionsReaderWriter> TVellGlobalOptions::GetReader() {
  // An open storage goes first, so values written but not yet saved are read back from it. Next
  // comes the settings file if it exists, and last the machine's registry.
  if (fReaderWriter)
    return fReaderWriter;
  std::error_code error;
  if (!fXMLFileName.empty() && std::filesystem::exists(fXMLFileName, error)) {
    fReaderWriter = CreateReaderWriter();
    return fReaderWriter;
  }
  // The registry reader is not kept in fReaderWriter. GetWriter returns whatever is kept there, so
  // a kept reader would become the target of later writes instead of the settings file.
  return std::make_shared<TSimpleRegistryOptionsReader>(fName, HKEY_LOCAL_MACHINE, std::string(),
                                                        std::string());
}

// Writing goes to the XML storage even when no file exists yet and GetReader has been answering
// from the registry. Once this has created the storage, GetReader uses it as well.
std::shared_ptr<IOptionsReaderWriter> TVellGlobalOptions::GetWriter() {
  if (!fReaderWriter)
    fReaderWriter = CreateReaderWriter();
  return fReaderWriter;
}

void TVellGlobalOptions::SaveDocument() {
  // The dirty mark is cleared after the write, so an exception from it leaves the mark set and a
  // later save still knows that something is pending.
  GetWriter()->EnsureWriteSettings();
  fXMLDirty = false;
}

// Replaces any earlier handler for all options objects. An empty event switches the notice off,
// because it is tested before it is called; the warning in the message log is written either way.
void TVellGlobalOptions::SetOnDamagedSettingsFile(TSettingsDamagedEvent pEvent) {
  std::lock_guard lock(DamagedNotice().Lock);
  DamagedNotice().Event = std::move(pEvent);
}

// --- virtual operations -------------------------------------------------------------

void TVellGlobalOptions::SetNOGUI(bool pValue) {
  // False changes only this object's field. The process-wide flag is raised here but not lowered,
  // so settings that were once without user interface stay so for CheckIfOptionsShouldBySaved.
  fNOGUI = pValue;
  // There is no main form below the user interface; the process-wide flag
  // is what keeps it hidden and what the save policy reads.
  if (pValue)
    TProcessState::SetNoGui(true);
}

void TVellGlobalOptions::InitializeDefaults() {
  // Objects that exist are reset and reused, so others sharing them see the new values. The list
  // of "do not ask again" answers is not emptied here; that takes FinalizeDefaults first, as
  // ResetToFactorySettings does.
  if (!fCheckForUpdateOptions)
    fCheckForUpdateOptions = std::make_shared<TCheckForUpdateOptions>();
  fCheckForUpdateOptions->Reset();
  fShowCheckForUpdate = true;
  if (!fDoNotAskAgainList)
    fDoNotAskAgainList = std::make_shared<TSerializableStringIntDictionary>();
  fLastReadVersion = TVersion::Invalid();
  fLastReadAppVersion = TVersion::Invalid();
  fMessageLevel = TMessageLevel::mlSilent;
  SetNOGUI(TVellCommandLineParser::FindSwitch("NOGUI") || TSystem::IsWindowsCoreServer());
  fEnableNotifications = true;
}

void TVellGlobalOptions::FinalizeDefaults() {
  fCheckForUpdateOptions.reset();
  fDoNotAskAgainList.reset();
}

// A hook for derived classes. It gets an invalid version when there is no settings file, and the
// stored program version when that differs from the running one, in the second case before the
// properties are read.
void TVellGlobalOptions::VersionChanged(const TVersion&) {}

void TVellGlobalOptions::ReadVersions(IOptionsReaderWriter& pReader) {
  std::string text;
  std::optional<TVersion> version;
  if (ReadRootValue(pReader, "Version", text))
    version = VersionFromText(text);
  fLastReadVersion = version ? *version : fCurrentVersion;
  // Without this reset an "AppVersion" that is missing would leave the settings' "Version" in the
  // variable, and it would be taken for the program's version.
  version.reset();
  if (ReadRootValue(pReader, "AppVersion", text))
    version = VersionFromText(text);
  // A storage without a readable program version causes no VersionChanged call, and
  // fLastReadAppVersion keeps its value, which is invalid after InitializeDefaults.
  if (version) {
    fLastReadAppVersion = *version;
    if (fLastReadAppVersion.CompareTo(GetApplicationVersion(), true) != 0)
      VersionChanged(fLastReadAppVersion);
  }
}

// Other storages than XML get no versions. For XML these are root attributes, and WriteOptions
// moves to the top before it calls this.
void TVellGlobalOptions::WriteVersions(IOptionsReaderWriter& pWriter) {
  auto* xml = dynamic_cast<TXMLOptionsReaderWriter*>(&pWriter);
  if (!xml)
    return;
  xml->WriteMetaData("Version", VersionText(fCurrentVersion));
  xml->WriteMetaData("AppVersion", VersionText(GetApplicationVersion()));
}

TVersion TVellGlobalOptions::GetApplicationVersion() const {
  // Parsed on first use and then kept. If the program's version text gives no valid version, each
  // later call tries again.
  if (!fApplicationVersion.IsValid())
    fApplicationVersion = TVersion::Parse(TVersion::ProgramVersionText());
  return fApplicationVersion;
}

bool TVellGlobalOptions::ReadOptions(bool pReadRegisteredObjects) {
  std::shared_ptr<IOptionsReaderWriter> reader = GetReader();
  // The storage may already stand at the section of this name; if not, the section is looked up
  // but never created by a read. When it is missing, nothing changes, no batch is opened and no
  // handler is called.
  if (!SameText(reader->ReadCurrentName(), fName) &&
      !reader->MoveToChildSection(fName, TCreationOption::coNever))
    return false;
  bool result;
  {
    // Handlers hear of the whole read once, when this block ends. ReadProperties opens a batch of
    // its own, but as an inner one it only lowers the count.
    TUpdateScope batch(*this);
    ReadVersions(*reader);
    if (fCheckForUpdateOptions)
      fCheckForUpdateOptions->ReadProperties(*reader, "CheckForUpdateOptions");
    result = ReadProperties(*reader, {}, pReadRegisteredObjects);
    // Set after the properties on purpose: SetLanguage takes a value of 0 to mean that the first
    // read is still going on and lets the command line decide. Set earlier, the stored language
    // would win.
    fLastReadTime = TDateUtils::Now();
  }
  reader->MoveToParentSection();
  return result;
}

bool TVellGlobalOptions::ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) {
  return ReadProperties(pReader, pPrefix, true);
}

bool TVellGlobalOptions::ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix,
                                        bool pReadRegistered) {
  TUpdateScope batch(*this);
  // The result speaks for the object's own published properties alone. Registered objects and
  // properties may be missing from the storage without changing it.
  bool result = ReadPublishedProperties(*this, pReader, pPrefix);
  if (pReadRegistered) {
    // Entries refer to their objects without keeping them alive. Lock gives an empty reference for
    // one that is gone, which is then skipped, and otherwise holds the object during the read.
    for (const TRegisteredObjectValue& entry : fRegisteredObjects.Entries())
      if (TObjectRef object = entry.ObjectRef.Lock())
        ReadObject(object, RegisteredSection(entry.Identifier), {}, &pReader);
    for (const TRegisteredPropertyValue& entry : fRegisteredProperties.Entries())
      entry.Read(pReader);
  }
  // A read ends the state after a factory reset, and WriteProperties stores registered objects and
  // properties again from here on.
  fSettingsReseted = false;
  return result;
}

void TVellGlobalOptions::WriteOptions() {
  std::shared_ptr<IOptionsReaderWriter> writer = GetWriter();
  // The same storage serves reads and direct writes, so its position is not assumed. Starting at
  // the root puts the version attributes and the sections where ReadOptions looks for them.
  MoveToTop(*writer);
  WriteVersions(*writer);
  if (fCheckForUpdateOptions && !fCheckForUpdateOptions->IsEmpty())
    fCheckForUpdateOptions->WriteProperties(*writer, "CheckForUpdateOptions");
  WriteProperties(*writer, {});
  SaveDocument();
}

void TVellGlobalOptions::WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) {
  WritePublishedProperties(*this, pWriter, pPrefix);
  // After a factory reset the stored entries of registered objects and properties have been
  // deleted. Leaving them out here keeps them absent until the settings are read again.
  if (fSettingsReseted)
    return;
  for (const TRegisteredObjectValue& entry : fRegisteredObjects.Entries())
    if (TObjectRef object = entry.ObjectRef.Lock())
      WriteObject(object, RegisteredSection(entry.Identifier), {}, &pWriter);
  for (const TRegisteredPropertyValue& entry : fRegisteredProperties.Entries())
    entry.Write(pWriter);
}

void TVellGlobalOptions::EnableSystemStyleHooks(bool) {}
void TVellGlobalOptions::EnableTaskDialogStyles(bool) {}

void TVellGlobalOptions::ResetToFactorySettings() {
  {
    TUpdateScope batch(*this);
    // Copies of both lists, so the loops below are not disturbed if resetting an object registers
    // or unregisters something.
    std::vector<TRegisteredObjectValue> objects = fRegisteredObjects.Entries();
    std::vector<TRegisteredPropertyValue> properties = fRegisteredProperties.Entries();
    if (!objects.empty() || !properties.empty()) {
      std::shared_ptr<IOptionsReaderWriter> writer = GetWriter();
      MoveToTop(*writer);
      for (const TRegisteredObjectValue& entry : objects) {
        entry.ResetToDefaultValue();
        writer->DeleteOption(RegisteredSection(entry.Identifier));
      }
      for (const TRegisteredPropertyValue& entry : properties) {
        entry.ResetToDefaultValue();
        writer->DeleteOption(entry.Identifier);
      }
      SaveDocument();
    }
    // Releasing first makes InitializeDefaults create new objects, which also empties the "do not
    // ask again" list. Code that holds the old shared objects keeps them, but they are no longer
    // part of the settings.
    FinalizeDefaults();
    InitializeDefaults();
    // Values an installer put below the machine's key are the factory values.
    TSimpleRegistryOptionsReader machine(fName, HKEY_LOCAL_MACHINE, DefaultRegPath(), {});
    ReadPublishedProperties(*this, machine, {});
    fSettingsReseted = true;
    // Inside the batch the level is only noted. Handlers are called when the block closes, with
    // the defaults, the machine's values and fSettingsReseted already in place, and before the
    // storage is dropped.
    Changed(TUpdateLevel::ualConfigChanged);
  }
  if (!fXMLFileName.empty())
    DropReaderWriter();
}

void TVellGlobalOptions::Reload() {
  // Without this the read would be answered by the document already in memory, not by the file.
  // Registered objects and properties are not read again.
  DropReaderWriter();
  ReadOptions(false);
}

bool TVellGlobalOptions::ImportFromXML(const std::string& pFullPath) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(pFullPath, error)) {
    ShowErrorDialog(EFileNotFoundException(fmt::format("File not found: {}", pFullPath)));
    return false;
  }
  // The file name is exchanged only for the read and put back on both ways out. The storage is
  // dropped each time, since one still open on the imported file would receive the next save. The
  // imported values reach the user's own file when the settings are next written.
  std::string previous = fXMLFileName;
  fXMLFileName = ResolveXMLFileName(pFullPath);
  DropReaderWriter();
  bool result;
  try {
    result = ReadOptions(true);
  } catch (...) {
    fXMLFileName = previous;
    DropReaderWriter();
    throw;
  }
  fXMLFileName = previous;
  DropReaderWriter();
  return result;
}

void TVellGlobalOptions::ExportToXML(const std::string& pFullPath) {
  // An empty path means an ordinary save to the settings' own file.
  if (pFullPath.empty()) {
    WriteOptions();
    return;
  }
  std::string previous = fXMLFileName;
  // As in ImportFromXML the name is set for the one operation and the storage dropped before and
  // after it, so later saves go to the settings' own file again, also when the export throws.
  fXMLFileName = ResolveXMLFileName(pFullPath);
  DropReaderWriter();
  try {
    WriteOptions();
  } catch (...) {
    fXMLFileName = previous;
    DropReaderWriter();
    throw;
  }
  fXMLFileName = previous;
  DropReaderWriter();
}

// --- save policy -------------------------------------------------------------------

bool TVellGlobalOptions::CheckIfOptionsShouldBySaved() const {
  // Asked first, so it overrides every reason below: with both "NOGUI" and "SaveSettings" on the
  // command line the settings are saved, with "NOGUI" alone they are not.
  if (TVellCommandLineParser::FindSwitch("SaveSettings"))
    return true;
  if (TVellCommandLineParser::FindSwitches({"NOGUI", "INSTALL", "UNINSTALL", "ForgetSettings"}))
    return false;
  // Without user interface (NOGUI, EMBEDDING) nobody changed settings to keep.
  if (TProcessState::NoGui())
    return false;
  return true;
}

bool TVellGlobalOptions::WriteOptionsIfIntended() {
  if (!CheckIfOptionsShouldBySaved())
    return false;
  WriteOptions();
  return true;
}

// --- change notification --------------------------------------------------------------

size_t TVellGlobalOptions::AddChangeHandler(TSettingsChangeEvent pHandler) {
  std::lock_guard lock(fHandlerLock);
  // Cookies count upwards and are not reused after a removal, so an outdated cookie cannot remove
  // somebody else's handler; RemoveChangeHandler finds nothing and does nothing.
  size_t cookie = fNextCookie++;
  // The handler is held by a shared pointer, so FireChange can take cheap copies and a handler
  // stays alive while it runs, even if it is removed meanwhile.
  fChangeHandlers.emplace_back(cookie,
                               std::make_shared<const TSettingsChangeEvent>(std::move(pHandler)));
  return cookie;
}

void TVellGlobalOptions::RemoveChangeHandler(size_t pCookie) {
  std::lock_guard lock(fHandlerLock);
  std::erase_if(fChangeHandlers, [pCookie](const auto& pEntry) { return pEntry.first == pCookie; });
}

void TVellGlobalOptions::FireChange(TUpdateLevel pLevel) {
  // Handlers are called from a snapshot without the lock, so they may add or remove handlers
  // themselves. One removed after the snapshot was taken may still be called this once, and one
  // added then waits for the next change.
  std::vector<std::shared_ptr<const TSettingsChangeEvent>> handlers;
  {
    std::lock_guard lock(fHandlerLock);
    handlers.reserve(fChangeHandlers.size());
    for (const auto& entry : fChangeHandlers)
      handlers.push_back(entry.second);
  }
  for (const auto& handler : handlers)
    (*handler)(*this, pLevel);
}

void TVellGlobalOptions::Changed(TUpdateLevel pUpdateLevel) {
  {
    std::lock_guard lock(fUpdateLock);
    // During a batch changes are collected into the highest level seen: ualRepaint, ualFull and
    // ualQuick in a row end as one ualFull call. This rests on the order of the enumeration's
    // values, so a new level has to be placed by its weight.
    if (fUpdateCount > 0) {
      if (pUpdateLevel > fHighestUpdateLevel)
        fHighestUpdateLevel = pUpdateLevel;
      return;
    }
  }
  FireChange(pUpdateLevel);
}

void TVellGlobalOptions::BeginUpdate() {
  std::lock_guard lock(fUpdateLock);
  ++fUpdateCount;
}

void TVellGlobalOptions::EndUpdate() {
  TUpdateLevel level;
  {
    std::lock_guard lock(fUpdateLock);
    if (fUpdateCount <= 0) {
      // An EndUpdate without BeginUpdate would leave every later batch
      // unbalanced; it is ignored.
      DebugLog("TVellGlobalOptions.EndUpdate: called without BeginUpdate");
      return;
    }
    // Only the outermost batch goes on: with a count of 2 the inner EndUpdate leaves 1 and
    // returns, and the outer one reaches 0. A batch in which nothing called Changed still fires
    // once, with ualRepaint.
    if (--fUpdateCount > 0)
      return;
    // Taken and reset in one step, so a batch opened by another thread
    // right after this one starts from the lightest level.
    level = fHighestUpdateLevel;
    fHighestUpdateLevel = TUpdateLevel::ualRepaint;
  }
  // Goes through Changed instead of firing directly. If another thread has opened a batch since
  // the lock was released, this level is added to that batch and reported at its end.
  Changed(level);
}

// --- direct values ---------------------------------------------------------------------

bool TVellGlobalOptions::ReadBool(std::string_view pIdentifier, bool pDefaultValue) {
  // The read value counts only when the storage says it found one; otherwise the caller's default
  // is returned and nothing is stored. The other direct reads work the same way.
  bool value = false;
  return GetReader()->ReadBool(pIdentifier, value) ? value : pDefaultValue;
}
int32_t TVellGlobalOptions::ReadInteger(std::string_view pIdentifier, int32_t pDefaultValue) {
  int32_t value = 0;
  return GetReader()->ReadInteger(pIdentifier, value) ? value : pDefaultValue;
}
std::string TVellGlobalOptions::ReadString(std::string_view pIdentifier,
                                           std::string_view pDefaultValue) {
  std::string value;
  return GetReader()->ReadString(pIdentifier, value) ? value : std::string(pDefaultValue);
}

namespace {

int32_t ReadMember(IOptionsReaderWriter& pReader, std::string_view pName, int32_t pDefault) {
  int32_t value = 0;
  return pReader.ReadInteger(pName, value) ? value : pDefault;
}

/// Runs pBody inside section pIdentifier (none for an empty one); false
/// when the section is missing and pCreate is false.
template <typename F>
bool InSection(IOptionsReaderWriter& pStorage, std::string_view pIdentifier, bool pCreate,
               F&& pBody) {
  // A missing section ends the call before pBody runs. Callers rely on this: the reads keep their
  // default or report failure, while a write passes pCreate as true and gets the section made.
  if (!pIdentifier.empty() &&
      !pStorage.MoveToChildSection(pIdentifier, pCreate ? TCreationOption::coIfNotExists
                                                        : TCreationOption::coNever))
    return false;
  pBody();
  // A path such as "A\B" is entered by one call but takes two steps back, so the levels are
  // counted from the text of the path.
  if (!pIdentifier.empty())
    LeaveSections(pStorage, SectionDepth(pIdentifier));
  return true;
}

} // namespace

TPoint TVellGlobalOptions::ReadPoint(std::string_view pIdentifier, const TPoint& pDefaultValue) {
  std::shared_ptr<IOptionsReaderWriter> reader = GetReader();
  TPoint result = pDefaultValue;
  // Each member falls back separately: with a default of (1, 2) and only X stored as 5 the result
  // is (5, 2). If the section is missing, the default is returned whole.
  InSection(*reader, pIdentifier, false, [&] {
    result.X = ReadMember(*reader, "X", pDefaultValue.X);
    result.Y = ReadMember(*reader, "Y", pDefaultValue.Y);
  });
  return result;
}

TRect TVellGlobalOptions::ReadRect(std::string_view pIdentifier, const TRect& pDefaultValue) {
  std::shared_ptr<IOptionsReaderWriter> reader = GetReader();
  TRect result = pDefaultValue;
  InSection(*reader, pIdentifier, false, [&] {
    result.Left = ReadMember(*reader, "Left", pDefaultValue.Left);
    result.Top = ReadMember(*reader, "Top", pDefaultValue.Top);
    result.Right = ReadMember(*reader, "Right", pDefaultValue.Right);
    result.Bottom = ReadMember(*reader, "Bottom", pDefaultValue.Bottom);
  });
  return result;
}

void TVellGlobalOptions::WriteBool(std::string_view pIdentifier, bool pValue) {
  GetWriter()->WriteBool(pIdentifier, pValue);
  // The value is only in the open document so far. The mark makes BeforeDestruction save it even
  // when the settings as a whole are not written at the end.
  fXMLDirty = true;
}
void TVellGlobalOptions::WriteInteger(std::string_view pIdentifier, int32_t pValue) {
  GetWriter()->WriteInteger(pIdentifier, pValue);
  fXMLDirty = true;
}
void TVellGlobalOptions::WriteString(std::string_view pIdentifier, std::string_view pValue) {
  GetWriter()->WriteString(pIdentifier, pValue);
  fXMLDirty = true;
}
void TVellGlobalOptions::WritePoint(std::string_view pIdentifier, const TPoint& pValue) {
  std::shared_ptr<IOptionsReaderWriter> writer = GetWriter();
  InSection(*writer, pIdentifier, true, [&] {
    writer->WriteInteger("X", pValue.X);
    writer->WriteInteger("Y", pValue.Y);
  });
  fXMLDirty = true;
}
void TVellGlobalOptions::WriteRect(std::string_view pIdentifier, const TRect& pValue) {
  std::shared_ptr<IOptionsReaderWriter> writer = GetWriter();
  InSection(*writer, pIdentifier, true, [&] {
    writer->WriteInteger("Left", pValue.Left);
    writer->WriteInteger("Top", pValue.Top);
    writer->WriteInteger("Right", pValue.Right);
    writer->WriteInteger("Bottom", pValue.Bottom);
  });
  fXMLDirty = true;
}

// --- objects -----------------------------------------------------------------------------

bool TVellGlobalOptions::DecideSection(const TObjectRef& pObject, std::string_view pPrefix,
                                       std::string_view pObjectName, std::string& pSection,
                                       std::string& pName) const {
  // The free function has to be named with its namespace, because the member GetObjectName of this
  // class hides it.
  std::string objectName = norvane::GetObjectName(pObject);
  // Keeps an object from being stored twice nested. Prefix "Grid" with an object named "Grid"
  // gives no section and the name "Grid", not "Grid" inside "Grid"; prefix "RegisteredObjects"
  // gives that section with "Grid" in it. An explicit object name turns this rule off.
  if (pObjectName.empty() && SameText(pPrefix, objectName)) {
    pSection.clear();
    pName = std::string(pPrefix);
  } else {
    pSection = std::string(pPrefix);
    pName = pObjectName.empty() ? objectName : std::string(pObjectName);
  }
  return !pSection.empty();
}

void TVellGlobalOptions::WriteObject(const TObjectRef& pObject, std::string_view pPrefix,
                                     std::string_view pObjectName, IOptionsReaderWriter* pWriter) {
  if (!pObject)
    return;
  std::string section;
  std::string name;
  DecideSection(pObject, pPrefix, pObjectName, section, name);
  // Holds the storage fetched here while the raw pointer is in use. A storage passed by the caller
  // remains the caller's and is used at its current position.
  std::shared_ptr<IOptionsReaderWriter> own;
  if (!pWriter) {
    own = GetWriter();
    pWriter = own.get();
  }
  if (!section.empty()) {
    InSection(*pWriter, section, true, [&] { WriteSerializableObject(pObject, *pWriter, name); });
  } else {
    // An object named like the settings' root is written into the root element itself. Moving to
    // the top before and after makes the result independent of where the storage stood and of
    // where the write leaves it.
    bool atRoot = SameText(name, fName);
    if (atRoot)
      MoveToTop(*pWriter);
    WriteSerializableObject(pObject, *pWriter, name);
    if (atRoot)
      MoveToTop(*pWriter);
  }
  fXMLDirty = true;
}

bool TVellGlobalOptions::ReadObject(const TObjectRef& pObject, std::string_view pPrefix,
                                    std::string_view pObjectName, IOptionsReaderWriter* pReader) {
  if (!pObject)
    return false;
  std::string section;
  std::string name;
  DecideSection(pObject, pPrefix, pObjectName, section, name);
  std::shared_ptr<IOptionsReaderWriter> own;
  if (!pReader) {
    own = GetReader();
    pReader = own.get();
  }
  bool result = false;
  // A missing section gives false without reading anything into the object, so it keeps the values
  // it had. Reading creates no section.
  if (!section.empty()) {
    if (!InSection(*pReader, section, false,
                   [&] { result = ReadSerializableObject(pObject, *pReader, name); }))
      return false;
    return result;
  }
  return ReadSerializableObject(pObject, *pReader, name);
}

bool TVellGlobalOptions::ReadObjectProperty(const TObjectRef& pObject,
                                            std::string_view pPropertyName) {
  if (!pObject.Rtti)
    return false;
  std::shared_ptr<IOptionsReaderWriter> reader = GetReader();
  std::string objectName = norvane::GetObjectName(pObject);
  // The second attempt below is made only when the object has no section. If the section exists
  // but lacks the property, the result stays false and the current section is not searched.
  bool result = false;
  // The object's own section when it has one here (as WriteObjectToXML
  // leaves it), else the current section.
  if (!InSection(*reader, objectName, false,
                 [&] { result = ReadPropertyByName(*pObject.Rtti, *reader, pPropertyName); }))
    result = ReadPropertyByName(*pObject.Rtti, *reader, pPropertyName);
  return result;
}

// --- registration --------------------------------------------------------------------------

void TVellGlobalOptions::RegisterObject(const TObjectRef& pObject, std::string_view pIdentifier) {
  if (!pObject)
    return;
  // Registering also loads: the object gets its stored values at once, so defaults have to be set
  // before the call. This is also why start-up can read the settings without registered objects,
  // which mostly do not exist yet at that time.
  fRegisteredObjects.Add(pIdentifier, pObject);
  ReadObject(pObject, RegisteredSection(std::string(pIdentifier)), {}, nullptr);
}

void TVellGlobalOptions::UnregisterObject(std::string_view pIdentifier, bool pDeleteFromXML,
                                          const TObjectRef& pObject) {
  fRegisteredObjects.Remove(pIdentifier, pObject);
  // Without deletion the stored values stay, and a later registration under the same identifier
  // finds them again. With it the entry goes from the open document, and the file follows if the
  // save policy allows writing.
  if (pDeleteFromXML) {
    GetWriter()->DeleteOption(RegisteredSection(std::string(pIdentifier)));
    WriteOptionsIfIntended();
  }
}

void TVellGlobalOptions::RegisterProperty(const std::shared_ptr<IRttiObject>& pObject,
                                          std::string_view pPropertyName,
                                          std::string_view pIdentifier) {
  if (!pObject)
    return;
  // The default identifier joins object and property name: "Width" of an object named "MainForm"
  // becomes "MainForm.Width". It is also the storage key, so UnregisterProperty needs exactly this
  // text, and renaming the object loses the link to the stored value.
  std::string identifier = pIdentifier.empty()
                               ? pObject->GetObjectName() + "." + std::string(pPropertyName)
                               : std::string(pIdentifier);
  TRegisteredPropertyValue entry = fRegisteredProperties.Add(identifier, pObject, pPropertyName);
  std::shared_ptr<IOptionsReaderWriter> reader = GetReader();
  entry.Read(*reader);
}

void TVellGlobalOptions::UnregisterProperty(std::string_view pIdentifier, bool pDeleteFromXML) {
  UnregisterProperty(nullptr, pIdentifier, pDeleteFromXML);
}

void TVellGlobalOptions::UnregisterProperty(const std::shared_ptr<IRttiObject>& pObject,
                                            std::string_view pIdentifier, bool pDeleteFromXML) {
  fRegisteredProperties.Remove(pIdentifier, pObject.get());
  if (pDeleteFromXML) {
    GetWriter()->DeleteOption(pIdentifier);
    WriteOptionsIfIntended();
  }
}

TObjectRef TVellGlobalOptions::GetRegisteredObject(std::string_view pIdentifier) const {
  return fRegisteredObjects.GetRegisteredObject(pIdentifier);
}

// Only the lists are emptied. The stored values remain in the storage, and later saves no longer
// update them.
void TVellGlobalOptions::DiscardRegisteredObjects() {
  fRegisteredObjects.Clear();
  fRegisteredProperties.Clear();
}

TRegisteredObjectList& TVellGlobalOptions::RegisteredObjects() {
  return fRegisteredObjects;
}
TRegisteredPropertyList& TVellGlobalOptions::RegisteredProperties() {
  return fRegisteredProperties;
}

// --- objects and XML -------------------------------------------------------------------------

namespace {

// Options for a single file. With sbdNever the program's save policy plays no part: the file is
// written at destruction only if something was written into the document, so a temporary object
// used for reading leaves it alone.
std::shared_ptr<TVellGlobalOptions> TemporaryOptions(const std::string& pFullPath) {
  return TVellGlobalOptions::New<TVellGlobalOptions>(
      TGlobalOptionsConfig::Create(pFullPath, TSaveBeforeDestroy::sbdNever, 0, false));
}

/// An element's text without the XML declaration a file may start with.
std::string_view WithoutDeclaration(std::string_view pXml) {
  size_t start = pXml.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (start == std::string_view::npos)
    return {};
  pXml.remove_prefix(start);
  // An XML declaration may stand only at the very start of a document, and the caller puts this
  // text inside another element. A byte order mark and blanks before it are skipped first; a
  // declaration that is never closed leaves an empty text.
  if (pXml.starts_with("<?xml")) {
    size_t end = pXml.find("?>");
    pXml = end == std::string_view::npos ? std::string_view() : pXml.substr(end + 2);
  }
  return pXml;
}

} // namespace

void TVellGlobalOptions::WriteObjectToXML(const TObjectRef& pObject, const std::string& pFullPath) {
  std::shared_ptr<TVellGlobalOptions> options = TemporaryOptions(pFullPath);
  options->WriteObject(pObject, {}, {}, nullptr);
  // Destruction saves the document: WriteObject marked it dirty.
}

std::string TVellGlobalOptions::WriteObjectToXMLString(const TObjectRef& pObject) {
  return WriteObjectPropertyToXMLString(pObject, {});
}

std::string TVellGlobalOptions::WriteObjectPropertyToXMLString(const TObjectRef& pObject,
                                                               std::string_view pPropertyName) {
  if (!pObject)
    return {};
  std::string name = norvane::GetObjectName(pObject);
  // A root of another name holds the object's element, whose text
  // GetXMLString returns (a root of the object's own name would be entered
  // instead of getting a child).
  TXMLOptionsReaderWriter storage(SameText(name, "ObjectToXML") ? "ObjectsToXML" : "ObjectToXML");
  WriteSerializableObject(pObject, storage, name);
  return storage.GetXMLString(false, pPropertyName);
}

void TVellGlobalOptions::ReadObjectFromXML(const TObjectRef& pObject,
                                           const std::string& pFullPath) {
  ReadObjectPropertyFromXML(pObject, {}, pFullPath);
}

void TVellGlobalOptions::ReadObjectPropertyFromXML(const TObjectRef& pObject,
                                                   std::string_view pPropertyName,
                                                   const std::string& pFullPath) {
  std::error_code error;
  // Checked before the temporary options are made, because GetReader answers from the machine's
  // registry when its file does not exist; the object would then be filled from there without any
  // error.
  if (!std::filesystem::is_regular_file(pFullPath, error))
    throw EFOpenError(fmt::format("File not found: {}", pFullPath), ERROR_FILE_NOT_FOUND);
  std::shared_ptr<TVellGlobalOptions> options = TemporaryOptions(pFullPath);
  if (pPropertyName.empty())
    options->ReadObject(pObject, {}, {}, nullptr);
  else
    options->ReadObjectProperty(pObject, pPropertyName);
}

bool TVellGlobalOptions::ReadObjectFromXMLString(const TObjectRef& pObject,
                                                 std::string_view pXMLString) {
  return ReadObjectPropertyFromXMLString(pObject, {}, pXMLString);
}

bool TVellGlobalOptions::ReadObjectPropertyFromXMLString(const TObjectRef& pObject,
                                                         std::string_view pPropertyName,
                                                         std::string_view pXMLString) {
  if (!pObject)
    return false;
  // Read in memory: the element's text below a root of its own, so the
  // object's (or the property's) element is found as a child, as in a file.
  TXMLOptionsReaderWriter storage("ObjectFromXML");
  // The text "<Grid>...</Grid>" becomes "<ObjectFromXML><Grid>...</Grid></ObjectFromXML>". Text
  // that does not parse ends the call below, before the object is touched.
  std::string text = "<ObjectFromXML>";
  text += WithoutDeclaration(pXMLString);
  text += "</ObjectFromXML>";
  storage.Assign(text);
  if (!storage.GetLastXMLParseError().empty()) {
    DebugLog("TVellGlobalOptions.ReadObjectPropertyFromXMLString: " +
             storage.GetLastXMLParseError());
    return false;
  }
  try {
    if (pPropertyName.empty())
      ReadSerializableObject(pObject, storage, norvane::GetObjectName(pObject));
    else if (pObject.Rtti)
      ReadPropertyByName(*pObject.Rtti, storage, pPropertyName);
  } catch (const std::exception& e) {
    DebugLog(std::string("TVellGlobalOptions.ReadObjectPropertyFromXMLString: ") + e.what());
    return false;
  }
  // True means that the text parsed and reading did not throw. Whether an element for the object
  // or the property was found is not reported.
  return true;
}

const TClassInfo* TVellGlobalOptions::FindPersitentClass(std::string_view pCallName) {
  const TClassInfo* found = TRttiClassRegistry::Find(pCallName);
  if (!found)
    DebugLog(fmt::format("TVellGlobalOptions.FindPersitentClass: Class {} not found", pCallName));
  return found;
}

// --- other ---------------------------------------------------------------------------------

TValue TVellGlobalOptions::GetProperty(std::string_view pPropertyName) const {
  return TRtti::GetPropertyValue(*this, pPropertyName);
}

void TVellGlobalOptions::SetPropertyValue(std::string_view pPath, std::string_view pValue) {
  SetPropertyValueFromText(*this, pPath, pValue);
}

bool TVellGlobalOptions::TrySetPropertyValue(std::string_view pPath, std::string_view pValue,
                                             bool pShowErrorDialogs) {
  try {
    SetPropertyValue(pPath, pValue);
    return true;
  } catch (const EPropertyConvertError& e) {
    // The dialog gets this wording with the value and the path, while the log gets the original
    // message, which tells more about the cause.
    EPropertyConvertError shown(
        fmt::format("Unable to convert \"{}\" to a valid value of for \"{}\".", pValue, pPath));
    if (pShowErrorDialogs)
      ShowErrorDialog(shown);
    else
      DebugLog(std::string("TVellGlobalOptions.TrySetPropertyValue: ") + e.what());
  } catch (const EPropertyError& e) {
    EPropertyError shown(fmt::format("The given property \"{}\" does not exist", pPath));
    if (pShowErrorDialogs)
      ShowErrorDialog(shown);
    else
      DebugLog(std::string("TVellGlobalOptions.TrySetPropertyValue: ") + e.what());
  }
  return false;
}

namespace {

/// False (and the message) when the value is an object that says it is invalid.
bool ValueIsValid(const TValue& pValue, std::string& pMessage) {
  // Plain values have nothing to ask and count as valid, as do objects that do not offer IValidate
  // and empty references. pMessage is changed only when the result is false.
  if (pValue.Kind() != TTypeKind::tkClass && pValue.Kind() != TTypeKind::tkInterface)
    return true;
  if (std::shared_ptr<IValidate> validate = pValue.AsObject().As<IValidate>())
    if (!validate->IsValid()) {
      pMessage = validate->ErrorMessage();
      return false;
    }
  return true;
}

} // namespace

bool TVellGlobalOptions::IsValid() {
  // Cleared at the start, so ErrorMessage returns the outcome of this run without checking again.
  // The check stops at the first invalid value, going through published properties, registered
  // objects and registered properties in this order.
  fRequiresValidation = false;
  std::string message;
  for (const TPropertyInfo* property : GetClassInfo().Properties()) {
    // Properties marked as deprecated are left out, so an old value that is no longer in use
    // cannot make the settings invalid.
    if (!property->Published || !property->IsReadable() ||
        property->FindAttribute("TVELLDeprecatedAttribute"))
      continue;
    if (!ValueIsValid(property->Get(*this), message)) {
      fLastValidationMessage = message;
      return false;
    }
  }
  for (const TRegisteredObjectValue& entry : fRegisteredObjects.Entries())
    if (std::shared_ptr<IValidate> validate = entry.ObjectRef.Lock().As<IValidate>())
      if (!validate->IsValid()) {
        fLastValidationMessage = validate->ErrorMessage();
        return false;
      }
  for (const TRegisteredPropertyValue& entry : fRegisteredProperties.Entries())
    if (std::shared_ptr<IRttiObject> object = entry.ObjectRef.lock())
      if (!ValueIsValid(TRtti::GetPropertyValue(*object, entry.PropertyName), message)) {
        fLastValidationMessage = message;
        return false;
      }
  fLastValidationMessage.clear();
  return true;
}

std::string TVellGlobalOptions::ErrorMessage() {
  // IsValid is called for its side effect of storing the message; the text is empty when
  // everything is valid.
  if (fRequiresValidation)
    IsValid();
  return fLastValidationMessage;
}

bool TVellGlobalOptions::SoftwareIsOutDated() const {
  if (!fCheckForUpdateOptions)
    return false;
  const TVersion online = fCheckForUpdateOptions->LatestOnlineVersion();
  // As long as no valid online version is known, the software does not count as outdated.
  return online.IsValid() && IsNewerVersion(online, GetApplicationVersion());
}

void TVellGlobalOptions::Assign(const TVellGlobalOptions& pSource) {
  if (&pSource == this)
    return;
  // Handlers are called once, after properties, answers and registrations have been taken over, so
  // they do not see a half-copied state.
  TUpdateScope batch(*this);
  AssignProperties(*this, pSource, true);
  if (pSource.fDoNotAskAgainList) {
    if (!fDoNotAskAgainList)
      fDoNotAskAgainList = std::make_shared<TSerializableStringIntDictionary>();
    // The answers are merged, not replaced: {A: 1, B: 2} with {B: 3} from the source gives {A: 1,
    // B: 3}.
    for (const auto& [key, value] : *pSource.fDoNotAskAgainList)
      (*fDoNotAskAgainList)[key] = value;
  }
  fRegisteredObjects.Assign(pSource.fRegisteredObjects);
  fRegisteredProperties.Assign(pSource.fRegisteredProperties);
}

// --- public properties ----------------------------------------------------------------------

std::string TVellGlobalOptions::GetLanguage() const {
  return TLocalization::GetCurrentLanguage();
}

void TVellGlobalOptions::SetLanguage(std::string pValue) {
  // Kept as given even when the command line decides the language in use. The language source
  // installed by InstallSettingsHooks hands out this stored value, while GetLanguage returns the
  // language now in effect.
  fStoredLanguage = pValue;
  // With "fr" stored and "de" on the command line the first read sets "de". Once ReadOptions has
  // set fLastReadTime, a language chosen by the user takes effect at once.
  if (fLastReadTime == 0) {
    // At the first read a language given on the command line wins.
    std::string fromCommandLine = TVellCommandLineParser::FindPathAfterSwitch("Language");
    if (!fromCommandLine.empty()) {
      TLocalization::SetCurrentLanguage(fromCommandLine);
      return;
    }
  }
  // An empty value leaves the current language alone; only the stored one becomes empty.
  if (!pValue.empty())
    TLocalization::SetCurrentLanguage(pValue);
}

void TVellGlobalOptions::SetClearCollectionsOnReading(bool pValue) {
  fClearCollectionsOnReading = pValue;
  // Passed on to the open storage instead of dropping it, so pending writes stay. A storage
  // created later takes the value in CreateReaderWriter.
  if (fReaderWriter)
    fReaderWriter->SetClearCollectionsOnReading(pValue);
}
void TVellGlobalOptions::SetRegRootKey(HKEY pValue) {
  // Settings that a storage takes at its creation are changed by dropping it. The comparison
  // avoids this when the same value is set again; the setters below follow the same pattern.
  if (pValue != fRegRootKey) {
    fRegRootKey = pValue;
    DropReaderWriter();
  }
}
void TVellGlobalOptions::SetRegPath(std::string pValue) {
  if (pValue != fRegPath) {
    fRegPath = std::move(pValue);
    DropReaderWriter();
  }
}
void TVellGlobalOptions::SetRemoteHost(std::string pValue) {
  if (pValue != fRemoteHost) {
    fRemoteHost = std::move(pValue);
    DropReaderWriter();
  }
}
bool TVellGlobalOptions::GetRemoteConnected() {
  return GetReader()->IsRemote();
}
void TVellGlobalOptions::SetXMLIndent(bool pValue) {
  if (pValue != fXMLIndent) {
    fXMLIndent = pValue;
    DropReaderWriter();
  }
}
void TVellGlobalOptions::SetNumberOfBackupFiles(int32_t pValue) {
  // The field keeps the value as given, while the storage gets at least 1: a value of 0 is
  // remembered as 0 but still leaves one backup.
  fNumberOfBackupFiles = pValue;
  if (fReaderWriter)
    fReaderWriter->SetNumberOfBackups(std::max(1, pValue));
}
void TVellGlobalOptions::SetRaiseFileWriteError(bool pValue) {
  if (pValue != fRaiseFileWriteError) {
    fRaiseFileWriteError = pValue;
    DropReaderWriter();
  }
}
void TVellGlobalOptions::SetExclusiveUsage(bool pValue) {
  if (pValue != fExclusiveUsage) {
    fExclusiveUsage = pValue;
    DropReaderWriter();
  }
}
void TVellGlobalOptions::SetOnConvertException(TConvertExceptionEvent pValue) {
  // There is no comparison with the old handler, so the open storage is dropped on every call.
  fOnConvertException = std::move(pValue);
  DropReaderWriter();
}
void TVellGlobalOptions::SetDoNotAskAgainList(
    std::shared_ptr<TSerializableStringIntDictionary> pValue) {
  fDoNotAskAgainList = std::move(pValue);
}

// --- wiring --------------------------------------------------------------------------------

void AddSettingsApplicationHooks(TApplicationHooks& pHooks) {
  // Asks for the instance when the hook runs, so it may be installed before the settings exist and
  // does nothing once they are gone.
  pHooks.SaveSettingsIfIntended = [] {
    if (TVellGlobalOptions* options = TVellGlobalOptions::Instance())
      options->WriteOptionsIfIntended();
  };
}

// Stored lists name their class in a "Type" text, as TFileTypeGroups does, and the registry turns
// that name into an object. These registrations therefore belong before the first read of the
// settings.
void RegisterSettingsClasses() {
  RegisterSerializableObjectClasses();
  RegisterPatternListClasses();
  RegisterFileTypeGroupClasses();
  RegisterModelCollectionClasses();
  RegisterCommonSettingsClasses();
  RegisterFilterOptionClasses();
  RegisterProgramOptionsClasses();
}

void RegisterSettingsServices(TVellGlobalContainer& pContainer) {
  RegisterDiskSpaceOptionsServices(pContainer);
}

} // namespace norvane
