// The pictures of the window's commands, offscreen: every command that names
// one of the program's images shows a picture that reads on the light and on
// the dark style (the style applied after the window was made), the ribbon's
// buttons show those pictures, and the result list's pop-up menu shows them
// before its entries.
#include "app/MainForm.h"
#include "searchui/CustomStyleDropdown.h"
#include "tests/app/MainWindowTestSupport.h"
#include "ui/ImageList.h"
#include "ui/Resources.h"
#include "ui/Style.h"
#include "ui/detail/RibbonWidgets.h"

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// The pixels of a picture that stand out from pBackground (shown, and their
/// lightness 60 or more apart from it).
int ContrastingPixels(const QPixmap& pPixmap, const QColor& pBackground) {
  const QImage image = pPixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor colour = image.pixelColor(x, y);
      if (colour.alpha() >= 64 && std::abs(colour.lightness() - pBackground.lightness()) >= 60)
        ++count;
    }
  return count;
}

/// The image a command names (its "ImageIndex"); -1 for none. Image 0 is the
/// transparent one, named by commands that show no picture.
int ImageOf(const QAction& pAction) {
  const QVariant index = pAction.property("ImageIndex");
  return index.isValid() ? index.toInt() : -1;
}

class MainWindowPicturesTest : public test::TMainWindowTest {
protected:
  MainWindowPicturesTest() : TMainWindowTest("norvane-pictures") {}

  void TearDown() override {
    ApplyProgramStyle(*qApp, TProgramStyle::psLight);
    TMainWindowTest::TearDown();
  }

  /// The window's commands that name a picture.
  std::vector<QAction*> PicturedCommands() const {
    std::vector<QAction*> commands;
    for (QAction* action : fWindow->findChildren<QAction*>())
      if (ImageOf(*action) > 0)
        commands.push_back(action);
    return commands;
  }
};

TEST_F(MainWindowPicturesTest, EveryCommandShowsItsPictureInTheLightAndTheDarkStyle) {
  TMainForm& window = MakeWindow();
  window.show();
  const std::vector<QAction*> commands = PicturedCommands();
  // Most of the window's commands name an image (the ribbon's check boxes
  // and lists do not).
  ASSERT_GT(commands.size(), 60u);
  for (const TProgramStyle style : {TProgramStyle::psLight, TProgramStyle::psDark}) {
    ApplyProgramStyle(*qApp, style);
    QApplication::processEvents();
    const QColor menu = QApplication::palette().color(QPalette::Window);
    for (QAction* action : commands)
      for (const int size : {16, 32}) {
        const QPixmap picture = action->icon().pixmap(size, size);
        EXPECT_GE(ContrastingPixels(picture, menu), size * size / 50)
            << action->objectName().toStdString() << " at " << size << " in the "
            << (style == TProgramStyle::psDark ? "dark" : "light") << " style";
      }
  }
}

TEST_F(MainWindowPicturesTest, TheRibbonsButtonsShowThePicturesOfTheirCommands) {
  TMainForm& window = MakeWindow();
  window.show();
  const TVellImageCollection& images = TVellResources::Instance().ImageCollection();
  std::set<std::string> shown;
  // Each tab's buttons are made when the tab is shown.
  for (const int tab : window.Ribbon()->VisibleTabs()) {
    ASSERT_TRUE(window.Ribbon()->SetActiveTab(tab));
    QApplication::processEvents();
    for (auto* button : window.Ribbon()->findChildren<detail::TRibbonButton*>()) {
      const QAction* action = button->defaultAction();
      if (!action || ImageOf(*action) <= 0 || !button->isVisibleTo(&window))
        continue;
      shown.insert(action->objectName().toStdString());
      // The command's own picture, not the ribbon's stand-in drawing.
      EXPECT_EQ(button->Image().pixmap(32, 32).toImage(),
                images.Icon(ImageOf(*action)).pixmap(32, 32).toImage())
          << action->objectName().toStdString();
    }
  }
  EXPECT_GT(shown.size(), 30u);
}

TEST_F(MainWindowPicturesTest, TheResultListsMenuShowsAPictureBeforeItsCommands) {
  const std::string folder = fRoot + "/found";
  fs::create_directories(folder);
  std::ofstream(folder + "/report.txt") << "text";
  MakeWindow();
  fWindow->SearchComboBox()->SetText("report");
  fWindow->HandleCommandLine("\"" + folder + "\"");
  QApplication::setActiveWindow(fWindow.get());
  ASSERT_TRUE(DriveUntil([&] {
    return fSearch->GetStartCount() > 0 && fSearch->IsSettled() &&
           ListedPaths().count(folder + "/report.txt") == 1;
  }));
  Select({folder + "/report.txt"});
  QMenu* menu = OpenListMenuOn(folder + "/report.txt");
  ASSERT_NE(menu, nullptr);
  const QColor background = QApplication::palette().color(QPalette::Window);
  std::set<std::string> pictured;
  for (QAction* entry : menu->actions()) {
    if (entry->isSeparator() || !entry->isVisible() || ImageOf(*entry) <= 0)
      continue;
    EXPECT_GE(ContrastingPixels(entry->icon().pixmap(16, 16), background), 5)
        << entry->objectName().toStdString();
    pictured.insert(entry->objectName().toStdString());
  }
  menu->hide();
  // The file commands of the menu each show one.
  for (const char* command : {"OpenAction", "OpenInExplorerAction", "CutSearchResultsAction",
                              "CopySearchResultsAction", "DeleteAction", "RenameAction",
                              "CopyPathToClipboardAction", "OpenPropertiesAction"})
    EXPECT_EQ(pictured.count(command), 1u) << command;
}

} // namespace
} // namespace norvane
