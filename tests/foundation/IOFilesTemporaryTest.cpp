// Tests of the temporary files on real folders: names are created in a
// private folder (and refused when that folder is a link, someone else's or
// open to others), many threads get distinct existing files, registered names
// go at Finalize, names for the next start and a crashed run's names go at the
// next start, and nothing outside the private folders is ever touched.
#include "foundation/IOFilesTemporary.h"

#include "FileTestSupport.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TTempFolder;
using testing::WriteBytes;

bool PathExists(const std::string& pPath) {
  // lstat looks at the name itself, so a link counts as existing even when its target is gone. The
  // clean-up tests need this to tell a removed link from a dangling one.
  struct stat info {};
  return ::lstat(pPath.c_str(), &info) == 0;
}

unsigned ModeOf(const std::string& pPath) {
  struct stat info {};
  if (::lstat(pPath.c_str(), &info) != 0)
    return 0;
  // The mask drops the file type and keeps the permission, set-id and sticky bits. A missing path
  // gives 0, which none of the expected modes equals.
  return info.st_mode & 07777;
}

// Finds the list files in which each run notes its names for a later start. Their number tells the
// tests how many runs are still on record. The folder must exist, or the iterator throws.
std::vector<std::string> RunLists(const std::string& pFolder) {
  std::vector<std::string> result;
  for (const auto& entry : fs::directory_iterator(pFolder)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("vell_run_", 0) == 0)
      result.push_back(entry.path().string());
  }
  return result;
}

class TemporaryFilesTest : public ::testing::Test {
protected:
  std::string Private() const { return fRoot / "private"; }
  // Every call stands for one more start of the program on the same folder. The constructor does
  // the start-up work: it checks or creates the folder and clears away what ended runs have
  // listed.
  std::shared_ptr<TTemporaryFileRegistry> MakeRegistry() {
    return std::make_shared<TTemporaryFileRegistry>(Private());
  }
  TTempFolder fRoot;
};

TEST_F(TemporaryFilesTest, PrivateFolderIsCreatedOwnerOnly) {
  auto registry = MakeRegistry();
  // The exact mode matters: a folder made with default rights would typically come out as 0755 and
  // be readable by others.
  EXPECT_EQ(ModeOf(Private()), 0700u);
  EXPECT_EQ(registry->TemporaryFolder(), Private());
}

TEST_F(TemporaryFilesTest, NamesAreCreatedWithPrefixAndOneDotBeforeTheExtension) {
  auto registry = MakeRegistry();
  struct TCase {
    std::string_view Extension;
    std::string_view Ending;
  };
  // "txt" and ".txt" must end alike, so a leading dot is not doubled. The inner dot of "xml.zip"
  // belongs to the extension and stays.
  for (TCase test : {TCase{"txt", ".txt"}, TCase{".txt", ".txt"}, TCase{"xml.zip", ".xml.zip"}}) {
    SCOPED_TRACE(test.Extension);
    std::string path = registry->Get(test.Extension);
    EXPECT_EQ(fs::path(path).parent_path().string(), Private());
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(name.rfind("vell_", 0), 0u);
    EXPECT_TRUE(name.ends_with(test.Ending));
    EXPECT_EQ(name.find(".."), std::string::npos);
    EXPECT_TRUE(PathExists(path)) << "the name is reserved by creating the file";
    EXPECT_EQ(ModeOf(path), 0600u);
  }
  std::string bare = fs::path(registry->Get("")).filename().string();
  EXPECT_EQ(bare.find('.'), std::string::npos) << bare;
  // The file type's default extension, without its "*.".
  EXPECT_TRUE(registry->Get(TFileTypeMask{"*.csv"}).ends_with(".csv"));
}

