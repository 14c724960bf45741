// The updater component's operations: build, check, download and install.
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "http.hpp"
#include "shell/plugins.hpp"
#include "shell/updater_testing.hpp"

namespace shell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidRemote = "Could not fetch a valid release JSON from the remote";
constexpr std::string_view kManifestName = "the release manifest";
constexpr std::string_view kArchiveName = "the update archive";

using CheckOutcome = Result<std::optional<Update>>;

// The version a release must pass: the running one, or the installed folder's when that is
// newer (the folder was upgraded while this process ran). A folder whose version cannot be
// read leaves the running version to decide; installing it says why.
SemVer baseline_of(const Updater& updater) {
  if (!updater.installed) return updater.current_version;
  auto installed = updater::installed_version(updater.installed->folder);
  if (installed && *installed && **installed > updater.current_version) return **installed;
  return updater.current_version;
}

CheckOutcome check_now(const Updater& updater) {
  // A download killed midway left its partial archive beside the installed folder.
  if (updater.installed) updater::remove_interrupted(updater.installed->folder);
  std::optional<Error> network_failure;
  updater::RequestBounds bounds{kManifestName, kManifestCeiling, updater.check_deadline};
  for (const url::Url& endpoint : updater.endpoints) {
    auto response = updater::http_get(endpoint.href(), "application/json", updater.user_agent, bounds);
    if (!response) {
      // An unreachable endpoint hands over to the next one; the last failure is answered.
      network_failure = response.error();
      continue;
    }
    if (response->status == 204) return std::optional<Update>{};
    if (response->status < 200 || response->status > 299) return fail(std::string(kInvalidRemote));
    auto release = updater::parse_manifest(response->body);
    if (!release) return std::unexpected(release.error());
    if (!(release->version > baseline_of(updater))) return std::optional<Update>{};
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
        .download_deadline = updater.download_deadline,
        .installed = updater.installed,
    });
  }
  if (network_failure) return std::unexpected(*network_failure);
  return fail("the updater has no endpoint");
}

// The text of a failure thrown by a job or by the run time.
std::string failure_text(std::exception_ptr error) { return shell::failure_text(error, "the update work failed"); }

// One check in flight, and the tasks waiting for its outcome.
struct CheckFlight {
  std::mutex mutex;
  std::optional<CheckOutcome> outcome;
  std::vector<std::function<void()>> waiting;  // each resumes a waiting task
};

// The updater component's checks in flight: at most one for each updater, which everyone
// asking for a check of an equal updater while it runs shares.
class CheckFlights {
 public:
  // The component's one record, for every application of the process.
  static CheckFlights& get() {
    static auto* flights = new CheckFlights();
    return *flights;
  }

  // The check of `updater` in flight, started now when there is none.
  std::shared_ptr<CheckFlight> join(const Updater& updater) {
    Key key = key_of(updater);
    auto flight = std::make_shared<CheckFlight>();
    {
      std::lock_guard lock(mutex_);
      auto [found, added] = flights_.try_emplace(key, flight);
      if (!added) return found->second;
    }
    auto job = [this, updater, key, flight] {
      CheckOutcome outcome = fail("the update check failed");
      try {
        outcome = check_now(updater);
      } catch (...) {
        outcome = fail(failure_text(std::current_exception()));
      }
      land(key, flight, std::move(outcome));
    };
    auto cancelled = [this, key, flight] { land(key, flight, fail(std::string(kBlockingJobCancelled))); };
    if (!Runtime::get().blocking().submit(kUpdateWork, std::move(job), std::move(cancelled))) {
      land(key, flight, fail(BlockingJobRefused(kUpdateWork).what()));
    }
    return flight;
  }

 private:
  // What makes two updaters check the same thing: every field of Updater.
  using Key = std::tuple<std::vector<std::string>, std::string, std::string, std::string, std::string, std::string,
                         std::chrono::milliseconds, std::chrono::milliseconds, std::optional<std::string>>;

  static Key key_of(const Updater& updater) {
    std::vector<std::string> endpoints;
    for (const url::Url& endpoint : updater.endpoints) endpoints.push_back(endpoint.href());
    std::optional<std::string> folder;
    if (updater.installed) folder = updater.installed->folder.string();
    return {std::move(endpoints),
            updater.pubkey,
            updater.current_version.to_string(),
            updater.identifier,
            updater.target,
            updater.user_agent,
            updater.check_deadline,
            updater.download_deadline,
            std::move(folder)};
  }

