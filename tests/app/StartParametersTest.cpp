// The command line of a start: which tokens are switches (only the
// program's names after "/", so absolute paths stay paths), which become
// folders and patterns, how the window is shown, and that the parameters
// file of a task start is taken only with its key, once.
#include "app/StartParameters.h"

#include "app/Startup.h"
#include "model/HierarchicalObject.h"
#include "platform/MountTable.h"
#include "presenters/views/ItemDialogs.h"
#include "services/CommandLineParser.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/ui/ControlsTestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Gives every test a fresh directory tree under the temporary folder, so expected paths are built
// from fRoot and a test cannot see files another one left. "My Folder" has a blank on purpose: it
// shows that a token is used whole once it has been split.
class StartParametersTest : public ::testing::Test {
protected:
  // Runs once, before the first test of the suite, so that the program's switch names are declared
  // by the time a command line is processed here.
  static void SetUpTestSuite() { DeclareMainProgramSwitches(); }
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "norvane-start-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, which is why a mutable string is passed and
    // fRoot is set only after success. A failed ASSERT leaves SetUp at once, so no folders are
    // created under an empty root.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    fs::create_directories(fRoot + "/My Folder");
    fs::create_directories(fRoot + "/Data");
    // On a case-sensitive file system this is a second directory beside "Data"; the path identity
    // case below names both.
    fs::create_directories(fRoot + "/data");
    std::ofstream(fRoot + "/Data/report.txt") << "x";
  }
  void TearDown() override {
    // The overload with an error code reports a failure instead of throwing, so a cleanup problem
    // does not fail the test.
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }
  std::string fRoot;
};

