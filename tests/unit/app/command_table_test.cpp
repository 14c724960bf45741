// The command table: exact names, arguments read in order, and the shell's refusals.
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/hooks.hpp"
#include "app_context.hpp"
#include "incoming_call/record.hpp"
#include "shell/testing/engine.hpp"

namespace {

// call points to the CurrentCall state registered by started_app, looked up after setup; it stays
// null if that lookup finds nothing.
struct Fixture {
  shell::testing::TestApp test;
  incoming_call::CurrentCall* call = nullptr;
};

// Builds the app with the command table as its handler and an empty shared CurrentCall as state.
// It then runs the application's setup, passing test_support::no_update_thread for the update
// thread.
Fixture started_app() {
  auto builder = shell::new_app_builder(nullptr);
  shell::set_command_handler(builder, app::dispatch_command);
  shell::manage_state(builder, std::make_shared<incoming_call::CurrentCall>());
  Fixture fixture{shell::testing::build_test_app(std::move(builder), test_support::app_context())};
  EXPECT_TRUE(app::setup_app(fixture.test.app, test_support::no_update_thread));
  fixture.call = shell::try_get_state<incoming_call::CurrentCall>(fixture.test.app);
  return fixture;
}

// An empty text means success, which lets the cases below write "" for a call that must succeed.
std::string failure(const shell::Result<shell::Json>& result) { return result ? "" : result.error().message; }

// incoming_call_window reads call first, then show, and reports the first failure. So {"call": 5}
// fails on call although show is missing too, and an argument array is blamed on call, the first
// key read.
TEST(CommandTable, reads_arguments_in_order_and_refuses_the_first_that_fails) {
  Fixture f = started_app();
  const shell::Json call = {{"callId", "c1"}, {"number", "+100"}};
  struct Case {
    const char* what;
    const char* command;
    shell::Json args;
    const char* error;  // "" for success
  } cases[] = {
      {"show false without call runs with no call", "incoming_call_window", {{"show", false}}, ""},
      {"call null runs with no call", "incoming_call_window", {{"call", nullptr}, {"show", false}}, ""},
      {"missing show is refused",
       "incoming_call_window",
       {{"call", call}},
       "invalid args `show` for command `incoming_call_window`: missing required key"},
      {"show of the wrong type is refused",
       "incoming_call_window",
       {{"call", call}, {"show", "yes"}},
       "invalid args `show` for command `incoming_call_window`: expected a boolean"},
      {"an invalid call fails first, before show",
       "incoming_call_window",
       {{"call", 5}},
       "invalid args `call` for command `incoming_call_window`: invalid type: integer `5`, expected struct "
       "IncomingCall"},
      {"arguments that are not an object", "incoming_call_window", shell::Json::array({1}),
       "invalid args `call` for command `incoming_call_window`: the arguments must be a JSON object"},
      {"missing action", "incoming_call_action", shell::Json::object(),
       "invalid args `action` for command `incoming_call_action`: missing required key"},
      {"null action is not a string",
       "incoming_call_action",
       {{"action", nullptr}},
       "invalid args `action` for command `incoming_call_action`: expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = shell::testing::invoke_command(f.test.app, "main", c.command, c.args);
    EXPECT_EQ(failure(result), c.error);
  }
}

TEST(CommandTable, a_refused_call_leaves_the_current_call_as_it_was) {
  Fixture f = started_app();
  shell::Json call = {{"callId", "c1"}, {"number", "+100"}};
  ASSERT_TRUE(
      shell::testing::invoke_command(f.test.app, "main", "incoming_call_window", {{"call", call}, {"show", false}}));
  // This call is refused for the missing show, and the stored call must still be c1 afterwards: a
  // refused call changes nothing.
  EXPECT_FALSE(shell::testing::invoke_command(f.test.app, "main", "incoming_call_window", {{"call", nullptr}}));
  auto current = shell::testing::invoke_command(f.test.app, "incoming-call", "current_incoming_call", {});
  ASSERT_TRUE(current);
  EXPECT_EQ((*current)["callId"], "c1");
}

// The page sends "state" and "app" as if they were the handler's own parameters. They must be
// ignored, so the answer is null, because no call was ever set, and not the forged record.
TEST(CommandTable, app_and_state_keys_and_extra_keys_from_the_page_are_ignored) {
  Fixture f = started_app();
  auto result =
      shell::testing::invoke_command(f.test.app, "incoming-call", "current_incoming_call",
                                     {{"state", {{"callId", "forged"}, {"number", "1"}}}, {"app", 1}, {"extra", true}});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_null());
}

// Only the exact name is found. For the empty name the expected message reads "command  not
// found", with two spaces.
TEST(CommandTable, names_are_matched_exactly) {
  Fixture f = started_app();
  for (const char* name : {"Current_incoming_call", "current_incoming_call ", "current-incoming-call", ""}) {
    SCOPED_TRACE(name);
    auto result = shell::testing::invoke_command(f.test.app, "incoming-call", name, shell::Json::object());
    EXPECT_EQ(failure(result), "command " + std::string(name) + " not found");
  }
}

// The call is sent with its keys out of order. The answer must follow the record's order (callId,
// number, name, avatar, queueName) and write the fields that were not sent as null.
TEST(CommandTable, answers_are_written_in_the_record_key_order) {
  Fixture f = started_app();
  shell::Json call = {{"number", "+100"}, {"callId", "c1"}, {"queueName", "Sales"}};
  ASSERT_TRUE(
      shell::testing::invoke_command(f.test.app, "main", "incoming_call_window", {{"call", call}, {"show", false}}));
  std::string body;
  auto window = shell::find_window(f.test.app, "incoming-call");
  // Dispatching a PageCommand directly hands back the raw response body, so the check sees the key
  // order as written rather than a parsed value.
  shell::PageCommand command(f.test.app, *window, "current_incoming_call", shell::Json::object(),
                             [&body](shell::IpcResponse response) { body = response.body; });
  ASSERT_TRUE(app::dispatch_command(command));
  EXPECT_EQ(body, R"({"callId":"c1","number":"+100","name":null,"avatar":null,"queueName":"Sales"})");
}

}  // namespace
