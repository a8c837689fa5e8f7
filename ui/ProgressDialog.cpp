/*
 * Shows a progress window for work that may run on another thread. Callers store numbers and flags
 * in atomics and texts under fMemberLock; the window itself is created, filled and closed on the
 * GUI thread. Show raises fShowCount and starts a detached update thread, which tries to open the
 * window once the delay is over and later has the GUI thread poll Cancel and copy changed values.
 * StepIt advances the position, fills the text lines and tries to open the window as well. Close
 * lowers the count and, at 0, stops the thread and takes the window down.
 */
#include "ui/ProgressDialog.h"

#include "concurrency/Dispatcher.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFileInfo.h"
#include "foundation/Product.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "services/ApplicationHelper.h"
#include "ui/Dialogs.h"
#include "ui/Form.h"
#include "ui/Style.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace norvane {
namespace detail {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString ToQ(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

} // namespace

/// The update thread's stop signal, shared by the dialog and the thread.
struct TProgressUpdateThread {
  std::mutex Lock;
  std::condition_variable Wake;
  bool Stop = false; // Guarded by Lock.

  bool Stopped() {
    std::lock_guard lock(Lock);
    return Stop;
  }
  // Stop changes under the lock, so a thread that has just tested it and is about to wait cannot
  // miss the wake-up.
  void RequestStop() {
    std::lock_guard lock(Lock);
    Stop = true;
    Wake.notify_all();
  }
};

/// The window of a progress dialog: caption, three lines (long paths
/// shortened in the middle), the bar and Cancel. Closing it or pressing
/// Cancel only records the wish; the dialog closes it. GUI thread only.
class TProgressWindow : public QDialog {
public:
  TProgressWindow(QWidget* pOwner, bool pCancelButton, bool pBar) : QDialog(pOwner) {
    setObjectName(QStringLiteral("ProgressDialog"));
    const int margin = ScaleToControlDpi(this, 12);
    fTextWidth = ScaleToControlDpi(this, 420);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(margin, margin, margin, margin);
    root->setSpacing(ScaleToControlDpi(this, 6));
    for (int i = 0; i < 3; ++i) {
      fLines[i] = new QLabel(this);
      fLines[i]->setObjectName(i == 2 ? QStringLiteral("FooterLabel")
                                      : QStringLiteral("Line%1Label").arg(i + 1));
      // Plain text keeps Qt from reading markup into a file name that contains characters such as
      // < or &.
      fLines[i]->setTextFormat(Qt::PlainText);
      fLines[i]->setFixedWidth(fTextWidth);
      root->addWidget(fLines[i]);
      if (i == 1 && pBar) {
        fBar = new QProgressBar(this);
        fBar->setObjectName(QStringLiteral("ProgressBar"));
        fBar->setTextVisible(false);
        fBar->setFixedWidth(fTextWidth);
        root->addWidget(fBar);
        fContent = new QLabel(this);
        fContent->setObjectName(QStringLiteral("ContentLabel"));
        fContent->setTextFormat(Qt::PlainText);
        fContent->setFixedWidth(fTextWidth);
        fContent->setVisible(false);
        root->addWidget(fContent);
      }
    }
    if (pCancelButton) {
      auto* row = new QHBoxLayout();
      row->addStretch(1);
      fCancel = new QPushButton(ToQ(Translate("&Cancel")), this);
      fCancel->setObjectName(QStringLiteral("CancelButton"));
      connect(fCancel, &QPushButton::clicked, this, [this] { UserCancel(); });
      row->addWidget(fCancel);
      root->addLayout(row);
    }
    // The window follows its size hint: it grows when the content line appears and the user cannot
    // resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
  }

