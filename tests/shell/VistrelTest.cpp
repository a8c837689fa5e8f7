// The folder engine over a fixture tree (hidden files, links and link cycles,
// a folder without read permission, a name that is not UTF-8), with types
// and icon names checked against GLib's own view (gio info); the filter, the
// show options, the virtual folders, names and columns.
#include "shell/Vistrel.h"

#include "platform/Accounts.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ShellChangeNotifier.h"
#include "shell/ShellItemTypes.h"
#include "shell/SystemImageList.h"
#include "tests/shell/ShellTestSupport.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

using test::MakeDir;
using test::RunForOutput;
using test::TShellTempDir;
using test::TTestDesktop;
using test::WriteFile;
using O = TVellShellShowOption;

// The reference answer for one path, taken from the text that the gio tool prints, against which
// the engine's own types, icons and names are compared.
struct TGioView {
  std::string ContentType;
  std::vector<std::string> Icons; // the names that are not symbolic
  std::string DisplayName;
};

// Reads the output line by line and picks out three attributes. It returns nothing if the tool
// gave no output, which the callers treat as a failure of the test.
std::optional<TGioView> GioInfo(const std::string& pPath) {
  std::optional<std::string> output = RunForOutput(
      {"gio", "info", "-a", "standard::content-type,standard::icon,standard::display-name", pPath});
  if (!output)
    return std::nullopt;
  TGioView view;
  size_t pos = 0;
  while (pos < output->size()) {
    size_t end = output->find('\n', pos);
    // A last line without a newline ends at the end of the text. pos then moves one past it, which
    // ends the loop.
    if (end == std::string::npos)
      end = output->size();
    std::string line = output->substr(pos, end - pos);
    pos = end + 1;
    // Attribute lines are indented by two spaces, so "  standard::content-type: text/plain" yields
    // "text/plain". Matching the colon as well keeps a key from matching a longer one that begins
    // the same way.
    auto value = [&line](std::string_view pKey) -> std::optional<std::string> {
      const std::string key = "  " + std::string(pKey) + ": ";
      if (!line.starts_with(key))
        return std::nullopt;
      return line.substr(key.size());
    };
    if (auto type = value("standard::content-type"))
      view.ContentType = *type;
    if (auto name = value("standard::display-name"))
      view.DisplayName = *name;
    if (auto icons = value("standard::icon")) {
      size_t from = 0;
      // Splits at comma and space: "text-plain, text-x-generic, text-plain-symbolic" leaves the
      // first two names, in order. The order matters because the icon lists are compared by
      // position.
      while (from <= icons->size()) {
        size_t comma = icons->find(", ", from);
        std::string icon =
            icons->substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!icon.ends_with("-symbolic"))
          view.Icons.push_back(icon);
        if (comma == std::string::npos)
          break;
        from = comma + 2;
      }
    }
  }
  return view;
}

