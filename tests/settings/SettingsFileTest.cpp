// Tests of the settings file on disk: a damaged file is kept aside and never
// saved over, saves are atomic and keep a backup, and failures are reported.
#include "services/MessageManager.h"
#include "settings/OptionsReaderWriter.h"
#include "tests/settings/SettingsTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

using TSettingsFolder = settingstest::TTempFolder;

using settingstest::ReadText;
using settingstest::WriteText;

/// Collects the messages the storage writes through the message manager.
class TCapture : public IMessageHandler {
public:
  // The setters are empty, so the categories and level reported here stay fixed while the handler
  // is registered.
  TMessageCategories GetCategories() const override { return {}; }
  TMessageLevel GetMessageLevel() const override { return TMessageLevel::mlDebug; }
  void SetCategories(const TMessageCategories&) override {}
  void SetMessageLevel(TMessageLevel) override {}
  void Write(std::string_view pMessage, std::string_view, TMessageLevel pLevel,
             std::string_view) override {
    // Write and Messages take the same lock, so a message arriving from another thread cannot
    // change the vector while it is being copied.
    std::lock_guard lock(fMutex);
    // The view may end with the call, so the text is copied before it is stored.
    fMessages.emplace_back(pLevel, std::string(pMessage));
  }
  // Returns a copy, so callers can loop over the messages without holding the lock.
  std::vector<std::pair<TMessageLevel, std::string>> Messages() {
    std::lock_guard lock(fMutex);
    return fMessages;
  }

private:
  std::mutex fMutex;
  std::vector<std::pair<TMessageLevel, std::string>> fMessages;
};

// GoogleTest builds a new fixture for each test, so a test starts with no captured messages and
// its own folder. The same shared pointer is registered before the test and taken out after it.
class SettingsFileTest : public ::testing::Test {
protected:
  void SetUp() override { TMessageManager::Enregister(fCapture); }
  void TearDown() override { TMessageManager::Deregister(fCapture); }
  std::shared_ptr<TCapture> fCapture = std::make_shared<TCapture>();
  TSettingsFolder fFolder;
};

// Each round writes one damaged content, loads it, checks the copy set aside, saves a new value
// and then reads both files again.
TEST_F(SettingsFileTest, DamagedFileIsKeptAsideDefaultsLoadAndTheNextSaveLeavesItAlone) {
  struct TCase {
    const char* name;
    std::string content;
  };
  // The first content ends inside a start tag. The next two have complete markup but hold a
  // control character or the bytes FF FE, which never occur in UTF-8. The last two have no root
  // element, so even an empty file counts as damaged and not as a fresh start.
  const std::vector<TCase> cases = {
      {"truncated", "<?xml version=\"1.0\"?>\n<GlobalOptions><Count>5</Count><Na"},
      {"control character", "<GlobalOptions><Count>5</Count><Name>a\x01b</Name></GlobalOptions>"},
      {"not UTF-8", "<GlobalOptions><Count>5</Count><Name>\xFF\xFE</Name></GlobalOptions>"},
      {"empty", ""},
      {"no root", "<?xml version=\"1.0\"?>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so a copy kept by one round cannot be mistaken for that of
    // the next.
    TSettingsFolder folder;
    const std::string file = folder.File("Settings.xml");
    WriteText(file, c.content);
    std::vector<std::string> events;
    std::string keptAs;
    {
      // The storage starts without a file name so that the handler is in place before
      // SetXMLFileName loads the file. A constructor that is given the name loads at once, which
      // would be too early for the handler.
      TXMLOptionsReaderWriter storage("", "GlobalOptions");
      storage.SetOnDamagedFile(
          [&](const std::string& pFile, const std::string& pKeptAs, const std::string& pReason) {
            events.push_back(pFile + "|" + pKeptAs);
            EXPECT_FALSE(pReason.empty());
          });
      storage.SetXMLFileName(file);
      keptAs = storage.GetDamagedFileKeptAs();
      // This has to be an ASSERT, because the next line reads events[0].
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0], file + "|" + keptAs);
      EXPECT_FALSE(storage.GetLastXMLParseError().empty());
      // Searching backwards from position 0 can match only at the very start, so the result is 0
      // for a name with this prefix and npos otherwise.
      EXPECT_EQ(keptAs.rfind(file + ".corrupt-", 0), 0u) << keptAs;
      EXPECT_EQ(ReadText(keptAs), c.content) << "the damaged file is kept byte for byte";
      int32_t count = -1;
      EXPECT_FALSE(storage.ReadInteger("Count", count)) << "the defaults apply";

      // The value 7 differs from the 5 in the damaged contents, so reading 7 back later proves
      // that it came from this save.
      storage.WriteInteger("Count", 7);
      storage.EnsureWriteSettings();
    }
    EXPECT_EQ(ReadText(keptAs), c.content) << "the save did not touch the kept file";
    TXMLOptionsReaderWriter reloaded(file, "GlobalOptions");
    EXPECT_TRUE(reloaded.GetDamagedFileKeptAs().empty());
    int32_t count = 0;
    EXPECT_TRUE(reloaded.ReadInteger("Count", count));
    EXPECT_EQ(count, 7);
  }
  // The capture holds the messages of all the rounds together, so one matching error among them is
  // enough.
  bool told = false;
  for (const auto& [level, text] : fCapture->Messages())
    told |= level == TMessageLevel::mlError && text.find("is damaged") != std::string::npos;
  EXPECT_TRUE(told) << "the user is told through the message manager";
}

