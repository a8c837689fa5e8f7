// Tests of the registry store: value types through the XML file, names, the
// read-only machine hive, the 32-bit view, deletions, a damaged hive, and
// writers in several threads and processes, also one that dies mid-write.
#include "platform/Registry.h"

#include "platform/ErrorCodes.h"
#include "tests/platform/EnvironmentTestSupport.h"
#include "tests/platform/RegistryTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Tests the registry store against hives that are XML files in folders of its own. Put writes a
// value, Read opens the key anew and fetches it, and ReadFile compares the raw bytes where a file
// must stay as it was. The store refuses to write the machine hive, so tests fill the user hive
// and move it over before they read it. Damaged hives are written straight to disk. The last tests
// write from several threads and forked processes and check that no value is lost and that a
// writer stopped halfway leaves the old hive in place.
std::string ReadFile(const fs::path& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Makes the folders first because no hive may have been saved yet, and replaces any old content,
// so the file holds exactly the given bytes.
void WriteRegistryFile(const fs::path& pPath, const std::string& pContent) {
  fs::create_directories(pPath.parent_path());
  std::ofstream out(pPath, std::ios::binary | std::ios::trunc);
  out << pContent;
}

// Adds a one-step read to the shared fixture, which supplies the temporary store folder and the
// helpers for writing values and moving the hive.
class RegistryStore : public regtest::TTemporaryRegistryTest {
protected:
  // Opens the key afresh for each read, so no result depends on a key opened earlier. A missing
  // key and a missing value both come back as ERROR_FILE_NOT_FOUND. The access argument can also
  // carry a flag for the 32-bit or 64-bit view.
  uint32_t Read(HKEY pRoot, const std::string& pKey, const std::string& pName,
                TRegistryValue& pValue, uint32_t pAccess = KEY_READ) {
    TRegKey key;
    if (uint32_t error = TRegistry::OpenKey(pRoot, pKey, pAccess, key); error != ERROR_SUCCESS)
      return error;
    return TRegistry::QueryValue(key, pName, pValue);
  }
};

TEST_F(RegistryStore, ValuesOfEveryTypeRoundTripThroughTheFile) {
  struct TCase {
    const char* Name;
    TRegistryValue Value;
  };
  // Picks values that plain XML text would lose or change: carriage returns, which a parser turns
  // into line feeds, bytes that are not UTF-8, NULs and control characters. Strings with a NUL are
  // built with an explicit length, or they would end at it. The empty name is the key's default
  // value. The name with \x01 is split into two literals because the "c" that follows would
  // otherwise count as another hex digit.
  const std::vector<TCase> cases = {
      {"", TRegistryValue::FromString("default value")},
      {"plain", TRegistryValue::FromString("Grüße & <tags> \"quoted\"")},
      {"blanks only", TRegistryValue::FromString("   ")},
      {"empty", TRegistryValue::FromString("")},
      {"line ends", TRegistryValue::FromString("a\r\nb\rc\nd\te")},
      {"not utf-8", TRegistryValue::FromString(std::string("\xff\xfe name \x80", 9))},
      {"with nul", TRegistryValue::FromString(std::string("a\0b", 3))},
      {"expand", TRegistryValue::FromExpandString("%HOME%/x")},
      {"multi", TRegistryValue::FromMultiString({"one", "", "three\n"})},
      {"multi empty", TRegistryValue::FromMultiString({})},
      {"dword", TRegistryValue::FromDWord(0xFFFFFFFFu)},
      {"qword", TRegistryValue::FromQWord(0xFFFFFFFFFFFFFFFFull)},
      {"binary", TRegistryValue::FromBinary({0x00, 0x7F, 0x80, 0xFF})},
      {"binary empty", TRegistryValue::FromBinary({})},
      {"name\\with\\backslashes", TRegistryValue::FromDWord(1)},
      {"name\twith\x01"
       "controls",
       TRegistryValue::FromDWord(2)},
  };
  // All values go into one key, so each write must also keep those stored before it.
  for (const TCase& entry : cases)
    Put(HKEY_CURRENT_USER, "Software\\Test", entry.Name, entry.Value);

  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Name);
    TRegistryValue read;
    ASSERT_EQ(Read(HKEY_CURRENT_USER, "Software\\Test", entry.Name, read), ERROR_SUCCESS);
    EXPECT_EQ(read, entry.Value);
  }
  TRegKey key;
  ASSERT_EQ(TRegistry::OpenKey(HKEY_CURRENT_USER, "Software\\Test", KEY_READ, key), ERROR_SUCCESS);
  std::vector<std::string> names;
  ASSERT_EQ(TRegistry::EnumValueNames(key, names), ERROR_SUCCESS);
  // Asserted before the loop below uses the same index for both lists.
  ASSERT_EQ(names.size(), cases.size());
  // The names must come back in the order in which they were written, the empty default name
  // included.
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(names[i], cases[i].Name);
  EXPECT_NE(ReadFile(TRegistry::UserHiveFile()).find("<registry"), std::string::npos);
}

