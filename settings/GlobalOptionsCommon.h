// TVELLCommonGlobalOptions: the first settings layer above the settings
// component, with the program-wide limits and preferences that do not depend
// on the product (worker threads, start as administrator, recent paths,
// printer, chart colours, size format, telemetry identity and consent) and
// the process-wide no-GUI mode.
#pragma once

#include "concurrency/GenericsSerializable.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/PathUtilsRecentlyUsed.h"
#include "platform/Diagnostics.h"
#include "platform/Threads.h"
#include "services/Telemetry.h"
#include "settings/GlobalOptions.h"
#include "settings/ModelCollections.h"
#include "settings/detail/SharedValue.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The page orientation of a printer (settings/ExportTypes.h).
enum class TPrinterOrientation : uint8_t;

/// The colour sequence of the charts.
using TChartColorList = TSerializableList<TColor>;

/// The common settings layer. Published (persisted, in this order):
/// DoNotAskAgainList, MessageLevel, ThreadPriority, CheckForUpdateOptions,
/// ShowCheckForUpdate, UserGUID, UserState, SendAnonymousUserStatistics.
///
/// Telemetry is opt-in: SendAnonymousUserStatistics reads and writes the
/// telemetry's consent and is false until the user agrees; UserGUID and
/// UserState read and write the telemetry's identifier and its state, and
/// without consent no identifier is made, kept from the file or written.
///
/// Threads: the object belongs to the GUI thread, except the printer
/// accessors (any thread; the setters hand the change to a worker item and
/// never block), NoGUIMode (any thread) and the getters of the values
/// workers read (MaximumThreads, SizeFormat: any thread).
class TVELLCommonGlobalOptions : public TVellGlobalOptions {
public:
  /// TGlobalOptionsConfig::Default() with ReadOptionsAfterCreation true.
  TVELLCommonGlobalOptions();
  explicit TVELLCommonGlobalOptions(const TGlobalOptionsConfig& pConfig);
  ~TVELLCommonGlobalOptions() override;

  static const TClassInfo& StaticClassInfo();
  const TClassInfo& GetClassInfo() const override;

  /// The settings object when it is of this class or a descendant; null
  /// otherwise (also before the settings exist). Never raises.
  static TVELLCommonGlobalOptions* Instance();

  // --- process-wide no-GUI mode ----------------------------------------------

  /// True when the program runs without interactive user interface. Starts
  /// as whether "NOGUI" or "EMBEDDING" is on the process's command line
  /// ("/" or "-", any case), also before any settings object exists.
  /// Thread-safe; never blocks after the first call.
  static bool NoGUIMode();
  /// Applies the command-line start value once (later calls do nothing);
  /// NoGUIMode and SetNoGUIMode call it first. Start-up calls it early.
  static void InitializeNoGUIMode();
  /// Whether the arguments carry "NOGUI" or "EMBEDDING" as a switch. Pure.
  static bool CommandLineAsksForNoGUI(const std::vector<std::string>& pArguments);
  /// Sets the mode from pArguments as the start value would (true when they
  /// ask for it; otherwise unchanged). Tests; start-up with other arguments.
  static void InitializeNoGUIMode(const std::vector<std::string>& pArguments);

  /// The inherited behaviour; true also sets NoGUIMode.
  void SetNOGUI(bool pValue) override;
  /// Sets the process-wide NoGUIMode.
  virtual void SetNoGUIMode(bool pValue);

  // --- virtual accessors, in the order derived layers know them -------------

  virtual void SetMaximumThreads(int32_t pValue);
  /// A value beyond tpTimeCritical is ignored.
  virtual void SetThreadPriority(TThreadPriority pValue);
  /// On the main thread the change is queued as a worker item; on any other
  /// thread it is made at once. Printer errors go to the debug level.
  virtual void SetPrinterOrientation(TPrinterOrientation pValue);
  /// A non-empty name is looked up on a worker item and, when a printer has
  /// it, made the current printer; an unknown name changes nothing.
  virtual void SetPrinterName(const std::string& pValue);
  /// Thread-safe (a fill reads it when it makes its pool).
  virtual int32_t GetMaximumThreads() const;
  virtual TThreadPriority GetThreadPriority() const;
  /// The current printer's orientation; poPortrait after a printer error.
  virtual TPrinterOrientation GetPrinterOrientation() const;
  /// The current printer's name; empty after a printer error.
  virtual std::string GetPrinterName() const;

  /// Waits until the printer changes queued so far have run. True when they
  /// have, false when the time ran out. Blocking.
  bool WaitForPrinterChanges(uint64_t pTimeoutMs) const;
  /// True when a printer can be used, the system's default printer has a
  /// name and that name differs from PrinterName.
  bool IsPrinterNameStored() const;

