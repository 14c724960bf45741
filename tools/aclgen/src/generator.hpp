// Reads the application's command list and its build-time capability and writes them as the
// C++ tables declared in config/acl_gen/app_acl_data.hpp.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace aclgen {

// One input file: the name it is reported under and its text.
struct Source {
  std::string name;
  std::string text;
};

// The source of app_acl_data.cpp, or the first problem found, naming its file and key
// ("config/capabilities/x.json: 'windows' must be an array of strings").
//
// `commands` holds {"commands": [names]} (lower-case letters, digits and "_", starting with a
// letter); `capability` holds "identifier" and "description" (strings), "windows",
// "webviews" and "remote" (arrays of strings without spaces), "local" (true or false) and
// "permissions" (an array of identifiers of letters, digits, "_", ":" and "-").
std::expected<std::string, std::string> generate(const Source& commands, const Source& capability);

}  // namespace aclgen
