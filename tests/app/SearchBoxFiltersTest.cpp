// The search box's filter bar over the real presenter and settings: the
// labels shown for each filter state, what removing each label turns off
// (and that files-only and folders-only exclude each other), and that a
// filter applied through its pop-up changes the search the presenter
// starts.
#include "app/SearchBoxFilters.h"

#include "searchui/FilterPopups.h"
#include "searchui/IntervalPicker.h"
#include "searchui/QueryComposer.h"
#include "settings/FileTypeGroups.h"
#include "tests/app/SearchBoxTestSupport.h"
#include "tests/ui/FakeUiClock.h"
#include "ui/ControlsCommon.h"
#include "ui/Dialogs.h"
#include "ui/SpinEdit.h"

#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

namespace norvane::test {
namespace {

// Each test gets its own window, settings, filter bar and presenter. A test changes the filter
// state, either straight in the options through Filter() or through fFilters and its pop-ups, and
// then reads the result as label texts with Labels() or as the search expression with Composed().
class SearchBoxFiltersTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterSearchOnce();
    ASSERT_TRUE(fSettings.Options());
    fSearch = std::make_shared<TRecordingSearch>();
    // The recorded search starts from an empty conjunction over one path, so the conditions the
    // tests look for in the composed text come from the filters or the search field.
    fSearch->SetSearchOptions(
        TMftSearchOptions::ForPaths(std::make_shared<TExpressionAnd>(), {"/data"}, {}));
    fBar = new QWidget(&fWindow.Window);
    fBar->setGeometry(10, 40, 500, 24);
    fBar->show();
    TSearchBoxFilterControls controls;
    controls.FilterBar = fBar;
    controls.PopupOwner = &fWindow.Window;
    controls.SearchField = fWindow.SearchField;
    controls.ContentField = fWindow.ContentField;
    // The filters and the presenter refer to each other. The filters are built first because the
    // presenter takes them in its services; the presenter is handed back to them afterwards with
    // SetPresenter.
    fFilters = std::make_shared<TSearchBoxFilters>(controls, fSettings.Options());
    TSearchBoxControls boxControls;
    boxControls.SearchCombobox = fWindow.SearchField;
    boxControls.ContentField = fWindow.ContentField;
    TSearchBoxServices services;
    services.Options = fSettings.Options();
    services.Search = fSearch;
    services.Filters = fFilters;
    fPresenter = std::make_shared<TSearchBoxPresenter>(boxControls, services, nullptr);
    fFilters->SetPresenter(fPresenter);
  }
  void TearDown() override {
    // Dispose runs while the filters, the search and the window widgets the presenter was given
    // still exist; only then are the references dropped.
    fPresenter->Dispose();
    fPresenter.reset();
    fFilters.reset();
  }
  TNRVFilterOptions& Filter() { return *fSettings.Options()->GetFilterOptions(); }
  /// The texts of the bar's labels after "Filters: ", the remove-all glyph
  /// left out.
  std::vector<std::string> Labels() {
    // The panel is refreshed before reading, so a test can write to the options directly without
    // telling the bar. The texts keep the bar's order, which makes comparisons check the order of
    // the labels too.
    fFilters->UpdateFilterPanel();
    std::vector<std::string> texts;
    for (QLabel* label : fFilters->FilterLabels())
      if (label->property("filterTag").toInt() != TSearchBoxFilters::cTagRemoveAll)
        texts.push_back(label->text().toStdString());
    return texts;
  }
  // A missing expression becomes "(none)", so callers can compare or search the text without a
  // null check.
  std::string Composed() {
    const std::shared_ptr<IExpression> expression = fPresenter->ComposeSearchExpression();
    return expression ? expression->ToInvariantString() : "(none)";
  }
  // Goes back to the state whose only label is "Files". Only the switches are reset: sizes,
  // intervals and the checked file groups keep their last values, so a case that expects a certain
  // value in a label has to set it itself.
  void ResetFilter() {
    Filter().SetIncludeFiles(true);
    Filter().SetIncludeFolders(false);
    Filter().SetMinSizeFilterActive(false);
    Filter().SetMaxSizeFilterActive(false);
    Filter().SetDateAccessedFilterActive(false);
    Filter().SetDateCreatedFilterActive(false);
    Filter().SetDateModifiedFilterActive(false);
    Filter().SetExcludeFilterEnabled(false);
    fFilters->SetFileGroupFilterOn(false);
  }

