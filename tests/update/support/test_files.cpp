/*
 * Helpers for the updater's tests. ScratchDir makes a fresh directory under the system temporary
 * directory with mkdtemp and removes it, with everything in it, when it goes out of scope. The
 * file helpers read and write whole files as raw bytes, and directory_names lists a directory in
 * sorted order. The minisign helpers run the real minisign tool through run_command, which fails
 * the test on any nonzero status. A signature comes back as base64 of the whole .minisig file, as
 * a release manifest carries it.
 */
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tessaryn::update::testing {

ScratchDir::ScratchDir() {
  // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable
  // std::string rather than a path.
  std::string name_template = (std::filesystem::temp_directory_path() / "tessaryn-update-XXXXXX");
  // On failure the test is marked failed but construction goes on, and path_ still holds the
  // template with its XXXXXX.
  if (mkdtemp(name_template.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = name_template;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps the destructor from throwing, for example when a test has
  // already removed the directory.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

std::vector<std::string> directory_names(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator yields entries in no set order, so sorting lets tests compare against a
  // fixed vector.
  std::sort(names.begin(), names.end());
  return names;
}

void run_command(const std::string& command) {
  int status = std::system(command.c_str());
  ASSERT_EQ(status, 0) << command;
}

// Single quotes make the shell take spaces and other shell characters in the path literally.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

MinisignKey generate_minisign_key(const std::filesystem::path& directory, const std::string& name) {
  MinisignKey key{directory / (name + ".pub"), directory / (name + ".key")};
  // -W makes a key with no password, so signing needs no prompt.
  run_command("minisign -G -W -p " + quoted(key.public_key_file) + " -s " +
              quoted(key.secret_key_file) + " >/dev/null");
  return key;
}

std::string sign_with_minisign(const MinisignKey& key, const std::filesystem::path& file,
                               MinisignMode mode, const std::string& trusted_comment) {
  std::filesystem::path signature_file = file.string() + ".minisig";
  run_command(std::string("minisign -S ") + (mode == MinisignMode::kLegacy ? "-l " : "") + "-s " +
              quoted(key.secret_key_file) + " -m " + quoted(file) + " -x " +
              quoted(signature_file) + " -t " + quoted(std::filesystem::path(trusted_comment)) +
              " >/dev/null");
  return base64_encode(read_file(signature_file));
}

}  // namespace tessaryn::update::testing