// Both files have the same name and are loaded right after each other, so the kept name must
// differ even then. If it did not, the second copy would replace the first.
TEST_F(SettingsFileTest, ASecondDamagedFileGetsItsOwnNameAndTheFirstStays) {
  const std::string file = fFolder.File("Settings.xml");
  WriteText(file, "<GlobalOptions>first");
  // The reader is a temporary that is gone at the end of the statement, so its answer is copied
  // into a string.
  std::string first = TXMLOptionsReaderWriter(file, "GlobalOptions").GetDamagedFileKeptAs();
  WriteText(file, "<GlobalOptions>second");
  std::string second = TXMLOptionsReaderWriter(file, "GlobalOptions").GetDamagedFileKeptAs();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(ReadText(first), "<GlobalOptions>first");
  EXPECT_EQ(ReadText(second), "<GlobalOptions>second");
}

// A value of the wrong type is not damage to the file. Only the read of that value fails, while
// its neighbour Name can still be read.
TEST_F(SettingsFileTest, WrongValueTypesReadAsDefaultsAndTheFileIsKept) {
  const std::string file = fFolder.File("Settings.xml");
  WriteText(file, "<GlobalOptions Version=\"4\"><Count>many</Count><Flag>perhaps</Flag>"
                  "<Name>kept</Name></GlobalOptions>");
  TXMLOptionsReaderWriter storage(file, "GlobalOptions");
  EXPECT_TRUE(storage.GetDamagedFileKeptAs().empty());
  int32_t count = 3;
  bool flag = true;
  EXPECT_FALSE(storage.ReadInteger("Count", count));
  EXPECT_FALSE(storage.ReadBool("Flag", flag));
  std::string name;
  EXPECT_TRUE(storage.ReadString("Name", name));
  EXPECT_EQ(name, "kept");
  // Without a prefix every entry is listed, so this also shows that reading created neither a kept
  // copy nor a backup.
  EXPECT_EQ(fFolder.NamesStartingWith(), std::vector<std::string>{"Settings.xml"});
}

