// The file managers' menu files: each one, run the way its file manager
// runs it, starts a stand-in program that records its arguments, and the
// selected paths arrive one by one and unchanged, whatever they hold.
#include "settings/FileManagerMenus.h"

#include "tests/support/FileManagerForms.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using test::ExpandDesktopExec;
using test::KeyOf;
using test::RunProgram;

std::string ReadMenuFile(const fs::path& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteMenuFile(const fs::path& pPath, const std::string& pText) {
  fs::create_directories(pPath.parent_path());
  std::ofstream(pPath, std::ios::binary) << pText;
}

bool HaveTool(const char* pName) {
  return std::system((std::string("command -v ") + pName + " >/dev/null 2>&1").c_str()) == 0;
}

/// What a shell tool prints for pArgs (its output, trailing newline dropped).
std::string ToolOutput(const std::string& pCommand) {
  std::string output;
  if (FILE* pipe = ::popen(pCommand.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      output.append(buffer, n);
    ::pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n')
    output.pop_back();
  return output;
}

class FileManagerMenusTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "norvane-fm-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    fFolders = {(fRoot / "data").string(), (fRoot / "config").string()};
    // The program's own folder holds every character that a quoting rule
    // must mind.
    const fs::path programFolder = fRoot / "bin dir \"q\" $HOME %d 'x' `t` \\b";
    fs::create_directories(programFolder);
    fProgram = (programFolder / "stand-in").string();
    fRecord = fRoot / "record";
    WriteMenuFile(fProgram, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$RECORD.tmp\" && mv \"$RECORD.tmp\" "
                        "\"$RECORD\"\n");
    fs::permissions(fProgram, fs::perms::owner_all);
    ::setenv("RECORD", fRecord.c_str(), 1);

    const std::string folder = (fRoot / "sel").string();
    fPaths = {folder + "/with blanks", folder + "/quote \" and ' both", folder + "/dollar $HOME $(id)",
              folder + "/new\nline", folder + "/-leading", folder + "/back\\slash %F %% `x`",
              "-not-absolute", folder + "/tab\there;&|<>*?#~"};
  }
  void TearDown() override {
    ::unsetenv("RECORD");
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }

  /// The arguments the stand-in got (after the run has ended or, for a
  /// launch that does not wait, once the record is there).
  std::vector<std::string> Recorded() {
    EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(fRecord); }));
    std::string text = ReadMenuFile(fRecord);
    fs::remove(fRecord);
    std::vector<std::string> argv;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
      argv.push_back(text.substr(start, end - start));
    return argv;
  }

  std::vector<std::string> Expected(const TFileManagerVerb& pVerb,
                                    const std::vector<std::string>& pPaths) {
    std::vector<std::string> expected = pVerb.Arguments;
    expected.insert(expected.end(), pPaths.begin(), pPaths.end());
    return expected;
  }

  std::vector<std::string> ManyPaths() {
    std::vector<std::string> many = fPaths;
    for (int i = 0; many.size() < 1000; ++i)
      many.push_back((fRoot / ("sel/item " + std::to_string(i) + " \"$x\"")).string());
    return many;
  }

  /// Each menu form of the verb, as its file manager runs it.
  std::vector<test::TFileManagerForm> Forms(const TFileManagerVerb& pVerb) {
    return test::FileManagerForms(fFolders, pVerb, fRoot);
  }

  fs::path fRoot;
  TFileManagerFolders fFolders;
  std::string fProgram;
  fs::path fRecord;
  std::vector<std::string> fPaths;
  const std::vector<TFileManagerVerb> fVerbs{{"Norvane1", "Start Norvane", {"/START"}},
                                             {"Norvane2", "Search with Norvane", {}}};
};

TEST_F(FileManagerMenusTest, EachMenuFormHandsOverThePathsOneByOne) {
  for (const TFileManagerVerb& verb : fVerbs) {
    SCOPED_TRACE(verb.Id);
    InstallFileManagerVerb(true, fProgram, verb, fFolders);
    EXPECT_EQ(ExpandDesktopExec(KeyOf(ReadMenuFile(FileManagerVerbFiles(fFolders, verb)[0]), "Exec"),
                                {})
                  .front(),
              fProgram);
    for (const std::vector<std::string>& paths : {fPaths, ManyPaths()}) {
      const std::vector<std::string> expected = Expected(verb, paths);
      for (const auto& [form, run] : Forms(verb)) {
        ASSERT_EQ(run(paths), 0) << form;
        std::vector<std::string> arrived = expected;
        // The script makes the names it gets absolute.
        if (form == "Nautilus")
          for (std::string& path : arrived)
            if (path == "-not-absolute")
              path = (fRoot / path).string();
        EXPECT_EQ(Recorded(), arrived) << form;
      }
    }
  }
}

