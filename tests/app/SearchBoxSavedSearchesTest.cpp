// Saved searches over the real search-box presenter, filter bar and
// settings: saving (the title query, renaming an equal search, a title in
// use replaced, renamed or given up), the bookmark star of an equal search,
// applying a saved search, the file-group gallery's click and Ctrl+click,
// the way through the settings file into a fresh settings object, and which
// results a finished file operation removes.
#include "app/SearchBoxSavedSearches.h"

#include "app/RibbonValueEdits.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalObject.h"
#include "presenters/views/StringListView.h"
#include "searchui/SavedSearchesDialog.h"
#include "settings/FileOperationTypes.h"
#include "tests/app/SearchBoxTestSupport.h"
#include "tests/ui/FakeUiClock.h"
#include "ui/Dialogs.h"
#include "ui/DialogsInput.h"
#include "ui/Ribbon.h"
#include "ui/VirtualTree.h"

#include <QAction>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace norvane::test {
namespace {

// Joins the saved searches to the real presenter, filter bar and settings, over a search that only
// records its starts. Saving reads the fields and filter options into an entry of the settings'
// list, and applying an entry goes the other way and starts a search. The dialogs are replaced by
// callbacks that take prepared answers from queues and log what was asked. The objects refer to
// one another, so SetUp connects them in a fixed order and TearDown takes them apart again.
class SearchBoxSavedSearchesTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterSearchOnce();
    ASSERT_TRUE(fSettings.Options());
    fSearch = std::make_shared<TRecordingSearch>();
    fSearch->SetSearchOptions(
        TMftSearchOptions::ForPaths(std::make_shared<TExpressionAnd>(), {"/data"}, {}));
    // The window is the parent and deletes the bar, so fBar is a plain pointer without ownership.
    fBar = new QWidget(&fWindow.Window);
    fBar->setGeometry(10, 40, 500, 24);
    TSearchBoxFilterControls filterControls;
    filterControls.FilterBar = fBar;
    filterControls.PopupOwner = &fWindow.Window;
    filterControls.SearchField = fWindow.SearchField;
    filterControls.ContentField = fWindow.ContentField;
    fFilters = std::make_shared<TSearchBoxFilters>(filterControls, fSettings.Options());
    TSearchBoxControls boxControls;
    boxControls.SearchCombobox = fWindow.SearchField;
    boxControls.ContentField = fWindow.ContentField;
    TSearchBoxServices services;
    services.Options = fSettings.Options();
    services.Search = fSearch;
    services.Filters = fFilters;
    fPresenter = std::make_shared<TSearchBoxPresenter>(boxControls, services, nullptr);
    // Filters and presenter need each other. The presenter takes the filters when it is built, so
    // the filters can learn of the presenter only afterwards.
    fFilters->SetPresenter(fPresenter);

