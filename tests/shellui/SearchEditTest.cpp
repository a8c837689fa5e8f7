// The search field: quick search after a quiet period on a fake clock, the
// immediate empty search, resets, Enter without quick search, and its glyph
// images; the glyph bitmap's colours and placement.
#include "shellui/SearchEdit.h"

#include "../ui/FakeUiClock.h"
#include "shellui/ImageFromChar.h"
#include "ui/Style.h"

#include <QAction>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane::test {
namespace {

/// A search field with its requests recorded.
struct TSearchEditFixture {
  // Declared before the field, so the fake clock is in place when the field is constructed and is
  // still there when it is destroyed.
  TFakeUiClockScope clock;
  TVellSearchEdit edit;
  std::vector<std::string> searches;
  int resets = 0;
  int keyDowns = 0;

  // The handlers capture this, so a fixture has to stay where it was built and must not be copied
  // or moved.
  TSearchEditFixture() {
    edit.OnInvokeSearch = [this](QObject*, const std::string& pQuery) {
      searches.push_back(pQuery);
    };
    edit.OnReset = [this](QObject*) {
      ++resets;
      edit.ClearText(); // the owner clears, as the program's owners do
    };
    edit.OnKeyDown = [this](QKeyEvent*) { ++keyDowns; };
  }
  // The wait comes after the key, so the number passed with one key is the gap before the next.
  void Type(char pKey, int pThenWaitMs) {
    QTest::keyClick(&edit, pKey);
    clock->Advance(pThenWaitMs);
  }
};

// Each key has to restart the wait. The gaps of 200, 249 and 249 ms add up to 698 ms without a
// search, and one more millisecond makes 250 after the last key.
TEST(SearchEdit, KeysWithinTheQuietPeriodGiveOneSearchWithTheWholeText) {
  TSearchEditFixture f;
  f.Type('a', 200);
  f.Type('b', 249);
  f.Type('c', 249);
  EXPECT_TRUE(f.searches.empty()) << "nothing before the quiet period after the last key";
  f.clock->Advance(1);
  EXPECT_EQ(f.searches, std::vector<std::string>{"abc"});
  // A long further wait shows that the timer fires once and does not repeat.
  f.clock->Advance(5000);
  EXPECT_EQ(f.searches.size(), 1u);
}

TEST(SearchEdit, DeletingTheLastCharacterSearchesAtOnceAndOnlyOnce) {
  TSearchEditFixture f;
  f.Type('a', 100); // a quick search is pending
  QTest::keyClick(&f.edit, Qt::Key_Backspace);
  // The clock has not moved since Backspace, so this search cannot have come from a timer.
  EXPECT_EQ(f.searches, std::vector<std::string>{""});
  f.clock->Advance(5000);
  EXPECT_EQ(f.searches, std::vector<std::string>{""}) << "the pending timer must not search again";
  // The pending timer has to be stopped, not merely ignored when it fires.
  EXPECT_EQ(f.clock->ActiveTimers(), 0);
}

// Both ways of resetting must leave the same state. The fixture's OnReset clears the text from
// inside the handler, and that clearing must not count as the user emptying the field, which would
// search at once.
TEST(SearchEdit, ResetRaisesOnResetOnceAndDropsThePendingSearch) {
  struct TCase {
    const char* Name;
    bool ByButton;
  };
  for (const TCase& c : {TCase{"Escape", false}, TCase{"clear button", true}}) {
    TSearchEditFixture f;
    f.Type('a', 50);
    f.Type('b', 50);
    if (c.ByButton)
      f.edit.Button()->trigger();
    else
      QTest::keyClick(&f.edit, Qt::Key_Escape);
    EXPECT_EQ(f.resets, 1) << c.Name;
    EXPECT_TRUE(f.edit.text().isEmpty()) << c.Name;
    f.clock->Advance(5000);
    EXPECT_TRUE(f.searches.empty()) << c.Name << ": no search from the clearing, no late one";
    // The two counted keys are the typed a and b.
    EXPECT_EQ(f.keyDowns, 2) << c.Name << ": Escape is not passed on";
  }
}

TEST(SearchEdit, ResetOfAnEmptyFieldDoesNothing) {
  TSearchEditFixture f;
  QTest::keyClick(&f.edit, Qt::Key_Escape);
  f.edit.Button()->trigger();
  EXPECT_EQ(f.resets, 0);
  EXPECT_TRUE(f.searches.empty());
}

TEST(SearchEdit, WithoutQuickSearchOnlyEnterSearches) {
  TSearchEditFixture f;
  f.edit.SetQuickSearch(false);
  f.Type('x', 1000);
  f.Type('y', 1000);
  EXPECT_TRUE(f.searches.empty());
  // Taken after x and y, so the comparisons below see only what each Enter adds.
  const int keyDownsBefore = f.keyDowns;
  QTest::keyClick(&f.edit, Qt::Key_Return);
  EXPECT_EQ(f.searches, std::vector<std::string>{"xy"});
  EXPECT_EQ(f.keyDowns, keyDownsBefore) << "OnKeyDown is not raised for that Enter";
  f.edit.SetQuickSearch(true);
  QTest::keyClick(&f.edit, Qt::Key_Return);
  EXPECT_EQ(f.keyDowns, keyDownsBefore + 1) << "with quick search Enter is an ordinary key";
}

TEST(SearchEdit, ButtonShowsTheGlassWhileEmptyAndTheClearGlyphWithText) {
  TSearchEditFixture f;
  f.edit.show();
  f.edit.Repaint();
  ASSERT_EQ(f.edit.Images().size(), 4u);

  EXPECT_EQ(f.edit.ButtonImageIndex(), f.edit.MagnifyingGlassImageIndex());
  // No time passes here, so the glyph has to follow the text itself and not the search that is
  // still pending.
  f.Type('q', 0);
  EXPECT_EQ(f.edit.ButtonImageIndex(), f.edit.RevealImageIndex());
  EXPECT_NE(f.edit.RevealImageIndex(), f.edit.MagnifyingGlassImageIndex());
  QTest::keyClick(&f.edit, Qt::Key_Backspace);
  EXPECT_EQ(f.edit.ButtonImageIndex(), f.edit.MagnifyingGlassImageIndex());
}

TEST(SearchEdit, ImagesGivenBeforeShowingAreUsedAsTheyAre) {
  TSearchEditFixture f;
  // Two images instead of the four the field makes for itself. Index 0 serves as the glass and
  // index 1 as the clear glyph, and with no further images the hot and pressed states share index
  // 1.
  f.edit.Images() = {QImage(16, 16, QImage::Format_ARGB32), QImage(16, 16, QImage::Format_ARGB32)};
  f.edit.show();
  f.edit.Repaint();
  EXPECT_EQ(f.edit.Images().size(), 2u);
  EXPECT_EQ(f.edit.MagnifyingGlassImageIndex(), 0);
  EXPECT_EQ(f.edit.RevealImageIndex(), 1);
  EXPECT_EQ(f.edit.RevealImageIndexHot(), 1);
  EXPECT_EQ(f.edit.RevealImageIndexPressed(), 1);
}

TEST(SearchEdit, GlyphSupplierOfNulFallsBackToTheTable) {
  TSearchEditFixture f;
  f.edit.GetButtonSymbolFunction = [] { return char32_t{0}; };
  f.edit.GetButtonClearSymbolFunction = [] { return U'#'; };
  // A supplier that returns code point 0 counts as having no glyph to offer, so the table's entry
  // is used; the other supplier's '#' is taken as it is.
  EXPECT_EQ(f.edit.GetButtonSymbol(), GetSymbolGlyph(0));
  EXPECT_EQ(f.edit.GetButtonClearSymbol(), U'#');
  // If the two table entries were equal, the fallback check could pass with the wrong entry.
  EXPECT_NE(GetSymbolGlyph(0), GetSymbolGlyph(1));
}

// --- The glyph bitmap

TEST(ImageFromChar, StatesPaintTheirColoursOnTheButtonFace) {
  TVellImageFromChar bitmap;
  bitmap.SetSize(24, 24);
  bitmap.Font().setFamily(QString::fromStdString(GetSymbolFontName()));
  bitmap.Font().setPixelSize(20);
  struct TCase {
    TVellImageFromCharState State;
    TColor Expected;
  };
  for (const TCase& c : {TCase{TVellImageFromCharState::bsNormal, RGBColor(128, 128, 128)},
                         TCase{TVellImageFromCharState::bsDisabled, SystemColor(3)}}) {
    bitmap.Paint(U'\u2588', c.State); // a full block: the glyph's colour fills its middle
    const QImage& image = bitmap.Image();
    // The corner lies outside the glyph, so it shows whether the background was filled again for
    // this state.
    EXPECT_EQ(image.pixelColor(0, 0).rgb(), ToQColor(clBtnFace).rgb()) << "background";
    // QColor::rgb() reports an opaque alpha, so only the colours are compared.
    EXPECT_EQ(image.pixelColor(12, 12).rgb(), ToQColor(c.Expected).rgb())
        << EnumIdentifier(c.State);
  }
}

TEST(ImageFromChar, CentredPositionIsNotClampedForWideGlyphs) {
  // Half the difference on each axis, rounded toward zero: (16 - 10) / 2 = 3 and (16 - 9) / 2 = 3.
  EXPECT_EQ(TVellImageFromChar::CenteredPosition({16, 16}, {10, 9}), QPoint(3, 3));
  // A glyph 21 wide in 16 pixels starts at -5 / 2 = -2, so it is cut on both sides; clamping to 0
  // would cut it on the right only.
  EXPECT_EQ(TVellImageFromChar::CenteredPosition({16, 16}, {21, 16}), QPoint(-2, 0));
}

} // namespace
} // namespace norvane::test
