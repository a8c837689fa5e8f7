/*
 * Turns file names and extensions into MIME types, and types into descriptions and icon names,
 * from the tables and XML files of the desktop's MIME folders. The constructor fills the glob,
 * icon and alias tables folder by folder, least important first; after that they are read without
 * a lock. Descriptions and type names are looked up on demand and kept in two caches under fLock.
 * The free functions at the end share one database and one icon provider per process under a
 * separate mutex, and combine both to answer an icon index.
 */
#include "shell/MimeTypes.h"

#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "services/Localization.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <fnmatch.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <sys/stat.h>

namespace norvane {

namespace {

// ReadGlobs stores case-insensitive extensions under this key and FindByExtension looks them up by
// it, so both have to fold the same way: "PDF" and "pdf" become "pdf".
std::string FoldKey(std::string_view pText) {
  return LowerCase(UpperCase(pText));
}

bool HasWildcard(std::string_view pText) noexcept {
  return pText.find_first_of("*?[") != std::string_view::npos;
}

bool IsFolder(const std::string& pPath) {
  struct stat info {};
  return ::stat(pPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

/// "media/subtype" of the characters a type name has: the only form that
/// is turned into a file name below a MIME folder.
bool IsWellFormedMimeType(std::string_view pType) noexcept {
  const size_t slash = pType.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == pType.size())
    return false;
  // A second slash or a ".." could lead out of the MIME folder once the type is part of a path, so
  // "text/.." is refused.
  if (pType.find('/', slash + 1) != std::string_view::npos ||
      pType.find("..") != std::string_view::npos)
    return false;
  return std::all_of(pType.begin(), pType.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '+' || c == '-' || c == '.' || c == '_';
  });
}

/// The xml:lang values to look for, best first: "pt-BR" gives "pt_BR", "pt";
/// the program's Chinese ids give the regions the database uses.
std::vector<std::string> CommentLanguages(std::string pLanguage) {
  std::replace(pLanguage.begin(), pLanguage.end(), '-', '_');
  std::vector<std::string> languages;
  if (pLanguage.empty() || SameAsciiText(pLanguage, "en"))
    return languages;
  if (SameAsciiText(pLanguage, "zh_Hans"))
    return {"zh_CN", "zh"};
  if (SameAsciiText(pLanguage, "zh_Hant"))
    return {"zh_TW", "zh_HK", "zh"};
  languages.push_back(pLanguage);
  if (const size_t cut = pLanguage.find('_'); cut != std::string::npos)
    languages.push_back(pLanguage.substr(0, cut));
  return languages;
}

// Splits each line at the first separator, skipping comments and lines with an empty half. A key
// already present is overwritten, so the folder read last, the most important one, decides.
void ReadPairs(const std::string& pPath, char pSeparator,
               std::unordered_map<std::string, std::string>& pPairs) {
  std::ifstream file(pPath);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.front() == '#')
      continue;
    const size_t cut = line.find(pSeparator);
    if (cut == std::string::npos || cut == 0 || cut + 1 == line.size())
      continue;
    pPairs[line.substr(0, cut)] = line.substr(cut + 1);
  }
}

} // namespace

TMimeTypes::TMimeTypes(std::vector<std::string> pMimeFolders, std::string pLanguage)
    : fLanguages(CommentLanguages(std::move(pLanguage))) {
  for (std::string& folder : pMimeFolders) {
    while (folder.size() > 1 && folder.back() == '/')
      folder.pop_back();
    if (IsFolder(folder)) {
      // Pushed before ReadFolder runs, because ReadGlobs takes the size of fFolders as the rank of
      // the folder being read: 1 for the first, 2 for the next.
      fFolders.push_back(folder);
      ReadFolder(folder);
    }
  }
  // GetMimeTypeForName returns the first match, so the heaviest pattern has to come first. Globs
  // of equal weight keep the order in which they were read.
  std::stable_sort(fOtherGlobs.begin(), fOtherGlobs.end(),
                   [](const TGlob& pA, const TGlob& pB) { return pA.Weight > pB.Weight; });
}

