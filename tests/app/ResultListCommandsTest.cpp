// The result list's commands on entries whose names came from an NTFS
// volume's records: such an index shows a name no native folder can hold
// ("/", NUL, "", ".", "..") escaped, and a name that only looks escaped
// escaped itself (foundation/PathRules.h). A delete (to the trash and for
// good) and an open act on the real name of an entry, refuse with a message
// an entry whose real name cannot be a native name, and take the paths of
// a walked folder as they are. The deletes run through the file-operation
// engine on a real tree, which is checked afterwards.
#include "app/ResultListCommands.h"

#include "fileops/RootOperations.h"

#include "model/HierarchicalObject.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/MftRoot.h"
#include "shell/ItemIdList.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using TItem = std::shared_ptr<IHierarchicalObject>;

/// Takes the shell's item commands the desktop would carry out.
class TRecordingCommands : public IItemCommandHandler {
public:
  bool InvokeCommand(const TItemIdListPtr& pItem, const TShellCommand& pCommand) override {
    Calls.emplace_back(pCommand.Action(), pItem->Path());
    return true;
  }
  std::vector<std::pair<TShellAction, std::string>> Calls;
};

class ResultListCommandsTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "norvane-commands.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    // The volume: the folder an NTFS volume is mounted on. Beside it, what
    // a crafted name would reach.
    fVolume = fRoot + "/vol";
    for (const char* folder : {"/vol/Junk", "/vol/A", "/outside", "/walked"})
      fs::create_directories(fRoot + folder);
    for (const char* file : {"/outside/victim", "/vol/A/keep.txt", "/vol/Junk/a%2Fb",
                             "/vol/Junk/a%252Fb", "/walked/x%2Fy"})
      std::ofstream(fRoot + file) << file;
    if (const char* old = std::getenv("XDG_DATA_HOME"))
      fOldDataHome = old;
    fs::create_directories(fRoot + "/data");
    ::setenv("XDG_DATA_HOME", (fRoot + "/data").c_str(), 1);
    fCommands = std::make_shared<TRecordingCommands>();
    SetItemCommandHandler(fCommands);
    fTold.clear();
    fHanded.clear();
    fFailed = 0;
  }

  void TearDown() override {
    SetItemCommandHandler(nullptr);
    if (fOldDataHome)
      ::setenv("XDG_DATA_HOME", fOldDataHome->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }

  static TItem ItemOf(std::shared_ptr<IHierarchicalRoot> pRoot, const std::string& pPath) {
    std::shared_ptr<THierarchicalObject> item = THierarchicalObject::Create(std::move(pRoot));
    item->SetFullPath(pPath);
    return item;
  }

  /// The entries of the volume's index as the index shows them, and a file
  /// of a walked folder whose name only looks escaped.
  std::vector<TItem> Items() {
    auto index = std::make_shared<THierarchicalMftRoot>(fVolume, TNotifyEvent{}, false);
    auto walked = std::make_shared<TVirtualMftRoot>(fRoot + "/walked", TNotifyEvent{}, false);
    fRoots = {index, walked};
    return {ItemOf(index, fVolume + "/Junk/..%2F..%2Foutside%2Fvictim"),
            ItemOf(index, fVolume + "/A%00keep.txt"), ItemOf(index, fVolume + "/Junk/a%252Fb"),
            ItemOf(walked, fRoot + "/walked/x%2Fy")};
  }

  /// Runs pAction on the items; for a command of the engine (pEngine) waits
  /// for the report of its run (on the run's worker; a bound only a hang
  /// reaches). Keeps the rows it reported and what the user was told.
  void Run(TShellAction pAction, bool pEngine = true) {
    Run(TShellCommand::Create(pAction, ""), pEngine);
  }
  void Run(const TShellCommand& pCommand, bool pEngine = true) {
    TResultListCommandServices services;
    services.Tell = [this](const std::string& pMessage) { fTold.push_back(pMessage); };
    auto report = std::make_shared<std::promise<std::pair<std::vector<TItem>, size_t>>>();
    ResultListCommandRunner(std::move(services))(
        Items(), pCommand,
        [report](const TFileOperationOptions&, std::vector<TItem> pAffected,
                 std::vector<TItem> pErrors, bool) {
          report->set_value({std::move(pAffected), pErrors.size()});
        });
    if (!pEngine)
      return;
    auto reported = report->get_future();
    ASSERT_EQ(reported.wait_for(std::chrono::minutes(10)), std::future_status::ready);
    auto [affected, failed] = reported.get();
    for (const TItem& item : affected)
      fHanded.push_back(item->GetFullPath());
    std::sort(fHanded.begin(), fHanded.end());
    fFailed = failed;
  }

  std::string fRoot;
  std::string fVolume;
  std::optional<std::string> fOldDataHome;
  std::shared_ptr<TRecordingCommands> fCommands;
  std::vector<std::shared_ptr<IHierarchicalRoot>> fRoots;
  std::vector<std::string> fTold;
  std::vector<std::string> fHanded;
  size_t fFailed = 0;
};

