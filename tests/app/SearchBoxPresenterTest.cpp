// The search-box presenter over a search that records its starts: the delay
// a key asks for (typing into the real fields, the clock moved by the test),
// the AND composed from pattern, filters, content and exclude filter, the
// flags, patterns joined for the command-line start and read back by the
// query parser, stop, reset and the empty search, the history and the hint.
#include "app/SearchBoxPresenter.h"

#include "concurrency/ThreadUtils.h"
#include "platform/Exceptions.h"
#include "search/QueryParser.h"
#include "tests/app/SearchBoxTestSupport.h"
#include "tests/ui/FakeUiClock.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace norvane::test {
namespace {

// Drives a real presenter over the window's search and content fields, with a search that only
// records what it is asked to start and a clock the tests advance by hand. Keys or direct calls go
// in, the presenter composes an expression from fields, filters and options, and the tests read
// the outcome from the recorded starts. The fields, options and recorder last for the whole test,
// while the presenter can be replaced within it. Make has to run before the presenter is used, and
// after the changes to options or fields it should find when it is built.
class SearchBoxPresenterTest : public ::testing::Test {
protected:
  // No presenter is built here, so a test can still change options or fill the history first. A
  // failed assertion in SetUp makes gtest skip the test body, so the tests may dereference the
  // options without a check.
  void SetUp() override {
    RegisterSearchOnce();
    ASSERT_TRUE(fSettings.Options());
    fSearch = std::make_shared<TRecordingSearch>();
    // What the location list keeps: the selected paths in the search's
    // options.
    fSearch->SetSearchOptions(
        TMftSearchOptions::ForPaths(std::make_shared<TExpressionAnd>(), {"/data"}, {}));
  }
  // Disposing here happens while the fields are still alive, because the members are destroyed
  // only after TearDown. A test that stopped before Make leaves the pointer null.
  void TearDown() override {
    if (fPresenter)
      fPresenter->Dispose();
  }

  // Hooks a new presenter to the same fields. The previous one is disposed first, or both would
  // react to each key and the counted starts would be wrong. Without filter parts the presenter
  // gets a null pointer and has to manage without them. The returned reference points to the
  // object held by fPresenter, so it should not be kept across another Make.
  TSearchBoxPresenter& Make(std::shared_ptr<ISearchFilterParts> pFilters = nullptr) {
    if (fPresenter)
      fPresenter->Dispose();
    TSearchBoxControls controls;
    controls.SearchCombobox = fWindow.SearchField;
    controls.ContentField = fWindow.ContentField;
    TSearchBoxServices services;
    services.Options = fSettings.Options();
    services.Search = fSearch;
    services.Filters = std::move(pFilters);
    fPresenter = std::make_shared<TSearchBoxPresenter>(controls, services, nullptr);
    return *fPresenter;
  }

  TGlobalOptions& Options() { return *fSettings.Options(); }
  size_t Starts() const { return fSearch->Starts.size(); }
  /// The text of the expression of the last start.
  std::string LastStarted() const {
    // "(none)" keeps apart two outcomes that would otherwise look alike: no start at all, and a
    // start whose expression has no terms and therefore prints as an empty text.
    return fSearch->Starts.empty()
               ? "(none)"
               : fSearch->Starts.back()->GetSearchExpression()->ToInvariantString();
  }
  /// Types pKeys into pEdit; "\b" is Backspace.
  static void Type(QWidget* pEdit, std::string_view pKeys) {
    // Decoding comes first because the loop sends one key per QChar: "äbc" is four bytes but three
    // keys. A character outside the 16-bit range would be sent as two halves, so the texts used
    // here stay within it.
    const QString keys = QString::fromUtf8(pKeys.data(), static_cast<qsizetype>(pKeys.size()));
    for (QChar key : keys) {
      if (key == u'\b')
        QTest::keyClick(pEdit, Qt::Key_Backspace);
      else if (key.unicode() < 0x80)
        QTest::keyClicks(pEdit, QString(key));
      else // a letter without a key of its own on the test's keyboard
        QTest::sendKeyEvent(QTest::Click, pEdit, Qt::Key_unknown, QString(key), Qt::NoModifier);
    }
  }

