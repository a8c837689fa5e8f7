// The search field: the colouring of the query text (the lexer's tokens as
// formats of the edit's text, table of queries), the default look without a
// mapping, right-to-left text and input-method compositions, the history
// list with its filter, counts and cycling, Enter and Escape, the hint, and
// the field mirrored right to left.
#include "search/QuerySyntax.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/SyntaxColorizing.h"
#include "ui/Style.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace norvane::test {
namespace {

/// The name of a format's colour for the table below.
std::string ColourName(const QColor& pColor) {
  // The tests run from the top and the first match wins, so a colour shared by two kinds is
  // reported under the earlier name. A colour outside the table gives "?", which then shows up in
  // the compared string.
  const TColor value = FromQColor(pColor);
  if (value == TDSMSyntaxColorizing::GetPropertyColor())
    return "property";
  if (value == TDSMSyntaxColorizing::GetOperatorColor())
    return "operator";
  if (value == TDSMSyntaxColorizing::GetConjunctionColor())
    return "conjunction";
  if (value == TDSMSyntaxColorizing::GetBracketColor())
    return "bracket";
  if (value == TDSMSyntaxColorizing::GetErrorColor())
    return "error";
  if (value == FromQColor(ToQColor(clWindowText)))
    return "text";
  return "?";
}

/// The edit's formats as "name:=property foo=text", "*" after a bold piece.
std::string Formats(TVellCustomStyleSearchEdit& pEdit) {
  // Positions count UTF-16 units of the QString, so the pieces are cut with mid() before the
  // conversion to UTF-8: "größe" is 5 units long but 7 bytes.
  std::string out;
  const QString text = pEdit.text();
  int end = 0;
  for (const QTextLayout::FormatRange& range : pEdit.CurrentFormats()) {
    // Each piece must begin where the one before it ended, so overlaps fail here as well as gaps.
    // For "name:foo" end goes 0, 5, 8. A mismatch doesn't stop the loop, so the string is still
    // built and the caller's comparison shows what went wrong.
    EXPECT_EQ(range.start, end) << "the formats leave a gap";
    end = range.start + range.length;
    if (!out.empty())
      out += ' ';
    out += text.mid(range.start, range.length).toStdString() + '=' +
           ColourName(range.format.foreground().color());
    if (range.format.fontWeight() == QFont::Bold)
      out += '*';
  }
  // Catches a missing tail, which the check in the loop can't see. Empty text without formats
  // passes with 0 on both sides and yields "".
  EXPECT_EQ(end, text.size()) << "the formats do not cover the text";
  return out;
}

// One row of the colour table: the query as UTF-8, and the result in the notation of Formats().
struct TColourCase {
  const char* Query;
  const char* Expected;
};

// In the expected strings one blank separates the pieces and any further blank belongs to the
// piece after it. So "a b" reads as "a", then a piece that is just the blank, coloured as a bold
// conjunction, then "b"; in "a OR OR b" the pieces are "a", " OR", " OR" and " b". The first OR is
// the error, because another conjunction follows it where a term is needed.
TEST(SearchFieldColouring, TokensOfTheQueryGetTheColoursOfTheirKind) {
  TVellCustomStyleSearchEdit edit;
  // One edit serves all rows, so each setText() must also replace the formats left by the row
  // before. The empty query at the end shows that nothing of them remains.
  edit.SetQuickSearch(false);
  edit.SetCustomStyleMapping(TDSMSyntaxColorizing::GetColorMapping(
      std::make_shared<TDSMLexerGrammar>(TGrammarSettings::Default()), &edit));
  const TColourCase cases[] = {
      {"name:foo", "name:=property foo=text"},
      {"name: AND foo", "name:=error  AND=error*  foo=text"},
      {"AND foo", "AND=error*  foo=text"},
      {"a OR OR b", "a=text  OR=error*  OR=conjunction*  b=text"},
      {"a b", "a=text  =conjunction* b=text"},
      {"name:==x", "name:=property ==operator ==text x=text"},
      {"\"a b\" (c OR d)", "\"a b\"=text  (=bracket* c=text  OR=conjunction*  d=text )=bracket*"},
      {"name:~^a(b", "name:=property ~=operator ^a(b=text"},
      {"foo  ", "foo=text   =text"},
      {"größe é", "größe=text  =conjunction* é=text"},
      {"", ""},
  };
  for (const TColourCase& c : cases) {
    edit.setText(QString::fromUtf8(c.Query));
    EXPECT_EQ(Formats(edit), c.Expected) << c.Query;
  }
}

/// A search-box edit 300 px wide with the query colouring, in pWindow,
/// shown.
TVellCustomStyleSearchEdit* ShowColouredEdit(QWidget& pWindow) {
  // The window owns the edit through Qt's parent link, so the pointer is good only as long as
  // pWindow lives, and callers don't delete it.
  auto* edit = new TVellCustomStyleSearchEdit(&pWindow);
  edit->SetQuickSearch(false);
  edit->resize(300, 24);
  edit->SetCustomStyleMapping(TDSMSyntaxColorizing::GetColorMapping(
      std::make_shared<TDSMLexerGrammar>(TGrammarSettings::Default()), edit));
  pWindow.show();
  return edit;
}

// Two ranges are told apart here: CurrentFormats() describes the whole text, while StyledRange()
// is the part that has been given to the display around the visible section. At 300 px only a
// small part of the text fits, so the second must be shorter and follow the scrolling.
TEST(SearchFieldColouring, APastedLongTextIsStyledWhereverTheEditScrollsTo) {
  QWidget window;
  TVellCustomStyleSearchEdit* edit = ShowColouredEdit(window);
  QString text;
  // The piece has 12 characters, so the loop stops after 834 rounds with 10008 of them.
  while (text.size() < 10000)
    text += QStringLiteral("name:a OR b ");
  edit->setText(text);
  // setText() leaves the caret at the end; moving it to 0 scrolls the edit back to the start,
  // which is the state the first check needs.
  edit->setCursorPosition(0);
  auto [from, to] = edit->StyledRange();
  EXPECT_EQ(from, 0);
  EXPECT_LT(to, text.size()) << "the far end of the text carries no formats";
  edit->end(false);
  std::tie(from, to) = edit->StyledRange();
  EXPECT_GT(from, 0);
  // The range may reach past the last character, so this asks for "at least" and not for equality.
  EXPECT_GE(to, text.size()) << "the end is styled once it is shown";
  // The mapping still covers the whole text.
  EXPECT_EQ(edit->CurrentFormats().back().start + edit->CurrentFormats().back().length,
            text.size());
}

// Formats() reads the pieces in logical order, so the same string is expected before and after the
// window is mirrored. The second half drives the edit with hand-made input-method events and uses
// the caret's x position as evidence, because text() doesn't contain a composition that is still
// open.
TEST(SearchFieldColouring, RightToLeftTextAndInputMethodCompositionsKeepTheirColoursAndText) {
  QWidget window;
  TVellCustomStyleSearchEdit* edit = ShowColouredEdit(window);
  // A Hebrew value: the pieces follow the text's logical order, whatever
  // direction it is shown in.
  edit->setText(QString::fromUtf8("name:שלום OR abc"));
  EXPECT_EQ(Formats(*edit), "name:=property שלום=text  OR=conjunction*  abc=text");
  window.setLayoutDirection(Qt::RightToLeft);
  EXPECT_EQ(edit->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(Formats(*edit), "name:=property שלום=text  OR=conjunction*  abc=text");
  window.setLayoutDirection(Qt::LeftToRight);

  // An input method's composition shows until it is committed, even when
  // the edit restyles meanwhile (a change of palette, of focus): the caret
  // stays behind the composed characters.
  edit->setFocus();
  edit->setText(QStringLiteral("name:"));
  edit->end(false);
  // Measured after "name:" with nothing composed; it is the position the caret would fall back to
  // if the composition got lost.
  const int plainCaret = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
  // Only preedit text and no commit string: the characters are drawn at the caret but aren't part
  // of text() yet.
  QInputMethodEvent compose(QString::fromUtf8("かな"), {});
  QApplication::sendEvent(edit, &compose);
  const int composingCaret = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
  EXPECT_GT(composingCaret, plainCaret);
  // Both ways to a restyle are taken: the palette change reaches the edit as an event, and
  // Restyle() is called directly. An unchanged caret position afterwards proves that neither
  // removed the composed characters.
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, Qt::white);
  edit->setPalette(palette);
  edit->Restyle();
  EXPECT_EQ(edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(), composingCaret)
      << "the composition was dropped";
  EXPECT_EQ(edit->text(), QStringLiteral("name:"));
  // A commit has an empty preedit and a commit string, so the composition ends and its characters
  // enter the text in one step. They join "name:" as its value and are coloured accordingly.
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("かな"));
  QApplication::sendEvent(edit, &commit);
  EXPECT_EQ(edit->text(), QString::fromUtf8("name:かな"));
  EXPECT_EQ(Formats(*edit), "name:=property かな=text");
  // A composition given up leaves the text as it was, coloured again.
  QInputMethodEvent again(QStringLiteral("x"), {});
  QApplication::sendEvent(edit, &again);
  // With neither preedit nor commit string the event just ends the composition, so the "x" must
  // leave no trace in the text or in the formats.
  QInputMethodEvent cancel;
  QApplication::sendEvent(edit, &cancel);
  EXPECT_EQ(edit->text(), QString::fromUtf8("name:かな"));
  EXPECT_EQ(Formats(*edit), "name:=property かな=text");
}

