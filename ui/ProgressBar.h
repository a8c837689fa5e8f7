// TVellProgressBar: the status bar's progress bar. Long operations report to
// it through IVellProgressControl (from any thread: the numbers are kept
// under a lock and the widget is brought up to date on the GUI thread); it
// has a marquee state, a caption shown as its tooltip and a cancel flag for
// the run between Show and Close. Its state is mirrored on the program's
// launcher entry of the desktop (the Unity launcher entry signal on the
// session bus, which docks and task bars listen to); where no bus is
// reached, nothing is mirrored.
#pragma once

#include "services/Progress.h"

#include <QProgressBar>
#include <atomic>
#include <mutex>
#include <string>

namespace norvane {

class TVellProgressBar : public QProgressBar, public IVellProgressControl {
  Q_OBJECT

public:
  explicit TVellProgressBar(QWidget* pParent = nullptr);
  ~TVellProgressBar() override;

  /// The launcher entry the progress is shown on ("application://" and the
  /// desktop file's name). Default "application://norvane.desktop".
  static void SetLauncherEntryUri(std::string pUri);

  // --- IVellProgressControl (any thread) -------------------------------------
  bool IsCancellationRequested() const override { return fCancelled.load(); }
  /// Marks the run cancelled until the next Show.
  void Cancel() override { fCancelled.store(true); }
  int64_t GetMax() const override;
  /// The caption is the bar's tooltip.
  std::string GetCaption() const override;
  void SetMax(int64_t pValue) override;
  void SetCaption(std::string_view pValue) override;
  void SetPosition(int64_t pValue) override;
  /// True: the marquee state (no position shown); false: the normal state.
  void SetMarquee(bool pValue) override;
  bool GetMarquee() const override;
  using IVellProgressControl::StepIt;
  /// Leaves the marquee state, adds pDelta, mirrors the state and lets the
  /// GUI thread paint.
  void StepIt(int64_t pDelta) override;
  void StepBy(int64_t pDelta) { StepIt(pDelta); }
  /// StepIt(pDelta); the texts are not shown.
  void StepIt(int64_t pDelta, std::string_view pNewTextLine1, std::string_view pNewTextLine2);
  /// Clears the cancel flag and shows the bar.
  void Show() override;
  /// Position 0, bar hidden.
  void Close() override;

  int64_t GetPosition() const;
  bool ShowInTaskbar() const { return fShowInTaskbar.load(); }
  /// Off also clears the launcher entry's progress.
  void SetShowInTaskbar(bool pValue);
  /// The launcher entry's progress last sent: -1 when hidden there, else
  /// 0..1.
  double TaskbarProgress() const;

protected:
  void showEvent(QShowEvent* pEvent) override;
  void hideEvent(QHideEvent* pEvent) override;

private:
  /// Brings the widget up to date with the numbers (GUI thread; from
  /// another thread queued).
  void Refresh();
  void RefreshNow();
  void RefreshTaskbar();

  std::atomic<bool> fCancelled{false};
  std::atomic<bool> fShowInTaskbar{true};
  mutable std::mutex fLock;
  int64_t fMax = 100;           // Guarded by fLock.
  int64_t fPosition = 0;        // Guarded by fLock.
  bool fMarquee = false;        // Guarded by fLock.
  bool fVisible = false;        // Guarded by fLock: Show/Close asked.
  std::string fCaption;         // Guarded by fLock.
  double fTaskbarSent = -1;     // GUI thread.
  std::shared_ptr<char> fAlive; // Queued refreshes check it.
};

} // namespace norvane
