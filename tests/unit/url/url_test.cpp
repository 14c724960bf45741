// The parser's failure kinds and texts, origins, and the form-urlencoded helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

struct FailureCase {
  const char* input;
  url::ErrorKind kind;
  const char* text;
};

TEST(UrlFailures, each_failure_path_gives_its_kind_and_text) {
  const FailureCase cases[] = {
      {"https://user@/path", url::ErrorKind::EmptyHost, "empty host"},
      {"https://:443", url::ErrorKind::EmptyHost, "empty host"},
      {"https://\xE2\x80\x8D.example/", url::ErrorKind::IdnaError, "invalid international domain name"},
      {"https://example.com:65536/", url::ErrorKind::InvalidPort, "invalid port number"},
      {"https://example.com:8o/", url::ErrorKind::InvalidPort, "invalid port number"},
      {"https://1.2.3.256/", url::ErrorKind::InvalidIpv4Address, "invalid IPv4 address"},
      {"https://0x100000000/", url::ErrorKind::InvalidIpv4Address, "invalid IPv4 address"},
      {"https://[::1/", url::ErrorKind::InvalidIpv6Address, "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", url::ErrorKind::InvalidIpv6Address, "invalid IPv6 address"},
      {"https://exa%20mple.com/", url::ErrorKind::InvalidDomainCharacter, "invalid domain character"},
      {"sc://a<b/", url::ErrorKind::InvalidDomainCharacter, "invalid domain character"},
      {"/desktop-login", url::ErrorKind::RelativeUrlWithoutBase, "relative URL without a base"},
      {"", url::ErrorKind::RelativeUrlWithoutBase, "relative URL without a base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = url::Url::parse(c.input);
    ASSERT_FALSE(u.has_value()) << u->href();
    EXPECT_EQ(u.error(), c.kind);
    EXPECT_EQ(url::to_string(u.error()), c.text);
  }
}

TEST(UrlFailures, input_over_4_gb_is_overflow) {
  // A view of more than 4 GB over a small buffer: the parser refuses before reading it.
  const char byte = 'a';
  std::string_view huge(&byte, std::size_t{1} << 32 | 1);
  auto u = url::Url::parse(huge);
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error(), url::ErrorKind::Overflow);
  EXPECT_EQ(url::to_string(u.error()), "URLs more than 4 GB are not supported");
}

TEST(UrlParse, invalid_utf8_reads_as_replacement_character) {
  auto u = url::Url::parse(
      "https://example.com/a\xFF"
      "b?\xC3");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->pathname(), "/a%EF%BF%BDb");
  EXPECT_EQ(u->query(), "%EF%BF%BD");
}

TEST(UrlParse, components_and_ports) {
  auto u = url::Url::parse("HTTPS://User:Pw@EXAMPLE.com:443/a/./b/../c?x=1#f");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->href(), "https://User:Pw@example.com/a/c?x=1#f");
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_TRUE(u->is_special());
  EXPECT_EQ(u->port_number(), std::nullopt);
  EXPECT_EQ(u->port_or_known_default(), 443);
  EXPECT_EQ(u->query(), "x=1");
  EXPECT_EQ(u->fragment(), "f");
  EXPECT_FALSE(u->has_opaque_path());

  auto deep = url::Url::parse("ririvurezi://AUTH/callback/");
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(deep->hostname(), "AUTH");  // a non-special scheme keeps the host's case
  EXPECT_EQ(deep->query(), std::nullopt);
  EXPECT_EQ(deep->port_or_known_default(), std::nullopt);
}

// Code points whose UTS #46 status changed in recent Unicode versions: each must give the
// host of what the current mapping data maps it to.
TEST(UrlIdna, newer_mappings_match_their_targets) {
  const std::pair<const char*, const char*> cases[] = {
      {"\u04C0", "\u04CF"},
      {"\u10A0", "\u2D00"},
      {"\u10C5", "\u2D25"},
      {"\u1E9E", "\u00DF"},
      {"\u2183", "\u2184"},
      {"\U0002F868", "\u36FC"},
      {"\U0002F874", "\u5F53"},
      {"\U0002F91F", "\U000243AB"},
      {"\U0002F95F", "\u7AEE"},
      {"\U0002F9BF", "\u45D7"},
      {"a\u180Eb", "ab"},
      {"a\u206Ab\u206F", "ab"},
      {"\u2132", "\u214E"},
      {"a\u115F\u1160b", "ab"},
      {"a\u3164\uFFA0b", "ab"},
      {"a\u17B4\u17B5b", "ab"},
      {"a\u2061\u2063b", "ab"},
      {"a\U0001D173\U0001D17Ab", "ab"},
      // A composition that Unicode 16.0 added.
      {"\U000105D2\u0307", "\U000105C9"},
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(from);
    auto a = url::Url::parse(std::string("https://") + from + ".example/");
    auto b = url::Url::parse(std::string("https://") + to + ".example/");
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(a->hostname(), b->hostname());
  }
}

