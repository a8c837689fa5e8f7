// os-release and uname, capabilities, the desktop's colour scheme, host name,
// memory figures, firmware texts and the measurement system.
#include "platform/SystemInfo.h"

#include "platform/SpecialFolders.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <langinfo.h>
#include <linux/capability.h>
#include <locale.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Answers questions about the running Linux system from small text files under /etc, /proc and
// /sys, from a few system calls and, for the colour scheme, from one child process. Fetching is
// kept apart from judging: OsRelease and IsDarkModePreferred gather text and hand it to
// ParseOsRelease and ParseDarkMode, just as IsAdministrator passes the capability set to
// CapabilitiesGrantAdministrator. OsRelease and IsDarkModePreferred keep their first answer for
// the rest of the process, so later changes to the files or the desktop setting go unnoticed.
extern char** environ;

namespace norvane {

namespace {

std::optional<std::string> ReadFile(const std::string& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  if (!in)
    return std::nullopt;
  // Reads up to end of file instead of asking for the size first, because files under /proc report
  // a size of 0. An empty file gives an empty string, not nullopt.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return std::nullopt;
  return text;
}

// The result is a view into the caller's text, so that text must outlive it. The casts keep bytes
// above 127 from reaching isspace as negative values, which is undefined.
std::string_view TrimBlanks(std::string_view pText) {
  while (!pText.empty() && std::isspace(static_cast<unsigned char>(pText.front())))
    pText.remove_prefix(1);
  while (!pText.empty() && std::isspace(static_cast<unsigned char>(pText.back())))
    pText.remove_suffix(1);
  return pText;
}

// The value part of an os-release line: quotes removed, escapes applied.
// False for an unterminated quote.
bool UnquoteOsReleaseValue(std::string_view pRaw, std::string& pValue) {
  pValue.clear();
  if (pRaw.empty())
    return true;
  char quote = pRaw.front();
  // An unquoted value is taken verbatim, backslashes included.
  if (quote != '"' && quote != '\'') {
    pValue = std::string(pRaw);
    return true;
  }
  for (size_t i = 1; i < pRaw.size(); ++i) {
    char c = pRaw[i];
    // Only blanks may follow the closing quote, so "12" x is rejected. By then pValue already
    // holds 12, so the caller must ignore it when the result is false.
    if (c == quote)
      return TrimBlanks(pRaw.substr(i + 1)).empty();
    // In double quotes a backslash makes the next character literal, so "a\"b" yields a"b and the
    // inner quote does not end the value. In single quotes the backslash is an ordinary character.
    if (quote == '"' && c == '\\' && i + 1 < pRaw.size()) {
      pValue += pRaw[++i];
      continue;
    }
    pValue += c;
  }
  return false;
}

bool EqualsIgnoreAsciiCase(std::string_view pA, std::string_view pB) {
  if (pA.size() != pB.size())
    return false;
  for (size_t i = 0; i < pA.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(pA[i])) !=
        std::tolower(static_cast<unsigned char>(pB[i])))
      return false;
  return true;
}

// Runs a program found on the PATH and returns what it wrote to standard
// output; nullopt when it cannot be started, fails or does not end in time.
// Only used once per run (the dark-mode decision).
std::optional<std::string> RunAndRead(const std::vector<std::string>& pArgs,
                                      std::chrono::milliseconds pTimeOut) {
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the started program. The copy that adddup2 places on
  // standard output does not carry the flag, so it is the one that survives.
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The pointers borrow the strings in pArgs, which must stay unchanged until the spawn call
  // returns. pArgs needs at least one element, as argv[0] names the program.
  std::vector<char*> argv;
  for (const std::string& arg : pArgs)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or the read below would never see end of file after the
  // child exits.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return std::nullopt;
  }
  std::string output;
  bool timedOut = false;
  auto deadline = std::chrono::steady_clock::now() + pTimeOut;
  for (;;) {
    // The remaining time is recomputed each round against a fixed deadline, so neither signals nor
    // a slow trickle of output extend it. A rest below one millisecond truncates to 0 and counts
    // as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{pipeFds[0], POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0) {
      timedOut = ready == 0;
      break;
    }
    char buffer[512];
    ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    output.append(buffer, static_cast<size_t>(got));
    // Checked after appending, so the output can reach 65536 + 512 = 66048 bytes before reading
    // stops.
    if (output.size() > 65536)
      break;
  }
  // Closed before the wait: a child still writing after the size limit then gets a broken pipe
  // instead of blocking on a full one while waitpid waits for it.
  close(pipeFds[0]);
  if (timedOut)
    kill(pid, SIGKILL); // our own child, stuck: it must not outlive the query
  int status = 0;
  // Collects the child even after a kill, so no zombie remains; a signal merely restarts the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return output;
}

