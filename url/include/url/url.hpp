// WHATWG URL parsing, serialisation, setters, origins and the
// application/x-www-form-urlencoded format. Engine independent: no GTK or WebKit.
//
// Text in and out is UTF-8. Input that is not valid UTF-8 is read as if every invalid
// sequence were U+FFFD, as a browser does when it hands a string to the parser.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

// Why a parse failed. Each kind has one fixed text (to_string) that pages may see.
enum class ErrorKind {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  Overflow,
};

// The failure text of a kind, e.g. "invalid port number".
std::string_view to_string(ErrorKind kind);

// The origin of a URL: a (scheme, host, port) tuple for http, https, ws, wss, ftp and for
// blob URLs wrapping an http(s) URL; an opaque origin for everything else.
class Origin {
 public:
  // A new opaque origin, equal only to itself and its copies.
  Origin();
  static Origin tuple(std::string scheme, std::string host, std::optional<uint16_t> port);

  bool is_opaque() const { return opaque_id_ != 0; }
  // Empty for an opaque origin.
  const std::string& scheme() const { return scheme_; }
  // The serialised host; empty for an opaque origin.
  const std::string& host() const { return host_; }
  // Explicit port; none when the scheme's default port or no port was given.
  std::optional<uint16_t> port() const { return port_; }

  // "https://example.com:8443", or "null" when opaque.
  std::string serialize() const;

  // Same origin: equal tuples, or the very same opaque origin.
  bool operator==(const Origin& other) const;

 private:
  std::string scheme_;
  std::string host_;
  std::optional<uint16_t> port_;
  uint64_t opaque_id_ = 0;
};

class Url {
 public:
  // Parses input (absolute, or relative to base when one is given).
  static std::expected<Url, ErrorKind> parse(std::string_view input, const Url* base = nullptr);

  // The serialisation, fragment included.
  const std::string& href() const { return href_; }
  // Lower-case, without ':'.
  std::string_view scheme() const { return scheme_; }
  // http, https, ws, wss, ftp or file.
  bool is_special() const;

  // The getters of the URL standard's URL interface: "" when the component is absent.
  std::string protocol() const;
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;
  std::string hostname() const;
  std::string port() const;
  std::string pathname() const { return path_; }
  std::string search() const;
  std::string hash() const;

  // The port written in the URL; none when absent or equal to the scheme's default port.
  std::optional<uint16_t> port_number() const { return port_; }
  // The explicit port, else the scheme's default port (none for schemes without one).
  std::optional<uint16_t> port_or_known_default() const;
  // The query and fragment without '?' / '#'; none when absent (an empty one is "").
  std::optional<std::string> query() const { return query_; }
  std::optional<std::string> fragment() const { return fragment_; }
  // True for URLs such as "mailto:x" whose path is one opaque text.
  bool has_opaque_path() const { return opaque_path_; }

  // A fresh Origin value; for an opaque origin every call answers a new one.
  Origin origin() const;

  // The setters of the URL interface. Input the URL cannot take leaves it unchanged, or
  // changed only as far as the URL standard's setter goes before it stops (for example
  // host "example.com:99999" sets the host and keeps the old port).
  void set_href(std::string_view value);
  void set_protocol(std::string_view value);
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  void set_host(std::string_view value);
  void set_hostname(std::string_view value);
  void set_port(std::string_view value);
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  friend class Parser;
  Url() = default;
  void serialize();
  bool cannot_have_username_password_or_port() const;

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised host; "" is the empty host
  std::optional<uint16_t> port_;
  // The serialised path: the opaque text, or each segment preceded by '/'. An empty
  // path list is "".
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool opaque_path_ = false;
};

// Reads application/x-www-form-urlencoded text into name/value pairs: '+' is a space,
// percent escapes are decoded, invalid UTF-8 becomes U+FFFD; empty pieces are skipped.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// Writes pairs as application/x-www-form-urlencoded: space as '+', letters, digits and
// "*-._" as they are, every other byte as %XX with upper-case hex digits.
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

// Decodes %XX escapes to bytes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view input);

// percent_decode, then the bytes read as UTF-8 with each maximal invalid sequence replaced
// by U+FFFD (UTF-8 decode without BOM), so the result is always valid UTF-8.
std::string percent_decode_utf8_lossy(std::string_view input);

}  // namespace url
