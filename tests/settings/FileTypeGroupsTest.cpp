// Tests of the file-type groups: the built-in groups in their fixed order
// with the catch-all last, translated names, adding before the catch-all,
// lookups, sorting, deep copies, the mask lists, and the settings form in a
// file (also masks that hold blanks).
#include "settings/FileTypeGroups.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "settings/OptionsReaderWriter.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

std::vector<std::string> Captions(const IFileTypeGroups& pGroups) {
  std::vector<std::string> captions;
  for (const auto& group : pGroups.ToArray())
    captions.push_back(group->GetCaption());
  return captions;
}

const std::vector<std::string> kBuiltInCaptions = {
    "Audio",          "Videos",    "Images",
    "Application",    "Container", "Software Development",
    "Virtualization", "Office",    "System",
    "Database",       "Temporary", "Text",
    "Help",           "Internet",  "Configuration",
    "Mail",           "MacOS",     "Miscellaneous Files"};

TEST(FileTypeGroupsTest, BuiltInGroupsComeInTheirOrderWithTheCatchAllLast) {
  TStandardFileTypes groups;
  EXPECT_EQ(Captions(groups), kBuiltInCaptions);
  auto last = groups.Last();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->GetCaption(), "Miscellaneous Files");
  EXPECT_EQ(last->GetDescription(), "Unknown file types");
  EXPECT_EQ(last->GetPatterns().Masks(), std::vector<std::string>{"*"});
  EXPECT_TRUE(last->ContainsAllFilesMask());
  EXPECT_TRUE(last->GetPatterns().MatchesAll());

  auto temporary = groups.GetGroupByCaption("Temporary");
  ASSERT_TRUE(temporary);
  const auto& masks = temporary->GetPatterns().Masks();
  EXPECT_EQ(std::count(masks.begin(), masks.end(), "*.~*"), 1) << "named twice, held once";
  EXPECT_EQ(masks.size(), 11u);
  EXPECT_TRUE(std::is_sorted(masks.begin(), masks.end(),
                             [](const auto& a, const auto& b) { return CompareText(a, b) < 0; }));
  EXPECT_EQ(temporary->GetExtensionForIcon(), "*.tmp");
  EXPECT_EQ(groups.GetGroupByCaption("Software Development")->GetExtensionForIcon(), "");
  EXPECT_FALSE(groups.GetGroupByCaption("Audio")->ContainsAllFilesMask());
  EXPECT_EQ(groups.GetItem(-2)->GetCaption(), "Images") << "indexes are taken absolute";
}

TEST(FileTypeGroupsTest, CaptionsAndDescriptionsAreTranslated) {
  SetTranslationHook([](std::string_view pText) {
    return pText == "Office" ? std::string("Büro") : "de:" + std::string(pText);
  });
  TStandardFileTypes groups;
  SetTranslationHook({});
  EXPECT_EQ(groups.GetItem(7)->GetCaption(), "Büro");
  EXPECT_EQ(groups.Last()->GetCaption(), "de:Miscellaneous Files");
  EXPECT_EQ(groups.Last()->GetDescription(), "de:Unknown file types");
  EXPECT_TRUE(groups.GetGroupByCaption("BÜRO")) << "captions are looked up ignoring case";
  EXPECT_FALSE(groups.GetGroupByCaption("Office"));
}

TEST(FileTypeGroupsTest, NewGroupsGoBeforeTheCatchAllAndLookupsFindThem) {
  TStandardFileTypes groups;
  groups.AddNewGroup(std::make_shared<TFileTypeGroup>("Mine", "*.mine, *.own", "", ""));
  EXPECT_EQ(groups.Count(), 19);
  EXPECT_EQ(groups.GetItem(17)->GetCaption(), "Mine");
  EXPECT_EQ(groups.Last()->GetCaption(), "Miscellaneous Files");
  EXPECT_EQ(groups.GetGroupByCaption("OFFICE"), groups.GetItem(7));
  EXPECT_FALSE(groups.GetGroupByCaption("Nothing"));
  EXPECT_EQ(groups.GetGroupIndexByExtension("song.MP3"), 0);
  EXPECT_EQ(groups.GetGroupIndexByExtension("x.own"), 17);
  EXPECT_EQ(groups.GetGroupIndexByExtension("x.unknownext"), 18) << "the catch-all matches";

  TFileTypeGroups empty;
  empty.AddNewGroup(std::make_shared<TFileTypeGroup>("Only", "*", "", ""));
  EXPECT_EQ(Captions(empty), std::vector<std::string>{"Only"});
  EXPECT_EQ(TFileTypeGroups().GetGroupIndexByExtension("x"), 0);
  EXPECT_FALSE(TFileTypeGroups().Last());
}

