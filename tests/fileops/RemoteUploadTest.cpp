// Uploads to a remote root under each collision rule, folders uploaded as
// their tree, and moves that keep what did not arrive.

#include "FileOpsTestSupport.h"
#include "RemoteRootSupport.h"
#include "fileops/FileOperations.h"
#include "fileops/RootOperations.h"
#include "model/RemoteStorageInterfaces.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace norvane {
namespace {

using namespace fileopstest;
namespace fs = std::filesystem;
using TClock = std::chrono::system_clock;
constexpr auto kUploadMove = TFileOperationType::MoveOperation;
constexpr auto kUploadCopy = TFileOperationType::CopyOperation;

/// A blob store with folders and modification times that answers stat;
/// uploads of names in FailFor fail as a broken connection would.
class TTimedStore : public IRemoteStorageService, public IRemoteStorageItems {
public:
  // A folder is an entry with Folder set and empty Content. An entry without a Time stands for an
  // item whose age the store cannot tell; Stat passes that on as it is.
  struct TItem {
    std::string Content;
    std::optional<TClock::time_point> Time;
    bool Folder = false;
  };
  // Each method that touches Items takes this lock itself, and a std::mutex cannot be taken twice
  // by one thread, so no method here may call another of them while holding it.
  std::mutex Lock;
  std::map<std::string, TItem> Items; // guarded by Lock
  // Upload reads this without taking Lock, so it must not change while a run is going on. Names
  // are matched without their folder, so an entry applies at any depth of a tree.
  std::set<std::string> FailFor;      // set before the run

  // The new item replaces whatever had its name without a question, so the collision rule has to
  // be settled before this is called. The folder must already be in the store: a caller that skips
  // CreateFolder gets the error.
  void Upload(const std::string& pLocal, const std::shared_ptr<IHierarchicalBase>& pFolder) override {
    const std::string name = fs::path(pLocal).filename().string();
    // Thrown before Items is touched, so a failed upload leaves an older item of that name as it
    // was.
    if (FailFor.contains(name))
      throw EOSError("The connection was reset.", 10054);
    std::lock_guard lock(Lock);
    // The contains test comes first because operator[] would otherwise add an empty entry for the
    // missing folder.
    if (!Items.contains(pFolder->GetFullPath()) || !Items[pFolder->GetFullPath()].Folder)
      throw EOSError("The folder does not exist.", 3);
    Items[pFolder->GetFullPath() + "/" + name] = {ReadFile(pLocal), TClock::now(), false};
  }
  void Download(const std::shared_ptr<IHierarchicalBase>&, const std::string&) override {}
  // Takes away the one entry of that path; entries below a folder stay, and a path the store does
  // not hold is no error.
  void Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool) override {
    std::lock_guard lock(Lock);
    Items.erase(PercentDecode(pItem->GetFullPath()));
  }
  void Copy(const std::string& pSource, const std::string& pTarget) override {
    std::lock_guard lock(Lock);
    // The right side is evaluated first, so a missing source throws from at() before an entry for
    // the target is made. The target gets the source's time and folder flag along with its
    // content, and an entry already there is overwritten.
    Items[PercentDecode(pTarget)] = Items.at(PercentDecode(pSource));
  }
  void Authenticate() override {}
  TAuthenticationState GetAuthenticationState() override { return {}; }
  void ResetAuthentication() override {}

  // The store names its items without URL escapes, as a service would.
  TRemoteItemState Stat(const std::string& pPath) override {
    std::lock_guard lock(Lock);
    const auto found = Items.find(PercentDecode(pPath));
    // The default state stands for "no such item", which differs from an existing item whose time
    // is empty.
    if (found == Items.end())
      return {};
    return {true, found->second.Folder, found->second.Time};
  }
  void CreateFolder(const std::string& pPath) override {
    std::lock_guard lock(Lock);
    for (std::string path = pPath; path.size() > std::string("blob://acct/c").size();
         path = path.substr(0, path.rfind('/'))) {
      if (Items.contains(path) && !Items[path].Folder)
        throw EOSError("A file has that name.", 183);
      Items[path].Folder = true;
    }
  }
  // Gives nullopt for an item that is not there, but an empty string for a folder. The content is
  // copied out under the lock, so the caller can keep it whatever happens to the store.
  std::optional<std::string> Content(const std::string& pPath) {
    std::lock_guard lock(Lock);
    const auto found = Items.find(pPath);
    return found == Items.end() ? std::nullopt : std::optional(found->second.Content);
  }
};

/// A remote root with no existence check of its own: only its storage
/// can tell what exists.
std::shared_ptr<TRemoteTestRoot> StoreRoot(const std::shared_ptr<TTimedStore>& pStore) {
  // Without this entry every upload straight into the root would be refused, since CreateFolder
  // stops short of it.
  pStore->Items["blob://acct/c"].Folder = true;
  return std::make_shared<TRemoteTestRoot>(pStore, nullptr);
}