TEST_F(ResultListCommandsTest, DeletesActOnTheRealNamesAndRefuseNamesNoFileCanHave) {
  for (const TShellAction action : {TShellAction::saDelete, TShellAction::saDeleteNoUndo}) {
    SCOPED_TRACE(static_cast<int>(action));
    TearDown();
    SetUp();
    Run(action);
    // The rows of the two files that were deleted: the real file behind
    // "a%252Fb" is "a%2Fb"; the walked folder's file is named as it is
    // shown.
    EXPECT_EQ(fHanded,
              (std::vector<std::string>{fVolume + "/Junk/a%252Fb", fRoot + "/walked/x%2Fy"}));
    EXPECT_EQ(fFailed, 0u);
    EXPECT_FALSE(fs::exists(fVolume + "/Junk/a%2Fb"));
    EXPECT_FALSE(fs::exists(fRoot + "/walked/x%2Fy"));
    // Nothing else is touched: not what the crafted names would reach, nor
    // the file whose name the look-alike is shown with.
    EXPECT_TRUE(fs::exists(fRoot + "/outside/victim"));
    EXPECT_TRUE(fs::exists(fVolume + "/A/keep.txt"));
    EXPECT_TRUE(fs::exists(fVolume + "/Junk/a%252Fb"));
    ASSERT_EQ(fTold.size(), 1u);
    EXPECT_NE(fTold[0].find("cannot be a file name on this system"), std::string::npos) << fTold[0];
    EXPECT_NE(fTold[0].find("\n" + fVolume + "/Junk/..%2F..%2Foutside%2Fvictim"), std::string::npos)
        << fTold[0];
    EXPECT_NE(fTold[0].find("\n" + fVolume + "/A%00keep.txt"), std::string::npos) << fTold[0];
  }
}

TEST_F(ResultListCommandsTest, RenameRefusesNamesThatLandElsewhereAndNeverReplacesAFile) {
  std::ofstream(fRoot + "/walked/taken.txt") << "taken";
  auto walked = std::make_shared<TVirtualMftRoot>(fRoot + "/walked", TNotifyEvent{}, false);
  fRoots = {walked};
  const TItem item = ItemOf(walked, fRoot + "/walked/x%2Fy");
  const auto rename = [&](const std::string& pName) {
    TResultListCommandServices services;
    services.Tell = [this](const std::string& pMessage) { fTold.push_back(pMessage); };
    services.AskNewName = [&](std::string& pValue) {
      EXPECT_EQ(pValue, "x%2Fy") << "the prompt starts from the old name";
      pValue = pName;
      return true;
    };
    ResultListCommandRunner(std::move(services))({item}, TShellCommand::Create(TShellAction::saRename, ""),
                                                 nullptr);
  };
  for (const std::string name : {"taken.txt", "", ".", "..", "a/b", "../../outside/x"}) {
    SCOPED_TRACE(name);
    fTold.clear();
    rename(name);
    EXPECT_EQ(fTold.size(), 1u) << "a refusal is told";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fRoot + "/walked"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"taken.txt", "x%2Fy"})) << "nothing changed";
  }
  std::ifstream taken(fRoot + "/walked/taken.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "taken");
  fTold.clear();
  rename("new name.txt");
  EXPECT_TRUE(fTold.empty());
  EXPECT_TRUE(fs::exists(fRoot + "/walked/new name.txt"));
  EXPECT_FALSE(fs::exists(fRoot + "/walked/x%2Fy"));
}

