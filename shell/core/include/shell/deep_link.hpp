// The deep-link component: links of the application's URL schemes handed to the process,
// at launch (its arguments) or later (a second launch forwards its arguments to this one).
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "shell/app.hpp"
#include "url/url.hpp"

namespace shell {

// Called on the main thread with the links of one open request, parsed, in the order the
// request gave them. Entries that are not absolute URLs are left out; a request left with
// no link makes no call.
using DeepLinkHandler = std::function<void(const std::vector<url::Url>&)>;

// Adds `handler` for every later open request; it stays until the process ends.
void register_deep_link_handler(const AppHandle& app, DeepLinkHandler handler);

// The links the process was launched with, parsed and in order; none when there were none.
Result<std::optional<std::vector<url::Url>>> get_launch_urls(const AppHandle& app);

// The links among `texts`, in order: every text that parses as an absolute URL.
std::vector<url::Url> parse_links(const std::vector<std::string>& texts);

}  // namespace shell
