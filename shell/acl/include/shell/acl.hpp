// Access control for page commands: permission manifests, capabilities, their resolved
// command grants and the checker the shell consults before any command runs.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"

namespace url {
class Url;
}

namespace shell::acl {

// The manifest key of the system's own commands.
inline constexpr std::string_view kAppManifest = "__app-acl__";

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;  // "default"
  std::string description;
  std::vector<std::string> permissions;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // by identifier
};

using ManifestMap = std::map<std::string, Manifest>;  // by manifest key, byte order

// A capability as the system declares one.
struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;   // window label patterns
  std::vector<std::string> webviews;  // web-view label patterns
  bool local = false;
  std::vector<std::string> remote_urls;  // URL patterns
  std::vector<std::string> permissions;  // permission identifiers, in order
};

// Where a calling page comes from.
struct CallerPage {
  bool local = false;             // served by the shell from its app-page origin
  const url::Url* url = nullptr;  // the page's address for a remote page
};

// A remote address pattern, matched on parsed URLs: scheme, host and port exactly, the path by
// the pattern's wildcards, and query and fragment ("*" when the pattern has none).
class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view pattern);
  bool matches(const url::Url& address) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string protocol_, hostname_, port_, pathname_, search_, hash_;
};

struct CommandGrant {
  bool local = false;  // a local grant, or a remote one with `pattern`
  std::optional<UrlPattern> pattern;
  std::vector<std::string> windows;   // wildcard patterns on window labels
  std::vector<std::string> webviews;  // wildcard patterns on web-view labels
};

struct ResolvedAccess {
  bool own_commands = false;                                 // the application's own commands are checked too
  std::map<std::string, std::vector<CommandGrant>> allowed;  // by command key
  std::map<std::string, std::vector<CommandGrant>> denied;
};

// The one rule for command keys: a command of the shell or of a component is keyed
// "plugin:<component>|<command>"; the application's own commands go by their bare name.
inline constexpr std::string_view kComponentCommandPrefix = "plugin:";
inline bool is_component_command(std::string_view command_key) {
  return command_key.starts_with(kComponentCommandPrefix);
}
std::string component_command_key(std::string_view component, std::string_view command);

// The key of `command` from the manifest `manifest_key`: a component key for a component's
// manifest ("core:" names the shell's own), the bare name for the app's own manifest.
std::string command_key(std::string_view manifest_key, std::string_view command);

// Resolves `capability` against `manifests` into command grants, added to `into`.
// Fails with "invalid permission identifier '<id>'" or an unknown-permission text.
Result<void> resolve_capability(const ManifestMap& manifests, const Capability& capability, ResolvedAccess& into);

// The manifests of the shell and its components (everything but the app's own manifest).
ManifestMap shell_manifests();

// The refusal every page sees for a command no grant allows.
std::string refusal_text(std::string_view command_key);

class AccessChecker {
 public:
  AccessChecker(ManifestMap manifests, ResolvedAccess resolved);

  // True when a grant lets `window` (and its web view `webview`) call `command_key` from `page`.
  bool allows(std::string_view command_key, std::string_view window, std::string_view webview,
              const CallerPage& page) const;

  // Adds a run-time capability's grants. A malformed identifier is fatal for the process.
  Result<void> grant(const Capability& capability);

  const ManifestMap& manifests() const { return manifests_; }

 private:
  mutable std::mutex mutex_;
  ManifestMap manifests_;
  ResolvedAccess resolved_;
};

std::unique_ptr<AccessChecker> create_access_checker(ManifestMap manifests, ResolvedAccess resolved);

}  // namespace shell::acl