TEST(FileTypeGroupsTest, SortRemoveAndLastWithTheListsComparer) {
  auto byCaptionDescending = [](const std::shared_ptr<IFileTypeGroup>& pLeft,
                                const std::shared_ptr<IFileTypeGroup>& pRight) {
    return CompareText(pLeft->GetCaption(), pRight->GetCaption()) > 0;
  };
  TStandardFileTypes groups(byCaptionDescending);
  // The options remove the catch-all that the built-in list adds.
  ASSERT_TRUE(groups.Remove(groups.Last()));
  EXPECT_EQ(groups.Last()->GetCaption(), "MacOS");
  EXPECT_FALSE(groups.Remove(std::make_shared<TFileTypeGroup>("MacOS", "", "", "")))
      << "removal is by object, not by caption";
  groups.Sort();
  EXPECT_EQ(groups.GetItem(0)->GetCaption(), "Virtualization");
  EXPECT_EQ(groups.Last()->GetCaption(), "Application");
  groups.Sort([](const auto& pLeft, const auto& pRight) {
    return pLeft->GetCaption().size() < pRight->GetCaption().size();
  });
  EXPECT_EQ(groups.GetItem(0)->GetCaption(), "Text") << "a given comparer wins";
}

TEST(FileTypeGroupsTest, AssignMakesDeepCopies) {
  TStandardFileTypes source;
  TFileTypeGroups copy;
  copy.AddGroup("stale", "*.x", "", "");
  copy.Assign(source);
  ASSERT_EQ(Captions(copy), kBuiltInCaptions);
  for (int i = 0; i < copy.Count(); ++i) {
    EXPECT_NE(copy.GetItem(i), source.GetItem(i));
    EXPECT_TRUE(copy.GetItem(i)->GetPatterns().Equals(source.GetItem(i)->GetPatterns()));
    EXPECT_EQ(copy.GetItem(i)->GetDescription(), source.GetItem(i)->GetDescription());
    EXPECT_EQ(copy.GetItem(i)->GetExtensionForIcon(), source.GetItem(i)->GetExtensionForIcon());
    EXPECT_EQ(copy.GetItem(i)->GetSystemIconIndex(), -1);
  }
  copy.GetItem(0)->GetPatterns().Add("*.new");
  copy.GetItem(0)->SetCaption("Changed");
  EXPECT_FALSE(source.GetItem(0)->GetPatterns().ContainsMask("*.new"));
  EXPECT_EQ(source.GetItem(0)->GetCaption(), "Audio");
}

TEST(FileTypeGroupsTest, MaskListsCutTheirTextAndMatchNames) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Masks;
  };
  const TCase cases[] = {
      {"*.c, *.b;*.a", {"*.a", "*.b", "*.c"}},
      {"*.x *.y", {"*.x", "*.y"}},
      {"*.x#9*.y", {"*.x", "*.y"}},
      {"my file.txt;*.Doc;*.doc", {"*.Doc", "my file.txt"}},
      {"", {}},
  };
  for (const TCase& c : cases) {
    TPatterns masks("G", false);
    masks.AssignFromString(c.Text);
    EXPECT_EQ(masks.Masks(), c.Masks) << c.Text;
  }
  TPatterns masks("G", false);
  EXPECT_FALSE(masks.Matches("a.txt")) << "an empty list matches nothing";
  masks.SetEmptyPatternsMatchAll(true);
  EXPECT_TRUE(masks.Matches("a.txt"));
  masks.AssignFromString("*.txt;Thumbs.db");
  EXPECT_TRUE(masks.Matches("READ.TXT"));
  EXPECT_TRUE(masks.Matches("/home/u/Thumbs.db"));
  EXPECT_TRUE(masks.Matches("C:\\pics\\thumbs.db\\x"));
  EXPECT_FALSE(masks.Matches("Thumbs.dbx"));
}

