// XDG base and user directories, the program's folder and the special-folder
// mapping on top of them.
#include "platform/SpecialFolders.h"

#include "platform/Accounts.h"
#include "platform/ErrorCodes.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace norvane {

namespace {

// Indexed by the enum's ordinal, so the order must match TVellShellFolder entry for entry:
// SF_APPDATA is ordinal 21 and its name stands at index 21. A forgotten entry would still compile,
// shifting the names after it and leaving the last one empty.
constexpr std::string_view cShellFolderNames[cShellFolderCount] = {
    "SF_FILESYSTEMFOLDER",
    "SF_BITBUCKET",
    "SF_CONTROLS",
    "SF_DESKTOP",
    "SF_DESKTOPDIRECTORY",
    "SF_DRIVES",
    "SF_FONTS",
    "SF_NETHOOD",
    "SF_NETWORK",
    "SF_PERSONAL",
    "SF_PRINTERS",
    "SF_PROGRAMS",
    "SF_RECENT",
    "SF_SENDTO",
    "SF_STARTMENU",
    "SF_STARTUP",
    "SF_TEMPLATES",
    "SF_FAVORITES",
    "SF_COMMON_STARTMENU",
    "SF_COMMON_STARTUP",
    "SF_COMMON_DESKTOPDIRECTORY",
    "SF_APPDATA",
    "SF_PRINTHOOD",
    "SF_COMMON_FAVORITES",
    "SF_INTERNET_CACHE",
    "SF_COOKIES",
    "SF_HISTORY",
    "SF_COMMON_PROGRAMS",
    "SF_ALTSTARTUP",
    "SF_COMMON_APPDATA",
    "SF_COMMON_DOCUMENTS",
    "SF_INTERNET",
    "SF_LOCAL_APPDATA",
    "SF_MYPICTURES",
    "SF_PROGRAM_FILES",
    "SF_SYSTEM",
    "SF_PROGRAM_FILES_COMMON",
    "SF_WINDOWS",
    "SF_PROGRAM_FILESX86",
    "SF_PROGRAM_FILES_COMMONX86",
    "SF_SYSTEMX86",
    "SF_MY_MUSIC",
    "SF_MY_VIDEOS",
    "SF_LIBRARIES",
    "SF_LIBRARY_DOCUMENTS",
    "SF_LIBRARY_PICTURES",
    "SF_LIBRARY_MUSIC",
    "SF_LIBRARY_VIDEOS",
    "SF_LIBRARY_PUBLIC",
    "SF_PROFILE",
    "SF_HOME_GROUP",
    "SF_LINKS",
    "SF_QUICKACCESS",
    "SF_DOWNLOADS",
    "SF_ONEDRIVE",
    "SF_QUICKLAUNCH",
    "SF_UNKNOWN",
    "SF_INVALID",
};

struct TUserDirInfo {
  std::string_view Identifier;
  std::string_view Key;
  std::string_view DefaultName;
};

// Rows stand in the order of TXdgUserDir, since the lookups index by ordinal: udDownload is 2 and
// finds XDG_DOWNLOAD_DIR with the default name "Downloads".
constexpr TUserDirInfo cUserDirs[cXdgUserDirCount] = {
    {"udDesktop", "XDG_DESKTOP_DIR", "Desktop"},
    {"udDocuments", "XDG_DOCUMENTS_DIR", "Documents"},
    {"udDownload", "XDG_DOWNLOAD_DIR", "Downloads"},
    {"udMusic", "XDG_MUSIC_DIR", "Music"},
    {"udPictures", "XDG_PICTURES_DIR", "Pictures"},
    {"udPublicShare", "XDG_PUBLICSHARE_DIR", "Public"},
    {"udTemplates", "XDG_TEMPLATES_DIR", "Templates"},
    {"udVideos", "XDG_VIDEOS_DIR", "Videos"},
};

// Copies the value at once, because a later change of the environment may invalidate the pointer
// from getenv. Unset gives nullopt and empty gives an empty string; the callers here treat both as
// not set.
std::optional<std::string> Env(const char* pName) {
  const char* value = std::getenv(pName);
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

std::string StripTrailingSlashes(std::string pPath) {
  // Stops at one character so that the root survives: "/home/ann/" becomes "/home/ann", but "//"
  // becomes "/".
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.pop_back();
  return pPath;
}

std::string Join(std::string_view pBase, std::string_view pName) {
  // An unknown base must stay unknown: without this check an empty home folder would turn
  // ".config" into "/.config".
  if (pBase.empty())
    return {};
  std::string result(pBase);
  if (result.back() != '/')
    result += '/';
  result += pName;
  return result;
}

// An XDG variable counts only when it is an absolute path.
std::string BaseDir(const char* pVariable, std::string_view pDefaultBelowHome) {
  std::optional<std::string> value = Env(pVariable);
  if (value && !value->empty() && (*value)[0] == '/')
    return StripTrailingSlashes(*value);
  return Join(TSpecialFolders::HomeDir(), pDefaultBelowHome);
}

std::vector<std::string> DirList(const char* pVariable, std::string_view pDefault) {
  std::optional<std::string> value = Env(pVariable);
  std::string_view text = value && !value->empty() ? std::string_view(*value) : pDefault;
  std::vector<std::string> result;
  size_t start = 0;
  // Empty and relative entries are dropped: "/a::b:/c/" gives "/a" and "/c". Once no colon is
  // left, end is the text's size, so start moves past it and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view entry = text.substr(start, end - start);
    if (!entry.empty() && entry[0] == '/')
      result.push_back(StripTrailingSlashes(std::string(entry)));
    start = end + 1;
  }
  // No variable has an empty name, so the second call parses pDefault itself; the comparison with
  // pDefault keeps that call from recursing again.
  if (result.empty() && text != pDefault)
    return DirList("", pDefault); // every entry was invalid: use the defaults
  return result;
}

bool IsBlank(char pChar) {
  return pChar == ' ' || pChar == '\t' || pChar == '\r';
}

// One line of user-dirs.dirs; false for a line that is not a valid entry.
bool ParseUserDirLine(std::string_view pLine, std::string_view pHome, std::string& pKey,
                      std::string& pValue) {
  size_t pos = 0;
  while (pos < pLine.size() && IsBlank(pLine[pos]))
    ++pos;
  if (pos >= pLine.size() || pLine[pos] == '#')
    return false;
  size_t keyStart = pos;
  while (pos < pLine.size() && pLine[pos] != '=' && !IsBlank(pLine[pos]))
    ++pos;
  std::string_view key = pLine.substr(keyStart, pos - keyStart);
  // Prefix and suffix take eight characters, so nine demands at least one between them. Without
  // the length test "XDG_DIR" would pass, its single underscore serving both comparisons.
  if (key.size() < 9 || key.substr(0, 4) != "XDG_" || key.substr(key.size() - 4) != "_DIR")
    return false;
  while (pos < pLine.size() && IsBlank(pLine[pos]))
    ++pos;
  if (pos >= pLine.size() || pLine[pos] != '=')
    return false;
  ++pos;
  while (pos < pLine.size() && IsBlank(pLine[pos]))
    ++pos;
  if (pos >= pLine.size() || pLine[pos] != '"')
    return false;
  ++pos;
  std::string raw;
  bool closed = false;
  for (; pos < pLine.size(); ++pos) {
    char c = pLine[pos];
    // A backslash takes the next character literally, so \" does not end the value. One at the
    // very end of the line is kept as it is, but the value is then unterminated and the line is
    // rejected.
    if (c == '\\' && pos + 1 < pLine.size()) {
      raw += pLine[++pos];
      continue;
    }
    // Whatever follows the closing quote is not looked at, so a trailing comment or the '\r' of a
    // CRLF file does not spoil the entry.
    if (c == '"') {
      closed = true;
      break;
    }
    raw += c;
  }
  if (!closed)
    return false;
  std::string value;
  constexpr std::string_view cHome = "$HOME";
  // "$HOME" must be a whole path component: with the home folder /home/ann, "$HOME/Music" gives
  // "/home/ann/Music", while "$HOMEWORK/x" falls through and is rejected as not absolute.
  if (raw.compare(0, cHome.size(), cHome) == 0 &&
      (raw.size() == cHome.size() || raw[cHome.size()] == '/')) {
    // With no home folder "$HOME/Music" would shrink to "/Music", a folder the user never named.
    if (pHome.empty())
      return false;
    value = std::string(pHome) + raw.substr(cHome.size());
  } else if (!raw.empty() && raw[0] == '/') {
    value = raw;
  } else {
    return false;
  }
  // The outputs are written only here, so a rejected line leaves them untouched.
  pKey = std::string(key);
  pValue = StripTrailingSlashes(value);
  return true;
}

std::string ReadWholeFile(const std::string& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  // A file that cannot be opened reads as empty text, which parses to no entries and so leads to
  // the default folder names.
  if (!in)
    return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The user folders of one moment: the file is read once.
struct TUserDirs {
  std::string Home;
  std::map<std::string, std::string> FromFile;

  // Home is taken once and serves both to expand "$HOME" in the file and to build the defaults in
  // Get, so the two agree.
  TUserDirs() : Home(TSpecialFolders::HomeDir()) {
    std::string config = TSpecialFolders::ConfigHome();
    if (!config.empty())
      FromFile = TSpecialFolders::ParseUserDirs(ReadWholeFile(config + "/user-dirs.dirs"), Home);
  }

  std::string Get(TXdgUserDir pDir) const {
    auto found = FromFile.find(std::string(TSpecialFolders::UserDirKey(pDir)));
    if (found != FromFile.end())
      return found->second;
    return Join(Home, TSpecialFolders::UserDirDefaultName(pDir));
  }
};

std::string FirstConfigDir() {
  std::vector<std::string> dirs = TSpecialFolders::ConfigDirs();
  return dirs.empty() ? std::string("/etc/xdg") : dirs.front();
}

// Takes user folders that were already read, so a caller asking for many folders reads
// user-dirs.dirs once. The XDG base directories are still looked up anew in their cases.
std::string FolderPath(TVellShellFolder pFolder, const TUserDirs& pUserDirs) {
  using F = TVellShellFolder;
  switch (pFolder) {
  case F::SF_DESKTOP:
  case F::SF_DESKTOPDIRECTORY:
    return pUserDirs.Get(TXdgUserDir::udDesktop);
  case F::SF_PERSONAL:
    return pUserDirs.Get(TXdgUserDir::udDocuments);
  case F::SF_MYPICTURES:
    return pUserDirs.Get(TXdgUserDir::udPictures);
  case F::SF_MY_MUSIC:
    return pUserDirs.Get(TXdgUserDir::udMusic);
  case F::SF_MY_VIDEOS:
    return pUserDirs.Get(TXdgUserDir::udVideos);
  case F::SF_DOWNLOADS:
    return pUserDirs.Get(TXdgUserDir::udDownload);
  case F::SF_TEMPLATES:
    return pUserDirs.Get(TXdgUserDir::udTemplates);
  case F::SF_PROFILE:
    return pUserDirs.Home;
  case F::SF_APPDATA:
    return TSpecialFolders::ConfigHome();
  case F::SF_LOCAL_APPDATA:
    return TSpecialFolders::DataHome();
  case F::SF_INTERNET_CACHE:
    return TSpecialFolders::CacheHome();
  case F::SF_COMMON_APPDATA:
    return FirstConfigDir();
  case F::SF_PROGRAMS:
  case F::SF_STARTMENU:
    return Join(TSpecialFolders::DataHome(), "applications");
  case F::SF_COMMON_PROGRAMS:
  case F::SF_COMMON_STARTMENU:
    return "/usr/share/applications";
  case F::SF_STARTUP:
    return Join(TSpecialFolders::ConfigHome(), "autostart");
  case F::SF_COMMON_STARTUP:
    return Join(FirstConfigDir(), "autostart");
  case F::SF_FONTS:
    return "/usr/share/fonts";
  // An empty path is the normal answer for a value without a counterpart, SF_UNKNOWN and
  // SF_INVALID included, not an error.
  default:
    return {};
  }
}

} // namespace

std::string_view EnumIdentifier(TVellShellFolder pFolder) {
  // A negative value wraps to a huge size_t, so this one comparison turns away values on both
  // sides of the range.
  auto index = static_cast<size_t>(pFolder);
  return index < cShellFolderCount ? cShellFolderNames[index] : std::string_view();
}

std::string_view EnumIdentifier(TXdgUserDir pDir) {
  auto index = static_cast<size_t>(pDir);
  return index < cXdgUserDirCount ? cUserDirs[index].Identifier : std::string_view();
}

std::string TSpecialFolders::HomeDir() {
  std::optional<std::string> home = Env("HOME");
  if (home && !home->empty() && (*home)[0] == '/')
    return StripTrailingSlashes(*home);
  TPosixUser user;
  // Reached when HOME is unset, empty or relative. The account's folder must be absolute as well,
  // since callers append names to the result.
  if (LookupUserById(CurrentUserId(), user) == ERROR_SUCCESS && user.HomeFolder.starts_with('/'))
    return StripTrailingSlashes(user.HomeFolder);
  return {};
}

std::string TSpecialFolders::ConfigHome() {
  return BaseDir("XDG_CONFIG_HOME", ".config");
}
std::string TSpecialFolders::DataHome() {
  return BaseDir("XDG_DATA_HOME", ".local/share");
}
std::string TSpecialFolders::CacheHome() {
  return BaseDir("XDG_CACHE_HOME", ".cache");
}
std::string TSpecialFolders::StateHome() {
  return BaseDir("XDG_STATE_HOME", ".local/state");
}

std::vector<std::string> TSpecialFolders::ConfigDirs() {
  return DirList("XDG_CONFIG_DIRS", "/etc/xdg");
}

std::vector<std::string> TSpecialFolders::DataDirs() {
  return DirList("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
}

std::string_view TSpecialFolders::UserDirKey(TXdgUserDir pDir) {
  auto index = static_cast<size_t>(pDir);
  return index < cXdgUserDirCount ? cUserDirs[index].Key : std::string_view();
}

std::string_view TSpecialFolders::UserDirDefaultName(TXdgUserDir pDir) {
  auto index = static_cast<size_t>(pDir);
  return index < cXdgUserDirCount ? cUserDirs[index].DefaultName : std::string_view();
}

std::map<std::string, std::string> TSpecialFolders::ParseUserDirs(std::string_view pText,
                                                                  std::string_view pHome) {
  std::map<std::string, std::string> result;
  size_t start = 0;
  while (start < pText.size()) {
    size_t end = pText.find('\n', start);
    if (end == std::string_view::npos)
      end = pText.size();
    std::string key;
    std::string value;
    if (ParseUserDirLine(pText.substr(start, end - start), pHome, key, value))
      result[key] = std::move(value);
    start = end + 1;
  }
  return result;
}

std::string TSpecialFolders::UserDir(TXdgUserDir pDir) {
  return TUserDirs().Get(pDir);
}

std::string TSpecialFolders::ProgramFile() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
      return {};
    // readlink neither adds a terminating null nor reports a cut-off target, so a result that
    // fills the buffer may be incomplete and only a shorter one is accepted.
    if (static_cast<size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(length));
    // The buffer doubles from 4096 up to 1048576 bytes; a target that fills even that gives an
    // empty result, which bounds the loop.
    if (buffer.size() >= (1u << 20))
      return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string TSpecialFolders::ProgramFolder() {
  std::string file = ProgramFile();
  size_t slash = file.rfind('/');
  if (slash == std::string::npos)
    return {};
  // For "/app" the slash is at 0 and cutting there would leave nothing, so the root is returned;
  // "/opt/tool/app" gives "/opt/tool".
  return slash == 0 ? std::string("/") : file.substr(0, slash);
}

std::string TSpecialFolders::GetSpecialFolderPath(TVellShellFolder pFolder) {
  // Builds a new TUserDirs on each call, so user-dirs.dirs is read even for a folder that does not
  // depend on it; GetAllSpecialFolderPaths avoids repeating that.
  return FolderPath(pFolder, TUserDirs());
}

TSpecialFolderPaths TSpecialFolders::GetAllSpecialFolderPaths() {
  // One snapshot serves every round of the loop, so the user folders fit together even if
  // user-dirs.dirs is rewritten meanwhile.
  TUserDirs userDirs;
  TSpecialFolderPaths result;
  for (size_t i = 0; i < cShellFolderCount; ++i)
    result[i] = FolderPath(static_cast<TVellShellFolder>(i), userDirs);
  return result;
}

} // namespace norvane