// home/ with user folders, and beside it the fixture of every kind of entry.
class FolderEngineFixture : public testing::Test {
protected:
  // Creates one entry for each case the engine has to handle. Permissions are changed last, since
  // a folder with mode 0 could no longer be filled by an ordinary user.
  void SetUp() override {
    if (!RunForOutput({"gio", "--version"}))
      GTEST_SKIP() << "gio (package libglib2.0-bin) is not installed";
    fTree = fDesktop.Root() + "/tree";
    WriteFile(fTree + "/a.txt", "hello\n");
    WriteFile(fTree + "/page.html", "<html></html>\n");
    WriteFile(fTree + "/doc.pdf", "%PDF-1.4\n");
    WriteFile(fTree + "/pic.png", std::string("\x89PNG\r\n\x1a\n", 8));
    WriteFile(fTree + "/archive.tar.gz", std::string("\x1f\x8b\x08\x00", 4));
    // Without an extension the type has to come from the content, as it does for the binary file
    // after it.
    WriteFile(fTree + "/noext-text", "just words\n");
    // The length is given because the first byte is zero; without it the string would end there
    // and the file would be empty.
    WriteFile(fTree + "/noext-binary", std::string("\x00\x01\x02\x03", 4));
    WriteFile(fTree + "/empty", "");
    WriteFile(fTree + "/.hidden", "h\n");
    // The byte FF cannot occur in UTF-8. The hex escape ends at "n" because that is not a hex
    // digit; a following letter from a to f would be read as part of it.
    WriteFile(fTree + "/bad\xFFname.txt", "x\n");
    MakeDir(fTree + "/sub");
    WriteFile(fTree + "/sub/inner.txt", "i\n");
    MakeDir(fTree + "/locked");
    WriteFile(fTree + "/locked/secret.txt", "s\n");
    ::symlink("a.txt", (fTree + "/link-to-file").c_str());
    ::symlink("sub", (fTree + "/link-to-folder").c_str());
    ::symlink("missing", (fTree + "/broken").c_str());
    ::symlink("cycle-b", (fTree + "/cycle-a").c_str());
    ::symlink("cycle-a", (fTree + "/cycle-b").c_str());
    // The link inside points back to its own folder, so the path can be followed to any depth and
    // shows the same single entry each time.
    MakeDir(fTree + "/loop");
    ::symlink("../loop", (fTree + "/loop/self").c_str());
    ::mkfifo((fTree + "/fifo").c_str(), 0644);
    // Documents live in "Docs", so their icon has to follow from this configuration and not from a
    // well-known folder name. "Plain" is mentioned nowhere and serves as the ordinary case.
    fDesktop.WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n");
    for (const char* folder : {"/Docs", "/Music", "/Desktop", "/Plain"})
      MakeDir(fDesktop.Home() + folder);
    // Everyone may pass through the fixture; only "locked" refuses its content.
    for (const std::string& folder : {fDesktop.Root(), fTree, fTree + "/sub"})
      ::chmod(folder.c_str(), 0755);
    ::chmod((fTree + "/locked").c_str(), 0);
  }
  // An ordinary user cannot list or empty a folder with mode 0, so access is given back before the
  // tree is removed.
  void TearDown() override { ::chmod((fTree + "/locked").c_str(), 0755); }

  struct TRow {
    std::string Name;
    std::string DisplayName;
    std::string ContentType;
    std::vector<std::string> Icons;
    std::string Path;
  };
  // Lists a folder without a filter or show options, so hidden entries are included. The map is
  // keyed by name, and a name that comes up twice fails the test instead of silently replacing a
  // row.
  std::map<std::string, TRow> List(const std::string& pFolder) {
    TVistrel engine;
    engine.SetFolder(pFolder);
    std::map<std::string, TRow> rows;
    while (engine.Next()) {
      // The values are assigned by position, so their order has to match the fields of TRow.
      TRow row{engine.ObjectName(), engine.GetShellObjectName(true), engine.ContentType(),
               engine.IconNames(), engine.FullPath()};
      EXPECT_TRUE(rows.emplace(row.Name, row).second) << row.Name << " listed twice";
    }
    return rows;
  }

  TTestDesktop fDesktop;
  std::string fTree;
};

