// Permission identifiers, command keys and the resolution of a capability into grants.
#include <set>
#include <string>
#include <vector>

#include "internal.hpp"
#include "shell/acl.hpp"

namespace shell::acl {
namespace detail {

namespace {

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<PermissionRef> split_identifier(std::string_view identifier) {
  if (identifier.empty()) return std::nullopt;
  // Starting `previous` at ':' lets one check reject a leading ':' and a "::" run; the check after
  // the loop rejects a trailing one. For example, "a::b" fails at its second colon and "x:" fails
  // after the loop.
  char previous = ':';  // an identifier may not begin with ':'
  for (char c : identifier) {
    if (c == ':') {
      if (previous == ':') return std::nullopt;  // empty part
    } else if (!is_identifier_char(c)) {
      return std::nullopt;
    }
    previous = c;
  }
  if (previous == ':') return std::nullopt;  // ends with ':'

  // Splitting at the last colon keeps a multi-part manifest key whole, so "core:event:default"
  // yields the manifest "core:event" and the name "default".
  const auto colon = identifier.rfind(':');
  if (colon == std::string_view::npos) return PermissionRef{std::string(kAppManifest), std::string(identifier)};
  return PermissionRef{std::string(identifier.substr(0, colon)), std::string(identifier.substr(colon + 1))};
}

std::string invalid_identifier_text(std::string_view identifier) {
  return "invalid permission identifier '" + std::string(identifier) + "'";
}

}  // namespace detail

// Examples: ("core:event", "listen") gives "plugin:event|listen", ("notification", "notify") gives
// "plugin:notification|notify", and (kAppManifest, "save") gives the bare "save". Only the exact
// prefix "core:" is stripped.
std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == kAppManifest) return std::string(command);
  constexpr std::string_view core_prefix = "core:";
  std::string_view component = manifest_key;
  if (component.starts_with(core_prefix)) component.remove_prefix(core_prefix.size());
  return component_command_key(component, command);
}

std::string component_command_key(std::string_view component, std::string_view command) {
  std::string key(kComponentCommandPrefix);
  key += component;
  key += '|';
  key += command;
  return key;
}

namespace {

// `permission` points into the ManifestMap the Expander was built on, so it stays usable only
// while that map lives unchanged.
struct FoundPermission {
  std::string manifest;
  const Permission* permission;
};

// Expands identifiers depth-first into `out`. `expanding_` holds the default sets currently on the
// recursion stack, which is what detects a set that includes itself.
class Expander {
 public:
  explicit Expander(const ManifestMap& manifests) : manifests_(manifests) {}

  // Appends the permissions `identifier` stands for. `context` is the manifest of the set
  // that lists it, or none at the capability's top level, where a bare name belongs to the
  // app's own manifest; inside a set, a bare name belongs to the set's manifest.
  Result<void> expand(std::string_view identifier, const std::string* context, std::vector<FoundPermission>& out) {
    auto ref = detail::split_identifier(identifier);
    if (!ref) return fail(detail::invalid_identifier_text(identifier));
    // Only a name with no colon at all takes the set's manifest. For example, "allow-listen"
    // inside "core:event:default" resolves in "core:event", while "core:app:default" listed in
    // "core" keeps its own manifest.
    if (context != nullptr && identifier.find(':') == std::string_view::npos) {
      ref->manifest = *context;
    }
    const auto manifest = manifests_.find(ref->manifest);
    if (manifest == manifests_.end()) {
      return fail("unknown permission '" + std::string(identifier) + "': no permission manifest '" + ref->manifest +
                  "'");
    }
    if (ref->name == "default") {
      const auto& set = manifest->second.default_set;
      if (!set) return {};  // an absent default set contributes nothing
      const std::string set_id = ref->manifest + ":default";
      // The set is erased again after its entries are expanded. A set reached twice through
      // different parents is therefore not a cycle, and its permissions are appended twice.
      if (!expanding_.insert(set_id).second) {
        return fail("permission set '" + set_id + "' includes itself");
      }
      for (const auto& entry : set->permissions) {
        // The context points at the map's own key string, which stays valid throughout the
        // recursion.
        if (auto done = expand(entry, &manifest->first, out); !done) return done;
      }
      expanding_.erase(set_id);
      return {};
    }
    const auto permission = manifest->second.permissions.find(ref->name);
    if (permission == manifest->second.permissions.end()) {
      return fail("unknown permission '" + std::string(identifier) + "'");
    }
    out.push_back({manifest->first, &permission->second});
    return {};
  }

 private:
  const ManifestMap& manifests_;
  std::set<std::string> expanding_;
};

}  // namespace

// Works in three stages: it validates the label globs, parses every remote pattern, and expands
// all permission identifiers. Only after that does it write grants into `into`.
Result<void> resolve_capability(const ManifestMap& manifests, const Capability& capability, ResolvedAccess& into) {
  // Everything is checked before `into` changes, so a failure leaves it as it was.
  for (const auto& pattern : capability.windows) {
    if (!detail::glob_is_valid(pattern)) return fail("invalid window pattern '" + pattern + "'");
  }
  for (const auto& pattern : capability.webviews) {
    if (!detail::glob_is_valid(pattern)) return fail("invalid web view pattern '" + pattern + "'");
  }
  std::vector<UrlPattern> remotes;
  for (const auto& text : capability.remote_urls) {
    auto pattern = UrlPattern::parse(text);
    if (!pattern) return std::unexpected(pattern.error());
    remotes.push_back(std::move(*pattern));
  }
  std::vector<FoundPermission> found;
  Expander expander(manifests);
  for (const auto& identifier : capability.permissions) {
    if (auto done = expander.expand(identifier, nullptr, found); !done) return done;
  }

  // Even here the patterns and identifiers have already been checked, so a bad capability still
  // fails; a valid one adds nothing.
  if (!capability.local && remotes.empty()) return {};  // grants for no page at all

  // Every command gets one local grant when `local` is set, plus one grant per remote pattern,
  // each copying the capability's window and web-view patterns. For example, a local capability
  // with two remote URLs adds three grants per command.
  const auto add_grants = [&](std::vector<CommandGrant>& grants) {
    if (capability.local) {
      grants.push_back(CommandGrant{true, std::nullopt, capability.windows, capability.webviews});
    }
    for (const auto& pattern : remotes) {
      grants.push_back(CommandGrant{false, pattern, capability.windows, capability.webviews});
    }
  };
  // Grants are appended, never merged, so repeated permissions or capabilities leave duplicate
  // entries.
  for (const auto& [manifest, permission] : found) {
    for (const auto& command : permission->allow) add_grants(into.allowed[command_key(manifest, command)]);
    // Denials go to a separate map, which the checker consults before the allowed map.
    for (const auto& command : permission->deny) add_grants(into.denied[command_key(manifest, command)]);
  }
  return {};
}

}  // namespace shell::acl
