// The text rules of paths that the path utilities (foundation/PathUtils.h)
// build on: rooted tests, joining, removing "." and "..", the long-path and
// UNC forms, URLs and ZIP containers inside paths. They sit here, below the
// shell layer and the file operations that use them too, so that foundation
// can apply them without reaching up.
//
// Two families of paths meet in this program:
// - native paths (POSIX): begin with "/" (or are "vdisk:" image roots); the
//   only delimiter is "/", a "\" is an ordinary character of a name, and two
//   paths that differ in letter case are two paths;
// - Windows-form paths (stored settings, remote sources, import files): begin
//   with a drive letter and ":" or with "\"; "\" and "/" both delimit, and
//   letter case is ignored.
// Any other text (a relative path) accepts both delimiters and keeps case.
// Every routine here is pure text unless it says otherwise, reentrant and
// safe from any thread; none reads outside the text it is given.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

/// The prefix of a root that names an NTFS image file or an unmounted block
/// device ("vdisk:/data/disk.img"); its entries continue with "/".
inline constexpr std::string_view cVDiskPrefix = "vdisk:";
inline constexpr std::string_view cLongPathPrefix = "\\\\?\\";
inline constexpr std::string_view cLongUNCPrefix = "\\\\?\\UNC\\";

// ---------------------------------------------------------------------------
// Foreign names
//
// A name that does not come from the kernel (the $FILE_NAME of an NTFS
// volume read from its blocks, the name in a remote source's answer) may be
// what no native name can be: hold "/" or a NUL character, or be empty, "."
// or "..". Joined into a path as it stands, such a name leads out of its
// folder or cuts the path short, and a file operation then acts on another
// file. Foreign names therefore enter the program escaped, once, where they
// are read; the escaped form is itself a native name, visible and
// reversible:
// - "/" is written "%2F" and a NUL character "%00";
// - the name "." is written "%2E", ".." is "%2E%2E" and the empty name "%";
// - so that a name that already looks escaped stays distinguishable, a "%"
//   followed by "2F", "00", "2E" or "25" is written "%25", and so is the
//   name "%" itself ("a%2Fb" is shown "a%252Fb", the name "a/b" "a%2Fb");
// - everything else stays as it is: "100%.txt" and "My%20File" are shown
//   as they are, and so is every name that needs none of this.
// Unescaping reads "%2F", "%00", "%2E" and "%25" (upper-case, as written)
// and the name "%"; any other "%" is a character of the name.

/// A name a native folder can hold: not empty, no "/", no NUL character,
/// neither "." nor "..". Pure.
bool IsNativeName(std::string_view pName) noexcept;
/// Whether EscapeForeignName would change the name. Cheap: a scan for "/",
/// "%" and NUL; names from a volume go through it one by one. Pure.
bool ForeignNameNeedsEscape(std::string_view pName) noexcept;
/// The name in its escaped form (rules above); unchanged, and nothing
/// allocated, when ForeignNameNeedsEscape is false. Pure.
void EscapeForeignName(std::string& pName);
std::string EscapedForeignName(std::string_view pName);
/// The real name of an escaped name (the inverse of EscapeForeignName).
/// Pure.
std::string UnescapeForeignName(std::string_view pEscaped);
/// Whether the real name behind an escaped name is a native name, i.e.
/// whether a file of that name can exist in a native folder. Pure.
bool EscapedNameIsNative(std::string_view pEscaped) noexcept;
/// The native path of a path whose names after the first pRootLength bytes
/// are escaped foreign names ("/" delimits): each of those names is
/// unescaped. False, and pNative untouched, when one of them is no native
/// name; pBadName then gets that (escaped) name. Pure.
bool NativePathOfEscapedNames(std::string_view pPath, size_t pRootLength, std::string& pNative,
                              std::string* pBadName = nullptr);

