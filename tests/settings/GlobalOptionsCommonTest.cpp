// Tests of the common settings layer: the no-GUI mode from the command line,
// the thread priority's range, the printer accessors over a fake printer (an
// unknown name changes nothing, errors never raise), Instance, the defaults,
// every published property through Settings.xml, and telemetry as opt-in (no
// identifier is made, kept or written without consent).
#include "settings/GlobalOptionsCommon.h"

#include "foundation/Exceptions.h"
#include "platform/Diagnostics.h"
#include "settings/ExportTypes.h"
#include "tests/settings/SettingsTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace norvane {
namespace {

using settingstest::ReadText;
using settingstest::TTempFolder;
using settingstest::WriteText;

/// Collects every message the lower layers write.
class TCollectingSink final : public IMessageSink {
public:
  void Write(std::string_view pMessage, TMessageLevel, std::string_view) override {
    std::lock_guard lock(fLock);
    fMessages.emplace_back(pMessage);
  }
  void HandleException(std::exception_ptr, std::string_view pContext) override {
    std::lock_guard lock(fLock);
    fMessages.emplace_back(pContext);
  }
  bool DebugLogActive() const override { return false; }
  void DebugLog(std::string_view, int) override {}
  std::vector<std::string> Messages() {
    std::lock_guard lock(fLock);
    return fMessages;
  }

private:
  std::mutex fLock;
  std::vector<std::string> fMessages;
};

/// A printer list of two printers; with Fail set every access raises.
class TFakePrinter final : public IPrinterInfo {
public:
  TStringList GetPrinters() override {
    std::lock_guard lock(fLock);
    Check();
    return {"Office Laser", "Label Printer"};
  }
  int32_t GetPrinterIndex() override {
    std::lock_guard lock(fLock);
    Check();
    return fIndex;
  }
  void SetPrinterIndex(int32_t pIndex) override {
    std::lock_guard lock(fLock);
    Check();
    fIndex = pIndex;
    ++fIndexChanges;
  }
  std::string GetDefaultPrinterName() override {
    std::lock_guard lock(fLock);
    Check();
    return "Office Laser";
  }
  bool IsPrinting() override { return false; }
  TPrinterOrientation GetOrientation() override {
    std::lock_guard lock(fLock);
    Check();
    return fOrientation;
  }
  void SetOrientation(TPrinterOrientation pValue) override {
    std::lock_guard lock(fLock);
    Check();
    fOrientation = pValue;
    fOrientationThread = std::this_thread::get_id();
  }

  void SetFail(bool pFail) {
    std::lock_guard lock(fLock);
    fFail = pFail;
  }
  int IndexChanges() {
    std::lock_guard lock(fLock);
    return fIndexChanges;
  }
  std::thread::id OrientationThread() {
    std::lock_guard lock(fLock);
    return fOrientationThread;
  }

private:
  void Check() const {
    if (fFail)
      throw EPrinter("the printer went away");
  }
  std::mutex fLock;
  bool fFail = false;
  int32_t fIndex = 0;
  int fIndexChanges = 0;
  TPrinterOrientation fOrientation = TPrinterOrientation::poPortrait;
  std::thread::id fOrientationThread;
};

class GlobalOptionsCommonTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterSettingsClasses();
    TTelemetry::Reset();
    TProcessState::SetNoGui(false);
    SetMainThread();
  }
  void TearDown() override {
    TTelemetry::Reset();
    TProcessState::SetNoGui(false);
    SetPrinterInfo(nullptr);
    SetMessageSink(nullptr);
  }

  std::shared_ptr<TVELLCommonGlobalOptions> Make() const {
    return TVellGlobalOptions::New<TVELLCommonGlobalOptions>(
        TGlobalOptionsConfig::Create(fFile, TSaveBeforeDestroy::sbdNever, 0, true));
  }

  TTempFolder fFolder;
  std::string fFile = fFolder.File("Settings.xml");
};

