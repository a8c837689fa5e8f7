// The preview pane of the main window, offscreen: the focused result shows
// its preview there, whether it was clicked, reached with the arrow keys or
// given the focus by F3; text files show their start, images show as
// images, in a walked folder and in an NTFS image that is not mounted
// (whose files are read from the image itself); a PDF shows its first page
// and page count (as pdfinfo and pdftoppm see them), DOCX, ODT and UTF-16
// text files their text with the search's hits marked, and the details
// equal stat's; a mounted drive's root shows the drive as df sees it, the
// pane's header is the item's path label, which opens it, and a file without
// a previewer of its own shows the desktop's thumbnail of it.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/PreviewPresenter.h"
#include "app/ResultListPresenter.h"
#include "searchui/CustomStyleDropdown.h"
#include "services/Localization.h"
#include "settings/OptionsFilters.h"
#include "shell/Thumbnail.h"
#include "shellui/PathLabel.h"
#include "shellui/ThumbnailImage.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/app/PreviewDriveFacts.h"
#include "tests/app/PreviewFixtures.h"
#include "tests/support/TestPaths.h"
#include "ui/Style.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QRegularExpression>
#include <QSplitter>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

class MainWindowPreviewTest : public test::TMainWindowTest {
protected:
  MainWindowPreviewTest() : TMainWindowTest("norvane-mainwin-preview") {}

  /// hello.txt, a copy of the project's README, a PNG and a JPEG in pFolder.
  void WriteFiles(const std::string& pFolder) {
    fs::create_directories(pFolder);
    std::ofstream(pFolder + "/hello.txt") << "Hello, preview!\n";
    fs::copy_file(test::SourceDir() + "/README.md", pFolder + "/README.md");
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(QString::fromStdString(pFolder + "/picture.png")));
    ASSERT_TRUE(picture.save(QString::fromStdString(pFolder + "/photo.jpg")));
  }

  /// Opens the window over pLocation, searches pQuery and waits for pCount
  /// rows.
  void SearchFor(const std::string& pLocation, const std::string& pQuery, size_t pCount) {
    fOptions->SetSearchPaths({pLocation});
    TMainForm& window = MakeWindow();
    window.resize(1200, 700);
    window.HandleCommandLine("");
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(DriveUntil([&] {
      return window.DriveListPresenter()->GetSearchPaths() == std::vector<std::string>{pLocation};
    }));
    window.SearchComboBox()->SetEditFocus();
    window.SearchComboBox()->SetText(pQuery);
    QTest::keyClick(window.SearchComboBox()->EditField(), Qt::Key_Return);
    ASSERT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && ListedPaths().size() == pCount; }))
        << ListedPaths().size() << " rows";
  }

  TVirtualNode* NodeOf(const std::string& pName) {
    TVirtualStringTreeEx& tree = *fWindow->SearchResultList();
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
      if (auto item = fWindow->ResultListPresenter()->ItemOfNode(node))
        if (item->GetObjectName() == pName)
          return node;
    return nullptr;
  }
  std::string FocusedName() {
    TVirtualStringTreeEx& tree = *fWindow->SearchResultList();
    auto item = fWindow->ResultListPresenter()->ItemOfNode(tree.FocusedNode());
    return item ? item->GetObjectName() : std::string();
  }
  void ClickRow(const std::string& pName) {
    TVirtualStringTreeEx& tree = *fWindow->SearchResultList();
    TVirtualNode* node = NodeOf(pName);
    ASSERT_NE(node, nullptr) << pName;
    tree.ScrollIntoView(node, false);
    const QRect rect = tree.GetDisplayRect(node, 0);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_EQ(FocusedName(), pName);
  }

  /// Waits until the pane shows the preview of pName: its start of text
  /// pText, or an image when pText is empty.
  bool ShowsPreviewOf(const std::string& pName, const std::string& pText) {
    TPreviewPane& pane = *fWindow->Preview();
    return DriveUntil([&] {
      if (pane.IsLoading() || pane.TitleText() != QString::fromStdString(pName))
        return false;
      return pText.empty() ? pane.ShowsImage() && !pane.ShownImage().isNull()
                           : pane.PreviewText().startsWith(QString::fromStdString(pText));
    });
  }
  std::string PaneState() {
    TPreviewPane& pane = *fWindow->Preview();
    return pane.TitleText().toStdString() + ": " + pane.PreviewText().left(120).toStdString();
  }

  std::string ReadmeStart() {
    std::ifstream readme(test::SourceDir() + "/README.md");
    std::string line;
    std::getline(readme, line);
    return line;
  }
};