TEST_F(TemporaryFilesTest, FolderThatIsNotPrivateIsRefusedAndLeftAlone) {
  TTempFolder elsewhere;
  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Make;
  };
  // Each path differs from a private folder in one respect. The link is refused for being a link,
  // although the folder behind it would do.
  const std::vector<TCase> cases = {
      {"symbolic link to a private folder",
       [&](const std::string& pPath) { fs::create_directory_symlink(elsewhere.Path(), pPath); }},
      {"a file", [](const std::string& pPath) { WriteBytes(pPath, "x"); }},
      {"open to others",
       [](const std::string& pPath) {
         fs::create_directory(pPath);
         ::chmod(pPath.c_str(), 0755);
       }},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // The case name serves as the folder name, and the mode check after the loop finds its folder
    // by that name.
    std::string path = fRoot / test.Name;
    test.Make(path);
    try {
      TTemporaryFileRegistry registry(path);
      // Reached when the constructor does not throw. The failure is recorded without an exception,
      // so the handler below sees errors of the constructor alone.
      ADD_FAILURE() << "accepted";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), ERROR_ACCESS_DENIED);
      EXPECT_NE(std::string(e.what()).find("not private"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(fs::is_empty(elsewhere.Path())) << "nothing was created through the link";
  EXPECT_EQ(ModeOf(fRoot / "open to others"), 0755u) << "a refused folder is not changed";
}

TEST_F(TemporaryFilesTest, FolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to give a folder to another user (the mode case covers the rest)";
  // The folder has the right type and mode, which leaves the owner as the one reason to refuse it.
  fs::create_directory(Private());
  ::chmod(Private().c_str(), 0700);
  ASSERT_EQ(::chown(Private().c_str(), 65534, 65534), 0);
  try {
    TTemporaryFileRegistry registry(Private());
    ADD_FAILURE() << "accepted";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_ACCESS_DENIED);
    EXPECT_NE(std::string(e.what()).find("another user"), std::string::npos) << e.what();
  }
}

/// Records what the registry writes to the debug log.
class TDebugLogRecorder : public IMessageSink {
public:
  void Write(std::string_view, TMessageLevel, std::string_view) override {}
  void HandleException(std::exception_ptr, std::string_view) override {}
  // Says that the debug log is wanted, so that a caller which asks first does not skip its lines.
  bool DebugLogActive() const override { return true; }
  void DebugLog(std::string_view pText, int) override {
    // Lines may arrive from another thread while the test reads them in Joined, which takes the
    // same lock.
    std::lock_guard<std::mutex> guard(fLock);
    fLines.emplace_back(pText);
  }
  std::string Joined() {
    std::lock_guard<std::mutex> guard(fLock);
    std::string text;
    for (const std::string& line : fLines)
      text += line + "\n";
    return text;
  }

private:
  std::mutex fLock;
  std::vector<std::string> fLines;
};

/// Sets (or, for nullptr, unsets) an environment variable for one scope.
class TEnvironmentValue {
public:
  TEnvironmentValue(const char* pName, const char* pValue) : fName(pName) {
    // The old value is copied at once, because the pointer from getenv may become invalid when the
    // variable is changed.
    if (const char* old = std::getenv(pName))
      fOld = old;
    if (pValue)
      ::setenv(pName, pValue, 1);
    else
      ::unsetenv(pName);
  }
  // Runs on early returns and exceptions too, so a failing test does not pass its environment on.
  // A variable that was not set before is removed, not set to an empty text.
  ~TEnvironmentValue() {
    if (fOld)
      ::setenv(fName, fOld->c_str(), 1);
    else
      ::unsetenv(fName);
  }

private:
  // Kept as a pointer without a copy, so the name must outlive the object. The callers pass
  // literals.
  const char* fName;
  std::optional<std::string> fOld;
};

