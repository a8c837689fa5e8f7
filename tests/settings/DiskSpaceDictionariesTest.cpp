// Tests of the log-in and item-count dictionaries: passwords never reach the
// settings file in clear, read back through the file, keep the TAB rule for
// empty passwords, older enciphered values are still read and re-saved in the
// new form, altered values are reported and kept; item counts have their
// "Path"/"Files"/"Folders" form; both stay consistent under several threads.
#include "settings/DiskSpaceDictionaries.h"

#include "services/GlobalContainer.h"
#include "services/StandardSwitches.h"
#include "settings/OptionsReaderWriter.h"
#include "tests/settings/SettingsTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using settingstest::ReadText;
using settingstest::TTempFolder;
using settingstest::WriteText;

/// The older crypt provider as the interop utilities register it: a
/// reversible cipher bound to its passphrase, failing on anything else.
class TFakeCryptProvider final : public ICryptProvider {
public:
  // XORs each byte with the passphrase byte at the same position, the passphrase repeating, and
  // writes two lowercase hexadecimal digits for it. Since XOR undoes itself, Decrypt gets the text
  // back with the same passphrase. The passphrase must not be empty because its length is the
  // divisor.
  std::string Encrypt(std::string_view pPlainText, std::string_view pPassphrase) override {
    std::string result = "old:";
    for (size_t i = 0; i < pPlainText.size(); ++i) {
      // The cast to unsigned char matters for bytes above 127: as a negative number the shifted
      // value would index before the start of the digit string.
      const auto byte =
          static_cast<unsigned char>(pPlainText[i] ^ pPassphrase[i % pPassphrase.size()]);
      // The high half goes first. 'l' (0x6c) under a passphrase byte 'a' (0x61) gives 0x0d and is
      // written as "0d".
      result += "0123456789abcdef"[byte >> 4];
      result += "0123456789abcdef"[byte & 15];
    }
    return result;
  }
  // Throws unless the text has the "old:" prefix and the passphrase is the legacy one. Encrypt
  // takes whatever passphrase it is given, so text made with another one cannot be opened here.
  std::string Decrypt(std::string_view pCipherText, std::string_view pPassphrase) override {
    if (!pCipherText.starts_with("old:") || pPassphrase != cUserLoginLegacyPassphrase)
      throw std::runtime_error("cannot decrypt");
    std::string result;
    // Starts behind the four characters of "old:" and takes digits in pairs; the test i + 1 <
    // size() leaves out a lone last digit.
    for (size_t i = 4; i + 1 < pCipherText.size(); i += 2) {
      const int byte = std::stoi(std::string(pCipherText.substr(i, 2)), nullptr, 16);
      // The length of the result so far is the position of the byte being restored, so the
      // passphrase runs in step with Encrypt.
      result += static_cast<char>(byte ^ pPassphrase[result.size() % pPassphrase.size()]);
    }
    return result;
  }
};

// The crypt provider is found through the process-wide container, so it is emptied before and
// after a test. Otherwise a provider registered by one test would let another open older values it
// is meant to fail on.
class DiskSpaceDictionariesTest : public ::testing::Test {
protected:
  void SetUp() override { TVellGlobalContainer::Global().Clear(); }
  void TearDown() override { TVellGlobalContainer::Global().Clear(); }

  // To be called before older values are read. Build follows the registration, and SetUp has left
  // the container empty, so this is the sole crypt provider.
  static void RegisterLegacyCrypt() {
    TVellGlobalContainer::Global().RegisterType<ICryptProvider, TFakeCryptProvider>().AsSingleton();
    TVellGlobalContainer::Global().Build();
  }

  /// The dictionary written into a new storage, as the file's text.
  template <typename D> static std::string Written(D& pDictionary) {
    // The storage gets a root element name and no file path, so the text stays in memory and the
    // file system is not touched apart from the key file.
    TXMLOptionsReaderWriter storage("GlobalOptions");
    pDictionary.WriteProperties(storage, "UserLogins");
    return storage.SaveToString();
  }

