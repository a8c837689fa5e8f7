// The program's own progress window for a file operation, wrapped so that
// a window test can hold the run inside one large file: once the run has
// reported at least a given number of bytes, the piece that reached it holds
// the reporting thread
// until the test releases it (or a bound only a hang reaches). Meanwhile
// the test looks at the window (its bar, its figures, "Items left") and
// may press its Cancel. No timing: the test waits for the hold itself.
#pragma once

#include "foundation/IOFileInfo.h"
#include "services/Progress.h"
#include "ui/ProgressDialog.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace norvane::test {

/// Forwards everything to the real dialog; the piece that brings the bytes
/// reported to pHoldAtBytes holds its thread until released.
class THoldingProgress : public IVellProgressControl,
                         public IVellProgressTexts,
                         public IVellContentProgress {
public:
  THoldingProgress(std::shared_ptr<TWinProgressDialog> pDialog, int64_t pHoldAtBytes, int pWaitMs)
      : Dialog(std::move(pDialog)), fHoldAtBytes(pHoldAtBytes), fWaitMs(pWaitMs) {}
  bool IsCancellationRequested() const override { return Dialog->IsCancellationRequested(); }
  void Cancel() override { Dialog->Cancel(); }
  int64_t GetMax() const override { return Dialog->GetMax(); }
  std::string GetCaption() const override { return Dialog->GetCaption(); }
  void SetMax(int64_t pValue) override { Dialog->SetMax(pValue); }
  void SetCaption(std::string_view pValue) override { Dialog->SetCaption(pValue); }
  void SetPosition(int64_t pValue) override { Dialog->SetPosition(pValue); }
  void SetMarquee(bool pValue) override { Dialog->SetMarquee(pValue); }
  bool GetMarquee() const override { return Dialog->GetMarquee(); }
  using IVellProgressControl::StepIt;
  void StepIt(int64_t pDelta) override { Dialog->StepIt(pDelta); }
  void Show() override { Dialog->Show(); }
  void Close() override { Dialog->Close(); }
  void SetLine(int pLine, std::string_view pText) override { Dialog->SetLine(pLine, pText); }
  void SetFooter(std::string_view pText) override { Dialog->SetFooter(pText); }
  void AddContentProgress(int64_t pBytesDone, int64_t pBytesTotal, int64_t pItemShare) override {
    Dialog->AddContentProgress(pBytesDone, pBytesTotal, pItemShare);
    if (pBytesDone <= 0)
      return;
    std::unique_lock lock(fLock);
    fDone += pBytesDone;
    if (fHeld || fDone < fHoldAtBytes)
      return;
    fHeld = true;
    fChanged.wait_for(lock, std::chrono::milliseconds(fWaitMs), [&] { return fReleased; });
  }
  void Release() {
    {
      std::lock_guard lock(fLock);
      fReleased = true;
    }
    fChanged.notify_all();
  }
  bool IsHeld() {
    std::lock_guard lock(fLock);
    return fHeld;
  }

  const std::shared_ptr<TWinProgressDialog> Dialog;

private:
  const int64_t fHoldAtBytes;
  const int fWaitMs;
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fHeld = false;     // Guarded by fLock.
  bool fReleased = false; // Guarded by fLock.
  int64_t fDone = 0;      // Guarded by fLock.
};

/// Installs a dialog factory that makes the program's dialog wrapped in a
/// THoldingProgress and keeps the last one made; its end releases that one
/// and takes the factory back.
class THoldingProgressFactory {
public:
  THoldingProgressFactory(int64_t pHoldAtBytes, int pWaitMs) : fMade(std::make_shared<TMade>()) {
    SetProgressDialogFactory(
        [made = fMade, pHoldAtBytes, pWaitMs](TProgressOptions pOptions, int pInterval,
                                              std::string_view pUnit, void* pParent) {
          auto progress = std::make_shared<THoldingProgress>(
              std::dynamic_pointer_cast<TWinProgressDialog>(
                  CreateProgressDialog(pOptions, pInterval, pUnit, pParent)),
              pHoldAtBytes, pWaitMs);
          std::lock_guard lock(made->Lock);
          made->Progress = progress;
          return std::shared_ptr<IVellProgressControl>(progress);
        });
  }
  THoldingProgressFactory(const THoldingProgressFactory&) = delete;
  THoldingProgressFactory& operator=(const THoldingProgressFactory&) = delete;
  ~THoldingProgressFactory() {
    if (const std::shared_ptr<THoldingProgress> progress = Last())
      progress->Release();
    SetProgressDialogFactory(nullptr);
  }
  /// The last dialog made (null before the run's start made one).
  std::shared_ptr<THoldingProgress> Last() {
    std::lock_guard lock(fMade->Lock);
    return fMade->Progress;
  }

private:
  struct TMade {
    std::mutex Lock;
    std::shared_ptr<THoldingProgress> Progress; // Guarded by Lock.
  };
  std::shared_ptr<TMade> fMade;
};

/// The controls of the window over a held run.
struct THeldWindow {
  QPointer<QWidget> Window;
  QProgressBar* Bar = nullptr;
  QLabel* Left = nullptr;  ///< The second line: "Items left: N" or the file's way.
  QLabel* Bytes = nullptr; ///< "1 MB of 24 MB".
};

/// One look (for a wait): whether the last dialog of pHolding holds its
/// run and its visible window shows a part of pSize bytes, neither none nor
/// all of them; pHeld then has its controls.
inline bool ShowsAPartOfTheBytes(THoldingProgressFactory& pHolding, uint64_t pSize,
                                 THeldWindow& pHeld) {
  const std::shared_ptr<THoldingProgress> progress = pHolding.Last();
  pHeld.Window = progress ? progress->Dialog->Window() : nullptr;
  if (!progress || !progress->IsHeld() || !pHeld.Window || !pHeld.Window->isVisible())
    return false;
  pHeld.Bar = pHeld.Window->findChild<QProgressBar*>("ProgressBar");
  pHeld.Left = pHeld.Window->findChild<QLabel*>("Line2Label");
  pHeld.Bytes = pHeld.Window->findChild<QLabel*>("ContentLabel");
  if (!pHeld.Bar || !pHeld.Left || !pHeld.Bytes || !pHeld.Bytes->isVisible())
    return false;
  const std::string ofSize = " of " + FormatDefaultSize(pSize);
  const std::string text = pHeld.Bytes->text().toStdString();
  return text.ends_with(ofSize) && !text.starts_with("0 Bytes") &&
         text != FormatDefaultSize(pSize) + ofSize;
}

/// What the window of pHeld shows of its bytes, for a failure's message.
inline std::string BytesShown(const THeldWindow& pHeld) {
  return pHeld.Bytes ? pHeld.Bytes->text().toStdString() : std::string("no bytes");
}

/// Clicks the Cancel of the held window of pHolding; false when it has
/// none.
inline bool ClickCancel(THoldingProgressFactory& pHolding) {
  const std::shared_ptr<THoldingProgress> progress = pHolding.Last();
  QWidget* window = progress ? progress->Dialog->Window() : nullptr;
  auto* cancel = window ? window->findChild<QPushButton*>("CancelButton") : nullptr;
  if (!cancel)
    return false;
  cancel->click();
  return true;
}

} // namespace norvane::test
