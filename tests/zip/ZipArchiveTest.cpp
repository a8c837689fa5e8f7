// ZIP archives against Info-ZIP and Python: what we write passes unzip -t,
// zipinfo and python3 -m zipfile -t; what zip -D, zip -Z bzip2 and UTF-8
// names make reads back with its implied folders; hostile entry names are
// refused on extraction; a cancelled or failed write leaves the old archive
// byte for byte.
#include "tests/support/ShellCommands.h"
#include "tests/support/TempFiles.h"

#include "foundation/Exceptions.h"
#include "platform/ErrorCodes.h"
#include "services/Progress.h"
#include "zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace norvane {
namespace {

using namespace test;

// Tagging implied folders in the string lets one vector comparison check names, order and the
// Implied flag together.
std::vector<std::string> Names(const std::vector<TZipEntry>& pEntries) {
  std::vector<std::string> names;
  for (const auto& entry : pEntries)
    names.push_back(entry.Name + (entry.Implied ? " (implied)" : ""));
  return names;
}

// sha256sum prints 64 hex digits and then the file name; cutting the name off leaves a digest that
// depends on the content alone.
std::string Sha(const std::string& pPath) {
  std::string output;
  Shell("sha256sum " + ShellQuote(pPath), &output);
  return output.substr(0, 64);
}

TEST(ZipArchive, WhatWeWritePassesUnzipZipinfoAndPython) {
  TTempFolder base;
  WriteFile(base / "src/a.txt", std::string(5000, 'a'));
  WriteFile(base / "src/süß €.txt", "utf8");
  const std::string archive = base / "out.zip";
  {
    // The block ends the writer's lifetime before a second writer opens the same path below.
    TZipArchiveWriter writer(archive);
    EXPECT_FALSE(writer.Appending());
    writer.AddFile(base / "src/a.txt", "docs/a.txt", false);
    writer.AddFile(base / "src/süß €.txt", "docs/süß €.txt", false);
    writer.AddFolder("docs/empty");
    // With false as the last argument a name already added in this session is refused at once, not
    // at the commit. The writer stays usable afterwards: the commit succeeds and docs/a.txt is
    // stored once.
    EXPECT_THROW(writer.AddFile(base / "src/a.txt", "docs/a.txt", false), EOSError);
    ASSERT_TRUE(writer.Commit(nullptr));
  }
  // Appended, renamed: the result is checked again.
  {
    TZipArchiveWriter writer(archive);
    EXPECT_TRUE(writer.Appending());
    // The rename frees docs/a.txt within the same session, so the AddFile after it is accepted
    // although replacing is off. Swapping the two calls would make the add collide with the old
    // entry.
    writer.RenameEntry("docs/a.txt", "docs/a (old).txt");
    writer.AddFile(base / "src/a.txt", "docs/a.txt", false);
    ASSERT_TRUE(writer.Commit(nullptr));
  }
  std::string output;
  EXPECT_EQ(Shell("unzip -t " + ShellQuote(archive), &output), 0) << output;
  EXPECT_EQ(Shell("python3 -m zipfile -t " + ShellQuote(archive), &output), 0) << output;
  ASSERT_EQ(Shell("zipinfo -v " + ShellQuote(archive), &output), 0) << output;
  // In the DOS attribute byte 10 hex marks a folder and 20 hex an ordinary file with its archive
  // bit set, so docs/empty and the files must be told apart in the external attributes, not just
  // by the trailing slash.
  EXPECT_NE(output.find("MS-DOS file attributes (10 hex):"), std::string::npos) << output;
  EXPECT_NE(output.find("MS-DOS file attributes (20 hex):"), std::string::npos) << output;
  ASSERT_EQ(Shell("python3 -c 'import sys,zipfile; print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' " +
                      ShellQuote(archive),
                  &output),
            0);
  // namelist() keeps the order of the central directory. The renamed entry therefore holds its old
  // first place, and the docs/a.txt added in the second session comes last.
  EXPECT_EQ(Lines(output), (std::vector<std::string>{"docs/a (old).txt", "docs/süß €.txt",
                                                     "docs/empty/", "docs/a.txt"}));
  const auto entries = ListZipEntries(archive);
  const int found = FindZipEntry(entries, "docs/a.txt");
  // A failed lookup gives -1, so the test has to end here before the result is used as an index.
  ASSERT_GE(found, 0);
  EXPECT_EQ(entries[found].Size, 5000);
}

TEST(ZipArchive, InfoZipArchivesReadBackWithTheirImpliedFolders) {
  TTempFolder base;
  WriteFile(base / "t/docs/sub/r.txt", "r");
  WriteFile(base / "t/docs/Übersicht.txt", "u");
  struct TCase {
    // Spliced into the command unquoted, so that "-D -Z bzip2" reaches zip as three separate
    // arguments.
    std::string Flags;
    std::vector<std::string> Expected;
  };
  // With -D zip stores no folder records, so docs/ and docs/sub/ exist only as prefixes of file
  // names. They are expected after the stored entries, parent before child. Without -D they are
  // stored entries and carry no mark. Sorting by bytes puts "sub" before "Übersicht", because the
  // first byte of Ü in UTF-8 is above the ASCII letters.
  const std::vector<TCase> cases = {
      {"-D", {"docs/sub/r.txt", "docs/Übersicht.txt", "docs/ (implied)", "docs/sub/ (implied)"}},
      {"-D -Z bzip2",
       {"docs/sub/r.txt", "docs/Übersicht.txt", "docs/ (implied)", "docs/sub/ (implied)"}},
      {"", {"docs/", "docs/sub/", "docs/sub/r.txt", "docs/Übersicht.txt"}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Flags);
    const std::string archive = base / "made.zip";
    // zip updates an archive that already exists, so one left by the previous case would mix its
    // entries and their order into this one.
    std::filesystem::remove(archive);
    std::string output;
    // Sorted input, so the order of the entries is known.
    ASSERT_EQ(Shell("cd " + ShellQuote(base / "t") + " && find docs -print | LC_ALL=C sort | " +
                        "zip -q " + test.Flags + " " + ShellQuote(archive) + " -@",
                    &output),
              0)
        << output;
    auto names = Names(ListZipEntries(archive));
    EXPECT_EQ(names, test.Expected);
    // The contents arrive too, bzip2 included.
    TTempFolder out;
    // The folder x does not exist yet; the extraction has to create its target as well as the
    // folders inside it.
    const auto result = ExtractZip(archive, out / "x");
    EXPECT_TRUE(result.Failed.empty());
    EXPECT_EQ(ReadFile(out / "x/docs/sub/r.txt"), "r");
    EXPECT_EQ(ReadFile(out / "x/docs/Übersicht.txt"), "u");
  }
}

TEST(ZipArchive, LookupsMatchTheExactNameBeforeIgnoringCase) {
  const std::vector<TZipEntry> entries = {
      {"A.txt", false, false, 1, 0}, {"a.txt", false, false, 2, 0}, {"docs/", true, false, 0, 0},
      {"a.txt.bak", false, false, 3, 0}};
  EXPECT_EQ(FindZipEntry(entries, "a.txt"), 1);
  EXPECT_EQ(FindZipEntry(entries, "A.txt"), 0);
  // Neither spelling matches exactly, so the first entry that matches without regard to case wins:
  // index 0, not 1.
  EXPECT_EQ(FindZipEntry(entries, "A.TXT"), 0);
  // A folder is found without its trailing slash.
  EXPECT_EQ(FindZipEntry(entries, "docs"), 2);
  // "a.tx" is the beginning of two names here, yet a beginning alone is no match.
  EXPECT_EQ(FindZipEntry(entries, "a.tx"), -1);
}

TEST(ZipArchive, HostileEntryNamesAreRefusedAndNothingLandsOutside) {
  TTempFolder base;
  const std::string archive = base / "evil.zip";
  std::string output;
  // The quoted 'EOF' keeps the shell from expanding anything in the script, and the archive path
  // arrives as sys.argv[1]. create_system 3 means Unix, which makes the upper 16 bits of
  // external_attr a file mode: 0o120777 is a symbolic link, and the entry's content, /etc, is its
  // target.
  ASSERT_EQ(Shell("python3 - " + ShellQuote(archive) + " <<'EOF'\n"
                  "import sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                  "z.writestr('../evil', 'x')\n"
                  "z.writestr('/tmp/abs-evil', 'x')\n"
                  "z.writestr('ok/../../evil2', 'x')\n"
                  "z.writestr('ok/fine.txt', 'fine')\n"
                  "link = zipfile.ZipInfo('ok/link')\n"
                  "link.create_system = 3\n"
                  "link.external_attr = (0o120777 << 16)\n"
                  "z.writestr(link, '/etc')\n"
                  "z.close()\n"
                  "EOF\n",
                  &output),
            0)
      << output;
  // The default options are used, under which a link entry is refused too. A refusal does not end
  // the run: ok/fine.txt comes after three refused names and is still written, and the failures
  // are listed in archive order.
  const auto result = ExtractZip(archive, base / "out/x");
  EXPECT_EQ(result.Written, (std::vector<std::string>{"ok/fine.txt"}));
  ASSERT_EQ(result.Failed.size(), 4u);
  EXPECT_EQ(result.Failed[0].first, "../evil");
  EXPECT_EQ(result.Failed[1].first, "/tmp/abs-evil");
  EXPECT_EQ(result.Failed[2].first, "ok/../../evil2");
  EXPECT_EQ(result.Failed[3].first, "ok/link");
  // The target is two levels below the temporary folder, so "../evil" taken literally from out/x
  // would land here, still inside the folder the test owns.
  EXPECT_FALSE(Exists(base / "out/evil"));
  EXPECT_FALSE(Exists(base / "evil2"));
  EXPECT_FALSE(Exists("/tmp/abs-evil"));
  EXPECT_FALSE(Exists(base / "out/x/ok/link"));
  EXPECT_EQ(ReadFile(base / "out/x/ok/fine.txt"), "fine");
}

TEST(ZipArchive, AFlippedCrcFailsTheEntryAndLeavesNoPartialFile) {
  TTempFolder base;
  WriteFile(base / "t/data.txt", std::string(2000, 'd'));
  const std::string archive = base / "bad.zip";
  // -0 stores the content uncompressed, so the run of d's stands in the archive as it is and the
  // script below can find it.
  ASSERT_EQ(Shell("cd " + ShellQuote(base / "t") + " && zip -q -0 " + ShellQuote(archive) + " data.txt"), 0);
  // The stored content's first byte changed: the CRC no longer matches.
  ASSERT_EQ(Shell("python3 - " + ShellQuote(archive) + " <<'EOF'\n"
                  "import sys\n"
                  "data = bytearray(open(sys.argv[1], 'rb').read())\n"
                  "at = data.index(b'dddd')\n"
                  "data[at] ^= 1\n"
                  "open(sys.argv[1], 'wb').write(data)\n"
                  "EOF\n"),
            0);
  std::string output;
  // Flipping the lowest bit turns 'd' (0x64) into 'e' (0x65) and leaves every length and offset as
  // it was, so the archive still opens and the checksum is what fails. Having unzip reject it
  // first shows that the damage took effect.
  EXPECT_NE(Shell("unzip -t " + ShellQuote(archive), &output), 0) << "unzip sees the bad CRC: " << output;
  const auto result = ExtractZip(archive, base / "out");
  ASSERT_EQ(result.Failed.size(), 1u);
  // Just the number in parentheses is compared, so the wording of the message may change.
  EXPECT_NE(result.Failed[0].second.find("(13)"), std::string::npos) << result.Failed[0].second;
  EXPECT_FALSE(Exists(base / "out/data.txt"));
}

TEST(ZipArchive, ReadingAMissingArchiveRaisesAndCreatesNothing) {
  TTempFolder base;
  try {
    ListZipEntries(base / "none.zip");
    // FAIL returns from the test, so the checks below run only after the expected exception.
    FAIL() << "no error";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_FILE_NOT_FOUND);
  }
  EXPECT_FALSE(Exists(base / "none.zip"));
  WriteFile(base / "text.zip", "no archive");
  // A file that is no archive is refused in the constructor, before anything can be added, and its
  // content has to survive the attempt.
  EXPECT_THROW(TZipArchiveWriter writer(base / "text.zip"), EOSError);
  EXPECT_EQ(ReadFile(base / "text.zip"), "no archive");
}

