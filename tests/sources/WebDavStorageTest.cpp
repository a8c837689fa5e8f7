// The WebDAV source against lighttpd's mod_webdav, started once for the
// suite: walks, sign-ins, file operations and downloads checked against the
// folder the server serves; malformed answers from a loopback double; the
// location forms and the listing reader alone.
#include "sources/WebDavStorage.h"

#include "model/HierarchicalObject.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "settings/CredentialStore.h"
#include "sources/detail/WebDavListing.h"
#include "tests/sources/RemoteStorageTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/WebDavServer.h"
#include "tests/support/SuiteServerTest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <array>
#include <fcntl.h>
#include <sys/stat.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using storagetest::Item;
using storagetest::WriteFile;
using storagetest::ReadFile;
using storagetest::CodeOf;
using storagetest::Sorted;
using storagetest::Walk;

/// The same for a local folder, as the server's own view of its files.
std::vector<std::string> WalkLocal(const fs::path& pFolder, const std::string& pLocation) {
  std::vector<std::string> walked;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(pFolder)) {
    const std::string relative = fs::relative(entry.path(), pFolder).string();
    walked.push_back(pLocation + "/" + relative + (entry.is_directory() ? "/ 0" : " " +
                     std::to_string(entry.file_size())));
  }
  return Sorted(walked);
}

// --- without a server ------------------------------------------------------------------

TEST(WebDavFormsTest, LocationsAndOrigins) {
  struct TCase {
    const char* Text;
    bool Location;
    const char* Origin;
  };
  const TCase cases[] = {
      {"http://dav.example.com/files", true, "http://dav.example.com"},
      {"HTTPS://Dav.Example.com:443/x", true, "https://dav.example.com"},
      {"https://dav.example.com:8443", true, "https://dav.example.com:8443"},
      {"http://user:secret@127.0.0.1:8080/dav", true, "http://127.0.0.1:8080"},
      {"webdav://127.0.0.1:8080/dav", true, "http://127.0.0.1:8080"},
      {"webdavs://h/dav", true, "https://h"},
      {"http://[::1]:8080/dav", true, "http://[::1]:8080"},
      // Sources of their own.
      {"https://contoso.sharepoint.com/sites/x", false, "https://contoso.sharepoint.com"},
      {"https://acct.blob.core.windows.net/c", false, "https://acct.blob.core.windows.net"},
      // No server.
      {"ftp://h/x", false, ""},
      {"/home/user", false, ""},
      {"http://", false, ""},
      {"http://h:80x/", false, ""},
      {"http://h\\x/", false, ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TWebDavRemoteStorageService::IsWebDavLocation(c.Text), c.Location) << c.Text;
    EXPECT_EQ(TWebDavRemoteStorageService::OriginOf(c.Text), c.Origin) << c.Text;
  }
}

TEST(WebDavFormsTest, ItemPathsMapToEncodedRequestUrls) {
  TWebDavRemoteStorageService::ForgetLocations();
  // A location as the chooser writes it (its path encoded), names below it
  // as the walk gives them (decoded).
  auto service = TWebDavRemoteStorageService::ForLocation("http://h:81/my%20files");
  EXPECT_EQ(service->RequestUrl("http://h:81/my%20files"), "http://h:81/my%20files");
  EXPECT_EQ(service->RequestUrl("http://h:81/my%20files", true), "http://h:81/my%20files/");
  EXPECT_EQ(service->RequestUrl("http://h:81/my%20files/100% ü#?.txt"),
            "http://h:81/my%20files/100%25%20%C3%BC%23%3F.txt");
  EXPECT_EQ(service->ServerPath("http://h:81/my%20files/a b"), "/my files/a b");
  // Not below a known location: the path as it stands.
  EXPECT_EQ(service->ServerPath("http://h:81/other/x y"), "/other/x y");
  EXPECT_EQ(CodeOf([&] { service->RequestUrl("http://elsewhere/x"); }), ERROR_INVALID_NAME);
  EXPECT_EQ(TWebDavRemoteStorageService::ForLocation("webdav://h:81/other"), service)
      << "one service per server";
  TWebDavRemoteStorageService::ForgetLocations();
}

