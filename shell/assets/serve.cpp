// The serving rules of the app-page origin: request path to table path, and media types.
#include "shell/assets.hpp"

#include <array>
#include <cstring>

#include "url/url.hpp"

namespace shell {
namespace {

// Only the text side is folded: ASCII capitals in `text` become lower case, while `suffix` is
// compared exactly as written, so every suffix passed in must already be lower case. Example:
// "LOGO.PNG" matches ".png", but nothing ever matches ".PNG". Bytes outside A–Z compare unchanged.
bool iequals_suffix(std::string_view text, std::string_view suffix) noexcept {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The size check runs before memcmp, so short content is never read past its end. For example, an
// empty file, or three bytes tested against the eight-byte PNG signature, simply answers false.
bool starts_with(std::span<const std::uint8_t> content, std::string_view magic, std::size_t at = 0) noexcept {
  return content.size() >= at + magic.size() && std::memcmp(content.data() + at, magic.data(), magic.size()) == 0;
}

struct Signature {
  std::string_view magic;
  std::string_view mime;
};

// Binary formats whose first bytes name them. Text formats have no signature and go by
// their extension.
constexpr std::array<Signature, 8> signatures{{
    {"wOF2", "font/woff2"},
    {"wOFF", "font/woff"},
    {"OTTO", "font/otf"},
    {std::string_view("\x00\x01\x00\x00\x00", 5), "font/ttf"},
    {"\x89PNG\r\n\x1a\n", "image/png"},
    {"\xff\xd8\xff", "image/jpeg"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
}};

struct Extension {
  std::string_view suffix;
  std::string_view mime;
};

constexpr std::array<Extension, 16> extensions{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain"},
}};

}  // namespace

// Signatures win over extensions, so a file named "x.png" that holds JPEG bytes is labelled
// image/jpeg. The extension table is consulted only when no signature matches.
std::string_view media_type_for(std::string_view path, std::span<const std::uint8_t> content) {
  for (const Signature& s : signatures) {
    if (starts_with(content, s.magic)) return s.mime;
  }
  // A WebP file has "RIFF" at offset 0, a four-byte size, and then "WEBP" at offset 8. Because of
  // the size field in between, it cannot be expressed as a plain prefix in the signature table.
  if (starts_with(content, "RIFF") && starts_with(content, "WEBP", 8)) return "image/webp";
  for (const Extension& e : extensions) {
    if (iequals_suffix(path, e.suffix)) return e.mime;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_embedded_pages(const AssetProvider& assets, std::string_view request_path) {
  std::string_view raw = request_path;
  // Only one trailing slash is dropped, so "docs/" becomes "docs" and is then found through the
  // "/docs/index.html" candidate.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = url::percent_decode_utf8_lossy(raw);
  // Decoding runs first, so a leading "%2F" counts as a slash too. Exactly one leading slash is
  // removed, which means "/about" becomes "about" and each candidate below starts with a single
  // "/".
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // For "about" the tries are "/about", "/about.html", "/about/index.html" and finally
  // "/index.html". The last try means any unknown route answers with the root page whenever that
  // page exists.
  const std::string candidates[] = {
      "/" + path,
      "/" + path + ".html",
      "/" + path + "/index.html",
      "/index.html",
  };
  for (const std::string& candidate : candidates) {
    // Each try decompresses the entry afresh. A missing entry and a corrupt stream both return
    // none, and either one moves on to the next candidate.
    if (auto bytes = assets.get(candidate)) {
      // The type comes from the candidate that matched, not the request, so "/about" served from
      // "/about.html" is sent as text/html.
      const std::string_view mime = media_type_for(candidate, *bytes);
      return ServedAsset{std::move(*bytes), std::string(mime)};
    }
  }
  return std::nullopt;
}

}  // namespace shell
