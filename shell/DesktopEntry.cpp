/*
 * Turns the text of key files into groups of raw values, and builds from those the applications
 * and links they describe. Parse stores values with their escapes; these are resolved only when a
 * getter asks, because lists need them handled differently from plain strings. For an application,
 * Exec passes through GetString, SplitExecLine and ExpandExec, and Launch hands the resulting
 * vectors to SpawnProcess. Splitting comes before field codes are filled in, so a file name with
 * blanks or quotes cannot change where arguments begin or end.
 */
#include "shell/DesktopEntry.h"

#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "shell/ShellWin32.h"

#include <fmt/format.h>
#include <unistd.h>

namespace norvane {
namespace {

// Also drops a carriage return at the back, so CR LF lines parse like plain ones. The result is a
// view into pText.
std::string_view Trim(std::string_view pText) {
  while (!pText.empty() && (pText.front() == ' ' || pText.front() == '\t'))
    pText.remove_prefix(1);
  while (!pText.empty() && (pText.back() == ' ' || pText.back() == '\t' || pText.back() == '\r'))
    pText.remove_suffix(1);
  return pText;
}

bool IsKeyCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

/// Key[locale] or Key: the key part is letters, digits and "-"; the locale
/// part anything without "]" (other programs' keys such as X-KDE-...).
bool IsValidKey(std::string_view pKey) {
  const size_t bracket = pKey.find('[');
  const std::string_view name = pKey.substr(0, bracket);
  if (name.empty())
    return false;
  for (const char c : name)
    if (!IsKeyCharacter(c))
      return false;
  if (bracket == std::string_view::npos)
    return true;
  // At least one character must stand between the brackets: for "Name[]" bracket is 4 and size 6,
  // and 6 > 6 fails, while "Name[d]" with size 7 passes. The closing bracket must end the key.
  return pKey.size() > bracket + 2 && pKey.back() == ']' &&
         pKey.substr(bracket + 1, pKey.size() - bracket - 2).find_first_of("[]") ==
             std::string_view::npos;
}

/// Resolves the escapes of a string value; in a list "\;" is kept for the
/// list split when pKeepListSeparator is set.
std::string Unescape(std::string_view pValue, bool pKeepListSeparator) {
  std::string text;
  text.reserve(pValue.size());
  for (size_t i = 0; i < pValue.size(); ++i) {
    if (pValue[i] != '\\' || i + 1 == pValue.size()) {
      text.push_back(pValue[i]);
      continue;
    }
    const char next = pValue[++i];
    switch (next) {
    case 's':
      text.push_back(' ');
      break;
    case 'n':
      text.push_back('\n');
      break;
    case 't':
      text.push_back('\t');
      break;
    case 'r':
      text.push_back('\r');
      break;
    case '\\':
      text.append(pKeepListSeparator ? "\\\\" : "\\");
      break;
    case ';':
      if (pKeepListSeparator)
        text.append("\\;");
      else
        text.push_back(';');
      break;
    default:
      // Not an escape of the format: kept as written.
      text.push_back('\\');
      text.push_back(next);
    }
  }
  return text;
}

// Counterpart of Unescape for writing: the result holds no line break, so a value stays on its own
// line of the file. Semicolons are left alone, so it suits plain strings, not list items.
std::string Escape(std::string_view pValue) {
  std::string text;
  for (const char c : pValue) {
    switch (c) {
    case '\n':
      text.append("\\n");
      break;
    case '\t':
      text.append("\\t");
      break;
    case '\r':
      text.append("\\r");
      break;
    case '\\':
      text.append("\\\\");
      break;
    default:
      text.push_back(c);
    }
  }
  // Parse trims blanks after the equals sign, so a leading space survives a round trip only as \s,
  // which also shields further spaces behind it.
  if (!text.empty() && text.front() == ' ')
    text.replace(0, 1, "\\s");
  return text;
}

/// The program of an argument vector as an absolute path: a name with "/"
/// must be absolute (a relative one would depend on the current folder); a
/// bare name is looked up on PATH. Empty when not found.
std::string ResolveProgram(std::string_view pProgram) {
  if (pProgram.find('/') != std::string_view::npos)
    return pProgram.front() == '/' && ::access(std::string(pProgram).c_str(), X_OK) == 0
               ? std::string(pProgram)
               : std::string();
  return FindProgram(pProgram);
}

} // namespace

// ---------------------------------------------------------------------------
// TDesktopEntry

std::optional<TDesktopEntry> TDesktopEntry::Parse(std::string_view pText) {
  TDesktopEntry entry;
  // Points at the keys of the group being read; null until the first header. Nodes of a std::map
  // keep their address when others are added, so the pointer stays valid as fGroups grows.
  std::map<std::string, std::string, std::less<>>* group = nullptr;
  size_t start = 0;
  while (start < pText.size()) {
    size_t end = pText.find('\n', start);
    if (end == std::string_view::npos)
      end = pText.size();
    const std::string_view line = Trim(pText.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#')
      continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3)
        return std::nullopt;
      const std::string name(line.substr(1, line.size() - 2));
      if (name.find_first_of("[]") != std::string::npos || entry.fGroups.contains(name))
        return std::nullopt;
      entry.fGroupOrder.push_back(name);
      group = &entry.fGroups[name];
      continue;
    }
    const size_t equals = line.find('=');
    if (group == nullptr || equals == std::string_view::npos)
      return std::nullopt;
    // Blanks around the equals sign belong to neither side: "Name = Files" stores "Files" under
    // "Name". Only the first equals sign separates, so a value may hold more of them. A key
    // repeated within its group overwrites the earlier value.
    const std::string_view key = Trim(line.substr(0, equals));
    if (!IsValidKey(key))
      return std::nullopt;
    (*group)[std::string(key)] = std::string(Trim(line.substr(equals + 1)));
  }
  return entry;
}

