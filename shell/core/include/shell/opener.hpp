// The URL opener component: opens an address with the desktop's default handler.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/error.hpp"

namespace shell {

// How many openers may run at once. Each is a process of its own that may last as long as the
// browser it started (an opener without a desktop to hand the address to runs the browser in
// the foreground): a handful covers every sign-in a user starts, and a page that opens
// addresses in a loop is refused long before it fills the process table.
inline constexpr std::size_t kMaxOpeners = 8;

// What an address gets when kMaxOpeners openers are still running.
std::string too_many_openers_text();

// Starts the desktop's opener (`xdg-open`, found through PATH; `with` names another program to
// run instead) with `url` as its one argument, and calls `done` once on the main thread when it
// has finished: success, "Launcher <command> failed with <status>" when it ended
// unsuccessfully, the system's error text when it could not be started, or
// too_many_openers_text() when kMaxOpeners are still running. Called on the main thread; the
// loop goes on while the opener runs (the engine waits for it). `done` runs inside this call
// when the opener does not start.
void open_url_in_browser(const AppHandle& app, std::string_view url, std::function<void(Result<void>)> done,
                         const std::optional<std::string>& with = std::nullopt);

}  // namespace shell
