// TOneInstance keeps the program to one running instance per identifier and
// hands a later start's command line to the running one. The marker and the
// channel are one Unix stream socket in a private folder (mode 0700, owned by
// this user) below $XDG_RUNTIME_DIR: the first instance listens on it, a
// later one connects, sends its command line and ends. The listener takes a
// message only from a peer of its own user (SO_PEERCRED), reads at most the
// length the message declares, bounded by what a command line can hold
// (MaxMessageLength), and takes only what a command line can be (no NUL, no
// argument longer than the kernel allows one): anything else is refused, the
// sender told so, and the reason logged.
//
// The first instance reads its connections on a listener thread of its own,
// all of them at once, each with its own deadline: a peer that sends nothing
// holds up neither the GUI thread nor the other peers, and a flood of starts
// waits in the backlog, not at a full one. Complete command lines reach the
// main thread through the dispatcher (DeliverThroughDispatcher, as the main
// window does) or AcceptPending. Everything else: main thread only. No Qt here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace norvane {

class TOneInstance {
public:
  /// The longest argument a command line can hold (the kernel's
  /// MAX_ARG_STRLEN, 32 pages), in bytes.
  static constexpr size_t cMaxArgumentLength = 32 * 4096;
  /// The longest command line a hand-over carries, in bytes: what the
  /// kernel lets a program's arguments take here (ARG_MAX), at least
  /// cMaxArgumentLength and at most 6 MiB.
  static uint32_t MaxMessageLength();
  /// Whether pText can be the command line of a start: no NUL, no argument
  /// (split as a start's command line is) longer than cMaxArgumentLength, at
  /// most MaxMessageLength bytes; false and why otherwise.
  static bool IsCommandLine(std::string_view pText, std::string& pWhy);

  /// pUID names the instance (the application title); pFolder is the private
  /// folder of the socket (empty: SocketFolder()).
  explicit TOneInstance(std::string pUID, std::string pFolder = {});
  /// First instance: stops the listener thread (waits for it; peers still
  /// connected are dropped), closes and removes its socket, so the next
  /// start becomes the first. Second instance: hands over HandOverText (see
  /// SetHandOverText) when one was set.
  ~TOneInstance();
  TOneInstance(const TOneInstance&) = delete;
  TOneInstance& operator=(const TOneInstance&) = delete;

  /// Ask the application to end when a running instance is found.
  bool Terminate = true;
  /// How long a peer may take to send its whole message before it is
  /// dropped. Set before Loaded.
  int ReadTimeoutMs = 2000;
  /// Called when a running instance is found, before the termination request.
  std::function<void()> ApplicationExists;
  /// Asks the application to end (Terminate); empty: nothing.
  std::function<void()> OnTerminate;
  /// A command line handed over by a later start (first instance; called on
  /// the main thread, from AcceptPending or the dispatcher's delivery).
  std::function<void(const std::string& pCommandLine)> OnCommandLine;

  /// The check: true when a running instance answered on the socket (this
  /// one is a second instance and hands over at its end); otherwise this
  /// instance listens (a socket left by a crashed run is replaced) and its
  /// listener thread runs. When the private folder cannot be made safe,
  /// nothing listens and false is returned: the program runs as an instance
  /// of its own (logged).
  bool Loaded();
  /// This instance made the socket and listens on it.
  bool LockCreated() const { return fListen >= 0; }
  /// From now on every command line the listener takes is handed to
  /// OnCommandLine on the main thread through the installed dispatcher
  /// (concurrency/Dispatcher.h), also those that arrived before. False when
  /// no dispatcher is installed or this instance does not listen; then the
  /// owner calls AcceptPending.
  bool DeliverThroughDispatcher();
  /// Hands the command lines the listener has taken to OnCommandLine, after
  /// waiting up to pWaitMs until some connection has ended (delivered or
  /// dropped) since the last call. Returns the number delivered. A peer of
  /// another user, a message that is no command line (see IsCommandLine) or
  /// a peer that does not send its whole message within ReadTimeoutMs is
  /// dropped (logged). Blocking for up to pWaitMs.
  int AcceptPending(int pWaitMs = 0);

  /// What the destructor of a second instance sends.
  void SetHandOverText(std::string pText) {
    fHandOverText = std::move(pText);
    fHandOver = true;
  }
  /// Sends pCommandLine to the running instance now and waits for its
  /// receipt, at most pTimeoutMs in all: a connection refused or dropped
  /// before the receipt (a listener that is busy or starts again) is tried
  /// again within that time. False when no instance took it, or the running
  /// one refused it; the reason is logged and, for the hand-over at the end
  /// of a second start, written to standard error.
  bool HandOver(std::string_view pCommandLine, int pTimeoutMs = 5000);

  /// From now on SIGTERM and SIGINT end the program as its own exit does:
  /// pEnd runs on the main thread (through the dispatcher installed then;
  /// without one, on a thread of its own), so that the socket, the run list
  /// and the temporary files go as at every end. A second such signal while
  /// that end is on its way removes the socket and ends the process at once.
  /// Call once, after the dispatcher is installed; a later call replaces pEnd.
  static void EndOnTerminationSignals(std::function<void()> pEnd);

  /// The socket's path.
  const std::string& SocketPath() const { return fSocketPath; }
  /// The private folder for pUID's socket: "$XDG_RUNTIME_DIR/norvane", else
  /// "<temp>/norvane-<uid>".
  static std::string SocketFolder();
  /// Makes pFolder when missing (0700) and checks it is a real folder of
  /// this user that nobody else may enter; false (and why) otherwise.
  static bool EnsurePrivateFolder(const std::string& pFolder, std::string& pWhy);

private:
  /// What the listener thread shares with the main thread.
  struct TListener;

  bool Listen(std::string& pWhy);
  bool StartListener(std::string& pWhy);
  static void RunListener(std::shared_ptr<TListener> pListener);
  static std::function<void()> DeliveryCall(const std::shared_ptr<TListener>& pListener);

  std::string fUID;
  std::string fFolder;
  std::string fSocketPath;
  int fListen = -1;
  bool fHandOver = false;
  std::string fHandOverText;
  /// Why the last HandOver failed.
  std::string fHandOverError;
  std::shared_ptr<TListener> fListener; // Set while the listener thread runs.
  std::thread fListenerThread;
  /// TListener::Ended when AcceptPending last looked.
  uint64_t fEndedSeen = 0;
};

} // namespace norvane
