// The program's one service for path strings: taking paths apart, joining and
// comparing them, the drive and root of a path, valid and unique file names,
// and the short display form. Native paths (POSIX) and Windows-form paths
// (kept in stored data) follow the rules described in foundation/PathRules.h:
// "/" alone delimits a native path and its identity is case-sensitive;
// Windows-form paths take "\" and "/" and ignore case.
#pragma once

#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Thread-safe equality comparer of path keys for dictionaries and sets. A key
/// is normalised by appending a trailing delimiter ("/" for native keys, "\"
/// otherwise) unless it ends with one; Windows-form keys then compare and
/// hash ignoring case, every other key byte for byte (two native paths that
/// differ in case are two paths). It does not derive from
/// TConcurrentIStringComparer, whose comparison always folds case.
/// Stateless; thread-safe.
class TConcurrentPathComparer : public IStringEqualityComparer {
public:
  bool Equals(std::string_view pLeft, std::string_view pRight) const override;
  size_t GetHashCode(std::string_view pValue) const override;
  virtual std::string NormalizeKey(std::string_view pKey) const;
  /// The process-wide comparer, created on first request. Thread-safe.
  static std::shared_ptr<IStringEqualityComparer> Instance();
};

/// The local and share forms of a path, used by the comparisons that check
/// all path conventions. The part that knows the computer's shares installs
/// its converter at start-up; without one a path is its own local and share
/// form. Implementations are thread-safe.
class IPathConventionConverter {
public:
  virtual ~IPathConventionConverter() = default;
  /// The local form of a share path (the path itself when it has none).
  virtual std::string ToLocal(std::string_view pPath) = 0;
  /// The share form of a local path (the path itself when it has none).
  virtual std::string ToUNC(std::string_view pPath) = 0;
};

/// Installs the converter (nullptr: paths are their own forms). Thread-safe.
void SetPathConventionConverter(std::shared_ptr<IPathConventionConverter> pConverter);

/// Resolves a shortcut to its target: the desktop layer installs one for its
/// link files; without one, symbolic links are followed once.
class IShortcutResolver {
public:
  virtual ~IShortcutResolver() = default;
  /// The target of the shortcut, empty when the path is none.
  virtual std::string GetShortcutTarget(std::string_view pPath) = 0;
};
void SetShortcutResolver(std::shared_ptr<IShortcutResolver> pResolver);

/// Path operations (class functions; no instances, no state). Thread-safe.
/// Positions are 1-based byte offsets; lengths in characters count code
/// points. Bytes that are not valid UTF-8 pass through unchanged.
class TPath {
public:
  // --- Long-path and canonical forms -----------------------------------

  /// The form for the file functions of Windows. Native paths need no long
  /// form and are returned unchanged. A Windows-form path of at most 247
  /// characters is unchanged unless pForce; else canonical (unless
  /// pPathIsCanonic), then "\\?\" + path, or "\\?\UNC\" + path from its third
  /// character for a UNC path; a path already in long form stays.
  static std::string GetUnicodeAPICallPath(std::string_view pPath, bool pPathIsCanonic = false,
                                           bool pForce = false);
  static std::string RevertUnicodeAPICallPath(std::string_view pPath);
  static bool IsUnicodeAPICallPath(std::string_view pPath) noexcept;
  /// A URL keeps scheme, authority and query and gets "." and ".." removed
  /// from its path with "/"; anything else: TPathUtils::MakeCanonic.
  static std::string MakeCanonic(std::string_view pPath);
  static std::string RemoveRelativeParts(std::string_view pPath);
  static std::string RemoveRelativeParts(std::string_view pPath, char pPathDelimiter);
  static std::string Combine(std::string_view pBasePath, std::string_view pRelativePath);
  /// Combine folded from the first element; EArgumentException "Array must
  /// not be empty." for none.
  static std::string Combine(const std::vector<std::string>& pPaths);
  static bool IsRooted(std::string_view pPath) noexcept;

  // --- Extractors and builders ---------------------------------------------

