// Tests of the query composer: every text it builds is parsed by the query
// parser and must give the tree it means (the examples of the input help and
// values with blanks, commas and brackets that must stay one term); and the
// hiding rules: an empty field takes the text, an equal one asks nothing,
// Cancel restores, "Yes, always" is remembered.
#include "searchui/QueryComposer.h"

#include "concurrency/GenericsSerializable.h"
#include "platform/Locale.h"
#include "search/Patterns.h"
#include "search/QueryParser.h"
#include "searchui/CustomStyleDropdown.h"
#include "services/GlobalContainer.h"
#include "settings/FileTypeGroups.h"
#include "ui/ControlsCommon.h"
#include "ui/Dialogs.h"
#include "ui/Style.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace norvane {
namespace {

// Gives the container the same single list that the fixture hands to the composer, so the parser
// and the composer know the same group names.
class TComposerGroupsProvider final : public IFileTypeGroupsProvider {
public:
  std::shared_ptr<IFileTypeGroups> GetFileTypes() override { return Groups(); }
  static std::shared_ptr<IFileTypeGroups> Groups() {
    // Built once on first use and then shared by all tests in the process, so no test may change
    // it.
    static const std::shared_ptr<IFileTypeGroups> groups = [] {
      auto list = std::make_shared<TFileTypeGroups>();
      list->Add(std::make_shared<TFileTypeGroup>("Office Documents", "*.doc;*.xls", "", ""));
      list->Add(std::make_shared<TFileTypeGroup>("Videos", "*.mp4;*.mkv", "", ""));
      return list;
    }();
    return groups;
  }
};

class QueryComposerTest : public ::testing::Test {
protected:
  // The date format is set first because dates are written and parsed with it, as in 2026-03-01.
  // The registrations must be complete before Build, and the composer is made only after that.
  void SetUp() override {
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.ShortDateFormat = "yyyy-MM-dd";
    settings.DateSeparator = "-";
    SetFormatSettings(settings);
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterPatternServices(container);
    container.RegisterType<IFileTypeGroupsProvider, TComposerGroupsProvider>();
    container.Build();
    fComposer = std::make_unique<TVellQueryComposer>();
    fComposer->UpdateFileTypes(TComposerGroupsProvider::Groups());
  }
  // The format settings and the container are global, so both are put back for later tests. The
  // composer goes first, while the services it was made with are still registered; the provider is
  // then replaced by one that returns null.
  void TearDown() override {
    fComposer.reset();
    ResetFormatSettings();
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    container.RegisterType<IFileTypeGroupsProvider>().DelegateTo(
        []() -> std::shared_ptr<IFileTypeGroupsProvider> { return nullptr; });
    container.Build();
  }

  // Reduces a query to a text that can be compared. A parse without a result gives a marker
  // instead of a crash, so two failed parses would look equal and callers must check for the
  // marker.
  static std::string Tree(std::string_view pQuery) {
    TGrammarSettings settings;
    settings.LanguageProcessing = false;
    const std::shared_ptr<IExpression> expression = TDSMExpressionParser(settings).Parse(pQuery);
    return expression ? expression->ToInvariantString() : std::string("<null>");
  }

