// HTTP status errors: a status of 400 or more (with an optional OData error
// body) turned into the OS-error exception with the Windows code the callers
// branch on (not authenticated, access denied, not found, busy).
#pragma once

#include <string_view>

namespace norvane {

/// The resource text of a throttled request (429, 503); followed by
/// " (" + message + ")".
inline constexpr std::string_view cThrottledRequestText =
    "The request failed because the connection has been throttled by the server. Please try "
    "to perform the operation again later. Please consider to deactivate unused statistics as "
    "well to decrease the overall amount of data transferred.";

/// Returns for codes below 400. Otherwise raises EOSError with the status
/// text (plus " - " + the body's error code and ": " + its message, read
/// from an OData <m:error> or a JSON {"error": …} answer): 401 code 1244, 403 code 5, 404 and 500 code 2, 429 and 503 code
/// 170 with the translated throttling text, others code 1; a body code of
/// "-2147024860" raises EThresholdError with code 68 instead. Thread-safe.
void RaiseHTTPStatusError(int pStatusCode, std::string_view pStatusText,
                          std::string_view pResponseBody = {});

} // namespace norvane
