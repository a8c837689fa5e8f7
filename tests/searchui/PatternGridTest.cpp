// The pattern grid editor and its rules: regular-expression detection, the
// target guess, the escape hint, Shift-range selection, the file form by
// extension, paste detection, the extension normal form and the default
// content-search list; then the grid itself over real pattern lists (rows
// from a list and back, typing rules in a row, paste and export forms).
#include "searchui/PatternGridRules.h"
#include "searchui/PatternManagerEx.h"
#include "services/GlobalContainer.h"
#include "services/Progress.h"
#include "settings/FileTypeGroups.h"
#include "settings/PatternLists.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ButtonEx.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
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
  /// The rows as "Include abc [x] Wildcard File or Folder Name" (each row
  /// built first, as painting it would).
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

// --- Rows built when first seen ----------------------------------------------

std::shared_ptr<TPatternList> ManyPatterns(int pCount) {
  auto list = std::make_shared<TPatternList>();
  for (int i = 0; i < pCount; ++i)
    list->Add("*.e" + std::to_string(i), TPatternType::ptyInclude);
  return list;
}

TEST(PatternGrid, RowsAreBuiltWhenSeenAndKeepTheirPatterns) {
  TGridFixture f;
  auto source = ManyPatterns(299);
  // Typed, this text would make the row a regular expression; stored, it
  // stays what it is.
  source->Add(std::make_shared<TWildcardPattern>(
      "x|y", PatternTargetColumn(TPatternTarget::ptaObjectName), TPatternType::ptyInclude));
  source->GetItem(299)->SetActive(false);
  f.grid->Assign(source);
  ASSERT_EQ(f.grid->Count(), 300);
  // The rows in view are built once painted; those far below are not.
  ASSERT_TRUE(PumpUntil([&] { return f.grid->GetPatternGridPanel(0)->IsInitialized(); }));
  TPatternGridPanel* far = f.grid->GetPatternGridPanel(299);
  EXPECT_FALSE(far->IsInitialized());
  EXPECT_FALSE(far->Active());
  EXPECT_EQ(far->Pattern()->GetPattern(), "x|y");
  EXPECT_EQ(far->Pattern()->PatternClass(), TPatternClass::pcWildcard);
  EXPECT_TRUE(far->EqualsPattern(*source->GetItem(299)));
  // All of them come back, built or not.
  auto back = std::make_shared<TPatternList>();
  f.grid->AssignTo(back, TIncludeType::itAll);
  EXPECT_TRUE(back->Equal(source, false));
  // Changing a row that is not built yet is no event, and the caller's list
  // stays as it was until it takes the rows back.
  f.grid->ActivateAll(true);
  EXPECT_TRUE(far->Active());
  EXPECT_FALSE(far->IsInitialized());
  EXPECT_FALSE(source->GetItem(299)->GetActive());
  f.grid->GetPatternGridPanel(0)->PatternEdit()->setEditText("*.changed");
  EXPECT_EQ(source->GetItem(0)->GetPattern(), "*.e0");
  EXPECT_EQ(f.changes, 1);
}

TEST(PatternGrid, AnEmptyRowOpensNoPreview) {
  TGridFixture f;
  f.grid->SetInsertEmptyPanel(true);
  TPatternGridPanel* row = f.grid->GetPatternGridPanel(0);
  row->Initialize();
  bool opened = false;
  // Closes a dialog that should not be there; gone with the test.
  QObject scope;
  auto* closer = new QTimer(&scope);
  closer->setInterval(5);
  QObject::connect(closer, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      opened = true;
      modal->close();
    }
  });
  closer->start();
  QTest::mouseDClick(row, Qt::LeftButton, {}, QPoint(2, 2));
  QApplication::processEvents();
  EXPECT_FALSE(opened);
  EXPECT_EQ(row->Pattern(), nullptr);
}

