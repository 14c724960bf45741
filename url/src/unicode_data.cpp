#include "unicode_data.hpp"

#include <algorithm>
#include <iterator>

namespace url::detail {
namespace {

struct Decomposition {
  char32_t cp;
  uint16_t offset;
  uint8_t length;
};
struct Composition {
  uint64_t pair;  // first << 21 | second
  char32_t composite;
};
// What a code point is: its range in kIdnaRanges (each range's status in 3 bits, mapping
// length in 5 bits and the mapping's offset in kIdnaMappings), its combining class, bidi
// class (bits 0-3), joining type (bits 4-6) and Mark (bit 7), and its NFC quick check.
struct CodePointRecord {
  uint16_t idna_range;
  uint8_t combining_class;
  uint8_t properties;
  uint8_t quick_check;
};

#include "unicode_tables.inc"

// Hangul syllables (Unicode's conjoining jamo algorithm).
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

// Two stages: the block of the code point's chunk of 64, then its record in the block.
const CodePointRecord& record(char32_t cp) {
  if (cp > 0x10FFFF) cp = 0x10FFFF;  // none reach here; U+10FFFF is disallowed all the same
  const uint16_t block = kBlockOfChunk[cp >> 6];
  return kRecords[kRecordOfCodePoint[block * 64u + (cp & 63)]];
}

}  // namespace

IdnaEntry idna_entry(char32_t cp) {
  const uint32_t data = kIdnaRanges[record(cp).idna_range];
  return {static_cast<IdnaStatus>(data & 7), std::u32string_view(kIdnaMappings + (data >> 8), (data >> 3) & 31)};
}

uint8_t combining_class(char32_t cp) { return cp < 0x300 ? 0 : record(cp).combining_class; }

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
  if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 && second > kTBase &&
      second < kTBase + kTCount)
    return first + (second - kTBase);
  const uint64_t key = uint64_t{first} << 21 | second;
  auto it = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), key,
                             [](const Composition& c, uint64_t v) { return c.pair < v; });
  return it != std::end(kCompositions) && it->pair == key ? it->composite : 0;
}

BidiClass bidi_class(char32_t cp) { return static_cast<BidiClass>(record(cp).properties & 15); }

JoiningType joining_type(char32_t cp) { return static_cast<JoiningType>((record(cp).properties >> 4) & 7); }

bool is_mark(char32_t cp) { return (record(cp).properties & 0x80) != 0; }

NfcQuickCheck nfc_quick_check(char32_t cp) {
  return cp < 0x300 ? NfcQuickCheck::Yes : static_cast<NfcQuickCheck>(record(cp).quick_check);
}

}  // namespace url::detail