std::optional<TDesktopEntry> TDesktopEntry::Load(const std::string& pPath, size_t pMaxBytes) {
  TFileDescriptor fd;
  if (OpenForReading(pPath, fd).Failed())
    return std::nullopt;
  // In pieces, so that a small file costs a small buffer and a huge one is
  // given up on once it passes the limit.
  constexpr size_t cPiece = 64 * 1024;
  std::string text, piece;
  // text.size() serves as the offset of the next read, and a piece shorter than asked for ends the
  // loop. At the default limit, a file of exactly 1048576 bytes fills 16 pieces and ends on an
  // empty seventeenth.
  while (true) {
    if (ReadAt(fd.Get(), text.size(), cPiece, piece).Failed())
      return std::nullopt;
    text += piece;
    if (text.size() > pMaxBytes)
      return std::nullopt;
    if (piece.size() < cPiece)
      break;
  }
  return Parse(text);
}

bool TDesktopEntry::HasGroup(std::string_view pGroup) const {
  return fGroups.contains(pGroup);
}

std::optional<std::string> TDesktopEntry::GetRaw(std::string_view pGroup,
                                                 std::string_view pKey) const {
  const auto group = fGroups.find(pGroup);
  if (group == fGroups.end())
    return std::nullopt;
  const auto value = group->second.find(pKey);
  if (value == group->second.end())
    return std::nullopt;
  return value->second;
}

std::string TDesktopEntry::GetString(std::string_view pGroup, std::string_view pKey) const {
  const std::optional<std::string> raw = GetRaw(pGroup, pKey);
  return raw ? Unescape(*raw, false) : std::string();
}

std::string TDesktopEntry::GetLocaleString(std::string_view pGroup, std::string_view pKey,
                                           std::string_view pLanguage) const {
  // lang_COUNTRY.ENCODING@MODIFIER: the encoding never takes part.
  std::string language(pLanguage);
  std::string modifier;
  // The modifier is cut off first, since it follows the encoding: erasing from the dot first would
  // take "@euro" away with ".UTF-8". It keeps its "@" so that it can be appended as it stands.
  if (const size_t at = language.find('@'); at != std::string::npos) {
    modifier = language.substr(at);
    language.erase(at);
  }
  if (const size_t dot = language.find('.'); dot != std::string::npos)
    language.erase(dot);
  std::vector<std::string> candidates;
  if (!language.empty()) {
    const size_t underscore = language.find('_');
    const std::string lang = language.substr(0, underscore);
    if (underscore != std::string::npos) {
      if (!modifier.empty())
        candidates.push_back(language + modifier);
      candidates.push_back(language);
    }
    if (!modifier.empty())
      candidates.push_back(lang + modifier);
    candidates.push_back(lang);
  }
  // The first key that exists wins, even with an empty value. An empty pLanguage leaves no
  // candidates and goes straight to the plain key.
  for (const std::string& locale : candidates)
    if (const std::optional<std::string> raw = GetRaw(pGroup, fmt::format("{}[{}]", pKey, locale)))
      return Unescape(*raw, false);
  return GetString(pGroup, pKey);
}

