// System queries on top of the platform layer.
#include "foundation/SysUtils.h"

#include "concurrency/Core.h"
#include "concurrency/Dispatcher.h"
#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "platform/Enums.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"

#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace norvane {

namespace {

// Answers queries about the machine, the process and the keyboard from three places: the platform
// layer, fixed values for facts that exist only on Windows, and sources that other layers install
// through the setters. Those sources sit in one shared record behind State(); a query copies the
// source it needs under the lock and calls it after releasing the lock. Computer names and the
// portable decision are remembered, so the settings source has to be installed before the first
// IsPortable call to have any effect on it.
constexpr std::string_view cComputerNameFormatNames[] = {
    "ComputerNameNetBIOS",
    "ComputerNameDnsHostname",
    "ComputerNameDnsDomain",
    "ComputerNameDnsFullyQualified",
    "ComputerNamePhysicalNetBIOS",
    "ComputerNamePhysicalDnsHostname",
    "ComputerNamePhysicalDnsDomain",
    "ComputerNamePhysicalDnsFullyQualified",
    "ComputerNameMax",
};

// ComputerNameMax has the value 8, so it doubles as the number of real formats and sizes the
// cache; the name table above has one entry more.
constexpr size_t cNameFormats = static_cast<size_t>(TComputerNameFormat::ComputerNameMax);

constexpr std::string_view cVirtualMachineMakers[] = {
    "Microsoft Corporation",
    "Oracle Corporation",
    "Intel Corporation",
    "VirtualBox",
    "VMware Virtual Platform",
    "SeaBIOS",
    "innotek GmbH",
};

// Fonts only refers to its elements and does not own them. That works because the rows are built
// in place in a static table; a copied row still points at the table's elements.
struct TFallbackFonts {
  std::string_view LanguagePrefix;
  std::initializer_list<std::string_view> Fonts;
};

// Rows are tried from the top and fonts from left to right, so order is preference. "zh-Hans-CN"
// selects the second row, while a plain "zh" matches no row.
const TFallbackFonts cFallbackFonts[] = {
    {"ja", {"MS Gothic", "Yu Gothic", "Meiryo"}},
    {"zh-Hans",
     {"MS Hei", "MSHei", "Microsoft JhengHei", "Microsoft YaHei", "SimSun-ExtB", "SimSun",
      "NSimSun", "MS Song"}},
    {"zh-Hant",
     {"Microsoft JhengHei", "Microsoft YaHei", "PMingLiU", "MingLiU", "MingLiU_HKSCS",
      "MingLiU-ExtB"}},
    {"ko", {"Dotum", "GulimChe", "Malgun Gothic", "Batang"}},
};

// Also serves as a marker: GetFallbackFontName searches the table only when the default font
// equals this name.
constexpr std::string_view cDefaultFont = "Segoe UI";
constexpr std::string_view cLastFallbackFont = "Arial Unicode MS";

// Process-wide state. Each piece names its guard.
struct TSystemState {
  // Not recursive: code that holds it must not call Copy or a function that takes it again.
  std::mutex Lock;
  // An empty optional means not computed yet. An empty string is a valid cached result, such as
  // the DNS domain of a host name without a dot.
  std::array<std::optional<std::string>, cNameFormats> ComputerNames; // Guarded by Lock.
  TSystem::THostNameSource HostNameSource;                            // Guarded by Lock.
  TSystem::TSettingsFileSource SettingsFileSource;                    // Guarded by Lock.
  std::shared_ptr<IFontSource> FontSource;                            // Guarded by Lock.
  std::shared_ptr<IKeyboardState> Keyboard;                           // Guarded by Lock.

