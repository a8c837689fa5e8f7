// Uploads of the file-operation engine into an Azure blob container on
// Azurite (the storage emulator, started once for these tests), under each
// collision rule: what the container holds afterwards is read back with curl.
#include "FileOpsTestSupport.h"
#include "fileops/FileOperations.h"
#include "model/HierarchicalObject.h"
#include "model/RemoteStorageInterfaces.h"
#include "sources/AzureBlobStorage.h"
#include "tests/model/RootTestSupport.h"
#include "tests/support/AzuriteServer.h"
#include "tests/support/AzuriteSuiteTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace norvane {
namespace {

using namespace fileopstest;
namespace fs = std::filesystem;

/// A container as the engine's destination: its location and its service.
class TContainerRoot : public roottest::TTestRoot, public IRemoteStorageServiceProvider {
public:
  TContainerRoot(const std::string& pLocation, std::shared_ptr<IRemoteStorageService> pService)
      : TTestRoot(TResolveArgs{std::shared_ptr<IScanRoots>(),
                               std::shared_ptr<IHierarchicalEnumerator>(), pLocation}),
        fService(std::move(pService)) {}
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix))
      return "azureblob:";
    return TTestRoot::GetFormattedString(pColumn);
  }
  std::shared_ptr<IRootOperations> GetRootOperations() override { return nullptr; }
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override { return fService; }

private:
  std::shared_ptr<IRemoteStorageService> fService;
};

class AzureBlobUploadTest : public test::TAzuriteSuiteTest<> {
protected:
  void SetUp() override {
    if (!sServer)
      GTEST_SKIP() << "azurite-blob is not installed (scripts/install-deps installs it)";
    ASSERT_EQ(sStartError, "");
  }

  /// A new container holding pExisting (encoded name, content), as curl puts them.
  std::shared_ptr<TContainerRoot> Container(const std::vector<std::pair<std::string, std::string>>& pExisting,
                                            const std::string& pScratch) {
    const std::string name = "up-" + std::to_string(++sCount);
    std::string body;
    EXPECT_EQ(sServer->Curl("PUT", "/" + name, "restype=container", body), 201) << body;
    for (const auto& [blob, content] : pExisting) {
      WriteFile(pScratch + "/put", content);
      EXPECT_EQ(sServer->Curl("PUT", "/" + name + "/" + blob, "", body, pScratch + "/put"), 201)
          << body;
    }
    fContainer = name;
    auto service =
        std::make_shared<TAzureRemoteStorageService>(test::cAzuriteAccount, test::cAzuriteKey, name);
    return std::make_shared<TContainerRoot>(Location(), service);
  }
  std::string Location() const {
    return std::string("azureblob://") + test::cAzuriteAccount + "@" + fContainer;
  }
  /// The blob's content as curl reads it; "" for none.
  std::string Content(const std::string& pBlob) const {
    std::string body;
    return sServer->Curl("GET", "/" + fContainer + "/" + pBlob, "", body) == 200 ? body : "";
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names = sServer->ListNames(fContainer);
    std::sort(names.begin(), names.end());
    return names;
  }

  static inline int sCount = 0;
  std::string fContainer;
};

