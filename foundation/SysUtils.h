// The program's questions about the machine and the running process (TSystem),
// the keyboard state (TKeyboard) and 64-bit splitting (TConvert), answered on
// Linux through platform/SystemInfo.h and platform/SpecialFolders.h.
//
// The routines keep the names and failure values that their callers were
// written against. Facts that exist only on Windows (its build number, Server
// Core, safe mode, .NET and PowerShell, package identity, top-level windows)
// answer with the value the callers' failure path expects; each says so.
#pragma once

#include "foundation/Version.h"
#include "platform/SystemInfo.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

/// The forms of the computer's name (the values of the platform's
/// _COMPUTER_NAME_FORMAT, whose own spelling C++ reserves).
enum class TComputerNameFormat {
  ComputerNameNetBIOS,
  ComputerNameDnsHostname,
  ComputerNameDnsDomain,
  ComputerNameDnsFullyQualified,
  ComputerNamePhysicalNetBIOS,
  ComputerNamePhysicalDnsHostname,
  ComputerNamePhysicalDnsDomain,
  ComputerNamePhysicalDnsFullyQualified,
  ComputerNameMax
};
inline std::string_view EnumTypeName(TComputerNameFormat) {
  return "_COMPUTER_NAME_FORMAT";
}
std::string_view EnumIdentifier(TComputerNameFormat pFormat);

/// The units of page measures in print settings.
enum class TPageMeasureUnits { pmDefault, pmMillimeters, pmInches };
inline std::string_view EnumTypeName(TPageMeasureUnits) {
  return "TPageMeasureUnits";
}
std::string_view EnumIdentifier(TPageMeasureUnits pUnit);

/// The names of the computer in each format, computed from one host name.
/// NetBIOS forms: the first label in upper case, at most 15 characters; DNS
/// host name: the first label; DNS domain: the rest after the first "." (empty
/// for a host name without one); fully qualified: the whole name.
/// ComputerNameMax and values outside the enumeration: nullopt.
std::optional<std::string> ComputerNameFromHostName(std::string_view pHostName,
                                                    TComputerNameFormat pFormat);

/// The font facts of the desktop; the user-interface layer installs its
/// implementation. Thread-safe implementations.
class IFontSource {
public:
  virtual ~IFontSource() = default;
  /// The face name of the system's message font; empty when unknown.
  virtual std::string DefaultFontName() = 0;
  /// True when a font of that face name is installed.
  virtual bool IsFontInstalled(std::string_view pFontName) = 0;
};

/// The system queries. Class functions only; every one may be called from
/// any thread unless it says otherwise.
class TSystem {
public:
  enum class TProcessMessages {
    pmNoMessages,
    pmPaintMessages,
    pmAllMessages,
    pmDialogMessages,
    pmDefault
  };

  // --- Operating system -----------------------------------------------

  /// The start-up check of the minimum operating system. Every Linux system
  /// that runs this build is supported, so it returns at once.
  static void EnsureMinOSSupport();
  /// The running system's name for messages and reports: the distribution's
  /// os-release name ("Debian GNU/Linux 12 (bookworm)").
  static std::string GetOSName();
  /// Linux has no Windows Server product type: false.
  static bool IsWindowsServer();
  /// Linux has no Server Core installation: false, so start-up goes on.
  static bool IsWindowsCoreServer();
  /// There is no Windows build number: 0 (every "build at least" test fails).
  static int GetOSBuildNumber();
  /// True on a 64-bit x86 system (an ARM64 system gives false).
  static bool Is64BitSystem();
  /// Linux has no safe-mode start: false.
  static bool InSaveMode();
  /// True when the firmware's model text contains "virtual" (case-sensitive)
  /// or the board's or the firmware's manufacturer is one of the names of
  /// virtualisation makers (ignoring case). Reads /sys/class/dmi/id.
  static bool IsVirtualMachine();
  static bool IsVirtualMachine(const TFirmwareInfo& pFirmware);
  /// A process here has no package identity: empty.
  static std::string GetPackageFamilyName();

  /// Whether this is a portable installation, decided once per run (the first
  /// call wins, also when the settings did not exist yet) by ComputePortable
  /// over the executable's folder and the settings file that the installed
  /// settings source reports at that moment. Thread-safe: concurrent first
  /// callers wait for one computation.
  static bool IsPortable();
  /// The portable rule: portable when the folder holds no "unins000.dat" (the
  /// installer's uninstall data); when it is portable and a settings file is
  /// known, portable only when that file lies directly in the folder and
  /// exists.
  static bool ComputePortable(std::string_view pProgramFolder,
                              const std::optional<std::string>& pSettingsFile);
  /// The source of the settings file's full path: nullopt while the settings
  /// object does not exist. The settings subsystem installs it at start-up.
  using TSettingsFileSource = std::function<std::optional<std::string>()>;
  static void SetSettingsFileSource(TSettingsFileSource pSource);

