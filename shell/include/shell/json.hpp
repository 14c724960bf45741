#pragma once

#include <nlohmann/json.hpp>

namespace shell {
// nlohmann's object keeps its keys in byte order, which readers that visit keys rely on.
using Json = nlohmann::json;
}  // namespace shell
