// The about box: its texts, the links in a row (the product page only with
// an address), the outdated mark, what a click and the link menu do, the
// ways it closes; the about action's box; the splash screen: kept away by
// its switches, shortened, freed at once or later, and hidden when the
// first form shows.
#include "ui/About.h"

#include "ControlsTestSupport.h"
#include "UiTestSupport.h"
#include "foundation/Product.h"
#include "foundation/Version.h"
#include "settings/SerializableObjects.h"
#include "tests/support/SettingsScope.h"
#include "ui/ControlsCommon.h"
#include "ui/Form.h"
#include "ui/Graphics.h"
#include "ui/SplashScreen.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

namespace norvane {
namespace {

using test::TUrlRecorder;
using test::PumpUntil;
using test::WhenModalShows;

// Drives the about form, the about action and the splash screen through their public accessors and
// compares texts, positions in scaled pixels, colours and opened addresses. Fixture scopes for web
// addresses and settings are set up before the form they affect, and a form is usually built anew
// for each state under test. Clicks, keys and events are sent straight to the widgets, while
// delayed effects are awaited by running the event loop. The splash tests share the one form held
// by TSplashScreen, so each of them ends with that form gone.
std::string Text(const QLabel* pLabel) {
  return pLabel->text().toStdString();
}

TEST(AboutFormTest, ItNamesTheProductItsVersionAndTheMakersSite) {
  // Must come before the form: without this scope the site and support links stay hidden, as the
  // next test shows.
  test::TWebAddressesScope addresses;
  TVellAboutForm form;
  const TProductInfo product = ProductInfo();
  EXPECT_EQ(Text(form.AboutLabel()), "About " + product.ProductName());
  EXPECT_EQ(Text(form.ProductNameLabel()), product.ProductName());
  EXPECT_EQ(Text(form.VersionLabel()), "Version " + std::string(TVersion::ProgramVersionText()));
  // The link shows its address without the scheme, yet the shown text must still occur in the full
  // address.
  EXPECT_EQ(form.WWW()->text().toStdString().find("://"), std::string::npos);
  EXPECT_NE(TProductInfo::VellHomeURL().find(form.WWW()->text().toStdString()), std::string::npos);
  EXPECT_TRUE(form.ProductNameLabel()->font().bold());
  // isVisibleTo asks whether the label would show if the form did. The form is never shown here,
  // so isVisible would be false for every child.
  EXPECT_FALSE(form.BitnessLabel()->isVisibleTo(&form));
  form.SetShowBitness(true);
  EXPECT_TRUE(form.BitnessLabel()->isVisibleTo(&form));
  EXPECT_EQ(Text(form.BitnessLabel()), product.Bitness());
  EXPECT_EQ(form.width(), ScaleToControlDpi(&form, 600));
  EXPECT_TRUE(form.WWW()->isVisibleTo(&form));
  EXPECT_TRUE(form.Support()->isVisibleTo(&form));
}

TEST(AboutFormTest, ItEndsBelowItsContentWithNoEmptyBand) {
  // With the maker's links and without them (none are built in).
  for (bool links : {true, false}) {
    SCOPED_TRACE(links);
    // The optional lets the scope exist in one pass only and still last for the whole pass.
    // Declared before the form, it is also destroyed after it.
    std::optional<test::TWebAddressesScope> addresses;
    if (links)
      addresses.emplace();
    TVellAboutForm form;
    form.show();
    // Sizes are given in unscaled pixels and converted for the form's DPI, so the expectations
    // hold on scaled displays too.
    const auto s = [&](int pPixels) { return ScaleToControlDpi(&form, pPixels); };
    EXPECT_EQ(form.WWW()->isVisibleTo(&form), links);
    EXPECT_EQ(form.Support()->isVisibleTo(&form), links);
    EXPECT_FALSE(form.ProductHomeLink()->isVisibleTo(&form));
    // Rights, links and the close button follow the icon's line closely,
    // and the form ends a margin below the close button.
    const int line = form.ProgramIcon()->geometry().bottom() + 1 + s(25);
    EXPECT_LE(form.RightsLabel()->y() - line, s(30));
    // The lowest content is the row of links if there is one, otherwise the rights text. The close
    // button is measured from there, so hidden links must not leave a gap.
    const int above = links ? form.WWW()->geometry().bottom() : form.RightsLabel()->geometry().bottom();
    EXPECT_GT(form.ClosePanel()->y(), above);
    EXPECT_LE(form.ClosePanel()->y() - above, s(30));
    // QRect::bottom() is the last row inside the rectangle, and height() - 1 is the form's last
    // row. At scale 1, a form 400 high with the button's bottom at 368 leaves 399 - 368 = 31 rows.
    EXPECT_EQ(form.height() - 1 - form.ClosePanel()->geometry().bottom(), s(31));
    EXPECT_LT(form.height(), s(448));
  }
}

TEST(AboutFormTest, WithoutAProductPageTheSupportLinkMovesNextToTheWebSite) {
  test::TWebAddressesScope addresses;
  TVellAboutForm form;
  const int gap = ScaleToControlDpi(&form, 10);
  EXPECT_FALSE(form.ProductHomeLink()->isVisibleTo(&form));
  // right() is the last column inside the link, so 1 is added before the gap: a link at x 20 and
  // 100 wide has right() 119, and its neighbour starts at 130 with a gap of 10.
  EXPECT_EQ(form.Support()->x(), form.WWW()->geometry().right() + 1 + gap);

  // Setting the address on an existing form must show the link and lay out the row again, pushing
  // the support link one place to the right.
  form.SetProductHomeLinkUrl("https://www.vell-software.example/en/norvane");
  EXPECT_TRUE(form.ProductHomeLink()->isVisibleTo(&form));
  EXPECT_EQ(form.ProductHomeLink()->x(), form.WWW()->geometry().right() + 1 + gap);
  EXPECT_EQ(form.Support()->x(), form.ProductHomeLink()->geometry().right() + 1 + gap);
  EXPECT_EQ(form.Support()->y(), form.WWW()->y());
}

TEST(AboutFormTest, TheOutdatedMarkStandsBesideTheVersionWhenANewerOneIsKnown) {
  test::TSettingsScope settings;
  if (!settings.Options())
    GTEST_SKIP() << "another settings object is the process's instance";
  {
    // This form is gone before the newer version is set, so it shows the state in which no newer
    // version is known.
    TVellAboutForm current;
    EXPECT_FALSE(current.OutDatedLabel()->isVisibleTo(&current));
  }
  // 999.0 plays the newer version. The form under test is built after this call; nothing here asks
  // an open form to update its mark.
  settings.Options()->GetCheckForUpdateOptions()->SetLatestOnlineVersion(999.0);
  TVellAboutForm form;
  ASSERT_TRUE(form.OutDatedLabel()->isVisibleTo(&form));
  EXPECT_EQ(Text(form.OutDatedLabel()), "OUTDATED");
  EXPECT_EQ(form.OutDatedLabel()->y(), form.VersionLabel()->y());
  EXPECT_EQ(form.OutDatedLabel()->x(),
            form.VersionLabel()->geometry().right() + 1 + ScaleToControlDpi(&form, 10));
  EXPECT_TRUE(form.OutDatedLabel()->font().bold());
}

TEST(AboutFormTest, LinksOpenTheirAddressAndTheirMenuCopiesIt) {
  test::TWebAddressesScope addresses;
  // Has to exist before the first click, since the comparison below expects exactly the three
  // addresses in click order.
  TUrlRecorder urls;
  TVellAboutForm form;
  form.SetProductHomeLinkUrl("https://www.vell-software.example/en/norvane");
  form.show();
  QTest::mouseClick(form.WWW(), Qt::LeftButton);
  QTest::mouseClick(form.ProductHomeLink(), Qt::LeftButton);
  QTest::mouseClick(form.Support(), Qt::LeftButton);
  EXPECT_EQ(urls.Urls(), (std::vector<std::string>{TProductInfo::VellHomeURL(),
                                                   "https://www.vell-software.example/en/norvane",
                                                   ProductInfo().KnowledgeBasePage()}));

  // Emitting the signal stands in for a right click. It makes this link the target that the copy
  // and open actions of the shared menu work on.
  emit form.ProductHomeLink()->customContextMenuRequested(QPoint(2, 2));
  EXPECT_EQ(form.LastLinkTarget(), "https://www.vell-software.example/en/norvane");
  for (QAction* action : form.LinkPopupMenu()->actions())
    if (action->objectName() == QLatin1String("CopyURL1"))
      action->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            "https://www.vell-software.example/en/norvane");
  for (QAction* action : form.LinkPopupMenu()->actions())
    if (action->objectName() == QLatin1String("OpenURL1"))
      action->trigger();
  // The three clicked addresses are still in the recorder, so only the last entry tells what the
  // menu opened.
  EXPECT_EQ(urls.Urls().back(), "https://www.vell-software.example/en/norvane");
  form.LinkPopupMenu()->close();
}

TEST(AboutFormTest, EnterEscapeAndTheCloseButtonsCloseIt) {
  // Each way closes the form, so every pass needs a new one. The number is printed on failure to
  // tell the ways apart.
  for (int way = 0; way < 4; ++way) {
    TVellAboutForm form;
    form.show();
    // Input is sent only once the window is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    switch (way) {
    case 0:
      QTest::keyClick(&form, Qt::Key_Return);
      break;
    case 1:
      QTest::keyClick(&form, Qt::Key_Escape);
      break;
    case 2:
      QTest::mouseClick(form.ClosePanel(), Qt::LeftButton);
      break;
    default:
      QTest::mouseClick(form.CloseImage(), Qt::LeftButton);
    }
    EXPECT_FALSE(form.isVisible()) << way;
  }
}

