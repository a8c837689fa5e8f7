// ZIP runs of the file-operation engine: the archive they write passes
// unzip -t and Python, sources go only once the archive holding them is
// final, two items of one entry name never share an entry, an archive that
// cannot be opened ends the run, and a cancelled run leaves no archive and
// every source.
#include "FileOpsTestSupport.h"
#include "RemoteRootSupport.h"

#include "fileops/FileOperations.h"
#include "model/RemoteStorageInterfaces.h"
#include "services/Progress.h"
#include "zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <regex>

namespace norvane {
namespace {

using namespace fileopstest;

constexpr auto kZip = TFileOperationType::ZipOperation;

std::vector<std::string> EntryNames(const std::string& pArchive) {
  std::vector<std::string> names;
  for (const auto& entry : ListZipEntries(pArchive))
    if (!entry.Implied)
      names.push_back(entry.Name);
  std::sort(names.begin(), names.end());
  return names;
}

/// Asks for the cancel at its pAt-th step.
class TCancelAtStep : public TDummyProgressControl {
public:
  explicit TCancelAtStep(int pAt) : fAt(pAt) {}
  using TDummyProgressControl::StepIt;
  void StepIt(int64_t pDelta) override {
    TDummyProgressControl::StepIt(pDelta);
    if (++fSteps >= fAt)
      Cancel();
  }

private:
  const int fAt;
  std::atomic<int> fSteps{0};
};

/// A store of files behind the storage interface: uploads keep their bytes.
class TFileStore : public IRemoteStorageService, public IRootOperations {
public:
  std::mutex Lock;
  std::map<std::string, std::string> Files; // guarded by Lock
  bool FailUpload = false;
  void Delete(const std::shared_ptr<IHierarchicalBase>&, bool) override {}
  void Upload(const std::string& pLocal, const std::shared_ptr<IHierarchicalBase>& pFolder) override {
    if (FailUpload)
      throw EOSError("The connection was reset.", 10054);
    std::lock_guard lock(Lock);
    Files[pFolder->GetFullPath() + "/" + std::filesystem::path(pLocal).filename().string()] =
        ReadFile(pLocal);
  }
  void Download(const std::shared_ptr<IHierarchicalBase>& pItem, const std::string& pLocal) override {
    std::lock_guard lock(Lock);
    WriteFile(pLocal, Files.at(pItem->GetFullPath()));
  }
  void Copy(const std::string&, const std::string&) override {}
  void Authenticate() override {}
  TAuthenticationState GetAuthenticationState() override { return {}; }
  void ResetAuthentication() override {}
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) override {
    std::lock_guard lock(Lock);
    return Files.contains(pItem->GetFullPath());
  }
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>&, bool) override {
    return nullptr;
  }
};

TEST(ZipRun, ARemoteArchiveIsFetchedExtendedAndReplacedAndSourcesGoOnlyAfterTheUpload) {
  TTempFolder base;
  WriteFile(base / "old/old.txt", "old");
  {
    TZipArchiveWriter writer(base / "pack.zip");
    writer.AddFile(base / "old/old.txt", "old.txt", false);
    ASSERT_TRUE(writer.Commit(nullptr));
  }
  auto store = std::make_shared<TFileStore>();
  store->Files["blob://acct/c/pack.zip"] = ReadFile(base / "pack.zip");
  auto options = Options(kZip, "blob://acct/c/pack.zip");
  options.DestinationRoot = std::make_shared<TRemoteTestRoot>(store, store);
  WriteFile(base / "src/a.txt", "a");
  // A failed upload: every source stays, nothing counts as done.
  store->FailUpload = true;
  auto failed = RunAndWait({Item(base / "src/a.txt")}, options);
  EXPECT_EQ(ReadFile(base / "src/a.txt"), "a");
  EXPECT_EQ(failed->Failed().size(), 1u);
  EXPECT_TRUE(failed->Affected().empty());
  store->FailUpload = false;
  auto run = RunAndWait({Item(base / "src/a.txt")}, options);
  EXPECT_TRUE(run->Failed().empty());
  EXPECT_FALSE(Exists(base / "src/a.txt")) << "gone once the archive was uploaded";
  WriteFile(base / "uploaded.zip", store->Files.at("blob://acct/c/pack.zip"));
  EXPECT_EQ(EntryNames(base / "uploaded.zip"), (std::vector<std::string>{"a.txt", "old.txt"}));
  EXPECT_EQ(Shell("unzip -t " + Sh(base / "uploaded.zip")), 0);
}

TEST(ZipRun, AFolderIsPackedIntoANamedArchiveAndItsSourcesGoOnlyAfterwards) {
  TTempFolder base;
  WriteFile(base / "src/tree/a.txt", "a");
  WriteFile(base / "src/tree/sub/b it's.txt", "b");
  std::filesystem::create_directories(base / "src/tree/empty");
  WriteFile(base / "src/single.txt", "s");
  auto run = RunAndWait({Item(base / "src/tree"), Item(base / "src/single.txt")},
                        Options(kZip, base / "out/pack"));
  const std::string archive = base / "out/pack.zip";
  std::string output;
  ASSERT_EQ(Shell("unzip -t " + Sh(archive), &output), 0) << output;
  EXPECT_EQ(Shell("python3 -m zipfile -t " + Sh(archive), &output), 0) << output;
  EXPECT_EQ(EntryNames(archive),
            (std::vector<std::string>{"single.txt", "tree/a.txt", "tree/empty/",
                                      "tree/sub/b it's.txt"}));
  EXPECT_TRUE(run->Failed().empty());
  EXPECT_EQ(run->Affected().size(), 4u);
  EXPECT_FALSE(Exists(base / "src/tree")) << "moved into the archive, folders included";
  EXPECT_FALSE(Exists(base / "src/single.txt"));
  // KeepAfterZip leaves the sources.
  WriteFile(base / "src2/k.txt", "k");
  auto keep = Options(kZip, base / "out/keep.zip");
  keep.Flags.Include(TFileOperationFlag::KeepAfterZip);
  RunAndWait({Item(base / "src2/k.txt")}, keep);
  EXPECT_EQ(EntryNames(base / "out/keep.zip"), (std::vector<std::string>{"k.txt"}));
  EXPECT_EQ(ReadFile(base / "src2/k.txt"), "k");
}

