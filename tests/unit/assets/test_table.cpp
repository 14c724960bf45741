/*
 * Builds page tables at test time. from_plain compresses each text and passes the result to
 * from_stored. from_stored runs the generator's perfect-hash search over the paths, moves the
 * files into slot order and points the table at vectors the object owns. read_tree reads a
 * directory into sorted (path, bytes) pairs.
 */
#include "test_table.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "generator.hpp"

namespace assets_test {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::unique_ptr<OwnedTable> OwnedTable::from_plain(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<StoredFile> stored;
  for (const auto& [path, text] : files) {
    stored.push_back({path, pagetable::brotli_compress(bytes_of(text)), text.size()});
  }
  return from_stored(std::move(stored));
}

std::unique_ptr<OwnedTable> OwnedTable::from_stored(std::vector<StoredFile> files) {
  auto owned = std::make_unique<OwnedTable>();
  OwnedTable& t = *owned;
  std::vector<std::string> paths;
  for (const StoredFile& f : files) paths.push_back(f.path);
  auto hash = pagetable::find_perfect_hash(paths);
  // A failed perfect-hash search becomes an exception carrying the generator's error text.
  if (!hash) throw std::runtime_error(hash.error());
  // order lists input indices by slot, so slot k receives files[order[k]]; files is taken by value
  // so its elements can be moved out.
  for (std::size_t i : hash->order) t.files_.push_back(std::move(files[i]));
  for (const StoredFile& f : t.files_) t.entries_.push_back({f.path, f.stored, f.plain_size});
  t.displacements_ = hash->displacements;
  t.table_.hash = {hash->key, t.displacements_};
  t.table_.entries = t.entries_;
  return owned;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> read_tree(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out.emplace_back("/" + fs::relative(e.path(), dir).generic_string(),
                     std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {}));
  }
  // Sorting makes the result independent of the directory iteration order, which the filesystem
  // does not fix.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace assets_test
