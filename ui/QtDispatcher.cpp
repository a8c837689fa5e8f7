#include "ui/QtDispatcher.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <cassert>
#include <functional>
#include <utility>

namespace norvane {

/// Lives on the GUI thread and runs the dispatcher's wake-up there. It is
/// woken by name through the meta-object system, so the event Qt posts holds
/// nothing that the posting thread wrote: Qt hands a posted event over under
/// locks that ThreadSanitizer does not see inside Qt, and a functor built on a
/// worker and run here would look to it like memory shared without a lock.
/// The pending calls themselves pass under the pump's own lock.
class TQtDispatcherReceiver final : public QObject {
  Q_OBJECT

public:
  explicit TQtDispatcherReceiver(std::function<void()> pWake) : fWake(std::move(pWake)) {}

  Q_INVOKABLE void Wake() { fWake(); }

private:
  const std::function<void()> fWake;
};

TQtDispatcher::TQtDispatcher() {
  assert(QCoreApplication::instance() &&
         QThread::currentThread() == QCoreApplication::instance()->thread());
  fReceiver = new TQtDispatcherReceiver([this] { Wake(); });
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
    QMetaObject::invokeMethod(fReceiver, "Wake", Qt::QueuedConnection);
}

void TQtDispatcher::Wake() {
  fWakePosted.store(false, std::memory_order_release);
  ProcessPending();
}

} // namespace norvane

#include "QtDispatcher.moc"
