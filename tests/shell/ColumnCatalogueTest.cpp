// The column catalogue and its property table, drive accessibility (a failed
// log-on is not accessible), existence and size of paths, free space, size
// texts, logical comparison and the path predicates of the catalogue.
#include "shell/ColumnCatalogue.h"

#include "foundation/PathRules.h"
#include "platform/ErrorCodes.h"
#include "platform/Locale.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// --- Catalogue -------------------------------------------------------------------------

TEST(ColumnCatalogueTest, SharedIdsAndCustomIds) {
  // A drive's free and total space have two names each, but one id, so a column found under either
  // name is the same column.
  EXPECT_EQ(TShellColumns::Volume_FreeSpace(), TShellColumns::FreeSize());
  EXPECT_EQ(TShellColumns::Volume_TotalSpace(), TShellColumns::FullCapacity());
  // The lowest and the highest number are both valid custom ids; the format part decides, not the
  // number.
  EXPECT_TRUE(TShellColumns::IsCustomColumnId(TShellColumns::CreateCustomId(0)));
  EXPECT_TRUE(TShellColumns::IsCustomColumnId(TShellColumns::CreateCustomId(0xFFFFFFFFu)));
  EXPECT_FALSE(TShellColumns::IsCustomColumnId(TShellColumns::Name()));
  EXPECT_FALSE(TShellColumns::IsCustomColumnId(TShellColumnId{cMetaDataFormatId, 2}));
  // The number is stored as given, so it can be read back from the id.
  EXPECT_EQ(TShellColumns::CreateCustomId(7).PropertyId, 7u);
  // Compared with the written-out id, so that an accidental change of it is noticed.
  EXPECT_EQ(TShellColumns::Path(),
            (TShellColumnId{TGuid{"{28636AA6-953D-11D2-B5D6-00C04FD918D0}"}, 30}));
}

TEST(ColumnCatalogueTest, ImageCompressionIsResolvedByName) {
  const TShellColumnId id = TShellColumns::Image_Compression();
  EXPECT_TRUE(id.IsValid());
  EXPECT_EQ(TShellColumnIdText::ToString(id), "System.Image.Compression");
}

// Walks the whole property table once to check its keys, then samples ids for each kind of source.
TEST(ColumnCatalogueTest, TableHoldsEachKeyOnceAndTheDesktopsOwnProperties) {
  std::set<std::string> keys;
  for (const TPropertyDescription& description : TPropertySystem::Descriptions()) {
    EXPECT_TRUE(description.Key.IsValid()) << description.CanonicalName;
    // Inserting reports false when the text is already in the set, which is how a repeated key
    // shows.
    EXPECT_TRUE(keys.insert(TShellColumnIdText::KeyText(description.Key)).second)
        << "key twice: " << description.CanonicalName;
    // The addresses are compared, so the lookup must return the table's own entry and not a copy.
    // A second entry with the same key would fail here too.
    EXPECT_EQ(TPropertySystem::FindByKey(description.Key), &description);
  }
  // An id that is valid but not in the table gives null just as the invalid id does, so callers
  // have to check the result.
  EXPECT_EQ(TPropertySystem::FindByKey(TShellColumns::VellDriveListFreePercentage()), nullptr);
  EXPECT_EQ(TPropertySystem::FindByKey(TShellColumns::Invalid()), nullptr);
  // What a Linux desktop answers from the file itself and its file system.
  for (const TShellColumnId& id :
       {TShellColumns::Name(), TShellColumns::Size(), TShellColumns::WriteTime(),
        TShellColumns::CreateTime(), TShellColumns::AccessTime(), TShellColumns::Attributes(),
        TShellColumns::Owner(), TShellColumns::Path(), TShellColumns::FileExtension()}) {
    const TPropertyDescription* description = TPropertySystem::FindByKey(id);
    // An ASSERT is needed because the next line goes through the pointer.
    ASSERT_NE(description, nullptr) << TShellColumnIdText::KeyText(id);
    EXPECT_EQ(description->Source, TPropertySource::psFileSystem) << description->CanonicalName;
  }
  EXPECT_EQ(TPropertySystem::FindByKey(TShellColumns::FreeSize())->Source,
            TPropertySource::psVolume);
  EXPECT_EQ(TPropertySystem::FindByKey(TShellColumns::StorageType())->Source,
            TPropertySource::psFileType);
  EXPECT_EQ(TPropertySystem::FindByKey(TShellColumns::Image_Dimensions())->Source,
            TPropertySource::psContent);
  // This property is in the table but has no source, which differs from the null result for an id
  // the table does not hold.
  EXPECT_EQ(TPropertySystem::FindByKey(TShellColumns::FromAddress())->Source,
            TPropertySource::psNone);
}

