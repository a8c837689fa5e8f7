// The path list: entry form, lookups under both case rules, replacing an
// entry, callbacks, the text forms and the static predicates.
#include "shell/PathList.h"

#include "tests/shell/ShellTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace norvane {
namespace {

using Strings = std::vector<std::string>;

// A list entry keeps its trailing delimiter just where the path is a root: "C:" and "\\srv\share"
// gain one, "/" and "c:\" keep theirs, and longer paths lose it. A leading "-" is carried along
// while the rule applies to the text behind it, so "-C:\x\" becomes "-C:\x". The case of the
// letters is left alone.
TEST(PathList, EntryForm) {
  struct TCase {
    const char* Path;
    const char* Entry;
  };
  const TCase cases[] = {{"C:\\Temp\\", "C:\\Temp"},
                         {"C:", "C:\\"},
                         {"c:\\", "c:\\"},
                         {"-C:\\x\\", "-C:\\x"},
                         {"\\\\srv\\share", "\\\\srv\\share\\"},
                         {"\\\\srv\\share\\x\\", "\\\\srv\\share\\x"},
                         {"\\\\*", "\\\\*"},
                         {"/", "/"},
                         {"/home/u/", "/home/u"},
                         {"-/tmp/", "-/tmp"},
                         {"vdisk:/d.img/", "vdisk:/d.img"}};
  TVellPathList list;
  for (const TCase& c : cases)
    EXPECT_EQ(list.NormalizePath(c.Path), c.Entry) << c.Path;
}

TEST(PathList, DuplicatesFollowTheCaseRuleOfTheirForm) {
  TVellPathList list;
  EXPECT_EQ(list.Add("C:\\Temp\\"), 0);
  EXPECT_EQ(list.Add("c:\\temp"), 0); // the same Windows-form path
  // Add returns the index of the entry in the sorted list. "/" sorts before "C", so this entry
  // takes index 0 and pushes "C:\Temp" back.
  EXPECT_EQ(list.Add("/tmp/A"), 0);
  EXPECT_EQ(list.Add("/tmp/a"), 1); // two native paths
  EXPECT_EQ(list.Strings(), (Strings{"/tmp/A", "/tmp/a", "C:\\Temp"}));
  EXPECT_TRUE(list.ContainsPath("C:\\TEMP\\"));
  EXPECT_FALSE(list.ContainsPath("/TMP/a"));
  list.SetDuplicates(TDuplicates::dupError);
  // The text is normalized before the search, so "/tmp/a/" meets the entry "/tmp/a" and is refused
  // with -1.
  EXPECT_EQ(list.Add("/tmp/a/"), -1);
  list.SetDuplicates(TDuplicates::dupAccept);
  // With dupAccept a second copy goes in next to the first, and the count grows from three to
  // four.
  EXPECT_EQ(list.Add("/tmp/a"), 1);
  EXPECT_EQ(list.Count(), 4);
}

TEST(PathList, SortedLookupsHoldForMixedForms) {
  // Windows-form texts compare without case, all others by bytes: the two
  // rules never meet in one comparison, so every entry is found again.
  TVellPathList list;
  // The texts mix both rules: "c:\A" belongs before "C:\b" when case is ignored, while "B" and "Z"
  // belong before "abc" by their bytes.
  for (const char* path : {"C:\\b", "abc", "c:\\A", "/x", "\\\\srv\\s\\y", "Z", "d:\\", "B"})
    list.Add(path);
  for (int i = 0; i < list.Count(); ++i)
    EXPECT_EQ(list.IndexOfPath(list[i]), i) << list[i];
  // Strictly less also proves that no two neighbours are equal under the comparison the list is
  // sorted by.
  for (int i = 1; i < list.Count(); ++i)
    EXPECT_LT(ComparePathEntries(list[i - 1], list[i]), 0);
}

TEST(PathList, PutKeepsTheListSortedAndSearchable) {
  TVellPathList list;
  for (const char* path : {"/a", "/c", "/e"})
    list.Add(path);
  auto object = std::make_shared<int>(7);
  TVellPathList::TVellPathListOperation none;
  list.Put(0, "/z/"); // a replacement in place would leave /z first and break the search
  EXPECT_EQ(list.Strings(), (Strings{"/c", "/e", "/z"}));
  for (const char* path : {"/c", "/e", "/z"})
    EXPECT_GE(list.IndexOfPath(path), 0) << path;
  const int index = list.IndexOfPath("/c");
  const_cast<std::shared_ptr<void>&>(list.Objects(index)) = object;
  // "/b" still sorts before "/e", so the entry stays at index 0, and the object attached to "/c"
  // has to come along with the new text.
  EXPECT_EQ(list.Put(index, "/b"), 0);
  EXPECT_EQ(list.Objects(0), object);
}

TEST(PathList, CheckIfExistsRefusesMissingPaths) {
  test::TShellTempDir dir;
  TVellPathList list;
  list.SetCheckIfExists(true);
  // A missing path is refused with the same -1 that a duplicate gives under dupError.
  EXPECT_EQ(list.Add(dir / "missing"), -1);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Add(dir.Path()), 0);
}

