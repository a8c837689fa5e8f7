// The clipboard routines: each export format under its MIME type, files
// with their copy-or-cut mark, the paths found in a clipboard text, and the
// retries while another program holds the clipboard (on the test's clock),
// ending in one error dialog rather than an exception.
#include "ui/Clipboard.h"

#include "ControlsTestSupport.h"
#include "foundation/Exceptions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using test::TFakeClipboard;
using test::TNoGuiDialogs;

// Reads Qt's clipboard directly, so a test sees what other programs would get and not what the
// wrapper reports. "<absent>" keeps a missing format apart from an empty one.
std::string QtClipboardData(const char* pMimeType) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasFormat(QString::fromLatin1(pMimeType)))
    return "<absent>";
  return data->data(QString::fromLatin1(pMimeType)).toStdString();
}

// --- Formats ------------------------------------------------------------------------

/// The clipboard HTML header (105 bytes) with its offsets, then the body.
std::string WithHtmlHeader(long long pStart, long long pEnd, std::string_view pBody) {
  // Pads to ten characters with the sign included: 105 gives "0000000105" and -1 gives
  // "-000000001". The fixed width keeps the header at 105 bytes whatever the offsets are.
  const auto number = [](long long pValue) {
    std::string digits = std::to_string(pValue < 0 ? -pValue : pValue);
    return std::string(pValue < 0 ? "-" : "") +
           std::string(10 - digits.size() - (pValue < 0 ? 1 : 0), '0') + digits;
  };
  // The fragment offsets repeat those of the whole HTML, so these tests do not distinguish the two
  // pairs.
  return "Version:0.9\r\nStartHTML:" + number(pStart) + "\r\nEndHTML:" + number(pEnd) +
         "\r\nStartFragment:" + number(pStart) + "\r\nEndFragment:" + number(pEnd) + "\r\n" +
         std::string(pBody);
}

TEST(ClipboardFormatsTest, EachExportFormatIsOfferedUnderItsMimeTypeInOneChange) {
  // The offsets count bytes, and size() does so too, so the two-byte letters in "Größe" are
  // covered.
  const std::string html = "<html><body><b>Größe</b></body></html>";
  std::shared_ptr<IVellClipboard> clipboard = GetClipboardWithRetry(true);
  ASSERT_NE(clipboard, nullptr);
  // Format names are matched with their case, so "cf_text" must not overwrite the text from
  // "CF_Text", and "RTF" has no MIME type to go under. The end offset cuts off "trailing".
  PutClipboardFormats(*clipboard,
                      {{"CF_Text", "Name\tSize\r\nä.txt\t12"},
                       {"CSV", "Name;Size\r\nä.txt;12"},
                       {"HTML Format", WithHtmlHeader(105, 105 + html.size(), html + "trailing")},
                       {"cf_text", "wrong case"},
                       {"RTF", "unknown"}});
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Name\tSize\r\nä.txt\t12");
  EXPECT_EQ(QtClipboardData("text/csv"), "Name;Size\r\nä.txt;12");
  EXPECT_EQ(QtClipboardData("text/html"), html);
  // One QMimeData listing all formats shows that no later format replaced an earlier one.
  const QStringList formats = QGuiApplication::clipboard()->mimeData()->formats();
  EXPECT_EQ(formats.join(' ').toStdString(),
            "text/plain text/plain;charset=utf-8 text/csv text/html");
}

