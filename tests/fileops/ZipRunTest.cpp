// ZIP runs of the file-operation engine: the archive they write passes
// unzip -t and Python, sources go only once the archive holding them is
// final, two items of one entry name never share an entry, an archive that
// cannot be opened ends the run, and a cancelled run leaves no archive and
// every source.
#include "FileOpsTestSupport.h"
#include "RemoteRootSupport.h"

#include "fileops/FileOperations.h"
#include "model/RemoteStorageInterfaces.h"
#include "services/Progress.h"
#include "zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <regex>
#include <set>

namespace norvane {
namespace {

using namespace fileopstest;

// Runs the file-operation engine on real files below a temporary folder and judges the result from
// outside: by what the archive lists, what unzip and Python make of it, what is left on disk and
// what the run reports. RunAndWait carries the items through a run, and the returned object tells
// what failed, what was affected and whether it was cancelled. TFileStore takes the place of a
// remote destination, and TCancelAtStep cancels from within the progress calls. Archives to copy
// out of come from Python, so reading is tested on files the engine did not write.
constexpr auto kZip = TFileOperationType::ZipOperation;

// Leaves out entries marked Implied and sorts the rest, so expected lists must be in byte order
// whatever the order in the archive: "a - Copy.txt" comes before "a.txt", because a space (0x20)
// is less than a dot (0x2E).
std::vector<std::string> EntryNames(const std::string& pArchive) {
  std::vector<std::string> names;
  for (const auto& entry : ListZipEntries(pArchive))
    if (!entry.Implied)
      names.push_back(entry.Name);
  std::sort(names.begin(), names.end());
  return names;
}

/// pText as a Python bytes literal of its own bytes.
std::string PythonText(const std::string& pText) {
  std::string literal = "b'";
  // The unsigned type matters: a negative char would be widened to ffffffc3 for the byte C3, and
  // the buffer would cut it short.
  for (const unsigned char c : pText) {
    // Backslash, x, two hex digits and the closing zero make five; "b" becomes \x62. Quotes and
    // line breaks are escaped too, so no text can end the literal early.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    literal += escaped;
  }
  return literal + "'";
}

/// Asks for the cancel at its pAt-th step.
class TCancelAtStep : public TDummyProgressControl {
public:
  explicit TCancelAtStep(int pAt) : fAt(pAt) {}
  using TDummyProgressControl::StepIt;
  // The base counts the step first, then the cancel is asked for from inside the call. With pAt 2
  // the first step passes and the second cancels; each later step asks again, which the >= allows.
  void StepIt(int64_t pDelta) override {
    TDummyProgressControl::StepIt(pDelta);
    if (++fSteps >= fAt)
      Cancel();
  }

private:
  const int fAt;
  // Atomic, so that steps reported from several threads would each get a number of their own.
  std::atomic<int> fSteps{0};
};

/// A store of files behind the storage interface: uploads keep their bytes.
class TFileStore : public IRemoteStorageService, public IRootOperations {
public:
  std::mutex Lock;
  std::map<std::string, std::string> Files; // guarded by Lock
  // Read by Upload without the lock, so it may be changed only while no run is under way.
  bool FailUpload = false;
  // Does nothing, as does Copy: the stored bytes change only through Upload or by the test's own
  // hand.
  void Delete(const std::shared_ptr<IHierarchicalBase>&, bool) override {}
  void Upload(const std::string& pLocal, const std::shared_ptr<IHierarchicalBase>& pFolder) override {
    // Throws before Files is touched, so a failed upload leaves the earlier archive in the store.
    if (FailUpload)
      throw EOSError("The connection was reset.", 10054);
    std::lock_guard lock(Lock);
    Files[pFolder->GetFullPath() + "/" + std::filesystem::path(pLocal).filename().string()] =
        ReadFile(pLocal);
  }
  void Download(const std::shared_ptr<IHierarchicalBase>& pItem, const std::string& pLocal) override {
    std::lock_guard lock(Lock);
    // at() throws for a path the store does not hold, where operator[] would add an empty file.
    WriteFile(pLocal, Files.at(pItem->GetFullPath()));
  }
  void Copy(const std::string&, const std::string&) override {}
  void Authenticate() override {}
  TAuthenticationState GetAuthenticationState() override { return {}; }
  void ResetAuthentication() override {}
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) override {
    std::lock_guard lock(Lock);
    return Files.contains(pItem->GetFullPath());
  }
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>&, bool) override {
    return nullptr;
  }
};

