#pragma once
// The loopback HTTPS server of https_test_server.py, with a test certificate authority made by
// openssl for it.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tessaryn::update::testing {

struct TestCertificates {
  std::filesystem::path ca_file;
  std::filesystem::path certificate_file;
  std::filesystem::path key_file;
};

// A certificate authority and a certificate for 127.0.0.1 signed by it.
TestCertificates make_test_certificates(const std::filesystem::path& directory);

class HttpsTestServer {
 public:
  // Serves the files below `root` (see the script for .status and .hang).
  HttpsTestServer(const std::filesystem::path& root, const TestCertificates& certificates);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::string url(const std::string& path) const;
  // "PATH<TAB>ACCEPT" per request, in order.
  std::string request_log() const;

 private:
  std::filesystem::path root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A TCP port that takes connections and never says a word, so no TLS handshake completes.
class SilentTcpListener {
 public:
  SilentTcpListener();
  ~SilentTcpListener();
  SilentTcpListener(const SilentTcpListener&) = delete;
  SilentTcpListener& operator=(const SilentTcpListener&) = delete;
  std::string url(const std::string& path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port where nothing listens.
int closed_port();

}  // namespace tessaryn::update::testing