// ---------------------------------------------------------------------------
// No-GUI mode

TEST_F(GlobalOptionsCommonTest, NoGUIModeSwitchesAreFoundWithEitherIndicatorAndAnyCase) {
  const struct {
    std::vector<std::string> Arguments;
    bool Expected;
  } cases[] = {
      {{"/NOGUI"}, true},
      {{"-embedding"}, true},
      {{"/path/to/file", "-NoGui"}, true},
      {{"/Embedding"}, true},
      {{"NOGUI"}, false},
      {{"/NOGUIX"}, false},
      {{"/SaveSettings", "/tmp/embedding"}, false},
      {{}, false},
  };
  for (const auto& item : cases)
    EXPECT_EQ(TVELLCommonGlobalOptions::CommandLineAsksForNoGUI(item.Arguments), item.Expected)
        << ::testing::PrintToString(item.Arguments);
}

TEST_F(GlobalOptionsCommonTest, NoGUIModeFromTheCommandLineHoldsBeforeTheSettingsExist) {
  ASSERT_EQ(TVellGlobalOptions::Instance(), nullptr);
  // The test program itself has neither switch.
  EXPECT_FALSE(TVELLCommonGlobalOptions::NoGUIMode());
  TVELLCommonGlobalOptions::InitializeNoGUIMode({"-embedding"});
  EXPECT_TRUE(TVELLCommonGlobalOptions::NoGUIMode());
  EXPECT_EQ(TVELLCommonGlobalOptions::Instance(), nullptr);
  // Arguments without the switch leave the mode as it is.
  TVELLCommonGlobalOptions::InitializeNoGUIMode({"/SaveSettings"});
  EXPECT_TRUE(TVELLCommonGlobalOptions::NoGUIMode());
}

TEST_F(GlobalOptionsCommonTest, SetNOGUIAndSetNoGUIModeChangeTheProcessWideMode) {
  auto options = Make();
  options->SetNOGUI(false);
  EXPECT_FALSE(TVELLCommonGlobalOptions::NoGUIMode());
  options->SetNOGUI(true);
  EXPECT_TRUE(TVELLCommonGlobalOptions::NoGUIMode());
  EXPECT_TRUE(options->GetNOGUI());
  options->SetNoGUIMode(false);
  EXPECT_FALSE(TVELLCommonGlobalOptions::NoGUIMode());
  EXPECT_FALSE(TProcessState::NoGui());
}

// ---------------------------------------------------------------------------
// Instance and defaults

TEST_F(GlobalOptionsCommonTest, InstanceIsNullBeforeTheSettingsExistAndForAnotherClass) {
  EXPECT_EQ(TVELLCommonGlobalOptions::Instance(), nullptr);
  {
    auto base = TVellGlobalOptions::New<TVellGlobalOptions>(TGlobalOptionsConfig::Create(
        fFolder.File("base.xml"), TSaveBeforeDestroy::sbdNever, 0, false));
    ASSERT_EQ(TVellGlobalOptions::Instance(), base.get());
    auto common = Make();
    EXPECT_EQ(TVELLCommonGlobalOptions::Instance(), nullptr);
  }
  auto common = Make();
  EXPECT_EQ(TVELLCommonGlobalOptions::Instance(), common.get());
  common.reset();
  EXPECT_EQ(TVELLCommonGlobalOptions::Instance(), nullptr);
}

