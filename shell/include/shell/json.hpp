#pragma once

#include <nlohmann/json.hpp>

namespace shell {
// nlohmann's object keeps its keys in byte order, which readers that visit keys rely on.
using Json = nlohmann::json;
// What the shell writes to pages (answers, event payloads): keys stay in the order the
// writer put them.
using OrderedJson = nlohmann::ordered_json;
}  // namespace shell
