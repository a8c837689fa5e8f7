#include "app/SingleInstance.h"

#include "app/StartParameters.h"
#include "concurrency/Dispatcher.h"
#include "services/Debug.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

/// The receipt the listener sends once it took a message, and the answer to
/// one it refused (no command line a start can have).
constexpr char cReceipt = 'K';
constexpr char cRefusal = 'R';

void Log(const std::string& pText) {
  TDebug::Log("TOneInstance: " + pText);
}

/// The socket of the listening instance, for a second termination signal
/// that ends the process at once (see EndOnTerminationSignals). Written
/// while gSocketPathSet is false.
char gSocketPathForSignals[sizeof(sockaddr_un::sun_path)] = {};
std::atomic<bool> gSocketPathSet{false};

void SetSocketPathForSignals(const std::string& pPath) {
  gSocketPathSet = false;
  if (pPath.empty() || pPath.size() >= sizeof gSocketPathForSignals)
    return;
  std::memcpy(gSocketPathForSignals, pPath.c_str(), pPath.size() + 1);
  gSocketPathSet = true;
}

/// The identifier as a file name: letters, digits, ".", "-", "_" kept.
std::string FileNameOf(std::string_view pUID) {
  std::string name;
  for (char c : pUID)
    name +=
        (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
  return (name.empty() ? std::string("instance") : name) + ".socket";
}

bool MakeAddress(const std::string& pPath, sockaddr_un& pAddress) {
  std::memset(&pAddress, 0, sizeof pAddress);
  pAddress.sun_family = AF_UNIX;
  if (pPath.size() >= sizeof pAddress.sun_path)
    return false;
  std::memcpy(pAddress.sun_path, pPath.data(), pPath.size());
  return true;
}

/// Waits for pEvents on pFd until pDeadline; false on time-out or error.
bool WaitFor(int pFd, short pEvents, std::chrono::steady_clock::time_point pDeadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          pDeadline - std::chrono::steady_clock::now())
                          .count();
    if (left < 0)
      return false;
    pollfd entry{pFd, pEvents, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0)
      return (entry.revents & pEvents) != 0;
    if (ready == 0)
      return false;
    if (errno != EINTR)
      return false;
  }
}

/// Reads exactly pSize bytes before pDeadline.
bool ReadExactly(int pFd, char* pBuffer, size_t pSize,
                 std::chrono::steady_clock::time_point pDeadline) {
  size_t done = 0;
  while (done < pSize) {
    if (!WaitFor(pFd, POLLIN, pDeadline))
      return false;
    const ssize_t got = ::recv(pFd, pBuffer + done, pSize - done, 0);
    if (got > 0)
      done += static_cast<size_t>(got);
    else if (got == 0 || (errno != EINTR && errno != EAGAIN))
      return false;
  }
  return true;
}

bool WriteAll(int pFd, const char* pData, size_t pSize,
              std::chrono::steady_clock::time_point pDeadline) {
  size_t done = 0;
  while (done < pSize) {
    if (!WaitFor(pFd, POLLOUT, pDeadline))
      return false;
    const ssize_t sent = ::send(pFd, pData + done, pSize - done, MSG_NOSIGNAL);
    if (sent > 0)
      done += static_cast<size_t>(sent);
    else if (sent < 0 && errno != EINTR && errno != EAGAIN)
      return false;
  }
  return true;
}

/// How many peers the listener reads at once; more wait in the backlog. As
/// many as a flood of starts brings: a start that connected and waits for
/// the others (or its turn) must not be dropped while it could be read.
constexpr size_t cMaxOpenConnections = 1024;

using TClock = std::chrono::steady_clock;

