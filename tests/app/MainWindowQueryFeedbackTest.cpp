// What the main window says of a query it cannot search or does not fully
// understand, offscreen: the parser's diagnostics reach the result list's
// empty text, in place of the search's state when nothing could be
// searched, below "nothing found" when the search ran; a good query after
// them lists its match and says nothing more.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "searchui/CustomStyleDropdown.h"
#include "tests/app/MainWindowTestSupport.h"

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

class MainWindowQueryFeedbackTest : public test::TMainWindowTest {
protected:
  MainWindowQueryFeedbackTest() : TMainWindowTest("norvane-mainwin-query") {}

  /// Replaces the field's text by typing it, as a user does.
  void Type(const std::string& pText) {
    QWidget* edit = fWindow->SearchComboBox()->EditField();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QString::fromStdString(pText));
    ASSERT_EQ(fWindow->SearchComboBox()->Text(), pText);
  }
  std::string EmptyText() { return fWindow->SearchResultList()->EmptyListMessage(); }
};

TEST_F(MainWindowQueryFeedbackTest, TheParsersDiagnosticsShowInTheEmptyList) {
  const std::string folder = fRoot + "/data";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/readme.txt") << "read me";
  fOptions->SetSearchPaths({folder + "/"});
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(DriveUntil([&] {
    return window.DriveListPresenter()->GetSearchPaths() == std::vector<std::string>{folder + "/"};
  }));
  window.SearchComboBox()->SetEditFocus();

  const std::string nothing = "The search is complete. No matching results have been found.";
  struct TCase {
    std::string Query;
    std::string Text; // the whole empty text
  };
  const std::vector<TCase> cases = {
      {"(readme", "Missing closing bracket (character 1)"},
      {"readme)", "Closing bracket without opening bracket (character 7)"},
      {"sise:>1MB", nothing + "\n\nUnknown property 'sise:' (character 1)"},
      {"size:>abc", nothing + "\n\n'abc' is not a size (character 7)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Query);
    Type(c.Query);
    EXPECT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && EmptyText() == c.Text; }))
        << "shows: " << EmptyText();
    EXPECT_TRUE(ListedPaths().empty());
  }
  // A query that parses lists its match; nothing more is said.
  Type("readme");
  EXPECT_TRUE(DriveUntil([&] {
    return fSearch->IsSettled() && ListedPaths() == std::set<std::string>{folder + "/readme.txt"};
  }));
  Type("nomatch");
  EXPECT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && EmptyText() == nothing; }))
      << "shows: " << EmptyText();
}

} // namespace
} // namespace norvane
