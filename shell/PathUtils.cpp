// The operations of TPathUtils that need more than path text: the address
// expressions (PCRE2, compiled once), the long-path form and the reparse-point
// test of an entry.
#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include "shell/PathUtils.h"

#include "foundation/PathUtils.h"
#include "platform/FileSystem.h"

#include <pcre2.h>

namespace norvane {

const std::string_view cURLExpression =
    R"re(^(([a-zA-Z0-9]{2,}:[^\\{}|^~\[\]`<>#%"])|(file:\\)))re";

const std::string_view cIPv4Expression =
    R"re(^(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)$)re";

const std::string_view cIPv6Expression =
    R"re(^\s*((([0-9A-Fa-f]{1,4}:){7}([0-9A-Fa-f]{1,4}|:))|(([0-9A-Fa-f]{1,4}:){6}(:[0-9A-Fa-f]{1,4}|((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:))|(([0-9A-Fa-f]{1,4}:){5}(((:[0-9A-Fa-f]{1,4}){1,2})|:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:))|(([0-9A-Fa-f]{1,4}:){4}(((:[0-9A-Fa-f]{1,4}){1,3})|((:[0-9A-Fa-f]{1,4})?:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){3}(((:[0-9A-Fa-f]{1,4}){1,4})|((:[0-9A-Fa-f]{1,4}){0,2}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){2}(((:[0-9A-Fa-f]{1,4}){1,5})|((:[0-9A-Fa-f]{1,4}){0,3}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){1}(((:[0-9A-Fa-f]{1,4}){1,6})|((:[0-9A-Fa-f]{1,4}){0,4}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(:(((:[0-9A-Fa-f]{1,4}){1,7})|((:[0-9A-Fa-f]{1,4}){0,5}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:)))(%.+)?\s*$)re";

namespace {

// One compiled expression, shared by every thread (PCRE2's compiled code is
// read-only during a match; each match has its own match data).
class TAddressExpression {
public:
  explicit TAddressExpression(std::string_view pPattern) noexcept {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // Ignore-case only: no Unicode properties, so \d and \s stay ASCII (an
    // Arabic-Indic digit is no octet). "$" matches only at the very end, so
    // a trailing line break is no part of a valid address.
    fCode =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pPattern.data()), pPattern.size(),
                      PCRE2_CASELESS | PCRE2_DOLLAR_ENDONLY | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF,
                      &errorCode, &errorOffset, nullptr);
  }
  TAddressExpression(const TAddressExpression&) = delete;
  TAddressExpression& operator=(const TAddressExpression&) = delete;
  ~TAddressExpression() { pcre2_code_free(fCode); }

  /// False when the text does not match or cannot be matched.
  bool Matches(std::string_view pText) const noexcept {
    if (fCode == nullptr)
      return false;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(fCode, nullptr);
    if (data == nullptr)
      return false;
    const int rc =
        pcre2_match(fCode, reinterpret_cast<PCRE2_SPTR>(pText.empty() ? "" : pText.data()),
                    pText.size(), 0, 0, data, nullptr);
    pcre2_match_data_free(data);
    return rc >= 0;
  }

private:
  pcre2_code* fCode = nullptr;
};

} // namespace

std::string TPathUtils::GetUnicodeAPICallPath(std::string_view pPath, bool pPathIsCanonic,
                                              bool pForce) {
  return TPath::GetUnicodeAPICallPath(pPath, pPathIsCanonic, pForce);
}

bool TPathUtils::IsValidIPv4(std::string_view pAddress) noexcept {
  static const TAddressExpression sExpression(cIPv4Expression);
  return pAddress.find('.') != std::string_view::npos && sExpression.Matches(pAddress);
}

bool TPathUtils::IsValidIPv6(std::string_view pAddress) noexcept {
  static const TAddressExpression sExpression(cIPv6Expression);
  return pAddress.find(':') != std::string_view::npos && sExpression.Matches(pAddress);
}

bool TPathUtils::IsValidIP(std::string_view pAddress) noexcept {
  return IsValidIPv4(pAddress) || IsValidIPv6(pAddress);
}

bool TPathUtils::IsReparsePoint(std::string_view pPath) {
  // A Windows-form text names no entry of this system; a native path needs
  // no long-path form, however long it is.
  if (pPath.empty() || IsWindowsFormPath(pPath) || IsVDiskPath(pPath))
    return false;
  std::string_view path = pPath;
  if (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  TFileStatus status;
  if (GetFileStatus(path, false, status).Failed())
    return false;
  return (status.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace norvane