TEST(PathList, RemoveAndCallbacks) {
  TVellPathList list;
  Strings events;
  list.OnAdd = [&](const std::string& pPath, int pIndex) {
    events.push_back("+" + pPath + "@" + std::to_string(pIndex));
  };
  list.OnRemove = [&](const std::string& pPath, int pIndex) {
    events.push_back("-" + pPath + "@" + std::to_string(pIndex));
  };
  list.Add("/b");
  list.Add("/a");
  // Events between BeginSkipEvents and EndSkipEvents are dropped, not delayed: "/c" is in the list
  // afterwards, but no "+/c" shows up below.
  list.BeginSkipEvents();
  list.Add("/c");
  list.EndSkipEvents();
  // One missing path makes the answer false, yet the paths that are found are still removed.
  EXPECT_FALSE(list.Remove(Strings{"/a", "/missing", "/c"}));
  EXPECT_EQ(list.Strings(), Strings{"/b"});
  // Indexes are those at the moment of the call. "/a" goes first, which leaves "/b" and "/c", so
  // "/c" is reported at 1 and not at 2.
  EXPECT_EQ(events, (Strings{"+/b@0", "+/a@0", "-/a@0", "-/c@1"}));
  EXPECT_FALSE(list.Remove("/a"));
  EXPECT_THROW(list.Delete(5), EArgumentOutOfRangeException);
}

TEST(PathList, NetworkPathsAreNoted) {
  TVellPathList list;
  list.Add("/tmp");
  EXPECT_FALSE(list.ContainsNetworkPath());
  list.Add("\\\\srv\\share\\x");
  EXPECT_TRUE(list.ContainsNetworkPath());
  list.Clear();
  EXPECT_TRUE(list.ContainsNetworkPath()); // never cleared
}

TEST(PathList, TextForms) {
  // Quotes protect the ";" inside a name, the empty part between ";;" is skipped, and the rest is
  // normalized and sorted like added paths.
  TVellPathList list("/b;\"/with;semicolon\";;/a/");
  EXPECT_EQ(list.Strings(), (Strings{"/a", "/b", "/with;semicolon"}));
  EXPECT_EQ(list.DelimitedText(), "/a;/b;\"/with;semicolon\"");
  TVellPathList again(list.DelimitedText());
  EXPECT_EQ(again.Strings(), list.Strings());
  TVellPathList empty;
  // A null ends each entry and two more end the list, so an empty list gives two nulls and "a;b"
  // gives 2 + 2 + 2 = 6 characters. The views need an explicit length because they would otherwise
  // stop at the first null.
  EXPECT_EQ(empty.StringPointer(), std::string_view("\0\0", 2));
  TVellPathList two("a;b");
  EXPECT_EQ(two.StringPointer(), std::string_view("a\0b\0\0\0", 6));
  two.Add("c");
  EXPECT_EQ(two.StringPointer(), std::string_view("a\0b\0c\0\0\0", 8));
  EXPECT_TRUE(TVellPathList("/r/x;/r/y").AllItemsSubpathOf("/r/"));
  // "/rr/y" begins with the letters "/r" but not with the folder "/r", so the match has to end at
  // a delimiter.
  EXPECT_FALSE(TVellPathList("/r/x;/rr/y").AllItemsSubpathOf("/r"));
  EXPECT_TRUE(TVellPathList().AllItemsSubpathOf("/r"));
}

TEST(PathList, SubPathsSplittingAndRoots) {
  struct TSub {
    const char* Superior;
    const char* Candidate;
    bool Expected;
  };
  // A sub path needs a name behind the delimiter, so "C:\a\" is not below "C:\a". The case rule
  // follows the form of the path, as it does for duplicates.
  const TSub subs[] = {{"C:\\a", "C:\\ab", false},  {"C:\\a", "C:\\a\\b", true},
                       {"C:\\a", "C:\\a\\", false}, {"c:\\A", "C:\\a\\b", true},
                       {"/a", "/a/b", true},        {"/a", "/A/b", false},
                       {"/", "/x", true},           {"/a", "", false}};
  for (const TSub& s : subs)
    EXPECT_EQ(TVellPathList::IsSubPathOf(s.Superior, s.Candidate), s.Expected)
        << s.Superior << " " << s.Candidate;
  std::string folder;
  EXPECT_EQ(TVellPathList::SplitPath("C:\\dir\\file.txt", folder), "file.txt");
  EXPECT_EQ(folder, "C:\\dir\\");
  // The folder is overwritten with an empty text when there is none; the value from the call
  // before must not remain.
  EXPECT_EQ(TVellPathList::SplitPath("name", folder), "name");
  EXPECT_EQ(folder, "");
  EXPECT_EQ(TVellPathList::SplitPathByDelimiter("a\\\\b", "\\"), (Strings{"a", "b"}));
  EXPECT_EQ(TVellPathList::SplitPathByDelimiter("x::y::", "::"), (Strings{"x", "y"}));
  // A path without a root does not count against the others, and drive letters compare without
  // case.
  EXPECT_TRUE(TVellPathList::ShareSameRoot({"C:\\a", "c:\\b", "relative"}));
  EXPECT_FALSE(TVellPathList::ShareSameRoot({"C:\\a", "D:\\b"}));
  EXPECT_TRUE(TVellPathList::IsFolderClassId("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"));
  EXPECT_TRUE(TVellPathList::IsUSBDevicePath("\\\\?\\USB#VID_1234"));
  EXPECT_TRUE(TVellPathList::IsUNCPath("\\\\server\\share"));
}

TEST(PathList, ShortcutTargets) {
  test::TShellTempDir dir;
  test::MakeDir(dir / "target");
  ::symlink((dir / "target").c_str(), (dir / "link").c_str());
  EXPECT_EQ(TVellPathList::GetShortcutTarget(dir / "link"), dir / "target");
  // An empty text means that the path is no link.
  EXPECT_EQ(TVellPathList::GetShortcutTarget(dir / "target"), "");
  std::string path = "/opt/x";
  TVellPathList::AdaptPathOnWow64Systems(path);
  EXPECT_EQ(path, "/opt/x");
}

} // namespace
} // namespace norvane