// The same query has error pieces when a mapping is set. Without one a single format spans the
// text, and it carries the window's text colour and background explicitly.
TEST(SearchFieldColouring, WithoutAMappingTheTextIsDrawnInTheWindowColours) {
  TVellCustomStyleSearchEdit edit;
  edit.SetQuickSearch(false);
  edit.setText("name: AND foo");
  EXPECT_EQ(Formats(edit), "name: AND foo=text");
  ASSERT_EQ(edit.CurrentFormats().size(), 1);
  EXPECT_EQ(edit.CurrentFormats()[0].format.background().color(), ToQColor(clWindow));
}

// Formats() isn't used here, because it demands that the pieces cover the text. The mapping
// returns one piece of length 2 for "abcdef", and the remaining four characters must not get a
// format made up for them.
TEST(SearchFieldColouring, AMappingWithShortPiecesStylesOnlyWhatItReturns) {
  TVellCustomStyleSearchEdit edit;
  // The mapping returns a reference, so the vector has to outlive each call. The lambda's shared
  // pointer keeps it alive as long as the edit holds the mapping.
  auto pieces = std::make_shared<TStyledPieces>();
  edit.SetCustomStyleMapping([pieces](std::string_view) -> const TStyledPieces& {
    pieces->assign(1, TStyledPiece{0, 2, TCustomStyleSettings::Create()});
    return *pieces;
  });
  edit.setText("abcdef");
  ASSERT_EQ(edit.CurrentFormats().size(), 1);
  EXPECT_EQ(edit.CurrentFormats()[0].length, 2);
}