TEST_F(AzureBlobUploadTest, EachCollisionRuleAgainstTheContainer) {
  using B = TFileCollisionBehavior;
  struct TCase {
    B Rule;
    bool Existing;
    std::vector<std::string> Names; // the container afterwards
    const char* AtTarget;           // content of report.txt
    const char* AtOther;            // of the other name, "" for none
    size_t Affected, Skipped;
  };
  const TCase cases[] = {
      {B::KeepExisting, false, {"report.txt"}, "new", "", 1, 0},
      {B::KeepExisting, true, {"report.txt"}, "old", "", 0, 1},
      {B::ReplaceExisting, true, {"report.txt"}, "new", "", 1, 0},
      {B::RenameNewIfExisting, true, {"report - Copy.txt", "report.txt"}, "old", "new", 1, 0},
      {B::RenameExisting, true, {"report.bak0.txt", "report.txt"}, "new", "old", 1, 0},
      // The container's time is now, newer than the file's.
      {B::ReplaceOlderExisting, true, {"report.txt"}, "old", "", 0, 1},
      {B::AskIfExisting, true, {"report.txt"}, "old", "", 0, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.Rule)) + (c.Existing ? " existing" : ""));
    TTempFolder base;
    WriteFile(base / "report.txt", "new");
    // Older than anything the emulator stores.
    fs::last_write_time(base / "report.txt", fs::file_time_type::clock::now() - std::chrono::hours(48));
    std::vector<std::pair<std::string, std::string>> existing;
    if (c.Existing)
      existing.emplace_back("report.txt", "old");
    auto root = Container(existing, base.Path());
    auto options = Options(TFileOperationType::CopyOperation, Location(), c.Rule);
    options.DestinationRoot = root;
    auto run = RunAndWait({Item(base / "report.txt")}, options);
    EXPECT_EQ(Names(), c.Names);
    EXPECT_EQ(Content("report.txt"), c.AtTarget);
    if (c.Rule == B::RenameNewIfExisting)
      EXPECT_EQ(Content("report%20-%20Copy.txt"), c.AtOther);
    if (c.Rule == B::RenameExisting)
      EXPECT_EQ(Content("report.bak0.txt"), c.AtOther);
    EXPECT_EQ(run->Affected().size(), c.Affected);
    EXPECT_EQ(run->Skipped().size(), c.Skipped);
    EXPECT_TRUE(run->Failed().empty());
  }
}

TEST_F(AzureBlobUploadTest, AFolderGoesUpAsItsTreeAndAMoveTakesAwayWhatArrived) {
  TTempFolder base;
  WriteFile(base / "src/a b.txt", "a");
  WriteFile(base / "src/sub/x#y.txt", "b");
  auto root = Container({}, base.Path());
  auto options = Options(TFileOperationType::MoveOperation, Location(), TFileCollisionBehavior::KeepExisting);
  options.DestinationRoot = root;
  auto run = RunAndWait({Item(base / "src")}, options);
  EXPECT_TRUE(run->Failed().empty());
  EXPECT_EQ(Names(), (std::vector<std::string>{"src/a b.txt", "src/sub/x#y.txt"}));
  EXPECT_EQ(Content("src/sub/x%23y.txt"), "b");
  EXPECT_FALSE(fs::exists(base / "src/a b.txt"));
  EXPECT_FALSE(fs::exists(base / "src/sub/x#y.txt"));
}

TEST_F(AzureBlobUploadTest, BlobsCopiedAndMovedOutLandInTheFolder) {
  TTempFolder base;
  auto root = Container({{"dir/b%20c.txt", "bc"}, {"%C3%BC.txt", "u"}, {"keep.txt", "k"}}, base.Path());
  const auto blob = [&](const std::string& pName) {
    auto item = THierarchicalBaseDummy::Create(Location() + "/" + pName, "", root);
    item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x20));
    return item;
  };
  auto copy = RunAndWait({blob("dir/b c.txt"), blob("ü.txt")},
                         Options(TFileOperationType::CopyOperation, base / "dst"));
  EXPECT_TRUE(copy->Failed().empty());
  EXPECT_EQ(ReadFile(base / "dst/b c.txt"), "bc");
  EXPECT_EQ(ReadFile(base / "dst/ü.txt"), "u");
  auto move = RunAndWait({blob("keep.txt")}, Options(TFileOperationType::MoveOperation, base / "dst"));
  EXPECT_TRUE(move->Failed().empty());
  EXPECT_EQ(ReadFile(base / "dst/keep.txt"), "k");
  EXPECT_EQ(Names(), (std::vector<std::string>{"dir/b c.txt", "ü.txt"})) << "moved out";
}

} // namespace
} // namespace norvane
