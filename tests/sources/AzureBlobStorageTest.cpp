// The Azure blob storage service against Azurite, the storage emulator,
// started once for the suite: every operation checked against the
// emulator's own state read with curl (signed by a script of openssl) and
// against sha256sum; the retry rule under a fake clock against a port that
// refuses; the URL forms, the request form and the listing reader alone.
#include "sources/AzureBlobStorage.h"

#include "model/HierarchicalObject.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/SecretStore.h"
#include "settings/CredentialStore.h"
#include "sources/detail/AzureBlobListing.h"
#include "sources/detail/AzureSharedKey.h"
#include "tests/sources/RemoteStorageTestSupport.h"
#include "tests/support/AzuriteServer.h"
#include "tests/support/AzuriteSuiteTest.h"
#include "tests/support/DebugLogCapture.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using storagetest::Item;
using storagetest::WriteFile;
using storagetest::CodeOf;
using storagetest::Sorted;
using storagetest::Walk;
using test::cAzuriteAccount;
using test::cAzuriteKey;

// The blob name goes in raw, not encoded, so names holding "#", "%20" or a space reach the service
// exactly as a test spells them. An empty name gives no trailing slash: Location("c") ends in
// "@c", Location("c", "a.txt") in "@c/a.txt".
std::string Location(const std::string& pContainer, const std::string& pBlob = {}) {
  return std::string("azureblob://") + cAzuriteAccount + "@" + pContainer +
         (pBlob.empty() ? "" : "/" + pBlob);
}

// sha256sum prints the digest, 64 hex digits, and then the file name. Only the digest is kept, so
// two files with different names can be compared. The quotes around the path let names with spaces
// through the shell.
std::string Sha256(const std::string& pPath) {
  int status = 0;
  const std::string out = test::CommandOutput("sha256sum '" + pPath + "'", status);
  return out.substr(0, 64);
}

// --- without a server ------------------------------------------------------------------

TEST(AzureBlobFormsTest, PublicUrlsConvertToTheInternalForm) {
  // The account is read from the first label of the host name, the container from the first path
  // segment, and the rest becomes the blob path. A lone slash after the container counts as no
  // path at all.
  struct TCase {
    const char* Url;
    const char* Host;
    const char* Path;
  } cases[] = {
      {"https://acct.blob.core.windows.net/docs/a/b.txt", "docs", "/a/b.txt"},
      {"https://acct.blob.core.windows.net/docs", "docs", ""},
      {"https://acct.blob.core.windows.net/docs/", "docs", ""},
      {"https://ACCT.Blob.Core.Windows.Net/docs/x", "docs", "/x"},
  };
  for (const TCase& c : cases) {
    const TURL url = TAzureRemoteStorageService::ConvertToInternalURL(TURL::Create(c.Url));
    EXPECT_EQ(url.Protocol, "azureblob") << c.Url;
    EXPECT_EQ(url.Host, c.Host) << c.Url;
    EXPECT_EQ(url.Path, c.Path) << c.Url;
    // Compared without regard to case because the last URL spells the account in capitals, and the
    // test does not fix which spelling the conversion keeps.
    EXPECT_TRUE(SameAsciiText(url.Username, "acct")) << c.Url;
  }
  EXPECT_TRUE(TAzureRemoteStorageService::IsValid(TURL::Create("azureblob://docs/a")));
  EXPECT_TRUE(
      TAzureRemoteStorageService::IsValid(TURL::Create("https://a.blob.core.windows.net/docs")));
  EXPECT_FALSE(TAzureRemoteStorageService::IsValid(TURL::Create("https://example.org/docs")));
}

// A sub path is the prefix form a listing takes: "/a/b" loses its leading slash and gains a
// trailing one. The container's root must stay empty, since a prefix of "/" would match only names
// that begin with a slash.
TEST(AzureBlobFormsTest, SubPathsAndBlobNamesOfFullPaths) {
  TURL url = TURL::Empty();
  url.Path = "/a/b";
  EXPECT_EQ(TAzureRemoteStorageService::ExtractSubPath(url), "a/b/");
  url.Path = "";
  EXPECT_EQ(TAzureRemoteStorageService::ExtractSubPath(url), "");
  // Names stand as they are: never decoded, "#" and "?" are characters.
  for (const char* name : {"a.txt", "dir/b c.txt", "x#y.txt", "p%20q", "q?r", "ü/ß.txt"})
    EXPECT_EQ(TAzureRemoteStorageService::GetFullBlobName(Location("c", name)), name);
  EXPECT_EQ(TAzureRemoteStorageService::GetFullBlobName("azureblob://c"), "");
  // Stays empty if nothing is thrown, so the comparison after the try block also fails when the
  // bad URL is accepted.
  std::string message;
  try {
    TAzureRemoteStorageService::GetFullBlobName("/local/file");
  } catch (const EOSError& error) {
    message = error.what();
  }
  EXPECT_EQ(message, "URL could not be parsed: /local/file");
}