TEST_F(GlobalOptionsCommonTest, DefaultsAreThoseOfTheLayer) {
  auto options = Make();
  EXPECT_EQ(options->GetMaximumThreads(), 8);
  EXPECT_EQ(options->GetThreadPriority(), TThreadPriority::tpNormal);
  EXPECT_FALSE(options->GetAlwaysStartAsAdministrator());
  EXPECT_TRUE(options->GetAskForRestartAsAdministrator());
  EXPECT_EQ(options->GetSizeFormat(),
            TSizeFormat::Create(TSizeUnit::suAuto, 1, TIncludeUnit::iuSizeValues));
  ASSERT_NE(options->GetRecentlyUsedFilePaths(), nullptr);
  EXPECT_EQ(options->GetRecentlyUsedFilePaths()->GetMaxEntries(), 10);
  ASSERT_FALSE(options->GetApplicationPath().empty());
  EXPECT_EQ(options->GetApplicationPath().back(), '/');
  EXPECT_TRUE(std::filesystem::is_directory(options->GetApplicationPath()));
  EXPECT_FALSE(options->GetSendAnonymousUserStatistics());
  ASSERT_NE(options->GetCustomSliceColors(), nullptr);
  EXPECT_EQ(options->GetCustomSliceColors(), options->GetCustomSliceColors());
  ASSERT_NE(options->GetChartColor(), nullptr);
}

TEST_F(GlobalOptionsCommonTest, ThreadPriorityOutsideTheEnumerationKeepsTheOldPriority) {
  auto options = Make();
  options->SetThreadPriority(TThreadPriority::tpLowest);
  for (int ordinal : {7, 8, 200, 255}) {
    options->SetThreadPriority(static_cast<TThreadPriority>(ordinal));
    EXPECT_EQ(options->GetThreadPriority(), TThreadPriority::tpLowest) << ordinal;
  }
  options->SetThreadPriority(TThreadPriority::tpTimeCritical);
  EXPECT_EQ(options->GetThreadPriority(), TThreadPriority::tpTimeCritical);

  // A stored ordinal beyond the enumeration leaves the default.
  options->SetThreadPriority(TThreadPriority::tpLowest);
  options->WriteOptions();
  options.reset();
  std::string text = ReadText(fFile);
  const std::string stored = "<ThreadPriority>1</ThreadPriority>";
  ASSERT_NE(text.find(stored), std::string::npos) << text;
  text.replace(text.find(stored), stored.size(), "<ThreadPriority>9</ThreadPriority>");
  WriteText(fFile, text);
  EXPECT_EQ(Make()->GetThreadPriority(), TThreadPriority::tpNormal);
}

// ---------------------------------------------------------------------------
// Printer

TEST_F(GlobalOptionsCommonTest, PrinterNameSelectsAKnownPrinterAndAnUnknownOneChangesNothing) {
  auto printer = std::make_shared<TFakePrinter>();
  SetPrinterInfo(printer);
  auto options = Make();
  auto sink = std::make_shared<TCollectingSink>();
  SetMessageSink(sink);
  EXPECT_EQ(options->GetPrinterName(), "Office Laser");
  EXPECT_FALSE(options->IsPrinterNameStored());

  options->SetPrinterName("No Such Printer");
  ASSERT_TRUE(options->WaitForPrinterChanges(30000));
  EXPECT_EQ(options->GetPrinterName(), "Office Laser");
  EXPECT_EQ(printer->IndexChanges(), 0);
  EXPECT_TRUE(sink->Messages().empty()) << ::testing::PrintToString(sink->Messages());

  options->SetPrinterName("label printer");
  ASSERT_TRUE(options->WaitForPrinterChanges(30000));
  EXPECT_EQ(options->GetPrinterName(), "Label Printer");
  EXPECT_TRUE(options->IsPrinterNameStored());

  options->SetPrinterName("");
  ASSERT_TRUE(options->WaitForPrinterChanges(30000));
  EXPECT_EQ(printer->IndexChanges(), 1);
}

