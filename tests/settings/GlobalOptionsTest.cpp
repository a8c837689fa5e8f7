// Tests of the settings component: where the file lies, reading and writing a
// derived settings class through Settings.xml, damaged files, versions,
// batched change notification from several threads, the command line's save
// policy, factory reset with registered objects, import, the object/XML
// helpers, the services' install points, and the storage's exclusive use and
// changed-file check.
#include "settings/GlobalOptions.h"

#include "foundation/Exceptions.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/Product.h"
#include "foundation/Streams.h"
#include "foundation/Version.h"
#include "platform/Registry.h"
#include "services/CommandLineParser.h"
#include "services/Localization.h"
#include "services/MessageManager.h"
#include "services/StandardSwitches.h"
#include "settings/OptionsReaderWriter.h"
#include "tests/settings/SettingsTestSupport.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <pugixml.hpp>
#include <sodium.h>
#include <fmt/format.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Exercises the settings object from outside: each fixture test builds one or more objects on a
// file in a temporary folder, changes or reads values, and then checks the object, the XML on disk
// or the recorded callbacks. Small local classes publish their members through class info tables,
// and the settings code reads, writes, resets and validates by those tables. Much of what is
// touched belongs to the process (the instance pointer, the error dialog, environment variables,
// the no-GUI flag), so the fixture sets it up before a test and puts it back afterwards. Several
// checks depend on when an object dies, which is why inner blocks and explicit resets end
// lifetimes at chosen points. The save policy depends on the command line, so those cases run this
// same program again as a child process.
extern char** environ;

namespace norvane {
namespace {

namespace fs = std::filesystem;

using TFolder = settingstest::TTempFolder;

using settingstest::ReadText;
using settingstest::WriteText;

/// A small settings layer: a few published values of different kinds and
/// setters that report their update level.
class TTestOptions : public TVellGlobalOptions {
public:
  using TVellGlobalOptions::ReadProperties;
  using TVellGlobalOptions::TVellGlobalOptions;

  // The table is built on the first call and shared from then on. Its names serve as XML element
  // names, registry value names and command-line switches, so renaming one changes all three.
  // Count goes through its setter and therefore notifies when it is read; the other entries are
  // plain fields and are set silently. Passing the base's table is what brings in inherited
  // properties such as Language.
  static const TClassInfo& StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TTestOptions>("TTestOptions", &TVellGlobalOptions::StaticClassInfo())
            .Property("Count", &TTestOptions::GetCount, &TTestOptions::SetCount)
            .Field("Title", &TTestOptions::fTitle)
            .Field("Enabled", &TTestOptions::fEnabled)
            .Field("Ratio", &TTestOptions::fRatio)
            .Field("Level", &TTestOptions::fLevel)
            .Build();
    return info;
  }
  // The override lets base class code holding a plain settings reference find this table; the
  // file's Type attribute becomes TTestOptions through it.
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  // The base sets its defaults first. The values here differ from the member initializers, for
  // example 7 against 0 for the count, so a test can tell defaults that were applied from an
  // object that was merely constructed.
  void InitializeDefaults() override {
    TVellGlobalOptions::InitializeDefaults();
    fCount = 7;
    fTitle = "default";
    fEnabled = true;
    fRatio = 0.5;
    fLevel = TUpdateLevel::ualQuick;
  }
  // Calls are recorded rather than acted on, so tests can check both how often a version change
  // was reported and which version was passed.
  void VersionChanged(const TVersion& pOldVersion) override {
    fVersionChanges.push_back(pOldVersion);
  }

  int32_t GetCount() const { return fCount; }
  // Setting the present value again returns before the notification. Tests that expect a ualFull
  // report must therefore pass a number other than the current one, which is 7 after the defaults.
  void SetCount(int32_t pValue) {
    if (pValue == fCount)
      return;
    fCount = pValue;
    Changed(TUpdateLevel::ualFull);
  }