bool TDesktopEntry::GetBoolean(std::string_view pGroup, std::string_view pKey,
                               bool pDefault) const {
  const std::optional<std::string> raw = GetRaw(pGroup, pKey);
  // The raw text is compared exactly: "True" and "1" are false, whatever pDefault says.
  return raw ? *raw == "true" : pDefault;
}

std::vector<std::string> TDesktopEntry::GetStringList(std::string_view pGroup,
                                                      std::string_view pKey) const {
  const std::optional<std::string> raw = GetRaw(pGroup, pKey);
  std::vector<std::string> items;
  if (!raw)
    return items;
  const std::string text = Unescape(*raw, true);
  std::string item;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      item.push_back(text[++i]);
    } else if (text[i] == ';') {
      if (!item.empty())
        items.push_back(std::move(item));
      item.clear();
    } else {
      item.push_back(text[i]);
    }
  }
  if (!item.empty())
    items.push_back(std::move(item));
  return items;
}

// ---------------------------------------------------------------------------
// Exec lines

bool SplitExecLine(std::string_view pExec, std::vector<std::string>& pArguments) {
  pArguments.clear();
  std::string argument;
  // Tells an empty argument from no argument: "" in the line sets it without adding a character,
  // so an empty argument is still passed on, while a run of blanks adds nothing.
  bool inArgument = false;
  for (size_t i = 0; i < pExec.size(); ++i) {
    const char c = pExec[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inArgument)
        pArguments.push_back(std::move(argument));
      argument.clear();
      inArgument = false;
      continue;
    }
    inArgument = true;
    if (c == '"') {
      // A closing quote does not end the argument, only a blank outside quotes does, so --name="a
      // b"c is the one argument --name=a bc. On leaving this loop i is at the closing quote, which
      // the outer ++i steps over.
      for (++i;; ++i) {
        // Failing leaves the arguments completed so far in pArguments, so they are the full result
        // only after true.
        if (i >= pExec.size())
          return false;
        if (pExec[i] == '"')
          break;
        // A backslash before another character is ordinary text and stays: "a\d" keeps both
        // characters, while "a\$" gives a$.
        if (pExec[i] == '\\' && i + 1 < pExec.size() &&
            std::string_view("\"`$\\").find(pExec[i + 1]) != std::string_view::npos)
          ++i;
        argument.push_back(pExec[i]);
      }
    } else if (c == '\'') {
      const size_t close = pExec.find('\'', i + 1);
      if (close == std::string_view::npos)
        return false;
      argument.append(pExec.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '\\') {
      if (i + 1 >= pExec.size())
        return false;
      argument.push_back(pExec[++i]);
    } else {
      argument.push_back(c);
    }
  }
  if (inArgument)
    pArguments.push_back(std::move(argument));
  return true;
}

// ---------------------------------------------------------------------------
// TDesktopApplication

std::optional<TDesktopApplication> TDesktopApplication::FromEntry(const TDesktopEntry& pEntry,
                                                                  std::string pId,
                                                                  std::string pFilePath,
                                                                  std::string_view pLanguage) {
  const std::string_view group = cDesktopEntryGroup;
  if (pEntry.GetString(group, "Type") != "Application")
    return std::nullopt;
  TDesktopApplication application;
  // GetString already resolves one level of escapes, and SplitExecLine later resolves the quoting
  // level. A literal backslash inside double quotes is thus four backslashes in the file, two in
  // Exec and one in the argument.
  application.Exec = pEntry.GetString(group, "Exec");
  if (application.Exec.empty())
    return std::nullopt;
  application.Id = std::move(pId);
  application.FilePath = std::move(pFilePath);
  application.Name = pEntry.GetLocaleString(group, "Name", pLanguage);
  application.GenericName = pEntry.GetLocaleString(group, "GenericName", pLanguage);
  application.Icon = pEntry.GetLocaleString(group, "Icon", pLanguage);
  application.TryExec = pEntry.GetString(group, "TryExec");
  application.WorkingDirectory = pEntry.GetString(group, "Path");
  application.Terminal = pEntry.GetBoolean(group, "Terminal");
  application.NoDisplay = pEntry.GetBoolean(group, "NoDisplay");
  application.Hidden = pEntry.GetBoolean(group, "Hidden");
  application.MimeTypes = pEntry.GetStringList(group, "MimeType");
  return application;
}

