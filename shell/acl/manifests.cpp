// The permission manifests of the shell and its components: one allow- and one deny-
// permission per command, and a default set per manifest.
#include <algorithm>
#include <string>
#include <string_view>

#include "shell/acl.hpp"

namespace shell::acl {
namespace {

struct ManifestRow {
  std::string_view key;
  std::initializer_list<std::string_view> commands;
  // Command names whose allow-permission is in the default set. The default set of "core"
  // is made below from the default sets of the "core:" manifests.
  std::initializer_list<std::string_view> defaults;
};

// The commands the shell and its components really answer.
const ManifestRow kManifests[] = {
    {"core:app", {"version"}, {"version"}},
    {"core:event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"}},
    // Asking for attention is an action on the user's desktop, so it is never granted by default.
    {"core:window", {"request_user_attention"}, {}},
    {"notification",
     {"is_permission_granted", "notify", "request_permission"},
     {"is_permission_granted", "notify", "request_permission"}},
    {"opener", {"open_url"}, {"open_url"}},
    {"deep-link", {"get_current"}, {"get_current"}},
    {"updater", {"check", "download_and_install"}, {"check", "download_and_install"}},
};

std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  name += command;
  std::ranges::replace(name, '_', '-');
  return name;
}

}  // namespace

ManifestMap shell_manifests() {
  ManifestMap manifests;
  PermissionSet core_default{"default", "", {}};
  for (const auto& row : kManifests) {
    Manifest manifest;
    for (const auto command : row.commands) {
      const std::string allow = permission_name("allow-", command);
      const std::string deny = permission_name("deny-", command);
      manifest.permissions[allow] = Permission{allow, {std::string(command)}, {}};
      manifest.permissions[deny] = Permission{deny, {}, {std::string(command)}};
    }
    PermissionSet set{"default", "", {}};
    for (const auto command : row.defaults) set.permissions.push_back(permission_name("allow-", command));
    manifest.default_set = std::move(set);
    if (row.key.starts_with("core:")) core_default.permissions.push_back(std::string(row.key) + ":default");
    manifests.emplace(std::string(row.key), std::move(manifest));
  }
  manifests.emplace("core", Manifest{std::move(core_default), {}});
  return manifests;
}

}  // namespace shell::acl
