// Sign-in links: which links lead where, and what the main window does with them.
#include <gtest/gtest.h>

#include "app_context.hpp"
#include "shell/detail/app_core.hpp"
#include "shell/testing/engine.hpp"
#include "web_app/deep_link.hpp"
#include "web_app/main_window.hpp"

namespace {

url::Url parsed(std::string_view text) {
  auto value = url::Url::parse(text);
  if (!value) throw std::runtime_error("fixture does not parse: " + std::string(text));
  return *value;
}

struct LinkCase {
  const char* link;
  const char* target;  // nullptr: ignored
};

constexpr const char* kCallback = "https://app.varnu.example/auth/social/callback?";

TEST(DeepLinkTarget, forwards_only_code_and_error_in_link_order) {
  const LinkCase cases[] = {
      {"ririvurezi://auth/callback?code=abc&state=xyz&error=denied", "code=abc&error=denied"},
      {"ririvurezi://auth/callback?error=late&code=first", "error=late&code=first"},
      {"ririvurezi://auth/callback?code=1&code=2", "code=1&code=2"},
      {"ririvurezi://auth/callback?CODE=1&Code=2&Error=3&error=4", "error=4"},
      {"ririvurezi://auth/callback", ""},
      {"ririvurezi://auth/callback?", ""},
      {"ririvurezi://auth/callback?state=1&scope=email", ""},
      {"ririvurezi://auth/callback?&&code=&error", "code=&error="},
      {"ririvurezi://auth/callback?code=1=2", "code=1%3D2"},
      // Decoded, then written the way the form serialiser writes it.
      {"ririvurezi://auth/callback?code=a%20b&error=~", "code=a+b&error=%7E"},
      {"ririvurezi://auth/callback?code=a+b%7Ec", "code=a+b%7Ec"},
      {"ririvurezi://auth/callback?code=%2B%26%3D", "code=%2B%26%3D"},
      {"ririvurezi://auth/callback?c%6Fde=decoded-key", "code=decoded-key"},
      {"ririvurezi://auth/callback?code=%C3%A9*-._", "code=%C3%A9*-._"},
      {"ririvurezi://auth/callback?code=%FF", "code=%EF%BF%BD"},
      {"ririvurezi://auth/callback?code=%zz", "code=%25zz"},
      // The fragment, user information and port of the link play no part.
      {"ririvurezi://auth/callback?code=1#code=2", "code=1"},
      {"ririvurezi://user:secret@auth:99/callback?code=1", "code=1"},
      // The parser lower-cases the scheme, never this scheme's host.
      {"RIRIVUREZI://auth/callback?code=1", "code=1"},
      {"ririvurezi://AUTH/callback?code=1", nullptr},
      {"ririvurezi://Auth/callback?code=1", nullptr},
      {"ririvurezi://auth/callback/?code=1", nullptr},
      {"ririvurezi://auth/Callback?code=1", nullptr},
      {"ririvurezi://auth/?code=1", nullptr},
      {"ririvurezi://other/callback?code=1", nullptr},
      {"ririvurezi:auth/callback?code=1", nullptr},
      {"https://auth/callback?code=1", nullptr},
      {"file:///auth/callback?code=1", nullptr},
  };
  url::Url web_app = parsed("https://app.varnu.example/");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto target = web_app::deep_link_target(parsed(c.link), web_app);
    if (c.target == nullptr) {
      EXPECT_FALSE(target.has_value()) << *target;
    } else {
      ASSERT_TRUE(target.has_value());
      EXPECT_EQ(*target, std::string(kCallback) + c.target);
    }
  }
}

TEST(DeepLinkTarget, keeps_the_web_apps_origin_and_replaces_the_rest) {
  const LinkCase cases[] = {
      {"http://127.0.0.1:47801/", "http://127.0.0.1:47801/auth/social/callback?code=1"},
      {"https://user:pw@app.example:8443/deep/path/?x=1&code=9#top",
       "https://user:pw@app.example:8443/auth/social/callback?code=1"},
      {"https://APP.example:443/", "https://app.example/auth/social/callback?code=1"},
  };
  url::Url link = parsed("ririvurezi://auth/callback?code=1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(web_app::deep_link_target(link, parsed(c.link)), c.target);
  }
}

struct Fixture {
  shell::testing::TestApp test;
  std::string target(std::string_view query) const {
    return web_app::app_url().href() + "auth/social/callback?" + std::string(query);
  }
};

Fixture started_app(std::vector<std::string> launch_args = {}) {
  Fixture f{shell::testing::build_test_app(shell::new_app_builder(nullptr), test_support::app_context(),
                                           std::move(launch_args))};
  if (!web_app::create_main_window(f.test.app)) throw std::runtime_error("no main window");
  return f;
}

TEST(OpenLink, navigates_the_main_window_and_then_brings_it_back) {
  Fixture f = started_app();
  auto* main = f.test.engine->window("main");
  main->visible = false;
  main->minimized = true;
  f.test.engine->calls.clear();
  web_app::open_link(f.test.app, parsed("ririvurezi://auth/callback?code=42"));
  EXPECT_EQ(main->url, f.target("code=42"));
  EXPECT_EQ(f.test.engine->calls, (std::vector<std::string>{"navigate_webview main", "unminimize_window main",
                                                            "show_window main", "focus_window main"}));
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
}

TEST(OpenLink, other_links_change_nothing_and_a_failed_navigation_still_shows) {
  Fixture f = started_app();
  auto* main = f.test.engine->window("main");
  main->visible = false;
  std::string before = main->url;
  f.test.engine->calls.clear();
  web_app::open_link(f.test.app, parsed("ririvurezi://AUTH/callback?code=42"));
  EXPECT_TRUE(f.test.engine->calls.empty());
  EXPECT_FALSE(main->visible);

  f.test.engine->fail("navigate_webview", "the view is gone");
  web_app::open_link(f.test.app, parsed("ririvurezi://auth/callback?code=42"));
  EXPECT_EQ(main->url, before);
  EXPECT_TRUE(main->visible);
}

TEST(HandleLinks, opens_launch_links_in_order_then_each_later_request) {
  Fixture f =
      started_app({"ririvurezi://auth/callback?code=first", "not a link", "ririvurezi://auth/callback?error=second"});
  auto* main = f.test.engine->window("main");
  f.test.engine->calls.clear();
  web_app::handle_links(f.test.app);
  std::vector<std::string> navigations;
  for (const auto& call : f.test.engine->calls) {
    if (call.starts_with("navigate_webview")) navigations.push_back(call);
  }
  EXPECT_EQ(navigations.size(), 2u);
  EXPECT_EQ(main->url, f.target("error=second"));

  // A second launch hands over its links: each is handled, in the order given.
  f.test.app.core().on_open_urls({"ririvurezi://auth/callback?code=a", "ririvurezi://auth/callback?code=b&x=1"});
  EXPECT_EQ(main->url, f.target("code=b"));
  f.test.engine->calls.clear();
  f.test.app.core().on_open_urls({"https://elsewhere.example/", "%%%"});
  EXPECT_TRUE(f.test.engine->calls.empty());
}

TEST(HandleLinks, no_launch_links_opens_nothing) {
  Fixture f = started_app({"--unknown", "relative/path"});
  f.test.engine->calls.clear();
  web_app::handle_links(f.test.app);
  EXPECT_TRUE(f.test.engine->calls.empty());
}

}  // namespace
