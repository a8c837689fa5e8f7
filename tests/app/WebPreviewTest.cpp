// The web preview of SharePoint items: the handler choice (a table, no
// browser), the browser profile's private folder (checked with stat(1)),
// and one real page served by python3's http.server on 127.0.0.1 that the
// preview loads offscreen, reaching nothing of a second server on
// 127.0.0.2. Qt WebEngine starts once, in the one test that loads a page.
#include "app/PreviewPresenter.h"

#include "shell/ColumnCatalogue.h"
#include "tests/presenters/PresenterTestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <iostream>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norvane {
namespace test {
int RunWebPreviewChild(int argc, char** argv);
}
namespace {

using TItem = std::shared_ptr<IHierarchicalObject>;

std::string Output(const std::string& pCommand) {
  std::string out;
  if (FILE* pipe = ::popen(pCommand.c_str(), "r")) {
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

std::string ReadFile(const std::string& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A temporary folder, removed with the object.
struct TTempFolder {
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvane-web-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
      Path = pattern;
  }
  ~TTempFolder() {
    std::error_code error;
    std::filesystem::remove_all(Path, error);
  }
  std::string Path;
};

/// python3's http.server on pAddress and a free port, serving pFolder and
/// logging each request; it ends with the object, and with this process if
/// that dies first.
class THttpServer {
public:
  THttpServer(const std::string& pAddress, const std::string& pFolder, const std::string& pLog)
      : fLog(pLog) {
    fPid = ::fork();
    if (fPid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int fd = ::open(pLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execlp("python3", "python3", "-u", "-m", "http.server", "--bind", pAddress.c_str(),
               "--directory", pFolder.c_str(), "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~THttpServer() {
    if (fPid > 0) {
      ::kill(fPid, SIGTERM);
      ::waitpid(fPid, nullptr, 0);
    }
  }
  /// The port it serves, once it says so (0 when it never does).
  int Port() {
    int port = 0;
    (void)QTest::qWaitFor(
        [&] {
          const std::string log = ReadFile(fLog);
          const size_t at = log.find(" port ");
          if (at != std::string::npos)
            port = std::atoi(log.c_str() + at + 6);
          return port > 0;
        },
        60000);
    return port;
  }
  std::string Log() const { return ReadFile(fLog); }

private:
  pid_t fPid = -1;
  std::string fLog;
};

/// A root of SharePoint items.
class TSharePointRoot : public test::TCountingRoot {
public:
  using TCountingRoot::TCountingRoot;
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix))
      return "sharepoint:";
    return TCountingRoot::GetFormattedString(pColumn);
  }
};

TEST(WebPreviewChoiceTest, OnlyWebItemsOfSharePointAreWebPages) {
  using K = TPreviewHandlerKind;
  struct TCase {
    const char* Path;
    const char* Prefix;
    bool Folder;
    K Expected;
  } cases[] = {
      {"https://tenant.sharepoint.com/sites/x/a.docx", "sharepoint:", false, K::phkWeb},
      {"https://tenant.sharepoint.com/sites/x/a.docx", "sharepoint_search:", false, K::phkWeb},
      {"http://intranet/sites/x/a.docx", "sharepoint:", false, K::phkWeb},
      {"https://tenant.sharepoint.com/sites/x", "sharepoint:", true, K::phkNone},
      // Another source's web item, a differently written prefix, a local file.
      {"https://example.org/a.html", "webdav:", false, K::phkFile},
      {"https://tenant.sharepoint.com/a.docx", "SharePoint:", false, K::phkFile},
      {"HTTPS://tenant.sharepoint.com/a.docx", "sharepoint:", false, K::phkFile},
      {"/home/u/page.html", "sharepoint:", false, K::phkFile},
      {"file:///home/u/page.html", "sharepoint:", false, K::phkFile},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ChoosePreviewHandler(c.Path, c.Prefix, c.Folder), c.Expected) << c.Path << " " << c.Prefix;
  // A web item's folder row is shown, never opened (it is no local folder).
  TPreviewFacts facts;
  facts.Path = "https://tenant.sharepoint.com/sites/x/a.docx";
  const std::vector<TPreviewProperty> rows = PreviewPropertiesOf(facts);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].Value, QString("https://tenant.sharepoint.com/sites/x"));
  EXPECT_FALSE(rows[0].Folder);
}

/// Sets an environment variable for the life of the object.
struct TEnvironment {
  TEnvironment(const char* pName, const std::string& pValue) : Name(pName) {
    if (const char* old = std::getenv(pName))
      Old = old;
    ::setenv(pName, pValue.c_str(), 1);
  }
  ~TEnvironment() {
    if (Old)
      ::setenv(Name, Old->c_str(), 1);
    else
      ::unsetenv(Name);
  }
  const char* Name;
  std::optional<std::string> Old;
};

TEST(WebPreviewProfileTest, TheProfileFolderIsTheUsersOwnAndClosedToOthers) {
  TTempFolder home;
  ASSERT_FALSE(home.Path.empty());
  const std::string cache = home.Path + "/cache";
  const std::string runtime = home.Path + "/runtime";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  TEnvironment cacheHome("XDG_CACHE_HOME", cache);
  TEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime);
  std::string error;
  // Made where missing, with the folders above it.
  EXPECT_EQ(WebPreviewProfileFolder(error), cache + "/norvane/web-preview") << error;
  EXPECT_EQ(Output("stat -c '%a %u' " + cache + "/norvane/web-preview"),
            "700 " + std::to_string(::geteuid()));
  // A folder that others may enter, or a link planted under the name, is
  // not used: the runtime folder is.
  ASSERT_EQ(::chmod((cache + "/norvane/web-preview").c_str(), 0755), 0);
  EXPECT_EQ(WebPreviewProfileFolder(error), runtime + "/norvane/web-preview");
  EXPECT_EQ(Output("stat -c %a " + cache + "/norvane/web-preview"), "755") << "never changed";
  EXPECT_EQ(Output("stat -c %a " + runtime + "/norvane/web-preview"), "700");
  std::filesystem::remove_all(runtime + "/norvane/web-preview");
  std::filesystem::create_directory(home.Path + "/elsewhere");
  ::chmod((home.Path + "/elsewhere").c_str(), 0700);
  std::filesystem::create_directory_symlink(home.Path + "/elsewhere", runtime + "/norvane/web-preview");
  EXPECT_EQ(WebPreviewProfileFolder(error), "") << "through a link: " << error;
  EXPECT_FALSE(error.empty());
}

} // namespace

