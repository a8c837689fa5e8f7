// The preview presenter follows the shown file's root: a change of that file
// shows it again after the merging delay (on the fake clock), a change of
// another item does nothing, a removal clears the pane at once; a gone file
// shows as nothing, and disposal ends the subscription. The loads: each kind
// of file by its previewer (PDF page and count, document text, image, text),
// the search's hits marked (at most MaxHitsToHighlight per term), a damaged
// PDF or a false text refused with its reason and nothing of it left for the
// next file, and details that equal stat(1) and act only as the folder.
#include "app/PreviewPresenter.h"

#include "foundation/TextPreview.h"
#include "shellui/PathLabel.h"
#include "tests/app/PreviewDriveFacts.h"
#include "tests/app/PreviewFixtures.h"
#include "ui/Style.h"

#include "tests/presenters/PresenterTestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QMenu>
#include <QSplitter>
#include <QTest>
#include <QString>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace norvane {
namespace test {
// The definition at the end of the file is qualified with test:: and so needs this declaration
// first. Standing outside the anonymous namespace gives it external linkage, so it can be called
// from another translation unit.
int RunPdfWithoutPagesChild(int argc, char** argv);
}
namespace {

using test::ItemOf;
using test::TCountingRoot;
using TItem = std::shared_ptr<IHierarchicalObject>;

// Gives each test its own temporary folder with a notes.txt, a root that counts its observers, a
// pane, and a presenter over that pane. Tests call Update on the presenter, let the GUI thread run
// with Loaded, and then read the pane. Some bring a second presenter over the same pane, which
// they have to dispose of themselves.
class PreviewPresenterTest : public ::testing::Test {
protected:
  // An ASSERT that fails here skips the test's body, but TearDown still runs.
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvane-preview-XXXXXX").string();
    // mkdtemp replaces the six X's in the buffer itself, so pattern holds the real folder name
    // only after this call. That is why it needs writable data and why fFolder is set afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fFolder = pattern;
    fRoot = std::make_shared<TCountingRoot>(fFolder);
    fFile = ItemOf(fRoot, fFolder + "/notes.txt");
    Write("first version");
  }
  // Disposes before the folder goes away, so that the presenter no longer follows files that are
  // being deleted. A test that has already disposed of fPresenter gets a second Dispose here, so
  // that call has to bear repetition. The error_code overload keeps a failed removal from throwing
  // out of the teardown.
  void TearDown() override {
    fPresenter->Dispose();
    std::error_code error;
    std::filesystem::remove_all(fFolder, error);
  }
  // Replaces the whole file. The stream is a temporary, closed at the end of the statement, so the
  // text is on disk when Write returns and a following Notify cannot overtake it.
  void Write(const std::string& pText) {
    std::ofstream(fFolder + "/notes.txt", std::ios::binary | std::ios::trunc) << pText;
  }
  /// Runs the GUI thread until the pane shows what a worker read.
  bool Loaded() {
    // Waits for the content alone. The details rows can come separately, so tests that read them
    // also wait until Properties() is no longer empty. The result is false when the limit passes
    // first, hence the ASSERT_TRUE around most calls.
    return fGui.Dispatcher().ProcessUntil([&] { return !fPane.IsLoading(); }, 60000);
  }
  /// The root tells of a change from its own thread, as a scan or a watch.
  void Notify(const TItem& pItem, TElementOperation pOperation) {
    // The join means the observers have been called when Notify returns. Whatever they handed over
    // to the GUI thread still waits until the test pumps it or moves the clock.
    std::thread([&] { fRoot->NotifyObservers(pItem, pOperation); }).join();
  }

  // Members are built in this order and destroyed in reverse: the GUI thread support has to
  // outlive the pane, and the pane has to outlive the presenter, which is built on it.
  test::TDrivenGuiThread fGui;
  TPreviewPane fPane;
  std::shared_ptr<TPreviewPresenter> fPresenter =
      std::make_shared<TPreviewPresenter>(fPane, nullptr);
  std::string fFolder;
  // Observers() makes subscriptions visible: the tests expect one while a file is shown and none
  // after a removal or a Dispose.
  std::shared_ptr<TCountingRoot> fRoot;
  TItem fFile;
};

// Walks one file through show, unrelated change, own change and removal. The clock is driven by
// hand, so the merging delay can be checked to the step: nothing at 499, the reload at 500.
TEST_F(PreviewPresenterTest, AChangeTheRootReportsOfTheShownFileShowsItAgain) {
  fPresenter->Update(fFile, TUpdateLevel::ualFull);
  // Read before any waiting, so the title has to come from Update itself and not from the worker's
  // result.
  EXPECT_EQ(fPane.TitleText(), QString("notes.txt"));
  ASSERT_TRUE(Loaded());
  EXPECT_EQ(fPane.PreviewText(), QString("first version"));
  EXPECT_EQ(fRoot->Observers(), 1u);

  // The file changes on disk before the unrelated notification, so a reload set off by mistake
  // would show as "second version" in the checks that follow.
  Write("second version");
  Notify(ItemOf(fRoot, fFolder + "/other.txt"), TElementOperation::tvoChanged);
  // Twice the delay of 500, so a reload that was wrongly scheduled would have started by now.
  fGui.Advance(1000);
  EXPECT_FALSE(fPane.IsLoading()) << "another item's change";
  EXPECT_EQ(fPane.PreviewText(), QString("first version")) << "another item's change";

  Notify(fFile, TElementOperation::tvoChanged);
  fGui.Advance(499);
  EXPECT_EQ(fPane.PreviewText(), QString("first version")) << "within the merging delay";
  // 499 + 1 = 500 ends the delay. The load it starts still runs on a worker, so the text is read
  // only after Loaded.
  fGui.Advance(1);
  ASSERT_TRUE(Loaded());
  EXPECT_EQ(fPane.PreviewText(), QString("second version"));

  Notify(fFile, TElementOperation::tvoRemove);
  // Pump without Advance: the clock stands still, so the removal has to take effect without the
  // delay that a change goes through.
  fGui.Pump();
  EXPECT_EQ(fPresenter->GetCurrentObject(), nullptr);
  EXPECT_EQ(fPane.TitleText(), QString("Preview"));
  EXPECT_EQ(fRoot->Observers(), 0u);
}

// Two ways to end up with an empty pane: the presenter is disposed of while it shows a file, and a
// presenter is given a file whose root is already disposed of.
TEST_F(PreviewPresenterTest, AFileOfADisposedRootShowsAsNothingAndDisposeEndsTheSubscription) {
  fPresenter->Update(fFile, TUpdateLevel::ualFull);
  ASSERT_EQ(fRoot->Observers(), 1u);
  fPresenter->Dispose();
  EXPECT_EQ(fRoot->Observers(), 0u);
  EXPECT_EQ(fPane.TitleText(), QString("Preview"));

  // The first presenter is finished, so a fresh one takes over the same pane for the second half.
  auto presenter = std::make_shared<TPreviewPresenter>(fPane, nullptr);
  // fFile still holds the item, so the object itself is alive although its root is not. The
  // presenter has to ask about the root rather than rely on a non-null item.
  fRoot->Dispose();
  presenter->Update(fFile, TUpdateLevel::ualFull);
  EXPECT_EQ(presenter->GetCurrentObject(), nullptr);
  EXPECT_EQ(fPane.TitleText(), QString("Preview"));
  presenter->Dispose();
}

