// The shared actions: the address rules (https for "www", enabled above 5
// characters, the caption from the address), execution through its OnExecute
// event and by a shortcut, the knowledge-base address in the interface
// language with an encoded article, the help action, and the language
// actions with exactly one checked entry.
#include "ui/Actions.h"

#include "ControlsTestSupport.h"
#include "UiTestSupport.h"
#include "foundation/Product.h"
#include "services/Localization.h"
#include "ui/Form.h"

#include <QActionGroup>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using test::MoCatalogue;
using test::TExceptionRecorder;
using test::TUrlRecorder;

// Language, catalogues and language source are static state shared by the whole program, so each
// test sets them up and TearDown puts them back.
class ActionsTest : public testing::Test {
protected:
  void SetUp() override {
    TLocalization::Initialize();
    // Lets the product's addresses follow the interface language, which the knowledge-base test
    // relies on.
    TProductInfo::SetLanguageSource([] { return TLocalization::GetCurrentLanguage(); });
    // Holds just the texts these tests look at. The Dutch "%s &openen" moves the address to the
    // front, which shows that the placeholder is filled after translation.
    TLocalization::RegisterCatalogue(
        "nl", MoCatalogue({{"Show &help", "&Help tonen"},
                           {"&Open %s", "%s &openen"},
                           {"Use language {0} [{1}] for the interface of this application.",
                            "Taal {0} [{1}] gebruiken."},
                           {"Spanish", "Spaans"}}));
    // The Spanish name for itself is in lower case here, so that the capital letter in the menu
    // text can be tested.
    TLocalization::RegisterCatalogue("es", MoCatalogue({{"Spanish", "español"}}));
  }
  void TearDown() override {
    // Leaves the test's catalogues before they are removed, so the current language is not one
    // whose catalogue is being unregistered.
    TLocalization::SetCurrentLanguage("en");
    TLocalization::UnregisterCatalogue("nl");
    TLocalization::UnregisterCatalogue("es");
    TProductInfo::SetLanguageSource({});
  }
  // googletest makes a new fixture object for each test, so every test starts with an empty list
  // of opened addresses.
  TUrlRecorder fUrls;
};

TEST_F(ActionsTest, AddressesGetHttpsForWwwAndEnableAboveFiveCharacters) {
  struct TCase {
    std::string Url;
    std::string Stored;
    bool Enabled;
  };
  const std::vector<TCase> cases{
      {"www.example.org/a", "https://www.example.org/a", true},
      {"WWW.example.org", "https://WWW.example.org", true},
      {"http://example.org", "http://example.org", true},
      {"", "", false},
      {"a.b.c", "a.b.c", false},  // 5 characters
      {"ä.b.cd", "ä.b.cd", true}, // 6 characters in 7 bytes
      {"äöü.d", "äöü.d", false},  // 5 characters in 8 bytes
  };
  for (const TCase& c : cases) {
    // A new action for each row, so neither caption nor enabled state carries over from the row
    // before.
    TVellCustomURLAction action;
    action.SetUrl(c.Url);
    EXPECT_EQ(action.Url(), c.Stored) << c.Url;
    EXPECT_EQ(action.isEnabled(), c.Enabled) << c.Url;
  }
}

TEST_F(ActionsTest, AnAddressWithoutCaptionBecomesTheCaptionAndItsAmpersandStaysACharacter) {
  TVellCustomURLAction plain;
  // Qt reads a single "&" in an action's text as a mnemonic. The one in "a=1&b=2" is doubled so
  // that it shows as a character, and only the one before "Open" marks a key.
  plain.SetUrl("https://example.org/?a=1&b=2");
  EXPECT_EQ(plain.text().toStdString(), "&Open https://example.org/?a=1&&b=2");

  TVellCustomURLAction named;
  // The caption is set before the address, and SetUrl must then leave it alone.
  named.SetCaption("Our &web site");
  named.SetUrl("https://example.org");
  EXPECT_EQ(named.text().toStdString(), "Our &web site");

  TLocalization::SetCurrentLanguage("nl");
  TVellCustomURLAction translated;
  translated.SetUrl("https://example.org");
  EXPECT_EQ(translated.text().toStdString(), "https://example.org &openen");
}

TEST_F(ActionsTest, ExecutingRunsTheDesignEventAndThenOpensTheAddress) {
  TVellCustomURLAction action;
  action.SetUrl("www.example.org");
  std::vector<std::string> seen;
  // Checks from inside the event, since only there can it be seen that the address has not been
  // opened yet.
  action.OnExecute = [&](TVellCustomAction& pSender) {
    seen.push_back("event");
    EXPECT_EQ(&pSender, &action);
    EXPECT_TRUE(fUrls.Urls().empty()); // before the address is opened
  };
  action.trigger();
  EXPECT_EQ(seen, (std::vector<std::string>{"event"}));
  EXPECT_EQ(fUrls.Urls(), (std::vector<std::string>{"https://www.example.org"}));
}