bool ProgramOnPath(std::string_view pName) {
  const char* path = std::getenv("PATH");
  if (path == nullptr)
    return false;
  std::string_view list(path);
  size_t start = 0;
  // With "/a:/b" (length 5) the last part ends at 5 and start becomes 6, which ends the loop.
  // Empty parts, as in "/a::/b", are skipped.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos)
      end = list.size();
    std::string dir(list.substr(start, end - start));
    if (!dir.empty()) {
      std::string candidate = dir + "/" + std::string(pName);
      if (access(candidate.c_str(), X_OK) == 0)
        return true;
    }
    start = end + 1;
  }
  return false;
}

std::string ReadTrimmed(const std::string& pPath) {
  std::optional<std::string> text = ReadFile(pPath);
  return text ? std::string(TrimBlanks(*text)) : std::string();
}

} // namespace

std::string TOsRelease::DisplayName() const {
  if (!PrettyName.empty())
    return PrettyName;
  if (!Name.empty()) {
    // VERSION wins over VERSION_ID. NAME "Debian GNU/Linux" with only VERSION_ID "12" gives
    // "Debian GNU/Linux 12".
    const std::string& version = Version.empty() ? VersionId : Version;
    return version.empty() ? Name : Name + " " + version;
  }
  return "Linux";
}

TOsRelease TSystemInfo::ParseOsRelease(std::string_view pText) {
  TOsRelease result;
  size_t start = 0;
  while (start < pText.size()) {
    size_t end = pText.find('\n', start);
    if (end == std::string_view::npos)
      end = pText.size();
    std::string_view line = TrimBlanks(pText.substr(start, end - start));
    // Advanced before the checks below, so that every continue moves on to the next line.
    start = end + 1;
    if (line.empty() || line.front() == '#')
      continue;
    // Splits at the first equals sign; later ones stay in the value. The key is not trimmed, so
    // "NAME =x" matches no field.
    size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0)
      continue;
    std::string_view key = line.substr(0, equals);
    std::string value;
    if (!UnquoteOsReleaseValue(line.substr(equals + 1), value))
      continue;
    // A key that occurs twice keeps its last well-formed value, even an empty one.
    if (key == "ID")
      result.Id = value;
    else if (key == "NAME")
      result.Name = value;
    else if (key == "PRETTY_NAME")
      result.PrettyName = value;
    else if (key == "VERSION")
      result.Version = value;
    else if (key == "VERSION_ID")
      result.VersionId = value;
    else if (key == "BUILD_ID")
      result.BuildId = value;
    else if (key == "VARIANT_ID")
      result.VariantId = value;
  }
  return result;
}

std::optional<TOsRelease> TSystemInfo::ReadOsRelease(const std::string& pPath) {
  std::optional<std::string> text = ReadFile(pPath);
  if (!text)
    return std::nullopt;
  return ParseOsRelease(*text);
}

const TOsRelease& TSystemInfo::OsRelease() {
  // The language runs this initialiser once, with concurrent first callers waiting for it. The
  // second path is tried only when the first file cannot be read, not when it lacks fields.
  static const TOsRelease sRelease = [] {
    if (std::optional<TOsRelease> release = ReadOsRelease("/etc/os-release"))
      return *release;
    if (std::optional<TOsRelease> release = ReadOsRelease("/usr/lib/os-release"))
      return *release;
    return TOsRelease{};
  }();
  return sRelease;
}

TKernelInfo TSystemInfo::Kernel() {
  utsname names{};
  if (uname(&names) != 0)
    return {};
  return {names.sysname, names.nodename, names.release, names.version, names.machine};
}

bool TSystemInfo::IsX86_64() {
  return Kernel().Machine == "x86_64";
}

bool TSystemInfo::CapabilitiesGrantAdministrator(uint64_t pEffectiveCapabilities) noexcept {
  // The constants are bit numbers 1 and 2, so the mask is 0x6. Either bit suffices: a set of 0x4
  // passes, 0x1 does not.
  constexpr uint64_t cReadAnything =
      (uint64_t{1} << CAP_DAC_OVERRIDE) | (uint64_t{1} << CAP_DAC_READ_SEARCH);
  return (pEffectiveCapabilities & cReadAnything) != 0;
}

std::optional<uint64_t> TSystemInfo::EffectiveCapabilities() noexcept {
  __user_cap_header_struct header{};
  // Version 3 of the interface reports 64 capability bits as two 32-bit halves, hence the
  // two-element array.
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0; // the calling thread
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0)
    return std::nullopt;
  // The second element holds capabilities 32 to 63. It is widened before the shift, because
  // shifting a 32-bit value by 32 is undefined.
  return uint64_t{data[0].effective} | (uint64_t{data[1].effective} << 32);
}

bool TSystemInfo::IsAdministrator() noexcept {
  if (geteuid() == 0)
    return true;
  std::optional<uint64_t> capabilities = EffectiveCapabilities();
  // A refused query counts as having no rights.
  return capabilities && CapabilitiesGrantAdministrator(*capabilities);
}

bool TSystemInfo::IsDebuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("TracerPid:", 0) == 0)
      return std::atoi(line.c_str() + 10) != 0;
  return false;
}