  void SetLine(int pIndex, std::string_view pText) {
    // Paths are shortened in their middle, so both ends stay readable.
    const QString text =
        fLines[pIndex]->fontMetrics().elidedText(ToQ(pText), Qt::ElideMiddle, fTextWidth);
    // Setting an unchanged text would cost a needless layout and repaint at every refresh.
    if (fLines[pIndex]->text() != text)
      fLines[pIndex]->setText(text);
  }
  /// pShare: of the items under way, in millionths of one item.
  void SetProgress(int64_t pPosition, int64_t pShare, int64_t pMax) {
    if (!fBar)
      return;
    if (pMax <= 0) {
      fBar->setRange(0, 0); // marquee: no known total
      return;
    }
    // The bar counts in int; large totals are shown in per mille.
    constexpr long double whole = IVellContentProgress::cWholeItem;
    // With 3 of 10 items done and half an item under way, 3.5 items give 350 of 1000. The product
    // is formed in long double, as a large position times cWholeItem could exceed 64 bits.
    const long double done = static_cast<long double>(pPosition) * whole + pShare;
    fBar->setRange(0, 1000);
    fBar->setValue(static_cast<int>(
        std::clamp<long double>(done * 1000 / (static_cast<long double>(pMax) * whole), 0, 1000)));
  }
  void SetContentLine(std::string_view pText) {
    if (!fContent)
      return;
    const QString text = ToQ(pText);
    if (fContent->text() != text)
      fContent->setText(text);
    fContent->setVisible(!text.isEmpty());
  }
  void SetCancelMessage(std::string_view pText) { fCancelMessage = ToQ(pText); }
  bool UserCancelled() const { return fUserCancelled; }
  /// Called when the user cancels, after UserCancelled turned true.
  std::function<void()> OnUserCancel;

protected:
  // Escape reaches a QDialog as reject. The base class is not called, so the window stays up until
  // the progress dialog closes it.
  void reject() override { UserCancel(); }
  void closeEvent(QCloseEvent* pEvent) override {
    UserCancel();
    pEvent->ignore();
  }

private:
  void UserCancel() {
    if (!fCancel)
      return; // no Cancel button: the user cannot cancel
    // Set before the callback runs, because PollCancellation reads it through UserCancelled.
    fUserCancelled = true;
    fCancel->setEnabled(false);
    if (!fCancelMessage.isEmpty())
      fLines[0]->setText(fCancelMessage);
    if (OnUserCancel)
      OnUserCancel();
  }

  QLabel* fLines[3] = {};
  QProgressBar* fBar = nullptr;
  QLabel* fContent = nullptr;
  QPushButton* fCancel = nullptr;
  QString fCancelMessage;
  int fTextWidth = 420;
  bool fUserCancelled = false;
};

} // namespace detail

namespace {

bool OnGuiThread() {
  return TDispatcher::IsMainThread();
}

// The search goes on behind the inserted text, so a replacement that contains pWhat is not
// replaced again. pWhat must not be empty: it would be found at every position and the loop would
// not end.
std::string ReplaceAll(std::string pText, std::string_view pWhat, std::string_view pWith) {
  size_t position = 0;
  while ((position = pText.find(pWhat, position)) != std::string::npos) {
    pText.replace(position, pWhat.size(), pWith);
    position += pWith.size();
  }
  return pText;
}

} // namespace

// ---------------------------------------------------------------------------

std::shared_ptr<TWinProgressDialog>
TWinProgressDialog::Create(QWidget* pParent, TProgressOptions pFlags, uint32_t pDelay,
                           std::string_view pItemUnit, TProgressTickSource pTicks) {
  // The object has to be owned by a shared_ptr, since opening and closing use shared_from_this and
  // the update thread gets a weak pointer.
  return std::shared_ptr<TWinProgressDialog>(
      new TWinProgressDialog(pParent, pFlags, pDelay, pItemUnit, std::move(pTicks)));
}

TWinProgressDialog::TWinProgressDialog(QWidget* pParent, TProgressOptions pFlags, uint32_t pDelay,
                                       std::string_view pItemUnit, TProgressTickSource pTicks)
    : fTicks(std::move(pTicks)), fParent(pParent), fFlags(pFlags), fDelay(pDelay),
      fItemUnit(pItemUnit), fCancelMessage(Translate("Canceling operation")) {}

// Can run on the update thread too, when that holds the last reference at the end of a cycle;
// therefore closing may have to go through the GUI thread.
TWinProgressDialog::~TWinProgressDialog() {
  StopUpdateThread();
  if (fShowCount.load() > 0 || fWindowUp.load()) {
    fShowCount.store(0);
    try {
      // No shared owner is left, so shared_from_this cannot be used and the call captures this. It
      // must be finished before the destructor goes on.
      if (OnGuiThread())
        CloseOnGuiThread();
      else
        TDispatcher::Synchronize([this] { CloseOnGuiThread(); });
    } catch (...) {
      // The GUI thread no longer runs calls (the program ends): the window
      // goes with the application.
      HandleApplicationException(std::current_exception(), "TWinProgressDialog.Destroy");
    }
  }
}

