// Events per document: a listener belongs to the document (event channel) that registered it.
#include <gtest/gtest.h>

#include <future>

#include "granted_app.hpp"
#include "shell/detail/bridge.hpp"
#include "shell/event_protocol.hpp"

namespace {

using shell::Json;
using shell::OrderedJson;
using shell::testing::PageChannel;
using shell_test::Fixture;
using shell_test::kGranted;

// The payloads of the events a document received, in order.
std::vector<Json> payloads(const PageChannel& channel) {
  // Collects message.payload from each received line, the line shape checked in the first test
  // below.
  std::vector<Json> out;
  for (const Json& line : channel.received()) out.push_back(line["message"]["payload"]);
  return out;
}

// Opens one channel and adds one listener with handler 7. A single event reaches it as one line
// carrying the handler number and a message with the event name, the listener's id and the
// payload.
TEST(PageEvents, a_document_receives_its_own_listeners_events_through_its_channel) {
  Fixture f;
  auto page = shell::testing::open_event_channel(f.test.app, "main", kGranted);
  ASSERT_TRUE(page) << page.error().message;
  auto id = shell::testing::listen_on(f.test.app, "main", *page, "ping", 7, nullptr, kGranted);
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(shell::send_event_to_label(f.test.app, "main", "ping", OrderedJson{{"n", 1}}));
  ASSERT_EQ(page->received().size(), 1U);
  EXPECT_EQ(page->received()[0],
            (Json{{"handler", 7}, {"message", {{"event", "ping"}, {"id", *id}, {"payload", {{"n", 1}}}}}}));
}

// Ending the stream stands for the document going away. The registry then drops the document's
// channel and listeners at once, not on the next send.
TEST(PageEvents, listeners_go_at_once_with_their_document_and_a_later_document_never_gets_them) {
  Fixture f;
  auto first = *shell::testing::open_event_channel(f.test.app, "main", kGranted);
  ASSERT_TRUE(shell::testing::listen_on(f.test.app, "main", first, "incoming-call:action", 1, nullptr, kGranted));
  first.stream->end();  // navigated away, reloaded or its frame removed
  EXPECT_EQ(f.test.app.core().event_hub().registry().channel_count(), 0U);
  EXPECT_TRUE(f.test.app.core().event_hub().registry().recipients("incoming-call:action", "main").empty());

  // The next document, even of the same origin and with the same callback numbers, hears only
  // what it subscribed to itself.
  auto second = *shell::testing::open_event_channel(f.test.app, "main", kGranted);
  // The send still succeeds even though no listener receives it.
  ASSERT_TRUE(shell::send_event_to_label(f.test.app, "main", "incoming-call:action", OrderedJson{{"callId", "c1"}}));
  EXPECT_TRUE(second.received().empty());
  // Nor can it register on the channel of the document that went.
  auto late = shell::testing::listen_on(f.test.app, "main", first, "incoming-call:action", 1, nullptr, kGranted);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "the page's event channel is closed");
}

// Channels belong to a window. A listen or unlisten sent from another window that names a channel
// it does not own is refused, so only the call page receives the event.
TEST(PageEvents, a_channel_is_named_only_in_its_own_window_and_only_by_its_document) {
  Fixture f;
  auto call_page = *shell::testing::open_event_channel(f.test.app, "incoming-call");
  auto main_page = *shell::testing::open_event_channel(f.test.app, "main");
  EXPECT_NE(call_page.name, main_page.name);
  // Another window's document cannot subscribe on the call page's channel.
  EXPECT_FALSE(shell::testing::listen_on(f.test.app, "main", call_page, "incoming-call:update", 1));
  auto id = *shell::testing::listen_on(f.test.app, "incoming-call", call_page, "incoming-call:update", 1);
  // Nor drop its listener.
  shell::IpcRequest request;
  request.window = f.main->id();
  request.command = "plugin:event|unlisten";
  request.origin = "app://localhost";
  request.read_body = shell::body_in_memory(
      Json{{"event", "incoming-call:update"}, {"eventId", id}, {"channel", main_page.name}}.dump());
  // The response is ignored; the outcome is judged by delivery.
  f.test.app.core().on_ipc_request(std::move(request), [](shell::IpcResponse) {});
  ASSERT_TRUE(shell::send_event_to_label(f.test.app, "incoming-call", "incoming-call:update", OrderedJson{{"n", 2}}));
  EXPECT_EQ(payloads(call_page), (std::vector<Json>{Json{{"n", 2}}}));
  EXPECT_TRUE(main_page.received().empty());
}

