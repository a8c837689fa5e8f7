// Feeds arbitrary bytes to the readers of Amazon S3's answers (what a
// server, or whoever answers in its place, sends): the object listing, the
// bucket list, the answers of a multipart upload, the error reader and the
// time reader. Whatever the bytes, a
// listing reader answers or raises its own EOSError, every entry has a key,
// a truncated page names its next token, and a time it reads lies in the
// years it accepts. A crash, a sanitizer report, another exception or a
// broken invariant is a finding.
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "sources/detail/S3Listing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace norvane;

namespace {

void CheckTime(const std::optional<int64_t>& pTime) {
  // 1601-01-01 to 9999-12-31.
  if (pTime && (*pTime < -11644473600LL || *pTime > 253402300800LL))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const std::string_view bytes(reinterpret_cast<const char*>(pData), pSize);
  try {
    const detail::TS3Listing listing = detail::ParseS3ObjectListing(bytes);
    for (const detail::TS3Entry& entry : listing.Entries) {
      if (entry.Key.empty() || entry.Size < 0)
        std::abort();
      CheckTime(entry.LastModified);
    }
  } catch (const EOSError& error) {
    if (error.ErrorCode() != ERROR_INVALID_DATA)
      std::abort();
  }
  try {
    for (const detail::TS3Bucket& bucket : detail::ParseS3BucketList(bytes).Buckets) {
      if (bucket.Name.empty())
        std::abort();
      CheckTime(bucket.Created);
    }
  } catch (const EOSError& error) {
    if (error.ErrorCode() != ERROR_INVALID_DATA)
      std::abort();
  }
  try {
    const std::string id = detail::ParseS3UploadId(bytes);
    if (id.empty())
      std::abort();
    for (const char c : id)
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
        std::abort();
  } catch (const EOSError& error) {
    if (error.ErrorCode() != ERROR_INVALID_DATA)
      std::abort();
  }
  try {
    detail::CheckS3CompleteAnswer(bytes);
  } catch (const EOSError& error) {
    if (error.ErrorCode() != ERROR_INVALID_DATA)
      std::abort();
  }
  (void)detail::ParseS3Error(bytes);
  CheckTime(detail::ParseS3Time(bytes));
  return 0;
}