// Four threads look up each name 200 times. Mismatches are only counted and checked after the
// join, so a fault gives one failure and not hundreds.
TEST(ColumnCatalogueTest, NameLookupIsSafeFromManyThreads) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 200; ++i)
        for (const TPropertyDescription& description : TPropertySystem::Descriptions())
          if (TShellColumnIdText::FromString(description.CanonicalName) != description.Key)
            ++wrong;
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// --- Drive accessibility -----------------------------------------------------------

/// Installs a free-space query that fails with a given code a number of
/// times, and counts the calls; removes it and any authenticator at the end.
class DriveAccessTest : public testing::Test {
protected:
  // The installed query fails while fFailures is above zero and then reports 1000 bytes in total
  // and 400 free. After FailWith(code, 1) the first query fails and a second one succeeds. The
  // lambda holds this, so it must not outlive the fixture.
  void SetUp() override {
    SetFreeSpaceQuery([this](std::string_view pRoot, uint64_t& pTotal, uint64_t& pFree) {
      ++fQueries;
      fLastRoot = std::string(pRoot);
      if (fFailures > 0) {
        --fFailures;
        return TLastError::FromCode(fCode);
      }
      pTotal = 1000;
      pFree = 400;
      return TLastError();
    });
  }
  // The hooks are shared by the whole program. Left in place, the query would use a destroyed
  // fixture and later tests would not see the real disk.
  void TearDown() override {
    SetFreeSpaceQuery(nullptr);
    SetDriveAuthenticator(nullptr);
  }
  // Sets only the failures to come; fQueries goes on counting, so tests that check it in a loop
  // reset it themselves.
  void FailWith(uint32_t pCode, int pTimes) {
    fCode = pCode;
    fFailures = pTimes;
  }

  uint32_t fCode = 0;
  int fFailures = 0;
  int fQueries = 0;
  std::string fLastRoot;
};

// A second query would succeed, but with no one to log on the failure is final.
TEST_F(DriveAccessTest, AFailedLogOnWithoutAuthenticatorIsNotAccessible) {
  FailWith(ERROR_LOGON_FAILURE, 1);
  EXPECT_FALSE(IsDriveAccessible("/", false));
}

// For each code three courses are played through: the log-on helps, it succeeds without helping,
// and it is refused.
TEST_F(DriveAccessTest, AuthenticatorIsAskedForLogOnAndAccessFailuresAndTheQueryRepeated) {
  for (uint32_t code : {ERROR_LOGON_FAILURE, 1920u, 0x80310000u, ERROR_PATH_NOT_FOUND,
                        ERROR_BAD_NETPATH, ERROR_ACCESS_DENIED}) {
    int asked = 0;
    bool interactive = false;
    // The lambda refers to variables of this round, so it is replaced further down before they go
    // out of scope.
    SetDriveAuthenticator([&](std::string_view, bool pInteractive) {
      ++asked;
      interactive = pInteractive;
      return true;
    });
    FailWith(code, 1);
    fQueries = 0;
    EXPECT_TRUE(IsDriveAccessible("/", true)) << code;
    EXPECT_EQ(asked, 1) << code;
    EXPECT_TRUE(interactive);
    // One query failed and one was made after the authenticator had answered true.
    EXPECT_EQ(fQueries, 2) << code;

    // The authenticator succeeded but the drive still does not answer.
    FailWith(code, 2);
    // Both queries fail this time, so a successful log-on alone does not make the drive
    // accessible.
    EXPECT_FALSE(IsDriveAccessible("/", true)) << code;

    // The authenticator gives up: not accessible, no second query.
    SetDriveAuthenticator([](std::string_view, bool) { return false; });
    // Only one failure is set, so a repeated query would succeed. The false result and the count
    // of 1 show that it is not made.
    FailWith(code, 1);
    fQueries = 0;
    EXPECT_FALSE(IsDriveAccessible("/", false)) << code;
    EXPECT_EQ(fQueries, 1);
  }
}

