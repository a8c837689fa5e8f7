// The pattern grid editor and its rules: regular-expression detection, the
// target guess, the escape hint, Shift-range selection, the file form by
// extension, paste detection, the extension normal form and the default
// content-search list; then the grid itself over real pattern lists (rows
// from a list and back, typing rules in a row, paste and export forms).
#include "searchui/PatternGridRules.h"
#include "searchui/PatternManagerEx.h"
#include "settings/PatternLists.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvane::test {
namespace {

TEST(PatternGridRules, RegExDetection) {
  struct TCase {
    const char* Text;
    bool RegEx;
  } cases[] = {
      {"a|b", true},         {R"(\\server\share)", false},
      {R"(C:\\temp)", true}, {"(x)", true},
      {")x(", false},        {"*.txt", false},
      {R"(\\)", false},      {"(x", false},
      {"a\\\\b", true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(LooksLikeRegEx(c.Text), c.RegEx) << c.Text;
}

TEST(PatternGridRules, EscapeHint) {
  struct TCase {
    const char* Text;
    bool Hint;
  } cases[] = {
      {R"(\d)", true}, {R"(\\d)", false}, {R"(a\)", true}, {R"(\\\d)", true}, {"abc", false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(HasUnescapedBackslash(c.Text), c.Hint) << c.Text;
  EXPECT_EQ(cEscapeHintText,
            "Remember to escape the path delimiter in regular expressions:\r\n\\  ==>  \\\\");
}

TEST(PatternGridRules, TargetGuess) {
  const TShellColumnId path = PatternTargetColumn(TPatternTarget::ptaFullPath);
  const TShellColumnId name = PatternTargetColumn(TPatternTarget::ptaObjectName);
  const TShellColumnId owner = PatternTargetColumn(TPatternTarget::ptaOwner);
  const std::vector<TShellColumnId> offered = {path, owner, name};
  struct TCase {
    TShellColumnId Current;
    const char* Text;
    std::optional<TShellColumnId> Switch;
  } cases[] = {
      {owner, R"(a\b)", path}, // a backslash under another target: Path
      {name, "a/b", path},     // the other delimiter too
      {path, "abc", name},     // no delimiter under Path: back to the name
      {path, R"(a\b)", {}},    // already Path
      {name, "abc", {}},       // already the name
      {owner, "abc", {}},      // Owner keeps its plain text
  };
  for (const TCase& c : cases)
    EXPECT_EQ(GuessRowTarget(c.Current, c.Text, offered), c.Switch) << c.Text;
  // A guess the grid does not offer is never taken.
  EXPECT_EQ(GuessRowTarget(owner, R"(a\b)", {owner, name}), std::nullopt);
}

std::string Marks(const std::vector<bool>& pRows) {
  std::string out;
  for (bool row : pRows)
    out += row ? 'x' : '.';
  return out;
}
std::vector<bool> Rows(std::string_view pMarks) {
  std::vector<bool> rows;
  for (char c : pMarks)
    rows.push_back(c == 'x');
  return rows;
}

TEST(PatternGridRules, ShiftRangeSelection) {
  struct TCase {
    const char* Before;
    int Clicked;
    const char* After;
  } cases[] = {
      {"......", 3, "xxxx.."}, // nothing else selected: rows 0..clicked
      {".x....", 4, ".xxxx."}, // after the selection: from its highest row
      {"....x.", 1, ".xxxx."}, // before it: up to its lowest row
      {"x....x", 1, "xx...."}, // inside, nearer the low end
      {"x....x", 4, "....xx"}, // inside, nearer the high end
      {"x...x.", 2, "..xxx."}, // inside, equally far: clicked row to the highest
      {"..x...", 2, "xxx..."}, // the clicked row alone selected counts as none
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Marks(ShiftRangeSelection(Rows(c.Before), c.Clicked)), c.After)
        << c.Before << " @" << c.Clicked;
}

TEST(PatternGridRules, FileFormByExtension) {
  struct TCase {
    const char* Name;
    TPatternFileForm Form;
  } cases[] = {
      {"/tmp/a.TXT", TPatternFileForm::pffText}, {"/tmp/a.txt", TPatternFileForm::pffText},
      {"/tmp/a.Csv", TPatternFileForm::pffCsv},  {"/tmp/a.xml", TPatternFileForm::pffXml},
      {"/tmp/a", TPatternFileForm::pffXml},      {"/tmp/x.txt/a", TPatternFileForm::pffXml},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(PatternFileFormFor(c.Name), c.Form) << c.Name;
}

TEST(PatternGridRules, PasteDetection) {
  struct TCase {
    const char* Text;
    bool Xml;
  } cases[] = {
      {"<?xml version=\"1.0\"?><a/>", true},
      {"  <tpatternlist>", true},
      {"<GlobalOptions>", true},
      {"*.txt\n*.doc", false},
      {"<other>", false},
      {"", false},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>", true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IsPatternXmlText(c.Text), c.Xml) << c.Text;
}

TEST(PatternGridRules, ExtensionNormalForm) {
  using C = TExtensionCheck;
  struct TCase {
    const char* Text;
    C Check;
    const char* Normalised;
  } cases[] = {
      {"txt", C::ecAccepted, "*.txt"},         {".txt", C::ecAccepted, "*.txt"},
      {"*.txt", C::ecAccepted, "*.txt"},       {"tar.gz", C::ecAccepted, "*.tar.gz"},
      {"*.tar.gz", C::ecAccepted, "*.tar.gz"}, {"*.*proj", C::ecAccepted, "*.*proj"},
      {"**.h", C::ecAccepted, "*.h"},          {"*ascx", C::ecAccepted, "*.ascx"},
      {"*", C::ecRejectedSilently, ""},        {"*.*", C::ecRejectedSilently, ""},
      {"", C::ecRejectedSilently, ""},         {"a/b", C::ecInvalidCharacters, ""},
      {"a|b", C::ecInvalidCharacters, ""},     {"a:b", C::ecInvalidCharacters, ""},
  };
  for (const TCase& c : cases) {
    const TExtensionResult result = NormaliseExtension(c.Text);
    EXPECT_EQ(result.Check, c.Check) << c.Text;
    EXPECT_EQ(result.Normalised, c.Normalised) << c.Text;
  }
}

TEST(PatternGridRules, DefaultContentList) {
  const std::vector<std::string> list = SplitAndNormaliseExtensions(DefaultFileContentIncludes());
  auto has = [&](const std::string& pExtension) {
    return std::find(list.begin(), list.end(), pExtension) != list.end();
  };
  ASSERT_EQ(DefaultFileContentIncludes().size(), 5u);
  for (const char* wanted : {"*.h", "*.pas", "*.ascx", "*.htaccess", "*.htpasswd", "*.*proj",
                             "*.txt", "*.one*", "*.php?"})
    EXPECT_TRUE(has(wanted)) << wanted;
  for (const char* unwanted : {"*.*h", "*.htacces", "*.htpassword", "*.", ""})
    EXPECT_FALSE(has(unwanted)) << unwanted;
  // Read once, every entry is in its normal form.
  for (const std::string& extension : list)
    EXPECT_EQ(NormaliseExtension(extension).Normalised, extension);
}

// --- The grid ---------------------------------------------------------------

struct TGridFixture {
  QWidget window;
  TPatternManagerEx* grid = nullptr;
  int changes = 0;
  TGridFixture() {
    window.resize(680, 300);
    grid = new TPatternManagerEx(&window);
    grid->setGeometry(0, 0, 680, 300);
    grid->OnChange = [this] { ++changes; };
    window.show();
  }
  /// The rows as "(+)abc [x] Wildcard File or Folder Name".
  std::string Rows() const {
    std::string out;
    for (int i = 0; i < grid->Count(); ++i) {
      TPatternGridPanel* row = grid->GetPatternGridPanel(i);
      if (!out.empty())
        out += " | ";
      out += row->TypeBox()->currentText().toStdString() + " " +
             row->PatternEdit()->currentText().toStdString() + (row->Active() ? " [x] " : " [ ] ") +
             row->ClassBox()->currentText().toStdString() + " " +
             row->TargetBox()->currentText().toStdString();
    }
    return out;
  }
};

std::shared_ptr<TPatternList> ListOf(std::string_view pText) {
  auto list = std::make_shared<TPatternList>();
  list->AddStrings(pText, TPatternType::ptyInclude);
  return list;
}

TEST(PatternGrid, RowsFromAListAndBack) {
  TGridFixture f;
  auto source = ListOf("*.txt; (-)/a\\d/i; \"exact\"");
  source->GetItem(0)->SetActive(false);
  f.grid->Assign(source);
  ASSERT_EQ(f.grid->Count(), 3);
  EXPECT_EQ(f.Rows(), "Include *.txt [ ] Wildcard File or Folder Name | "
                      "Exclude a\\d [x] Regular Expr. File or Folder Name | "
                      "Include exact [x] Exact Match File or Folder Name");
  auto back = std::make_shared<TPatternList>();
  f.grid->AssignTo(back, TIncludeType::itAll);
  EXPECT_TRUE(back->Equal(source, false));
  f.grid->AssignTo(back, TIncludeType::itActive);
  EXPECT_EQ(back->Count(), 2);
  // Nothing selected: no pattern.
  f.grid->AssignTo(back, TIncludeType::itSelected);
  EXPECT_EQ(back->Count(), 0);
  EXPECT_EQ(f.changes, 0); // loading rows is no user change
}

TEST(PatternGrid, TypingRules) {
  TGridFixture f;
  f.grid->SetInsertEmptyPanel(true);
  ASSERT_EQ(f.grid->Count(), 1);
  TPatternGridPanel* row = f.grid->GetPatternGridPanel(0);
  QLineEdit* edit = row->PatternEdit()->lineEdit();
  auto type = [&](const char* pText) {
    edit->clear();
    QTest::keyClicks(edit, pText);
  };
  type(R"(\\server\share)");
  EXPECT_EQ(row->SelectedClass(), TPatternClass::pcWildcard);
  EXPECT_EQ(row->SelectedTarget(), PatternTargetColumn(TPatternTarget::ptaFullPath));
  type("abc");
  EXPECT_EQ(row->SelectedTarget(), PatternTargetColumn(TPatternTarget::ptaObjectName));
  type(")x(");
  EXPECT_EQ(row->SelectedClass(), TPatternClass::pcWildcard);
  type("a|b");
  EXPECT_EQ(row->SelectedClass(), TPatternClass::pcRegEx);
  type(R"(\d)");
  EXPECT_TRUE(row->EscapeHintShown());
  type(R"(\\d)");
  EXPECT_FALSE(row->EscapeHintShown());
  EXPECT_GT(f.changes, 0);
  // Content targets force an exact match and lock the class.
  row->TargetBox()->setCurrentText("File Content");
  EXPECT_EQ(row->SelectedClass(), TPatternClass::pcExact);
  EXPECT_FALSE(row->ClassBox()->isEnabled());
}

TEST(PatternGrid, ShiftClickAndDelete) {
  TGridFixture f;
  f.grid->Assign(ListOf("a;b;c;d;e"));
  f.grid->RowMouseDown(f.grid->GetPatternGridPanel(1), Qt::LeftButton, Qt::NoModifier);
  f.grid->RowMouseDown(f.grid->GetPatternGridPanel(3), Qt::LeftButton, Qt::ShiftModifier);
  f.grid->RowMouseDown(f.grid->GetPatternGridPanel(0), Qt::RightButton, Qt::NoModifier);
  EXPECT_TRUE(f.grid->RemoveButton()->isEnabled());
  f.grid->DeleteSelected();
  EXPECT_EQ(f.Rows(), "Include a [x] Wildcard File or Folder Name | "
                      "Include e [x] Wildcard File or Folder Name");
  EXPECT_TRUE(f.grid->GetPatternGridPanel(1)->Selected());
  EXPECT_EQ(f.changes, 1);
}

TEST(PatternGrid, PasteMergesAndCopiesBack) {
  TGridFixture f;
  auto source = ListOf("*.txt;*.doc");
  source->GetItem(0)->SetActive(false);
  f.grid->Assign(source);
  // Text: the equal row only takes the active state.
  f.grid->PasteText("*.TXT\n*.pdf\n");
  EXPECT_EQ(f.Rows(), "Include *.txt [x] Wildcard File or Folder Name | "
                      "Include *.doc [x] Wildcard File or Folder Name | "
                      "Include *.pdf [x] Wildcard File or Folder Name");
  // XML copied from one grid pastes into another as the same rows.
  const std::string xml = f.grid->SelectedOrAllAsXml();
  TGridFixture other;
  other.grid->PasteText(xml);
  EXPECT_EQ(other.Rows(), f.Rows());
  // Damaged XML adds nothing, loses nothing and says so.
  std::vector<std::string> messages;
  other.grid->OnMessage = [&](const std::string& pText) { messages.push_back(pText); };
  for (const char* damaged :
       {"<?xml version=\"1.0\"?><TPatternList><broken",
        "<TPatternList Type=\"TPatternList\"><Item Type=\"TNoSuchPattern\">", "<GlobalOptions>"}) {
    EXPECT_FALSE(other.grid->PasteText(damaged)) << damaged;
    EXPECT_EQ(other.Rows(), f.Rows()) << damaged;
  }
  EXPECT_EQ(messages.size(), 3u);
}

TEST(PatternGrid, ExportByExtension) {
  TGridFixture f;
  f.grid->Assign(ListOf("*.txt;(-)*.tmp"));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("norvane-patterns-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto read = [](const std::filesystem::path& pPath) {
    std::ifstream in(pPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::string error;
  ASSERT_TRUE(f.grid->ExportToFile((dir / "list.TXT").string(), error)) << error;
  EXPECT_EQ(read(dir / "list.TXT"), "\xEF\xBB\xBF(+)*.txt,(-)*.tmp");
  ASSERT_TRUE(f.grid->ExportToFile((dir / "list").string(), error)) << error;
  const std::string xml = read(dir / "list");
  EXPECT_TRUE(IsPatternXmlText(xml)) << xml;
  TGridFixture other;
  other.grid->PasteText(xml);
  EXPECT_EQ(other.Rows(), f.Rows());
  // A file standing where the folder should be: an error, not a success.
  EXPECT_FALSE(f.grid->ExportToFile((dir / "list.TXT" / "x.txt").string(), error));
  EXPECT_FALSE(error.empty());
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace norvane::test