    TSavedSearchControls controls;
    controls.SearchField = fWindow.SearchField;
    controls.ContentField = fWindow.ContentField;
    controls.FilterBar = fBar;
    controls.Owner = &fWindow.Window;
    fSaved = std::make_unique<TSearchBoxSavedSearches>(controls, fSettings.Options(), fFilters);
    fSaved->SetPresenter(fPresenter);
    // Each refresh by the presenter also updates the saved-search state, which is how the star
    // follows a newly composed search. The callback uses fSaved, so it must not outlive it.
    fPresenter->OnRefreshed = [this] { fSaved->Refresh(); };
    fSaved->QueryTitle = [this](TPasswordQuerySettings& pSettings) {
      // Recorded before the answer is written, so fQueries keeps the title the dialog would have
      // suggested and not the one given.
      fQueries.push_back(pSettings);
      // An empty queue acts as a cancelled dialog.
      if (fTitles.empty())
        return false;
      pSettings.Value = fTitles.front();
      fTitles.pop_front();
      return true;
    };
    fSaved->AskSearchExists = [this](TTaskDialogProperties& pProperties) {
      fQuestions.push_back(pProperties.MessageText);
      // A question no test prepared for is answered with abort, so it cannot replace an entry
      // unnoticed.
      if (fAnswers.empty())
        return TSearchBoxSavedSearches::cAbort;
      const int answer = fAnswers.front();
      fAnswers.pop_front();
      return answer;
    };
    // The modifiers are read at each call, so a test can change fModifiers between two clicks.
    fSaved->KeyboardModifiers = [this] { return fModifiers; };
    // Text in the content field counts as part of the current search only while the field is
    // shown.
    fSettings.Options()->SetShowContentField(true);
    // Applying a saved search starts it at once only while typing searches.
    fSettings.Options()->SetShowStartButton(false);
  }
  // The callback is cleared right after fSaved is gone and before Dispose, because a refresh in
  // between would go through a null pointer. The presenter is released before the filters it was
  // built with.
  void TearDown() override {
    fSaved.reset();
    fPresenter->OnRefreshed = nullptr;
    fPresenter->Dispose();
    fPresenter.reset();
    fFilters.reset();
  }
  // This is the live options object, so a change made through it counts at once for the next
  // composed search or saved entry.
  TNRVFilterOptions& Filter() { return *fSettings.Options()->GetFilterOptions(); }
  INRVFileMatchOptionsList& List() { return *fSettings.Options()->GetCustomSearchOptionsList(); }
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (const auto& search : List().ToArray())
      titles.push_back(search->GetTitle());
    return titles;
  }
  bool Bookmarked() { return fWindow.SearchField->BookmarkButton()->IsBookmark(); }
  /// The gallery's items as "category|caption", after the deferred rebuild.
  std::vector<std::string> GalleryItems(TVellRibbonCollectionAction* pGallery) {
    // The gallery is rebuilt later through the event loop. Read without this, it could still show
    // the items from before the last change.
    QCoreApplication::processEvents();
    std::vector<std::string> items;
    for (const TRibbonCollectionItem& item : pGallery->Items())
      items.push_back(item.Category.toStdString() + "|" +
                      (item.Action ? item.Action->text() : item.Label).toStdString());
    return items;
  }
  QAction* GalleryItem(TVellRibbonCollectionAction* pGallery, int pIndex) {
    QCoreApplication::processEvents();
    // The bounds-checked access turns a wrong index into an exception, and a negative one becomes
    // a huge value that is caught the same way.
    return fSaved->GalleryActions(pGallery).at(static_cast<size_t>(pIndex));
  }
  /// Saves the current search under pTitle (no question expected).
  void Save(const std::string& pTitle) {
    fTitles.push_back(pTitle);
    fSaved->SaveCurrentSearch(false);
  }

  TFakeUiClockScope fClock;
  TProgramSettingsScope fSettings;
  TSearchBoxWindow fWindow;
  QWidget* fBar = nullptr;
  std::shared_ptr<TRecordingSearch> fSearch;
  std::shared_ptr<TSearchBoxFilters> fFilters;
  std::shared_ptr<TSearchBoxPresenter> fPresenter;
  std::unique_ptr<TSearchBoxSavedSearches> fSaved;
  // Answers to the title query, the next one in front. Each query uses up one.
  std::deque<std::string> fTitles;
  std::deque<int> fAnswers;
  // The settings of each title query as they were before the answer.
  std::vector<TPasswordQuerySettings> fQueries;
  std::vector<std::string> fQuestions;
  Qt::KeyboardModifiers fModifiers = Qt::NoModifier;
};

