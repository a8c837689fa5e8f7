// "Open with": the applications, recommended applications and default of a
// test set of associations (config and data folders, a desktop-specific
// list, removals, aliases, parent types, masked, hidden and unrunnable
// files) agree with gio's view of the same folders; desktop files, Exec
// lines and the start of an application without a shell; desktop links.
#include "shell/MimeApps.h"

#include "ShellServicesSupport.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace norvane {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// One type's answers as gio printed them. A part that gio does not print stays empty, so it
// compares equal to an empty result from TMimeApps.
struct TGioView {
  std::string Default;
  std::vector<std::string> Registered;
  std::vector<std::string> Recommended;
};

// Builds a fresh folder tree for each test. Environment() and Ours() describe that same tree in
// two forms, one for the gio process and one for TMimeApps, so a folder added or reordered in one
// has to change in the other too; otherwise the comparison sets two different setups against each
// other.
class OpenWith : public testing::Test {
protected:
  void SetUp() override {
    fConfig = fScratch / "config";
    fHome = fScratch / "home-data";
    fSys = fScratch / "sys";
    fSys2 = fScratch / "sys2";
    // Writes the group header and Type itself, so a body holds only the keys that follow them in
    // [Desktop Entry].
    auto app = [](const std::string& pPath, std::string_view pBody) {
      WriteFile(pPath, "[Desktop Entry]\nType=Application\n" + std::string(pBody));
    };
    app(fSys + "/applications/editor.desktop", "Name=Editor\nExec=/bin/true %F\n");
    app(fSys + "/applications/viewer.desktop", "Name=Viewer\nExec=true %u\n");
    app(fSys + "/applications/hidden.desktop", "Name=Hidden\nExec=true\nHidden=true\n");
    // Exec names a real program here and only TryExec fails, which tests that key apart from Exec.
    app(fSys + "/applications/notry.desktop", "Name=NoTry\nExec=true\nTryExec=no-such-program\n");
    app(fSys + "/applications/noexec.desktop", "Name=NoExec\nExec=no-such-program-x %f\n");
    // A subfolder becomes part of the id: kde/okular.desktop is called kde-okular.desktop in the
    // lists below.
    app(fSys + "/applications/kde/okular.desktop", "Name=Okular\nExec=true %U\n");
    app(fSys + "/applications/masked.desktop", "Name=Masked (system)\nExec=true %f\n");
    app(fSys2 + "/applications/second.desktop", "Name=Second\nExec=true %f\n");
    // Shares its id with the file in fSys. fSys comes first in the data folders, so the name
    // "Viewer" has to win over "Viewer 2".
    app(fSys2 + "/applications/viewer.desktop", "Name=Viewer 2\nExec=true %f\n");
    // The user's copy of masked.desktop hides the system's: hidden here,
    // it is gone everywhere.
    app(fHome + "/applications/masked.desktop", "Name=Masked\nExec=true\nHidden=true\n");
    app(fHome + "/applications/mine.desktop", "Name=Mine\nExec=true %f\n");
    // Of the six text/plain entries only viewer.desktop survives: the user's list removes editor,
    // Hidden drops hidden, TryExec drops notry, a missing program drops noexec, and the user's
    // hidden copy drops masked.
    WriteFile(fSys + "/applications/mimeinfo.cache",
              "[MIME Cache]\n"
              "text/plain=editor.desktop;viewer.desktop;hidden.desktop;notry.desktop;"
              "noexec.desktop;masked.desktop;\n"
              "text/x-csrc=editor.desktop;kde-okular.desktop;\n"
              "application/x-thing=kde-okular.desktop;editor.desktop;\n");
    // viewer.desktop is listed for text/plain a second time, yet the merged result may hold it
    // only once.
    WriteFile(fSys2 + "/applications/mimeinfo.cache",
              "[MIME Cache]\ntext/plain=second.desktop;viewer.desktop;\n"
              "application/x-thing=second.desktop;\n");
    // The first default for text/plain cannot be run, so the search has to go on to
    // viewer.desktop. The added mine.desktop comes before the applications from the caches.
    WriteFile(fConfig + "/mimeapps.list", "[Default Applications]\n"
                                          "text/plain=noexec.desktop;viewer.desktop\n"
                                          "[Added Associations]\n"
                                          "text/plain=mine.desktop;\n"
                                          "application/x-thing=mine.desktop;\n"
                                          "[Removed Associations]\n"
                                          "text/plain=editor.desktop;\n"
                                          "application/x-thing=second.desktop;\n");
    // Read only because the current desktop is "Test": the file name carries the desktop's name in
    // lower case. The plain mimeapps.list gives no default for application/x-thing, so
    // kde-okular.desktop has to come from here.
    WriteFile(fConfig + "/test-mimeapps.list",
              "[Default Applications]\napplication/x-thing=kde-okular.desktop\n");
    WriteFile(fSys + "/applications/defaults.list",
              "[Default Applications]\ntext/x-csrc=kde-okular.desktop\n");
    // Makes text/plain the parent of both types. This is what separates the registered list, which
    // also takes applications of parent types, from the recommended one, which keeps to the type
    // itself.
    WriteFile(fSys + "/mime/subclasses",
              "text/x-csrc text/plain\napplication/x-thing text/plain\n");
    WriteFile(fSys + "/mime/aliases", "text/x-c text/x-csrc\n");
  }

