/*
 * Puts a program verb into the context menus of Dolphin, Nautilus, Nemo and Thunar, takes it out
 * again, and starts the program for such a verb. MenuArgv builds the argv once; each format then
 * wraps it in the quoting its reader undoes, with percent doubling and value escaping on top where
 * needed. InstallFileManagerVerb renders all contents before it writes the first file. A verb with
 * cPathListSwitch passes its paths through a temporary list file instead, which
 * StartFileManagerVerb deletes when the start fails and RemoveHandedOverPathList after the program
 * has read it.
 */
#include "settings/FileManagerMenus.h"

#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"
#include "platform/SpecialFolders.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <system_error>

namespace norvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view cIdPrefix = "norvane-";
constexpr std::string_view cIconName = "norvane";

// The blank is added only once the result holds text, so leading empty parts would vanish. Both
// callers quote each part first, which turns an empty argument into a pair of quotes and keeps its
// place.
std::string Joined(const std::vector<std::string>& pParts) {
  std::string result;
  for (const std::string& part : pParts) {
    if (!result.empty())
      result += ' ';
    result += part;
  }
  return result;
}

// Doubles each percent sign so that a reader that expands %-codes gives back a single one: 50%F
// becomes 50%%F. Call it before appending the format's own %F, or that code would be escaped as
// well.
std::string DoublePercent(std::string_view pText) {
  std::string result;
  for (char c : pText) {
    result += c;
    if (c == '%')
      result += '%';
  }
  return result;
}

std::vector<std::string> Argv(std::string_view pExePath, const TFileManagerVerb& pVerb) {
  std::vector<std::string> argv{std::string(pExePath)};
  argv.insert(argv.end(), pVerb.Arguments.begin(), pVerb.Arguments.end());
  return argv;
}

// The switch counts at any position among the arguments, but only as a whole argument in this
// exact case.
bool UsesPathList(const TFileManagerVerb& pVerb) {
  return std::find(pVerb.Arguments.begin(), pVerb.Arguments.end(), std::string(cPathListSwitch)) !=
         pVerb.Arguments.end();
}

/// What a menu file starts, before the selected paths: the program with the
/// verb's arguments; for a verb that hands over a path list, the step that
/// writes the list from the paths it gets and then starts the program.
std::vector<std::string> MenuArgv(std::string_view pExePath, const TFileManagerVerb& pVerb) {
  std::vector<std::string> argv = Argv(pExePath, pVerb);
  if (UsesPathList(pVerb)) {
    // For /opt/n/norvane with /IMPORT the result is /opt/n/norvane-pathlist, /opt/n/norvane,
    // /IMPORT, --. The file manager appends the selected paths, and the "--" tells the step where
    // the program's arguments end and those paths begin.
    argv.insert(argv.begin(), PathListStepProgram(pExePath));
    argv.emplace_back("--");
  }
  return argv;
}

/// The shell form of the command before the selected paths.
std::string ShellCommand(std::string_view pExePath, const TFileManagerVerb& pVerb) {
  std::vector<std::string> parts;
  // Each argument is quoted by itself before joining, so that the blanks between them are the only
  // ones the shell splits at.
  for (const std::string& argument : MenuArgv(pExePath, pVerb))
    parts.push_back(ShellQuote(argument));
  return Joined(parts);
}

/// A caption as a file name (Nautilus shows the script's name as the entry).
std::string ScriptName(const TFileManagerVerb& pVerb) {
  // The caption "Copy/Move" gives the file name "Copy-Move", because a slash would point into a
  // subfolder. An empty caption, "." and ".." cannot name a script, so the Id takes their place.
  std::string name = pVerb.Caption.empty() ? pVerb.Id : pVerb.Caption;
  for (char& c : name)
    if (c == '/' || c == '\0')
      c = '-';
  if (name == "." || name == "..")
    name = pVerb.Id;
  return name;
}

// This one form names the Dolphin and Nemo files, marks the Nautilus script and identifies the
// Thunar action. Changing it would leave entries installed under the old form out of reach of the
// removal.
std::string UniqueId(const TFileManagerVerb& pVerb) {
  return std::string(cIdPrefix) + pVerb.Id;
}

// NautilusScript has to begin with exactly this line and the marker, since MarkedScripts compares
// the opening bytes of each file with the two.
constexpr std::string_view cScriptFirstLine = "#!/bin/sh\n";

/// The script's second line: its name follows the caption's language, so
/// the removal finds the verb's scripts by this line.
std::string ScriptMarker(const TFileManagerVerb& pVerb) {
  return "# " + UniqueId(pVerb);
}