/// A search field with an owner's handlers recorded, shown in a window.
struct TDropdownFixture {
  // Owns the field, which is its Qt child, so the raw pointer below is never deleted here. The
  // handlers capture this, so a fixture must stay where it was built and not be copied.
  QWidget window;
  TVellCustomStyleDropdown* field = nullptr;
  std::vector<std::string> clicks;
  int comboClicks = 0;

  TDropdownFixture() {
    window.resize(400, 80);
    field = new TVellCustomStyleDropdown(&window);
    field->setGeometry(10, 10, 300, 25);
    field->EditField()->SetQuickSearch(false);
    // Records the text at the moment of the call, so a test sees what an owner would read inside
    // its handler.
    field->OnClick = [this](QObject*) { clicks.push_back(field->Text()); };
    field->OnComboButtonClick = [this](QObject*) { ++comboClicks; };
    window.show();
    // The window has to be active before the edit can really get the keyboard focus, hence the
    // wait before SetEditFocus().
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    field->SetEditFocus();
  }
  // Key events go to the inner edit, as they would when the user types, and not to the surrounding
  // field.
  QWidget* Edit() { return field->EditField(); }
};

// The match ignores case and is tied to the start: "a" keeps "ABC" and "abd" but drops "xab",
// which only contains it. At "abd" just the equal entry is left.
TEST(SearchFieldHistory, TypingWithAutoSuggestListsTheEntriesThatBeginWithTheText) {
  TDropdownFixture f;
  f.field->AutoSuggest = true;
  f.field->Items = {"ABC", "xab", "abd"};
  QTest::keyClicks(f.Edit(), "a");
  EXPECT_EQ(f.field->ListEntries(), (std::vector<std::string>{"ABC", "abd"}));
  EXPECT_TRUE(f.field->IsListOpen());
  QTest::keyClicks(f.Edit(), "b");
  EXPECT_EQ(f.field->ListEntries(), (std::vector<std::string>{"ABC", "abd"}));
  QTest::keyClicks(f.Edit(), "d");
  EXPECT_EQ(f.field->ListEntries(), (std::vector<std::string>{"abd"}));
  // Backspace at the start without a selection filters by the unchanged text.
  f.field->EditField()->setCursorPosition(0);
  QTest::keyClick(f.Edit(), Qt::Key_Backspace);
  EXPECT_EQ(f.field->ListEntries(), (std::vector<std::string>{"abd"}));
  // Escape closes the list only; the typed text stays.
  QTest::keyClick(f.Edit(), Qt::Key_Escape);
  EXPECT_FALSE(f.field->IsListOpen());
  EXPECT_EQ(f.field->Text(), "abd");
}

