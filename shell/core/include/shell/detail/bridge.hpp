// The page bridge's script (bridge.cpp), run at document start in every frame of every window.
#pragma once

#include <string_view>

namespace shell {

extern const std::string_view kBridgeScript;

}  // namespace shell