  // The clock first: the timers of the fields and the presenter are its own.
  TFakeUiClockScope fClock;
  // Members are destroyed in reverse order, so presenter, search and window go before the
  // settings, and the clock goes last.
  TProgramSettingsScope fSettings;
  TSearchBoxWindow fWindow;
  // Each presenter that Make builds gets this same object, so the starts add up across presenters
  // until a test clears them.
  std::shared_ptr<TRecordingSearch> fSearch;
  // Null until the first Make.
  std::shared_ptr<TSearchBoxPresenter> fPresenter;
};

// --- When a search starts ---------------------------------------------------------------

TEST_F(SearchBoxPresenterTest, TheDelayAfterAKeyDependsOnWhatWasTyped) {
  struct TCase {
    const char* Typed; // into the empty search field; "\b" is Backspace
    const char* Content;
    // Milliseconds of the test's clock from the last key to the start.
    int Delay;
  };
  // Four or more characters wait 500, one to three wait 1300, and an emptied field waits 1. In
  // "a\b" the letter first asks for 1300, and the Backspace then replaces that request with its
  // own.
  const TCase cases[] = {
      {"abcd", "", 500},
      {"abc", "", 1300},
      {"ab", "", 1300},
      // Characters, not bytes: three code points in four bytes, four in eight.
      {"äbc", "", 1300},
      {"äöüß", "", 500},
      // Emptied: at once, unless the content field still asks for a search.
      {"a\b", "", 1},
      {"a\b", "words", 1300},
      {"\b", "", 1},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(test.Typed) + " / content \"" + test.Content + "\"");
    // Both texts are set before Make, so the presenter is built over the case's starting state and
    // not over what the previous case typed.
    fWindow.SearchField->SetText("");
    fWindow.ContentField->SetText(test.Content);
    Make();
    fSearch->Starts.clear();
    Type(fWindow.SearchEdit(), test.Typed);
    // For "abcd" the clock stops at 499 with no start, and one more millisecond brings it. With a
    // delay of 1 this advances by 0, which shows that the start comes from the timer and not from
    // within the key event.
    fClock->Advance(test.Delay - 1);
    EXPECT_EQ(Starts(), 0u);
    fClock->Advance(1);
    EXPECT_EQ(Starts(), 1u);
    fClock->Advance(5000);
    EXPECT_EQ(Starts(), 1u) << "one search per burst of keys";
  }
}

TEST_F(SearchBoxPresenterTest, EachKeyRestartsTheWaitSoQuickTypingStartsOneSearch) {
  Make();
  // The keys fall at 0, 300, 600 and 900, and the loop ends at 1200. The last key makes four
  // characters, so the start is due at 900 + 500 = 1400. If the first key's wait of 1300 were
  // still running, it would fire before the check at 1399.
  for (const char* key : {"a", "b", "c", "d"}) {
    Type(fWindow.SearchEdit(), key);
    fClock->Advance(300);
  }
  EXPECT_EQ(Starts(), 0u) << "the wait counts from the last key";
  fClock->Advance(199);
  EXPECT_EQ(Starts(), 0u);
  fClock->Advance(1);
  ASSERT_EQ(Starts(), 1u);
  EXPECT_EQ(LastStarted(), "(Name matches pattern \"*abcd*\")");
}

TEST_F(SearchBoxPresenterTest, KeysThatLeaveTheTrimmedTextAsItWasAskForNothingButBackspace) {
  Make();
  Type(fWindow.SearchEdit(), "abcd");
  fClock->Advance(500);
  ASSERT_EQ(Starts(), 1u);
  QTest::keyClick(fWindow.SearchEdit(), Qt::Key_Left);
  // End brings the caret back behind the "d". Typed where Left had put it, the blank would give
  // "abc d" and change the trimmed text, which is a different case.
  QTest::keyClick(fWindow.SearchEdit(), Qt::Key_End);
  Type(fWindow.SearchEdit(), " ");
  QTest::keyClick(fWindow.SearchEdit(), Qt::Key_F3);
  EXPECT_FALSE(fPresenter->IsStartPending());
  fClock->Advance(5000);
  EXPECT_EQ(Starts(), 1u);
  // Backspace takes the blank away (the trimmed text stays) and still asks.
  QTest::keyClick(fWindow.SearchEdit(), Qt::Key_Backspace);
  // The text is "abcd" again, equal to what was last searched, yet a request is pending. Its wait
  // is that of four characters, 500.
  EXPECT_TRUE(fPresenter->IsStartPending());
  fClock->Advance(500);
  EXPECT_EQ(Starts(), 2u);
}

