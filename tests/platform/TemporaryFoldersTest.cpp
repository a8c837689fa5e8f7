// Tests of the private temporary folders: where they are looked for, and the
// run lists whose lock tells a live run from a dead one.
#include "platform/TemporaryFolders.h"
#include "tests/platform/EnvironmentTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

using envtest::TScopedEnvironment;

// Exercises the choice of a private folder, its creation and the clean-up after ended runs, all
// below a new root folder per test. The tests play several runs within one process: a TRunListFile
// left open stands for a live run, and closing it stands for the end of that run, as its list
// stays on disk but no longer counts as in use. The clean-up calls are then repeated to show what
// they take and what they leave.
class TemporaryFoldersTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Kept in a string for its writable buffer: mkdtemp replaces the X's in place. It also creates
    // the folder with mode 0700, on which the first test relies.
    std::string pattern = (fs::temp_directory_path() / "norvane-tmpfolders-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    fRoot = pattern;
  }
  void TearDown() override {
    // The overload with an error code does not throw for file system errors, so a failed removal
    // does not fail the test.
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }
  std::string fRoot;
};

TEST_F(TemporaryFoldersTest, CandidatesPreferAPrivateRuntimeFolderThenTheTemporaryFolder) {
  const std::string uid = std::to_string(::geteuid());
  {
    TScopedEnvironment runtime("XDG_RUNTIME_DIR", fRoot.c_str());
    TScopedEnvironment tmp("TMPDIR", "/var/tmp");
    // The runtime folder comes first and needs no user id in the name; the temporary folder may be
    // shared between users, so the name there carries one.
    EXPECT_EQ(PrivateTemporaryFolderCandidates(),
              (std::vector<std::string>{fRoot + "/norvane", "/var/tmp/norvane-" + uid}));
  }
  {
    ::chmod(fRoot.c_str(), 0755); // a runtime folder others may enter is not used
    TScopedEnvironment runtime("XDG_RUNTIME_DIR", fRoot.c_str());
    // Both variables are unusable now, one for its mode and one for being relative, which leaves
    // /tmp as the single candidate.
    TScopedEnvironment tmp("TMPDIR", "relative/is/ignored");
    EXPECT_EQ(PrivateTemporaryFolderCandidates(),
              (std::vector<std::string>{"/tmp/norvane-" + uid}));
  }
}

TEST_F(TemporaryFoldersTest, EnsurePrivateFolderNamesWhatIsWrong) {
  fs::create_directory_symlink(fRoot, fRoot + "/link");
  // The link leads to a folder that is itself private, and is refused all the same: the path is
  // judged, not its target.
  EXPECT_EQ(EnsurePrivateFolder(fRoot + "/link").State, TPrivateFolderState::pfsIsLink);
  // Missing parents are not created.
  EXPECT_EQ(EnsurePrivateFolder(fRoot + "/missing/parent").State, TPrivateFolderState::pfsFailed);
  TPrivateFolderResult made = EnsurePrivateFolder(fRoot + "/new");
  EXPECT_TRUE(made.IsPrivate());
  struct stat info {};
  ASSERT_EQ(::stat((fRoot + "/new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(TemporaryFoldersTest, RunListOfALiveRunIsLeftAndADeadOneHandledOnce) {
  TRunListFile live;
  ASSERT_FALSE(live.Create(fRoot).Failed());
  ASSERT_FALSE(live.Append("/a").Failed());
  TRunListFile dead;
  ASSERT_FALSE(dead.Create(fRoot).Failed());
  ASSERT_FALSE(dead.Append("/b").Failed());
  ASSERT_FALSE(dead.Append("/c").Failed());
  // Ends this run but leaves its list on disk; the live list stays open and is therefore passed
  // over below.
  dead.Close();

  std::vector<std::vector<std::string>> seen;
  auto handler = [&](const std::vector<std::string>& pEntries) { seen.push_back(pEntries); };
  EXPECT_EQ(HandleAbandonedRunLists(fRoot, handler), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::vector<std::string>{"/b", "/c"}));
  EXPECT_TRUE(fs::exists(live.Path()));
  EXPECT_EQ(HandleAbandonedRunLists(fRoot, handler), 0) << "a handled list is gone";

  // Rewrite replaces the entries, so "/a" from above must not turn up once this list is closed and
  // handled.
  ASSERT_FALSE(live.Rewrite({"/kept"}).Failed());
  live.Close();
  EXPECT_EQ(HandleAbandonedRunLists(fRoot, handler), 1);
  EXPECT_EQ(seen.back(), (std::vector<std::string>{"/kept"}));
}

// A crashed run's own folder ("norvane-<euid>-XXXXXX", made when the shared
// one could not be used) is found by no later run: the next start removes
// it, with what it holds (a link inside as a link). A folder of a live run,
// one made this very minute, one open to others and a link stay.
TEST_F(TemporaryFoldersTest, AStartRemovesTheFoldersOfEndedRunsOnly) {
  TScopedEnvironment tmp("TMPDIR", fRoot.c_str());
  const std::string prefix = fRoot + "/norvane-" + std::to_string(::geteuid()) + "-";
  // The suffixes have six characters, like those mkdtemp fills in, so the folders match the name
  // pattern being searched for.
  const auto make = [&](const std::string& pSuffix) {
    const std::string folder = prefix + pSuffix;
    EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
    return folder;
  };
  const auto age = [](const std::string& pFolder) {
    fs::last_write_time(pFolder, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  fs::create_directories(fRoot + "/outside");
  const std::string crashed = make("crashd");
  fs::create_directories(crashed + "/vell_AAAAAA/deeper");
  std::ofstream(crashed + "/vell_AAAAAA/deeper/file") << "x";
  // Removing the crashed folder must delete this link and leave "/outside" alone.
  fs::create_directory_symlink(fRoot + "/outside", crashed + "/vell_link");
  TRunListFile crashedList;
  ASSERT_FALSE(crashedList.Create(crashed).Failed());
  crashedList.Close();
  // Comes after the folder is filled, because creating an entry in a folder sets its modification
  // time to now, and it would then pass for a fresh one.
  age(crashed);
  const std::string live = make("liveru");
  TRunListFile liveList;
  ASSERT_FALSE(liveList.Create(live).Failed());
  age(live);
  const std::string fresh = make("freshx");
  const std::string open = make("openxx");
  ::chmod(open.c_str(), 0755);
  // Aged as well, so that its mode 0755 is the reason it stays and not its age.
  age(open);
  fs::create_directory_symlink(fRoot + "/outside", prefix + "linkxx");

  std::vector<TLastError> errors;
  EXPECT_EQ(RemoveAbandonedRunTemporaryFolders(&errors), 1);
  for (const TLastError& error : errors)
    ADD_FAILURE() << error.Message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(crashed)));
  EXPECT_TRUE(fs::is_directory(fRoot + "/outside")) << "a link was followed";
  // symlink_status looks at the link itself, so the check does not depend on where a link leads.
  for (const std::string& kept : {live, fresh, open, prefix + "linkxx"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  // The folder was aged before, so the open list was all that kept it; once closed, the next call
  // removes it.
  liveList.Close();
  EXPECT_EQ(RemoveAbandonedRunTemporaryFolders(), 1) << "the run has ended";
  EXPECT_FALSE(fs::exists(live));
}

} // namespace
} // namespace norvane
