/*
 * Answers which desktop applications open a MIME type and which is the default, from the
 * freedesktop association files. The constructor reads everything into a list of folders in order
 * of priority: the configuration folders first, then the data folders with their application
 * files. Queries walk that list for the type and then its parent types, and what an earlier folder
 * says about an application holds against later ones. Type names are unaliased when stored and
 * when looked up, so the alias table has to be read before any list. Desktop entries are loaded
 * only when a query needs them, so an application that cannot run is dropped at that point.
 */
#include "shell/MimeApps.h"

#include "platform/Diagnostics.h"
#include "platform/FileSystem.h"
#include "platform/SpecialFolders.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fmt/format.h>

namespace norvane {
namespace {

bool Contains(const std::vector<std::string>& pList, std::string_view pItem) {
  return std::find(pList.begin(), pList.end(), pItem) != pList.end();
}

/// Appends the items that are neither in pList nor in pExcluded.
void Expand(std::vector<std::string>& pList, const std::vector<std::string>& pItems,
            const std::vector<std::string>* pExcluded) {
  for (const std::string& item : pItems)
    if (!Contains(pList, item) && (pExcluded == nullptr || !Contains(*pExcluded, item)))
      pList.push_back(item);
}

// False covers a missing file as well as a failed read. The callers skip the file in both cases,
// since most of these lists are optional.
bool ReadText(const std::string& pPath, std::string& pText) {
  TFileDescriptor fd;
  return !OpenForReading(pPath, fd).Failed() && !ReadToEnd(fd.Get(), pText).Failed();
}

// Carriage returns are cut at the end only, which lets files with "\r\n" line ends parse like the
// others.
std::string_view Trim(std::string_view pText) {
  while (!pText.empty() && (pText.front() == ' ' || pText.front() == '\t'))
    pText.remove_prefix(1);
  while (!pText.empty() && (pText.back() == ' ' || pText.back() == '\t' || pText.back() == '\r'))
    pText.remove_suffix(1);
  return pText;
}

/// The groups of a list file: group -> key -> ";"-separated values. Lines
/// that fit no form are skipped (a broken line must not hide the others).
using TListFile =
    std::map<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>;

// Keeps the keys of a group in file order, and a repeated key as a second entry instead of merging
// it. "text/plain=a.desktop;b.desktop;" gives two values, as empty parts are skipped.
TListFile ParseListFile(std::string_view pText) {
  TListFile file;
  std::string group;
  size_t start = 0;
  while (start < pText.size()) {
    size_t end = pText.find('\n', start);
    if (end == std::string_view::npos)
      end = pText.size();
    const std::string_view line = Trim(pText.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#')
      continue;
    // A line of one character cannot match both brackets, so size() - 2 does not underflow. "[]"
    // gives an empty group name, and the keys after it are skipped until the next header.
    if (line.front() == '[' && line.back() == ']') {
      group = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    const size_t equals = line.find('=');
    if (group.empty() || equals == std::string_view::npos)
      continue;
    std::vector<std::string> values;
    std::string_view rest = line.substr(equals + 1);
    while (!rest.empty()) {
      const size_t semicolon = rest.find(';');
      const std::string_view value = Trim(rest.substr(0, semicolon));
      if (!value.empty())
        values.emplace_back(value);
      if (semicolon == std::string_view::npos)
        break;
      rest.remove_prefix(semicolon + 1);
    }
    file[group].emplace_back(std::string(Trim(line.substr(0, equals))), std::move(values));
  }
  return file;
}

// Empty parts are dropped, so "a::b" gives "a" and "b". A null pointer, which getenv returns for
// an unset variable, gives an empty list.
std::vector<std::string> SplitList(const char* pValue, char pSeparator) {
  std::vector<std::string> items;
  if (pValue == nullptr)
    return items;
  std::string_view rest = pValue;
  while (!rest.empty()) {
    const size_t separator = rest.find(pSeparator);
    if (separator != 0)
      items.emplace_back(rest.substr(0, separator));
    if (separator == std::string_view::npos)
      break;
    rest.remove_prefix(separator + 1);
  }
  return items;
}

} // namespace

TMimeAppsFolders TMimeAppsFolders::FromEnvironment() {
  TMimeAppsFolders folders;
  folders.ConfigHome = TSpecialFolders::ConfigHome();
  folders.ConfigDirs = TSpecialFolders::ConfigDirs();
  folders.DataHome = TSpecialFolders::DataHome();
  folders.DataDirs = TSpecialFolders::DataDirs();
  // The names are lowered because they become part of file names: "GNOME" leads to
  // "gnome-mimeapps.list". Their order is kept, as it sets the priority of those files.
  for (std::string desktop : SplitList(std::getenv("XDG_CURRENT_DESKTOP"), ':')) {
    std::transform(desktop.begin(), desktop.end(), desktop.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    folders.CurrentDesktops.push_back(std::move(desktop));
  }
  // The first variable that is set and not empty decides, in the order the locale system uses.
  // LC_ALL=C therefore ends the search even when LANG names a language, and the language is then
  // cleared below.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
      folders.Language = value;
      break;
    }
  if (folders.Language == "C" || folders.Language == "POSIX")
    folders.Language.clear();
  return folders;
}

TMimeApps::TMimeApps(TMimeAppsFolders pFolders) : fSettings(std::move(pFolders)) {
  // Has to run first: ReadList and ReadMimeInfoCache store types under their unaliased names and
  // need fAliases for that.
  ReadMimeDatabase();
  // The files of the current desktops are read before the general one, because within a folder the
  // entry read first prevails. From defaults.list only the default applications are taken.
  auto readLists = [&](const std::string& pBase, TFolder& pFolder, bool pData) {
    for (const std::string& desktop : fSettings.CurrentDesktops)
      ReadList(fmt::format("{}/{}-mimeapps.list", pBase, desktop), pFolder, false);
    ReadList(pBase + "/mimeapps.list", pFolder, false);
    if (pData)
      ReadList(pBase + "/defaults.list", pFolder, true);
  };
  std::vector<std::string> configs{fSettings.ConfigHome};
  configs.insert(configs.end(), fSettings.ConfigDirs.begin(), fSettings.ConfigDirs.end());
  for (const std::string& config : configs) {
    if (config.empty())
      continue;
    // The reference stays valid only until the next emplace_back, so each folder is filled
    // completely within its own turn. Configuration folders get no application files and so mask
    // nothing.
    TFolder& folder = fFolders.emplace_back();
    readLists(config, folder, false);
  }
  std::vector<std::string> data{fSettings.DataHome};
  data.insert(data.end(), fSettings.DataDirs.begin(), fSettings.DataDirs.end());
  for (const std::string& base : data) {
    if (base.empty())
      continue;
    TFolder& folder = fFolders.emplace_back();
    folder.Applications = base + "/applications";
    ScanApplications(folder.Applications, {}, folder);
    readLists(folder.Applications, folder, true);
    // Read after the lists, so that an application they remove for a type is not added again by
    // the cache of the same folder.
    ReadMimeInfoCache(folder.Applications + "/mimeinfo.cache", folder);
  }
}

// Fills fAliases and fParents from the "aliases" and "subclasses" files of each data folder. Both
// hold two names per line separated by a blank, for example "text/x-csrc text/plain" in
// subclasses.
void TMimeApps::ReadMimeDatabase() {
  // Lowest priority first, so that the user's own database has the last word.
  std::vector<std::string> folders(fSettings.DataDirs.rbegin(), fSettings.DataDirs.rend());
  folders.push_back(fSettings.DataHome);
  for (const std::string& base : folders) {
    if (base.empty())
      continue;
    for (const char* file : {"aliases", "subclasses"}) {
      std::string text;
      if (!ReadText(fmt::format("{}/mime/{}", base, file), text))
        continue;
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
          end = text.size();
        const std::string_view line = Trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        const size_t blank = line.find(' ');
        if (line.empty() || line.front() == '#' || blank == std::string_view::npos)
          continue;
        const std::string type(line.substr(0, blank));
        const std::string other(Trim(line.substr(blank + 1)));
        // The first letter tells the two files apart. A later alias replaces an earlier one, while
        // parents from all databases are gathered without duplicates.
        if (file[0] == 'a') {
          fAliases[type] = other;
        } else {
          std::vector<std::string>& parents = fParents[type];
          if (!Contains(parents, other))
            parents.push_back(other);
        }
      }
    }
  }
}

// Merges one list into the folder's tweaks. Files read earlier prevail: an application already
// added is not removed by a later file of the same folder, nor the other way round.
void TMimeApps::ReadList(const std::string& pPath, TFolder& pFolder, bool pDefaultsOnly) {
  std::string text;
  if (!ReadText(pPath, text))
    return;
  TListFile file = ParseListFile(text);
  if (!pDefaultsOnly) {
    // Additions are handled before removals, so an application that one file names in both groups
    // counts as added.
    for (auto& [type, apps] : file["Added Associations"]) {
      TTweaks& tweaks = pFolder.Tweaks[Unalias(type)];
      Expand(tweaks.Additions, apps, &tweaks.Removals);
    }
    for (auto& [type, apps] : file["Removed Associations"]) {
      TTweaks& tweaks = pFolder.Tweaks[Unalias(type)];
      Expand(tweaks.Removals, apps, &tweaks.Additions);
    }
  }
  // Defaults are not checked against the removals; they form a list of their own, which
  // GetDefaultForType looks at first.
  for (auto& [type, apps] : file["Default Applications"])
    Expand(pFolder.Tweaks[Unalias(type)].Defaults, apps, nullptr);
}

void TMimeApps::ReadMimeInfoCache(const std::string& pPath, TFolder& pFolder) {
  std::string text;
  if (!ReadText(pPath, text))
    return;
  TListFile file = ParseListFile(text);
  // The cache only adds associations, and only those that the folder's lists have not removed.
  for (auto& [type, apps] : file["MIME Cache"]) {
    TTweaks& tweaks = pFolder.Tweaks[Unalias(type)];
    Expand(tweaks.Additions, apps, &tweaks.Removals);
  }
}

// Collects the ".desktop" files of an applications folder and its subfolders under their desktop
// ids. pSub is the path relative to pFolder, empty at the top, so that the id can be formed from
// the whole path below the applications folder.
void TMimeApps::ScanApplications(const std::string& pFolder, const std::string& pSub,
                                 TFolder& pInto) {
  TFileDescriptor dir;
  const std::string path = pSub.empty() ? pFolder : pFolder + "/" + pSub;
  if (OpenDirectory(path, dir).Failed())
    return;
  TDirectoryReader reader(dir.Get());
  TDirectoryEntry entry;
  TLastError error;
  std::vector<std::string> subFolders;
  while (reader.Next(entry, error)) {
    const std::string relative = pSub.empty() ? entry.Name : pSub + "/" + entry.Name;
    TFileStatus status;
    // Follows links, so a link to a desktop file counts as the file. A broken link fails here and
    // is skipped.
    if (GetFileStatusAt(dir.Get(), entry.Name.c_str(), true, status).Failed())
      continue;
    if (status.IsDirectory()) {
      // Links to folders inside applications/ could loop; real folders
      // cannot, and the desktop tools never link there.
      TFileStatus own;
      if (!GetFileStatusAt(dir.Get(), entry.Name.c_str(), false, own).Failed() &&
          !own.IsSymbolicLink())
        subFolders.push_back(relative);
      continue;
    }
    if (!entry.Name.ends_with(".desktop"))
      continue;
    pInto.Files.emplace(DesktopFileId(pFolder, pFolder + "/" + relative), pFolder + "/" + relative);
  }
  // Subfolders are visited after the loop, so the files of a folder are entered before those
  // further down.
  for (const std::string& sub : subFolders)
    ScanApplications(pFolder, sub, pInto);
}

std::string TMimeApps::Unalias(std::string_view pMimeType) const {
  const auto alias = fAliases.find(pMimeType);
  return alias == fAliases.end() ? std::string(pMimeType) : alias->second;
}

// Lists the type, then its parents, then their parents, so nearer types come first. The list grows
// while it is walked, which is why the loop uses an index: push_back may invalidate iterators. The
// test for names already present ends the walk even if the database holds a cycle.
std::vector<std::string> TMimeApps::TypeAndParents(std::string_view pMimeType) const {
  std::vector<std::string> types{Unalias(pMimeType)};
  for (size_t i = 0; i < types.size(); ++i) {
    const auto parents = fParents.find(Unalias(types[i]));
    if (parents == fParents.end())
      continue;
    for (const std::string& parent : parents->second)
      if (!Contains(types, parent))
        types.push_back(parent);
  }
  return types;
}

// An application file in an earlier folder replaces the one with the same id here, so the
// associations this folder gives for that id no longer count. Folder 0 has nothing before it and
// is not masked.
bool TMimeApps::IsMasked(size_t pFolder, std::string_view pDesktopId) const {
  for (size_t i = 0; i < pFolder; ++i)
    if (fFolders[i].Files.contains(pDesktopId))
      return true;
  return false;
}

// Adds one folder's verdict on a type to pHits and pBlocked. The first verdict on an application
// stands: one removed in a configuration folder is not brought back by a data folder. The type
// must already be unaliased, since the tweaks are stored that way, and the folders must be passed
// in ascending order.
void TMimeApps::Lookup(size_t pFolder, std::string_view pMimeType, std::vector<std::string>& pHits,
                       std::vector<std::string>& pBlocked) const {
  const auto tweaks = fFolders[pFolder].Tweaks.find(pMimeType);
  if (tweaks == fFolders[pFolder].Tweaks.end())
    return;
  for (const std::string& app : tweaks->second.Additions)
    if (!IsMasked(pFolder, app) && !Contains(pBlocked, app) && !Contains(pHits, app))
      pHits.push_back(app);
  for (const std::string& app : tweaks->second.Removals)
    if (!IsMasked(pFolder, app) && !Contains(pBlocked, app) && !Contains(pHits, app))
      pBlocked.push_back(app);
}

// Goes through all folders for one type before turning to the next, so applications for the type
// itself come before those for its parents. The blocked list is kept across types, so an
// application removed for the type does not return through a parent.
std::vector<std::string> TMimeApps::Collect(std::string_view pMimeType, bool pWithParents) const {
  const std::vector<std::string> types =
      pWithParents ? TypeAndParents(pMimeType) : std::vector<std::string>{Unalias(pMimeType)};
  std::vector<std::string> hits, blocked;
  for (const std::string& type : types)
    for (size_t folder = 0; folder < fFolders.size(); ++folder)
      Lookup(folder, type, hits, blocked);
  // Each remaining hit is loaded from disk here, which makes this the costly part of a query; ids
  // without a runnable application are dropped.
  std::vector<std::string> runnable;
  for (const std::string& id : hits)
    if (GetApplication(id))
      runnable.push_back(id);
  return runnable;
}

std::vector<std::string> TMimeApps::GetApplicationsForType(std::string_view pMimeType) const {
  return Collect(pMimeType, true);
}

std::vector<std::string> TMimeApps::GetRecommendedForType(std::string_view pMimeType) const {
  return Collect(pMimeType, false);
}

// For each type, nearest first, tries the defaults set in any folder and then the added
// associations. Only when none of them can run is the parent type tried. The result is empty when
// no type yields an application.
std::string TMimeApps::GetDefaultForType(std::string_view pMimeType) const {
  std::vector<std::string> blocked;
  for (const std::string& type : TypeAndParents(pMimeType)) {
    std::vector<std::string> candidates;
    for (size_t folder = 0; folder < fFolders.size(); ++folder)
      if (const auto tweaks = fFolders[folder].Tweaks.find(type);
          tweaks != fFolders[folder].Tweaks.end())
        for (const std::string& app : tweaks->second.Defaults)
          if (!IsMasked(folder, app))
            candidates.push_back(app);
    // Appends after the explicit defaults, so an associated application is chosen only when no
    // default can run. Removals apply to these associations, not to the defaults collected above.
    for (size_t folder = 0; folder < fFolders.size(); ++folder)
      Lookup(folder, type, candidates, blocked);
    for (const std::string& id : candidates)
      if (GetApplication(id))
        return id;
  }
  return {};
}

// The first folder that has the id decides. If its file cannot be read or the application cannot
// run, the result is nullopt and later folders are not tried, so a user's own file can hide an
// application of the system.
std::optional<TDesktopApplication> TMimeApps::GetApplication(std::string_view pDesktopId) const {
  for (const TFolder& folder : fFolders) {
    const auto file = folder.Files.find(pDesktopId);
    if (file == folder.Files.end())
      continue;
    const std::optional<TDesktopEntry> entry = TDesktopEntry::Load(file->second);
    if (!entry) {
      DebugLog(fmt::format("TMimeApps.GetApplication: {} cannot be read", file->second));
      return std::nullopt;
    }
    std::optional<TDesktopApplication> application = TDesktopApplication::FromEntry(
        *entry, std::string(pDesktopId), file->second, fSettings.Language);
    if (!application || !application->IsRunnable())
      return std::nullopt;
    return application;
  }
  return std::nullopt;
}

} // namespace norvane