// Keeps the nanoseconds as far as the clock's own unit allows. If stat fails the test is marked as
// failed but goes on, with the zeroed time of the epoch.
TClock::time_point MTime(const std::string& pPath) {
  struct stat info {};
  EXPECT_EQ(::stat(pPath.c_str(), &info), 0);
  return TClock::time_point(std::chrono::duration_cast<TClock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// The remote item's age against the local file: Older and Newer lie ten seconds to either side of
// it, and UnknownTime is an item without a time.
enum class TRemote { Absent, Older, Newer, UnknownTime };

TEST(RemoteUpload, EachCollisionRuleAgainstTheRemoteItemsState) {
  using B = TFileCollisionBehavior;
  // One row is a rule, what the remote side holds before the run, and what must be there
  // afterwards. "new" is the local file's content and "old" the remote item's, so each string
  // tells which of the two ended up under that name.
  struct TCase {
    B Rule;
    TRemote State;
    const char* AtTarget;     // content of blob://acct/c/report.docx afterwards
    const char* AtBackup;     // of report.bak0.docx, "" for none
    const char* AtUnique;     // of "report - Copy.docx", "" for none
    size_t Affected, Skipped;
  };
  // For example, RenameNewIfExisting against an older item leaves "old" at report.docx and puts
  // "new" at "report - Copy.docx"; that counts as affected, not as skipped. ReplaceOlderExisting
  // replaces only an item known to be older: with an unknown time it keeps the item, as it does a
  // newer one.
  const TCase cases[] = {
      {B::KeepExisting, TRemote::Absent, "new", "", "", 1, 0},
      {B::KeepExisting, TRemote::Older, "old", "", "", 0, 1},
      {B::KeepExisting, TRemote::UnknownTime, "old", "", "", 0, 1},
      {B::ReplaceExisting, TRemote::Absent, "new", "", "", 1, 0},
      {B::ReplaceExisting, TRemote::Newer, "new", "", "", 1, 0},
      {B::RenameNewIfExisting, TRemote::Absent, "new", "", "", 1, 0},
      {B::RenameNewIfExisting, TRemote::Older, "old", "", "new", 1, 0},
      {B::RenameExisting, TRemote::Absent, "new", "", "", 1, 0},
      {B::RenameExisting, TRemote::Older, "new", "old", "", 1, 0},
      {B::RenameExisting, TRemote::UnknownTime, "new", "old", "", 1, 0},
      {B::ReplaceOlderExisting, TRemote::Absent, "new", "", "", 1, 0},
      {B::ReplaceOlderExisting, TRemote::Older, "new", "", "", 1, 0},
      {B::ReplaceOlderExisting, TRemote::Newer, "old", "", "", 0, 1},
      {B::ReplaceOlderExisting, TRemote::UnknownTime, "old", "", "", 0, 1},
      // Asked: without a user the answer is to skip.
      {B::AskIfExisting, TRemote::Absent, "new", "", "", 1, 0},
      {B::AskIfExisting, TRemote::Older, "old", "", "", 0, 1},
  };
  const std::string target = "blob://acct/c/report.docx";
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.Rule)) + " state " +
                 std::to_string(static_cast<int>(c.State)));
    TTempFolder base;
    WriteFile(base / "report.docx", "new");
    auto store = std::make_shared<TTimedStore>();
    auto root = StoreRoot(store);
    // Taken from the file just written rather than from the clock, so the ten-second steps below
    // are measured from the very time the file carries.
    const TClock::time_point local = MTime(base / "report.docx");
    // The item goes in without a time, which already is the UnknownTime state; the next two
    // conditions add a time for Older and Newer. Absent must match none of them, as operator[]
    // would create the item.
    if (c.State != TRemote::Absent)
      store->Items[target] = {"old", std::nullopt, false};
    if (c.State == TRemote::Older)
      store->Items[target].Time = local - std::chrono::seconds(10);
    if (c.State == TRemote::Newer)
      store->Items[target].Time = local + std::chrono::seconds(10);
    auto options = Options(kUploadCopy, "blob://acct/c", c.Rule);
    options.DestinationRoot = root;
    options.CreateLogFile = true;
    options.LogFileName = base / "ops.log";
    auto run = RunAndWait({Item(base / "report.docx")}, options);
    // A missing item reads as "" here, the table's mark for none; neither side's content is ever
    // empty, so the two cannot be confused.
    EXPECT_EQ(store->Content(target).value_or(""), c.AtTarget);
    EXPECT_EQ(store->Content("blob://acct/c/report.bak0.docx").value_or(""), c.AtBackup);
    EXPECT_EQ(store->Content("blob://acct/c/report - Copy.docx").value_or(""), c.AtUnique);
    EXPECT_EQ(run->Affected().size(), c.Affected);
    EXPECT_EQ(run->Skipped().size(), c.Skipped);
    EXPECT_TRUE(run->Failed().empty());
    // The time matters to this rule alone, so the log is checked for the note just where the
    // missing time decides the outcome.
    if (c.State == TRemote::UnknownTime && c.Rule == B::ReplaceOlderExisting)
      EXPECT_EQ(CountContaining(Lines(ReadFile(base / "ops.log")),
                                "The file time could not be retrieved."),
                1);
    EXPECT_EQ(ReadFile(base / "report.docx"), "new") << "a copy keeps its source";
  }
}