class TTempDir {
public:
  TTempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvane-groups-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
  }
  ~TTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  std::string File(const std::string& pName) const { return fPath + "/" + pName; }

private:
  std::string fPath;
};

TEST(FileTypeGroupsSettingsTest, GroupsRoundTripThroughASettingsFile) {
  TTempDir dir;
  TStandardFileTypes written;
  auto odd =
      std::make_shared<TFileTypeGroup>("Größe & <Co>", "*.a b;x \"y\"", "Text\x02mit", "*.ab");
  written.AddNewGroup(odd);
  ASSERT_EQ(odd->GetPatterns().Masks(), (std::vector<std::string>{"*.a b", "x \"y\""}));
  TXMLOptionsReaderWriter storage;
  storage.EnsureWriteSettings();
  written.WriteProperties(storage, "FileTypes");
  const std::string file = dir.File("settings.xml");
  storage.SaveToFile(file);

  TXMLOptionsReaderWriter loaded;
  loaded.LoadFromFile(file);
  ASSERT_TRUE(loaded.MoveToChildSection("FileTypes", TCreationOption::coNever));
  EXPECT_EQ(loaded.ReadObjectType(), "TStandardFileTypes");
  loaded.MoveToParentSection();
  TFileTypeGroups read;
  ASSERT_TRUE(read.ReadProperties(loaded, "FileTypes"));
  ASSERT_EQ(Captions(read), Captions(written));
  for (int i = 0; i < read.Count(); ++i) {
    EXPECT_TRUE(read.GetItem(i)->GetPatterns().Equals(written.GetItem(i)->GetPatterns()))
        << written.GetItem(i)->GetCaption();
    EXPECT_EQ(read.GetItem(i)->GetDescription(), written.GetItem(i)->GetDescription());
    EXPECT_EQ(read.GetItem(i)->GetExtensionForIcon(), written.GetItem(i)->GetExtensionForIcon());
  }
  EXPECT_EQ(read.GetItem(17)->GetPatterns().Masks(), odd->GetPatterns().Masks())
      << "masks with blanks and quotes come back unchanged";
  EXPECT_FALSE(read.ReadProperties(loaded, "Missing"));
  EXPECT_EQ(read.Count(), 19) << "a missing section changes nothing";
}

TEST(FileTypeGroupsSettingsTest, ReadsTheStoredElementShapes) {
  TXMLOptionsReaderWriter storage;
  storage.LoadFromString(R"(<GlobalOptions>
    <FileTypes Type="TNVFileTypes">
      <Item>
        <Caption>Pictures</Caption><Description>Mine</Description>
        <ExtensionForIcon>*.png</ExtensionForIcon>
        <Patterns Type="TStringList"><Item>*.png</Item><Item>*.JPG</Item><Item>*.png</Item></Patterns>
      </Item>
      <Group><Caption>No masks</Caption></Group>
    </FileTypes>
  </GlobalOptions>)");
  TFileTypeGroups groups;
  ASSERT_TRUE(groups.ReadProperties(storage, "FileTypes"));
  EXPECT_EQ(Captions(groups), (std::vector<std::string>{"Pictures", "No masks"}));
  EXPECT_EQ(groups.GetItem(0)->GetPatterns().Masks(), (std::vector<std::string>{"*.JPG", "*.png"}));
  EXPECT_EQ(groups.GetItem(0)->GetDescription(), "Mine");
  EXPECT_EQ(groups.GetItem(1)->GetPatterns().Count(), 0);
  EXPECT_EQ(groups.GetItem(1)->GetExtensionForIcon(), "");
}

} // namespace
} // namespace norvane
