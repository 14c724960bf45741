// The platform layer on a Linux desktop:
// - the "bundle" is an installed copy of the program (see shell/install.hpp); a build tree is a
//   development build;
// - the notification centre is org.freedesktop.Notifications on the session bus, called
//   asynchronously with the time-out of the wait for its answer (a server that does not answer
//   in time gives no answer, not an error); the replies arrive on a thread of the layer's own;
// - a page's tag replaces the last notification of that tag, also one still waiting for the
//   server's answer (the next of the tag goes once that answer has come);
// - a process that is not sandboxed has the microphone, so capture access is authorised;
// - the settings panes are the desktop's own settings programs (GNOME, KDE or Xfce, from
//   XDG_CURRENT_DESKTOP), started through PATH.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "permissions/imp/platform.hpp"

namespace permissions::imp::desktop {

// `identifier` names the installed copy's desktop entry and icon; `app_name` is the name the
// notifications are sent under. `wait`, for tests only, makes every wait last that long instead
// of its limit (the notification server's time to answer included).
std::shared_ptr<Platform> make_platform(std::string identifier, std::string app_name,
                                        std::optional<std::chrono::nanoseconds> wait = std::nullopt);

// The program and arguments that open the pane at `url` on `current_desktop` (the value of
// XDG_CURRENT_DESKTOP), or the failure text when that desktop has none.
struct SettingsProgram {
  std::vector<std::string> candidates;  // program names, the first found on PATH is started
  std::vector<std::string> arguments;
};
shell::Result<SettingsProgram> settings_program(std::string_view url, std::string_view current_desktop);

// The notification hint that asks for the desktop's sound for a new instant message.
inline constexpr std::string_view kDefaultSound = "message-new-instant";

}  // namespace permissions::imp::desktop
