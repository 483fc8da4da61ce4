#include "loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tessaryn::testing {
namespace {

std::string response(int status, const std::string& type, const std::string& body) {
  return "HTTP/1.0 " + std::to_string(status) + " OK\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

LoopbackHttp::LoopbackHttp(std::string page) : page_(std::move(page)) {
  // The address stays value-initialised apart from family and loopback host, so its port is 0 and
  // the kernel picks a free one, which getsockname then reads back.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 8) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // The thread starts only after listener_ and port_ are set, since serve reads the listener and
  // page_url reads the port.
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttp::~LoopbackHttp() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Joining takes up to one poll timeout of 100 ms, because the thread only checks stopping_
  // between polls.
  thread_.join();
  // The listener is closed only after the join, so the serving thread never polls or accepts on a
  // closed descriptor.
  close(listener_);
}

std::string LoopbackHttp::page_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/remote.html";
}

std::optional<std::string> LoopbackHttp::report() const {
  std::lock_guard lock(mutex_);
  return report_;
}

void LoopbackHttp::serve() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd waiting{listener_, POLLIN, 0};
    // Timeouts and poll errors both loop back to the stop check.
    if (poll(&waiting, 1, 100) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    // Reads until the end of the headers or until the peer closes or fails; any body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // The path is the request target between the first and second blanks, query string included.
    const std::size_t path_start = request.find(' ') + 1;
    const std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);
    std::string answer;
    if (path == "/remote.html") {
      answer = response(200, "text/html; charset=utf-8", page_);
    } else if (path.starts_with("/report?")) {
      std::lock_guard lock(mutex_);
      // Only the first report is kept; the 8 characters dropped are "/report?".
      if (!report_) report_ = path.substr(8);
      answer = response(200, "text/plain", "");
    } else {
      answer = response(404, "text/plain", "");
    }
    (void)send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(client);
  }
}

}  // namespace tessaryn::testing
