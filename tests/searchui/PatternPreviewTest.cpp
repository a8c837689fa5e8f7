// The pattern preview: the items of a folder and of the path list are
// coloured by the pattern and follow its edits; the folder tree is the
// desktop's shell tree, its folders coloured too, renamed in place and walked
// back and forth; a path pattern opens its folder; OK refuses a pattern that
// is not valid; a row of the grid opens the preview and takes the edited
// pattern back; the tree's folder is kept in the settings.
#include "searchui/PatternPreview.h"

#include "searchui/PatternManagerEx.h"
#include "settings/PatternLists.h"
#include "shellui/FileList.h"
#include "shellui/PathEdit.h"
#include "shellui/ShellList.h"
#include "shellui/ShellTree.h"
#include "tests/support/SettingsScope.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

/// A folder with a.txt, b.log and sub/c.txt.
struct TFolder {
  fs::path Root;
  TFolder() {
    Root = fs::temp_directory_path() / ("norvane-preview-" + std::to_string(::getpid()));
    fs::create_directories(Root / "sub");
    for (const char* name : {"a.txt", "b.log", "sub/c.txt"})
      std::ofstream(Root / name) << "x";
  }
  ~TFolder() {
    std::error_code ignored;
    fs::remove_all(Root, ignored);
  }
  std::string operator/(const char* pName) const { return (Root / pName).string(); }
};

std::shared_ptr<IPattern> Wildcard(const char* pText, TPatternTarget pTarget,
                                   TPatternType pType = TPatternType::ptyInclude) {
  return std::make_shared<TWildcardPattern>(pText, PatternTargetColumn(pTarget), pType);
}

/// The colour an entry of the explorer list shows (invalid: the style's).
QColor ListColour(const TPatternPreviewForm& pForm, const std::string& pPath) {
  return pForm.ShellList()->ItemTextColor(pForm.ShellList()->NodeOfPath(pPath));
}

QPushButton* PreviewButtonWithText(QWidget* pDialog, const QString& pText) {
  for (QPushButton* button : pDialog->findChildren<QPushButton*>())
    if (button->text().remove('&') == pText)
      return button;
  return nullptr;
}

TEST(PatternPreview, ColoursFollowThePattern) {
  TFolder folder;
  TPatternPreviewForm form;
  // An exclude pattern: what it matches is red, the rest green.
  form.AddPattern(Wildcard("*.txt", TPatternTarget::ptaFileName, TPatternType::ptyExclude));
  EXPECT_EQ(form.ColourFor(folder / "a.txt"), TPatternPreviewForm::FailColour());
  EXPECT_EQ(form.ColourFor(folder / "b.log"), TPatternPreviewForm::PassColour());
  form.FileList()->Add(folder / "a.txt", false);
  form.FileList()->Add(folder / "b.log", false);
  ASSERT_EQ(form.FileList()->ItemCount(), 2);
  // Shown as a person sees them: a row with the path, in its colour.
  QAbstractItemModel* shown = form.FileList()->model();
  ASSERT_GE(shown->columnCount(), 1);
  EXPECT_NE(shown->index(0, 0).data().toString().toStdString().find("a.txt"), std::string::npos);
  EXPECT_EQ(shown->index(0, 0).data(Qt::ForegroundRole).value<QBrush>().color(),
            TPatternPreviewForm::FailColour());
  EXPECT_EQ(form.FileList()->FileItem(0)->TextColor(),
            FromQColor(TPatternPreviewForm::FailColour()));
  EXPECT_EQ(form.FileList()->FileItem(1)->TextColor(),
            FromQColor(TPatternPreviewForm::PassColour()));

  form.show();
  form.SelectFolder(folder.Root.string());
  // The explorer list is the shell folder list, on the tree's folder.
  ASSERT_EQ(form.ShellList()->Path(), folder.Root.string());
  EXPECT_TRUE(ListColour(form, folder / "sub").isValid());
  EXPECT_EQ(ListColour(form, folder / "a.txt"), TPatternPreviewForm::FailColour());
  EXPECT_EQ(ListColour(form, folder / "b.log"), TPatternPreviewForm::PassColour());

  // An edit of the pattern: the colours follow, in both lists.
  TPatternGridPanel* row = form.PatternManager()->GetPatternGridPanel(0);
  row->TypeBox()->setCurrentIndex(static_cast<int>(TPatternType::ptyInclude));
  EXPECT_EQ(ListColour(form, folder / "a.txt"), TPatternPreviewForm::PassColour());
  EXPECT_EQ(form.FileList()->FileItem(1)->TextColor(),
            FromQColor(TPatternPreviewForm::FailColour()));
  // Without a text every item is red.
  row->PatternEdit()->setEditText("");
  EXPECT_EQ(form.GetPattern(), nullptr);
  EXPECT_EQ(ListColour(form, folder / "b.log"), TPatternPreviewForm::FailColour());
  EXPECT_EQ(form.FileList()->FileItem(0)->TextColor(),
            FromQColor(TPatternPreviewForm::FailColour()));
  // A file made while the folder is shown is coloured too.
  std::ofstream(folder / "new.log") << "x";
  ASSERT_TRUE(PumpUntil([&] { return form.ShellList()->NodeOfPath(folder / "new.log"); }));
  EXPECT_EQ(ListColour(form, folder / "new.log"), TPatternPreviewForm::FailColour());
}

