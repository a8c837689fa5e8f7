#include "ui/QtDispatcher.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <cassert>

namespace norvane {

TQtDispatcher::TQtDispatcher() {
  assert(QCoreApplication::instance() &&
         QThread::currentThread() == QCoreApplication::instance()->thread());
  fReceiver = new QObject();
}

TQtDispatcher::~TQtDispatcher() {
  Close();
  QObject* receiver = nullptr;
  {
    std::lock_guard lock(fWakeLock);
    receiver = std::exchange(fReceiver, nullptr);
  }
  // Wake-ups still posted to it are dropped with it.
  delete receiver;
}

std::shared_ptr<TQtDispatcher> TQtDispatcher::InstallForApplication() {
  auto dispatcher = std::make_shared<TQtDispatcher>();
  TDispatcher::Install(dispatcher);
  return dispatcher;
}

void TQtDispatcher::CallQueued() {
  // One wake-up is enough for every call queued before it runs: Wake clears
  // the flag before it takes the pending calls, so a call queued after that
  // posts a new one.
  if (fWakePosted.exchange(true, std::memory_order_acq_rel))
    return;
  std::lock_guard lock(fWakeLock);
  if (fReceiver)
    QMetaObject::invokeMethod(
        fReceiver, [this] { Wake(); }, Qt::QueuedConnection);
}

void TQtDispatcher::Wake() {
  fWakePosted.store(false, std::memory_order_release);
  ProcessPending();
}

} // namespace norvane
