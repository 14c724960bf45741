// The basic URL parser, as a state machine named as in the URL standard.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "url/url.hpp"

namespace url {

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Default port of a special scheme (none for file and non-special schemes).
std::optional<uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

class Parser {
 public:
  // Parses input into a new URL.
  static std::expected<Url, ErrorKind> parse(std::string_view input, const Url* base);

  // Runs the parser on an existing URL from state_override (the setters). A failure
  // leaves url as far as the parser had changed it, as the setters expect.
  static void parse_with_override(std::string_view input, Url& url, State state_override);

 private:
  static std::expected<void, ErrorKind> run(std::string_view input, Url& url, const Url* base,
                                            std::optional<State> state_override);
};

}  // namespace url
