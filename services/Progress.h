// Progress controls: the options and texts of a progress display, the
// control interface long operations report through, the null control of a
// run without user interface, and the factory that picks one.
#pragma once

#include "concurrency/ThreadingWorkItems.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace norvane {

/// The texts of a progress display.
struct TProgressDialogStrings {
  std::string Caption;
  std::string UnitString;
  std::string UpperLine;
  std::string LowerLine;
  std::string Footer;

  static TProgressDialogStrings Create(std::string_view pCaption, std::string_view pUpperLine,
                                       std::string_view pLowerLine, std::string_view pUnitString,
                                       std::string_view pFooter);
};

/// Progress options: the low bits are the native progress-dialog flags,
/// bits 11 to 13 the program's own (removed before the flags reach the
/// native dialog).
using TProgressOptions = uint16_t;
inline constexpr TProgressOptions kProgressModal = 1;
inline constexpr TProgressOptions kProgressAutoTime = 2;
inline constexpr TProgressOptions kProgressNoTime = 4;
inline constexpr TProgressOptions kProgressNoMinimize = 8;
inline constexpr TProgressOptions kProgressNoProgressBar = 16;
inline constexpr TProgressOptions kProgressMarquee = 32;
inline constexpr TProgressOptions kProgressNoCancel = 64;
/// Automatic time estimate, no minimise button.
inline constexpr TProgressOptions kDefaultProgressOptions = kProgressAutoTime | kProgressNoMinimize;
/// The options without the program's own bits.
constexpr TProgressOptions ProgressFlagsToNative(TProgressOptions pOptions) noexcept {
  return static_cast<TProgressOptions>(pOptions & 0xC7FF);
}

/// A progress display that a long operation drives and polls for
/// cancellation. Implementations are thread-safe.
class IVellProgressControl : public ICancellationToken {
public:
  virtual int64_t GetMax() const = 0;
  virtual std::string GetCaption() const = 0;
  virtual void SetMax(int64_t pValue) = 0;
  virtual void SetCaption(std::string_view pValue) = 0;
  virtual void SetPosition(int64_t pValue) = 0;
  virtual void SetMarquee(bool pValue) = 0;
  virtual bool GetMarquee() const = 0;
  virtual void StepIt(int64_t pDelta) = 0;
  void StepIt() { StepIt(1); }
  virtual void Show() = 0;
  virtual void Close() = 0;
};

/// The control of a run without user interface: it keeps the numbers and
/// the cancel flag and shows nothing. Thread-safe.
class TDummyProgressControl : public IVellProgressControl {
public:
  int64_t GetMax() const override;
  std::string GetCaption() const override;
  void SetMax(int64_t pValue) override;
  void SetCaption(std::string_view pValue) override;
  void SetPosition(int64_t pValue) override;
  /// Does nothing.
  void SetMarquee(bool pValue) override;
  /// False.
  bool GetMarquee() const override;
  using IVellProgressControl::StepIt;
  void StepIt(int64_t pDelta) override;
  void StepBy(int64_t pDelta) { StepIt(pDelta); }
  /// Position 0, cancel flag cleared.
  void Show() override;
  /// Does nothing.
  void Close() override;
  void Cancel() override;
  bool IsCancellationRequested() const override;
  bool IsCancelled() const { return IsCancellationRequested(); }
  int64_t GetPosition() const;

private:
  std::atomic<int64_t> fPosition{0};
  std::atomic<int64_t> fMax{0};
  std::atomic<bool> fCancelled{false};
  mutable std::mutex fCaptionLock;
  std::string fCaption; // guarded by fCaptionLock
};

/// The user interface's progress dialog, installed by the UI layer: it
/// builds a dialog for the parent (nullptr: the main form) with the native
/// options, an update interval in ms and the unit string.
using TProgressDialogFactory = std::function<std::shared_ptr<IVellProgressControl>(
    TProgressOptions pNativeOptions, int pUpdateIntervalMs, std::string_view pUnitString,
    void* pParent)>;

/// Installs the dialog factory (empty: none). Thread-safe.
void SetProgressDialogFactory(TProgressDialogFactory pFactory);

/// A progress control: the null control when the program runs without user
/// interface (or no dialog factory is installed), else the UI's dialog with
/// an update interval of 1000 ms, the non-empty texts set on it. Thread-safe.
std::shared_ptr<IVellProgressControl> CreateProgressControl();
std::shared_ptr<IVellProgressControl> CreateProgressControl(TProgressOptions pOptions,
                                                            std::string_view pUnitString,
                                                            void* pParent = nullptr);
std::shared_ptr<IVellProgressControl> CreateProgressControl(TProgressOptions pOptions,
                                                            const TProgressDialogStrings& pStrings,
                                                            void* pParent = nullptr);

/// The texts a dialog shows besides its caption; set by CreateProgressControl
/// when the dialog answers this interface.
class IVellProgressTexts {
public:
  virtual ~IVellProgressTexts() = default;
  virtual void SetLine(int pLine, std::string_view pText) = 0;
  virtual void SetFooter(std::string_view pText) = 0;
};

/// Progress inside the items a dialog still counts as left: while a large
/// file is written piece by piece, its bytes and its share of one item move
/// the bar and the figures; the item itself is stepped past only once it is
/// complete. Deltas, so that items written at once on several threads add
/// up; whoever adds takes its part back when its item ends. Thread-safe.
class IVellContentProgress {
public:
  /// One item's share, in millionths.
  static constexpr int64_t cWholeItem = 1'000'000;
  virtual ~IVellContentProgress() = default;
  virtual void AddContentProgress(int64_t pBytesDone, int64_t pBytesTotal,
                                  int64_t pItemShare) = 0;
};

/// The one file's content that a transfer loop on the calling thread moves
/// (a download or an upload of a remote storage, an entry written into a
/// ZIP file), for whoever started the transfer to follow its bytes and to
/// stop it between pieces. While an object lives it is its thread's
/// current transfer (the one before comes back after it); the loops report
/// to the current one through Moved, and a loop that is not watched reports
/// to nobody. One thread: the object is made, used and destroyed on it.
class TContentTransfer {
public:
  /// Told of pBytes more moved; false asks the transfer to stop.
  using TMoved = std::function<bool(uint64_t pBytes)>;

  explicit TContentTransfer(TMoved pMoved);
  TContentTransfer(const TContentTransfer&) = delete;
  TContentTransfer& operator=(const TContentTransfer&) = delete;
  ~TContentTransfer();

  /// Tells the calling thread's current transfer of pBytes more moved.
  /// Raises EOSError ERROR_CANCELLED when it asks to stop: the loop then
  /// leaves nothing of the file behind, as on any failure.
  static void Moved(uint64_t pBytes);
  /// The calling thread's current transfer (empty: none), for a loop that
  /// moves the pieces of one file on other threads.
  static TMoved Current();

private:
  TMoved fMoved;
  TContentTransfer* const fPrevious;
};

} // namespace norvane
