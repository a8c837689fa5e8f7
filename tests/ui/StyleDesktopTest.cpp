// The desktop's colour scheme as the Auto style reads it: the decision from
// the portal's value, GTK_THEME and the platform palette, and the portal
// itself on a private session bus: read at the start, followed on change.
#include "ui/StyleDesktop.h"

#include "UiTestSupport.h"
#include "model/UITypes.h"
#include "tests/support/DesktopPortalFake.h"

#include <QColor>
#include <gtest/gtest.h>
#include <optional>

namespace norvane {
namespace {

using test::kHangMs;
using test::PumpUntil;

TEST(StyleDesktopTest, ThePortalDecidesThenGtkThemeThenThePlatformPalette) {
  const QColor light(0xEF, 0xEF, 0xEF);
  const QColor dark(0x30, 0x30, 0x30);
  struct TCase {
    std::optional<uint32_t> Portal;
    const char* GtkTheme;
    QColor Window;
    bool Dark;
  };
  const std::vector<TCase> cases{
      {1, "", light, true},
      {2, "Adwaita:dark", dark, false}, // the portal's wish wins
      {0, "Adwaita:dark", light, true}, // no preference: the theme's variant
      {std::nullopt, "Adwaita-dark", light, true},
      {std::nullopt, "HighContrastInverse:DARK", light, true},
      {std::nullopt, "Adwaita", dark, false}, // a named light theme
      {std::nullopt, "", dark, true},         // the platform's palette
      {std::nullopt, "", light, false},
      {std::nullopt, "", QColor(), false},
      {7, "", light, false}, // an unknown value says nothing
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(test.GtkTheme) + " " +
                 (test.Portal ? std::to_string(*test.Portal) : std::string("none")));
    EXPECT_EQ(TDesktopColorScheme::DecideDark(test.Portal, test.GtkTheme, test.Window), test.Dark);
  }
}

class StyleDesktopPortalTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test::TPrivateSessionBus::Available())
      GTEST_SKIP() << "dbus-daemon is missing (scripts/install-deps)";
    if (const char* theme = std::getenv("GTK_THEME"))
      fOldTheme = theme;
    ::unsetenv("GTK_THEME");
    fState = GetSystemUIState();
  }
  void TearDown() override {
    if (fOldTheme)
      ::setenv("GTK_THEME", fOldTheme->c_str(), 1);
    SetSystemUIState(fState);
  }
  std::optional<std::string> fOldTheme;
  TSystemUIState fState;
};

TEST_F(StyleDesktopPortalTest, TheSchemeIsReadAtTheStartAndFollowedWhenTheDesktopChangesIt) {
  for (const int wrapping : {1, 2}) {
    SCOPED_TRACE(wrapping);
    test::TPrivateSessionBus bus;
    ASSERT_TRUE(bus.Running());
    test::TFakeSettingsPortal portal(bus.Address(), TDesktopColorScheme::cPreferDark, wrapping);
    ASSERT_TRUE(portal.Registered());
    SetSystemUIState({true, false});

    TDesktopColorScheme scheme;
    std::vector<bool> changes;
    scheme.OnChanged = [&changes](bool pDark) { changes.push_back(pDark); };
    scheme.Start(kHangMs);
    EXPECT_EQ(portal.Reads(), 1);
    EXPECT_EQ(scheme.PortalValue(), TDesktopColorScheme::cPreferDark);
    EXPECT_TRUE(scheme.PrefersDark());
    EXPECT_TRUE(GetSystemUIState().AppsUseDarkTheme);
    EXPECT_EQ(TUIStyleHelper::EffectiveStyle(TUIStyle::Auto, GetSystemUIState()), TUIStyle::Dark);
    EXPECT_EQ(changes, std::vector<bool>{true});

    portal.Change(TDesktopColorScheme::cPreferLight);
    ASSERT_TRUE(PumpUntil([&] { return changes.size() == 2; }));
    EXPECT_FALSE(changes.back());
    EXPECT_FALSE(GetSystemUIState().AppsUseDarkTheme);
    // The same wish again changes nothing.
    portal.Change(TDesktopColorScheme::cPreferLight);
    portal.Change(TDesktopColorScheme::cPreferDark);
    ASSERT_TRUE(PumpUntil([&] { return changes.size() == 3; }));
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
  }
}

TEST_F(StyleDesktopPortalTest, AnAnswerThatComesAfterTheStartsWaitStillDecides) {
  test::TPrivateSessionBus bus;
  ASSERT_TRUE(bus.Running());
  test::TFakeSettingsPortal portal(bus.Address(), TDesktopColorScheme::cPreferDark);
  ASSERT_TRUE(portal.Registered());
  portal.HoldReads();
  SetSystemUIState({false, false});
  TDesktopColorScheme scheme;
  std::vector<bool> changes;
  scheme.OnChanged = [&changes](bool pDark) { changes.push_back(pDark); };
  // The wait ends without an answer (the portal holds it): the platform's
  // light palette decides for now.
  scheme.Start(1);
  ASSERT_TRUE(PumpUntil([&] { return portal.HeldReads() == 1; }));
  EXPECT_EQ(scheme.PortalValue(), std::nullopt);
  EXPECT_FALSE(scheme.PrefersDark());
  EXPECT_TRUE(changes.empty());
  // Then the portal answers: its wish decides and is followed from there.
  portal.AnswerHeldReads();
  ASSERT_TRUE(PumpUntil([&] { return !changes.empty(); }));
  EXPECT_EQ(changes, std::vector<bool>{true});
  EXPECT_EQ(scheme.PortalValue(), TDesktopColorScheme::cPreferDark);
  EXPECT_TRUE(GetSystemUIState().AppsUseDarkTheme);
  portal.Change(TDesktopColorScheme::cPreferLight);
  ASSERT_TRUE(PumpUntil([&] { return changes.size() == 2; }));
  EXPECT_FALSE(changes.back());
}

TEST_F(StyleDesktopPortalTest, WithoutAPortalTheDesktopThemeDecidesAndNothingWaitsLong) {
  test::TPrivateSessionBus bus;
  ASSERT_TRUE(bus.Running());
  ::setenv("GTK_THEME", "Adwaita:dark", 1);
  SetSystemUIState({true, false});
  TDesktopColorScheme scheme;
  // No portal on the bus: the bus answers at once that there is none.
  scheme.Start(kHangMs);
  EXPECT_EQ(scheme.PortalValue(), std::nullopt);
  EXPECT_TRUE(scheme.PrefersDark());
  EXPECT_TRUE(GetSystemUIState().AppsUseDarkTheme);
}

} // namespace
} // namespace norvane
