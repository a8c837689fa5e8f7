// The program's version number (TVersion): four integer parts and an optional
// text, with parsing, text form, a total order, and the old number form that
// earlier settings stored; and the version information of files.
//
// Files on Linux carry no version resource. The running program's version
// comes from the build (NORVANE_VERSION_TEXT, one place: Version.cpp); any
// other file reports no version, as the failure path of the version routines
// says (empty texts, the version 0.0, the number -1).
#pragma once

#include "concurrency/GenericsCache.h"
#include "platform/Enums.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

/// Which item TVersion::GetFileInfo returns.
enum class TFileInfoKey : uint8_t {
  fiAll,
  fiVersionAll,
  fiFileVersion,
  fiProductVersion,
  fiInternalName,
  fiProductName,
};

inline std::string_view EnumTypeName(TFileInfoKey) {
  return "TFileInfoKey";
}
std::string_view EnumIdentifier(TFileInfoKey pKey);

/// A version number. A value type: copy it freely between threads.
///
/// Order: the four parts compare as numbers, a missing fourth part counting
/// as 0 (so 9.1.5 < 9.1.5.7); with equal numbers a version with a text (a
/// pre-release such as "beta") ranks below the same version without one, and
/// two texts compare ordinally without regard to ASCII letter case. The order
/// is total and transitive, so versions sort safely.
struct TVersion {
  int32_t fMajor = 0; ///< -1 marks the invalid version
  int32_t fMinor = 0;
  int32_t fRevision = 0;
  int32_t fBugfix = 0;    ///< the fourth part; 0 when none is given
  std::string fExtraInfo; ///< the text behind the numbers, such as "beta 2"

  /// The version information of a file, as its version resource gives it.
  struct TFileVersionInfo {
    std::string CompanyName;
    std::string FileDescription;
    std::string FileVersion;
    std::string InternalName;
    std::string LegalCopyRight;
    std::string LegalTradeMarks;
    std::string OriginalFileName;
    std::string ProductName;
    std::string ProductVersion;
    std::string Comments;
    std::string SpecialBuildStr;
    std::string PrivateBuildStr;
    std::string FileFunction;
    bool DebugBuild = false;
    bool PreRelease = false;
    bool SpecialBuild = false;
    bool PrivateBuild = false;
    bool Patched = false;
    bool InfoInferred = false;
  };

  /// The key of the version-text cache.
  struct TVersionCacheKey {
    TFileInfoKey FileInfoKey = TFileInfoKey::fiAll;
    std::string Path;
  };

  /// Hash and equality of cache keys: equal item and equal path. Paths
  /// compare case-sensitively, as path identity does on Linux.
  struct TVersionCacheKeyComparer {
    size_t operator()(const TVersionCacheKey& pKey) const noexcept;
    bool operator()(const TVersionCacheKey& pA, const TVersionCacheKey& pB) const noexcept;
  };

  using TVersionCache = TConcurrentCache<TVersionCacheKey, std::string, TVersionCacheKeyComparer,
                                         TVersionCacheKeyComparer>;

  static TVersion Create(int32_t pMajor, int32_t pMinor, int32_t pRevision, int32_t pBugfix);
  /// Sets the four parts; the text stays.
  void Assign(int32_t pMajor, int32_t pMinor, int32_t pRevision, int32_t pBugfix);
  void Assign(const TVersion& pVersion) { *this = pVersion; }

  /// Reads "9.1.5.1234", "9.1 beta 2", " 10.2.3.4 rc 1 ". The text is trimmed;
  /// parts end at "."; a part with a blank ends before it and everything after
  /// that blank is the extra text. Missing parts and parts that are no
  /// integer give 0, parts after the fourth are ignored. Never fails (an
  /// empty text gives 0.0, not the invalid version).
  static TVersion Parse(std::string_view pVersionStr);
  /// "9.1", "9.1.5", "9.1.0.7", "10.2.3.4 rc 1"; the invalid version is "-1.0".
  std::string ToString() const;

