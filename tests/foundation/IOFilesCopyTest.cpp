// Copying, moving, links, shortcuts and numbered backups on real files: what
// a copy carries over (checked with stat(1) and cmp(1)), moves that must lose
// neither file when the target exists or the move fails, the confirmation
// before a replaced link, links left behind, and the backup rotation table.
#include "foundation/IOFilesCopy.h"

#include "foundation/IODirectory.h"
#include "foundation/IOFilesMetadata.h"
#include "platform/Exceptions.h"
#include "platform/FileCopy.h"
#include "tests/platform/FileSystemTestSupport.h"

#include <ctime>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace norvane {
namespace {

using fstest::CodeOf;
using fstest::Exists;
using fstest::ReadFile;
using fstest::RunCommand;
using fstest::ShellQuote;
using fstest::TTempDir;
using fstest::WriteFile;

// stat without -L describes a symbolic link itself, not its target; the link tests depend on that.
std::string Stat(const std::string& pFormat, const std::string& pPath) {
  return RunCommand("stat -c " + ShellQuote(pFormat) + " " + ShellQuote(pPath));
}

// Sets whole seconds, which compare exactly with stat's %X and %Y. AT_SYMLINK_NOFOLLOW makes it
// change a link's own times. The ASSERT leaves just this helper, so a failure is recorded but the
// calling test goes on.
void SetTimes(const std::string& pPath, time_t pAccess, time_t pWrite) {
  const struct timespec times[2] = {{pAccess, 0}, {pWrite, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, pPath.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A raw POSIX ACL: owner rw, user nobody r, group r, mask r, others none.
std::string NobodyReadsAcl() {
  std::string acl;
  const auto put16 = [&](uint16_t v) { acl.append(reinterpret_cast<const char*>(&v), 2); };
  const auto put32 = [&](uint32_t v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
  // The header holds the format version; after it come eight bytes per entry: tag, permissions and
  // id. Five entries make 4 + 5 * 8 = 44 bytes.
  put32(2);
  // Order matters: the kernel accepts entries in the sequence owner, named user, group, mask,
  // others. The mask is mandatory once a named user is present. Entries that name nobody carry
  // 0xFFFFFFFF as their id.
  const struct {
    uint16_t Tag;
    uint16_t Perm;
    uint32_t Id;
  } entries[] = {{1, 6, 0xFFFFFFFF},
                 {2, 4, fstest::cNobody},
                 {4, 4, 0xFFFFFFFF},
                 {0x10, 4, 0xFFFFFFFF},
                 {0x20, 0, 0xFFFFFFFF}};
  for (const auto& entry : entries) {
    put16(entry.Tag);
    put16(entry.Perm);
    put32(entry.Id);
  }
  return acl;
}

// Returns an empty string if the attribute is absent, cannot be read or does not fit in the
// buffer. 256 bytes leave room for 31 entries after the 4-byte header, well above the five used
// here.
std::string ReadAcl(const std::string& pPath) {
  char buffer[256];
  const ssize_t got = ::getxattr(pPath.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
  return got < 0 ? std::string() : std::string(buffer, static_cast<size_t>(got));
}

// Gives each test its own folder, plus a folder on a second file system where the machine has one.
class IOFilesCopyTest : public ::testing::Test {
protected:
  TTempDir fDir;

  // Empty if no second file system is available. Callers must check for that and skip, or leave
  // out the case, before building a path from it.
  std::string OtherFileSystemFolder() { return fOther.PathBeside(fDir.Path()); }

private:
  fstest::TOtherFileSystemDir fOther;
};

// ---------------------------------------------------------------------------
// Copy

TEST_F(IOFilesCopyTest, CopyRefusesEmptyPaths) {
  // Neither "x" exists, so the argument check has to come before the file system is touched;
  // otherwise the second pair would report a missing source.
  for (const auto& [source, target] :
       std::vector<std::pair<std::string, std::string>>{{"", fDir / "x"}, {fDir / "x", ""}}) {
    try {
      CopyFileLongPath(source, target, false);
      ADD_FAILURE() << "no exception";
    } catch (const EArgumentException& error) {
      EXPECT_STREQ(error.what(), "The parameters pFromFile and pToFile may not be empty.");
    }
  }
}

TEST_F(IOFilesCopyTest, CopyCreatesAMissingTargetFolder) {
  const std::string source = fDir / "file";
  WriteFile(source, "content");
  // Two folder levels are missing, so creating just the direct parent would not be enough.
  CopyFileLongPath(source, fDir / "new/deeper/file", true);
  EXPECT_EQ(ReadFile(fDir / "new/deeper/file"), "content");
}

TEST_F(IOFilesCopyTest, CopyOntoAFolderCopiesIntoIt) {
  const std::string source = fDir / "file";
  WriteFile(source, "content");
  fstest::MakeDir(fDir / "folder");
  // If the target is an existing folder, the source's file name is appended to it, even though the
  // caller gave no name.
  CopyFileLongPath(source, fDir / "folder", false);
  EXPECT_EQ(ReadFile(fDir / "folder/file"), "content");
}

TEST_F(IOFilesCopyTest, CopyWithKeepTimesLeavesTheTargetFolderAsItWas) {
  const std::string source = fDir / "file";
  WriteFile(source, std::string(100000, 'k'));
  SetTimes(source, 1300000000, 1200000000);
  fstest::MakeDir(fDir / "target");
  SetTimes(fDir / "target", 1100000000, 1100000000);
  // Recorded before the copy, because copying reads the source and may move its access time on.
  const std::string expected = Stat("%a %Y %X", source);
  // The last three arguments are fail-if-exists, copy security and keep times.
  CopyFileLongPath(source, fDir / "target/file", false, false, true);
  EXPECT_EQ(Stat("%a %Y %X", fDir / "target/file"), expected);
  // Adding an entry sets a folder's write time to now, so the copy has to restore the folder's
  // times after the new file is in place.
  EXPECT_EQ(Stat("%Y", fDir / "target"), "1100000000");
  EXPECT_EQ(RunCommand("cmp " + ShellQuote(source) + " " + ShellQuote(fDir / "target/file") +
                       " && echo same"),
            "same");
}

TEST_F(IOFilesCopyTest, CopyFailIfExistsKeepsTheTarget) {
  WriteFile(fDir / "a", "new");
  WriteFile(fDir / "b", "old");
  // The third argument forbids replacing. The old content must survive, so the target may not be
  // truncated before the check.
  EXPECT_EQ(CodeOf([&] { CopyFileLongPath(fDir / "a", fDir / "b", true); }), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadFile(fDir / "b"), "old");
  EXPECT_EQ(CodeOf([&] { CopyFileLongPath(fDir / "missing", fDir / "c", true); }),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(IOFilesCopyTest, CopySecurityCarriesOwnerModeAndAcl) {
  if (!fstest::RunningAsRoot())
    GTEST_SKIP() << "giving a copy another owner needs root";
  const std::string source = fDir / "file";
  WriteFile(source, "secret");
  ASSERT_EQ(::chown(source.c_str(), fstest::cNobody, fstest::cNobody), 0);
  ::chmod(source.c_str(), 0640);
  const std::string acl = NobodyReadsAcl();
  if (::setxattr(source.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no POSIX ACLs on " << fDir.Path();
  // With an ACL present, the group digit of %a shows the ACL mask. Mask r gives 640, the same as
  // the plain mode set above, so a lost ACL would not show in this comparison; that is why the ACL
  // bytes are compared as well.
  const std::string expected = Stat("%u %g %a", source);
  CopyFileLongPath(source, fDir / "secured", false, true, false);
  EXPECT_EQ(Stat("%u %g %a", fDir / "secured"), expected);
  // The source surely has an ACL here, as setxattr succeeded, so this cannot pass by comparing two
  // empty strings.
  EXPECT_EQ(ReadAcl(fDir / "secured"), ReadAcl(source));
  CopyFileLongPath(source, fDir / "plain", false, false, false);
  EXPECT_EQ(Stat("%u", fDir / "plain"), "0"); // no security asked: the copier owns it
}

TEST_F(IOFilesCopyTest, CopySecurityFailureSaysWhichStepFailed) {
  const std::string source = fDir / "file";
  WriteFile(source, "x");
  ::chmod(source.c_str(), 0644);
  // The folder is open to all so that the unprivileged user can create the copy. The chmod after
  // it sets the mode whatever the umask took away.
  fstest::MakeDir(fDir / "out", 0777);
  ::chmod((fDir / "out").c_str(), 0777);
  // The unprivileged user may read the source and write into the folder, so the data can be
  // copied; what must fail is giving the copy the source's owner. The message travels back as the
  // function's result.
  const std::string result = fstest::RunUnprivileged(fDir.Path(), [&]() -> std::string {
    try {
      CopyFileLongPath(source, fDir / "out/copy", false, true, false);
      return "copied";
    } catch (const EOSError& error) {
      return error.what();
    }
  });
  // Without root the source and the copy belong to the same user, so setting the owner has nothing
  // to fail on and the result says nothing.
  if (!fstest::RunningAsRoot())
    GTEST_SKIP() << "needs a file of another owner";
  // rfind with position 0 tests for a prefix. What follows it is not compared.
  EXPECT_EQ(result.rfind("file owner could not be set. ", 0), 0u) << result;
}

// ---------------------------------------------------------------------------
// Move

TEST_F(IOFilesCopyTest, MoveRefusesEmptyPaths) {
  TFileCopyOptions options = TFileCopyOptions::Default();
  try {
    MoveFileWithOptions("", fDir / "x", options);
    ADD_FAILURE() << "no exception";
  } catch (const EArgumentException& error) {
    EXPECT_STREQ(error.what(), "The parameters pFileName and pNewFileName may not be empty.");
  }
}

TEST_F(IOFilesCopyTest, DefaultsNeverTakeOwnershipNorReplace) {
  // With MoveFlags 0 a caller has to ask for replacement by setting MOVEFILE_REPLACE_EXISTING, as
  // ReplacingALinkNeedsTheCallersYes does.
  const TFileCopyOptions options = TFileCopyOptions::Default();
  EXPECT_FALSE(options.TakeOwnershipOnAccessDenied);
  EXPECT_TRUE(options.CreateTargetFolder);
  EXPECT_EQ(options.MoveFlags, 0u);
  EXPECT_EQ(options.LinkType, TLinkType::ltNone);
  EXPECT_FALSE(options.ConfirmReparseTargetDeletion);
}

TEST_F(IOFilesCopyTest, FailedMoveOntoAnExistingFileChangesNeitherFile) {
  // Runs the same checks inside one file system and, where possible, across two. rename(2) cannot
  // cross file systems, so the second case has to take another way and could fail at another
  // point.
  std::vector<std::string> folders = {fDir.Path()};
  if (std::string other = OtherFileSystemFolder(); !other.empty())
    folders.push_back(other);
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const std::string source = fDir / "source";
    const std::string target = folder + "/target";
    WriteFile(source, "source");
    WriteFile(target, "target");
    SetTimes(source, 1000000000, 1000000000);
    SetTimes(target, 1500000000, 1500000000);
    // The same options as in the move across file systems below, which does carry times over, so a
    // failed move could wrongly apply them here too.
    TFileCopyOptions options =
        TFileCopyOptions::Create(false, true, TLinkType::ltNone, false, true, false, 0);
    // A move onto an existing file reports ERROR_ALREADY_EXISTS, whereas the copy above reports
    // ERROR_FILE_EXISTS. Callers that compare codes must handle both.
    EXPECT_EQ(CodeOf([&] { MoveFileWithOptions(source, target, options); }), ERROR_ALREADY_EXISTS);
    // The source's times must not land on the unrelated target (asked
    // before reading, which may move the access time on).
    EXPECT_EQ(Stat("%X %Y", target), "1500000000 1500000000");
    EXPECT_EQ(Stat("%Y", source), "1000000000");
    EXPECT_EQ(ReadFile(source), "source");
    EXPECT_EQ(ReadFile(target), "target");
    ::unlink(target.c_str());
    ::unlink(source.c_str());
  }
}

TEST_F(IOFilesCopyTest, MoveKeepsTimesAndTargetFolderTimesAcrossFileSystems) {
  const std::string other = OtherFileSystemFolder();
  if (other.empty())
    GTEST_SKIP() << "no second file system (/dev/shm)";
  const std::string source = fDir / "file";
  // An odd mode such as 0612 is unlikely to come from default permissions, so a match means that
  // it was carried over.
  WriteFile(source, std::string(300000, 'm'));
  ::chmod(source.c_str(), 0612);
  SetTimes(source, 1300000000, 1200000000);
  fstest::MakeDir(other + "/into");
  SetTimes(other + "/into", 1100000000, 1100000000);
  // Has to be taken now, because the source is gone after the move.
  const std::string expected = Stat("%a %X %Y", source);
  TFileCopyOptions options =
      TFileCopyOptions::Create(false, true, TLinkType::ltNone, false, true, false, 0);
  MoveFileWithOptions(source, other + "/into/file", options);
  EXPECT_FALSE(Exists(source));
  EXPECT_EQ(Stat("%a %X %Y", other + "/into/file"), expected);
  // The arriving file changes the folder's write time, so the move must put the old one back as
  // its last step there.
  EXPECT_EQ(Stat("%Y", other + "/into"), "1100000000");
}

TEST_F(IOFilesCopyTest, ReplacingALinkNeedsTheCallersYes) {
  const std::string source = fDir / "source";
  const std::string pointedTo = fDir / "pointed";
  const std::string link = fDir / "link";
  WriteFile(source, "source");
  WriteFile(pointedTo, "pointed");
  fstest::MakeLink(pointedTo, link);
  TFileCopyOptions options = TFileCopyOptions::Default();
  options.MoveFlags = MOVEFILE_REPLACE_EXISTING;
  // The replace flag alone is not enough for a link: with no callback set, the move is refused as
  // if the caller had said no.
  EXPECT_EQ(CodeOf([&] { MoveFileWithOptions(source, link, options); }), ERROR_SHARING_VIOLATION);
  std::vector<std::string> asked;
  // Records each question and answers no. The question must name the link itself, not the file it
  // points to, and must come once.
  options.ConfirmReparseTargetDeletion = [&](std::string_view pTarget) {
    asked.emplace_back(pTarget);
    return false;
  };
  EXPECT_EQ(CodeOf([&] { MoveFileWithOptions(source, link, options); }), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(asked, std::vector<std::string>{link});
  EXPECT_EQ(ReadFile(source), "source");
  // After the refusal the link is still a link, so it may not be removed before the answer is
  // known.
  EXPECT_EQ(GetReparseTag(link), IO_REPARSE_TAG_SYMLINK);
  options.ConfirmReparseTargetDeletion = [&](std::string_view) { return true; };
  MoveFileWithOptions(source, link, options);
  EXPECT_FALSE(Exists(source));
  // A tag of 0 means that the path is now an ordinary file: the link was replaced, not written
  // through.
  EXPECT_EQ(GetReparseTag(link), 0u);
  EXPECT_EQ(ReadFile(link), "source");
  EXPECT_EQ(ReadFile(pointedTo), "pointed"); // what the link pointed to is untouched
}

TEST_F(IOFilesCopyTest, MoveLeavesTheAskedLinkBehind) {
  struct TCase {
    TLinkType Asked;
    bool OtherFileSystem;
    TLinkType Made;
  };
  // ltAuto takes a hard link where it can and falls back to a symbolic one. Made is the kind
  // expected in the end, which differs from Asked just for ltAuto.
  const std::vector<TCase> cases = {
      {TLinkType::ltSymbolicLink, false, TLinkType::ltSymbolicLink},
      {TLinkType::ltHardLink, false, TLinkType::ltHardLink},
      {TLinkType::ltAuto, false, TLinkType::ltHardLink},
      {TLinkType::ltAuto, true, TLinkType::ltSymbolicLink}, // no hard link across file systems
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(EnumIdentifier(test.Asked)) + (test.OtherFileSystem ? " other" : ""));
    std::string folder = fDir.Path();
    if (test.OtherFileSystem) {
      folder = OtherFileSystemFolder();
      if (folder.empty())
        continue;
    }
    const std::string source = fDir / "source";
    const std::string target = folder + "/moved";
    WriteFile(source, "content");
    TFileCopyOptions options = TFileCopyOptions::Default();
    options.LinkType = test.Asked;
    MoveFileWithOptions(source, target, options);
    // MoveFileWithOptions writes the kind it made back into the options. The loop therefore builds
    // fresh options for each case; reused ones would no longer say ltAuto.
    EXPECT_EQ(options.LinkType, test.Made);
    EXPECT_EQ(ReadFile(source), "content"); // through the link
    EXPECT_EQ(ReadFile(target), "content");
    // Reading the content works through both kinds of link, so the tag is what tells them apart: a
    // hard link is an ordinary file with tag 0.
    EXPECT_EQ(GetReparseTag(source),
              test.Made == TLinkType::ltSymbolicLink ? IO_REPARSE_TAG_SYMLINK : 0u);
    ::unlink(source.c_str());
    ::unlink(target.c_str());
  }
}

TEST_F(IOFilesCopyTest, EmptiedSourceFoldersGoUpToTheOperationRoot) {
  fstest::MakeDir(fDir / "a");
  fstest::MakeDir(fDir / "a/b");
  WriteFile(fDir / "a/b/file", "x");
  TFileCopyOptions options = TFileCopyOptions::Default();
  options.DeleteEmptySourceFolder = true;
  // Sets where the upward removal ends. After the move, "a/b" is empty and goes, which empties
  // "a", so the count is 2; the root itself stays.
  options.OperationRoot = fDir.Path();
  MoveFileWithOptions(fDir / "a/b/file", fDir / "moved", options);
  EXPECT_EQ(options.RemovedFolderCount, 2);
  EXPECT_FALSE(Exists(fDir / "a"));
  EXPECT_TRUE(Exists(fDir.Path()));

  fstest::MakeDir(fDir / "full");
  WriteFile(fDir / "full/one", "1");
  WriteFile(fDir / "full/two", "2");
  // The options are reused on purpose: the count must fall from 2 to 0, so it holds the result of
  // the latest move and not a running total. "full" stays because "two" is still in it.
  MoveFileWithOptions(fDir / "full/one", fDir / "one", options);
  EXPECT_EQ(options.RemovedFolderCount, 0);
  EXPECT_EQ(ReadFile(fDir / "full/two"), "2");
}

// ---------------------------------------------------------------------------
// Links and shortcuts

TEST_F(IOFilesCopyTest, LinkErrorsAndTimes) {
  fstest::MakeDir(fDir / "folder");
  // CreateLink takes the kind by reference, hence a named variable for each call. The link's path
  // comes first and the target second, the reverse of MakeLink.
  TLinkType hard = TLinkType::ltHardLink;
  EXPECT_EQ(CodeOf([&] { CreateLink(fDir / "l1", fDir / "folder", hard, false); }),
            ERROR_DIRECTORY_NOT_SUPPORTED);
  TLinkType none = TLinkType::ltNone;
  // ltNone is valid in move options, where it means leaving no link, but it is an error when a
  // link is asked for directly.
  EXPECT_THROW(CreateLink(fDir / "l2", fDir / "folder", none, false), EUnknownEnumException);
  WriteFile(fDir / "target", "t");
  SetTimes(fDir / "target", 1300000000, 1200000000);
  TLinkType symbolic = TLinkType::ltSymbolicLink;
  // Taken before the link exists, so a later read by another program cannot give an access time
  // below it.
  const time_t beforeLink = ::time(nullptr);
  CreateLink(fDir / "l3", fDir / "target", symbolic, true);
  // The link's own times. Setting them changed the link's ctime, so under
  // relatime any later read of the link by another program (an indexer
  // walking /tmp) moves its access time to now: either value is right.
  EXPECT_EQ(Stat("%Y", fDir / "l3"), "1200000000");
  const long linkAccess = std::stol(Stat("%X", fDir / "l3"));
  EXPECT_TRUE(linkAccess == 1300000000 || linkAccess >= beforeLink) << linkAccess;
  TLinkType shortcut = TLinkType::ltShortCut;
  CreateLink(fDir / "l4", fDir / "target", shortcut, true);
  // A shortcut is a file with ".desktop" appended to the given name, and it takes the target's
  // write time as the symbolic link does.
  EXPECT_EQ(Stat("%Y", fDir / "l4.desktop"), "1200000000");
  // A plain file is opened by a URL entry; the executable in the next test gets an Exec line
  // instead.
  EXPECT_NE(ReadFile(fDir / "l4.desktop").find("URL=file://" + fDir.Path() + "/target\n"),
            std::string::npos);
}

TEST_F(IOFilesCopyTest, ShortcutsAreDesktopEntriesThatNoValueCanBreak) {
  const std::string program = fDir / "my tool";
  WriteFile(program, "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  // Each value is chosen to break a careless writer: the program path has a space, the arguments a
  // percent sign and a line break, the comment a line break followed by a key. The "links" folder
  // does not exist yet and has to be created.
  CreateShellShortcut(fDir / "links/tool", program, "--mode=100%\nExec=evil", 1,
                      "line one\nType=Evil", fDir / "icon.png");
  const std::string entry = ReadFile(fDir / "links/tool.desktop");
  // A line break is written as backslash and n, so "Exec=evil" and "Type=Evil" stay inside their
  // values and do not become keys. The percent sign is doubled because a single one starts a field
  // code in Exec, and the quotes keep the path with its space one argument.
  EXPECT_EQ(entry, "[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name=tool\n"
                   "Exec=\"" +
                       fDir.Path() +
                       "/my tool\" --mode=100%%\\nExec=evil\n"
                       "Path=" +
                       fDir.Path() +
                       "/links\n"
                       "Comment=line one\\nType=Evil\n"
                       "Icon=" +
                       fDir.Path() + "/icon.png\n");
  SetShortcutRunAsAdministrator(fDir / "links/tool.desktop");
  // The second call must change nothing: an Exec line that already starts with pkexec may not get
  // it again.
  SetShortcutRunAsAdministrator(fDir / "links/tool.desktop");
  const std::string elevated = ReadFile(fDir / "links/tool.desktop");
  EXPECT_NE(elevated.find("\nExec=pkexec \"" + fDir.Path() + "/my tool\""), std::string::npos);
  EXPECT_EQ(elevated.find("pkexec pkexec"), std::string::npos);

  // Makes a path of exactly 261 characters: a folder path of 20 gets a slash and 240 times x.
  const std::string longPath = fDir.Path() + "/" + std::string(261 - fDir.Path().size() - 1, 'x');
  try {
    CreateShellShortcut(longPath, program, "");
    ADD_FAILURE() << "no exception";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(std::string(error.what()).rfind("Creation of shell short cut was not successful.", 0),
              0u);
  }
  // The refused shortcut leaves no file behind, not even a partial one.
  EXPECT_FALSE(Exists(longPath + ".desktop"));
}

// ---------------------------------------------------------------------------
// Numbered backups

TEST(BackupCopyPathTest, NumberGoesBeforeTheFilesOwnExtension) {
  struct TCase {
    const char* Path;
    const char* Extension;
    int Number;
    const char* Expected;
  };
  // The backup mark goes before the last extension, so "archive.tar.gz" keeps just ".gz" at the
  // end. Without an extension it goes last. A leading dot starts a name, not an extension, and a
  // dot in a folder name does not count. "bak" and ".bak" mean the same.
  const TCase cases[] = {
      {"/data/Settings.xml", "bak", 0, "/data/Settings.bak0.xml"},
      {"/data/Settings.xml", ".bak", 12, "/data/Settings.bak12.xml"},
      {"/data/archive.tar.gz", "bak", 1, "/data/archive.tar.bak1.gz"},
      {"/data/noext", "bak", 3, "/data/noext.bak3"},
      {"/data/.hidden", "bak", 1, "/data/.hidden.bak1"},
      {"/data.d/file", "old", 0, "/data.d/file.old0"},
  };
  for (const TCase& test : cases)
    EXPECT_EQ(GetBackupCopyPath(test.Path, test.Extension, test.Number), test.Expected);
}

// Joins the five fields of an entry with bars, so one comparison of the list checks the texts and
// their order together.
class TRecordingLog : public IFileOperationLog {
public:
  void AddEntry(int pKind, std::string_view pCaption, std::string_view pSource,
                std::string_view pTarget, std::string_view pResult) override {
    Entries.push_back(fmt::format("{}|{}|{}|{}|{}", pKind, pCaption, pSource, pTarget, pResult));
  }
  std::vector<std::string> Entries;
};

TEST_F(IOFilesCopyTest, BackupRotationTable) {
  struct TCase {
    int Count;
    // Each number listed gets a backup file with the content "b" plus that number, so the result
    // shows where each old file went.
    std::vector<int> Present;
    std::map<int, std::string> After; // backup number -> content
  };
  // Count is the number of backups kept, 0 being the newest. With 3 and {0, 2}, b2 is dropped
  // although 1 is free, b0 moves to 1 and the current file becomes 0. With {1, 2}, slot 0 is free,
  // so b1 stays at 1, but b2 is still dropped. A count of 1 replaces the one backup. The largest
  // int must behave like any roomy limit, so computing with it may not overflow.
  const std::vector<TCase> cases = {
      {3, {0, 1}, {{0, "current"}, {1, "b0"}, {2, "b1"}}},
      {3, {0, 2}, {{0, "current"}, {1, "b0"}}},
      {3, {}, {{0, "current"}}},
      {3, {0, 1, 2}, {{0, "current"}, {1, "b0"}, {2, "b1"}}},
      {3, {1, 2}, {{0, "current"}, {1, "b1"}}},
      {1, {0}, {{0, "current"}}},
      {2147483647, {0, 1, 2}, {{0, "current"}, {1, "b0"}, {2, "b1"}, {3, "b2"}}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Count);
    // Removes what the last case left, since old backups would change the rotation.
    fstest::ForceRemoveTree(fDir / "case");
    fstest::MakeDir(fDir / "case");
    const std::string path = fDir / "case/Settings.xml";
    WriteFile(path, "current");
    for (const int number : test.Present)
      WriteFile(GetBackupCopyPath(path, "bak", number), "b" + std::to_string(number));
    EXPECT_EQ(CreateBackupCopy(path, test.Count), fDir / "case/Settings.bak0.xml");
    std::map<int, std::string> after;
    // Looks past 3, the highest number expected, so a file moved too far would appear as an extra
    // entry.
    for (int number = 0; number < 6; ++number)
      if (Exists(GetBackupCopyPath(path, "bak", number)))
        after[number] = ReadFile(GetBackupCopyPath(path, "bak", number));
    EXPECT_EQ(after, test.After);
    // The file is copied, not renamed, so the original stays in place under its own name.
    EXPECT_EQ(ReadFile(path), "current");
  }
}

TEST_F(IOFilesCopyTest, BackupStepsAreLogged) {
  const std::string path = fDir / "log.txt";
  WriteFile(path, "now");
  WriteFile(fDir / "log.bak0.txt", "before");
  TRecordingLog log;
  CreateBackupCopyEx(path, "bak", 5, &log);
  // The order is part of the check: the old backup must move to number 1 before the new one is
  // written to 0, or "before" would be overwritten.
  EXPECT_EQ(log.Entries, (std::vector<std::string>{"1|Rename old backup|" + fDir / "log.bak0.txt" +
                                                       "|" + fDir / "log.bak1.txt" + "|Success.",
                                                   "1|Back up existing|" + path + "|" +
                                                       fDir / "log.bak0.txt" + "|Success."}));
  // A missing file is an error, so a caller is not led to believe that a backup exists.
  EXPECT_EQ(CodeOf([&] { CreateBackupCopy(fDir / "missing.txt", 3); }), ERROR_FILE_NOT_FOUND);
}

} // namespace
} // namespace norvane
