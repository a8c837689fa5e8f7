// Tests of the registry utilities over a registry in a temporary folder: reads
// with the 32-bit fallback, writes that report failure, separate value and key
// deletions, access tests, the section-style object and the settings reader.
#include "foundation/RegUtils.h"

#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "tests/platform/RegistryTestSupport.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Checks the static registry helpers, the section-style object and the settings reader against
// hives kept in a temporary folder. Writes under HKEY_LOCAL_MACHINE are refused, so tests of that
// root first put their values under HKEY_CURRENT_USER and then call MoveUserHiveToMachine. Results
// of deletions are checked with Has, which asks the lower registry layer directly and so does not
// depend on the helpers being tested. The reader tests use a derived fixture that adds a typical
// settings tree, and a capturing message sink shows what reaches the error log.
class RegUtilsTest : public regtest::TTemporaryRegistryTest {
protected:
  // An empty pName asks only whether the key opens, so this cannot test for a default value. Every
  // failure reads as "not there", whatever its error code. pView adds a view flag such as
  // KEY_WOW64_32KEY to the access mask.
  static bool Has(HKEY pRoot, const std::string& pKey, const std::string& pName = {},
                  uint32_t pView = 0) {
    TRegKey key;
    if (TRegistry::OpenKey(pRoot, pKey, KEY_READ | pView, key) != ERROR_SUCCESS)
      return false;
    if (pName.empty())
      return true;
    TRegistryValue value;
    return TRegistry::QueryValue(key, pName, value) == ERROR_SUCCESS;
  }
};

TEST_F(RegUtilsTest, ReadsFallBackToThe32BitViewForRedirectedPathsOnly) {
  // This value lies in the native place, so it must be found without any fallback.
  Put(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows NT\\CurrentVersion", "InstallationType",
      TRegistryValue::FromString("Client"));
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  // The next two values exist only below Wow6432Node; a read that names the plain path can find
  // them only through the 32-bit view.
  Put(HKEY_CURRENT_USER,
      "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
      "Tool_is1",
      "DisplayVersion", TRegistryValue::FromString("2.0"));
  Put(HKEY_CURRENT_USER, "Software\\Wow6432Node\\Vendor", "Level", TRegistryValue::FromDWord(7));
  MoveUserHiveToMachine();

  // In the form with a single path, the part after the last backslash is the value name.
  EXPECT_EQ(
      TRegUtils::GetKeyString("Software\\Microsoft\\Windows NT\\CurrentVersion\\InstallationType",
                              HKEY_LOCAL_MACHINE),
      "Client");
  EXPECT_TRUE(TRegUtils::GetKeyExists(uninstall + "Tool_is1", HKEY_LOCAL_MACHINE));
  // Missing in both views, which shows that the fallback does not simply answer true.
  EXPECT_FALSE(TRegUtils::GetKeyExists(uninstall + "Other_is1", HKEY_LOCAL_MACHINE));
  EXPECT_EQ(
      TRegUtils::GetKeyString(uninstall + "Tool_is1", "DisplayVersion", "none", HKEY_LOCAL_MACHINE),
      "2.0");
  // The leading backslash is ignored. The default -1 differs from the stored 7, so a failed lookup
  // cannot pass.
  EXPECT_EQ(TRegUtils::GetKeyValue("\\Software\\Vendor\\Level", -1, HKEY_LOCAL_MACHINE), 7);

  // The same layout under HKEY_CURRENT_USER is never looked up in the 32-bit view.
  Put(HKEY_CURRENT_USER, "Software\\Wow6432Node\\Vendor", "Level", TRegistryValue::FromDWord(7));
  EXPECT_FALSE(TRegUtils::GetKeyExists("Software\\Vendor\\Level", HKEY_CURRENT_USER));
  EXPECT_EQ(TRegUtils::GetKeyValue("Software\\Vendor\\Level", -1, HKEY_CURRENT_USER), -1);
}

TEST_F(RegUtilsTest, GetKeyExistsTellsValuesSubkeysAndMissingNames) {
  Put(HKEY_CURRENT_USER, "Top\\Sub", "Value", TRegistryValue::FromDWord(1));
  struct TCase {
    const char* Path;
    bool Expected;
  };
  // The last part of a path may name a subkey or a value. With a trailing backslash the path means
  // the key itself, so "Top\Sub\" exists and "Top\Nope\" does not. A leading backslash and the
  // letter case make no difference.
  const TCase cases[] = {
      {"Top", true},
      {"Missing", false},
      {"Top\\Sub", true},
      {"Top\\Sub\\Value", true},
      {"Top\\Sub\\", true},
      {"Top\\Nope\\", false},
      {"Top\\Sub\\Nope", false},
      {"\\top\\SUB", true},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Path);
    EXPECT_EQ(TRegUtils::GetKeyExists(entry.Path, HKEY_CURRENT_USER), entry.Expected);
  }
}