// Slashes stay as separators while the bytes inside a segment are encoded, "%" included: "p%20q"
// becomes "p%2520q" and so decodes back to the literal name. A segment that is exactly "." or ".."
// has its dots encoded as well, because URL handling may otherwise collapse it; the dot in "a.txt"
// is left alone.
TEST(AzureBlobFormsTest, EveryPathSegmentIsEncoded) {
  struct TCase {
    const char* Name;
    const char* Encoded;
  } cases[] = {
      {"a.txt", "a.txt"},
      {"dir/b c.txt", "dir/b%20c.txt"},
      {"x#y.txt", "x%23y.txt"},
      {"p%20q", "p%2520q"},
      {"q?r&s=t+u", "q%3Fr%26s%3Dt%2Bu"},
      {"ü/ß.txt", "%C3%BC/%C3%9F.txt"},
      {"../evil", "%2E%2E/evil"},
      {"a/./b", "a/%2E/b"},
      {"a\\b", "a%5Cb"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(detail::AzureEncodePath(c.Name), c.Encoded) << c.Name;
}

// Only a segment that is exactly "." or ".." is refused for its dots, so "..." and "..a" pass.
// Empty segments, both kinds of slash and control characters, DEL among them, are refused; spaces
// and non-ASCII letters are not.
TEST(AzureBlobFormsTest, UnsafeNameSegmentsAreRefused) {
  for (const char* bad : {"", ".", "..", "a\\b", "a/b", "tab\tname", "nl\nname", "\x7f"})
    EXPECT_FALSE(TAzureRemoteStorageService::IsSafeNameSegment(bad)) << bad;
  for (const char* good : {"a", "...", "..a", "b c", "ß", "x#y"})
    EXPECT_TRUE(TAzureRemoteStorageService::IsSafeNameSegment(good)) << good;
}

// The sample mixes a complete blob, one with an encoded name and an unreadable length, and a
// folder prefix. Entries come out in document order, prefixes in the same list as blobs and told
// apart by their Prefix flag.
TEST(AzureBlobListingTest, ReadsBlobsFoldersMarkersAndEncodedNames) {
  const detail::TAzureBlobListing listing = detail::ParseAzureBlobListing(
      R"(<?xml version="1.0" encoding="utf-8"?>
<EnumerationResults ServiceEndpoint="http://x/" ContainerName="c"><Prefix/><Delimiter>/</Delimiter>
<Blobs><Blob><Name>a.txt</Name><Properties><Creation-Time>Sun, 11 Oct 2009 21:49:13 GMT</Creation-Time>
<Last-Modified>Mon, 12 Oct 2009 21:49:13 GMT</Last-Modified><Content-Length>12</Content-Length></Properties></Blob>
<Blob><Name Encoded="true">bad%01name</Name><Properties><Content-Length>x1</Content-Length></Properties></Blob>
<BlobPrefix><Name>dir/</Name></BlobPrefix></Blobs><NextMarker>M2</NextMarker></EnumerationResults>)");
  ASSERT_EQ(listing.Entries.size(), 3u);
  EXPECT_EQ(listing.Entries[0].Name, "a.txt");
  EXPECT_EQ(listing.Entries[0].Size, 12);
  // Seconds since 1970 in UTC. The two dates in the sample lie one day apart, so the values differ
  // by 86400; swapping Creation-Time and Last-Modified would show here.
  EXPECT_EQ(listing.Entries[0].Created, 1255297753);
  EXPECT_EQ(listing.Entries[0].LastModified, 1255384153);
  // The name is percent-decoded only because it is marked Encoded="true". In the literal the
  // escape ends after \x01, as "n" is not a hex digit.
  EXPECT_EQ(listing.Entries[1].Name, "bad\x01name");
  // A length that is not a number reads as 0 and does not fail the whole listing.
  EXPECT_EQ(listing.Entries[1].Size, 0);
  EXPECT_TRUE(listing.Entries[2].Prefix);
  EXPECT_EQ(listing.NextMarker, "M2");
  // No text, a foreign root element and a document cut off in the middle give the same error, so a
  // broken answer cannot pass for an empty container.
  for (const char* bad : {"", "<html>no</html>", "<EnumerationResults><Blobs>"})
    EXPECT_EQ(CodeOf([&] { detail::ParseAzureBlobListing(bad); }), ERROR_INVALID_DATA) << bad;
}

// Each standard header has a fixed slot in the signed text and an unused one leaves an empty line,
// so dropping a single line break would invalidate every signature. Headers and query are given
// out of order on purpose: x-ms-date must come before x-ms-version, and blockid before comp.
TEST(AzureBlobFormsTest, SignatureCoversTheDocumentedFields) {
  detail::TAzureSignedRequest request;
  request.Method = "PUT";
  request.EncodedPath = "/c/a%20b";
  request.Headers = {{"x-ms-version", "v"}, {"If-None-Match", "*"}, {"x-ms-date", "D"}};
  request.Query = {{"comp", "block"}, {"blockid", "QQ=="}};
  // Lands in the fourth line of the signed text, after the method and two empty slots.
  // If-None-Match likewise has its own slot further down and is not listed among the x-ms headers.
  request.ContentLength = 5;
  EXPECT_EQ(detail::AzureStringToSign("acct", request),
            "PUT\n\n\n5\n\n\n\n\n\n*\n\n\nx-ms-date:D\nx-ms-version:v\n/acct/c/a%20b\nblockid:QQ=="
            "\ncomp:block");
  // A key that cannot be decoded counts as a failed sign-in, not as bad data, so callers handle it
  // like a refused key.
  EXPECT_EQ(CodeOf([&] { detail::AzureSharedKeyAuthorization("acct", "not base64!", request); }),
            cNotAuthenticatedCode);
}

// The source's protocol decides this, so no server is needed. An attempted request would have
// ended in some other code than this one.
TEST(AzureBlobFormsTest, CopyFromAnotherProtocolIsRefusedBeforeAnyRequest) {
  TAzureRemoteStorageService service("acct", "a2V5", "c");
  EXPECT_EQ(CodeOf([&] { service.Copy("https://example.org/a", "azureblob://c/b"); }),
            ERROR_INVALID_DATA);
}

// --- the retry rule under a fake clock -------------------------------------------------

class AzureBlobRetryTest : public ::testing::Test {
protected:
  // The endpoint is shared by the whole process. It is saved here and put back in TearDown, or
  // tests that run later would talk to a dead port. The "{account}" part is replaced by the
  // account name, which gives request paths such as "/account/c/copy.txt".
  void SetUp() override {
    fPreviousEndpoint = GetAzureBlobEndpoint();
    // Nothing listens there: every attempt is refused.
    SetAzureBlobEndpoint("http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) +
                         "/{account}");
  }
  void TearDown() override { SetAzureBlobEndpoint(fPreviousEndpoint); }

  /// Runs pAction on a worker (the GUI thread never retries).
  static uint32_t OnWorker(const std::function<void()>& pAction) {
    // Written by the worker and read only after the join, so it needs no lock. CodeOf runs inside
    // the worker because an exception leaving a thread's function would end the process.
    uint32_t code = 0;
    std::thread worker([&] { code = CodeOf(pAction); });
    worker.join();
    return code;
  }

  std::string fPreviousEndpoint;
};

TEST_F(AzureBlobRetryTest, ARefusedConnectionIsTriedFourTimesWithDoublingWaits) {
  auto capture = test::TDebugLogCapture::Install(false);
  TAzureRemoteStorageService service(cAzuriteAccount, cAzuriteKey, "c");
  std::vector<int64_t> waits;
  // The second member replaces the real wait: it notes the requested time and returns true,
  // meaning the wait ran its course and the next attempt may start. The test therefore takes no
  // real time for the waits.
  service.SetRetryClock({nullptr, [&](std::chrono::milliseconds pWait) {
                           waits.push_back(pWait.count());
                           return true;
                         }});
  // Run on a worker, since on the test's own thread there would be no retry. Once the attempts are
  // used up, the connection's own error code comes through unchanged.
  EXPECT_EQ(OnWorker([&] { service.Delete(Item(Location("c", "a.txt")), true); }), 12007u);
  capture->Uninstall();
  // Four attempts have three waits between them. This is an ASSERT because the lines below index
  // into the vector.
  ASSERT_EQ(waits.size(), 3u);
  // The first wait is about a second with a random part, and the later ones are exact multiples of
  // it. The random part is thus drawn once per operation: a first wait of 950 is followed by 1900
  // and 3800.
  EXPECT_GE(waits[0], 900);
  EXPECT_LE(waits[0], 1099);
  EXPECT_EQ(waits[1], 2 * waits[0]);
  EXPECT_EQ(waits[2], 4 * waits[0]);
  // The number logged is the count of retries still left, so it falls from 3 to 1.
  EXPECT_EQ(capture->LinesStartingWith("Retry: "),
            (std::vector<std::string>{"Retry: 3", "Retry: 2", "Retry: 1"}));
}

TEST_F(AzureBlobRetryTest, ACancelDuringAWaitEndsTheOperationAtOnce) {
  TAzureRemoteStorageService service(cAzuriteAccount, cAzuriteKey, "c");
  int waits = 0;
  // The clock stands still at 1000, so no passing of time can end the operation; only the cancel
  // can. The flag is set inside the wait, where a user's cancel would most likely arrive.
  service.SetRetryClock({[] { return 1000u; }, [&](std::chrono::milliseconds) {
                           ++waits;
                           service.SetWasCanceled(true);
                           // The service's own wait: it must not sit out these hours.
                           return service.WaitOrCancel(std::chrono::hours(5));
                         }});
  // The cancel replaces the connection error that started the wait, so the caller sees a cancelled
  // operation and not a failed one.
  EXPECT_EQ(OnWorker([&] { service.Delete(Item(Location("c", "a.txt")), true); }),
            ERROR_CANCELLED);
  EXPECT_EQ(waits, 1);
  // A cancelled service starts nothing until it is let run again.
  EXPECT_EQ(OnWorker([&] { service.Delete(Item(Location("c", "a.txt")), true); }),
            ERROR_CANCELLED);
  // Still 1: the second call stopped before its first attempt. Had it tried the refusing port,
  // there would have been another wait.
  EXPECT_EQ(waits, 1);
}

TEST_F(AzureBlobRetryTest, TheGuiThreadNeverWaits) {
  TAzureRemoteStorageService service(cAzuriteAccount, cAzuriteKey, "c");
  int waits = 0;
  // The comma operator counts the call and returns true in one expression. The same form is used
  // in the tests below.
  service.SetRetryClock({nullptr, [&](std::chrono::milliseconds) { return ++waits, true; }});
  // Called directly, without OnWorker: the thread running the test counts as the GUI thread. The
  // first refusal is reported at once, so the interface would not freeze through the waits.
  EXPECT_EQ(CodeOf([&] { service.Delete(Item(Location("c", "a.txt")), true); }), 12007u);
  EXPECT_EQ(waits, 0);
}

TEST_F(AzureBlobRetryTest, NamesThatWouldLeaveTheTargetFolderAreNeverWritten) {
  // A server may list anything: these names come from one that does.
  test::TLoopbackHttpServer server([](const test::THttpRequest& pRequest) {
    test::THttpAnswer answer;
    answer.ContentType = "application/xml";
    // Listing requests get the prepared names and any other request gets four bytes, which matches
    // the Content-Length given for each blob. The raw string keeps the backslash in "win\evil" as
    // a real character.
    if (pRequest.Path.find("comp=list") != std::string::npos) {
      answer.Body = R"(<?xml version="1.0"?><EnumerationResults><Blobs>
<Blob><Name>../evil</Name><Properties><Content-Length>4</Content-Length></Properties></Blob>
<Blob><Name>..</Name><Properties><Content-Length>4</Content-Length></Properties></Blob>
<Blob><Name>/lead</Name><Properties><Content-Length>4</Content-Length></Properties></Blob>
<Blob><Name>win\evil</Name><Properties><Content-Length>4</Content-Length></Properties></Blob>
<Blob><Name Encoded="true">ctl%0Aname</Name><Properties><Content-Length>4</Content-Length></Properties></Blob>
<Blob><Name>ok.txt</Name><Properties><Content-Length>4</Content-Length></Properties></Blob>
<BlobPrefix><Name>../</Name></BlobPrefix><BlobPrefix><Name>./</Name></BlobPrefix>
</Blobs><NextMarker/></EnumerationResults>)";
    } else {
      answer.Body = "data";
    }
    return answer;
  });
  SetAzureBlobEndpoint("http://127.0.0.1:" + std::to_string(server.Port()) + "/{account}");
  // Services are remembered per location. Clearing them first makes sure the one fetched next
  // belongs to this test and its server.
  TAzureRemoteStorageService::ForgetLocations();
  auto service = TAzureRemoteStorageService::ForLocation(Location("c"));
  auto store = std::make_shared<TCredentialStore>(nullptr);
  TURL credentials = TURL::Create(Location("c"));
  credentials.Password = cAzuriteKey;
  // The enumerator below is given only a location, so its key has to come through the service
  // remembered for that location. The store has no persistent store behind it, so the key stays in
  // memory.
  store->StoreCredentials(credentials, false);
  service->SetCredentialStore(store);
  const fs::path base = fs::temp_directory_path() / ("norvane-azure-names-" + std::to_string(::getpid()));
  // The target sits one level below base on purpose. A name such as "../evil" would then be
  // written into base, where the recursive listing further down finds it.
  const fs::path target = base / "target";
  fs::create_directories(target);
  auto top = TAzureBlobEnumerator::CreateForPath(Location("c"), {});
  std::vector<std::string> names;
  while (top->Next()) {
    names.push_back(top->GetObjectName());
    // Null means the item is not a folder to descend into; the "../" and "./" prefixes must not
    // turn up as folders either.
    EXPECT_EQ(top->GetChildHierarchicalEnumerator(), nullptr);
    // What a copy to a folder does with each listed item.
    service->Download(Item(top->GetFullPath()), (target / top->GetObjectName()).string());
  }
  // Of the six blobs and two prefixes listed, one name is left. The others are skipped without an
  // error, so one bad name does not stop the rest of the copy.
  EXPECT_EQ(names, (std::vector<std::string>{"ok.txt"}));
  std::vector<std::string> written;
  // Walks base and not target, so a file that escaped by one level would show up in the list.
  for (const auto& entry : fs::recursive_directory_iterator(base))
    written.push_back(fs::relative(entry.path(), base).string());
  EXPECT_EQ(Sorted(written), (std::vector<std::string>{"target", "target/ok.txt"}));
  // A local name of that kind is refused before a request.
  const size_t requests = server.RequestCount();
  for (const char* name : {"..", "."})
    EXPECT_EQ(CodeOf([&] { service->Download(Item(Location("c", "ok.txt")), (target / name).string()); }),
              ERROR_INVALID_NAME) << name;
  // An unchanged count shows that the local name is checked before anything is sent.
  EXPECT_EQ(server.RequestCount(), requests);
  std::error_code ignored;
  fs::remove_all(base, ignored);
  // Drops the service that holds this test's key and store, so a later test asking for a service
  // by location starts afresh.
  TAzureRemoteStorageService::ForgetLocations();
}

TEST_F(AzureBlobRetryTest, ACopyIsDoneOnlyWhenItsStatusSaysSuccess) {
  // A server whose copies run on after the answer, as the service's may.
  std::atomic<int> polls{0};
  // Both values are shared between the test and the server's handler, which may run on another
  // thread, hence atomic.
  std::atomic<bool> fail{false};
  test::TLoopbackHttpServer server([&](const test::THttpRequest& pRequest) {
    test::THttpAnswer answer;
    answer.ContentType = "application/xml";
    // The PUT that starts the copy is accepted but reported as pending, so its answer alone must
    // not count as success.
    if (pRequest.Method == "PUT") {
      answer.Status = 202;
      answer.Reason = "Accepted";
      answer.Headers = {"x-ms-copy-status: pending"};
    } else {
      // Every request other than a PUT counts as a poll. The first two say pending, and the third
      // gives the final word, which depends on fail.
      answer.Headers = {std::string("x-ms-copy-status: ") + (++polls < 3 ? "pending" : fail ? "failed" : "success")};
    }
    return answer;
  });
  SetAzureBlobEndpoint("http://127.0.0.1:" + std::to_string(server.Port()) + "/{account}");
  TAzureRemoteStorageService service(cAzuriteAccount, cAzuriteKey, "c");
  int waits = 0;
  service.SetRetryClock({nullptr, [&](std::chrono::milliseconds) { return ++waits, true; }});
  EXPECT_EQ(CodeOf([&] { service.Copy(Location("c", "a b.txt"), Location("c", "copy.txt")); }), 0u);
  // Two pending answers and one success make three. Fewer would mean the copy was reported done
  // too early, more that polling went on after success.
  EXPECT_EQ(polls.load(), 3) << "polled until the status said success";
  const std::vector<test::THttpRequest> requests = server.Requests();
  ASSERT_GE(requests.size(), 1u);
  const test::THttpRequest& copy = requests.front();
  // The first request is the copy itself: it is addressed to the target, while the source travels
  // in a header. The source has to be encoded there too, "a b.txt" as "a%20b.txt".
  EXPECT_EQ(copy.Path, std::string("/") + cAzuriteAccount + "/c/copy.txt");
  EXPECT_NE(copy.Header("x-ms-copy-source").find("/c/a%20b.txt"), std::string::npos);
  // Without this reset the first poll would already give the final status, and the second copy
  // would not pass through pending.
  polls = 0;
  fail = true;
  EXPECT_EQ(CodeOf([&] { service.Copy(Location("c", "a b.txt"), Location("c", "copy.txt")); }),
            ERROR_INVALID_DATA);
}

/// A server that drops the first connection of one staged block without an
/// answer, as a broken network would, and takes every other request.
class TDroppingServer {
public:
  // The port in the zeroed address is 0, so the system picks a free one, and getsockname reads
  // back which. Binding to the loopback address keeps the server off the network.
  explicit TDroppingServer(std::string pDropBlockId) : fDrop(std::move(pDropBlockId)) {
    fListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fListener, 16);
    ::getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length);
    fPort = ntohs(address.sin_port);
    // Started last, when the socket is listening and every member is initialised, since Serve uses
    // the lock and lists declared after the thread.
    fThread = std::thread([this] { Serve(); });
  }
  ~TDroppingServer() {
    // The order matters. The flag stops the loop after the current client, the shutdown wakes an
    // accept that is still waiting, and the join must come before the members Serve uses are
    // destroyed.
    fStop = true;
    ::shutdown(fListener, SHUT_RDWR);
    ::close(fListener);
    fThread.join();
  }
  int Port() const { return fPort; }
  // Returns a copy taken under the lock, because the server thread may still be appending.
  std::vector<std::string> Targets() {
    std::lock_guard lock(fLock);
    return fTargets;
  }