/// Every script of the verb in Nautilus's folder, whatever its name.
std::vector<std::string> MarkedScripts(const std::string& pFolder, const TFileManagerVerb& pVerb) {
  std::vector<std::string> found;
  // The closing line break belongs to the comparison: without it the marker of an Id "add" would
  // also match the script of an Id "add2".
  const std::string head = std::string(cScriptFirstLine) + ScriptMarker(pVerb) + "\n";
  std::error_code error;
  // With the error code passed in, a folder that does not exist gives an empty loop and so an
  // empty result, not an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(pFolder, error)) {
    if (!entry.is_regular_file(error))
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string start(head.size(), '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    // A file shorter than the head leaves the stream in a failed state, so it is skipped before
    // the bytes are compared.
    if (in && start == head)
      found.push_back(entry.path().string());
  }
  return found;
}

std::optional<std::string> ReadWhole(const std::string& pPath) {
  std::error_code error;
  // Looks at the entry itself and does not follow a link. A link without a target therefore counts
  // as present and fails at the open below, instead of being reported as "no file" and then
  // overwritten.
  if (!fs::exists(fs::symlink_status(pPath, error)))
    return std::nullopt;
  std::ifstream in(pPath, std::ios::binary);
  if (!in)
    throw EFileManagerMenuError("Cannot read " + pPath);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    throw EFileManagerMenuError("Cannot read " + pPath);
  return text.str();
}

// Creates the missing parent folders, replaces the file in one step and only then sets the mode.
// Each failure becomes an EFileManagerMenuError, the one type the rollback in
// InstallFileManagerVerb catches.
void WriteWhole(const std::string& pPath, const std::string& pText, bool pExecutable) {
  std::error_code error;
  fs::create_directories(fs::path(pPath).parent_path(), error);
  if (error)
    throw EFileManagerMenuError("Cannot create the folder of " + pPath + ": " + error.message());
  if (TLastError result = ReplaceFileAtomically(pPath, pText); result.Failed())
    throw EFileManagerMenuError("Cannot write " + pPath + ": " +
                                std::error_code(result.Errno, std::generic_category()).message());
  if (pExecutable) {
    if (TLastError result = ChangeMode(pPath, 0755); result.Failed()) {
      // A menu file that must be executable but is not would be useless, so it is taken away again
      // before the error is reported.
      fs::remove(pPath, error);
      throw EFileManagerMenuError("Cannot make " + pPath + " executable");
    }
  }
}

// A file that is already gone is a success, so removing a verb twice, or one that was only partly
// installed, raises nothing.
void RemoveFile(const std::string& pPath) {
  std::error_code error;
  fs::remove(pPath, error);
  if (error && error != std::errc::no_such_file_or_directory)
    throw EFileManagerMenuError("Cannot remove " + pPath + ": " + error.message());
}

} // namespace

TFileManagerFolders TFileManagerFolders::Current() {
  TFileManagerFolders folders{TSpecialFolders::DataHome(), TSpecialFolders::ConfigHome()};
  if (folders.DataHome.empty() || folders.ConfigHome.empty())
    throw EFileManagerMenuError("The user's data and configuration folders are unknown");
  return folders;
}

std::string DesktopExecArgument(std::string_view pArgument) {
  static constexpr std::string_view cReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted too; bare, it would disappear between its neighbours' blanks.
  const bool quote = pArgument.empty() || pArgument.find_first_of(cReserved) != std::string_view::npos;
  if (!quote)
    return DoublePercent(pArgument);
  std::string result = "\"";
  for (char c : pArgument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      result += '\\';
    result += c;
  }
  result += '"';
  // Doubling comes last and works on the quoted text: a b% becomes "a b%%". The added quotes and
  // backslashes hold no percent sign, so the order changes nothing in them.
  return DoublePercent(result);
}

std::string DesktopEntryValue(std::string_view pText) {
  std::string result;
  for (size_t i = 0; i < pText.size(); ++i) {
    const char c = pText[i];
    switch (c) {
    case '\\': result += "\\\\"; break;
    case '\n': result += "\\n"; break;
    case '\t': result += "\\t"; break;
    case '\r': result += "\\r"; break;
    // Only a blank in first place needs the escape, since blanks after the equals sign are not
    // part of the value. Later ones stay as they are.
    case ' ': result += i == 0 ? "\\s" : " "; break;
    default: result += c;
    }
  }
  return result;
}

