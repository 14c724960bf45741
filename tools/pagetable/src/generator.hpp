// Making the page table from a front-end directory: reading and compressing the files,
// the perfect hash over their paths, and the C++ source that holds the result.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace pagetable {

struct PageFile {
  std::string path;                  // "/" + path relative to the directory
  std::vector<std::uint8_t> plain;   // the file's bytes
  std::vector<std::uint8_t> stored;  // one brotli stream of `plain`
};

struct PageSet {
  std::vector<PageFile> files;             // sorted by path
  std::vector<std::string> script_hashes;  // "'sha256-…'" per ".js" file, in path order
};

// Reads every regular file below `dir` (sub-folders included). Fails with a message when the
// directory cannot be read or a file cannot be compressed.
std::expected<PageSet, std::string> collect_pages(const std::filesystem::path& dir);

// brotli at quality 11 with the largest standard window (RFC 7932, no large-window extension).
std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> plain);

// "'sha256-" + Base64 (with padding) of the SHA-256 digest + "'".
std::string sha256_hash_source(std::span<const std::uint8_t> bytes);

struct PerfectHashResult {
  std::uint64_t key = 0;
  std::vector<shell::Displacement> displacements;
  std::vector<std::size_t> order;  // order[slot] = index into the given paths
};

// Searches a key and displacement pairs (one per five paths, rounded up) under which every
// path has its own slot. Deterministic for the same paths. Paths must be distinct.
std::expected<PerfectHashResult, std::string> find_perfect_hash(const std::vector<std::string>& paths);

// The C++ source of `app_pages::embedded_page_table()` for `pages`, entries in the slot
// order of `hash`.
std::string render_table_source(const PageSet& pages, const PerfectHashResult& hash);

}  // namespace pagetable
