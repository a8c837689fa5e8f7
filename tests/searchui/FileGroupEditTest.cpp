// The file-group editor over its own copy of the groups: adding and
// renaming refuse names that exist in any letter case, the catch-all group
// stays hidden but kept, extensions are normalised and checked, and an
// extension of another group asks first.
#include "searchui/FileGroupEdit.h"

#include "searchui/PatternManager.h"
#include "settings/FileTypeGroups.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane::test {
namespace {

using TStrings = std::vector<std::string>;

struct TFrameFixture {
  TFileTypeGroups stored;
  TFileGroupsEditFrame frame{nullptr};
  TStrings messages;
  TStrings questions;
  bool answer = false;
  TFrameFixture() {
    stored.AddGroup("Pictures", "*.jpg;*.png", "Images", "");
    stored.AddGroup("Text", "*.txt", "Texts", "");
    stored.AddGroup("All", "*", "Everything", "");
    frame.OnMessage = [this](const std::string& pText) { messages.push_back(pText); };
    frame.OnAskAssociation = [this](const std::string& pText) {
      questions.push_back(pText);
      return answer;
    };
    frame.Assign(stored);
  }
  TStrings Tree() const {
    TStrings out;
    for (int i = 0; i < frame.Tree()->topLevelItemCount(); ++i)
      out.push_back(frame.Tree()->topLevelItem(i)->text(0).toStdString());
    return out;
  }
  void Type(const char* pExtension) {
    frame.Extensions()->Edit()->setText(pExtension);
    frame.Extensions()->AddButton()->click();
  }
};

TEST(FileGroupEdit, GroupsAddedRenamedAndKept) {
  TFrameFixture f;
  EXPECT_EQ(f.Tree(), (TStrings{"Pictures", "Text"})); // the catch-all stays hidden
  f.frame.AddGroup("pictures");
  EXPECT_EQ(f.messages, TStrings{"A file group named \"pictures\" already exists."});
  f.frame.SelectGroup("Text");
  f.frame.RenameSelectedGroup("TEXT"); // the same name in other letter case
  EXPECT_EQ(f.messages.size(), 2u);
  EXPECT_EQ(f.Tree(), (TStrings{"Pictures", "Text"}));
  f.frame.RenameSelectedGroup("Documents");
  f.frame.CaptionEdit()->setText("Mus;ic");
  EXPECT_EQ(f.frame.CaptionEdit()->text().toStdString(), "Music");
  f.frame.AddGroup("Music");
  EXPECT_EQ(f.Tree(), (TStrings{"Documents", "Music", "Pictures"}));
  // The frame worked on a copy; the catch-all group is still in it.
  EXPECT_EQ(f.stored.GetItem(1)->GetCaption(), "Text");
  EXPECT_EQ(f.frame.FileTypeGroups().Count(), 4);
  EXPECT_TRUE(f.frame.FileTypeGroups().GetGroupByCaption("All"));
}

TEST(FileGroupEdit, ExtensionsChecked) {
  TFrameFixture f;
  f.frame.SelectGroup("Text");
  f.Type("md");
  f.Type("tar.gz");
  f.Type("*.*");
  f.Type("a:b");
  f.Type("TXT"); // already there, case ignored
  EXPECT_EQ(f.frame.SelectedGroup()->GetPatterns().Masks(),
            (TStrings{"*.md", "*.tar.gz", "*.txt"}));
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_NE(f.messages[0].find("invalid characters"), std::string::npos);
  // Another group's extension: asked first; No keeps it out.
  f.Type("jpg");
  ASSERT_EQ(f.questions.size(), 1u);
  EXPECT_NE(f.questions[0].find("*.jpg is already associated to another file group (\"Pictures\")"),
            std::string::npos);
  EXPECT_FALSE(f.frame.SelectedGroup()->GetPatterns().ContainsMask("*.jpg"));
  f.answer = true;
  f.Type("png");
  EXPECT_TRUE(f.frame.SelectedGroup()->GetPatterns().ContainsMask("*.png"));
  // Removing every group empties the extension list.
  f.frame.RemoveSelectedGroup();
  f.frame.RemoveSelectedGroup();
  EXPECT_EQ(f.frame.Extensions()->Count(), 0);
}

} // namespace
} // namespace norvane::test