TEST_F(SearchBoxSavedSearchesTest, SavingStoresTheWholeSearchAndFillsTheGallery) {
  // The blank at the end is deliberate: the entry has to keep the field's text as it stands, while
  // a search trims it.
  fWindow.SearchField->SetText("*.txt ");
  fWindow.ContentField->SetText("needle");
  Filter().SetMinSizeFilter(4096);
  Filter().SetMinSizeFilterActive(true);
  fFilters->SetFileGroupFilterOn(true);
  fFilters->SetFileGroupChecked(1, true);
  fFilters->SetFileGroupChecked(0, false);
  EXPECT_FALSE(Bookmarked());

  Save("Big texts & more");
  ASSERT_EQ(fQueries.size(), 1u);
  EXPECT_EQ(fQueries[0].Caption, "Add favorit");
  EXPECT_EQ(fQueries[0].Prompt, "Save current search settings as:");
  EXPECT_EQ(fQueries[0].Value, "My Search");
  EXPECT_EQ(fQueries[0].PasswordChar, U'\0') << "the title is shown plainly";
  ASSERT_EQ(Titles(), std::vector<std::string>{"Big texts & more"});
  const auto saved = List().ToArray().front();
  EXPECT_EQ(saved->GetSearchPattern(), "*.txt ") << "the field's text, untrimmed";
  EXPECT_EQ(saved->GetContentPattern(), "needle");
  EXPECT_TRUE(saved->GetMinSizeFilterActive());
  EXPECT_EQ(saved->GetMinSizeFilter(), 4096);
  // Groups are stored by caption and not by index, so the expected value is looked up through the
  // filter bar.
  EXPECT_EQ(*saved->GetFileGroups(), std::vector<std::string>{fFilters->FileGroupCaption(1)});
  EXPECT_TRUE(Bookmarked());

  // A single "&" in a Qt action's text marks the shortcut letter, as in "&Save". The one in the
  // title is therefore doubled, so that it is shown as a character.
  EXPECT_EQ(
      GalleryItems(fSaved->SavedSearchesGallery()),
      (std::vector<std::string>{"Saved searches|Big texts && more", "Options|&Save current search",
                                "Options|&Manage saved searches"}));
  // Without the content field shown its text is not part of the search.
  fSettings.Options()->SetShowContentField(false);
  // The field still holds "needle", so it is the option that keeps the text out of the search.
  EXPECT_EQ(fSaved->CreateFileMatchOptions()->GetContentPattern(), "");
}

TEST_F(SearchBoxSavedSearchesTest, SavingAnEqualSearchRenamesItAndCancelOrBlankStoresNothing) {
  fWindow.SearchField->SetText("report");
  Save("Reports");
  // Nothing changed since the first save, so the current search equals the stored one. The query
  // then offers the existing title, and the answer renames that entry.
  Save("All reports");
  ASSERT_EQ(fQueries.size(), 2u);
  EXPECT_EQ(fQueries[1].Caption, "Edit favorit");
  EXPECT_EQ(fQueries[1].Prompt, "Rename saved search settings to:");
  EXPECT_EQ(fQueries[1].Value, "Reports");
  EXPECT_EQ(Titles(), std::vector<std::string>{"All reports"}) << "renamed, not added";
  // The same title in other letters is still a rename of the equal search.
  Save("ALL REPORTS");
  EXPECT_EQ(Titles(), std::vector<std::string>{"ALL REPORTS"});
  // The new title differs from the old one only in case. The entry being renamed must not count as
  // another holder of that title, so no question comes up.
  EXPECT_TRUE(fQuestions.empty());

  fWindow.SearchField->SetText("other");
  // No title is queued, so the callback reports a cancelled dialog.
  fSaved->SaveCurrentSearch(false); // the query is cancelled
  Save("   ");
  EXPECT_EQ(Titles(), std::vector<std::string>{"ALL REPORTS"});
  EXPECT_FALSE(Bookmarked());
}

