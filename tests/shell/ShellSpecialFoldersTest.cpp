// The special folders of the shell layer against xdg-user-dir, their cache
// and the reverse lookup; the search folder; links.
#include "platform/ErrorCodes.h"
#include "shell/ItemIdList.h"
#include "tests/shell/ShellTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

using test::MakeDir;
using test::RunForOutput;
using test::TEnvScope;
using test::TShellTempDir;
using test::TTestDesktop;
using test::WriteFile;
using F = TVellShellFolder;
using D = TItemIdListDisplayNameFormat;

// Pairs a folder of the shell layer with the name xdg-user-dir expects as its argument.
struct TUserDirName {
  TXdgUserDir Dir;
  const char* ToolName;
};
// The eight user folders. The first test asks for each of them in every case.
constexpr TUserDirName cUserDirs[] = {
    {TXdgUserDir::udDesktop, "DESKTOP"},     {TXdgUserDir::udDocuments, "DOCUMENTS"},
    {TXdgUserDir::udDownload, "DOWNLOAD"},   {TXdgUserDir::udMusic, "MUSIC"},
    {TXdgUserDir::udPictures, "PICTURES"},   {TXdgUserDir::udPublicShare, "PUBLICSHARE"},
    {TXdgUserDir::udTemplates, "TEMPLATES"}, {TXdgUserDir::udVideos, "VIDEOS"}};

// What xdg-user-dir says, under the same environment.
std::string XdgUserDir(const char* pName) {
  std::optional<std::string> output = RunForOutput({"xdg-user-dir", pName});
  return output ? *output : "<xdg-user-dir failed>";
}

class ShellSpecialFolders : public testing::Test {
protected:
  // The tool gives the expected values, so without it there is nothing to compare with. Skipping
  // in SetUp also keeps the test body from running.
  void SetUp() override {
    if (!RunForOutput({"xdg-user-dir", "DESKTOP"}))
      GTEST_SKIP() << "xdg-user-dir (package xdg-user-dirs) is not installed";
  }
  TTestDesktop fDesktop;
};

