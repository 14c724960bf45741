// UTS #46 processing (Unicode 17.0) as the URL standard's "domain to ASCII" asks for it:
// nontransitional, CheckHyphens false, CheckBidi and CheckJoiners true, no STD3 rules, no
// DNS length check. The domain is mapped code point by code point, then each label is
// normalised, validated and encoded on its own, so the time is linear in the domain's
// length however many labels it has.
#include <string>
#include <string_view>

#include "encoding.hpp"
#include "host.hpp"
#include "normalize.hpp"
#include "punycode.hpp"
#include "unicode_data.hpp"

namespace url::detail {
namespace {

constexpr char32_t kFullStop = U'.';
constexpr char32_t kZeroWidthNonJoiner = 0x200C, kZeroWidthJoiner = 0x200D;
constexpr uint8_t kViramaClass = 9;

bool starts_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && label[0] == U'x' && label[1] == U'n' && label[2] == U'-' && label[3] == U'-';
}

bool is_ascii(std::u32string_view text) {
  for (char32_t c : text)
    if (c >= 0x80) return false;
  return true;
}

// RFC 5892 Appendix A (ContextJ): a zero-width joiner follows a virama; a zero-width
// non-joiner follows a virama or stands between joining characters.
bool joiners_allowed(std::u32string_view label) {
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != kZeroWidthNonJoiner && label[i] != kZeroWidthJoiner) continue;
    if (i > 0 && combining_class(label[i - 1]) == kViramaClass) continue;
    if (label[i] == kZeroWidthJoiner) return false;
    size_t before = i;
    while (before > 0 && joining_type(label[before - 1]) == JoiningType::T) --before;
    if (before == 0) return false;
    const JoiningType left = joining_type(label[before - 1]);
    if (left != JoiningType::L && left != JoiningType::D) return false;
    size_t after = i + 1;
    while (after < label.size() && joining_type(label[after]) == JoiningType::T) ++after;
    if (after == label.size()) return false;
    const JoiningType right = joining_type(label[after]);
    if (right != JoiningType::R && right != JoiningType::D) return false;
  }
  return true;
}

// The validity criteria of UTS #46 for nontransitional processing, except the bidi rule,
// which depends on the whole domain. NFC is only checked for decoded Punycode: the other
// labels have just been normalised.
bool label_is_valid(std::u32string_view label, bool decoded) {
  if (label.empty()) return true;
  if (decoded) {
    if (!is_nfc(label) || starts_with_ace_prefix(label)) return false;
    for (char32_t c : label)
      if (c == kFullStop) return false;
  }
  if (is_mark(label[0])) return false;
  bool joiners = false;
  for (char32_t c : label) {
    if (c < 0x80) continue;  // ASCII is valid without STD3 rules
    const IdnaStatus status = idna_entry(c).status;
    if (status != IdnaStatus::Valid && status != IdnaStatus::Deviation) return false;
    joiners = joiners || c == kZeroWidthNonJoiner || c == kZeroWidthJoiner;
  }
  return !joiners || joiners_allowed(label);
}

bool is_rtl(BidiClass c) { return c == BidiClass::R || c == BidiClass::AL || c == BidiClass::AN; }

// RFC 5893 section 2, for every label of a domain that has right-to-left characters.
bool satisfies_bidi_rule(std::u32string_view label) {
  if (label.empty()) return true;
  const BidiClass first = bidi_class(label[0]);
  if (first != BidiClass::L && first != BidiClass::R && first != BidiClass::AL) return false;
  const bool rtl = first != BidiClass::L;
  bool has_en = false, has_an = false;
  BidiClass last = first;
  for (char32_t c : label) {
    const BidiClass b = bidi_class(c);
    switch (b) {
      case BidiClass::L:
        if (rtl) return false;
        break;
      case BidiClass::R:
      case BidiClass::AL:
      case BidiClass::AN:
        if (!rtl) return false;
        break;
      case BidiClass::EN:
      case BidiClass::ES:
      case BidiClass::CS:
      case BidiClass::ET:
      case BidiClass::ON:
      case BidiClass::BN:
      case BidiClass::NSM:
        break;
      default:
        return false;
    }
    has_en = has_en || b == BidiClass::EN;
    has_an = has_an || b == BidiClass::AN;
    if (b != BidiClass::NSM) last = b;
  }
  if (rtl)
    return !(has_en && has_an) &&
           (last == BidiClass::R || last == BidiClass::AL || last == BidiClass::EN || last == BidiClass::AN);
  return last == BidiClass::L || last == BidiClass::EN;
}

}  // namespace