// An "/IMPORT" verb's menu entries start the list-writing step with the
// selection one by one: it writes the private path list and the program
// gets the list's file; without a list nothing starts.
TEST_F(FileManagerMenusTest, AnImportVerbsMenuFormsHandOverAPathList) {
  const fs::path runtime = fRoot / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // The step lives beside the program.
  const fs::path step = fs::read_symlink("/proc/self/exe").parent_path() / cPathListStepName;
  ASSERT_TRUE(fs::exists(step)) << step;
  fs::copy_file(step, PathListStepProgram(fProgram));
  const TFileManagerVerb verb{"Norvane3", "Rename with Norvane", {"/RENAMER", "/IMPORT"}};
  InstallFileManagerVerb(true, fProgram, verb, fFolders);
  std::vector<std::string> paths;
  for (const std::string& path : ManyPaths())
    if (path.find('\n') == std::string::npos)
      paths.push_back(path);
  ASSERT_GE(paths.size(), 999u);
  const auto forms = Forms(verb);
  for (const auto& [form, run] : forms) {
    SCOPED_TRACE(form);
    ASSERT_EQ(run(paths), 0);
    const std::vector<std::string> argv = Recorded();
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[0], "/RENAMER");
    EXPECT_EQ(argv[1], "/IMPORT");
    EXPECT_EQ(fs::path(argv[2]).parent_path(), runtime);
    EXPECT_EQ(ToolOutput("stat -c %a " + ShellQuote(argv[2])), "600");
    std::vector<std::string> expected = paths;
    if (form == "Nautilus")
      for (std::string& path : expected)
        if (path == "-not-absolute")
          path = (fRoot / path).string();
    EXPECT_EQ(ReadMenuFile(argv[2]), PathListText(expected));
    fs::remove(argv[2]);
    // A path that fits no line of the list: nothing starts, nothing stays.
    EXPECT_NE(run(fPaths), 0);
    EXPECT_FALSE(fs::exists(fRecord));
    EXPECT_TRUE(fs::is_empty(runtime));
  }
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(FileManagerMenusTest, GioLaunchesTheExecLineWithThePaths) {
  if (!HaveTool("gio"))
    GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
  // gio starts applications only: the service menu's Exec line goes into an
  // application entry of its own.
  // GLib looks the program up before it turns "%%" into "%", so this
  // program's folder holds every other character that needs quoting.
  const TFileManagerVerb& verb = fVerbs[0];
  const fs::path program = fRoot / "gio dir \"q\" $HOME 'x' `t` \\b" / "stand-in";
  fs::create_directories(program.parent_path());
  fs::copy_file(fProgram, program);
  const fs::path entry = fRoot / "launch.desktop";
  WriteMenuFile(entry, "[Desktop Entry]\nType=Application\nName=Stand-in\nExec=" +
                       DesktopExecLine({program.string(), "/START"}) + "\n");
  std::vector<std::string> absolute;
  for (const std::string& path : ManyPaths())
    if (path.front() == '/')
      absolute.push_back(path);
  // gio hands over existing files by path.
  for (const std::string& path : absolute)
    WriteMenuFile(path, "");
  std::vector<std::string> argv{"gio", "launch", entry.string()};
  argv.insert(argv.end(), absolute.begin(), absolute.end());
  ASSERT_EQ(RunProgram(argv), 0);
  EXPECT_EQ(Recorded(), Expected(verb, absolute));
}

TEST_F(FileManagerMenusTest, ServiceMenuPassesDesktopFileValidate) {
  if (!HaveTool("desktop-file-validate"))
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
  for (const TFileManagerVerb& verb : fVerbs) {
    InstallFileManagerVerb(true, fProgram, verb, fFolders);
    const std::string file = FileManagerVerbFiles(fFolders, verb).front();
    EXPECT_EQ(RunProgram({"desktop-file-validate", file}), 0) << ReadMenuFile(file);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR) << "Dolphin runs only executable service menus";
  }
  if (HaveTool("xmllint"))
    EXPECT_EQ(RunProgram({"xmllint", "--noout", ThunarActionsPath(fFolders)}), 0);
}

