#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/error.hpp"
#include "url/url.hpp"

namespace web_app {

// The address to open for a sign-in request, in the parser's serialisation: `address` must be
// on `sign_in_origin` (any path), or on the web app's origin with the path "/desktop-login".
// Fails with the parser's text for an address that does not parse, and with
// "Not a varnu.zozer sign-in address" for any other.
shell::Result<std::string> sign_in_address(std::string_view address, std::string_view sign_in_origin,
                                           const url::Url& web_app);
// The same check of an address already parsed.
shell::Result<std::string> sign_in_address(const url::Url& address, std::string_view sign_in_origin,
                                           const url::Url& web_app);

// The page command, on the main thread: checks `address` against the build's sign-in origin
// and the web app, and opens the accepted address in the default browser. `done` gets the
// outcome once the desktop's opener has finished (the loop goes on meanwhile), or the refusal
// at once.
void open_sign_in(const shell::AppHandle& app, std::string_view address, std::function<void(shell::Result<void>)> done);

}  // namespace web_app
