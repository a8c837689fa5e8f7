#include "platform/Exceptions.h"
#include "services/NetDownload.h"
#include "services/NetHTTP.h"
#include "services/Progress.h"
#include "tests/services/NetTestServerSupport.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace norvane {
namespace {

using logtest::ReadFile;

/// The bytes the test server sends for "/bytes/<size>".
std::string ServerBytes(size_t pSize) {
  std::string bytes(pSize, '\0');
  for (size_t i = 0; i < pSize; ++i)
    bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

/// The code of the EOSError pCall raises; 0 when it raises none.
template <typename TCall> uint32_t OSErrorCodeOf(TCall pCall, std::string* pMessage = nullptr) {
  try {
    pCall();
  } catch (const EOSError& e) {
    if (pMessage)
      *pMessage = e.Message();
    return e.ErrorCode();
  }
  return 0;
}

/// The names in a folder.
std::vector<std::string> FilesIn(const std::string& pFolder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(pFolder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class NetDownloadTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(fServer.Start()); }
  void TearDown() override { fServer.Stop(); }

  nettest::TTestServer fServer;
  logtest::TTempFolder fTarget;
};

TEST_F(NetDownloadTest, DownloadFileSavesTheBodyAndReportsProgress) {
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  TDownloadOptions options;
  options.Progress = [&](uint64_t pDone, uint64_t pTotal) {
    reports.emplace_back(pDone, pTotal);
    return true;
  };
  const std::string file = fTarget / "data.bin";
  ASSERT_TRUE(DownloadFile(fServer.Url("/bytes/300000"), file, options));
  EXPECT_EQ(ReadFile(file), ServerBytes(300000));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(uint64_t{300000}, uint64_t{300000}));
  for (size_t i = 1; i < reports.size(); ++i)
    EXPECT_LE(reports[i - 1].first, reports[i].first);
  // Stored as data: never executable.
  auto permissions = std::filesystem::status(file).permissions();
  EXPECT_EQ(permissions & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  EXPECT_EQ(FilesIn(fTarget.Path()), std::vector<std::string>{"data.bin"});
  std::vector<std::string> requests = fServer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("\"user_agent\": \"Norvane/"), std::string::npos) << requests[0];
}

TEST_F(NetDownloadTest, CancelledDownloadReturnsFalseAndKeepsTheOldFile) {
  struct Case {
    const char* Name;
    bool ByToken;
  } cases[] = {{"token", true}, {"progress answer", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = fTarget / "old.bin";
    logtest::WriteFile(file, "old content");
    auto token = TCancellationToken::Construct();
    TDownloadOptions options;
    options.Cancellation = token;
    options.Progress = [&](uint64_t pDone, uint64_t) {
      if (pDone == 0)
        return true;
      if (c.ByToken) {
        token->Cancel();
        return true;
      }
      return false;
    };
    EXPECT_FALSE(DownloadFile(fServer.Url("/slow"), file, options));
    EXPECT_EQ(ReadFile(file), "old content");
    EXPECT_EQ(FilesIn(fTarget.Path()), std::vector<std::string>{"old.bin"});
  }
}

/// A progress control that records what the download does with it and
/// presses cancel once its position reaches pCancelAtKB (0: never).
class TRecordingProgressControl : public TDummyProgressControl {
public:
  explicit TRecordingProgressControl(int64_t pCancelAtKB) : fCancelAtKB(pCancelAtKB) {}
  void Show() override {
    ++Shown;
    TDummyProgressControl::Show();
  }
  void Close() override { ++Closed; }
  void StepIt(int64_t pDelta) override {
    TDummyProgressControl::StepIt(pDelta);
    if (fCancelAtKB > 0 && GetPosition() >= fCancelAtKB)
      Cancel();
  }
  std::atomic<int> Shown{0};
  std::atomic<int> Closed{0};

private:
  const int64_t fCancelAtKB;
};

TEST_F(NetDownloadTest, ProgressControlShowsKilobytesAndItsCancelEndsTheDownload) {
  struct Case {
    std::string Path;
    int64_t CancelAtKB;
    bool Downloaded;
  } cases[] = {{"/bytes/300000", 0, true}, {"/slow", 64, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    auto control = std::make_shared<TRecordingProgressControl>(c.CancelAtKB);
    std::string unit;
    SetProgressDialogFactory([&](TProgressOptions, int, std::string_view pUnit, void*) {
      unit = pUnit;
      return control;
    });
    const std::string file = fTarget / (c.Downloaded ? "done.bin" : "cancelled.bin");
    bool downloaded = DownloadFile(fServer.Url(c.Path), file, true);
    SetProgressDialogFactory(nullptr);
    EXPECT_EQ(downloaded, c.Downloaded);
    EXPECT_EQ(unit, "KB");
    EXPECT_EQ(control->GetCaption(), "Norvane Download Progress");
    EXPECT_EQ(control->Shown.load(), 1);
    EXPECT_EQ(control->Closed.load(), 1);
    if (c.Downloaded) {
      EXPECT_EQ(control->GetMax(), 300000 / 1024);
      EXPECT_EQ(control->GetPosition(), 300000 / 1024);
    } else {
      EXPECT_GE(control->GetPosition(), 64);
      EXPECT_FALSE(std::filesystem::exists(file));
    }
  }
}

TEST_F(NetDownloadTest, HttpErrorsMapToOSErrorCodes) {
  struct Case {
    int Status;
    uint32_t Code;
    std::string Message;
  } cases[] = {
      {401, 1244, "Unauthorized"},
      {403, 5, "Forbidden"},
      {404, 2, "Not Found"},
      {500, 2, "Internal Server Error"},
      {429, 170, std::string(cThrottledRequestText) + " (Too Many Requests)"},
      {503, 170, std::string(cThrottledRequestText) + " (Service Unavailable)"},
      {418, 1, "I'm a Teapot"},
      {400, 1, "Bad Request"},
  };
  const std::string file = fTarget / "x.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Status);
    std::string message;
    const std::string url = fServer.Url("/status/" + std::to_string(c.Status));
    EXPECT_EQ(OSErrorCodeOf([&] { DownloadFile(url, file); }, &message), c.Code);
    EXPECT_EQ(message, c.Message);
    EXPECT_EQ(OSErrorCodeOf([&] { DownloadText(url, false, 1000, {}); }), c.Code);
  }
  // No error page is stored as the file.
  EXPECT_TRUE(FilesIn(fTarget.Path()).empty());

  try {
    DownloadFile(fServer.Url("/odata-threshold"), file);
    ADD_FAILURE() << "no exception";
  } catch (const EThresholdError& e) {
    EXPECT_EQ(e.ErrorCode(), 68u);
    EXPECT_EQ(e.Message(), "Internal Server Error - -2147024860: The attempted operation is "
                           "prohibited");
  }
  // A status below 400 that is not 200 is no document either.
  std::string message;
  EXPECT_EQ(OSErrorCodeOf([&] { DownloadFile(fServer.Url("/status/204"), file); }, &message), 1u);
  EXPECT_NE(message.find("unexpected HTTP status 204"), std::string::npos) << message;
}

TEST(NetHttpStatusTest, StatusErrorsWithAndWithoutODataBody) {
  EXPECT_NO_THROW(RaiseHTTPStatusError(399, "Whatever", "<m:code>-2147024860,</m:code>"));
  std::string message;
  EXPECT_EQ(OSErrorCodeOf([] { RaiseHTTPStatusError(404, "Not Found", ""); }, &message), 2u);
  EXPECT_EQ(message, "Not Found");
  EXPECT_EQ(OSErrorCodeOf(
                [] {
                  RaiseHTTPStatusError(400, "Bad Request",
                                       "<m:error><m:code>-1, Microsoft.Invalid</m:code>"
                                       "<m:message xml:lang=\"en\">Bad field</m:message>");
                },
                &message),
            1u);
  EXPECT_EQ(message, "Bad Request - -1: Bad field");
  EXPECT_THROW(RaiseHTTPStatusError(404, "Not Found", "<m:code>-2147024860,x</m:code>"),
               EThresholdError);
}

// JSON error answers give their code and message as the XML ones do: Graph's
// plain message, the REST interface's verbose and light forms; a body that
// is no such answer leaves the status text alone.
TEST(NetHttpStatusTest, JsonErrorAnswersGiveTheServersMessage) {
  struct TCase {
    int Status;
    const char* Body;
    uint32_t Code;
    const char* Message;
  };
  for (const TCase& test : {
           TCase{500, R"({"error":{"code":"generalException","message":"The search failed."}})", 2u,
                 "Internal Server Error - generalException: The search failed."},
           TCase{400, R"( {"error":{"code":"-1, Microsoft.SharePoint.Client.InvalidClientQueryException",)"
                      R"("message":{"lang":"en-US","value":"Bad field"}}})",
                 1u, "Bad Request - -1: Bad field"},
           TCase{403, R"({"odata.error":{"code":"-2147024891, System.UnauthorizedAccessException",)"
                      R"("message":{"lang":"en-US","value":"Access denied."}}})",
                 5u, "Bad Request - -2147024891: Access denied."},
           TCase{400, R"({"error":{"message":"Only a message"}})", 1u, "Bad Request: Only a message"},
           TCase{400, R"({"error":"just text"})", 1u, "Bad Request"},
           TCase{400, R"({"value":[]})", 1u, "Bad Request"},
           TCase{400, R"({"error":{"code":)", 1u, "Bad Request"},
       }) {
    SCOPED_TRACE(test.Body);
    std::string message;
    const char* text = test.Status == 500 ? "Internal Server Error" : "Bad Request";
    EXPECT_EQ(OSErrorCodeOf([&] { RaiseHTTPStatusError(test.Status, text, test.Body); }, &message), test.Code);
    EXPECT_EQ(message, test.Message);
  }
  EXPECT_THROW(RaiseHTTPStatusError(500, "Internal Server Error",
                                    R"({"error":{"code":"-2147024860, Microsoft.SharePoint.SPQueryThrottledException",)"
                                    R"("message":{"value":"The attempted operation is prohibited"}}})"),
               EThresholdError);
}

TEST_F(NetDownloadTest, DownloadTextRequiresStatus200TheContentTypeAndUtf8) {
  EXPECT_EQ(DownloadText(fServer.Url("/doc.json"), true, 100000, {"application/json"}),
            "{\"version\":\"1.2\",\"name\":\"Gr\xC3\xBC\xC3\x9F" "e\"}");
  std::vector<std::string> requests = fServer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("\"cache_control\": \"no-cache\""), std::string::npos);

  // A sign-in page answered with 200 is not the document.
  EXPECT_EQ(OSErrorCodeOf([&] {
              DownloadText(fServer.Url("/page.html"), false, 100000, {"application/json"});
            }),
            1u);
  EXPECT_THROW(DownloadText(fServer.Url("/latin1.txt"), false, 100000, {"text/plain"}),
               EEncodingError);
  EXPECT_EQ(OSErrorCodeOf([&] {
              DownloadText(fServer.Url("/latin1-declared.txt"), false, 100000, {"text/plain"});
            }),
            1u);

  // A limit of 0 ends after the first chunk; a sequence cut there is dropped.
  std::string start = DownloadText(fServer.Url("/big.txt"), false, 0, {"TEXT/PLAIN"});
  EXPECT_FALSE(start.empty());
  EXPECT_LT(start.size(), 400000u);
  EXPECT_EQ(start.size() % 2, 0u);
  EXPECT_EQ(start.substr(0, 4), "\xC3\xA9\xC3\xA9");
}

TEST_F(NetDownloadTest, UrlsOtherThanHttpAreRefusedWithoutTheirCredentials) {
  const std::string file = fTarget / "x.bin";
  for (std::string url : {"ftp://me:s3cret@127.0.0.1/x", "file:///etc/passwd", "http://",
                          "not a url", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(url);
    try {
      DownloadFile(url, file);
      ADD_FAILURE() << "downloaded";
    } catch (const EInvalidArgumentValue& e) {
      EXPECT_EQ(e.Message().find("s3cret"), std::string::npos) << e.Message();
    }
    EXPECT_THROW(DownloadText(url, false, 10, {}), EInvalidArgumentValue);
  }
  EXPECT_TRUE(FilesIn(fTarget.Path()).empty());
}

TEST_F(NetDownloadTest, RedirectsAreLimitedAndStayOnHttp) {
  const std::string file = fTarget / "x.bin";
  EXPECT_TRUE(DownloadFile(fServer.Url("/redirect/3"), file));
  EXPECT_EQ(ReadFile(file), ServerBytes(10));
  TDownloadOptions options;
  options.MaxRedirects = 2;
  EXPECT_EQ(OSErrorCodeOf([&] { DownloadFile(fServer.Url("/redirect/3"), file, options); }),
            12156u);
  EXPECT_EQ(OSErrorCodeOf([&] { DownloadFile(fServer.Url("/redirect-ftp"), file); }), 12006u);
  EXPECT_EQ(ReadFile(file), ServerBytes(10));
}

TEST_F(NetDownloadTest, TransportFailureNamesTheUrlWithoutCredentials) {
  const int port = fServer.Port();
  fServer.Stop();
  std::string message;
  const std::string url = "http://me:s3cret@127.0.0.1:" + std::to_string(port) + "/x";
  EXPECT_EQ(OSErrorCodeOf([&] { DownloadFile(url, fTarget / "x.bin"); }, &message), 12029u);
  EXPECT_NE(message.find("DownloadFile: "), std::string::npos) << message;
  EXPECT_NE(message.find("http://127.0.0.1:" + std::to_string(port) + "/x"), std::string::npos)
      << message;
  EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
}

TEST_F(NetDownloadTest, ConcurrentDownloadsEachGetTheirOwnFile) {
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      const size_t size = 50000 + static_cast<size_t>(i) * 1000;
      const std::string file = fTarget / ("f" + std::to_string(i));
      if (DownloadFile(fServer.Url("/bytes/" + std::to_string(size)), file) &&
          ReadFile(file) == ServerBytes(size))
        ++done;
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(done.load(), 4);
}

TEST(NetDownloadTlsTest, PeerWhoseCertificateDoesNotVerifyIsRefused) {
  logtest::TTempFolder folder;
  std::string cert, key;
  if (!nettest::MakeSelfSignedCertificate(folder, cert, key))
    GTEST_SKIP() << "openssl is missing or cannot make a certificate: the TLS refusal is not tested";
  nettest::TTestServer server;
  ASSERT_TRUE(server.Start(cert, key));
  const std::string file = folder / "x.bin";
  const std::string url = server.Url("/bytes/100", true);
  EXPECT_EQ(OSErrorCodeOf([&] { DownloadFile(url, file); }), 12045u);
  EXPECT_THROW(DownloadText(server.Url("/doc.json", true), false, 1000, {}), EOSError);
  EXPECT_FALSE(std::filesystem::exists(file));
  // The same server is accepted once its certificate is trusted: the refusal
  // was the verification, not the connection.
  TDownloadOptions options;
  options.CaFile = cert;
  EXPECT_TRUE(DownloadFile(url, file, options));
  EXPECT_EQ(ReadFile(file), ServerBytes(100));
}

// A redirect never takes an https download down to plain http, and a body
// longer than the caller allows is cut off with nothing kept.
TEST(NetDownloadTlsTest, NoRedirectFromHttpsToHttpAndNoBodyPastTheLimit) {
  logtest::TTempFolder folder;
  std::string cert, key;
  if (!nettest::MakeSelfSignedCertificate(folder, cert, key))
    GTEST_SKIP() << "openssl is missing or cannot make a certificate";
  nettest::TTestServer server;
  ASSERT_TRUE(server.Start(cert, key));
  TDownloadOptions options;
  options.CaFile = cert;
  const std::string file = folder / "x.bin";
  std::string message;
  EXPECT_EQ(OSErrorCodeOf([&] { DownloadFile(server.Url("/redirect-http", true), file, options); },
                          &message),
            12006u)
      << message;
  EXPECT_FALSE(std::filesystem::exists(file));
  options.MaxBytes = 99;
  EXPECT_EQ(OSErrorCodeOf([&] { DownloadFile(server.Url("/bytes/100", true), file, options); },
                          &message),
            ERROR_FILE_TOO_LARGE)
      << message;
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"cert.pem", "key.pem"}));
  options.MaxBytes = 100;
  EXPECT_TRUE(DownloadFile(server.Url("/bytes/100", true), file, options));
  EXPECT_EQ(ReadFile(file), ServerBytes(100));
}

} // namespace
} // namespace norvane
