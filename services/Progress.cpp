/*
 * Hands long operations a progress control and tracks, per thread, who watches the current
 * transfer. The CreateProgressControl overloads end in the one taking TProgressDialogStrings,
 * which asks the installed factory for a dialog or falls back to the null control. The factory is
 * shared between threads under a lock, whereas the current transfer is thread-local and needs
 * none.
 */
#include "services/Progress.h"

#include "foundation/Exceptions.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"

namespace norvane {

namespace {

constexpr int kUpdateIntervalMs = 1000;

std::mutex gFactoryLock;
TProgressDialogFactory gFactory; // guarded by gFactoryLock

thread_local TContentTransfer* tCurrentTransfer = nullptr;

} // namespace

TContentTransfer::TContentTransfer(TMoved pMoved)
    : fMoved(std::move(pMoved)), fPrevious(tCurrentTransfer) {
  tCurrentTransfer = this;
}

TContentTransfer::~TContentTransfer() {
  // Correct only if objects end in reverse order of creation. With A then B, ending B restores A,
  // and ending A restores null. Were A to end first, B's destructor would later bring back a
  // pointer to the dead A.
  tCurrentTransfer = fPrevious;
}

void TContentTransfer::Moved(uint64_t pBytes) {
  const TContentTransfer* current = tCurrentTransfer;
  // An inner transfer with an empty callback hides the outer one: its bytes are reported to
  // nobody, not passed up the chain.
  if (!current || !current->fMoved)
    return;
  if (!current->fMoved(pBytes))
    throw EOSError("Operation cancelled.", ERROR_CANCELLED);
}

TContentTransfer::TMoved TContentTransfer::Current() {
  // Returns a copy, because a worker thread has its own tCurrentTransfer and would not see this
  // one. Calling the copy raises nothing, so the caller must check for false itself.
  return tCurrentTransfer ? tCurrentTransfer->fMoved : TMoved();
}

TProgressDialogStrings TProgressDialogStrings::Create(std::string_view pCaption,
                                                      std::string_view pUpperLine,
                                                      std::string_view pLowerLine,
                                                      std::string_view pUnitString,
                                                      std::string_view pFooter) {
  TProgressDialogStrings strings;
  strings.Caption = pCaption;
  strings.UpperLine = pUpperLine;
  strings.LowerLine = pLowerLine;
  strings.UnitString = pUnitString;
  strings.Footer = pFooter;
  return strings;
}

int64_t TDummyProgressControl::GetMax() const {
  return fMax.load();
}

std::string TDummyProgressControl::GetCaption() const {
  std::lock_guard lock(fCaptionLock);
  return fCaption;
}

void TDummyProgressControl::SetMax(int64_t pValue) {
  fMax.store(pValue);
}

void TDummyProgressControl::SetCaption(std::string_view pValue) {
  std::lock_guard lock(fCaptionLock);
  fCaption = pValue;
}

void TDummyProgressControl::SetPosition(int64_t pValue) {
  fPosition.store(pValue);
}
void TDummyProgressControl::SetMarquee(bool) {}
bool TDummyProgressControl::GetMarquee() const {
  return false;
}
void TDummyProgressControl::StepIt(int64_t pDelta) {
  // Atomic, so steps from several threads add up; the sum is not limited to fMax.
  fPosition.fetch_add(pDelta);
}

void TDummyProgressControl::Show() {
  // A Cancel that came before Show is forgotten here.
  fPosition.store(0);
  fCancelled.store(false);
}

void TDummyProgressControl::Close() {}
void TDummyProgressControl::Cancel() {
  fCancelled.store(true);
}
bool TDummyProgressControl::IsCancellationRequested() const {
  return fCancelled.load();
}
int64_t TDummyProgressControl::GetPosition() const {
  return fPosition.load();
}

void SetProgressDialogFactory(TProgressDialogFactory pFactory) {
  std::lock_guard lock(gFactoryLock);
  gFactory = std::move(pFactory);
}

std::shared_ptr<IVellProgressControl> CreateProgressControl() {
  return CreateProgressControl(kDefaultProgressOptions, TProgressDialogStrings{}, nullptr);
}

std::shared_ptr<IVellProgressControl>
CreateProgressControl(TProgressOptions pOptions, std::string_view pUnitString, void* pParent) {
  TProgressDialogStrings strings;
  strings.UnitString = pUnitString;
  return CreateProgressControl(pOptions, strings, pParent);
}

std::shared_ptr<IVellProgressControl> CreateProgressControl(TProgressOptions pOptions,
                                                            const TProgressDialogStrings& pStrings,
                                                            void* pParent) {
  TProgressDialogFactory factory;
  {
    // Only the copy is made under the lock. A factory that itself calls SetProgressDialogFactory
    // would otherwise deadlock on the non-recursive mutex.
    std::lock_guard lock(gFactoryLock);
    factory = gFactory;
  }
  std::shared_ptr<IVellProgressControl> dialog;
  if (!TProcessState::NoGui() && factory)
    dialog =
        factory(ProgressFlagsToNative(pOptions), kUpdateIntervalMs, pStrings.UnitString, pParent);
  // Also covers a factory that returned null. The null control gets none of the texts, so its
  // caption stays empty.
  if (!dialog)
    return std::make_shared<TDummyProgressControl>();
  if (!pStrings.Caption.empty())
    dialog->SetCaption(pStrings.Caption);
  // The extra texts are optional for a dialog: without this interface they are skipped and the
  // caption alone is set.
  if (auto texts = std::dynamic_pointer_cast<IVellProgressTexts>(dialog)) {
    if (!pStrings.UpperLine.empty())
      texts->SetLine(1, pStrings.UpperLine);
    if (!pStrings.LowerLine.empty())
      texts->SetLine(2, pStrings.LowerLine);
    if (!pStrings.Footer.empty())
      texts->SetFooter(pStrings.Footer);
  }
  return dialog;
}

} // namespace norvane
