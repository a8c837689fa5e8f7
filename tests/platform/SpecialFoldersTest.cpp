// XDG base and user directories read from a temporary home, user-dirs.dirs
// variants, and the special-folder mapping built on them.
#include "platform/SpecialFolders.h"
#include "tests/platform/EnvironmentTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

using envtest::TScopedEnvironment;

// Checks the folder lookups against a home folder made for the running test. The fixture points
// HOME at it and unsets six XDG variables, so an answer depends on what the test then sets through
// fEnv or writes to disk, not on the session that started it. Tests change one of these and ask
// TSpecialFolders again, which has to see the change on the next call. The parser tests hand over
// text and home directly and need no fixture.
class SpecialFoldersTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the chosen name over the six X's in place.
    char pattern[] = "/tmp/norvane-sf-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fHome = pattern;
    fEnv.Set("HOME", fHome);
    // HOME alone would not isolate the test: an absolute value left in one of these variables by
    // the session would win over the default below the temporary home.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"})
      fEnv.Unset(name);
  }
  void TearDown() override { fs::remove_all(fHome); }

  // Replaces the whole user-dirs.dirs at its default place. The folder is made first because
  // ofstream creates no folders, and the unnamed stream closes at the end of the statement, so a
  // lookup on the next line reads the complete text.
  void WriteUserDirs(const std::string& pText) {
    fs::create_directories(fHome + "/.config");
    std::ofstream(fHome + "/.config/user-dirs.dirs") << pText;
  }

  TScopedEnvironment fEnv;
  std::string fHome;
};

