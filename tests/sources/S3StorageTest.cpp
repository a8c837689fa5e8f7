// The Amazon S3 service against s3rver, a local S3 server that checks the
// signatures, started once for the suite: listings, transfers and refusals
// checked against the server's state as botocore (an independent client)
// reads and writes it; the signature checked against botocore's for the
// same request; the answer readers alone and against a server that answers
// what no S3 server would.
#include "sources/S3Storage.h"

#include "model/HierarchicalObject.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "settings/CredentialStore.h"
#include "sources/detail/S3Listing.h"
#include "sources/detail/S3Signing.h"
#include "tests/sources/RemoteStorageTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/S3rverServer.h"
#include "tests/support/SuiteServerTest.h"
#include "tests/support/SettingsScope.h"
#include "tests/support/ShellCommands.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using storagetest::Item;
using storagetest::CodeOf;
using storagetest::Sorted;
using storagetest::Walk;
using test::cS3rverAccessKey;
using test::cS3rverSecretKey;

std::shared_ptr<TCredentialStore> StoreWith(const std::string& pHost, const std::string& pSecret) {
  auto store = std::make_shared<TCredentialStore>(nullptr);
  TURL url = TURL::Empty();
  url.Protocol = "s3";
  url.Host = pHost;
  url.Username = cS3rverAccessKey;
  url.Password = pSecret;
  store->StoreCredentials(url, false);
  return store;
}

