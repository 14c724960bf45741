// The event protocol's page commands (keys in shell/event_protocol.hpp): opening a document's
// event channel, registering and dropping its listeners, its acknowledgements, and sending
// events from a page.
#include "shell/app.hpp"
#include "shell/commands.hpp"
#include "shell/detail/app_core.hpp"
#include "shell/event_protocol.hpp"

namespace shell {

namespace {

// An absent target or kind "Any" gives the default target; otherwise only a string label is looked
// at, so any other kind with a label still yields a label target.
Result<EventTarget> read_target(const PageCommand& command) {
  auto target = read_command_arg<std::optional<JsonView>>(command, "target");
  if (!target) return std::unexpected(target.error());
  if (!*target) return EventTarget{};
  const Json& value = *target->value();
  if (!value.is_object() || !value.contains("kind") || !value["kind"].is_string()) {
    return fail(detail::arg_error(command.name(), "target", "expected an object with a string `kind`"));
  }
  std::string kind = value["kind"];
  if (kind == "Any") return EventTarget{};
  if (value.contains("label") && value["label"].is_string()) {
    const auto& label = value["label"].get_ref<const std::string&>();
    // Target labels share the event-name length bound but not its character rule.
    if (label.size() > kMaxEventNameBytes) {
      return fail(detail::arg_error(command.name(), "target",
                                    "labels may be at most " + std::to_string(kMaxEventNameBytes) + " bytes long"));
    }
    return EventTarget{EventTarget::Kind::Label, label};
  }
  return fail(detail::arg_error(command.name(), "target", "expected kind `Any` or a `label`"));
}

// A missing payload is sent as JSON null, so every delivered line carries a payload field.
OrderedJson payload_of(const std::optional<JsonView>& payload) {
  return payload ? OrderedJson(**payload) : OrderedJson(nullptr);
}

// Only an unsigned JSON integer passes: 3 is accepted, while -1 and 3.5 are refused.
Result<std::uint64_t> read_id(const PageCommand& command, std::string_view key) {
  auto value = read_command_arg<JsonView>(command, key);
  if (!value) return std::unexpected(value.error());
  const Json& number = **value;
  if (!number.is_number_unsigned()) return fail(detail::arg_error(command.name(), key, "expected an unsigned integer"));
  return number.get<std::uint64_t>();
}

// Event names are letters, digits, "-", "/", ":" and "_" (their length is checked apart).
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Bytes are checked one by one, so any non-ASCII byte, such as part of a UTF-8 letter, makes the
  // name invalid.
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> read_event(const PageCommand& command) {
  auto event = read_command_arg<std::string>(command, "event");
  if (!event) return event;
  // Characters are checked before length, so a long name with a bad character reports the
  // character error.
  if (!valid_event_name(*event)) {
    return fail(detail::arg_error(command.name(), "event",
                                  "event names may contain only letters, digits, `-`, `/`, `:` and `_`"));
  }
  if (event->size() > kMaxEventNameBytes) {
    return fail(detail::arg_error(command.name(), "event",
                                  "event names may be at most " + std::to_string(kMaxEventNameBytes) + " bytes long"));
  }
  return event;
}

}  // namespace

// Each command captures the core by reference, so the core must outlive the registered commands.
// Every handler answers once: either with the first argument error met, or with the hub's result.
void install_event_commands(AppCore& core) {
  using namespace event_protocol;
  // Answered with the channel itself: a stream that stays open while the document lives.
  core.add_builtin_command(std::string(kChannelCommand),
                           [&core](PageCommand& command) { core.event_hub().open_channel(command); });
  // The "channel" argument is the channel's token, matched together with the caller's window id,
  // so a page can register listeners only on a channel of its own window.
  core.add_builtin_command(std::string(kListenCommand), [&core](PageCommand& command) {
    auto event = read_event(command);
    if (!event) return command.answer(std::unexpected(event.error()));
    auto target = read_target(command);
    if (!target) return command.answer(std::unexpected(target.error()));
    auto handler = read_id(command, "handler");
    if (!handler) return command.answer(std::unexpected(handler.error()));
    auto channel = read_command_arg<std::string>(command, "channel");
    if (!channel) return command.answer(std::unexpected(channel.error()));
    auto id = core.event_hub().listen(*event, *target, command.window().id(), *channel, *handler);
    // The listener id is answered so the page can later pass it to unlisten as "eventId".
    command.answer(id ? Result<OrderedJson>(OrderedJson(*id)) : std::unexpected(id.error()));
  });
  core.add_builtin_command(std::string(kUnlistenCommand), [&core](PageCommand& command) {
    auto event = read_event(command);
    if (!event) return command.answer(std::unexpected(event.error()));
    auto id = read_id(command, "eventId");
    if (!id) return command.answer(std::unexpected(id.error()));
    auto channel = read_command_arg<std::string>(command, "channel");
    if (!channel) return command.answer(std::unexpected(channel.error()));
    // The hub's answer is ignored: removing an unknown or already removed listener still answers
    // null.
    core.event_hub().unlisten(*event, *id, command.window().id(), *channel);
    command.answer(OrderedJson(nullptr));
  });
  // The page's bridge says how many bytes of its event channel it has read, in all.
  core.add_builtin_command(std::string(kAckCommand), [&core](PageCommand& command) {
    auto channel = read_command_arg<std::string>(command, "channel");
    if (!channel) return command.answer(std::unexpected(channel.error()));
    // "read" is the running total of bytes read on the channel, not the count since the last
    // acknowledgement.
    auto read = read_id(command, "read");
    if (!read) return command.answer(std::unexpected(read.error()));
    auto done = core.event_hub().acknowledge(command.window().id(), *channel, *read);
    command.answer(done ? Result<OrderedJson>(nullptr) : std::unexpected(done.error()));
  });
  core.add_builtin_command(std::string(kEmitCommand), [&core](PageCommand& command) {
    auto event = read_event(command);
    if (!event) return command.answer(std::unexpected(event.error()));
    auto payload = read_command_arg<std::optional<JsonView>>(command, "payload");
    if (!payload) return command.answer(std::unexpected(payload.error()));
    // No label: the event reaches every listener of that name, whatever its target.
    auto sent = core.event_hub().emit(*event, std::nullopt, payload_of(*payload));
    command.answer(sent ? Result<OrderedJson>(nullptr) : std::unexpected(sent.error()));
  });
  core.add_builtin_command(std::string(kEmitToCommand), [&core](PageCommand& command) {
    auto target = read_target(command);
    if (!target) return command.answer(std::unexpected(target.error()));
    auto event = read_event(command);
    if (!event) return command.answer(std::unexpected(event.error()));
    auto payload = read_command_arg<std::optional<JsonView>>(command, "payload");
    if (!payload) return command.answer(std::unexpected(payload.error()));
    std::optional<std::string> label;
    // A target of kind Any leaves the label empty, so emitTo then behaves like emit.
    if (target->kind == EventTarget::Kind::Label) label = target->label;
    auto sent = core.event_hub().emit(*event, label, payload_of(*payload));
    command.answer(sent ? Result<OrderedJson>(nullptr) : std::unexpected(sent.error()));
  });
}

}  // namespace shell
