// The walk of local folders by the file-system and NT-API enumerators checked
// against find's own view of the same tree (a generated tree of 100,000
// entries, and the NTFS test image mounted with ntfs-3g), failures inside a
// tree reported per item while the walk goes on, and links that never lead a
// walk into a cycle.
#include "platform/DirectoryReader.h"
#include "platform/Exceptions.h"
#include "sources/filesystem/FileSystemEnumerator.h"
#include "sources/filesystem/NTApiEnumerator.h"
#include "tests/platform/FileSystemTestSupport.h"
#include "tests/support/TestPaths.h"

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using fstest::RunCommand;
using fstest::ShellQuote;
using fstest::TTempDir;

using TFlag = THierarchicalEnumeratorFlag;

/// What a walk (or find) tells about one entry.
struct TEntry {
  char Type = '?'; // d, f, l
  int64_t Size = 0;
  int64_t Allocated = 0;
  int64_t LastAccess = 0;
  int64_t LastWrite = 0;
  uint32_t Attributes = 0;
  bool operator==(const TEntry&) const = default;
};

std::ostream& operator<<(std::ostream& pStream, const TEntry& pEntry) {
  return pStream << fmt::format("{{{} size {} alloc {} atime {} mtime {} attr {:#x}}}", pEntry.Type,
                                pEntry.Size, pEntry.Allocated, pEntry.LastAccess, pEntry.LastWrite,
                                pEntry.Attributes);
}

using TTree = std::map<std::string, TEntry>;

/// "1734200000.1234567890" (find's %T@) as a file time.
int64_t FileTimeFromFindText(const std::string& pText) {
  size_t dot = pText.find('.');
  int64_t seconds = std::stoll(pText.substr(0, dot));
  std::string fraction = dot == std::string::npos ? "" : pText.substr(dot + 1);
  fraction.resize(9, '0');
  return FileTimeFromUnix(seconds, static_cast<uint32_t>(std::stoul(fraction)));
}

/// The attribute bits an entry must have by the rules of the POSIX layer,
/// computed from find's facts.
uint32_t ExpectedAttributes(const std::string& pName, char pType, char pTargetType,
                            unsigned pMode) {
  uint32_t attributes = 0;
  if (pType != 'l' && (pMode & 0222) == 0)
    attributes |= FILE_ATTRIBUTE_READONLY;
  if (pName.size() > 1 && pName[0] == '.')
    attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (pType == 'd' || (pType == 'l' && pTargetType == 'd'))
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (pType == 'l')
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

/// find's listing of everything below pRoot, with the facts lstat gave it.
TTree FindTree(const std::string& pRoot) {
  std::string output =
      RunCommand("find " + ShellQuote(pRoot) +
                 " -mindepth 1 -printf '%P\\t%y\\t%Y\\t%s\\t%b\\t%A@\\t%T@\\t%m\\0'");
  TTree tree;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\0', start);
    if (end == std::string::npos)
      end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
      fields.push_back(line.substr(from, tab - from));
    fields.push_back(line.substr(from));
    if (fields.size() != 8)
      throw std::runtime_error("unexpected find line: " + line);
    TEntry entry;
    entry.Type = fields[1][0];
    const bool folder = entry.Type == 'd' || (entry.Type == 'l' && fields[2][0] == 'd');
    entry.Size = folder ? 0 : std::stoll(fields[3]);
    entry.Allocated = folder ? 0 : std::stoll(fields[4]) * 512;
    // Reading a folder or following a link updates its access time, so
    // only the access times of files stay as find saw them.
    entry.LastAccess = entry.Type == 'f' ? FileTimeFromFindText(fields[5]) : 0;
    entry.LastWrite = FileTimeFromFindText(fields[6]);
    std::string name = fields[0].substr(fields[0].rfind('/') + 1);
    entry.Attributes =
        ExpectedAttributes(name, entry.Type, fields[2][0], std::stoul(fields[7], nullptr, 8));
    tree[fields[0]] = entry;
  }
  return tree;
}