/// Bytes that no two parts share, so that a part out of place shows.
std::string Noise(size_t pSize, unsigned pSeed) {
  std::mt19937 random(pSeed);
  std::string bytes(pSize, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  return bytes;
}

/// The tuning of the upload tests: parts of S3's smallest size above 8 MiB,
/// retried at once.
struct TTuningScope {
  explicit TTuningScope(std::function<void(int)> pAfterPart = {}) {
    TS3UploadTuning tuning;
    tuning.MultipartThreshold = 8u << 20;
    tuning.PartSize = 5u << 20;
    tuning.RetryPause = std::chrono::milliseconds(0);
    tuning.AfterPart = std::move(pAfterPart);
    SetS3UploadTuning(tuning);
  }
  ~TTuningScope() { SetS3UploadTuning(std::nullopt); }
};

// --- without a server ------------------------------------------------------------------

TEST(S3FormsTest, PartsKeepWithinS3sLimits) {
  constexpr uint64_t mib = 1u << 20;
  struct TCase {
    uint64_t Size;
    uint64_t Minimum;
    uint64_t Expected;
  };
  for (const TCase& c : {TCase{20 * mib, 5 * mib, 5 * mib}, TCase{20 * mib, 1, 5 * mib},
                         TCase{100 * mib, 16 * mib, 16 * mib},
                         // 10,000 parts of 16 MiB hold 156 GiB; beyond, the parts grow.
                         TCase{200ull << 30, 16 * mib, 21 * mib},
                         TCase{detail::cS3MaximumObjectSize, 16 * mib, 525 * mib}}) {
    const uint64_t part = detail::S3PartSize(c.Size, c.Minimum);
    EXPECT_EQ(part, c.Expected) << c.Size;
    EXPECT_LE((c.Size + part - 1) / part, detail::cS3MaximumParts) << c.Size;
    EXPECT_LE(part, detail::cS3MaximumPartSize);
  }
}

TEST(S3FormsTest, LocationsSplitIntoBucketAndKey) {
  struct TCase {
    const char* Path;
    const char* Host;
    const char* Bucket;
    const char* Key;
  };
  for (const TCase& c : {TCase{"s3://b", "b", "b", ""}, TCase{"s3://b/dir/x y", "b", "b", "dir/x y"},
                         TCase{"S3://AKIA@b//k", "b", "b", "k"}, TCase{"s3://*", "*", "", ""},
                         TCase{"s3://", "*", "", ""}, TCase{"s3://*/b/k/l", "*", "b", "k/l"}}) {
    std::string host, bucket, key;
    ASSERT_TRUE(TS3RemoteStorageService::SplitLocation(c.Path, host, bucket, key)) << c.Path;
    EXPECT_EQ(host, c.Host) << c.Path;
    EXPECT_EQ(bucket, c.Bucket) << c.Path;
    EXPECT_EQ(key, c.Key) << c.Path;
  }
  std::string host, bucket, key;
  EXPECT_FALSE(TS3RemoteStorageService::SplitLocation("azureblob://a@c/x", host, bucket, key));
  EXPECT_EQ(CodeOf([] { TS3RemoteStorageService::ForLocation("/local/path"); }),
            static_cast<uint32_t>(ERROR_INVALID_NAME));
}

TEST(S3FormsTest, TheFactoryKnowsTheProtocolAndMakesTheWalkOfALocation) {
  RegisterS3Enumerator();
  std::vector<std::string> protocols;
  THierarchicalEnumeratorFactory::GetKnownEnumeratorsProtocols(protocols);
  EXPECT_NE(std::find(protocols.begin(), protocols.end(), "s3:"), protocols.end());
  std::shared_ptr<IHierarchicalEnumerator> walk =
      THierarchicalEnumeratorFactory::CreateForPath("s3://bucket/dir/", {}, true);
  auto s3 = std::dynamic_pointer_cast<TS3Enumerator>(walk);
  ASSERT_NE(s3, nullptr);
  EXPECT_EQ(s3->GetEnumeratedPath(), "s3://bucket/dir");
  TS3RemoteStorageService::ForgetLocations();
}

TEST(S3FormsTest, TheSignatureIsBotocoresForTheSameRequest) {
  if (std::system("python3 -c 'import botocore' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-botocore is missing";
  struct TCase {
    std::string Key;
    std::vector<std::pair<std::string, std::string>> Query;
    std::string Region;
  };
  const std::vector<TCase> cases = {
      {"", {{"list-type", "2"}, {"prefix", "a b/"}, {"delimiter", "/"}}, "us-east-1"},
      {"dir/with space+plus%percent.txt", {}, "eu-central-1"},
      {"\xC3\xBC" "ber/\xE6\x97\xA5\xE6\x9C\xAC.txt", {{"continuation-token", "1/+=x"}}, "us-east-1"},
  };
  for (const TCase& c : cases) {
    detail::TS3SignedRequest request;
    request.Method = "GET";
    request.EncodedPath = "/bucket/" + detail::S3EncodePath(c.Key);
    request.Query = c.Query;
    request.Headers = {{"host", "127.0.0.1:4568"},
                       {"x-amz-date", "20250102T030405Z"},
                       {"x-amz-content-sha256", std::string(detail::cS3EmptyPayloadHash)}};
    const std::string ours =
        detail::S3Authorization("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                c.Region, "s3", "20250102T030405Z", request);
    std::string url = "http://127.0.0.1:4568" + request.EncodedPath;
    if (!c.Query.empty())
      url += "?" + detail::S3CanonicalQuery(c.Query);
    int status = 0;
    std::string theirs = test::CommandOutput(
        "python3 '" + test::SourceDir() + "/tests/sources/S3Client.py' - AKIDEXAMPLE "
        "'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY' sign GET " + test::TS3rverServer::Quoted(url) +
        " 20250102T030405Z " + c.Region, status);
    while (!theirs.empty() && theirs.back() == '\n')
      theirs.pop_back();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ours, theirs) << c.Key;
  }
}

TEST(S3ListingTest, ReadsObjectsFoldersTokensAndEncodedKeys) {
  const detail::TS3Listing listing = detail::ParseS3ObjectListing(
      R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
<Name>b</Name><EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>
<Contents><Key>a+b%2Bc%25.txt</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified><Size>434234</Size></Contents>
<Contents><Key>bad-size</Key><Size>-1</Size><LastModified>never</LastModified></Contents>
<Contents><Key></Key><Size>1</Size></Contents>
<CommonPrefixes><Prefix>photos%2F2006/</Prefix></CommonPrefixes>
<NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken></ListBucketResult>)");
  ASSERT_EQ(listing.Entries.size(), 3u);
  EXPECT_EQ(listing.Entries[0].Key, "a b+c%.txt");
  EXPECT_EQ(listing.Entries[0].Size, 434234);
  EXPECT_EQ(listing.Entries[0].LastModified, 1255369830);
  EXPECT_EQ(listing.Entries[1].Size, 0);
  EXPECT_FALSE(listing.Entries[1].LastModified);
  EXPECT_EQ(listing.Entries[2].Key, "photos/2006/");
  EXPECT_TRUE(listing.Entries[2].Prefix);
  EXPECT_EQ(listing.NextContinuationToken, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");
  // Without the encoding the keys stand as they are.
  EXPECT_EQ(detail::ParseS3ObjectListing(
                "<ListBucketResult><Contents><Key>a+b%2B</Key></Contents></ListBucketResult>")
                .Entries.at(0)
                .Key,
            "a+b%2B");
  for (const char* bad :
       {"", "<ListBucketResult>", "<Error><Code>x</Code></Error>", "not xml at all",
        "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>"})
    EXPECT_EQ(CodeOf([&] { detail::ParseS3ObjectListing(bad); }),
              static_cast<uint32_t>(ERROR_INVALID_DATA))
        << bad;
  const detail::TS3BucketList buckets = detail::ParseS3BucketList(
      "<ListAllMyBucketsResult><Buckets><Bucket><Name>one</Name><CreationDate>2020-01-02T03:04:05Z"
      "</CreationDate></Bucket><Bucket><Name/></Bucket></Buckets></ListAllMyBucketsResult>");
  ASSERT_EQ(buckets.Buckets.size(), 1u);
  EXPECT_EQ(buckets.Buckets[0].Name, "one");
  EXPECT_EQ(buckets.Buckets[0].Created, 1577934245);
  const detail::TS3ErrorInfo error = detail::ParseS3Error(
      "<Error><Code>PermanentRedirect</Code><Message>Elsewhere</Message><Region>eu-west-1</Region></Error>");
  EXPECT_EQ(error.Code, "PermanentRedirect");
  EXPECT_EQ(error.Message, "Elsewhere");
  EXPECT_EQ(error.Region, "eu-west-1");
  EXPECT_TRUE(detail::ParseS3Error("<Error").Code.empty());
}

TEST(S3ListingTest, ReadsTheAnswersOfAMultipartUpload) {
  EXPECT_EQ(detail::ParseS3UploadId(
                R"(<?xml version="1.0" encoding="UTF-8"?><InitiateMultipartUploadResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
<Bucket>b</Bucket><Key>k</Key><UploadId>VXBsb2FkIElE-._~</UploadId></InitiateMultipartUploadResult>)"),
            "VXBsb2FkIElE-._~");
  for (const char* bad :
       {"", "<InitiateMultipartUploadResult/>", "<Error><Code>AccessDenied</Code></Error>",
        "<InitiateMultipartUploadResult><UploadId>a b</UploadId></InitiateMultipartUploadResult>",
        "<InitiateMultipartUploadResult><UploadId>a&amp;x=1\n</UploadId></InitiateMultipartUploadResult>"})
    EXPECT_EQ(CodeOf([&] { detail::ParseS3UploadId(bad); }),
              static_cast<uint32_t>(ERROR_INVALID_DATA))
        << bad;
  EXPECT_EQ(CodeOf([] {
              detail::CheckS3CompleteAnswer(
                  "<CompleteMultipartUploadResult><ETag>\"x-2\"</ETag></CompleteMultipartUploadResult>");
            }),
            0u);
  // An answer of 200 whose body says the assembly failed.
  std::string message;
  EXPECT_EQ(CodeOf(
                [] {
                  detail::CheckS3CompleteAnswer(
                      "<Error><Code>InternalError</Code><Message>Try again</Message></Error>");
                },
                &message),
            static_cast<uint32_t>(ERROR_INVALID_DATA));
  EXPECT_NE(message.find("InternalError Try again"), std::string::npos) << message;
  EXPECT_EQ(CodeOf([] { detail::CheckS3CompleteAnswer(""); }),
            static_cast<uint32_t>(ERROR_INVALID_DATA));
}

/// A double of S3's multipart upload as AWS documents it (s3rver has no
/// abort and no list of open uploads): keeps the open uploads and their
/// parts, assembles an object on completion and answers the faults a test
/// asks for.
class TMultipartDouble {
public:
  /// The answer of one UploadPart: nullopt for the normal one.
  std::function<std::optional<test::THttpAnswer>(int pPart, int pAttempt)> PartFault;
  std::function<std::optional<test::THttpAnswer>()> CompleteFault;

  TMultipartDouble()
      : fServer([this](const test::THttpRequest& pRequest) { return Answer(pRequest); }) {}
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(fServer.Port()); }
  std::set<std::string> OpenUploads() const {
    std::lock_guard lock(fLock);
    std::set<std::string> open;
    for (const auto& [id, upload] : fUploads)
      open.insert(id);
    return open;
  }
  std::map<std::string, std::string> Objects() const {
    std::lock_guard lock(fLock);
    return fObjects;
  }
  int Attempts(int pPart) const {
    std::lock_guard lock(fLock);
    auto found = fAttempts.find(pPart);
    return found == fAttempts.end() ? 0 : found->second;
  }
  int Aborts() const {
    std::lock_guard lock(fLock);
    return fAborts;
  }

private:
  static std::string QueryValue(const std::string& pTarget, const std::string& pName) {
    const size_t query = pTarget.find('?');
    if (query == std::string::npos)
      return {};
    const std::string rest = "&" + pTarget.substr(query + 1);
    const size_t at = rest.find("&" + pName + "=");
    if (at == std::string::npos)
      return {};
    const size_t start = at + pName.size() + 2;
    return rest.substr(start, rest.find('&', start) - start);
  }

  test::THttpAnswer Answer(const test::THttpRequest& pRequest) {
    test::THttpAnswer answer;
    answer.ContentType = "application/xml";
    const std::string key = pRequest.Path.substr(0, pRequest.Path.find('?'));
    const std::string id = QueryValue(pRequest.Path, "uploadId");
    std::lock_guard lock(fLock);
    auto missing = [&] {
      answer.Status = 404;
      answer.Reason = "Not Found";
      answer.Body = "<Error><Code>NoSuchUpload</Code><Message>No such upload</Message></Error>";
      return answer;
    };
    if (pRequest.Method == "GET") {
      answer.Body = "<ListBucketResult></ListBucketResult>";
    } else if (pRequest.Method == "POST" && pRequest.Path.find("?uploads") != std::string::npos) {
      const std::string newId = "up" + std::to_string(++fCount);
      fUploads[newId].Key = key;
      answer.Body = "<InitiateMultipartUploadResult><UploadId>" + newId +
                    "</UploadId></InitiateMultipartUploadResult>";
    } else if (pRequest.Method == "PUT" && !id.empty()) {
      auto upload = fUploads.find(id);
      if (upload == fUploads.end())
        return missing();
      const int part = std::stoi(QueryValue(pRequest.Path, "partNumber"));
      const int attempt = ++fAttempts[part];
      if (PartFault)
        if (std::optional<test::THttpAnswer> fault = PartFault(part, attempt))
          return *fault;
      upload->second.Parts[part] = pRequest.Body;
      answer.Headers = {"ETag: \"etag-" + std::to_string(part) + "\""};
    } else if (pRequest.Method == "POST" && !id.empty()) {
      auto upload = fUploads.find(id);
      if (upload == fUploads.end())
        return missing();
      if (CompleteFault)
        if (std::optional<test::THttpAnswer> fault = CompleteFault())
          return *fault;
      std::string object;
      int expected = 1;
      for (const auto& [part, bytes] : upload->second.Parts) {
        // The manifest names every part with its ETag, in order.
        const std::string entry = "<Part><PartNumber>" + std::to_string(part) +
                                  "</PartNumber><ETag>&quot;etag-" + std::to_string(part) +
                                  "&quot;</ETag></Part>";
        if (part != expected++ || pRequest.Body.find(entry) == std::string::npos) {
          answer.Status = 400;
          answer.Reason = "Bad Request";
          answer.Body = "<Error><Code>InvalidPart</Code><Message>" + entry + "</Message></Error>";
          return answer;
        }
        object += bytes;
      }
      fObjects[upload->second.Key] = object;
      fUploads.erase(upload);
      answer.Body = "<CompleteMultipartUploadResult><ETag>\"x\"</ETag></CompleteMultipartUploadResult>";
    } else if (pRequest.Method == "DELETE" && !id.empty()) {
      ++fAborts;
      if (fUploads.erase(id) == 0)
        return missing();
      answer.Status = 204;
      answer.Reason = "No Content";
    } else {
      answer.Status = 400;
      answer.Reason = "Bad Request";
    }
    return answer;
  }

  struct TUpload {
    std::string Key;
    std::map<int, std::string> Parts;
  };
  mutable std::mutex fLock;
  std::map<std::string, TUpload> fUploads;    // Guarded by fLock.
  std::map<std::string, std::string> fObjects; // Guarded by fLock.
  std::map<int, int> fAttempts;                // Guarded by fLock.
  int fAborts = 0;                             // Guarded by fLock.
  int fCount = 0;                              // Guarded by fLock.
  test::TLoopbackHttpServer fServer;
};

class TCancelAfter : public ICancellationIndicator {
public:
  bool IsCancellationRequested() const override { return Cancelled.load(); }
  std::atomic<bool> Cancelled{false};
};

TEST(S3MultipartTest, FailuresAbortTheUploadAndPassingFaultsAreSentAgain) {
  const fs::path folder = fs::temp_directory_path() / ("norvane-s3-parts-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string content = Noise((11u << 20) + 123, 7); // Three parts.
  const std::string local = (folder / "big.bin").string();
  auto writeLocal = [&] { std::ofstream(local, std::ios::binary | std::ios::trunc) << content; };
  auto fault = [](int pStatus, const char* pCode) {
    test::THttpAnswer answer;
    answer.Status = pStatus;
    answer.Reason = pStatus == 500 ? "Internal Server Error" : pStatus == 503 ? "Slow Down"
                                                                             : "Forbidden";
    answer.ContentType = "application/xml";
    answer.Body = std::string("<Error><Code>") + pCode + "</Code><Message>m</Message></Error>";
    return answer;
  };
  struct TCase {
    const char* Name;
    std::function<void(TMultipartDouble&)> Arrange;
    /// Called after each part went up.
    std::function<void(int, TCancelAfter&)> AfterPart;
    uint32_t Code; // 0: the upload succeeds.
    const char* Message;
  };
  const std::vector<TCase> cases = {
      {"a server error once is sent again",
       [&](TMultipartDouble& pServer) {
         pServer.PartFault = [&](int pPart, int pAttempt) -> std::optional<test::THttpAnswer> {
           if (pPart == 2 && pAttempt == 1)
             return fault(500, "InternalError");
           return std::nullopt;
         };
       },
       {}, 0, ""},
      {"a refusal is not sent again",
       [&](TMultipartDouble& pServer) {
         pServer.PartFault = [&](int pPart, int) -> std::optional<test::THttpAnswer> {
           if (pPart == 2)
             return fault(403, "AccessDenied");
           return std::nullopt;
         };
       },
       {}, ERROR_ACCESS_DENIED, "AccessDenied"},
      {"a server that stays busy",
       [&](TMultipartDouble& pServer) {
         pServer.PartFault = [&](int pPart, int) -> std::optional<test::THttpAnswer> {
           if (pPart == 3)
             return fault(503, "SlowDown");
           return std::nullopt;
         };
       },
       {}, ERROR_BUSY, "SlowDown"},
      {"an assembly that fails after a 200",
       [&](TMultipartDouble& pServer) {
         pServer.CompleteFault = [&]() -> std::optional<test::THttpAnswer> {
           test::THttpAnswer answer = fault(200, "InternalError");
           answer.Reason = "OK";
           return answer;
         };
       },
       {}, ERROR_INVALID_DATA, "could not be completed: InternalError"},
      {"a file that shrinks midway",
       {},
       [&](int pPart, TCancelAfter&) {
         if (pPart == 1)
           fs::resize_file(local, 7u << 20);
       },
       ERROR_INVALID_DATA, "changed while it was being uploaded"},
      {"a file that grows midway",
       {},
       [&](int pPart, TCancelAfter&) {
         if (pPart == 1)
           std::ofstream(local, std::ios::binary | std::ios::app) << Noise(1u << 20, 8);
       },
       ERROR_INVALID_DATA, "changed while it was being uploaded"},
      {"a file written to after its last part was read",
       {},
       [&](int pPart, TCancelAfter&) {
         if (pPart != 3)
           return;
         std::fstream(local, std::ios::binary | std::ios::in | std::ios::out) << "rewritten";
         // Set apart from the first version whatever the clock's resolution.
         fs::last_write_time(local, fs::last_write_time(local) + std::chrono::hours(1));
       },
       ERROR_INVALID_DATA, "changed while it was being uploaded"},
      {"a cancel midway",
       {},
       [&](int pPart, TCancelAfter& pCancel) {
         if (pPart == 1)
           pCancel.Cancelled = true;
       },
       cCancelledCode, "cancelled"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    writeLocal();
    TMultipartDouble server;
    if (c.Arrange)
      c.Arrange(server);
    auto cancel = std::make_shared<TCancelAfter>();
    TTuningScope tuning([&](int pPart) {
      if (c.AfterPart)
        c.AfterPart(pPart, *cancel);
    });
    SetS3Connection(TS3Connection{server.Endpoint(), "us-east-1"});
    TS3RemoteStorageService::ForgetLocations();
    auto service = TS3RemoteStorageService::ForLocation("s3://b");
    service->SetCredentialStore(StoreWith("b", "secret"));
    std::string message;
    EXPECT_EQ(CodeOf([&] { service->UploadObject(local, "s3://b/dir/big.bin", true, cancel); },
                     &message),
              c.Code)
        << message;
    EXPECT_NE(message.find(c.Message), std::string::npos) << message;
    EXPECT_EQ(server.OpenUploads(), std::set<std::string>{}) << "an unfinished upload was left";
    if (c.Code == 0) {
      EXPECT_EQ(server.Objects().at("/b/dir/big.bin") == content, true);
      EXPECT_EQ(server.Aborts(), 0);
    } else {
      EXPECT_TRUE(server.Objects().empty());
      EXPECT_EQ(server.Aborts(), 1);
    }
    if (std::string(c.Name) == "a server error once is sent again") {
      EXPECT_EQ(server.Attempts(2), 2);
    }
    if (std::string(c.Name) == "a server that stays busy") {
      EXPECT_EQ(server.Attempts(3), TS3UploadTuning{}.PartAttempts);
    }
    if (std::string(c.Name) == "a refusal is not sent again") {
      EXPECT_EQ(server.Attempts(2), 1);
      EXPECT_EQ(server.Attempts(3), 0);
    }
  }
  // A server gone midway: the transport error, after the part was tried again.
  {
    writeLocal();
    auto server = std::make_unique<TMultipartDouble>();
    TTuningScope tuning([&](int pPart) {
      if (pPart == 1)
        server.reset();
    });
    SetS3Connection(TS3Connection{server->Endpoint(), "us-east-1"});
    TS3RemoteStorageService::ForgetLocations();
    auto service = TS3RemoteStorageService::ForLocation("s3://b");
    service->SetCredentialStore(StoreWith("b", "secret"));
    std::string message;
    const uint32_t code =
        CodeOf([&] { service->UploadObject(local, "s3://b/big.bin", true); }, &message);
    EXPECT_GE(code, 12000u) << message;
    EXPECT_LT(code, 13000u) << message;
  }
  TS3RemoteStorageService::ForgetLocations();
  SetS3Connection(std::nullopt);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST(S3AnswersTest, AServerThatAnswersNoListingGivesAClearErrorAndUnsafeNamesAreLeftOut) {
  std::string body;
  test::TLoopbackHttpServer server([&](const test::THttpRequest& pRequest) {
    test::THttpAnswer answer;
    answer.ContentType = "application/xml";
    answer.Body = pRequest.Path.find("max-keys=1") != std::string::npos
                      ? "<ListBucketResult></ListBucketResult>"
                      : body;
    return answer;
  });
  SetS3Connection(TS3Connection{"http://127.0.0.1:" + std::to_string(server.Port()), "us-east-1"});
  TS3RemoteStorageService::ForgetLocations();
  auto service = TS3RemoteStorageService::ForLocation("s3://b");
  service->SetCredentialStore(StoreWith("b", "secret"));
  body = "<ListBucketResult><Contents><Key>half";
  std::string message;
  EXPECT_EQ(CodeOf([&] { service->ListObjects("b", "", "/", ""); }, &message),
            static_cast<uint32_t>(ERROR_INVALID_DATA));
  EXPECT_NE(message.find("The object listing could not be read"), std::string::npos) << message;
  body = R"(<ListBucketResult><Contents><Key>../evil</Key></Contents><Contents><Key>..</Key></Contents>
<Contents><Key>win\evil</Key></Contents><Contents><Key>/lead</Key></Contents>
<Contents><Key>ok.txt</Key><Size>2</Size></Contents><CommonPrefixes><Prefix>../</Prefix></CommonPrefixes>
</ListBucketResult>)";
  auto top = TS3Enumerator::CreateForPath("s3://b", {});
  std::vector<std::string> names;
  while (top->Next())
    names.push_back(top->GetObjectName());
  EXPECT_EQ(names, (std::vector<std::string>{"ok.txt"}));
  TS3RemoteStorageService::ForgetLocations();
  SetS3Connection(std::nullopt);
}

TEST(S3AnswersTest, TheSettingsNameTheServerAndABucketElsewhereIsAskedInItsRegion) {
  test::TSettingsScope scope;
  if (!scope.Options())
    GTEST_SKIP() << "another settings object is the process's instance";
  std::mutex lock;
  std::vector<std::string> scopes; // The credential scope of each request.
  test::TLoopbackHttpServer server([&](const test::THttpRequest& pRequest) {
    const std::string authorization = pRequest.Header("authorization");
    const bool home = authorization.find("/eu-west-1/s3/") != std::string::npos;
    {
      std::lock_guard guard(lock);
      scopes.push_back(home ? "eu-west-1" : authorization.find("/us-east-1/s3/") != std::string::npos
                                                ? "us-east-1"
                                                : authorization);
    }
    test::THttpAnswer answer;
    answer.ContentType = "application/xml";
    if (!home) {
      answer.Status = 301;
      answer.Reason = "Moved Permanently";
      answer.Headers = {"x-amz-bucket-region: eu-west-1"};
      answer.Body = "<Error><Code>PermanentRedirect</Code><Message>Elsewhere</Message></Error>";
      return answer;
    }
    answer.Body = "<ListBucketResult><Contents><Key>a.txt</Key><Size>3</Size></Contents>"
                  "</ListBucketResult>";
    return answer;
  });
  SetS3Connection(std::nullopt);
  scope.Options()->SetS3Endpoint("http://127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(GetS3Connection().Region, "us-east-1") << "an empty region is Amazon's first";
  TS3RemoteStorageService::ForgetLocations();
  auto service = TS3RemoteStorageService::ForLocation("s3://far");
  service->SetCredentialStore(StoreWith("far", "secret"));
  auto top = TS3Enumerator::CreateForPath("s3://far", {});
  ASSERT_TRUE(top->Next());
  EXPECT_EQ(top->GetObjectName(), "a.txt");
  EXPECT_FALSE(top->Next());
  // The sign-in learns the region; later requests go there at once.
  EXPECT_EQ(scopes, (std::vector<std::string>{"us-east-1", "eu-west-1", "eu-west-1"}));
  scope.Options()->SetS3Region("ap-south-1");
  EXPECT_EQ(GetS3Connection().Region, "ap-south-1");
  TS3RemoteStorageService::ForgetLocations();
}

// --- against s3rver --------------------------------------------------------------------

class S3ServiceTest : public test::TSuiteServerTest<test::TS3rverServer> {
protected:
  static void TearDownTestSuite() {
    TSuiteServerTest::TearDownTestSuite();
    SetS3Connection(std::nullopt);
  }
  void SetUp() override {
    if (!sServer)
      GTEST_SKIP() << "s3rver or python3-botocore is missing (scripts/install-deps)";
    ASSERT_EQ(sStartError, "");
    SetS3Connection(TS3Connection{sServer->Endpoint(), "us-east-1"});
    TS3RemoteStorageService::ForgetLocations();
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fBucket = "b" + std::to_string(++sCount) + "-" + std::to_string(::getpid());
    ASSERT_TRUE(sServer->MakeBucket(fBucket)) << sServer->ClientError();
    fFolder = fs::temp_directory_path() / ("norvane-s3-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(sCount));
    fs::create_directories(fFolder);
  }
  void TearDown() override {
    TS3RemoteStorageService::ForgetLocations();
    std::error_code ignored;
    if (!fFolder.empty())
      fs::remove_all(fFolder, ignored);
  }
  std::string Location(const std::string& pKey = {}) const {
    return "s3://" + fBucket + (pKey.empty() ? "" : "/" + pKey);
  }
  std::shared_ptr<TS3RemoteStorageService> Service(const std::string& pSecret = cS3rverSecretKey) {
    auto service = TS3RemoteStorageService::ForLocation(Location());
    service->SetCredentialStore(StoreWith(fBucket, pSecret));
    return service;
  }
  void Put(const std::string& pKey, const std::string& pBody) {
    ASSERT_TRUE(sServer->Put(fBucket, pKey, pBody)) << pKey << ": " << sServer->ClientError();
  }
  std::string Get(const std::string& pKey) {
    std::string body;
    EXPECT_TRUE(sServer->Client({"get", fBucket, pKey}, body)) << sServer->ClientError();
    return body;
  }
  std::string LocalFile(const std::string& pName, const std::string& pContent) {
    const std::string path = (fFolder / pName).string();
    std::ofstream(path, std::ios::binary) << pContent;
    return path;
  }

  static inline int sCount = 0;
  std::string fBucket;
  fs::path fFolder;
};

const std::vector<std::string> cAwkwardKeys = {
    "a.txt", "dir/b c.txt", "dir/sub/\xC3\xBC" "ber+plus.txt", "dir/sub/100%.txt",
    "dir/sub/deeper/x", "plus+folder/y", "\xE6\x97\xA5\xE6\x9C\xAC/z"};

TEST_F(S3ServiceTest, TheWalkListsWhatTheServerHolds) {
  for (size_t i = 0; i < cAwkwardKeys.size(); ++i)
    Put(cAwkwardKeys[i], std::string(i + 1, 'x'));
  auto service = Service();
  auto top = TS3Enumerator::CreateForPath(Location(), {});
  ASSERT_NE(top, nullptr);
  const std::vector<std::string> walked = Walk(*top);
  // What the walk should show, built from botocore's flat listing.
  std::vector<std::string> expected;
  std::vector<std::string> folders;
  const std::vector<std::string> held = sServer->Keys(fBucket);
  ASSERT_EQ(Sorted(held), Sorted(cAwkwardKeys));
  for (size_t i = 0; i < cAwkwardKeys.size(); ++i) {
    const std::string& key = cAwkwardKeys[i];
    expected.push_back(Location(key) + " " + std::to_string(i + 1));
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
      folders.push_back(Location(key.substr(0, slash)) + "/ 0");
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  expected.insert(expected.end(), folders.begin(), folders.end());
  EXPECT_EQ(walked, Sorted(expected));
}

// A folder reached through the enumerator factory (as a copy of it or a
// location below a bucket is): the factory hands its path over encoded, the
// walk lists the keys as they are.
TEST_F(S3ServiceTest, TheFactorysWalkOfAFolderWithAwkwardNamesListsItsKeys) {
  RegisterS3Enumerator();
  for (size_t i = 0; i < cAwkwardKeys.size(); ++i)
    Put(cAwkwardKeys[i], std::string(i + 1, 'x'));
  Put("a b/d.txt", "d");
  auto service = Service();
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"dir/sub", {Location("dir/sub/\xC3\xBC" "ber+plus.txt") + " 3", Location("dir/sub/100%.txt") + " 4",
                   Location("dir/sub/deeper") + "/ 0", Location("dir/sub/deeper/x") + " 5"}},
      {"plus+folder", {Location("plus+folder/y") + " 6"}},
      {"a b", {Location("a b/d.txt") + " 1"}},
  };
  for (const auto& [folder, expected] : cases) {
    std::shared_ptr<IHierarchicalEnumerator> walk =
        THierarchicalEnumeratorFactory::CreateForPath(Location(folder), {}, true);
    ASSERT_NE(walk, nullptr) << folder;
    EXPECT_EQ(Walk(*walk), Sorted(expected)) << folder;
  }
}

TEST_F(S3ServiceTest, ListingsPageByContinuationToken) {
  std::vector<std::string> keys;
  for (int i = 0; i < 7; ++i) {
    keys.push_back("p/k" + std::to_string(i) + (i % 2 ? " odd+%" : ""));
    Put(keys.back(), "1");
  }
  Put("p/q/inner", "2");
  auto service = Service();
  std::vector<std::string> seen;
  std::string token;
  int pages = 0;
  do {
    const detail::TS3Listing page = service->ListObjects(fBucket, "p/", "/", token, 2);
    ++pages;
    for (const detail::TS3Entry& entry : page.Entries)
      seen.push_back(entry.Key + (entry.Prefix ? " folder" : ""));
    token = page.NextContinuationToken;
    ASSERT_LT(pages, 20);
  } while (!token.empty());
  EXPECT_GE(pages, 4);
  keys.push_back("p/q/ folder");
  EXPECT_EQ(Sorted(seen), Sorted(keys));
}

TEST_F(S3ServiceTest, WrongKeysAreRefusedWithTheServersMessage) {
  Put("a.txt", "1");
  // The server checks the access key (the signature is checked against
  // botocore's above).
  auto service = TS3RemoteStorageService::ForLocation(Location());
  auto store = std::make_shared<TCredentialStore>(nullptr);
  TURL url = TURL::Create(Location());
  url.Username = "UNKNOWNKEY";
  url.Password = "not-the-secret";
  store->StoreCredentials(url, false);
  service->SetCredentialStore(store);
  std::string message;
  EXPECT_EQ(CodeOf([&] { service->Authenticate(); }, &message), cNotAuthenticatedCode);
  EXPECT_NE(message.find(Translate(cS3CredentialsText)), std::string::npos) << message;
  EXPECT_NE(message.find("Access Key Id you provided does not exist"), std::string::npos)
      << message;
  EXPECT_EQ(message.find("not-the-secret"), std::string::npos) << message;
  // A later operation fails at once with the same refusal, asking nothing.
  EXPECT_EQ(CodeOf([&] { service->ListObjects(fBucket, "", "/", ""); }), cNotAuthenticatedCode);
}

TEST_F(S3ServiceTest, AMissingBucketIsReportedAsMissing) {
  TS3RemoteStorageService service(cS3rverAccessKey, cS3rverSecretKey, "no-such-bucket-here");
  std::string message;
  const uint32_t code = CodeOf([&] { service.Authenticate(); }, &message);
  EXPECT_NE(code, 0u);
  EXPECT_NE(message.find("NoSuchBucket"), std::string::npos) << message;
}

TEST_F(S3ServiceTest, TransfersRoundTripThroughTheServer) {
  auto service = Service();
  std::string content;
  for (int i = 0; i < 5000; ++i)
    content += static_cast<char>(i * 7);
  const std::string local = LocalFile("up load+%.bin", content);
  service->Upload(local, Item(Location("in")));
  EXPECT_EQ(Get("in/up load+%.bin"), content);
  // No replacing without being asked.
  EXPECT_EQ(CodeOf([&] { service->Upload(local, Item(Location("in"))); }),
            static_cast<uint32_t>(ERROR_FILE_EXISTS));
  EXPECT_TRUE(service->UploadFile(local, Item(Location("in")), true));

  // s3rver reads the copy source with decodeURI, which keeps "%2B": the
  // source of the copy has no "+".
  const std::string source = LocalFile("sour ce%\xC3\xA9.bin", content);
  service->Upload(source, Item(Location("in")));
  service->Copy(Location("in/sour ce%\xC3\xA9.bin"), Location("copy/\xC3\xA4.bin"));
  EXPECT_EQ(Get("copy/\xC3\xA4.bin"), content);
  const std::string target = (fFolder / "down" / "\xC3\xA4.bin").string();
  service->Download(Item(Location("copy/\xC3\xA4.bin")), target);
  EXPECT_EQ(test::TS3rverServer::ReadFile(target), content);

  std::shared_ptr<IStream> stream = service->GetObjectStream(Item(Location("copy/\xC3\xA4.bin")));
  int64_t size = 0;
  stream->GetSize(size);
  EXPECT_EQ(size, static_cast<int64_t>(content.size()));

  EXPECT_TRUE(service->Stat(Location("copy")).Folder);
  EXPECT_FALSE(service->Stat(Location("copy/\xC3\xA4.bin")).Folder);
  EXPECT_TRUE(service->Stat(Location("copy/\xC3\xA4.bin")).Exists);
  EXPECT_EQ(CodeOf([&] { service->CreateFolder(Location("copy/\xC3\xA4.bin")); }),
            static_cast<uint32_t>(ERROR_ALREADY_EXISTS));

  service->Delete(Item(Location("in/up load+%.bin")), true);
  service->Delete(Item(Location("in/sour ce%\xC3\xA9.bin")), true);
  EXPECT_EQ(Sorted(sServer->Keys(fBucket)), (std::vector<std::string>{"copy/\xC3\xA4.bin"}));
  EXPECT_FALSE(service->Stat(Location("in/up load+%.bin")).Exists);

  // A missing object downloads nothing and leaves no partial file behind.
  const std::string missing = (fFolder / "down" / "missing.bin").string();
  EXPECT_NE(CodeOf([&] { service->Download(Item(Location("nothing")), missing); }), 0u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(fFolder / "down"))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"\xC3\xA4.bin"}));
}

TEST_F(S3ServiceTest, ALargeFileGoesUpInPartsAndReadsBackWhole) {
  std::vector<int> parts;
  TTuningScope tuning([&](int pPart) { parts.push_back(pPart); });
  auto service = Service();
  const std::string content = Noise((20u << 20) + 4321, 11);
  const std::string local = LocalFile("big file.bin", content);
  service->Upload(local, Item(Location("in")));
  EXPECT_EQ(parts, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Get("in/big file.bin") == content, true) << "the object differs from the file";
  // Replacing goes up in parts again; without being asked it is refused.
  EXPECT_EQ(CodeOf([&] { service->Upload(local, Item(Location("in"))); }),
            static_cast<uint32_t>(ERROR_FILE_EXISTS));
  EXPECT_EQ(parts.size(), 5u);
  const std::string other = Noise((9u << 20) + 1, 12);
  std::ofstream(local, std::ios::binary | std::ios::trunc) << other;
  EXPECT_TRUE(service->UploadFile(local, Item(Location("in")), true));
  EXPECT_EQ(parts.size(), 7u);
  EXPECT_EQ(Get("in/big file.bin") == other, true);
  EXPECT_EQ(Sorted(sServer->Keys(fBucket)), (std::vector<std::string>{"in/big file.bin"}));
}

TEST_F(S3ServiceTest, AFileThatCannotBeReadOnALaterPartFailsClearly) {
  const std::string content = Noise(12u << 20, 13);
  const std::string local = LocalFile("shrinking.bin", content);
  TTuningScope tuning([&](int pPart) {
    if (pPart == 1)
      fs::resize_file(local, 6u << 20);
  });
  auto service = Service();
  std::string message;
  EXPECT_EQ(CodeOf([&] { service->Upload(local, Item(Location())); }, &message),
            static_cast<uint32_t>(ERROR_INVALID_DATA));
  EXPECT_NE(message.find("shrinking.bin\" changed while it was being uploaded"), std::string::npos)
      << message;
  EXPECT_EQ(sServer->Keys(fBucket), std::vector<std::string>{}) << "no object from the parts";
}

TEST_F(S3ServiceTest, TheAccountListsItsBucketsAsFolders) {
  Put("k/one", "1");
  auto service = TS3RemoteStorageService::ForLocation("s3://*");
  service->SetCredentialStore(StoreWith("*", cS3rverSecretKey));
  auto top = TS3Enumerator::CreateForPath("s3://*", {});
  const std::vector<std::string> walked = Walk(*top);
  EXPECT_NE(std::find(walked.begin(), walked.end(), "s3://*/" + fBucket + "/ 0"), walked.end());
  EXPECT_NE(std::find(walked.begin(), walked.end(), "s3://*/" + fBucket + "/k/one 1"),
            walked.end());
  EXPECT_EQ(TS3Enumerator::CreateForPath("S3://*", {})->GetEnumeratedPath(), "S3://*");
  // The items of the account's root are served by its service.
  const std::string target = (fFolder / "one").string();
  service->Download(Item("s3://*/" + fBucket + "/k/one"), target);
  EXPECT_EQ(test::TS3rverServer::ReadFile(target), "1");
}

} // namespace
} // namespace norvane