TEST(WebDavListingTest, ReadsMembersWhateverTheServersPrefix) {
  const std::string answer = R"(<?xml version="1.0"?>
<multistatus xmlns="DAV:"><response><href>http://h/dav/</href><propstat><prop>
<resourcetype><collection/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat></response>
<response><href>/dav/a%20b.txt</href><propstat><prop><getcontentlength> 12 </getcontentlength>
<getlastmodified>Sun, 11 Oct 2009 21:49:13 GMT</getlastmodified><creationdate>2009-10-11T20:00:00+01:00</creationdate>
<resourcetype/></prop><status>HTTP/1.1 200 OK</status></propstat>
<propstat><prop><quota/></prop><status>HTTP/1.1 404 Not Found</status></propstat></response>
<x:response xmlns:x="DAV:"><x:href>/dav/sub/</x:href><x:propstat><x:prop><x:resourcetype><x:collection/></x:resourcetype>
<x:getcontentlength>4096</x:getcontentlength></x:prop><x:status>HTTP/1.1 200 OK</x:status></x:propstat></x:response>
<response><href>/dav/sub/deeper.txt</href><propstat><prop><resourcetype/></prop><status>HTTP/1.1 200 OK</status></propstat></response>
<response><href>/etc/passwd</href><propstat><prop><resourcetype/></prop><status>HTTP/1.1 200 OK</status></propstat></response>
<response><href>/dav/..</href><propstat><prop><resourcetype/></prop><status>HTTP/1.1 200 OK</status></propstat></response>
<response><href>/dav/gone.txt</href><propstat><prop><resourcetype/></prop><status>HTTP/1.1 403 Forbidden</status></propstat></response>
<y:response xmlns:y="urn:not-dav"><y:href>/dav/other.txt</y:href></y:response>
</multistatus>)";
  const detail::TWebDavListing listing = detail::ParseWebDavListing(answer, "/dav");
  EXPECT_TRUE(listing.SelfFound);
  EXPECT_TRUE(listing.SelfFolder);
  ASSERT_EQ(listing.Entries.size(), 2u);
  EXPECT_EQ(listing.Entries[0].Name, "a b.txt");
  EXPECT_FALSE(listing.Entries[0].Folder);
  EXPECT_EQ(listing.Entries[0].Size, 12);
  EXPECT_EQ(listing.Entries[0].LastModified, 1255297753);
  EXPECT_EQ(listing.Entries[0].Created, 1255287600);
  EXPECT_EQ(listing.Entries[1].Name, "sub");
  EXPECT_TRUE(listing.Entries[1].Folder);
  EXPECT_EQ(listing.Entries[1].Size, 0) << "a folder has no size of its own";
  EXPECT_EQ(listing.Skipped, 4u) << "deeper, outside, '..', refused";
}

TEST(WebDavListingTest, AnswersThatAreNoListingRaiseTheirOwnError) {
  for (const char* answer : {"", "<html><body>Hello</body></html>", "<multistatus>",
                             "<multistatus xmlns=\"urn:x\"/>", "\x01\x02\x03"}) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { detail::ParseWebDavListing(answer, "/"); }, &message),
              ERROR_INVALID_DATA)
        << answer;
    EXPECT_NE(message.find("The WebDAV folder listing could not be read"), std::string::npos)
        << message;
  }
}

