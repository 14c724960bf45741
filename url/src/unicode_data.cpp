#include "unicode_data.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace url::detail {
namespace {

// The first code point of a run of code points with one status and mapping; data holds
// status (3 bits), mapping length (5 bits) and the mapping's offset in kIdnaMappings.
struct IdnaRange {
  char32_t first;
  uint32_t data;
};
struct CombiningClass {
  char32_t cp;
  uint8_t value;
};
struct Decomposition {
  char32_t cp;
  uint16_t offset;
  uint8_t length;
};
struct Composition {
  uint64_t pair;  // first << 21 | second
  char32_t composite;
};
struct PropertyRange {
  char32_t first;
  char32_t last;
  uint8_t value;
};

#include "unicode_tables.inc"

// Hangul syllables (Unicode's conjoining jamo algorithm).
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
                   kSCount = kLCount * kNCount;

template <typename Range>
const Range* find_range(const Range* begin, const Range* end, char32_t cp) {
  auto it = std::upper_bound(begin, end, cp, [](char32_t c, const Range& r) { return c < r.first; });
  if (it == begin) return nullptr;
  --it;
  return cp <= it->last ? &*it : nullptr;
}

}  // namespace

IdnaEntry idna_entry(char32_t cp) {
  auto it = std::upper_bound(std::begin(kIdnaRanges), std::end(kIdnaRanges), cp,
                             [](char32_t c, const IdnaRange& r) { return c < r.first; });
  const uint32_t data = std::prev(it)->data;  // the first range starts at U+0000
  return {static_cast<IdnaStatus>(data & 7),
          std::u32string_view(kIdnaMappings + (data >> 8), (data >> 3) & 31)};
}

uint8_t combining_class(char32_t cp) {
  if (cp < 0x300) return 0;
  auto it = std::lower_bound(std::begin(kCombiningClasses), std::end(kCombiningClasses), cp,
                             [](const CombiningClass& c, char32_t v) { return c.cp < v; });
  return it != std::end(kCombiningClasses) && it->cp == cp ? it->value : 0;
}

std::u32string_view canonical_decomposition(char32_t cp) {
  if (cp < 0xC0) return {};
  auto it = std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), cp,
                             [](const Decomposition& d, char32_t v) { return d.cp < v; });
  if (it == std::end(kDecompositions) || it->cp != cp) return {};
  return std::u32string_view(kDecompositionPool + it->offset, it->length);
}

char32_t primary_composite(char32_t first, char32_t second) {
  if (first >= kLBase && first < kLBase + kLCount && second >= kVBase && second < kVBase + kVCount)
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 &&
      second > kTBase && second < kTBase + kTCount)
    return first + (second - kTBase);
  const uint64_t key = uint64_t{first} << 21 | second;
  auto it = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), key,
                             [](const Composition& c, uint64_t v) { return c.pair < v; });
  return it != std::end(kCompositions) && it->pair == key ? it->composite : 0;
}

BidiClass bidi_class(char32_t cp) {
  static const auto ascii = [] {
    std::array<BidiClass, 0x80> table{};
    for (char32_t c = 0; c < 0x80; ++c) {
      const auto* r = find_range(std::begin(kBidiClasses), std::end(kBidiClasses), c);
      table[c] = r ? static_cast<BidiClass>(r->value) : BidiClass::Other;
    }
    return table;
  }();
  if (cp < 0x80) return ascii[cp];
  const auto* r = find_range(std::begin(kBidiClasses), std::end(kBidiClasses), cp);
  return r ? static_cast<BidiClass>(r->value) : BidiClass::Other;
}

JoiningType joining_type(char32_t cp) {
  const auto* r = find_range(std::begin(kJoiningTypes), std::end(kJoiningTypes), cp);
  return r ? static_cast<JoiningType>(r->value) : JoiningType::NonJoining;
}

bool is_mark(char32_t cp) {
  return find_range(std::begin(kMarks), std::end(kMarks), cp) != nullptr;
}

}  // namespace url::detail