TEST(ZipRun, AnArchiveInsideTheFolderItPacksDoesNotHoldItself) {
  TTempFolder base;
  WriteFile(base / "d/a.txt", "a");
  WriteFile(base / "d/pack.zip.txt", "looks alike");
  auto keep = Options(kZip, base / "d/pack.zip");
  keep.Flags.Include(TFileOperationFlag::KeepAfterZip);
  RunAndWait({Item(base / "d")}, keep);
  EXPECT_EQ(EntryNames(base / "d/pack.zip"),
            (std::vector<std::string>{"d/a.txt", "d/pack.zip.txt"}));
  // Appending packs the folder again: the archive itself is still left out.
  auto run = RunAndWait({Item(base / "d")}, Options(kZip, base / "d/pack.zip",
                                                    TFileCollisionBehavior::ReplaceExisting));
  EXPECT_EQ(EntryNames(base / "d/pack.zip"),
            (std::vector<std::string>{"d/a.txt", "d/pack.zip.txt"}));
  EXPECT_EQ(Shell("unzip -t " + Sh(base / "d/pack.zip")), 0);
  EXPECT_TRUE(Exists(base / "d/pack.zip"));
  EXPECT_FALSE(Exists(base / "d/a.txt"));
}

TEST(ZipRun, TwoItemsOfOneEntryNameNeverShareAnEntry) {
  struct TCase {
    TFileCollisionBehavior Collision;
    std::vector<std::string> Entries;
    int SourcesLeft;
  };
  const std::vector<TCase> cases = {
      {TFileCollisionBehavior::KeepExisting, {"a.txt"}, 1},
      {TFileCollisionBehavior::RenameNewIfExisting, {"a - Copy.txt", "a.txt"}, 0},
      {TFileCollisionBehavior::ReplaceExisting, {"a.txt"}, 1},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.Collision));
    TTempFolder base;
    WriteFile(base / "x/a.txt", "first");
    WriteFile(base / "y/a.txt", "second");
    auto run = RunAndWait({Item(base / "x/a.txt"), Item(base / "y/a.txt")},
                          Options(kZip, base / "p.zip", test.Collision));
    EXPECT_EQ(EntryNames(base / "p.zip"), test.Entries);
    const int left = (Exists(base / "x/a.txt") ? 1 : 0) + (Exists(base / "y/a.txt") ? 1 : 0);
    EXPECT_EQ(left, test.SourcesLeft) << "a source whose entry is not in the archive stays";
    EXPECT_EQ(static_cast<int>(run->Affected().size()), 2 - test.SourcesLeft);
  }
}

TEST(ZipRun, AnExistingEntryIsRenamedWithTheTimeBeforeTheNewOneIsAdded) {
  TTempFolder base;
  WriteFile(base / "old/report.txt", "old");
  auto keep = Options(kZip, base / "p.zip");
  keep.Flags.Include(TFileOperationFlag::KeepAfterZip);
  RunAndWait({Item(base / "old/report.txt")}, keep);
  WriteFile(base / "new/report.txt", "new");
  auto rename = Options(kZip, base / "p.zip", TFileCollisionBehavior::RenameExisting);
  RunAndWait({Item(base / "new/report.txt")}, rename);
  const auto names = EntryNames(base / "p.zip");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(std::regex_match(names[0],
                               std::regex(R"(report \(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\)\.txt)")))
      << names[0];
  EXPECT_EQ(names[1], "report.txt");
  std::string output;
  EXPECT_EQ(Shell("unzip -p " + Sh(base / "p.zip") + " report.txt", &output), 0);
  EXPECT_EQ(output, "new");
}

TEST(ZipRun, AnArchiveThatCannotBeOpenedEndsTheRunAndKeepsEverySource) {
  TTempFolder base;
  WriteFile(base / "p.zip", "not an archive");
  WriteFile(base / "src/a.txt", "a");
  auto run = RunAndWait({Item(base / "src/a.txt")}, Options(kZip, base / "p.zip"));
  EXPECT_EQ(ReadFile(base / "p.zip"), "not an archive");
  EXPECT_EQ(ReadFile(base / "src/a.txt"), "a");
  EXPECT_EQ(run->Failed().size(), 1u);
  EXPECT_TRUE(run->Affected().empty());
}

TEST(ZipRun, ACancelledRunLeavesNoNewArchiveAndDeletesNoSource) {
  TTempFolder base;
  for (int i = 0; i < 4; ++i)
    WriteFile(base / ("src/f" + std::to_string(i) + ".txt"), "content");
  auto run = RunAndWait({Item(base / "src")}, Options(kZip, base / "out/p.zip"),
                        std::make_shared<TCancelAtStep>(2));
  EXPECT_TRUE(run->Cancelled());
  EXPECT_FALSE(Exists(base / "out/p.zip"));
  std::string listing;
  Shell("ls -A " + Sh(base / "out") + " " + Sh(base / "src"), &listing);
  EXPECT_EQ(CountContaining(Lines(listing), ".p.zip"), 0) << "no temporary file stays";
  EXPECT_EQ(CountContaining(Lines(listing), ".txt"), 4) << listing;
  EXPECT_TRUE(run->Affected().empty());
}

} // namespace
} // namespace norvane