/// Tells a peer that its message was taken (or refused); a peer that left
/// meanwhile only misses the answer. One byte into an empty buffer.
void Answer(int pFd, char pAnswer) {
  (void)!::send(pFd, &pAnswer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

/// One accepted peer whose message is being read.
struct TConnection {
  int Fd = -1;
  TClock::time_point Deadline;
  std::array<char, 4> Header{};
  size_t HeaderRead = 0;
  std::string Text;
  size_t TextRead = 0;
};

enum class TReadState { rsPending, rsComplete, rsDropped, rsRefused };

/// Reads what pConnection has sent so far (its socket does not block).
TReadState ReadAvailable(TConnection& pConnection) {
  for (;;) {
    const bool inHeader = pConnection.HeaderRead < pConnection.Header.size();
    char* target = inHeader ? pConnection.Header.data() + pConnection.HeaderRead
                            : pConnection.Text.data() + pConnection.TextRead;
    const size_t wanted = inHeader ? pConnection.Header.size() - pConnection.HeaderRead
                                   : pConnection.Text.size() - pConnection.TextRead;
    if (!inHeader && wanted == 0)
      return TReadState::rsComplete;
    const ssize_t got = ::recv(pConnection.Fd, target, wanted, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return TReadState::rsPending;
    if (got <= 0) {
      // A start that only looked for a running instance closes at once.
      if (pConnection.HeaderRead > 0)
        Log("a hand-over ended before its message was complete");
      return TReadState::rsDropped;
    }
    if (!inHeader) {
      pConnection.TextRead += static_cast<size_t>(got);
      continue;
    }
    pConnection.HeaderRead += static_cast<size_t>(got);
    if (pConnection.HeaderRead < pConnection.Header.size())
      continue;
    const auto& h = pConnection.Header;
    const uint32_t length = static_cast<uint32_t>(static_cast<unsigned char>(h[0])) |
                            static_cast<uint32_t>(static_cast<unsigned char>(h[1])) << 8 |
                            static_cast<uint32_t>(static_cast<unsigned char>(h[2])) << 16 |
                            static_cast<uint32_t>(static_cast<unsigned char>(h[3])) << 24;
    if (length > TOneInstance::MaxMessageLength()) {
      Log(fmt::format("a hand-over of {} bytes is refused: a command line holds at most {} bytes",
                      length, TOneInstance::MaxMessageLength()));
      return TReadState::rsRefused;
    }
    pConnection.Text.resize(length);
  }
}

} // namespace

struct TOneInstance::TListener {
  int ListenFd = -1;
  /// Readable when the thread is to stop (an eventfd).
  int WakeFd = -1;
  int ReadTimeoutMs = 0;
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::string> Received; // Guarded by Lock.
  /// Connections ended so far, delivered or dropped. Guarded by Lock.
  uint64_t Ended = 0;
  /// Set by DeliverThroughDispatcher. Guarded by Lock.
  std::shared_ptr<IDispatcher> Dispatcher;
  /// The instance while it lives. Main thread only.
  TOneInstance* Owner = nullptr;
};

TOneInstance::TOneInstance(std::string pUID, std::string pFolder)
    : fUID(std::move(pUID)), fFolder(pFolder.empty() ? SocketFolder() : std::move(pFolder)) {
  fSocketPath = fFolder + "/" + FileNameOf(fUID);
}

TOneInstance::~TOneInstance() {
  if (fListener) {
    fListener->Owner = nullptr;
    const uint64_t one = 1;
    if (::write(fListener->WakeFd, &one, sizeof one) != sizeof one)
      Log(fmt::format("the listener could not be woken: {}", std::strerror(errno)));
    fListenerThread.join();
    ::close(fListener->WakeFd);
  }
  if (fListen >= 0) {
    gSocketPathSet = false;
    ::close(fListen);
    ::unlink(fSocketPath.c_str());
  } else if (fHandOver && !HandOver(fHandOverText)) {
    // The start ends all the same: whoever started it hears why.
    std::fprintf(stderr, "Norvane: the running instance did not take the command line: %s\n",
                 fHandOverError.c_str());
  }
}

std::string TOneInstance::SocketFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    return std::string(runtime) + "/norvane";
  std::error_code error;
  std::string temp = std::filesystem::temp_directory_path(error).string();
  if (error || temp.empty())
    temp = "/tmp";
  return fmt::format("{}/norvane-{}", temp, ::getuid());
}

bool TOneInstance::EnsurePrivateFolder(const std::string& pFolder, std::string& pWhy) {
  if (::mkdir(pFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    pWhy = fmt::format("\"{}\" cannot be made: {}", pFolder, std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (::lstat(pFolder.c_str(), &info) != 0) {
    pWhy = fmt::format("\"{}\" cannot be read: {}", pFolder, std::strerror(errno));
    return false;
  }
  // Another user's folder, a link or a folder others may enter could let
  // them answer in place of the running instance.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    pWhy = fmt::format("\"{}\" is not a private folder of this user", pFolder);
    return false;
  }
  return true;
}

bool TOneInstance::Loaded() {
  std::string why;
  if (!EnsurePrivateFolder(fFolder, why)) {
    Log(why + "; running as an instance of its own");
    return false;
  }
  // A connection that a running instance accepts is the marker.
  sockaddr_un address{};
  if (!MakeAddress(fSocketPath, address)) {
    Log(fmt::format("the socket path \"{}\" is too long; running as an instance of its own",
                    fSocketPath));
    return false;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (Listen(why)) {
      if (!StartListener(why)) {
        Log(why + "; running as an instance of its own");
        ::close(fListen);
        ::unlink(fSocketPath.c_str());
        fListen = -1;
      }
      return false;
    }
    if (errno != EADDRINUSE) {
      Log(why + "; running as an instance of its own");
      return false;
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
      return false;
    const bool running =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (running) {
      if (ApplicationExists)
        ApplicationExists();
      if (Terminate && OnTerminate)
        OnTerminate();
      return true;
    }
    // Left by a run that crashed: nobody listens, so it is replaced.
    ::unlink(fSocketPath.c_str());
  }
  return false;
}

bool TOneInstance::Listen(std::string& pWhy) {
  sockaddr_un address{};
  MakeAddress(fSocketPath, address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    pWhy = fmt::format("no socket: {}", std::strerror(errno));
    return false;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    pWhy = fmt::format("\"{}\" cannot be bound: {}", fSocketPath, std::strerror(error));
    ::close(fd);
    errno = error;
    return false;
  }
  ::chmod(fSocketPath.c_str(), 0600);
  // A flood of starts waits here while the listener reads the ones before.
  if (::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    pWhy = fmt::format("\"{}\" cannot listen: {}", fSocketPath, std::strerror(error));
    ::close(fd);
    ::unlink(fSocketPath.c_str());
    errno = error;
    return false;
  }
  fListen = fd;
  SetSocketPathForSignals(fSocketPath);
  return true;
}

bool TOneInstance::StartListener(std::string& pWhy) {
  auto listener = std::make_shared<TListener>();
  listener->ListenFd = fListen;
  listener->ReadTimeoutMs = ReadTimeoutMs;
  listener->Owner = this;
  listener->WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listener->WakeFd < 0) {
    pWhy = fmt::format("no listener: {}", std::strerror(errno));
    return false;
  }
  try {
    fListenerThread = std::thread(&TOneInstance::RunListener, listener);
  } catch (const std::system_error& error) {
    pWhy = fmt::format("no listener thread: {}", error.what());
    ::close(listener->WakeFd);
    return false;
  }
  fListener = std::move(listener);
  return true;
}

void TOneInstance::RunListener(std::shared_ptr<TListener> pListener) {
  TListener& listener = *pListener;
  std::vector<TConnection> connections;
  // After a failed accept (no descriptors left) new peers wait a moment in
  // the backlog instead of waking the loop at once again.
  TClock::time_point acceptAgain{};
  const auto ended = [&](std::optional<std::string> pText) {
    std::shared_ptr<IDispatcher> dispatcher;
    {
      std::lock_guard lock(listener.Lock);
      ++listener.Ended;
      if (pText) {
        listener.Received.push_back(std::move(*pText));
        dispatcher = listener.Dispatcher;
      }
    }
    listener.Changed.notify_all();
    if (dispatcher)
      dispatcher->Queue(DeliveryCall(pListener));
  };
  std::vector<pollfd> entries;
  for (;;) {
    const TClock::time_point now = TClock::now();
    const bool accepting = connections.size() < cMaxOpenConnections && now >= acceptAgain;
    entries.clear();
    entries.push_back({listener.WakeFd, POLLIN, 0});
    // A negative descriptor is passed over by poll.
    entries.push_back({accepting ? listener.ListenFd : -1, POLLIN, 0});
    TClock::time_point wakeAt = accepting ? TClock::time_point::max() : acceptAgain;
    for (const TConnection& connection : connections) {
      entries.push_back({connection.Fd, POLLIN, 0});
      wakeAt = std::min(wakeAt, connection.Deadline);
    }
    int timeout = -1;
    if (wakeAt != TClock::time_point::max())
      timeout = static_cast<int>(std::clamp<int64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count() + 1, 0,
          60000));
    if (::poll(entries.data(), entries.size(), timeout) < 0 && errno != EINTR) {
      Log(fmt::format("the listener stops: {}", std::strerror(errno)));
      break;
    }
    if (entries[0].revents != 0)
      break;
    // The peers: each read as far as it has sent, none waited for.
    const TClock::time_point after = TClock::now();
    for (size_t i = 0; i < connections.size(); ++i) {
      TConnection& connection = connections[i];
      TReadState state = TReadState::rsPending;
      if (entries[i + 2].revents != 0)
        state = ReadAvailable(connection);
      if (state == TReadState::rsPending && after >= connection.Deadline) {
        Log(fmt::format("a peer that sent no complete message within {} ms is dropped",
                        listener.ReadTimeoutMs));
        state = TReadState::rsDropped;
      }
      if (state == TReadState::rsPending)
        continue;
      std::string why;
      if (state == TReadState::rsComplete && !TOneInstance::IsCommandLine(connection.Text, why)) {
        // No start has such a command line: it reaches no window.
        Log("a hand-over is refused: " + why);
        state = TReadState::rsRefused;
      }
      if (state == TReadState::rsComplete) {
        ended(std::move(connection.Text));
        Answer(connection.Fd, cReceipt); // taken: the peer's start may end now
      } else {
        if (state == TReadState::rsRefused)
          Answer(connection.Fd, cRefusal);
        ended(std::nullopt);
      }
      ::close(connection.Fd);
      connection.Fd = -1;
    }
    std::erase_if(connections, [](const TConnection& pConnection) { return pConnection.Fd < 0; });
    if (!accepting || entries[1].revents == 0)
      continue;
    while (connections.size() < cMaxOpenConnections) {
      const int fd = ::accept4(listener.ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED)
          continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          Log(fmt::format("a hand-over cannot be accepted now: {}", std::strerror(errno)));
          acceptAgain = TClock::now() + std::chrono::milliseconds(100);
        }
        break;
      }
      ucred peer{};
      socklen_t size = sizeof peer;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        Log(fmt::format("a hand-over from user {} is refused", peer.uid));
        ::close(fd);
        ended(std::nullopt);
        continue;
      }
      TConnection connection;
      connection.Fd = fd;
      connection.Deadline = TClock::now() + std::chrono::milliseconds(listener.ReadTimeoutMs);
      connections.push_back(std::move(connection));
    }
  }
  for (const TConnection& connection : connections)
    ::close(connection.Fd);
}