uint64_t TWinProgressDialog::Now() const {
  // A tick source passed to Create replaces the system's tick count; the show delay, the event
  // pump and the refresh interval are all measured with it.
  const uint64_t now = fTicks ? fTicks() : TSystem::TickCount();
  return now == 0 ? 1 : now; // 0 marks "not started"
}

// --- Cancellation ------------------------------------------------------------------

bool TWinProgressDialog::IsCancellationRequested() const {
  return fCancelled.load();
}

// Sets the flag and no more. PollCancellation returns early once the flag is set, so OnCancel does
// not fire for a cancel from code.
void TWinProgressDialog::Cancel() {
  fCancelled.store(true);
}

// --- Values ------------------------------------------------------------------------

int64_t TWinProgressDialog::GetMax() const {
  return fMax.load();
}

void TWinProgressDialog::SetMax(int64_t pValue) {
  fMax.store(pValue);
  Changed();
}

int64_t TWinProgressDialog::GetPosition() const {
  return fPosition.load();
}

void TWinProgressDialog::SetPosition(int64_t pValue) {
  if (fPosition.exchange(pValue) != pValue)
    Changed();
}

// Retries until no other thread changed the flags in between; a plain load and store could lose a
// flag set at the same time. A failed exchange reloads flags, so pFlag is applied to the newest
// value.
void TWinProgressDialog::SetFlag(TProgressOptions pFlag, bool pOn) {
  TProgressOptions flags = fFlags.load();
  while (
      !fFlags.compare_exchange_weak(flags, pOn ? static_cast<TProgressOptions>(flags | pFlag)
                                               : static_cast<TProgressOptions>(flags & ~pFlag))) {
  }
}

bool TWinProgressDialog::GetMarquee() const {
  return (fFlags.load() & kProgressMarquee) != 0;
}

void TWinProgressDialog::SetMarquee(bool pValue) {
  if (GetMarquee() == pValue)
    return;
  SetFlag(kProgressMarquee, pValue);
  Changed();
}

bool TWinProgressDialog::Modal() const {
  return (fFlags.load() & kProgressModal) != 0;
}

// A window already open keeps its modality, which is set when ExecuteDialog creates it.
void TWinProgressDialog::SetModal(bool pValue) {
  SetFlag(kProgressModal, pValue);
}

bool TWinProgressDialog::AutoCalcFooter() const {
  return (fFlags.load() & kProgressAutoTime) != 0;
}

void TWinProgressDialog::SetAutoCalcFooter(bool pValue) {
  SetFlag(kProgressAutoTime, pValue);
}

// --- Texts ---------------------------------------------------------------------------

std::string TWinProgressDialog::GetCaption() const {
  std::shared_lock lock(fMemberLock);
  return fCaption;
}

// A caption without the product name gets it appended with the version, after " - ". The
// comparison with fCaption uses the extended text, so setting the same short caption twice counts
// as no change.
void TWinProgressDialog::SetCaption(std::string_view pValue) {
  const TProductInfo product = ProductInfo();
  std::string caption(pValue);
  if (caption.find(product.ProductName()) == std::string::npos)
    caption += " - " + product.ProductName({TAdditionalProductInfo::piVersion});
  {
    std::unique_lock lock(fMemberLock);
    if (fCaption == caption)
      return;
    fCaption = std::move(caption);
  }
  Changed();
}

namespace {
/// Stores pValue when it differs; true when it did.
bool Store(std::shared_mutex& pLock, std::string& pField, std::string_view pValue) {
  std::unique_lock lock(pLock);
  if (pField == pValue)
    return false;
  pField = pValue;
  return true;
}
} // namespace

