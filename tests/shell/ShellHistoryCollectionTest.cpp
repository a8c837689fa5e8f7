// The navigation history and the item collections.
#include "platform/Exceptions.h"
#include "shell/ItemIdListCollection.h"
#include "shell/ShellHistory.h"
#include "shell/ShellWin32.h"
#include "tests/shell/ShellTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using test::MakeDir;
using test::TShellTempDir;
using test::WriteFile;
using Strings = std::vector<std::string>;

// Fixture with four real folders and an empty history. The folders must exist on disk, because the
// history refuses an item whose folder is missing and replaces a current entry whose folder has
// gone. Tests add items by bare name and read the result back through Paths().
class ShellHistory : public testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"A", "B", "C", "D"})
      MakeDir(fDir / name);
  }
  TItemIdListPtr Item(const char* pName) { return TVellItemIdList::Parse(fDir / pName); }
  // Lists the entries from oldest to newest as bare names. The cut is the length of the temp
  // folder plus one for the slash, so "<temp>/A" becomes "A". Each entry must lie below fDir, or
  // substr cuts in the wrong place or throws.
  Strings Paths() {
    Strings paths;
    for (int i = 0; i < fHistory.Count(); ++i)
      paths.push_back(fHistory.GetPaths(i).substr(fDir.Path().size() + 1));
    return paths;
  }
  TShellTempDir fDir;
  TPidlHistory fHistory;
};

TEST_F(ShellHistory, AddingAfterGoingBackDropsTheForwardEntries) {
  EXPECT_EQ(fHistory.Position(), -1);
  // With no entries, even a move by zero is refused, since position -1 is no entry to stay on.
  EXPECT_FALSE(fHistory.IsMovePossible(0));
  for (const char* name : {"A", "B", "C"})
    fHistory.Add(Item(name));
  EXPECT_EQ(fHistory.Position(), 2);
  fHistory.MoveBack(1);
  EXPECT_EQ(fHistory.Position(), 1);
  // The position is 1 (B), so C is cut off first and D then lands at index 2.
  fHistory.Add(Item("D"));
  EXPECT_EQ(Paths(), (Strings{"A", "B", "D"}));
  EXPECT_EQ(fHistory.Position(), 2);
  // Moves past either end are clamped, not refused: 2 - 5 stops at 0, and 0 + 5 below stops at 2.
  fHistory.MoveBack(5);
  EXPECT_EQ(fHistory.Position(), 0);
  fHistory.MoveForward(5);
  EXPECT_EQ(fHistory.Position(), 2);
  // A null item and an item for a missing folder are both ignored, so the count stays at three.
  fHistory.Add(nullptr);
  fHistory.Add(TVellItemIdList::Parse(fDir / "none"));
  EXPECT_EQ(fHistory.Count(), 3);
}

TEST_F(ShellHistory, TheCurrentFolderAgainTakesItsPlace) {
  for (const char* name : {"A", "B", "C"})
    fHistory.Add(Item(name));
  // Kept in a variable because the check below compares pointers: the new object must replace the
  // old C entry, not merely have the same path.
  TItemIdListPtr fresh = Item("C");
  fHistory.Add(fresh);
  EXPECT_EQ(Paths(), (Strings{"A", "B", "C"}));
  EXPECT_EQ(fHistory.CurrentItemIDList(), fresh);
  // In the middle: the forward entries go too, the order stays.
  fHistory.MoveBack(1);
  // B is the current entry, at index 1. C is dropped as after any new entry, but B is replaced in
  // place, so the list ends with one B and not two.
  fHistory.Add(Item("B"));
  EXPECT_EQ(Paths(), (Strings{"A", "B"}));
  EXPECT_EQ(fHistory.Position(), 1);
}

TEST_F(ShellHistory, AFolderThatIsGoneIsReplaced) {
  fHistory.Add(Item("A"));
  fHistory.Add(Item("B"));
  // B is removed while it is the current entry. The next Add finds it gone and puts C into its
  // slot, which gives two entries instead of three.
  std::filesystem::remove(fDir / "B");
  fHistory.Add(Item("C"));
  EXPECT_EQ(Paths(), (Strings{"A", "C"}));
}

