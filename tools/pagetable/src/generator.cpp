#include "generator.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <system_error>

namespace pagetable {
namespace fs = std::filesystem;

namespace {

std::expected<std::vector<std::uint8_t>, std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::unexpected("cannot open " + file.string());
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::unexpected("cannot read " + file.string());
  }
  return bytes;
}

// splitmix64: a fixed sequence of candidate keys, so the same pages give the same table.
struct KeySequence {
  std::uint64_t state = 0x5eed0f9a9e7ab1e5ULL;
  std::uint64_t next() noexcept {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

// Places every bucket, largest first, at the first displacement that sends all of its
// paths to distinct free slots. False when some bucket fits nowhere under this key.
bool try_key(std::uint64_t key, const std::vector<std::string>& paths, PerfectHashResult& out) {
  const std::size_t n = paths.size();
  const std::size_t bucket_count = out.displacements.size();
  std::fill(out.displacements.begin(), out.displacements.end(), shell::Displacement{0, 0});
  std::vector<shell::PathHashParts> parts;
  parts.reserve(n);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    parts.push_back(shell::perfect_hash_parts(key, paths[i]));
    buckets[parts.back().g % bucket_count].push_back(i);
  }
  std::vector<std::size_t> bucket_order(bucket_count);
  std::iota(bucket_order.begin(), bucket_order.end(), 0);
  std::stable_sort(bucket_order.begin(), bucket_order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  constexpr std::size_t free_slot = static_cast<std::size_t>(-1);
  std::vector<std::size_t> slot_owner(n, free_slot);
  std::vector<std::uint64_t> taken_in_try(n, 0);  // stamp per slot for the current trial
  std::uint64_t stamp = 0;
  std::vector<std::size_t> trial_slots;

  for (std::size_t b : bucket_order) {
    const std::vector<std::size_t>& members = buckets[b];
    bool placed = members.empty();
    for (std::uint32_t d0 = 0; d0 < n && !placed; ++d0) {
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        ++stamp;
        trial_slots.clear();
        const shell::Displacement d{d0, d1};
        bool fits = true;
        for (std::size_t i : members) {
          const std::size_t slot = shell::displaced_slot(parts[i], d, n);
          if (slot_owner[slot] != free_slot || taken_in_try[slot] == stamp) {
            fits = false;
            break;
          }
          taken_in_try[slot] = stamp;
          trial_slots.push_back(slot);
        }
        if (fits) {
          for (std::size_t k = 0; k < members.size(); ++k) {
            slot_owner[trial_slots[k]] = members[k];
          }
          out.displacements[b] = d;
          placed = true;
        }
      }
    }
    if (!placed) {
      return false;
    }
  }
  out.key = key;
  out.order = std::move(slot_owner);
  return true;
}

// A C++ string literal holding exactly `bytes`. Octal escapes are at most three digits, so
// a following digit can never be taken into the escape.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '?' || u < 0x20 || u >= 0x7f) {
      static constexpr char digits[] = "01234567";
      out += '\\';
      out += digits[(u >> 6) & 7];
      out += digits[(u >> 3) & 7];
      out += digits[u & 7];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

void append_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += (i % 24 == 0) ? "\n    " : " ";
    out += "0x";
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
    out += ',';
  }
  out += '\n';
}

}  // namespace

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> plain) {
  std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(plain.size()), 64);
  std::vector<std::uint8_t> out(size);
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, plain.size(), plain.data(),
                            &size, out.data()) == BROTLI_FALSE) {
    return {};
  }
  out.resize(size);
  return out;
}