TEST_F(SettingsFileTest, SaveWritesGlobalOptionsAndKeepsABackupEvenWhenNoneIsAsked) {
  // The folder sub does not exist yet, so the first save has to create it.
  const std::string file = fFolder.File("sub/Settings.xml");
  // The third argument makes a failed save throw. The 0 asks for no backups, yet one is still
  // expected after the second save.
  TXMLOptionsReaderWriter storage(file, "GlobalOptions", true, 0);
  storage.WriteString("Name", "first");
  storage.EnsureWriteSettings();
  // The exact text of the first save is held here, because the backup is later compared with it
  // byte for byte.
  const std::string firstContent = ReadText(file);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(firstContent.c_str()));
  EXPECT_STREQ(document.document_element().name(), "GlobalOptions");
  EXPECT_STREQ(document.document_element().child_value("Name"), "first");

  storage.WriteString("Name", "second");
  storage.EnsureWriteSettings();
  EXPECT_EQ(ReadText(fFolder.File("sub/Settings.bak0.xml")), firstContent);
  EXPECT_NE(ReadText(file).find("second"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fFolder.File("sub")))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // The extra parentheses keep the comma in the braces from splitting the macro's arguments. A
  // leftover temporary file would show up as a third name.
  EXPECT_EQ(names, (std::vector<std::string>{"Settings.bak0.xml", "Settings.xml"}))
      << "no temporary file is left";
}

// A plain file stands where the parent folder should be, so creating the folder fails whatever
// rights the user has. The constructor's third argument then decides between an exception and a
// warning.
TEST_F(SettingsFileTest, FailedSaveRaisesOrWarnsAndReportsNoSuccess) {
  WriteText(fFolder.File("blocker"), "a file where a folder should be");
  const std::string file = fFolder.File("blocker/Settings.xml");
  {
    TXMLOptionsReaderWriter storage(file, "GlobalOptions", true);
    storage.WriteString("Name", "x");
    EXPECT_THROW(storage.EnsureWriteSettings(), EInOutError);
  }
  TXMLOptionsReaderWriter storage(file, "GlobalOptions", false);
  storage.WriteString("Name", "x");
  EXPECT_NO_THROW(storage.EnsureWriteSettings());
  bool warned = false;
  for (const auto& [level, text] : fCapture->Messages())
    warned |= level == TMessageLevel::mlWarning &&
              text.find("Error during directory creation") != std::string::npos;
  EXPECT_TRUE(warned);
  // The failed saves must not have removed or replaced the file that was in their way.
  EXPECT_EQ(ReadText(fFolder.File("blocker")), "a file where a folder should be");
}

