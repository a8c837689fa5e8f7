// The text fields: allowed characters and replacements for typed, pasted
// and assigned text (the clipboard stays as it was), the name selection of
// rename fields, the first click after the focus; the combo boxes:
// validation against the items, the wheel left to the page, the least list
// width, typed items, the cached column combo box, and the check-list combo
// box whose caption and checks follow each other.
#include "ControlsTestSupport.h"
#include "UiTestSupport.h"
#include "foundation/ShellColumnId.h"
#include "services/Debug.h"
#include "services/MessageManager.h"
#include "ui/ComboBox.h"
#include "ui/Edit.h"
#include "ui/Style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using test::TFakeClipboard;

/// A shown, active window for tests of focus and keys.
class TShownForm {
public:
  // Keys and focus changes need an active window, so the constructor waits for activation before a
  // test goes on. A failed wait is recorded with EXPECT_TRUE, because the ASSERT macros cannot be
  // used in a constructor.
  TShownForm() {
    fForm.resize(500, 300);
    fForm.show();
    QApplication::setActiveWindow(&fForm);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&fForm));
  }
  // Tests pass this as the parent of the widgets they create with new, so the form deletes them.
  // The form is already visible by then, so each such child needs its own show().
  QWidget* Get() { return &fForm; }

private:
  QWidget fForm;
};

/// Records what reaches the message framework.
class TLogRecorder : public TAbstractMessageHandler {
public:
  TLogRecorder() { SetMessageLevel(TMessageLevel::mlDebug); }
  // Returns a copy made under the lock, so a caller can look through the lines while further
  // messages arrive.
  std::vector<std::string> Lines() {
    std::lock_guard lock(fLock);
    return fLines;
  }

protected:
  void WriteMessage(std::string_view pMessage, std::string_view pExceptionText, TMessageLevel,
                    std::string_view) override {
    std::lock_guard lock(fLock);
    // Message and exception text become one line joined by " | ", which lets a test check both
    // with a single prefix.
    fLines.push_back(std::string(pMessage) + " | " + std::string(pExceptionText));
  }

private:
  std::mutex fLock;
  std::vector<std::string> fLines;
};

// --- TVELLEdit ------------------------------------------------------------------------

TEST(VellEditTest, OnlyAllowedCharactersAreTypedAndAPasteKeepsTheClipboard) {
  TShownForm form;
  auto* edit = new TVELLEdit(form.Get());
  edit->SetValidChars("0123456789");
  edit->show();
  edit->setFocus();
  // The letter is dropped and the digits around it stay: "1a2" gives "12".
  QTest::keyClicks(edit, "1a2");
  EXPECT_EQ(edit->Text(), "12");
  QTest::keyClick(edit, Qt::Key_Backspace); // control keys still work
  EXPECT_EQ(edit->Text(), "1");

  // The paste is filtered to "345" and goes in behind the remaining "1", giving "1345". The
  // clipboard is read again afterwards, because a paste that put its filtered text there would
  // change what other programs receive.
  QGuiApplication::clipboard()->setText(QStringLiteral("34ab5"));
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit->Text(), "1345");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "34ab5");

  EXPECT_TRUE(edit->IsValidChar(U'7'));
  EXPECT_FALSE(edit->IsValidChar(U'x'));
  // The control code is not among the ten allowed digits, yet it has to pass, or the paste key
  // itself would be blocked.
  EXPECT_TRUE(edit->IsValidChar(22)); // Ctrl+V
}

TEST(VellEditTest, AReplacedCharacterBecomesItsTextWhenTypedPastedOrSet) {
  TShownForm form;
  auto* edit = new TVELLEdit(form.Get());
  edit->CharacterReplacementMap()[U'/'] = "_";
  // A replacement may be longer than the character it stands for, so the text can grow: "/Straße"
  // has seven characters and arrives as the eight of "_Strasse".
  edit->CharacterReplacementMap()[U'ß'] = "ss";
  edit->show();
  edit->setFocus();
  QTest::keyClicks(edit, "a/b");
  EXPECT_EQ(edit->Text(), "a_b");
  QGuiApplication::clipboard()->setText(QStringLiteral("/Straße"));
  edit->Paste();
  EXPECT_EQ(edit->Text(), "a_b_Strasse");
  edit->SetText("x/y");
  EXPECT_EQ(edit->Text(), "x_y");
  edit->SetValidChars("xy/_");
  // Replacing and filtering work together here: "/" turns into "_", "z" is dropped as not allowed,
  // and "x/zy" ends as "x_y".
  EXPECT_EQ(edit->TransformString("x/zy"), "x_y");
}

