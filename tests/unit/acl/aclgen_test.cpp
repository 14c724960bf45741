// The generator of the application's access tables: what it refuses, and that every value
// reaches the tables byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "generator.hpp"

namespace {

const std::string kCommands = R"({"commands": ["incoming_call_action", "open_sign_in"]})";
const std::string kCapability = R"({
  "identifier": "incoming-call", "description": "the call page",
  "windows": ["incoming-call"], "webviews": [], "local": true, "remote": [],
  "permissions": ["allow-incoming-call-action", "core:event:allow-listen"]
})";

std::string generated_or_error(const std::string& commands, const std::string& capability) {
  auto out = aclgen::generate({"commands.json", commands}, {"capability.json", capability});
  return out ? *out : "error: " + out.error();
}

TEST(AclGenerator, writes_every_list_and_value_in_the_order_given) {
  const std::string out = generated_or_error(kCommands, kCapability);
  for (const char* expected : {
           R"(std::array<std::string_view, 2> kAppCommands{"incoming_call_action", "open_sign_in", };)",
           R"(std::array<std::string_view, 1> kWindows{"incoming-call", };)",
           R"(std::array<std::string_view, 0> kWebviews{};)",
           R"(std::array<std::string_view, 0> kRemoteUrls{};)",
           R"(kPermissions{"allow-incoming-call-action", "core:event:allow-listen", };)",
           "    \"incoming-call\",\n    \"the call page\",\n    kWindows,\n    kWebviews,\n    true,\n",
           "from commands.json and capability.json",
       }) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }
}

TEST(AclGenerator, escapes_quotes_backslashes_and_control_characters) {
  std::string capability = kCapability;
  capability.replace(capability.find("the call page"), 13, R"(say \"hi\" \\ now\n??=)");
  const std::string out = generated_or_error(kCommands, capability);
  EXPECT_NE(out.find(R"("say \"hi\" \\ now\012\077\077=")"), std::string::npos) << out;
}

TEST(AclGenerator, refuses_malformed_files_naming_the_file_and_key) {
  struct Case {
    std::string commands;
    std::string capability;
    std::string error;
  };
  auto with = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const Case cases[] = {
      {"{", kCapability, "commands.json: not valid JSON"},
      {"[]", kCapability, "commands.json: must hold a JSON object"},
      {"{}", kCapability, "commands.json: 'commands' must be an array of strings"},
      {R"({"commands": [1]})", kCapability, "commands.json: 'commands' must be an array of strings"},
      {R"({"commands": ["Open"]})", kCapability, "commands.json: 'commands' entry 'Open' is not valid here"},
      {R"({"commands": ["_x"]})", kCapability, "commands.json: 'commands' entry '_x' is not valid here"},
      {kCommands, with(kCapability, R"("identifier": "incoming-call",)", ""),
       "capability.json: 'identifier' must be a string"},
      {kCommands, with(kCapability, R"("local": true)", R"("local": "yes")"),
       "capability.json: 'local' must be true or false"},
      {kCommands, with(kCapability, R"("windows": ["incoming-call"])", R"("windows": "incoming-call")"),
       "capability.json: 'windows' must be an array of strings"},
      {kCommands, with(kCapability, R"("remote": [])", R"("remote": ["https://a b"])"),
       "capability.json: 'remote' entry 'https://a b' is not valid here"},
      {kCommands, with(kCapability, "core:event:allow-listen", "core event"),
       "capability.json: 'permissions' entry 'core event' is not valid here"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(generated_or_error(c.commands, c.capability), "error: " + c.error);
  }
}

}  // namespace