  std::once_flag PortableOnce;
  bool Portable = false; // Written once under PortableOnce.
};

// A function-local static is built on first use and its construction is thread-safe, so callers in
// other static initialisers do not depend on initialisation order.
TSystemState& State() {
  static TSystemState sState;
  return sState;
}

// Takes a reference so that the value is read only once the lock is held; the returned copy is
// complete before the guard releases it. For a shared_ptr, the copy keeps the object alive if
// another thread replaces the source meanwhile.
template <typename T> T Copy(const T& pValue) {
  std::lock_guard<std::mutex> guard(State().Lock);
  return pValue;
}

// stat follows symbolic links, so a link to a regular file counts; a missing or unreachable path
// gives false.
bool IsRegularFile(const std::string& pPath) {
  struct stat info {};
  return stat(pPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string FolderOf(std::string_view pPath) {
  size_t slash = pPath.rfind('/');
  if (slash == std::string_view::npos)
    return {};
  // A slash at position 0 is kept, so "/app" gives "/" while "/opt/app" gives "/opt".
  return std::string(pPath.substr(0, slash == 0 ? 1 : slash));
}

std::string WithoutTrailingSlashes(std::string_view pPath) {
  // The size test keeps the root: "/" stays "/", and "/opt/app//" becomes "/opt/app".
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.remove_suffix(1);
  return std::string(pPath);
}

// Gives the number of 0.1 mm steps in one unit: 1 mm is 10 and 1 inch, 25.4 mm, is 254. pmDefault
// asks the locale on each call.
double UnitFactor(TPageMeasureUnits pUnit) {
  switch (pUnit) {
  case TPageMeasureUnits::pmMillimeters:
    return 10;
  case TPageMeasureUnits::pmInches:
    return 254;
  case TPageMeasureUnits::pmDefault:
    return TSystem::CurrentLocaleIsMetric() ? 10 : 254;
  }
  throw EUnknownEnumException("Unknown page measure unit.");
}

} // namespace

std::string_view EnumIdentifier(TComputerNameFormat pFormat) {
  auto index = static_cast<size_t>(pFormat);
  // The comparison is <= because the table also names ComputerNameMax, at index 8. A negative
  // value turns into a huge size_t and gives the empty text.
  return index <= cNameFormats ? cComputerNameFormatNames[index] : std::string_view();
}

std::string_view EnumIdentifier(TPageMeasureUnits pUnit) {
  switch (pUnit) {
  case TPageMeasureUnits::pmDefault:
    return "pmDefault";
  case TPageMeasureUnits::pmMillimeters:
    return "pmMillimeters";
  case TPageMeasureUnits::pmInches:
    return "pmInches";
  }
  return {};
}

std::optional<std::string> ComputerNameFromHostName(std::string_view pHostName,
                                                    TComputerNameFormat pFormat) {
  if (pHostName.empty())
    return std::nullopt;
  size_t dot = pHostName.find('.');
  // Without a dot, find returns npos and substr takes the whole name. "alpha.lab.test" gives the
  // label "alpha" and the domain "lab.test".
  std::string_view label = pHostName.substr(0, dot);
  std::string_view domain =
      dot == std::string_view::npos ? std::string_view() : pHostName.substr(dot + 1);
  using F = TComputerNameFormat;
  switch (pFormat) {
  case F::ComputerNameNetBIOS:
  case F::ComputerNamePhysicalNetBIOS: {
    std::string upper = UpperCase(label);
    // A NetBIOS computer name holds at most 15 characters, so longer labels are cut, not rejected.
    if (upper.size() > 15)
      upper.resize(15);
    return upper;
  }
  case F::ComputerNameDnsHostname:
  case F::ComputerNamePhysicalDnsHostname:
    return std::string(label);
  case F::ComputerNameDnsDomain:
  case F::ComputerNamePhysicalDnsDomain:
    return std::string(domain);
  case F::ComputerNameDnsFullyQualified:
  case F::ComputerNamePhysicalDnsFullyQualified:
    return std::string(pHostName);
  case F::ComputerNameMax:
    break;
  }
  return std::nullopt;
}

// --- Operating system -------------------------------------------------------

void TSystem::EnsureMinOSSupport() {}

std::string TSystem::GetOSName() {
  return TSystemInfo::OsRelease().DisplayName();
}

bool TSystem::IsWindowsServer() {
  return false;
}
bool TSystem::IsWindowsCoreServer() {
  return false;
}
int TSystem::GetOSBuildNumber() {
  return 0;
}
bool TSystem::Is64BitSystem() {
  return TSystemInfo::IsX86_64();
}
bool TSystem::InSaveMode() {
  return false;
}

bool TSystem::IsVirtualMachine() {
  return IsVirtualMachine(TSystemInfo::ReadFirmwareInfo());
}

bool TSystem::IsVirtualMachine(const TFirmwareInfo& pFirmware) {
  // A lower-case search: a product name "VirtualBox" does not match here, but a BIOS vendor
  // "innotek GmbH" still does in the loop below.
  if (pFirmware.ProductName.find("virtual") != std::string::npos)
    return true;
  // Vendors must equal a listed name as a whole; a longer text that merely contains one does not
  // count.
  for (const std::string* maker : {&pFirmware.BoardVendor, &pFirmware.BiosVendor})
    for (std::string_view known : cVirtualMachineMakers)
      if (SameText(*maker, known))
        return true;
  return false;
}

std::string TSystem::GetPackageFamilyName() {
  return {};
}

bool TSystem::ComputePortable(std::string_view pProgramFolder,
                              const std::optional<std::string>& pSettingsFile) {
  // GetExecutingDir ends its result with a slash and FolderOf does not, so without this step the
  // folder comparison below would fail for an ordinary folder.
  std::string folder = WithoutTrailingSlashes(pProgramFolder);
  if (folder.empty())
    return false;
  if (IsRegularFile((folder == "/" ? folder : folder + "/") + "unins000.dat"))
    return false;
  // With no settings file known, the absence of the uninstall data alone decides.
  if (!pSettingsFile)
    return true;
  // The folders are compared as text, without resolving links. For "/opt/app", a file
  // "/opt/app/a.ini" passes if it exists, but "/opt/app/conf/a.ini" does not.
  return FolderOf(*pSettingsFile) == folder && IsRegularFile(*pSettingsFile);
}

bool TSystem::IsPortable() {
  TSystemState& state = State();
  // If the source throws, the flag stays unset and the next call tries again. The source must not
  // call IsPortable itself, since that would wait on the computation it is part of.
  std::call_once(state.PortableOnce, [&state] {
    TSettingsFileSource source = Copy(state.SettingsFileSource);
    std::optional<std::string> settingsFile = source ? source() : std::nullopt;
    state.Portable = ComputePortable(GetExecutingDir(), settingsFile);
  });
  // Needs no lock: call_once makes the finished write visible to each caller that returns from it.
  return state.Portable;
}

void TSystem::SetSettingsFileSource(TSettingsFileSource pSource) {
  std::lock_guard<std::mutex> guard(State().Lock);
  State().SettingsFileSource = std::move(pSource);
}

// --- Registry-backed facts -----------------------------------------------

bool TSystem::IsDarkThemeEnabled() {
  return TSystemInfo::IsDarkModePreferred();
}

std::string TSystem::GetLatestDotNetVersionFromRegistry() {
  return ".NET 4.x not found!";
}
uint32_t TSystem::GetLatestDotNetVersionNumberFromRegistry() {
  return 0;
}
bool TSystem::EnsureMinDotNetVersion() {
  return GetLatestDotNetVersionNumberFromRegistry() > 528039;
}
TVersion TSystem::GetPowerShellVersion() {
  return TVersion::Invalid();
}

bool TSystem::CheckIfProgramIsInstalled(std::string_view pProgramName) {
  // A backslash separates registry keys, so a name containing one would address a deeper key
  // instead of a program's entry.
  if (pProgramName.empty() || pProgramName.find('\\') != std::string_view::npos)
    return false;
  std::string path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                     std::string(pProgramName) + "_is1";
  // The two flags select the 64-bit and the 32-bit registry view; finding the entry in either is
  // enough.
  for (uint32_t view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    TRegKey key;
    if (TRegistry::OpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ | view, key) == ERROR_SUCCESS)
      return true;
  }
  return false;
}

// --- Accounts and errors ------------------------------------------------------

bool TSystem::IsUserInGroup(uint32_t pGroup) {
  constexpr uint32_t cAdministrators = 544;
  // Other group ids are answered without asking for the process's rights.
  return pGroup == cAdministrators && TSystemInfo::IsAdministrator();
}

bool TSystem::IsAdministrator() {
  // No recursion: IsUserInGroup asks TSystemInfo::IsAdministrator, not this method.
  return IsUserInGroup(544);
}

// Wider than plain access denial: an unreachable network path, a deleted network name and a failed
// logon count as well.
bool TSystem::IsAccessDeniedError(uint32_t pErrorCode) noexcept {
  constexpr uint32_t cCantAccessFile = 1920; // ERROR_CANT_ACCESS_FILE
  switch (pErrorCode) {
  case ERROR_ACCESS_DENIED:
  case ERROR_BAD_NETPATH:
  case ERROR_NETNAME_DELETED:
  case ERROR_NETWORK_ACCESS_DENIED:
  case ERROR_LOGON_FAILURE:
  case cCantAccessFile:
    return true;
  default:
    return false;
  }
}

// Reads the thread's current error state, so call it straight after the failing operation, before
// another call can replace the error.
std::string TSystem::GetLastErrorMessage() {
  TLastError error = GetLastErrorInfo();
  if (!error.Failed())
    return {};
  return error.Message();
}

// --- Computer, executable and environment ------------------------------------

std::string TSystem::GetComputerName(TComputerNameFormat pFormat) {
  auto index = static_cast<size_t>(pFormat);
  // Keeps ComputerNameMax and invalid values from indexing past the eight cache slots.
  if (index >= cNameFormats)
    return {};
  TSystemState& state = State();
  THostNameSource source;
  {
    // The lock covers only the cache lookup and the copying of the source, so a slow source does
    // not block other queries, and one that calls back into this class does not deadlock.
    std::lock_guard<std::mutex> guard(state.Lock);
    if (state.ComputerNames[index])
      return *state.ComputerNames[index];
    source = state.HostNameSource;
  }
  std::optional<std::string> name =
      ComputerNameFromHostName(source ? source() : TSystemInfo::HostName(), pFormat);
  // Nothing is stored on failure, so a later call asks for the host name again.
  if (!name)
    return {};
  std::lock_guard<std::mutex> guard(state.Lock);
  // Two threads may both miss the cache and compute the name; the first to store it wins and the
  // other returns the stored value.
  if (!state.ComputerNames[index])
    state.ComputerNames[index] = *name;
  return *state.ComputerNames[index];
}

void TSystem::SetHostNameSource(THostNameSource pSource) {
  std::lock_guard<std::mutex> guard(State().Lock);
  State().HostNameSource = std::move(pSource);
  // The cached names came from the previous source, so they are dropped under the same lock that
  // installs the new one.
  for (std::optional<std::string>& name : State().ComputerNames)
    name.reset();
}

std::string TSystem::GetExecutingFile() {
  return TSystemInfo::ExecutablePath();
}

std::string TSystem::GetExecutingDir() {
  std::string folder = FolderOf(GetExecutingFile());
  if (folder.empty())
    return {};
  // Callers can append a file name directly: "/opt/app/tool" yields "/opt/app/", and the root
  // stays "/" instead of becoming "//".
  return folder == "/" ? folder : folder + "/";
}

std::string TSystem::SystemRootDrive() {
  return "/";
}

std::string TSystem::ExpandEnvironmentStrings(std::string_view pString) {
  return ExpandPathVariables(pString);
}

bool TSystem::SetEnvironmentVariable(std::string_view pVarName, std::string_view pVarValue) {
  // "=" separates name and value in the environment, and an embedded null character would silently
  // shorten the name at c_str().
  if (pVarName.empty() || pVarName.find('=') != std::string_view::npos ||
      pVarName.find('\0') != std::string_view::npos)
    return false;
  // The copies supply the terminating null that a string_view does not guarantee. The final 1
  // overwrites an existing variable; an empty value sets it to empty and does not remove it.
  return setenv(std::string(pVarName).c_str(), std::string(pVarValue).c_str(), 1) == 0;
}

void TSystem::SetFontSource(std::shared_ptr<IFontSource> pSource) {
  std::lock_guard<std::mutex> guard(State().Lock);
  // A previous source that nobody else holds is destroyed here while the lock is held, so its
  // destructor must not call functions that take the lock.
  State().FontSource = std::move(pSource);
}

std::string TSystem::GetDefaultFontName() {
  std::shared_ptr<IFontSource> source = Copy(State().FontSource);
  std::string name = source ? source->DefaultFontName() : std::string();
  return name.empty() ? std::string(cDefaultFont) : name;
}

std::string TSystem::GetFallbackFontName(std::string_view pForLanguage) {
  std::string result = GetDefaultFontName();
  // Any other default font is returned whatever the language. A source that reports "Segoe UI" is
  // treated like a missing one here.
  if (result != cDefaultFont)
    return result;
  std::shared_ptr<IFontSource> source = Copy(State().FontSource);
  for (const TFallbackFonts& language : cFallbackFonts) {
    // The first matching language ends the search: if none of its fonts is installed, or there is
    // no source, the last fallback is returned without checking that it is installed.
    if (!StartsWithText(pForLanguage, language.LanguagePrefix))
      continue;
    if (source)
      for (std::string_view font : language.Fonts)
        if (source->IsFontInstalled(font))
          return std::string(font);
    return std::string(cLastFallbackFont);
  }
  return std::string(cLastFallbackFont);
}

// --- Windows and processes ------------------------------------------------

uintptr_t TSystem::GetWindowFromProcessID(uint32_t) {
  return 0;
}
std::string TSystem::GetWindowCaptionFromHandle(uintptr_t) {
  return {};
}
bool TSystem::IsValidHandle(intptr_t pHandle) noexcept {
  // 0 is the null handle and -1 the platform's invalid handle value; other values are not checked
  // against the system.
  return pHandle != 0 && pHandle != -1;
}

bool TSystem::SetForegroundApplication(intptr_t pProcessHandle) {
  if (pProcessHandle == 0 || pProcessHandle == -1)
    return false;
  // A window of another process cannot be found below the user interface.
  return GetWindowFromProcessID(static_cast<uint32_t>(pProcessHandle)) != 0;
}

bool TSystem::SetForegroundApplication(std::string_view pClassName, std::string_view pWindowTitle) {
  // Tested first so that a call without any criterion gets its own message; the function throws in
  // either case and never returns.
  if (pClassName.empty() && pWindowTitle.empty())
    throw EInvalidArgumentValue(
        "At least one argument (class name, window title) has to be defined.");
  // No top-level window lookup here: the window handle is 0.
  throw EInvalidArgumentValue("Invalid window handle.");
}

// --- Time ---------------------------------------------------------------------

uint64_t TSystem::TickCount() noexcept {
  return TSystemInfo::MillisecondsSinceBoot();
}

bool TSystem::IsTimeElapsed(uint64_t pStartTickCount, uint64_t pTimeSpan) noexcept {
  // The subtraction is unsigned, so the start must come from an earlier TickCount; a later one
  // wraps to a huge difference and counts as elapsed. With start 1000 and span 500, the result is
  // true from 1500 on.
  return TickCount() - pStartTickCount >= pTimeSpan;
}

void TSystem::Delay(uint32_t pMilliseconds, TProcessMessages pProcessMessages) {
  // The deadline is fixed up front, so time spent in queued calls counts towards the wait. A delay
  // of 0 returns without sleeping or processing anything.
  uint64_t end = TickCount() + pMilliseconds;
  while (TickCount() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The modes other than pmNoMessages behave alike. Queued calls run inside this wait, so a
    // main-thread caller must expect its state to change meanwhile.
    if (pProcessMessages != TProcessMessages::pmNoMessages && TDispatcher::IsMainThread())
      TDispatcher::ProcessPending();
  }
}

// --- Memory and units -------------------------------------------------------

uint64_t TSystem::GetFreeAvailableMemory() {
  return TSystemInfo::AvailablePhysicalMemory();
}

int64_t TSystem::GetWorkingSetSize() {
  std::optional<int64_t> resident = TSystemInfo::ResidentSetSize();
  return resident ? *resident : INT64_MIN;
}

uint32_t TSystem::GetMemoryAllocationGranularity() {
  return TSystemInfo::PageSize();
}

bool TSystem::CurrentLocaleIsMetric() {
  return TSystemInfo::LocaleIsMetric();
}

double TSystem::LoMetricToUnit(double pLoMetricValue, TPageMeasureUnits pUnit) {
  // 2970 gives 297 in millimetres, and 254 gives 1 in inches. UnitToLoMetric is the inverse,
  // provided that pmDefault resolves to the same locale unit in both calls.
  return pLoMetricValue / UnitFactor(pUnit);
}

double TSystem::UnitToLoMetric(double pUnitValue, TPageMeasureUnits pUnit) {
  return pUnitValue * UnitFactor(pUnit);
}

// --- Keyboard -------------------------------------------------------------------

void TKeyboard::SetKeyboardState(std::shared_ptr<IKeyboardState> pKeyboard) {
  std::lock_guard<std::mutex> guard(State().Lock);
  State().Keyboard = std::move(pKeyboard);
}

bool TKeyboard::ShiftKeyDown() {
  return IsKeyPressed({TShiftFlag::ssShift});
}

bool TKeyboard::IsKeyPressed(TShiftState pShift) {
  std::shared_ptr<IKeyboardState> keyboard = Copy(State().Keyboard);
  // Mouse-button flags are skipped, so a set holding only ssLeft gives true even without a
  // keyboard.
  for (TShiftFlag modifier : {TShiftFlag::ssShift, TShiftFlag::ssAlt, TShiftFlag::ssCtrl}) {
    if (!pShift.Contains(modifier))
      continue;
    if (!keyboard || !keyboard->IsModifierDown(modifier))
      return false;
  }
  return true;
}

// The result uses other bit values than TShiftFlag, so Bits() cannot replace it: Shift is 1 there
// and 4 here. Shift with the left button gives 4 | 1 = 5; ssDouble adds nothing.
int TKeyboard::ShiftState2KeyState(TShiftState pShift) noexcept {
  int result = 0;
  if (pShift.Contains(TShiftFlag::ssShift))
    result |= 4; // MK_SHIFT
  if (pShift.Contains(TShiftFlag::ssCtrl))
    result |= 8; // MK_CONTROL
  if (pShift.Contains(TShiftFlag::ssLeft))
    result |= 1; // MK_LBUTTON
  if (pShift.Contains(TShiftFlag::ssRight))
    result |= 2; // MK_RBUTTON
  if (pShift.Contains(TShiftFlag::ssMiddle))
    result |= 16; // MK_MBUTTON
  if (pShift.Contains(TShiftFlag::ssAlt))
    result |= 32; // MK_ALT
  return result;
}

void TKeyboard::SendKeyStroke(uint16_t pKeyCode, TShiftState pShift, bool pSpecialKey) {
  // The copied pointer keeps the keyboard alive during the call, which runs without the lock, so
  // an implementation may itself use TKeyboard.
  std::shared_ptr<IKeyboardState> keyboard = Copy(State().Keyboard);
  if (keyboard)
    keyboard->SendKeyStroke(pKeyCode, pShift, pSpecialKey);
}

} // namespace norvane
