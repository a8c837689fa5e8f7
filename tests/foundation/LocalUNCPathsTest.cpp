// Local and share forms through a fake share source, the cache's expiry on a
// test clock, servers, special-folder placeholders over a temporary home,
// and the application-data folders.
#include "foundation/LocalUNCPaths.h"

#include "foundation/Exceptions.h"
#include "foundation/Product.h"
#include "foundation/SysUtils.h"
#include "platform/Exceptions.h"
#include "tests/platform/EnvironmentTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

using envtest::TScopedEnvironment;

// Hands out a fixed list of shares and counts how often it is asked, which lets the tests see
// whether the cache was used or filled again.
class TFakeShares : public IShareSource {
public:
  explicit TFakeShares(std::vector<TLocalShare> pShares) : fShares(std::move(pShares)) {}
  std::vector<TLocalShare> EnumerateShares() override {
    // Counted before the failure check, so that a failing enumeration counts as a call too.
    ++Calls;
    if (Fail)
      throw EOSError("The network path was not found.", 53);
    return fShares;
  }
  // Atomic because the conversions of the concurrency test run on several threads and any of them
  // may trigger the enumeration.
  std::atomic<int> Calls{0};
  // A plain bool suffices because it is set on the test's own thread before any conversion starts.
  bool Fail = false;

private:
  std::vector<TLocalShare> fShares;
};

// Replaces the process-wide host name and share source for each test, so results depend neither on
// the machine's name nor on its real shares.
class LocalUNCPathsShareTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The name has a domain part, but the share names and the expected results use only "myhost",
    // so the conversions have to work with the first label.
    TSystem::SetHostNameSource([] { return std::string("myhost.example"); });
    // The second share carries trailing delimiters on both sides, to show that they are not
    // doubled in results. The third has a Windows-form folder, which follows other case rules than
    // native ones.
    fShares = std::make_shared<TFakeShares>(
        std::vector<TLocalShare>{{"/srv/data", "\\\\myhost\\Data"},
                                 {"/srv/pub/", "\\\\myhost\\Pub\\"},
                                 {"D:\\Data", "\\\\myhost\\WinData"}});
    TLocalUNCPaths::SetShareSource(fShares);
  }
  // Both sources are global, so leaving the fakes in place would leak them into later tests.
  void TearDown() override {
    TLocalUNCPaths::SetShareSource(nullptr);
    TSystem::SetHostNameSource(nullptr);
  }
  std::shared_ptr<TFakeShares> fShares;
};

TEST_F(LocalUNCPathsShareTest, SharedFoldersGetTheirUNCForm) {
  EXPECT_EQ(TLocalUNCPaths::ToUNC("/srv/data"), "\\\\myhost\\Data");
  // A trailing delimiter in the input is kept and changed to a backslash; without one, none is
  // added.
  EXPECT_EQ(TLocalUNCPaths::ToUNC("/srv/data/"), "\\\\myhost\\Data\\");
  EXPECT_EQ(TLocalUNCPaths::ToUNC("/srv/data/x"), "\\\\myhost\\Data\\x");
  EXPECT_EQ(TLocalUNCPaths::ToUNC("/srv/data/x/y z"), "\\\\myhost\\Data\\x\\y z");
  // With the second argument set, a path outside any share would give an empty text. This one is
  // shared, so the flag changes nothing.
  EXPECT_EQ(TLocalUNCPaths::ToUNC("/srv/pub/file.txt", true), "\\\\myhost\\Pub\\file.txt");
  // Case matters for native folders: /SRV/data is another folder.
  EXPECT_EQ(TLocalUNCPaths::ToUNC("/SRV/data/x"), "/SRV/data/x");
  // Six conversions cost one enumeration: the first fills the cache and the others are answered
  // from it.
  EXPECT_EQ(fShares->Calls.load(), 1);
}

