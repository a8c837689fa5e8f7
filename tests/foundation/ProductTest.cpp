// The identity record: names with additions, web pages by language, the
// edition change and its effects on the title, help file, report name and
// application-data path, the process-wide record under concurrent readers,
// and the INSTALLCERTIFICATE switch.
#include "foundation/Product.h"

#include "foundation/Exceptions.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/WinApi.h"
#include "platform/ErrorCodes.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace norvane {
namespace {

// Drives product records together with the process-wide state they read and change: application
// title, web addresses, language source, help file name and report name. The fixture puts in known
// addresses and an English language source before each test and cleans up afterwards, since all of
// this state outlives a single record. Simple cases build a record with Named and compare the
// texts derived from it. The edition tests go through Assign and ChangeEdition, or their
// process-wide counterparts, because those calls also write the shared state. The last two tests
// need none of this and run without the fixture.
TProductWebAddresses TestAddresses() {
  return {"https://de.test",    "https://en.test",       "https://kb.de.test",
          "https://kb.en.test", "https://m.test/%s/DE/", "https://m.test/%s/EN/",
          "mail.de.test",       "mail.en.test"};
}

class ProductTest : public ::testing::Test {
protected:
  // The old title and addresses are read before the test addresses go in; in the other order
  // TearDown would put back the test's own values.
  void SetUp() override {
    fOldTitle = TProcessState::ApplicationTitle();
    fOldAddresses = TProductInfo::WebAddresses();
    TProductInfo::SetWebAddresses(TestAddresses());
    SetLanguage("en");
  }
  // Null sources drop the lambdas a test installed. Title and addresses return to their saved
  // values, but the help file and report names are cleared, not restored.
  void TearDown() override {
    TProductInfo::SetLanguageSource(nullptr);
    TProductInfo::SetOutdatedSource(nullptr);
    TProductInfo::SetWebAddresses(fOldAddresses);
    TProductInfo::SetHelpFileName({});
    TProductInfo::SetExceptionReportProductName({});
    TProcessState::SetApplicationTitle(fOldTitle);
  }
  // The lambda holds its own copy of the text, so the source stays valid after this call returns.
  static void SetLanguage(std::string pLanguage) {
    TProductInfo::SetLanguageSource([pLanguage] { return pLanguage; });
  }
  // Fills the fields directly instead of calling Assign, so building a record leaves the title,
  // help file and report name alone.
  static TProductInfo Named(std::string pName, std::string pEdition = {}, bool pFlag = false) {
    TProductInfo info;
    info.fProductName = std::move(pName);
    info.fEdition = std::move(pEdition);
    info.fIncludeEditionInApplicationTitle = pFlag;
    return info;
  }
  std::string fOldTitle;
  TProductWebAddresses fOldAddresses;
};

TEST_F(ProductTest, NamesWithAndWithoutAdditions) {
  using P = TAdditionalProductInfo;
  // Read at run time, so the expected texts follow the build's version.
  const std::string version = TVersion::GetFileInfo(TFileInfoKey::fiProductVersion);
  EXPECT_EQ(Named("Norvane").ProductName(), "Norvane");
  TProcessState::SetApplicationTitle("Title From Start-up");
  // An empty product name falls back to the application title.
  EXPECT_EQ(Named("").ProductName(), "Title From Start-up");
  // The empty edition is skipped together with its blank, so only one blank stands before the "V".
  EXPECT_EQ(Named("Norvane").ProductName({P::piEdition, P::piVersion}), "Norvane V" + version);
  EXPECT_EQ(Named("Norvane", "Pro").ProductName({P::piEdition, P::piVersion}),
            "Norvane Pro V" + version);
  EXPECT_EQ(Named("Norvane").ProductName({P::piEdition}), "Norvane");
  EXPECT_EQ(Named("Norvane").GetInfoString({P::piVersion}), "V" + version);

  EXPECT_EQ(Named("Norvane").ProductName({P::piOutDated}), "Norvane");
  TProductInfo::SetOutdatedSource([] { return true; });
  EXPECT_EQ(Named("Norvane").ProductName({P::piOutDated}), "Norvane outdated");
  // "outdated" stands bare after the name alone but gets parentheses when an edition precedes it.
  EXPECT_EQ(Named("Norvane", "Pro").ProductName({P::piEdition, P::piOutDated}),
            "Norvane Pro (outdated)");
}

TEST_F(ProductTest, VersionBitnessAndArticleNumberComeFromTheBuild) {
  TProductInfo info = Named("Norvane");
  EXPECT_EQ(info.Version().CompareTo(TVersion::Parse(TVersion::ProgramVersionText())), 0);
  EXPECT_EQ(info.Bitness(), sizeof(void*) == 8 ? "64 Bit Edition" : "32 Bit Edition");
  // The build's internal name is no number.
  TProductInfo::ResetArticleNumberCache();
  // The first read follows the cache reset and the second does not; both must give 0.
  EXPECT_EQ(info.ArticleNumber(), 0);
  EXPECT_EQ(info.ArticleNumber(), 0);
}

TEST_F(ProductTest, PagesAndAddressesFollowTheLanguage) {
  // The flag is what brings the edition into the page name: "Norvane" and "Pro" give
  // "norvane_pro", while the same record without the flag gives "norvane".
  TProductInfo info = Named("Norvane", "Pro", true);
  EXPECT_EQ(info.ProductPage(), "https://en.test/norvane_pro");
  EXPECT_EQ(info.KnowledgeBasePage(), "https://kb.en.test/norvane_pro");
  EXPECT_EQ(Named("Norvane", "Pro").ProductPage(), "https://en.test/norvane");
  // A language with a region counts as its main language, so "de-AT" selects the German addresses.
  SetLanguage("de-AT");
  EXPECT_EQ(info.ProductPage(), "https://de.test/norvane_pro");
  EXPECT_EQ(info.KnowledgeBasePage(), "https://kb.de.test/norvane_pro");
  EXPECT_EQ(info.HelpPage(""), "https://m.test/norvane_pro/DE/");

  struct TCase {
    const char* UiLanguage;
    const char* Forced;
    const char* Expected;
  };
  // German wins if either column names it, in any letter case and with any region, as "DE-ch"
  // shows. "Dutch" guards against a test of the first letter alone.
  const std::vector<TCase> cases = {
      {"de", "en", "https://de.test"}, // a forced language only ever selects German
      {"en", "de", "https://de.test"},  {"en", "DE-ch", "https://de.test"},
      {"en", "", "https://en.test"},    {"", "", "https://en.test"},
      {"Dutch", "", "https://en.test"},
  };
  for (const TCase& item : cases) {
    SetLanguage(item.UiLanguage);
    EXPECT_EQ(TProductInfo::VellHomeURL(item.Forced), item.Expected)
        << item.UiLanguage << "/" << item.Forced;
  }
  // Without a language source the English address is expected.
  TProductInfo::SetLanguageSource(nullptr);
  EXPECT_EQ(TProductInfo::VellKnowledgeBaseURL(), "https://kb.en.test");
}

TEST_F(ProductTest, ManualPagesWithChapters) {
  TProductInfo info = Named("Norvane");
  // A chapter without an extension gets ".html"; one that has it, in whatever case, is kept as
  // written. An empty chapter also drops the "?".
  EXPECT_EQ(info.HelpPage("search"), "https://m.test/norvane/EN/?search.html");
  EXPECT_EQ(info.HelpPage("search.HTML"), "https://m.test/norvane/EN/?search.HTML");
  EXPECT_EQ(info.HelpPage(""), "https://m.test/norvane/EN/");
}

TEST_F(ProductTest, SupportMailAddress) {
  EXPECT_EQ(Named("Norvane").MailAddress(), "norvane@mail.en.test");
  // The part from the hyphen on is dropped and the rest is put in lower case, so variants of a
  // product share one mailbox.
  EXPECT_EQ(Named("Norvane-Beta").MailAddress(), "norvane@mail.en.test");
  SetLanguage("de");
  EXPECT_EQ(Named("NORVANE").MailAddress(), "norvane@mail.de.test");
}

TEST_F(ProductTest, EditionChangeUpdatesTitleReportNameAndAppDataPath) {
  // The help file name is set only while empty, so a name left from earlier would hide what Assign
  // does.
  TProductInfo::SetHelpFileName({});
  TProductInfo info;
  info.Assign("Norvane", "", true, "NRV", 0);
  EXPECT_EQ(info.fMatomoShortName, "NRV");
  // With the flag set, the blank is added even for an empty edition, hence the trailing blank.
  EXPECT_EQ(TProcessState::ApplicationTitle(), "Norvane ");
  EXPECT_EQ(TProductInfo::HelpFileName(), "Norvane.chm");
  EXPECT_EQ(TProductInfo::ExceptionReportProductName(), "Norvane");
  std::string before = TLocalUNCPaths::GetAppDataPath();

  info.ChangeEdition("Pro");
  EXPECT_EQ(info.Edition(), "Pro");
  EXPECT_EQ(TProcessState::ApplicationTitle(), "Norvane Pro");
  EXPECT_EQ(TProductInfo::HelpFileName(), "Norvane.chm"); // set only while empty
  // The report name joins product and edition without a blank, unlike the title.
  EXPECT_EQ(TProductInfo::ExceptionReportProductName(), "NorvanePro");
  std::string after = TLocalUNCPaths::GetAppDataPath();
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("/VELL Software/Norvane Pro/"), std::string::npos) << after;

