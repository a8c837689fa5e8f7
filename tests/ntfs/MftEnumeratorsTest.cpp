// Tests of the index directory enumerators over filled index roots of NTFS
// images: walks compared with ntfs-3g's ntfsls listing of the same image,
// folder-before-file order, sizes with hard links and named streams,
// attribute changes through the table, and the mixed drive enumerator over a
// read-only ntfs-3g mount of an image.
#include "ntfs/MftEnumerators.h"

#include "ntfs/IndexTables.h"
#include "ntfs/MftRoot.h"
#include "tests/support/MountTestSupport.h"
#include "tests/support/TestPaths.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

// The process id keeps test programs that run side by side apart. Within one process the same name
// gives the same path, so two objects of one name must not live at once: the first to go would
// remove the other's file.
std::filesystem::path TempPath(const std::string& pName) {
  return std::filesystem::temp_directory_path() /
         ("norvane-enum-" + std::to_string(::getpid()) + "-" + pName);
}

/// An image file of the test data unpacked to a temporary file, removed at
/// the end.
class TUnpackedImage {
public:
  // Ok() is true only if gzip ended with 0. Skipped() stays false here, so a missing or damaged
  // archive makes a test fail, not skip.
  explicit TUnpackedImage(const std::string& pName) : fPath(TempPath(pName + ".img")) {
    const std::string packed = test::TestDataDir() + "/" + pName + ".ntfs.img.gz";
    fOk = std::system(("gzip -dc '" + packed + "' > '" + fPath.string() + "'").c_str()) == 0;
  }
  /// A new image from a description made with tools/make-ntfs-image; Ok()
  /// false with Skipped() when FUSE is missing (exit 77).
  TUnpackedImage(const std::string& pName, const std::string& pDescription) : fPath(TempPath(pName + ".img")) {
    const auto description = TempPath(pName + ".txt");
    // The stream is a temporary that ends with this statement, which writes out and closes the
    // file before the tool reads it.
    std::ofstream(description) << pDescription;
    const std::string tool = test::SourceDir() + "/tools/make-ntfs-image";
    const int status =
        std::system(("'" + tool + "' -q -f '" + description.string() + "' '" + fPath.string() + "'").c_str());
    std::filesystem::remove(description);
    // The exit code means something only after a normal exit, hence WIFEXITED first. With any code
    // but 0 and 77 both flags stay false and the test fails.
    fSkipped = WIFEXITED(status) && WEXITSTATUS(status) == 77;
    fOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ~TUnpackedImage() { std::filesystem::remove(fPath); }
  // A copy would remove the image while the other object still uses it.
  TUnpackedImage(const TUnpackedImage&) = delete;
  TUnpackedImage& operator=(const TUnpackedImage&) = delete;

  bool Ok() const { return fOk; }
  bool Skipped() const { return fSkipped; }
  std::string Path() const { return fPath.string(); }

private:
  std::filesystem::path fPath;
  bool fOk = false;
  bool fSkipped = false;
};

/// A filled index root over an image ("vdisk:" path), filled on this thread.
std::shared_ptr<THierarchicalMftRoot> FilledRoot(const std::string& pImage) {
  // The caller has to call Dispose() on the root when done with it.
  auto root = std::make_shared<THierarchicalMftRoot>("vdisk:" + pImage, TNotifyEvent{}, false);
  // Returns no result here: callers ask GetLastFillError() before they rely on the tables.
  root->Scan();
  return root;
}

// What both listings are reduced to. Folders carry size 0 on either side, so for them only the
// path and the kind are compared.
struct TWalkEntry {
  int64_t Size = 0;
  bool Folder = false;
  bool operator==(const TWalkEntry&) const = default;
};

/// Relative path -> entry of every item below pEnumerator, through the
/// child enumerators.
void Walk(IHierarchicalEnumerator& pEnumerator, const std::string& pPrefix, std::map<std::string, TWalkEntry>& pOut) {
  // An enumerator starts before its first item, so Next() comes before any question about an item.
  while (pEnumerator.Next()) {
    const std::string path = pPrefix + pEnumerator.GetObjectName();
    pOut[path] = {pEnumerator.IsFolder() ? 0 : pEnumerator.GetSize(), pEnumerator.IsFolder()};
    // The child belongs to the current item and is therefore walked before the next step. Items
    // without a level below give null, which ends the recursion.
    if (auto child = pEnumerator.GetChildHierarchicalEnumerator())
      Walk(*child, path + "/", pOut);
  }
}

/// The same from ntfsls -R -l: "/folder:" headers, then "<inode> <size> <date> <name>".
std::map<std::string, TWalkEntry> ListWithNtfsls(const std::string& pImage) {
  std::map<std::string, TWalkEntry> result;
  std::istringstream lines(test::CommandOutput("ntfsls -R -l '" + pImage + "' 2>/dev/null"));
  std::string line;
  std::string folder;
  std::set<std::string> folders;
  while (std::getline(lines, line)) {
    if (line.empty())
      continue;
    // A header sets the prefix for the lines after it: "/data:" becomes "data/", and "/:" becomes
    // an empty prefix, so items of the root get no slash.
    if (line.front() == '/' && line.back() == ':') {
      folder = line.substr(1, line.size() - 2);
      if (!folder.empty())
        folder += "/";
      folders.insert(folder);
      continue;
    }
    std::istringstream fields(line);
    int64_t size = 0;
    std::string month, day, time, year, name;
    // The first field is taken as the size; the four words of the date are read only to get past
    // them.
    fields >> size >> month >> day >> time >> year;
    // Takes the rest of the line, so that names with spaces such as "many files" stay whole.
    std::getline(fields, name);
    // Only the one separating space goes; further spaces belong to the name.
    if (!name.empty() && name.front() == ' ')
      name.erase(0, 1);
    // The enumerators do not list these two, so they would count as missing.
    if (name == "." || name == "..")
      continue;
    // Entered as a file for now; whether it is a folder shows only when its own header turns up.
    result[folder + name] = {size, false};
  }
  for (const auto& path : folders)
    if (!path.empty()) {
      // Drops the closing slash ("data/" becomes "data") and overwrites the entry made as a file.
      // The root has an empty path and is left out, as Walk does not list it either.
      auto& entry = result[path.substr(0, path.size() - 1)];
      entry = {0, true};
    }
  return result;
}

bool HaveNtfsls() {
  // The shell prints where it found the command and nothing when there is none.
  return !test::CommandOutput("command -v ntfsls").empty();
}

// The image is unpacked and its root filled once for all tests of this fixture, to save time on
// each. The tests share the tables, so one that changes an entry has to put it back.
class MftEnumeratorsImage : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sImage = std::make_unique<TUnpackedImage>("small-1k");
    // Without an image the root stays null; SetUp then stops at its first check, before it touches
    // the root.
    if (sImage->Ok())
      sRoot = FilledRoot(sImage->Path());
  }
  static void TearDownTestSuite() {
    // The root goes before the image, so that nothing of it outlives the file it was filled from.
    if (sRoot)
      sRoot->Dispose();
    sRoot.reset();
    sImage.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(sImage->Ok());
    ASSERT_EQ(sRoot->GetLastFillError(), "");
    ASSERT_NE(sRoot->GetRootState().Bits() & mft_state::Filled, 0u);
  }

  std::shared_ptr<THierarchicalMftEnumerator> Enumerate(const std::string& pRelative, bool pFoldersOnly = false,
                                                        THierarchicalEnumeratorFlags pFlags = {}) {
    // The path of the root ends in a slash, so "data" can be appended as it is and "" means the
    // root itself.
    const std::string path = sRoot->GetPath() + pRelative;
    const int64_t record = FindMftFolderRecord(*sRoot, path);
    // Not an ASSERT, which returns without a value and so cannot stand in a function that returns
    // one.
    EXPECT_GE(record, 0) << path;
    return THierarchicalMftEnumerator::Create(sRoot, path, THierarchicalEnumeratorOptions::Create(pFlags, nullptr),
                                              record, pFoldersOnly);
  }

  static std::unique_ptr<TUnpackedImage> sImage;
  static std::shared_ptr<THierarchicalMftRoot> sRoot;
};
std::unique_ptr<TUnpackedImage> MftEnumeratorsImage::sImage;
std::shared_ptr<THierarchicalMftRoot> MftEnumeratorsImage::sRoot;