TEST(ClipboardFormatsTest, TheHtmlPartOfTheClipboardHtmlHeaderIsFoundByItsOffsets) {
  // The offsets in the table below assume this length.
  ASSERT_EQ(WithHtmlHeader(0, 0, "").size(), 105u);
  struct TCase {
    std::string Text;
    std::string Html;
  };
  // With the body starting at 105, the end 117 covers all 12 bytes of "<p>x</p>tail" and 113 only
  // the first 8. An end past the text stops at its end, and a start that is too large or negative
  // gives everything after the header. Text without a header comes back unchanged.
  const std::vector<TCase> cases{
      {"<p>plain</p>", "<p>plain</p>"},
      {WithHtmlHeader(105, 117, "<p>x</p>tail"), "<p>x</p>tail"},
      {WithHtmlHeader(105, 113, "<p>x</p>tail"), "<p>x</p>"},
      {WithHtmlHeader(105, 999, "<p>x</p>"), "<p>x</p>"},
      {WithHtmlHeader(9999, 9999, "<p>cut header</p>"), "<p>cut header</p>"},
      {WithHtmlHeader(-1, -1, "<p>no context</p>"), "<p>no context</p>"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(HtmlOfClipboardHtmlFormat(c.Text), c.Html) << c.Text;
}

TEST(ClipboardFormatsTest, ACopiedTextReplacesWhatWasThere) {
  std::shared_ptr<IVellClipboard> clipboard = GetClipboardWithRetry(true);
  // Leaves another format behind, so that the check for "<absent>" has something to disappear.
  PutClipboardFormats(*clipboard, {{"CSV", "a;b"}});
  CopyToClipboardWithRetry(clipboard.get(), "just text");
  EXPECT_EQ(GetClipboardTextWithRetry(*clipboard), "just text");
  EXPECT_EQ(QtClipboardData("text/csv"), "<absent>");
}

// --- Files -----------------------------------------------------------------------------

TEST(ClipboardFilesTest, FilesComeBackWithTheirNamesAndTheirCutMark) {
  // The names cover a space, letters outside ASCII, a literal "%41" that must not be decoded to
  // "A", and a byte that is not valid UTF-8.
  const std::vector<std::string> paths{"/home/anna/Report 2024.pdf", "/tmp/Grüße/ä%41.txt",
                                       std::string("/tmp/latin1-\xE9.txt")};
  std::shared_ptr<IVellClipboard> clipboard = GetClipboardWithRetry(true);
  PutFileNamesOnClipboard(*clipboard, paths);
  EXPECT_EQ(GetFileNamesFromClipboard(*clipboard), paths);
  // Putting files on the clipboard marks them as copied until another effect is set.
  EXPECT_EQ(GetClipboardPreferredDropEffect(*clipboard), TVellDropEffect::deCopy);
  // Each byte is encoded as it stands: "ä" becomes %C3%A4, the lone byte E9 becomes %E9, and the
  // percent sign itself becomes %25, which turns "%41" into "%2541".
  EXPECT_EQ(QtClipboardData("x-special/gnome-copied-files"),
            "copy\nfile:///home/anna/Report%202024.pdf\nfile:///tmp/Gr%C3%BC%C3%9Fe/"
            "%C3%A4%2541.txt\nfile:///tmp/latin1-%E9.txt");

  SetClipboardPreferredDropEffect(*clipboard, TVellDropEffect::deMove);
  EXPECT_EQ(GetClipboardPreferredDropEffect(*clipboard), TVellDropEffect::deMove);
  EXPECT_EQ(GetFileNamesFromClipboard(*clipboard), paths); // the list stayed
  // The mark is kept in several formats, so changing it has to rewrite the first word here and set
  // the KDE entry as well.
  EXPECT_EQ(QtClipboardData("x-special/gnome-copied-files").substr(0, 4), "cut\n");
  EXPECT_EQ(QtClipboardData("application/x-kde-cutselection"), "1");
  // The first path has 26 bytes and the newline makes 27.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString().substr(0, 27),
            "/home/anna/Report 2024.pdf\n");
}

TEST(ClipboardFilesTest, ThePreferredDropEffectValueDecidesTheMark) {
  auto clipboard = TFakeClipboard::Install();
  struct TCase {
    std::vector<TClipboardItem> Content;
    TVellDropEffect Effect;
  };
  // Builds the four-byte little-endian form of the value: 2 becomes the bytes 02 00 00 00.
  const auto dword = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const std::string effect(kMimePreferredDropEffect);
  // The value 5 sets two bits at once and reads as deDefault rather than as one of them. In the
  // file manager's list the first word decides: "cut" means move, while another word such as
  // "link" gives deDefault. Content without any mark gives deNone.
  const std::vector<TCase> cases{
      {{{effect, dword(2)}}, TVellDropEffect::deMove},
      {{{effect, dword(5)}}, TVellDropEffect::deDefault},
      {{{effect, dword(0)}}, TVellDropEffect::deNone},
      {{{effect, dword(4)}}, TVellDropEffect::deLink},
      {{{effect, "\x02"}}, TVellDropEffect::deNone}, // too short to be the value
      {{{"x-special/gnome-copied-files", "cut\nfile:///a"}}, TVellDropEffect::deMove},
      {{{"x-special/gnome-copied-files", "link\nfile:///a"}}, TVellDropEffect::deDefault},
      {{{"application/x-kde-cutselection", "1"}}, TVellDropEffect::deMove},
      {{{"text/plain", "/tmp/a"}}, TVellDropEffect::deNone},
      {{}, TVellDropEffect::deNone},
  };
  for (const TCase& c : cases) {
    // Replaces the whole content, so no format of the previous row can influence this one.
    clipboard->Content = c.Content;
    EXPECT_EQ(GetClipboardPreferredDropEffect(*clipboard), c.Effect)
        << (c.Content.empty() ? "empty"
                              : c.Content.front().MimeType + " " + c.Content.front().Data);
  }
  clipboard->Content.clear();
  SetClipboardPreferredDropEffect(*clipboard, TVellDropEffect::deLink);
  // Writing uses the same four-byte form as reading, even with no files on the clipboard.
  EXPECT_EQ(clipboard->Data(kMimePreferredDropEffect), dword(4));
}

TEST(ClipboardFilesTest, RootedPathsAreFoundInTheLinesAndTabbedPiecesOfAText) {
  auto clipboard = TFakeClipboard::Install();
  // Line ends of all three kinds and tabs separate the pieces, but spaces do not. The lone "\r"
  // ends "/srv/d.txt", so "report.pdf" becomes a piece of its own and is dropped for not starting
  // with "/", as is the web address.
  clipboard->Content = {{"text/plain", "/home/anna/a.txt\r\n/srv/b c.txt\tnot rooted\t/srv/d.txt\r"
                                       "report.pdf\nhttps://example.org/x\n/tmp/odd*name\n"
                                       "/home/anna/a.txt\n\n"}};
  // The path that occurs twice is returned twice; duplicates are kept.
  EXPECT_EQ(GetFileNamesFromClipboard(*clipboard),
            (std::vector<std::string>{"/home/anna/a.txt", "/srv/b c.txt", "/srv/d.txt",
                                      "/tmp/odd*name", "/home/anna/a.txt"}));
}

TEST(ClipboardFilesTest, AFileListWinsOverTheTextAndItsForeignEntriesAreLeftOut) {
  auto clipboard = TFakeClipboard::Install();
  // The text comes first in the content, so the list must win by its type and not by its position.
  // The comment line and the web address are skipped, and "%20" is decoded to a space.
  clipboard->Content = {
      {"text/plain", "/not/taken"},
      {"text/uri-list", "# comment\r\nfile:///a/b%20c\r\nhttps://example.org/x\r\nfile:///d\r\n"}};
  EXPECT_EQ(GetFileNamesFromClipboard(*clipboard), (std::vector<std::string>{"/a/b c", "/d"}));
  // Here the first line holds the mark and must not be taken for a path.
  clipboard->Content = {{"x-special/gnome-copied-files", "cut\nfile:///e"}};
  EXPECT_EQ(GetFileNamesFromClipboard(*clipboard), (std::vector<std::string>{"/e"}));
}

// --- Retries -------------------------------------------------------------------------------

TEST(ClipboardRetryTest, ACopyWhileAnotherProgramHoldsTheClipboardForOneSecondSucceedsOnTheRetry) {
  TNoGuiDialogs dialogs;
  auto clipboard = TFakeClipboard::Install();
  // The first attempt meets the lock. The pause of 2000 ms moves the fake's clock past 1000, so
  // the second attempt succeeds and no further pause is recorded.
  clipboard->LockedUntilMs = 1000;
  CopyToClipboardWithRetry(clipboard.get(), "copied text");
  EXPECT_EQ(clipboard->Text(), "copied text");
  EXPECT_EQ(clipboard->Pauses, (std::vector<uint32_t>{2000}));
  EXPECT_TRUE(dialogs.Texts().empty());
}

TEST(ClipboardRetryTest, HeldForThreeSecondsTheCopyShowsOneErrorDialogAndRaisesNothing) {
  TNoGuiDialogs dialogs;
  auto clipboard = TFakeClipboard::Install();
  // The lock outlasts the single pause of 2000 ms, so the second attempt fails too and the error
  // is shown instead of a third try.
  clipboard->LockedUntilMs = 3000;
  EXPECT_NO_THROW(
      CopyToClipboardWithRetry(clipboard.get(), {}, {{"CF_Text", "a\tb"}, {"CSV", "a;b"}}));
  EXPECT_TRUE(clipboard->Content.empty());
  const std::vector<std::string> texts = dialogs.Texts();
  ASSERT_EQ(texts.size(), 1u);
  // No plain text was passed, so the message quotes the "CF_Text" entry. Only the beginning of the
  // dialog text is compared.
  EXPECT_EQ(texts[0].rfind("Clipboard\r\n\r\nAn error occurred while copying text to the "
                           "clipboard \"a\tb\". Access denied.",
                           0),
            0u)
      << texts[0];
}

TEST(ClipboardRetryTest, TheRetryPutsTheTextFirstAndTheFormatsLast) {
  TNoGuiDialogs dialogs;
  auto clipboard = TFakeClipboard::Install();
  clipboard->LockedUntilMs = 1;
  CopyToClipboardWithRetry(clipboard.get(), "text", {{"CSV", "a;b"}});
  // The first entry is the failed attempt. On the retry the text goes first, because copying a
  // text replaces what is there and would wipe out formats written before it.
  EXPECT_EQ(clipboard->Attempts, (std::vector<std::string>{"text/csv", "text/plain", "text/csv"}));
  EXPECT_EQ(clipboard->Data(kMimeTextCsv), "a;b");
}

TEST(ClipboardRetryTest, AClipboardThatCannotBeOpenedIsReportedOnceAndGivesNone) {
  TNoGuiDialogs dialogs;
  auto clipboard = TFakeClipboard::Install();
  // Makes the lock apply to getting the clipboard as well, not just to writing.
  clipboard->LockObtaining = true;
  clipboard->LockedUntilMs = 1000;
  EXPECT_EQ(GetClipboardWithRetry(true), clipboard); // the second attempt after 2000 ms
  EXPECT_TRUE(dialogs.Texts().empty());

  // Counted from the fake's present time, as the first call has already moved the clock. 5000 ms
  // outlast the one pause.
  clipboard->LockedUntilMs = clipboard->NowMs + 5000;
  EXPECT_EQ(GetClipboardWithRetry(true), nullptr);
  // One pause from each of the two calls.
  EXPECT_EQ(clipboard->Pauses, (std::vector<uint32_t>{2000, 2000}));
  const std::vector<std::string> texts = dialogs.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(
      texts[0].rfind(
          "Clipboard\r\n\r\nAn error occurred while trying to open the clipboardAccess denied.", 0),
      0u)
      << texts[0];
  // GetClipboardWithRetry can return null, as just seen, so a copy must accept that without
  // failing.
  CopyToClipboardWithRetry(nullptr, "nothing happens");
}

TEST(ClipboardRetryTest, ReadingTheTextTriesTenTimesAHundredMillisecondsApart) {
  auto clipboard = TFakeClipboard::Install();
  clipboard->Content = {{"text/plain", "there"}};
  // Attempts fall at 0, 100 and so on up to 900 ms. The tenth finds the lock gone, after nine
  // pauses.
  clipboard->LockedUntilMs = 900;
  EXPECT_EQ(GetClipboardTextWithRetry(*clipboard), "there");
  EXPECT_EQ(clipboard->Pauses.size(), 9u);

  clipboard->Pauses.clear();
  // One step longer than before, so all ten attempts fail. Unlike a copy, which shows a dialog,
  // reading then throws to its caller.
  clipboard->LockedUntilMs = clipboard->NowMs + 1000;
  EXPECT_THROW(GetClipboardTextWithRetry(*clipboard), EClipboardException);
  // Ten pauses for ten attempts: the last failure is followed by a pause too. The round brackets
  // matter, since braces would make a vector of the two values 10 and 100.
  EXPECT_EQ(clipboard->Pauses, std::vector<uint32_t>(10, 100));
}

} // namespace
} // namespace norvane
