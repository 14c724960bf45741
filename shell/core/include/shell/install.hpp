// Where the running program is installed, if it is.
//
// `cmake --install` lays the program out under a prefix as:
//   <prefix>/lib/<program>/<program>                 the executable and everything it loads
//   <prefix>/share/applications/<identifier>.desktop its desktop entry
//   <prefix>/share/icons/hicolor/<size>/apps/<identifier>.png
// The folder <prefix>/lib/<program> is self-contained: an update replaces it as a whole.
// A program run from anywhere else (a build tree) is a development build.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace shell {

struct InstalledCopy {
  std::filesystem::path folder;         // <prefix>/lib/<program>
  std::filesystem::path executable;     // <folder>/<program>
  std::filesystem::path desktop_entry;  // <prefix>/share/applications/<identifier>.desktop
};

// The running executable's own path, links resolved; empty when the system cannot tell.
std::filesystem::path current_executable();

// The executable the process was started from, read once on first use (the shell does so
// when it builds the application). It stays the installed program's path after an update
// has swapped the program folder, when current_executable() names the old one.
const std::filesystem::path& launch_executable();

// For tests only, before any other thread reads it: launch_executable() answers `path` from
// now on, so that the process acts as the program installed there.
void set_launch_executable_for_testing(std::filesystem::path path);

// The installed copy `executable` belongs to: it must stand in a folder named after it under
// "lib", with the desktop entry of `identifier` beside that prefix's "lib". None otherwise.
std::optional<InstalledCopy> installed_copy_of(const std::filesystem::path& executable, std::string_view identifier);

// The installed copy the running program belongs to; none for a development build.
std::optional<InstalledCopy> installed_copy(std::string_view identifier);

}  // namespace shell