TEST(PatternGrid, TabGoesOnIntoARowNotBuiltYet) {
  TGridFixture f;
  f.grid->Assign(ManyPatterns(100));
  QApplication::setActiveWindow(&f.window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window));
  ASSERT_TRUE(PumpUntil([&] { return f.grid->GetPatternGridPanel(0)->IsInitialized(); }));
  int first = 0;
  while (f.grid->GetPatternGridPanel(first)->IsInitialized())
    ++first;
  ASSERT_LT(first, 100);
  QComboBox* last = f.grid->GetPatternGridPanel(first - 1)->ClassBox();
  last->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(PumpUntil([&] { return last->hasFocus(); }));
  QTest::keyClick(last, Qt::Key_Tab);
  TPatternGridPanel* next = f.grid->GetPatternGridPanel(first);
  ASSERT_TRUE(PumpUntil([&] {
    QWidget* focus = QApplication::focusWidget();
    return focus && next->isAncestorOf(focus);
  }));
  EXPECT_TRUE(next->IsInitialized());
  EXPECT_TRUE(next->Selected());
}

/// Counts the progress displays opened while it lives.
struct TProgressRecorder {
  int Opened = 0;
  std::shared_ptr<TDummyProgressControl> Last;
  TProgressRecorder() {
    SetProgressDialogFactory([this](TProgressOptions, int, std::string_view, void*) {
      ++Opened;
      Last = std::make_shared<TDummyProgressControl>();
      return std::static_pointer_cast<IVellProgressControl>(Last);
    });
  }
  ~TProgressRecorder() { SetProgressDialogFactory(nullptr); }
};

TEST(PatternGrid, MoreThanFiftyPatternsShowAProgress) {
  TGridFixture f;
  TProgressRecorder progress;
  f.grid->Assign(ManyPatterns(50));
  EXPECT_EQ(progress.Opened, 0);
  f.grid->Assign(ManyPatterns(51));
  ASSERT_EQ(progress.Opened, 1);
  EXPECT_EQ(progress.Last->GetMax(), 51);
  EXPECT_EQ(progress.Last->GetPosition(), 51);
  EXPECT_EQ(f.grid->Count(), 51);
}

TEST(PatternGrid, EmptyRowsActiveColumnAndRemoveWithoutSelection) {
  TGridFixture f;
  f.grid->Assign(std::make_shared<TPatternList>());
  EXPECT_EQ(f.grid->Count(), 0);
  f.grid->SetInsertEmptyPanel(true);
  EXPECT_EQ(f.grid->Count(), 1);
  f.grid->Assign(std::make_shared<TPatternList>());
  EXPECT_EQ(f.grid->Count(), 1);
  // Without the rule an empty row goes when the rule is switched off.
  f.grid->SetInsertEmptyPanel(false);
  EXPECT_EQ(f.grid->Count(), 0);

  // "Remove" with nothing selected deletes nothing but is a change.
  f.grid->Assign(ListOf("a;b"));
  f.changes = 0;
  f.grid->DeleteSelected();
  EXPECT_EQ(f.grid->Count(), 2);
  EXPECT_EQ(f.changes, 1);

  // Without the Active column every pattern comes back active.
  QWidget window;
  auto* grid = new TPatternManagerEx(&window, {TOptionalColumn::hcPatternType});
  auto source = ListOf("a;b");
  source->GetItem(1)->SetActive(false);
  grid->Assign(source);
  auto back = std::make_shared<TPatternList>();
  grid->AssignTo(back, TIncludeType::itAll);
  EXPECT_EQ(back->Count(true), 2);
  EXPECT_THROW(grid->AssignTo(back, static_cast<TIncludeType>(7)), EUnknownEnumException);
}

