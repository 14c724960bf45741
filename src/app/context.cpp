#include "app/context.hpp"

#include <stdexcept>

#include "app_acl/app_acl.hpp"
#include "app_config/config.hpp"
#include "url/url.hpp"

namespace run {

shell::Context inner(const shell::PageTable& pages) {
  shell::Context context;
  shell::Config& config = context.config;

  // Identity.
  config.product_name = std::string(app_config::kProductName);
  config.version = std::string(app_config::kVersion);
  config.identifier = std::string(app_config::kIdentifier);

  // Build settings: the development server is parsed as a URL.
  auto dev_url = url::Url::parse(app_config::kDevUrl);
  if (!dev_url) {
    throw std::runtime_error("the development server address does not parse: " +
                             std::string(url::to_string(dev_url.error())));
  }
  config.build.dev_url = dev_url->href();
  config.build.frontend_dist = std::string(app_config::kFrontendDist);

  // Packaging.
  config.bundle.active = true;
  for (std::string_view icon : app_config::kBundleIcons) config.bundle.icons.emplace_back(icon);

  // Component settings: exactly the deep-link and updater entries.
  shell::Json schemes = shell::Json::array();
  for (std::string_view scheme : app_config::kDeepLinkSchemes) schemes.push_back(std::string(scheme));
  config.plugins["deep-link"] = shell::Json{{"desktop", shell::Json{{"schemes", schemes}}}};
  config.plugins["updater"] = shell::Json{{"pubkey", std::string(app_config::kUpdaterPubkey)}};

  // Package information.
  auto version = shell::SemVer::parse(app_config::kVersion);
  if (!version) throw std::runtime_error(version.error().message);
  context.package_info = shell::PackageInfo{app_config::kProductName, std::move(*version), app_config::kAuthors,
                                            app_config::kDescription, app_config::kExecutableName};

  // Access rules: the manifests, the build-time grants, and the checker made from both.
  shell::acl::ManifestMap manifests = app_acl::manifests();
  shell::acl::ResolvedAccess access = app_acl::build_time_access(manifests);
  context.access_checker = shell::acl::create_access_checker(std::move(manifests), std::move(access));

  // The default window icon and the page table stay in the program's constant data.
  context.default_window_icon =
      shell::Image{std::span<const std::uint8_t>(app_config::kWindowIconRgba, app_config::kWindowIconSize),
                   app_config::kWindowIconWidth, app_config::kWindowIconHeight};
  context.assets = std::make_shared<shell::EmbeddedAssets>(pages);
  return context;
}

}  // namespace run
