// The generated context: everything fixed at build time that the shell needs to start.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"
#include "shell/json.hpp"
#include "shell/types.hpp"

namespace shell {

class AssetProvider;

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
  std::strong_ordering operator<=>(const SemVer& other) const;  // precedence; build metadata ignored
  bool operator==(const SemVer& other) const;
};

struct AppSettings {
  bool declares_windows = false;
  bool declares_tray = false;
  bool private_api = false;
  bool global_page_interface = false;
  bool linux_settings = false;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool asset_protocol = false;
  std::vector<std::string> asset_scope;
  bool isolation = false;  // the direct command bridge when false
  std::vector<std::string> capabilities;
  std::map<std::string, std::string> headers;
};

struct BuildSettings {
  std::string dev_url;  // serialised, parsed at build time of the context
  std::filesystem::path frontend_dist;
};

struct BundleSettings {
  bool active = false;
  std::vector<std::string> icons;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  AppSettings app;
  SecuritySettings security;
  BuildSettings build;
  BundleSettings bundle;
  std::map<std::string, Json> plugins;  // component settings by component name
};

struct PackageInfo {
  std::string_view name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct Context {
  Config config;
  PackageInfo package_info;
  std::optional<Image> default_window_icon;
  std::unique_ptr<acl::AccessChecker> access_checker;
  std::shared_ptr<const AssetProvider> assets;
};

}  // namespace shell
