// The pattern list editor: path formatting, duplicates, the unchecked
// prefix both ways, and the extension check of the content-search dialog
// as its before-insert rule.
#include "searchui/PatternGridRules.h"
#include "searchui/PatternManager.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane::test {
namespace {

using TStrings = std::vector<std::string>;

TEST(PatternListEditor, PathFormattingAndDuplicates) {
  TVellPatternManager editor(nullptr);
  struct TCase {
    const char* Typed;
    const char* Stored;
  } cases[] = {
      {R"(Windows\Temp)", R"(*Windows\Temp*)"},
      {R"(\\server\share)", R"(\\server\share*)"},
      {R"(*\cache\*)", R"(*\cache\*)"},
      {"*.txt", "*.txt"},
  };
  for (const TCase& c : cases) {
    editor.Clear();
    editor.AddString(c.Typed, true);
    ASSERT_EQ(editor.Count(), 1) << c.Typed;
    EXPECT_EQ(editor.GetStrings(false, false), TStrings{c.Stored}) << c.Typed;
  }
  // An existing pattern (case ignored) is only checked again.
  editor.Assign({"<||*.TXT", "*.doc"}, true);
  editor.AddString("*.txt", true);
  EXPECT_EQ(editor.GetStrings(false, true), (TStrings{"*.TXT", "*.doc"}));
}

TEST(PatternListEditor, UncheckedPrefixBothWays) {
  TVellPatternManager editor(nullptr);
  int changes = 0;
  editor.OnChange = [&] { ++changes; };
  editor.Assign({"*.a", "<||*.b", "  *.c  "}, true);
  EXPECT_EQ(changes, 0); // loading is no change of the user's
  EXPECT_EQ(editor.CheckedCount(), 2);
  EXPECT_EQ(editor.GetStrings(false, true), (TStrings{"*.a", "<||*.b", "*.c"}));
  EXPECT_EQ(editor.GetStrings(false, false), (TStrings{"*.a", "*.b", "*.c"}));
  EXPECT_EQ(editor.GetStrings(true, true), (TStrings{"*.a", "*.c"}));
  editor.SetChecked(1, true);
  EXPECT_EQ(changes, 1);
  // Without the duplicate check the same text may stand twice.
  editor.AddStrings({"*.a"}, false);
  EXPECT_EQ(editor.Count(), 4);
}

TEST(PatternListEditor, ContentSearchExtensionCheck) {
  TVellPatternManager editor(nullptr);
  std::vector<std::string> messages;
  editor.OnBeforeInsertNewPattern = [&](std::string& pInsert, bool& pReject) {
    const TExtensionResult checked = NormaliseExtension(pInsert);
    if (checked.Check == TExtensionCheck::ecInvalidCharacters)
      messages.emplace_back(cInvalidExtensionMessage);
    pReject = checked.Check != TExtensionCheck::ecAccepted;
    pInsert = checked.Normalised;
  };
  editor.AutoFormatForPaths = false;
  editor.SetSorted(true);
  // Typed through the field, as the user does.
  for (const char* typed : {"txt", "tar.gz", "*", "*.*", "a|b", ".log"}) {
    editor.Edit()->setText(typed);
    editor.AddButton()->click();
  }
  EXPECT_EQ(editor.GetStrings(false, false), (TStrings{"*.log", "*.tar.gz", "*.txt"}));
  EXPECT_EQ(messages.size(), 1u);
  // The default list passes the check whole.
  editor.Assign(SplitAndNormaliseExtensions(DefaultFileContentIncludes()), true);
  EXPECT_GE(editor.IndexOf("*.htaccess"), 0);
  EXPECT_EQ(editor.IndexOf("*.*h"), -1);
  EXPECT_TRUE(messages.size() == 1u);
}

} // namespace
} // namespace norvane::test