TEST_F(MftEnumeratorsImage, AWalkFromTheRootListsWhatNtfslsLists) {
  if (!HaveNtfsls())
    GTEST_SKIP() << "ntfsls (ntfs-3g) is not installed";
  std::map<std::string, TWalkEntry> ours;
  auto root = Enumerate("");
  Walk(*root, "", ours);
  const auto theirs = ListWithNtfsls(sImage->Path());
  // Guards against an empty or broken ntfsls listing, with which the loop below would check
  // nothing.
  ASSERT_GT(theirs.size(), 1000u);
  // Equal counts and every path of ntfsls found in ours together mean that ours has no extra item
  // either.
  EXPECT_EQ(ours.size(), theirs.size());
  for (const auto& [path, entry] : theirs) {
    const auto found = ours.find(path);
    if (found == ours.end()) {
      ADD_FAILURE() << "missing " << path;
      continue;
    }
    EXPECT_EQ(found->second, entry) << path;
  }
}

TEST_F(MftEnumeratorsImage, FoldersComeFirstAndTheRootIsNotItsOwnChild) {
  auto root = Enumerate("");
  std::vector<std::pair<std::string, bool>> items;
  while (root->Next()) {
    items.emplace_back(root->GetObjectName(), root->IsFolder());
    // In NTFS the root folder names itself as its parent, so a plain search for children by parent
    // number would list it inside itself.
    EXPECT_NE(root->GetCurrentMftRecordNumber(), kRootFolderRecordNumber);
    EXPECT_EQ(root->GetFullPath(), sRoot->GetPath() + root->GetObjectName());
  }
  EXPECT_FALSE(root->Next()) << "stays at its end";
  const std::set<std::string> folders = {"data", "deep", "many files", "other", "posix", "Program Files", "short"};
  // The seven folders and one file.
  ASSERT_EQ(items.size(), folders.size() + 1);
  // Only the place before the file is checked, not the order of the folders among themselves.
  for (size_t i = 0; i < folders.size(); ++i) {
    EXPECT_TRUE(items[i].second) << items[i].first;
    EXPECT_TRUE(folders.count(items[i].first)) << items[i].first;
  }
  EXPECT_FALSE(items.back().second);
  EXPECT_EQ(items.back().first, "Ärger über Öl — 中文 \U0001F600.txt");
  EXPECT_EQ(root->GetParentMftRecordNumber(), kRootFolderRecordNumber);
}