TEST_F(SearchBoxPresenterTest, PasteAndEnterStartAtOnce) {
  Make();
  fWindow.SearchField->SetText("report");
  // Ctrl+V pastes nothing: an earlier test of this process may have left a
  // path on the clipboard.
  QApplication::clipboard()->clear();
  QTest::keyClick(fWindow.SearchEdit(), Qt::Key_V, Qt::ControlModifier);
  // The clipboard is empty and the clock has not moved, so the key combination itself starts the
  // search, whether or not it changes the text.
  EXPECT_EQ(Starts(), 1u);
  QTest::keyClick(fWindow.SearchEdit(), Qt::Key_Return);
  EXPECT_EQ(Starts(), 2u);
  // A pattern without wildcards is looked for anywhere in the name, hence the star on both sides.
  EXPECT_EQ(LastStarted(), "(Name matches pattern \"*report*\")");
  // Enter keeps the pattern in the history as well.
  EXPECT_EQ(fWindow.SearchField->Items, std::vector<std::string>{"report"});

  fWindow.ContentField->SetEditFocus();
  // Focus may arrive only through the event loop, and keys sent earlier could miss the field. The
  // limit is real time, not the test's clock, and the wait ends as soon as the focus is there.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fWindow.ContentEdit()->hasFocus(); }, 60000));
  Type(fWindow.ContentEdit(), "x");
  // The "x" has just asked for a delayed start. Enter starts at once and also takes that request
  // away, otherwise a second search would follow two seconds later.
  QTest::keyClick(fWindow.ContentEdit(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(Starts(), 3u);
  EXPECT_FALSE(fPresenter->IsStartPending());
}

TEST_F(SearchBoxPresenterTest, TheContentFieldWaitsTwoSecondsAndAtOnceWhenEmptied) {
  Make();
  fWindow.ContentField->SetEditFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fWindow.ContentEdit()->hasFocus(); }, 60000));
  Type(fWindow.ContentEdit(), "hello");
  fClock->Advance(1999);
  EXPECT_EQ(Starts(), 0u);
  fClock->Advance(1);
  ASSERT_EQ(Starts(), 1u);
  // The search field is empty, so the name term becomes "*", which matches every name and leaves
  // the content term to decide.
  EXPECT_EQ(LastStarted(),
            "(Name matches pattern \"*\") AND FileContentCaseInsensitive contains \"hello\"");
  // Selecting everything and deleting it empties the field with one key, so no shorter text in
  // between asks for the two-second wait.
  QTest::keyClick(fWindow.ContentEdit(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(fWindow.ContentEdit(), Qt::Key_Delete);
  fClock->Advance(1);
  EXPECT_EQ(Starts(), 2u);
}

TEST_F(SearchBoxPresenterTest, WithTheStartButtonTypingOnlyRefreshesAndTheStartCommandSearches) {
  Options().SetShowStartButton(true);
  auto filters = std::make_shared<TTestFilterParts>();
  Make(filters);
  Type(fWindow.SearchEdit(), "abcd");
  // This is the full wait for four characters, so the timer has fired: the filter parts were
  // refreshed, but the search was held back.
  fClock->Advance(500);
  EXPECT_EQ(Starts(), 0u);
  EXPECT_EQ(filters->Refreshes, 1) << "the filter bar follows also without a search";
  // With -1 the start goes ahead although the start button is shown. It still passes through the
  // timer and arrives one millisecond later.
  fPresenter->StartSearchDelayed(-1);
  fClock->Advance(1);
  ASSERT_EQ(Starts(), 1u);
  EXPECT_EQ(LastStarted(), "(Name matches pattern \"*abcd*\")");
  // The forced start is used up.
  Type(fWindow.SearchEdit(), "e");
  fClock->Advance(500);
  EXPECT_EQ(Starts(), 1u);
}

// --- What a search is started with ------------------------------------------------------

TEST_F(SearchBoxPresenterTest, TheAndJoinsPatternFiltersContentAndExcludeFilter) {
  TGrammarSettings grammar = TGrammarSettings::Default();
  // The filter is parsed from query text and its printed form goes into the expected values, so
  // the cases do not depend on how a size limit is spelled out.
  const std::shared_ptr<IExpression> sizeFilter = TDSMExpressionParser(grammar).Parse("size:>1MB");
  ASSERT_TRUE(sizeFilter);
  const std::string size = sizeFilter->ToInvariantString();
  struct TCase {
    const char* Pattern;
    const char* Content;
    bool ContentShown;
    bool Filter;
    bool Exclude;
    // An empty text stands for a start with no terms. The start itself still happens, as the
    // single recorded start in the loop requires for each case.
    std::string Expected;
  };
  // The program's two default exclude patterns.
  const std::string excluded =
      "DisplayPath does not equal \"*\\System Volume Information*\" AND DisplayPath does not "
      "match pattern \"*\\$Recycle.Bin*\"";
  // The name term "*" is added only when something else needs it: ";" alone gives no terms, while
  // ";" with content or a filter gives "*" and that term. The exclude filter does not count as
  // such a need, so with an empty pattern it is dropped too.
  const std::vector<TCase> cases = {
      {"*.txt", "", true, false, false, "(Name matches pattern \"*.txt\")"},
      // The pattern's own AND is merged into the one AND.
      {"a b", "", true, false, false,
       "(Name matches pattern \"*a*\") AND (Name matches pattern \"*b*\")"},
      {"", "hello", true, false, false,
       "(Name matches pattern \"*\") AND FileContentCaseInsensitive contains \"hello\""},
      {";", "hello", true, false, false,
       "(Name matches pattern \"*\") AND FileContentCaseInsensitive contains \"hello\""},
      {";", "", true, false, false, ""},
      {";", "", true, true, false, "(Name matches pattern \"*\") AND " + size},
      {"x", "", true, true, false, "(Name matches pattern \"*x*\") AND " + size},
      // A hidden content field takes no part.
      {"x", "hello", false, false, false, "(Name matches pattern \"*x*\")"},
      // Excluding from nothing would search everything else.
      {"", "", true, false, true, ""},
      {"x", "", true, false, true, "(Name matches pattern \"*x*\") AND " + excluded},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string("pattern \"") + test.Pattern + "\" content \"" + test.Content + "\"" +
                 (test.Filter ? " filter" : "") + (test.Exclude ? " exclude" : ""));
    auto filters = std::make_shared<TTestFilterParts>();
    if (test.Filter) {
      filters->Active = true;
      // The null in front stands for a filter without a condition. The composition has to skip it,
      // and the expected text holds just the size term.
      filters->Parts = {nullptr, sizeFilter};
    }
    // Set in each pass, because the options outlive the presenter and would carry the previous
    // case's value over.
    Options().GetFilterOptions()->SetExcludeFilterEnabled(test.Exclude);
    fWindow.ContentField->setVisible(test.ContentShown);
    Make(filters);
    fWindow.SearchField->SetText(test.Pattern);
    fWindow.ContentField->SetText(test.Content);
    fSearch->Starts.clear();
    // Called directly, the start is recorded before the call returns, so no clock is needed here.
    fPresenter->DoStartSearch();
    ASSERT_EQ(Starts(), 1u);
    EXPECT_EQ(LastStarted(), test.Expected);
    // The filter parts are new for each case, so one refresh belongs to this one start. It is
    // expected even where no filter is active.
    EXPECT_EQ(filters->Refreshes, 1);
  }
}