// Guards the hand-over between threads: a result belongs to the object it was read for, and it may
// arrive after the user has moved on.
TEST_F(PreviewPresenterTest, TheFileIsReadOnAWorkerAndANewerObjectDropsTheOlderOnesResult) {
  const TItem other = ItemOf(fRoot, fFolder + "/other.txt");
  std::ofstream(fFolder + "/other.txt") << "the other file";
  fPresenter->Update(fFile, TUpdateLevel::ualFull);
  // The GUI thread did not read: what a worker read waits for it.
  EXPECT_TRUE(fPane.IsLoading());
  EXPECT_EQ(fPane.TitleText(), QString("notes.txt"));
  // The GUI thread has not been pumped since the first Update, so that load's result cannot have
  // been taken yet and is certain to be out of date from here on.
  fPresenter->Update(other, TUpdateLevel::ualFull);
  EXPECT_EQ(fPane.TitleText(), QString("other.txt"));
  ASSERT_TRUE(Loaded());
  // Whatever of the first load still comes is dropped.
  fGui.Dispatcher().ProcessUntil([] { return false; }, 200);
  // The wait above uses a condition that never holds, so it runs its full time and gives a late
  // result every chance to arrive. Had it not been dropped, this would read "first version".
  EXPECT_EQ(fPane.PreviewText(), QString("the other file"));
  // A settings change keeps the pane as it is.
  fPresenter->Update(nullptr, TUpdateLevel::ualConfigChanged);
  // A null object at this level does not mean that nothing is selected. With ualFull it does, and
  // it empties the pane, as the splitter test further down uses.
  EXPECT_EQ(fPane.TitleText(), QString("other.txt"));
}

