// The tables tools/aclgen writes from config/permissions and config/capabilities.
#pragma once

#include <span>
#include <string_view>

namespace app_acl::data {

// Command names of the application; manifests() makes an allow- and a deny-permission from each.
extern const std::span<const std::string_view> app_commands;

// Mirrors the fields of shell::acl::Capability one to one, as views into static generated data.
struct CapabilityData {
  std::string_view identifier;
  std::string_view description;
  std::span<const std::string_view> windows;
  std::span<const std::string_view> webviews;
  bool local;
  std::span<const std::string_view> remote_urls;
  std::span<const std::string_view> permissions;
};

// The single capability that build_time_access resolves.
extern const CapabilityData build_time_capability;

}  // namespace app_acl::data