  /// Negative, 0 or positive (see the order above); pIgnoreBugfix leaves the
  /// fourth part out.
  int CompareTo(const TVersion& pVersion, bool pIgnoreBugfix = false) const;
  bool Equal(const TVersion& pVersion, bool pIgnoreBugfix = false) const {
    return CompareTo(pVersion, pIgnoreBugfix) == 0;
  }
  bool Greater(const TVersion& pVersion) const { return CompareTo(pVersion) > 0; }
  bool GreaterEqual(const TVersion& pVersion) const { return CompareTo(pVersion) >= 0; }
  bool Lesser(const TVersion& pVersion) const { return CompareTo(pVersion) < 0; }
  bool LesserEqual(const TVersion& pVersion) const { return CompareTo(pVersion) <= 0; }

  friend bool operator==(const TVersion& pA, const TVersion& pB) { return pA.Equal(pB); }
  friend bool operator!=(const TVersion& pA, const TVersion& pB) { return !pA.Equal(pB); }
  friend bool operator<(const TVersion& pA, const TVersion& pB) { return pA.Lesser(pB); }
  friend bool operator<=(const TVersion& pA, const TVersion& pB) { return pA.LesserEqual(pB); }
  friend bool operator>(const TVersion& pA, const TVersion& pB) { return pA.Greater(pB); }
  friend bool operator>=(const TVersion& pA, const TVersion& pB) { return pA.GreaterEqual(pB); }

  /// The old number form: major + minor / 10 + revision / 100. It loses the
  /// fourth part and the text, and a minor part or revision of 10 or more
  /// collides with others (9.1.12 and 9.2.2 give the same number), so it is
  /// never stored or compared; it exists for peers that still expect it.
  double ToNumber() const;
  /// Reads the old number form (settings written by earlier versions): the
  /// integer part is the major part, the first decimal the minor part, the
  /// rest rounded to an integer the revision, carrying into the minor part
  /// (9.15 gives 9.1.5, 2.999 gives 2.10; -1 gives the invalid version). The
  /// fourth part and the text stay empty.
  static TVersion FromNumber(double pVersionNumber);

  bool IsValid() const { return fMajor >= 0; }
  /// (-1, 0, 0, 0, empty).
  static TVersion Invalid() { return Create(-1, 0, 0, 0); }

  // File versions. Thread-safe.

  /// The version information of a file: the build's for the running
  /// program's own file, empty for every other file (and for a missing one).
  static TFileVersionInfo GetFileVersionInfo(std::string_view pPath);
  /// One item of a file's version information (an empty path: the running
  /// program). With pUseCache the process-wide cache answers for a path and
  /// item it saw before (empty texts are cached too). pKeepLastAccessTime is
  /// kept for callers: no file is opened to read a version here, so the
  /// access time never changes. Raises EUnknownEnumException for a key
  /// outside the enumeration.
  static std::string GetFileInfo(TFileInfoKey pKeyInfo, std::string_view pPath = {},
                                 bool pKeepLastAccessTime = false, bool pUseCache = true);
  /// Parse of the file version text (0.0 for a file without one).
  static TVersion GetFileVersion(std::string_view pPath, bool pKeepLastAccessTime = false);
  /// The file version as the old decimal number: the first two parts joined,
  /// then the third part's digits appended (9.1.5.1234 gives 9.15, 9.1.12.0
  /// gives 9.112, 9.1 gives 9); -1 without a version. Lossy like ToNumber.
  static double GetFileVersionFloat(std::string_view pFileName, bool pKeepLastAccessTime = false);
  /// Whether the companion file (the running program's path with ".exe"
  /// removed, "." and the extension) has the program's own file version,
  /// all four parts compared. False for a companion without a version.
  static bool ResFileEqualsAppFileVersion(std::string_view pResFileExtension);
  /// The process-wide version-text cache (never expires during a run).
  static std::shared_ptr<TVersionCache> GetProductVersionCache();

  /// The running program's version as the build set it.
  static std::string_view ProgramVersionText() noexcept;
  /// The path of the running program's file; empty when it cannot be read.
  static std::string ExecutingFile();
};

} // namespace norvane