std::expected<std::string, ErrorKind> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // An ASCII domain is lower-cased and otherwise left as it is, "xn--" labels included:
    // the URL parser accepts such a host as browsers do and as the WPT data expects.
    std::string result(domain.size(), '\0');
    for (size_t i = 0; i < domain.size(); ++i) result[i] = ascii_lower(domain[i]);
    return result;
  }

  std::string result;
  // Room for what short non-ASCII labels grow to ("é." becomes "xn--9ca."): pages that stay
  // unused are never touched.
  result.reserve(domain.size() * 3);
  // The bidi rule applies to every label once one label has a right-to-left character, so
  // each label's verdict is kept until the whole domain is known.
  bool bidi_domain = false, bidi_rule_holds = true;
  std::u32string label, decoded;

  // Converts and checks the label collected so far and appends it to result.
  auto finish_label = [&]() -> bool {
    normalize_nfc(label);
    std::u32string_view unicode = label;
    bool valid;
    if (starts_with_ace_prefix(label)) {
      decoded.clear();
      valid = is_ascii(label) && punycode_decode(std::string(label.begin() + 4, label.end()), decoded) &&
              !decoded.empty() && !is_ascii(decoded) && label_is_valid(decoded, true);
      for (char32_t c : label) result.push_back(static_cast<char>(c));
      unicode = decoded;
    } else {
      valid = label_is_valid(label, false);
      if (is_ascii(label)) {
        for (char32_t c : label) result.push_back(static_cast<char>(c));
      } else {
        result += "xn--";
        punycode_encode(label, result);
      }
    }
    if (!valid) return false;
    for (char32_t c : unicode) bidi_domain = bidi_domain || (c >= 0x80 && is_rtl(bidi_class(c)));
    if (bidi_rule_holds) bidi_rule_holds = satisfies_bidi_rule(unicode);
    label.clear();
    return !bidi_domain || bidi_rule_holds;
  };
  auto take = [&](char32_t cp) -> bool {
    if (cp != kFullStop) {
      label.push_back(cp);
      return true;
    }
    if (!finish_label()) return false;
    result.push_back('.');
    return true;
  };

  // Map the domain code point by code point (ignored ones go, mapped ones are replaced,
  // disallowed ones stay and fail validation) and split it into labels at full stops,
  // including those that mappings produce. The input is valid UTF-8: the host parser has
  // replaced invalid sequences.
  for (size_t i = 0; i < domain.size();) {
    const auto b0 = static_cast<unsigned char>(domain[i]);
    const size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b0 : b0 & (0xFF >> (len + 1));
    for (size_t k = 1; k < len && i + k < domain.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(domain[i + k]) & 0x3F);
    i += len;
    bool ok = true;
    if (cp < 0x80) {
      ok = take(cp >= U'A' && cp <= U'Z' ? cp + 0x20 : cp);  // the table's ASCII mapping
    } else {
      const IdnaEntry entry = idna_entry(cp);
      if (entry.status == IdnaStatus::Mapped) {
        for (char32_t m : entry.mapping) ok = ok && take(m);
      } else if (entry.status != IdnaStatus::Ignored) {
        ok = take(cp);
      }
    }
    if (!ok) return std::unexpected(ErrorKind::IdnaError);
  }
  if (!finish_label()) return std::unexpected(ErrorKind::IdnaError);
  if (result.empty()) return std::unexpected(ErrorKind::IdnaError);
  return result;
}

}  // namespace url::detail