TEST_F(MainWindowPreviewTest, TheFocusedResultOfAFolderShowsByMouseArrowKeysAndF3) {
  const std::string folder = fRoot + "/data";
  WriteFiles(folder);
  SearchFor(folder + "/", "hello.txt OR README.md OR picture.png OR photo.jpg", 4);
  TPreviewPane& pane = *fWindow->Preview();
  EXPECT_EQ(pane.PreviewText(), QString("Select a result to see its preview."));

  // F3 from the field: the first row gets the focus, and its preview shows.
  QTest::keyClick(fWindow->SearchComboBox()->EditField(), Qt::Key_F3);
  ASSERT_FALSE(fWindow->SearchFieldHasFocus());
  const std::string first = FocusedName();
  ASSERT_FALSE(first.empty());
  auto expected = [&](const std::string& pName) {
    if (pName == "hello.txt")
      return std::string("Hello, preview!");
    if (pName == "README.md")
      return ReadmeStart();
    return std::string(); // an image
  };
  EXPECT_TRUE(ShowsPreviewOf(first, expected(first))) << PaneState();

  // Every row by the mouse.
  for (const char* name : {"hello.txt", "README.md", "picture.png", "photo.jpg"}) {
    SCOPED_TRACE(name);
    ClickRow(name);
    EXPECT_TRUE(ShowsPreviewOf(name, expected(name))) << PaneState();
  }
  // And with the arrow keys, up and down.
  ClickRow("hello.txt");
  ASSERT_TRUE(ShowsPreviewOf("hello.txt", expected("hello.txt")));
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Up, Qt::Key_Down}) {
    QTest::keyClick(fWindow->SearchResultList(), key);
    const std::string name = FocusedName();
    EXPECT_TRUE(ShowsPreviewOf(name, expected(name))) << name << " — " << PaneState();
  }
}

TEST_F(MainWindowPreviewTest, FilesOfAnNtfsImageThatIsNotMountedShowFromTheImage) {
  const std::string files = fRoot + "/files";
  WriteFiles(files);
  const std::string image = fRoot + "/disk.img";
  std::string command =
      "truncate -s 16M '" + image + "' && mkntfs -F -q -f '" + image + "' >/dev/null 2>&1";
  for (const char* name : {"hello.txt", "README.md", "picture.png", "photo.jpg"})
    command +=
        " && ntfscp -q '" + image + "' '" + files + "/" + name + "' " + name + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    GTEST_SKIP() << "mkntfs or ntfscp missing (ntfs-3g)";
  fs::remove_all(files);

  SearchFor("vdisk:" + image, "hello.txt OR README.md OR picture.png OR photo.jpg", 4);
  for (const char* name : {"hello.txt", "README.md", "picture.png", "photo.jpg"}) {
    SCOPED_TRACE(name);
    ClickRow(name);
    const std::string text = std::string(name) == "hello.txt"   ? "Hello, preview!"
                             : std::string(name) == "README.md" ? ReadmeStart()
                                                                : "";
    EXPECT_TRUE(ShowsPreviewOf(name, text)) << PaneState();
  }
}

