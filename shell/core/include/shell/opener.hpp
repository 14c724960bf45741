// The URL opener component: opens an address with the desktop's default handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace shell {

// Runs the desktop's opener (`xdg-open`, found through PATH; `with` names another program to
// run instead) with `url` as its one argument and waits until it has finished. Fails with
// "Launcher <command> failed with <status>" when it ends unsuccessfully, or with the system's
// error text when it cannot be started. Blocks the calling thread meanwhile.
Result<void> open_url_in_browser(std::string_view url, const std::optional<std::string>& with = std::nullopt);

}  // namespace shell