TEST_F(RegistryStore, NamesCompareWithoutCaseAndKeepTheirCase) {
  Put(HKEY_CURRENT_USER, "Software\\Vendor", "Value", TRegistryValue::FromDWord(1));
  // Differs from the line above only in case, so it must change the existing value and not add a
  // second key or name.
  Put(HKEY_CURRENT_USER, "SOFTWARE\\vendor", "VALUE", TRegistryValue::FromDWord(2));

  TRegKey software;
  // One backslash before and after the path is ignored, unlike an empty name in the middle.
  ASSERT_EQ(TRegistry::OpenKey(HKEY_CURRENT_USER, "\\software\\", KEY_READ, software),
            ERROR_SUCCESS);
  std::vector<std::string> names;
  ASSERT_EQ(TRegistry::EnumKeyNames(software, names), ERROR_SUCCESS);
  // The first spelling stays, although the later write used another one.
  EXPECT_EQ(names, std::vector<std::string>{"Vendor"});
  TRegistryValue read;
  ASSERT_EQ(Read(HKEY_CURRENT_USER, "software\\VENDOR", "value", read), ERROR_SUCCESS);
  EXPECT_EQ(read, TRegistryValue::FromDWord(2));
  TRegKey vendor;
  ASSERT_EQ(TRegistry::OpenKey(HKEY_CURRENT_USER, "Software\\Vendor", KEY_READ, vendor),
            ERROR_SUCCESS);
  ASSERT_EQ(TRegistry::EnumValueNames(vendor, names), ERROR_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"Value"});
}