TEST_F(LocalUNCPathsShareTest, WindowsFormFoldersIgnoreCase) {
  EXPECT_EQ(TLocalUNCPaths::ToUNC("D:\\Data"), "\\\\myhost\\WinData");
  // The case of the folder part is ignored, while the rest of the path is appended as it was
  // written.
  EXPECT_EQ(TLocalUNCPaths::ToUNC("d:\\data\\x"), "\\\\myhost\\WinData\\x");
  // Either cached spelling of the Windows-form folder is the same folder.
  EXPECT_TRUE(SameText(TLocalUNCPaths::ToLocal("\\\\myhost\\WinData\\x"), "D:\\Data\\x"));
}

TEST_F(LocalUNCPathsShareTest, FoldersOutsideSharesStayAndAreRemembered) {
  EXPECT_EQ(TLocalUNCPaths::ToUNC("/home/u/x"), "/home/u/x");
  // The flag tells "not shared" apart from "converted": instead of the unchanged path, the caller
  // gets an empty text.
  EXPECT_EQ(TLocalUNCPaths::ToUNC("/home/u/x", true), "");
  std::string value;
  // Folders are cached with a trailing delimiter, here mapped to themselves. This remembers the
  // negative answer, so the next lookup need not search the shares again.
  ASSERT_TRUE(TLocalUNCPaths::Cache()->TryGetValue("/home/u/x/", value));
  EXPECT_EQ(value, "/home/u/x/");
  // The sibling /srv/database is not below the share /srv/data.
  EXPECT_EQ(TLocalUNCPaths::ToUNC("/srv/database/x"), "/srv/database/x");
}

TEST_F(LocalUNCPathsShareTest, TextsThatAreNoLocalPathsAreReturnedUnchanged) {
  // Even with the flag that demands a UNC form, these texts come back unchanged rather than empty,
  // because they are rejected before any lookup.
  for (const char* path :
       {"", "\\\\", "\\\\srv\\share\\x", "https://example.org/a", "\\\\?\\UNC\\srv\\share\\x"})
    EXPECT_EQ(TLocalUNCPaths::ToUNC(path, true), path) << path;
  // The count of 0 also shows that installing a source in SetUp does not enumerate it; that waits
  // for the first conversion that needs it.
  EXPECT_EQ(fShares->Calls.load(), 0); // no path got past the early returns
}

TEST_F(LocalUNCPathsShareTest, UNCPathsGoBackToTheirLocalFolders) {
  EXPECT_EQ(TLocalUNCPaths::ToLocal("\\\\myhost\\Data"), "/srv/data");
  EXPECT_EQ(TLocalUNCPaths::ToLocal("\\\\myhost\\Data\\"), "/srv/data/");
  // Server and share are matched without regard to case, although the local folder is native. The
  // subpath keeps its spelling and only its delimiters change.
  EXPECT_EQ(TLocalUNCPaths::ToLocal("\\\\MYHOST\\data\\x\\y"), "/srv/data/x/y");
  // No share named D$ is in the list. Administrative shares are resolved by their form, a drive
  // letter followed by a dollar sign, and only for the own host.
  EXPECT_EQ(TLocalUNCPaths::ToLocal("\\\\myhost\\D$\\x"), "D:\\x");
  // localhost counts as the own host too, and the drive letter keeps its case.
  EXPECT_EQ(TLocalUNCPaths::ToLocal("\\\\localhost\\d$\\x"), "d:\\x");
  EXPECT_EQ(TLocalUNCPaths::ToLocal("\\\\other\\D$\\x"), "\\\\other\\D$\\x");
  // The three calls for another server show the flags: unchanged by default, empty when a local
  // result is demanded, and with the last flag the drive form regardless of the server.
  EXPECT_EQ(TLocalUNCPaths::ToLocal("\\\\other\\D$\\x", true), "");
  EXPECT_EQ(TLocalUNCPaths::ToLocal("\\\\other\\D$\\x", false, true), "D:\\x");
  // A digit is no drive letter, so this is treated as an ordinary share, which nobody has
  // registered.
  EXPECT_EQ(TLocalUNCPaths::ToLocal("\\\\myhost\\1$\\x"), "\\\\myhost\\1$\\x");
  // A path that is already local is no UNC path, so the strict form gives an empty text even
  // though the folder is shared.
  EXPECT_EQ(TLocalUNCPaths::ToLocal("/srv/data", true), "");
}

