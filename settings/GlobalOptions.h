// TVellGlobalOptions: the settings component, base of every settings class of
// the program. It owns the life cycle of the settings: where the settings file
// lies, when it is read and written (through the property tables of
// settings/Rtti.h), the machine-wide registry fallback, the version
// attributes, change notification with update levels, the save policy of the
// command line, factory reset, import/export and validation.
#pragma once

#include "concurrency/GenericsSerializable.h"
#include "concurrency/Interfaces.h"
#include "foundation/Version.h"
#include "platform/Diagnostics.h"
#include "platform/Enums.h"
#include "platform/Registry.h"
#include "services/ApplicationHelper.h"
#include "settings/Rtti.h"
#include "settings/SerializableObjects.h"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

class TVellGlobalContainer;

class TVellGlobalOptions;

/// Whether the component saves itself when it is destroyed.
enum class TSaveBeforeDestroy : uint8_t {
  sbdNever,       ///< only values written directly (WriteBool ...) are saved
  sbdIntelligent, ///< WriteOptionsIfIntended: the command line's save policy decides
};
std::string_view EnumTypeName(TSaveBeforeDestroy);
std::string_view EnumIdentifier(TSaveBeforeDestroy pValue);

/// The weight of a settings change, lightest first. A batch reports the
/// heaviest level that occurred in it.
enum class TUpdateLevel : uint8_t { ualRepaint, ualQuick, ualFull, ualConfigChanged };
std::string_view EnumTypeName(TUpdateLevel);
std::string_view EnumIdentifier(TUpdateLevel pValue);

/// Construction options of the settings component.
struct TGlobalOptionsConfig {
  /// File name or path of the settings file (a bare name: see SetXMLFileName).
  std::string XMLFileName;
  /// Numbered backups kept when the file is saved; at least one is always kept.
  uint32_t NumberOfBackupFiles = 0;
  TSaveBeforeDestroy SaveOptionsBeforeDestroy = TSaveBeforeDestroy::sbdIntelligent;
  /// Read the settings at the end of construction.
  bool ReadOptionsAfterCreation = false;

  static TGlobalOptionsConfig Create(std::string pFileName,
                                     TSaveBeforeDestroy pSaveOptionsBeforeDestroy,
                                     uint32_t pNumberOfBackupFiles, bool pReadOptionsAfterCreation);
  /// ("GlobalOptions.config", sbdIntelligent, 0, false).
  static TGlobalOptionsConfig Default();
};

/// A point and a rectangle as the direct-value helpers store them.
struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};
struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

/// A subscriber of OnChange: the settings object and the level of the change.
using TSettingsChangeEvent = std::function<void(TVellGlobalOptions& pSender, TUpdateLevel pLevel)>;

/// Told when a settings file could not be read: the file, where it was kept
/// aside (empty when it could not be moved; it is then never saved over) and
/// the reason. The defaults are in use when it is called.
using TSettingsDamagedEvent = std::function<void(
    const std::string& pFileName, const std::string& pKeptAs, const std::string& pReason)>;

