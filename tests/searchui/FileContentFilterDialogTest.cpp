// The content-search file types dialog over a stored list: every showing
// takes the stored elements apart into single extensions, each checked and
// brought to its normal form, "Reset to default" offers the program's list
// after its question, "OK" stores every extension of the list (checked or
// not) one an element, and "Cancel" stores nothing.
#include "searchui/FileContentFilterDialog.h"

#include "searchui/PatternGridRules.h"
#include "presenters/views/ListViewEx.h"
#include "searchui/PatternManager.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace norvane::test {
namespace {

using TStrings = std::vector<std::string>;

struct TContentFixture {
  TStrings stored{"*.txt;*.log", "doc", "\"*.my docs\";;*.md"};
  int writes = 0;
  TStrings messages;
  TStrings questions;
  bool answer = true;
  TFileContentFilterForm form{nullptr, [this] { return stored; },
                              [this](TStrings pValue) {
                                stored = std::move(pValue);
                                ++writes;
                              }};
  TContentFixture() {
    form.OnMessage = [this](const std::string& pText) { messages.push_back(pText); };
    form.OnConfirm = [this](const std::string& pTitle, const std::string& pText) {
      questions.push_back(pTitle + " / " + pText);
      return answer;
    };
  }
  void Type(const char* pText) {
    QTest::keyClicks(form.PatternManager()->Edit(), pText);
    QTest::keyClick(form.PatternManager()->Edit(), Qt::Key_Return);
    form.PatternManager()->Edit()->clear();
  }
};

TEST(FileContentFilterDialog, ShowsTheStoredExtensionsOneARowInTheirNormalForm) {
  TContentFixture f;
  EXPECT_EQ(f.form.windowTitle().toStdString(), "Edit File Extensions For Content Search");
  EXPECT_EQ(f.form.DescriptionLabel()->text().toStdString(),
            "When searching for file content, only files with the following file extensions  "
            "are searched, as long as no explicit file type is specified in the search.");
  EXPECT_EQ(f.form.PatternManager()->AddButton()->text().toStdString(), "&Add File Extension");
  f.form.show();
  // A quoted part stays one; the empty part is left out; "doc" becomes
  // "*.doc".
  EXPECT_EQ(f.form.Extensions(), (TStrings{"*.doc", "*.log", "*.md", "*.my docs", "*.txt"}));
  EXPECT_TRUE(f.messages.empty());
}

TEST(FileContentFilterDialog, TypedExtensionsAreCheckedAndNormalised) {
  TContentFixture f;
  f.stored = {"*.txt"};
  f.form.show();
  f.Type("md");      // "*.md"
  f.Type(".CSV");    // "*.CSV"
  f.Type("*.*proj"); // kept
  f.Type("TXT");     // there already, case ignored
  f.Type("*");       // refused without a word
  f.Type("*.*");
  f.Type("a/b"); // refused with the message
  EXPECT_TRUE(f.form.isVisible()) << "Enter in the field adds, it does not close";
  EXPECT_EQ(f.form.Extensions(), (TStrings{"*.*proj", "*.CSV", "*.md", "*.txt"}));
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0], std::string(cInvalidExtensionMessage));
  EXPECT_EQ(f.writes, 0);
}

TEST(FileContentFilterDialog, OkStoresEveryExtensionOneAnElementCheckedOrNot) {
  TContentFixture f;
  f.form.show();
  TVellPatternManager& list = *f.form.PatternManager();
  ASSERT_EQ(list.Count(), 5);
  list.SetChecked(0, false); // a check mark does not drop an extension
  list.ListBox()->setCurrentItem(list.ListBox()->topLevelItem(1));
  list.RemoveSelected(); // removing one does
  f.form.done(QDialog::Accepted);
  EXPECT_EQ(f.writes, 1);
  EXPECT_EQ(f.stored, (TStrings{"*.doc", "*.md", "*.my docs", "*.txt"}));
  // Shown again, the stored elements come back as they were stored.
  f.form.show();
  EXPECT_EQ(f.form.Extensions(), f.stored);
  f.Type("py");
  f.form.done(QDialog::Rejected);
  EXPECT_EQ(f.writes, 1);
  EXPECT_EQ(f.stored, (TStrings{"*.doc", "*.md", "*.my docs", "*.txt"}));
}

TEST(FileContentFilterDialog, ResetOffersTheProgramsListAndCancelKeepsTheStoredOne) {
  TContentFixture f;
  f.form.show();
  f.answer = false;
  EXPECT_FALSE(f.form.ResetToDefault());
  EXPECT_EQ(f.form.Extensions().size(), 5u) << "declined: the list stays";
  f.answer = true;
  f.form.DefaultButton()->click();
  ASSERT_EQ(f.questions.size(), 2u);
  EXPECT_EQ(f.questions[1], "Reset file extensions for file content search? / All file "
                            "extensions will be reset to their defaults.");
  const TStrings extensions = f.form.Extensions();
  const std::set<std::string> shown(extensions.begin(), extensions.end());
  // The odd items of the shipped list in their normal form, the empty one
  // left out, nothing twice.
  for (const char* expected : {"*.h", "*.pas", "*.ascx", "*.htaccess", "*.htpasswd", "*.*proj",
                               "*.txt", "*.xlt?", "*.one*"})
    EXPECT_TRUE(shown.contains(expected)) << expected;
  EXPECT_FALSE(shown.contains("*.*h"));
  EXPECT_FALSE(shown.contains("*."));
  const TStrings normalised = SplitAndNormaliseExtensions(DefaultFileContentIncludes());
  EXPECT_EQ(shown, std::set<std::string>(normalised.begin(), normalised.end()));
  EXPECT_EQ(extensions.size(), shown.size());
  EXPECT_TRUE(f.messages.empty());
  f.form.done(QDialog::Rejected);
  EXPECT_EQ(f.writes, 0);
  EXPECT_EQ(f.stored, (TStrings{"*.txt;*.log", "doc", "\"*.my docs\";;*.md"}));
}

TEST(FileContentFilterDialog, HelpOpensItsContext) {
  TContentFixture f;
  std::vector<int> topics;
  f.form.ShowHelp = [&](int pContext) { topics.push_back(pContext); };
  f.form.show();
  f.form.findChild<QPushButton*>("HelpBtn")->click();
  QTest::keyClick(&f.form, Qt::Key_F1);
  EXPECT_EQ(topics, (std::vector<int>{40, 40}));
}

} // namespace
} // namespace norvane::test