TEST(ZipArchive, ACancelledWriteLeavesTheOldArchiveByteForByteAndNoNewFile) {
  TTempFolder base;
  WriteFile(base / "a.txt", "a");
  WriteFile(base / "b.txt", std::string(200000, 'b'));
  const std::string archive = base / "keep.zip";
  {
    TZipArchiveWriter writer(archive);
    writer.AddFile(base / "a.txt", "a.txt", false);
    ASSERT_TRUE(writer.Commit(nullptr));
  }
  const std::string before = Sha(archive);
  // The callback compares before it counts: with 0 the first poll already cancels (0 >= 0), with 1
  // the first passes (0 >= 1 is false) and the second cancels. This relies on Commit polling at
  // least twice for these two files.
  for (int cancelAfter : {0, 1}) {
    SCOPED_TRACE(cancelAfter);
    int polls = 0;
    TZipArchiveWriter writer(archive);
    writer.AddFile(base / "b.txt", "b.txt", false);
    // Replacing a.txt next to adding b.txt makes the cancelled write cover a change to an existing
    // entry as well as a new one.
    writer.AddFile(base / "a.txt", "a.txt", true);
    EXPECT_FALSE(writer.Commit([&] { return polls++ >= cancelAfter; }));
  }
  // Hashed after the loop, when both writers are gone, so anything their destructors do to the
  // archive would show as well.
  EXPECT_EQ(Sha(archive), before);
  EXPECT_EQ(Shell("unzip -t " + ShellQuote(archive)), 0);
  {
    // No archive exists at this path, so the cancel must leave no file at all, which the listing
    // below confirms.
    TZipArchiveWriter writer(base / "new.zip");
    writer.AddFile(base / "a.txt", "a.txt", false);
    EXPECT_FALSE(writer.Commit([] { return true; }));
  }
  std::string listing;
  // ls -A includes hidden names, so a leftover temporary file in this folder would show up
  // whatever it is called.
  Shell("ls -A " + ShellQuote(base.Path()), &listing);
  EXPECT_EQ(Lines(listing), (std::vector<std::string>{"a.txt", "b.txt", "keep.zip"}));
}

