// The program's progress dialog (TWinProgressDialog): long operations report
// to it from any thread, and it decides by itself whether and when a window
// appears: not before a delay (1000 ms by default), not when the work is
// already more than 80 % done then, not while another modal window would be
// covered (it pauses and comes back later from where it was), and it closes
// when the last of nested users closes it. Texts live under one lock; the
// window is touched on the GUI thread only; a small update thread pushes
// changes to it at most every 200 ms and polls its Cancel button.
#pragma once

#include "services/Progress.h"

#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace norvane {

namespace detail {
class TProgressWindow;
struct TProgressUpdateThread;
} // namespace detail

/// The program's own option bits beside the native ones of services/Progress.h.
inline constexpr TProgressOptions kProgressShowAtOnce = 0x0800;
inline constexpr TProgressOptions kProgressNoAutoLines = 0x1000;
inline constexpr TProgressOptions kProgressCloseOnCancel = 0x2000;
inline constexpr TProgressOptions kProgressNoModalPause = 0x4000;

/// A progress whose first line is made from a template.
class IStatusProgress {
public:
  virtual ~IStatusProgress() = default;
  virtual std::string GetStatusCaption() const = 0;
  /// "%max%", "%unit%" and "%pos%" are filled in (numbers with thousands
  /// separators).
  virtual void SetStatusCaption(std::string_view pValue) = 0;
};

/// Milliseconds of a monotonic clock; tests give a fake one. Must be above 0.
using TProgressTickSource = std::function<uint64_t()>;