// Values below 1 count as 1, so -1 and 0 both show one entry, and 20 is bounded by the 8 entries
// there are. A new fixture for each row keeps the open state and the entries of one case out of
// the next.
TEST(SearchFieldHistory, DropDownCountLimitsTheListAndMinusOneShowsOneEntry) {
  struct {
    int Count;
    size_t Shown;
  } cases[] = {{5, 5}, {8, 8}, {-1, 1}, {0, 1}, {20, 8}};
  for (const auto& c : cases) {
    TDropdownFixture f;
    f.field->DropDownCount = c.Count;
    for (int i = 0; i < 8; ++i)
      f.field->Add("entry " + std::to_string(i));
    f.field->ComboButtonClick();
    EXPECT_EQ(f.field->ListEntries().size(), c.Shown) << c.Count;
    // The entry added first stays in front even when the limit cuts the list to 5 or to 1.
    EXPECT_EQ(f.field->ListEntries().front(), "entry 0");
    EXPECT_TRUE(f.field->IsListOpen());
    f.field->ComboButtonClick();
    EXPECT_FALSE(f.field->IsListOpen()) << "the button closes an open list";
  }
}

// Down on a closed list calls the combo handler even when Items is empty. The entries are read
// after the handler has run, which lets an owner fill them on demand.
TEST(SearchFieldHistory, EmptyItemsOpenNothingButTheOwnerMayFillThemFirst) {
  TDropdownFixture f;
  QTest::keyClick(f.Edit(), Qt::Key_Down);
  EXPECT_EQ(f.comboClicks, 1);
  EXPECT_FALSE(f.field->IsListOpen());
  // Takes the place of the fixture's counting handler, so comboClicks no longer moves from here
  // on.
  f.field->OnComboButtonClick = [&](QObject*) { f.field->Items = {"late"}; };
  f.field->ComboButtonClick();
  EXPECT_TRUE(f.field->IsListOpen());
  EXPECT_EQ(f.field->ListEntries(), std::vector<std::string>{"late"});
}

// "No selection" (-1) is a stop of its own in the cycle. With three entries four Downs give 0, 1,
// 2, -1, and one Up from -1 goes to the last entry, 2.
TEST(SearchFieldHistory, DownAndUpCycleThroughTheEntriesAndNoSelection) {
  TDropdownFixture f;
  f.field->Items = {"one", "two", "three"};
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(f.Edit(), Qt::Key_Down);
    // The first Down both opens the list and selects entry 0, so the index is already 0 after one
    // press.
    seen.push_back(f.field->ItemIndex());
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, -1}));
  EXPECT_EQ(f.comboClicks, 1) << "only the first Down opens the list";
  QTest::keyClick(f.Edit(), Qt::Key_Up);
  EXPECT_EQ(f.field->ItemIndex(), 2);
  QTest::keyClick(f.Edit(), Qt::Key_Return);
  // The handler records Text(), so this also shows that the selected entry has become the field's
  // text before OnClick is called.
  EXPECT_EQ(f.clicks, std::vector<std::string>{"three"});
  EXPECT_EQ(f.field->Text(), "three");
  EXPECT_FALSE(f.field->IsListOpen());
}