std::string TWinProgressDialog::TextLine1() const {
  std::shared_lock lock(fMemberLock);
  return fLine1;
}
std::string TWinProgressDialog::TextLine2() const {
  std::shared_lock lock(fMemberLock);
  return fLine2;
}
std::string TWinProgressDialog::TextFooter() const {
  std::shared_lock lock(fMemberLock);
  return fFooter;
}
void TWinProgressDialog::SetTextLine1(std::string_view pValue) {
  if (Store(fMemberLock, fLine1, pValue))
    Changed();
}
void TWinProgressDialog::SetTextLine2(std::string_view pValue) {
  if (Store(fMemberLock, fLine2, pValue))
    Changed();
}
void TWinProgressDialog::SetTextFooter(std::string_view pValue) {
  if (Store(fMemberLock, fFooter, pValue))
    Changed();
}
std::string TWinProgressDialog::CancelMessage() const {
  std::shared_lock lock(fMemberLock);
  return fCancelMessage;
}
void TWinProgressDialog::SetCancelMessage(std::string_view pValue) {
  if (Store(fMemberLock, fCancelMessage, pValue))
    Changed();
}
std::string TWinProgressDialog::ItemUnit() const {
  std::shared_lock lock(fMemberLock);
  return fItemUnit;
}
// No Changed here: the unit is not shown by itself, but goes into the lines that AutomaticLines
// builds next. The same holds for the status caption.
void TWinProgressDialog::SetItemUnit(std::string_view pValue) {
  Store(fMemberLock, fItemUnit, pValue);
}
std::string TWinProgressDialog::GetStatusCaption() const {
  std::shared_lock lock(fMemberLock);
  return fStatusCaption;
}
void TWinProgressDialog::SetStatusCaption(std::string_view pValue) {
  Store(fMemberLock, fStatusCaption, pValue);
}

// Line numbers other than 1 and 2 go to the footer.
void TWinProgressDialog::SetLine(int pLine, std::string_view pText) {
  if (pLine == 1)
    SetTextLine1(pText);
  else if (pLine == 2)
    SetTextLine2(pText);
  else
    SetTextFooter(pText);
}

void TWinProgressDialog::SetFooter(std::string_view pText) {
  SetTextFooter(pText);
}

// Builds the two lines used where the caller gives none. With a maximum of 500, position 200, unit
// "Files" and no status caption, the untranslated texts are "Processing 500 Files" and "Files
// left: 300".
std::pair<std::string, std::string> TWinProgressDialog::AutomaticLines() const {
  std::string unit;
  std::string status;
  {
    std::shared_lock lock(fMemberLock);
    unit = fItemUnit;
    status = fStatusCaption;
  }
  if (unit.empty())
    unit = Translate("Items");
  const int64_t max = fMax.load();
  const int64_t position = fPosition.load();
  const bool marquee = GetMarquee();
  std::string line1;
  if ((marquee && status.empty()) || position > max) {
    line1 = Translate("Processing");
  } else {
    line1 = status.empty() ? Translate("Processing %max% %unit%") : status;
    line1 = ReplaceAll(std::move(line1), "%max%", FormatWithThousands(max));
    line1 = ReplaceAll(std::move(line1), "%unit%", unit);
    line1 = ReplaceAll(std::move(line1), "%pos%", FormatWithThousands(position));
  }
  std::string line2;
  if (marquee || position > max)
    line2 = ReplaceAll(Translate("%s done: "), "%s", unit) + FormatWithThousands(position);
  else
    line2 = ReplaceAll(Translate("%s left: "), "%s", unit) + FormatWithThousands(max - position);
  return {line1, line2};
}

// --- Content of the items under way ----------------------------------------------------

void TWinProgressDialog::AddContentProgress(int64_t pBytesDone, int64_t pBytesTotal,
                                            int64_t pItemShare) {
  // The arguments are added to running sums, so several workers can report side by side. The share
  // sum moves the bar between two whole items.
  fContentDone.fetch_add(pBytesDone);
  fContentTotal.fetch_add(pBytesTotal);
  fContentShare.fetch_add(pItemShare);
  Changed();
}

std::string TWinProgressDialog::ContentLine() const {
  const int64_t total = fContentTotal.load();
  if (total <= 0)
    return {};
  // The two counters are read one after the other while workers add to them, so the amount done is
  // limited to the total that was read. Without a total the line is empty and the window hides it.
  const int64_t done = std::clamp<int64_t>(fContentDone.load(), 0, total);
  return FormatPlaceholders(Translate("{0} of {1}"), FormatDefaultSize(static_cast<uint64_t>(done)),
                            FormatDefaultSize(static_cast<uint64_t>(total)));
}

// --- Steps -----------------------------------------------------------------------------

void TWinProgressDialog::StepIt(int64_t pDelta) {
  StepIt(pDelta, {}, {}, false);
}

