/*
 * Turns the host text of a URL into its serialised host: a bracketed IPv6 address, an opaque host
 * when kind is Opaque, a dotted IPv4 address or an ASCII domain. parse_host picks the route. IPv6
 * text becomes eight 16-bit pieces printed back in canonical form. A domain is percent-decoded,
 * repaired to valid UTF-8 and run through domain_to_ascii, after which ends_in_a_number decides
 * whether to read it as IPv4. Each route returns either the serialisation or one ErrorKind.
 */
#include "host.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "encoding.hpp"

namespace url::detail {
namespace {

// ---- IPv6 -------------------------------------------------------------------------------

using Ipv6Address = std::array<uint16_t, 8>;

// The IPv6 parser; input is the text between '[' and ']'.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const size_t n = input.size();
  // -1 marks the end of input, so look-ahead needs no bounds checks.
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading ':' must be "::", and both piece_index and compress become 1. For "::1" the 1 is
  // written to piece 1 and later moved to piece 7.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    // A ':' here is the second colon of "::", since the first was consumed after the previous
    // piece; a second "::" fails.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // Rewinds over the hex digits just read so they are read again as the first decimal number;
      // piece_index above 6 leaves no room for two pieces.
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;  // no leading zeros
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // One ':' separates pieces but may not end the text; any other character, such as a fifth hex
    // digit, fails.
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Move the pieces after "::" to the end.
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // "::" replaces the first longest run of two or more zero pieces.
  std::optional<size_t> compress;
  // best starts at 1 and a run must be strictly longer, so a single zero piece is never compressed
  // and the first of two equal runs wins. For example, [1,0,0,2,0,0,0,3] becomes "[1:0:0:2::3]".
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // A run at index 0 needs both colons; elsewhere the previous piece already wrote one.
      // ignore0 then skips the rest of the run.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(hex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- IPv4 -------------------------------------------------------------------------------

// The IPv4 number parser. Values above 2^32 saturate: they are failures either way.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" or "0X" selects base 16, and any other leading '0' with more after it selects base 8. So
  // "0x7f" is 127, "010" is 8 and "09" fails; a bare "0x" is 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  uint64_t value = 0;
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c))
      digit = static_cast<unsigned>(hex_value(c));
    else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix)
      digit = static_cast<unsigned>(c - '0');
    else
      return std::nullopt;
    value = value * radix + digit;
    // Clamping at 2^40 keeps value * 16 + 15 inside 64 bits and above every limit parse_ipv4
    // accepts, so a long number fails there instead of wrapping.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;  // saturate
  }
  return value;
}

// "Ends in a number": the last non-empty label is all digits or an IPv4 number.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.find('.') == std::string_view::npos && input.empty()) return false;
  }
  size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
    if (digits) return true;
  }
  // A hex label such as "0x1f" also counts, while "com" or an empty label fails the number parse.
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, ErrorKind> parse_ipv4(std::string_view input) {
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);  // one trailing dot is allowed
  size_t start = 0;
  while (true) {
    size_t dot = input.find('.', start);
    std::string_view part = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // A fifth part fails before it is parsed; an empty part, as in "1..2", fails in
    // parse_ipv4_number.
    if (count == 4) return std::unexpected(ErrorKind::InvalidIpv4Address);
    auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected(ErrorKind::InvalidIpv4Address);
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::unexpected(ErrorKind::InvalidIpv4Address);
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return std::unexpected(ErrorKind::InvalidIpv4Address);
  uint64_t ipv4 = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---- Domains and opaque hosts -------------------------------------------------------------

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::expected<std::string, ErrorKind> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
      return std::unexpected(ErrorKind::InvalidDomainCharacter);
  std::string out;
  out.reserve(input.size());
  // '%' and printable ASCII stay as they are, while bytes at or above 0x80 are escaped, so "é"
  // becomes "%C3%A9".
  append_encoded(out, input, EncodeSet::C0Control);
  return out;
}

}  // namespace

std::expected<std::string, ErrorKind> parse_host(std::string_view input, HostKind kind) {
  if (!input.empty() && input.front() == '[') {
    // The inner text is re-serialised, so "[0:0::1]" becomes "[::1]".
    if (input.back() != ']' || input.size() < 2) return std::unexpected(ErrorKind::InvalidIpv6Address);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(ErrorKind::InvalidIpv6Address);
    return serialize_ipv6(*address);
  }
  if (kind == HostKind::Opaque) return parse_opaque_host(input);

  // domain = UTF-8 decode without BOM of the percent-decoded input.
  // Most hosts need neither step, and are read in place.
  std::string decoded;
  std::string_view domain = input;
  // decoded owns any rewritten text that domain views. domain is pointed at decoded again after
  // each rewrite because the move replaces its contents.
  if (input.find('%') != std::string_view::npos) {
    decoded.reserve(input.size());
    append_percent_decoded(decoded, input);
    domain = decoded;
  }
  if (valid_utf8_prefix(domain) != domain.size()) {
    std::string repaired;
    append_replacing_invalid_utf8(repaired, domain);
    decoded = std::move(repaired);
    domain = decoded;
  }
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return ascii_domain;
  for (char c : *ascii_domain)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return std::unexpected(ErrorKind::InvalidDomainCharacter);
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

}  // namespace url::detail