std::string DesktopExecLine(const std::vector<std::string>& pArgv) {
  std::vector<std::string> parts;
  for (const std::string& argument : pArgv)
    parts.push_back(DesktopExecArgument(argument));
  // The field code goes in after the quoting, because %F must stand alone as an unquoted argument
  // to be expanded.
  parts.emplace_back("%F");
  // Value escaping is the outer layer and doubles the backslashes of the argument quoting: the
  // argument $x is first "\$x" and then "\\$x" in the file. The reader undoes the two in reverse
  // order.
  return DesktopEntryValue(Joined(parts));
}

std::string ShellQuote(std::string_view pText) {
  std::string result = "'";
  for (char c : pText) {
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote added and the text opened again: it's becomes 'it'\''s'.
    if (c == '\'')
      result += "'\\''";
    else
      result += c;
  }
  result += '\'';
  return result;
}

std::vector<std::string> FileManagerVerbFiles(const TFileManagerFolders& pFolders,
                                              const TFileManagerVerb& pVerb) {
  const fs::path data(pFolders.DataHome);
  const std::string id = UniqueId(pVerb);
  // The order is a contract: InstallFileManagerVerb pairs these paths by index with its contents
  // and modes and takes the script folder from the second one, and HasFileManagerVerb looks at the
  // first.
  return {(data / "kio" / "servicemenus" / (id + ".desktop")).string(),
          (data / "nautilus" / "scripts" / ScriptName(pVerb)).string(),
          (data / "nemo" / "actions" / (id + ".nemo_action")).string()};
}

std::string ThunarActionsPath(const TFileManagerFolders& pFolders) {
  return (fs::path(pFolders.ConfigHome) / "Thunar" / "uca.xml").string();
}

std::string DolphinServiceMenu(std::string_view pExePath, const TFileManagerVerb& pVerb) {
  // Dolphin reads the actions and the MIME types of the file and ignores its
  // type; the type Application (hidden from menus) keeps the file valid by
  // the Desktop Entry rules that desktop-file-validate checks.
  const std::string action = "norvane" + pVerb.Id;
  const std::string name = DesktopEntryValue(pVerb.Caption);
  // DesktopExecLine returns the value already escaped, so it goes into both Exec lines as it is;
  // escaping it again would double its backslashes.
  const std::string exec = DesktopExecLine(MenuArgv(pExePath, pVerb));
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + name + "\n"
         "NoDisplay=true\n"
         "Exec=" + exec + "\n"
         "Icon=" + std::string(cIconName) + "\n"
         "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
         "MimeType=inode/directory;\n"
         "Actions=" + action + ";\n"
         "\n"
         "[Desktop Action " + action + "]\n"
         "Name=" + name + "\n"
         "Icon=" + std::string(cIconName) + "\n"
         "Exec=" + exec + "\n";
}

std::string NautilusScript(std::string_view pExePath, const TFileManagerVerb& pVerb) {
  // Nautilus runs a script in the shown folder with the selected names as
  // arguments; they are made absolute one by one, never joined.
  return std::string(cScriptFirstLine) + ScriptMarker(pVerb) + "\n"
         "# " + ScriptName(pVerb) + ": starts Norvane with the selected items.\n"
         "for p do\n"
         "  shift\n"
         "  case $p in /*) ;; *) p=$PWD/$p ;; esac\n"
         "  set -- \"$@\" \"$p\"\n"
         "done\n"
         "exec " + ShellCommand(pExePath, pVerb) + " \"$@\"\n";
}

std::string NemoAction(std::string_view pExePath, const TFileManagerVerb& pVerb) {
  // Nemo reads the file as a key file, replaces its %-codes in Exec ("%%"
  // for "%", so the program's own are doubled) and runs it through the
  // shell's word splitting, putting each selected path in single quotes for
  // %F.
  return "[Nemo Action]\n"
         "Name=" + DesktopEntryValue(pVerb.Caption) + "\n"
         "Comment=" + DesktopEntryValue(pVerb.Caption) + "\n"
         "Exec=" + DesktopEntryValue(DoublePercent(ShellCommand(pExePath, pVerb)) + " %F") + "\n"
         "Icon-Name=" + std::string(cIconName) + "\n"
         "Selection=Any\n"
         "Extensions=dir;\n";
}

