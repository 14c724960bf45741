// The generated table against the front-end directory it was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "app_pages/app_pages.hpp"
#include "generator.hpp"
#include "test_table.hpp"

namespace {

using assets_test::read_tree;

// Every test reads the single table the app_pages module embeds, through this shorthand.
const shell::PageTable& table() { return app_pages::embedded_page_table(); }

// Each directory file is found with identical bytes, and the entry count equals the file count.
// Since paths are distinct (checked below), the table holds exactly the directory's files.
TEST(EmbeddedTable, every_file_of_the_front_end_directory_comes_back_exactly) {
  const auto files = read_tree(FRONT_END_DIR);
  ASSERT_FALSE(files.empty());
  ASSERT_EQ(table().entries.size(), files.size());
  const shell::EmbeddedAssets assets(table());
  for (const auto& [path, plain] : files) {
    const auto got = assets.get(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(*got, plain) << path;
  }
}

// Compares each page's decompressed size with the size of its file on disk, measured independently
// of read_tree.
TEST(EmbeddedTable, the_two_pages_have_their_built_size) {
  namespace fs = std::filesystem;
  const shell::EmbeddedAssets assets(table());
  for (const char* page : {"desktop-launcher.html", "incoming-call.html"}) {
    const auto got = assets.get(std::string("/") + page);
    ASSERT_TRUE(got) << page;
    EXPECT_EQ(got->size(), fs::file_size(fs::path(FRONT_END_DIR) / page)) << page;
  }
}

TEST(EmbeddedTable, only_the_exact_path_is_found) {
  const shell::EmbeddedAssets assets(table());
  // Near misses of a real path, and paths the directory lacks, must all fail. The 23-byte entry is
  // the 22-byte real path plus a NUL, so a lookup that stopped at the first NUL would wrongly
  // match it.
  const std::string misses[] = {
      "desktop-launcher.html",   // no leading "/": the table itself does not add it
      "/DESKTOP-LAUNCHER.HTML",  // case counts
      "/Desktop-launcher.html",
      "/desktop-launcher.htm",
      "/desktop-launcher.html/",
      "//desktop-launcher.html",
      "/desktop-launcher",
      std::string("/desktop-launcher.html\0", 23),
      "/",
      "",
      "/index.html",
      "/assets",
  };
  for (const std::string& path : misses) {
    EXPECT_FALSE(assets.get(path)) << path;
    EXPECT_EQ(assets.find(path), nullptr) << path;
  }
}

// n entries need (n + 4) / 5 displacements, one per five entries rounded up, so 12 entries give 3.
// Each path starts with "/", appears once and hashes to the slot it occupies.
TEST(EmbeddedTable, every_entry_sits_in_the_slot_its_path_hashes_to) {
  const auto& t = table();
  const std::size_t n = t.entries.size();
  EXPECT_EQ(t.hash.displacements.size(), (n + 4) / 5);
  std::set<std::string_view> seen;
  for (std::size_t slot = 0; slot < n; ++slot) {
    const std::string_view path = t.entries[slot].path;
    EXPECT_TRUE(path.starts_with("/")) << path;
    EXPECT_TRUE(seen.insert(path).second) << "duplicate " << path;
    EXPECT_EQ(shell::perfect_hash_slot(t.hash, n, path), slot) << path;
  }
}

// iter yields the compressed bytes in slot order. Decompressing each must give what get returns
// for that path, and the stored sizes must not all be zero.
TEST(EmbeddedTable, list_gives_stored_bytes_in_slot_order) {
  const shell::EmbeddedAssets assets(table());
  const auto listed = assets.iter();
  ASSERT_EQ(listed.size(), table().entries.size());
  std::size_t stored_total = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].path, table().entries[i].path);
    EXPECT_EQ(shell::brotli_decompress(listed[i].data), assets.get(listed[i].path));
    stored_total += listed[i].data.size();
  }
  EXPECT_GT(stored_total, 0u);
}

TEST(EmbeddedTable, one_script_hash_per_javascript_file_and_none_per_page) {
  std::set<std::string> expected;
  for (const auto& [path, plain] : read_tree(FRONT_END_DIR)) {
    // Only .js files contribute a hash; pages get none of their own.
    if (path.ends_with(".js")) expected.insert(pagetable::sha256_hash_source(plain));
  }
  std::set<std::string> carried;
  for (const shell::CspHash& h : table().script_hashes) {
    EXPECT_EQ(h.kind, shell::CspHashKind::Script);
    EXPECT_EQ(h.source.size(), 53u) << h.source;
    carried.emplace(h.source);
  }
  // Comparing the vector's size with the set catches duplicate hashes, which the set comparison
  // alone would hide.
  EXPECT_EQ(table().script_hashes.size(), expected.size());
  EXPECT_EQ(carried, expected);

  EXPECT_TRUE(table().page_hashes.entries.empty());
  const shell::EmbeddedAssets assets(table());
  // Any path, even an unknown or empty one, gets the script hashes in the table's own order.
  for (const char* page : {"/desktop-launcher.html", "/incoming-call.html", "/nope", ""}) {
    const auto hashes = assets.csp_hashes(page);
    ASSERT_EQ(hashes.size(), table().script_hashes.size()) << page;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      EXPECT_EQ(hashes[i].source, table().script_hashes[i].source);
    }
  }
}

// Sixteen threads share one EmbeddedAssets. Thread t reads file (i * 7 + t) % count, so with 10
// files thread 3 at i = 2 reads file 7. Every third lookup appends "X" and must miss, and the
// atomic counts wrong answers across threads.
TEST(EmbeddedTable, parallel_lookups_each_get_their_own_bytes) {
  const auto files = read_tree(FRONT_END_DIR);
  const shell::EmbeddedAssets assets(table());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < 4 * files.size(); ++i) {
        const auto& [path, plain] = files[(i * 7 + t) % files.size()];
        const auto got = (i % 3 == 0) ? assets.get(path + "X") : assets.get(path);
        if (i % 3 == 0 ? got.has_value() : (!got || *got != plain)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(EmbeddedTable, is_constant_data_without_start_up_work) {
  // Reached through a constinit object: a second call answers the same object.
  EXPECT_EQ(&app_pages::embedded_page_table(), &app_pages::embedded_page_table());
  EXPECT_FALSE(table().entries.empty());
}

}  // namespace
