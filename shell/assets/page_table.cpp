// Look-ups in the constant page table: the path hash, the single-probe slot and the
// brotli decoding of a found entry.
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace shell {
namespace {

constexpr std::uint64_t mix64(std::uint64_t z) noexcept {
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ULL;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return z;
}

// Reads up to eight bytes little-endian, so the hash is the same on every byte order.
std::uint64_t load_le(const char* p, std::size_t n) noexcept {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) {
    w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  return w;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::uint64_t page_path_hash(std::uint64_t key, std::string_view path) noexcept {
  std::uint64_t h = key ^ (0x9e3779b97f4a7c15ULL * (path.size() + 1));
  std::size_t i = 0;
  for (; i + 8 <= path.size(); i += 8) {
    h = mix64(h ^ load_le(path.data() + i, 8));
  }
  h = mix64(h ^ load_le(path.data() + i, path.size() - i));
  return mix64(h ^ (key >> 32 | key << 32));
}

PathHashParts perfect_hash_parts(std::uint64_t key, std::string_view path) noexcept {
  // 22 + 21 + 21 bits of one hash. With f1 below 2^21 and d0 below 2^32 the displaced
  // sum stays below 2^54, so nothing wraps.
  const std::uint64_t h = page_path_hash(key, path);
  return {h >> 42, (h >> 21) & 0x1fffff, h & 0x1fffff};
}

std::size_t displaced_slot(const PathHashParts& parts, const Displacement& d, std::size_t count) noexcept {
  return static_cast<std::size_t>((parts.f1 * d.d0 + parts.f2 + d.d1) % count);
}

std::optional<std::size_t> perfect_hash_slot(const PerfectHash& hash, std::size_t count,
                                             std::string_view path) noexcept {
  if (hash.displacements.empty() || count == 0) {
    return std::nullopt;
  }
  const PathHashParts parts = perfect_hash_parts(hash.key, path);
  return displaced_slot(parts, hash.displacements[parts.g % hash.displacements.size()], count);
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored,
                                                           std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  // Without a hint: text compresses about three to four times; start there and double
  // when short. One byte more than the hint lets the decoder finish in the same call.
  out.resize(size_hint != 0 ? size_hint + 1 : std::max<std::size_t>(stored.size() * 4, 1024));
  std::size_t avail_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t avail_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) {
          return std::nullopt;  // stray bytes after the stream
        }
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input is given
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

void EmbeddedAssets::prepare(AppHandle&) {}

const PageEntry* EmbeddedAssets::find(std::string_view path) const noexcept {
  const auto slot = perfect_hash_slot(table_.hash, table_.entries.size(), path);
  if (!slot) {
    return nullptr;
  }
  const PageEntry& entry = table_.entries[*slot];
  return entry.path == path ? &entry : nullptr;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view path) const {
  const PageEntry* entry = find(path);
  if (entry == nullptr) {
    return std::nullopt;
  }
  return brotli_decompress(entry->data, entry->plain_size);
}

std::span<const PageEntry> EmbeddedAssets::iter() const { return table_.entries; }

std::vector<CspHash> EmbeddedAssets::csp_hashes(std::string_view page_path) const {
  std::vector<CspHash> out(table_.script_hashes.begin(), table_.script_hashes.end());
  const PageCspMap& map = table_.page_hashes;
  if (const auto slot = perfect_hash_slot(map.hash, map.entries.size(), page_path)) {
    const PageCspHashes& page = map.entries[*slot];
    if (page.path == page_path) {
      out.insert(out.end(), page.hashes.begin(), page.hashes.end());
    }
  }
  return out;
}

}  // namespace shell