TEST(WebDavListingTest, IsoDatesAndHrefs) {
  EXPECT_EQ(detail::ParseWebDavIsoDate("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(detail::ParseWebDavIsoDate("1970-01-01T01:00:00.125+01:00"), 0);
  EXPECT_EQ(detail::ParseWebDavIsoDate("1970-01-01T00:00:00-00:30"), 1800);
  for (const char* bad : {"", "1970-01-01", "1970-13-01T00:00:00Z", "1970-01-01T00:00:00",
                          "1970-01-01T00:00:00+1:00", "1970-01-01T00:00:00.Z"})
    EXPECT_EQ(detail::ParseWebDavIsoDate(bad), std::nullopt) << bad;
  EXPECT_EQ(detail::WebDavHrefPath("https://h:1/a%2Fb/c%25"), "/a/b/c%");
  EXPECT_EQ(detail::WebDavHrefPath("https://h"), "/");
  EXPECT_EQ(detail::WebDavHrefPath("relative/x"), std::nullopt);
  EXPECT_EQ(detail::WebDavHrefPath("/a%00b"), std::nullopt);
}

/// A server that answers every PROPFIND with the same body.
TEST(WebDavDoubleTest, MalformedAnswersGiveAClearErrorAndNoEntries) {
  struct TCase {
    int Status;
    const char* Body;
    uint32_t Code;
    const char* Text;
  };
  const TCase cases[] = {
      {207, "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>", ERROR_INVALID_DATA,
       "The WebDAV folder listing could not be read"},
      {207, "{\"not\": \"xml\"}", ERROR_INVALID_DATA, "The WebDAV folder listing could not be read"},
      {200, "<html>a web page</html>", ERROR_INVALID_DATA, "instead of 207 Multi-Status"},
      {404, "", ERROR_FILE_NOT_FOUND, "/dav"},
  };
  for (const TCase& c : cases) {
    test::TLoopbackHttpServer server([&](const test::THttpRequest&) {
      test::THttpAnswer answer;
      answer.Status = c.Status;
      answer.Reason = c.Status == 404 ? "Not Found" : "Multi-Status";
      answer.Body = c.Body;
      answer.ContentType = "application/xml";
      return answer;
    });
    TWebDavRemoteStorageService::ForgetLocations();
    const std::string location = "http://127.0.0.1:" + std::to_string(server.Port()) + "/dav";
    auto top = TWebDavEnumerator::CreateForPath(location, {});
    ASSERT_NE(top, nullptr);
    std::string message;
    EXPECT_EQ(CodeOf([&] { top->Next(); }, &message), c.Code) << c.Body;
    EXPECT_NE(message.find(c.Text), std::string::npos) << message;
  }
  TWebDavRemoteStorageService::ForgetLocations();
}

// --- against lighttpd ------------------------------------------------------------------

class WebDavServiceTest : public test::TSuiteServerTest<test::TWebDavServer> {
protected:
  void SetUp() override {
    if (!sServer)
      GTEST_SKIP() << "lighttpd with mod_webdav is not installed (scripts/install-deps installs it)";
    ASSERT_EQ(sStartError, "");
    TWebDavRemoteStorageService::ForgetLocations();
    fName = "t" + std::to_string(++sCount);
    for (const char* area : {"dav", "secure", "basic"})
      fs::create_directories(sServer->Root() / area / fName);
    fLocal = fs::temp_directory_path() / ("norvane-webdav-local-" + fName);
    fs::create_directories(fLocal);
    fStore = std::make_shared<TCredentialStore>(nullptr);
  }
  void TearDown() override {
    TWebDavRemoteStorageService::ForgetLocations();
    std::error_code ignored;
    if (!fLocal.empty())
      fs::remove_all(fLocal, ignored);
  }

  /// The location of this test's folder in an area ("dav", "secure", "basic").
  std::string Location(const std::string& pArea = "dav") const {
    return sServer->Origin() + "/" + pArea + "/" + fName;
  }
  fs::path Served(const std::string& pArea = "dav") const { return sServer->Root() / pArea / fName; }
  std::shared_ptr<TWebDavRemoteStorageService> Service(const std::string& pArea = "dav") {
    auto service = TWebDavRemoteStorageService::ForLocation(Location(pArea));
    service->SetCredentialStore(fStore);
    return service;
  }
  void OfferCredentials(const std::string& pPassword) {
    TURL url = TURL::Create(sServer->Origin());
    url.Username = test::cWebDavUser;
    url.Password = pPassword;
    fStore->StoreCredentials(url, false);
  }

  static inline int sCount = 0;
  std::string fName;
  fs::path fLocal;
  std::shared_ptr<TCredentialStore> fStore;
};

TEST_F(WebDavServiceTest, TheWalkListsTheServersTreeWithAwkwardNames) {
  WriteFile(Served() / "a.txt", "1");
  WriteFile(Served() / "with space.txt", "22");
  WriteFile(Served() / "100% sure.txt", "333");
  WriteFile(Served() / "a%20b", "4444");
  WriteFile(Served() / "ü ß" / "Grüße #1.txt", "55555");
  WriteFile(Served() / "dir" / "sub" / "deep.txt", "");
  fs::create_directories(Served() / "empty");
  ::utimensat(AT_FDCWD, (Served() / "a.txt").c_str(),
              std::array<timespec, 2>{timespec{1000000000, 0}, timespec{1000000000, 0}}.data(), 0);
  Service();
  auto top = TWebDavEnumerator::CreateForPath(Location(), {});
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->GetProtocolPrefix(), "webdav:");
  EXPECT_EQ(Walk(*top), WalkLocal(Served(), Location()));
  // The times are the files' own.
  top->Reset({});
  bool seen = false;
  while (top->Next())
    if (top->GetObjectName() == "a.txt") {
      seen = true;
      EXPECT_EQ(top->GetLastChangeDate().Date, TVellFileTime::FromUnixTime(1000000000).Date);
    }
  EXPECT_TRUE(seen);
}

TEST_F(WebDavServiceTest, ALargeFolderIsListedWhole) {
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "file " + std::to_string(i) + ".txt";
    WriteFile(Served() / "big" / name, std::to_string(i));
    expected.push_back(Location() + "/big/" + name + " " + std::to_string(std::to_string(i).size()));
  }
  Service();
  auto top = TWebDavEnumerator::CreateForPath(Location() + "/big", {});
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(Walk(*top), Sorted(expected));
}