TEST_F(StartParametersTest, TokensBecomeFoldersPatternsOrSkippedSwitches) {
  // Tokens are already split, as the shell or SplitStartCommandLine would hand them over. Missing
  // comes last and has a default, so a row without it expects that no path is reported missing.
  struct TCase {
    const char* Name;
    std::vector<std::string> Tokens;
    std::vector<std::string> Folders;
    std::vector<std::string> Patterns;
    bool HasArguments;
    std::vector<std::string> Missing = {};
  };
  const std::string r = fRoot;
  // Expected folders end in "/", which is how "/Data" and "/Data/" become one entry. In the row
  // with the empty token, "/DEBUGLOG" passes over "" and takes the report path as its place; "My
  // Folder" is then an ordinary folder and "report" a pattern. In the next row "/TRAY" follows
  // directly, so "/DEBUGMODE" takes nothing and "/Data" stays a folder, while the "=" form carries
  // its path within the token.
  const std::vector<TCase> cases{
      {"an existing folder with a blank", {r + "/My Folder"}, {r + "/My Folder/"}, {}, true},
      {"a file: its folder, and the path as pattern",
       {r + "/Data/report.txt"},
       {r + "/Data/"},
       {r + "/Data/report.txt"},
       true},
      {"a path that does not exist is taken as a file, and is named missing",
       {r + "/Gone/x.txt"},
       {r + "/Gone/"},
       {r + "/Gone/x.txt"},
       true,
       {r + "/Gone/x.txt"}},
      {"a folder that does not exist, beside one that does",
       {r + "/Data/Archive", r + "/My Folder"},
       {r + "/Data/", r + "/My Folder/"},
       {r + "/Data/Archive"},
       true,
       {r + "/Data/Archive"}},
      {"two patterns leave the folders alone", {"*.pdf", "*.docx"}, {}, {"*.pdf", "*.docx"}, true},
      {"known switches are skipped, with either indicator",
       {"/TRAY", "-MINIMIZED", "--maximized", "/task"},
       {},
       {},
       false},
      {"an absolute path is no switch", {"/usr"}, {"/usr/"}, {}, true},
      {"the path after a debug switch is the debug log's place",
       {"/DEBUGLOG", r + "/Data", "-debugmode", r + "/My Folder"},
       {},
       {},
       false},
      {"a debug switch's place is taken once; what follows it stays",
       {"/DEBUGLOG", "", r + "/Data/report.txt", r + "/My Folder", "report"},
       {r + "/My Folder/"},
       {"report"},
       true},
      {"a debug switch before another switch has no place",
       {"/DEBUGMODE", "/TRAY", r + "/Data", "/DEBUGLOG=" + r + "/My Folder"},
       {r + "/Data/"},
       {},
       true},
      {"a path that looks like a switch name is still a path",
       {"/START_HERE/notes.txt"},
       {"/START_HERE/"},
       {"/START_HERE/notes.txt"},
       true,
       {"/START_HERE/notes.txt"}},
      {"the same folder twice, once with a trailing delimiter",
       {r + "/Data", r + "/Data/"},
       {r + "/Data/"},
       {},
       true},
      {"folders differing in case are two folders (path identity)",
       {r + "/Data", r + "/data"},
       {r + "/Data/", r + "/data/"},
       {},
       true},
      {"the same pattern in another case and with blanks is added once",
       {"Report", " report "},
       {},
       {"Report"},
       true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const TStartArguments arguments = ProcessCommandLineArguments(test.Tokens);
    // Vectors are compared element by element, so the order of the tokens has to be kept as well
    // as the set of folders.
    EXPECT_EQ(arguments.Folders, test.Folders);
    EXPECT_EQ(arguments.Patterns, test.Patterns);
    EXPECT_EQ(arguments.HasArguments, test.HasArguments);
    // An existing file and one that does not exist give the same kind of folder and pattern; this
    // list is what tells the two apart.
    EXPECT_EQ(arguments.MissingPaths, test.Missing);
  }
}

// What a search can run over is a location, not search text: an NTFS image
// (with "vdisk:" or as a plain file, whole or partitioned) and a block device
// (where it is mounted, else read as an image).
TEST_F(StartParametersTest, ImagesAndBlockDevicesAreLocations) {
  struct TCase {
    std::string Name;
    std::vector<std::string> Tokens;
    std::vector<std::string> Folders;
    std::vector<std::string> Patterns;
  };
  const std::string image = root_test::UnpackTestImage("small-1k", fRoot);
  ASSERT_FALSE(image.empty());
  const std::string vdisk = "vdisk:" + image;
  // Not const, because cases that depend on the tools and rights of the machine are appended
  // below. The rows hold nothing but paths, so "zeros.img" may be named here before it is written;
  // it has to exist when the loop at the end runs.
  std::vector<TCase> cases{
      {"a \"vdisk:\" image, also with a trailing delimiter",
       {vdisk, vdisk + "/"},
       {vdisk + "/"},
       {}},
      {"a \"vdisk:\" path that names nothing yet is still a location",
       {"vdisk:" + fRoot + "/gone.img"},
       {"vdisk:" + fRoot + "/gone.img/"},
       {}},
      {"a plain file that holds an NTFS volume", {image}, {vdisk + "/"}, {}},
      {"a plain file that holds none is searched for in its folder",
       {fRoot + "/zeros.img"},
       {fRoot + "/"},
       {fRoot + "/zeros.img"}},
  };
  {
    // The inner block closes the stream, so the full 1 MiB of zeros (1 << 20 bytes) is in the file
    // before it is examined for a volume.
    std::ofstream zeros(fRoot + "/zeros.img");
    zeros << std::string(1 << 20, '\0');
  }
  // A disk with a partition table whose first partition holds the volume.
  const std::string disk = fRoot + "/disk.img";
  // The partition starts at sector 2048, and 2048 * 512 bytes is 1 MiB, the place dd writes to
  // with bs=1M seek=1. Its 16384 sectors are 8 MiB, so it ends at 9 MiB, inside the 16 MiB file.
  // conv=notrunc keeps dd from cutting the file off after the image. If a step fails, the && chain
  // stops and the case is left out.
  if (root_test::RunShell("truncate -s 16M '" + disk +
                          "' && printf 'label: dos\\nstart=2048, size=16384, type=7\\n' | "
                          "sfdisk --quiet '" +
                          disk + "' >/dev/null 2>&1 && dd if='" + image + "' of='" + disk +
                          "' bs=1M seek=1 conv=notrunc status=none") == 0)
    cases.push_back(
        {"a partitioned disk file with an NTFS partition", {disk}, {"vdisk:" + disk + "/"}, {}});
  else
    std::cout << "no partitioned disk (sfdisk missing): that case is not run\n";
  // A block device that is not mounted is read as an image.
  const std::string node = fRoot + "/device";
  // The user is checked first, so mknod is not even tried without root. It can still fail for
  // root, for instance in a restricted container, and then the case is left out too.
  if (::geteuid() == 0 && ::mknod(node.c_str(), S_IFBLK | 0600, ::makedev(7, 250)) == 0)
    cases.push_back({"a block device that is not mounted", {node}, {"vdisk:" + node + "/"}, {}});
  else
    std::cout << "no block device node (needs root): that case is not run\n";
  // A mounted block device is its mount point.
  std::vector<TDriveMount> drives;
  ASSERT_EQ(ReadDriveMounts(drives).Code, ERROR_SUCCESS);
  for (const TDriveMount& drive : drives) {
    struct stat info {};
    // Root "/" means that the mount shows its file system from the top; a bind mount of a
    // subfolder is passed over. The device numbers must agree with the mount entry, so that a
    // source name which now leads to another device is not used. stat stands before the tests of
    // info, which is filled only when it succeeds.
    if (drive.Entry.Root == "/" && drive.Entry.Source.starts_with("/dev/") &&
        ::stat(drive.Entry.Source.c_str(), &info) == 0 && S_ISBLK(info.st_mode) &&
        ::major(info.st_rdev) == drive.Entry.Major && ::minor(info.st_rdev) == drive.Entry.Minor) {
      std::string point = drive.Entry.MountPoint;
      // Expected folders end in a delimiter, but the root mount is "/" already and must not become
      // "//".
      if (point.back() != '/')
        point += '/';
      cases.push_back({"a mounted block device", {drive.Entry.Source}, {point}, {}});
      // One mounted device is enough. On a machine without a suitable one, no case is added and
      // the test still passes.
      break;
    }
  }
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const TStartArguments arguments = ProcessCommandLineArguments(test.Tokens);
    EXPECT_EQ(arguments.Folders, test.Folders);
    EXPECT_EQ(arguments.Patterns, test.Patterns);
    EXPECT_TRUE(arguments.HasArguments);
  }
}

