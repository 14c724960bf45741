// The application's own manifest and the build-time capability, from the generated tables.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_acl/app_acl.hpp"
#include "app_acl_data.hpp"

namespace app_acl {
namespace {

using shell::acl::Capability;
using shell::acl::Manifest;
using shell::acl::Permission;

// Prefix plus command with underscores turned into hyphens: "allow-" and "show_notification" give
// "allow-show-notification".
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  name += command;
  std::ranges::replace(name, '_', '-');
  return name;
}

// Copies views into owned strings, since the generated tables hold only views.
std::vector<std::string> strings(std::span<const std::string_view> items) { return {items.begin(), items.end()}; }

}  // namespace

// Starts from the shell's manifests and sets the own one under kAppManifest, replacing any entry
// of that name. Each command gets an allow-permission listing it as allowed and a deny-permission
// listing it as denied; a command repeated in the table rewrites the same two entries.
shell::acl::ManifestMap manifests() {
  shell::acl::ManifestMap result = shell::acl::shell_manifests();
  Manifest own;  // no default set
  for (const auto command : data::app_commands) {
    const std::string allow = permission_name("allow-", command);
    const std::string deny = permission_name("deny-", command);
    own.permissions[allow] = Permission{allow, {std::string(command)}, {}};
    own.permissions[deny] = Permission{deny, {}, {std::string(command)}};
  }
  result[std::string(shell::acl::kAppManifest)] = std::move(own);
  return result;
}

// The generated capability is copied into owned strings, and own_commands is set before resolving.
// A failed resolution is fatal, so the function returns only resolved access.
shell::acl::ResolvedAccess build_time_access(const shell::acl::ManifestMap& manifests) {
  const auto& declared = data::build_time_capability;
  Capability capability{
      .identifier = std::string(declared.identifier),
      .description = std::string(declared.description),
      .windows = strings(declared.windows),
      .webviews = strings(declared.webviews),
      .local = declared.local,
      .remote_urls = strings(declared.remote_urls),
      .permissions = strings(declared.permissions),
  };
  shell::acl::ResolvedAccess access;
  access.own_commands = true;
  if (auto resolved = shell::acl::resolve_capability(manifests, capability, access); !resolved) {
    shell::fatal(resolved.error().message);
  }
  return access;
}

}  // namespace app_acl
