// The updater component: finds a newer release through a manifest, downloads its archive,
// checks the archive's minisign signature and swaps the installed program folder for it.
//
// The manifest answers a GET with Accept "application/json": 204 means no update, another
// 2xx status carries JSON in one of two forms:
//   {"version", "notes"?, "pub_date"?, "platforms": {"linux-x86_64": {"url", "signature"}}}
//   {"version", "notes"?, "pub_date"?, "url", "signature"}
// `signature` is the Base64 of the whole text of the archive's .minisig file. The archive is
// a gzip-compressed tar of the program folder's contents (the executable at its top).
#pragma once

#include <cstddef>
#include <cstdint>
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

// What an updater needs; taken from the configuration by build_updater.
struct Updater {
  std::vector<url::Url> endpoints;
  std::string pubkey;  // Base64 of the minisign public key file's text
  SemVer current_version;
  std::string identifier;  // tells the installed copy from a development build
  std::string target;      // the manifest's platform key, "linux-x86_64" on this machine
  std::string user_agent;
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
};

// Builds an updater for `endpoints` (https only) from the application's configuration: the
// "updater" component settings' `pubkey` and the configured version.
Result<Updater> build_updater(const AppHandle& app, std::vector<url::Url> endpoints);

// Fetches the manifest from the endpoints in order, the first answer that is not a network
// failure deciding. Answers the release when it is newer than the running version, none when
// there is no newer one, or the failure.
Task<Result<std::optional<Update>>> updater_check(const Updater& updater);

// Called for each piece of the archive received: its length and the length the server
// announced, if any.
using DownloadChunkHook = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
// Called once the whole archive has arrived.
using DownloadFinishHook = std::function<void()>;

// Downloads the release's archive, verifies its signature and installs it in place of the
// running installed copy. On success the new version is in place and a restart starts it.
// Nothing is installed unless the signature matches; only one installation runs at a time.
Task<Result<void>> updater_download_and_install(Update update, DownloadChunkHook on_chunk,
                                                DownloadFinishHook on_finish);

namespace updater {

// The manifest's platform key for the machine the program was built for.
std::string_view current_target();

// The release a manifest describes, its download fields looked up for `target` only when
// `need_download` (a release that is not newer needs none).
struct Release {
  SemVer version;
  std::string version_text;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string download_url;
  std::string signature;
};
Result<Release> parse_manifest(std::string_view body);
Result<void> select_download(Release& release, std::string_view body, std::string_view target);

// Checks `data` against a minisign signature with a minisign public key, both in their
// Base64-of-file-text forms: key id, the signature (prehashed "ED" or legacy "Ed") and the
// global signature over the trusted comment.
Result<void> verify_signature(std::string_view pubkey_base64, std::string_view signature_base64, std::string_view data);

// The standard reason phrase of an HTTP status ("Not Found"), empty when unknown.
std::string_view reason_phrase(long status);

// Unpacks `archive` beside `copy.folder`, checks it and swaps it in with one rename. Fails
// without touching the installed folder when the archive is unreadable, holds an entry that
// would land outside the new folder, or lacks a runnable executable; fails at once when
// another installation into the same folder is running.
Result<void> install_archive(std::string_view archive, const InstalledCopy& copy);

}  // namespace updater

}  // namespace shell
