// The portable-installation action: a cancel creates nothing, a failed
// creation shows nothing, a created one is announced and "Open" opens its
// folder; the column action starts on the allocated size.
#include "presenters/Actions.h"
#include "tests/support/SettingsScope.h"
#include "tests/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QCommandLinkButton>
#include <QLabel>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace norvane {
namespace {

TEST(ItemActionsTest, PortableInstallationIsCreatedInTheChosenFolderAndCanBeOpened) {
  test::TSettingsScope settings;
  TVellPortableAction action;
  EXPECT_EQ(action.Caption(), "&Portable installation");
  // Empty stands for a cancelled folder choice. The callbacks below capture these locals by
  // reference, so assigning to chosen or creates between runs changes what the same action meets
  // next.
  std::optional<std::string> chosen;
  std::vector<std::string> created, opened;
  bool creates = true;
  action.OnChooseFolder = [&] { return chosen; };
  action.OnCreate = [&](const std::string& pFolder) {
    created.push_back(pFolder);
    return creates;
  };
  action.OnOpenFolder = [&](const std::string& pFolder) { opened.push_back(pFolder); };

  EXPECT_FALSE(action.Run()) << "cancelled";
  EXPECT_TRUE(created.empty());

  chosen = "/media/stick";
  creates = false;
  EXPECT_FALSE(action.Run()) << "the creation failed: no dialog";
  // The one entry shows that creation was attempted with the chosen folder, and that the cancelled
  // run before it added none.
  EXPECT_EQ(created, std::vector<std::string>{"/media/stick"});

  creates = true;
  QString text, hint;
  // Set up before Run(), because the dialog is answered while Run() is still executing; text and
  // hint are filled there and checked afterwards.
  test::WhenModalShows([&](QWidget* pDialog) {
    for (QLabel* label : pDialog->findChildren<QLabel*>())
      text += label->text() + "\n";
    auto* open = pDialog->findChild<QCommandLinkButton*>(QStringLiteral("CustomButton102"));
    // A failed ASSERT leaves only this lambda, not the test; hint then stays empty and the checks
    // after Run() fail too.
    ASSERT_NE(open, nullptr);
    hint = open->description();
    open->click();
  });
  EXPECT_TRUE(action.Run());
  EXPECT_TRUE(text.contains(QStringLiteral("Created Portable Installation"))) << text.toStdString();
  EXPECT_TRUE(text.contains(
      QStringLiteral("Successfully created Portable Installation at \"/media/stick\".")))
      << text.toStdString();
  EXPECT_EQ(hint, QStringLiteral("Opens the location of the Portable Installation in File Explorer"));
  EXPECT_EQ(opened, std::vector<std::string>{"/media/stick"});

  // "Continue" leaves the folder closed.
  test::WhenModalShows([&](QWidget* pDialog) {
    // The base class is enough here since the button is only clicked; the "Open" lookup needs
    // QCommandLinkButton for its description().
    auto* go = pDialog->findChild<QAbstractButton*>(QStringLiteral("CustomButton101"));
    ASSERT_NE(go, nullptr);
    go->click();
  });
  EXPECT_TRUE(action.Run());
  // opened is not cleared between the runs, so the single entry is the one from "Open".
  EXPECT_EQ(opened.size(), 1u);
}

TEST(ItemActionsTest, ColumnActionStartsOnTheAllocatedSize) {
  TVellMetaDataAction action;
  EXPECT_EQ(action.Value(), MetaDataColumn(TViewType::vt_Allocated));
  // A value other than the initial one, so a setter without effect would be noticed.
  action.SetValue(MetaDataColumn(TViewType::vt_Name));
  EXPECT_EQ(action.Value(), MetaDataColumn(TViewType::vt_Name));
}

} // namespace
} // namespace norvane
