// How long the page server takes per request: the page shell (unpacking, nonces, policy) and
// every file one page load asks for. Run by hand, e.g.
//   build/tests/context/page_server_benchmark --benchmark_repetitions=10
//     --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <regex>
#include <string>
#include <vector>

#include "context/application_context.hpp"
#include "context/page_server.hpp"

namespace tessaryn::context {
namespace {

const ApplicationContext& context() {
  static const ApplicationContext instance = build_generated_context();
  return instance;
}

// The shell, every file it names, the runtime configuration and the fonts the stylesheet
// names: what a window's first load fetches (both copies of the player, as an upper bound).
std::vector<std::string> page_load_paths() {
  std::vector<std::string> paths = {"/index.html?monitor=0&platform=desktop", "/config.json"};
  const std::string shell = serve_page_request(context(), "/index.html").body;
  const std::regex named(R"re((?:src|href)="(/[^"]+)")re");
  for (auto it = std::sregex_iterator(shell.begin(), shell.end(), named);
       it != std::sregex_iterator(); ++it) {
    paths.push_back((*it)[1].str());
  }
  for (const EmbeddedFile& file : context().embedded_files.files) {
    if (file.path.ends_with(".woff2")) paths.emplace_back(file.path);
  }
  return paths;
}

void serve_page_shell(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(serve_page_request(context(), "/index.html"));
  }
}
BENCHMARK(serve_page_shell);

void serve_one_page_load(benchmark::State& state) {
  const std::vector<std::string> paths = page_load_paths();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& path : paths) {
      const std::string_view without_query = std::string_view(path).substr(0, path.find('?'));
      auto response = serve_page_request(context(), without_query);
      bytes += response.body.size();
      benchmark::DoNotOptimize(response);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["requests"] = static_cast<double>(paths.size());
  // What the program carries against what it unpacks: the cost of embedding the player.
  double packed = 0;
  double unpacked = 0;
  for (const EmbeddedFile& file : context().embedded_files.files) {
    packed += static_cast<double>(file.stream.size());
    unpacked += static_cast<double>(file.unpacked_size);
  }
  state.counters["embedded_bytes"] = packed;
  state.counters["unpacked_bytes"] = unpacked;
  state.counters["per_request"] = benchmark::Counter(
      static_cast<double>(paths.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(serve_one_page_load)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaryn::context

BENCHMARK_MAIN();