/// Walks an enumerator and everything below it; failures are collected as
/// "<code> <message>" and the walk goes on.
void Walk(const std::shared_ptr<IHierarchicalEnumerator>& pEnumerator, const std::string& pRoot,
          TTree& pTree, std::vector<std::string>& pErrors) {
  for (;;) {
    bool more = false;
    try {
      more = pEnumerator->Next();
    } catch (const EOSError& error) {
      pErrors.push_back(fmt::format("{} {}", error.ErrorCode(), error.what()));
      continue;
    }
    if (!more)
      return;
    auto* fs = dynamic_cast<TBaseFileSystemEnumerator*>(pEnumerator.get());
    std::string path = pEnumerator->GetFullPath();
    if (path.size() > 1 && path.back() == '/')
      path.pop_back();
    EXPECT_EQ(path.compare(0, pRoot.size() + 1, pRoot + "/"), 0) << path;
    TEntry entry;
    entry.Type = fs->GetCurrentStatus().IsSymbolicLink() ? 'l'
                 : fs->GetCurrentStatus().IsDirectory()  ? 'd'
                                                         : 'f';
    entry.Size = pEnumerator->GetSize();
    entry.Allocated = pEnumerator->GetAllocated();
    entry.LastAccess = entry.Type == 'f' ? pEnumerator->GetLastAccessDate().Date : 0;
    entry.LastWrite = pEnumerator->GetLastChangeDate().Date;
    entry.Attributes = pEnumerator->GetAttributes();
    EXPECT_EQ(pEnumerator->GetObjectName(), path.substr(path.rfind('/') + 1));
    EXPECT_TRUE(pTree.emplace(path.substr(pRoot.size() + 1), entry).second) << "twice: " << path;
    if (pEnumerator->IsFolder())
      if (auto child = pEnumerator->GetChildHierarchicalEnumerator())
        Walk(child, pRoot, pTree, pErrors);
  }
}

using TCreate = std::function<std::shared_ptr<IHierarchicalEnumerator>(
    const std::string&, const THierarchicalEnumeratorOptions&)>;

TTree WalkTree(const TCreate& pCreate, const std::string& pRoot, std::vector<std::string>& pErrors,
               THierarchicalEnumeratorFlags pFlags = {}) {
  auto enumerator = pCreate(pRoot, THierarchicalEnumeratorOptions::Create(pFlags, nullptr));
  if (!enumerator)
    throw std::runtime_error("no enumerator for " + pRoot);
  TTree tree;
  Walk(enumerator, pRoot, tree, pErrors);
  return tree;
}

/// Lists the differences, at most 20, so that a failure stays readable.
std::string Differences(const TTree& pExpected, const TTree& pActual) {
  std::string text;
  int shown = 0;
  for (const auto& [path, entry] : pExpected) {
    auto found = pActual.find(path);
    if (found == pActual.end())
      text += fmt::format("missing {}\n", path);
    else if (!(found->second == entry))
      text += fmt::format("{}: expected {}, walked {}\n", path, testing::PrintToString(entry),
                          testing::PrintToString(found->second));
    else
      continue;
    if (++shown == 20)
      return text;
  }
  for (const auto& [path, entry] : pActual)
    if (!pExpected.count(path) && ++shown <= 20)
      text += fmt::format("not listed by find: {}\n", path);
  return text;
}

const TCreate cFileSystem = &TFileSystemEnumerator::CreateForPath;
const TCreate cNTApi = &TNTApiEnumerator::CreateForPath;

// ---------------------------------------------------------------------------
// The generated tree: made once for the test program.

class GeneratedTreeWalkTest : public testing::Test {
protected:
  static constexpr int cEntries = 100000;

  static void SetUpTestSuite() {
    // On tmpfs where there is one: making and removing 100,000 entries
    // there costs no disk writes.
    sShm = std::make_unique<fstest::TOtherFileSystemDir>();
    sDir = new TTempDir;
    sRoot = sShm->PathBeside(sDir->Path());
    sRoot = (sRoot.empty() ? sDir->Path() : sRoot) + "/tree";
    std::string made = RunCommand(fmt::format("python3 {}/tools/make-file-tree --entries {} {}",
                                              test::SourceDir(), cEntries, ShellQuote(sRoot)));
    ASSERT_EQ(made, std::to_string(cEntries));
    sExpected = new TTree(FindTree(sRoot));
  }
  static void TearDownTestSuite() {
    delete sExpected;
    // rm is much faster on 100,000 entries than the checked removal, which
    // then only has the empty folder left.
    if (std::system(("rm -rf " + ShellQuote(sRoot)).c_str()) != 0)
      ADD_FAILURE() << "cannot remove " << sRoot;
    delete sDir;
    sShm.reset();
  }