TEST_F(RegUtilsTest, GetKeyValueReadsIntegersFromEveryKindOfValue) {
  const std::string key = "Software\\Vendor";
  struct TCase {
    const char* Name;
    // An empty optional means that nothing is written, which gives the case of a missing value.
    std::optional<TRegistryValue> Value;
    int32_t Expected;
  };
  // A DWORD is taken as signed, so 0xFFFFFFFF reads as -1. Binary data is read with the lowest
  // byte first, so the bytes 01 02 give 0x0201, or 513; five bytes do not fit into 32 bits. A
  // QWORD gives the default even when its number is small.
  const std::vector<TCase> cases = {
      {"dword", TRegistryValue::FromDWord(12), 12},
      {"negative dword", TRegistryValue::FromDWord(0xFFFFFFFFu), -1},
      {"string", TRegistryValue::FromString("12"), 12},
      {"signed string", TRegistryValue::FromString("-34"), -34},
      {"letters", TRegistryValue::FromString("twelve"), -5},
      {"empty string", TRegistryValue::FromString(""), -5},
      {"binary", TRegistryValue::FromBinary({0x01, 0x02}), 0x0201},
      {"binary too long", TRegistryValue::FromBinary({1, 2, 3, 4, 5}), -5},
      {"qword", TRegistryValue::FromQWord(3), -5},
      {"missing", std::nullopt, -5},
  };
  for (const TCase& entry : cases)
    if (entry.Value)
      Put(HKEY_CURRENT_USER, key, entry.Name, *entry.Value);
  // The default -5 equals none of the stored numbers, so getting it proves that the value was not
  // converted.
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Name);
    EXPECT_EQ(TRegUtils::GetKeyValue(key + "\\" + entry.Name, -5, HKEY_CURRENT_USER),
              entry.Expected);
  }
  EXPECT_EQ(TRegUtils::GetKeyValue("No\\Such\\Key", -5, HKEY_CURRENT_USER), -5);
  Put(HKEY_CURRENT_USER, key, "on", TRegistryValue::FromDWord(1));
  // Only 1 is shown to count as true; the 2 must read as false although it is not zero.
  Put(HKEY_CURRENT_USER, key, "two", TRegistryValue::FromDWord(2));
  EXPECT_TRUE(TRegUtils::GetKeyBool(key + "\\on", HKEY_CURRENT_USER));
  EXPECT_FALSE(TRegUtils::GetKeyBool(key + "\\two", HKEY_CURRENT_USER));
}

TEST_F(RegUtilsTest, GetKeyStringGivesTheDefaultForMissingValuesAndRaisesForOtherTypes) {
  Put(HKEY_CURRENT_USER, "K", "text", TRegistryValue::FromString("value"));
  Put(HKEY_CURRENT_USER, "K", "expand", TRegistryValue::FromExpandString("%HOME%"));
  Put(HKEY_CURRENT_USER, "K", "number", TRegistryValue::FromDWord(1));
  EXPECT_EQ(TRegUtils::GetKeyString("K", "text", "d", HKEY_CURRENT_USER), "value");
  // The text comes back unexpanded, with the variable's name still in it.
  EXPECT_EQ(TRegUtils::GetKeyString("K\\expand", HKEY_CURRENT_USER), "%HOME%");
  // A missing value and a missing key both give the default.
  EXPECT_EQ(TRegUtils::GetKeyString("K", "missing", "d", HKEY_CURRENT_USER), "d");
  EXPECT_EQ(TRegUtils::GetKeyString("Nowhere", "missing", "d", HKEY_CURRENT_USER), "d");
  // A value of the wrong type raises an error instead of giving the default, unlike GetKeyValue,
  // which falls back for types it cannot convert.
  EXPECT_THROW(TRegUtils::GetKeyString("K\\number", HKEY_CURRENT_USER), ERegistryException);
  // Another computer's registry cannot be reached: the default.
  EXPECT_EQ(TRegUtils::GetKeyString("K", "text", "d", HKEY_CURRENT_USER, "\\\\server"), "d");
  // "localhost" counts as this computer, so the stored value is read and not the default.
  EXPECT_EQ(TRegUtils::GetKeyString("K", "text", "d", HKEY_CURRENT_USER, "localhost"), "value");
}