/// The settings component. Objects live in std::shared_ptr and are made with
/// New<T>(): the constructor only sets fields; AfterConstruction (defaults,
/// the first read, the command line's tmInitialize) runs once the most
/// derived object exists, and BeforeDestruction (save policy,
/// FinalizeDefaults) before it is deleted.
///
/// Persisted values are the published properties of the derived layers'
/// property tables; at this level only "Language". The first object made in
/// the process becomes Instance().
///
/// Threads: the component belongs to the main thread. BeginUpdate,
/// EndUpdate, Changed and the OnChange handler list are thread-safe; OnChange
/// handlers run on the thread that ends the batch (or calls Changed outside
/// one), never under a lock. Values that workers read concurrently live in
/// concurrent containers of the derived layers.
class TVellGlobalOptions : public IRttiObject,
                           public IVELLSerializable,
                           public IValidate,
                           public std::enable_shared_from_this<TVellGlobalOptions> {
public:
  /// Constructs T with pArgs, runs AfterConstruction and returns it; the
  /// deleter runs BeforeDestruction before deleting. A failure of
  /// AfterConstruction destroys the object (BeforeDestruction included) and
  /// propagates.
  template <typename T, typename... A>
  requires std::derived_from<T, TVellGlobalOptions>
  static std::shared_ptr<T> New(A&&... pArgs) {
    std::shared_ptr<T> result(new T(std::forward<A>(pArgs)...), [](T* pObject) {
      static_cast<TVellGlobalOptions*>(pObject)->RunBeforeDestruction();
      delete pObject;
    });
    static_cast<TVellGlobalOptions*>(result.get())->AfterConstruction();
    return result;
  }

  /// With TGlobalOptionsConfig::Default().
  TVellGlobalOptions();
  explicit TVellGlobalOptions(const TGlobalOptionsConfig& pConfig);
  ~TVellGlobalOptions() override;
  TVellGlobalOptions(const TVellGlobalOptions&) = delete;
  TVellGlobalOptions& operator=(const TVellGlobalOptions&) = delete;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override;
  /// The component name ("GlobalOptions"): the root element and the name of
  /// the first-level section.
  std::string GetObjectName() const override;
  const std::string& GetName() const;
  void SetName(std::string pName);

  // --- virtual operations, in the order derived layers know them ----------

  /// Stores NOGUI; true also marks the process as running without user
  /// interface (TProcessState::SetNoGui).
  virtual void SetNOGUI(bool pValue);
  /// Writes "Version", "AppVersion" (dotted text), CheckForUpdateOptions
  /// when not empty, all published properties and the registered entries,
  /// then saves the file atomically with at least one backup. Save errors
  /// raise with RaiseFileWriteError, else they are written as warnings.
  virtual void WriteOptions();
  /// The defaults of this layer; derived layers extend it (call the base).
  virtual void InitializeDefaults();
  /// Releases what InitializeDefaults made; derived layers extend it.
  virtual void FinalizeDefaults();
  /// The XML storage bound to XMLFileName with this object's storage
  /// parameters. Calls VersionChanged(invalid) first when the file is missing.
  virtual std::shared_ptr<IOptionsReaderWriter> CreateReaderWriter();
  /// Called when the stored program version differs from the running one
  /// (and with the invalid version when no settings file exists yet). Empty.
  virtual void VersionChanged(const TVersion& pOldVersion);
  /// Reads the published properties below pPrefix and, with pReadRegistered,
  /// the registered objects and properties, inside one update batch. True
  /// when any property was read. Derived classes that override it add
  /// `using TVellGlobalOptions::ReadProperties;`.
  virtual bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix,
                              bool pReadRegistered);
  /// Reports a change: at once outside a batch, else raises the batch's
  /// heaviest level. Thread-safe.
  virtual void Changed(TUpdateLevel pUpdateLevel);
  /// Reads the settings (the file, or the machine-wide registry values while
  /// no file exists). False when the storage has no section of this
  /// component or nothing was read.
  virtual bool ReadOptions(bool pReadRegisteredObjects);
  /// Reads the settings from another file, then goes back to the own one.
  /// A missing file shows "File not found: %s" through the error dialog and
  /// returns false.
  virtual bool ImportFromXML(const std::string& pFullPath);
  /// Writes the published properties and, unless SettingsReseted, the
  /// registered entries.
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override;
  /// Empty here; the disk-space layer fills them.
  virtual void EnableSystemStyleHooks(bool pEnabled);
  virtual void EnableTaskDialogStyles(bool pEnabled);
  /// Registered entries back to their state at registration (their elements
  /// removed from the file), the defaults again, then the machine-wide
  /// registry values; reports ualConfigChanged.
  virtual void ResetToFactorySettings();
  /// Drops the storage and reads the file again (without registered entries).
  virtual void Reload();

  /// "Software\VELL Software\" and the application title.
  static std::string DefaultRegPath();
  /// The process-wide settings object, or null. Not owning: the object
  /// clears it when it is destroyed. Thread-safe to call.
  static TVellGlobalOptions* Instance();
  /// Makes pOptions the process-wide object (null: none). Only the
  /// disk-space layer's AssignToGlobalInstance uses it.
  static void SetInstance(TVellGlobalOptions* pOptions);

  /// IVELLSerializable: ReadProperties with registered entries.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override;

  // --- reading and writing --------------------------------------------------

  /// True when the command line's policy asks for a save: SaveSettings
  /// wins; NOGUI, INSTALL, UNINSTALL, ForgetSettings, a hidden main form or
  /// the process-wide no-user-interface mode prevent it.
  bool CheckIfOptionsShouldBySaved() const;
  /// WriteOptions when CheckIfOptionsShouldBySaved; true when it wrote.
  bool WriteOptionsIfIntended();
  /// WriteOptions into pFullPath (empty: the own file), then back to the own
  /// file.
  void ExportToXML(const std::string& pFullPath);
  /// One named property of any object from the current storage position.
  bool ReadObjectProperty(const TObjectRef& pObject, std::string_view pPropertyName);

  // --- change notification --------------------------------------------------

  /// Subscribes a handler of OnChange; returns its cookie. Thread-safe.
  size_t AddChangeHandler(TSettingsChangeEvent pHandler);
  void RemoveChangeHandler(size_t pCookie);
  /// Opens a batch: changes until the matching EndUpdate are reported once,
  /// with the heaviest level (ualRepaint when nothing changed). Nestable,
  /// thread-safe.
  void BeginUpdate();
  void EndUpdate();

  // --- direct values at the storage's current section -----------------------
  // Readers return the default when the value is missing or does not
  // convert; writers mark the document dirty (saved on destruction).

  bool ReadBool(std::string_view pIdentifier, bool pDefaultValue);
  int32_t ReadInteger(std::string_view pIdentifier, int32_t pDefaultValue);
  std::string ReadString(std::string_view pIdentifier, std::string_view pDefaultValue);
  /// Section pIdentifier with "X", "Y" (empty: the current section).
  TPoint ReadPoint(std::string_view pIdentifier, const TPoint& pDefaultValue);
  /// Section pIdentifier with "Left", "Top", "Right", "Bottom".
  TRect ReadRect(std::string_view pIdentifier, const TRect& pDefaultValue);
  void WriteBool(std::string_view pIdentifier, bool pValue);
  void WriteInteger(std::string_view pIdentifier, int32_t pValue);
  void WriteString(std::string_view pIdentifier, std::string_view pValue);
  void WritePoint(std::string_view pIdentifier, const TPoint& pValue);
  void WriteRect(std::string_view pIdentifier, const TRect& pValue);

  // --- objects ---------------------------------------------------------------

  /// Writes an object below pPrefix under pObjectName (see the settings
  /// file's layout); pWriter null: the own storage. Marks the document dirty.
  void WriteObject(const TObjectRef& pObject, std::string_view pPrefix,
                   std::string_view pObjectName, IOptionsReaderWriter* pWriter = nullptr);
  /// Reads it back; false when its section does not exist.
  bool ReadObject(const TObjectRef& pObject, std::string_view pPrefix, std::string_view pObjectName,
                  IOptionsReaderWriter* pReader = nullptr);

  /// Saves and restores pObject with the settings (its state now is its
  /// factory default) and reads it at once. Not owning in effect: unregister
  /// before the object goes. A second registration is ignored.
  void RegisterObject(const TObjectRef& pObject, std::string_view pIdentifier);
  /// Removes the entries whose identifier matches the mask pIdentifier ("*",
  /// "?") and whose object is pObject (any when empty); with pDeleteFromXML
  /// also their element, then WriteOptionsIfIntended.
  void UnregisterObject(std::string_view pIdentifier, bool pDeleteFromXML,
                        const TObjectRef& pObject = {});
  /// One property of pObject (identifier: "<object name>.<property>" when
  /// empty). Raises EInvalidArgumentValue when the property does not exist.
  void RegisterProperty(const std::shared_ptr<IRttiObject>& pObject, std::string_view pPropertyName,
                        std::string_view pIdentifier = {});
  void UnregisterProperty(std::string_view pIdentifier, bool pDeleteFromXML);
  void UnregisterProperty(const std::shared_ptr<IRttiObject>& pObject, std::string_view pIdentifier,
                          bool pDeleteFromXML);
  /// The object of the first entry with exactly this identifier (case
  /// counts); empty when none.
  TObjectRef GetRegisteredObject(std::string_view pIdentifier) const;
  /// Forgets every registered entry; the file is not touched.
  void DiscardRegisteredObjects();
  TRegisteredObjectList& RegisteredObjects();
  TRegisteredPropertyList& RegisteredProperties();

  // --- objects and XML (temporary components) --------------------------------

  /// Writes pObject as a section below the root "GlobalOptions" of the file.
  static void WriteObjectToXML(const TObjectRef& pObject, const std::string& pFullPath);
  /// The XML text of pObject's element (empty for no object).
  static std::string WriteObjectToXMLString(const TObjectRef& pObject);
  /// The same, of one property's element of it.
  static std::string WriteObjectPropertyToXMLString(const TObjectRef& pObject,
                                                    std::string_view pPropertyName);
  /// Raises EFOpenError "File not found: %s" for a missing file.
  static void ReadObjectFromXML(const TObjectRef& pObject, const std::string& pFullPath);
  static void ReadObjectPropertyFromXML(const TObjectRef& pObject, std::string_view pPropertyName,
                                        const std::string& pFullPath);
  /// False (and a debug-log line) when the text could not be handled.
  static bool ReadObjectFromXMLString(const TObjectRef& pObject, std::string_view pXMLString);
  static bool ReadObjectPropertyFromXMLString(const TObjectRef& pObject,
                                              std::string_view pPropertyName,
                                              std::string_view pXMLString);
  /// The class registered under that name; null (and a debug-log line) when none is.
  static const TClassInfo* FindPersitentClass(std::string_view pCallName);

  // --- other -------------------------------------------------------------------

  /// A property's value by name (the empty value when there is none).
  TValue GetProperty(std::string_view pPropertyName) const;
  /// Sets the property named by pPath ("Prop" or "Sub\Prop") from text.
  /// Raises EPropertyError / EPropertyConvertError (platform/Exceptions.h).
  void SetPropertyValue(std::string_view pPath, std::string_view pValue);
  /// The same; false on failure, shown through the error dialog with
  /// pShowErrorDialogs, else written to the debug log.
  bool TrySetPropertyValue(std::string_view pPath, std::string_view pValue, bool pShowErrorDialogs);
  /// IValidate: walks the published properties, the registered objects and
  /// the registered properties' values; the first invalid one's message is
  /// kept.
  bool IsValid() override;
  /// Runs IsValid first when it never ran.
  std::string ErrorMessage() override;
  /// True when the known online version is newer than the running program.
  bool SoftwareIsOutDated() const;
  /// Copies the same-named published properties, the do-not-ask-again
  /// answers and the registered entries of pSource. Itself: nothing.
  virtual void Assign(const TVellGlobalOptions& pSource);

  // --- public properties (not persisted) ---------------------------------------

  /// The current user-interface language of the localization service.
  std::string GetLanguage() const;
  /// The language last given to SetLanguage (read from the settings);
  /// empty when none was.
  const std::string& GetStoredLanguage() const { return fStoredLanguage; }
  /// Applies the language, except during the first read when the command
  /// line's "Language <value>" wins.
  void SetLanguage(std::string pValue);
  bool GetSaveAsXML() const { return !fXMLFileName.empty(); }
  bool GetClearCollectionsOnReading() const { return fClearCollectionsOnReading; }
  void SetClearCollectionsOnReading(bool pValue);
  TSaveBeforeDestroy GetSaveOptionsBeforeDestroy() const { return fSaveOptionsBeforeDestroy; }
  void SetSaveOptionsBeforeDestroy(TSaveBeforeDestroy pValue) {
    fSaveOptionsBeforeDestroy = pValue;
  }
  HKEY GetRegRootKey() const { return fRegRootKey; }
  void SetRegRootKey(HKEY pValue);
  const std::string& GetRegPath() const { return fRegPath; }
  void SetRegPath(std::string pValue);
  const std::string& GetRemoteHost() const { return fRemoteHost; }
  void SetRemoteHost(std::string pValue);
  bool GetRemoteConnected();
  bool GetNOGUI() const { return fNOGUI; }
  /// The resolved full path of the settings file.
  const std::string& GetXMLFileName() const { return fXMLFileName; }
  /// A path with a folder is used as it is. A bare name is the file beside
  /// the executable when one exists there (portable installation), else the
  /// name in the per-user application-data folder
  /// ($XDG_CONFIG_HOME/VELL Software/<product>/). Drops the storage.
  void SetXMLFileName(std::string_view pValue);
  bool GetXMLIndent() const { return fXMLIndent; }
  void SetXMLIndent(bool pValue);
  /// Backups a save keeps (at least one is kept whatever this says).
  int32_t GetNumberOfBackupFiles() const { return fNumberOfBackupFiles; }
  void SetNumberOfBackupFiles(int32_t pValue);
  const TVersion& GetCurrentVersion() const { return fCurrentVersion; }
  void SetCurrentVersion(const TVersion& pValue) { fCurrentVersion = pValue; }
  const TVersion& GetLastReadVersion() const { return fLastReadVersion; }
  void SetLastReadVersion(const TVersion& pValue) { fLastReadVersion = pValue; }
  const TVersion& GetLastReadAppVersion() const { return fLastReadAppVersion; }
  /// Days since 1899-12-30 of the last read; 0 before the first.
  double GetLastReadTime() const { return fLastReadTime; }
  void SetLastReadTime(double pValue) { fLastReadTime = pValue; }
  /// The running program's version, determined once.
  TVersion GetApplicationVersion() const;
  bool GetRaiseFileWriteError() const { return fRaiseFileWriteError; }
  void SetRaiseFileWriteError(bool pValue);
  /// The settings file is locked against other users while it is loaded.
  bool GetExclusiveUsage() const { return fExclusiveUsage; }
  void SetExclusiveUsage(bool pValue);
  const TConvertExceptionEvent& GetOnConvertException() const { return fOnConvertException; }
  void SetOnConvertException(TConvertExceptionEvent pValue);
  const std::shared_ptr<TCheckForUpdateOptions>& GetCheckForUpdateOptions() const {
    return fCheckForUpdateOptions;
  }
  bool GetSettingsReseted() const { return fSettingsReseted; }
  TMessageLevel GetMessageLevel() const { return fMessageLevel; }
  void SetMessageLevel(TMessageLevel pValue) { fMessageLevel = pValue; }
  /// Answers remembered for prompts the user asked not to show again.
  const std::shared_ptr<TSerializableStringIntDictionary>& GetDoNotAskAgainList() const {
    return fDoNotAskAgainList;
  }
  void SetDoNotAskAgainList(std::shared_ptr<TSerializableStringIntDictionary> pValue);
  /// A program started when the component is destroyed (empty: none).
  const std::string& GetInstallerFullPath() const { return fInstallerFullPath; }
  void SetInstallerFullPath(std::string pValue) { fInstallerFullPath = std::move(pValue); }
  const std::string& GetInstallerParameters() const { return fInstallerParameters; }
  void SetInstallerParameters(std::string pValue) { fInstallerParameters = std::move(pValue); }
  bool GetEnableNotifications() const { return fEnableNotifications; }
  void SetEnableNotifications(bool pValue) { fEnableNotifications = pValue; }
  bool GetShowCheckForUpdate() const { return fShowCheckForUpdate; }
  void SetShowCheckForUpdate(bool pValue) { fShowCheckForUpdate = pValue; }
  bool IsInitialized() const { return fInitialized; }
  /// Whether the document holds direct writes not saved yet.
  bool IsXMLDirty() const { return fXMLDirty; }

  /// Where a damaged settings file is reported besides the message manager
  /// (the user interface installs a notice). Thread-safe.
  static void SetOnDamagedSettingsFile(TSettingsDamagedEvent pEvent);

  /// The storage reads go to: the cached XML storage, else (file present)
  /// a new cached one, else a registry reader on HKEY_LOCAL_MACHINE.
  std::shared_ptr<IOptionsReaderWriter> GetReader();
  /// The XML storage, created when missing.
  std::shared_ptr<IOptionsReaderWriter> GetWriter();
  /// Forgets the cached storage; the next access loads the file again.
  void DropReaderWriter();

