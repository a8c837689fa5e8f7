// Helpers of the user-interface tests: waiting for a condition while the
// event loop runs (with a bound only a hang reaches), and acting on the modal
// dialog that a call opens, as a person would.
#pragma once

#include "foundation/Product.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace norvane::test {

/// The maker's addresses of a test (none are built in), the earlier ones
/// again when it goes.
class TWebAddressesScope {
public:
  TWebAddressesScope() : fOld(TProductInfo::WebAddresses()) {
    TProductInfo::SetWebAddresses({"https://www.maker.test/de", "https://www.maker.test/en",
                                   "https://support.maker.test/de",
                                   "https://support.maker.test/en", "https://manual.maker.test/%s/DE/",
                                   "https://manual.maker.test/%s/EN/", "maker.test", "maker.test"});
  }
  ~TWebAddressesScope() { TProductInfo::SetWebAddresses(fOld); }
  TWebAddressesScope(const TWebAddressesScope&) = delete;
  TWebAddressesScope& operator=(const TWebAddressesScope&) = delete;

private:
  TProductWebAddresses fOld;
};

/// Generous: only a hang takes this long.
inline constexpr int kHangMs = 60000;

/// Runs the event loop until pDone() holds or kHangMs passed; pDone()'s last
/// answer. The wait of the GUI thread: tests/support/WaitUntil.h's WaitUntil
/// only sleeps, so nothing queued to this thread would run meanwhile.
inline bool PumpUntil(const std::function<bool()>& pDone, int pBoundMs = kHangMs) {
  QElapsedTimer timer;
  timer.start();
  while (!pDone()) {
    if (timer.elapsed() > pBoundMs)
      return pDone();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

/// Calls pAct with the next modal widget that appears (after the caller has
/// started the call that shows it): polls from the event loop, so it also
/// runs inside that widget's own modal loop. The timer that polls (gone
/// once it acted): deleting it takes the handler back when no modal came.
inline QPointer<QTimer> WhenModalShows(std::function<void(QWidget*)> pAct) {
  auto* timer = new QTimer();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(pAct)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
      return;
    timer->stop();
    timer->deleteLater();
    act(modal);
  });
  timer->start();
  return timer;
}

/// The button of a dialog whose object name is pName (nullptr when none).
inline QAbstractButton* FindButton(QWidget* pDialog, const QString& pName) {
  return pDialog->findChild<QAbstractButton*>(pName);
}

} // namespace norvane::test
