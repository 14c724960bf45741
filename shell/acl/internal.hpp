// Helpers shared by the resolver and the checker; not part of the shell's interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::acl::detail {

// A permission identifier split into its manifest key and its name.
struct PermissionRef {
  std::string manifest;  // kAppManifest for a bare name
  std::string name;      // a permission or "default"
};

// Splits a well-formed identifier: the manifest key is everything before the last ':'
// ("core:event:allow-listen" -> "core:event", "allow-listen"); a bare name belongs to the
// app's own manifest. None for a malformed identifier: empty, an empty part between colons,
// or a character other than ASCII letters, digits, '-' and '_'.
std::optional<PermissionRef> split_identifier(std::string_view identifier);

// "invalid permission identifier '<id>'"
std::string invalid_identifier_text(std::string_view identifier);

// File-name globbing on labels: '*' any run, '?' one character, "[...]" a class ("[!...]"
// negated, "a-z" ranges), '\' quotes the next character. A class without its closing ']'
// makes the pattern malformed.
bool glob_is_valid(std::string_view pattern);
bool glob_matches(std::string_view pattern, std::string_view text);

// '*' matches any run of characters ('/' included); every other character only itself.
bool star_matches(std::string_view pattern, std::string_view text);

}  // namespace shell::acl::detail