TEST_F(SearchBoxPresenterTest, FlagsFollowTheSettingsBitByBit) {
  struct TCase {
    bool Files, Folders, SubFolders, WaitForMft, Normalized;
    // Files give 1, folders 2, subfolders switched off 4, waiting 8 and normalized text 16. Note
    // the third: the bit is set when the option is false. Files, folders and no subfolders make 1
    // + 2 + 4 = 7, and the last case sets all five for 31.
    uint64_t Bits;
  };
  const TCase cases[] = {
      {true, false, true, false, false, 1},  {false, true, true, false, false, 2},
      {true, true, false, false, false, 7},  {true, false, true, true, false, 9},
      {false, false, true, false, true, 16}, {true, true, false, true, true, 31},
  };
  Make();
  fWindow.SearchField->SetText("x");
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Bits);
    Options().GetFilterOptions()->SetIncludeFiles(test.Files);
    Options().GetFilterOptions()->SetIncludeFolders(test.Folders);
    Options().SetIncludeSubFolders(test.SubFolders);
    Options().SetWaitForMft(test.WaitForMft);
    Options().SetMatchNormalizedText(test.Normalized);
    fPresenter->DoStartSearch();
    EXPECT_EQ(fSearch->Starts.back()->GetFlags().Bits(), test.Bits);
  }
}