  // This and the fields below are public so that tests can change or inspect them without going
  // through a setter and its notification.
  int32_t fCount = 0;
  std::string fTitle;
  bool fEnabled = false;
  double fRatio = 0;
  TUpdateLevel fLevel = TUpdateLevel::ualRepaint;
  std::vector<TVersion> fVersionChanges;
};

/// An object of another class that registers with the settings.
class TPanelState : public IRttiObject {
public:
  // With nullptr as base the table holds just these two fields. The class is unrelated to the
  // settings classes, so its values reach the file only by registration or the object helpers.
  static const TClassInfo& StaticClassInfo() {
    static const TClassInfo info = TClassBuilder<TPanelState>("TPanelState", nullptr)
                                       .Field("Width", &TPanelState::fWidth)
                                       .Field("Caption", &TPanelState::fCaption)
                                       .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  // The object's own name, not its class name, becomes the XML element when it is written alone:
  // the text starts with <Panel, while the class name appears in the Type attribute.
  std::string GetObjectName() const override { return "Panel"; }

  // Both initial values double as the expected results after a factory reset, so changing them
  // means changing that test too.
  int32_t fWidth = 100;
  std::string fCaption = "Files";
};

/// An object that says whether its value is valid.
class TCheckedValue : public IRttiObject, public IValidate {
public:
  static const TClassInfo& StaticClassInfo() {
    static const TClassInfo info = TClassBuilder<TCheckedValue>("TCheckedValue", nullptr)
                                       .Field("Value", &TCheckedValue::fValue)
                                       .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  // Zero counts as valid, so a newly made object passes and a test has to set a negative value,
  // such as -1, to make validation fail.
  bool IsValid() override { return fValue >= 0; }
  // The text is computed from the present value on each call, so it is empty again as soon as the
  // value is valid, without any reset.
  std::string ErrorMessage() override {
    return fValue >= 0 ? std::string() : "Value must not be negative";
  }
  int32_t fValue = 0;
};

/// Settings holding a validated object.
class TCheckedOptions : public TVellGlobalOptions {
public:
  using TVellGlobalOptions::TVellGlobalOptions;
  // The checked object is published as a field, and this is how validation of the settings can
  // find it. Without the entry the object would be an ordinary member unknown to the table.
  static const TClassInfo& StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TCheckedOptions>("TCheckedOptions", &TVellGlobalOptions::StaticClassInfo())
            .Field("Checked", &TCheckedOptions::fChecked)
            .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  std::shared_ptr<TCheckedValue> fChecked = std::make_shared<TCheckedValue>();
};

// By default nothing is read at construction and nothing is saved by policy at destruction. A test
// can thus take a settings file that appears as the result of its own write, and pass true for
// pRead when the file's values are to be loaded at once.
TGlobalOptionsConfig Config(const std::string& pFile, bool pRead = false,
                            TSaveBeforeDestroy pSave = TSaveBeforeDestroy::sbdNever) {
  return TGlobalOptionsConfig::Create(pFile, pSave, 0, pRead);
}

/// Records what the error dialog was asked to show.
class TFakeErrorDialog : public IErrorDialog {
public:
  // The lock allows reports from several threads. The additional message is put directly before
  // the exception text with no separator, so expected strings in the tests have to match that
  // joined form.
  int ShowError(const Exception& pException, std::string_view pAdditionalMessage, bool) override {
    std::lock_guard lock(fMutex);
    fShown.push_back(std::string(pAdditionalMessage) + pException.what());
    return 0;
  }
  // Returns a copy made under the lock, so a caller can compare it while further errors are being
  // added.
  std::vector<std::string> Shown() {
    std::lock_guard lock(fMutex);
    return fShown;
  }

private:
  std::mutex fMutex;
  std::vector<std::string> fShown;
};

// Gives each test its own folder and configuration home, a recording error dialog and an empty
// instance slot. The tests share one process, so whatever SetUp replaces is restored by TearDown,
// and a new piece of process-wide state used here needs the same pair of steps.
class GlobalOptionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied at once because a later setenv may invalidate the pointer from getenv.
    // An unset variable leaves the optional empty, which is different from a variable set to empty
    // text.
    if (old)
      fOldConfigHome = old;
    fs::create_directories(fFolder.Path() / "config");
    setenv("XDG_CONFIG_HOME", (fFolder.Path() / "config").c_str(), 1);
    // The data path is cached, so it must be dropped after the environment variable changes;
    // otherwise paths computed for an earlier configuration home would still be used.
    TLocalUNCPaths::InvalidateCommonAppDataPath();
    TProcessState::SetNoGui(false);
    // Errors are collected here instead of opening a dialog that would wait for a user.
    SetErrorDialog(fDialog);
    RegisterSettingsClasses();
    // A settings object another test left as the process's instance steps
    // aside, so the first object made here becomes it.
    fPreviousInstance = TVellGlobalOptions::Instance();
    // With the slot emptied, the first settings object a test creates becomes the instance, which
    // the instance, command-line and language tests rely on.
    TVellGlobalOptions::SetInstance(nullptr);
  }
  void TearDown() override {
    // This runs after the test body's local settings objects are gone, so the pointer put back is
    // the one SetUp found and not one of this test's objects.
    TVellGlobalOptions::SetInstance(fPreviousInstance);
    SetErrorDialog(nullptr);
    // The handler is process-wide and may refer to a test's local variables by reference, so it
    // must not stay installed for later tests.
    TVellGlobalOptions::SetOnDamagedSettingsFile(nullptr);
    if (fOldConfigHome)
      setenv("XDG_CONFIG_HOME", fOldConfigHome->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    // The environment is restored first and the cached path dropped second, so the next lookup is
    // made with the restored value.
    TLocalUNCPaths::InvalidateCommonAppDataPath();
    TProcessState::SetNoGui(false);
  }

  // The name contains a folder, so the settings use it unchanged and do not search beside the
  // program or in the data folder.
  std::string SettingsFile() const { return fFolder.File("Settings.xml"); }

  TFolder fFolder;
  // Empty means the variable was not set at the start, and TearDown then removes it instead of
  // setting it.
  std::optional<std::string> fOldConfigHome;
  TVellGlobalOptions* fPreviousInstance = nullptr;
  std::shared_ptr<TFakeErrorDialog> fDialog = std::make_shared<TFakeErrorDialog>();
};

// --- reading without a file, file location ---------------------------------------

TEST_F(GlobalOptionsTest, WithoutFileAndRegistryValuesReadOptionsFindsNothingAndChangesNothing) {
  // The configuration does not ask for a read, so the test decides when reading happens and can
  // observe its result.
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  // 42 is neither the default 7 nor the initial 0, so both a reset to defaults and a stray read
  // would show up.
  options->fCount = 42;
  EXPECT_FALSE(options->ReadOptions(false));
  EXPECT_EQ(options->fCount, 42);
  EXPECT_TRUE(options->fVersionChanges.empty()) << "the registry reader creates no XML storage";
  EXPECT_FALSE(fs::exists(SettingsFile()));

  // The first writer while the file is still missing reports the invalid version.
  options->WriteOptions();
  // The count is asserted, not just expected, because the next line indexes the first element.
  ASSERT_EQ(options->fVersionChanges.size(), 1u);
  EXPECT_FALSE(options->fVersionChanges[0].IsValid());
  EXPECT_TRUE(fs::exists(SettingsFile()));
}

// A setup kept to be installed when the program ends is handed to the
// package manager (a stand-in pkexec on PATH) as the settings go, and only
// when its signature, kept beside it, verifies with the settings' key; a
// setup changed since is deleted and nothing starts.
TEST_F(GlobalOptionsTest, TheSetupKeptForTheEndIsInstalledOnlyWhenItsSignatureVerifies) {
  // libsodium has to be initialised before other calls; a negative result means failure, while 0
  // and 1 both mean it is ready.
  ASSERT_GE(::sodium_init(), 0);
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  ::crypto_sign_keypair(publicKey, secretKey);
  // The settings take the public key as text, two lower-case hexadecimal digits for each byte; the
  // width of two keeps leading zeros, so the byte 10 becomes 0a.
  std::string hex;
  for (unsigned char byte : publicKey)
    hex += fmt::format("{:02x}", byte);
  const std::string bin = fFolder.File("bin");
  fs::create_directories(bin);
  // The script finds its last argument whatever their number: with three arguments, the eval line
  // runs last=${3}. It then copies that file to installed.deb, so the copy proves both that the
  // program was started and which package it was given.
  WriteText(bin + "/pkexec", "#!/bin/sh\neval last=\\${$#}\ncp \"$last\" '" + bin +
                                 "/installed.deb'\n");
  fs::permissions(bin + "/pkexec", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::string oldPath = path ? path : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  // The changed setup goes first. Were the order reversed, installed.deb from the successful pass
  // would still be there and the check that nothing was started would fail.
  for (const bool changed : {true, false}) {
    SCOPED_TRACE(changed);
    const std::string setup = fFolder.File("Norvane-Setup.deb");
    const std::string content = "!<arch>\ndebian-binary   the package";
    WriteText(setup, content);
    // The detached signature covers the content as first written. In the changed pass the package
    // is extended afterwards while the signature file stays, so the two no longer match.
    unsigned char signature[crypto_sign_BYTES];
    ::crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(content.data()),
                           content.size(), secretKey);
    WriteText(setup + ".sig", std::string(reinterpret_cast<char*>(signature), sizeof signature));
    if (changed)
      WriteText(setup, content + " and more");
    {
      // The block ends the object's life, and that starts the installation. The checks right after
      // it also require the package manager's work to be finished when the destructor returns.
      auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
      options->GetCheckForUpdateOptions()->SetSetupSigningKey(hex);
      options->SetInstallerFullPath(setup);
      options->SetInstallerParameters("/AUTOUPDATE /LANG=en");
    }
    // An unchanged setup is copied and kept, while a changed one is neither copied nor left on
    // disk.
    EXPECT_EQ(fs::exists(bin + "/installed.deb"), !changed);
    EXPECT_EQ(fs::exists(setup), !changed) << "a setup that does not verify is deleted";
    if (!changed)
      EXPECT_EQ(ReadText(bin + "/installed.deb"), content);
  }
  setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(GlobalOptionsTest, BareFileNameIsBesideTheProgramWhenThereElseInTheAppDataFolder) {
  // The process id keeps the name distinct between test programs running at the same time, since
  // the file is placed in the program's own folder, which they share.
  const std::string name = "GlobalOptionsTest-" + std::to_string(getpid()) + ".xml";
  const fs::path beside = fs::path(TVersion::ExecutingFile()).parent_path() / name;
  {
    // No such file lies beside the program yet, so the name resolves to the data folder under the
    // temporary configuration home.
    auto options = TVellGlobalOptions::New<TTestOptions>(Config(name));
    const std::string expected = TLocalUNCPaths::GetAppDataPath() + name;
    EXPECT_EQ(options->GetXMLFileName(), expected);
    EXPECT_TRUE(options->GetXMLFileName().starts_with((fFolder.Path() / "config").string()))
        << options->GetXMLFileName();
  }
  WriteText(beside.string(), "<GlobalOptions/>");
  {
    // A new object is needed to see the file that now exists beside the program; the previous one
    // was created before it.
    auto options = TVellGlobalOptions::New<TTestOptions>(Config(name));
    EXPECT_EQ(options->GetXMLFileName(), beside.string());
  }
  // The program's folder is outside the temporary folder, so the file has to be removed by hand.
  fs::remove(beside);
  // A name with a folder is used as it is.
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  EXPECT_EQ(options->GetXMLFileName(), SettingsFile());
}

// --- round trip, versions ---------------------------------------------------------

TEST_F(GlobalOptionsTest, DerivedClassRoundTripsThroughSettingsFile) {
  // The title mixes Latin and Hebrew letters, markup characters, a right-to-left mark, outer
  // spaces and a control character. It must come back byte for byte, although a raw control
  // character makes a file count as damaged, as the damaged-file test shows.
  const std::string title =
      std::string("K\xC3\xB6ln \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D") + "\x01<&>\xE2\x80\x8F" + " end ";
  {
    // Every field gets a value other than its default, so a value that is skipped on writing or
    // reading would come back as the default and be noticed.
    auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
    options->SetCount(-3);
    options->fTitle = title;
    options->fEnabled = false;
    options->fRatio = 1.25;
    options->fLevel = TUpdateLevel::ualConfigChanged;
    options->WriteOptions();
  }
  // The file is parsed with pugixml directly, so the layout is checked independently of the
  // settings' own reader, which could hide an error made the same way on both sides.
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(SettingsFile().c_str()));
  pugi::xml_node root = document.document_element();
  EXPECT_STREQ(root.name(), "GlobalOptions");
  EXPECT_STREQ(root.attribute("Version").value(), "2.0.0.0");
  EXPECT_EQ(TVersion::Parse(root.attribute("AppVersion").value()),
            TVersion::Parse(TVersion::ProgramVersionText()));
  // Three dots mean four number groups, so the full version is written and not a shortened form.
  EXPECT_EQ(std::count(root.attribute("AppVersion").value(),
                       root.attribute("AppVersion").value() +
                           std::strlen(root.attribute("AppVersion").value()),
                       '.'),
            3);
  EXPECT_STREQ(root.attribute("Type").value(), "TTestOptions");
  EXPECT_STREQ(root.child("Count").text().get(), "-3");
  EXPECT_TRUE(root.child("Language")) << "the base's one published property";

  // The new object reads during construction because pRead is true; it shares nothing with the
  // writer but the file.
  auto read = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile(), true));
  EXPECT_EQ(read->fCount, -3);
  EXPECT_EQ(read->fTitle, title);
  EXPECT_FALSE(read->fEnabled);
  EXPECT_DOUBLE_EQ(read->fRatio, 1.25);
  EXPECT_EQ(read->fLevel, TUpdateLevel::ualConfigChanged);
  EXPECT_EQ(read->GetLastReadVersion(), TVersion::Create(2, 0, 0, 0));
  EXPECT_TRUE(read->fVersionChanges.empty()) << "written by this program's version";
  EXPECT_NE(read->GetLastReadTime(), 0);
}

