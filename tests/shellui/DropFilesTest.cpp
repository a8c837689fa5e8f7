// The drop-files target: dropped names stay inside their temporary folder,
// the folder is private and under the runtime folder, and its clean-up
// never follows a link planted in it.
#include "shellui/DropFiles.h"

#include "shell/VistrelControlHelper.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace norvane {
namespace {

// Each test gets its own folder under /tmp and an XDG_RUNTIME_DIR inside it, so a target's
// temporary files land where the test can inspect them. Drags are played by sending Qt events
// straight to a widget, without a pointer or a window system drag.
class DropFilesTest : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the six X's, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/norvane-drop-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr); // mode 0700, as a runtime folder is
    fRoot = pattern;
    // Copied before setenv below replaces the value, because the pointer from getenv need not
    // survive that call.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
      fOldRuntime = runtime;
    fRuntime = fRoot / "runtime";
    fs::create_directory(fRuntime);
    // create_directory is subject to the umask; setting 0700 explicitly makes the mode the same on
    // each machine.
    fs::permissions(fRuntime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", fRuntime.c_str(), 1);
    fWidget = std::make_unique<QWidget>();
    fWidget->resize(200, 100);
  }
  void TearDown() override {
    // Objects local to a test body are already destroyed here, so the widget outlives the targets
    // attached to it.
    fWidget.reset();
    if (fOldRuntime)
      ::setenv("XDG_RUNTIME_DIR", fOldRuntime->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    // The error_code overload reports a failed removal here instead of throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }

  /// Sends a drag enter and a drop of pUriList to the widget.
  void DragAndDrop(TVellDropFiles& pTarget, const std::string& pUriList, bool pDrop = true,
                   QWidget* pReceiver = nullptr) {
    QWidget* receiver = pReceiver ? pReceiver : fWidget.get();
    QMimeData data;
    // The list is set as raw text, not as QUrl objects, so escapes such as %2F and the CRLF line
    // ends are handed over exactly as written.
    data.setData("text/uri-list", QByteArray::fromStdString(pUriList));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent is synchronous: the handlers have run when it returns, which is why the event and
    // its data may live on the stack.
    QCoreApplication::sendEvent(receiver, &enter);
    fEnterAccepted = enter.isAccepted();
    if (!pDrop)
      return;
    // Qt passes a drop to the widget that took the enter, so the enter has to be sent first.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(receiver, &drop);
    (void)pTarget;
  }

  fs::path fRoot;
  fs::path fRuntime;
  // Empty when the variable was not set at all, which TearDown restores by unsetting it, as
  // opposed to set to an empty text.
  std::optional<std::string> fOldRuntime;
  std::unique_ptr<QWidget> fWidget;
  // The answer to the latest drag enter; each DragAndDrop overwrites it.
  bool fEnterAccepted = false;
};

/// A writer that puts the URI itself into the file, as a real transfer
/// would put the content.
uint32_t WriteUri(const std::string& pUri, const std::string& pPath, std::string&) {
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // 0 reports success.
  std::ofstream(pPath) << pUri;
  return 0;
}

TEST_F(DropFilesTest, DroppedNamesStayInsideTheirTemporaryFolder) {
  // The space in the name makes the test cover decoding: the URI carries %20, the reported path
  // must have the space back.
  const fs::path real = fRoot / "real file.txt";
  std::ofstream(real) << "real";
  // Held by pointer so that the test can destroy the target, and with it trigger the clean-up,
  // while it can still look at the folders.
  auto target = std::make_unique<TVellDropFiles>();
  target->SetControl(fWidget.get());
  target->SetVirtualFileWriter(&WriteUri);
  std::vector<std::string> seenAtEnter;
  target->OnDragEnter = [&](TVellDropFiles& pSender, uint32_t, QPoint, TVellDropEffect&) {
    seenAtEnter = pSender.DroppedFiles();
  };
  int drops = 0;
  target->OnDrop = [&](TVellDropFiles&, uint32_t, QPoint, TVellDropEffect&) { ++drops; };

  const std::string uris = "file://" + real.string() + "\r\n" +
                           "https://example.org/files/..%2F..%2F..%2Fetc%2Fevil.txt\r\n"
                           "https://example.org/files/..\r\n"
                           "sftp://host/a/%2E%2E\r\n"
                           "https://example.org/\r\n";
  std::string encoded = uris;
  // Each search restarts at the beginning, yet the loop ends because the inserted %20 contains no
  // space.
  for (size_t at; (at = encoded.find(' ')) != std::string::npos;)
    encoded.replace(at, 1, "%20");
  DragAndDrop(*target, encoded);
  EXPECT_TRUE(fEnterAccepted);
  EXPECT_EQ(drops, 1);

  const std::vector<std::string>& files = target->DroppedFiles();
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(seenAtEnter, files); // the names are known at enter already
  EXPECT_EQ(files[0], real.string());
  const fs::path tempRoot = target->TemporaryRoot();
  ASSERT_FALSE(tempRoot.empty());
  EXPECT_EQ(tempRoot.parent_path(), fRuntime / "norvane");
  struct stat info {};
  // lstat looks at the entry itself. A symbolic link standing there would show its own mode, 0777
  // on Linux, and fail the next check.
  ASSERT_EQ(::lstat(tempRoot.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The layout has two levels: the temporary root, one folder for the drag, and the files directly
  // in it.
  const fs::path dragFolder = fs::path(files[1]).parent_path();
  EXPECT_EQ(dragFolder.parent_path(), tempRoot);
  for (size_t i = 1; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const fs::path file(files[i]);
    // A slash left in a name would add a level and change the parent, so equality here shows that
    // the name is one component.
    EXPECT_EQ(file.parent_path(), dragFolder);
    EXPECT_NE(file.filename(), "..");
    EXPECT_NE(file.filename(), ".");
    EXPECT_TRUE(fs::is_regular_file(file)); // materialised at the drop
  }
  // Only the four URIs without a local path need a temporary file; the real file is not among
  // them.
  EXPECT_EQ(target->TempFiles().size(), 4u);
  EXPECT_FALSE(fs::exists("/etc/evil.txt"));

  // A link planted in the temporary folder: the clean-up removes the link
  // and leaves what it points to.
  const fs::path outside = fRoot / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  fs::create_directory_symlink(outside, dragFolder / "planted");
  target.reset();
  EXPECT_FALSE(fs::exists(tempRoot));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(DropFilesTest, WithoutTemporaryFilesOnlyRealPathsAreReported) {
  const fs::path real = fRoot / "a.txt";
  std::ofstream(real) << "a";
  TVellDropFiles target;
  target.SetControl(fWidget.get());
  target.SetUseTemporaryFiles(false);
  // Stops after the enter, which is enough to fill DroppedFiles: the web address has no local path
  // and is left out.
  DragAndDrop(target, "file://" + real.string() + "\r\nhttps://example.org/b.txt\r\n", false);
  EXPECT_EQ(target.DroppedFiles(), std::vector<std::string>{real.string()});
  EXPECT_TRUE(target.TemporaryRoot().empty());

  // A drag without any file is not taken.
  DragAndDrop(target, "https://example.org/b.txt\r\n", false);
  EXPECT_FALSE(fEnterAccepted);
}

TEST_F(DropFilesTest, AListTakesTheDropOnItsViewport) {
  const fs::path real = fRoot / "a.txt";
  std::ofstream(real) << "a";
  // Declared before the target, so the target is destroyed first while its control still exists.
  QListWidget list;
  TVellDropFiles target;
  target.SetControl(&list);
  int drops = 0;
  target.OnDrop = [&](TVellDropFiles&, uint32_t, QPoint, TVellDropEffect&) { ++drops; };
  // A scroll area receives drags on its viewport, although SetControl was given the list itself.
  DragAndDrop(target, "file://" + real.string() + "\r\n", true, list.viewport());
  EXPECT_TRUE(fEnterAccepted);
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(target.DroppedFiles(), std::vector<std::string>{real.string()});
}

TEST_F(DropFilesTest, AFailedTransferIsNotReportedAsAFile) {
  TVellDropFiles target;
  target.SetControl(fWidget.get());
  // A result other than 0 means failure, and the text set here becomes the second half of the
  // DropErrors entry, after the URI and a colon.
  target.SetVirtualFileWriter([](const std::string&, const std::string&, std::string& pText) {
    pText = "host unreachable";
    return 1232u;
  });
  int drops = 0;
  target.OnDrop = [&](TVellDropFiles&, uint32_t, QPoint, TVellDropEffect&) { ++drops; };
  DragAndDrop(target, "https://example.org/b.txt\r\n");
  EXPECT_TRUE(target.DroppedFiles().empty());
  // With the only file failed, nothing is left to report and OnDrop is not called.
  EXPECT_EQ(drops, 0);
  ASSERT_EQ(target.DropErrors().size(), 1u);
  EXPECT_EQ(target.DropErrors()[0], "https://example.org/b.txt: host unreachable");
}

TEST(DropFilesNames, ANameIsOneSafeComponent) {
  struct TCase {
    const char* Name;
    const char* Expected;
  };
  // Separators of both kinds become underscores while dots inside a longer name stay:
  // ../../etc/passwd gives .._.._etc_passwd. Only a name made up of "." or ".." loses its dots,
  // and an empty one gets a fixed text.
  const TCase cases[] = {
      {"..", "__"},
      {".", "_"},
      {"a/b", "a_b"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"", "Dropped item"},
      {"report.pdf", "report.pdf"},
      {"back\\slash", "back_slash"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string name = TVellDropFiles::SanitizeName(test.Name);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name, "..");
    EXPECT_NE(name, ".");
    EXPECT_EQ(name, test.Expected);
  }
  // 255 bytes is the usual limit for one file name on Linux, so a name of 300 has to be shortened.
  EXPECT_LE(TVellDropFiles::SanitizeName(std::string(300, 'x')).size(), 255u);
}

} // namespace
} // namespace norvane
