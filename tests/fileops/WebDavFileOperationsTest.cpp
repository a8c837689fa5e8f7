// The file operations between local folders and a WebDAV location, against
// lighttpd's mod_webdav started once for the suite: uploads and downloads of
// awkward names through the engine, checked against the folder the server
// serves.

#include "FileOpsTestSupport.h"
#include "fileops/FileOperationQuestions.h"
#include "fileops/FileOperations.h"
#include "fileops/WebDavRootOperations.h"
#include "model/RemoteStorageInterfaces.h"
#include "sources/WebDavStorage.h"
#include "tests/model/RootTestSupport.h"
#include "tests/support/WebDavServer.h"
#include "tests/support/SuiteServerTest.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace norvane {
namespace {

using namespace fileopstest;
namespace fs = std::filesystem;

/// A WebDAV location as the roots registry makes it: prefix "webdav:", its
/// path the location's URL, its service the server's.
class TWebDavTestRoot : public roottest::TTestRoot, public IRemoteStorageServiceProvider {
public:
  explicit TWebDavTestRoot(const std::string& pLocation)
      : TTestRoot(TResolveArgs{std::shared_ptr<IScanRoots>(),
                               std::shared_ptr<IHierarchicalEnumerator>(), pLocation}),
        fService(TWebDavRemoteStorageService::ForLocation(pLocation)) {}
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix))
      return "webdav:";
    return TTestRoot::GetFormattedString(pColumn);
  }
  std::shared_ptr<IRootOperations> GetRootOperations() override { return nullptr; }
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override { return fService; }

private:
  std::shared_ptr<IRemoteStorageService> fService;
};

/// The same location with the operations the program gives it.
class TWebDavOperationsRoot : public TWebDavTestRoot {
public:
  using TWebDavTestRoot::TWebDavTestRoot;
  std::shared_ptr<IRootOperations> GetRootOperations() override {
    return std::make_shared<TWebDavRootOperations>(TResolveArgs{SharedSelf<TBaseRoot>()});
  }
};

/// Answers the question before a delete for good of items without a trash.
class TDeleteForGoodAnswer : public TNoGuiFileOperationQuestions {
public:
  explicit TDeleteForGoodAnswer(bool pAnswer) : fAnswer(pAnswer) {}
  bool DeletePermanently(const std::shared_ptr<IHierarchicalRoot>&,
                         const THierarchicalObjects&) override {
    ++Asked;
    return fAnswer;
  }
  std::atomic<int> Asked{0};

private:
  const bool fAnswer;
};

class WebDavFileOperationsTest : public test::TSuiteServerTest<test::TWebDavServer> {
protected:
  void SetUp() override {
    if (!sServer)
      GTEST_SKIP() << "lighttpd with mod_webdav is not installed (scripts/install-deps installs it)";
    ASSERT_EQ(sStartError, "");
    TWebDavRemoteStorageService::ForgetLocations();
    fName = "f" + std::to_string(++sCount);
    fs::create_directories(Served());
  }
  void TearDown() override { TWebDavRemoteStorageService::ForgetLocations(); }

  std::string Location() const { return sServer->Origin() + "/dav/" + fName; }
  fs::path Served() const { return sServer->Root() / "dav" / fName; }

  static inline int sCount = 0;
  std::string fName;
};

TEST_F(WebDavFileOperationsTest, ACopyToTheServerUploadsTheTreeWithItsNames) {
  TTempFolder base;
  WriteFile(base / "src/a b.txt", "one");
  WriteFile(base / "src/100% ü.txt", "two");
  WriteFile(base / "src/deep dir/x#y.txt", "three");
  auto options = Options(TFileOperationType::CopyOperation, Location());
  options.DestinationRoot = std::make_shared<TWebDavTestRoot>(Location());
  auto run = RunAndWait({Item(base / "src")}, options);
  EXPECT_TRUE(run->Failed().empty());
  EXPECT_EQ(ReadFile((Served() / "src/a b.txt").string()), "one");
  EXPECT_EQ(ReadFile((Served() / "src/100% ü.txt").string()), "two");
  EXPECT_EQ(ReadFile((Served() / "src/deep dir/x#y.txt").string()), "three");
  EXPECT_EQ(ReadFile(base / "src/a b.txt"), "one") << "a copy keeps its source";
}

