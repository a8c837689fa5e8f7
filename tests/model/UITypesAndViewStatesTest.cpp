// The colour scheme resolved against the desktop (the effective style, dark
// or not, the style name) and the snapshot of view states.
#include "model/HierarchicalObject.h"
#include "model/UITypes.h"
#include "model/ViewStateProvider.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(UIStyleHelperTest, StylesResolveAgainstTheDesktop) {
  const TSystemUIState none{false, false};
  const TSystemUIState available{true, false};
  const TSystemUIState askedDark{true, true};
  const TSystemUIState askedUnavailable{false, true};
  struct TCase {
    TUIStyle Style;
    TSystemUIState System;
    TUIStyle Effective;
    bool Dark;
    const char* Name;
  };
  const std::vector<TCase> cases = {
      {TUIStyle::Auto, askedDark, TUIStyle::Dark, true, "VellWindows11Dark"},
      {TUIStyle::Auto, available, TUIStyle::Light, false, "Windows"},
      {TUIStyle::Auto, askedUnavailable, TUIStyle::Light, false, "Windows"},
      {TUIStyle::Light, askedDark, TUIStyle::Light, false, "Windows"},
      {TUIStyle::Dark, available, TUIStyle::Dark, true, "VellWindows11Dark"},
      // Not available: the effective style is light, the name stays dark.
      {TUIStyle::Dark, none, TUIStyle::Light, true, "VellWindows11Dark"},
      {TUIStyle::DarkDirectoryTree, none, TUIStyle::DarkDirectoryTree, true,
       "VellWindows10DarkDirectoryTree"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.Style));
    EXPECT_EQ(TUIStyleHelper::EffectiveStyle(test.Style, test.System), test.Effective);
    EXPECT_EQ(TUIStyleHelper::IsDark(test.Style, test.System), test.Dark);
    EXPECT_EQ(TUIStyleHelper::StyleName(test.Style, test.System), test.Name);
  }
  const auto unknown = static_cast<TUIStyle>(9);
  EXPECT_THROW(TUIStyleHelper::EffectiveStyle(unknown, available), EInvalidOperation);
  EXPECT_THROW(TUIStyleHelper::StyleName(unknown, available), EInvalidOperation);
}

// The snapshot answers by item identity, after the view is gone.
TEST(ViewStateProviderTest, SnapshotAnswersPerItem) {
  auto selected = THierarchicalObject::Create(nullptr);
  auto other = THierarchicalObject::Create(nullptr);
  TViewStateProvider provider;
  provider.SetStates(*selected, TViewStates{TViewState::vsSelected, TViewState::vsVisible});
  EXPECT_TRUE(provider.HasViewState(*selected, TViewState::vsSelected));
  EXPECT_FALSE(provider.HasViewState(*selected, TViewState::vsChecked));
  EXPECT_FALSE(provider.HasViewState(*other, TViewState::vsSelected));
}

} // namespace
} // namespace norvane
