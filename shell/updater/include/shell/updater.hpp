// The updater component: finds a newer release through a manifest, downloads its archive,
// checks the archive's minisign signature and swaps the installed program folder for it.
//
// The manifest answers a GET with Accept "application/json": 204 means no update, another
// 2xx status carries JSON in one of two forms:
//   {"version", "notes"?, "pub_date"?, "platforms": {"linux-x86_64": {"url", "signature"}}}
//   {"version", "notes"?, "pub_date"?, "url", "signature"}
// `url` is an https address; `signature` is the Base64 of the whole text of the archive's
// .minisig file. The manifest is not signed, so the signature's trusted comment, which the
// release key signs, names the release (see read_signed_release):
//   timestamp:1765886400<TAB>file:program-1.0.4-linux-x86_64.tar.gz<TAB>version:1.0.4<TAB>platform:linux-x86_64
// The archive is a gzip-compressed tar of the program folder's contents (the executable at
// its top). The archive is fetched as served, without asking for a content encoding: the
// signature covers the bytes as published.
//
// An installed program folder names the version it holds in its file "version" (one line,
// written by `cmake --install`, by the release tool and by each installation), so that the
// updater never installs a release over a newer folder, whatever version the running process
// is.
//
// All update work runs as work of the kind kUpdateWork on the run time's blocking pool: one
// job at a time, so that whatever an update server does, the other blocking work goes on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/error.hpp"
#include "shell/install.hpp"
#include "shell/runtime.hpp"
#include "url/url.hpp"

namespace shell {

// What a hostile or broken update server can make the client hold or write is bounded by
// these ceilings, each counted on the decoded bytes.
//
// A manifest is a few hundred bytes plus its release notes; 1 MiB is room for notes of any
// sensible length and still nothing to hold in memory.
inline constexpr std::uint64_t kManifestCeiling = std::uint64_t{1} << 20;
// The archive goes to a file in the staging folder, never into memory. A release archive is
// about 1 MiB today (a test build with its debug information about 17 MiB); 256 MiB leaves
// room for a program many times larger and bounds what a download can write to the disk.
inline constexpr std::uint64_t kArchiveCeiling = std::uint64_t{256} << 20;
// The program folder unpacks to about 2 MiB in one entry today (48 MiB with debug
// information). 1 GiB and 10,000 entries leave the same room for growth, and a signed tar
// bomb stops there instead of filling the disk.
inline constexpr std::uint64_t kUnpackedCeiling = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kUnpackedEntriesCeiling = 10'000;

// How long a request may take from its start to its last byte, so that every check and every
// installation answers. A manifest of a few kilobytes arrives in a second over the slowest
// links; 30 seconds also cover a slow name look-up and TLS handshake.
inline constexpr std::chrono::milliseconds kManifestDeadline{30'000};
// Today's archive takes about 2 minutes over a 64 kbit/s link, and a 30 MiB one about
// 16 minutes over 256 kbit/s; 30 minutes let a slow link finish. A connection that stalls
// for a minute ends earlier.
inline constexpr std::chrono::milliseconds kArchiveDeadline{30 * 60'000};

// The blocking work of updates: checks and installations, one at a time. A check is shared by
// everyone who asks while it runs, so what waits is that check and the installations asked
// for; 4 waiting jobs are more than a page asks for in earnest.
inline constexpr BlockingKind kUpdateWork{"update", 1, 4};

// The file of an installed program folder that names the version it holds.
inline constexpr std::string_view kVersionFileName = "version";

// What an updater needs; taken from the configuration by build_updater.
struct Updater {
  std::vector<url::Url> endpoints;
  std::string pubkey;  // Base64 of the minisign public key file's text
  SemVer current_version;
  std::string identifier;  // tells the installed copy from a development build
  std::string target;      // the manifest's platform key, "linux-x86_64" on this machine
  std::string user_agent;
  // The installed copy the running program belongs to (none for a development build): a
  // release is newer only when newer than both the running version and the version this
  // folder holds, and a check removes what an interrupted installation left beside it.
  std::optional<InstalledCopy> installed = std::nullopt;
  std::chrono::milliseconds check_deadline = kManifestDeadline;
  std::chrono::milliseconds download_deadline = kArchiveDeadline;  // passed on to the Update found
};

// A newer release found by updater_check: what pages are told about it and what
// updater_download_and_install needs to fetch, verify and install it.
struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string target;
  std::string download_url;
  std::string signature;
  std::string pubkey;
  std::string identifier;
  std::string user_agent;
  std::chrono::milliseconds download_deadline = kArchiveDeadline;
  std::optional<InstalledCopy> installed = std::nullopt;  // where it is installed; none for a development build
};

// Builds an updater for `endpoints` (https only) from the application's configuration: the
// "updater" component settings' `pubkey` and the configured version; `installed` is the
// installed copy the program was launched from.
Result<Updater> build_updater(const AppHandle& app, std::vector<url::Url> endpoints);

// Fetches the manifest from the endpoints in order, the first answer that is not a network
// failure deciding. Answers the release when it is newer than the running version, none when
// there is no newer one, or the failure.
//
// At most one check of an updater is in flight: the check starts when this is called, and a
// call made while a check of an equal updater is in flight awaits that check's outcome
// instead of starting another.
Task<Result<std::optional<Update>>> updater_check(const Updater& updater);

// Called for each piece of the archive received: its length and the length the server
// announced, if any.
using DownloadChunkHook = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
// Called once the whole archive has arrived.
using DownloadFinishHook = std::function<void()>;

// Downloads the release's archive, verifies its signature and installs it into the update's
// installed copy. On success the new version is in place and a restart starts it. Nothing is
// installed unless the signature matches and its trusted comment names the announced
// version, newer than the running one and than the installed folder's, for this platform;
// only one installation runs at a time. A development build is refused before anything is
// downloaded.
Task<Result<void>> updater_download_and_install(Update update, DownloadChunkHook on_chunk,
                                                DownloadFinishHook on_finish);

namespace updater {

// Refuses a release version that clients cannot read (Semantic Versioning whose numbers fit
// 64 bits), for the release tool.
Result<void> check_release_version(std::string_view version);

// Everything a client checks of a release archive before installing it, for the release
// tool: the signature (of the public key in its Base64-of-file-text form) in minisign's
// prehashed form, a trusted comment naming exactly `version` (a version the client reads)
// and `target`, and an archive that unpacks within the ceilings, with only files, folders and
// links that stay inside, into a folder holding the runnable program `program`. The archive
// is unpacked into a temporary folder that is removed afterwards.
Result<void> check_release(const std::filesystem::path& archive, std::string_view signature_base64,
                           std::string_view pubkey_base64, std::string_view version, std::string_view target,
                           std::string_view program);

}  // namespace updater

}  // namespace shell