bool TDesktopApplication::IsRunnable() const {
  if (Hidden)
    return false;
  if (!TryExec.empty() && ResolveProgram(TryExec).empty())
    return false;
  std::vector<std::string> arguments;
  return SplitExecLine(Exec, arguments) && !arguments.empty() &&
         !ResolveProgram(arguments.front()).empty();
}

bool TDesktopApplication::SupportsUris() const {
  return Exec.find("%u") != std::string::npos || Exec.find("%U") != std::string::npos;
}

bool TDesktopApplication::TakesFileList() const {
  return Exec.find("%F") != std::string::npos || Exec.find("%U") != std::string::npos;
}

std::vector<std::vector<std::string>>
TDesktopApplication::ExpandExec(const std::vector<std::string>& pFiles) const {
  std::vector<std::string> arguments;
  // An Exec of blanks splits without error into no arguments, hence the second test; the code
  // below takes arguments[0] as the program.
  if (!SplitExecLine(Exec, arguments) || arguments.empty())
    throw EInvalidArgumentValue("Exec", Exec,
                                fmt::format("The Exec line of {} cannot be read.", Id));
  std::vector<std::string> uris;
  for (const std::string& file : pFiles)
    uris.push_back(PathToFileUri(file));

  bool singleFileCode = false;
  for (const std::string& argument : arguments)
    singleFileCode = singleFileCode || argument.find("%f") != std::string::npos ||
                     argument.find("%u") != std::string::npos;
  // %f/%u take one file: one start per file.
  const size_t starts = singleFileCode && pFiles.size() > 1 ? pFiles.size() : 1;
  std::vector<std::vector<std::string>> result;
  for (size_t start = 0; start < starts; ++start) {
    std::vector<std::string> argv;
    for (size_t a = 0; a < arguments.size(); ++a) {
      const std::string& argument = arguments[a];
      // A list code must be a whole argument, as it becomes one argument per file, or none without
      // files. The a > 0 test keeps the program's own place out of this: %F there reaches the
      // switch and throws.
      if (a > 0 && (argument == "%F" || argument == "%U")) {
        argv.insert(argv.end(), (argument == "%F" ? pFiles : uris).begin(),
                    (argument == "%F" ? pFiles : uris).end());
        continue;
      }
      if (a > 0 && argument == "%i") {
        if (!Icon.empty()) {
          argv.emplace_back("--icon");
          argv.push_back(Icon);
        }
        continue;
      }
      std::string expanded;
      // Separates an argument emptied by its codes from one written empty: with no file, %f
      // vanishes, --file=%f stays as "--file=" and a quoted "" is passed on.
      bool hadCode = false;
      for (size_t i = 0; i < argument.size(); ++i) {
        if (argument[i] != '%' || i + 1 == argument.size()) {
          expanded.push_back(argument[i]);
          continue;
        }
        const char code = argument[++i];
        hadCode = true;
        switch (code) {
        case '%':
          expanded.push_back('%');
          break;
        case 'f':
          if (!pFiles.empty())
            expanded.append(pFiles[start]);
          break;
        case 'u':
          if (!uris.empty())
            expanded.append(uris[start]);
          break;
        case 'c':
          expanded.append(Name);
          break;
        case 'k':
          expanded.append(FilePath);
          break;
        case 'F':
        case 'U':
          throw EInvalidArgumentValue(
              "Exec", Exec,
              fmt::format("The Exec line of {} has %{} inside an argument.", Id, code));
        default:
          // %d %D %n %N %v %m are deprecated and %i stands alone; anything
          // else is no code of the format. Either way it adds nothing.
          break;
        }
      }
      // An argument that was only a code without value disappears.
      if (!expanded.empty() || !hadCode)
        argv.push_back(std::move(expanded));
    }
    result.push_back(std::move(argv));
  }
  return result;
}