// The list is opened first, so Enter is pressed after an open list was involved; "typed" equals no
// entry, and the owner must get it unchanged and just once.
TEST(SearchFieldHistory, EnterWithoutSelectionAcceptsTheTypedText) {
  TDropdownFixture f;
  f.field->Items = {"one"};
  f.field->ComboButtonClick();
  QTest::keyClicks(f.Edit(), "typed");
  QTest::keyClick(f.Edit(), Qt::Key_Return);
  EXPECT_EQ(f.clicks, std::vector<std::string>{"typed"});
  EXPECT_FALSE(f.field->IsListOpen());
}

// "abc" equals the entry "ABC" apart from case. The entry's spelling is taken over before the key
// is inserted, which gives "ABCx"; in the other order, or without the takeover, the result would
// differ.
TEST(SearchFieldHistory, WithoutAutoSuggestATypedKeyClosesTheListTakingTheEntrysCase) {
  TDropdownFixture f;
  f.field->Items = {"ABC", "other"};
  f.field->SetText("abc");
  f.field->ComboButtonClick();
  ASSERT_TRUE(f.field->IsListOpen());
  QTest::keyClick(f.Edit(), 'x');
  EXPECT_FALSE(f.field->IsListOpen());
  EXPECT_EQ(f.field->Text(), "ABCx");
}

// The caret must land at 0, the start of the selection, and not at 4, one step left of the end.
TEST(SearchFieldHistory, LeftWithTheWholeTextSelectedPutsTheCaretAtTheStart) {
  TDropdownFixture f;
  f.field->SetText("hello");
  f.field->SelectAll();
  QTest::keyClick(f.Edit(), Qt::Key_Left);
  EXPECT_FALSE(f.field->EditField()->hasSelectedText());
  EXPECT_EQ(f.field->EditField()->cursorPosition(), 0);
}

// An entry is selected when the whole text equals it without regard to case: "TWO" gives index 1,
// while "tw" is a mere beginning and gives -1. The handler reads the index itself, so a selection
// updated after the call would be noticed.
TEST(SearchFieldHistory, TextChangeSelectsTheEqualEntryBeforeTheOwnerHearsOfIt) {
  TDropdownFixture f;
  f.field->Items = {"one", "two"};
  f.field->ComboButtonClick();
  // -2 is neither an entry nor "no selection", so a handler that is never called can't pass for a
  // result.
  int indexSeen = -2;
  f.field->OnTextChange = [&](QObject*) { indexSeen = f.field->ItemIndex(); };
  f.field->SetText("TWO");
  EXPECT_EQ(indexSeen, 1);
  f.field->SetText("tw");
  EXPECT_EQ(indexSeen, -1);
}

// The owner decides on key-up what a key changed: the text is the new one
// then; a held key repeats its key-downs but ends in one key-up.
TEST(SearchFieldEvents, KeyUpSeesTheChangedTextAndAutoRepeatEndsInOneKeyUp) {
  TDropdownFixture f;
  // Ctrl+V below pastes nothing: an earlier test may have left text there.
  QApplication::clipboard()->clear();
  std::vector<std::string> ups;
  // One entry per key-up, as key code, "^" when Ctrl is held, and the text at that moment: Ctrl+V
  // on "ab" gives the code of V followed by "^:ab".
  f.field->OnKeyUp = [&](QObject*, int pKey, Qt::KeyboardModifiers pShift) {
    ups.push_back(std::to_string(pKey) + (pShift & Qt::ControlModifier ? "^" : "") + ":" +
                  f.field->Text());
  };
  QTest::keyClicks(f.Edit(), "ab");
  // QTest presses and releases Ctrl around the V, so two key-ups follow: V with the modifier, then
  // Ctrl itself without it.
  QTest::keyClick(f.Edit(), Qt::Key_V, Qt::ControlModifier);
  QTest::keyPress(f.Edit(), Qt::Key_C);
  // The last argument marks the release as an auto-repeat. It is sent between the real press and
  // the real release and must add no entry of its own.
  QKeyEvent repeated(QEvent::KeyRelease, Qt::Key_C, Qt::NoModifier, "c", true);
  QApplication::sendEvent(f.Edit(), &repeated);
  QTest::keyRelease(f.Edit(), Qt::Key_C);
  EXPECT_EQ(ups, (std::vector<std::string>{
                     std::to_string(Qt::Key_A) + ":a", std::to_string(Qt::Key_B) + ":ab",
                     std::to_string(Qt::Key_V) + "^:ab", std::to_string(Qt::Key_Control) + ":ab",
                     std::to_string(Qt::Key_C) + ":abc"}));
}