TEST_F(MftEnumeratorsImage, FoldersOnlyListsNoFiles) {
  // The root level: its seven folders are counted and its one file must not appear.
  auto data = Enumerate("", true);
  int count = 0;
  while (data->Next()) {
    EXPECT_TRUE(data->IsFolder()) << data->GetObjectName();
    ++count;
  }
  EXPECT_EQ(count, 7);
  auto files = Enumerate("data", true);
  EXPECT_FALSE(files->Next()) << "data holds only files";
}

TEST_F(MftEnumeratorsImage, AFolderWithoutFilesGetsAnEmptyListInTheTable) {
  // The shared root cannot serve here, because a listing by an earlier test may already have added
  // the empty list this test waits for.
  auto root = FilledRoot(sImage->Path()); // no other listing touched its tables
  const auto files = root->GetFiles();
  const std::string path = root->GetPath() + "deep/Nested folder with a long name 001";
  const int64_t record = FindMftFolderRecord(*root, path);
  ASSERT_GT(record, 0);
  const size_t before = files->GetFolderCount();
  auto enumerator = THierarchicalMftEnumerator::Create(root, path, {}, record, false);
  // Taken between Create and the first step, to show that the list is added by stepping and not by
  // creating the enumerator.
  const size_t afterCreate = files->GetFolderCount();
  ASSERT_TRUE(enumerator->Next());
  EXPECT_TRUE(enumerator->IsFolder());
  EXPECT_EQ(enumerator->GetObjectName(), "Nested folder with a long name 002");
  // The folder's one subfolder has been given; this step goes on to the files, finds none and ends
  // the listing.
  EXPECT_FALSE(enumerator->Next());
  EXPECT_EQ(afterCreate, before);
  EXPECT_EQ(files->GetFolderCount(), before + 1) << "the listing added the folder's empty list";
  // An empty list, not a missing one, so a folder without files can be told from one not listed
  // yet.
  EXPECT_EQ(files->GetFolderFiles(record)->GetEntryCount(), 0u);
  root->Dispose();
}

