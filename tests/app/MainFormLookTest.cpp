// How the main window looks and takes keys, offscreen: the style named in the
// settings file is the one the window shows (its palette), the Auto style
// follows the desktop (also when its answer is late), the ribbon's groups
// give room under large type without cutting anything, the form has Enter
// and Escape before its controls unless they use them, Tab goes round the
// working area, and the result list's columns fill the list's width: its
// name column takes the width the others leave.
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/RibbonMarkup.h"
#include "app/StartParameters.h"
#include "model/ModelServices.h"
#include "model/UITypes.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "search/MftSearch.h"
#include "search/SearchServices.h"
#include "searchui/CustomStyleDropdown.h"
#include "services/GlobalContainer.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/Options.h"
#include "sources/SourcesServices.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/DesktopPortalFake.h"
#include "tests/support/PrivateConfigHome.h"
#include "tests/support/RibbonClipping.h"
#include "ui/QtDispatcher.h"
#include "ui/Ribbon.h"
#include "ui/Style.h"
#include "ui/StyleDesktop.h"
#include "ui/VirtualTree.h"
#include "ui/detail/RibbonWidgets.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLayout>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

constexpr int cWaitMs = 60000;

/// The settings as the program reads them at start: a Settings.xml in the
/// per-user folder, read when the options are first asked for.
class MainFormLookTest : public ::testing::Test {
protected:
  void SetUp() override {
    test::RegisterMainWindowServices();
    fConfig.emplace("norvane-look");
    fRoot = fConfig->Root().string();
    TGlobalOptions::SetCommandLine("");
    fDispatcher = TQtDispatcher::InstallForApplication();
    fSearch = TMftSearch::Create();
    fSearches = TMftSearchContainer::Create(fSearch);
  }

  void TearDown() override {
    if (fWindow) {
      fWindow->Dispose();
      fWindow.reset();
    }
    if (fSearch) {
      fSearch->Discard();
      EXPECT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
    }
    if (fSearches)
      fSearches->Dispose();
    fSearches.reset();
    fSearch.reset();
    TMftRoots::FreeInstance();
    QCoreApplication::processEvents();
    TDispatcher::Install(nullptr);
    fDispatcher.reset();
    fOptions.reset();
    TGlobalOptions::SetCommandLine("");
    // The other tests of this program run on the light style.
    ApplyProgramStyle(*qApp, TProgramStyle::psLight);
    fConfig.reset();
  }

  /// Writes the settings file with pElements inside, then reads it.
  void LoadSettings(const std::string& pElements) {
    const fs::path folder = fConfig->SettingsFolder();
    fs::create_directories(folder);
    std::ofstream(folder / "Settings.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<GlobalOptions Version=\"4.0.0.0\" AppVersion=\"0.1.0.0\" Type=\"TGlobalOptions\">\n"
        << "  <SearchPaths/>\n  <PinnedPaths/>\n  <AutoCheckDrives>False</AutoCheckDrives>\n"
        << pElements << "</GlobalOptions>\n";
    fOptions = TGlobalOptions::GetInstance();
    ASSERT_NE(fOptions, nullptr);
  }

  TMainForm& MakeWindow() {
    TMainFormServices services;
    services.Options = fOptions;
    services.Search = fSearch;
    services.Searches = fSearches;
    services.RibbonSettingsFile = fRoot + "/RibbonOptions.xml";
    fWindow = std::make_unique<TMainForm>(std::move(services));
    return *fWindow;
  }

  std::optional<test::TPrivateConfigHome> fConfig;
  std::string fRoot;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::shared_ptr<TQtDispatcher> fDispatcher;
  std::shared_ptr<TMftSearch> fSearch;
  std::shared_ptr<TMftSearchContainer> fSearches;
  std::unique_ptr<TMainForm> fWindow;
};

bool PaletteIsDark(const QPalette& pPalette) {
  return pPalette.color(QPalette::Window).lightness() < 128 &&
         pPalette.color(QPalette::Base).lightness() < 128 &&
         pPalette.color(QPalette::Text).lightness() > 128;
}

TEST_F(MainFormLookTest, TheStyleOfTheSettingsFileIsTheWindowsPalette) {
  struct TCase {
    std::string Stored;
    TUIStyle Style;
    bool Dark;
  };
  const std::vector<TCase> cases{
      {"Dark", TUIStyle::Dark, true},
      {"Light", TUIStyle::Light, false},
      {"DarkDirectoryTree", TUIStyle::DarkDirectoryTree, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Stored);
    // Every start begins light (the style of the dialogs before the settings).
    ApplyProgramStyle(*qApp, TProgramStyle::psLight);
    LoadSettings(fmt::format("  <UIStyle>{}</UIStyle>\n", test.Stored));
    ASSERT_EQ(fOptions->GetUIStyle(), test.Style) << "the settings file was not read";
    TMainForm& window = MakeWindow();
    window.resize(1000, 700);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.IsDarkStyle(), test.Dark);
    EXPECT_EQ(IsDarkStyleActive(), test.Dark);
    EXPECT_EQ(PaletteIsDark(qApp->palette()), test.Dark);
    EXPECT_EQ(PaletteIsDark(window.palette()), test.Dark);
    EXPECT_EQ(PaletteIsDark(window.SearchResultList()->palette()), test.Dark);

    fWindow->Dispose();
    fWindow.reset();
    fOptions.reset();
    TGlobalOptions::FreeInstance();
  }
}