/// Shows the page argv[2] in a preview pane, then the text file argv[3] at
/// once after a second item of the same page, and prints what the pane
/// showed; 0 when every step came as expected.
int test::RunWebPreviewChild(int argc, char** argv) {
  if (argc < 4)
    return 2;
  const std::string url = argv[2];
  const std::string notes = argv[3];
  // The web view's module needs it before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);
  int result = 0;
  const auto fail = [&](const std::string& pWhat) {
    std::cout << "failed: " << pWhat << std::endl;
    result = 1;
  };
  {
    test::TDrivenGuiThread gui;
    TPreviewPane pane;
    pane.resize(400, 500);
    // The search's term, which the page cannot mark: the item's search
    // summary gives the snippet, found on a worker.
    auto presenter = std::make_shared<TPreviewPresenter>(pane, nullptr, [] {
      return std::vector<TPreviewSearchTerm>{{QStringLiteral("figures"), false, false}};
    });
    auto root = std::make_shared<TSharePointRoot>(url.substr(0, url.rfind('/') + 1));
    auto item = THierarchicalObject::Create(root);
    item->SetFullPath(url);
    item->SetValue(TShellColumns::SearchSummary(),
                   TVariant::FromString("The library's quarterly figures, <b>as filed</b>"));
    presenter->Update(item, TUpdateLevel::ualFull);
    if (!pane.ShowsWebPage())
      fail("no web view: " + pane.PreviewText().toStdString());
    QString text;
    bool asked = false;
    (void)QTest::qWaitFor(
        [&] {
          gui.Pump();
          if (!pane.IsLoading() && !asked) {
            asked = true;
            pane.WebPageText([&](const QString& pText) {
              text = pText;
              asked = false;
            });
          }
          return text.contains("Quarterly figures") || !pane.ShowsWebPage();
        },
        120000);
    std::cout << "page-text: " << text.simplified().toStdString() << std::endl;
    std::cout << "snippet: " << pane.SnippetText().toStdString() << std::endl;
    if (!pane.ShowsWebPage())
      fail("the page did not stay: " + pane.PreviewText().toStdString());

    // The next item takes the page's place at once; a page asked for and
    // left before it loaded never reaches the pane.
    presenter->Update(test::ItemOf(root, url), TUpdateLevel::ualFull);
    if (!pane.ShowsWebPage())
      fail("no web view for the second item");
    auto local = std::make_shared<test::TCountingRoot>(notes.substr(0, notes.rfind('/')));
    presenter->Update(test::ItemOf(local, notes), TUpdateLevel::ualFull);
    if (pane.ShowsWebPage())
      fail("the web view stayed");
    (void)QTest::qWaitFor(
        [&] {
          gui.Pump();
          return !pane.IsLoading();
        },
        60000);
    // Whatever the browser still had queued comes now, and must change nothing.
    QTest::qWait(0);
    gui.Pump();
    std::cout << "after: " << pane.PreviewText().toStdString() << std::endl;
    if (pane.ShowsWebPage())
      fail("the web view came back");
    presenter->Dispose();
  }
  return result;
}

