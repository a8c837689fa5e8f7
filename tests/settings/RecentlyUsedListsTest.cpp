// Tests of the settings form of the most-recently-used lists through the XML
// settings storage: a round trip through a real file keeps texts, time
// stamps and the class name; lists written by older versions are read; bad
// stored items are skipped without losing the good ones.
#include "foundation/PathUtilsRecentlyUsed.h"
#include "settings/OptionsReaderWriter.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace norvane {
namespace {

// Gathers the texts in enumeration order, so one comparison checks both content and order.
// Current() is read only after MoveNext() has returned true.
std::vector<std::string> Texts(IRecentlyUsedStrings& pList) {
  std::vector<std::string> result;
  auto enumerator = pList.GetEnumerator();
  while (enumerator->MoveNext())
    result.push_back(enumerator->Current());
  return result;
}

// Temporary directory that lives as long as the object. The destructor deletes it also when an
// ASSERT leaves the test early.
class TFolder {
public:
  TFolder() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
    // the real name is known only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "norvane-mru-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
  }
  ~TFolder() {
    // The overload with an error code is used because a destructor must not throw when the removal
    // fails.
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  std::string File(const std::string& pName) const { return fPath + "/" + pName; }

private:
  std::string fPath;
};

// Puts the body below a Settings root, so the section names passed to ReadProperties start below
// that root.
std::string Settings(std::string_view pBody) {
  return "<?xml version=\"1.0\"?><Settings>" + std::string(pBody) + "</Settings>";
}

TEST(RecentlyUsedListsTest, RoundTripThroughASettingsFileKeepsTextsStampsAndOrder) {
  TFolder folder;
  TRecentlyUsedStrings list(10);
  // The stamps are deliberately not in the order of adding. The list is expected newest first:
  // 45001.12 (second), 45000.25 (first), 44000.5 (third).
  list.AddEntry("first", 45000.25);
  list.AddEntry("second", 45001.123456789);
  list.AddEntry("third", 44000.5);

  TXMLOptionsReaderWriter writer;
  writer.EnsureWriteSettings();
  list.WriteProperties(writer, "Search\\History");
  writer.WriteString("After", "kept"); // the storage is back where it was
  const std::string file = folder.File("settings.xml");
  writer.SaveToFile(file);

  // The file is parsed with pugixml directly, so an error that writer and reader share cannot
  // hide. The backslash in the section name has become two nested elements.
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(file.c_str()));
  pugi::xml_node section = document.child("Settings").child("Search").child("History");
  EXPECT_STREQ(section.attribute("Type").value(), "TRecentlyUsedStrings");
  EXPECT_EQ(std::distance(section.children("Item").begin(), section.children("Item").end()), 3);
  EXPECT_STREQ(document.child("Settings").child("After").text().get(), "kept");

  TXMLOptionsReaderWriter reader;
  reader.LoadFromFile(file);
  TRecentlyUsedStrings read(10);
  // This entry has to disappear, because a successful read replaces the content and does not merge
  // with it.
  read.Add("replaced by reading");
  ASSERT_TRUE(read.ReadProperties(reader, "Search\\History"));
  EXPECT_EQ(Texts(read), (std::vector<std::string>{"second", "first", "third"}));
  TDateTime stamp = 0;
  ASSERT_TRUE(read.TryGetTimeStamp("second", stamp));
  // Compared exactly: the stored text must carry enough digits to give back the same double.
  EXPECT_EQ(stamp, 45001.123456789);
}

