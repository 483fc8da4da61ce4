// The update check against a loopback HTTPS server that a test certificate authority vouches for.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <sstream>

#include "platform/http/http_client.hpp"
#include "support/fake_program.hpp"
#include "support/https_test_server.hpp"
#include "support/one_check.hpp"
#include "support/test_files.hpp"

namespace tessaryn::update {
namespace {

using testing::MinisignMode;
using testing::read_file;
using testing::write_file;

// The same relative path names the file under root() that publish writes and the URL that
// server_->url builds.
const char kManifestPath[] = "releases/desktop/latest.json";
const char kPackagePath[] = "packages/tessaryn-0.3.0";
const char kOldProgram[] = "old program";
// This is the first line of any check that offers 0.3.0, because config() sets the current version
// to 0.2.0.
const char kInstalling[] = "tessaryn: installing update 0.3.0 (current 0.2.0)";
// Each failure line is this prefix followed by the error text.
const char kFailed[] = "tessaryn: update check failed: ";
// A redirect may not leave https.
const char kPlainHttpRefused[] =
    "Unsupported protocol: Protocol \"http\" not supported or disabled in libcurl";

// The certificates, the minisign key and the HTTPS server are made once per suite and shared by
// every test. Each test gets its own program directory and an emptied web root, so control files
// such as .status, .location, .unsized, .trickle or .hang from one test never reach the next.
class UpdateOverHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The scratch directory comes first because the certificates and key are written into it and
    // the server serves a folder inside it.
    suite_dir_ = new testing::ScratchDir;
    std::filesystem::create_directories(root());
    certificates_ = testing::make_test_certificates(suite_dir_->path());
    key_ = new testing::MinisignKey(testing::generate_minisign_key(suite_dir_->path(), "maker"));
    server_ = new testing::HttpsTestServer(root(), certificates_);
  }
  static void TearDownTestSuite() {
    // Teardown runs in the reverse order, so the server stops before the key and the directory it
    // serves are removed.
    delete server_;
    delete key_;
    delete suite_dir_;
  }
  static std::filesystem::path root() { return suite_dir_->path() / "www"; }

  void SetUp() override {
    // Only the contents are removed; the web root itself stays, because the running server was
    // given that path.
    for (const auto& entry : std::filesystem::directory_iterator(root())) {
      std::filesystem::remove_all(entry.path());
    }
    std::filesystem::create_directories(root() / "releases/desktop");
    std::filesystem::create_directories(root() / "packages");
    write_file(executable(), kOldProgram);
    // Mode 0755 is set here so that the permission check after an install compares against the
    // mode the old program had.
    std::filesystem::permissions(executable(), std::filesystem::perms(0755));
  }

  std::filesystem::path executable() const { return program_dir_.path() / "tessaryn"; }

  UpdateConfig config(std::vector<std::string> endpoints = {},
                      platform::DownloadLimits manifest_limits = kManifestLimits,
                      platform::DownloadLimits package_limits = kPackageLimits) const {
    // With no endpoints given, the single endpoint is the test server's manifest URL.
    if (endpoints.empty()) endpoints.push_back(server_->url(kManifestPath));
    return {
        "0.2.0", {endpoints, key_->pubkey_setting(), "passive"}, manifest_limits, package_limits};
  }

