// The exclude filter dialog over real filter options: OK stores every row
// and switches the filter by the active rows, the default filters come in
// once, and Cancel keeps the stored list.
#include "searchui/ExcludePatternDialog.h"

#include "searchui/PatternManagerEx.h"
#include "settings/OptionsFilters.h"

#include <gtest/gtest.h>

namespace norvane::test {
namespace {

TEST(ExcludePatternDialog, OkStoresRowsAndSwitchesTheFilter) {
  TNRVFilterOptions options;
  options.GetExcludePatterns()->AddStrings("*.tmp; *.bak", TPatternType::ptyExclude);
  int searches = 0;
  TExcludePatternOptionForm form(nullptr, options, [&] { ++searches; });
  form.LoadPatterns();
  form.Grid()->ActivateAll(false);
  form.done(QDialog::Accepted);
  EXPECT_EQ(options.GetExcludePatterns()->Count(), 2);
  EXPECT_FALSE(options.GetExcludeFilterEnabled());
  EXPECT_EQ(searches, 1);

  form.LoadPatterns();
  form.Grid()->GetPatternGridPanel(1)->SetActive(true);
  form.done(QDialog::Accepted);
  EXPECT_TRUE(options.GetExcludeFilterEnabled());
  EXPECT_EQ(options.GetExcludePatterns()->Count(true), 1);
}

TEST(ExcludePatternDialog, DefaultFiltersOnceAndCancelKeeps) {
  TNRVFilterOptions options;
  TExcludePatternOptionForm form(nullptr, options, {});
  form.LoadPatterns();
  form.AddDefaultFilters();
  form.AddDefaultFilters();
  EXPECT_EQ(form.Grid()->Count(), 2);
  form.done(QDialog::Rejected);
  EXPECT_EQ(options.GetExcludePatterns()->Count(), 0);
  EXPECT_FALSE(options.GetExcludeFilterEnabled());
  form.done(QDialog::Accepted);
  EXPECT_EQ(options.GetExcludePatterns()->Count(true), 2);
  EXPECT_TRUE(options.GetExcludeFilterEnabled());
}

} // namespace
} // namespace norvane::test