TEST_F(GlobalOptionsTest, VersionsReadAsDottedTextAndAsTheOldNumbers) {
  struct TCase {
    const char* version;
    const char* appVersion;
    TVersion expectedVersion;
    TVersion expectedAppVersion;
  };
  const std::vector<TCase> cases = {
      {"2.1", "9.15", TVersion::Create(2, 1, 0, 0), TVersion::Create(9, 1, 5, 0)},
      {"4", "3.1", TVersion::Create(4, 0, 0, 0), TVersion::Create(3, 1, 0, 0)},
      // 3.10 stays 3.10: the old number form made it 4.0.
      {"4.0.0.0", "3.10.0.0", TVersion::Create(4, 0, 0, 0), TVersion::Create(3, 10, 0, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.appVersion);
    WriteText(SettingsFile(), fmt::format("<GlobalOptions Version=\"{}\" AppVersion=\"{}\" "
                                          "Type=\"TTestOptions\"><Count>11</Count></GlobalOptions>",
                                          c.version, c.appVersion));
    // Reading takes place in construction, so the version change has already been recorded when
    // the checks start.
    auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile(), true));
    EXPECT_EQ(options->fCount, 11);
    EXPECT_EQ(options->GetLastReadVersion(), c.expectedVersion);
    EXPECT_EQ(options->GetLastReadAppVersion(), c.expectedAppVersion);
    ASSERT_EQ(options->fVersionChanges.size(), 1u) << "another program version wrote the file";
    // The program version from the file is passed on, not the format version, which the Version
    // attribute holds separately.
    EXPECT_EQ(options->fVersionChanges[0], c.expectedAppVersion);
  }
  // Without the attribute the version is the current one.
  WriteText(SettingsFile(), "<GlobalOptions><Count>12</Count></GlobalOptions>");
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile(), true));
  EXPECT_EQ(options->GetLastReadVersion(), options->GetCurrentVersion());
  // Without AppVersion there is nothing to fall back on, so the value is invalid, whereas the
  // format version is filled in with the current one.
  EXPECT_FALSE(options->GetLastReadAppVersion().IsValid());
}

// --- damaged files ----------------------------------------------------------------

