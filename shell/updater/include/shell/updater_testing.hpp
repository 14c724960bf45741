// The updater's parts below its API, public for the updater's own tests and the test programs
// that drive one step at a time (manifest, signature, installation): the application uses
// shell/updater.hpp only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.hpp"
#include "shell/file_descriptor.hpp"
#include "shell/install.hpp"
#include "shell/updater.hpp"

namespace shell {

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

// Checks the file at `path` against a minisign signature with a minisign public key, both in
// their Base64-of-file-text forms: the key id, the signature of the file's BLAKE2b-512 hash
// (minisign's prehashed "ED" form, hashed in pieces so that memory stays flat whatever the
// size) and the global signature over the trusted comment. Answers the trusted comment.
// The legacy "Ed" form signs the whole file as one message, which would have to be held at
// once; it is refused.
Result<std::string> verify_signature(std::string_view pubkey_base64, std::string_view signature_base64,
                                     const std::filesystem::path& path);

// The release a trusted comment names: its tab-separated fields "version:V" and "platform:P"
// (other fields, such as minisign's own "timestamp:" and "file:", are not read).
struct SignedRelease {
  std::string version;
  std::string platform;
};
Result<SignedRelease> read_signed_release(std::string_view trusted_comment);

// Refuses a signed release that is not exactly `update`'s announced version, is for another
// platform, or is not newer than the running version.
Result<void> check_signed_release(std::string_view trusted_comment, const Update& update);

// The version an installed program folder holds (its file kVersionFileName): none when the
// folder has no such file (installed before folders named their version), a failure when
// the file cannot be read or names no version.
Result<std::optional<SemVer>> installed_version(const std::filesystem::path& folder);

// Removes a folder and everything in it, whatever the modes of what it holds (a folder the
// owner may not write is made writable first); links are removed, never followed. Fails with
// the first path that could not be removed.
Result<void> remove_tree(const std::filesystem::path& path);

// Removes what interrupted installations (a download or an unpacking killed midway) left
// beside the installed `folder`, unless an installation into it runs now.
void remove_interrupted(const std::filesystem::path& folder);

// The standard reason phrase of an HTTP status ("Not Found"), empty when unknown.
std::string_view reason_phrase(long status);

// An installation into an installed copy under way: it holds the copy's installation lock
// and a fresh staging folder beside the installed folder, where the archive is downloaded
// and unpacked. Whatever is left in the staging folder is removed when it ends.
class Installation {
 public:
  // Takes the lock (failing at once when another installation into the same folder runs),
  // removes what an interrupted installation left (failing when it cannot), makes the
  // staging folder and makes sure the file system can swap two folders in one step.
  static Result<Installation> begin(const InstalledCopy& copy);
  Installation(Installation&& other) noexcept;
  Installation& operator=(Installation&&) = delete;
  // Removes the staging folder; what cannot be removed is reported on standard error, and
  // the next installation removes it or refuses to begin.
  ~Installation();

  // Where the archive is downloaded to, inside the staging folder.
  std::filesystem::path archive_path() const;

  // Refuses `version` when the installed folder already holds it or a newer one.
  Result<void> check_newer(std::string_view version) const;

  // Unpacks `archive` (the release `version`) into the staging folder, checks it, names its
  // version in it and swaps it in for the installed folder with one rename. Fails without
  // touching the installed folder when the archive is unreadable, unpacks past the ceilings,
  // holds an entry or link that would lead outside the new folder, lacks a runnable
  // executable, or when the installed folder holds `version` or a newer one by then. No
  // setuid or setgid bit and no mode writable by others is installed.
  Result<void> install(const std::filesystem::path& archive, std::string_view version);

 private:
  Installation(InstalledCopy copy, std::filesystem::path folder, FileDescriptor lock, std::filesystem::path staging);
  InstalledCopy copy_;
  std::filesystem::path folder_;  // the installed folder, links resolved
  FileDescriptor lock_;           // the open lock file, holding the lock
  std::filesystem::path staging_;
};

// Begins an installation and installs `archive` (a file anywhere), the release `version`,
// with it.
Result<void> install_archive(const std::filesystem::path& archive, const InstalledCopy& copy, std::string_view version);

// Downloads `update`'s archive into the staging folder of an installation into `copy`,
// verifies it and installs it; a development build (no installed copy) is refused before
// anything is downloaded. Blocks; updater_download_and_install runs it as update work, into
// `update.installed`.
Result<void> download_and_install(const Update& update, const std::optional<InstalledCopy>& copy,
                                  const DownloadChunkHook& on_chunk, const DownloadFinishHook& on_finish);

}  // namespace updater

}  // namespace shell