// Five cases with eight folders each. The expected paths come from the tool and are not written
// down here, so the shell layer has to agree with it on defaults, comments, gaps and precedence.
TEST_F(ShellSpecialFolders, UserFoldersFollowXdgUserDir) {
  struct TCase {
    const char* Name;
    std::string UserDirs;
    const char* Environment; // XDG_MUSIC_DIR for the case, or nullptr
  };
  // "$HOME" is written to the file as it stands; replacing it is part of what is tested.
  const std::vector<TCase> cases = {
      {"no file", "", nullptr},
      {"every folder named",
       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
       "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n"
       "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_PUBLICSHARE_DIR=\"$HOME/Öffentlich\"\n"
       "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
       nullptr},
      {"some missing, a comment, a disabled folder",
       "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
       "XDG_TEMPLATES_DIR=\"$HOME/\"\n",
       nullptr},
      {"the environment fills a gap", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/mnt/music"},
      {"the file wins over the environment", "XDG_MUSIC_DIR=\"$HOME/FromFile\"\n", "/mnt/music"},
  };
  for (const TCase& c : cases) {
    fDesktop.WriteUserDirs(c.UserDirs);
    // Lives until the end of this case, so the tool and UserDir() see the same environment, and
    // the next case starts without it.
    TEnvScope music("XDG_MUSIC_DIR", c.Environment);
    for (const TUserDirName& dir : cUserDirs) {
      std::string expected = XdgUserDir(dir.ToolName);
      // The length check keeps a lone "/" from turning into an empty path.
      if (expected.size() > 1 && expected.back() == '/')
        expected.pop_back(); // "$HOME/" comes back with its slash
      EXPECT_EQ(TShellSpecialFolders::UserDir(dir.Dir), expected) << c.Name << ": " << dir.ToolName;
    }
  }
}

TEST_F(ShellSpecialFolders, ItemsOfTheUserFoldersAndTheirValues) {
  fDesktop.WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                         "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n"
                         "XDG_PICTURES_DIR=\"$HOME/\"\n");
  // The folders are created because a special folder that does not exist gives an invalid item.
  // Desktop has no line in the file, so its default place below the home folder is used.
  for (const char* folder : {"/Dokumente", "/Vorlagen", "/Desktop"})
    MakeDir(fDesktop.Home() + folder);
  struct TCase {
    F Folder;
    std::string Tool;
  };
  for (const TCase& c : {TCase{F::SF_PERSONAL, "DOCUMENTS"}, TCase{F::SF_TEMPLATES, "TEMPLATES"},
                         TCase{F::SF_DESKTOPDIRECTORY, "DESKTOP"}}) {
    TItemIdListPtr item = TVellItemIdList::CreateForSpecialFolder(c.Folder);
    // Stops here on an invalid item, as the path and value checks below would say nothing useful
    // about it.
    ASSERT_FALSE(item->IsInvalid()) << c.Tool;
    EXPECT_EQ(item->Path(), XdgUserDir(c.Tool.c_str()));
    EXPECT_EQ(item->SpecialFolder(), c.Folder);
    // A fresh item of the same path tells the same value.
    EXPECT_EQ(TVellItemIdList::Parse(item->Path())->SpecialFolder(), c.Folder) << c.Tool;
  }
  // Home is the profile, also where the pictures folder points at it.
  EXPECT_EQ(TVellItemIdList::Parse(fDesktop.Home())->SpecialFolder(), F::SF_PROFILE);
  EXPECT_EQ(TVellItemIdList::Parse("/")->SpecialFolder(), F::SF_FILESYSTEMFOLDER);
  // An item without any ids is the root of the tree, the desktop.
  EXPECT_EQ(std::make_shared<TVellItemIdList>(TItemIds{})->SpecialFolder(), F::SF_DESKTOP);
  EXPECT_EQ(TVellItemIdList::Parse("trash:///")->SpecialFolder(), F::SF_BITBUCKET);
  // A remote path is a valid item that is simply no special folder, which is a different value
  // from the invalid item below.
  EXPECT_EQ(TVellItemIdList::Parse("smb://h/x")->SpecialFolder(), F::SF_UNKNOWN);
  EXPECT_EQ(TVellItemIdList::CreateInvalid("x")->SpecialFolder(), F::SF_INVALID);
  // The desktop's path is the desktop folder; its files are found below it.
  EXPECT_EQ(TVellItemIdList::CreateForSpecialFolder(F::SF_DESKTOP)->Path(), XdgUserDir("DESKTOP"));
}

TEST_F(ShellSpecialFolders, CacheKeepsOneItemButNotTheComputer) {
  // Pointers are compared here, not contents: the same object must come back from the cache. The
  // computer is made anew for each call.
  EXPECT_EQ(TVellItemIdList::CreateForSpecialFolder(F::SF_DESKTOP),
            TVellItemIdList::CreateForSpecialFolder(F::SF_DESKTOP));
  EXPECT_NE(TVellItemIdList::CreateForSpecialFolder(F::SF_DRIVES),
            TVellItemIdList::CreateForSpecialFolder(F::SF_DRIVES));
  // With false as the second argument the cached item is not handed out, even for a folder that is
  // cached otherwise.
  EXPECT_NE(TVellItemIdList::CreateForSpecialFolder(F::SF_DESKTOP, false),
            TVellItemIdList::CreateForSpecialFolder(F::SF_DESKTOP, false));
  TItemIdListPtr invalid = TVellItemIdList::CreateForSpecialFolder(F::SF_INVALID, false);
  EXPECT_TRUE(invalid->IsInvalid());
  EXPECT_EQ(invalid->SpecialFolder(), F::SF_INVALID);
  // Quick Access is a Windows 10 folder: Links in its place, which has no folder here.
  EXPECT_TRUE(TVellItemIdList::CreateForSpecialFolder(F::SF_QUICKACCESS)->IsInvalid());
  EXPECT_TRUE(TVellItemIdList::CreateForSpecialFolder(F::SF_CONTROLS)->IsInvalid());
  // A documents folder that does not exist yet is invalid, and not cached.
  fDesktop.WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Later\"\n");
  // Had this invalid item been cached, the same call after creating the folder would still return
  // it. The test does not reset the cache in between.
  EXPECT_TRUE(TVellItemIdList::CreateForSpecialFolder(F::SF_PERSONAL)->IsInvalid());
  MakeDir(fDesktop.Home() + "/Later");
  EXPECT_EQ(TVellItemIdList::CreateForSpecialFolder(F::SF_PERSONAL)->Path(),
            fDesktop.Home() + "/Later");
}