TEST_F(GlobalOptionsTest, DamagedSettingsFileLoadsDefaultsIsKeptAsideAndIsNotSavedOver) {
  struct TCase {
    const char* name;
    std::string content;
  };
  // The three contents fail in different ways: the markup stops inside a tag, character 2 is not
  // allowed in XML 1.0, and the byte C3 begins a two-byte UTF-8 sequence that 28 cannot complete.
  // All hold a readable Count of 5 before the damage.
  const std::vector<TCase> cases = {
      {"truncated", "<?xml version=\"1.0\"?>\n<GlobalOptions><Count>5</Count><Tit"},
      {"invalid character", "<GlobalOptions><Count>5</Count><Title>a\x02z</Title></GlobalOptions>"},
      {"not UTF-8", "<GlobalOptions><Count>5</Count><Title>\xC3\x28</Title></GlobalOptions>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case lets the test expect exactly one set-aside file, with none left from
    // the case before.
    TFolder folder;
    const std::string file = folder.File("Settings.xml");
    WriteText(file, c.content);
    std::vector<std::string> told;
    // The handler is installed before the object is made, because the damage is found while
    // construction reads the file.
    TVellGlobalOptions::SetOnDamagedSettingsFile(
        [&](const std::string& pFile, const std::string& pKeptAs, const std::string&) {
          told.push_back(pFile + "|" + pKeptAs);
        });
    {
      auto options = TVellGlobalOptions::New<TTestOptions>(Config(file, true));
      // The count is 7 and not 5: values standing before the damaged place are not taken over
      // either, so the settings are never a mixture of both.
      EXPECT_EQ(options->fCount, 7) << "defaults";
      EXPECT_EQ(options->fTitle, "default");
      // 8 differs from the damaged file's 5 and from the default 7, so reading it back later can
      // only mean that this save reached the disk.
      options->SetCount(8);
      options->WriteOptions();
    }
    // The damaged file is found by prefix, since the rest of its name is chosen by the settings.
    std::vector<std::string> kept = folder.NamesStartingWith("Settings.xml.corrupt-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadText(folder.File(kept[0])), c.content) << "nothing of the old file is lost";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], file + "|" + folder.File(kept[0]));
    auto read = TVellGlobalOptions::New<TTestOptions>(Config(file, true));
    EXPECT_EQ(read->fCount, 8) << "the next save wrote a new file";
  }
}

TEST_F(GlobalOptionsTest, ValueOfTheWrongTypeKeepsItsDefaultAndTheOthersAreRead) {
  WriteText(SettingsFile(), "<GlobalOptions><Count>many</Count><Enabled>perhaps</Enabled>"
                            "<Ratio>x</Ratio><Title>ok</Title></GlobalOptions>");
  std::vector<std::string> reported;
  // Created without reading, so that the conversion handler is in place before ReadOptions meets
  // the wrong values.
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  options->SetOnConvertException(
      [&](std::exception_ptr, const std::string& pName) { reported.push_back(pName); });
  EXPECT_TRUE(options->ReadOptions(false));
  EXPECT_EQ(options->fCount, 7);
  EXPECT_TRUE(options->fEnabled);
  EXPECT_DOUBLE_EQ(options->fRatio, 0.5);
  EXPECT_EQ(options->fTitle, "ok");
  // Sorting makes the comparison independent of the order in which the properties are read.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{"Count", "Enabled", "Ratio"}));
  EXPECT_TRUE(fs::exists(SettingsFile())) << "a wrong value does not make the file damaged";
}

// --- change notification -----------------------------------------------------------

class TLevels {
public:
  // Locked because the threaded test may deliver notifications from any of its threads.
  void Add(TUpdateLevel pLevel) {
    std::lock_guard lock(fMutex);
    fLevels.push_back(pLevel);
  }
  // Hands out a copy, so the lock is not held while a test compares the list.
  std::vector<TUpdateLevel> Get() {
    std::lock_guard lock(fMutex);
    return fLevels;
  }

private:
  std::mutex fMutex;
  std::vector<TUpdateLevel> fLevels;
};

TEST_F(GlobalOptionsTest, BatchReportsItsHeaviestLevelOnceAtTheOuterEnd) {
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  TLevels levels;
  // The cookie identifies this handler and is needed at the end of the test to remove it.
  size_t cookie = options->AddChangeHandler([&](TVellGlobalOptions& pSender, TUpdateLevel pLevel) {
    EXPECT_EQ(&pSender, options.get());
    levels.Add(pLevel);
  });

  options->BeginUpdate();
  options->Changed(TUpdateLevel::ualQuick);
  options->Changed(TUpdateLevel::ualRepaint);
  EXPECT_TRUE(levels.Get().empty());
  options->EndUpdate();
  // Of the two changes ualQuick is the heavier, so it is reported although ualRepaint came later;
  // the last level does not win.
  EXPECT_EQ(levels.Get(), std::vector<TUpdateLevel>{TUpdateLevel::ualQuick});

  // Nested: once, at the outer end; the level starts light again afterwards.
  options->BeginUpdate();
  options->BeginUpdate();
  options->SetCount(99); // ualFull
  options->EndUpdate();
  // Still the single entry from the first batch: the inner end lowers the nesting without
  // reporting.
  EXPECT_EQ(levels.Get().size(), 1u);
  options->EndUpdate();
  // A batch with no change in it reports too, at ualRepaint. This also shows that the ualFull of
  // the batch before was not carried over.
  options->BeginUpdate();
  options->EndUpdate();
  // Outside a batch the change is reported at once, which adds the fourth entry below.
  options->Changed(TUpdateLevel::ualQuick);
  EXPECT_EQ(levels.Get(),
            (std::vector<TUpdateLevel>{TUpdateLevel::ualQuick, TUpdateLevel::ualFull,
                                       TUpdateLevel::ualRepaint, TUpdateLevel::ualQuick}));

  // An EndUpdate without BeginUpdate does not unbalance later batches.
  options->EndUpdate();
  options->BeginUpdate();
  options->Changed(TUpdateLevel::ualFull);
  // Still four: the unmatched EndUpdate reported nothing, and this batch holds its change back.
  // Had the nesting gone below zero, BeginUpdate would only have brought it back to zero and the
  // change would have been reported here.
  EXPECT_EQ(levels.Get().size(), 4u);
  options->EndUpdate();
  EXPECT_EQ(levels.Get().size(), 5u);

  options->RemoveChangeHandler(cookie);
  options->Changed(TUpdateLevel::ualFull);
  EXPECT_EQ(levels.Get().size(), 5u);
}

TEST_F(GlobalOptionsTest, BatchesFromSeveralThreadsReportOnceWithTheHeaviestLevel) {
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  TLevels levels;
  options->AddChangeHandler([&](TVellGlobalOptions&, TUpdateLevel pLevel) { levels.Add(pLevel); });
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    // The barrier resets itself after all eight threads have arrived, so one object serves both
    // waiting points of a round.
    std::barrier allInside(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // This outer batch stays open until the second barrier, so the inner end in any thread
        // cannot bring the shared nesting to zero.
        options->BeginUpdate();
        allInside.arrive_and_wait(); // every batch is open before any ends
        options->BeginUpdate();
        // The eight threads use the values 0, 1, 2, 0, 1, 2, 0, 1, so lighter levels arrive mixed
        // and in no fixed order.
        options->Changed(static_cast<TUpdateLevel>(t % 3));
        options->EndUpdate();
        // One thread alone reports the heaviest level, after its inner batch has ended; the others
        // must not overwrite it with something lighter.
        if (t == kThreads - 1)
          options->Changed(TUpdateLevel::ualConfigChanged);
        allInside.arrive_and_wait(); // every change is made before any batch ends
        // Whichever thread comes last here closes the last open batch and causes the round's
        // single notification.
        options->EndUpdate();
      });
    // Joining before the next round also keeps the barrier and the captured locals alive until no
    // thread uses them.
    for (std::thread& thread : threads)
      thread.join();
  }
  // Twenty rounds with one report each give twenty equal entries; an extra report or a lighter
  // level would break the comparison.
  EXPECT_EQ(levels.Get(), std::vector<TUpdateLevel>(20, TUpdateLevel::ualConfigChanged));
}