TEST_F(SpecialFoldersTest, BaseDirectoriesDefaultBelowHome) {
  EXPECT_EQ(TSpecialFolders::HomeDir(), fHome);
  EXPECT_EQ(TSpecialFolders::ConfigHome(), fHome + "/.config");
  EXPECT_EQ(TSpecialFolders::DataHome(), fHome + "/.local/share");
  EXPECT_EQ(TSpecialFolders::CacheHome(), fHome + "/.cache");
  EXPECT_EQ(TSpecialFolders::StateHome(), fHome + "/.local/state");
  EXPECT_EQ(TSpecialFolders::ConfigDirs(), std::vector<std::string>{"/etc/xdg"});
  // The vectors are compared element by element, so the order of the search path is checked as
  // well as its content.
  EXPECT_EQ(TSpecialFolders::DataDirs(),
            (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
}

TEST_F(SpecialFoldersTest, AbsoluteVariablesWinAndRelativeOnesAreIgnored) {
  // The trailing slash has to go, since callers append "/name" to the result.
  fEnv.Set("XDG_CONFIG_HOME", "/srv/conf/");
  fEnv.Set("XDG_DATA_HOME", "relative/data");
  // A variable that is set but empty counts as unset, so the cache folder falls back to the
  // default below HOME.
  fEnv.Set("XDG_CACHE_HOME", "");
  fEnv.Set("XDG_STATE_HOME", "/var/state");
  // Split at the colons this is "rel", "/opt/xdg", an empty entry and "/etc/xdg/". The relative
  // and the empty entry are dropped and the last one loses its slash, which leaves two folders in
  // their original order.
  fEnv.Set("XDG_CONFIG_DIRS", "rel:/opt/xdg::/etc/xdg/");
  EXPECT_EQ(TSpecialFolders::ConfigHome(), "/srv/conf");
  EXPECT_EQ(TSpecialFolders::DataHome(), fHome + "/.local/share");
  EXPECT_EQ(TSpecialFolders::CacheHome(), fHome + "/.cache");
  EXPECT_EQ(TSpecialFolders::StateHome(), "/var/state");
  EXPECT_EQ(TSpecialFolders::ConfigDirs(), (std::vector<std::string>{"/opt/xdg", "/etc/xdg"}));
  // When no absolute entry is left, the default list is used instead of an empty one.
  fEnv.Set("XDG_CONFIG_DIRS", "only:relative");
  EXPECT_EQ(TSpecialFolders::ConfigDirs(), std::vector<std::string>{"/etc/xdg"});
}

TEST_F(SpecialFoldersTest, RelativeHomeFallsBackToTheAccount) {
  fEnv.Set("HOME", "not/absolute");
  // The answer now depends on the account running the test and may be empty, so no exact path can
  // be expected: it must differ from the variable and, if there is one, be absolute.
  std::string home = TSpecialFolders::HomeDir();
  EXPECT_NE(home, "not/absolute");
  if (!home.empty()) {
    EXPECT_EQ(home.front(), '/');
  }
}

TEST(SpecialFoldersParseTest, UserDirsVariants) {
  struct TCase {
    const char* Name;
    const char* Text;
    std::map<std::string, std::string> Expected;
  };
  // All texts are parsed with "/h" as the home, and the whole map is compared, so an entry too
  // many fails as well. In the garbage case seven lines are refused: no assignment, no name, no
  // quotes, a relative path, $HOMEX (which merely begins like $HOME), a missing end quote and a
  // name without the XDG_ prefix. The good line after them must still be read.
  const std::vector<TCase> cases = {
      {"home relative", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", {{"XDG_DOCUMENTS_DIR", "/h/Docs"}}},
      {"absolute, trailing slash dropped",
       "XDG_MUSIC_DIR=\"/data/music/\"",
       {{"XDG_MUSIC_DIR", "/data/music"}}},
      {"home alone disables the folder", "XDG_DESKTOP_DIR=\"$HOME\"", {{"XDG_DESKTOP_DIR", "/h"}}},
      {"blanks, comments and CRLF",
       "# written by xdg-user-dirs\r\n  XDG_VIDEOS_DIR = \"$HOME/V\"\r\n",
       {{"XDG_VIDEOS_DIR", "/h/V"}}},
      {"escaped quote and blank",
       "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"",
       {{"XDG_PICTURES_DIR", "/h/My \"Pics\""}}},
      {"non-UTF-8 name kept byte for byte",
       "XDG_DOWNLOAD_DIR=\"$HOME/\xff\xfe\"",
       {{"XDG_DOWNLOAD_DIR", "/h/\xff\xfe"}}},
      {"later line wins",
       "XDG_TEMPLATES_DIR=\"$HOME/a\"\nXDG_TEMPLATES_DIR=\"$HOME/b\"",
       {{"XDG_TEMPLATES_DIR", "/h/b"}}},
      {"garbage lines are skipped, good ones kept",
       "garbage\n=\"/x\"\nXDG_MUSIC_DIR=/unquoted\nXDG_VIDEOS_DIR=\"relative/v\"\n"
       "XDG_DESKTOP_DIR=\"$HOMEX/d\"\nXDG_PUBLICSHARE_DIR=\"$HOME/unterminated\n"
       "HOME_DIR=\"/not/xdg\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n",
       {{"XDG_DOCUMENTS_DIR", "/h/Docs"}}},
      {"empty text", "", {}},
  };
  for (const TCase& item : cases)
    EXPECT_EQ(TSpecialFolders::ParseUserDirs(item.Text, "/h"), item.Expected) << item.Name;
}

TEST(SpecialFoldersParseTest, HomeRelativeEntriesNeedAHome) {
  // With an empty home the entry is dropped; plain substitution would have turned "$HOME/m" into
  // "/m" at the root of the file system. An absolute entry needs no home and stays.
  EXPECT_TRUE(TSpecialFolders::ParseUserDirs("XDG_MUSIC_DIR=\"$HOME/m\"", "").empty());
  EXPECT_EQ(TSpecialFolders::ParseUserDirs("XDG_MUSIC_DIR=\"/m\"", "").at("XDG_MUSIC_DIR"), "/m");
}

TEST_F(SpecialFoldersTest, UserDirsComeFromTheFileWithHomeDefaults) {
  // Missing file: every folder is the default name below $HOME.
  EXPECT_EQ(TSpecialFolders::UserDir(TXdgUserDir::udDocuments), fHome + "/Documents");
  EXPECT_EQ(TSpecialFolders::UserDir(TXdgUserDir::udDownload), fHome + "/Downloads");
  EXPECT_EQ(TSpecialFolders::UserDir(TXdgUserDir::udPublicShare), fHome + "/Public");

  // The file appears after the lookups above found none, so an answer remembered from them would
  // fail here.
  WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DOWNLOAD_DIR=\"/mnt/dl\"\nbroken\n");
  EXPECT_EQ(TSpecialFolders::UserDir(TXdgUserDir::udDocuments), fHome + "/Dokumente");
  EXPECT_EQ(TSpecialFolders::UserDir(TXdgUserDir::udDownload), "/mnt/dl");
  // The fallback works per folder: the file exists but does not name the music folder, so that one
  // keeps its default.
  EXPECT_EQ(TSpecialFolders::UserDir(TXdgUserDir::udMusic), fHome + "/Music");
}

TEST_F(SpecialFoldersTest, UserDirsFileFollowsXdgConfigHome) {
  // A decoy at the default place: if XDG_CONFIG_HOME were ignored, the result would end in
  // "default-place". $HOME inside the moved file still means HOME, hence "/moved" directly below
  // it and not below "/other".
  WriteUserDirs("XDG_MUSIC_DIR=\"$HOME/default-place\"\n");
  fs::create_directories(fHome + "/other");
  std::ofstream(fHome + "/other/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/moved\"\n";
  fEnv.Set("XDG_CONFIG_HOME", fHome + "/other");
  EXPECT_EQ(TSpecialFolders::UserDir(TXdgUserDir::udMusic), fHome + "/moved");
}

TEST_F(SpecialFoldersTest, ShellFoldersMapToXdgFolders) {
  WriteUserDirs("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_PICTURES_DIR=\"/pics\"\n");
  // This is the same folder as the default, so the file just written is still found with the
  // variable set.
  fEnv.Set("XDG_CONFIG_HOME", fHome + "/.config");
  fEnv.Set("XDG_DATA_HOME", "/data");
  struct TCase {
    TVellShellFolder Folder;
    std::string Expected;
  };
  // An empty path means that the folder has no counterpart here. SF_PERSONAL is not in the file
  // and shows the default name, and the data folder "/data" reappears in SF_PROGRAMS as
  // "/data/applications".
  const std::vector<TCase> cases = {
      {TVellShellFolder::SF_DESKTOP, fHome + "/Schreibtisch"},
      {TVellShellFolder::SF_DESKTOPDIRECTORY, fHome + "/Schreibtisch"},
      {TVellShellFolder::SF_PERSONAL, fHome + "/Documents"},
      {TVellShellFolder::SF_MYPICTURES, "/pics"},
      {TVellShellFolder::SF_LIBRARY_PICTURES, ""},
      {TVellShellFolder::SF_PROFILE, fHome},
      {TVellShellFolder::SF_APPDATA, fHome + "/.config"},
      {TVellShellFolder::SF_LOCAL_APPDATA, "/data"},
      {TVellShellFolder::SF_INTERNET_CACHE, fHome + "/.cache"},
      {TVellShellFolder::SF_COMMON_APPDATA, "/etc/xdg"},
      {TVellShellFolder::SF_PROGRAMS, "/data/applications"},
      {TVellShellFolder::SF_STARTUP, fHome + "/.config/autostart"},
      {TVellShellFolder::SF_BITBUCKET, ""},
      {TVellShellFolder::SF_WINDOWS, ""},
      {TVellShellFolder::SF_PROGRAM_FILESX86, ""},
      {TVellShellFolder::SF_INVALID, ""},
  };
  // Taken after the file and the variables are in place, because the table has to hold the same
  // paths as the single lookups below. It is indexed by the ordinal of the folder.
  TSpecialFolderPaths all = TSpecialFolders::GetAllSpecialFolderPaths();
  for (const TCase& item : cases) {
    EXPECT_EQ(TSpecialFolders::GetSpecialFolderPath(item.Folder), item.Expected)
        << EnumIdentifier(item.Folder);
    EXPECT_EQ(all[static_cast<size_t>(item.Folder)], item.Expected) << EnumIdentifier(item.Folder);
  }
}

TEST(SpecialFoldersNamesTest, OrdinalsAndNamesAreThoseStoredSettingsUse) {
  EXPECT_EQ(cShellFolderCount, 58u);
  EXPECT_EQ(EnumIdentifier(TVellShellFolder::SF_FILESYSTEMFOLDER), "SF_FILESYSTEMFOLDER");
  // Fixed numbers on purpose: an enumerator inserted or removed further up would shift these
  // ordinals, and a stored number would then mean another folder.
  EXPECT_EQ(static_cast<int>(TVellShellFolder::SF_APPDATA), 21);
  EXPECT_EQ(EnumIdentifier(TVellShellFolder::SF_APPDATA), "SF_APPDATA");
  EXPECT_EQ(static_cast<int>(TVellShellFolder::SF_PROFILE), 49);
  EXPECT_EQ(EnumIdentifier(TVellShellFolder::SF_PROFILE), "SF_PROFILE");
  EXPECT_EQ(EnumIdentifier(TVellShellFolder::SF_INVALID), "SF_INVALID");
  // 58 equals cShellFolderCount, the first value past the last name; it must give an empty name.
  EXPECT_EQ(EnumIdentifier(static_cast<TVellShellFolder>(58)), "");
}

TEST(SpecialFoldersProgramTest, ProgramFolderHoldsTheRunningTestProgram) {
  std::string file = TSpecialFolders::ProgramFile();
  ASSERT_FALSE(file.empty());
  // Compares the files themselves, not the spelling of their paths, so a link on the way does not
  // matter.
  EXPECT_TRUE(fs::equivalent(file, "/proc/self/exe"));
  EXPECT_EQ(TSpecialFolders::ProgramFolder(), fs::path(file).parent_path().string());
}

} // namespace
} // namespace norvane