  /// Empty for a bare drive-letter path or a UNC server; else the text after
  /// the last delimiter once one trailing delimiter is removed.
  static std::string ExtractFileName(std::string_view pPath);
  /// The text before the last delimiter; a result of 0 or 1 character is
  /// empty, except the root "/" of a native file. Raises
  /// EInvalidArgumentValue ("pFilePath") for a drive root, a UNC server or a
  /// path ending with a delimiter.
  static std::string ExtractFilePath(std::string_view pPath);
  /// The extension with its dot ("" when none; a native name's leading dot
  /// starts no extension). Empty when pMaxExtensionsLength > 0 and the
  /// extension is longer than pMaxExtensionsLength + 1 characters.
  static std::string ExtractFileExtension(std::string_view pPath, int pMaxExtensionsLength = 0);
  static std::string ExtractFullPathWithoutExtension(std::string_view pPath);
  static std::string ExtractFullPathWithoutDrive(std::string_view pPath);
  /// One trailing occurrence of the extension removed (dot added when
  /// missing); ignoring case for Windows-form paths.
  static std::string RemoveFileExtension(std::string_view pPath, std::string_view pExtension);
  static std::string RemoveFileExtension(std::string_view pPath);
  static std::string EnsureFileExtension(std::string_view pPath, std::string_view pExtension);
  static std::string ReplaceFileExtension(std::string_view pPath, std::string_view pExtension);
  static std::string AddFileNameInFix(std::string_view pPath, std::string_view pInFix);
  /// The parent folder ("C:\" of "C:\dir", "/" of "/dir"; empty for a root).
  /// EInvalidArgumentValue "The parameter pPath must no be empty" for "".
  static std::string GetParentFolder(std::string_view pPath);
  static std::string GetParentFolderName(std::string_view pPath);
  static void GetAllParentFolderNames(std::string_view pPath, TStringList& pParents);
  /// EInvalidArgumentValue ("pPath") for a path without delimiter.
  static std::string ReplaceLastPart(std::string_view pPath, std::string_view pNewName);
  static std::string ReplaceRootDirectory(std::string_view pPath, std::string_view pOldRootDir,
                                          std::string_view pNewRootDir);
  /// One trailing delimiter removed; the native root "/" keeps it.
  static std::string ExcludeTrailingPathDelimiter(std::string_view pPath);
  /// pRelPathFolder: the path from the first case-sensitive occurrence of
  /// the folder on (the whole path when it does not occur).
  static void GetSubPath(std::string_view pPath, std::string_view pFolder,
                         std::string& pRelPathFolder);
  /// The part after the base and its delimiter. EInvalidArgumentValue when
  /// the base does not begin the path.
  static std::string MakeRelative(std::string_view pFullPath, std::string_view pBasePath);
  /// The drive part: "C:" or "\\srv\share" of a Windows-form path, the mount
  /// point of a native path (read from the mount table), the image root of a
  /// "vdisk:" path; with a trailing delimiter unless pRemoveTrailingBackslash
  /// (the root "/" always keeps it). Empty when there is none; never raises.
  static std::string GetDrive(std::string_view pPath, bool pRemoveTrailingBackslash = false);
  static std::string GetTopmostRootpath(std::string_view pPath, bool pReturnServerPathOnly = false);
  /// The number of levels below the root, counted with pPathDelimiter.
  static int GetDepth(std::string_view pPath, std::string_view pPathDelimiter = "\\");
  /// The path up to a container file with the extension (an archive inside a
  /// path) that is no folder; empty when there is none.
  static std::string GetContainerBasePath(std::string_view pPath,
                                          std::string_view pContainerExtension);
  /// The fixed folder part (with delimiter) and the wildcard mask.
  static std::string SplitPathWithWildcards(std::string_view pPath, std::string& pWildcardPart);
  /// A path turned into a relative one to append under another folder:
  /// "C:\dir" gives "C\dir", "\\srv\share" gives "_UNC_\srv\share", "/a/b"
  /// gives "a/b", "vdisk:/x.img/a" gives "vdisk/x.img/a". Raises
  /// EInvalidArgumentValue for a path with a "." or ".." component, which
  /// would escape or alias the folder it is appended under.
  static std::string RemoveDriveIndicatorChar(std::string_view pPath);
  /// The name with "_yyyy-MM-dd_hh-nn-ss" before its extension(s), variables
  /// expanded, canonical; the folder is created with its parents. Raises
  /// EOSError when the folder cannot be created.
  static std::string FileNameWithDate(std::string_view pFileName);
  /// The display form of at most pLength characters.
  static std::string ShortenPath(std::string_view pPath, int pLength, char32_t pReplacement);
  static std::string ResolveShortCut(std::string_view pPath);