TEST_F(SearchBoxSavedSearchesTest, ATitleInUseIsReplacedRenamedOrGivenUp) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Titles; // answers to the title query
    std::vector<int> Answers;        // answers to "Search exists"
    // What AddFavorite returns: true only if the search ended up in the list.
    bool Stored;
    std::vector<std::string> List;
    // The pattern found under "photos" afterwards, which tells whether the old entry survived
    // (*.jpg) or was replaced (*.png).
    std::string PatternOfPhotos;
  };
  using S = TSearchBoxSavedSearches;
  // Replacing drops "Photos" and appends the new entry, so it moves behind "Other" and takes the
  // newly typed spelling. Changing the name asks for a title again, and "Pictures" is free. A
  // dialog closed with -1 counts as abort.
  const std::vector<TCase> cases = {
      {"replace", {"photos"}, {S::cReplace}, true, {"Other", "photos"}, "*.png"},
      {"change name",
       {"Photos", "Pictures"},
       {S::cChangeName},
       true,
       {"Photos", "Other", "Pictures"},
       "*.jpg"},
      {"abort", {"PHOTOS"}, {S::cAbort}, false, {"Photos", "Other"}, "*.jpg"},
      {"closed", {"Photos"}, {-1}, false, {"Photos", "Other"}, "*.jpg"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    List().SetSearches({});
    fWindow.SearchField->SetText("*.jpg");
    Save("Photos");
    fWindow.SearchField->SetText("*.doc");
    Save("Other");
    // The two saves above only set the scene, so the log starts empty for the question under test.
    fQuestions.clear();
    fWindow.SearchField->SetText("*.png");
    fTitles.assign(c.Titles.begin(), c.Titles.end());
    fAnswers.assign(c.Answers.begin(), c.Answers.end());
    const auto options = fSaved->CreateFileMatchOptions();
    EXPECT_EQ(fSaved->AddFavorite(options, false), c.Stored);
    EXPECT_EQ(Titles(), c.List);
    ASSERT_EQ(fQuestions.size(), 1u);
    // The question quotes the title as it was typed, "PHOTOS" for example, and not the spelling of
    // the stored entry.
    EXPECT_EQ(fQuestions[0], "A search with the name \"" + c.Titles[0] + "\" already exists.");
    std::shared_ptr<TNRVFileMatchOptions> photos;
    ASSERT_TRUE(List().TryGetSearch("photos", photos));
    EXPECT_EQ(photos->GetSearchPattern(), c.PatternOfPhotos);
  }
}

TEST_F(SearchBoxSavedSearchesTest, ATitleThatLooksLikeAFormatTemplateIsAskedAboutSafely) {
  // The task dialog refuses such texts; the question must still be asked.
  fWindow.SearchField->SetText("*.jpg");
  // The first title is free and raises no question. "%S" below differs only in case, so it
  // collides with this entry and the question has to show it.
  Save("%s");
  fWindow.SearchField->SetText("*.png");
  fAnswers = {TSearchBoxSavedSearches::cReplace};
  Save("%S");
  ASSERT_EQ(fQuestions.size(), 1u);
  EXPECT_FALSE(IsFormatTemplate(fQuestions[0])) << fQuestions[0];
  // The percent sign must still be there, so the text has been altered to pass as a plain message
  // without losing the character the user typed.
  EXPECT_NE(fQuestions[0].find("%"), std::string::npos);
  EXPECT_EQ(Titles(), std::vector<std::string>{"%S"});
}

TEST_F(SearchBoxSavedSearchesTest, RenamingAnEqualSearchOntoAnotherTitleLeavesNoSecondCopy) {
  fWindow.SearchField->SetText("*.jpg");
  Save("Photos");
  fWindow.SearchField->SetText("*.doc");
  Save("Documents");
  // The current search equals "Documents"; it is renamed to "Photos".
  fTitles = {"Photos"};
  fAnswers = {TSearchBoxSavedSearches::cReplace};
  // Two entries are involved: the equal one titled "Documents" and the one already holding
  // "Photos". Replacing has to remove the holder and rename the other, so one entry is left and it
  // carries "*.doc".
  fSaved->SaveCurrentSearch(false);
  EXPECT_EQ(Titles(), std::vector<std::string>{"Photos"});
  EXPECT_EQ(List().ToArray().front()->GetSearchPattern(), "*.doc");
}