  // The variables that lead gio to the scratch folders. XDG_CONFIG_DIRS names a folder that the
  // fixture does not create, which keeps the machine's own association lists out of the result.
  // fSys must stay before fSys2, as the order decides which viewer.desktop counts.
  std::vector<std::string> Environment() const {
    return {"HOME=" + fScratch.Path(),
            "XDG_CONFIG_HOME=" + fConfig,
            "XDG_CONFIG_DIRS=" + fScratch / "no-config-dirs",
            "XDG_DATA_HOME=" + fHome,
            "XDG_DATA_DIRS=" + fSys + ":" + fSys2,
            "XDG_CURRENT_DESKTOP=Test"};
  }

  TMimeApps Ours() const {
    TMimeAppsFolders folders;
    folders.ConfigHome = fConfig;
    folders.ConfigDirs = {fScratch / "no-config-dirs"};
    folders.DataHome = fHome;
    folders.DataDirs = {fSys, fSys2};
    // Lower case, unlike the "Test" given to gio, to match the name of test-mimeapps.list.
    folders.CurrentDesktops = {"test"};
    return TMimeApps(folders);
  }

  // Reads gio's text output line by line. A heading selects the list that the tab-indented lines
  // after it go to, and any other line closes that list. When gio reports that there is no default
  // or no application, the line begins differently, so the field stays empty.
  TGioView Gio(const std::string& pType) const {
    TGioView view;
    std::istringstream lines(RunTool({"gio", "mime", pType}, Environment()));
    std::vector<std::string>* list = nullptr;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("Default application")) {
        // The text after the last ": " is the id, whatever the type's name in front of it holds.
        view.Default = line.substr(line.rfind(": ") + 2);
      } else if (line.starts_with("Registered applications")) {
        list = &view.Registered;
      } else if (line.starts_with("Recommended applications")) {
        list = &view.Recommended;
      } else if (line.starts_with("\t") && list != nullptr) {
        list->push_back(line.substr(1));
      } else {
        list = nullptr;
      }
    }
    return view;
  }

  TScratchFolder fScratch;
  std::string fConfig, fHome, fSys, fSys2;
};

// Compares three answers for each type with gio's, then checks some against fixed values. Without
// gio the whole test is skipped, the fixed values included.
TEST_F(OpenWith, ListsAgreeWithGio) {
  if (!HaveProgram("gio"))
    GTEST_SKIP() << "gio (libglib2.0-bin) is missing";
  const TMimeApps apps = Ours();
  // text/x-c is known only as an alias of text/x-csrc, and no file of the fixture mentions
  // application/x-none, which covers the case of no association.
  for (const std::string type :
       {"text/plain", "text/x-csrc", "text/x-c", "application/x-thing", "application/x-none"}) {
    const TGioView gio = Gio(type);
    EXPECT_EQ(apps.GetApplicationsForType(type), gio.Registered) << type;
    EXPECT_EQ(apps.GetRecommendedForType(type), gio.Recommended) << type;
    EXPECT_EQ(apps.GetDefaultForType(type), gio.Default) << type;
  }
  // What the fixture is meant to show, so that an agreement on empty lists
  // cannot pass for one on the real thing.
  EXPECT_EQ(apps.GetApplicationsForType("text/plain"),
            (std::vector<std::string>{"mine.desktop", "viewer.desktop", "second.desktop"}));
  EXPECT_EQ(apps.GetDefaultForType("text/plain"), "viewer.desktop");
  EXPECT_EQ(apps.GetDefaultForType("application/x-thing"), "kde-okular.desktop");
  EXPECT_EQ(apps.GetApplication("viewer.desktop")->Name, "Viewer") << "the first folder's file";
}