/// Every widget of the window whose palette does not follow pDark, by
/// class and object name (empty: all follow). A widget with a colour of its
/// own (a link, a placeholder) is judged by its window and base colours.
std::vector<std::string> WidgetsNotFollowing(QWidget& pWindow, bool pDark) {
  std::vector<std::string> wrong;
  auto isDark = [](const QColor& pColor) { return pColor.lightness() < 128; };
  const QList<QWidget*> children = pWindow.findChildren<QWidget*>();
  std::vector<QWidget*> widgets(children.begin(), children.end());
  widgets.push_back(&pWindow);
  for (QWidget* widget : widgets) {
    if (!widget->isVisibleTo(&pWindow) || widget->isWindow() != (widget == &pWindow))
      continue;
    // The active colours: a disabled control shows greyed text on both.
    const QPalette& palette = widget->palette();
    auto colour = [&palette](QPalette::ColorRole pRole) {
      return palette.color(QPalette::Active, pRole);
    };
    const bool ownText = palette.isBrushSet(QPalette::Active, QPalette::WindowText);
    if (isDark(colour(QPalette::Window)) != pDark || isDark(colour(QPalette::Base)) != pDark ||
        (!ownText && (isDark(colour(QPalette::Text)) == pDark ||
                      isDark(colour(QPalette::WindowText)) == pDark)))
      wrong.push_back(std::string(widget->metaObject()->className()) + " " +
                      widget->objectName().toStdString());
  }
  return wrong;
}

TEST_F(MainFormLookTest, AStyleChangeWhileTheWindowIsOpenRestylesEveryControlAtOnce) {
  LoadSettings("  <UIStyle>Light</UIStyle>\n");
  TMainForm& window = MakeWindow();
  window.resize(1000, 700);
  window.show();
  QCoreApplication::processEvents();
  ASSERT_FALSE(window.IsDarkStyle());
  EXPECT_EQ(WidgetsNotFollowing(window, false), std::vector<std::string>());
  // As the theme commands do: the option, then the settings' change event.
  for (const TUIStyle style : {TUIStyle::Dark, TUIStyle::Light, TUIStyle::DarkDirectoryTree}) {
    const bool dark = style != TUIStyle::Light;
    SCOPED_TRACE(dark ? "dark" : "light");
    fOptions->SetUIStyle(style);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.IsDarkStyle(), dark);
    EXPECT_EQ(WidgetsNotFollowing(window, dark), std::vector<std::string>());
  }
}

