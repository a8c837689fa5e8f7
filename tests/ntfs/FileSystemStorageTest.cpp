// The file-system storage service: deleting to the freedesktop trash so that
// a compliant file manager can restore the item (its .trashinfo read back and
// the trashed file checked with stat), deleting for good with its errors
// raised, copies that never replace, column values and the registration.
#include "ntfs/FileSystemStorage.h"

#include "foundation/ItemModelTypes.h"
#include "foundation/ShadowCopyProvider.h"
#include "foundation/Trash.h"
#include "model/HierarchicalInterfaces.h"
#include "model/HierarchicalObject.h"
#include "ntfs/CustomRoots.h"
#include "platform/Exceptions.h"
#include "shell/ShellTypes.h"
#include "tests/support/MountTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// An item of a file-system root: its path and whether it is a folder.
class TPathItem : public IHierarchicalBase {
public:
  // The path is stored as given and not checked against the disk, so a test can describe items
  // that are missing or malformed, such as "relative/file.txt" or an empty path.
  TPathItem(std::string pPath, bool pFolder) : fPath(std::move(pPath)), fFolder(pFolder) {}
  // Answers two path columns and returns an empty string for the others. For "/a/b.txt" the path
  // without name is "/a/": parent_path yields "/a", so the slash is added back.
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(TViewType::vt_FullPath))
      return fPath;
    if (pColumn == MetaDataColumn(TViewType::vt_PathWithoutName))
      return fs::path(fPath).parent_path().string() + "/";
    return {};
  }
  int64_t GetPlainValue(const TShellColumnId&) override { return cNoPlainValue; }
  std::string GetObjectName() override { return fs::path(fPath).filename().string(); }
  std::string GetFullPath() override { return fPath; }
  TAttributes GetAttributes() override { return fFolder ? 0x10 : 0x20; }
  TVellFileTime GetLastAccessDate() override { return TVellFileTime(0); }
  TVellFileTime GetLastChangeDate() override { return TVellFileTime(0); }
  // Zero whatever the file on disk holds, so the 777 bytes that the column test expects cannot
  // come from the item and must be read from the file system.
  int64_t GetSize() override { return 0; }
  int64_t GetAllocated() override { return 0; }
  bool IsFolder() override { return fFolder; }
  TMetaDataArray GetAdditionalMetaData() override { return {}; }

private:
  std::string fPath;
  bool fFolder;
};

// Does not look at the disk: the caller must pass true for a folder, and anything else counts as a
// file.
std::shared_ptr<TPathItem> Item(const fs::path& pPath, bool pFolder = false) {
  return std::make_shared<TPathItem>(pPath.string(), pFolder);
}

