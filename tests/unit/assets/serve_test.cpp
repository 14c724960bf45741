// The serving rules of the app-page origin, media types, percent-decoding and decoder failures.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_pages/app_pages.hpp"
#include "generator.hpp"
#include "test_table.hpp"
#include "url/url.hpp"

namespace {

using assets_test::bytes_of;
using assets_test::OwnedTable;
using assets_test::read_tree;

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  // read_tree yields each front-end file's table path and bytes.
  for (auto& [p, bytes] : read_tree(FRONT_END_DIR)) {
    if (p == path) return bytes;
  }
  // ADD_FAILURE records the miss without stopping, and the empty vector then also fails the
  // caller's comparison.
  ADD_FAILURE() << "no " << path << " in the front-end directory";
  return {};
}

TEST(ServeEmbeddedPages, request_paths_map_to_table_paths) {
  const shell::EmbeddedAssets assets(app_pages::embedded_page_table());
  struct Case {
    std::string request;
    std::string served;  // table path
  };
  // As the cases show, the request is percent-decoded, given a leading "/" if it lacks one, has
  // one trailing "/" dropped, and is retried with ".html": "/desktop%2Dlauncher" decodes to
  // "/desktop-launcher", then matches "/desktop-launcher.html".
  const Case cases[] = {
      {"/incoming-call", "/incoming-call.html"},  // the ".html" retry
      {"/incoming-call.html", "/incoming-call.html"},
      {"/incoming-call/", "/incoming-call.html"},  // one trailing "/" dropped
      {"/incoming-call.html/", "/incoming-call.html"},
      {"incoming-call.html", "/incoming-call.html"},
      {"/desktop-launcher.html", "/desktop-launcher.html"},
      {"/desktop-launcher", "/desktop-launcher.html"},
      {"/%64esktop-launcher.html", "/desktop-launcher.html"},  // percent-decoded
      {"/desktop%2Dlauncher", "/desktop-launcher.html"},
  };
  for (const Case& c : cases) {
    const auto served = shell::serve_embedded_pages(assets, c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->bytes, file_bytes(c.served)) << c.request;
    EXPECT_EQ(served->mime_type, "text/html") << c.request;
  }
}

TEST(ServeEmbeddedPages, paths_outside_the_table_are_not_found) {
  const shell::EmbeddedAssets assets(app_pages::embedded_page_table());
  // Lookups are exact and case-sensitive: only one trailing "/" is dropped, queries are not
  // stripped, "../" is not resolved, "%" and "%zz" stay literal, and "%C0%AF" decodes to
  // replacement characters, not "/"; this table has no "/index.html", so "/" and "" find nothing.
  for (const char* request : {"/", "", "//", "/index.html", "/index", "/Incoming-call", "/incoming-call.html//",
                              "/incoming-call.HTML", "/%", "/%zz", "/assets", "/assets/", "/../incoming-call.html",
                              "/incoming-call.html?x=1", "/%C0%AFincoming-call.html"}) {
    EXPECT_FALSE(shell::serve_embedded_pages(assets, request)) << request;
  }
}

TEST(ServeEmbeddedPages, every_file_is_served_with_its_media_type) {
  const shell::EmbeddedAssets assets(app_pages::embedded_page_table());
  const std::pair<std::string_view, std::string_view> by_extension[] = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},  {".json", "application/json"},
      {".woff2", "font/woff2"}, {".svg", "image/svg+xml"},  {".png", "image/png"},
  };
  // Every file read from disk must come back byte for byte; files with other extensions are
  // checked for their bytes only.
  for (const auto& [path, plain] : read_tree(FRONT_END_DIR)) {
    const auto served = shell::serve_embedded_pages(assets, path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->bytes, plain) << path;
    for (const auto& [ext, mime] : by_extension) {
      if (path.ends_with(ext)) {
        EXPECT_EQ(served->mime_type, mime) << path;
      }
    }
  }
}