std::function<void()> TOneInstance::DeliveryCall(const std::shared_ptr<TListener>& pListener) {
  return [weak = std::weak_ptr<TListener>(pListener)] {
    if (const std::shared_ptr<TListener> listener = weak.lock())
      if (listener->Owner)
        listener->Owner->AcceptPending();
  };
}

bool TOneInstance::DeliverThroughDispatcher() {
  if (!fListener)
    return false;
  std::shared_ptr<IDispatcher> dispatcher = TDispatcher::Current();
  if (!dispatcher)
    return false;
  bool waiting = false;
  {
    std::lock_guard lock(fListener->Lock);
    fListener->Dispatcher = dispatcher;
    waiting = !fListener->Received.empty();
  }
  if (waiting)
    dispatcher->Queue(DeliveryCall(fListener));
  return true;
}

int TOneInstance::AcceptPending(int pWaitMs) {
  if (!fListener)
    return 0;
  std::deque<std::string> taken;
  {
    std::unique_lock lock(fListener->Lock);
    if (pWaitMs > 0)
      fListener->Changed.wait_for(lock, std::chrono::milliseconds(pWaitMs), [&] {
        return !fListener->Received.empty() || fListener->Ended != fEndedSeen;
      });
    fEndedSeen = fListener->Ended;
    taken.swap(fListener->Received);
  }
  // A handler may replace OnCommandLine or start a nested event loop.
  const std::function<void(const std::string&)> handler = OnCommandLine;
  for (const std::string& text : taken)
    if (handler)
      handler(text);
  return static_cast<int>(taken.size());
}