// Another local user can make "/tmp/norvane-<uid>" before us: the program
// must still start, in a folder of its own that nobody could have made.
TEST_F(TemporaryFilesTest, TheProgramsRegistryStartsInAFreshFolderWhenTheSharedOneIsRefused) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Make;
    bool NeedsRoot;
  };
  TTempFolder elsewhere;
  const std::vector<TCase> cases = {
      {"another user's folder",
       [](const std::string& pPath) {
         fs::create_directory(pPath);
         ::chmod(pPath.c_str(), 0700);
         // An ASSERT inside a lambda leaves just the lambda. The loop goes on and the case is
         // judged by the checks that follow.
         ASSERT_EQ(::chown(pPath.c_str(), 65534, 65534), 0);
       },
       true},
      {"a folder open to others",
       [](const std::string& pPath) {
         fs::create_directory(pPath);
         ::chmod(pPath.c_str(), 0777);
       },
       false},
      {"a link to another folder",
       [&](const std::string& pPath) { fs::create_directory_symlink(elsewhere.Path(), pPath); },
       false},
  };
  // With this variable out of the way, the default folder is looked for under TMPDIR, which each
  // case points at its own empty folder.
  const TEnvironmentValue noRuntime("XDG_RUNTIME_DIR", nullptr);
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // One case is passed over here. GTEST_SKIP would return from the test and drop the cases after
    // it.
    if (test.NeedsRoot && ::geteuid() != 0) {
      std::cout << "skipped \"" << test.Name << "\": needs root to give a folder to another user\n";
      continue;
    }
    TTempFolder base;
    // Declared after base and so destroyed before it: TMPDIR has its old value again before the
    // folder it named goes away.
    const TEnvironmentValue tmpdir("TMPDIR", base.Path().c_str());
    // The name the program would normally use, such as "norvane-1000" for user 1000. Occupying it
    // first forces the fallback, whose name is expected to begin with "norvane-1000-".
    const std::string shared = base / ("norvane-" + std::to_string(::geteuid()));
    test.Make(shared);
    const auto recorder = std::make_shared<TDebugLogRecorder>();
    // The message sink is global. The old one is put back right after the call, and since
    // exceptions are caught in between, that line is reached in either case.
    const std::shared_ptr<IMessageSink> oldSink = GetMessageSink();
    SetMessageSink(recorder);
    std::shared_ptr<TTemporaryFileRegistry> registry;
    try {
      registry = TTemporaryFileRegistry::CreateDefault();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "no registry: " << e.what();
    }
    SetMessageSink(oldSink);
    if (!registry)
      continue;
    const std::string folder = registry->TemporaryFolder();
    EXPECT_EQ(fs::path(folder).parent_path().string(), base.Path());
    EXPECT_TRUE(fs::path(folder).filename().string().starts_with(
        fs::path(shared).filename().string() + "-"))
        << folder;
    struct stat info {};
    // lstat again, so a link in place of the fallback folder would fail the directory check below.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Why, in the debug log.
    const std::string log = recorder->Joined();
    // The log has to name both the refused folder and the one used instead.
    EXPECT_NE(log.find(shared), std::string::npos) << log;
    EXPECT_NE(log.find(folder), std::string::npos) << log;
    // Names are made there; the refused folder is left as it was.
    const std::string file = registry->Get("txt");
    EXPECT_EQ(fs::path(file).parent_path().string(), folder);
    EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
    struct stat refused {};
    ASSERT_EQ(::lstat(shared.c_str(), &refused), 0);
    // For the link case lstat reports no directory. There the check that the folder behind the
    // link is empty does this work.
    if (S_ISDIR(refused.st_mode))
      EXPECT_TRUE(fs::is_empty(shared));
    // The folder of this one run goes with it at the end.
    registry->Finalize();
    // The checks run after both Finalize and the end of the object, so the folder may be removed
    // by either of the two.
    registry.reset();
    EXPECT_FALSE(PathExists(file));
    EXPECT_FALSE(PathExists(folder));
  }
}

TEST_F(TemporaryFilesTest, ManyThreadsGetDistinctExistingFiles) {
  auto registry = MakeRegistry();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  // One inner vector per thread, all created before the threads start. Each thread appends to its
  // own and the outer vector does not move, so no lock is needed.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        made[t].push_back(registry->Get("tmp"));
        // The prefixed form numbers names under one lock-free O_EXCL step.
        made[t].push_back(registry->Get(TFileTypeMask{"*.txt"}, "Shared", false));
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  // A set drops duplicates, so its size shows whether any name was given out twice: 8 * 40 * 2 =
  // 640 are expected.
  std::set<std::string> all;
  for (const auto& paths : made)
    for (const std::string& path : paths) {
      EXPECT_TRUE(PathExists(path)) << path;
      all.insert(path);
    }
  EXPECT_EQ(all.size(), size_t{kThreads * kPerThread * 2}) << "every name is distinct";
  // The same count again, which shows that no registration was lost between the threads.
  EXPECT_EQ(registry->RegisteredPaths().size(), all.size());

  registry->Finalize();
  for (const std::string& path : all)
    EXPECT_FALSE(PathExists(path)) << path;
  EXPECT_TRUE(RunLists(Private()).empty()) << "a clean end leaves no run list";
}