  // Ends the flight: later checks start afresh, and every task waiting gets `outcome`.
  void land(const Key& key, const std::shared_ptr<CheckFlight>& flight, CheckOutcome outcome) {
    {
      std::lock_guard lock(mutex_);
      auto found = flights_.find(key);
      if (found != flights_.end() && found->second == flight) flights_.erase(found);
    }
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard lock(flight->mutex);
      flight->outcome = std::move(outcome);
      waiting.swap(flight->waiting);
    }
    for (auto& resume : waiting) resume();
  }

  std::mutex mutex_;  // guards flights_
  std::map<Key, std::shared_ptr<CheckFlight>> flights_;
};

Task<CheckOutcome> await_check(std::shared_ptr<CheckFlight> flight) {
  auto read = [flight] {
    std::lock_guard lock(flight->mutex);
    return *flight->outcome;
  };
  auto wait = [flight](auto resume, auto /*drop*/) {
    std::unique_lock lock(flight->mutex);
    if (flight->outcome) {
      lock.unlock();
      resume();
      return;
    }
    flight->waiting.push_back(std::move(resume));
  };
  // Named before it is awaited: g++ 12 relocates a temporary of a co_await expression
  // without moving it, which leaves its strings pointing into the old place.
  auto waited = detail::await_queued(std::move(read), std::move(wait), nullptr);
  auto outcome = co_await std::move(waited);
  co_return std::move(*outcome);
}

}  // namespace

namespace updater {

Result<void> download_and_install(const Update& update, const std::optional<InstalledCopy>& copy,
                                  const DownloadChunkHook& on_chunk, const DownloadFinishHook& on_finish) {
  if (!copy) {
    return fail(
        "this program is a development build, not an installed copy: updates are installed only into "
        "an installed copy");
  }
  // The archive goes into the staging folder of the installation, whose lock is held from
  // before the download.
  auto installation = Installation::begin(*copy);
  if (!installation) return std::unexpected(installation.error());
  if (auto newer = installation->check_newer(update.version); !newer) return newer;
  fs::path archive = installation->archive_path();

  RequestBounds bounds{kArchiveName, kArchiveCeiling, update.download_deadline};
  auto status =
      http_download(update.download_url, "application/octet-stream", update.user_agent, bounds, archive, on_chunk);
  if (!status) return std::unexpected(status.error());
  if (*status < 200 || *status > 299) {
    return fail("Download request failed with status: " + std::to_string(*status) + " " +
                std::string(reason_phrase(*status)));
  }
  if (on_finish) on_finish();
  auto comment = verify_signature(update.pubkey, update.signature, archive);
  if (!comment) return std::unexpected(comment.error());
  // The manifest is not signed; what the release key signed decides which release this is.
  if (auto named = check_signed_release(*comment, update); !named) return named;
  return installation->install(archive, update.version);
}

}  // namespace updater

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
      .installed = installed_copy_of(launch_executable(), context.config.identifier),
  };
}

Task<Result<std::optional<Update>>> updater_check(const Updater& updater) {
  // Not a coroutine itself: the check is joined or started at the call, not when awaited.
  return await_check(CheckFlights::get().join(updater));
}

namespace {

// The installation as one job of update work.
std::function<Result<void>()> installation_job(Update update, DownloadChunkHook on_chunk,
                                               DownloadFinishHook on_finish) {
  return
      [update = std::move(update), on_chunk = std::move(on_chunk), on_finish = std::move(on_finish)]() -> Result<void> {
        try {
          return updater::download_and_install(update, update.installed, on_chunk, on_finish);
        } catch (...) {
          return fail(failure_text(std::current_exception()));
        }
      };
}

}  // namespace

Task<Result<void>> updater_download_and_install(Update update, DownloadChunkHook on_chunk,
                                                DownloadFinishHook on_finish) {
  auto job = installation_job(std::move(update), std::move(on_chunk), std::move(on_finish));
  // Refused or cancelled by the run time: a failure like any other.
  std::exception_ptr failed;
  try {
    auto task = spawn_blocking_task(kUpdateWork, std::move(job));
    auto result = co_await std::move(task);
    co_return result;
  } catch (...) {
    failed = std::current_exception();
  }
  co_return fail(failure_text(failed));
}

}  // namespace shell
