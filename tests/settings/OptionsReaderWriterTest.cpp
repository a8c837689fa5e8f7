// Tests of the XML settings storage and of the serializable dictionaries and
// lists written into it: values round-trip through real files, navigation
// keeps its place, bad text is reported and skipped, and stored containers
// have the settings-file form (checked with pugixml directly).
#include "settings/OptionsReaderWriter.h"

#include "concurrency/GenericsSerializable.h"
#include "settings/XmlHelpers.h"
#include "tests/settings/SettingsTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using settingstest::ReadText;
using settingstest::TTempFolder;
using settingstest::WriteText;

/// Saves to a file and loads it into a new storage, so every round trip
/// goes through the file format.
std::unique_ptr<TXMLOptionsReaderWriter> Reloaded(const TXMLOptionsReaderWriter& pStorage,
                                                  const TTempFolder& pFolder) {
  // The name is fixed, so a second call with the same folder overwrites the first file, as happens
  // in tests that reload once for each mode.
  std::string file = pFolder.File("settings.xml");
  pStorage.SaveToFile(file);
  auto loaded = std::make_unique<TXMLOptionsReaderWriter>();
  loaded->LoadFromFile(file);
  return loaded;
}

/// Collects what the conversion-exception event reports.
struct TReaderConvertLog {
  std::vector<std::string> fMessages;
  std::vector<std::string> fNames;
  void Attach(IOptionsReaderWriter& pStorage) {
    // The handler keeps a pointer to this log, so the log has to exist as long as the storage may
    // still report.
    pStorage.SetOnConvertException([this](std::exception_ptr pException, const std::string& pName) {
      try {
        // An exception_ptr gives no access to what it holds; throwing it again is the way to reach
        // the type and the message.
        std::rethrow_exception(pException);
      } catch (const EConvertError& e) {
        fMessages.push_back(e.what());
      }
      fNames.push_back(pName);
    });
  }
};

TEST(OptionsReaderWriterTest, StringsRoundTripThroughAFile) {
  TTempFolder folder;
  // Picked for what XML tends to lose: an empty text, blanks alone or at the ends, markup
  // characters, a line break, and "]]>", which would end a CDATA section early.
  const std::vector<std::string> values = {
      "plain", "", "   ", "<a & \"b\">", "Grüße, 日本", "line1\nline2", "end]]>more", " padded "};
  for (bool cdata : {false, true}) {
    TXMLOptionsReaderWriter storage;
    storage.SetUseCData(cdata);
    ASSERT_TRUE(storage.MoveToChildSection("Strings", TCreationOption::coIfNotExists));
    for (size_t i = 0; i < values.size(); ++i)
      storage.WriteString("V" + std::to_string(i), values[i]);
    auto loaded = Reloaded(storage, folder);
    // Written as "Strings" and "V0", looked up as "strings" and "v0": names match in any letter
    // case.
    ASSERT_TRUE(loaded->MoveToChildSection("strings", TCreationOption::coNever));
    for (size_t i = 0; i < values.size(); ++i) {
      // Not empty, so that the row with the empty text passes only if ReadString really writes its
      // result.
      std::string read = "stale";
      ASSERT_TRUE(loaded->ReadString("v" + std::to_string(i), read)) << i;
      EXPECT_EQ(read, values[i]) << "cdata=" << cdata;
    }
    std::string missing = "stale";
    EXPECT_FALSE(loaded->ReadString("absent", missing));
    // A missing value empties the result as well as returning false.
    EXPECT_EQ(missing, "");
  }
}

