#pragma once

#include <optional>
#include <string_view>

#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "updates/update_info.hpp"

namespace updates {

// The manifest address, fixed at build time.
std::string_view update_endpoint();

// Checks the update endpoint once. On success the answer replaces what PendingUpdate holds
// (the found release, or nothing) and the release is described as UpdateInfo; none means no
// newer release. A failure leaves PendingUpdate as it was.
//
// The check starts at the call; a call made while a check is in flight shares that check's
// request and outcome (see updater_check).
shell::Task<shell::Result<std::optional<UpdateInfo>>> find_update(shell::AppHandle app);

}  // namespace updates
