/*
 * Keeps the progress numbers under fLock and copies them to the Qt widget on the GUI thread, so a
 * worker may call the setters without touching the widget. A setter stores its value, lets go of
 * the lock and calls Refresh, which updates at once on the GUI thread and queues the update from
 * elsewhere. RefreshNow then applies a snapshot to the bar and works out the launcher entry's
 * fraction; a signal goes out when that fraction differs from fTaskbarSent.
 */
#include "ui/ProgressBar.h"

#include "concurrency/Dispatcher.h"
#include "services/ApplicationHelper.h"
#include "ui/detail/SessionBus.h"

#include <QDBusMessage>
#include <QVariantMap>
#include <algorithm>

namespace norvane {
namespace {

// Separate from the bars' own fLock, because the URI is shared by the whole process.
std::mutex gUriLock;
std::string gLauncherEntryUri = "application://norvane.desktop"; // Guarded by gUriLock.

std::string LauncherEntryUri() {
  std::lock_guard lock(gUriLock);
  return gLauncherEntryUri;
}

/// Sends the launcher entry's state; nothing without a bus.
void SendLauncherEntry(double pProgress) {
  std::optional<QDBusConnection> bus = detail::SessionBus();
  if (!bus || !bus->isConnected())
    return;
  QDBusMessage signal = QDBusMessage::createSignal(
      QStringLiteral("/com/canonical/unity/launcherentry/norvane"),
      QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
  QVariantMap properties;
  // A negative value hides the progress: -1 is sent as progress-visible false with progress 0.
  properties.insert(QStringLiteral("progress-visible"), pProgress >= 0);
  properties.insert(QStringLiteral("progress"), std::max(0.0, pProgress));
  signal << QString::fromStdString(LauncherEntryUri()) << properties;
  bus->send(signal);
}

} // namespace

TVellProgressBar::TVellProgressBar(QWidget* pParent)
    : QProgressBar(pParent), fAlive(std::make_shared<char>()) {
  setRange(0, 100);
  setValue(0);
  setTextVisible(false);
}

// Without this the launcher entry would keep the last fraction after the bar is gone. A sent 0
// counts as shown too.
TVellProgressBar::~TVellProgressBar() {
  if (fTaskbarSent >= 0)
    SendLauncherEntry(-1);
}

// Nothing is sent from here; the new URI is read when the next signal is built.
void TVellProgressBar::SetLauncherEntryUri(std::string pUri) {
  std::lock_guard lock(gUriLock);
  gLauncherEntryUri = std::move(pUri);
}

int64_t TVellProgressBar::GetMax() const {
  std::lock_guard lock(fLock);
  return fMax;
}

std::string TVellProgressBar::GetCaption() const {
  std::lock_guard lock(fLock);
  return fCaption;
}

int64_t TVellProgressBar::GetPosition() const {
  std::lock_guard lock(fLock);
  return fPosition;
}

bool TVellProgressBar::GetMarquee() const {
  std::lock_guard lock(fLock);
  return fMarquee;
}

void TVellProgressBar::SetMax(int64_t pValue) {
  {
    std::lock_guard lock(fLock);
    // Never below 0, as std::clamp in the refreshes needs an upper bound that is not under its
    // lower bound of 0.
    fMax = std::max<int64_t>(0, pValue);
  }
  Refresh();
}

void TVellProgressBar::SetCaption(std::string_view pValue) {
  {
    std::lock_guard lock(fLock);
    fCaption = std::string(pValue);
  }
  Refresh();
}

void TVellProgressBar::SetPosition(int64_t pValue) {
  {
    std::lock_guard lock(fLock);
    // Stored as given; the refreshes limit it to 0..fMax, so GetPosition can return more than the
    // bar shows.
    fPosition = pValue;
  }
  Refresh();
}

void TVellProgressBar::SetMarquee(bool pValue) {
  {
    std::lock_guard lock(fLock);
    fMarquee = pValue;
  }
  Refresh();
}

void TVellProgressBar::StepIt(int64_t pDelta) {
  {
    std::lock_guard lock(fLock);
    fMarquee = false;
    fPosition += pDelta;
  }
  Refresh();
  // A long loop on the GUI thread still sees the bar move.
  if (TDispatcher::IsMainThread())
    TApplicationHelper::ProcessPaintMessages();
}

void TVellProgressBar::StepIt(int64_t pDelta, std::string_view, std::string_view) {
  StepIt(pDelta);
}

void TVellProgressBar::Show() {
  fCancelled.store(false);
  {
    std::lock_guard lock(fLock);
    fVisible = true;
  }
  Refresh();
}

void TVellProgressBar::Close() {
  {
    std::lock_guard lock(fLock);
    fPosition = 0;
    fVisible = false;
  }
  Refresh();
}

void TVellProgressBar::SetShowInTaskbar(bool pValue) {
  fShowInTaskbar.store(pValue);
  Refresh();
}

double TVellProgressBar::TaskbarProgress() const {
  return fTaskbarSent;
}

void TVellProgressBar::Refresh() {
  if (TDispatcher::IsMainThread()) {
    RefreshNow();
    return;
  }
  // The weak pointer expires with the bar, so a call still queued at that time does not use the
  // dangling this.
  TDispatcher::Queue([this, alive = std::weak_ptr<char>(fAlive)] {
    if (alive.lock())
      RefreshNow();
  });
}

void TVellProgressBar::RefreshNow() {
  int64_t max = 0;
  int64_t position = 0;
  bool marquee = false;
  bool visible = false;
  std::string caption;
  {
    std::lock_guard lock(fLock);
    max = fMax;
    position = std::clamp<int64_t>(fPosition, 0, fMax);
    marquee = fMarquee;
    visible = fVisible;
    caption = fCaption;
  }
  // QProgressBar counts in int: large maxima are scaled down alike.
  const int64_t divisor = std::max<int64_t>(1, max / 1'000'000'000 + 1);
  if (marquee) {
    setRange(0, 0);
  } else {
    // A maximum of 5,000,000,000 gives divisor 6 and range 833,333,333, and position 3,000,000,000
    // becomes 500,000,000. A maximum of 0 ends in the range 0..0, which Qt draws like the marquee.
    setRange(0, static_cast<int>(max / divisor));
    setValue(static_cast<int>(position / divisor));
  }
  setToolTip(QString::fromStdString(caption));
  // isHidden is the bar's own state, whatever its parent's. The lock must be free here, since
  // setVisible can run showEvent, which takes it again in RefreshTaskbar.
  if (isHidden() == visible)
    setVisible(visible);
  RefreshTaskbar();
}

void TVellProgressBar::RefreshTaskbar() {
  double progress = -1;
  {
    std::lock_guard lock(fLock);
    // A marquee has no value to show on the launcher entry.
    if (fShowInTaskbar.load() && fVisible && !fMarquee && fMax > 0)
      progress =
          static_cast<double>(std::clamp<int64_t>(fPosition, 0, fMax)) / static_cast<double>(fMax);
  }
  // Equal inputs give the same quotient, so the exact comparison is enough to suppress repeats.
  if (progress == fTaskbarSent)
    return;
  fTaskbarSent = progress;
  SendLauncherEntry(progress);
}

void TVellProgressBar::showEvent(QShowEvent* pEvent) {
  QProgressBar::showEvent(pEvent);
  RefreshTaskbar();
}

void TVellProgressBar::hideEvent(QHideEvent* pEvent) {
  QProgressBar::hideEvent(pEvent);
  RefreshTaskbar();
}

} // namespace norvane