TEST_F(MftEnumeratorsImage, SizesLinksAndStreamsOfFiles) {
  struct TCase {
    const char* Name;
    int64_t Size;
    int32_t Links;
  };
  // ntfsinfo's view of these files: pattern.bin 20000 bytes in 5 clusters
  // with a 100 KB stream; readme.txt 13 bytes resident with three names.
  auto plain = Enumerate("data");
  // Walked in step with plain over the same folder, so that each file's two allocations can be set
  // side by side.
  auto tracked = Enumerate("data", false, THierarchicalEnumeratorFlags{THierarchicalEnumeratorFlag::heoTrackHardLinksAndADS});
  std::map<std::string, std::array<int64_t, 4>> values; // size, allocated, allocated tracked, links
  while (plain->Next() && tracked->Next()) {
    // The pairs mean something only while both stand on the same file.
    ASSERT_EQ(plain->GetObjectName(), tracked->GetObjectName());
    values[plain->GetObjectName()] = {plain->GetSize(), plain->GetAllocated(), tracked->GetAllocated(),
                                      plain->GetNumberOfHardlinks()};
    EXPECT_EQ(plain->GetPlainValue(MetaDataColumn(TViewType::vt_Hardlinks)), plain->GetNumberOfHardlinks());
  }
  // Checked first, because operator[] would make an entry of zeros for a missing name.
  ASSERT_TRUE(values.count("pattern.bin"));
  // Five clusters of 4096 bytes are 20480; tracking adds the 102400 bytes of the named stream.
  EXPECT_EQ(values["pattern.bin"], (std::array<int64_t, 4>{20000, 20480, 20480 + 102400, 1}));
  // Resident data lies in the record itself, so it takes no clusters and both allocations are 0,
  // whatever the number of names.
  EXPECT_EQ(values["alias of readme.txt"], (std::array<int64_t, 4>{13, 0, 0, 3}));
  EXPECT_EQ(values["sparse.bin"][0], 64 << 20);
  EXPECT_EQ(values["sparse.bin"][1], 0) << "a hole has no clusters";
}

TEST_F(MftEnumeratorsImage, SettingAFilesAttributesChangesTheIndexEntry) {
  auto data = Enumerate("data");
  // The empty body is meant: the loop stops with the enumerator on hidden.txt, or at the end if
  // there is none, which the next check catches.
  while (data->Next() && data->GetObjectName() != "hidden.txt") {
  }
  ASSERT_EQ(data->GetObjectName(), "hidden.txt");
  const TAttributes before = data->GetAttributes();
  // The three lowest attribute bits: 0x1, 0x2 and 0x4.
  EXPECT_EQ(before & 0x7u, 0x7u) << "read-only, hidden, system";
  EXPECT_TRUE(data->SetAttributes(0x20));
  EXPECT_EQ(data->GetAttributes(), 0x20u);
  // A second enumerator, as the first could be answering from a copy of its own.
  auto again = Enumerate("data");
  while (again->Next() && again->GetObjectName() != "hidden.txt") {
  }
  EXPECT_EQ(again->GetAttributes(), 0x20u) << "the table holds the new attributes";
  // Other tests use the same root, so the old attributes go back.
  EXPECT_TRUE(again->SetAttributes(before));

  // A folder's attributes change in the enumerator's copy only.
  auto root = Enumerate("");
  // Folders come first, so the first item of the root is one.
  ASSERT_TRUE(root->Next());
  const std::string folder = root->GetObjectName();
  const TAttributes folderBefore = root->GetAttributes();
  EXPECT_TRUE(root->SetAttributes(folderBefore | 0x2));
  EXPECT_EQ(root->GetAttributes(), folderBefore | 0x2);
  // Reads the folder anew and must see the old attributes; for that reason nothing has to be put
  // back here.
  auto fresh = Enumerate("");
  ASSERT_TRUE(fresh->Next());
  EXPECT_EQ(fresh->GetObjectName(), folder);
  EXPECT_EQ(fresh->GetAttributes(), folderBefore);
}