// A file added under a transfer that watches it tells its bytes as the
// commit writes them (all of them, once), and the archive passes unzip -t
// with the file whole; a transfer that asks to stop during the file
// cancels the commit and leaves the old archive byte for byte.
TEST(ZipArchive, AWatchedFileTellsItsBytesAndItsStopCancelsTheWrite) {
  TTempFolder base;
  const std::string large = base / "large.bin";
  // Random bytes hardly compress, so the entry stays about as large as its source.
  ASSERT_EQ(Shell("head -c 3000000 /dev/urandom > " + ShellQuote(large)), 0);
  WriteFile(base / "kept.txt", "kept");
  const std::string archive = base / "out.zip";
  {
    TZipArchiveWriter writer(archive);
    writer.AddFile(base / "kept.txt", "kept.txt", false);
    ASSERT_TRUE(writer.Commit(nullptr));
  }
  const std::string before = Sha(archive);
  // The stopped run has to come first: it compares the archive with the hash taken before the
  // loop, and the completed run changes the archive.
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "to its end");
    uint64_t told = 0;
    bool stopped = false;
    // The transfer is not passed to the writer; it takes effect by being alive when the file is
    // added. Declared before the writer, it is also destroyed after it, so its callback and the
    // counters it captures remain valid throughout the commit.
    const TContentTransfer transfer([&](uint64_t pBytes) {
      told += pBytes;
      stopped = stop && told > 0;
      return !stopped;
    });
    TZipArchiveWriter writer(archive);
    writer.AddFile(large, "docs/large.bin", false);
    // The same flag answers the commit's own poll, so the transfer and the cancel question agree
    // about the stop.
    const bool committed = writer.Commit([&] { return stopped; });
    EXPECT_EQ(committed, !stop);
    if (stop) {
      EXPECT_GT(told, 0u);
      // The callback stops at the first bytes it is told of, so a total below the file's size
      // proves that the bytes are reported in pieces and not in one call at the end.
      EXPECT_LT(told, 3000000u) << "the write stopped inside the file";
      EXPECT_EQ(Sha(archive), before);
    } else {
      EXPECT_EQ(told, 3000000u);
      EXPECT_EQ(Shell("unzip -tq " + ShellQuote(archive)), 0);
      // The pipeline's exit status is that of cmp, so 0 means the unpacked bytes equal the source.
      EXPECT_EQ(Shell("unzip -p " + ShellQuote(archive) + " docs/large.bin | cmp - " +
                      ShellQuote(large)),
                0);
    }
  }
  std::string listing;
  Shell("ls -A " + ShellQuote(base.Path()), &listing);
  EXPECT_EQ(listing, "kept.txt\nlarge.bin\nout.zip\n") << "no temporary archive is left";
}

