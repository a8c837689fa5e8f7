/*
 * Keeps program-wide preferences and forwards printer, telemetry and no-GUI access to process-wide
 * helpers, so the values of those three are not held in the object. Construction applies the
 * command line's no-GUI switches; AfterConstruction then announces the settings object to the
 * telemetry, and BeforeDestruction takes that back. Stored values come in through the property
 * table of StaticClassInfo, whose setters are the ordinary ones, while a flag lets the identifier
 * in before the consent is known. Printer changes made on the main thread run as work items
 * recorded in a locked list, which WaitForPrinterChanges copies and waits on.
 */
#include "settings/GlobalOptionsCommon.h"

#include "foundation/Exceptions.h"
#include "platform/SystemInfo.h"
#include "services/CommandLineParser.h"
#include "settings/DiskSpaceDictionaries.h"
#include "settings/ExportTypes.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

namespace norvane {

namespace {

/// The switches that start the program without interactive user interface.
const std::vector<std::string>& NoGUISwitches() {
  static const std::vector<std::string> switches{"NOGUI", "EMBEDDING"};
  return switches;
}

// A function-local static is made on first use, so the mode can be asked for before this file's
// other objects exist.
std::once_flag& NoGUIModeStart() {
  static std::once_flag once;
  return once;
}

// "/opt/app/tool" gives "/opt/app/". For "/tool" the parent is "/" and gets no second slash. An
// unknown executable path gives empty text, not "/".
std::string FolderOfExecutable() {
  const std::string executable = TSystemInfo::ExecutablePath();
  if (executable.empty())
    return {};
  std::string folder = std::filesystem::path(executable).parent_path().string();
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  return folder;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and class information

TVELLCommonGlobalOptions::TVELLCommonGlobalOptions()
    : TVELLCommonGlobalOptions([] {
        TGlobalOptionsConfig config = TGlobalOptionsConfig::Default();
        config.ReadOptionsAfterCreation = true;
        return config;
      }()) {}

TVELLCommonGlobalOptions::TVELLCommonGlobalOptions(const TGlobalOptionsConfig& pConfig)
    : TVellGlobalOptions(pConfig) {
  // Whatever reads the process-wide flag from now on sees the command line's
  // start value.
  InitializeNoGUIMode();
}

TVELLCommonGlobalOptions::~TVELLCommonGlobalOptions() = default;

const TClassInfo& TVELLCommonGlobalOptions::StaticClassInfo() {
  using T = TVELLCommonGlobalOptions;
  // Built once and valid until the program ends. The order of the entries matters: UserGUID and
  // UserState come before SendAnonymousUserStatistics, and ReadProperties is written for that
  // order. Since the lambdas call the normal setters, their checks also apply to stored values,
  // such as the range check of SetThreadPriority.
  static const TClassInfo info =
      TClassBuilder<T>("TVELLCommonGlobalOptions", &TVellGlobalOptions::StaticClassInfo())
          .ReadOnly("DoNotAskAgainList", [](const T& p) { return p.GetDoNotAskAgainList(); })
          .Property(
              "MessageLevel", [](const T& p) { return p.GetMessageLevel(); },
              [](T& p, TMessageLevel v) { p.SetMessageLevel(v); })
          .Property(
              "ThreadPriority", [](const T& p) { return p.GetThreadPriority(); },
              [](T& p, TThreadPriority v) { p.SetThreadPriority(v); })
          .ReadOnly("CheckForUpdateOptions",
                    [](const T& p) { return p.GetCheckForUpdateOptions(); })
          .Property(
              "ShowCheckForUpdate", [](const T& p) { return p.GetShowCheckForUpdate(); },
              [](T& p, bool v) { p.SetShowCheckForUpdate(v); })
          .Default(true)
          .Property(
              "UserGUID", [](const T& p) { return p.GetUserGUID(); },
              [](T& p, std::string v) { p.SetUserGUID(std::move(v)); })
          // Without consent there is no identifier, and none is written.
          .Stored([](const T& p) { return !p.GetUserGUID().empty(); })
          .Property(
              "UserState", [](const T& p) { return p.GetUserState(); },
              [](T& p, TUserIDState v) { p.SetUserState(v); })
          .Property(
              "SendAnonymousUserStatistics",
              [](const T& p) { return p.GetSendAnonymousUserStatistics(); },
              [](T& p, bool v) { p.SetSendAnonymousUserStatistics(v); })
          .Default(false)
          .Property(
              "MaximumThreads", [](const T& p) { return p.GetMaximumThreads(); },
              [](T& p, int32_t v) { p.SetMaximumThreads(v); })
          .Public()
          .Property(
              "AlwaysStartAsAdministrator",
              [](const T& p) { return p.GetAlwaysStartAsAdministrator(); },
              [](T& p, bool v) { p.SetAlwaysStartAsAdministrator(v); })
          .Public()
          .Property(
              "AskForRestartAsAdministrator",
              [](const T& p) { return p.GetAskForRestartAsAdministrator(); },
              [](T& p, bool v) { p.SetAskForRestartAsAdministrator(v); })
          .Public()
          .ReadOnly("ApplicationPath", [](const T& p) { return p.GetApplicationPath(); })
          .Public()
          .Property(
              "UniChartColor", [](const T& p) { return p.GetUniChartColor(); },
              [](T& p, TColor v) { p.SetUniChartColor(v); })
          .Public()
          .Build();
  return info;
}

const TClassInfo& TVELLCommonGlobalOptions::GetClassInfo() const {
  return StaticClassInfo();
}

TVELLCommonGlobalOptions* TVELLCommonGlobalOptions::Instance() {
  // The cast of a null pointer is null as well, so callers have to test the result in both cases.
  return dynamic_cast<TVELLCommonGlobalOptions*>(TVellGlobalOptions::Instance());
}

void TVELLCommonGlobalOptions::AfterConstruction() {
  TVellGlobalOptions::AfterConstruction();
  // Only the settings object persists the identifier; temporary objects
  // (import, export, XML texts) must not tell the telemetry anything.
  if (TVellGlobalOptions::Instance() == this)
    TTelemetry::SetSettingsAvailable(true);
}

void TVELLCommonGlobalOptions::BeforeDestruction() {
  if (TVellGlobalOptions::Instance() == this)
    TTelemetry::SetSettingsAvailable(false);
  TVellGlobalOptions::BeforeDestruction();
}

void TVELLCommonGlobalOptions::InitializeDefaults() {
  TVellGlobalOptions::InitializeDefaults();
  // The inherited defaults come first, so the values set here win over them.
  fApplicationPath = FolderOfExecutable();
  fMaximumThreads.Store(8);
  fAlwaysStartAsAdministrator = false;
  fAskForRestartAsAdministrator = true;
  fThreadPriority = TThreadPriority::tpNormal;
  // Prepared in a local and stored in one step, so a thread calling GetSizeFormat does not meet
  // the default with its decimals not yet set.
  TSizeFormat sizeFormat = TSizeFormat::Default();
  sizeFormat.Decimals = 1;
  fSizeFormat.Store(sizeFormat);
  // Both lists are made only when absent. Repeating the defaults therefore keeps the same objects
  // for those who hold them, and also keeps their entries.
  if (!fRecentlyUsedFilePaths)
    fRecentlyUsedFilePaths = std::make_shared<TRecentlyUsedPaths>(10);
  if (!fChartColor)
    fChartColor = std::make_shared<TChartColorList>();
}

void TVELLCommonGlobalOptions::FinalizeDefaults() {
  // Only this list goes; the chart colours stay, because GetChartColor promises a non-null list. A
  // later InitializeDefaults makes a new path list.
  fRecentlyUsedFilePaths.reset();
  TVellGlobalOptions::FinalizeDefaults();
}

bool TVELLCommonGlobalOptions::ReadProperties(IOptionsReaderWriter& pReader,
                                              std::string_view pPrefix, bool pReadRegistered) {
  // The identifier comes before the consent in the file: it is taken while
  // reading and dropped again below when the read ends without consent.
  struct TReadingScope {
    bool& Flag;
    explicit TReadingScope(bool& pFlag) : Flag(pFlag) { Flag = true; }
    ~TReadingScope() {
      // The destructor also runs when the reading throws, so the flag cannot stay set. Calling
      // SetEnabled(false) while consent is already off is not redundant: withdrawing consent is
      // what makes the telemetry forget the identifier taken during the read.
      Flag = false;
      if (!TTelemetry::Enabled())
        TTelemetry::SetEnabled(false);
    }
  } scope(fReadingProperties);
  return TVellGlobalOptions::ReadProperties(pReader, pPrefix, pReadRegistered);
}

// ---------------------------------------------------------------------------
// No-GUI mode

void TVELLCommonGlobalOptions::InitializeNoGUIMode() {
  // Threads that arrive during the first call wait until the start value is in place. If the
  // lambda throws, the flag counts as unused and the next call tries again. It only ever switches
  // the mode on, so a mode already set stays.
  std::call_once(NoGUIModeStart(), [] {
    if (TVellCommandLineParser::FindSwitches(NoGUISwitches()))
      TProcessState::SetNoGui(true);
  });
}

bool TVELLCommonGlobalOptions::NoGUIMode() {
  InitializeNoGUIMode();
  return TProcessState::NoGui();
}

bool TVELLCommonGlobalOptions::CommandLineAsksForNoGUI(
    const std::vector<std::string>& pArguments) {
  return TVellCommandLineParser::FindSwitches(NoGUISwitches(), pArguments);
}

void TVELLCommonGlobalOptions::InitializeNoGUIMode(const std::vector<std::string>& pArguments) {
  // The process's own command line is applied first, and either source can only switch the mode
  // on. The mode ends up true when one of them carries a switch or it was on before.
  InitializeNoGUIMode();
  if (CommandLineAsksForNoGUI(pArguments))
    TProcessState::SetNoGui(true);
}

void TVELLCommonGlobalOptions::SetNOGUI(bool pValue) {
  TVellGlobalOptions::SetNOGUI(pValue);
  // False reaches only the inherited setting. The process-wide mode stays on until
  // SetNoGUIMode(false) is called.
  if (pValue)
    SetNoGUIMode(true);
}

void TVELLCommonGlobalOptions::SetNoGUIMode(bool pValue) {
  // Uses up the one-time start value before writing. Otherwise, in a program started with /NOGUI,
  // SetNoGUIMode(false) followed by a first NoGUIMode() would apply the command line late and turn
  // the mode on again.
  InitializeNoGUIMode();
  TProcessState::SetNoGui(pValue);
}

// ---------------------------------------------------------------------------
// Threads

void TVELLCommonGlobalOptions::SetMaximumThreads(int32_t pValue) {
  fMaximumThreads.Store(pValue);
}

int32_t TVELLCommonGlobalOptions::GetMaximumThreads() const {
  return fMaximumThreads.Load();
}

void TVELLCommonGlobalOptions::SetThreadPriority(TThreadPriority pValue) {
  // The unsigned cast leaves only the upper end to test. A rejected value keeps the priority that
  // was set before.
  if (static_cast<uint8_t>(pValue) > static_cast<uint8_t>(TThreadPriority::tpTimeCritical))
    return;
  fThreadPriority = pValue;
}

TThreadPriority TVELLCommonGlobalOptions::GetThreadPriority() const {
  return fThreadPriority;
}

// ---------------------------------------------------------------------------
// Printer

std::string TVELLCommonGlobalOptions::PrinterErrorCaption() {
  // Static because queued printer changes call it and may outlive the settings object.
  return Translate("Printer Error") + ":";
}

void TVELLCommonGlobalOptions::QueuePrinterChange(TAsyncProcedure::TProc pChange) {
  // Queued before the lock is taken, so the lock covers only the list.
  std::shared_ptr<IWorkItem> item = TAsyncProcedure::CreateAndQueue(std::move(pChange));
  std::lock_guard lock(fPrinterLock);
  // WaitFor(0) asks without waiting whether an item is done. Dropping finished items here keeps
  // the list short: with three recorded and two done, the list holds two after the new one is
  // added.
  std::erase_if(fPrinterWork,
                [](const std::shared_ptr<IWorkItem>& pItem) { return pItem->WaitFor(0); });
  fPrinterWork.push_back(std::move(item));
}

bool TVELLCommonGlobalOptions::WaitForPrinterChanges(uint64_t pTimeoutMs) const {
  std::vector<std::shared_ptr<IWorkItem>> pending;
  {
    // The lock is held only for the copy, so other threads can queue changes during the wait.
    // Changes queued after the copy are not waited for.
    std::lock_guard lock(fPrinterLock);
    pending = fPrinterWork;
  }
  // One deadline serves all items. With 1000 ms and a first item that takes 700 ms, the second
  // gets about 300 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pTimeoutMs);
  for (const std::shared_ptr<IWorkItem>& item : pending) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the deadline the rest is negative and would become a huge wait as an unsigned number.
    // Clamped to 0, it still lets items that are already done count as done.
    if (!item->WaitFor(static_cast<uint64_t>(std::max<int64_t>(left.count(), 0))))
      return false;
  }
  return true;
}

void TVELLCommonGlobalOptions::SetPrinterName(const std::string& pValue) {
  if (pValue.empty())
    return;
  // The work item holds only the name: it may run after this object is gone.
  QueuePrinterChange([name = pValue] {
    // Errors are handled inside the work item, as the caller has moved on by then.
    TExceptionHandler::HandleDefaultExceptions([&] { TPrinterHelper::SelectPrinter(name); },
                                               PrinterErrorCaption(), TMessageLevel::mlDebug);
  });
}

std::string TVELLCommonGlobalOptions::GetPrinterName() const {
  std::string name;
  // The handler returns true when the call raised; the name is then cleared so that no partial
  // result gets out.
  if (TExceptionHandler::HandleDefaultExceptions([&] { name = TPrinterHelper::GetPrinterName(); },
                                                 PrinterErrorCaption(), TMessageLevel::mlDebug))
    name.clear();
  return name;
}

void TVELLCommonGlobalOptions::SetPrinterOrientation(TPrinterOrientation pValue) {
  // Captures only the value, so it can run after this object is gone.
  auto change = [pValue] {
    TExceptionHandler::HandleDefaultExceptions(
        [&] { TPrinterHelper::SetPrinterOrientation(pValue); }, PrinterErrorCaption(),
        TMessageLevel::mlDebug);
  };
  // Off the main thread the change has been made when the setter returns, and it is not recorded
  // for WaitForPrinterChanges. On the main thread a getter called right afterwards may still see
  // the old orientation.
  if (IsMainThread())
    QueuePrinterChange(change);
  else
    change();
}

TPrinterOrientation TVELLCommonGlobalOptions::GetPrinterOrientation() const {
  TPrinterOrientation orientation = TPrinterOrientation::poPortrait;
  if (TExceptionHandler::HandleDefaultExceptions(
          [&] { orientation = TPrinterHelper::GetPrinterOrientation(); }, PrinterErrorCaption(),
          TMessageLevel::mlDebug))
    orientation = TPrinterOrientation::poPortrait;
  return orientation;
}

bool TVELLCommonGlobalOptions::IsPrinterNameStored() const {
  if (!TPrinterHelper::IsPrinterAvailable())
    return false;
  // Stays empty when the query fails, and the result is then false. With default "A" and current
  // printer "B" it is true.
  std::string defaultName;
  TExceptionHandler::HandleDefaultExceptions(
      [&] { defaultName = TPrinterHelper::GetDefaultPrinterName(); }, PrinterErrorCaption(),
      TMessageLevel::mlDebug);
  return !defaultName.empty() && defaultName != GetPrinterName();
}

// ---------------------------------------------------------------------------
// Telemetry

std::string TVELLCommonGlobalOptions::GetUserGUID() const {
  return TTelemetry::GetUserID();
}

void TVELLCommonGlobalOptions::SetUserGUID(std::string pValue) {
  // During a read the identifier is accepted on trial, as the consent follows later in the file.
  // Empty text never clears an identifier; withdrawing consent does that.
  if (pValue.empty() || !(fReadingProperties || TTelemetry::Enabled()))
    return;
  TTelemetry::SetUserID(pValue);
}

TUserIDState TVELLCommonGlobalOptions::GetUserState() const {
  return TTelemetry::UserIDState();
}

void TVELLCommonGlobalOptions::SetUserState(TUserIDState pValue) {
  // Same condition as for the identifier, because the state also precedes the consent in the file.
  if (!(fReadingProperties || TTelemetry::Enabled()))
    return;
  TTelemetry::SetUserIDState(pValue);
}

bool TVELLCommonGlobalOptions::GetSendAnonymousUserStatistics() const {
  return TTelemetry::Enabled();
}

void TVELLCommonGlobalOptions::SetSendAnonymousUserStatistics(bool pValue) {
  // In a read this comes after identifier and state, so a stored true is what lets ReadProperties
  // keep them.
  TTelemetry::SetEnabled(pValue);
}

// ---------------------------------------------------------------------------
// Chart colours

void TVELLCommonGlobalOptions::SetChartColor(std::shared_ptr<TChartColorList> pValue) {
  // Null becomes an empty list, which keeps GetChartColor non-null. A given list is shared with
  // the caller, not copied.
  fChartColor = pValue ? std::move(pValue) : std::make_shared<TChartColorList>();
}

const std::shared_ptr<TCustomColorDictionary>&
TVELLCommonGlobalOptions::GetCustomSliceColors() const {
  // Made inside a const getter, hence the mutable member. There is no lock, so this belongs to the
  // GUI thread.
  if (!fCustomSliceColors)
    fCustomSliceColors = std::make_shared<TCustomColorDictionary>();
  return fCustomSliceColors;
}

void RegisterCommonSettingsClasses() {
  TRttiClassRegistry::Register(TVELLCommonGlobalOptions::StaticClassInfo());
  RegisterDiskSpaceDictionaryClasses();
}

} // namespace norvane
