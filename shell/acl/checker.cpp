// The access checker: the one place that decides whether a page may call a command.
#include <algorithm>
#include <string>

#include "internal.hpp"
#include "shell/acl.hpp"
#include "shell/excerpt.hpp"

namespace shell::acl {
namespace {

bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [&](const std::string& p) { return detail::glob_matches(p, label); });
}

bool grant_matches(const CommandGrant& grant, std::string_view window, std::string_view webview,
                   const CallerPage& page) {
  if (!any_glob_matches(grant.windows, window)) return false;
  if (!grant.webviews.empty() && !any_glob_matches(grant.webviews, webview)) return false;
  if (page.local) return grant.local;
  // A remote page without a known address matches no remote grant.
  return !grant.local && grant.pattern && page.url != nullptr && grant.pattern->matches(*page.url);
}

bool any_grant_matches(const std::map<std::string, std::vector<CommandGrant>>& grants, std::string_view key,
                       std::string_view window, std::string_view webview, const CallerPage& page) {
  const auto entry = grants.find(std::string(key));
  if (entry == grants.end()) return false;
  return std::ranges::any_of(entry->second,
                             [&](const CommandGrant& grant) { return grant_matches(grant, window, webview, page); });
}

}  // namespace

std::string refusal_text(std::string_view command_key) {
  return "Command " + excerpt(command_key) + " not allowed by ACL";
}

AccessChecker::AccessChecker(ManifestMap manifests, ResolvedAccess resolved)
    : manifests_(std::move(manifests)), resolved_(std::move(resolved)) {}

bool AccessChecker::allows(std::string_view command_key, std::string_view window, std::string_view webview,
                           const CallerPage& page) const {
  std::lock_guard lock(mutex_);
  const bool checked = is_component_command(command_key) || resolved_.own_commands || !page.local;
  if (!checked) return true;
  // Keys are compared exactly: a name in another case is a different, ungranted command.
  if (any_grant_matches(resolved_.denied, command_key, window, webview, page)) return false;
  return any_grant_matches(resolved_.allowed, command_key, window, webview, page);
}

Result<void> AccessChecker::grant(const Capability& capability) {
  // A malformed identifier is a fault of the program itself, not of its input.
  for (const auto& identifier : capability.permissions) {
    if (!detail::split_identifier(identifier)) fatal(detail::invalid_identifier_text(identifier));
  }
  std::lock_guard lock(mutex_);
  return resolve_capability(manifests_, capability, resolved_);
}

std::unique_ptr<AccessChecker> create_access_checker(ManifestMap manifests, ResolvedAccess resolved) {
  return std::make_unique<AccessChecker>(std::move(manifests), std::move(resolved));
}

}  // namespace shell::acl
