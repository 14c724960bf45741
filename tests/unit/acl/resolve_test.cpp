/*
 * Tests how the permission identifiers in a capability are resolved against the permission
 * manifests into grants keyed by command, and how the checker takes run-time grants. Helpers build
 * a capability for the "main" window's local pages and resolve it into a fresh ResolvedAccess.
 * Each test then inspects the allowed and denied maps, whose keys are command keys in the form
 * command_key builds. A malformed identifier is reported as an error by resolve_capability but
 * ends the process when it reaches grant().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_acl/app_acl.hpp"
#include "shell/acl.hpp"
#include "web_app_capability.hpp"

namespace {

using namespace shell::acl;
using Strings = std::vector<std::string>;

// Returns the keys in the map's iteration order; the expected lists in these tests are written in
// ascending order, so the comparisons also check that order.
template <class Map>
Strings keys_of(const Map& map) {
  Strings keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

Capability capability_with(Strings permissions) {
  Capability capability;
  capability.identifier = "test";
  capability.windows = {"main"};
  capability.local = true;
  capability.permissions = std::move(permissions);
  return capability;
}

// Resolves into a fresh ResolvedAccess, so own_commands keeps its default and only this
// capability's grants appear; an error is passed on unchanged.
shell::Result<ResolvedAccess> resolve(const Capability& capability) {
  ResolvedAccess access;
  auto done = resolve_capability(app_acl::manifests(), capability, access);
  if (!done) return std::unexpected(done.error());
  return access;
}

// A manifest key "core:X" becomes "plugin:X|" followed by the command. Any other key "K" becomes
// "plugin:K|", and the application's own manifest "__app-acl__" yields the bare command name.
TEST(CommandKey, names_component_commands_as_plugin_keys) {
  EXPECT_EQ(command_key("core:event", "listen"), "plugin:event|listen");
  EXPECT_EQ(command_key("core:window", "request_user_attention"), "plugin:window|request_user_attention");
  EXPECT_EQ(command_key("notification", "is_permission_granted"), "plugin:notification|is_permission_granted");
  EXPECT_EQ(command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
  EXPECT_EQ(command_key("__app-acl__", "current_incoming_call"), "current_incoming_call");
  EXPECT_EQ(refusal_text("plugin:opener|open_url"), "Command plugin:opener|open_url not allowed by ACL");
}

// Nine manifests: "core" and its three parts, four plugins and the application's own.
TEST(Manifests, hold_the_shell_components_and_the_applications_own_commands) {
  const ManifestMap manifests = app_acl::manifests();
  EXPECT_EQ(keys_of(manifests), (Strings{"__app-acl__", "core", "core:app", "core:event", "core:window", "deep-link",
                                         "notification", "opener", "updater"}));

  const Manifest& own = manifests.at("__app-acl__");
  EXPECT_FALSE(own.default_set);
  // Twenty permissions, which by the pairing rule checked below means ten commands, each with an
  // allow and a deny.
  EXPECT_EQ(own.permissions.size(), 20u);
  const Permission& allow = own.permissions.at("allow-open-permission-settings");
  EXPECT_EQ(allow.allow, Strings{"open_permission_settings"});
  EXPECT_TRUE(allow.deny.empty());
  const Permission& deny = own.permissions.at("deny-current-incoming-call");
  EXPECT_TRUE(deny.allow.empty());
  EXPECT_EQ(deny.deny, Strings{"current_incoming_call"});

  // Every permission is "allow-<command>" or "deny-<command>", and each command has both.
  for (const auto& [key, manifest] : manifests) {
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(id, permission.identifier);
      // Any identifier not starting with "allow-" is read as a deny. Its single command must sit
      // in the matching list, with the other list empty.
      const auto& commands = id.starts_with("allow-") ? permission.allow : permission.deny;
      ASSERT_EQ(commands.size(), 1u) << key << ":" << id;
      EXPECT_EQ(permission.allow.size() + permission.deny.size(), 1u) << key << ":" << id;
      // The command part starts after the first '-': "allow-open-sign-in" gives "open-sign-in" and
      // the twin "deny-open-sign-in", and "deny-x" gives "allow-x".
      std::string twin = (id.starts_with("allow-") ? "deny-" : "allow-") + id.substr(id.find('-') + 1);
      EXPECT_TRUE(manifest.permissions.contains(twin)) << key << ":" << twin;
    }
  }
  // Only the "core" manifest's default set is checked here; it names the default sets of its three
  // parts.
  EXPECT_EQ(manifests.at("core").default_set->permissions,
            (Strings{"core:app:default", "core:event:default", "core:window:default"}));
}

// Each of the five commands gets one grant for local pages of the "incoming-call" window only,
// with no URL pattern and no web-view restriction; nothing is denied.
TEST(Resolve, build_time_capability_gives_the_five_incoming_call_grants) {
  const ManifestMap manifests = app_acl::manifests();
  const ResolvedAccess access = app_acl::build_time_access(manifests);
  EXPECT_TRUE(access.own_commands);
  EXPECT_TRUE(access.denied.empty());
  EXPECT_EQ(keys_of(access.allowed), (Strings{"current_incoming_call", "incoming_call_action", "plugin:event|listen",
                                              "plugin:event|unlisten", "plugin:notification|is_permission_granted"}));
  for (const auto& [key, grants] : access.allowed) {
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(grants[0].local) << key;
    EXPECT_FALSE(grants[0].pattern) << key;
    EXPECT_EQ(grants[0].windows, Strings{"incoming-call"}) << key;
    EXPECT_TRUE(grants[0].webviews.empty()) << key;
  }
}

// Each of the thirteen commands gets two grants, in this order: one for local pages, and one for
// remote pages matching the web-app address followed by "*". Both are limited to the "main"
// window.
TEST(Resolve, web_app_capability_gives_a_local_and_a_remote_grant_per_command) {
  auto access = resolve(acl_test::web_app_capability("https://app.varnu.zozer/"));
  ASSERT_TRUE(access) << access.error().message;
  EXPECT_TRUE(access->denied.empty());
  EXPECT_EQ(keys_of(access->allowed),
            (Strings{"check_for_update", "incoming_call_window", "install_update", "open_permission_settings",
                     "open_sign_in", "permission_status", "plugin:app|version", "plugin:event|listen",
                     "plugin:event|unlisten", "plugin:notification|is_permission_granted",
                     "plugin:window|request_user_attention", "request_permission", "show_notification"}));
  for (const auto& [key, grants] : access->allowed) {
    ASSERT_EQ(grants.size(), 2u) << key;
    EXPECT_TRUE(grants[0].local);
    EXPECT_FALSE(grants[1].local);
    ASSERT_TRUE(grants[1].pattern);
    EXPECT_EQ(grants[1].pattern->text(), "https://app.varnu.zozer/*");
    for (const auto& grant : grants) {
      EXPECT_EQ(grant.windows, Strings{"main"});
      EXPECT_TRUE(grant.webviews.empty());
    }
  }
}

TEST(Resolve, web_app_pattern_drops_every_trailing_slash) {
  auto access = resolve(acl_test::web_app_capability("https://example.com/app///"));
  ASSERT_TRUE(access);
  EXPECT_EQ(access->allowed.at("open_sign_in")[1].pattern->text(), "https://example.com/app/*");
}

// Expanding "core:default" yields the version command and the four event commands, and its window
// part adds none of the listed keys. An unprefixed "default" names the application's own manifest,
// which has no default set, so it resolves to nothing without an error.
TEST(Resolve, default_sets_expand_recursively) {
  struct Case {
    const char* identifier;
    Strings keys;
  };
  const Case cases[] = {
      {"core:event:default",
       {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten"}},
      {"core:default",
       {"plugin:app|version", "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
        "plugin:event|unlisten"}},
      {"updater:default", {"plugin:updater|check", "plugin:updater|download_and_install"}},
      {"default", {}},  // the application's manifest has no default set
  };
  for (const auto& c : cases) {
    auto access = resolve(capability_with({c.identifier}));
    ASSERT_TRUE(access) << c.identifier << ": " << access.error().message;
    EXPECT_EQ(keys_of(access->allowed), c.keys) << c.identifier;
  }
}

// An unprefixed deny names one of the application's own commands, while "opener:deny-open-url"
// becomes the plugin key "plugin:opener|open_url".
TEST(Resolve, deny_permissions_fill_the_denied_map) {
  auto access = resolve(capability_with({"deny-open-sign-in", "opener:deny-open-url"}));
  ASSERT_TRUE(access);
  EXPECT_TRUE(access->allowed.empty());
  EXPECT_EQ(keys_of(access->denied), (Strings{"open_sign_in", "plugin:opener|open_url"}));
}

// Identifiers that break the form (empty or doubled parts, a space, a newline, a '/') are reported
// as invalid. Well-formed ones that name nothing are reported as unknown, with a note when the
// manifest itself is missing. Matching is exact, so '_' in place of '-' or capital letters also
// give "unknown".
TEST(Resolve, refuses_malformed_and_unknown_identifiers_and_leaves_grants_unchanged) {
  struct Case {
    const char* identifier;
    const char* message;
  };
  const Case cases[] = {
      {"", "invalid permission identifier ''"},
      {"core:", "invalid permission identifier 'core:'"},
      {":x", "invalid permission identifier ':x'"},
      {"a::b", "invalid permission identifier 'a::b'"},
      {"core:event: allow-listen", "invalid permission identifier 'core:event: allow-listen'"},
      {"allow-open-sign-in ", "invalid permission identifier 'allow-open-sign-in '"},
      {"core:event:allow-listen\n", "invalid permission identifier 'core:event:allow-listen\n'"},
      {"core/event:allow-listen", "invalid permission identifier 'core/event:allow-listen'"},
      {"allow-open-everything", "unknown permission 'allow-open-everything'"},
      {"core:event:allow-shout", "unknown permission 'core:event:allow-shout'"},
      {"allow_open_sign_in", "unknown permission 'allow_open_sign_in'"},
      {"Allow-Open-Sign-In", "unknown permission 'Allow-Open-Sign-In'"},
      {"core:fs:allow-read", "unknown permission 'core:fs:allow-read': no permission manifest 'core:fs'"},
      {"event:allow-listen", "unknown permission 'event:allow-listen': no permission manifest 'event'"},
  };
  for (const auto& c : cases) {
    ResolvedAccess access;
    // A grant already in the access before the call must survive, and nothing from the valid
    // "allow-open-sign-in" may be added: a capability adds all of its grants or none.
    access.allowed["kept"].emplace_back().local = true;
    // A good identifier before the bad one must not leave grants behind.
    auto done = resolve_capability(app_acl::manifests(), capability_with({"allow-open-sign-in", c.identifier}), access);
    ASSERT_FALSE(done) << c.identifier;
    EXPECT_EQ(done.error().message, c.message);
    EXPECT_EQ(keys_of(access.allowed), Strings{"kept"}) << c.identifier;
  }
}

// Window patterns, remote URL patterns and default sets are each checked during resolution, and
// each fault is reported with the offending text.
TEST(Resolve, refuses_bad_patterns_and_self_including_sets) {
  Capability bad_window = capability_with({"allow-open-sign-in"});
  bad_window.windows = {"main[0-9"};
  EXPECT_EQ(resolve(bad_window).error().message, "invalid window pattern 'main[0-9'");

  Capability bad_remote = capability_with({"allow-open-sign-in"});
  bad_remote.remote_urls = {"https://app.example.com:0x1/*"};
  EXPECT_EQ(resolve(bad_remote).error().message,
            "invalid URL pattern 'https://app.example.com:0x1/*': invalid port number");

  ManifestMap manifests = app_acl::manifests();
  // The "looping" manifest's default set lists only "default", that is itself, so expanding it
  // would never end; resolution reports it instead.
  manifests["looping"].default_set = PermissionSet{"default", "", {"default"}};
  ResolvedAccess access;
  auto done = resolve_capability(manifests, capability_with({"looping:default"}), access);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "permission set 'looping:default' includes itself");
}

// A failed grant adds nothing, not even the valid "allow-open-sign-in" named before the unknown
// one. A later successful grant adds to the build-time grants without replacing them.
TEST(Grant, adds_to_the_build_time_grants_and_reports_unknown_permissions) {
  const ManifestMap manifests = app_acl::manifests();
  auto checker = create_access_checker(manifests, app_acl::build_time_access(manifests));
  CallerPage local;
  local.local = true;
  EXPECT_FALSE(checker->allows("open_sign_in", "main", "main", local));

  auto unknown = checker->grant(capability_with({"allow-open-sign-in", "allow-fly"}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown permission 'allow-fly'");
  EXPECT_FALSE(checker->allows("open_sign_in", "main", "main", local));

  ASSERT_TRUE(checker->grant(acl_test::web_app_capability("https://app.varnu.zozer/")));
  EXPECT_TRUE(checker->allows("open_sign_in", "main", "main", local));
  EXPECT_TRUE(checker->allows("current_incoming_call", "incoming-call", "incoming-call", local));
}

// grant() returns an unknown permission as an error, but a malformed identifier ends the process
// with status 101 and the message on stderr.
TEST(GrantDeathTest, ends_the_process_on_a_malformed_identifier) {
  const ManifestMap manifests = app_acl::manifests();
  auto checker = create_access_checker(manifests, {});
  EXPECT_EXIT((void)checker->grant(capability_with({"allow-open-sign-in", "core::allow-listen"})),
              testing::ExitedWithCode(101), "invalid permission identifier 'core::allow-listen'");
}

}  // namespace
