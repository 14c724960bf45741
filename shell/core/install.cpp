/*
 * Finds the running executable and decides whether it is an installed copy: an executable in a
 * folder of its own name under a `lib` directory, with a desktop entry for the identifier under
 * the prefix's `share/applications`. The launch path is read once, on first use, and tests may
 * replace it.
 */
#include "shell/install.hpp"

#include <string>
#include <system_error>
#include <utility>

namespace shell {

namespace fs = std::filesystem;

fs::path current_executable() {
  std::error_code error;
  // This is the Linux per-process link to the running binary; on any error the answer is an empty
  // path.
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return path;
}

namespace {
fs::path& launched() {
  static fs::path path = current_executable();
  return path;
}
}  // namespace

const fs::path& launch_executable() { return launched(); }

void set_launch_executable_for_testing(fs::path path) { launched() = std::move(path); }

std::optional<InstalledCopy> installed_copy_of(const fs::path& executable, std::string_view identifier) {
  if (executable.empty() || identifier.empty()) return std::nullopt;
  std::error_code error;
  fs::path exe = fs::weakly_canonical(executable, error);
  if (error) return std::nullopt;
  fs::path folder = exe.parent_path();
  fs::path lib = folder.parent_path();
  // For /usr/lib/app/app the folder is /usr/lib/app and lib is /usr/lib, so the entry looked for
  // is /usr/share/applications/<identifier>.desktop; /usr/bin/app fails here.
  if (folder.filename() != exe.filename() || lib.filename() != "lib") return std::nullopt;
  fs::path prefix = lib.parent_path();
  fs::path entry = prefix / "share" / "applications" / (std::string(identifier) + ".desktop");
  if (!fs::is_regular_file(entry, error)) return std::nullopt;
  return InstalledCopy{folder, exe, entry};
}

std::optional<InstalledCopy> installed_copy(std::string_view identifier) {
  return installed_copy_of(current_executable(), identifier);
}

}  // namespace shell
