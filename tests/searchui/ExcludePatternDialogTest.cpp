// The exclude filter dialog over real filter options: OK stores every row
// and switches the filter by the active rows, the default filters come in
// once, and Cancel keeps the stored list.
#include "searchui/ExcludePatternDialog.h"

#include "searchui/PatternManagerEx.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "settings/PatternLists.h"
#include "tests/support/DebugLogCapture.h"
#include "tests/support/PrivateConfigHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace norvane::test {
namespace {

TEST(ExcludePatternDialog, OkStoresRowsAndSwitchesTheFilter) {
  TNRVFilterOptions options;
  // The one string is split at the semicolons into two patterns, which is the count expected after
  // the first OK.
  options.GetExcludePatterns()->AddStrings("*.tmp; *.bak", TPatternType::ptyExclude);
  int searches = 0;
  TExcludePatternOptionForm form(nullptr, options, [&] { ++searches; });
  form.LoadPatterns();
  // Inactive rows are still stored: Count() gives 2 afterwards, while the filter is off because no
  // row is active.
  form.Grid()->ActivateAll(false);
  form.done(QDialog::Accepted);
  EXPECT_EQ(options.GetExcludePatterns()->Count(), 2);
  EXPECT_FALSE(options.GetExcludeFilterEnabled());
  EXPECT_EQ(searches, 1);

  // The second round loads the stored rows again, both inactive. Activating one of the two is
  // enough to turn the filter on, and Count(true) then counts just that one.
  form.LoadPatterns();
  form.Grid()->GetPatternGridPanel(1)->SetActive(true);
  form.done(QDialog::Accepted);
  EXPECT_TRUE(options.GetExcludeFilterEnabled());
  EXPECT_EQ(options.GetExcludePatterns()->Count(true), 1);
}

TEST(ExcludePatternDialog, DefaultFiltersOnceAndCancelKeeps) {
  TNRVFilterOptions options;
  // No search callback is given, so accepting the form has to work without one.
  TExcludePatternOptionForm form(nullptr, options, {});
  form.LoadPatterns();
  form.AddDefaultFilters();
  // The second call must find the default rows already in the grid and add nothing, which leaves 2
  // rows and not 4.
  form.AddDefaultFilters();
  EXPECT_EQ(form.Grid()->Count(), 2);
  form.done(QDialog::Rejected);
  EXPECT_EQ(options.GetExcludePatterns()->Count(), 0);
  EXPECT_FALSE(options.GetExcludeFilterEnabled());
  // The same form is accepted without loading again, so rejecting it must leave the grid's rows
  // alone. Both defaults arrive as active rows, hence 2 and an enabled filter.
  form.done(QDialog::Accepted);
  EXPECT_EQ(options.GetExcludePatterns()->Count(true), 2);
  EXPECT_TRUE(options.GetExcludeFilterEnabled());
}

/// The rows of the dialog's grid in the list's text form.
std::string Rows(TExcludePatternOptionForm& pForm) {
  // The rows go into a temporary list, so reading them does not change the stored patterns.
  auto list = std::make_shared<TPatternList>();
  pForm.Grid()->AssignTo(list, TIncludeType::itAll);
  return list->ToString();
}

// Stored exclude patterns that do not read: the dialog shows what could be
// read (the defaults when nothing could), and the user is told.
TEST(ExcludePatternDialog, DamagedStoredPatternsGiveWhatReadsOrTheDefaultsAndAMessage) {
  test::TPrivateConfigHome config{"norvane-exclude"};
  const std::filesystem::path file = config.SettingsFolder() / "Settings.xml";
  const std::string written = config.WriteSettingsFile([](TGlobalOptions& pOptions) {
    pOptions.GetFilterOptions()->GetExcludePatterns()->Clear();
    pOptions.GetFilterOptions()->GetExcludePatterns()->AddStrings("*.tmp; *.bak; /^~/",
                                                                  TPatternType::ptyExclude);
  });
  // The search for an item starts at this position, so that a pattern of the same type in an
  // earlier list is not the one changed.
  const size_t list = written.find("<ExcludePatterns");
  ASSERT_NE(list, std::string::npos) << written;
  const std::string first = "Type=\"TWildcardPattern\"";
  const size_t item = written.find(first, list);
  ASSERT_NE(item, std::string::npos) << written;
  std::string unknownClass = written;
  unknownClass.replace(item, first.size(), "Type=\"TNoSuchPattern\"");
  // Every item of the list of a class no one knows.
  std::string noneReads = written;
  // The offset found in the written text is valid here because this is an unchanged copy of it.
  // Only the part up to the closing tag is rewritten, so other lists keep their types.
  const size_t end = noneReads.find("</ExcludePatterns>", list);
  ASSERT_NE(end, std::string::npos) << written;
  noneReads.replace(list, end - list,
                    std::regex_replace(noneReads.substr(list, end - list),
                                       std::regex("Type=\"T(Wildcard|RegEx)Pattern\""),
                                       "Type=\"TNoSuchPattern\""));

  TExcludePatternList defaults;
  defaults.AddStrings(TNVExcludePatternList::DefaultFiltersText(), TPatternType::ptyExclude);
  // Renaming the first item drops "*.tmp" alone and keeps the other two rows. The last text ends
  // 60 characters after the list's start, so its elements are never closed and the defaults are
  // expected.
  const struct {
    const char* Name;
    std::string Text;
    std::string Rows;
  } cases[] = {
      {"as written", written, "(-)*.tmp; (-)*.bak; (-)/^~/"},
      {"an item of an unknown class", unknownClass, "(-)*.bak; (-)/^~/"},
      {"no item that reads", noneReads, defaults.ToString()},
      {"the file cut inside the list", written.substr(0, list + 60), defaults.ToString()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before the options read it.
    std::ofstream(file, std::ios::trunc) << test.Text;
    // The log capture and the callback are both in place before GetInstance(), since damage is
    // reported while the file is read.
    std::shared_ptr<test::TDebugLogCapture> log = test::TDebugLogCapture::Install();
    std::vector<std::string> damaged;
    TVellGlobalOptions::SetOnDamagedSettingsFile(
        [&](const std::string&, const std::string&, const std::string& pReason) {
          damaged.push_back(pReason);
        });
    std::shared_ptr<TGlobalOptions> options = TGlobalOptions::GetInstance();
    // The callback refers to a local vector of this pass, so it is removed before that vector goes
    // away.
    TVellGlobalOptions::SetOnDamagedSettingsFile(nullptr);
    log->Uninstall();
    TExcludePatternOptionForm form(nullptr, *options->GetFilterOptions(), {});
    form.LoadPatterns();
    EXPECT_EQ(Rows(form), test.Rows);
    // Either way of telling counts, the callback or a log message. The undamaged text must cause
    // neither.
    const bool told = !damaged.empty() || !log->Messages().empty();
    EXPECT_EQ(told, test.Text != written) << "the user is told of damage, and only then";
    // The instance is dropped so that the next case reads its own file and does not get these
    // options again.
    TGlobalOptions::FreeInstance();
  }
}

} // namespace
} // namespace norvane::test