TEST(ZipArchive, PackedTreesKeepTheirLinksModesAndTimesAndPassInfoZip) {
  TTempFolder base;
  MakeAwkwardTree(base / "tree");
  WriteFile(base / "single.txt", "single\n");
  // Mode and time are set before packing, to values a freshly written file would not have by
  // chance. Otherwise the comparison after extraction could pass without anything being restored.
  std::filesystem::permissions(base / "tree/plain.txt", std::filesystem::perms::owner_all);
  ASSERT_EQ(Shell("touch -h -d '2001-02-03 04:05:06' " + ShellQuote(base / "tree/plain.txt")), 0);
  const std::string archive = base / "packed.zip";
  const auto outcomes =
      AddToZipArchive(archive, {base / "tree", base / "single.txt"}, false, nullptr);
  // There is one outcome for each path passed in, not one for each file below it.
  ASSERT_EQ(outcomes.size(), 2u);
  for (const TZipOutcome& outcome : outcomes)
    EXPECT_FALSE(outcome.Failed()) << outcome.ErrorText;
  std::string output;
  EXPECT_EQ(Shell("unzip -t " + ShellQuote(archive), &output), 0) << output;
  EXPECT_EQ(Shell("python3 -m zipfile -t " + ShellQuote(archive), &output), 0) << output;

  TZipExtractOptions options;
  options.RestoreLinks = true;
  options.RestoreModesAndTimes = true;
  const auto result = ExtractZip(archive, base / "out", options);
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(result.Failed.empty()) << result.Failed.front().first;
  // --no-dereference makes diff compare the links themselves by their targets instead of following
  // them.
  EXPECT_EQ(Shell("diff -r --no-dereference " + ShellQuote(base / "tree") + " " + ShellQuote(base / "out/tree"),
                  &output),
            0)
      << output;
  EXPECT_TRUE(std::filesystem::is_symlink(base / "out/tree/link to plain"));
  EXPECT_TRUE(std::filesystem::is_directory(base / "out/tree/empty $dir"));
  // stat prints one line per file with the octal mode and the modification time in seconds, so two
  // equal lines mean that both were restored.
  ASSERT_EQ(Shell("stat -c '%a %Y' " + ShellQuote(base / "out/tree/plain.txt") + " " +
                      ShellQuote(base / "tree/plain.txt"),
                  &output),
            0);
  const auto lines = Lines(output);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(lines[0].substr(0, 4), "700 ");

  // A name in the archive already fails that item whole; replacing is asked for.
  WriteFile(base / "single.txt", "changed\n");
  const auto again = AddToZipArchive(archive, {base / "single.txt"}, false, nullptr);
  EXPECT_EQ(again.at(0).ErrorCode, ERROR_ALREADY_EXISTS);
  const auto replaced = AddToZipArchive(archive, {base / "single.txt"}, true, nullptr);
  EXPECT_FALSE(replaced.at(0).Failed()) << replaced.at(0).ErrorText;
  // Extracted with the default options this time: the tree's link is the single failure, and the
  // replaced single.txt still arrives with its new content.
  TTempFolder out;
  EXPECT_TRUE(ExtractZip(archive, out.Path()).Failed.size() == 1u); // the link, refused
  EXPECT_EQ(ReadFile(out / "single.txt"), "changed\n");

  // A missing folder of the archive: the creation fails, 1013, nothing made.
  try {
    AddToZipArchive(base / "no/x.zip", {base / "single.txt"}, false, nullptr);
    // Unlike FAIL, this records the failure and lets the rest of the test run.
    ADD_FAILURE() << "no error";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), 1013u);
  }
  EXPECT_FALSE(Exists(base / "no"));
  // A cancel before the write: every item says so, the archive stays.
  const std::string before = Sha(archive);
  // Replacing is allowed here, so the names already in the archive cannot be the reason for the
  // failure; the cancel is.
  const auto cancelled = AddToZipArchive(archive, {base / "tree"}, true, [] { return true; });
  EXPECT_EQ(cancelled.at(0).ErrorCode, ERROR_CANCELLED);
  EXPECT_EQ(Sha(archive), before);
}

