/*
 * Checks start_update_thread_unless_disabled against values of the disabling variable. Only the
 * exact value "1" keeps the thread from starting and writes one notice line. Every other value
 * tried, whether empty, padded, other text or unset, starts a thread that runs the body. A promise
 * that the body fulfils shows whether it ran.
 */
#include "update/update_thread.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace tessaryn::update {
namespace {

TEST(UpdateThread, only_the_exact_value_1_switches_the_update_thread_off) {
  struct Case {
    const char* value;  // nullptr: the variable is not set
    bool starts;
  };
  const Case cases[] = {{"1", false}, {"0", true},  {"true", true}, {" 1", true},
                        {"1 ", true}, {"01", true}, {"", true},     {nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : "unset");
    // The shared_ptr keeps the promise alive for the thread's copy of the lambda, even after this
    // loop iteration ends.
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> ran = started->get_future();
    std::vector<std::string> lines;
    auto result = start_update_thread_unless_disabled(
        c.value, [started] { started->set_value(); },
        [&lines](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(result) << result.error();
    if (c.starts) {
      // The 30-second bound makes a body that never runs fail the test instead of hanging it.
      EXPECT_EQ(ran.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      EXPECT_EQ(lines, std::vector<std::string>{});
    } else {
      // No thread exists that could still run the body.
      EXPECT_EQ(ran.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
      EXPECT_EQ(lines, std::vector<std::string>{
                           "tessaryn: self-update disabled by TESSARYN_DISABLE_UPDATER"});
    }
  }
}

}  // namespace
}  // namespace tessaryn::update