TEST_F(ShellSpecialFolders, CachedFoldersAreSharedSafelyBetweenThreads) {
  // Threads that ask for the same cached folders while another resets the
  // cache all see whole, valid items with their values, never a half-made
  // one.
  fDesktop.WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  MakeDir(fDesktop.Home() + "/Dokumente");
  MakeDir(fDesktop.Home() + "/Desktop");
  const std::string documents = fDesktop.Home() + "/Dokumente";
  // The threads only count mismatches; the check itself is made once, on the main thread after
  // they have ended.
  std::atomic<int> wrong{0};
  // Start signal: the threads wait for it, so that they run at the same time and not one after the
  // other while they are being created.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      while (!go.load())
        std::this_thread::yield();
      for (int round = 0; round < 200; ++round) {
        // Thread 0 only empties the cache, 200 times. The other five make two lookups in each of
        // their 200 rounds, 2000 in all, with the cache vanishing underneath them.
        if (i == 0) {
          TVellItemIdList::ResetSpecialFolderCache();
          continue;
        }
        // The item is held by its own pointer, so it has to stay whole even if the cache drops it
        // before the checks are done.
        TItemIdListPtr item = TVellItemIdList::CreateForSpecialFolder(F::SF_PERSONAL);
        if (item->IsInvalid() || item->Path() != documents ||
            item->SpecialFolder() != F::SF_PERSONAL || !item->IsFolder())
          ++wrong;
        // Searches by display name, a second way to the same folder that has to survive the resets
        // too.
        TItemIdListPtr byName = TVellItemIdList::CreateForSpecialFolder("Dokumente");
        if (byName == nullptr || byName->Path() != documents)
          ++wrong;
      }
    });
  // Set only after all six threads exist.
  go = true;
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // After all the resets the cache must work again and return one shared item.
  EXPECT_EQ(TVellItemIdList::CreateForSpecialFolder(F::SF_PERSONAL),
            TVellItemIdList::CreateForSpecialFolder(F::SF_PERSONAL));
}