TEST(ZipArchive, RestoredLinksNeverCarryALaterEntryOutside) {
  TTempFolder base;
  const std::string archive = base / "links.zip";
  std::filesystem::create_directories(base / "outside");
  std::string output;
  // The order of the entries matters: lnk is restored as a link to the outside folder first, then
  // one entry tries to pass through it and another reuses its name. zipfile only warns about the
  // duplicate name, so the script still exits with 0.
  ASSERT_EQ(Shell("python3 - " + ShellQuote(archive) + " " + ShellQuote(base / "outside") + " <<'EOF'\n"
                  "import sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                  "z.writestr('../climb.txt', 'x')\n"
                  "link = zipfile.ZipInfo('lnk')\n"
                  "link.create_system = 3\n"
                  "link.external_attr = (0o120777 << 16)\n"
                  "z.writestr(link, sys.argv[2])\n"
                  "z.writestr('lnk/through.txt', 'x')\n"
                  "z.writestr('lnk', 'again')\n"
                  "z.close()\n"
                  "EOF\n",
                  &output),
            0)
      << output;
  TZipExtractOptions options;
  options.RestoreLinks = true;
  const auto result = ExtractZip(archive, base / "out", options);
  // The link itself is restored although its target lies outside the extraction folder; what is
  // refused is writing through it.
  EXPECT_EQ(result.Written, (std::vector<std::string>{"lnk"}));
  ASSERT_EQ(result.Failed.size(), 3u);
  // The first failure is "../climb.txt", which precedes the link in the archive, so its code is
  // the one reported.
  EXPECT_EQ(result.FirstErrorCode, ERROR_INVALID_NAME);
  EXPECT_EQ(result.Failed[1].first, "lnk/through.txt");
  // The second "lnk" is a file entry: it is not written through the link.
  EXPECT_EQ(result.Failed[2].first, "lnk");
  EXPECT_TRUE(std::filesystem::is_symlink(base / "out/lnk"));
  EXPECT_TRUE(std::filesystem::is_empty(base / "outside"));
  EXPECT_FALSE(Exists(base / "climb.txt"));
}

