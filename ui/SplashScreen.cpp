/*
 * Keeps at most one start-up window for the process, held in gSplash, which all the static
 * operations share. Show goes through InitSplashScreen, which builds the form and hooks up its two
 * ends: the hider handed to the form code and the application's aboutToQuit. Every way out deletes
 * the form through FreeSplash, after which a new one can be made.
 */
#include "ui/SplashScreen.h"

#include "foundation/SysUtils.h"
#include "services/ApplicationHelper.h"
#include "services/CommandLineParser.h"
#include "ui/ControlsCommon.h"
#include "ui/Form.h"
#include "ui/Style.h"
#include "ui/detail/Translation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace norvane {
namespace {

QPointer<TSplashAboutForm> gSplash; // GUI thread only.

// The QPointer clears itself when the form is deleted, so a repeated call deletes null, which does
// nothing.
void FreeSplash() {
  delete gSplash.data();
}

} // namespace

TSplashAboutForm::TSplashAboutForm(QWidget* pParent) : TVellAboutForm(pParent) {
  setObjectName(QStringLiteral("SplashAboutForm"));
  // A splash window: no taskbar button, above the windows of the start.
  setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  fFitHeightToContent = false;
  resize(width(), ScaleToControlDpi(this, 350));
  BitnessLabel()->setText(detail::ToQ(Translate("Loading...")));
  // A virtual call made while the base constructor runs can't reach this class's override, so the
  // layout is done here.
  ArrangeControls();
}

void TSplashAboutForm::ArrangeControls() {
  for (QWidget* hidden :
       {static_cast<QWidget*>(AboutLabel()), static_cast<QWidget*>(CloseImage()),
        static_cast<QWidget*>(ProductHomeLink()), static_cast<QWidget*>(Support()), ClosePanel()})
    hidden->hide();
  TVellAboutForm::ArrangeControls();
  QLabel* loading = BitnessLabel();
  loading->setText(detail::ToQ(Translate("Loading...")));
  loading->adjustSize();
  // QRect::bottom() is the last row inside, hence the + 1: a version label at y 100, 20 high, has
  // bottom 119, which puts this one at 130 at 96 dpi.
  loading->move(VersionLabel()->x(),
                VersionLabel()->geometry().bottom() + 1 + ScaleToControlDpi(this, 10));
  loading->show();
}

// The cast also fails for a plain QCoreApplication or none at all, where no widget could be made.
bool TSplashScreen::Suppressed(const std::vector<std::string>& pArguments) {
  return TVellCommandLineParser::FindSwitches({"NOGUI", "NOSPLASH", "INSTALLCERTIFICATE"},
                                              pArguments) ||
         TSystem::IsWindowsCoreServer() ||
         !qobject_cast<QApplication*>(QCoreApplication::instance());
}

void TSplashScreen::InitSplashScreen() {
  InitSplashScreen(TApplicationHelper::GetCommandLineArguments());
}

void TSplashScreen::InitSplashScreen(const std::vector<std::string>& pArguments) {
  if (Suppressed(pArguments) || gSplash)
    return;
  gSplash = new TSplashAboutForm();
  // The first form of the program hides the splash; the end of the program
  // frees one that is still there.
  SetSplashScreenHider([](int pDelayMs) { Hide(pDelayMs); });
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, gSplash, [] { FreeSplash(); });
}

void TSplashScreen::Show() {
  Show(TApplicationHelper::GetCommandLineArguments());
}

void TSplashScreen::Show(const std::vector<std::string>& pArguments) {
  if (Suppressed(pArguments))
    return;
  InitSplashScreen(pArguments);
  if (!gSplash)
    return;
  // With an available height of 1040 from 0, the 350 high form gets y = 519 - 174 = 345.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    gSplash->move(screen->availableGeometry().center() - gSplash->rect().center());
  gSplash->show();
  gSplash->raise();
  // Paints at once, since start-up code may not have reached the event loop yet.
  gSplash->repaint();
}

void TSplashScreen::Hide(int pDelayMs) {
  if (!gSplash)
    return;
  if (pDelayMs == 0) {
    FreeSplash();
    return;
  }
  if (pDelayMs < 0) {
    gSplash->setWindowFlag(Qt::Tool, true);
    FreeSplash();
    return;
  }
  // On the GUI thread's own timer: whichever call comes due first frees the
  // form, the later ones find none.
  QTimer::singleShot(pDelayMs, qApp, [] { FreeSplash(); });
}

// The form stays owned here; a kept pointer dangles once Hide or quitting frees it.
TSplashAboutForm* TSplashScreen::Form() {
  return gSplash;
}

} // namespace norvane