TEST_F(MftEnumeratorsImage, AttributeChangesWhileOthersListTheFolderAreSeenWholeOrNotAtAll) {
  auto probe = Enumerate("data");
  while (probe->Next() && probe->GetObjectName() != "hidden.txt") {
  }
  ASSERT_EQ(probe->GetObjectName(), "hidden.txt");
  const TAttributes first = probe->GetAttributes();
  // The two values differ in one bit, and the writer below sets no others, so a reader that sees a
  // third value has seen a broken entry.
  const TAttributes second = first ^ 0x00000100u; // toggles "temporary"
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      // Each pass makes an enumerator of its own, so the readers share nothing but the root and
      // its tables.
      while (!stop.load()) {
        auto reader = Enumerate("data");
        while (reader->Next())
          if (reader->GetObjectName() == "hidden.txt" && reader->GetAttributes() != first &&
              reader->GetAttributes() != second)
            ++torn;
      }
    });
  // Even rounds set second and odd rounds set first. The last round, 199, is odd, which also
  // leaves the shared entry as it was found.
  for (int round = 0; round < 200; ++round) {
    auto writer = Enumerate("data");
    while (writer->Next()) {
      if (writer->GetObjectName() == "hidden.txt") {
        EXPECT_TRUE(writer->SetAttributes(round % 2 == 0 ? second : first));
      }
    }
  }
  // Has to come before the joins, or the readers would never leave their loops.
  stop = true;
  for (auto& reader : readers)
    reader.join();
  // Read only after all readers have ended, so no late count is missed.
  EXPECT_EQ(torn.load(), 0);
  auto last = Enumerate("data");
  while (last->Next() && last->GetObjectName() != "hidden.txt") {
  }
  EXPECT_EQ(last->GetAttributes(), first) << "the last change (round 199) wins";
}

TEST_F(MftEnumeratorsImage, ResetAndCloneStartOver) {
  auto data = Enumerate("posix");
  std::vector<std::string> first;
  while (data->Next())
    first.push_back(data->GetObjectName());
  // The two names differ only in case, and both must be listed.
  EXPECT_EQ(first, (std::vector<std::string>{"Only.posix", "only.POSIX"}));
  // The enumerator stands at its end here; the reset puts it back before the first item.
  data->Reset({});
  std::vector<std::string> second;
  while (data->Next())
    second.push_back(data->GetObjectName());
  EXPECT_EQ(second, first);
  // Cloned from an enumerator at its end: the clone takes over the folder but not the position.
  auto clone = data->Clone();
  std::vector<std::string> cloned;
  while (clone->Next())
    cloned.push_back(clone->GetObjectName());
  EXPECT_EQ(cloned, first);
}

TEST_F(MftEnumeratorsImage, FolderLookUpByPath) {
  const std::string base = sRoot->GetPath();
  EXPECT_EQ(FindMftFolderRecord(*sRoot, base), kRootFolderRecordNumber);
  // The root is found with and without the closing slash.
  EXPECT_EQ(FindMftFolderRecord(*sRoot, base.substr(0, base.size() - 1)), kRootFolderRecordNumber);
  const int64_t data = FindMftFolderRecord(*sRoot, base + "data");
  // NTFS keeps the first sixteen records, 0 to 15, for its own files.
  EXPECT_GT(data, 15);
  // Tries a difference in case and a closing slash at once.
  EXPECT_EQ(FindMftFolderRecord(*sRoot, base + "DATA/"), data) << "NTFS ignores case";
  EXPECT_EQ(FindMftFolderRecord(*sRoot, base + "data/pattern.bin"), -1) << "a file is no folder";
  EXPECT_EQ(FindMftFolderRecord(*sRoot, base + "missing"), -1);
  EXPECT_EQ(FindMftFolderRecord(*sRoot, "/elsewhere/data"), -1);
  // Without the slash the name runs on: a root "x.img/" gives "x.imgdata", which a bare comparison
  // of prefixes would accept.
  EXPECT_EQ(FindMftFolderRecord(*sRoot, base.substr(0, base.size() - 1) + "data"), -1)
      << "a sibling whose name begins with the root's is not below it";
}

// ---------------------------------------------------------------------------
// Allocation with hard links and named streams, on an image of its own.