TEST(AboutFormTest, TheCloseButtonDarkensWhileThePointerIsOverIt) {
  TVellAboutForm form;
  form.show();
  QWidget* close = form.ClosePanel();
  const TColor normal = FromQColor(close->palette().color(QPalette::Window));
  EXPECT_EQ(normal, TColorHelper::ToColor(0x00A64A));
  // The enter event is built by hand with local, scene and global positions, so the test does not
  // depend on where the real pointer is. sendEvent delivers it before returning, which allows the
  // event to live on the stack and the colour to be checked at once.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), close->mapToGlobal(QPointF(2, 2)));
  QCoreApplication::sendEvent(close, &enter);
  EXPECT_EQ(FromQColor(close->palette().color(QPalette::Window)), TColorHelper::ToColor(0x009945));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(close, &leave);
  EXPECT_EQ(FromQColor(close->palette().color(QPalette::Window)), normal);
}

TEST(AboutBoxTest, TheBoxShowsTheProductPageAndTheActionMakesANewBoxWhenItsOneIsGone) {
  TAboutAction action;
  EXPECT_EQ(action.text().toStdString(), "&About...");
  ASSERT_NE(action.AboutBox(), nullptr);
  EXPECT_EQ(action.AboutBox()->objectName().toStdString(), "VellAboutBox");
  action.SetShowBitness(true);
  // The action has to notice that its box was deleted from outside and make another one on the
  // next request. The bitness switch was set on the action, so the new box must carry it too.
  delete action.AboutBox();
  ASSERT_NE(action.AboutBox(), nullptr);
  EXPECT_TRUE(action.AboutBox()->ShowBitness);

  std::string productLink;
  bool bitness = false;
  // Registered before the trigger, because the box runs modally and trigger() returns only after
  // the form closes. The callback copies what it needs into outer variables, as the form may be
  // gone afterwards, and reject() ends the modal loop.
  WhenModalShows([&](QWidget* pModal) {
    auto* form = qobject_cast<TVellAboutForm*>(pModal);
    ASSERT_NE(form, nullptr);
    productLink = form->ProductHomeLinkUrl();
    bitness = form->BitnessLabel()->isVisibleTo(form);
    form->reject();
  });
  action.trigger();
  EXPECT_EQ(productLink, ProductInfo().ProductPage());
  EXPECT_TRUE(bitness);
}

