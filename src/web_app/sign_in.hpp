#pragma once

#include <string>
#include <string_view>

#include "shell/error.hpp"
#include "url/url.hpp"

namespace web_app {

// The address to open for a sign-in request, in the parser's serialisation: `address` must be
// on `sign_in_origin` (any path), or on the web app's origin with the path "/desktop-login".
// Fails with the parser's text for an address that does not parse, and with
// "Not a varnu.zozer sign-in address" for any other.
shell::Result<std::string> sign_in_address(std::string_view address, std::string_view sign_in_origin,
                                           const url::Url& web_app);

// The page command: checks `address` against the build's sign-in origin and the web app, and
// opens the accepted address in the default browser, waiting for the desktop's opener.
shell::Result<void> open_sign_in(std::string_view address);

}  // namespace web_app