TEST_F(FolderEngineFixture, ListsEveryEntryWithTypeAndIconAsGLibSeesThem) {
  const std::map<std::string, TRow> rows = List(fTree);
  // The files inside "sub" and "locked" are missing on purpose, as the listing does not descend.
  // Broken and circular links and the pipe are entries like any other.
  const std::set<std::string> expected = {"a.txt",
                                          "page.html",
                                          "doc.pdf",
                                          "pic.png",
                                          "archive.tar.gz",
                                          "noext-text",
                                          "noext-binary",
                                          "empty",
                                          ".hidden",
                                          "bad\xFFname.txt",
                                          "sub",
                                          "locked",
                                          "link-to-file",
                                          "link-to-folder",
                                          "broken",
                                          "cycle-a",
                                          "cycle-b",
                                          "loop",
                                          "fifo"};
  std::set<std::string> names;
  for (const auto& [name, row] : rows)
    names.insert(name);
  EXPECT_EQ(names, expected);
  for (const auto& [name, row] : rows) {
    std::optional<TGioView> gio = GioInfo(row.Path);
    ASSERT_TRUE(gio) << name;
    EXPECT_EQ(row.ContentType, gio->ContentType) << name;
    // The type lookup has to agree with GLib exactly, while the engine's own list may carry
    // further names after GLib's, so the checks below compare only its beginning.
    EXPECT_EQ(TShellItemTypes::IconNamesForPath(row.Path), gio->Icons) << name;
    // This has to stop the test when the list is too short: std::equal takes its length from the
    // first range and would read past the end of row.Icons.
    ASSERT_GE(row.Icons.size(), gio->Icons.size()) << name;
    EXPECT_TRUE(std::equal(gio->Icons.begin(), gio->Icons.end(), row.Icons.begin())) << name;
    // Display names are UTF-8; GLib marks a name that is not with a suffix.
    std::string display = gio->DisplayName;
    // The suffix is removed from GLib's answer because the engine's display name is expected
    // without it.
    const std::string suffix = " (invalid encoding)";
    if (display.ends_with(suffix))
      display.resize(display.size() - suffix.size());
    EXPECT_EQ(row.DisplayName, display) << name;
    // The path keeps the raw bytes of the name, even where the display name had to be altered,
    // since only those bytes open the file.
    EXPECT_EQ(row.Path, fTree + "/" + name);
  }
}

// Home, the configured folders and the desktop are compared with GLib's icons, along with "Plain",
// which shows that an ordinary folder is not given a special icon.
TEST_F(FolderEngineFixture, UserFoldersGetTheirIconsAsGLibGivesThem) {
  for (const std::string& path :
       {fDesktop.Home(), fDesktop.Home() + "/Docs", fDesktop.Home() + "/Music",
        fDesktop.Home() + "/Desktop", fDesktop.Home() + "/Plain"}) {
    std::optional<TGioView> gio = GioInfo(path);
    ASSERT_TRUE(gio) << path;
    EXPECT_EQ(TShellItemTypes::IconNamesForPath(path), gio->Icons) << path;
  }
}

TEST_F(FolderEngineFixture, AFolderWithoutReadPermissionRaisesAccessDenied) {
  // Root is not refused by permissions, so the listing runs on a thread that
  // acts as the unprivileged user "nobody" when the test runs as root.
  std::optional<uint32_t> code;
  size_t subEntries = 0;
  // Carried out of the thread as text, because a skip inside the lambda would leave only the
  // lambda and not the test.
  std::string failure;
  std::thread reader([&] {
    TThreadFsIdentity identity;
    // 65534 is the usual user and group number of "nobody", and the empty list leaves no extra
    // groups. For a user other than root the first condition is false, so the thread keeps its
    // identity.
    if (CurrentUserId() == 0 && identity.Assume(65534, 65534, {}) != ERROR_SUCCESS) {
      failure = "could not act as nobody";
      return;
    }
    // Listing the neighbour first shows that this identity can pass through the parent folders, so
    // a later refusal must come from "locked" itself.
    TVistrel sub;
    sub.SetFolder(fTree + "/sub");
    while (sub.Next())
      ++subEntries;
    TVistrel engine;
    engine.SetFolder(fTree + "/locked");
    // Setting the folder stays outside the try because the refusal is expected from Next. The
    // exception has to be caught in this lambda, as one that left the thread's function would end
    // the whole process.
    try {
      engine.Next();
    } catch (const EVistrelError& e) {
      code = e.ErrorCode();
    }
  });
  // The results are read after the join, so the variables shared with the thread need no lock.
  reader.join();
  if (!failure.empty())
    GTEST_SKIP() << failure;
  EXPECT_EQ(subEntries, 1u); // a readable folder next to it lists as ever
  ASSERT_TRUE(code.has_value()) << "the locked folder was listed";
  EXPECT_EQ(*code, ERROR_ACCESS_DENIED);
}

