// Remote address patterns such as "https://app.example.com/*".
//
// The pattern is parsed with the URL parser, so its scheme, host and port are in the same
// canonical form as a page's parsed address and are compared exactly: a host that merely
// begins with the pattern's host, or carries it as user info, never matches. Only the path,
// query and fragment take the wildcard '*'.
#include <string>

#include "internal.hpp"
#include "shell/acl.hpp"
#include "url/url.hpp"

namespace shell::acl {
namespace {

std::string strip_first(std::string text) {
  if (!text.empty()) text.erase(0, 1);  // the '?' of search(), the '#' of hash()
  return text;
}

}  // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  const auto invalid = [&](std::string_view why) {
    return fail("invalid URL pattern '" + std::string(pattern) + "': " + std::string(why));
  };
  auto parsed = url::Url::parse(pattern);
  if (!parsed) return invalid(url::to_string(parsed.error()));
  const url::Url& address = *parsed;
  if (address.has_opaque_path() || address.hostname().empty()) {
    return invalid("a pattern needs a scheme with a host");
  }
  if (!address.username().empty() || !address.password().empty()) {
    return invalid("a pattern cannot carry user information");
  }
  // Wildcards are only understood in the path, the query and the fragment.
  if (address.hostname().find('*') != std::string::npos) {
    return invalid("wildcards are not supported in the host");
  }

  UrlPattern result;
  result.text_ = std::string(pattern);
  result.protocol_ = address.protocol();
  result.hostname_ = address.hostname();
  result.port_ = address.port();
  result.pathname_ = address.pathname();
  result.search_ = strip_first(address.search());
  result.hash_ = strip_first(address.hash());
  // An absent or empty query or fragment in the pattern accepts any.
  if (result.search_.empty()) result.search_ = "*";
  if (result.hash_.empty()) result.hash_ = "*";
  return result;
}

bool UrlPattern::matches(const url::Url& address) const {
  return address.protocol() == protocol_ && address.hostname() == hostname_ && address.port() == port_ &&
         detail::star_matches(pathname_, address.pathname()) &&
         detail::star_matches(search_, strip_first(address.search())) &&
         detail::star_matches(hash_, strip_first(address.hash()));
}

}  // namespace shell::acl