  static std::unique_ptr<fstest::TOtherFileSystemDir> sShm;
  static TTempDir* sDir;
  static std::string sRoot;
  static TTree* sExpected;
};
std::unique_ptr<fstest::TOtherFileSystemDir> GeneratedTreeWalkTest::sShm;
TTempDir* GeneratedTreeWalkTest::sDir = nullptr;
std::string GeneratedTreeWalkTest::sRoot;
TTree* GeneratedTreeWalkTest::sExpected = nullptr;

TEST_F(GeneratedTreeWalkTest, WalkYieldsExactlyWhatFindListsWithItsSizesTimesAndAttributes) {
  ASSERT_EQ(sExpected->size(), static_cast<size_t>(cEntries));
  for (const auto& [name, create] : {std::pair{"file system", cFileSystem}, {"NT-API", cNTApi}}) {
    SCOPED_TRACE(name);
    std::vector<std::string> errors;
    TTree walked = WalkTree(create, sRoot, errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(walked.size(), sExpected->size());
    EXPECT_EQ(Differences(*sExpected, walked), "");
  }
}

// ---------------------------------------------------------------------------
// Failures inside a tree

TEST(FileSystemWalkErrorsTest, AnUnreadableFolderIsReportedAndTheWalkGoesOn) {
  TTempDir dir;
  const std::string root = dir / "root";
  fstest::MakeDir(root, 0755);
  fstest::MakeDir(root + "/locked", 0755);
  fstest::WriteFile(root + "/locked/inside", "x");
  fstest::MakeDir(root + "/open", 0755);
  fstest::WriteFile(root + "/open/a", "a");
  fstest::WriteFile(root + "/z", "z");
  ASSERT_EQ(::chmod((root + "/locked").c_str(), 0), 0);
  // As root, permissions stop nothing: the walk runs as an ordinary user.
  std::string result = fstest::RunUnprivileged(dir.Path(), [&] {
    std::vector<std::string> errors;
    TTree walked = WalkTree(cFileSystem, root, errors);
    std::string text;
    for (const auto& [path, entry] : walked)
      text += path + ";";
    for (const std::string& error : errors)
      text += "|" + error;
    return text;
  });
  if (result == "setuid failed")
    GTEST_SKIP() << "cannot run the walk as an unprivileged user here";
  EXPECT_EQ(result, fmt::format("locked;open;open/a;z;|5 Permission denied: {}/locked", root));
}

TEST(FileSystemWalkErrorsTest, EntriesRemovedDuringTheWalkAreReportedEachAndTheWalkGoesOn) {
  TTempDir dir;
  for (int i = 0; i < 10; ++i)
    fstest::WriteFile(dir / fmt::format("f{}", i), "data");
  auto enumerator = TFileSystemEnumerator::CreateForPath(dir.Path(), {});
  ASSERT_TRUE(enumerator->Next());
  const std::string first = enumerator->GetObjectName();
  // The folder has been read into the buffer; now the others go.
  for (int i = 0; i < 10; ++i) {
    if (fmt::format("f{}", i) != first) {
      ASSERT_EQ(::unlink((dir / fmt::format("f{}", i)).c_str()), 0);
    }
  }
  fstest::WriteFile(dir / "new", "");
  int reported = 0;
  int yielded = 0;
  for (;;) {
    try {
      if (!enumerator->Next())
        break;
      ++yielded;
    } catch (const EOSError& error) {
      EXPECT_EQ(error.ErrorCode(), ERROR_FILE_NOT_FOUND);
      EXPECT_NE(std::string(error.what()).find(dir.Path() + "/f"), std::string::npos)
          << error.what();
      ++reported;
    }
  }
  EXPECT_EQ(reported, 9);
  // "new" may or may not be seen (it came after the read), never more.
  EXPECT_LE(yielded, 1);
}

int gReads = 0;
ssize_t FailThirdRead(int pFd, void* pBuffer, size_t pSize) {
  if (++gReads == 3) {
    errno = EIO;
    return -1;
  }
  return ::getdents64(pFd, pBuffer, std::min<size_t>(pSize, 1024));
}

TEST(FileSystemWalkErrorsTest, AReadFailureInTheMiddleOfAFolderIsRaisedNotTakenForTheEnd) {
  TTempDir dir;
  for (int i = 0; i < 300; ++i)
    fstest::WriteFile(dir / fmt::format("entry{:03d}", i), "");
  auto enumerator = TNTApiEnumerator::CreateForPath(dir.Path(), {});
  gReads = 0;
  TDirectoryReadFunction previous = SetDirectoryReadFunction(&FailThirdRead);
  int yielded = 0;
  uint32_t code = 0;
  std::string message;
  try {
    while (enumerator->Next())
      ++yielded;
  } catch (const EOSError& error) {
    code = error.ErrorCode();
    message = error.what();
  }
  SetDirectoryReadFunction(previous);
  EXPECT_EQ(code, ERROR_IO_DEVICE);
  EXPECT_NE(message.find(dir.Path()), std::string::npos) << message;
  EXPECT_GT(yielded, 0);
  EXPECT_LT(yielded, 300);
  // The failure was the report; asked again the folder has ended.
  EXPECT_FALSE(enumerator->Next());
  // And a new start reads it whole.
  int again = 0;
  while (enumerator->Next())
    ++again;
  EXPECT_EQ(again, 300);
}

TEST(FileSystemWalkErrorsTest, ForcedImpersonationWithoutAnAccountRaisesTheLogOnError) {
  TTempDir dir;
  fstest::WriteFile(dir / "file", "");
  auto enumerator = TFileSystemEnumerator::CreateForPath(
      dir.Path(),
      THierarchicalEnumeratorOptions::Create({TFlag::heoForceUserImpersonation}, nullptr));
  // No account is configured: the log-on fails and nothing is read.
  std::string message;
  uint32_t code = 0;
  try {
    enumerator->Next();
  } catch (const EOSError& error) {
    code = error.ErrorCode();
    message = error.what();
  }
  EXPECT_EQ(code, ERROR_LOGON_FAILURE);
  EXPECT_NE(message.find(dir.Path()), std::string::npos) << message;
}

TEST(FileSystemWalkErrorsTest, AMissingFolderRaisesPathNotFoundOnce) {
  TTempDir dir;
  auto enumerator = TFileSystemEnumerator::CreateForPath(dir / "missing/", {});
  ASSERT_TRUE(enumerator);
  EXPECT_EQ(fstest::CodeOf([&] { enumerator->Next(); }), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(enumerator->Next());
}

// ---------------------------------------------------------------------------
// Links

/// root/inner (folder), root/up -> root, root/out -> outside,
/// outside/self -> outside, outside/back -> root/inner, outside/other ->
/// second, second/again -> outside, root/dangling -> nowhere,
/// root/second -> second.
class LinkWalkTest : public testing::Test {
protected:
  void SetUp() override {
    fstest::MakeDir(fRoot);
    fstest::MakeDir(fRoot + "/inner");
    fstest::WriteFile(fRoot + "/inner/file", "1");
    fstest::MakeDir(fOutside);
    fstest::WriteFile(fOutside + "/o", "2");
    fstest::MakeDir(fSecond);
    fstest::WriteFile(fSecond + "/s", "3");
    fstest::MakeLink(fRoot, fRoot + "/up");
    fstest::MakeLink(fOutside, fRoot + "/out");
    fstest::MakeLink(fOutside, fOutside + "/self");
    fstest::MakeLink(fRoot + "/inner", fOutside + "/back");
    fstest::MakeLink(fSecond, fOutside + "/other");
    fstest::MakeLink(fOutside, fSecond + "/again");
    fstest::MakeLink(fSecond, fRoot + "/second");
    fstest::MakeLink(fDir / "nowhere", fRoot + "/dangling");
  }

  std::string Walked(THierarchicalEnumeratorFlags pFlags, std::vector<std::string>& pErrors) {
    TTree tree = WalkTree(cFileSystem, fRoot, pErrors, pFlags);
    std::string text;
    for (const auto& [path, entry] : tree)
      text += path + (entry.Attributes & FILE_ATTRIBUTE_DIRECTORY ? "/ " : " ");
    return text;
  }

  TTempDir fDir;
  std::string fRoot = fDir / "root";
  std::string fOutside = fDir / "outside";
  std::string fSecond = fDir / "second";
};

TEST_F(LinkWalkTest, LinksAreNotEnteredWithoutFollowLinks) {
  std::vector<std::string> errors;
  EXPECT_EQ(Walked({}, errors), "dangling inner/ inner/file out/ second/ up/ ");
  EXPECT_TRUE(errors.empty());
}

TEST_F(LinkWalkTest, FollowedLinksEnterEachOutsideFolderOnceAndNeverCycle) {
  std::vector<std::string> errors;
  TTree tree = WalkTree(cFileSystem, fRoot, errors, {TFlag::heoFollowLinks});
  EXPECT_TRUE(errors.empty());
  // out and second lead outside and each outside folder is read once,
  // through whichever link comes first in the listing; the links inside
  // lead back (to the root, to the folder that holds them, to a folder read
  // already) and are listed but not entered; up leads to the root; dangling
  // has no target and is no folder.
  std::map<std::string, int> leaves;
  for (const auto& [path, entry] : tree)
    ++leaves[path.substr(path.rfind('/') + 1)];
  EXPECT_EQ(leaves["o"], 1);
  EXPECT_EQ(leaves["s"], 1);
  EXPECT_EQ(leaves["file"], 1);
  EXPECT_TRUE(tree.count("out/o"));
  EXPECT_TRUE(tree.count("out/self"));
  EXPECT_TRUE(tree.count("out/back"));
  EXPECT_FALSE(tree.count("out/back/file"));
  EXPECT_FALSE(tree.count("up/inner"));
  EXPECT_EQ(tree.count("out/other/s") + tree.count("second/s"), 1u);
  EXPECT_EQ(tree.size(), 12u); // 6 below the root, 4 in outside, 2 in second
}

TEST_F(LinkWalkTest, ALinkChangedAfterTheDecisionIsNotRead) {
  auto enumerator = TFileSystemEnumerator::CreateForPath(
      fRoot, THierarchicalEnumeratorOptions::Create({TFlag::heoFollowLinks}, nullptr));
  std::shared_ptr<IHierarchicalEnumerator> child;
  while (enumerator->Next())
    if (enumerator->GetObjectName() == "out")
      child = enumerator->GetChildHierarchicalEnumerator();
  ASSERT_TRUE(child);
  // Between the decision and the read, the link is pointed at the root.
  ASSERT_EQ(::unlink((fRoot + "/out").c_str()), 0);
  fstest::MakeLink(fRoot, fRoot + "/out");
  EXPECT_EQ(fstest::CodeOf([&] { child->Next(); }), ERROR_CANT_RESOLVE_FILENAME);
}

TEST_F(LinkWalkTest, FoldersBelowAFollowedLinkStayInItsTargetWhenTheLinkChanges) {
  fstest::MakeDir(fOutside + "/deep");
  fstest::WriteFile(fOutside + "/deep/x", "");
  auto enumerator = TFileSystemEnumerator::CreateForPath(
      fRoot, THierarchicalEnumeratorOptions::Create({TFlag::heoFollowLinks}, nullptr));
  std::shared_ptr<IHierarchicalEnumerator> out;
  while (enumerator->Next())
    if (enumerator->GetObjectName() == "out")
      out = enumerator->GetChildHierarchicalEnumerator();
  ASSERT_TRUE(out);
  std::shared_ptr<IHierarchicalEnumerator> deep;
  while (out->Next())
    if (out->GetObjectName() == "deep")
      deep = out->GetChildHierarchicalEnumerator();
  ASSERT_TRUE(deep);
  // The link now leads into the root, where no "deep" exists.
  ASSERT_EQ(::unlink((fRoot + "/out").c_str()), 0);
  fstest::MakeLink(fRoot, fRoot + "/out");
  ASSERT_TRUE(deep->Next());
  EXPECT_EQ(deep->GetObjectName(), "x");
  EXPECT_EQ(deep->GetFullPath(), fRoot + "/out/deep/x");
}

TEST_F(LinkWalkTest, ChildrenWalkedOnSeveralThreadsEnterALinkedFolderOnce) {
  // Eight links to the same outside folder, in eight real folders, walked by
  // four threads that take child enumerators from one queue.
  for (int i = 0; i < 8; ++i) {
    fstest::MakeDir(fRoot + fmt::format("/d{}", i));
    fstest::MakeLink(fOutside, fRoot + fmt::format("/d{}/to-outside", i));
  }
  std::mutex lock;
  std::deque<std::shared_ptr<IHierarchicalEnumerator>> queue;
  queue.push_back(TFileSystemEnumerator::CreateForPath(
      fRoot, THierarchicalEnumeratorOptions::Create({TFlag::heoFollowLinks}, nullptr)));
  int busy = 0;
  std::vector<std::string> seen;
  auto work = [&] {
    for (;;) {
      std::shared_ptr<IHierarchicalEnumerator> next;
      {
        std::lock_guard guard(lock);
        if (queue.empty()) {
          if (busy == 0)
            return;
        } else {
          next = queue.front();
          queue.pop_front();
          ++busy;
        }
      }
      if (!next) {
        std::this_thread::yield();
        continue;
      }
      while (next->Next()) {
        std::string path = next->GetFullPath();
        auto child = next->IsFolder() ? next->GetChildHierarchicalEnumerator() : nullptr;
        std::lock_guard guard(lock);
        seen.push_back(path);
        if (child)
          queue.push_back(child);
      }
      std::lock_guard guard(lock);
      --busy;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back(work);
  for (std::thread& thread : threads)
    thread.join();
  int outsideFiles = 0;
  for (const std::string& path : seen)
    if (path.size() > 2 && path.compare(path.size() - 2, 2, "/o") == 0)
      ++outsideFiles;
  EXPECT_EQ(outsideFiles, 1);
}

// ---------------------------------------------------------------------------
// Single objects and paths

TEST(FileSystemEnumeratorTest, CreateForObjectStandsOnTheObjectOrRaisesFileNotFound) {
  TTempDir dir;
  fstest::WriteFile(dir / "file.txt", "12345");
  fstest::MakeDir(dir / "folder");
  for (const auto& create :
       {&TCustomFileSystemEnumerator::CreateForObject, &TCustomNTApiEnumerator::CreateForObject}) {
    auto file = create(dir / "file.txt", {});
    EXPECT_EQ(file->GetFullPath(), dir / "file.txt");
    EXPECT_EQ(file->GetObjectName(), "file.txt");
    EXPECT_EQ(file->GetSize(), 5);
    EXPECT_FALSE(file->IsFolder());
    auto folder = create(dir / "folder/", {});
    EXPECT_EQ(folder->GetFullPath(), dir / "folder/");
    EXPECT_TRUE(folder->IsFolder());
    EXPECT_EQ(fstest::CodeOf([&] { create(dir / "missing", {}); }), ERROR_FILE_NOT_FOUND);
  }
}

TEST(FileSystemEnumeratorTest, NameWithoutCurrentEntryRaisesForFileSystemAndIsEmptyForNTApi) {
  TTempDir dir;
  auto fs = TFileSystemEnumerator::CreateForPath(dir.Path(), {});
  EXPECT_THROW(fs->GetObjectName(), EInvalidOperation);
  auto nt = TNTApiEnumerator::CreateForPath(dir.Path(), {});
  EXPECT_EQ(nt->GetObjectName(), "");
}

TEST(FileSystemEnumeratorTest, PathsTheFileSystemEnumeratorsAcceptOrRefuse) {
  TTempDir dir;
  fstest::WriteFile(dir / "file", "");
  struct TCase {
    std::string Path;
    bool Accepted;
  } cases[] = {{dir.Path(), true},
               {dir.Path() + "/", true},
               {"file://" + dir.Path(), true},
               {dir / "file", false},
               {dir / "file/", true},
               {"relative/path", false},
               {"http://host/share", false},
               {"", false}};
  for (const TCase& c : cases) {
    EXPECT_EQ(TFileSystemEnumerator::CreateForPath(c.Path, {}) != nullptr, c.Accepted) << c.Path;
    EXPECT_EQ(TNTApiEnumerator::CreateForPath(c.Path, {}) != nullptr, c.Accepted) << c.Path;
  }
  // heoLegacy leaves local folders to the find-style enumerator.
  EXPECT_FALSE(TNTApiEnumerator::CreateForPath(
      dir.Path(), THierarchicalEnumeratorOptions::Create({TFlag::heoLegacy}, nullptr)));
}

TEST(FileSystemEnumeratorTest, HardLinksShareTheAllocationWithLinkTracking) {
  TTempDir dir;
  fstest::WriteFile(dir / "a", std::string(64 * 1024, 'x'));
  ASSERT_EQ(::link((dir / "a").c_str(), (dir / "b").c_str()), 0);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "a").c_str(), &info), 0);
  auto plain = TFileSystemEnumerator::CreateForPath(dir.Path(), {});
  ASSERT_TRUE(plain->Next());
  EXPECT_EQ(plain->GetAllocated(), info.st_blocks * 512);
  EXPECT_EQ(plain->GetAttributes() & 0x8000u, 0u);
  auto tracking = TFileSystemEnumerator::CreateForPath(
      dir.Path(),
      THierarchicalEnumeratorOptions::Create({TFlag::heoTrackHardLinksAndADS}, nullptr));
  ASSERT_TRUE(tracking->Next());
  EXPECT_EQ(tracking->GetAllocated(), info.st_blocks * 512 / 2);
  EXPECT_NE(tracking->GetAttributes() & 0x8000u, 0u);
}

TEST(FileSystemEnumeratorTest, FoldersDeeperThanTheLongestPathAreWalked) {
  TTempDir dir;
  // A chain of folders whose paths grow past PATH_MAX: only reachable
  // relative to the open parent folder.
  int fd = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string name(200, 'd');
  const int levels = 30;
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  int file = ::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
  std::vector<std::string> errors;
  TTree walked = WalkTree(cNTApi, dir.Path(), errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(walked.size(), static_cast<size_t>(levels + 1));
  std::string deepest;
  for (int i = 0; i < levels; ++i)
    deepest += (i ? "/" : "") + name;
  EXPECT_TRUE(walked.count(deepest + "/bottom"));
}

TEST(FileSystemEnumeratorTest, ResetRestartsAndKeepsTheFlagsOnlyForDefault) {
  TTempDir dir;
  fstest::WriteFile(dir / "a", "");
  fstest::WriteFile(dir / "b", "");
  auto enumerator = TFileSystemEnumerator::CreateForPath(
      dir.Path(), THierarchicalEnumeratorOptions::Create({TFlag::heoFollowLinks}, nullptr));
  auto* fs = dynamic_cast<TBaseFileSystemEnumerator*>(enumerator.get());
  ASSERT_TRUE(enumerator->Next());
  enumerator->Reset({TFlag::heoDefault});
  EXPECT_TRUE(fs->GetFlags().Contains(TFlag::heoFollowLinks));
  EXPECT_FALSE(fs->HasCurrentObject());
  int count = 0;
  while (enumerator->Next())
    ++count;
  EXPECT_EQ(count, 2);
  enumerator->Reset({});
  EXPECT_TRUE(fs->GetFlags().Empty());
  // After the end a new Next starts again.
  count = 0;
  while (enumerator->Next())
    ++count;
  EXPECT_EQ(count, 2);
}

// ---------------------------------------------------------------------------
// The NTFS test image through ntfs-3g

TEST(NtfsImageWalkTest, WalkOfTheMountedImageYieldsWhatFindListsThere) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0 || std::system("command -v ntfs-3g >/dev/null") != 0)
    GTEST_SKIP() << "FUSE or ntfs-3g is missing: the NTFS image cannot be mounted here";
  TTempDir dir;
  const std::string image = dir / "image";
  const std::string mount = dir / "mnt";
  fstest::MakeDir(mount);
  ASSERT_EQ(std::system(fmt::format("gunzip -c {}/small-1k.ntfs.img.gz > {}", test::TestDataDir(),
                                    ShellQuote(image))
                            .c_str()),
            0);
  if (std::system(
          fmt::format("ntfs-3g -o ro {} {} 2>/dev/null", ShellQuote(image), ShellQuote(mount))
              .c_str()) != 0)
    GTEST_SKIP() << "ntfs-3g cannot mount the NTFS image here (FUSE not usable)";
  struct TUnmount {
    std::string Path;
    ~TUnmount() {
      if (std::system(fmt::format("fusermount -u {} 2>/dev/null", ShellQuote(Path)).c_str()) != 0)
        ::umount2(Path.c_str(), MNT_DETACH);
    }
  } unmount{mount};
  TTree expected = FindTree(mount);
  ASSERT_GT(expected.size(), 1000u);
  for (const auto& [name, create] : {std::pair{"file system", cFileSystem}, {"NT-API", cNTApi}}) {
    SCOPED_TRACE(name);
    std::vector<std::string> errors;
    TTree walked = WalkTree(create, mount, errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(walked.size(), expected.size());
    EXPECT_EQ(Differences(expected, walked), "");
  }
}

} // namespace
} // namespace norvane
