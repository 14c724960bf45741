/*
 * Checks the access checker against every pairing of window label, caller page and command key,
 * once for each web-app address the suite is instantiated with. The matrix fixture builds a
 * checker from the application's manifests and build-time grants, then grants the run-time web-app
 * capability for its parameter. The expected answer for each cell comes from the two command sets
 * above. The Checker fixture instead resolves small hand-made capabilities into a ResolvedAccess
 * and builds a checker from that alone, to reach deny rules, label globbing and the own-commands
 * flag.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app_acl/app_acl.hpp"
#include "shell/acl.hpp"
#include "url/url.hpp"
#include "web_app_capability.hpp"

namespace {

using namespace shell::acl;
using Strings = std::vector<std::string>;

// Commands the main window's pages (local, or of the web-app origin) may call.
const std::set<std::string> kMainCommands = {
    "permission_status",
    "request_permission",
    "open_permission_settings",
    "show_notification",
    "incoming_call_window",
    "open_sign_in",
    "check_for_update",
    "install_update",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:window|request_user_attention",
    "plugin:app|version",
    "plugin:notification|is_permission_granted",
};

// Commands the incoming-call window's local page may call.
const std::set<std::string> kIncomingCallCommands = {
    "current_incoming_call",
    "incoming_call_action",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:notification|is_permission_granted",
};

// Every command key the matrix asks about: all granted ones and the ones no page may call.
const char* const kCommands[] = {
    "permission_status",
    "request_permission",
    "open_permission_settings",
    "show_notification",
    "incoming_call_window",
    "open_sign_in",
    "check_for_update",
    "install_update",
    "current_incoming_call",
    "incoming_call_action",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:window|request_user_attention",
    "plugin:app|version",
    "plugin:notification|is_permission_granted",
    "plugin:notification|notify",
    "plugin:notification|request_permission",
    "plugin:opener|open_url",
    "plugin:deep-link|get_current",
    "plugin:updater|check",
    "plugin:updater|download_and_install",
    "plugin:window|close",
    "plugin:fs|read_file",
    "unknown_command",
    // Keys are compared exactly.
    "Show_Notification",
    "CURRENT_INCOMING_CALL",
    "plugin:event|Listen",
    "Plugin:event|listen",
    "plugin:Event|listen",
    "open_sign_in ",
    " plugin:event|listen",
};

CallerPage local_page() {
  CallerPage page;
  page.local = true;
  return page;
}

// The page only borrows the address, so the Url must outlive every allows() call made with this
// page; a null address stands for a remote page whose address is unknown.
CallerPage remote_page(const url::Url* address) {
  CallerPage page;
  page.local = false;
  page.url = address;
  return page;
}

// Every capability built here covers local pages only and lists no remote addresses; with the
// default empty web-view list, the window patterns alone decide which callers the grant reaches.
Capability capability(Strings windows, Strings permissions, Strings webviews = {}) {
  Capability result;
  result.identifier = "test";
  result.windows = std::move(windows);
  result.webviews = std::move(webviews);
  result.local = true;
  result.permissions = std::move(permissions);
  return result;
}

// WebApp pages share scheme, host and port with the parameter address; OtherOrigin pages must be
// refused every command in every window.
enum class PageKind { Local, WebApp, OtherOrigin };

struct Page {
  PageKind kind;
  const char* address;  // for remote pages
};

class AccessMatrix : public testing::TestWithParam<const char*> {
 protected:
  // The checker starts with the build-time grants (the incoming-call window's five commands) and
  // gains the web-app grants on top of them; if the grant fails, the ASSERT ends the test before
  // any check runs.
  void SetUp() override {
    const ManifestMap manifests = app_acl::manifests();
    checker_ = create_access_checker(manifests, app_acl::build_time_access(manifests));
    auto granted = checker_->grant(acl_test::web_app_capability(GetParam()));
    ASSERT_TRUE(granted) << granted.error().message;
  }

  // Pages of the web-app origin whatever their path, query or fragment, and pages that only
  // look like it.
  std::vector<Page> pages() const {
    const std::string base = std::string(GetParam());  // ends in "/"
    std::string origin = base.substr(0, base.size() - 1);
    return {
        {PageKind::Local, nullptr},
        {PageKind::WebApp, strdup_keep(base)},
        {PageKind::WebApp, strdup_keep(origin + "/calls/42?tab=video&x=/y#panel")},
        {PageKind::WebApp, strdup_keep(origin + "/desktop-login")},
        {PageKind::OtherOrigin, strdup_keep(origin + ".evil.test/")},
        {PageKind::OtherOrigin, strdup_keep(origin + "@evil.test/")},
        {PageKind::OtherOrigin, strdup_keep(origin + ":4444/")},
        {PageKind::OtherOrigin, "https://evil.test/"},
        {PageKind::OtherOrigin, "https://accounts.varnu.zozer/login"},
    };
  }

  // Each string gets its own heap block owned by texts_, so the returned pointer stays valid when
  // later calls grow the vector, until the fixture is destroyed; texts_ is mutable so that the
  // const pages() can add to it.
  const char* strdup_keep(std::string text) const {
    texts_.push_back(std::make_unique<std::string>(std::move(text)));
    return texts_.back()->c_str();
  }

  std::unique_ptr<AccessChecker> checker_;
  mutable std::vector<std::unique_ptr<std::string>> texts_;
};

// Labels close to "main" ("main2", "Main", "") check that labels are compared exactly. The main
// window's local and web-app pages get kMainCommands, the incoming-call window's local page gets
// kIncomingCallCommands, and every other cell is refused. For example, "current_incoming_call"
// from a web-app page in "incoming-call" is refused, because the build-time grant covers local
// pages only.
TEST_P(AccessMatrix, lets_each_window_and_page_call_exactly_its_commands) {
  for (const char* window : {"main", "incoming-call", "other", "main2", "Main", ""}) {
    for (const Page& page : pages()) {
      std::optional<url::Url> address;
      CallerPage caller = local_page();
      if (page.kind != PageKind::Local) {
        auto parsed = url::Url::parse(page.address);
        // "http://127.0.0.1:8765.evil.test/" is no address at all, so no page can have it.
        if (!parsed && page.kind == PageKind::OtherOrigin) continue;
        ASSERT_TRUE(parsed) << page.address;
        address = std::move(*parsed);
        // address is declared inside the page loop, so the Url the caller points at stays alive
        // through all the command checks for this page.
        caller = remote_page(&*address);
      }
      for (const char* command : kCommands) {
        bool expected = false;
        if (std::string_view(window) == "main" && page.kind != PageKind::OtherOrigin) {
          expected = kMainCommands.contains(command);
        } else if (std::string_view(window) == "incoming-call" && page.kind == PageKind::Local) {
          expected = kIncomingCallCommands.contains(command);
        }
        // The window label is passed as the web-view label as well.
        EXPECT_EQ(checker_->allows(command, window, window, caller), expected)
            << "window '" << window << "', page " << (page.address ? page.address : "local") << ", command '" << command
            << "'";
      }
    }
  }
}

// A remote caller with no address can match no URL pattern, so even commands granted to the main
// window's web-app pages are refused.
TEST_P(AccessMatrix, refuses_a_remote_page_whose_address_is_unknown) {
  const CallerPage unknown = remote_page(nullptr);
  EXPECT_FALSE(checker_->allows("open_sign_in", "main", "main", unknown));
  EXPECT_FALSE(checker_->allows("plugin:event|listen", "main", "main", unknown));
}

// Both addresses end in "/", which pages() relies on when it cuts the origin out of the parameter.
INSTANTIATE_TEST_SUITE_P(WebAppUrls, AccessMatrix,
                         testing::Values("https://app.varnu.zozer/", "http://127.0.0.1:8765/"));

// Checks over small hand-made grants: the parts of the check the system's data leaves unused.
class Checker : public testing::Test {
 protected:
  // All capabilities resolve into one ResolvedAccess, so denies and allows from different
  // capabilities combine. A failed resolve is recorded with EXPECT, and the loop goes on with the
  // rest.
  static ResolvedAccess resolved(const std::vector<Capability>& capabilities, bool own_commands) {
    ResolvedAccess access;
    access.own_commands = own_commands;
    for (const auto& capability : capabilities) {
      auto done = resolve_capability(app_acl::manifests(), capability, access);
      EXPECT_TRUE(done) << done.error().message;
    }
    return access;
  }

  const CallerPage local_ = local_page();
};

// With own_commands false and no grants, the application's own command passes for a local page. A
// plugin command is still refused, and a remote page is refused even the own command.
TEST_F(Checker, leaves_own_commands_of_local_pages_unchecked_without_the_flag) {
  auto checker = create_access_checker(app_acl::manifests(), resolved({}, false));
  EXPECT_TRUE(checker->allows("open_sign_in", "any", "any", local_));
  EXPECT_FALSE(checker->allows("plugin:event|listen", "any", "any", local_));
  auto remote = url::Url::parse("https://app.example.com/");
  EXPECT_FALSE(checker->allows("open_sign_in", "any", "any", remote_page(&*remote)));
}

// The allow covers every window with the event defaults, while the deny covers only "main". So
// emit is refused in "main" but allowed in "other", and listen, which the deny does not name,
// stays allowed in "main".
TEST_F(Checker, lets_a_deny_win_over_an_allow) {
  const Capability allow = capability({"*"}, {"core:event:default"});
  const Capability deny = capability({"main"}, {"core:event:deny-emit"});
  auto checker = create_access_checker(app_acl::manifests(), resolved({allow, deny}, true));
  EXPECT_FALSE(checker->allows("plugin:event|emit", "main", "main", local_));
  EXPECT_TRUE(checker->allows("plugin:event|emit", "other", "other", local_));
  EXPECT_TRUE(checker->allows("plugin:event|listen", "main", "main", local_));
}

TEST_F(Checker, matches_window_and_web_view_labels_by_globbing) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"*call", "incoming-call", true},
      {"call-?", "call-1", true},
      {"call-?", "call-12", false},
      {"call-[0-9]", "call-7", true},
      {"call-[0-9]", "call-x", false},
      {"call-[!0-9]", "call-x", true},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"*", "", true},
      {"", "", true},
  };
  // Each case grants open_sign_in to one window pattern only; the web-view label "wv" plays no
  // part because the capability names no web views.
  for (const auto& c : cases) {
    auto checker =
        create_access_checker(app_acl::manifests(), resolved({capability({c.pattern}, {"allow-open-sign-in"})}, true));
    EXPECT_EQ(checker->allows("open_sign_in", c.label, "wv", local_), c.matches) << c.pattern << " vs " << c.label;
  }

  // Naming web views narrows the grant. The window "main" matches, yet the call from web view
  // "main" is refused because that label does not match "embedded-*".
  const Capability by_view = capability({"main"}, {"allow-open-sign-in"}, {"embedded-*"});
  auto checker = create_access_checker(app_acl::manifests(), resolved({by_view}, true));
  EXPECT_TRUE(checker->allows("open_sign_in", "main", "embedded-1", local_));
  EXPECT_FALSE(checker->allows("open_sign_in", "main", "main", local_));
}

}  // namespace