// The authenticator would say yes here, so the count of 0 shows that this kind of failure never
// reaches it.
TEST_F(DriveAccessTest, OtherFailuresAreNotAccessibleWithoutAsking) {
  int asked = 0;
  SetDriveAuthenticator([&](std::string_view, bool) {
    ++asked;
    return true;
  });
  FailWith(ERROR_NOT_READY, 1);
  EXPECT_FALSE(IsDriveAccessible("/", false));
  EXPECT_EQ(asked, 0);
}

TEST_F(DriveAccessTest, UncServerIsAccessibleAndLastErrorIsKept) {
  // A server without a share is accepted without a query, as the count of 0 shows.
  EXPECT_TRUE(IsDriveAccessible("\\\\server", false));
  EXPECT_EQ(fQueries, 0);
  // The check must leave the caller's last error as it was. A code other than the one the query
  // returns is set first, so any overwriting would show.
  SetLastError(ERROR_SHARING_VIOLATION);
  FailWith(ERROR_ACCESS_DENIED, 1);
  EXPECT_FALSE(IsDriveAccessible("/", false));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The one failure is used up, so this call takes the successful path, which must keep the last
  // error as well.
  EXPECT_TRUE(IsDriveAccessible("/", false));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}

TEST_F(DriveAccessTest, TheDriveRootIsQueried) {
  EXPECT_TRUE(IsDriveAccessible("/", false));
  EXPECT_EQ(fLastRoot, "/");
}

// Unlike IsDriveAccessible, GetDiskSpace reports its outcome through the last error. On failure
// both sizes become -1, so the earlier 1000 and 400 cannot be taken for current values.
TEST_F(DriveAccessTest, DiskSpaceReportsTheQueryAndItsFailure) {
  int64_t total = 0;
  int64_t free = 0;
  EXPECT_TRUE(GetDiskSpace("/", total, free));
  EXPECT_EQ(total, 1000);
  EXPECT_EQ(free, 400);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  FailWith(ERROR_NOT_READY, 1);
  EXPECT_FALSE(GetDiskSpace("/", total, free));
  EXPECT_EQ(total, -1);
  EXPECT_EQ(free, -1);
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

// Four threads keep checking drives while this one installs and removes the authenticator 200
// times. The test passes if nothing crashes or hangs and enough queries were made.
TEST(DriveAccessConcurrencyTest, HooksCanBeSwappedWhileOtherThreadsCheckDrives) {
  // The query refers to this counter, so it is removed at the end, before the counter goes out of
  // scope.
  std::atomic<int> queries{0};
  std::atomic<bool> stop{false};
  SetFreeSpaceQuery([&queries](std::string_view, uint64_t& pTotal, uint64_t& pFree) {
    // Every other query fails with a log-on failure, so authenticators are asked.
    if (queries.fetch_add(1) % 2 == 0)
      return TLastError::FromCode(ERROR_LOGON_FAILURE);
    pTotal = 10;
    pFree = 5;
    return TLastError();
  });
  std::vector<std::thread> checkers;
  std::atomic<int> checks{0};
  for (int t = 0; t < 4; ++t)
    checkers.emplace_back([&] {
      int64_t total = 0;
      int64_t free = 0;
      while (!stop.load()) {
        IsDriveAccessible("/", false);
        GetDiskSpace("/", total, free);
        ++checks;
      }
    });
  for (int i = 0; i < 200; ++i) {
    if (i % 2 == 0)
      SetDriveAuthenticator([](std::string_view, bool) { return true; });
    else
      SetDriveAuthenticator(nullptr);
  }
  // The swaps may be over before the threads have really started. Waiting for 200 checks makes
  // sure that work was done, and as each check asks for the disk space, at least 200 queries
  // follow.
  while (checks.load() < 200)
    std::this_thread::yield();
  // The threads loop until this is set, so it has to come before the join. The hooks are removed
  // only after that, when no thread can still be calling them.
  stop = true;
  for (std::thread& thread : checkers)
    thread.join();
  SetDriveAuthenticator(nullptr);
  SetFreeSpaceQuery(nullptr);
  EXPECT_GE(queries.load(), 200);
}

// --- Paths on disk ---------------------------------------------------------------------

class CataloguePathTest : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp changes the text in place, so this is an array and not a pointer to a literal.
    char pattern[] = "/tmp/norvane-catalogue-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fRoot = pattern;
    std::ofstream(fRoot + "/five.bin") << "12345";
    fs::create_directory(fRoot + "/sub");
    // The target is never created, so the link itself exists but leads nowhere.
    fs::create_symlink(fRoot + "/missing-target", fRoot + "/dangling");
  }
  void TearDown() override { fs::remove_all(fRoot); }
  std::string fRoot;
};