void TWinProgressDialog::StepIt(int64_t pDelta, std::string_view pNewTextLine1,
                                std::string_view pNewTextLine2, bool pResetFooter) {
  // A step on a closed dialog opens it again, also after Pause. This counts as a Show and needs
  // its own Close.
  if (fShowCount.load() <= 0)
    Show();
  fPosition.fetch_add(pDelta);
  Changed();
  // A marquee step with neither progress nor text is a mere sign of life and leaves the lines
  // alone.
  if (!(GetMarquee() && pDelta <= 0 && pNewTextLine1.empty() && pNewTextLine2.empty())) {
    std::string line1(pNewTextLine1);
    std::string line2(pNewTextLine2);
    if ((line1.empty() || line2.empty()) && !(fFlags.load() & kProgressNoAutoLines)) {
      auto [automatic1, automatic2] = AutomaticLines();
      if (line1.empty())
        line1 = std::move(automatic1);
      if (line2.empty())
        line2 = std::move(automatic2);
    }
    if (!line1.empty() || !line2.empty())
      UpdateTextLines(line1, line2, pResetFooter);
  }
  if (OnGuiThread()) {
    // A long loop on the GUI thread keeps the window alive.
    const uint64_t now = Now();
    if (now - fProcessMessagesTickCount >= 500) {
      // Stored before the events run, so a StepIt called from one of their handlers does not pump
      // again at once.
      fProcessMessagesTickCount = now;
      QCoreApplication::processEvents(Modal() ? QEventLoop::AllEvents
                                              : QEventLoop::ExcludeUserInputEvents);
      TApplicationHelper::PumpMessages();
      // A click on Cancel among those events counts from the loop's next
      // poll on, not only after the update thread's next refresh: a loop
      // that ends before that would not see it at all.
      PollCancellation();
    }
  }
  TryShow();
}

void TWinProgressDialog::UpdateTextLines(std::string_view pNewTextLine1,
                                         std::string_view pNewTextLine2, bool pResetFooter) {
  {
    std::unique_lock lock(fMemberLock);
    if (!pNewTextLine1.empty())
      fLine1 = pNewTextLine1;
    if (!pNewTextLine2.empty())
      fLine2 = pNewTextLine2;
    if (pResetFooter)
      fFooter.clear();
  }
  Changed();
}

// --- Show and close ---------------------------------------------------------------------

void TWinProgressDialog::Show() {
  fCancelled.store(false);
  // Only the outermost Show sets the position, to the one noted by Pause; nested Shows leave a
  // running count untouched.
  if (fShowCount.fetch_add(1) == 0)
    fPosition.store(fPausedAtPosition.load());
  // TryShow comes first because it sets the start tick. The thread's interval begins after that,
  // so the delay is already over at the thread's first check.
  TryShow();
  StartUpdateThread();
}

void TWinProgressDialog::Close() {
  // Never below 0: a Close too many (also a caller's own Close after a pause
  // for another modal window closed the dialog already) would else swallow
  // the next Show, and the dialog would not open again.
  int count = fShowCount.load();
  // A failed exchange reloads count, so the test against 0 is made on the current value each time
  // round.
  while (count > 0 && !fShowCount.compare_exchange_weak(count, count - 1)) {
  }
  // count is the value before the decrement: from 2 one Show remains and the window stays, from 1
  // it closes. With kProgressCloseOnCancel, CloseInternal is asked at every Close, as a cancelled
  // dialog closes whatever the count.
  if (count - 1 <= 0 || (fFlags.load() & kProgressCloseOnCancel))
    CloseInternal();
}

void TWinProgressDialog::TryShow() {
  if (fWindowUp.load() || fExecuted.load() != 0 || fShowCount.load() <= 0)
    return;
  const uint64_t now = Now();
  uint64_t notStarted = 0;
  // The first try stores the start and later ones leave it. With a delay of 2000 and a first try
  // at tick 10000, a try at 11500 returns and one at 12000 goes on.
  fStartTickCount.compare_exchange_strong(notStarted, now);
  if (!(fFlags.load() & kProgressShowAtOnce) && now - fStartTickCount.load() < fDelay.load())
    return;
  if (fCancelled.load())
    return;
  // Work that is nearly done ends before a window would be worth reading.
  const int64_t max = fMax.load();
  const int64_t position = fPosition.load();
  // At 81 of 100 no window opens any more, at exactly 80 it still does. Without a maximum, or with
  // the position at or past it, this test does not hold the window back.
  if (max > 0 && position<max&& static_cast<double>(position) / static_cast<double>(max)> 0.8)
    return;
  ExecuteDialog();
}