TEST_F(SearchBoxPresenterTest, EveryStartGetsItsOwnTreeAndTheLocationListsPaths) {
  Make();
  fWindow.SearchField->SetText("x");
  fPresenter->DoStartSearch();
  fPresenter->DoStartSearch();
  ASSERT_EQ(Starts(), 2u);
  // This compares the pointers, not the texts, which are the same for both starts. With one tree
  // shared, a change made for one search would show up in the other.
  EXPECT_NE(fSearch->Starts[0]->GetSearchExpression(), fSearch->Starts[1]->GetSearchExpression());
  // The paths come from the options the search already holds, "/data" from SetUp. A start replaces
  // the expression and must not lose them.
  EXPECT_EQ(fSearch->Starts[1]->GetSearchPaths(), fSearch->GetSearchOptions()->GetSearchPaths());
}

TEST_F(SearchBoxPresenterTest, ATextThatDoesNotParseStartsNothingAndIsReported) {
  auto filters = std::make_shared<TTestFilterParts>();
  Make(filters);
  fWindow.SearchField->SetText("name:~[x");
  // Called directly, the error reaches the caller, and it is raised before the search is touched,
  // so no start is recorded.
  EXPECT_THROW(fPresenter->DoStartSearch(), EInvalidArgumentValue);
  EXPECT_EQ(Starts(), 0u);
  EXPECT_EQ(filters->Refreshes, 1) << "the filter bar is refreshed before the text is read";
  // Through the timer the error goes to the application's handler and the
  // field stays usable.
  fPresenter->StartSearchDelayed(1);
  fClock->Advance(1);
  EXPECT_EQ(Starts(), 0u);
  // A readable text after the failure must start normally, which shows that the failed attempt
  // left no state behind that blocks the next request.
  fWindow.SearchField->SetText("x");
  fPresenter->StartSearchDelayed(1);
  fClock->Advance(1);
  EXPECT_EQ(Starts(), 1u);
}

// --- The command-line start --------------------------------------------------------------

// The patterns handed over are joined into one query; each must come back
// from the query parser as one term of an OR, with the meaning it has alone.
TEST_F(SearchBoxPresenterTest, JoinedPatternsReadBackAsOneTermEach) {
  TGrammarSettings grammar = TGrammarSettings::Default();
  grammar.LanguageProcessing = true;
  grammar.AvailableFileGroups = Options().GetFileTypes();
  const TDSMExpressionParser parser(grammar);
  struct TCase {
    std::vector<std::string> Patterns;
    // Compared in order through the node's sub-expressions, so the terms must also keep the order
    // of the patterns.
    std::vector<std::string> Terms; // the OR's terms, as the parser gives them
  };
  // A pattern with its own wildcards and no blank comes back as written, "*.pdf". Those with a
  // blank or brackets come back as one text with a star on each side, so "x y*.doc" reads as "*x
  // y*.doc*". A path is matched against DisplayPath and not against the name.
  const std::vector<TCase> cases = {
      {{"*.pdf", "*.docx"}, {"Name matches pattern \"*.pdf\"", "Name matches pattern \"*.docx\""}},
      {{"/data/My Folder/report.txt"},
       {"DisplayPath matches pattern \"*/data/My Folder/report.txt*\""}},
      {{"annual report"}, {"Name matches pattern \"*annual report*\""}},
      {{"*.pdf", "/data/a b/c d.txt", "x y*.doc"},
       {"Name matches pattern \"*.pdf\"", "DisplayPath matches pattern \"*/data/a b/c d.txt*\"",
        "Name matches pattern \"*x y*.doc*\""}},
      // Brackets in a path would group.
      {{"/data/report(1).pdf"}, {"DisplayPath matches pattern \"*/data/report(1).pdf*\""}},
  };
  for (const TCase& test : cases) {
    const std::string text = TSearchBoxPresenter::JoinPatterns(test.Patterns);
    SCOPED_TRACE(text);
    const std::shared_ptr<IExpression> tree = parser.Parse(text);
    ASSERT_TRUE(tree);
    // A single pattern must come back as an OR as well, then with one term, as the cases with one
    // path or "annual report" show.
    auto orNode = std::dynamic_pointer_cast<TExpressionOr>(tree);
    ASSERT_TRUE(orNode) << tree->ToInvariantString();
    std::vector<std::string> terms;
    for (const std::shared_ptr<IExpression>& term : orNode->GetSubExpressions())
      terms.push_back(term->ToInvariantString());
    EXPECT_EQ(terms, test.Terms);
  }
  // Unquoted, the grammar splits such a path into an AND of two halves.
  EXPECT_TRUE(
      std::dynamic_pointer_cast<TExpressionAnd>(parser.Parse("/data/My Folder/report.txt")));
  // Patterns without blanks go as they are, also when they are queries.
  EXPECT_EQ(TSearchBoxPresenter::JoinPatterns({"size:>1MB", "~^a.*z$", "*.pdf"}),
            "size:>1MB OR ~^a.*z$ OR *.pdf");
}