TEST_F(SettingsFileTest, NamesWithIllegalCharactersAndNonAsciiSurviveTheSettingsFile) {
  const std::string file = fFolder.File("Settings.xml");
  // The first literal is split because b is a hex digit and would otherwise become part of the
  // escape. The names cover control characters, bytes that are not UTF-8, a right-to-left mark,
  // and a name that spells out \x{1} in plain characters, which must not come back as the byte 01.
  const std::vector<std::string> names = {"/home/u/a\x01\x1F"
                                          "b",
                                          "/tmp/\xFF\xFEraw", "/data/\u05E9\u200F\u65E5\u672C.txt",
                                          "C:\\temp\\x{1}"};
  {
    TXMLOptionsReaderWriter storage(file, "GlobalOptions");
    // The same kind of name goes through the list and through a single value, as both have to keep
    // it.
    storage.WriteStrings("Recent", names);
    storage.WriteString("Last", names[0]);
    storage.EnsureWriteSettings();
  }
  // A second object reads the file, so the names really come from disk. They must match byte for
  // byte; dropping the illegal characters would not be enough.
  TXMLOptionsReaderWriter storage(file, "GlobalOptions");
  EXPECT_TRUE(storage.GetDamagedFileKeptAs().empty()) << storage.GetLastXMLParseError();
  std::vector<std::string> read;
  ASSERT_TRUE(storage.ReadStrings("Recent", read));
  EXPECT_EQ(read, names);
  std::string last;
  ASSERT_TRUE(storage.ReadString("Last", last));
  EXPECT_EQ(last, names[0]);
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

TEST_F(SettingsFileTest, VersionAttributesOfTheRootAreReadAndTheAppVersionRecorded) {
  TXMLOptionsReaderWriter storage("GlobalOptions");
  storage.Assign("<GlobalOptions Version=\"4\" AppVersion=\"3.25\" Type=\"TGlobalOptions\">"
                 "<Language>de</Language></GlobalOptions>");
  // Assigning the text records no application version yet. That happens when the attribute is read
  // below.
  EXPECT_EQ(storage.GetLastReadAppVersion(), "");
  double version = 0;
  // With true as third argument the value is an attribute of the root, with false it is a child
  // element.
  ASSERT_TRUE(storage.ReadFloat("Version", version, true));
  EXPECT_EQ(version, 4);
  // The name is found whatever its case, and the attribute's text is recorded as the last read
  // version.
  ASSERT_TRUE(storage.ReadFloat("appversion", version, true));
  EXPECT_EQ(version, 3.25);
  EXPECT_EQ(storage.GetLastReadAppVersion(), "3.25");
  EXPECT_EQ(storage.ReadObjectType(), "TGlobalOptions");
  EXPECT_FALSE(storage.ReadFloat("AppVersion", version, false)) << "no such child";
  // The failed read just above also counts: it replaces the recorded 3.25 by 0.
  EXPECT_EQ(storage.GetLastReadAppVersion(), "0");

  // The existing attribute changes from 4 to 5, and the copy shows that the change reaches the
  // saved text.
  storage.WriteFloat("Version", 5, true);
  TXMLOptionsReaderWriter copy;
  copy.Assign(storage.SaveToString());
  ASSERT_TRUE(copy.ReadFloat("Version", version, true));
  EXPECT_EQ(version, 5);
  EXPECT_FALSE(copy.ReadFloat("Language", version, true)) << "a child is no attribute";
}

TEST_F(SettingsFileTest, AssignOfBadTextLeavesAnEmptyDocumentAndGetXmlStringGivesTheObject) {
  TXMLOptionsReaderWriter storage;
  storage.Assign("<Root><Obj Type=\"TThing\"><A>1</A><B>two</B></Obj><Other/></Root>");
  EXPECT_TRUE(storage.GetLastXMLParseError().empty());
  // Without a name the result is the first element below the root, so neither Root nor Other
  // appears in it.
  EXPECT_EQ(storage.GetXMLString(), "<Obj Type=\"TThing\"><A>1</A><B>two</B></Obj>");
  EXPECT_EQ(storage.GetXMLString(false, "b"), "<B>two</B>");
  EXPECT_EQ(storage.GetXMLString(false, "Missing"), "");

  // Neither element is closed, so parsing fails. The content of the first text must be gone by
  // then, not still readable.
  storage.Assign("<Root><Obj>");
  EXPECT_FALSE(storage.GetLastXMLParseError().empty());
  EXPECT_EQ(storage.GetXMLString(), "");
  std::string value;
  EXPECT_FALSE(storage.ReadString("A", value));
  // This fixed text stands for a missing type, so callers do not get an empty string here.
  EXPECT_EQ(storage.ReadObjectType(), "noClassname");
}

TEST_F(SettingsFileTest, ConversionErrorsGoToTheMessageManagerUntilAHandlerIsSet) {
  const std::string file = fFolder.File("Settings.xml");
  WriteText(file, "<GlobalOptions><Count>many</Count></GlobalOptions>");
  TXMLOptionsReaderWriter storage(file, "GlobalOptions");
  int32_t count = 0;
  EXPECT_FALSE(storage.ReadInteger("Count", count));
  // Counts the captured errors that name both this file and the property Count. Messages are never
  // removed, so the number is the total since the test began.
  auto logged = [&] {
    int n = 0;
    for (const auto& [level, text] : fCapture->Messages())
      n += level == TMessageLevel::mlError &&
           text.find("Error while reading settings from configuration file \"" + file + "\".") !=
               std::string::npos &&
           text.find("Property name: Count") != std::string::npos;
    return n;
  };
  EXPECT_EQ(logged(), 1);
  // A null handler does not bring the default back; it replaces it. The second read still fails,
  // but the total stays at 1.
  storage.SetOnConvertException(nullptr);
  EXPECT_FALSE(storage.ReadInteger("Count", count));
  EXPECT_EQ(logged(), 1) << "an empty handler silences them";
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

TEST(SettingsFileFormsTest, StringListsOfOlderFilesAreRead) {
  struct TCase {
    const char* xml;
    std::vector<std::string> expected;
  };
  // Item and String children are both taken, in document order, and other elements are skipped. A
  // DelimitedText child wins over Item: its text is split at semicolons, quotes protect a
  // semicolon, a doubled quote stands for one, and two semicolons in a row give an empty entry. An
  // empty text gives an empty list, not a list with one empty string.
  const std::vector<TCase> cases = {
      {"<L Type=\"TStringList\"><Item>a</Item><Other>x</Other><String>b</String></L>", {"a", "b"}},
      {"<L><DelimitedText>one;\"two;three\";;\"say \"\"hi\"\"\"</DelimitedText><Item>no</Item></L>",
       {"one", "two;three", "", "say \"hi\""}},
      {"<L><DelimitedText></DelimitedText></L>", {}},
      {"<L/>", {}},
  };
  for (const TCase& c : cases) {
    TXMLOptionsReaderWriter storage;
    storage.Assign(std::string("<GlobalOptions>") + c.xml + "</GlobalOptions>");
    // The old entry must disappear, which shows that the list is replaced and not added to, even
    // when the result is empty.
    std::vector<std::string> read = {"stale"};
    EXPECT_TRUE(storage.ReadStrings("L", read)) << c.xml;
    EXPECT_EQ(read, c.expected) << c.xml;
  }
}

// The text is gathered in document order through the nested elements and the CDATA section: a,
// then b and c from inside, then d.
TEST(SettingsFileFormsTest, StringValueJoinsAllTextInside) {
  TXMLOptionsReaderWriter storage;
  storage.Assign("<GlobalOptions><S>a<b>b<c>c</c></b><![CDATA[d]]></S></GlobalOptions>");
  std::string value;
  ASSERT_TRUE(storage.ReadString("S", value));
  EXPECT_EQ(value, "abcd");
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

// Names are compared without regard to case, so A and a are two options of one name. The first
// deletion takes the later one and leaves "first" to be read; the second deletion takes that too,
// and B stays.
TEST(SettingsFileFormsTest, DeleteOptionRemovesTheLaterOfTwoEqualNames) {
  TXMLOptionsReaderWriter storage;
  storage.Assign("<GlobalOptions><A>first</A><a>second</a><B>b</B></GlobalOptions>");
  storage.DeleteOption("A");
  std::string value;
  ASSERT_TRUE(storage.ReadString("A", value));
  EXPECT_EQ(value, "first");
  storage.DeleteOption("A");
  EXPECT_FALSE(storage.ReadString("A", value));
  EXPECT_TRUE(storage.ReadString("B", value));
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

// The constructor's fifth argument chooses indentation and, when false, CDATA. Later each setter
// that turns one on has to turn the other off.
TEST(SettingsFileFormsTest, IndentAndCDataExcludeEachOther) {
  TXMLOptionsReaderWriter indented("", "GlobalOptions", false, 1, true);
  EXPECT_TRUE(indented.GetXMLIndent());
  EXPECT_FALSE(indented.GetUseCData());
  TXMLOptionsReaderWriter flat("", "", false, 1, false);
  EXPECT_TRUE(flat.GetUseCData());
  flat.WriteString("S", "a<b");
  EXPECT_NE(flat.SaveToString().find("<![CDATA[a<b]]>"), std::string::npos) << flat.SaveToString();
  EXPECT_NE(flat.SaveToString().find("<TXMLOptionsReaderWriter>"), std::string::npos)
      << "an empty root name becomes the class name";
  flat.SetXMLIndent(true);
  EXPECT_FALSE(flat.GetUseCData());
  flat.SetUseCData(true);
  EXPECT_FALSE(flat.GetXMLIndent());
}

} // namespace
} // namespace norvane
