#pragma once

#include "shell/app.hpp"
#include "shell/json.hpp"
#include "shell/runtime.hpp"

namespace updates {

inline constexpr std::string_view kUpToDateText = "varnu.zozer is up to date";

// Checks now: the UpdateInfo JSON of a newer release, null when there is none, or the
// check's failure. Sends no event.
shell::Task<shell::Result<shell::OrderedJson>> check_for_update(shell::AppHandle app);

// Installs the pending release (checking first when none is pending) and restarts into it.
// Answers a failure. After a successful installation restart_app replaces the process, and
// from any thread but the main one this task does not resume.
shell::Task<shell::Result<void>> install_update(shell::AppHandle app);

}  // namespace updates