TEST_F(LocalUNCPathsShareTest, ServersAndShares) {
  EXPECT_EQ(TLocalUNCPaths::GetServerName("\\\\srv\\share\\x"), "srv");
  EXPECT_EQ(TLocalUNCPaths::GetServerName("/tmp/x"), "myhost");
  // A relative path belongs to the own host just like an absolute one. Only the empty text has no
  // server.
  EXPECT_EQ(TLocalUNCPaths::GetServerName("relative/x"), "myhost");
  EXPECT_EQ(TLocalUNCPaths::GetServerName(""), "");
  // The local side stands for the own host, and the names are compared without regard to case.
  EXPECT_TRUE(TLocalUNCPaths::ServerEquals("/srv/data/x", "\\\\MyHost\\Data"));
  EXPECT_FALSE(TLocalUNCPaths::ServerEquals("\\\\a\\s", "\\\\b\\s"));
  // This lookup consults only the registered shares. An unknown share or a path without UNC form
  // gives an empty text, never the input.
  EXPECT_EQ(TLocalUNCPaths::NetShareToLocalPath("\\\\myhost\\data"), "/srv/data");
  EXPECT_EQ(TLocalUNCPaths::NetShareToLocalPath("\\\\other\\Data"), "");
  EXPECT_EQ(TLocalUNCPaths::NetShareToLocalPath("/srv/data"), "");
  // No drive is mapped here, so the drive form gives an empty text, while the long UNC prefix is
  // merely shortened to the usual two backslashes.
  EXPECT_EQ(TLocalUNCPaths::MappedDriveToUNC("Z:\\x"), "");
  EXPECT_EQ(TLocalUNCPaths::MappedDriveToUNC("\\\\?\\UNC\\srv\\s"), "\\\\srv\\s");
}

TEST_F(LocalUNCPathsShareTest, CanonicUNCFormThroughTheAdministrativeShare) {
  // The administrative form is built from the drive letter alone: no such share needs to exist,
  // and without a server argument the own host is used.
  EXPECT_EQ(TLocalUNCPaths::ToUNCCanonic("C:\\dir"), "\\\\myhost\\C$\\dir");
  EXPECT_EQ(TLocalUNCPaths::ToUNCCanonic("C:\\dir", "srv"), "\\\\srv\\C$\\dir");
  // The long-path prefix is dropped, and a server may be given with its surrounding backslashes.
  EXPECT_EQ(TLocalUNCPaths::ToUNCCanonic("\\\\?\\d:\\x", "\\\\srv\\"), "\\\\srv\\d$\\x");
  EXPECT_EQ(TLocalUNCPaths::ToUNCCanonic("\\\\srv\\s\\x"), "\\\\srv\\s\\x");
  // A native path has no drive letter from which an administrative share could be named.
  EXPECT_EQ(TLocalUNCPaths::ToUNCCanonic("/home/u"), "");
}

TEST_F(LocalUNCPathsShareTest, FailingShareEnumerationIsNoFailureOfTheConversion) {
  // Set before the first conversion, so that the very first enumeration is the one that throws.
  fShares->Fail = true;
  TLocalUNCPaths::SetShareSource(fShares);
  // The EOSError must not reach the caller; the path is simply treated as not shared.
  EXPECT_EQ(TLocalUNCPaths::ToUNC("/srv/data/x"), "/srv/data/x");
}

