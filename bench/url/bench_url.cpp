// Parse throughput: parses every input of the WPT urltestdata.json (with its base, if any)
// many times and prints URLs parsed per second.
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench --target bench_url
//   build-bench/bench/url/bench_url [rounds]     (default 200 rounds; data folder built in,
//                                                 or give it as the second argument)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "url/url.hpp"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string dir = argc > 2 ? argv[2] : WPT_URL_DIR;
  std::ifstream in(dir + "/urltestdata.json");
  if (!in) {
    std::fprintf(stderr, "cannot read %s/urltestdata.json\n", dir.c_str());
    return 1;
  }
  struct Case {
    std::string input;
    std::optional<url::Url> base;
  };
  std::vector<Case> cases;
  for (const auto& t : nlohmann::json::parse(in)) {
    if (!t.is_object()) continue;
    Case c{t["input"].get<std::string>(), std::nullopt};
    if (!t["base"].is_null()) {
      auto base = url::Url::parse(t["base"].get<std::string>());
      if (!base) continue;
      c.base = std::move(*base);
    }
    cases.push_back(std::move(c));
  }

  size_t parsed = 0, bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (const auto& c : cases) {
      auto u = url::Url::parse(c.input, c.base ? &*c.base : nullptr);
      parsed += u.has_value();
      bytes += u ? u->href().size() : 0;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double total = static_cast<double>(cases.size()) * rounds;
  std::printf("%zu inputs x %d rounds: %.0f URLs/s (%.1f ns/URL, %zu parsed, %zu href bytes)\n", cases.size(), rounds,
              total / seconds, seconds * 1e9 / total, parsed, bytes);
  return 0;
}