  /// Reads the section from the text, the conversion errors collected.
  template <typename D>
  bool ReadFrom(D& pDictionary, const std::string& pXml,
                std::vector<std::string>* pErrors = nullptr) {
    TXMLOptionsReaderWriter storage("GlobalOptions");
    storage.LoadFromString(pXml);
    // The handler takes the exception and does not pass it on, so reading goes on with the next
    // entry. The pointer is captured by value; when it is null the errors are dropped.
    storage.SetOnConvertException([pErrors](std::exception_ptr pError, const std::string&) {
      try {
        std::rethrow_exception(pError);
      } catch (const std::exception& e) {
        if (pErrors)
          pErrors->push_back(e.what());
      }
    });
    return pDictionary.ReadProperties(storage, "UserLogins");
  }

  // Must stay declared before fKeyFile: members are initialized in order of declaration, and the
  // key path is made from this folder.
  TTempFolder fFolder;
  std::string fKeyFile = fFolder.File("settings.key");
};

// A missing key is a test failure with the key named, and the result is then the empty string.
// That keeps a lost entry apart from an entry whose password really is empty.
std::string Get(TUserLoginDictionary& pLogins, const std::string& pKey) {
  std::string value;
  EXPECT_TRUE(pLogins.TryGetValue(pKey, value)) << pKey;
  return value;
}

// Looks at the same data twice: the written text must hold the marker of the new form but no
// password, and a second dictionary with the same key file must get the passwords back.
TEST_F(DiskSpaceDictionariesTest, PasswordsRoundTripThroughTheFileAndNeverAppearInClear) {
  TUserLoginDictionary logins(false, fKeyFile);
  logins.AddOrSetValue("sftp://host/share", "S3cret-Pässwört");
  logins.AddOrSetValue("graph:user@example.org", "another secret");
  logins.AddOrSetValue("smb://empty", "");

  TXMLOptionsReaderWriter storage(fFolder.File("Settings.xml"), "GlobalOptions");
  logins.WriteProperties(storage, "UserLogins");
  // The text has to be on disk here because the second storage below opens the same path by
  // itself.
  storage.EnsureWriteSettings();
  const std::string xml = storage.SaveToString();
  // Looks for the plain ASCII start of the password, so the check does not depend on how the
  // umlauts would be written in the XML.
  EXPECT_EQ(xml.find("S3cret"), std::string::npos);
  EXPECT_EQ(xml.find("another secret"), std::string::npos);
  EXPECT_NE(xml.find("nv1:"), std::string::npos);
  EXPECT_NE(xml.find("TUserLoginDictionary"), std::string::npos);

  TXMLOptionsReaderWriter file(fFolder.File("Settings.xml"), "GlobalOptions");
  TUserLoginDictionary read(false, fKeyFile);
  ASSERT_TRUE(read.ReadProperties(file, "UserLogins"));
  // Three entries: the empty password counts as an entry of its own and is not dropped.
  EXPECT_EQ(read.GetCount(), 3u);
  EXPECT_EQ(Get(read, "sftp://host/share"), "S3cret-Pässwört");
  EXPECT_EQ(Get(read, "graph:user@example.org"), "another secret");
  EXPECT_EQ(Get(read, "smb://empty"), "");
  EXPECT_TRUE(read.UnreadableKeys().empty());
}

TEST_F(DiskSpaceDictionariesTest, EmptyPasswordIsStoredAsTabAndTabReadsBackEmpty) {
  // The TAB stands for an empty password in the file. It is the one form stored without
  // encryption, and it reads back without the key.
  EXPECT_EQ(TUserLoginDictionary::StoredFormOf("", fKeyFile), "\t");
  EXPECT_EQ(TUserLoginDictionary::PasswordOf("\t", fKeyFile), "");
  // A one-character password is no TAB and is encrypted like any other.
  EXPECT_NE(TUserLoginDictionary::StoredFormOf(" ", fKeyFile), "\t");

  // The value is nothing but white space, so this also checks that loading the XML keeps such text
  // and does not trim it to nothing.
  const std::string xml =
      "<GlobalOptions><UserLogins Type=\"TUserLoginDictionary\"><Item><Key>ftp://a</Key>"
      "<Value>\t</Value></Item></UserLogins></GlobalOptions>";
  TUserLoginDictionary logins(false, fKeyFile);
  ASSERT_TRUE(ReadFrom(logins, xml));
  EXPECT_EQ(Get(logins, "ftp://a"), "");

  // Written and read again, the TAB survives the XML text.
  TUserLoginDictionary again(false, fKeyFile);
  ASSERT_TRUE(ReadFrom(again, Written(logins)));
  EXPECT_EQ(Get(again, "ftp://a"), "");
}

