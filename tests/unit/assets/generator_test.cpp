// The generator's pieces: reading a directory, hash sources, and the perfect hash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "generator.hpp"
#include "test_table.hpp"

namespace {
namespace fs = std::filesystem;

// Owns a fresh directory under the system temp path and removes it with all its contents on
// destruction.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pagetable-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place and creates a directory with that unique
    // name.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void write(const std::string& rel, std::string_view text) const {
    // Parent folders are created first so nested relative paths such as "assets/deep/er/app.js"
    // can be written.
    fs::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel, std::ios::binary) << text;
  }

 private:
  fs::path path_;
};

TEST(PerfectHash, every_path_gets_its_own_slot_with_one_probe) {
  // Sizes cover a single path, the edges around multiples of five (5/6, 14/15) and larger sets.
  for (std::size_t n : {1u, 2u, 3u, 5u, 6u, 13u, 14u, 15u, 40u, 120u}) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < n; ++i) {
      // Multiplying by 7919 keeps the names distinct; odd indexes get ".js", even ones ".css".
      paths.push_back("/assets/file-" + std::to_string(i * 7919) + (i % 2 ? ".js" : ".css"));
    }
    const auto hash = pagetable::find_perfect_hash(paths);
    ASSERT_TRUE(hash) << n << ": " << hash.error();
    // The count is ceil(n / 5): 1 and 5 give 1, 6 gives 2, 120 gives 24.
    EXPECT_EQ(hash->displacements.size(), (n + 4) / 5) << n;  // three pairs for 14 paths
    ASSERT_EQ(hash->order.size(), n);

    // Sorted, order must be exactly 0..n-1: each path lands in one slot and no slot is left empty.
    std::vector<std::size_t> sorted = hash->order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::size_t> all(n);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(sorted, all) << n << ": slots are not a permutation";

    const shell::PerfectHash lookup{hash->key, hash->displacements};
    for (std::size_t slot = 0; slot < n; ++slot) {
      // order[slot] is the index of the path stored in that slot, so looking that path up must
      // return the same slot directly.
      EXPECT_EQ(shell::perfect_hash_slot(lookup, n, paths[hash->order[slot]]), slot);
    }
    // Same paths, same table: builds are reproducible.
    const auto again = pagetable::find_perfect_hash(paths);
    EXPECT_EQ(again->key, hash->key);
    EXPECT_EQ(again->order, hash->order);
  }
}

TEST(PerfectHash, empty_and_duplicate_path_lists) {
  const auto empty = pagetable::find_perfect_hash({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->displacements.empty());
  // With zero slots the lookup answers no slot.
  EXPECT_FALSE(shell::perfect_hash_slot({empty->key, empty->displacements}, 0, "/a"));

  const auto dup = pagetable::find_perfect_hash({"/a", "/b", "/a"});
  ASSERT_FALSE(dup);
  // The error names the repeated path.
  EXPECT_EQ(dup.error(), "duplicate path: /a");
}

TEST(HashSource, is_base64_sha256_with_padding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      {"abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
  };
  for (const auto& [text, source] : cases) {
    EXPECT_EQ(pagetable::sha256_hash_source(assets_test::bytes_of(text)), source);
    // 53 characters: two quotes, "sha256-" (7) and 44 base64 characters for the 32-byte digest,
    // ending in one "=".
    EXPECT_EQ(source.size(), 53u);
  }
}

TEST(CollectPages, every_file_becomes_an_entry_keyed_by_its_slash_path) {
  TempDir dir;
  dir.write("index.html", "<p>hi</p>");
  dir.write("assets/deep/er/app.js", "console.log(1)");
  dir.write("assets/empty.bin", "");
  dir.write("x.JS", "not counted: the name must end in .js");
  // An empty directory yields no entry.
  fs::create_directories(dir.path() / "no-files-here");
  TempDir outside;
  outside.write("elsewhere.css", "body{}");
  // The file symlink is followed: its content is stored under the link's own path,
  // "/assets/linked.css".
  fs::create_symlink(outside.path() / "elsewhere.css", dir.path() / "assets/linked.css");
  fs::create_directory_symlink(dir.path(), dir.path() / "assets/loop");  // not followed

  const auto pages = pagetable::collect_pages(dir.path());
  ASSERT_TRUE(pages) << pages.error();
  std::vector<std::string> paths;
  for (const auto& f : pages->files) {
    paths.push_back(f.path);
    // Each entry keeps the plain bytes and a brotli-compressed copy that must decompress back to
    // them.
    EXPECT_EQ(shell::brotli_decompress(f.stored), f.plain) << f.path;
  }
  // Paths are sorted by byte value, each starting with "/" and using "/" separators.
  EXPECT_EQ(paths, (std::vector<std::string>{"/assets/deep/er/app.js", "/assets/empty.bin", "/assets/linked.css",
                                             "/index.html", "/x.JS"}));
  // Only "app.js" ends in lowercase ".js", so exactly one script hash is collected.
  ASSERT_EQ(pages->script_hashes.size(), 1u);
  EXPECT_EQ(pages->script_hashes[0], pagetable::sha256_hash_source(assets_test::bytes_of("console.log(1)")));
}

TEST(CollectPages, a_missing_directory_is_an_error) {
  const auto pages = pagetable::collect_pages("/nonexistent/front-end");
  ASSERT_FALSE(pages);
  // The error message carries the path as given.
  EXPECT_EQ(pages.error(), "not a directory: /nonexistent/front-end");
}

TEST(RenderTable, writes_paths_as_exact_literals) {
  pagetable::PageSet set;
  set.files.push_back(
      {"/q\"uo\\te?\n\xc3\xa9"
       "1",
       {},
       {0x06}});
  // Hashing the single path supplies the slot layout render_table_source needs.
  const auto hash = pagetable::find_perfect_hash({set.files[0].path});
  const std::string source = pagetable::render_table_source(set, *hash);
  // Octal escapes of three digits: the following "1" cannot join the escape.
  EXPECT_NE(source.find(R"("/q\042uo\134te\077\012\303\2511")"), std::string::npos) << source;
  // The table is declared constinit, so it is initialized before any code runs.
  EXPECT_NE(source.find("constinit const shell::PageTable table"), std::string::npos);
}

int run_generator(const fs::path& dir, const fs::path& out) {
  // Each path is wrapped in single quotes for the shell, and all output is discarded.
  const std::string command =
      std::string("'") + PAGETABLE_GEN + "' '" + dir.string() + "' '" + out.string() + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // A run ended by a signal returns -1, apart from any exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PagetableGen, writes_the_table_source_or_nothing_at_all) {
  TempDir dir;
  dir.write("front/page.html", "<p>page</p>");
  dir.write("front/assets/a.js", "export {}");
  const fs::path out = dir.path() / "table.cpp";

  // A successful run exits 0 and writes the table source.
  ASSERT_EQ(run_generator(dir.path() / "front", out), 0);
  const std::string source = read_text(out);
  EXPECT_NE(source.find("\"/page.html\""), std::string::npos);
  EXPECT_NE(source.find("\"/assets/a.js\""), std::string::npos);
  EXPECT_NE(source.find(pagetable::sha256_hash_source(assets_test::bytes_of("export {}"))), std::string::npos);

  // A failed run leaves the previous table as it was and no temporary file behind.
  EXPECT_EQ(run_generator(dir.path() / "missing", out), 1);
  EXPECT_EQ(read_text(out), source);
  EXPECT_FALSE(fs::exists(dir.path() / "table.cpp.tmp"));
}

}  // namespace
