// The path label: shortening of paths that do not fit (a table on a width
// of one unit per character, then the real font), its hint, icon and item
// from the worker, check box, size, and path identity with letter case.
#include "shellui/PathLabel.h"

#include "TestShellList.h"
#include "shell/ShellLink.h"
#include "shell/SystemImageList.h"
#include "ui/Style.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QMenu>
#include <QString>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace norvane::test {
namespace {

/// One unit per character (code point), so that the table reads in
/// characters.
int CharacterWidth(std::string_view pText) {
  // Converting to UCS-4 gives one element per code point, so "ü" counts as 1 although it takes two
  // bytes in UTF-8.
  return static_cast<int>(
      QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size())).toUcs4().size());
}

// Width is counted in the units of CharacterWidth, so the length of an expected text can be
// checked by counting its characters.
struct TShortenCase {
  const char* Name;
  std::string Path;
  int Width;
  std::string Expected;
};

TEST(PathLabel, ShortensPathsInTheMiddleAndCutsOnlyBetweenCharacters) {
  // Folders before the file name give way to ".." and as many leading ones stay as fit. For
  // "/home/user/music/" in 14, "/home/../music/" would need 15, so "/../music/" with 10 is used.
  // Where the name itself is too long, its end is cut and "..." added: "/home/user/an-ext..." is
  // 11 + 6 + 3 = 20. A backslash separates folders in a Windows-form path, but belongs to the name
  // in a native one.
  const TShortenCase cases[] = {
      {"a path that fits", "/home/u/a.txt", 40, "/home/u/a.txt"},
      {"long folders", "/home/user/documents/projects/report.pdf", 25, "/home/user/../report.pdf"},
      {"a Windows-form path of stored data", "C:\\Users\\Anna\\Documents\\Budget\\2024.xlsx", 22,
       "C:\\Users\\..\\2024.xlsx"},
      {"a backslash is a character of a native name", "/srv/deep/folder/a\\b", 15, "/srv/../a\\b"},
      {"a folder keeps its trailing separator", "/home/user/music/", 14, "/../music/"},
      {"a long file name: the end is cut", "/home/user/an-extremely-long-file-name-here.txt", 20,
       "/home/user/an-ext..."},
      {"one component: only the end is cut", "averyveryverylongfilename.txt", 15,
       "averyveryver..."},
      {"the root stays", "/", 2, "/"},
      {"the root in room", "/", 10, "/"},
      {"multibyte folder names", "/home/jürgen/Übersicht/Straße.txt", 27,
       "/home/jürgen/../Straße.txt"},
      {"CJK names", "/データ/写真/旅行/北海道の夏.jpg", 18, "/データ/../北海道の夏.jpg"},
      {"a CJK name cut at its end", "日本語のファイル名前です.txt", 8, "日本語のフ..."},
      {"an empty path", "", 5, ""},
  };
  for (const TShortenCase& test : cases) {
    const std::string shortened = ShortenPathText(test.Path, test.Width, CharacterWidth);
    EXPECT_EQ(shortened, test.Expected) << test.Name;
    EXPECT_LE(CharacterWidth(shortened), std::max(test.Width, CharacterWidth(test.Path)))
        << test.Name;
    // Valid UTF-8: a cut inside a character would decode to U+FFFD.
    const QString decoded =
        QString::fromUtf8(shortened.data(), static_cast<qsizetype>(shortened.size()));
    EXPECT_FALSE(decoded.contains(QChar::ReplacementCharacter)) << test.Name;
    // Encoding the decoded text again must give the same bytes, which would fail if the cut had
    // left part of a character behind.
    EXPECT_EQ(decoded.toUtf8().toStdString(), shortened) << test.Name;
  }
}

TEST(PathLabel, BytesThatAreNoUtf8AreCharactersOfTheirOwn) {
  // A name from disk need not be UTF-8; each stray byte counts as one.
  const std::string path = "/data/\xFF\xFE\xFDname-that-is-long.bin";
  // The width here is the number of bytes: "/data/" takes 6, the three stray bytes 3 and the dots
  // 3, exactly the 12 allowed. The stray bytes must come through unchanged and not be replaced or
  // dropped.
  const std::string shortened =
      ShortenPathText(path, 12, [](std::string_view pText) { return int(pText.size()); });
  EXPECT_EQ(shortened, "/data/\xFF\xFE\xFD...");
}

