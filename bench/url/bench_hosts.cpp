// Host parsing time per byte: parses "https://<host>/" for hosts of 10^4, 10^5 and 10^6
// non-ASCII labels ("é." each, 3 bytes) and prints the best time of a few runs per input
// byte (smaller hosts get more runs: 10x and 3x). The target is a flat line: the largest host no more than 2x the smallest per byte.
// Beside each figure, the anchor: an ASCII host of the same length ("ab." labels), which
// only lower-cases.
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench --target bench_hosts
//   build-bench/bench/url/bench_hosts [runs]     (default 5 runs of the largest host)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "url/url.hpp"

namespace {

// Best of `runs` parses, in nanoseconds per byte of the URL.
double time_per_byte(const std::string& input, int runs) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    auto u = url::Url::parse(input);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (!u) {
      std::fprintf(stderr, "the benchmark host does not parse: %s\n", std::string(url::to_string(u.error())).c_str());
      std::exit(1);
    }
    best = std::min(best, ns / static_cast<double>(input.size()));
  }
  return best;
}

std::string host_url(const char* label, size_t labels) {
  std::string input = "https://";
  input.reserve(8 + labels * 3 + 2);
  for (size_t i = 0; i < labels; ++i) input += label;
  input += "x/";
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("%10s %12s %14s %14s\n", "labels", "bytes", "é. ns/byte", "ab. ns/byte");
  double smallest = 0, largest = 0;
  for (size_t labels : {size_t{10'000}, size_t{100'000}, size_t{1'000'000}}) {
    const std::string non_ascii = host_url("\xC3\xA9.", labels);
    const std::string ascii = host_url("ab.", labels);
    const int n = runs * (labels == 10'000 ? 10 : labels == 100'000 ? 3 : 1);
    const double t = time_per_byte(non_ascii, n);
    const double anchor = time_per_byte(ascii, n);
    std::printf("%10zu %12zu %14.2f %14.2f\n", labels, non_ascii.size(), t, anchor);
    if (smallest == 0) smallest = t;
    largest = t;
  }
  std::printf("10^6 labels / 10^4 labels, per byte: %.2fx (target: at most 2x, flat in the host's length)\n",
              largest / smallest);
  return largest / smallest <= 2.0 ? 0 : 1;
}
