// File types by name and extension from the desktop's MIME database
// (shared-mime-info: globs2 and the per-type XML with its comment): the type
// names that items show and the icon names behind the icon index, which the
// user interface later answers through IFileTypeIcons.
#pragma once

#include "concurrency/ThreadUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace norvane {

/// The MIME type of files whose kind is unknown.
inline constexpr std::string_view cUnknownMimeType = "application/octet-stream";

/// File types of the desktop. Implementations are thread-safe: items ask
/// from worker threads.
class IMimeTypes {
public:
  virtual ~IMimeTypes() = default;
  /// The MIME type of a file name by its globs ("report.PDF" ->
  /// "application/pdf"); empty when no glob matches.
  virtual std::string GetMimeTypeForName(std::string_view pFileName) = 0;
  /// The MIME type of an extension, given with or without its dot ("txt",
  /// ".tar.gz"); empty when none is registered.
  virtual std::string GetMimeTypeForExtension(std::string_view pExtension) = 0;
  /// The type's description in the database's language ("plain text
  /// document"); empty for an unknown type.
  virtual std::string GetComment(std::string_view pMimeType) = 0;
  /// The type name of files with the extension, what the item model shows
  /// as the file type: the comment of its MIME type; for an extension
  /// without type its upper-case text and " File" ("XYZ File"); "File"
  /// for none.
  virtual std::string GetFileType(std::string_view pExtension) = 0;
  /// The icon name of the type in the icon theme: the database's own icon,
  /// else the type with "/" as "-" ("text-plain"). Empty for an empty type.
  virtual std::string GetIconName(std::string_view pMimeType) = 0;
  /// The generic icon of the type ("text-x-generic"): the database's
  /// generic icon, else the media type and "-x-generic".
  virtual std::string GetGenericIconName(std::string_view pMimeType) = 0;
};

/// Icon indexes of file types: installed by the user interface, which owns
/// the icons. Implementations are thread-safe.
class IFileTypeIcons {
public:
  virtual ~IFileTypeIcons() = default;
  /// The index of the icon for the names (the type's icon first, its
  /// generic icon as fallback) at a size in pixels; -1 when there is none.
  virtual int GetIconIndex(std::string_view pIconName, std::string_view pGenericIconName,
                           int pSize) = 0;
};

/// The MIME database read from shared-mime-info folders. The globs of all
/// folders are read when it is made (later folders win for the same glob,
/// as $XDG_DATA_HOME overrides the system); a type's comment is read from
/// its XML file on first use and kept. Thread-safe.
class TMimeTypes : public IMimeTypes {
public:
  /// pMimeFolders: folders holding "globs2" and "<media>/<subtype>.xml"
  /// (/usr/share/mime ...), lowest priority first; missing ones are
  /// skipped. pLanguage: the language of comments ("de", "pt-BR"; empty or
  /// "en" for the untranslated text). A malformed line of globs2 is skipped
  /// and logged.
  TMimeTypes(std::vector<std::string> pMimeFolders, std::string pLanguage);

  /// The folders of the desktop, lowest priority first: "mime" below each
  /// of $XDG_DATA_DIRS (default /usr/local/share:/usr/share), reversed,
  /// then below $XDG_DATA_HOME (default ~/.local/share).
  static std::vector<std::string> DefaultMimeFolders();

  std::string GetMimeTypeForName(std::string_view pFileName) override;
  std::string GetMimeTypeForExtension(std::string_view pExtension) override;
  std::string GetComment(std::string_view pMimeType) override;
  std::string GetFileType(std::string_view pExtension) override;
  std::string GetIconName(std::string_view pMimeType) override;
  std::string GetGenericIconName(std::string_view pMimeType) override;

  /// The number of globs read (tests and diagnostics).
  size_t GlobCount() const noexcept;

private:
  struct TGlob {
    int Weight = 50;
    std::string MimeType;
    std::string Pattern;
    bool CaseSensitive = false;
    /// Index of the folder it came from (higher: more important).
    size_t Folder = 0;
  };
  void ReadFolder(const std::string& pFolder);
  void ReadGlobs(const std::string& pPath);
  void ReadIcons(const std::string& pPath, std::unordered_map<std::string, std::string>& pIcons);
  std::string ReadComment(std::string_view pMimeType) const;
  /// The best literal-extension glob of pName: longest extension first.
  const TGlob* FindByExtension(std::string_view pName) const;

  std::vector<std::string> fFolders;
  std::vector<std::string> fLanguages;
  // Set up in the constructor and read-only afterwards.
  /// "*.ext" globs by folded extension ("tar.gz"), and case-sensitive ones
  /// by the extension as written.
  std::unordered_map<std::string, TGlob> fExtensions;
  std::unordered_map<std::string, TGlob> fCaseSensitiveExtensions;
  /// Literal names ("Makefile") and other patterns, best weight first.
  std::vector<TGlob> fOtherGlobs;
  size_t fLongestExtension = 0;
  size_t fGlobCount = 0;
  std::unordered_map<std::string, std::string> fIcons;
  std::unordered_map<std::string, std::string> fGenericIcons;
  /// Other names of types ("application/acrobat" -> "application/pdf").
  std::unordered_map<std::string, std::string> fAliases;

  mutable TSlimReaderWriterLock fLock;
  /// Comments read so far (also the empty ones). Guarded by fLock.
  std::unordered_map<std::string, std::string> fComments;
  /// Type names by extension as asked (case kept: some globs are
  /// case-sensitive). Guarded by fLock.
  std::unordered_map<std::string, std::string> fFileTypes;
};

/// The process-wide database: made on first use from DefaultMimeFolders in
/// the program's current language, and made again when that language
/// changed, unless one was installed. Thread-safe.
std::shared_ptr<IMimeTypes> GetMimeTypes();
/// Installs the database (nullptr: the default is made again on next use).
/// Thread-safe.
void SetMimeTypes(std::shared_ptr<IMimeTypes> pMimeTypes);

/// The installed icon provider; nullptr until the user interface sets one.
/// Thread-safe.
std::shared_ptr<IFileTypeIcons> GetFileTypeIcons();
void SetFileTypeIcons(std::shared_ptr<IFileTypeIcons> pIcons);

/// The icon index of files with the extension at pSize pixels through the
/// installed provider; -1 when none is installed or it has no icon.
/// Thread-safe.
int GetFileTypeIconIndex(std::string_view pExtension, int pSize);

} // namespace norvane