// --- Splash screen ---------------------------------------------------------------------

TEST(SplashScreenTest, ItsSwitchesKeepItAway) {
  // The switches work with "/" or "-" and at any position, as the third case has one in second
  // place. A path that also begins with a slash must not count as a switch.
  struct TCase {
    std::vector<std::string> Arguments;
    bool Suppressed;
  };
  for (const TCase& c : std::vector<TCase>{{{"/NOSPLASH"}, true},
                                           {{"-nogui"}, true},
                                           {{"/START", "/InstallCertificate"}, true},
                                           {{"/START", "/home/anna"}, false},
                                           {{}, false}})
    EXPECT_EQ(TSplashScreen::Suppressed(c.Arguments), c.Suppressed)
        << (c.Arguments.empty() ? "" : c.Arguments.back());
  // With a suppressing argument Show makes no form at all, so there is nothing to hide later.
  TSplashScreen::Show({"/NOSPLASH"});
  EXPECT_EQ(TSplashScreen::Form(), nullptr);
  TSplashScreen::Hide(0); // finds none
  EXPECT_EQ(TSplashScreen::Form(), nullptr);
}

TEST(SplashScreenTest, TheSplashIsTheShortAboutFormWithLoading) {
  TSplashScreen::Show({});
  TSplashAboutForm* splash = TSplashScreen::Form();
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(splash->isVisible());
  EXPECT_EQ(splash->height(), ScaleToControlDpi(splash, 350));
  for (QWidget* hidden :
       {static_cast<QWidget*>(splash->AboutLabel()), static_cast<QWidget*>(splash->CloseImage()),
        static_cast<QWidget*>(splash->Support()), splash->ClosePanel()})
    EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
  // The splash reuses the bitness label for its loading text, so the label is visible here without
  // SetShowBitness.
  EXPECT_TRUE(splash->BitnessLabel()->isVisible());
  EXPECT_EQ(Text(splash->BitnessLabel()), "Loading...");
  EXPECT_EQ(splash->BitnessLabel()->y(),
            splash->VersionLabel()->geometry().bottom() + 1 + ScaleToControlDpi(splash, 10));
  EXPECT_LT(splash->WWW()->geometry().bottom(), splash->height()); // moved up with the bottom
  EXPECT_EQ(splash->Logo()->y(), ScaleToControlDpi(splash, 30));
  // A delay of 0 frees the form within the call; Form() is null without running the event loop. It
  // also leaves no splash for the next test.
  TSplashScreen::Hide(0);
  EXPECT_EQ(TSplashScreen::Form(), nullptr);
}

