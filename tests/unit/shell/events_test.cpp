// Events per document: a listener belongs to the document (event channel) that registered it.
#include <gtest/gtest.h>

#include <future>

#include "granted_app.hpp"

namespace {

using shell::Json;
using shell::OrderedJson;
using shell::testing::PageChannel;
using shell_test::Fixture;
using shell_test::kGranted;

// The payloads of the events a document received, in order.
std::vector<Json> payloads(const PageChannel& channel) {
  std::vector<Json> out;
  for (const Json& line : channel.received()) out.push_back(line["message"]["payload"]);
  return out;
}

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
  ASSERT_TRUE(shell::send_event_to_label(f.test.app, "main", "incoming-call:action", OrderedJson{{"callId", "c1"}}));
  EXPECT_TRUE(second.received().empty());
  // Nor can it register on the channel of the document that went.
  auto late = shell::testing::listen_on(f.test.app, "main", first, "incoming-call:action", 1, nullptr, kGranted);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "the page's event channel is closed");
}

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
  f.test.app.core().on_ipc_request(std::move(request), [](shell::IpcResponse) {});
  ASSERT_TRUE(shell::send_event_to_label(f.test.app, "incoming-call", "incoming-call:update", OrderedJson{{"n", 2}}));
  EXPECT_EQ(payloads(call_page), (std::vector<Json>{Json{{"n", 2}}}));
  EXPECT_TRUE(main_page.received().empty());
}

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

TEST(PageEvents, a_closed_window_takes_its_documents_channels_along) {
  Fixture f;
  auto page = *shell::testing::open_event_channel(f.test.app, "incoming-call");
  ASSERT_TRUE(shell::testing::listen_on(f.test.app, "incoming-call", page, "incoming-call:update", 1));
  shell::WindowEvent destroyed{shell::WindowEvent::Kind::Destroyed};
  f.test.app.core().on_window_event(f.incoming->id(), destroyed);
  EXPECT_EQ(f.test.app.core().event_hub().registry().channel_count(), 0U);
  EXPECT_TRUE(f.test.app.core().event_hub().registry().recipients("incoming-call:update", std::nullopt).empty());
}

TEST(PageEvents, an_event_sent_from_another_thread_after_the_loop_ended_is_dropped_before_the_engine) {
  Fixture f;
  auto page = *shell::testing::open_event_channel(f.test.app, "main", kGranted);
  ASSERT_TRUE(shell::testing::listen_on(f.test.app, "main", page, "ping", 1, nullptr, kGranted));
  f.test.engine->post([&] { shell::exit_app(f.test.app, 0); });
  ASSERT_EQ(shell::run_app(f.test.app, nullptr), 0);

  auto sent = std::async(std::launch::async, [&] { return shell::send_event_to_all(f.test.app, "ping", 1); }).get();
  EXPECT_TRUE(sent);
  EXPECT_EQ(f.test.engine->queued(), 0U);
  f.test.engine->drain();
  EXPECT_TRUE(page.received().empty());
}

}  // namespace