// Access is granted per window and origin. A refusal is reported with the listen command's ACL
// text, even though only a channel was being opened.
TEST(PageEvents, only_documents_whose_origin_a_grant_allows_get_a_channel) {
  Fixture f;
  struct Case {
    const char* window;
    std::string origin;
    bool allowed;
  } cases[] = {
      {"main", kGranted, true},                    // the web app, also inside a frame
      {"main", "app://localhost", true},           // the launcher
      {"main", "http://127.0.0.1:9999", false},    // a foreign page or frame
      {"incoming-call", "app://localhost", true},  // the call page
      {"incoming-call", kGranted, false},          // the web app has no grant there
      {"main", "null", false},                     // a sandboxed frame
  };
  for (const Case& c : cases) {
    auto channel = shell::testing::open_event_channel(f.test.app, c.window, c.origin);
    EXPECT_EQ(channel.has_value(), c.allowed) << c.window << " " << c.origin;
    if (!channel) {
      EXPECT_EQ(channel.error().message, "Command plugin:event|listen not allowed by ACL");
    }
  }
}

// Destroying a window removes every channel in it, and its listeners for any target, as the empty
// recipients for nullopt show.
TEST(PageEvents, a_closed_window_takes_its_documents_channels_along) {
  Fixture f;
  auto page = *shell::testing::open_event_channel(f.test.app, "incoming-call");
  ASSERT_TRUE(shell::testing::listen_on(f.test.app, "incoming-call", page, "incoming-call:update", 1));
  shell::WindowEvent destroyed{shell::WindowEvent::Kind::Destroyed};
  f.test.app.core().on_window_event(f.incoming->id(), destroyed);
  EXPECT_EQ(f.test.app.core().event_hub().registry().channel_count(), 0U);
  EXPECT_TRUE(f.test.app.core().event_hub().registry().recipients("incoming-call:update", std::nullopt).empty());
}

// After the run loop has ended, a send from another thread still reports success but queues
// nothing on the engine. Draining confirms that nothing reaches the page.
TEST(PageEvents, an_event_sent_from_another_thread_after_the_loop_ended_is_dropped_before_the_engine) {
  Fixture f;
  auto page = *shell::testing::open_event_channel(f.test.app, "main", kGranted);
  ASSERT_TRUE(shell::testing::listen_on(f.test.app, "main", page, "ping", 1, nullptr, kGranted));
  // The exit is posted to the engine, so run_app returns 0 once that task runs.
  f.test.engine->post([&] { shell::exit_app(f.test.app, 0); });
  ASSERT_EQ(shell::run_app(f.test.app, nullptr), 0);

  auto sent = std::async(std::launch::async, [&] { return shell::send_event_to_all(f.test.app, "ping", 1); }).get();
  EXPECT_TRUE(sent);
  EXPECT_EQ(f.test.engine->queued(), 0U);
  f.test.engine->drain();
  EXPECT_TRUE(page.received().empty());
}

}  // namespace

namespace {

using shell::kMaxChannelsPerOrigin;
using shell::kMaxChannelsPerWindow;

// Error bodies are JSON strings, so expected texts are compared in their quoted form.
std::string json_text(const std::string& text) { return Json(text).dump(); }

// A window holds at most kMaxChannelsPerOrigin (8) channels of one origin and at most
// kMaxChannelsPerWindow (16) in all. Eight granted channels plus eight local ones fill the window,
// and each refusal text names the bound that was hit.
TEST(EventBounds, channels_are_bounded_per_origin_and_per_window_and_freed_when_their_documents_go) {
  Fixture f;
  std::vector<PageChannel> granted, local;
  for (std::size_t i = 0; i < kMaxChannelsPerOrigin; ++i) {
    granted.push_back(*shell::testing::open_event_channel(f.test.app, "main", kGranted));
  }
  auto refused = shell::testing::open_event_channel(f.test.app, "main", kGranted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "too many event channels of this origin in this window (at most 8)");

  // Another origin in the same window has the rest of the window's room.
  for (std::size_t i = granted.size(); i < kMaxChannelsPerWindow; ++i) {
    local.push_back(*shell::testing::open_event_channel(f.test.app, "main", "app://localhost"));
  }
  refused = shell::testing::open_event_channel(f.test.app, "main", "app://localhost");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "too many event channels in this window (at most 16)");
  // Another window is not touched, and a document that goes gives its room back.
  EXPECT_TRUE(shell::testing::open_event_channel(f.test.app, "incoming-call"));
  // Ending one granted channel frees a slot for that same origin.
  granted.back().stream->end();
  EXPECT_TRUE(shell::testing::open_event_channel(f.test.app, "main", kGranted));
}