TEST(OptionsReaderWriterTest, NumbersAndBooleansRoundTripThroughAFile) {
  TTempFolder folder;
  TXMLOptionsReaderWriter storage;
  storage.WriteInteger("IntMin", std::numeric_limits<int32_t>::min());
  storage.WriteInteger("IntMax", std::numeric_limits<int32_t>::max());
  storage.WriteInt64("BigMin", std::numeric_limits<int64_t>::min());
  storage.WriteInt64("BigMax", std::numeric_limits<int64_t>::max());
  // 0.1 has no exact binary form, and 5e-324 is the smallest positive double. Both come back
  // unchanged only if enough digits are written.
  const std::vector<double> floats = {0.1, -1e300, 5e-324, 123456.789, 0.0};
  for (size_t i = 0; i < floats.size(); ++i)
    storage.WriteFloat("F" + std::to_string(i), floats[i]);
  storage.WriteBool("Yes", true);
  storage.WriteBool("No", false);
  auto loaded = Reloaded(storage, folder);
  int32_t i32 = 0;
  ASSERT_TRUE(loaded->ReadInteger("IntMin", i32));
  EXPECT_EQ(i32, std::numeric_limits<int32_t>::min());
  ASSERT_TRUE(loaded->ReadInteger("IntMax", i32));
  EXPECT_EQ(i32, std::numeric_limits<int32_t>::max());
  int64_t i64 = 0;
  ASSERT_TRUE(loaded->ReadInt64("BigMin", i64));
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
  ASSERT_TRUE(loaded->ReadInt64("BigMax", i64));
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::max());
  for (size_t i = 0; i < floats.size(); ++i) {
    // None of the stored numbers is -1, so a result left unwritten cannot pass.
    double value = -1;
    ASSERT_TRUE(loaded->ReadFloat("F" + std::to_string(i), value));
    // Compared with EQ because the usual floating-point check of the test library tolerates small
    // differences, and none is allowed here.
    EXPECT_EQ(value, floats[i]) << "exact round trip";
  }
  bool flag = false;
  ASSERT_TRUE(loaded->ReadBool("Yes", flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(loaded->ReadBool("No", flag));
  EXPECT_FALSE(flag);
  std::string text;
  ASSERT_TRUE(loaded->ReadString("Yes", text));
  // Booleans are stored as the words "True" and "False", so a boolean can also be read as text.
  EXPECT_EQ(text, "True");
}

TEST(OptionsReaderWriterTest, TextConversionAcceptsWhatOldFilesHoldAndReportsTheRest) {
  struct TCase {
    const char* text;
    // An optional without a value means that this kind of read has to fail for the text.
    std::optional<int32_t> integer;
    std::optional<bool> boolean;
    std::optional<double> floating;
  };
  // The three reads judge a text on their own terms. "$1F" is 1 * 16 + 15 = 31 for ReadInteger and
  // nothing for the others. "2147483648" is one above the largest 32-bit value, so the integer
  // read fails while the float read works. As a boolean, a number is true unless it is 0, and a
  // decimal may use a comma or a point.
  const std::vector<TCase> cases = {
      {"12", 12, true, 12.0},
      {" -7 ", -7, true, -7.0},
      {"$1F", 31, std::nullopt, std::nullopt},
      {"0x10", 16, std::nullopt, std::nullopt},
      {"-2147483648", std::numeric_limits<int32_t>::min(), true, -2147483648.0},
      {"2147483648", std::nullopt, true, 2147483648.0},
      {"0", 0, false, 0.0},
      {"1,5", std::nullopt, true, 1.5},
      {"1.5", std::nullopt, true, 1.5},
      {"TRUE", std::nullopt, true, std::nullopt},
      {"false", std::nullopt, false, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt, std::nullopt},
      {"yes", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const TCase& c : cases) {
    // Storage and log are new for each text, so the number of reports starts at zero.
    TXMLOptionsReaderWriter storage;
    TReaderConvertLog log;
    log.Attach(storage);
    storage.WriteString("Value", c.text);
    // 99 is neither an expected value nor the fallback, so a failed read has to set the 0 checked
    // below.
    int32_t integer = 99;
    EXPECT_EQ(storage.ReadInteger("Value", integer), c.integer.has_value()) << c.text;
    EXPECT_EQ(integer, c.integer.value_or(0)) << c.text;
    bool boolean = true;
    EXPECT_EQ(storage.ReadBool("Value", boolean), c.boolean.has_value()) << c.text;
    EXPECT_EQ(boolean, c.boolean.value_or(false)) << c.text;
    double floating = 99;
    EXPECT_EQ(storage.ReadFloat("Value", floating), c.floating.has_value()) << c.text;
    EXPECT_EQ(floating, c.floating.value_or(0)) << c.text;
    // An empty optional counts as 1 when negated. "12" gives 0 reports, "$1F" gives 2 and "yes"
    // gives 3, one for each failed read.
    size_t failures = !c.integer + !c.boolean + !c.floating;
    EXPECT_EQ(log.fMessages.size(), failures) << c.text;
    for (const std::string& name : log.fNames)
      EXPECT_EQ(name, "Value");
  }
  TXMLOptionsReaderWriter storage;
  TReaderConvertLog log;
  log.Attach(storage);
  storage.WriteString("Count", "abc");
  int32_t value = 1;
  EXPECT_FALSE(storage.ReadInteger("Count", value));
  ASSERT_EQ(log.fMessages.size(), 1u);
  EXPECT_EQ(log.fMessages[0], "'abc' is not a valid integer value");
  // The value does not exist, so the read fails without calling the handler, and the log keeps its
  // one message.
  EXPECT_FALSE(storage.ReadInteger("Missing", value)) << "a missing value is no conversion error";
  EXPECT_EQ(log.fMessages.size(), 1u);
}

TEST(OptionsReaderWriterTest, SanitizeTextReplacesInvisibleCharactersForDisplay) {
  // The literal is cut after \x05 because a hex escape takes every hex digit that follows; joined
  // up, the letter b would become part of the number.
  const std::string bad = "a\x05"
                          "b\u200E"
                          "c\u200F"
                          "d\uFDD0"
                          "e\uFDEF"
                          "f\uFFFE"
                          "g\uFFFF"
                          "h";
  // One question mark stands for one character, even where that character takes three bytes in
  // UTF-8.
  EXPECT_EQ(TXMLOptionsReaderWriter::SanitizeText(bad), "a?b?c?d?e?f?g?h");
  // The closest neighbours of the replaced characters: U+FDCF and U+FDF0 enclose the range U+FDD0
  // to U+FDEF, U+FFFD comes before U+FFFE and U+200D before U+200E. A limit that is off by one
  // would change this text.
  const std::string kept = "\uFDCF\uFDF0\uFFFD\u200D";
  EXPECT_EQ(TXMLOptionsReaderWriter::SanitizeText(kept), kept);
}

TEST(OptionsReaderWriterTest, TextsXmlCannotHoldRoundTripThroughAFileUnchanged) {
  std::string controls;
  // Gives the 31 control characters from 1 to 0x1F. XML 1.0 allows only tab, line feed and
  // carriage return among them.
  for (char c = 1; c < 0x20; ++c)
    controls += c;
  // Beyond characters XML forbids, the rows hold texts that a parser would alter or refuse. A raw
  // carriage return is turned into a line feed on reading. FF and FE never occur in UTF-8, ED A0
  // 80 encodes a surrogate, and E6 97 lacks its third byte. The rows with "\x{41}" make sure that
  // text resembling an escape is not decoded by mistake.
  const std::vector<std::string> values = {
      controls,
      "line\r\nnext\rlast",
      "a\x05"
      "b\u200Ec\u200Fd\uFDD0e\uFDEFf\uFFFEg\uFFFFh",
      "\u200F\u05E9\u05DC\u05D5\u05DD\u200E.txt", // a right-to-left name with its marks
      "bytes \xFF\xFE not UTF-8",
      "lone surrogate \xED\xA0\x80 and truncated \xE6\x97",
      "C:\\x{41}\\b{00}\\\\ and \x01", // looks like the escape form itself
      "C:\\x{41}\\b{00}\\\\",          // the same without a reason to escape
      "Gr\u00FC\u00DFe \u65E5\u672C \U0001F600",
  };
  TTempFolder folder;
  TXMLOptionsReaderWriter storage;
  for (size_t i = 0; i < values.size(); ++i)
    storage.WriteString(fmt::format("S{}", i), values[i]);
  storage.WriteStrings("List", values);
  // Switched on after the other values were written, so only the next one uses CDATA. Character
  // references do not work there, so the storage needs its own way to keep such characters.
  storage.SetUseCData(true);
  storage.WriteString("InCData", values[0] + values[4]);

  std::string file = folder.File("settings.xml");
  storage.SaveToFile(file);
  // Opened in binary mode so that the check sees the bytes as they are, without translated line
  // ends.
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses around the first argument keep the compiler from taking this line for a
  // function declaration.
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(TXMLUtils::FindInvalidXmlChar(saved), std::string::npos)
      << "the file holds only what XML 1.0 allows";

  TXMLOptionsReaderWriter loaded;
  loaded.LoadFromFile(file);
  for (size_t i = 0; i < values.size(); ++i) {
    std::string read;
    ASSERT_TRUE(loaded.ReadString(fmt::format("S{}", i), read));
    EXPECT_EQ(read, values[i]) << i;
  }
  std::vector<std::string> list;
  ASSERT_TRUE(loaded.ReadStrings("List", list));
  EXPECT_EQ(list, values);
  std::string read;
  ASSERT_TRUE(loaded.ReadString("InCData", read));
  EXPECT_EQ(read, values[0] + values[4]);

  // Rewriting a plain value drops the escape mark, so the text is read as is.
  loaded.WriteString("S0", "\\x{41}");
  // S0 held the control characters and was stored with the mark. Had the mark stayed, this text
  // would be decoded instead of returned as written.
  ASSERT_TRUE(loaded.ReadString("S0", read));
  EXPECT_EQ(read, "\\x{41}");
}

TEST(OptionsReaderWriterTest, SectionNavigationFollowsTheCreationOptions) {
  TXMLOptionsReaderWriter storage("Settings");
  // Before any move the name is empty. After coming back from a section it is the name of the
  // root, so the two states differ although both are at the top.
  EXPECT_EQ(storage.ReadCurrentName(), "");
  EXPECT_FALSE(storage.MoveToChildSection("General", TCreationOption::coNever));
  ASSERT_TRUE(storage.MoveToChildSection("General", TCreationOption::coIfNotExists));
  EXPECT_EQ(storage.ReadCurrentName(), "General");
  storage.MoveToParentSection();
  EXPECT_EQ(storage.ReadCurrentName(), "Settings")
      << "back at the top level, where the root is current";
  ASSERT_TRUE(storage.MoveToChildSection("settings", TCreationOption::coNever))
      << "at the top level the root itself matches, without regard to case";
  EXPECT_EQ(storage.ReadCurrentName(), "Settings");
  ASSERT_TRUE(storage.MoveToChildSection("General", TCreationOption::coNever))
      << "entering the root is being at the top level: its sections are found";
  storage.MoveToParentSection();
  // Must enter the existing "General". If a difference in case made a new section, the walk below
  // would find three instead of two.
  ASSERT_TRUE(storage.MoveToChildSection("GENERAL", TCreationOption::coIfNotExists));
  storage.MoveToParentSection();
  // coAlways adds a section even though one of that name exists; the marker tells the new one from
  // the old.
  ASSERT_TRUE(storage.MoveToChildSection("General", TCreationOption::coAlways));
  storage.WriteString("Marker", "second");
  storage.MoveToParentSection();
  // Two General sections now; coNever finds the first.
  ASSERT_TRUE(storage.MoveToFirstChild());
  EXPECT_EQ(storage.ReadCurrentName(), "General");
  std::string marker;
  // No marker means that this is the older section, so new ones are placed after it.
  EXPECT_FALSE(storage.ReadString("Marker", marker));
  ASSERT_TRUE(storage.MoveToNextSibling());
  ASSERT_TRUE(storage.ReadString("Marker", marker));
  EXPECT_EQ(marker, "second");
  EXPECT_FALSE(storage.MoveToNextSibling());
  // The failed step to a next sibling leaves the storage on the second section and does not move
  // it out.
  EXPECT_EQ(storage.ReadCurrentName(), "General");
}

TEST(OptionsReaderWriterTest, BackslashPathEntersEachPartAndAFailedPathStaysPut) {
  TXMLOptionsReaderWriter storage;
  // Creates the three levels one inside the other and ends in the innermost.
  ASSERT_TRUE(storage.MoveToChildSection("A\\B\\C", TCreationOption::coIfNotExists));
  EXPECT_EQ(storage.ReadCurrentName(), "C");
  // Starts from the top level wherever the storage stands, here three levels down.
  storage.MoveToFirstLevelSection("A", TCreationOption::coNever);
  EXPECT_EQ(storage.ReadCurrentName(), "A");
  // The path counts from the current section A and ignores letter case.
  EXPECT_TRUE(storage.SectionExists("b\\c"));
  EXPECT_EQ(storage.ReadCurrentName(), "A") << "SectionExists does not move";
  // B exists, so the first step succeeds before the second fails. That first step has to be
  // undone.
  EXPECT_FALSE(storage.MoveToChildSection("B\\Missing", TCreationOption::coNever));
  EXPECT_EQ(storage.ReadCurrentName(), "A")
      << "a path failing in its second part leaves the storage where it was";
}

TEST(OptionsReaderWriterTest, EraseKeepsAttributesAndDeleteRemovesOneValue) {
  TXMLOptionsReaderWriter storage;
  storage.MoveToChildSection("S", TCreationOption::coIfNotExists);
  // The type is kept as an attribute of the section and not as a child, which is why it outlives
  // the erasing below.
  storage.WriteObjectType("TThing");
  storage.WriteString("A", "1");
  storage.WriteString("B", "2");
  // Written as "A", deleted as "a": deleting ignores letter case, like reading.
  storage.DeleteOption("a");
  std::string value;
  EXPECT_FALSE(storage.ReadString("A", value));
  EXPECT_TRUE(storage.ReadString("B", value));
  storage.EraseCurrentSection();
  EXPECT_FALSE(storage.ReadString("B", value));
  EXPECT_FALSE(storage.MoveToFirstChild());
  EXPECT_EQ(storage.ReadObjectType(), "TThing");
}

TEST(OptionsReaderWriterTest, StringListsRoundTrip) {
  TTempFolder folder;
  TXMLOptionsReaderWriter storage;
  // The empty text in the middle has to come back as an item of its own, or "three" would move up.
  const std::vector<std::string> list = {"one", "", "three"};
  storage.WriteStrings("List", list);
  auto loaded = Reloaded(storage, folder);
  std::vector<std::string> read;
  ASSERT_TRUE(loaded->ReadStrings("List", read));
  EXPECT_EQ(read, list);
  EXPECT_FALSE(loaded->ReadStrings("Other", read));
  // The vector still held the three items, so a list that is not found must clear it.
  EXPECT_TRUE(read.empty());
}

TEST(OptionsReaderWriterTest, UnreadableFilesRaiseAndLeaveAnEmptyDocument) {
  TTempFolder folder;
  std::string broken = folder.File("broken.xml");
  // The root element is never closed, so parsing fails at the end of the text.
  WriteText(broken, "<Settings><A>1</A>");
  TXMLOptionsReaderWriter storage;
  storage.WriteString("Old", "x");
  EXPECT_THROW(storage.LoadFromFile(broken), EInOutError);
  std::string value;
  // The old value is gone as well: a failed load does not bring back what the storage held before.
  EXPECT_FALSE(storage.ReadString("Old", value));
  EXPECT_THROW(storage.LoadFromFile(folder.File("missing.xml")), EInOutError);
  // Saving does not create missing folders; it raises the same exception as a failed load.
  EXPECT_THROW(storage.SaveToFile(folder.File("no/such/folder/x.xml")), EInOutError);
}

// ---------------------------------------------------------------------------
// Serializable containers in the XML storage.

/// The children of the storage's section at pPath, as (name, Key text,
/// Value text), read with pugixml directly.
struct TStoredItem {
  std::string name, key, value;
  // The defaulted comparisons go through name, key and value in that order. Sorting in StoredItems
  // and comparing whole vectors in the tests rely on them.
  bool operator==(const TStoredItem&) const = default;
  auto operator<=>(const TStoredItem&) const = default;
};

// Walks down from the root element and takes "/" between the parts, unlike the storage, which
// takes a backslash. An unknown part gives an empty node, and its children are empty too, so a
// wrong path ends as an empty node that the caller can test. An empty path gives the root.
pugi::xml_node SectionOf(pugi::xml_document& pDocument, const std::string& pPath) {
  pugi::xml_node node = pDocument.document_element();
  size_t start = 0;
  while (start < pPath.size()) {
    size_t end = pPath.find('/', start);
    // For the last part end is npos, so the length is a huge number; substr cuts it down to what
    // is left.
    node = node.child(pPath.substr(start, end - start).c_str());
    start = end == std::string::npos ? pPath.size() : end + 1;
  }
  return node;
}

// Reads the saved text with another parser, so a mistake shared by the storage's writing and
// reading cannot hide itself.
std::vector<TStoredItem> StoredItems(const TXMLOptionsReaderWriter& pStorage,
                                     const std::string& pPath, std::string* pType = nullptr) {
  pugi::xml_document document;
  EXPECT_TRUE(document.load_string(pStorage.SaveToString().c_str()));
  pugi::xml_node section = SectionOf(document, pPath);
  EXPECT_TRUE(section) << pPath;
  if (pType)
    *pType = section.attribute("Type").value();
  std::vector<TStoredItem> items;
  for (pugi::xml_node child : section.children())
    items.push_back(
        {child.name(), child.child("Key").text().get(), child.child("Value").text().get()});
  // The dictionaries promise no order, so the items are sorted and the tests list theirs in sorted
  // order.
  std::sort(items.begin(), items.end());
  return items;
}

// Copies the pairs into an ordered map, so two dictionaries compare by content whatever order they
// are walked in.
template <typename D>
std::map<typename D::key_type, typename D::mapped_type> Sorted(const D& pDictionary) {
  return {pDictionary.begin(), pDictionary.end()};
}

TEST(SerializableContainersTest, StringIntDictionaryHasTheFileFormAndRoundTrips) {
  TTempFolder folder;
  TXMLOptionsReaderWriter storage;
  storage.MoveToChildSection("Property", TCreationOption::coIfNotExists);
  TSerializableStringIntDictionary written;
  written.Add("a", 1);
  written.Add("b", -2);
  // An empty prefix stands for the current section itself, so the items go straight into
  // "Property" and no level is added.
  written.WriteProperties(storage, "");
  EXPECT_EQ(storage.ReadCurrentName(), "Property") << "back where writing started";
  std::string type;
  EXPECT_EQ(StoredItems(storage, "Property", &type),
            (std::vector<TStoredItem>{{"Item", "a", "1"}, {"Item", "b", "-2"}}));
  EXPECT_EQ(type, "TSerializableStringIntDictionary");

  auto loaded = Reloaded(storage, folder);
  ASSERT_TRUE(loaded->MoveToChildSection("Property", TCreationOption::coNever));
  // The argument true makes reading drop the present content, so "stale" has to disappear.
  TSerializableStringIntDictionary read(true);
  read.Add("stale", 9);
  EXPECT_TRUE(read.ReadProperties(*loaded, ""));
  EXPECT_EQ(Sorted(read), Sorted(written));
  EXPECT_EQ(loaded->ReadCurrentName(), "Property");
}

TEST(SerializableContainersTest, ReadsTheFormThatOlderFilesHold) {
  TTempFolder folder;
  std::string file = folder.File("old.xml");
  // Written by hand instead of by the storage, so the form is checked on its own. The sections
  // contain a key used twice, a CDATA value, a GUID in lower case and two entries that cannot be
  // converted.
  WriteText(file, R"(<?xml version="1.0" encoding="UTF-8"?>
<Settings>
  <ColumnMapping Type="TSerializableIntStringDictionary">
    <Item><Key>3</Key><Value>Name</Value></Item>
    <Item><Key>7</Key><Value><![CDATA[Size & Date]]></Value></Item>
    <Item><Key>3</Key><Value>Path</Value></Item>
  </ColumnMapping>
  <Presenters Type="TSerializableGUIDBooleanDictionary">
    <Item><Key>{0D152F90-A31E-4091-AD70-7D027A7CBB81}</Key><Value>True</Value></Item>
    <Item><Key>not a guid</Key><Value>True</Value></Item>
    <Item><Key>{3af432a2-a396-11de-8aba-a2f555d89593}</Key><Value>False</Value></Item>
    <Item><Key>{35333436-B8D4-4695-A297-5B217CC7B69E}</Key><Value>maybe</Value></Item>
  </Presenters>
</Settings>
)");
  TXMLOptionsReaderWriter storage;
  storage.LoadFromFile(file);
  TReaderConvertLog log;
  log.Attach(storage);
  TSerializableIntStringDictionary columns;
  EXPECT_TRUE(columns.ReadProperties(storage, "ColumnMapping"));
  EXPECT_EQ(Sorted(columns), (std::map<int32_t, std::string>{{3, "Path"}, {7, "Size & Date"}}))
      << "a key stored twice keeps the later value";
  TSerializableGUIDBooleanDictionary presenters;
  EXPECT_TRUE(presenters.ReadProperties(storage, "Presenters"))
      << "a key that is no GUID is skipped and reading goes on";
  // Two of four entries remain. The braces and the lower-case letters of the third key make no
  // difference to the GUID it stands for.
  EXPECT_EQ(Sorted(presenters),
            (std::map<TGuid, bool>{{TGuid("{0D152F90-A31E-4091-AD70-7D027A7CBB81}"), true},
                                   {TGuid("{3AF432A2-A396-11DE-8ABA-A2F555D89593}"), false}}));
  // The reports come in the order of the entries: the bad key is second, the bad value fourth.
  EXPECT_EQ(log.fMessages, (std::vector<std::string>{"'not a guid' is not a valid GUID value",
                                                     "'maybe' is not a valid boolean value"}));
  EXPECT_EQ(storage.ReadCurrentName(), "Settings") << "back at the top level";
}

TEST(SerializableContainersTest, GuidKeysAreWrittenBracedUpperCase) {
  TXMLOptionsReaderWriter storage;
  TSerializableGUIDBooleanDictionary dictionary;
  dictionary.Add(TGuid("{3af432a2-a396-11de-8aba-a2f555d89593}"), true);
  dictionary.WriteProperties(storage, "P");
  // The key went in with lower-case letters; the text form does not depend on how the GUID was
  // spelled.
  EXPECT_EQ(StoredItems(storage, "P"),
            (std::vector<TStoredItem>{{"Item", "{3AF432A2-A396-11DE-8ABA-A2F555D89593}", "True"}}));
}

TEST(SerializableContainersTest, SectionWithoutChildrenReadsFalseAndTheFlagDecidesTheRest) {
  TXMLOptionsReaderWriter storage;
  TSerializableStringIntDictionary empty;
  empty.WriteProperties(storage, "Empty");
  std::string type;
  EXPECT_TRUE(StoredItems(storage, "Empty", &type).empty());
  EXPECT_EQ(type, "TSerializableStringIntDictionary") << "an empty container still writes its Type";
  // The read returns false either way. The flag alone decides whether "kept" stays: with false it
  // does, with true the dictionary ends up empty.
  for (bool clear : {false, true}) {
    TSerializableStringIntDictionary dictionary(clear);
    dictionary.Add("kept", 1);
    EXPECT_FALSE(dictionary.ReadProperties(storage, "Empty"));
    EXPECT_EQ(dictionary.size(), clear ? 0u : 1u);
  }
  // Built with true and still unchanged afterwards, so clearing happens only once the section has
  // been found.
  TSerializableStringIntDictionary dictionary(true);
  dictionary.Add("kept", 1);
  EXPECT_FALSE(dictionary.ReadProperties(storage, "Missing"));
  EXPECT_EQ(dictionary.size(), 1u) << "a missing section changes nothing, whatever the flag";
  EXPECT_EQ(storage.ReadCurrentName(), "Settings");
}

TEST(SerializableContainersTest, UnconvertibleValueIsSkippedAndTheOthersRead) {
  TXMLOptionsReaderWriter storage;
  // The entries fail in different ways: b has a value that is no number, c has no value, and the
  // next has no key. None of them stops the reading of those after it.
  storage.LoadFromString(R"(<Settings><P>
    <Item><Key>a</Key><Value>1</Value></Item>
    <Item><Key>b</Key><Value>x</Value></Item>
    <Item><Key>c</Key></Item>
    <Item><Value>4</Value></Item>
    <Other><Key>d</Key><Value>5</Value></Other>
  </P></Settings>)");
  TSerializableStringIntDictionary dictionary;
  EXPECT_TRUE(dictionary.ReadProperties(storage, "P"));
  EXPECT_EQ(Sorted(dictionary), (std::map<std::string, int32_t>{{"a", 1}, {"d", 5}}))
      << "every child is read as a pair whatever its name";
  TSerializableStringIntDictionary none;
  storage.LoadFromString("<Settings><P><Item><Key>b</Key><Value>x</Value></Item></P></Settings>");
  // The section has a child, but no pair came out of it. The result tells whether anything was
  // read, not whether the section exists.
  EXPECT_FALSE(none.ReadProperties(storage, "P"));
}

TEST(SerializableContainersTest, WritingTwiceLeavesOnlyTheSecondContent) {
  TXMLOptionsReaderWriter storage;
  storage.MoveToChildSection("P", TCreationOption::coIfNotExists);
  // A plain value in the same section, which writing has to remove like an earlier set of items.
  storage.WriteString("Leftover", "x");
  TSerializableStringIntDictionary dictionary;
  dictionary.Add("a", 1);
  dictionary.WriteProperties(storage, "");
  dictionary.clear();
  dictionary.Add("b", 2);
  dictionary.WriteProperties(storage, "");
  EXPECT_EQ(StoredItems(storage, "P"), (std::vector<TStoredItem>{{"Item", "b", "2"}}));
}

TEST(SerializableContainersTest, PrefixPathIsEnteredAndLeftCompletely) {
  TXMLOptionsReaderWriter storage;
  storage.MoveToChildSection("Owner", TCreationOption::coIfNotExists);
  TSerializableIntStringDictionary dictionary;
  dictionary.Add(1, "one");
  // Both levels are created on the way in. Leaving by a single step would end in "Layout" and not
  // in "Owner".
  dictionary.WriteProperties(storage, "Layout\\Columns");
  EXPECT_EQ(storage.ReadCurrentName(), "Owner") << "both levels of the prefix were left";
  EXPECT_EQ(StoredItems(storage, "Owner/Layout/Columns"),
            (std::vector<TStoredItem>{{"Item", "1", "one"}}));
  TSerializableIntStringDictionary read;
  EXPECT_TRUE(read.ReadProperties(storage, "layout\\columns"));
  EXPECT_EQ(Sorted(read), Sorted(dictionary));
  EXPECT_EQ(storage.ReadCurrentName(), "Owner");
  // "Layout" exists and only its second part does not, so the level already entered has to be left
  // again.
  EXPECT_FALSE(read.ReadProperties(storage, "Layout\\Missing"));
  EXPECT_EQ(storage.ReadCurrentName(), "Owner");
}

TEST(SerializableContainersTest, StringListRoundTripsWithEmptyItems) {
  TTempFolder folder;
  TXMLOptionsReaderWriter storage;
  TSerializableList<std::string> list{"first", "", "third"};
  list.WriteProperties(storage, "Groups");
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(storage.SaveToString().c_str()));
  pugi::xml_node groups = SectionOf(document, "Groups");
  // A list names its element type in the attribute, while the dictionaries above use a plain class
  // name.
  EXPECT_STREQ(groups.attribute("Type").value(), "TSerializableList<System.string>");
  // Three elements, so the empty text is written as an element of its own and not left out.
  EXPECT_EQ(std::distance(groups.children("Item").begin(), groups.children("Item").end()), 3);
  auto loaded = Reloaded(storage, folder);
  // Built without a flag: a list replaces its content in any case.
  TSerializableList<std::string> read{"stale"};
  EXPECT_TRUE(read.ReadProperties(*loaded, "Groups"));
  EXPECT_EQ(read, list);
  TSerializableList<std::string> empty{"stale"};
  loaded->LoadFromString("<Settings><Groups/></Settings>");
  // An existing section without items reads as true for a list, whereas a dictionary returns false
  // for it. Only a missing section gives false here.
  EXPECT_TRUE(empty.ReadProperties(*loaded, "Groups"));
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(empty.ReadProperties(*loaded, "Missing"));
}

TEST(SerializableContainersTest, ListItemsThatCannotBeReadAreSkipped) {
  TXMLOptionsReaderWriter storage;
  storage.LoadFromString(R"(<Settings><Numbers>
      <Item>1</Item><Item>two</Item><Item>3</Item>
    </Numbers></Settings>)");
  TSerializableList<int32_t> numbers;
  EXPECT_TRUE(numbers.ReadProperties(storage, "Numbers"));
  // The bad item leaves no gap, so 3 moves from the third place to the second.
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 3}));
}