std::vector<std::string> TMimeTypes::DefaultMimeFolders() {
  std::vector<std::string> folders;
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string_view dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  std::vector<std::string> system;
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string_view::npos)
      end = dirs.size();
    std::string_view dir = dirs.substr(pos, end - pos);
    while (dir.size() > 1 && dir.back() == '/')
      dir.remove_suffix(1);
    if (!dir.empty() && dir.front() == '/')
      system.push_back(std::string(dir) + "/mime");
    pos = end + 1;
  }
  // $XDG_DATA_DIRS lists the most important first; the database reads the
  // least important first.
  folders.assign(system.rbegin(), system.rend());
  // The user's own folder goes last, as the most important. A relative XDG_DATA_HOME counts as
  // unset and falls through to HOME; with neither usable, only the system folders remain.
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && home[0] == '/')
    folders.push_back(std::string(home) + "/mime");
  else if (const char* user = std::getenv("HOME"); user && user[0] == '/')
    folders.push_back(std::string(user) + "/.local/share/mime");
  return folders;
}

void TMimeTypes::ReadFolder(const std::string& pFolder) {
  ReadGlobs(pFolder + "/globs2");
  ReadIcons(pFolder + "/icons", fIcons);
  ReadIcons(pFolder + "/generic-icons", fGenericIcons);
  ReadPairs(pFolder + "/aliases", ' ', fAliases);
}

void TMimeTypes::ReadIcons(const std::string& pPath,
                           std::unordered_map<std::string, std::string>& pIcons) {
  ReadPairs(pPath, ':', pIcons);
}

