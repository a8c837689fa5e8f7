// Context menus and commands: the menu of a selection with "Open with" in the
// desktop's order, a read-only view limited to the verbs that change
// nothing, a choice in the menu of a large selection found again by verb
// (two applications of the same name are not mixed up), and verbs carried
// out by starting programs without a shell.
#include "shell/VistrelCommands.h"

#include "ShellServicesSupport.h"
#include "platform/Exceptions.h"
#include "shell/ShellTypes.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace norvane {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Builds a small desktop in a scratch folder in which a recorder script stands for each
// application. The tag in a desktop file names the file its recorder writes, so a test learns
// which program ran, in which folder and with which arguments by reading that file back. The
// selection holds 16 text files followed by 145 pictures, 161 in all, and that order decides what
// a menu built from its start offers.
class Commands : public testing::Test {
protected:
  void SetUp() override {
    fRecorder = fScratch / "bin/record";
    // Writes its arguments, one a line, to the file named by the first,
    // renamed into place at the end so that a reader never sees half.
    WriteFile(fRecorder,
              "#!/bin/sh\nout=\"$1\"; shift\n"
              "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n"
              "mv \"$out.tmp\" \"$out\"\n");
    fs::permissions(fRecorder, fs::perms::owner_all);
    // The output path comes first because the script takes it off with shift and records the rest.
    // %F expands to the selected files as separate arguments, so one start receives the whole
    // selection. Both paths are quoted in case the scratch path contains a space.
    auto app = [&](std::string_view pId, std::string_view pName, std::string_view pTag) {
      WriteFile(fScratch / ("data/applications/" + std::string(pId)),
                "[Desktop Entry]\nType=Application\nName=" + std::string(pName) + "\nExec=\"" +
                    fRecorder + "\" \"" + Output(pTag) + "\" %F\n");
    };
    // Two applications share the caption "Viewer", so they can be told apart by desktop id but not
    // by name.
    app("viewer-a.desktop", "Viewer", "a");
    app("viewer-b.desktop", "Viewer", "b");
    app("texteditor.desktop", "Text", "text");
    // The text editor is listed for text/plain but not for image/png, so it fits the first 16
    // files and not the whole selection.
    WriteFile(fScratch / "data/applications/mimeinfo.cache",
              "[MIME Cache]\ntext/plain=viewer-a.desktop;viewer-b.desktop;texteditor.desktop;\n"
              "image/png=viewer-a.desktop;viewer-b.desktop;\n");
    // The default differs from the first entry of the cache, so a test can tell "the default" from
    // "the first one listed".
    WriteFile(fScratch / "config/mimeapps.list",
              "[Default Applications]\ntext/plain=viewer-b.desktop\n");
    TMimeAppsFolders folders;
    folders.ConfigHome = fScratch / "config";
    folders.DataHome = fScratch / "data";
    fApps = std::make_unique<TMimeApps>(folders);
    fFiles = fScratch / "files";
    for (int i = 0; i < 16; ++i)
      fSelection.push_back(fFiles + "/t" + std::to_string(i) + ".txt");
    for (int i = 0; i < 145; ++i)
      fSelection.push_back(fFiles + "/p" + std::to_string(i) + ".png");
    for (const std::string& file : fSelection)
      WriteFile(file, "x");
  }

  std::string Output(std::string_view pTag) const {
    return fScratch / ("out-" + std::string(pTag));
  }

  /// The recorder's lines for the tag, once the program has written them.
  std::vector<std::string> Recorded(std::string_view pTag) {
    const std::string file = Output(pTag);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Programs are not waited for when a verb starts them, hence the polling. The script renames
    // its finished file into place, so once the name exists the content is complete.
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(file));
    // The first line is the program's working folder, and each line after it is one argument.
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  // Makes a menu comparable as a list of strings: a separator becomes "-", and an item without a
  // verb, such as the "Open with" submenu, appears by its caption.
  static std::vector<std::string> Verbs(const std::vector<TShellMenuItem>& pItems) {
    std::vector<std::string> verbs;
    for (const TShellMenuItem& item : pItems)
      verbs.push_back(item.IsSeparator ? "-" : item.Verb.empty() ? item.Caption : item.Verb);
    return verbs;
  }

  TScratchFolder fScratch;
  std::string fRecorder, fFiles;
  std::unique_ptr<TMimeApps> fApps;
  std::vector<std::string> fSelection;
};

TEST_F(Commands, MenuOfOneFileAndOfAReadOnlyView) {
  const std::vector<std::string> one{fSelection.front()};
  const TShellContextMenu menu = TShellContextMenu::Build(one, *fApps, false);
  const std::string openWith = TShellActionHelper::GetCaption(TShellAction::saOpenWith, true);
  EXPECT_EQ(Verbs(menu.Items()),
            (std::vector<std::string>{"open", openWith, "explore", "-", "cut", "copy", "copypath",
                                      "cmd", "-", "rename", "delete", "-", "properties"}));
  EXPECT_TRUE(menu.Items().front().IsDefault);
  // The order is that of the cache. The default, viewer-b, is not moved to the front.
  EXPECT_EQ(Verbs(menu.Items()[1].SubItems),
            (std::vector<std::string>{"openwith:viewer-a.desktop", "openwith:viewer-b.desktop",
                                      "openwith:texteditor.desktop"}));
  EXPECT_EQ(menu.Items()[1].SubItems[1].Caption, "Viewer");

  const TShellContextMenu readOnly = TShellContextMenu::Build(one, *fApps, true);
  // With rename and delete gone, their separator goes too, so no two separators stand side by
  // side.
  EXPECT_EQ(Verbs(readOnly.Items()),
            (std::vector<std::string>{"open", openWith, "explore", "-", "copy", "copypath", "cmd",
                                      "-", "properties"}));
  // Unknown and empty verbs are refused as well, so a new verb stays blocked in a read-only view
  // until it is explicitly allowed. Letter case does not matter.
  for (const char* verb : {"delete", "DELETE", "cut", "paste", "rename", "NewFolder", "link",
                           "some-extension-verb", ""})
    EXPECT_FALSE(IsVerbAllowedWhenReadOnly(verb)) << verb;
  for (const char* verb : {"open", "DEFAULT", "openwith:x.desktop", "copypath", "properties"})
    EXPECT_TRUE(IsVerbAllowedWhenReadOnly(verb)) << verb;
}