TEST(SerializableContainersTest, ObjectListItemsAreCreatedFromTheirTypeAndUnknownOnesSkipped) {
  // Has to come before reading: the items are held through an interface, and the stored type name
  // is all that tells which class to create.
  TSerializableClassRegistry::Register<TSerializableStringIntDictionary>(
      "TSerializableStringIntDictionary");
  TTempFolder folder;
  TXMLOptionsReaderWriter storage;
  TSerializableList<std::shared_ptr<IVELLSerializable>> list;
  auto first = std::make_shared<TSerializableStringIntDictionary>();
  first->Add("x", 1);
  auto second = std::make_shared<TSerializableStringIntDictionary>();
  list.push_back(first);
  list.push_back(second);
  list.WriteProperties(storage, "Objects");
  // Add items a reader cannot re-create: no Type, and a Type nobody registered.
  storage.MoveToChildSection("Objects", TCreationOption::coNever);
  // coAlways is needed because "Item" sections exist already; coIfNotExists would enter the first
  // of them and add nothing.
  storage.MoveToChildSection("Item", TCreationOption::coAlways);
  storage.MoveToParentSection();
  storage.MoveToChildSection("Item", TCreationOption::coAlways);
  storage.WriteObjectType("TNobodyKnowsMe");
  storage.MoveToParentSection();
  // The step before left the item, this one leaves "Objects".
  storage.MoveToParentSection();

  auto loaded = Reloaded(storage, folder);
  TSerializableList<std::shared_ptr<IVELLSerializable>> read;
  EXPECT_TRUE(read.ReadProperties(*loaded, "Objects"));
  ASSERT_EQ(read.size(), 2u) << "the two unreadable items are skipped, not kept as null";
  auto readFirst = std::dynamic_pointer_cast<TSerializableStringIntDictionary>(read[0]);
  ASSERT_TRUE(readFirst);
  EXPECT_EQ(Sorted(*readFirst), Sorted(*first));
  auto readSecond = std::dynamic_pointer_cast<TSerializableStringIntDictionary>(read[1]);
  ASSERT_TRUE(readSecond) << "an empty object is still an item";
  EXPECT_TRUE(readSecond->empty());
  // The registry is shared by the whole process, so the entry is taken out again for the tests
  // that follow.
  TSerializableClassRegistry::Unregister("TSerializableStringIntDictionary");
}