// Sorts the globs of one file into the two extension maps and fOtherGlobs. The line
// "50:text/x-c++src:*.C:cs" gives weight 50, type "text/x-c++src" and a case-sensitive glob stored
// under "C".
void TMimeTypes::ReadGlobs(const std::string& pPath) {
  std::ifstream file(pPath);
  if (!file)
    return;
  const size_t folderIndex = fFolders.size();
  std::string line;
  size_t lineNumber = 0;
  while (std::getline(file, line)) {
    ++lineNumber;
    if (line.empty() || line.front() == '#')
      continue;
    // weight:type:glob[:flags[:...]]
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    TGlob glob;
    bool wellFormed = second != std::string::npos && first > 0 && second > first + 1;
    if (wellFormed) {
      const std::string weight = line.substr(0, first);
      // At most three digits, so std::stoi can neither throw nor overflow; first > 0 has already
      // ruled out an empty weight.
      wellFormed = weight.size() <= 3 && std::all_of(weight.begin(), weight.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
      if (wellFormed)
        glob.Weight = std::stoi(weight);
    }
    if (wellFormed) {
      glob.MimeType = line.substr(first + 1, second - first - 1);
      const size_t third = line.find(':', second + 1);
      glob.Pattern =
          line.substr(second + 1, third == std::string::npos ? third : third - second - 1);
      if (third != std::string::npos) {
        std::string_view flags = std::string_view(line).substr(third + 1);
        flags = flags.substr(0, flags.find(':'));
        for (size_t pos = 0; pos <= flags.size();) {
          size_t end = flags.find(',', pos);
          if (end == std::string_view::npos)
            end = flags.size();
          if (flags.substr(pos, end - pos) == "cs")
            glob.CaseSensitive = true;
          pos = end + 1;
        }
      }
      wellFormed = IsWellFormedMimeType(glob.MimeType) && !glob.Pattern.empty();
    }
    if (!wellFormed) {
      DebugLog(fmt::format("TMimeTypes.ReadGlobs: line {} of {} skipped: {}", lineNumber, pPath,
                           line.substr(0, 200)));
      continue;
    }
    glob.Folder = folderIndex;
    if (glob.Pattern == "__NOGLOBS__") {
      // A more important folder takes away the globs the others gave a type.
      auto fromOthers = [&](const TGlob& pGlob) {
        // The strict comparison spares the folder's own globs, whether they are listed before or
        // after this line.
        return pGlob.MimeType == glob.MimeType && pGlob.Folder < folderIndex;
      };
      // The globs sit in three containers, and a type would still match through one left out.
      // fLongestExtension is not lowered, as it only has to be an upper bound.
      std::erase_if(fExtensions, [&](const auto& pEntry) { return fromOthers(pEntry.second); });
      std::erase_if(fCaseSensitiveExtensions,
                    [&](const auto& pEntry) { return fromOthers(pEntry.second); });
      std::erase_if(fOtherGlobs, fromOthers);
      continue;
    }
    ++fGlobCount;
    const std::string_view pattern = glob.Pattern;
    // Only a plain "*.ext" can be found by hash lookup: "*.tar.gz" is stored under "tar.gz", while
    // "*.[ch]" and "Makefile" go to fOtherGlobs.
    if (pattern.size() > 2 && pattern.substr(0, 2) == "*." && !HasWildcard(pattern.substr(2))) {
      std::string extension(pattern.substr(2));
      fLongestExtension = std::max(fLongestExtension, extension.size());
      auto& map = glob.CaseSensitive ? fCaseSensitiveExtensions : fExtensions;
      const std::string key = glob.CaseSensitive ? extension : FoldKey(extension);
      auto found = map.find(key);
      // The heavier glob wins; of equal ones the more important folder, and
      // within a folder the first listed.
      if (found == map.end())
        map.emplace(key, std::move(glob));
      else if (glob.Weight > found->second.Weight ||
               (glob.Weight == found->second.Weight && glob.Folder > found->second.Folder))
        found->second = std::move(glob);
    } else {
      fOtherGlobs.push_back(std::move(glob));
    }
  }
}

const TMimeTypes::TGlob* TMimeTypes::FindByExtension(std::string_view pName) const {
  // Every dot starts a candidate extension; the longest one is tried first
  // ("a.tar.gz": "tar.gz", then "gz").
  for (size_t dot = pName.find('.'); dot != std::string_view::npos;
       dot = pName.find('.', dot + 1)) {
    const std::string_view extension = pName.substr(dot + 1);
    if (extension.empty() || extension.size() > fLongestExtension)
      continue;
    // At equal length the case-sensitive map goes first. With "*.C" marked cs and a plain "*.c",
    // "main.C" gets the type of the first and "main.c" that of the second.
    if (auto found = fCaseSensitiveExtensions.find(std::string(extension));
        found != fCaseSensitiveExtensions.end())
      return &found->second;
    if (auto found = fExtensions.find(FoldKey(extension)); found != fExtensions.end())
      return &found->second;
  }
  return nullptr;
}

std::string TMimeTypes::GetMimeTypeForName(std::string_view pFileName) {
  if (const size_t slash = pFileName.rfind('/'); slash != std::string_view::npos)
    pFileName.remove_prefix(slash + 1);
  if (pFileName.empty())
    return {};
  const std::string name(pFileName);
  // Literal names first ("Makefile"), then extensions, then the other
  // patterns by weight.
  for (const TGlob& glob : fOtherGlobs)
    if (!HasWildcard(glob.Pattern) &&
        (glob.CaseSensitive ? glob.Pattern == name : SameText(glob.Pattern, name)))
      return glob.MimeType;
  if (const TGlob* glob = FindByExtension(pFileName))
    return glob->MimeType;
  // fnmatch judges the whole name, and without FNM_PERIOD a "*" also matches a leading dot. The
  // list is sorted by weight, so the first hit is the heaviest.
  for (const TGlob& glob : fOtherGlobs)
    if (HasWildcard(glob.Pattern) &&
        ::fnmatch(glob.Pattern.c_str(), name.c_str(), glob.CaseSensitive ? 0 : FNM_CASEFOLD) == 0)
      return glob.MimeType;
  return {};
}

std::string TMimeTypes::GetMimeTypeForExtension(std::string_view pExtension) {
  if (!pExtension.empty() && pExtension.front() == '.')
    pExtension.remove_prefix(1);
  if (pExtension.empty() || pExtension.find('/') != std::string_view::npos)
    return {};
  // The added dot makes the text a name that is all extension: "tar.gz" becomes ".tar.gz" and is
  // tried as "tar.gz", then as "gz".
  return GetMimeTypeForName("." + std::string(pExtension));
}

std::string TMimeTypes::ReadComment(std::string_view pMimeType) const {
  // The most important folder that describes the type decides.
  for (auto folder = fFolders.rbegin(); folder != fFolders.rend(); ++folder) {
    const std::string path = *folder + "/" + std::string(pMimeType) + ".xml";
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(path.c_str());
    // A missing file is normal for a folder that does not know the type, so only other failures
    // are logged. The next folder is tried either way.
    if (!parsed) {
      if (parsed.status != pugi::status_file_not_found)
        DebugLog(fmt::format("TMimeTypes.ReadComment: {} cannot be read: {}", path,
                             parsed.description()));
      continue;
    }
    std::string plain;
    // One slot per entry of fLanguages, so the file may list its languages in any order. With
    // "pt_BR" and "pt" wanted and only "pt" in the file, slot 0 stays empty and slot 1 is
    // returned.
    std::vector<std::string> translated(fLanguages.size());
    for (pugi::xml_node comment : document.child("mime-type").children("comment")) {
      const pugi::xml_attribute lang = comment.attribute("xml:lang");
      if (!lang) {
        if (plain.empty())
          plain = comment.text().get();
        continue;
      }
      for (size_t i = 0; i < fLanguages.size(); ++i)
        if (translated[i].empty() && fLanguages[i] == lang.value())
          translated[i] = comment.text().get();
    }
    for (const std::string& text : translated)
      if (!text.empty())
        return text;
    return plain;
  }
  return {};
}

std::string TMimeTypes::GetComment(std::string_view pMimeType) {
  // The type becomes part of a file path in ReadComment, so it is checked first, as is an alias
  // target below. An empty type ends here too, which GetFileType relies on.
  if (!IsWellFormedMimeType(pMimeType))
    return {};
  std::string type(pMimeType);
  // Follows a single alias step. The cache is keyed by the resulting name, so a type and its alias
  // share one entry.
  if (auto alias = fAliases.find(type);
      alias != fAliases.end() && IsWellFormedMimeType(alias->second))
    type = alias->second;
  {
    TReadLock lock(fLock);
    if (auto found = fComments.find(type); found != fComments.end())
      return found->second;
  }
  // Read outside the lock: a second reader of the same type reads it again
  // and stores the same text.
  std::string comment = ReadComment(type);
  TWriteLock lock(fLock);
  // If another thread has stored the type meanwhile, emplace keeps that text and returns it. The
  // result is copied before the lock is released.
  return fComments.emplace(std::move(type), std::move(comment)).first->second;
}

std::string TMimeTypes::GetFileType(std::string_view pExtension) {
  if (!pExtension.empty() && pExtension.front() == '.')
    pExtension.remove_prefix(1);
  if (pExtension.empty())
    return "File";
  // Lists ask once per item, and items share few extensions.
  std::string key(pExtension);
  {
    TReadLock lock(fLock);
    if (auto found = fFileTypes.find(key); found != fFileTypes.end())
      return found->second;
  }
  // GetComment takes fLock itself, so it is called while this method holds no lock. An extension
  // without a type passes on an empty type and gets an empty comment, which leads to the fallback
  // name.
  std::string name = GetComment(GetMimeTypeForExtension(pExtension));
  if (name.empty())
    name = UpperCase(pExtension) + " File";
  TWriteLock lock(fLock);
  return fFileTypes.emplace(std::move(key), std::move(name)).first->second;
}

std::string TMimeTypes::GetIconName(std::string_view pMimeType) {
  if (pMimeType.empty())
    return {};
  std::string type(pMimeType);
  if (auto found = fIcons.find(type); found != fIcons.end())
    return found->second;
  std::replace(type.begin(), type.end(), '/', '-');
  return type;
}

std::string TMimeTypes::GetGenericIconName(std::string_view pMimeType) {
  if (pMimeType.empty())
    return {};
  std::string type(pMimeType);
  if (auto found = fGenericIcons.find(type); found != fGenericIcons.end())
    return found->second;
  return type.substr(0, type.find('/')) + "-x-generic";
}

size_t TMimeTypes::GlobCount() const noexcept {
  return fGlobCount;
}

// ---------------------------------------------------------------------------
// Process-wide instances

namespace {

std::mutex& InstanceLock() {
  static std::mutex lock;
  return lock;
}
// Guarded by InstanceLock().
std::shared_ptr<IMimeTypes>& MimeTypesInstance() {
  static std::shared_ptr<IMimeTypes> instance;
  return instance;
}
// The language the default instance was made in; nothing for an installed
// one, which is kept whatever the language. Guarded by InstanceLock().
std::optional<std::string>& MimeTypesLanguage() {
  static std::optional<std::string> language;
  return language;
}
// Guarded by InstanceLock().
std::shared_ptr<IFileTypeIcons>& IconsInstance() {
  static std::shared_ptr<IFileTypeIcons> instance;
  return instance;
}

} // namespace

std::shared_ptr<IMimeTypes> GetMimeTypes() {
  // Held while the folders are read, so threads asking at the same time wait and share one
  // database instead of each reading its own.
  std::lock_guard lock(InstanceLock());
  auto& instance = MimeTypesInstance();
  std::optional<std::string>& made = MimeTypesLanguage();
  // The descriptions follow the program's language: a switch makes the
  // database again in the new one.
  if (!instance || made) {
    std::string language = TLocalization::GetCurrentLanguage();
    // made holds a value whenever it is dereferenced: with an instance present, the outer test has
    // required it. Callers still holding the old database keep it alive through their shared_ptr.
    if (!instance || language != *made) {
      instance = std::make_shared<TMimeTypes>(TMimeTypes::DefaultMimeFolders(), language);
      made = std::move(language);
    }
  }
  return instance;
}

void SetMimeTypes(std::shared_ptr<IMimeTypes> pMimeTypes) {
  std::lock_guard lock(InstanceLock());
  MimeTypesInstance() = std::move(pMimeTypes);
  MimeTypesLanguage().reset();
}

std::shared_ptr<IFileTypeIcons> GetFileTypeIcons() {
  std::lock_guard lock(InstanceLock());
  return IconsInstance();
}

void SetFileTypeIcons(std::shared_ptr<IFileTypeIcons> pIcons) {
  std::lock_guard lock(InstanceLock());
  IconsInstance() = std::move(pIcons);
}

int GetFileTypeIconIndex(std::string_view pExtension, int pSize) {
  // The local shared pointers keep both objects alive while they are used outside InstanceLock,
  // even if another thread installs others meanwhile.
  std::shared_ptr<IFileTypeIcons> icons = GetFileTypeIcons();
  if (!icons)
    return -1;
  std::shared_ptr<IMimeTypes> types = GetMimeTypes();
  // An extension without a type is treated as the unknown type, so it asks for
  // "application-octet-stream" with "application-x-generic" as fallback, unless the database names
  // other icons.
  std::string type = types->GetMimeTypeForExtension(pExtension);
  if (type.empty())
    type = cUnknownMimeType;
  return icons->GetIconIndex(types->GetIconName(type), types->GetGenericIconName(type), pSize);
}

} // namespace norvane
