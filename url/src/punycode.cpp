#include "punycode.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace url::detail {
namespace {

constexpr uint64_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr uint64_t kInitialBias = 72, kInitialN = 0x80;

uint64_t adapt(uint64_t delta, uint64_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint64_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

uint64_t threshold(uint64_t k, uint64_t bias) { return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias; }

char digit_char(uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int digit_value(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

// Counts over positions 0..n-1 (a Fenwick tree).
class PositionCounts {
 public:
  explicit PositionCounts(size_t n, uint32_t initial = 0) : tree_(n + 1, 0) {
    if (initial == 0) return;
    for (size_t i = 1; i <= n; ++i) {  // linear build with every position at `initial`
      tree_[i] += initial;
      size_t parent = i + (i & (~i + 1));
      if (parent <= n) tree_[parent] += tree_[i];
    }
  }
  void add(size_t position, int32_t value) {
    for (size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += static_cast<uint32_t>(value);
  }
  // Sum over positions [0, end).
  uint64_t prefix(size_t end) const {
    uint64_t sum = 0;
    for (size_t i = end; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }
  // The position p with prefix(p) == k and a count of 1 at p (counts are 0 or 1).
  size_t find(uint64_t k) const {
    size_t position = 0;
    size_t step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (position + step < tree_.size() && tree_[position + step] <= k) {
        position += step;
        k -= tree_[position];
      }
    }
    return position;
  }

 private:
  std::vector<uint32_t> tree_;
};

void emit_value(uint64_t value, uint64_t bias, std::string& out) {
  for (uint64_t step = kBase;; step += kBase) {
    const uint64_t t = threshold(step, bias);
    if (value < t) break;
    out.push_back(digit_char(t + (value - t) % (kBase - t)));
    value = (value - t) / (kBase - t);
  }
  out.push_back(digit_char(value));
}

// The RFC's encoder, which walks the label once per distinct code point: quadratic, but
// without allocations, which wins for short labels.
void encode_short(std::u32string_view label, std::string& out) {
  uint64_t basic = 0;
  for (char32_t c : label) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++basic;
    }
  }
  if (basic > 0) out.push_back('-');
  uint64_t n = kInitialN, delta = 0, bias = kInitialBias, handled = basic;
  while (handled < label.size()) {
    char32_t m = 0x10FFFF;
    for (char32_t c : label)
      if (c >= n && c < m) m = c;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : label) {
      if (c < n) ++delta;
      if (c == n) {
        emit_value(delta, bias, out);
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
}

constexpr size_t kShortLabel = 32;

}  // namespace

void punycode_encode(std::u32string_view label, std::string& out) {
  if (label.size() <= kShortLabel) return encode_short(label, out);
  // Each code point's deltas come from counting, in a tree over positions, the smaller
  // code points that lie between two of its occurrences: O(n log n) where the RFC's loop
  // is quadratic.
  PositionCounts smaller(label.size());
  std::vector<std::pair<char32_t, uint32_t>> rest;  // non-basic code points and positions
  uint64_t basic = 0;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] < 0x80) {
      out.push_back(static_cast<char>(label[i]));
      smaller.add(i, 1);
      ++basic;
    } else {
      rest.emplace_back(label[i], static_cast<uint32_t>(i));
    }
  }
  if (basic > 0) out.push_back('-');
  std::sort(rest.begin(), rest.end());

  uint64_t n = kInitialN, delta = 0, bias = kInitialBias, handled = basic;
  for (size_t k = 0; k < rest.size();) {
    const char32_t m = rest[k].first;
    delta += (m - n) * (handled + 1);
    n = m;
    size_t end = k;
    while (end < rest.size() && rest[end].first == m) ++end;
    size_t from = 0;
    for (size_t q = k; q < end; ++q) {
      const size_t position = rest[q].second;
      delta += smaller.prefix(position) - smaller.prefix(from);
      emit_value(delta, bias, out);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
      from = position + 1;
    }
    delta += smaller.prefix(label.size()) - smaller.prefix(from);
    for (size_t q = k; q < end; ++q) smaller.add(rest[q].second, 1);
    ++delta;
    ++n;
    k = end;
  }
}

bool punycode_decode(std::string_view text, std::u32string& out) {
  // The basic code points come before the last delimiter; a delimiter at the very start
  // belongs to the digits (and is then invalid).
  size_t delimiter = text.rfind('-');
  std::string_view basic, digits = text;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    basic = text.substr(0, delimiter);
    digits = text.substr(delimiter + 1);
  }
  for (char c : basic)
    if (static_cast<unsigned char>(c) >= 0x80) return false;

  // Each insertion's code point and index among the code points present at its time.
  std::vector<std::pair<char32_t, uint64_t>> insertions;
  constexpr uint64_t kLimit = std::numeric_limits<uint64_t>::max() / 2;
  uint64_t n = kInitialN, i = 0, bias = kInitialBias, length = basic.size();
  for (size_t pos = 0; pos < digits.size();) {
    const uint64_t old_i = i;
    uint64_t w = 1;
    for (uint64_t step = kBase;; step += kBase) {
      if (pos >= digits.size()) return false;
      const int d = digit_value(digits[pos++]);
      if (d < 0) return false;
      const auto digit = static_cast<uint64_t>(d);
      if (w != 0 && digit > (kLimit - i) / w) return false;
      i += digit * w;
      const uint64_t t = threshold(step, bias);
      if (digit < t) break;
      if (w > kLimit / (kBase - t)) return false;
      w *= kBase - t;
    }
    bias = adapt(i - old_i, length + 1, old_i == 0);
    if (i / (length + 1) > 0x10FFFF - n) return false;
    n += i / (length + 1);
    i %= length + 1;
    if (n >= 0xD800 && n <= 0xDFFF) return false;
    insertions.emplace_back(static_cast<char32_t>(n), i);
    ++length;
    ++i;
  }

  // Place the insertions from the last: each takes the i-th slot still free, since the
  // code points inserted after it sit in the slots already taken.
  std::u32string result(length, U'\0');
  std::vector<bool> taken(length, false);
  PositionCounts free_slots(length, 1);
  for (auto it = insertions.rbegin(); it != insertions.rend(); ++it) {
    const size_t slot = free_slots.find(it->second);
    result[slot] = it->first;
    taken[slot] = true;
    free_slots.add(slot, -1);
  }
  size_t next = 0;
  for (char c : basic) {
    while (taken[next]) ++next;
    result[next++] = static_cast<unsigned char>(c);
  }
  out.append(result);
  return true;
}

}  // namespace url::detail
