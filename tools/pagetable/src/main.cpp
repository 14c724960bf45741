// pagetable_gen <front-end directory> <output .cpp>
//
// Packs every file of the front-end directory into the constant page table that target
// `app_pages` compiles. Writes the output only after everything succeeded, so a failed run
// never leaves a half-written table behind.
#include <cstdio>
#include <fstream>
#include <system_error>

#include "generator.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pagetable_gen <front-end directory> <output.cpp>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::filesystem::path output = argv[2];

  auto pages = pagetable::collect_pages(dir);
  if (!pages) {
    std::fprintf(stderr, "pagetable_gen: %s\n", pages.error().c_str());
    return 1;
  }
  std::vector<std::string> paths;
  for (const auto& f : pages->files) {
    paths.push_back(f.path);
  }
  auto hash = pagetable::find_perfect_hash(paths);
  if (!hash) {
    std::fprintf(stderr, "pagetable_gen: %s\n", hash.error().c_str());
    return 1;
  }
  // Every path must come back to its own slot through the run-time look-up itself.
  const shell::PerfectHash lookup{hash->key, hash->displacements};
  for (std::size_t slot = 0; slot < hash->order.size(); ++slot) {
    if (shell::perfect_hash_slot(lookup, paths.size(), paths[hash->order[slot]]) != slot) {
      std::fprintf(stderr, "pagetable_gen: perfect hash check failed for %s\n", paths[hash->order[slot]].c_str());
      return 1;
    }
  }

  const std::string source = pagetable::render_table_source(*pages, *hash);
  std::filesystem::path temp = output;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(source.data(), static_cast<std::streamsize>(source.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "pagetable_gen: cannot write %s\n", temp.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, output, ec);
  if (ec) {
    std::fprintf(stderr, "pagetable_gen: cannot write %s: %s\n", output.c_str(), ec.message().c_str());
    return 1;
  }
  std::size_t plain = 0, stored = 0;
  for (const auto& f : pages->files) {
    plain += f.plain.size();
    stored += f.stored.size();
  }
  std::printf("pagetable_gen: %zu files, %zu stored bytes for %zu plain bytes\n", pages->files.size(), stored, plain);
  return 0;
}