TEST_F(MainFormLookTest, TheAutoStyleFollowsTheDesktopsColourSchemeWhileTheWindowIsOpen) {
  if (!test::TPrivateSessionBus::Available())
    GTEST_SKIP() << "dbus-daemon is missing (scripts/install-deps)";
  test::TPrivateSessionBus bus;
  ASSERT_TRUE(bus.Running());
  test::TFakeSettingsPortal portal(bus.Address(), TDesktopColorScheme::cPreferDark);
  ASSERT_TRUE(portal.Registered());
  const char* gtkTheme = std::getenv("GTK_THEME");
  const std::optional<std::string> oldTheme =
      gtkTheme ? std::optional<std::string>(gtkTheme) : std::nullopt;
  ::unsetenv("GTK_THEME");

  LoadSettings("  <UIStyle>Auto</UIStyle>\n");
  TMainForm& window = MakeWindow();
  window.resize(1000, 700);
  window.show();
  auto waitForStyle = [&window](bool pDark) {
    QElapsedTimer timer;
    timer.start();
    while (window.IsDarkStyle() != pDark && timer.elapsed() < cWaitMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return window.IsDarkStyle() == pDark;
  };
  // On a busy machine the portal's answer may come after the start's wait.
  ASSERT_TRUE(waitForStyle(true)) << "the desktop's scheme at the start";
  EXPECT_EQ(WidgetsNotFollowing(window, true), std::vector<std::string>());

  portal.Change(TDesktopColorScheme::cPreferLight);
  ASSERT_TRUE(waitForStyle(false)) << "the desktop turned light";
  EXPECT_EQ(WidgetsNotFollowing(window, false), std::vector<std::string>());
  portal.Change(TDesktopColorScheme::cPreferDark);
  ASSERT_TRUE(waitForStyle(true)) << "and dark again";

  // A style of the user's own choice stays, whatever the desktop wants.
  fOptions->SetUIStyle(TUIStyle::Light);
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.IsDarkStyle());
  auto waitForDesktop = [&window](bool pDark) {
    QElapsedTimer timer;
    timer.start();
    while (window.DesktopColorScheme()->PrefersDark() != pDark && timer.elapsed() < cWaitMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return window.DesktopColorScheme()->PrefersDark() == pDark;
  };
  portal.Change(TDesktopColorScheme::cPreferLight);
  ASSERT_TRUE(waitForDesktop(false));
  portal.Change(TDesktopColorScheme::cPreferDark);
  ASSERT_TRUE(waitForDesktop(true));
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.IsDarkStyle());

  fWindow->Dispose();
  fWindow.reset();
  if (oldTheme)
    ::setenv("GTK_THEME", oldTheme->c_str(), 1);
  SetSystemUIState({});
}