TEST_F(SearchBoxPresenterTest, SearchForPatternsFillsTheFieldAndStartsHalfASecondLater) {
  Make();
  fWindow.SearchField->SetText("before");
  fPresenter->SearchForPatterns({"*.pdf", "*.docx", "/data/My Folder/x.txt"});
  // Only the pattern with blanks is quoted, and the earlier text is replaced, not extended.
  EXPECT_EQ(fWindow.SearchField->Text(), "*.pdf OR *.docx OR \"/data/My Folder/x.txt\"");
  fClock->Advance(499);
  EXPECT_EQ(Starts(), 0u);
  fClock->Advance(1);
  ASSERT_EQ(Starts(), 1u);
  // The printed form lists the terms alphabetically, not in the field's order: pdf, docx and the
  // path went in, and the path, docx and pdf come out.
  EXPECT_EQ(LastStarted(), "(DisplayPath matches pattern \"*/data/My Folder/x.txt*\" OR Name "
                           "matches pattern \"*.docx\" OR Name matches pattern \"*.pdf\")");
  // Only folders given: the text stays and the search still starts.
  fPresenter->SearchForPatterns({});
  EXPECT_EQ(fWindow.SearchField->Text(), "*.pdf OR *.docx OR \"/data/My Folder/x.txt\"");
  fClock->Advance(500);
  EXPECT_EQ(Starts(), 2u);
}

// --- Stop, reset, the empty search ------------------------------------------------------

TEST_F(SearchBoxPresenterTest, StopFinishesTheSearchAndKeepsThePattern) {
  Make();
  fWindow.SearchField->SetText("  report  ");
  fPresenter->StopSearch();
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssFinished);
  // The blanks around the pattern are cut off for the list and for the stored history alike, so "
  // report  " and "report" cannot become two entries.
  EXPECT_EQ(fWindow.SearchField->Items, std::vector<std::string>{"report"});
  EXPECT_EQ(Options().GetSearchHistory()->GetNewest(), "report");
  // Stopping ends the search but discards nothing, which is what sets it apart from a reset.
  EXPECT_EQ(fSearch->Discards, 0);
}

TEST_F(SearchBoxPresenterTest, ResetEmptiesTheFieldAndDiscardsWithoutANewSearch) {
  Make();
  Type(fWindow.SearchEdit(), "abcd");
  fClock->Advance(500);
  ASSERT_EQ(Starts(), 1u);
  fPresenter->ResetSearch();
  EXPECT_EQ(fWindow.SearchField->Text(), "");
  EXPECT_EQ(fSearch->Discards, 1);
  // A field emptied by a key would start the empty search after 1 ms. Five seconds without a start
  // show that the reset asks for none.
  fClock->Advance(5000);
  EXPECT_EQ(Starts(), 1u);
  EXPECT_TRUE(fWindow.SearchEdit()->hasFocus());
}

TEST_F(SearchBoxPresenterTest, EscapeEmptiesTheFieldAndStartsTheEmptySearchAtOnce) {
  Make();
  Type(fWindow.SearchEdit(), "abcd");
  QTest::keyClick(fWindow.SearchEdit(), Qt::Key_Escape);
  EXPECT_EQ(fWindow.SearchField->Text(), "");
  // The clock has not moved since the typing, so Escape starts the search inside the key event and
  // does not wait for the timer.
  ASSERT_EQ(Starts(), 1u);
  EXPECT_EQ(LastStarted(), "");
  EXPECT_FALSE(fPresenter->IsStartPending()) << "the request of the typing is replaced";
}

TEST_F(SearchBoxPresenterTest, AnEmptiedFieldStartsTheEmptySearchAtOnce) {
  // With the exclude filter on, an empty pattern could turn into a search for everything not
  // excluded. The checks below require that no term is left.
  Options().GetFilterOptions()->SetExcludeFilterEnabled(true);
  Make();
  Type(fWindow.SearchEdit(), "a\b");
  fClock->Advance(1);
  ASSERT_EQ(Starts(), 1u);
  EXPECT_EQ(LastStarted(), "");
  // The empty search is an AND with zero terms and not a null expression, so code that receives a
  // start can still read its tree.
  EXPECT_EQ(std::dynamic_pointer_cast<TExpressionAnd>(fSearch->Starts[0]->GetSearchExpression())
                ->GetSubExpressionCount(),
            0);
}

