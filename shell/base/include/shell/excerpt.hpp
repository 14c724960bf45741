// Quoting input in failure texts. A page may send megabytes where a short value was expected;
// its failure text names what it sent by a short prefix rather than echoing it whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// Inputs up to this long are quoted whole.
inline constexpr std::size_t kMaxQuotedBytes = 64;

// The first bytes of `text`, at most `max_bytes` of them and never part of a UTF-8 character;
// `text` itself when it is no longer.
std::string_view leading_part(std::string_view text, std::size_t max_bytes = kMaxQuotedBytes);

// Says how long a cut text was, after its quoted prefix: "... (4194304 bytes)"; empty when
// `text` is quoted whole.
std::string cut_note(std::string_view text, std::size_t max_bytes = kMaxQuotedBytes);

// `text` when it is at most kMaxQuotedBytes long, else its leading part and the cut note.
std::string excerpt(std::string_view text);

}  // namespace shell