TEST(PatternGrid, HeightsAndTheWheel) {
  TGridFixture f;
  f.grid->ApplyOptimalHeight(5);
  EXPECT_EQ(f.grid->height(), 280);
  f.grid->SetShowBottomButtons(false);
  EXPECT_EQ(f.grid->AddButton(), nullptr);
  f.grid->ApplyOptimalHeight(5);
  EXPECT_EQ(f.grid->height(), 240);
  f.grid->SetShowBottomButtons(true);
  ASSERT_NE(f.grid->AddButton(), nullptr);

  f.grid->resize(680, 300);
  f.grid->Assign(ManyPatterns(40));
  QApplication::processEvents();
  QScrollBar* bar = f.grid->ScrollBox()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 20);
  QWidget* viewport = f.grid->ScrollBox()->viewport();
  const QPoint at(10, 10);
  QWheelEvent notch(at, viewport->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &notch);
  EXPECT_EQ(bar->value(), 10);
}

std::vector<std::string> MenuTexts(QMenu* pMenu) {
  std::vector<std::string> texts;
  for (QAction* action : pMenu->actions())
    texts.push_back(action->isSeparator()
                        ? "-"
                        : action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
  return texts;
}

TEST(PatternGrid, ContextMenuFollowsTheSelection) {
  TGridFixture f;
  f.grid->Assign(ListOf("a;b"));
  using TStrings = std::vector<std::string>;
  EXPECT_EQ(MenuTexts(f.grid->CreatePopupMenu()),
            (TStrings{"&Add", "&Remove (off)", "&Preview... (off)", "-", "Activate &All",
                      "Activate &Selected", "&Deactivate All", "-", "&Import Patterns...",
                      "&Export Patterns...", "-", "&Paste from Clipboard",
                      "Copy to Clipboard as &XML", "&Copy to Clipboard as Text", "-", "C&lear"}));
  f.grid->RowMouseDown(f.grid->GetPatternGridPanel(1), Qt::LeftButton, Qt::NoModifier);
  QMenu* menu = f.grid->CreatePopupMenu();
  EXPECT_TRUE(menu->actions()[1]->isEnabled());
  EXPECT_TRUE(menu->actions()[2]->isEnabled());
  EXPECT_EQ(menu->defaultAction(), menu->actions()[2]);
  // "Deactivate All" and "Clear" do what they say; only the first is a
  // change of the rows' boxes.
  menu->actions()[6]->trigger();
  EXPECT_FALSE(f.grid->GetPatternGridPanel(0)->Active());
  EXPECT_FALSE(f.grid->GetPatternGridPanel(1)->Active());
  menu = f.grid->CreatePopupMenu();
  f.changes = 0;
  menu->actions().back()->trigger();
  EXPECT_EQ(f.grid->Count(), 0);
  EXPECT_EQ(f.changes, 0);
}

TEST(PatternGrid, KeysOfTheGridStayOutOfTheBoxes) {
  TGridFixture f;
  f.grid->Assign(ListOf("a;b;c"));
  QWidget* body = f.grid->ScrollBox();
  QTest::keyClick(body, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(f.grid->GetPatternGridPanel(2)->Selected());
  // Delete in a box of a row is the box's key.
  QTest::keyClick(f.grid->GetPatternGridPanel(0)->TypeBox(), Qt::Key_Delete);
  EXPECT_EQ(f.grid->Count(), 3);
  QTest::keyClick(body, Qt::Key_Delete);
  EXPECT_EQ(f.grid->Count(), 0);
  // "+" adds an empty row at the end, neither selected nor focused.
  f.grid->Assign(ListOf("a"));
  QTest::keyClick(body, Qt::Key_Plus);
  ASSERT_EQ(f.grid->Count(), 2);
  EXPECT_FALSE(f.grid->GetPatternGridPanel(1)->Selected());
  EXPECT_EQ(f.grid->GetPatternGridPanel(1)->Pattern(), nullptr);
}

TEST(PatternGrid, RowsWithTheirOwnButtons) {
  QWidget window;
  auto* grid = new TPatternManagerEx(&window);
  grid->SetOptionalColumns({TOptionalColumn::hcActive, TOptionalColumn::hcButtons});
  EXPECT_EQ(grid->width(), 660);
  int changes = 0;
  grid->OnChange = [&] { ++changes; };
  grid->Assign(ListOf("a;b"));
  window.show();
  auto* first = dynamic_cast<TPatternGridPanelB*>(grid->GetPatternGridPanel(0));
  ASSERT_NE(first, nullptr);
  first->Initialize();
  // A row's add button is "Add": a new row after the selected one (none:
  // at the end), selected.
  first->AddButtonB()->click();
  ASSERT_EQ(grid->Count(), 3);
  EXPECT_TRUE(grid->GetPatternGridPanel(2)->Selected());
  EXPECT_EQ(grid->GetPatternGridPanel(2)->Pattern(), nullptr);
  // A row's own delete button: the row goes once its click is over.
  for (int count : {2, 1}) {
    auto* last = dynamic_cast<TPatternGridPanelB*>(grid->GetPatternGridPanel(count));
    last->Initialize();
    last->DeleteButtonB()->click();
    ASSERT_TRUE(PumpUntil([&] { return grid->Count() == count; }));
  }
  EXPECT_EQ(changes, 2);
  // The only row is emptied instead.
  auto* only = dynamic_cast<TPatternGridPanelB*>(grid->GetPatternGridPanel(0));
  only->Initialize();
  only->DeleteButtonB()->click();
  QApplication::processEvents();
  EXPECT_EQ(grid->Count(), 1);
  EXPECT_EQ(only->PatternEdit()->currentText().toStdString(), "");
}

// --- File groups and custom targets -------------------------------------------

std::mutex gGroupsLock;
std::shared_ptr<IFileTypeGroups> gGroups;

class TTestGroupsProvider final : public IFileTypeGroupsProvider {
public:
  std::shared_ptr<IFileTypeGroups> GetFileTypes() override {
    std::lock_guard lock(gGroupsLock);
    return gGroups;
  }
};

/// The file groups the settings offer while it lives.
struct TGroupsScope {
  TGroupsScope() {
    auto groups = std::make_shared<TFileTypeGroups>();
    groups->AddGroup("Pictures", "*.jpg;*.png", "Images", "");
    groups->AddGroup("Text", "*.txt", "Texts", "");
    {
      std::lock_guard lock(gGroupsLock);
      gGroups = groups;
    }
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    container.RegisterType<IFileTypeGroupsProvider, TTestGroupsProvider>();
    container.Build();
  }
  ~TGroupsScope() {
    {
      std::lock_guard lock(gGroupsLock);
      gGroups = nullptr;
    }
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    container.RegisterType<IFileTypeGroupsProvider>().DelegateTo(
        []() -> std::shared_ptr<IFileTypeGroupsProvider> { return nullptr; });
    container.Build();
  }
};

void LeaveEdit(QComboBox* pEdit) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(pEdit, &out);
}

TEST(PatternGrid, FileGroupsOfferedInThePatternEdit) {
  TGroupsScope groups;
  TGridFixture f;
  f.grid->SetAvailablePatternTargets(
      {TPatternTarget::ptaFileName, TPatternTarget::ptaObjectName, TPatternTarget::ptaFileType});
  f.grid->SetInsertEmptyPanel(true);
  TPatternGridPanel* row = f.grid->GetPatternGridPanel(0);
  QComboBox* edit = row->PatternEdit();
  EXPECT_FALSE(row->FileGroupsOffered());
  QTest::mouseClick(edit->lineEdit(), Qt::LeftButton);
  ASSERT_TRUE(row->FileGroupsOffered());
  ASSERT_EQ(edit->count(), 2);
  EXPECT_EQ(edit->itemText(0).toStdString(), "Pictures");
  // Left, the edit is a plain one again.
  LeaveEdit(edit);
  EXPECT_FALSE(row->FileGroupsOffered());

  // A group chosen: the target is File Group, the class Wildcard and fixed.
  edit->setCurrentIndex(0);
  emit edit->activated(0);
  EXPECT_EQ(row->TargetBox()->currentText().toStdString(), "File Group");
  EXPECT_EQ(row->SelectedClass(), TPatternClass::pcWildcard);
  EXPECT_FALSE(row->ClassBox()->isEnabled());
  ASSERT_NE(row->Pattern(), nullptr);
  EXPECT_EQ(row->Pattern()->ClassName(), "TFileGroupPattern");
  // Switched to File Name, the text becomes the group's masks.
  row->TargetBox()->setCurrentText("File Name");
  EXPECT_EQ(edit->currentText().toStdString(), "*.jpg;*.png");
  EXPECT_TRUE(row->ClassBox()->isEnabled());
  EXPECT_EQ(row->Pattern()->ClassName(), "TWildcardPattern");

  // A group that does not exist is marked when the edit is left.
  row->TargetBox()->setCurrentText("File Group");
  edit->setEditText("Nope");
  LeaveEdit(edit);
  EXPECT_TRUE(row->PatternInvalid());
  EXPECT_NE(edit->toolTip().toStdString().find("Nope"), std::string::npos);
  QTest::keyClicks(edit->lineEdit(), "s");
  EXPECT_FALSE(row->PatternInvalid());
}

QPushButton* ButtonWithText(QWidget* pDialog, const QString& pText) {
  for (QPushButton* button : pDialog->findChildren<QPushButton*>())
    if (button->text().remove('&') == pText)
      return button;
  return nullptr;
}

TEST(PatternGrid, CustomTargetsAreSharedByTheRows) {
  TGridFixture f;
  f.grid->SetAllowCustomTargets(true);
  f.grid->Assign(ListOf("a;b"));
  TPatternGridPanel* first = f.grid->GetPatternGridPanel(0);
  TPatternGridPanel* second = f.grid->GetPatternGridPanel(1);
  QComboBox* box = first->TargetBox();
  second->Initialize();
  ASSERT_EQ(box->itemText(box->count() - 1).toStdString(), "Other...");
  const int offered = box->count();

  std::string chosen;
  WhenModalShows([&](QWidget* pDialog) {
    auto* list = pDialog->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < list->count(); ++i)
      if (!list->item(i)->isHidden()) {
        list->setCurrentRow(i);
        chosen = list->item(i)->text().toStdString();
        break;
      }
    ButtonWithText(pDialog, "OK")->click();
  });
  box->setCurrentIndex(box->count() - 1);
  ASSERT_FALSE(chosen.empty());
  EXPECT_EQ(box->currentText().toStdString(), chosen);
  EXPECT_EQ(box->count(), offered + 1);
  EXPECT_EQ(box->itemText(box->count() - 1).toStdString(), "Other...");
  // The other row offers it too, before its own "Other...".
  QComboBox* other = second->TargetBox();
  EXPECT_EQ(other->itemText(other->count() - 2).toStdString(), chosen);
  EXPECT_TRUE(f.grid->AvailableTargets()->Contains(first->SelectedTarget()));

  // Cancelled, the box goes to its first item.
  WhenModalShows([](QWidget* pDialog) { static_cast<QDialog*>(pDialog)->reject(); });
  other->setCurrentIndex(other->count() - 1);
  EXPECT_EQ(other->currentIndex(), 0);
}