TEST_F(StartParametersTest, TheSearchTextOfARestartIsTakenAsItStandsNotAsSwitchesOrPatterns) {
  // The quotes make "/UNINSTALL_ALL a b" a single token. Although it begins like a switch, it
  // belongs to "-SEARCHTEXT" and must reach SearchText unchanged, with its blanks.
  const TStartArguments arguments =
      ProcessCommandLineArguments(SplitStartCommandLine("-SEARCHTEXT \"/UNINSTALL_ALL a b\""));
  EXPECT_EQ(arguments.SearchText, "/UNINSTALL_ALL a b");
  EXPECT_TRUE(arguments.Patterns.empty());
  EXPECT_TRUE(arguments.Folders.empty());
  EXPECT_TRUE(arguments.HasArguments);
  // Without the switch the text is absent rather than empty, so a caller can tell the two apart.
  EXPECT_EQ(ProcessCommandLineArguments({"*.pdf"}).SearchText, std::nullopt);
}

TEST_F(StartParametersTest, TheBulkRenameStartFindsItsPathsAndItsPathList) {
  // Here the line begins with the program's name, which the lookups have to pass over. Switch
  // names are given to them without an indicator, so "--RENAMER" and "/RENAMER" are found alike.
  const auto tokens = SplitStartCommandLine("norvane --RENAMER --IMPORT \"/run/a list.txt\"");
  EXPECT_TRUE(TVellCommandLineParser::FindSwitch("RENAMER", tokens));
  EXPECT_EQ(TVellCommandLineParser::FindPathAfterSwitch("IMPORT", tokens), "/run/a list.txt");
  const auto paths = SplitStartCommandLine("norvane /RENAMER /tmp/a.txt \"/tmp/b c.txt\"");
  EXPECT_TRUE(TVellCommandLineParser::FindSwitch("RENAMER", paths));
  // Unlike FindPathAfterSwitch this gathers several paths in their order. They begin with "/"
  // themselves, so a leading slash must not end the list.
  EXPECT_EQ(TVellCommandLineParser::FindPathsAfterSwitch("RENAMER", paths),
            (std::vector<std::string>{"/tmp/a.txt", "/tmp/b c.txt"}));
  EXPECT_FALSE(TVellCommandLineParser::FindSwitch("RENAMER", SplitStartCommandLine("norvane /tmp")));
}

TEST_F(StartParametersTest, TheCommandLineSplitsAtBlanksOutsideQuotes) {
  // Two blanks in a row make no empty token, and the quoted "" is dropped as well, which leaves
  // three tokens.
  EXPECT_EQ(SplitStartCommandLine("\"/home/u/My Folder\"  *.pdf \"\" /TRAY"),
            (std::vector<std::string>{"/home/u/My Folder", "*.pdf", "/TRAY"}));
  EXPECT_TRUE(IsStartOnly("/START \"/home/u/My Folder\""));
  EXPECT_TRUE(IsStartOnly("-start /home"));
  // The name has to match as a whole: a longer name, or "START" as the last part of a path, does
  // not count.
  EXPECT_FALSE(IsStartOnly("/STARTX /home"));
  EXPECT_FALSE(IsStartOnly("/home/START"));
}