TEST_F(TemporaryFilesTest, FinalizeDeletesRegisteredNamesButNotThoseForTheNextStart) {
  auto registry = MakeRegistry();
  const std::string plain = registry->Get("txt");
  WriteBytes(plain, "data");
  // With true the file gets a unique folder of its own. The visible name can then stay exactly
  // "Report.pdf", without a number.
  const std::string inFolder = registry->Get(TFileTypeMask{"*.pdf"}, "Report", true);
  WriteBytes(inFolder, "pdf");
  const std::string folder = fs::path(inFolder).parent_path().string();
  // This file is unknown to the registry, so its removal shows that the whole folder is deleted
  // and not just the listed file.
  WriteBytes(folder + "/extra", "more content of the folder");
  const std::string forRestart = registry->Get("log", TTemporaryFilesOption::DeleteOnRestart);

  EXPECT_EQ(fs::path(inFolder).filename(), "Report.pdf");
  EXPECT_EQ(fs::path(folder).filename().string().rfind("vell_", 0), 0u);
  const auto registered = registry->RegisteredPaths();
  // A name for the next start is missing from the registered paths, which is why Finalize passes
  // over it.
  EXPECT_EQ(std::count(registered.begin(), registered.end(), forRestart), 0);

  registry->Finalize();
  EXPECT_FALSE(PathExists(plain));
  EXPECT_FALSE(PathExists(folder)) << "the unique folder goes with its content";
  EXPECT_TRUE(PathExists(forRestart)) << "kept until the next start";
  // The run list has to outlive this run, as it carries the name to the next start.
  ASSERT_EQ(RunLists(Private()).size(), 1u);

  // The registry must be gone before the next one starts. While it exists it holds the lock on its
  // list, and the list would count as belonging to a live run.
  registry.reset(); // the program ends
  auto next = MakeRegistry();
  EXPECT_FALSE(PathExists(forRestart));
  EXPECT_EQ(RunLists(Private()).size(), 1u) << "only the new run's own list";
}

TEST_F(TemporaryFilesTest, NextStartRemovesWhatACrashedRunListed) {
  std::string file, folder, unlisted;
  {
    auto crashed = MakeRegistry();
    file = crashed->Get("txt");
    folder = fs::path(crashed->Get(TFileTypeMask{"*.txt"}, "Mail", true)).parent_path().string();
    // Lies in the private folder but was not made by the registry, so no list mentions it.
    unlisted = Private() + "/my-own-note";
    WriteBytes(unlisted, "not a temporary file");
    // No Finalize: the run's list stays on disk, its lock goes with it.
  }
  ASSERT_TRUE(PathExists(file));
  auto next = MakeRegistry();
  EXPECT_FALSE(PathExists(file));
  EXPECT_FALSE(PathExists(folder));
  EXPECT_TRUE(PathExists(unlisted)) << "only listed names are removed";
}

