// Version numbers and the version information of files (see Version.h).
#include "foundation/Version.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "platform/SystemInfo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <system_error>

// The program's version, set by the build (a compile definition); this is
// the one place that names it.
#ifndef NORVANE_VERSION_TEXT
#define NORVANE_VERSION_TEXT "0.1.0.0"
#endif

namespace norvane {

// Builds version values from text or from the old number form, orders them, and reports version
// items of files. File queries run from GetFileVersion or GetFileVersionFloat into GetFileInfo,
// which asks the process-wide cache first and on a miss has GetFileVersionInfo fill a record that
// it renders as one text. That text then goes through Parse, or is read directly as a decimal.
// CompareTo carries the whole order: the comparison methods and operators of the header all end
// there.
std::string_view EnumIdentifier(TFileInfoKey pKey) {
  switch (pKey) {
  case TFileInfoKey::fiAll:
    return "fiAll";
  case TFileInfoKey::fiVersionAll:
    return "fiVersionAll";
  case TFileInfoKey::fiFileVersion:
    return "fiFileVersion";
  case TFileInfoKey::fiProductVersion:
    return "fiProductVersion";
  case TFileInfoKey::fiInternalName:
    return "fiInternalName";
  case TFileInfoKey::fiProductName:
    return "fiProductName";
  }
  return {};
}

namespace {

/// A decimal 32-bit integer with an optional sign; false for anything else
/// (also for a number out of range).
bool TryParseInt32(std::string_view pText, int32_t& pValue) {
  // from_chars takes a leading minus but no plus, so the plus is dropped first.
  if (!pText.empty() && pText.front() == '+')
    pText.remove_prefix(1);
  if (pText.empty())
    return false;
  int32_t value = 0;
  auto [end, error] = std::from_chars(pText.data(), pText.data() + pText.size(), value);
  // from_chars stops at the first character it can't use and still reports success, so "5a" would
  // read as 5. Only a match that reaches the end of the text counts.
  if (error != std::errc() || end != pText.data() + pText.size())
    return false;
  // Written only on success; on failure the caller's variable keeps its old value.
  pValue = value;
  return true;
}

int CompareAsciiIgnoreCase(std::string_view pA, std::string_view pB) noexcept {
  const size_t length = std::min(pA.size(), pB.size());
  for (size_t i = 0; i < length; ++i) {
    // Compared as unsigned bytes, so bytes above 127 (UTF-8 text) rank after ASCII whatever the
    // sign of char.
    unsigned char a = static_cast<unsigned char>(pA[i]);
    unsigned char b = static_cast<unsigned char>(pB[i]);
    // Folding goes to lower case, which also fixes the place of "_" (95): before the letters (97
    // and up).
    if (a >= 'A' && a <= 'Z')
      a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z')
      b = static_cast<unsigned char>(b + 32);
    if (a != b)
      return a < b ? -1 : 1;
  }
  // The common length is equal, so the shorter text ranks first: "beta" comes before "beta 2".
  if (pA.size() == pB.size())
    return 0;
  return pA.size() < pB.size() ? -1 : 1;
}

// Compares instead of subtracting, since the difference of two distant 32-bit values can overflow.
int CompareNumbers(int32_t pA, int32_t pB) noexcept {
  return pA < pB ? -1 : (pA > pB ? 1 : 0);
}

bool IsExecutingFile(const std::string& pPath, const std::string& pExecutable) {
  // Without this an empty path would equal an unknown (empty) executable and get the program's
  // version.
  if (pExecutable.empty())
    return false;
  // Equal texts settle it without touching the disk, so this holds even if the file can't be
  // reached.
  if (pPath == pExecutable)
    return true;
  std::error_code error;
  // Catches other spellings of the same file, such as a relative path or a link. The overload with
  // an error code reports a missing file as an error instead of throwing, and that counts as a
  // different file.
  return std::filesystem::equivalent(pPath, pExecutable, error) && !error;
}

std::string Flag(bool pValue) {
  return pValue ? "-1" : "0";
}

} // namespace

TVersion TVersion::Create(int32_t pMajor, int32_t pMinor, int32_t pRevision, int32_t pBugfix) {
  TVersion version;
  version.Assign(pMajor, pMinor, pRevision, pBugfix);
  return version;
}

void TVersion::Assign(int32_t pMajor, int32_t pMinor, int32_t pRevision, int32_t pBugfix) {
  fMajor = pMajor;
  fMinor = pMinor;
  fRevision = pRevision;
  fBugfix = pBugfix;
}

TVersion TVersion::Parse(std::string_view pVersionStr) {
  std::string_view rest = Trim(pVersionStr);
  TVersion version;
  // In reading order, so the part's index picks the field to fill.
  int32_t* const parts[] = {&version.fMajor, &version.fMinor, &version.fRevision, &version.fBugfix};
  size_t index = 0;
  while (!rest.empty()) {
    const size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    const size_t blank = part.find(' ');
    bool last = false;
    if (blank != std::string_view::npos) {
      // Taken from rest, not from part, so that dots in the text survive: in "9.1 beta 2.5" the
      // second round has part "1 beta 2", but the text becomes "beta 2.5".
      version.fExtraInfo = std::string(rest.substr(blank + 1));
      part = part.substr(0, blank);
      last = true;
    }
    if (index < 4) {
      int32_t value = 0;
      *parts[index] = TryParseInt32(part, value) ? value : 0;
    }
    ++index;
    if (last || dot == std::string_view::npos)
      break;
    // After a closing dot ("9.") nothing is left and the loop ends; the parts not reached keep
    // their 0.
    rest.remove_prefix(dot + 1);
  }
  return version;
}

std::string TVersion::ToString() const {
  std::string text = std::to_string(fMajor) + "." + std::to_string(fMinor);
  if (fBugfix != 0)
    text += "." + std::to_string(fRevision) + "." + std::to_string(fBugfix);
  else if (fRevision != 0)
    text += "." + std::to_string(fRevision);
  if (!fExtraInfo.empty())
    text += " " + fExtraInfo;
  return text;
}

int TVersion::CompareTo(const TVersion& pVersion, bool pIgnoreBugfix) const {
  if (int result = CompareNumbers(fMajor, pVersion.fMajor))
    return result;
  if (int result = CompareNumbers(fMinor, pVersion.fMinor))
    return result;
  if (int result = CompareNumbers(fRevision, pVersion.fRevision))
    return result;
  if (!pIgnoreBugfix)
    if (int result = CompareNumbers(fBugfix, pVersion.fBugfix))
      return result;
  // A text marks a pre-release: it ranks below the release of the same
  // numbers.
  if (fExtraInfo.empty() != pVersion.fExtraInfo.empty())
    return fExtraInfo.empty() ? 1 : -1;
  // Two empty texts give 0. "Beta" and "beta" also give 0, so versions can be equal while their
  // ToString forms differ.
  return CompareAsciiIgnoreCase(fExtraInfo, pVersion.fExtraInfo);
}

double TVersion::ToNumber() const {
  // The casts keep the fractions: as integers 1 / 10 would be 0. For 9.1.5 the sum is 9 + 0.1 +
  // 0.05.
  return fMajor + static_cast<double>(fMinor) / 10 + static_cast<double>(fRevision) / 100;
}

TVersion TVersion::FromNumber(double pVersionNumber) {
  TVersion version;
  // Converting a NaN or a double outside the int32_t range to an integer is undefined, so such
  // input ends here.
  if (!std::isfinite(pVersionNumber) ||
      std::fabs(pVersionNumber) >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return Invalid();
  const double major = std::trunc(pVersionNumber);
  const double minorPart = (pVersionNumber - major) * 10;
  const double minor = std::trunc(minorPart);
  // Round half to even, as the old form was written.
  const double revision = std::nearbyint((minorPart - minor) * 10);
  version.fMajor = static_cast<int32_t>(major);
  version.fMinor = static_cast<int32_t>(minor);
  version.fRevision = static_cast<int32_t>(revision);
  // Needed for plain input too: 9.1 is stored slightly below 9.1, so the minor part truncates to 0
  // and the revision rounds to 10. The carry turns 9.0.10 into 9.1.0. It stops at the minor part
  // and never reaches the major part.
  if (version.fRevision > 9) {
    version.fMinor += version.fRevision / 10;
    version.fRevision %= 10;
  }
  return version;
}

// ---------------------------------------------------------------------------
// File versions

size_t TVersion::TVersionCacheKeyComparer::operator()(const TVersionCacheKey& pKey) const noexcept {
  // The item's number keeps the items of one path apart. A clash of hashes does no harm, as the
  // equality below compares both fields.
  return std::hash<std::string>()(pKey.Path + std::to_string(static_cast<int>(pKey.FileInfoKey)));
}

bool TVersion::TVersionCacheKeyComparer::operator()(const TVersionCacheKey& pA,
                                                    const TVersionCacheKey& pB) const noexcept {
  // Paths compare as text, so two spellings of one file have separate entries.
  return pA.FileInfoKey == pB.FileInfoKey && pA.Path == pB.Path;
}

std::string_view TVersion::ProgramVersionText() noexcept {
  return NORVANE_VERSION_TEXT;
}

std::string TVersion::ExecutingFile() {
  return TSystemInfo::ExecutablePath();
}

TVersion::TFileVersionInfo TVersion::GetFileVersionInfo(std::string_view pPath) {
  TFileVersionInfo info;
  const std::string executable = ExecutingFile();
  const std::string path = pPath.empty() ? executable : std::string(pPath);
  // The record is still in its initial state here: empty texts and false flags.
  if (!IsExecutingFile(path, executable))
    return info;
  // The running program: what a version resource would hold, from the build.
  info.FileVersion = std::string(ProgramVersionText());
  info.ProductVersion = info.FileVersion;
  info.ProductName = "Norvane";
  info.FileDescription = "Norvane";
  info.InternalName = "norvane";
  // Taken from the actual path, so a renamed program reports its present name.
  info.OriginalFileName = std::filesystem::path(executable).filename().string();
  info.FileFunction = "Application";
  return info;
}

std::shared_ptr<TVersion::TVersionCache> TVersion::GetProductVersionCache() {
  // Created once, on first use, by whichever thread comes first.
  static const std::shared_ptr<TVersionCache> cache = std::make_shared<TVersionCache>(
      TVersionCache::kNeverExpire, 0, TVersionCacheKeyComparer(), TVersionCacheKeyComparer());
  return cache;
}

std::string TVersion::GetFileInfo(TFileInfoKey pKeyInfo, std::string_view pPath,
                                  bool pKeepLastAccessTime, bool pUseCache) {
  (void)pKeepLastAccessTime; // no file is opened: its access time stays as it was
  // The empty path is resolved before the key is built, so it shares its entry with the program's
  // path given in full.
  TVersionCacheKey key{pKeyInfo, pPath.empty() ? ExecutingFile() : std::string(pPath)};
  std::string result;
  if (pUseCache && GetProductVersionCache()->TryGetValue(key, result))
    return result;

  const TFileVersionInfo info = GetFileVersionInfo(key.Path);
  switch (pKeyInfo) {
  case TFileInfoKey::fiAll: {
    const std::pair<const char*, std::string> lines[] = {
        {"CompanyName= ", info.CompanyName},           {"FileDescription= ", info.FileDescription},
        {"FileVersion= ", info.FileVersion},           {"InternalName= ", info.InternalName},
        {"LegalCopyRight= ", info.LegalCopyRight},     {"LegalTradeMarks= ", info.LegalTradeMarks},
        {"OriginalFileName= ", info.OriginalFileName}, {"ProductName= ", info.ProductName},
        {"ProductVersion= ", info.ProductVersion},     {"Comments= ", info.Comments},
        {"SpecialBuildStr= ", info.SpecialBuildStr},   {"PrivateBuildStr= ", info.PrivateBuildStr},
        {"FileFunction= ", info.FileFunction},         {"DebugBuild= ", Flag(info.DebugBuild)},
        {"PreRelease= ", Flag(info.PreRelease)},       {"SpecialBuild= ", Flag(info.SpecialBuild)},
        {"PrivateBuild= ", Flag(info.PrivateBuild)},   {"Patched= ", Flag(info.Patched)},
        {"InfoInferred= ", Flag(info.InfoInferred)},
    };
    for (const auto& [label, value] : lines) {
      // Puts the line break between lines only, so the text has none at its end.
      if (!result.empty())
        result += "\r\n";
      result += label;
      result += value;
    }
    break;
  }
  case TFileInfoKey::fiVersionAll:
    result = info.ProductVersion + " (" + info.FileVersion + ")";
    break;
  case TFileInfoKey::fiFileVersion:
    result = std::string(Trim(info.FileVersion));
    break;
  case TFileInfoKey::fiProductVersion:
    result = std::string(Trim(info.ProductVersion));
    break;
  case TFileInfoKey::fiInternalName:
    result = info.InternalName;
    break;
  case TFileInfoKey::fiProductName:
    result = info.ProductName;
    break;
  default:
    // Thrown before the Add below, so an unknown key leaves no entry.
    throw UnknownEnum(pKeyInfo);
  }
  // Without pUseCache the result is neither looked up nor stored.
  if (pUseCache)
    GetProductVersionCache()->Add(key, result);
  return result;
}

TVersion TVersion::GetFileVersion(std::string_view pPath, bool pKeepLastAccessTime) {
  // A file without a version gives 0.0, for which IsValid is true; callers can't use IsValid to
  // detect a missing version.
  return Parse(GetFileInfo(TFileInfoKey::fiFileVersion, pPath, pKeepLastAccessTime, true));
}

double TVersion::GetFileVersionFloat(std::string_view pFileName, bool pKeepLastAccessTime) {
  const std::string text =
      GetFileInfo(TFileInfoKey::fiFileVersion, pFileName, pKeepLastAccessTime, true);
  const size_t first = text.find('.');
  // Without a first dot the search is skipped, because npos + 1 wraps to 0 and would restart at
  // the beginning.
  const size_t second = first == std::string::npos ? first : text.find('.', first + 1);
  std::string number;
  if (second == std::string::npos) {
    // One part, or two ("9.1"): only the major part is read.
    number = text.substr(0, first);
  } else {
    const size_t third = text.find('.', second + 1);
    // For "9.1.5.1234" the dots are at 1, 3 and 5, so "9.1" and "5" join to "9.15". Without a
    // third dot, npos as the length takes the rest.
    number = text.substr(0, second) +
             text.substr(second + 1, third == std::string::npos ? third : third - second - 1);
  }
  double value = 0;
  // from_chars reads "." as the decimal point in every locale.
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || error != std::errc() || end != number.data() + number.size())
    return -1;
  return value;
}

bool TVersion::ResFileEqualsAppFileVersion(std::string_view pResFileExtension) {
  std::string executable = ExecutingFile();
  if (executable.empty())
    return false;
  if (executable.size() > 4 && SameText(executable.substr(executable.size() - 4), ".exe"))
    executable.resize(executable.size() - 4);
  const std::string companion = executable + "." + std::string(pResFileExtension);
  return GetFileVersion(companion).Equal(GetFileVersion({}), false);
}

} // namespace norvane