  // Publishes `package` signed by the maker's key under a manifest offering `version`; the
  // signature names `signed_as`, by default that version for this target as the release tool
  // signs it.
  std::string publish(const std::string& version, const std::string& package,
                      MinisignMode mode = MinisignMode::kPrehashed, std::string signed_as = "") {
    // release_trusted_comment supplies the comment the release tool signs for this version and
    // target; the refusal tests pass other comments instead.
    if (signed_as.empty()) signed_as = release_trusted_comment(version);
    write_file(root() / kPackagePath, package);
    std::string signature =
        testing::sign_with_minisign(*key_, root() / kPackagePath, mode, signed_as);
    // The manifest offers the package only under the "linux-x86_64-bin" key, with its https URL
    // and the base64 signature.
    write_file(root() / kManifestPath,
               R"({"version":")" + version + R"(","platforms":{"linux-x86_64-bin":{"url":")" +
                   server_->url(kPackagePath) + R"(","signature":")" + signature + R"("}}})");
    return signature;
  }

  std::vector<std::string> check(const UpdateConfig& config) {
    // The client trusts the test authority's CA file, which is what lets it accept the loopback
    // server's certificate.
    auto http = platform::make_curl_http_client(
        {certificates_.ca_file, std::chrono::seconds(2), std::chrono::seconds(2), 1024});
    return testing::lines_of_one_check(config, *http, program_);
  }
  std::vector<std::string> check() { return check(config()); }

  std::vector<std::string> package_requests() const {
    std::vector<std::string> requests;
    // Each log line begins with the requested path, so keeping the lines that start with the
    // package path counts the package downloads.
    std::istringstream log(server_->request_log());
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with(std::string("/") + kPackagePath)) requests.push_back(line);
    }
    return requests;
  }

  std::filesystem::path install_probe() const { return program_dir_.path() / "install_probe"; }

  // Runs a copy of the install probe, beside the stand-in program, against the test server, with
  // the "NAME=value" words of `environment` added to this process's; its standard output and
  // error together.
  std::string run_install_probe(const std::string& extra_arguments,
                                const std::string& environment = "") {
    // copy_file throws if the target already exists; each test has a fresh program directory, so
    // one call per test works.
    std::filesystem::copy_file(TESSARYN_INSTALL_PROBE, install_probe());
    std::filesystem::path output = suite_dir_->path() / "probe-output";
    // The environment words go after env, and the probe gets the manifest URL, the CA file and the
    // public key before the extra arguments. Standard output and error both go to the same file.
    testing::run_command("env " + environment + " " + testing::quoted(install_probe()) + " " +
                         server_->url(kManifestPath) + " " +
                         testing::quoted(certificates_.ca_file) + " " + key_->pubkey_setting() +
                         " " + extra_arguments + " >" + testing::quoted(output) + " 2>&1");
    return read_file(output);
  }

  // An untouched program directory holds only "tessaryn" with its old bytes. No staged file is
  // left over, and no restart was requested.
  void expect_program_untouched() {
    EXPECT_EQ(read_file(executable()), kOldProgram);
    EXPECT_EQ(testing::directory_names(program_dir_.path()), std::vector<std::string>{"tessaryn"});
    EXPECT_FALSE(program_.restarted);
  }

  static inline testing::ScratchDir* suite_dir_ = nullptr;
  static inline testing::TestCertificates certificates_;
  static inline testing::MinisignKey* key_ = nullptr;
  static inline testing::HttpsTestServer* server_ = nullptr;

  testing::ScratchDir program_dir_;
  // The argument "two words" holds a space, so a restart that split or rejoined arguments would
  // show up in the comparison.
  testing::FakeProgram program_{executable(), {"/opt/tessaryn/tessaryn", "--kiosk", "two words"}};
};

TEST_F(UpdateOverHttps, writes_nothing_when_no_newer_release_is_offered) {
  // None of these is newer than 0.2.0. Under semantic versioning a prerelease of 0.2.0 ranks below
  // 0.2.0, and build metadata after "+" does not count.
  for (const char* version : {"0.2.0", "0.1.9", "0.2.0-rc.1", "0.2.0+rebuild"}) {
    publish(version, "new program");
    EXPECT_EQ(check(), std::vector<std::string>{}) << version;
  }
  // The .status file makes the server answer the manifest with 204, which the check treats as
  // having no update.
  write_file(root() / (std::string(kManifestPath) + ".status"), "204");
  EXPECT_EQ(check(), std::vector<std::string>{});
  expect_program_untouched();
}

