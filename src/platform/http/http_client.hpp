#pragma once
// A blocking HTTPS client: one GET at a time, its body handed on piece by piece, with a size cap
// and a deadline for the whole request.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaryn::platform {

struct HttpResponse {
  long status = 0;
  std::string body;
};

// What one request may take. A server that sends without end, or slowly enough to stay above
// the low-speed cut-off, still cannot hold the caller longer than `deadline`.
struct DownloadLimits {
  std::size_t max_body_bytes = 0;
  std::chrono::seconds deadline{0};  // the whole request, redirects included
};

// Takes the next piece of a body; an error ends the transfer with that text.
using BodySink = std::function<std::expected<void, std::string>(std::string_view)>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends GET with the given Accept header, follows https redirects and hands the body to `sink`
  // as it arrives; returns the status. Any status is a response; a transport failure (name,
  // connection, TLS, time-out), a body beyond the cap or a failing sink is an error.
  virtual std::expected<long, std::string> get(const std::string& url, const std::string& accept,
                                               const DownloadLimits& limits,
                                               const BodySink& sink) = 0;
};

// The same request with the body kept in memory; for small bodies only.
std::expected<HttpResponse, std::string> get_into_memory(HttpClient& client, const std::string& url,
                                                         const std::string& accept,
                                                         const DownloadLimits& limits);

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