TEST_F(FolderEngineFixture, LinkCyclesAreItemsNotTraps) {
  TVistrel engine;
  // A full path can be set without choosing a folder first. The link's target can never be
  // resolved, so the link itself has to be the item, and it is not taken for a folder.
  engine.SetObjectName(fTree + "/cycle-a");
  EXPECT_TRUE(engine.IsLink());
  EXPECT_FALSE(engine.IsFolder());
  EXPECT_EQ(engine.GetOverlayIndex(), 1);
  // Going into the looping link again and again stays finite and well-formed.
  TVistrel loop;
  loop.SetFolder(fTree + "/loop");
  for (int depth = 0; depth < 5; ++depth) {
    // BrowseObject goes into the current item, so a Next that found nothing must end the test
    // here. Each round enters "self" and finds "self" again.
    ASSERT_TRUE(loop.Next());
    EXPECT_EQ(loop.ObjectName(), "self");
    ASSERT_TRUE(loop.BrowseObject());
  }
}

TEST_F(FolderEngineFixture, HiddenEntriesFollowTheShowOptions) {
  TVistrel engine;
  engine.SetFolder(fTree);
  std::set<std::string> shown;
  // Next returns every entry regardless of these options. The caller asks about each item, so a
  // loop that leaves out the question shows hidden files.
  const TVellShellShowOptions options{O::soShowFiles};
  while (engine.Next())
    if (engine.ShowObjectAccordingShowOptions(options))
      shown.insert(engine.ObjectName());
  EXPECT_EQ(shown.count(".hidden"), 0u);
  EXPECT_EQ(shown.count("a.txt"), 1u);
  // The first loop ran to the end, so the engine is set back before the same folder is listed
  // again.
  engine.ResetEnumeration();
  std::set<std::string> folders;
  while (engine.Next())
    if (engine.ShowObjectAccordingShowOptions({O::soShowHidden}))
      folders.insert(engine.ObjectName());
  // soShowFiles is absent this time, so only folders remain. A link to a folder counts as one, and
  // so does "locked", although its content cannot be read.
  EXPECT_EQ(folders, (std::set<std::string>{"sub", "locked", "link-to-folder", "loop"}));
}

TEST(FolderEngine, FilterMasks) {
  TShellTempDir dir;
  for (const char* name : {"a.txt", "b.TXT", "c.log", "d.md"})
    WriteFile(dir / name, "x");
  // This name matches none of the masks below and yet appears in each result, since the masks
  // apply to files and not to folders.
  MakeDir(dir / "folder.bin");
  // Sets the filter before the folder on a fresh engine, so no state passes from one mask to the
  // next.
  auto names = [&](std::string_view pFilter) {
    TVistrel engine;
    engine.SetFilter(pFilter);
    engine.SetFolder(dir.Path());
    std::set<std::string> result;
    while (engine.Next())
      result.insert(engine.ObjectName());
    return result;
  };
  const std::set<std::string> all{"a.txt", "b.TXT", "c.log", "d.md", "folder.bin"};
  EXPECT_EQ(names(""), all);
  EXPECT_EQ(names("*"), all);
  EXPECT_EQ(names("*.txt"), (std::set<std::string>{"a.txt", "b.TXT", "folder.bin"}));
  // Masks are separated by semicolons, and a file needs to match just one of them. Case is
  // ignored, as "b.TXT" shows for "*.txt".
  EXPECT_EQ(names("*.log;*.md"), (std::set<std::string>{"c.log", "d.md", "folder.bin"}));
  TVistrel engine;
  engine.SetFilter("*.log;*.md");
  EXPECT_EQ(engine.Filter(), "*.log;*.md");
  engine.SetFilter("*.log");
  EXPECT_EQ(engine.Filter(), "*.log");
  engine.SetFilter("*");
  EXPECT_EQ(engine.Filter(), "*");
}