// --- instance -------------------------------------------------------------------------

TEST_F(GlobalOptionsTest, SecondInstanceDoesNotBecomeInstance) {
  // Relies on SetUp having emptied the slot; without that, an object from elsewhere would make the
  // following checks meaningless.
  ASSERT_EQ(TVellGlobalOptions::Instance(), nullptr);
  auto first = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  EXPECT_EQ(TVellGlobalOptions::Instance(), first.get());
  {
    auto second = TVellGlobalOptions::New<TTestOptions>(Config(fFolder.File("Other.xml")));
    EXPECT_EQ(TVellGlobalOptions::Instance(), first.get());
  }
  // Destroying the second object must not clear the slot, since it was not the instance.
  EXPECT_EQ(TVellGlobalOptions::Instance(), first.get());
  first.reset();
  EXPECT_EQ(TVellGlobalOptions::Instance(), nullptr);
}

// --- the services' install points -------------------------------------------------------

TEST_F(GlobalOptionsTest, CommandLinePropertyOverridesReachTheInstance) {
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  // The result is the number of arguments used: 2 for a switch with its value, 1 for a switch
  // alone, 0 when nothing was applied.
  EXPECT_EQ(TryApplyCommandLineOptionToGlobalOptions("/Count", "31"), 2);
  EXPECT_EQ(options->fCount, 31);
  // The next argument is itself a switch and is not taken as a value. Enabled is true by default
  // already, so the result, not the field, shows what happened.
  EXPECT_EQ(TryApplyCommandLineOptionToGlobalOptions("/Enabled", "/other"), 1);
  // "lots" does not convert; the switch alone ("True") does not either.
  EXPECT_EQ(TryApplyCommandLineOptionToGlobalOptions("/Count", "lots"), 0);
  EXPECT_EQ(options->fCount, 31);
  // One message is expected for the two attempts, and it quotes "True" from the attempt with the
  // switch alone; the failed try with "lots" stays silent.
  const std::vector<std::string> convert = {
      "Unable to convert \"True\" to a valid value of for \"Count\"."};
  EXPECT_EQ(fDialog->Shown(), convert);
  EXPECT_FALSE(options->TrySetPropertyValue("NoSuchProperty", "1", false));
  EXPECT_EQ(fDialog->Shown(), convert) << "silent without pShowErrorDialogs";
  EXPECT_FALSE(options->TrySetPropertyValue("NoSuchProperty", "1", true));
  EXPECT_EQ(fDialog->Shown().back(), "The given property \"NoSuchProperty\" does not exist");
  // The requested exit code belongs to the process, so it is set back to 0 and does not reach the
  // end of the test run.
  TVellCommandLineParser::SetRequestedExitCode(0);
}

TEST_F(GlobalOptionsTest, StartupLanguageComesFromTheStoredSetting) {
  // A lookup that finds nothing takes the machine's language variables out of the choice, leaving
  // the stored setting to decide.
  const auto noEnvironment = [](std::string_view) { return std::optional<std::string>(); };
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  options->SetLanguage("de");
  EXPECT_EQ(TLocalization::ChooseStartupLanguage(noEnvironment), "de");
  // Once the object is gone there is no instance to ask, so its language must no longer be chosen.
  options.reset();
  EXPECT_NE(TLocalization::ChooseStartupLanguage(noEnvironment), "de") << "no settings object";
  // The current language is process-wide, so it is set to a fixed value for the tests that follow.
  TLocalization::SetCurrentLanguage("en");
}

TEST_F(GlobalOptionsTest, OutdatedWhenTheKnownOnlineVersionIsNewer) {
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  const TProductInfo product{};
  // With no online version known yet the answer is no, and the product's text is empty as well.
  EXPECT_FALSE(options->SoftwareIsOutDated());
  EXPECT_EQ(product.GetInfoString({TAdditionalProductInfo::piOutDated}), "");
  // The number is far above any version this program is likely to have, so the test need not be
  // adjusted when the version rises.
  options->GetCheckForUpdateOptions()->SetLatestOnlineVersion(999.1);
  EXPECT_TRUE(options->SoftwareIsOutDated());
  EXPECT_EQ(product.GetInfoString({TAdditionalProductInfo::piOutDated}), "outdated")
      << "the product asks the settings";
  options->WriteOptions();
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(SettingsFile().c_str()));
  EXPECT_TRUE(document.document_element().child("CheckForUpdateOptions"))
      << "written once it is not empty";
}

// --- save policy (command lines of child processes) -----------------------------------------

/// Runs this test program again with pArguments and the child test below;
/// its exit code.
int RunChild(const std::vector<std::string>& pArguments, const std::string& pFile) {
  // The link names the running executable, so the child is this very build, whatever the current
  // folder or the name it was started by.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> arguments = {self,
                                        "--gtest_filter=GlobalOptionsChild.DISABLED_SavePolicy",
                                        "--gtest_also_run_disabled_tests"};
  // The switches under test follow the gtest flags, and the list must be complete before the
  // pointers are taken: growing the vector later could move the strings.
  arguments.insert(arguments.end(), pArguments.begin(), pArguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  // The argument array passed to a new program has to end with a null pointer.
  argv.push_back(nullptr);
  // The file name travels in the environment rather than as an argument, so the command line holds
  // no extra switch that could affect the policy.
  setenv("NORVANE_GLOBALOPTIONS_CHILD_FILE", pFile.c_str(), 1);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output is discarded so that its gtest report does not mix with this one;
  // standard error stays visible.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  unsetenv("NORVANE_GLOBALOPTIONS_CHILD_FILE");
  // posix_spawn returns an error number instead of setting errno. A failed start gives -1, as does
  // a child ended by a signal, so neither looks like the exit code 0 of a passing test.
  if (spawned != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The DISABLED_ prefix keeps this out of ordinary runs; RunChild selects it by name and lifts the
// ban. It does not use the fixture, so in the child the settings see the environment they were
// started with.
TEST(GlobalOptionsChild, DISABLED_SavePolicy) {
  const char* file = std::getenv("NORVANE_GLOBALOPTIONS_CHILD_FILE");
  ASSERT_NE(file, nullptr);
  TProcessState::SetNoGui(false);
  // sbdIntelligent: the destruction applies the policy.
  auto options = TVellGlobalOptions::New<TTestOptions>(
      TGlobalOptionsConfig::Create(file, TSaveBeforeDestroy::sbdIntelligent, 0, false));
  // Changes a value from its default before the object goes, so there is something worth saving.
  // Whether the file appears is judged by the parent.
  options->SetCount(5);
  options.reset();
}

TEST_F(GlobalOptionsTest, SavePolicyFollowsTheCommandLine) {
  struct TCase {
    std::vector<std::string> arguments;
    bool saves;
  };
  const std::vector<TCase> cases = {
      {{}, true},
      {{"/SaveSettings", "/NOGUI"}, true}, // SaveSettings is asked first
      {{"-nogui"}, false},
      {{"/ForgetSettings"}, false},
      {{"/INSTALL"}, false},
      {{"/UNINSTALL"}, false},
  };
  // The index gives each case its own file, Policy0.xml, Policy1.xml and so on, so a file saved by
  // one case cannot satisfy another.
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.arguments.empty() ? "no switch" : c.arguments[0]);
    const std::string file = fFolder.File("Policy" + std::to_string(i) + ".xml");
    // Asserted first, because a child that failed to run would also leave no file and would look
    // like a policy that forbids saving.
    ASSERT_EQ(RunChild(c.arguments, file), 0);
    EXPECT_EQ(fs::exists(file), c.saves);
  }
}