TEST(DesktopEntries, KeyFileRulesAndBrokenFiles) {
  const auto entry = TDesktopEntry::Parse("# comment\n"
                                          "[Desktop Entry]\n"
                                          "Name=Files\n"
                                          "Name[de]=Dateien\n"
                                          "Name[sr@latin]=Datoteke\n"
                                          "Name[pt_BR]=Arquivos\n"
                                          "Comment = a\\stab\\there\\\\ \n"
                                          "MimeType=text/plain;a\\;b;;inode/directory\n"
                                          "Terminal=true\n"
                                          "NoDisplay=True\n"
                                          "[Desktop Action new]\n"
                                          "Name=New\n");
  ASSERT_TRUE(entry.has_value());
  struct TCase {
    const char* Language;
    const char* Name;
  };
  // Encoding and country are dropped until a key fits: de_DE.UTF-8 finds Name[de] and sr_RS@latin
  // finds Name[sr@latin]. pt_PT must not borrow the pt_BR name and ends at the plain one.
  for (const TCase& c :
       {TCase{"", "Files"}, TCase{"de_DE.UTF-8", "Dateien"}, TCase{"sr_RS@latin", "Datoteke"},
        TCase{"pt_BR", "Arquivos"}, TCase{"pt_PT", "Files"}, TCase{"fr", "Files"}})
    EXPECT_EQ(entry->GetLocaleString(cDesktopEntryGroup, "Name", c.Language), c.Name) << c.Language;
  EXPECT_EQ(entry->GetString(cDesktopEntryGroup, "Comment"), "a tab\there\\");
  // An escaped semicolon belongs to its item, so a\;b stays one entry, and the empty item between
  // the two semicolons is left out.
  EXPECT_EQ(entry->GetStringList(cDesktopEntryGroup, "MimeType"),
            (std::vector<std::string>{"text/plain", "a;b", "inode/directory"}));
  EXPECT_TRUE(entry->GetBoolean(cDesktopEntryGroup, "Terminal"));
  // The default passed is true, so the false result shows that a key with another spelling counts
  // as false and does not fall back to the default. Only a missing key does, as the next line
  // checks.
  EXPECT_FALSE(entry->GetBoolean(cDesktopEntryGroup, "NoDisplay", true)) << "only \"true\"";
  EXPECT_TRUE(entry->GetBoolean(cDesktopEntryGroup, "Missing", true));
  EXPECT_EQ(entry->Groups(), (std::vector<std::string>{"Desktop Entry", "Desktop Action new"}));

  // In order: a key before any group, a line without an equals sign, a group given twice, a slash
  // in a key name and a header without its closing bracket. Each one rejects the whole file, not
  // just the line.
  for (const char* broken : {"Name=before any group\n", "[Desktop Entry]\njust text\n",
                             "[Desktop Entry]\n[Desktop Entry]\n", "[Desktop Entry]\nN/ame=x\n",
                             "[Desktop Entry\nName=x\n"})
    EXPECT_FALSE(TDesktopEntry::Parse(broken).has_value()) << broken;
}