TEST(VellEditTest, APasteWhileTheClipboardCannotBeReadIsLoggedAndChangesNothing) {
  TShownForm form;
  auto* edit = new TVELLEdit(form.Get());
  edit->SetValidChars("abc");
  edit->SetText("abc");
  auto log = std::make_shared<TLogRecorder>();
  // The recorder has to be registered before the paste to catch its message, and is deregistered
  // before the checks so that it gets nothing from later tests.
  TMessageManager::Enregister(log);
  {
    auto clipboard = TFakeClipboard::Install();
    clipboard->LockObtaining = true;
    // The lock ends at the largest 64-bit time, so no amount of waiting or retrying inside Paste
    // can outlast it.
    clipboard->LockedUntilMs = UINT64_MAX;
    edit->Paste();
  }
  TMessageManager::Deregister(log);
  EXPECT_EQ(edit->Text(), "abc");
  // The size is asserted first because the next line reads element 0. Exactly one line also means
  // that a failed paste does not log repeatedly.
  ASSERT_EQ(log->Lines().size(), 1u);
  // A find from the back limited to position 0 is a starts-with test. Only the source of the
  // message is fixed, while the exception text behind it may vary.
  EXPECT_EQ(log->Lines()[0].rfind("VELLEdit.Paste | ", 0), 0u) << log->Lines()[0];
}

TEST(VellEditTest, TheNameIsSelectedWithoutItsExtension) {
  struct TCase {
    const char* Text;
    const char* Selected;
  };
  for (const TCase& c :
       {TCase{"report.pdf", "report"}, TCase{".bashrc", ".bashrc"},
        TCase{"archive.tar.gz", "archive.tar"}, TCase{"README", "README"}, TCase{"a.", "a"}}) {
    QLineEdit edit(QString::fromUtf8(c.Text));
    // The helper is static and takes a plain QLineEdit, so it also serves edit fields that are not
    // a TVELLEdit.
    TVELLEdit::SelectNameWithoutExtension(edit);
    EXPECT_EQ(edit.selectedText().toStdString(), c.Selected) << c.Text;
    EXPECT_EQ(edit.selectionStart(), 0) << c.Text;
  }
}

TEST(VellEditTest, TheFirstClickAfterTheFocusSelectsAllAndTheWatermarkHidesMeanwhile) {
  TShownForm form;
  auto* other = new QLineEdit(form.Get());
  auto* edit = new TVELLEdit(form.Get());
  edit->move(0, 40);
  edit->resize(200, 24);
  edit->setPlaceholderText(QStringLiteral("Name"));
  edit->SetText("invoice.pdf");
  other->show();
  edit->show();
  // The other field takes the focus first, so that the next line is a real change of focus, with
  // the mouse given as its reason.
  other->setFocus();
  edit->setFocus(Qt::MouseFocusReason);
  EXPECT_TRUE(edit->placeholderText().isEmpty());
  // Both clicks hit the same spot inside the text, so the differing results can only come from
  // their order: the first selects everything, the second just places the cursor.
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(20, 12));
  EXPECT_EQ(edit->selectedText().toStdString(), "invoice.pdf");
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(20, 12));
  EXPECT_FALSE(edit->hasSelectedText()); // only the first click
  other->setFocus();
  EXPECT_EQ(edit->placeholderText().toStdString(), "Name");
}

// --- TVellComboBox -----------------------------------------------------------------

TEST(VellComboBoxTest, AutoValidationAcceptsAnItemInOtherCaseAndMarksAPrefix) {
  TVellComboBox combo;
  combo.setEditable(true);
  combo.addItems({QStringLiteral("Documents"), QStringLiteral("Pictures")});
  combo.SetAutoValidate(true);
  combo.setEditText(QStringLiteral("pictures"));
  EXPECT_FALSE(combo.IsInvalid());
  // "Doc" is only the start of "Documents", so it counts as invalid; a whole item in any case,
  // such as "DOCUMENTS", is accepted.
  combo.setEditText(QStringLiteral("Doc"));
  EXPECT_TRUE(combo.IsInvalid());
  combo.setEditText(QStringLiteral("DOCUMENTS"));
  EXPECT_FALSE(combo.IsInvalid());

  combo.resize(200, 26);
  combo.SetIsInvalid(true);
  // The pixel lies just inside the left edge at half of the 26 pixel height. Checking the same
  // pixel with the mark on and off shows that the mark, and not the normal frame, gives it this
  // colour.
  const QImage marked = combo.grab().toImage();
  EXPECT_EQ(FromQColor(marked.pixelColor(1, 13)), static_cast<TColor>(0x0000FF));
  combo.SetIsInvalid(false);
  EXPECT_NE(FromQColor(combo.grab().toImage().pixelColor(1, 13)), static_cast<TColor>(0x0000FF));
}