TEST_F(ActionsTest, AShortcutRunsAnEnabledActionAndNotADisabledOne) {
  TVELLForm form(nullptr, "ShortcutForm");
  form.SetPreserveFormSettings(false);
  auto* enabled = new TVellCustomURLAction(&form);
  enabled->SetUrl("https://example.org/enabled");
  enabled->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F5));
  auto* disabled = new TVellCustomURLAction(&form);
  // Three characters are too few for an address, so this action is disabled.
  disabled->SetUrl("x.y");
  disabled->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
  // Qt considers an action's shortcut only once the action belongs to a widget, and by default
  // only while that widget's window is active. Hence also the activation and the wait below.
  form.addAction(enabled);
  form.addAction(disabled);
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

  // The disabled action is tried first, while the list is still empty. The second key then proves
  // that shortcuts do reach this form, so the first result was not just a lost key press.
  QTest::keyClick(&form, Qt::Key_F6, Qt::ControlModifier);
  EXPECT_TRUE(fUrls.Urls().empty());
  QTest::keyClick(&form, Qt::Key_F5, Qt::ControlModifier);
  EXPECT_EQ(fUrls.Urls(), (std::vector<std::string>{"https://example.org/enabled"}));
}

TEST_F(ActionsTest, TheKnowledgeBaseFollowsTheLanguageAndAnArticleOpensTheBundledHelp) {
  // Gives the product web addresses for the length of this test; the next test triggers the same
  // kind of action without them and opens nothing.
  test::TWebAddressesScope addresses;
  TShowKnowledgeBaseAction action;
  EXPECT_EQ(action.text().toStdString(), "&Frequently Asked Questions");
  EXPECT_EQ(action.toolTip().toStdString(), "Show Frequently Asked Questions (FAQ).");
  const std::string english = ProductInfo().KnowledgeBasePage();
  action.trigger();
  TLocalization::SetCurrentLanguage("de");
  // SetUp registers no catalogue for "de", so the switch is confirmed before anything is concluded
  // from it.
  ASSERT_EQ(TLocalization::GetCurrentLanguage(), "de");
  const std::string german = ProductInfo().KnowledgeBasePage();
  // With equal addresses the checks below could not tell whether the action followed the language.
  ASSERT_NE(german, english);
  action.trigger();
  // An article is the bundled help's section on its matter, not a page of
  // the maker's.
  action.SetArticleID("7695");
  action.trigger();
  ASSERT_EQ(fUrls.Urls().size(), 3u);
  EXPECT_EQ(fUrls.Urls()[0], english);
  EXPECT_EQ(fUrls.Urls()[1], german);
  EXPECT_EQ(fUrls.Urls()[2].rfind("file://", 0), 0u) << fUrls.Urls()[2];
  // The article number does not appear in the address; it is turned into the name of a section in
  // the help page.
  EXPECT_TRUE(fUrls.Urls()[2].ends_with("/index.html#unreadable")) << fUrls.Urls()[2];
}

TEST_F(ActionsTest, WithoutTheMakersAddressesNoPageOfTheirsIsOpened) {
  TShowKnowledgeBaseAction knowledgeBase;
  TShowChangesAction changes;
  TGiveFeedbackAction feedback;
  for (QAction* action : std::vector<QAction*>{&knowledgeBase, &changes, &feedback})
    action->trigger();
  // The streamed part runs only when the expectation fails, and the list then has an entry, so
  // front() is not called on an empty vector.
  EXPECT_TRUE(fUrls.Urls().empty()) << fUrls.Urls().front();
}

TEST_F(ActionsTest, ChangesAndFeedbackOpenTheirPagesOfTheProductPage) {
  test::TWebAddressesScope addresses;
  TShowChangesAction changes;
  TGiveFeedbackAction feedback;
  changes.trigger();
  feedback.trigger();
  // The pages are appended to the product page's address, and the list keeps the order of the two
  // triggers.
  EXPECT_EQ(fUrls.Urls(),
            (std::vector<std::string>{ProductInfo().ProductPage() + "/changes.shtml",
                                      ProductInfo().ProductPage() + "/voting.shtml"}));
  EXPECT_EQ(changes.text().toStdString(), "&What is new?");
  EXPECT_EQ(feedback.text().toStdString(), "Feature Voting");
}