private:
  // Takes one connection at a time and one request on each, and tells the client so with
  // "Connection: close". A repeated block therefore arrives on a fresh connection, and fTargets
  // keeps the order of arrival.
  void Serve() {
    while (!fStop) {
      const int client = ::accept(fListener, nullptr, nullptr);
      if (client < 0)
        return;
      std::string request;
      char buffer[65536];
      size_t headerEnd = std::string::npos;
      size_t bodyLength = 0;
      // Reads until the blank line has been seen and the whole body is in. With the blank line
      // found at 200 and a body of 1000 bytes, that takes 200 + 4 + 1000 = 1204 bytes.
      while (headerEnd == std::string::npos || request.size() < headerEnd + 4 + bodyLength) {
        const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
        if (count <= 0)
          break;
        request.append(buffer, static_cast<size_t>(count));
        // The search starts from the beginning each time, so a blank line split across two reads
        // is still found.
        if (headerEnd == std::string::npos && (headerEnd = request.find("\r\n\r\n")) != std::string::npos) {
          // The 16 used below is the length of this text, so the number starts right behind it. A
          // match beyond the header's end would be body data and is ignored.
          const size_t at = request.find("Content-Length: ");
          if (at != std::string::npos && at < headerEnd)
            bodyLength = std::stoul(request.substr(at + 16));
        }
      }
      const std::string target = request.substr(0, request.find("\r\n"));
      bool drop = false;
      {
        std::lock_guard lock(fLock);
        // Recorded before the decision to drop, so an attempt left without an answer still appears
        // in the list.
        fTargets.push_back(target);
        // True once at most: after the first drop fDropped stays set, and the second attempt at
        // the same block gets its answer.
        drop = !fDropped && target.find("blockid=" + fDrop) != std::string::npos;
        fDropped = fDropped || drop;
      }
      // A dropped request has been read in full, then its connection is closed without a byte in
      // reply. On the answering path MSG_NOSIGNAL keeps a client that has already gone from ending
      // the process with SIGPIPE.
      if (!drop) {
        const std::string answer = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }

  // The block id as it stands in the query, with "=" written as "%3D", because it is searched for
  // in the raw request line.
  std::string fDrop;
  int fListener = -1;
  int fPort = 0;
  std::atomic<bool> fStop{false};
  std::thread fThread;
  std::mutex fLock;
  std::vector<std::string> fTargets; // Guarded by fLock.
  bool fDropped = false;             // Guarded by fLock.
};

TEST_F(AzureBlobRetryTest, AStagedBlockThatFailsIsSentAgainAlone) {
  // The second block's id (base64 of "block-00000001"), as its query sends it.
  TDroppingServer server("YmxvY2stMDAwMDAwMDE%3D");
  SetAzureBlobEndpoint("http://127.0.0.1:" + std::to_string(server.Port()) + "/{account}");
  TAzureRemoteStorageService service(cAzuriteAccount, cAzuriteKey, "c");
  // With blocks of 1000 bytes the 2500-byte file goes up as 1000, 1000 and 500: three blocks,
  // numbered from 0, of which the middle one is dropped.
  service.SetBlockSize(1000);
  int waits = 0;
  service.SetRetryClock({nullptr, [&](std::chrono::milliseconds) { return ++waits, true; }});
  const fs::path file = fs::temp_directory_path() / ("norvane-azure-blocks-" + std::to_string(::getpid()));
  WriteFile(file.string(), std::string(2500, 'x'));
  EXPECT_EQ(OnWorker([&] { service.UploadFile(file.string(), Item(Location("c")), true); }), 0u);
  fs::remove(file);
  std::vector<std::string> blocks;
  // Cuts off the method and path and keeps the query plus the protocol version, which is why the
  // expected lines end in "HTTP/1.1".
  for (const std::string& target : server.Targets())
    blocks.push_back(target.substr(target.find("comp=")));
  // Only the second block appears twice. The first is not sent again, and the block list, which
  // turns the staged blocks into a blob, comes last.
  EXPECT_EQ(blocks, (std::vector<std::string>{
                        "comp=block&blockid=YmxvY2stMDAwMDAwMDA%3D HTTP/1.1",
                        "comp=block&blockid=YmxvY2stMDAwMDAwMDE%3D HTTP/1.1",
                        "comp=block&blockid=YmxvY2stMDAwMDAwMDE%3D HTTP/1.1",
                        "comp=block&blockid=YmxvY2stMDAwMDAwMDI%3D HTTP/1.1",
                        "comp=blocklist HTTP/1.1"}));
  EXPECT_EQ(waits, 1);
}

// --- against Azurite -------------------------------------------------------------------

class AzureBlobServiceTest : public test::TAzuriteSuiteTest<> {
protected:

  // Each test gets a container and a local folder of its own, so nothing left by an earlier test
  // can show up in a listing. The container is made with curl, so that the service under test
  // plays no part in its own setup.
  void SetUp() override {
    if (!sServer)
      GTEST_SKIP() << "azurite-blob is not installed (scripts/install-deps installs it)";
    // A server that is installed but failed to start is a failure, whereas a missing one only
    // skips the test.
    ASSERT_EQ(sStartError, "");
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Container names: lower-case letters, digits and "-".
    fContainer = "test-" + std::to_string(++sContainerCount);
    std::string body;
    ASSERT_EQ(sServer->Curl("PUT", "/" + fContainer, "restype=container", body), 201)
        << info->name() << body;
    fFolder = fs::temp_directory_path() / ("norvane-azure-" + std::to_string(::getpid()) + "-" +
                                           fContainer);
    fs::create_directories(fFolder);
    fService = std::make_shared<TAzureRemoteStorageService>(cAzuriteAccount, cAzuriteKey,
                                                            fContainer);
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped or failed, and then fFolder may still be empty. The
    // error code overload keeps a failed removal from throwing.
    std::error_code ignored;
    if (!fFolder.empty())
      fs::remove_all(fFolder, ignored);
  }

  // Asks the emulator and not the service, so a fault in the service's own listing cannot hide a
  // wrong name. Sorted, so tests need not care about order.
  std::vector<std::string> Names() const { return Sorted(sServer->ListNames(fContainer)); }
  std::string Path(const std::string& pName) const { return (fFolder / pName).string(); }

  /// Uploads a file of that content under the blob name.
  void UploadAs(const std::string& pBlob, const std::string& pContent) {
    // Upload takes the blob's last part from the local file's name and the rest from the target
    // folder. "dir/b c.txt" is thus written locally as "up/b c.txt" and sent to the folder "dir".
    const fs::path blob(pBlob);
    const std::string local = Path("up/" + blob.filename().string());
    WriteFile(local, pContent);
    const std::string folder = blob.parent_path().string();
    fService->Upload(local, folder.empty() ? Item(Location(fContainer)) : Item(Location(fContainer, folder)));
    fs::remove(local);
  }

  // Shared by all tests of the process, so container names do not repeat: "test-1", "test-2" and
  // so on.
  static inline int sContainerCount = 0;
  std::string fContainer;
  fs::path fFolder;
  std::shared_ptr<TAzureRemoteStorageService> fService;
};

// Each name breaks a different shortcut: a space and a folder, a "#" that a URL parser takes for a
// fragment, a "%20" that must not be decoded, and letters outside ASCII.
const std::vector<std::string> cNames = {"a.txt", "dir/b c.txt", "x#y.txt", "p%20q", "ü/ß.txt"};

// The full list of names is compared after every single step, so an operation that hits a second
// blob, or a name cut at "#", is caught at the step that caused it.
TEST_F(AzureBlobServiceTest, EachOperationTouchesExactlyTheNamedBlob) {
  std::vector<std::string> expected;
  for (const std::string& name : cNames) {
    UploadAs(name, "content of " + name);
    expected.push_back(name);
    EXPECT_EQ(Names(), Sorted(expected)) << "after uploading " << name;
  }
  for (const std::string& name : cNames) {
    const std::string local = Path("down/" + fs::path(name).filename().string());
    fService->Download(Item(Location(fContainer, name)), local);
    // The reference is written from the same text without the service, so matching digests show
    // that the download added and lost nothing.
    WriteFile(Path("ref"), "content of " + name);
    EXPECT_EQ(Sha256(local), Sha256(Path("ref"))) << name;
    // The emulator's own copy, read by curl.
    std::string body;
    EXPECT_EQ(sServer->Curl("GET", "/" + fContainer + "/" + detail::AzureEncodePath(name), "", body),
              200);
    EXPECT_EQ(body, "content of " + name);
  }
  for (const std::string& name : cNames) {
    fService->Copy(Location(fContainer, name), Location(fContainer, "copy/" + name));
    expected.push_back("copy/" + name);
    EXPECT_EQ(Names(), Sorted(expected)) << "after copying " << name;
    std::string body;
    // Read back through curl, with the path encoded by the same function the service's forms are
    // tested with, so the copy's content is checked and not just its name.
    sServer->Curl("GET", "/" + fContainer + "/" + detail::AzureEncodePath("copy/" + name), "",
                  body);
    EXPECT_EQ(body, "content of " + name);
  }
  for (const std::string& name : cNames) {
    // The copies stay in the expected list, so deleting "a.txt" must leave "copy/a.txt" where it
    // is.
    fService->Delete(Item(Location(fContainer, name)), false);
    expected.erase(std::find(expected.begin(), expected.end(), name));
    EXPECT_EQ(Names(), Sorted(expected)) << "after deleting " << name;
  }
}

TEST_F(AzureBlobServiceTest, AnExistingBlobIsReplacedOnlyWhenAsked) {
  UploadAs("a.txt", "old");
  WriteFile(Path("a.txt"), "new");
  EXPECT_EQ(CodeOf([&] { fService->Upload(Path("a.txt"), Item(Location(fContainer))); }),
            ERROR_FILE_EXISTS);
  std::string body;
  sServer->Curl("GET", "/" + fContainer + "/a.txt", "", body);
  // The refused upload must also leave the old content alone; the error code by itself would not
  // prove that.
  EXPECT_EQ(body, "old");
  EXPECT_TRUE(fService->UploadFile(Path("a.txt"), Item(Location(fContainer)), true));
  sServer->Curl("GET", "/" + fContainer + "/a.txt", "", body);
  EXPECT_EQ(body, "new");
}

TEST_F(AzureBlobServiceTest, LargeFilesGoUpInBlocks) {
  fService->SetBlockSize(64 * 1024);
  std::string content;
  // Running numbers make the content differ from block to block, so a lost or swapped block
  // changes the digest. Repeated filler could hide it.
  for (int i = 0; content.size() < 1024 * 1024 + 100; ++i)
    content += std::to_string(i) + "\n";
  WriteFile(Path("big.bin"), content);
  fService->Upload(Path("big.bin"), Item(Location(fContainer)));
  std::string list;
  // Asks for committed and uncommitted blocks alike, so blocks staged but left out of the final
  // list would raise the count.
  ASSERT_EQ(sServer->Curl("GET", "/" + fContainer + "/big.bin", "comp=blocklist&blocklisttype=all", list), 200)
      << list;
  size_t blocks = 0;
  // The closing ">" in the search text keeps "<BlockList>" from being counted. Advancing by one
  // moves past the current match, so the loop ends.
  for (size_t at = 0; (at = list.find("<Block>", at)) != std::string::npos; ++at)
    ++blocks;
  // Division rounded up: just over 1 MiB at 64 KiB a block gives 16 full blocks and a short one,
  // 17 in all.
  EXPECT_EQ(blocks, (content.size() + 65535) / 65536);
  fService->Download(Item(Location(fContainer, "big.bin")), Path("back.bin"));
  EXPECT_EQ(Sha256(Path("back.bin")), Sha256(Path("big.bin")));
  // An empty file is one request of no bytes.
  WriteFile(Path("empty.txt"), "");
  fService->Upload(Path("empty.txt"), Item(Location(fContainer)));
  fService->Download(Item(Location(fContainer, "empty.txt")), Path("empty-back.txt"));
  EXPECT_EQ(fs::file_size(Path("empty-back.txt")), 0u);
  // A second staged upload onto the name is refused before any block goes.
  EXPECT_EQ(CodeOf([&] { fService->Upload(Path("big.bin"), Item(Location(fContainer))); }),
            ERROR_FILE_EXISTS);
}

TEST_F(AzureBlobServiceTest, AFailedDownloadLeavesTheTargetAsItWas) {
  // The target already holds data, which a download that opened the file before hearing of the
  // error would have emptied.
  WriteFile(Path("keep/a.txt"), "good data");
  EXPECT_EQ(CodeOf([&] {
              fService->Download(Item(Location(fContainer, "missing.txt")), Path("keep/a.txt"));
            }),
            ERROR_FILE_NOT_FOUND);
  std::ifstream file(Path("keep/a.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "good data");
  // One entry means that no partial or temporary file was left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("keep")), fs::directory_iterator()), 1);
}

TEST_F(AzureBlobServiceTest, AnEmptyPathIsNeverDeleted) {
  UploadAs("a.txt", "x");
  // Both spellings name the container itself and give an empty blob name. Taken as a prefix, an
  // empty name would match everything in the container.
  for (const std::string& path : {Location(fContainer), Location(fContainer) + "/"})
    EXPECT_EQ(CodeOf([&] { fService->Delete(Item(path), true); }), ERROR_INVALID_PARAMETER) << path;
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt"}));
}

TEST_F(AzureBlobServiceTest, ItemStatesAndPreviewStreams) {
  UploadAs("dir/b c.txt", "hello");
  EXPECT_TRUE(fService->Stat(Location(fContainer, "dir/b c.txt")).Exists);
  EXPECT_FALSE(fService->Stat(Location(fContainer, "dir/b c.txt")).Folder);
  EXPECT_TRUE(fService->Stat(Location(fContainer, "dir/b c.txt")).ModificationTime.has_value());
  EXPECT_TRUE(fService->Stat(Location(fContainer, "dir")).Folder);
  // "dir/b" is only the start of a blob's name. A folder exists where names begin with it and a
  // slash, as they do for "dir".
  EXPECT_FALSE(fService->Stat(Location(fContainer, "dir/b")).Exists);
  EXPECT_TRUE(fService->CheckFolderPath("dir/"));
  // This check takes its argument as a plain prefix, unlike Stat: "di" matches "dir/b c.txt"
  // though no folder has that name.
  EXPECT_TRUE(fService->CheckFolderPath("di"));
  EXPECT_FALSE(fService->CheckFolderPath("other/"));
  // Folders exist only through the names of blobs, so creating one has nothing to clash with
  // unless a blob already bears that very name, as in the next check.
  EXPECT_NO_THROW(fService->CreateFolder(Location(fContainer, "new/folder")));
  EXPECT_EQ(CodeOf([&] { fService->CreateFolder(Location(fContainer, "dir/b c.txt")); }),
            ERROR_ALREADY_EXISTS);
  const std::shared_ptr<IStream> stream = fService->GetBlobStream(Item(Location(fContainer, "dir/b c.txt")));
  // Larger than the five bytes expected, so the count returned by Read, and not the buffer's size,
  // decides the length of the text compared.
  char buffer[16] = {};
  uint32_t read = 0;
  stream->Read(buffer, sizeof buffer, read);
  EXPECT_EQ(std::string(buffer, read), "hello");
}

TEST_F(AzureBlobServiceTest, TheWalkListsTheVirtualFoldersAndTheirBlobs) {
  UploadAs("a.txt", "1");
  UploadAs("dir/b c.txt", "22");
  UploadAs("dir/sub/d.txt", "333");
  auto service = TAzureRemoteStorageService::ForLocation(Location(fContainer));
  auto store = std::make_shared<TCredentialStore>(nullptr);
  TURL credentials = TURL::Create(Location(fContainer));
  credentials.Password = cAzuriteKey;
  store->StoreCredentials(credentials, false);
  service->SetCredentialStore(store);
  auto top = TAzureBlobEnumerator::CreateForPath(Location(fContainer), {});
  ASSERT_NE(top, nullptr);
  const std::string root = Location(fContainer);
  // Each line is a full path and a size. Virtual folders end in a slash and have size 0, and the
  // walk goes down into "dir/sub/" as well.
  EXPECT_EQ(Walk(*top), Sorted({root + "/a.txt 1", root + "/dir/ 0", root + "/dir/b c.txt 2",
                                    root + "/dir/sub/ 0", root + "/dir/sub/d.txt 3"}));
  TAzureRemoteStorageService::ForgetLocations();
}

// A virtual folder reached through the enumerator factory (as a copy of it
// is): the factory hands its path over encoded, the walk lists the blobs as
// they are named.
TEST_F(AzureBlobServiceTest, TheFactorysWalkOfAFolderWithAwkwardNamesListsItsBlobs) {
  // The factory can only hand out this enumerator for azureblob paths once it is registered.
  RegisterAzureBlobEnumerator();
  UploadAs("dir/b c.txt", "22");
  // The space tests that the encoded folder path is decoded before listing. The plus must survive,
  // as a form-style decoding would turn it into a space.
  UploadAs("a b/d+e.txt", "333");
  auto service = TAzureRemoteStorageService::ForLocation(Location(fContainer));
  auto store = std::make_shared<TCredentialStore>(nullptr);
  TURL credentials = TURL::Create(Location(fContainer));
  credentials.Password = cAzuriteKey;
  store->StoreCredentials(credentials, false);
  service->SetCredentialStore(store);
  const std::string root = Location(fContainer);
  // The expected lines hold only the blobs below the folder with their sizes, 2 and 3 bytes; the
  // starting folder itself is not listed.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"dir", {root + "/dir/b c.txt 2"}},
      {"a b", {root + "/a b/d+e.txt 3"}},
  };
  for (const auto& [folder, expected] : cases) {
    std::shared_ptr<IHierarchicalEnumerator> walk =
        THierarchicalEnumeratorFactory::CreateForPath(Location(fContainer, folder), {}, true);
    ASSERT_NE(walk, nullptr) << folder;
    EXPECT_EQ(Walk(*walk), Sorted(expected)) << folder;
  }
  TAzureRemoteStorageService::ForgetLocations();
}

TEST_F(AzureBlobServiceTest, AServiceOfALocationSignsInBeforeItsFirstRequest) {
  // Built without a key, so the upload below can only succeed if the service fetches one from the
  // store first.
  TAzureRemoteStorageService service(cAzuriteAccount, "", fContainer);
  auto store = std::make_shared<TCredentialStore>(nullptr);
  TURL url = TURL::Create(Location(fContainer));
  url.Password = cAzuriteKey;
  store->StoreCredentials(url, false);
  service.SetCredentialStore(store);
  WriteFile(Path("first.txt"), "1");
  // Setting a store does not sign in by itself; the state changes with the first operation that
  // needs it.
  EXPECT_EQ(service.GetAuthenticationState(), TAuthenticationState::None);
  service.Upload(Path("first.txt"), Item(Location(fContainer)));
  EXPECT_EQ(service.GetAuthenticationState(), TAuthenticationState::Authenticated);
  EXPECT_EQ(Names(), (std::vector<std::string>{"first.txt"}));
}

TEST_F(AzureBlobServiceTest, AWrongKeyIsRefusedAndEveryNewKeyIsTested) {
  // A persistent store kept in memory, so the test can look at exactly what would have been saved
  // for good.
  auto persistent = std::make_shared<TMemorySecretStore>();
  auto store = std::make_shared<TCredentialStore>(persistent);
  TAzureRemoteStorageService service(cAzuriteAccount, "", fContainer);
  service.SetCredentialStore(store);
  auto offer = [&](const std::string& pKey) {
    TURL url = TURL::Create(Location(fContainer));
    url.Password = pKey;
    store->StoreCredentials(url, false);
  };
  // Counts the test requests the emulator has seen. The log covers the whole run of the server, so
  // only the difference between two counts means anything. "comp=blocklist" does not contain the
  // text searched for, and 9 is that text's length.
  auto listRequests = [&] {
    const std::string log = sServer->DebugLog();
    size_t count = 0;
    for (size_t at = 0; (at = log.find("comp=list", at)) != std::string::npos; at += 9)
      ++count;
    return count;
  };
  const std::string wrongKey = "d3Jvbmcga2V5IG9mIHRoZSBhY2NvdW50";
  offer(wrongKey);
  std::string message;
  EXPECT_EQ(CodeOf([&] { service.Authenticate(); }, &message), cNotAuthenticatedCode);
  EXPECT_NE(message.find(cAzureCredentialsText), std::string::npos) << message;
  EXPECT_EQ(service.GetAuthenticationState(), TAuthenticationState::Failed);

  // A new key after the reset: tested, and being right, kept.
  offer(cAzuriteKey);
  // Asks for the key to be saved, which takes effect only once a sign-in with it has passed.
  RequestAzureCredentialsSaving(TURL::Create(Location(fContainer)));
  // Forgets the failed state, so that the next Authenticate looks at the newly offered key.
  service.ResetAuthentication();
  size_t before = listRequests();
  EXPECT_EQ(CodeOf([&] { service.Authenticate(); }), 0u);
  // The emulator writes its debug log behind its answers.
  EXPECT_TRUE(test::WaitUntil([&] { return listRequests() > before; }));
  // Only the pair that passed reached the persistent store.
  EXPECT_EQ(persistent->LookupSecret({"azureblob", fContainer, cAzuriteAccount}), cAzuriteKey);

  // The same pair again needs no test; another one does, and fails.
  service.ResetAuthentication();
  before = listRequests();
  EXPECT_EQ(CodeOf([&] { service.Authenticate(); }), 0u);
  // The pair that passed is remembered across the reset, so no request goes out to test it again.
  EXPECT_EQ(listRequests(), before);
  offer(wrongKey);
  service.ResetAuthentication();
  EXPECT_EQ(CodeOf([&] { service.Authenticate(); }), cNotAuthenticatedCode);
  // The emulator writes its debug log behind its answers.
  EXPECT_TRUE(test::WaitUntil([&] { return listRequests() > before; }));
  // The refused key must not overwrite the good one saved earlier.
  EXPECT_EQ(persistent->LookupSecret({"azureblob", fContainer, cAzuriteAccount}), cAzuriteKey);
}

TEST_F(AzureBlobServiceTest, HttpErrorsAreNotRetried) {
  auto capture = test::TDebugLogCapture::Install(false);
  TAzureRemoteStorageService service(cAzuriteAccount, cAzuriteKey, "no-such-container");
  int waits = 0;
  service.SetRetryClock({nullptr, [&](std::chrono::milliseconds) { return ++waits, true; }});
  uint32_t code = 0;
  // Runs on a worker because the GUI thread would not retry in any case, and the zero below would
  // then prove nothing. The server did answer here, and asking again would bring the same answer.
  std::thread worker([&] { code = CodeOf([&] { service.ListBlobs("", "/", ""); }); });
  worker.join();
  capture->Uninstall();
  EXPECT_EQ(code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(waits, 0);
  EXPECT_TRUE(capture->LinesStartingWith("Retry: ").empty());
}

// The key of a sign-in that passed, in the desktop's secret service: a real
// gnome-keyring on a private session bus, read back with secret-tool.
TEST(AzureBlobKeyringTest, APassingKeyIsInTheSecretServiceAndARefusedOneIsNot) {
  if (const char* missing = test::MissingKeyringProgram())
    GTEST_SKIP() << missing << " is missing (scripts/install-deps)";
  if (!test::TAzuriteServer::Available())
    GTEST_SKIP() << "azurite-blob is not installed (scripts/install-deps installs it)";
  int status = 0;
  // Starts the child test below in a session of its own, with the variable set that lets it run,
  // so the user's real keyring is not touched.
  const std::string log = test::RunTestInPrivateSession(
      "AzureBlobServiceTest.ChildKeyring", "NORVANE_AZURE_KEYRING_CHILD", status);
  ASSERT_EQ(status, 0) << log;
  // The exit status is not enough: a child that skipped itself also ends with 0, but then no test
  // is counted as passed.
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

TEST_F(AzureBlobServiceTest, ChildKeyring) {
  // In an ordinary run of the suite the variable is not set and this test steps aside.
  if (!std::getenv("NORVANE_AZURE_KEYRING_CHILD"))
    GTEST_SKIP() << "runs inside the keyring test's private session";
  ASSERT_TRUE(test::UnlockTestKeyring());
  auto store = std::make_shared<TCredentialStore>(std::make_shared<TSecretServiceStore>());
  TAzureRemoteStorageService service(cAzuriteAccount, "", fContainer);
  service.SetCredentialStore(store);
  // These attributes are how the saved key is found: the container stands as the host and the
  // account as the user. A separate program does the lookup, so the service's own reading code is
  // not trusted to check itself.
  const std::string lookup = "secret-tool lookup protocol azureblob host " + fContainer + " user " +
                             cAzuriteAccount;
  // The order mirrors a user's sign-in: the key goes into the store, saving is requested, and the
  // reset makes the next Authenticate use it. Nothing is in the secret service until that call has
  // passed.
  auto offer = [&](const std::string& pKey) {
    TURL url = TURL::Create(Location(fContainer));
    url.Password = pKey;
    store->StoreCredentials(url, false);
    RequestAzureCredentialsSaving(url);
    service.ResetAuthentication();
  };
  int status = 0;
  offer("d3Jvbmcga2V5IG9mIHRoZSBhY2NvdW50");
  EXPECT_EQ(CodeOf([&] { service.Authenticate(); }), cNotAuthenticatedCode);
  EXPECT_EQ(test::CommandOutput(lookup, status), "");
  EXPECT_NE(status, 0) << "a refused key is not in the secret service";
  offer(cAzuriteKey);
  EXPECT_EQ(CodeOf([&] { service.Authenticate(); }), 0u);
  // The right key is there after its sign-in passed, which also shows that the earlier refusal did
  // not block later saving.
  EXPECT_EQ(test::CommandOutput(lookup, status), cAzuriteKey);
  EXPECT_EQ(status, 0);
}

} // namespace
} // namespace norvane