TEST(ZipRun, ARemoteArchiveIsFetchedExtendedAndReplacedAndSourcesGoOnlyAfterTheUpload) {
  TTempFolder base;
  WriteFile(base / "old/old.txt", "old");
  {
    // The inner scope ends the writer before the archive is read into the store below.
    TZipArchiveWriter writer(base / "pack.zip");
    writer.AddFile(base / "old/old.txt", "old.txt", false);
    ASSERT_TRUE(writer.Commit(nullptr));
  }
  auto store = std::make_shared<TFileStore>();
  store->Files["blob://acct/c/pack.zip"] = ReadFile(base / "pack.zip");
  auto options = Options(kZip, "blob://acct/c/pack.zip");
  options.DestinationRoot = std::make_shared<TRemoteTestRoot>(store, store);
  WriteFile(base / "src/a.txt", "a");
  // A failed upload: every source stays, nothing counts as done.
  store->FailUpload = true;
  auto failed = RunAndWait({Item(base / "src/a.txt")}, options);
  EXPECT_EQ(ReadFile(base / "src/a.txt"), "a");
  EXPECT_EQ(failed->Failed().size(), 1u);
  EXPECT_TRUE(failed->Affected().empty());
  store->FailUpload = false;
  // The same source and options once more: only the upload differs from the failed run, so the
  // source must have come through that run fit for use.
  auto run = RunAndWait({Item(base / "src/a.txt")}, options);
  EXPECT_TRUE(run->Failed().empty());
  EXPECT_FALSE(Exists(base / "src/a.txt")) << "gone once the archive was uploaded";
  // EntryNames and unzip need a file on disk, so the stored bytes are written out first.
  WriteFile(base / "uploaded.zip", store->Files.at("blob://acct/c/pack.zip"));
  // "old.txt" shows that the stored archive was fetched and extended; one started afresh would
  // hold "a.txt" alone.
  EXPECT_EQ(EntryNames(base / "uploaded.zip"), (std::vector<std::string>{"a.txt", "old.txt"}));
  EXPECT_EQ(Shell("unzip -t " + Sh(base / "uploaded.zip")), 0);
}

TEST(ZipRun, AFolderIsPackedIntoANamedArchiveAndItsSourcesGoOnlyAfterwards) {
  TTempFolder base;
  WriteFile(base / "src/tree/a.txt", "a");
  WriteFile(base / "src/tree/sub/b it's.txt", "b");
  std::filesystem::create_directories(base / "src/tree/empty");
  WriteFile(base / "src/single.txt", "s");
  auto run = RunAndWait({Item(base / "src/tree"), Item(base / "src/single.txt")},
                        Options(kZip, base / "out/pack"));
  // The destination was given as "out/pack": the run adds the extension, and makes the folder
  // "out" too, which nothing created before.
  const std::string archive = base / "out/pack.zip";
  std::string output;
  ASSERT_EQ(Shell("unzip -t " + Sh(archive), &output), 0) << output;
  EXPECT_EQ(Shell("python3 -m zipfile -t " + Sh(archive), &output), 0) << output;
  // The empty folder needs an entry of its own, since no file's path tells of it; "tree/" and
  // "tree/sub/" follow from the files in them and get none.
  EXPECT_EQ(EntryNames(archive),
            (std::vector<std::string>{"single.txt", "tree/a.txt", "tree/empty/",
                                      "tree/sub/b it's.txt"}));
  EXPECT_TRUE(run->Failed().empty());
  // Two items were given, but four count: as many as there are entries, the empty folder among
  // them.
  EXPECT_EQ(run->Affected().size(), 4u);
  EXPECT_FALSE(Exists(base / "src/tree")) << "moved into the archive, folders included";
  EXPECT_FALSE(Exists(base / "src/single.txt"));
  // KeepAfterZip leaves the sources.
  WriteFile(base / "src2/k.txt", "k");
  auto keep = Options(kZip, base / "out/keep.zip");
  keep.Flags.Include(TFileOperationFlag::KeepAfterZip);
  RunAndWait({Item(base / "src2/k.txt")}, keep);
  EXPECT_EQ(EntryNames(base / "out/keep.zip"), (std::vector<std::string>{"k.txt"}));
  EXPECT_EQ(ReadFile(base / "src2/k.txt"), "k");
}