uint32_t TOneInstance::MaxMessageLength() {
  static const uint32_t sLength = [] {
    const long limit = ::sysconf(_SC_ARG_MAX);
    return static_cast<uint32_t>(std::clamp<long>(limit, cMaxArgumentLength, 6l << 20));
  }();
  return sLength;
}

bool TOneInstance::IsCommandLine(std::string_view pText, std::string& pWhy) {
  if (pText.size() > MaxMessageLength()) {
    pWhy = fmt::format("{} bytes, and a command line holds at most {}", pText.size(),
                       MaxMessageLength());
    return false;
  }
  if (pText.find('\0') != std::string_view::npos) {
    pWhy = "it holds a NUL, which no command line holds";
    return false;
  }
  // Split as the window splits it; a token longer than the kernel lets one
  // argument be was never an argument.
  for (const std::string& argument : SplitStartCommandLine(pText))
    if (argument.size() > cMaxArgumentLength) {
      pWhy = fmt::format("an argument of {} bytes, and one holds at most {}", argument.size(),
                         cMaxArgumentLength);
      return false;
    }
  return true;
}

namespace {

enum class THandOverResult { hrTaken, hrRefused, hrFailed };

/// One attempt of a hand-over before pDeadline; pWhy says why it failed.
THandOverResult TryHandOver(const sockaddr_un& pAddress, const std::string& pMessage,
                            TClock::time_point pDeadline, std::string& pWhy) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    pWhy = fmt::format("no socket: {}", std::strerror(errno));
    return THandOverResult::hrFailed;
  }
  // A listener whose backlog is full keeps a connect waiting: not past the
  // deadline.
  const auto left = std::max<int64_t>(
      1, std::chrono::duration_cast<std::chrono::microseconds>(pDeadline - TClock::now()).count());
  timeval timeout{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  THandOverResult result = THandOverResult::hrFailed;
  char answer = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&pAddress), sizeof pAddress) != 0)
    pWhy = fmt::format("no connection: {}", std::strerror(errno));
  else if (!WriteAll(fd, pMessage.data(), pMessage.size(), pDeadline))
    pWhy = "the running instance did not take the whole message";
  else if (!ReadExactly(fd, &answer, 1, pDeadline))
    pWhy = "the running instance gave no receipt";
  else if (answer == cReceipt)
    result = THandOverResult::hrTaken;
  else if (answer == cRefusal) {
    pWhy = "the running instance refused it (no command line a start can have)";
    result = THandOverResult::hrRefused;
  } else
    pWhy = "the running instance answered what no instance answers";
  ::close(fd);
  return result;
}

} // namespace