TEST(VellComboBoxTest, TheEditPartTakesOnlyAllowedCharacters) {
  TShownForm form;
  auto* combo = new TVellComboBox(form.Get());
  // This has to come first, because lineEdit() returns null as long as the combo box is not
  // editable.
  combo->setEditable(true);
  combo->SetValidChars("0123456789,"); // a replaced character must be allowed first
  combo->CharacterReplacementMap()[U','] = ".";
  combo->show();
  combo->setFocus();
  // The "x" is dropped, while the comma passes the check and is then written as a dot: "1x2,5"
  // gives "12.5". The dot itself need not be in the allowed set.
  QTest::keyClicks(combo->lineEdit(), "1x2,5");
  EXPECT_EQ(combo->currentText().toStdString(), "12.5");
}

/// Counts the wheel events that reach it.
class TWheelCounter : public QWidget {
public:
  int Wheels = 0;

protected:
  void wheelEvent(QWheelEvent* pEvent) override {
    ++Wheels;
    // Accepting the event ends its way up the parents, so each wheel turn is counted once.
    pEvent->accept();
  }
};

TEST(VellComboBoxTest, TheWheelScrollsThePageUnlessTheComboBoxIsScrollable) {
  TWheelCounter page;
  auto* combo = new TVellComboBox(&page);
  combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
  combo->setCurrentIndex(0);
  page.show();
  // A vertical angle of -120 is one notch downwards, which moves a combo box that takes the wheel
  // to its next item, here from 0 to 1.
  auto wheel = [combo] {
    QWheelEvent event(QPointF(5, 5), combo->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // As from the window system (sendEvent would make it a synthetic one,
    // which never goes on to the parent).
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(combo, &event);
  };
  wheel();
  EXPECT_EQ(combo->currentIndex(), 0);
  // The page gets the event only if the combo box ignores it. After SetScrollable(true) the count
  // stays at 1, because the combo box now uses the wheel itself.
  EXPECT_EQ(page.Wheels, 1);
  combo->SetScrollable(true);
  wheel();
  EXPECT_EQ(combo->currentIndex(), 1);
  EXPECT_EQ(page.Wheels, 1);
}

TEST(VellComboBoxTest, AnOpenListIsAtLeastTheMinimumWide) {
  TShownForm form;
  auto* combo = new TVellComboBox(form.Get());
  combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
  combo->resize(100, 24);
  combo->show();
  EXPECT_EQ(combo->DropDownCount(), 20);
  combo->showPopup();
  EXPECT_TRUE(combo->IsDroppedDown());
  // The test never calls setFocus on the combo box, yet with the list open it has to report the
  // focus.
  EXPECT_TRUE(combo->Focused());
  // The width is read from the window around the view, which is the popup itself. The field is
  // only 100 wide, so a list that merely followed the field would fail here.
  EXPECT_GE(combo->view()->window()->width(), ScaleToControlDpi(combo, 250));
  combo->hidePopup();
  EXPECT_FALSE(combo->IsDroppedDown());
}

TEST(VellComboBoxTest, TallerItemsForTheExtendedComboBox) {
  TVellComboBoxEx combo;
  EXPECT_EQ(combo.maxVisibleItems(), 24);
  // The height comes from the font until an icon needs more. A font height of 15 gives 21.6,
  // rounded to 22.
  EXPECT_EQ(combo.ItemHeight(), RoundHalfEven(combo.fontMetrics().height() * 1.44));
  QPixmap image(48, 48);
  image.fill(Qt::red);
  combo.setIconSize(QSize(48, 48));
  combo.addItem(QIcon(image), QStringLiteral("Large"));
  // The exact 48 counts on a font height of at most 33, as 33 * 1.44 = 47.52 still rounds to 48.
  EXPECT_EQ(combo.ItemHeight(), 48);
}

// --- Typed and column combo boxes ---------------------------------------------------

enum class TSampleKind : uint8_t { skFiles, skFolders, skBoth };

TEST(TypedComboBoxTest, ItemsCarryTheirEnumerationValue) {
  TTypedComboBox<TSampleKind> combo;
  auto caption = [](TSampleKind pKind) {
    return pKind == TSampleKind::skFiles     ? "Files"
           : pKind == TSampleKind::skFolders ? "Folders"
                                             : "Both";
  };
  // The items are added in another order than the enumeration's, so that index and ordinal differ:
  // skBoth sits at index 0 but has the ordinal 2. Mixing up the two would show below.
  EXPECT_EQ(combo.AddTypedItem(TSampleKind::skBoth, caption), 0);
  EXPECT_EQ(combo.AddTypedItem(TSampleKind::skFiles, caption), 1);
  EXPECT_EQ(combo.itemText(0).toStdString(), "Both");
  EXPECT_EQ(combo.GetIndexOfTypedItem(TSampleKind::skFiles), 1);
  EXPECT_EQ(combo.GetIndexOfTypedItem(TSampleKind::skFolders), -1);
  EXPECT_EQ(combo.GetTypedItemOrdinalValue(0), 2);
  combo.setCurrentIndex(1);
  EXPECT_TRUE(combo.IsSelected(TSampleKind::skFiles));
  EXPECT_FALSE(combo.IsSelected(TSampleKind::skBoth));
  try {
    // Two items make 0 and 1 the valid indexes, so 2 is the first one past the end. The try block
    // is used instead of EXPECT_THROW because the message has to name the parameter and the
    // reason.
    combo.GetTypedItemOrdinalValue(2);
    FAIL() << "an index past the items was accepted";
  } catch (const EInvalidArgumentValue& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("pIndex"), std::string::npos) << message;
    EXPECT_NE(message.find("Index not valid."), std::string::npos) << message;
  }
}

