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
// Answers a failure, or success once the restart has been asked for: the page is then never
// answered, as the process is replaced by the new version.
shell::Task<shell::Result<void>> install_update(shell::AppHandle app);

}  // namespace updates