TEST_F(ShellHistory, IsMovePossibleCountsExactly) {
  for (const char* name : {"A", "B", "C"})
    fHistory.Add(Item(name));
  fHistory.MoveBack(1); // position 1 of 0..2
  struct TCase {
    int Delta;
    bool Possible;
  };
  // A move is possible when position plus delta stays within 0..2. From 1, the deltas -1, 0 and 1
  // reach 0, 1 and 2, while -2 would reach -1 and 2 would reach 3.
  for (const TCase& c :
       {TCase{-1, true}, TCase{-2, false}, TCase{0, true}, TCase{1, true}, TCase{2, false}})
    EXPECT_EQ(fHistory.IsMovePossible(c.Delta), c.Possible) << c.Delta;
  fHistory.MoveBack(1); // position 0: going back by one is not possible
  EXPECT_FALSE(fHistory.IsMovePossible(-1));
  EXPECT_TRUE(fHistory.IsMovePossible(2));
  // Clearing goes back to the state of a new history: position -1 and a null current item.
  fHistory.Clear();
  EXPECT_EQ(fHistory.Position(), -1);
  EXPECT_EQ(fHistory.CurrentItemIDList(), nullptr);
}

// Fixture with three files at different depths: a/x.txt, a/b/y.txt and c/z.txt. Two of them share
// the folder a without sharing a parent, which keeps common ancestor and same parent apart in the
// tests.
class ItemCollection : public testing::Test {
protected:
  void SetUp() override {
    WriteFile(fDir / "a/x.txt", "x");
    WriteFile(fDir / "a/b/y.txt", "y");
    WriteFile(fDir / "c/z.txt", "z");
  }
  TShellTempDir fDir;
};

TEST_F(ItemCollection, LongestCommonAncestorAndSameParent) {
  TItemIdListCollection items;
  items.Add(fDir / "a/x.txt");
  items.Add(fDir / "a/b/y.txt");
  // Starts as false, so the check for true proves that the call wrote the flag.
  bool fileSystem = false;
  EXPECT_EQ(items.GetLongestCommonAncestor(&fileSystem)->Path(), fDir / "a");
  EXPECT_TRUE(fileSystem);
  // The parents are a and a/b. They have a as common ancestor, yet they are not the same folder.
  EXPECT_FALSE(items.HaveSameParent());
  items.Add(fDir / "c/z.txt");
  EXPECT_EQ(items.GetLongestCommonAncestor()->Path(), fDir.Path());
  TItemIdListCollection two;
  two.Add(fDir / "a/x.txt");
  // A single item counts as having the same parent.
  EXPECT_TRUE(two.HaveSameParent());
  two.Add(TVellItemIdList::Parse("smb://srv/share"));
  // Starts as true, so that the call has to clear it: one remote item is enough to make the set
  // not purely file system.
  bool both = true;
  EXPECT_EQ(two.GetLongestCommonAncestor(&both)->Depth(), 0); // the desktop
  EXPECT_FALSE(both);
  // An empty collection has no ancestor at all, which is null and not the desktop.
  EXPECT_EQ(TItemIdListCollection().GetLongestCommonAncestor(), nullptr);
}

TEST_F(ItemCollection, PathsRelativeToTheBaseFolderAndFolderEntries) {
  TItemIdListCollection items(TVellItemIdList::Parse(fDir / "a"));
  items.Add("x.txt");
  items.Add("b/*");
  items.Add(fDir / "c/");
  EXPECT_EQ(items.Count(), 3);
  EXPECT_TRUE(items.HaveSameParent() == false);
  Strings paths;
  items.CopyTo(paths);
  EXPECT_EQ(paths, (Strings{fDir / "a/x.txt", fDir / "a/b", fDir / "c"}));
  // The line break stands between the paths; none follows the last one.
  EXPECT_EQ(items.ToString(), fDir / "a/x.txt" + "\r\n" + fDir / "a/b" + "\r\n" + fDir / "c");
  EXPECT_THROW(items.GetItem(3), EArgumentOutOfRangeException);
}