// The store and root live through all three runs, so each run meets the backups of the one before.
// After v2 the store holds v1 as bak0; after v3, v2 as bak0 and v1 as bak1; after v4, v3, v2 and
// v1 as bak0 to bak2. A shift in the wrong order would overwrite a backup and lose one of the
// versions.
TEST(RemoteUpload, RenameExistingShiftsTheRemoteBackupsAndNeverReplacesOne) {
  TTempFolder base;
  auto store = std::make_shared<TTimedStore>();
  auto root = StoreRoot(store);
  store->Items["blob://acct/c/report.docx"] = {"v1", std::nullopt, false};
  for (const char* version : {"v2", "v3", "v4"}) {
    WriteFile(base / "report.docx", version);
    auto options = Options(kUploadCopy, "blob://acct/c", TFileCollisionBehavior::RenameExisting);
    options.DestinationRoot = root;
    auto run = RunAndWait({Item(base / "report.docx")}, options);
    EXPECT_TRUE(run->Failed().empty());
  }
  EXPECT_EQ(store->Content("blob://acct/c/report.docx"), "v4");
  EXPECT_EQ(store->Content("blob://acct/c/report.bak0.docx"), "v3") << "0 is the newest";
  EXPECT_EQ(store->Content("blob://acct/c/report.bak1.docx"), "v2");
  EXPECT_EQ(store->Content("blob://acct/c/report.bak2.docx"), "v1");
}

TEST(RemoteUpload, AFolderGoesUpAsItsTreeAndAFailedFileFailsAloneAndKeepsItsSource) {
  TTempFolder base;
  WriteFile(base / "src/a.txt", "a");
  WriteFile(base / "src/sub/b.txt", "b");
  WriteFile(base / "src/sub/broken.txt", "x");
  fs::create_directories(base / "src/empty");
  auto store = std::make_shared<TTimedStore>();
  auto root = StoreRoot(store);
  store->FailFor = {"broken.txt"};
  // Only the file is put in, with no entry for its folder src. The run has to create src before
  // its first upload there, and still find that a.txt is taken.
  store->Items["blob://acct/c/src/a.txt"] = {"old a", std::nullopt, false};
  auto options = Options(kUploadMove, "blob://acct/c", TFileCollisionBehavior::RenameExisting);
  options.DestinationRoot = root;
  auto run = RunAndWait({Item(base / "src")}, options);
  EXPECT_EQ(store->Content("blob://acct/c/src/a.txt"), "a");
  EXPECT_EQ(store->Content("blob://acct/c/src/a.bak0.txt"), "old a");
  EXPECT_EQ(store->Content("blob://acct/c/src/sub/b.txt"), "b");
  EXPECT_TRUE(store->Stat("blob://acct/c/src/empty").Folder) << "an empty folder is made";
  // The optional itself is tested: no item at all may exist, not even an empty one.
  EXPECT_FALSE(store->Content("blob://acct/c/src/sub/broken.txt"));
  // A move takes away only what arrived.
  EXPECT_FALSE(Exists(base / "src/a.txt"));
  EXPECT_FALSE(Exists(base / "src/sub/b.txt"));
  EXPECT_EQ(ReadFile(base / "src/sub/broken.txt"), "x");
  EXPECT_EQ(run->Failed().size(), 1u);
  EXPECT_EQ(run->Affected().size(), 3u);
}

