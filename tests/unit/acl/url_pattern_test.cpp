/*
 * Tests UrlPattern, which parses a pattern written as a URL and matches parsed url::Url addresses
 * against it. The match table pairs patterns with addresses: scheme, host and port must be equal,
 * while path, query and fragment are compared against the pattern, where '*' stands for any text.
 * A second table lists patterns that parse() refuses, each with the message it must give.
 */
#include <gtest/gtest.h>

#include "shell/acl.hpp"
#include "url/url.hpp"

namespace {

using shell::acl::UrlPattern;

// One row of the table: whether address is expected to match pattern. Both strings must parse.
struct MatchCase {
  const char* pattern;
  const char* address;
  bool matches;
};

const MatchCase kMatchCases[] = {
    // Any path, query and fragment of the origin.
    {"https://app.example.com/*", "https://app.example.com/", true},
    {"https://app.example.com/*", "https://app.example.com", true},
    {"https://app.example.com/*", "https://app.example.com/a/b/c.html", true},
    {"https://app.example.com/*", "https://app.example.com/x?y=1&z=/2", true},
    {"https://app.example.com/*", "https://app.example.com/x#frag/ment", true},
    {"https://app.example.com/*", "https://APP.Example.com:443/x", true},
    {"https://app.example.com/*", "https://user:pw@app.example.com/x", true},
    // Scheme, host and port exactly; no prefix matching on the text.
    {"https://app.example.com/*", "https://app.example.com.evil.test/", false},
    {"https://app.example.com/*", "https://app.example.com@evil.test/", false},
    {"https://app.example.com/*", "https://evil.test/https://app.example.com/", false},
    {"https://app.example.com/*", "https://sub.app.example.com/", false},
    {"https://app.example.com/*", "https://app.example.co/", false},
    {"https://app.example.com/*", "http://app.example.com/", false},
    {"https://app.example.com/*", "wss://app.example.com/", false},
    {"https://app.example.com/*", "https://app.example.com:444/x", false},
    {"https://app.example.com:8443/*", "https://app.example.com:8443/x", true},
    {"https://app.example.com:8443/*", "https://app.example.com/x", false},
    {"http://127.0.0.1:8765/*", "http://127.0.0.1:8765/index.html?a#b", true},
    {"http://127.0.0.1:8765/*", "http://127.0.0.1:8766/", false},
    {"http://127.0.0.1:8765/*", "http://localhost:8765/", false},
    // A pattern with a path covers only that subtree; '*' crosses '/'.
    {"https://example.com/app/*", "https://example.com/app/", true},
    {"https://example.com/app/*", "https://example.com/app/deep/er?q", true},
    {"https://example.com/app/*", "https://example.com/app", false},
    {"https://example.com/app/*", "https://example.com/application/", false},
    {"https://example.com/app/*", "https://example.com/other/app/", false},
    {"https://example.com/app/*", "https://example.com/app/../secret", false},
    {"https://example.com/*.html", "https://example.com/a/b.html", true},
    {"https://example.com/*.html", "https://example.com/a/b.htm", false},
    {"https://example.com/exact", "https://example.com/exact", true},
    {"https://example.com/exact", "https://example.com/exact/more", false},
    // A query or fragment in the pattern is matched too.
    {"https://example.com/*?mode=*", "https://example.com/x?mode=a", true},
    {"https://example.com/*?mode=*", "https://example.com/x?other=a", false},
    {"https://example.com/*#top", "https://example.com/x#top", true},
    {"https://example.com/*#top", "https://example.com/x#bottom", false},
};

// An ASSERT stops at the first row whose pattern or address fails to parse, so a broken row cannot
// pass silently as a non-match.
TEST(UrlPattern, matches_addresses_by_their_parsed_parts) {
  for (const auto& c : kMatchCases) {
    auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
    auto address = url::Url::parse(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(pattern->matches(*address), c.matches) << c.pattern << " vs " << c.address;
  }
}

// text() returns the pattern exactly as written; the resolve tests read the web-app pattern back
// through it.
TEST(UrlPattern, keeps_its_text) {
  auto pattern = UrlPattern::parse("https://app.example.com/*");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->text(), "https://app.example.com/*");
}

// Each message is "invalid URL pattern '<text>': " followed by the reason. The reason is either a
// parse error of the URL itself or one of the pattern rules: a scheme with a host, no '*' in the
// host, and no user information.
TEST(UrlPattern, refuses_patterns_it_cannot_match_safely) {
  struct Case {
    const char* pattern;
    const char* message;
  };
  const Case cases[] = {
      {"", "invalid URL pattern '': relative URL without a base"},
      {"/*", "invalid URL pattern '/*': relative URL without a base"},
      {"https://exa mple.com/*", "invalid URL pattern 'https://exa mple.com/*': invalid domain character"},
      {"https://example.com:99999/*", "invalid URL pattern 'https://example.com:99999/*': invalid port number"},
      {"mailto:someone@example.com",
       "invalid URL pattern 'mailto:someone@example.com': a pattern needs a scheme with a host"},
      {"file:///tmp/*", "invalid URL pattern 'file:///tmp/*': a pattern needs a scheme with a host"},
      {"https://*.example.com/*",
       "invalid URL pattern 'https://*.example.com/*': wildcards are not supported in the host"},
      {"https://user@example.com/*",
       "invalid URL pattern 'https://user@example.com/*': a pattern cannot carry user information"},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_FALSE(pattern) << c.pattern;
    EXPECT_EQ(pattern.error().message, c.message);
  }
}

}  // namespace