// A forbidden domain code point fails the host wherever it stands: beside code points that
// are mapped, ignored or valid, and when a mapping produces it.
TEST(UrlIdna, forbidden_code_points_fail_beside_remapped_ones) {
  std::vector<std::string> inputs = {"http:\u1E9E" + std::string(1, '\0') + "w", "http://\u1E9E%00",
                                     "https://a%E2%81%AA%00.com/"};
  const char* neighbours[] = {"\u1E9E", "\u00AD", "\u206A", "\uFF21", "\u2132", "\u00E9", "\u10A0", "a"};
  const char* forbidden[] = {"%00", "%01", "%1F", "%20", "%23", "%25", "%2F", "%3A", "%3C",
                             "%3E", "%3F", "%40", "%5B", "%5C", "%5D", "%5E", "%7C", "%7F"};
  for (const char* neighbour : neighbours) {
    for (const char* code_point : forbidden) {
      inputs.push_back(std::string("https://") + neighbour + code_point + "x.example/");
      inputs.push_back(std::string("https://x.") + code_point + neighbour + "/");
    }
  }
  // Full-width forms that map to a forbidden code point.
  for (const char* mapped : {"\uFF03", "\uFF05", "\uFF0F", "\uFF1A", "\uFF1C", "\uFF1F", "\uFF20", "\uFF3C"})
    inputs.push_back(std::string("https://\u00E9") + mapped + "x/");
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    auto u = url::Url::parse(input);
    ASSERT_FALSE(u.has_value()) << u->href();
    EXPECT_EQ(url::to_string(u.error()), "invalid domain character");
  }
}