TEST_F(MainFormLookTest, AnAnswerOfTheDesktopAfterTheStartsWaitStillTurnsTheWindowDark) {
  if (!test::TPrivateSessionBus::Available())
    GTEST_SKIP() << "dbus-daemon is missing (scripts/install-deps)";
  test::TPrivateSessionBus bus;
  ASSERT_TRUE(bus.Running());
  test::TFakeSettingsPortal portal(bus.Address(), TDesktopColorScheme::cPreferDark);
  ASSERT_TRUE(portal.Registered());
  const char* gtkTheme = std::getenv("GTK_THEME");
  const std::optional<std::string> oldTheme =
      gtkTheme ? std::optional<std::string>(gtkTheme) : std::nullopt;
  ::unsetenv("GTK_THEME");
  SetSystemUIState({});
  // The portal answers only after the window's start has stopped waiting.
  portal.HoldReads();
  LoadSettings("  <UIStyle>Auto</UIStyle>\n");
  TMainForm& window = MakeWindow();
  window.resize(1000, 700);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.IsDarkStyle()) << "nothing said yet: the platform's light palette";
  QElapsedTimer timer;
  timer.start();
  while (portal.HeldReads() == 0 && timer.elapsed() < cWaitMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_EQ(portal.HeldReads(), 1);
  portal.AnswerHeldReads();
  timer.restart();
  while (!window.IsDarkStyle() && timer.elapsed() < cWaitMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_TRUE(window.IsDarkStyle());
  EXPECT_EQ(WidgetsNotFollowing(window, true), std::vector<std::string>());

  fWindow->Dispose();
  fWindow.reset();
  if (oldTheme)
    ::setenv("GTK_THEME", oldTheme->c_str(), 1);
  SetSystemUIState({});
}

TEST_F(MainFormLookTest,
       TabGoesFromTheLocationsToTheFieldTheListAndThePreviewAndNotThroughTheRibbon) {
  LoadSettings("");
  TMainForm& window = MakeWindow();
  window.resize(1000, 700);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto area = [&window](QWidget* pWidget) -> std::string {
    auto within = [pWidget](QWidget* pArea) {
      return pArea && (pArea == pWidget || pArea->isAncestorOf(pWidget));
    };
    if (!pWidget)
      return "none";
    if (within(window.Ribbon()))
      return "ribbon";
    if (within(window.LocationPanel()))
      return "locations";
    if (within(window.SearchComboBox()))
      return "search field";
    if (within(window.QueryComposerButton()))
      return "input help";
    if (within(window.SearchResultList()))
      return "result list";
    if (within(window.PreviewPane()))
      return "preview";
    return pWidget->metaObject()->className();
  };
  auto round = [&](Qt::Key pKey) {
    window.FocusSearchField();
    std::vector<std::string> areas{area(QApplication::focusWidget())};
    for (int i = 0; i < 60; ++i) {
      QTest::keyClick(QApplication::focusWidget(), pKey);
      const std::string now = area(QApplication::focusWidget());
      if (now != areas.back())
        areas.push_back(now);
      if (now == "search field" && areas.size() > 1)
        break;
    }
    return areas;
  };
  const std::vector<std::string> forwards{"search field", "input help", "result list",
                                          "preview",      "locations",  "search field"};
  EXPECT_EQ(round(Qt::Key_Tab), forwards);
  EXPECT_EQ(round(Qt::Key_Backtab), std::vector<std::string>(forwards.rbegin(), forwards.rend()));
}

TEST_F(MainFormLookTest, UnderLargeTypeTheRibbonsGroupsGiveRoomAndNothingIsCut) {
  LoadSettings("");
  TMainForm& window = MakeWindow();
  window.resize(1100, 720);
  window.show();
  QCoreApplication::processEvents();
  TRibbon& ribbon = *window.Ribbon();
  auto reduced = [&ribbon] {
    std::vector<int> groups;
    for (const auto& [group, level] : test::RibbonGroupLevels(ribbon))
      if (level > 0)
        groups.push_back(group);
    return groups;
  };
  struct TCase {
    double Points;
    int Width;
  };
  // The desktop asks for large type (the program keeps DejaVu Sans at its
  // size), on an ordinary window and a narrow one.
  const std::vector<TCase> cases{{9, 1100}, {17, 1650}, {17, 1100}, {17, 700}, {9, 700}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(fmt::format("{} pt, {} px", test.Points, test.Width));
    QFont desktop(QStringLiteral("DejaVu Sans"));
    desktop.setPointSizeF(test.Points);
    QApplication::setFont(ProgramFont(desktop));
    window.resize(test.Width, 720);
    QElapsedTimer timer;
    timer.start();
    while (ribbon.width() != test.Width && timer.elapsed() < cWaitMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(ribbon.width(), test.Width);
    for (const int tab : ribbon.VisibleTabs()) {
      SCOPED_TRACE(tab);
      ASSERT_TRUE(ribbon.SetActiveTab(tab));
      QCoreApplication::processEvents();
      EXPECT_EQ(test::RibbonClipped(ribbon), std::vector<std::string>());
      // A collapsed group leaves no group smaller than the room asks: none
      // could take back a level with what is left (a collapsed large group
      // left the others as pictures although the tab had half its width
      // free).
      auto* panel = ribbon.findChild<QWidget*>(QStringLiteral("RibbonPanel"));
      ASSERT_NE(panel, nullptr);
      auto needless = [&ribbon, panel] {
        const QMargins margins = panel->layout()->contentsMargins();
        const int room = panel->width() - margins.left() - margins.right();
        int used = 0;
        for (const auto& [group, level] : test::RibbonGroupLevels(ribbon))
          used += dynamic_cast<detail::TRibbonGroupBox*>(ribbon.ControlOf(group))->WidthAt(level);
        std::vector<std::string> found;
        const std::vector<std::pair<int, int>> levels = test::RibbonGroupLevels(ribbon);
        if (std::none_of(levels.begin(), levels.end(), [](const std::pair<int, int>& pGroup) {
              return pGroup.second == detail::TRibbonGroupBox::cCollapsed;
            }))
          return found;
        for (const auto& [group, level] : levels) {
          auto* box = dynamic_cast<detail::TRibbonGroupBox*>(ribbon.ControlOf(group));
          for (int larger = 0; larger < level && used <= room; ++larger)
            if (used - box->WidthAt(level) + box->WidthAt(larger) <= room)
              found.push_back(fmt::format("group {} could be at level {}, not {}", group, larger,
                                          level));
        }
        return found;
      };
      // (A new type reaches the controls first, then their groups fit again.)
      QElapsedTimer settle;
      settle.start();
      while (!needless().empty() && settle.elapsed() < cWaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      EXPECT_EQ(needless(), std::vector<std::string>());
      // A group short of room still holds every control: in the group or
      // in its pop-up.
      for (const auto& [group, level] : test::RibbonGroupLevels(ribbon)) {
        auto* box = dynamic_cast<detail::TRibbonGroupBox*>(ribbon.ControlOf(group));
        ASSERT_NE(box, nullptr);
        for (QWidget* control : box->Content()->findChildren<QWidget*>()) {
          const int id = control->property("norvaneCommandId").toInt();
          // (A gallery's cells of its items before a change go later.)
          if (id == 0 || control->isHidden())
            continue;
          EXPECT_TRUE(level == detail::TRibbonGroupBox::cCollapsed
                          ? box->Popup()->isAncestorOf(control)
                          : box->isAncestorOf(control) && control->isVisibleTo(box))
              << id;
        }
      }
    }
    ASSERT_TRUE(ribbon.SetActiveTab(ribbon_cmd::TabHome));
    QCoreApplication::processEvents();
    if (test.Points > 9 && test.Width <= 1100) {
      EXPECT_FALSE(reduced().empty()) << "the Home tab is wider than the window";
    }
  }
}

TEST_F(MainFormLookTest, TheFormHasEnterAndEscapeBeforeItsControlsUnlessTheyUseThemThemselves) {
  LoadSettings("");
  fOptions->SetShowContentField(true);
  TMainForm& window = MakeWindow();
  window.resize(1000, 700);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QAction* start = window.Actions()->Find("StartSearchAction");
  ASSERT_NE(start, nullptr);
  int starts = 0;
  QObject::connect(start, &QAction::triggered, [&starts] { ++starts; });
  QWidget* tabBar = window.Ribbon()->findChild<QWidget*>("RibbonTabBar");
  ASSERT_NE(tabBar, nullptr);
  auto ready = [&] {
    // A search that a key started ends first (the command is off meanwhile).
    QElapsedTimer timer;
    timer.start();
    while (!start->isEnabled() && timer.elapsed() < cWaitMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return start->isEnabled();
  };
  struct TCase {
    const char* Where;
    QWidget* Focus;
    int Starts;
  };
  // Enter starts the search wherever the result list does not have the
  // focus (the fields themselves took it before the form could); the
  // list opens its item, the ribbon's tab bar goes into the tab.
  const std::vector<TCase> cases{
      {"search field", window.SearchComboBox()->EditField(), 1},
      {"content field", window.ContentField()->EditField(), 1},
      {"input help", window.QueryComposerButton(), 1},
      {"result list", window.SearchResultList(), 0},
      {"the ribbon's tab bar", tabBar, 0},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Where);
    ASSERT_TRUE(ready());
    test.Focus->setFocus(Qt::OtherFocusReason);
    starts = 0;
    QTest::keyClick(test.Focus, Qt::Key_Return);
    EXPECT_EQ(starts, test.Starts);
  }
  // An open list of the search field has Enter (it picks) and Escape (it
  // closes); the form leaves them to it.
  ASSERT_TRUE(ready());
  TVellCustomStyleDropdown& field = *window.SearchComboBox();
  field.Items = {"alpha", "beta"};
  field.SetEditFocus();
  field.ComboButtonClick();
  ASSERT_TRUE(field.IsListOpen());
  starts = 0;
  QTest::keyClick(field.EditField(), Qt::Key_Escape);
  EXPECT_FALSE(field.IsListOpen());
  field.ComboButtonClick();
  ASSERT_TRUE(field.IsListOpen());
  QTest::keyClick(field.EditField(), Qt::Key_Return);
  EXPECT_FALSE(field.IsListOpen());
  EXPECT_EQ(starts, 0);
  // Escape in the ribbon gives the keyboard back, as before.
  ASSERT_TRUE(ready());
  window.FocusSearchField();
  tabBar->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(tabBar->hasFocus());
  QTest::keyClick(tabBar, Qt::Key_Escape);
  EXPECT_TRUE(window.SearchFieldHasFocus());
}

TEST_F(MainFormLookTest, TheResultColumnsFillTheListsWidthWithoutAHorizontalBar) {
  LoadSettings("");
  TMainForm& window = MakeWindow();
  const std::vector<QSize> sizes{{1280, 800}, {1000, 700}, {1600, 900}};
  for (const QSize& size : sizes) {
    SCOPED_TRACE(fmt::format("{}x{}", size.width(), size.height()));
    window.resize(size);
    window.show();
    QCoreApplication::processEvents();
    TVirtualStringTreeEx& list = *window.SearchResultList();
    list.grab();
    const TVTHeader& header = list.Header();
    // The name column (the first) takes what the others leave, down to the
    // header's smallest section; only a list narrower than the others
    // scrolls.
    int others = 0;
    for (int i = 1; i < header.count(); ++i)
      if (!header.isSectionHidden(i))
        others += header.sectionSize(i);
    const int viewport = list.viewport()->width();
    EXPECT_EQ(header.width(), viewport);
    if (viewport >= others + header.minimumSectionSize()) {
      EXPECT_EQ(header.sectionSize(0) + others, viewport);
      EXPECT_EQ(list.horizontalScrollBar()->maximum(), 0);
    } else {
      EXPECT_GT(list.horizontalScrollBar()->maximum(), 0) << "the last column can be reached";
    }
  }
}

// Under large type the short columns (sizes, dates) show their caption and
// a date whole; a width the user left is kept as it was at the next start
// (the folder column lost a third of it at every start).
TEST_F(MainFormLookTest, UnderLargeTypeShortColumnsFitTheirTextsAndALeftWidthIsKept) {
  QFont desktop(QStringLiteral("DejaVu Sans"));
  desktop.setPointSizeF(17);
  QApplication::setFont(ProgramFont(desktop));
  LoadSettings("");
  auto show = [this]() -> TVTHeader& {
    TMainForm& window = MakeWindow();
    window.resize(1100, 720);
    window.show();
    QCoreApplication::processEvents();
    return window.SearchResultList()->Header();
  };
  auto section = [](const TVTHeader& pHeader, const QString& pCaption) {
    for (int i = 0; i < pHeader.count(); ++i)
      if (pHeader.model()->headerData(i, Qt::Horizontal).toString() == pCaption)
        return i;
    return -1;
  };
  TVTHeader& header = show();
  const QFontMetrics metrics(fWindow->SearchResultList()->font());
  const std::vector<std::pair<QString, QString>> shortColumns{
      {QStringLiteral("Size"), QStringLiteral("1023 Bytes")},
      {QStringLiteral("Last Modified"), QStringLiteral("12/17/26 09:25")}};
  for (const auto& [caption, value] : shortColumns) {
    SCOPED_TRACE(caption.toStdString());
    const int i = section(header, caption);
    ASSERT_GE(i, 0);
    EXPECT_GT(header.sectionSize(i), metrics.horizontalAdvance(caption));
    EXPECT_GT(header.sectionSize(i), metrics.horizontalAdvance(value));
  }
  const int folder = section(header, QStringLiteral("Folder Path"));
  ASSERT_GE(folder, 0);
  header.resizeSection(folder, 333);
  QCoreApplication::processEvents();
  ASSERT_EQ(header.sectionSize(folder), 333);
  fWindow->Dispose();
  fWindow.reset();
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    TVTHeader& again = show();
    const int kept = section(again, QStringLiteral("Folder Path"));
    ASSERT_GE(kept, 0);
    // Kept; shown whole where the list has the room (in a narrower one the
    // folder gives way to the name until then).
    EXPECT_EQ(again.Columns()[kept].KeptWidth(), 333);
    fWindow->resize(2400, 720);
    for (int i = 0; i < 1000 && again.viewport()->width() <= 1200; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_GT(again.viewport()->width(), 1200);
    EXPECT_EQ(again.sectionSize(kept), 333);
    fWindow->Dispose();
    fWindow.reset();
  }
  desktop.setPointSizeF(9);
  QApplication::setFont(ProgramFont(desktop));
}

} // namespace
} // namespace norvane
