// The preview presenter follows the shown file's root: a change of that file
// shows it again after the merging delay (on the fake clock), a change of
// another item does nothing, a removal clears the pane at once; a gone file
// shows as nothing, and disposal ends the subscription.
#include "app/PreviewPresenter.h"

#include "tests/presenters/PresenterTestSupport.h"

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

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
  EXPECT_EQ(fPane.PreviewText(), QString("first version"));
  EXPECT_EQ(fRoot->Observers(), 1u);

  Write("second version");
  Notify(ItemOf(fRoot, fFolder + "/other.txt"), TElementOperation::tvoChanged);
  fGui.Advance(1000);
  EXPECT_EQ(fPane.PreviewText(), QString("first version")) << "another item's change";

  Notify(fFile, TElementOperation::tvoChanged);
  fGui.Advance(499);
  EXPECT_EQ(fPane.PreviewText(), QString("first version")) << "within the merging delay";
  fGui.Advance(1);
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

} // namespace
} // namespace norvane
