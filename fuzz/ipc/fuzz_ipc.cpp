// Fuzzes page commands as they arrive from a web view: the request decoder and access check
// (AppCore::on_ipc_request with the application's access rules), the shell's own commands,
// event sending, and the argument reader.
//
//   CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -DVARNU_FUZZ=ON
//   cmake --build build-fuzz --target fuzz_ipc
//   build-fuzz/fuzz/ipc/fuzz_ipc -max_total_time=60 fuzz/ipc/corpus
//
// Input: one control byte, then command key, origin, frame URL and body separated by '\n'
// (missing fields are empty). The control byte picks the window, whether origin and frame URL
// are sent at all, and may replace them with addresses that the grants cover, so that inputs
// get past the access check too.
//
// Checked on every input: every request is answered exactly once, with 200 and a JSON value
// or 400 and a JSON string; a request without a usable Origin is refused with the fixed text
// and runs nothing; the reader answers none for a missing optional key.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app_acl/app_acl.hpp"
#include "shell/app.hpp"
#include "shell/commands.hpp"
#include "shell/detail/app_core.hpp"
#include "shell/testing/engine.hpp"

namespace {

using shell::Json;
using shell::OrderedJson;

constexpr std::string_view kGrantedOrigin = "http://127.0.0.1:8080";

int handler_runs = 0;

// The application's command handler in miniature: synchronous commands with its argument kinds.
bool dispatch_command(shell::PageCommand& command) {
  const std::string& name = command.name();
  if (name == "incoming_call_window") {
    auto call = shell::read_command_arg<std::optional<shell::JsonView>>(command, "call");
    if (!call) return shell::answer_command(command, std::unexpected(call.error())), true;
    auto show = shell::read_command_arg<bool>(command, "show");
    if (!show) return shell::answer_command(command, std::unexpected(show.error())), true;
    ++handler_runs;
    shell::answer_command(command, OrderedJson(nullptr));
    return true;
  }
  if (name == "show_notification") {
    auto title = shell::read_command_arg<std::string>(command, "title");
    if (!title) return shell::answer_command(command, std::unexpected(title.error())), true;
    auto tag = shell::read_command_arg<std::optional<std::string>>(command, "tag");
    if (!tag) return shell::answer_command(command, std::unexpected(tag.error())), true;
    ++handler_runs;
    // Echoes page text back: the answer must stay valid JSON whatever the bytes.
    shell::answer_command(command, OrderedJson{{"title", *title}, {"tag", tag->value_or("")}});
    return true;
  }
  if (name == "current_incoming_call") {
    ++handler_runs;
    shell::answer_command(command, OrderedJson(nullptr));
    return true;
  }
  return false;
}

struct Fixture {
  shell::testing::TestApp test;
  shell::Window main;
  shell::Window incoming;
};

Fixture& fixture() {
  static Fixture* made = [] {
    shell::AppBuilder builder = shell::new_app_builder(nullptr);
    shell::set_command_handler(builder, dispatch_command);
    shell::Context context = shell::testing::make_test_context();
    auto manifests = app_acl::manifests();
    auto resolved = app_acl::build_time_access(manifests);
    context.access_checker = shell::acl::create_access_checker(std::move(manifests), std::move(resolved));
    auto test = shell::testing::build_test_app(std::move(builder), std::move(context));
    shell::acl::Capability web_app{"web-app",
                                   "",
                                   {"main"},
                                   {},
                                   true,
                                   {std::string(kGrantedOrigin) + "/*"},
                                   {"core:event:allow-listen", "core:event:allow-unlisten", "core:app:allow-version",
                                    "allow-show-notification", "allow-incoming-call-window"}};
    if (!shell::grant_capability(test.app, web_app)) std::abort();
    shell::WindowOptions options;
    options.label = "main";
    auto main = shell::new_webview_window(test.app, options);
    options.label = "incoming-call";
    auto incoming = shell::new_webview_window(test.app, options);
    if (!main || !incoming) std::abort();
    return new Fixture{test, *main, *incoming};
  }();
  return *made;
}

std::vector<std::string_view> split(std::string_view input, std::size_t count) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < count) {
    std::size_t at = input.find('\n');
    if (at == std::string_view::npos) break;
    fields.push_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  fields.push_back(input);
  fields.resize(count);
  return fields;
}