TEST_F(RegUtilsTest, WritesCreateKeysAndATrailingDelimiterWritesTheDefaultValue) {
  // Neither Software nor Vendor exists yet; the write has to create the whole path.
  TRegUtils::SetKeyString("Software\\Vendor\\Name", "Norvane", HKEY_CURRENT_USER);
  TRegUtils::SetKeyString("Software\\Vendor\\Shell\\", "open", HKEY_CURRENT_USER);
  // With a separate name, the whole path is the key, and a leading backslash is ignored here too.
  TRegUtils::SetKeyString("\\Software\\Vendor", "Ident", "x", HKEY_CURRENT_USER);
  TRegUtils::SetKeyValue("Software\\Vendor\\Count", -3, HKEY_CURRENT_USER);
  TRegUtils::SetKeyBool("Software\\Vendor\\Enabled", true, HKEY_CURRENT_USER);

  TRegKey key;
  ASSERT_EQ(TRegistry::OpenKey(HKEY_CURRENT_USER, "Software\\Vendor", KEY_READ, key),
            ERROR_SUCCESS);
  TRegistryValue value;
  ASSERT_EQ(TRegistry::QueryValue(key, "Name", value), ERROR_SUCCESS);
  EXPECT_EQ(value, TRegistryValue::FromString("Norvane"));
  ASSERT_EQ(TRegistry::QueryValue(key, "Ident", value), ERROR_SUCCESS);
  EXPECT_EQ(value, TRegistryValue::FromString("x"));
  ASSERT_EQ(TRegistry::QueryValue(key, "Count", value), ERROR_SUCCESS);
  // A negative number is stored as the DWORD with the same bits: -3 becomes 0xFFFFFFFD.
  EXPECT_EQ(value, TRegistryValue::FromDWord(static_cast<uint32_t>(-3)));
  EXPECT_TRUE(TRegUtils::GetKeyBool("Software\\Vendor\\Enabled", HKEY_CURRENT_USER));
  EXPECT_EQ(TRegUtils::GetKeyString("Software\\Vendor\\Shell\\", HKEY_CURRENT_USER), "open");
  // The default value of Shell, not a value named "" of Vendor.
  ASSERT_EQ(TRegistry::QueryValue(key, "", value), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegUtilsTest, FailingWritesRaiseWithPathAndValue) {
  Put(HKEY_CURRENT_USER, "Software\\Vendor", "Name", TRegistryValue::FromString("old"));
  // From here on the key belongs to the machine root, where it can be read but a write fails with
  // ERROR_ACCESS_DENIED.
  MoveUserHiveToMachine();
  try {
    TRegUtils::SetKeyString("Software\\Vendor\\Name", "new", HKEY_LOCAL_MACHINE);
    FAIL() << "no error";
  } catch (const ERegistryException& error) {
    // Only the end of the message is compared, because the text before it comes from the failure
    // underneath.
    EXPECT_TRUE(error.Message().ends_with(" (Path: \"Software\\Vendor\\Name\", Value: new)"))
        << error.Message();
    // The wrapping exception keeps the error code and the inner exception, so callers can still
    // tell why the write failed.
    EXPECT_EQ(error.ErrorCode(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(error.InnerException());
  }
  try {
    TRegUtils::SetKeyValue("Software\\Vendor\\Count", 7, HKEY_LOCAL_MACHINE);
    FAIL() << "no error";
  } catch (const ERegistryException& error) {
    // Numbers appear in the message as decimal text, in the same form as strings.
    EXPECT_TRUE(error.Message().ends_with(" (Path: \"Software\\Vendor\\Count\", Value: 7)"))
        << error.Message();
  }
  // The refused write must leave the old value in place.
  EXPECT_EQ(TRegUtils::GetKeyString("Software\\Vendor\\Name", HKEY_LOCAL_MACHINE), "old");

  // The user's hive cannot be written when its folder cannot be made.
  std::ofstream(fRoot / "blocked") << "a file where a folder should be";
  // "blocked" is a plain file, so no folder "user" can be created below it and saving the hive has
  // to fail.
  TRegistry::SetStoreFolders((fRoot / "blocked" / "user").string(), (fRoot / "machine").string());
  EXPECT_THROW(TRegUtils::SetKeyString("A\\B", "v", HKEY_CURRENT_USER), ERegistryException);
  EXPECT_THROW(TRegUtils::SetKeyBool("A\\B", true, HKEY_CURRENT_USER), ERegistryException);
}

TEST_F(RegUtilsTest, ValueAndKeyDeletionsNeverStandInForEachOther) {
  const std::string key = "Software\\Vendor";
  // "Both" is a value and a subkey of the same key at once, while the other two names exist in one
  // form only. This lets each deletion be tested for hitting the wrong kind.
  Put(HKEY_CURRENT_USER, key, "Both", TRegistryValue::FromDWord(1));
  Put(HKEY_CURRENT_USER, key + "\\Both\\Deeper", "v", TRegistryValue::FromDWord(2));
  Put(HKEY_CURRENT_USER, key, "OnlyValue", TRegistryValue::FromDWord(3));
  Put(HKEY_CURRENT_USER, key + "\\OnlyKey", "v", TRegistryValue::FromDWord(4));

  // Deleting a value that is not there does not delete the subkey of that name.
  TRegUtils::DeleteValue(key + "\\OnlyKey", HKEY_CURRENT_USER);
  EXPECT_TRUE(Has(HKEY_CURRENT_USER, key + "\\OnlyKey", "v"));
  // Deleting a key does not delete a value of that name.
  TRegUtils::DeleteKey(key + "\\OnlyValue", HKEY_CURRENT_USER);
  EXPECT_TRUE(Has(HKEY_CURRENT_USER, key, "OnlyValue"));

  TRegUtils::DeleteValue(key + "\\Both", HKEY_CURRENT_USER);
  EXPECT_FALSE(Has(HKEY_CURRENT_USER, key, "Both"));
  // The subkey of the same name, with everything below it, must outlive the deletion of the value.
  EXPECT_TRUE(Has(HKEY_CURRENT_USER, key + "\\Both\\Deeper"));
  // The value is put back so that the opposite case can be tested: deleting the key must leave the
  // value.
  Put(HKEY_CURRENT_USER, key, "Both", TRegistryValue::FromDWord(1));
  // The key goes although it still has the subkey Deeper, so the deletion covers the whole
  // subtree.
  TRegUtils::DeleteKey(key + "\\Both", HKEY_CURRENT_USER);
  EXPECT_FALSE(Has(HKEY_CURRENT_USER, key + "\\Both"));
  EXPECT_TRUE(Has(HKEY_CURRENT_USER, key, "Both"));

  // Paths that would name a root key, or a key by its trailing "\", are refused.
  for (const char* path : {"", "\\"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(TRegUtils::DeleteKey(path, HKEY_CURRENT_USER), EInvalidArgumentValue);
    EXPECT_THROW(TRegUtils::DeleteValue(path, HKEY_CURRENT_USER), EInvalidArgumentValue);
    EXPECT_THROW(TRegUtils::DeleteHive(path, HKEY_CURRENT_USER), EInvalidArgumentValue);
    EXPECT_THROW(TRegUtils::DeleteHiveIfEmpty(path, HKEY_CURRENT_USER), EInvalidArgumentValue);
  }
  // DeleteKey refuses a trailing backslash even on a real path, whereas DeleteHive and
  // DeleteHiveIfEmpty accept one.
  EXPECT_THROW(TRegUtils::DeleteKey("Software\\", HKEY_CURRENT_USER), EInvalidArgumentValue);
  // The refused calls above must not have removed anything on the way.
  EXPECT_TRUE(Has(HKEY_CURRENT_USER, key + "\\OnlyKey", "v"));
  // Deleting what is not there is no error.
  TRegUtils::DeleteKey("No\\Such\\Key", HKEY_CURRENT_USER);
  TRegUtils::DeleteValue("No\\Such\\Value", HKEY_CURRENT_USER);
}

TEST_F(RegUtilsTest, DeleteHiveDeletesTheKeyInBothViewsOfRedirectedPaths) {
  // The same path is written twice with different texts, once in each view, so a deletion that
  // handles one view only would leave the other behind.
  Put(HKEY_CLASSES_ROOT, ".abc\\shell\\open", "", TRegistryValue::FromString("native"));
  Put(HKEY_CLASSES_ROOT, ".abc\\shell\\open", "", TRegistryValue::FromString("wow"),
      KEY_WOW64_32KEY);
  // An unrelated key beside the deleted one, to show that the deletion stays within its path.
  Put(HKEY_CLASSES_ROOT, ".keep", "", TRegistryValue::FromString("x"));
  // The trailing backslash is allowed here and names the key itself; its subkeys shell and open go
  // with it.
  TRegUtils::DeleteHive(".abc\\", HKEY_CLASSES_ROOT);
  EXPECT_FALSE(Has(HKEY_CLASSES_ROOT, ".abc"));
  EXPECT_FALSE(Has(HKEY_CLASSES_ROOT, ".abc", {}, KEY_WOW64_32KEY));
  EXPECT_TRUE(Has(HKEY_CLASSES_ROOT, ".keep"));

  // The machine hive is not changed, and says so; what is not there is no error.
  Put(HKEY_CURRENT_USER, "Software\\Vendor\\Sub", "v", TRegistryValue::FromDWord(1));
  MoveUserHiveToMachine();
  EXPECT_THROW(TRegUtils::DeleteHive("Software\\Vendor\\Sub", HKEY_LOCAL_MACHINE),
               ERegistryException);
  EXPECT_THROW(TRegUtils::DeleteValue("Software\\Vendor\\Sub\\v", HKEY_LOCAL_MACHINE),
               ERegistryException);
  // A missing key or value is no error even under the root that refuses changes, so callers need
  // not check for it first.
  TRegUtils::DeleteHive("Software\\Vendor\\Missing", HKEY_LOCAL_MACHINE);
  TRegUtils::DeleteValue("Software\\Vendor\\Sub\\missing", HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(Has(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Sub", "v"));
}

TEST_F(RegUtilsTest, DeleteHiveIfEmptyDeletesOnlyAnEmptyKey) {
  Put(HKEY_CURRENT_USER, "P\\Full", "v", TRegistryValue::FromDWord(1));
  TRegKey key;
  // Created directly, because Put would also write a value and the key would no longer be empty.
  ASSERT_EQ(TRegistry::CreateKey(HKEY_CURRENT_USER, "P\\Empty", KEY_ALL_ACCESS, key),
            ERROR_SUCCESS);
  ASSERT_EQ(TRegistry::CreateKey(HKEY_CURRENT_USER, "P\\Parent\\Child", KEY_ALL_ACCESS, key),
            ERROR_SUCCESS);
  TRegUtils::DeleteHiveIfEmpty("P\\Full", HKEY_CURRENT_USER);
  // Parent has no values but does have a subkey, and that alone keeps it from being deleted.
  TRegUtils::DeleteHiveIfEmpty("P\\Parent\\", HKEY_CURRENT_USER);
  TRegUtils::DeleteHiveIfEmpty("P\\Empty", HKEY_CURRENT_USER);
  EXPECT_TRUE(Has(HKEY_CURRENT_USER, "P\\Full"));
  EXPECT_TRUE(Has(HKEY_CURRENT_USER, "P\\Parent\\Child"));
  EXPECT_FALSE(Has(HKEY_CURRENT_USER, "P\\Empty"));
  // Child has neither values nor subkeys, so it goes, and the trailing backslash does no harm.
  TRegUtils::DeleteHiveIfEmpty("P\\Parent\\Child\\", HKEY_CURRENT_USER);
  EXPECT_FALSE(Has(HKEY_CURRENT_USER, "P\\Parent\\Child"));
}

TEST_F(RegUtilsTest, HasAccessTellsWhetherTheKeyOpensWithTheMask) {
  Put(HKEY_CURRENT_USER, "Software\\Vendor", "v", TRegistryValue::FromDWord(1));
  EXPECT_TRUE(TRegUtils::HasAccess("Software\\Vendor", KEY_WRITE, HKEY_CURRENT_USER));
  MoveUserHiveToMachine();
  // Written again for the current user so that the last check below meets an existing key: its
  // false answer must come from the computer name, not from a missing key.
  Put(HKEY_CURRENT_USER, "Software\\Vendor", "v", TRegistryValue::FromDWord(1));
  EXPECT_TRUE(TRegUtils::HasAccess("\\Software\\Vendor", KEY_READ, HKEY_LOCAL_MACHINE));
  // The same key has just opened for reading, so the answer depends on the mask and not only on
  // whether the key exists.
  EXPECT_FALSE(TRegUtils::HasAccess("Software\\Vendor", KEY_WRITE, HKEY_LOCAL_MACHINE));
  EXPECT_FALSE(TRegUtils::HasAccess("Software\\Missing", KEY_READ, HKEY_CURRENT_USER));
  EXPECT_FALSE(TRegUtils::HasAccess("Software\\Vendor", KEY_READ, HKEY_CURRENT_USER, "server"));
}

TEST_F(RegUtilsTest, RegIniFileKeepsFloatsAsBinaryDoublesAndListsValueNames) {
  TVellRegIniFile ini(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
  // The second argument asks for the key to be created, since the registry is still empty. Section
  // names below are relative to this key.
  ASSERT_TRUE(ini.OpenKey("Software\\Vendor\\Update", true));
  EXPECT_EQ(ini.CurrentPath(), "Software\\Vendor\\Update");
  ini.WriteFloat("Check", "LastVersion", 9.15);
  ini.WriteString("Check", "Channel", "stable");
  ini.WriteInteger("Check", "Days", 14);
  ini.WriteBool("Check", "Auto", true);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("Check", "LastVersion", -1), 9.15);
  // A missing value and a missing section both give the default.
  EXPECT_DOUBLE_EQ(ini.ReadFloat("Check", "Missing", -1), -1);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("NoSection", "LastVersion", -1), -1);
  // Channel holds text. A value that exists with the wrong type raises an error, so the default
  // never hides it.
  EXPECT_THROW(ini.ReadFloat("Check", "Channel", -1), ERegistryException);
  EXPECT_EQ(ini.ReadInteger("Check", "Days", 0), 14);
  EXPECT_TRUE(ini.ReadBool("Check", "Auto", false));
  EXPECT_EQ(ini.ReadString("Check", "Channel", ""), "stable");
  // The current key is unchanged by section reads and writes.
  EXPECT_EQ(ini.CurrentPath(), "Software\\Vendor\\Update");

  std::vector<std::string> names;
  // A section that does not exist is reported by the return value.
  EXPECT_FALSE(ini.ReadSection("NoSection", names));
  ASSERT_TRUE(ini.ReadSection("Check", names));
  // The names come in the order in which they were first written, not sorted.
  EXPECT_EQ(names, (std::vector<std::string>{"LastVersion", "Channel", "Days", "Auto"}));
  // In this class DeleteKey removes one value from a section; EraseSection below removes the
  // section itself.
  ini.DeleteKey("Check", "Channel");
  ini.ReadSection("Check", names);
  EXPECT_EQ(names.size(), 3u);
  ini.EraseSection("Check");
  EXPECT_FALSE(ini.SectionExists("Check"));
  // An empty section name stands for the current key, which is still there after its section was
  // erased.
  EXPECT_TRUE(ini.SectionExists(""));
}

/// Captures the error lines that the lower layers write.
class CapturingSink : public IMessageSink {
public:
  // Keeps error lines only; messages of other levels are dropped. The lock is needed because a
  // message sink may be called from several threads.
  void Write(std::string_view pMessage, TMessageLevel pLevel, std::string_view) override {
    std::lock_guard lock(fLock);
    if (pLevel == TMessageLevel::mlError)
      fErrors.emplace_back(pMessage);
  }
  void HandleException(std::exception_ptr, std::string_view) override {}
  bool DebugLogActive() const override { return false; }
  void DebugLog(std::string_view, int) override {}
  // Returns a copy made under the lock, so the caller can compare it without holding the lock.
  std::vector<std::string> Errors() {
    std::lock_guard lock(fLock);
    return fErrors;
  }

private:
  std::mutex fLock;
  std::vector<std::string> fErrors; // Guarded by fLock.
};

// Adds the settings key and a typical tree below it to the temporary registry. Tests that need the
// tree call InstallMachineSettings themselves, so a test can also start with no settings at all.
class RegistryOptionsReaderTest : public RegUtilsTest {
protected:
  // The reader is given no path; it is expected to arrive at this one by itself.
  static constexpr const char* cKey = "Software\\VELL Software\\Norvane";

  // Stores the eight bytes of the double as they lie in memory, which is the form ReadFloat
  // expects.
  static TRegistryValue Double(double pValue) {
    std::vector<uint8_t> data(sizeof pValue);
    std::memcpy(data.data(), &pValue, sizeof pValue);
    return TRegistryValue::FromBinary(data);
  }

  /// The machine-wide settings as an installer leaves them.
  void InstallMachineSettings(const std::string& pKey = cKey) {
    // Flags and whole numbers are stored as text in this format, not as DWORDs.
    Put(HKEY_CURRENT_USER, pKey, "Flag", TRegistryValue::FromString("1"));
    Put(HKEY_CURRENT_USER, pKey, "Off", TRegistryValue::FromString("0"));
    Put(HKEY_CURRENT_USER, pKey, "Words", TRegistryValue::FromString("yes"));
    Put(HKEY_CURRENT_USER, pKey, "Count", TRegistryValue::FromString("42"));
    // Above 2147483647, the largest 32-bit value, so only the 64-bit read can return it.
    Put(HKEY_CURRENT_USER, pKey, "Big", TRegistryValue::FromString("9000000000"));
    Put(HKEY_CURRENT_USER, pKey, "Ratio", Double(2.5));
    // Four bytes are too few for a double, so a float read must fail on its length.
    Put(HKEY_CURRENT_USER, pKey, "Short", TRegistryValue::FromBinary({1, 2, 3, 4}));
    Put(HKEY_CURRENT_USER, pKey, "Name", TRegistryValue::FromString("text"));
    Put(HKEY_CURRENT_USER, pKey, "Expand", TRegistryValue::FromExpandString("%HOME%"));
    // A real DWORD, there to show that the reader does not accept it as a flag or a number.
    Put(HKEY_CURRENT_USER, pKey, "Dword", TRegistryValue::FromDWord(5));
    Put(HKEY_CURRENT_USER, pKey + "\\Search", "ClassName", TRegistryValue::FromString("TSearch"));
    Put(HKEY_CURRENT_USER, pKey + "\\Search\\Columns", "A", TRegistryValue::FromString("1"));
    Put(HKEY_CURRENT_USER, pKey + "\\Search\\Columns",
        "A rather long value name, longer than half of the longest",
        TRegistryValue::FromString("2"));
    // Has to come last: after the move, the tree lies under the machine root, where writes are
    // refused.
    MoveUserHiveToMachine();
  }
};

TEST_F(RegistryOptionsReaderTest, WithoutTheKeyEveryReadIsFalseAndNothingIsWritten) {
  // "Options" is the name the reader reports for its root; it is not part of the registry path.
  TSimpleRegistryOptionsReader reader("Options");
  EXPECT_EQ(reader.RegPath(), cKey);
  bool flag = true;
  int32_t number = 1;
  int64_t big = 1;
  double real = 1;
  std::string text = "x";
  std::vector<std::string> list{"x"};
  EXPECT_FALSE(reader.ReadBool("Flag", flag));
  EXPECT_FALSE(reader.ReadInteger("Count", number));
  EXPECT_FALSE(reader.ReadInt64("Big", big));
  EXPECT_FALSE(reader.ReadFloat("Ratio", real));
  EXPECT_FALSE(reader.ReadString("Name", text));
  EXPECT_FALSE(reader.ReadStrings("", list));
  EXPECT_FALSE(reader.SectionExists("Search"));
  // Even the option to create a missing section creates nothing here, since the reader does not
  // write.
  EXPECT_FALSE(reader.MoveToChildSection("Search", TCreationOption::coIfNotExists));
  EXPECT_EQ(reader.ReadObjectType(), "noClassname");
  EXPECT_EQ(reader.ReadCurrentName(), "Options");
  EXPECT_FALSE(reader.IsRemote());
  EXPECT_EQ(reader.GetLastReadAppVersion(), "");
  // No hive file may exist afterwards, so neither the failed reads nor the request to create a
  // section left a trace on disk.
  EXPECT_FALSE(fs::exists(TRegistry::UserHiveFile()));
  EXPECT_FALSE(fs::exists(TRegistry::MachineHiveFile()));
}

TEST_F(RegistryOptionsReaderTest, ReadsEachKindOfValueAsTheFormatSays) {
  InstallMachineSettings();
  TSimpleRegistryOptionsReader reader("Options");
  bool flag = false;
  EXPECT_TRUE(reader.ReadBool("Flag", flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(reader.ReadBool("Off", flag));
  EXPECT_FALSE(flag);
  // Set to true first, so that the false below can only come from the read.
  flag = true;
  EXPECT_TRUE(reader.ReadBool("Words", flag));
  EXPECT_FALSE(flag);                           // a text that is no integer reads as false
  EXPECT_FALSE(reader.ReadBool("Dword", flag)); // another type counts as missing

  int32_t number = 0;
  // Value names are matched without regard to case: the stored name is "Count".
  EXPECT_TRUE(reader.ReadInteger("count", number));
  EXPECT_EQ(number, 42);
  EXPECT_FALSE(reader.ReadInteger("Big", number)); // out of 32-bit range
  EXPECT_FALSE(reader.ReadInteger("Name", number));
  EXPECT_FALSE(reader.ReadInteger("Dword", number));
  int64_t big = 0;
  EXPECT_TRUE(reader.ReadInt64("Big", big));
  EXPECT_EQ(big, 9000000000LL);

  double real = 0;
  EXPECT_TRUE(reader.ReadFloat("Ratio", real));
  EXPECT_DOUBLE_EQ(real, 2.5);
  EXPECT_FALSE(reader.ReadFloat("Short", real)); // not 8 bytes
  EXPECT_FALSE(reader.ReadFloat("Count", real)); // a string

  std::string text;
  EXPECT_TRUE(reader.ReadString("Name", text));
  EXPECT_EQ(text, "text");
  EXPECT_TRUE(reader.ReadString("Expand", text));
  // As with GetKeyString, the variable is not expanded.
  EXPECT_EQ(text, "%HOME%");
  EXPECT_FALSE(reader.ReadString("Ratio", text));
  EXPECT_FALSE(reader.ReadString("Missing", text));

  std::vector<std::string> names;
  // An empty section name lists the values of the current section.
  EXPECT_TRUE(reader.ReadStrings("", names));
  // The ten values of the key itself; the subkey Search is not counted.
  EXPECT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "Flag");
  // Writes do nothing.
  reader.WriteString("Name", "changed");
  EXPECT_TRUE(reader.ReadString("Name", text));
  EXPECT_EQ(text, "text");
}

TEST_F(RegistryOptionsReaderTest, SectionsMoveByPrefix) {
  InstallMachineSettings();
  TSimpleRegistryOptionsReader reader("Options");
  try {
    // A section name is one level only, so a backslash raises an error instead of moving two
    // levels down.
    reader.MoveToChildSection("A\\B", TCreationOption::coNever);
    FAIL() << "no error";
  } catch (const EInvalidArgumentValue& error) {
    EXPECT_NE(std::string(error.what()).find("The vlaue may not include a back slash \"\\\"."),
              std::string::npos)
        << error.what();
  }
  // A failed move leaves the prefix as it was, so the reader stays usable at its old place.
  EXPECT_FALSE(reader.MoveToChildSection("Nope", TCreationOption::coAlways));
  EXPECT_EQ(reader.CurrentPrefix(), "");
  ASSERT_TRUE(reader.MoveToChildSection("Search", TCreationOption::coNever));
  // The type comes from the value ClassName in the current section; Columns below has none and
  // gives "noClassname".
  EXPECT_EQ(reader.ReadObjectType(), "TSearch");
  ASSERT_TRUE(reader.MoveToChildSection("Columns", TCreationOption::coNever));
  // Each move appends to the prefix with a backslash between the names.
  EXPECT_EQ(reader.CurrentPrefix(), "Search\\Columns");
  EXPECT_EQ(reader.ReadCurrentName(), "Search\\Columns");
  EXPECT_EQ(reader.ReadObjectType(), "noClassname");
  std::vector<std::string> names;
  ASSERT_TRUE(reader.ReadStrings("", names));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "A", "A rather long value name, longer than half of the longest"}));
  EXPECT_TRUE(reader.SectionExists(""));
  reader.MoveToParentSection();
  // Moving up keeps the backslash after the parent's name, whereas moving down ends without one.
  // Code that compares prefixes has to expect both forms.
  EXPECT_EQ(reader.CurrentPrefix(), "Search\\");
  // The section name is added to the prefix, so this lists Search\Columns while the reader stays
  // in Search.
  ASSERT_TRUE(reader.ReadStrings("Columns", names));
  EXPECT_EQ(names.size(), 2u);
  reader.MoveToParentSection();
  EXPECT_EQ(reader.CurrentPrefix(), "");
  EXPECT_EQ(reader.ReadCurrentName(), "Options");
  ASSERT_TRUE(reader.MoveToChildSection("Search", TCreationOption::coNever));
  // Works from the root and not from the current section: called inside Search with an empty name,
  // it leads back to the empty prefix.
  EXPECT_TRUE(reader.MoveToFirstLevelSection("", TCreationOption::coNever));
  EXPECT_EQ(reader.CurrentPrefix(), "");
}

TEST_F(RegistryOptionsReaderTest, KeyIsFoundInThe32BitViewOrUnderWow6432Node) {
  // The tree exists only below Wow6432Node, so a reader of the machine root gets to it through the
  // 32-bit view.
  InstallMachineSettings("Software\\Wow6432Node\\VELL Software\\Norvane");
  std::string text;
  TSimpleRegistryOptionsReader machine("Options");
  EXPECT_TRUE(machine.ReadString("Name", text));
  EXPECT_EQ(text, "text");

  // Under a root key without redirection, the textual Wow6432Node form.
  Put(HKEY_CURRENT_USER, "Software\\Wow6432Node\\VELL Software\\Norvane", "Name",
      TRegistryValue::FromString("user"));
  TSimpleRegistryOptionsReader user("Options", HKEY_CURRENT_USER);
  EXPECT_TRUE(user.ReadString("Name", text));
  EXPECT_EQ(text, "user");
  // Here the path itself changes to the Wow6432Node form, so code that shows or reuses RegPath
  // sees where the settings were really found.
  EXPECT_EQ(user.RegPath(), "Software\\Wow6432Node\\VELL Software\\Norvane");
}

TEST_F(RegistryOptionsReaderTest, AppVersionIsReadAsTextAndFromTheOldNumber) {
  Put(HKEY_CURRENT_USER, cKey, "AppVersion", TRegistryValue::FromString("9.1.12"));
  // The older form holds the version as a double, in a section of its own because both forms use
  // the name AppVersion.
  Put(HKEY_CURRENT_USER, std::string(cKey) + "\\OldVersion", "AppVersion", Double(9.15));
  MoveUserHiveToMachine();
  TSimpleRegistryOptionsReader reader("Options");
  // The version is noted only when AppVersion is read, so it is empty until then.
  EXPECT_EQ(reader.GetLastReadAppVersion(), "");
  std::string text;
  // The version is noted even when the name is given in another letter case.
  ASSERT_TRUE(reader.ReadString("appversion", text));
  EXPECT_EQ(reader.GetLastReadAppVersion(), "9.1.12"); // not collapsed to 9.2.2
  ASSERT_TRUE(reader.MoveToChildSection("OldVersion", TCreationOption::coNever));
  double number = 0;
  ASSERT_TRUE(reader.ReadFloat("AppVersion", number));
  // The number 9.15 is split by its decimals into 9, 1 and 5. This later read also replaces the
  // text version noted before.
  EXPECT_EQ(reader.GetLastReadAppVersion(), "9.1.5");
}

TEST_F(RegistryOptionsReaderTest, ConversionErrorsGoToTheErrorLog) {
  auto sink = std::make_shared<CapturingSink>();
  SetMessageSink(sink);
  TSimpleRegistryOptionsReader reader("Options");
  // Calls the handler directly with a ready-made exception, so no stored value has to fail its
  // conversion. The second argument is the property name that ends the log line.
  reader.GetOnConvertException()(std::make_exception_ptr(EConvertError("'abc' is no number")),
                                 "Count");
  // The sink is process-wide, so it is taken out before the check; the shared pointer keeps the
  // captured lines available.
  SetMessageSink(nullptr);
  EXPECT_EQ(sink->Errors(),
            std::vector<std::string>{"Error while reading settings from registry.\n'abc' is no "
                                     "number\nProperty name: Count"});
}

} // namespace
} // namespace norvane