TEST_F(UpdateOverHttps,
       installs_a_newer_signed_release_and_restarts_it_with_the_original_arguments) {
  for (MinisignMode mode : {MinisignMode::kPrehashed, MinisignMode::kLegacy}) {
    // SetUp is called again so each signing mode starts from the old program and an empty web
    // root.
    SetUp();
    program_.restarted.reset();
    // The literal is split after "\x7f" because a hex escape would otherwise take in the following
    // hex digit "E".
    std::string package =
        "\x7f"
        "ELF new program " +
        std::string(300000, 'x');
    publish("0.3.0", package, mode);

    EXPECT_EQ(check(), std::vector<std::string>{kInstalling});
    EXPECT_EQ(read_file(executable()), package);
    EXPECT_EQ(std::filesystem::status(executable()).permissions(), std::filesystem::perms(0755));
    // A single entry shows that no staged file or backup was left beside the new executable.
    EXPECT_EQ(testing::directory_names(program_dir_.path()), std::vector<std::string>{"tessaryn"});
    ASSERT_TRUE(program_.restarted);
    EXPECT_EQ(program_.restarted->executable, executable());
    EXPECT_EQ(program_.restarted->arguments,
              (std::vector<std::string>{"/opt/tessaryn/tessaryn", "--kiosk", "two words"}));
  }
  std::string log = server_->request_log();
  // A log line pairs the path with a content type after a tab and ends with a newline.
  EXPECT_NE(log.find("/releases/desktop/latest.json\tapplication/json\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("/packages/tessaryn-0.3.0\tapplication/octet-stream\n"), std::string::npos)
      << log;
}

TEST_F(UpdateOverHttps, a_failed_installation_writes_one_line_and_keeps_the_old_program) {
  // Each case arranges the web root and lists the exact lines the check must write.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"package answers 404",
       [this] {
         publish("0.3.0", "new program");
         // Publishing first and then adding a 404 status means the manifest and signature are
         // valid and only the package download fails.
         write_file(root() / (std::string(kPackagePath) + ".status"), "404");
       },
       {kInstalling, std::string(kFailed) + "Download request failed with status: 404"}},
      {"package changed after signing",
       [this] {
         publish("0.3.0", "new program");
         // The bytes change after signing, so the signature in the manifest no longer fits the
         // served package.
         write_file(root() / kPackagePath, "new program!");
       },
       {kInstalling, std::string(kFailed) + "the signature does not match the package"}},
      {"manifest without an entry for this platform",
       [] {
         // The manifest has an entry only for another target, and the error names both keys that
         // were looked up.
         write_file(root() / kManifestPath,
                    R"({"version":"0.3.0","platforms":{"windows-x86_64-nsis":)"
                    R"({"url":"https://127.0.0.1/x.exe","signature":"c2ln"}}})");
       },
       {std::string(kFailed) +
        "the release manifest has no release for linux-x86_64-bin or linux-x86_64"}},
      {"package redirected to plain http",
       [this] {
         publish("0.3.0", "new program");
         // The .location file makes the server answer with a redirect to plain http, which the
         // client refuses to follow.
         write_file(root() / (std::string(kPackagePath) + ".location"),
                    "http://127.0.0.1:9/packages/tessaryn-0.3.0");
       },
       {kInstalling, std::string(kFailed) + kPlainHttpRefused}},
      {"manifest redirected to plain http",
       [] {
         write_file(root() / (std::string(kManifestPath) + ".location"),
                    "http://127.0.0.1:9/releases/desktop/latest.json");
       },
       {std::string(kFailed) + kPlainHttpRefused}},
      {"package over plain http",
       [] {
         // This manifest uses the flat form with url and signature at the top level. Its http URL
         // is refused before any download.
         write_file(root() / kManifestPath,
                    R"({"version":"0.3.0","url":"http://127.0.0.1/p","signature":"c2ln"})");
       },
       {std::string(kFailed) +
        "the release manifest names a package that is not served over https: "
        "http://127.0.0.1/p"}},
      {"manifest answers 500",
       [this] {
         publish("0.3.0", "new program");
         write_file(root() / (std::string(kManifestPath) + ".status"), "500");
       },
       {std::string(kFailed) + "Release manifest request failed with status: 500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange();
    EXPECT_EQ(check(), c.lines);
    expect_program_untouched();
  }
}

// An old release stays validly signed for ever: only the release and target its signature names
// may be installed, and nothing is fetched for any other.
TEST_F(UpdateOverHttps, refuses_a_package_signed_for_another_release_or_target) {
  const char* const signed_as[] = {
      "tessaryn 0.2.5 linux-x86_64-bin", "tessaryn 0.3.0 windows-x86_64-nsis",
      "tessaryn 0.3.0 linux-x86_64-bin timestamp:1700000000", "tessaryn test release"};
  for (const char* comment : signed_as) {
    SCOPED_TRACE(comment);
    SetUp();
    // The request log covers the whole suite, so this counts the package requests made before this
    // case.
    const auto before = package_requests().size();
    publish("0.3.0", "old program, still validly signed", MinisignMode::kPrehashed, comment);
    EXPECT_EQ(check(),
              (std::vector<std::string>{
                  kInstalling, std::string(kFailed) + "the package's signature is for \"" +
                                   comment + "\", not \"tessaryn 0.3.0 linux-x86_64-bin\""}));
    // An unchanged count shows the trusted comment was rejected before any package request was
    // made.
    EXPECT_EQ(package_requests().size(), before);
    expect_program_untouched();
  }
}

TEST_F(UpdateOverHttps, downloads_beyond_their_size_cap_are_refused) {
  // Designated initialisers name the two limit fields: the byte cap and the deadline.
  const platform::DownloadLimits small{.max_body_bytes = 10000,
                                       .deadline = std::chrono::seconds(60)};
  // The package is 10001 bytes, one byte over the 10000-byte cap.
  const std::string package(10001, 'p');
  const std::string package_too_large = std::string(kFailed) + "the response of " +
                                        server_->url(kPackagePath) + " is larger than 10000 bytes";
  struct Case {
    const char* name;
    std::function<UpdateConfig()> arrange;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"package with its length announced",
       [&] {
         publish("0.3.0", package);
         return config({}, kManifestLimits, small);
       },
       {kInstalling, package_too_large}},
      {"package without a length",
       [&] {
         publish("0.3.0", package);
         // The .unsized file makes the server send the body without a length, so the cap must take
         // effect while the body arrives.
         write_file(root() / (std::string(kPackagePath) + ".unsized"), "");
         return config({}, kManifestLimits, small);
       },
       {kInstalling, package_too_large}},
      {"manifest",
       [&] {
         publish("0.3.0", "new program");
         write_file(root() / (std::string(kManifestPath) + ".unsized"), "");
         // Only the manifest limit is lowered to 100 bytes, and the signed manifest is longer than
         // that.
         return config({}, {.max_body_bytes = 100, .deadline = std::chrono::seconds(60)});
       },
       {std::string(kFailed) + "the response of " + server_->url(kManifestPath) +
        " is larger than 100 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const UpdateConfig limited = c.arrange();
    EXPECT_EQ(check(limited), c.lines);
    expect_program_untouched();
  }
}

// The package goes to its staged file as it arrives, and a download that keeps going, fast
// enough never to count as stalled, still ends at its deadline.
TEST_F(UpdateOverHttps, the_package_streams_to_disk_and_ends_at_its_deadline) {
  // The 400 KiB package stays under the 1 MiB cap, and .trickle has the server send it slowly.
  // Only the 3-second deadline can end this download.
  publish("0.3.0", std::string(400 * 1024, 'p'));
  write_file(root() / (std::string(kPackagePath) + ".trickle"), "");
  const UpdateConfig limited = config(
      {}, kManifestLimits, {.max_body_bytes = 1024 * 1024, .deadline = std::chrono::seconds(3)});
  // The check runs on another thread so that this one can watch the staged file grow.
  auto lines = std::async(std::launch::async, [&] { return check(limited); });

  std::uintmax_t largest_staged = 0;
  // Staged files start with ".tessaryn.update-". The error_code form of file_size covers a file
  // that is removed between the listing and the size query.
  while (lines.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    for (const std::string& name : testing::directory_names(program_dir_.path())) {
      if (!name.starts_with(".tessaryn.update-")) continue;
      std::error_code gone;
      const auto size = std::filesystem::file_size(program_dir_.path() / name, gone);
      if (!gone) largest_staged = std::max(largest_staged, size);
    }
  }
  const auto written = lines.get();
  ASSERT_EQ(written.size(), 2u) << ::testing::PrintToString(written);
  EXPECT_TRUE(written[1].starts_with(std::string(kFailed) + "Timeout was reached")) << written[1];
  // At least 8 KiB on disk before the download ended shows the package was written as it arrived.
  EXPECT_GE(largest_staged, 8u * 1024);
  expect_program_untouched();
}

TEST_F(UpdateOverHttps, a_staged_package_left_by_a_killed_run_is_removed_at_the_next_check) {
  // A staged file under the update prefix, as a killed run would leave it.
  // expect_program_untouched then requires that only "tessaryn" remains after a check that found
  // no update.
  write_file(program_dir_.path() / ".tessaryn.update-Q1w2E3", "half a package");
  write_file(root() / (std::string(kManifestPath) + ".status"), "204");
  EXPECT_EQ(check(), std::vector<std::string>{});
  expect_program_untouched();
}

TEST_F(UpdateOverHttps, refuses_a_plain_http_endpoint_without_asking_it) {
  EXPECT_EQ(check(config({"http://127.0.0.1:9/releases/desktop/latest.json"})),
            std::vector<std::string>{std::string(kFailed) +
                                     "the update endpoint is not an https URL: "
                                     "http://127.0.0.1:9/releases/desktop/latest.json"});
}

TEST_F(UpdateOverHttps, an_unreachable_server_writes_one_failure_line) {
  // The refusing port gives a connection error rather than a timeout.
  testing::LoopbackPort refusing(testing::LoopbackPort::Behaviour::kRefusing);
  auto lines = check(config({refusing.url(kManifestPath)}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(std::string(kFailed) + "Couldn't connect to server"))
      << lines[0];
  expect_program_untouched();
}

TEST_F(UpdateOverHttps, a_server_that_never_answers_is_cut_off) {
  testing::LoopbackPort silent(testing::LoopbackPort::Behaviour::kSilent);
  // The .hang file makes the test server hold the manifest request. Both a silent port and a
  // server that accepts but never answers must end with a timeout.
  write_file(root() / (std::string(kManifestPath) + ".hang"), "");
  for (const std::string& endpoint : {silent.url(kManifestPath), server_->url(kManifestPath)}) {
    auto lines = check(config({endpoint}));
    ASSERT_EQ(lines.size(), 1u) << endpoint;
    EXPECT_TRUE(lines[0].starts_with(std::string(kFailed) + "Timeout was reached")) << lines[0];
  }
  expect_program_untouched();
}

// The new program keeps the old one's environment, except the supervisor's word that the old
// one started after a crash: this start follows none.
TEST_F(UpdateOverHttps,
       a_real_program_replaces_itself_and_runs_the_new_one_with_its_arguments_and_environment) {
  // The ${VAR-unset} form prints "unset" only when the variable is absent, so an empty value would
  // not pass.
  std::string new_program =
      "#!/bin/sh\necho \"new program started with: $*\"\n"
      "echo \"after a crash: ${TESSARYN_RESTART_AFTER_CRASH-unset}; kept: $TESSARYN_KEPT\"\n";
  publish("0.3.0", new_program);

  // The expected output is the probe's installing line, then the new program's echo of the probe's
  // own arguments, with 'two words' kept as one argument, and then the environment report.
  EXPECT_EQ(run_install_probe("'two words'", "TESSARYN_RESTART_AFTER_CRASH=1 TESSARYN_KEPT=yes"),
            std::string(kInstalling) + "\nnew program started with: " +
                server_->url(kManifestPath) + " " + certificates_.ca_file.string() + " " +
                key_->pubkey_setting() + " two words\nafter a crash: unset; kept: yes\n");
  EXPECT_EQ(read_file(install_probe()), new_program);
  EXPECT_EQ(testing::directory_names(program_dir_.path()),
            (std::vector<std::string>{"install_probe", "tessaryn"}));
}

TEST_F(UpdateOverHttps, a_restart_that_fails_is_retried_over_the_same_path) {
  // Signed and installed, but no program the system can start.
  const std::string not_a_program = "plain text, no interpreter line\n";
  // Text with no interpreter line cannot be run, so starting it fails with Exec format error.
  publish("0.3.0", not_a_program);

  const std::string attempt = std::string(kInstalling) +
                              "\nstill the old program: the new program cannot be started: Exec "
                              "format error (os error 8)\n";
  // The same attempt appears twice: the installing line followed by the failed start.
  EXPECT_EQ(run_install_probe(""), attempt + attempt);
  EXPECT_EQ(read_file(install_probe()), not_a_program);
  // After the failed starts the directory holds only the two executables, with no staged file
  // left.
  EXPECT_EQ(testing::directory_names(program_dir_.path()),
            (std::vector<std::string>{"install_probe", "tessaryn"}));
}

}  // namespace
}  // namespace tessaryn::update
