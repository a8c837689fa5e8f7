// The ZIP file object as the container makes it, against Info-ZIP and
// Python: its names list the archive's entries, then the folders they imply;
// entry streams hold what zip stored (in memory below 100 MiB, from a
// temporary file from there on); every change - files and folders from disk,
// from the same archive and from another one, delete by prefix, rename - is
// an archive that unzip -t passes and zipinfo lists as expected.
#include "tests/support/ShellCommands.h"
#include "tests/support/TempFiles.h"

#include "foundation/IOFilesTemporary.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "zip/ZipFile.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include <filesystem>

namespace norvane {
namespace {

using namespace test;
namespace fs = std::filesystem;

/// zipinfo's names of pArchive, in archive order.
std::vector<std::string> ZipinfoNames(const std::string& pArchive) {
  std::string output;
  // With -1 zipinfo prints bare names, one to a line, with no header or totals to strip. The exit
  // status is not looked at, so a failed run shows only as names that a caller's expectation
  // misses.
  Shell("zipinfo -1 " + ShellQuote(pArchive), &output);
  std::vector<std::string> names;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty())
      names.push_back(line);
  return names;
}

// unzip -t unpacks each entry in memory and compares its checksum. It returns 0 only without
// errors and warnings, so an archive that merely draws a warning fails here too.
bool PassesUnzipTest(const std::string& pArchive) {
  return Shell("unzip -tq " + ShellQuote(pArchive) + " >/dev/null 2>&1") == 0;
}

// Reads from the stream's current position, not from its start, until a read delivers no bytes.
// Short reads are fine, as the loop goes by the count and not by a full buffer.
std::string ReadAll(IStream& pStream) {
  std::string data;
  char buffer[65536];
  uint32_t read = 0;
  do {
    pStream.Read(buffer, sizeof buffer, read);
    // Only the count just read is valid: after a short read the rest of the buffer still holds
    // bytes of the round before.
    data.append(buffer, read);
  } while (read > 0);
  return data;
}

std::shared_ptr<IVellZipFile> ZipFileOf(const std::string& pArchive) {
  static std::once_flag once;
  // The container is global to the process while each test calls this function, so registering and
  // building happen once, before the first Resolve.
  std::call_once(once, [] {
    RegisterZipFileServices(TVellGlobalContainer::Global());
    TVellGlobalContainer::Global().Build();
  });
  // std::any keeps the exact type it is given, here a std::string copy of the path. A character
  // pointer would be another type to whoever casts it back.
  return TVellGlobalContainer::Global().Resolve<IVellZipFile>({}, {std::any(pArchive)});
}

// Each test gets its own fixture object, and so its own folder and a newly zipped archive of three
// files. The tests use the entries by index, so the order on the zip command line matters: 0 is
// docs/sub/r.txt, 1 is docs/notes.md, 2 is top.txt.
class ZipFileTest : public testing::Test {
protected:
  void SetUp() override {
    // The && chain fails as soon as one tool is missing. A skip in SetUp also keeps the test body
    // from running, so no test meets a half-made archive.
    if (Shell("command -v zip && command -v unzip && command -v zipinfo") != 0)
      GTEST_SKIP() << "Info-ZIP (zip, unzip) is not installed";
    WriteFile(fBase / "src/docs/sub/r.txt", "the report");
    WriteFile(fBase / "src/docs/notes.md", "notes");
    WriteFile(fBase / "src/top.txt", "top");
    // Only the file names are stored: the folders are implied.
    ASSERT_EQ(Shell("cd " + ShellQuote(fBase / "src") + " && zip -q -D " + ShellQuote(fArchive) +
                    " docs/sub/r.txt docs/notes.md top.txt"),
              0);
  }
  // Must stay declared before fArchive, whose initializer uses it: members are initialized in the
  // order of their declaration.
  TTempFolder fBase;
  const std::string fArchive = fBase / "archive.zip";
};

// One object serves threads that read while others change the archive: a
// change drops the open archive under the readers' feet, and they open it
// again rather than read what was freed.
TEST_F(ZipFileTest, ReadersAndWritersOnSeveralThreadsShareOneObject) {
  const auto zip = ZipFileOf(fArchive);
  constexpr int kFiles = 12;
  for (int i = 0; i < kFiles; ++i)
    WriteFile(fBase / ("in/f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
  // True before the first reader starts and false only after the last writer is joined, so the
  // readers keep asking through all the changes.
  std::atomic<bool> writing{true};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      // A writer may change the archive between the two calls, so an index can mean another item
      // by the time it is used: 3 is docs/ at first and may be an added file later. The values are
      // therefore not checked. What counts is that nothing crashes or throws, since an exception
      // leaving a thread's function ends the process.
      while (writing.load()) {
        const std::vector<std::string> names = zip->GetFileNames();
        for (int i = 0; i < static_cast<int>(names.size()); ++i)
          zip->GetAttributes(i);
      }
    });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      // Writer 0 takes f0, f2 to f10 and writer 1 takes f1, f3 to f11, so together they add all
      // twelve files and none twice.
      for (int i = w; i < kFiles; i += 2)
        zip->Add(fBase / ("in/f" + std::to_string(i) + ".txt"), "added/f" + std::to_string(i) + ".txt");
    });
  for (std::thread& t : writers)
    t.join();
  // The order matters: the readers loop until this flag falls, so joining them before it is
  // cleared would wait forever.
  writing = false;
  for (std::thread& t : readers)
    t.join();
  EXPECT_EQ(Shell("unzip -tq " + ShellQuote(fArchive)), 0);
  // The names come from zipinfo rather than from the object, so an addition that one writer
  // overwrote for the other would show as a missing entry.
  const std::vector<std::string> stored = ZipinfoNames(fArchive);
  for (int i = 0; i < kFiles; ++i)
    EXPECT_NE(std::find(stored.begin(), stored.end(), "added/f" + std::to_string(i) + ".txt"),
              stored.end())
        << i;
}