TEST_F(CataloguePathTest, PathExistsForEntriesAndLinksThemselves) {
  EXPECT_TRUE(PathExists(fRoot + "/five.bin"));
  EXPECT_TRUE(PathExists(fRoot + "/sub"));
  EXPECT_TRUE(PathExists(fRoot + "/sub/"));
  // The entry itself is looked at and not what it points to, so a link without a target still
  // exists.
  EXPECT_TRUE(PathExists(fRoot + "/dangling"));
  EXPECT_TRUE(PathExists("/"));
  EXPECT_FALSE(PathExists(fRoot + "/nothing"));
  EXPECT_FALSE(PathExists(""));
  EXPECT_FALSE(PathExists("Q:\\no\\such\\file.txt"));
}

// A folder gives 0 and a missing or empty path -1, so callers can tell an empty size from no
// answer.
TEST_F(CataloguePathTest, FileSizeOfPath) {
  EXPECT_EQ(GetFileSizeOfPath(fRoot + "/five.bin"), 5);
  EXPECT_EQ(GetFileSizeOfPath(fRoot + "/sub"), 0);
  EXPECT_EQ(GetFileSizeOfPath(fRoot + "/nothing"), -1);
  EXPECT_EQ(GetFileSizeOfPath(""), -1);
  TFindData entry;
  // The size is 4294967301, just above 32 bits; cutting off the upper half would leave 5.
  entry.Size = 0x1'0000'0005ull;
  EXPECT_EQ(FindDataFileSize(entry), 0x1'0000'0005ll);
}

// No query is installed in this fixture, so the numbers come from the real file system and only
// their relation can be checked.
TEST_F(CataloguePathTest, DiskSpaceOfARealFolder) {
  int64_t total = 0;
  int64_t free = 0;
  ASSERT_TRUE(GetDiskSpace(fRoot, total, free));
  EXPECT_GT(total, 0);
  EXPECT_GE(free, 0);
  EXPECT_LE(free, total);
  EXPECT_FALSE(GetDiskSpace(fRoot + "/nothing/deeper", total, free));
  // The variable held the real size before, so -1 shows that a failure overwrites it.
  EXPECT_EQ(total, -1);
  EXPECT_TRUE(IsDriveAccessible(fRoot, false));
  EXPECT_FALSE(IsNetworkPath(fRoot));
}

// --- Path variables ------------------------------------------------------------------