/// The path begins with "vdisk:" (case-sensitive).
bool IsVDiskPath(std::string_view pPath) noexcept;
/// A native path: begins with "/" or is a "vdisk:" path.
bool IsNativePath(std::string_view pPath) noexcept;
/// A Windows-form path: begins with a drive letter and ":" or with "\".
bool IsWindowsFormPath(std::string_view pPath) noexcept;
/// Whether the character is a delimiter in pPath: only "/" in a native path,
/// "\" and "/" in any other.
bool IsDelimiterIn(std::string_view pPath, char pChar) noexcept;
/// Whether two paths compare ignoring case: only when both are Windows-form.
bool PathsIgnoreCase(std::string_view pPath1, std::string_view pPath2) noexcept;
/// Equality and prefix test under that case rule.
bool SamePathText(std::string_view pPath1, std::string_view pPath2) noexcept;
bool StartsWithPathText(std::string_view pPath, std::string_view pPrefix) noexcept;
/// Byte index of the first occurrence under that case rule, or npos.
size_t FindPathText(std::string_view pPath, std::string_view pPart) noexcept;

/// Path rules of the shell namespace layer (class functions on texts).
class TPathUtils {
public:
  /// A URL: at least 4 characters, second character neither ":" nor "\", a
  /// scheme of two or more ASCII letters or digits, ":" and a character other
  /// than backslash, "{", "}", "|", "^", "~", "[", "]", backquote, "<", ">",
  /// "#", "%" and double quote (a blank is allowed); or "file:\" (in any
  /// case, as the scheme is). A "vdisk:"
  /// path is a root, never a URL.
  static bool IsURL(std::string_view pPath) noexcept;
  /// Longer than 3 characters and begins with "\\?\" (case-sensitive).
  static bool IsUnicodeAPICallPath(std::string_view pPath) noexcept;
  /// "\\?\UNC\x" (UNC in any case) gives "\\x", "\\?\x" gives "x"; others
  /// unchanged. Stored data may carry these prefixes; Linux needs none.
  static std::string RevertUnicodeAPICallPath(std::string_view pPath);
  /// At least 2 characters, the second ":", the first an ASCII letter.
  static bool StartsWithDriveLetter(std::string_view pPath) noexcept;
  /// A URL, a text beginning with "\\", a drive root or drive path ("C:",
  /// "C:\x"), a volume GUID name, a native absolute path ("/x") or a
  /// "vdisk:" path.
  static bool IsRooted(std::string_view pPath) noexcept;
  /// Joins base and relative part. Both empty: EArgumentException "Both
  /// parameters (BasePath and RelativePath) are empty.". An empty relative
  /// part gives the base; an empty base or a rooted relative part gives the
  /// relative part; else a leading "./" (or ".\") and then one leading
  /// delimiter are removed from the relative part and the two are joined
  /// with the base's delimiter ("/" for native, "\" else) unless the base
  /// ends with a delimiter.
  static std::string Combine(std::string_view pBasePath, std::string_view pRelativePath);
  /// "." and ".." removed with the path's own delimiter ("/" for native
  /// paths and relative texts, "\" and "/" in Windows-form paths), as the
  /// two-argument form does.
  static std::string RemoveRelativeParts(std::string_view pPath);
  /// Split at pDelimiter: "." parts dropped, each ".." dropped with the part
  /// before it; joined again. The root is a floor that ".." never removes
  /// ("/", "\", "X:", a volume name, "vdisk:", the server and share of a UNC
  /// path, the root of a long path: "\\srv\share\..\x" gives
  /// "\\srv\share\x"); a ".." at the floor is dropped. A relative path stays
  /// relative and keeps a ".." it cannot resolve ("..\x" stays "..\x",
  /// "a\.\b\..\c" gives "a\c"). A bare "X:" gets the delimiter appended.
  static std::string RemoveRelativeParts(std::string_view pPath, char pDelimiter);
  /// The canonical form: a URL unchanged; "C:x" becomes "C:\x"; a relative
  /// path is made absolute against the current folder; "." and ".." removed;
  /// runs of delimiters collapsed (a leading "\\" of a UNC path kept, an IPv6
  /// UNC host rewritten to its ".ipv6-literal.net" name); a trailing "\*" of
  /// a Windows-form path loses the "*" unless the path is "\\*". Native
  /// names are kept byte for byte. Never raises for ordinary text.
  static std::string MakeCanonic(std::string_view pPath);
  /// The process's current folder (empty when it cannot be read).
  static std::string GetCurrentDir();
  /// The mount point of the current folder.
  static std::string GetCurrentDrive();
  /// The display path of the computer's drives folder when the path begins
  /// with it. Linux has no such folder: always empty.
  static std::string GetSpecialFolderRoot(std::string_view pPath);