// The files of an ISO image are taken out of the image for the preview:
// the text shown is the file's as bsdtar extracts it, and a PDF shows its
// pages.
TEST_F(MainWindowPreviewTest, FilesOfAnIsoImageShowFromTheImage) {
  if (std::system("command -v xorriso >/dev/null 2>&1 && command -v bsdtar >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xorriso or bsdtar is missing";
  const auto run = [](const std::string& pCommand) { return std::system(pCommand.c_str()); };
  const std::string disc = fRoot + "/disc";
  fs::create_directories(disc + "/Notes du projet");
  std::ofstream(disc + "/Notes du projet/minutes.txt") << "Minutes of the meeting\nsecond line\n";
  ASSERT_TRUE(test::WritePdf(disc + "/three.pdf", {"Page one", "Two", "Three"}));
  const std::string iso = fRoot + "/disc.iso";
  ASSERT_EQ(run("xorriso -as mkisofs -quiet -R -J -o " + test::Quoted(iso) + " " +
                  test::Quoted(disc) + " >/dev/null 2>&1"),
            0);
  const std::string extracted = fRoot + "/extracted";
  fs::create_directories(extracted);
  ASSERT_EQ(run("bsdtar -xf " + test::Quoted(iso) + " -C " + test::Quoted(extracted)), 0);
  fs::remove_all(disc);
  std::ifstream in(extracted + "/Notes du projet/minutes.txt", std::ios::binary);
  const std::string minutes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(minutes.empty());

  SearchFor("vdisk:" + iso, "minutes.txt OR three.pdf", 2);
  TPreviewPane& pane = *fWindow->Preview();
  ClickRow("minutes.txt");
  ASSERT_TRUE(ShowsPreviewOf("minutes.txt", "Minutes of the meeting")) << PaneState();
  EXPECT_EQ(pane.PreviewText(), QString::fromStdString(minutes));
  ClickRow("three.pdf");
  ASSERT_TRUE(DriveUntil([&] {
    return !pane.IsLoading() && pane.TitleText() == "three.pdf" && pane.ShowsPdfPage();
  })) << PaneState();
  EXPECT_EQ(pane.PageCountText(), QString("Page 1 of 3"));
}

TEST_F(MainWindowPreviewTest, DocumentsPdfPagesAndUtf16TextShowWithTheSearchsHitsAndStatsDetails) {
  const std::string folder = fRoot + "/docs";
  fs::create_directories(folder);
  ASSERT_TRUE(test::WriteDocx(folder + "/report.docx",
                              {"The orchard report", "Apples of the orchard", "End"}));
  ASSERT_TRUE(test::WriteOdt(folder + "/notes.odt", {"Notes on the orchard", "Pears"}));
  ASSERT_TRUE(test::WritePdf(folder + "/three.pdf", {"Page one: the orchard", "Two", "Three"}));
  const std::string source = folder + "/source.utf8";
  std::ofstream(source, std::ios::binary) << "Grüße aus dem orchard — 你好\n";
  ASSERT_EQ(std::system(("iconv -f UTF-8 -t UTF-16 " + test::Quoted(source) + " > " +
                         test::Quoted(folder + "/wide.txt")).c_str()),
            0);
  std::ifstream in(source, std::ios::binary);
  const QString sourceText = QString::fromStdString({std::istreambuf_iterator<char>(in), {}});
  fs::remove(source);

  SearchFor(folder + "/", "content:orchard", 4);
  TPreviewPane& pane = *fWindow->Preview();
  const auto loaded = [&](const std::string& pName) {
    return DriveUntil([&] {
      return !pane.IsLoading() && pane.TitleText() == QString::fromStdString(pName) &&
             !pane.Properties().empty();
    });
  };
  for (const char* name : {"report.docx", "notes.odt", "wide.txt"}) {
    SCOPED_TRACE(name);
    ClickRow(name);
    ASSERT_TRUE(loaded(name)) << PaneState();
    const QString text = pane.PreviewText();
    if (std::string(name) == "wide.txt")
      EXPECT_EQ(text, sourceText);
    EXPECT_TRUE(text.contains("orchard")) << text.toStdString();
    const std::vector<TTextHit> marked = pane.MarkedHits();
    ASSERT_EQ(marked.size(), static_cast<size_t>(text.count("orchard")));
    for (const TTextHit& hit : marked)
      EXPECT_EQ(text.mid(hit.Start, hit.Length), QString("orchard"));
  }

  ClickRow("three.pdf");
  ASSERT_TRUE(loaded("three.pdf")) << PaneState();
  ASSERT_TRUE(pane.ShowsPdfPage()) << PaneState();
  // pdfinfo's page count, and pdftoppm's picture of page 1 at the same size.
  const std::string pdf = folder + "/three.pdf";
  const std::string info = fRoot + "/pdfinfo.out";
  ASSERT_EQ(std::system(("pdfinfo " + test::Quoted(pdf) + " > " + test::Quoted(info)).c_str()), 0);
  std::string pages;
  for (std::ifstream infoIn(info); std::getline(infoIn, pages);)
    if (pages.starts_with("Pages:"))
      break;
  const QString count = QString::fromStdString(pages).remove("Pages:").trimmed();
  EXPECT_EQ(pane.PageCountText(), QString("Page 1 of %1").arg(count));
  EXPECT_EQ(count, QString("3"));
  const QImage shown = pane.ShownImage().convertToFormat(QImage::Format_Grayscale8);
  ASSERT_FALSE(shown.isNull());
  const std::string ppm = fRoot + "/page";
  ASSERT_EQ(std::system(("pdftoppm -png -f 1 -l 1 -singlefile -scale-to-x " +
                         std::to_string(shown.width()) + " -scale-to-y " +
                         std::to_string(shown.height()) + " " + test::Quoted(pdf) + " " +
                         test::Quoted(ppm)).c_str()),
            0);
  const QImage reference =
      QImage(QString::fromStdString(ppm + ".png")).convertToFormat(QImage::Format_Grayscale8);
  ASSERT_EQ(reference.size(), shown.size());
  int64_t difference = 0;
  int64_t ink = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      difference += std::abs(qGray(shown.pixel(x, y)) - qGray(reference.pixel(x, y)));
      ink += 255 - qGray(reference.pixel(x, y));
    }
  // The same page: the pictures differ by far less than the page's ink.
  EXPECT_LT(difference * 4, ink) << difference << " of " << ink;
  EXPECT_TRUE(pane.SnippetText().contains("orchard")) << pane.SnippetText().toStdString();
  EXPECT_EQ(pane.PropertyValue("Pages"), QString("3"));

  // The details of what is shown equal stat's.
  const std::string statOut = fRoot + "/stat.out";
  ASSERT_EQ(std::system(("stat -c '%s %Y' " + test::Quoted(pdf) + " > " + test::Quoted(statOut)).c_str()), 0);
  int64_t size = 0, modified = 0;
  std::ifstream(statOut) >> size >> modified;
  EXPECT_EQ(pane.PropertyValue("Size").remove(QRegularExpression("[^0-9]")), QString::number(size));
  EXPECT_EQ(pane.PropertyValue("Last Modified"),
            QDateTime::fromSecsSinceEpoch(modified).toString("yyyy-MM-dd HH:mm:ss"));
  EXPECT_EQ(pane.PropertyValue("Folder Path"), QString::fromStdString(folder));
}

TEST_F(MainWindowPreviewTest, APreviewClosedByItsSplitterWhileEmptyOpensTo240PixelsForAResult) {
  const std::string folder = fRoot + "/data";
  WriteFiles(folder);
  SearchFor(folder + "/", "hello.txt", 1);
  auto* splitter = fWindow->findChild<QSplitter*>("RightSplitter");
  ASSERT_NE(splitter, nullptr);
  QWidget* side = fWindow->PreviewPane();
  ASSERT_EQ(splitter->indexOf(side), 1);
  const int total = splitter->sizes()[0] + splitter->sizes()[1];
  splitter->setSizes({total, 0});
  ASSERT_EQ(splitter->sizes()[1], 0) << "the splitter closes the pane";
  ClickRow("hello.txt");
  ASSERT_TRUE(ShowsPreviewOf("hello.txt", "Hello, preview!")) << PaneState();
  EXPECT_EQ(splitter->sizes()[1], ScaleToControlDpi(side, 240));
  EXPECT_EQ(splitter->sizes()[0] + splitter->sizes()[1], total);
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

/// What a command prints, without its last line break.
std::string PrintedBy(const std::string& pCommand) {
  int status = 0;
  return test::CommandOutput(pCommand, status);
}

/// The desktop's opener stands in: a script named xdg-open first on PATH
/// (until the end of the test) that notes each path it is asked to open.
class TNotingOpener {
public:
  explicit TNotingOpener(const std::string& pRoot)
      : fLog(pRoot + "/opened.log"), fPath(std::getenv("PATH") ? std::getenv("PATH") : "") {
    const std::string bin = pRoot + "/bin";
    fs::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << fLog << "'\n";
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    ::setenv("PATH", (bin + ":" + fPath).c_str(), 1);
  }
  ~TNotingOpener() { ::setenv("PATH", fPath.c_str(), 1); }
  TNotingOpener(const TNotingOpener&) = delete;
  TNotingOpener& operator=(const TNotingOpener&) = delete;
  /// The paths opened so far, one a line.
  std::string Opened() const { return PrintedBy("cat '" + fLog + "' 2>/dev/null"); }

private:
  const std::string fLog;
  const std::string fPath;
};

TEST_F(MainWindowPreviewTest, AMountedDrivesRootShowsTheDriveAsDfSeesIt) {
  const std::string folder = fRoot + "/data";
  const std::string point = folder + "/Volume";
  fs::create_directories(point);
  if (std::system(("mount -t tmpfs -o size=8m norvane-test '" + point + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no permission to mount a tmpfs here";
  struct TUnmount {
    std::string Point;
    ~TUnmount() { (void)std::system(("umount '" + Point + "'").c_str()); }
  } unmount{point};
  std::ofstream(point + "/inside.txt") << std::string(300000, 'v');
  fOptions->GetFilterOptions()->SetIncludeFolders(true);
  SearchFor(folder + "/", "Volume", 1);
  ClickRow("Volume");
  TPreviewPane& pane = *fWindow->Preview();
  ASSERT_TRUE(DriveUntil([&] { return !pane.PropertyValue("File system").isEmpty(); }))
      << PaneState();
  test::ExpectDriveFactsAsDf(pane, point);
  EXPECT_EQ(pane.PropertyValue("Name"), QString("Volume"));
  // The header names the drive's folder, with its whole path as the hint.
  EXPECT_EQ(pane.Header()->Path(), point);
  EXPECT_EQ(pane.TitleText(), QString("Volume"));
}

TEST_F(MainWindowPreviewTest, ThePanesHeaderIsTheResultsPathLabelAndADoubleClickOpensIt) {
  const std::string folder = fRoot + "/data";
  WriteFiles(folder);
  const TNotingOpener opener(fRoot);
  SearchFor(folder + "/", "hello.txt", 1);
  ClickRow("hello.txt");
  ASSERT_TRUE(ShowsPreviewOf("hello.txt", "Hello, preview!")) << PaneState();
  TVellPathLabel& header = *fWindow->Preview()->Header();
  EXPECT_EQ(header.Path(), folder + "/hello.txt");
  EXPECT_EQ(header.DisplayPath(), "hello.txt");
  EXPECT_TRUE(header.isVisible());
  QTest::mouseDClick(&header, Qt::LeftButton, {}, header.rect().center());
  EXPECT_TRUE(DriveUntil([&] { return opener.Opened() == folder + "/hello.txt"; })) << opener.Opened();
}

TEST_F(MainWindowPreviewTest, TheDetailsFolderLinkIsOneStopOfTheTabKeyAndEnterOpensTheFolder) {
  const std::string folder = fRoot + "/data";
  WriteFiles(folder);
  const TNotingOpener opener(fRoot);
  SearchFor(folder + "/", "hello.txt", 1);
  ClickRow("hello.txt");
  ASSERT_TRUE(ShowsPreviewOf("hello.txt", "Hello, preview!")) << PaneState();
  ASSERT_EQ(fWindow->Preview()->PropertyValue("Folder Path"), QString::fromStdString(folder));
  auto press = [](int pKey, Qt::KeyboardModifiers pModifiers = {}) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, static_cast<Qt::Key>(pKey), pModifiers);
    QCoreApplication::processEvents();
  };
  auto onTheLink = [&] {
    QWidget* focus = QApplication::focusWidget();
    return focus && focus->objectName() == "PreviewPropertyValue" &&
           focus->accessibleName() == QString::fromStdString(folder);
  };
  fWindow->Preview()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(DriveUntil([&] { return QApplication::focusWidget() == fWindow->Preview(); }));
  press(Qt::Key_Tab);
  EXPECT_TRUE(onTheLink());
  // The next press leaves the link, the way back comes to it again.
  press(Qt::Key_Tab);
  EXPECT_FALSE(onTheLink()) << "Tab stays on the folder link";
  press(Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_TRUE(onTheLink());
  press(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), fWindow->Preview());
  press(Qt::Key_Tab);
  ASSERT_TRUE(onTheLink());
  press(Qt::Key_Return);
  EXPECT_TRUE(DriveUntil([&] { return opener.Opened() == folder; })) << opener.Opened();
}

TEST_F(MainWindowPreviewTest, FilesWithoutAPreviewerOfTheirOwnShowTheDesktopsThumbnail) {
  if (std::system("command -v gdk-pixbuf-thumbnailer >/dev/null && command -v convert >/dev/null") != 0)
    GTEST_SKIP() << "gdk-pixbuf-thumbnailer or imagemagick is missing (scripts/install-deps)";
  const std::string folder = fRoot + "/media";
  fs::create_directories(folder);
  // A picture the program's own readers cannot read (TGA), which the
  // desktop's gdk-pixbuf-thumbnailer can; a font, which a thumbnailer of the
  // user's data folder makes a picture of; and bytes nothing reads.
  ASSERT_EQ(std::system(("convert -size 300x150 xc:#336699 '" + folder + "/scan.tga'").c_str()), 0);
  std::string binary(4096, '\0');
  for (size_t i = 0; i < binary.size(); ++i)
    binary[i] = static_cast<char>(i * 7 % 256);
  std::ofstream(folder + "/font.ttf", std::ios::binary) << binary;
  std::ofstream(folder + "/data.bin", std::ios::binary) << binary;
  const std::string data = fRoot + "/share";
  fs::create_directories(data + "/thumbnailers");
  const std::string sample = fRoot + "/font-sample.png";
  ASSERT_EQ(std::system(("convert -size 128x64 xc:#2E9A44 '" + sample + "'").c_str()), 0);
  const std::string maker = fRoot + "/font-maker";
  std::ofstream(maker) << "#!/bin/sh\ncp '" << sample << "' \"$2\"\n";
  fs::permissions(maker, fs::perms::owner_all);
  std::ofstream(data + "/thumbnailers/font.thumbnailer")
      << "[Thumbnailer Entry]\nExec=" << maker << " %i %o %s\nMimeType=font/ttf;\n";
  const char* oldData = std::getenv("XDG_DATA_HOME");
  const std::string keptData = oldData ? oldData : "";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  TVellThumbnailExtractor::SetCacheFolder(fRoot + "/thumbnails");
  struct TRestore {
    std::string Data;
    bool Had;
    ~TRestore() {
      TVellThumbnailExtractor::SetCacheFolder({});
      if (Had)
        ::setenv("XDG_DATA_HOME", Data.c_str(), 1);
      else
        ::unsetenv("XDG_DATA_HOME");
    }
  } restore{keptData, oldData != nullptr};

  SearchFor(folder + "/", "scan.tga OR font.ttf OR data.bin", 3);
  TPreviewPane& pane = *fWindow->Preview();
  // The colour of the picture's middle: the one each file's thumbnail has.
  const auto middle = [&] {
    const QImage picture = pane.Thumbnail()->Picture();
    return picture.isNull() ? QColor() : picture.pixelColor(picture.width() / 2, picture.height() / 2);
  };
  struct TCase {
    const char* Name;
    QColor Colour;
  };
  for (const TCase& c : {TCase{"scan.tga", QColor(0x33, 0x66, 0x99)}, TCase{"font.ttf", QColor(0x2E, 0x9A, 0x44)}}) {
    ClickRow(c.Name);
    ASSERT_TRUE(DriveUntil([&] {
      return pane.TitleText() == QString::fromLatin1(c.Name) && !pane.IsLoading();
    })) << PaneState();
    EXPECT_TRUE(pane.ShowsThumbnail()) << c.Name << ": " << PaneState();
    const QColor shown = middle();
    EXPECT_LE(std::abs(shown.red() - c.Colour.red()) + std::abs(shown.green() - c.Colour.green()) +
                  std::abs(shown.blue() - c.Colour.blue()),
              6)
        << c.Name << " shows " << shown.name().toStdString();
    // Fitted into the pane.
    EXPECT_LE(pane.Thumbnail()->Picture().width(), pane.Thumbnail()->width()) << c.Name;
  }
  ClickRow("data.bin");
  ASSERT_TRUE(DriveUntil([&] { return pane.TitleText() == QString("data.bin") && !pane.IsLoading(); }))
      << PaneState();
  EXPECT_FALSE(pane.ShowsThumbnail());
  EXPECT_EQ(pane.PreviewText(), QString("No preview for this file type.\n4096 bytes"));
}

/// shared-mime-info's description, in pLanguage, of the type whose glob is
/// pGlob ("*.csv"), as its XML file has it.
std::string SharedMimeInfoComment(const std::string& pGlob, const std::string& pLanguage) {
  const std::string command =
      "python3 -c \"import sys, xml.etree.ElementTree as E\n"
      "n = {'m': 'http://www.freedesktop.org/standards/shared-mime-info'}\n"
      "lang = '{http://www.w3.org/XML/1998/namespace}lang'\n"
      "for t in E.parse('/usr/share/mime/packages/freedesktop.org.xml').getroot()"
      ".findall('m:mime-type', n):\n"
      "  if any(g.get('pattern') == sys.argv[1] for g in t.findall('m:glob', n)):\n"
      "    print([c.text for c in t.findall('m:comment', n) if c.get(lang) == sys.argv[2]][0])\n"
      "    break\" '" +
      pGlob + "' '" + pLanguage + "'";
  int status = 0;
  std::string text = test::CommandOutput(command, status);
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

// The pane's type of a file is the desktop's description of its type in
// the program's language, as shared-mime-info writes it: "CSV-Dokument" in
// German, "Документ CSV" in Russian, also after the language was switched.
TEST_F(MainWindowPreviewTest, TheTypeOfAFileIsTheDesktopsDescriptionInTheProgramsLanguage) {
  struct TLanguageScope {
    ~TLanguageScope() { TLocalization::SetCurrentLanguage("en"); }
  } language;
  const std::string folder = fRoot + "/data";
  fs::create_directories(folder);
  std::ofstream(folder + "/report.csv") << "a,b\n1,2\n";
  TLocalization::SetCurrentLanguage("de");
  SearchFor(folder + "/", "report", 1);
  for (const std::string code : {"de", "ru"}) {
    TLocalization::SetCurrentLanguage(code);
    const std::string expected = SharedMimeInfoComment("*.csv", code);
    ASSERT_FALSE(expected.empty()) << code;
    ClickRow("report.csv");
    TPreviewPane& pane = *fWindow->Preview();
    const QString type = QString::fromStdString(TLocalization::TranslateText("Type"));
    EXPECT_TRUE(DriveUntil([&] {
      return pane.PropertyValue(type).toStdString() == expected;
    })) << code << ": " << pane.PropertyValue(type).toStdString() << " for " << expected;
  }
}

} // namespace
} // namespace norvane
