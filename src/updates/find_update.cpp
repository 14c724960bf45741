#include "updates/find_update.hpp"

#include "shell/updater.hpp"
#include "updates/pending_update.hpp"
#include "url/url.hpp"

namespace updates {

std::string_view update_endpoint() { return UPDATE_ENDPOINT; }

shell::Task<shell::Result<std::optional<UpdateInfo>>> find_update(shell::AppHandle app) {
  auto endpoint = url::Url::parse(update_endpoint());
  if (!endpoint) co_return shell::fail(std::string(url::to_string(endpoint.error())));

  std::optional<shell::Update> found;
  {
    auto updater = shell::build_updater(app, {*endpoint});
    if (!updater) co_return std::unexpected(updater.error());
    auto checked = co_await shell::updater_check(*updater);
    if (!checked) co_return std::unexpected(checked.error());
    found = std::move(*checked);
  }  // the updater is gone once the check has ended

  std::optional<UpdateInfo> info;
  if (found) info = update_info_of(*found);

  auto* pending = shell::try_get_state<PendingUpdate>(app);
  if (pending == nullptr) co_return info;  // nowhere to keep the release: it is dropped
  auto stored = pending->with_lock([&found](std::optional<shell::Update>& slot) { slot = std::move(found); });
  if (!stored) co_return shell::fail(std::string(shell::kPoisonedLockText));
  co_return info;
}

}  // namespace updates
