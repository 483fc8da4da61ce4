#pragma once
// A blocking HTTPS client: one GET at a time, the whole body in memory.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tessaryn::platform {

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends GET with the given Accept header and follows https redirects. Any status is a response;
  // only a transport failure (name, connection, TLS, time-out) is an error.
  virtual std::expected<HttpResponse, std::string> get(const std::string& url,
                                                       const std::string& accept) = 0;
};

struct HttpClientOptions {
  // Trust only this PEM file instead of the system's certificate store.
  std::optional<std::filesystem::path> ca_file;
  // Connection set-up, TLS handshake included.
  std::chrono::seconds connect_timeout{30};
  // A transfer slower than low_speed_limit bytes per second for low_speed_time is cut off, so a
  // server that stops answering cannot hold the caller for ever.
  std::chrono::seconds low_speed_time{60};
  long low_speed_limit = 1024;
};

// The client speaks https only, also across redirects.
std::unique_ptr<HttpClient> make_curl_http_client(HttpClientOptions options = {});

}  // namespace tessaryn::platform