// --- Dialogs of the grid --------------------------------------------------------

TEST(PatternGrid, ShowPatternDialogEditsTheListOnlyOnOK) {
  auto list = ListOf("*.txt");
  WhenModalShows([](QWidget* pDialog) {
    auto* grid = pDialog->findChild<TPatternManagerEx*>();
    ASSERT_NE(grid, nullptr);
    // The simple form: names and paths, no include/exclude column.
    EXPECT_TRUE(grid->ScrollBox()->HeaderControl()->isSectionHidden(
        static_cast<int>(TGridColumn::gcAction)));
    EXPECT_EQ(grid->AvailableTargets()->Items().size(), 2u);
    grid->AddNewPattern();
    QTest::keyClicks(grid->GetPatternGridPanel(1)->PatternEdit()->lineEdit(), "*.log");
    static_cast<QDialog*>(pDialog)->accept();
  });
  EXPECT_EQ(TPatternManagerEx::ShowPatternDialog(list, TPatternDialogConfig::Simple()), 1);
  EXPECT_EQ(list->ToString(), "(+)*.txt; (+)*.log");

  WhenModalShows([](QWidget* pDialog) {
    auto* grid = pDialog->findChild<TPatternManagerEx*>();
    // Sized for its columns, the dialog still shows a typical path pattern
    // whole (at its minimum the pattern column held little beyond "*.txt").
    TPatternGridPanel* row = grid->GetPatternGridPanel(0);
    row->FocusPatternEdit();
    QLineEdit* edit = row->PatternEdit()->lineEdit();
    EXPECT_GT(edit->width(), edit->fontMetrics().horizontalAdvance(
                                 QStringLiteral("*/System Volume Information/*")))
        << grid->width();
    grid->ClearRows();
    static_cast<QDialog*>(pDialog)->reject();
  });
  EXPECT_EQ(TPatternManagerEx::ShowPatternDialog(list, TPatternDialogConfig::Default()), 2);
  EXPECT_EQ(list->Count(), 2);
}