TEST_F(GlobalOptionsTest, ApplicationHookSavesTheInstanceWhenThePolicyAllows) {
  TApplicationHooks hooks;
  AddSettingsApplicationHooks(hooks);
  ASSERT_TRUE(hooks.SaveSettingsIfIntended);
  hooks.SaveSettingsIfIntended(); // no settings object: nothing to do
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  options->SetCount(17);
  hooks.SaveSettingsIfIntended();
  // The second object exists beside the first and does not become the instance; it only shows what
  // the hook put on disk.
  auto read = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile(), true));
  EXPECT_EQ(read->fCount, 17);
}

TEST_F(GlobalOptionsTest, NoUserInterfaceModePreventsSaving) {
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  EXPECT_TRUE(options->CheckIfOptionsShouldBySaved());
  // The setter changes the process-wide flag, as the next line confirms, and TearDown clears it
  // again for later tests.
  options->SetNOGUI(true);
  EXPECT_TRUE(TProcessState::NoGui());
  EXPECT_FALSE(options->WriteOptionsIfIntended());
  EXPECT_FALSE(fs::exists(SettingsFile()));
}

// --- registered objects, factory reset ------------------------------------------------------

TEST_F(GlobalOptionsTest, FactoryResetRestoresRegisteredEntriesAndLeavesThemOutUntilTheNextRead) {
  auto panel = std::make_shared<TPanelState>();
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  // Registered while the panel still has its initial values, before the changes below; the reset
  // is expected to bring those back.
  options->RegisterObject(TObjectRef::From(panel), "Panel");
  // The same field is now stored twice: inside the Panel element and as a separate entry. The dot
  // is part of that element's name and does not mean nesting.
  options->RegisterProperty(panel, "Caption", "Panel.Caption");
  panel->fWidth = 250;
  panel->fCaption = "Found";
  options->SetCount(1);
  options->WriteOptions();
  {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(SettingsFile().c_str()));
    EXPECT_STREQ(document.document_element().child("Panel").child("Width").text().get(), "250");
    EXPECT_STREQ(document.document_element().child("Panel.Caption").text().get(), "Found");
  }

  TLevels levels;
  options->AddChangeHandler([&](TVellGlobalOptions&, TUpdateLevel pLevel) { levels.Add(pLevel); });
  options->ResetToFactorySettings();
  // The reset changes several values but sends one notification, at the heaviest level.
  EXPECT_EQ(levels.Get(), std::vector<TUpdateLevel>{TUpdateLevel::ualConfigChanged});
  EXPECT_EQ(panel->fWidth, 100);
  EXPECT_EQ(panel->fCaption, "Files");
  EXPECT_EQ(options->fCount, 7);
  EXPECT_TRUE(options->GetSettingsReseted());

  // After a reset the settings' own properties are written with their defaults, while registered
  // entries are omitted, so an old Panel element does not survive in the file.
  options->WriteOptions();
  {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(SettingsFile().c_str()));
    EXPECT_FALSE(document.document_element().child("Panel"));
    EXPECT_FALSE(document.document_element().child("Panel.Caption"));
    EXPECT_STREQ(document.document_element().child("Count").text().get(), "7");
  }

  // After a read they are written again.
  options->ReadOptions(true);
  // Reading ends the reset state, and from then on registered entries take part in saving again.
  EXPECT_FALSE(options->GetSettingsReseted());
  panel->fWidth = 300;
  options->WriteOptions();
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(SettingsFile().c_str()));
  EXPECT_STREQ(document.document_element().child("Panel").child("Width").text().get(), "300");
  // Drops the registrations while both the panel and the settings are still alive.
  options->DiscardRegisteredObjects();
}

TEST_F(GlobalOptionsTest, RegisteredObjectIsReadAtRegistrationAndRegisteredTwiceKeepsOneEntry) {
  WriteText(SettingsFile(), "<GlobalOptions><Panel Type=\"TPanelState\"><Width>640</Width>"
                            "</Panel></GlobalOptions>");
  auto panel = std::make_shared<TPanelState>();
  // Nothing is read at construction, so the 640 found below can only come from the registration
  // itself.
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  options->RegisterObject(TObjectRef::From(panel), "Panel");
  EXPECT_EQ(panel->fWidth, 640);
  // The same object under a name differing only in case adds no second entry, yet looking an entry
  // up does distinguish case: Panel is found and panel is not.
  options->RegisterObject(TObjectRef::From(panel), "PANEL");
  EXPECT_EQ(options->RegisteredObjects().Count(), 1u);
  EXPECT_EQ(options->GetRegisteredObject("Panel").Rtti, panel);
  EXPECT_FALSE(options->GetRegisteredObject("panel"));
  // The star is a wildcard, so the pattern matches Panel.
  options->UnregisterObject("Pa*", false);
  EXPECT_EQ(options->RegisteredObjects().Count(), 0u);
}

// --- import, export, objects and XML --------------------------------------------------------

TEST_F(GlobalOptionsTest, ImportOfAMissingFileShowsTheErrorAndReturnsFalse) {
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  const std::string missing = fFolder.File("missing.xml");
  // A failed import is reported through the error dialog and the result, not by an exception, and
  // the settings keep pointing at their own file.
  EXPECT_FALSE(options->ImportFromXML(missing));
  EXPECT_EQ(fDialog->Shown(), std::vector<std::string>{"File not found: " + missing});
  EXPECT_EQ(options->GetXMLFileName(), SettingsFile());
}

TEST_F(GlobalOptionsTest, ImportReadsTheOtherFileAndExportWritesOneThenTheOwnFileStays) {
  const std::string other = fFolder.File("Other.xml");
  WriteText(other, "<GlobalOptions><Count>21</Count><Title>imported</Title></GlobalOptions>");
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  EXPECT_TRUE(options->ImportFromXML(other));
  EXPECT_EQ(options->fCount, 21);
  EXPECT_EQ(options->GetXMLFileName(), SettingsFile());
  // Import changes the values in memory only; the settings' own file is still not written.
  EXPECT_FALSE(fs::exists(SettingsFile()));

  const std::string exported = fFolder.File("Exported.xml");
  // Export writes the present values to the given file and likewise leaves the own file untouched.
  options->ExportToXML(exported);
  EXPECT_FALSE(fs::exists(SettingsFile()));
  auto read = TVellGlobalOptions::New<TTestOptions>(Config(exported, true));
  EXPECT_EQ(read->fTitle, "imported");
}