TEST_F(WebDavServiceTest, AMissingFolderAndAFileAsFolderAreClearErrors) {
  WriteFile(Served() / "file.txt", "x");
  Service();
  std::string message;
  auto missing = TWebDavEnumerator::CreateForPath(Location() + "/nowhere", {});
  EXPECT_EQ(CodeOf([&] { missing->Next(); }, &message), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(message.find(Location() + "/nowhere"), std::string::npos) << message;
  auto file = TWebDavEnumerator::CreateForPath(Location() + "/file.txt", {});
  EXPECT_EQ(CodeOf([&] { file->Next(); }, &message), ERROR_DIRECTORY);
}

TEST_F(WebDavServiceTest, SignInsAreRefusedOrAcceptedByTheServer) {
  for (const char* area : {"secure"}) {
    SCOPED_TRACE(area);
    TWebDavRemoteStorageService::ForgetLocations();
    fStore = std::make_shared<TCredentialStore>(nullptr);
    WriteFile(Served(area) / "inside.txt", "secret text");
    auto service = Service(area);
    // Nothing known: the anonymous try is refused, and no one can be asked.
    std::string message;
    auto top = TWebDavEnumerator::CreateForPath(Location(area), {});
    EXPECT_EQ(CodeOf([&] { top->Next(); }, &message), cNotAuthenticatedCode);
    EXPECT_NE(message.find(cWebDavCredentialsText), std::string::npos) << message;
    EXPECT_EQ(service->GetAuthenticationState(), TAuthenticationState::Failed);
    // A wrong password: refused.
    OfferCredentials("wrong");
    top = TWebDavEnumerator::CreateForPath(Location(area), {});
    EXPECT_EQ(CodeOf([&] { top->Next(); }), cNotAuthenticatedCode);
    // The right one: a new walk signs in again and lists the folder.
    OfferCredentials(test::cWebDavPassword);
    top = TWebDavEnumerator::CreateForPath(Location(area), {});
    EXPECT_EQ(Walk(*top), WalkLocal(Served(area), Location(area)));
    EXPECT_EQ(service->GetAuthenticationState(), TAuthenticationState::Authenticated);
    // Uploads send their body again for the digest's second round.
    WriteFile(fLocal / "up.txt", "uploaded");
    service->Upload((fLocal / "up.txt").string(), Item(Location(area)));
    EXPECT_EQ(ReadFile(Served(area) / "up.txt"), "uploaded");
  }
}

// Basic sends the password itself: over plain http it is never sent, and
// the refusal says why instead of asking for the password again.
TEST_F(WebDavServiceTest, BasicSignInOverPlainHttpIsNeverSentThePassword) {
  WriteFile(Served("basic") / "inside.txt", "secret text");
  auto service = Service("basic");
  OfferCredentials(test::cWebDavPassword);
  std::string message;
  auto top = TWebDavEnumerator::CreateForPath(Location("basic"), {});
  EXPECT_EQ(CodeOf([&] { top->Next(); }, &message), ERROR_ACCESS_DENIED);
  EXPECT_NE(message.find("clear text"), std::string::npos) << message;
  EXPECT_NE(message.find("https"), std::string::npos) << message;
  EXPECT_EQ(message.find(test::cWebDavPassword), std::string::npos) << message;
  EXPECT_EQ(service->GetAuthenticationState(), TAuthenticationState::Failed);
}

TEST_F(WebDavServiceTest, UploadsNeverReplaceUnlessAsked) {
  auto service = Service();
  WriteFile(fLocal / "n ü%.txt", "first");
  service->Upload((fLocal / "n ü%.txt").string(), Item(Location()));
  EXPECT_EQ(ReadFile(Served() / "n ü%.txt"), "first");
  WriteFile(fLocal / "n ü%.txt", "second");
  EXPECT_EQ(CodeOf([&] { service->Upload((fLocal / "n ü%.txt").string(), Item(Location())); }),
            ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadFile(Served() / "n ü%.txt"), "first");
  EXPECT_TRUE(service->UploadFile((fLocal / "n ü%.txt").string(), Item(Location()), true));
  EXPECT_EQ(ReadFile(Served() / "n ü%.txt"), "second");
  // An empty file and one of several megabytes come through whole.
  WriteFile(fLocal / "empty", "");
  std::string big(5 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7919 % 251);
  WriteFile(fLocal / "big.bin", big);
  service->Upload((fLocal / "empty").string(), Item(Location()));
  service->Upload((fLocal / "big.bin").string(), Item(Location()));
  EXPECT_TRUE(fs::exists(Served() / "empty"));
  EXPECT_EQ(fs::file_size(Served() / "empty"), 0u);
  EXPECT_EQ(ReadFile(Served() / "big.bin"), big);
}

TEST_F(WebDavServiceTest, DownloadsArriveWholeOrLeaveTheTarget) {
  auto service = Service();
  WriteFile(Served() / "sub dir" / "Grüße 100%.txt", "content of the file");
  const fs::path target = fLocal / "copy.txt";
  service->Download(Item(Location() + "/sub dir/Grüße 100%.txt"), target.string());
  EXPECT_EQ(ReadFile(target), "content of the file");
  EXPECT_EQ(CodeOf([&] { service->Download(Item(Location() + "/gone.txt"), target.string()); }),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadFile(target), "content of the file");
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fLocal))
    ++files;
  EXPECT_EQ(files, 1u) << "no partial download left beside the target";
}