  info.Assign("Norvane", "Pro", false, "", 3);
  EXPECT_EQ(info.fMatomoShortName, "NRV"); // an empty short name keeps the old one
  EXPECT_EQ(info.MatomoTelemetryID(), 3);
  // The edition is still "Pro", but with the flag off neither the title nor the report name shows
  // it.
  EXPECT_EQ(TProcessState::ApplicationTitle(), "Norvane");
  EXPECT_EQ(TProductInfo::ExceptionReportProductName(), "Norvane");
  TLocalUNCPaths::InvalidateCommonAppDataPath();
}

TEST_F(ProductTest, ProcessWideRecordIsReadWhileTheEditionChanges) {
  AssignProductInfo("Norvane", "", false, "NRV", 0);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Each check works on one copy, so both fields come from the same read of the record.
        TProductInfo copy = ProductInfo();
        if (copy.fProductName != "Norvane" ||
            (copy.fEdition != "" && copy.fEdition != "Home" && copy.fEdition != "Business"))
          ++torn;
      }
    });
  // The last round has i = 199, which is odd, so the edition ends as "Home"; the check after the
  // joins relies on that.
  for (int i = 0; i < 200; ++i)
    ChangeProductEdition(i % 2 ? "Home" : "Business");
  // Must come before the joins, because the readers loop until they see it.
  stop = true;
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(ProductInfo().Edition(), "Home");
  EXPECT_EQ(ProductInfo().fMatomoShortName, "NRV");
  // The fixture does not restore the process-wide record, so the test sets the edition back to
  // empty itself.
  AssignProductInfo("Norvane", "", false, "NRV", 0);
  TLocalUNCPaths::InvalidateCommonAppDataPath();
}

