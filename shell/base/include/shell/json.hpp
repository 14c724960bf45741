#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {
// nlohmann's object keeps its keys in byte order, which readers that visit keys rely on.
using Json = nlohmann::json;
// What the shell writes to pages (answers, event payloads): keys stay in the order the
// writer put them.
using OrderedJson = nlohmann::ordered_json;

// How deep page input may nest. Copying, writing and comparing a value recurse once per
// level, so deeper input is refused while it is parsed, before any value exists.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct BoundedJson {
  enum class Status { Parsed, Invalid, TooDeep };
  Status status = Status::Invalid;
  Json value;  // null unless parsed
};

// Parses `text` as one JSON value nested at most `max_depth` arrays or objects deep. The
// parse stops at the first level too deep; nothing recurses on the input's depth.
BoundedJson parse_bounded_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
}  // namespace shell
