// A page table made at test time from (path, bytes) pairs, with the generator's own perfect
// hash, so a test can hand the provider exactly the entries it needs (corrupt ones included).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.hpp"

namespace assets_test {

struct StoredFile {
  std::string path;
  std::vector<std::uint8_t> stored;  // used as given: not compressed again
  std::size_t plain_size = 0;        // the entry's size hint, as given
};

std::vector<std::uint8_t> bytes_of(std::string_view text);

class OwnedTable {
 public:
  // Compresses each file's plain text. The table refers into the object, which therefore
  // stays where it was made.
  static std::unique_ptr<OwnedTable> from_plain(const std::vector<std::pair<std::string, std::string>>& files);
  static std::unique_ptr<OwnedTable> from_stored(std::vector<StoredFile> files);

  OwnedTable() = default;
  OwnedTable(const OwnedTable&) = delete;
  OwnedTable& operator=(const OwnedTable&) = delete;

  const shell::PageTable& table() const { return table_; }

 private:
  std::vector<StoredFile> files_;
  std::vector<shell::PageEntry> entries_;
  std::vector<shell::Displacement> displacements_;
  shell::PageTable table_{};
};

// Every regular file below `dir`: "/"-path and contents.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> read_tree(const std::string& dir);

}  // namespace assets_test