TEST_F(ZipFileTest, NamesListTheEntriesThenTheFoldersTheyImply) {
  const auto zip = ZipFileOf(fArchive);
  ASSERT_TRUE(std::dynamic_pointer_cast<TVellZipFile>(zip)) << "the container makes the object";
  const std::vector<std::string> names = zip->GetFileNames();
  // SetUp zips with -D, so docs/ and docs/sub/ have no entries of their own. They follow the three
  // stored names as indexes 3 and 4, which the checks below use.
  EXPECT_EQ(names, (std::vector<std::string>{"docs/sub/r.txt", "docs/notes.md", "top.txt", "docs/",
                                             "docs/sub/"}));
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3), ZipinfoNames(fArchive));
  EXPECT_EQ(zip->GetAttributes(3), 0x10u);
  EXPECT_EQ(zip->GetAttributes(4), 0x10u);
  EXPECT_TRUE(zip->IsFolder(3));
  EXPECT_TRUE(zip->IsFolder("docs/"));
  EXPECT_FALSE(zip->IsFolder("top.txt"));
  // "the report" is ten bytes long.
  EXPECT_EQ(zip->GetSize(0), 10);
  EXPECT_EQ(zip->GetSize(3), 0);
  EXPECT_GT(zip->GetCompressedSize(0), 0);
  EXPECT_NE(zip->GetLastModified(0).Date, 0);
  // docs/ counts items at any depth: entry 0 lies in its subfolder docs/sub/, entry 1 directly in
  // it. top.txt is outside and has no say.
  EXPECT_EQ(zip->GetLastModified(3).Date, std::max(zip->GetLastModified(0).Date,
                                                  zip->GetLastModified(1).Date))
      << "an implied folder has the time of its latest item";
  EXPECT_EQ(ReadAll(*zip->GetStream("DOCS/SUB/R.TXT")), "the report") << "letter case ignored";
  EXPECT_EQ(ReadAll(*zip->GetStream("")), "the report") << "the first file";
  try {
    zip->GetStream("missing.txt");
    FAIL() << "a stream of no entry";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_PATH_NOT_FOUND);
  }
}

TEST_F(ZipFileTest, AStoredAttributeOfAllOnesReadsAsNoAttributes) {
  if (Shell("command -v python3") != 0)
    GTEST_SKIP() << "python3 is missing";
  const std::string archive = fBase / "attributes.zip";
  ASSERT_EQ(Shell("python3 -c " +
                  ShellQuote("import zipfile,sys\n"
                     "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                     "i=zipfile.ZipInfo('plain.txt'); i.external_attr=0xFFFFFFFF; z.writestr(i,'x')\n"
                     "d=zipfile.ZipInfo('dir/'); d.external_attr=0xFFFFFFFF; z.writestr(d,'')\n"
                     "z.close()") +
                  " " + ShellQuote(archive)),
            0);
  // Indexes follow the order of the writestr calls: 0 is plain.txt, 1 is dir/. Both store the same
  // attribute, so the 0x10 by which the results differ comes from the entry being a folder.
  const auto zip = ZipFileOf(archive);
  EXPECT_EQ(zip->GetAttributes(0), 0x80000000u);
  EXPECT_EQ(zip->GetAttributes(1), 0x80000010u);
}