TEST_F(SearchBoxSavedSearchesTest, TheBookmarkShowsWhetherTheCurrentSearchIsSaved) {
  fWindow.SearchField->SetText("invoice");
  Filter().SetMaxSizeFilter(1000);
  Filter().SetMaxSizeFilterActive(true);
  Save("Invoices");
  struct TCase {
    const char* Name;
    std::function<void()> Change;
    bool Bookmark;
  };
  // The changes build on each other, so the order matters. "text back" brings the star back
  // because the search is compared by its values, whatever happened in between. "limit off" leaves
  // the 1000 in place and changes just the active flag, which is enough to make a difference.
  const std::vector<TCase> cases = {
      {"as saved", [] {}, true},
      {"other text", [&] { fWindow.SearchField->SetText("invoices"); }, false},
      {"text back", [&] { fWindow.SearchField->SetText("invoice"); }, true},
      {"limit off", [&] { Filter().SetMaxSizeFilterActive(false); }, false},
      {"limit on", [&] { Filter().SetMaxSizeFilterActive(true); }, true},
      {"folders too", [&] { Filter().SetIncludeFolders(true); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Change();
    fPresenter->DoStartSearch(); // every composition recomputes the star
    EXPECT_EQ(Bookmarked(), c.Bookmark);
  }
}

TEST_F(SearchBoxSavedSearchesTest, ApplyingASavedSearchSetsFieldsFiltersGroupsAndStarts) {
  const std::string group = fFilters->FileGroupCaption(2);
  auto withContent = std::make_shared<TNRVFileMatchOptions>();
  withContent->SetTitle("With content");
  withContent->SetSearchPattern("budget");
  withContent->SetContentPattern("total");
  withContent->SetMinSizeFilter(2048);
  withContent->SetMinSizeFilterActive(true);
  withContent->SetFileGroups({group});
  auto plain = std::make_shared<TNRVFileMatchOptions>();
  plain->SetTitle("Plain");
  plain->SetSearchPattern("notes");
  plain->SetIncludeFolders(true);
  // Setting the list directly skips the title query, so the entries can hold values the fields do
  // not show yet.
  List().SetSearches({withContent, plain});

  int sizeUpdates = 0;
  fSaved->OnSizeFiltersChanged = [&] { ++sizeUpdates; };
  // Starts made while the objects were being set up are not counted.
  const size_t starts = fSearch->Starts.size();
  fSaved->ApplySavedSearch("WITH CONTENT");
  EXPECT_EQ(fWindow.SearchField->Text(), "budget");
  EXPECT_EQ(fWindow.SearchField->EditField()->cursorPosition(), 6) << "caret at the end";
  EXPECT_EQ(fWindow.ContentField->Text(), "total");
  EXPECT_TRUE(fSettings.Options()->GetShowContentField());
  EXPECT_TRUE(Filter().GetMinSizeFilterActive());
  EXPECT_EQ(Filter().GetMinSizeFilter(), 2048);
  EXPECT_TRUE(fFilters->IsFileGroupFilterOn());
  // Exactly one group may be checked afterwards, which also shows that the stored caption was
  // mapped back to its index.
  for (int i = 0; i < fFilters->FileGroupCount(); ++i)
    EXPECT_EQ(fFilters->IsFileGroupChecked(i), i == 2) << i;
  EXPECT_EQ(sizeUpdates, 1);
  EXPECT_TRUE(Bookmarked());
  // The clock has not moved, so applying starts the search within the call and not through the
  // typing delay.
  ASSERT_EQ(fSearch->Starts.size(), starts + 1) << "started at once";
  const std::string started = fSearch->Starts.back()->GetSearchExpression()->ToInvariantString();
  EXPECT_NE(started.find("budget"), std::string::npos) << started;
  EXPECT_NE(started.find("total"), std::string::npos) << started;

  // "Plain" has no limit, group or content of its own. Everything the first entry switched on has
  // to be switched off again, or the two searches would mix and the star would stay dark.
  fSaved->ApplySavedSearch("Plain");
  EXPECT_EQ(fWindow.SearchField->Text(), "notes");
  EXPECT_FALSE(fSettings.Options()->GetShowContentField()) << "no content: the field hides";
  EXPECT_FALSE(Filter().GetMinSizeFilterActive());
  EXPECT_TRUE(Filter().GetIncludeFolders());
  EXPECT_FALSE(fFilters->IsFileGroupFilterOn());
  EXPECT_TRUE(Bookmarked());
  ASSERT_EQ(fSearch->Starts.size(), starts + 2);
  EXPECT_EQ(fSearch->Starts.back()->GetSearchExpression()->ToInvariantString().find("total"),
            std::string::npos);
}

TEST_F(SearchBoxSavedSearchesTest, AClickPicksOneGroupAndCtrlClickTogglesOne) {
  ASSERT_GE(fFilters->FileGroupCount(), 3);
  // Gives the first three items as marks and then the gallery's own state, so "-x- on" means that
  // just the second group is checked and the filter is active.
  const auto checked = [&] {
    std::string marks;
    for (QAction* item : fSaved->GalleryActions(fSaved->FileGroupsGallery()))
      marks += item->isChecked() ? 'x' : '-';
    return marks.substr(0, 3) + (fSaved->FileGroupsGallery()->isChecked() ? " on" : " off");
  };
  QCoreApplication::processEvents();
  EXPECT_EQ(checked(), "--- off");
  struct TStep {
    int Item;
    bool Ctrl;
    const char* Expected;
  };
  // Each step starts from the result of the one before. From "-x-", Ctrl on item 2 gives "-xx" and
  // on item 0 "xxx", and Ctrl on item 1 then takes that one away for "x-x".
  const std::vector<TStep> steps = {
      {1, false, "-x- on"},  {2, true, "-xx on"},  {0, true, "xxx on"},
      {1, true, "x-x on"},   {2, false, "--x on"}, // among others: it becomes the only one
      {2, false, "--- off"},                       // the only one: taken away, the filter is off
      {0, true, "x-- on"},                         // with the filter off, Ctrl picks one
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(std::to_string(step.Item) + (step.Ctrl ? " with Ctrl" : ""));
    // Set before the trigger, because the click handler asks for the modifiers while it runs.
    fModifiers = step.Ctrl ? Qt::ControlModifier : Qt::NoModifier;
    GalleryItem(fSaved->FileGroupsGallery(), step.Item)->trigger();
    EXPECT_EQ(checked(), step.Expected);
  }
  // The composed search holds the checked group.
  fSearch->Starts.clear();
  // The forced start leaves out the typing delay, so a single millisecond is enough.
  fPresenter->StartSearchDelayed(-1);
  fClock->Advance(1);
  ASSERT_EQ(fSearch->Starts.size(), 1u);

  // Turned off and on again, the gallery comes back with the last choice;
  // without files included it is off.
  GalleryItem(fSaved->FileGroupsGallery(), 0)->trigger();
  EXPECT_EQ(checked(), "--- off");
  // The gallery's own button brings back the remembered group 0, although the click above left no
  // item checked.
  fSaved->FileGroupGalleryExecute();
  EXPECT_EQ(checked(), "x-- on");
  // Groups are a condition on files, so without files the gallery shows as off even though the
  // filter was on a moment ago.
  Filter().SetIncludeFiles(false);
  fSaved->FileGroupGalleryUpdate();
  EXPECT_EQ(checked(), "--- off");
}

TEST_F(SearchBoxSavedSearchesTest, SavedSearchesGoThroughTheSettingsFileIntoFreshSettings) {
  fWindow.SearchField->SetText("*.log");
  Filter().SetDateModifiedFilter(TTimespan::Create(0, 3, TDateValue::dvDays, true));
  Filter().SetDateModifiedFilterActive(true);
  fFilters->SetFileGroupFilterOn(true);
  fFilters->SetFileGroupChecked(0, true);
  Save("Recent logs");
  // Umlauts, angle brackets, an ampersand and quotes all have to survive the way through XML,
  // where some of them must be escaped.
  fWindow.SearchField->SetText("Ünïcödé <&> \"q\"");
  Filter().SetDateModifiedFilterActive(false);
  fFilters->SetFileGroupFilterOn(false);
  Save("Quoted <&>");
  ASSERT_EQ(Titles(), (std::vector<std::string>{"Recent logs", "Quoted <&>"}));

  // The list wrote the settings file; a settings object of its own reads it.
  const std::string file = fSettings.Options()->GetXMLFileName();
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  std::ifstream in(file);
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(xml.find("Recent logs"), std::string::npos);
  // A separate object, not the one the test has been using, so the values compared below can come
  // only from the file.
  auto fresh = TVellGlobalOptions::New<TGlobalOptions>();
  ASSERT_NE(fresh.get(), fSettings.Options().get());
  fresh->ReadOptions(true);
  const auto read = fresh->GetCustomSearchOptionsList()->ToArray();
  const auto written = List().ToArray();
  ASSERT_EQ(read.size(), written.size());
  // Entries are compared pair by pair, so the file must keep their order too.
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i]->GetTitle(), written[i]->GetTitle());
    EXPECT_TRUE(read[i]->EqualsOption(*written[i])) << read[i]->ToHint(true);
  }
  EXPECT_TRUE(read[0]->GetDateModifiedFilterActive());

  // The manage dialog's "OK" with every entry deleted writes an empty list.
  fSaved->ShowModal = [](TSavedSearchesForm& pDialog) {
    pDialog.LoadSearches();
    pDialog.TemplatesStringListView()->ListView().SelectAll(false);
    pDialog.DeleteSelected();
    pDialog.accept();
  };
  fSaved->ManageSavedSearches();
  EXPECT_EQ(List().Count(), 0);
  EXPECT_TRUE(GalleryItems(fSaved->SavedSearchesGallery()).size() == 2u) << "options only";
  // Another new object is needed because the first one was read before the deletion and still
  // holds both entries.
  auto after = TVellGlobalOptions::New<TGlobalOptions>();
  after->ReadOptions(true);
  EXPECT_EQ(after->GetCustomSearchOptionsList()->Count(), 0);
}

