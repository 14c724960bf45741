// Page input under the shell's bounds: what is decided before the body is read, the size and
// depth limits, and which address a caller is checked by.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_acl/app_acl.hpp"
#include "granted_app.hpp"
#include "shell/app.hpp"
#include "shell/commands.hpp"
#include "shell/testing/engine.hpp"

namespace {

using shell::BoundedJson;
using shell::Json;
using shell::OrderedJson;

using shell_test::Fixture;
using shell_test::kGranted;

// Wraps `inner` in `levels` opening and closing brackets, so nested(2) is "[[1]]", two levels
// deep.
std::string nested(std::size_t levels, std::string_view inner = "1") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// Exactly kMaxJsonDepth levels parse and one more is TooDeep. An object counts as a level: "{a:"
// plus kMaxJsonDepth - 1 arrays totals kMaxJsonDepth.
TEST(BoundedJson, parses_within_the_depth_and_refuses_beyond_it) {
  struct Case {
    std::string text;
    BoundedJson::Status status;
  } cases[] = {
      {nested(shell::kMaxJsonDepth), BoundedJson::Status::Parsed},
      {nested(shell::kMaxJsonDepth + 1), BoundedJson::Status::TooDeep},
      {nested(200'000), BoundedJson::Status::TooDeep},
      // Objects count as arrays do; brackets inside strings do not count.
      {R"({"a":)" + nested(shell::kMaxJsonDepth - 1, R"("[[[[[[[[")") + "}", BoundedJson::Status::Parsed},
      {R"({"a":)" + nested(shell::kMaxJsonDepth) + "}", BoundedJson::Status::TooDeep},
      // Too deep is told apart from broken, also when the rest is missing.
      {std::string(500, '['), BoundedJson::Status::TooDeep},
      {std::string(5, '['), BoundedJson::Status::Invalid},
      {"{\"a\":1} trailing", BoundedJson::Status::Invalid},
      {"", BoundedJson::Status::Invalid},
      {"\"text\"", BoundedJson::Status::Parsed},
  };
  // The failure message shows only the first 60 characters, since some cases are 200,000 brackets
  // long.
  for (const Case& c : cases) {
    BoundedJson parsed = shell::parse_bounded_json(c.text);
    EXPECT_EQ(parsed.status, c.status) << c.text.substr(0, 60);
    // Every refused text leaves a null value, so no partial tree reaches a caller.
    if (parsed.status != BoundedJson::Status::Parsed) {
      EXPECT_TRUE(parsed.value.is_null());
    }
  }
  // The same keys and values written in another order compare equal to the plain parse.
  EXPECT_EQ(shell::parse_bounded_json(R"({"b":[1,{"c":null}],"a":"x"})").value,
            Json::parse(R"({"a":"x","b":[1,{"c":null}]})"));
}

// Encodes `text` as the JSON string a response body carries, so a becomes "a" with its quotes.
std::string json_text(const std::string& text) { return Json(text).dump(); }

TEST(PageInput, a_refused_call_is_answered_before_any_of_its_body_is_read) {
  Fixture f;
  std::string huge(shell::kMaxCommandBodyBytes * 2, 'x');
  for (std::optional<std::string> origin : {std::optional<std::string>(), std::optional<std::string>("null"),
                                            std::optional<std::string>("http://127.0.0.1:9999")}) {
    auto [response, asked] = f.send("show_notification", origin, huge);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, json_text("Command show_notification not allowed by ACL"));
    // `asked` stays empty only if read_body was never called, which shows the ACL refused before
    // reading.
    EXPECT_FALSE(asked.has_value()) << origin.value_or("no origin");
  }
  EXPECT_TRUE(f.runs.empty());
}

TEST(PageInput, a_refusal_names_a_long_command_by_a_short_prefix) {
  Fixture f;
  const std::string key64(64, 'k');
  struct Case {
    std::string command;
    std::string answer;
  } cases[] = {
      {"show_notification_x", "Command show_notification_x not allowed by ACL"},
      {key64, "Command " + key64 + " not allowed by ACL"},
      {std::string(4 * 1024 * 1024, 'k'), "Command " + key64 + "... (4194304 bytes) not allowed by ACL"},
  };
  // Commands up to 64 bytes are named whole. Longer ones are named by their first 64 bytes, "..."
  // and their size, here 4 * 1024 * 1024 = 4194304. The text is the same for the granted and the
  // ungranted origin.
  for (const Case& c : cases) {
    for (std::string origin : {std::string(kGranted), std::string("http://127.0.0.1:9999")}) {
      auto [response, asked] = f.send(c.command, origin, "{}");
      EXPECT_EQ(response.body, json_text(c.answer)) << c.command.size() << " bytes from " << origin;
    }
  }
}

TEST(PageInput, a_body_over_the_bound_is_answered_413_and_runs_nothing) {
  Fixture f;
  // The JSON plus kMaxCommandBodyBytes spaces is longer than the bound.
  std::string padding(shell::kMaxCommandBodyBytes, ' ');
  auto [response, asked] = f.send("show_notification", kGranted, R"({"title":"big"})" + padding);
  EXPECT_EQ(response.status, 413);
  EXPECT_EQ(response.body, json_text("the arguments of command show_notification are larger than 4 MiB"));
  // The shell asks the reader for exactly the bound, never the whole body.
  EXPECT_EQ(asked, shell::kMaxCommandBodyBytes);
  // One byte less than the bound still runs.
  std::string fits = R"({"title":"fits"})";
  // Pads the body to kMaxCommandBodyBytes bytes in total, JSON included.
  fits += std::string(shell::kMaxCommandBodyBytes - fits.size(), ' ');
  EXPECT_EQ(f.send("show_notification", kGranted, fits).first.status, 200);
  // Only the second call reached the handler; the 413 call added nothing to `runs`.
  EXPECT_EQ(f.runs, std::vector<std::string>{"show_notification fits"});
}

TEST(PageInput, arguments_nested_too_deep_are_refused_with_a_clear_text) {
  Fixture f;
  // The finding: a listen whose handler or target nests 200,000 levels deep.
  for (const std::string& body : {R"({"event":"a","handler":)" + nested(200'000) + "}",
                                  R"({"event":"a","handler":1,"target":)" + nested(200'000) + "}"}) {
    // Both bodies get the depth text and a 400, whichever argument holds the deep value.
    auto [response, asked] = f.send("plugin:event|listen", kGranted, body);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body,
              json_text("the arguments of command plugin:event|listen are nested more than 128 levels deep"));
  }
  // Within the bound, a deep value is read in place and refused by its reader.
  auto [response, asked] =
      f.send("plugin:event|listen", kGranted, R"({"event":"a","handler":)" + nested(shell::kMaxJsonDepth - 1) + "}");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body,
            json_text("invalid args `handler` for command `plugin:event|listen`: expected an unsigned integer"));
}

TEST(PageInput, the_frame_url_counts_only_as_a_same_origin_http_address) {
  Fixture f;
  std::string body = R"({"title":"t","body":"b"})";
  struct Case {
    std::string origin;
    std::optional<std::string> frame_url;
    bool allowed;
  } cases[] = {
      {kGranted, std::nullopt, true},
      {kGranted, std::string(kGranted) + "/app/page.html?q#f", true},
      // A blob: or about: document of the granted origin counts by that origin.
      {kGranted, "blob:" + std::string(kGranted) + "/6c1b0d5e-93a4-4d3c-9a55-3f1f8e3e8a01", true},
      {kGranted, "about:srcdoc", true},
      {kGranted, "data:text/html,hi", true},
      // Another origin's address does not replace the engine's Origin, nor lend its grant.
      {kGranted, "http://127.0.0.1:9999/page.html", true},
      {"http://127.0.0.1:9999", std::string(kGranted) + "/page.html", false},
      {"http://127.0.0.1:9999", "blob:" + std::string(kGranted) + "/x", false},
  };
  // Only the Origin decides. With kGranted as the Origin, every frame URL passes, including other
  // schemes and another port. With port 9999 as the Origin, a granted frame URL, even inside
  // blob:, does not lend its grant.
  for (const Case& c : cases) {
    auto [response, asked] = f.send("show_notification", c.origin, body, c.frame_url);
    // 200 means the handler answered; 400 is the ACL refusal.
    EXPECT_EQ(response.status, c.allowed ? 200 : 400) << c.origin << " " << c.frame_url.value_or("-");
  }
}

}  // namespace
