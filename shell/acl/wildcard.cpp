// Wildcard matching for window and web-view labels and for URL pattern components.
// Both matchers work on bytes and backtrack only to the last '*', so they stay linear in
// practice and never recurse.
#include <cstddef>

#include "internal.hpp"

namespace shell::acl::detail {
namespace {

// Reads the class starting at pattern[i] == '['. Answers the index after its ']' or npos
// when the class is not closed; `matched` tells whether `c` belongs to it.
std::size_t read_class(std::string_view pattern, std::size_t i, unsigned char c, bool& matched) {
  ++i;  // past '['
  bool negated = false;
  // A '!' or '^' right after '[' negates the class.
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  // The first member may be a literal ']', so "[]a]" is the class of ']' and 'a'.
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    unsigned char lo = static_cast<unsigned char>(pattern[i]);
    if (lo == '\\' && i + 1 < pattern.size()) lo = static_cast<unsigned char>(pattern[++i]);
    unsigned char hi = lo;
    // A '-' forms a range only when something other than ']' follows it; in "[a-]" both 'a' and
    // '-' are plain members.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = static_cast<unsigned char>(pattern[i + 2]);
      if (hi == '\\' && i + 3 < pattern.size()) {
        hi = static_cast<unsigned char>(pattern[i + 3]);
        ++i;
      }
      i += 2;
    }
    if (lo <= c && c <= hi) found = true;
    ++i;
  }
  // Running off the end without a closing ']' means the class is unclosed.
  if (i >= pattern.size()) return std::string_view::npos;
  // The match is `found` XOR `negated`.
  matched = found != negated;
  return i + 1;
}

}  // namespace

// Finds each class's end through read_class, passing a dummy character since only the returned
// index matters. An escape skips the next character, and a trailing lone '\' is accepted.
bool glob_is_valid(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == '[') {
      bool ignored = false;
      std::size_t end = read_class(pattern, i, 0, ignored);
      if (end == std::string_view::npos) return false;
      // Setting `end - 1` makes the loop's ++i land just past the ']'.
      i = end - 1;
    }
  }
  return true;
}

// Remembers the last '*' (star_p) and where its run began in the text (star_t). On a mismatch it
// retries with that star swallowing one more character. For example, with "a*c" against "abx c"
// the star grows until 'c' lines up.
bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    bool advanced = false;
    if (p < pattern.size()) {
      const char pc = pattern[p];
      const auto tc = static_cast<unsigned char>(text[t]);
      if (pc == '*') {
        star_p = p++;
        star_t = t;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++t;
        advanced = true;
      } else if (pc == '[') {
        bool in_class = false;
        std::size_t end = read_class(pattern, p, tc, in_class);
        // A malformed class fails the whole match at once, even when an earlier star could have
        // retried.
        if (end == std::string_view::npos) return false;  // malformed: matches nothing
        if (in_class) {
          p = end;
          ++t;
          advanced = true;
        }
      } else {
        std::size_t q = p;
        // A '\' at the end of the pattern has nothing to quote, so it matches a literal '\'.
        if (pc == '\\' && q + 1 < pattern.size()) ++q;
        if (static_cast<unsigned char>(pattern[q]) == tc) {
          p = q + 1;
          ++t;
          advanced = true;
        }
      }
    }
    if (advanced) continue;
    if (star_p == std::string_view::npos) return false;
    p = star_p + 1;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Leftover trailing stars match the empty rest, so "ab*" matches "ab".
  return p == pattern.size();
}

// Works like glob_matches, but the only special character is '*'. Every other byte, including '?',
// '[' and '\', must equal the text byte exactly, case included.
bool star_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = p++;
      star_t = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star_p != std::string_view::npos) {
      p = star_p + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace shell::acl::detail
