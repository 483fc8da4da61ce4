#include "update/update_loop.hpp"

#include <gtest/gtest.h>

#include "support/fake_program.hpp"
#include "support/one_check.hpp"

namespace tessaryn::update {
namespace {

using std::chrono::seconds;

// Time passes only when the loop sleeps or a request takes its time.
class FakeClock final : public SleepingClock {
 public:
  explicit FakeClock(int sleeps_before_stop) : sleeps_left_(sleeps_before_stop) {}
  void sleep_for(seconds duration) override {
    if (sleeps_left_-- == 0) throw testing::StopLoop{};
    now += duration;
  }
  seconds now{0};

 private:
  int sleeps_left_;
};

// Each request takes `duration` of the fake clock's time and answers as told.
class TimedHttp final : public platform::HttpClient {
 public:
  TimedHttp(FakeClock& clock, seconds duration,
            std::expected<platform::HttpResponse, std::string> answer)
      : clock_(clock), duration_(duration), answer_(std::move(answer)) {}
  std::expected<long, std::string> get(const std::string&, const std::string&,
                                       const platform::DownloadLimits&,
                                       const platform::BodySink& sink) override {
    request_times.push_back(clock_.now);
    clock_.now += duration_;
    if (!answer_) return std::unexpected(answer_.error());
    if (auto taken = sink(answer_->body); !taken) return std::unexpected(taken.error());
    return answer_->status;
  }
  std::vector<seconds> request_times;

 private:
  FakeClock& clock_;
  seconds duration_;
  std::expected<platform::HttpResponse, std::string> answer_;
};

UpdateConfig config() {
  // A well-formed key; these checks never reach a signature.
  return {"0.2.0",
          {{"https://releases.example/releases/desktop/latest.json"},
           "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzNDNDRDQUFBQjdDRjYxNQpSV1FWOW55cnF"
           "rekV3ekdjaHY3SVl6Tkd4VEZpbUdMakhmVE9XbFVZRFJtN2I3WEJ2UUhIbTFLSgo=",
           "passive"}};
}

TEST(UpdateLoop, a_host_started_again_after_an_early_crash_checks_at_once) {
  struct Case {
    const char* value;  // nullptr: the variable is not set
    seconds first_delay;
  };
  const Case cases[] = {{"1", seconds(0)},   {nullptr, seconds(60)}, {"0", seconds(60)},
                        {"", seconds(60)},   {" 1", seconds(60)},    {"1 ", seconds(60)},
                        {"01", seconds(60)}, {"true", seconds(60)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : "unset");
    EXPECT_EQ(first_check_delay(c.value), c.first_delay);
  }
}

TEST(UpdateLoop, checks_after_the_first_wait_then_six_hours_after_the_end_of_each_check) {
  struct Case {
    const char* name;
    std::expected<platform::HttpResponse, std::string> answer;
    std::vector<std::string> lines_per_check;
  };
  const Case cases[] = {
      {"no update", platform::HttpResponse{204, ""}, {}},
      {"same version",
       platform::HttpResponse{200, R"({"version":"0.2.0","url":"https://r/p","signature":"s"})"},
       {}},
      {"server down",
       std::unexpected("Couldn't connect to server"),
       {"tessaryn: update check failed: Couldn't connect to server"}},
  };
  for (const Case& c : cases) {
    // A minute after a usual start, at once after a start that followed an early crash: only
    // the first wait differs.
    for (const seconds first : {seconds(60), seconds(0)}) {
      SCOPED_TRACE(std::string(c.name) + ", first check after " + std::to_string(first.count()) +
                   " s");
      FakeClock clock(3);
      TimedHttp http(clock, seconds(7), c.answer);
      testing::FakeProgram program("/opt/tessaryn/tessaryn", {"tessaryn"});
      std::vector<std::string> lines;
      UpdateServices services{http, program, clock,
                              [&lines](const std::string& line) { lines.push_back(line); }};
      EXPECT_THROW(update_loop(config(), services, first), testing::StopLoop);

      // Three checks lasting 7 s each, each after the first 21600 s after the end of the one
      // before; the loop is stopped at its fourth wait.
      EXPECT_EQ(http.request_times, (std::vector<seconds>{first, first + seconds(7 + 21600),
                                                          first + 2 * seconds(7 + 21600)}));
      std::vector<std::string> expected;
      for (int check = 0; check < 3; ++check) {
        expected.insert(expected.end(), c.lines_per_check.begin(), c.lines_per_check.end());
      }
      EXPECT_EQ(lines, expected);
    }
  }
}

}  // namespace
}  // namespace tessaryn::update