TEST_F(GlobalOptionsTest, ObjectsRoundTripThroughXMLTextAndFiles) {
  auto panel = std::make_shared<TPanelState>();
  panel->fWidth = 512;
  panel->fCaption = "A & B";
  const std::string text = TVellGlobalOptions::WriteObjectToXMLString(TObjectRef::From(panel));
  EXPECT_TRUE(text.starts_with("<Panel")) << text;
  EXPECT_EQ(TVellGlobalOptions::WriteObjectPropertyToXMLString(TObjectRef::From(panel), "Width"),
            "<Width>512</Width>");

  auto copy = std::make_shared<TPanelState>();
  EXPECT_TRUE(TVellGlobalOptions::ReadObjectFromXMLString(TObjectRef::From(copy), text));
  EXPECT_EQ(copy->fWidth, 512);
  EXPECT_EQ(copy->fCaption, "A & B");
  // A fresh object shows that reading a single property sets that one field and leaves the caption
  // at its initial value.
  auto width = std::make_shared<TPanelState>();
  EXPECT_TRUE(TVellGlobalOptions::ReadObjectPropertyFromXMLString(TObjectRef::From(width), "Width",
                                                                  "<Width>77</Width>"));
  EXPECT_EQ(width->fWidth, 77);
  EXPECT_EQ(width->fCaption, "Files");
  // Malformed text gives false, whereas reading from a file that does not exist throws, as the end
  // of this test shows.
  EXPECT_FALSE(TVellGlobalOptions::ReadObjectFromXMLString(TObjectRef::From(width), "<Panel><"));

  const std::string file = fFolder.File("Panel.xml");
  TVellGlobalOptions::WriteObjectToXML(TObjectRef::From(panel), file);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(file.c_str()));
  // In a file the object lies below the usual root element, so it has the same place as a
  // registered object in a settings file.
  EXPECT_STREQ(document.document_element().name(), "GlobalOptions");
  EXPECT_STREQ(document.document_element().child("Panel").attribute("Type").value(), "TPanelState");
  auto fromFile = std::make_shared<TPanelState>();
  TVellGlobalOptions::ReadObjectFromXML(TObjectRef::From(fromFile), file);
  EXPECT_EQ(fromFile->fWidth, 512);
  auto caption = std::make_shared<TPanelState>();
  TVellGlobalOptions::ReadObjectPropertyFromXML(TObjectRef::From(caption), "Caption", file);
  EXPECT_EQ(caption->fCaption, "A & B");
  EXPECT_EQ(caption->fWidth, 100);
  EXPECT_THROW(
      TVellGlobalOptions::ReadObjectFromXML(TObjectRef::From(caption), fFolder.File("none.xml")),
      EFOpenError);
}

TEST_F(GlobalOptionsTest, DirectValuesAreSavedOnDestructionAndReadBackWithDefaults) {
  {
    // The configuration says never to save on destruction, but values written directly mark the
    // document as changed, and that alone makes the destructor save it.
    auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
    options->WritePoint("Position", {10, -20});
    options->WriteRect("Bounds", {1, 2, 3, 4});
    options->WriteString("Note", "hello");
    EXPECT_TRUE(options->IsXMLDirty());
  }
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  // Direct reads reach the file although ReadOptions was never called and the configuration did
  // not ask for reading.
  EXPECT_EQ(options->ReadPoint("Position", {}), (TPoint{10, -20}));
  EXPECT_EQ(options->ReadRect("Bounds", {}), (TRect{1, 2, 3, 4}));
  // A name not in the file yields the caller's default, here 5, 6, 7, 8.
  EXPECT_EQ(options->ReadRect("Missing", {5, 6, 7, 8}), (TRect{5, 6, 7, 8}));
  EXPECT_EQ(options->ReadString("Note", "x"), "hello");
  EXPECT_EQ(options->ReadInteger("Note", 9), 9) << "a text that does not convert";
  EXPECT_FALSE(options->ReadBool("Nothing", false));
}

TEST_F(GlobalOptionsTest, MachineRegistryValuesServeWithoutFileAndAsFactoryValues) {
  TFolder hives;
  // Written through the user hive of one folder, which then serves as the
  // (read-only) machine hive.
  TRegistry::SetStoreFolders(hives.File("machine"), hives.File("unused"));
  // The key is opened in the user hive, which is writable; values are stored as text, so "55" has
  // to be converted when it is read into Count.
  TRegKey key;
  ASSERT_EQ(TRegistry::CreateKey(HKEY_CURRENT_USER, TVellGlobalOptions::DefaultRegPath(),
                                 KEY_ALL_ACCESS, key),
            ERROR_SUCCESS);
  ASSERT_EQ(TRegistry::SetValue(key, "Count", TRegistryValue::FromString("55")), ERROR_SUCCESS);
  ASSERT_EQ(TRegistry::SetValue(key, "Title", TRegistryValue::FromString("machine")),
            ERROR_SUCCESS);
  // The folder just filled now serves as the machine hive, and an unused folder becomes the user
  // hive, so the values can only come from the machine side.
  TRegistry::SetStoreFolders(hives.File("user"), hives.File("machine"));

  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  // True this time, unlike the test without registry values, since the registry supplies something
  // even though there is no XML file.
  EXPECT_TRUE(options->ReadOptions(false));
  EXPECT_EQ(options->fCount, 55);
  EXPECT_EQ(options->fTitle, "machine");
  EXPECT_FALSE(fs::exists(SettingsFile()));

  // Own values are saved first, so the reset has to prefer the machine's 55 over both the saved 3
  // and the built-in 7.
  options->SetCount(3);
  options->fTitle = "mine";
  options->WriteOptions();
  options->ResetToFactorySettings();
  EXPECT_EQ(options->fCount, 55) << "an installer's machine value is the factory value";
  EXPECT_EQ(options->fTitle, "machine");
  // The store folders are static state, so this test's temporary ones are taken out of use before
  // they go.
  TRegistry::SetStoreFolders({}, {});
}