TEST_F(WebDavFileOperationsTest, AMoveFromTheServerDownloadsAndThenRemovesTheRemoteFile) {
  TTempFolder base;
  WriteFile(Served() / "Grüße 100%.txt", "remote text");
  WriteFile(Served() / "kept.txt", "remote kept");
  WriteFile(base / "dst/kept.txt", "local");
  auto root = std::make_shared<TWebDavTestRoot>(Location());
  const auto remote = [&](const std::string& pName) {
    auto item = THierarchicalBaseDummy::Create(Location() + "/" + pName, "", root);
    item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x20));
    return item;
  };
  auto run = RunAndWait({remote("Grüße 100%.txt"), remote("kept.txt")},
                        Options(TFileOperationType::MoveOperation, base / "dst"));
  EXPECT_EQ(ReadFile(base / "dst/Grüße 100%.txt"), "remote text");
  EXPECT_FALSE(fs::exists(Served() / "Grüße 100%.txt")) << "moved: the remote file went afterwards";
  EXPECT_EQ(ReadFile(base / "dst/kept.txt"), "local") << "KeepExisting";
  EXPECT_TRUE(fs::exists(Served() / "kept.txt"));
  EXPECT_EQ(run->Affected().size(), 1u);
  EXPECT_EQ(run->Skipped().size(), 1u);
}

TEST_F(WebDavFileOperationsTest, DownloadedNamesArriveAsTheServerHasThem) {
  // Names that look escaped are names of their own: decoded once by the
  // listing, never again on the way to the disk; and a name as long as the
  // file system takes has room for the download's temporary file.
  const std::vector<std::string> names = {"x%41.txt", "a%2Fb.txt", "%2e%2e", "100%",
                                          std::string(250, 'l') + ".txt"};
  TTempFolder base;
  auto root = std::make_shared<TWebDavTestRoot>(Location());
  THierarchicalObjects items;
  for (const std::string& name : names) {
    WriteFile((Served() / name).string(), "remote " + name.substr(0, 8));
    auto item = THierarchicalBaseDummy::Create(Location() + "/" + name, "", root);
    item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x20));
    items.push_back(item);
  }
  auto run = RunAndWait(items, Options(TFileOperationType::CopyOperation, base / "dst"));
  EXPECT_TRUE(run->Failed().empty());
  std::string output;
  EXPECT_EQ(Shell("diff -r " + Sh(Served().string()) + " " + Sh(base / "dst"), &output), 0)
      << output;
  EXPECT_EQ(Shell("ls -A " + Sh(base.Path()), &output), 0);
  EXPECT_EQ(output, "dst\n") << "nothing lands beside the folder";
}

TEST_F(WebDavFileOperationsTest, ADeleteToTheTrashAsksBeforeTheServerDeletesForGood) {
  // The server has no trash: its DELETE is for good, so the delete asks.
  WriteFile((Served() / "a.txt").string(), "remote a");
  auto root = std::make_shared<TWebDavOperationsRoot>(Location());
  auto item = THierarchicalBaseDummy::Create(Location() + "/a.txt", "", root);
  item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x20));
  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    auto questions = std::make_shared<TDeleteForGoodAnswer>(answer);
    SetFileOperationQuestions(questions);
    auto run = RunAndWait({item}, Options(TFileOperationType::DeleteOperation, ""));
    SetFileOperationQuestions(nullptr);
    EXPECT_EQ(questions->Asked.load(), 1);
    EXPECT_EQ(fs::exists(Served() / "a.txt"), !answer);
    EXPECT_EQ(run->Cancelled(), !answer);
    EXPECT_EQ(run->Affected().size(), answer ? 1u : 0u);
  }
}

} // namespace
} // namespace norvane