TEST_F(TemporaryFilesTest, NextStartRemovesWhatAKilledProcessLeft) {
  // The child reports its file names through this pipe, since nothing else it holds in memory
  // survives the kill.
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return from this block. It has a copy of the fixture, and leaving normally
  // would run its destructor and the remaining tests a second time.
  if (child == 0) {
    // The child makes its files and dies without any clean-up.
    ::close(pipe[0]);
    std::string made;
    try {
      TTemporaryFileRegistry registry(Private());
      // A line break can separate the two names because the registry refuses name parts that
      // contain one.
      made = registry.Get("txt") + "\n" + registry.Get(TFileTypeMask{"*.txt"}, "Mail", true);
    } catch (...) {
      ::_exit(1);
    }
    // The names are handed over before the kill. If that fails, the child exits normally and the
    // parent's check for death by a signal reports it.
    if (::write(pipe[1], made.data(), made.size()) != static_cast<ssize_t>(made.size()))
      ::_exit(1);
    ::kill(::getpid(), SIGKILL);
  }
  ::close(pipe[1]);
  std::string made;
  char buffer[512];
  // Reads until the end of the stream, which comes because the parent has closed its own writing
  // end and the child's is closed by its death.
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
    made.append(buffer, static_cast<size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  // Waiting makes sure that the child is really gone, and with it the lock on its list, before the
  // next registry looks at that list.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string file = made.substr(0, made.find('\n'));
  const std::string named = made.substr(made.find('\n') + 1);
  ASSERT_TRUE(PathExists(file));
  ASSERT_TRUE(PathExists(named));

  auto next = MakeRegistry();
  EXPECT_FALSE(PathExists(file));
  EXPECT_FALSE(PathExists(fs::path(named).parent_path().string()));
}

TEST_F(TemporaryFilesTest, LiveRunKeepsItsFilesWhenAnotherStartCleansUp) {
  auto live = MakeRegistry();
  const std::string file = live->Get("txt");
  // Both registries live in one process, so the lock must also hold between two of its own opened
  // files. Locks that belong to the process as a whole would let the second registry take the
  // first one's list.
  auto other = MakeRegistry(); // the lock of the live run's list is held
  EXPECT_TRUE(PathExists(file));
  EXPECT_EQ(RunLists(Private()).size(), 2u);
}

TEST_F(TemporaryFilesTest, ListedNamesOutsideThePrivateFolderAreNeverTouched) {
  TTempFolder outside;
  const std::string victim = outside / "victim.txt";
  WriteBytes(victim, "keep me");
  // The private folder is made by hand, so that a prepared list is already in it when the first
  // registry starts. The mode is set afterwards because this form copies the attributes of the
  // other folder.
  fs::create_directory(Private(), fRoot.Path());
  ::chmod(Private().c_str(), 0700);
  // A link inside the folder that points out of it: removed as a link only.
  const std::string link = Private() + "/vell_link";
  fs::create_symlink(victim, link);
  // Four entries: an absolute path elsewhere, a path that begins like the private folder but
  // climbs out with "..", a relative path, and the link. Comparing the beginning of the text would
  // accept the second one and endanger the parent folder. No run holds a lock on this list, so it
  // is treated as left behind.
  WriteBytes(Private() + "/vell_run_AAAAAA.lst",
             victim + "\n" + Private() + "/..\n" + "relative/vell_x\n" + link + "\n");

  auto registry = MakeRegistry();
  // The link led to this file and is deleted itself, while the content here stays: the removal
  // does not follow links.
  EXPECT_EQ(ReadBytes(victim), "keep me");
  EXPECT_TRUE(PathExists(fRoot.Path()));
  EXPECT_FALSE(PathExists(link));
  EXPECT_FALSE(PathExists(Private() + "/vell_run_AAAAAA.lst"));
}

TEST_F(TemporaryFilesTest, PrefixedNamesAreNumberedWhenTaken) {
  auto registry = MakeRegistry();
  const TFileTypeMask pdf{"*.pdf"};
  const std::string first = registry->Get(pdf, "Report", false);
  // The first name is taken by the file just created, and counting starts at 2.
  const std::string second = registry->Get(pdf, "Report", false);
  EXPECT_EQ(first, Private() + "/Report.pdf");
  EXPECT_EQ(second, Private() + "/Report (2).pdf");
  EXPECT_TRUE(PathExists(second));
  // A type without extension gives no trailing dot.
  EXPECT_EQ(registry->Get(TFileTypeMask{}, "Notes", false), Private() + "/Notes");
}

TEST_F(TemporaryFilesTest, NamePartsThatWouldEscapeTheFolderAreRefused) {
  auto registry = MakeRegistry();
  // A slash could lead out of the folder. A line break would split one entry of the run list into
  // two, the second with a text chosen by the caller.
  for (std::string_view extension : {"../../x", "a/b", "txt\nline"}) {
    SCOPED_TRACE(extension);
    EXPECT_THROW(registry->Get(extension), EInvalidArgumentValue);
  }
  // The prefix is used as a file name, so it may also not be empty or one of the two special
  // folder names.
  for (std::string_view prefix : {"", ".", "..", "../evil", "a/b", "x\ny"}) {
    SCOPED_TRACE(prefix);
    EXPECT_THROW(registry->Get(TFileTypeMask{"*.txt"}, prefix, false), EInvalidArgumentValue);
  }
  // After "*." is taken off, the mask leaves "/../x" as the extension. It must pass the same check
  // as an extension given directly.
  EXPECT_THROW(registry->Get(TFileTypeMask{"*./../x"}, "Report", false), EInvalidArgumentValue);
  EXPECT_TRUE(registry->RegisteredPaths().empty());
  // Where "../evil" would have ended up: one level above the private folder, with the extension of
  // the mask.
  EXPECT_FALSE(PathExists(fRoot / "evil.txt"));
}

TEST_F(TemporaryFilesTest, FilesToExecuteGoToTheExecutionFolderOwnerOnly) {
  const std::string execution = fRoot / "exec";
  // The second argument is a function that names the execution folder. The folder does not exist
  // yet, and the registry creates it when a file is asked for.
  TTemporaryFileRegistry registry(Private(), [&] { return execution; });
  const std::string path = registry.Get("sh", TTemporaryFilesOption::ForExecution);
  EXPECT_EQ(fs::path(path).parent_path().string(), execution);
  EXPECT_EQ(ModeOf(execution), 0700u);
  // The owner may run this file, unlike other temporary files, which get 0600.
  EXPECT_EQ(ModeOf(path), 0700u);
  registry.Finalize();
  EXPECT_FALSE(PathExists(path));

  // A provider that throws must not make the request fail. The file then goes to the ordinary
  // temporary folder of this registry.
  TTemporaryFileRegistry noFolder(
      fRoot / "private2", []() -> std::string { throw EOSError("no application data", 3); });
  const std::string fallback = noFolder.Get("sh", TTemporaryFilesOption::ForExecution);
  EXPECT_EQ(fs::path(fallback).parent_path().string(), fRoot / "private2");
}

TEST_F(TemporaryFilesTest, CrashedRunsFilesInTheExecutionFolderAreRemovedToo) {
  const std::string execution = fRoot / "exec";
  // Both runs use the same provider. The next start thereby knows the execution folder and can
  // accept listed names that lie outside the private one.
  const auto provider = [&] { return execution; };
  std::string path;
  {
    TTemporaryFileRegistry crashed(Private(), provider);
    path = crashed.Get("sh", TTemporaryFilesOption::ForExecution);
  }
  ASSERT_TRUE(PathExists(path));
  TTemporaryFileRegistry next(Private(), provider);
  EXPECT_FALSE(PathExists(path));
}

TEST_F(TemporaryFilesTest, TemporaryFileObjectIsDeletedWithItsLastReference) {
  auto registry = MakeRegistry();
  std::string unused, used;
  {
    auto file = TTemporaryFile::Construct(registry, "dat");
    unused = file->GetFilePath();
    EXPECT_TRUE(PathExists(unused));
  }
  // The object was the last owner of its file, so the file goes when the block ends, without
  // waiting for Finalize.
  EXPECT_FALSE(PathExists(unused)) << "released without use and without error";
  {
    auto file = TTemporaryFile::Construct(registry, "dat");
    used = file->GetFilePath();
    // The same object seen through its stream interface. This pointer shares ownership, so the
    // file stays until both are gone.
    auto stream = std::dynamic_pointer_cast<IStream>(file);
    ASSERT_TRUE(stream);
    uint32_t written = 0;
    EXPECT_EQ(stream->Write("hello", 5, written), S_OK);
    EXPECT_EQ(written, 5u);
    int64_t position = -1, size = -1;
    // Reading and writing share one position, which stands at 5 after the write. Without going
    // back the read would find nothing.
    EXPECT_EQ(stream->Seek(0, TSeekOrigin::soBeginning, position), S_OK);
    EXPECT_EQ(stream->GetSize(size), S_OK);
    EXPECT_EQ(size, 5);
    char buffer[8] = {};
    uint32_t read = 0;
    // The buffer has room for 8 bytes and the file holds 5. A short read may be reported by a
    // success code other than S_OK, so any value from S_OK upwards is accepted.
    EXPECT_GE(stream->Read(buffer, sizeof buffer, read), S_OK);
    EXPECT_EQ(std::string(buffer, read), "hello");
  }
  EXPECT_FALSE(PathExists(used));
  EXPECT_TRUE(registry->RegisteredPaths().empty()) << "objects delete their own files";
}

TEST_F(TemporaryFilesTest, StreamOfARemovedTemporaryFileRaisesOpenError) {
  auto registry = MakeRegistry();
  auto file = TTemporaryFile::Construct(registry, "dat");
  ::unlink(file->GetFilePath().c_str());
  // Getting the interface does not open the file. It is opened at first use, so the removal shows
  // up in GetSize, and opening must not create the file anew.
  auto stream = std::dynamic_pointer_cast<IStream>(file);
  int64_t size = 0;
  EXPECT_THROW(stream->GetSize(size), EFOpenError);
  EXPECT_FALSE(PathExists(file->GetFilePath())) << "not created again by the stream";
}

TEST_F(TemporaryFilesTest, ClassFunctionsUseTheInstalledRegistry) {
  auto registry = MakeRegistry();
  // Installed globally for all users of the class functions, which then work on this test's
  // folder.
  TTemporaryFiles::SetRegistry(registry);
  const std::string path = TTemporaryFiles::Get("txt");
  EXPECT_EQ(fs::path(path).parent_path().string(), Private());
  TTemporaryFiles::Finalize();
  EXPECT_FALSE(PathExists(path));
  // Takes the registry out again, so that later tests do not get one whose folder is already
  // deleted. The checks above do not end the test early, so this line is reached after a failed
  // one too.
  TTemporaryFiles::SetRegistry(nullptr);
}

} // namespace
} // namespace norvane