TEST_F(ItemCollection, UriListsRoundTrip) {
  // The name holds a percent sign, which has to be escaped itself. Left as it is, it would be read
  // as the start of an escape on the way back.
  WriteFile(fDir / "with space & %.txt", "s");
  TItemIdListCollection items;
  items.Add(fDir / "with space & %.txt");
  items.Add(fDir / "a");
  items.Add(TVellItemIdList::Parse("smb://srv/share/f"));
  items.Add(TVellItemIdList::Parse("computer:///")); // no path: left out
  const std::string data = items.ToUriList();
  EXPECT_EQ(data.find("smb://srv/share/f\r\n") != std::string::npos, true);
  // Four items give three lines, each with its own line end: the two local ones and the remote
  // one.
  EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 3);
  std::vector<TRejectedUri> rejected;
  auto back = TItemIdListCollection::FromUriList(data, &rejected);
  ASSERT_EQ(back->Count(), 2); // the remote entry is no local file
  ASSERT_EQ(rejected.size(), 1u) << "and is reported, not dropped";
  EXPECT_EQ(rejected[0].Text, "smb://srv/share/f");
  // Lines are counted from 1, and the remote entry is the third one written.
  EXPECT_EQ(rejected[0].Line, 3u);
  EXPECT_EQ(back->GetItem(0)->Path(), fDir / "with space & %.txt");
  EXPECT_TRUE(items.ToGnomeCopiedFiles(true).starts_with("cut\nfile://"));
  const TUriListFiles gnome = GetFileNamesFromGnomeCopiedFiles(items.ToGnomeCopiedFiles(false));
  EXPECT_FALSE(gnome.Cut);
  // Only the two local files come back as file names, although the collection holds four items.
  EXPECT_EQ(gnome.FileNames.size(), 2u);
}

TEST_F(ItemCollection, CommandsOnTheWholeSetGoToTheHandler) {
  // Records the command text together with the number of items, which shows that the handler is
  // called once for the whole set and not once per item.
  struct THandler : IItemCollectionCommandHandler {
    std::vector<std::string> Seen;
    bool InvokeCommand(IItemIdListCollection& pItems, const TShellCommand& pCommand) override {
      Seen.push_back(pCommand.ToCommand() + ":" + std::to_string(pItems.Count()));
      return true;
    }
  };
  auto handler = std::make_shared<THandler>();
  SetItemCollectionCommandHandler(handler);
  TItemIdListCollection items;
  items.Add(fDir / "a/x.txt");
  items.Add(fDir / "c/z.txt");
  items.InvokeCommand(TShellAction::saCopyPath);
  items.InvokeCommand(TShellAction::saProperties);
  items.InvokeCommand(TShellAction::saCreateNewFolder); // the handler takes it too
  // The handler is set through a free function and not on the collection, so it has to be taken
  // out again or it would still be in place for later tests. The test's own pointer keeps Seen
  // readable afterwards.
  SetItemCollectionCommandHandler(nullptr);
  EXPECT_EQ(handler->Seen, (Strings{"copypath:2", "PROPERTIES:2", "NewFolder:2"}));
  // Without a handler, a command meant for the whole set raises an error instead of doing nothing.
  EXPECT_THROW(items.InvokeCommand(TShellAction::saCopyPath), EVistrelError);
  // Deleting for good goes item by item.
  items.InvokeCommand(TShellAction::saDeleteNoUndo);
  EXPECT_FALSE(std::filesystem::exists(fDir / "a/x.txt"));
  EXPECT_FALSE(std::filesystem::exists(fDir / "c/z.txt"));
  // The empty set passes without an error, even though no handler is set at this point.
  TItemIdListCollection().InvokeCommand(TShellAction::saDeleteNoUndo); // nothing to do
}

} // namespace
} // namespace norvane