std::string ThunarActions(std::string_view pExisting, std::string_view pExePath,
                          const TFileManagerVerb& pVerb, bool pActive) {
  pugi::xml_document document;
  // Empty text stands for "no file yet" and skips the parser, which would report an empty document
  // as an error.
  if (!pExisting.empty()) {
    pugi::xml_parse_result parsed = document.load_buffer(pExisting.data(), pExisting.size());
    if (!parsed || !document.child("actions"))
      throw EFileManagerMenuError(std::string("Thunar's actions file is not readable: ") +
                                  (parsed ? "no actions element" : parsed.description()));
  }
  pugi::xml_node actions = document.child("actions");
  // Reached without an actions element only when there was no existing text, since other input
  // without one has thrown above. The declaration therefore goes into an empty document.
  if (!actions) {
    pugi::xml_node declaration = document.prepend_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    actions = document.append_child("actions");
  }
  const std::string id = UniqueId(pVerb);
  for (pugi::xml_node action = actions.child("action"); action;) {
    // The successor is fetched first because remove_child destroys the node. The loop runs on
    // after a match, so duplicates with the same unique-id go too, and actions with other ids keep
    // their place.
    pugi::xml_node next = action.next_sibling("action");
    if (action.child_value("unique-id") == id)
      actions.remove_child(action);
    action = next;
  }
  // Any earlier action of this id is gone by now, so installing again replaces it and moves it to
  // the end. Without pActive the removal above is the whole job.
  if (pActive) {
    pugi::xml_node action = actions.append_child("action");
    auto add = [&action](const char* pName, const std::string& pText) {
      action.append_child(pName).text().set(pText.c_str());
    };
    add("icon", std::string(cIconName));
    add("name", pVerb.Caption);
    add("submenu", "");
    add("unique-id", id);
    // Thunar substitutes %-codes in the whole command, so the program's own
    // "%" is doubled; %F becomes each selected path in single quotes.
    add("command", DoublePercent(ShellCommand(pExePath, pVerb)) + " %F");
    add("description", pVerb.Caption);
    add("range", "*");
    add("patterns", "*");
    action.append_child("directories");
  }
  std::ostringstream out;
  document.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

void InstallFileManagerVerb(bool pActive, std::string_view pExePath,
                            const TFileManagerVerb& pVerb, const TFileManagerFolders& pFolders) {
  const std::vector<std::string> files = FileManagerVerbFiles(pFolders, pVerb);
  const std::string thunar = ThunarActionsPath(pFolders);
  if (!pActive) {
    for (const std::string& file : files)
      RemoveFile(file);
    // The list above holds the script only under its present caption. One installed under another
    // caption, say in another language, is found by its marker line.
    for (const std::string& script : MarkedScripts(fs::path(files[1]).parent_path().string(), pVerb))
      RemoveFile(script);
    // Without an existing file there is nothing to take out, and none is created just to hold an
    // empty list.
    if (std::optional<std::string> existing = ReadWhole(thunar))
      WriteWhole(thunar, ThunarActions(*existing, pExePath, pVerb, false), false);
    return;
  }
  // Thunar's file is read (and checked) before anything is written.
  const std::optional<std::string> oldThunar = ReadWhole(thunar);
  const std::string newThunar = ThunarActions(oldThunar.value_or(""), pExePath, pVerb, true);
  const std::string contents[] = {DolphinServiceMenu(pExePath, pVerb),
                                  NautilusScript(pExePath, pVerb), NemoAction(pExePath, pVerb)};
  // Dolphin and Nautilus run only executable menu files.
  const bool executable[] = {true, true, false};
  // Holds the paths finished in this call, so that the rollback does not touch a file whose own
  // write failed.
  std::vector<std::string> written;
  try {
    for (size_t i = 0; i < files.size(); ++i) {
      WriteWhole(files[i], contents[i], executable[i]);
      written.push_back(files[i]);
    }
    // Thunar's file is shared with the user's own actions, so it comes last: no later step can
    // fail and require it to be restored, and the rollback leaves it out.
    WriteWhole(thunar, newThunar, false);
  } catch (const EFileManagerMenuError&) {
    for (const std::string& file : written) {
      std::error_code ignored;
      // The error is ignored so that one file that cannot be removed neither stops the rest of the
      // rollback nor hides the original exception.
      fs::remove(file, ignored);
    }
    throw;
  }
}

bool HasFileManagerVerb(const TFileManagerVerb& pVerb, const TFileManagerFolders& pFolders) {
  std::error_code error;
  // The Dolphin file's name depends on the Id alone, so a changed caption does not affect the
  // answer. A failed lookup counts as "not there".
  return fs::is_regular_file(FileManagerVerbFiles(pFolders, pVerb).front(), error);
}

std::string PathListText(const std::vector<std::string>& pPaths) {
  std::string text;
  for (const std::string& path : pPaths) {
    if (path.find_first_of("\r\n") != std::string::npos)
      throw EFileManagerMenuError("A path list cannot hold a path with a line break: " + path);
    // The path /a b becomes eight bytes: two quotes around four characters, then CR and LF.
    text += '"';
    text += path;
    text += "\"\r\n";
  }
  return text;
}

std::string WritePathListFile(const std::vector<std::string>& pPaths, const std::string& pFolder) {
  // The text is built before the file exists, so a path with a line break throws without leaving
  // anything to clean up.
  const std::string text = PathListText(pPaths);
  if (pFolder.empty() || pFolder.front() != '/')
    throw EFileManagerMenuError("No folder for the path list: $XDG_RUNTIME_DIR is not set");
  std::string name = (fs::path(pFolder) / (std::string(cPathListPrefix) + "XXXXXX")).string();
  // mkostemp replaces the six X in name itself, so from here on name is the real path. O_CLOEXEC
  // keeps the descriptor out of programs started meanwhile.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    throw EFileManagerMenuError("File " + name + " could not be created: " + std::strerror(errno));
  size_t done = 0;
  int failure = 0;
  while (done < text.size() && failure == 0) {
    // write may take only part of the text, so done moves on by what was accepted; an interrupted
    // call is simply tried again.
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written > 0)
      done += static_cast<size_t>(written);
    else if (written < 0 && errno != EINTR)
      failure = errno;
  }
  // Closing can report a write error that came late. It counts only when no earlier error is kept,
  // and the value is saved because unlink may change errno.
  if (::close(fd) != 0 && failure == 0)
    failure = errno;
  if (failure != 0) {
    ::unlink(name.c_str());
    throw EFileManagerMenuError("File " + name + " could not be written: " + std::strerror(failure));
  }
  return name;
}

