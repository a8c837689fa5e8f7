// The preview presenter follows the shown file's root: a change of that file
// shows it again after the merging delay (on the fake clock), a change of
// another item does nothing, a removal clears the pane at once; a gone file
// shows as nothing, and disposal ends the subscription.
#include "app/PreviewPresenter.h"

#include "tests/presenters/PresenterTestSupport.h"

#include <QImage>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using test::ItemOf;
using test::TCountingRoot;
using TItem = std::shared_ptr<IHierarchicalObject>;

class PreviewPresenterTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvane-preview-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fFolder = pattern;
    fRoot = std::make_shared<TCountingRoot>(fFolder);
    fFile = ItemOf(fRoot, fFolder + "/notes.txt");
    Write("first version");
  }
  void TearDown() override {
    fPresenter->Dispose();
    std::error_code error;
    std::filesystem::remove_all(fFolder, error);
  }
  void Write(const std::string& pText) {
    std::ofstream(fFolder + "/notes.txt", std::ios::binary | std::ios::trunc) << pText;
  }
  /// Runs the GUI thread until the pane shows what a worker read.
  bool Loaded() {
    return fGui.Dispatcher().ProcessUntil([&] { return !fPane.IsLoading(); }, 60000);
  }
  /// The root tells of a change from its own thread, as a scan or a watch.
  void Notify(const TItem& pItem, TElementOperation pOperation) {
    std::thread([&] { fRoot->NotifyObservers(pItem, pOperation); }).join();
  }

  test::TDrivenGuiThread fGui;
  TPreviewPane fPane;
  std::shared_ptr<TPreviewPresenter> fPresenter =
      std::make_shared<TPreviewPresenter>(fPane, nullptr);
  std::string fFolder;
  std::shared_ptr<TCountingRoot> fRoot;
  TItem fFile;
};

TEST_F(PreviewPresenterTest, AChangeTheRootReportsOfTheShownFileShowsItAgain) {
  fPresenter->Update(fFile, TUpdateLevel::ualFull);
  EXPECT_EQ(fPane.TitleText(), QString("notes.txt"));
  ASSERT_TRUE(Loaded());
  EXPECT_EQ(fPane.PreviewText(), QString("first version"));
  EXPECT_EQ(fRoot->Observers(), 1u);

  Write("second version");
  Notify(ItemOf(fRoot, fFolder + "/other.txt"), TElementOperation::tvoChanged);
  fGui.Advance(1000);
  EXPECT_FALSE(fPane.IsLoading()) << "another item's change";
  EXPECT_EQ(fPane.PreviewText(), QString("first version")) << "another item's change";

  Notify(fFile, TElementOperation::tvoChanged);
  fGui.Advance(499);
  EXPECT_EQ(fPane.PreviewText(), QString("first version")) << "within the merging delay";
  fGui.Advance(1);
  ASSERT_TRUE(Loaded());
  EXPECT_EQ(fPane.PreviewText(), QString("second version"));

  Notify(fFile, TElementOperation::tvoRemove);
  fGui.Pump();
  EXPECT_EQ(fPresenter->GetCurrentObject(), nullptr);
  EXPECT_EQ(fPane.TitleText(), QString("Preview"));
  EXPECT_EQ(fRoot->Observers(), 0u);
}

TEST_F(PreviewPresenterTest, AFileOfADisposedRootShowsAsNothingAndDisposeEndsTheSubscription) {
  fPresenter->Update(fFile, TUpdateLevel::ualFull);
  ASSERT_EQ(fRoot->Observers(), 1u);
  fPresenter->Dispose();
  EXPECT_EQ(fRoot->Observers(), 0u);
  EXPECT_EQ(fPane.TitleText(), QString("Preview"));

  auto presenter = std::make_shared<TPreviewPresenter>(fPane, nullptr);
  fRoot->Dispose();
  presenter->Update(fFile, TUpdateLevel::ualFull);
  EXPECT_EQ(presenter->GetCurrentObject(), nullptr);
  EXPECT_EQ(fPane.TitleText(), QString("Preview"));
  presenter->Dispose();
}

TEST_F(PreviewPresenterTest, TheFileIsReadOnAWorkerAndANewerObjectDropsTheOlderOnesResult) {
  const TItem other = ItemOf(fRoot, fFolder + "/other.txt");
  std::ofstream(fFolder + "/other.txt") << "the other file";
  fPresenter->Update(fFile, TUpdateLevel::ualFull);
  // The GUI thread did not read: what a worker read waits for it.
  EXPECT_TRUE(fPane.IsLoading());
  EXPECT_EQ(fPane.TitleText(), QString("notes.txt"));
  fPresenter->Update(other, TUpdateLevel::ualFull);
  EXPECT_EQ(fPane.TitleText(), QString("other.txt"));
  ASSERT_TRUE(Loaded());
  // Whatever of the first load still comes is dropped.
  fGui.Dispatcher().ProcessUntil([] { return false; }, 200);
  EXPECT_EQ(fPane.PreviewText(), QString("the other file"));
  // A settings change keeps the pane as it is.
  fPresenter->Update(nullptr, TUpdateLevel::ualConfigChanged);
  EXPECT_EQ(fPane.TitleText(), QString("other.txt"));
}

TEST_F(PreviewPresenterTest, TextImagesAndFilesWithoutPreviewLoadAsTheirKind) {
  QImage wide(800, 200, QImage::Format_RGB32);
  wide.fill(Qt::red);
  ASSERT_TRUE(wide.save(QString::fromStdString(fFolder + "/wide.png")));
  QImage small(40, 30, QImage::Format_RGB32);
  small.fill(Qt::blue);
  // A JPEG under a name without extension is still found by its content.
  ASSERT_TRUE(small.save(QString::fromStdString(fFolder + "/photo"), "JPG"));
  std::ofstream(fFolder + "/data.bin", std::ios::binary) << std::string("MZ\0\0\x90\x01", 6);
  std::ofstream(fFolder + "/long.txt") << std::string(TPreviewPane::cMaxTextBytes + 100, 'a');
  const QSize area(256, 256);
  TCancellationToken never;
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
      {"data.bin",
       TPreviewContent::TKind::pkMessage,
       "No preview for this file type.\n6 bytes",
       {}},
      {"missing.txt", TPreviewContent::TKind::pkMessage, "The file cannot be read:\n", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = fFolder + "/" + c.Name;
    const TPreviewContent content = LoadPreviewContent(ItemOf(fRoot, path), path, area, never);
    EXPECT_EQ(content.Kind, c.Kind);
    if (c.Kind == TPreviewContent::TKind::pkImage) {
      EXPECT_EQ(content.Image.size(), c.ImageSize);
      continue;
    }
    EXPECT_TRUE(content.Image.isNull());
    EXPECT_TRUE(content.Text.startsWith(QString::fromStdString(c.TextStart)))
        << content.Text.left(80).toStdString();
  }
  EXPECT_EQ(
      LoadPreviewContent(ItemOf(fRoot, fFolder + "/long.txt"), fFolder + "/long.txt", area, never)
          .Text.size(),
      TPreviewPane::cMaxTextBytes);
  // An entry of an image whose item brings no reader of its own has no path
  // to read: the pane says so.
  const TPreviewContent image = LoadPreviewContent(nullptr, "vdisk:/x/disk.img/a.txt", area, never);
  EXPECT_EQ(image.Text,
            QString("This file cannot be previewed from an image that is not mounted."));
}

} // namespace
} // namespace norvane