  std::unique_ptr<TVellQueryComposer> fComposer;
};

/// Wednesday 2026-03-11, noon.
const TDateTime cNow = EncodeDateTime(2026, 3, 11, 12, 0, 0);

// The cases name only the fields they use, and the rest default to empty. Designated initialisers
// must follow the order of declaration, so a new field goes where the cases can keep that order.
struct TComposerCase {
  const char* Name = "";
  bool NameNot = false;
  const char* Regex = "";
  bool RegexNot = false;
  const char* Extensions = "";
  const char* Group = "";
  const char* Size = "";
  const char* Period = "";
  const char* Content = "";
  /// The text the composer must write.
  const char* Text;
  /// A query, written by hand, that means the same: both must give one tree.
  const char* SameAs;
  /// Where it matters, the tree itself.
  const char* ExpectedTree = nullptr;
};

// Each text is checked twice, literally and by its tree. Periods count from Wednesday 2026-03-11:
// this month starts on 03-01, last week runs from Monday 03-02 to Sunday 03-08, and yesterday is
// 03-10. Of a size such as "Large (128MB - 1GB)" only the range in brackets is written.
TEST_F(QueryComposerTest, TextsParseIntoTheTreesTheyMean) {
  const TComposerCase cases[] = {
      // The examples of the input help.
      {.Name = "docu",
       .NameNot = true,
       .Extensions = "txt, pdf",
       .Text = "!=docu (ext: txt,ext: pdf)",
       .SameAs = "name:!=docu (ext:txt;pdf)"},
      {.Extensions = "txt pdf", .Text = "ext: txt,ext: pdf", .SameAs = "ext:txt;pdf"},
      {.Regex = "copy \\(\\d+\\)",
       .Text = "~\"copy \\(\\d+\\)\"",
       .SameAs = "name:~\"copy \\(\\d+\\)\""},
      {.Group = "Videos",
       .Size = "Large (128MB - 1GB)",
       .Text = "group: Videos size: 128MB - 1GB",
       .SameAs = "group:Videos size:128MB-1GB"},
      {.Size = "> 2GB", .Text = "size: > 2GB", .SameAs = "size:>2GB"},
      {.Period = "This month",
       .Text = "modified: >= 2026-03-01",
       .SameAs = "modified:>=2026-03-01"},
      {.Period = "Last week",
       .Text = "modified: 2026-03-02 - 2026-03-08",
       .SameAs = "modified:2026-03-02-2026-03-08"},
      {.Period = "Yesterday", .Text = "modified: 2026-03-10", .SameAs = "modified:2026-03-10"},
      // Values that the query language would split or read as operators.
      {.Group = "Office Documents",
       .Text = "group: \"Office Documents\"",
       .SameAs = "group:\"Office Documents\"",
       .ExpectedTree = "FileType equals \"Office Documents\""}, // the group, not ".Office ..."
      {.Content = "hello world",
       .Text = "cont: \"hello world\"",
       .SameAs = "content:\"hello world\"",
       .ExpectedTree = "FileContentCaseInsensitive contains \"hello world\""},
      {.Content = "a,b (c)", .Text = "cont: \"a,b (c)\"", .SameAs = "content:\"a,b (c)\""},
      {.Name = "my report",
       .Text = "\"*my report*\"",
       .SameAs = "name:\"*my report*\"",
       .ExpectedTree = "Name matches pattern \"*my report*\""},
      {.Name = "a,b",
       .NameNot = true,
       .Text = "!=\"*a,b*\"",
       .SameAs = "name:!=\"*a,b*\"",
       .ExpectedTree = "Name does not match pattern \"*a,b*\""},
      {.Name = "my*file", .Text = "my*file", .SameAs = "name:my*file"},
      {.Extensions = "tar.gz",
       .Content = "x y",
       .Text = "ext: tar.gz cont: \"x y\"",
       .SameAs = "ext:tar.gz content:\"x y\""},
  };
  for (const TComposerCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // One composer serves all cases, so whatever the previous case typed or checked has to go
    // first.
    fComposer->ResetFields();
    fComposer->FileNameEdit()->setText(c.Name);
    fComposer->FileNameNotCB()->setChecked(c.NameNot);
    fComposer->FileNameRegExEdit()->setText(c.Regex);
    fComposer->FileNameNotRegExCB()->setChecked(c.RegexNot);
    // Chooses the expression explicitly, so these cases do not depend on typing checking the radio
    // button, which has its own test.
    if (*c.Regex && !*c.Name)
      fComposer->FileNameRegExRadioBtn()->setChecked(true);
    fComposer->FileExtensionEdit()->setText(c.Extensions);
    // Set after the extensions in every case, even when empty. An empty group must not take the
    // row over, or "txt pdf" would lose its ext: terms.
    fComposer->FileGroupsBox()->setEditText(c.Group);
    fComposer->FileSizeCombobox()->setEditText(c.Size);
    fComposer->FileDateCombobox()->setEditText(c.Period);
    fComposer->FileContentEdit()->setText(c.Content);
    // The time is passed in, so the relative periods give the same dates on whatever day the test
    // runs.
    const std::string text = fComposer->BuildQueryText(cNow);
    EXPECT_EQ(text, c.Text);
    const std::string tree = Tree(text);
    // Needed before the comparison, which two unparsable queries would pass.
    EXPECT_NE(tree, "<null>");
    EXPECT_EQ(tree, Tree(c.SameAs));
    // Names the tree outright where the text and the handwritten query could both be misread in
    // the same way.
    if (c.ExpectedTree) {
      EXPECT_EQ(tree, c.ExpectedTree);
    }
  }
}

TEST_F(QueryComposerTest, TypingChecksTheRadioButtonsAndCheckBoxesOfItsRow) {
  fComposer->FileNameRegExEdit()->setText("x");
  EXPECT_TRUE(fComposer->FileNameRegExRadioBtn()->isChecked());
  fComposer->FileGroupsBox()->setEditText("Videos");
  EXPECT_TRUE(fComposer->FileGroupsRadioBtn()->isChecked());
  fComposer->FileSizeCombobox()->setEditText("Tiny (0 - 16 KB)");
  EXPECT_TRUE(fComposer->FileSizeCheckBox()->isChecked());
  // A size no longer wanted: the box stays checked but unchecking it drops it.
  fComposer->FileSizeCheckBox()->setChecked(false);
  // The size text was typed but its box is unchecked, so no size: term appears; the other two rows
  // were chosen by typing alone.
  EXPECT_EQ(fComposer->BuildQueryText(cNow), "~x group: Videos");
  // A reset also takes back the choices that typing made: name instead of expression, extension
  // instead of group.
  fComposer->ResetFields();
  EXPECT_EQ(fComposer->BuildQueryText(cNow), "");
  EXPECT_TRUE(fComposer->FileNameRadioBtn()->isChecked());
  EXPECT_TRUE(fComposer->FileExtensionRadioBtn()->isChecked());
}

/// The composer over a search field, shown and hidden as the user would.
class QueryComposerHideTest : public QueryComposerTest {
protected:
  // The base must run first, since it creates the composer that is connected here to the field,
  // the answer list and the callbacks.
  void SetUp() override {
    QueryComposerTest::SetUp();
    fField = std::make_unique<TVellCustomStyleDropdown>();
    fComposer->SetSyncEdit(fField.get());
    fAnswers = std::make_shared<TSerializableStringIntDictionary>();
    fComposer->SetDoNotAskAgainList(fAnswers);
    // Stands in for the question to the user: it counts the call and gives the answer the test has
    // chosen.
    fComposer->OnAskApply = [this] {
      ++fAsked;
      return fAnswer;
    };
    fComposer->OnComposerHide = [this](TVellQueryComposer&) { ++fHidden; };
  }
  // The composer was given a plain pointer to the field, so it is destroyed before the field. The
  // base then finds its pointer already empty.
  void TearDown() override {
    fComposer.reset();
    fField.reset();
    QueryComposerTest::TearDown();
  }
  // Closes through the real buttons, so their handlers and the hiding rules run. Any result other
  // than mrCancel clicks OK.
  void ShowAndClose(int pResult) {
    fComposer->show();
    if (pResult == mrCancel)
      fComposer->CancelBtn()->click();
    else
      fComposer->OkBtn()->click();
    ASSERT_FALSE(fComposer->isVisible());
  }
  std::unique_ptr<TVellCustomStyleDropdown> fField;
  std::shared_ptr<TSerializableStringIntDictionary> fAnswers;
  int fAnswer = TVellQueryComposer::cAnswerYes;
  int fAsked = 0;
  int fHidden = 0;
};

TEST_F(QueryComposerHideTest, AnEmptyFieldTakesTheTextWithoutAQuestion) {
  fComposer->FileNameEdit()->setText("docu");
  ShowAndClose(mrOk);
  EXPECT_EQ(fField->Text(), "docu");
  EXPECT_EQ(fAsked, 0);
  // One closing gives exactly one hide notification.
  EXPECT_EQ(fHidden, 1);
  EXPECT_TRUE(fComposer->ValueChanged());
}

TEST_F(QueryComposerHideTest, AnEqualTextIgnoringCaseAsksNothingAndChangesNothing) {
  fField->SetText("DOCU");
  fComposer->FileNameEdit()->setText("docu");
  ShowAndClose(mrOk);
  // The field keeps its own spelling; the composer's lower-case text does not replace it.
  EXPECT_EQ(fField->Text(), "DOCU");
  EXPECT_EQ(fAsked, 0);
  EXPECT_FALSE(fComposer->ValueChanged());
}

// Auto-update writes to the field while the user types, so Cancel has to bring back the text the
// field had before the composer was shown.
TEST_F(QueryComposerHideTest, CancelRestoresTheFieldEvenAfterAutoUpdate) {
  fField->SetText("old");
  fComposer->SetAutoUpdate(true);
  fComposer->show();
  fComposer->FileNameEdit()->setText("new");
  EXPECT_EQ(fField->Text(), "new");
  fComposer->CancelBtn()->click();
  EXPECT_EQ(fField->Text(), "old");
  EXPECT_EQ(fComposer->ModalResult(), mrCancel);
  EXPECT_EQ(fAsked, 0);
}

// The three closings build on each other: the name field keeps "new" throughout, while the field's
// text and the stored answer carry over.
TEST_F(QueryComposerHideTest, AnswersDecideAndYesAlwaysIsRemembered) {
  fField->SetText("old");
  fComposer->FileNameEdit()->setText("new");
  fAnswer = TVellQueryComposer::cAnswerCancel;
  ShowAndClose(mrOk);
  EXPECT_EQ(fField->Text(), "old");
  // OK was clicked, but cancelling the question turns the result into Cancel and leaves the field
  // alone.
  EXPECT_EQ(fComposer->ModalResult(), mrCancel);

  fAnswer = TVellQueryComposer::cAnswerAlways;
  ShowAndClose(mrOk);
  EXPECT_EQ(fField->Text(), "new");
  // The first closing asked once and this one again, since a cancelled question stores no answer.
  EXPECT_EQ(fAsked, 2);

  fField->SetText("other");
  // The texts differ again, "other" against "new", which would normally ask; the answer kept in
  // fAnswers replaces the field's text directly.
  ShowAndClose(mrOk);
  EXPECT_EQ(fField->Text(), "new");
  EXPECT_EQ(fAsked, 2); // the stored answer applied
}

TEST(QueryComposerLookTest, AStyleChangeColoursTheFormAnew) {
  // Made in the light style, then shown in the dark one and back: its
  // panels, headers and fields share the style's shades, never the light
  // panels behind dark fields.
  TVellQueryComposer composer;
  QWidget* section = composer.findChild<QWidget*>("FileNamePanel");
  QWidget* header = composer.findChild<QWidget*>("FileSizeHeaderPanel");
  ASSERT_TRUE(section && header);
  // Lightness runs from 0 to 255, so 128 separates dark from light without fixing the dark style's
  // exact shades.
  const auto lightness = [](QWidget* pWidget, QPalette::ColorRole pRole) {
    return pWidget->palette().color(pRole).lightness();
  };
  // Takes for granted that the process is in the light style when the test starts.
  EXPECT_EQ(section->palette().color(QPalette::Window), QColor(251, 252, 253));
  QApplication& application = *qobject_cast<QApplication*>(QCoreApplication::instance());
  // The style belongs to the whole application, so the change reaches the composer without a call
  // to it.
  ApplyProgramStyle(application, TProgramStyle::psDark);
  EXPECT_LT(lightness(section, QPalette::Window), 128);
  EXPECT_LT(lightness(header, QPalette::Window), 128);
  EXPECT_GT(lightness(header, QPalette::WindowText), 128);
  EXPECT_LT(lightness(composer.FileNameEdit(), QPalette::Base), 128);
  // Going back checks that the light shades return exactly, and leaves the light style for the
  // tests that follow.
  ApplyProgramStyle(application, TProgramStyle::psLight);
  EXPECT_EQ(section->palette().color(QPalette::Window), QColor(251, 252, 253));
  EXPECT_EQ(header->palette().color(QPalette::Window), QColor(246, 247, 248));
}

} // namespace
} // namespace norvane
