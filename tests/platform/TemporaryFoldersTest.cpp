// Tests of the private temporary folders: where they are looked for, and the
// run lists whose lock tells a live run from a dead one.
#include "platform/TemporaryFolders.h"
#include "tests/platform/EnvironmentTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

using envtest::TScopedEnvironment;

class TemporaryFoldersTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "norvane-tmpfolders-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    fRoot = pattern;
  }
  void TearDown() override {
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
    EXPECT_EQ(PrivateTemporaryFolderCandidates(),
              (std::vector<std::string>{fRoot + "/norvane", "/var/tmp/norvane-" + uid}));
  }
  {
    ::chmod(fRoot.c_str(), 0755); // a runtime folder others may enter is not used
    TScopedEnvironment runtime("XDG_RUNTIME_DIR", fRoot.c_str());
    TScopedEnvironment tmp("TMPDIR", "relative/is/ignored");
    EXPECT_EQ(PrivateTemporaryFolderCandidates(),
              (std::vector<std::string>{"/tmp/norvane-" + uid}));
  }
}

TEST_F(TemporaryFoldersTest, EnsurePrivateFolderNamesWhatIsWrong) {
  fs::create_directory_symlink(fRoot, fRoot + "/link");
  EXPECT_EQ(EnsurePrivateFolder(fRoot + "/link").State, TPrivateFolderState::pfsIsLink);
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
  dead.Close();

  std::vector<std::vector<std::string>> seen;
  auto handler = [&](const std::vector<std::string>& pEntries) { seen.push_back(pEntries); };
  EXPECT_EQ(HandleAbandonedRunLists(fRoot, handler), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::vector<std::string>{"/b", "/c"}));
  EXPECT_TRUE(fs::exists(live.Path()));
  EXPECT_EQ(HandleAbandonedRunLists(fRoot, handler), 0) << "a handled list is gone";

  ASSERT_FALSE(live.Rewrite({"/kept"}).Failed());
  live.Close();
  EXPECT_EQ(HandleAbandonedRunLists(fRoot, handler), 1);
  EXPECT_EQ(seen.back(), (std::vector<std::string>{"/kept"}));
}

} // namespace
} // namespace norvane
