// make install's desktop side: the launcher, its icon, the AppStream
// metainfo and the bundled help land below DESTDIR and PREFIX, the desktop's
// own checkers accept them, the launcher claims no folders, and the
// installed program's help commands find the installed help; the polkit
// action of "Start as administrator" lands in polkit's folder, valid by
// polkit's DTD (xmllint), for the installed program with the display kept
// (and, where polkitd runs with it installed, as pkaction reads it).
#include "settings/ContextMenuEntries.h"
#include "tests/support/ShellCommands.h"
#include "tests/support/TestPaths.h"
#include "ui/Form.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <string>

namespace norvane {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& pText) {
  std::string result = "'";
  for (char c : pText)
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

int Shell(const std::string& pCommand) {
  const int status = std::system(pCommand.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CacheValue(const fs::path& pBuild, const std::string& pName) {
  std::ifstream cache(pBuild / "CMakeCache.txt");
  for (std::string line; std::getline(cache, line);)
    if (line.rfind(pName + ":", 0) == 0)
      return line.substr(line.find('=') + 1);
  return {};
}

TEST(DesktopInstall, InstallsLauncherIconAndMetainfoThatTheCheckersAccept) {
  for (const char* tool : {"desktop-file-validate", "appstreamcli"})
    if (Shell(std::string("command -v ") + tool + " >/dev/null") != 0)
      GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
  // The build folder is where the programs are built: bin/ below it.
  const fs::path build = fs::path(test::FindProgram()).parent_path().parent_path();
  for (const char* program : {"bin/norvane", "bin/norvane-find"})
    if (!fs::exists(build / program))
      GTEST_SKIP() << program << " is not built: cmake --install needs every program";
  const std::string prefix = CacheValue(build, "CMAKE_INSTALL_PREFIX");
  ASSERT_FALSE(prefix.empty());

  std::string pattern = (fs::temp_directory_path() / "norvane-install-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path destdir = pattern;
  ASSERT_EQ(Shell("DESTDIR=" + Quoted(destdir.string()) + " cmake --install " +
                  Quoted(build.string()) + " >/dev/null"),
            0);
  const fs::path root = destdir / fs::path(prefix).relative_path();
  const std::string id = "example.vell_software.Norvane";
  const fs::path launcher = root / "share/applications" / (id + ".desktop");
  const fs::path metainfo = root / "share/metainfo" / (id + ".metainfo.xml");
  EXPECT_TRUE(fs::exists(root / "bin/norvane"));
  EXPECT_TRUE(fs::exists(root / "share/icons/hicolor/scalable/apps/norvane.svg"));
  EXPECT_EQ(Shell("desktop-file-validate " + Quoted(launcher.string())), 0);
  EXPECT_EQ(Shell("appstreamcli validate --no-net " + Quoted(metainfo.string()) + " >/dev/null"), 0);

  // The launcher starts the installed program by its full path.
  std::ifstream in(launcher);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\nExec=\"" + prefix + "/bin/norvane\" %F\n"), std::string::npos)
      << text.str();
  // A search tool opens no folders for the desktop: the file manager's
  // entries start it on a folder.
  EXPECT_EQ(text.str().find("MimeType"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("inode/directory"), std::string::npos) << text.str();

  // The help, where F1 of the installed program looks for it.
  const fs::path help = root / "share/norvane/HELP_EN/index.html";
  EXPECT_TRUE(fs::is_regular_file(help));
  EXPECT_EQ(HelpAddressFor((root / "bin").string(), "en", 0),
            "file://" + fs::canonical(help).string());

  // The polkit action: where polkitd reads actions, valid, and for the
  // installed program with its display.
  const std::string actionsFolder = CacheValue(build, "NORVANE_POLKIT_ACTIONS_DIR");
  ASSERT_FALSE(actionsFolder.empty());
  const std::string action(cElevationActionId);
  const fs::path policy = destdir / fs::path(actionsFolder).relative_path() / (action + ".policy");
  ASSERT_TRUE(fs::exists(policy)) << policy;
  const char* dtd = "/usr/share/polkit-1/policyconfig-1.dtd";
  if (fs::exists(dtd))
    EXPECT_EQ(
        Shell("xmllint --noout --dtdvalid " + std::string(dtd) + " " + Quoted(policy.string())), 0);
  else
    ADD_FAILURE() << dtd << " is missing: polkitd is not installed (scripts/install-deps)";
  int status = 0;
  auto xpath = [&](const std::string& pPath) {
    return test::CommandOutput("xmllint --xpath " + Quoted(pPath) + " " + Quoted(policy.string()),
                               status);
  };
  EXPECT_EQ(xpath("string(/policyconfig/action/@id)"), action);
  EXPECT_EQ(xpath("string(//annotate[@key='org.freedesktop.policykit.exec.path'])"),
            prefix + "/bin/norvane");
  EXPECT_EQ(xpath("string(//annotate[@key='org.freedesktop.policykit.exec.allow_gui'])"), "true");
  EXPECT_EQ(xpath("string(//defaults/allow_active)"), "auth_admin");

  // What polkitd makes of it, where it runs and the action is installed in
  // its folder (a test never writes there).
  const std::string verbose = test::CommandOutput(
      "pkaction --verbose --action-id " + Quoted(action) + " 2>/dev/null", status);
  if (status == 0) {
    EXPECT_NE(verbose.find("org.freedesktop.policykit.exec.path -> " + prefix + "/bin/norvane"),
              std::string::npos)
        << verbose;
    EXPECT_NE(verbose.find("org.freedesktop.policykit.exec.allow_gui -> true"), std::string::npos)
        << verbose;
  } else {
    std::cout << "[   INFO   ] pkaction does not know " << action
              << " here (no polkitd, or the action is not installed system-wide)\n";
  }
  std::error_code ignored;
  fs::remove_all(destdir, ignored);
}

} // namespace
} // namespace norvane