TEST_F(LocalUNCPathsShareTest, ConcurrentConversionsAgree) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Six threads with fifty paths each start on an unfilled cache, so they compete both for filling
  // it and for adding their own folders.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 50; ++i) {
        std::string sub = "/srv/data/t" + std::to_string(t) + "/" + std::to_string(i);
        std::string unc = TLocalUNCPaths::ToUNC(sub);
        // Each thread uses its own subfolder and tests both directions, so a mix-up between
        // entries shows as a wrong text. Mismatches are counted here and asserted once on the main
        // thread.
        if (unc != "\\\\myhost\\Data\\t" + std::to_string(t) + "\\" + std::to_string(i) ||
            TLocalUNCPaths::ToLocal(unc) != sub)
          ++wrong;
      }
    });
  // All threads must have ended before the counter they hold by reference is read or goes out of
  // scope.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The mount table of a machine with two network mounts, a disk mounted
// inside one of them, and a share hidden by a mount on top of it.
constexpr std::string_view kNetworkMountTable =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "60 22 0:51 / /mnt/data rw,relatime shared:30 - cifs //fileserver/Data rw,vers=3.1.1\n"
    "61 60 8:17 / /mnt/data/local rw,relatime shared:31 - ext4 /dev/sdb1 rw\n"
    "62 22 0:52 / /home/u/my\\040work rw,relatime shared:32 - nfs4 nas:/export/work rw\n"
    "63 22 0:53 / /mnt/old rw,relatime shared:33 - cifs //oldserver/Gone rw\n"
    "64 63 0:54 / /mnt/old rw,relatime shared:34 - tmpfs tmpfs rw\n";

// Feeds the mount-table source from a temporary file, so the real mounts of the machine play no
// part.
class LocalUNCPathsMountTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from overwriting each other's
    // table.
    fTable = fs::temp_directory_path() / ("norvane-mountinfo-" + std::to_string(::getpid()));
    // The stream is a temporary that closes at the end of this statement, so the table is
    // completely written before anything reads it.
    std::ofstream(fTable) << kNetworkMountTable;
    TLocalUNCPaths::SetShareSource(std::make_shared<TMountTableShareSource>(fTable.string()));
  }
  void TearDown() override {
    // The source is uninstalled before the file it reads is deleted.
    TLocalUNCPaths::SetShareSource(nullptr);
    fs::remove(fTable);
  }
  fs::path fTable;
};

TEST_F(LocalUNCPathsMountTest, PathsOnNetworkMountsGetTheirSharesForm) {
  struct TCase {
    std::string_view Local;
    std::string_view Unc;
  };
  // The table's \040 is an octal escape for a space, so the folder is "my work". The NFS source
  // nas:/export/work becomes the server nas followed by its whole export path. For /mnt/old the
  // later mount, whose parent is the share's own entry, covers the share.
  const TCase cases[] = {
      {"/mnt/data", "\\\\fileserver\\Data"},
      {"/mnt/data/", "\\\\fileserver\\Data\\"},
      {"/mnt/data/a/b c.txt", "\\\\fileserver\\Data\\a\\b c.txt"},
      {"/home/u/my work/r.txt", "\\\\nas\\export\\work\\r.txt"},
      // Not on a network mount: the disk inside the share, the hidden share,
      // a sibling whose name only begins like the share's folder.
      {"/mnt/data/local/x", "/mnt/data/local/x"},
      {"/mnt/old/x", "/mnt/old/x"},
      {"/mnt/database/x", "/mnt/database/x"},
      {"/home/u/x", "/home/u/x"},
  };
  // One snapshot serves all rows, whereas TLocalUNCPaths goes through its shared cache; both have
  // to agree.
  const TShareSnapshot snapshot = TShareSnapshot::Take();
  for (const TCase& c : cases) {
    EXPECT_EQ(TLocalUNCPaths::ToUNC(c.Local), c.Unc) << c.Local;
    // An export's snapshot gives what the cached conversion gives.
    EXPECT_EQ(snapshot.ToUNC(c.Local), c.Unc) << c.Local;
  }
  EXPECT_EQ(TLocalUNCPaths::ToLocal("\\\\fileserver\\Data\\a\\b c.txt"), "/mnt/data/a/b c.txt");
  EXPECT_EQ(TLocalUNCPaths::ToLocal("\\\\FILESERVER\\data\\a"), "/mnt/data/a");
  EXPECT_EQ(TLocalUNCPaths::ToLocal("\\\\nas\\export\\work\\r.txt"), "/home/u/my work/r.txt");
  // A covered share is unreachable through its folder, so it must not be mapped back to /mnt/old
  // either.
  EXPECT_EQ(TLocalUNCPaths::ToLocal("\\\\oldserver\\Gone\\x"), "\\\\oldserver\\Gone\\x");
}