TEST(ZipArchive, TakenNamesAreSettledByTheQuestion) {
  TTempFolder base;
  WriteFile(base / "src/t.txt", "entry");
  const std::string archive = base / "t.zip";
  {
    TZipArchiveWriter writer(archive);
    writer.AddFile(base / "src/t.txt", "sub/t.txt", false);
    ASSERT_TRUE(writer.Commit(nullptr));
  }
  struct TCase {
    const char* Name;
    // Rename gives the new file name within the entry's own folder: "t (2).txt" ends up in sub/. A
    // name that climbs out of that folder fails the entry, whereas a skip does not count as a
    // failure.
    TZipEntryAnswer Answer;
    bool Asking;
    std::string Kept;    // sub/t.txt afterwards
    std::string Renamed; // sub/t (2).txt afterwards, "" when missing
    bool Fails;
  };
  const std::vector<TCase> cases = {
      {"replace", {TZipEntryAction::zaReplace, {}}, true, "entry", "", false},
      {"skip", {TZipEntryAction::zaSkip, {}}, true, "mine", "", false},
      {"rename", {TZipEntryAction::zaRename, "t (2).txt"}, true, "mine", "entry", false},
      {"rename out", {TZipEntryAction::zaRename, "../t.txt"}, true, "mine", "", true},
      {"fail", {TZipEntryAction::zaFail, {}}, true, "mine", "", true},
      {"no question", {}, false, "mine", "", true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TTempFolder out;
    WriteFile(out / "sub/t.txt", "mine");
    std::vector<std::string> asked;
    TZipExtractOptions options;
    // Without a question the callback stays empty, and a taken name then fails the entry and
    // leaves the existing file alone.
    if (test.Asking)
      options.Ask = [&](const std::string& pTarget, uint64_t pSize, int64_t) {
        asked.push_back(pTarget + " " + std::to_string(pSize));
        return test.Answer;
      };
    const auto result = ExtractZip(archive, out.Path(), options);
    EXPECT_EQ(result.Failed.size(), test.Fails ? 1u : 0u);
    // The question is put once, with the full target path and the size of the entry: 5 for
    // "entry", not the 4 bytes of "mine" on disk.
    if (test.Asking)
      EXPECT_EQ(asked, (std::vector<std::string>{out / "sub/t.txt 5"}));
    EXPECT_EQ(ReadFile(out / "sub/t.txt"), test.Kept);
    EXPECT_EQ(Exists(out / "sub/t (2).txt") ? ReadFile(out / "sub/t (2).txt") : "", test.Renamed);
    // This is where "../t.txt" would lead from sub/. It lies inside the extraction folder, yet the
    // rename must not reach it.
    EXPECT_FALSE(Exists(out / "t.txt"));
  }
  // A cancel stops before the next entry.
  TTempFolder out;
  TZipExtractOptions options;
  options.Cancelled = [] { return true; };
  const auto result = ExtractZip(archive, out.Path(), options);
  EXPECT_TRUE(result.Cancelled);
  EXPECT_TRUE(result.Written.empty());
  // The cancel is already set at the first question, so not even the entry's parent folder is
  // created.
  EXPECT_FALSE(Exists(out / "sub"));
}

} // namespace
} // namespace norvane
