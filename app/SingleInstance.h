// TOneInstance keeps the program to one running instance per identifier and
// hands a later start's command line to the running one. The marker and the
// channel are one Unix stream socket in a private folder (mode 0700, owned by
// this user) below $XDG_RUNTIME_DIR: the first instance listens on it, a
// later one connects, sends its command line and ends. The listener takes a
// message only from a peer of its own user (SO_PEERCRED) and reads at most
// the length the message declares, bounded by cMaxMessageLength.
//
// Main thread (the GUI thread) only; no Qt here, the main window watches
// ListenDescriptor with a socket notifier and calls AcceptPending.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace norvane {

class TOneInstance {
public:
  /// The longest command line a hand-over carries (bytes of UTF-8).
  static constexpr uint32_t cMaxMessageLength = 1u << 20;

  /// pUID names the instance (the application title); pFolder is the private
  /// folder of the socket (empty: SocketFolder()).
  explicit TOneInstance(std::string pUID, std::string pFolder = {});
  /// First instance: closes and removes its socket, so the next start
  /// becomes the first. Second instance: hands over HandOverText (see
  /// SetHandOverText) when one was set.
  ~TOneInstance();
  TOneInstance(const TOneInstance&) = delete;
  TOneInstance& operator=(const TOneInstance&) = delete;

  /// Ask the application to end when a running instance is found.
  bool Terminate = true;
  /// Called when a running instance is found, before the termination request.
  std::function<void()> ApplicationExists;
  /// Asks the application to end (Terminate); empty: nothing.
  std::function<void()> OnTerminate;
  /// A command line handed over by a later start (first instance; called
  /// from AcceptPending).
  std::function<void(const std::string& pCommandLine)> OnCommandLine;

  /// The check: true when a running instance answered on the socket (this
  /// one is a second instance and hands over at its end); otherwise this
  /// instance listens (a socket left by a crashed run is replaced). When
  /// the private folder cannot be made safe, nothing listens and false is
  /// returned: the program runs as an instance of its own (logged).
  bool Loaded();
  /// This instance made the socket and listens on it.
  bool LockCreated() const { return fListen >= 0; }
  /// The listening socket (-1 when not listening), for a socket notifier.
  int ListenDescriptor() const { return fListen; }
  /// Accepts the connections waiting now (waits up to pWaitMs for the first
  /// one), checks each peer's user and reads its message; OnCommandLine gets
  /// every message that was complete. Returns the number delivered. A peer
  /// of another user, a declared length above cMaxMessageLength or a peer
  /// that does not send its whole message within 2 s is dropped (logged).
  int AcceptPending(int pWaitMs = 0);

  /// What the destructor of a second instance sends.
  void SetHandOverText(std::string pText) {
    fHandOverText = std::move(pText);
    fHandOver = true;
  }
  /// Sends pCommandLine to the running instance now and waits for its
  /// receipt at most pTimeoutMs; false when no instance took it.
  bool HandOver(std::string_view pCommandLine, int pTimeoutMs = 5000);

  /// The socket's path.
  const std::string& SocketPath() const { return fSocketPath; }
  /// The private folder for pUID's socket: "$XDG_RUNTIME_DIR/norvane", else
  /// "<temp>/norvane-<uid>".
  static std::string SocketFolder();
  /// Makes pFolder when missing (0700) and checks it is a real folder of
  /// this user that nobody else may enter; false (and why) otherwise.
  static bool EnsurePrivateFolder(const std::string& pFolder, std::string& pWhy);

private:
  bool Listen(std::string& pWhy);
  void ReadOne(int pConnection);

  std::string fUID;
  std::string fFolder;
  std::string fSocketPath;
  int fListen = -1;
  bool fHandOver = false;
  std::string fHandOverText;
};

} // namespace norvane