TEST_F(GlobalOptionsCommonTest, PrinterOrientationIsQueuedOnTheMainThreadAndSetAtOnceElsewhere) {
  auto printer = std::make_shared<TFakePrinter>();
  SetPrinterInfo(printer);
  auto options = Make();
  options->SetPrinterOrientation(TPrinterOrientation::poLandscape);
  ASSERT_TRUE(options->WaitForPrinterChanges(30000));
  EXPECT_EQ(options->GetPrinterOrientation(), TPrinterOrientation::poLandscape);
  EXPECT_NE(printer->OrientationThread(), std::this_thread::get_id());

  std::thread::id worker;
  TPrinterOrientation seen = TPrinterOrientation::poLandscape;
  std::thread thread([&] {
    worker = std::this_thread::get_id();
    options->SetPrinterOrientation(TPrinterOrientation::poPortrait);
    seen = printer->GetOrientation();
  });
  thread.join();
  EXPECT_EQ(seen, TPrinterOrientation::poPortrait);
  EXPECT_EQ(printer->OrientationThread(), worker);
}

TEST_F(GlobalOptionsCommonTest, PrinterErrorsAreHandledAndGiveTheFallbackValues) {
  auto printer = std::make_shared<TFakePrinter>();
  SetPrinterInfo(printer);
  auto options = Make();
  auto sink = std::make_shared<TCollectingSink>();
  SetMessageSink(sink);
  printer->SetFail(true);
  std::string name = "unset";
  EXPECT_NO_THROW(name = options->GetPrinterName());
  EXPECT_EQ(name, "");
  EXPECT_EQ(options->GetPrinterOrientation(), TPrinterOrientation::poPortrait);
  EXPECT_FALSE(options->IsPrinterNameStored());
  options->SetPrinterName("Label Printer");
  options->SetPrinterOrientation(TPrinterOrientation::poLandscape);
  EXPECT_TRUE(options->WaitForPrinterChanges(30000));
  bool captioned = false;
  for (const std::string& message : sink->Messages())
    captioned = captioned || message.find("Printer Error:") != std::string::npos;
  EXPECT_TRUE(captioned) << ::testing::PrintToString(sink->Messages());
  printer->SetFail(false);
  EXPECT_EQ(printer->IndexChanges(), 0);
}

// ---------------------------------------------------------------------------
// Settings file

TEST_F(GlobalOptionsCommonTest, PublishedPropertiesAreDeclaredInTheirOrder) {
  std::vector<std::string> published;
  for (const TPropertyInfo& property : TVELLCommonGlobalOptions::StaticClassInfo().OwnProperties)
    if (property.Published)
      published.push_back(property.Name);
  EXPECT_EQ(published,
            (std::vector<std::string>{"DoNotAskAgainList", "MessageLevel", "ThreadPriority",
                                      "CheckForUpdateOptions", "ShowCheckForUpdate", "UserGUID",
                                      "UserState", "SendAnonymousUserStatistics"}));
}

TEST_F(GlobalOptionsCommonTest, EveryPublishedPropertyRoundTripsThroughTheSettingsFile) {
  std::string userGUID;
  {
    auto options = Make();
    options->GetDoNotAskAgainList()->AddOrSetValue("ConfirmDelete", 6);
    options->GetDoNotAskAgainList()->AddOrSetValue("Überschreiben <ok>?", 7);
    options->SetMessageLevel(TMessageLevel::mlDetail);
    options->SetThreadPriority(TThreadPriority::tpLower);
    options->GetCheckForUpdateOptions()->SetLatestOnlineVersion(12.25);
    options->GetCheckForUpdateOptions()->SetLastAutomaticCheckForUpdate(45000.5);
    options->GetCheckForUpdateOptions()->SetCheckForUpdatesAutomatically(false);
    options->SetShowCheckForUpdate(false);
    options->SetSendAnonymousUserStatistics(true);
    userGUID = options->GetUserGUID();
    options->SetUserState(TUserIDState::Completed);
    options->WriteOptions();
  }
  ASSERT_EQ(userGUID.size(), 38u);
  EXPECT_NE(ReadText(fFile).find(userGUID), std::string::npos);

  // The telemetry forgets everything, as at a new start of the program.
  TTelemetry::Reset();
  auto fresh = Make();
  using TMap = std::unordered_map<std::string, int32_t>;
  EXPECT_EQ(static_cast<const TMap&>(*fresh->GetDoNotAskAgainList()),
            (TMap{{"ConfirmDelete", 6}, {"Überschreiben <ok>?", 7}}));
  EXPECT_EQ(fresh->GetMessageLevel(), TMessageLevel::mlDetail);
  EXPECT_EQ(fresh->GetThreadPriority(), TThreadPriority::tpLower);
  EXPECT_DOUBLE_EQ(fresh->GetCheckForUpdateOptions()->GetLatestOnlineVersion(), 12.25);
  EXPECT_DOUBLE_EQ(fresh->GetCheckForUpdateOptions()->GetLastAutomaticCheckForUpdate(), 45000.5);
  EXPECT_FALSE(fresh->GetCheckForUpdateOptions()->GetCheckForUpdatesAutomatically());
  EXPECT_FALSE(fresh->GetShowCheckForUpdate());
  EXPECT_TRUE(fresh->GetSendAnonymousUserStatistics());
  EXPECT_EQ(fresh->GetUserGUID(), userGUID);
  EXPECT_EQ(fresh->GetUserState(), TUserIDState::Completed);
}

