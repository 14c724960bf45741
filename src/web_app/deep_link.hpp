#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "url/url.hpp"

namespace web_app {

// The address a sign-in link leads to in the main window: "/auth/social/callback" on the web
// app's origin, carrying only the link's "code" and "error" pairs, in their order. None for a
// link that is not ririvurezi://auth/callback (scheme, host and path compared exactly).
std::optional<std::string> deep_link_target(const url::Url& link, const url::Url& web_app);

// Navigates the main window to the link's target and brings it forward; other links change
// nothing.
void open_link(const shell::AppHandle& app, const url::Url& link);

// Registers for links opened while the program runs, then opens the launch links, in order.
// Runs once the main window exists.
void handle_links(const shell::AppHandle& app);

}  // namespace web_app