TEST_F(SearchBoxPresenterTest, NothingStartsOrIsKeptWhileTheApplicationTerminates) {
  Make();
  Type(fWindow.SearchEdit(), "abcd");
  // The flag applies to the whole process, so it is set just around the two calls. It has to be
  // cleared before the clock moves, because the request from the typing is still expected to fire.
  SetApplicationTerminated(true);
  fPresenter->StartSearchDelayed(1);
  fPresenter->AddToSearchHistory();
  SetApplicationTerminated(false);
  fClock->Advance(5000);
  EXPECT_EQ(Starts(), 1u) << "only the request made before";
  EXPECT_TRUE(fWindow.SearchField->Items.empty());
}

TEST_F(SearchBoxPresenterTest, ADisposedPresenterLeavesTheFieldsAlone) {
  Make();
  fPresenter->Dispose();
  // The object still exists because fPresenter holds it, so the call is valid and must simply do
  // nothing. TearDown disposes it once more, so Dispose has to bear a second call.
  fPresenter->StartSearchDelayed(1);
  Type(fWindow.SearchEdit(), "abcd");
  fClock->Advance(5000);
  EXPECT_EQ(Starts(), 0u);
  EXPECT_FALSE(fWindow.SearchField->OnKeyUp) << "the field is unhooked";
}

// --- History -----------------------------------------------------------------------------

TEST_F(SearchBoxPresenterTest, TheListStartsWithTheStoredHistoryNewestFirst) {
  auto history = Options().GetSearchHistory();
  for (const char* entry : {"old", "middle", "new"})
    history->Add(entry);
  Options().SetSearchHistoryPatternsCount(4);
  Make();
  EXPECT_EQ(fWindow.SearchField->Items, (std::vector<std::string>{"new", "middle", "old"}));
  // The list has room for one row more than the number of patterns kept: 4 + 1 = 5.
  EXPECT_EQ(fWindow.SearchField->DropDownCount, 5);
  EXPECT_TRUE(fWindow.SearchField->ShowComboButton());

  Options().SetHistoryEnabled(false);
  // The second presenter has to empty the list, since the field still shows the three entries from
  // the first.
  Make();
  EXPECT_TRUE(fWindow.SearchField->Items.empty());
}

TEST_F(SearchBoxPresenterTest, WhatTheHistoryKeepsAndInWhichOrder) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Stored; // oldest first
    const char* Left;                // the field's text when it is left
    bool Enabled;
    std::vector<std::string> List; // the field's list afterwards
    std::vector<std::string> Kept; // the stored history, newest first
  };
  // List and store may differ. With "b", "a" shown, leaving the field with "a" keeps the rows
  // where they are, while the store moves "a" to the front. A pattern of nothing but separators is
  // ignored in both, and the clear-history text is listed but never stored.
  const std::vector<TCase> cases = {
      {"new pattern first", {"a", "b"}, "c", true, {"c", "b", "a"}, {"c", "b", "a"}},
      {"trimmed", {}, "  c  ", true, {"c"}, {"c"}},
      {"full: the oldest goes", {"a", "b", "c"}, "d", true, {"d", "c", "b"}, {"d", "c", "b"}},
      {"known: stays in place, newest stored", {"a", "b"}, "a", true, {"b", "a"}, {"a", "b"}},
      {"known in other case", {"a", "b"}, "A", true, {"b", "a"}, {"a", "b"}},
      {"invalid pattern", {"a"}, " \";/ ", true, {"a"}, {"a"}},
      {"clear-history text", {"a"}, "**clear history**", true, {"**clear history**", "a"}, {"a"}},
      {"history off", {}, "c", false, {}, {}},
  };
  // With room for three, adding "d" to "a", "b", "c" pushes out "a", the oldest.
  Options().SetSearchHistoryPatternsCount(3);
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // Switched on before the store is filled, because an earlier case may have left it off. The
    // case's own value follows before Make, where the presenter reads it.
    Options().SetHistoryEnabled(true);
    auto history = Options().GetSearchHistory();
    history->Clear();
    for (const std::string& entry : test.Stored)
      history->Add(entry);
    Options().SetHistoryEnabled(test.Enabled);
    Make();
    fWindow.SearchField->SetEditFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fWindow.SearchEdit()->hasFocus(); }, 60000));
    // The text is set while the field has the focus, and it is the move to the content field that
    // hands it to the history. Without the focus first there would be no leaving, and nothing
    // would be kept.
    fWindow.SearchField->SetText(test.Left);
    fWindow.ContentField->SetEditFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fWindow.ContentEdit()->hasFocus(); }, 60000));
    EXPECT_EQ(fWindow.SearchField->Items, test.List);
    std::vector<std::string> kept;
    auto entries = history->GetEnumerator();
    while (entries->MoveNext())
      kept.push_back(entries->GetCurrent());
    EXPECT_EQ(kept, test.Kept);
  }
}

