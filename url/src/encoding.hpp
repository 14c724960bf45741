// Percent-encoding and UTF-8 helpers shared by the parser, the host parser and the
// form-urlencoded code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace url::detail {

// The percent-encode sets of the URL standard, each a superset of the one before.
enum class EncodeSet : uint8_t {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

// True when byte b must be percent-encoded in set s. Bytes >= 0x80 (parts of non-ASCII
// code points) are in every set, so encoding UTF-8 byte by byte is the standard's UTF-8
// percent-encoding.
bool in_encode_set(unsigned char b, EncodeSet s);

// Appends b to out, percent-encoded when it is in set s.
inline void append_encoded(std::string& out, unsigned char b, EncodeSet s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  if (in_encode_set(b, s)) {
    out.push_back('%');
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

inline void append_encoded(std::string& out, std::string_view text, EncodeSet s) {
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), s);
}

// Byte length of the first valid UTF-8 sequence prefix of text that is invalid, or
// text.size() when all of it is valid UTF-8.
size_t valid_utf8_prefix(std::string_view text);

// Appends text to out with each maximal invalid UTF-8 subsequence replaced by U+FFFD
// (the Encoding standard's UTF-8 decoder).
void append_replacing_invalid_utf8(std::string& out, std::string_view text);

inline bool is_ascii_hex(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline int hex_value(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

void append_percent_decoded(std::string& out, std::string_view input);

}  // namespace url::detail
