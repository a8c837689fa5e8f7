// Two commands of the real main window's ribbon, offscreen, through their
// buttons: "Preview pane" on the View tab hides and shows the preview pane
// with its splitter (the focused result comes back into it, the choice is
// in the settings file), and "Connect with Sharepoint Online" on the Options
// tab stores the Azure registration the SharePoint sign-in needs (read back
// from the registry hive's file with grep), and refuses a value the
// settings cannot take and writes nothing.
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/ResultListPresenter.h"
#include "presenters/Presenter.h"
#include "searchui/AzureRegistration.h"
#include "searchui/CustomStyleDropdown.h"
#include "settings/DiskSpaceOptions.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Ribbon.h"
#include "ui/detail/RibbonWidgets.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace norvane {
namespace {

namespace fs = std::filesystem;

std::string ViewFileText(const std::string& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class MainWindowViewCommandsTest : public test::TMainWindowTest {
protected:
  MainWindowViewCommandsTest() : TMainWindowTest("norvane-viewcommands") {}

  void OpenOverFolder() {
    const std::string folder = fRoot + "/data";
    fs::create_directories(folder);
    std::ofstream(folder + "/one.txt") << "1";
    std::ofstream(folder + "/two.txt") << "2";
    MakeWindow();
    fWindow->SearchComboBox()->SetText("*");
    fWindow->HandleCommandLine("\"" + folder + "\"");
    fWindow->resize(2000, 900);
    QApplication::setActiveWindow(fWindow.get());
    ASSERT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && ListedPaths().size() == 2; }));
  }

  /// Clicks the tab pTab on the tab bar, then the button of pCommand there.
  QToolButton* ClickOnTab(int pTab, std::string_view pCommand) {
    detail::TRibbonTabBar* bar = nullptr;
    for (QWidget* child : fWindow->Ribbon()->findChildren<QWidget*>())
      if (auto* tabs = dynamic_cast<detail::TRibbonTabBar*>(child))
        bar = tabs;
    for (const auto& tab : bar->Tabs())
      if (tab.CommandId == pTab)
        QTest::mouseClick(bar, Qt::LeftButton, {}, tab.Rect.center());
    EXPECT_EQ(fWindow->Ribbon()->ActiveTab(), pTab);
    fWindow->Actions()->UpdateAll();
    TUICommand* command = fWindow->Ribbon()->CommandByName(pCommand);
    auto* button = command ? qobject_cast<QToolButton*>(
                                 fWindow->Ribbon()->ControlOf(command->CommandId()))
                           : nullptr;
    if (!button || !button->isVisibleTo(fWindow.get()) || !button->isEnabled()) {
      ADD_FAILURE() << pCommand << " is not a button of the tab";
      return nullptr;
    }
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
    return button;
  }

  /// Writes the settings file and gives its text.
  std::string SavedSettings() {
    const std::string settings = (fConfig->SettingsFolder() / "Settings.xml").string();
    fs::create_directories(fConfig->SettingsFolder());
    fOptions->SetXMLFileName(settings);
    fOptions->WriteOptions();
    return ViewFileText(settings);
  }

  static constexpr int cTabView = 142;
  static constexpr int cTabOptions = 141;
};

TEST_F(MainWindowViewCommandsTest, PreviewPaneOnTheViewTabHidesAndShowsThePane) {
  OpenOverFolder();
  Select({fRoot + "/data/two.txt"});
  QWidget* pane = fWindow->PreviewPane();
  ASSERT_FALSE(pane->isHidden());
  auto preview = std::dynamic_pointer_cast<TPresenter<IHierarchicalObject>>(
      fWindow->PresenterManager()->GetPresenter(PreviewPresenterID));
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(DriveUntil([&] { return preview->GetCurrentObject() != nullptr; }));

  QToolButton* button = ClickOnTab(cTabView, "ShowFilePreviewAction");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->defaultAction()->text().toStdString(), "&Preview pane");
  EXPECT_EQ(button->defaultAction()->toolTip().toStdString(),
            "Show the file preview on the right side.");
  EXPECT_TRUE(pane->isHidden());
  EXPECT_FALSE(button->isChecked());
  // The pane's splitter handle goes with it, and the preview gets nothing.
  auto* splitter = qobject_cast<QSplitter*>(pane->parentWidget());
  ASSERT_NE(splitter, nullptr);
  EXPECT_TRUE(splitter->handle(1)->isHidden());
  EXPECT_EQ(preview->GetCurrentObject(), nullptr);
  EXPECT_FALSE(fWindow->IsPresenterVisible(PreviewPresenterID));
  EXPECT_NE(SavedSettings().find("TToggleControlAction.ShowFilePreviewAction.Visible"),
            std::string::npos);

  ClickOnTab(cTabView, "ShowFilePreviewAction");
  EXPECT_FALSE(pane->isHidden());
  EXPECT_TRUE(button->isChecked());
  EXPECT_FALSE(splitter->handle(1)->isHidden());
  ASSERT_NE(preview->GetCurrentObject(), nullptr);
  EXPECT_EQ(preview->GetCurrentObject()->GetFullPath(), fRoot + "/data/two.txt");
}

TEST_F(MainWindowViewCommandsTest, ConnectWithSharepointOnlineStoresTheAzureRegistration) {
  OpenOverFolder();
  auto& options = dynamic_cast<TVELLDiskSpaceGlobalOptions&>(*fOptions);
  const std::string id = "6731de76-14a6-49ae-97bc-6eba6914391e";
  const std::string redirect = "https://login.example.org/norvane";
  // A value the settings refuse is said in the dialog, which stays with
  // nothing written; then the right values are taken.
  std::string refused;
  test::WhenModalShows([&](QWidget* pModal) {
    auto* dialog = qobject_cast<TAzureFrame*>(pModal);
    ASSERT_NE(dialog, nullptr) << pModal->metaObject()->className();
    QTest::keyClicks(dialog->ConfigFrame()->ApplicationIDEdit(), "not a guid");
    dialog->OkButton()->click();
    refused = dialog->ErrorLabel()->text().toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(options.GetAADApplicationID(), "");
    dialog->ConfigFrame()->ApplicationIDEdit()->clear();
    QTest::keyClicks(dialog->ConfigFrame()->ApplicationIDEdit(), QString::fromStdString(id));
    QTest::keyClicks(dialog->ConfigFrame()->RedirectURIEdit(), QString::fromStdString(redirect));
    dialog->OkButton()->click();
  });
  ASSERT_NE(ClickOnTab(cTabOptions, "AzureRegistrationAction"), nullptr);
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(options.GetAADApplicationID(), id);
  EXPECT_EQ(options.GetAADRedirectURI(), redirect);
  // The values rest in the user's registry hive, a file of its own.
  const std::string hive = fRoot + "/config";
  for (const std::string& value : {id, redirect})
    EXPECT_EQ(std::system(("grep -rqF '" + value + "' '" + hive + "'").c_str()), 0)
        << value << " is in no file below " << hive;
}

} // namespace
} // namespace norvane