TEST(MftEnumeratorsSizes, AllocationIsSharedByHardLinksWhenTracked) {
  // With 4096-byte clusters the 5000 bytes of two.bin take two clusters and the 3000 bytes of its
  // stream take one. The second name lies in another folder, so listing "a" alone has to know of
  // it.
  TUnpackedImage image("links",
                       "volume size=8M cluster=4096\n"
                       "file a/two.bin size=5000 fill=pattern\n"
                       "stream a/two.bin side size=3000 fill=pattern\n"
                       "link b/two-again.bin a/two.bin\n"
                       "file a/empty.bin\n");
  // Asked before Ok(), which is false in this case too.
  if (image.Skipped())
    GTEST_SKIP() << "make-ntfs-image needs FUSE (ntfs-3g mount), which is missing";
  ASSERT_TRUE(image.Ok());
  auto root = FilledRoot(image.Path());
  ASSERT_EQ(root->GetLastFillError(), "");
  const int64_t folder = FindMftFolderRecord(*root, root->GetPath() + "a");
  ASSERT_GT(folder, 0);
  const auto flags = THierarchicalEnumeratorFlags{THierarchicalEnumeratorFlag::heoTrackHardLinksAndADS};
  auto tracked = THierarchicalMftEnumerator::Create(root, root->GetPath() + "a",
                                                    THierarchicalEnumeratorOptions::Create(flags, nullptr), folder, false);
  auto plain = THierarchicalMftEnumerator::Create(root, root->GetPath() + "a", {}, folder, false);
  std::map<std::string, std::pair<int64_t, int64_t>> allocated;
  while (tracked->Next() && plain->Next())
    allocated[tracked->GetObjectName()] = {plain->GetAllocated(), tracked->GetAllocated()};
  // Untracked, a name is charged the unnamed data alone, 8192 bytes. Tracked, data and stream are
  // shared by the two names: 12288 / 2 = 6144 each, so adding up both names gives the true total
  // once.
  EXPECT_EQ(allocated["two.bin"], (std::pair<int64_t, int64_t>{8192, (8192 + 4096) / 2}));
  EXPECT_EQ(allocated["empty.bin"], (std::pair<int64_t, int64_t>{0, 0}));
  root->Dispose();
}

// ---------------------------------------------------------------------------
// The mixed enumerator over a read-only ntfs-3g mount.