  // The operations below need the address expressions and the file system;
  // they are defined by the shell layer (shell/PathUtils.cpp) and reached
  // through shell/PathUtils.h. Code below the shell layer does not call them.

  /// TPath::GetUnicodeAPICallPath: identity for native paths.
  static std::string GetUnicodeAPICallPath(std::string_view pPath, bool pPathIsCanonic,
                                           bool pForce);
  /// A dotted IPv4 address of four decimal octets 0..255.
  static bool IsValidIPv4(std::string_view pAddress) noexcept;
  /// An IPv6 address in any compressed form, with an optional IPv4 tail and
  /// zone suffix ("%eth0"), blanks allowed around it.
  static bool IsValidIPv6(std::string_view pAddress) noexcept;
  static bool IsValidIP(std::string_view pAddress) noexcept;
  /// The entry at the path is itself a reparse point (on Linux: a symbolic
  /// link; the link is not followed). False for a missing entry, one that
  /// cannot be read and for Windows-form texts, which name no local entry.
  /// Blocking (one statx).
  static bool IsReparsePoint(std::string_view pPath);
};

/// The UNC tests of the shell's path list (TVellPathList in shell/PathList.h
/// derives from this class, so they are TVellPathList::IsUNCPath there too).
class TPathListRules {
public:
  /// Longer than 2 characters, begins with "\\" and either is no long-path
  /// path and has a further "\" from position 3 on, or is longer than 7
  /// characters and begins with "\\?\UNC\" (UNC in any case).
  static bool IsUNCPath(std::string_view pPath) noexcept;
  /// Longer than 2 characters, begins with "\\", no further "\" once one
  /// trailing delimiter is removed, no "*" or "?".
  static bool IsUncServer(std::string_view pPath) noexcept;
};

/// Equal once trailing delimiters are removed (ignoring case for
/// Windows-form paths).
bool SamePath(std::string_view pPath1, std::string_view pPath2) noexcept;
/// How deep pPath lies below the location pLocation: 1 for an entry directly
/// in it, 2 for one in a sub-folder of it, and so on; 0 when it does not lie
/// below it (a location is not below itself, "/a/bc" is not below "/a/b").
/// The location is a literal path compared by path identity: native paths
/// byte for byte ("Docs" and "docs" are two folders), Windows-form paths
/// ignoring letter case; "*", "?" and "%NAME%" are characters of its names.
/// The location's family decides what delimits; trailing delimiters of
/// either path are ignored. Pure; allocates nothing.
size_t DepthBelowLocation(std::string_view pPath, std::string_view pLocation) noexcept;
/// The path is its own drive part: "C:", "C:\", "\\srv\share", a mount point
/// ("/", "/mnt/usb") or a "vdisk:" image root. Reads the mount table.
bool IsDriveRootPath(std::string_view pPath);
/// The path without trailing delimiter is a drive letter and ":". Linux maps
/// no drive letters to network shares, so pExcludeNetworkDrives changes
/// nothing here.
bool IsDriveLetterPath(std::string_view pPath, bool pExcludeNetworkDrives = false) noexcept;
/// The extension of the path equals pExtension (a leading dot added when
/// missing), ignoring case.
bool HasFileExtension(std::string_view pPath, std::string_view pExtension) noexcept;
/// The text with "%NAME%" environment variables expanded and the placeholders
/// %DATE% (yyyy-mm-dd), %TIME% (hh-nn-ss) and %MYDOCUMENTS% ($XDG_DOCUMENTS_DIR,
/// else the documents folder of user-dirs.dirs, else $HOME/Documents)
/// replaced, placeholders in any letter case; an environment variable of a
/// placeholder's name wins over it. Unknown names stay as written.
std::string ExpandPathVariables(std::string_view pText);

/// The path cut after its first component that ends in ".zip" (ignoring
/// case); empty when it has none. Windows-form paths get "\" for "/" first,
/// native paths keep their text. Pure text.
std::string GetZipContainerPath(std::string_view pPath);
/// The ZIP container part of the path names an existing ZIP file (a regular
/// file that begins with a ZIP signature). Raises EOSError with the path when
/// the file exists but cannot be read. Reads the file system.
bool IsZipFilePath(std::string_view pPath);

} // namespace norvane