void TWinProgressDialog::ExecuteDialog() {
  // Tested again because the dialog may have been closed or cancelled while the call waited for
  // the GUI thread.
  if (fExecuted.load() != 0 || fCancelled.load() || fShowCount.load() <= 0)
    return;
  if (!OnGuiThread()) {
    // The captured shared pointer keeps the dialog alive until the call has run.
    TDispatcher::Synchronize([self = shared_from_this()] { self->ExecuteDialog(); });
    return;
  }
  QWidget* owner = fParent ? fParent.data() : TVELLForm::MainForm();
  if (!owner)
    owner = QApplication::activeWindow();
  // A modal progress does not cover another modal window; it is tried
  // again at the next step or show check.
  if (Modal() && ModalLevel() > 0 && !(owner && owner->window() == QApplication::activeWindow()))
    return;
  int notExecuted = 0;
  // Claims the opening, so that a second caller cannot create another window. The value stays 1
  // until CloseOnGuiThread and also tells the update thread to refresh instead of trying to show.
  if (!fExecuted.compare_exchange_strong(notExecuted, 1))
    return;

  std::string line1;
  std::string line2;
  {
    std::shared_lock lock(fMemberLock);
    line1 = fLine1;
    line2 = fLine2;
  }
  // Called with fMemberLock released, as AutomaticLines takes it itself and a shared_mutex must
  // not be locked twice by one thread.
  const auto [automatic1, automatic2] = AutomaticLines();
  if (line1.empty())
    line1 = automatic1;
  if (line2.empty())
    line2 = automatic2;

  const TProgressOptions flags = fFlags.load();
  if (Modal()) {
    // Tells an outer progress dialog to pause, and counts as modal.
    fModalScope = std::make_shared<TModalScope>();
    if (!(flags & kProgressNoModalPause)) {
      // Installed after this dialog's own modal scope was made, so that scope reaches the outer
      // dialog's hook and does not pause this one. The weak pointer keeps the hook from prolonging
      // the dialog's life.
      std::weak_ptr<TWinProgressDialog> weak = weak_from_this();
      fOriginalOnModalLevelIncreaseEvent = TApplicationHelper::SetModalStartHook([weak] {
        if (auto self = weak.lock())
          self->Pause();
      });
      fHookInstalled = true;
    }
  }
  std::string caption;
  std::string footer;
  std::string cancelMessage;
  {
    std::unique_lock lock(fMemberLock);
    // Written back because Refresh takes its lines from these fields and would otherwise blank the
    // automatic ones.
    if (!(flags & kProgressNoAutoLines)) {
      fLine1 = line1;
      fLine2 = line2;
    }
    caption = fCaption;
    footer = fFooter;
    cancelMessage = fCancelMessage;
  }
  auto* window = new detail::TProgressWindow(owner, !(flags & kProgressNoCancel),
                                             !(flags & kProgressNoProgressBar));
  window->setWindowTitle(QString::fromStdString(caption));
  window->SetLine(0, line1);
  window->SetLine(1, line2);
  window->SetLine(2, footer);
  window->SetCancelMessage(cancelMessage);
  // The cancel counts at once: work that reports nothing for a while (one
  // large file) gives the update thread no refresh to see it at. After the
  // click's handler, as the cancel may close the window.
  window->OnUserCancel = [window, weak = weak_from_this()] {
    // The window is the context object, so Qt drops the queued call if the window is destroyed
    // first.
    QMetaObject::invokeMethod(
        window,
        [weak] {
          if (const std::shared_ptr<TWinProgressDialog> self = weak.lock())
            self->PollCancellation();
        },
        Qt::QueuedConnection);
  };
  // A marquee is passed as a maximum of 0, which SetProgress shows as a bar without a known total.
  window->SetProgress(fPosition.load(), fContentShare.load(), GetMarquee() ? 0 : fMax.load());
  window->SetContentLine(ContentLine());
  window->setWindowModality(Modal() ? Qt::ApplicationModal : Qt::NonModal);
  // Without application modality the other top-level windows are disabled by hand. Only those
  // enabled until now are recorded, so closing does not enable a window that was disabled before.
  if (!Modal()) {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top != owner && top != window && top->isVisible() && top->isEnabled()) {
        top->setEnabled(false);
        fWindowList.emplace_back(top);
      }
  }
  window->show();
  fWindow = window;
  // Other threads ask this flag, as fWindow itself belongs to the GUI thread.
  fWindowUp.store(true);
  fWindowsOpened.fetch_add(1);
  QPointer<QWidget> ownerWindow = owner;
  QPointer<QWidget> shown = window;
  // Places the window after show has returned, 20 pixels right of and below the owner's frame
  // corner: an owner at (100, 50) gives (120, 70). Either window may be gone by then, hence the
  // QPointers.
  QTimer::singleShot(1, window, [shown, ownerWindow] {
    if (!shown)
      return;
    const QPoint corner = ownerWindow ? ownerWindow->frameGeometry().topLeft() : QPoint(0, 0);
    shown->move(corner + QPoint(20, 20));
  });
}