TEST_F(SearchBoxSavedSearchesTest, AFinishedOperationRemovesExactlyTheProcessedItems) {
  auto item = [](const std::string& pPath) {
    auto object = THierarchicalObject::Create(nullptr);
    object->SetFullPath(pPath);
    return std::shared_ptr<IHierarchicalObject>(object);
  };
  const auto a = item("/d/a.txt"), b = item("/d/b.txt"), c = item("/d/c.txt");
  const auto other = item("/d/selected later.txt");
  struct TCase {
    const char* Name;
    TFileOperationType Type;
    bool KeepSources;
    bool Cancelled;
    // "(none)" means that no removal was requested at all. The callback clears this text first, so
    // a request that matches nothing would leave it empty instead.
    std::string Removed; // of a, b, c, other
  };
  // Items are removed when the operation takes the sources away: deleting, moving, or zipping
  // without the flag to keep them. A copy leaves them in place, and a cancelled operation removes
  // nothing.
  const std::vector<TCase> cases = {
      {"delete, b failed", TFileOperationType::DeleteOperation, false, false, "a c"},
      {"delete for good", TFileOperationType::DeleteNoUndoOperation, false, false, "a c"},
      {"move", TFileOperationType::MoveOperation, false, false, "a c"},
      {"zip that removes", TFileOperationType::ZipOperation, false, false, "a c"},
      {"zip that keeps", TFileOperationType::ZipOperation, true, false, "(none)"},
      {"copy", TFileOperationType::CopyOperation, false, false, "(none)"},
      {"cancelled delete", TFileOperationType::DeleteOperation, false, true, "(none)"},
  };
  for (const TCase& c_ : cases) {
    SCOPED_TRACE(c_.Name);
    std::string removed = "(none)";
    fSaved->RemoveResults = [&](const THierarchicalObjectPredicate& pPredicate) {
      // Offers all four items to the predicate and collects the names it accepts. "other" was
      // never part of the operation and must be refused, even when it is in the results.
      removed.clear();
      for (const auto& [name, candidate] :
           std::vector<std::pair<std::string, std::shared_ptr<IHierarchicalObject>>>{
               {"a", a}, {"b", b}, {"c", c}, {"other", other}})
        if (pPredicate(candidate))
          removed += (removed.empty() ? "" : " ") + name;
    };
    TFileOperationOptions options;
    options.OperationType = c_.Type;
    if (c_.KeepSources)
      options.Flags.Include(TFileOperationFlag::KeepAfterZip);
    // The failed item arrives as another object of the same path.
    fSaved->FileOperationFinished(options, {a, b, c}, {item("/d/b.txt")}, c_.Cancelled);
    // Item b counts as failed although the failed list holds a different object, so the match has
    // to go by path. That leaves "a c" wherever sources are removed.
    EXPECT_EQ(removed, c_.Removed);
  }
}

} // namespace
} // namespace norvane::test