protected:
  /// Storage parameters, defaults, the command line's ignorable switches,
  /// InitializeDefaults, the first read, then tmInitialize. Derived layers
  /// overriding it call the base first.
  virtual void AfterConstruction();
  /// Save policy, then FinalizeDefaults. Derived layers call the base last.
  virtual void BeforeDestruction();

  /// False: AfterConstruction leaves InitializeDefaults out.
  bool fInitializeAfterCreate = true;

private:
  /// The full path of a configured settings file name (see SetXMLFileName).
  static std::string ResolveXMLFileName(std::string_view pValue);
  void FireChange(TUpdateLevel pLevel);
  void RunBeforeDestruction() noexcept;
  void ReadVersions(IOptionsReaderWriter& pReader);
  void WriteVersions(IOptionsReaderWriter& pWriter);
  void SaveDocument();
  bool DecideSection(const TObjectRef& pObject, std::string_view pPrefix,
                     std::string_view pObjectName, std::string& pSection, std::string& pName) const;

  std::string fName = "GlobalOptions";
  std::string fStoredLanguage;
  std::shared_ptr<IOptionsReaderWriter> fReaderWriter;
  bool fClearCollectionsOnReading = false;
  bool fReadAfterCreate = false;
  TSaveBeforeDestroy fSaveOptionsBeforeDestroy = TSaveBeforeDestroy::sbdIntelligent;
  bool fXMLDirty = false;
  bool fInitialized = false;
  // Guarded by fUpdateLock.
  mutable std::mutex fUpdateLock;
  int32_t fUpdateCount = 0;
  TUpdateLevel fHighestUpdateLevel = TUpdateLevel::ualRepaint;
  HKEY fRegRootKey = HKEY_CURRENT_USER;
  std::string fRegPath;
  std::string fRemoteHost;
  std::string fXMLFileName;
  bool fXMLIndent = true;
  int32_t fNumberOfBackupFiles = 0;
  TRegisteredObjectList fRegisteredObjects;
  TRegisteredPropertyList fRegisteredProperties;
  bool fSettingsReseted = false;
  bool fExclusiveUsage = false;
  bool fRaiseFileWriteError = false;
  TVersion fLastReadVersion = TVersion::Invalid();
  TVersion fLastReadAppVersion = TVersion::Invalid();
  mutable TVersion fApplicationVersion = TVersion::Invalid();
  double fLastReadTime = 0;
  TConvertExceptionEvent fOnConvertException;
  // Guarded by fHandlerLock.
  mutable std::mutex fHandlerLock;
  std::vector<std::pair<size_t, std::shared_ptr<const TSettingsChangeEvent>>> fChangeHandlers;
  size_t fNextCookie = 1;
  std::shared_ptr<TCheckForUpdateOptions> fCheckForUpdateOptions;
  TMessageLevel fMessageLevel = TMessageLevel::mlSilent;
  std::shared_ptr<TSerializableStringIntDictionary> fDoNotAskAgainList;
  mutable std::string fLastValidationMessage;
  mutable bool fRequiresValidation = true;
  std::string fInstallerFullPath;
  std::string fInstallerParameters;
  /// The key the installer is checked with at the end, kept from the update
  /// options before they go (BeforeDestruction).
  std::string fInstallerSigningKey;
  bool fShowCheckForUpdate = true;
  bool fEnableNotifications = true;
  bool fNOGUI = false;
  TVersion fCurrentVersion = TVersion::Create(2, 0, 0, 0);
  bool fIsInstance = false;
};

/// Fills the settings' member of the application hooks (SaveSettingsIfIntended:
/// WriteOptionsIfIntended of Instance()); the application shell calls it while
/// it builds the hooks it installs with TApplicationHelper::SetHooks.
void AddSettingsApplicationHooks(TApplicationHooks& pHooks);

/// Registers the persistent classes of settings/ with TRttiClassRegistry
/// (and the settings services' install points). Called by start-up and the
/// tests; repeating it is harmless.
void RegisterSettingsClasses();

/// Registers what settings/ offers other folders through the global
/// container (the file-type groups and usage-count providers of the
/// settings singleton). Start-up calls it before the container's Build.
void RegisterSettingsServices(TVellGlobalContainer& pContainer);

} // namespace norvane
