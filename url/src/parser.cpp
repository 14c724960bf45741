/*
 * Parses a URL string into the fields of a Url, either fresh (with an optional base URL to resolve
 * against) or, for setters, starting from a given state on an existing Url. Input is first cleaned
 * by preprocess, then one loop walks it byte by byte through a state machine. Each state may write
 * Url fields, choose the next state and move the position p: `--p` hands the current byte to the
 * next state, `++p` skips one. Hosts go to parse_host. The path is held as one serialised string,
 * and parse and parse_with_override both finish by calling serialize.
 */
#include "parser.hpp"

#include <cstdint>
#include <string>

#include "encoding.hpp"
#include "host.hpp"

namespace url {

using detail::append_encoded;
using detail::EncodeSet;

namespace {

// Stands for the position after the last byte; real bytes are read as unsigned char (0 to 255), so
// they never equal it.
constexpr int kEof = -1;
// Both the input and the serialised href must fit this limit, or parsing fails with
// ErrorKind::Overflow.
constexpr uint64_t kMaxLength = UINT32_MAX;

// Bytes of UTF-8 sequences (0x80 and up) compare as unsigned and are never trimmed.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Exactly two characters: an ASCII letter, then ':' or '|'. So "C|" qualifies, but only "C:" is
// normalised.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// A Windows drive letter followed by the end or by one of "/\?#".
bool starts_with_windows_drive_letter(std::string_view s) {
  // For example "C:" and "C:/x" qualify, but "C:x" does not.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (detail::ascii_lower(a[i]) != detail::ascii_lower(b[i])) return false;
  return true;
}

// "%2E" matches too, because the comparison ignores ASCII case.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// The path is kept serialised: "" is the empty list, each segment is "/" + segment.
size_t path_size(const std::string& path) {
  // Each segment contributes exactly one '/', because the Path state ends a segment at every '/'.
  // So "/a/b" counts 2 and "" counts 0.
  size_t n = 0;
  for (char c : path) n += c == '/';
  return n;
}

// Text between the leading '/' and the next one: "/C:/x" gives "C:", and an empty path gives an
// empty view.
std::string_view first_path_segment(const std::string& path) {
  if (path.empty()) return {};
  size_t end = path.find('/', 1);
  return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

void append_path_segment(std::string& path, std::string_view segment) {
  path.push_back('/');
  path.append(segment);
}

// Ensures the input holds no invalid UTF-8, no leading or trailing C0 control or space
// (when trim is set) and no tab or newline; copies into scratch only when it must.
std::string_view preprocess(std::string_view input, bool trim, std::string& scratch) {
  // Trimming happens only for a full parse, since run passes !state_override as trim.
  if (trim) {
    while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  }
  bool has_tab_or_newline = false;
  for (char c : input) has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
  bool valid_utf8 = detail::valid_utf8_prefix(input) == input.size();
  // With nothing to remove or replace, the returned view points into the caller's input and
  // nothing is copied.
  if (!has_tab_or_newline && valid_utf8) return input;
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input)
    if (!is_tab_or_newline(c)) cleaned.push_back(c);
  // Tabs and newlines are dropped before invalid UTF-8 is replaced.
  if (valid_utf8) {
    scratch = std::move(cleaned);
  } else {
    scratch.clear();
    detail::append_replacing_invalid_utf8(scratch, cleaned);
  }
  // The view points into scratch, so the caller must keep scratch alive while using it; run holds
  // it for its whole loop.
  return scratch;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// "file" is special but has no default port, so the default-port comparisons in the parser never
// match for file or non-special schemes.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::expected<Url, ErrorKind> Parser::parse(std::string_view input, const Url* base) {
  // Checked before any work, so an oversized input allocates nothing.
  if (input.size() > kMaxLength) return std::unexpected(ErrorKind::Overflow);
  Url url;
  auto result = run(input, url, base, std::nullopt);
  if (!result) return std::unexpected(result.error());
  // Serialising first lets the href length check below see the final text.
  url.serialize();
  // Percent-encoding can triple the input's length.
  if (url.href_.size() > kMaxLength) return std::unexpected(ErrorKind::Overflow);
  return url;
}

// Oversized input leaves url untouched. Otherwise serialize runs whatever run reports, so href_
// follows the fields as they stand.
void Parser::parse_with_override(std::string_view input, Url& url, State state_override) {
  if (input.size() > kMaxLength) return;
  (void)run(input, url, nullptr, state_override);  // a setter drops failures by design
  url.serialize();
}

std::expected<void, ErrorKind> Parser::run(std::string_view raw_input, Url& url, const Url* base,
                                           std::optional<State> state_override) {
  std::string scratch;
  // A setter's value is not trimmed, though tabs, newlines and invalid UTF-8 are still handled.
  const std::string_view input = preprocess(raw_input, !state_override, scratch);
  // A signed index, because `--p` at position 0 and `p = -1` must both be representable before the
  // loop's `++p`.
  const auto n = static_cast<ptrdiff_t>(input.size());

  State state = state_override.value_or(State::SchemeStart);
  std::string buffer;
  // Set at the first '@' of the authority. A later '@' means the buffer so far was also user
  // information.
  bool at_sign_seen = false;
  // Keeps the ':' characters of a bracketed IPv6 literal such as "[::1]" from ending the host.
  bool inside_brackets = false;
  // The first ':' of the user information separates username from password. The flag survives
  // later '@' signs, so their colons go into the password.
  bool password_token_seen = false;
  // Tracks whether the URL's current scheme is special. For setters it starts from the existing
  // URL, and each assignment to scheme_ updates it.
  bool special = url.is_special();

  // Failures of the scheme states under a state override are only seen by setters, which
  // ignore the kind.
  const auto override_failure = std::unexpected(ErrorKind::RelativeUrlWithoutBase);

  // Drops the last segment: "/a/b" becomes "/a", and "" stays "". The exception is a file URL
  // whose only segment is a normalised drive letter, so "/C:" survives "..".
  auto shorten_path = [&url] {
    if (url.scheme_ == "file" && path_size(url.path_) == 1 &&
        is_normalized_windows_drive_letter(first_path_segment(url.path_)))
      return;
    size_t slash = url.path_.rfind('/');
    if (slash != std::string::npos) url.path_.resize(slash);
  };

  // The loop runs once more after the last byte with c set to kEof. It stops only when a state
  // leaves p at or past n.
  for (ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(input[static_cast<size_t>(p)]) : kEof;
    // The text after the current code point.
    auto remaining = [&]() -> std::string_view {
      // Empty when the current byte is the last one or the end.
      return p + 1 < n ? input.substr(static_cast<size_t>(p + 1)) : std::string_view{};
    };

    switch (state) {
      case State::SchemeStart:
        if (c != kEof && detail::is_ascii_alpha(static_cast<unsigned char>(c))) {
          buffer.push_back(detail::ascii_lower(static_cast<char>(c)));
          state = State::Scheme;
        } else if (!state_override) {
          state = State::NoScheme;
          // The first byte is handed, unconsumed, to the no-scheme state.
          --p;
        } else {
          return override_failure;
        }
        break;

      case State::Scheme:
        if (c != kEof && (detail::is_ascii_alpha(static_cast<unsigned char>(c)) ||
                          detail::is_ascii_digit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(detail::ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          if (state_override) {
            // A setter may not switch between special and non-special schemes, nor make a
            // URL with credentials, a port or an empty host a file URL.
            bool buffer_special = is_special_scheme(buffer);
            // Returning success without changing anything is how these setter cases refuse a
            // change.
            if (special != buffer_special) return {};
            if ((!url.username_.empty() || !url.password_.empty() || url.port_) && buffer == "file") return {};
            if (url.scheme_ == "file" && url.host_ && url.host_->empty()) return {};
          }
          url.scheme_ = std::move(buffer);
          special = is_special_scheme(url.scheme_);
          if (state_override) {
            if (url.port_ && url.port_ == default_port(url.scheme_)) url.port_.reset();
            return {};
          }
          buffer.clear();
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (special && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (!remaining().empty() && remaining().front() == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // A non-special scheme not followed by '/' (as in "mailto:x") gets an opaque path,
            // which is never split into segments.
            url.path_.clear();
            url.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else if (!state_override) {
          // Not a scheme after all: start over in the no scheme state.
          buffer.clear();
          state = State::NoScheme;
          // Restarts at byte 0 after the loop's `++p`, so the whole input is reparsed as a
          // relative reference.
          p = -1;
        } else {
          return override_failure;
        }
        break;

      case State::NoScheme:
        // Against a base with an opaque path, only a fragment-only input such as "#x" can resolve.
        if (base == nullptr || (base->opaque_path_ && c != '#')) {
          return std::unexpected(ErrorKind::RelativeUrlWithoutBase);
        } else if (base->opaque_path_ && c == '#') {
          url.scheme_ = base->scheme_;
          special = is_special_scheme(url.scheme_);
          url.path_ = base->path_;
          url.opaque_path_ = true;
          url.query_ = base->query_;
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // "//" after a scheme matching the base's means an authority follows. Otherwise the input
        // is relative to the base.
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme_ = base->scheme_;
        special = is_special_scheme(url.scheme_);
        // With c at kEof, for instance, the URL keeps the base's path and query but not its
        // fragment, because fragment_ is never copied.
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Everything up to the path comes from the base.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            // For example, base path "/a/b" plus input "x" becomes "/a", and the Path state then
            // appends "/x".
            shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        // Both '/' and '\' mean an authority for special schemes. For others, only '/' does.
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // Either way the next state skips slashes. "//" is consumed here; anything else is
        // reprocessed.
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        // Any run of '/' and '\' is skipped.
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // Everything before the last '@' is user information; an earlier '@' is data.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password_ : url.username_, static_cast<unsigned char>(b),
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // An authority such as "u@" followed by an empty host fails.
          if (at_sign_seen && buffer.empty()) return std::unexpected(ErrorKind::EmptyHost);
          // Go back to the start of the host and parse it in the host state.
          p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
      case State::Hostname:
        // File URLs are handed to FileHost so that setters get "localhost" and empty-host handling
        // too.
        if (state_override && url.scheme_ == "file") {
          --p;
          state = State::FileHost;
        } else if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(ErrorKind::EmptyHost);
          // The hostname setter may not also set a port.
          if (state_override == State::Hostname) return override_failure;
          auto host = detail::parse_host(buffer, special ? detail::HostKind::Domain : detail::HostKind::Opaque);
          if (!host) return std::unexpected(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::unexpected(ErrorKind::EmptyHost);
          // A setter may not empty the host while credentials or a port remain.
          if (state_override && buffer.empty() && (!url.username_.empty() || !url.password_.empty() || url.port_))
            return override_failure;
          if (buffer.empty()) {
            url.host_.emplace();
          } else {
            auto host = detail::parse_host(buffer, special ? detail::HostKind::Domain : detail::HostKind::Opaque);
            if (!host) return std::unexpected(host.error());
            url.host_ = std::move(*host);
          }
          buffer.clear();
          state = State::PathStart;
          // A setter stops once the host is stored.
          if (state_override) return {};
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        // Digits are collected first and converted only at a delimiter.
        if (c != kEof && detail::is_ascii_digit(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') || state_override) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Checked after every digit, so the value stays at most 655359 and never wraps.
              // "99999" fails at its fifth digit.
              if (port > 65535) return std::unexpected(ErrorKind::InvalidPort);
            }
            if (default_port(url.scheme_) == port)
              url.port_.reset();
            else
              url.port_ = static_cast<uint16_t>(port);
            buffer.clear();
            if (state_override) return {};
          }
          if (state_override) return override_failure;
          state = State::PathStart;
          --p;
        } else {
          return std::unexpected(ErrorKind::InvalidPort);
        }
        break;

      case State::File:
        url.scheme_ = "file";
        special = true;
        // A file URL always has a host, empty unless one is parsed or copied from the base.
        url.host_.emplace();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            // A drive letter starts a new path instead of resolving against the base.
            if (!starts_with_windows_drive_letter(input.substr(static_cast<size_t>(p))))
              shorten_path();
            else
              url.path_.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_ = base->host_;
            // Keep the base's drive letter for a path that has none.
            std::string_view rest = p < n ? input.substr(static_cast<size_t>(p)) : std::string_view{};
            std::string_view base_first = first_path_segment(base->path_);
            if (!starts_with_windows_drive_letter(rest) && !base->path_.empty() &&
                is_normalized_windows_drive_letter(base_first))
              append_path_segment(url.path_, base_first);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (!state_override && is_windows_drive_letter(buffer)) {
            // "file://C:/" names a drive, not a host: the buffer becomes the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host_.emplace();
            if (state_override) return {};
            state = State::PathStart;
          } else {
            auto host = detail::parse_host(buffer, detail::HostKind::Domain);
            if (!host) return std::unexpected(host.error());
            // "localhost" is turned into the empty host.
            if (*host == "localhost") host->clear();
            url.host_ = std::move(*host);
            if (state_override) return {};
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        // For special schemes one leading '/' or '\' is consumed here; any other byte is
        // reprocessed as path.
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!state_override && c == '?') {
          url.query_.emplace();
          state = State::Query;
        } else if (!state_override && c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        } else if (state_override && !url.host_) {
          // A setter on a URL without a host that reaches the end here gets one empty segment, so
          // path_ becomes "/".
          append_path_segment(url.path_, "");
        }
        break;

      case State::Path:
        // Under a setter, '?' and '#' are ordinary path bytes.
        if (c == kEof || c == '/' || (special && c == '\\') || (!state_override && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special && c == '\\');
          // "/a/b" plus ".." at the end becomes "/a/", because the empty segment keeps a trailing
          // slash. With a slash following, as in "../c", the result is "/a/c".
          if (is_double_dot_segment(buffer)) {
            shorten_path();
            if (!slash) append_path_segment(url.path_, "");
          } else if (is_single_dot_segment(buffer) && !slash) {
            append_path_segment(url.path_, "");
          } else if (!is_single_dot_segment(buffer)) {
            // Only the first segment of a file path is normalised, "C|" becoming "C:".
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            append_path_segment(url.path_, buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          }
        } else {
          // Encoding happens byte by byte into the buffer, which is why dot segments are also
          // matched in their "%2e" forms.
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before '?' or '#' is escaped, so that removing the query or
          // fragment later cannot leave a trailing space that would not parse back.
          std::string_view rest = remaining();
          if (!rest.empty() && (rest.front() == '?' || rest.front() == '#'))
            url.path_ += "%20";
          else
            url.path_.push_back(' ');
        } else if (c != kEof) {
          // Only C0 controls and bytes above ASCII are encoded, following the C0Control set.
          append_encoded(url.path_, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        // The raw bytes are gathered and encoded in one call at '#' or at the end. Special schemes
        // use a different encode set. Every transition here emplaces query_ first, and the
        // dereference relies on it.
        if ((!state_override && c == '#') || c == kEof) {
          append_encoded(*url.query_, buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          // Under a setter '#' never ends the query, so it stays query text.
          if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Fragment:
        // The fragment is encoded as it goes. Like query_, fragment_ is emplaced by each
        // transition into this state.
        if (c != kEof) append_encoded(*url.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }

    // A state that runs `--p` at kEof, such as Host, brings p back below n, so the next state
    // still sees the end.
    if (p >= n) break;
  }
  return {};
}

}  // namespace url
