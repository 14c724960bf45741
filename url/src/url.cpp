/*
 * Builds the public Url and Origin types on the Parser. Url::parse, set_href, set_protocol and the
 * host, port, path, query and hash setters hand their input to Parser::parse or
 * Parser::parse_with_override, giving a starting State. The userinfo setters and the empty-value
 * cases of set_port, set_search and set_hash instead edit the fields directly and then call
 * serialize, which rebuilds href_ from them. An Origin is either a scheme, host and port tuple or
 * an opaque value told apart by a process-wide counter.
 */
#include <atomic>

#include "encoding.hpp"
#include "parser.hpp"
#include "url/url.hpp"

namespace url {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::EmptyHost:
      return "empty host";
    case ErrorKind::IdnaError:
      return "invalid international domain name";
    case ErrorKind::InvalidPort:
      return "invalid port number";
    case ErrorKind::InvalidIpv4Address:
      return "invalid IPv4 address";
    case ErrorKind::InvalidIpv6Address:
      return "invalid IPv6 address";
    case ErrorKind::InvalidDomainCharacter:
      return "invalid domain character";
    case ErrorKind::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case ErrorKind::Overflow:
      return "URLs more than 4 GB are not supported";
  }
  // Reached only for a value outside the enumerators the switch names, since an enum class can
  // hold any value of its underlying type.
  return "invalid URL";
}

// ---- Origin ----------------------------------------------------------------------------

Origin::Origin() {
  // Starts at 1, so no id from this counter equals the 0 that tuple stores. Relaxed ordering is
  // enough because only each id's uniqueness matters.
  static std::atomic<uint64_t> next_id{1};
  opaque_id_ = next_id.fetch_add(1, std::memory_order_relaxed);
}

Origin Origin::tuple(std::string scheme, std::string host, std::optional<uint16_t> port) {
  Origin origin;
  origin.opaque_id_ = 0;
  // The default port and no port are the same origin.
  if (port && port == default_port(scheme)) port.reset();
  origin.scheme_ = std::move(scheme);
  origin.host_ = std::move(host);
  origin.port_ = port;
  return origin;
}

std::string Origin::serialize() const {
  if (is_opaque()) return "null";
  std::string out = scheme_;
  out += "://";
  out += host_;
  if (port_) {
    out.push_back(':');
    out += std::to_string(*port_);
  }
  return out;
}

bool Origin::operator==(const Origin& other) const {
  // Two opaque origins are equal only when they carry the same id, as copies of one Origin do.
  if (is_opaque() || other.is_opaque()) return opaque_id_ == other.opaque_id_;
  return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
}

// ---- Url -------------------------------------------------------------------------------

std::expected<Url, ErrorKind> Url::parse(std::string_view input, const Url* base) { return Parser::parse(input, base); }

bool Url::is_special() const { return is_special_scheme(scheme_); }

void Url::serialize() {
  href_.clear();
  // The 16 extra bytes roughly cover the separators ("//", ':', '@', '?', '#') and up to five port
  // digits.
  href_.reserve(scheme_.size() + username_.size() + password_.size() + (host_ ? host_->size() : 0) + path_.size() +
                (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) + 16);
  href_ += scheme_;
  href_.push_back(':');
  if (host_) {
    href_ += "//";
    // Userinfo is written when either part is non-empty, so a password with no username serializes
    // as "//:password@host".
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) {
        href_.push_back(':');
        href_ += password_;
      }
      href_.push_back('@');
    }
    href_ += *host_;
    if (port_) {
      href_.push_back(':');
      href_ += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without "/." the empty first segment would read back as a host.
    href_ += "/.";
  }
  // Path, query and fragment are appended in the same way whether or not a host was written.
  href_ += path_;
  if (query_) {
    href_.push_back('?');
    href_ += *query_;
  }
  if (fragment_) {
    href_.push_back('#');
    href_ += *fragment_;
  }
}

std::string Url::protocol() const { return std::string(scheme_) + ':'; }

std::string Url::host() const {
  if (!host_) return {};
  if (!port_) return *host_;
  return *host_ + ':' + std::to_string(*port_);
}

std::string Url::hostname() const { return host_ ? *host_ : std::string(); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search() const {
  if (!query_ || query_->empty()) return {};
  return '?' + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return '#' + *fragment_;
}

std::optional<uint16_t> Url::port_or_known_default() const { return port_ ? port_ : default_port(scheme_); }

Origin Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL has the origin of the http(s) URL it wraps.
    auto inner = Parser::parse(path_, nullptr);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return Origin();
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp")
    return Origin::tuple(scheme_, host_.value_or(std::string()), port_);
  // file and every non-special scheme: a new opaque origin.
  return Origin();
}

bool Url::cannot_have_username_password_or_port() const { return !host_ || host_->empty() || scheme_ == "file"; }

void Url::set_href(std::string_view value) {
  auto parsed = Parser::parse(value, nullptr);
  // A failed parse leaves this URL unchanged.
  if (parsed) *this = std::move(*parsed);
}

void Url::set_protocol(std::string_view value) {
  std::string input(value);
  // The trailing ':' lets the scheme states see the scheme end, as they would in a full URL.
  input.push_back(':');
  Parser::parse_with_override(input, *this, State::SchemeStart);
}

void Url::set_username(std::string_view value) {
  if (cannot_have_username_password_or_port()) return;
  std::string raw;
  detail::append_replacing_invalid_utf8(raw, value);
  username_.clear();
  detail::append_encoded(username_, raw, detail::EncodeSet::Userinfo);
  serialize();
}

void Url::set_password(std::string_view value) {
  if (cannot_have_username_password_or_port()) return;
  std::string raw;
  detail::append_replacing_invalid_utf8(raw, value);
  password_.clear();
  detail::append_encoded(password_, raw, detail::EncodeSet::Userinfo);
  serialize();
}

void Url::set_host(std::string_view value) {
  if (opaque_path_) return;
  Parser::parse_with_override(value, *this, State::Host);
}

void Url::set_hostname(std::string_view value) {
  if (opaque_path_) return;
  Parser::parse_with_override(value, *this, State::Hostname);
}

void Url::set_port(std::string_view value) {
  if (cannot_have_username_password_or_port()) return;
  if (value.empty()) {
    port_.reset();
    serialize();
    return;
  }
  Parser::parse_with_override(value, *this, State::Port);
}

void Url::set_pathname(std::string_view value) {
  if (opaque_path_) return;
  // Cleared first so the parsed segments replace the old path rather than being appended to it.
  path_.clear();
  Parser::parse_with_override(value, *this, State::PathStart);
}

void Url::set_search(std::string_view value) {
  if (value.empty()) {
    query_.reset();
    serialize();
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  // Starts as an empty string for the parser to append to; an input of just "?" therefore leaves
  // an empty query, which search() reports as "".
  query_.emplace();
  Parser::parse_with_override(value, *this, State::Query);
}

void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    serialize();
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  // Emptied for the same reason as query_ in set_search, so the parser appends the new fragment to
  // an empty string.
  fragment_.emplace();
  Parser::parse_with_override(value, *this, State::Fragment);
}

}  // namespace url