// A channel takes kMaxListenersPerChannel (512) listeners and refuses one more. Another channel
// has its own count, and unlistening the first listener frees a slot.
TEST(EventBounds, listeners_per_channel_are_bounded_and_an_unlisten_frees_one) {
  Fixture f;
  auto page = *shell::testing::open_event_channel(f.test.app, "main", kGranted);
  std::uint64_t first = 0;
  for (std::size_t i = 0; i < shell::kMaxListenersPerChannel; ++i) {
    auto id = shell::testing::listen_on(f.test.app, "main", page, "ping", i + 1, nullptr, kGranted);
    ASSERT_TRUE(id) << i << ": " << id.error().message;
    if (i == 0) first = *id;
  }
  auto refused = shell::testing::listen_on(f.test.app, "main", page, "ping", 9999, nullptr, kGranted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "too many listeners on this page's event channel (at most 512)");
  // Another document's channel has its own room.
  auto other = *shell::testing::open_event_channel(f.test.app, "main", kGranted);
  EXPECT_TRUE(shell::testing::listen_on(f.test.app, "main", other, "ping", 1, nullptr, kGranted));

  // The second value of the pair is not needed here.
  auto [response, asked] = f.send("plugin:event|unlisten", kGranted,
                                  Json{{"event", "ping"}, {"eventId", first}, {"channel", page.name}}.dump());
  // The body is streamed so a failed unlisten shows its reason.
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_TRUE(shell::testing::listen_on(f.test.app, "main", page, "ping", 9999, nullptr, kGranted));
}

// Event names and target labels may be up to 256 bytes. One byte more is refused with a message
// naming the argument and the command.
TEST(EventBounds, names_and_labels_a_listener_keeps_are_bounded) {
  Fixture f;
  auto page = *shell::testing::open_event_channel(f.test.app, "main", kGranted);
  // This is the longest name allowed, exactly kMaxEventNameBytes.
  const std::string longest(shell::kMaxEventNameBytes, 'e');
  const std::string prefix = "invalid args `";
  struct Case {
    std::string event;
    Json target;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {longest, nullptr, ""},
      {longest + "e", nullptr,
       "invalid args `event` for command `plugin:event|listen`: event names may be at most 256 bytes long"},
      {"ping", {{"kind", "Label"}, {"label", std::string(256, 'l')}}, ""},
      {"ping",
       {{"kind", "Label"}, {"label", std::string(257, 'l')}},
       "invalid args `target` for command `plugin:event|listen`: labels may be at most 256 bytes long"},
  };
  for (const Case& c : cases) {
    auto id = shell::testing::listen_on(f.test.app, "main", page, c.event, 1, c.target, kGranted);
    if (c.refusal.empty()) {
      EXPECT_TRUE(id) << id.error().message;
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().message, c.refusal);
    }
  }
}

// An event for three listeners on one channel is written as a single line listing [handler, id]
// pairs in registration order (3, 1, 2, not sorted). received() then gives one entry per listener.
TEST(EventBounds, an_event_is_one_line_per_channel_whatever_the_number_of_its_listeners) {
  Fixture f;
  auto page = *shell::testing::open_event_channel(f.test.app, "main", kGranted);
  std::vector<std::uint64_t> ids;
  for (std::uint64_t handler : {3, 1, 2}) {
    ids.push_back(*shell::testing::listen_on(f.test.app, "main", page, "ping", handler, nullptr, kGranted));
  }
  ASSERT_TRUE(shell::send_event_to_label(f.test.app, "main", "ping", OrderedJson{{"n", 1}}));
  ASSERT_EQ(page.stream->lines.size(), 2U);  // its name, then the event
  EXPECT_EQ(page.stream->lines[1], R"({"event":"ping","handlers":[[3,)" + std::to_string(ids[0]) + "],[1," +
                                       std::to_string(ids[1]) + "],[2," + std::to_string(ids[2]) +
                                       R"(]],"payload":{"n":1}})");
  // Each listener is called, in the order it was registered, with its own id.
  auto received = page.received();
  // The second entry belongs to handler 1 and its own id, matching the registration order.
  ASSERT_EQ(received.size(), 3U);
  EXPECT_EQ(received[1],
            (Json{{"handler", 1}, {"message", {{"event", "ping"}, {"id", ids[1]}, {"payload", {{"n", 1}}}}}}));
}