TEST_F(LocalUNCPathsMountTest, AnUnreadableMountTableSharesNothingAndFailsNothing) {
  const std::string missing = fTable.string() + "-missing";
  TMountTableShareSource source(missing);
  // The source itself reports the failure. Swallowing it is left to its callers, as the conversion
  // and the snapshot below show.
  EXPECT_THROW(source.EnumerateShares(), EOSError);
  TLocalUNCPaths::SetShareSource(std::make_shared<TMountTableShareSource>(missing));
  EXPECT_EQ(TLocalUNCPaths::ToUNC("/mnt/data/a"), "/mnt/data/a");
  EXPECT_EQ(TShareSnapshot::Take().ToUNC("/mnt/data/a"), "/mnt/data/a");
  // A snapshot that was never taken knows no shares and returns its input.
  EXPECT_EQ(TShareSnapshot().ToUNC("/mnt/data/a"), "/mnt/data/a");
}

TEST(LocalUNCPathsCacheTest, ExpiredEntryRefillsTheSharesAndReportsAMiss) {
  auto shares = std::make_shared<TFakeShares>(std::vector<TLocalShare>{{"/a", "\\\\h\\A"}});
  TLocalUNCPaths::SetShareSource(shares);
  std::atomic<uint64_t> now{1000};
  // The clock reads a variable of this test, so time moves only when the test changes it. The
  // cache is a separate object, but it takes its shares from the globally installed source.
  TLocalToUNCPathCache cache([&] { return now.load(); });
  // Even with an empty argument, Fill asks the share source once.
  cache.Fill({});
  EXPECT_EQ(shares->Calls.load(), 1);
  cache.Add("/b/", "/b/");
  std::string value;
  ASSERT_TRUE(cache.TryGetValue("/b/", value));
  // One tick before the end of its lifetime the entry is still valid; the next tick reaches the
  // lifetime exactly and expires it. The limit itself is thus already too late.
  now += TLocalToUNCPathCache::cDefaultTimeToLive - 1;
  EXPECT_TRUE(cache.TryGetValue("/b/", value));
  now += 1;
  // The lookup that meets the expired entry reports a miss and also refills the cache, which is
  // the second enumeration. The added folder /b/ is not among the shares, so it does not come
  // back.
  EXPECT_FALSE(cache.TryGetValue("/b/", value));
  EXPECT_EQ(shares->Calls.load(), 2);
  // The refill brought the share back with a fresh lifetime.
  ASSERT_TRUE(cache.TryGetValue("/a/", value));
  // Both sides are stored with a trailing delimiter although the share was registered without one.
  EXPECT_EQ(value, "\\\\h\\A\\");
  TLocalUNCPaths::SetShareSource(nullptr);
}