TEST(PatternGrid, ExportAndImportThroughTheFileDialogs) {
  TGridFixture f;
  f.grid->Assign(ListOf("*.txt;(-)/\\.bak$/i"));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("norvane-grid-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A name without extension gets the XML one and the XML form.
  WhenModalShows([&](QWidget* pDialog) {
    auto* dialog = qobject_cast<QFileDialog*>(pDialog);
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(QString::fromStdString((dir / "list").string()));
    static_cast<QDialog*>(dialog)->accept();
  });
  f.grid->ExportPatterns();
  ASSERT_TRUE(std::filesystem::exists(dir / "list.xml"));

  TGridFixture other;
  other.grid->Assign(ListOf("keep"));
  WhenModalShows([&](QWidget* pDialog) {
    auto* dialog = qobject_cast<QFileDialog*>(pDialog);
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(QString::fromStdString((dir / "list.xml").string()));
    static_cast<QDialog*>(dialog)->accept();
  });
  other.grid->ImportPatterns();
  EXPECT_EQ(other.Rows(), f.Rows());

  // A file that cannot be read: an error, and the rows stay.
  std::vector<std::string> messages;
  other.grid->OnMessage = [&](const std::string& pText) { messages.push_back(pText); };
  std::string error;
  EXPECT_FALSE(other.grid->ImportFromFile((dir / "missing.xml").string(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(other.Rows(), f.Rows());
  std::ofstream(dir / "broken.xml") << "<?xml version=\"1.0\"?><GlobalOptions><TPatternList";
  error.clear();
  EXPECT_FALSE(other.grid->ImportFromFile((dir / "broken.xml").string(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(other.Rows(), f.Rows());
  // CSV: the list separator of the user's numbers.
  ASSERT_TRUE(f.grid->ExportToFile((dir / "list.csv").string(), error)) << error;
  std::ifstream csv(dir / "list.csv");
  std::stringstream text;
  text << csv.rdbuf();
  EXPECT_EQ(text.str(), "\xEF\xBB\xBF(+)*.txt" + SystemListSeparator() + "(-)/\\.bak$/i");
  other.grid->Assign(ListOf("keep"));
  ASSERT_TRUE(other.grid->ImportFromFile((dir / "list.csv").string(), error)) << error;
  EXPECT_EQ(other.Rows(), f.Rows());
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace norvane::test
