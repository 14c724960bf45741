#include "shell/excerpt.hpp"

namespace shell {

std::string_view leading_part(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Back to the start of the character the cut would split (continuation bytes are 10xxxxxx).
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string cut_note(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return {};
  return "... (" + std::to_string(text.size()) + " bytes)";
}

std::string excerpt(std::string_view text) { return std::string(leading_part(text)) + cut_note(text); }

}  // namespace shell