TEST(FolderEngine, TheDesktopAndThisPC) {
  TTestDesktop desktop;
  TShellTempDir drives;
  MakeDir(drives / "usb");
  WriteFile(desktop.Home() + "/Desktop/note.txt", "n");
  // The query is shared by the whole process. A fixed list makes the result independent of the
  // drives mounted on the machine.
  SetComputerDrivesQuery([&] { return std::vector<std::string>{"/", drives / "usb"}; });
  TVistrel engine;
  engine.SetSpecialFolder(TVellShellFolder::SF_DESKTOP);
  std::vector<std::string> names;
  while (engine.Next())
    names.push_back(engine.GetShellObjectName(false));
  // The virtual folders come first in a fixed order, followed by what lies in the desktop folder.
  EXPECT_EQ(names, (std::vector<std::string>{"This PC", "Network", "Trash", "note.txt"}));
  // The virtual entries are expected to stay even with this flag. The previous loop reached its
  // end, and the next one is expected to list everything again without ResetEnumeration.
  engine.FileSystemOnly = true;
  std::set<std::string> fileSystemOnly;
  while (engine.Next())
    fileSystemOnly.insert(engine.GetShellObjectName(false));
  EXPECT_EQ(fileSystemOnly, (std::set<std::string>{"This PC", "Network", "Trash", "note.txt"}));

  engine.SetSpecialFolder(TVellShellFolder::SF_DRIVES);
  std::vector<std::string> paths;
  while (engine.Next()) {
    paths.push_back(engine.FullPath());
    EXPECT_TRUE(engine.IsDrive());
    EXPECT_EQ(engine.TypeName(), "Drive");
    // Only the presence of a capacity is checked, as its value depends on the machine.
    EXPECT_FALSE(engine.GetColumnText(TShellColumns::FullCapacity(), false).empty());
    EXPECT_EQ(engine.IconNames().front(), "drive-harddisk");
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/", drives / "usb"}));
  // The listing is over and no item is current, but a column heading belongs to the folder and can
  // still be read.
  EXPECT_EQ(engine.GetColumnText(2, true), "Total size");
  // The lambda refers to the local drives folder, so it has to be withdrawn before that goes out
  // of scope.
  SetComputerDrivesQuery(nullptr);
}

TEST(FolderEngine, TheSameFolderAgainRestartsTheEnumeration) {
  TShellTempDir dir;
  WriteFile(dir / "only", "x");
  TVistrel engine;
  TItemIdListPtr folder = TVellItemIdList::Parse(dir.Path());
  engine.SetFolderIdList(folder);
  ASSERT_TRUE(engine.Next());
  EXPECT_FALSE(engine.Next());
  // Once the end is reached there is no current item, so code that reads item details after the
  // loop finds nothing.
  EXPECT_EQ(engine.ItemIdList(), nullptr);
  // The very same list object is set again. It must not be skipped as unchanged, because setting
  // it is a way to restart the listing.
  engine.SetFolderIdList(folder);
  EXPECT_TRUE(engine.Next());
  EXPECT_EQ(engine.ObjectName(), "only");
}

TEST(FolderEngine, ItemsByNameAndTheirErrors) {
  TShellTempDir dir;
  WriteFile(dir / "Report.txt", "12345");
  TVistrel engine;
  // ADD_FAILURE is reached only when nothing was thrown. This form is used instead of EXPECT_THROW
  // so that the message can be checked too.
  try {
    engine.SetObjectName("x");
    ADD_FAILURE();
  } catch (const EVistrelError& e) {
    EXPECT_STREQ(e.what(), "No active folder was set.");
  }
  engine.SetFolder(dir.Path());
  engine.SetObjectName("Report.txt");
  EXPECT_EQ(engine.FullPath(), dir / "Report.txt");
  EXPECT_EQ(engine.GetFileSize(), 5);
  engine.SetObjectName("report.TXT"); // found by its name in the listing
  EXPECT_EQ(engine.ObjectName(), "Report.txt");
  try {
    engine.SetObjectName("none");
    ADD_FAILURE();
  } catch (const EVistrelError& e) {
    // The folder in the message ends with a slash, which Path does not have, so it is added here.
    EXPECT_EQ(std::string(e.what()),
              "Error: Cannot find Object \"none\" in Folder \"" + dir.Path() + "/\"");
  }
  EXPECT_THROW(engine.SetObjectName(""), EVistrelError);
  try {
    engine.SetAbsoluteItemIdList(nullptr);
    ADD_FAILURE();
  } catch (const EInvalidArgumentValue& e) {
    EXPECT_STREQ(
        e.what(),
        "\"nil\" is not a valid value that can be assigned to TVistrel.AbsoluteItemIdList");
  }
  // A missing folder is reported as soon as it is set, while a folder that may not be read is
  // reported by the first Next.
  try {
    engine.SetFolder(dir / "missing");
    ADD_FAILURE();
  } catch (const EVistrelError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_PATH_NOT_FOUND);
  }
  // Questions about an item or a folder raise an error on an engine that has neither, instead of
  // giving empty answers.
  TVistrel empty;
  EXPECT_THROW(empty.GetShellObjectName(true), EInvalidOperation);
  EXPECT_THROW(empty.HasSubFolders(), EInvalidOperation);
  TColumnInfo info;
  EXPECT_THROW(empty.GetColumnInfo(0, info), EInvalidOperation);
}