class PathLabelFixture : public testing::Test {
protected:
  // A new label for each test, already shown and 260 pixels wide. If the assertion fails here, the
  // test body is not run.
  void SetUp() override {
    fLabel = std::make_unique<TVellPathLabel>();
    fLabel->resize(260, 20);
    fLabel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fLabel.get()));
  }
  // Measured with the label's own font, so the tests do not depend on which fonts are installed.
  int Width(const std::string& pText) const {
    return QFontMetrics(fLabel->font()).horizontalAdvance(QString::fromStdString(pText));
  }
  std::unique_ptr<TVellPathLabel> fLabel;
};

// The label shortens again on a resize and not just on SetPath. The full path is the tooltip only
// while the caption is shortened.
TEST_F(PathLabelFixture, ALongPathIsShortenedAndItsWholeTextIsTheHintUntilItFits) {
  const std::string path = "/home/someone/Documents/Projects/Quarterly/Reports/summary-2024.pdf";
  fLabel->SetPath(path);
  EXPECT_NE(fLabel->Caption(), path);
  EXPECT_EQ(fLabel->Caption().find("/home/"), 0u) << fLabel->Caption();
  EXPECT_NE(fLabel->Caption().find("/../summary-2024.pdf"), std::string::npos) << fLabel->Caption();
  EXPECT_LE(Width(fLabel->Caption()), fLabel->width());
  EXPECT_EQ(fLabel->toolTip().toStdString(), path);

  // The extra 80 pixels leave room for what stands beside the text, such as the icon.
  fLabel->resize(Width(path) + 80, 20);
  EXPECT_EQ(fLabel->Caption(), path);
  EXPECT_TRUE(fLabel->toolTip().isEmpty()) << "the text fits again";

  // Unlike in the path edit, where a long path replaces the control's own hint for a while, a hint
  // set here is kept even though the caption is shortened.
  fLabel->SetHint("Search here");
  fLabel->resize(120, 20);
  EXPECT_NE(fLabel->Caption(), path);
  EXPECT_EQ(fLabel->toolTip().toStdString(), "Search here") << "a hint of its own stays";
}

// In Qt's label texts an ampersand can mark a shortcut key and would vanish from the display. The
// caption must come back with the ampersands single and in place.
TEST_F(PathLabelFixture, AmpersandsAreShownAsTheyAre) {
  fLabel->SetPath("/tmp/Tom & Jerry/a&b.txt");
  fLabel->resize(Width("/tmp/Tom & Jerry/a&b.txt") + 80, 20);
  EXPECT_EQ(fLabel->Caption(), "/tmp/Tom & Jerry/a&b.txt");
}

TEST_F(PathLabelFixture, PathsThatDifferOnlyInCaseAreTwoPaths) {
  fLabel->SetPath("/data/Reports");
  const TItemIdListPtr before = fLabel->ItemIdList();
  fLabel->SetPath("/data/reports");
  EXPECT_EQ(fLabel->Path(), "/data/reports") << "another folder on a native file system";
  // An equal path is not taken over, so the label keeps the spelling it already has. The same rule
  // explains the Windows-form paths below, where the first spelling stays.
  fLabel->SetPath("/data/reports/");
  EXPECT_EQ(fLabel->Path(), "/data/reports") << "a trailing separator names the same path";
  fLabel->SetPath("C:\\Data\\Reports");
  fLabel->SetPath("c:\\data\\reports");
  EXPECT_EQ(fLabel->Path(), "C:\\Data\\Reports") << "Windows-form paths ignore case";
}