TEST(ProductSwitchTest, InstallCertificateSwitch) {
  struct TCase {
    std::vector<std::string> Parameters;
    bool Install;
    bool Terminate;
  };
  // The switch needs a leading "/" or "-" and must match as a whole word, in any case. A further
  // parameter still installs but no longer ends the program.
  const std::vector<TCase> cases = {
      {{"/INSTALLCERTIFICATE"}, true, true},
      {{"-installcertificate"}, true, true},
      {{"/InstallCertificate", "/tmp/x"}, true, false},
      {{"INSTALLCERTIFICATE"}, false, false},
      {{"/INSTALLCERTIFICATES"}, false, false},
      {{}, false, false},
  };
  for (const TCase& item : cases) {
    TInstallCertificateSwitch decision = DecideInstallCertificateSwitch(item.Parameters);
    EXPECT_EQ(decision.Install, item.Install);
    EXPECT_EQ(decision.ShowMainForm, !item.Install);
    EXPECT_EQ(decision.Terminate, item.Terminate);
  }
}

// Another computer is never asked, and no stale answer is left; this
// computer's is read from its configuration (tests/sources' network tests
// cover the files).
TEST(ProductNetworkTest, JoinQueryOfAnotherComputerFailsAndLeavesNoStaleAnswer) {
  // Filled with wrong values first, so that a failing call which leaves its output untouched would
  // be noticed.
  TNetJoinInformation info{"STALE", TNetSetupJoinStatus::jsNetSetupDomainName};
  EXPECT_EQ(NetGetJoinInformation("other-computer", info), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(info.DomainOrWorkgroupName, "");
  EXPECT_EQ(info.JoinStatus, TNetSetupJoinStatus::jsNetSetupUnknownStatus);
  // A folder name that should not exist, so no configuration is found; that counts as success with
  // the state "unjoined", not as an error.
  const std::string empty = (std::filesystem::temp_directory_path() / "norvane-no-such-etc").string();
  SetSystemConfigurationRoot(empty);
  info = {"STALE", TNetSetupJoinStatus::jsNetSetupDomainName};
  EXPECT_EQ(NetGetJoinInformation("", info), ERROR_SUCCESS);
  EXPECT_EQ(info.JoinStatus, TNetSetupJoinStatus::jsNetSetupUnjoined);
  EXPECT_EQ(info.DomainOrWorkgroupName, "");
  SetSystemConfigurationRoot({});
  EXPECT_EQ(EnumIdentifier(TNetSetupJoinStatus::jsNetSetupDomainName), "jsNetSetupDomainName");
}

} // namespace
} // namespace norvane
