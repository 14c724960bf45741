// Host parsing time per byte: parses "https://<host>/" for hosts of 10^4, 10^5 and 10^6
// non-ASCII labels ("é." each, 3 bytes) and prints the best time per byte of the URL over a
// number of rounds; each round parses every size once in turn. Beside each figure, the anchor: an ASCII host of the
// same length
// ("ab." labels), which is only lower-cased.
//
// Two runs, because the memory a large host needs is a cost of its own:
//  - fresh memory: the allocator hands every large buffer back to the kernel, so each parse
//    pays the page faults of megabytes of new memory (a first parse of such a host);
//  - kept memory: the allocator keeps freed memory, as the heap of a long-running client
//    does; this is the parser's own time, and the one held to the target: flat, the largest
//    host no more than 2x the smallest per byte.
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench --target bench_hosts
//   build-bench/bench/url/bench_hosts [rounds]     (default 9)
#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

constexpr std::array<size_t, 3> kLabels = {10'000, 100'000, 1'000'000};

// One parse, in nanoseconds per byte of the URL.
double time_per_byte(const std::string& input) {
  const auto start = std::chrono::steady_clock::now();
  auto u = url::Url::parse(input);
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (!u) {
    std::fprintf(stderr, "the benchmark host does not parse: %s\n", std::string(url::to_string(u.error())).c_str());
    std::exit(1);
  }
  return ns / static_cast<double>(input.size());
}

std::string host_url(const char* label, size_t labels) {
  std::string input = "https://";
  input.reserve(8 + labels * 3 + 2);
  for (size_t i = 0; i < labels; ++i) input += label;
  input += "x/";
  return input;
}

// The best round: what the parse costs when the busy machine lets it run.
double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// Prints one table and answers the largest host's time per byte over the smallest's.
double run(const char* title, int rounds) {
  std::array<std::string, 3> non_ascii, ascii;
  std::array<std::vector<double>, 3> t, anchor;
  for (size_t s = 0; s < kLabels.size(); ++s) {
    non_ascii[s] = host_url("\xC3\xA9.", kLabels[s]);
    ascii[s] = host_url("ab.", kLabels[s]);
  }
  for (int r = 0; r < rounds; ++r) {
    for (size_t s = 0; s < kLabels.size(); ++s) {
      t[s].push_back(time_per_byte(non_ascii[s]));
      anchor[s].push_back(time_per_byte(ascii[s]));
    }
  }
  std::printf("%s\n%10s %12s %14s %14s\n", title, "labels", "bytes", "é. ns/byte", "ab. ns/byte");
  for (size_t s = 0; s < kLabels.size(); ++s)
    std::printf("%10zu %12zu %14.2f %14.2f\n", kLabels[s], non_ascii[s].size(), best(t[s]), best(anchor[s]));
  const double ratio = best(t[2]) / best(t[0]);
  std::printf("10^6 labels / 10^4 labels, per byte: %.2fx (ASCII anchor: %.2fx)\n", ratio,
              best(anchor[2]) / best(anchor[0]));
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  // Fixed thresholds: every buffer over 128 KiB is mapped for the parse and unmapped after.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  run("fresh memory (each large buffer new from the kernel):", rounds);
  // Now nothing is mapped apart or given back: freed memory serves the next parse.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  const double ratio = run("kept memory (freed memory reused, as in a long-running client):", rounds);
  std::printf("target: kept memory, 10^6 labels at most 2x 10^4 labels per byte: %s\n",
              ratio <= 2.0 ? "met" : "NOT met");
  return ratio <= 2.0 ? 0 : 1;
}