// The temporary stream is closed at the end of the statement, so the content is on disk before the
// caller's next step. An existing file is truncated and rewritten in place; a missing parent
// folder means nothing is written and nothing is raised.
void WriteFile(const fs::path& pPath, std::string_view pContent) {
  std::ofstream(pPath, std::ios::binary) << pContent;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty content
// also proves that the file exists.
std::string ReadFile(const fs::path& pPath) {
  std::ifstream file(pPath, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

/// The identity of a file: device and inode, from stat.
std::pair<dev_t, ino_t> Identity(const fs::path& pPath) {
  struct stat info {};
  // lstat looks at a link itself and not at its target. A rename within one file system keeps
  // device and inode while a copy gets a new inode, which is how the tests tell moving from
  // copying. If the call fails, the test is marked failed and the zeroed pair is returned.
  EXPECT_EQ(lstat(pPath.c_str(), &info), 0) << pPath;
  return {info.st_dev, info.st_ino};
}

/// A .trashinfo as a file manager reads it to restore an item.
struct TTrashInfo {
  bool HeaderFirst = false;
  std::string Path; // decoded
  // The value before decoding, kept so that a test can check the escaping itself.
  std::string RawPath;
  std::string DeletionDate;
};

// A missing or empty file gives the default result, with HeaderFirst false and empty strings.
// Lines with other keys are ignored.
TTrashInfo ReadTrashInfo(const fs::path& pInfo) {
  TTrashInfo result;
  std::istringstream lines(ReadFile(pInfo));
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    // Just the very first line may be the header; one that appears later leaves HeaderFirst false.
    if (first)
      result.HeaderFirst = line == "[Trash Info]";
    first = false;
    // rfind with position 0 can match at the start of the line only, so this is a prefix test. The
    // 5 below is the length of "Path=", as 13 is that of "DeletionDate=".
    if (line.rfind("Path=", 0) == 0) {
      result.RawPath = line.substr(5);
      result.Path = DecodeTrashPath(result.RawPath);
    } else if (line.rfind("DeletionDate=", 0) == 0)
      result.DeletionDate = line.substr(13);
  }
  return result;
}

/// Where a file manager restores a trashed entry of pTrash: the Path= of its
/// .trashinfo, relative ones below the trash's top folder.
fs::path RestorePlace(const fs::path& pTrash, const std::string& pName, const fs::path& pTop) {
  // The suffix is added to the whole entry name and does not replace its extension: "notes.txt"
  // belongs to "notes.txt.trashinfo".
  const TTrashInfo info = ReadTrashInfo(pTrash / "info" / (pName + ".trashinfo"));
  // With pTop "/dev/shm", "work/draft.txt" becomes "/dev/shm/work/draft.txt", while
  // "/home/draft.txt" is taken as it stands.
  return info.Path.front() == '/' ? fs::path(info.Path) : pTop / info.Path;
}

// Gives each test its own folder, named after process and test, and points XDG_DATA_HOME into it,
// so that the home trash used by the tests is fTrash and not the one of the user running them.
class FileSystemStorageTest : public ::testing::Test {
protected:
  void SetUp() override {
    fRoot = fs::temp_directory_path() /
            ("norvane-storage-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(fRoot);
    // Only "work" is created. The data folder is left out on purpose of the tests: deleting has to
    // make the trash itself, and one test puts a plain file in its place.
    fs::create_directories(fRoot / "work");
    fDataHome = fRoot / "data";
    // The value is copied into a string because setenv below may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv("XDG_DATA_HOME"))
      fOldDataHome = old;
    setenv("XDG_DATA_HOME", fDataHome.c_str(), 1);
    fTrash = fDataHome / "Trash";
  }
  void TearDown() override {
    if (fOldDataHome)
      setenv("XDG_DATA_HOME", fOldDataHome->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    // With an error code remove_all does not throw, so a failed cleanup does not turn a passed
    // test into a failed one.
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }

  fs::path fRoot;
  fs::path fDataHome;
  fs::path fTrash;
  // Empty means that the variable was not set at all, in which case TearDown removes it again
  // instead of setting it to an empty value.
  std::optional<std::string> fOldDataHome;
  // Built with the fixture, before SetUp changes XDG_DATA_HOME. The tests that expect items in
  // fTrash therefore need the service to look up the trash when it deletes, not when it is
  // constructed.
  TFileSystemRemoteStorageService fService{std::string("/")};
};

TEST_F(FileSystemStorageTest, DeletedFileCanBeRestoredByTheTrashInfo) {
  // Space, "#" and "%" all need escaping in a .trashinfo path; the percent sign must itself become
  // "%25" or a reader would take it for the start of an escape.
  const fs::path file = fRoot / "work" / "report 2024 #1 %done.txt";
  WriteFile(file, "content");
  // Taken before the delete, since the path no longer leads to the file afterwards.
  const auto identity = Identity(file);
  fService.Delete(Item(file), false);
  // symlink_status does not follow links, so even a dangling link left at the old place would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
  const std::string name = file.filename().string();
  const fs::path trashed = fTrash / "files" / name;
  EXPECT_EQ(Identity(trashed), identity); // the very file, moved, not a copy
  const TTrashInfo info = ReadTrashInfo(fTrash / "info" / (name + ".trashinfo"));
  EXPECT_TRUE(info.HeaderFirst);
  EXPECT_EQ(info.Path, file.string());
  // The decoded path alone would not show whether the characters had been escaped, so the raw
  // value is checked as well.
  EXPECT_EQ(info.RawPath.find_first_of(" #"), std::string::npos) << info.RawPath;
  EXPECT_NE(info.RawPath.find("%25done"), std::string::npos) << info.RawPath;
  // Checks the form only, as in "2024-01-31T09:05:00" without a time zone, and not whether the
  // time is right.
  EXPECT_TRUE(std::regex_match(info.DeletionDate, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
      << info.DeletionDate;
  // Restoring by those rules brings the file back where it was.
  fs::rename(trashed, RestorePlace(fTrash, name, "/"));
  EXPECT_EQ(ReadFile(file), "content");
}

TEST_F(FileSystemStorageTest, SameNamesGetTheirOwnEntriesAlsoWhenDeletedAtOnce) {
  constexpr int cFiles = 8;
  std::vector<fs::path> files;
  // All the files share one name, so the inode is what links a trashed entry to the place it came
  // from.
  std::map<std::pair<dev_t, ino_t>, fs::path> originals;
  for (int i = 0; i < cFiles; ++i) {
    fs::create_directories(fRoot / "work" / std::to_string(i));
    files.push_back(fRoot / "work" / std::to_string(i) / "notes.txt");
    WriteFile(files.back(), std::to_string(i));
    originals[Identity(files.back())] = files.back();
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (const fs::path& file : files)
    threads.emplace_back([&, file] {
      // An exception that left the thread function would end the whole process through
      // std::terminate, so it is caught here and counted for the check after the join.
      try {
        TFileSystemRemoteStorageService::DeleteWithUndo(Item(file));
      } catch (const std::exception&) {
        ++failures;
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<fs::path> restored;
  for (const fs::directory_entry& entry : fs::directory_iterator(fTrash / "files")) {
    const std::string name = entry.path().filename().string();
    const fs::path place = RestorePlace(fTrash, name, "/");
    // Must stop the test on failure: operator[] in the next check would otherwise insert an empty
    // path for an unknown identity.
    ASSERT_TRUE(originals.count(Identity(entry.path()))) << name;
    // Each .trashinfo has to name the origin of exactly the file stored under the same entry name.
    // Threads that mixed up their entries would fail here even if the number of entries were
    // right.
    EXPECT_EQ(originals[Identity(entry.path())], place) << name;
    restored.insert(place);
  }
  // Being a set, restored falls below eight if two entries claim the same place.
  EXPECT_EQ(restored.size(), static_cast<size_t>(cFiles));
  EXPECT_EQ(std::distance(fs::directory_iterator(fTrash / "info"), fs::directory_iterator()),
            cFiles);
}

TEST_F(FileSystemStorageTest, FolderGoesWithItsContentAndItsSizeIsCached) {
  const fs::path folder = fRoot / "work" / "Projekt Ä";
  fs::create_directories(folder / "sub");
  WriteFile(folder / "a.bin", std::string(1000, 'a'));
  WriteFile(folder / "sub" / "b.bin", std::string(234, 'b'));
  // Both names share one inode, and du counts its blocks once. A size that added up directory
  // entries would come out too large.
  fs::create_hard_link(folder / "a.bin", folder / "sub" / "a-again.bin"); // counted once
  fService.Delete(Item(folder, true), false);
  const fs::path trashed = fTrash / "files" / "Projekt Ä";
  EXPECT_EQ(ReadFile(trashed / "sub" / "b.bin"), std::string(234, 'b'));
  struct stat info {};
  ASSERT_EQ(stat((fTrash / "info" / "Projekt Ä.trashinfo").c_str(), &info), 0);
  // The size is the folder's disk usage as du counts it.
  const std::string du = test::CommandOutput("du -sB1 '" + trashed.string() + "'");
  // du prints the size, a tab and the path. With -s there is one total line, and -B1 gives the
  // disk usage in bytes, which is larger than the 1234 bytes of content when blocks are partly
  // filled.
  const std::string size = du.substr(0, du.find_first_of(" \t"));
  // The fields are the size, the modification time of the .trashinfo in seconds, and the name with
  // its UTF-8 bytes escaped: the space becomes "%20" and "Ä" becomes "%C3%84".
  EXPECT_EQ(ReadFile(fTrash / "directorysizes"),
            size + " " + std::to_string(info.st_mtime) + " Projekt%20%C3%84\n");
  // A second folder keeps the first one's line; a line of an item no longer
  // in the trash is dropped.
  const fs::path second = fRoot / "work" / "second";
  fs::create_directory(second);
  fService.Delete(Item(second, true), false);
  // Only the folder under "files" is removed and its .trashinfo stays, so the absence of the
  // folder alone must be enough for the next delete to drop the line.
  fs::remove_all(trashed);
  const fs::path third = fRoot / "work" / "third";
  fs::create_directory(third);
  fService.Delete(Item(third, true), false);
  const std::string sizes = ReadFile(fTrash / "directorysizes");
  EXPECT_EQ(sizes.find("Projekt"), std::string::npos) << sizes;
  EXPECT_NE(sizes.find(" second\n"), std::string::npos) << sizes;
  EXPECT_NE(sizes.find(" third\n"), std::string::npos) << sizes;
}

TEST_F(FileSystemStorageTest, ItemOnAnotherFileSystemGoesToTheTrashOfItsTopFolder) {
  // /dev/shm is a file system of its own here; its trashes are made and
  // removed by this test.
  const fs::path top = "/dev/shm";
  struct stat topInfo {
  }, homeInfo{};
  // Equal device numbers would mean that the file lies on the same file system as the home trash,
  // and the cases below would test nothing.
  if (stat(top.c_str(), &topInfo) != 0 || access(top.c_str(), W_OK) != 0 ||
      stat(fRoot.c_str(), &homeInfo) != 0 || topInfo.st_dev == homeInfo.st_dev)
    GTEST_SKIP() << "no writable second file system at /dev/shm";
  const fs::path shared = top / ".Trash";
  const fs::path own = top / (".Trash-" + std::to_string(geteuid()));
  // Every case ends by removing both folders, so a trash that already exists must not be touched.
  // symlink_status makes a dangling link count as present too.
  if (fs::exists(fs::symlink_status(shared)) || fs::exists(fs::symlink_status(own)))
    GTEST_SKIP() << "/dev/shm already has a trash";
  const fs::path folder = top / ("norvane-storage-" + std::to_string(getpid()));

  struct TCase {
    const char* Name;
    // Runs after the case's folder has been created, because the link case places its target
    // inside it.
    std::function<void()> Prepare;
    fs::path ExpectedTrash;
  };
  const std::vector<TCase> cases = {
      {"no shared trash", [] {}, own},
      {"sticky shared trash",
       [&] {
         fs::create_directory(shared);
         // The mode is set by chmod because the one given at creation is reduced by the umask. The
         // leading 1 is the sticky bit, which keeps users from removing each other's entries.
         chmod(shared.c_str(), 01777);
       },
       shared / std::to_string(geteuid())},
      {"shared trash without sticky bit",
       [&] {
         fs::create_directory(shared);
         chmod(shared.c_str(), 0777);
       },
       own},
      {"shared trash that is a link",
       [&] {
         fs::create_directory(folder / "elsewhere");
         // The target has the sticky bit, so the link is the one reason left for not using this
         // trash.
         chmod((folder / "elsewhere").c_str(), 01777);
         fs::create_directory_symlink(folder / "elsewhere", shared);
       },
       own},
  };
  for (const TCase& testCase : cases) {
    SCOPED_TRACE(testCase.Name);
    fs::create_directories(folder);
    testCase.Prepare();
    const fs::path file = folder / "draft.txt";
    WriteFile(file, "x");
    const auto identity = Identity(file);
    // The home trash is passed in, yet the item has to end up in the trash of its own file system,
    // where a plain rename is enough.
    const TTrashedItem trashed = MoveToTrash(file.string(), fTrash.string());
    EXPECT_EQ(fs::path(trashed.TrashFolder), testCase.ExpectedTrash);
    EXPECT_EQ(Identity(testCase.ExpectedTrash / "files" / "draft.txt"), identity);
    const TTrashInfo info = ReadTrashInfo(testCase.ExpectedTrash / "info" / "draft.txt.trashinfo");
    EXPECT_EQ(info.Path, folder.filename().string() + "/draft.txt"); // relative to the top
    EXPECT_EQ(RestorePlace(testCase.ExpectedTrash, "draft.txt", top), file);
    EXPECT_FALSE(fs::exists(fTrash)); // the home trash is not used
    std::error_code ignored;
    // Each case must start without any trash: a shared folder left over would make
    // create_directory_symlink in the last case throw.
    fs::remove(shared, ignored);
    fs::remove_all(shared, ignored);
    fs::remove_all(own, ignored);
    fs::remove_all(folder, ignored);
  }
}

TEST_F(FileSystemStorageTest, LongNameIsShortenedSoItsTrashInfoIsAValidName) {
  const std::string longName = std::string(240, 'n') + ".txt";
  const fs::path file = fRoot / "work" / longName;
  WriteFile(file, "long");
  const TTrashedItem trashed = MoveToTrash(file.string(), fTrash.string());
  EXPECT_LE(fs::path(trashed.InfoPath).filename().string().size(), 255u);
  EXPECT_EQ(ReadFile(trashed.TrashedPath), "long");
  EXPECT_EQ(fs::path(trashed.TrashedPath).extension(), ".txt");
  // The original path is recorded in full, whatever name the entry has in the trash.
  EXPECT_EQ(ReadTrashInfo(trashed.InfoPath).Path, file.string());
}

TEST_F(FileSystemStorageTest, ItemsThatCannotGoToTheTrashRaiseAndLeaveNothingBehind) {
  struct TCase {
    std::string Path;
    uint32_t Code;
  };
  const std::vector<TCase> cases = {
      {(fRoot / "work" / "missing.txt").string(), 2}, // ERROR_FILE_NOT_FOUND
      {"/", 50},
      {"C:", 50},
      {"relative/file.txt", 50},
      {"", 50},
  };
  for (const TCase& testCase : cases) {
    SCOPED_TRACE(testCase.Path);
    try {
      TFileSystemRemoteStorageService::DeleteWithUndo(Item(testCase.Path));
      ADD_FAILURE() << "no error";
    } catch (const EOSError& error) {
      // Another type of exception is not caught here and fails the test. ADD_FAILURE above does
      // not throw, so it cannot be mistaken for the expected error.
      EXPECT_EQ(error.ErrorCode(), testCase.Code) << error.what();
    }
  }
  // Holds both when the folder was never made and when it exists but is empty, so a refused delete
  // may create the trash but must not leave a .trashinfo in it.
  EXPECT_FALSE(fs::exists(fTrash / "info") && !fs::is_empty(fTrash / "info"));
  // A home trash that cannot be made: the file stays where it was.
  WriteFile(fRoot / "data", "not a folder");
  const fs::path file = fRoot / "work" / "kept.txt";
  WriteFile(file, "kept");
  // fDataHome is now a regular file, so no folder can be made below it, even when the tests run as
  // root, whom permissions would not stop.
  EXPECT_THROW(fService.Delete(Item(file), false), EOSError);
  EXPECT_EQ(ReadFile(file), "kept");
}

TEST_F(FileSystemStorageTest, PermanentDeleteRemovesFilesAndFoldersAndRaisesWhatFails) {
  const fs::path file = fRoot / "work" / "gone.txt";
  WriteFile(file, "x");
  // On Linux removing a file depends on write access to its folder and not on the file's own mode,
  // so a read-only file must still go.
  chmod(file.c_str(), 0444);
  const fs::path folder = fRoot / "work" / "tree";
  fs::create_directories(folder / "deep");
  WriteFile(folder / "deep" / "f", "y");
  fService.Delete(Item(file), true);
  fService.Delete(Item(folder, true), true);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(fTrash)); // nothing went to the trash
  try {
    fService.Delete(Item(file), true);
    ADD_FAILURE() << "deleting a missing file succeeded";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 2u);
  }
  // The real root is passed here, so the refusal has to come before any removal starts.
  EXPECT_THROW(fService.Delete(Item("/"), true), EOSError);
}

TEST_F(FileSystemStorageTest, TransfersCopyAndNeverReplace) {
  const fs::path source = fRoot / "work" / "source.txt";
  WriteFile(source, "new content");
  const fs::path target = fRoot / "work" / "copy.txt";
  fService.Copy(source.string(), target.string());
  EXPECT_EQ(ReadFile(target), "new content");
  EXPECT_EQ(ReadFile(source), "new content");

  WriteFile(target, "old content");
  try {
    fService.Copy(source.string(), target.string());
    ADD_FAILURE() << "an existing file was replaced";
  } catch (const EInOutError& error) {
    // The message must name the source, so that the user can tell which transfer failed.
    EXPECT_NE(std::string(error.what()).find(source.string()), std::string::npos) << error.what();
  }
  EXPECT_EQ(ReadFile(target), "old content");
  // Neither path exists, so the error can only come from the missing source and not from a target
  // in the way.
  EXPECT_THROW(fService.Copy((fRoot / "none").string(), (fRoot / "none2").string()), EInOutError);

  try {
    fService.Copy("https://files.example.com/a.txt", target.string());
    ADD_FAILURE() << "a URL was copied";
  } catch (const ENotImplemented& error) {
    EXPECT_STREQ(error.what(), "TFileSystemRemoteStorageService does not support URLs: "
                               "https://files.example.com/a.txt");
  }

  // Upload puts the file into the folder under its own name; Download copies out.
  const fs::path folder = fRoot / "work" / "inbox";
  fs::create_directory(folder);
  fService.Upload(source.string(), Item(folder, true));
  EXPECT_EQ(ReadFile(folder / "source.txt"), "new content");
  // The first upload left "source.txt" in the folder, so the rule against replacing applies to
  // uploads as well.
  EXPECT_THROW(fService.Upload(source.string(), Item(folder, true)), EInOutError);
  fService.Download(Item(folder / "source.txt"), (fRoot / "work" / "local.txt").string());
  EXPECT_EQ(ReadFile(fRoot / "work" / "local.txt"), "new content");
}

TEST_F(FileSystemStorageTest, ColumnValuesComeFromThePathAndTheFileSystem) {
  const fs::path file = fRoot / "work" / "sized.bin";
  WriteFile(file, std::string(777, 's'));
  const auto item = Item(file);
  auto value = [&](const TShellColumnId& pColumn, bool& pFinal) {
    // Reset before each call, so a false seen afterwards was set by GetValue and is not left from
    // an earlier column.
    pFinal = true;
    return fService.GetValue(item, pColumn, pFinal);
  };
  bool final = true;
  EXPECT_EQ(value(MetaDataColumn(TViewType::vt_PathDelimiter), final).AsString(), "/");
  EXPECT_EQ(value(MetaDataColumn(TViewType::vt_DisplayPath), final).AsString(), file.string());
  EXPECT_EQ(value(MetaDataColumn(TViewType::vt_DisplayPathWithoutName), final).AsString(),
            file.parent_path().string() + "/");
  EXPECT_EQ(value(MetaDataColumn(TViewType::vt_Size), final).AsInt(),
            static_cast<int64_t>(fs::file_size(file)));
  EXPECT_TRUE(final);
  // Named constants first: Clang 14 crashes on a consteval GUID inside the
  // braces of a local aggregate.
  constexpr TGuid kVolumeGuid{"{9B174B35-40FF-11D2-A27E-00C04FC30871}"};
  constexpr TGuid kStorageGuid{"{EE078ABB-E874-41A0-8C36-0A0B1F756184}"};
  const TShellColumnId freeSpace{kVolumeGuid, 2};
  value(freeSpace, final);
  EXPECT_FALSE(final); // free space changes: cached briefly only
  const TShellColumnId root{kStorageGuid, 100};
  const std::string drive = value(root, final).AsString();
  EXPECT_FALSE(drive.empty());
  // The drive must be a leading part of the file's path, such as "/" or a mount point above it;
  // which one depends on the machine.
  EXPECT_EQ(file.string().rfind(drive, 0), 0u) << drive;
}

TEST_F(FileSystemStorageTest, OwnerColumnIsEmptyOnlyWhereTheRootKeepsLimitedMetaData) {
  const fs::path file = fRoot / "work" / "owned.txt";
  WriteFile(file, "o");
  const TShellColumnId owner = MetaDataColumn(TViewType::vt_Owner);
  std::string expected =
      test::CommandOutput("stat -c %U '" + file.string() + "'"); // independent view
  // Strips the newline that stat prints. For empty output find_last_not_of gives npos, which wraps
  // to 0 when 1 is added, so the string stays empty.
  expected.erase(expected.find_last_not_of("\n") + 1);
  for (const bool limited : {false, true}) {
    SCOPED_TRACE(limited);
    auto root = std::make_shared<TVirtualMftRoot>((fRoot / "work").string());
    if (limited)
      root->IncludeRootStates(TRootStates{TRootState::rsLimitedMetaData});
    TPathItem source(file.string(), false);
    const auto item = THierarchicalObject::Create(source, root);
    // Checked first because the owner is only comparable if the item, built from the source and
    // its root, still leads to the same file.
    ASSERT_EQ(item->GetFormattedString(MetaDataColumn(TViewType::vt_FullPath)), file.string());
    bool final = true;
    const TVariant value = fService.GetValue(item, owner, final);
    if (limited)
      EXPECT_TRUE(value.IsEmptyOrNull());
    else
      EXPECT_EQ(value.IsEmptyOrNull() ? std::string() : value.AsString(), expected);
    root->Dispose();
  }
}

TEST_F(FileSystemStorageTest, RegisteredUnderEachPrefixWithTheRootPathAndSignsInAtOnce) {
  TVellGlobalContainer container;
  RegisterFileSystemStorage(container);
  container.Build();
  for (const char* prefix : {"file:", "webdav:", "vdisk:"}) {
    SCOPED_TRACE(prefix);
    ASSERT_TRUE(container.IsRegistered<IRemoteStorageService>(prefix));
    const auto service =
        container.Resolve<IRemoteStorageService>(prefix, TResolveArgs{std::any(fRoot.string())});
    // The cast gives null for any other implementation, so the check below proves which class each
    // prefix resolves to.
    const auto fileSystem = std::dynamic_pointer_cast<TFileSystemRemoteStorageService>(service);
    ASSERT_NE(fileSystem, nullptr);
    EXPECT_EQ(fileSystem->GetBaseURL().Path, fRoot.string());
    service->Authenticate();
    EXPECT_EQ(service->GetAuthenticationState(), TAuthenticationState::Authenticated);
  }
  // The shadow copy provider is set through a free function and does not belong to the container,
  // so it is cleared by hand to keep it from reaching later tests.
  SetShadowCopyProvider(nullptr);
}

} // namespace
} // namespace norvane