std::string sha256_hash_source(std::span<const std::uint8_t> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::expected<PageSet, std::string> collect_pages(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return std::unexpected("not a directory: " + dir.string());
  }
  PageSet set;
  // Symbolic links to folders are not followed: a link back up the tree must not loop.
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) {
      continue;
    }
    PageFile file;
    // Lexical, so a linked file keeps the name it has inside the directory.
    file.path = "/" + it->path().lexically_relative(dir).generic_string();
    auto bytes = read_file(it->path());
    if (!bytes) {
      return std::unexpected(bytes.error());
    }
    file.plain = std::move(*bytes);
    file.stored = brotli_compress(file.plain);
    if (file.stored.empty()) {
      return std::unexpected("cannot compress " + it->path().string());
    }
    set.files.push_back(std::move(file));
  }
  if (ec) {
    return std::unexpected("cannot read " + dir.string() + ": " + ec.message());
  }
  std::sort(set.files.begin(), set.files.end(), [](const PageFile& a, const PageFile& b) { return a.path < b.path; });
  if (sodium_init() < 0) {
    return std::unexpected(std::string("libsodium failed to initialise"));
  }
  for (const PageFile& f : set.files) {
    if (f.path.ends_with(".js")) {
      set.script_hashes.push_back(sha256_hash_source(f.plain));
    }
  }
  return set;
}

std::expected<PerfectHashResult, std::string> find_perfect_hash(const std::vector<std::string>& paths) {
  PerfectHashResult result;
  if (paths.empty()) {
    return result;
  }
  std::vector<std::string> sorted = paths;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return std::unexpected("duplicate path: " + *std::adjacent_find(sorted.begin(), sorted.end()));
  }
  result.displacements.resize((paths.size() + 4) / 5);
  KeySequence keys;
  constexpr int max_keys = 1'000'000;
  for (int attempt = 0; attempt < max_keys; ++attempt) {
    if (try_key(keys.next(), paths, result)) {
      return result;
    }
  }
  return std::unexpected("no perfect hash found for " + std::to_string(paths.size()) + " paths");
}

std::string render_table_source(const PageSet& pages, const PerfectHashResult& hash) {
  std::string out;
  out += "// Generated by pagetable_gen from the front-end directory. Do not edit.\n";
  out += "#include \"app_pages/app_pages.hpp\"\n\n#include <cstdint>\n\n";
  out += "namespace app_pages {\nnamespace {\n\n";

  for (std::size_t slot = 0; slot < hash.order.size(); ++slot) {
    const PageFile& f = pages.files[hash.order[slot]];
    out += "// " + std::to_string(slot) + ": " + std::to_string(f.plain.size()) + " plain bytes\n";
    out += "constexpr std::uint8_t data_" + std::to_string(slot) + "[] = {";
    append_bytes(out, f.stored);
    out += "};\n\n";
  }

  const auto span_or_empty = [](bool empty, std::string_view name) {
    return empty ? std::string("{}") : std::string(name);
  };
  if (!hash.order.empty()) {
    out += "constexpr shell::PageEntry entries[] = {\n";
    for (std::size_t slot = 0; slot < hash.order.size(); ++slot) {
      const PageFile& f = pages.files[hash.order[slot]];
      out += "    {" + literal(f.path) + ", data_" + std::to_string(slot) + ", " + std::to_string(f.plain.size()) +
             "u},\n";
    }
    out += "};\n\n";
    out += "constexpr shell::Displacement displacements[] = {\n";
    for (const shell::Displacement& d : hash.displacements) {
      out += "    {" + std::to_string(d.d0) + "u, " + std::to_string(d.d1) + "u},\n";
    }
    out += "};\n\n";
  }
  if (!pages.script_hashes.empty()) {
    out += "constexpr shell::CspHash script_hashes[] = {\n";
    for (const std::string& h : pages.script_hashes) {
      out += "    {shell::CspHashKind::Script, " + literal(h) + "},\n";
    }
    out += "};\n\n";
  }

  out += "constinit const shell::PageTable table{\n";
  out += "    .hash = {.key = " + std::to_string(hash.key) +
         "ull, .displacements = " + span_or_empty(hash.order.empty(), "displacements") + "},\n";
  out += "    .entries = " + span_or_empty(hash.order.empty(), "entries") + ",\n";
  out += "    .script_hashes = " + span_or_empty(pages.script_hashes.empty(), "script_hashes") + ",\n";
  out += "    // No page has inline scripts: the per-page map is empty.\n";
  out += "    .page_hashes = {},\n";
  out += "};\n\n";
  out += "}  // namespace\n\n";
  out += "const shell::PageTable& embedded_page_table() noexcept { return table; }\n\n";
  out += "}  // namespace app_pages\n";
  return out;
}

}  // namespace pagetable