TEST(ZipRun, AnArchiveInsideTheFolderItPacksDoesNotHoldItself) {
  TTempFolder base;
  WriteFile(base / "d/a.txt", "a");
  // Starts with the archive's whole name, so leaving out by prefix instead of by the full path
  // would lose this file.
  WriteFile(base / "d/pack.zip.txt", "looks alike");
  auto keep = Options(kZip, base / "d/pack.zip");
  // The sources must outlast the first run, because the second packs the same folder again.
  keep.Flags.Include(TFileOperationFlag::KeepAfterZip);
  RunAndWait({Item(base / "d")}, keep);
  EXPECT_EQ(EntryNames(base / "d/pack.zip"),
            (std::vector<std::string>{"d/a.txt", "d/pack.zip.txt"}));
  // Appending packs the folder again: the archive itself is still left out.
  auto run = RunAndWait({Item(base / "d")}, Options(kZip, base / "d/pack.zip",
                                                    TFileCollisionBehavior::ReplaceExisting));
  EXPECT_EQ(EntryNames(base / "d/pack.zip"),
            (std::vector<std::string>{"d/a.txt", "d/pack.zip.txt"}));
  EXPECT_EQ(Shell("unzip -t " + Sh(base / "d/pack.zip")), 0);
  // The second run deletes its sources, but the folder has to stay, for the archive lies in it.
  EXPECT_TRUE(Exists(base / "d/pack.zip"));
  EXPECT_FALSE(Exists(base / "d/a.txt"));
}

TEST(ZipRun, TwoItemsOfOneEntryNameNeverShareAnEntry) {
  struct TCase {
    TFileCollisionBehavior Collision;
    // In the order EntryNames gives.
    std::vector<std::string> Entries;
    // How many of the two sources outlast the run; the others must be counted as affected, hence 2
    // - SourcesLeft below.
    int SourcesLeft;
  };
  // Only renaming gives both items an entry, so both sources go. Replacing acts like keeping here:
  // one entry, one source left, since an entry written in this run must not be lost to the next
  // item.
  const std::vector<TCase> cases = {
      {TFileCollisionBehavior::KeepExisting, {"a.txt"}, 1},
      {TFileCollisionBehavior::RenameNewIfExisting, {"a - Copy.txt", "a.txt"}, 0},
      {TFileCollisionBehavior::ReplaceExisting, {"a.txt"}, 1},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.Collision));
    // A new folder for each case, or the archive of the case before would add collisions of its
    // own.
    TTempFolder base;
    WriteFile(base / "x/a.txt", "first");
    WriteFile(base / "y/a.txt", "second");
    auto run = RunAndWait({Item(base / "x/a.txt"), Item(base / "y/a.txt")},
                          Options(kZip, base / "p.zip", test.Collision));
    EXPECT_EQ(EntryNames(base / "p.zip"), test.Entries);
    // Counts the sources left without asking which of the two it is.
    const int left = (Exists(base / "x/a.txt") ? 1 : 0) + (Exists(base / "y/a.txt") ? 1 : 0);
    EXPECT_EQ(left, test.SourcesLeft) << "a source whose entry is not in the archive stays";
    EXPECT_EQ(static_cast<int>(run->Affected().size()), 2 - test.SourcesLeft);
  }
}

