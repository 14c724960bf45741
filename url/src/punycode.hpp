// Punycode (RFC 3492) without a length limit of its own: 64-bit arithmetic, and
// O(n log n) time in the label's length (the RFC's loops are quadratic).
#pragma once

#include <string>
#include <string_view>

namespace url::detail {

// Appends the Punycode form of label (without the "xn--" prefix) to out.
void punycode_encode(std::u32string_view label, std::string& out);

// Decodes Punycode text (without the "xn--" prefix); false when it is not valid Punycode or
// decodes to something other than Unicode scalar values.
bool punycode_decode(std::string_view text, std::u32string& out);

}  // namespace url::detail
