// What services/Curl.cpp asks of the network module (libnorvane-net.so,
// built from services/module/), the one part of the program that links
// libcurl and its TLS libraries: the program loads it on its first transfer
// or URL check, so a start that goes nowhere near the network does not load
// them. The module links none of the program's libraries, raises nothing
// but std::bad_alloc, and hands failures back as data.
#pragma once

#include "services/Curl.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace norvane::detail {

/// The module's file and its entry: `ICurlModule* NorvaneCurlModule(int
/// pVersion)`, null when pVersion is not cCurlModuleVersion.
inline constexpr std::string_view cCurlModuleFile = "libnorvane-net.so";
inline constexpr std::string_view cCurlModuleEntry = "NorvaneCurlModule";
/// Changes with every change of this header's types.
inline constexpr int cCurlModuleVersion = 4;

/// Why a transfer failed.
struct TCurlFailure {
  /// 0: no failure; else the WinInet-style code that EOSError carries.
  uint32_t Code = 0;
  /// The message without the caller's name, as libcurl gives it.
  std::string Reason;
  /// What the message names besides the reason.
  enum class TForm { CallerAndUrl, Caller, ReasonOnly } Form = TForm::CallerAndUrl;
  /// What a sink or the progress callback raised; passed on as it is.
  std::exception_ptr Raised;
};

class ICurlModule {
public:
  virtual ~ICurlModule() = default;
  /// Whether libcurl's parser takes pUrl as http or https with a host.
  virtual bool IsHttpUrl(const std::string& pUrl) const = 0;
  /// Runs the transfer of a checked URL (blocking; thread-safe). On failure
  /// pFailure tells why and the result is partial. The result's ContentType
  /// is the header's value as received (the caller splits it).
  virtual TCurlResult Perform(const TCurlRequest& pRequest, TCurlFailure& pFailure) const = 0;
  /// Submits one mail (blocking; thread-safe); returns false when the
  /// cancellation stopped it. On failure pFailure tells why.
  virtual bool SendMail(const TSmtpRequest& pRequest, TCurlFailure& pFailure) const = 0;
};

} // namespace norvane::detail
