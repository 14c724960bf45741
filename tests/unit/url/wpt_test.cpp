// Runs the Web Platform Tests' URL data (parsing, setters, IDNA, percent-encoding) against
// the parser. Every case must pass: a failing case is a parser bug.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "url/url.hpp"

namespace {

using nlohmann::json;

// Some inputs hold lone surrogates (\uD900), which a page's string carries but UTF-8
// cannot: the browser hands them to the URL parser as U+FFFD, and so does the loader.
std::string replace_lone_surrogates(const std::string& text) {
  auto unit_at = [&](size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::strtol(text.substr(i + 2, 4).c_str(), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    const long unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long next = unit_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Adding 11, plus the loop's increment, moves past both six-character escapes.
        out.append(text, i, 12);  // a pair
        i += 11;
      } else {
        out += "\\uFFFD";
        // Adding 5, plus the loop's increment, skips the six characters of the lone escape.
        i += 5;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A low surrogate reaching this branch has no high surrogate before it, because a valid pair
      // was consumed whole above.
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 2);  // any other escape, an escaped backslash too
      ++i;
    }
  }
  return out;
}

// Test data missing from the repository fails the test that needs it.
json load(const std::string& name) {
  // A missing file throws, which fails the test that asked for it rather than letting it pass with
  // no cases.
  std::ifstream in(std::string(WPT_URL_DIR) + "/" + name);
  if (!in) throw std::runtime_error("cannot read test data " + std::string(WPT_URL_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  // Lone surrogates are replaced in the raw text before the JSON parser sees the escapes.
  return json::parse(replace_lone_surrogates(text.str()));
}

// Maps a WPT attribute name to the matching accessor. An unknown name records a failure and
// returns an empty string so the loop can go on.
std::string getter(const url::Url& u, const std::string& name) {
  if (name == "href") return u.href();
  if (name == "protocol") return u.protocol();
  if (name == "username") return u.username();
  if (name == "password") return u.password();
  if (name == "host") return u.host();
  if (name == "hostname") return u.hostname();
  if (name == "port") return u.port();
  if (name == "pathname") return u.pathname();
  if (name == "search") return u.search();
  if (name == "hash") return u.hash();
  if (name == "origin") return u.origin().serialize();
  ADD_FAILURE() << "unknown attribute " << name;
  return {};
}

// Setter results are not checked here. Each test judges the setter only by the getters afterwards.
void set(url::Url& u, const std::string& name, std::string_view value) {
  if (name == "href") {
    u.set_href(value);
  } else if (name == "protocol") {
    u.set_protocol(value);
  } else if (name == "username") {
    u.set_username(value);
  } else if (name == "password") {
    u.set_password(value);
  } else if (name == "host") {
    u.set_host(value);
  } else if (name == "hostname") {
    u.set_hostname(value);
  } else if (name == "port") {
    u.set_port(value);
  } else if (name == "pathname") {
    u.set_pathname(value);
  } else if (name == "search") {
    u.set_search(value);
  } else if (name == "hash") {
    u.set_hash(value);
  } else {
    ADD_FAILURE() << "unknown setter " << name;
  }
}

// origin is left out because not every case has it, so it is compared separately.
const char* kComponents[] = {"href",     "protocol", "username", "password", "host",
                             "hostname", "port",     "pathname", "search",   "hash"};

TEST(WptUrl, urltestdata_parses_every_case_as_expected) {
  int cases = 0;
  for (const auto& t : load("urltestdata.json")) {
    // Only object entries are cases. Other entries are skipped and not counted.
    if (!t.is_object()) continue;
    ++cases;
    const std::string input = t["input"];
    const bool has_base = !t["base"].is_null();
    SCOPED_TRACE("input <" + input + "> base <" + (has_base ? t["base"].get<std::string>() : "") + ">");

    std::optional<url::Url> base;
    if (has_base) {
      auto b = url::Url::parse(t["base"].get<std::string>());
      ASSERT_TRUE(b.has_value()) << "the base must parse";
      base = *b;
    }
    // When a base is present it must parse first, and the input is resolved against it. Otherwise
    // the input is parsed with a null base.
    auto u = url::Url::parse(input, base ? &*base : nullptr);
    // A failure case only requires that parsing fails. The error kind is not compared.
    if (t.value("failure", false)) {
      EXPECT_FALSE(u.has_value()) << "parsed as " << (u ? u->href() : "");
      continue;
    }
    ASSERT_TRUE(u.has_value()) << "failed with " << url::to_string(u.error());
    for (const char* name : kComponents) {
      EXPECT_EQ(getter(*u, name), t[name].get<std::string>()) << name;
    }
    if (t.contains("origin") && !t["origin"].is_null()) {
      EXPECT_EQ(u->origin().serialize(), t["origin"].get<std::string>()) << "origin";
    }
    // The query goes through parse_form_urlencoded and then serialize_form_urlencoded. A missing
    // query counts as empty.
    if (t.contains("searchParams")) {
      EXPECT_EQ(url::serialize_form_urlencoded(url::parse_form_urlencoded(u->query().value_or(""))),
                t["searchParams"].get<std::string>())
          << "searchParams";
    }

    // The serialisation parses back to itself.
    auto again = url::Url::parse(u->href());
    // The href of every parsed URL must parse again and serialize to the same text.
    ASSERT_TRUE(again.has_value()) << "href does not parse again";
    EXPECT_EQ(again->href(), u->href());
  }
  // The count has a floor so that a truncated or wrong data file cannot pass with few or no cases.
  EXPECT_GT(cases, 800);
}

TEST(WptUrl, setters_tests_give_the_expected_components) {
  const json data = load("setters_tests.json");
  for (const auto& [attribute, list] : data.items()) {
    // Apart from "comment", each top-level key is an attribute name, and its list holds that
    // setter's cases.
    if (attribute == "comment") continue;
    for (const auto& t : list) {
      const std::string href = t["href"];
      const std::string value = t["new_value"];
      SCOPED_TRACE("set " + attribute + " of <" + href + "> to <" + value + ">");
      auto u = url::Url::parse(href);
      ASSERT_TRUE(u.has_value());
      set(*u, attribute, value);
      // Only the components listed under "expected" are compared.
      for (const auto& [name, expected] : t["expected"].items()) {
        EXPECT_EQ(getter(*u, name), expected.get<std::string>()) << name;
      }
    }
  }
}

TEST(WptUrl, toascii_maps_hosts_as_expected) {
  for (const auto& t : load("toascii.json")) {
    if (!t.is_object()) continue;
    const std::string input = t["input"];
    SCOPED_TRACE("host <" + input + ">");
    auto u = url::Url::parse("https://" + input + "/x");
    if (t["output"].is_null()) {
      EXPECT_FALSE(u.has_value()) << "parsed as " << (u ? u->href() : "");
    } else {
      const std::string output = t["output"];
      EXPECT_TRUE(u.has_value()) << "failed with " << url::to_string(u.error());
      if (u) {
        EXPECT_EQ(u->host(), output);
        EXPECT_EQ(u->hostname(), output);
        EXPECT_EQ(u->pathname(), "/x");
        EXPECT_EQ(u->href(), "https://" + output + "/x");
      }
    }
    for (const char* attribute : {"host", "hostname"}) {
      auto v = url::Url::parse("https://x/x");
      ASSERT_TRUE(v.has_value());
      set(*v, attribute, input);
      // When the expected output is null, the setter must leave the host as "x".
      EXPECT_EQ(getter(*v, attribute), t["output"].is_null() ? "x" : t["output"].get<std::string>())
          << "setter " << attribute;
    }
  }
}

// UTS #46 cases through the host parser, as the WPT runner does: a host must come out as
// the expected output, or fail when there is none.
TEST(WptUrl, idna_test_v2_cases_give_their_output_or_fail) {
  int cases = 0;
  for (const auto& t : load("IdnaTestV2.json")) {
    if (!t.is_object()) continue;
    const std::string input = t["input"];
    if (input.empty()) continue;  // an empty host is another failure of the URL parser
    ++cases;
    SCOPED_TRACE("host <" + input + ">" + (t.contains("comment") ? " " + t["comment"].get<std::string>() : ""));
    auto u = url::Url::parse("https://" + input + "/x");
    if (t["output"].is_null()) {
      EXPECT_FALSE(u.has_value()) << "parsed as " << (u ? u->href() : "");
      continue;
    }
    const std::string output = t["output"];
    ASSERT_TRUE(u.has_value()) << "failed with " << url::to_string(u.error());
    EXPECT_EQ(u->host(), output);
    EXPECT_EQ(u->hostname(), output);
    EXPECT_EQ(u->pathname(), "/x");
    EXPECT_EQ(u->href(), "https://" + output + "/x");
  }
  // The floor counts only the cases actually run, so skipped entries and empty inputs do not help
  // reach it.
  EXPECT_GT(cases, 2000);
}

// Only the UTF-8 column applies: the parser always encodes queries as UTF-8.
TEST(WptUrl, percent_encoding_of_query_and_fragment_is_utf8) {
  for (const auto& t : load("percent-encoding.json")) {
    if (!t.is_object()) continue;
    const std::string input = t["input"];
    // Only the "utf-8" column is read.
    const std::string output = t["output"]["utf-8"];
    SCOPED_TRACE("input <" + input + ">");
    // The same input fills both the query and the fragment, and both must encode to the same
    // output.
    auto u = url::Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->search(), "?" + output);
    EXPECT_EQ(u->hash(), "#" + output);
  }
}

}  // namespace
