// A file manager's entry starts the real program while a window runs: the
// started program finds the running one through the single-instance socket
// in this test's own $XDG_RUNTIME_DIR, hands the selected folder over and
// ends, and the running window searches in that folder.
#include "app/MainForm.h"
#include "app/ResultListPresenter.h"
#include "app/SingleInstance.h"
#include "searchui/CustomStyleDropdown.h"
#include "settings/FileManagerMenus.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/EnvScope.h"
#include "tests/support/FileManagerForms.h"

#include <filesystem>
#include <fstream>
#include <list>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

class FileManagerHandOverTest : public test::TMainWindowTest {
protected:
  FileManagerHandOverTest() : TMainWindowTest("norvane-handover") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    // The started program keeps to this test's folders: its socket, its
    // settings (XDG_CONFIG_HOME is the fixture's), its data and cache.
    for (const char* folder : {"runtime", "home", "data", "cache"})
      fs::create_directories(fRoot + "/" + folder);
    fs::permissions(fRoot + "/runtime", fs::perms::owner_all);
    fEnv.emplace_back("XDG_RUNTIME_DIR", (fRoot + "/runtime").c_str());
    fEnv.emplace_back("HOME", (fRoot + "/home").c_str());
    fEnv.emplace_back("XDG_DATA_HOME", (fRoot + "/data").c_str());
    fEnv.emplace_back("XDG_CACHE_HOME", (fRoot + "/cache").c_str());
  }

  void TearDown() override {
    TMainWindowTest::TearDown();
    fEnv.clear();
  }

  std::list<test::TEnvScope> fEnv;
};

TEST_F(FileManagerHandOverTest, EachEntryHandsTheFolderToTheRunningWindow) {
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "norvane";
  ASSERT_TRUE(fs::exists(program)) << program;
  TOneInstance instance("Norvane");
  ASSERT_FALSE(instance.Loaded()) << "another instance listens in the test's own folder";
  TMainForm& window = MakeWindow();
  window.SearchComboBox()->SetText("*");
  window.HandleCommandLine("");
  window.AttachSingleInstance(instance);

  const TFileManagerVerb verb{"Norvane2", "Search with Norvane", {}};
  const TFileManagerFolders folders{fRoot + "/data", fRoot + "/config"};
  InstallFileManagerVerb(true, program.string(), verb, folders);
  for (const test::TFileManagerForm& form : test::FileManagerForms(folders, verb, fRoot)) {
    SCOPED_TRACE(form.Name);
    // A folder of its own for each entry, with a name the entries must
    // carry whole.
    const std::string folder = fRoot + "/" + form.Name + " \"q\" $HOME 'x' %F";
    fs::create_directories(folder);
    std::ofstream(folder + "/" + form.Name + ".txt") << form.Name;
    // The started program ends once it handed over; the window hears it
    // on its own thread.
    ASSERT_EQ(form.Run({folder}), 0);
    ASSERT_TRUE(DriveUntil([&] {
      const std::set<std::string> listed = ListedPaths();
      return listed.count(folder + "/" + form.Name + ".txt") > 0;
    })) << ListedPaths().size();
  }
}

} // namespace
} // namespace norvane