// Builds a temporary home with its own documents folder and rebuilds the process-wide folder lists
// from it.
class LocalUNCPathsFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/norvane-lup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fHome = pattern;
    fEnv.emplace();
    fEnv->Set("HOME", fHome);
    // Without these variables the folders fall back to their defaults below HOME, which keeps a
    // developer's own settings out of the results.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_CONFIG_DIRS"})
      fEnv->Unset(name);
    fs::create_directories(fHome + "/.config");
    std::ofstream(fHome + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
    fOldTitle = TProcessState::ApplicationTitle();
    TProcessState::SetApplicationTitle("TestTitle");
    // The folder list and the application-data path are kept between calls, so they are renewed
    // only after environment, user-dirs file and title are in place.
    TLocalUNCPaths::RebuildSpecialFolderList();
    TLocalUNCPaths::InvalidateCommonAppDataPath();
  }
  void TearDown() override {
    TProcessState::SetApplicationTitle(fOldTitle);
    TLocalUNCPaths::InvalidateCommonAppDataPath();
    // The environment has to be restored before the list is rebuilt; otherwise the list would go
    // on pointing into the home deleted below.
    fEnv.reset();
    TLocalUNCPaths::RebuildSpecialFolderList();
    fs::remove_all(fHome);
  }
  // Optional so that TearDown can end the environment's scope at a chosen point instead of waiting
  // for the fixture's destruction.
  std::optional<TScopedEnvironment> fEnv;
  std::string fHome;
  std::string fOldTitle;
};

TEST_F(LocalUNCPathsFolderTest, PlaceholdersForTheLongestFolderAndBack) {
  struct TCase {
    std::string Path;
    std::string Normalized;
  };
  // The longest matching folder wins: .config lies inside the home, yet it gives %SF_APPDATA% and
  // not %SF_PROFILE%/.config. In the row below /opt the home appears in the middle of the path and
  // is left alone, since only a leading folder counts.
  const std::vector<TCase> cases = {
      {fHome + "/.config/Norvane/Settings.xml", "%SF_APPDATA%/Norvane/Settings.xml"},
      {fHome + "/Docs/report.txt", "%SF_PERSONAL%/report.txt"},
      {fHome + "/Docs", "%SF_PERSONAL%"},
      {fHome + "/Docs2/a", "%SF_PROFILE%/Docs2/a"},      // a folder ends at a delimiter
      {fHome + "/docs/a", "%SF_PROFILE%/docs/a"},        // native case is identity
      {fHome + "/Desktop/x", "%SF_DESKTOPDIRECTORY%/x"}, // shared path: highest ordinal
      {fHome + "/.local/share/applications/a.desktop", "%SF_STARTMENU%/a.desktop"},
      {"/opt/elsewhere/" + fHome, "/opt/elsewhere/" + fHome},
      {"", ""},
  };
  for (const TCase& item : cases) {
    EXPECT_EQ(TLocalUNCPaths::NormalizeSpecialFolder(item.Path), item.Normalized) << item.Path;
    // Each row has to survive the way back unchanged, including those without a placeholder.
    EXPECT_EQ(TLocalUNCPaths::ExpandSpecialFolder(item.Normalized), item.Path) << item.Normalized;
  }
}