  // --- Settings that Windows keeps in the registry --------------------

  /// The desktop's colour scheme (platform/SystemInfo.h): true for dark.
  static bool IsDarkThemeEnabled();
  /// No .NET Framework exists here: ".NET 4.x not found!".
  static std::string GetLatestDotNetVersionFromRegistry();
  /// No .NET Framework release: 0.
  static uint32_t GetLatestDotNetVersionNumberFromRegistry();
  /// True when the release number is greater than 528039; here always false.
  static bool EnsureMinDotNetVersion();
  /// No PowerShell engine registration: the invalid version.
  static TVersion GetPowerShellVersion();
  /// True when the machine's registry hive (platform/Registry.h) holds the
  /// uninstall entry "<name>_is1" in the native or the 32-bit view; an
  /// installer of ours writes it there.
  static bool CheckIfProgramIsInstalled(std::string_view pProgramName);

  // --- Accounts and errors ----------------------------------------------

  /// Membership in a built-in group by its relative id. Only the
  /// Administrators group (544) has a counterpart: administrator rights
  /// (platform/SystemInfo.h). Any other id: false.
  static bool IsUserInGroup(uint32_t pGroup);
  /// Effective uid 0 or the capabilities that read every file and volume.
  static bool IsAdministrator();
  /// True for 5, 53, 64, 65, 1326 and 1920.
  static bool IsAccessDeniedError(uint32_t pErrorCode) noexcept;
  /// Empty when the thread's last error is 0; else its system message.
  static std::string GetLastErrorMessage();

  // --- Computer, executable and environment ----------------------------

  /// The computer's name in a format (ComputerNameFromHostName over the host
  /// name). Each format is asked once and cached for the run; a failure
  /// (empty host name, ComputerNameMax) gives an empty text and caches
  /// nothing. Thread-safe.
  static std::string GetComputerName(TComputerNameFormat pFormat);
  /// The host-name query behind GetComputerName (tests count its calls);
  /// nullptr restores the kernel's host name. Also empties the cache.
  using THostNameSource = std::function<std::string()>;
  static void SetHostNameSource(THostNameSource pSource);

  /// The running program's full path; empty when it cannot be read.
  static std::string GetExecutingFile();
  /// Its folder with a trailing "/"; empty when unknown.
  static std::string GetExecutingDir();
  /// The root of the system's file tree: "/".
  static std::string SystemRootDrive();
  /// ExpandPathVariables (foundation/PathRules.h): %NAME% variables and the
  /// placeholders %DATE%, %TIME% and %MYDOCUMENTS%.
  static std::string ExpandEnvironmentStrings(std::string_view pString);
  /// Sets a variable of the process environment; false on failure (an empty
  /// name or one with "="). Not thread-safe against concurrent reads of the
  /// environment (a POSIX limit): call it during start-up only.
  static bool SetEnvironmentVariable(std::string_view pVarName, std::string_view pVarValue);

  /// The installed font source (nullptr: none, the default).
  static void SetFontSource(std::shared_ptr<IFontSource> pSource);
  /// The font source's default font; "Segoe UI" when it reports none or no
  /// source is installed.
  static std::string GetDefaultFontName();
  /// The fallback font for a language (East-Asian languages): the default
  /// font when that is not "Segoe UI"; else the first installed font of the
  /// first language whose id begins pForLanguage's (ignoring case): "ja",
  /// "zh-Hans", "zh-Hant", "ko"; else "Arial Unicode MS".
  static std::string GetFallbackFontName(std::string_view pForLanguage);

  // --- Windows and processes --------------------------------------------

  /// No top-level window lookup below the user interface: 0.
  static uintptr_t GetWindowFromProcessID(uint32_t pProcessId);
  /// No window texts below the user interface: empty.
  static std::string GetWindowCaptionFromHandle(uintptr_t pWindowHandle);
  /// True unless the handle is 0 or -1.
  static bool IsValidHandle(intptr_t pHandle) noexcept;
  /// Brings a process's window to the front; no window is found here: false.
  static bool SetForegroundApplication(intptr_t pProcessHandle);
  /// Finds a window by class name and/or title and brings it to the front.
  /// Raises EInvalidArgumentValue "At least one argument (class name, window
  /// title) has to be defined." when both are empty; no window is found
  /// here, so otherwise EInvalidArgumentValue "Invalid window handle.".
  static bool SetForegroundApplication(std::string_view pClassName, std::string_view pWindowTitle);

  // --- Time ---------------------------------------------------------------