// The columns share one GUID and differ only in the number, so a comparison that left the number
// out would take them all for the same column.
TShellColumnId Column(uint32_t pId) {
  return TShellColumnId{TGuid("{B725F130-47EF-101A-A5F1-02608C9EEBAC}"), pId};
}

TEST(ColumnComboBoxTest, ACachedCaptionAddedThreeTimesGetsDuplicatePrefixes) {
  TShellColumnComboBox combo;
  for (uint32_t id : {10u, 11u, 12u})
    combo.AddTypedItem("Name", Column(id));
  // The prefix is added until the caption is free: the second "Name" needs it once, the third
  // finds that one taken too and gets it twice.
  EXPECT_EQ(combo.Captions(),
            (std::vector<std::string>{"Name", "DUPLICATE_Name", "DUPLICATE_DUPLICATE_Name"}));
  EXPECT_EQ(combo.count(), 0); // still in the cache
  // The debug state is global, so it is saved and put back for later tests. EXPECT_THROW does not
  // leave the function when it fails, so the restoring line is reached either way.
  const bool debug = TDebug::IsActive();
  TDebug::SetActive(true);
  EXPECT_THROW(combo.AddTypedItem("Name", Column(13)), EInvalidArgumentValue);
  TDebug::SetActive(debug);
}

TEST(ColumnComboBoxTest, TheSelectionMadeWhileCachedIsThereAfterTheFirstPaint) {
  TShellColumnComboBox combo;
  combo.AddTypedItem("Name", Column(10));
  combo.AddTypedItem("Size", Column(12));
  combo.AddTypedItem("Date modified", Column(14));
  combo.AddTypedItem("Owner", Column(4));
  combo.SetText("date MODIFIED");
  EXPECT_EQ(combo.ItemIndex(), 2);
  // The later items move up by one: "Size" is now 0, "Date modified" 1 and "Owner" 2, which the
  // following checks rely on.
  combo.Delete(0);
  EXPECT_EQ(combo.ItemCount(), 3);
  combo.SetItemIndex(1);
  EXPECT_EQ(combo.Text(), "Date modified");
  EXPECT_EQ(combo.GetIndexOfTypedItem(Column(4)), 2);
  EXPECT_TRUE(combo.IsCached());

  combo.show();
  // Showing only schedules painting, while grab() renders at once. That paint moves the cached
  // items and the selection into the real combo box.
  combo.grab(); // the first paint
  EXPECT_FALSE(combo.IsCached());
  EXPECT_EQ(combo.count(), 3);
  EXPECT_EQ(combo.currentIndex(), 1);
  EXPECT_EQ(combo.currentText().toStdString(), "Date modified");
  EXPECT_TRUE(combo.IsSelected(Column(14)));
  EXPECT_EQ(combo.GetTypedItem(2), Column(4));
  // With the cache gone, items are added directly. The first "Name" was deleted above, so this one
  // keeps its plain caption and lands at index 3.
  combo.AddTypedItem("Name", Column(10));
  EXPECT_EQ(combo.IndexOf("NAME"), 3);
  combo.Clear();
  EXPECT_EQ(combo.ItemCount(), 0);
}