TEST(SplashScreenTest, TwoDelayedHidesFreeTheFormOnce) {
  TSplashScreen::Show({});
  ASSERT_NE(TSplashScreen::Form(), nullptr);
  // A QPointer turns null when the form is deleted, so the deletion can be awaited without
  // touching a dangling pointer.
  QPointer<TSplashAboutForm> splash = TSplashScreen::Form();
  // Both hides are requested while the form still exists, so two are pending for one form.
  TSplashScreen::Hide(150);
  TSplashScreen::Hide(150);
  EXPECT_NE(TSplashScreen::Form(), nullptr); // not at once
  ASSERT_TRUE(PumpUntil([&] { return splash.isNull(); }));
  EXPECT_EQ(TSplashScreen::Form(), nullptr);
  // The second procedure comes due and finds none.
  bool later = false;
  // Counted from the moment the form is gone, 300 ms reach well past the second 150 ms delay.
  // Waiting here lets that hide run inside this test.
  QTimer::singleShot(300, [&] { later = true; });
  ASSERT_TRUE(PumpUntil([&] { return later; }));
}

TEST(SplashScreenTest, TheFirstFormShownHidesTheSplash) {
  TSplashScreen::Show({});
  QPointer<TSplashAboutForm> splash = TSplashScreen::Form();
  // Without a splash to begin with, the wait below would succeed at once and prove nothing.
  ASSERT_FALSE(splash.isNull());
  TVELLForm form(nullptr, "FirstForm");
  form.SetPreserveFormSettings(false);
  form.show();
  ASSERT_TRUE(PumpUntil([&] { return splash.isNull(); }));
}

} // namespace
} // namespace norvane