/// The colour the tree shows a node's name in (invalid: the style's).
QColor TreeColour(TVellShellTree& pTree, TVellShellTreeNode* pNode) {
  return pTree.model()->data(pTree.IndexOf(pNode), Qt::ForegroundRole).value<QBrush>().color();
}

/// The listed child of pNode named pName; nullptr when there is none.
TVellShellTreeNode* ChildNamed(TVellShellTree& pTree, TVellShellTreeNode* pNode,
                               const std::string& pName) {
  for (TVellShellTreeNode* child : pTree.Children(pNode))
    if (child->Text() == pName)
      return child;
  return nullptr;
}

TEST(PatternPreview, TheFolderTreeIsTheShellTreeItsFoldersColouredByThePattern) {
  TFolder folder;
  fs::create_directories(folder.Root / "skip.me");
  TPatternPreviewForm form;
  form.AddPattern(Wildcard("skip*", TPatternTarget::ptaObjectName, TPatternType::ptyExclude));
  form.show();
  TVellShellTree& tree = *form.ShellTree();
  // The desktop's places at the top, as everywhere else the tree is shown.
  ASSERT_GE(tree.RootNodes().size(), 2u);
  form.SelectFolder(folder.Root.string());
  ASSERT_TRUE(PumpUntil([&] { return tree.SelectedFolder() == folder.Root.string(); }));
  TVellShellTreeNode* root = tree.Selected();
  tree.expand(tree.IndexOf(root));
  ASSERT_TRUE(PumpUntil([&] { return ChildNamed(tree, root, "skip.me") && !tree.IsLoading(); }));
  TVellShellTreeNode* sub = ChildNamed(tree, root, "sub");
  TVellShellTreeNode* skip = ChildNamed(tree, root, "skip.me");
  ASSERT_NE(sub, nullptr);
  // An exclude pattern: the folder it matches is red, the other green.
  EXPECT_EQ(TreeColour(tree, sub), TPatternPreviewForm::PassColour());
  EXPECT_EQ(TreeColour(tree, skip), TPatternPreviewForm::FailColour());

  // The colours follow an edit of the pattern.
  TPatternGridPanel* row = form.PatternManager()->GetPatternGridPanel(0);
  row->TypeBox()->setCurrentIndex(static_cast<int>(TPatternType::ptyInclude));
  EXPECT_EQ(TreeColour(tree, sub), TPatternPreviewForm::FailColour());
  EXPECT_EQ(TreeColour(tree, skip), TPatternPreviewForm::PassColour());

  // Renamed in place through the tree: the disk has the new name and the
  // folder the colour of its new name.
  EXPECT_EQ(tree.RenameNode(sub, "skip.too"), "");
  EXPECT_TRUE(fs::is_directory(folder.Root / "skip.too"));
  EXPECT_FALSE(fs::exists(folder.Root / "sub"));
  EXPECT_EQ(TreeColour(tree, sub), TPatternPreviewForm::PassColour());

  // Back and forth through the folders chosen, the list following.
  tree.setCurrentIndex(tree.IndexOf(skip));
  ASSERT_TRUE(PumpUntil([&] { return form.ShellList()->Path() == folder / "skip.me"; }));
  QTest::keyClick(&tree, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(tree.SelectedFolder(), folder.Root.string());
  EXPECT_EQ(form.ShellList()->Path(), folder.Root.string());
  QTest::keyClick(&tree, Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(form.ShellList()->Path(), folder / "skip.me");
}

TEST(PatternPreview, APathPatternOpensItsFolderAndQuotedPathsAreAdded) {
  TFolder folder;
  TPatternPreviewForm form;
  form.AddPattern(Wildcard((folder / "sub/*.txt").c_str(), TPatternTarget::ptaFullPath));
  form.show();
  EXPECT_EQ(form.SelectedFolder(), folder / "sub");
  EXPECT_FALSE(PatternPreviewEnabled());
  form.hide();
  EXPECT_TRUE(PatternPreviewEnabled());

  EXPECT_FALSE(form.AddButton()->isEnabled());
  form.PathEdit()->SetPath("\"" + (folder / "sub") + "/\"");
  ASSERT_TRUE(form.AddButton()->isEnabled());
  form.AddButton()->click();
  ASSERT_EQ(form.FileList()->ItemCount(), 1);
  EXPECT_EQ(form.FileList()->FileItem(0)->Path(), folder / "sub");
  // Delete removes the selected paths from the list.
  form.FileList()->SetItemSelected(0, true);
  QTest::keyClick(form.FileList(), Qt::Key_Delete);
  EXPECT_EQ(form.FileList()->ItemCount(), 0);
}

TEST(PatternPreview, OKRefusesAPatternThatIsNotValid) {
  // The form keeps its placement: in the test's own settings.
  TSettingsScope settings;
  TPatternPreviewForm form;
  std::vector<std::string> errors;
  form.OnError = [&](const std::string& pText) { errors.push_back(pText); };
  auto broken = std::make_shared<TRegExPattern>(
      "(", PatternTargetColumn(TPatternTarget::ptaFileName), TPatternType::ptyInclude);
  form.AddPattern(broken);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("The given pattern is not valid:\r\n\r\n", 0), 0u) << errors[0];
  EXPECT_GT(errors[0].size(), 36u); // the engine's reason follows
  ASSERT_EQ(form.PatternManager()->Count(), 1);
  EXPECT_EQ(form.GetPattern(), nullptr);

  // Typed into the row, OK is refused and the dialog stays; Cancel closes.
  TPatternGridPanel* row = form.PatternManager()->GetPatternGridPanel(0);
  row->ClassBox()->setCurrentIndex(static_cast<int>(TPatternClass::pcRegEx));
  row->PatternEdit()->setEditText("(");
  bool stayed = false;
  WhenModalShows([&](QWidget* pDialog) {
    form.OKButton()->click();
    stayed = pDialog->isVisible();
    form.CancelButton()->click();
  });
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(errors.size(), 2u);
}

TEST(PatternPreview, ARowOpensItAndTakesTheEditedPattern) {
  TSettingsScope settings;
  TFolder folder;
  QWidget window;
  auto* grid = new TPatternManagerEx(&window);
  grid->setGeometry(0, 0, 680, 300);
  auto list = std::make_shared<TPatternList>();
  list->Add(Wildcard("*.txt", TPatternTarget::ptaObjectName));
  grid->Assign(list);
  int changes = 0;
  grid->OnChange = [&] { ++changes; };
  window.show();
  TPatternGridPanel* row = grid->GetPatternGridPanel(0);
  row->Initialize();

  bool secondPreview = false;
  WhenModalShows([&](QWidget* pDialog) {
    auto* preview = qobject_cast<TPatternPreviewForm*>(pDialog);
    ASSERT_NE(preview, nullptr);
    // The preview's own row opens no second preview.
    TPatternGridPanel* own = preview->PatternManager()->GetPatternGridPanel(0);
    QTest::mouseDClick(own, Qt::LeftButton, {}, QPoint(2, 2));
    QApplication::processEvents();
    secondPreview = QApplication::activeModalWidget() != pDialog;
    own->PatternEdit()->setEditText("*.md");
    preview->OKButton()->click();
  });
  QTest::mouseDClick(row, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_FALSE(secondPreview);
  EXPECT_EQ(row->PatternEdit()->currentText().toStdString(), "*.md");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(PatternPreviewEnabled());

  // OK with the text cleared: the row keeps what it had.
  WhenModalShows([&](QWidget* pDialog) {
    auto* preview = qobject_cast<TPatternPreviewForm*>(pDialog);
    preview->PatternManager()->GetPatternGridPanel(0)->PatternEdit()->setEditText("");
    preview->OKButton()->click();
  });
  row->ShowPreview();
  EXPECT_EQ(row->PatternEdit()->currentText().toStdString(), "*.md");

  // A content target asks first; No opens nothing.
  row->TargetBox()->setCurrentText("File Content");
  bool asked = false;
  WhenModalShows([&](QWidget* pDialog) {
    asked = qobject_cast<TPatternPreviewForm*>(pDialog) == nullptr;
    if (QPushButton* no = PreviewButtonWithText(pDialog, "No"))
      no->click();
    else
      pDialog->close();
  });
  row->ShowPreview();
  EXPECT_TRUE(asked);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(PatternPreview, TheTreeFolderIsKeptAlsoAfterCancel) {
  TSettingsScope settings;
  if (!settings.Options())
    GTEST_SKIP() << "another settings object is the process's instance";
  TFolder folder;
  {
    TPatternPreviewForm form;
    WhenModalShows([&](QWidget*) {
      form.SelectFolder(folder / "sub");
      form.CancelButton()->click();
    });
    EXPECT_EQ(form.ShowModal(), mrCancel);
  }
  EXPECT_EQ(settings.Options()->ReadString(TPatternPreviewForm::cSelectedFolderSetting, ""),
            folder / "sub");
  TPatternPreviewForm again;
  again.show();
  EXPECT_EQ(again.SelectedFolder(), folder / "sub");
}

} // namespace
} // namespace norvane::test