TEST_F(FileManagerMenusTest, UninstallRemovesOurEntriesAndKeepsTheUsersOwn) {
  const std::string thunar = ThunarActionsPath(fFolders);
  WriteMenuFile(thunar, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action><name>Mine</name>"
                    "<unique-id>1-2</unique-id><command>ls %f</command></action>\n</actions>\n");
  for (const TFileManagerVerb& verb : fVerbs)
    InstallFileManagerVerb(true, fProgram, verb, fFolders);
  // Writing again replaces the action instead of adding a second one.
  InstallFileManagerVerb(true, fProgram, fVerbs[0], fFolders);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(thunar.c_str()));
  EXPECT_EQ(std::distance(document.child("actions").children("action").begin(),
                          document.child("actions").children("action").end()),
            3);

  for (const TFileManagerVerb& verb : fVerbs) {
    EXPECT_TRUE(HasFileManagerVerb(verb, fFolders));
    InstallFileManagerVerb(false, fProgram, verb, fFolders);
    EXPECT_FALSE(HasFileManagerVerb(verb, fFolders));
    for (const std::string& file : FileManagerVerbFiles(fFolders, verb))
      EXPECT_FALSE(fs::exists(file)) << file;
  }
  ASSERT_TRUE(document.load_file(thunar.c_str()));
  pugi::xml_node actions = document.child("actions");
  ASSERT_EQ(std::distance(actions.children("action").begin(), actions.children("action").end()), 1);
  EXPECT_EQ(std::string(actions.child("action").child_value("name")), "Mine");
  // A script written under the caption of another language goes too; a
  // script of the user's own stays.
  const TFileManagerVerb german{"Norvane1", "Norvane starten", {"/START"}};
  InstallFileManagerVerb(true, fProgram, german, fFolders);
  const fs::path own = fs::path(fFolders.DataHome) / "nautilus/scripts/Mine";
  WriteMenuFile(own, "#!/bin/sh\n# norvane-Norvane1 is not the second line here\n");
  InstallFileManagerVerb(false, fProgram, fVerbs[0], fFolders);
  EXPECT_FALSE(fs::exists(FileManagerVerbFiles(fFolders, german)[1]));
  EXPECT_TRUE(fs::exists(own));
  // Removing what is not there is no error.
  EXPECT_NO_THROW(InstallFileManagerVerb(false, fProgram, fVerbs[0], fFolders));
}

TEST_F(FileManagerMenusTest, FailuresLeaveNoHalfWrittenVerbAndLoseNothing) {
  // An actions file that does not parse is refused, and kept as it was.
  const std::string thunar = ThunarActionsPath(fFolders);
  const std::string broken = "<actions><action><name>Mine</name>";
  WriteMenuFile(thunar, broken);
  EXPECT_THROW(InstallFileManagerVerb(true, fProgram, fVerbs[0], fFolders), EFileManagerMenuError);
  EXPECT_EQ(ReadMenuFile(thunar), broken);
  for (const std::string& file : FileManagerVerbFiles(fFolders, fVerbs[0]))
    EXPECT_FALSE(fs::exists(file)) << file;
  fs::remove(thunar);

  // Nemo's folder cannot be made: the files written before it go again.
  WriteMenuFile(fs::path(fFolders.DataHome) / "nemo", "a file in the folder's place");
  EXPECT_THROW(InstallFileManagerVerb(true, fProgram, fVerbs[0], fFolders), EFileManagerMenuError);
  for (const std::string& file : FileManagerVerbFiles(fFolders, fVerbs[0]))
    EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_FALSE(fs::exists(thunar));
}