// Calls LoadPreviewContent directly, without presenter, pane or worker, so each case checks what
// the loader returns and not how it is shown.
TEST_F(PreviewPresenterTest, TextImagesAndFilesWithoutPreviewLoadAsTheirKind) {
  // Scaled to fit 256 x 256 with its proportions kept: 256 / 800 = 0.32, and 200 * 0.32 = 64,
  // hence the expected 256 x 64.
  QImage wide(800, 200, QImage::Format_RGB32);
  wide.fill(Qt::red);
  ASSERT_TRUE(wide.save(QString::fromStdString(fFolder + "/wide.png")));
  // Smaller than the area both ways, so it has to come back at 40 x 30 and not be enlarged.
  QImage small(40, 30, QImage::Format_RGB32);
  small.fill(Qt::blue);
  // A JPEG under a name without extension is still found by its content.
  ASSERT_TRUE(small.save(QString::fromStdString(fFolder + "/photo"), "JPG"));
  // The explicit length 6 is needed because the literal contains NUL bytes, at the first of which
  // a plain C string would end. It is also the "6 bytes" of the expected message.
  std::ofstream(fFolder + "/data.bin", std::ios::binary) << std::string("MZ\0\0\x90\x01", 6);
  // 100 bytes over the limit. Each 'a' is one byte and one character, so the length of the loaded
  // text can be compared with the byte limit directly.
  std::ofstream(fFolder + "/long.txt")
      << std::string(TTextPreviewLimits::cMaxLoadedBytes + 100, 'a');
  const QSize area(256, 256);
  // A token that nobody cancels, so every load runs to its end.
  const auto never = std::make_shared<TCancellationToken>();
  // TextStart is only the beginning of the expected text, since the rest may be long or depend on
  // the system. ImageSize matters for the image cases alone.
  struct TCase {
    std::string Name;
    TPreviewContent::TKind Kind;
    std::string TextStart;
    QSize ImageSize;
  };
  const std::vector<TCase> cases = {
      {"notes.txt", TPreviewContent::TKind::pkText, "first version", {}},
      {"long.txt", TPreviewContent::TKind::pkText, "aaaa", {}},
      {"wide.png", TPreviewContent::TKind::pkImage, "", QSize(256, 64)},
      {"photo", TPreviewContent::TKind::pkImage, "", QSize(40, 30)},
      // No previewer of its own: the desktop's thumbnail, the message in
      // its stead where there is none.
      {"data.bin",
       TPreviewContent::TKind::pkThumbnail,
       "No preview for this file type.\n6 bytes",
       {}},
      {"missing.txt", TPreviewContent::TKind::pkMessage, "The file cannot be read:\n", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = fFolder + "/" + c.Name;
    const TPreviewContent content = LoadPreviewContent(ItemOf(fRoot, path), path, area, {}, never);
    EXPECT_EQ(content.Kind, c.Kind);
    if (c.Kind == TPreviewContent::TKind::pkImage) {
      EXPECT_EQ(content.Image.size(), c.ImageSize);
      continue;
    }
    // Reached by the cases without an image. For a thumbnail the loader draws nothing itself: it
    // hands back the path in ThumbnailPath together with a text to fall back on. For the other
    // kinds that path stays empty.
    EXPECT_TRUE(content.Image.isNull());
    EXPECT_TRUE(content.Text.startsWith(QString::fromStdString(c.TextStart)))
        << content.Text.left(80).toStdString();
    EXPECT_EQ(content.ThumbnailPath, c.Kind == TPreviewContent::TKind::pkThumbnail ? path : "");
  }
  // The prefix check above would also pass for an untruncated text, so the cut is checked here by
  // its exact length.
  EXPECT_EQ(
      LoadPreviewContent(ItemOf(fRoot, fFolder + "/long.txt"), fFolder + "/long.txt", area, {},
                         never)
          .Text.size(),
      TTextPreviewLimits::cMaxLoadedBytes);
  // An entry of an image whose item brings no reader of its own has no path
  // to read: the pane says so.
  const TPreviewContent image = LoadPreviewContent(nullptr, "vdisk:/x/disk.img/a.txt", area, {}, never);
  // The null item stands for an entry without a reader of its own, and the "vdisk:" path is none
  // that the file system could open. The expected result is an explanation in the text.
  EXPECT_EQ(image.Text,
            QString("This file cannot be previewed from an image that is not mounted."));
}

// Works on the pane alone with content made by hand. SelectString has two separate results: the
// returned position of the first hit, and the marks, which the limit caps.
TEST_F(PreviewPresenterTest, SelectStringMarksAtMostMaxHitsToHighlightAndReturnsTheFirstHit) {
  // Twelve hits of "apple", the first at position 4.
  QString text = "An: ";
  // Each round adds 11 characters, so "apple" stands at 4, 15, 26 and so on, and "pie" six further
  // on, at 10, 21, 32. These are the positions the cases expect.
  for (int i = 0; i < 12; ++i)
    text += "apple pie, ";
  TPreviewContent content;
  content.Kind = TPreviewContent::TKind::pkText;
  content.Text = text;
  fPane.ShowPath("fruit.txt", fFolder + "/fruit.txt", false);
  fPane.ShowContent(content);
  TSelectionOptions options;
  options.BackColor = Qt::yellow;
  options.FontColor = Qt::black;
  // First is the returned position, -1 for no hit. Marked is the number of marks, the smaller of
  // the hits found and MaxHits: 12 hits with a limit of 10 give 10, and a limit of 0 gives none
  // while First is still 4.
  struct TCase {
    const char* Name;
    QString Term;
    int MaxHits;
    bool WholeWord;
    int First;
    size_t Marked;
  } cases[] = {
      {"twelve hits, ten marked", "APPLE", 10, false, 4, 10},
      {"no marks, still the first hit", "apple", 0, false, 4, 0},
      {"a missing term", "pear", 10, false, -1, 0},
      {"whole word: part of a word is no hit", "appl", 10, true, -1, 0},
      {"whole word: the word is", "pie", 3, true, 10, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears the marks of the case before, so that the count below belongs to this case alone.
    fPane.UnselectAll();
    fPane.SetMaxHitsToHighlight(c.MaxHits);
    options.WholeWord = c.WholeWord;
    // "appl" with WholeWord gives -1 because an "e" follows each match, while without that option
    // the same letters would be found at 4.
    EXPECT_EQ(fPane.SelectString(c.Term, options), c.First);
    const std::vector<TTextHit> marked = fPane.MarkedHits();
    // Fatal, so that the loop below does not go on with a wrong set of marks. The loop then checks
    // that each one covers the term's letters, whatever their case.
    ASSERT_EQ(marked.size(), c.Marked);
    for (const TTextHit& hit : marked)
      EXPECT_EQ(text.mid(hit.Start, hit.Length).compare(c.Term, Qt::CaseInsensitive), 0);
  }
}

// The same terms go through three readers (DOCX, ODT, plain text). The hits are positions in the
// extracted text, not in the file, so each one is checked by cutting it out of content.Text.
TEST_F(PreviewPresenterTest, TheLoadMarksTheSearchTermsInTheTextOfDocumentsAndTextFiles) {
  ASSERT_TRUE(test::WriteDocx(fFolder + "/report.docx",
                              {"The orchard report", "Orchard trees: twelve", "No more orchard"}));
  ASSERT_TRUE(test::WriteOdt(fFolder + "/notes.odt", {"An odt about the orchard"}));
  // Here "orchard" first stands at 31, after thirty x's and a space, so a FirstHit left at 0 would
  // be noticed.
  std::ofstream(fFolder + "/many.txt") << std::string(30, 'x') + " orchard orchard";
  const auto never = std::make_shared<TCancellationToken>();
  const std::vector<TPreviewSearchTerm> terms = {{"orchard", false, false}, {"twelve", true, false}};
  for (const char* name : {"report.docx", "notes.odt", "many.txt"}) {
    SCOPED_TRACE(name);
    const std::string path = fFolder + "/" + name;
    const TPreviewContent content = LoadPreviewContent(ItemOf(fRoot, path), path, {256, 256}, terms, never);
    ASSERT_EQ(content.Kind, TPreviewContent::TKind::pkText) << content.Text.toStdString();
    EXPECT_TRUE(content.Text.contains("orchard")) << content.Text.toStdString();
    // Fatal, because with no hits the loop below would check nothing and the test would pass.
    ASSERT_FALSE(content.Hits.empty());
    // Holds because "orchard" comes before "twelve" in each of the texts. A text with the terms
    // the other way round would need the smaller of both positions.
    EXPECT_EQ(content.FirstHit, content.Text.indexOf("orchard", 0, Qt::CaseInsensitive));
    for (const TTextHit& hit : content.Hits) {
      // "orchard" is compared without regard to case because the DOCX also has "Orchard trees".
      // "twelve" is written in one way only, so it is compared exactly.
      const QString marked = content.Text.mid(hit.Start, hit.Length);
      EXPECT_TRUE(marked.compare("orchard", Qt::CaseInsensitive) == 0 || marked == "twelve")
          << marked.toStdString();
    }
  }
}

// One good and one damaged document go through the same loader. The good one has to give a
// picture, a page count and a snippet, the damaged one a message.
TEST_F(PreviewPresenterTest, APdfShowsItsFirstPageAndPageCountAndADamagedOneSaysWhy) {
  ASSERT_TRUE(test::WritePdf(fFolder + "/three.pdf", {"First page of the orchard", "Two", "Three"}));
  test::WriteCorruptPdf(fFolder + "/broken.pdf");
  const auto never = std::make_shared<TCancellationToken>();
  const TPreviewContent pdf = LoadPreviewContent(ItemOf(fRoot, fFolder + "/three.pdf"),
                                                 fFolder + "/three.pdf", {300, 300},
                                                 {{"orchard", false, false}}, never);
  ASSERT_EQ(pdf.Kind, TPreviewContent::TKind::pkPdfPage) << pdf.Text.toStdString();
  // The count covers the whole document although only its first page is drawn.
  EXPECT_EQ(pdf.PageCount, 3);
  ASSERT_FALSE(pdf.Image.isNull());
  // The page has to fit the box both ways. A5 is about 420 x 595 points, so the height is the
  // limit: 300 / 595 is about 0.5, which leaves a width of around 212.
  EXPECT_LE(pdf.Image.width(), 300);
  EXPECT_LE(pdf.Image.height(), 300);
  // A page is drawn, not left blank: the dark bar at its top.
  int dark = 0;
  // Looks at the left half of the top eighth only, where the fixture's bar lies. At about half
  // size its 150 x 12 points become roughly 75 x 6 pixels, some 450 dark ones, so the threshold of
  // 100 leaves room for smoothing at the edges.
  for (int y = 0; y < pdf.Image.height() / 8; ++y)
    for (int x = 0; x < pdf.Image.width() / 2; ++x)
      dark += qGray(pdf.Image.pixel(x, y)) < 128 ? 1 : 0;
  EXPECT_GT(dark, 100);
  // The page cannot mark its hits: a snippet with the hit stands below it.
  EXPECT_TRUE(pdf.Snippet.contains("orchard")) << pdf.Snippet.toStdString();
  // SnippetHit counts from the start of the snippet, not of the document's text.
  EXPECT_EQ(pdf.Snippet.mid(pdf.SnippetHit.Start, pdf.SnippetHit.Length), QString("orchard"));

  const TPreviewContent broken = LoadPreviewContent(
      ItemOf(fRoot, fFolder + "/broken.pdf"), fFolder + "/broken.pdf", {300, 300}, {}, never);
  EXPECT_EQ(broken.Kind, TPreviewContent::TKind::pkMessage);
  // Only the fixed beginning is compared, since what follows is the reason and its wording is left
  // open.
  EXPECT_TRUE(broken.Text.startsWith("The PDF document cannot be shown: ")) << broken.Text.toStdString();
}

TEST_F(PreviewPresenterTest, AFailedLoadLeavesNothingBehindForTheNextFile) {
  // A text whose mark is false, then a good file: the good one shows, with
  // no trace of the error.
  std::ofstream(fFolder + "/false-mark.txt", std::ios::binary)
      << "\xef\xbb\xbf\xc0\xc1\xf8\xf9\xfa\xfb\xfc\xfd";
  // The file starts with the UTF-8 byte order mark, followed by bytes that cannot occur in UTF-8
  // at all. The mark therefore promises an encoding that the content breaks.
  fPresenter->Update(ItemOf(fRoot, fFolder + "/false-mark.txt"), TUpdateLevel::ualFull);
  ASSERT_TRUE(Loaded());
  EXPECT_EQ(fPane.PreviewText(),
            QString("Encoding error. File doesn't seem to be a valid text file."));
  // The same presenter and pane go on to the good file, so an error text or state kept from the
  // first load would show in the checks below.
  fPresenter->Update(fFile, TUpdateLevel::ualFull);
  ASSERT_TRUE(Loaded());
  EXPECT_EQ(fPane.PreviewText(), QString("first version"));
  EXPECT_EQ(fPane.TitleText(), QString("notes.txt"));
}

// Compares the rows with what stat prints for the same file and then checks that a click can do
// something in the folder row alone. The opener is replaced by a lambda that records what it is
// given.
TEST_F(PreviewPresenterTest, TheDetailsEqualStatAndOnlyTheFolderRowActsAndOnlyOnTheFolder) {
  // A name and content that look like markup and a program: shown as text.
  const std::string name = "<b>bold<b> <img src=x>.txt";
  const std::string path = fFolder + "/" + name;
  std::ofstream(path) << "/usr/bin/xterm";
  std::vector<std::string> opened;
  // A second presenter on the same pane, needed because the fixture's one has no recording opener.
  // fPresenter is given no object in this test, so the two do not compete for the pane.
  auto presenter = std::make_shared<TPreviewPresenter>(
      fPane, nullptr, TPreviewPresenter::TGetSearchTerms(),
      [&](const std::string& pFolder) { opened.push_back(pFolder); });
  presenter->Update(ItemOf(fRoot, path), TUpdateLevel::ualFull);
  ASSERT_TRUE(Loaded());
  // The rows are waited for separately: the end of the content's load does not mean that the
  // details have arrived.
  ASSERT_TRUE(fGui.Dispatcher().ProcessUntil([&] { return !fPane.Properties().empty(); }, 60000));
  EXPECT_EQ(fPane.TitleText(), QString::fromStdString(name));
  // The header names the file with its whole path as the hint.
  EXPECT_EQ(fPane.Header()->Path(), path);
  EXPECT_EQ(fPane.Header()->Hint(), path);

  // stat(1)'s view of the file.
  const std::string statFile = fFolder + "/stat.out";
  // The name contains spaces and angle brackets, which the shell would otherwise split or take for
  // redirections, so quoting is essential here. The format's order (size, blocks, block size,
  // modified, accessed) is the order in which the values are read back below.
  ASSERT_EQ(std::system(("stat -c '%s %b %B %Y %X' " + test::Quoted(path) + " > " +
                         test::Quoted(statFile)).c_str()),
            0);
  int64_t size = 0, blocks = 0, blockSize = 0, modified = 0, accessed = 0;
  std::ifstream(statFile) >> size >> blocks >> blockSize >> modified >> accessed;
  // Takes its text by value, because remove changes the string it is called on. Dropping
  // everything but digits keeps separators and units out of the comparison.
  const auto digits = [](QString pText) { return pText.remove(QRegularExpression("[^0-9]")); };
  EXPECT_EQ(digits(fPane.PropertyValue("Size")), QString::number(size));
  // The space on disk, not the length: for example 8 blocks of 512 bytes are 4096, even for a file
  // of 13 bytes.
  EXPECT_EQ(digits(fPane.PropertyValue("Allocated")), QString::number(blocks * blockSize));
  const auto time = [](int64_t pSeconds) {
    // fromSecsSinceEpoch gives local time, so the pane is expected to show local time as well.
    return QDateTime::fromSecsSinceEpoch(pSeconds).toString("yyyy-MM-dd HH:mm:ss");
  };
  EXPECT_EQ(fPane.PropertyValue("Last Modified"), time(modified));
  EXPECT_EQ(fPane.PropertyValue("Last Accessed"), time(accessed));
  EXPECT_EQ(fPane.PropertyValue("Folder Path"), QString::fromStdString(fFolder));
  EXPECT_EQ(fPane.PropertyValue("Type"), QString("plain text document"));

  // Every value but the folder is plain text that does nothing on a click.
  for (const TPreviewProperty& property : fPane.Properties()) {
    SCOPED_TRACE(property.Caption.toStdString());
    QLabel* label = fPane.PropertyLabel(property.Caption);
    ASSERT_NE(label, nullptr);
    // Rich text is what makes a link possible, so the folder row alone may have it. In any other
    // row it would let a file's name or properties act as markup.
    EXPECT_EQ(label->textFormat(), property.Folder ? Qt::RichText : Qt::PlainText);
    EXPECT_EQ(property.Folder, property.Caption == "Folder Path");
  }
  // The folder row opens the folder, never the file.
  emit fPane.PropertyLabel("Folder Path")->linkActivated("#folder");
  // The signal is emitted directly, as a click on the link would do. The recorded value is the
  // folder without the file's name, and it is recorded exactly once.
  EXPECT_EQ(opened, std::vector<std::string>{fFolder});
  // TearDown disposes of fPresenter only, so a presenter made in a test has to be ended here.
  presenter->Dispose();
}

/// What a command prints.
std::string OutputOf(const std::string& pCommand) {
  // The exit status is fetched but not passed on, so a failing command shows only through its
  // text. Trailing spaces are trimmed, other white space stays.
  int status = 0;
  std::string text = test::CommandOutput(pCommand, status);
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// Needs the right to mount and is skipped without it. The mounted folder has to show a drive's
// four rows, an ordinary folder the usual ones.
TEST_F(PreviewPresenterTest, ADrivesRootShowsItsNameSizeFreeSpaceAndFileSystem) {
  // A file system of the test's own, so that nothing else changes its space.
  const std::string point = fFolder + "/Volume";
  std::filesystem::create_directory(point);
  if (std::system(("mount -t tmpfs -o size=4m norvane-test '" + point + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no permission to mount a tmpfs here";
  // Unmounts on every way out of the test, including a failed ASSERT, because the destructor runs
  // when the body is left. That comes before TearDown, which would otherwise meet a busy mount
  // point while deleting the folder.
  struct TUnmount {
    std::string Point;
    ~TUnmount() { (void)std::system(("umount '" + Point + "'").c_str()); }
  } unmount{point};
  // Uses up some of the space, so that total and free size differ and mixing them up would be
  // noticed.
  std::ofstream(point + "/some.txt") << std::string(100000, 'x');
  auto root = THierarchicalObject::Create(fRoot);
  root->SetFullPath(point);
  // The plain folder below gets the same attribute value, so the two differ by their paths alone:
  // what makes a drive of one is that it is a mount point.
  root->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x10));
  fPresenter->Update(root, TUpdateLevel::ualFull);
  ASSERT_TRUE(fGui.Dispatcher().ProcessUntil([&] { return !fPane.Properties().empty(); }, 60000));
  // df's and findmnt's view of the same file system.
  test::ExpectDriveFactsAsDf(fPane, point);
  EXPECT_EQ(OutputOf("findmnt -n -o LABEL --mountpoint '" + point + "'"), "") << "no label";
  EXPECT_EQ(fPane.PropertyValue("Name"), QString("Volume")) << "without a label: its folder's name";

  // A folder that is no mount point keeps the folder's rows.
  auto folder = THierarchicalObject::Create(fRoot);
  folder->SetFullPath(fFolder);
  folder->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x10));
  fPresenter->Update(folder, TUpdateLevel::ualFull);
  // Waits for a row that only the folder has. A wait for any rows at all could be satisfied by
  // those of the drive shown before.
  ASSERT_TRUE(fGui.Dispatcher().ProcessUntil(
      [&] { return !fPane.PropertyValue("Folder Path").isEmpty(); }, 60000));
  EXPECT_TRUE(fPane.PropertyValue("Total size").isEmpty());
  EXPECT_EQ(fPane.PropertyValue("Type"), QString("Folder"));
}

// Builds the facts by hand and calls PreviewPropertiesOf directly, so labels can be tried without
// a mount. A label wins. Without one the last part of the path is used, and "/", which has no such
// part, gets a fixed name.
TEST(PreviewDriveRows, ADriveIsNamedByItsLabelElseByItsMountPoint) {
  struct TCase {
    const char* Path;
    const char* Label;
    const char* Name;
  };
  for (const TCase& c : {TCase{"/", "", "File System"}, TCase{"/media/stick", "", "stick"},
                         TCase{"/media/stick", "HOLIDAYS 2024", "HOLIDAYS 2024"}}) {
    TPreviewFacts facts;
    facts.Path = c.Path;
    facts.Known = true;
    facts.Folder = true;
    facts.MountRoot = true;
    facts.VolumeLabel = c.Label;
    facts.FileSystem = "ext4";
    facts.Capacity = 2048;
    facts.FreeSpace = 1024;
    const std::vector<TPreviewProperty> rows = PreviewPropertiesOf(facts);
    // Fatal, because the checks below index up to rows[3]. The order is the one
    // ExpectDriveFactsAsDf expects: name, total size, free space, file system.
    ASSERT_EQ(rows.size(), 4u) << c.Path;
    EXPECT_EQ(rows[0].Value.toStdString(), c.Name) << c.Path;
    EXPECT_EQ(rows[3].Value.toStdString(), "ext4");
    for (const TPreviewProperty& row : rows)
      EXPECT_FALSE(row.Folder) << "a drive's rows open nothing";
  }
}

// Checks the header in three states: a real file, an entry that can only be named, and nothing
// selected. For the double click the real opener must not run, so PATH is changed for a while.
TEST_F(PreviewPresenterTest, TheHeaderIsThePathLabelOfTheItemAndOpensItOnADoubleClick) {
  // The desktop's opener stands in: a script named xdg-open first on PATH
  // that writes down what it is given.
  const std::string bin = fFolder + "/bin";
  std::filesystem::create_directories(bin);
  const std::string log = fFolder + "/opened.log";
  // Appends its first argument and a newline to the log. The argument is quoted in the script, so
  // a path with spaces would stay in one piece.
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log << "'\n";
  // Without the execute bit the search along PATH would pass over the script and go on to the
  // desktop's own opener.
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  // Copied into a string before setenv, since the pointer from getenv may no longer be valid once
  // the variable changes. The copy is also what restores PATH at the end.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + path).c_str(), 1);
  fPresenter->Update(fFile, TUpdateLevel::ualFull);
  ASSERT_TRUE(Loaded());
  TVellPathLabel& header = *fPane.Header();
  EXPECT_EQ(header.Path(), fFolder + "/notes.txt");
  EXPECT_EQ(header.DisplayPath(), "notes.txt");
  EXPECT_EQ(fPane.TitleText(), QString("notes.txt"));
  EXPECT_TRUE(header.ShowIcon());
  // Its menu: the item's own commands.
  const std::unique_ptr<QMenu> menu = header.CreateContextMenu();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> entries;
  for (QAction* entry : menu->actions())
    entries.push_back(entry->text().toStdString());
  EXPECT_EQ(entries, (std::vector<std::string>{"Open", "Open containing folder"}));
  // A double click opens the file with the desktop's application.
  QTest::mouseDClick(&header, Qt::LeftButton);
  // The script runs as a process of its own, so its log is polled until the path appears. The
  // outcome is kept in a variable rather than checked on the spot, so that PATH is restored first.
  const bool opened = fGui.Dispatcher().ProcessUntil(
      [&] { return OutputOf("cat '" + log + "' 2>/dev/null") == fFolder + "/notes.txt"; }, 60000);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(opened) << OutputOf("cat '" + log + "' 2>/dev/null");

  // An entry of an image that is not mounted is only named: nothing to open.
  fPane.ShowPath("inner.txt", "vdisk:/data/disk.img/inner.txt", false);
  // The path is empty although ShowPath was given one: the label keeps just the name to display.
  // Menu, icon and double click are all off for the same reason.
  EXPECT_EQ(header.Path(), "");
  EXPECT_EQ(header.DisplayPath(), "inner.txt");
  EXPECT_FALSE(header.ExecuteOnDblClick);
  EXPECT_EQ(header.CreateContextMenu(), nullptr);
  EXPECT_FALSE(header.ShowIcon());
  // Nothing selected: the pane's own title, without an icon's room.
  fPane.ShowNothing();
  EXPECT_EQ(fPane.TitleText(), QString("Preview"));
  EXPECT_EQ(header.Path(), "");
  EXPECT_FALSE(header.ShowIcon());
}

TEST_F(PreviewPresenterTest, AFifoIsNotOpenedSoItsLoadEndsAndTheNextFileShows) {
  // Opening a FIFO for reading waits for a writer for ever: the worker
  // would hang on it.
  const std::string fifo = fFolder + "/pipe.txt";
  // Named .txt, so by its name the pipe looks like a text file. Only its file type can tell the
  // loader not to open it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fPresenter->Update(ItemOf(fRoot, fifo), TUpdateLevel::ualFull);
  // If the load had opened the pipe, no writer would ever come and this wait would run into its
  // limit.
  ASSERT_TRUE(Loaded());
  EXPECT_EQ(fPane.PreviewText(), QString("No preview for this kind of file."));
  // A worker still stuck on the pipe could not serve this load, so the second file shows that it
  // is free again.
  fPresenter->Update(fFile, TUpdateLevel::ualFull);
  ASSERT_TRUE(Loaded());
  EXPECT_EQ(fPane.PreviewText(), QString("first version"));
}

TEST_F(PreviewPresenterTest, ADocumentsOwnPropertiesShowAsPlainTextThatRunsNothing) {
  // Author, title and keywords are the file's words: a path or markup there
  // is shown, never made a link or a launcher.
  const std::string path = fFolder + "/report.docx";
  // WriteDocx puts its texts into the XML as they are, so the angle brackets are passed as
  // entities. The reader turns them back, which is why the expected title below contains real
  // ones.
  ASSERT_TRUE(test::WriteDocx(path, {"Some text"}, "/usr/bin/xterm",
                              "..\\..\\x &lt;a href='file:///usr/bin/xterm'&gt;run&lt;/a&gt;"));
  std::vector<std::string> opened;
  auto presenter = std::make_shared<TPreviewPresenter>(
      fPane, nullptr, TPreviewPresenter::TGetSearchTerms(),
      [&](const std::string& pFolder) { opened.push_back(pFolder); });
  presenter->Update(ItemOf(fRoot, path), TUpdateLevel::ualFull);
  ASSERT_TRUE(Loaded());
  ASSERT_TRUE(fGui.Dispatcher().ProcessUntil([&] { return !fPane.Properties().empty(); }, 60000));
  EXPECT_EQ(fPane.PropertyValue("Author"), QString("/usr/bin/xterm"));
  EXPECT_EQ(fPane.PropertyValue("Title"),
            QString("..\\..\\x <a href='file:///usr/bin/xterm'>run</a>"));
  for (const char* caption : {"Author", "Title"}) {
    SCOPED_TRACE(caption);
    QLabel* label = fPane.PropertyLabel(caption);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Plain text alone is not enough: the label must not make links clickable either. The next
    // check, that it holds the value unchanged, shows that nothing was stripped or converted.
    EXPECT_FALSE(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    EXPECT_EQ(label->text(), fPane.PropertyValue(caption));
  }
  // Showing the properties must not call the opener by itself.
  EXPECT_TRUE(opened.empty());
  presenter->Dispose();
}

// PreviewItemKindOf judges by the name alone, and none of these files exists. The kind decides
// which rows are shown, not which previewer is used.
TEST_F(PreviewPresenterTest, TheKindOfAFileByItsExtensionChoosesItsDetailsRows) {
  struct TCase {
    std::string Name;
    TPreviewItemKind Kind;
  };
  // Upper case counts like lower case ("film.MKV"), and only the last part of a path is looked at:
  // a folder named "a.mp3" does not make its notes.txt a sound.
  const std::vector<TCase> cases = {
      {"song.mp3", TPreviewItemKind::ikAudio},
      {"film.MKV", TPreviewItemKind::ikVideo},
      {"photo.JPG", TPreviewItemKind::ikImage},
      {"picture.png", TPreviewItemKind::ikImage},
      {"report.pdf", TPreviewItemKind::ikDocument},
      // Only the ".doc?" form holds these.
      {"letter.docx", TPreviewItemKind::ikDocument},
      {"sheet.xlsx", TPreviewItemKind::ikDocument},
      // No extension is "?", which the document list holds.
      {"README", TPreviewItemKind::ikDocument},
      {".hidden", TPreviewItemKind::ikDocument},
      // A part of a listed extension counts: ".c" of ".cam".
      {"main.c", TPreviewItemKind::ikImage},
      {"notes.txt", TPreviewItemKind::ikGeneral},
      {"archive.zip", TPreviewItemKind::ikGeneral},
      {"/a.mp3/notes.txt", TPreviewItemKind::ikGeneral},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(PreviewItemKindOf(c.Name), c.Kind);
  }
}

// Separates two decisions: the content decides whether a picture is shown, the name decides
// whether image rows are. The file wide.dat meets the first only.
TEST_F(PreviewPresenterTest, AnImagesDimensionsEqualIdentifyAndShowOnlyForAnImage) {
  if (std::system("command -v identify > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "identify missing (imagemagick)";
  // Width and height differ in both pictures, one wide and one tall, so exchanging the two numbers
  // would be noticed.
  QImage wide(123, 45, QImage::Format_RGB32);
  wide.fill(Qt::red);
  ASSERT_TRUE(wide.save(QString::fromStdString(fFolder + "/wide.png")));
  QImage tall(30, 70, QImage::Format_RGB32);
  tall.fill(Qt::blue);
  ASSERT_TRUE(tall.save(QString::fromStdString(fFolder + "/tall.jpg"), "JPG"));
  // An image under a name of no picture kind: shown, but without image rows.
  ASSERT_TRUE(wide.save(QString::fromStdString(fFolder + "/wide.dat"), "PNG"));
  auto presenter = std::make_shared<TPreviewPresenter>(fPane, nullptr);
  const auto show = [&](const std::string& pPath) {
    presenter->Update(ItemOf(fRoot, pPath), TUpdateLevel::ualFull);
    return Loaded() &&
           fGui.Dispatcher().ProcessUntil([&] { return !fPane.Properties().empty(); }, 60000);
  };
  for (const char* name : {"wide.png", "tall.jpg"}) {
    SCOPED_TRACE(name);
    const std::string path = fFolder + "/" + name;
    ASSERT_TRUE(show(path));
    ASSERT_TRUE(fPane.ShowsImage());
    // identify's view of the file.
    const std::string out = fFolder + "/identify.out";
    // The format gives "123 x 45" for the first picture, written as the pane shows it, so the two
    // can be compared as they are.
    ASSERT_EQ(std::system(("identify -format '%w x %h' " + test::Quoted(path) + " > " +
                           test::Quoted(out)).c_str()),
              0);
    std::string dimensions;
    std::getline(std::ifstream(out), dimensions);
    EXPECT_EQ(fPane.PropertyValue("Dimensions"), QString::fromStdString(dimensions));
    EXPECT_TRUE(fPane.PropertyValue("Pages").isEmpty());
  }
  ASSERT_TRUE(show(fFolder + "/wide.dat"));
  // A picture without a "Dimensions" row: its bytes are a PNG, but "dat" is no picture extension.
  // The common rows, such as the size, are still there.
  EXPECT_TRUE(fPane.ShowsImage());
  EXPECT_TRUE(fPane.PropertyValue("Dimensions").isEmpty());
  EXPECT_FALSE(fPane.PropertyValue("Size").isEmpty());
  // A document's own rows are not those of a file of another kind.
  const std::string docx = fFolder + "/report.docx";
  ASSERT_TRUE(test::WriteDocx(docx, {"Some text"}, "An Author", "A Title"));
  ASSERT_TRUE(show(docx));
  EXPECT_EQ(fPane.PropertyValue("Author"), QString("An Author"));
  EXPECT_TRUE(fPane.PropertyValue("Dimensions").isEmpty());
  // The same bytes as the DOCX under another extension. The rows for author and title have to go,
  // although the properties are still in the file.
  const std::string renamed = fFolder + "/report.zip";
  std::filesystem::copy_file(docx, renamed);
  ASSERT_TRUE(show(renamed));
  EXPECT_TRUE(fPane.PropertyValue("Author").isEmpty());
  EXPECT_TRUE(fPane.PropertyValue("Title").isEmpty());
  presenter->Dispose();
}

// The pane opens by itself only on the step from empty to an item. Once it shows something, its
// width belongs to the user, even when that is zero.
TEST_F(PreviewPresenterTest, APaneCollapsedWhileEmptyOpensTo240PixelsForAnItemAndStaysAsSetLater) {
  QSplitter splitter(Qt::Horizontal);
  auto* list = new QWidget(&splitter);
  auto* pane = new TPreviewPane(&splitter);
  splitter.addWidget(list);
  splitter.addWidget(pane);
  splitter.resize(900, 400);
  // Shown so that the splitter lays out its children, since the test reads real widths.
  splitter.show();
  pane->ShowNothing();
  splitter.setSizes({900, 0});
  // A precondition: the pane has to start out collapsed. The limits go through ScaleToControlDpi
  // because the expected widths grow with the screen's resolution.
  ASSERT_LT(pane->width(), ScaleToControlDpi(pane, 20));
  auto presenter = std::make_shared<TPreviewPresenter>(*pane, nullptr);
  presenter->Update(fFile, TUpdateLevel::ualFull);
  EXPECT_EQ(pane->width(), ScaleToControlDpi(pane, 240));
  // The 240 pixels come from the list beside it. Together the two still fill the 900, less the
  // handle.
  EXPECT_EQ(splitter.sizes().at(0) + splitter.sizes().at(1), 900 - splitter.handleWidth());
  ASSERT_TRUE(fGui.Dispatcher().ProcessUntil([&] { return !pane->IsLoading(); }, 60000));
  // Closed again by the user while it shows a file: the next item keeps it so.
  splitter.setSizes({900, 0});
  // Here other.txt is never written. For the width it only matters that one item follows another,
  // not whether its load succeeds.
  presenter->Update(ItemOf(fRoot, fFolder + "/other.txt"), TUpdateLevel::ualFull);
  EXPECT_LT(pane->width(), ScaleToControlDpi(pane, 20));
  ASSERT_TRUE(fGui.Dispatcher().ProcessUntil([&] { return !pane->IsLoading(); }, 60000));
  // Emptied (nothing focused) and collapsed: the next item opens it again.
  presenter->Update(nullptr, TUpdateLevel::ualFull);
  presenter->Update(fFile, TUpdateLevel::ualFull);
  EXPECT_EQ(pane->width(), ScaleToControlDpi(pane, 240));
  ASSERT_TRUE(fGui.Dispatcher().ProcessUntil([&] { return !pane->IsLoading(); }, 60000));
  // Ends the presenter while its pane still exists. The pane belongs to the splitter, which
  // deletes it when the test's locals go.
  presenter->Dispose();
}

/// exiftool's value of pTag in pPath (-n: numbers as numbers; lists joined
/// by "; ").
std::string Exiftool(const std::string& pPath, const std::string& pTag) {
  // The result is empty both when the tool cannot be started and when the file lacks the tag, so
  // callers have to rule that out before comparing. pTag goes to the shell unquoted and has to be
  // a plain tag name.
  std::string out;
  if (FILE* pipe = ::popen(("exiftool -s3 -n -sep '; ' -" + pTag + " " + test::Quoted(pPath)).c_str(), "r")) {
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

/// A play time of pSeconds as the details show it.
QString Clock(double pSeconds) {
  // Fractions are cut off, not rounded: 3725.9 becomes 3725 and shows as 01:02:05, and 2.5 shows
  // as 00:00:02.
  const auto s = static_cast<int64_t>(pSeconds);
  return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                           static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
}

// Adds helpers for comparing the details rows with an independent reader of the same file. Each
// comparison runs the tool anew on the path that Show has just put into the pane.
class PreviewDetailsTest : public PreviewPresenterTest {
protected:
  // True once both the content and the rows are there. A test can then take an empty Row as a
  // missing one rather than as one still to come.
  bool Show(const std::string& pPath) {
    fPresenter->Update(ItemOf(fRoot, pPath), TUpdateLevel::ualFull);
    return Loaded() &&
           fGui.Dispatcher().ProcessUntil([&] { return !fPane.Properties().empty(); }, 60000);
  }
  QString Row(const char* pCaption) { return fPane.PropertyValue(pCaption); }
  /// The row pCaption shows what exiftool reads as pTag (which must read something).
  void ExpectRow(const char* pCaption, const std::string& pPath, const std::string& pTag) {
    // The check for emptiness matters: a missing row also reads as an empty text, so without it
    // two missing values would count as equal.
    const std::string expected = Exiftool(pPath, pTag);
    EXPECT_FALSE(expected.empty()) << "exiftool has no " << pTag;
    EXPECT_EQ(Row(pCaption).toStdString(), expected) << pCaption;
  }
};

// The tags come from the fixtures, the expected values from exiftool. The WAV and MP3 cases share
// their checks and differ in tag names and units, while the film has rows of its own.
TEST_F(PreviewDetailsTest, SoundAndFilmDetailsEqualExiftools) {
  const std::string wav = fFolder + "/song.wav";
  test::WriteWav(wav, 3,
                 {{"INAM", "Night Train"}, {"IART", "/usr/bin/xterm"}, {"IPRD", "Loopback"},
                  {"IGNR", "Jazz"}, {"ICRD", "2019-05-01"}});
  const std::string mp3 = fFolder + "/tune.mp3";
  // 160 frames of 1152 samples at 44.1 kHz last about 4.2 seconds, well away from a full second,
  // so small differences in the computed length do not change the row.
  test::WriteMp3(mp3, 160,
                 {{"TIT2", "Blue <b>Hour</b>"}, {"TPE1", "Quartet"}, {"TALB", "Live"},
                  {"TCON", "Blues"}, {"TYER", "2007"}});
  struct TCase {
    std::string Path;
    // exiftool's tags of title, artist, album, genre, year and bit rate
    // (with its factor to kbit/s).
    const char* Album;
    const char* Year;
    const char* BitRate;
    // Brings the tool's number to kbit/s. The WAV has 16000 bytes a second, and 16000 * 8 / 1000 =
    // 128. The MP3 has 128000 bits a second, and divided by 1000 that is 128 too.
    double ToKbps;
  } cases[] = {
      {wav, "Product", "DateCreated", "AvgBytesPerSec", 8.0 / 1000},
      {mp3, "Album", "Year", "AudioBitrate", 1.0 / 1000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    ASSERT_TRUE(Show(c.Path));
    ExpectRow("Title", c.Path, "Title");
    ExpectRow("Contributing artists", c.Path, "Artist");
    ExpectRow("Album", c.Path, c.Album);
    ExpectRow("Genre", c.Path, "Genre");
    // Only the year is shown: the WAV's full date "2019-05-01" is cut to "2019", while the MP3's
    // tag is just a year and stays as it is.
    EXPECT_EQ(Row("Year").toStdString(), Exiftool(c.Path, c.Year).substr(0, 4));
    EXPECT_EQ(Row("Length"), Clock(std::stod(Exiftool(c.Path, "Duration"))));
    EXPECT_EQ(Row("Bit rate"),
              QString("%1 kbps").arg(std::lround(std::stod(Exiftool(c.Path, c.BitRate)) * c.ToKbps)));
    // The file's words are text: never a link, never markup.
    for (const char* caption : {"Title", "Contributing artists"}) {
      QLabel* label = fPane.PropertyLabel(caption);
      ASSERT_NE(label, nullptr) << caption;
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
      EXPECT_FALSE(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    }
  }
  // The pane still shows the MP3, the last case. The tags in its title have to appear literally.
  EXPECT_EQ(Row("Title"), QString("Blue <b>Hour</b>"));

  const std::string avi = fFolder + "/clip.avi";
  test::WriteAvi(avi, 32, 24, 10, 25);
  ASSERT_TRUE(Show(avi));
  ExpectRow("Frame width", avi, "ImageWidth");
  ExpectRow("Frame height", avi, "ImageHeight");
  EXPECT_EQ(Row("Frame rate").toStdString(), Exiftool(avi, "FrameRate") + " frames/second");
  EXPECT_EQ(Row("Length"), Clock(std::stod(Exiftool(avi, "Duration"))));
  // 25 frames at 10 a second are 2.5 seconds, cut to 2. The fixed text also guards against Clock
  // and the pane being wrong in the same way.
  EXPECT_EQ(Row("Length"), QString("00:00:02"));
  EXPECT_FALSE(Row("Total bitrate").isEmpty());
  // Not a sound's rows.
  EXPECT_TRUE(Row("Bit rate").isEmpty());

  // A damaged file of a media kind still shows the common rows.
  const std::string broken = fFolder + "/broken.mp4";
  // The name says film, but no byte of the content does. Reading its details has to fail quietly:
  // the size is there and the length row is left out.
  std::ofstream(broken, std::ios::binary) << std::string(5000, '\x7f');
  ASSERT_TRUE(Show(broken));
  EXPECT_FALSE(Row("Size").isEmpty());
  EXPECT_TRUE(Row("Length").isEmpty());
}

TEST_F(PreviewDetailsTest, PictureDetailsEqualExiftools) {
  const std::string jpeg = fFolder + "/photo.jpg";
  const std::string png48 = fFolder + "/deep.png";
  const std::string gray = fFolder + "/gray.png";
  // The commands are joined by &&, so one failure makes the whole status non-zero. Unlike the test
  // with identify, this one fails rather than skips where the tools are missing.
  ASSERT_EQ(std::system(("convert -size 64x48 xc:red " + test::Quoted(jpeg) + " && convert -size 8x8 xc:red -depth 16 png48:" +
                         test::Quoted(png48) + " && convert -size 8x8 xc:gray -colorspace Gray -depth 8 png8:" +
                         test::Quoted(gray) +
                         " && exiftool -q -overwrite_original '-DateTimeOriginal=2021:03:04 05:06:07' -Make=Norvane "
                         "'-Model=Test Camera 1' -XMP:Rating=3 -IPTC:Keywords=alpha '-IPTC:Keywords=file:///usr/bin/xterm' " +
                         test::Quoted(jpeg))
                            .c_str()),
            0);
  ASSERT_TRUE(Show(jpeg));
  QString taken = QString::fromStdString(Exiftool(jpeg, "DateTimeOriginal"));
  // exiftool writes the date with colons. Replacing those at positions 4 and 7 turns "2021:03:04
  // 05:06:07" into "2021-03-04 05:06:07" and leaves the time alone.
  taken[4] = taken[7] = QLatin1Char('-');
  EXPECT_EQ(Row("Date taken"), taken);
  ExpectRow("Camera maker", jpeg, "Make");
  ExpectRow("Camera model", jpeg, "Model");
  // The picture has two keywords. Exiftool joins them with "; ", so the pane has to use the same
  // separator.
  ExpectRow("Keywords", jpeg, "Keywords");
  const int stars = std::stoi(Exiftool(jpeg, "Rating"));
  // Five stars in all, the filled ones first: a rating of 3 gives three filled and two hollow.
  EXPECT_EQ(Row("Rating"), QString(stars, QChar(0x2605)) + QString(5 - stars, QChar(0x2606)));
  EXPECT_EQ(fPane.PropertyLabel("Keywords")->textFormat(), Qt::PlainText);
  // Bits of a pixel: per sample times samples (PNG's colour type 0 is one
  // sample, 2 three, 3 a palette index, 4 two, 6 four).
  EXPECT_EQ(Row("Bit depth").toStdString(),
            std::to_string(std::stoi(Exiftool(jpeg, "BitsPerSample")) *
                           std::stoi(Exiftool(jpeg, "ColorComponents"))));
  for (const std::string& png : {png48, gray}) {
    SCOPED_TRACE(png);
    ASSERT_TRUE(Show(png));
    // Indexed by the PNG's colour type; 1 and 5 are no valid types and hold 0. The deep picture
    // gives 16 * 3 = 48 if it is stored as type 2. For the gray one, types 0 and 3 both count one
    // sample, so either gives its plain bit depth.
    const int samples[] = {1, 0, 3, 1, 2, 0, 4};
    EXPECT_EQ(Row("Bit depth").toStdString(),
              std::to_string(std::stoi(Exiftool(png, "BitDepth")) * samples[std::stoi(Exiftool(png, "ColorType"))]));
    // These pictures were given no date and no rating, so the rows have to be absent rather than
    // show an empty date or five hollow stars.
    EXPECT_TRUE(Row("Date taken").isEmpty());
    EXPECT_TRUE(Row("Rating").isEmpty());
  }
}

TEST_F(PreviewDetailsTest, DocumentDetailsEqualExiftools) {
  // Builds a package whose main part is a mere stub, since the rows under test come from the two
  // docProps parts. pMain sets what kind of document it is, and pCounts goes into app.xml
  // unescaped, so it has to be well-formed XML.
  const auto office = [&](const std::string& pPath, const std::string& pMain, const std::string& pCounts) {
    return test::WriteZip(
        pPath,
        {{"[Content_Types].xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
          "Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
         {"docProps/core.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cp:coreProperties "
          "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Plan</dc:title><dc:creator>Ada</dc:creator>"
          "<cp:lastModifiedBy>..\\..\\Grace</cp:lastModifiedBy><cp:keywords>alpha, beta</cp:keywords>"
          "<dc:description>First draft</dc:description></cp:coreProperties>"},
         {"docProps/app.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Properties "
          "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">" +
              pCounts + "</Properties>"},
         {pMain, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><x/>"}},
        false);
  };
  const std::string docx = fFolder + "/plan.docx";
  const std::string pptx = fFolder + "/plan.pptx";
  ASSERT_TRUE(office(docx, "word/document.xml", "<Pages>7</Pages>"));
  ASSERT_TRUE(office(pptx, "ppt/presentation.xml", "<Slides>4</Slides>"));
  for (const std::string& path : {docx, pptx}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(Show(path));
    ExpectRow("Title", path, "Title");
    ExpectRow("Author", path, "Creator");
    ExpectRow("Last saved by", path, "LastModifiedBy");
    ExpectRow("Keywords", path, "Keywords");
    ExpectRow("Comments", path, "Description");
    // Each kind has its own counter row, and the other one must be missing: a presentation has no
    // pages here, a text no slides.
    const bool slides = path == pptx;
    ExpectRow(slides ? "Slides" : "Pages", path, slides ? "Slides" : "Pages");
    EXPECT_TRUE(Row(slides ? "Pages" : "Slides").isEmpty());
    EXPECT_EQ(fPane.PropertyLabel("Last saved by")->textFormat(), Qt::PlainText);
  }
  // The loop ends with the presentation, so its rows are the ones still in the pane.
  EXPECT_EQ(Row("Slides"), QString("4"));

  // OpenDocument: the creator is the last one who saved, the initial
  // creator the author.
  const std::string odt = fFolder + "/plan.odt";
  // The final true stores the mimetype entry uncompressed, and it stands first in the list because
  // WriteZip treats just the first entry that way.
  ASSERT_TRUE(test::WriteZip(
      odt,
      {{"mimetype", "application/vnd.oasis.opendocument.text"},
       {"meta.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-meta "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><office:meta><meta:initial-creator>Ada</meta:initial-creator>"
        "<dc:creator>Grace</dc:creator><dc:description>Notes</dc:description>"
        "<meta:document-statistic meta:page-count=\"2\"/></office:meta></office:document-meta>"},
       {"content.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>"
        "<text:p>Hello</text:p></office:text></office:body></office:document-content>"}},
      true));
  ASSERT_TRUE(Show(odt));
  ExpectRow("Author", odt, "Initial-creator");
  // The tag "Creator" feeds a different row here than in the Office files above, where it is the
  // author.
  ExpectRow("Last saved by", odt, "Creator");
  ExpectRow("Comments", odt, "Description");
  EXPECT_EQ(Row("Pages"), QString("2"));
}

// Whether the page module is present is a matter of the program's folder, so it cannot be changed
// within this process. The test therefore starts a copy of itself from another folder and reads
// what that prints.
TEST_F(PreviewPresenterTest, WithoutThePageModuleAPdfShowsItsTextThroughTheContentSearchsReader) {
  // A copy of this program (a hard link) in a folder with the document
  // module but without the PDF page module.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string bin = fFolder + "/bin";
  std::filesystem::create_directories(bin);
  std::error_code error;
  // It has to be a hard link: the child's own /proc/self/exe then names the new folder, whereas a
  // symbolic link would be resolved back to the folder that has the page module. Hard links do not
  // cross file systems, hence the skip below.
  std::filesystem::create_hard_link(program, bin + "/test_app", error);
  if (error)
    GTEST_SKIP() << "no hard link of the test program here: " << error.message();
  const std::string programFolder = std::filesystem::path(program).parent_path().string();
  std::filesystem::create_symlink(programFolder + "/libnorvane-documents.so", bin + "/libnorvane-documents.so");
  // Makes sure that the module exists beside the real program. Otherwise the child would lack
  // nothing that this process has, and the comparison would mean nothing.
  ASSERT_TRUE(std::filesystem::exists(programFolder + "/libnorvane-pdfpreview.so"));
  const std::string pdf = fFolder + "/two.pdf";
  ASSERT_TRUE(test::WritePdf(pdf, {"First page words", "Second page"}));
  const std::string out = fFolder + "/child.out";
  // The switch is the child's argv[1] and the PDF its argv[2], where RunPdfWithoutPagesChild looks
  // for it. The output goes to a file because std::system returns only a status.
  const int status = std::system((test::Quoted(bin + "/test_app") + " --norvane-test-child=pdf-without-pages " +
                                  test::Quoted(pdf) + " > " + test::Quoted(out)).c_str());
  std::ifstream in(out);
  const std::string output{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(status, 0) << output;
  // Both pages' words have to be there: the text covers the whole document, while a page preview
  // would show only the first.
  EXPECT_NE(output.find("kind=text"), std::string::npos) << output;
  EXPECT_NE(output.find("First page words"), std::string::npos) << output;
  EXPECT_NE(output.find("Second page"), std::string::npos) << output;
  // Here, with the module beside the program, the page is shown.
  EXPECT_TRUE(PdfPagePreviewOnSystem());
  EXPECT_EQ(LoadPreviewContent(nullptr, pdf, QSize(200, 200), {}, CancellationToken().Get()).Kind,
            TPreviewContent::TKind::pkPdfPage);
}

} // namespace

/// Previews the PDF file argv[2] and prints the kind of preview and its text.
int test::RunPdfWithoutPagesChild(int argc, char** argv) {
  // A non-zero result, so that a wrong call fails the parent's check of the status rather than
  // passing as an empty preview.
  if (argc < 3)
    return 2;
  QCoreApplication application(argc, argv);
  // No item is given, so the file is read through its path alone.
  const TPreviewContent content =
      LoadPreviewContent(nullptr, argv[2], QSize(200, 200), {}, CancellationToken().Get());
  // The parent does not check this line, but it prints the whole output when one of its checks
  // fails, and there it tells whether the page module was found after all.
  std::cout << "pages-on-system=" << PdfPagePreviewOnSystem() << "\n";
  std::cout << "kind=" << (content.Kind == TPreviewContent::TKind::pkText ? "text" : "other") << "\n";
  std::cout << content.Text.toStdString() << std::endl;
  return 0;
}

namespace {

} // namespace
} // namespace norvane