// An exact match has to win over one that ignores letter case: d/a.txt is the second entry, and
// taking the first match without regard to case would give it "upper".
TEST_F(ZipFileTest, NamesThatDifferOnlyInLetterCaseEachGiveTheirOwnContent) {
  if (Shell("command -v python3") != 0 || Shell("command -v unzip") != 0)
    GTEST_SKIP() << "python3 or unzip is missing";
  const std::string archive = fBase / "cases.zip";
  ASSERT_EQ(Shell("python3 -c " +
                  ShellQuote("import zipfile,sys\n"
                             "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                             "z.writestr('d/A.txt','upper'); z.writestr('d/a.txt','lower')\n"
                             "z.close()") +
                  " " + ShellQuote(archive)),
            0);
  const auto zip = ZipFileOf(archive);
  // unzip -p reads each entry by its exact name.
  for (const std::string name : {"d/A.txt", "d/a.txt"}) {
    std::string expected;
    ASSERT_EQ(Shell("unzip -p " + ShellQuote(archive) + " " + ShellQuote(name), &expected), 0);
    EXPECT_EQ(ReadAll(*zip->GetStream(name)), expected) << name;
  }
  EXPECT_EQ(ReadAll(*zip->GetStream("D/A.TXT")), "upper") << "another case: the first entry of that name";
}

TEST_F(ZipFileTest, EntriesOfOneHundredMebibytesAndMoreComeFromATemporaryFile) {
  TTempFolder temporary;
  // Sends temporary files to a folder of this test's own, where they can be counted. The registry
  // is global, so it is taken away again at the end.
  TTemporaryFiles::SetRegistry(std::make_shared<TTemporaryFileRegistry>(temporary / "files"));
  const std::string archive = fBase / "large.zip";
  const int64_t limit = TVellZipFile::cStreamInMemoryLimit;
  // truncate makes files of zeros without writing them out, and zeros compress to a tiny archive,
  // so the test stays cheap despite the sizes.
  ASSERT_EQ(Shell("cd " + ShellQuote(fBase.Path()) + " && truncate -s " + std::to_string(limit) +
                  " at-limit.bin && truncate -s " + std::to_string(limit - 1) +
                  " below-limit.bin && zip -q " + ShellQuote(archive) + " at-limit.bin below-limit.bin"),
            0);
  const auto zip = ZipFileOf(archive);
  // Counts regular files at any depth. With the error code passed, a folder that does not exist
  // yet gives an empty walk and a count of 0 instead of an exception.
  const auto countFiles = [&] {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(temporary / "files", error))
      count += entry.is_regular_file() ? 1 : 0;
    return count;
  };
  const size_t before = countFiles();
  {
    const std::shared_ptr<IStream> below = zip->GetStream("below-limit.bin");
    EXPECT_EQ(countFiles(), before) << "below the limit the entry is held in memory";
    int64_t size = 0;
    below->GetSize(size);
    EXPECT_EQ(size, limit - 1);
  }
  {
    // The block above has already let go of its stream, so the one extra file can only belong to
    // this one.
    const std::shared_ptr<IStream> at = zip->GetStream("at-limit.bin");
    EXPECT_EQ(countFiles(), before + 1) << "at the limit the entry goes to a temporary file";
    int64_t size = 0;
    at->GetSize(size);
    EXPECT_EQ(size, limit);
    // Starts as 1 so that the 0 expected below proves that the read wrote it.
    char byte = 1;
    uint32_t read = 0;
    int64_t position = 0;
    at->Seek(limit - 1, TSeekOrigin::soBeginning, position);
    at->Read(&byte, 1, read);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(byte, 0);
  }
  EXPECT_EQ(countFiles(), before) << "the temporary file goes with its stream";
  // Finalize is called on the current registry, so it has to come before the registry is replaced
  // by null.
  TTemporaryFiles::Registry()->Finalize();
  TTemporaryFiles::SetRegistry(nullptr);
}

