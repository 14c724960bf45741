#include "updates/commands.hpp"

#include "shell/updater.hpp"
#include "updates/find_update.hpp"
#include "updates/pending_update.hpp"

namespace updates {

namespace {

// Takes what the slot holds, leaving it empty; none with the lock's failure when poisoned.
shell::Result<std::optional<shell::Update>> take_pending(PendingUpdate& pending) {
  auto taken = pending.with_lock([](std::optional<shell::Update>& slot) {
    std::optional<shell::Update> value = std::move(slot);
    slot.reset();
    return value;
  });
  if (!taken) return shell::fail(std::string(shell::kPoisonedLockText));
  return std::move(*taken);
}

}  // namespace

shell::Task<shell::Result<shell::OrderedJson>> check_for_update(shell::AppHandle app) {
  auto found = co_await find_update(app);
  if (!found) co_return std::unexpected(found.error());
  co_return update_info_to_json(*found);
}

shell::Task<shell::Result<void>> install_update(shell::AppHandle app) {
  auto& pending = shell::get_state<PendingUpdate>(app);
  auto taken = take_pending(pending);
  if (!taken) co_return std::unexpected(taken.error());
  std::optional<shell::Update> update = std::move(*taken);
  if (!update) {
    // Nothing pending: check now; only what the check leaves in the slot counts.
    auto checked = co_await find_update(app);
    if (!checked) co_return std::unexpected(checked.error());
    auto again = take_pending(pending);
    if (!again) co_return std::unexpected(again.error());
    update = std::move(*again);
    if (!update) co_return shell::fail(std::string(kUpToDateText));
  }
  // The handle is consumed: a failed installation does not put it back.
  // No progress reaches any page while the archive arrives.
  shell::DownloadChunkHook on_chunk = [](std::size_t, std::optional<std::uint64_t>) {};
  shell::DownloadFinishHook on_finish = [] {};
  auto install = shell::updater_download_and_install(std::move(*update), std::move(on_chunk), std::move(on_finish));
  auto installed = co_await std::move(install);
  if (!installed) co_return std::unexpected(installed.error());
  shell::restart_app(app);
  co_return shell::Result<void>{};
}

}  // namespace updates