TEST_F(ResultListCommandsTest, PropertiesShowSizeTimesOwnerAndPermissionsOfTheRealFile) {
  auto walked = std::make_shared<TVirtualMftRoot>(fRoot + "/walked", TNotifyEvent{}, false);
  fRoots = {walked};
  const std::string path = fRoot + "/walked/x%2Fy";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  TResultListCommandServices services;
  services.Tell = [this](const std::string& pMessage) { fTold.push_back(pMessage); };
  ResultListCommandRunner(std::move(services))(
      {ItemOf(walked, path)}, TShellCommand::Create(TShellAction::saProperties, ""), nullptr);
  ASSERT_EQ(fTold.size(), 1u);
  const std::string& text = fTold[0];
  EXPECT_NE(text.find("Location: " + path), std::string::npos) << text;
  EXPECT_NE(text.find("Size: " + std::to_string(fs::file_size(path)) + " bytes"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Permissions: rw-r----- (640)"), std::string::npos) << text;
  EXPECT_EQ(text.find("not available"), std::string::npos) << text;
}

TEST_F(ResultListCommandsTest, OpenTakesTheRealNamesAndRefusesNamesNoFileCanHave) {
  Run(TShellAction::saOpen, false);
  using TCalls = std::vector<std::pair<TShellAction, std::string>>;
  EXPECT_EQ(fCommands->Calls, (TCalls{{TShellAction::saOpen, fVolume + "/Junk/a%2Fb"},
                                      {TShellAction::saOpen, fRoot + "/walked/x%2Fy"}}));
  ASSERT_EQ(fTold.size(), 1u);
  EXPECT_NE(fTold[0].find("/Junk/..%2F..%2Foutside%2Fvictim"), std::string::npos) << fTold[0];
  EXPECT_TRUE(fHanded.empty());
}

// "Open with" starts the application of the chosen desktop file id with
// the real files of the entries, without a shell; an id that names no
// application is told.
TEST_F(ResultListCommandsTest, OpenWithStartsTheChosenApplicationWithTheRealFiles) {
  const std::string script = fRoot + "/tool.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << fRoot << "/args.tmp'\nmv '"
                        << fRoot << "/args.tmp' '" << fRoot << "/args'\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(fRoot + "/data/applications");
  std::ofstream(fRoot + "/data/applications/norvane-test-tool.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test Tool\nExec=" << script << " %F\n";
  Run(TShellCommand::Create(TShellAction::saOpenWith, "norvane-test-tool.desktop"), false);
  // The program ends by itself; its output appears at once when complete.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(fRoot + "/args") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream args(fRoot + "/args");
  std::vector<std::string> lines;
  for (std::string line; std::getline(args, line);)
    lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{fVolume + "/Junk/a%2Fb", fRoot + "/walked/x%2Fy"}));
  ASSERT_EQ(fTold.size(), 1u) << "the names no file can have";
  Run(TShellCommand::Create(TShellAction::saOpenWith, "norvane-missing.desktop"), false);
  ASSERT_EQ(fTold.size(), 3u);
  EXPECT_NE(fTold[2].find("is not installed"), std::string::npos) << fTold[2];
}

/// Whether lsattr shows the compression flag ("c") on pPath.
bool MarkedCompressed(const std::string& pPath) {
  std::string listed;
  if (FILE* pipe = ::popen(("lsattr -d '" + pPath + "' 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
      listed.append(buffer, got);
    if (::pclose(pipe) != 0)
      return false;
  }
  return listed.substr(0, listed.find(' ')).find('c') != std::string::npos;
}

// The verbs "compress" and "decompress" switch the file system's
// compression flag of the real files through the engine, which reports
// each row it changed.
TEST_F(ResultListCommandsTest, CompressAndDecompressSwitchTheFlagOfTheRealFiles) {
  if (std::system(("chattr +c '" + fRoot + "/outside' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system of " << fRoot << " keeps no compression flag";
  std::system(("chattr -c '" + fRoot + "/outside'").c_str());
  TShellCommand compress;
  compress.fVerb = "compress";
  Run(compress);
  EXPECT_EQ(fFailed, 0u);
  EXPECT_EQ(fHanded,
            (std::vector<std::string>{fVolume + "/Junk/a%252Fb", fRoot + "/walked/x%2Fy"}));
  EXPECT_TRUE(MarkedCompressed(fVolume + "/Junk/a%2Fb"));
  EXPECT_TRUE(MarkedCompressed(fRoot + "/walked/x%2Fy"));
  EXPECT_FALSE(MarkedCompressed(fVolume + "/Junk/a%252Fb")) << "the look-alike is left alone";
  EXPECT_FALSE(MarkedCompressed(fRoot + "/outside/victim"));
  fHanded.clear();
  TShellCommand decompress;
  decompress.fVerb = "DeCompress";
  Run(decompress);
  EXPECT_EQ(fHanded.size(), 2u);
  EXPECT_FALSE(MarkedCompressed(fVolume + "/Junk/a%2Fb"));
  EXPECT_FALSE(MarkedCompressed(fRoot + "/walked/x%2Fy"));
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

/// The operations of a root that carries out its commands itself (a remote
/// storage): offers what it is given and records each command.
class TOwnRootOperations : public IRootOperations, public IRootCommandOperations {
public:
  explicit TOwnRootOperations(std::vector<TShellAction> pOffered) : fOffered(std::move(pOffered)) {}
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>&) override { return true; }
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>&, bool) override {
    return nullptr;
  }
  bool CanInvokeOperation(const TShellCommand& pCommand,
                          const std::shared_ptr<IHierarchicalObject>&) override {
    return std::find(fOffered.begin(), fOffered.end(), pCommand.Action()) != fOffered.end();
  }
  void InvokeOperation(const THierarchicalObjects& pObjects, const TShellCommand& pCommand) override {
    std::lock_guard lock(fLock);
    for (const auto& object : pObjects)
      fCalls.emplace_back(pCommand.Action(), object->GetFullPath());
    fDone.notify_all();
  }
  /// Blocking: until pCount calls were made (a bound only a hang reaches).
  std::vector<std::pair<TShellAction, std::string>> WaitForCalls(size_t pCount) {
    std::unique_lock lock(fLock);
    fDone.wait_for(lock, std::chrono::minutes(10), [&] { return fCalls.size() >= pCount; });
    return fCalls;
  }

private:
  const std::vector<TShellAction> fOffered;
  std::mutex fLock;
  std::condition_variable fDone;
  std::vector<std::pair<TShellAction, std::string>> fCalls; // guarded by fLock
};

class TOwnOperationsRoot : public TVirtualMftRoot {
public:
  TOwnOperationsRoot(const std::string& pPath, std::shared_ptr<TOwnRootOperations> pOperations)
      : TVirtualMftRoot(pPath, TNotifyEvent{}, false), fOperations(std::move(pOperations)) {}
  std::shared_ptr<IRootOperations> GetRootOperations() override { return fOperations; }

private:
  std::shared_ptr<TOwnRootOperations> fOperations;
};

// The commands of items whose root carries them out itself go to that root;
// the local items are opened here; a root that does not offer a command has
// its items named to the user.
TEST_F(ResultListCommandsTest, ItemsOfARootWithItsOwnOperationsGoToThatRoot) {
  auto offering = std::make_shared<TOwnRootOperations>(std::vector<TShellAction>{TShellAction::saOpen});
  auto remote = std::make_shared<TOwnOperationsRoot>("blob://acct/c", offering);
  auto refusing = std::make_shared<TOwnOperationsRoot>(
      "blob://acct/d", std::make_shared<TOwnRootOperations>(std::vector<TShellAction>{}));
  auto local = std::make_shared<TVirtualMftRoot>(fRoot + "/vol", TNotifyEvent{}, false);
  TResultListCommandServices services;
  services.Tell = [this](const std::string& pMessage) { fTold.push_back(pMessage); };
  ResultListCommandRunner(std::move(services))(
      {ItemOf(remote, "blob://acct/c/one.txt"), ItemOf(local, fRoot + "/vol/A/keep.txt"),
       ItemOf(refusing, "blob://acct/d/two.txt"), ItemOf(remote, "blob://acct/c/three.txt")},
      TShellCommand::Create(TShellAction::saOpen, ""), nullptr);
  using TCalls = std::vector<std::pair<TShellAction, std::string>>;
  EXPECT_EQ(offering->WaitForCalls(2), (TCalls{{TShellAction::saOpen, "blob://acct/c/one.txt"},
                                               {TShellAction::saOpen, "blob://acct/c/three.txt"}}));
  EXPECT_EQ(fCommands->Calls, (TCalls{{TShellAction::saOpen, fRoot + "/vol/A/keep.txt"}}));
  ASSERT_EQ(fTold.size(), 1u);
  EXPECT_NE(fTold[0].find("blob://acct/d/two.txt"), std::string::npos) << fTold[0];
}

} // namespace
} // namespace norvane
