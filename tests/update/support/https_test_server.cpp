/*
 * Provides the loopback endpoints the update tests connect to. make_test_certificates runs openssl
 * three times to make a CA, a server key and request, and a server certificate signed by that CA.
 * HttpsTestServer forks a Python script that serves a directory and learns its port from the first
 * number the script prints to a pipe; the destructor stops it with SIGTERM and reaps it.
 * SilentTcpListener and closed_port both bind a free loopback port, one listening without ever
 * answering, one closing it at once.
 */
#include "https_test_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "test_files.hpp"

namespace tessaryn::update::testing {
namespace {

// Binding port 0 lets the kernel pick a free port, which getsockname reads back into `port`; on
// failure the test is marked failed but the descriptor is still returned.
int bind_loopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot bind a loopback port";
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& directory) {
  TestCertificates files{directory / "ca.pem", directory / "server.pem", directory / "server.key"};
  std::filesystem::path ca_key = directory / "ca.key";
  std::filesystem::path request = directory / "server.csr";
  std::filesystem::path extensions = directory / "server.ext";
  write_file(extensions, "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // -nodes leaves the keys unencrypted so the script can load them without a passphrase; both
  // certificates last two days.
  run_command(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj '/CN=Tessaryn Test CA' -keyout " +
      quoted(ca_key) + " -out " + quoted(files.ca_file) + " 2>/dev/null");
  run_command(
      "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-subj '/CN=127.0.0.1' -keyout " +
      quoted(files.key_file) + " -out " + quoted(request) + " 2>/dev/null");
  run_command("openssl x509 -req -days 2 -in " + quoted(request) + " -CA " + quoted(files.ca_file) +
              " -CAkey " + quoted(ca_key) + " -CAcreateserial -extfile " + quoted(extensions) +
              " -out " + quoted(files.certificate_file) + " 2>/dev/null");
  return files;
}

HttpsTestServer::HttpsTestServer(const std::filesystem::path& root,
                                 const TestCertificates& certificates)
    : root_(root) {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  // The child points its standard output at the pipe and runs the script; O_CLOEXEC closes the
  // original pipe ends on exec while the copy on descriptor 1 stays open, and _exit(127) runs only
  // if exec fails.
  pid_ = fork();
  if (pid_ == 0) {
    dup2(output[1], STDOUT_FILENO);
    execlp(TESSARYN_TEST_PYTHON, TESSARYN_TEST_PYTHON, TESSARYN_TEST_HTTPS_SERVER, root.c_str(),
           certificates.certificate_file.c_str(), certificates.key_file.c_str(), nullptr);
    _exit(127);
  }
  // Closing the parent's write end lets fscanf see end of file, instead of waiting forever, if the
  // child exits without printing a port.
  close(output[1]);
  FILE* stream = fdopen(output[0], "r");
  if (stream == nullptr || std::fscanf(stream, "%d", &port_) != 1) {
    ADD_FAILURE() << "the test HTTPS server did not start";
  }
  if (stream != nullptr) std::fclose(stream);
}

HttpsTestServer::~HttpsTestServer() {
  // A pipe failure leaves pid_ at -1 and a failed fork sets it to -1, so no child exists to
  // signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::string HttpsTestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::string HttpsTestServer::request_log() const { return read_file(root_ / "requests.log"); }

SilentTcpListener::SilentTcpListener() {
  fd_ = bind_loopback(port_);
  if (listen(fd_, 8) != 0) ADD_FAILURE() << "listen failed";
}

SilentTcpListener::~SilentTcpListener() { close(fd_); }

std::string SilentTcpListener::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

int closed_port() {
  int port = 0;
  // The socket is bound but never listens and is closed at once, so connections to the returned
  // port are refused unless another process takes it.
  close(bind_loopback(port));
  return port;
}

}  // namespace tessaryn::update::testing