TEST(FolderEngine, ColumnsOfAFileSystemFolder) {
  TShellTempDir dir;
  WriteFile(dir / "data.txt", std::string(2048, 'x'));
  TVistrel engine(dir / "data.txt");
  EXPECT_EQ(engine.GetIndexOfShColumnId(TShellColumns::Invalid()), -1);
  // The conversion has to work both ways, so index 256 must lead back to the same column. An
  // unknown number such as 999 gives the invalid id and an unknown id gives -1, both without an
  // exception.
  EXPECT_EQ(engine.GetIndexOfShColumnId(TShellColumns::VellDriveListFreePercentage()), 256);
  EXPECT_EQ(engine.GetShColumnIdFromColumnNumber(256),
            TShellColumns::VellDriveListFreePercentage());
  EXPECT_EQ(engine.GetShColumnIdFromColumnNumber(999), TShellColumns::Invalid());
  EXPECT_EQ(engine.GetColumnText(0, false), "data.txt");
  EXPECT_EQ(engine.GetColumnText(0, true), "Name");
  // 2048 / 1024 = 2. The column shows "2 KB", while the info tip checked below writes the same
  // size as "2.00 KB".
  EXPECT_EQ(engine.GetColumnText(TShellColumns::Size(), false), "2 KB");
  // Compared with the MIME database and not with fixed text, as the description depends on the
  // installed data.
  EXPECT_EQ(engine.GetColumnText(TShellColumns::StorageType(), false),
            GetMimeTypes()->GetComment("text/plain"));
  EXPECT_EQ(engine.GetColumnText(TShellColumns::Attributes(), false).find('D'), std::string::npos);
  EXPECT_EQ(engine.GetColumnValue(TShellColumns::WriteTime()).Kind(), TVariant::TKind::vkDate);
  EXPECT_EQ(engine.GetColumnText(TShellColumns::VellDriveListFreePercentage(), true),
            "% Free space");
  int width = 0;
  engine.GetColumnInfo(0, width);
  EXPECT_GT(width, 100);
  engine.GetColumnInfo(6, width);
  EXPECT_EQ(width, 0); // not shown by default
  EXPECT_EQ(engine.GetDefaultColumnState(1), SHCOLSTATE_ONBYDEFAULT);
  // The text is compared up to the start of the date, because the time of writing differs in each
  // run.
  EXPECT_NE(engine.GetInfoTip(false).find("\nSize: 2.00 KB\nDate modified: "), std::string::npos)
      << engine.GetInfoTip(false);
}

