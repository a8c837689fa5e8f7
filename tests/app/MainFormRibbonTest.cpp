// The main window's ribbon modes, its state file, the contextual tab of the
// result list and the size editors bound as the ribbon makes and destroys
// their commands.
#include "app/MainFormRibbon.h"

#include "app/RibbonMarkup.h"
#include "foundation/LocalUNCPaths.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "settings/DiskSpaceDictionaries.h"
#include "settings/FileTypeGroups.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/ModelCollections.h"
#include "settings/Options.h"
#include "settings/PatternLists.h"
#include "tests/support/PrivateConfigHome.h"

#include <QAction>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// In these rows administrator rights choose between the low bits 0xD and 0xB, the start button
// adds 0x800 and the debug log adds 0x80000000. So rights, button and debug together give 0xD +
// 0x800 + 0x80000000 = 0x8000080D.
TEST(MainFormRibbonModesTest, ModesFollowRightsStartButtonAndDebugLog) {
  struct TCase {
    bool Admin;
    bool StartButton;
    bool Debug;
    uint32_t Modes;
  };
  for (const TCase& c :
       {TCase{true, true, false, 0x80D}, TCase{true, false, false, 0x00D},
        TCase{false, true, false, 0x80B}, TCase{false, false, false, 0x00B},
        TCase{false, false, true, 0x8000000B}, TCase{true, true, true, 0x8000080D}})
    EXPECT_EQ(ComputeRibbonApplicationModes(c.Admin, c.StartButton, c.Debug), c.Modes)
        << c.Admin << c.StartButton << c.Debug;
}

// The folder is kept and the file name replaced. An empty settings path stays empty, so no bare
// RibbonOptions.xml relative to the working directory comes out of it.
TEST(MainFormRibbonModesTest, StateFileLiesBesideTheSettingsFile) {
  EXPECT_EQ(RibbonSettingsFilePath("/home/anna/.config/VELL Software/Norvane/Settings.xml"),
            "/home/anna/.config/VELL Software/Norvane/RibbonOptions.xml");
  EXPECT_EQ(RibbonSettingsFilePath(""), "");
}

// Each test sets its options, calls Make and then drives the binding, mostly through InitRibbon.
// SetUp leaves the binding unmade so that a test can first change options or swap actions.
class MainFormRibbonTest : public ::testing::Test {
protected:
  void SetUp() override {
    fConfig.emplace("norvane-mainribbon");
    fRoot = fConfig->Root();
    fOptions = TVellGlobalOptions::New<TGlobalOptions>();
    fOptions->SetXMLFileName((fRoot / "Settings.xml").string());

    fWindow = std::make_unique<QWidget>();
    auto* rows = new QVBoxLayout(fWindow.get());
    fRibbon = new TRibbon(fWindow.get());
    rows->addWidget(fRibbon);
    // One plain action per element of the command table, named after it, because the lookup given
    // to the binding in Make finds actions by object name. The window owns them.
    for (const TRibbonMarkupElement& element : ApplicationRibbonCommandTable()->Elements()) {
      auto* action = new QAction(QString::fromStdString(element.Name), fWindow.get());
      action->setObjectName(QString::fromStdString(element.Name));
    }
  }

  // The binding goes first because it was given references to the ribbon, which the window owns,
  // and to the options. The private config home goes last, after the objects that use its folder.
  void TearDown() override {
    fBinding.reset();
    fWindow.reset();
    fOptions.reset();
    fConfig.reset();
  }

  void Make(bool pAdmin) {
    TRibbonModeInputs inputs;
    // Captured by value, since the binding may call this after Make has returned. The debug
    // callback reads fDebug through this instead, so a test can flip the field later and have the
    // next mode computation see it.
    inputs.IsAdministrator = [pAdmin] { return pAdmin; };
    inputs.IsDebugLogActive = [this] { return fDebug; };
    QWidget* window = fWindow.get();
    fBinding = std::make_unique<TMainFormRibbon>(
        *fRibbon, *fOptions,
        [window](const std::string& pName) {
          return window->findChild<QAction*>(QString::fromStdString(pName));
        },
        inputs);
  }