TEST(RecentlyUsedListsTest, PathListsWriteTheirClassAndKeepStoredEntriesOfMissingFiles) {
  TRecentlyUsedPaths list(5);
  // Neither entry names a file the test creates, so reading must not filter by existence. The
  // backslashes of the second text are data and must not be taken as section separators.
  list.AddEntry("/no/such/file.txt", 44000.0);
  list.AddEntry("C:\\Old\\Windows path.txt", 43000.0);
  TXMLOptionsReaderWriter storage;
  storage.EnsureWriteSettings();
  list.WriteProperties(storage, "Recent");
  EXPECT_NE(storage.SaveToString().find("Type=\"TRecentlyUsedPaths\""), std::string::npos);

  TXMLOptionsReaderWriter reader;
  reader.LoadFromString(storage.SaveToString());
  TRecentlyUsedPaths read(5);
  ASSERT_TRUE(read.ReadProperties(reader, "Recent"));
  EXPECT_EQ(Texts(read),
            (std::vector<std::string>{"/no/such/file.txt", "C:\\Old\\Windows path.txt"}));
}

TEST(RecentlyUsedListsTest, BadStoredItemsAreSkippedAndTheGoodOnesKept) {
  TXMLOptionsReaderWriter reader;
  // Five items are bad, by a missing stamp, a missing text, a word, nan and a number outside the
  // date range. The two good ones stand between and after them, so a stop at the first error would
  // show.
  reader.LoadFromString(Settings(R"(<List Type="TRecentlyUsedStrings">
      <Item><Path>no stamp</Path></Item>
      <Item><TimeStamp>45000</TimeStamp></Item>
      <Item><Path>word stamp</Path><TimeStamp>yesterday</TimeStamp></Item>
      <Item><Path>not a number</Path><TimeStamp>nan</TimeStamp></Item>
      <Item><Path>beyond 9999</Path><TimeStamp>1e300</TimeStamp></Item>
      <Item><Path>good</Path><TimeStamp>45000.5</TimeStamp></Item>
      <Stray>text value</Stray>
      <Item><Path>also good</Path><TimeStamp>45000.75</TimeStamp></Item>
    </List>)"));
  std::vector<std::string> reported;
  // The handler holds a reference to the vector, which therefore has to live while the reader
  // converts.
  reader.SetOnConvertException(
      [&](std::exception_ptr, const std::string& pName) { reported.push_back(pName); });
  // The maximum of 1 is below the two good items, which makes visible when the limit is applied.
  TRecentlyUsedStrings list(1);
  ASSERT_TRUE(list.ReadProperties(reader, "List"));
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"also good", "good"}))
      << "the maximum is applied at the next Add, not while reading";
  EXPECT_FALSE(reported.empty()) << "the unreadable stamp went to the conversion event";
  list.Add("new");
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"new"}));
}

TEST(RecentlyUsedListsTest, MissingSectionChangesNothingAndEmptySectionReadsNothing) {
  TXMLOptionsReaderWriter reader;
  reader.LoadFromString(Settings("<Empty Type=\"TRecentlyUsedStrings\"/>"));
  TRecentlyUsedStrings list(3);
  list.Add("kept");
  EXPECT_FALSE(list.ReadProperties(reader, "Missing"));
  EXPECT_EQ(list.Count(), 1);
  // False is returned here too, but the list has been emptied. The result alone does not tell
  // whether the old entries are still there.
  EXPECT_FALSE(list.ReadProperties(reader, "Empty"));
  EXPECT_EQ(list.Count(), 0);
}

TEST(RecentlyUsedListsTest, DuplicatesInOldFilesBecomeOneEntry) {
  TXMLOptionsReaderWriter reader;
  // The section has no Type attribute and is read all the same. The texts differ only in case and
  // count as one entry. The spelling with the later stamp, 45001, remains, which is also the last
  // one in the section.
  reader.LoadFromString(Settings(R"(<List>
      <Item><Path>Pattern</Path><TimeStamp>45000</TimeStamp></Item>
      <Item><Path>PATTERN</Path><TimeStamp>45001</TimeStamp></Item>
    </List>)"));
  TRecentlyUsedStrings list(5);
  ASSERT_TRUE(list.ReadProperties(reader, "List"));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetNewest(), "PATTERN");
}

} // namespace
} // namespace norvane
