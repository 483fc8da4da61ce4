#include <curl/curl.h>

#include <exception>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/http/http_client.hpp"

namespace tessaryn::platform {
namespace {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// The error text of a body beyond the cap.
std::string too_large_text(const std::string& url, std::size_t max_body_bytes) {
  return "the response of " + url + " is larger than " + std::to_string(max_body_bytes) + " bytes";
}

// Where curl's write callback sends the body, and why it stopped a transfer.
struct BodyReceiver {
  const BodySink* sink;
  std::size_t max_bytes;
  std::string url;
  std::size_t received = 0;
  std::optional<std::string> failure;
};

// Called from inside curl, which is C: an exception must not unwind through it. Taking less
// than was given ends the transfer with a write error; `failure` then says why.
size_t receive_body(char* data, size_t size, size_t count, void* target) noexcept {
  auto* receiver = static_cast<BodyReceiver*>(target);
  const size_t length = size * count;
  try {
    if (length > receiver->max_bytes - receiver->received) {
      receiver->failure = too_large_text(receiver->url, receiver->max_bytes);
      return 0;
    }
    receiver->received += length;
    if (auto taken = (*receiver->sink)(std::string_view(data, length)); !taken) {
      receiver->failure = taken.error();
      return 0;
    }
  } catch (const std::exception& error) {
    receiver->failure = error.what();
    return 0;
  }
  return length;
}

std::string transfer_error_text(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail[0] != '\0') text += std::string(": ") + detail;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {
    // Global set-up is not safe to race with other threads' first handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  std::expected<long, std::string> get(const std::string& url, const std::string& accept,
                                       const DownloadLimits& limits,
                                       const BodySink& sink) override {
    CurlEasy curl(curl_easy_init());
    if (!curl) return std::unexpected("the HTTP client cannot be created");
    CurlList headers(curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
    if (!headers) return std::unexpected("the HTTP client cannot be created");

    BodyReceiver receiver{.sink = &sink,
                          .max_bytes = limits.max_body_bytes,
                          .url = url,
                          .received = 0,
                          .failure = std::nullopt};
    char error_detail[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    // An option that does not take would silently drop a protection (https only, the trusted
    // certificates, the time-outs), so the request is not made unless every one took.
    const std::initializer_list<CURLcode> configured = {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L),
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()),
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"),
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L),
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L),
        // Time-outs must not raise signals in a multi-threaded program.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT,
                         static_cast<long>(options_.connect_timeout.count())),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_limit),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(options_.low_speed_time.count())),
        options_.ca_file ? curl_easy_setopt(handle, CURLOPT_CAINFO, options_.ca_file->c_str())
                         : CURLE_OK,
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_detail),
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::chrono::milliseconds(limits.deadline).count())),
        // Refuses at once a body whose announced length is beyond the cap; the write callback
        // counts what arrives without one.
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(limits.max_body_bytes)),
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive_body),
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receiver),
    };
    for (CURLcode code : configured) {
      if (code != CURLE_OK) return std::unexpected(transfer_error_text(code, ""));
    }

    if (CURLcode code = curl_easy_perform(handle); code != CURLE_OK) {
      if (receiver.failure) return std::unexpected(*receiver.failure);
      if (code == CURLE_FILESIZE_EXCEEDED) {
        return std::unexpected(too_large_text(url, limits.max_body_bytes));
      }
      return std::unexpected(transfer_error_text(code, error_detail));
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

 private:
  HttpClientOptions options_;
};

}  // namespace

std::expected<HttpResponse, std::string> get_into_memory(HttpClient& client, const std::string& url,
                                                         const std::string& accept,
                                                         const DownloadLimits& limits) {
  HttpResponse response;
  const BodySink append = [&response](std::string_view piece) -> std::expected<void, std::string> {
    response.body.append(piece);
    return {};
  };
  auto status = client.get(url, accept, limits, append);
  if (!status) return std::unexpected(status.error());
  response.status = *status;
  return response;
}

std::unique_ptr<HttpClient> make_curl_http_client(HttpClientOptions options) {
  return std::make_unique<CurlHttpClient>(std::move(options));
}

}  // namespace tessaryn::platform