void check_response(const shell::IpcResponse& response) {
  if (response.status != 200 && response.status != 400 && response.status != 413) std::abort();
  Json value = Json::parse(response.body, nullptr, false);
  if (value.is_discarded()) std::abort();
  if (response.status != 200 && !value.is_string()) std::abort();
}

void fuzz_request(Fixture& f, std::uint8_t control, const std::vector<std::string_view>& fields) {
  shell::IpcRequest request;
  request.window = (control & 1) ? f.incoming.id() : f.main.id();
  request.command = std::string(fields[0]);
  switch ((control >> 1) & 3) {
    case 0:
      break;  // no Origin header
    case 1:
      request.origin = std::string(fields[1]);
      break;
    case 2:
      request.origin = "app://localhost";
      break;
    case 3:
      request.origin = std::string(kGrantedOrigin);
      break;
  }
  if (control & 8)
    request.frame_url = (control & 16) ? std::string(kGrantedOrigin) + std::string(fields[2]) : std::string(fields[2]);
  request.read_body = shell::body_in_memory(std::string(fields[3]));

  bool unusable_origin = !request.origin || request.origin->empty() || *request.origin == "null";
  int runs_before = handler_runs;
  int answers = 0;
  shell::IpcResponse last;
  f.test.app.core().on_ipc_request(request, [&](shell::IpcResponse response) {
    ++answers;
    last = std::move(response);
  });
  // Every command here answers before returning.
  if (answers != 1) std::abort();
  check_response(last);
  if (unusable_origin) {
    if (handler_runs != runs_before) std::abort();
    // A key that is not UTF-8 reaches the page with U+FFFD in place of the bad bytes.
    std::string refusal =
        Json(shell::acl::refusal_text(request.command)).dump(-1, ' ', false, Json::error_handler_t::replace);
    if (last.status != 400 || last.body != refusal) std::abort();
  }
}

void fuzz_reader(Fixture& f, std::string_view key, std::string_view body) {
  shell::BoundedJson parsed = shell::parse_bounded_json(body);
  Json args = std::move(parsed.value);
  if (parsed.status != shell::BoundedJson::Status::Parsed && !args.is_null()) std::abort();
  bool missing = !args.is_object() || !args.contains(key);
  shell::PageCommand command(f.test.app, f.main, "fuzz", std::move(args), [](shell::IpcResponse) {});
  auto text = shell::read_command_arg<std::string>(command, key);
  auto flag = shell::read_command_arg<bool>(command, key);
  auto optional = shell::read_command_arg<std::optional<std::string>>(command, key);
  if (missing && (text || flag)) std::abort();
  if (missing && command.args().is_object() && (!optional || optional->has_value())) std::abort();
  if (text && (!optional || *optional != *text)) std::abort();
  if (!text && !flag && !optional && text.error().message.empty()) std::abort();
}

void fuzz_event(Fixture& f, std::uint8_t control, std::string_view event, std::string_view body) {
  shell::BoundedJson parsed = shell::parse_bounded_json(body);
  Json payload = std::move(parsed.value);
  if (parsed.status != shell::BoundedJson::Status::Parsed) payload = std::string(body);  // raw text, possibly not UTF-8
  std::optional<std::string> label;
  if (control & 32) label = (control & 64) ? "incoming-call" : "main";
  (void)f.test.app.core().event_hub().emit(event, label, OrderedJson(payload));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Fixture& f = fixture();
  std::uint8_t control = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto fields = split(rest, 4);

  fuzz_request(f, control, fields);
  fuzz_reader(f, fields[0], fields[3]);
  if (control & 128) fuzz_event(f, control, fields[0], fields[3]);

  // Nothing may pile up from one input to the next.
  for (const shell::Window* window : {&f.main, &f.incoming}) {
    f.test.app.core().event_hub().forget_window(window->id());
  }
  for (const char* label : {"main", "incoming-call"}) {
    if (auto* record = f.test.engine->window(label)) record->evaluated.clear();
  }
  f.test.events->clear();
  f.test.engine->drain();
  return 0;
}