TEST(ZipRun, AnExistingEntryIsRenamedWithTheTimeBeforeTheNewOneIsAdded) {
  TTempFolder base;
  WriteFile(base / "old/report.txt", "old");
  auto keep = Options(kZip, base / "p.zip");
  keep.Flags.Include(TFileOperationFlag::KeepAfterZip);
  RunAndWait({Item(base / "old/report.txt")}, keep);
  WriteFile(base / "new/report.txt", "new");
  auto rename = Options(kZip, base / "p.zip", TFileCollisionBehavior::RenameExisting);
  RunAndWait({Item(base / "new/report.txt")}, rename);
  const auto names = EntryNames(base / "p.zip");
  ASSERT_EQ(names.size(), 2u);
  // The renamed entry sorts first, as the space in "report (" is less than the dot in "report."; a
  // name such as "report (2021-06-15_10-20-30).txt" matches.
  EXPECT_TRUE(std::regex_match(names[0],
                               std::regex(R"(report \(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\)\.txt)")))
      << names[0];
  EXPECT_EQ(names[1], "report.txt");
  std::string output;
  // The names alone would not tell the two apart if they were swapped; the content shows that the
  // new file has the plain name.
  EXPECT_EQ(Shell("unzip -p " + Sh(base / "p.zip") + " report.txt", &output), 0);
  EXPECT_EQ(output, "new");
}

TEST(ZipRun, AnArchiveThatCannotBeOpenedEndsTheRunAndKeepsEverySource) {
  TTempFolder base;
  WriteFile(base / "p.zip", "not an archive");
  WriteFile(base / "src/a.txt", "a");
  auto run = RunAndWait({Item(base / "src/a.txt")}, Options(kZip, base / "p.zip"));
  // The file in the archive's place must not be overwritten with a new archive either.
  EXPECT_EQ(ReadFile(base / "p.zip"), "not an archive");
  EXPECT_EQ(ReadFile(base / "src/a.txt"), "a");
  EXPECT_EQ(run->Failed().size(), 1u);
  EXPECT_TRUE(run->Affected().empty());
}

TEST(ZipRun, ACancelledRunLeavesNoNewArchiveAndDeletesNoSource) {
  TTempFolder base;
  for (int i = 0; i < 4; ++i)
    WriteFile(base / ("src/f" + std::to_string(i) + ".txt"), "content");
  auto run = RunAndWait({Item(base / "src")}, Options(kZip, base / "out/p.zip"),
                        std::make_shared<TCancelAtStep>(2));
  EXPECT_TRUE(run->Cancelled());
  EXPECT_FALSE(Exists(base / "out/p.zip"));
  std::string listing;
  // The -A lists names that start with a dot, which a temporary archive may have.
  Shell("ls -A " + Sh(base / "out") + " " + Sh(base / "src"), &listing);
  EXPECT_EQ(CountContaining(Lines(listing), ".p.zip"), 0) << "no temporary file stays";
  // All four sources, f0.txt to f3.txt, are still in the folder.
  EXPECT_EQ(CountContaining(Lines(listing), ".txt"), 4) << listing;
  EXPECT_TRUE(run->Affected().empty());
}

// --- A folder of an archive copied out ------------------------------------------------------