TEST_F(ActionsTest, CaptionsFollowTheLanguageAndAFormTranslatingThemAgreesWithThem) {
  TVELLForm form(nullptr, "HelpForm");
  form.SetPreserveFormSettings(false);
  auto* help = new TShowHelpAction(&form);
  form.addAction(help);
  form.show();
  TLocalization::SetCurrentLanguage("nl");
  // The action has already changed its text by itself, before the form is asked to translate.
  EXPECT_EQ(help->text().toStdString(), "&Help tonen");
  form.ReTranslate();
  // Translating through the form must not start from the Dutch text; it has to arrive at the same
  // result.
  EXPECT_EQ(help->text().toStdString(), "&Help tonen");
  // Caption() keeps the source text in every language, which is what makes the way back to English
  // possible.
  EXPECT_EQ(help->Caption(), "Show &help");
  TLocalization::SetCurrentLanguage("en");
  EXPECT_EQ(help->text().toStdString(), "Show &help");
}

TEST_F(ActionsTest, HelpOpensTheManualOfTheActiveFormAndWithoutHelpFileReportsIt) {
  // The failure surfaces in this recorder rather than as an exception thrown out of trigger().
  TExceptionRecorder exceptions;
  TVELLForm form(nullptr, "HelpForm");
  form.SetPreserveFormSettings(false);
  TVELLForm::SetMainForm(&form);
  TShowHelpAction help(&form);
  const std::string helpFile = TProductInfo::HelpFileName();
  TProductInfo::SetHelpFileName("");
  help.trigger();
  ASSERT_EQ(exceptions.Exceptions().size(), 1u);
  // The message is prefixed with the class and method that reported it.
  EXPECT_EQ(exceptions.Exceptions()[0],
            "TVellCustomAction.Execute: There is no help file set for this project");

  TProductInfo::SetHelpFileName("Norvane.chm");
  // The form's help context ends up in the address as "?contextid=42".
  form.SetHelpContext(42);
  help.trigger();
  // Help file name and main form are static state. Both are put back before the next ASSERT, which
  // would leave the test on failure, and the main form must not point to a form that is gone.
  TProductInfo::SetHelpFileName(helpFile);
  TVELLForm::SetMainForm(nullptr);
  ASSERT_EQ(fUrls.Urls().size(), 1u);
  EXPECT_NE(fUrls.Urls()[0].find("?contextid=42"), std::string::npos) << fUrls.Urls()[0];
}

TEST_F(ActionsTest, LanguageActionsCheckExactlyTheCurrentLanguage) {
  QObject owner;
  QActionGroup* group = TLanguageSelectionAction::CreateForAvailableLanguages(&owner);
  // Collects every checked entry, so that none checked and two checked both show up as a wrong
  // list.
  auto checked = [group] {
    std::vector<std::string> ids;
    for (QAction* action : group->actions())
      if (action->isChecked())
        ids.push_back(static_cast<TLanguageSelectionAction*>(action)->LangID());
    return ids;
  };
  // Returns null for an unknown language, which the ASSERT lines below check before the pointers
  // are used.
  auto find = [group](std::string_view pId) -> TLanguageSelectionAction* {
    for (QAction* action : group->actions())
      if (static_cast<TLanguageSelectionAction*>(action)->LangID() == pId)
        return static_cast<TLanguageSelectionAction*>(action);
    return nullptr;
  };
  ASSERT_NE(find("es"), nullptr);
  ASSERT_NE(find("de"), nullptr);
  EXPECT_EQ(checked(), (std::vector<std::string>{"en"}));
  EXPECT_EQ(find("es")->text().toStdString(), "Español"); // its own name begins in lower case
  EXPECT_EQ(find("es")->toolTip().toStdString(),
            "Use language Spanish [es] for the interface of this application.");

  find("de")->trigger();
  EXPECT_EQ(TLocalization::GetCurrentLanguage(), "de");
  EXPECT_EQ(checked(), (std::vector<std::string>{"de"}));

  // No such language is available, so triggering it must change neither the language nor the check
  // mark. Declared after its owner, the action is destroyed first and takes itself off the owner's
  // list of children.
  TLanguageSelectionAction missing(&owner, "xx");
  group->addAction(&missing);
  missing.trigger();
  EXPECT_EQ(TLocalization::GetCurrentLanguage(), "de");
  EXPECT_FALSE(missing.isChecked());

  find("nl")->trigger();
  EXPECT_EQ(checked(), (std::vector<std::string>{"nl"}));
  // The tool tip is rebuilt for the new language, and the language name inside it is translated
  // too: "Spanish" becomes "Spaans".
  EXPECT_EQ(find("es")->toolTip().toStdString(), "Taal Spaans [es] gebruiken.");
}

} // namespace
} // namespace norvane
