// A small real HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for the tests
// of the REST helper and the remote searches: each test gives a handler that
// sees method, path, headers and body of every request and answers status,
// body and an optional delay. One connection per request (Connection: close).
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane::test {

/// One request as the server read it.
struct THttpRequest {
  std::string Method;
  /// The request target as sent ("/api/v1/search").
  std::string Path;
  /// Header names in lower case.
  std::map<std::string, std::string> Headers;
  std::string Body;

  /// The header's value; empty when it was not sent.
  std::string Header(const std::string& pLowerCaseName) const {
    auto found = Headers.find(pLowerCaseName);
    return found == Headers.end() ? std::string() : found->second;
  }
  bool HasHeader(const std::string& pLowerCaseName) const {
    return Headers.count(pLowerCaseName) != 0;
  }
};

/// The answer to one request.
struct THttpAnswer {
  int Status = 200;
  std::string Reason = "OK";
  std::string Body;
  std::string ContentType = "application/json";
  /// Further header lines ("Name: value").
  std::vector<std::string> Headers;
  /// The answer is held back this long (ended early when the client goes
  /// away or the server stops).
  std::chrono::milliseconds Delay{0};
};

/// The server. Starts listening in the constructor; the destructor stops
/// it and joins every thread it started. Thread-safe.
class TLoopbackHttpServer {
public:
  using THandler = std::function<THttpAnswer(const THttpRequest&)>;

  explicit TLoopbackHttpServer(THandler pHandler) : fHandler(std::move(pHandler)) {
    fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fListener < 0)
      throw std::runtime_error("loopback server: no socket");
    int yes = 1;
    ::setsockopt(fListener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fListener, 16) != 0) {
      ::close(fListener);
      throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length);
    fPort = ntohs(address.sin_port);
    fAcceptor = std::thread([this] { AcceptLoop(); });
  }

  ~TLoopbackHttpServer() {
    fStop.store(true);
    fAcceptor.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(fLock);
      connections.swap(fConnections);
    }
    for (std::thread& connection : connections)
      connection.join();
    ::close(fListener);
  }

  TLoopbackHttpServer(const TLoopbackHttpServer&) = delete;
  TLoopbackHttpServer& operator=(const TLoopbackHttpServer&) = delete;

  uint16_t Port() const { return fPort; }
  /// "http://127.0.0.1:<port>" + pPath.
  std::string Url(const std::string& pPath = "/") const {
    return "http://127.0.0.1:" + std::to_string(fPort) + pPath;
  }

  /// Every request read so far, in order of arrival.
  std::vector<THttpRequest> Requests() const {
    std::lock_guard lock(fLock);
    return fRequests;
  }
  size_t RequestCount() const {
    std::lock_guard lock(fLock);
    return fRequests.size();
  }
  /// Waits until pCount requests arrived; false when the time ran out.
  bool WaitForRequests(size_t pCount, std::chrono::milliseconds pTimeout) const {
    std::unique_lock lock(fLock);
    return fArrived.wait_for(lock, pTimeout, [&] { return fRequests.size() >= pCount; });
  }
  /// Answers sent completely.
  size_t AnswersSent() const { return fAnswersSent.load(); }
  /// Delayed answers given up because the client went away first.
  size_t AbandonedByClient() const { return fAbandoned.load(); }
  /// Connections closed because they began with a TLS hello.
  size_t RefusedTls() const { return fRefusedTls.load(); }