// Labels of any length: Punycode has no limit of its own, and a label's "xn--" form decodes
// back to the label.
TEST(UrlIdna, long_labels_encode_and_decode) {
  std::u32string label;
  for (char32_t i = 0; i < 20000; ++i) label.push_back(i % 3 == 0 ? U'a' + i % 26 : 0x4E00 + (i * 7919) % 20000);
  std::string utf8;
  for (char32_t c : label) {
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else {
      utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  auto u = url::Url::parse("https://" + utf8 + "/");
  ASSERT_TRUE(u.has_value()) << url::to_string(u.error());
  const std::string ace = u->hostname();
  ASSERT_EQ(ace.rfind("xn--", 0), 0u);
  auto again = url::Url::parse(u->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->hostname(), ace);
  // Beside a non-ASCII label the "xn--" label is decoded and checked, and stays as it is.
  auto checked = url::Url::parse("https://" + ace + ".\u00E9/");
  ASSERT_TRUE(checked.has_value()) << url::to_string(checked.error());
  EXPECT_EQ(checked->hostname(), ace + ".xn--9ca");
  // A code point that Unicode 17.0 assigned.
  auto recent = url::Url::parse("https://\U00032931/");
  ASSERT_TRUE(recent.has_value());
  EXPECT_EQ(recent->hostname(), "xn--982o");
  // Known Punycode: RFC 3492's Chinese sample.
  auto sample = url::Url::parse("https://\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587/");
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->hostname(), "xn--ihqwcrb4cv8a8dqg056pqjye");
}

// CheckBidi (RFC 5893, for every label once one label is right-to-left) and CheckJoiners
// (RFC 5892 ContextJ): hosts with their ASCII form, or nullptr for a failure.
TEST(UrlIdna, bidi_and_joiner_rules) {
  const std::pair<const char*, const char*> cases[] = {
      {"\u05D0\u05D1.com", "xn--4dbc.com"},
      {"a\u05D0.com", nullptr},         // a left-to-right label with R
      {"1.\u05D0", nullptr},            // a label starting with EN in a bidi domain
      {"\u05D01", "xn--1-zhc"},         // R label ending with EN
      {"\u05D0\u0661\u0031", nullptr},  // EN and AN together
      {"\u05D0\u0300", "xn--ksa35l"},   // trailing NSM
      {"\u0627-", nullptr},             // R label ending with ES
      {"\u0627.a1", "xn--mgb.a1"},
      {"\u0627.1a", nullptr},
      {"\u05D0.\u0661", nullptr},                              // AN may not start a label
      {"\u0915\u094D\u200C\u0937", "xn--11b2ezcs70k"},         // ZWNJ after a virama
      {"\u0915\u094D\u200D\u0937", "xn--11b2ezcw70k"},         // ZWJ after a virama
      {"\u0915\u200D\u0937", nullptr},                         // ZWJ without one
      {"\u0628\u200C\u0628", "xn--ngba799q"},                  // ZWNJ between dual-joining letters
      {"\u0628\u064B\u200C\u064B\u0628", "xn--ngba8ha8704a"},  // ... across transparent marks
      {"\u0628\u200C\u0627", "xn--mgbb899q"},
      {"\u0627\u200C\u0628", nullptr},  // right-joining before it
      {"\u0628\u200C", nullptr},        // nothing after it
      {"a\u200Cb", nullptr},
  };
  for (const auto& [host, ascii] : cases) {
    SCOPED_TRACE(host);
    auto u = url::Url::parse(std::string("https://") + host + "/");
    if (ascii == nullptr) {
      ASSERT_FALSE(u.has_value()) << u->href();
      EXPECT_EQ(url::to_string(u.error()), "invalid international domain name");
    } else {
      ASSERT_TRUE(u.has_value()) << url::to_string(u.error());
      EXPECT_EQ(u->hostname(), ascii);
    }
  }
}

url::Origin origin_of(const char* input) {
  auto u = url::Url::parse(input);
  EXPECT_TRUE(u.has_value()) << input;
  return u ? u->origin() : url::Origin();
}

TEST(UrlOrigin, same_origin_compares_scheme_host_and_port) {
  EXPECT_EQ(origin_of("https://example.com:443/x"), origin_of("https://user:pw@EXAMPLE.com/y?q"));
  EXPECT_EQ(origin_of("https://example.com:8443/").serialize(), "https://example.com:8443");
  EXPECT_EQ(origin_of("blob:https://example.com/uuid"), origin_of("https://example.com/"));
  EXPECT_NE(origin_of("http://example.com/"), origin_of("https://example.com/"));
  EXPECT_NE(origin_of("https://example.com:8443/"), origin_of("https://example.com/"));
  EXPECT_NE(origin_of("https://example.com/"), origin_of("https://www.example.com/"));
  EXPECT_EQ(url::Origin::tuple("https", "example.com", 443), origin_of("https://example.com/"));
}

TEST(UrlOrigin, opaque_origins_equal_only_their_copies) {
  url::Origin a = origin_of("ririvurezi://auth/callback");
  url::Origin copy = a;
  EXPECT_TRUE(a.is_opaque());
  EXPECT_EQ(a.serialize(), "null");
  EXPECT_EQ(a, copy);
  EXPECT_NE(a, origin_of("ririvurezi://auth/callback"));
  EXPECT_NE(origin_of("file:///tmp/x"), origin_of("file:///tmp/x"));
}

TEST(FormUrlencoded, parses_pairs_as_the_browser_does) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(url::parse_form_urlencoded("code=a%20b+c&&x&error=%2B&=v&code=%FF"),
            (Pairs{{"code", "a b c"}, {"x", ""}, {"error", "+"}, {"", "v"}, {"code", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(url::parse_form_urlencoded(""), Pairs{});
  EXPECT_EQ(url::parse_form_urlencoded("a=b=c&%zz"), (Pairs{{"a", "b=c"}, {"%zz", ""}}));
}

TEST(FormUrlencoded, serializes_with_plus_and_upper_case_hex) {
  EXPECT_EQ(url::serialize_form_urlencoded({{"code", "a b"}, {"error", "~*-._!'é"}}),
            "code=a+b&error=%7E*-._%21%27%C3%A9");
  EXPECT_EQ(url::serialize_form_urlencoded({}), "");
  EXPECT_EQ(url::serialize_form_urlencoded({{"", ""}, {"", ""}}), "=&=");
}

TEST(PercentDecode, decodes_escapes_to_bytes_and_keeps_stray_percent_signs) {
  EXPECT_EQ(url::percent_decode("%41%e2%82%ac%zz%4"), std::string("A\xE2\x82\xAC%zz%4"));
  EXPECT_EQ(url::percent_decode("%00"), std::string(1, '\0'));
}

}  // namespace