/// Writes the ZIP file pArchive with python3's zipfile: each entry a name
/// and its content (a name ending in "/" is a folder entry), all dated
/// 2021-06-15 10:20:30, so that kept times show.
void MakeZipWithPython(const std::string& pArchive,
                       const std::vector<std::pair<std::string, std::string>>& pEntries) {
  // Names and paths go into the script as escaped bytes, and contents through files beside the
  // archive, so quotes in names and contents of megabytes need no care here.
  std::string script = "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n";
  int number = 0;
  for (const auto& [name, content] : pEntries) {
    const std::string file = pArchive + ".content" + std::to_string(number++);
    WriteFile(file, content);
    // ZipInfo keeps names as given, "..", "//" and all. ZIP times count in steps of two seconds,
    // so the even 30 is kept exactly.
    script += "    z.writestr(zipfile.ZipInfo(" + PythonText(name) +
              ".decode(), (2021, 6, 15, 10, 20, 30)), open(" + PythonText(file) + ", 'rb').read())\n";
  }
  WriteFile(pArchive + ".py", script);
  // ASSERT_EQ returns without a value on failure, so this function has to stay void.
  ASSERT_EQ(Shell("python3 " + Sh(pArchive + ".py") + " " + Sh(pArchive)), 0);
}

TEST(ZipRun, AFolderOfAnArchiveIsCopiedOutWithEverythingBelowItAsUnzipExtractsIt) {
  TTempFolder base;
  const std::string archive = base / "pack.zip";
  // "docs/implied/" and "docs/implied/deep/" have no entries of their own and must be made from
  // the file's path; "docs.txt" shares the folder's name as a prefix but is not in it.
  MakeZipWithPython(archive, {{"docs/", ""},
                              {"docs/a.txt", "alpha\n"},
                              {"docs/sub/", ""},
                              {"docs/sub/b it's.txt", std::string(300000, 'b')},
                              {"docs/empty/", ""},
                              {"docs/implied/deep/c.txt", "c\n"},
                              {"docs.txt", "beside the folder\n"},
                              {"other/d.txt", "d\n"}});
  ASSERT_EQ(Shell("cp " + Sh(archive) + " " + Sh(base / "before.zip")), 0);
  // unzip's own result is the reference. The quotes keep the pattern from the shell, and its slash
  // keeps "docs.txt" out.
  ASSERT_EQ(Shell("mkdir " + Sh(base / "ref") + " && cd " + Sh(base / "ref") + " && unzip -q " +
                  Sh(archive) + " 'docs/*'"),
            0);
  auto run = RunAndWait({Item(archive + "/docs")}, Options(TFileOperationType::CopyOperation, base / "out"));
  std::string output;
  EXPECT_EQ(Shell("diff -r " + Sh(base / "ref/docs") + " " + Sh(base / "out/docs"), &output), 0) << output;
  EXPECT_TRUE(run->Failed().empty());
  EXPECT_EQ(Shell("ls -A " + Sh(base / "out"), &output), 0);
  EXPECT_EQ(output, "docs\n") << "nothing beside the folder";
  for (const char* path : {"docs/a.txt", "docs/sub/b it's.txt", "docs/empty"}) {
    std::string kept;
    std::string wanted;
    // Seconds of the last change, compared with unzip's result and not a fixed number, so the time
    // zone of the machine does not matter.
    Shell("stat -c %Y " + Sh(base / ("out/" + std::string(path))), &kept);
    Shell("stat -c %Y " + Sh(base / ("ref/" + std::string(path))), &wanted);
    EXPECT_EQ(kept, wanted) << path << ": the archive's time is kept";
  }

  // Again over the copy: kept files stay as they are, replaced ones come
  // back, "keep both" names the new one beside.
  WriteFile(base / "out/docs/a.txt", "changed\n");
  RunAndWait({Item(archive + "/docs")}, Options(TFileOperationType::CopyOperation, base / "out"));
  EXPECT_EQ(ReadFile(base / "out/docs/a.txt"), "changed\n");
  RunAndWait({Item(archive + "/docs")},
             Options(TFileOperationType::CopyOperation, base / "out", TFileCollisionBehavior::RenameNewIfExisting));
  EXPECT_EQ(ReadFile(base / "out/docs/a.txt"), "changed\n");
  EXPECT_EQ(ReadFile(base / "out/docs/a - Copy.txt"), "alpha\n");
  // Keeping both holds at every depth, also in folders the archive only implies.
  EXPECT_EQ(ReadFile(base / "out/docs/implied/deep/c - Copy.txt"), "c\n");
  RunAndWait({Item(archive + "/docs")},
             Options(TFileOperationType::CopyOperation, base / "out", TFileCollisionBehavior::ReplaceExisting));
  EXPECT_EQ(ReadFile(base / "out/docs/a.txt"), "alpha\n");

  // A move would change the archive: refused, the archive stays as it was.
  auto move = RunAndWait({Item(archive + "/docs")}, Options(TFileOperationType::MoveOperation, base / "moved"));
  EXPECT_EQ(move->Failed().size(), 1u);
  EXPECT_FALSE(Exists(base / "moved/docs"));
  EXPECT_EQ(Shell("cmp " + Sh(archive) + " " + Sh(base / "before.zip")), 0);
}