/// A concurrent dictionary whose value hook can be made to raise.
class TStrictLoginDictionary : public TConcurrentSerializableDictionary<std::string, std::string> {
public:
  using TConcurrentSerializableDictionary::TConcurrentSerializableDictionary;
  // Called for each value while a section is read. It raises for one chosen key and leaves the
  // others to the base class.
  bool ReadValue(std::string_view pValueID, const std::string& pKey, std::string& pValue,
                 IOptionsReaderWriter& pReader) override {
    if (pKey == "explode")
      throw EConvertError("bad login");
    return TConcurrentSerializableDictionary::ReadValue(pValueID, pKey, pValue, pReader);
  }
};

TEST(SerializableContainersTest, ConcurrentDictionaryRoundTripsAndAHookFailureReleasesEverything) {
  TTempFolder folder;
  TXMLOptionsReaderWriter storage;
  TStrictLoginDictionary logins;
  logins.Add("alice", "secret-a");
  logins.Add("bob", "secret-b");
  logins.WriteProperties(storage, "Logins");
  std::string type;
  EXPECT_EQ(StoredItems(storage, "Logins", &type).size(), 2u);
  // The name comes from the base template and its type arguments, not from the derived class, so
  // either class writes the same form.
  EXPECT_EQ(type, "TConcurrentSerializableDictionary<System.string,System.string>");
  auto loaded = Reloaded(storage, folder);
  TStrictLoginDictionary read(true);
  EXPECT_TRUE(read.ReadProperties(*loaded, "Logins"));
  std::string value;
  ASSERT_TRUE(read.TryGetValue("bob", value));
  EXPECT_EQ(value, "secret-b");
  EXPECT_EQ(read.GetCount(), 2u);

  // "carol" stands before "explode", so one pair has been stored when the hook raises.
  loaded->LoadFromString(R"(<Settings><Logins>
      <Item><Key>carol</Key><Value>c</Value></Item>
      <Item><Key>explode</Key><Value>x</Value></Item>
    </Logins></Settings>)");
  // Entering the root gives the storage a name that can be checked later; before any move it would
  // be empty.
  loaded->MoveToChildSection("Settings", TCreationOption::coNever);
  // An exception from the hook leaves ReadProperties, unlike a stored text that cannot be
  // converted, which is reported and skipped.
  EXPECT_THROW(read.ReadProperties(*loaded, "Logins"), EConvertError);
  EXPECT_EQ(loaded->ReadCurrentName(), "Settings") << "the storage is back where reading started";
  EXPECT_TRUE(read.ContainsKey("carol")) << "pairs read before the failure stay";
  read.Add("dave", "d"); // the lock was released
  EXPECT_TRUE(read.ContainsKey("dave"));
}

