// The embedded page table and the asset provider the built-in scheme serves from.
//
// Engine-independent: nothing here includes GTK or WebKit. The table itself is constant
// data generated at build time (target `app_pages`); everything in it is a plain aggregate
// of spans and string views, so a generated table is constant-initialised and costs no
// start-up work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class AppHandle;

// One file of the front-end directory: its path ("/" + relative path, "/" between folder
// names, compared byte for byte) and its bytes as one brotli stream. `plain_size` is the
// decompressed size the build measured, used only to size the output buffer once; the
// stream alone decides what a look-up answers (0: unknown).
struct PageEntry {
  std::string_view path;
  std::span<const std::uint8_t> data;
  std::size_t plain_size = 0;
};

// One displacement pair of the perfect hash.
struct Displacement {
  std::uint32_t d0;
  std::uint32_t d1;
};

enum class CspHashKind { Script, Style };

// A content-security-policy hash source, e.g. "'sha256-<Base64 digest>'".
struct CspHash {
  CspHashKind kind;
  std::string_view source;
};

// The inline-script hashes of one page.
struct PageCspHashes {
  std::string_view path;
  std::span<const CspHash> hashes;
};

// Perfect-hash parameters: `key` seeds the path hash, `displacements` holds one pair per
// bucket. An empty list means an empty map: every look-up misses.
struct PerfectHash {
  std::uint64_t key = 0;
  std::span<const Displacement> displacements;
};

// Map from a page's path to its inline-script hashes, in the slot order of `hash`.
struct PageCspMap {
  PerfectHash hash;
  std::span<const PageCspHashes> entries;
};

// The whole table. `entries` are stored in the slot order of `hash`.
struct PageTable {
  PerfectHash hash;
  std::span<const PageEntry> entries;
  std::span<const CspHash> script_hashes;
  PageCspMap page_hashes;
};

// Keyed 64-bit hash of a path's bytes; the same function at build time and at run time.
std::uint64_t page_path_hash(std::uint64_t key, std::string_view path) noexcept;

// The three parts of a path's hash: `g` chooses the displacement pair, `f1` and `f2` are
// displaced by it.
struct PathHashParts {
  std::uint64_t g;
  std::uint64_t f1;
  std::uint64_t f2;
};
PathHashParts perfect_hash_parts(std::uint64_t key, std::string_view path) noexcept;

// (f1 * d0 + f2 + d1) mod count, without overflow. `count` must not be 0.
std::size_t displaced_slot(const PathHashParts& parts, const Displacement& d, std::size_t count) noexcept;

// The one candidate slot of `path` among `count` slots, or none when the hash has no
// displacement pairs or `count` is 0. Callers compare the path stored in that slot; there
// is never a second probe.
std::optional<std::size_t> perfect_hash_slot(const PerfectHash& hash, std::size_t count,
                                             std::string_view path) noexcept;

// Decompresses one brotli stream into a new buffer. None when the bytes are not exactly one
// complete, valid stream (corrupt, truncated, or followed by stray bytes).
// `size_hint` is the expected size (0: unknown); a wrong hint costs only a reallocation.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored,
                                                           std::size_t size_hint = 0);

// What the built-in scheme reads its pages from. Implementations are immutable after
// construction and may be used from any thread at the same time.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;

  // Called once by the shell when the application is built; the embedded table needs no
  // preparation.
  virtual void prepare(AppHandle& app) = 0;

  // The decompressed bytes of the entry with exactly `path` (leading "/" included), or
  // none. Every call decompresses again into a buffer owned by the caller.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;

  // Every entry in stored order, with its stored (compressed) bytes. The span lives as
  // long as the provider.
  virtual std::span<const PageEntry> iter() const = 0;

  // The global script hashes followed by those recorded for `page_path`.
  virtual std::vector<CspHash> csp_hashes(std::string_view page_path) const = 0;
};

// The provider over a constant page table. Holds a reference: the table must outlive it
// (generated tables live for the whole process).
class EmbeddedAssets final : public AssetProvider {
 public:
  explicit EmbeddedAssets(const PageTable& table) noexcept : table_(table) {}
  explicit EmbeddedAssets(PageTable&&) = delete;  // would refer to a temporary

  void prepare(AppHandle& app) override;
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
  std::span<const PageEntry> iter() const override;
  std::vector<CspHash> csp_hashes(std::string_view page_path) const override;

  // The entry with exactly `path`, without decompressing it.
  const PageEntry* find(std::string_view path) const noexcept;

 private:
  const PageTable& table_;
};

struct ServedAsset {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
};

// Answers one request path of the app-page origin (query and fragment already removed):
// drops one trailing "/", percent-decodes as UTF-8, maps "" to "index.html", then tries
// "/p", "/p.html", "/p/index.html" and "/index.html" in that order. None means not found.
// No content security policy and no caching: the bytes are passed on as decompressed.
std::optional<ServedAsset> serve_embedded_pages(const AssetProvider& assets, std::string_view request_path);

// Media type of a served file: the content's signature first (fonts, images), else the
// extension of `path`, compared without regard to case; "application/octet-stream" when
// neither is known.
std::string_view media_type_for(std::string_view path, std::span<const std::uint8_t> content);

}  // namespace shell