namespace {

TEST(WebPreviewPageTest, APageLoadsFromItsOwnHostOnlyWithItsProfileInAPrivateFolder) {
  TTempFolder folder;
  ASSERT_FALSE(folder.Path.empty());
  const std::string site = folder.Path + "/site";
  const std::string other = folder.Path + "/other";
  std::filesystem::create_directories(site);
  std::filesystem::create_directories(other);
  THttpServer otherServer("127.0.0.2", other, folder.Path + "/other.log");
  const int otherPort = otherServer.Port();
  ASSERT_GT(otherPort, 0) << otherServer.Log();
  const std::string otherOrigin = "http://127.0.0.2:" + std::to_string(otherPort);
  std::ofstream(site + "/same.png") << "x";
  std::ofstream(site + "/index.html")
      << "<html><head><title>Quarterly</title><script src=\"" << otherOrigin
      << "/leak.js\"></script></head><body><p>Quarterly figures of the library</p>"
         "<img src=\"/same.png\"><img src=\""
      << otherOrigin << "/leak.png\"><iframe src=\"" << otherOrigin
      << "/frame.html\"></iframe><script>fetch('" << otherOrigin
      << "/fetch');</script></body></html>";
  THttpServer server("127.0.0.1", site, folder.Path + "/site.log");
  const int port = server.Port();
  ASSERT_GT(port, 0) << server.Log();
  std::ofstream(folder.Path + "/notes.txt") << "plain notes";

  // The browser runs in a child: Chromium's own code trips the sanitizers'
  // delete-size and leak checks, which stay on for everything else.
  std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  options += ":new_delete_type_mismatch=0:detect_leaks=0";
  const std::string child =
      "XDG_CACHE_HOME=" + folder.Path + "/cache ASAN_OPTIONS='" + options + "' timeout 300 " +
      std::filesystem::read_symlink("/proc/self/exe").string() +
      " --norvane-test-child=web-preview http://127.0.0.1:" + std::to_string(port) +
      "/index.html " + folder.Path + "/notes.txt 2>" + folder.Path + "/child.log; echo exit=$?";
  const std::string output = Output(child);
  EXPECT_NE(output.find("page-text: Quarterly figures of the library"), std::string::npos)
      << output << "\n" << ReadFile(folder.Path + "/child.log");
  EXPECT_NE(output.find("after: plain notes"), std::string::npos) << output;
  EXPECT_NE(output.find("snippet: The library's quarterly figures, <b>as filed</b>"), std::string::npos)
      << output;
  EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
  // The page's own image came from its host; nothing reached the other one.
  EXPECT_NE(server.Log().find("GET /same.png"), std::string::npos) << server.Log();
  EXPECT_EQ(otherServer.Log().find("GET"), std::string::npos) << otherServer.Log();
  const std::string profile = folder.Path + "/cache/norvane/web-preview";
  EXPECT_EQ(Output("stat -c '%a %u' " + profile), "700 " + std::to_string(::geteuid()));
  EXPECT_FALSE(Output("ls -A " + profile).empty()) << "the browser keeps its profile there";
}

} // namespace
} // namespace norvane