TEST_F(FileManagerMenusTest, AnImportVerbHandsOverAPrivatePathListFile) {
  const fs::path runtime = fRoot / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  // Another user's trap in the shared folder: never followed nor replaced.
  const fs::path planted = "/tmp/_pathList.txt";
  std::error_code error;
  const bool ownTrap = !fs::exists(fs::symlink_status(planted, error)) &&
                       (fs::create_symlink(fRoot / "victim", planted, error), !error);
  struct TRemoveTrap {
    bool Own;
    fs::path Path;
    ~TRemoveTrap() {
      std::error_code ignored;
      if (Own)
        fs::remove(Path, ignored);
    }
  } removeTrap{ownTrap, planted};
  const TFileManagerVerb verb{"Norvane3", "Rename with Norvane", {"/RENAMER", "/IMPORT"}};
  const std::vector<std::string> paths{"/a b/\xC3\xBC.txt", "/q\"uote", "/$HOME"};

  TSpawnedProcess child = StartFileManagerVerb(fProgram, verb, paths, runtime.string());
  ASSERT_TRUE(child.Handle->Wait(PROCESS_INFINITE) == TProcessWaitStatus::Ended);
  const std::vector<std::string> argv = Recorded();
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[0], "/RENAMER");
  EXPECT_EQ(argv[1], "/IMPORT");
  const std::string list = argv[2];
  EXPECT_EQ(fs::path(list).parent_path(), runtime);
  EXPECT_TRUE(fs::path(list).filename().string().starts_with(cPathListPrefix));
  EXPECT_EQ(ToolOutput("stat -c %a '" + list + "'"), "600");
  // Every byte: quoted UTF-8 lines, each ended by CR LF, no byte-order mark.
  EXPECT_EQ(ToolOutput("od -An -c -v '" + list + "' | tr -s ' \\n' ' '"),
            R"( " / a b / 303 274 . t x t " \r \n " / q " u o t e " \r \n " / $ H O M E " \r \n )");
  EXPECT_EQ(ToolOutput("iconv -f UTF-8 -t UTF-8 '" + list + "' >/dev/null && echo valid"), "valid");
  if (ownTrap) {
    EXPECT_EQ(fs::read_symlink(planted), fRoot / "victim");
    EXPECT_FALSE(fs::exists(fRoot / "victim"));
  }

  // Two hand-overs never share a file.
  TSpawnedProcess second = StartFileManagerVerb(fProgram, verb, paths, runtime.string());
  ASSERT_TRUE(second.Handle->Wait(PROCESS_INFINITE) == TProcessWaitStatus::Ended);
  EXPECT_NE(Recorded().at(2), list);

  // The program deletes only a list the hand-over made.
  const fs::path own = runtime / "my-list.txt";
  WriteMenuFile(own, "\"/x\"\r\n");
  EXPECT_FALSE(RemoveHandedOverPathList(own.string(), runtime.string()));
  EXPECT_FALSE(RemoveHandedOverPathList(list, (fRoot / "elsewhere").string()));
  EXPECT_TRUE(fs::exists(own));
  EXPECT_TRUE(RemoveHandedOverPathList(list, runtime.string() + "/"));
  EXPECT_FALSE(fs::exists(list));

  // A verb without the switch gets the paths themselves.
  TSpawnedProcess plain = StartFileManagerVerb(fProgram, fVerbs[0], paths, runtime.string());
  ASSERT_TRUE(plain.Handle->Wait(PROCESS_INFINITE) == TProcessWaitStatus::Ended);
  EXPECT_EQ(Recorded(), Expected(fVerbs[0], paths));
}

TEST_F(FileManagerMenusTest, NoPathListMeansNoImportStart) {
  const TFileManagerVerb verb{"Norvane3", "Rename with Norvane", {"/RENAMER", "/IMPORT"}};
  const fs::path readOnly = fRoot / "read-only";
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string folders[] = {(fRoot / "missing").string(), "", "relative/dir",
                                 ::geteuid() == 0 ? (fRoot / "missing").string() : readOnly.string()};
  for (const std::string& folder : folders)
    EXPECT_THROW(StartFileManagerVerb(fProgram, verb, {"/a"}, folder), EFileManagerMenuError)
        << folder;
  // A path with a line break fits no line of the list.
  const fs::path runtime = fRoot / "runtime";
  fs::create_directories(runtime);
  EXPECT_THROW(StartFileManagerVerb(fProgram, verb, fPaths, runtime.string()), EFileManagerMenuError);
  // Nor does an empty selection: no list, no start.
  EXPECT_THROW(StartFileManagerVerb(fProgram, verb, {}, runtime.string()), EFileManagerMenuError);
  // A program that cannot start leaves no list behind.
  EXPECT_THROW(StartFileManagerVerb((fRoot / "no-program").string(), verb, {"/a"}, runtime.string()),
               EOSError);
  EXPECT_TRUE(fs::is_empty(runtime));
  EXPECT_FALSE(fs::exists(fRecord));
}

TEST(DesktopExecArgument, QuotesWhatTheRulesReserve) {
  struct TCase {
    std::string Argument, Quoted;
  } cases[] = {{"/usr/bin/norvane", "/usr/bin/norvane"},
               {"/START", "/START"},
               {"100%", "100%%"},
               {"a b", "\"a b\""},
               {"a\"b", "\"a\\\"b\""},
               {"$x`y`\\", "\"\\$x\\`y\\`\\\\\""},
               {"%d 'q'", "\"%%d 'q'\""},
               {"", "\"\""}};
  for (const TCase& c : cases)
    EXPECT_EQ(DesktopExecArgument(c.Argument), c.Quoted) << c.Argument;
  // The value escaping comes on top: a backslash is doubled once more.
  EXPECT_EQ(DesktopExecLine({"/a\\b", "/START"}), "\"/a\\\\\\\\b\" /START %F");
}

} // namespace
} // namespace norvane