TEST_F(SearchBoxPresenterTest, TheClearHistoryEntryOffersItselfAndClearsEverything) {
  auto history = Options().GetSearchHistory();
  history->Add("a");
  history->Add("b");
  Make();
  fWindow.SearchField->SetText("typed");
  // The combo button offers the entry once, at the end.
  fPresenter->SearchFieldComboButtonClick();
  fPresenter->SearchFieldComboButtonClick();
  EXPECT_EQ(fWindow.SearchField->Items, (std::vector<std::string>{"b", "a", "**CLEAR HISTORY**"}));
  // A key takes it away again.
  QTest::keyClick(fWindow.SearchEdit(), Qt::Key_End);
  EXPECT_EQ(fWindow.SearchField->Items, (std::vector<std::string>{"b", "a"}));
  // The key also made the presenter remember the field's text. That is the pattern it puts back
  // once the clear-history entry has been chosen.
  ASSERT_EQ(fPresenter->OldPattern(), "typed");

  fPresenter->SearchFieldComboButtonClick();
  // Picking a row puts its text into the field and then reports the click. The two calls imitate
  // that order, because the handler recognizes the entry by the field's text.
  fWindow.SearchField->SetText("**CLEAR HISTORY**");
  fPresenter->SearchFieldListClick();
  EXPECT_TRUE(fWindow.SearchField->Items.empty());
  EXPECT_EQ(history->Count(), 0);
  EXPECT_EQ(fWindow.SearchField->Text(), "typed") << "the field gets the pattern back";
  EXPECT_EQ(Starts(), 0u);
}

TEST_F(SearchBoxPresenterTest, TurningTheHistoryOffClearsItAndHidesTheComboButton) {
  Options().GetSearchHistory()->Add("a");
  Make();
  Options().SetHistoryEnabled(false);
  Options().SetAutoCompleteEnabled(false);
  // Setting the options alone is not enough here: this call carries them over to the list, the
  // combo button and the suggestions, and clears the stored history.
  fPresenter->ApplyHistoryOption();
  EXPECT_TRUE(fWindow.SearchField->Items.empty());
  EXPECT_EQ(Options().GetSearchHistory()->Count(), 0);
  EXPECT_FALSE(fWindow.SearchField->ShowComboButton());
  EXPECT_FALSE(fWindow.SearchField->AutoSuggest);

  Options().SetHistoryEnabled(true);
  fWindow.SearchField->SetText("b");
  fPresenter->ApplyHistoryOption();
  // Turning the history on again takes in the text now in the field. The earlier "a" does not
  // return, since it was deleted and not just hidden.
  EXPECT_EQ(fWindow.SearchField->Items, std::vector<std::string>{"b"});
  EXPECT_TRUE(fWindow.SearchField->ShowComboButton());
}

// --- Hint --------------------------------------------------------------------------------

TEST_F(SearchBoxPresenterTest, TheHintNamesTheSearchLocations) {
  Make();
  struct TCase {
    std::vector<std::string> Paths;
    std::string Hint;
  };
  // Each location is named by its last part: a closing slash is ignored, "%20" becomes a blank,
  // and a URL without a path gives its host. The root has no last part and stays "/".
  const std::vector<TCase> cases = {
      {{}, "Please select a path to search."},
      {{"/"}, " Search in \"/\""},
      {{"/", "/home/user/Documents/", "/srv/data"}, " Search in \"/\", \"Documents\", \"data\""},
      {{"https://example.com/sites/team/Shared%20Documents", "https://example.com/"},
       " Search in \"Shared Documents\", \"example.com\""},
  };
  for (const TCase& test : cases) {
    // The hint is built from the paths in the program's options, not from those the search was
    // given in SetUp, so "/data" does not turn up in it.
    Options().SetSearchPaths(test.Paths);
    fPresenter->UpdateSearchHint();
    EXPECT_EQ(fWindow.SearchField->EditField()->TextHint().toStdString(), test.Hint);
  }
}

} // namespace
} // namespace norvane::test