  // Gives null when the command is of another kind. The commands exist while the ribbon is loaded,
  // so a pointer from here must not be kept across Unload.
  TUICommandDecimal* Spin(int pId) const {
    return dynamic_cast<TUICommandDecimal*>(fRibbon->Command(pId));
  }
  int Unit(int pId) const {
    auto* action = qobject_cast<TRibbonCollectionAction*>(fRibbon->Command(pId)->Action());
    // -2 marks a command whose action is no collection action, apart from the unit indexes the
    // tests expect.
    return action ? action->SelectedItem() : -2;
  }

  std::optional<test::TPrivateConfigHome> fConfig;
  fs::path fRoot;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::unique_ptr<QWidget> fWindow;
  // Owned by fWindow as its child, so it dangles once fWindow is reset.
  TRibbon* fRibbon = nullptr;
  std::unique_ptr<TMainFormRibbon> fBinding;
  bool fDebug = false;
};

TEST_F(MainFormRibbonTest, InitSetsModesAndStateFileAndShowsModeGroups) {
  fOptions->SetShowStartButton(false);
  Make(true);
  ASSERT_TRUE(fBinding->InitRibbon());
  EXPECT_EQ(fRibbon->ApplicationModes(), 0x00Du);
  EXPECT_EQ(fRibbon->SettingsFilePath(), (fRoot / "RibbonOptions.xml").string());
  fWindow->show();
  auto groups = [this] { return fRibbon->VisibleGroups(); };
  auto has = [](const std::vector<int>& pGroups, int pId) {
    return std::find(pGroups.begin(), pGroups.end(), pId) != pGroups.end();
  };
  EXPECT_FALSE(has(groups(), ribbon_cmd::GrpStartStop));

  // The start-button option changed: the start and stop buttons show.
  fOptions->SetShowStartButton(true);
  // The modes are computed again on this call, which adds 0x800 to the earlier 0x00D.
  fBinding->SetRibbonApplicationModes();
  EXPECT_EQ(fRibbon->ApplicationModes(), 0x80Du);
  EXPECT_TRUE(has(groups(), ribbon_cmd::GrpStartStop));

  // The debug log switched on shows the debug group.
  fDebug = true;
  fBinding->SetRibbonApplicationModes();
  EXPECT_EQ(fRibbon->ApplicationModes(), 0x8000080Du);
  ASSERT_TRUE(fRibbon->SetActiveTab(141)); // TabOptions
  EXPECT_TRUE(has(groups(), ribbon_cmd::GrpDebug));
  // Tab 141 was made active above and the test picks no other, so the group has to vanish because
  // of the mode.
  fDebug = false;
  fBinding->SetRibbonApplicationModes();
  EXPECT_FALSE(has(groups(), ribbon_cmd::GrpDebug));
}

TEST_F(MainFormRibbonTest, NotElevatedModes) {
  fOptions->SetShowStartButton(true);
  Make(false);
  ASSERT_TRUE(fBinding->InitRibbon());
  EXPECT_EQ(fRibbon->ApplicationModes(), 0x80Bu);
  fOptions->SetShowStartButton(false);
  fBinding->SetRibbonApplicationModes();
  EXPECT_EQ(fRibbon->ApplicationModes(), 0x00Bu);
}

TEST_F(MainFormRibbonTest, ContextualTabShowsWhileTheListHasItemsOrASearchRuns) {
  Make(false);
  ASSERT_TRUE(fBinding->InitRibbon());
  struct TCase {
    bool Items;
    bool Searching;
    TContextAvailability Expected;
  };
  // One binding runs through the cases in this order, so the tab has to go from available to not
  // available and back again.
  for (const TCase& c : {TCase{false, true, TContextAvailability::caAvailable},
                         TCase{false, false, TContextAvailability::caNotAvailable},
                         TCase{true, false, TContextAvailability::caAvailable},
                         TCase{true, true, TContextAvailability::caAvailable}}) {
    fBinding->SearchResultListAfterPaint(c.Items, c.Searching);
    EXPECT_EQ(fRibbon->ContextualTabAvailability(ribbon_cmd::ConTabResultList), c.Expected)
        << c.Items << c.Searching;
  }
}

