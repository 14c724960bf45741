// The host parser: domains (through IDNA), IPv4 and IPv6 addresses and opaque hosts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace url::detail {

enum class HostKind { Domain, Opaque };

// Parses input as a host and answers its serialisation ("example.com", "1.2.3.4",
// "[::1]", or an opaque host's percent-encoded text). HostKind::Opaque is for URLs whose
// scheme is not special. input is never empty.
std::expected<std::string, ErrorKind> parse_host(std::string_view input, HostKind kind);

// The URL standard's "domain to ASCII" with beStrict false (UTS #46 ToASCII:
// non-transitional, CheckBidi, CheckJoiners, no STD3 rules, no DNS length check).
std::expected<std::string, ErrorKind> domain_to_ascii(std::string_view domain);

}  // namespace url::detail