// An icon number stands for a list of icon names, ordered from specific to generic. The checks
// reach the same number by extension, by path and through the item model, and the list size asked
// for does not change it.
TEST(SystemImageList, OneNumberingForEveryone) {
  const int text =
      TVellSystemImageList::GetIndexFromExtension("txt", TVellImageListSize::si_Small, false);
  EXPECT_EQ(
      TVellSystemImageList::GetIndexFromExtension(".TXT", TVellImageListSize::si_Small, false),
      text);
  EXPECT_EQ(TVellSystemImageList::GetIconNames(text),
            (std::vector<std::string>{"text-plain", "text-x-generic"}));
  // The file does not exist, so the answer can come only from the extension.
  EXPECT_EQ(TVellSystemImageList::GetIndexFromPathByExt("/x/y/report.txt",
                                                        TVellImageListSize::si_Large, false),
            text);
  const int folder = TVellSystemImageList::GetFolderIconNumber(false);
  EXPECT_EQ(TVellSystemImageList::GetIconNames(folder),
            (std::vector<std::string>{"inode-directory", "folder"}));
  // The string is \\server\share after unescaping. It has no extension and counts as a folder, as
  // does a path that ends in a slash.
  EXPECT_EQ(TVellSystemImageList::GetIndexFromPathByExt("\\\\server\\share",
                                                        TVellImageListSize::si_Small, false),
            folder);
  EXPECT_EQ(TVellSystemImageList::GetIndexFromPathByExt("/some/folder/",
                                                        TVellImageListSize::si_Small, false),
            folder);
  EXPECT_NE(TVellSystemImageList::GetFolderIconNumber(true), folder);
  EXPECT_EQ(
      TVellSystemImageList::GetIndexFromItemIdList(nullptr, TVellImageListSize::si_Small, false),
      -1);
  // Without names there is no icon, hence -1. The name in the next check asks twice and must get
  // the same number both times.
  EXPECT_EQ(TVellSystemImageList::GetIndexFromIconNames({}), -1);
  EXPECT_EQ(TVellSystemImageList::GetIndexFromIconNames({"x-test-icon"}),
            TVellSystemImageList::GetIndexFromIconNames({"x-test-icon"}));
  EXPECT_EQ(TVellSystemImageList::GetIconNames(TVellSystemImageList::GetUnknownFileIconNumber()),
            (std::vector<std::string>{"application-octet-stream", "application-x-generic"}));
  EXPECT_EQ(TVellSystemImageList::GetFileType(".TXT"), TVellSystemImageList::GetFileType("txt"));
  // The item model's file-type icons come from the same numbering.
  TSystemImageListFileTypeIcons icons;
  EXPECT_EQ(icons.GetIconIndex("text-plain", "text-x-generic", 32), text);
}

TEST(SystemImageList, InstancesBySizeAndPixelsFromTheSource) {
  // Addresses are compared because each size has one shared list. 18 falls back to 16 and 300 to
  // the largest, 256, while 24 has a list of its own.
  EXPECT_EQ(&TVellSystemImageList::GetInstance(18), &TVellSystemImageList::GetInstance(16));
  EXPECT_EQ(&TVellSystemImageList::GetInstance(300), &TVellSystemImageList::GetInstance(256));
  EXPECT_NE(&TVellSystemImageList::GetInstance(24), &TVellSystemImageList::GetInstance(16));
  EXPECT_EQ(TVellSystemImageList::GetInstance(TVellImageListSize::si_Large).Height(), 32);
  EXPECT_EQ(TVellSystemImageList::DefaultSize(), 16);
  // Remembers the last request and answers with a blank image of the requested size, so the test
  // sees which names and how many pixels the list asked for.
  struct TSource : ISystemIconSource {
    std::vector<std::string> Names;
    int Pixels = 0;
    TIconImage GetIcon(const std::vector<std::string>& pNames, int pPixels) override {
      Names = pNames;
      Pixels = pPixels;
      return {pPixels, pPixels, std::vector<uint32_t>(static_cast<size_t>(pPixels * pPixels))};
    }
  };
  auto source = std::make_shared<TSource>();
  TVellSystemImageList::SetIconSource(source);
  const int text =
      TVellSystemImageList::GetIndexFromExtension(".txt", TVellImageListSize::si_Small, false);
  const TIconImage image =
      TVellSystemImageList::GetInstance(TVellImageListSize::si_ExtraLarge).GetIcon(text);
  // Taken out again because the source is shared by all lists. The empty image expected further
  // down depends on this, as no pixels can be had without a source.
  TVellSystemImageList::SetIconSource(nullptr);
  EXPECT_EQ(source->Names, (std::vector<std::string>{"text-plain", "text-x-generic"}));
  EXPECT_EQ(source->Pixels, 48);
  EXPECT_EQ(image.Width, 48);
  EXPECT_TRUE(
      TVellSystemImageList::GetInstance(TVellImageListSize::si_Small).GetIcon(text).IsEmpty());
  // At 96 dpi: the small list unchanged; twice the density the large list
  // at 32 pixels; the large list at 96 dpi free-scaled to 32.
  EXPECT_EQ(TVellSystemImageList::CreateScaled(TVellImageListSize::si_Small, 96).Size(),
            TVellImageListSize::si_Small);
  // 16 * 192 / 96 = 32, which is exactly the height of the large list.
  const TVellSystemImageList doubled =
      TVellSystemImageList::CreateScaled(TVellImageListSize::si_Small, 192);
  EXPECT_EQ(doubled.Size(), TVellImageListSize::si_Large);
  EXPECT_EQ(doubled.Height(), 32);
  const TVellSystemImageList large =
      TVellSystemImageList::CreateScaled(TVellImageListSize::si_Large, 96);
  EXPECT_EQ(large.Size(), TVellImageListSize::si_FreeScaled);
  EXPECT_EQ(large.Height(), 32);
  // A free-scaled list is not accepted as the size to start from.
  EXPECT_THROW(TVellSystemImageList::CreateScaled(TVellImageListSize::si_FreeScaled, 96),
               EArgumentException);
  TVellSystemImageList changed(TVellImageListSize::si_Large);
  // The new density comes first and the old one second: 32 * 144 / 96 = 48. The list still reports
  // si_Large, so its height can no longer be inferred from Size.
  changed.ChangeScale(144, 96);
  EXPECT_EQ(changed.Height(), 48);
  EXPECT_EQ(changed.Size(), TVellImageListSize::si_Large);
  TVellSystemImageList scaled(TVellImageListSize::si_Small);
  // The argument is a height in pixels and not a density. 40 lies between 32 and 48, and the
  // larger list is chosen and then set to 40.
  scaled.Scale(40);
  EXPECT_EQ(scaled.Size(), TVellImageListSize::si_ExtraLarge);
  EXPECT_EQ(scaled.Height(), 40);
}