TEST_F(WebDavServiceTest, CopiesFoldersStatesAndDeletes) {
  auto service = Service();
  WriteFile(Served() / "a b.txt", "one");
  WriteFile(Served() / "taken.txt", "two");
  service->Copy(Location() + "/a b.txt", Location() + "/c d.txt");
  EXPECT_EQ(ReadFile(Served() / "c d.txt"), "one");
  EXPECT_EQ(ReadFile(Served() / "a b.txt"), "one") << "the source stays";
  EXPECT_EQ(CodeOf([&] { service->Copy(Location() + "/a b.txt", Location() + "/taken.txt"); }),
            ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadFile(Served() / "taken.txt"), "two");

  service->CreateFolder(Location() + "/new/deeper ü");
  EXPECT_TRUE(fs::is_directory(Served() / "new" / "deeper ü"));
  service->CreateFolder(Location() + "/new");
  EXPECT_EQ(CodeOf([&] { service->CreateFolder(Location() + "/taken.txt"); }), ERROR_ALREADY_EXISTS);

  TRemoteItemState state = service->Stat(Location() + "/new");
  EXPECT_TRUE(state.Exists);
  EXPECT_TRUE(state.Folder);
  state = service->Stat(Location() + "/taken.txt");
  EXPECT_TRUE(state.Exists);
  EXPECT_FALSE(state.Folder);
  EXPECT_TRUE(state.ModificationTime.has_value());
  EXPECT_FALSE(service->Stat(Location() + "/nothing").Exists);

  service->Delete(Item(Location() + "/a b.txt"), true);
  EXPECT_FALSE(fs::exists(Served() / "a b.txt"));
  service->Delete(Item(Location() + "/new"), true);
  EXPECT_FALSE(fs::exists(Served() / "new"));
  EXPECT_EQ(CodeOf([&] { service->Delete(Item(Location() + "/a b.txt"), true); }),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CodeOf([&] { service->Delete(Item(sServer->Origin() + "/"), true); }),
            ERROR_INVALID_PARAMETER);
}

