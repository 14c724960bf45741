// The updater component's operations: build, check, download and install.
#include <optional>
#include <string>

#include "http.hpp"
#include "shell/plugins.hpp"
#include "shell/updater.hpp"

namespace shell {

namespace {

constexpr std::string_view kInvalidRemote = "Could not fetch a valid release JSON from the remote";

Result<std::optional<Update>> check_now(const Updater& updater) {
  std::optional<Error> network_failure;
  for (const url::Url& endpoint : updater.endpoints) {
    auto response = updater::http_get(endpoint.href(), "application/json", updater.user_agent);
    if (!response) {
      // An unreachable endpoint hands over to the next one; the last failure is answered.
      network_failure = response.error();
      continue;
    }
    if (response->status == 204) return std::optional<Update>{};
    if (response->status < 200 || response->status > 299) return fail(std::string(kInvalidRemote));
    auto release = updater::parse_manifest(response->body);
    if (!release) return std::unexpected(release.error());
    if (!(release->version > updater.current_version)) return std::optional<Update>{};
    if (auto selected = updater::select_download(*release, response->body, updater.target); !selected) {
      return std::unexpected(selected.error());
    }
    return std::optional<Update>(Update{
        .version = release->version_text,
        .current_version = updater.current_version.to_string(),
        .notes = std::move(release->notes),
        .date = std::move(release->date),
        .target = updater.target,
        .download_url = std::move(release->download_url),
        .signature = std::move(release->signature),
        .pubkey = updater.pubkey,
        .identifier = updater.identifier,
        .user_agent = updater.user_agent,
    });
  }
  if (network_failure) return std::unexpected(*network_failure);
  return fail("the updater has no endpoint");
}

Result<void> download_and_install_now(const Update& update, const DownloadChunkHook& on_chunk,
                                      const DownloadFinishHook& on_finish) {
  auto response = updater::http_get(update.download_url, "application/octet-stream", update.user_agent, on_chunk);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("Download request failed with status: " + std::to_string(response->status) + " " +
                std::string(updater::reason_phrase(response->status)));
  }
  if (on_finish) on_finish();
  if (auto verified = updater::verify_signature(update.pubkey, update.signature, response->body); !verified) {
    return verified;
  }
  auto copy = installed_copy_of(launch_executable(), update.identifier);
  if (!copy) {
    return fail(
        "this program is a development build, not an installed copy: updates are installed only into "
        "an installed copy");
  }
  return updater::install_archive(response->body, *copy);
}

}  // namespace

Plugin updater_plugin() {
  Plugin plugin{"updater", Json::object(), nullptr};
  // The HTTP library is set up once on the main thread, before any check can run.
  plugin.setup = [](AppCore&) -> Result<void> {
    updater::init_http();
    return {};
  };
  return plugin;
}

Result<Updater> build_updater(const AppHandle& app, std::vector<url::Url> endpoints) {
  const Context& context = app_context(app);
  if (endpoints.empty()) return fail("the updater needs at least one endpoint");
  for (const url::Url& endpoint : endpoints) {
    if (endpoint.scheme() != "https") return fail("the update endpoint must use https: " + endpoint.href());
  }
  std::string pubkey;
  if (auto settings = context.config.plugins.find("updater"); settings != context.config.plugins.end()) {
    auto key = settings->second.find("pubkey");
    if (key != settings->second.end() && key->is_string()) pubkey = key->get<std::string>();
  }
  if (pubkey.empty()) return fail("the updater has no public key in its settings");
  auto version = SemVer::parse(context.config.version);
  if (!version) return std::unexpected(version.error());
  return Updater{
      .endpoints = std::move(endpoints),
      .pubkey = std::move(pubkey),
      .current_version = *version,
      .identifier = context.config.identifier,
      .target = std::string(updater::current_target()),
      .user_agent = std::string(context.package_info.package_name) + "/" + context.config.version,
  };
}

// The jobs are named before they are awaited: g++ 12 relocates a temporary of a co_await
// expression without moving it, which leaves its strings pointing into the old place.
Task<Result<std::optional<Update>>> updater_check(const Updater& updater) {
  auto job = [copy = updater] { return check_now(copy); };
  auto result = co_await spawn_blocking_task(std::move(job));
  co_return result;
}

Task<Result<void>> updater_download_and_install(Update update, DownloadChunkHook on_chunk,
                                                DownloadFinishHook on_finish) {
  auto job = [update = std::move(update), on_chunk = std::move(on_chunk), on_finish = std::move(on_finish)] {
    return download_and_install_now(update, on_chunk, on_finish);
  };
  auto result = co_await spawn_blocking_task(std::move(job));
  co_return result;
}

}  // namespace shell