// A document that reads its channel, as the bridge does: acknowledges everything written.
struct ReadingPage {
  Fixture& f;
  PageChannel page;
  shell::IpcResponse acknowledge() {
    // Reports bytes_written() as read, so the shell may write the next events.
    return f.send("plugin:event|ack", kGranted, Json{{"channel", page.name}, {"read", page.bytes_written()}}.dump())
        .first;
  }
};

// The callIds the document received, in order.
std::vector<std::string> ids_of(const PageChannel& page) {
  std::vector<std::string> out;
  for (const Json& line : page.received()) out.push_back(line["message"]["payload"]["id"]);
  return out;
}

// The fill sets the payload's size, so events can be made large enough to cross the byte bounds.
OrderedJson numbered(const std::string& id, std::size_t bytes) {
  return OrderedJson{{"id", id}, {"fill", std::string(bytes, 'x')}};
}

// The cases are ten events of 3 MiB and twenty of 0.5 MiB, each followed by one small event. Sent
// without acknowledgements, writing stops near kMaxUnreadBytes and the rest waits. Each
// acknowledgement then writes more, in order, and the channel stays open.
TEST(EventDelivery, a_burst_past_the_unread_bound_waits_in_the_client_and_arrives_whole_and_in_order) {
  constexpr std::size_t kMiB = 1024 * 1024;
  struct Case {
    std::size_t count;
    std::size_t bytes;
  } cases[] = {{10, 3 * kMiB}, {20, kMiB / 2}};
  for (const Case& c : cases) {
    Fixture f;
    ReadingPage reader{f, *shell::testing::open_event_channel(f.test.app, "main", kGranted)};
    ASSERT_TRUE(shell::testing::listen_on(f.test.app, "main", reader.page, "call", 1, nullptr, kGranted));
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < c.count; ++i) {
      sent.push_back("c" + std::to_string(i));
      ASSERT_TRUE(shell::send_event_to_label(f.test.app, "main", "call", numbered(sent.back(), c.bytes)));
    }
    sent.push_back("small");
    ASSERT_TRUE(shell::send_event_to_label(f.test.app, "main", "call", numbered("small", 1)));
    // Sent at once, before any acknowledgement: no more than the bound was written.
    EXPECT_LE(reader.page.bytes_written(), shell::kMaxUnreadBytes + 64) << c.count;
    EXPECT_LT(ids_of(reader.page).size(), sent.size()) << c.count;
    // Each acknowledgement writes what then fits, in order, until every event has arrived.
    for (int round = 0; round < 100 && ids_of(reader.page).size() < sent.size(); ++round) {
      ASSERT_EQ(reader.acknowledge().status, 200);
    }
    EXPECT_EQ(ids_of(reader.page), sent) << c.count;
    EXPECT_EQ(f.test.app.core().event_hub().registry().channel_count(), 1U);
    EXPECT_FALSE(reader.page.stream->finished);
  }
}

// After the document has acknowledged everything, a single 9 MiB event, larger than the unread
// bound, is still written whole.
TEST(EventDelivery, one_event_larger_than_the_unread_bound_reaches_a_document_that_read_everything) {
  Fixture f;
  ReadingPage reader{f, *shell::testing::open_event_channel(f.test.app, "main", kGranted)};
  ASSERT_TRUE(shell::testing::listen_on(f.test.app, "main", reader.page, "call", 1, nullptr, kGranted));
  ASSERT_EQ(reader.acknowledge().status, 200);
  ASSERT_TRUE(shell::send_event_to_label(f.test.app, "main", "call", numbered("huge", 9 * 1024 * 1024)));
  EXPECT_EQ(ids_of(reader.page), std::vector<std::string>{"huge"});
}