TEST(WebDavTlsTest, ACertificateThatIsNotTrustedIsRefusedAndATrustedOneServes) {
  if (!test::TWebDavServer::Available())
    GTEST_SKIP() << "lighttpd with mod_webdav is not installed (scripts/install-deps installs it)";
  test::TWebDavServer server;
  ASSERT_EQ(server.Start(true), "");
  WriteFile(server.Root() / "dav" / "over tls.txt", "private");
  TWebDavRemoteStorageService::ForgetLocations();
  const std::string location = server.Origin() + "/dav";
  auto service = TWebDavRemoteStorageService::ForLocation(location);
  service->SetCredentialStore(std::make_shared<TCredentialStore>(nullptr));
  auto top = TWebDavEnumerator::CreateForPath(location, {});
  std::string message;
  EXPECT_EQ(CodeOf([&] { top->Next(); }, &message), 12045u) << message;
  // The server's own certificate made trusted: the same location serves.
  service->SetCaFile(server.CertificatePath());
  top = TWebDavEnumerator::CreateForPath(location, {});
  EXPECT_EQ(Walk(*top), (std::vector<std::string>{location + "/over tls.txt 7"}));
  // Inside TLS a Basic sign-in gets the password.
  WriteFile(server.Root() / "basic" / "inside.txt", "basic over tls");
  const std::string basic = server.Origin() + "/basic";
  TWebDavRemoteStorageService::ForgetLocations();
  auto basicService = TWebDavRemoteStorageService::ForLocation(basic);
  auto store = std::make_shared<TCredentialStore>(nullptr);
  TURL url = TURL::Create(server.Origin());
  url.Username = test::cWebDavUser;
  url.Password = test::cWebDavPassword;
  store->StoreCredentials(url, false);
  basicService->SetCredentialStore(store);
  basicService->SetCaFile(server.CertificatePath());
  top = TWebDavEnumerator::CreateForPath(basic, {});
  EXPECT_EQ(Walk(*top), (std::vector<std::string>{basic + "/inside.txt 14"}));
  TWebDavRemoteStorageService::ForgetLocations();
}

} // namespace
} // namespace norvane