TEST_F(DiskSpaceDictionariesTest,
       OlderEncipheredValuesAreReadWithTheCryptProviderAndResavedInTheNewForm) {
  // One object makes the old text by hand, while RegisterLegacyCrypt registers the class for the
  // dictionary. Both work alike because the cipher has no state.
  TFakeCryptProvider crypt;
  const std::string old = crypt.Encrypt("legacy-password", cUserLoginLegacyPassphrase);
  const std::string xml = "<GlobalOptions><UserLogins Type=\"TUserLoginDictionary\"><Item>"
                          "<Key>sp://site</Key><Value>" +
                          old + "</Value></Item></UserLogins></GlobalOptions>";
  RegisterLegacyCrypt();
  TUserLoginDictionary logins(false, fKeyFile);
  ASSERT_TRUE(ReadFrom(logins, xml));
  EXPECT_EQ(Get(logins, "sp://site"), "legacy-password");

  const std::string resaved = Written(logins);
  // The check covers both sides of the conversion: the old text is gone, and the value now has the
  // prefix of the new form.
  EXPECT_EQ(resaved.find(old), std::string::npos);
  EXPECT_NE(resaved.find("nv1:"), std::string::npos);

  // The new form needs no crypt provider any more.
  TVellGlobalContainer::Global().Clear();
  TUserLoginDictionary again(false, fKeyFile);
  ASSERT_TRUE(ReadFrom(again, resaved));
  EXPECT_EQ(Get(again, "sp://site"), "legacy-password");
}

// Two values fail for different reasons, one altered and one without a crypt provider, next to one
// that is fine. The failures must not stop the good value from being read, nor lose their stored
// texts on the next write.
TEST_F(DiskSpaceDictionariesTest, UnreadableValuesAreReportedAndWrittenBackUnchanged) {
  TUserLoginDictionary source(false, fKeyFile);
  source.AddOrSetValue("sftp://altered", "will be altered");
  source.AddOrSetValue("sftp://intact", "intact");
  std::string xml = Written(source);
  // Alter one hexadecimal digit of the first encrypted value.
  const size_t at = xml.find("nv1:");
  ASSERT_NE(at, std::string::npos);
  // The prefix takes four characters, so offset 10 lies in the encrypted part. A '0' becomes '1'
  // and anything else becomes '0', so the text is sure to differ.
  const size_t digit = at + 10;
  xml[digit] = xml[digit] == '0' ? '1' : '0';
  // An older value without crypt provider cannot be opened either.
  const std::string legacy = TFakeCryptProvider().Encrypt("x", cUserLoginLegacyPassphrase);
  xml.insert(xml.find("</UserLogins>"),
             "<Item><Key>sp://legacy</Key><Value>" + legacy + "</Value></Item>");

  TUserLoginDictionary logins(false, fKeyFile);
  std::vector<std::string> errors;
  ASSERT_TRUE(ReadFrom(logins, xml, &errors));
  EXPECT_EQ(errors.size(), 2u);
  // An error message may end up in a log, so it must not quote the password.
  for (const std::string& error : errors)
    EXPECT_EQ(error.find("will be altered"), std::string::npos) << error;
  // Unreadable entries are kept apart: the count covers the one value that could be opened.
  EXPECT_EQ(logins.GetCount(), 1u);
  std::vector<std::string> unreadable = logins.UnreadableKeys();
  // Sorted because the order of the unreadable keys is not part of what is tested.
  std::sort(unreadable.begin(), unreadable.end());
  EXPECT_EQ(unreadable, (std::vector<std::string>{"sftp://altered", "sp://legacy"}));
  // The other value is read as usual.
  std::string intact;
  ASSERT_TRUE(logins.TryGetValue("sftp://intact", intact));
  EXPECT_EQ(intact, "intact");

  // Written again, the stored texts are kept as they were.
  const std::string rewritten = Written(logins);
  // The alteration left the prefix alone, so the first "nv1:" is still that of the altered value,
  // which runs up to the '<' of its closing tag.
  const size_t valueStart = xml.find("nv1:");
  const std::string alteredValue = xml.substr(valueStart, xml.find('<', valueStart) - valueStart);
  EXPECT_NE(rewritten.find(alteredValue), std::string::npos);
  EXPECT_NE(rewritten.find(legacy), std::string::npos);

  // A new password for the identifier replaces the kept text.
  logins.AddOrSetValue("sp://legacy", "fresh");
  EXPECT_EQ(Written(logins).find(legacy), std::string::npos);
  // Remove returns true although this key has no readable password: it also takes keys whose
  // stored text was merely kept.
  EXPECT_TRUE(logins.Remove("sftp://altered"));
  EXPECT_TRUE(logins.UnreadableKeys().empty());
  EXPECT_EQ(Written(logins).find(alteredValue), std::string::npos);
}