private:
  void AcceptLoop() {
    while (!fStop.load()) {
      pollfd wait{fListener, POLLIN, 0};
      if (::poll(&wait, 1, 20) <= 0)
        continue;
      const int client = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0)
        continue;
      std::lock_guard lock(fLock);
      fConnections.emplace_back([this, client] {
        Serve(client);
        ::close(client);
      });
    }
  }

  /// Reads into pBuffer until it holds pWanted bytes; false on end or stop.
  bool ReadMore(int pClient, std::string& pBuffer) {
    while (!fStop.load()) {
      pollfd wait{pClient, POLLIN, 0};
      const int ready = ::poll(&wait, 1, 20);
      if (ready < 0)
        return false;
      if (ready == 0)
        continue;
      char chunk[8192];
      const ssize_t count = ::recv(pClient, chunk, sizeof chunk, 0);
      if (count <= 0)
        return false;
      pBuffer.append(chunk, static_cast<size_t>(count));
      return true;
    }
    return false;
  }

  static std::string Lower(std::string pText) {
    std::transform(pText.begin(), pText.end(), pText.begin(),
                   [](unsigned char pChar) { return static_cast<char>(std::tolower(pChar)); });
    return pText;
  }
  static std::string Trim(const std::string& pText) {
    const size_t first = pText.find_first_not_of(" \t");
    if (first == std::string::npos)
      return {};
    const size_t last = pText.find_last_not_of(" \t\r");
    return pText.substr(first, last - first + 1);
  }

  void Serve(int pClient) {
    std::string buffer;
    size_t headerEnd = std::string::npos;
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(pClient, buffer))
        return;
      // A TLS hello (a client that speaks https to this plain server) is
      // refused at once by closing, as a server without TLS would.
      if (!buffer.empty() && static_cast<unsigned char>(buffer[0]) == 0x16) {
        ++fRefusedTls;
        return;
      }
    }
    THttpRequest request;
    const std::string head = buffer.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space1 = requestLine.find(' ');
    const size_t space2 = requestLine.find(' ', space1 + 1);
    request.Method = requestLine.substr(0, space1);
    request.Path = requestLine.substr(space1 + 1, space2 - space1 - 1);
    while (lineEnd != std::string::npos) {
      const size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string line =
          head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const size_t colon = line.find(':');
      if (colon != std::string::npos)
        request.Headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    size_t length = 0;
    if (request.HasHeader("content-length"))
      length = std::stoul(request.Header("content-length"));
    const size_t bodyStart = headerEnd + 4;
    while (buffer.size() < bodyStart + length)
      if (!ReadMore(pClient, buffer))
        return;
    request.Body = buffer.substr(bodyStart, length);

    THttpAnswer answer = fHandler(request);
    {
      std::lock_guard lock(fLock);
      fRequests.push_back(request);
    }
    fArrived.notify_all();

    const auto until = std::chrono::steady_clock::now() + answer.Delay;
    while (std::chrono::steady_clock::now() < until) {
      if (fStop.load())
        return;
      pollfd wait{pClient, POLLIN, 0};
      if (::poll(&wait, 1, 10) > 0) {
        char probe;
        if (::recv(pClient, &probe, 1, MSG_PEEK) <= 0) {
          ++fAbandoned;
          return; // the client gave up
        }
      }
    }
    std::string response = "HTTP/1.1 " + std::to_string(answer.Status) + " " + answer.Reason +
                           "\r\nContent-Type: " + answer.ContentType +
                           "\r\nContent-Length: " + std::to_string(answer.Body.size());
    for (const std::string& line : answer.Headers)
      response += "\r\n" + line;
    response += "\r\nConnection: close\r\n\r\n" + answer.Body;
    size_t sent = 0;
    while (sent < response.size()) {
      const ssize_t count =
          ::send(pClient, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (count <= 0)
        return;
      sent += static_cast<size_t>(count);
    }
    ++fAnswersSent;
  }

  THandler fHandler;
  int fListener = -1;
  uint16_t fPort = 0;
  std::atomic<bool> fStop{false};
  std::thread fAcceptor;
  mutable std::mutex fLock;
  mutable std::condition_variable fArrived; // waited on with fLock
  std::vector<std::thread> fConnections;    // Guarded by fLock.
  std::vector<THttpRequest> fRequests;      // Guarded by fLock.
  std::atomic<size_t> fAnswersSent{0};
  std::atomic<size_t> fAbandoned{0};
  std::atomic<size_t> fRefusedTls{0};
};

} // namespace norvane::test