TEST_F(LocalUNCPathsFolderTest, ExpansionRulesForPlaceholders) {
  // A lower-case placeholder on its own is left as it is. In the next call the same spelling is
  // expanded, because an upper-case placeholder occurs in that text as well.
  EXPECT_EQ(TLocalUNCPaths::ExpandSpecialFolder("%sf_appdata%/x"), "%sf_appdata%/x");
  EXPECT_EQ(TLocalUNCPaths::ExpandSpecialFolder("%SF_APPDATA%/a;%sf_appdata%/b"),
            fHome + "/.config/a;" + fHome + "/.config/b");
  // A folder without a path here keeps its placeholder rather than losing it.
  EXPECT_EQ(TLocalUNCPaths::ExpandSpecialFolder("%SF_WINDOWS%\\System32"),
            "%SF_WINDOWS%\\System32");
  EXPECT_EQ(TLocalUNCPaths::ExpandSpecialFolder("50% done"), "50% done");
  // Expansion follows the folders as they are now.
  std::ofstream(fHome + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/mnt/docs\"\n";
  // The new documents folder is used without a call of RebuildSpecialFolderList.
  EXPECT_EQ(TLocalUNCPaths::ExpandSpecialFolder("%SF_PERSONAL%/r.txt"), "/mnt/docs/r.txt");
}

TEST_F(LocalUNCPathsFolderTest, ApplicationDataBelowTheMakersFolder) {
  // An empty name stands for the application title. The second argument chooses the common folder,
  // which is /etc/xdg because XDG_CONFIG_DIRS is unset, and the third creates the folder.
  EXPECT_EQ(TLocalUNCPaths::GetAppDataPath("", false, false),
            fHome + "/.config/VELL Software/TestTitle/");
  EXPECT_EQ(TLocalUNCPaths::GetAppDataPath("Tool", true, false), "/etc/xdg/VELL Software/Tool/");
  std::string created = TLocalUNCPaths::GetAppDataPath("Made", false, true);
  struct stat info {};
  // A fatal assertion, because the mode checks below would read meaningless data if stat had
  // failed.
  ASSERT_EQ(stat(created.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // A new application-data folder is accessible to its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(LocalUNCPathsFolderTest, KeptApplicationDataPathUntilInvalidated) {
  std::string first = TLocalUNCPaths::GetAppDataPath();
  EXPECT_EQ(first, fHome + "/.config/VELL Software/TestTitle/");
  TProcessState::SetApplicationTitle("Renamed");
  // The path from the call without arguments is kept, so the new title has no effect until the
  // path is invalidated. Code that changes the title has to invalidate it as well.
  EXPECT_EQ(TLocalUNCPaths::GetAppDataPath(), first);
  TLocalUNCPaths::InvalidateCommonAppDataPath();
  EXPECT_EQ(TLocalUNCPaths::GetAppDataPath(), fHome + "/.config/VELL Software/Renamed/");
}

TEST_F(LocalUNCPathsFolderTest, FolderThatCannotBeCreatedRaises) {
  // A regular file takes the place of the configuration folder, so no folder can be created below
  // it, whatever rights the user has.
  std::ofstream(fHome + "/blocker") << "a file, not a folder";
  fEnv->Set("XDG_CONFIG_HOME", fHome + "/blocker");
  EXPECT_THROW(TLocalUNCPaths::GetAppDataPath("x", false, true), EOSError);
  EXPECT_THROW(
      TLocalUNCPaths::GetProductPathForSpecialFolder(TVellShellFolder::SF_APPDATA, "x", true),
      EOSError);
}

TEST_F(LocalUNCPathsFolderTest, ProductFoldersOfSpecialFolders) {
  // Below the application data the maker's folder is inserted; below the documents folder the name
  // follows directly.
  EXPECT_EQ(
      TLocalUNCPaths::GetProductPathForSpecialFolder(TVellShellFolder::SF_APPDATA, "App", false),
      fHome + "/.config/VELL Software/App/");
  EXPECT_EQ(
      TLocalUNCPaths::GetProductPathForSpecialFolder(TVellShellFolder::SF_PERSONAL, "App", false),
      fHome + "/Docs/App/");
  EXPECT_EQ(TLocalUNCPaths::GetProductPathForSpecialFolder(TVellShellFolder::SF_PERSONAL,
                                                           "APPLICATION.TITLE", false),
            fHome + "/Docs/" + ProductInfo().ProductName() + "/");
  // A special folder without a path here gives an empty text even when creation is requested, and
  // raises nothing.
  EXPECT_EQ(
      TLocalUNCPaths::GetProductPathForSpecialFolder(TVellShellFolder::SF_WINDOWS, "App", true),
      "");
  EXPECT_EQ(TLocalUNCPaths::GetWindowsPath(), "");
  EXPECT_EQ(TLocalUNCPaths::GetExecutingModuleDir(), TSystem::GetExecutingDir());
}

} // namespace
} // namespace norvane
