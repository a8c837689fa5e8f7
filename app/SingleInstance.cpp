#include "app/SingleInstance.h"

#include "concurrency/Dispatcher.h"
#include "services/Debug.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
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
#include <sys/un.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

/// The receipt the listener sends once it took a message.
constexpr char cReceipt = 'K';

void Log(const std::string& pText) {
  TDebug::Log("TOneInstance: " + pText);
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

/// How many peers the listener reads at once; more wait in the backlog.
constexpr size_t cMaxOpenConnections = 64;

using TClock = std::chrono::steady_clock;

/// One accepted peer whose message is being read.
struct TConnection {
  int Fd = -1;
  TClock::time_point Deadline;
  std::array<char, 4> Header{};
  size_t HeaderRead = 0;
  std::string Text;
  size_t TextRead = 0;
};

enum class TReadState { rsPending, rsComplete, rsDropped };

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
    if (length > TOneInstance::cMaxMessageLength) {
      Log(fmt::format("a hand-over of {} bytes is refused", length));
      return TReadState::rsDropped;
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
    ::close(fListen);
    ::unlink(fSocketPath.c_str());
  } else if (fHandOver) {
    HandOver(fHandOverText);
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
  if (::listen(fd, 8) != 0) {
    const int error = errno;
    pWhy = fmt::format("\"{}\" cannot listen: {}", fSocketPath, std::strerror(error));
    ::close(fd);
    ::unlink(fSocketPath.c_str());
    errno = error;
    return false;
  }
  fListen = fd;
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
      if (state == TReadState::rsComplete) {
        ended(std::move(connection.Text));
        // Taken: the peer's start may end now. One byte into an empty
        // buffer; a peer that left meanwhile only misses its receipt.
        (void)!::send(connection.Fd, &cReceipt, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      } else {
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

bool TOneInstance::HandOver(std::string_view pCommandLine, int pTimeoutMs) {
  if (pCommandLine.size() > cMaxMessageLength)
    return false;
  sockaddr_un address{};
  if (!MakeAddress(fSocketPath, address))
    return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  bool sent = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pTimeoutMs);
    const auto length = static_cast<uint32_t>(pCommandLine.size());
    std::string message;
    message += static_cast<char>(length & 0xFF);
    message += static_cast<char>((length >> 8) & 0xFF);
    message += static_cast<char>((length >> 16) & 0xFF);
    message += static_cast<char>((length >> 24) & 0xFF);
    message += pCommandLine;
    char receipt = 0;
    sent = WriteAll(fd, message.data(), message.size(), deadline) &&
           ReadExactly(fd, &receipt, 1, deadline) && receipt == cReceipt;
  }
  if (!sent)
    Log(fmt::format("the command line was not handed over to \"{}\"", fSocketPath));
  ::close(fd);
  return sent;
}

} // namespace norvane