class TMountedImage {
public:
  // Declare it after the image it mounts: objects go in reverse order, so the mount is then undone
  // before the image file is removed.
  explicit TMountedImage(const std::string& pImage) : fDir(TempPath("mnt")) {
    std::filesystem::create_directories(fDir);
    fMounted = std::system(("ntfs-3g -o ro '" + pImage + "' '" + fDir.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~TMountedImage() {
    // Lazily: a fill cancelled just before may still hold a folder of the
    // mount open, and a plain unmount would then leave it mounted.
    if (fMounted)
      std::system(("fusermount -u -z '" + fDir.string() + "' 2>/dev/null").c_str());
    // Removes only an empty folder, which the mount point is again once the unmount is done.
    std::filesystem::remove(fDir);
  }
  bool Mounted() const { return fMounted; }
  std::string Dir() const { return fDir.string(); }

private:
  std::filesystem::path fDir;
  bool fMounted = false;
};

TEST(MftEnumeratorsMixed, ReadsFoldersWhileTheIndexFillsThenServesChildLevelsFromIt) {
  TUnpackedImage image("small-1k");
  ASSERT_TRUE(image.Ok());
  TMountedImage mount(image.Path());
  if (!mount.Mounted())
    GTEST_SKIP() << "ntfs-3g cannot mount here (FUSE missing)";
  auto top = std::make_shared<TMixedFileSystemEnumerator>(mount.Dir(), THierarchicalEnumeratorOptions{});
  ASSERT_TRUE(top->IsRootLevel());
  auto root = top->GetRoot();
  // Creating the top level must not start reading the index; the check comes before any step.
  EXPECT_NE(root->GetRootState().Bits() & mft_state::NotFilled, 0u) << "the drive level starts no fill";

  // Kept outside the loop, as it is walked after its parent has gone on to its end.
  std::shared_ptr<IHierarchicalEnumerator> data;
  while (top->Next())
    if (top->GetObjectName() == "data")
      data = top->GetChildHierarchicalEnumerator();
  ASSERT_NE(data, nullptr);
  auto mixed = std::dynamic_pointer_cast<TMixedFileSystemEnumerator>(data);
  ASSERT_NE(mixed, nullptr) << "before the fill a child level reads folders";
  // Levels of one walk must share the root, or the fill started below would not serve the levels
  // above.
  EXPECT_EQ(mixed->GetRoot(), root) << "one root per walk";

  // A set, because reading a folder promises no order.
  std::set<std::string> names;
  while (data->Next())
    names.insert(data->GetObjectName());
  EXPECT_EQ(names, (std::set<std::string>{"alias of readme.txt", "hidden.txt", "holes.bin", "pattern.bin",
                                          "sparse.bin"}));
  // The fill runs beside the walk, so its error and state may be looked at only after this wait.
  ASSERT_TRUE(root->WaitForScan(60000)) << "the first step below the drive started the fill";
  ASSERT_EQ(root->GetLastFillError(), "");
  ASSERT_NE(root->GetRootState().Bits() & mft_state::Filled, 0u);

  // After the fill, the next child level comes from the index.
  auto again = std::make_shared<TMixedFileSystemEnumerator>(mount.Dir(), THierarchicalEnumeratorOptions{}, root);
  std::shared_ptr<IHierarchicalEnumerator> indexed;
  while (again->Next())
    if (again->GetObjectName() == "Program Files")
      indexed = again->GetChildHierarchicalEnumerator();
  // The type of the child shows where its items come from: this class reads the index tables, the
  // mixed one reads folders.
  auto index = std::dynamic_pointer_cast<THierarchicalMftEnumerator>(indexed);
  ASSERT_NE(index, nullptr);
  std::set<std::string> fromIndex;
  while (index->Next())
    fromIndex.insert(index->GetObjectName());
  // The same folder read through the mount, as an independent list to compare with.
  std::set<std::string> fromDisk;
  for (const auto& entry : std::filesystem::directory_iterator(mount.Dir() + "/Program Files"))
    fromDisk.insert(entry.path().filename().string());
  EXPECT_EQ(fromIndex, fromDisk);
  // Items from the index must carry paths below the mount folder, like those read from disk. The
  // walk has ended, and the enumerator still answers for its last item.
  EXPECT_EQ(index->GetFullPath(), mount.Dir() + "/Program Files/" + index->GetObjectName());

  // A reset gives the walk a new, unfilled root.
  top->Reset({});
  auto newRoot = top->GetRoot();
  // The old root must not be filled again in place, since child levels handed out earlier still
  // hold it.
  EXPECT_NE(newRoot, root);
  EXPECT_NE(newRoot->GetRootState().Bits() & mft_state::NotFilled, 0u);
  // The walk now has two roots, the one before the reset and the one after, and each needs its own
  // Dispose().
  root->GetHierarchicalRoot()->Dispose();
  newRoot->GetHierarchicalRoot()->Dispose();
}

TEST(MftEnumeratorsMixed, ResetDuringAFillCancelsIt) {
  TUnpackedImage image("small-1k");
  ASSERT_TRUE(image.Ok());
  TMountedImage mount(image.Path());
  if (!mount.Mounted())
    GTEST_SKIP() << "ntfs-3g cannot mount here (FUSE missing)";
  auto top = std::make_shared<TMixedFileSystemEnumerator>(mount.Dir(), THierarchicalEnumeratorOptions{});
  // Kept, because after the reset top answers with its new root and this one could no longer be
  // asked.
  auto root = top->GetRoot();
  root->Scan();
  top->Reset({});
  // The wait must also end for a cancelled fill, and the state is final only after it.
  EXPECT_TRUE(root->WaitForScan(60000));
  EXPECT_NE(root->GetRootState().Bits() & mft_state::Canceled, 0u);
  EXPECT_NE(top->GetRoot(), root);
  EXPECT_NE(top->GetRoot()->GetRootState().Bits() & mft_state::NotFilled, 0u);
  top->GetRoot()->GetHierarchicalRoot()->Dispose();
  root->GetHierarchicalRoot()->Dispose();
}

TEST(MftEnumeratorsRegistration, TheMixedEnumeratorIsAskedFirst) {
  // The registry is shared by the whole program, so it is emptied here and its former content
  // kept.
  const auto saved = THierarchicalEnumeratorFactory::ExchangeRegisteredClasses({});
  // The mixed class is registered second and must still come out in front, so that it is asked
  // before the plain file system one.
  RegisterFileSystemEnumerators();
  RegisterMftEnumerators();
  const auto names = THierarchicalEnumeratorFactory::GetRegisteredClassNames();
  // Put back before the first check, because a failed ASSERT leaves the test at once and would
  // leave later tests with the wrong classes.
  THierarchicalEnumeratorFactory::ExchangeRegisteredClasses(saved);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "TMixedFileSystemEnumerator");
  // A plain folder is not an NTFS volume root: the mixed class declines it.
  EXPECT_EQ(TMixedFileSystemEnumerator::CreateForPath(std::filesystem::temp_directory_path().string(),
                                                       THierarchicalEnumeratorOptions{}),
            nullptr);
}

} // namespace
} // namespace norvane