TEST(MediaType, signature_first_then_extension_without_case) {
  // The explicit length of 8 keeps the embedded NUL bytes that a plain literal would cut off.
  const std::string woff2 = std::string("wOF2\0\1\0\0", 8);
  // The eight-byte PNG signature, then other bytes.
  const std::string png = "\x89PNG\r\n\x1a\nrest";
  struct Case {
    std::string path;
    std::string content;
    std::string_view mime;
  };
  // The content signature wins over the extension; without one, the last extension decides without
  // regard to case, and ".map", no extension or a bare "html" name fall back to
  // application/octet-stream.
  const Case cases[] = {
      {"/a.woff2", woff2, "font/woff2"},
      {"/font.bin", woff2, "font/woff2"},  // the signature decides
      {"/a.css", woff2, "font/woff2"},
      {"/a.woff", "wOFFxxxx", "font/woff"},
      {"/logo", png, "image/png"},
      {"/A.HTML", "<!doctype html>", "text/html"},
      {"/a.Js", "export {}", "text/javascript"},
      {"/a.mjs", "export {}", "text/javascript"},
      {"/s.CSS", "body{}", "text/css"},
      {"/m.json", "{}", "application/json"},
      {"/i.svg", "<svg/>", "image/svg+xml"},
      {"/a.woff2", "not a font", "font/woff2"},  // extension when no signature
      {"/a.js.map", "{}", "application/octet-stream"},
      {"/README", "text", "application/octet-stream"},
      {"/html", "<p>", "application/octet-stream"},
      {"/empty.js", "", "text/javascript"},
  };
  for (const Case& c : cases) {
    // bytes_of turns the content into the byte form media_type_for takes.
    EXPECT_EQ(shell::media_type_for(c.path, bytes_of(c.content)), c.mime) << c.path;
  }
}

TEST(PercentDecode, decodes_bytes_and_replaces_invalid_utf8) {
  const std::string fffd = "\xef\xbf\xbd";
  // Valid escapes become raw bytes, malformed ones stay as typed, and invalid UTF-8 becomes
  // U+FFFD: in "a%%41" the first "%" is followed by "%4", not two hex digits, so it stays and
  // "%41" gives "A"; "%e2%82" is a valid but unfinished prefix and gets one replacement, while
  // "%c0" can never start a sequence, so each byte gets its own.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain/path.html", "plain/path.html"},
      {"%41%62c", "Abc"},
      {"%e2%82%AC", "\xe2\x82\xac"},         // euro sign, either hex case
      {"%F0%9F%98%80", "\xf0\x9f\x98\x80"},  // four bytes
      {"caf\xc3\xa9", "caf\xc3\xa9"},        // raw UTF-8 kept
      {"%", "%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"a%%41", "a%A"},  // not escapes: kept
      {"%2F", "/"},
      {"%00", std::string("\0", 1)},
      {"%ff", fffd},
      {"\xff", fffd},
      {"%e2%82", fffd},  // truncated sequence: one replacement
      {"%e2%82x", fffd + "x"},
      {"%c0%af", fffd + fffd},                      // overlong
      {"%ed%a0%80", fffd + fffd + fffd},            // surrogate
      {"%f4%90%80%80", fffd + fffd + fffd + fffd},  // above U+10FFFF
  };
  for (const auto& [in, out] : cases) {
    // Decoding comes before the UTF-8 check, so "%2F" really yields "/" and "%00" a NUL byte.
    EXPECT_EQ(url::percent_decode_utf8_lossy(in), out) << in;
  }
}