TEST_F(ZipFileTest, ChangesFromDiskThisArchiveAndAnotherOnePassUnzip) {
  WriteFile(fBase / "more/a.txt", "alpha");
  WriteFile(fBase / "more/deep/b.txt", "beta");
  WriteFile(fBase / "single.txt", "single");
  WriteFile(fBase / "other/x/y.txt", "from the other archive");
  const std::string other = fBase / "other.zip";
  // Without -D, zip also stores the folder, so this archive holds x/ as well as x/y.txt.
  ASSERT_EQ(Shell("cd " + ShellQuote(fBase / "other") + " && zip -q -r " + ShellQuote(other) + " x"), 0);
  const auto zip = ZipFileOf(fArchive);

  zip->Add(fBase / "single.txt", "");
  zip->Add(fBase / "more", "copied");
  // The source lies inside the archive being changed. docs is only implied there, yet its copy is
  // expected below as a stored entry, "docs copy/".
  zip->Add(fArchive + "/docs", "docs copy");
  zip->Add(other + "/x/y.txt", "from other/y.txt");
  zip->Add(other + "/x", "whole x");
  zip->Add(fBase / "single.txt", "top.txt"); // replaces the entry of that name
  ASSERT_TRUE(PassesUnzipTest(fArchive));
  std::vector<std::string> names = ZipinfoNames(fArchive);
  for (const char* expected :
       {"single.txt", "copied/", "copied/a.txt", "copied/deep/", "copied/deep/b.txt", "docs copy/",
        "docs copy/sub/r.txt", "docs copy/notes.md", "from other/y.txt", "whole x/",
        "whole x/y.txt", "top.txt"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  // A ZIP archive can hold one name twice, so finding top.txt is not enough: a count of 1 shows
  // that the old entry went.
  EXPECT_EQ(std::count(names.begin(), names.end(), "top.txt"), 1);
  EXPECT_EQ(ReadAll(*zip->GetStream("top.txt")), "single");
  EXPECT_EQ(ReadAll(*zip->GetStream("docs copy/sub/r.txt")), "the report");
  EXPECT_EQ(ReadAll(*zip->GetStream("whole x/y.txt")), "from the other archive");

  // Stores the missing parents too: a/ and a/b/ as well as a/b/c/.
  zip->AddFolder("c", "a/b");
  zip->Delete("docs copy/");
  zip->Rename("copied/", "renamed");
  ASSERT_TRUE(PassesUnzipTest(fArchive));
  names = ZipinfoNames(fArchive);
  for (const char* expected : {"a/", "a/b/", "a/b/c/", "renamed/", "renamed/a.txt",
                               "renamed/deep/b.txt"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  for (const std::string& name : names) {
    EXPECT_FALSE(name.starts_with("docs copy/")) << name;
    EXPECT_FALSE(name.starts_with("copied/")) << name;
  }
  // The object sees each change at once: the stored names in their order,
  // then the folders only implied ("docs/" of the first entries).
  const std::vector<std::string> listed = zip->GetFileNames();
  // Fatal on purpose: the lines below step names.size() places into listed, which would run past
  // the end of a shorter list.
  ASSERT_GE(listed.size(), names.size());
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + names.size()), names);
  // Searches only behind the stored names, which shows that docs/ is listed as an implied folder.
  EXPECT_NE(std::find(listed.begin() + names.size(), listed.end(), "docs/"), listed.end());
  EXPECT_EQ(ReadAll(*zip->GetStream("renamed/deep/b.txt")), "beta");

  zip->ExtractFiles(fBase / "out", "*.md");
  EXPECT_EQ(ReadFile(fBase / "out/docs/notes.md"), "notes");
  EXPECT_FALSE(Exists(fBase / "out/top.txt"));
  try {
    zip->Add(fBase / "nothing here", "x");
    FAIL() << "added what is not there";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_PATH_NOT_FOUND);
  }
  EXPECT_TRUE(PassesUnzipTest(fArchive));
}

TEST_F(ZipFileTest, AMissingArchiveIsMadeEmptyAndAFileThatIsNoneSaysSo) {
  const std::string fresh = fBase / "fresh.zip";
  // Asking for the names is enough to create the file.
  EXPECT_TRUE(ZipFileOf(fresh)->GetFileNames().empty());
  EXPECT_TRUE(Exists(fresh));
  // unzip calls an empty archive a failure; Python's reader takes it.
  EXPECT_EQ(Shell("python3 -c 'import sys, zipfile; sys.exit(len(zipfile.ZipFile(sys.argv[1]).namelist()))' " +
                  ShellQuote(fresh)),
            0);
  WriteFile(fBase / "text.zip", "this is no archive");
  try {
    ZipFileOf(fBase / "text.zip")->GetFileNames();
    FAIL() << "read a text as an archive";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), 618u) << e.what();
  }
  EXPECT_EQ(ReadFile(fBase / "text.zip"), "this is no archive") << "nothing is written over it";
}

} // namespace
} // namespace norvane
