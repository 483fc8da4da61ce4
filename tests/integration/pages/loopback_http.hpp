#pragma once
// A tiny HTTP server on 127.0.0.1 that serves one page of a foreign origin and records the
// reports that page sends back, for the tests that navigate a player window away.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tessaryn::testing {

class LoopbackHttp {
 public:
  // Serves `page` at "/remote.html"; every "/report?QUERY" request is kept.
  explicit LoopbackHttp(std::string page);
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  std::string page_url() const;
  // The query of the first report, if one arrived.
  std::optional<std::string> report() const;

 private:
  void serve();

  std::string page_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::optional<std::string> report_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tessaryn::testing