TEST(ZipRun, EntriesOfAFolderNamedToLeadOutOfItAreReportedAndNotWritten) {
  TTempFolder base;
  const std::string archive = base / "evil.zip";
  // Below "deep/out", the second name would lead to "deep/evil.txt"; in the third, what follows
  // "docs/" is the absolute path "/abs.txt". The fourth would stay inside, but is refused as well.
  MakeZipWithPython(archive, {{"docs/ok.txt", "ok\n"},
                              {"docs/../../evil.txt", "evil\n"},
                              {"docs//abs.txt", "absolute\n"},
                              {"docs/./dot.txt", "dot\n"}});
  auto run = RunAndWait({Item(archive + "/docs")},
                        Options(TFileOperationType::CopyOperation, base / "deep/out"));
  EXPECT_EQ(ReadFile(base / "deep/out/docs/ok.txt"), "ok\n");
  std::string listing;
  // Searches the whole temporary folder, since the destination lies two levels deep and a file
  // that climbs out of "docs" would still land within it.
  Shell("cd " + Sh(base.Path()) + " && find . -name '*.txt' ! -path ./evil.zip | LC_ALL=C sort", &listing);
  EXPECT_EQ(listing, "./deep/out/docs/ok.txt\n") << "nothing is written anywhere else";
  std::set<std::string> failed;
  for (const auto& item : run->Failed())
    failed.insert(std::filesystem::path(item->GetFullPath()).filename().string());
  // Asks for these three by their last names; it does not rule out further reports.
  for (const char* name : {"evil.txt", "abs.txt", "dot.txt"})
    EXPECT_TRUE(failed.contains(name)) << name << " is reported";
}

TEST(ZipRun, ACancelWhileAFolderIsCopiedOutLeavesNoPartOfAFile) {
  TTempFolder base;
  const std::string archive = base / "large.zip";
  std::vector<std::pair<std::string, std::string>> entries;
  // Each file is 8 << 20 = 8388608 bytes of its own letter, so the second takes long enough to be
  // cut off midway and no content can pass for another's.
  for (int i = 0; i < 4; ++i)
    entries.emplace_back("big/f" + std::to_string(i) + ".bin", std::string(8 << 20, static_cast<char>('a' + i)));
  MakeZipWithPython(archive, entries);
  // Step 1 is the folder, step 2 its first file, step 3 the second: the
  // cancel comes while the second file is being written.
  auto run = RunAndWait({Item(archive + "/big")}, Options(TFileOperationType::CopyOperation, base / "out"),
                        std::make_shared<TCancelAtStep>(3));
  EXPECT_TRUE(run->Cancelled());
  std::string listing;
  Shell("ls -A " + Sh(base / "out/big"), &listing);
  EXPECT_EQ(listing, "f0.bin\n") << "the finished file only, no temporary file";
  // The file finished before the cancel must be whole, not merely there.
  EXPECT_EQ(ReadFile(base / "out/big/f0.bin"), entries[0].second);
}

} // namespace
} // namespace norvane
