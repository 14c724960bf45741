/*
 * Holds the byte table and helpers for percent-encoding, percent-decoding and UTF-8 repair, and
 * builds the form-urlencoded parser and serializer on them. A compile-time table answers set
 * membership for ASCII bytes. utf8_sequence alone judges UTF-8, and valid_utf8_prefix and
 * append_replacing_invalid_utf8 both step through text with it, so they agree on where a bad
 * sequence starts and how many bytes one U+FFFD replaces. Decoding runs percent-decoding first and
 * UTF-8 repair second, because escapes can yield invalid bytes.
 */
#include "encoding.hpp"

#include <array>

#include "url/url.hpp"

namespace url::detail {
namespace {

// For each ASCII byte, a bit per set that contains it. The sets nest, except that the
// fragment set is not part of the query sets (it leaves '#' alone, they leave '`' alone).
constexpr uint8_t bit(EncodeSet s) { return static_cast<uint8_t>(1u << static_cast<unsigned>(s)); }

// Bit k of an entry marks membership in the set whose enumerator is k, and add ORs bits in, so a
// byte listed twice collects both masks. The from_ masks carry a set's bit plus those built on it:
// '?' added with from_path lands in Path, Userinfo, Component and FormUrlencoded but not in Query.
constexpr std::array<uint8_t, 128> make_sets() {
  std::array<uint8_t, 128> t{};
  auto add = [&t](std::string_view chars, uint8_t bits) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= bits;
  };
  const uint8_t from_userinfo = bit(EncodeSet::Userinfo) | bit(EncodeSet::Component) | bit(EncodeSet::FormUrlencoded);
  const uint8_t from_path = from_userinfo | bit(EncodeSet::Path);
  const uint8_t from_query = from_path | bit(EncodeSet::Query) | bit(EncodeSet::SpecialQuery);
  // C0 controls and DEL get every bit, so they are the only ASCII bytes in the C0Control set.
  for (int c = 0; c < 0x20; ++c) t[c] = 0xFF;
  t[0x7F] = 0xFF;
  add(" \"<>`", bit(EncodeSet::Fragment));
  add(" \"#<>", from_query);
  add("'", bit(EncodeSet::SpecialQuery));
  add("?^`{}", from_path);
  add("/:;=@[\\]^|", from_userinfo);
  add("$%&+,", bit(EncodeSet::Component) | bit(EncodeSet::FormUrlencoded));
  add("!'()~", bit(EncodeSet::FormUrlencoded));
  return t;
}

constexpr auto kSets = make_sets();

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet s) {
  // Non-ASCII bytes are in every set and never index the 128-entry table.
  if (b >= 0x80) return true;
  return (kSets[b] & bit(s)) != 0;
}

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when invalid. When invalid,
// *bad gets the length of the maximal subpart to replace by one U+FFFD.
size_t utf8_sequence(std::string_view text, size_t i, size_t* bad) {
  auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and code points
    // above U+10FFFF (F4). For example, ED A0 stops at k = 1, so ED alone becomes one U+FFFD and
    // A0 another.
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  // k counts the lead byte plus accepted continuation bytes; a break at the end of text or at an
  // out-of-range byte leaves the maximal subpart in bad. For example, E2 82 'A' gives bad = 2, and
  // 'A' is read on its own next.
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= text.size()) break;
    auto b = static_cast<unsigned char>(text[i + k]);
    if (b < lower || b > upper) break;
    lower = 0x80;
    upper = 0xBF;
  }
  if (k == need + 1) return k;
  *bad = k;
  return 0;
}

}  // namespace

size_t valid_utf8_prefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    size_t len = utf8_sequence(text, i, &bad);
    if (len == 0) return i;
    i += len;
  }
  return i;
}

void append_replacing_invalid_utf8(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t bad = 0;
    size_t len = utf8_sequence(text, i, &bad);
    if (len != 0) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // bad is at least 1 on every failure, so the loop always advances.
      i += bad;
    }
  }
}

void append_percent_decoded(std::string& out, std::string_view input) {
  for (size_t i = 0; i < input.size(); ++i) {
    auto c = static_cast<unsigned char>(input[i]);
    // i + 2 < size needs both digit positions present: "%41" gives 'A' but "%4" is copied as it
    // is. A decoded byte may be any value, so the output need not be valid UTF-8.
    if (c == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) && is_ascii_hex(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace url::detail

namespace url {

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  detail::append_percent_decoded(out, input);
  return out;
}

std::string percent_decode_utf8_lossy(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  detail::append_replacing_invalid_utf8(out, percent_decode(input));
  return out;
}

namespace {

std::string decode_form_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // '+' becomes a space before decoding, so "%2B" still gives '+'.
    if (text[i] == '+') {
      bytes.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && detail::is_ascii_hex(text[i + 1]) &&
               detail::is_ascii_hex(text[i + 2])) {
      bytes.push_back(static_cast<char>(detail::hex_value(text[i + 1]) * 16 + detail::hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  // Valid text is returned without a second copy.
  if (detail::valid_utf8_prefix(bytes) == bytes.size()) return bytes;
  std::string repaired;
  repaired.reserve(bytes.size() + 8);
  detail::append_replacing_invalid_utf8(repaired, bytes);
  return repaired;
}

void append_form_component(std::string& out, std::string_view text) {
  // The serializer takes scalar values: read invalid UTF-8 as U+FFFD first.
  std::string repaired;
  if (detail::valid_utf8_prefix(text) != text.size()) {
    detail::append_replacing_invalid_utf8(repaired, text);
    text = repaired;
  }
  // '+' is in the FormUrlencoded set, so a literal plus is written as %2B and
  // decode_form_component reads it back as '+', not as a space.
  for (char c : text) {
    if (c == ' ')
      out.push_back('+');
    else
      detail::append_encoded(out, static_cast<unsigned char>(c), detail::EncodeSet::FormUrlencoded);
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  // The <= lets the piece after the last '&' (and an empty input) be handled; start = end + 1 then
  // passes the size. For example, "a=1&&b" gives (a, 1) and (b, "").
  while (start <= input.size()) {
    size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view piece = input.substr(start, end - start);
    if (!piece.empty()) {
      // Splitting at the first '=' keeps later ones in the value ("a=b=c" gives a and b=c); a
      // piece with no '=' is all name.
      size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      pairs.emplace_back(decode_form_component(name), decode_form_component(value));
    }
    start = end + 1;
  }
  return pairs;
}

std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // The first pair is found by address, so every other pair gets a leading '&'. For example, ("a
    // b", "1+2") is written "a+b=1%2B2".
    if (&name != &pairs.front().first) out.push_back('&');
    append_form_component(out, name);
    out.push_back('=');
    append_form_component(out, value);
  }
  return out;
}

}  // namespace url
