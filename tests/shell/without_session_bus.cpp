// Commands that these tests run go through the process-wide secure store, which would otherwise
// reach the keyring of whoever runs the tests. Without a session bus it never can.

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class WithoutSessionBus : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1); }
};

[[maybe_unused]] const auto* const kWithoutSessionBus =
    ::testing::AddGlobalTestEnvironment(new WithoutSessionBus);

}  // namespace
