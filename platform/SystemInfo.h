// Facts about the machine and the running process on Linux: the distribution
// (os-release) and kernel (uname), administrator rights (effective uid 0 or
// the capabilities that reading volumes and every file need), the desktop's
// dark colour scheme, host names, memory figures, the firmware's vendor texts
// and the locale's measurement system.
//
// foundation/SysUtils.h builds the program's system queries on these. The
// parsers take texts so that tests never depend on the machine they run on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

/// The fields of an os-release file that the program shows or branches on.
/// Every field is empty when the file does not set it.
struct TOsRelease {
  std::string Id;         ///< ID ("debian")
  std::string Name;       ///< NAME ("Debian GNU/Linux")
  std::string PrettyName; ///< PRETTY_NAME ("Debian GNU/Linux 12 (bookworm)")
  std::string Version;    ///< VERSION ("12 (bookworm)")
  std::string VersionId;  ///< VERSION_ID ("12")
  std::string BuildId;    ///< BUILD_ID (rolling distributions)
  std::string VariantId;  ///< VARIANT_ID ("server", "workstation" ...)

  /// PRETTY_NAME; else NAME and VERSION (or VERSION_ID) joined by a blank;
  /// else "Linux". Never empty.
  std::string DisplayName() const;
};

/// The kernel's names (uname).
struct TKernelInfo {
  std::string SysName;  ///< "Linux"
  std::string NodeName; ///< the host name
  std::string Release;  ///< "6.1.0-18-amd64"
  std::string Version;  ///< "#1 SMP PREEMPT_DYNAMIC ..."
  std::string Machine;  ///< "x86_64"
};

/// The firmware's identification (/sys/class/dmi/id): what a virtual-machine
/// test compares. Empty fields when the files are missing or unreadable.
struct TFirmwareInfo {
  std::string ProductName; ///< the computer's model (product_name)
  std::string BoardVendor; ///< the main board's manufacturer (board_vendor)
  std::string BiosVendor;  ///< the firmware's manufacturer (bios_vendor)
};

/// The system queries. All are thread-safe; those that cache say so.
class TSystemInfo {
public:
  /// Parses the text of an os-release file (KEY=value lines, values plain or
  /// in single or double quotes with backslash escapes in double quotes,
  /// "#" comments). Unknown keys and malformed lines are skipped.
  static TOsRelease ParseOsRelease(std::string_view pText);
  /// Reads and parses one file; nullopt when it cannot be read.
  static std::optional<TOsRelease> ReadOsRelease(const std::string& pPath);
  /// The running system's release: /etc/os-release, else
  /// /usr/lib/os-release, else an empty record. Read once and cached.
  static const TOsRelease& OsRelease();

  /// The kernel's names; empty fields when uname fails.
  static TKernelInfo Kernel();
  /// True on a 64-bit x86 kernel (machine "x86_64").
  static bool IsX86_64();

  /// The capability bits that count as administrator rights: reading any
  /// file and block device regardless of its mode bits (CAP_DAC_OVERRIDE or
  /// CAP_DAC_READ_SEARCH), which is what the program's elevated reads need.
  static bool CapabilitiesGrantAdministrator(uint64_t pEffectiveCapabilities) noexcept;
  /// The calling thread's effective capability set (capget); nullopt when the
  /// kernel refuses the query.
  static std::optional<uint64_t> EffectiveCapabilities() noexcept;
  /// True when the effective uid is 0 or the effective capabilities grant
  /// administrator rights. Not cached: rights can be dropped during a run.
  static bool IsAdministrator() noexcept;
  /// Whether a debugger (a tracer) is attached to this process.
  static bool IsDebuggerAttached();

  /// The dark-mode decision from the desktop's settings: a GTK_THEME value
  /// whose variant is ":dark" (case-insensitive) is dark; else the output of
  /// "gsettings get org.gnome.desktop.interface color-scheme", which is dark
  /// for 'prefer-dark'; everything else (nothing readable) is light.
  static bool ParseDarkMode(std::string_view pGtkTheme, std::string_view pColorSchemeOutput);
  /// The desktop's preference, decided once per run (GTK_THEME, then one run
  /// of gsettings when it is on the PATH, bounded by a short time-out) and
  /// cached. Light when nothing is readable. Thread-safe; blocking on the
  /// first call only.
  static bool IsDarkModePreferred();

  /// The kernel's host name (gethostname); empty on failure.
  static std::string HostName();

  /// The running program's full path (/proc/self/exe); empty on failure.
  static std::string ExecutablePath();

  /// Physical memory the system can hand out without swapping, in bytes
  /// (MemAvailable of /proc/meminfo); 0 when unknown.
  static uint64_t AvailablePhysicalMemory();
  /// The process's resident set in bytes (/proc/self/statm); nullopt when it
  /// cannot be read.
  static std::optional<int64_t> ResidentSetSize();
  /// The granularity of file mappings (the page size).
  static uint32_t PageSize() noexcept;
  /// Milliseconds since the system started (CLOCK_BOOTTIME, so time spent
  /// suspended counts as on the platform the program's rules came from).
  static uint64_t MillisecondsSinceBoot() noexcept;

  /// Reads the firmware's identification texts (trimmed).
  static TFirmwareInfo ReadFirmwareInfo();

  /// True when the process locale's measurement system (LC_MEASUREMENT) is
  /// metric; false for the US system.
  static bool LocaleIsMetric();
};

} // namespace norvane
