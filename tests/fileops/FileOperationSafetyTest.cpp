// What the engine keeps whatever the tree holds: links inside a packed
// folder stay links in the archive (zipinfo shows them as such), names as
// long as the file system takes are copied and moved, the undo script gives
// backups their names back and says which replaced files it cannot bring
// back (run by dash, then diff -r against the tree before), a name holding a
// line break cannot forge a line of the text log, a link at the destination
// is replaced itself (the file it points to is never written), and a ZIP
// run that fills the disk says so.
#include "FileOpsTestSupport.h"

#include "fileops/FileOperations.h"
#include "ntfs/CustomRoots.h"
#include "zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/mount.h>

namespace norvane {
namespace {

using namespace fileopstest;
namespace fs = std::filesystem;

constexpr auto kSafeMove = TFileOperationType::MoveOperation;
constexpr auto kSafeCopy = TFileOperationType::CopyOperation;

/// zipinfo's line for an entry: its mode column first ("lrwxrwxrwx" for a
/// link), empty when the archive has no such entry.
std::string ZipInfoLine(const std::string& pArchive, const std::string& pEntry) {
  std::string listing;
  Shell("zipinfo " + Sh(pArchive), &listing);
  for (const std::string& line : Lines(listing))
    if (line.size() > pEntry.size() && line.ends_with(" " + pEntry))
      return line;
  return {};
}

TEST(FileOperationSafety, LinksInsideAPackedFolderAreStoredAsLinks) {
  TTempFolder base;
  WriteFile(base / "secret/key.pem", "private key");
  WriteFile(base / "src/tree/plain.txt", "plain");
  fs::create_symlink(base / "secret/key.pem", base / "src/tree/key link");
  fs::create_directory_symlink(base / "secret", base / "src/tree/folder link");
  fs::create_symlink("plain.txt", base / "src/tree/relative link");
  auto options = Options(TFileOperationType::ZipOperation, base / "out.zip");
  options.Flags.Include(TFileOperationFlag::KeepAfterZip);
  auto run = RunAndWait({Item(base / "src/tree")}, options);
  EXPECT_TRUE(run->Failed().empty());
  const std::string archive = base / "out.zip";
  std::string output;
  ASSERT_EQ(Shell("unzip -t " + Sh(archive), &output), 0) << output;
  for (const char* link : {"tree/key link", "tree/folder link", "tree/relative link"}) {
    SCOPED_TRACE(link);
    EXPECT_TRUE(ZipInfoLine(archive, link).starts_with("l")) << ZipInfoLine(archive, link);
  }
  EXPECT_TRUE(ZipInfoLine(archive, "tree/plain.txt").starts_with("-"));
  EXPECT_EQ(ZipInfoLine(archive, "tree/folder link/key.pem"), "");
  // Unpacked, the links are links again, and no key is in the archive.
  ASSERT_EQ(Shell("cd " + Sh(base.Path()) + " && mkdir unpacked && cd unpacked && unzip -q " +
                      Sh(archive)),
            0);
  EXPECT_EQ(fs::read_symlink(base / "unpacked/tree/relative link"), "plain.txt");
  EXPECT_EQ(fs::read_symlink(base / "unpacked/tree/key link"), base / "secret/key.pem");
  EXPECT_NE(Shell("unzip -p " + Sh(archive) + " | grep -q 'private key'"), 0);
}

TEST(FileOperationSafety, NamesAsLongAsTheFileSystemTakesAreCopiedAndMoved) {
  TTempFolder base;
  const std::string name = std::string(251, 'x') + ".txt";
  WriteFile(base / ("src/" + name), "long");
  for (const auto type : {kSafeCopy, kSafeMove}) {
    SCOPED_TRACE(static_cast<int>(type));
    const std::string folder = type == kSafeCopy ? "copied" : "moved";
    auto run = RunAndWait({Item(base / ("src/" + name))}, Options(type, base / folder));
    EXPECT_TRUE(run->Failed().empty());
    EXPECT_EQ(ReadFile(base / (folder + "/" + name)), "long");
  }
  EXPECT_FALSE(Exists(base / ("src/" + name)));
}

/// The tree of pFolder as find and sha256sum see it: names, kinds, sizes,
/// link targets and contents.
std::string TreeListing(const std::string& pFolder) {
  std::string text;
  Shell("cd " + Sh(pFolder) + " && find . -printf '%P %y %s %l\\n' | sort && " +
            "find . -type f -print0 | sort -z | xargs -0 -r sha256sum",
        &text);
  return text;
}

TEST(FileOperationSafety, TheUndoScriptGivesBackupsTheirNamesBackAndNamesWhatItCannotRestore) {
  for (const auto type : {kSafeCopy, kSafeMove}) {
    SCOPED_TRACE(static_cast<int>(type));
    TTempFolder base;
    // The destination holds the names already, and one older backup.
    WriteFile(base / "dst/report.txt", "existing report");
    WriteFile(base / "dst/report.bak0.txt", "older backup");
    WriteFile(base / "dst/notes.txt", "existing notes");
    WriteFile(base / "src/report.txt", "new report");
    WriteFile(base / "src/notes.txt", "new notes");
    ASSERT_EQ(Shell("cp -a " + Sh(base / "dst") + " " + Sh(base / "dst-before") + " && cp -a " +
                    Sh(base / "src") + " " + Sh(base / "src-before")),
              0);
    const std::string undo = base / "undo.sh";
    auto rename = Options(type, base / "dst", TFileCollisionBehavior::RenameExisting);
    rename.CreateUndoScript = true;
    rename.UndoScriptName = undo;
    auto run = RunAndWait({Item(base / "src/report.txt")}, rename);
    EXPECT_TRUE(run->Failed().empty());
    EXPECT_EQ(ReadFile(base / "dst/report.bak0.txt"), "existing report");
    EXPECT_EQ(ReadFile(base / "dst/report.bak1.txt"), "older backup");
    std::string output;
    EXPECT_EQ(Shell("shellcheck -s sh " + Sh(undo), &output), 0) << output;
    EXPECT_EQ(Shell("cd " + Sh(base.Path()) + " && dash " + Sh(undo), &output), 0) << output;
    EXPECT_EQ(TreeListing(base / "dst"), TreeListing(base / "dst-before"));
    EXPECT_EQ(Shell("diff -r " + Sh(base / "src-before") + " " + Sh(base / "src"), &output), 0)
        << output;

    // Replaced files: the script undoes the run as far as it can and says
    // in a comment which earlier files are gone.
    auto replace = Options(type, base / "dst", TFileCollisionBehavior::ReplaceExisting);
    replace.CreateUndoScript = true;
    replace.UndoScriptName = base / "undo-replace.sh";
    RunAndWait({Item(base / "src/notes.txt")}, replace);
    const std::string script = ReadFile(base / "undo-replace.sh");
    EXPECT_NE(script.find("\n# Replaced; the earlier file cannot be restored: " + (base / "dst") +
                          "/notes.txt\n"),
              std::string::npos)
        << script;
    EXPECT_EQ(Shell("shellcheck -s sh " + Sh(base / "undo-replace.sh"), &output), 0) << output;
  }
}

TEST(FileOperationSafety, NamesWithLineBreaksStayOnTheirLineOfTheTextLogAndTheUndoScript) {
  TTempFolder base;
  const std::string name = "evil\n2024-01-01 00:00:00 Delete /etc/passwd Deleted Success.txt";
  WriteFile(base / ("src/" + name), "x");
  WriteFile(base / ("dst/" + name), "old");
  auto options = Options(kSafeCopy, base / "dst", TFileCollisionBehavior::ReplaceExisting);
  options.CreateLogFile = true;
  options.LogFileName = base / "ops.log";
  options.CreateUndoScript = true;
  options.UndoScriptName = base / "undo.sh";
  auto run = RunAndWait({Item(base / ("src/" + name))}, options);
  EXPECT_TRUE(run->Failed().empty());
  for (const std::string& line : Lines(ReadFile(base / "ops.log")))
    EXPECT_FALSE(line.find("/etc/passwd") != std::string::npos && !line.find("evil\\n"))
        << "a forged line: " << line;
  EXPECT_EQ(CountContaining(Lines(ReadFile(base / "ops.log")), "evil\\n2024-01-01"), 1);
  std::string output;
  EXPECT_EQ(Shell("shellcheck -s sh " + Sh(base / "undo.sh"), &output), 0) << output;
  for (const std::string& line : Lines(ReadFile(base / "undo.sh")))
    EXPECT_FALSE(line.starts_with("2024-01-01")) << "the comment broke its line: " << line;
}

TEST(FileOperationSafety, ALinkAtTheDestinationIsReplacedItselfAndNeverWrittenThrough) {
  for (const auto type : {kSafeCopy, kSafeMove}) {
    SCOPED_TRACE(static_cast<int>(type));
    TTempFolder base;
    WriteFile(base / "src/a.txt", "new");
    WriteFile(base / "outside/a.txt", "outside");
    fs::create_directories(base / "dst");
    fs::create_symlink(base / "outside/a.txt", base / "dst/a.txt");
    auto run = RunAndWait({Item(base / "src/a.txt")},
                          Options(type, base / "dst", TFileCollisionBehavior::ReplaceExisting));
    EXPECT_TRUE(run->Failed().empty());
    EXPECT_FALSE(fs::is_symlink(base / "dst/a.txt"));
    EXPECT_EQ(ReadFile(base / "dst/a.txt"), "new");
    EXPECT_EQ(ReadFile(base / "outside/a.txt"), "outside") << "nothing is written through it";
  }
}

TEST(FileOperationSafety, AZipRunThatFillsTheDiskSaysSoAndKeepsItsSources) {
  TTempFolder base;
  const std::string small = base / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  struct TUnmount {
    std::string Point;
    ~TUnmount() { ::umount2(Point.c_str(), MNT_DETACH); }
  } unmount{small};
  fs::create_directories(base / "src");
  // Random bytes: they do not compress to fit.
  ASSERT_EQ(Shell("head -c 1048576 /dev/urandom > " + Sh(base / "src/noise.bin") +
                  " && head -c 153600 /dev/urandom > " + Sh(base / "src/some.bin")),
            0);
  // A new archive that does not fit, and an existing one whose new copy
  // (written beside it before it is replaced) does not.
  {
    auto run = RunAndWait({Item(base / "src/some.bin")},
                          Options(TFileOperationType::ZipOperation, small + "/existing.zip"));
    ASSERT_TRUE(run->Failed().empty());
  }
  const std::string existing = ReadFile(small + "/existing.zip");
  for (const char* archive : {"/full.zip", "/existing.zip"}) {
    SCOPED_TRACE(archive);
    auto run = RunAndWait({Item(base / "src/noise.bin")},
                          Options(TFileOperationType::ZipOperation, small + archive));
    ASSERT_EQ(run->Failed().size(), 1u);
    const std::string error =
        run->Failed().front()->GetFormattedString(MetaDataColumn(TViewType::vt_Error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_EQ(error.find("cannot be read"), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(base / "src/noise.bin"), 1048576u) << "the source stays";
  }
  EXPECT_EQ(ReadFile(small + "/existing.zip"), existing);
  std::string listing;
  Shell("ls -A " + Sh(small), &listing);
  EXPECT_EQ(listing, "existing.zip\n") << "no partial archive is left";
}

TEST(FileOperationSafety, TheEngineRefusesAnItemWhosePathIsTheTextAListShows) {
  // An index read from a volume's records shows a name that only looks
  // escaped escaped itself: "a%2Fb" as "a%252Fb", while "a%2Fb" shown is
  // the escape of a name "a/b" no file here can have.
  TTempFolder base;
  WriteFile(base / "vol/a%2Fb", "the real a%2Fb");
  auto index = std::make_shared<THierarchicalMftRoot>(base / "vol", TNotifyEvent{}, false);
  const auto shown = [&](const std::string& pPath) {
    std::shared_ptr<THierarchicalObject> item = THierarchicalObject::Create(index);
    item->SetFullPath(pPath);
    return item;
  };
  auto run = RunAndWait({shown(base / "vol/a%252Fb"), shown(base / "vol/a%2Fb")},
                        Options(kSafeCopy, base / "dst"));
  EXPECT_EQ(run->Failed().size(), 2u);
  EXPECT_TRUE(run->Affected().empty());
  EXPECT_FALSE(Exists(base / "dst")) << "nothing was copied";
  // At its real path the same row is the file.
  std::vector<std::string> refused;
  const THierarchicalObjects real = TFileOperation::ItemsAtRealPaths(
      {shown(base / "vol/a%252Fb"), shown(base / "vol/a%2Fb")}, refused);
  EXPECT_EQ(refused, std::vector<std::string>{base / "vol/a%2Fb"});
  ASSERT_EQ(real.size(), 1u);
  run = RunAndWait(real, Options(kSafeCopy, base / "dst"));
  EXPECT_TRUE(run->Failed().empty());
  EXPECT_EQ(ReadFile(base / "dst/a%2Fb"), "the real a%2Fb");
}

} // namespace
} // namespace norvane
