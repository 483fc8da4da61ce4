#pragma once
// A stand-in for the running program: its executable lives in a test directory, and a restart is
// recorded instead of replacing the test process.

#include <optional>

#include "platform/self_update/running_program.hpp"

namespace tessaryn::update::testing {

class FakeProgram final : public platform::RunningProgram {
 public:
  FakeProgram(std::filesystem::path executable, std::vector<std::string> arguments)
      : executable_(std::move(executable)), arguments_(std::move(arguments)) {}

  std::expected<std::filesystem::path, std::string> executable_path() const override {
    return executable_;
  }
  std::expected<std::vector<std::string>, std::string> arguments() const override {
    return arguments_;
  }
  std::expected<void, std::string> restart(const std::filesystem::path& executable,
                                           const std::vector<std::string>& arguments) override {
    restarted = Restart{executable, arguments};
    return {};
  }

  struct Restart {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
  };
  std::optional<Restart> restarted;

 private:
  std::filesystem::path executable_;
  std::vector<std::string> arguments_;
};

}  // namespace tessaryn::update::testing