  // --- telemetry ---------------------------------------------------------------

  /// The telemetry's identifier (braced GUID). With consent it is made when
  /// there is none; without consent none is made: empty unless one is held.
  std::string GetUserGUID() const;
  /// Hands a stored identifier to the telemetry: while the settings are read
  /// (kept only when the read ends with consent) or with consent; otherwise
  /// ignored. Empty text is ignored.
  void SetUserGUID(std::string pValue);
  TUserIDState GetUserState() const;
  /// As SetUserGUID, for the identifier's state.
  void SetUserState(TUserIDState pValue);
  /// The telemetry's consent; false by default.
  bool GetSendAnonymousUserStatistics() const;
  /// Gives or withdraws consent; withdrawing forgets identifier and events.
  void SetSendAnonymousUserStatistics(bool pValue);

  // --- other properties ---------------------------------------------------------

  /// The running program's folder with a trailing "/".
  const std::string& GetApplicationPath() const { return fApplicationPath; }
  bool GetAlwaysStartAsAdministrator() const { return fAlwaysStartAsAdministrator; }
  void SetAlwaysStartAsAdministrator(bool pValue) { fAlwaysStartAsAdministrator = pValue; }
  bool GetAskForRestartAsAdministrator() const { return fAskForRestartAsAdministrator; }
  void SetAskForRestartAsAdministrator(bool pValue) { fAskForRestartAsAdministrator = pValue; }
  /// Recently used file paths (at most 10); exists from InitializeDefaults
  /// to FinalizeDefaults.
  const std::shared_ptr<IRecentlyUsedStrings>& GetRecentlyUsedFilePaths() const {
    return fRecentlyUsedFilePaths;
  }
  /// The colour sequence of the charts (never null; the disk-space layer
  /// fills it).
  const std::shared_ptr<TChartColorList>& GetChartColor() const { return fChartColor; }
  void SetChartColor(std::shared_ptr<TChartColorList> pValue);
  /// Colour per chart slice name, created empty on first use.
  const std::shared_ptr<TCustomColorDictionary>& GetCustomSliceColors() const;
  TColor GetUniChartColor() const { return fUniChartColor; }
  void SetUniChartColor(TColor pValue) { fUniChartColor = pValue; }
  /// A copy: items format their sizes with it on any thread. Thread-safe.
  TSizeFormat GetSizeFormat() const { return fSizeFormat.Load(); }
  void SetSizeFormat(const TSizeFormat& pValue) { fSizeFormat.Store(pValue); }

  using TVellGlobalOptions::ReadProperties;
  /// The inherited reading; afterwards, without consent, the telemetry
  /// forgets an identifier the file held.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix,
                      bool pReadRegistered) override;

  void InitializeDefaults() override;
  void FinalizeDefaults() override;

protected:
  /// The inherited construction; then, for the settings object, tells the
  /// telemetry that the settings exist.
  void AfterConstruction() override;
  /// Tells the telemetry that the settings go, then the inherited behaviour.
  void BeforeDestruction() override;

private:
  /// The caption printer errors are reported with.
  static std::string PrinterErrorCaption();
  void QueuePrinterChange(TAsyncProcedure::TProc pChange);

  std::string fApplicationPath;
  detail::TSharedValue<int32_t> fMaximumThreads{8}; // Read when a fill makes its pool.
  TThreadPriority fThreadPriority = TThreadPriority::tpNormal;
  bool fAlwaysStartAsAdministrator = false;
  bool fAskForRestartAsAdministrator = true;
  std::shared_ptr<IRecentlyUsedStrings> fRecentlyUsedFilePaths;
  std::shared_ptr<TChartColorList> fChartColor = std::make_shared<TChartColorList>();
  mutable std::shared_ptr<TCustomColorDictionary> fCustomSliceColors;
  TColor fUniChartColor = 0xF0B990;
  detail::TSharedValue<TSizeFormat> fSizeFormat{
      TSizeFormat::Create(TSizeUnit::suAuto, 1, TIncludeUnit::iuSizeValues)};
  /// True while ReadProperties runs: the stored identifier is taken then.
  bool fReadingProperties = false;
  /// The printer changes queued and not known to be done. Guarded by
  /// fPrinterLock.
  mutable std::mutex fPrinterLock;
  mutable std::vector<std::shared_ptr<IWorkItem>> fPrinterWork;
};

/// Registers the classes of the common settings layer and of the disk-space
/// dictionaries (TSerializableClassRegistry). Called by
/// RegisterSettingsClasses; repeating it is harmless.
void RegisterCommonSettingsClasses();

} // namespace norvane