TEST_F(Commands, ChoiceInALargeSelectionIsFoundAgainByVerb) {
  const TShellContextMenu menu = TShellContextMenu::Build(fSelection, *fApps, false);
  ASSERT_TRUE(menu.IsLargeSelection());
  // Built from the first 16 (text files), so the text editor is offered.
  const TShellMenuItem* second = menu.FindByMenuPath({1, 1});
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Caption, "Viewer");
  TShellContextMenu full;
  // The choice is looked up again in a menu for all 161 files. That menu is handed back through
  // full, which is declared first so that it lives as long as the returned pointer is used.
  const TShellMenuItem* chosen = menu.ResolveChoice(*second, fSelection, *fApps, full);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->Verb, "openwith:viewer-b.desktop") << "the same verb, not the first caption";
  ASSERT_TRUE(InvokeContextMenuCommand(chosen->Verb, fSelection, *fApps, {}));
  const std::vector<std::string> lines = Recorded("b");
  // One line for the working folder and 161 for the files, 162 in all, which also shows that a
  // single start received everything in order.
  ASSERT_EQ(lines.size(), 1 + fSelection.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), fSelection);
  EXPECT_FALSE(fs::exists(Output("a")));

  const TShellMenuItem* editor = menu.FindByMenuPath({1, 2});
  ASSERT_NE(editor, nullptr);
  // Null means the chosen verb is not offered for the whole selection, so a caller has to check
  // before invoking it.
  EXPECT_EQ(menu.ResolveChoice(*editor, fSelection, *fApps, full), nullptr)
      << "the text editor does not open the pictures";
  EXPECT_EQ(menu.FindByMenuPath({1, 9}), nullptr);
  EXPECT_EQ(menu.FindByMenuPath({99}), nullptr);
}

TEST_F(Commands, VerbsStartProgramsOrAreRefused) {
  const std::vector<std::string> one{fSelection.front()};
  // The default application of text files is viewer-b (mimeapps.list).
  ASSERT_TRUE(InvokeContextMenuCommand("default", one, *fApps, {}));
  // The viewer inherits the test's current folder, unlike the terminal below.
  EXPECT_EQ(Recorded("b"), (std::vector<std::string>{fs::current_path().string(), one.front()}));

  std::string clipboard;
  TShellCommandContext context;
  context.SetClipboardText = [&](const std::string& pText) { clipboard = pText; };
  ASSERT_TRUE(
      InvokeContextMenuCommand("copypath", {fSelection[0], fSelection[1]}, *fApps, context));
  EXPECT_EQ(clipboard, fSelection[0] + "\n" + fSelection[1]);

  // The terminal starts in the file's folder, with no command line at all.
  const std::string terminal = fScratch / "bin/terminal";
  // Records the folder and the argument count, using the same write-then-rename step so that
  // Recorded can poll for it.
  WriteFile(terminal, "#!/bin/sh\n{ pwd; echo \"$#\"; } > \"" + Output("term") +
                          ".tmp\"\n"
                          "mv \"" +
                          Output("term") + ".tmp\" \"" + Output("term") + "\"\n");
  fs::permissions(terminal, fs::perms::owner_all);
  context.Terminal = terminal;
  ASSERT_TRUE(InvokeContextMenuCommand("cmd", one, *fApps, context));
  EXPECT_EQ(Recorded("term"), (std::vector<std::string>{fFiles, "0"}));
  context.Terminal = "bin/terminal";
  // A bad terminal path raises an error, whereas a refused verb just returns false.
  EXPECT_THROW(InvokeContextMenuCommand("cmd", one, *fApps, context), EOSError)
      << "a terminal by relative path would depend on the current folder";
  context.Terminal.clear();

  context.ReadOnly = true;
  for (const char* verb : {"delete", "rename", "paste", "cut", "unknown-verb"})
    EXPECT_FALSE(InvokeContextMenuCommand(verb, one, *fApps, context)) << verb;
  context.ReadOnly = false;
  // The hook vetoes a command by returning false. Here it stops copypath.
  context.BeforeCommand = [](std::string_view pVerb, const std::vector<std::string>&) {
    return pVerb != "copypath";
  };
  // Emptied first, as the earlier copypath left text in it and the check below would fail on that.
  clipboard.clear();
  EXPECT_FALSE(InvokeContextMenuCommand("copypath", one, *fApps, context));
  EXPECT_TRUE(clipboard.empty());
  EXPECT_FALSE(InvokeContextMenuCommand("openwith:missing.desktop", one, *fApps, {}));
  EXPECT_FALSE(InvokeContextMenuCommand("open", {}, *fApps, {}));
}

} // namespace
} // namespace norvane
