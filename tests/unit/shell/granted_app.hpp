// An application over the testing engine with the application's real access rules, for the
// shell's request path.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_acl/app_acl.hpp"
#include "shell/app.hpp"
#include "shell/commands.hpp"
#include "shell/detail/app_core.hpp"
#include "shell/testing/engine.hpp"

namespace shell_test {

using shell::OrderedJson;

inline constexpr const char* kGranted = "http://127.0.0.1:8080";

// An application with the real grants: "main" with the web-app capability for kGranted.
struct Fixture {
  shell::testing::TestApp test;
  std::vector<std::string> runs;  // commands that reached the application
  std::optional<shell::Window> main;
  std::optional<shell::Window> incoming;  // with the build-time grants of its local page

  Fixture() : test(build()) {
    shell::acl::Capability web_app{"web-app",
                                   "",
                                   {"main"},
                                   {},
                                   true,
                                   {std::string(kGranted) + "/*"},
                                   {"core:event:allow-listen", "core:event:allow-unlisten", "allow-show-notification"}};
    EXPECT_TRUE(shell::grant_capability(test.app, web_app));
    shell::WindowOptions options;
    options.label = "main";
    main = *shell::new_webview_window(test.app, options);
    options.label = "incoming-call";
    incoming = *shell::new_webview_window(test.app, options);
  }

  shell::testing::TestApp build() {
    shell::AppBuilder builder = shell::new_app_builder(nullptr);
    shell::set_command_handler(builder, [this](shell::PageCommand& command) {
      auto title = shell::read_command_arg<std::string>(command, "title");
      if (!title) return shell::answer_command(command, std::unexpected(title.error())), true;
      runs.push_back(command.name() + " " + *title);
      shell::answer_command(command, OrderedJson(nullptr));
      return true;
    });
    shell::Context context = shell::testing::make_test_context();
    auto manifests = app_acl::manifests();
    auto resolved = app_acl::build_time_access(manifests);
    context.access_checker = shell::acl::create_access_checker(std::move(manifests), std::move(resolved));
    return shell::testing::build_test_app(std::move(builder), std::move(context));
  }

  // Sends one request as the engine would; answers the response and how many body bytes the
  // shell asked for (none: the body was never touched).
  std::pair<shell::IpcResponse, std::optional<std::size_t>> send(std::string command, std::optional<std::string> origin,
                                                                 std::string body,
                                                                 std::optional<std::string> frame_url = {}) {
    shell::IpcRequest request;
    request.window = main->id();
    request.command = std::move(command);
    request.origin = std::move(origin);
    request.frame_url = std::move(frame_url);
    std::optional<std::size_t> asked;
    request.read_body = [&asked, reader = shell::body_in_memory(std::move(body))](std::size_t limit) {
      asked = limit;
      return reader(limit);
    };
    shell::IpcResponse response{0, ""};
    test.app.core().on_ipc_request(std::move(request), [&response](shell::IpcResponse r) { response = std::move(r); });
    test.engine->drain();
    return {response, asked};
  }
};

}  // namespace shell_test