TEST_F(GlobalOptionsCommonTest, WithoutConsentNoUserGUIDIsCreatedOrWritten) {
  auto options = Make();
  EXPECT_FALSE(options->GetSendAnonymousUserStatistics());
  EXPECT_EQ(options->GetUserGUID(), "");
  options->SetUserGUID("{11111111-2222-3333-4444-555555555555}");
  options->WriteOptions();
  EXPECT_EQ(TTelemetry::GetUserID(), "");
  EXPECT_EQ(TTelemetry::UserIDState(), TUserIDState::Unassigned);
  const std::string text = ReadText(fFile);
  EXPECT_EQ(text.find("UserGUID"), std::string::npos) << text;
  EXPECT_EQ(text.find("11111111"), std::string::npos) << text;
  EXPECT_NE(text.find("SendAnonymousUserStatistics"), std::string::npos) << text;
}

TEST_F(GlobalOptionsCommonTest, AnIdentifierInTheFileIsKeptOnlyWithConsent) {
  std::string userGUID;
  {
    auto options = Make();
    options->SetSendAnonymousUserStatistics(true);
    userGUID = options->GetUserGUID();
    options->WriteOptions();
  }
  const std::string withConsent = ReadText(fFile);
  const std::string consentTag = "<SendAnonymousUserStatistics>True</SendAnonymousUserStatistics>";
  ASSERT_NE(withConsent.find(consentTag), std::string::npos) << withConsent;

  const struct {
    const char* Name;
    std::string Replacement;
  } withoutConsent[] = {
      {"consent withdrawn", "<SendAnonymousUserStatistics>False</SendAnonymousUserStatistics>"},
      {"no consent stored (older file)", ""},
  };
  for (const auto& item : withoutConsent) {
    std::string text = withConsent;
    text.replace(text.find(consentTag), consentTag.size(), item.Replacement);
    WriteText(fFile, text);
    TTelemetry::Reset();
    auto options = Make();
    EXPECT_FALSE(options->GetSendAnonymousUserStatistics()) << item.Name;
    EXPECT_EQ(TTelemetry::GetUserID(), "") << item.Name;
    EXPECT_EQ(TTelemetry::UserIDState(), TUserIDState::Unassigned) << item.Name;
    options->WriteOptions();
    EXPECT_EQ(ReadText(fFile).find(userGUID), std::string::npos) << item.Name;
  }

  WriteText(fFile, withConsent);
  TTelemetry::Reset();
  auto options = Make();
  EXPECT_TRUE(TTelemetry::Enabled());
  EXPECT_EQ(TTelemetry::GetUserID(), userGUID);
}

} // namespace
} // namespace norvane