// --- Check-list combo box ------------------------------------------------------------

class CheckListComboTest : public testing::Test {
protected:
  void SetUp() override {
    fCombo = new TCheckListCombobox(fForm.Get());
    fCombo->setGeometry(10, 10, 220, 26);
    // Entries starting with "//" are headings, and they take up indexes too: 0 and 3 here. "PNG"
    // stands under both headings, at 1 and 5, so the tests can tell which one a caption means.
    fCombo->SetItems({"//Images", "PNG", "JPEG", "//Documents", "PDF", "PNG", "Text files"});
    fCombo->show();
    // Set after the items are filled in, so fChanges counts only what a test does itself.
    fCombo->OnChange = [this](TCheckListCombobox&) { ++fChanges; };
  }
  std::vector<int> CheckedIndexes() {
    std::vector<int> checked;
    for (int i = 0; i < static_cast<int>(fCombo->Items().size()); ++i)
      if (fCombo->GetChecked(i))
        checked.push_back(i);
    return checked;
  }
  TShownForm fForm;
  TCheckListCombobox* fCombo = nullptr;
  int fChanges = 0;
};

TEST_F(CheckListComboTest, TheCaptionListsTheCheckedEntriesAfterTheirHeadings) {
  fCombo->SetChecked(1, true);
  fCombo->SetChecked(2, true);
  fCombo->SetChecked(4, true);
  // A heading appears once, before its first checked entry, and without its slashes.
  EXPECT_EQ(fCombo->GetText(), "Images: PNG, JPEG, Documents: PDF");
  EXPECT_EQ(fChanges, 3);
  fCombo->SetChecked(1, false);
  EXPECT_EQ(fCombo->GetText(), "Images: JPEG, Documents: PDF");
  fCombo->CheckList()->SetChecked(6, true); // a click in the list
  EXPECT_EQ(fCombo->GetText(), "Images: JPEG, Documents: PDF, Text files");
}

TEST_F(CheckListComboTest, ACaptionChecksTheEntriesItNamesUnderTheNamedHeading) {
  fCombo->SetText("Documents: png");
  EXPECT_EQ(CheckedIndexes(), (std::vector<int>{5})); // not the PNG of Images
  // Without a heading the first match from the top wins, so "png" is 1 and not 5. The check left
  // by the previous caption is gone, because a caption replaces all checks.
  fCombo->SetText("png, pdf");
  EXPECT_EQ(CheckedIndexes(), (std::vector<int>{1, 4}));
  fCombo->SetText("Images: jpeg, Documents: text files, unknown");
  EXPECT_EQ(CheckedIndexes(), (std::vector<int>{2, 6}));
  // One call per SetText, however many checks it moves: the second caption alone changed three of
  // them.
  EXPECT_EQ(fChanges, 3);
  EXPECT_EQ(fCombo->GetText(), "Images: jpeg, Documents: text files, unknown"); // as typed
}

TEST_F(CheckListComboTest, AltDownOpensTheListBelowWideEnoughForItsLongestEntry) {
  fCombo->SetItems({"A much longer entry than the field is wide, really", "Short"});
  fCombo->CaptionEdit()->setFocus();
  QTest::keyClick(fCombo->CaptionEdit(), Qt::Key_Down, Qt::AltModifier);
  ASSERT_TRUE(fCombo->IsDroppedDown());
  TAutoHideCheckList* popup = fCombo->Popup();
  const int widest = fCombo->CheckList()->fontMetrics().horizontalAdvance(
      QStringLiteral("A much longer entry than the field is wide, really"));
  // The wider of field and longest entry counts, with a scaled 60 added to the entry. At a scale
  // of 1, a text of 300 gives 360 against a field of 220.
  EXPECT_EQ(popup->width(), std::max(fCombo->width(), widest + ScaleToControlDpi(fCombo, 60)));
  EXPECT_EQ(popup->height(), ScaleToControlDpi(fCombo, 110));
  EXPECT_EQ(popup->pos(), fCombo->mapToGlobal(QPoint(0, fCombo->height())));
  // Called on an open list, DropDown closes it again.
  fCombo->DropDown();
  EXPECT_FALSE(fCombo->IsDroppedDown());
}

} // namespace
} // namespace norvane