// Leaving the field for another control is an exit; the window losing the
// focus is not.
TEST(SearchFieldEvents, ExitOnlyWhenTheFocusMovesToAnotherControl) {
  TDropdownFixture f;
  auto* other = new QLineEdit(&f.window);
  other->setGeometry(10, 45, 100, 25);
  other->show();
  int exits = 0;
  f.field->OnExit = [&](QObject*) { ++exits; };
  // The focus must have arrived first; otherwise there would be nothing to leave and the count
  // would prove nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Edit()->hasFocus(); }, 60000));
  // Sent by hand with the reason Qt gives when the window is deactivated. The edit stays the focus
  // widget, so the later move to the other control is still a real one.
  QFocusEvent windowLeft(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QApplication::sendEvent(f.Edit(), &windowLeft);
  EXPECT_EQ(exits, 0);
  other->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }, 60000));
  EXPECT_EQ(exits, 1);
}

// A hint set on an edit without SetTextHintShowFocused() gives way as soon as the edit has the
// focus. Turning the option on takes effect at once, without another focus change, and the blanks
// around the hint are kept.
TEST(SearchFieldHistory, HintStaysWhileFocusedOnlyWhenAskedTo) {
  TDropdownFixture f;
  f.field->SetTextHint(" Search ");
  TVellCustomStyleSearchEdit* edit = f.field->EditField();
  edit->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 60000));
  EXPECT_TRUE(edit->placeholderText().isEmpty());
  edit->SetTextHintShowFocused(true);
  EXPECT_EQ(edit->placeholderText(), " Search ");
}