bool TSystemInfo::ParseDarkMode(std::string_view pGtkTheme, std::string_view pColorSchemeOutput) {
  // "Adwaita:dark" is dark by its part after the last colon, while "Adwaita-dark" has no variant.
  // Any other variant, such as ":light", does not settle the matter and falls through to the
  // colour scheme.
  size_t colon = pGtkTheme.rfind(':');
  if (colon != std::string_view::npos &&
      EqualsIgnoreAsciiCase(TrimBlanks(pGtkTheme.substr(colon + 1)), "dark"))
    return true;
  std::string_view scheme = TrimBlanks(pColorSchemeOutput);
  // gsettings prints the value in single quotes with a newline, so the text is trimmed first and
  // unquoted second. The length check keeps a lone quote from serving as both ends.
  if (scheme.size() >= 2 && scheme.front() == '\'' && scheme.back() == '\'')
    scheme = scheme.substr(1, scheme.size() - 2);
  return scheme == "prefer-dark";
}

bool TSystemInfo::IsDarkModePreferred() {
  static std::once_flag sOnce;
  static bool sDark = false;
  // Callers arriving during the first decision block until it is made, so sDark is read only after
  // it was written.
  std::call_once(sOnce, [] {
    const char* theme = std::getenv("GTK_THEME");
    std::string gtkTheme = theme ? theme : "";
    if (ParseDarkMode(gtkTheme, {})) {
      sDark = true;
      return;
    }
    if (!ProgramOnPath("gsettings"))
      return;
    std::optional<std::string> scheme =
        RunAndRead({"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"},
                   std::chrono::milliseconds(3000));
    sDark = scheme && ParseDarkMode({}, *scheme);
  });
  return sDark;
}

std::string TSystemInfo::HostName() {
  // The last byte is never offered to gethostname, so the text stays terminated even if the name
  // were cut.
  char buffer[256 + 1] = {}; // the kernel limits host names to 64 bytes
  if (gethostname(buffer, sizeof buffer - 1) != 0)
    return {};
  return buffer;
}

std::string TSystemInfo::ExecutablePath() {
  return TSpecialFolders::ProgramFile();
}

uint64_t TSystemInfo::AvailablePhysicalMemory() {
  std::optional<std::string> text = ReadFile("/proc/meminfo");
  if (!text)
    return 0;
  constexpr std::string_view cKey = "MemAvailable:";
  size_t pos = text->find(cKey);
  if (pos == std::string::npos)
    return 0;
  char* end = nullptr;
  // The figure is in units of 1024 bytes: "MemAvailable: 2048 kB" gives 2048 * 1024 = 2097152.
  unsigned long long kib = std::strtoull(text->c_str() + pos + cKey.size(), &end, 10);
  return static_cast<uint64_t>(kib) * 1024u;
}

std::optional<int64_t> TSystemInfo::ResidentSetSize() {
  std::optional<std::string> text = ReadFile("/proc/self/statm");
  if (!text)
    return std::nullopt;
  const char* cursor = text->c_str();
  char* end = nullptr;
  std::strtoll(cursor, &end, 10); // total program size
  if (end == cursor)
    return std::nullopt;
  cursor = end;
  // The second field counts resident pages: "5000 300 ..." with 4096-byte pages gives 1228800
  // bytes. An unmoved end pointer means that no number was found.
  long long resident = std::strtoll(cursor, &end, 10);
  if (end == cursor || resident < 0)
    return std::nullopt;
  return static_cast<int64_t>(resident) * static_cast<int64_t>(PageSize());
}

uint32_t TSystemInfo::PageSize() noexcept {
  long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<uint32_t>(size) : 4096u;
}

uint64_t TSystemInfo::MillisecondsSinceBoot() noexcept {
  timespec now{};
  // The fallback clock does not count time spent suspended.
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
    clock_gettime(CLOCK_MONOTONIC, &now);
  // Both parts are rounded down to whole milliseconds: 12 s and 345678901 ns give 12345.
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

TFirmwareInfo TSystemInfo::ReadFirmwareInfo() {
  constexpr const char* cFolder = "/sys/class/dmi/id/";
  // Each file is read on its own, so an unreadable one empties only its own field.
  return {ReadTrimmed(std::string(cFolder) + "product_name"),
          ReadTrimmed(std::string(cFolder) + "board_vendor"),
          ReadTrimmed(std::string(cFolder) + "bios_vendor")};
}

bool TSystemInfo::LocaleIsMetric() {
  // The user's locale as the environment names it, whether or not the
  // program called setlocale.
  locale_t locale = newlocale(LC_MEASUREMENT_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0))
    return true; // the C locale's system
  const char* measurement = nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, locale);
  // The item is a single byte holding the number 2 for the US system, not the digit character. It
  // is read before freelocale, since the pointer may refer to the locale's own data.
  bool metric = measurement == nullptr || measurement[0] != 2;
  freelocale(locale);
  return metric;
}

} // namespace norvane