  // Members are destroyed in reverse order, so the clock and the settings outlive the window and
  // the objects declared after it.
  TFakeUiClockScope fClock;
  TProgramSettingsScope fSettings;
  TSearchBoxWindow fWindow;
  // Not owned here: the bar is a child of the fixture's window, and Qt deletes it together with
  // its parent.
  QWidget* fBar = nullptr;
  std::shared_ptr<TRecordingSearch> fSearch;
  std::shared_ptr<TSearchBoxFilters> fFilters;
  std::shared_ptr<TSearchBoxPresenter> fPresenter;
};

TEST_F(SearchBoxFiltersTest, LabelsFollowTheFilterState) {
  // Captions 0 and 1 are read next, so fewer than two groups must stop the test here.
  ASSERT_GE(fFilters->FileGroupCount(), 2);
  const std::string first = fFilters->FileGroupCaption(0);
  const std::string second = fFilters->FileGroupCaption(1);
  struct TCase {
    const char* Name;
    std::function<void()> Set;
    std::vector<std::string> Labels;
  };
  // Each case starts from the reset state, where files are included. That is why the size and date
  // cases expect "Files" first although they never set it, and why switching files off leaves no
  // label at all.
  const std::vector<TCase> cases = {
      {"neither files nor folders", [&] { Filter().SetIncludeFiles(false); }, {}},
      {"files and folders", [&] { Filter().SetIncludeFolders(true); }, {"Files", "Folders"}},
      {"two groups instead of files",
       [&] {
         // Files stay included, yet the "Files" label gives way to one label for each checked
         // group.
         fFilters->SetFileGroupFilterOn(true);
         fFilters->SetFileGroupChecked(0, true);
         fFilters->SetFileGroupChecked(1, true);
       },
       {first, second}},
      {"sizes and exclude",
       [&] {
         Filter().SetMinSizeFilterActive(true);
         // Sizes are given in bytes and shown in a larger unit: 1024 reads "1 KB", and 2 * 1024 *
         // 1024 = 2097152 reads "2 MB".
         Filter().SetMinSizeFilter(1024);
         Filter().SetMaxSizeFilterActive(true);
         Filter().SetMaxSizeFilter(2 * 1024 * 1024);
         Filter().SetExcludeFilterEnabled(true);
       },
       {"Files", "Minimum size: 1 KB", "Maximum size: 2 MB", "Exclude Filter"}},
      {"dates in the table's order",
       [&] {
         // Modified is set before accessed on purpose: the expected labels have accessed first, so
         // the order comes from the bar and not from the order of the calls.
         Filter().SetDateModifiedFilter(
             TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition::ThisWeek));
         Filter().SetDateModifiedFilterActive(true);
         Filter().SetDateAccessedFilter(TTimespan::Create(0, 5, TDateValue::dvDays, true));
         Filter().SetDateAccessedFilterActive(true);
       },
       {"Files", "Accessed: Within the last 5 days",
        "Modified: " + TIntervalDefinitionHelper::GetCaption(TIntervalDefinition::ThisWeek)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetFilter();
    c.Set();
    EXPECT_EQ(Labels(), c.Labels);
    // The caption and the remove-all glyph are always there.
    EXPECT_NE(fFilters->FilterLabel(TSearchBoxFilters::cTagRemoveAll), nullptr);
  }
}

// Every case sets up a state, removes one tag and compares all labels that remain, so a removal
// that also switched off a neighbouring filter would fail.
TEST_F(SearchBoxFiltersTest, RemoveFilterTurnsOffWhatItsLabelStandsFor) {
  struct TCase {
    const char* Name;
    int Tag;
    std::function<void()> Set;
    std::vector<std::string> LabelsAfter;
  };
  ASSERT_GE(fFilters->FileGroupCount(), 2);
  const std::string first = fFilters->FileGroupCaption(0);
  const std::string second = fFilters->FileGroupCaption(1);
  const auto twoGroups = [&] {
    fFilters->SetFileGroupFilterOn(true);
    fFilters->SetFileGroupChecked(0, true);
    fFilters->SetFileGroupChecked(1, true);
  };
  // With files and folders both on, removing one leaves the other. Group labels use cTagGroupBase
  // plus the group's index, so cTagGroupBase itself removes group 0 and leaves the second caption.
  const std::vector<TCase> cases = {
      {"files: folders only",
       TSearchBoxFilters::cTagFiles,
       [&] { Filter().SetIncludeFolders(true); },
       {"Folders"}},
      {"folders: files only",
       TSearchBoxFilters::cTagFolders,
       [&] { Filter().SetIncludeFolders(true); },
       {"Files"}},
      {"minimum size",
       TSearchBoxFilters::cTagMinSize,
       [&] { Filter().SetMinSizeFilterActive(true); },
       {"Files"}},
      {"maximum size",
       TSearchBoxFilters::cTagMaxSize,
       [&] { Filter().SetMaxSizeFilterActive(true); },
       {"Files"}},
      {"created",
       TSearchBoxFilters::cTagCreated,
       [&] { Filter().SetDateCreatedFilterActive(true); },
       {"Files"}},
      {"modified, the others stay",
       TSearchBoxFilters::cTagModified,
       [&] {
         Filter().SetDateModifiedFilterActive(true);
         Filter().SetDateAccessedFilter(TTimespan::Create(0, 5, TDateValue::dvDays, true));
         Filter().SetDateAccessedFilterActive(true);
       },
       {"Files", "Accessed: Within the last 5 days"}},
      {"accessed, the others stay",
       TSearchBoxFilters::cTagAccessed,
       [&] {
         Filter().SetDateAccessedFilterActive(true);
         Filter().SetMaxSizeFilter(2 * 1024 * 1024);
         Filter().SetMaxSizeFilterActive(true);
       },
       {"Files", "Maximum size: 2 MB"}},
      {"exclude",
       TSearchBoxFilters::cTagExclude,
       [&] { Filter().SetExcludeFilterEnabled(true); },
       {"Files"}},
      {"one of two groups", TSearchBoxFilters::cTagGroupBase, twoGroups, {second}},
      {"all",
       TSearchBoxFilters::cTagRemoveAll,
       [&] {
         // Groups, folders, a size, a date and the exclude filter are all on, and one call must
         // bring the bar back to the plain "Files" label.
         twoGroups();
         Filter().SetIncludeFolders(true);
         Filter().SetMinSizeFilterActive(true);
         Filter().SetDateModifiedFilterActive(true);
         Filter().SetExcludeFilterEnabled(true);
       },
       {"Files"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetFilter();
    c.Set();
    fFilters->RemoveFilter(c.Tag);
    EXPECT_EQ(Labels(), c.LabelsAfter);
  }
  // Removing the last group label turns the filter off and keeps the group
  // as the choice for next time.
  ResetFilter();
  fFilters->SetFileGroupFilterOn(true);
  // Group checks survive ResetFilter, so group 0 is unchecked explicitly; otherwise group 1 would
  // not be the last label to go.
  fFilters->SetFileGroupChecked(0, false);
  fFilters->SetFileGroupChecked(1, true);
  fFilters->RemoveFilter(TSearchBoxFilters::cTagGroupBase + 1);
  EXPECT_FALSE(fFilters->IsFileGroupFilterOn());
  EXPECT_TRUE(fFilters->IsFileGroupChecked(1));
  // Remove all: the first group is the remembered one.
  fFilters->RemoveFilter(TSearchBoxFilters::cTagRemoveAll);
  // The group filter was already off before this call, so remove-all resets the remembered choice
  // even when no group label is showing.
  EXPECT_TRUE(fFilters->IsFileGroupChecked(0));
  EXPECT_FALSE(fFilters->IsFileGroupChecked(1));
  (void)first;
}

// The steps build on each other: the minimum size entered near the start stays active through the
// date, folder and group steps until the last step removes it.
TEST_F(SearchBoxFiltersTest, PopUpsChangeTheSearchAndCancelChangesNothing) {
  ResetFilter();
  // The expression before any pop-up is used, compared again after Escape.
  const std::string before = Composed();
  // The size pop-up, closed with Escape: nothing.
  QLabel* files = fFilters->FilterLabel(TSearchBoxFilters::cTagFiles);
  ASSERT_NE(files, nullptr);
  TVellSizeFilter* size = fFilters->SizeFilter();
  size->show();
  size->MinimumSizeCheckbox()->setChecked(true);
  size->CustomSearchMinSize()->SetValue(4096);
  QTest::keyClick(size, Qt::Key_Escape);
  EXPECT_FALSE(Filter().GetMinSizeFilterActive());
  EXPECT_EQ(Composed(), before);
  // ... and with Enter: the minimum size joins the search.
  size->show();
  // The same values are entered as before Escape, so the closing key is the only difference
  // between the two runs.
  size->MinimumSizeCheckbox()->setChecked(true);
  size->CustomSearchMinSize()->SetValue(4096);
  QTest::keyClick(size, Qt::Key_Return);
  EXPECT_TRUE(Filter().GetMinSizeFilterActive());
  EXPECT_EQ(Filter().GetMinSizeFilter(), 4096);
  // Applying the pop-up only schedules a start. The test checks that it is pending and reads the
  // expression from the presenter, without running the search.
  EXPECT_TRUE(fPresenter->IsStartPending());
  // The 4096 bytes appear in the expression as "4 KB".
  EXPECT_NE(Composed().find("Size >= 4 KB"), std::string::npos) << Composed();

  // The modified picker: an interval, closed with Apply.
  TVellIntervalPickerPopup* picker = fFilters->DateModifiedPicker();
  fFilters->ShowDateModifiedFilter(files);
  picker->SetTimespan(TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition::LastYear));
  picker->ApplyButton()->click();
  EXPECT_TRUE(Filter().GetDateModifiedFilterActive());
  // Only the field name is looked for, so the check does not depend on how the interval's bounds
  // are written.
  EXPECT_NE(Composed().find("LastChange"), std::string::npos) << Composed();

  // Files and folders: folders too; the flags follow.
  fFilters->FilterLabelClick(files);
  ASSERT_TRUE(fFilters->FilesFoldersDropdown()->isVisible());
  fFilters->FilesFoldersDropdown()->IncludeFoldersCheckbox()->setChecked(true);
  QTest::keyClick(fFilters->FilesFoldersDropdown(), Qt::Key_Return);
  EXPECT_TRUE(Filter().GetIncludeFolders());
  // Including folders is checked in the search flags rather than in the expression text.
  EXPECT_TRUE(fPresenter->GetSearchFlags().Contains(TSearchFlag::IncludeFolders));

  // File groups: the chosen group becomes part of the search.
  fFilters->SetFileGroupFilterOn(true);
  fFilters->UpdateFilterPanel();
  // With the group filter on, group labels take the place of "Files" at the front of the bar, so
  // the first label is a group's. Clicking it opens the groups drop-down, where the "Files" label
  // opened the one for files and folders.
  QLabel* group = fFilters->FilterLabels().front();
  fFilters->FilterLabelClick(group);
  QListWidget* list = fFilters->FileGroupsDropdown()->FileGroups();
  ASSERT_GE(list->count(), 2);
  // Group 0 is deselected as well, so the checks below show that the new selection replaces the
  // old one instead of adding to it.
  list->item(0)->setSelected(false);
  list->item(1)->setSelected(true);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_NE(Composed().find("FileType equals \"" + fFilters->FileGroupCaption(1) + "\""),
            std::string::npos)
      << Composed();
  EXPECT_EQ(Composed().find("FileType equals \"" + fFilters->FileGroupCaption(0) + "\""),
            std::string::npos);

  // Removing the minimum size takes it out of the search again.
  fFilters->RemoveFilter(TSearchBoxFilters::cTagMinSize);
  EXPECT_EQ(Composed().find("Size >="), std::string::npos) << Composed();
}

TEST_F(SearchBoxFiltersTest, TheRemoveButtonFollowsTheMouseAndRemovesItsLabelsFilter) {
  ResetFilter();
  Filter().SetMaxSizeFilterActive(true);
  fFilters->UpdateFilterPanel();
  QLabel* label = fFilters->FilterLabel(TSearchBoxFilters::cTagMaxSize);
  ASSERT_NE(label, nullptr);
  QEvent enter(QEvent::Enter);
  // sendEvent delivers the event before it returns, so the button's state can be checked on the
  // next line without running the event loop.
  QApplication::sendEvent(label, &enter);
  ASSERT_TRUE(fFilters->RemoveButton()->isVisible());
  EXPECT_TRUE(label->font().underline());
  // Not on the remove-all glyph: it removes everything by a click of its own.
  QLabel* removeAll = fFilters->FilterLabel(TSearchBoxFilters::cTagRemoveAll);
  QEvent leave(QEvent::Leave);
  // The leave is sent before the next enter, as when a real mouse moves from one label to another.
  QApplication::sendEvent(label, &leave);
  QApplication::sendEvent(removeAll, &enter);
  EXPECT_FALSE(fFilters->RemoveButton()->isVisible());
  QApplication::sendEvent(removeAll, &leave);
  // The button takes no argument and acts for the label under the mouse, so the label has to be
  // entered again before the click.
  QApplication::sendEvent(fFilters->FilterLabel(TSearchBoxFilters::cTagMaxSize), &enter);
  fFilters->RemoveButton()->click();
  EXPECT_FALSE(Filter().GetMaxSizeFilterActive());
  EXPECT_EQ(Labels(), std::vector<std::string>{"Files"});
}

TEST_F(SearchBoxFiltersTest, ADateFilterWithoutIntervalOpensItsPicker) {
  ResetFilter();
  Filter().SetDateCreatedFilter(TTimespan{});
  // Index 1 is the created date, as the picker that opens shows. With an empty timespan there is
  // nothing to filter by yet, so the filter stays off while the picker is open and after it is
  // cancelled.
  fFilters->DateCheckBoxExecute(1, nullptr);
  EXPECT_FALSE(Filter().GetDateCreatedFilterActive());
  EXPECT_TRUE(fFilters->DateCreatedPicker()->isVisible());
  fFilters->DateCreatedPicker()->CancelClick();
  EXPECT_FALSE(Filter().GetDateCreatedFilterActive());
  // An equal interval closed again starts nothing.
  Filter().SetDateCreatedFilter(
      TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition::ThisYear));
  // The options are written directly, so the picker opens on an interval that is already active;
  // applying it unchanged must not schedule a search.
  Filter().SetDateCreatedFilterActive(true);
  fFilters->ShowDateCreatedFilter(nullptr);
  fFilters->DateCreatedPicker()->ApplyButton()->click();
  EXPECT_FALSE(fPresenter->IsStartPending());
}

TEST_F(SearchBoxFiltersTest, TheInputHelpTakesOverTheGroupFilterItsTextNowSays) {
  // The composed text carries a file type: the gallery's group filter goes
  // off (it would narrow the composed type a second time); it never comes
  // on. A search starts when the text or a filter changed.
  enum class TPart { Group, Extension, Name };
  struct TCase {
    const char* Name;
    bool GalleryOn;
    TPart Part;
    const char* FieldBefore;
    bool GalleryAfter;
    bool Starts;
  };
  // The last two cases begin with the text the composer will produce again. With the gallery
  // filter on, switching it off is still a change and starts a search; with it off, neither text
  // nor filter changes and nothing starts.
  const TCase cases[] = {
      {"group, filter off", false, TPart::Group, "", false, true},
      {"group, filter on", true, TPart::Group, "", false, true},
      {"extension, filter on", true, TPart::Extension, "", false, true},
      {"extension, filter off", false, TPart::Extension, "", false, true},
      {"a name only keeps the filter", true, TPart::Name, "", true, true},
      {"the same text again, filter on", true, TPart::Group, "group: Images", false, true},
      {"the same text again, filter off", false, TPart::Group, "group: Images", false, false},
  };
  // One composer serves all cases, which is why its fields are reset after each opening.
  TVellQueryComposer* composer = fFilters->QueryComposer();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetFilter();
    fFilters->SetFileGroupFilterOn(c.GalleryOn);
    fWindow.SearchField->SetText(c.FieldBefore);
    // Runs any start left over from setting up the case, so that IsStartPending later reports only
    // what the OK button caused.
    fPresenter->DoStartSearch(); // no start pending
    fFilters->ShowQueryComposer(fWindow.SearchField);
    ASSERT_TRUE(composer->isVisible());
    composer->ResetFields();
    switch (c.Part) {
    case TPart::Group:
      composer->FileGroupsRadioBtn()->click();
      // findText returns -1 when the entry is missing, which would leave the box without a
      // selection; the check for "Images" further down would then fail.
      composer->FileGroupsBox()->setCurrentIndex(composer->FileGroupsBox()->findText("Images"));
      break;
    case TPart::Extension:
      composer->FileExtensionRadioBtn()->click();
      composer->FileExtensionEdit()->setText("txt");
      break;
    case TPart::Name:
      composer->FileNameEdit()->setText("docu");
      break;
    }
    composer->OkBtn()->click();
    EXPECT_FALSE(composer->isVisible());
    EXPECT_EQ(fFilters->IsFileGroupFilterOn(), c.GalleryAfter);
    EXPECT_EQ(fPresenter->IsStartPending(), c.Starts);
    // The composed group, and the gallery's (its first) group only while
    // the gallery is on.
    const std::string composed = Composed();
    // The two checks below tell the composed group from the gallery's first group by caption, so
    // the captions must differ.
    ASSERT_NE(fFilters->FileGroupCaption(0), "Images");
    const auto has = [&composed](const std::string& pGroup) {
      return composed.find("FileType equals \"" + pGroup + "\"") != std::string::npos;
    };
    // (Without the program's groups in this fixture the composed group
    // reads as the type "Images".)
    EXPECT_EQ(composed.find("Images\"") != std::string::npos, c.Part == TPart::Group) << composed;
    // Only the case that composes a plain name expects the gallery's group here, since it is the
    // only one that leaves the filter on.
    EXPECT_EQ(has(fFilters->FileGroupCaption(0)), c.GalleryAfter) << composed;
  }
}

} // namespace
} // namespace norvane::test