// Two equal fixtures are laid out in opposite directions and compared part by part, so the test
// needs no fixed coordinates.
TEST(SearchFieldHistory, RightToLeftTheFieldIsMirroredAndTheListOpensUnderTheEdit) {
  TDropdownFixture ltr;
  TDropdownFixture rtl;
  rtl.window.setLayoutDirection(Qt::RightToLeft);
  const int width = ltr.field->width();
  auto mirrored = [&](const QRect& pRect) {
    // QRect::right() is the last column inside the rectangle, hence the 1. In a width of 300 a
    // part at columns 0 to 19 is mirrored to start at 300 - 1 - 19 = 280 and ends at 299.
    return QRect(width - 1 - pRect.right(), pRect.top(), pRect.width(), pRect.height());
  };
  auto parts = [](TDropdownFixture& pField) {
    return std::vector<QWidget*>{pField.field->EditField(), pField.field->BookmarkButton(),
                                 pField.field->DropDownButton()};
  };
  const std::vector<QWidget*> left = parts(ltr);
  const std::vector<QWidget*> right = parts(rtl);
  for (size_t i = 0; i < left.size(); ++i) {
    // Two empty rectangles could match without any layout having happened, so the part must have a
    // size first.
    ASSERT_FALSE(right[i]->geometry().isEmpty()) << i;
    EXPECT_EQ(right[i]->geometry(), mirrored(left[i]->geometry())) << i;
  }
  // The combo button stands at the left, clear of the edit.
  EXPECT_LT(rtl.field->DropDownButton()->geometry().right(),
            rtl.field->EditField()->geometry().left());

  // The list spans the edit's side, leaving the combo button out.
  for (TDropdownFixture* f : {&ltr, &rtl}) {
    f->field->Items = {"one", "two"};
    f->field->ComboButtonClick();
    ASSERT_TRUE(f->field->IsListOpen());
  }
  const QRect list = rtl.field->List()->window()->geometry();
  // The list is a window with global coordinates, so the field's rectangle is mapped to the screen
  // before the edges are compared.
  const QRect field(rtl.field->mapToGlobal(QPoint(0, 0)), rtl.field->size());
  EXPECT_EQ(list.right(), field.right());
  EXPECT_EQ(list.left(), field.left() + rtl.field->DropDownButton()->width());
  EXPECT_EQ(list.width(), ltr.field->List()->window()->width());

  // Entries keep their own direction: set in a right-to-left paragraph, the
  // dots of "WWW........" would move before the letters. The list is a
  // window of its own and takes the program's direction.
  struct TProgramDirection {
    // A failed ASSERT returns from the test at once. The destructor still puts the direction back,
    // without which all later tests would run right to left.
    TProgramDirection() { QApplication::setLayoutDirection(Qt::RightToLeft); }
    ~TProgramDirection() { QApplication::setLayoutDirection(Qt::LeftToRight); }
  } direction;
  // The list is still open from above: this click closes it, and the next one opens it anew with
  // the single entry and the new direction.
  rtl.field->ComboButtonClick();
  rtl.field->Items = {"WWW.............."};
  rtl.field->ComboButtonClick();
  QListWidget* entries = rtl.field->List();
  ASSERT_EQ(entries->count(), 1);
  // A highlighted row would be painted differently, and its marks would be counted as ink.
  entries->setCurrentRow(-1);
  entries->clearSelection();
  const QImage shown = entries->viewport()->grab().toImage();
  // The item's rectangle is in logical units and the image in device pixels; at a ratio of 2 a row
  // 17 high covers 34 pixel rows.
  const qreal scale = shown.devicePixelRatio();
  const QRect row = entries->visualItemRect(entries->item(0));
  const QRect pixels(row.topLeft() * scale, row.size() * scale);
  // The row's corner serves as the background sample, which relies on no glyph being drawn there.
  const QRgb background = shown.pixel(pixels.topLeft());
  // Dark pixels per column of the row; the text spans the columns with any.
  std::vector<int> ink(static_cast<size_t>(pixels.width()));
  for (int x = 0; x < pixels.width(); ++x)
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
      if (shown.pixel(pixels.left() + x, y) != background)
        ++ink[static_cast<size_t>(x)];
  // from is the first column with ink and to is one past the last. For the counts {0, 0, 3, 1, 0}
  // they are 2 and 4.
  const auto isInk = [](int pCount) { return pCount > 0; };
  const auto from = std::find_if(ink.begin(), ink.end(), isInk) - ink.begin();
  const auto to = ink.rend() - std::find_if(ink.rbegin(), ink.rend(), isInk);
  ASSERT_LT(from, to);
  EXPECT_GT(to, static_cast<long>(ink.size()) * 3 / 4) << "the entry stands at the right";
  // The letters "WWW" put far more ink into a column than the dots do, so the left quarter of the
  // text must hold more than twice the ink of the right one. With the dots moved to the front the
  // relation would be reversed.
  const long quarter = (to - from) / 4;
  const int head = std::accumulate(ink.begin() + from, ink.begin() + from + quarter, 0);
  const int tail = std::accumulate(ink.begin() + to - quarter, ink.begin() + to, 0);
  EXPECT_GT(head, 2 * tail) << "the letters come first";
}

} // namespace
} // namespace norvane::test

namespace norvane::test {
namespace {

// The second line edit exists to hold the focus first, so that focusing the edit under test is a
// real entry.
TEST(SearchFieldEntry, AClickAfterEnteringSelectsAllOnlyWithAutoSelect) {
  for (bool autoSelect : {true, false}) {
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* edit = new TVellCustomStyleSearchEdit(&window);
    edit->SetQuickSearch(false);
    edit->setGeometry(0, 30, 200, 24);
    edit->SetAutoSelect(autoSelect);
    edit->setText("hello");
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    edit->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 60000));
    // Clears whatever getting the focus may have selected, so a selection found later can only
    // come from the click.
    edit->deselect();
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(5, 12));
    // Compared as two booleans: with the option on the whole text must be selected, with it off it
    // must not be.
    EXPECT_EQ(edit->selectedText() == "hello", autoSelect) << autoSelect;
    // Only the first click after entering selects.
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(5, 12));
    EXPECT_FALSE(edit->hasSelectedText());
  }
}

} // namespace
} // namespace norvane::test
