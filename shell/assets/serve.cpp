// The serving rules of the app-page origin: request path to table path, and media types.
#include "shell/assets.hpp"

#include <array>
#include <cstring>

namespace shell {
namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when it is invalid; `bad` is then the
// length of the maximal invalid subpart, which becomes one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        len = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        len = 3;
        if (b0 == 0xe0) lo = 0xa0;
        if (b0 == 0xed) hi = 0x9f;  // no surrogates
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        len = 4;
        if (b0 == 0xf0) lo = 0x90;
        if (b0 == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return 0;
        const unsigned char b = byte(i + k);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xbf);
        if (!ok) return 0;
        bad = k + 1;
    }
    return len;
}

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

bool starts_with(std::span<const std::uint8_t> content, std::string_view magic,
                 std::size_t at = 0) noexcept {
    return content.size() >= at + magic.size() &&
           std::memcmp(content.data() + at, magic.data(), magic.size()) == 0;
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

std::string percent_decode_utf8_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }

    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence(bytes, i, bad);
        if (len != 0) {
            out.append(bytes, i, len);
            i += len;
        } else {
            out.append("\xef\xbf\xbd");
            i += bad;
        }
    }
    return out;
}

std::string_view media_type_for(std::string_view path, std::span<const std::uint8_t> content) {
    for (const Signature& s : signatures) {
        if (starts_with(content, s.magic)) return s.mime;
    }
    if (starts_with(content, "RIFF") && starts_with(content, "WEBP", 8)) return "image/webp";
    for (const Extension& e : extensions) {
        if (iequals_suffix(path, e.suffix)) return e.mime;
    }
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_embedded_pages(const AssetProvider& assets,
                                                std::string_view request_path) {
    std::string_view raw = request_path;
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode_utf8_lossy(raw);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    const std::string candidates[] = {
        "/" + path,
        "/" + path + ".html",
        "/" + path + "/index.html",
        "/index.html",
    };
    for (const std::string& candidate : candidates) {
        if (auto bytes = assets.get(candidate)) {
            const std::string_view mime = media_type_for(candidate, *bytes);
            return ServedAsset{std::move(*bytes), std::string(mime)};
        }
    }
    return std::nullopt;
}

}  // namespace shell