// SetPath returns at once with a quick icon and no item. The worker's result arrives through the
// event loop and replaces the icon and fills in the item.
TEST_F(PathLabelFixture, TheWorkerBringsTheIconAndTheItemOfABarePath) {
  TTempFolder folder;
  const std::string path = folder.Path() + "/Pictures";
  std::filesystem::create_directories(path);
  fLabel->SetPath(path);
  // Safe to expect here because no events have been processed since SetPath, so a result could not
  // have been delivered yet.
  EXPECT_EQ(fLabel->ItemIdList(), nullptr) << "a bare path until the worker resolved it";
  const int quickIcon = fLabel->Image()->ImageIndex();
  const int exactIcon = TVellSystemImageList::GetIndexFromItemIdList(
      TVellItemIdList::Parse(path), TVellImageListSize::si_Small, false);
  // Makes the wait below meaningful: if the quick icon were already the exact one, its replacement
  // could not be observed.
  EXPECT_NE(quickIcon, exactIcon) << "the quick icon goes by the extension alone";
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return fLabel->ItemIdList() != nullptr && fLabel->Image()->ImageIndex() == exactIcon; },
      60000));
  EXPECT_EQ(fLabel->ItemIdList()->Path(), path);

  // An empty path removes the icon of the earlier one as well as the text.
  fLabel->SetPath("");
  EXPECT_EQ(fLabel->Image()->ImageIndex(), -1);
  EXPECT_TRUE(fLabel->Caption().empty());
}

TEST_F(PathLabelFixture, ATextSetForThePathStaysWhenTheWorkerResolvesTheItem) {
  // The details pane shows a path's last name: the item resolved later must
  // not put the whole path back.
  TTempFolder folder;
  const std::string path = folder.Path() + "/Pictures";
  std::filesystem::create_directories(path);
  fLabel->SetPath(path);
  // Set before the event loop runs again, so the resolved item is certain to arrive after this
  // text and has the chance to overwrite it.
  fLabel->SetDisplayPath("Pictures");
  ASSERT_TRUE(QTest::qWaitFor([&] { return fLabel->ItemIdList() != nullptr; }, 60000));
  // Lets updates still waiting in the queue run before the text is checked.
  QApplication::processEvents();
  EXPECT_EQ(fLabel->DisplayPath(), "Pictures");
  EXPECT_EQ(fLabel->Caption(), "Pictures");
  // A new path shows itself again.
  fLabel->SetPath(folder.Path());
  EXPECT_EQ(fLabel->DisplayPath(), folder.Path());
}

TEST_F(PathLabelFixture, TheSpaceBarTogglesTheCheckBox) {
  EXPECT_FALSE(fLabel->Checked());
  // Without a check box the request is dropped and not stored for later, so the box created below
  // starts unchecked.
  fLabel->SetChecked(true);
  EXPECT_FALSE(fLabel->Checked()) << "no check box, nothing checked";
  int changes = 0;
  fLabel->OnCheckStateChanged = [&](QObject* pSender) {
    EXPECT_EQ(pSender, fLabel.get());
    ++changes;
  };
  fLabel->SetShowCheckbox(true);
  fLabel->SetPath("/usr/share");
  ASSERT_NE(fLabel->Checkbox(), nullptr);
  EXPECT_EQ(fLabel->Checkbox()->x(), 0) << "the check box at the left edge";
  EXPECT_GE(fLabel->Image()->x(), fLabel->Checkbox()->width()) << "the icon beside it";
  // The key is sent to the label and not to its check box, so the label has to accept the focus
  // and pass the toggle on.
  fLabel->SetTabStop(true);
  fLabel->setFocus();
  QTest::keyClick(fLabel.get(), Qt::Key_Space);
  EXPECT_TRUE(fLabel->Checked());
  EXPECT_EQ(changes, 1);
  // Hiding removes the check box object itself, so callers must not keep its pointer, and the
  // checked state goes with it.
  fLabel->SetShowCheckbox(false);
  EXPECT_EQ(fLabel->Checkbox(), nullptr);
  EXPECT_FALSE(fLabel->Checked());
}

