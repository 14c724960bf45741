// Unicode Normalization Form C over the generated Unicode 17.0 data.
#pragma once

#include <string>
#include <string_view>

namespace url::detail {

// Rewrites text in NFC. Time is linear in its length, except that a run of k combining
// marks is reordered in O(k log k).
void normalize_nfc(std::u32string& text);

bool is_nfc(std::u32string_view text);

}  // namespace url::detail
