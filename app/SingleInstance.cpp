#include "app/SingleInstance.h"

#include "services/Debug.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace norvane {
namespace {

/// The receipt the listener sends once it took a message.
constexpr char cReceipt = 'K';
/// How long a peer may take to send its whole message.
constexpr int cReadTimeoutMs = 2000;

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

} // namespace

TOneInstance::TOneInstance(std::string pUID, std::string pFolder)
    : fUID(std::move(pUID)), fFolder(pFolder.empty() ? SocketFolder() : std::move(pFolder)) {
  fSocketPath = fFolder + "/" + FileNameOf(fUID);
}

TOneInstance::~TOneInstance() {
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
    if (Listen(why))
      return false;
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

int TOneInstance::AcceptPending(int pWaitMs) {
  if (fListen < 0)
    return 0;
  int delivered = 0;
  bool first = true;
  for (;;) {
    if (first && pWaitMs > 0) {
      pollfd entry{fListen, POLLIN, 0};
      if (::poll(&entry, 1, pWaitMs) <= 0)
        return delivered;
    }
    first = false;
    const int connection = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0)
      return delivered;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::getuid()) {
      Log(fmt::format("a hand-over from user {} is refused", peer.uid));
      ::close(connection);
      continue;
    }
    const std::function<void(const std::string&)> handler = OnCommandLine;
    std::string text;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(cReadTimeoutMs);
    std::array<char, 4> header{};
    bool complete = ReadExactly(connection, header.data(), header.size(), deadline);
    if (complete) {
      const uint32_t length = static_cast<uint32_t>(static_cast<unsigned char>(header[0])) |
                              static_cast<uint32_t>(static_cast<unsigned char>(header[1])) << 8 |
                              static_cast<uint32_t>(static_cast<unsigned char>(header[2])) << 16 |
                              static_cast<uint32_t>(static_cast<unsigned char>(header[3])) << 24;
      if (length > cMaxMessageLength) {
        Log(fmt::format("a hand-over of {} bytes is refused", length));
        complete = false;
      } else {
        text.resize(length);
        complete = ReadExactly(connection, text.data(), length, deadline);
        if (!complete)
          Log("a hand-over ended before its message was complete");
      }
    }
    if (complete)
      WriteAll(connection, &cReceipt, 1, deadline);
    ::close(connection);
    if (complete) {
      ++delivered;
      if (handler)
        handler(text);
    }
  }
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