void TWinProgressDialog::CloseInternal() {
  // Checked again, since another thread may have called Show after the count reached 0.
  if (!(fShowCount.load() <= 0 || ((fFlags.load() & kProgressCloseOnCancel) && fCancelled.load())))
    return;
  // Stopped before the GUI thread is asked to close, so a refresh still waiting there finds the
  // stop signal and does nothing.
  StopUpdateThread();
  if (!OnGuiThread()) {
    TDispatcher::Synchronize([self = shared_from_this()] { self->CloseOnGuiThread(); });
    return;
  }
  CloseOnGuiThread();
}

// Also works without a window: it then resets the opening state and start tick, so the next Show
// begins a new delay.
void TWinProgressDialog::CloseOnGuiThread() {
  fExecuted.store(0);
  fStartTickCount.store(0);
  if (fWindow) {
    // Catches a click that no poll has seen yet. The flag is set for the caller, but OnCancel is
    // not run here.
    if (fWindow->UserCancelled())
      fCancelled.store(true);
    // Cleared before the window is hidden, so code that runs during hide finds no window to
    // refresh or close again.
    detail::TProgressWindow* window = std::exchange(fWindow, nullptr);
    fWindowUp.store(false);
    window->hide();
    // Deleted later because the close can come from a handler of this very window.
    window->deleteLater();
    if (fHookInstalled) {
      // Puts back the hook saved at opening, so an outer progress dialog hears of modal windows
      // again.
      TApplicationHelper::SetModalStartHook(std::move(fOriginalOnModalLevelIncreaseEvent));
      fOriginalOnModalLevelIncreaseEvent = nullptr;
      fHookInstalled = false;
    }
    fModalScope.reset();
  }
  // A window destroyed in the meantime has left a null pointer in the list.
  for (const QPointer<QWidget>& disabled : fWindowList)
    if (disabled)
      disabled->setEnabled(true);
  fWindowList.clear();
}

// Closes the dialog for another modal window, whatever the number of nested Shows: the count is
// set to 1 so that one Close ends it. Paused at position 40, the next StepIt(1) finds the count at
// 0, calls Show, which restores 40, and goes on to 41.
void TWinProgressDialog::Pause() {
  if (fShowCount.load() > 0 || fWindowUp.load()) {
    fPausedAtPosition.store(fPosition.load());
    fShowCount.store(1);
    Close();
  }
}

// --- The update thread --------------------------------------------------------------------

void TWinProgressDialog::StartUpdateThread() {
  std::lock_guard lock(fThreadLock);
  // A nested Show keeps the thread that is already running.
  if (fInternalUpdateThread)
    return;
  fInternalUpdateThread = std::make_shared<detail::TProgressUpdateThread>();
  // The thread holds the dialog only weakly between its cycles and is told
  // to stop on close; it is never joined, so no thread waits for it.
  // The interval starts now, not when the new thread first runs.
  std::thread(RunUpdateThread, weak_from_this(), fInternalUpdateThread, Now()).detach();
}

void TWinProgressDialog::StopUpdateThread() {
  std::shared_ptr<detail::TProgressUpdateThread> thread;
  {
    std::lock_guard lock(fThreadLock);
    // Taken out under the lock, so a following Show starts a new thread with its own signal while
    // the old one is still ending.
    thread = std::exchange(fInternalUpdateThread, nullptr);
  }
  if (thread)
    thread->RequestStop();
}