TEST(FolderEngine, ControlsListSlowFoldersInTheBackground) {
  TShellTempDir dir;
  WriteFile(dir / "a", "x");
  TVellShellChangeNotifier notifier;

  TVistrel local;
  local.SetFolder(dir.Path());
  // With a notifier, Next gives one of three answers: an item, the end, or sbnAsync when the
  // listing has been moved to the background.
  EXPECT_EQ(local.Next(&notifier), TEnumResult::sbnOK) << "a local folder is listed at once";
  EXPECT_EQ(local.ObjectName(), "a");
  EXPECT_EQ(local.Next(&notifier), TEnumResult::sbnNoMoreItems);
  EXPECT_EQ(local.PendingEnumeration(), nullptr);

  // Declared outside the block so that the work item can still be examined after the engine is
  // gone.
  std::shared_ptr<IWorkItem> first;
  {
    TVistrel search;
    search.AcceptSearchFolderPaths = true;
    search.SetFolderIdList(TVellItemIdList::CreateSearchFolder("search-ms:crumb=x",
                                                               TVellItemIdList::Parse(dir.Path())));
    EXPECT_EQ(search.Next(&notifier), TEnumResult::sbnAsync);
    first = search.PendingEnumeration();
    ASSERT_NE(first, nullptr);
    // A second call while the listing is pending does not join the running work. It cancels that
    // item and starts a new one, so a caller has to fetch PendingEnumeration again.
    EXPECT_EQ(search.Next(&notifier), TEnumResult::sbnAsync);
    EXPECT_EQ(first->GetStatus(), TTaskStatus::Canceled) << "the next enumeration cancels the last";
    ASSERT_NE(search.PendingEnumeration(), first);
    // From here on the variable holds the second work item, the one still pending when the engine
    // is destroyed.
    first = search.PendingEnumeration();
  }
  EXPECT_EQ(first->GetStatus(), TTaskStatus::Canceled) << "the engine cancels it when it goes";
  // An item may be marked as cancelled before its work has stopped. Waiting here keeps the
  // notifier and the folder, which are destroyed at the end of the test, in place until it has
  // ended.
  EXPECT_TRUE(first->WaitFor(60000));
}

} // namespace
} // namespace norvane