  /// Milliseconds since the system started.
  static uint64_t TickCount() noexcept;
  /// TickCount - pStartTickCount >= pTimeSpan.
  static bool IsTimeElapsed(uint64_t pStartTickCount, uint64_t pTimeSpan) noexcept;
  /// Waits pMilliseconds in 5 ms steps. On the main thread each step runs the
  /// calls queued for it (TDispatcher::ProcessPending), unless
  /// pmNoMessages; on other threads it only sleeps. Blocking.
  static void Delay(uint32_t pMilliseconds,
                    TProcessMessages pProcessMessages = TProcessMessages::pmDefault);

  // --- Memory and units -------------------------------------------------

  /// Available physical memory in bytes; 0 when unknown.
  static uint64_t GetFreeAvailableMemory();
  /// The process's resident memory in bytes; INT64_MIN when unknown.
  static int64_t GetWorkingSetSize();
  /// The granularity at which file views start (the page size).
  static uint32_t GetMemoryAllocationGranularity();
  /// True when the user locale's measurement system is metric.
  static bool CurrentLocaleIsMetric();
  /// A value in 0.1 mm in the unit (divided by 10 for millimetres, 254 for
  /// inches, pmDefault by the locale). EUnknownEnumException "Unknown page
  /// measure unit." for a unit outside the enumeration.
  static double LoMetricToUnit(double pLoMetricValue, TPageMeasureUnits pUnit);
  static double UnitToLoMetric(double pUnitValue, TPageMeasureUnits pUnit);
};

/// The modifier and mouse-button flags of a key or mouse event.
enum class TShiftFlag : uint16_t {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32,
  ssDouble = 64
};

/// A set of TShiftFlag values.
class TShiftState {
public:
  constexpr TShiftState() noexcept = default;
  constexpr TShiftState(std::initializer_list<TShiftFlag> pFlags) noexcept {
    for (TShiftFlag flag : pFlags)
      fBits |= static_cast<uint16_t>(flag);
  }
  constexpr bool Contains(TShiftFlag pFlag) const noexcept {
    return (fBits & static_cast<uint16_t>(pFlag)) != 0;
  }
  constexpr uint16_t Bits() const noexcept { return fBits; }
  constexpr bool operator==(const TShiftState&) const noexcept = default;

private:
  uint16_t fBits = 0;
};

/// The keyboard of the desktop: the user-interface layer installs it.
class IKeyboardState {
public:
  virtual ~IKeyboardState() = default;
  /// True while the modifier (ssShift, ssAlt or ssCtrl) is held down.
  virtual bool IsModifierDown(TShiftFlag pModifier) = 0;
  /// Synthesises the key strokes of TKeyboard::SendKeyStroke.
  virtual void SendKeyStroke(uint16_t pKeyCode, TShiftState pShift, bool pSpecialKey) = 0;
};

/// Keyboard queries. Without an installed keyboard (below the user interface
/// and in tests) no key is down and key strokes are not sent. Thread-safe.
class TKeyboard {
public:
  static void SetKeyboardState(std::shared_ptr<IKeyboardState> pKeyboard);
  /// True while Shift is down.
  static bool ShiftKeyDown();
  /// True when every one of Shift, Alt and Ctrl in the set is down; true for
  /// a set that names none of them.
  static bool IsKeyPressed(TShiftState pShift);
  /// The drag-and-drop key-state flags: shift 4, ctrl 8, left 1, right 2,
  /// middle 16, alt 32.
  static int ShiftState2KeyState(TShiftState pShift) noexcept;
  /// Presses Ctrl, Shift, Alt of the set, the key, and releases them again
  /// (through the installed keyboard; nothing without one).
  static void SendKeyStroke(uint16_t pKeyCode, TShiftState pShift, bool pSpecialKey);
};

/// Joining and splitting of 64-bit values into 32-bit words.
class TConvert {
public:
  static constexpr int64_t DoubleDWORDToInt64(uint32_t pLow, uint32_t pHigh) noexcept {
    return static_cast<int64_t>((uint64_t{pHigh} << 32) | pLow);
  }
  static constexpr uint64_t DoubleDWORDToUInt64(uint32_t pLow, uint32_t pHigh) noexcept {
    return (uint64_t{pHigh} << 32) | pLow;
  }
  static constexpr void Int64ToDoubleDWord(int64_t pValue, uint32_t& pLowWord,
                                           uint32_t& pHighWord) noexcept {
    UInt64ToDoubleDWord(static_cast<uint64_t>(pValue), pLowWord, pHighWord);
  }
  static constexpr void UInt64ToDoubleDWord(uint64_t pValue, uint32_t& pLowWord,
                                            uint32_t& pHighWord) noexcept {
    pLowWord = static_cast<uint32_t>(pValue & 0xFFFFFFFFu);
    pHighWord = static_cast<uint32_t>(pValue >> 32);
  }
};

} // namespace norvane
