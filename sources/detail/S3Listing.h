// The answers of Amazon S3 (XML documents from outside) read into plain
// records: one page of ListObjectsV2 with its objects, the virtual folders
// of a listing with a delimiter and the token of the next page; the buckets
// of ListBuckets; the upload id of a started multipart upload and whether
// its completion was accepted; the code and message of an error answer. Pure; used by
// sources/S3Storage.cpp and fuzzed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::detail {

struct TS3Entry {
  /// The whole key within the bucket ("dir/b c.txt"), decoded; for a
  /// virtual folder its prefix, ending with the delimiter.
  std::string Key;
  bool Prefix = false;
  int64_t Size = 0;
  /// Seconds since 1970 (UTC); nullopt when the answer had none or an
  /// unreadable one.
  std::optional<int64_t> LastModified;
};

struct TS3Listing {
  std::vector<TS3Entry> Entries;
  /// Empty on the last page.
  std::string NextContinuationToken;
};

struct TS3Bucket {
  std::string Name;
  std::optional<int64_t> Created;
};

struct TS3BucketList {
  std::vector<TS3Bucket> Buckets;
  /// Empty on the last page.
  std::string ContinuationToken;
};

struct TS3ErrorInfo {
  std::string Code;
  std::string Message;
  /// The region an answer of a bucket in another region names; empty else.
  std::string Region;
};

/// Reads a ListBucketResult. Keys and prefixes of an answer that says
/// <EncodingType>url</EncodingType> are decoded ("+" a space). A page that
/// says it is truncated but names no next token raises, so that a walk
/// never asks for the same page again. Raises EOSError 13
/// (ERROR_INVALID_DATA) "The object listing could not be read: ..." for a
/// document that is not such a listing. Never reads past pXml.
TS3Listing ParseS3ObjectListing(std::string_view pXml);

/// Reads a ListAllMyBucketsResult; the same error for another document.
TS3BucketList ParseS3BucketList(std::string_view pXml);

/// The UploadId of an InitiateMultipartUploadResult. Raises EOSError 13
/// "The multipart upload could not be started: ..." for another document
/// or an id that is empty or not plain printable text.
std::string ParseS3UploadId(std::string_view pXml);

/// Whether the answer of CompleteMultipartUpload is its result. The
/// service may answer 200 and still fail while it assembles the parts:
/// then the body is an <Error>, which this raises as EOSError 13 "The
/// multipart upload could not be completed: CODE MESSAGE"; another document too.
void CheckS3CompleteAnswer(std::string_view pXml);

/// The code, message and region of an <Error> answer; empty fields when the
/// text is none.
TS3ErrorInfo ParseS3Error(std::string_view pXml);

/// An ISO 8601 time in UTC ("2009-10-12T17:50:30.000Z") as seconds since
/// 1970; nullopt when it is none or lies outside 1601 to 9999.
std::optional<int64_t> ParseS3Time(std::string_view pText);

} // namespace norvane::detail