TSpawnedProcess StartFileManagerVerb(std::string_view pExePath, const TFileManagerVerb& pVerb,
                                     const std::vector<std::string>& pPaths,
                                     const std::string& pFolder) {
  TSpawnRequest request;
  // This stays outside the try block: when it throws, no list file remains and there is nothing to
  // delete.
  request.Arguments = FileManagerVerbArgv(pExePath, pVerb, pPaths, pFolder);
  try {
    return SpawnProcess(request);
  } catch (...) {
    // FileManagerVerbArgv puts the list file last, so back() is its path. For a verb without a
    // list the last argument may be one of the user's files, hence the check.
    if (UsesPathList(pVerb))
      ::unlink(request.Arguments.back().c_str());
    throw;
  }
}

bool RemoveHandedOverPathList(const std::string& pFile, const std::string& pFolder) {
  if (pFolder.empty() || pFolder.front() != '/')
    return false;
  std::string folder = pFolder;
  // A trailing slash would survive the normalizing and make the comparison with parent_path fail.
  // The root folder keeps its single slash.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  const fs::path file = fs::path(pFile).lexically_normal();
  const std::string name = file.filename().string();
  if (file.parent_path() != fs::path(folder).lexically_normal())
    return false;
  // The prefix has 14 characters and mkostemp fills in six, so only names of exactly 20 characters
  // pass.
  if (!name.starts_with(cPathListPrefix) || name.size() != cPathListPrefix.size() + 6)
    return false;
  struct stat info {};
  // lstat examines the entry itself, so a symbolic link fails the regular-file test instead of
  // being judged by its target.
  if (::lstat(pFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return false;
  return ::unlink(pFile.c_str()) == 0;
}

std::string PathListFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A missing, empty or relative value gives an empty string, which WritePathListFile rejects and
  // RemoveHandedOverPathList answers with false.
  return runtime && *runtime == '/' ? std::string(runtime) : std::string();
}

std::string PathListStepProgram(std::string_view pExePath) {
  // Replaces the last component: /opt/n/norvane gives /opt/n/norvane-pathlist.
  return (fs::path(pExePath).parent_path() / cPathListStepName).string();
}

std::vector<std::string> FileManagerVerbArgv(std::string_view pExePath,
                                             const TFileManagerVerb& pVerb,
                                             const std::vector<std::string>& pPaths,
                                             const std::string& pFolder) {
  std::vector<std::string> argv = Argv(pExePath, pVerb);
  // Tested before anything is written, so this error leaves no list file behind.
  if (UsesPathList(pVerb) && pPaths.empty())
    throw EFileManagerMenuError("No items were selected for the path list");
  if (UsesPathList(pVerb))
    argv.push_back(WritePathListFile(pPaths, pFolder));
  else
    argv.insert(argv.end(), pPaths.begin(), pPaths.end());
  return argv;
}

} // namespace norvane
