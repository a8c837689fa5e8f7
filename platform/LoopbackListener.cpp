/*
 * Opens a loopback TCP socket in the constructor and then serves connections one at a time until a
 * usable GET arrives. The socket is already listening when the constructor returns, so the port
 * can be given out before WaitForRequest is called, and an early connection queues. Each
 * connection gets one answer and is closed. Malformed requests and favicon requests are answered
 * without ending the wait. The accept loop and the read loop share one deadline and one cancel
 * check.
 */
#include "platform/LoopbackListener.h"

#include "platform/Exceptions.h"

#include <fmt/format.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norvane {
namespace {

constexpr size_t cMaxRequestHead = 16 * 1024;

void SendAll(int pSocket, const std::string& pText) {
  size_t done = 0;
  while (done < pText.size()) {
    // MSG_NOSIGNAL makes a closed connection a failed send; without it SIGPIPE would by default
    // end the process.
    ssize_t count = ::send(pSocket, pText.data() + done, pText.size() - done, MSG_NOSIGNAL);
    if (count <= 0)
      return; // The browser went away: nothing more to tell it.
    done += static_cast<size_t>(count);
  }
}

std::string Answer(int pStatus, std::string_view pReason, const std::string& pBody) {
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                     "Connection: close\r\nCache-Control: no-store\r\n\r\n{}",
                     pStatus, pReason, pBody.size(), pBody);
}

} // namespace

TLoopbackListener::TLoopbackListener() {
  fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fSocket < 0)
    throw EOSError(fmt::format("No socket for the sign-in's answer: {}", std::strerror(errno)), 12029);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fSocket, 4) != 0 ||
      ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // close may overwrite errno, so it is kept first. The destructor does not run after a throwing
    // constructor, so the socket must be closed here.
    const int error = errno;
    ::close(fSocket);
    fSocket = -1;
    throw EOSError(fmt::format("No port for the sign-in's answer: {}", std::strerror(error)), 12029);
  }
  fPort = ntohs(address.sin_port);
}

TLoopbackListener::~TLoopbackListener() {
  if (fSocket >= 0)
    ::close(fSocket);
}

std::optional<std::string> TLoopbackListener::WaitForRequest(std::chrono::milliseconds pTimeout,
                                                             const std::function<bool()>& pStopRequested,
                                                             const std::string& pPage) {
  const auto deadline = std::chrono::steady_clock::now() + pTimeout;
  // Gives poll's time-out: 0 to 100 ms, so 2500 ms left gives 100, 40 gives 40, and a passed
  // deadline gives 0.
  auto left = [&] {
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Short steps, so that a cancel is seen soon.
    return static_cast<int>(std::clamp<int64_t>(rest.count(), 0, 100));
  };
  auto cancelled = [&] { return pStopRequested && pStopRequested(); };
  while (!cancelled() && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{fSocket, POLLIN, 0};
    if (::poll(&wait, 1, left()) <= 0)
      continue;
    int client = ::accept4(fSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    std::string head;
    char buffer[2048];
    bool complete = false;
    // The size is tested before each read, so head can reach 16383 + 2048 = 18431 bytes. Leaving
    // this loop without the blank line that ends the headers leads to the 400 below.
    while (!complete && head.size() < cMaxRequestHead && !cancelled() && std::chrono::steady_clock::now() < deadline) {
      pollfd read{client, POLLIN, 0};
      if (::poll(&read, 1, left()) <= 0)
        continue;
      ssize_t count = ::recv(client, buffer, sizeof(buffer), 0);
      if (count <= 0)
        break;
      head.append(buffer, static_cast<size_t>(count));
      complete = head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
    }
    const size_t lineEnd = head.find_first_of("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const size_t space = line.find(' ');
    const size_t secondSpace = space == std::string::npos ? space : line.find(' ', space + 1);
    if (!complete || line.compare(0, 4, "GET ") != 0 || secondSpace == std::string::npos) {
      SendAll(client, Answer(400, "Bad Request", "<!DOCTYPE html><title>Bad request</title>"));
      ::close(client);
      continue;
    }
    std::string target = line.substr(space + 1, secondSpace - space - 1);
    // Browsers ask for an icon on their own; such a request must not be taken for the sign-in's
    // answer, so the wait goes on.
    if (target.rfind("/favicon", 0) == 0) {
      SendAll(client, Answer(404, "Not Found", ""));
      ::close(client);
      continue;
    }
    // A failed send is ignored: the target is already known and is returned even when the browser
    // has gone.
    SendAll(client, Answer(200, "OK", pPage));
    ::close(client);
    return target;
  }
  return std::nullopt;
}

} // namespace norvane
