#include "normalize.hpp"

#include <algorithm>
#include <cstddef>

#include "unicode_data.hpp"

namespace url::detail {
namespace {

constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kTCount = 28, kNCount = 21 * kTCount, kSCount = 19 * kNCount;

void append_decomposed(std::u32string& out, char32_t cp) {
  if (cp >= kSBase && cp < kSBase + kSCount) {
    const char32_t s = cp - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + (s % kNCount) / kTCount);
    if (s % kTCount != 0) out.push_back(kTBase + s % kTCount);
    return;
  }
  std::u32string_view d = canonical_decomposition(cp);
  if (d.empty())
    out.push_back(cp);
  else
    out.append(d);
}

// The quick check: text of code points that may stand in NFC, with its marks in canonical
// order, is in NFC. (Below U+0300 every code point passes.)
bool quickly_nfc(std::u32string_view text) {
  uint8_t last_class = 0;
  for (char32_t c : text) {
    if (c < 0x300) {
      last_class = 0;
      continue;
    }
    if (nfc_quick_check(c) != NfcQuickCheck::Yes) return false;
    const uint8_t cls = combining_class(c);
    if (cls != 0 && cls < last_class) return false;
    last_class = cls;
  }
  return true;
}

}  // namespace

void normalize_nfc(std::u32string& text) {
  if (quickly_nfc(text)) return;
  std::u32string d;
  d.reserve(text.size() + text.size() / 2);
  for (char32_t cp : text) append_decomposed(d, cp);

  // Canonical ordering: each run of non-starters sorted by combining class, stably.
  for (size_t i = 0; i < d.size();) {
    if (combining_class(d[i]) == 0) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < d.size() && combining_class(d[j]) != 0) ++j;
    if (j - i > 1)
      std::stable_sort(d.begin() + static_cast<std::ptrdiff_t>(i), d.begin() + static_cast<std::ptrdiff_t>(j),
                       [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
    i = j;
  }

  // Canonical composition: a character joins the last starter unless a character of the
  // same or a higher class, or another starter, stands between them.
  size_t starter = 0;
  bool have_starter = false;
  int last_class = -1;
  size_t out = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    const char32_t ch = d[i];
    const int cls = combining_class(ch);
    if (have_starter && (last_class < cls || last_class == 0) && nfc_quick_check(ch) == NfcQuickCheck::Maybe) {
      if (char32_t composite = primary_composite(d[starter], ch)) {
        d[starter] = composite;
        continue;
      }
    }
    if (cls == 0) {
      starter = out;
      have_starter = true;
    }
    last_class = cls;
    d[out++] = ch;
  }
  d.resize(out);
  text = std::move(d);
}

bool is_nfc(std::u32string_view text) {
  if (quickly_nfc(text)) return true;
  std::u32string copy(text);
  normalize_nfc(copy);
  return copy == text;
}

}  // namespace url::detail