TEST_F(GlobalOptionsTest, AssignCopiesValuesAnswersAndRegisteredEntries) {
  auto panel = std::make_shared<TPanelState>();
  auto source = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  auto target = TVellGlobalOptions::New<TTestOptions>(Config(fFolder.File("Target.xml")));
  source->SetCount(64);
  source->fTitle = "from source";
  (*source->GetDoNotAskAgainList())["ConfirmDelete"] = 6;
  (*target->GetDoNotAskAgainList())["ConfirmDelete"] = 7;
  (*target->GetDoNotAskAgainList())["Other"] = 1;
  // Registered with the source only, so finding it in the target later proves that the entry was
  // carried over.
  source->RegisterObject(TObjectRef::From(panel), "Panel");
  TLevels levels;
  target->AddChangeHandler([&](TVellGlobalOptions&, TUpdateLevel pLevel) { levels.Add(pLevel); });

  target->Assign(*source);
  EXPECT_EQ(target->fCount, 64);
  EXPECT_EQ(target->fTitle, "from source");
  // The answers are merged: the source's 6 replaces the target's 7 for the shared name, while
  // Other, known to the target alone, stays.
  EXPECT_EQ(target->GetDoNotAskAgainList()->at("ConfirmDelete"), 6);
  EXPECT_EQ(target->GetDoNotAskAgainList()->at("Other"), 1);
  // Both settings now refer to the same panel object, not to a copy of it.
  EXPECT_EQ(target->GetRegisteredObject("Panel").Rtti, panel);
  EXPECT_EQ(levels.Get(), std::vector<TUpdateLevel>{TUpdateLevel::ualFull}) << "one batch";
  // Assigning an object to itself must leave its values as they are.
  target->Assign(*target);
  EXPECT_EQ(target->fCount, 64);
  // The panel is registered in both objects by now, so both drop it.
  source->DiscardRegisteredObjects();
  target->DiscardRegisteredObjects();
}

TEST_F(GlobalOptionsTest, ValidationReportsTheFirstInvalidObject) {
  auto options = TVellGlobalOptions::New<TCheckedOptions>(Config(SettingsFile()));
  EXPECT_EQ(options->ErrorMessage(), "") << "runs the validation first";
  EXPECT_TRUE(options->IsValid());
  // The value is changed directly in the nested object without telling the settings, so validity
  // must be worked out anew when asked.
  options->fChecked->fValue = -1;
  EXPECT_FALSE(options->IsValid());
  EXPECT_EQ(options->ErrorMessage(), "Value must not be negative");
  options->fChecked->fValue = 1;

  // The settings' own checked object is valid again, so a failure from here on comes from the
  // registered one.
  auto registered = std::make_shared<TCheckedValue>();
  registered->fValue = -5;
  options->RegisterObject(TObjectRef::From(registered), "Registered");
  EXPECT_FALSE(options->IsValid());
  options->DiscardRegisteredObjects();
  // With the registration gone its invalid value no longer counts, and the earlier message is
  // cleared too.
  EXPECT_TRUE(options->IsValid());
  EXPECT_EQ(options->ErrorMessage(), "");
}

TEST_F(GlobalOptionsTest, EverySaveKeepsABackupOfThePreviousFile) {
  auto options = TVellGlobalOptions::New<TTestOptions>(Config(SettingsFile()));
  EXPECT_EQ(options->GetNumberOfBackupFiles(), 0) << "configured: none";
  options->SetCount(1);
  options->WriteOptions();
  // The exact bytes of the first save are kept, to be compared with the backup that the second
  // save makes.
  const std::string first = ReadText(SettingsFile());
  options->SetCount(2);
  options->WriteOptions();
  std::vector<std::string> backups;
  // The prefix matches the settings file as well as its backup, so the file itself is filtered
  // out.
  for (const std::string& name : fFolder.NamesStartingWith("Settings"))
    if (name != "Settings.xml")
      backups.push_back(name);
  // Two saves leave one backup, because nothing existed to back up before the first.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadText(fFolder.File(backups[0])), first);
}

// --- the storage: exclusive use, changed file -----------------------------------------------

TEST_F(GlobalOptionsTest, ExclusiveStorageKeepsOthersOutUntilItIsGone) {
  WriteText(SettingsFile(), "<GlobalOptions><Title>K\xC3\xB6ln</Title></GlobalOptions>");
  // Held by pointer so that the test can end this storage, and with it the lock, halfway through.
  auto first = std::make_unique<TXMLOptionsReaderWriter>("GlobalOptions");
  // Exclusive use is switched on before the file name is set, since setting the name is what opens
  // the file and takes the lock.
  first->SetExclusiveUsage(true);
  first->SetXMLFileName(SettingsFile());
  ASSERT_TRUE(first->HoldsExclusiveLock());
  std::string title;
  EXPECT_TRUE(first->ReadString("Title", title));
  EXPECT_EQ(title, "K\xC3\xB6ln") << "a file without byte-order mark is UTF-8";

  TXMLOptionsReaderWriter second("GlobalOptions");
  second.SetExclusiveUsage(true);
  second.SetXMLFileName(SettingsFile());
  EXPECT_FALSE(second.HoldsExclusiveLock());
  // Without the lock the storage offers no values, so the caller gets false instead of content
  // another owner may be changing.
  EXPECT_FALSE(second.ReadString("Title", title));
  // Makes a failed write surface as an exception, which the check below depends on.
  second.SetRaiseFileWriteError(true);
  // This only changes the document in memory; the refusal comes when it is to be written to the
  // file.
  second.WriteString("Title", "lost?");
  EXPECT_THROW(second.EnsureWriteSettings(), EInOutError) << "never saves over a file in use";

  // A save keeps the lock, on the new file.
  first->WriteString("Title", "saved");
  first->EnsureWriteSettings();
  EXPECT_TRUE(first->HoldsExclusiveLock());
  first.reset();
  // Getting the lock shows that the first storage released it, and reading "saved" shows that its
  // save, not the second storage's text, is in the file.
  TXMLOptionsReaderWriter third("GlobalOptions");
  third.SetExclusiveUsage(true);
  third.SetXMLFileName(SettingsFile());
  EXPECT_TRUE(third.HoldsExclusiveLock());
  EXPECT_TRUE(third.ReadString("Title", title));
  EXPECT_EQ(title, "saved");
}

TEST_F(GlobalOptionsTest, StorageReloadsOnlyWhenTheFileChangedOnDisk) {
  WriteText(SettingsFile(), "<GlobalOptions><Count>1</Count></GlobalOptions>");
  TXMLOptionsReaderWriter storage(SettingsFile(), "GlobalOptions");
  // The 2 exists only in memory for now, so an unnecessary reload would bring back the file's 1
  // and lose the change.
  storage.WriteInteger("Count", 2);
  // Setting the same name again is a check for changes on disk, not an order to reload.
  storage.SetXMLFileName(SettingsFile());
  int32_t count = 0;
  EXPECT_TRUE(storage.ReadInteger("Count", count));
  EXPECT_EQ(count, 2) << "unchanged file: the document stays";
  EXPECT_FALSE(storage.ReloadIfChanged());

  storage.EnsureWriteSettings();
  EXPECT_FALSE(storage.ReloadIfChanged()) << "its own save is no change";

  WriteText(SettingsFile(), "<GlobalOptions><Count>3</Count></GlobalOptions>");
  // The time is moved on by two seconds because the write above may fall so close to the storage's
  // own save that the file system records the same time for both.
  const auto later = fs::last_write_time(SettingsFile()) + std::chrono::seconds(2);
  fs::last_write_time(SettingsFile(), later);
  storage.SetXMLFileName(SettingsFile());
  EXPECT_TRUE(storage.ReadInteger("Count", count));
  EXPECT_EQ(count, 3) << "another program wrote the file";
}

} // namespace
} // namespace norvane