TEST_F(PathLabelFixture, AutoSizeStaysWithinTheMaximumWidthAndFollowsTheText) {
  const std::string path = "/usr/share/doc/some-package/examples/configuration.sample";
  // The limit is in place before auto size is switched on. The label must shorten the text to stay
  // within 150 pixels instead of growing to the whole path.
  fLabel->setMaximumWidth(150);
  fLabel->SetAutoSize(true);
  fLabel->SetPath(path);
  EXPECT_LE(fLabel->width(), 150);
  EXPECT_NE(fLabel->Caption(), path);

  // Qt's largest widget size lifts the limit again, and the icon is hidden so that the text alone
  // decides the height.
  fLabel->setMaximumWidth(QWIDGETSIZE_MAX);
  fLabel->SetShowIcon(false);
  fLabel->SetPath("/usr");
  const QFontMetrics metrics(fLabel->font());
  // "Äy" reaches from the accent above a capital to the descender, so its box covers a full line.
  // A box of 13 pixels gives 1.1 * 13 = 14.3 and thus a height of 14.
  EXPECT_EQ(fLabel->height(),
            RoundHalfEven(1.1 * metrics.boundingRect(QStringLiteral("Äy")).height()))
      << "the text height alone";
  EXPECT_EQ(fLabel->Caption(), "/usr");
  EXPECT_GE(fLabel->width(), Width("/usr") + 2) << "grown to the text";
}

// The selected file arrives as a folder and an item relative to it, which the label joins to one
// path. A null file means that nothing is selected and empties the label.
TEST_F(PathLabelFixture, AFileSelectedInALinkedControlIsShown) {
  TVellShellLink link;
  fLabel->SetShellLink(&link);
  EXPECT_EQ(link.ShellControls().size(), 1u);
  const TItemIdListPtr folder = TVellItemIdList::Parse("/usr/share");
  const TItemIdListPtr file = TVellItemIdList::CreateRelative({TItemId::Entry("Readme.TXT")});
  fLabel->NotifyFileChanged(folder, file);
  EXPECT_EQ(fLabel->Path(), "/usr/share/Readme.TXT");
  fLabel->NotifyFileChanged(folder, nullptr);
  EXPECT_TRUE(fLabel->Path().empty());
  // The link is local to this test while the label belongs to the fixture and lives longer, so
  // they are separated before the link is destroyed.
  fLabel->SetShellLink(nullptr);
  EXPECT_TRUE(link.ShellControls().empty());
}

TEST_F(PathLabelFixture, TheMenuOffersTheItemsCommandsAndTheLabelsOwn) {
  EXPECT_EQ(fLabel->CreateContextMenu(), nullptr) << "nothing to offer without a path";
  QMenu own;
  own.addAction("Remove from list");
  // The label's own menu is enough for a context menu without a path. It then holds this one entry
  // and no separator, because there are no item commands to set it apart from.
  fLabel->PopupMenu = &own;
  std::unique_ptr<QMenu> menu = fLabel->CreateContextMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Remove from list");

  fLabel->SetPath("/usr/share");
  menu = fLabel->CreateContextMenu();
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  // A separator is written as "-", so that its place between the item's commands and the label's
  // own entries is compared too.
  for (QAction* action : menu->actions())
    texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(texts, QStringList({"Open", "Open containing folder", "-", "Remove from list"}));
}

TEST_F(PathLabelFixture, ADoubleClickOnTheIconReportsTheIcon) {
  // Switched off so that the double click is reported without opening the folder.
  fLabel->ExecuteOnDblClick = false;
  fLabel->SetPath("/usr/share");
  std::vector<QObject*> senders;
  fLabel->OnDblClick = [&](QObject* pSender) { senders.push_back(pSender); };
  QTest::mouseDClick(fLabel->Image(), Qt::LeftButton);
  // Near the right edge and away from the icon, sent to the label itself. Exactly two reports in
  // total show that the double click on the icon was not reported a second time by the label.
  QTest::mouseDClick(fLabel.get(), Qt::LeftButton, {}, QPoint(fLabel->width() - 5, 10));
  ASSERT_EQ(senders.size(), 2u);
  EXPECT_EQ(senders[0], fLabel->Image());
  EXPECT_EQ(senders[1], fLabel.get());
}

} // namespace
} // namespace norvane::test