TEST_F(DiskSpaceDictionariesTest, ValuesWrittenWithAnotherKeyAreNotOpened) {
  TUserLoginDictionary source(false, fKeyFile);
  source.AddOrSetValue("sftp://a", "secret");
  const std::string xml = Written(source);
  TUserLoginDictionary other(false, fFolder.File("other.key"));
  std::vector<std::string> errors;
  // False because no value could be read. In the test above the result is true with two failures,
  // since one entry was good.
  EXPECT_FALSE(ReadFrom(other, xml, &errors));
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_FALSE(other.ContainsKey("sftp://a"));
  EXPECT_EQ(other.UnreadableKeys(), std::vector<std::string>{"sftp://a"});
}

// Four readers look up eight known logins while one writer reloads, writes, adds and removes. A
// key may be missing for a moment, but a value that is found must belong to its key.
TEST_F(DiskSpaceDictionariesTest, LoginsStayConsistentWhileWorkersReadAndTheSettingsChange) {
  TUserLoginDictionary logins(false, fKeyFile);
  for (int i = 0; i < 8; ++i)
    logins.AddOrSetValue("host" + std::to_string(i), "pw" + std::to_string(i));
  const std::string xml = Written(logins);

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        for (int i = 0; i < 8; ++i) {
          std::string value;
          if (logins.TryGetValue("host" + std::to_string(i), value) &&
              value != "pw" + std::to_string(i))
            ++wrong;
        }
      }
    });
  std::thread writer([&] {
    for (int round = 0; round < 20; ++round) {
      TXMLOptionsReaderWriter storage("GlobalOptions");
      storage.LoadFromString(xml);
      logins.ReadProperties(storage, "UserLogins");
      logins.AddOrSetValue("extra", "x");
      TXMLOptionsReaderWriter out("GlobalOptions");
      logins.WriteProperties(out, "UserLogins");
      logins.Remove("extra");
    }
  });
  // The order matters: the readers loop until stop is set, so the writer is joined first, then the
  // flag is set, then the readers are joined.
  writer.join();
  stop = true;
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(wrong.load(), 0);
  // Each round takes "extra" out again at its end, so the eight loaded logins remain.
  EXPECT_EQ(logins.GetCount(), 8u);
}

// ---------------------------------------------------------------------------
// Estimated item counts