bool TOneInstance::HandOver(std::string_view pCommandLine, int pTimeoutMs) {
  std::string why;
  sockaddr_un address{};
  if (!IsCommandLine(pCommandLine, why)) {
    Log(fmt::format("the command line is not handed over: {}", why));
    return false;
  }
  if (!MakeAddress(fSocketPath, address))
    return false;
  const auto length = static_cast<uint32_t>(pCommandLine.size());
  std::string message;
  message += static_cast<char>(length & 0xFF);
  message += static_cast<char>((length >> 8) & 0xFF);
  message += static_cast<char>((length >> 16) & 0xFF);
  message += static_cast<char>((length >> 24) & 0xFF);
  message += pCommandLine;
  const auto deadline = TClock::now() + std::chrono::milliseconds(pTimeoutMs);
  // A connection refused or dropped before the receipt (the listener busy
  // with a flood, or starting again) is tried again while there is time.
  auto pause = std::chrono::milliseconds(10);
  for (int attempt = 1;; ++attempt) {
    const THandOverResult result = TryHandOver(address, message, deadline, why);
    if (result == THandOverResult::hrTaken)
      return true;
    if (result == THandOverResult::hrRefused || TClock::now() + pause >= deadline) {
      Log(fmt::format("the command line was not handed over to \"{}\" ({} attempts): {}",
                      fSocketPath, attempt, why));
      fHandOverError = why;
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
  }
}

// --- Termination signals ------------------------------------------------------------------

namespace {

/// Written by the signal handler (async-signal-safe), read by the watcher.
std::atomic<int> gTerminationFd{-1};
std::atomic<int> gTerminationSignals{0};

std::mutex gTerminationLock;
std::function<void()> gTerminationEnd; // Guarded by gTerminationLock.

extern "C" void OnTerminationSignal(int pSignal) {
  const int saved = errno;
  if (gTerminationSignals.fetch_add(1) == 0) {
    const uint64_t one = 1;
    (void)!::write(gTerminationFd.load(), &one, sizeof one);
  } else {
    // The end asked for by the first signal did not come: now, with the
    // socket gone (the run list goes with the lock the kernel drops).
    if (gSocketPathSet.load())
      ::unlink(gSocketPathForSignals);
    ::signal(pSignal, SIG_DFL);
    ::raise(pSignal);
  }
  errno = saved;
}

void WatchTerminationSignals(int pFd) {
  for (;;) {
    uint64_t value = 0;
    pollfd entry{pFd, POLLIN, 0};
    if (::poll(&entry, 1, -1) < 0 && errno != EINTR)
      return;
    if (::read(pFd, &value, sizeof value) != sizeof value)
      continue;
    std::function<void()> end;
    {
      std::lock_guard lock(gTerminationLock);
      end = gTerminationEnd;
    }
    if (!end)
      continue;
    Log("a termination signal ends the program");
    if (std::shared_ptr<IDispatcher> dispatcher = TDispatcher::Current())
      dispatcher->Queue(end);
    else
      end();
  }
}

} // namespace

void TOneInstance::EndOnTerminationSignals(std::function<void()> pEnd) {
  {
    std::lock_guard lock(gTerminationLock);
    gTerminationEnd = std::move(pEnd);
  }
  if (gTerminationFd.load() >= 0)
    return;
  const int fd = ::eventfd(0, EFD_CLOEXEC);
  if (fd < 0) {
    Log(fmt::format("termination signals end the program at once: {}", std::strerror(errno)));
    return;
  }
  gTerminationFd = fd;
  // The watcher lives as long as the process: the signals can come until
  // its very end.
  std::thread(WatchTerminationSignals, fd).detach();
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

} // namespace norvane