TEST(EmbeddedAssetsFailures, undecodable_entries_answer_none_like_missing_ones) {
  // Compressed with the generator's own function, so this entry matches what real tables hold.
  const auto good = pagetable::brotli_compress(bytes_of("<p>fine</p>"));
  // At least two bytes are needed so that dropping the last one still leaves a non-empty,
  // truncated stream.
  ASSERT_GT(good.size(), 1u);
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  auto trailing = good;
  trailing.push_back(0x00);
  // Each entry is path, stored bytes and plain size; 11 is the length of "<p>fine</p>".
  const auto owned = OwnedTable::from_stored({
      {"/good.html", good, 11},
      {"/garbage.html", bytes_of("this is not a brotli stream"), 100},
      {"/truncated.html", truncated, 11},
      {"/trailing.html", trailing, 11},
      {"/empty.html", {}, 0},
  });
  const shell::EmbeddedAssets assets(owned->table());
  EXPECT_EQ(assets.get("/good.html"), bytes_of("<p>fine</p>"));
  for (const char* path : {"/garbage.html", "/truncated.html", "/trailing.html", "/empty.html"}) {
    // find only locates the entry; get decompresses, and any decoding failure, including one extra
    // trailing byte, answers none.
    EXPECT_NE(assets.find(path), nullptr) << path;  // present, yet
    EXPECT_FALSE(assets.get(path)) << path;         // answers none
    EXPECT_FALSE(shell::serve_embedded_pages(assets, path)) << path;
  }
  // A failed entry does not disturb the next request.
  EXPECT_TRUE(shell::serve_embedded_pages(assets, "/good"));
}

TEST(EmbeddedAssets, a_wrong_size_hint_changes_nothing) {
  // 100,000 bytes, with every seventh byte taken from the alphabet so the data is not one repeated
  // byte.
  std::string big(100'000, 'a');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  const auto stored = pagetable::brotli_compress(bytes_of(big));
  // The same stored stream under four size hints: zero, too small, exact and three times too
  // large.
  const auto owned = OwnedTable::from_stored({
      {"/none", stored, 0},
      {"/small", stored, 10},
      {"/exact", stored, big.size()},
      {"/large", stored, big.size() * 3},
  });
  const shell::EmbeddedAssets assets(owned->table());
  for (const char* path : {"/none", "/small", "/exact", "/large"}) {
    // Every hint decompresses to the full 100,000 bytes.
    EXPECT_EQ(assets.get(path), bytes_of(big)) << path;
  }
}

TEST(EmbeddedAssetsFailures, an_empty_table_finds_nothing) {
  // A value-initialized PageTable has no entries.
  const shell::PageTable empty{};
  const shell::EmbeddedAssets assets(empty);
  EXPECT_FALSE(assets.get("/index.html"));
  EXPECT_FALSE(shell::serve_embedded_pages(assets, "/"));
  EXPECT_TRUE(assets.iter().empty());
  // csp_hashes gives nothing for a path that is not in the table.
  EXPECT_TRUE(assets.csp_hashes("/index.html").empty());
}

TEST(ServeEmbeddedPages, index_pages_and_the_root_fallback_when_a_table_has_them) {
  // from_plain compresses each text, giving a table that, unlike the embedded one, has index
  // pages.
  const auto owned = OwnedTable::from_plain({
      {"/index.html", "root"},
      {"/docs/index.html", "docs"},
      {"/caf\xc3\xa9.html", "cafe"},
      {"/a b.txt", "space"},
  });
  const shell::EmbeddedAssets assets(owned->table());
  // "/docs" and "/docs/" resolve to "/docs/index.html", escapes decode to the UTF-8 name or a
  // space, and an unknown path ends at "/index.html".
  const std::pair<const char*, std::string> cases[] = {
      {"/", "root"},           {"", "root"},         {"/docs", "docs"}, {"/docs/", "docs"}, {"/caf%C3%A9", "cafe"},
      {"/a%20b.txt", "space"}, {"/missing", "root"},  // the last retry is "/index.html"
  };
  for (const auto& [request, body] : cases) {
    const auto served = shell::serve_embedded_pages(assets, request);
    ASSERT_TRUE(served) << request;
    EXPECT_EQ(served->bytes, bytes_of(body)) << request;
  }
  // ".txt" content has no signature and is served as text/plain.
  EXPECT_EQ(shell::serve_embedded_pages(assets, "/a%20b.txt")->mime_type, "text/plain");
}

}  // namespace