  /// A valid file name: the fixed invalid characters (":", "\", "/", "*",
  /// "?", "<", ">", "|", double quote, U+007F, TAB), then pAdditionalInvalidChars,
  /// then controls replaced by pNewChar (dropped when it is NUL); outer
  /// blanks and controls trimmed; trailing dots removed, and a name of dots
  /// alone ("." and "..") has each dot replaced, so the result never names
  /// the folder itself or its parent. With pDos8_3 cut to 8 characters with
  /// every "." replaced first. EInvalidArgumentValue when pNewChar is itself
  /// invalid in a name.
  static std::string GetValidFileName(std::string_view pFileName, char32_t pNewChar = U'_',
                                      bool pDos8_3 = false,
                                      std::string_view pAdditionalInvalidChars = {});
  static std::string GetValidDirectoryPath(std::string_view pPath, char32_t pNewChar = U'_');
  static std::string GetValidFilePath(std::string_view pPath, char32_t pNewChar = U'_');
  /// A name in the folder under which nothing existed, created as an empty
  /// file with O_EXCL in the same step, so two callers never get the same
  /// name: the name itself, else the name with " (2)", " (3)" ... before its
  /// extension. The file exists when this returns; the caller writes or
  /// replaces it. Raises EInvalidArgumentValue for a Windows-form folder or a
  /// name that is empty, contains "/" or is "."/".."; EOSError when the folder
  /// refuses the file; EArgumentException when no free number is found.
  /// Blocking (file system).
  static std::string GetUniqueFileName(std::string_view pFilePath, std::string_view pFileName);
  static std::string GetUniqueFileName(std::string_view pFullFileName);

  // --- Predicates and comparisons --------------------------------------------

  static bool IsPathDelimiter(std::string_view pPath, int pIndex) noexcept;
  static bool EndsWithPathDelimiter(std::string_view pPath) noexcept;
  static bool ContainsPathDelimiter(std::string_view pPath) noexcept;
  static bool IsNetworkRoot(std::string_view pPath) noexcept;
  static bool IsPath(std::string_view pString) noexcept;
  static bool IsShadowCopy(std::string_view pPath) noexcept;
  static bool IsVolumeGUID(std::string_view pPath) noexcept;
  static bool IsSystemVolumeInformationFolder(std::string_view pPath) noexcept;
  static bool IsRecycleBinFolder(std::string_view pPath) noexcept;
  static bool IsSystemCriticalFolder(std::string_view pPath);
  static bool Equals(std::string_view pPath1, std::string_view pPath2, bool pMakeCanonic = false,
                     bool pCheckAllPathConventions = false);
  static bool Equals(const TStringList& pPaths, std::string_view pPath, bool pMakeCanonic = false,
                     bool pCheckAllPathConventions = false);
  static bool IsContainedIn(const TStringList& pPaths, std::string_view pPath,
                            bool pMakeCanonic = false, bool pCheckAllPathConventions = false);
  static bool AreEqual(const TStringList& pPaths1, const TStringList& pPaths2,
                       bool pMakeCanonic = false, bool pCheckAllPathConventions = false);
  /// pSubPath lies below pPath ("/a/b" below "/a", not "/ab" below "/a").
  static bool IsSubPathOf(std::string_view pPath, std::string_view pSubPath,
                          bool pUnifyGivenPaths = false);
  static bool IsSubPathOf(const TStringList& pPaths, std::string_view pSubPath,
                          bool pUnifyGivenPaths = false);
  static bool ArePathsRelated(std::string_view pPath1, std::string_view pPath2);
  static bool ShareSameRoot(std::string_view pPath1, std::string_view pPath2);
  static bool ShareSameRoot(const TStringList& pPaths);
  static bool InSameFolder(std::string_view pPath1, std::string_view pPath2);
  static bool GetSuperiorPath(std::string_view pPath1, std::string_view pPath2, bool pPathsAreFiles,
                              std::string& pSuperiorPath);
};

} // namespace norvane