// The unit index is the power of 1024: 2048 is 2 with unit 1, and 3221225472 is 3 with unit 3,
// that is 3 * 1024^3.
TEST_F(MainFormRibbonTest, SizeControlsShowTheFiltersAndSurviveAReload) {
  fOptions->GetFilterOptions()->SetMinSizeFilter(2048);
  fOptions->GetFilterOptions()->SetMaxSizeFilter(3221225472);
  Make(false);
  ASSERT_TRUE(fBinding->InitRibbon());
  ASSERT_TRUE(fBinding->MinSizeEdit()->IsInitialized());
  EXPECT_EQ(Spin(ribbon_cmd::MinSizeSpinEditAction)->Value(), 2);
  EXPECT_EQ(Unit(ribbon_cmd::MinSizeComboBoxAction), 1);
  EXPECT_EQ(Spin(ribbon_cmd::MaxSizeSpinEditAction)->Value(), 3);
  EXPECT_EQ(Unit(ribbon_cmd::MaxSizeComboBoxAction), 3);

  // The user's value survives the ribbon remaking its commands.
  Spin(ribbon_cmd::MinSizeSpinEditAction)->SetValue(5);
  // Unloading destroys the spin and unit commands while the size editor lives on. It still answers
  // 5 * 1024 = 5120 from what it kept.
  fRibbon->Unload();
  EXPECT_FALSE(fBinding->MinSizeEdit()->IsInitialized());
  EXPECT_EQ(fBinding->MinSizeEdit()->Value(), 5120);
  // The 5 typed above did not change the stored filter, so the new commands start from 2048 again.
  ASSERT_TRUE(fRibbon->Load(kApplicationRibbon));
  // A new creation shows the stored filter again, as the window does.
  EXPECT_EQ(fBinding->MinSizeEdit()->Value(), 2048);

  // After the window's DoDestroy the ribbon's destruction touches nothing.
  fBinding->DoDestroy();
  EXPECT_EQ(fBinding->MinSizeEdit(), nullptr);
  fRibbon->Unload();
  ASSERT_TRUE(fRibbon->Load(kApplicationRibbon));
  // This is the reverse of the order in TearDown and works because DoDestroy has already let go of
  // the size editors. The later resets in TearDown then find empty pointers and do nothing.
  fWindow.reset(); // the ribbon goes first, the binding after it
  fBinding.reset();
}

TEST_F(MainFormRibbonTest, DestroyedCommandsLeaveTheGalleryActions) {
  // SetUp already made a plain action of this name. It has to go first, or the lookup by name
  // could return it instead of the collection action.
  delete fWindow->findChild<QAction*>("VisibleColumnsCollectionAction");
  auto* columns = new TRibbonCollectionAction(fWindow.get());
  columns->setObjectName("VisibleColumnsCollectionAction");
  Make(false);
  fBinding->SetCollectionActions({columns});
  ASSERT_TRUE(fBinding->InitRibbon());
  ASSERT_NE(columns->UICommand(), nullptr);
  fRibbon->Unload();
  // The action belongs to the window and outlives its command, so its pointer must be cleared or
  // it would refer to a destroyed object.
  EXPECT_EQ(columns->UICommand(), nullptr);
}

// The commands are built by hand and passed straight to RibbonCommandCreate, without InitRibbon.
// The ids belong to a unit box and a spin edit but the objects are plain commands, so the cast has
// to throw rather than bind them.
TEST_F(MainFormRibbonTest, ASizeCommandOfTheWrongKindIsAnInvalidCast) {
  Make(false);
  TUICommand plain(ribbon_cmd::MinSizeComboBoxAction, "MinSizeComboBoxAction",
                   TUICommandType::ctAction);
  EXPECT_THROW(fBinding->RibbonCommandCreate(plain), EInvalidCast);
  TUICommand spin(ribbon_cmd::MaxSizeSpinEditAction, "MaxSizeSpinEditAction",
                  TUICommandType::ctAction);
  EXPECT_THROW(fBinding->RibbonCommandCreate(spin), EInvalidCast);
  // Other commands are none of its business.
  TUICommand other(140, "TabHome", TUICommandType::ctTab);
  EXPECT_NO_THROW(fBinding->RibbonCommandCreate(other));
}

} // namespace
} // namespace norvane