// Each cycle either tries to open the window, refreshes it or sleeps. The function is static and
// reaches the dialog through the weak pointer, as the detached thread may outlive it.
void TWinProgressDialog::RunUpdateThread(std::weak_ptr<TWinProgressDialog> pDialog,
                                         std::shared_ptr<detail::TProgressUpdateThread> pThread,
                                         uint64_t pStartTick) {
  uint64_t lastShowCheck = pStartTick;
  uint64_t lastRefresh = 0;
  try {
    while (!pThread->Stopped()) {
      bool didSomething = false;
      {
        // The strong reference lasts for this cycle's work and is gone before the wait, so a
        // sleeping thread does not keep the dialog alive.
        std::shared_ptr<TWinProgressDialog> self = pDialog.lock();
        if (!self)
          return;
        const uint64_t now = self->Now();
        const bool started = self->fExecuted.load() != 0;
        const bool open = self->fShowCount.load() > 0;
        // Tries again after each further delay interval, for instance when the window was held
        // back by another modal one. With a delay of 0 or kProgressShowAtOnce the tries are left
        // to Show and StepIt.
        if (!started && open && self->fDelay.load() > 0 &&
            !(self->fFlags.load() & kProgressShowAtOnce) &&
            now - lastShowCheck >= self->fDelay.load()) {
          self->TryShow();
          lastShowCheck = now;
          didSomething = true;
        }
        // Refreshes only when something was marked as changed and more than 200 ticks have passed,
        // so fast steps do not flood the GUI thread.
        if (started && open && self->fUpdateDialogContent.load() && now - lastRefresh > 200) {
          TDispatcher::Synchronize([pDialog, pThread] {
            // The dialog may have been closed while this call waited its turn.
            if (pThread->Stopped())
              return;
            if (auto dialog = pDialog.lock()) {
              dialog->PollCancellation();
              dialog->Refresh();
            }
          });
          lastRefresh = now;
          didSomething = true;
        }
      }
      if (!didSomething) {
        std::unique_lock lock(pThread->Lock);
        // Sleeps 20 ms at most; the predicate ends the wait at once when Stop was set before it
        // began.
        pThread->Wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return pThread->Stop; });
      }
    }
  } catch (...) {
    // The GUI thread stopped running calls (the program ends), or a refresh
    // failed: the thread ends and says why.
    HandleApplicationException(std::current_exception(), "TWinProgressDialog update thread");
  }
}

void TWinProgressDialog::PollCancellation() {
  if (fCancelled.load() || !fWindow || !fWindow->UserCancelled())
    return;
  // Set before the handler runs, so OnCancel sees the cancelled state and a second poll does not
  // call it again.
  fCancelled.store(true);
  if (OnCancel)
    OnCancel(*this);
  if (fFlags.load() & kProgressCloseOnCancel)
    Close();
}

void TWinProgressDialog::Refresh() {
  if (!fWindow)
    return;
  // Cleared before the values are read, so a mark set during the copying remains for the next
  // round.
  fUpdateDialogContent.store(false);
  std::string caption;
  std::string lines[3];
  std::string cancelMessage;
  {
    std::shared_lock lock(fMemberLock);
    caption = fCaption;
    lines[0] = fLine1;
    lines[1] = fLine2;
    lines[2] = fFooter;
    cancelMessage = fCancelMessage;
  }
  fWindow->setWindowTitle(QString::fromStdString(caption));
  // fWindow is tested between the calls because a close on the way sets it to null.
  for (int i = 0; i < 3 && fWindow; ++i)
    fWindow->SetLine(i, lines[i]);
  if (!fWindow)
    return;
  fWindow->SetCancelMessage(cancelMessage);
  fWindow->SetProgress(fPosition.load(), fContentShare.load(), GetMarquee() ? 0 : fMax.load());
  fWindow->SetContentLine(ContentLine());
}

// Null while no window is open; to be read on the GUI thread, where fWindow changes.
QWidget* TWinProgressDialog::Window() const {
  return fWindow;
}

// ---------------------------------------------------------------------------

std::shared_ptr<IVellProgressControl> CreateProgressDialog(TProgressOptions pNativeOptions,
                                                           int pUpdateIntervalMs,
                                                           std::string_view pUnitString,
                                                           void* pParent) {
  // pUpdateIntervalMs serves as the delay before the window appears, not as a refresh rate; a
  // negative value becomes 0, which means no wait. pParent must have been a QWidget pointer when
  // it was turned into void*, as the cast back is unchecked.
  return TWinProgressDialog::Create(static_cast<QWidget*>(pParent), pNativeOptions,
                                    static_cast<uint32_t>(std::max(0, pUpdateIntervalMs)),
                                    pUnitString);
}

} // namespace norvane