TEST(EventDelivery, a_document_that_stops_reading_gets_what_was_accepted_and_then_its_channel_ends) {
  Fixture f;
  auto stalled = *shell::testing::open_event_channel(f.test.app, "main", kGranted);
  ASSERT_TRUE(shell::testing::listen_on(f.test.app, "main", stalled, "call", 1, nullptr, kGranted));
  const std::size_t bytes = 1024 * 1024;
  std::vector<std::string> sent{"c0"};
  ASSERT_TRUE(shell::send_event_to_label(f.test.app, "main", "call", numbered("c0", bytes)));
  // One written line is the event's text plus its newline.
  const std::size_t line = stalled.stream->lines.back().size() + 1;
  // Written up to the unread bound, waiting up to the waiting bound: all accepted.
  const std::size_t accepted = shell::kMaxUnreadBytes / line + shell::kMaxWaitingBytes / line;
  // Starts at 1 because c0 was already sent.
  for (std::size_t i = 1; i < accepted; ++i) {
    sent.push_back("c" + std::to_string(i));
    ASSERT_TRUE(shell::send_event_to_label(f.test.app, "main", "call", numbered(sent.back(), bytes)));
  }
  EXPECT_EQ(f.test.app.core().event_hub().registry().channel_count(), 1U);
  EXPECT_LT(ids_of(stalled).size(), sent.size());

  // The first event the channel cannot take: every accepted one is written, in order, then the
  // answer ends; the refused one and anything later never arrive.
  for (int i = 0; i < 8; ++i) {
    // Every send still reports success; the first event the channel cannot take ends the stream.
    ASSERT_TRUE(shell::send_event_to_label(f.test.app, "main", "call", numbered("late", bytes)));
  }
  EXPECT_EQ(ids_of(stalled), sent);
  EXPECT_TRUE(stalled.stream->finished);
  EXPECT_EQ(f.test.app.core().event_hub().registry().channel_count(), 0U);
  EXPECT_TRUE(f.test.app.core().event_hub().registry().recipients("call", "main").empty());
  // An acknowledgement after the end is answered with the closed-channel text.
  auto [response, asked] =
      f.send("plugin:event|ack", kGranted, Json{{"channel", stalled.name}, {"read", stalled.bytes_written()}}.dump());
  EXPECT_EQ(response.body, json_text("the page's event channel is closed"));
}

// An acknowledgement that claims more than was written is refused. One from a foreign origin gets
// the listen command's ACL refusal.
TEST(EventBounds, an_acknowledgement_is_checked_like_a_listen_and_against_what_was_written) {
  Fixture f;
  auto page = *shell::testing::open_event_channel(f.test.app, "main", kGranted);
  const std::string body = Json{{"channel", page.name}, {"read", page.bytes_written() + 1}}.dump();
  EXPECT_EQ(f.send("plugin:event|ack", kGranted, body).first.body,
            json_text("the page acknowledged more than its event channel carried"));
  EXPECT_EQ(f.send("plugin:event|ack", "http://127.0.0.1:9999", body).first.body,
            json_text("Command plugin:event|listen not allowed by ACL"));
}

}  // namespace

namespace {

// Checks the bridge script against the protocol constants in both directions: each constant
// appears quoted, and each quoted event command found is one of them.
TEST(EventProtocol, the_bridge_spells_the_event_commands_as_the_shell_defines_them) {
  namespace protocol = shell::event_protocol;
  for (std::string_view key :
       {protocol::kChannelCommand, protocol::kListenCommand, protocol::kUnlistenCommand, protocol::kAckCommand}) {
    EXPECT_NE(shell::kBridgeScript.find("\"" + std::string(key) + "\""), std::string_view::npos) << key;
  }
  // Every event command the bridge sends is one of those.
  for (std::size_t at = shell::kBridgeScript.find("\"plugin:event|"); at != std::string_view::npos;
       at = shell::kBridgeScript.find("\"plugin:event|", at + 1)) {
    // Skips the opening quote; the next line cuts the key at the closing quote.
    std::string_view key = shell::kBridgeScript.substr(at + 1);
    key = key.substr(0, key.find('"'));
    EXPECT_TRUE(key == protocol::kChannelCommand || key == protocol::kListenCommand ||
                key == protocol::kUnlistenCommand || key == protocol::kAckCommand)
        << key;
  }
}

// A channel request is answered exactly once, as a streamed response, and its stream's first line
// is the channel's name.
TEST(EventProtocol, opening_a_channel_is_answered_once_by_its_stream) {
  Fixture f;
  shell::IpcRequest request;
  request.window = f.main->id();
  request.command = std::string(shell::event_protocol::kChannelCommand);
  request.origin = kGranted;
  request.read_body = shell::body_in_memory("{}");
  std::shared_ptr<shell::testing::MemoryStream> stream;
  // Gives the core a memory stream that keeps on_gone, the callback to run when the document goes.
  request.open_stream = [&stream](std::function<void()> on_gone) -> shell::Result<std::shared_ptr<shell::PageStream>> {
    stream = std::make_shared<shell::testing::MemoryStream>(std::move(on_gone));
    return stream;
  };
  std::vector<shell::IpcResponse> answers;
  f.test.app.core().on_ipc_request(std::move(request), [&answers](shell::IpcResponse r) { answers.push_back(r); });
  // Runs the queued engine work so the answer is delivered before it is counted.
  f.test.engine->drain();
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_TRUE(answers[0].streamed);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->lines.size(), 1U);  // the channel's name
}

}  // namespace