TEST_F(RegistryStore, MissingKeysValuesAndBadPathsAreReported) {
  Put(HKEY_CURRENT_USER, "A", "x", TRegistryValue::FromDWord(1));
  TRegistryValue read;
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "B", "x", read), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "A", "y", read), ERROR_FILE_NOT_FOUND);
  TRegKey key;
  // Two backslashes in a row leave an empty name between them. The path itself is bad, so the
  // result is not "not found".
  EXPECT_EQ(TRegistry::OpenKey(HKEY_CURRENT_USER, "A\\\\B", KEY_READ, key), ERROR_INVALID_NAME);
  EXPECT_EQ(TRegistry::CreateKey(HKEY_CURRENT_USER, "A\\\\B", KEY_ALL_ACCESS, key),
            ERROR_INVALID_NAME);
  // This root is not served by the store, so even opening it without a path fails.
  EXPECT_EQ(TRegistry::OpenKey(HKEY_USERS, "", KEY_READ, key), ERROR_INVALID_HANDLE);
  // A key opened for reading cannot write.
  ASSERT_EQ(TRegistry::OpenKey(HKEY_CURRENT_USER, "A", KEY_READ, key), ERROR_SUCCESS);
  // The rights asked for when the key was opened decide, although the hive itself could be
  // written.
  EXPECT_EQ(TRegistry::SetValue(key, "x", TRegistryValue::FromDWord(2)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(TRegistry::DeleteValue(key, "x"), ERROR_ACCESS_DENIED);
  ASSERT_EQ(Read(HKEY_CURRENT_USER, "A", "x", read), ERROR_SUCCESS);
  // Still the first value, so the refused calls above changed nothing.
  EXPECT_EQ(read.Number, 1u);
}

TEST_F(RegistryStore, MachineHiveIsReadButNeverWritten) {
  TRegKey key;
  // No machine file: an empty hive.
  EXPECT_EQ(TRegistry::OpenKey(HKEY_LOCAL_MACHINE, "Software", KEY_READ, key),
            ERROR_FILE_NOT_FOUND);

  Put(HKEY_CURRENT_USER, "Software\\Vendor", "Edition", TRegistryValue::FromString("Pro"));
  // The store gives no way to write the machine hive, so the saved user hive takes its place.
  MoveUserHiveToMachine();
  const std::string before = ReadFile(TRegistry::MachineHiveFile());

  TRegistryValue read;
  ASSERT_EQ(Read(HKEY_LOCAL_MACHINE, "Software\\Vendor", "Edition", read), ERROR_SUCCESS);
  EXPECT_EQ(read.Text, "Pro");
  // Write access is refused when the key is opened, not only at the first change.
  EXPECT_EQ(TRegistry::OpenKey(HKEY_LOCAL_MACHINE, "Software\\Vendor", KEY_WRITE, key),
            ERROR_ACCESS_DENIED);
  // Asks only for read access, but the key does not exist and making it would be a write.
  EXPECT_EQ(TRegistry::CreateKey(HKEY_LOCAL_MACHINE, "Software\\New", KEY_READ, key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(TRegistry::CreateKey(HKEY_LOCAL_MACHINE, "Software\\Vendor", KEY_ALL_ACCESS, key),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(TRegistry::OpenKey(HKEY_LOCAL_MACHINE, "Software\\Vendor", KEY_READ, key),
            ERROR_SUCCESS);
  // Each changing call must also refuse a key that was opened properly for reading.
  EXPECT_EQ(TRegistry::SetValue(key, "Edition", TRegistryValue::FromString("Free")),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(TRegistry::DeleteValue(key, "Edition"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(TRegistry::DeleteKeyTree(key, ""), ERROR_ACCESS_DENIED);
  // Compares the bytes, so even a save with the same content in another form would be noticed.
  EXPECT_EQ(ReadFile(TRegistry::MachineHiveFile()), before);
  // The user's hive is another file.
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\Vendor", "Edition", read), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStore, ThirtyTwoBitViewRedirectsMachineSoftwareAndClassesOnly) {
  // Stores three different numbers so that each result tells where it came from: 32 below
  // Wow6432Node, 64 in the normal place, and later 1 in the user's own hive. The move must come
  // before the third write, or that value would end up in the machine hive.
  Put(HKEY_CURRENT_USER, "Software\\Wow6432Node\\Vendor", "Bits", TRegistryValue::FromDWord(32));
  Put(HKEY_CURRENT_USER, "Software\\Vendor", "Bits", TRegistryValue::FromDWord(64));
  MoveUserHiveToMachine();
  Put(HKEY_CURRENT_USER, "Software\\Vendor", "Bits", TRegistryValue::FromDWord(1));

  struct TCase {
    HKEY Root;
    uint32_t View;
    uint64_t Expected;
  };
  // Only the machine root with the 32-bit flag is sent to Wow6432Node. The user root gives 1 with
  // the flag as well; if it were redirected too, the key would not be found.
  const TCase cases[] = {
      {HKEY_LOCAL_MACHINE, 0, 64},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, 64},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, 32},
      {HKEY_CURRENT_USER, 0, 1},
      {HKEY_CURRENT_USER, KEY_WOW64_32KEY, 1},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(testing::Message() << EnumIdentifier(entry.Root) << " view " << entry.View);
    TRegistryValue read;
    // The view is a bit added to the access rights, so the path stays the same in each case.
    ASSERT_EQ(Read(entry.Root, "SOFTWARE\\Vendor", "Bits", read, KEY_READ | entry.View),
              ERROR_SUCCESS);
    EXPECT_EQ(read.Number, entry.Expected);
  }

  // Classes: HKEY_CLASSES_ROOT is the user's Software\Classes; its 32-bit
  // view is the Wow6432Node below that.
  Put(HKEY_CLASSES_ROOT, ".txt", "", TRegistryValue::FromString("native"));
  TRegKey key;
  ASSERT_EQ(TRegistry::CreateKey(HKEY_CLASSES_ROOT, ".txt", KEY_ALL_ACCESS | KEY_WOW64_32KEY, key),
            ERROR_SUCCESS);
  // The key remembers the place it was opened at, so the value lands in the 32-bit branch without
  // repeating the flag.
  ASSERT_EQ(TRegistry::SetValue(key, "", TRegistryValue::FromString("wow")), ERROR_SUCCESS);
  TRegistryValue read;
  // The plain path shows that the write through the 32-bit view left the normal entry alone.
  ASSERT_EQ(Read(HKEY_CURRENT_USER, "Software\\Classes\\.txt", "", read), ERROR_SUCCESS);
  EXPECT_EQ(read.Text, "native");
  ASSERT_EQ(Read(HKEY_CURRENT_USER, "Software\\Classes\\Wow6432Node\\.txt", "", read),
            ERROR_SUCCESS);
  EXPECT_EQ(read.Text, "wow");
}

TEST_F(RegistryStore, DeleteKeyTreeRemovesTheSubtreeButNeverARootKey) {
  Put(HKEY_CURRENT_USER, "A\\B\\C", "v", TRegistryValue::FromDWord(1));
  Put(HKEY_CURRENT_USER, "A", "keep", TRegistryValue::FromDWord(2));
  TRegKey root;
  ASSERT_EQ(TRegistry::OpenKey(HKEY_CURRENT_USER, "", KEY_ALL_ACCESS, root), ERROR_SUCCESS);
  // An empty path means the opened key itself, which here is the root. A single backslash comes
  // down to the same thing.
  EXPECT_EQ(TRegistry::DeleteKeyTree(root, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(TRegistry::DeleteKeyTree(root, "\\"), ERROR_ACCESS_DENIED);
  TRegKey classes;
  ASSERT_EQ(TRegistry::CreateKey(HKEY_CLASSES_ROOT, "", KEY_ALL_ACCESS, classes), ERROR_SUCCESS);
  // Classes lies inside the user's hive, but it is reached through a root of its own and is
  // protected like one.
  EXPECT_EQ(TRegistry::DeleteKeyTree(classes, ""), ERROR_ACCESS_DENIED);

  EXPECT_EQ(TRegistry::DeleteKeyTree(root, "A\\X"), ERROR_FILE_NOT_FOUND);
  // The other case matches too, and the key C below goes together with its parent.
  ASSERT_EQ(TRegistry::DeleteKeyTree(root, "a\\b"), ERROR_SUCCESS);
  TRegKey key;
  EXPECT_EQ(TRegistry::OpenKey(HKEY_CURRENT_USER, "A\\B", KEY_READ, key), ERROR_FILE_NOT_FOUND);
  TRegistryValue read;
  // Only the named branch is removed; the key above it keeps its own values.
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "A", "keep", read), ERROR_SUCCESS);

  // A key removed after it was opened reports it to every later call.
  ASSERT_EQ(TRegistry::OpenKey(HKEY_CURRENT_USER, "A", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  // With an empty path an ordinary key deletes itself, and the object stays behind without a key
  // in the store.
  ASSERT_EQ(TRegistry::DeleteKeyTree(key, ""), ERROR_SUCCESS);
  // Writing must not quietly bring the deleted key back.
  EXPECT_EQ(TRegistry::SetValue(key, "keep", TRegistryValue::FromDWord(3)), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(TRegistry::QueryValue(key, "keep", read), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(TRegistry::OpenKey(HKEY_CURRENT_USER, "A", KEY_READ, key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStore, DamagedHiveIsReportedAndNeverOverwritten) {
  // Covers damage at several levels: XML that breaks off, text that is no XML, a sound document
  // with the wrong root, a number that cannot be read, and a key name containing the path
  // separator.
  const std::vector<std::string> damaged = {
      "<registry><key name=\"A\">", // cut off
      "not xml at all",             // no document
      "<settings/>",                // another document
      "<registry><key name=\"A\"><value name=\"v\" type=\"REG_DWORD\">x</value></key></registry>",
      "<registry><key name=\"a\\b\"/></registry>", // "\" in a key name
  };
  for (const std::string& content : damaged) {
    SCOPED_TRACE(content);
    WriteRegistryFile(TRegistry::UserHiveFile(), content);
    TRegKey key;
    EXPECT_EQ(TRegistry::OpenKey(HKEY_CURRENT_USER, "A", KEY_READ, key), ERROR_FILE_CORRUPT);
    // A create call normally saves the hive. Here it has to fail first, or a fresh hive would
    // replace data that might still be rescued by hand.
    EXPECT_EQ(TRegistry::CreateKey(HKEY_CURRENT_USER, "B", KEY_ALL_ACCESS, key),
              ERROR_FILE_CORRUPT);
    EXPECT_EQ(ReadFile(TRegistry::UserHiveFile()), content);
  }
}

TEST_F(RegistryStore, FoldersComeFromTheEnvironmentUnlessSet) {
  envtest::TScopedEnvironment environment;
  environment.Set("NORVANE_REGISTRY_DIR", fRoot.string());
  // Empty folders remove the ones set earlier, so the environment decides from here on.
  TRegistry::SetStoreFolders({}, {});
  EXPECT_EQ(TRegistry::UserHiveFile(), (fRoot / "user" / "Registry.xml").string());
  EXPECT_EQ(TRegistry::MachineHiveFile(), (fRoot / "machine" / "Registry.xml").string());
  environment.Unset("NORVANE_REGISTRY_DIR");
  // The folder need not exist, because only the file names are worked out and nothing is opened.
  environment.Set("XDG_CONFIG_HOME", "/somewhere/config");
  EXPECT_EQ(TRegistry::UserHiveFile(), "/somewhere/config/Norvane/Registry.xml");
  // The machine file falls back to a fixed place that does not depend on the user's configuration
  // folder.
  EXPECT_EQ(TRegistry::MachineHiveFile(), "/etc/norvane/Registry.xml");
}

TEST_F(RegistryStore, ThreadsWritingAtOnceKeepEveryValue) {
  constexpr int cThreads = 4;
  constexpr int cValues = 15;
  std::vector<std::thread> threads;
  // The threads use separate keys but share one hive file. A thread that saved an outdated copy
  // would wipe out values of the others, and the check of all 60 values would find the gap.
  for (int t = 0; t < cThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < cValues; ++i) {
        TRegKey key;
        if (TRegistry::CreateKey(HKEY_CURRENT_USER, "Shared\\T" + std::to_string(t), KEY_ALL_ACCESS,
                                 key) != ERROR_SUCCESS)
          return;
        // The result is not checked here: a failed write leaves a value missing, which the reads
        // after the join report.
        TRegistry::SetValue(key, "v" + std::to_string(i), TRegistryValue::FromDWord(i));
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < cThreads; ++t)
    for (int i = 0; i < cValues; ++i) {
      TRegistryValue read;
      ASSERT_EQ(
          Read(HKEY_CURRENT_USER, "Shared\\T" + std::to_string(t), "v" + std::to_string(i), read),
          ERROR_SUCCESS);
      EXPECT_EQ(read.Number, static_cast<uint64_t>(i));
    }
}

TEST_F(RegistryStore, TwoProcessesWritingAtOnceKeepEveryValue) {
  constexpr int cValues = 25;
  // The pipe serves as a starting gate. Nothing is ever written to it; closing its write end is
  // the signal.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (const char* name : {"first", "second"}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit in each path, or it would return into GoogleTest and run
    // the remaining tests a second time.
    if (pid == 0) {
      // The child's own copy of the write end must go, or its read below would never see the end
      // of file.
      close(start[1]);
      char go;
      // Both children wait here until the parent lets them run together.
      if (read(start[0], &go, 1) != 0)
        _exit(3);
      // Creates the key again for each value, so the two processes take turns at the same key and
      // file. The exit codes 1, 2 and 3 tell the parent which step failed.
      for (int i = 0; i < cValues; ++i) {
        TRegKey key;
        if (TRegistry::CreateKey(HKEY_CURRENT_USER, "Shared", KEY_ALL_ACCESS, key) != ERROR_SUCCESS)
          _exit(1);
        if (TRegistry::SetValue(key, std::string(name) + std::to_string(i),
                                TRegistryValue::FromString(name)) != ERROR_SUCCESS)
          _exit(2);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]); // end of file: both children start
  for (pid_t pid : children) {
    int status = 0;
    // Waits for both writers before the parent reads, and leaves no ended child behind.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  TRegKey key;
  ASSERT_EQ(TRegistry::OpenKey(HKEY_CURRENT_USER, "Shared", KEY_READ, key), ERROR_SUCCESS);
  TRegKeyInfo info;
  ASSERT_EQ(TRegistry::QueryInfoKey(key, info), ERROR_SUCCESS);
  // Two writers with 25 values each make 50. Their names start differently, so neither can hide a
  // loss by overwriting the other's value.
  EXPECT_EQ(info.Values, 2u * cValues);
  for (const char* name : {"first", "second"})
    for (int i = 0; i < cValues; ++i) {
      TRegistryValue read;
      ASSERT_EQ(TRegistry::QueryValue(key, std::string(name) + std::to_string(i), read),
                ERROR_SUCCESS);
      EXPECT_EQ(read.Text, name);
    }
}

TEST_F(RegistryStore, CrashMidWriteLeavesThePreviousHiveIntact) {
  Put(HKEY_CURRENT_USER, "Software\\Vendor", "Before", TRegistryValue::FromString("kept"));
  const std::string before = ReadFile(TRegistry::UserHiveFile());

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Set after the fork, so only the child stops after 40 bytes and the parent's own writes go on
    // as usual.
    detail::SetRegistryCrashAfterBytesForTesting(40);
    TRegKey key;
    if (TRegistry::OpenKey(HKEY_CURRENT_USER, "Software\\Vendor", KEY_ALL_ACCESS, key) ==
        ERROR_SUCCESS)
      TRegistry::SetValue(key, "Lost", TRegistryValue::FromString("never saved"));
    _exit(9); // not reached when the crash point works
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // The forced stop ends the child with 0, whereas 9 means that the write ran to its end or was
  // never reached.
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the writer did not stop mid-write";

  // The dead writer's truncated temporary file lies beside the hive.
  bool truncatedFound = false;
  // Looks for names that begin with "Registry.xml.", with the final dot. That leaves out the hive
  // itself, and the lock file is excluded by its extension.
  for (const auto& entry :
       fs::directory_iterator(fs::path(TRegistry::UserHiveFile()).parent_path()))
    if (entry.path().filename().string().rfind("Registry.xml.", 0) == 0 &&
        entry.path().extension() != ".lock") {
      truncatedFound = true;
      // The size equals the crash point, which proves that the writer stopped in the middle and
      // not before or after the write.
      EXPECT_EQ(entry.file_size(), 40u);
    }
  EXPECT_TRUE(truncatedFound);

  // The unfinished data went to another file, so the hive still has its old bytes.
  EXPECT_EQ(ReadFile(TRegistry::UserHiveFile()), before);
  TRegistryValue read;
  ASSERT_EQ(Read(HKEY_CURRENT_USER, "Software\\Vendor", "Before", read), ERROR_SUCCESS);
  EXPECT_EQ(read.Text, "kept");
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\Vendor", "Lost", read), ERROR_FILE_NOT_FOUND);
  // The lock the dead writer held went with it: the next change goes through.
  Put(HKEY_CURRENT_USER, "Software\\Vendor", "After", TRegistryValue::FromDWord(1));
  // The write after the crash must have started from the intact hive and not from an empty one.
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\Vendor", "Before", read), ERROR_SUCCESS);
  // and clears the abandoned temporary file away.
  for (const auto& entry :
       fs::directory_iterator(fs::path(TRegistry::UserHiveFile()).parent_path()))
    EXPECT_TRUE(entry.path().filename() == "Registry.xml" ||
                entry.path().filename() == "Registry.xml.lock")
        << entry.path();
}

} // namespace
} // namespace norvane
