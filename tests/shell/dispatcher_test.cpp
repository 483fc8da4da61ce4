/*
 * CommandDispatcher takes CommandCall values, accepts only exact host command names, and answers
 * through the call's reply callback from work it hands to a spawn function. The fixture's spawn
 * function only queues that work, and run() executes the queue afterwards, so a test can tell
 * whether a reply came from dispatch itself or from the spawned task. The cases cover name
 * matching, get_monitors, relaunch_windows, argument errors of the secure-store commands, and
 * encode_reply.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include "fake_window_layer.hpp"
#include "shell/command_arguments.hpp"

namespace tessaryn::shell {
namespace {

using Reply = std::expected<std::string, std::string>;

// The reply callback writes into the caller's optional through a pointer, so that optional must
// outlive the call and all of its spawned tasks.
platform::CommandCall call_of(std::string name, std::string args, std::optional<Reply>* reply) {
  return platform::CommandCall{.window_label = "player-0",
                               .page_url = "tessaryn://player/index.html?monitor=0",
                               .name = std::move(name),
                               .args_json = std::move(args),
                               .reply = [reply](Reply r) { *reply = std::move(r); }};
}

class DispatcherTest : public ::testing::Test {
 protected:
  testing::FakeWindowLayer layer;
  testing::FakeSleep sleep;
  AppHandle app{.windows = &layer, .sleep = sleep.function()};
  std::vector<std::function<void()>> spawned;
  // Queues each task instead of running it, so replies arrive only when run() drains the queue.
  CommandDispatcher dispatcher{
      app, [this](std::function<void()> task) { spawned.push_back(std::move(task)); }};

  // The dispatch must be accepted, must not answer before its tasks run, and must answer once they
  // have; a missing reply becomes the error "no reply".
  Reply run(const std::string& name, const std::string& args) {
    std::optional<Reply> reply;
    EXPECT_TRUE(dispatcher.dispatch_command(call_of(name, args, &reply)));
    EXPECT_FALSE(reply.has_value()) << "the dispatcher must not answer by itself";
    for (auto& task : spawned) task();
    spawned.clear();
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(std::unexpected("no reply"));
  }
};

TEST_F(DispatcherTest, OnlyExactHostCommandNamesAreStarted) {
  // The names differ only by case, a trailing space, an extra letter or an embedded NUL (a
  // 14-character string), or are unknown or empty; none is accepted and nothing is spawned.
  for (const std::string& name :
       {std::string("Get_monitors"), std::string("get_monitors "), std::string("get_monitorss"),
        std::string("exit"), std::string(), std::string("get_monitors\0x", 14)}) {
    std::optional<Reply> reply;
    EXPECT_FALSE(dispatcher.dispatch_command(call_of(name, "{}", &reply))) << name;
    EXPECT_TRUE(spawned.empty()) << name;
  }
}

TEST_F(DispatcherTest, GetMonitorsIgnoresItsArguments) {
  layer.monitors = std::vector<platform::Monitor>{{0, 0, 640, 480}};
  // Non-object arguments and text with a lone surrogate are all accepted, unlike for the
  // secure-store commands.
  for (const std::string args : {"{}", R"({"a":1})", "[1,2]", "null", R"({"a":"\udc00"})"}) {
    EXPECT_EQ(run("get_monitors", args),
              Reply(R"([{"index":0,"resolution":"640x480","is_primary":true}])"))
        << args;
  }
}

TEST_F(DispatcherTest, RelaunchWindowsAnswersNullOrTheRebuildError) {
  layer.windows = {"player-0"};
  EXPECT_EQ(run("relaunch_windows", "{}"), Reply("null"));
  // The failure key matches the logged operation text, so destroying player-0 fails and its
  // message becomes the reply error.
  layer.failures["destroy player-0"] = "cannot destroy";
  EXPECT_EQ(run("relaunch_windows", "{}"), Reply(std::unexpected("cannot destroy")));
}

TEST_F(DispatcherTest, SecureStoreCommandsReportArgumentErrorsBeforeTouchingTheStore) {
  // Each error names the argument and the command and, for a wrong type, the JSON type found; key
  // is checked before value, and member names are matched case-sensitively.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"secure_get", "{}", "invalid argument `key` for command secure_get: the key is missing"},
      {"secure_get", R"({"key":5})",
       "invalid argument `key` for command secure_get: expected a string, found number"},
      {"secure_get", R"({"key":null})",
       "invalid argument `key` for command secure_get: expected a string, found null"},
      {"secure_get", R"({"key":{}})",
       "invalid argument `key` for command secure_get: expected a string, found object"},
      {"secure_get", R"({"key":["a"]})",
       "invalid argument `key` for command secure_get: expected a string, found array"},
      {"secure_get", R"({"key":true})",
       "invalid argument `key` for command secure_get: expected a string, found boolean"},
      {"secure_get", R"("key")",
       "invalid argument `key` for command secure_get: the key is missing (the arguments are "
       "not an object)"},
      // A lone surrogate: the text is no JSON a strict reader accepts, and says so.
      {"secure_get", R"({"key":"\udc00"})",
       "invalid argument `key` for command secure_get: the arguments are not valid JSON"},
      {"secure_set", "",
       "invalid argument `key` for command secure_set: the arguments are not valid JSON"},
      {"secure_set", R"({"key":"a"})",
       "invalid argument `value` for command secure_set: the key is missing"},
      {"secure_set", R"({"value":"x"})",
       "invalid argument `key` for command secure_set: the key is missing"},
      {"secure_delete", R"({"Key":"a"})",
       "invalid argument `key` for command secure_delete: the key is missing"},
  };
  for (const auto& [name, args, error] : cases) {
    EXPECT_EQ(run(name, args), Reply(std::unexpected(error))) << name << " " << args;
  }
}

TEST_F(DispatcherTest, ExtraArgumentMembersAreIgnored) {
  const auto reply = run("secure_delete", R"({"key":"a","extra":1})");
  // Either null or a store error is accepted, as long as the error is not about arguments.
  EXPECT_TRUE(!reply || *reply == "null");
  if (!reply) {
    EXPECT_EQ(reply.error().find("invalid argument"), std::string::npos);
  }
}

TEST(ReplyEncoding, IsCompactJsonOrTheSerialiserMessage) {
  EXPECT_EQ(encode_reply(nlohmann::json("a \"b\"")), Reply(R"("a \"b\"")"));
  EXPECT_EQ(encode_reply(nlohmann::json()), Reply("null"));
  // The lone 0xff byte is not valid UTF-8, so serialising fails and the serialiser's message,
  // which mentions UTF-8, becomes the error.
  const auto invalid = encode_reply(nlohmann::json(std::string("\xff")));
  ASSERT_FALSE(invalid);
  EXPECT_NE(invalid.error().find("UTF-8"), std::string::npos);
}

}  // namespace
}  // namespace tessaryn::shell