std::vector<TSpawnedProcess>
TDesktopApplication::Launch(const std::vector<std::string>& pFiles) const {
  // Expanding for all files first means an unreadable Exec throws before any program runs; the
  // terminal lookup stands before the loop with the same effect.
  std::vector<std::vector<std::string>> starts = ExpandExec(pFiles);
  std::string terminal;
  if (Terminal) {
    terminal = FindProgram("x-terminal-emulator");
    if (terminal.empty())
      throw EOSError(fmt::format("No terminal (x-terminal-emulator) is available to start {}.", Id),
                     ERROR_FILE_NOT_FOUND);
  }
  std::vector<TSpawnedProcess> children;
  for (std::vector<std::string>& argv : starts) {
    const std::string program = ResolveProgram(argv.front());
    if (program.empty())
      throw EOSError(fmt::format("The program \"{}\" of {} cannot be found.", argv.front(), Id),
                     ERROR_FILE_NOT_FOUND);
    argv.front() = program;
    TSpawnRequest request;
    if (Terminal) {
      // A terminal start of "vim /a" ends as the terminal, -e, the absolute path of vim, /a. The
      // terminal is then both request.Program and the first argument, just as the program is in a
      // direct start.
      argv.insert(argv.begin(), {terminal, "-e"});
      request.Program = terminal;
    } else {
      request.Program = program;
    }
    request.Arguments = std::move(argv);
    request.WorkingDirectory = WorkingDirectory;
    children.push_back(SpawnProcess(request));
  }
  return children;
}

// ---------------------------------------------------------------------------
// TDesktopLink

std::optional<TDesktopLink> TDesktopLink::Load(const std::string& pPath, std::string_view pLanguage,
                                               size_t pMaxBytes) {
  const std::optional<TDesktopEntry> entry = TDesktopEntry::Load(pPath, pMaxBytes);
  if (!entry || entry->GetString(cDesktopEntryGroup, "Type") != "Link")
    return std::nullopt;
  TDesktopLink link;
  link.Url = entry->GetString(cDesktopEntryGroup, "URL");
  if (link.Url.empty())
    return std::nullopt;
  link.Name = entry->GetLocaleString(cDesktopEntryGroup, "Name", pLanguage);
  link.Icon = entry->GetLocaleString(cDesktopEntryGroup, "Icon", pLanguage);
  return link;
}

std::string TDesktopLink::TargetPath() const {
  if (!Url.empty() && Url.front() == '/')
    return Url;
  // The scheme is matched in lower case only, and the size test sends a bare "file:" to the empty
  // result.
  if (Url.size() > 5 && (Url.compare(0, 5, "file:") == 0))
    return FileUriToPath(Url);
  return {};
}

// Escape keeps a line break in a name or URL from starting a key of its own. The group header
// comes first because Parse rejects a key before it.
std::string TDesktopLink::Format(std::string_view pName, std::string_view pUrl,
                                 std::string_view pIcon) {
  std::string text = fmt::format("[{}]\nType=Link\nName={}\nURL={}\n", cDesktopEntryGroup,
                                 Escape(pName), Escape(pUrl));
  if (!pIcon.empty())
    text += fmt::format("Icon={}\n", Escape(pIcon));
  return text;
}

std::string DesktopFileId(std::string_view pApplicationsFolder, std::string_view pFilePath) {
  std::string_view relative = pFilePath;
  std::string folder(pApplicationsFolder);
  // The added slash makes the prefix end at a folder boundary: "/apps" does not match
  // "/apps2/x.desktop". A file outside the folder keeps its whole path, so "/opt/x.desktop" gives
  // "-opt-x.desktop".
  if (!folder.empty() && folder.back() != '/')
    folder.push_back('/');
  if (relative.substr(0, folder.size()) == folder)
    relative.remove_prefix(folder.size());
  std::string id(relative);
  for (char& c : id)
    if (c == '/')
      c = '-';
  return id;
}

} // namespace norvane