TEST_F(DiskSpaceDictionariesTest, ItemCountsAreStoredAsPathFilesAndFolders) {
  TEstimatedItemCountDictionary counts;
  // The number of files is above 4294967295, so a count cut to 32 bits would show up.
  counts.AddOrSetValue("/home/user", TItemCount{123456789012, 4567});
  counts.AddOrSetValue("/mnt/Ünïcode path", TItemCount{0, 1});

  TXMLOptionsReaderWriter storage("GlobalOptions");
  counts.WriteProperties(storage, "EstimatedItemCount");
  const std::string xml = storage.SaveToString();
  EXPECT_NE(xml.find("<Path>/home/user</Path>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Files>123456789012</Files>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Folders>4567</Folders>"), std::string::npos) << xml;
  // Unlike the logins, which use "Key" and "Value", item counts name their fields.
  EXPECT_EQ(xml.find("<Key>"), std::string::npos) << xml;

  TXMLOptionsReaderWriter loaded("GlobalOptions");
  loaded.LoadFromString(xml);
  TEstimatedItemCountDictionary read;
  ASSERT_TRUE(read.ReadProperties(loaded, "EstimatedItemCount"));
  TItemCount value;
  ASSERT_TRUE(read.TryGetValue("/home/user", value));
  EXPECT_EQ(value, (TItemCount{123456789012, 4567}));
  ASSERT_TRUE(read.TryGetValue("/mnt/Ünïcode path", value));
  EXPECT_EQ(value, (TItemCount{0, 1}));
}

TEST_F(DiskSpaceDictionariesTest, ItemCountEntriesThatCannotBeReadAreSkipped) {
  const std::string xml =
      "<GlobalOptions><EstimatedItemCount Type=\"TEstimatedItemCountDictionary\">"
      "<Item><Path>/good</Path><Files>10</Files><Folders>2</Folders></Item>"
      "<Item><Path>/bad-number</Path><Files>ten</Files><Folders>2</Folders></Item>"
      "<Item><Path>/no-folders</Path><Files>1</Files></Item>"
      "<Item><Files>1</Files><Folders>1</Folders></Item>"
      "<Item><Path>/also-good</Path><Files>0</Files><Folders>0</Folders></Item>"
      "</EstimatedItemCount></GlobalOptions>";
  TXMLOptionsReaderWriter storage("GlobalOptions");
  storage.LoadFromString(xml);
  // An empty handler swallows the conversion errors, as for the number "ten", so reading goes on.
  storage.SetOnConvertException([](std::exception_ptr, const std::string&) {});
  TEstimatedItemCountDictionary counts;
  ASSERT_TRUE(counts.ReadProperties(storage, "EstimatedItemCount"));
  // Of five entries, three are dropped: one with a bad number, one without folders and one without
  // a path. Zero counts are valid, so "/also-good" stays.
  EXPECT_EQ(counts.GetCount(), 2u);
  EXPECT_TRUE(counts.ContainsKey("/good"));
  EXPECT_TRUE(counts.ContainsKey("/also-good"));
}

// Here the test's own thread changes the dictionary while four workers read. As "/root" has the
// same count in the file and in memory, a different value found for it means a torn or mixed read.
TEST_F(DiskSpaceDictionariesTest, ItemCountsCanBeReadByWorkersWhileTheSettingsAreRead) {
  TEstimatedItemCountDictionary counts;
  counts.AddOrSetValue("/root", TItemCount{5, 6});
  TXMLOptionsReaderWriter source("GlobalOptions");
  counts.WriteProperties(source, "EstimatedItemCount");
  const std::string xml = source.SaveToString();

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        TItemCount value;
        if (counts.TryGetValue("/root", value) && !(value == TItemCount{5, 6}))
          ++wrong;
      }
    });
  for (int round = 0; round < 50; ++round) {
    TXMLOptionsReaderWriter storage("GlobalOptions");
    storage.LoadFromString(xml);
    counts.ReadProperties(storage, "EstimatedItemCount");
    counts.AddOrSetValue("/other", TItemCount{1, 1});
  }
  stop = true;
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(DiskSpaceDictionariesTest, RegisteredClassesAreCreatedFromTheirStoredType) {
  // Registration must come before Create, which makes an object from the type name found in the
  // file's "Type" attribute.
  RegisterDiskSpaceDictionaryClasses();
  EXPECT_NE(std::dynamic_pointer_cast<TUserLoginDictionary>(
                TSerializableClassRegistry::Create("TUserLoginDictionary")),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<TEstimatedItemCountDictionary>(
                TSerializableClassRegistry::Create("TEstimatedItemCountDictionary")),
            nullptr);
}

} // namespace
} // namespace norvane