TEST(SerializableContainersTest, ConcurrentReadersSeeTheOldOrTheNewContentNeverAMix) {
  TXMLOptionsReaderWriter storage;
  // Old and new content both have 200 entries and differ in the prefix of their keys, so a count
  // and a look at the prefixes are enough to recognise a mix.
  TConcurrentSerializableDictionary<std::string, int32_t> source;
  for (int i = 0; i < 200; ++i)
    source.Add("new" + std::to_string(i), i);
  source.WriteProperties(storage, "P");
  // The flag true makes reading replace the old entries. Without it they would stay beside the new
  // ones, and the size would be 400.
  TConcurrentSerializableDictionary<std::string, int32_t> dictionary(true);
  for (int i = 0; i < 200; ++i)
    dictionary.Add("old" + std::to_string(i), i);
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!done.load()) {
      // Takes all pairs in one call, so the checks below work on a single state of the dictionary.
      auto pairs = dictionary.ToArray();
      size_t oldCount = std::count_if(pairs.begin(), pairs.end(),
                                      [](const auto& p) { return p.Key.rfind("old", 0) == 0; });
      // All 200 old or all 200 new pass. A half-filled dictionary fails by its size, and 57 old
      // entries among 200 fail by the prefix count.
      if (!(pairs.size() == 200 && (oldCount == 0 || oldCount == 200)))
        ++mixed;
    }
  });
  // Each round switches the content twice, from old to new by reading and back by Assign, which
  // gives the reader 40 changes to run into.
  for (int round = 0; round < 20; ++round) {
    EXPECT_TRUE(dictionary.ReadProperties(storage, "P"));
    std::vector<TPair<std::string, int32_t>> old;
    for (int i = 0; i < 200; ++i)
      old.emplace_back("old" + std::to_string(i), i);
    // Replaces everything in one step; clearing and adding one by one would let the reader see
    // partial content.
    dictionary.Assign(old);
  }
  // Must be set before the join, as the reader loops until it sees it.
  done = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

} // namespace
} // namespace norvane