TEST(DesktopEntries, ExecLinesBecomeArgumentVectors) {
  TDesktopApplication app;
  app.Id = "t.desktop";
  app.Name = "Tool";
  app.Icon = "tool-icon";
  app.FilePath = "/usr/share/applications/t.desktop";
  const std::vector<std::string> files{"/a b/one.txt", "/two;$(x).txt"};
  // The outer vector has one entry for each process to start, the inner one that process's
  // arguments with the program first.
  struct TCase {
    const char* Exec;
    std::vector<std::vector<std::string>> Expected;
  };
  // %F puts both files into one command, while %f gives one command per file, even inside a longer
  // argument such as --file=%f. %U passes percent-encoded file URLs. %i expands to two arguments,
  // %% to one percent sign, and %d and %m to nothing. A line without a file code yields a single
  // command and ignores the files.
  const TCase cases[] = {
      {"tool %F", {{"tool", "/a b/one.txt", "/two;$(x).txt"}}},
      {"tool --open %f", {{"tool", "--open", "/a b/one.txt"}, {"tool", "--open", "/two;$(x).txt"}}},
      {"tool %U", {{"tool", "file:///a%20b/one.txt", "file:///two%3B%24%28x%29.txt"}}},
      {"\"/opt/my tool/bin\" %i --title=%c %k 100%%",
       {{"/opt/my tool/bin", "--icon", "tool-icon", "--title=Tool",
         "/usr/share/applications/t.desktop", "100%"}}},
      {"tool \"a \\\"quoted\\\" \\$HOME\" 'single $x' back\\ slash %d %m",
       {{"tool", "a \"quoted\" $HOME", "single $x", "back slash"}}},
      {"tool --file=%f", {{"tool", "--file=/a b/one.txt"}, {"tool", "--file=/two;$(x).txt"}}},
      {"sh -c \"echo hi\"", {{"sh", "-c", "echo hi"}}},
  };
  for (const TCase& c : cases) {
    app.Exec = c.Exec;
    EXPECT_EQ(app.ExpandExec(files), c.Expected) << c.Exec;
  }
  app.Exec = "tool %f";
  // Without files %f disappears, but the program still gets its one start.
  EXPECT_EQ(app.ExpandExec({}), (std::vector<std::vector<std::string>>{{"tool"}}));
  // %F stands for several arguments, so unlike %f it is refused inside a longer one. The other
  // lines end within a quote or right after a backslash.
  for (const char* bad : {"tool \"unclosed", "tool 'unclosed", "tool --x=%F", "tool \\"}) {
    app.Exec = bad;
    EXPECT_THROW(app.ExpandExec(files), EInvalidArgumentValue) << bad;
  }
}

TEST(DesktopEntries, LaunchStartsTheProgramByPathWithoutAShell) {
  TScratchFolder scratch;
  const std::string script = scratch / "bin/record-args";
  const std::string out = scratch / "args.txt";
  // Prints one argument per line, so the output shows where each argument begins and ends. A file
  // name that was split at its blanks would take up several lines.
  WriteFile(script,
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + out + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  TDesktopApplication app;
  app.Id = "rec.desktop";
  app.Exec = "\"" + script + "\" --x %F";
  // A shell that read this name would run touch and leave a file called pwned. Blanks, a semicolon
  // and backquotes test splitting as well.
  const std::string weird = scratch / "$(touch pwned); `id`.txt";
  WriteFile(weird, "x");
  auto children = app.Launch({weird});
  ASSERT_EQ(children.size(), 1u);
  // The script has to end before its output is read, or args.txt could be missing or incomplete.
  ASSERT_EQ(children[0].Handle->Wait(60000), TProcessWaitStatus::Ended);
  EXPECT_EQ(ReadFile(out), "--x\n" + weird + "\n");
  EXPECT_FALSE(fs::exists(scratch / "pwned"));
  // touch would write to the child's current folder, so the test's own current folder is checked
  // besides the scratch one.
  EXPECT_FALSE(fs::exists("pwned"));

  // A relative program path would depend on the current folder.
  app.Exec = "bin/record-args %f";
  EXPECT_THROW(app.Launch({weird}), EOSError);
  app.Exec = "no-such-program-anywhere %f";
  EXPECT_THROW(app.Launch({weird}), EOSError);
  // For the same unknown program IsRunnable() answers false where Launch() throws.
  EXPECT_FALSE(app.IsRunnable());
}

TEST(DesktopEntries, LinksRoundTripAndLeadToLocalPaths) {
  TScratchFolder scratch;
  const std::string file = scratch / "docs.desktop";
  // The line break in the name must be escaped when written, since a raw one would end the Name
  // entry and leave "Docs" as a line of its own.
  WriteFile(file, TDesktopLink::Format("My\nDocs", "file:///home/u/My%20Docs", "folder"));
  const auto link = TDesktopLink::Load(file);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->Name, "My\nDocs");
  EXPECT_EQ(link->Url, "file:///home/u/My%20Docs");
  EXPECT_EQ(link->Icon, "folder");
  EXPECT_EQ(link->TargetPath(), "/home/u/My Docs");
  TDesktopLink web{"Web", "", "https://example.org/"};
  // Only a file URL leads to a local path; a web address gives an empty string.
  EXPECT_EQ(web.TargetPath(), "");
  // Type decides: an application is no link, even with a URL key.
  WriteFile(file, "[Desktop Entry]\nType=Application\nExec=true\nURL=file:///x\n");
  EXPECT_FALSE(TDesktopLink::Load(file).has_value());
  // The id is the path below the applications folder with its slashes turned into dashes.
  EXPECT_EQ(DesktopFileId("/usr/share/applications", "/usr/share/applications/kde/okular.desktop"),
            "kde-okular.desktop");
}

} // namespace
} // namespace norvane
