// Look-up + decode of the largest page-table entry against a bare brotli decode of the same
// bytes into a buffer of the known size, side by side; the target is a ratio of at most 1.05.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target bench_assets
//   build-bench/bench/assets/bench_assets [rounds]        (default 300 rounds)
//
// Each round times one of each, alternating, so both see the same machine state; the medians
// are compared. Also prints the table's stored total next to its plain total.
#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app_pages/app_pages.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double time_us(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const shell::PageTable& table = app_pages::embedded_page_table();
  if (table.entries.empty()) {
    std::fprintf(stderr, "the page table is empty\n");
    return 1;
  }
  const shell::EmbeddedAssets assets(table);

  std::size_t stored_total = 0, plain_total = 0;
  const shell::PageEntry* largest = &table.entries[0];
  for (const shell::PageEntry& e : table.entries) {
    stored_total += e.data.size();
    plain_total += e.plain_size;
    if (e.plain_size > largest->plain_size) largest = &e;
  }

  volatile std::size_t sink = 0;  // keeps the work from being optimised away
  const auto lookup = [&] {
    auto bytes = assets.get(largest->path);
    sink = sink + (bytes ? bytes->size() : 0);
  };
  const auto bare = [&] {
    std::vector<std::uint8_t> out(largest->plain_size);
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(largest->data.size(), largest->data.data(), &size, out.data()) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
      std::abort();
    }
    sink = sink + size;
  };

  for (int i = 0; i < 10; ++i) {  // warm caches and the allocator
    lookup();
    bare();
  }
  std::vector<double> lookup_us, bare_us;
  for (int i = 0; i < rounds; ++i) {
    lookup_us.push_back(time_us(lookup));
    bare_us.push_back(time_us(bare));
  }
  const double l = median(lookup_us), b = median(bare_us);
  std::printf("largest entry        %.*s (%zu stored, %zu plain bytes)\n", static_cast<int>(largest->path.size()),
              largest->path.data(), largest->data.size(), largest->plain_size);
  std::printf("look-up + decode     %10.1f us (median of %d)\n", l, rounds);
  std::printf("bare brotli decode   %10.1f us (median of %d)\n", b, rounds);
  std::printf("ratio                %10.3f (target <= 1.050)\n", l / b);
  std::printf("table                %zu entries, %zu stored bytes for %zu plain bytes\n", table.entries.size(),
              stored_total, plain_total);
  return 0;
}