/// Sets environment variables for one test and puts the old values back.
class TScopedEnvironment {
public:
  // Values are put back in reverse order. When a variable was set twice, as DATE is below, the
  // value from before the test is saved first and so restored last.
  ~TScopedEnvironment() {
    for (auto it = fSaved.rbegin(); it != fSaved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
  // A null value removes the variable. The old value is copied before the change, because the
  // pointer from getenv may not survive it, and an empty optional marks a variable that did not
  // exist, which differs from an empty one.
  void Set(const std::string& pName, const char* pValue) {
    const char* old = std::getenv(pName.c_str());
    fSaved.emplace_back(pName, old ? std::optional<std::string>(old) : std::nullopt);
    if (pValue)
      setenv(pName.c_str(), pValue, 1);
    else
      unsetenv(pName.c_str());
  }

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> fSaved;
};

TEST_F(CataloguePathTest, PathVariablesFillDateTimeAndTheXdgDocumentsFolder) {
  TScopedEnvironment environment;
  // Variables of these names would win over the built-in placeholders, so they are removed first
  // to make the test independent of the user's environment.
  environment.Set("DATE", nullptr);
  environment.Set("TIME", nullptr);
  environment.Set("MYDOCUMENTS", nullptr);
  environment.Set("XDG_DOCUMENTS_DIR", nullptr);
  // The folder entry below starts with $HOME, so this decides where the documents folder ends up:
  // Dokumente inside the test folder.
  environment.Set("HOME", fRoot.c_str());
  environment.Set("XDG_CONFIG_HOME", (fRoot + "/config").c_str());
  fs::create_directory(fRoot + "/config");
  std::ofstream(fRoot + "/config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";

  const std::string backup = ExpandPathVariables("Backup_%DATE%_%time%");
  // The clock moves on, so only the form is checked. The time uses hyphens, and the placeholder is
  // recognised in lower case too.
  EXPECT_TRUE(std::regex_match(backup, std::regex(R"(Backup_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})")))
      << backup;
  EXPECT_EQ(ExpandPathVariables("%MyDocuments%/x"), fRoot + "/Dokumente/x");
  // A single percent sign begins no placeholder and stays in the text.
  EXPECT_EQ(ExpandPathVariables("/plain/path 100%"), "/plain/path 100%");

  // The environment is expanded first: a variable of a placeholder's name wins.
  environment.Set("DATE", "today");
  environment.Set("MYDOCUMENTS", "/docs");
  EXPECT_EQ(ExpandPathVariables("%DATE%|%MYDOCUMENTS%"), "today|/docs");
}

// --- Texts of paths --------------------------------------------------------------------

TEST(CataloguePathTextTest, Predicates) {
  struct TCase {
    const char* Path;
    bool Protocol;
    bool SearchMs;
    bool FileSystemSyntax;
  };
  const TCase cases[] = {
      {"C:\\dir", false, false, true},
      {"ab:x", false, false, false},
      {"ftp://host/x", true, false, false},
      {"ftp:", true, false, false},
      {"\"http\":x", true, false, false},
      {"\\\\?\\C:\\x", false, false, false},
      {"search-ms:query=a", true, true, false},
      {"  SEARCH-MS:x", true, true, false},
      {"'search-ms:x'", true, true, false},
      {"\\\\srv\\share\\x", false, false, true},
      {"\\\\srv", false, false, true},
      {"/home/u", false, false, true},
      {"vdisk:/data/disk.img", true, false, false},
      {"relative/x", false, false, false},
      {"", false, false, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(HasProtocolPrefix(c.Path), c.Protocol) << c.Path;
    EXPECT_EQ(IsSearchMsPath(c.Path), c.SearchMs) << c.Path;
    EXPECT_EQ(IsFileSystemPathSyntax(c.Path), c.FileSystemSyntax) << c.Path;
  }
  // The form of the text decides here; the server srv need not exist.
  EXPECT_TRUE(IsNetworkPath("\\\\srv\\share\\x"));
  EXPECT_TRUE(IsNetworkPath("\\\\srv"));
  EXPECT_FALSE(IsNetworkPath("C:\\x"));
}

TEST(CataloguePathTextTest, SeparatorsAndTrailingSeparator) {
  // Positions count from 1, so 2 is the separator in both texts. Position 0 and position 4 of a
  // text of three characters lie outside and give false.
  EXPECT_TRUE(IsPathSeparatorAt("a\\b", 2));
  EXPECT_TRUE(IsPathSeparatorAt("a/b", 2));
  EXPECT_FALSE(IsPathSeparatorAt("a/b", 1));
  EXPECT_FALSE(IsPathSeparatorAt("a/b", 0));
  EXPECT_FALSE(IsPathSeparatorAt("a/b", 4));
  struct TCase {
    const char* Path;
    const char* Expected;
  };
  // At most one separator is removed, so dir// keeps one. The root / stays, as nothing would be
  // left of it. A backslash at the end goes from a drive path but stays in /a\, where it can be
  // part of a name.
  const TCase cases[] = {
      {"C:\\dir\\", "C:\\dir"},
      {"C:\\dir/", "C:\\dir"},
      {"/home/u/", "/home/u"},
      {"/home/u", "/home/u"},
      {"/", "/"},
      {"/a\\", "/a\\"},
      {"", ""},
      {"dir//", "dir/"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RemoveTrailingSeparator(c.Path), c.Expected) << c.Path;
}

// --- Sizes and comparison ----------------------------------------------------------------

TEST(CatalogueFormatTest, FileSizeTexts) {
  // The separators are the reverse of the English ones, so the expected texts show that the
  // settings are used. They apply to the whole program, hence the reset at the end.
  TFormatSettings settings;
  settings.DecimalSeparator = ",";
  settings.ThousandSeparator = ".";
  SetFormatSettings(settings);
  struct TCase {
    int64_t Size;
    bool InKB;
    const char* Expected;
  };
  // Sizes are cut to three significant digits and not rounded: 1535 bytes are 1.499 KB and give
  // 1,49, and 11263 bytes are 10.999 KB and give 10,9. Whole numbers up to 1023 keep four digits.
  // In the KB form the size is rounded up instead, so 1 byte gives 1 KB and 1025 bytes give 2 KB.
  // A negative size means unknown and gives an empty text.
  const TCase cases[] = {
      {-1, false, ""},
      {-1, true, ""},
      {0, false, "0 bytes"},
      {1023, false, "1023 bytes"},
      {1024, false, "1,00 KB"},
      {1535, false, "1,49 KB"},
      {1536, false, "1,50 KB"},
      {10 * 1024 + 1023, false, "10,9 KB"},
      {1023 * 1024, false, "1023 KB"},
      {1024 * 1024, false, "1,00 MB"},
      {int64_t{5} << 40, false, "5,00 TB"},
      {INT64_MAX, false, "7,99 EB"},
      {0, true, "0 KB"},
      {1, true, "1 KB"},
      {1025, true, "2 KB"},
      {int64_t{1234567} * 1024, true, "1.234.567 KB"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FormatFileSize(c.Size, c.InKB), c.Expected) << c.Size << " " << c.InKB;
  ResetFormatSettings();
}

TEST(CatalogueFormatTest, LogicalComparison) {
  struct TCase {
    const char* A;
    const char* B;
    int Sign;
  };
  // Runs of digits compare by value, so a2 comes before a10, and leading zeros and case make no
  // difference. The numbers of 20 and 21 digits do not fit in 64 bits but must still be ordered.
  // In the last pair 3 against 12 decides before the words after them are reached.
  const TCase cases[] = {
      {"a2", "a10", -1},
      {"a10", "a2", 1},
      {"File10.txt", "file9.txt", 1},
      {"ABC", "abc", 0},
      {"a01", "a1", 0},
      {"a", "a1", -1},
      {"x99999999999999999999", "x100000000000000000000", -1},
      {"b", "a10", 1},
      {"", "", 0},
      {"", "a", -1},
      {"report 3 final", "report 12 draft", -1},
  };
  for (const TCase& c : cases) {
    const int result = CompareTextLogical(c.A, c.B);
    // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before the
    // comparison.
    EXPECT_EQ((result > 0) - (result < 0), c.Sign) << c.A << " / " << c.B;
  }
}

} // namespace
} // namespace norvane
