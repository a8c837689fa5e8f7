// Feeds arbitrary bytes to the reader of Azure Blob Storage's listings (what
// a server, or whoever answers in its place, sends) and to the error-code
// and date readers beside it: whatever the bytes, the reader answers a
// listing or raises its own EOSError, every entry has a name, and a date
// it reads lies in the years it accepts. A crash, a sanitizer report, another
// exception or a broken invariant is a finding.
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "sources/detail/AzureBlobListing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const std::string_view bytes(reinterpret_cast<const char*>(pData), pSize);
  try {
    const detail::TAzureBlobListing listing = detail::ParseAzureBlobListing(bytes);
    for (const detail::TAzureBlobEntry& entry : listing.Entries) {
      if (entry.Name.empty() || entry.Size < 0)
        std::abort();
    }
  } catch (const EOSError& error) {
    if (error.ErrorCode() != ERROR_INVALID_DATA)
      std::abort();
  }
  (void)detail::AzureErrorCode(bytes);
  if (std::optional<int64_t> time = detail::ParseAzureHttpDate(bytes)) {
    // 1601-01-01 to 9999-12-31.
    if (*time < -11644473600LL || *time > 253402300800LL)
      std::abort();
  }
  return 0;
}
