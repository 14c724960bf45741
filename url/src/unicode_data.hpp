// The Unicode 17.0 character data that IDNA processing reads: the UTS #46 mapping table,
// canonical normalisation data, bidi classes, joining types and marks. Generated at build
// time from the data files in url/unicode.
#pragma once

#include <cstdint>
#include <string_view>

namespace url::detail {

enum class IdnaStatus : uint8_t { Valid, Ignored, Mapped, Deviation, Disallowed };

struct IdnaEntry {
  IdnaStatus status;
  std::u32string_view mapping;  // what a Mapped code point becomes; empty otherwise
};

IdnaEntry idna_entry(char32_t cp);

uint8_t combining_class(char32_t cp);
// The full canonical decomposition; empty when cp has none (Hangul syllables are computed).
std::u32string_view canonical_decomposition(char32_t cp);
// NFC_Quick_Check: No for code points that never stand in NFC, Maybe for those that may
// combine with the code point before them.
enum class NfcQuickCheck : uint8_t { Yes, No, Maybe };
NfcQuickCheck nfc_quick_check(char32_t cp);
// The primary composite of the pair, or 0 when there is none (Hangul syllables are computed).
char32_t primary_composite(char32_t first, char32_t second);

// Bidi classes the bidi rule distinguishes; every other class is Other.
enum class BidiClass : uint8_t { L, R, AL, AN, EN, ES, CS, ET, ON, BN, NSM, Other };
BidiClass bidi_class(char32_t cp);

enum class JoiningType : uint8_t { D, L, R, T, NonJoining };
JoiningType joining_type(char32_t cp);

// General_Category Mark (Mn, Mc, Me).
bool is_mark(char32_t cp);

}  // namespace url::detail