TEST_F(StartParametersTest, StartBehaviourFollowsTheSwitchesAndTheOption) {
  struct TCase {
    const char* CommandLine;
    bool StartMaximized;
    bool StartedMinimized;
    TStartBehavior Expected;
  };
  // The rows fix the precedence. "/TRAY" wins over "/MAXIMIZED", and "/MINIMIZED" wins over the
  // option to start maximized. With no window switch the two flags decide, so "*.pdf" with the
  // option on still gives sbMaximize. "/tray/notes.txt" is a path and changes nothing.
  const std::vector<TCase> cases{
      {"", false, false, TStartBehavior::sbRestore},
      {"/TRAY /MAXIMIZED", false, false, TStartBehavior::sbTray},
      {"/MINIMIZED", true, false, TStartBehavior::sbMinimize},
      {"", false, true, TStartBehavior::sbMinimize},
      {"/MAXIMIZED", false, false, TStartBehavior::sbMaximize},
      {"*.pdf", true, false, TStartBehavior::sbMaximize},
      {"/tray/notes.txt", false, false, TStartBehavior::sbRestore},
      {"--tray", false, false, TStartBehavior::sbTray},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.CommandLine);
    EXPECT_EQ(DecideStartBehavior(test.CommandLine, test.StartMaximized, test.StartedMinimized),
              test.Expected);
  }
}

TEST_F(StartParametersTest, TheTaskParametersFileIsTakenOnlyWithItsKeyAndOnlyOnce) {
  const std::string file = fRoot + "/parameters";
  // Saving writes the file and returns the key that a later task start must present; the file
  // alone is not enough.
  const std::string key = SaveTaskCommandLine("\"/home/u/My Folder\" /TRAY", file);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask removes the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // An ordinary start never reads it, however long it was left there.
  EXPECT_EQ(TakeTaskCommandLine({"*.pdf"}, file), std::nullopt);
  EXPECT_TRUE(fs::exists(file));
  // The task start with its key takes it, and it is gone afterwards.
  EXPECT_EQ(TakeTaskCommandLine({"/TASK", key}, file), "\"/home/u/My Folder\" /TRAY /TASK");
  // The call above hands back the saved text with " /TASK" added, so the start still knows that it
  // is one from a task. Removing the file makes the key good for one use: the same call below
  // finds nothing.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(TakeTaskCommandLine({"/TASK", key}, file), std::nullopt);

  // A wrong key does not use it, and it does not stay behind either.
  SaveTaskCommandLine("/UNINSTALL_ALL", file);
  // The key still belongs to the first save, and a new save must not accept it. Compare the start
  // without a key below, which leaves the file in place.
  EXPECT_EQ(TakeTaskCommandLine({"/TASK", key}, file), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  // "/TASK" without a key reads nothing.
  const std::string other = SaveTaskCommandLine("x", file);
  EXPECT_EQ(TakeTaskCommandLine({"/TASK"}, file), std::nullopt);
  EXPECT_TRUE(fs::exists(file));
  // A file others may read is not used.
  ::chmod(file.c_str(), 0644);
  // The key is the right one and the file is still there from the step before, so the mode 0644 is
  // the sole reason for the refusal.
  EXPECT_EQ(TakeTaskCommandLine({"/TASK", other}, file), std::nullopt);
}

// Without a window nobody can answer "Are you sure...?": a start without
// one deletes only with the switch, and the switch is no path.
TEST_F(StartParametersTest, NothingDestructiveRunsWithoutAWindowUnlessTheSwitchIsGiven) {
  // Lives until the end of the test, since the confirmations below have to be answered without a
  // window.
  test::TNoGuiDialogs noGui;
  const THierarchicalObjects items{
      THierarchicalBaseDummy::Create(fRoot + "/Data/report.txt", {}, nullptr)};
  struct TCase {
    const char* CommandLine;
    bool Confirms;
  };
  // The order matters: "_NOT" comes after two lines that permit deleting, so
  // ApplyDestructiveSwitch must also withdraw a permission set earlier, not just grant one. That
  // row shows too that a longer name is not the switch.
  for (const TCase& c : {TCase{"-NOGUI", false}, TCase{"-NOGUI -CONFIRM_DESTRUCTIVE", true},
                         TCase{"/EMBEDDING /confirm_destructive", true},
                         TCase{"-NOGUI -CONFIRM_DESTRUCTIVE_NOT", false}, TCase{"", false}}) {
    EXPECT_EQ(ApplyDestructiveSwitch(c.CommandLine), c.Confirms) << c.CommandLine;
    EXPECT_EQ(TDSMDialog::ShowDeleteConfirmation(items, false), c.Confirms) << c.CommandLine;
    EXPECT_EQ(TDSMDialog::ShowDeleteConfirmation(items, true), c.Confirms) << c.CommandLine;
  }
  const TStartArguments arguments =
      ProcessCommandLineArguments(SplitStartCommandLine("/CONFIRM_DESTRUCTIVE -NOGUI"));
  EXPECT_TRUE(arguments.Folders.empty());
  EXPECT_TRUE(arguments.Patterns.empty());
  // The permission is set through a static call and outlives this test, so it is withdrawn for the
  // tests that follow.
  TDSMDialog::SetConfirmDestructiveWithoutGui(false);
}

} // namespace
} // namespace norvane