TEST_F(ShellSpecialFolders, FoundByTheirDisplayNames) {
  MakeDir(fDesktop.Home() + "/Musik");
  fDesktop.WriteUserDirs("XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
  // Upper and lower case do not matter when searching by name: "this pc", "TRASH" and "musik" are
  // all found. A class id in braces after "::" works as well.
  EXPECT_TRUE(TVellItemIdList::CreateForSpecialFolder("this pc")->IsSpecialFolder(F::SF_DRIVES));
  EXPECT_TRUE(TVellItemIdList::CreateForSpecialFolder("TRASH")->IsSpecialFolder(F::SF_BITBUCKET));
  EXPECT_TRUE(TVellItemIdList::CreateForSpecialFolder("::{20d04fe0-3aea-1069-a2d8-08002b30309d}")
                  ->IsSpecialFolder(F::SF_DRIVES));
  TItemIdListPtr music = TVellItemIdList::CreateForSpecialFolder("musik");
  ASSERT_TRUE(music);
  EXPECT_EQ(music->Path(), fDesktop.Home() + "/Musik");
  // An unknown name gives null, unlike a known folder without a place on disk, which gives an
  // invalid item.
  EXPECT_EQ(TVellItemIdList::CreateForSpecialFolder("No such folder"), nullptr);
}

TEST_F(ShellSpecialFolders, TheTrashShowsOriginalNames) {
  WriteFile(fDesktop.Data() + "/Trash/files/a.txt", "a");
  // The info file carries the original path in percent-encoded form: %C3%A4 is the letter ä in
  // UTF-8 and %20 a space, so the last part reads "ä b.txt". It belongs to a.txt through its name,
  // a.txt.trashinfo.
  WriteFile(fDesktop.Data() + "/Trash/info/a.txt.trashinfo",
            "[Trash Info]\nPath=/home/u/%C3%A4%20b.txt\nDeletionDate=2024-02-03T04:05:06\n");
  TItemIdListPtr entry = TVellItemIdList::Parse("trash:///a.txt");
  ASSERT_FALSE(entry->IsInvalid());
  EXPECT_EQ(entry->DisplayName(D::dnfNormal), "\xC3\xA4 b.txt");
  // Only the display name is the original one; the path leads to the file as it is stored in the
  // trash.
  EXPECT_EQ(entry->Path(), fDesktop.Data() + "/Trash/files/a.txt");
  EXPECT_EQ(entry->GetParent()->SpecialFolder(), F::SF_BITBUCKET);
  EXPECT_FALSE(entry->HasAttributes(SFGAO_CANRENAME)); // its info file would no longer fit
  EXPECT_TRUE(entry->HasAttributes(SFGAO_CANDELETE));
  // An address in the trash without a stored file is invalid.
  EXPECT_TRUE(TVellItemIdList::Parse("trash:///gone.txt")->IsInvalid());
}

TEST(ShellSearchFolder, NeedsAQueryAndAScope) {
  TShellTempDir dir;
  TItemIdListPtr scope = TVellItemIdList::Parse(dir.Path());
  // A blank query, no scope and a scope that does not exist each give an invalid item and not
  // null, so callers can ask IsInvalid() without a null check.
  EXPECT_TRUE(TVellItemIdList::CreateSearchFolder("  ", scope)->IsInvalid());
  EXPECT_TRUE(TVellItemIdList::CreateSearchFolder("x", nullptr)->IsInvalid());
  EXPECT_TRUE(
      TVellItemIdList::CreateSearchFolder("x", TVellItemIdList::Parse(dir / "none"))->IsInvalid());
  auto search = std::dynamic_pointer_cast<TVellSearchFolder>(
      TVellItemIdList::CreateSearchFolder("report", scope));
  ASSERT_TRUE(search);
  // A bare word is turned into a search over the general text property. A query that already names
  // a property, such as "System.Size:>10" below, stays unchanged.
  EXPECT_EQ(search->Query(), "System.Generic.String:report");
  EXPECT_EQ(search->SearchScope(), scope);
  EXPECT_TRUE(search->IsSlow());
  EXPECT_EQ(std::dynamic_pointer_cast<TVellSearchFolder>(
                TVellItemIdList::CreateSearchFolder("System.Size:>10", scope))
                ->Query(),
            "System.Size:>10");
  // Its id round-trips like any other.
  EXPECT_EQ(TVellItemIdList::LoadFromBytes(search->SaveToBytes())->Ids(), search->Ids());
}

// Covers what counts as a link and where it leads. Each file or symbolic link below is one case,
// and the table further down names the expected target or none.
TEST(ShellLinks, SymbolicAndDesktopLinks) {
  TShellTempDir dir;
  MakeDir(dir / "target");
  ::symlink("target", (dir / "relative").c_str());
  ::symlink((dir / "target").c_str(), (dir / "absolute").c_str());
  WriteFile(dir / "web.desktop",
            "[Desktop Entry]\nType=Link\nName=Site\nURL=smb://srv/share\nIcon=folder-remote\n");
  WriteFile(dir / "local.desktop",
            "[Desktop Entry]\nType=Link\nURL=file://" + (dir / "target") + "\n");
  // Has a URL, but its type is Application, so it is no link.
  WriteFile(dir / "app.desktop", "[Desktop Entry]\nType=Application\nExec=/bin/true\nURL=x\n");
  // Type and URL are right but stand in a different group, so they do not count.
  WriteFile(dir / "other group.desktop", "[Other]\nType=Link\nURL=smb://a/b\n");
  // Has the content of a link but not the .desktop ending, so it is treated as a plain file.
  WriteFile(dir / "plain.txt", "[Desktop Entry]\nType=Link\nURL=smb://a/b\n");
  // Read by the desktop file rules: escapes resolved, a broken file or one
  // too long to be a link is none.
  WriteFile(dir / "escaped.desktop",
            "[Desktop Entry]\nType=Link\nName=My\\sSite\nURL=" + (dir / "target") + "\n");
  // A single line without an equals sign spoils the whole file, although the URL after it could be
  // read.
  WriteFile(dir / "broken.desktop", "[Desktop Entry]\nType=Link\nno equals sign\nURL=smb://a/b\n");
  // The comment of 70000 characters changes nothing in the meaning; it only makes the file too
  // long.
  WriteFile(dir / "huge.desktop",
            "[Desktop Entry]\nType=Link\nURL=smb://a/b\n#" + std::string(70000, 'x') + "\n");
  struct TCase {
    const char* Name;
    std::optional<std::string> Target;
  };
  const TCase cases[] = {{"relative", dir / "target"},       {"absolute", dir / "target"},
                         {"web.desktop", "smb://srv/share"}, {"local.desktop", dir / "target"},
                         {"app.desktop", std::nullopt},      {"other group.desktop", std::nullopt},
                         {"plain.txt", std::nullopt},        {"target", std::nullopt},
                         {"missing", std::nullopt},          {"escaped.desktop", dir / "target"},
                         {"broken.desktop", std::nullopt},   {"huge.desktop", std::nullopt}};
  for (const TCase& c : cases) {
    std::optional<TShellLink> link = TShellLinkHelper::GetShellLink(dir / c.Name);
    // Stops on a mismatch, so that c.Target surely holds a value when it is read below.
    ASSERT_EQ(link.has_value(), c.Target.has_value()) << c.Name;
    if (link) {
      EXPECT_EQ(link->Target, *c.Target) << c.Name;
    }
  }
  EXPECT_EQ(TShellLinkHelper::GetShellLink(dir / "web.desktop")->Name, "Site");
  EXPECT_EQ(TShellLinkHelper::GetShellLink(dir / "web.desktop")->Icon, "folder-remote");
  // The file holds "My\sSite"; the backslash and s are the escape for a space.
  EXPECT_EQ(TShellLinkHelper::GetShellLink(dir / "escaped.desktop")->Name, "My Site");
  EXPECT_TRUE(TVellItemIdList::Parse(dir / "web.desktop")->HasAttributes(SFGAO_LINK));
  EXPECT_FALSE(TVellItemIdList::Parse(dir / "app.desktop")->HasAttributes(SFGAO_LINK));
  // The target is remote, so it is compared by its display path.
  EXPECT_EQ(TShellLinkHelper::Resolve(dir / "web.desktop")->DisplayPath(), "smb://srv/share");
  EXPECT_EQ(TVellItemIdList::Parse(dir / "local.desktop")->LinkTarget()->Path(), dir / "target");
  EXPECT_EQ(TShellLinkHelper::Resolve(dir / "plain.txt"), nullptr);
}

TEST(ShellLinks, AddLinkToNeverReplaces) {
  TShellTempDir dir;
  MakeDir(dir / "target");
  MakeDir(dir / "links");
  TItemIdListPtr target = TVellItemIdList::Parse(dir / "target");
  // With an empty name the link takes the name of its target, here "target".
  TItemIdListPtr link = TShellLinkHelper::AddLinkTo(target, dir / "links", "");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Path(), dir / "links/target");
  EXPECT_EQ(link->LinkTarget()->Path(), dir / "target");
  EXPECT_EQ(TShellLinkHelper::AddLinkTo(target, dir / "links", "named")->Name(), "named");
  try {
    // The name is taken by the link made just above. The call must raise the error and leave the
    // existing link alone; ADD_FAILURE below catches the case where it returns.
    TShellLinkHelper::AddLinkTo(target, dir / "links", "named");
    ADD_FAILURE();
  } catch (const EVistrelError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_ALREADY_EXISTS);
  }
  // No folder to put the link in, or no existing target, gives null. Only a name that is already
  // taken raises an error.
  EXPECT_EQ(TShellLinkHelper::AddLinkTo(target, "", "x"), nullptr);
  EXPECT_EQ(TShellLinkHelper::AddLinkTo(TVellItemIdList::Parse(dir / "none"), dir / "links", "x"),
            nullptr);
}

} // namespace
} // namespace norvane