TEST(RemoteUpload, AMoveWhoseUploadFailsKeepsItsSourceWhileTheOthersMove) {
  for (auto rule : {TFileCollisionBehavior::ReplaceOlderExisting,
                    TFileCollisionBehavior::RenameExisting}) {
    SCOPED_TRACE(static_cast<int>(rule));
    TTempFolder base;
    WriteFile(base / "broken.txt", "mine");
    WriteFile(base / "good.txt", "good");
    auto store = std::make_shared<TTimedStore>();
    auto root = StoreRoot(store);
    store->FailFor = {"broken.txt"};
    // Older than the files just written, so ReplaceOlderExisting goes on to upload both instead of
    // skipping them. RenameExisting runs against the same items.
    const auto hourAgo = TClock::now() - std::chrono::hours(1);
    store->Items["blob://acct/c/broken.txt"] = {"theirs", hourAgo, false};
    store->Items["blob://acct/c/good.txt"] = {"old good", hourAgo, false};
    auto options = Options(kUploadMove, "blob://acct/c", rule);
    options.DestinationRoot = root;
    options.CreateLogFile = true;
    options.LogFileName = base / "ops.log";
    auto run = RunAndWait({Item(base / "broken.txt"), Item(base / "good.txt")}, options);
    EXPECT_EQ(ReadFile(base / "broken.txt"), "mine") << "a failed upload keeps its source";
    EXPECT_FALSE(Exists(base / "good.txt")) << "what arrived moves";
    EXPECT_EQ(store->Content("blob://acct/c/good.txt"), "good");
    EXPECT_EQ(run->Failed().size(), 1u);
    EXPECT_EQ(run->Affected().size(), 1u);
    const std::vector<std::string> lines = Lines(ReadFile(base / "ops.log"));
    EXPECT_EQ(CountContaining(lines, "Upload file"), 1);
    const int backups = CountContaining(lines, "Back up existing");
    // Under RenameExisting both remote items are backed up, the one for broken.txt too, because
    // the backup comes before the upload that fails. The other rule makes no backups.
    EXPECT_EQ(backups, rule == TFileCollisionBehavior::RenameExisting ? 2 : 0);
    // Each backup logs a success of its own, so these are taken off first: 3 - 2 under
    // RenameExisting and 1 - 0 under ReplaceOlderExisting both leave the one for good.txt.
    EXPECT_EQ(CountContaining(lines, "Success.") - backups, 1) << "no success for the failed one";
  }
}

/// A store that can only take uploads: it cannot tell what it holds.
class TBlindStore : public IRemoteStorageService {
public:
  // Atomic, so the count holds whichever thread of the run does the upload.
  std::atomic<int> Uploads{0};
  void Upload(const std::string&, const std::shared_ptr<IHierarchicalBase>&) override { ++Uploads; }
  void Download(const std::shared_ptr<IHierarchicalBase>&, const std::string&) override {}
  void Delete(const std::shared_ptr<IHierarchicalBase>&, bool) override {}
  void Copy(const std::string&, const std::string&) override {}
  void Authenticate() override {}
  TAuthenticationState GetAuthenticationState() override { return {}; }
  void ResetAuthentication() override {}
};

// The store does not implement IRemoteStorageItems and the root is given no operations, so nothing
// can say whether a.txt is already there. Each rule that depends on the answer must then fail the
// item without uploading, and the move must leave the source. ReplaceExisting needs no answer: it
// uploads once and the source goes.
TEST(RemoteUpload, WithoutAnyExistenceCheckOnlyReplacingIsDone) {
  using B = TFileCollisionBehavior;
  for (auto rule : {B::KeepExisting, B::RenameNewIfExisting, B::RenameExisting,
                    B::ReplaceOlderExisting, B::ReplaceExisting}) {
    SCOPED_TRACE(static_cast<int>(rule));
    TTempFolder base;
    WriteFile(base / "a.txt", "a");
    auto store = std::make_shared<TBlindStore>();
    auto options = Options(kUploadMove, "blob://acct/c", rule);
    options.DestinationRoot = std::make_shared<TRemoteTestRoot>(store, nullptr);
    auto run = RunAndWait({Item(base / "a.txt")}, options);
    const bool replace = rule == B::ReplaceExisting;
    EXPECT_EQ(store->Uploads.load(), replace ? 1 : 0);
    EXPECT_EQ(Exists(base / "a.txt"), !replace);
    EXPECT_EQ(run->Failed().size(), replace ? 0u : 1u);
  }
}

TEST(RemoteUpload, TheRemoteRootsExistenceCheckAsksTheStorage) {
  auto store = std::make_shared<TTimedStore>();
  auto root = StoreRoot(store);
  store->Items["blob://acct/c/here.txt"] = {"h", std::nullopt, false};
  // Built directly on the root, whose own GetRootOperations gives null, so the answers have to
  // come from the storage service the root provides.
  TBaseRemoteStorageRootOperations operations(root);
  EXPECT_TRUE(operations.CheckIfValid(THierarchicalBaseDummy::Create("blob://acct/c/here.txt", "", root)));
  EXPECT_FALSE(operations.CheckIfValid(THierarchicalBaseDummy::Create("blob://acct/c/gone.txt", "", root)));
}

} // namespace
} // namespace norvane