/// Make it with Create (it lives in a std::shared_ptr). Every operation may
/// be called from any thread; Show and Close are paired, and the same object
/// can be shown again after it closed. The last release may happen on any
/// thread.
class TWinProgressDialog : public IVellProgressControl,
                           public IVellProgressTexts,
                           public IVellContentProgress,
                           public IStatusProgress,
                           public std::enable_shared_from_this<TWinProgressDialog> {
public:
  /// pParent: the owner window (nullptr: the main form or the active
  /// window). pTicks: the clock (empty: the system's).
  static std::shared_ptr<TWinProgressDialog>
  Create(QWidget* pParent = nullptr, TProgressOptions pFlags = 0, uint32_t pDelay = 1000,
         std::string_view pItemUnit = {}, TProgressTickSource pTicks = {});
  ~TWinProgressDialog() override;

  // --- ICancellationToken ----------------------------------------------------
  bool IsCancellationRequested() const override;
  /// Sets the flag; nothing else.
  void Cancel() override;
  bool IsCancelled() const { return IsCancellationRequested(); }

  // --- IVellProgressControl --------------------------------------------------
  int64_t GetMax() const override;
  std::string GetCaption() const override;
  void SetMax(int64_t pValue) override;
  /// Any caption that does not name the product gets " - " and the product
  /// title with its version appended.
  void SetCaption(std::string_view pValue) override;
  void SetPosition(int64_t pValue) override;
  void SetMarquee(bool pValue) override;
  bool GetMarquee() const override;
  using IVellProgressControl::StepIt;
  void StepIt(int64_t pDelta) override;
  /// Adds pDelta; non-empty lines replace the shown ones; with
  /// pResetFooter the third line is cleared. Shows first when no Show is
  /// open. On the GUI thread it also keeps the window alive (at most every
  /// 500 ms).
  void StepIt(int64_t pDelta, std::string_view pNewTextLine1, std::string_view pNewTextLine2,
              bool pResetFooter);
  void StepBy(int64_t pDelta) { StepIt(pDelta); }
  void UpdateTextLines(std::string_view pNewTextLine1, std::string_view pNewTextLine2,
                       bool pResetFooter);
  void Show() override;
  void Close() override;

  // --- IVellProgressTexts, IStatusProgress -----------------------------------
  /// Line 1, 2 or 3 (the footer).
  void SetLine(int pLine, std::string_view pText) override;
  void SetFooter(std::string_view pText) override;
  std::string GetStatusCaption() const override;
  void SetStatusCaption(std::string_view pValue) override;

  // --- IVellContentProgress ----------------------------------------------------
  /// The bar shows the items done and the share done of those under way;
  /// below it, while any are under way, their bytes written of their size.
  void AddContentProgress(int64_t pBytesDone, int64_t pBytesTotal, int64_t pItemShare) override;
  /// "15 MB of 4 GB" while content is under way, else empty.
  std::string ContentLine() const;

  // --- Properties ---------------------------------------------------------------
  int64_t GetPosition() const;
  std::string TextLine1() const;
  std::string TextLine2() const;
  std::string TextFooter() const;
  void SetTextLine1(std::string_view pValue);
  void SetTextLine2(std::string_view pValue);
  void SetTextFooter(std::string_view pValue);
  std::string CancelMessage() const;
  void SetCancelMessage(std::string_view pValue);
  std::string ItemUnit() const;
  void SetItemUnit(std::string_view pValue);
  uint32_t Delay() const { return fDelay.load(); }
  void SetDelay(uint32_t pValue) { fDelay.store(pValue); }
  int32_t TextLineDelay() const { return fTextLineDelay.load(); }
  void SetTextLineDelay(int32_t pValue) { fTextLineDelay.store(pValue); }
  bool Modal() const;
  void SetModal(bool pValue);
  bool AutoCalcFooter() const;
  void SetAutoCalcFooter(bool pValue);
  TProgressOptions Flags() const { return fFlags.load(); }
  /// Called on the GUI thread when the user cancels.
  std::function<void(TWinProgressDialog& pSender)> OnCancel;

  /// The lines a caller left empty as they are shown: the template line 1
  /// and the done or left count of line 2.
  std::pair<std::string, std::string> AutomaticLines() const;

  /// The window while it is up (nullptr otherwise). GUI thread.
  QWidget* Window() const;
  /// How many times a window was opened. Thread-safe.
  int WindowsOpened() const { return fWindowsOpened.load(); }

private:
  TWinProgressDialog(QWidget* pParent, TProgressOptions pFlags, uint32_t pDelay,
                     std::string_view pItemUnit, TProgressTickSource pTicks);

  uint64_t Now() const;
  void Changed() { fUpdateDialogContent.store(true); }
  void SetFlag(TProgressOptions pFlag, bool pOn);
  void TryShow();
  void ExecuteDialog();
  void CloseInternal();
  void CloseOnGuiThread();
  void StartUpdateThread();
  void StopUpdateThread();
  /// pStartTick: when the thread was asked for, the start of its first
  /// show-check interval.
  static void RunUpdateThread(std::weak_ptr<TWinProgressDialog> pDialog,
                              std::shared_ptr<detail::TProgressUpdateThread> pThread,
                              uint64_t pStartTick);
  void PollCancellation();
  void Refresh();
  void Pause();

  const TProgressTickSource fTicks;
  QPointer<QWidget> fParent;
  std::atomic<int> fShowCount{0};
  std::atomic<int> fExecuted{0};
  std::atomic<int64_t> fMax{0};
  std::atomic<int64_t> fPosition{0};
  std::atomic<int64_t> fPausedAtPosition{0};
  std::atomic<int64_t> fContentDone{0};  // bytes written of the items under way
  std::atomic<int64_t> fContentTotal{0}; // their size
  std::atomic<int64_t> fContentShare{0}; // their share of one item done, in millionths
  std::atomic<TProgressOptions> fFlags{0};
  std::atomic<uint32_t> fDelay{1000};
  std::atomic<int32_t> fTextLineDelay{1000};
  std::atomic<bool> fCancelled{false};
  std::atomic<bool> fUpdateDialogContent{false};
  std::atomic<uint64_t> fStartTickCount{0};
  std::atomic<bool> fWindowUp{false};
  std::atomic<int> fWindowsOpened{0};
  uint64_t fProcessMessagesTickCount = 0; // GUI thread only.

  mutable std::shared_mutex fMemberLock;
  std::string fCaption;       // Guarded by fMemberLock.
  std::string fLine1;         // Guarded by fMemberLock.
  std::string fLine2;         // Guarded by fMemberLock.
  std::string fFooter = " ";  // Guarded by fMemberLock.
  std::string fItemUnit;      // Guarded by fMemberLock.
  std::string fCancelMessage; // Guarded by fMemberLock.
  std::string fStatusCaption; // Guarded by fMemberLock.

  // GUI thread only.
  detail::TProgressWindow* fWindow = nullptr;
  std::function<void()> fOriginalOnModalLevelIncreaseEvent;
  bool fHookInstalled = false;
  std::shared_ptr<void> fModalScope;
  std::vector<QPointer<QWidget>> fWindowList;

  std::mutex fThreadLock;
  std::shared_ptr<detail::TProgressUpdateThread> fInternalUpdateThread; // Guarded by fThreadLock.
};

/// The factory that services/Progress.h asks for a progress dialog: a
/// TWinProgressDialog with the main form as owner. Installed by
/// RegisterUiServices.
std::shared_ptr<IVellProgressControl> CreateProgressDialog(TProgressOptions pNativeOptions,
                                                           int pUpdateIntervalMs,
                                                           std::string_view pUnitString,
                                                           void* pParent);

} // namespace norvane
