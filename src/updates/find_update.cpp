#include "updates/find_update.hpp"

#include "shell/updater.hpp"
#include "updates/pending_update.hpp"
#include "url/url.hpp"

namespace updates {

namespace {

shell::Task<shell::Result<std::optional<UpdateInfo>>> failed(shell::Error error) { co_return std::unexpected(error); }

// Awaits the check and keeps what it found in PendingUpdate.
shell::Task<shell::Result<std::optional<UpdateInfo>>> keep_found(
    shell::AppHandle app, shell::Task<shell::Result<std::optional<shell::Update>>> check) {
  auto checked = co_await std::move(check);
  if (!checked) co_return std::unexpected(checked.error());
  std::optional<shell::Update> found = std::move(*checked);

  std::optional<UpdateInfo> info;
  if (found) info = update_info_of(*found);

  auto* pending = shell::try_get_state<PendingUpdate>(app);
  if (pending == nullptr) co_return info;  // nowhere to keep the release: it is dropped
  auto stored = pending->with_lock([&found](std::optional<shell::Update>& slot) { slot = std::move(found); });
  if (!stored) co_return shell::fail(std::string(shell::kPoisonedLockText));
  co_return info;
}

}  // namespace

std::string_view update_endpoint() { return UPDATE_ENDPOINT; }

shell::Task<shell::Result<std::optional<UpdateInfo>>> find_update(shell::AppHandle app) {
  auto endpoint = url::Url::parse(update_endpoint());
  if (!endpoint) return failed(shell::Error{std::string(url::to_string(endpoint.error()))});
  auto updater = shell::build_updater(app, {*endpoint});
  if (!updater) return failed(updater.error());
  // The check starts, or joins the one in flight, now; the updater is the check's to keep
  // until it ends.
  auto check = shell::updater_check(*updater);
  return keep_found(std::move(app), std::move(check));
}

}  // namespace updates
